/*
 * Fetches the dashboard's two data sets over HTTP and turns the JSON replies into models. Each
 * load is a coroutine that awaits the client, replaces a null body by an empty object and hands it
 * to the model's reader.
 */
#include "app/features/dashboard/dashboard_service.h"

#include "app/core/net/api_client.h"

namespace vorlix {
namespace {

constexpr char kDashboardPath[] = "/api/dashboard";
constexpr char kModelAnalyticsPath[] = "/api/dashboard/model-analytics";

// A reply without a body counts as an empty object.
Json bodyOf(const ApiResponse& response) { return response.data.is_null() ? Json::object() : response.data; }

// Metric, range and model are fixed; the scope is the one part the caller chooses.
ApiRequestOptions analyticsQuery(DashboardTokenScope scope) {
  ApiRequestOptions options;
  options.queryParameters = Json::object();
  options.queryParameters["metric"] = "tokens";
  options.queryParameters["range"] = "month";
  options.queryParameters["scope"] = dashboardScopeValue(scope).toStdString();
  options.queryParameters["model"] = "all";
  return options;
}

}  // namespace

QCoro::Task<DashboardSummary> DashboardService::loadDashboard() {
  const QString path = QString::fromLatin1(kDashboardPath);
  const ApiResponse response = co_await api_.get(path);
  co_return DashboardSummary::fromJson(bodyOf(response));
}

QCoro::Task<DashboardModelAnalytics> DashboardService::loadModelAnalytics(DashboardTokenScope scope) {
  const QString path = QString::fromLatin1(kModelAnalyticsPath);
  // The options are a local of the coroutine and are moved into the call, as they are not needed
  // after it.
  ApiRequestOptions options = analyticsQuery(scope);
  const ApiResponse response = co_await api_.get(path, std::move(options));
  co_return DashboardModelAnalytics::fromJson(bodyOf(response));
}

}  // namespace vorlix
