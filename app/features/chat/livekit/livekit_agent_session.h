#pragma once
// The real-time voice room client: an agent session in a LiveKit room, spoken over LiveKit's
// signalling protocol (protobuf frames on a WebSocket). It joins the room, follows the
// participants and the agent's state, keeps the connection alive with pings and gets it back
// after a loss. Media runs over GStreamer's webrtcbin: the microphone goes out on the publisher
// connection, the agent's voice comes in on the subscriber connection, and the "_reliable" data
// channel carries the transcripts (text streams) and the user's typed text.

#include <QHash>
#include <QList>
#include <QSet>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/async/shared_future.h"
#include "app/core/config.h"
#include "app/features/chat/agent_voice_session.h"

class QWebSocket;

namespace vorlix {

class WebRtcPipeline;

// Where the microphone's sound comes from and where the agent's voice goes: gst-launch
// descriptions of one source and one sink (tests put a test tone and an app sink there).
struct LiveKitMediaOptions {
  QString microphoneSource = QStringLiteral("autoaudiosrc");
  QString speakerSink = QStringLiteral("autoaudiosink");
};

// The durations the room client bounds its waits with; tests run them short.
struct LiveKitAgentSessionTimings {
  // From opening the signal socket to the server's answer (the join, or its answer to a
  // reconnect); an attempt that takes longer has failed.
  std::chrono::milliseconds connectTimeout = std::chrono::seconds(15);
  // The server gives its ping interval and ping time-out in seconds; each lasts this long.
  std::chrono::milliseconds pingSecond = std::chrono::seconds(1);
  // Attempts to get a lost connection back before the session gives up, and the pause before
  // every attempt after the first.
  int reconnectAttempts = 5;
  std::chrono::milliseconds reconnectDelay = std::chrono::seconds(1);
  // How long ending waits for the server to close the socket after the leave.
  std::chrono::milliseconds closeTimeout = std::chrono::seconds(2);
};

// A track a participant publishes, as the server describes it.
struct LiveKitTrack {
  QString sid;
  QString name;
  bool audio = false;
  bool microphone = false;
  bool muted = false;
};

// What the server says of one participant.
struct LiveKitParticipantDetails {
  QString sid;
  QString identity;
  QString name;
  bool agent = false;
  QHash<QString, QString> attributes;
  QList<LiveKitTrack> tracks;
  quint32 version = 0;
};

class LiveKitAgentSession;

class LiveKitLocalParticipant : public AgentLocalParticipant {
 public:
  explicit LiveKitLocalParticipant(LiveKitAgentSession* session) : session_(session) {}

  const LiveKitParticipantDetails& details() const { return details_; }
  void setDetails(LiveKitParticipantDetails details) { details_ = std::move(details); }

  // Enabled while an unmuted microphone track is published and the microphone works.
  bool isMicrophoneEnabled() const override;
  bool isMicrophoneAvailable() const override;
  // Mutes or unmutes a published microphone track; without one there is nothing to change.
  QCoro::Task<void> setMicrophoneEnabled(bool enabled) override;
  QList<AgentAudioTrackPublication> audioTrackPublications() const override;

 private:
  QPointer<LiveKitAgentSession> session_;
  LiveKitParticipantDetails details_;
};

class LiveKitRemoteParticipant : public AgentRemoteParticipant {
 public:
  explicit LiveKitRemoteParticipant(LiveKitParticipantDetails details, LiveKitAgentSession* session = nullptr)
      : session_(session), details_(std::move(details)) {}

  const LiveKitParticipantDetails& details() const { return details_; }
  void setDetails(LiveKitParticipantDetails details) { details_ = std::move(details); }

  // The agent's audio has its track once its voice arrives.
  QList<AgentAudioTrackPublication> audioTrackPublications() const override;

 private:
  QPointer<LiveKitAgentSession> session_;
  LiveKitParticipantDetails details_;
};

class LiveKitRoom : public AgentVoiceRoom {
 public:
  AgentLocalParticipant* localParticipant() const override { return local_.get(); }
  QList<AgentRemoteParticipant*> remoteParticipants() const override;
  QCoro::Task<void> dispose() override;

  // The room as the server named it at the join; empty before.
  const QString& name() const { return name_; }
  LiveKitLocalParticipant* local() const { return local_.get(); }
  const std::vector<std::unique_ptr<LiveKitRemoteParticipant>>& remotes() const { return remotes_; }

 private:
  friend class LiveKitAgentSession;
  QString name_;
  std::unique_ptr<LiveKitLocalParticipant> local_;
  std::vector<std::unique_ptr<LiveKitRemoteParticipant>> remotes_;
};

class LiveKitAgentSession : public AgentVoiceSession {
  Q_OBJECT
 public:
  using Timings = LiveKitAgentSessionTimings;

  // `environment` is the app's flavour: only the dev flavour may talk to a local server over
  // plain ws.
  LiveKitAgentSession(QString agentName, AgentTokenSource tokenSource, AgentVoiceSessionOptions options,
                      AppEnvironment environment, Timings timings = Timings(),
                      LiveKitMediaOptions media = LiveKitMediaOptions(), QObject* parent = nullptr);
  ~LiveKitAgentSession() override;

  // Calls the token source once and connects; completes once the room is joined, the attempt
  // failed (the session's error says why) or the session was ended. A throwing token source
  // ends the start without a connection or an error.
  QCoro::Task<void> start() override;

  std::optional<AgentSessionError> error() const override { return error_; }
  AgentConnectionState connectionState() const override { return connectionState_; }
  std::optional<AgentFailure> agentFailure() const override { return agentFailure_; }
  std::optional<AgentState> agentState() const override { return agentState_; }
  QList<AgentReceivedMessage> messages() const override { return messages_; }
  AgentVoiceRoom& room() override { return room_; }

  // A text stream on "lk.chat" over the data channel; recorded at once as the user's input.
  QCoro::Task<void> sendText(QString text) override;
  // Sends the leave, stops the media (both connections, the data channel, the pipeline) and
  // closes the signal socket.
  QCoro::Task<void> end() override;
  // Ends without a further signal and lets go of the socket and the timers.
  QCoro::Task<void> dispose() override;

  const QString& agentName() const { return agentName_; }
  const AgentVoiceSessionOptions& options() const { return options_; }
  const LiveKitRoom& liveKitRoom() const { return room_; }
  // The media pipeline; none before the join.
  WebRtcPipeline* media() const { return media_.get(); }
  // What the media pipeline counts: the microphone's buffers sent on, the agent's voice played.
  static constexpr const char* kMicrophoneOut = "microphone-out";
  static constexpr const char* kAgentVoiceOut = "agent-voice-out";

  // (internal) sends a mute of one of the local participant's tracks.
  void sendMute(const QString& trackSid, bool muted);
  // The microphone (or the speaker) failed: the room goes on without it.
  bool microphoneFailed() const { return microphoneFailed_; }
  bool speakerFailed() const { return speakerFailed_; }
  // The cid the microphone was announced with (the track id its SDP gives); empty before.
  const QString& microphoneCid() const { return microphoneCid_; }
  // (internal) the agent's voice arrived; stopping it silences it for the rest of the session.
  bool agentVoiceArrived() const { return agentVoiceArrived_; }
  void stopAgentVoice();

 private:
  enum class Attempt { none, join, reconnect };

  void openSocket(Attempt attempt);
  void dropSocket();
  void onFrame(QWebSocket* socket, const QByteArray& frame);
  void onSocketLost(QWebSocket* socket);
  void sendPing();
  void sendRequest(const QByteArray& bytes);
  void connectionLost();
  void scheduleReconnect();
  void giveUp(const QString& message);
  // `gone[i]` when the server says participant i left.
  void applyParticipants(const std::vector<LiveKitParticipantDetails>& participants, const std::vector<bool>& gone);
  void startPings(int intervalSeconds, int timeoutSeconds);
  void stopTimers();
  void updateAgent();
  void onAgentTimeout();
  void finishStart();
  void setConnectionState(AgentConnectionState state);
  void announce();
  void announceAgent();
  QCoro::Task<void> closeSocket();
  // --- media
  void startMedia(const QString& stunServer, const QStringList& turnServers);
  void onLocalDescription(const QString& peer, const QString& type, const QString& sdp);
  void onLocalCandidate(const QString& peer, int mlineIndex, const QString& candidate);
  void onRemoteCandidate(int target, const QString& candidateInit);
  void toMedia(std::function<void()> step);
  void onData(const QByteArray& data);
  // Data from senders not known yet, tried again on every participant change.
  void replayPendingData();
  void rememberRemoteMids(const QString& peer, const QString& sdp);
  void onMediaFailed(const QString& message);
  void onElementFailed(const QString& element, const QString& message);
  void announceMicrophone(const QString& offerSdp);
  QCoro::Task<void> stopMedia();

  QString agentName_;
  AgentTokenSource tokenSource_;
  AgentVoiceSessionOptions options_;
  AppEnvironment environment_;
  Timings timings_;
  LiveKitMediaOptions mediaOptions_;

  LiveKitRoom room_;
  std::optional<AgentSessionError> error_;
  AgentConnectionState connectionState_ = AgentConnectionState::disconnected;
  std::optional<AgentFailure> agentFailure_;
  std::optional<AgentState> agentState_;
  QString agentSid_;

  QUrl serverUrl_;
  QString token_;
  QPointer<QWebSocket> socket_;
  Attempt attempt_ = Attempt::none;
  int reconnectAttemptsMade_ = 0;
  // As the join gave them, in the server's seconds.
  int pingIntervalSeconds_ = 0;
  int pingTimeoutSeconds_ = 0;

  QTimer connectTimer_;
  QTimer pingTimer_;
  QTimer pongTimer_;
  QTimer reconnectTimer_;
  QTimer agentTimer_;

  bool started_ = false;
  bool ended_ = false;
  bool disposed_ = false;
  SharedPromise<void> startDone_;
  SharedFuture<void> endFuture_;

  std::unique_ptr<WebRtcPipeline> media_;
  bool agentVoiceArrived_ = false;
  bool microphoneFailed_ = false;
  bool speakerFailed_ = false;
  QString microphoneCid_;
  // The mids of each connection's local and remote descriptions, by m-line.
  QHash<QString, QStringList> localMids_;
  QHash<QString, QStringList> remoteMids_;
  // Text stream packets whose sender is not known yet, and their streams.
  QList<QByteArray> pendingData_;
  QSet<QString> pendingStreams_;
  std::vector<std::function<void()>> pendingMedia_;
  QList<AgentReceivedMessage> messages_;
  // A text stream being received, by stream id.
  struct TextStream {
    QString segmentId;
    bool user = false;
    bool final = false;
    QString text;
  };
  QHash<QString, TextStream> textStreams_;
  QStringList closedSegments_;
};

// The address check of a LiveKit server: wss, or ws only for a local address in the dev flavour.
// Answers the refusal's message, or nothing when the address may be used.
std::optional<QString> refuseLiveKitServerUrl(const QUrl& serverUrl, AppEnvironment environment);

// The signal address of a server: its path with "/rtc", the token and the client's description
// in the query, and for a reconnect "reconnect=1" with the participant's sid. Carries the
// token: never log it.
QUrl liveKitSignalUrl(const QUrl& serverUrl, const QString& token, const QString& reconnectSid = QString());

// Makes LiveKit agent sessions for the voice conversation controller.
AgentVoiceSessionFactory createLiveKitAgentSessionFactory(AppEnvironment environment,
                                                          LiveKitAgentSessionTimings timings = {},
                                                          LiveKitMediaOptions media = {});

}  // namespace vorlix
