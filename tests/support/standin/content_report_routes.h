#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <deque>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// One accepted report, as the platform keeps it.
struct StandInContentReport {
  QString accountId;
  QString orgId;
  StandInJson body;  // what the client sent
  QDateTime receivedAt;
};

// The reports the stand-in holds (state.feature<StandInContentReports>()).
struct StandInContentReports {
  std::deque<StandInContentReport> reports;
  // Hide keys per page of GET "/api/content-reports".
  int pageSize = 50;

  // The hide keys of the account's reports in that organisation, in report order, distinct.
  QStringList hiddenKeys(const QString& accountId, const QString& orgId) const;
  const StandInContentReport* byId(const QString& accountId, const QString& id) const;
};

// POST "/api/content-reports": checks the report's shape and keeps it for the caller's
// organisation ("x-org-id", else the personal one); answers {"reported": true}. Sending the
// same "id" again keeps one report. GET "/api/content-reports[?cursor=...]": the hide keys of
// the caller's reports in that organisation, `pageSize` per page, {"keys": [...],
// "next_cursor": text or null}; an unknown cursor is a 400.
void registerContentReportRoutes(StandInServer& server, StandInPlatformState& state);

}  // namespace vorlix::test
