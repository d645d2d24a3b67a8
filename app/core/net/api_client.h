#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "app/core/net/api_request_exception.h"
#include "app/core/async/single_flight.h"
#include "app/core/net/cancel_token.h"
#include "app/core/config.h"
#include "app/core/net/http_transport.h"
#include "app/core/json/json.h"
#include "app/core/cache/media_file_cache.h"
#include "app/core/auth/session_source.h"

namespace vorlix {

using ApiResponse = HttpResponse;

// The optional arguments of a call. Each verb reads the ones that apply to it.
struct ApiRequestOptions {
  Json queryParameters = nullptr;  // an object of texts, numbers, booleans or lists of them
  HttpHeaders headers{};           // win over the standard ones
  std::optional<int> receiveTimeoutMs{};
  std::optional<CancelToken> cancelToken{};
  // Fail with "request_scope_changed" instead of sending an attempt once the user or the
  // organisation differs from the one at the call.
  bool bindToSession = false;
};

// Who and where the session is, for services that must notice a change during a long load.
struct ApiSessionScope {
  std::optional<QString> userId;
  std::optional<QString> accessToken;
  std::optional<QString> organizationId;
  bool operator==(const ApiSessionScope&) const = default;
};

// The durations the client fixes; tests run them short.
// The sizes bound the downloads written to disk.
struct ApiClientTimings {
  int connectTimeoutMs = 30000;
  int connectionRetryDelayMs = 300;
  // Longest silence on a cached media download or a playback check.
  int mediaReceiveTimeoutMs = 300000;
  // Longest silence on a plain file download.
  int downloadReceiveTimeoutMs = 60000;
  // The largest plain file download (an export), whatever its announced length.
  qint64 fileDownloadMaxBytes = 512LL * 1024 * 1024;
  // The largest cached media of unknown length when the caller names no size.
  qint64 mediaDownloadMaxBytes = MediaFileCache::defaultSizeLimit;
};

// What a media player needs: the complete cached file when there is one, else the URL to
// stream with these headers (the session's standard headers, then the caller's).
struct MediaPlaybackSource {
  std::optional<QString> file;
  HttpHeaders headers;
  QUrl uri;
};

// The app's client of the platform's HTTP API. Every call: waits for AI data-sharing consent
// on the writes that need it, carries the standard headers (token and organisation only to the
// API's own origin), retries once after a connection failure where that is safe, refreshes the
// session and retries once on 401, and turns failures into the ApiRequestException family.
// In the qa flavour it logs every request with secrets redacted.
class ApiClient : public QObject {
 public:
  using Timings = ApiClientTimings;
  using ConsentCallback = std::function<QCoro::Task<void>()>;

  // `session` must outlive the client. A null transport means a fresh plain one.
  ApiClient(SessionSource& session, AppConfig config,
            std::unique_ptr<HttpTransport> transport = nullptr, Timings timings = Timings(),
            QObject* parent = nullptr);
  ~ApiClient() override;

  // Awaited before every write that requiresAiSharingConsent; whatever it throws fails the
  // request before anything is sent. Concurrent writes share one run of it.
  void setOnAiSharingConsent(ConsentCallback callback) { onAiSharingConsent_ = std::move(callback); }
  bool hasConsentCallback() const { return static_cast<bool>(onAiSharingConsent_); }

  QCoro::Task<ApiResponse> get(const QString& path, ApiRequestOptions options = {});
  QCoro::Task<ApiResponse> post(const QString& path, RequestBody data = {},
                                ApiRequestOptions options = {});
  QCoro::Task<ApiResponse> put(const QString& path, RequestBody data = {},
                               ApiRequestOptions options = {});
  QCoro::Task<ApiResponse> patch(const QString& path, RequestBody data,
                                 ApiRequestOptions options = {});
  QCoro::Task<ApiResponse> del(const QString& path, RequestBody data = {},
                               ApiRequestOptions options = {});

  ApiSessionScope sessionScope() const;
  // Exactly the standard headers of the current session (no "accept"), to hand to components
  // that fetch media from the API themselves.
  HttpHeaders sessionHeaders() const;
  // "scheme://host[:port]" of the API base URL.
  QString origin() const;
  const QUrl& baseUrl() const { return config_.apiBaseUrl(); }
  const AppConfig& config() const { return config_; }

  // POST, PUT and PATCH to the AI feature paths, except the cancel/stop/feedback/reports/
  // read/archive endpoints. Case-sensitive; the query and fragment are ignored.
  static bool requiresAiSharingConsent(const QString& method, const QString& path);

  // ---- transfers -------------------------------------------------------------------------
  // Each runs through the same pipeline as the JSON verbs (consent, headers, retries, errors).
  // A streamed body is read by the caller from `ApiResponse::stream`; its read failures are
  // TransportFailure (a cancellation among them).

  // GET with the body as bytes in `ApiResponse::bytes`; `path` may be an absolute URL.
  QCoro::Task<ApiResponse> getBytes(const QString& path, Json queryParameters = nullptr);
  // POST of a JSON body with the answer as bytes.
  QCoro::Task<ApiResponse> postBytes(const QString& path, Json body);
  // GET whose body is written to `savePath` as it arrives (folders created). A failed download
  // leaves no file of its own behind, and a file already there stays as it was. A body longer
  // than its Content-Length or than the client's ceiling, or one the disk cannot take, fails
  // with "download_too_large" as soon as it passes the bound.
  QCoro::Task<ApiResponse> downloadToFile(QString path, QString savePath, Json queryParameters = nullptr);
  // Media through the resumable cache, then copied to `savePath` (replacing a file there).
  // The cache entry belongs to the API base, user and organisation of the call and to the
  // caller's "x-org-id" and `cacheKeyPart`; a change of the account meanwhile fails with
  // "download_scope_changed" and copies nothing. Progress is (bytes received, total or -1).
  // `expectedBytes` (an artifact's announced size) bounds a body of unknown length instead of
  // the client's media ceiling.
  QCoro::Task<void> downloadCachedToFile(QString urlOrPath, QString savePath, QString cacheKeyPart,
                                         HttpHeaders headers = {},
                                         MediaProgressCallback onReceiveProgress = nullptr,
                                         std::optional<qint64> expectedBytes = std::nullopt);
  // The cached file when complete (no request); otherwise checks access with one GET of
  // "range: bytes=0-0" whose body is never read, and gives the URL to stream.
  QCoro::Task<MediaPlaybackSource> mediaPlayback(QString path, QString cacheKeyPart,
                                                 HttpHeaders headers = {});
  // POST whose answer (a server-sent event stream) is returned open, as soon as its headers
  // are in. No receive time-out; never retried after a connection failure.
  QCoro::Task<ApiResponse> postStream(const QString& path, Json body, HttpHeaders headers = {},
                                      std::optional<CancelToken> cancelToken = std::nullopt);
  // GET of a server-sent event stream ("accept: text/event-stream"), returned open.
  QCoro::Task<ApiResponse> getStream(const QString& path, Json queryParameters = nullptr,
                                     std::optional<CancelToken> cancelToken = std::nullopt);

  // The media cache of the cached transfers: MediaFileCache::shared() unless set (tests).
  // It must outlive the client.
  void setMediaCache(MediaFileCache* cache) { mediaCache_ = cache; }
  MediaFileCache& mediaCache() const {
    return mediaCache_ ? *mediaCache_ : MediaFileCache::shared();
  }

 private:
  struct WorkspaceIdentity {
    std::optional<QString> userId;
    std::optional<QString> organizationId;
    bool operator==(const WorkspaceIdentity&) const = default;
  };

  // Everything each attempt of one call needs; the request is built from it anew per attempt.
  struct Call {
    QByteArray method;
    QString path;
    RequestBody body;
    Json query = nullptr;
    HttpHeaders headers;
    ResponseType responseType = ResponseType::json;
    std::optional<int> receiveTimeoutMs;
    std::optional<CancelToken> cancelToken;
    std::function<bool(int)> acceptStatus;
    std::optional<WorkspaceIdentity> boundIdentity;
  };

  Call makeCall(QByteArray method, const QString& path, RequestBody body,
                ApiRequestOptions options, bool withQuery) const;
  QCoro::Task<ApiResponse> send(Call call);
  HttpRequest buildRequest(const Call& call) const;
  QUrl resolveUrl(const QString& path, const Json& query) const;
  HttpHeaders standardHeaders(const QUrl& target) const;
  WorkspaceIdentity workspaceIdentity() const;
  bool isSameOriginAsApi(const QUrl& url) const;
  static bool isChatMessageSend(const Call& call);
  static bool retriesAfterConnectionFailure(const Call& call);

  // qa log
  QString requestDebugContext(const Json* query, const RequestBody* body) const;
  void logLifecycle(const QString& text) const;
  void logRequestDetails(const HttpRequest& request) const;
  void logResponseDetails(const QByteArray& method, const HttpResponse& response,
                          ResponseType type) const;
  void logDetails(const QString& text) const;

  SessionSource* session_;
  AppConfig config_;
  HttpTransport* transport_;
  Timings timings_;
  bool logging_;
  ConsentCallback onAiSharingConsent_;
  SingleFlightSlot<void> consentFlight_;

  // ---- transfers -------------------------------------------------------------------------
  // The JSON text of [API base URL, user id, effective organisation id].
  QString mediaScope() const;
  static QCoro::Task<HttpResponse> requestCachedMedia(QPointer<ApiClient> self, QString scope,
                                                      QString url, HttpHeaders headers,
                                                      HttpHeaders rangeHeaders, CancelToken token);

  MediaFileCache* mediaCache_ = nullptr;
};

// A plain transport with default settings, for the client to configure.
std::unique_ptr<HttpTransport> createApiHttpClient();

}  // namespace vorlix
