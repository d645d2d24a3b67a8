/*
 * Gives referral tests a running local server with a seeded demo account and joins the real
 * configuration, session controller, API client and service to it. SetUp builds them in order of
 * dependence and leaves the session signed out, so a test chooses when signIn() runs. Tests then
 * change the server's programme through referral() and check the traffic with countOf().
 */
#pragma once
// What the referral tests share: the stand-in platform with the demo account (its seeded
// referral programme), the real session controller and API client over it, and the service.
#include <gtest/gtest.h>

#include <memory>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"
#include "app/features/referral/referral_service.h"
#include "app/platform/system/preferences.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/referral_routes.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

class ReferralFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    StandInAccount& demo = platform.state().seedDemoAccount();
    accountId = demo.id;
    const QUrl base = platform.baseUrl();
    config = std::make_unique<AppConfig>(AppEnvironment::dev, QStringLiteral("Vorlix Test"), base, base.toString(),
                                         platform.anonKey(), QStringLiteral("drevik-dev"),
                                         QStringLiteral("com.vorlix.test"), QString(),
                                         AndroidDistributionChannel::generic, false);
    SupabaseAuthService::Platform facilities;
    facilities.preferences = &preferences;
    auth = std::make_unique<AuthSessionController>(*config, facilities);
    api = std::make_unique<ApiClient>(*auth, *config);
    // The client is built from the controller, so the link back can be set only once both exist.
    auth->setApiClient(api.get());
    service = std::make_unique<ReferralService>(*api);
    test::await(auth->initialize());
  }

  void TearDown() override {
    // TearDown also runs when SetUp stopped at its first assertion, and then there is no
    // controller yet.
    if (auth) auth->dispose();
  }

  void signIn() {
    test::await(auth->signInWithPassword(std::nullopt, QString::fromLatin1(kDemoEmail),
                                         QString::fromLatin1(kDemoPassword)));
    test::await(auth->loadProfile());
  }

  // A reference into the server's state, so a change made here shows in the next reply.
  StandInReferralSummary& referral() { return referralSummary(platform.state()); }
  int countOf(const char* method, const char* path) { return platform.server().countOf(method, QString::fromLatin1(path)); }

  // Members are destroyed in reverse order: the service goes before the client it was built on,
  // and the platform goes last.
  StandInPlatform platform;
  QString accountId;
  std::unique_ptr<AppConfig> config;
  MemoryPreferences preferences;
  std::unique_ptr<AuthSessionController> auth;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<ReferralService> service;
};

}  // namespace vorlix::test
