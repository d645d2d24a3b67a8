/*
 * Turns the dashboard's JSON replies into typed values and answers a few questions about them,
 * such as how many agents run. DashboardSummary::fromJson and DashboardModelAnalytics::fromJson
 * are the outer readers: each picks sub-values by key and hands them to the fromJson of the nested
 * types. Lookups by at and firstOf give one shared null for a missing key, so the readers carry no
 * presence checks for it. Conversion to text, numbers and dates is left to json_read.
 */
#include "app/features/dashboard/dashboard_models.h"

#include "app/core/json/json_read.h"

namespace vorlix {

namespace jr = json_read;

namespace {

const Json& nullJson() {
  // Static because at and firstOf return references; a local null would dangle.
  static const Json value = nullptr;
  return value;
}

// The value under the key, null when absent.
const Json& at(const Json& object, const char* key) {
  // A value that is not an object reads as one without the key. Otherwise the result points into
  // the object, which must outlive it.
  if (!object.is_object()) return nullJson();
  auto it = object.find(key);
  return it == object.end() ? nullJson() : *it;
}

// The first key that is present and not null decides; null when none is.
const Json& firstOf(const Json& object, std::initializer_list<const char*> keys) {
  const Json* value = jr::firstPresent(object, keys);
  return value ? *value : nullJson();
}

QString plainText(const Json& object, const char* key) { return jr::textOfFirstString(object, {key}); }

qint64 integer(const Json& object, std::initializer_list<const char*> keys) {
  return jr::roundedIntValue(firstOf(object, keys));
}

template <typename T>
QList<T> listOf(const Json& value) {
  // Nothing is filtered here: each element gives one item, in order, so callers drop unusable ones
  // themselves.
  QList<T> out;
  for (const Json& element : jr::listValue(value)) out.append(T::fromJson(element));
  return out;
}

}  // namespace

QString dashboardScopeValue(DashboardTokenScope scope) {
  switch (scope) {
    case DashboardTokenScope::platform: return QStringLiteral("platform");
    case DashboardTokenScope::subaccount: return QStringLiteral("subaccount");
    // Leaves the switch for "all", the value sent for combined, which differs from the
    // enumerator's name.
    case DashboardTokenScope::combined: break;
  }
  return QStringLiteral("all");
}

const QList<DashboardTokenScope>& dashboardTokenScopes() {
  static const QList<DashboardTokenScope> scopes{DashboardTokenScope::combined, DashboardTokenScope::platform,
                                                 DashboardTokenScope::subaccount};
  return scopes;
}

DashboardAgent DashboardAgent::fromJson(const Json& json) {
  DashboardAgent agent;
  agent.id = plainText(json, "id");
  agent.name = plainText(json, "name");
  agent.framework = plainText(json, "framework");
  agent.model = plainText(json, "model");
  agent.status = plainText(json, "status");
  agent.tokensUsed = integer(json, {"tokensUsed", "tokens_used"});
  return agent;
}

DashboardChannels DashboardChannels::fromJson(const Json& json) {
  // Positional: the order of the values must match the order of the struct's fields.
  return {integer(json, {"total"}), integer(json, {"online"})};
}

DashboardTrendPoint DashboardTrendPoint::fromJson(const Json& json) {
  return {plainText(json, "date"), integer(json, {"tokens"})};
}

DashboardTokenStats DashboardTokenStats::fromJson(const Json& json) {
  DashboardTokenStats stats;
  stats.today = integer(json, {"today"});
  stats.sevenDays = integer(json, {"sevenDays", "seven_days"});
  stats.avgPerDay = integer(json, {"avgPerDay", "avg_per_day"});
  stats.vsYesterday = jr::nullableRoundedInt(firstOf(json, {"vsYesterday", "vs_yesterday"}));
  stats.trend = listOf<DashboardTrendPoint>(at(json, "trend"));
  return stats;
}

bool DashboardTokenScopes::hasSubaccountUsage() const {
  // The totals settle it cheaply; the trend is walked only when neither is positive. With both at
  // 0, a single trend point of 12 tokens still gives true.
  if (subaccount.today > 0 || subaccount.sevenDays > 0) return true;
  for (const DashboardTrendPoint& point : subaccount.trend) {
    if (point.tokens > 0) return true;
  }
  return false;
}

// Returns a reference to a member, valid only as long as this object.
const DashboardTokenStats& DashboardTokenScopes::of(DashboardTokenScope scope) const {
  switch (scope) {
    case DashboardTokenScope::platform: return platform;
    case DashboardTokenScope::subaccount: return subaccount;
    case DashboardTokenScope::combined: break;
  }
  return combined;
}

DashboardTokenScopes DashboardTokenScopes::fromJson(const Json& json) {
  const Json tokens = jr::mapValue(json);
  // Empty means the flat layout: {"today": 5} gives a combined today of 5, while {"today": 5,
  // "combined": {"today": 9}} gives 9.
  const Json combined = jr::mapValue(at(tokens, "combined"));
  DashboardTokenScopes scopes;
  // Without scopes the reply carries the combined statistics flat under "tokens".
  scopes.combined = DashboardTokenStats::fromJson(combined.empty() ? tokens : combined);
  scopes.platform = DashboardTokenStats::fromJson(jr::mapValue(at(tokens, "platform")));
  scopes.subaccount = DashboardTokenStats::fromJson(jr::mapValue(at(tokens, "subaccount")));
  return scopes;
}

DashboardEvent DashboardEvent::fromJson(const Json& json) {
  DashboardEvent event;
  event.id = plainText(json, "id");
  event.message = jr::trimmedNullableText(at(json, "message"));
  event.messageTemplate = jr::trimmedNullableText(firstOf(json, {"messageTemplate", "message_template"}));
  const Json values = jr::mapValue(at(json, "messageValues"));
  event.messageModel = jr::trimmedNullableText(at(values, "model"));
  event.messageTokens = jr::nullableRoundedInt(at(values, "tokens"));
  event.level = plainText(json, "level");
  event.channel = jr::trimmedNullableText(at(json, "channel"));
  event.scope = plainText(json, "scope");
  // The snake_case key first: an unreadable "created_at" is no date, whatever "createdAt" holds.
  event.createdAt = jr::isoDateTimeOrNone(firstOf(json, {"created_at", "createdAt"}));
  return event;
}

int DashboardSummary::activeAgents() const {
  int running = 0;
  for (const DashboardAgent& agent : agents) {
    // The match is exact and case-sensitive: "running" and "Running" count as 1.
    if (agent.status == QLatin1String("running")) ++running;
  }
  return running;
}

DashboardSummary DashboardSummary::fromJson(const Json& json) {
  DashboardSummary summary;
  // The non-const reference lets the kept agents be moved out of the temporary list. Agents
  // without an id are dropped, but duplicates of an id stay.
  for (DashboardAgent& agent : listOf<DashboardAgent>(at(json, "agents"))) {
    if (!agent.id.isEmpty()) summary.agents.append(std::move(agent));
  }
  summary.channels = DashboardChannels::fromJson(jr::mapValue(at(json, "channels")));
  // Passed on as it is, since DashboardTokenScopes::fromJson applies mapValue itself.
  summary.tokens = DashboardTokenScopes::fromJson(at(json, "tokens"));
  for (DashboardEvent& event : listOf<DashboardEvent>(at(json, "events"))) {
    if (!event.id.isEmpty()) summary.events.append(std::move(event));
  }
  return summary;
}

DashboardModelAnalyticsTotals DashboardModelAnalyticsTotals::fromJson(const Json& json) {
  return {integer(json, {"value"})};
}

DashboardModelUsage DashboardModelUsage::fromJson(const Json& json) {
  DashboardModelUsage usage;
  usage.name = jr::textOfFirstString(json, {"model", "model_id", "display_name"});
  // The key order decides, and a present zero counts: {"tokens": 40, "requests": 3} gives 40, but
  // {"value": 0, "tokens": 40} gives 0.
  usage.value = integer(json, {"value", "tokens", "requests"});
  return usage;
}

DashboardModelDailyUsage DashboardModelDailyUsage::fromJson(const Json& json) {
  return {plainText(json, "date"), plainText(json, "model"), integer(json, {"value"})};
}

DashboardModelAnalytics DashboardModelAnalytics::fromJson(const Json& json) {
  DashboardModelAnalytics analytics;
  analytics.totals = DashboardModelAnalyticsTotals::fromJson(jr::mapValue(at(json, "totals")));
  // Unlike the summary's agents and events, entries are kept even when their name is empty.
  analytics.models = listOf<DashboardModelUsage>(at(json, "models"));
  // The daily breakdown is read like the rest and dropped: no screen shows it.
  (void)listOf<DashboardModelDailyUsage>(at(json, "daily"));
  return analytics;
}

}  // namespace vorlix
