#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include "app/core/json/json.h"

namespace vorlix {

// Whose consumption a view counts; also the order of the page's tabs.
enum class DashboardTokenScope { combined, platform, subaccount };

// The "scope" query value: "all", "platform", "subaccount".
QString dashboardScopeValue(DashboardTokenScope scope);
// Every scope in tab order.
const QList<DashboardTokenScope>& dashboardTokenScopes();

struct DashboardAgent {
  QString id;
  QString name;
  QString framework;
  QString model;
  // The page knows "running", "deploying" and "error".
  QString status;
  qint64 tokensUsed = 0;

  static DashboardAgent fromJson(const Json& json);
};

struct DashboardChannels {
  qint64 total = 0;
  qint64 online = 0;

  static DashboardChannels fromJson(const Json& json);
};

struct DashboardTrendPoint {
  // As sent; the bar's label.
  QString date;
  qint64 tokens = 0;

  static DashboardTrendPoint fromJson(const Json& json);
};

struct DashboardTokenStats {
  qint64 today = 0;
  // The last seven days together.
  qint64 sevenDays = 0;
  qint64 avgPerDay = 0;
  // Percent against yesterday; none when the platform sent none.
  std::optional<qint64> vsYesterday;
  QList<DashboardTrendPoint> trend;

  static DashboardTokenStats fromJson(const Json& json);
};

struct DashboardTokenScopes {
  DashboardTokenStats combined;
  DashboardTokenStats platform;
  DashboardTokenStats subaccount;

  // Sub-accounts used tokens today, in the seven days or on any day of the trend.
  bool hasSubaccountUsage() const;
  const DashboardTokenStats& of(DashboardTokenScope scope) const;

  // The scoped form {"combined", "platform", "subaccount"}, or the flat statistics alone.
  static DashboardTokenScopes fromJson(const Json& json);
};

struct DashboardEvent {
  QString id;
  std::optional<QString> message;
  std::optional<QString> messageTemplate;
  std::optional<QString> messageModel;
  std::optional<qint64> messageTokens;
  // The page knows "error" and "warn".
  QString level;
  std::optional<QString> channel;
  // "subaccount" marks a sub-account's event.
  QString scope;
  std::optional<QDateTime> createdAt;

  static DashboardEvent fromJson(const Json& json);
};

struct DashboardSummary {
  QList<DashboardAgent> agents;
  DashboardChannels channels;
  DashboardTokenScopes tokens;
  QList<DashboardEvent> events;

  // Agents whose status is exactly "running".
  int activeAgents() const;

  // Agents and events without an id are dropped.
  static DashboardSummary fromJson(const Json& json);
};

struct DashboardModelAnalyticsTotals {
  // The scope's tokens this month.
  qint64 value = 0;

  static DashboardModelAnalyticsTotals fromJson(const Json& json);
};

struct DashboardModelUsage {
  QString name;
  qint64 value = 0;

  static DashboardModelUsage fromJson(const Json& json);
};

// One element of the reply's "daily" list: read, never kept.
struct DashboardModelDailyUsage {
  QString date;
  QString model;
  qint64 value = 0;

  static DashboardModelDailyUsage fromJson(const Json& json);
};

struct DashboardModelAnalytics {
  DashboardModelAnalyticsTotals totals;
  // Reply order.
  QList<DashboardModelUsage> models;

  static DashboardModelAnalytics fromJson(const Json& json);
};

}  // namespace vorlix
