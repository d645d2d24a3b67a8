#pragma once
// A scripted agent session for voice conversation tests: the test sets the connection, the
// agent, errors and messages and reads back what the controller did with the room.

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "app/core/async/shared_future.h"
#include "app/features/chat/agent_voice_session.h"

namespace vorlix::test {

class FakeAgentAudioTrack final : public AgentAudioTrack {
 public:
  QCoro::Task<void> stop() override;
  int stops = 0;
  bool failStop = false;
};

class FakeAgentLocalParticipant final : public AgentLocalParticipant {
 public:
  bool isMicrophoneEnabled() const override { return microphoneEnabled; }
  QCoro::Task<void> setMicrophoneEnabled(bool enabled) override;
  QList<AgentAudioTrackPublication> audioTrackPublications() const override { return publications; }

  bool microphoneEnabled = true;
  // The values the controller asked for, in order.
  QList<bool> microphoneRequests;
  QList<AgentAudioTrackPublication> publications;
};

class FakeAgentRemoteParticipant final : public AgentRemoteParticipant {
 public:
  QList<AgentAudioTrackPublication> audioTrackPublications() const override { return publications; }
  QList<AgentAudioTrackPublication> publications;
};

class FakeAgentVoiceRoom final : public AgentVoiceRoom {
 public:
  AgentLocalParticipant* localParticipant() const override { return local.get(); }
  QList<AgentRemoteParticipant*> remoteParticipants() const override;
  QCoro::Task<void> dispose() override;

  std::unique_ptr<FakeAgentLocalParticipant> local;
  std::vector<std::unique_ptr<FakeAgentRemoteParticipant>> remotes;
  int disposals = 0;
  bool failDispose = false;
};

class FakeAgentVoiceSession final : public AgentVoiceSession {
  Q_OBJECT
 public:
  // What start() does after it took the credentials from the token source.
  enum class StartBehaviour {
    connect,  // connected, the local participant with its microphone on and one audio track
    fail,     // the session error `startFailure`, and start() throws it
    hang,     // waits until finishStart(), then connects
  };

  FakeAgentVoiceSession(QString agentName, AgentTokenSource tokenSource, AgentVoiceSessionOptions options);

  // ---- AgentVoiceSession ----
  QCoro::Task<void> start() override;
  std::optional<AgentSessionError> error() const override { return error_; }
  AgentConnectionState connectionState() const override { return connection_; }
  std::optional<AgentFailure> agentFailure() const override { return agentFailure_; }
  std::optional<AgentState> agentState() const override { return agentState_; }
  QList<AgentReceivedMessage> messages() const override { return messages_; }
  AgentVoiceRoom& room() override { return room_; }
  QCoro::Task<void> sendText(QString text) override;
  QCoro::Task<void> end() override;
  QCoro::Task<void> dispose() override;

  // ---- scripting (each announces its change) ----
  void setConnectionState(AgentConnectionState state);
  void setError(std::optional<QString> message);
  void setAgentState(std::optional<AgentState> state);
  void setAgentFailure(std::optional<AgentFailure> failure);
  // Adds the message, or replaces the text of the one with that id (it keeps its place).
  void putMessage(const QString& id, AgentMessageContentKind kind, const QString& text);
  // A remote participant (the agent) with one audio track.
  FakeAgentAudioTrack& addRemoteAudioTrack();
  // Lets a hanging start go on (it connects).
  void finishStart();

  StartBehaviour startBehaviour = StartBehaviour::connect;
  QString startFailure = QStringLiteral("Could not connect to the room");
  bool failSend = false;
  bool failEnd = false;
  bool failDispose = false;

  // ---- what was done ----
  const QString agentName;
  const AgentTokenSource tokenSource;
  const AgentVoiceSessionOptions options;
  int starts = 0;
  bool startFinished = false;
  // What the token source gave when start() called it, or the text of its refusal.
  std::optional<AgentConnectionDetails> connectionDetails;
  std::optional<QString> tokenSourceRefusal;
  QStringList sentTexts;
  int ends = 0;
  int disposals = 0;
  FakeAgentVoiceRoom& fakeRoom() { return room_; }
  FakeAgentLocalParticipant* local() { return room_.local.get(); }
  // Stops of every audio track, local and remote.
  int trackStops() const;

 private:
  void connectRoom();

  std::optional<AgentSessionError> error_;
  AgentConnectionState connection_ = AgentConnectionState::disconnected;
  std::optional<AgentFailure> agentFailure_;
  std::optional<AgentState> agentState_;
  QList<AgentReceivedMessage> messages_;
  FakeAgentVoiceRoom room_;
  std::vector<std::shared_ptr<FakeAgentAudioTrack>> tracks_;
  SharedPromise<void> startGate_;
  int inputCount_ = 0;
};

// The factory the controller gets: makes fake sessions, lets the test configure each one
// before the controller sees it, and keeps them.
class FakeAgentVoiceSessions {
 public:
  std::function<void(FakeAgentVoiceSession&)> configure;
  std::vector<std::shared_ptr<FakeAgentVoiceSession>> made;

  AgentVoiceSessionFactory factory();
  FakeAgentVoiceSession* last() const { return made.empty() ? nullptr : made.back().get(); }
};

}  // namespace vorlix::test
