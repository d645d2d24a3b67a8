#include "app/features/chat/livekit/livekit_agent_session.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QUuid>
#include <QWebSocket>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <string>
#include <utility>

#include "app/core/diagnostics.h"
#include "app/features/chat/livekit/livekit_signal.pb.h"
#include "app/features/chat/livekit/webrtc_pipeline.h"
#include "vorlix/build_config.h"

namespace vorlix {

namespace {

namespace pb = vorlix::livekit;

// What the client says of itself in the signal address. The protocol version is the one whose
// messages this client reads (pings with time stamps, leaves with an action).
const char kSdk[] = "cpp";
const int kProtocolVersion = 15;

const char kAgentStateAttribute[] = "lk.agent.state";

using voice_room_text::kCouldNotConnect;
using voice_room_text::kConnectionLost;
using voice_room_text::kCouldNotSend;
using voice_room_text::kInsecureAddress;
using voice_room_text::kInvalidAddress;

const char kPublisher[] = "publisher";
const char kSubscriber[] = "subscriber";
const char kReliableChannel[] = "_reliable";
const char kMicrophoneValve[] = "microphone-valve";
const char kAgentVoiceValve[] = "agent-voice-valve";
// The elements the room can do without: the microphone's source, the received audio's bins.
const char kMicrophoneSource[] = "microphone-source";
const char kReceivedAudio[] = "received-audio";
// Text stream packets kept while their sender is unknown.
const int kMaxPendingData = 512;

const char kTranscriptionTopic[] = "lk.transcription";
const char kChatTopic[] = "lk.chat";
const char kSegmentIdAttribute[] = "lk.segment_id";
const char kTranscribedTrackAttribute[] = "lk.transcribed_track_id";
const char kFinalAttribute[] = "lk.transcription_final";

QCoro::Task<void> awaitFuture(SharedFuture<void> future) { co_await future.wait(); }
QCoro::Task<void> nothing() { co_return; }

QString fromStd(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

LiveKitParticipantDetails detailsFrom(const pb::ParticipantInfo& info) {
  LiveKitParticipantDetails details;
  details.sid = fromStd(info.sid());
  details.identity = fromStd(info.identity());
  details.name = fromStd(info.name());
  details.agent = info.kind() == pb::ParticipantInfo::AGENT;
  details.version = info.version();
  for (const auto& [key, value] : info.attributes()) details.attributes.insert(fromStd(key), fromStd(value));
  for (const pb::TrackInfo& track : info.tracks()) {
    LiveKitTrack t;
    t.sid = fromStd(track.sid());
    t.name = fromStd(track.name());
    t.audio = track.type() == pb::AUDIO;
    t.microphone = track.source() == pb::MICROPHONE;
    t.muted = track.muted();
    details.tracks.append(std::move(t));
  }
  return details;
}

std::optional<AgentState> agentStateFrom(const LiveKitParticipantDetails& agent) {
  const QString value = agent.attributes.value(QString::fromLatin1(kAgentStateAttribute));
  if (value == QLatin1String("listening")) return AgentState::listening;
  if (value == QLatin1String("thinking")) return AgentState::thinking;
  if (value == QLatin1String("speaking")) return AgentState::speaking;
  if (value == QLatin1String("idle")) return AgentState::idle;
  // An agent that has not said (or says something unknown) is still getting ready.
  return AgentState::initializing;
}

bool isWorking(std::optional<AgentState> state) {
  return state == AgentState::listening || state == AgentState::thinking || state == AgentState::speaking;
}

QString leaveMessage(pb::DisconnectReason reason) {
  std::string name = pb::DisconnectReason_Name(reason);
  if (name.empty()) name = std::to_string(static_cast<int>(reason));
  return QString::fromLatin1(voice_room_text::kDisconnected) + QLatin1Char('(') + fromStd(name) + QLatin1Char(')');
}

QByteArray encode(const pb::SignalRequest& request) {
  QByteArray bytes;
  bytes.resize(static_cast<qsizetype>(request.ByteSizeLong()));
  request.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

// A track whose media the session's pipeline carries; stopping it silences that side.
class LiveKitAudioTrack : public AgentAudioTrack {
 public:
  LiveKitAudioTrack(QPointer<LiveKitAgentSession> session, bool local) : session_(session), local_(local) {}
  QCoro::Task<void> stop() override {
    if (!session_) co_return;
    if (!local_) {
      session_->stopAgentVoice();
    } else if (session_->room().localParticipant()) {
      co_await session_->room().localParticipant()->setMicrophoneEnabled(false);
    }
  }

 private:
  QPointer<LiveKitAgentSession> session_;
  bool local_;
};

QList<AgentAudioTrackPublication> audioPublications(const LiveKitParticipantDetails& details,
                                                    const std::shared_ptr<AgentAudioTrack>& track) {
  QList<AgentAudioTrackPublication> publications;
  for (const LiveKitTrack& t : details.tracks) {
    if (t.audio) publications.append(AgentAudioTrackPublication{t.sid, track});
  }
  return publications;
}

// "stun:host:port" -> "stun://host:port"; "turn:host:port" with credentials ->
// "turn://user:password@host:port" (turns for "turns:").
QString gstIceUrl(const QString& url, const QString& username = QString(), const QString& credential = QString()) {
  const int colon = url.indexOf(QLatin1Char(':'));
  if (colon < 0) return QString();
  const QString scheme = url.left(colon);
  QString rest = url.mid(colon + 1);
  while (rest.startsWith(QLatin1Char('/'))) rest.remove(0, 1);
  const int query = rest.indexOf(QLatin1Char('?'));
  if (query >= 0) rest.truncate(query);
  if (scheme == QLatin1String("stun")) return QStringLiteral("stun://") + rest;
  if (scheme == QLatin1String("turn") || scheme == QLatin1String("turns")) {
    return scheme + QStringLiteral("://") + QString::fromLatin1(QUrl::toPercentEncoding(username)) + QLatin1Char(':') +
           QString::fromLatin1(QUrl::toPercentEncoding(credential)) + QLatin1Char('@') + rest;
  }
  return QString();
}

QByteArray encodePacket(const pb::DataPacket& packet) {
  QByteArray bytes;
  bytes.resize(static_cast<qsizetype>(packet.ByteSizeLong()));
  packet.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

}  // namespace

// --- participants and room --------------------------------------------------------------------

bool LiveKitLocalParticipant::isMicrophoneAvailable() const { return !session_ || !session_->microphoneFailed(); }

bool LiveKitLocalParticipant::isMicrophoneEnabled() const {
  if (!isMicrophoneAvailable()) return false;
  for (const LiveKitTrack& track : details_.tracks) {
    if (track.audio && track.microphone && !track.muted) return true;
  }
  return false;
}

QCoro::Task<void> LiveKitLocalParticipant::setMicrophoneEnabled(bool enabled) {
  // A microphone that failed stays off.
  if (enabled && !isMicrophoneAvailable()) return nothing();
  for (LiveKitTrack& track : details_.tracks) {
    if (!track.audio || !track.microphone || track.muted == !enabled) continue;
    track.muted = !enabled;
    if (session_) session_->sendMute(track.sid, track.muted);
  }
  return nothing();
}

QList<AgentAudioTrackPublication> LiveKitLocalParticipant::audioTrackPublications() const {
  const bool carried = session_ && session_->media() && session_->media()->isRunning();
  return audioPublications(details_, carried ? std::make_shared<LiveKitAudioTrack>(session_, true) : nullptr);
}

QList<AgentAudioTrackPublication> LiveKitRemoteParticipant::audioTrackPublications() const {
  const bool carried = details_.agent && session_ && session_->agentVoiceArrived();
  return audioPublications(details_, carried ? std::make_shared<LiveKitAudioTrack>(session_, false) : nullptr);
}

QList<AgentRemoteParticipant*> LiveKitRoom::remoteParticipants() const {
  QList<AgentRemoteParticipant*> participants;
  for (const auto& remote : remotes_) participants.append(remote.get());
  return participants;
}

QCoro::Task<void> LiveKitRoom::dispose() {
  remotes_.clear();
  local_.reset();
  return nothing();
}

// --- addresses --------------------------------------------------------------------------------

std::optional<QString> refuseLiveKitServerUrl(const QUrl& serverUrl, AppEnvironment environment) {
  if (!serverUrl.isValid() || serverUrl.host().isEmpty()) return QString::fromLatin1(kInvalidAddress);
  const QString scheme = serverUrl.scheme().toLower();
  if (scheme == QLatin1String("wss")) return std::nullopt;
  const QString host = serverUrl.host();
  const bool local = host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1");
  if (scheme == QLatin1String("ws") && local && environment == AppEnvironment::dev) return std::nullopt;
  return QString::fromLatin1(kInsecureAddress);
}

QUrl liveKitSignalUrl(const QUrl& serverUrl, const QString& token, const QString& reconnectSid) {
  QUrl url = serverUrl;
  QString path = url.path();
  while (path.endsWith(QLatin1Char('/'))) path.chop(1);
  url.setPath(path + QStringLiteral("/rtc"));
  QStringList query;
  const auto add = [&query](const char* key, const QString& value) {
    query.append(QString::fromLatin1(key) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value)));
  };
  add("access_token", token);
  add("auto_subscribe", QStringLiteral("1"));
  add("sdk", QString::fromLatin1(kSdk));
  add("version", QString::fromLatin1(build::kAppVersion));
  add("protocol", QString::number(kProtocolVersion));
  if (!reconnectSid.isEmpty()) {
    add("reconnect", QStringLiteral("1"));
    add("sid", reconnectSid);
  }
  url.setQuery(query.join(QLatin1Char('&')), QUrl::StrictMode);
  url.setFragment(QString());
  return url;
}

// --- session ----------------------------------------------------------------------------------

LiveKitAgentSession::LiveKitAgentSession(QString agentName, AgentTokenSource tokenSource,
                                         AgentVoiceSessionOptions options, AppEnvironment environment,
                                         Timings timings, LiveKitMediaOptions media, QObject* parent)
    : AgentVoiceSession(parent),
      agentName_(std::move(agentName)),
      tokenSource_(std::move(tokenSource)),
      options_(options),
      environment_(environment),
      timings_(timings),
      mediaOptions_(std::move(media)) {
  for (QTimer* timer : {&connectTimer_, &pongTimer_, &reconnectTimer_, &agentTimer_}) timer->setSingleShot(true);
  // Time-outs never fire early (a coarse timer may run up to 5 % short).
  for (QTimer* timer : {&connectTimer_, &pingTimer_, &pongTimer_, &reconnectTimer_, &agentTimer_}) {
    timer->setTimerType(Qt::PreciseTimer);
  }
  connect(&connectTimer_, &QTimer::timeout, this, [this] { connectionLost(); });
  connect(&pongTimer_, &QTimer::timeout, this, [this] { connectionLost(); });
  connect(&pingTimer_, &QTimer::timeout, this, [this] { sendPing(); });
  connect(&reconnectTimer_, &QTimer::timeout, this, [this] { openSocket(Attempt::reconnect); });
  connect(&agentTimer_, &QTimer::timeout, this, [this] { onAgentTimeout(); });
}

LiveKitAgentSession::~LiveKitAgentSession() {
  disposed_ = true;
  ended_ = true;
  stopTimers();
  dropSocket();
  // The pipeline's destructor stops what still runs.
  media_.reset();
  startDone_.complete();
}

QCoro::Task<void> LiveKitAgentSession::start() {
  if (!started_) {
    started_ = true;
    if (ended_) {
      finishStart();
    } else {
      setConnectionState(AgentConnectionState::connecting);
      announce();
      std::optional<AgentConnectionDetails> details;
      try {
        details = tokenSource_();
      } catch (...) {
        // The conversation no longer wants the room: end the start without a word.
      }
      if (!details) {
        setConnectionState(AgentConnectionState::disconnected);
        announce();
        finishStart();
      } else {
        serverUrl_ = QUrl(details->serverUrl.trimmed(), QUrl::StrictMode);
        token_ = details->participantToken;
        if (const std::optional<QString> refusal = refuseLiveKitServerUrl(serverUrl_, environment_)) {
          error_ = AgentSessionError{*refusal};
          setConnectionState(AgentConnectionState::disconnected);
          announce();
          finishStart();
        } else {
          openSocket(Attempt::join);
        }
      }
    }
  }
  return awaitFuture(startDone_.future());
}

QCoro::Task<void> LiveKitAgentSession::sendText(QString text) {
  if (ended_) return nothing();
  const QString streamId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const std::string id = streamId.toStdString();
  const std::string content = text.toStdString();
  const std::string identity = room_.local_ ? room_.local_->details().identity.toStdString() : std::string();
  std::vector<pb::DataPacket> packets(3);
  for (pb::DataPacket& packet : packets) {
    packet.set_kind(pb::DataPacket::RELIABLE);
    packet.set_participant_identity(identity);
  }
  pb::DataStream::Header* header = packets[0].mutable_stream_header();
  header->set_stream_id(id);
  header->set_timestamp(QDateTime::currentMSecsSinceEpoch());
  header->set_topic(kChatTopic);
  header->set_mime_type("text/plain");
  header->set_total_length(content.size());
  header->mutable_text_header()->set_operation_type(pb::DataStream::CREATE);
  pb::DataStream::Chunk* chunk = packets[1].mutable_stream_chunk();
  chunk->set_stream_id(id);
  chunk->set_chunk_index(0);
  chunk->set_content(content);
  packets[2].mutable_stream_trailer()->set_stream_id(id);
  bool sent = media_ != nullptr;
  for (const pb::DataPacket& packet : packets) {
    if (sent) sent = media_->sendData(QString::fromLatin1(kPublisher), QString::fromLatin1(kReliableChannel), encodePacket(packet));
  }
  if (!sent) {
    error_ = AgentSessionError{QString::fromLatin1(kCouldNotSend)};
  } else {
    messages_.append(AgentReceivedMessage{streamId, AgentMessageContentKind::userInput, text});
  }
  announce();
  return nothing();
}

QCoro::Task<void> LiveKitAgentSession::end() {
  if (!endFuture_.isValid()) endFuture_ = SharedFuture<void>::start(closeSocket());
  return awaitFuture(endFuture_);
}

QCoro::Task<void> LiveKitAgentSession::closeSocket() {
  ended_ = true;
  stopTimers();
  QPointer<QWebSocket> socket = socket_;
  socket_ = nullptr;
  if (socket) disconnect(socket, nullptr, this, nullptr);
  setConnectionState(AgentConnectionState::disconnected);
  announce();
  finishStart();
  if (!socket) {
    co_await stopMedia();
    co_return;
  }

  if (socket->state() == QAbstractSocket::ConnectedState) {
    pb::SignalRequest request;
    pb::LeaveRequest* leave = request.mutable_leave();
    leave->set_reason(pb::CLIENT_INITIATED);
    leave->set_action(pb::LeaveRequest::DISCONNECT);
    socket->sendBinaryMessage(encode(request));
    // The socket outlives the session if it must: the close handshake finishes on its own.
    socket->setParent(nullptr);
    co_await stopMedia();
    if (socket) socket->close(QWebSocketProtocol::CloseCodeNormal);
    if (socket && socket->state() != QAbstractSocket::UnconnectedState) {
      co_await qCoro(socket.data(), &QWebSocket::disconnected, timings_.closeTimeout);
    }
  } else {
    socket->abort();
    co_await stopMedia();
  }
  if (socket) socket->deleteLater();
}

// --- media ------------------------------------------------------------------------------------

void LiveKitAgentSession::startMedia(const QString& stunServer, const QStringList& turnServers) {
  if (media_ || ended_) return;
  media_ = std::make_unique<WebRtcPipeline>();
  WebRtcPipeline* media = media_.get();
  connect(media, &WebRtcPipeline::localDescription, this, &LiveKitAgentSession::onLocalDescription);
  connect(media, &WebRtcPipeline::localCandidate, this, &LiveKitAgentSession::onLocalCandidate);
  connect(media, &WebRtcPipeline::dataReceived, this,
          [this](const QString&, const QString&, const QByteArray& data) { onData(data); });
  connect(media, &WebRtcPipeline::failed, this, &LiveKitAgentSession::onMediaFailed);
  connect(media, &WebRtcPipeline::elementFailed, this, &LiveKitAgentSession::onElementFailed);
  connect(media, &WebRtcPipeline::sendFailed, this, [this](const QString&) {
    error_ = AgentSessionError{QString::fromLatin1(kCouldNotSend)};
    announce();
  });
  connect(media, &WebRtcPipeline::incomingStream, this, [this](const QString&) {
    agentVoiceArrived_ = true;
    announce();
  });

  // Opus at 48 kHz, mono; the valve mutes without renegotiating. The microphone is a bin of its
  // own, so a sound card that is missing or fails stops it alone.
  const QString description =
      QStringLiteral(
          "webrtcbin name=%1 webrtcbin name=%2 "
          "bin.( name=%6 %3 ) ! valve name=%4 drop=false ! identity name=%5 ! audioconvert ! audioresample ! "
          "audio/x-raw,rate=48000,channels=1 ! opusenc ! rtpopuspay pt=111 ! "
          "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000 ! %1.")
          .arg(QString::fromLatin1(kPublisher), QString::fromLatin1(kSubscriber), mediaOptions_.microphoneSource,
               QString::fromLatin1(kMicrophoneValve), QString::fromLatin1(kMicrophoneOut),
               QString::fromLatin1(kMicrophoneSource));
  WebRtcPeerConfig publisher;
  publisher.name = QString::fromLatin1(kPublisher);
  publisher.stunServer = stunServer;
  publisher.turnServers = turnServers;
  publisher.offers = true;
  publisher.dataChannels = {QString::fromLatin1(kReliableChannel)};
  WebRtcPeerConfig subscriber;
  subscriber.name = QString::fromLatin1(kSubscriber);
  subscriber.stunServer = stunServer;
  subscriber.turnServers = turnServers;
  subscriber.incomingBranchName = QString::fromLatin1(kReceivedAudio);
  subscriber.incomingBranch = QStringLiteral("rtpopusdepay ! opusdec ! audioconvert ! audioresample ! valve name=%1 drop=false ! "
                                                 "identity name=%2 ! %3")
                                  .arg(QString::fromLatin1(kAgentVoiceValve), QString::fromLatin1(kAgentVoiceOut),
                                       mediaOptions_.speakerSink);
  const QString failure = media->start(description, {publisher, subscriber},
                                       {QString::fromLatin1(kMicrophoneOut), QString::fromLatin1(kAgentVoiceOut)},
                                       {QString::fromLatin1(kMicrophoneSource), QString::fromLatin1(kReceivedAudio)});
  std::vector<std::function<void()>> pending = std::move(pendingMedia_);
  pendingMedia_.clear();
  if (!failure.isEmpty()) {
    onMediaFailed(failure);
    return;
  }
  for (const std::function<void()>& step : pending) step();
  // The microphone is published with the publisher's first offer (announceMicrophone).
}

// A server pairs the track it receives with the announced one by the track id the offer gives
// it, so the announcement's cid is that id, whatever its form.
void LiveKitAgentSession::announceMicrophone(const QString& offerSdp) {
  if (!microphoneCid_.isEmpty()) return;
  for (const SdpMedia& m : sdpMedia(offerSdp)) {
    if (m.kind != QLatin1String("audio")) continue;
    microphoneCid_ = !m.trackId.isEmpty() ? m.trackId : !m.streamId.isEmpty() ? m.streamId : m.mid;
    break;
  }
  if (microphoneCid_.isEmpty()) return;
  pb::SignalRequest request;
  pb::AddTrackRequest* track = request.mutable_add_track();
  track->set_cid(microphoneCid_.toStdString());
  track->set_name("microphone");
  track->set_type(pb::AUDIO);
  track->set_source(pb::MICROPHONE);
  track->set_muted(microphoneFailed_);
  sendRequest(encode(request));
}

void LiveKitAgentSession::toMedia(std::function<void()> step) {
  if (ended_) return;
  if (media_) {
    step();
  } else {
    // What the server sends before the media pipeline exists waits for it.
    pendingMedia_.push_back(std::move(step));
  }
}

void LiveKitAgentSession::onLocalDescription(const QString& peer, const QString& type, const QString& sdp) {
  if (ended_) return;
  QStringList mids;
  for (const SdpMedia& m : sdpMedia(sdp)) mids.append(m.mid);
  localMids_.insert(peer, mids);
  if (peer == QLatin1String(kPublisher) && type == QLatin1String("offer")) announceMicrophone(sdp);
  pb::SignalRequest request;
  pb::SessionDescription* description =
      peer == QLatin1String(kPublisher) ? request.mutable_offer() : request.mutable_answer();
  description->set_type(type.toStdString());
  description->set_sdp(sdp.toStdString());
  sendRequest(encode(request));
}

void LiveKitAgentSession::onLocalCandidate(const QString& peer, int mlineIndex, const QString& candidate) {
  if (ended_) return;
  QJsonObject init;
  init.insert(QStringLiteral("candidate"), candidate);
  init.insert(QStringLiteral("sdpMLineIndex"), mlineIndex);
  // The mid is the one the description gives that m-line, whatever its form.
  const QString mid = localMids_.value(peer).value(mlineIndex);
  if (!mid.isEmpty()) init.insert(QStringLiteral("sdpMid"), mid);
  pb::SignalRequest request;
  pb::TrickleRequest* trickle = request.mutable_trickle();
  trickle->set_candidateinit(QJsonDocument(init).toJson(QJsonDocument::Compact).toStdString());
  trickle->set_target(peer == QLatin1String(kPublisher) ? pb::PUBLISHER : pb::SUBSCRIBER);
  sendRequest(encode(request));
}

void LiveKitAgentSession::onRemoteCandidate(int target, const QString& candidateInit) {
  if (!media_) return;
  const QJsonObject init = QJsonDocument::fromJson(candidateInit.toUtf8()).object();
  const QString candidate = init.value(QStringLiteral("candidate")).toString();
  if (candidate.isEmpty()) return;
  const QString peer = QString::fromLatin1(target == pb::PUBLISHER ? kPublisher : kSubscriber);
  // The mid names the m-line; the index is only a hint (it may be missing or stale).
  int index = remoteMids_.value(peer).indexOf(init.value(QStringLiteral("sdpMid")).toString());
  if (index < 0) index = init.value(QStringLiteral("sdpMLineIndex")).toInt(0);
  media_->addRemoteCandidate(peer, index, candidate);
}

void LiveKitAgentSession::onElementFailed(const QString& element, const QString& message) {
  if (ended_) return;
  if (element == QLatin1String(kMicrophoneSource)) {
    // No microphone (no sound card, a device that failed): the room, the transcripts and typed
    // text go on; the published track is muted for good.
    debugLog(QStringLiteral("[voice] The microphone is not available: %1").arg(message));
    microphoneFailed_ = true;
    if (room_.local_) {
      LiveKitParticipantDetails details = room_.local_->details();
      for (LiveKitTrack& track : details.tracks) {
        if (track.audio && track.microphone && !track.muted) {
          track.muted = true;
          sendMute(track.sid, true);
        }
      }
      room_.local_->setDetails(std::move(details));
    }
  } else {
    // No speaker: the agent's words still arrive as its transcript.
    debugLog(QStringLiteral("[voice] The received audio cannot be played: %1").arg(message));
    speakerFailed_ = true;
  }
  announce();
}

void LiveKitAgentSession::onMediaFailed(const QString& message) {
  if (ended_) return;
  error_ = AgentSessionError{QString::fromLatin1(voice_room_text::kAudioFailed) + message};
  announce();
}

QCoro::Task<void> LiveKitAgentSession::stopMedia() {
  if (!media_) co_return;
  WebRtcPipeline* media = media_.get();
  disconnect(media, nullptr, this, nullptr);
  co_await media->stop();
}

// Transcripts arrive as text streams: a header names the segment and who spoke, chunks carry
// the text, a trailer (or the header) says when the segment is final.
void LiveKitAgentSession::onData(const QByteArray& data) {
  if (ended_) return;
  pb::DataPacket packet;
  if (!packet.ParseFromArray(data.constData(), static_cast<int>(data.size()))) return;
  const auto attribute = [](const google::protobuf::Map<std::string, std::string>& map, const char* key) {
    const auto found = map.find(key);
    return found == map.end() ? QString() : fromStd(found->second);
  };
  switch (packet.value_case()) {
    case pb::DataPacket::kStreamHeader: {
      const pb::DataStream::Header& header = packet.stream_header();
      if (header.topic() != kTranscriptionTopic) return;
      const QString sender = fromStd(packet.participant_identity());
      const QString trackId = attribute(header.attributes(), kTranscribedTrackAttribute);
      bool user = false;
      bool agent = false;
      if (room_.local_) {
        user = !sender.isEmpty() && sender == room_.local_->details().identity;
        for (const LiveKitTrack& track : room_.local_->details().tracks) {
          if (!trackId.isEmpty() && track.sid == trackId) user = true;
        }
      }
      for (const auto& remote : room_.remotes_) {
        if (remote->details().agent && remote->details().identity == sender) agent = true;
      }
      if (!user && !agent) {
        // The agent's greeting may come before the participant update that names the agent: it
        // waits until its sender is known.
        if (pendingData_.size() < kMaxPendingData) {
          pendingStreams_.insert(fromStd(header.stream_id()));
          pendingData_.append(data);
          // It keeps the place it arrived in (an empty message is no turn until its words come).
          QString segment = attribute(header.attributes(), kSegmentIdAttribute);
          if (segment.isEmpty()) segment = fromStd(header.stream_id());
          const bool placed = std::any_of(messages_.begin(), messages_.end(),
                                          [&](const AgentReceivedMessage& m) { return m.id == segment; });
          if (!placed) messages_.append(AgentReceivedMessage{segment, AgentMessageContentKind::agentTranscript, QString()});
        }
        return;
      }
      TextStream stream;
      stream.user = user;
      stream.segmentId = attribute(header.attributes(), kSegmentIdAttribute);
      if (stream.segmentId.isEmpty()) stream.segmentId = fromStd(header.stream_id());
      stream.final = attribute(header.attributes(), kFinalAttribute) == QLatin1String("true");
      if (closedSegments_.contains(stream.segmentId)) return;
      textStreams_.insert(fromStd(header.stream_id()), stream);
      return;
    }
    case pb::DataPacket::kStreamChunk: {
      const pb::DataStream::Chunk& chunk = packet.stream_chunk();
      if (pendingStreams_.contains(fromStd(chunk.stream_id()))) {
        if (pendingData_.size() < kMaxPendingData) pendingData_.append(data);
        return;
      }
      const auto found = textStreams_.find(fromStd(chunk.stream_id()));
      if (found == textStreams_.end()) return;
      TextStream& stream = found.value();
      const QString piece = fromStd(chunk.content());
      stream.text += piece;
      if (piece.isEmpty()) return;
      auto message = std::find_if(messages_.begin(), messages_.end(),
                                  [&](const AgentReceivedMessage& m) { return m.id == stream.segmentId; });
      const AgentMessageContentKind kind =
          stream.user ? AgentMessageContentKind::userTranscript : AgentMessageContentKind::agentTranscript;
      if (message == messages_.end()) {
        messages_.append(AgentReceivedMessage{stream.segmentId, kind, QString()});
        message = messages_.end() - 1;
      } else if (message->text.isEmpty()) {
        // A place kept for words whose sender was not known yet.
        message->kind = kind;
      }
      // The agent's words come in pieces; the user's transcript is restated whole each time.
      message->text = stream.user ? stream.text : message->text + piece;
      announce();
      return;
    }
    case pb::DataPacket::kStreamTrailer: {
      const pb::DataStream::Trailer& trailer = packet.stream_trailer();
      if (pendingStreams_.contains(fromStd(trailer.stream_id()))) {
        if (pendingData_.size() < kMaxPendingData) pendingData_.append(data);
        return;
      }
      const auto found = textStreams_.find(fromStd(trailer.stream_id()));
      if (found == textStreams_.end()) return;
      if (found->final || attribute(trailer.attributes(), kFinalAttribute) == QLatin1String("true")) {
        closedSegments_.append(found->segmentId);
      }
      textStreams_.erase(found);
      return;
    }
    default:
      return;
  }
}

void LiveKitAgentSession::replayPendingData() {
  if (pendingData_.isEmpty()) return;
  const QList<QByteArray> pending = std::move(pendingData_);
  pendingData_.clear();
  pendingStreams_.clear();
  // What is still from an unknown sender goes back to waiting, in its order.
  for (const QByteArray& data : pending) onData(data);
}

void LiveKitAgentSession::rememberRemoteMids(const QString& peer, const QString& sdp) {
  QStringList mids;
  for (const SdpMedia& m : sdpMedia(sdp)) mids.append(m.mid);
  remoteMids_.insert(peer, mids);
}

QCoro::Task<void> LiveKitAgentSession::dispose() {
  // No signal from here on, also not from an end that is still closing.
  disposed_ = true;
  blockSignals(true);
  ended_ = true;
  stopTimers();
  QCoro::Task<void> ending = end();
  co_await std::move(ending);
}

void LiveKitAgentSession::stopAgentVoice() {
  if (media_) media_->setBoolProperty(QString::fromLatin1(kAgentVoiceValve), "drop", true);
}

void LiveKitAgentSession::sendMute(const QString& trackSid, bool muted) {
  if (media_) media_->setBoolProperty(QString::fromLatin1(kMicrophoneValve), "drop", muted);
  pb::SignalRequest request;
  pb::MuteTrackRequest* mute = request.mutable_mute();
  mute->set_sid(trackSid.toStdString());
  mute->set_muted(muted);
  sendRequest(encode(request));
}

void LiveKitAgentSession::sendRequest(const QByteArray& bytes) {
  if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) return;
  socket_->sendBinaryMessage(bytes);
}

// --- connection -------------------------------------------------------------------------------

void LiveKitAgentSession::openSocket(Attempt attempt) {
  if (ended_) return;
  dropSocket();
  attempt_ = attempt;
  auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  socket_ = socket;
  connect(socket, &QWebSocket::binaryMessageReceived, this,
          [this, socket](const QByteArray& frame) { onFrame(socket, frame); });
  connect(socket, &QWebSocket::disconnected, this, [this, socket] { onSocketLost(socket); });
  connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
          [this, socket](QAbstractSocket::SocketError) { onSocketLost(socket); });
  connectTimer_.start(timings_.connectTimeout);
  const QString sid =
      attempt == Attempt::reconnect && room_.local_ ? room_.local_->details().sid : QString();
  socket->open(liveKitSignalUrl(serverUrl_, token_, sid));
}

void LiveKitAgentSession::dropSocket() {
  if (!socket_) return;
  QWebSocket* socket = socket_;
  socket_ = nullptr;
  disconnect(socket, nullptr, this, nullptr);
  socket->abort();
  socket->deleteLater();
}

void LiveKitAgentSession::onSocketLost(QWebSocket* socket) {
  if (socket != socket_) return;
  connectionLost();
}

void LiveKitAgentSession::connectionLost() {
  if (ended_) return;
  connectTimer_.stop();
  pingTimer_.stop();
  pongTimer_.stop();
  dropSocket();
  switch (connectionState_) {
    case AgentConnectionState::connecting:
      giveUp(QString::fromLatin1(kCouldNotConnect));
      return;
    case AgentConnectionState::connected:
      reconnectAttemptsMade_ = 0;
      setConnectionState(AgentConnectionState::reconnecting);
      announce();
      scheduleReconnect();
      return;
    case AgentConnectionState::reconnecting:
      scheduleReconnect();
      return;
    case AgentConnectionState::disconnected:
      return;
  }
}

void LiveKitAgentSession::scheduleReconnect() {
  if (reconnectAttemptsMade_ >= timings_.reconnectAttempts) {
    giveUp(QString::fromLatin1(kConnectionLost));
    return;
  }
  const std::chrono::milliseconds delay =
      reconnectAttemptsMade_ == 0 ? std::chrono::milliseconds(0) : timings_.reconnectDelay;
  ++reconnectAttemptsMade_;
  reconnectTimer_.start(delay);
}

void LiveKitAgentSession::giveUp(const QString& message) {
  stopTimers();
  dropSocket();
  error_ = AgentSessionError{message};
  setConnectionState(AgentConnectionState::disconnected);
  announce();
  finishStart();
}

void LiveKitAgentSession::onFrame(QWebSocket* socket, const QByteArray& frame) {
  if (socket != socket_ || ended_) return;
  pb::SignalResponse response;
  if (!response.ParseFromArray(frame.constData(), static_cast<int>(frame.size()))) return;
  switch (response.message_case()) {
    case pb::SignalResponse::kJoin: {
      if (attempt_ == Attempt::none) return;
      const pb::JoinResponse& join = response.join();
      const bool first = connectionState_ == AgentConnectionState::connecting;
      room_.name_ = fromStd(join.room().name());
      if (!room_.local_) room_.local_ = std::make_unique<LiveKitLocalParticipant>(this);
      room_.local_->setDetails(detailsFrom(join.participant()));
      room_.remotes_.clear();
      std::vector<LiveKitParticipantDetails> others;
      for (const pb::ParticipantInfo& info : join.other_participants()) {
        if (info.state() != pb::ParticipantInfo::DISCONNECTED) others.push_back(detailsFrom(info));
      }
      for (LiveKitParticipantDetails& details : others) {
        room_.remotes_.push_back(std::make_unique<LiveKitRemoteParticipant>(std::move(details), this));
      }
      connectTimer_.stop();
      attempt_ = Attempt::none;
      setConnectionState(AgentConnectionState::connected);
      startPings(join.ping_interval(), join.ping_timeout());
      if (first) agentTimer_.start(options_.agentConnectTimeout);
      if (first) {
        QString stun;
        QStringList turns;
        for (const pb::ICEServer& server : join.ice_servers()) {
          for (const std::string& url : server.urls()) {
            const QString converted = gstIceUrl(fromStd(url), fromStd(server.username()), fromStd(server.credential()));
            if (converted.startsWith(QLatin1String("stun://"))) {
              if (stun.isEmpty()) stun = converted;
            } else if (!converted.isEmpty()) {
              turns.append(converted);
            }
          }
        }
        // Next round of the event loop: the join (and the start waiting on it) is done first.
        QMetaObject::invokeMethod(
            this, [this, stun, turns] { startMedia(stun, turns); }, Qt::QueuedConnection);
      }
      announce();
      updateAgent();
      replayPendingData();
      finishStart();
      return;
    }
    case pb::SignalResponse::kReconnect:
      if (attempt_ != Attempt::reconnect) return;
      connectTimer_.stop();
      attempt_ = Attempt::none;
      setConnectionState(AgentConnectionState::connected);
      startPings(pingIntervalSeconds_, pingTimeoutSeconds_);
      announce();
      return;
    case pb::SignalResponse::kUpdate: {
      std::vector<LiveKitParticipantDetails> participants;
      std::vector<bool> gone;
      for (const pb::ParticipantInfo& info : response.update().participants()) {
        participants.push_back(detailsFrom(info));
        gone.push_back(info.state() == pb::ParticipantInfo::DISCONNECTED);
      }
      applyParticipants(participants, gone);
      return;
    }
    case pb::SignalResponse::kLeave: {
      const pb::DisconnectReason reason = response.leave().reason();
      stopTimers();
      dropSocket();
      if (reason != pb::UNKNOWN_REASON) error_ = AgentSessionError{leaveMessage(reason)};
      setConnectionState(AgentConnectionState::disconnected);
      announce();
      finishStart();
      return;
    }
    case pb::SignalResponse::kRefreshToken:
      token_ = fromStd(response.refresh_token());
      return;
    case pb::SignalResponse::kPongResp:
      pongTimer_.stop();
      return;
    case pb::SignalResponse::kMute: {
      if (!room_.local_) return;
      LiveKitParticipantDetails details = room_.local_->details();
      const QString sid = fromStd(response.mute().sid());
      for (LiveKitTrack& track : details.tracks) {
        if (track.sid == sid) track.muted = response.mute().muted();
      }
      room_.local_->setDetails(std::move(details));
      announce();
      return;
    }
    case pb::SignalResponse::kTrackPublished: {
      if (!room_.local_) return;
      LiveKitParticipantDetails details = room_.local_->details();
      pb::ParticipantInfo wrapper;
      *wrapper.add_tracks() = response.track_published().track();
      const LiveKitTrack published = detailsFrom(wrapper).tracks.value(0);
      bool known = false;
      for (LiveKitTrack& track : details.tracks) {
        if (track.sid == published.sid) {
          track = published;
          known = true;
        }
      }
      if (!known) details.tracks.append(published);
      room_.local_->setDetails(std::move(details));
      // A microphone that failed while its announcement was on its way is muted now.
      if (microphoneFailed_ && published.audio && published.microphone && !published.muted) sendMute(published.sid, true);
      announce();
      return;
    }
    case pb::SignalResponse::kAnswer: {
      const QString sdp = fromStd(response.answer().sdp());
      toMedia([this, sdp] {
        rememberRemoteMids(QString::fromLatin1(kPublisher), sdp);
        media_->setRemoteDescription(QString::fromLatin1(kPublisher), QStringLiteral("answer"), sdp);
      });
      return;
    }
    case pb::SignalResponse::kOffer: {
      const QString sdp = fromStd(response.offer().sdp());
      toMedia([this, sdp] {
        rememberRemoteMids(QString::fromLatin1(kSubscriber), sdp);
        media_->setRemoteDescription(QString::fromLatin1(kSubscriber), QStringLiteral("offer"), sdp);
      });
      return;
    }
    case pb::SignalResponse::kTrickle: {
      const int target = response.trickle().target();
      const QString init = fromStd(response.trickle().candidateinit());
      toMedia([this, target, init] { onRemoteCandidate(target, init); });
      return;
    }
    default:
      // What this client does not follow.
      return;
  }
}

void LiveKitAgentSession::applyParticipants(const std::vector<LiveKitParticipantDetails>& participants,
                                            const std::vector<bool>& gone) {
  for (size_t i = 0; i < participants.size(); ++i) {
    const LiveKitParticipantDetails& details = participants[i];
    if (room_.local_ && details.sid == room_.local_->details().sid) {
      if (!gone[i]) room_.local_->setDetails(details);
      continue;
    }
    auto found = std::find_if(room_.remotes_.begin(), room_.remotes_.end(),
                              [&](const auto& remote) { return remote->details().sid == details.sid; });
    if (gone[i]) {
      if (found != room_.remotes_.end()) room_.remotes_.erase(found);
    } else if (found == room_.remotes_.end()) {
      room_.remotes_.push_back(std::make_unique<LiveKitRemoteParticipant>(details, this));
    } else if (details.version == 0 || details.version >= (*found)->details().version) {
      // An older description arriving late does not undo a newer one.
      (*found)->setDetails(details);
    }
  }
  announce();
  updateAgent();
  replayPendingData();
}

void LiveKitAgentSession::startPings(int intervalSeconds, int timeoutSeconds) {
  pingIntervalSeconds_ = intervalSeconds;
  pingTimeoutSeconds_ = timeoutSeconds;
  pongTimer_.stop();
  if (intervalSeconds > 0) {
    pingTimer_.start(timings_.pingSecond * intervalSeconds);
  } else {
    pingTimer_.stop();
  }
}

void LiveKitAgentSession::sendPing() {
  if (!socket_ || connectionState_ != AgentConnectionState::connected) return;
  pb::SignalRequest request;
  request.mutable_ping_req()->set_timestamp(QDateTime::currentMSecsSinceEpoch());
  sendRequest(encode(request));
  // The time-out runs from the first ping that is not answered.
  if (pingTimeoutSeconds_ > 0 && !pongTimer_.isActive()) pongTimer_.start(timings_.pingSecond * pingTimeoutSeconds_);
}

void LiveKitAgentSession::stopTimers() {
  connectTimer_.stop();
  pingTimer_.stop();
  pongTimer_.stop();
  reconnectTimer_.stop();
  agentTimer_.stop();
}

// --- agent ------------------------------------------------------------------------------------

void LiveKitAgentSession::updateAgent() {
  const std::optional<AgentState> previousState = agentState_;
  const std::optional<AgentFailure> previousFailure = agentFailure_;
  const LiveKitRemoteParticipant* agent = nullptr;
  for (const auto& remote : room_.remotes_) {
    if (remote->details().agent) {
      agent = remote.get();
      break;
    }
  }
  if (agent) {
    agentSid_ = agent->details().sid;
    agentState_ = agentStateFrom(agent->details());
    if (isWorking(agentState_)) {
      agentFailure_.reset();
      agentTimer_.stop();
    }
  } else {
    agentState_.reset();
    if (!agentSid_.isEmpty()) {
      agentSid_.clear();
      agentFailure_ = AgentFailure::left;
      agentTimer_.stop();
    }
  }
  if (agentState_ != previousState || agentFailure_ != previousFailure) announceAgent();
}

void LiveKitAgentSession::onAgentTimeout() {
  if (ended_ || isWorking(agentState_) || agentFailure_) return;
  agentFailure_ = AgentFailure::timeout;
  announceAgent();
}

// --- notifications ----------------------------------------------------------------------------

void LiveKitAgentSession::finishStart() { startDone_.complete(); }

void LiveKitAgentSession::setConnectionState(AgentConnectionState state) { connectionState_ = state; }

void LiveKitAgentSession::announce() {
  if (!disposed_) emit changed();
}

void LiveKitAgentSession::announceAgent() {
  if (!disposed_) emit agentChanged();
}

AgentVoiceSessionFactory createLiveKitAgentSessionFactory(AppEnvironment environment,
                                                          LiveKitAgentSessionTimings timings,
                                                          LiveKitMediaOptions media) {
  return [environment, timings, media](QString agentName, AgentTokenSource tokenSource,
                                       AgentVoiceSessionOptions options) {
    return std::make_shared<LiveKitAgentSession>(std::move(agentName), std::move(tokenSource), options, environment,
                                                 timings, media);
  };
}

}  // namespace vorlix
