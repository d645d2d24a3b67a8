#include "app/main.h"

#include <QGuiApplication>

#include <cstdio>
#include <optional>

#include "app/app.h"
#include "app/core/theme/appearance_controller.h"
#include "app/core/async/launch.h"
#include "app/core/config.h"
#include "app/core/diagnostics.h"
#include "app/core/errors.h"
#include "app/platform/system/preferences.h"
#include "app/platform/system/system_appearance.h"

namespace vorlix {
namespace {

class DefaultAppRuntime : public AppRuntime {
 public:
  DefaultAppRuntime(AppConfig config, const HostContext& host)
      : config_(std::move(config)),
        preferences_(SettingsPreferences::forApplication()),
        // Made before any theme palette is installed: it reads the platform's own palette.
        systemAppearance_(std::make_unique<DesktopSystemAppearance>()),
        appearance_(std::make_unique<DrevikAppearanceController>(*preferences_, *systemAppearance_)) {
    // The preferences are read at once, so the load has ended (or failed, printed) on return.
    launch(loadDesktopAppearance(*appearance_), QStringLiteral("[app]"));
    DrevikApp::Host appHost;
    appHost.channels = host.channels;
    appHost.incomingLinks = host.incomingLinks;
    appHost.temporaryFolder = host.temporaryFolder;
    app_ = std::make_unique<DrevikApp>(config_, *preferences_, *appearance_, appHost);
  }

  QWidget* rootWidget() override { return app_->rootWidget(); }
  OutsideWork* outsideWork() override { return &app_->outsideWork(); }

 private:
  AppConfig config_;
  std::unique_ptr<Preferences> preferences_;
  std::unique_ptr<SystemAppearance> systemAppearance_;
  std::unique_ptr<DrevikAppearanceController> appearance_;
  std::unique_ptr<DrevikApp> app_;
};

}  // namespace

std::unique_ptr<AppRuntime> startApp(const HostContext& host) {
  std::optional<AppConfig> config;
  try {
    config = AppConfig::fromEnvironment();
  } catch (const std::exception& e) {
    // The diagnostic printer is not installed yet (and would drop the line outside qa).
    const QByteArray text = (QStringLiteral("Vorlix: ") + describeException(e)).toUtf8() + '\n';
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    return nullptr;
  }
  configureAppLogging(config->environment());
  QGuiApplication::setApplicationDisplayName(applicationDisplayName(*config));
  return std::make_unique<DefaultAppRuntime>(std::move(*config), host);
}

}  // namespace vorlix
