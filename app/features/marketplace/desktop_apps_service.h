#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "app/core/json/json.h"
#include "app/core/net/cancel_token.h"
#include "app/platform/system/method_channel.h"

namespace vorlix {

class Clock;
class Preferences;

// The desktop programs of the marketplace: the catalog's records, the rules that decide
// whether an installer fits this machine and whether it may be downloaded at all.
//
// The catalog records keep the JSON map they were made from and read it on demand, so a map
// written back to the preferences or beside a kept installer reads exactly like the server's.
// Their required keys have strict types: an entry that lacks one or carries another type is
// left out as a whole (with a qa log line), so one bad entry never hides the others.

// The web host of the public code-hosting service whose release downloads are trusted.
inline constexpr char kDefaultCodeHostingWebHost[] = "github.com";

// One installer package of a program (a catalog package or a release asset).
class DesktopInstaller {
 public:
  // A package as stored; see isWellFormed for what it must hold.
  explicit DesktopInstaller(Json map);
  // "id", "platform", "filename" and "version" texts and an integer "size_bytes"; the
  // optional texts ("sha256", "url", "min_os", "arch", "published_at", "release_notes",
  // "app_name") absent, null or texts.
  static bool isWellFormed(const Json& map);

  const Json& json() const { return map_; }
  QString id() const;
  QString platform() const;
  // "x64", "arm64" or "universal"; empty when not a text.
  QString arch() const;
  QString filename() const;
  // After the last "." of the file name, lower-cased (the whole name when it has no dot).
  QString extension() const;
  qint64 sizeBytes() const;
  // Empty when absent.
  QString sha256Hex() const;
  QString version() const;
  std::optional<QString> appName() const;
  QString notes() const;
  // Empty when absent or not a text (such a package is never supported).
  QString minimumOs() const;
  std::optional<QDateTime> publishedAt() const;
  // The texts among "bundle_id", "upgrade_code" and "component_code", in that order: the
  // argument of the host's detect and open.
  Json identifiers() const;
  // "url" when it is an https release-download address of the code-hosting web host (no
  // port, no user information, path "/owner/repository/releases/download/..."); else none.
  std::optional<QUrl> githubUrl(const QString& webHost = QString::fromLatin1(kDefaultCodeHostingWebHost)) const;
  // An .msi, .dmg or .pkg of 1 byte to 1 GiB with a 64-digit lower-case SHA-256.
  bool canInstall() const;

 private:
  Json map_;
};

// One release of a program on the code-hosting service, with its installer assets.
class DesktopRelease {
 public:
  // Made from one release object ("version" text, "assets" list, "published_at" text or
  // absent) listed under `platform`; none when it is malformed. Each object asset becomes an
  // installer with "id" = its "url", and "platform", "version", "app_name" and
  // "published_at" taken from the release; only those with a githubUrl stay.
  static std::optional<DesktopRelease> fromJson(
      const Json& release, const QString& platform, const QString& appName,
      const QString& webHost = QString::fromLatin1(kDefaultCodeHostingWebHost));

  const QString& version() const { return version_; }
  const std::optional<QDateTime>& publishedAt() const { return publishedAt_; }
  const QList<DesktopInstaller>& installers() const { return installers_; }

 private:
  QString version_;
  std::optional<QDateTime> publishedAt_;
  QList<DesktopInstaller> installers_;
};

// This machine: platform "windows" or "macos", arch "arm64" or "x64", version dotted numbers.
struct DesktopDevice {
  QString platform;
  QString arch;
  QString version;

  // Same platform; same arch or "universal"; this version at least the package's minimum.
  bool supports(const DesktopInstaller& installer) const;

 private:
  // Part by part, missing parts 0; a part that is not decimal digits makes it false.
  static bool versionAtLeast(const QString& version, const QString& minimum);
};

// One program of the catalog (or of the installed records).
class DesktopCatalogApp {
 public:
  // None when the entry is malformed: "id", "name", "summary", "description" and
  // "publisher" texts and a "packages" list are required; "category", "icon_url",
  // "preview_image_url", "slug" and "github_releases_url" are texts or absent;
  // "github_releases" is absent, null or an object of lists (or nulls). Packages that are not
  // objects are skipped and malformed ones left out.
  static std::optional<DesktopCatalogApp> fromJson(const Json& map);

  const Json& json() const { return map_; }
  QString id() const;
  QString name() const;
  QString summary() const;
  QString description() const;
  QString publisher() const;
  std::optional<QString> slug() const;
  std::optional<QString> category() const;
  std::optional<QString> iconUrl() const;
  std::optional<QString> previewImageUrl() const;
  std::optional<QString> githubReleasesUrl() const;
  // Each with "app_name" = the program's name.
  const QList<DesktopInstaller>& packages() const { return packages_; }

  // The releases listed under that platform, latest first as the server lists them.
  QList<DesktopRelease> releasesFor(
      const QString& platform,
      const QString& webHost = QString::fromLatin1(kDefaultCodeHostingWebHost)) const;
  // The package offered on this device: the first supported one of its exact arch, else the
  // last supported one (a universal package), else none.
  std::optional<DesktopInstaller> packageFor(const DesktopDevice& device) const;

 private:
  explicit DesktopCatalogApp(Json map);

  Json map_;
  QList<DesktopInstaller> packages_;
};

// An installer that was downloaded, verified and kept.
struct DesktopDownload {
  DesktopInstaller installer;
  QString file;  // the kept file's path
};

// One entry of the desktop programs list.
struct DesktopAppEntry {
  DesktopCatalogApp app;
  std::optional<DesktopInstaller> available;
  std::optional<DesktopInstaller> installed;
  QList<DesktopRelease> releases;
};

// The two hosts the code-hosting service hands release downloads over to.
inline constexpr char kDefaultCodeHostingAssetHost[] = "objects.githubusercontent.com";
inline constexpr char kDefaultCodeHostingReleaseAssetHost[] = "release-assets.githubusercontent.com";

struct DesktopAppsServiceSettings {
  // Where kept installers live ("desktop-installers" in it); empty: the app data folder.
  QString supportFolder;
  // Where downloads are written while they run; empty: the system temporary folder.
  QString tempFolder;
  QString codeHostingWebHost = QString::fromLatin1(kDefaultCodeHostingWebHost);
  // The only hosts a release download may be redirected to.
  QStringList codeHostingAssetHosts = {QString::fromLatin1(kDefaultCodeHostingAssetHost),
                                       QString::fromLatin1(kDefaultCodeHostingReleaseAssetHost)};
  int connectTimeoutMs = 30000;
  // Longest wait for the next data of an installer response.
  int receiveTimeoutMs = 120000;
  // Null: the system clock.
  const Clock* clock = nullptr;
  // Tests only: where each installer request is really sent (see HttpTransport::Settings).
  std::function<QUrl(const QUrl&)> rewriteUrlForTests;
};

// What touches this machine for desktop programs: the host's answers about the device and its
// programs, verified installer downloads, the kept installers of each account scope and the
// programs found installed. It keeps no state of its own: everything lives in the
// preferences, in folders and with the caller.
//
// Every installer is checked by size and SHA-256 when it arrives and again before the host is
// asked to run it; nothing unverified is kept or handed over.
class DesktopAppsService {
 public:
  DesktopAppsService(MethodChannel channel, Preferences& preferences, DesktopAppsServiceSettings settings = {});

  // This machine; FormatException "Unsupported desktop device" unless the host answers a
  // Windows or macOS machine of arch "arm64" or "x64".
  QCoro::Task<DesktopDevice> device() const;
  // Whether the host finds the program installed; a null answer is false.
  QCoro::Task<bool> detect(DesktopInstaller installer) const;
  // Whether the host started the installed program; a null answer is false.
  QCoro::Task<bool> open(DesktopInstaller installer) const;
  // Checks the file again (FormatException "Installer checksum mismatch", the host is not
  // asked) and has the host start its system installer; true once it started.
  QCoro::Task<bool> install(QString file, DesktopInstaller installer) const;

  // The programs last found installed in the scope, in catalog form. A record that cannot be
  // read is skipped (with a log line), never the whole list.
  QList<DesktopCatalogApp> installedRecords(const QString& scope) const;
  // Replaces the scope's records; false when the preferences could not keep them.
  bool saveInstalledRecords(const QString& scope, const QList<Json>& maps) const;

  // Downloads the installer into a fresh download folder and verifies it; the verified file.
  // `onProgress` gets the fraction received after each chunk. Failures: FormatException
  // ("Invalid installer", "Invalid installer redirect", "Missing installer", "Installer
  // exceeds expected size", "Installer checksum mismatch") or TransportFailure with its kind;
  // nothing of a failed download stays on disk.
  QCoro::Task<QString> download(QUrl uri, DesktopInstaller installer, CancelToken cancelToken,
                                std::function<void(double)> onProgress = {}) const;

  // Moves a verified download into the scope's store.
  QCoro::Task<DesktopDownload> keepDownload(QString scope, QString file, DesktopInstaller installer) const;
  // The scope's kept installers; folders that do not hold a complete installer are skipped.
  // Throws std::filesystem::filesystem_error when the store cannot be listed.
  QCoro::Task<QList<DesktopDownload>> savedDownloads(QString scope) const;
  // Deletes a kept installer (a file that cannot be deleted throws) and its folder.
  QCoro::Task<void> deleteDownload(DesktopDownload download) const;
  // Deletes the download or kept-installer folder that holds `path`; any other path is left
  // alone. Errors are ignored.
  void discard(const QString& path) const;
  // Deletes download folders last modified more than 24 hours ago; errors are ignored.
  QCoro::Task<void> clearOldDownloads() const;

  // The scope's kept-installer folder, made when missing.
  QString downloadsDirectory(const QString& scope) const;
  const DesktopAppsServiceSettings& settings() const { return settings_; }

 private:
  QCoro::Task<bool> matches(QString file, DesktopInstaller installer) const;
  QString tempFolder() const;
  QString storeFolder() const;

  MethodChannel channel_;
  Preferences* preferences_;
  DesktopAppsServiceSettings settings_;
};

}  // namespace vorlix
