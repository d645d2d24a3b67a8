// The billing records read from the platform's replies: defaults, key order and derived flags.
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/features/billing/billing_models.h"

namespace vorlix {
namespace {

// A value that is not a number above zero ends at 100: a missing key, 0, -5, and the texts abc and
// NaN. Text that holds a number is read, so "250" gives 250. The 0.5 row shows that the floor is
// zero and not one.
TEST(BillingSummaryTest, CreditsPerUsdFallsBackToOneHundred) {
  const struct {
    Json raw;
    double expected;
  } cases[] = {
      {nullptr, 100}, {0, 100}, {-5, 100}, {"abc", 100}, {"250", 250}, {0.5, 0.5}, {"NaN", 100},
  };
  for (const auto& c : cases) {
    Json map = Json::object();
    // A null row leaves the key out of the map, so the first case covers a missing rate and not a
    // JSON null.
    if (!c.raw.is_null()) map["creditsPerUsd"] = c.raw;
    EXPECT_EQ(BillingSummary::fromJson(map).creditsPerUsd, c.expected) << c.raw.dump();
  }
}

// The value is read as a number and then held between 0 and 100: 130 becomes 100 and -5 becomes 0,
// while 35 and the text 49.5 pass through. Infinity is capped at 100, but NaN and the boolean true
// give 0.
TEST(BillingSummaryTest, AllowanceProgressIsLimitedToAPercentage) {
  const struct {
    Json raw;
    double expected;
  } cases[] = {{130, 100}, {-5, 0}, {"49.5", 49.5}, {35, 35}, {"NaN", 0}, {"Infinity", 100}, {true, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(BillingSummary::fromJson(Json{{"planAllowanceProgressPct", c.raw}}).planAllowanceProgressPct,
              c.expected)
        << c.raw.dump();
  }
}

// The reply mixes snake_case with camelCase keys and sends some amounts as text, and the reader
// must take both. Times come in three forms: 1700000000 is read as seconds, 1700000000000 as
// milliseconds for the same instant, and ISO text as UTC. A key that no field uses, such as
// somethingElse, does not disturb the rest.
TEST(BillingSummaryTest, ReadsTheWholeTree) {
  const BillingSummary summary = BillingSummary::fromJson(parseJson(R"({
    "balance": {"amount": "12.5", "updatedAt": 1700000000, "org_id": "o1"},
    "currentPlan": {
      "plan": {"key": "pro", "name": "Pro", "marketing_name": "Pro plan", "base_fee_usd": "20",
               "billing_period": "month", "displayPrice": "19.5", "displayCurrency": " eur"},
      "subscription": {"auto_renew": true, "autoRenew": false, "source": "stripe_auto", "status": "active",
                       "scheduled_plan_key": "team", "scheduledEffectiveAt": "2024-05-01T00:00:00Z"},
      "deniedReason": "expired"},
    "org": {"plan": "pro", "accountType": "agent", "role": "admin", "planRenewalAt": 1700000000000},
    "subscriptionRecovered": "true",
    "pendingPlanCreditUsd": "5",
    "nextPlanCreditReleaseAt": "2024-03-01T10:00:00Z",
    "somethingElse": {"ignored": true}
  })"));
  EXPECT_FALSE(summary.creditLots);
  EXPECT_EQ(summary.balance.balance, 12.5);
  EXPECT_EQ(summary.balance.updatedAt, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
  const BillingPlan& plan = summary.currentPlan.plan;
  EXPECT_EQ(plan.key, "pro");
  EXPECT_EQ(plan.marketingName, "Pro plan");
  EXPECT_EQ(plan.baseFeeUsd, 20);
  EXPECT_EQ(plan.billingPeriod, "month");
  EXPECT_EQ(plan.displayPrice, 19.5);
  EXPECT_EQ(plan.displayCurrency, " eur");  // kept with its blank
  ASSERT_TRUE(summary.currentPlan.subscription);
  const BillingSubscription& subscription = *summary.currentPlan.subscription;
  EXPECT_TRUE(subscription.autoRenew);  // either spelling being true is enough
  EXPECT_TRUE(subscription.isStripeManaged());
  EXPECT_EQ(subscription.scheduledPlanKey, QStringLiteral("team"));
  EXPECT_EQ(subscription.scheduledEffectiveAt, QDateTime(QDate(2024, 5, 1), QTime(0, 0), Qt::UTC));
  EXPECT_EQ(summary.currentPlan.deniedReason, QStringLiteral("expired"));
  EXPECT_EQ(summary.org.accountType, "agent");
  EXPECT_EQ(summary.org.planRenewalAt, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
  EXPECT_TRUE(summary.canManagePlan());
  EXPECT_FALSE(summary.subscriptionRecovered);  // only the JSON true counts
  EXPECT_EQ(summary.pendingPlanCreditUsd, 5);
  EXPECT_EQ(summary.nextPlanCreditReleaseAt, QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC));
}

// A part of the wrong type counts as missing here, so both maps must give the same summary: 3 as
// balance, null as current plan, a list as org and text as creditLots raise nothing. Optional
// fields stay unset and the others take their default, such as USD or 100.
TEST(BillingSummaryTest, MissingAndMistypedPartsTakeDefaults) {
  for (const Json& map : {Json::object(), parseJson(R"({"balance": 3, "currentPlan": null, "org": [],
                                                        "creditLots": "x"})")}) {
    const BillingSummary summary = BillingSummary::fromJson(map);
    EXPECT_FALSE(summary.creditLots);
    EXPECT_EQ(summary.balance.balance, 0);
    EXPECT_EQ(summary.currentPlan.plan.key, "");
    EXPECT_EQ(summary.currentPlan.plan.displayCurrency, "USD");
    EXPECT_FALSE(summary.currentPlan.plan.displayPrice);
    EXPECT_FALSE(summary.currentPlan.subscription);
    EXPECT_FALSE(summary.currentPlan.deniedReason);
    EXPECT_EQ(summary.creditsPerUsd, 100);
    EXPECT_FALSE(summary.nextPlanCreditReleaseAt);
    EXPECT_TRUE(summary.canManagePlan());  // an empty role may manage
  }
}

// The role must match admin exactly, with case and blanks counting, so Admin and the word with a
// leading blank are refused. The empty role is accepted as well, but owner and member are not.
TEST(BillingSummaryTest, WhoMayManageThePlan) {
  const struct {
    const char* role;
    bool manages;
  } cases[] = {{"", true}, {"admin", true}, {"Admin", false}, {"member", false}, {"owner", false}, {" admin", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(BillingSummary::fromJson(Json{{"org", {{"role", c.role}}}}).canManagePlan(), c.manages) << c.role;
  }
}

// The check is for the prefix stripe_ in lower case, underscore included. The bare prefix passes
// with nothing after it, while stripe without the underscore and Stripe_auto fail.
TEST(BillingSubscriptionTest, StripeManagedSources) {
  const struct {
    const char* source;
    bool managed;
  } cases[] = {{"stripe_auto", true}, {"stripe_manual", true}, {"stripe_", true}, {"Stripe_auto", false},
               {"stripe", false},     {"", false},             {"google_play_auto", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(BillingSubscription::fromJson(Json{{"source", c.source}}).isStripeManaged(), c.managed) << c.source;
  }
}

// The marketing name is looked for under marketingName, then marketing_name, then name. A null
// moves the search on to the next key, but a value of the wrong type ends it: the 7 below reads as
// empty text, and neither M nor Pro is used.
TEST(BillingPlanTest, MarketingNameAndCurrency) {
  EXPECT_EQ(BillingPlan::fromJson(Json{{"name", "Pro"}}).marketingName, "Pro");
  EXPECT_EQ(BillingPlan::fromJson(Json{{"name", "Pro"}, {"marketingName", nullptr}}).marketingName, "Pro");
  EXPECT_EQ(BillingPlan::fromJson(Json{{"name", "Pro"}, {"marketingName", 7}, {"marketing_name", "M"}}).marketingName,
            "");
  EXPECT_EQ(BillingPlan::fromJson(Json{{"name", "Pro"}, {"marketingName", nullptr}, {"marketing_name", "M"}})
                .marketingName,
            "M");
  // Empty text, a number and null all fall back to USD, while text with content is kept as sent,
  // like the blank before eur in the whole-tree test.
  for (const Json& currency : {Json(""), Json(3), Json(nullptr)}) {
    EXPECT_EQ(BillingPlan::fromJson(Json{{"displayCurrency", currency}}).displayCurrency, "USD") << currency.dump();
  }
  EXPECT_EQ(BillingPlan::fromJson(Json{{"displayPrice", "abc"}}).displayPrice, 0.0);  // present: its number
  // Null in the first spelling lets the second supply 9. The text x in the next line counts as
  // present, so it reads as 0 and hides the 9.
  EXPECT_EQ(BillingPlan::fromJson(Json{{"baseFeeUsd", nullptr}, {"base_fee_usd", 9}}).baseFeeUsd, 9);
  EXPECT_EQ(BillingPlan::fromJson(Json{{"baseFeeUsd", "x"}, {"base_fee_usd", 9}}).baseFeeUsd, 0);
}

// Paid points come from their own key when it holds a value; if it is missing or null they are the
// remaining points less the bonus, 100 - 30 = 70. An explicit 0 stays 0. The bonus expiry treats
// null differently: a missing bonusExpiresAt borrows expiresAt, but a null one means no expiry and
// borrows nothing.
TEST(CreditLotsTest, PaidPointsAndBonusExpiry) {
  const QDateTime expires(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
  const struct {
    const char* name;
    Json lot;
    double paid;
    std::optional<QDateTime> bonusExpiry;
  } cases[] = {
      {"no paid key", Json{{"remainingPoints", 100}, {"remainingBonusPoints", 30}, {"expiresAt", "2025-01-01T00:00:00Z"}},
       70, expires},
      {"paid null", Json{{"remainingPoints", 100}, {"remainingBonusPoints", 30}, {"remainingPaidPoints", nullptr}}, 70,
       std::nullopt},
      {"paid zero", Json{{"remainingPoints", 100}, {"remainingBonusPoints", 30}, {"remainingPaidPoints", 0}}, 0,
       std::nullopt},
      {"bonus expiry null", Json{{"remainingPoints", "10"}, {"expiresAt", "2025-01-01T00:00:00Z"}, {"bonusExpiresAt", nullptr}},
       10, std::nullopt},
      {"bonus expiry own", Json{{"expiresAt", 1}, {"bonusExpiresAt", "2025-01-01T00:00:00Z"}}, 0, expires},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CreditLot lot = CreditLot::fromJson(c.lot);
    EXPECT_EQ(lot.remainingPaidPoints, c.paid);
    EXPECT_EQ(lot.bonusExpiresAt, c.bonusExpiry);
  }
}

// Entries that are not objects are dropped from a list, so four grants leave two, in their order.
// A null list reads as an empty one.
TEST(CreditLotsTest, ListsMustBeListsOrNothing) {
  const CreditLots lots = CreditLots::fromJson(parseJson(R"({
    "mode": "credit_pack", "totalUsd": null, "debtPoints": "12", "consumptionOrder": "bonus_first",
    "grants": [{"kind": "welcome", "remainingPoints": 400}, 3, "x", {"kind": "promo"}],
    "lots": null
  })"));
  EXPECT_FALSE(lots.totalUsd);
  EXPECT_EQ(lots.debtPoints, 12);
  EXPECT_TRUE(lots.bonusFirst);
  ASSERT_EQ(lots.grants.size(), 2);
  EXPECT_EQ(lots.grants[0].kind, "welcome");
  EXPECT_EQ(lots.grants[1].kind, "promo");
  EXPECT_TRUE(lots.lots.isEmpty());
  EXPECT_FALSE(CreditLots::fromJson(Json{{"consumptionOrder", "paid_first"}}).bonusFirst);

  // A list key holding another type is an error, even when it is an empty object. Reading it as an
  // empty list would make a malformed reply look like an account without credit.
  for (const char* bad : {R"({"grants": "x"})", R"({"lots": 5})", R"({"lots": {}})", R"({"grants": true})"}) {
    EXPECT_THROW(CreditLots::fromJson(parseJson(bad)), FormatException) << bad;
    // The summary that carries such lots fails the same way.
    Json summary = Json::object();
    summary["creditLots"] = parseJson(bad);
    EXPECT_THROW(BillingSummary::fromJson(summary), FormatException) << bad;
  }
}

TEST(PaymentRecordTest, ReadsBothSpellingsAndTheDiscount) {
  const PaymentRecord payment = PaymentRecord::fromJson(parseJson(R"({
    "id": "p1", "amount": "20", "amount_refunded": 5, "currency": "usd", "created_at": 1700000000,
    "refunded": "true", "kind": "subscription", "source": "stripe", "ledger_kind": "aws_ou_budget",
    "payment_method": "card", "paymentReference": "in_1", "invoiceUrl": "", "receipt_url": "https://r/1",
    "discount": {"kind": "coupon", "amount_usd": "2", "listAmountUsd": "20", "paid_amount_usd": "x"}
  })"));
  EXPECT_EQ(payment.id, "p1");
  EXPECT_EQ(payment.amount, 20);
  EXPECT_EQ(payment.amountRefunded, 5);
  EXPECT_EQ(payment.created, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
  EXPECT_FALSE(payment.refunded);  // the text true is not true
  EXPECT_EQ(payment.ledgerKind, "aws_ou_budget");
  EXPECT_EQ(payment.paymentMethod, "card");
  EXPECT_EQ(payment.paymentReference, "in_1");
  EXPECT_FALSE(payment.invoiceUrl);
  EXPECT_EQ(payment.receiptUrl, QStringLiteral("https://r/1"));
  ASSERT_TRUE(payment.discount);
  EXPECT_EQ(payment.discount->amountUsd, 2);
  EXPECT_EQ(payment.discount->listAmountUsd, 20.0);
  // Text that is no number leaves this optional unset, unlike a plan's displayPrice, where abc
  // becomes 0.0.
  EXPECT_FALSE(payment.discount->paidAmountUsd);
  EXPECT_FALSE(PaymentRecord::fromJson(Json{{"discount", "coupon"}}).discount);
}

TEST(CouponHistoryTest, ClaimsAndUsages) {
  const CouponHistory history = CouponHistory::fromJson(parseJson(R"({
    "claims": [{"id": "c1", "campaignName": "Spring", "code": "SPRING10", "status": "claimed",
                "claimedAt": "2024-03-01T10:00:00Z", "usageCount": 2.9, "offerType": "percent_off",
                "offerValue": "10", "remainingCycles": "2.5"}, "x"],
    "usages": [{"campaignName": "Spring", "code": "SPRING10", "paymentKind": "subscription_renewal",
                "status": "applied", "listAmountUsd": 20, "discountAmountUsd": "2", "paidAmountUsd": 18,
                "appliedAt": 1700000000}]
  })"));
  ASSERT_EQ(history.claims.size(), 1);
  // Counts are cut to whole numbers and not rounded, so 2.9 gives 2; the text 2.5 for the
  // remaining cycles gives 2 as well.
  EXPECT_EQ(history.claims[0].usageCount, 2);
  EXPECT_EQ(history.claims[0].offerValue, 10);
  EXPECT_EQ(history.claims[0].remainingCycles, 2);
  EXPECT_FALSE(history.claims[0].expiresAt);
  ASSERT_EQ(history.usages.size(), 1);
  EXPECT_EQ(history.usages[0].discountAmountUsd, 2);
  EXPECT_EQ(history.usages[0].appliedAt, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
  // Missing cycles stay unset, which keeps a claim without a cycle count apart from one with 0
  // cycles left.
  EXPECT_FALSE(CouponClaimRecord::fromJson(Json::object()).remainingCycles);
  // A count that is no finite number reads as none used.
  EXPECT_EQ(CouponClaimRecord::fromJson(Json{{"usageCount", "Infinity"}}).usageCount, 0);
  EXPECT_TRUE(CouponHistory::empty().claims.isEmpty());
  EXPECT_TRUE(CouponHistory::empty().usages.isEmpty());
}

TEST(BillingPlatformFeaturesTest, CouponsOnlyForTheJsonTrue) {
  // The flag starts off, and of the values tried only the JSON true under marketing_coupons turns
  // it on. Unlike the payment fields, it is not read from the camelCase spelling.
  EXPECT_FALSE(BillingPlatformFeatures().marketingCoupons);
  EXPECT_TRUE(BillingPlatformFeatures::fromJson(Json{{"marketing_coupons", true}}).marketingCoupons);
  EXPECT_FALSE(BillingPlatformFeatures::fromJson(Json{{"marketing_coupons", "true"}}).marketingCoupons);
  EXPECT_FALSE(BillingPlatformFeatures::fromJson(Json{{"marketingCoupons", true}}).marketingCoupons);
}

}  // namespace
}  // namespace vorlix
