#pragma once
// The plans page's endpoints: GET "/api/plans" (the catalog, the caller's "current" plan and the
// model labels), POST "/api/plans" (activates a free self-service plan) and POST
// "/api/billing/subscription/checkout" (answers an https checkout page on a host that never
// resolves and, unless told otherwise, activates the paid plan at once, so the next load after
// a return to the app shows it). The caller's organisation is "x-org-id" (it must be a member),
// else the personal one. "current" is the organisation's billing record
// (state.feature<StandInBilling>().account(...)): its plan, subscription and denied reason;
// an activation sets those and the organisation's stand-in plan, so "/api/plans/current" and
// the profile follow.

#include <QString>

#include <deque>
#include <map>
#include <memory>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// One subscription checkout that was started.
struct StandInPlanCheckout {
  QString orgId;
  QString plan;
  QString url;
};

struct StandInPlansData {
  // The plan objects every organisation is offered, sent as they are (any shape a test wants);
  // seeded with `demoCatalog()`.
  StandInJson catalog;
  // An organisation's own catalog in place of `catalog`.
  std::map<QString, StandInJson> catalogs;
  StandInJson modelNameLabels;
  QString checkoutHost = QStringLiteral("checkout.vorlix-standin.invalid");
  // Whether a started subscription checkout is paid at once.
  bool checkoutActivatesAtOnce = true;
  std::deque<StandInPlanCheckout> checkouts;
  // The next this many GET "/api/plans" replies keep their body until releaseHeld().
  int holdNextLoads = 0;

  StandInPlansData();

  const StandInJson& catalogFor(const QString& orgId) const;
  // Sends the body of the oldest held reply; false when none waits.
  bool releaseHeld();
  int heldCount() const { return int(held_.size()); }

  // "starter" (free, self-service, entitlements as a list), "pro" (20 USD a month,
  // "stripe_ready", entitlements as a map), "team" (paid, not ready for checkout) and
  // "enterprise" (not self-service).
  static StandInJson demoCatalog();
  static StandInJson demoModelNameLabels();

  // The reply of a held load.
  struct Held {
    std::shared_ptr<StandInStreamChannel> channel;
    QByteArray body;
  };
  std::deque<Held> held_;
};

void registerPlansRoutes(StandInServer& server, StandInPlatformState& state);

// --- credit-pack subscriptions ---------------------------------------------------------------
// GET "/api/billing/credit-pack-subscription" answers the organisation's (as for the plans)
// {"subscription" (or null), "offers", "canManage"}. POST ".../checkout" {"offerId"} answers an
// https page on the checkout host (and, unless told otherwise, subscribes at once); ".../change"
// {"offerId"} schedules that offer for the next period (the current one clears the schedule);
// ".../cancel" {"resume"} sets "cancelAtPeriodEnd" and answers it with "currentPeriodEnd". Change
// and cancel need the "x-org-id" header (400 "org_required" without it). PUT and POST
// "/api/billing/mobile/purchase-terms" record their bodies.

struct StandInCreditPackAccount {
  StandInJson subscription = nullptr;  // an object or null
  StandInJson offers = StandInJson::array();
  bool canManage = true;
  // Sent as the whole catalog reply instead, when not null (any shape a test wants).
  StandInJson rawReply = nullptr;
};

struct StandInCreditPackRequest {
  QString orgId;
  QString method;  // "checkout", "change", "cancel", "PUT terms", "POST terms"
  StandInJson body;
};

struct StandInCreditPackData {
  std::map<QString, StandInCreditPackAccount> accounts;  // by organisation id
  QString checkoutHost = QStringLiteral("checkout.vorlix-standin.invalid");
  // Sent as the checkout's "url" instead of a page on the checkout host, when not empty.
  QString checkoutUrl;
  bool checkoutSubscribesAtOnce = true;
  // False: the cancel reply is {} instead of the new state.
  bool cancelRepliesWithState = true;
  std::deque<StandInCreditPackRequest> requests;

  StandInCreditPackAccount& account(const QString& orgId) { return accounts[orgId]; }
  // 500 credits for 4.9 USD, 1000 for 9.9, 2000 for 19.5 (upgrade: 9.6 USD for 1000 more) and
  // a disabled 5000 for 45.
  static StandInJson demoOffers();
  // An active web subscription of the 1000-credit offer.
  static StandInJson demoSubscription(const QDateTime& now);
};

// The demo's credit-pack organisation ("credit-studio") gets the demo offers and subscription.
void seedDemoCreditPackSubscription(StandInPlatformState& state, const QString& accountId);

}  // namespace vorlix::test
