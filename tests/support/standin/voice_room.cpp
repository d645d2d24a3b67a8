/*
 * Plays a LiveKit signalling server inside the test process, without a real one. A TCP listener
 * looks at each request's head first, answers validation and unknown paths in plain HTTP, and
 * passes a WebSocket upgrade on "/rtc" to the WebSocket server. The token then decides the room,
 * and the socket either joins it as a new participant or resumes an old one. `connections_` (the
 * record for tests) and `links_` (the live socket) share one index per connection, so entries must
 * keep their places. Client frames and the agent's timers change the room's participants, and
 * `broadcast` tells the others; `script` steers the variations.
 */
#include "tests/support/standin/voice_room.h"

#include <QDateTime>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QMessageAuthenticationCode>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <zlib.h>

#include <atomic>
#include <string>
#include <utility>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/livekit_join.pb.h"
#include "tests/support/standin/voice_room_media.h"
#include "tests/support/standin/voice_routes.h"

namespace vorlix::test {

namespace pb = vorlix::livekit;

namespace {

// The agent's state travels as a participant attribute under this key: `agentJoins` sets it first
// and `agentChanges` overwrites it.
const char kAgentStateAttribute[] = "lk.agent.state";
const char kAgentIdentity[] = "agent-vorlix-voice";

std::string toStd(const QString& text) { return text.toStdString(); }

// The array is sized by ByteSizeLong() first because SerializeToArray writes into memory that must
// already be large enough.
QByteArray encode(const pb::SignalResponse& response) {
  QByteArray bytes;
  bytes.resize(static_cast<qsizetype>(response.ByteSizeLong()));
  response.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

// Unpacks one gzip stream in chunks of 16 KiB. Nothing is returned for damaged, empty or cut-off
// input: inflate then stops with something other than Z_STREAM_END.
std::optional<QByteArray> gunzip(const QByteArray& data) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  QByteArray out;
  char buffer[16384];
  // zlib declares its input pointer without const but does not write through it, so casting the
  // const away leaves `data` unchanged.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  stream.avail_in = static_cast<uInt>(data.size());
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, static_cast<qsizetype>(sizeof(buffer) - stream.avail_out));
    // Caps the output at 1 MiB so that a small input cannot grow without bound. 64 full chunks (64
    // * 16384 = 1048576 bytes) still pass; one more byte ends the loop as an error.
    if (out.size() > (1 << 20)) status = Z_DATA_ERROR;
  }
  // Runs on success and failure alike, before the status is judged, because inflateInit2 allocated
  // memory that only this call frees.
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

// The reconnect and sid of a "join_request" query value; nothing when it does not decode.
std::optional<std::pair<bool, QString>> readJoinRequest(const QString& value) {
  // The value is in the URL-safe base64 alphabet and may come without its trailing "=".
  const QByteArray wrapped = QByteArray::fromBase64(
      value.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  vorlix::test::livekit::WrappedJoinRequest wrapper;
  if (!wrapper.ParseFromArray(wrapped.constData(), static_cast<int>(wrapped.size()))) return std::nullopt;
  QByteArray bytes = QByteArray::fromStdString(wrapper.join_request());
  // Only a wrapper marked GZIP is unpacked; otherwise the inner bytes are parsed as they are.
  if (wrapper.compression() == vorlix::test::livekit::WrappedJoinRequest::GZIP) {
    const std::optional<QByteArray> plain = gunzip(bytes);
    if (!plain) return std::nullopt;
    bytes = *plain;
  }
  vorlix::test::livekit::JoinRequest join;
  if (!join.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size()))) return std::nullopt;
  return std::make_pair(join.reconnect(), QString::fromStdString(join.participant_sid()));
}

// Who a LiveKit access token lets in, when it is one signed with the stand-in's secret.
struct AccessGrant {
  // Taken from "room" inside the "video" claim; never empty in a returned grant.
  QString room;
  // Taken from the "sub" claim; never empty in a returned grant.
  QString identity;
  // Taken from the "name" claim; may be empty, and `join` then falls back to a default name.
  QString name;
};

std::optional<AccessGrant> verifyAccessToken(const QString& token) {
  const QStringList parts = token.split(QLatin1Char('.'));
  if (parts.size() != 3) return std::nullopt;
  const QByteArray signedPart = (parts[0] + QLatin1Char('.') + parts[1]).toLatin1();
  const QByteArray expected =
      QMessageAuthenticationCode::hash(signedPart, QByteArray(StandInVoiceRoom::kApiSecret), QCryptographicHash::Sha256)
          .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  if (expected != parts[2].toLatin1()) return std::nullopt;
  const QByteArray payload =
      QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  // With exceptions switched off, text that is not JSON gives a discarded value, which the
  // is_object() test below turns away.
  const StandInJson claims = StandInJson::parse(payload.toStdString(), nullptr, false);
  if (!claims.is_object() || claims.value("iss", std::string()) != StandInVoiceRoom::kApiKey) return std::nullopt;
  const StandInJson video = claims.value("video", StandInJson::object());
  if (!video.is_object() || !video.value("roomJoin", false)) return std::nullopt;
  AccessGrant grant;
  grant.room = QString::fromStdString(video.value("room", std::string()));
  grant.identity = QString::fromStdString(claims.value("sub", std::string()));
  grant.name = QString::fromStdString(claims.value("name", std::string()));
  if (grant.room.isEmpty() || grant.identity.isEmpty()) return std::nullopt;
  return grant;
}

}  // namespace


// Wires two servers together: `tcp_` accepts the connections, and `server_` gets its sockets from
// `onHttpRequest`, announcing each one after its handshake.
StandInVoiceRoom::StandInVoiceRoom(TokenCheck tokenCheck, QObject* parent)
    : QObject(parent),
      tokenCheck_(std::move(tokenCheck)),
      tcp_(std::make_unique<QTcpServer>()),
      server_(std::make_unique<QWebSocketServer>(QStringLiteral("vorlix-standin-livekit"),
                                                 QWebSocketServer::NonSecureMode)) {
  static std::atomic<int> rooms{0};
  channelPrefix_ = QStringLiteral("standin-room-%1").arg(++rooms);
  connect(tcp_.get(), &QTcpServer::newConnection, this, &StandInVoiceRoom::onTcpConnection);
  connect(server_.get(), &QWebSocketServer::newConnection, this, &StandInVoiceRoom::onNewConnection);
}

// Takes the media down first, then the sockets, and closes the listeners last.
StandInVoiceRoom::~StandInVoiceRoom() {
  media_.clear();
  for (Link& link : links_) {
    if (link.socket) {
      // Must come before abort(), which emits disconnected at once and would otherwise run
      // `onClosed` in the middle of the teardown.
      disconnect(link.socket, nullptr, this, nullptr);
      link.socket->abort();
      delete link.socket.data();
    }
  }
  tcp_->close();
  server_->close();
}

// Listens on the loopback address only. Port 0 lets the system pick a free port, which `url` then
// reports; false means that listening failed.
bool StandInVoiceRoom::start(quint16 port) { return tcp_->listen(QHostAddress::LocalHost, port); }

// Usable only after `start` has succeeded, since the port is 0 until then.
QUrl StandInVoiceRoom::url() const {
  QUrl url;
  url.setScheme(QStringLiteral("ws"));
  url.setHost(QStringLiteral("127.0.0.1"));
  url.setPort(tcp_->serverPort());
  return url;
}

// Builds a signed token that `verifyAccessToken` accepts as long as room and identity are not
// empty. An empty name is replaced by the identity.
QString StandInVoiceRoom::accessToken(const QString& room, const QString& identity, const QString& name) {
  const auto encode = [](const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  };
  // The token's validity is counted from here in seconds: with now = 1000000, "nbf" is 999940 and
  // "exp" is 1021600, six hours later.
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const StandInJson claims = {
      {"iss", kApiKey},
      {"sub", identity.toStdString()},
      {"name", (name.isEmpty() ? identity : name).toStdString()},
      {"nbf", now - 60},
      {"exp", now + 6 * 3600},
      {"video",
       {{"room", room.toStdString()}, {"roomJoin", true}, {"canPublish", true}, {"canSubscribe", true},
        {"canPublishData", true}}}};
  const QByteArray header = encode(R"({"alg":"HS256","typ":"JWT"})");
  const QByteArray payload = encode(QByteArray::fromStdString(claims.dump()));
  // The signature covers the encoded header and payload with the dot between them, not the JSON
  // text, so both must be encoded first.
  const QByteArray signature =
      encode(QMessageAuthenticationCode::hash(header + '.' + payload, QByteArray(kApiSecret), QCryptographicHash::Sha256));
  return QString::fromLatin1(header + '.' + payload + '.' + signature);
}

// --- HTTP in front of the WebSocket server -----------------------------------------------------
//
// A LiveKit server of version 1.8 knows "/rtc" (the WebSocket) and "/rtc/validate"; newer clients
// try "/rtc/v1" and its validate first, get "404 page not found" from such a server and fall back
// to "/rtc". The requests are read without being taken off the socket, so the WebSocket server
// reads the handshake itself.

namespace {

// Writes a complete response and ends the connection. Content-Length counts the bytes of the body,
// so "success\n" gives 8.
void answerPlain(QTcpSocket* socket, int status, const char* reason, const QByteArray& body) {
  socket->write(QStringLiteral("HTTP/1.1 %1 %2\r\nContent-Type: text/plain; charset=utf-8\r\n"
                               "Content-Length: %3\r\nConnection: close\r\n\r\n")
                    .arg(status)
                    .arg(QString::fromLatin1(reason))
                    .arg(body.size())
                    .toLatin1() +
                body);
  // Closes only after the pending bytes are written; abort() would throw the answer away.
  socket->disconnectFromHost();
}

}  // namespace

void StandInVoiceRoom::onTcpConnection() {
  while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
    // A pending socket belongs to the QTcpServer; from here it belongs to this object until it is
    // deleted or handed to the WebSocket server.
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onHttpRequest(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Bytes that came before readyRead was connected may raise no further signal, so they are
    // looked at right away.
    if (socket->bytesAvailable() > 0) onHttpRequest(socket);
  }
}

// Runs at every readyRead until the blank line that ends the head is there. Since peek() takes
// nothing away, each run sees the request from its first byte.
void StandInVoiceRoom::onHttpRequest(QTcpSocket* socket) {
  const QByteArray head = socket->peek(socket->bytesAvailable());
  const qsizetype end = head.indexOf("\r\n\r\n");
  if (end < 0) {
    // A head of more than 64 KiB without an end is cut off instead of being collected further.
    if (head.size() > (1 << 16)) socket->abort();
    return;
  }
  // "GET /rtc/validate HTTP/1.1" splits into method, target and version. value() gives an empty
  // array for a missing part, so a malformed line ends in the 404 below.
  const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
  const QUrl target(QString::fromLatin1(requestLine.value(1)));
  const QString path = target.path();
  const bool upgrade = head.left(end).toLower().contains("upgrade: websocket");
  // Only the end of the path counts, so a prefix before "/rtc" is allowed. "/rtc/v1" does not
  // match and gets the 404 even as an upgrade.
  if (path.endsWith(QLatin1String("/rtc")) && upgrade) {
    // This object's handlers and the deleteLater must go before the handover: otherwise the next
    // bytes would be read here as a new request, and closing would delete a socket the WebSocket
    // server holds.
    disconnect(socket, nullptr, this, nullptr);
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->setParent(nullptr);
    server_->handleConnection(socket);
    return;
  }
  // One answer per connection: bytes that arrive later must not start a second one.
  disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
  // Kept as method and path without the query, such as "GET /rtc/validate". Upgrades handed over
  // above do not appear here.
  plainRequests_.append(QString::fromLatin1(requestLine.value(0)) + QLatin1Char(' ') + path);
  if (path.endsWith(QLatin1String("/rtc/validate"))) {
    QString token = QUrlQuery(target).queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);
    for (const QByteArray& line : head.left(end).split('\n')) {
      // A bearer header wins over the query's token. The match ignores case, but the token is cut
      // from the original line, after the 22 characters of "authorization: bearer ", so its own
      // case survives.
      if (line.toLower().startsWith("authorization: bearer ")) token = QString::fromLatin1(line.mid(22).trimmed());
    }
    // Accepts the same three kinds of token as `onNewConnection`, so validation and the WebSocket
    // agree.
    const bool known = refreshedRooms_.contains(token) || verifyAccessToken(token) || (tokenCheck_ && tokenCheck_(token));
    if (known) {
      answerPlain(socket, 200, "OK", "success\n");
    } else {
      answerPlain(socket, 401, "Unauthorized", "invalid token\n");
    }
    return;
  }
  answerPlain(socket, 404, "Not Found", "404 page not found\n");
}

// Counts over all connections, including requests that `onFrame` recorded but had nothing to do
// for.
int StandInVoiceRoom::countOf(pb::SignalRequest::MessageCase kind) const {
  int count = 0;
  for (const StandInSignalRequest& r : requests_) count += r.request.message_case() == kind ? 1 : 0;
  return count;
}

// Closed connections keep their record with `open` cleared, so the size of `connections_` is the
// number of attempts, not of open sockets.
int StandInVoiceRoom::openConnections() const {
  int count = 0;
  for (const StandInSignalConnection& c : connections_) count += c.open ? 1 : 0;
  return count;
}

// Returns copies, and an empty list for an unknown room, which is not created by asking. An agent
// that has joined but is not yet announced is included.
QList<pb::ParticipantInfo> StandInVoiceRoom::participantsOf(const QString& roomName) const {
  QList<pb::ParticipantInfo> list;
  if (const auto room = rooms_.value(roomName)) {
    for (const pb::ParticipantInfo& p : room->participants) list.append(p);
  }
  return list;
}

// Creates the room on first use. The map holds a shared pointer, so the returned reference stays
// good when other rooms are added. `nextId_` also numbers participants and tracks, which keeps all
// these numbers distinct.
StandInVoiceRoom::Room& StandInVoiceRoom::roomNamed(const QString& name) {
  std::shared_ptr<Room>& room = rooms_[name];
  if (!room) {
    room = std::make_shared<Room>();
    room->name = name;
    room->sid = QStringLiteral("RM_%1").arg(nextId_++);
  }
  return *room;
}

// --- connections ------------------------------------------------------------------------------

void StandInVoiceRoom::onNewConnection() {
  while (QWebSocket* socket = server_->nextPendingConnection()) {
    // The place this connection takes in both `connections_` and `links_`; the handlers below
    // capture it instead of a pointer to an entry, which could move as the vectors grow.
    const int index = static_cast<int>(connections_.size());
    const QUrl requested = socket->requestUrl();
    StandInSignalConnection record;
    record.path = requested.path();
    record.query = QUrlQuery(requested);
    record.token = record.query.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);
    record.reconnect = record.query.queryItemValue(QStringLiteral("reconnect")) == QLatin1String("1");
    record.sid = record.query.queryItemValue(QStringLiteral("sid"), QUrl::FullyDecoded);
    record.authorization = QString::fromLatin1(socket->request().rawHeader("authorization"));
    // The header counts only when the query has no token; 7 is the length of "Bearer ".
    if (record.token.isEmpty() && record.authorization.startsWith(QLatin1String("Bearer "))) {
      record.token = record.authorization.mid(7);
    }
    // Newer clients put the join request itself in the address.
    bool readable = true;
    if (record.query.hasQueryItem(QStringLiteral("join_request"))) {
      const auto join = readJoinRequest(record.query.queryItemValue(QStringLiteral("join_request"), QUrl::FullyDecoded));
      readable = join.has_value();
      // The values inside the join request replace the "reconnect" and "sid" of the query, even
      // when those were given.
      if (join) {
        record.reconnect = join->first;
        record.sid = join->second;
      }
    }
    // Stored before any refusal, so turned-away attempts are recorded too and `send` and
    // `onClosed` find their entry. This is a copy: later changes must go to `connections_[index]`,
    // not to `record`.
    connections_.push_back(record);
    links_.push_back(Link{socket, QString(), QString()});
    socket->setParent(this);
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, index](const QByteArray& frame) { onFrame(index, frame); });
    connect(socket, &QWebSocket::disconnected, this, [this, index] { onClosed(index); });

    if (!script.acceptConnections) {
      socket->abort();
      continue;
    }
    if (!readable || !record.path.endsWith(QLatin1String("/rtc"))) {
      socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
      continue;
    }
    std::optional<QString> roomName;
    QString identity;
    QString name;
    // Refreshed tokens come first, then signed ones, then the caller's check. Only a signed token
    // brings an identity and a name; for the others both stay empty and `join` fills them in.
    if (refreshedRooms_.contains(record.token)) {
      roomName = refreshedRooms_.value(record.token);
    } else if (const std::optional<AccessGrant> grant = verifyAccessToken(record.token)) {
      roomName = grant->room;
      identity = grant->identity;
      name = grant->name;
    } else if (tokenCheck_) {
      roomName = tokenCheck_(record.token);
    }
    if (!roomName) {
      refuse(index, pb::JOIN_FAILURE);
      continue;
    }
    if (record.reconnect) {
      resume(index, *roomName, record.sid);
    } else {
      join(index, *roomName, identity, name);
    }
  }
}

// Sends the reason as a leave message before closing, so the client learns why instead of seeing a
// bare disconnect.
void StandInVoiceRoom::refuse(int index, pb::DisconnectReason reason) {
  pb::SignalResponse response;
  response.mutable_leave()->set_reason(reason);
  response.mutable_leave()->set_action(pb::LeaveRequest::DISCONNECT);
  send(index, response);
  if (QWebSocket* socket = links_[index].socket) socket->close();
}

// Adds a new participant and answers with the room as it stood before. The join answer goes out
// first, then the news to the others, then the optional extras and the media; the agent is
// scheduled last.
void StandInVoiceRoom::join(int index, const QString& roomName, const QString& identity, const QString& name) {
  Room& room = roomNamed(roomName);
  // Used for the sid, the default identity and the refreshed token alike. If `nextId_` is 4 and
  // the room is new, the room becomes "RM_4" and the participant "PA_5" with the identity
  // "vorlix-user-5".
  const int n = nextId_++;
  pb::ParticipantInfo me;
  me.set_sid(toStd(QStringLiteral("PA_%1").arg(n)));
  me.set_identity(toStd(identity.isEmpty() ? QStringLiteral("vorlix-user-%1").arg(n) : identity));
  me.set_name(toStd(name.isEmpty() ? QStringLiteral("Vorlix Demo") : name));
  me.set_state(pb::ParticipantInfo::JOINED);
  me.set_kind(pb::ParticipantInfo::STANDARD);
  me.set_version(1);
  const QString sid = QString::fromStdString(me.sid());
  links_[index].roomName = roomName;
  links_[index].participantSid = sid;
  connections_[index].participantSid = sid;

  pb::SignalResponse response;
  pb::JoinResponse* joined = response.mutable_join();
  joined->mutable_room()->set_sid(toStd(room.sid));
  joined->mutable_room()->set_name(toStd(room.name));
  *joined->mutable_participant() = me;
  for (const pb::ParticipantInfo& other : room.participants) {
    // An agent that has not been announced yet is held back here; `announceAgent` shows it to
    // everyone later.
    if (QString::fromStdString(other.sid()) == room.agentSid && !room.agentAnnounced) continue;
    *joined->add_other_participants() = other;
  }
  joined->set_server_version("1.8.0");
  // As a server does for a client that subscribes: the subscriber connection comes first.
  joined->set_subscriber_primary(true);
  pb::ICEServer* ice = joined->add_ice_servers();
  ice->add_urls("stun:127.0.0.1:3478");
  joined->set_ping_interval(script.pingIntervalSeconds);
  joined->set_ping_timeout(script.pingTimeoutSeconds);
  // Carries join fields in a second message type. Protobuf merges concatenated encodings of a
  // message, nested ones included, so appending these bytes to the response gives the client a
  // single join answer.
  vorlix::test::livekit::SignalResponseExtras extras;
  vorlix::test::livekit::JoinExtras* more = extras.mutable_join();
  vorlix::test::livekit::ParticipantPermission* permission = more->mutable_participant()->mutable_permission();
  permission->set_can_subscribe(true);
  permission->set_can_publish(true);
  permission->set_can_publish_data(true);
  permission->set_can_update_metadata(true);
  more->mutable_server_info()->set_edition(vorlix::test::livekit::ServerInfo::Standard);
  more->mutable_server_info()->set_version("1.8.0");
  more->mutable_server_info()->set_protocol(15);
  more->mutable_server_info()->set_node_id("standin");
  // Touching the field is enough to send it: an empty message is still present on the wire.
  more->mutable_client_configuration();
  sendRaw(index, encode(response) + QByteArray::fromStdString(extras.SerializeAsString()));
  // Added only after the answer is built, so newcomers do not find themselves among the other
  // participants.
  room.participants.push_back(me);

  pb::SignalResponse others;
  *others.mutable_update()->add_participants() = me;
  broadcast(roomName, others, sid);

  if (script.refreshTokenAfterJoin) {
    const QString token = QStringLiteral("standin-livekit-refreshed-%1").arg(n);
    // Makes the new token good for validation and for later connections, leading back to this
    // room.
    refreshedRooms_.insert(token, roomName);
    refreshedTokens_.append(token);
    pb::SignalResponse refresh;
    refresh.set_refresh_token(toStd(token));
    send(index, refresh);
  }
  if (script.sendUnknownMessages) {
    // A speaker update with nobody speaking (10), a kind the app's client does not read, and a
    // frame of a kind no client knows yet (1000), as a newer server may send.
    sendRaw(index, QByteArray::fromHex("5200"));
    sendRaw(index, QByteArray::fromHex("c23e00"));
  }
  if (script.media) {
    startMedia(index);
    forwardTracks(roomName);
  }
  // `agentScheduled` covers the delay in which `agentSid` is still empty; without it a second join
  // in that time would bring a second agent.
  if (room.agentSid.isEmpty() && !room.agentScheduled && script.agent != StandInAgentScript::absent) {
    room.agentScheduled = true;
    QTimer::singleShot(script.agentJoinDelay, this, [this, roomName] { agentJoins(roomName); });
  }
}

// Takes up an existing participant on a new socket. It works after a dropped connection because
// `onClosed` leaves the participant in the room; after a leave request the sid is gone and the
// client gets STATE_MISMATCH.
void StandInVoiceRoom::resume(int index, const QString& roomName, const QString& sid) {
  Room& room = roomNamed(roomName);
  if (sid.isEmpty() || !room.find(sid)) {
    refuse(index, pb::STATE_MISMATCH);
    return;
  }
  // The socket stays open but silent, and its link gets no participant, so broadcasts pass it by
  // too.
  if (!script.answerReconnects) return;
  // The participant's older socket, if still open, is replaced.
  for (size_t i = 0; i < links_.size(); ++i) {
    if (static_cast<int>(i) != index && links_[i].participantSid == sid) {
      // Cleared so that the old link gets no more broadcasts and a late frame on it no longer acts
      // for this participant.
      links_[i].participantSid.clear();
      if (links_[i].socket) links_[i].socket->abort();
    }
  }
  links_[index].roomName = roomName;
  links_[index].participantSid = sid;
  connections_[index].participantSid = sid;
  pb::SignalResponse response;
  response.mutable_reconnect()->add_ice_servers()->add_urls("stun:127.0.0.1:3478");
  send(index, response);
  // What changed while away.
  pb::SignalResponse update;
  // No log of changes is kept, so the whole current list is sent, the returning participant
  // included.
  for (const pb::ParticipantInfo& p : room.participants) *update.mutable_update()->add_participants() = p;
  send(index, update);
}

// Marks the record closed but leaves the participant in the room, which is what lets `resume` find
// it.
void StandInVoiceRoom::onClosed(int index) {
  StandInSignalConnection& record = connections_[index];
  if (!record.open) return;
  record.open = false;
  // deleteLater() and not delete, because this runs inside the socket's own signal.
  if (QWebSocket* socket = links_[index].socket) socket->deleteLater();
}

// Records each readable request, applies it to the room and answers. A frame that does not parse
// is dropped without a record or a signal.
void StandInVoiceRoom::onFrame(int index, const QByteArray& frame) {
  pb::SignalRequest request;
  if (!request.ParseFromArray(frame.constData(), static_cast<int>(frame.size()))) return;
  requests_.push_back(StandInSignalRequest{index, request});
  // Copies, because the leave case clears the link's participant while `sid` is still in use.
  const QString roomName = links_[index].roomName;
  const QString sid = links_[index].participantSid;
  switch (request.message_case()) {
    case pb::SignalRequest::kPingReq:
      // Without an answer the client runs into its own ping timeout. The answer returns the
      // client's timestamp, from which it can work out the round trip.
      if (script.answerPings) {
        pb::SignalResponse pong;
        pong.mutable_pong_resp()->set_last_ping_timestamp(request.ping_req().timestamp());
        pong.mutable_pong_resp()->set_timestamp(QDateTime::currentMSecsSinceEpoch());
        send(index, pong);
      }
      break;
    case pb::SignalRequest::kOffer:
    case pb::SignalRequest::kAnswer:
    case pb::SignalRequest::kTrickle:
      onMediaRequest(index, request);
      break;
    case pb::SignalRequest::kLeave:
      if (!sid.isEmpty()) stopMedia(sid);
      if (!roomName.isEmpty() && !sid.isEmpty()) {
        Room& room = roomNamed(roomName);
        if (pb::ParticipantInfo* me = room.find(sid)) {
          // Copied before the removal, which leaves `me` dangling. The raised version marks this
          // state as newer than the one the others hold.
          pb::ParticipantInfo gone = *me;
          gone.set_state(pb::ParticipantInfo::DISCONNECTED);
          gone.set_version(gone.version() + 1);
          room.remove(sid);
          pb::SignalResponse update;
          *update.mutable_update()->add_participants() = gone;
          broadcast(roomName, update, sid);
        }
        // Takes the link out of broadcasts; the socket itself stays open until one side closes it.
        links_[index].participantSid.clear();
      }
      break;
    case pb::SignalRequest::kAddTrack: {
      if (roomName.isEmpty()) break;
      pb::ParticipantInfo* me = roomNamed(roomName).find(sid);
      if (!me) break;
      pb::TrackInfo track;
      track.set_sid(toStd(QStringLiteral("TR_%1").arg(nextId_++)));
      track.set_type(request.add_track().type());
      track.set_name(request.add_track().name());
      track.set_source(request.add_track().source());
      track.set_muted(request.add_track().muted());
      *me->add_tracks() = track;
      me->set_version(me->version() + 1);
      pb::SignalResponse published;
      // The cid is the client's own name for the track; returning it with the new sid lets the
      // client match the answer to its request.
      published.mutable_track_published()->set_cid(request.add_track().cid());
      *published.mutable_track_published()->mutable_track() = track;
      send(index, published);
      // The others hear of the track at once.
      pb::SignalResponse update;
      *update.mutable_update()->add_participants() = *me;
      broadcast(roomName, update, sid);
      if (const auto found = media_.find(sid); found != media_.end()) {
        // Maps the server's track sid to the client's cid. It must be in place before
        // `checkCarried` runs below.
        found->second->announced.insert(QString::fromStdString(track.sid()), QString::fromStdString(request.add_track().cid()));
        if (track.type() == pb::AUDIO) {
          // Transcripts held back until the participant has an audio track go out now. They are
          // moved to a local list, and the member is emptied first, so nothing is sent twice and
          // the loop does not depend on the member.
          const std::vector<StandInTranscript> unheard = std::move(found->second->unheard);
          found->second->unheard.clear();
          for (const StandInTranscript& t : unheard) sendTranscript(sid, t);
        }
      }
      checkCarried(sid);
      break;
    }
    case pb::SignalRequest::kMute: {
      if (roomName.isEmpty()) break;
      pb::ParticipantInfo* me = roomNamed(roomName).find(sid);
      if (!me) break;
      for (pb::TrackInfo& track : *me->mutable_tracks()) {
        // Only the stored track changes and no update goes out; the others see it with the
        // participant's next update. An unknown track sid changes no track.
        if (track.sid() == request.mute().sid()) track.set_muted(request.mute().muted());
      }
      me->set_version(me->version() + 1);
      break;
    }
    default:
      break;
  }
  // Emitted after the handling, so a waiting test finds the room already changed. Requests that
  // ended early in their case are signalled too.
  emit requestReceived();
}

void StandInVoiceRoom::send(int index, const pb::SignalResponse& response) { sendRaw(index, encode(response)); }

// Drops the message silently when the socket is gone or not connected, so callers need not check
// first.
void StandInVoiceRoom::sendRaw(int index, const QByteArray& bytes) {
  if (QWebSocket* socket = links_[index].socket) {
    if (socket->state() == QAbstractSocket::ConnectedState) socket->sendBinaryMessage(bytes);
  }
}

void StandInVoiceRoom::broadcast(const QString& roomName, const pb::SignalResponse& response, const QString& exceptSid) {
  for (size_t i = 0; i < links_.size(); ++i) {
    const Link& link = links_[i];
    // Links without a participant are those refused, left or replaced by a resume. `exceptSid`
    // leaves out the participant whose own action caused the update.
    if (link.roomName != roomName || link.participantSid.isEmpty() || link.participantSid == exceptSid) continue;
    send(static_cast<int>(i), response);
  }
}

// --- actions ----------------------------------------------------------------------------------

void StandInVoiceRoom::dropConnections() {
  // Cuts the sockets without a leave message, as a network failure would. The participants stay in
  // their rooms, so clients can resume.
  for (Link& link : links_) {
    if (link.socket && link.socket->state() != QAbstractSocket::UnconnectedState) link.socket->abort();
  }
}

// Tells each open connection to disconnect and closes it. The rooms keep their participants.
void StandInVoiceRoom::leave(pb::DisconnectReason reason) {
  for (size_t i = 0; i < links_.size(); ++i) {
    if (!connections_[i].open || !links_[i].socket) continue;
    pb::SignalResponse response;
    response.mutable_leave()->set_reason(reason);
    response.mutable_leave()->set_action(pb::LeaveRequest::DISCONNECT);
    send(static_cast<int>(i), response);
    links_[i].socket->close();
  }
}

void StandInVoiceRoom::setAgentState(const QString& state) {
  for (const auto& room : rooms_) {
    if (!room->agentSid.isEmpty()) agentChanges(room->name, state);
  }
}

void StandInVoiceRoom::removeAgent() {
  // Works on a copy of the names, since `agentLeaves` looks rooms up through `roomNamed`, which
  // can insert into the map.
  const QStringList names = rooms_.keys();
  for (const QString& name : names) {
    if (!rooms_.value(name)->agentSid.isEmpty()) agentLeaves(name);
  }
}

// --- the agent --------------------------------------------------------------------------------

void StandInVoiceRoom::agentJoins(const QString& roomName) {
  Room& room = roomNamed(roomName);
  room.agentScheduled = false;
  // Keeps a room to one agent when one is already there by the time the timer fires.
  if (!room.agentSid.isEmpty()) return;
  const int n = nextId_++;
  pb::ParticipantInfo agent;
  agent.set_sid(toStd(QStringLiteral("PA_%1").arg(n)));
  agent.set_identity(kAgentIdentity);
  agent.set_name("vorlix-voice");
  agent.set_state(pb::ParticipantInfo::ACTIVE);
  agent.set_kind(pb::ParticipantInfo::AGENT);
  agent.set_version(1);
  (*agent.mutable_attributes())[kAgentStateAttribute] = "initializing";
  pb::TrackInfo* voice = agent.add_tracks();
  voice->set_sid(toStd(QStringLiteral("TR_%1").arg(nextId_++)));
  voice->set_type(pb::AUDIO);
  voice->set_source(pb::MICROPHONE);
  voice->set_name("agent-voice");
  room.agentSid = QString::fromStdString(agent.sid());
  // Reset for each new agent, since a former agent in this room may have left the flag set.
  room.agentAnnounced = false;
  room.announceScheduled = false;
  room.participants.push_back(agent);
  if (script.greetBeforeAnnouncing) {
    // The greeting goes out first; the announcement follows it (agentSpeaks).
    const std::vector<pb::ParticipantInfo> everyone = room.participants;
    // Goes over a copy, so the loop does not depend on the room's list staying unchanged while the
    // agent speaks. The list includes the agent itself.
    for (const pb::ParticipantInfo& p : everyone) agentSpeaks(QString::fromStdString(p.sid()));
    return;
  }
  announceAgent(roomName);
}

// Shows the agent to the room once: a second call, or one after the agent has left, does nothing.
// The flag is set before anything is sent, so a call from further down returns at once.
void StandInVoiceRoom::announceAgent(const QString& roomName) {
  Room& room = roomNamed(roomName);
  pb::ParticipantInfo* agent = room.find(room.agentSid);
  if (!agent || room.agentAnnounced) return;
  room.agentAnnounced = true;
  pb::SignalResponse update;
  *update.mutable_update()->add_participants() = *agent;
  broadcast(roomName, update);
  forwardTracks(roomName);
  const std::vector<pb::ParticipantInfo> everyone = room.participants;
  for (const pb::ParticipantInfo& p : everyone) agentSpeaks(QString::fromStdString(p.sid()));
  agentGetsReady(roomName);
}

// Moves the agent on to "listening" after a delay and, for the `leaves` script, out of the room
// after a second one. With delays of 100 and 50 ms it listens at 100 and is gone at 150. Under
// other scripts it stays "initializing" unless a test sets its state.
void StandInVoiceRoom::agentGetsReady(const QString& roomName) {
  Room& room = roomNamed(roomName);
  if (script.agent == StandInAgentScript::listens || script.agent == StandInAgentScript::leaves) {
    const QString sid = room.agentSid;
    QTimer::singleShot(script.agentReadyDelay, this, [this, roomName, sid] {
      // The timer belongs to one agent: if "PA_5" has left and "PA_9" has come since, the sids
      // differ and the new agent is left alone.
      if (roomNamed(roomName).agentSid != sid) return;
      agentChanges(roomName, QStringLiteral("listening"));
      if (script.agent != StandInAgentScript::leaves) return;
      QTimer::singleShot(script.agentLeaveDelay, this, [this, roomName, sid] {
        if (roomNamed(roomName).agentSid == sid) agentLeaves(roomName);
      });
    });
  }
}

// Changes the stored agent first and then sends it whole, with a raised version so clients take it
// as newer. Does nothing in a room without an agent.
void StandInVoiceRoom::agentChanges(const QString& roomName, const QString& state) {
  Room& room = roomNamed(roomName);
  pb::ParticipantInfo* agent = room.find(room.agentSid);
  if (!agent) return;
  (*agent->mutable_attributes())[kAgentStateAttribute] = toStd(state);
  agent->set_version(agent->version() + 1);
  pb::SignalResponse update;
  *update.mutable_update()->add_participants() = *agent;
  broadcast(roomName, update);
}

// Announces the agent as disconnected and empties `agentSid`, which stops its pending timers from
// acting and lets the next join schedule a new agent.
void StandInVoiceRoom::agentLeaves(const QString& roomName) {
  Room& room = roomNamed(roomName);
  pb::ParticipantInfo* agent = room.find(room.agentSid);
  if (!agent) return;
  // Copied first, because the removal leaves `agent` dangling while its data is still needed for
  // the update.
  pb::ParticipantInfo gone = *agent;
  gone.set_state(pb::ParticipantInfo::DISCONNECTED);
  gone.set_version(gone.version() + 1);
  room.remove(room.agentSid);
  room.agentSid.clear();
  pb::SignalResponse update;
  *update.mutable_update()->add_participants() = gone;
  broadcast(roomName, update);
}

// Makes a check that turns a numbered token into the room it was issued for. It keeps a pointer to
// `voice`, which must outlive the check, and reads the list at each call, so rooms issued later
// are found too.
StandInVoiceRoom::TokenCheck voiceRoomTokensOf(const StandInVoiceData& voice) {
  const StandInVoiceData* data = &voice;
  return [data](const QString& token) -> std::optional<QString> {
    static const QString prefix = QStringLiteral("standin-livekit-token-");
    if (!token.startsWith(prefix)) return std::nullopt;
    bool ok = false;
    const int n = token.mid(prefix.size()).toInt(&ok);
    // Numbers count from 1: "standin-livekit-token-2" means issuedRooms.at(1). A missing or
    // non-numeric rest, 0, or a number beyond the list gives no room.
    if (!ok || n < 1 || n > data->issuedRooms.size()) return std::nullopt;
    return data->issuedRooms.at(n - 1);
  };
}

}  // namespace vorlix::test
