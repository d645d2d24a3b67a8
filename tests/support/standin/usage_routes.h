#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <map>
#include <vector>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// Usage per organisation:
//   GET "/api/usage/summary" ?from&to            totals and the daily buckets of the days in
//        [from, to] ({"totals": {...}, "daily": [...], "billingMode": ...})
//   GET "/api/usage/recent-transactions" ?from&to&page&pageSize
//        the transactions of those days, newest first, in pages of pageSize (1–100, else 400
//        "invalid_page_size"): {"rows", "page", "pageSize", "hasNextPage"}
//   GET "/api/usage/recent-transactions" ?from&to&export=csv (no page parameters, else 400
//        "invalid_export"): `csv` of the organisation as it is, "text/csv"
// A missing or malformed day answers 400 "invalid_range". `summaryStatus` answers a range
// ("from/to") with an error of that status in place of its summary; `summaryBodies` a body;
// `summaryDelayMs` answers it later.
struct StandInUsageData {
  struct Organization {
    std::vector<StandInJson> buckets;       // {"day", "model", "spendUsd"}
    std::vector<StandInJson> transactions;  // newest first, {"createdAt", ...}
    QString billingMode = QStringLiteral("subscription");
    QByteArray csv;
  };
  std::map<QString, Organization> organizations;
  std::map<QString, int> summaryStatus;
  std::map<QString, StandInJson> summaryBodies;
  std::map<QString, int> summaryDelayMs;  // answers that range's summary this much later
};

void registerUsageRoutes(StandInServer& server, StandInPlatformState& state);

// The demo usage, dated from `now`: 40 days of buckets of three models (one refund below zero),
// 45 transactions over the last nine days (a fully included one, a whole-day one) and their CSV
// with a UTF-8 byte-order mark and CRLF lines; `billingMode` "credit_pack".
StandInUsageData::Organization demoUsage(const QDateTime& now);
void seedDemoUsage(StandInPlatformState& state, const QString& orgId, const QDateTime& now);

}  // namespace vorlix::test
