#include "host/host_entry.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>

#include "app/main.h"
#include "app/platform/system/incoming_links.h"
#include "app/platform/system/method_channel.h"
#include "app/platform/system/temporary_files.h"
#include "host/desktop_apps_channel.h"
#include "host/host_arguments.h"
#include "host/host_platform.h"
#include "host/host_trace.h"
#include "host/host_window.h"
#include "host/instance_folder.h"
#include "host/instance_links.h"
#include "host/orderly_end.h"
#include "host/system_settings_channel.h"
#include "host/termination_signals.h"

namespace vorlix {
namespace {

QtMessageHandler previousMessageHandler = nullptr;

// While the window is being opened, a fatal error (no display, no platform plugin) means the
// window cannot be opened: exit with 1 instead of aborting.
void fatalMeansNoWindow(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    const QByteArray line = text.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (previousMessageHandler) previousMessageHandler(type, context, text);
}

QString startTrace(const QStringList& arguments, const IncomingLinks& links) {
  QStringList digests;
  for (const QString& argument : arguments) digests.append(traceDigest(argument));
  return QStringLiteral("started arguments=%1 [%2] initial-link=%3")
      .arg(arguments.size())
      .arg(digests.join(QLatin1Char(',')),
           links.initialLink().isEmpty() ? QStringLiteral("-") : traceDigest(links.initialLink()));
}

}  // namespace

int runHostProcess(int argc, char** argv, AppStarter start) {
  const QStringList arguments = readProcessArguments(argc, argv);
  const bool signInCallback = isSignInCallbackArgument(arguments);
  if (signInCallback) {
    bool forwarded = false;
    {
      // Forwarding needs no display: a core application is enough, and no window ever exists.
      QCoreApplication messenger(argc, argv);
      forwarded = forwardToRunningInstance(instanceSocketName(), arguments.front());
    }
    if (forwarded) return 0;
  }

  prepareWindowProcess();
  previousMessageHandler = qInstallMessageHandler(fatalMeansNoWindow);
  // The web engine is loaded later, on first use; it needs shared GL contexts from the start.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication application(argc, argv);

  HostPlatform platform = createHostPlatform();
  MethodChannelRegistry channels;
  IncomingLinks links;
  // Registered before the app starts; declared after the registry, so it goes first.
  DesktopAppsChannel desktopApps(createDesktopAppsPlatform());
  desktopApps.registerWith(channels);
#ifndef _WIN32
  // The permissions page's states; the Windows host answers nothing on this channel.
  SystemSettingsChannel systemSettings(createSystemSettingsPlatform());
  systemSettings.registerWith(channels);
#endif
  // A callback URL that no running instance took is this instance's own start link.
  if (signInCallback) links.setInitialLink(arguments.front());
  hostTrace(startTrace(arguments, links));

  // Everything temporary of this instance lives below one folder of its own; folders that
  // instances which no longer run left behind go first. It goes after the app (declared
  // before it), once nothing writes there any more.
  InstanceFolder temporary(QDir::tempPath(), QCoreApplication::applicationPid());
  hostTrace(temporary.isValid() ? QStringLiteral("temporary ") + temporary.path()
                                : QStringLiteral("temporary unavailable"));
  // Every temporary folder the app makes is made below it.
  struct TemporaryFolderInUse {
    explicit TemporaryFolderInUse(const InstanceFolder& folder) {
      if (folder.isValid()) setInstanceTemporaryFolder(folder.path());
    }
    ~TemporaryFolderInUse() { setInstanceTemporaryFolder(QString()); }
  } temporaryInUse(temporary);

  // Declared before the runtime, so the app's root widget goes before the window it sits in.
  HostWindow window(platform.windowSizeStore.get(), platform.titleBarTheme.get());
  const HostContext context{arguments, &channels, &links, temporary.isValid() ? temporary.path() : QString()};
  std::unique_ptr<AppRuntime> runtime = start ? start(context) : startApp(context);
  if (!runtime) return 1;

  InstanceLinkServer linkServer(instanceSocketName());
  QObject::connect(&linkServer, &InstanceLinkServer::linkReceived, &links,
                   &IncomingLinks::deliver);
  QObject::connect(&linkServer, &InstanceLinkServer::linkReceived, &linkServer,
                   [](const QString& url) { hostTrace(QStringLiteral("link ") + traceDigest(url)); });
  const bool listening = linkServer.listen();
  hostTrace(listening ? QStringLiteral("links listening") : QStringLiteral("links not-listening"));

  QObject::connect(&window, &HostWindow::firstFrameShown, &window,
                   [] { hostTrace(QStringLiteral("window shown")); });
  window.setContent(runtime->rootWidget());
  window.setQuitWhenClosed(true);
  // A signal to end closes the window as the user would (the size is saved), and the usual
  // unwinding below removes the instance socket.
  TerminationSignals termination([&window](int signal) {
    hostTrace(QStringLiteral("signal %1").arg(signal));
    window.close();
    QCoreApplication::quit();
  });
  if (!window.openWindow(QStringLiteral("Vorlix"), QPoint(10, 10), QSize(1280, 720))) return 1;
  qInstallMessageHandler(previousMessageHandler);

  const int code = application.exec();
  // However the loop ended, what the app has going on outside the program ends while the loop
  // can still serve it; a second signal meanwhile ends the program at once.
  const OrderlyEndOutcome end = endOutsideWork(runtime->outsideWork());
  if (end.removedPartials > 0) hostTrace(QStringLiteral("partial files removed %1").arg(end.removedPartials));
  hostTrace(QStringLiteral("ended in %1 ms unfinished=%2 forced=%3")
                .arg(end.elapsedMs)
                .arg(end.unfinished.isEmpty() ? QStringLiteral("-") : end.unfinished.join(QLatin1Char(',')))
                .arg(end.forcedGroups));
  finishWindowProcess();
  return code;
}

}  // namespace vorlix
