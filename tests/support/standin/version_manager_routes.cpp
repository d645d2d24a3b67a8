/*
 * Tells an installed app whether a newer release exists for its package and platform. Tests fill
 * StandInVersionManager through publish; each check then picks the newest matching release,
 * compares it with the caller's version and shapes the reply by the manager's settings. The
 * manager is read anew on each request, so changes between checks take effect at once.
 */
#include "tests/support/standin/version_manager_routes.h"

#include <QStringList>

namespace vorlix::test {

namespace {

StandInJson text(const QString& value) { return StandInJson(value.toStdString()); }

// Orders by version first and build number second; on a full tie the release published earlier
// stays. Returns null when nothing matches both package and platform.
const StandInRelease* newestRelease(const StandInVersionManager& manager, const QString& package,
                                    const QString& platform) {
  const StandInRelease* newest = nullptr;
  for (const StandInRelease& r : manager.releases) {
    if (r.packageName != package || r.platform != platform) continue;
    if (!newest || compareStandInVersions(r.version, newest->version) > 0 ||
        (compareStandInVersions(r.version, newest->version) == 0 && r.buildNumber > newest->buildNumber)) {
      newest = &r;
    }
  }
  return newest;
}

StandInReply check(StandInPlatformState& state, const StandInRequest& request) {
  const StandInVersionManager& manager = state.feature<StandInVersionManager>();
  // Comes before the parameter check, so even an incomplete request gets the override.
  if (manager.replyOverride) return *manager.replyOverride;

  const QString platform = request.queryValue(QStringLiteral("platform"));
  const QString current = request.queryValue(QStringLiteral("currentVersion"));
  const QString deviceId = request.queryValue(QStringLiteral("deviceId"));
  if (platform.isEmpty() || current.isEmpty() || deviceId.isEmpty()) {
    return StandInReply::error(400, QStringLiteral("invalid_request"),
                               QStringLiteral("platform, currentVersion and deviceId are required"));
  }

  const auto key = [&](const char* camel, const char* snake) {
    return std::string(manager.snakeCaseKeys ? snake : camel);
  };
  StandInJson fields = StandInJson::object();
  const StandInRelease* release = newestRelease(manager, request.pathParameter(QStringLiteral("package")), platform);
  // Build numbers play no part here: the same version with a higher build still answers "NONE".
  if (!release || compareStandInVersions(current, release->version) >= 0) {
    fields[key("upgradeType", "upgrade_type")] = "NONE";
  } else {
    // The comparison is strict: with a minimum of 1.3.0, version 1.2.9 is told "FORCE", while
    // 1.3.0 gets the release's own upgradeType.
    const bool belowMinimum = !release->minimumVersion.isEmpty() &&
                              compareStandInVersions(current, release->minimumVersion) < 0;
    fields[key("upgradeType", "upgrade_type")] = text(belowMinimum ? QStringLiteral("FORCE") : release->upgradeType);
    fields[key("latestVersion", "latest_version")] = text(release->version);
    fields[key("latestBuildNumber", "latest_build_number")] = release->buildNumber;
    if (!release->releaseNotes.isEmpty()) fields[key("releaseNotes", "release_notes")] = text(release->releaseNotes);
    if (!release->downloadUrl.isEmpty()) fields[key("downloadUrl", "download_url")] = text(release->downloadUrl);
  }
  if (!manager.wrapInData) return StandInReply::json(fields);
  StandInJson body = StandInJson::object();
  body["code"] = 0;
  body["data"] = std::move(fields);
  return StandInReply::json(body);
}

}  // namespace

// The returned reference lets a test edit the release later; further push_back calls on a deque do
// not invalidate it.
StandInRelease& StandInVersionManager::publish(StandInRelease release) {
  releases.push_back(std::move(release));
  return releases.back();
}

// "1.2" equals "1.2.0", and 1.10 beats 1.9 because parts compare as numbers. A part that is not a
// whole number reads as 0.
int compareStandInVersions(const QString& a, const QString& b) {
  const QStringList left = a.trimmed().split(QLatin1Char('.'));
  const QStringList right = b.trimmed().split(QLatin1Char('.'));
  for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
    const qint64 x = i < left.size() ? left[i].toLongLong() : 0;
    const qint64 y = i < right.size() ? right[i].toLongLong() : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

void registerVersionManagerRoutes(StandInServer& server, StandInPlatformState& state, const QString& pathPrefix) {
  // Trailing slashes are dropped so that the joined path has no double slash.
  QString prefix = pathPrefix;
  while (prefix.endsWith(QLatin1Char('/'))) prefix.chop(1);
  server.route("GET", prefix + QStringLiteral("/api/v1/apps/{package}/check"),
               [&state](const StandInRequest& request) { return check(state, request); });
}

}  // namespace vorlix::test
