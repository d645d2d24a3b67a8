/*
 * Turns dashboard figures into what the page shows: short texts, state colours and a painted bar
 * chart of token use. The functions keep no state of their own; language, theme and the present
 * time come in as arguments. For the chart a style is first taken from the theme, then the layout
 * step works out rectangles and texts without drawing, and the paint step calls it and draws the
 * result column by column. The geometry can therefore be checked without a painter.
 */
#include "app/features/dashboard/dashboard_page_rules.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/platform/system/clock.h"

namespace vorlix::dashboard {

// The three ranges are tested from both ends, so the last line is left with 1,000 to 999,999.
// Examples: 999 gives "999", 1,499 gives "1K", 1,500 gives "2K" and 1,500,000 gives "1.5M".
QString formatTokens(qint64 count) {
  if (count > 999999) return QString::number(static_cast<double>(count) / 1000000.0, 'f', 1) + QLatin1Char('M');
  if (count < 1000) return QString::number(count);
  return QString::number(static_cast<qint64>(std::round(static_cast<double>(count) / 1000.0))) + QLatin1Char('K');
}

QString formatVsYesterday(const DashboardTokenStats& stats, const AppStrings& strings) {
  if (!stats.vsYesterday) return pickText(strings, u"No usage yesterday", u"昨日暂无用量");
  const qint64 value = *stats.vsYesterday;
  // QString::number() writes the minus itself, so a sign is added just for zero and above; 0 reads
  // "+0%".
  return (value >= 0 ? QStringLiteral("+") : QString()) + QString::number(value) + QStringLiteral("% ") +
         pickText(strings, u"vs yesterday", u"较昨日");
}

QString formatTimeAgo(const QDateTime& createdAt, const Clock& clock, const AppStrings& strings) {
  const qint64 ms = createdAt.toUTC().msecsTo(clock.now().toUTC());
  const qint64 seconds = ms / 1000;  // toward zero
  // A creation time ahead of the clock gives a negative count, which lands here too and is clamped
  // to 0.
  if (seconds < 60) return strings.timeAgoSeconds(std::clamp<qint64>(seconds, 0, 59));
  const qint64 minutes = seconds / 60;
  if (minutes < 60) return strings.timeAgoMinutes(minutes);
  // Units are cut, not rounded: 3,725,000 ms is 3,725 seconds, then 62 minutes, then 1 hour.
  const qint64 hours = minutes / 60;
  if (hours >= 24) return strings.timeAgoDays(hours / 24);
  return strings.timeAgoHours(hours);
}

QString eventMessage(const DashboardEvent& event, const AppStrings& strings) {
  // Both optionals are tested before they are dereferenced; a template event lacking either one
  // falls through to the plain message.
  if (event.messageTemplate == QStringLiteral("subAccountRequest") && event.messageModel && event.messageTokens) {
    return strings.subAccountRequest(*event.messageModel, formatTokens(*event.messageTokens));
  }
  if (event.message) return *event.message;
  return event.level;
}

namespace {

QColor tertiaryOrSecondary(const ColorRoles& colors) {
  // A default-constructed QColor is invalid, so a theme that leaves this role unset falls back to
  // the secondary colour.
  return colors.tertiary.isValid() ? colors.tertiary : colors.secondary;
}

QColor muted(const ColorRoles& colors) {
  return colors.onSurfaceVariant.isValid() ? colors.onSurfaceVariant : colors.onSurface;
}

}  // namespace

// The comparison is exact and case-sensitive; a status not named here gets the muted colour.
QColor agentStatusColor(const QString& status, const ColorRoles& colors) {
  if (status == QLatin1String("running")) return colors.primary;
  if (status == QLatin1String("deploying")) return tertiaryOrSecondary(colors);
  if (status == QLatin1String("error")) return colors.error;
  return muted(colors);
}

QColor eventLevelColor(const QString& level, const ColorRoles& colors) {
  if (level == QLatin1String("error")) return colors.error;
  if (level == QLatin1String("warn")) return tertiaryOrSecondary(colors);
  return muted(colors);
}

QString friendlyError(const std::exception& error) {
  // The pointer form of dynamic_cast yields null for other exception types instead of throwing,
  // and those fall back to what(), read as UTF-8.
  const auto* request = dynamic_cast<const ApiRequestException*>(&error);
  QString text = request ? request->toString() : QString::fromUtf8(error.what());
  const QLatin1String prefix("Exception: ");
  if (text.startsWith(prefix)) text.remove(0, prefix.size());
  return text;
}

// ---- token-trend band ----

TokenTrendStyle TokenTrendStyle::of(const DrevikAppTheme& theme, QString noDataText) {
  const ColorRoles& c = theme.colors;
  TokenTrendStyle style;
  TextStyle value = theme.text.labelSmall;
  value.weight = 600;
  style.valueFont = value.font();
  style.valueColor = muted(c);
  // One text style serves both date fonts: font() is taken at weight 500 before the weight is
  // raised to 700, so the order of these lines matters.
  TextStyle date = theme.text.labelSmall;
  date.weight = 500;
  style.dateFont = date.font();
  date.weight = 700;
  style.highlightedDateFont = date.font();
  style.dateColor = muted(c);
  style.highlightedDateColor = c.onSurface;
  style.barColor = c.surfaceContainerHighest;
  style.highlightedBarColor = c.primary;
  style.noDataFont = theme.text.bodyMedium.font();
  style.noDataColor = muted(c);
  style.noDataText = std::move(noDataText);
  return style;
}

TokenTrendLayout layoutTokenTrend(const QList<DashboardTrendPoint>& trend, const QRectF& band,
                                  const TokenTrendStyle& style) {
  TokenTrendLayout layout;
  qint64 largest = 0;
  // The search starts at 0, so a list holding just zero or negative counts ends at 0 and takes the
  // no-data path. That also keeps the division by `largest` below from dividing by zero.
  for (const DashboardTrendPoint& point : trend) largest = std::max(largest, point.tokens);
  if (trend.isEmpty() || largest == 0) return layout;
  layout.noData = false;

  const qsizetype count = trend.size();
  // Gaps lie between columns only: 7 points in a band 328 wide leave 328 - 6 * 8 = 280, so 40 per
  // column. A band narrower than its gaps gives width 0, not a negative one.
  const qreal width = std::max<qreal>(0, (band.width() - kTrendColumnGap * qreal(count - 1)) / qreal(count));
  const qreal valueHeight = QFontMetricsF(style.valueFont).height();
  // Measured with the bold font of the highlighted date and used for each column, so the bars
  // share one baseline.
  const qreal dateHeight = QFontMetricsF(style.highlightedDateFont).height();
  const qreal areaHeight =
      std::max<qreal>(0, band.height() - valueHeight - kTrendValueGap - kTrendDateGap - dateHeight);
  for (qsizetype i = 0; i < count; ++i) {
    const DashboardTrendPoint& point = trend.at(i);
    TokenTrendColumn column;
    const qreal left = band.left() + qreal(i) * (width + kTrendColumnGap);
    column.column = QRectF(left, band.top(), width, band.height());
    column.valueRect = QRectF(left, band.top(), width, valueHeight);
    column.barArea = QRectF(left, column.valueRect.bottom() + kTrendValueGap, width, areaHeight);
    column.dateRect = QRectF(left, column.barArea.bottom() + kTrendDateGap, width, dateHeight);
    // With a largest value of 1,000, 500 tokens give 0.5, while 10 tokens give 0.01 and are raised
    // to 0.04. A day without use thus still shows a stub.
    column.fraction = std::clamp(double(point.tokens) / double(largest), kTrendMinimumBar, 1.0);
    const qreal barHeight = column.barArea.height() * column.fraction;
    column.bar = QRectF(left, column.barArea.bottom() - barHeight, width, barHeight);
    column.highlighted = i == count - 1;
    column.valueText = formatTokens(point.tokens);
    column.dateText = point.date;
    layout.columns.append(column);
  }
  return layout;
}

namespace {

// One line centred in `rect`, scaled down (never up) until it fits the width.
void drawFitted(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font, const QColor& color) {
  if (text.isEmpty() || rect.width() <= 0) return;
  // Text 50 wide in a rectangle 40 wide gives a scale of 0.8; text that fits keeps 1.0.
  const qreal natural = QFontMetricsF(font).horizontalAdvance(text);
  const qreal scale = natural > rect.width() ? rect.width() / natural : 1.0;
  painter.save();
  painter.setFont(font);
  painter.setPen(color);
  painter.translate(rect.center());
  painter.scale(scale, scale);
  // The rectangle is given in scaled units around the origin: 40 / 0.8 = 50 wide, from -25 to 25,
  // which the painter shrinks back to 40. Without the division the text would be laid out in too
  // narrow a box.
  const QRectF local(-rect.width() / (2 * scale), -rect.height() / (2 * scale), rect.width() / scale,
                     rect.height() / scale);
  painter.drawText(local, Qt::AlignCenter | Qt::TextSingleLine, text);
  painter.restore();
}

}  // namespace

void paintTokenTrend(QPainter& painter, const QRectF& band, const QList<DashboardTrendPoint>& trend,
                     const TokenTrendStyle& style) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  const TokenTrendLayout layout = layoutTokenTrend(trend, band, style);
  if (layout.noData) {
    painter.setFont(style.noDataFont);
    painter.setPen(style.noDataColor);
    painter.drawText(band, Qt::AlignCenter, style.noDataText);
    // This early exit needs its own restore() to balance the save() above.
    painter.restore();
    return;
  }
  for (const TokenTrendColumn& column : layout.columns) {
    drawFitted(painter, column.valueRect, column.valueText, style.valueFont, style.valueColor);
    // The radius may not exceed half of either side: a bar 40 wide and 5 high gets 2.5 instead of
    // 8.
    const qreal radius = std::min({kTrendBarRadius, column.bar.width() / 2, column.bar.height() / 2});
    QPainterPath bar;
    bar.addRoundedRect(column.bar, radius, radius);
    painter.fillPath(bar, column.highlighted ? style.highlightedBarColor : style.barColor);
    drawFitted(painter, column.dateRect, column.dateText,
               column.highlighted ? style.highlightedDateFont : style.dateFont,
               column.highlighted ? style.highlightedDateColor : style.dateColor);
  }
  painter.restore();
}

}  // namespace vorlix::dashboard
