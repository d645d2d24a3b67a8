#pragma once
// The platform's billing endpoints: summary, credit lots, payments, platform feature flags,
// coupon history and the subscription coupon claim, top-up tiers, pack previews and top-up
// checkout. Data is kept per organisation (state.feature<StandInBilling>()); the caller's
// organisation is "x-org-id" (it must be a member), else the personal one.

#include <QDateTime>
#include <QString>

#include <deque>
#include <map>
#include <optional>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// What one organisation's billing looks like. The JSON members are sent as they are, so tests
// may put any shape in them.
struct StandInBillingAccount {
  StandInJson plan = StandInJson::object();  // "currentPlan"."plan"
  StandInJson subscription = nullptr;        // "currentPlan"."subscription": an object or null
  QString deniedReason;                      // empty: null
  QString role;                              // "org"."role"; empty: the caller's membership role
  double balanceUsd = 0;
  double creditsPerUsd = 100;
  double planAllowanceProgressPct = 0;
  bool subscriptionRecovered = false;
  double pendingPlanCreditUsd = 0;
  QDateTime nextPlanCreditReleaseAt;  // invalid: null
  QDateTime planRenewalAt;            // invalid: null
  // "credit_pack" for the credit-pack route; the credit-lots, tiers and preview replies carry it.
  QString mode = QStringLiteral("subscription");
  // The credit-lots reply without "mode" (totalUsd, debtPoints, consumptionOrder, grants, lots).
  StandInJson creditLots = StandInJson::object();
  StandInJson tiers = StandInJson::array();  // {minUsd, maxUsd, bonusPct, expiresInDays?, bonusExpiresInDays?}
  StandInJson payments = StandInJson::array();
  StandInJson couponClaims = StandInJson::array();
  StandInJson couponUsages = StandInJson::array();
  bool subscriptionClaimAvailable = true;
  bool higherPriorityPromotion = false;  // a claim is refused with "higher_priority_promotion"
};

// One top-up checkout that was started.
struct StandInTopupCheckout {
  QString orgId;
  QString accountId;
  StandInJson amount;  // as sent
  QString couponCode;  // empty when none was sent
  QString url;
};

struct StandInBilling {
  std::map<QString, StandInBillingAccount> accounts;  // by organisation id
  bool marketingCoupons = true;  // GET "/api/platform/features" "marketing_coupons"
  // The one subscription coupon a claim accepts (once per organisation).
  QString subscriptionCouponCode = QStringLiteral("SPRING10");
  // Top-up coupons and their percentage off.
  std::map<QString, double> topupCoupons = {{QStringLiteral("WELCOME"), 10}};
  // Checkout pages live on this host, which never resolves.
  QString checkoutHost = QStringLiteral("checkout.vorlix-standin.invalid");
  // Whether a started checkout is paid at once (balance, payment and credit lot added).
  bool checkoutPaysAtOnce = true;
  std::deque<StandInTopupCheckout> checkouts;

  // The organisation's billing, made on first use from its stand-in plan (no subscription,
  // nothing paid).
  StandInBillingAccount& account(StandInPlatformState& state, const QString& orgId);
};

void registerBillingRoutes(StandInServer& server, StandInPlatformState& state);

// The demo account's billing: its personal organisation on the paid "pro" plan with an active
// "stripe_auto" subscription, a balance and pending plan credit, payments of every kind and a
// coupon history; and a second organisation, "Credit studio", on the credit-pack route with
// grants, lots and top-up tiers, where the demo user is an administrator. Seeds once.
void seedDemoBilling(StandInPlatformState& state, const QString& accountId);

}  // namespace vorlix::test
