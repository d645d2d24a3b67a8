#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// Who a CLI access token belongs to.
struct StandInCliIdentity {
  QString userId;
  QString orgId;
};

// One device authorisation begun with POST "/api/cli/auth/start".
struct StandInCliDevice {
  QString deviceCode;
  QString userCode;
  QString expectedUserId;
  QString expectedOrgId;
  bool verified = false;  // the verification page was opened
  int polls = 0;
  QString token;  // issued on approval
};

// The platform's command-line sign-in and model catalogues. Tests change the fields before a
// run and read the recorded requests back.
struct StandInCliData {
  // CLI access tokens: GET "/api/cli/session" answers their identity, 401 for any other.
  std::map<QString, StandInCliIdentity> tokens;
  // When set, GET "/api/cli/session" answers this status for every token.
  int sessionFailureStatus = 0;

  // What POST "/api/cli/auth/start" answers. An empty verification origin is the stand-in's
  // own; the page is "/standin/cli/verify?code=<user code>" on it.
  QString userCode = QStringLiteral("ABCD-1234");
  StandInJson interval = 1;
  StandInJson expiresIn = 600;
  QString verificationOrigin;
  // A poll approves once the verification page was opened, or after this many polls (0: never
  // by count alone). The token is issued for these ids; empty ones take the expected ids.
  int approveAfterPolls = 0;
  // Whether opening the verification page approves (as the user's click would).
  bool approveOnVerify = true;
  QString approvedUserId;
  QString approvedOrgId;

  // GET "/api/cli/models?runtime=codex|claude": the reply bodies.
  StandInJson codexCatalogue = seededCodexCatalogue();
  StandInJson claudeCatalogue = seededClaudeCatalogue();

  // Recorded: the start bodies, the devices in order, the verification page visits.
  std::vector<StandInJson> startBodies;
  std::vector<StandInCliDevice> devices;
  QStringList verifiedCodes;

  // A token for a user in an organisation, as a finished sign-in would have made it.
  QString issueToken(const QString& userId, const QString& orgId);

  // "gpt-5.1-codex" "GPT-5.1 Codex", "gpt-5-mini" (no display name), an entry of another
  // family and one without an id; default "gpt-5.1-codex".
  static StandInJson seededCodexCatalogue();
  // "claude-sonnet-4-5" "Claude Sonnet 4.5" and "claude-haiku-4-5" "Claude Haiku 4.5"; default
  // "claude-sonnet-4-5".
  static StandInJson seededClaudeCatalogue();
};

StandInCliData& cliData(StandInPlatformState& state);

// GET "/api/cli/session", POST "/api/cli/auth/start" and "/api/cli/auth/poll", GET
// "/api/cli/models" and the verification page GET "/standin/cli/verify".
void registerCliRoutes(StandInServer& server, StandInPlatformState& state);

}  // namespace vorlix::test
