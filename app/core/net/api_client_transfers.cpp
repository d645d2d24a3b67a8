// ApiClient's byte, file, media and stream transfers. Each differs from the JSON verbs only in
// what its request asks for (response type, receive time-out, accepted statuses, headers).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QStorageInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <filesystem>
#include <system_error>

#include "app/core/net/api_client.h"
#include "app/core/file_replace.h"
#include "app/core/net/byte_stream.h"
#include "app/core/crypto.h"
#include "app/core/errors.h"
#include "app/platform/system/temporary_files.h"

namespace vorlix {

namespace {

const QString kScopeChanged = QStringLiteral("download_scope_changed");
const QString kCopyFailed = QStringLiteral("media_download_failed");
const QString kDownloadTooLarge = QStringLiteral("download_too_large");
const QString kContentLength = QStringLiteral("content-length");
const QString kContentEncoding = QStringLiteral("content-encoding");
const QString kEncodingRefused = QStringLiteral("download_encoding_unsupported");
// How often (in bytes written) a download looks at the free space again.
constexpr qint64 kSpaceCheckInterval = 8 * 1024 * 1024;
const QString kClientGone = QStringLiteral("Request cancelled");
const QString kOrgHeader = QStringLiteral("x-org-id");
const QString kAccept = QStringLiteral("accept");
const QString kEventStream = QStringLiteral("text/event-stream");
const QString kAcceptEncoding = QStringLiteral("accept-encoding");
const QString kIdentity = QStringLiteral("identity");
const QString kRange = QStringLiteral("range");
const QString kFirstByte = QStringLiteral("bytes=0-0");

[[noreturn]] void throwClientGone() {
  throw ApiRequestException(kClientGone, std::nullopt, nullptr,
                            std::make_shared<TransportFailure>(cancellationFailure(QString())));
}

Json textOrNull(const std::optional<QString>& text) {
  return text ? jsonString(*text) : Json(nullptr);
}

QString mediaCacheKey(const QString& scope, const HttpHeaders& headers, const QString& url,
                      const QString& cacheKeyPart) {
  Json key = Json::array();
  key.push_back(jsonString(scope));
  key.push_back(headers.contains(kOrgHeader) ? jsonString(headers.value(kOrgHeader)) : Json(nullptr));
  key.push_back(jsonString(url));
  key.push_back(jsonString(cacheKeyPart));
  return encodeJson(key);
}

bool isCachedMediaStatus(int status) { return status == 200 || status == 206 || status == 416; }

// What a plain download writes: a file beside the target, moved over it once whole and removed
// otherwise, and by the program's end should that come first (a save file's own temporary name
// cannot be known, so the end could not find it).
class SaveBeside {
 public:
  explicit SaveBeside(const QString& target)
      : target_(target), file_(target + QStringLiteral(".") + randomHex(6) + QStringLiteral(".tmp")),
        partial_(file_.fileName()) {}
  ~SaveBeside() { cancelWriting(); }

  bool open(QIODevice::OpenMode mode) { return file_.open(mode | QIODevice::NewOnly); }
  qint64 write(const QByteArray& bytes) { return file_.write(bytes); }
  QString errorString() const { return file_.errorString(); }
  bool commit() {
    if (!file_.isOpen() || !file_.flush()) return false;
    file_.close();
    committed_ = moveOver(file_.fileName(), target_);
    return committed_;
  }
  void cancelWriting() {
    if (committed_) return;
    file_.close();
    QFile::remove(file_.fileName());
  }

 private:
  QString target_;
  QFile file_;
  PartialFile partial_;
  bool committed_ = false;
};

}  // namespace

QString ApiClient::mediaScope() const {
  Json scope = Json::array();
  scope.push_back(jsonString(config_.apiBaseUrl().toString()));
  scope.push_back(textOrNull(session_->userId()));
  scope.push_back(textOrNull(session_->effectiveOrgId()));
  return encodeJson(scope);
}

// ---- bytes -------------------------------------------------------------------------------

QCoro::Task<ApiResponse> ApiClient::getBytes(const QString& path, Json queryParameters) {
  ApiRequestOptions options;
  options.queryParameters = std::move(queryParameters);
  Call call = makeCall("GET", path, std::monostate(), std::move(options), true);
  call.responseType = ResponseType::bytes;
  return send(std::move(call));
}

QCoro::Task<ApiResponse> ApiClient::postBytes(const QString& path, Json body) {
  Call call = makeCall("POST", path, std::move(body), ApiRequestOptions(), false);
  call.responseType = ResponseType::bytes;
  return send(std::move(call));
}

// ---- plain file download -----------------------------------------------------------------

QCoro::Task<ApiResponse> ApiClient::downloadToFile(QString path, QString savePath, Json queryParameters) {
  ApiRequestOptions options;
  options.queryParameters = std::move(queryParameters);
  // The bytes on disk are the server's bytes: no coding the stack would expand. A peer that
  // goes quiet ends the download instead of holding it open.
  options.headers.set(kAcceptEncoding, kIdentity);
  options.receiveTimeoutMs = timings_.downloadReceiveTimeoutMs;
  Call call = makeCall("GET", path, std::monostate(), std::move(options), true);
  call.responseType = ResponseType::stream;
  ApiResponse response = co_await send(std::move(call));
  std::shared_ptr<ByteStream> body = std::move(response.stream);

  // Written under a temporary name and moved into place only once complete.
  const QString folder = QFileInfo(savePath).absolutePath();
  QDir().mkpath(folder);
  qint64 limit = timings_.fileDownloadMaxBytes;
  bool lengthOk = false;
  const qint64 announced = response.headers.value(kContentLength).trimmed().toLongLong(&lengthOk);
  if (lengthOk && announced >= 0) limit = std::min(limit, announced);
  const bool fits = !(lengthOk && announced > timings_.fileDownloadMaxBytes) &&
                    diskHasRoomFor(folder, lengthOk ? announced : 0);
  // Asked for identity: a coded body anyway is not the file (and may expand without end).
  const QString coding = response.headers.value(kContentEncoding).trimmed().toLower();
  const bool plain = coding.isEmpty() || coding == kIdentity;
  SaveBeside file(savePath);
  std::exception_ptr failure;
  QString writeError;
  try {
    if (!plain) {
      writeError = kEncodingRefused;
    } else if (!fits) {
      writeError = kDownloadTooLarge;
    } else if (!file.open(QIODevice::WriteOnly)) {
      writeError = file.errorString();
    } else {
      qint64 written = 0;
      qint64 nextSpaceCheck = kSpaceCheckInterval;
      while (body) {
        std::optional<QByteArray> chunk = co_await body->next();
        if (!chunk) break;
        if (chunk->size() > limit - written) {
          writeError = kDownloadTooLarge;
          break;
        }
        if (file.write(*chunk) != chunk->size()) {
          writeError = file.errorString();
          break;
        }
        written += chunk->size();
        if (written >= nextSpaceCheck) {
          nextSpaceCheck = written + kSpaceCheckInterval;
          if (!diskHasRoomFor(folder, lengthOk ? announced - written : 0)) {
            writeError = kDownloadTooLarge;
            break;
          }
        }
      }
      if (writeError.isNull() && !file.commit()) writeError = file.errorString();
    }
  } catch (const TransportFailure& caught) {
    failure = std::make_exception_ptr(noResponseException(caught));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure || !writeError.isNull()) {
    if (body) body->cancel();
    file.cancelWriting();
    if (failure) std::rethrow_exception(failure);
    throw ApiRequestException(writeError.isEmpty() ? kCopyFailed : writeError);
  }
  co_return response;
}

// ---- cached media ------------------------------------------------------------------------

namespace {

// The copy a cached download writes for its save path: a temporary file beside the target,
// moved over it once complete. Whatever is not moved into place is removed, the folders made
// for it among them, so a failed save leaves nothing behind.
struct SavedCopy {
  explicit SavedCopy(const QString& savePath) : target(QFileInfo(savePath).absoluteFilePath()) {
    for (QString folder = QFileInfo(target).absolutePath(); !QFileInfo::exists(folder);) {
      madeFolders.append(folder);
      const QString parent = QFileInfo(folder).absolutePath();
      if (parent == folder) break;
      folder = parent;
    }
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) return;
    copy = std::make_shared<MediaCopy>();
    copy->path = target + QStringLiteral(".") + randomHex(6) + QStringLiteral(".tmp");
    // Should the program end before the copy is whole, the end removes it.
    partial = std::make_unique<PartialFile>(copy->path);
  }
  ~SavedCopy() {
    if (copy) QFile::remove(copy->path);
    for (const QString& folder : std::as_const(madeFolders)) QDir().rmdir(folder);
  }

  // True when the download wrote the whole copy and it now stands at the target.
  bool moveIntoPlace() {
    if (!copy || !copy->complete || !moveOver(copy->path, target)) return false;
    copy.reset();
    partial.reset();
    madeFolders.clear();
    return true;
  }
  void keepFolders() { madeFolders.clear(); }

  QString target;
  QStringList madeFolders;  // deepest first
  std::shared_ptr<MediaCopy> copy;
  std::unique_ptr<PartialFile> partial;
};

}  // namespace

QCoro::Task<HttpResponse> ApiClient::requestCachedMedia(QPointer<ApiClient> self, QString scope,
                                                        QString url, HttpHeaders headers,
                                                        HttpHeaders rangeHeaders, CancelToken token) {
  if (!self) throwClientGone();
  if (self->mediaScope() != scope) throw ApiRequestException(kScopeChanged);
  // Byte counts must be the server's: no transfer coding the stack would undo.
  headers.set(kAcceptEncoding, kIdentity);
  headers.merge(rangeHeaders);
  ApiRequestOptions options;
  options.headers = std::move(headers);
  options.receiveTimeoutMs = self->timings_.mediaReceiveTimeoutMs;
  options.cancelToken = std::move(token);
  Call call = self->makeCall("GET", url, std::monostate(), std::move(options), false);
  call.responseType = ResponseType::stream;
  call.acceptStatus = isCachedMediaStatus;
  co_return co_await self->send(std::move(call));
}

QCoro::Task<void> ApiClient::downloadCachedToFile(QString urlOrPath, QString savePath,
                                                  QString cacheKeyPart, HttpHeaders headers,
                                                  MediaProgressCallback onReceiveProgress,
                                                  std::optional<qint64> expectedBytes) {
  QPointer<ApiClient> self(this);
  const QString scope = mediaScope();
  const QString key = mediaCacheKey(scope, headers, urlOrPath, cacheKeyPart);
  MediaDownloader downloader = [self, scope, urlOrPath, headers](HttpHeaders rangeHeaders,
                                                                 CancelToken token) {
    return requestCachedMedia(self, scope, urlOrPath, headers, std::move(rangeHeaders), std::move(token));
  };

  // The download also writes the save path's copy as it goes (beside it, moved over it at the
  // end), so saving costs no copy afterwards; a download that cannot do so is copied after.
  SavedCopy saved(savePath);
  QString file;
  std::exception_ptr failure;
  try {
    const qint64 sizeLimit = expectedBytes && *expectedBytes > 0 ? *expectedBytes : timings_.mediaDownloadMaxBytes;
    file = co_await mediaCache().getFile(key, std::move(downloader), std::move(onReceiveProgress),
                                         saved.copy, sizeLimit);
  } catch (const TransportFailure& caught) {
    // Failed while the body was stored (a cancellation among them).
    failure = std::make_exception_ptr(noResponseException(caught));
  }
  if (failure) std::rethrow_exception(failure);
  if (!self) throwClientGone();
  if (mediaScope() != scope) throw ApiRequestException(kScopeChanged);

  if (saved.moveIntoPlace()) co_return;
  QFuture<bool> copying = QtConcurrent::run(copyReplacing, file, savePath);
  const bool copied = co_await copying;
  if (!copied) throw FormatException(kCopyFailed);
  saved.keepFolders();
}

QCoro::Task<MediaPlaybackSource> ApiClient::mediaPlayback(QString path, QString cacheKeyPart,
                                                          HttpHeaders headers) {
  QPointer<ApiClient> self(this);
  const QString scope = mediaScope();
  const QString key = mediaCacheKey(scope, headers, path, cacheKeyPart);
  std::optional<QString> file = co_await mediaCache().cachedFile(key);
  if (!self) throwClientGone();
  if (mediaScope() != scope) throw ApiRequestException(kScopeChanged);

  if (!file) {
    ApiRequestOptions options;
    options.headers = headers;
    options.headers.set(kRange, kFirstByte);
    options.receiveTimeoutMs = timings_.mediaReceiveTimeoutMs;
    Call call = makeCall("GET", path, std::monostate(), std::move(options), false);
    call.responseType = ResponseType::stream;
    ApiResponse response = co_await send(std::move(call));
    // Only the access matters: the body is left unread.
    if (response.stream) response.stream->cancel();
    if (!self) throwClientGone();
    if (mediaScope() != scope) throw ApiRequestException(kScopeChanged);
  }

  MediaPlaybackSource source;
  source.file = std::move(file);
  source.uri = config_.apiBaseUrl().resolved(QUrl(path));
  source.headers = standardHeaders(source.uri);
  source.headers.merge(headers);
  co_return source;
}

// ---- streams -----------------------------------------------------------------------------

QCoro::Task<ApiResponse> ApiClient::postStream(const QString& path, Json body, HttpHeaders headers,
                                               std::optional<CancelToken> cancelToken) {
  ApiRequestOptions options;
  options.headers = std::move(headers);
  options.cancelToken = std::move(cancelToken);
  Call call = makeCall("POST", path, std::move(body), std::move(options), false);
  call.responseType = ResponseType::stream;
  return send(std::move(call));
}

QCoro::Task<ApiResponse> ApiClient::getStream(const QString& path, Json queryParameters,
                                              std::optional<CancelToken> cancelToken) {
  ApiRequestOptions options;
  options.queryParameters = std::move(queryParameters);
  options.headers.set(kAccept, kEventStream);
  options.cancelToken = std::move(cancelToken);
  Call call = makeCall("GET", path, std::monostate(), std::move(options), true);
  call.responseType = ResponseType::stream;
  return send(std::move(call));
}

}  // namespace vorlix
