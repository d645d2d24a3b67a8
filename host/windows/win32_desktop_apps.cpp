// The Windows forms of the desktop-apps channel's services: the per-user registry, Windows
// Installer, Authenticode, the zone mark and the shell.
#include "host/desktop_apps_arguments.h"
#include "host/desktop_apps_platform.h"
#include "host/windows/win32_api.h"

namespace vorlix {
namespace {

// wchar_t is 16 bits wide on Windows, so the UTF-16 units of a QString pass over unchanged.
std::wstring wide(const QString& text) { return text.toStdWString(); }

class WindowsDeviceFacts : public DeviceFacts {
 public:
  // Gives all three entries or nothing, though "arch" may be an empty string for a processor that
  // win32::readDeviceInfo() does not name.
  std::optional<QVariantMap> read() override {
    const auto info = win32::readDeviceInfo();
    if (!info) return std::nullopt;
    return QVariantMap{{QStringLiteral("platform"), QStringLiteral("windows")},
                       {QStringLiteral("arch"), QString::fromStdString(info->arch)},
                       {QStringLiteral("version"), QString::fromStdString(info->version)}};
  }
};

// "Software\Classes\<scheme>": the open command first, then the "URL Protocol" marker.
class RegistryUrlSchemeRegistrar : public UrlSchemeRegistrar {
 public:
  bool registerScheme(const QString& scheme, const QString& executablePath) override {
    // For the scheme "demo" this is "Software\Classes\demo", with the command under
    // "shell\open\command". The empty value name in the next call selects that key's default
    // value, where the shell looks for the command.
    const std::wstring key = L"Software\\Classes\\" + wide(scheme);
    if (!win32::writeUserString(key + L"\\shell\\open\\command", L"",
                                wide(windowsUrlSchemeCommand(executablePath)))) {
      return false;
    }
    // The presence of this value marks the key as a URL scheme; its text stays empty. Written
    // last, it is not added when the command could not be stored. If this write itself fails, the
    // command stays in the registry although the result is false.
    return win32::writeUserString(key, L"URL Protocol", L"");
  }
};

class WindowsInstallerDatabase : public InstallerDatabase {
 public:
  std::optional<QString> relatedProduct(const QString& upgradeCode, int index) override {
    // Index 0 is the first product. Nothing comes back both at the end of the list and on an
    // error, so a caller cannot tell the two apart.
    const auto product = win32::relatedProduct(wide(upgradeCode), static_cast<unsigned>(index));
    if (!product) return std::nullopt;
    return QString::fromStdWString(*product);
  }
  ComponentPath componentPath(const QString& productCode, const QString& componentCode,
                              InstallContext context) override {
    // The context is passed on as a bare number and cast to MSIINSTALLCONTEXT, so the values of
    // InstallContext must match that Windows enumeration.
    const win32::ComponentState state = win32::componentPath(
        wide(productCode), wide(componentCode), static_cast<int>(context));
    // The state is passed on even when the path is empty.
    return ComponentPath{state.state, QString::fromStdWString(state.path)};
  }
};

class WindowsFileProbe : public FileProbe {
 public:
  bool isExistingFile(const QString& path) override { return win32::isExistingFile(wide(path)); }
};

class AuthenticodeVerifier : public TrustVerifier {
 public:
  bool isTrustedFile(const QString& path) override { return win32::isTrustedFile(wide(path)); }
};

class StreamZoneMarker : public ZoneMarker {
 public:
  // Only the named stream is written; the file's main content stays as it is.
  bool markDownloadedFromInternet(const QString& path) override {
    return win32::markDownloadedFromInternet(wide(path));
  }
};

class ShellLauncher : public Launcher {
 public:
  // True means the shell accepted the request, not that the opened program has finished.
  bool launch(const QString& path) override { return win32::shellOpen(wide(path)); }
};

}  // namespace

// The service objects hold no data of their own, so the order of these assignments does not
// matter. DesktopAppsPlatform receives ownership of them.
DesktopAppsPlatform createDesktopAppsPlatform() {
  DesktopAppsPlatform platform;
  platform.device = std::make_unique<WindowsDeviceFacts>();
  platform.urlSchemes = std::make_unique<RegistryUrlSchemeRegistrar>();
  // A function rather than a stored string: the path is looked up at each call and is empty when
  // it cannot be read.
  platform.executablePath = [] { return QString::fromStdWString(win32::executablePath()); };
  platform.installer = std::make_unique<WindowsInstallerDatabase>();
  platform.files = std::make_unique<WindowsFileProbe>();
  platform.trust = std::make_unique<AuthenticodeVerifier>();
  platform.zoneMarker = std::make_unique<StreamZoneMarker>();
  platform.launcher = std::make_unique<ShellLauncher>();
  return platform;
}

}  // namespace vorlix
