/*
 * Lets a caller read or change an account's consent to the disclosure held in StandInAiSharing.
 * Both handlers fetch that shared object through aiSharingOf, so a change a test makes there shows
 * in the next reply. Consent is more than a flag: allow() stores the version being served along
 * with it, and allows() compares that copy with the version served now. Changing the served
 * version therefore ends earlier consents without touching their entries.
 */
#include "tests/support/standin/ai_sharing_routes.h"

namespace vorlix::test {

namespace {

const QString kPath = QStringLiteral("/api/legal/ai-sharing");

std::string utf8(const QString& text) { return text.toStdString(); }

QString isoNow(const StandInPlatformState& state) {
  return state.now().toUTC().toString(Qt::ISODateWithMs);
}

// "accepted" is worked out by allows(), while the two times are copied from the stored entry. An
// outdated or withdrawn consent therefore answers accepted false and still carries its
// accepted_at. A null account skips the lookup and gets the public record.
StandInJson recordFor(StandInAiSharing& sharing, const StandInAccount* account) {
  StandInJson record = StandInJson::object();
  record["accepted"] = account && sharing.allows(account->id);
  if (!sharing.version.is_null()) record["version"] = sharing.version;
  record["recipients"] = sharing.recipients;
  if (account) {
    auto it = sharing.consents.find(account->id);
    if (it != sharing.consents.end()) {
      if (!it->second.acceptedAt.isEmpty()) record["accepted_at"] = utf8(it->second.acceptedAt);
      if (!it->second.revokedAt.isEmpty()) record["revoked_at"] = utf8(it->second.revokedAt);
    }
  }
  return record;
}

StandInReply getRecord(StandInPlatformState& state, const StandInRequest& request) {
  StandInAiSharing& sharing = aiSharingOf(state);
  // Signed-out visitors may read the disclosure; a token that is sent must be valid.
  if (request.bearerToken().isEmpty()) return StandInReply::json(recordFor(sharing, nullptr));
  StandInCaller caller = authenticateCaller(state, request);
  if (!caller) return *caller.refusal;
  return StandInReply::json(recordFor(sharing, caller.account));
}

StandInReply postConsent(StandInPlatformState& state, const StandInRequest& request) {
  StandInCaller caller = authenticateCaller(state, request);
  if (!caller) return *caller.refusal;
  StandInAiSharing& sharing = aiSharingOf(state);
  const StandInJson& body = request.json;
  // The checks run left to right: "accepted" is looked up only once the body is known to be an
  // object that contains it, because reading a missing key of a const JSON object is undefined.
  if (!request.jsonValid || !body.is_object() || !body.contains("accepted") ||
      !body["accepted"].is_boolean()) {
    return StandInReply::error(400, QStringLiteral("invalid_request"),
                               QStringLiteral("\"accepted\" must be a boolean"));
  }
  const QString accountId = caller.account->id;
  // This creates an empty entry for a first-time account, even if the version check below then
  // refuses. Such an entry has accepted false and no times, so the record reads the same as with
  // no entry.
  StandInAiSharingConsent& consent = sharing.consents[accountId];
  if (!body["accepted"].get<bool>()) {
    // Withdrawal needs no version and leaves the stored version and acceptedAt alone, so later
    // records show both times until allow() clears revokedAt.
    consent.accepted = false;
    consent.revokedAt = isoNow(state);
    return StandInReply::json({{"accepted", false}, {"revoked_at", utf8(consent.revokedAt)}});
  }
  // A missing version counts as null, which matches only when the served version is null too.
  const StandInJson version = body.contains("version") ? body["version"] : StandInJson(nullptr);
  if (!jsonDeepEquals(version, sharing.version)) {
    return StandInReply::error(409, QStringLiteral("ai_sharing_disclosure_changed"));
  }
  // The override replies before allow() runs, so the client is told what the test chose while no
  // consent is stored.
  if (sharing.acceptReplyOverride) return StandInReply::json(*sharing.acceptReplyOverride);
  // allow() writes to the same map entry that `consent` refers to, which is why the reply below
  // can read the new acceptedAt from it.
  sharing.allow(accountId, state.now());
  return StandInReply::json({{"accepted", true},
                             {"version", sharing.version},
                             {"accepted_at", utf8(consent.acceptedAt)}});
}

StandInJson recipient(const char* name, const char* service, const char* dataEn,
                      const char* dataZh, const char* purposeEn, const char* purposeZh,
                      const char* website, const char* privacy) {
  return {{"name", name},
          {"service", service},
          {"dataEn", dataEn},
          {"dataZh", dataZh},
          {"purposeEn", purposeEn},
          {"purposeZh", purposeZh},
          {"protectionEn", "Encrypted in transit; used only to answer the request."},
          {"protectionZh", "传输加密；仅用于处理本次请求。"},
          {"websiteUrl", website},
          {"privacyUrl", privacy}};
}

}  // namespace

bool StandInAiSharing::allows(const QString& accountId) const {
  auto it = consents.find(accountId);
  return it != consents.end() && it->second.accepted && jsonDeepEquals(it->second.version, version);
}

void StandInAiSharing::allow(const QString& accountId, const QDateTime& at) {
  StandInAiSharingConsent& consent = consents[accountId];
  consent.accepted = true;
  consent.version = version;
  consent.acceptedAt = at.toUTC().toString(Qt::ISODateWithMs);
  consent.revokedAt.clear();
}

StandInJson StandInAiSharing::defaultRecipients() {
  StandInJson list = StandInJson::array();
  list.push_back(recipient("Northwind Models", "Language models",
                           "Prompts and conversation context", "提示词和对话上下文",
                           "Generate chat and agent replies", "生成聊天和智能体回复",
                           "https://northwind.example/", "https://northwind.example/privacy"));
  list.push_back(recipient("Lumen Imaging", "Image and video generation",
                           "Prompts and selected images or videos", "提示词及选中的图片或视频",
                           "Create the images and videos you ask for", "生成您请求的图片和视频",
                           "https://lumen.example/", "https://lumen.example/privacy"));
  return list;
}

StandInAiSharing& aiSharingOf(StandInPlatformState& state) { return state.feature<StandInAiSharing>(); }

// The handlers keep a reference to `state`, so it must outlive every request the server passes to
// them.
void registerAiSharingRoutes(StandInServer& server, StandInPlatformState& state) {
  server.route("GET", kPath, [&state](const StandInRequest& request) { return getRecord(state, request); });
  server.route("POST", kPath, [&state](const StandInRequest& request) { return postConsent(state, request); });
}

}  // namespace vorlix::test
