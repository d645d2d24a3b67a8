#include "host/desktop_apps_channel.h"

#include "app/platform/system/method_channel.h"
#include "host/desktop_apps_arguments.h"

namespace vorlix {
namespace {

constexpr const char* kLoginUrlSchemes[] = {"drevik", "drevik-dev", "drevik-qa"};

constexpr InstallContext kInstallContexts[] = {
    InstallContext::userManaged, InstallContext::userUnmanaged, InstallContext::machine};

}  // namespace

DesktopAppsChannel::DesktopAppsChannel(DesktopAppsPlatform platform)
    : platform_(std::move(platform)) {}

DesktopAppsChannel::~DesktopAppsChannel() {
  if (registry_) registry_->removeHandler(QString::fromLatin1(kDesktopAppsChannelName));
}

void DesktopAppsChannel::registerWith(MethodChannelRegistry& registry) {
  registry_ = &registry;
  registry.setHandler(QString::fromLatin1(kDesktopAppsChannelName),
                      [this](QString method, QVariant argument) {
                        return call(std::move(method), std::move(argument));
                      });
}

QCoro::Task<QVariant> DesktopAppsChannel::call(QString method, QVariant argument) {
  std::optional<QVariant> reply = handleCall(method, argument);
  if (!reply) throw MissingPluginException(QString::fromLatin1(kDesktopAppsChannelName), method);
  co_return *reply;
}

std::optional<QVariant> DesktopAppsChannel::handleCall(const QString& method,
                                                       const QVariant& argument) {
  try {
    return dispatch(method, argument);
  } catch (...) {
    // No call is answered with an error: a failure anywhere is a plain "no".
    if (method == QLatin1String("device")) return QVariant();
    return QVariant(false);
  }
}

std::optional<QVariant> DesktopAppsChannel::dispatch(const QString& method,
                                                     const QVariant& argument) {
  if (method == QLatin1String("device")) return readDeviceInfo();
  const std::optional<QVariantMap> arguments = argumentMap(argument);
  if (!arguments) return QVariant(false);
  if (method == QLatin1String("registerOAuthCallback")) {
    return QVariant(registerLoginUrlScheme(readStringArgument(*arguments, QStringLiteral("scheme"))));
  }
  if (method == QLatin1String("detect") || method == QLatin1String("open")) {
    const QString path = findInstalledExecutable(*arguments);
    if (path.isEmpty()) return QVariant(false);
    if (method == QLatin1String("detect")) return QVariant(true);
    return QVariant(platform_.trust->isTrustedFile(path) && platform_.launcher->launch(path));
  }
  if (method == QLatin1String("install")) return QVariant(install(*arguments));
  return std::nullopt;
}

QVariant DesktopAppsChannel::readDeviceInfo() {
  const std::optional<QVariantMap> facts = platform_.device->read();
  if (!facts) return QVariant();
  return *facts;
}

bool DesktopAppsChannel::registerLoginUrlScheme(const QString& scheme) {
  bool known = false;
  for (const char* candidate : kLoginUrlSchemes) {
    if (scheme == QLatin1String(candidate)) known = true;
  }
  if (!known) return false;
  const QString executable = platform_.executablePath ? platform_.executablePath() : QString();
  if (executable.isEmpty()) return false;
  return platform_.urlSchemes->registerScheme(scheme, executable);
}

QString DesktopAppsChannel::findInstalledExecutable(const QVariantMap& arguments) {
  const QString upgradeCode = readStringArgument(arguments, QStringLiteral("upgrade_code"));
  const QString componentCode = readStringArgument(arguments, QStringLiteral("component_code"));
  if (!isBracedGuid(upgradeCode) || !isBracedGuid(componentCode)) return {};

  for (int index = 0;; ++index) {
    const std::optional<QString> product = platform_.installer->relatedProduct(upgradeCode, index);
    if (!product) break;
    for (InstallContext context : kInstallContexts) {
      const ComponentPath component =
          platform_.installer->componentPath(*product, componentCode, context);
      if (component.state != ComponentPath::kInstalledLocally) continue;
      if (!isWindowsAbsolutePath(component.path) ||
          !hasWindowsExtension(component.path, QLatin1String(".exe")) ||
          !platform_.files->isExistingFile(component.path)) {
        continue;
      }
      return component.path;
    }
  }
  return {};
}

bool DesktopAppsChannel::install(const QVariantMap& arguments) {
  const QString path = readStringArgument(arguments, QStringLiteral("path"));
  // In this order; the first failed check ends it, so nothing unchecked is marked or started.
  return isWindowsAbsolutePath(path) && hasWindowsExtension(path, QLatin1String(".msi")) &&
         !path.isEmpty() && platform_.files->isExistingFile(path) &&
         platform_.trust->isTrustedFile(path) && platform_.zoneMarker->markDownloadedFromInternet(path) &&
         platform_.launcher->launch(path);
}

}  // namespace vorlix
