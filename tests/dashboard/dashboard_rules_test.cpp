// The dashboard's texts, state colours and token-trend band.
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/features/dashboard/dashboard_page_rules.h"
#include "tests/support/test_clock.h"

namespace vorlix {
namespace {

using namespace dashboard;

TEST(DashboardFormats, Tokens) {
  const std::pair<qint64, const char*> cases[] = {
      {0, "0"},           {999, "999"},           {-1500, "-1500"},    {1000, "1K"},
      {1499, "1K"},       {1500, "2K"},           {12345, "12K"},      {999999, "1000K"},
      {1000000, "1.0M"},  {1499999, "1.5M"},      {2345678, "2.3M"},
  };
  for (const auto& [count, expected] : cases) EXPECT_EQ(formatTokens(count), expected) << count;
}

TEST(DashboardFormats, VsYesterday) {
  struct Case {
    std::optional<qint64> value;
    const AppStrings* strings;
    const char* expected;
  };
  const Case cases[] = {
      {7, &englishStrings, "+7% vs yesterday"},
      {0, &englishStrings, "+0% vs yesterday"},
      {12, &englishStrings, "+12% vs yesterday"},
      {-5, &chineseStrings, "-5% 较昨日"},
      {std::nullopt, &englishStrings, "No usage yesterday"},
      {std::nullopt, &chineseStrings, "昨日暂无用量"},
  };
  for (const Case& c : cases) {
    DashboardTokenStats stats;
    stats.vsYesterday = c.value;
    EXPECT_EQ(formatVsYesterday(stats, *c.strings), QString::fromUtf8(c.expected));
  }
}

TEST(DashboardFormats, TimeAgoCountsWholeUnitsOnTheClock) {
  const test::TestClock clock;
  const std::pair<qint64, const char*> cases[] = {
      {-30, "0s ago"},          {0, "0s ago"},           {59, "59s ago"},       {90, "1m ago"},
      {59 * 60, "59m ago"},     {3600, "1h ago"},        {3 * 3600 + 59 * 60, "3h ago"},
      {23 * 3600, "23h ago"},   {25 * 3600, "1d ago"},   {48 * 3600, "2d ago"},
  };
  for (const auto& [secondsAgo, expected] : cases) {
    EXPECT_EQ(formatTimeAgo(clock.now().addSecs(-secondsAgo), clock, englishStrings), expected) << secondsAgo;
  }
  EXPECT_EQ(formatTimeAgo(clock.now().addSecs(-90), clock, chineseStrings), "1 分钟前");
}

TEST(DashboardFormats, EventMessage) {
  DashboardEvent event;
  event.messageTemplate = QStringLiteral("subAccountRequest");
  event.messageModel = QStringLiteral("m1");
  event.messageTokens = 2400;
  event.message = QStringLiteral("fallback");
  event.level = QStringLiteral("warn");
  EXPECT_EQ(eventMessage(event, englishStrings), "Subaccount request: m1, 2K Token");
  EXPECT_EQ(eventMessage(event, chineseStrings), "子账户请求：m1，2K Token");
  event.messageTokens.reset();
  EXPECT_EQ(eventMessage(event, englishStrings), "fallback");
  event.message.reset();
  EXPECT_EQ(eventMessage(event, englishStrings), "warn");
  event.messageTokens = 1;
  event.messageTemplate = QStringLiteral("other");
  EXPECT_EQ(eventMessage(event, englishStrings), "warn");
}

TEST(DashboardFormats, StateColours) {
  ColorRoles colors = DrevikAppTheme::standard(Brightness::light).colors;
  EXPECT_EQ(agentStatusColor("running", colors), colors.primary);
  EXPECT_EQ(agentStatusColor("deploying", colors), colors.tertiary);
  EXPECT_EQ(agentStatusColor("error", colors), colors.error);
  EXPECT_EQ(agentStatusColor("stopped", colors), colors.onSurfaceVariant);
  EXPECT_EQ(eventLevelColor("error", colors), colors.error);
  EXPECT_EQ(eventLevelColor("warn", colors), colors.tertiary);
  EXPECT_EQ(eventLevelColor("info", colors), colors.onSurfaceVariant);
  // A theme without a tertiary or a variant colour falls back.
  colors.tertiary = QColor();
  colors.onSurfaceVariant = QColor();
  EXPECT_EQ(eventLevelColor("warn", colors), colors.secondary);
  EXPECT_EQ(agentStatusColor("deploying", colors), colors.secondary);
  EXPECT_EQ(agentStatusColor("", colors), colors.onSurface);
}

TEST(DashboardFormats, FriendlyError) {
  EXPECT_EQ(friendlyError(std::runtime_error("Exception: Exception: boom")), "Exception: boom");
  EXPECT_EQ(friendlyError(std::runtime_error("plain")), "plain");
  EXPECT_EQ(friendlyError(ApiRequestException(QStringLiteral("dashboard_unavailable"), 503)),
            "ApiRequestException(503): dashboard_unavailable");
}

class TokenTrend : public ::testing::Test {
 protected:
  static QList<DashboardTrendPoint> points(std::initializer_list<qint64> tokens) {
    QList<DashboardTrendPoint> out;
    int day = 1;
    for (qint64 t : tokens) out.append({QStringLiteral("01-%1").arg(day++, 2, 10, QLatin1Char('0')), t});
    return out;
  }
  const DrevikAppTheme theme = DrevikAppTheme::standard(Brightness::light);
  const TokenTrendStyle style = TokenTrendStyle::of(theme, QStringLiteral("No data"));
  const QRectF band{0, 0, 400, kTrendBandHeight};
};

TEST_F(TokenTrend, BarsStandAtTheirShareOfTheLargest) {
  struct Case {
    std::initializer_list<qint64> tokens;
    std::vector<qreal> fractions;
  };
  const Case cases[] = {
      {{0, 50, 100}, {0.04, 0.5, 1}},
      {{0, 0, 0, 0, 0, 0, 10}, {0.04, 0.04, 0.04, 0.04, 0.04, 0.04, 1}},
      {{1, 1000}, {0.04, 1}},
      {{-5, 20}, {0.04, 1}},
      {{7}, {1}},
  };
  for (const Case& c : cases) {
    const TokenTrendLayout layout = layoutTokenTrend(points(c.tokens), band, style);
    ASSERT_FALSE(layout.noData);
    ASSERT_EQ(std::size_t(layout.columns.size()), c.fractions.size());
    const qreal width = layout.columns[0].column.width();
    for (qsizetype i = 0; i < layout.columns.size(); ++i) {
      const TokenTrendColumn& col = layout.columns[i];
      EXPECT_NEAR(col.bar.height() / col.barArea.height(), c.fractions[i], 1e-9) << i;
      EXPECT_DOUBLE_EQ(col.bar.bottom(), col.barArea.bottom());
      EXPECT_DOUBLE_EQ(col.column.width(), width);
      EXPECT_EQ(col.highlighted, i == layout.columns.size() - 1);
      if (i > 0) EXPECT_DOUBLE_EQ(col.column.left() - layout.columns[i - 1].column.right(), kTrendColumnGap);
    }
    EXPECT_DOUBLE_EQ(layout.columns.last().column.right(), band.right());
  }
}

TEST_F(TokenTrend, NoDataWhenEmptyOrAllZero) {
  EXPECT_TRUE(layoutTokenTrend({}, band, style).noData);
  EXPECT_TRUE(layoutTokenTrend(points({0, 0, 0}), band, style).noData);
}

TEST_F(TokenTrend, PaintsTheLastBarInThePrimaryColour) {
  const QList<DashboardTrendPoint> trend = points({0, 50, 100});
  QImage image(band.size().toSize(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    paintTokenTrend(painter, band, trend, style);
  }
  const TokenTrendLayout layout = layoutTokenTrend(trend, band, style);
  const auto colourAt = [&](const QRectF& bar) { return image.pixelColor(bar.center().toPoint()).rgb(); };
  EXPECT_EQ(colourAt(layout.columns[2].bar), theme.colors.primary.rgb());
  EXPECT_EQ(colourAt(layout.columns[1].bar), theme.colors.surfaceContainerHighest.rgb());
  // Above a bar, inside its area, nothing is painted.
  const QRectF above(layout.columns[1].barArea.left(), layout.columns[1].barArea.top(),
                     layout.columns[1].barArea.width(), 10);
  EXPECT_EQ(image.pixelColor(above.center().toPoint()).alpha(), 0);
}

}  // namespace
}  // namespace vorlix
