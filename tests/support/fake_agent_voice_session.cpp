/*
 * Plays an agent voice session without any network: start() walks through connecting, the token
 * source and then the scripted outcome, while the setters change state and emit the signal a
 * listener waits for. Calls are counted before a scripted failure throws, so failed attempts show
 * up too. Audio tracks are shared between the room's participants and the session, which lets
 * stops be totalled at the end.
 */
#include "tests/support/fake_agent_voice_session.h"

#include <stdexcept>

#include "app/core/errors.h"

namespace vorlix::test {

QCoro::Task<void> FakeAgentAudioTrack::stop() {
  ++stops;
  // Thrown inside a coroutine, this is held in the task and reaches the caller when it awaits.
  if (failStop) throw std::runtime_error("track stop failed");
  co_return;
}

QCoro::Task<void> FakeAgentLocalParticipant::setMicrophoneEnabled(bool enabled) {
  microphoneRequests.append(enabled);
  microphoneEnabled = enabled;
  co_return;
}

QList<AgentRemoteParticipant*> FakeAgentVoiceRoom::remoteParticipants() const {
  QList<AgentRemoteParticipant*> list;
  // The pointers are borrowed; the room keeps ownership of its participants.
  for (const auto& remote : remotes) list.append(remote.get());
  return list;
}

QCoro::Task<void> FakeAgentVoiceRoom::dispose() {
  ++disposals;
  if (failDispose) throw std::runtime_error("room dispose failed");
  co_return;
}

FakeAgentVoiceSession::FakeAgentVoiceSession(QString name, AgentTokenSource source,
                                             AgentVoiceSessionOptions sessionOptions)
    : agentName(std::move(name)), tokenSource(std::move(source)), options(sessionOptions) {}

QCoro::Task<void> FakeAgentVoiceSession::start() {
  ++starts;
  connection_ = AgentConnectionState::connecting;
  emit changed();
  try {
    connectionDetails = tokenSource();
  } catch (const StateError& e) {
    tokenSourceRefusal = e.message();
  }
  // A refusal ends the start before any scripted behaviour: startFinished stays false, and the
  // caller learns of it from the exception, as neither error_ nor changed() is used here.
  if (tokenSourceRefusal) {
    connection_ = AgentConnectionState::disconnected;
    throw StateError(*tokenSourceRefusal);
  }
  if (startBehaviour == StartBehaviour::hang) {
    // Keeps this session alive while it waits, whoever lets go of it meanwhile.
    SharedFuture<void> gate = startGate_.future();
    co_await gate.wait();
  }
  // Read again after the wait, so a test can switch a hanging start to fail before it calls
  // finishStart().
  if (startBehaviour == StartBehaviour::fail) {
    connection_ = AgentConnectionState::disconnected;
    // Set before changed(), so a listener sees the disconnection and its error together.
    error_ = AgentSessionError{startFailure};
    emit changed();
    startFinished = true;
    throw std::runtime_error(startFailure.toStdString());
  }
  connectRoom();
  startFinished = true;
}

void FakeAgentVoiceSession::connectRoom() {
  auto local = std::make_unique<FakeAgentLocalParticipant>();
  auto track = std::make_shared<FakeAgentAudioTrack>();
  // Kept in tracks_ as well as in the publication, so its stops still count if the participant
  // goes away.
  tracks_.push_back(track);
  local->publications.append(AgentAudioTrackPublication{QStringLiteral("local-microphone"), track});
  room_.local = std::move(local);
  connection_ = AgentConnectionState::connected;
  agentState_ = AgentState::initializing;
  emit changed();
}

void FakeAgentVoiceSession::finishStart() { startGate_.complete(); }

QCoro::Task<void> FakeAgentVoiceSession::sendText(QString text) {
  sentTexts.append(text);
  // A failed send is reported through error_ and not thrown. The text stays in sentTexts, but no
  // message is added and no number is used, so the next success after input-1 is input-2.
  if (failSend) {
    error_ = AgentSessionError{QStringLiteral("Could not send the message")};
    emit changed();
    co_return;
  }
  putMessage(QStringLiteral("input-%1").arg(++inputCount_), AgentMessageContentKind::userInput, text);
}

QCoro::Task<void> FakeAgentVoiceSession::end() {
  ++ends;
  // Changed before the possible throw, so the session reads as disconnected even when ending
  // fails. No signal is emitted.
  connection_ = AgentConnectionState::disconnected;
  if (failEnd) throw std::runtime_error("session end failed");
  co_return;
}

QCoro::Task<void> FakeAgentVoiceSession::dispose() {
  ++disposals;
  if (failDispose) throw std::runtime_error("session dispose failed");
  co_return;
}

void FakeAgentVoiceSession::setConnectionState(AgentConnectionState state) {
  connection_ = state;
  emit changed();
}

void FakeAgentVoiceSession::setError(std::optional<QString> message) {
  if (message) {
    error_ = AgentSessionError{*message};
  } else {
    error_.reset();
  }
  emit changed();
}

void FakeAgentVoiceSession::setAgentState(std::optional<AgentState> state) {
  agentState_ = state;
  // Agent changes have their own signal; listeners to changed() alone do not hear of this one.
  emit agentChanged();
}

void FakeAgentVoiceSession::setAgentFailure(std::optional<AgentFailure> failure) {
  agentFailure_ = failure;
  emit agentChanged();
}

void FakeAgentVoiceSession::putMessage(const QString& id, AgentMessageContentKind kind, const QString& text) {
  // A linear search by id: a match takes the new kind as well as the text, and returning there
  // keeps ids unique.
  for (AgentReceivedMessage& message : messages_) {
    if (message.id == id) {
      message.kind = kind;
      message.text = text;
      emit changed();
      return;
    }
  }
  messages_.append(AgentReceivedMessage{id, kind, text});
  emit changed();
}

FakeAgentAudioTrack& FakeAgentVoiceSession::addRemoteAudioTrack() {
  auto remote = std::make_unique<FakeAgentRemoteParticipant>();
  auto track = std::make_shared<FakeAgentAudioTrack>();
  tracks_.push_back(track);
  remote->publications.append(AgentAudioTrackPublication{QStringLiteral("agent-audio"), track});
  room_.remotes.push_back(std::move(remote));
  emit changed();
  // The reference stays valid as long as the session, because tracks_ shares ownership. Each call
  // adds another participant.
  return *track;
}

int FakeAgentVoiceSession::trackStops() const {
  int n = 0;
  for (const auto& track : tracks_) n += track->stops;
  return n;
}

AgentVoiceSessionFactory FakeAgentVoiceSessions::factory() {
  // Captures this, so the FakeAgentVoiceSessions object must outlive the factory it hands out.
  // Keeping each session in made lets a test inspect it after the controller has let go.
  return [this](QString agentName, AgentTokenSource tokenSource,
                AgentVoiceSessionOptions options) -> std::shared_ptr<AgentVoiceSession> {
    auto session = std::make_shared<FakeAgentVoiceSession>(std::move(agentName), std::move(tokenSource), options);
    if (configure) configure(*session);
    made.push_back(session);
    return session;
  };
}

}  // namespace vorlix::test
