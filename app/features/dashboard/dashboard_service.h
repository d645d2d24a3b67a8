#pragma once

#include <QCoro/QCoroTask>

#include "app/features/dashboard/dashboard_models.h"

namespace vorlix {

class ApiClient;

// The platform's dashboard API: the account overview and this month's token use per model.
// Failures reach the caller as the API client raised them; nothing is caught here.
class DashboardService {
 public:
  explicit DashboardService(ApiClient& api) : api_(api) {}

  // GET "/api/dashboard".
  QCoro::Task<DashboardSummary> loadDashboard();
  // GET "/api/dashboard/model-analytics" for the scope, tokens over this month, every model.
  QCoro::Task<DashboardModelAnalytics> loadModelAnalytics(DashboardTokenScope scope);

 private:
  ApiClient& api_;
};

}  // namespace vorlix
