#pragma once
// What the product video tests share: the stand-in platform with the demo account signed in
// and its media seeded, the real session controller and API client over it, and the video
// service (effect-template time-out shortened).

#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"
#include "app/features/video/video_service.h"
#include "app/platform/system/preferences.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/media_routes.h"
#include "tests/support/standin/video_routes.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

class VideoFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    StandInAccount& demo = platform.state().seedDemoAccount();
    orgId = platform.state().personalOrganizationOf(demo.id)->id;
    seedDemoImageGallery(platform.state(), orgId, QDateTime::currentDateTimeUtc());
    seedDemoVideoMedia(platform.state(), orgId, QDateTime::currentDateTimeUtc());

    SupabaseAuthService::Platform facilities;
    facilities.preferences = &authPreferences;
    auth = std::make_unique<AuthSessionController>(config(), facilities);
    api = std::make_unique<ApiClient>(*auth, config());
    auth->setApiClient(api.get());
    VideoService::Timings timings;
    timings.effectTemplateReceiveTimeoutMs = kTemplateTimeoutMs;
    service = std::make_unique<VideoService>(*api, timings);
    test::await(auth->initialize());
    test::await(auth->signInWithPassword(std::nullopt, QString::fromLatin1(kDemoEmail),
                                         QString::fromLatin1(kDemoPassword)));
    test::await(auth->loadProfile());
    ASSERT_TRUE(auth->userId().has_value());
    platform.server().clearRequests();
  }

  void TearDown() override {
    service.reset();
    if (auth) auth->dispose();
  }

  AppConfig config() const {
    const QUrl base = platform.baseUrl();
    return AppConfig(AppEnvironment::dev, QStringLiteral("Vorlix Test"), base, base.toString(), platform.anonKey(),
                     QStringLiteral("drevik-dev"), QStringLiteral("com.vorlix.test"), QString(),
                     AndroidDistributionChannel::generic, false);
  }

  static constexpr int kTemplateTimeoutMs = 400;

  StandInMediaData& media() { return platform.state().feature<StandInMediaData>(); }
  StandInVideoData& video() { return platform.state().feature<StandInVideoData>(); }
  StandInServer& server() { return platform.server(); }
  int countOf(const char* method, const char* path) { return server().countOf(method, QString::fromLatin1(path)); }
  const StandInRequest* last(const char* method, const char* path) {
    return server().lastRequest(method, QString::fromLatin1(path));
  }
  // Replaces a route's answer for the rest of the test.
  void answer(const char* method, const char* path, const StandInReply& reply) {
    server().reply(method, QString::fromLatin1(path), reply);
  }

  // The message of the ApiRequestException the task fails with ("no failure" when it does not).
  template <typename T>
  QString failureOf(QCoro::Task<T> task) {
    try {
      test::await(std::move(task));
    } catch (const ApiRequestException& error) {
      lastFailureStatus = error.statusCode();
      lastFailurePayload = error.payload();
      return error.message();
    }
    return QStringLiteral("no failure");
  }

  StandInPlatform platform;
  QString orgId;
  MemoryPreferences authPreferences;
  std::unique_ptr<AuthSessionController> auth;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<VideoService> service;
  std::optional<int> lastFailureStatus;
  Json lastFailurePayload;
};

}  // namespace vorlix::test
