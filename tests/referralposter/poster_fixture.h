#pragma once
// What the poster tests share: the stand-in platform with the demo account signed in, the real
// session controller and API client over it, and the poster service.

#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/features/referral/referral_poster_assets.h"
#include "app/features/referral/referral_poster_service.h"
#include "app/platform/system/preferences.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/referral_routes.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

class PosterServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    platform.state().seedDemoAccount();
    SupabaseAuthService::Platform facilities;
    facilities.preferences = &authPreferences;
    auth = std::make_unique<AuthSessionController>(config(), facilities);
    api = std::make_unique<ApiClient>(*auth, config());
    // The client is built on the controller, so the controller gets its pointer afterwards, before
    // initialize() and the sign-in run.
    auth->setApiClient(api.get());
    service = std::make_unique<ReferralPosterService>(*api);
    test::await(auth->initialize());
    test::await(auth->signInWithPassword(std::nullopt, QString::fromLatin1(kDemoEmail),
                                         QString::fromLatin1(kDemoPassword)));
    ASSERT_TRUE(auth->userId().has_value());
    platform.server().clearRequests();
  }

  void TearDown() override {
    service.reset();
    // TearDown also runs after a failed ASSERT in SetUp, when auth may still be null.
    if (auth) auth->dispose();
  }

  AppConfig config() const {
    const QUrl base = platform.baseUrl();
    return AppConfig(AppEnvironment::dev, QStringLiteral("Vorlix Test"), base, base.toString(), platform.anonKey(),
                     QStringLiteral("drevik-dev"), QStringLiteral("com.vorlix.test"), QString(),
                     AndroidDistributionChannel::generic, false);
  }

  StandInReferralPoster& poster() { return referralPoster(platform.state()); }

  // The service's asset loader, as the export hands it on.
  PosterAssetLoader loader() {
    // The lambda keeps a raw pointer, so a loader must not be called after TearDown.
    ReferralPosterService* s = service.get();
    return [s](QString reference) { return s->loadAssetBytes(std::move(reference)); };
  }

  PosterAssetMap loadAssets(const ReferralPosterDesign& design) {
    return test::await(loadPosterAssets(design, loader()));
  }

  int requestsTo(const QString& path) { return platform.server().countOf("GET", path); }

  StandInPlatform platform;
  MemoryPreferences authPreferences;
  std::unique_ptr<AuthSessionController> auth;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<ReferralPosterService> service;
};

}  // namespace vorlix::test
