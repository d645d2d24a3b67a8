#include "app/features/chat/livekit/livekit_agent_session.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMessageAuthenticationCode>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include "tests/livekit/livekit_fixture.h"
#include "tests/support/diagnostic_capture.h"
#include "tests/support/stand_in_server.h"

namespace vorlix {
namespace {

using test::await;
using test::ConnectionStates;
using test::LiveKitTest;
using test::StandInAgentScript;
using test::StandInVoiceRoom;
using test::waitUntil;
using Phase = VoiceConversationPhase;
using Request = livekit::SignalRequest;

const char kAgentDidNotConnect[] = "Agent did not connect";
const char kAgentLeft[] = "Agent left the room unexpectedly";

// Every phase the controller announces, in order, without repeats.
struct Phases {
  // The slot holds a pointer to this object, so the controller must not announce changes once it
  // is gone. Attach it before start(), or the first phase is missed.
  explicit Phases(VoiceConversationController& controller) {
    QObject::connect(&controller, &VoiceConversationController::changed, &controller, [this, &controller] {
      // The signal also fires when something other than the phase changed, so a phase equal to the
      // last one is dropped.
      if (seen.empty() || seen.back() != controller.phase()) seen.push_back(controller.phase());
    });
  }
  std::vector<Phase> seen;
};

// Qt's own messages while it lives (a token must not show up there either).
struct QtMessages {
  // The list is shared by all instances, so lines left by an earlier one are cleared first.
  // Messages are kept here and not passed on to the previous handler.
  QtMessages() {
    lines().clear();
    previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
      lines().append(text);
    });
  }
  // Puts the earlier handler back, so that later tests print their messages as before.
  ~QtMessages() { qInstallMessageHandler(previous); }
  // Static because Qt takes a plain function pointer as handler: the lambda cannot capture, and
  // needs a list it can reach without an object.
  static QStringList& lines() {
    static QStringList all;
    return all;
  }
  QtMessageHandler previous = nullptr;
};

// --- joining ----------------------------------------------------------------------------------

TEST_F(LiveKitTest, StartJoinsTheRoomAndTheAgentStartsListening) {
  auto voiceController = controller();
  Phases phases(*voiceController);

  await(voiceController->start());
  std::shared_ptr<LiveKitAgentSession> session = sessions.last();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->agentName(), QStringLiteral("vorlix-voice"));
  EXPECT_EQ(session->options().agentConnectTimeout, controllerTimings().agentConnectTimeout);
  EXPECT_EQ(session->connectionState(), AgentConnectionState::connected);
  EXPECT_EQ(session->liveKitRoom().name(), QStringLiteral("vorlix-demo-room-1"));
  ASSERT_NE(session->liveKitRoom().local(), nullptr);
  EXPECT_FALSE(session->liveKitRoom().local()->details().sid.isEmpty());

  // start() finishes with the join; the agent reports itself ready in its own time, so the phase
  // has to be waited for.
  ASSERT_TRUE(waitUntil([&] { return voiceController->phase() == Phase::listening; }));
  EXPECT_EQ(session->agentState(), AgentState::listening);
  EXPECT_EQ(session->agentFailure(), std::nullopt);
  ASSERT_EQ(session->liveKitRoom().remotes().size(), 1u);
  const LiveKitParticipantDetails& agent = session->liveKitRoom().remotes()[0]->details();
  EXPECT_TRUE(agent.agent);
  EXPECT_EQ(agent.attributes.value(QStringLiteral("lk.agent.state")), QStringLiteral("listening"));
  EXPECT_EQ(session->room().remoteParticipants()[0]->audioTrackPublications().size(), 1);
  EXPECT_EQ(voiceController->errorText(), std::nullopt);
  // The exact sequence, so a passing error or a fall back to an earlier phase during the join
  // would fail here.
  EXPECT_EQ(phases.seen, (std::vector<Phase>{Phase::connecting, Phase::listening}));
  EXPECT_EQ(sessions.tokenSourceCalls, 1);

  // One connection, to "/rtc" with the brokered token and the client's description.
  ASSERT_EQ(room->connections().size(), 1u);
  const test::StandInSignalConnection& connection = room->connections()[0];
  EXPECT_EQ(connection.path, QStringLiteral("/rtc"));
  EXPECT_EQ(connection.token, QStringLiteral("standin-livekit-token-1"));
  EXPECT_EQ(connection.query.queryItemValue(QStringLiteral("auto_subscribe")), QStringLiteral("1"));
  EXPECT_FALSE(connection.query.queryItemValue(QStringLiteral("sdk")).isEmpty());
  EXPECT_FALSE(connection.query.queryItemValue(QStringLiteral("version")).isEmpty());
  EXPECT_FALSE(connection.query.queryItemValue(QStringLiteral("protocol")).isEmpty());
  EXPECT_FALSE(connection.reconnect);
  // The join publishes the microphone.
  EXPECT_TRUE(waitUntil([&] { return session->liveKitRoom().local()->isMicrophoneEnabled(); }));
  // Exactly one request: a second would mean the microphone was published twice.
  EXPECT_EQ(room->countOf(Request::kAddTrack), 1);

  // Later agent changes keep coming.
  room->setAgentState(QStringLiteral("thinking"));
  // Each state is waited for before the next is set, so a quick change cannot hide the one before
  // it.
  EXPECT_TRUE(waitUntil([&] { return voiceController->phase() == Phase::thinking; }));
  room->setAgentState(QStringLiteral("speaking"));
  EXPECT_TRUE(waitUntil([&] { return voiceController->phase() == Phase::speaking; }));
  await(voiceController->end());
}

// The room turns down every token, because its lookup returns no value. The refusal ends start()
// in an error with the reason in the text, and the single recorded connection shows that a refused
// join is not tried again.
TEST_F(LiveKitTest, TheRoomRefusingTheTokenEndsInItsReason) {
  StandInVoiceRoom refusing([](const QString&) { return std::nullopt; });
  ASSERT_TRUE(refusing.start());
  voice().serverUrl = refusing.url().toString();
  auto voiceController = controller();

  await(voiceController->start());

  EXPECT_EQ(voiceController->phase(), Phase::error);
  EXPECT_EQ(voiceController->errorText(), QStringLiteral("Disconnected from the voice room (JOIN_FAILURE)"));
  EXPECT_EQ(sessions.last()->connectionState(), AgentConnectionState::disconnected);
  EXPECT_EQ(refusing.connections().size(), 1u);
  await(voiceController->end());
}

TEST_F(LiveKitTest, AServerThatNeverAnswersTimesOutTheConnect) {
  // Accepts the TCP connection but never answers the WebSocket handshake, so the connect can end
  // only by its time-out.
  test::SilentListener silent;
  ASSERT_TRUE(silent.start());
  voice().serverUrl = silent.url(QStringLiteral("ws")).toString();
  LiveKitAgentSessionTimings timings = clientTimings();
  // Shortened for this test alone; the lower bound on the clock below belongs to this value.
  timings.connectTimeout = std::chrono::milliseconds(200);
  auto voiceController = controller(AppEnvironment::dev, timings);
  QElapsedTimer clock;
  clock.start();

  await(voiceController->start());

  EXPECT_GE(clock.elapsed(), 195);  // not before the time-out (allowing for whole milliseconds)
  EXPECT_EQ(voiceController->phase(), Phase::error);
  EXPECT_EQ(voiceController->errorText(), QStringLiteral("Could not connect to the voice room."));
  // One accepted connection: the time-out is final and is not followed by another attempt.
  EXPECT_EQ(silent.connectionsAccepted(), 1);
  await(voiceController->end());
}

// --- the agent --------------------------------------------------------------------------------

TEST_F(LiveKitTest, AnAgentThatNeverGetsReadyFailsAtTheAgentConnectTimeout) {
  // The script is set before start(), since the agent acts on it as soon as the room is joined.
  room->script.agent = StandInAgentScript::staysInitializing;
  // Counted from the moment the session reports the join.
  const std::shared_ptr<QElapsedTimer> joined = clockFromJoin();
  auto voiceController = controller();
  await(voiceController->start());
  // An elapsed time means nothing on a timer that was never started, so the join must have been
  // seen first.
  ASSERT_TRUE(joined->isValid());
  const QElapsedTimer& sinceConnected = *joined;
  std::shared_ptr<LiveKitAgentSession> session = sessions.last();
  ASSERT_TRUE(waitUntil([&] { return session->agentState() == AgentState::initializing; }));
  EXPECT_EQ(voiceController->phase(), Phase::connecting);

  ASSERT_TRUE(waitUntil([&] { return voiceController->phase() == Phase::error; }));
  EXPECT_GE(sinceConnected.elapsed(), 395);  // the (scaled) agent-connect time-out, counted from the join
  EXPECT_EQ(voiceController->errorText(), QString::fromLatin1(kAgentDidNotConnect));
  EXPECT_EQ(session->agentFailure(), AgentFailure::timeout);
  // The agent's time-out leaves the room connected, which is what lets a late agent still recover
  // the conversation below.
  EXPECT_EQ(session->connectionState(), AgentConnectionState::connected);

  // An agent that gets going after all clears the failure.
  room->setAgentState(QStringLiteral("listening"));
  EXPECT_TRUE(waitUntil([&] { return voiceController->phase() == Phase::listening; }));
  EXPECT_EQ(voiceController->errorText(), std::nullopt);
  await(voiceController->end());
}

// Differs from the previous test in that no agent state ever arrives: it stays empty instead of
// initializing, yet the time-out and its text are the same.
TEST_F(LiveKitTest, NoAgentAtAllAlsoTimesOut) {
  room->script.agent = StandInAgentScript::absent;
  auto voiceController = controller();
  await(voiceController->start());
  EXPECT_EQ(sessions.last()->agentState(), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return voiceController->phase() == Phase::error; }));
  EXPECT_EQ(voiceController->errorText(), QString::fromLatin1(kAgentDidNotConnect));
  await(voiceController->end());
}

TEST_F(LiveKitTest, AnAgentLeavingIsAFailure) {
  room->script.agent = StandInAgentScript::leaves;
  auto voiceController = controller();
  await(voiceController->start());
  // Reaching listening first makes this a loss of a working agent, not one that never got ready;
  // the failure is therefore left and not timeout.
  ASSERT_TRUE(waitUntil([&] { return voiceController->phase() == Phase::listening; }));

  ASSERT_TRUE(waitUntil([&] { return voiceController->phase() == Phase::error; }));
  EXPECT_EQ(voiceController->errorText(), QString::fromLatin1(kAgentLeft));
  std::shared_ptr<LiveKitAgentSession> session = sessions.last();
  EXPECT_EQ(session->agentFailure(), AgentFailure::left);
  // The departed agent's last state is cleared with it, so nothing still reads as listening.
  EXPECT_EQ(session->agentState(), std::nullopt);
  EXPECT_TRUE(session->liveKitRoom().remotes().empty());
  await(voiceController->end());
}

// --- keeping the connection -------------------------------------------------------------------

TEST_F(LiveKitTest, ADroppedSocketReconnectsAsTheSameParticipant) {
  auto voiceController = controller();
  await(voiceController->start());
  ASSERT_TRUE(waitUntil([&] { return voiceController->phase() == Phase::listening; }));
  std::shared_ptr<LiveKitAgentSession> session = sessions.last();
  // Copied before the drop, to compare with the identity after the reconnect.
  const QString sid = session->liveKitRoom().local()->details().sid;
  // Attached once connected, so the record starts with the drop and the expected list has no
  // initial connected entry.
  ConnectionStates states(*session);

  room->dropConnections();

  ASSERT_TRUE(waitUntil([&] { return states.saw(AgentConnectionState::reconnecting); }));
  ASSERT_TRUE(waitUntil([&] { return session->connectionState() == AgentConnectionState::connected; }));
  EXPECT_EQ(states.seen, (std::vector<AgentConnectionState>{AgentConnectionState::reconnecting,
                                                           AgentConnectionState::connected}));
  EXPECT_EQ(session->liveKitRoom().local()->details().sid, sid);
  ASSERT_EQ(room->connections().size(), 2u);
  const test::StandInSignalConnection& again = room->connections()[1];
  EXPECT_TRUE(again.reconnect);
  EXPECT_EQ(again.sid, sid);
  EXPECT_EQ(again.participantSid, sid);
  // With the token the server refreshed, not the one from the platform.
  ASSERT_EQ(room->refreshedTokens().size(), 1);
  EXPECT_EQ(again.token, room->refreshedTokens()[0]);
  // Still one call: the reconnect did not ask the platform for another token.
  EXPECT_EQ(sessions.tokenSourceCalls, 1);
  // The agent was listening before the drop and the phase is the same afterwards, with no error
  // left behind.
  EXPECT_EQ(voiceController->phase(), Phase::listening);
  EXPECT_EQ(session->error(), std::nullopt);
  // Pings keep going on the new socket.
  const int pings = room->countOf(Request::kPingReq);
  EXPECT_TRUE(waitUntil([&] { return room->countOf(Request::kPingReq) > pings; }));
  await(voiceController->end());
}

TEST_F(LiveKitTest, UnansweredPingsReconnect) {
  // The socket stays open and only the pongs are missing, so the client has to notice the silence
  // by itself.
  room->script.answerPings = false;
  const std::shared_ptr<QElapsedTimer> joined = clockFromJoin();
  auto voiceController = controller();
  await(voiceController->start());
  ASSERT_TRUE(joined->isValid());
  const QElapsedTimer& sinceJoin = *joined;
  std::shared_ptr<LiveKitAgentSession> session = sessions.last();
  ConnectionStates states(*session);

  ASSERT_TRUE(waitUntil([&] { return states.saw(AgentConnectionState::reconnecting); }));
  // First ping at 100 ms, no pong within 200 ms.
  EXPECT_GE(sinceJoin.elapsed(), 295);
  EXPECT_GE(room->countOf(Request::kPingReq), 1);
  // Switched back on before waiting for connected; otherwise the new socket would fall silent and
  // be given up in the same way.
  room->script.answerPings = true;
  ASSERT_TRUE(waitUntil([&] { return session->connectionState() == AgentConnectionState::connected; }));
  // Looks at the last connection instead of a fixed index, since more than one reconnect may have
  // happened by now.
  EXPECT_TRUE(room->connections().back().reconnect);
  EXPECT_EQ(room->connections().back().participantSid, session->liveKitRoom().local()->details().sid);
  await(voiceController->end());
}

TEST_F(LiveKitTest, ExhaustedReconnectAttemptsDisconnectWithAnError) {
  auto voiceController = controller();
  await(voiceController->start());
  ASSERT_TRUE(waitUntil([&] { return voiceController->phase() == Phase::listening; }));
  std::shared_ptr<LiveKitAgentSession> session = sessions.last();
  // Set before the drop, so that no attempt can slip in while the room still accepts connections.
  room->script.acceptConnections = false;

  room->dropConnections();

  ASSERT_TRUE(waitUntil([&] { return session->connectionState() == AgentConnectionState::disconnected; }));
  ASSERT_TRUE(session->error().has_value());
  EXPECT_EQ(session->error()->message, QStringLiteral("Lost the connection to the voice room."));
  // Refused attempts are recorded as well: the join plus, for three attempts, makes 4 connections.
  EXPECT_EQ(room->connections().size(), 1u + clientTimings().reconnectAttempts);
  EXPECT_EQ(voiceController->phase(), Phase::error);
  EXPECT_EQ(voiceController->errorText(), QStringLiteral("Lost the connection to the voice room."));
  await(voiceController->end());
}

// Here the room takes the reconnects but leaves them unanswered, so every attempt runs into the
// connect time-out instead of failing at once.
TEST_F(LiveKitTest, EachReconnectAttemptHasTheConnectTimeOut) {
  LiveKitAgentSessionTimings timings = clientTimings();
  timings.connectTimeout = std::chrono::milliseconds(150);
  auto voiceController = controller(AppEnvironment::dev, timings);
  await(voiceController->start());
  std::shared_ptr<LiveKitAgentSession> session = sessions.last();
  // Switched off only after the join, which needs its answer.
  room->script.answerReconnects = false;
  QElapsedTimer clock;
  clock.start();

  room->dropConnections();

  ASSERT_TRUE(waitUntil([&] { return session->connectionState() == AgentConnectionState::disconnected; }));
  // Three unanswered attempts of 150 ms, 20 ms apart.
  EXPECT_GE(clock.elapsed(), 3 * 150 + 2 * 20 - 5);
  EXPECT_EQ(room->connections().size(), 1u + timings.reconnectAttempts);
  // Starts at 1 because connection 0 is the original join.
  for (size_t i = 1; i < room->connections().size(); ++i) EXPECT_TRUE(room->connections()[i].reconnect);
  EXPECT_EQ(session->error()->message, QStringLiteral("Lost the connection to the voice room."));
  await(voiceController->end());
}

// With the server destroyed the attempts fail at the socket, without any answer from a room. The
// session must end with the same message as when attempts are refused.
TEST_F(LiveKitTest, AServerThatIsGoneExhaustsTheAttempts) {
  auto voiceController = controller();
  await(voiceController->start());
  std::shared_ptr<LiveKitAgentSession> session = sessions.last();
  ASSERT_EQ(session->connectionState(), AgentConnectionState::connected);

  // The fixture's pointer is null from here on, so the rest of the test may look only at the
  // session and the controller.
  room.reset();  // every reconnect meets a closed port

  ASSERT_TRUE(waitUntil([&] { return session->connectionState() == AgentConnectionState::disconnected; }));
  ASSERT_TRUE(session->error().has_value());
  EXPECT_EQ(session->error()->message, QStringLiteral("Lost the connection to the voice room."));
  await(voiceController->end());
}

// A leave sent by the server is final, unlike a dropped socket. A known reason becomes the error
// text; an unknown one disconnects without an error, so message is empty in that case and serves
// as the expected value for both the session and the controller.
TEST_F(LiveKitTest, AServerLeaveDisconnectsWithItsReason) {
  const std::pair<livekit::DisconnectReason, std::optional<QString>> cases[] = {
      {livekit::ROOM_DELETED, QStringLiteral("Disconnected from the voice room (ROOM_DELETED)")},
      {livekit::PARTICIPANT_REMOVED, QStringLiteral("Disconnected from the voice room (PARTICIPANT_REMOVED)")},
      {livekit::UNKNOWN_REASON, std::nullopt},
  };
  for (const auto& [reason, message] : cases) {
    SCOPED_TRACE(static_cast<int>(reason));
    auto voiceController = controller();
    await(voiceController->start());
    ASSERT_TRUE(waitUntil([&] { return voiceController->phase() == Phase::listening; }));
    std::shared_ptr<LiveKitAgentSession> session = sessions.last();

    room->leave(reason);

    ASSERT_TRUE(waitUntil([&] { return session->connectionState() == AgentConnectionState::disconnected; }));
    // Turns the optional error into an optional text, so one comparison covers both a missing
    // error and a wrong one.
    EXPECT_EQ(session->error() ? std::optional<QString>(session->error()->message) : std::nullopt, message);
    // No reconnect after a leave; without a reason the page shows connecting again.
    EXPECT_EQ(voiceController->phase(), message ? Phase::error : Phase::connecting);
    EXPECT_EQ(voiceController->errorText(), message);
    // Connections add up over the passes of the loop, so the count is taken here and compared
    // after the wait. 100 ms is well above the 20 ms between attempts.
    const size_t connections = room->connections().size();
    test::pumpEvents(100);
    EXPECT_EQ(room->connections().size(), connections);
    await(voiceController->end());
  }
}

// --- addresses --------------------------------------------------------------------------------

TEST(LiveKitServerUrlTest, OnlySecureOrLocalDevAddressesAreUsed) {
  struct Case {
    const char* url;
    AppEnvironment environment;
    bool allowed;
  };
  // The accepted rows are wss in prod and qa, and plain ws only for a loopback host in dev. The
  // same loopback addresses are refused elsewhere, as are a remote ws host, http and https, an
  // address without a scheme and an empty one.
  const Case cases[] = {
      {"wss://voice.vorlix.ai", AppEnvironment::prod, true},
      {"wss://voice.vorlix.ai/base/", AppEnvironment::qa, true},
      {"ws://127.0.0.1:7880", AppEnvironment::dev, true},
      {"ws://localhost:7880", AppEnvironment::dev, true},
      {"ws://127.0.0.1:7880", AppEnvironment::prod, false},
      {"ws://localhost:7880", AppEnvironment::qa, false},
      {"ws://example.com", AppEnvironment::dev, false},
      {"https://voice.vorlix.ai", AppEnvironment::prod, false},
      {"http://127.0.0.1:7880", AppEnvironment::dev, false},
      {"voice.vorlix.ai", AppEnvironment::prod, false},
      {"", AppEnvironment::dev, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The function returns the reason for refusing, so an empty result means the address is
    // accepted; hence the negation.
    EXPECT_EQ(!refuseLiveKitServerUrl(QUrl(QString::fromLatin1(c.url)), c.environment).has_value(), c.allowed);
  }
}

TEST(LiveKitServerUrlTest, TheSignalAddressCarriesTheTokenAndTheReconnect) {
  // The base path is kept without doubling its slash, while its own query (x=1) is dropped. The
  // token holds characters with a meaning in a query: unescaped, "=&e" would cut it short and
  // start a new item.
  const QUrl join = liveKitSignalUrl(QUrl(QStringLiteral("wss://voice.vorlix.ai/base/?x=1")),
                                     QStringLiteral("a.b+c/d=&e"));
  EXPECT_EQ(join.path(), QStringLiteral("/base/rtc"));
  const QUrlQuery query(join);
  // Fully decoded, because QUrlQuery otherwise may leave reserved characters in their percent
  // form.
  EXPECT_EQ(query.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded), QStringLiteral("a.b+c/d=&e"));
  EXPECT_EQ(query.queryItemValue(QStringLiteral("auto_subscribe")), QStringLiteral("1"));
  EXPECT_FALSE(query.hasQueryItem(QStringLiteral("x")));
  EXPECT_FALSE(query.hasQueryItem(QStringLiteral("reconnect")));

  // The third argument, a participant sid, is what makes this a reconnect; without it the query
  // has no reconnect item.
  const QUrlQuery again(liveKitSignalUrl(QUrl(QStringLiteral("wss://voice.vorlix.ai")), QStringLiteral("t"),
                                         QStringLiteral("PA_7")));
  EXPECT_EQ(again.queryItemValue(QStringLiteral("reconnect")), QStringLiteral("1"));
  EXPECT_EQ(again.queryItemValue(QStringLiteral("sid")), QStringLiteral("PA_7"));
}

TEST_F(LiveKitTest, AnInsecureAddressIsASessionErrorWithoutAConnection) {
  const std::pair<QString, AppEnvironment> cases[] = {
      {QStringLiteral("ws://example.com"), AppEnvironment::dev},
      {room->url().toString(), AppEnvironment::prod},
  };
  for (const auto& [url, environment] : cases) {
    SCOPED_TRACE(url.toStdString());
    voice().serverUrl = url;
    auto voiceController = controller(environment);
    await(voiceController->start());
    EXPECT_EQ(voiceController->phase(), Phase::error);
    EXPECT_EQ(voiceController->errorText(), QStringLiteral("The voice room address is not a secure WebSocket address."));
    EXPECT_EQ(sessions.last()->connectionState(), AgentConnectionState::disconnected);
    await(voiceController->end());
  }
  EXPECT_TRUE(room->connections().empty());
}

// --- ending -----------------------------------------------------------------------------------

TEST_F(LiveKitTest, EndSendsALeaveAndClosesTheSocket) {
  auto voiceController = controller();
  await(voiceController->start());
  ASSERT_TRUE(waitUntil([&] { return voiceController->phase() == Phase::listening; }));
  std::shared_ptr<LiveKitAgentSession> session = sessions.last();
  // Read while still joined, so the participant can be looked up in the room after it has left.
  const QString sid = session->liveKitRoom().local()->details().sid;

  await(voiceController->end());

  EXPECT_EQ(voiceController->phase(), Phase::ended);
  // The server sees the socket close in its own time, so this is polled even though end() has
  // finished.
  ASSERT_TRUE(waitUntil([&] { return room->openConnections() == 0; }));
  ASSERT_EQ(room->countOf(Request::kLeave), 1);
  // Looks through all recorded requests, because the leave comes after others such as the track
  // and the pings.
  for (const test::StandInSignalRequest& r : room->requests()) {
    if (r.request.has_leave()) {
      EXPECT_EQ(r.request.leave().reason(), livekit::CLIENT_INITIATED);
    }
  }
  // The participant is gone from the room; the platform closed its room too.
  for (const livekit::ParticipantInfo& p : room->participantsOf(QStringLiteral("vorlix-demo-room-1"))) {
    EXPECT_NE(QString::fromStdString(p.sid()), sid);
  }
  EXPECT_EQ(voice().endedRooms, QStringList{QStringLiteral("vorlix-demo-room-1")});
}

TEST_F(LiveKitTest, ADisposedConversationSendsTheLeaveAndEmitsNothing) {
  auto voiceController = controller();
  await(voiceController->start());
  ASSERT_TRUE(waitUntil([&] { return voiceController->phase() == Phase::listening; }));
  // Weak, so the test itself does not keep the session alive; the expiry check below would
  // otherwise never succeed.
  std::weak_ptr<LiveKitAgentSession> weak = sessions.made.back();
  int controllerSignals = 0;
  // Connected only after listening was reached, so that changes from the join are not counted.
  QObject::connect(voiceController.get(), &VoiceConversationController::changed, [&] { ++controllerSignals; });

  // Not awaited: the closing work goes on afterwards, and the waits below follow it on the
  // server's side.
  voiceController->dispose();
  // A change that would normally move the phase to speaking; after dispose() it must stay unheard.
  room->setAgentState(QStringLiteral("speaking"));

  ASSERT_TRUE(waitUntil([&] { return room->countOf(Request::kLeave) == 1 && room->openConnections() == 0; }));
  ASSERT_TRUE(waitUntil([&] { return voice().endedRooms.size() == 1; }));
  // The room client is let go of once the closing work is done.
  EXPECT_TRUE(waitUntil([&] { return weak.expired(); }));
  // Checked last, when leave, room closing and release have all had their chance to cause a
  // signal.
  EXPECT_EQ(controllerSignals, 0);
}

// Works on a bare session, without a controller that could swallow a signal. Both of its signals
// feed one counter.
TEST_F(LiveKitTest, ADisposedSessionEmitsNothing) {
  AgentVoiceSessionFactory factory = createLiveKitAgentSessionFactory(AppEnvironment::dev, clientTimings(), test::testMedia());
  // The test enters the room as issued by itself, before the token source hands out a token for
  // it.
  voice().issuedRooms.append(QStringLiteral("vorlix-demo-room-1"));
  const QString url = room->url().toString();
  // Copies the address into the lambda, as the source is called later, during start().
  AgentTokenSource source = [url] {
    return AgentConnectionDetails{url, QStringLiteral("standin-livekit-token-1"), QString(), QString()};
  };
  std::shared_ptr<AgentVoiceSession> session = factory(QStringLiteral("vorlix-voice"), source, {});
  await(session->start());
  ASSERT_TRUE(waitUntil([&] { return session->agentState() == AgentState::listening; }));
  int emitted = 0;
  QObject::connect(session.get(), &AgentVoiceSession::changed, [&] { ++emitted; });
  QObject::connect(session.get(), &AgentVoiceSession::agentChanged, [&] { ++emitted; });

  await(session->dispose());
  ASSERT_TRUE(waitUntil([&] { return room->countOf(Request::kLeave) == 1 && room->openConnections() == 0; }));
  room->setAgentState(QStringLiteral("speaking"));
  // A signal that should not come cannot be waited for, so the event loop gets 50 ms in which a
  // stray one would show up.
  test::pumpEvents(50);

  EXPECT_EQ(emitted, 0);
  // The room has its own dispose(), awaited separately from the session's, and afterwards holds no
  // participants.
  await(session->room().dispose());
  EXPECT_EQ(session->room().localParticipant(), nullptr);
  EXPECT_TRUE(session->room().remoteParticipants().isEmpty());
}

// --- the stand-in room ------------------------------------------------------------------------

// A LiveKit access token for a room, signed with `secret`.
QString accessToken(const QString& room, const QString& identity, const QByteArray& secret) {
  // JWT parts use the URL alphabet without padding, so "+", "/" and "=" do not occur in them.
  const auto encode = [](const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  };
  const QByteArray header = encode(R"({"alg":"HS256","typ":"JWT"})");
  // The values go into the JSON unescaped and must therefore contain no quotes or backslashes.
  // Passing all three to one arg() call fills the places in a single pass, so a "%" in one value
  // is not expanded again.
  const QByteArray claims = encode(QStringLiteral(R"({"iss":"%1","sub":"%2","name":"Check","video":{"room":"%3","roomJoin":true}})")
                                       .arg(QString::fromLatin1(StandInVoiceRoom::kApiKey), identity, room)
                                       .toUtf8());
  // The signature covers the two encoded parts joined by a dot, exactly the bytes that go into the
  // token below.
  const QByteArray signature =
      encode(QMessageAuthenticationCode::hash(header + '.' + claims, secret, QCryptographicHash::Sha256));
  return QString::fromLatin1(header + '.' + claims + '.' + signature);
}

// Both tokens name the same room and identity and differ only in the signing secret, so the secret
// alone decides whether the join succeeds.
TEST_F(LiveKitTest, TheStandInRoomTakesSignedAccessTokens) {
  const struct {
    QByteArray secret;
    bool joins;
  } cases[] = {{StandInVoiceRoom::kApiSecret, true}, {"some-other-secret", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret.toStdString());
    const QString url = room->url().toString();
    const QString token = accessToken(QStringLiteral("check-room"), QStringLiteral("checker"), c.secret);
    AgentVoiceSessionFactory factory = createLiveKitAgentSessionFactory(AppEnvironment::dev, clientTimings(), test::testMedia());
    // Both values are captured by copy, so the source does not depend on the loop's locals.
    std::shared_ptr<AgentVoiceSession> session = factory(QStringLiteral("vorlix-voice"), [url, token] {
      return AgentConnectionDetails{url, token, QString(), QString()};
    }, {});
    await(session->start());
    EXPECT_EQ(session->connectionState() == AgentConnectionState::connected, c.joins);
    if (c.joins) {
      // The factory hands out the base type; the cast relies on it being the LiveKit one, and
      // gives access to the joined room's details.
      const auto& joined = static_cast<LiveKitAgentSession&>(*session).liveKitRoom();
      EXPECT_EQ(joined.name(), QStringLiteral("check-room"));
      EXPECT_EQ(joined.local()->details().identity, QStringLiteral("checker"));
    } else {
      EXPECT_EQ(session->error()->message, QStringLiteral("Disconnected from the voice room (JOIN_FAILURE)"));
    }
    // Also done after a refused join, so the next pass starts without a session left over from
    // this one.
    await(session->end());
    await(session->dispose());
  }
}

// --- secrets ----------------------------------------------------------------------------------

TEST_F(LiveKitTest, TheTokenIsNeverLogged) {
  // Both captures start before the controller exists, so messages from building and joining are
  // included.
  test::DiagnosticCapture diagnostics;
  QtMessages qt;
  // Unanswered pings force a reconnect, so the check also covers the messages of a second
  // connection with its own token in the address.
  room->script.answerPings = false;
  auto voiceController = controller();
  await(voiceController->start());
  std::shared_ptr<LiveKitAgentSession> session = sessions.last();
  // At least two, because pings stay unanswered and further reconnects may follow.
  ASSERT_TRUE(waitUntil([&] { return room->connections().size() >= 2; }));
  ASSERT_TRUE(waitUntil([&] { return session->connectionState() == AgentConnectionState::connected; }));
  await(voiceController->end());

  for (const QString& line : diagnostics.lines() + QtMessages::lines()) {
    EXPECT_FALSE(line.contains(QStringLiteral("standin-livekit-"))) << line.toStdString();
  }
}

}  // namespace
}  // namespace vorlix
