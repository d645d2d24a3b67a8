#include "app/platform/system/child_processes.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QVariant>

#include <algorithm>
#include <set>

#ifdef Q_OS_WIN
#include <windows.h>

#include <map>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vorlix {
namespace {

constexpr char kGroupProperty[] = "vorlixChildGroup";
constexpr std::chrono::milliseconds kPollInterval{25};

bool ending = false;

std::set<qint64>& groups() {
  static std::set<qint64> live;
  return live;
}

void prune() {
  std::erase_if(groups(), [](qint64 group) { return !childGroupAlive(group); });
}

#ifdef Q_OS_WIN
// One job per child: closing the program's handle (its death included) kills what it holds.
std::map<qint64, HANDLE>& jobs() {
  static std::map<qint64, HANDLE> held;
  return held;
}
#endif

}  // namespace

#ifdef Q_OS_WIN

void prepareChildProcess(QProcess& process) {
  // Its own console process group, so a console interrupt meant for it reaches only it.
  process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
    arguments->flags |= CREATE_NEW_PROCESS_GROUP;
  });
}

void adoptChildProcess(QProcess& process) {
  const qint64 id = process.processId();
  if (id <= 0 || jobs().count(id)) return;
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (!job) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
  HANDLE child = ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(id));
  // What the child started before it joined the job stays outside it: the window is the time
  // between CreateProcess and this call.
  if (!child || !::AssignProcessToJobObject(job, child)) {
    if (child) ::CloseHandle(child);
    ::CloseHandle(job);
    return;
  }
  ::CloseHandle(child);
  jobs()[id] = job;
  groups().insert(id);
  process.setProperty(kGroupProperty, id);
}

bool signalChildGroup(qint64 group, bool force) {
  Q_UNUSED(force);  // a job has no polite request to end: both forms terminate it
  const auto it = jobs().find(group);
  if (it == jobs().end()) return false;
  return ::TerminateJobObject(it->second, 1) != 0;
}

bool childGroupAlive(qint64 group) {
  const auto it = jobs().find(group);
  if (it == jobs().end()) return false;
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
  if (!::QueryInformationJobObject(it->second, JobObjectBasicAccountingInformation, &info, sizeof(info),
                                   nullptr)) {
    return false;
  }
  if (info.ActiveProcesses > 0) return true;
  ::CloseHandle(it->second);
  jobs().erase(it);
  return false;
}

#else

namespace {

// A pipe nobody writes to, whose write end only the program holds (both ends close on exec):
// its read end sees the end of the file exactly when the program is gone, however it died.
struct Lifeline {
  int ends[2] = {-1, -1};
  Lifeline() {
    if (::pipe2(ends, O_CLOEXEC) != 0) ends[0] = ends[1] = -1;
  }
};

int lifelineReadEnd() {
  static const Lifeline lifeline;
  return lifeline.ends[0];
}

// The guard of one child's group, in a process of its own outside the group: the parent-death
// signal reaches only the child, so what the child started is ended here should the program
// die. It leaves once the group is empty, before the group's id can be given out again.
[[noreturn]] void guardGroup(pid_t group, int lifeline) {
  // Outside the group: signals to the group pass it by, and the program's count of the group's
  // processes does not see it.
  ::setpgid(0, 0);
  ::prctl(PR_SET_NAME, "vorlix-guard");
  // It runs none of the program's signal handlers and blocks nothing.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Holding the child's pipes would keep its output open to the program, and holding another
  // lifeline's write end would keep that one from ever ending: only the read end stays.
  if (lifeline != 3) {
    if (::dup2(lifeline, 3) < 0) ::_exit(0);
    lifeline = 3;
  }
  for (int fd = 0; fd < 3; ++fd) ::close(fd);
  if (::close_range(4, ~0U, 0) != 0) {
    for (int fd = 4; fd < 65536; ++fd) ::close(fd);
  }
  for (;;) {
    struct pollfd watched = {lifeline, POLLIN, 0};
    const int ready = ::poll(&watched, 1, 200);
    if (ready > 0) {
      // The program is gone: so goes everything of the group.
      ::kill(-group, SIGKILL);
      ::_exit(0);
    }
    if (ready < 0 && errno != EINTR) ::_exit(0);
    if (::kill(-group, 0) != 0 && errno == ESRCH) ::_exit(0);
  }
}

// In the child, before exec: starts the guard of its group, detached from the child (a middle
// process that ends at once), so that the child never waits for it nor counts it as its own.
void startGroupGuard(pid_t group) {
  const int lifeline = lifelineReadEnd();
  if (lifeline < 0) return;
  const pid_t middle = ::_Fork();
  if (middle < 0) return;
  if (middle == 0) {
    if (::_Fork() == 0) guardGroup(group, lifeline);
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void prepareChildProcess(QProcess& process) {
  const pid_t parent = ::getpid();
  // Made here, before any child can need it.
  lifelineReadEnd();
  // Runs in the child between fork and exec: only async-signal-safe calls.
  process.setChildProcessModifier([parent] {
    // A session and group of its own, so one signal reaches everything it starts.
    ::setsid();
    // The kernel kills it should the program die without ending it; the program may have
    // died already, before this line.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // What it starts dies with the program too.
    startGroupGuard(::getpid());
  });
}

void adoptChildProcess(QProcess& process) {
  const qint64 id = process.processId();
  if (id <= 0) return;
  process.setProperty(kGroupProperty, id);
  groups().insert(id);
}

bool signalChildGroup(qint64 group, bool force) {
  if (group <= 0) return false;
  return ::kill(static_cast<pid_t>(-group), force ? SIGKILL : SIGTERM) == 0;
}

bool childGroupAlive(qint64 group) {
  if (group <= 0) return false;
  if (::kill(static_cast<pid_t>(-group), 0) != 0 && errno != EPERM) return false;
  // A member that has ended but is not yet reaped (an orphan waits for init) runs nothing.
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    if (entry.isEmpty() || !entry.at(0).isDigit()) continue;
    QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    // After the command's closing parenthesis: the state, the parent, the group.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) continue;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 3 || fields.at(2).toLongLong() != group) continue;
    if (fields.at(0) != "Z" && fields.at(0) != "X") return true;
  }
  return false;
}

#endif

qint64 childProcessGroup(const QProcess& process) { return process.property(kGroupProperty).toLongLong(); }

QList<qint64> liveChildGroups() {
  prune();
  return QList<qint64>(groups().begin(), groups().end());
}

void beginEndingChildProcesses() { ending = true; }
void setChildProcessesEnding(bool value) { ending = value; }
bool childProcessesEnding() { return ending; }

QCoro::Task<void> endChildProcesses(std::chrono::milliseconds grace) {
  beginEndingChildProcesses();
  const auto forceAt = std::chrono::steady_clock::now() + grace;
  std::set<qint64> asked;
  bool forced = false;
  for (;;) {
    const QList<qint64> live = liveChildGroups();
    if (live.isEmpty()) co_return;
    const bool force = std::chrono::steady_clock::now() >= forceAt;
    for (qint64 group : live) {
      // Groups started after the first request are asked in their turn.
      if (force && !forced) {
        signalChildGroup(group, true);
      } else if (!asked.count(group)) {
        signalChildGroup(group, false);
        asked.insert(group);
      } else if (forced) {
        signalChildGroup(group, true);
      }
    }
    if (force) forced = true;
    co_await QCoro::sleepFor(kPollInterval);
  }
}

void killChildProcessesNow() {
  for (qint64 group : liveChildGroups()) signalChildGroup(group, true);
}

}  // namespace vorlix
