/*
 * Turns catalog JSON into checked value types and picks the installer that fits a device.
 * DesktopCatalogApp::fromJson admits a program after testing the types of its keys, keeps the
 * well-formed packages and stores the JSON itself, so most getters read from that stored object on
 * demand. Hosted releases are parsed later, each time releasesFor() is called, and their assets
 * are reshaped into the same installer form as packages. Type checks at parse time are separate
 * from the content checks in canInstall() and githubUrl(). A malformed program is rejected whole,
 * while a malformed package, release or asset costs just that one element.
 */
#include "app/features/marketplace/desktop_apps_service.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include "app/core/diagnostics.h"
#include "app/core/json/json_read.h"

namespace vorlix {
namespace {

// Inclusive upper bound in canInstall(): a size of 1073741824 passes, 1073741825 is refused.
constexpr qint64 kLargestInstallerBytes = 1073741824;  // 1 GiB

// An absent key, a null and a value of another type all read as an empty text, so callers cannot
// tell them apart; optionalText() keeps that difference.
QString text(const Json& object, const char* key) {
  const Json& value = json_read::memberOrNull(object, key);
  return value.is_string() ? jsonToQString(value) : QString();
}

// None when the key holds no text; a text that is present but empty comes back as an empty
// QString, not as none.
std::optional<QString> optionalText(const Json& object, const char* key) {
  const Json& value = json_read::memberOrNull(object, key);
  if (!value.is_string()) return std::nullopt;
  return jsonToQString(value);
}

// Tests the type alone, so an empty text also satisfies a required key.
bool hasText(const Json& object, const char* key) { return json_read::memberOrNull(object, key).is_string(); }

// Absent, null or a text.
bool textOrAbsent(const Json& object, const char* key) {
  const Json& value = json_read::memberOrNull(object, key);
  return value.is_null() || value.is_string();
}

// The first malformed key of an object, or null when it has every required text and every
// optional key absent or a text.
const char* firstBadKey(const Json& map, std::initializer_list<const char*> required,
                        std::initializer_list<const char*> optional) {
  // The returned pointer is one of the caller's own key pointers, so with string literals it stays
  // valid after the lists are gone.
  for (const char* key : required) {
    if (!hasText(map, key)) return key;
  }
  for (const char* key : optional) {
    if (!textOrAbsent(map, key)) return key;
  }
  return nullptr;
}

// Debug trace for an element that is left out; an id that is absent, empty or not a text is shown
// as "(no id)".
void logSkipped(const char* what, const Json& map, const char* key) {
  const QString id = text(map, "id");
  debugLog("[desktop_apps]", QStringLiteral("skipped %1 %2: \"%3\" is missing or of another type")
                                 .arg(QLatin1String(what), id.isEmpty() ? QStringLiteral("(no id)") : id,
                                      QLatin1String(key)));
}

// Exactly 64 characters of 0-9 and a-f, the length of a SHA-256 in hex. Uppercase A-F is refused,
// so a digest that passes has a single spelling.
bool isLowerHexDigest(const QString& digest) {
  if (digest.size() != 64) return false;
  for (QChar c : digest) {
    const char16_t u = c.unicode();
    if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f'))) return false;
  }
  return true;
}

// "/owner/repository/releases/download/...": two non-empty segments, then the fixed two.
bool isReleaseDownloadPath(const QString& path) {
  if (!path.startsWith(QLatin1Char('/'))) return false;
  // `at` is the start of the current segment. For "/acme/tool/releases/download/v1/a.msi" the
  // slashes found are at 5 and 10, so `at` goes 1, 6, 11 and the rest from 11 must begin with
  // "releases/download/". In "//tool/..." the first slash found is at 1, equal to `at`, which
  // marks an empty segment.
  qsizetype at = 1;
  for (int segment = 0; segment < 2; ++segment) {
    const qsizetype slash = path.indexOf(QLatin1Char('/'), at);
    if (slash <= at) return false;  // missing or empty segment
    at = slash + 1;
  }
  return QStringView(path).mid(at).startsWith(QLatin1String("releases/download/"));
}

// Dotted decimal numbers; none when a part is empty or holds anything but ASCII digits.
std::optional<QStringList> versionParts(const QString& version) {
  QStringList parts = version.split(QLatin1Char('.'));
  for (QString& part : parts) {
    if (part.isEmpty()) return std::nullopt;
    for (QChar c : part) {
      if (c.unicode() < '0' || c.unicode() > '9') return std::nullopt;
    }
    // Compared as digit strings, so a part of any length never overflows.
    qsizetype zeros = 0;
    while (zeros < part.size() - 1 && part[zeros] == QLatin1Char('0')) ++zeros;
    // Leading zeros go but the last digit stays: "007" becomes "7" and "000" becomes "0".
    // compareParts() relies on this, because it takes a longer part to be a larger number.
    part = part.mid(zeros);
  }
  return parts;
}

// Needs parts without leading zeros. Then more digits means a larger number ("10" beats "9"), and
// at equal length the character order of digits is the numeric order.
int compareParts(const QString& a, const QString& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return QString::compare(a, b);
}

}  // namespace

// ---- DesktopInstaller -------------------------------------------------------------------------

DesktopInstaller::DesktopInstaller(Json map) : map_(std::move(map)) {}

// The constructor checks nothing, so this runs on a map before it is wrapped. It looks at types
// only: a digest of the wrong length or a negative size still passes here and is refused by
// canInstall().
bool DesktopInstaller::isWellFormed(const Json& map) {
  if (!map.is_object()) return false;
  if (firstBadKey(map, {"id", "platform", "filename", "version"},
                  {"sha256", "url", "min_os", "arch", "published_at", "release_notes", "app_name"})) {
    return false;
  }
  // A whole number is required: 1024 passes, while "1024" and 1024.5 do not.
  return json_read::memberOrNull(map, "size_bytes").is_number_integer();
}

QString DesktopInstaller::id() const { return text(map_, "id"); }
QString DesktopInstaller::platform() const { return text(map_, "platform"); }
QString DesktopInstaller::arch() const { return text(map_, "arch"); }
QString DesktopInstaller::filename() const { return text(map_, "filename"); }

// Lowercased text after the last dot: "Setup.MSI" gives "msi", "tool.tar.gz" gives "gz". A name
// without a dot is returned whole.
QString DesktopInstaller::extension() const {
  const QString name = filename();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return (dot < 0 ? name : name.mid(dot + 1)).toLower();
}

// An unsigned value above the qint64 range is clamped to its maximum, since a plain cast would
// turn it negative. The clamped size still exceeds the limit in canInstall(). Negative sizes are
// returned as they are.
qint64 DesktopInstaller::sizeBytes() const {
  const Json& value = json_read::memberOrNull(map_, "size_bytes");
  if (value.is_number_unsigned()) {
    const auto size = value.get<std::uint64_t>();
    return size > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                                 : static_cast<qint64>(size);
  }
  return value.is_number_integer() ? value.get<qint64>() : 0;
}

QString DesktopInstaller::sha256Hex() const { return text(map_, "sha256"); }
QString DesktopInstaller::version() const { return text(map_, "version"); }
std::optional<QString> DesktopInstaller::appName() const { return optionalText(map_, "app_name"); }
QString DesktopInstaller::notes() const { return text(map_, "release_notes"); }
QString DesktopInstaller::minimumOs() const { return text(map_, "min_os"); }

std::optional<QDateTime> DesktopInstaller::publishedAt() const {
  return json_read::isoDateTimeOrNone(json_read::memberOrNull(map_, "published_at"));
}

// isWellFormed() does not look at these three keys, so their type is tested here and anything but
// a text is left out. The result can be an empty object.
Json DesktopInstaller::identifiers() const {
  Json out = Json::object();
  for (const char* key : {"bundle_id", "upgrade_code", "component_code"}) {
    const Json& value = json_read::memberOrNull(map_, key);
    if (value.is_string()) out[key] = value;
  }
  return out;
}

// Gives the url only when it is strictly parsed https on `webHost` with a release download path;
// any other shape gives none. DesktopRelease::fromJson uses this to decide which assets to keep.
std::optional<QUrl> DesktopInstaller::githubUrl(const QString& webHost) const {
  const Json& value = json_read::memberOrNull(map_, "url");
  if (!value.is_string()) return std::nullopt;
  const QUrl url(jsonToQString(value), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https")) return std::nullopt;
  if (url.host().isEmpty() || url.host().compare(webHost, Qt::CaseInsensitive) != 0) return std::nullopt;
  // port() is -1 only when the url names no port, so even an explicit ":443" is refused, as is a
  // user name or password before the host.
  if (url.port() != -1 || !url.userInfo().isEmpty()) return std::nullopt;
  // The encoded path keeps "%2F" as it is written, so an escaped slash does not count as a segment
  // separator.
  if (!isReleaseDownloadPath(url.path(QUrl::FullyEncoded))) return std::nullopt;
  return url;
}

// Content check on top of isWellFormed(): one of three package types, a size from 1 byte to the
// limit, and a complete digest. An installer without sha256 reads as an empty digest and fails.
bool DesktopInstaller::canInstall() const {
  const QString ext = extension();
  if (ext != QLatin1String("msi") && ext != QLatin1String("dmg") && ext != QLatin1String("pkg")) return false;
  const qint64 size = sizeBytes();
  if (size <= 0 || size > kLargestInstallerBytes) return false;
  return isLowerHexDigest(sha256Hex());
}

// ---- DesktopRelease ---------------------------------------------------------------------------

std::optional<DesktopRelease> DesktopRelease::fromJson(const Json& release, const QString& platform,
                                                       const QString& appName, const QString& webHost) {
  // Picks the first key that fails, in this order, both to reject the release and to name the key
  // in the log.
  const char* bad = !hasText(release, "version")               ? "version"
                    : !textOrAbsent(release, "published_at")      ? "published_at"
                    : !json_read::memberOrNull(release, "assets").is_array()           ? "assets"
                                                                  : nullptr;
  if (bad) {
    logSkipped("release", release, bad);
    return std::nullopt;
  }
  DesktopRelease out;
  out.version_ = text(release, "version");
  out.publishedAt_ = json_read::isoDateTimeOrNone(json_read::memberOrNull(release, "published_at"));
  for (const Json& asset : json_read::memberOrNull(release, "assets")) {
    if (!asset.is_object()) continue;
    // Works on a copy that is given the keys a catalog package has, so one installer type serves
    // both sources. Platform, version, program name and date come from outside the asset and
    // overwrite any values it had.
    Json map = asset;
    // The url doubles as the id. An asset without a text url therefore has a null id and fails
    // isWellFormed() below.
    map["id"] = json_read::memberOrNull(asset, "url");
    map["platform"] = jsonString(platform);
    map["version"] = json_read::memberOrNull(release, "version");
    map["app_name"] = jsonString(appName);
    map["published_at"] = json_read::memberOrNull(release, "published_at");
    if (!DesktopInstaller::isWellFormed(map)) {
      logSkipped("release asset", map, "filename");
      continue;
    }
    DesktopInstaller installer(std::move(map));
    // An asset whose url is refused is dropped without a log line, so a release can be returned
    // with no installers.
    if (installer.githubUrl(webHost)) out.installers_.append(std::move(installer));
  }
  return out;
}

// ---- DesktopDevice ----------------------------------------------------------------------------

bool DesktopDevice::supports(const DesktopInstaller& installer) const {
  if (installer.platform() != platform) return false;
  const QString packageArch = installer.arch();
  if (packageArch != arch && packageArch != QLatin1String("universal")) return false;
  return versionAtLeast(version, installer.minimumOs());
}

// Compares part by part as numbers, with missing parts counted as 0. "10.15" satisfies "10.15.0";
// "10.9" does not satisfy "10.15", because "9" has fewer digits than "15". When either side is not
// a dotted number the answer is false.
bool DesktopDevice::versionAtLeast(const QString& version, const QString& minimum) {
  const auto have = versionParts(version);
  const auto need = versionParts(minimum);
  if (!have || !need) return false;
  const qsizetype length = std::max(have->size(), need->size());
  const QString zero = QStringLiteral("0");
  for (qsizetype i = 0; i < length; ++i) {
    const QString& a = i < have->size() ? have->at(i) : zero;
    const QString& b = i < need->size() ? need->at(i) : zero;
    const int order = compareParts(a, b);
    if (order != 0) return order > 0;
  }
  return true;
}

// ---- DesktopCatalogApp ------------------------------------------------------------------------

DesktopCatalogApp::DesktopCatalogApp(Json map) : map_(std::move(map)) {}

// Checks the program's own keys first and gives up at the first bad one, before any package is
// read.
std::optional<DesktopCatalogApp> DesktopCatalogApp::fromJson(const Json& map) {
  if (!map.is_object()) return std::nullopt;
  if (const char* bad = firstBadKey(map, {"id", "name", "summary", "description", "publisher"},
                                    {"category", "icon_url", "preview_image_url", "slug", "github_releases_url"})) {
    logSkipped("program", map, bad);
    return std::nullopt;
  }
  if (!json_read::memberOrNull(map, "packages").is_array()) {
    logSkipped("program", map, "packages");
    return std::nullopt;
  }
  const Json& releases = json_read::memberOrNull(map, "github_releases");
  if (!releases.is_null()) {
    bool wellFormed = releases.is_object();
    if (wellFormed) {
      for (const auto& [platform, list] : releases.items()) {
        // A null list is accepted for a platform; releasesFor() then returns no releases for it.
        if (!list.is_null() && !list.is_array()) wellFormed = false;
      }
    }
    if (!wellFormed) {
      logSkipped("program", map, "github_releases");
      return std::nullopt;
    }
  }
  // Copies the whole map, including github_releases, whose entries are validated later in
  // releasesFor().
  DesktopCatalogApp out(map);
  const Json& name = json_read::memberOrNull(map, "name");
  for (const Json& element : json_read::memberOrNull(map, "packages")) {
    if (!element.is_object()) continue;
    // The copy receives the program's name, replacing any app_name the package carried, so
    // appName() matches the program.
    Json package = element;
    package["app_name"] = name;
    if (!DesktopInstaller::isWellFormed(package)) {
      logSkipped("package", package, "filename");
      continue;
    }
    out.packages_.append(DesktopInstaller(std::move(package)));
  }
  return out;
}

QString DesktopCatalogApp::id() const { return text(map_, "id"); }
QString DesktopCatalogApp::name() const { return text(map_, "name"); }
QString DesktopCatalogApp::summary() const { return text(map_, "summary"); }
QString DesktopCatalogApp::description() const { return text(map_, "description"); }
QString DesktopCatalogApp::publisher() const { return text(map_, "publisher"); }
std::optional<QString> DesktopCatalogApp::slug() const { return optionalText(map_, "slug"); }
std::optional<QString> DesktopCatalogApp::category() const { return optionalText(map_, "category"); }
std::optional<QString> DesktopCatalogApp::iconUrl() const { return optionalText(map_, "icon_url"); }
std::optional<QString> DesktopCatalogApp::previewImageUrl() const { return optionalText(map_, "preview_image_url"); }
std::optional<QString> DesktopCatalogApp::githubReleasesUrl() const {
  return optionalText(map_, "github_releases_url");
}

// Parses again on each call and keeps the order of the list. Entries that are not objects, or that
// DesktopRelease::fromJson rejects, are left out; an unknown platform gives an empty list.
QList<DesktopRelease> DesktopCatalogApp::releasesFor(const QString& platform, const QString& webHost) const {
  QList<DesktopRelease> out;
  const Json& releases = json_read::memberOrNull(map_, "github_releases");
  // The temporary std::string lives until the end of this full expression, so the key pointer is
  // valid throughout the call.
  const Json& list = json_read::memberOrNull(releases, platform.toStdString().c_str());
  if (!list.is_array()) return out;
  for (const Json& release : list) {
    if (!release.is_object()) continue;
    if (auto made = DesktopRelease::fromJson(release, platform, name(), webHost)) out.append(std::move(*made));
  }
  return out;
}

// A supported package built for the device's own architecture wins at once, wherever it stands in
// the list; otherwise the last supported one is taken. On an arm64 device, with all supported,
// universal A, arm64 B, universal C gives B; without B it gives C. None when nothing is supported.
std::optional<DesktopInstaller> DesktopCatalogApp::packageFor(const DesktopDevice& device) const {
  std::optional<DesktopInstaller> lastSupported;
  for (const DesktopInstaller& package : packages_) {
    if (!device.supports(package)) continue;
    if (package.arch() == device.arch) return package;
    lastSupported = package;
  }
  return lastSupported;
}

}  // namespace vorlix
