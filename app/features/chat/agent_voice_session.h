#pragma once
// What the voice conversation needs of a real-time voice room client: an agent session in a
// room of its own, its state and its agent's, the transcript it receives, and the room's
// participants and audio tracks. The conversation controller relies on nothing else.

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vorlix {

// Where and as whom to join. The token source returns it when the client connects.
struct AgentConnectionDetails {
  QString serverUrl;
  QString participantToken;
  QString participantName;
  QString roomName;
};

// Called by the room client when it connects; throws when the credentials may not be used
// (any exception fails the start).
using AgentTokenSource = std::function<AgentConnectionDetails()>;

struct AgentVoiceSessionOptions {
  // The session builds a room of its own rather than joining one that exists.
  bool newRoom = true;
  // Recording the microphone before the room is connected.
  bool preConnectAudio = false;
  // How long after connecting the agent may take to listen, think or speak before the agent
  // reports a timeout.
  std::chrono::milliseconds agentConnectTimeout = std::chrono::seconds(20);
};

enum class AgentConnectionState { disconnected, connecting, connected, reconnecting };
enum class AgentFailure { timeout, left };
enum class AgentState { idle, initializing, listening, thinking, speaking };

// The room's own error texts, in English as the session reports them; the voice page says them in
// its language. The last two lead a detail.
namespace voice_room_text {
inline constexpr char kInvalidAddress[] = "The voice room address is invalid.";
inline constexpr char kInsecureAddress[] = "The voice room address is not a secure WebSocket address.";
inline constexpr char kCouldNotConnect[] = "Could not connect to the voice room.";
inline constexpr char kConnectionLost[] = "Lost the connection to the voice room.";
inline constexpr char kCouldNotSend[] = "Could not send the message to the voice room.";
inline constexpr char kAudioFailed[] = "The voice room's audio failed: ";
inline constexpr char kDisconnected[] = "Disconnected from the voice room ";
}  // namespace voice_room_text

struct AgentSessionError {
  QString message;
};

enum class AgentMessageContentKind { userTranscript, userInput, agentTranscript };

// One message of the session: what the user said or typed, or what the agent said.
struct AgentReceivedMessage {
  QString id;
  AgentMessageContentKind kind = AgentMessageContentKind::agentTranscript;
  QString text;
};

class AgentAudioTrack {
 public:
  virtual ~AgentAudioTrack() = default;
  virtual QCoro::Task<void> stop() = 0;
};

// A published audio track; the track itself may not be there (not subscribed yet).
struct AgentAudioTrackPublication {
  QString sid;
  std::shared_ptr<AgentAudioTrack> track;
};

class AgentLocalParticipant {
 public:
  virtual ~AgentLocalParticipant() = default;
  virtual bool isMicrophoneEnabled() const = 0;
  // False once the microphone turned out not to be usable (no sound card, a device that
  // failed): the room goes on without it and can never enable it.
  virtual bool isMicrophoneAvailable() const { return true; }
  virtual QCoro::Task<void> setMicrophoneEnabled(bool enabled) = 0;
  virtual QList<AgentAudioTrackPublication> audioTrackPublications() const = 0;
};

class AgentRemoteParticipant {
 public:
  virtual ~AgentRemoteParticipant() = default;
  virtual QList<AgentAudioTrackPublication> audioTrackPublications() const = 0;
};

// The room the session runs in. Pointers it hands out stay valid until the next change
// notification of the session.
class AgentVoiceRoom {
 public:
  virtual ~AgentVoiceRoom() = default;
  // None before the room is connected.
  virtual AgentLocalParticipant* localParticipant() const = 0;
  virtual QList<AgentRemoteParticipant*> remoteParticipants() const = 0;
  // Releases the room's resources.
  virtual QCoro::Task<void> dispose() = 0;
};

// An agent session: the room, the local participant in it and the dispatched agent. All calls
// and notifications happen on the UI thread.
class AgentVoiceSession : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~AgentVoiceSession() override = default;

  // Connects the room with what the token source returns and publishes the microphone.
  virtual QCoro::Task<void> start() = 0;

  virtual std::optional<AgentSessionError> error() const = 0;
  virtual AgentConnectionState connectionState() const = 0;
  virtual std::optional<AgentFailure> agentFailure() const = 0;
  // None while there is no agent in the room.
  virtual std::optional<AgentState> agentState() const = 0;
  // In the order each message first arrived; a message that grows keeps its place.
  virtual QList<AgentReceivedMessage> messages() const = 0;

  virtual AgentVoiceRoom& room() = 0;

  // Sends typed text to the agent; it comes back among the messages as the user's input. A
  // failed send becomes the session's error.
  virtual QCoro::Task<void> sendText(QString text) = 0;
  // Ends the session and disconnects the room.
  virtual QCoro::Task<void> end() = 0;
  virtual QCoro::Task<void> dispose() = 0;

 signals:
  // The session changed: connection, error, messages, participants.
  void changed();
  // Its agent changed: state or failure.
  void agentChanged();
};

// Makes an agent session for the agent of that name. The session is not started.
using AgentVoiceSessionFactory = std::function<std::shared_ptr<AgentVoiceSession>(
    QString agentName, AgentTokenSource tokenSource, AgentVoiceSessionOptions options)>;

}  // namespace vorlix
