#pragma once
// The demo account signed in against the stand-in platform, and the stand-in LiveKit server the
// platform's voice sessions point at; conversations run the real room client against it.

#include <QElapsedTimer>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/features/chat/livekit/livekit_agent_session.h"
#include "app/features/chat/livekit_client_session.h"
#include "app/features/chat/livekit_session.h"
#include "app/platform/system/incoming_links.h"
#include "app/platform/system/method_channel.h"
#include "app/platform/system/preferences.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/voice_room.h"
#include "tests/support/standin/voice_routes.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

// A test tone for the microphone and an app sink for the agent's voice: no sound device needed.
inline LiveKitMediaOptions testMedia() {
  LiveKitMediaOptions media;
  media.microphoneSource = QStringLiteral("audiotestsrc is-live=true wave=sine freq=330 volume=0.4");
  media.speakerSink = QStringLiteral("appsink sync=false drop=true max-buffers=1");
  return media;
}

// The room client's sessions as the factory made them, and how often their token source ran.
struct LiveKitSessions {
  AgentVoiceSessionFactory factory(AppEnvironment environment, LiveKitAgentSessionTimings timings) {
    AgentVoiceSessionFactory inner = createLiveKitAgentSessionFactory(environment, timings, testMedia());
    return [this, inner](QString agentName, AgentTokenSource source, AgentVoiceSessionOptions options) {
      AgentTokenSource counted = [this, source]() {
        ++tokenSourceCalls;
        return source();
      };
      std::shared_ptr<AgentVoiceSession> session = inner(std::move(agentName), std::move(counted), options);
      made.push_back(std::static_pointer_cast<LiveKitAgentSession>(session));
      if (onMade) onMade(*made.back().lock());
      return session;
    };
  }
  std::shared_ptr<LiveKitAgentSession> last() const { return made.empty() ? nullptr : made.back().lock(); }

  std::vector<std::weak_ptr<LiveKitAgentSession>> made;
  int tokenSourceCalls = 0;
  // Called with each session as it is made.
  std::function<void(LiveKitAgentSession&)> onMade;
};

// Records every connection state a session passes through.
struct ConnectionStates {
  explicit ConnectionStates(AgentVoiceSession& session) {
    QObject::connect(&session, &AgentVoiceSession::changed, &session, [this, &session] {
      if (seen.empty() || seen.back() != session.connectionState()) seen.push_back(session.connectionState());
    });
  }
  bool saw(AgentConnectionState state) const { return std::find(seen.begin(), seen.end(), state) != seen.end(); }
  std::vector<AgentConnectionState> seen;
};

class LiveKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    platform.state().seedDemoAccount();
    room = std::make_unique<StandInVoiceRoom>(voiceRoomTokensOf(voice()));
    ASSERT_TRUE(room->start());
    room->script = shortScript();
    voice().serverUrl = room->url().toString();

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
    voice().releaseStalled();
    service.reset();
    api.reset();
    session.reset();
  }

  AppConfig config() const {
    return AppConfig(AppEnvironment::dev, QStringLiteral("Vorlix Dev"), platform.baseUrl(),
                     platform.baseUrl().toString(), platform.anonKey(), QStringLiteral("drevik-dev"),
                     QStringLiteral("ai.vorlix.app"), {}, AndroidDistributionChannel::generic, false);
  }

  // The room's pace, short: the agent comes and listens within a few tens of milliseconds; the
  // join's ping interval of 5 and time-out of 10 "seconds" are 100 ms and 200 ms for the client.
  static StandInVoiceRoomScript shortScript() {
    StandInVoiceRoomScript script;
    script.agentJoinDelay = std::chrono::milliseconds(20);
    script.agentReadyDelay = std::chrono::milliseconds(20);
    script.agentLeaveDelay = std::chrono::milliseconds(100);
    script.pingIntervalSeconds = 5;
    script.pingTimeoutSeconds = 10;
    return script;
  }

  static LiveKitAgentSessionTimings clientTimings() {
    LiveKitAgentSessionTimings timings;
    timings.connectTimeout = std::chrono::seconds(3);
    timings.pingSecond = std::chrono::milliseconds(20);
    timings.reconnectAttempts = 3;
    timings.reconnectDelay = std::chrono::milliseconds(20);
    timings.closeTimeout = std::chrono::seconds(2);
    return timings;
  }

  static LiveKitVoiceConversationTimings controllerTimings() {
    LiveKitVoiceConversationTimings timings;
    timings.agentConnectTimeout = std::chrono::milliseconds(400);
    timings.closeServerRoomTimeout = std::chrono::seconds(5);
    timings.startWaitTimeout = std::chrono::seconds(5);
    return timings;
  }

  std::unique_ptr<LiveKitVoiceConversationController> controller(
      AppEnvironment environment = AppEnvironment::dev, LiveKitAgentSessionTimings timings = clientTimings(),
      LiveKitVoiceConversationTimings controllerBounds = controllerTimings()) {
    return createLiveKitVoiceConversationController(service.get(), QStringLiteral("session-1"),
                                                    QStringLiteral("en-US"), std::nullopt,
                                                    sessions.factory(environment, timings), controllerBounds);
  }

  StandInVoiceData& voice() { return platform.state().feature<StandInVoiceData>(); }

  // A clock that starts when the next session made reports the join (time-outs counted from the
  // join are measured from there, not from whenever the test gets to run again).
  std::shared_ptr<QElapsedTimer> clockFromJoin() {
    auto joined = std::make_shared<QElapsedTimer>();
    sessions.onMade = [joined](LiveKitAgentSession& made) {
      QObject::connect(&made, &AgentVoiceSession::changed, &made, [joined, &made] {
        if (!joined->isValid() && made.connectionState() == AgentConnectionState::connected) joined->start();
      });
    };
    return joined;
  }

  StandInPlatform platform;
  std::unique_ptr<StandInVoiceRoom> room;
  MemoryPreferences preferences;
  IncomingLinks links;
  MethodChannelRegistry channels;
  RecordingUrlLauncher launcher;
  QNetworkAccessManager network;
  std::unique_ptr<AuthSessionController> session;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<LiveKitSessionService> service;
  LiveKitSessions sessions;
};

}  // namespace vorlix::test
