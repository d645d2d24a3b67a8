#pragma once

#include <QDateTime>
#include <QString>

#include <map>
#include <optional>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// Account deletion per signed-in account:
//   GET  "/api/account/deletion/eligibility"   {"eligibility", "active_request", "oauth_providers"}
//   POST "/api/account/deletion-requests"      a request confirmed by the account's e-mail (any
//        case) or "sso:" + a challenge of this account sent from a newer session than the one
//        that asked for it; answers "pending_email_verification" with its deadlines
//   POST "/api/account/deletion-requests/{id}/cancel"
//   POST "/api/account/deletion-requests/{id}/resend"   within 60 s of the last e-mail:
//        429 {"error": "rate_limited"}
//   POST "/api/account/deletion/reauth"        {"challenge": ...}
// Refusals use each error-body shape: {"error": {"code": "confirmation_mismatch"}},
// {"code": "account_deletion_reauthentication_required"}, {"error": "rate_limited"}.
struct StandInAccountDeletionData {
  struct Account {
    StandInJson eligibility = StandInJson::object();
    StandInJson oauthProviders = nullptr;      // a list, or null
    StandInJson activeRequest = nullptr;       // the request object, or null
    std::map<QString, QString> challenges;     // challenge -> access token that asked for it
    QDateTime lastEmailAt;
  };
  std::map<QString, Account> accounts;
  int nextId = 1;
};

void registerAccountDeletionRoutes(StandInServer& server, StandInPlatformState& state);

// The demo eligibility: one personal workspace, "Demo Team" to decide (two candidates), one
// shared organisation, billing 1 / 0 / "12.5000", policy "2026-01"; with `sso` the providers
// ["google", "github"] and a "billing_past_due" blocker of "Acme".
void seedDemoAccountDeletion(StandInPlatformState& state, const QString& accountId, bool sso = false);

}  // namespace vorlix::test
