// The billing service against the stand-in platform.
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "tests/billing/billing_test_support.h"

namespace vorlix {
namespace {

using test::StandInBillingAccount;
using test::StandInJson;
using test::StandInReply;
using test::StandInRequest;

class BillingServiceTest : public test::BillingFixture {
 protected:
  // Replaces a route's answer for the rest of the test.
  void answer(const char* method, const char* path, const StandInReply& reply) {
    platform.server().reply(method, QString::fromLatin1(path), reply);
  }
  // The result is a pointer because the route may not have been called. Check it for null before
  // reading where a missing request is a possible outcome, or the test crashes instead of failing.
  const StandInRequest* last(const char* method, const char* path) {
    return platform.server().lastRequest(method, QString::fromLatin1(path));
  }
  // The service threw the failure itself: a message and nothing else.
  void expectBare() {
    // These fields describe the failure that failureOf() caught last, so call this straight after
    // it. A refusal by the platform would carry a status and a payload, which is how the two kinds
    // are told apart.
    EXPECT_EQ(lastFailureStatus, std::nullopt);
    EXPECT_TRUE(lastFailurePayload.is_null());
    EXPECT_FALSE(lastFailureHadCause);
  }
};

// ---- summary -----------------------------------------------------------------------------------

TEST_F(BillingServiceTest, PaidPlanSummaryIsOneRequest) {
  const BillingSummary summary = test::await(service->loadSummary(QStringLiteral("en")));
  EXPECT_EQ(countOf("GET", "/api/billing"), 1);
  // The plan key is pro, so there are no lots to fetch. A second request here would mean that the
  // choice no longer depends on the plan.
  EXPECT_EQ(countOf("GET", "/api/billing/credit-lots"), 0);
  const StandInRequest* sent = last("GET", "/api/billing");
  ASSERT_NE(sent, nullptr);
  // The language given to loadSummary() travels as a header, and the organisation is named by a
  // header too, so neither shows in the path.
  EXPECT_EQ(sent->header("accept-language"), "en");
  EXPECT_EQ(QString::fromUtf8(sent->header("x-org-id")), personalOrgId);

  EXPECT_EQ(summary.currentPlan.plan.key, "pro");
  ASSERT_TRUE(summary.currentPlan.subscription);
  EXPECT_TRUE(summary.currentPlan.subscription->isStripeManaged());
  EXPECT_EQ(summary.currentPlan.subscription->status, "active");
  EXPECT_EQ(summary.balance.balance, 42.5);
  EXPECT_EQ(summary.pendingPlanCreditUsd, 5);
  EXPECT_TRUE(summary.nextPlanCreditReleaseAt);
  EXPECT_EQ(summary.org.accountType, "personal");
  EXPECT_TRUE(summary.canManagePlan());
  EXPECT_FALSE(summary.creditLots);
}

TEST_F(BillingServiceTest, CreditPackSummaryReadsItsLotsAfterTheSummary) {
  switchTo(creditOrgId);
  // Requests made by the switch must not be counted, as the checks below rely on exactly two
  // entries and on their positions.
  platform.server().clearRequests();
  const BillingSummary summary = test::await(service->loadSummary(QStringLiteral("zh")));
  const auto& requests = platform.server().requests();
  // The order is fixed by the data: only the plan key in the first reply, credit_pack_route, tells
  // the service that lots are needed.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/billing");
  EXPECT_EQ(requests[0].header("accept-language"), "zh");
  EXPECT_EQ(requests[1].path, "/api/billing/credit-lots");
  EXPECT_NE(requests[1].header("accept-language"), "zh");  // the network stack's own, not the page's

  EXPECT_EQ(summary.currentPlan.plan.key, "credit_pack_route");
  EXPECT_EQ(summary.org.accountType, "agent_business");
  ASSERT_TRUE(summary.creditLots);
  EXPECT_EQ(summary.creditLots->totalUsd, 64.0);
  EXPECT_TRUE(summary.creditLots->bonusFirst);
  EXPECT_EQ(summary.creditLots->grants.size(), 1);
  ASSERT_EQ(summary.creditLots->lots.size(), 2);
  EXPECT_EQ(summary.creditLots->lots[0].remainingPaidPoints, 5000);
  EXPECT_EQ(summary.creditLots->lots[1].remainingPaidPoints, 1000);  // computed: no paid key
}

// On the credit-pack route the lots must state the mode credit_pack. If they do not, the whole
// summary fails, so a caller does not get a summary that silently lacks its lots.
TEST_F(BillingServiceTest, CreditLotsOfAnotherModeFailTheSummary) {
  switchTo(creditOrgId);
  billingOf(creditOrgId).mode = QStringLiteral("legacy");
  EXPECT_EQ(failureOf(service->loadSummary(QStringLiteral("en"))), "billing_load_failed");
  expectBare();

  // The mode must be present, be text and match in case: a reply without it, CREDIT_PACK in
  // capitals and the number 1 all fail like legacy does.
  for (const StandInJson& lots : {StandInJson{{"grants", StandInJson::array()}}, StandInJson{{"mode", "CREDIT_PACK"}},
                                  StandInJson{{"mode", 1}}}) {
    answer("GET", "/api/billing/credit-lots", StandInReply::json(lots));
    EXPECT_EQ(failureOf(service->loadSummary(QStringLiteral("en"))), "billing_load_failed") << lots.dump();
  }
  answer("GET", "/api/billing/credit-lots", StandInReply::empty());
  EXPECT_EQ(failureOf(service->loadSummary(QStringLiteral("en"))), "billing_load_failed");
}

// Only the mode is required. Missing lists give lots that are present but empty, and a missing
// total stays unset instead of becoming 0.
TEST_F(BillingServiceTest, CreditLotsWithoutListsAreEmpty) {
  switchTo(creditOrgId);
  answer("GET", "/api/billing/credit-lots", StandInReply::json({{"mode", "credit_pack"}}));
  const BillingSummary summary = test::await(service->loadSummary(QStringLiteral("en")));
  ASSERT_TRUE(summary.creditLots);
  EXPECT_TRUE(summary.creditLots->grants.isEmpty());
  EXPECT_TRUE(summary.creditLots->lots.isEmpty());
  EXPECT_FALSE(summary.creditLots->totalUsd);
}

// A wrong shape raises FormatException, not the billing_load_failed of a wrong mode. The last
// column tells where the load stops: 0 lot requests when the summary itself is malformed, 1 when
// its plan key is credit_pack_route and the lots that follow are malformed.
TEST_F(BillingServiceTest, MalformedSummariesFailAsFormatErrors) {
  const struct {
    const char* name;
    StandInReply summary;
    StandInJson lots;
    int lotRequests;
  } cases[] = {
      {"current plan a text", StandInReply::json({{"currentPlan", "x"}}), nullptr, 0},
      {"current plan a list", StandInReply::json({{"currentPlan", StandInJson::array()}}), nullptr, 0},
      {"body a list", StandInReply::json(StandInJson::array({1})), nullptr, 0},
      {"grants a text",
       StandInReply::json({{"currentPlan", {{"plan", {{"key", "credit_pack_route"}}}}}}),
       {{"mode", "credit_pack"}, {"grants", "x"}}, 1},
      {"lots an object",
       StandInReply::json({{"currentPlan", {{"plan", {{"key", "credit_pack_route"}}}}}}),
       {{"mode", "credit_pack"}, {"lots", StandInJson::object()}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the lot requests of earlier rows would add up and the count for this row would
    // be wrong.
    platform.server().clearRequests();
    answer("GET", "/api/billing", c.summary);
    // Rows with null lots fail on the summary, so their lots route needs no answer.
    if (!c.lots.is_null()) answer("GET", "/api/billing/credit-lots", StandInReply::json(c.lots));
    EXPECT_THROW(test::await(service->loadSummary(QStringLiteral("en"))), FormatException);
    EXPECT_EQ(countOf("GET", "/api/billing/credit-lots"), c.lotRequests);
  }
  // A null current plan is no plan at all, and an empty body an empty summary.
  answer("GET", "/api/billing", StandInReply::json({{"currentPlan", nullptr}}));
  EXPECT_EQ(test::await(service->loadSummary(QStringLiteral("en"))).currentPlan.plan.key, "");
  answer("GET", "/api/billing", StandInReply::empty());
  EXPECT_EQ(test::await(service->loadSummary(QStringLiteral("en"))).creditsPerUsd, 100);
}

TEST_F(BillingServiceTest, RequestFailuresPassThroughUnchanged) {
  platform.server().injectFault("GET", QStringLiteral("/api/billing"),
                                test::StandInFault::httpError(402, {{"error", "plan_subscription_required"},
                                                                    {"deniedReason", "expired"}}));
  // The exception is caught by hand because its status and payload are checked too. The service
  // must not wrap it in billing_load_failed, or callers would lose the type and the denied reason.
  try {
    test::await(service->loadSummary(QStringLiteral("en")));
    FAIL() << "no failure";
  } catch (const ApiBillingRequiredException& error) {
    EXPECT_EQ(error.statusCode(), 402);
    EXPECT_EQ(error.payload()["deniedReason"], "expired");
  }
}

// ---- payments, flags, coupons -----------------------------------------------------------------

TEST_F(BillingServiceTest, PaymentsOfEveryKind) {
  const QList<PaymentRecord> payments = test::await(service->loadPayments());
  ASSERT_EQ(payments.size(), 5);
  EXPECT_EQ(payments[0].kind, "subscription");
  ASSERT_TRUE(payments[0].discount);
  EXPECT_EQ(payments[0].discount->kind, "coupon");
  EXPECT_TRUE(payments[0].invoiceUrl);
  EXPECT_TRUE(payments[0].receiptUrl);
  EXPECT_TRUE(payments[2].refunded);
  EXPECT_EQ(payments[3].source, "offline");
  EXPECT_EQ(payments[4].ledgerKind, "aws_ou_budget");
}

// A reply without a usable payments list gives an empty result and no failure. In the mixed row
// seven entries leave two: p2 and 3 are not objects, one object has no id, one has an empty id and
// one has the number 7 as its id. The order of the rest is kept.
TEST_F(BillingServiceTest, PaymentsKeepOnlyObjectsWithAnId) {
  const struct {
    const char* name;
    StandInReply reply;
    QStringList ids;
  } cases[] = {
      {"no payments key", StandInReply::json({{"items", StandInJson::array()}}), {}},
      {"payments an object", StandInReply::json({{"payments", {{"id", "p1"}}}}), {}},
      {"empty body", StandInReply::empty(), {}},
      {"mixed", StandInReply::json({{"payments", StandInJson::array({{{"id", "p1"}}, "p2", 3, {{"amount", 5}},
                                                                     {{"id", ""}}, {{"id", 7}}, {{"id", "p3"}}})}}),
       {"p1", "p3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer("GET", "/api/billing/payments", c.reply);
    QStringList ids;
    for (const PaymentRecord& p : test::await(service->loadPayments())) ids.append(p.id);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(BillingServiceTest, PlatformFeaturesAndCouponHistory) {
  EXPECT_TRUE(test::await(service->loadPlatformFeatures()).marketingCoupons);
  // The account changes between two calls on the same service, so the second result shows that the
  // flag is asked for again and not remembered from the first call.
  billing().marketingCoupons = false;
  EXPECT_FALSE(test::await(service->loadPlatformFeatures()).marketingCoupons);
  // With no body the flag falls back to off, the opposite of the claim availability below, which
  // falls back to available.
  answer("GET", "/api/platform/features", StandInReply::empty());
  EXPECT_FALSE(test::await(service->loadPlatformFeatures()).marketingCoupons);

  const CouponHistory history = test::await(service->loadCouponHistory());
  ASSERT_EQ(history.claims.size(), 1);
  EXPECT_EQ(history.claims[0].code, "WELCOME5");
  EXPECT_EQ(history.claims[0].offerType, "amount_usd_off");
  ASSERT_EQ(history.usages.size(), 1);
  EXPECT_EQ(history.usages[0].paymentKind, "subscription_renewal");
  EXPECT_EQ(history.usages[0].paidAmountUsd, 18);
}

// The claim counts as available unless the platform says a plain false. A missing key, null, the
// text no and an empty body all leave it available, so an unclear reply does not hide the offer.
TEST_F(BillingServiceTest, ClaimAvailabilityIsFalseOnlyForJsonFalse) {
  EXPECT_TRUE(test::await(service->loadSubscriptionCouponClaimAvailability()));
  const struct {
    const char* name;
    StandInReply reply;
    bool available;
  } cases[] = {
      {"false", StandInReply::json({{"available", false}}), false},
      {"true", StandInReply::json({{"available", true}}), true},
      {"absent", StandInReply::json(StandInJson::object()), true},
      {"null", StandInReply::json({{"available", nullptr}}), true},
      {"text", StandInReply::json({{"available", "no"}}), true},
      {"no body", StandInReply::empty(), true},
  };
  for (const auto& c : cases) {
    answer("GET", "/api/marketing/coupons/subscription-claim", c.reply);
    EXPECT_EQ(test::await(service->loadSubscriptionCouponClaimAvailability()), c.available) << c.name;
  }
}

TEST_F(BillingServiceTest, ClaimSendsTheTrimmedUpperCaseCode) {
  test::await(service->claimSubscriptionCoupon(QStringLiteral("  spring10 \t")));
  const StandInRequest* sent = last("POST", "/api/marketing/coupons/subscription-claim");
  ASSERT_NE(sent, nullptr);
  // The whole body is compared, so a renamed key, an extra key or a code with its blanks left in
  // breaks the test.
  EXPECT_EQ(sent->body, R"({"coupon_code":"SPRING10"})");
  // The claim shows in the history and the claim is no longer offered.
  EXPECT_EQ(test::await(service->loadCouponHistory()).claims.size(), 2);
  EXPECT_FALSE(test::await(service->loadSubscriptionCouponClaimAvailability()));
}

TEST_F(BillingServiceTest, ClaimRefusalsCarryTheirReason) {
  // The message is only required to differ from "no failure", the text failureOf() gives when
  // nothing was thrown. What matters is the reason in the payload, and the status shows that the
  // platform refused and not the service itself.
  const auto expectReason = [this](const char* code, const char* reason) {
    SCOPED_TRACE(reason);
    EXPECT_NE(failureOf(service->claimSubscriptionCoupon(QString::fromLatin1(code))), "no failure");
    EXPECT_EQ(lastFailurePayload["reason"], reason);
    EXPECT_TRUE(lastFailureStatus.has_value());
  };
  StandInBillingAccount& account = billingOf(personalOrgId);
  expectReason("AUTUMN", "coupon_not_found");
  account.higherPriorityPromotion = true;
  expectReason("spring10", "higher_priority_promotion");
  account.higherPriorityPromotion = false;
  // An active subscription is not enough: a manually renewed one is refused, and the reason names
  // the automatic kind.
  account.subscription["source"] = "stripe_manual";
  expectReason("spring10", "active_auto_subscription_required");
  account.subscription["source"] = "stripe_auto";
  test::await(service->claimSubscriptionCoupon(QStringLiteral("SPRING10")));
  // The other casing becomes the same SPRING10 before it is sent, and the claim made just above is
  // what blocks this one.
  expectReason("Spring10", "subscription_already_claimed");
  // The credit-pack organisation has no auto-renewing subscription to attach it to.
  switchTo(creditOrgId);
  expectReason("SPRING10", "active_auto_subscription_required");
}

// ---- top-ups -----------------------------------------------------------------------------------

TEST_F(BillingServiceTest, TiersOfTheCreditPackRouteKeepEveryKey) {
  switchTo(creditOrgId);
  const QList<Json> tiers = test::await(service->loadTopupTiers());
  ASSERT_EQ(tiers.size(), 3);
  // Tiers stay raw JSON so that keys the service does not check, such as bonusExpiresInDays, still
  // reach the caller.
  EXPECT_EQ(tiers[1]["bonusPct"], 10);
  EXPECT_EQ(tiers[1]["bonusExpiresInDays"], 90);
  // A subscription organisation has no credit-pack tiers.
  switchTo(personalOrgId);
  EXPECT_EQ(failureOf(service->loadTopupTiers()), "credit_pack_not_ready");
  expectBare();
}

TEST_F(BillingServiceTest, TiersMustAllBeWellFormed) {
  // The tier under test goes after a valid one. A refusal therefore shows that one bad tier spoils
  // the whole list and is not just filtered out.
  const auto tiersReply = [](StandInJson tier) {
    return StandInJson{{"mode", "credit_pack"},
                       {"tiers", StandInJson::array({{{"minUsd", 10}, {"maxUsd", 20}, {"bonusPct", 0}}, tier})}};
  };
  // A tier needs numeric bounds and bonus, a minimum above 0, a maximum not below the minimum and
  // a bonus of at least 0. Equal bounds such as 0.5 and 0.5 pass, while 10 with 9.99 fails. An
  // empty list is accepted as long as the mode is credit_pack.
  const struct {
    const char* name;
    StandInJson reply;
    bool accepted;
  } cases[] = {
      {"good", tiersReply({{"minUsd", 0.5}, {"maxUsd", 0.5}, {"bonusPct", 2.5}, {"note", "x"}}), true},
      {"empty list", {{"mode", "credit_pack"}, {"tiers", StandInJson::array()}}, true},
      {"bonus -1", tiersReply({{"minUsd", 10}, {"maxUsd", 20}, {"bonusPct", -1}}), false},
      {"min 0", tiersReply({{"minUsd", 0}, {"maxUsd", 20}, {"bonusPct", 0}}), false},
      {"max below min", tiersReply({{"minUsd", 10}, {"maxUsd", 9.99}, {"bonusPct", 0}}), false},
      {"bonus text", tiersReply({{"minUsd", 10}, {"maxUsd", 20}, {"bonusPct", "10"}}), false},
      {"max missing", tiersReply({{"minUsd", 10}, {"bonusPct", 0}}), false},
      {"tier not an object", tiersReply("tier"), false},
      {"other mode", {{"mode", "subscription"}, {"tiers", StandInJson::array()}}, false},
      {"no mode", {{"tiers", StandInJson::array()}}, false},
      {"tiers not a list", {{"mode", "credit_pack"}, {"tiers", StandInJson::object()}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer("GET", "/api/billing/topup/tiers", StandInReply::json(c.reply));
    if (c.accepted) {
      const QList<Json> tiers = test::await(service->loadTopupTiers());
      EXPECT_EQ(static_cast<std::size_t>(tiers.size()), c.reply["tiers"].size());
      // The last tier is the one that varies, and comparing it whole shows that its extra note key
      // survived.
      if (!tiers.isEmpty()) EXPECT_EQ(tiers.back(), c.reply["tiers"].back());
    } else {
      EXPECT_EQ(failureOf(service->loadTopupTiers()), "credit_pack_not_ready");
    }
  }
  answer("GET", "/api/billing/topup/tiers", StandInReply::empty());
  EXPECT_EQ(failureOf(service->loadTopupTiers()), "credit_pack_not_ready");
}

// A dollar is worth 100 points here, so 12.5 gives 1250 with no bonus. For 150 the base is 15000
// and the 10 percent tier adds 1500, which makes 16500 issued.
TEST_F(BillingServiceTest, PreviewsComeFromTheTierBonus) {
  switchTo(creditOrgId);
  const Json small = test::await(service->previewTopup(Json(12.5)));
  // The amount must appear in the query as a plain decimal: 12.5 keeps its fraction, and the whole
  // numbers 150 and 50 below go out without a decimal point and with their final zero.
  EXPECT_EQ(last("GET", "/api/billing/topup/pack-preview")->queryValue(QStringLiteral("amount")), "12.5");
  EXPECT_EQ(small["purchasable"], true);
  EXPECT_EQ(small["basePoints"], 1250.0);
  EXPECT_EQ(small["bonusPoints"], 0.0);

  const Json bonus = test::await(service->previewTopup(Json(150)));
  EXPECT_EQ(last("GET", "/api/billing/topup/pack-preview")->queryValue(QStringLiteral("amount")), "150");
  EXPECT_EQ(bonus["bonusPoints"], 1500.0);
  EXPECT_EQ(bonus["issuedPoints"], 16500.0);
  EXPECT_TRUE(bonus["bonusExpiresAt"].is_string());

  test::await(service->previewTopup(Json(50)));
  EXPECT_EQ(last("GET", "/api/billing/topup/pack-preview")->queryValue(QStringLiteral("amount")), "50");
  // An amount that cannot be bought is a normal answer with purchasable false, so the caller gets
  // the preview and no failure.
  EXPECT_EQ(test::await(service->previewTopup(Json(6000)))["purchasable"], false);  // above every tier
}

TEST_F(BillingServiceTest, PreviewShapes) {
  // Points are demanded only when the pack can be bought, so this reply passes without them.
  const StandInJson notPurchasable = {{"mode", "credit_pack"}, {"purchasable", false}, {"reason", "closed"}};
  // Everything except the bonus is valid, so a refusal can only come from the bonus. Passing
  // nullptr sends the key with a null value, and that is refused as well.
  const auto purchasable = [](StandInJson bonus) {
    return StandInJson{{"mode", "credit_pack"}, {"purchasable", true}, {"issuedPoints", 110},
                       {"basePoints", 100},     {"bonusPoints", bonus}};
  };
  const struct {
    const char* name;
    StandInJson reply;
    bool accepted;
  } cases[] = {
      {"not purchasable without points", notPurchasable, true},
      {"purchasable", purchasable(10), true},
      {"bonus -1", purchasable(-1), false},
      {"bonus text", purchasable("10"), false},
      {"bonus missing", purchasable(nullptr), false},
      {"purchasable as text", {{"mode", "credit_pack"}, {"purchasable", "true"}}, false},
      {"purchasable missing", {{"mode", "credit_pack"}}, false},
      {"other mode", {{"mode", "legacy"}, {"purchasable", false}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer("GET", "/api/billing/topup/pack-preview", StandInReply::json(c.reply));
    if (c.accepted) {
      // The preview is handed on whole, including keys such as reason that the service does not
      // need for its check.
      EXPECT_TRUE(jsonDeepEquals(test::await(service->previewTopup(Json(20))), c.reply));
    } else {
      EXPECT_EQ(failureOf(service->previewTopup(Json(20))), "credit_pack_not_ready");
      expectBare();
    }
  }
}

TEST_F(BillingServiceTest, CheckoutSendsTheAmountAndNormalisedCoupon) {
  // The scheme is in capitals on purpose. QUrl puts it in lower case, so the https check must
  // accept this address.
  answer("POST", "/api/billing/topup/checkout", StandInReply::json({{"url", "HTTPS://pay.example/x"}}));
  const QUrl url = test::await(service->createTopupCheckout(Json(100), QStringLiteral(" welcome ")));
  const StandInRequest* sent = last("POST", "/api/billing/topup/checkout");
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->body, R"({"amount":100,"coupon_code":"WELCOME"})");
  EXPECT_EQ(url.host(), "pay.example");
  EXPECT_EQ(url.path(), "/x");
  EXPECT_EQ(url.scheme(), "https");

  // A coupon of blanks only is left out of the body just like no coupon at all; sending an empty
  // code would ask the platform to look it up. The amount keeps its JSON form, so 100.0 stays
  // 100.0 while the integer above goes out as 100.
  const struct {
    std::optional<QString> coupon;
    Json amount;
    const char* body;
  } bodies[] = {
      {QStringLiteral("   "), Json(12.5), R"({"amount":12.5})"},
      {std::nullopt, Json(100.0), R"({"amount":100.0})"},
      {QStringLiteral("spring"), Json(5), R"({"amount":5,"coupon_code":"SPRING"})"},
  };
  for (const auto& c : bodies) {
    test::await(service->createTopupCheckout(c.amount, c.coupon));
    EXPECT_EQ(last("POST", "/api/billing/topup/checkout")->body, c.body);
  }
}

TEST_F(BillingServiceTest, CheckoutNeedsAnHttpsAddressWithAHost) {
  const struct {
    const char* name;
    StandInReply reply;
  } cases[] = {
      {"http", StandInReply::json({{"url", "http://pay.example/x"}})},
      {"no host", StandInReply::json({{"url", "https:///x"}})},
      {"not a url", StandInReply::json({{"url", "pay here"}})},
      {"a number", StandInReply::json({{"url", 5}})},
      {"no url", StandInReply::json({{"checkout", "https://pay.example/x"}})},
      {"no body", StandInReply::empty()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer("POST", "/api/billing/topup/checkout", c.reply);
    EXPECT_EQ(failureOf(service->createTopupCheckout(Json(50), std::nullopt)), "billing_topup_url_missing");
    expectBare();
  }
}

TEST_F(BillingServiceTest, PaidTopupShowsInTheNextSummary) {
  const QUrl url = test::await(service->createTopupCheckout(Json(100), QStringLiteral("welcome")));
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.host(), billing().checkoutHost);
  // The opening balance is 42.5, and the full 100 is credited although the coupon lowers the price
  // to 90.
  EXPECT_EQ(test::await(service->loadSummary(QStringLiteral("en"))).balance.balance, 142.5);
  const QList<PaymentRecord> payments = test::await(service->loadPayments());
  // The account starts with five payments; the new one is listed first.
  ASSERT_EQ(payments.size(), 6);
  EXPECT_EQ(payments[0].kind, "topup");
  EXPECT_EQ(payments[0].amount, 90);  // 10% off with the coupon
  ASSERT_TRUE(payments[0].discount);
  EXPECT_EQ(payments[0].discount->amountUsd, 10);
  EXPECT_EQ(test::await(service->loadCouponHistory()).usages.size(), 2);

  // On the credit-pack route the top-up becomes a lot with the tier's bonus.
  switchTo(creditOrgId);
  test::await(service->createTopupCheckout(Json(150), std::nullopt));
  const BillingSummary pack = test::await(service->loadSummary(QStringLiteral("en")));
  ASSERT_TRUE(pack.creditLots);
  // The total was 64 and the top-up adds its 150 dollars. The bonus is counted in points only: 150
  // * 100 = 15000 paid and 10 percent, 1500, on top.
  EXPECT_EQ(pack.creditLots->totalUsd, 214.0);
  ASSERT_EQ(pack.creditLots->lots.size(), 3);
  EXPECT_EQ(pack.creditLots->lots.back().remainingPaidPoints, 15000);
  EXPECT_EQ(pack.creditLots->lots.back().remainingBonusPoints, 1500);

  // An unknown coupon is refused by the platform and credits nothing.
  EXPECT_NE(failureOf(service->createTopupCheckout(Json(100), QStringLiteral("nope"))), "no failure");
  EXPECT_EQ(lastFailurePayload["reason"], "coupon_not_found");
  // Two checkouts went through above, so a count still at two proves that the refused one left no
  // record.
  EXPECT_EQ(billing().checkouts.size(), 2u);
}

TEST_F(BillingServiceTest, OrganisationSwitchBeforeTheAttemptFailsTheCheckout) {
  // The first attempt meets an expired session; while it is refreshed the user switches.
  int seen = 0;
  // The handler captures seen by reference and replies 401 to every attempt, so a second attempt,
  // if sent, would be counted.
  platform.server().route("POST", QStringLiteral("/api/billing/topup/checkout"), [&](const StandInRequest&) {
    // The switch starts during the first attempt, before its 401 is returned. It therefore
    // overlaps the session refresh that the 401 sets off.
    if (++seen == 1) launch(auth->switchOrg(creditOrgId));
    return StandInReply::error(401, QStringLiteral("unauthorized"), QStringLiteral("Access token expired"));
  });
  // The amount and coupon were meant for the first organisation. Repeating the request after the
  // switch could charge the other one, so the service gives up with its own message instead of
  // passing on the 401.
  EXPECT_EQ(failureOf(service->createTopupCheckout(Json(100), QStringLiteral(" welcome "))), "request_scope_changed");
  EXPECT_EQ(seen, 1);  // the second attempt was never sent
  EXPECT_EQ(auth->effectiveOrgId(), creditOrgId);
  EXPECT_TRUE(billing().checkouts.empty());
}

}  // namespace
}  // namespace vorlix
