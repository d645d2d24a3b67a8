#include "app/core/net/http_transport.h"

#include <QHttpMultiPart>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimerEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <exception>

#include "app/core/async/shared_future.h"
#include "app/core/net/byte_stream.h"
#include "app/core/net/one_shot_body.h"

namespace vorlix {

// ---- HttpHeaders -------------------------------------------------------------------------

HttpHeaders::HttpHeaders(std::initializer_list<std::pair<QString, QString>> entries) {
  for (const auto& [name, value] : entries) set(name, value);
}

void HttpHeaders::set(const QString& name, const QString& value) {
  const QString lower = name.toLower();
  for (auto& entry : entries_) {
    if (entry.first == lower) {
      entry.second = value;
      return;
    }
  }
  entries_.append({lower, value});
}

void HttpHeaders::remove(const QString& name) {
  const QString lower = name.toLower();
  entries_.removeIf([&](const QPair<QString, QString>& entry) { return entry.first == lower; });
}

bool HttpHeaders::contains(const QString& name) const {
  const QString lower = name.toLower();
  for (const auto& entry : entries_) {
    if (entry.first == lower) return true;
  }
  return false;
}

QString HttpHeaders::value(const QString& name) const {
  const QString lower = name.toLower();
  for (const auto& entry : entries_) {
    if (entry.first == lower) return entry.second;
  }
  return QString();
}

void HttpHeaders::merge(const HttpHeaders& other) {
  for (const auto& entry : other.entries_) set(entry.first, entry.second);
}

Json HttpHeaders::toJson() const {
  Json object = Json::object();
  for (const auto& entry : entries_) {
    object[entry.first.toStdString()] = jsonString(entry.second);
  }
  return object;
}

// ---- failures ----------------------------------------------------------------------------

QString transportFailureKindName(TransportFailureKind kind) {
  switch (kind) {
    case TransportFailureKind::connectionTimeout: return QStringLiteral("connectionTimeout");
    case TransportFailureKind::sendTimeout: return QStringLiteral("sendTimeout");
    case TransportFailureKind::receiveTimeout: return QStringLiteral("receiveTimeout");
    case TransportFailureKind::badCertificate: return QStringLiteral("badCertificate");
    case TransportFailureKind::badResponse: return QStringLiteral("badResponse");
    case TransportFailureKind::cancel: return QStringLiteral("cancel");
    case TransportFailureKind::connectionError: return QStringLiteral("connectionError");
    case TransportFailureKind::unknown: break;
  }
  return QStringLiteral("unknown");
}

TransportFailure::TransportFailure(TransportFailureKind kind, QString description,
                                   QString causeType, QString cancelReason)
    : std::runtime_error(description.toStdString()),
      kind_(kind),
      description_(std::move(description)),
      causeType_(std::move(causeType)),
      cancelReason_(std::move(cancelReason)) {}

bool TransportFailure::isTimeout() const {
  return kind_ == TransportFailureKind::connectionTimeout ||
         kind_ == TransportFailureKind::sendTimeout ||
         kind_ == TransportFailureKind::receiveTimeout;
}

// ---- origins -----------------------------------------------------------------------------

QString urlOrigin(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  QString origin = scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower();
  const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
  const int port = url.port(defaultPort);
  if (port != -1 && port != defaultPort) origin += QLatin1Char(':') + QString::number(port);
  return origin;
}

bool sameOrigin(const QUrl& a, const QUrl& b) { return urlOrigin(a) == urlOrigin(b); }

namespace {
bool isHttpLevelError(QNetworkReply::NetworkError error);
// The stack derives no error of its own from a 2xx status: an error on such a reply is the
// body's (a corrupt or over-ratio compressed body, a cut connection), never the status's.
bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }
TransportFailureKind kindOfNetworkError(QNetworkReply::NetworkError error);

// The stack's text, except where it has none worth showing: a body that could not be sent again
// means the connection closed under the request.
QString networkErrorText(const QNetworkReply& reply) {
  if (reply.error() == QNetworkReply::ContentReSendError) return QStringLiteral("Connection closed");
  return reply.errorString();
}
}  // namespace

std::optional<TransportFailure> transportFailureOf(const QNetworkReply& reply) {
  const QNetworkReply::NetworkError error = reply.error();
  if (error == QNetworkReply::NoError) return std::nullopt;
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid() && isHttpLevelError(error) && !isSuccessStatus(status.toInt())) {
    return std::nullopt;
  }
  const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
  return TransportFailure(kindOfNetworkError(error), networkErrorText(reply),
                          key ? QStringLiteral("QNetworkReply::") + QLatin1String(key) : QString());
}

bool HttpTransport::isCredentialHeader(const QString& lowerName) {
  return lowerName == QLatin1String("authorization") || lowerName == QLatin1String("x-org-id") ||
         lowerName == QLatin1String("cookie") || lowerName == QLatin1String("proxy-authorization");
}

// ---- one exchange ------------------------------------------------------------------------

namespace {

// A header line may not carry a line break (it would start a header of its own).
QByteArray headerSafe(const QString& text) {
  QByteArray bytes = text.toUtf8();
  bytes.replace('\r', ' ');
  bytes.replace('\n', ' ');
  return bytes;
}

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Errors the stack reports for a response that did arrive with an HTTP error status.
bool isHttpLevelError(QNetworkReply::NetworkError error) {
  const int code = static_cast<int>(error);
  return code == 0 || (code >= 201 && code <= 299) ||
         error == QNetworkReply::ProtocolInvalidOperationError || (code >= 401 && code <= 499);
}

TransportFailureKind kindOfNetworkError(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::SslHandshakeFailedError: return TransportFailureKind::badCertificate;
    case QNetworkReply::OperationCanceledError: return TransportFailureKind::cancel;
    case QNetworkReply::TimeoutError: return TransportFailureKind::connectionTimeout;
    // The connection closed after the request was written and its body cannot be sent again.
    case QNetworkReply::ContentReSendError: return TransportFailureKind::connectionError;
    default: break;
  }
  const int code = static_cast<int>(error);
  if (code >= 1 && code <= 199) return TransportFailureKind::connectionError;
  return TransportFailureKind::unknown;
}

// Named outside the coroutine below: GCC 12 cannot build QStringLiteral there.
const QString kContentTypeField = QStringLiteral("content-type");

// What the network stack may hold of a body before it waits for us to take it.
constexpr qint64 kStackBufferBytes = 1024 * 1024;

// Bodies up to this size are decoded where they arrive; larger ones on the thread pool.
constexpr qsizetype kDecodeInPlaceBytes = 256 * 1024;

Json decodeBody(QByteArray bytes, QString contentType, ResponseType type) {
  switch (type) {
    case ResponseType::bytes: return nullptr;
    case ResponseType::plain: return jsonString(QString::fromUtf8(bytes));
    case ResponseType::json:
    case ResponseType::stream: break;
  }
  if (bytes.isEmpty()) return nullptr;
  const QString lower = contentType.toLower();
  if (lower.isEmpty() || lower.contains(QLatin1String("json"))) {
    if (auto parsed = tryParseJson(bytes)) return std::move(*parsed);
  }
  return jsonString(QString::fromUtf8(bytes));
}

class Exchange : public QObject {
 public:
  Exchange(QNetworkAccessManager* network, HttpRequest request,
           const HttpTransport::Settings& settings)
      : network_(network), request_(std::move(request)), settings_(settings),
        originalUrl_(request_.url) {}

  ~Exchange() override { dropReply(); }

  SharedFuture<void> start() {
    if (request_.cancelToken) {
      const CancelToken& token = *request_.cancelToken;
      if (token.isCancelled()) {
        fail(cancellation(token.reason()));
        return done_.future();
      }
      connect(token.notifier(), &detail::CancelTokenState::cancelRequested, this,
              [this] { abortWith(cancellation(request_.cancelToken->reason())); });
    }
    sendHop();
    return done_.future();
  }

  std::exception_ptr error() const { return error_; }
  bool connectTimedOut() const { return own_ && own_->kind() == TransportFailureKind::connectionTimeout; }
  HttpResponse takeResponse() { return std::move(response_); }
  ResponseType responseType() const { return request_.responseType; }

 private:
  static TransportFailure cancellation(const QString& reason) {
    return TransportFailure(TransportFailureKind::cancel,
                            reason.isEmpty() ? QStringLiteral("Request cancelled")
                                             : QStringLiteral("Request cancelled: ") + reason,
                            QString(), reason);
  }

  int connectTimeoutMs() const {
    return request_.connectTimeoutMs.value_or(settings_.connectTimeoutMs);
  }

  bool hasBody() const {
    if (std::holds_alternative<std::monostate>(request_.body)) return false;
    if (const Json* json = std::get_if<Json>(&request_.body)) return !json->is_null();
    return true;
  }

  void sendHop() {
    if (!network_) {
      fail(cancellation(QString()));
      return;
    }
    QNetworkRequest request(settings_.rewriteUrlForTests ? settings_.rewriteUrlForTests(request_.url) : request_.url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // Cookies are the server's business with browsers; the app sends only what it means to.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    const bool multipart = std::holds_alternative<MultipartForm>(request_.body);
    for (const auto& [name, value] : request_.headers.entries()) {
      if (multipart && name == QLatin1String("content-type")) continue;  // carries the boundary
      request.setRawHeader(headerSafe(name), headerSafe(value));
    }
    const bool withBody = hasBody();
    if (withBody && !multipart && !request_.headers.contains(QStringLiteral("content-type"))) {
      request.setRawHeader("content-type", "application/json");
    }

    QNetworkReply* reply = nullptr;
    try {
      if (!isIdempotent(request_.method)) {
        reply = sendOnce(request, withBody);
      } else if (!withBody) {
        reply = network_->sendCustomRequest(request, request_.method);
      } else if (const Json* json = std::get_if<Json>(&request_.body)) {
        reply = network_->sendCustomRequest(request, request_.method, encodeJsonUtf8(*json));
      } else if (const QByteArray* bytes = std::get_if<QByteArray>(&request_.body)) {
        reply = network_->sendCustomRequest(request, request_.method, *bytes);
      } else {
        QHttpMultiPart* form = std::get<MultipartForm>(request_.body).build(nullptr);
        reply = network_->sendCustomRequest(request, request_.method, form);
        form->setParent(reply);
      }
    } catch (...) {
      error_ = std::current_exception();
      finish();
      return;
    }
    reply_ = reply;
    body_.clear();
    connected_ = false;
    reply->setReadBufferSize(kStackBufferBytes);
    if (connectTimeoutMs() > 0) startDeadline(connectTimer_, connectTimeoutMs());

    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
      if (sent > 0) onConnected();
    });
    connect(reply, &QNetworkReply::requestSent, this, [this] {
      onConnected();
      stopDeadline(sendTimer_);
      restartReceiveTimer();
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
      onConnected();
      restartReceiveTimer();
      if (request_.responseType == ResponseType::stream) openStream();
      collectBody();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this] {
      onConnected();
      restartReceiveTimer();
      collectBody();
    });
    connect(reply, &QNetworkReply::finished, this, [this] { onFinished(); });
    // The manager died with the reply in flight: end as cancelled, from the event loop rather
    // than from inside the manager's destructor.
    connect(reply, &QObject::destroyed, this, [this] {
      if (done_.isCompleted()) return;
      QMetaObject::invokeMethod(this, [this] { fail(cancellation(QString())); }, Qt::QueuedConnection);
    });
  }

  // Only GET, HEAD and OPTIONS may be sent again by the stack on its own; any other request
  // goes out with a body it cannot rewind, so a closed connection fails the exchange instead of
  // repeating the write (the pipeline alone decides about retries).
  static bool isIdempotent(const QByteArray& method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS";
  }

  QNetworkReply* sendOnce(QNetworkRequest& request, bool withBody) {
    OneShotBody* body = nullptr;
    if (const MultipartForm* form = std::get_if<MultipartForm>(&request_.body)) {
      QByteArray contentType;
      body = form->buildOneShot(nullptr, &contentType);
      request.setRawHeader("content-type", contentType);
      request.setRawHeader("mime-version", "1.0");
    } else {
      body = new OneShotBody();
      if (withBody) {
        if (const Json* json = std::get_if<Json>(&request_.body)) {
          body->appendBytes(encodeJsonUtf8(*json));
        } else if (const QByteArray* bytes = std::get_if<QByteArray>(&request_.body)) {
          body->appendBytes(*bytes);
        }
      }
    }
    request.setHeader(QNetworkRequest::ContentLengthHeader, body->totalSize());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    QNetworkReply* reply = network_->sendCustomRequest(request, request_.method, body);
    body->setParent(reply);
    return reply;
  }

  void onConnected() {
    if (connected_) return;
    connected_ = true;
    stopDeadline(connectTimer_);
    if (request_.sendTimeoutMs && hasBody()) startDeadline(sendTimer_, *request_.sendTimeoutMs);
  }

  void restartReceiveTimer() {
    if (request_.receiveTimeoutMs && *request_.receiveTimeoutMs > 0) {
      startDeadline(receiveTimer_, *request_.receiveTimeoutMs);
    }
  }

  void abortWith(TransportFailure failure) {
    if (done_.isCompleted() || own_) return;
    own_ = std::move(failure);
    if (reply_) {
      reply_->abort();  // finishes the reply at once; onFinished reports our reason
    } else {
      fail(*own_);
    }
  }

  void onFinished() {
    if (done_.isCompleted() || !reply_) return;
    stopTimers();
    QNetworkReply* reply = reply_;
    if (own_) {
      fail(*own_);
      return;
    }
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (!statusAttribute.isValid() || !isHttpLevelError(error) ||
        (error != QNetworkReply::NoError && isSuccessStatus(statusAttribute.toInt()))) {
      const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
      fail(TransportFailure(kindOfNetworkError(error), networkErrorText(*reply),
                            key ? QStringLiteral("QNetworkReply::") + QLatin1String(key) : QString()));
      return;
    }
    const int status = statusAttribute.toInt();
    if (followsRedirect(*reply, status)) {
      followRedirect(status, QString::fromUtf8(reply->rawHeader("location")));
      return;
    }

    HttpResponse response = responseHead(*reply, status);
    if (request_.responseType == ResponseType::stream && response.accepted) {
      handOverStream(std::move(response));
      return;
    }
    collectBody();
    if (own_) {  // over the limit
      fail(*own_);
      return;
    }
    response.bytes = std::move(body_);
    response_ = std::move(response);
    finish();
  }

  bool accepts(int status) const {
    return request_.acceptStatus ? request_.acceptStatus(status) : (status >= 200 && status <= 299);
  }

  HttpResponse responseHead(const QNetworkReply& reply, int status) const {
    HttpResponse response;
    response.statusCode = status;
    response.accepted = accepts(status);
    response.url = reply.url();
    for (const auto& [name, value] : reply.rawHeaderPairs()) {
      response.headers.set(QString::fromLatin1(name), QString::fromUtf8(value));
    }
    return response;
  }

  // A stream response is complete once its headers are in: the body is read by its owner.
  // A redirect is still followed, and a failed status is read whole for its error.
  void openStream() {
    if (done_.isCompleted() || own_ || !reply_) return;
    const QVariant statusAttribute = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid()) return;
    const int status = statusAttribute.toInt();
    if (followsRedirect(*reply_, status)) return;
    if (!accepts(status)) return;
    handOverStream(responseHead(*reply_, status));
  }

  void handOverStream(HttpResponse response) {
    stopTimers();
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->disconnect(this);
    response.stream = std::make_shared<ByteStream>(reply, request_.receiveTimeoutMs, request_.cancelToken);
    response_ = std::move(response);
    finish();
  }

  bool followsRedirect(const QNetworkReply& reply, int status) const {
    if (!isRedirectStatus(status) || !reply.hasRawHeader("location") ||
        redirects_ >= settings_.maxRedirects) {
      return false;
    }
    const QUrl next = request_.url.resolved(QUrl(QString::fromUtf8(reply.rawHeader("location"))));
    // Never from an encrypted connection to a plain one.
    if (request_.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
        next.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
      return false;
    }
    // A body that the next hop would carry stays with the origin it was meant for.
    return !(keepsBodyOn(status) && hasBody() && !sameOrigin(next, originalUrl_));
  }

  bool keepsBodyOn(int status) const {
    if (status == 307 || status == 308) return true;
    return !(request_.method == "HEAD" || status == 303 || request_.method == "POST");
  }

  // A body read whole is taken from the stack as it arrives, so the stack's own buffer stays
  // small (it stops reading from the peer while it is full), and it must fit the limit,
  // announced or as it arrives.
  void collectBody() {
    // A stream handed over is its reader's; a stream's failed status is read whole.
    if (!reply_ || own_) return;
    if (reply_->bytesAvailable() > 0) body_ += reply_->readAll();
    const qint64 limit = settings_.maxBodyBytes;
    if (limit <= 0) return;
    const QVariant announced = reply_->header(QNetworkRequest::ContentLengthHeader);
    const bool compressed = reply_->hasRawHeader("content-encoding");
    if ((!compressed && announced.isValid() && announced.toLongLong() > limit) || body_.size() > limit) {
      body_.clear();
      abortWith(TransportFailure(TransportFailureKind::unknown,
                                 QStringLiteral("The response body is larger than %1 bytes").arg(limit)));
    }
  }

  void followRedirect(int status, const QString& location) {
    const QUrl next = request_.url.resolved(QUrl(location));
    ++redirects_;
    dropReply();
    if (!sameOrigin(next, originalUrl_)) {
      HttpHeaders kept;
      for (const auto& [name, value] : request_.headers.entries()) {
        if (!HttpTransport::isCredentialHeader(name)) kept.set(name, value);
      }
      request_.headers = kept;
    }
    const bool keepsMethod = status == 307 || status == 308;
    if (!keepsMethod && request_.method != "HEAD" &&
        (status == 303 || request_.method == "POST")) {
      request_.method = "GET";
      request_.body = std::monostate();
      request_.headers.remove(QStringLiteral("content-type"));
    }
    request_.url = next;
    sendHop();
  }

  // The three deadlines are plain object timers: an exchange per request is cheap that way.
  void startDeadline(int& id, int ms) {
    stopDeadline(id);
    id = startTimer(ms);
  }
  void stopDeadline(int& id) {
    if (id != 0) killTimer(id);
    id = 0;
  }
  void stopTimers() {
    stopDeadline(connectTimer_);
    stopDeadline(sendTimer_);
    stopDeadline(receiveTimer_);
  }

  void timerEvent(QTimerEvent* event) override {
    const int id = event->timerId();
    if (id == connectTimer_) {
      stopDeadline(connectTimer_);
      abortWith(TransportFailure(TransportFailureKind::connectionTimeout,
                                 QStringLiteral("No connection within %1 ms").arg(connectTimeoutMs())));
    } else if (id == sendTimer_) {
      stopDeadline(sendTimer_);
      abortWith(TransportFailure(TransportFailureKind::sendTimeout,
                                 QStringLiteral("Request not sent within %1 ms").arg(*request_.sendTimeoutMs)));
    } else if (id == receiveTimer_) {
      stopDeadline(receiveTimer_);
      abortWith(TransportFailure(TransportFailureKind::receiveTimeout,
                                 QStringLiteral("Nothing received for %1 ms").arg(*request_.receiveTimeoutMs)));
    }
  }

  void dropReply() {
    if (!reply_) return;
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->disconnect(this);
    if (reply->isRunning()) reply->abort();
    reply->deleteLater();
  }

  void fail(TransportFailure failure) {
    if (done_.isCompleted()) return;
    error_ = std::make_exception_ptr(std::move(failure));
    finish();
  }

  // Resumes the waiting coroutine, which may run on before this returns: nothing after it.
  void finish() {
    stopTimers();
    done_.complete();
  }

  QPointer<QNetworkAccessManager> network_;
  HttpRequest request_;
  HttpTransport::Settings settings_;
  QUrl originalUrl_;
  int connectTimer_ = 0;
  int sendTimer_ = 0;
  int receiveTimer_ = 0;
  QPointer<QNetworkReply> reply_;
  QByteArray body_;  // what has arrived of a body read whole
  std::optional<TransportFailure> own_;
  bool connected_ = false;
  int redirects_ = 0;
  SharedPromise<void> done_;
  std::exception_ptr error_;
  HttpResponse response_;
};

}  // namespace

// ---- transport ---------------------------------------------------------------------------

HttpTransport::HttpTransport(QObject* parent) : HttpTransport(Settings{}, parent) {}

HttpTransport::HttpTransport(Settings settings, QObject* parent)
    : QObject(parent), settings_(settings), network_(makeNetwork()) {}

HttpTransport::~HttpTransport() = default;

QNetworkAccessManager* HttpTransport::makeNetwork() {
  auto* network = new QNetworkAccessManager(this);
  network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  return network;
}

// The stack keeps a half-made connection for the next request to the same host (over TLS it
// even holds every other request back until that one is through), so a retry after a connect
// time-out would wait on the same dead handshake. The manager that saw it is retired: new
// requests get a fresh one, and the old one lives until its last exchange ends.
void HttpTransport::releaseNetwork(QNetworkAccessManager* network, bool connectTimedOut) {
  auto it = activeExchanges_.find(network);
  if (it != activeExchanges_.end() && --it.value() <= 0) activeExchanges_.erase(it);
  if (connectTimedOut && network == network_) network_ = makeNetwork();
  if (connectTimedOut) streamNetworks_.removeOne(network);
  // One idle stream manager is kept for the connections it holds; the others go.
  if (streamNetworks_.contains(network) && !activeExchanges_.contains(network) &&
      streamNetworks_.first() != network) {
    streamNetworks_.removeOne(network);
  }
  if (network != network_ && !streamNetworks_.contains(network) &&
      !activeExchanges_.contains(network)) {
    network->deleteLater();
  }
}

// The stack opens at most six connections to a host per manager and queues the rest, with our
// connect timer already running. Streams (event streams, downloads, media) hold a connection
// for as long as they are read, so they never share a manager with ordinary requests, and a
// stream manager takes no more streams than it has connections: the next one gets a new manager.
QNetworkAccessManager* HttpTransport::networkFor(const HttpRequest& request) {
  if (request.responseType != ResponseType::stream) return network_;
  for (QNetworkAccessManager* network : std::as_const(streamNetworks_)) {
    if (activeExchanges_.value(network) < kConnectionsPerManager) return network;
  }
  streamNetworks_.append(makeNetwork());
  return streamNetworks_.last();
}

QCoro::Task<HttpResponse> HttpTransport::send(HttpRequest request) {
  QPointer<HttpTransport> self(this);
  QNetworkAccessManager* network = networkFor(request);
  ++activeExchanges_[network];
  auto* exchange = new Exchange(network, std::move(request), settings_);
  SharedFuture<void> done = exchange->start();
  co_await done.wait();
  exchange->deleteLater();
  std::exception_ptr error = exchange->error();
  // Everything the exchange knows is taken now: it is gone once the event loop runs again.
  const ResponseType responseType = exchange->responseType();
  const bool connectTimedOut = exchange->connectTimedOut();
  HttpResponse response;
  if (!error) response = exchange->takeResponse();
  if (!error && !response.stream) {
    const QString contentType = response.headers.value(kContentTypeField);
    if (response.bytes.size() < kDecodeInPlaceBytes) {
      response.data = decodeBody(response.bytes, contentType, responseType);
    } else {
      // A large document would hold the UI thread for seconds.
      QFuture<Json> decoding = QtConcurrent::run(decodeBody, response.bytes, contentType, responseType);
      response.data = co_await decoding;
    }
  }
  if (response.stream) {
    // The manager must outlive the open body: it is released when the stream lets go.
    response.stream->setOnRelease([self, network] {
      if (self) self->releaseNetwork(network, false);
    });
  } else if (self) {
    self->releaseNetwork(network, connectTimedOut);
  }
  if (error) std::rethrow_exception(error);
  co_return response;
}

}  // namespace vorlix
