// The lenient number rule and the other readers of the billing and plan records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/core/errors.h"
#include "app/core/json/json_read.h"
#include "app/features/billing/billing_models.h"

namespace vorlix {
namespace {

using json_read::parseNumber;

// Json stores integers and reals as different types, so a case must say which one it expects: "12"
// and "12.0" have the same value but not the same kind.
enum class Kind { none, integer, real };

struct NumberCase {
  const char* text;
  Kind kind;
  double value;  // for integers, the exact value as a double
};

// The form of the text decides the kind, not the value: "1e3" is a real although 1000 is whole.
// Blanks around the number are dropped, but one inside it, as in "1 2", refuses the text.
// Hexadecimal exists for integers only, so "0x1F" is 31 while "0x1.8" is refused.
TEST(LenientNumberTest, ParsesIntegersFirstThenReals) {
  const double inf = std::numeric_limits<double>::infinity();
  // Several refused rows are texts that strtod would accept, such as "inf", "nan", "infinity" and
  // "0x1.8". Overflow is not a refusal: "1e400" gives infinity and "1e-400" gives 0.
  const NumberCase cases[] = {
      {"12", Kind::integer, 12},
      {"  12\t\n", Kind::integer, 12},
      {"\u00a012\u00a0", Kind::integer, 12},  // no-break spaces count as blanks
      {"\ufeff7", Kind::integer, 7},
      {"-7", Kind::integer, -7},
      {"+5", Kind::integer, 5},
      {"007", Kind::integer, 7},
      {"0x1F", Kind::integer, 31},
      {"-0x10", Kind::integer, -16},
      {"9223372036854775807", Kind::integer, 9223372036854775807.0},
      {"-9223372036854775808", Kind::integer, -9223372036854775808.0},
      {"9223372036854775808", Kind::real, 9223372036854775808.0},  // past 64 bits: a real
      {"1.5", Kind::real, 1.5},
      {"-1.5", Kind::real, -1.5},
      {"12.0", Kind::real, 12},
      {".5", Kind::real, 0.5},
      {"5.", Kind::real, 5},
      {"1e3", Kind::real, 1000},
      {"-1.5E-2", Kind::real, -0.015},
      {"+.12e-9", Kind::real, 0.12e-9},
      {"1e400", Kind::real, inf},
      {"-1e400", Kind::real, -inf},
      {"1e-400", Kind::real, 0},
      {"Infinity", Kind::real, inf},
      {"-Infinity", Kind::real, -inf},
      {"+Infinity", Kind::real, inf},
      {"", Kind::none, 0},
      {"   ", Kind::none, 0},
      {"abc", Kind::none, 0},
      {"1,5", Kind::none, 0},
      {"1 2", Kind::none, 0},
      {"--1", Kind::none, 0},
      {"1e", Kind::none, 0},
      {".", Kind::none, 0},
      {"0x", Kind::none, 0},
      {"0x1.8", Kind::none, 0},
      {"inf", Kind::none, 0},
      {"infinity", Kind::none, 0},
      {"nan", Kind::none, 0},
      {"\u0661\u0662", Kind::none, 0},  // other scripts' digits are not digits here
      {"12px", Kind::none, 0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Json> parsed = parseNumber(QString::fromUtf8(c.text));
    if (c.kind == Kind::none) {
      EXPECT_FALSE(parsed.has_value());
      continue;
    }
    ASSERT_TRUE(parsed.has_value());
    // The largest 64-bit integer and the number after it both round to the same double, so the
    // value check below cannot tell those two rows apart; the type checks do.
    EXPECT_EQ(parsed->is_number_integer(), c.kind == Kind::integer);
    EXPECT_EQ(parsed->is_number_float(), c.kind == Kind::real);
    EXPECT_EQ(parsed->get<double>(), c.value);
  }
  // NaN is not equal to itself, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(parseNumber(u"NaN")->get<double>()));
  EXPECT_TRUE(std::isnan(parseNumber(u" -NaN ")->get<double>()));
  // Read as a 64-bit integer because a double would hide a slip in the last digit:
  // -9223372036854775807 rounds to the same double.
  EXPECT_EQ(parseNumber(u"-9223372036854775808")->get<qint64>(), std::numeric_limits<qint64>::min());
}

// Here a value that cannot be read becomes the integer 0 instead of nothing, and that includes
// true, null, arrays and objects.
TEST(LenientNumberTest, NumberValueKeepsNumbersAndReadsTexts) {
  const struct {
    Json raw;
    Json expected;
  } cases[] = {
      {Json(12), Json(12)},          {Json(12.0), Json(12.0)},     {Json(-0.5), Json(-0.5)},
      {Json("19.9"), Json(19.9)},    {Json("12"), Json(12)},       {Json("abc"), Json(0)},
      {Json(""), Json(0)},           {Json(true), Json(0)},        {Json(nullptr), Json(0)},
      {Json::array({1}), Json(0)},   {Json::object(), Json(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw.dump());
    const Json got = json_read::numberValue(c.raw);
    // The values are compared as doubles, under which 12 and 12.0 are equal, so the type needs its
    // own check.
    EXPECT_EQ(got.is_number_integer(), c.expected.is_number_integer());
    EXPECT_EQ(got.get<double>(), c.expected.get<double>());
  }
  // An integer from parsed JSON text (held unsigned) stays an integer.
  EXPECT_TRUE(json_read::numberValue(parseJson("12")).is_number_integer());
}

// The nullable readers report an unusable value as absent where numberValue gives 0. Texts are
// still parsed for numbers, but a number is not turned into a string.
TEST(LenientReadersTest, NullableNumberAndString) {
  EXPECT_EQ(json_read::nullableNum(Json(nullptr)), std::nullopt);
  EXPECT_EQ(json_read::nullableNum(Json(3)), 3.0);
  EXPECT_EQ(json_read::nullableNum(Json(" 2.5 ")), 2.5);
  EXPECT_EQ(json_read::nullableNum(Json("x")), std::nullopt);
  EXPECT_EQ(json_read::nullableNum(Json(false)), std::nullopt);

  EXPECT_EQ(json_read::nullableString(Json(" ")), QStringLiteral(" "));  // never trimmed
  EXPECT_EQ(json_read::nullableString(Json(" eur")), QStringLiteral(" eur"));
  EXPECT_EQ(json_read::nullableString(Json("")), std::nullopt);
  EXPECT_EQ(json_read::nullableString(Json(3)), std::nullopt);
  EXPECT_EQ(json_read::nullableString(Json(nullptr)), std::nullopt);
}

// The size of a number decides its unit: up to 100000000000 it counts seconds and is multiplied by
// 1000, above that it is already milliseconds. So 1700000000 and 1700000000000 name the same
// instant.
TEST(LenientReadersTest, DatesFromTextsAndNumbers) {
  const QDateTime instant = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
  EXPECT_EQ(json_read::dateValue(Json(1700000000)), instant);
  EXPECT_EQ(json_read::dateValue(Json(1700000000000)), instant);
  EXPECT_EQ(json_read::dateValue(Json(1700000000.0)), instant);
  // The boundary: 100000000000 itself is seconds, the next integer milliseconds.
  EXPECT_EQ(json_read::dateValue(Json(100000000000))->toMSecsSinceEpoch(), 100000000000000);
  EXPECT_EQ(json_read::dateValue(Json(100000000001))->toMSecsSinceEpoch(), 100000000001);
  // Truncated toward zero to whole milliseconds.
  EXPECT_EQ(json_read::dateValue(Json(1.0019))->toMSecsSinceEpoch(), 1001);
  // -1.0019 seconds are -1001.9 milliseconds; rounding down would give -1002 here, which the
  // positive case cannot show.
  EXPECT_EQ(json_read::dateValue(Json(-1.0019))->toMSecsSinceEpoch(), -1001);
  EXPECT_EQ(json_read::dateValue(Json(100000000001.9))->toMSecsSinceEpoch(), 100000000001);
  // QDateTime compares instants whatever their time zone, so the equalities above would also pass
  // for a local time.
  EXPECT_EQ(json_read::dateValue(Json(1700000000))->timeSpec(), Qt::UTC);
  // Outside the range of instants: none rather than a wrapped value.
  EXPECT_EQ(json_read::dateValue(Json(1e300)), std::nullopt);

  // A text without a zone is local time, and a date alone is local midnight; only the trailing Z
  // makes it UTC. Comparing in local time keeps the test independent of the machine's zone.
  const QDateTime local = *json_read::dateValue(Json("2024-03-01T10:00:00"));
  EXPECT_EQ(local.toLocalTime().time(), QTime(10, 0));
  EXPECT_EQ(local.toLocalTime().date(), QDate(2024, 3, 1));
  EXPECT_EQ(*json_read::dateValue(Json("2024-03-01")), QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::LocalTime));
  EXPECT_EQ(*json_read::dateValue(Json("2024-03-01T10:00:00Z")),
            QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC));
  for (const Json& none : {Json(""), Json("no date"), Json(true), Json(nullptr), Json::object()}) {
    EXPECT_EQ(json_read::dateValue(none), std::nullopt) << none.dump();
  }
}

// A value of the wrong type reads as an empty object or list, not as an error. Lists also drop the
// elements that are not objects and keep the rest in order; a single object is not wrapped into a
// list.
TEST(LenientReadersTest, MapsAndLists) {
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(json_read::mapValue(Json{{"a", 1}}), (Json{{"a", 1}}));
  EXPECT_EQ(json_read::mapValue(Json::array({1})), Json::object());
  EXPECT_EQ(json_read::mapValue(Json("x")), Json::object());
  EXPECT_EQ(json_read::listValue(Json::array({Json{{"a", 1}}, 2, "x", Json{{"b", 2}}})),
            Json::array({Json{{"a", 1}}, Json{{"b", 2}}}));
  EXPECT_EQ(json_read::listValue(Json{{"a", 1}}), Json::array());
}

// The readers as the records apply them, one case per rule.
TEST(LenientReadersTest, RecordsApplyTheRules) {
  // The two records differ in key spelling and in unit, so their equality covers both rules at
  // once.
  const BillingSubscription seconds = BillingSubscription::fromJson(Json{{"currentPeriodEnd", 1700000000}});
  const BillingSubscription millis = BillingSubscription::fromJson(Json{{"current_period_end", 1700000000000}});
  EXPECT_EQ(seconds.currentPeriodEnd, millis.currentPeriodEnd);
  // Two missing dates would compare equal as well, so the value must be shown to exist.
  ASSERT_TRUE(seconds.currentPeriodEnd);

  // The snake_case key wins when both are present, but a null under it counts as missing and the
  // camelCase key is used.
  const BillingOrg org = BillingOrg::fromJson(Json{{"account_type", "personal"}, {"accountType", "agent"}});
  EXPECT_EQ(org.accountType, "personal");
  EXPECT_EQ(BillingOrg::fromJson(Json{{"account_type", nullptr}, {"accountType", "agent"}}).accountType, "agent");

  const BillingOrg renewing = BillingOrg::fromJson(Json{{"plan_renewal_at", "2024-03-01T10:00:00"}});
  EXPECT_EQ(renewing.planRenewalAt->toLocalTime().time(), QTime(10, 0));

  // Unlike listValue, this record refuses a wrong type for its grants instead of reading an empty
  // list.
  EXPECT_THROW(CreditLots::fromJson(Json{{"grants", "x"}}), FormatException);
  // The text parses to -1.5 and is then cut toward zero, giving -1 and not -2.
  EXPECT_EQ(CouponClaimRecord::fromJson(Json{{"usageCount", "-1.5"}}).usageCount, -1);
  EXPECT_EQ(BillingPlan::fromJson(Json{{"displayCurrency", 3}}).displayCurrency, "USD");
}

}  // namespace
}  // namespace vorlix
