// The host with a stand-in app: the real process entry (signals, window, the orderly end, the
// instance folder) around an app whose only content is the outside work a test asks for in its
// environment. The host process tests start it as they start `vorlix`.
//
//   VORLIX_PROBE_PROJECT  a project folder: a coding-agent run starts on it at once
//   VORLIX_PROBE_AGENT    the agent's executable (a Codex exec agent)
//   VORLIX_PROBE_ACCESS   "full" for a full-access run; a snapshot run otherwise
//   VORLIX_PROBE_HANG     an owner of outside work whose end never completes
//   VORLIX_PROBE_PARTIAL  a file written as a transfer's unfinished file, for the end to remove
//
// It traces "probe temporary <folder>", the folder the app's temporary folders are made in.
//
// Standard input takes "close" (the window closes as the user closes it) and "quit".
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWidget>

#include <unistd.h>

#include <memory>

#include "app/core/async/launch.h"
#include "app/core/async/outside_work.h"
#include "app/features/ai_development/local_development.h"
#include "app/platform/system/temporary_files.h"
#include "app/main.h"
#include "host/host_entry.h"
#include "host/host_trace.h"

namespace vorlix {
namespace {

QCoro::Task<DevelopmentAgent> agentAt(QString executable) {
  DevelopmentAgent agent;
  agent.executable = executable;
  co_return agent;
}

QCoro::Task<void> runOn(DevelopmentPlatform platform, QString folder, QString agent, DevelopmentAccess access) {
  const LocalDevelopmentProject project = co_await LocalDevelopmentProject::open(folder, platform);
  DevelopmentRunOptions options;
  options.access = access;
  options.prepareAgent = [agent](QString) { return agentAt(agent); };
  hostTrace(QStringLiteral("run started"));
  try {
    co_await project.run(QStringLiteral("Wait"), options);
    hostTrace(QStringLiteral("run ended"));
  } catch (const DevelopmentRunInterrupted&) {
    hostTrace(QStringLiteral("run stopped"));
  } catch (const std::exception& e) {
    hostTrace(QStringLiteral("run failed ") + QString::fromUtf8(e.what()).section(QLatin1Char('\n'), 0, 0));
  }
}

class ProbeRuntime : public AppRuntime {
 public:
  explicit ProbeRuntime(const HostContext& host) : root_(std::make_unique<QWidget>()) {
    new QVBoxLayout(root_.get());
    commands_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, root_.get());
    QObject::connect(commands_, &QSocketNotifier::activated, root_.get(), [this] { readCommand(); });
    hostTrace(QStringLiteral("probe temporary ") + instanceTemporaryFolder());

    if (qEnvironmentVariableIsSet("VORLIX_PROBE_HANG")) {
      hanging_ = work_.add(QStringLiteral("hanging owner"), [this]() -> QCoro::Task<void> {
        const SharedFuture<void> never = never_.future();
        co_await never.wait();
      });
    }
    const QString partial = qEnvironmentVariable("VORLIX_PROBE_PARTIAL");
    if (!partial.isEmpty()) {
      QFile file(partial);
      if (file.open(QIODevice::WriteOnly)) file.write("half");
      partial_ = std::make_unique<PartialFile>(partial);
    }

    const QString project = qEnvironmentVariable("VORLIX_PROBE_PROJECT");
    if (project.isEmpty()) return;
    DevelopmentPlatform platform = DevelopmentPlatform::current();
    if (!host.temporaryFolder.isEmpty()) platform.temporaryFolder = host.temporaryFolder;
    platform.outsideWork = &work_;
    const DevelopmentAccess access = qEnvironmentVariable("VORLIX_PROBE_ACCESS") == QLatin1String("full")
                                         ? DevelopmentAccess::fullAccess
                                         : DevelopmentAccess::workspaceWrite;
    launch(runOn(platform, project, qEnvironmentVariable("VORLIX_PROBE_AGENT"), access), QStringLiteral("[probe]"));
  }

  QWidget* rootWidget() override { return root_.get(); }
  OutsideWork* outsideWork() override { return &work_; }

 private:
  void readCommand() {
    char buffer[64];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof(buffer));
    if (count <= 0) {
      commands_->setEnabled(false);
      return;
    }
    const QByteArray command = QByteArray(buffer, static_cast<int>(count)).trimmed();
    if (command == "close") root_->window()->close();
    if (command == "quit") QCoreApplication::quit();
  }

  OutsideWork work_;
  SharedPromise<void> never_;
  OutsideWork::Registration hanging_;
  std::unique_ptr<PartialFile> partial_;
  std::unique_ptr<QWidget> root_;
  QSocketNotifier* commands_ = nullptr;
};

}  // namespace
}  // namespace vorlix

int main(int argc, char** argv) {
  return vorlix::runHostProcess(argc, argv, [](const vorlix::HostContext& host) -> std::unique_ptr<vorlix::AppRuntime> {
    return std::make_unique<vorlix::ProbeRuntime>(host);
  });
}
