#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

#include "app/core/json/json.h"

namespace vorlix {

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

}  // namespace vorlix
