#include "app/features/chat/livekit/livekit_agent_session.h"

#include <QDateTime>
#include <QWebSocket>

#include <QCoro/QCoroSignal>

#include <algorithm>
#include <string>
#include <utility>

#include "app/features/chat/livekit/livekit_signal.pb.h"
#include "vorlix/build_config.h"

namespace vorlix {

namespace {

namespace pb = vorlix::livekit;

// What the client says of itself in the signal address. The protocol version is the one whose
// messages this client reads (pings with time stamps, leaves with an action).
const char kSdk[] = "cpp";
const int kProtocolVersion = 15;

const char kAgentStateAttribute[] = "lk.agent.state";

const char kInvalidAddress[] = "The voice room address is invalid.";
const char kInsecureAddress[] = "The voice room address is not a secure WebSocket address.";
const char kCouldNotConnect[] = "Could not connect to the voice room.";
const char kConnectionLost[] = "Lost the connection to the voice room.";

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
  return QStringLiteral("Disconnected from the voice room (%1)").arg(fromStd(name));
}

QByteArray encode(const pb::SignalRequest& request) {
  QByteArray bytes;
  bytes.resize(static_cast<qsizetype>(request.ByteSizeLong()));
  request.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

QList<AgentAudioTrackPublication> audioPublications(const LiveKitParticipantDetails& details) {
  QList<AgentAudioTrackPublication> publications;
  for (const LiveKitTrack& track : details.tracks) {
    // No media flows yet, so no publication has a track of its own.
    if (track.audio) publications.append(AgentAudioTrackPublication{track.sid, nullptr});
  }
  return publications;
}

}  // namespace

// --- participants and room --------------------------------------------------------------------

bool LiveKitLocalParticipant::isMicrophoneEnabled() const {
  for (const LiveKitTrack& track : details_.tracks) {
    if (track.audio && track.microphone && !track.muted) return true;
  }
  return false;
}

QCoro::Task<void> LiveKitLocalParticipant::setMicrophoneEnabled(bool enabled) {
  for (LiveKitTrack& track : details_.tracks) {
    if (!track.audio || !track.microphone || track.muted == !enabled) continue;
    track.muted = !enabled;
    if (session_) session_->sendMute(track.sid, track.muted);
  }
  return nothing();
}

QList<AgentAudioTrackPublication> LiveKitLocalParticipant::audioTrackPublications() const {
  return audioPublications(details_);
}

QList<AgentAudioTrackPublication> LiveKitRemoteParticipant::audioTrackPublications() const {
  return audioPublications(details_);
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
                                         Timings timings, QObject* parent)
    : AgentVoiceSession(parent),
      agentName_(std::move(agentName)),
      tokenSource_(std::move(tokenSource)),
      options_(options),
      environment_(environment),
      timings_(timings) {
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

QCoro::Task<void> LiveKitAgentSession::sendText(QString) { return nothing(); }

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
  if (!socket) co_return;

  if (socket->state() == QAbstractSocket::ConnectedState) {
    pb::SignalRequest request;
    pb::LeaveRequest* leave = request.mutable_leave();
    leave->set_reason(pb::CLIENT_INITIATED);
    leave->set_action(pb::LeaveRequest::DISCONNECT);
    socket->sendBinaryMessage(encode(request));
    // The socket outlives the session if it must: the close handshake finishes on its own.
    socket->setParent(nullptr);
    socket->close(QWebSocketProtocol::CloseCodeNormal);
    if (socket && socket->state() != QAbstractSocket::UnconnectedState) {
      co_await qCoro(socket.data(), &QWebSocket::disconnected, timings_.closeTimeout);
    }
  } else {
    socket->abort();
  }
  if (socket) socket->deleteLater();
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

void LiveKitAgentSession::sendMute(const QString& trackSid, bool muted) {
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
        room_.remotes_.push_back(std::make_unique<LiveKitRemoteParticipant>(std::move(details)));
      }
      connectTimer_.stop();
      attempt_ = Attempt::none;
      setConnectionState(AgentConnectionState::connected);
      startPings(join.ping_interval(), join.ping_timeout());
      if (first) agentTimer_.start(options_.agentConnectTimeout);
      announce();
      updateAgent();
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
      announce();
      return;
    }
    default:
      // Media negotiation and what this client does not follow.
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
      room_.remotes_.push_back(std::make_unique<LiveKitRemoteParticipant>(details));
    } else if (details.version == 0 || details.version >= (*found)->details().version) {
      // An older description arriving late does not undo a newer one.
      (*found)->setDetails(details);
    }
  }
  announce();
  updateAgent();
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
                                                          LiveKitAgentSessionTimings timings) {
  return [environment, timings](QString agentName, AgentTokenSource tokenSource, AgentVoiceSessionOptions options) {
    return std::make_shared<LiveKitAgentSession>(std::move(agentName), std::move(tokenSource), options, environment,
                                                 timings);
  };
}

}  // namespace vorlix
