#include "host/instance_links.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>
#include <QtEndian>

#include <optional>

namespace vorlix {
namespace {

constexpr char kAcknowledgement = '\x01';
constexpr int kProbeTimeoutMs = 500;

bool instanceAnswers(const QString& name) {
  QLocalSocket probe;
  probe.connectToServer(name);
  const bool answered = probe.waitForConnected(kProbeTimeoutMs);
  probe.abort();
  return answered;
}

QByteArray frame(const QByteArray& payload) {
  QByteArray bytes(4, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(payload.size()), bytes.data());
  return bytes + payload;
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

}  // namespace

QString instanceSocketName() {
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty()) return {};
  return QDir(runtime).filePath(QStringLiteral("ai.vorlix.app.links"));
}

bool forwardToRunningInstance(const QString& socketName, const QString& url, int timeoutMs) {
  if (socketName.isEmpty()) return false;
  const QByteArray payload = url.toUtf8();
  if (payload.size() > InstanceLinkServer::kMaxUrlBytes) return false;

  QDeadlineTimer deadline(timeoutMs);
  QLocalSocket socket;
  socket.connectToServer(socketName);
  if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) return false;

  socket.write(frame(payload));
  while (socket.bytesToWrite() > 0) {
    if (deadline.hasExpired() ||
        !socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
      return false;
    }
  }
  while (socket.bytesAvailable() < 1) {
    if (deadline.hasExpired() ||
        !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
      return false;
    }
  }
  char answer = 0;
  const bool confirmed = socket.getChar(&answer) && answer == kAcknowledgement;
  socket.disconnectFromServer();
  return confirmed;
}

InstanceLinkServer::InstanceLinkServer(QString socketName, int idleTimeoutMs, QObject* parent)
    : QObject(parent), socketName_(std::move(socketName)), idleTimeoutMs_(idleTimeoutMs) {
#ifdef Q_OS_WIN
  server_.setSocketOptions(QLocalServer::UserAccessOption);  // a pipe only this user can open
#endif
  connect(&server_, &QLocalServer::newConnection, this, &InstanceLinkServer::acceptConnections);
}

InstanceLinkServer::~InstanceLinkServer() {
  const auto sockets = connections_.keys();
  for (QLocalSocket* socket : sockets) {
    socket->disconnect(this);
    socket->abort();
  }
  connections_.clear();
  server_.close();
}

bool InstanceLinkServer::listen() {
  if (socketName_.isEmpty()) return false;
  // A live instance keeps its name. Asking first also covers named pipes, where a second
  // server would not fail but share the name.
  if (instanceAnswers(socketName_)) return false;
  // No socket options on Unix: with them Qt binds elsewhere and renames the socket into
  // place, which would take the name from an instance that started meanwhile.
  if (server_.listen(socketName_)) return restrictToUser();
  if (server_.serverError() != QAbstractSocket::AddressInUseError) return false;

  // Nobody answered, yet the name is taken: a socket left by an instance that died. Only
  // such a stale socket is cleared.
  if (instanceAnswers(socketName_)) return false;
  QLocalServer::removeServer(socketName_);
  return server_.listen(socketName_) && restrictToUser();
}

bool InstanceLinkServer::restrictToUser() {
#ifdef Q_OS_UNIX
  // The runtime folder is already private to the user; the socket itself is too.
  if (!QFile::setPermissions(server_.fullServerName(),
                             QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    server_.close();
    return false;
  }
#endif
  return true;
}

void InstanceLinkServer::acceptConnections() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, this, [this, socket] { drop(socket); });
    idle->start(idleTimeoutMs_);
    connections_.insert(socket, Connection{{}, idle});
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] { drop(socket); });
    readFrom(socket);
  }
}

void InstanceLinkServer::readFrom(QLocalSocket* socket) {
  auto it = connections_.find(socket);
  if (it == connections_.end()) return;
  it->buffer += socket->readAll();
  if (it->buffer.size() < 4) return;

  const quint32 length = qFromBigEndian<quint32>(it->buffer.constData());
  if (length > kMaxUrlBytes) {
    drop(socket);
    return;
  }
  if (it->buffer.size() < 4 + static_cast<qint64>(length)) return;
  if (it->buffer.size() > 4 + static_cast<qint64>(length)) {
    drop(socket);  // one URL per connection
    return;
  }
  const std::optional<QString> url = strictUtf8(it->buffer.mid(4));
  if (!url || url->isEmpty()) {
    drop(socket);
    return;
  }
  it->idle->stop();
  emit linkReceived(*url);
  // A slot may have dropped the connection meanwhile; answer only one still tracked.
  if (!connections_.contains(socket)) return;
  socket->write(&kAcknowledgement, 1);
  socket->flush();
  socket->disconnectFromServer();
}

void InstanceLinkServer::drop(QLocalSocket* socket) {
  if (!connections_.remove(socket)) return;
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

}  // namespace vorlix
