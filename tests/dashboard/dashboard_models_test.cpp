// The dashboard's readers: what the page gets from the platform's replies.
#include <gtest/gtest.h>

#include "app/core/json/json_read.h"
#include "app/features/dashboard/dashboard_models.h"

namespace vorlix {
namespace {

Json parse(const char* text) { return Json::parse(text); }

struct IntCase {
  const char* json;
  qint64 expected;
};

TEST(DashboardReaders, IntegersRoundHalvesAwayFromZero) {
  const IntCase cases[] = {
      {"7", 7},          {"2.5", 3},       {"-2.5", -3},     {"12.6", 13},     {"12.4", 12},
      {"\"-4\"", -4},    {"\" 12 \"", 12}, {"\"12.5\"", 13}, {"\"-0.5\"", -1}, {"\"1e3\"", 1000},
      {"\"abc\"", 0},    {"\"\"", 0},      {"\"0x10\"", 0},  {"\"NaN\"", 0},   {"\"Infinity\"", 0},
      {"true", 0},       {"null", 0},      {"[1]", 0},       {"{}", 0},
      {"1e300", std::numeric_limits<qint64>::max()},
      {"\"-99999999999999999999\"", std::numeric_limits<qint64>::min()},
  };
  for (const IntCase& c : cases) {
    EXPECT_EQ(json_read::roundedIntValue(parse(c.json)), c.expected) << c.json;
  }
  EXPECT_EQ(json_read::nullableRoundedInt(Json(nullptr)), std::nullopt);
  EXPECT_EQ(json_read::nullableRoundedInt(parse("\"x\"")), 0);
}

TEST(DashboardReaders, TokenScopes) {
  struct Case {
    const char* tokens;
    qint64 combinedToday;
    qint64 combinedSevenDays;
    qint64 subaccountToday;
    bool subaccountUsage;
  };
  const Case cases[] = {
      // The flat form: the statistics stand directly under "tokens".
      {R"({"today": 10, "sevenDays": 70})", 10, 70, 0, false},
      // An empty "combined" falls back to the flat form too.
      {R"({"combined": {}, "today": 5})", 5, 0, 0, false},
      {R"({"combined": {"today": 1, "seven_days": 9}, "today": 5})", 1, 9, 0, false},
      // Sub-account use from a trend point alone.
      {R"({"combined": {"today": 1}, "subaccount": {"today": 0, "sevenDays": 0,
           "trend": [{"date": "a", "tokens": 0}, {"date": "b", "tokens": 3}]}})", 1, 0, 0, true},
      {R"({"combined": {"today": 1}, "subaccount": {"today": 4}})", 1, 0, 4, true},
      {R"({"combined": {"today": 1}, "subaccount": {"today": 0, "trend": [{"tokens": 0}]}})", 1, 0, 0, false},
      {R"("not an object")", 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    const Json reply = {{"tokens", parse(c.tokens)}};
    const DashboardSummary summary = DashboardSummary::fromJson(reply);
    EXPECT_EQ(summary.tokens.combined.today, c.combinedToday) << c.tokens;
    EXPECT_EQ(summary.tokens.combined.sevenDays, c.combinedSevenDays) << c.tokens;
    EXPECT_EQ(summary.tokens.subaccount.today, c.subaccountToday) << c.tokens;
    EXPECT_EQ(summary.tokens.hasSubaccountUsage(), c.subaccountUsage) << c.tokens;
  }
}

TEST(DashboardReaders, VsYesterday) {
  struct Case {
    const char* stats;
    std::optional<qint64> expected;
  };
  const Case cases[] = {
      {R"({"vsYesterday": "-4"})", -4},
      {R"({"vs_yesterday": null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"vsYesterday": null, "vs_yesterday": 8})", 8},
      {R"({"vsYesterday": 12.6, "vs_yesterday": 8})", 13},
      {R"({"vsYesterday": "soon"})", 0},
      {R"({"vsYesterday": 0})", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DashboardTokenStats::fromJson(parse(c.stats)).vsYesterday, c.expected) << c.stats;
  }
}

TEST(DashboardReaders, AgentsAndEventsWithoutTextIdAreDropped) {
  const DashboardSummary summary = DashboardSummary::fromJson(parse(R"({
    "agents": [
      {"id": "a1", "name": "One", "status": "running", "tokensUsed": 2.5},
      {"id": 2, "name": "Numbered"},
      {"name": "No id"},
      {"id": "", "name": "Empty id"},
      "not an object",
      {"id": "a3", "status": "Running", "tokensUsed": "12.5"},
      {"id": "a4", "status": "running", "tokens_used": true}
    ],
    "events": [{"id": 7, "message": "dropped"}, {"id": "e1", "message": "  ", "level": "warn"}],
    "channels": {"total": "4", "online": 3.5}
  })"));
  ASSERT_EQ(summary.agents.size(), 3);
  EXPECT_EQ(summary.agents[0].tokensUsed, 3);
  EXPECT_EQ(summary.agents[1].tokensUsed, 13);
  EXPECT_EQ(summary.agents[2].tokensUsed, 0);
  // Exactly "running": "Running" does not count.
  EXPECT_EQ(summary.activeAgents(), 2);
  ASSERT_EQ(summary.events.size(), 1);
  EXPECT_EQ(summary.events[0].id, "e1");
  EXPECT_EQ(summary.events[0].message, std::nullopt);
  EXPECT_EQ(summary.events[0].level, "warn");
  EXPECT_EQ(summary.channels.total, 4);
  EXPECT_EQ(summary.channels.online, 4);
}

TEST(DashboardReaders, EventFields) {
  const DashboardEvent both = DashboardEvent::fromJson(parse(R"({
    "id": "e", "created_at": "2026-01-15T08:00:00Z", "createdAt": "2020-01-01T00:00:00Z",
    "messageTemplate": " subAccountRequest ", "messageValues": {"model": " m1 ", "tokens": "2400"},
    "channel": "  ", "scope": "subaccount"})"));
  EXPECT_EQ(both.createdAt, QDateTime(QDate(2026, 1, 15), QTime(8, 0), Qt::UTC));
  EXPECT_EQ(both.messageTemplate, "subAccountRequest");
  EXPECT_EQ(both.messageModel, "m1");
  EXPECT_EQ(both.messageTokens, 2400);
  EXPECT_EQ(both.channel, std::nullopt);
  EXPECT_EQ(both.scope, "subaccount");

  // An unreadable snake_case date is no date, even beside a valid camelCase one.
  const DashboardEvent invalid =
      DashboardEvent::fromJson(parse(R"({"id": "e", "created_at": "yesterday", "createdAt": "2026-01-15T08:00:00Z"})"));
  EXPECT_EQ(invalid.createdAt, std::nullopt);
  const DashboardEvent camel = DashboardEvent::fromJson(parse(R"({"id": "e", "created_at": null, "createdAt": "2026-01-15T08:00:00Z"})"));
  EXPECT_TRUE(camel.createdAt.has_value());

  // "messageValues" has one spelling; "message_template" is the second key of the template.
  const DashboardEvent snake = DashboardEvent::fromJson(
      parse(R"({"id": "e", "message_template": "subAccountRequest", "message_values": {"model": "m1", "tokens": 1}})"));
  EXPECT_EQ(snake.messageTemplate, "subAccountRequest");
  EXPECT_EQ(snake.messageModel, std::nullopt);
  EXPECT_EQ(snake.messageTokens, std::nullopt);
}

TEST(DashboardReaders, ModelUsage) {
  struct Case {
    const char* json;
    const char* name;
    qint64 value;
  };
  const Case cases[] = {
      {R"({"model_id": "m2", "tokens": 40})", "m2", 40},
      {R"({"display_name": "Shown"})", "Shown", 0},
      {R"({"model": 5, "model_id": "m2", "value": 1})", "m2", 1},
      {R"({"model": "m1", "value": null, "tokens": 7, "requests": 9})", "m1", 7},
      {R"({"model": "m1", "requests": "9.5"})", "m1", 10},
      {R"({"value": 3, "tokens": 40})", "", 3},
  };
  for (const Case& c : cases) {
    const DashboardModelUsage usage = DashboardModelUsage::fromJson(parse(c.json));
    EXPECT_EQ(usage.name, QString::fromUtf8(c.name)) << c.json;
    EXPECT_EQ(usage.value, c.value) << c.json;
  }
  const DashboardModelAnalytics analytics = DashboardModelAnalytics::fromJson(
      parse(R"({"totals": {"value": "120", "requestCount": 3}, "models": [{"model": "a"}, 4, {"model": "b"}],
                "daily": [{"date": "d", "model": "a", "value": 1}, "x"]})"));
  EXPECT_EQ(analytics.totals.value, 120);
  ASSERT_EQ(analytics.models.size(), 2);
  EXPECT_EQ(analytics.models[1].name, "b");
}

}  // namespace
}  // namespace vorlix
