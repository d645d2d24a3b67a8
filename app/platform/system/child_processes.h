#pragma once

#include <QProcess>

#include <QCoro/QCoroTask>

#include <chrono>

namespace vorlix {

// The program's child processes, as the operating system holds them: every child started
// through here leads a group of its own (a process group and session on Linux, a job object on
// Windows) that holds everything it starts, the group can be asked to end or be forced as one,
// and the system ends the child when the program dies without cleaning up (Linux's parent-death
// signal; on Windows the job is killed when its last handle, the program's, closes). The groups
// are the process's own, as the system's are, so this keeps one list per process.

// Before `start`: the child becomes a group of its own and dies with the program.
void prepareChildProcess(QProcess& process);
// Right after `start`: the child's group joins the program's groups. Safe to call twice.
void adoptChildProcess(QProcess& process);
// The group of a started child; 0 before it started.
qint64 childProcessGroup(const QProcess& process);

// Asks the whole group to end (SIGTERM), or with `force` kills it (SIGKILL). Answers false
// when the group is gone, and sets errno (Linux) for any other failure.
bool signalChildGroup(qint64 group, bool force);
// Whether any process of the group still runs.
bool childGroupAlive(qint64 group);
// The program's groups that still have a running process.
QList<qint64> liveChildGroups();

// The program is ending: from now on a stop asks a child to end first and forces it only after
// the grace period (the end waits for it anyway).
void beginEndingChildProcesses();
// Sets or clears that state (the program only ever sets it; tests clear it again).
void setChildProcessesEnding(bool ending);
bool childProcessesEnding();
// How long an ending child may take after it was asked to end, before it is forced.
constexpr std::chrono::milliseconds kChildEndGrace{2000};

// Asks every live group to end, forces those still running after `grace`, and completes when
// no process of any group runs. Starts the ending.
QCoro::Task<void> endChildProcesses(std::chrono::milliseconds grace = kChildEndGrace);
// Forces every live group at once, without waiting: the program's last word to its children.
void killChildProcessesNow();

}  // namespace vorlix
