#include "app/app.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "app/core/text/app_strings.h"
#include "app/core/net/api_client.h"
#include "app/core/version/app_version_gate.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/reports/content_report_scope.h"
#include "app/features/legal/ai_sharing.h"
#include "app/core/theme/appearance_controller.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/chat/livekit_session.h"
#include "app/features/chat/livekit/livekit_agent_session.h"
#include "app/features/chat/livekit_client_session.h"
#include "app/features/launch/launch_gate.h"
#include "app/platform/system/preferences.h"
#include "app/platform/system/system_appearance.h"
#include "app/text_scale_boundary.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

struct RootFixture {
  MemoryPreferences preferences;
  FixedSystemAppearance system{false, QLocale(QLocale::English)};
  DrevikAppearanceController appearance{preferences, system};
  test::MemorySecureStore keyring;
  DrevikApp app{envDevConfig(), preferences, appearance, DrevikApp::Host{nullptr, nullptr, &keyring},
                DrevikApp::Timing{30, 10, 2000}};
};

TEST(DrevikAppTest, LaunchGateIsTheHomeRouteInsideTheWrapper) {
  RootFixture f;
  QWidget* root = f.app.rootWidget();
  root->resize(800, 600);
  root->show();
  Navigator* navigator = f.app.rootNavigatorKey().currentNavigator();
  ASSERT_NE(navigator, nullptr);
  ASSERT_EQ(navigator->routes().size(), 1);
  auto* gate = navigator->findChild<LaunchGate*>();
  ASSERT_NE(gate, nullptr);
  EXPECT_TRUE(gate->isShowingLaunch());
  // Before the shell exists, openers land on the root navigator.
  EXPECT_EQ(f.app.contentNavigator(gate), navigator);
  // Every route sits inside the app-wide scopes.
  EXPECT_EQ(AppStringsScope::maybeOf(gate), &englishStrings);
  EXPECT_NE(ThemeController::maybeOf(gate), nullptr);
  EXPECT_DOUBLE_EQ(DrevikTextScaleBoundary::textScaleOf(gate), 1.0);
  EXPECT_EQ(AiSharingScope::of(gate), &f.app.aiSharing());
  EXPECT_NE(ContentReportScope::maybeOf(gate), nullptr);
  EXPECT_EQ(ContentReportScope::controllerOf(gate), &f.app.reportedContent());
  // The services are wired as the root makes them.
  EXPECT_TRUE(f.app.apiClient().hasConsentCallback());
  EXPECT_EQ(f.app.authSession().apiClient(), &f.app.apiClient());
  EXPECT_EQ(f.app.liveKitSessionService().apiClient(), &f.app.apiClient());
  // Signed out with an empty keyring, the start-up completes and the launch ends.
  ASSERT_TRUE(test::waitUntil([&] { return !gate->isShowingLaunch(); }));
  EXPECT_TRUE(f.app.startup().isFinished());
  EXPECT_FALSE(f.app.startup().hasError());
  ASSERT_NE(gate->child(), nullptr);
  // After the launch comes the version gate, then the home page inside it.
  auto* versionGate = qobject_cast<AppVersionGate*>(gate->child());
  ASSERT_NE(versionGate, nullptr);
  EXPECT_NE(versionGate->child(), nullptr);
}

TEST(DrevikAppTest, ChoosingChineseSwitchesTheWrapperScope) {
  RootFixture f;
  f.app.rootWidget();
  QWidget* inside = f.app.rootNavigatorKey().currentNavigator();
  test::await(f.appearance.setLocalePreference(AppLocalePreference::chinese));
  EXPECT_EQ(AppStringsScope::maybeOf(inside), &chineseStrings);
  // Pages that read their widget locale see the chosen language as well.
  EXPECT_EQ(inside->locale().language(), QLocale::Chinese);
  test::await(f.appearance.setThemePreference(AppThemePreference::dark));
  EXPECT_EQ(f.app.theme().brightness(), Brightness::dark);
  test::await(f.appearance.setLocalePreference(AppLocalePreference::system));
  EXPECT_EQ(AppStringsScope::maybeOf(inside), &englishStrings);
  EXPECT_NE(inside->locale().language(), QLocale::Chinese);
}

TEST(DrevikAppTest, GoingAwayDuringTheStartUpLeavesNothingRunning) {
  // A slow keyring keeps the session start-up suspended while the app is destroyed.
  MemoryPreferences preferences;
  FixedSystemAppearance system{false, QLocale(QLocale::English)};
  DrevikAppearanceController appearance{preferences, system};
  {
    test::MemorySecureStore keyring;
    keyring.latencyMs = 100;
    auto app = std::make_unique<DrevikApp>(envDevConfig(), preferences, appearance,
                                           DrevikApp::Host{nullptr, nullptr, &keyring},
                                           DrevikApp::Timing{30, 10, 2000});
    app->rootWidget()->show();
    EXPECT_FALSE(app->startup().isFinished());
    app.reset();
  }
  // Whatever was suspended resumes now and must touch nothing that is gone.
  test::pumpEvents(300);
  SUCCEED();
}

TEST(DrevikAppTest, TheVoicePageTalksThroughTheLiveKitRoomClient) {
  RootFixture f;
  std::unique_ptr<VoiceConversationController> controller =
      f.app.newVoiceConversationController(QStringLiteral("session-1"), QStringLiteral("en-US"), std::nullopt);
  auto* liveKit = dynamic_cast<LiveKitVoiceConversationController*>(controller.get());
  ASSERT_NE(liveKit, nullptr);
  EXPECT_EQ(liveKit->conversationSessionId(), QStringLiteral("session-1"));
  EXPECT_EQ(controller->phase(), VoiceConversationPhase::idle);

  // The factory makes the room client's sessions, not started.
  std::shared_ptr<AgentVoiceSession> session = f.app.voiceSessionFactory()(
      QStringLiteral("vorlix-voice"), [] { return AgentConnectionDetails{}; }, AgentVoiceSessionOptions{});
  auto* room = dynamic_cast<LiveKitAgentSession*>(session.get());
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(room->agentName(), QStringLiteral("vorlix-voice"));
  EXPECT_EQ(room->connectionState(), AgentConnectionState::disconnected);
  EXPECT_EQ(room->media(), nullptr);
  controller->dispose();
}

}  // namespace
}  // namespace vorlix
