#pragma once
// The demo account signed in against the stand-in platform, with the voice session service
// and a factory of scripted agent sessions for the conversation controller.

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/features/chat/livekit_client_session.h"
#include "app/features/chat/livekit_session.h"
#include "app/platform/system/incoming_links.h"
#include "app/platform/system/method_channel.h"
#include "app/platform/system/preferences.h"
#include "tests/support/fake_agent_voice_session.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/voice_routes.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

class VoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    platform.state().seedDemoAccount();
    SupabaseAuthService::Platform facilities;
    facilities.preferences = &preferences;
    facilities.incomingLinks = &links;
    facilities.channels = &channels;
    facilities.urlLauncher = &launcher;
    facilities.network = &network;
    session = std::make_unique<AuthSessionController>(config(), facilities);
    api = std::make_unique<ApiClient>(*session, config());
    session->setApiClient(api.get());
    service = std::make_unique<LiveKitSessionService>(api.get());
    await(session->initialize());
    await(session->signInWithPassword(std::nullopt, QString::fromLatin1(kDemoEmail),
                                      QString::fromLatin1(kDemoPassword)));
    ASSERT_TRUE(session->isSignedIn());
  }

  void TearDown() override {
    // Whatever a test held back is let go, so no request or start stays open behind it.
    voice().releaseStalled();
    for (const auto& fake : sessions.made) fake->finishStart();
    service.reset();
    api.reset();
    session.reset();
  }

  AppConfig config() const {
    return AppConfig(AppEnvironment::dev, QStringLiteral("Vorlix Dev"), platform.baseUrl(),
                     platform.baseUrl().toString(), platform.anonKey(), QStringLiteral("drevik-dev"),
                     QStringLiteral("ai.vorlix.app"), {}, AndroidDistributionChannel::generic, false);
  }

  // A controller over the fake sessions, with short bounds unless a test gives its own. The
  // platform close keeps a roomy bound so a slow machine never meets it by accident.
  std::unique_ptr<LiveKitVoiceConversationController> controller(
      LiveKitVoiceConversationTimings timings = shortTimings(),
      std::optional<QString> conversationSessionId = QStringLiteral("session-1"),
      std::optional<QString> locale = QStringLiteral("en-US"), std::optional<QString> model = std::nullopt) {
    return createLiveKitVoiceConversationController(service.get(), std::move(conversationSessionId),
                                                    std::move(locale), std::move(model), sessions.factory(),
                                                    timings);
  }

  static LiveKitVoiceConversationTimings shortTimings() {
    LiveKitVoiceConversationTimings timings;
    timings.agentConnectTimeout = std::chrono::milliseconds(700);
    timings.closeServerRoomTimeout = std::chrono::seconds(5);
    timings.startWaitTimeout = std::chrono::milliseconds(200);
    return timings;
  }
  // The same, with a platform close that gives up soon (for stalled closes).
  static LiveKitVoiceConversationTimings shortCloseTimings() {
    LiveKitVoiceConversationTimings timings = shortTimings();
    timings.closeServerRoomTimeout = std::chrono::milliseconds(200);
    return timings;
  }

  StandInVoiceData& voice() { return platform.state().feature<StandInVoiceData>(); }
  int posts() { return platform.server().countOf("POST", QStringLiteral("/api/livekit/session")); }
  int deletes() { return platform.server().countOf("DELETE", QStringLiteral("/api/livekit/session")); }

  StandInPlatform platform;
  MemoryPreferences preferences;
  IncomingLinks links;
  MethodChannelRegistry channels;
  RecordingUrlLauncher launcher;
  QNetworkAccessManager network;
  std::unique_ptr<AuthSessionController> session;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<LiveKitSessionService> service;
  FakeAgentVoiceSessions sessions;
};

}  // namespace vorlix::test
