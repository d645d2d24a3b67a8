/*
 * Answers the organisation endpoints for the quota, members, a member's usage, a member's config
 * change and the audit log, and seeds a demo team to answer from. Each handler first resolves the
 * caller's organisation and returns a refusal unchanged; only then does it touch the record, which
 * lives in the StandInOrgData feature of the shared state. The config change also writes an audit
 * event, which the audit endpoint later pages through. Paging and event ids both rest on the log
 * being newest first and never shrinking.
 */
#include "tests/support/standin/org_routes.h"

#include "tests/support/standin/chat_routes.h"

namespace vorlix::test {
namespace {

constexpr int kAuditPageSize = 20;

// Returns a pointer into `org.members`, so a caller can edit the row in place, but the pointer
// must not be kept across a change to the list. A row without "userId" compares as an empty
// string. Null means no such member, which the handlers turn into a 404.
StandInJson* findMember(StandInOrgData::Organization& org, const QString& userId) {
  for (StandInJson& member : org.members) {
    if (member.value("userId", std::string()) == userId.toStdString()) return &member;
  }
  return nullptr;
}

// Whole seconds in UTC, such as "2024-05-01T10:00:00Z". Two events in the same second get equal
// text, so the audit cursor also compares ids.
std::string iso(const QDateTime& at) { return at.toUTC().toString(Qt::ISODate).toStdString(); }

}  // namespace

// The handlers keep a reference to `state`, so it must outlive the routes registered here.
void registerOrgRoutes(StandInServer& server, StandInPlatformState& state) {
  // On a refusal `out` stays untouched, so a handler must return before it uses its pointer, which
  // is still null then.
  auto organization = [&state](const StandInRequest& request, StandInOrgData::Organization** out) {
    const StandInOrgCaller caller = callerOrganization(state, request);
    if (caller.refusal) return caller.refusal;
    *out = &state.feature<StandInOrgData>().organizations[caller.orgId];
    // Spelled as an optional so that both returns deduce the same type for the lambda.
    return std::optional<StandInReply>();
  };
  server.route("GET", QStringLiteral("/api/org/quota"), [organization](const StandInRequest& request) {
    StandInOrgData::Organization* org = nullptr;
    if (auto refusal = organization(request, &org)) return *refusal;
    // An organisation without a quota answers 204 with no body instead of a JSON null.
    return org->quota.is_null() ? StandInReply::empty(204) : StandInReply::json(org->quota);
  });
  server.route("GET", QStringLiteral("/api/org/members"), [organization](const StandInRequest& request) {
    StandInOrgData::Organization* org = nullptr;
    if (auto refusal = organization(request, &org)) return *refusal;
    // Starting from an explicit array makes an organisation without members answer [] and not
    // null.
    StandInJson members = StandInJson::array();
    for (const StandInJson& member : org->members) members.push_back(member);
    return StandInReply::json({{"members", members}});
  });
  server.route("GET", QStringLiteral("/api/org/members/{id}/usage"), [organization](const StandInRequest& request) {
    StandInOrgData::Organization* org = nullptr;
    if (auto refusal = organization(request, &org)) return *refusal;
    const QString id = request.pathParameter(QStringLiteral("id"));
    // An unknown member is a 404, while a known one without recorded activity gets an empty
    // object.
    if (!findMember(*org, id)) return StandInReply::error(404, QStringLiteral("member_not_found"));
    const auto it = org->activity.find(id);
    return StandInReply::json({{"activity", it == org->activity.end() ? StandInJson::object() : it->second}});
  });
  server.route("PATCH", QStringLiteral("/api/org/members/{id}/quota"), [organization, &state](const StandInRequest& request) {
    StandInOrgData::Organization* org = nullptr;
    if (auto refusal = organization(request, &org)) return *refusal;
    StandInJson* member = findMember(*org, request.pathParameter(QStringLiteral("id")));
    if (!member) return StandInReply::error(404, QStringLiteral("member_not_found"));
    // The prefix test also accepts a content type with a charset after it. Both checks come before
    // any change, so a rejected body leaves the config and the log as they were.
    if (!request.header("content-type").startsWith("application/json") || !request.json.is_object()) {
      return StandInReply::error(400, QStringLiteral("invalid_body"));
    }
    // Copied before the overwrite, since the event below needs the old values. The body replaces
    // the whole config: sending only {"quotaUsd": 15} also drops a stored "hardCap" or "tags".
    const StandInJson before = member->value("config", StandInJson::object());
    (*member)["config"] = request.json;
    // Renames the config keys to the audit log's spelling and leaves out keys that are absent or
    // not listed: {"quotaUsd": 15, "alertThresholdPct": 80} becomes {"quota_usd": 15}.
    auto snake = [](const StandInJson& config) {
      StandInJson out = StandInJson::object();
      for (const auto& [camel, key] : {std::pair{"quotaUsd", "quota_usd"}, std::pair{"hardCap", "hard_cap"},
                                       std::pair{"computeQuotaUsd", "compute_quota_usd"},
                                       std::pair{"status", "status"}, std::pair{"tags", "tags"}}) {
        if (config.contains(camel)) out[key] = config[camel];
      }
      return out;
    };
    // The id is the log's size plus one, so the first change after the 60 seeded events is
    // "audit-61". The target's label falls back from the display name to the email, then to an
    // empty string.
    const QDateTime now = state.now();
    // One event, made first: a brace list given to insert would be taken as eight elements.
    const StandInJson event = {{"id", "audit-" + std::to_string(org->audit.size() + 1)},
                               {"action", "quota.set"},
                               {"actor_label", "Demo User"},
                               {"target_user_id", member->value("userId", std::string())},
                               {"target_label", member->value("display_name", member->value("email", std::string()))},
                               {"before", snake(before)},
                               {"after", snake(request.json)},
                               {"created_at", iso(now)}};
    // Goes to the front because the audit endpoint serves the list in stored order, newest first.
    org->audit.insert(org->audit.begin(), event);
    return StandInReply::json({{"ok", true}});
  });
  server.route("GET", QStringLiteral("/api/org/audit"), [organization](const StandInRequest& request) {
    StandInOrgData::Organization* org = nullptr;
    if (auto refusal = organization(request, &org)) return *refusal;
    const std::string action = request.queryValue(QStringLiteral("action")).toStdString();
    const bool hasCursor = request.query.hasQueryItem(QStringLiteral("before_ts"));
    const std::string beforeTs = request.queryValue(QStringLiteral("before_ts")).toStdString();
    const std::string beforeId = request.queryValue(QStringLiteral("before_id")).toStdString();
    std::vector<const StandInJson*> matching;
    // Without a cursor collection starts at once; with one, everything up to and including the
    // named event is skipped. The action filter runs first, so a cursor is found only among events
    // of the requested action, and one that matches nothing gives an empty page.
    bool pastCursor = !hasCursor;
    for (const StandInJson& event : org->audit) {
      if (!action.empty() && event.value("action", std::string()) != action) continue;
      if (!pastCursor) {
        // The cursor names the last event of the page before.
        if (event.value("created_at", std::string()) == beforeTs && event.value("id", std::string()) == beforeId) {
          pastCursor = true;
        }
        continue;
      }
      matching.push_back(&event);
    }
    StandInJson events = StandInJson::array();
    for (std::size_t i = 0; i < matching.size() && i < kAuditPageSize; ++i) events.push_back(*matching[i]);
    StandInJson body = {{"events", events}};
    // More than a full page must remain for a cursor to be sent. With the 60 seeded events, page
    // one ends at "audit-41" and page two at "audit-21"; the third finds exactly 20 left and
    // answers a null cursor.
    if (matching.size() > kAuditPageSize) {
      const StandInJson& last = *matching[kAuditPageSize - 1];
      body["nextCursor"] = {{"before_ts", last["created_at"]}, {"before_id", last["id"]}};
    } else {
      body["nextCursor"] = nullptr;
    }
    return StandInReply::json(body);
  });
}

QString seedDemoOrgManagement(StandInPlatformState& state, const QString& accountId, const QDateTime& now) {
  StandInOrganization& team = state.addOrganization(QStringLiteral("Demo Team"), QStringLiteral("organization"),
                                                    QStringLiteral("demo-team"));
  // A copy, so nothing below depends on the reference staying valid.
  const QString teamId = team.id;
  state.addMembership(accountId, teamId, QStringLiteral("admin"));
  StandInPlan plan;
  plan.orgId = teamId;
  plan.planKey = QStringLiteral("team");
  plan.marketingName = QStringLiteral("Team");
  plan.menus = StandInPlan::allMenus(true);
  plan.hasActiveSubscription = true;
  state.setPlan(plan);

  StandInAccount* account = state.accountById(accountId);
  const std::string email = account ? account->email.toStdString() : std::string("demo@vorlix.local");
  const std::string self = accountId.toStdString();
  const QDate today = now.toUTC().date();
  const std::string cycleStart = QDate(today.year(), today.month(), 1).toString(Qt::ISODate).toStdString();
  // First of the next month minus one day, which suits every month length: 2024-02-01 goes to
  // 2024-03-01 and back to 2024-02-29.
  const std::string cycleEnd =
      QDate(today.year(), today.month(), 1).addMonths(1).addDays(-1).toString(Qt::ISODate).toStdString();

  StandInOrgData::Organization org;
  org.quota = {{"cycle", {{"cycleStart", cycleStart}, {"cycleEnd", cycleEnd}}}, {"usedUsd", 12.5}, {"totalUsd", 50}};
  // The percentages are use over limit: 4.2 of 10 is 42, 20.1 of 20 is 100.5, and compute 3.4 of 5
  // is 68. The rows differ in shape, so a reader meets snake_case config keys, a null
  // "computePct", and a last row with no name, percentages or config and spaces around its email.
  org.members = {
      {{"userId", self}, {"role", "admin"}, {"email", email}, {"display_name", "Demo User"}, {"usedUsd", 4.2},
       {"computeUsd", 0.8}, {"pct", 42}, {"computePct", 16},
       {"config", {{"quotaUsd", 10}, {"hardCap", false}, {"computeQuotaUsd", 5}, {"status", "active"},
                   {"tags", {"lead"}}, {"alertThresholdPct", 80}}}},
      {{"userId", "member-iris"}, {"role", "member"}, {"email", "iris@vorlix.local"}, {"display_name", "Iris Chen"},
       {"usedUsd", 8.3}, {"computeUsd", 0}, {"pct", 83}, {"computePct", nullptr},
       {"config", {{"quotaUsd", 10}, {"hardCap", true}, {"status", "active"}, {"tags", {"design", "contract"}},
                   {"alertThresholdPct", 80}}}},
      {{"userId", "member-omar"}, {"role", "member"}, {"email", "omar@vorlix.local"}, {"displayName", "Omar Haddad"},
       {"usedUsd", 20.1}, {"computeUsd", 3.4}, {"pct", 100.5}, {"computePct", 68},
       {"config", {{"quota_usd", 20}, {"compute_quota_usd", 5}, {"storage_quota_gb", 2}, {"status", "frozen"},
                   {"tags", {"paused", "research"}}, {"alert_threshold_pct", 90}}}},
      {{"userId", "member-lena"}, {"role", "member"}, {"email", " lena@vorlix.local "}, {"usedUsd", 0},
       {"computeUsd", 0}},
  };
  // Rows are read here through a const reference, where a missing key is not created, so a row
  // added above needs both "userId" and "usedUsd".
  for (const StandInJson& member : org.members) {
    const std::string id = member["userId"].get<std::string>();
    StandInJson byDay = StandInJson::array();
    // Oldest day first: 1.75 four days ago, falling by 0.35 a day to 0.35 today.
    for (int back = 4; back >= 0; --back) {
      byDay.push_back({{"day", today.addDays(-back).toString(Qt::ISODate).toStdString()}, {"usd", 0.35 * (back + 1)}});
    }
    org.activity[QString::fromStdString(id)] = {
        {"totalUsd", member["usedUsd"]},
        {"byModel", {{{"model", "vorlix-pro"}, {"usd", 3.1}}, {{"model", "vorlix-lite"}, {"usd", 1.1}}}},
        {"byDay", byDay}};
  }
  const char* actions[] = {"quota.set",     "member.freeze", "member.role_change", "member.remove",
                           "member.invite", "member.accept", "member.tag"};
  const char* targets[] = {"Iris Chen", "Omar Haddad", "lena@vorlix.local"};
  // Runs from newest to oldest, 90 minutes apart: i = 0 is "audit-60" at 1.5 hours ago and i = 59
  // is "audit-1" at 90 hours ago. Actions repeat every seven events and targets every three; every
  // ninth event, from i = 8, has a null actor.
  for (int i = 0; i < 60; ++i) {
    const std::string action = actions[i % 7];
    StandInJson event = {{"id", "audit-" + std::to_string(60 - i)},
                         {"action", action},
                         {"actor_label", i % 9 == 8 ? StandInJson(nullptr) : StandInJson("Demo User")},
                         {"target_user_id", "member-" + std::to_string(i % 3)},
                         {"target_label", targets[i % 3]},
                         {"before", StandInJson::object()},
                         {"after", StandInJson::object()},
                         {"created_at", iso(now.addSecs(-qint64(i + 1) * 5400))}};
    // Limits vary with i, so entries can be told apart: i = 7 goes from 17 to 27. Actions without
    // a branch here keep empty "before" and "after" objects.
    if (action == "quota.set") {
      event["before"] = {{"quota_usd", 10 + i}, {"hard_cap", false}, {"alert_threshold_pct", 80}};
      event["after"] = {{"quota_usd", 20 + i}, {"hard_cap", true}, {"alert_threshold_pct", 90.5}};
    } else if (action == "member.freeze") {
      event["before"] = {{"status", "active"}};
      event["after"] = {{"status", "frozen"}};
    } else if (action == "member.role_change") {
      event["before"] = {{"role", "member"}};
      event["after"] = {{"role", "admin"}};
    } else if (action == "member.tag") {
      event["before"] = {{"tags", StandInJson::array()}};
      event["after"] = {{"tags", {"design"}}};
    }
    org.audit.push_back(event);
  }
  // Moved in only once complete; `org` must not be used after this.
  state.feature<StandInOrgData>().organizations[teamId] = std::move(org);

  // In the personal organisation the page sets the account's own limit.
  if (StandInOrganization* personal = state.personalOrganizationOf(accountId)) {
    // No audit events are seeded here, so the log starts empty and a first config change becomes
    // "audit-1".
    StandInOrgData::Organization own;
    own.quota = {{"cycle", {{"cycleStart", cycleStart}, {"cycleEnd", cycleEnd}}}, {"usedUsd", 3.75}, {"totalUsd", 25}};
    own.members = {{{"userId", self}, {"role", "owner"}, {"email", email}, {"usedUsd", 3.75}, {"computeUsd", 0},
                    {"pct", 37.5}, {"config", {{"quotaUsd", 25}, {"status", "active"}}}}};
    own.activity[accountId] = {{"totalUsd", 3.75}, {"byModel", {{{"model", "vorlix-pro"}, {"usd", 3.75}}}}};
    state.feature<StandInOrgData>().organizations[personal->id] = std::move(own);
  }
  return teamId;
}

}  // namespace vorlix::test
