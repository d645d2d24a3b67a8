/*
 * Turns each usage request into one API client call and decodes the JSON replies into usage
 * models. The three calls build their from/to query the same way; the paged list and the CSV
 * export also share one path and differ in their other parameters. No results are kept here, so
 * calls don't depend on one another.
 */
#include "app/features/usage/usage_service.h"

#include "app/core/net/api_client.h"

namespace vorlix {
namespace {

constexpr char kSummaryPath[] = "/api/usage/summary";
constexpr char kTransactionsPath[] = "/api/usage/recent-transactions";

// A reply without a body counts as an empty object.
Json bodyOf(const ApiResponse& response) { return response.data.is_null() ? Json::object() : response.data; }

Json rangeQuery(const UsageRange& range) {
  Json query = Json::object();
  query["from"] = range.from.toStdString();
  query["to"] = range.to.toStdString();
  return query;
}

}  // namespace

// `range` is taken by value so that the coroutine owns its copy and the caller's may change or go
// away during the wait.
QCoro::Task<UsageSummary> UsageService::loadSummary(UsageRange range) {
  const QString path = QString::fromLatin1(kSummaryPath);
  ApiRequestOptions options;
  options.queryParameters = rangeQuery(range);
  const ApiResponse response = co_await api_.get(path, std::move(options));
  co_return UsageSummary::fromJson(bodyOf(response));
}

QCoro::Task<UsageTransactionPage> UsageService::loadRecentTransactions(UsageRange range, int page) {
  const QString path = QString::fromLatin1(kTransactionsPath);
  ApiRequestOptions options;
  options.queryParameters = rangeQuery(range);
  options.queryParameters["page"] = page;
  options.queryParameters["pageSize"] = kPageSize;
  const ApiResponse response = co_await api_.get(path, std::move(options));
  co_return UsageTransactionPage::fromJson(bodyOf(response));
}

QCoro::Task<void> UsageService::exportCsv(UsageRange range, QString savePath) {
  const QString path = QString::fromLatin1(kTransactionsPath);
  Json query = rangeQuery(range);
  // This parameter sets the export apart from the paged list; no page or page size is sent.
  query["export"] = "csv";
  co_await api_.downloadToFile(path, std::move(savePath), std::move(query));
}

}  // namespace vorlix
