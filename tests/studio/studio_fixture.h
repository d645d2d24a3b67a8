#pragma once
// A signed-in client over the stand-in platform with its story studio, and the studio's typed
// client on a clock the test holds.

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"
#include "app/features/studio/studio_service.h"
#include "tests/history/history_fixture.h"
#include "tests/support/standin/studio_routes.h"
#include "tests/support/test_clock.h"

namespace vorlix::test {

class StudioServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.signIn();
    if (HasFatalFailure()) return;
    org = env.personalOrgId;
    service = std::make_unique<StudioService>(*env.api, clock);
  }

  StandInStudio& studio() { return env.platform.state().feature<StandInStudio>(); }
  StandInStudioOrg& studioOrg() { return studio().org(org); }
  StandInServer& server() { return env.platform.server(); }
  std::vector<StandInRequest> sent(const char* method, const QString& path) { return server().requestsTo(method, path); }
  const StandInRequest* last(const char* method, const QString& path) { return server().lastRequest(method, path); }

  TestClock clock;
  SignedInSession env;
  QString org;
  std::unique_ptr<StudioService> service;
};

// What a call failed with, for comparisons in one line.
struct StudioFailure {
  QString kind;  // "api", "format", "other", or "" when it succeeded
  QString message;
  std::optional<int> status;
};

template <typename T>
StudioFailure studioFailureOf(QCoro::Task<T> task) {
  try {
    await(std::move(task));
  } catch (const ApiRequestException& e) {
    return {QStringLiteral("api"), e.message(), e.statusCode()};
  } catch (const FormatException& e) {
    return {QStringLiteral("format"), e.message(), std::nullopt};
  } catch (const std::exception& e) {
    return {QStringLiteral("other"), QString::fromUtf8(e.what()), std::nullopt};
  }
  return {};
}

}  // namespace vorlix::test
