#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace vorlix {

// What the "drevik/desktop_apps" channel asks of the operating system. Windows answers with the
// registry, Windows Installer, Authenticode and the shell; other systems answer what they can.

// Facts about this machine: {"platform", "arch", "version"}, or nothing when unreadable.
class DeviceFacts {
 public:
  virtual ~DeviceFacts() = default;
  virtual std::optional<QVariantMap> read() = 0;
};

// Makes the executable the current user's handler of "<scheme>://" links.
class UrlSchemeRegistrar {
 public:
  virtual ~UrlSchemeRegistrar() = default;
  virtual bool registerScheme(const QString& scheme, const QString& executablePath) = 0;
};

// Installation contexts, searched in this order.
enum class InstallContext { userManaged = 1, userUnmanaged = 2, machine = 4 };

// What Windows Installer reports for a component of a product.
struct ComponentPath {
  static constexpr int kInstalledLocally = 3;  // INSTALLSTATE_LOCAL
  static constexpr int kRunsFromSource = 4;    // INSTALLSTATE_SOURCE
  int state = 0;
  QString path;
};

class InstallerDatabase {
 public:
  virtual ~InstallerDatabase() = default;
  // The product code at this index among the products related to the upgrade code; nothing
  // once there are no more (or on an error).
  virtual std::optional<QString> relatedProduct(const QString& upgradeCode, int index) = 0;
  virtual ComponentPath componentPath(const QString& productCode, const QString& componentCode,
                                      InstallContext context) = 0;
};

class FileProbe {
 public:
  virtual ~FileProbe() = default;
  // The path names an existing file, not a folder.
  virtual bool isExistingFile(const QString& path) = 0;
};

class TrustVerifier {
 public:
  virtual ~TrustVerifier() = default;
  // The file carries a valid signature, checked with revocation along the whole chain.
  virtual bool isTrustedFile(const QString& path) = 0;
};

class ZoneMarker {
 public:
  virtual ~ZoneMarker() = default;
  // Marks the file as downloaded from the Internet (zone 3), replacing an existing mark.
  virtual bool markDownloadedFromInternet(const QString& path) = 0;
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Opens the file with the shell in a normal window; true once it has been started.
  virtual bool launch(const QString& path) = 0;
};

struct DesktopAppsPlatform {
  std::unique_ptr<DeviceFacts> device;
  std::unique_ptr<UrlSchemeRegistrar> urlSchemes;
  // This program's full path, or empty when it cannot be read.
  std::function<QString()> executablePath;
  std::unique_ptr<InstallerDatabase> installer;
  std::unique_ptr<FileProbe> files;
  std::unique_ptr<TrustVerifier> trust;
  std::unique_ptr<ZoneMarker> zoneMarker;
  std::unique_ptr<Launcher> launcher;
};

// This system's forms.
DesktopAppsPlatform createDesktopAppsPlatform();

}  // namespace vorlix
