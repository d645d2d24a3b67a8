#pragma once

#include <QDateTime>
#include <QString>

#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// A reply the test lets go when it wants: the request is answered with its status and headers,
// and its body waits until release() (so replies can be made to arrive in any order).
class StandInHeldReply {
 public:
  bool isWaiting() const { return channel_ && channel_->isAttached() && !released_; }
  // Sends the body the route would have answered and ends the reply.
  void release();
  // Released and written out in full.
  bool isDone() const { return released_ && channel_->isClosed(); }

 private:
  friend struct StandInDashboardData;
  std::shared_ptr<StandInStreamChannel> channel_ = std::make_shared<StandInStreamChannel>();
  QByteArray body_;
  bool released_ = false;
};

// What one scripted request gets instead of the normal answer (or on top of it).
struct StandInDashboardScript {
  std::optional<int> failStatus;  // answers {"error":"dashboard_unavailable"} with this status
  int delayMs = 0;
  std::shared_ptr<StandInHeldReply> hold;  // answers the normal body only when released
  std::optional<StandInJson> body;         // answers this body in place of the stored one

  static StandInDashboardScript failure(int status = 503) { return {status, 0, nullptr, std::nullopt}; }
  static StandInDashboardScript held(std::shared_ptr<StandInHeldReply> hold) {
    return {std::nullopt, 0, std::move(hold), std::nullopt};
  }
  static StandInDashboardScript reply(StandInJson body) { return {std::nullopt, 0, nullptr, std::move(body)}; }
};

// The dashboard per organisation:
//   GET "/api/dashboard"                  the organisation's `overview` ({} when none)
//   GET "/api/dashboard/model-analytics"  `analytics[scope]` for "scope" all|platform|subaccount
//        (metric "tokens", range "month" and model "all" are the only values it knows; others
//        answer 400 "unsupported_query")
// The caller's organisation is "x-org-id" when a member, else the personal one. Each request
// first takes the next script of its queue (`overviewScripts`, `analyticsScripts[scope]`).
struct StandInDashboardData {
  struct Organization {
    StandInJson overview = StandInJson::object();
    std::map<QString, StandInJson> analytics;  // by "scope" value
  };
  std::map<QString, Organization> organizations;
  std::deque<StandInDashboardScript> overviewScripts;
  std::map<QString, std::deque<StandInDashboardScript>> analyticsScripts;

  // Answers `body` unless a script says otherwise.
  StandInReply answer(std::deque<StandInDashboardScript>& scripts, const StandInJson& body);
};

void registerDashboardRoutes(StandInServer& server, StandInPlatformState& state);

// The demo dashboard, dated from `now`: three agents (two "running", one "error"), channels 4 / 3,
// combined, platform and sub-account statistics with a seven-day trend, ten events (a
// "subAccountRequest" template, "warn" and "error" levels, a sub-account event, channels) and
// the model analytics of each scope (eight models; the platform scope this month has none:
// totals 0).
StandInDashboardData::Organization demoDashboard(const QDateTime& now);
// Gives the organisation the demo dashboard.
void seedDemoDashboard(StandInPlatformState& state, const QString& orgId, const QDateTime& now);

}  // namespace vorlix::test
