#include "host/desktop_apps_platform.h"

#ifndef _WIN32
// Windows builds use host/windows/win32_desktop_apps.cpp instead.

#include <QCoreApplication>
#include <QFileInfo>
#include <QSysInfo>

#include "host/xdg_url_scheme_registrar.h"

namespace vorlix {
namespace {

// "6.1.0-18-amd64" gives "6.1.0": the leading numbers of the kernel release, without zeros
// in front.
QString numericVersion(const QString& release) {
  QStringList parts;
  qsizetype i = 0;
  while (parts.size() < 3) {
    qsizetype end = i;
    while (end < release.size() && release[end].isDigit() && release[end].unicode() < 128) ++end;
    if (end == i) break;
    parts.append(QString::number(release.mid(i, end - i).toULongLong()));
    if (end >= release.size() || release[end] != QLatin1Char('.')) break;
    i = end + 1;
  }
  return parts.join(QLatin1Char('.'));
}

class SystemDeviceFacts : public DeviceFacts {
 public:
  std::optional<QVariantMap> read() override {
    const QString version = numericVersion(QSysInfo::kernelVersion());
    if (version.isEmpty()) return std::nullopt;
    // The machine's own processor, as the kernel reports it.
    const QString cpu = QSysInfo::currentCpuArchitecture();
    QString arch;
    if (cpu == QLatin1String("x86_64")) arch = QStringLiteral("x64");
    if (cpu == QLatin1String("arm64")) arch = QStringLiteral("arm64");
    return QVariantMap{{QStringLiteral("platform"), QStringLiteral("linux")},
                       {QStringLiteral("arch"), arch},
                       {QStringLiteral("version"), version}};
  }
};

// There is no Windows Installer here: no product is ever installed.
class NoInstallerDatabase : public InstallerDatabase {
 public:
  std::optional<QString> relatedProduct(const QString&, int) override { return std::nullopt; }
  ComponentPath componentPath(const QString&, const QString&, InstallContext) override { return {}; }
};

class LocalFileProbe : public FileProbe {
 public:
  bool isExistingFile(const QString& path) override {
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
  }
};

// Without Authenticode nothing is trusted, so nothing is marked or started.
class NoTrustVerifier : public TrustVerifier {
 public:
  bool isTrustedFile(const QString&) override { return false; }
};

class NoZoneMarker : public ZoneMarker {
 public:
  bool markDownloadedFromInternet(const QString&) override { return false; }
};

class NoLauncher : public Launcher {
 public:
  bool launch(const QString&) override { return false; }
};

QString runningExecutable() {
  const QString path = QCoreApplication::applicationFilePath();
  const QFileInfo info(path);
  return info.isAbsolute() && info.isFile() ? path : QString();
}

}  // namespace

DesktopAppsPlatform createDesktopAppsPlatform() {
  DesktopAppsPlatform platform;
  platform.device = std::make_unique<SystemDeviceFacts>();
  platform.urlSchemes = std::make_unique<XdgUrlSchemeRegistrar>();
  platform.executablePath = runningExecutable;
  platform.installer = std::make_unique<NoInstallerDatabase>();
  platform.files = std::make_unique<LocalFileProbe>();
  platform.trust = std::make_unique<NoTrustVerifier>();
  platform.zoneMarker = std::make_unique<NoZoneMarker>();
  platform.launcher = std::make_unique<NoLauncher>();
  return platform;
}

}  // namespace vorlix

#endif
