// The readers of the plans reply's "current" and the page's small text helpers.
#include <gtest/gtest.h>

#include "app/features/onboarding/service_activation_page.h"

namespace vorlix {
namespace {

Json parse(const char* text) { return Json::parse(text); }

// One shape of "current" and what each reader should make of it. An inactive row expects no key,
// though it may still expect a name, as the plan without a subscription does.
struct CurrentCase {
  const char* current;
  bool active;
  std::optional<QString> key;
  std::optional<QString> name;
};

class CurrentReaders : public ::testing::TestWithParam<CurrentCase> {};

TEST_P(CurrentReaders, ReadActiveStateKeyAndName) {
  const CurrentCase& c = GetParam();
  const Json current = parse(c.current);
  EXPECT_EQ(hasActiveServiceFromPlans(current), c.active) << c.current;
  EXPECT_EQ(activeServicePlanKeyFromPlans(current), c.key) << c.current;
  EXPECT_EQ(activeServicePlanNameFromPlans(current), c.name) << c.current;
  // The && stops at inactive rows, so shapes without members, such as null and [1], are not
  // indexed here. One active row has true as its "subscription": the service counts as active and
  // still yields no subscription object.
  EXPECT_EQ(activeServiceSubscriptionFromPlans(current).has_value(),
            c.active && current["subscription"].is_object())
      << c.current;
}

// A blank marketingName gives way to marketing_name, a numeric one to name, and a plan with just a
// key is named by it. Texts are trimmed, so " pro " reads as "pro" and a key of two spaces as
// none. A deniedReason of "expired" makes the service inactive despite its subscription; a null
// one does not.
INSTANTIATE_TEST_SUITE_P(
    Shapes, CurrentReaders,
    ::testing::Values(
        CurrentCase{"null", false, std::nullopt, std::nullopt},
        CurrentCase{"[1]", false, std::nullopt, std::nullopt},
        CurrentCase{R"({"plan": {"key": "pro", "name": "Pro"}, "subscription": null})", false, std::nullopt,
                    QStringLiteral("Pro")},
        CurrentCase{R"({"plan": {"key": "pro"}})", false, std::nullopt, QStringLiteral("pro")},
        CurrentCase{R"({"plan": {"key": " pro ", "marketingName": "  ", "marketing_name": " Pro plan "},
                        "subscription": {"source": "stripe_auto"}})",
                    true, QStringLiteral("pro"), QStringLiteral("Pro plan")},
        CurrentCase{R"({"plan": {"key": "pro", "marketingName": 5, "name": "Named"}, "subscription": {}})", true,
                    QStringLiteral("pro"), QStringLiteral("Named")},
        CurrentCase{R"({"plan": {"key": "pro"}, "subscription": {}, "deniedReason": "expired"})", false,
                    std::nullopt, QStringLiteral("pro")},
        CurrentCase{R"({"plan": {"key": "pro"}, "subscription": {}, "deniedReason": null})", true,
                    QStringLiteral("pro"), QStringLiteral("pro")},
        CurrentCase{R"({"plan": {"key": "  "}, "subscription": true})", true, std::nullopt, std::nullopt},
        CurrentCase{R"({"plan": "pro", "subscription": {}})", true, std::nullopt, std::nullopt}));

struct SubscriptionCase {
  const char* subscription;
  QString source;
  bool autoRenew;
  std::optional<QDateTime> periodEnd;
  bool googlePlay;
};

class SubscriptionReader : public ::testing::TestWithParam<SubscriptionCase> {};

TEST_P(SubscriptionReader, ReadsSourceRenewalAndPeriodEnd) {
  const SubscriptionCase& c = GetParam();
  const ActiveServiceSubscription s = ActiveServiceSubscription::fromJson(parse(c.subscription));
  // QString treats null and empty as equal, so a row's QString() stands for either.
  EXPECT_EQ(s.source, c.source) << c.subscription;
  EXPECT_EQ(s.autoRenew, c.autoRenew) << c.subscription;
  // QDateTime equality compares the moment and not the offset, so 10:30+02:00 matches 08:30 UTC.
  EXPECT_EQ(s.currentPeriodEnd, c.periodEnd) << c.subscription;
  EXPECT_EQ(s.isGooglePlay(), c.googlePlay) << c.subscription;
}

const QDateTime kApril = QDateTime(QDate(2026, 4, 1), QTime(8, 30), Qt::UTC);

// Renewal is on unless a boolean says otherwise: false in auto_renew wins over true in autoRenew,
// while the text "false" and the number 0 are ignored. A null currentPeriodEnd falls back to
// current_period_end, but the unreadable "soon" does not and leaves the end unset.
INSTANTIATE_TEST_SUITE_P(
    Fields, SubscriptionReader,
    ::testing::Values(
        SubscriptionCase{"{}", QString(), true, std::nullopt, false},
        SubscriptionCase{R"({"source": " stripe_auto ", "autoRenew": false})", QStringLiteral("stripe_auto"), false,
                         std::nullopt, false},
        SubscriptionCase{R"({"autoRenew": true, "auto_renew": false})", QString(), false, std::nullopt, false},
        SubscriptionCase{R"({"autoRenew": "false", "auto_renew": 0})", QString(), true, std::nullopt, false},
        SubscriptionCase{R"({"source": "google_play_auto", "currentPeriodEnd": "2026-04-01T08:30:00Z"})",
                         QStringLiteral("google_play_auto"), true, kApril, true},
        SubscriptionCase{R"({"currentPeriodEnd": null, "current_period_end": "2026-04-01T10:30:00+02:00"})", QString(),
                         true, kApril, false},
        SubscriptionCase{R"({"currentPeriodEnd": "soon", "current_period_end": "2026-04-01T08:30:00Z"})", QString(),
                         true, std::nullopt, false},
        SubscriptionCase{R"({"source": 3, "currentPeriodEnd": 1775000000})", QString(), true, std::nullopt, false}));

TEST(PlansTextHelpers, StringMapNumbersAndLists) {
  // A null value keeps its key with an empty text, and the number 3 becomes "3". Input that is not
  // an object gives an empty map.
  const QHash<QString, QString> labels = onboarding::stringMap(parse(R"({"a": "Alpha", "b": null, "c": 3})"));
  EXPECT_EQ(labels, (QHash<QString, QString>{{"a", "Alpha"}, {"b", ""}, {"c", "3"}}));
  EXPECT_TRUE(onboarding::stringMap(parse(R"(["a"])")).isEmpty());
  EXPECT_TRUE(onboarding::stringMap(Json()).isEmpty());

  // Values are rounded and lose trailing zeros after the point: 2.499 becomes 2.5 and 0.001
  // becomes 0. The zeros of 100 belong to the whole part and stay.
  const std::pair<double, const char*> numbers[] = {{3, "3"}, {7.10, "7.1"}, {100.001, "100"}, {2.499, "2.5"},
                                                     {0.001, "0"}, {10.5, "10.5"}};
  for (const auto& [value, text] : numbers) EXPECT_EQ(onboarding::formatNumber(value), QLatin1String(text)) << value;
  EXPECT_EQ(onboarding::joinLimited({"A", "B"}), "A, B");
  // Two names are written out and the rest counted, so five names give 5 - 2 = 3 more.
  EXPECT_EQ(onboarding::joinLimited({"A", "B", "C"}), "A, B +1 more");
  EXPECT_EQ(onboarding::joinLimited({"A", "B", "C", "D", "E"}), "A, B +3 more");
}

}  // namespace
}  // namespace vorlix
