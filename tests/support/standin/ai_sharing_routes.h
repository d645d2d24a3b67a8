#pragma once
// The platform's AI data-sharing consent: GET "/api/legal/ai-sharing" answers the caller's
// record for the disclosure the stand-in currently serves (the public record, never accepted,
// without a bearer token); POST records {"accepted": true, "version": v} for that disclosure
// or withdraws with {"accepted": false}. Tests arrange the disclosure and each account's
// consent in StandInAiSharing and read what was posted.

#include <QDateTime>
#include <QString>

#include <map>
#include <optional>
#include <vector>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

struct StandInAiSharingConsent {
  bool accepted = false;
  StandInJson version = nullptr;  // the disclosure version the consent was given for
  // Sent as they are (tests may store texts that are no date); empty means absent.
  QString acceptedAt;
  QString revokedAt;
};

struct StandInAiSharing {
  // The disclosure served now; a null version is left out of the record.
  StandInJson version = "2026-12-01";
  StandInJson recipients = defaultRecipients();
  std::map<QString, StandInAiSharingConsent> consents;  // by account id

  // When set, a consent POST that would succeed answers this body (with status 200) instead.
  std::optional<StandInJson> acceptReplyOverride;

  // Whether the account's consent covers the disclosure served now.
  bool allows(const QString& accountId) const;
  // Gives (or replaces) the account's consent for the current disclosure at `at`.
  void allow(const QString& accountId, const QDateTime& at);

  static StandInJson defaultRecipients();
};

StandInAiSharing& aiSharingOf(StandInPlatformState& state);

void registerAiSharingRoutes(StandInServer& server, StandInPlatformState& state);

}  // namespace vorlix::test
