/*
 * Checks the conversion between dollars and credits at 100 credits to the dollar, and the two ways
 * of writing credits as text. formatCredits makes display text with thousands separators and an
 * optional unit, while editableCredits makes plain text that can be parsed again. The conversions
 * themselves do not round; floating-point noise is removed when the text is made. The last test
 * joins them: amount to text, text to number, and back to the same text.
 */
#include "app/core/text/credits.h"

#include <gtest/gtest.h>

#include <limits>

namespace vorlix {
namespace {

// usd is in dollars while expected is in credits, so 12.345678 stands for 1,234.5678 credits
// before rounding.
struct FormatCase {
  const char* name;
  double usd;
  int maximumFractionDigits;
  bool showUnit;
  const char* expected;
};

class FormatCreditsTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatCreditsTest, GroupsAndTrims) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(formatCredits(c.usd, u"u", c.maximumFractionDigits, c.showUnit),
            QString::fromUtf8(c.expected));
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Rounding happens after the multiplication: 0.00125 dollars is 0.125 credits, a tie that goes up
// to 0.13, and 0.015 gives 1.5 with no trailing zero. A negative amount that rounds to nothing
// loses its sign: -0.004 is -0.4 credits, which is "0" without decimals. NaN and both infinities
// are written as zero, so none of them ever shows as a word.
INSTANTIATE_TEST_SUITE_P(
    Rules, FormatCreditsTest,
    ::testing::Values(FormatCase{"RoundsToTwoDecimals", 12.345678, 2, true, "1,234.57 u"},
                      FormatCase{"WholeThousands", 1000, 2, true, "100,000 u"},
                      FormatCase{"NegativeKeepsGrouping", -25.5, 2, false, "-2,550"},
                      FormatCase{"NoDecimalsRoundsHalfAway", 12.345678, 0, true, "1,235 u"},
                      FormatCase{"ArithmeticNoiseRemoved", 0.07, 2, true, "7 u"},
                      FormatCase{"TrailingZeroDropped", 0.015, 2, true, "1.5 u"},
                      FormatCase{"NoGroupingBelowThousand", 9.99, 2, true, "999 u"},
                      FormatCase{"MillionsGroupTwice", 12345.6789, 2, true, "1,234,567.89 u"},
                      FormatCase{"NegativeMillions", -12345.67, 2, false, "-1,234,567"},
                      FormatCase{"ExactTieRoundsUp", 0.00125, 2, false, "0.13"},
                      FormatCase{"OneDecimalAllowed", 0.1234, 1, true, "12.3 u"},
                      FormatCase{"Zero", 0, 2, true, "0 u"},
                      FormatCase{"TinyNegativeIsZero", -0.00001, 2, true, "0 u"},
                      FormatCase{"TinyNegativeNoDecimalsIsZero", -0.004, 0, false, "0"},
                      FormatCase{"NaN", kNaN, 2, true, "0 u"},
                      FormatCase{"Infinity", kInf, 2, false, "0"},
                      FormatCase{"NegativeInfinity", -kInf, 2, true, "0 u"}),
    [](const auto& info) { return std::string(info.param.name); });

// The table's cases are registered under the Rules prefix, so this plain test can use the same
// suite name.
TEST(FormatCreditsTest, UnitIsTheCallersText) {
  // Leaving out the last two arguments shows the unit, set off by one space.
  EXPECT_EQ(formatCredits(2.5, u"积分"), QStringLiteral("250 积分"));
  EXPECT_EQ(formatCredits(2.5, u"credits", 2, false), QStringLiteral("250"));
}

struct EditableCase {
  double usd;
  const char* expected;
};

class EditableCreditsTest : public ::testing::TestWithParam<EditableCase> {};

TEST_P(EditableCreditsTest, PlainWithoutSeparators) {
  EXPECT_EQ(editableCredits(GetParam().usd), QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Rules, EditableCreditsTest,
                         ::testing::Values(EditableCase{12.3456, "1234.56"}, EditableCase{5, "500"},
                                           EditableCase{0.5, "50"},
                                           EditableCase{123456.78, "12345678"},
                                           EditableCase{-12.3456, "-1234.56"},
                                           EditableCase{0.07, "7"}, EditableCase{-0.00001, "0"},
                                           EditableCase{kNaN, "0"}));

TEST(CreditsConversionTest, HundredCreditsPerDollarWithoutRounding) {
  EXPECT_EQ(creditsToUsd(250), 2.5);
  EXPECT_EQ(usdToCredits(2.5), 250.0);
  EXPECT_EQ(formatCredits(creditsToUsd(250), u"u", 2, false), QStringLiteral("250"));

  // Integers stay integers; reals stay real, noise included.
  static_assert(std::is_same_v<decltype(usdToCredits(5)), qint64>);
  // The argument's type picks the result's type, so passing 5 or 5.0 matters to the caller.
  static_assert(std::is_same_v<decltype(usdToCredits(5.0)), double>);
  // The result is far beyond 32 bits, so the multiplication has to be done in 64.
  EXPECT_EQ(usdToCredits(qint64{90'000'000'000}), qint64{9'000'000'000'000});
  // In binary, 0.07 * 100 comes out slightly above 7. The conversion must leave that as it is; the
  // formatter is what turns it into "7".
  EXPECT_NE(usdToCredits(0.07), 7.0);
  EXPECT_DOUBLE_EQ(creditsToUsd(usdToCredits(0.07)), 0.07);
}

TEST(CreditsConversionTest, EditedCreditsRoundTripToTheSameText) {
  for (double usd : {0.01, 0.07, 1.23, 19.99, 1234.56}) {
    const QString edited = editableCredits(usd);
    // Compares texts and not doubles, since the way back may differ in the last bits. For 0.07 the
    // steps are "7", 0.07 and "7" again.
    EXPECT_EQ(editableCredits(creditsToUsd(edited.toDouble())), edited) << usd;
  }
}

}  // namespace
}  // namespace vorlix
