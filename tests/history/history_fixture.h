#pragma once
// A signed-in app session against the stand-in platform: the session controller and the API
// client as the root state makes them, signed in as the demo account with its profile loaded.

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/net/api_client.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/platform/system/incoming_links.h"
#include "app/platform/system/method_channel.h"
#include "app/platform/system/preferences.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/chat_routes.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

class SignedInSession {
 public:
  SignedInSession() {
    started = platform.start();
    demo = &platform.state().seedDemoAccount();
    personalOrgId = platform.state().personalOrganizationOf(demo->id)->id;
    SupabaseAuthService::Platform facilities;
    facilities.preferences = &preferences;
    facilities.incomingLinks = &links;
    facilities.channels = &channels;
    facilities.urlLauncher = &launcher;
    facilities.network = &network;
    session = std::make_unique<AuthSessionController>(config(), facilities);
    api = std::make_unique<ApiClient>(*session, config());
    session->setApiClient(api.get());
  }

  ~SignedInSession() {
    api.reset();
    session.reset();
  }

  AppConfig config() const {
    return AppConfig(AppEnvironment::dev, QStringLiteral("Vorlix Dev"), platform.baseUrl(), platform.baseUrl().toString(),
                     platform.anonKey(), QStringLiteral("drevik-dev"), QStringLiteral("ai.vorlix.app"), {},
                     AndroidDistributionChannel::generic, false);
  }

  // Signs the demo account in without its profile: a user, but no organisation yet.
  void signInWithoutProfile() {
    ASSERT_TRUE(started);
    if (!initialized) {
      await(session->initialize());
      initialized = true;
    }
    await(session->signInWithPassword(std::nullopt, QString::fromLatin1(kDemoEmail),
                                      QString::fromLatin1(kDemoPassword)));
    ASSERT_TRUE(session->isSignedIn());
  }

  // Signs the demo account in and loads its profile; the controller then has its organisations.
  void signIn() {
    signInWithoutProfile();
    if (::testing::Test::HasFatalFailure()) return;
    await(session->loadProfile());
    ASSERT_TRUE(session->isSignedIn());
    ASSERT_TRUE(session->currentOrgId().has_value());
  }

  // A team organisation of the demo account, without a plan unless `withPlan`.
  QString addTeamOrganization(const QString& name, bool withPlan = false) {
    StandInOrganization& org = platform.state().addOrganization(name, QStringLiteral("team"));
    platform.state().addMembership(demo->id, org.id, QStringLiteral("member"));
    if (withPlan) {
      StandInPlan plan;
      plan.orgId = org.id;
      plan.menus = StandInPlan::allMenus(true);
      plan.hasActiveSubscription = true;
      platform.state().setPlan(plan);
    }
    return org.id;
  }

  StandInChatData& chat() { return platform.state().feature<StandInChatData>(); }
  int countOf(const char* method, const char* path) {
    return platform.server().countOf(method, QString::fromLatin1(path));
  }

  StandInPlatform platform;
  bool started = false;
  bool initialized = false;
  StandInAccount* demo = nullptr;
  QString personalOrgId;
  MemoryPreferences preferences;
  IncomingLinks links;
  MethodChannelRegistry channels;
  RecordingUrlLauncher launcher;
  QNetworkAccessManager network;
  std::unique_ptr<AuthSessionController> session;
  std::unique_ptr<ApiClient> api;
};

}  // namespace vorlix::test
