#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include "app/features/usage/usage_models.h"

namespace vorlix {

class ApiClient;

// The platform's usage API: the spend summary of a range, its recent transactions page by
// page, and the CSV export of the range into a file. Failures reach the caller as the API
// client raised them; nothing is caught here.
class UsageService {
 public:
  static constexpr int kPageSize = 20;

  explicit UsageService(ApiClient& api) : api_(api) {}

  // GET "/api/usage/summary" ?from&to.
  QCoro::Task<UsageSummary> loadSummary(UsageRange range);
  // GET "/api/usage/recent-transactions" ?from&to&page&pageSize=20; `page` counts from 1.
  QCoro::Task<UsageTransactionPage> loadRecentTransactions(UsageRange range, int page);
  // The range's transactions as CSV, the server's bytes unchanged, into `savePath`. A failed
  // download leaves a file already there as it was.
  QCoro::Task<void> exportCsv(UsageRange range, QString savePath);

 private:
  ApiClient& api_;
};

}  // namespace vorlix
