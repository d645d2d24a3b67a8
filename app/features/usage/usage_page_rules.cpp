/*
 * Does the calculations behind the usage view without widgets or state kept between calls; the
 * current time comes in as an argument. One part turns presets into day ranges and formats
 * amounts, token counts, timestamps and errors as text. The chart part works in two steps:
 * fromBuckets folds the buckets into one row per day, then layoutUsageChart places those rows as
 * stacked bars, grid lines and day labels. Row values and model names share one order, so a
 * segment's model index also finds its name.
 */
#include "app/features/usage/usage_page_rules.h"

#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <map>

#include "app/core/json/json_read.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/text/credits.h"
#include "app/core/theme/drevik_app_theme.h"

namespace vorlix::usage {

namespace {

// One decimal with a trailing ".0" dropped.
QString oneDecimal(double value) {
  QString text = QString::number(value, 'f', 1);
  if (text.endsWith(QLatin1String(".0"))) text.chop(2);
  return text;
}

}  // namespace

// Both ends of the range are inclusive, hence -6 for seven days. With a UTC date of 2026-03-07,
// sevenDays gives 2026-03-01 to 2026-03-07 and lastMonth gives 2026-02-01 to 2026-02-28. The time
// is converted to UTC first because the local date can be a day off.
UsageRange resolvePreset(UsageRangePreset preset, const QDateTime& now) {
  const QDate today = now.toUTC().date();
  const QDate monthStart(today.year(), today.month(), 1);
  switch (preset) {
    case UsageRangePreset::oneDay: return {isoDate(today), isoDate(today)};
    case UsageRangePreset::sevenDays: return {isoDate(today.addDays(-6)), isoDate(today)};
    case UsageRangePreset::thirtyDays: return {isoDate(today.addDays(-29)), isoDate(today)};
    case UsageRangePreset::monthToDate: return {isoDate(monthStart), isoDate(today)};
    case UsageRangePreset::lastMonth: return {isoDate(monthStart.addMonths(-1)), isoDate(monthStart.addDays(-1))};
  }
  // Reached only when the value matches none of the enumerators; it then acts like oneDay.
  return {isoDate(today), isoDate(today)};
}

QString isoDate(const QDate& date) {
  return QStringLiteral("%1-%2-%3")
      .arg(date.year(), 4, 10, QLatin1Char('0'))
      .arg(date.month(), 2, 10, QLatin1Char('0'))
      .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString presetLabel(UsageRangePreset preset, bool chinese) {
  switch (preset) {
    case UsageRangePreset::oneDay: return chinese ? QStringLiteral("1天") : QStringLiteral("1d");
    case UsageRangePreset::sevenDays: return chinese ? QStringLiteral("7天") : QStringLiteral("7d");
    case UsageRangePreset::thirtyDays: return chinese ? QStringLiteral("30天") : QStringLiteral("30d");
    case UsageRangePreset::monthToDate: return chinese ? QStringLiteral("本月") : QStringLiteral("MTD");
    case UsageRangePreset::lastMonth: return chinese ? QStringLiteral("上月") : QStringLiteral("Last month");
  }
  return {};
}

// `maximumDecimals` matters only for credits; dollar amounts keep two decimals whatever is passed.
QString usageAmount(double usd, bool creditPack, bool chinese, int maximumDecimals) {
  if (!creditPack) return QLatin1Char('$') + QString::number(usd, 'f', 2);
  return formatCredits(usd, chinese ? QStringView(u"积分") : QStringView(u"credits"), maximumDecimals);
}

QString formatTokens(qint64 count) {
  if (count > 999'999) return oneDecimal(double(count) / 1'000'000) + QLatin1Char('M');
  if (count > 999) return oneDecimal(double(count) / 1'000) + QLatin1Char('K');
  if (count < 1) return QStringLiteral("—");
  return QString::number(count);
}

// The conversion can move the day: "2026-03-07T23:30:00-02:00" becomes "2026-03-08 01:30 UTC".
QString formatUtc(const QString& timestamp, bool dayOnly) {
  const QDateTime parsed = json_read::parseIsoDateTime(timestamp);
  if (!parsed.isValid()) return timestamp;
  const QDateTime utc = parsed.toUTC();
  QString text = isoDate(utc.date());
  if (!dayOnly) text += QLatin1Char(' ') + utc.time().toString(QStringLiteral("HH:mm"));
  return text + QStringLiteral(" UTC");
}

// The billing case is tested before the general request case, so its fixed text wins should an
// error match both. Other exceptions show their what() text without a leading "Exception: ".
QString usageErrorMessage(const AppStrings& strings, const std::exception& error) {
  if (dynamic_cast<const ApiBillingRequiredException*>(&error)) return strings.billingRequiredMessage;
  if (const auto* request = dynamic_cast<const ApiRequestException*>(&error)) return request->message();
  QString text = QString::fromUtf8(error.what());
  const QLatin1String prefix("Exception: ");
  if (text.startsWith(prefix)) text.remove(0, prefix.size());
  return text;
}

// ---- the chart

double UsageChartRow::total() const {
  double sum = 0;
  for (double value : values) sum += value;
  return sum;
}

UsageChartData UsageChartData::fromBuckets(const QList<UsageDailyBucket>& buckets, UsageChartMode mode) {
  QStringList firstSeen;
  std::map<QString, double> modelTotals;
  std::map<QString, std::map<QString, double>> byDay;  // ordered by day text
  for (const UsageDailyBucket& bucket : buckets) {
    if (bucket.day.isEmpty() || bucket.model.isEmpty()) continue;
    // Must run before the next line, whose operator[] creates the key and would make every model
    // look already seen.
    if (!modelTotals.count(bucket.model)) firstSeen.append(bucket.model);
    modelTotals[bucket.model] += bucket.spendUsd;
    byDay[bucket.day][bucket.model] += bucket.spendUsd;
  }
  UsageChartData data;
  data.models = firstSeen;
  // The sort has to be stable, since that is what keeps models with equal totals in order of first
  // appearance.
  std::stable_sort(data.models.begin(), data.models.end(),
                   [&](const QString& a, const QString& b) { return modelTotals[a] > modelTotals[b]; });
  QList<double> running(data.models.size(), 0.0);
  for (const auto& [day, amounts] : byDay) {
    UsageChartRow row;
    row.day = day;
    for (qsizetype i = 0; i < data.models.size(); ++i) {
      const auto it = amounts.find(data.models.at(i));
      const double value = it == amounts.end() ? 0.0 : it->second;
      // Added even on a day without a bucket for the model, so a cumulative line holds its level.
      // Spend of 2 on day one, none on day two and 3 on day three gives 2, 2, 5; daily mode gives
      // 2, 0, 3.
      running[i] += value;
      row.values.append(mode == UsageChartMode::cumulative ? running[i] : value);
    }
    data.rows.append(std::move(row));
  }
  return data;
}

QColor chartColor(const ColorRoles& colors, int index) {
  auto faded = [](QColor color) {
    color.setAlphaF(0.65f);
    return color;
  };
  // Colours repeat from the seventh model on, so index 6 looks like index 0. The third and fourth
  // fall back to another role when the theme leaves theirs unset.
  switch (index % 6) {
    case 0: return colors.primary;
    case 1: return colors.secondary;
    case 2: return colors.tertiary.isValid() ? colors.tertiary : colors.secondary;
    case 3: return colors.onSurfaceVariant.isValid() ? colors.onSurfaceVariant : colors.onSurface;
    case 4: return faded(colors.primary);
    default: return faded(colors.secondary);
  }
}

QString shortMoney(double amount) {
  if (amount >= 1000) return QLatin1Char('$') + QString::number(amount / 1000, 'f', 1) + QLatin1Char('k');
  if (amount >= 10) return QLatin1Char('$') + QString::number(std::round(amount), 'f', 0);
  return QLatin1Char('$') + QString::number(amount, 'f', 2);
}

UsageChartScene layoutUsageChart(const UsageChartData& data, bool creditPack, const QSizeF& size) {
  constexpr double kLeft = 48;
  constexpr double kRight = 12;
  constexpr double kTop = 8;
  const double w = size.width();
  const double h = size.height();
  // The 40 covers 8 above the plot and 32 below it for the day labels. A height of 240 leaves a
  // plot of 200, from y 8 to y 208.
  const double plot = h - 40;
  const double bottom = kTop + plot;
  // The tiny floor keeps the divisions by `scale` valid when all totals are zero.
  double scale = 0.000001;
  for (const UsageChartRow& row : data.rows) scale = std::max(scale, row.total());

  UsageChartScene scene;
  for (int i = 0; i <= 4; ++i) {
    UsageChartScene::GridLine line;
    // y grows downwards, so i = 0 is the baseline and i = 4 the top line, at the largest day
    // total.
    line.y = kTop + (1 - i / 4.0) * plot;
    line.x1 = kLeft;
    line.x2 = w - kRight;
    const double value = i / 4.0 * scale;
    line.label = creditPack ? QString::number(std::round(value * 100), 'f', 0) : shortMoney(value);
    line.labelRect = QRectF(0, line.y - 7, 42, kChartLabelHeight);
    scene.gridLines.append(line);
  }
  const int n = int(data.rows.size());
  if (n == 0) return scene;
  // 60 is the left and right margins together, 48 + 12.
  scene.slotWidth = (w - 60) / n;
  scene.barWidth = std::min(0.62 * scene.slotWidth, 28.0);
  // Keeps labels readable on long ranges: 30 rows give a step of 5, so rows 0, 5, 10, 15, 20, 25
  // and the last one, 29, are labelled.
  const int every = std::max(1, int(std::ceil(n / 7.0)));
  for (int i = 0; i < n; ++i) {
    const UsageChartRow& row = data.rows.at(i);
    const double centre = kLeft + (i + 0.5) * scene.slotWidth;
    double top = bottom;
    for (int m = 0; m < int(row.values.size()); ++m) {
      const double value = row.values.at(m);
      if (value <= 0) continue;
      const double height = value * plot / scale;
      // Each segment starts where the previous one ended, so the first model sits at the bottom of
      // the bar.
      top -= height;
      scene.segments.append({i, m, QRectF(centre - scene.barWidth / 2, top, scene.barWidth, height)});
    }
    if (i % every == 0 || i == n - 1) {
      const QDate day = QDate::fromString(row.day, Qt::ISODate);
      const QString text = day.isValid() ? QStringLiteral("%1/%2").arg(day.month()).arg(day.day()) : row.day;
      scene.dayLabels.append({i, text, QRectF(centre - scene.slotWidth / 2, h - 22, scene.slotWidth, kChartLabelHeight)});
    }
  }
  return scene;
}

// Long ranges outgrow the space at hand: 30 rows need 30 * 42 + 58 = 1318.
int usageChartWidth(int available, int rowCount) { return std::max(available, rowCount * 42 + 58); }

}  // namespace vorlix::usage
