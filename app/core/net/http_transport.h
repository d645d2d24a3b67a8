#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

#include "app/core/net/cancel_token.h"
#include "app/core/json/json.h"
#include "app/core/net/multipart_form.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace vorlix {

class ByteStream;

// Header fields in order; names are kept lower-cased and compare case-insensitively.
class HttpHeaders {
 public:
  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<std::pair<QString, QString>> entries);

  // Replaces the field of that name (keeping its place) or appends it.
  void set(const QString& name, const QString& value);
  void remove(const QString& name);
  bool contains(const QString& name) const;
  // The value, or a null text when absent.
  QString value(const QString& name) const;
  // Every field of `other` replaces or joins ours.
  void merge(const HttpHeaders& other);

  const QList<QPair<QString, QString>>& entries() const { return entries_; }
  bool isEmpty() const { return entries_.isEmpty(); }
  qsizetype size() const { return entries_.size(); }
  bool operator==(const HttpHeaders& other) const { return entries_ == other.entries_; }

  // A JSON object of the fields, for logs.
  Json toJson() const;

 private:
  QList<QPair<QString, QString>> entries_;
};

// What a request sends: nothing, JSON (a null value sends nothing), raw bytes (sent as given;
// "application/json" unless the caller names a content type), or a multipart form (built
// afresh for every exchange).
using RequestBody = std::variant<std::monostate, Json, QByteArray, MultipartForm>;

// How a response body is decoded: JSON when the server says so (text otherwise), raw bytes,
// or plain text; or left unread as a stream once the headers have arrived (an accepted status
// only: a failed response is read whole and decoded as JSON, for its error).
enum class ResponseType { json, bytes, plain, stream };

// Why an exchange failed. All kinds but badResponse mean that no response arrived.
enum class TransportFailureKind {
  connectionTimeout,
  sendTimeout,
  receiveTimeout,
  badCertificate,
  badResponse,  // a response arrived but its status was not accepted
  cancel,
  connectionError,
  unknown,
};
QString transportFailureKindName(TransportFailureKind kind);

// An exchange that produced no usable response: the connection, a time-out, cancellation...
class TransportFailure : public std::runtime_error {
 public:
  TransportFailure(TransportFailureKind kind, QString description, QString causeType = QString(),
                   QString cancelReason = QString());

  TransportFailureKind kind() const { return kind_; }
  // The network stack's own text, or ours for the time-outs and cancellation.
  const QString& description() const { return description_; }
  // The network stack's name of the underlying error; empty when there is none.
  const QString& causeType() const { return causeType_; }
  // For a cancellation: the reason given to the token.
  const QString& cancelReason() const { return cancelReason_; }
  bool isTimeout() const;

 private:
  TransportFailureKind kind_;
  QString description_;
  QString causeType_;
  QString cancelReason_;
};

struct HttpRequest {
  QByteArray method = "GET";
  QUrl url;
  HttpHeaders headers;
  RequestBody body;
  ResponseType responseType = ResponseType::json;
  // Absent: the transport's setting (connect) or none at all (send, receive).
  std::optional<int> connectTimeoutMs;
  std::optional<int> sendTimeoutMs;
  // Longest silence while the response is awaited or read; restarted by every arriving byte.
  std::optional<int> receiveTimeoutMs;
  std::optional<CancelToken> cancelToken;
  // Which statuses count as success; absent means 200 to 299.
  std::function<bool(int)> acceptStatus;
};

// A response that arrived, accepted or not.
struct HttpResponse {
  int statusCode = 0;
  bool accepted = false;
  QUrl url;  // after redirects
  HttpHeaders headers;
  // JSON responses: the decoded body (a non-JSON body as text, an empty body null).
  // Plain responses: the text. Byte responses: null.
  Json data;
  // The body as received (all response types but stream).
  QByteArray bytes;
  // Stream responses with an accepted status: the unread body. Null otherwise.
  std::shared_ptr<ByteStream> stream;
};

// HTTP exchanges over QNetworkAccessManager, with what the network stack lacks: a connect time-out (until the request is on the wire), a receive time-out that
// any arriving data restarts, cancellation, per-request status acceptance, and redirects that
// never carry credentials to another origin. Failures are told apart by our own bookkeeping,
// not by the stack's error codes, which report every abort alike.
class HttpTransport : public QObject {
 public:
  struct Settings {
    int connectTimeoutMs = 30000;
    int maxRedirects = 5;
    // Longest body read whole into memory (everything but streams); a longer one fails the
    // exchange as a transport failure.
    qint64 maxBodyBytes = 64LL * 1024 * 1024;
    // Tests only: the address each request is actually sent to (a stand-in on loopback for
    // an https host). Everything else, the caller's checks included, sees the real address.
    std::function<QUrl(const QUrl&)> rewriteUrlForTests;
  };

  explicit HttpTransport(QObject* parent = nullptr);
  explicit HttpTransport(Settings settings, QObject* parent = nullptr);
  ~HttpTransport() override;

  // Resolves with the response (accepted or not) or throws TransportFailure. The body is
  // fully read. If the transport dies first, the exchange fails as cancelled.
  QCoro::Task<HttpResponse> send(HttpRequest request);

  const Settings& settings() const { return settings_; }
  // The manager new exchanges other than streams use.
  QNetworkAccessManager* network() const { return network_; }

  // Fields that never follow a redirect to another origin. Nor does a request body: a redirect
  // that would resend one to another origin, or any redirect from https to http, ends the
  // exchange with that redirect as its (unaccepted) response.
  static bool isCredentialHeader(const QString& lowerName);

 private:
  // What the network stack opens at most to one host per manager.
  static constexpr int kConnectionsPerManager = 6;

  QNetworkAccessManager* makeNetwork();
  QNetworkAccessManager* networkFor(const HttpRequest& request);
  void releaseNetwork(QNetworkAccessManager* network, bool connectTimedOut);

  Settings settings_;
  QNetworkAccessManager* network_;
  // Managers that carry streams only.
  QList<QNetworkAccessManager*> streamNetworks_;
  QHash<QNetworkAccessManager*, int> activeExchanges_;
};

// Why a finished reply failed in transport (the connection, a protocol fault...); nothing when
// it ended normally or only its HTTP status was an error.
std::optional<TransportFailure> transportFailureOf(const QNetworkReply& reply);

// The web origin of a URL: "scheme://host", with ":port" when it is not the scheme's default.
QString urlOrigin(const QUrl& url);
bool sameOrigin(const QUrl& a, const QUrl& b);

}  // namespace vorlix
