#pragma once

#include <QString>

#include <deque>
#include <optional>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// One published release of a package for one platform.
struct StandInRelease {
  QString packageName = QStringLiteral("ai.vorlix.app");
  QString platform = QStringLiteral("LINUX");
  QString version;
  qint64 buildNumber = 0;
  // What installs older than `version` are told ("OPTIONAL", "FORCE", ...).
  QString upgradeType = QStringLiteral("OPTIONAL");
  // Installs older than this are told "FORCE" whatever upgradeType says; empty for none.
  QString minimumVersion;
  QString releaseNotes;  // empty: not sent
  QString downloadUrl;   // empty: not sent
};

// The version manager's data, in the platform state's feature slot.
struct StandInVersionManager {
  std::deque<StandInRelease> releases;
  // The reply shape: under "data" or at the top, with snake-case or camel-case keys.
  bool wrapInData = true;
  bool snakeCaseKeys = true;
  // When set, every check is answered with this reply as it stands.
  std::optional<StandInReply> replyOverride;

  StandInRelease& publish(StandInRelease release);
};

// Orders dotted versions by their numeric parts ("1.10.0" > "1.9.2"); missing parts count 0.
int compareStandInVersions(const QString& a, const QString& b);

// The version manager's check: GET "<prefix>/api/v1/apps/{package}/check" with the query
// "platform", "currentVersion" and "deviceId" (each required; 400 "invalid_request" without).
// Answers the newest release for the package and platform when it is newer than the
// installed version, else upgrade type "NONE".
void registerVersionManagerRoutes(StandInServer& server, StandInPlatformState& state,
                                  const QString& pathPrefix = {});

}  // namespace vorlix::test
