#pragma once

#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <exception>

#include "app/features/usage/usage_models.h"

namespace vorlix {

class AppStrings;
struct ColorRoles;

namespace usage {

// The days a preset stands for on the UTC date of `now`.
UsageRange resolvePreset(UsageRangePreset preset, const QDateTime& now);
// YYYY-MM-DD, the year padded to four digits.
QString isoDate(const QDate& date);
QString presetLabel(UsageRangePreset preset, bool chinese);

// "$12.50" (two decimals, "$-1.00" for -1); on a credit pack the amount in credits with at most
// `maximumDecimals`, then "credits" / "积分".
QString usageAmount(double usd, bool creditPack, bool chinese, int maximumDecimals = 2);
// "1.2M", "1.5K", "999"; "—" below 1.
QString formatTokens(qint64 count);
// "2026-03-07 14:05 UTC", or "2026-03-07 UTC" when `dayOnly`; a text that is no ISO 8601
// date-time is returned unchanged.
QString formatUtc(const QString& timestamp, bool dayOnly);
// The message a failed summary load shows.
QString usageErrorMessage(const AppStrings& strings, const std::exception& error);

// ---- the chart

enum class UsageChartMode { daily, cumulative };

struct UsageChartRow {
  QString day;
  QList<double> values;  // one per model, in the chart's model order
  double total() const;
};

struct UsageChartData {
  QStringList models;        // largest total first, ties in order of first appearance
  QList<UsageChartRow> rows;  // days with data, ascending

  // Buckets without a day or model are left out; the same day and model add up. In the
  // cumulative mode each value is that model's sum over all days up to and including the row's.
  static UsageChartData fromBuckets(const QList<UsageDailyBucket>& buckets, UsageChartMode mode);
};

// The bar colour of model `index`: a cycle of six from the theme.
QColor chartColor(const ColorRoles& colors, int index);
// "$1.5k" from 1,000, "$25" from 10, "$2.50" below.
QString shortMoney(double amount);

// Where everything of the chart goes on a canvas of a given size; painted by the widget and
// read by tests.
struct UsageChartScene {
  struct GridLine {
    double y = 0;
    double x1 = 0;
    double x2 = 0;
    QString label;
    QRectF labelRect;  // right-aligned text
  };
  struct Segment {
    int row = 0;
    int model = 0;
    QRectF rect;
  };
  struct DayLabel {
    int row = 0;
    QString text;
    QRectF rect;  // centred text
  };
  double slotWidth = 0;
  double barWidth = 0;
  QList<GridLine> gridLines;
  QList<Segment> segments;
  QList<DayLabel> dayLabels;
};

constexpr double kChartHeight = 240;
constexpr double kChartLabelHeight = 14;
UsageChartScene layoutUsageChart(const UsageChartData& data, bool creditPack, const QSizeF& size);
// The chart's width: the larger of the space it has and 42 per day plus 58.
int usageChartWidth(int available, int rowCount);

}  // namespace usage
}  // namespace vorlix
