#pragma once
// The stand-in LiveKit server: a WebSocket server on 127.0.0.1 that speaks LiveKit's signalling
// as a server of version 1.8 does (protobuf frames on "<url>/rtc"; "/rtc/v1" is not found there),
// with a scripted voice agent. Media runs over webrtcbin: per participant the server answers the
// publisher offer (and counts the Opus packets it gets), offers the subscriber connection with
// the agent's voice (a test tone) and every other participant's microphone, and opens
// "_reliable", on which the agent sends its transcripts and answers typed text.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/features/chat/livekit/livekit_signal.pb.h"

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace vorlix::test {

struct StandInVoiceData;

// What the agent does once someone joined its room.
enum class StandInAgentScript {
  listens,            // joins "initializing", then "listening"
  staysInitializing,  // joins and never gets past "initializing"
  leaves,             // joins, listens, then leaves the room
  absent,             // never comes
};

struct StandInVoiceRoomScript {
  StandInAgentScript agent = StandInAgentScript::listens;
  // After the first participant's join, the agent joins; then it listens; then (when scripted)
  // it leaves.
  std::chrono::milliseconds agentJoinDelay = std::chrono::milliseconds(800);
  std::chrono::milliseconds agentReadyDelay = std::chrono::milliseconds(1200);
  std::chrono::milliseconds agentLeaveDelay = std::chrono::milliseconds(1000);
  // What the join says, in seconds.
  int pingIntervalSeconds = 5;
  int pingTimeoutSeconds = 15;
  bool answerPings = true;
  // Right after the join the server hands out a fresh token; reconnects must come with it.
  bool refreshTokenAfterJoin = true;
  // After the join, frames of kinds the client does not know.
  bool sendUnknownMessages = true;
  // False: every new connection is dropped as soon as it opens.
  bool acceptConnections = true;
  // False: a reconnect is accepted and never answered.
  bool answerReconnects = true;
  // False: offers, answers and candidates are recorded and left unanswered.
  bool media = true;
  // Once its data channel is open and the agent is in the room, the agent speaks: its
  // transcript in three chunks ("Hello", " there,", " how can I help?") and the user's segment
  // twice ("I want", then "I want a poem"), interleaved, the agent's first.
  bool agentSpeaks = true;
  // The agent greets before the room hears of it: its transcript goes out on the data channel
  // first, the participant update that names it `agentAnnounceDelay` later.
  bool greetBeforeAnnouncing = false;
  std::chrono::milliseconds agentAnnounceDelay = std::chrono::milliseconds(300);
};

// What the stand-in's agent said in a text stream on "lk.transcription".
struct StandInTranscript {
  QString segmentId;
  // The user's speech as the agent transcribed it; false for the agent's own words.
  bool user = false;
  QStringList chunks;
  bool final = true;
};

// One signal connection as it arrived.
struct StandInSignalConnection {
  QString path;
  QUrlQuery query;
  QString token;
  bool reconnect = false;
  QString sid;  // the reconnecting participant's
  // The participant it joined or resumed as; empty when refused.
  QString participantSid;
  // The request's "authorization" header (a client may send the token there instead).
  QString authorization;
  bool open = true;
};

struct StandInSignalRequest {
  int connection = 0;  // index into connections()
  livekit::SignalRequest request;
};

class StandInVoiceRoom : public QObject {
  Q_OBJECT
 public:
  // The room a token opens, or nothing for a token the server does not accept.
  using TokenCheck = std::function<std::optional<QString>(const QString& token)>;

  explicit StandInVoiceRoom(TokenCheck tokenCheck, QObject* parent = nullptr);
  ~StandInVoiceRoom() override;

  // Listens on 127.0.0.1 (port 0: a free one).
  bool start(quint16 port = 0);

  // A LiveKit access token for `room` as `identity`, signed with the key pair below: what the
  // platform's backend hands a participant.
  static QString accessToken(const QString& room, const QString& identity, const QString& name = QString());

  // Besides the token check, the room takes LiveKit access tokens (HS256 JWTs with the room in
  // "video.room" and the identity in "sub") signed with this key pair, as a LiveKit server does;
  // a real LiveKit client with a token from LiveKit's server SDK can join it so.
  static constexpr const char* kApiKey = "standin-livekit-key";
  static constexpr const char* kApiSecret = "standin-livekit-secret-for-access-tokens";
  // "ws://127.0.0.1:<port>": the server URL to hand out.
  QUrl url() const;

  StandInVoiceRoomScript script;

  // --- what a test can make happen
  // Drops every open signal socket without a word.
  void dropConnections();
  // Sends a leave with this reason to every open connection and closes them.
  void leave(livekit::DisconnectReason reason);
  // Sets the agent's "lk.agent.state" in every room it is in.
  void setAgentState(const QString& state);
  // The agent leaves every room it is in.
  void removeAgent();
  // The agent sends a transcript to that participant; false when its data channel is not open.
  bool sendTranscript(const QString& participantSid, const StandInTranscript& transcript);

  // --- what arrived
  const std::vector<StandInSignalConnection>& connections() const { return connections_; }
  const std::vector<StandInSignalRequest>& requests() const { return requests_; }
  int countOf(livekit::SignalRequest::MessageCase kind) const;
  int openConnections() const;
  // The participants in a room now (the agent included).
  QList<livekit::ParticipantInfo> participantsOf(const QString& roomName) const;
  // The tokens handed out with "refresh_token".
  const QStringList& refreshedTokens() const { return refreshedTokens_; }
  // --- media
  // The Opus (RTP) packets received from that participant's microphone so far.
  quint64 opusPacketsFrom(const QString& participantSid) const;
  // When the agent's tone first went out to that participant (monotonic microseconds, 0: not yet).
  qint64 toneStartUs(const QString& participantSid) const;
  bool dataChannelOpen(const QString& participantSid) const;
  // The texts received on "lk.chat", in order, and who sent each (identity).
  const QStringList& chatTexts() const { return chatTexts_; }
  const QStringList& chatSenders() const { return chatSenders_; }
  // The HTTP requests refused or answered without a WebSocket ("GET <path>"), in order.
  const QStringList& plainRequests() const { return plainRequests_; }
  // The trickles the server sent to a participant (JSON candidate inits), and the descriptions
  // it sent (its answers on the publisher, its offers on the subscriber).
  QStringList tricklesTo(const QString& participantSid) const;
  QStringList descriptionsTo(const QString& participantSid) const;
  // The participant's microphone tracks whose announced cid is a track id of its offer: those
  // the server carries on to the others.
  QStringList carriedTracks(const QString& participantSid) const;
  // Media pipelines still running.
  int runningMedia() const;

 signals:
  void requestReceived();

 private:
  struct Room;
  struct Link {
    QPointer<QWebSocket> socket;
    QString roomName;
    QString participantSid;
  };

  void onNewConnection();
  void onTcpConnection();
  void onHttpRequest(QTcpSocket* socket);
  void onFrame(int index, const QByteArray& frame);
  void onClosed(int index);
  void join(int index, const QString& roomName, const QString& identity, const QString& name);
  void resume(int index, const QString& roomName, const QString& sid);
  void refuse(int index, livekit::DisconnectReason reason);
  void agentJoins(const QString& roomName);
  void agentChanges(const QString& roomName, const QString& state);
  void agentLeaves(const QString& roomName);
  void broadcast(const QString& roomName, const livekit::SignalResponse& response, const QString& exceptSid = {});
  void send(int index, const livekit::SignalResponse& response);
  void sendRaw(int index, const QByteArray& bytes);
  Room& roomNamed(const QString& name);
  // --- media (voice_room_media.cpp)
  struct Media;
  void startMedia(int index);
  void stopMedia(const QString& participantSid);
  void onMediaRequest(int index, const livekit::SignalRequest& request);
  void onMediaData(const QString& participantSid, const QByteArray& data);
  void agentSpeaks(const QString& participantSid);
  void sendToParticipant(const QString& participantSid, const livekit::SignalResponse& response);
  QString agentIdentityFor(const QString& participantSid) const;
  void announceAgent(const QString& roomName);
  void agentGetsReady(const QString& roomName);
  // Sends every participant's subscriber the audio of the others it does not get yet.
  void forwardTracks(const QString& roomName);
  void checkCarried(const QString& participantSid);

  TokenCheck tokenCheck_;
  std::unique_ptr<QTcpServer> tcp_;
  std::unique_ptr<QWebSocketServer> server_;
  QStringList plainRequests_;
  QStringList chatSenders_;
  // Names this room's audio channels between pipelines apart from other rooms' in the process.
  QString channelPrefix_;
  std::vector<StandInSignalConnection> connections_;
  std::vector<Link> links_;
  std::vector<StandInSignalRequest> requests_;
  QHash<QString, std::shared_ptr<Room>> rooms_;
  QHash<QString, QString> refreshedRooms_;  // refreshed token -> room
  QStringList refreshedTokens_;
  int nextId_ = 1;
  std::map<QString, std::unique_ptr<Media>> media_;  // by participant sid
  QStringList chatTexts_;
};

// The tokens POST "/api/livekit/session" handed out: "standin-livekit-token-<n>" opens the n-th
// issued room.
StandInVoiceRoom::TokenCheck voiceRoomTokensOf(const StandInVoiceData& voice);

}  // namespace vorlix::test
