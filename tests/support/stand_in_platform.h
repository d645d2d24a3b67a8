#pragma once
// The whole stand-in platform: the HTTP core, its data, and every route module. Hosted auth
// and the platform API share one server, so both base URLs are the same.

#include <QObject>
#include <QUrl>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

class StandInPlatform {
 public:
  // The state reads time from clock (the system clock when null).
  explicit StandInPlatform(const Clock* clock = nullptr);

  // Listens on 127.0.0.1 (port 0: a free one).
  bool start(quint16 port = 0);

  StandInServer& server() { return server_; }
  StandInPlatformState& state() { return state_; }
  QUrl baseUrl() const { return server_.baseUrl(); }
  QUrl url(const QString& pathAndQuery) const { return server_.url(pathAndQuery); }
  const QString& anonKey() const { return state_.anonKey; }

 private:
  StandInServer server_;
  StandInPlatformState state_;
};

// Each feature registers its routes here, one call per module.
void registerStandInRoutes(StandInServer& server, StandInPlatformState& state);

}  // namespace vorlix::test
