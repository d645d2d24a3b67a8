#pragma once
// What the billing tests share: the stand-in platform with the demo account signed in (its
// personal organisation and the credit-pack organisation seeded with billing), the real
// session controller and API client over it, and a billing service.

#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"
#include "app/features/billing/billing_service.h"
#include "app/platform/system/preferences.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/billing_routes.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

inline AppConfig billingConfig(const QUrl& base, const QString& anonKey) {
  return AppConfig(AppEnvironment::dev, QStringLiteral("Vorlix Test"), base, base.toString(), anonKey,
                   QStringLiteral("drevik-dev"), QStringLiteral("com.vorlix.test"), QString(),
                   AndroidDistributionChannel::generic, false);
}

class BillingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    StandInAccount& demo = platform.state().seedDemoAccount();
    accountId = demo.id;
    seedDemoBilling(platform.state(), accountId);
    personalOrgId = platform.state().personalOrganizationOf(accountId)->id;
    for (const StandInOrganization& org : platform.state().organizations) {
      if (org.slug == QLatin1String("credit-studio")) creditOrgId = org.id;
    }
    // The slug search leaves the id empty when nothing matches, so a changed seed stops here and
    // not in a later switch.
    ASSERT_FALSE(creditOrgId.isEmpty());

    SupabaseAuthService::Platform facilities;
    facilities.preferences = &authPreferences;
    auth = std::make_unique<AuthSessionController>(config(), facilities);
    api = std::make_unique<ApiClient>(*auth, config());
    // Controller and client refer to each other: the client is built on the controller, then
    // handed back to it before the first awaited call.
    auth->setApiClient(api.get());
    service = std::make_unique<BillingService>(*api);
    test::await(auth->initialize());
    test::await(auth->signInWithPassword(std::nullopt, QString::fromLatin1(kDemoEmail),
                                         QString::fromLatin1(kDemoPassword)));
    test::await(auth->loadProfile());
    ASSERT_TRUE(auth->userId().has_value());
    switchTo(personalOrgId);
    // Signing in and switching made requests of their own; dropping them lets countOf() count only
    // what the test sends.
    platform.server().clearRequests();
  }

  void TearDown() override {
    service.reset();
    // TearDown runs even when SetUp stopped at a fatal assertion, and auth may then still be null.
    if (auth) auth->dispose();
  }

  AppConfig config() const { return billingConfig(platform.baseUrl(), platform.anonKey()); }

  // A fatal assertion needs a void function, and on failure it leaves only this helper, not its
  // caller.
  void switchTo(const QString& orgId) {
    test::await(auth->switchOrg(orgId));
    ASSERT_EQ(auth->effectiveOrgId(), orgId);
  }

  StandInBilling& billing() { return platform.state().feature<StandInBilling>(); }
  StandInBillingAccount& billingOf(const QString& orgId) { return billing().account(platform.state(), orgId); }
  int countOf(const char* method, const char* path) {
    return platform.server().countOf(method, QString::fromLatin1(path));
  }

  // The message of the ApiRequestException the task fails with ("no failure" when it does not).
  template <typename T>
  QString failureOf(QCoro::Task<T> task) {
    // Other exception types pass through to the test. When the task succeeds, the lastFailure
    // fields keep what an earlier call stored.
    try {
      test::await(std::move(task));
    } catch (const ApiRequestException& error) {
      lastFailureStatus = error.statusCode();
      lastFailurePayload = error.payload();
      lastFailureHadCause = static_cast<bool>(error.cause());
      return error.message();
    }
    return QStringLiteral("no failure");
  }

  // Declared first and so destroyed last: members go in reverse order, which keeps the server
  // alive longer than service, api and auth.
  StandInPlatform platform;
  QString accountId;
  QString personalOrgId;
  QString creditOrgId;
  MemoryPreferences authPreferences;
  std::unique_ptr<AuthSessionController> auth;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<BillingService> service;
  std::optional<int> lastFailureStatus;
  Json lastFailurePayload;
  bool lastFailureHadCause = false;
};

}  // namespace vorlix::test
