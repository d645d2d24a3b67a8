#pragma once

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>

#include <exception>

#include "app/features/dashboard/dashboard_models.h"

class QPainter;

namespace vorlix {

class AppStrings;
class Clock;
struct ColorRoles;
struct DrevikAppTheme;

// The dashboard page's own rules: its number and time texts, its state colours and the
// geometry and painting of the token-trend band. Shared by the page and its tests.
namespace dashboard {

// Above 999,999 one decimal and "M"; below 1,000 the integer unchanged; otherwise the
// thousands rounded (halves away from zero) and "K".
QString formatTokens(qint64 count);
// "+12% vs yesterday", "-5% 较昨日", or the no-usage text when there is no percentage.
QString formatVsYesterday(const DashboardTokenStats& stats, const AppStrings& strings);
// The age of `createdAt` on `clock` in whole units; a time in the future is "0s ago".
QString formatTimeAgo(const QDateTime& createdAt, const Clock& clock, const AppStrings& strings);
// The sub-account request template when it has its model and tokens, else the message, else
// the level.
QString eventMessage(const DashboardEvent& event, const AppStrings& strings);
QColor agentStatusColor(const QString& status, const ColorRoles& colors);
QColor eventLevelColor(const QString& level, const ColorRoles& colors);
// An error's text form with one leading "Exception: " removed; a request failure's form is
// its toString().
QString friendlyError(const std::exception& error);

// ---- token-trend band ----

inline constexpr qreal kTrendBandHeight = 180;
inline constexpr qreal kTrendColumnGap = 8;
inline constexpr qreal kTrendValueGap = 6;
inline constexpr qreal kTrendDateGap = 8;
inline constexpr qreal kTrendBarRadius = 8;
inline constexpr qreal kTrendMinimumBar = 0.04;

struct TokenTrendStyle {
  QFont valueFont;  // semi-bold
  QColor valueColor;
  QFont dateFont;  // medium weight
  QFont highlightedDateFont;  // bold
  QColor dateColor;
  QColor highlightedDateColor;
  QColor barColor;
  QColor highlightedBarColor;
  QFont noDataFont;
  QColor noDataColor;
  QString noDataText;

  // The band's look in a theme; `noDataText` in the page's language.
  static TokenTrendStyle of(const DrevikAppTheme& theme, QString noDataText);
};

struct TokenTrendColumn {
  QRectF column;
  QRectF valueRect;
  QRectF barArea;
  QRectF bar;
  QRectF dateRect;
  // bar height / bar area height: tokens / largest, kept between 0.04 and 1.
  qreal fraction = 0;
  bool highlighted = false;  // the last point
  QString valueText;
  QString dateText;
};

struct TokenTrendLayout {
  // No points, or none above 0: the band says "No data".
  bool noData = true;
  QList<TokenTrendColumn> columns;
};

// Equal columns 8 apart over `band`, one per point in order; each holds its value line, the bar
// area and its date line, the bar standing at the bottom of its area.
TokenTrendLayout layoutTokenTrend(const QList<DashboardTrendPoint>& trend, const QRectF& band,
                                  const TokenTrendStyle& style);
// Paints the band: the widget and the tests draw through this one function.
void paintTokenTrend(QPainter& painter, const QRectF& band, const QList<DashboardTrendPoint>& trend,
                     const TokenTrendStyle& style);

}  // namespace dashboard
}  // namespace vorlix
