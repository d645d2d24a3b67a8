#include "tests/support/standin/account_deletion_routes.h"

namespace vorlix::test {
namespace {

// Converting to UTC first makes the text end in "Z", whatever time zone the given value carries.
std::string iso(const QDateTime& at) { return at.toUTC().toString(Qt::ISODate).toStdString(); }

}  // namespace

// The handlers keep a reference to state, so it must outlive the routes registered here.
void registerAccountDeletionRoutes(StandInServer& server, StandInPlatformState& state) {
  // Returns null exactly when authentication fails, and the handlers then answer with
  // caller.refusal. Indexing accounts creates an entry on first use, so an account that was not
  // seeded still gets a record.
  auto account = [&state](const StandInRequest& request, StandInCaller& caller) -> StandInAccountDeletionData::Account* {
    caller = authenticateCaller(state, request);
    if (!caller) return nullptr;
    return &state.feature<StandInAccountDeletionData>().accounts[caller.account->id];
  };
  server.route("GET", QStringLiteral("/api/account/deletion/eligibility"), [account](const StandInRequest& request) {
    StandInCaller caller;
    StandInAccountDeletionData::Account* data = account(request, caller);
    if (!data) return *caller.refusal;
    return StandInReply::json({{"eligibility", data->eligibility},
                               {"active_request", data->activeRequest},
                               {"oauth_providers", data->oauthProviders}});
  });
  server.route("POST", QStringLiteral("/api/account/deletion/reauth"), [account, &state](const StandInRequest& request) {
    StandInCaller caller;
    StandInAccountDeletionData::Account* data = account(request, caller);
    if (!data) return *caller.refusal;
    // The counter is shared by all accounts and also numbers the deletion requests, so ids have
    // gaps but do not repeat.
    const QString challenge = QStringLiteral("chl-%1").arg(state.feature<StandInAccountDeletionData>().nextId++);
    // Remembers which token asked, because the deletion request must later arrive with a different
    // one.
    data->challenges[challenge] = request.bearerToken();
    return StandInReply::json({{"challenge", challenge.toStdString()}});
  });
  server.route("POST", QStringLiteral("/api/account/deletion-requests"), [account, &state](const StandInRequest& request) {
    StandInCaller caller;
    StandInAccountDeletionData::Account* data = account(request, caller);
    if (!data) return *caller.refusal;
    // Matching the prefix also accepts "application/json; charset=utf-8".
    if (!request.header("content-type").startsWith("application/json") || !request.json.is_object()) {
      return StandInReply::json({{"error", {{"code", "invalid_body"}}}}, 400);
    }
    // Checked before the confirmation, so a 409 does not use up a challenge.
    if (!data->activeRequest.is_null()) return StandInReply::json({{"error", {{"code", "request_exists"}}}}, 409);
    const QString confirmation = QString::fromStdString(request.json.value("confirmation", std::string()));
    // "sso:chl-7" looks up "chl-7"; anything else, including a missing confirmation, is compared
    // with the account's email.
    if (confirmation.startsWith(QLatin1String("sso:"))) {
      const auto it = data->challenges.find(confirmation.mid(4));
      // The challenge must be this account's and the request must come from a newer sign-in.
      if (it == data->challenges.end() || it->second == request.bearerToken()) {
        return StandInReply::json({{"code", "account_deletion_reauthentication_required"}}, 403);
      }
      // A challenge works once. A refused attempt leaves it in place, so it can be tried again
      // with another token.
      data->challenges.erase(it);
    } else if (confirmation.compare(caller.account->email, Qt::CaseInsensitive) != 0) {
      return StandInReply::json({{"error", {{"code", "confirmation_mismatch"}}}}, 400);
    }
    const QDateTime now = state.now();
    auto& all = state.feature<StandInAccountDeletionData>();
    // The id contains a slash, so a client must percent-encode it in the path: "adr%2F7" stays one
    // segment and decodes to "adr/7", while a plain "adr/7" would be two and miss the route below.
    data->activeRequest = {{"id", "adr/" + std::to_string(all.nextId++)},
                           {"status", "pending_email_verification"},
                           {"requested_at", iso(now)},
                           {"deadline_at", iso(now.addDays(30))},
                           {"verification_expires_at", iso(now.addSecs(30 * 60))},
                           {"blockers", StandInJson::array()}};
    // Opening a request counts as sending an email, so it starts the 60 second resend limit.
    data->lastEmailAt = now;
    return StandInReply::json({{"request", data->activeRequest}}, 201);
  });
  server.route("POST", QStringLiteral("/api/account/deletion-requests/{id}/{action}"),
               [account, &state](const StandInRequest& request) {
                 StandInCaller caller;
                 StandInAccountDeletionData::Account* data = account(request, caller);
                 if (!data) return *caller.refusal;
                 const std::string id = request.pathParameter(QStringLiteral("id")).toStdString();
                 if (data->activeRequest.is_null() || data->activeRequest.value("id", std::string()) != id) {
                   return StandInReply::json({{"error", {{"code", "request_not_found"}}}}, 404);
                 }
                 const QString action = request.pathParameter(QStringLiteral("action"));
                 const QDateTime now = state.now();
                 if (action == QLatin1String("cancel")) {
                   // Copied before the record is cleared, so the reply can still show the canceled
                   // request; clearing it lets the account open a new one.
                   StandInJson canceled = data->activeRequest;
                   canceled["status"] = "canceled";
                   data->activeRequest = nullptr;
                   return StandInReply::json({{"request", canceled}});
                 }
                 if (action == QLatin1String("resend")) {
                   // A resend 59 seconds after the last email is refused, one at 60 passes. A
                   // refusal leaves lastEmailAt alone, so repeated tries do not lengthen the wait.
                   if (data->lastEmailAt.isValid() && data->lastEmailAt.secsTo(now) < 60) {
                     return StandInReply::json({{"error", "rate_limited"}}, 429);
                   }
                   data->lastEmailAt = now;
                   // Only the verification expiry moves, to 30 minutes from now; deadline_at keeps
                   // its first value.
                   data->activeRequest["verification_expires_at"] = iso(now.addSecs(30 * 60));
                   return StandInReply::json({{"email_sent", true}, {"request", data->activeRequest}});
                 }
                 return StandInReply::error(404, QStringLiteral("not_found"));
               });
}

// Replaces eligibility and providers only; an open request, its challenges and the last email time
// survive a second seeding.
void seedDemoAccountDeletion(StandInPlatformState& state, const QString& accountId, bool sso) {
  StandInAccountDeletionData::Account& data = state.feature<StandInAccountDeletionData>().accounts[accountId];
  data.eligibility = {
      {"eligible", !sso},
      {"blockers", StandInJson::array()},
      {"warnings", StandInJson::array()},
      {"billing", {{"activeSubscriptions", 1}, {"pastDueSubscriptions", 0}, {"balanceUsd", "12.5000"}}},
      {"personalWorkspaces", {{{"id", "ws-personal"}, {"name", "Demo's space"}, {"accountType", "personal"}, {"role", "owner"}}}},
      {"businessOrganizations",
       {{{"id", "org-demo-team"},
         {"name", "Demo Team"},
         {"role", "admin"},
         {"transferCandidates",
          {{{"userId", "member-iris"}, {"displayName", "Iris Chen"}, {"email", "iris@vorlix.local"}, {"currentRole", "member"}},
           {{"userId", "member-omar"}, {"email", "omar@vorlix.local"}}}}}}},
      {"sharedOrganizations",
       {{{"id", "org-demo-team"}, {"name", "Demo Team"}}, {{"id", "org-guild"}, {"name", "Storyboard Guild"}}}},
      {"policyVersion", "2026-01"}};
  data.oauthProviders = nullptr;
  if (sso) {
    data.oauthProviders = {"google", "github"};
    // Must follow the full assignment above, which sets an empty blockers array. The outer braces
    // make this a list holding one object.
    data.eligibility["blockers"] = {{{"code", "billing_past_due"}, {"scopeName", "Acme"}}};
  }
}

}  // namespace vorlix::test
