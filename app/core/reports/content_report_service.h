#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "app/core/reports/content_report_target.h"

namespace vorlix {

class ApiClient;

// The platform's "/api/content-reports" resource: sending a report and reading the hide keys
// of every report the account made. A QObject only so that flows holding it can notice it went.
class ContentReportService : public QObject {
 public:
  // Most pages of hidden keys read in one load; a server that keeps sending new cursors past
  // it gets the same failure as an invalid page.
  static constexpr int kDefaultMaxPages = 1000;

  // `api` must outlive the service.
  explicit ContentReportService(ApiClient& api, int maxPages = kDefaultMaxPages,
                                QObject* parent = nullptr);

  // Sends the report. Fails with the client's exception, or with ApiRequestException
  // "Content report was not accepted" unless the answer is an object whose "reported" is true.
  QCoro::Task<void> submit(ContentReportTarget target, QString id, QString reason,
                           QString details);

  // Every hide key of the account's reports, page after page. Fails with ApiRequestException
  // "Invalid hidden content response" for a malformed page or when the session changed while
  // paging, and "Repeated hidden content cursor" when the server sends a cursor twice.
  QCoro::Task<QStringList> loadHiddenKeys();

  ApiClient& api() const { return *api_; }

 private:
  ApiClient* api_;
  int maxPages_;
};

}  // namespace vorlix
