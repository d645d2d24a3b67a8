#pragma once

#include <QDateTime>
#include <QString>

#include <map>
#include <vector>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// Organisation management per organisation of the caller:
//   GET   "/api/org/quota"                 `quota` ({"cycle", "usedUsd", "totalUsd"}); no body
//                                          (204) when the organisation has none
//   GET   "/api/org/members"               {"members": `members`}
//   GET   "/api/org/members/{id}/usage"    {"activity": `activity[id]`} (404 for an unknown id)
//   PATCH "/api/org/members/{id}/quota"    stores the body as the member's "config" (an
//        "application/json" object, else 400 "invalid_body") and logs a "quota.set" event
//   GET   "/api/org/audit" ?action&before_ts&before_id   the events of that action (all
//        without one), newest first, older than the cursor, in pages of 20 with "nextCursor"
//        while more remain
struct StandInOrgData {
  struct Organization {
    StandInJson quota = nullptr;
    std::vector<StandInJson> members;
    std::map<QString, StandInJson> activity;  // by user id
    std::vector<StandInJson> audit;           // newest first
  };
  std::map<QString, Organization> organizations;
};

void registerOrgRoutes(StandInServer& server, StandInPlatformState& state);

// "Demo Team" (type "organization", the account its admin, every capability): a cycle with
// 1,250 of 5,000 credits used, four members (the account; one frozen with tags; one near its
// limit; one without config), their activity and 60 audit events of every action. The
// account's personal organisation gets its own limit. Returns the team's id.
QString seedDemoOrgManagement(StandInPlatformState& state, const QString& accountId, const QDateTime& now);

}  // namespace vorlix::test
