// The plans a user may activate: key order, flags, entitlements, routes and feature lines.
#include <gtest/gtest.h>

#include <limits>

#include "app/core/text/app_strings.h"
#include "app/features/onboarding/activation_plan.h"

namespace vorlix {
namespace {

using onboarding::formatNumber;
using onboarding::joinLimited;

// A plan whose entitlements are the given map.
ActivationPlan planWith(const Json& entitlements) {
  // Going through fromJson rather than filling the struct means each case built on this helper
  // covers both the parsing of the map and the rendering of its lines.
  return ActivationPlan::fromJson(Json{{"key", "p"}, {"entitlements", entitlements}});
}

// With the default empty labels, a model name is shown as it stands in the JSON. A case that needs
// display names passes its own map.
QStringList lines(const Json& entitlements, const QHash<QString, QString>& labels = {},
                  const AppStrings& strings = englishStrings) {
  return planWith(entitlements).featureItems(strings, labels);
}

TEST(ActivationPlanTest, OnlyAKeyGivesEveryFallback) {
  const ActivationPlan plan = ActivationPlan::fromJson(Json{{"key", "free"}});
  EXPECT_EQ(plan.key, "free");
  EXPECT_EQ(plan.marketingName, "");
  EXPECT_EQ(plan.marketingDescription, "");
  EXPECT_EQ(plan.billingPeriod, "");
  // Json compares numbers by value, so 0 and 0.0 are equal here. This line pins the amount, not
  // the number kind.
  EXPECT_EQ(plan.baseFeeUsd, Json(0));
  // The two flags default in opposite directions when absent: self service is on, Stripe readiness
  // is off.
  EXPECT_TRUE(plan.selfService);
  EXPECT_FALSE(plan.stripeReady);
  EXPECT_TRUE(plan.entitlements.isEmpty());
  EXPECT_TRUE(plan.mobileBillingProductRoutes.isEmpty());
  EXPECT_TRUE(plan.featureItems(englishStrings, {}).isEmpty());
}

TEST(ActivationPlanTest, FirstNonNullKeyDecides) {
  // 5 is not null, so marketingName is the chosen key. Its value is not text, which gives an empty
  // string, and "Pro" under name is never consulted.
  EXPECT_EQ(ActivationPlan::fromJson(Json{{"marketingName", 5}, {"name", "Pro"}}).marketingName, "");
  EXPECT_EQ(ActivationPlan::fromJson(Json{{"marketingName", nullptr}, {"name", "Pro"}}).marketingName, "Pro");
  EXPECT_EQ(ActivationPlan::fromJson(Json{{"marketing_name", "M"}, {"name", "Pro"}}).marketingName, "M");
  // Text is taken over unchanged, so the trailing space survives. It matters because routes are
  // matched against this period exactly.
  EXPECT_EQ(ActivationPlan::fromJson(Json{{"billingPeriod", "Month "}}).billingPeriod, "Month ");
  // A wrong kind under the first key is not replaced by a good later one.
  EXPECT_TRUE(ActivationPlan::fromJson(Json{{"entitlements", "x"}, {"plan_entitlements", {{"agents.max_agents", 3}}}})
                  .entitlements.isEmpty());
  // Null counts as absent, unlike the string "x" above, so the search moves on to
  // plan_entitlements and finds its one entry.
  EXPECT_EQ(ActivationPlan::fromJson(Json{{"entitlements", nullptr}, {"plan_entitlements", {{"agents.max_agents", 3}}}})
                .entitlements.size(),
            1);
}

TEST(ActivationPlanTest, BaseFeeFollowsTheLenientNumberRule) {
  const struct {
    Json raw;
    // Held as Json, not double, because the number kind is checked as well as the value: 12 must
    // come back as an integer and 12.5 as a float. Text that is no number, a boolean and null all
    // give integer 0.
    Json expected;
  } cases[] = {{"19.9", 19.9}, {12, 12}, {12.5, 12.5}, {"abc", 0}, {true, 0}, {nullptr, 0}};
  for (const auto& c : cases) {
    const Json fee = ActivationPlan::fromJson(Json{{"base_fee_usd", c.raw}}).baseFeeUsd;
    EXPECT_EQ(fee.get<double>(), c.expected.get<double>()) << c.raw.dump();
    // A separate check is needed because the comparison as doubles above cannot tell 12 from 12.0.
    EXPECT_EQ(fee.is_number_integer(), c.expected.is_number_integer()) << c.raw.dump();
  }
  // The integer 12 stays an integer.
  EXPECT_TRUE(ActivationPlan::fromJson(parseJson(R"({"base_fee_usd": 12})")).baseFeeUsd.is_number_integer());
  // Only the snake_case key is read.
  EXPECT_EQ(ActivationPlan::fromJson(Json{{"baseFeeUsd", 5}}).baseFeeUsd, Json(0));
  // The spelling of numeric text decides its kind: "7" becomes an integer and "7.0" a float,
  // although both have the same value.
  EXPECT_TRUE(ActivationPlan::numberValue(Json("7")).is_number_integer());
  EXPECT_TRUE(ActivationPlan::numberValue(Json("7.0")).is_number_float());
}

TEST(ActivationPlanTest, FlagsOnlyForJsonLiterals) {
  // Only the literal false switches self service off. Values that merely look false, such as 0 or
  // the text "false", leave the default of true.
  const struct {
    Json selfService;
    bool expected;
  } selfCases[] = {{false, false}, {0, true}, {"false", true}, {nullptr, true}, {true, true}};
  for (const auto& c : selfCases) {
    EXPECT_EQ(ActivationPlan::fromJson(Json{{"self_service", c.selfService}}).selfService, c.expected)
        << c.selfService.dump();
  }
  // The mirror image of self service: only the literal true switches this on, so "true" and 1
  // leave it false.
  EXPECT_TRUE(ActivationPlan::fromJson(Json{{"stripe_ready", true}}).stripeReady);
  EXPECT_FALSE(ActivationPlan::fromJson(Json{{"stripe_ready", "true"}}).stripeReady);
  EXPECT_FALSE(ActivationPlan::fromJson(Json{{"stripe_ready", 1}}).stripeReady);
}

TEST(ActivationPlanTest, EntitlementListAndMapForms) {
  // The first entry carries both value keys, and value_json gives 3 over the 9 in value. In the
  // second, valueJson is null, so value supplies 2. Both key spellings are accepted, and the bare
  // string "x" is skipped without spoiling the rest of the list.
  const ActivationPlan fromList = ActivationPlan::fromJson(parseJson(R"({"entitlements": [
      {"feature_key": "agents.max_agents", "value_json": 3, "value": 9},
      {"featureKey": "api_keys.max_keys", "valueJson": null, "value": 2},
      {"value": 5}, "x", {"feature_key": "", "value": 1},
      {"feature_key": "agents.max_agents", "value": 7}]})"));
  // ASSERT rather than EXPECT, since the lines below index into the list and must not run if it is
  // too short.
  ASSERT_EQ(fromList.entitlements.size(), 3);  // key-less and empty-key entries dropped, duplicates kept
  EXPECT_EQ(fromList.entitlements[0].value, Json(3));
  EXPECT_EQ(fromList.entitlements[1].value, Json(2));
  // The first of two with one key counts.
  EXPECT_EQ(fromList.featureItems(englishStrings, {}),
            (QStringList{"Up to 3 agent(s)", "2 API key(s)"}));

  // In the map form each member name is the feature key. The empty name is dropped just as in the
  // list form, which leaves one entry of two.
  const ActivationPlan fromMap = ActivationPlan::fromJson(parseJson(R"({"plan_entitlements": {"agents.max_agents": 3, "": 1}})"));
  ASSERT_EQ(fromMap.entitlements.size(), 1);
  EXPECT_EQ(fromMap.featureItems(englishStrings, {}), QStringList{"Up to 3 agent(s)"});
}

TEST(ActivationPlanTest, FeatureLines) {
  // Only "a" has a label, so the first case shows both paths at once: "a" becomes Alpha while "b"
  // falls back to its raw name.
  const QHash<QString, QString> labels{{"a", "Alpha"}};
  // An empty expected list means the entitlement yields no line at all. Two names are shown and
  // the rest counted, so three names give +1. A star beats named models but gives way to a named
  // type. Storage limits are summed, 10 + 5 + 0 = 15, and one positive rate is enough for the rate
  // line, with "-" standing for each zero.
  const struct {
    const char* name;
    const char* entitlements;
    QStringList expected;
  } cases[] = {
      {"names with a label", R"({"models.allowed_names": ["a", "b", "c"]})", {"Models: Alpha, b +1 more"}},
      {"two names", R"({"models.allowed_names": ["a", "b"]})", {"Models: Alpha, b"}},
      {"four names", R"({"models.allowed_names": ["w", "x", "y", "z"]})", {"Models: w, x +2 more"}},
      {"star names win", R"({"models.allowed_names": ["a", "*"]})", {"All model names included"}},
      {"star and chat types", R"({"models.allowed_types": ["*", "chat"]})", {"Model types: Chat"}},
      {"star types", R"({"models.allowed_types": ["*"]})", {"All model types included"}},
      {"types labelled", R"({"models.allowed_types": ["image", "audio"]})", {"Model types: Image, Audio"}},
      {"compute credits", R"({"resources.compute_credits_usd_limit": 12.5})", {"12.5 compute credits included"}},
      {"build minutes text", R"({"resources.build_minutes_limit": "600"})", {"600 build minutes included"}},
      {"storage summed", R"({"resources.s3_storage_gb_limit": 10, "resources.ebs_storage_gb_limit": 5,
                            "resources.ecr_storage_gb_limit": 0})",
       {"15 GB storage included"}},
      {"no storage", R"({"resources.s3_storage_gb_limit": 0, "resources.ebs_storage_gb_limit": 0})", {}},
      {"api access", R"({"api.access_enabled": true})", {"API access included"}},
      {"api access text", R"({"api.access_enabled": "true"})", {}},
      {"text rate only", R"({"rate_limit.text_rpm": 60, "rate_limit.image_rpm": 0, "rate_limit.video_rpm": 0})",
       {"Rate limits: text 60/min, image -/min, video -/min"}},
      {"rate order", R"({"rate_limit.text_rpm": 1, "rate_limit.image_rpm": 2, "rate_limit.video_rpm": 3})",
       {"Rate limits: text 1/min, image 2/min, video 3/min"}},
      {"jobs", R"({"marketplace.max_jobs_per_period": 4})", {"4 marketplace job(s) per period"}},
      {"only discount", R"({"billing.discount_pct": 5})", {"5% billing adjustment"}},
      {"negative and zero", R"({"agents.max_agents": -2, "api_keys.max_keys": 0})", {}},
      {"not finite", R"({"agents.max_agents": "Infinity", "resources.build_minutes_limit": "NaN"})", {}},
      {"other keys ignored", R"({"unknown.key": 5})", {}},
  };
  for (const auto& c : cases) {
    // All cases share one EXPECT line, so the trace is what names the failing case in the output.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines(parseJson(c.entitlements), labels), c.expected);
  }
}

TEST(ActivationPlanTest, AtMostEightLinesInStepOrder) {
  // Each of these eleven entitlements would give a line by itself. The cap of eight cuts the rate
  // limits, marketplace jobs and billing adjustment, which come last in step order. They are
  // listed first here, so the result cannot simply follow the order of the input.
  const Json all = parseJson(R"({
    "billing.discount_pct": 5, "marketplace.max_jobs_per_period": 4, "rate_limit.text_rpm": 60,
    "api.access_enabled": true, "api_keys.max_keys": 2, "agents.max_agents": 3,
    "resources.s3_storage_gb_limit": 10, "resources.build_minutes_limit": 100,
    "resources.compute_credits_usd_limit": 20, "models.allowed_names": ["*"], "models.allowed_types": ["chat"]
  })");
  EXPECT_EQ(lines(all), (QStringList{"Model types: Chat", "All model names included", "20 compute credits included",
                                     "100 build minutes included", "10 GB storage included", "Up to 3 agent(s)",
                                     "2 API key(s)", "API access included"}));
  // The same eight steps in the same order, with only the wording changed. The labels map is
  // empty, so the name of the chat type comes from the strings object.
  EXPECT_EQ(lines(all, {}, chineseStrings),
            (QStringList{"模型类型：对话", "包含全部模型", "包含 20 计算积分", "包含 100 构建分钟", "包含 10 GB 存储",
                         "最多 3 个 Agent", "2 个 API Key", "包含 API 访问"}));
  EXPECT_EQ(lines(parseJson(R"({"models.allowed_types": ["*"]})"), {}, chineseStrings), QStringList{"包含全部模型类型"});
}

TEST(MobileBillingProductRouteTest, FallbacksAndDroppedRoutes) {
  // Of the four entries, the one with an empty product_id and the bare string are dropped. The
  // empty status of the first route counts as missing and becomes "draft", and its price given as
  // text is read as a number.
  const ActivationPlan plan = ActivationPlan::fromJson(parseJson(R"({"billing_period": "month",
    "mobile_billing_product_routes": [
      {"provider": "google_play", "platform": "android", "billing_period": "month", "product_id": "pro_m",
       "package_id": "com.vorlix.app", "display_price": "19.9", "currency": "cny", "status": ""},
      {"provider": "google_play", "product_id": ""},
      {"provider": "apple_iap", "productId": "ios_m", "currency": " eur", "status": "active"},
      "x"]})"));
  ASSERT_EQ(plan.mobileBillingProductRoutes.size(), 2);
  const MobileBillingProductRoute& first = plan.mobileBillingProductRoutes[0];
  EXPECT_EQ(first.currency, "CNY");
  EXPECT_EQ(first.status, "draft");
  EXPECT_EQ(first.displayPrice.get<double>(), 19.9);
  EXPECT_EQ(plan.mobileBillingProductRoutes[1].currency, " EUR");  // upper-cased, not trimmed
  EXPECT_EQ(MobileBillingProductRoute::fromJson(Json{{"currency", 3}}).currency, "USD");
  // An empty object still parses to a route with defaults. Leaving out routes without a product id
  // is therefore done while the plan is parsed, not here.
  EXPECT_EQ(MobileBillingProductRoute::fromJson(Json::object()).status, "draft");
}

TEST(MobileBillingProductRouteTest, GooglePlayRouteMatchesExactly) {
  // The product id comes last so that it can name the reason a route should be passed over, and a
  // wrong match shows up by that name in the failure.
  const auto route = [](const char* provider, const char* platform, const char* period, const char* package,
                        const char* status, const char* product) {
    // The values are positional and their order differs from the parameters: product goes before
    // package, and status goes last. Nearly all are text, so a swapped pair would still compile.
    return MobileBillingProductRoute{provider, platform, period, product, package, 0, "USD", status};
  };
  // The plan is filled directly, without fromJson, so the lookup sees exactly these values.
  ActivationPlan plan;
  plan.billingPeriod = QStringLiteral("month");
  // Each of the first four routes differs from a full match in a single field, so every condition
  // is tested alone. The last two both match, and the earlier one must be returned.
  plan.mobileBillingProductRoutes = {
      route("google_play", "android", "monthly", "com.app", "active", "wrong-period"),
      route("google_play", "android", "month", "com.app", "draft", "not-active"),
      route("Google_play", "android", "month", "com.app", "active", "wrong-case"),
      route("google_play", "ios", "month", "com.app", "active", "wrong-platform"),
      route("google_play", "android", "month", "com.app", "active", "match"),
      route("google_play", "android", "month", "com.app", "active", "second"),
  };
  // The result is dereferenced on the next line, so the test has to stop here if nothing was
  // found.
  ASSERT_TRUE(plan.googlePlayRouteForPackage(QStringLiteral("com.app")));
  EXPECT_EQ(plan.googlePlayRouteForPackage(QStringLiteral("com.app"))->productId, "match");
  EXPECT_FALSE(plan.googlePlayRouteForPackage(QStringLiteral("com.App")));
  // With the period as the only mismatch and no other route to fall back on, the lookup comes back
  // empty: "monthly" is not treated as "month".
  plan.mobileBillingProductRoutes = {route("google_play", "android", "monthly", "com.app", "active", "m")};
  EXPECT_FALSE(plan.googlePlayRouteForPackage(QStringLiteral("com.app")));
}

TEST(PlanNumberTextTest, FormatNumber) {
  // Values are rounded to two decimals and then lose trailing zeros: 2.499 becomes 2.50 and prints
  // as 2.5. Zeros before the decimal point stay, so 100 is not cut to 1. A value that rounds to
  // zero loses its minus sign, and 1e15 is written out without an exponent.
  const struct {
    double value;
    const char* text;
  } cases[] = {{3, "3"},        {10, "10"},   {100, "100"}, {7.10, "7.1"}, {10.5, "10.5"}, {2.499, "2.5"},
               {0.001, "0"},    {100.001, "100"}, {12.5, "12.5"}, {-1.25, "-1.25"}, {-0.001, "0"}, {1e15, "1000000000000000"}};
  for (const auto& c : cases) EXPECT_EQ(formatNumber(c.value), c.text) << c.value;
  // This is 2^53 + 1, which a double cannot hold. Passing through double would print a number
  // ending in 992.
  EXPECT_EQ(formatNumber(Json(9007199254740993)), "9007199254740993");  // integers print exactly
  EXPECT_EQ(formatNumber(Json(2.5)), "2.5");
  EXPECT_EQ(formatNumber(std::numeric_limits<double>::infinity()), "0");
}

TEST(PlanNumberTextTest, JoinLimited) {
  EXPECT_EQ(joinLimited({}), "");
  EXPECT_EQ(joinLimited({"A"}), "A");
  // Exactly two items is the boundary: both are shown and no count is added.
  EXPECT_EQ(joinLimited({"A", "B"}), "A, B");
  EXPECT_EQ(joinLimited({"A", "B", "C"}), "A, B +1 more");
  // The count covers only the hidden items, 5 - 2 = 3, and follows a space instead of a comma.
  EXPECT_EQ(joinLimited({"A", "B", "C", "D", "E"}), "A, B +3 more");
}

}  // namespace
}  // namespace vorlix
