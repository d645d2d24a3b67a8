#pragma once

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/platform/system/preferences.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

// The demo account on a running stand-in, and the session controller and API client the app
// would make for it (preferences in memory, no keyring). Start it, seed what the test needs,
// then connect.
struct DemoSession {
  ~DemoSession() {
    if (auth) auth->dispose();
  }

  // Starts the stand-in and adds the demo account with its personal organisation.
  bool start() {
    if (!platform.start()) return false;
    StandInAccount& demo = platform.state().seedDemoAccount();
    accountId = demo.id;
    personalOrgId = platform.state().personalOrganizationOf(demo.id)->id;
    return true;
  }

  // `facilities` without preferences gets the in-memory ones.
  void connect(SupabaseAuthService::Platform facilities = {}) {
    const QUrl base = platform.baseUrl();
    config = std::make_unique<AppConfig>(AppEnvironment::dev, QStringLiteral("Vorlix Test"), base, base.toString(),
                                         platform.anonKey(), QStringLiteral("drevik-dev"),
                                         QStringLiteral("com.vorlix.test"), QString(),
                                         AndroidDistributionChannel::generic, false);
    if (!facilities.preferences) facilities.preferences = &preferences;
    auth = std::make_unique<AuthSessionController>(*config, facilities);
    api = std::make_unique<ApiClient>(*auth, *config);
    auth->setApiClient(api.get());
    await(auth->initialize());
  }

  // Signs in (the demo account unless named), loads the profile and forgets the requests so far.
  void signIn(const QString& email = QString::fromLatin1(kDemoEmail),
              const QString& password = QString::fromLatin1(kDemoPassword)) {
    await(auth->signInWithPassword(std::nullopt, email, password));
    await(auth->loadProfile());
    platform.server().clearRequests();
  }

  StandInPlatform platform;
  QString accountId;
  QString personalOrgId;
  std::unique_ptr<AppConfig> config;
  MemoryPreferences preferences;
  std::unique_ptr<AuthSessionController> auth;
  std::unique_ptr<ApiClient> api;
};

}  // namespace vorlix::test
