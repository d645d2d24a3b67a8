// The usage page's rules: presets, amounts, token counts, times, errors and the chart's
// aggregation and geometry.
#include <gtest/gtest.h>

#include <QTimeZone>

#include <stdexcept>

#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/features/usage/usage_page_rules.h"

namespace vorlix {
namespace {

using namespace usage;

// Noon is the default hour, so a case that gives only a date stays well clear of midnight.
QDateTime utc(int y, int m, int d, int h = 12, int min = 0) { return QDateTime(QDate(y, m, d), QTime(h, min), Qt::UTC); }

TEST(UsagePresets, ResolveOnTheUtcDate) {
  struct Case {
    QDateTime now;
    UsageRangePreset preset;
    const char* from;
    const char* to;
  };
  // Both ends of a range are counted: seven days up to 2025-01-01 start on 2024-12-26, six days
  // back, and thirty up to 2026-03-07 start on 2026-02-06, 29 days back. lastMonth ignores the day
  // of the month and must cope with January, which leads into the year before, and with a leap
  // February, which ends on the 29th.
  const Case cases[] = {
      {utc(2025, 1, 1, 0, 30), UsageRangePreset::sevenDays, "2024-12-26", "2025-01-01"},
      {utc(2025, 1, 1, 0, 30), UsageRangePreset::lastMonth, "2024-12-01", "2024-12-31"},
      {utc(2025, 1, 1, 0, 30), UsageRangePreset::oneDay, "2025-01-01", "2025-01-01"},
      {utc(2025, 1, 1, 0, 30), UsageRangePreset::monthToDate, "2025-01-01", "2025-01-01"},
      {utc(2026, 3, 7), UsageRangePreset::sevenDays, "2026-03-01", "2026-03-07"},
      {utc(2026, 3, 7), UsageRangePreset::thirtyDays, "2026-02-06", "2026-03-07"},
      {utc(2026, 3, 7), UsageRangePreset::lastMonth, "2026-02-01", "2026-02-28"},
      {utc(2024, 3, 7), UsageRangePreset::lastMonth, "2024-02-01", "2024-02-29"},
      // 23:30 at two hours west of UTC is already the next UTC day.
      {QDateTime(QDate(2026, 3, 7), QTime(23, 30), QTimeZone(-7200)), UsageRangePreset::oneDay, "2026-03-08", "2026-03-08"},
  };
  for (const Case& c : cases) {
    const UsageRange range = resolvePreset(c.preset, c.now);
    // The instant and the preset's number are printed because a failure inside the loop would
    // otherwise not tell which row it came from.
    EXPECT_EQ(range.from, c.from) << c.now.toString(Qt::ISODate).toStdString() << " " << int(c.preset);
    EXPECT_EQ(range.to, c.to) << c.now.toString(Qt::ISODate).toStdString() << " " << int(c.preset);
  }
  // Years below 1000 are padded to four digits, which keeps ISO dates the same length and in order
  // when compared as text.
  EXPECT_EQ(isoDate(QDate(987, 2, 3)), "0987-02-03");
  EXPECT_EQ(presetLabel(UsageRangePreset::monthToDate, false), "MTD");
  EXPECT_EQ(presetLabel(UsageRangePreset::lastMonth, true), "上月");
}

TEST(UsageTexts, AmountsTokensAndTimes) {
  // The columns are dollars, credits instead of money, Chinese, decimals and the expected text.
  // One dollar is 100 credits, so 12.5 becomes 1,250 and 0.00012345 becomes 0.012345. Credits drop
  // trailing zeros (0.5 at eight decimals is "50"), while money keeps its two ("$12.50"), and a
  // minus sign follows the dollar sign.
  const std::tuple<double, bool, bool, int, const char*> amounts[] = {
      {12.5, false, false, 2, "$12.50"},
      {-1, false, false, 2, "$-1.00"},
      {12.5, true, false, 2, "1,250 credits"},
      {12.5, true, true, 2, "1,250 积分"},
      {0.00012345, true, false, 8, "0.012345 credits"},
      {0.5, true, false, 8, "50 credits"},
  };
  for (const auto& [usd, pack, zh, decimals, expected] : amounts) {
    EXPECT_EQ(usageAmount(usd, pack, zh, decimals), QString::fromUtf8(expected)) << usd;
  }
  // The unit is chosen before rounding: 999,999 is still below a million, so it is divided by
  // 1,000 and rounds to "1000K", not "1M". One decimal is kept unless it is zero, as 1,240,000
  // gives "1.2M" and 1,000 gives "1K". Zero and negative counts show a dash.
  const std::pair<qint64, const char*> tokens[] = {
      {1'000'000, "1M"}, {1'240'000, "1.2M"}, {2'340'000, "2.3M"}, {1'000, "1K"}, {1'500, "1.5K"},
      {999'999, "1000K"}, {999, "999"},        {1, "1"},             {0, "—"},    {-5, "—"},
  };
  for (const auto& [count, expected] : tokens) EXPECT_EQ(formatTokens(count), QString::fromUtf8(expected)) << count;
  // Stamps with an offset are moved to UTC before the date is taken, so 23:30 at -02:00 reads
  // 01:30 on the next day. Text that is no time comes back unchanged, and an empty stamp stays
  // empty without a "UTC" suffix.
  const std::tuple<const char*, bool, const char*> times[] = {
      {"2026-03-07T14:05:00Z", false, "2026-03-07 14:05 UTC"},
      {"2026-03-07T14:05:00Z", true, "2026-03-07 UTC"},
      {"2026-03-07T23:30:00-02:00", false, "2026-03-08 01:30 UTC"},
      {"yesterday", false, "yesterday"},
      {"", true, ""},
  };
  for (const auto& [stamp, dayOnly, expected] : times) EXPECT_EQ(formatUtc(stamp, dayOnly), expected) << stamp;
}

TEST(UsageTexts, ErrorMessages) {
  // Three paths: a request error shows its own message, another exception loses a leading
  // "Exception: ", and a billing error has its message replaced by a text from the string table,
  // which is why only that one is tried in both languages.
  EXPECT_EQ(usageErrorMessage(englishStrings, ApiRequestException(QStringLiteral("Quota service down"), 500)),
            "Quota service down");
  EXPECT_EQ(usageErrorMessage(englishStrings, std::runtime_error("Exception: Quota service down")), "Quota service down");
  EXPECT_EQ(usageErrorMessage(englishStrings, ApiBillingRequiredException(QStringLiteral("billing"), 402)),
            "Add billing or credits to continue chatting.");
  EXPECT_EQ(usageErrorMessage(chineseStrings, ApiBillingRequiredException(QStringLiteral("billing"), 402)),
            QStringLiteral("添加计费方式或充值后即可继续聊天。"));
}

UsageDailyBucket bucket(const char* day, const char* model, double spend) {
  return {QString::fromLatin1(day), QString::fromLatin1(model), spend};
}

TEST(UsageChartData, AggregatesByDayAndModel) {
  // The days are out of order on purpose, since rows must come out sorted. The last two buckets
  // lack a day or a model and are dropped: were the 9 for "a" counted, "a" would lead with 10, but
  // b's 3 + 1 = 4 beats a's 1.
  const QList<UsageDailyBucket> buckets{bucket("2026-03-02", "a", 1), bucket("2026-03-01", "b", 3),
                                        bucket("2026-03-02", "b", 1), bucket("", "a", 9), bucket("2026-03-03", "", 9)};
  const UsageChartData daily = UsageChartData::fromBuckets(buckets, UsageChartMode::daily);
  EXPECT_EQ(daily.models, QStringList({"b", "a"}));
  ASSERT_EQ(daily.rows.size(), 2);
  EXPECT_EQ(daily.rows[0].day, "2026-03-01");
  // Values follow the order of models, so this is b = 3 and a = 0; a model without spend on a day
  // still gets its zero.
  EXPECT_EQ(daily.rows[0].values, QList<double>({3, 0}));
  EXPECT_EQ(daily.rows[1].values, QList<double>({1, 1}));
  const UsageChartData cumulative = UsageChartData::fromBuckets(buckets, UsageChartMode::cumulative);
  // Each row adds the rows before it, per model: b is 3 + 1 and a is 0 + 1.
  EXPECT_EQ(cumulative.rows[1].values, QList<double>({4, 1}));

  // Equal totals keep the order of first appearance; the same day and model add up.
  const UsageChartData tie = UsageChartData::fromBuckets(
      {bucket("2026-03-01", "x", 2), bucket("2026-03-01", "y", 1), bucket("2026-03-01", "y", 1)}, UsageChartMode::daily);
  EXPECT_EQ(tie.models, QStringList({"x", "y"}));
  EXPECT_EQ(tie.rows[0].values, QList<double>({2, 2}));
  EXPECT_TRUE(UsageChartData::fromBuckets({bucket("", "a", 1)}, UsageChartMode::daily).rows.isEmpty());
}

// Consecutive days from 2026-03-01 with a single model, so each row's total is simply `each` and
// the chart's scale is known beforehand.
UsageChartData days(int n, double each = 1) {
  QList<UsageDailyBucket> buckets;
  for (int i = 0; i < n; ++i) {
    buckets.append({QDate(2026, 3, 1).addDays(i).toString(Qt::ISODate), QStringLiteral("m"), each});
  }
  return UsageChartData::fromBuckets(buckets, UsageChartMode::daily);
}

QList<int> labelledRows(const UsageChartScene& scene) {
  QList<int> rows;
  for (const auto& label : scene.dayLabels) rows.append(label.row);
  return rows;
}

// The first grid line is the zero line at the plot's bottom, so the labels come out in rising
// order.
QStringList axis(const UsageChartScene& scene) {
  QStringList labels;
  for (const auto& line : scene.gridLines) labels.append(line.label);
  return labels;
}

TEST(UsageChartGeometry, SlotsBarsAndDayLabels) {
  // The plot runs from x = 48 to 12 short of the right edge: 700 - 48 - 12 = 640, or 64 for each
  // of ten days. A bar takes 0.62 of its slot but at most 28; here 0.62 * 64 = 39.68 is cut to 28.
  const UsageChartScene ten = layoutUsageChart(days(10), false, QSizeF(700, 240));
  EXPECT_DOUBLE_EQ(ten.slotWidth, 64);
  EXPECT_DOUBLE_EQ(ten.barWidth, 28);
  // Every second day is labelled, and the last day gets a label even though it falls outside that
  // step.
  EXPECT_EQ(labelledRows(ten), QList<int>({0, 2, 4, 6, 8, 9}));
  EXPECT_EQ(ten.dayLabels[0].text, "3/1");
  EXPECT_EQ(ten.dayLabels[0].rect, QRectF(48, 218, 64, kChartLabelHeight));
  // Bars stand on the plot bottom (8 + 200) and fill it for the largest total.
  EXPECT_EQ(ten.segments[0].rect, QRectF(48 + 32 - 14, 8, 28, 200));

  // With 740 / 30, about 24.7 a slot, the bar is about 15.3 wide and the limit of 28 no longer
  // applies.
  const UsageChartScene thirty = layoutUsageChart(days(30), false, QSizeF(800, 240));
  EXPECT_DOUBLE_EQ(thirty.slotWidth, 740.0 / 30);
  EXPECT_DOUBLE_EQ(thirty.barWidth, 0.62 * 740.0 / 30);
  EXPECT_EQ(labelledRows(thirty), QList<int>({0, 5, 10, 15, 20, 25, 29}));

  // Twenty days need 898, so a view of 500 gets a chart wider than itself; a view of 1000 has room
  // to spare and is filled.
  EXPECT_EQ(usageChartWidth(500, 20), 898);
  EXPECT_EQ(usageChartWidth(1000, 20), 1000);

  // Grid lines from the top down, labels right-aligned in 42 at y - 7.
  ASSERT_EQ(ten.gridLines.size(), 5);
  EXPECT_DOUBLE_EQ(ten.gridLines[0].y, 208);
  EXPECT_DOUBLE_EQ(ten.gridLines[4].y, 8);
  EXPECT_EQ(ten.gridLines[4].labelRect, QRectF(0, 1, 42, kChartLabelHeight));
  EXPECT_DOUBLE_EQ(ten.gridLines[0].x2, 688);
}

TEST(UsageChartGeometry, AxisLabelsInMoneyOrCredits) {
  // The top line is the largest day total itself, not a rounded-up figure: 0.4 dollars are 40
  // credits, and the lines between are its quarters.
  EXPECT_EQ(axis(layoutUsageChart(days(1, 0.4), true, QSizeF(600, 240))), QStringList({"0", "10", "20", "30", "40"}));
  // The quarters of 1500 are 375, 750, 1125 and 1500; from a thousand on they are shortened, so
  // 1125 reads "$1.1k".
  EXPECT_EQ(axis(layoutUsageChart(days(1, 1500), false, QSizeF(600, 240))),
            QStringList({"$0.00", "$375", "$750", "$1.1k", "$1.5k"}));
  // Three days of 2 dollars still scale to 200 credits, because the largest single day counts and
  // not the sum of the days.
  EXPECT_EQ(axis(layoutUsageChart(days(3, 2), true, QSizeF(600, 240))), QStringList({"0", "50", "100", "150", "200"}));
  EXPECT_EQ(axis(layoutUsageChart(days(3, 2), false, QSizeF(600, 240))),
            QStringList({"$0.00", "$0.50", "$1.00", "$1.50", "$2.00"}));
  // A chart without spend keeps its five lines, all at zero, and must not divide by its largest
  // total.
  const UsageChartScene zero = layoutUsageChart(days(4, 0), false, QSizeF(600, 240));
  EXPECT_EQ(axis(zero), QStringList({"$0.00", "$0.00", "$0.00", "$0.00", "$0.00"}));
  EXPECT_TRUE(zero.segments.isEmpty());
  EXPECT_EQ(shortMoney(25.4), "$25");
  EXPECT_EQ(shortMoney(2.5), "$2.50");
}

TEST(UsageChartGeometry, ARefundCountsButDrawsNoSegment) {
  const UsageChartData data = UsageChartData::fromBuckets(
      {bucket("2026-03-01", "a", 2), bucket("2026-03-01", "b", -1), bucket("2026-03-02", "b", 3)}, UsageChartMode::daily);
  EXPECT_EQ(data.models, QStringList({"a", "b"}));  // b's total is 2 as well: first seen wins
  EXPECT_DOUBLE_EQ(data.rows[0].total(), 1);
  const UsageChartScene scene = layoutUsageChart(data, false, QSizeF(400, 240));
  // Of three buckets only two are drawn: a's 2 on the first day and b's 3 on the second. b's -1
  // lowers the first day's total to 1 but has no height to draw.
  ASSERT_EQ(scene.segments.size(), 2);
  EXPECT_EQ(scene.segments[0].model, 0);
  EXPECT_EQ(scene.segments[1].row, 1);
  // Scaled by the largest day total, 3: a's 2 is two thirds of the plot.
  EXPECT_DOUBLE_EQ(scene.segments[0].rect.height(), 2 * 200 / 3.0);
}

TEST(UsageChartColours, ACycleOfSixFromTheTheme) {
  // The roles left unset here make the fallbacks visible: slot 2 takes secondary and slot 3 takes
  // onSurface.
  ColorRoles c;
  c.primary = Qt::red;
  c.secondary = Qt::green;
  c.onSurface = Qt::black;
  EXPECT_EQ(chartColor(c, 0), QColor(Qt::red));
  EXPECT_EQ(chartColor(c, 2), QColor(Qt::green));  // no tertiary
  EXPECT_EQ(chartColor(c, 3), QColor(Qt::black));  // no on-surface-variant
  // The alpha is compared with a tolerance because QColor stores it as an integer.
  EXPECT_NEAR(chartColor(c, 4).alphaF(), 0.65, 0.01);
  EXPECT_EQ(chartColor(c, 6), QColor(Qt::red));
}

}  // namespace
}  // namespace vorlix
