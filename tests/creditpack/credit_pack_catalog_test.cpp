// The credit-pack catalog as the plans page reads it, and the texts it derives.
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/features/billing/credit_pack_offer.h"

namespace vorlix {
namespace {

Json offer(const char* id, double amount, bool enabled = true) {
  return {{"id", id}, {"creditsPerPeriod", 1000}, {"enabled", enabled}, {"amountUsd", amount}};
}

TEST(CreditCatalogTest, KeepsEnabledCurrentAndPendingOffersInServerOrder) {
  Json body = {{"subscription", {{"offerId", "b"}, {"pendingOfferId", "c"}, {"currentPeriodEnd", "2027-01-20T10:00:00Z"}}},
               {"offers", Json::array({offer("a", 4.9), offer("b", 9.9, false), "not an offer", offer("c", 19.5, false),
                                       offer("d", 45, false)})},
               {"canManage", true}};
  const CreditCatalog catalog = creditCatalogFromJson(body);
  QStringList ids;
  for (const CreditOffer& o : catalog.offers) ids.append(o.id);
  EXPECT_EQ(ids, QStringList({"a", "b", "c"}));
  EXPECT_TRUE(catalog.canManage);
  ASSERT_TRUE(catalog.subscription);
  EXPECT_EQ((*catalog.subscription)["provider"], "stripe");
  EXPECT_EQ((*catalog.subscription)["periodEnd"], "2027-01-20T10:00:00Z");
  EXPECT_EQ(creditProviderLabel(catalog.subscription), "Web");
  EXPECT_EQ(catalog.offers.at(0).priceLabel, "USD 4.9");
}

TEST(CreditCatalogTest, ReadsEachFieldOrRefusesTheCatalog) {
  struct Row {
    const char* name;
    Json body;
    bool malformed;
    const char* provider;  // the subscription's provider, "" when none
    bool canManage;
  } rows[] = {
      {"credits as text", {{"offers", Json::array({{{"id", "a"}, {"creditsPerPeriod", "1000"}, {"enabled", true}, {"amountUsd", 1}}})}}, true, "", false},
      {"id as a number", {{"offers", Json::array({{{"id", 7}, {"creditsPerPeriod", 1000}, {"enabled", true}, {"amountUsd", 1}}})}}, true, "", false},
      {"bonus as text", {{"offers", Json::array({{{"id", "a"}, {"creditsPerPeriod", 10}, {"enabled", true}, {"amountUsd", 1}, {"bonusPct", "5"}}})}}, true, "", false},
      {"no amount", {{"offers", Json::array({{{"id", "a"}, {"creditsPerPeriod", 10}, {"enabled", true}}})}}, true, "", false},
      {"subscription as a list", {{"subscription", Json::array()}}, true, "", false},
      {"a bad disabled offer is never read", {{"offers", Json::array({{{"id", "z"}, {"creditsPerPeriod", "x"}, {"enabled", false}}})}}, false, "", false},
      {"canManage as text", {{"canManage", "true"}}, false, "", false},
      {"null store provider", {{"subscription", {{"storeProvider", nullptr}}}, {"canManage", true}}, false, "stripe", true},
      {"store provider", {{"subscription", {{"storeProvider", "google_play"}}}}, false, "google_play", false},
      {"no body", nullptr, false, "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      const CreditCatalog catalog = creditCatalogFromJson(row.body);
      EXPECT_FALSE(row.malformed);
      EXPECT_EQ(catalog.canManage, row.canManage);
      EXPECT_EQ(creditSubscriptionText(catalog.subscription, "provider"), row.provider);
    } catch (const FormatException&) {
      EXPECT_TRUE(row.malformed);
    }
  }
}

TEST(CreditCatalogTest, OfferNumbers) {
  const CreditOffer o = CreditOffer::fromWebJson({{"id", "a"}, {"creditsPerPeriod", 1999.9}, {"enabled", "yes"},
                                                  {"amountUsd", 10}, {"bonusPct", 2.499}, {"upgradeCredits", 1000},
                                                  {"upgradeChargeUsd", nullptr}});
  EXPECT_EQ(o.creditsPerPeriod, 1999);
  EXPECT_FALSE(o.enabled);
  EXPECT_EQ(o.priceLabel, "USD 10");
  EXPECT_EQ(o.bonusPct, 2.499);
  EXPECT_FALSE(o.upgradeChargeUsd);
  EXPECT_FALSE(o.storeProductId);
  EXPECT_EQ(o.upgradeCredits, Json(1000));
}

TEST(CreditCatalogTest, ChangeLabels) {
  const auto make = [](const char* id, double amount, Json charge, Json credits) {
    Json j = {{"id", id}, {"creditsPerPeriod", 1000}, {"enabled", true}, {"amountUsd", amount}};
    if (!charge.is_null()) j["upgradeChargeUsd"] = charge;
    if (!credits.is_null()) j["upgradeCredits"] = credits;
    return CreditOffer::fromWebJson(j);
  };
  const CreditOffer current = make("cur", 9.9, nullptr, nullptr);
  struct Row {
    const char* name;
    CreditOffer offer;
    std::optional<CreditOffer> current;
    bool chinese;
    const char* label;
  } rows[] = {
      {"upgrade", make("up", 29.9, 20, 2000), current, false, "Upgrade now: pay USD 20, get 2000 more credits"},
      {"upgrade with decimals", make("up", 19.5, 9.6, 1000), current, false, "Upgrade now: pay USD 9.6, get 1000 more credits"},
      {"upgrade credits as received", make("up", 19.5, 9.6, 1000.0), current, false, "Upgrade now: pay USD 9.6, get 1000.0 more credits"},
      {"upgrade without amounts", make("up", 19.5, nullptr, nullptr), current, false, "Upgrade now: pay USD 0, get 0 more credits"},
      {"equal amount", make("same", 9.9, 5, 10), current, false, "Switch to USD 9.9/month next period"},
      {"cheaper", make("down", 4.9, nullptr, nullptr), current, false, "Switch to USD 4.9/month next period"},
      {"no current offer", make("up", 29.9, 20, 2000), std::nullopt, false, "Switch to USD 29.9/month next period"},
      {"the current offer", current, current, false, "Keep current plan"},
      {"upgrade in Chinese", make("up", 29.9, 20, 2000), current, true, "立即升级：补 USD 20，本期增加 2000 积分"},
      {"switch in Chinese", make("down", 4.9, nullptr, nullptr), current, true, "下期改为 USD 4.9/月"},
      {"keep in Chinese", current, current, true, "保留当前方案"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(creditChangeLabel(row.offer, row.current, row.chinese), QString::fromUtf8(row.label));
  }
}

TEST(CreditCatalogTest, DerivedValues) {
  struct Row {
    Json subscription;  // null: none
    const char* role;
    bool renewal;
    bool storeManaged;
    const char* provider;
  } rows[] = {
      {{{"provider", "stripe"}, {"status", "active"}}, "admin", true, false, "Web"},
      {{{"provider", "stripe"}, {"status", "past_due"}}, "admin", true, false, "Web"},
      {{{"provider", "stripe"}, {"status", "active"}}, "member", false, false, "Web"},
      {{{"provider", "stripe"}, {"status", "canceled"}}, "admin", false, false, "Web"},
      {{{"provider", "google_play"}, {"status", "active"}}, "admin", false, true, "Google Play"},
      {{{"provider", "apple_iap"}, {"status", "active"}}, "admin", false, true, "App Store"},
      {nullptr, "admin", false, false, "Web"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.subscription.dump());
    const std::optional<Json> sub = row.subscription.is_null() ? std::nullopt : std::optional<Json>(row.subscription);
    EXPECT_EQ(creditRenewalSwitchAllowed(sub, row.role), row.renewal);
    EXPECT_EQ(isStoreManagedCreditSubscription(sub), row.storeManaged);
    EXPECT_EQ(creditProviderLabel(sub), row.provider);
  }
  EXPECT_TRUE(mayStartCreditSubscription(true, std::nullopt));
  EXPECT_FALSE(mayStartCreditSubscription(true, Json::object()));
  EXPECT_FALSE(mayStartCreditSubscription(false, std::nullopt));
  const std::optional<Json> dated = Json{{"periodEnd", "2027-03-05T12:00:00Z"}};
  EXPECT_EQ(creditPeriodEndText(dated, false), "Mar 5, 2027");
  EXPECT_EQ(creditPeriodEndText(dated, true), "2027年3月5日");
  EXPECT_EQ(creditPeriodEndText(Json{{"periodEnd", "soon"}}, false), std::nullopt);
  EXPECT_EQ(creditPeriodEndText(Json{{"periodEnd", 5}}, false), std::nullopt);
}

}  // namespace
}  // namespace vorlix
