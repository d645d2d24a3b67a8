/*
 * Serves dashboard figures per organisation and lets a test script the replies. A request passes
 * the caller check and, for analytics, the query check; the handler then picks the stored body and
 * hands it to answer(), which applies the next queued script, if there is one. A script can fail,
 * delay, replace or hold a reply, and a held one ends when the test calls release(). The remaining
 * code builds a demo data set whose dates count back from a given moment.
 */
#include "tests/support/standin/dashboard_routes.h"

#include "tests/support/standin/chat_routes.h"

namespace vorlix::test {
namespace {

// The last value belongs to the day of `now` and each earlier one to the day before: seven values
// start six days back.
StandInJson trend(const QDateTime& now, std::initializer_list<int> tokens) {
  StandInJson points = StandInJson::array();
  int daysBack = int(tokens.size()) - 1;
  for (int value : tokens) {
    const QString date = now.addDays(-daysBack--).date().toString(QStringLiteral("MM-dd"));
    points.push_back({{"date", date.toStdString()}, {"tokens", value}});
  }
  return points;
}

// The seven-day figures are derived from the points, while today, yesterday and the percentage are
// taken as given. The average is a whole-number division: the platform trend sums to 290500 and
// gives 41500, the sub-account one to 35400 and gives 5057.
StandInJson stats(int today, int yesterday, const StandInJson& points, StandInJson vsYesterday) {
  long long seven = 0;
  for (const StandInJson& point : points) seven += point["tokens"].get<long long>();
  return {{"today", today},          {"yesterday", yesterday}, {"sevenDays", seven},
          {"avgPerDay", seven / 7},  {"vsYesterday", vsYesterday}, {"trend", points}};
}

std::string iso(const QDateTime& at) { return at.toUTC().toString(Qt::ISODateWithMs).toStdString(); }

StandInJson models(std::initializer_list<std::pair<const char*, long long>> entries) {
  StandInJson list = StandInJson::array();
  for (const auto& [name, value] : entries) {
    // The fixed growth of 100 percent goes with a previous value of half the current one, such as
    // 1500 after 750.
    list.push_back({{"model", name}, {"value", value}, {"previousValue", value / 2}, {"growthPct", 100}});
  }
  return list;
}

// Totals are summed from the list so the two agree. The request count is a made-up share of the
// total, rounded down: the sub-account models sum to 37800 and give 42 requests.
StandInJson analytics(const StandInJson& modelList) {
  long long total = 0;
  for (const StandInJson& model : modelList) total += model["value"].get<long long>();
  return {{"totals", {{"value", total}, {"requestCount", total / 900}, {"modelCount", modelList.size()}}},
          {"models", modelList},
          {"daily", StandInJson::array()}};
}

}  // namespace

// Call it once isWaiting() is true, as answer() fills in the body when the request arrives. A
// second call does nothing, so the body is sent and the stream finished once.
void StandInHeldReply::release() {
  if (released_) return;
  released_ = true;
  channel_->sendChunk(body_);
  channel_->finish();
}

StandInReply StandInDashboardData::answer(std::deque<StandInDashboardScript>& scripts, const StandInJson& body) {
  if (scripts.empty()) return StandInReply::json(body);
  // Moved out before pop_front() destroys the element. Each script serves one request; once the
  // queue is empty the normal body is back.
  StandInDashboardScript script = std::move(scripts.front());
  scripts.pop_front();
  // A failure status wins over a scripted body, and the check below keeps it from being held as
  // well.
  StandInReply reply = script.failStatus
                           ? StandInReply::error(*script.failStatus, QStringLiteral("dashboard_unavailable"))
                           : StandInReply::json(script.body.value_or(body));
  if (script.hold && !script.failStatus) {
    // Written out now, so changing the stored dashboard before release() does not alter this
    // reply.
    script.hold->body_ = QByteArray::fromStdString(script.body.value_or(body).dump());
    // The status and headers are fixed here as a 200 JSON stream; the script's channel delivers
    // the body later.
    reply = StandInReply::chunked({}, 200, "application/json").withChannel(script.hold->channel_);
  }
  // Comes last so that it applies to whichever reply was chosen above.
  if (script.delayMs > 0) reply.withDelay(script.delayMs);
  return reply;
}

void registerDashboardRoutes(StandInServer& server, StandInPlatformState& state) {
  // The state is captured by reference and must outlive the routes.
  server.route("GET", QStringLiteral("/api/dashboard"), [&state](const StandInRequest& request) {
    const StandInOrgCaller caller = callerOrganization(state, request);
    // Returns before answer(), so a refused request leaves the script queue untouched.
    if (caller.refusal) return *caller.refusal;
    auto& data = state.feature<StandInDashboardData>();
    const auto it = data.organizations.find(caller.orgId);
    const StandInJson body = it == data.organizations.end() ? StandInJson::object() : it->second.overview;
    return data.answer(data.overviewScripts, body);
  });
  server.route("GET", QStringLiteral("/api/dashboard/model-analytics"), [&state](const StandInRequest& request) {
    const StandInOrgCaller caller = callerOrganization(state, request);
    if (caller.refusal) return *caller.refusal;
    const QString scope = request.queryValue(QStringLiteral("scope"));
    // A missing parameter fails like a wrong one. This too comes before the scripts, and it limits
    // the scopes used as keys below to three.
    if (request.queryValue(QStringLiteral("metric")) != QLatin1String("tokens") ||
        request.queryValue(QStringLiteral("range")) != QLatin1String("month") ||
        request.queryValue(QStringLiteral("model")) != QLatin1String("all") ||
        (scope != QLatin1String("all") && scope != QLatin1String("platform") && scope != QLatin1String("subaccount"))) {
      return StandInReply::error(400, QStringLiteral("unsupported_query"));
    }
    auto& data = state.feature<StandInDashboardData>();
    // The zero reply stands when the organisation is unknown or has nothing stored for this scope.
    StandInJson body = {{"totals", {{"value", 0}, {"requestCount", 0}, {"modelCount", 0}}},
                        {"models", StandInJson::array()}};
    if (const auto it = data.organizations.find(caller.orgId); it != data.organizations.end()) {
      if (const auto found = it->second.analytics.find(scope); found != it->second.analytics.end()) body = found->second;
    }
    // The first request for a scope creates its empty queue, which answer() treats as no script.
    return data.answer(data.analyticsScripts[scope], body);
  });
}

StandInDashboardData::Organization demoDashboard(const QDateTime& now) {
  StandInDashboardData::Organization org;
  const StandInJson platformTrend = trend(now, {42000, 51000, 38000, 60500, 47000, 0, 52000});
  const StandInJson subTrend = trend(now, {3000, 0, 12000, 8400, 0, 2400, 9600});
  StandInJson combinedTrend = StandInJson::array();
  // Adds the two trends by position, so both need the same number of values and the same `now`.
  // The last point is 52000 + 9600 = 61600, the combined figure for today.
  for (std::size_t i = 0; i < platformTrend.size(); ++i) {
    combinedTrend.push_back({{"date", platformTrend[i]["date"]},
                             {"tokens", platformTrend[i]["tokens"].get<long long>() + subTrend[i]["tokens"].get<long long>()}});
  }
  // Each event starts in the platform scope, and its time is given in minutes before `now`.
  const auto event = [&](const char* id, const char* level, int minutesAgo) {
    return StandInJson{{"id", id}, {"level", level}, {"scope", "platform"}, {"created_at", iso(now.addSecs(-60 * minutesAgo))}};
  };
  StandInJson events = StandInJson::array();
  // One variable serves all the events: assigning a new event replaces the whole object, so no
  // field carries over from the one before. They are added newest first.
  StandInJson e = event("evt-1", "info", 2);
  // This one carries a template name and its values beside the plain message; the others have the
  // message alone.
  e["messageTemplate"] = "subAccountRequest";
  e["message"] = "Subaccount request";
  e["messageValues"] = {{"model", "vorlix-pro"}, {"tokens", 2400}};
  e["scope"] = "subaccount";
  e["channel"] = "api";
  events.push_back(e);
  e = event("evt-2", "warn", 14);
  e["message"] = "Agent Researcher is close to its monthly token quota";
  e["channel"] = "telegram";
  events.push_back(e);
  e = event("evt-3", "error", 47);
  e["message"] = "Agent Reviewer stopped: the model provider timed out";
  events.push_back(e);
  e = event("evt-4", "info", 95);
  e["message"] = "Channel slack connected";
  e["channel"] = "slack";
  events.push_back(e);
  e = event("evt-5", "info", 180);
  e["message"] = "Agent Writer deployed";
  events.push_back(e);
  e = event("evt-6", "warn", 300);
  e["message"] = "Channel email is offline";
  e["channel"] = "email";
  events.push_back(e);
  // From here the ages are written as hours times 60, so this event is 26 hours old.
  e = event("evt-7", "info", 60 * 26);
  e["message"] = "Monthly usage report is ready";
  events.push_back(e);
  e = event("evt-8", "info", 60 * 30);
  e["message"] = "API key rotated";
  events.push_back(e);
  e = event("evt-9", "info", 60 * 49);
  e["message"] = "Agent Researcher deployed";
  events.push_back(e);
  e = event("evt-10", "info", 60 * 72);
  e["message"] = "Organisation created";
  events.push_back(e);

  // The percentages passed to stats() are rounded by hand: 61600 against 54000 is 14, 52000
  // against 51600 is 1, and 9600 against 2400 is 300. Changing a daily figure means changing them
  // too.
  org.overview = {
      {"agents",
       {{{"id", "agent-researcher"}, {"name", "Researcher"}, {"framework", "langgraph"}, {"model", "vorlix-pro"},
         {"status", "running"}, {"tokensUsed", 182400}},
        {{"id", "agent-writer"}, {"name", "Writer"}, {"framework", "crewai"}, {"model", "vorlix-lite"},
         {"status", "running"}, {"tokensUsed", 96500}},
        {{"id", "agent-reviewer"}, {"name", "Reviewer"}, {"framework", "autogen"}, {"model", "vorlix-reason"},
         {"status", "error"}, {"tokensUsed", 12800}}}},
      {"channels", {{"total", 4}, {"online", 3}}},
      {"tokens",
       {{"combined", stats(61600, 54000, combinedTrend, 14)},
        {"platform", stats(52000, 51600, platformTrend, 1)},
        {"subaccount", stats(9600, 2400, subTrend, 300)}}},
      {"events", events}};
  // The keys must equal the "scope" values the route accepts, or the route falls back to its zero
  // reply.
  org.analytics["all"] = analytics(models({{"vorlix-pro", 612000}, {"vorlix-lite", 288000}, {"vorlix-reason", 154000},
                                           {"vorlix-vision", 76500}, {"vorlix-image-1", 41000}, {"demo-video", 18800},
                                           {"vorlix-embed", 9200}, {"vorlix-tts", 1500}}));
  // The platform's own use this month is not counted yet: models listed, totals 0.
  StandInJson platform = analytics(models({{"vorlix-pro", 0}, {"vorlix-lite", 0}}));
  platform["totals"]["value"] = 0;
  org.analytics["platform"] = platform;
  org.analytics["subaccount"] = analytics(models({{"vorlix-pro", 24000}, {"vorlix-lite", 9600}, {"vorlix-reason", 4200}}));
  return org;
}

// Replaces whatever dashboard the organisation had; queued scripts stay as they are.
void seedDemoDashboard(StandInPlatformState& state, const QString& orgId, const QDateTime& now) {
  state.feature<StandInDashboardData>().organizations[orgId] = demoDashboard(now);
}

}  // namespace vorlix::test
