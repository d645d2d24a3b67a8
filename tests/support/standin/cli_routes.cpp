/*
 * Plays the server side of a command-line sign-in by device code and answers the session and model
 * requests that follow it. A start request appends a device, opening the verification page marks
 * the devices with that user code, and a poll turns an approved device into a token. Session and
 * model requests then look that token up. The handlers share one StandInCliData, which a test can
 * change between requests and which records what was sent.
 */
#include "tests/support/standin/cli_routes.h"

namespace vorlix::test {

namespace {

// The pointer leads into the token map itself, so it holds until that entry is erased; null means
// the token was not issued or added.
const StandInCliIdentity* identityOf(StandInCliData& data, const StandInRequest& request) {
  const auto it = data.tokens.find(request.bearerToken());
  return it == data.tokens.end() ? nullptr : &it->second;
}

StandInReply session(StandInCliData& data, const StandInRequest& request) {
  // Checked before the token, so a forced failure hides whether the caller was signed in.
  if (data.sessionFailureStatus != 0) return StandInReply::error(data.sessionFailureStatus, QStringLiteral("unavailable"));
  const StandInCliIdentity* identity = identityOf(data, request);
  if (!identity) return StandInReply::error(401, QStringLiteral("unauthorized"));
  return StandInReply::json({{"user", {{"id", jsonString(identity->userId)}}},
                             {"org", {{"id", jsonString(identity->orgId)}}}});
}

StandInReply start(StandInCliData& data, const StandInServer& server, const StandInRequest& request) {
  // Recorded before any check, so a test also sees bodies that are not objects.
  data.startBodies.push_back(request.json);
  StandInCliDevice device;
  // Numbered from the devices already started: the first is "device-1", the second "device-2".
  device.deviceCode = QStringLiteral("device-%1").arg(data.devices.size() + 1);
  device.userCode = data.userCode;
  // value() needs an object; with any other body the expected ids stay empty and the sign-in still
  // starts.
  if (request.json.is_object()) {
    device.expectedUserId = jsonToQString(request.json.value("expected_user_id", StandInJson()));
    device.expectedOrgId = jsonToQString(request.json.value("expected_org_id", StandInJson()));
  }
  data.devices.push_back(device);
  QString origin = data.verificationOrigin;
  // Trailing slashes are cut below because the appended path brings its own.
  if (origin.isEmpty()) origin = server.baseUrl().toString(QUrl::RemovePath);
  while (origin.endsWith(QLatin1Char('/'))) origin.chop(1);
  StandInJson reply = {
      {"verification_uri_complete",
       jsonString(origin + QStringLiteral("/standin/cli/verify?code=") + device.userCode)},
      {"user_code", jsonString(device.userCode)},
      {"device_code", jsonString(device.deviceCode)},
  };
  // A null setting leaves the field out of the reply, so a test can see how the client copes
  // without it.
  if (!data.expiresIn.is_null()) reply["expires_in"] = data.expiresIn;
  if (!data.interval.is_null()) reply["interval"] = data.interval;
  return StandInReply::json(reply);
}

StandInReply verify(StandInCliData& data, const StandInRequest& request) {
  const QString code = request.queryValue(QStringLiteral("code"));
  data.verifiedCodes.append(code);
  for (StandInCliDevice& device : data.devices) {
    // Goes through the whole list, as devices started with the same user code are approved
    // together. An unknown code approves nothing but gets the same page.
    if (device.userCode == code && data.approveOnVerify) device.verified = true;
  }
  return StandInReply::text("Vorlix CLI authorized. Return to the app.");
}

StandInReply poll(StandInCliData& data, const StandInRequest& request) {
  // Without a usable code this stays empty, matches no "device-N" and ends in the 404.
  const QString code =
      request.json.is_object() ? jsonToQString(request.json.value("device_code", StandInJson())) : QString();
  for (StandInCliDevice& device : data.devices) {
    if (device.deviceCode != code) continue;
    // Counted before the check, so the current poll is included: with approveAfterPolls 3, polls
    // one and two are pending and the third is approved.
    ++device.polls;
    const bool approved =
        device.verified || (data.approveAfterPolls > 0 && device.polls >= data.approveAfterPolls);
    if (!approved) return StandInReply::json({{"status", "pending"}});
    // Issued on the first approved poll and kept on the device; later polls repeat the same token.
    if (device.token.isEmpty()) {
      // Each id falls back on its own, so a test can override the organisation and keep the
      // expected user.
      device.token = data.issueToken(data.approvedUserId.isEmpty() ? device.expectedUserId : data.approvedUserId,
                                     data.approvedOrgId.isEmpty() ? device.expectedOrgId : data.approvedOrgId);
    }
    return StandInReply::json({{"status", "approved"}, {"token", jsonString(device.token)}});
  }
  return StandInReply::error(404, QStringLiteral("unknown_device_code"));
}

StandInReply models(StandInCliData& data, const StandInRequest& request) {
  if (!identityOf(data, request)) return StandInReply::error(401, QStringLiteral("unauthorized"));
  const QString runtime = request.queryValue(QStringLiteral("runtime"));
  if (runtime == QLatin1String("codex")) return StandInReply::json(data.codexCatalogue);
  if (runtime == QLatin1String("claude")) return StandInReply::json(data.claudeCatalogue);
  return StandInReply::error(400, QStringLiteral("invalid_runtime"));
}

}  // namespace

// The number comes from the map's size, so tokens a test added by hand count too. Distinct names
// rely on entries staying in the map.
QString StandInCliData::issueToken(const QString& userId, const QString& orgId) {
  const QString token = QStringLiteral("cli-token-%1").arg(tokens.size() + 1);
  tokens[token] = {userId, orgId};
  return token;
}

// Served unfiltered: the entry of another family and the one without an id reach the client, which
// has to deal with them.
StandInJson StandInCliData::seededCodexCatalogue() {
  return {{"models", StandInJson::array({
                         {{"id", "gpt-5.1-codex"}, {"family", "codex"}, {"display_name", "GPT-5.1 Codex"}},
                         {{"id", "gpt-5-mini"}, {"family", "codex"}},
                         {{"id", "claude-stray"}, {"family", "claude"}, {"display_name", "Stray"}},
                         {{"family", "codex"}, {"display_name", "No id"}},
                     })},
          {"default_model", "gpt-5.1-codex"}};
}

StandInJson StandInCliData::seededClaudeCatalogue() {
  return {{"models", StandInJson::array({
                         {{"id", "claude-sonnet-4-5"}, {"family", "claude"}, {"display_name", "Claude Sonnet 4.5"}},
                         {{"id", "claude-haiku-4-5"}, {"family", "claude"}, {"display_name", "Claude Haiku 4.5"}},
                     })},
          {"default_model", "claude-sonnet-4-5"}};
}

StandInCliData& cliData(StandInPlatformState& state) { return state.feature<StandInCliData>(); }

// The handlers keep plain pointers, so the server and the state must outlive the routes. The data
// is fetched anew for each request.
void registerCliRoutes(StandInServer& server, StandInPlatformState& state) {
  StandInPlatformState* s = &state;
  StandInServer* host = &server;
  server.route("GET", QStringLiteral("/api/cli/session"), [s](const StandInRequest& r) { return session(cliData(*s), r); });
  server.route("POST", QStringLiteral("/api/cli/auth/start"),
               [s, host](const StandInRequest& r) { return start(cliData(*s), *host, r); });
  server.route("POST", QStringLiteral("/api/cli/auth/poll"), [s](const StandInRequest& r) { return poll(cliData(*s), r); });
  server.route("GET", QStringLiteral("/api/cli/models"), [s](const StandInRequest& r) { return models(cliData(*s), r); });
  server.route("GET", QStringLiteral("/standin/cli/verify"), [s](const StandInRequest& r) { return verify(cliData(*s), r); });
}

}  // namespace vorlix::test
