/*
 * Answers spend summaries and transaction lists for the caller's organisation, and builds demo
 * data to fill them. Both handlers settle the caller first, then check the two days, and only then
 * read StandInUsageData from the shared state. They look it up on each request, so data seeded
 * after registration is served too. The handlers hold a reference to the state, which must outlive
 * the routes.
 */
#include "tests/support/standin/usage_routes.h"

#include <QDate>

#include "tests/support/standin/chat_routes.h"

namespace vorlix::test {
namespace {

// Cuts "2030-05-03T10:00:00Z" down to "2030-05-03". A missing or non-text field gives an empty
// string, which sorts before every valid day, so both range filters leave the row out.
QString dayOf(const StandInJson& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>()).left(10);
}

// The length check is needed because the ISO parser also accepts a date followed by a time.
// Fixed-width days, year first, can then be ordered by comparing plain strings.
bool validDay(const QString& day) { return QDate::fromString(day, Qt::ISODate).isValid() && day.size() == 10; }

}  // namespace

void registerUsageRoutes(StandInServer& server, StandInPlatformState& state) {
  server.route("GET", QStringLiteral("/api/usage/summary"), [&state](const StandInRequest& request) {
    const StandInOrgCaller caller = callerOrganization(state, request);
    if (caller.refusal) return *caller.refusal;
    const QString from = request.queryValue(QStringLiteral("from"));
    const QString to = request.queryValue(QStringLiteral("to"));
    if (!validDay(from) || !validDay(to)) return StandInReply::error(400, QStringLiteral("invalid_range"));
    auto& data = state.feature<StandInUsageData>();
    const QString key = from + QLatin1Char('/') + to;
    // Applies to the error, the prepared body and the computed summary alike; the refusals above
    // are answered without delay.
    const auto delayed = [&](StandInReply reply) {
      if (const auto it = data.summaryDelayMs.find(key); it != data.summaryDelayMs.end()) reply.withDelay(it->second);
      return reply;
    };
    // Checked before summaryBodies, so a range listed in both answers with the error.
    if (const auto it = data.summaryStatus.find(key); it != data.summaryStatus.end()) {
      return delayed(
          StandInReply::error(it->second, QStringLiteral("usage_unavailable"), QStringLiteral("Quota service down")));
    }
    if (const auto it = data.summaryBodies.find(key); it != data.summaryBodies.end()) {
      return delayed(StandInReply::json(it->second));
    }
    // An organisation without usage gets a default entry here, and so zero totals and an empty
    // list.
    const StandInUsageData::Organization& org = data.organizations[caller.orgId];
    StandInJson daily = StandInJson::array();
    double total = 0;
    for (const StandInJson& bucket : org.buckets) {
      const QString day = dayOf(bucket, "day");
      // Both ends are inclusive. A range with from after to is no error; it just matches nothing.
      if (day < from || day > to) continue;
      daily.push_back(bucket);
      total += bucket["spendUsd"].get<double>();
    }
    // A third of the spend is covered by the plan or grants.
    const double included = total / 3;
    // A total of 9 is sent as 3 included and 6 on demand.
    return delayed(StandInReply::json({{"totals", {{"totalSpendUsd", total}, {"includedUsd", included}, {"onDemandUsd", total - included}}},
                               {"daily", daily},
                               {"billingMode", org.billingMode.toStdString()}}));
  });
  server.route("GET", QStringLiteral("/api/usage/recent-transactions"), [&state](const StandInRequest& request) {
    const StandInOrgCaller caller = callerOrganization(state, request);
    if (caller.refusal) return *caller.refusal;
    const QString from = request.queryValue(QStringLiteral("from"));
    const QString to = request.queryValue(QStringLiteral("to"));
    if (!validDay(from) || !validDay(to)) return StandInReply::error(400, QStringLiteral("invalid_range"));
    const StandInUsageData::Organization& org = state.feature<StandInUsageData>().organizations[caller.orgId];
    // The range must be valid for an export as well, although the CSV is not filtered by it.
    if (request.query.hasQueryItem(QStringLiteral("export"))) {
      if (request.queryValue(QStringLiteral("export")) != QLatin1String("csv") ||
          request.query.hasQueryItem(QStringLiteral("page")) || request.query.hasQueryItem(QStringLiteral("pageSize"))) {
        return StandInReply::error(400, QStringLiteral("invalid_export"));
      }
      return StandInReply::bytes(org.csv, "text/csv; charset=utf-8");
    }
    bool pageOk = false;
    bool sizeOk = false;
    const int page = request.queryValue(QStringLiteral("page")).toInt(&pageOk);
    const int size = request.queryValue(QStringLiteral("pageSize")).toInt(&sizeOk);
    if (!pageOk || page < 1) return StandInReply::error(400, QStringLiteral("invalid_page"));
    if (!sizeOk || size < 1 || size > 100) return StandInReply::error(400, QStringLiteral("invalid_page_size"));
    // All matches are gathered before paging, because hasNextPage needs their full count.
    std::vector<StandInJson> inRange;
    for (const StandInJson& row : org.transactions) {
      const QString day = dayOf(row, "createdAt");
      if (day >= from && day <= to) inRange.push_back(row);
    }
    StandInJson rows = StandInJson::array();
    // With 45 matches and pages of 20, page 3 starts at 40, sends five rows and has no next page,
    // as 60 is not below 45. Widening before multiplying keeps a large page number from
    // overflowing int.
    const std::size_t start = std::size_t(page - 1) * std::size_t(size);
    for (std::size_t i = start; i < inRange.size() && i < start + std::size_t(size); ++i) rows.push_back(inRange[i]);
    return StandInReply::json(
        {{"rows", rows}, {"page", page}, {"pageSize", size}, {"hasNextPage", start + std::size_t(size) < inRange.size()}});
  });
}

StandInUsageData::Organization demoUsage(const QDateTime& now) {
  StandInUsageData::Organization org;
  org.billingMode = QStringLiteral("credit_pack");
  const QDate today = now.toUTC().date();
  const char* models[] = {"vorlix-pro", "vorlix-lite", "vorlix-image-1"};
  for (int back = 39; back >= 0; --back) {
    const std::string day = today.addDays(-back).toString(Qt::ISODate).toStdString();
    // A quiet day every week.
    if (back % 7 == 3) continue;
    for (int m = 0; m < 3; ++m) {
      // Varies spend by day and model: two days back, the first model gets 0.42 * (1 + 4 % 5) / 2
      // = 1.05.
      const double spend = (m == 0 ? 0.42 : m == 1 ? 0.18 : 0.09) * (1 + (back * (m + 2)) % 5) / 2.0;
      org.buckets.push_back({{"day", day}, {"model", models[m]}, {"spendUsd", spend}});
    }
  }
  // A refund: counted in the totals, drawn as nothing.
  org.buckets.push_back(
      {{"day", today.addDays(-2).toString(Qt::ISODate).toStdString()}, {"model", "vorlix-lite"}, {"spendUsd", -0.05}});

  const char* categories[] = {"LLM", "LLM", "Media", "Compute", "Storage"};
  // The literal is split after the byte-order mark because the "c" of "created_at" is a hex digit
  // and would be read as part of the last escape.
  QByteArray csv = "\xEF\xBB\xBF" "created_at,category,resource,total_tokens,value_usd\r\n";
  for (int i = 0; i < 45; ++i) {
    // Steps back four hours per row from ten minutes before now, giving the newest-first order
    // that the route relies on without sorting.
    const QDateTime at = now.toUTC().addSecs(-qint64(i) * 4 * 3600 - 600);
    const char* category = categories[i % 5];
    StandInJson row = {{"id", "txn-" + std::to_string(i + 1)},
                       {"createdAt", at.toString(Qt::ISODate).toStdString()},
                       {"category", category},
                       {"resource", std::string(category) == "LLM" ? models[i % 2] : (std::string(category) == "Media" ? "vorlix-image-1" : "")},
                       {"totalTokens", std::string(category) == "LLM" ? 1200 + i * 5300 : 0},
                       {"valueUsd", 0.0004 * (i + 1)},
                       {"fullyIncluded", false}};
    if (i == 1) row["fullyIncluded"] = true;
    // Row 6 starts out as "LLM" and is rewritten as storage. This has to happen before the CSV
    // line is built from the row, or the two would disagree.
    if (i == 6) {
      row["aggregationPeriod"] = "day";
      row["resource"] = "Storage (daily)";
      row["category"] = "Storage";
      row["totalTokens"] = 0;
    }
    org.transactions.push_back(row);
    csv += QByteArray::fromStdString(row["createdAt"].get<std::string>()) + ',' +
           QByteArray::fromStdString(row["category"].get<std::string>()) + ',' +
           QByteArray::fromStdString(row["resource"].get<std::string>()) + ',' +
           QByteArray::number(row["totalTokens"].get<int>()) + ',' +
           QByteArray::number(row["valueUsd"].get<double>(), 'f', 6) + "\r\n";
  }
  org.csv = csv;
  return org;
}

// Replaces whatever usage the organisation had; the per-range overrides stay.
void seedDemoUsage(StandInPlatformState& state, const QString& orgId, const QDateTime& now) {
  state.feature<StandInUsageData>().organizations[orgId] = demoUsage(now);
}

}  // namespace vorlix::test
