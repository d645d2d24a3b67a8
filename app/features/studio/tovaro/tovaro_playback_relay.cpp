/*
 * Answers a media player's HTTP requests on a loopback port by fetching the source address with
 * its extra headers and copying the reply back as it arrives. start() must succeed before url() is
 * handed out, since the port is known only then. accept() hooks up the sockets, readRequest()
 * collects the request head and checks path and method, and forward() runs the upstream request.
 * The partial head and a busy mark live as properties on the socket, so connections share no
 * parsing state.
 */
#include "app/features/studio/tovaro/tovaro_playback_relay.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTcpSocket>

namespace vorlix {

namespace {

constexpr qsizetype kMaxRequestHead = 16 * 1024;
// How much of the video waits in memory for a player that reads slower than the network.
constexpr qint64 kBuffer = 1024 * 1024;

QByteArray reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    default: break;
  }
  return status >= 500 ? QByteArray("Bad Gateway") : QByteArray("Error");
}

void answer(QTcpSocket* socket, int status) {
  socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) +
                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  socket->disconnectFromHost();
}

// 24 random bytes make exactly 32 Base64 characters (24 * 8 / 6), in the URL-safe alphabet, so the
// token needs no escaping in a path.
QString randomToken() {
  QByteArray bytes(24, Qt::Uninitialized);
  QRandomGenerator* random = QRandomGenerator::system();
  for (char& byte : bytes) byte = static_cast<char>(random->bounded(256));
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace

TovaroPlaybackRelay::TovaroPlaybackRelay(MediaPlaybackSource source, QUrl apiOrigin, QObject* parent)
    : QObject(parent),
      source_(std::move(source)),
      apiOrigin_(std::move(apiOrigin)),
      token_(randomToken()),
      network_(new QNetworkAccessManager(this)) {
  connect(&server_, &QTcpServer::newConnection, this, &TovaroPlaybackRelay::accept);
}

TovaroPlaybackRelay::~TovaroPlaybackRelay() { server_.close(); }

bool TovaroPlaybackRelay::sameOrigin(const QUrl& a, const QUrl& b) {
  // A missing port counts as the scheme's default: https without a port equals https with port
  // 443, but not http on the same host.
  return a.isValid() && b.isValid() && a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
         a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         a.port(a.scheme() == u"https" ? 443 : 80) == b.port(b.scheme() == u"https" ? 443 : 80);
}

bool TovaroPlaybackRelay::start() {
  // The origin is checked before the port opens, so a source elsewhere leaves the server closed.
  // Port 0 below lets the system choose a free port, which url() reads back.
  if (!sameOrigin(source_.uri, apiOrigin_)) return false;
  return server_.listen(QHostAddress::LocalHost, 0);
}

QUrl TovaroPlaybackRelay::url() const {
  QUrl out;
  out.setScheme(QStringLiteral("http"));
  out.setHost(QStringLiteral("127.0.0.1"));
  out.setPort(server_.serverPort());
  out.setPath(u'/' + token_);
  return out;
}

void TovaroPlaybackRelay::accept() {
  // One signal may stand for several waiting connections, hence the loop.
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
  }
}

void TovaroPlaybackRelay::readRequest(QTcpSocket* socket) {
  if (socket->property("tovaro-relay-busy").toBool()) {
    socket->readAll();  // one request per connection; the player opens another for the next
    return;
  }
  // A head can arrive in pieces; what has come so far is kept on the socket until the blank line
  // completes it.
  QByteArray head = socket->property("tovaro-relay-head").toByteArray() + socket->readAll();
  const qsizetype end = head.indexOf("\r\n\r\n");
  if (end < 0) {
    if (head.size() > kMaxRequestHead) {
      answer(socket, 400);
      return;
    }
    socket->setProperty("tovaro-relay-head", head);
    return;
  }
  socket->setProperty("tovaro-relay-busy", true);
  const QList<QByteArray> lines = head.left(end).split('\n');
  const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
  const QByteArray method = request.value(0);
  const QByteArray target = request.value(1);
  // A malformed request line gives an empty target and ends as 404 here. The path is checked
  // before the method, so a wrong path is 404 even for POST.
  if (target != ('/' + token_).toLatin1()) {
    answer(socket, 404);
    return;
  }
  if (method != "GET" && method != "HEAD") {
    answer(socket, 405);
    return;
  }
  QByteArray range;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().toLower() == "range") range = line.mid(colon + 1).trimmed();
  }
  forward(socket, method, range);
}

void TovaroPlaybackRelay::forward(QTcpSocket* socket, const QByteArray& method, const QByteArray& range) {
  QNetworkRequest request(source_.uri);
  // Redirects could lead the headers elsewhere: none is followed.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  for (const auto& [name, value] : source_.headers.entries()) {
    // The range is taken from the player's request, so an entry of the source cannot override a
    // seek.
    if (name == u"range") continue;
    request.setRawHeader(name.toLatin1(), value.toUtf8());
  }
  if (!range.isEmpty()) request.setRawHeader("range", range);
  ++served_;
  QNetworkReply* reply = method == "HEAD" ? network_->head(request) : network_->get(request);
  reply->setReadBufferSize(kBuffer);
  QPointer<QTcpSocket> client(socket);
  connect(socket, &QTcpSocket::disconnected, reply, &QNetworkReply::abort);
  connect(socket, &QObject::destroyed, reply, &QNetworkReply::deleteLater);
  auto headSent = std::make_shared<bool>(false);
  // Runs from several signals; the shared flag lets the status line and headers go out once, ahead
  // of the body. Status 0 means that no response has come yet.
  const auto sendHead = [reply, client, headSent] {
    if (*headSent || !client) return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0) return;
    *headSent = true;
    if (status >= 300 && status < 400) {
      // The flag is already set because abort() emits finished at once, and that handler would
      // otherwise answer a second time.
      answer(client, 502);
      reply->abort();
      return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    for (const char* name : {"content-type", "content-length", "content-range", "accept-ranges", "etag", "last-modified"}) {
      const QByteArray value = reply->rawHeader(name);
      if (!value.isEmpty()) out += QByteArray(name) + ": " + value + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    client->write(out);
  };
  connect(reply, &QNetworkReply::metaDataChanged, this, sendHead);
  const auto pump = [reply, client, sendHead] {
    sendHead();
    if (!client || client->state() != QAbstractSocket::ConnectedState) {
      reply->readAll();
      return;
    }
    // Bytes not taken stay in the reply, whose own buffer limit then holds back the network.
    if (client->bytesToWrite() < kBuffer) client->write(reply->readAll());
  };
  connect(reply, &QNetworkReply::readyRead, this, pump);
  // With the reply's buffer full, readyRead may not come again, so a draining socket restarts the
  // copying.
  connect(socket, &QTcpSocket::bytesWritten, reply, pump);
  connect(reply, &QNetworkReply::finished, this, [reply, client, sendHead, headSent] {
    sendHead();
    if (client) {
      if (!*headSent) answer(client, 502);
      else {
        // pump may have held bytes back; the rest goes out here, and disconnectFromHost() closes
        // after they are written.
        client->write(reply->readAll());
        client->disconnectFromHost();
      }
    }
    reply->deleteLater();
  });
}

}  // namespace vorlix
