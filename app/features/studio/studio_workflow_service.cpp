/*
 * Turns calls named by path segments into HTTP requests and checks each reply before handing it
 * on. A call builds its path, packs its input as query, JSON body or multipart form, awaits the
 * ApiClient, and then either passes the reply through replyObject or, for a download, tests that
 * bytes came. Studio writes and uploads draw one operation id from the clock and the random source
 * before they send. Arguments are taken by value because the coroutine must own them while it is
 * suspended. The free functions at the end read loosely typed replies and build the ids.
 */
#include "app/features/studio/studio_workflow_service.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <utility>

#include "app/core/crypto.h"
#include "app/core/json/json_read.h"
#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/net/multipart_form.h"
#include "app/core/net/uri_component.h"
#include "app/features/image/upload_media_type.h"
#include "app/platform/system/clock.h"

namespace vorlix {

namespace {

// Ends in a slash because resourcePath appends the joined segments directly; the two media paths
// below are complete and used as they stand.
constexpr char kStudioRoot[] = "/api/studio/";
constexpr char kMediaArtifactsPath[] = "/api/media/artifacts";
constexpr char kMediaUploadsPath[] = "/api/media/uploads";
constexpr char kResponseInvalid[] = "studio_response_invalid";
constexpr char kDownloadFailed[] = "studio_download_failed";
constexpr int kMediaLibraryPageSize = 24;

// The reply's object, or "studio_response_invalid".
Json replyObject(const ApiResponse& response) {
  // A list, a text or null is refused here, while an empty object passes.
  if (!response.data.is_object()) throw ApiRequestException(QString::fromLatin1(kResponseInvalid));
  return response.data;
}

// Only the last segment decides, compared exactly and before encoding: {"7", "generate-story"}
// gives true, {"generate-story", "7"} gives false.
bool carriesKeyInBody(const QStringList& segments) {
  if (segments.isEmpty()) return false;
  const QString& last = segments.last();
  return last == QLatin1String("generate-storyboard") || last == QLatin1String("generate-story");
}

HttpHeaders operationHeaders(const QString& id) {
  HttpHeaders headers;
  headers.set(QStringLiteral("idempotency-key"), id);
  return headers;
}

}  // namespace

StudioWorkflowService::StudioWorkflowService(ApiClient& api, const Clock& clock) : api_(&api), clock_(&clock) {}

// Each segment is encoded before the join, so a slash inside one cannot split it: {"a/b", "c"}
// becomes "/api/studio/a%2Fb/c". An empty list leaves just the root.
QString StudioWorkflowService::resourcePath(const QStringList& segments) {
  QStringList encoded;
  encoded.reserve(segments.size());
  for (const QString& segment : segments) encoded.append(encodeUriComponent(segment));
  return QString::fromLatin1(kStudioRoot) + encoded.join(QLatin1Char('/'));
}

QCoro::Task<Json> StudioWorkflowService::loadStudioResource(QStringList segments, Json query) {
  ApiRequestOptions options;
  options.queryParameters = std::move(query);
  const QString path = resourcePath(segments);
  const ApiResponse response = co_await api_->get(path, std::move(options));
  co_return replyObject(response);
}

QCoro::Task<Json> StudioWorkflowService::writeStudioResource(QStringList segments, Json data,
                                                             StudioWriteMethod method) {
  // Drawn once per call, so that the header and the body name the same operation.
  const QString id = studioOperationId(*clock_);
  ApiRequestOptions options;
  options.headers = operationHeaders(id);
  const QString path = resourcePath(segments);
  // `data` is our own copy already (taken by value); a value that is no object sends {}.
  Json body = data.is_object() ? std::move(data) : Json::object();
  // Replaces an "idempotencyKey" the caller may have put into the data; a differing key would
  // contradict the header.
  if (carriesKeyInBody(segments)) body["idempotencyKey"] = id.toStdString();
  RequestBody payload = std::move(body);
  ApiResponse response;
  // Each enumerator has its case and there is no default, so a new method needs a case here or the
  // empty response would reach replyObject.
  switch (method) {
    case StudioWriteMethod::post: response = co_await api_->post(path, std::move(payload), std::move(options)); break;
    case StudioWriteMethod::put: response = co_await api_->put(path, std::move(payload), std::move(options)); break;
    case StudioWriteMethod::patch: response = co_await api_->patch(path, std::move(payload), std::move(options)); break;
    case StudioWriteMethod::del: response = co_await api_->del(path, std::move(payload), std::move(options)); break;
  }
  co_return replyObject(response);
}

QCoro::Task<Json> StudioWorkflowService::uploadStudioFile(QStringList segments, QByteArray bytes, Json fields,
                                                          QString filename, QString contentType) {
  const QByteArray type = uploadContentType(contentType);  // throws before anything is sent
  MultipartForm form;
  if (fields.is_object()) {
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      // A value without a text form is still sent, as an empty part, so the entry's name is not
      // lost.
      form.addField(jsonToQString(it.key()), json_read::textForm(it.value()).value_or(QString()));
    }
  }
  form.addFile(QStringLiteral("file"), bytes, filename, type);
  ApiRequestOptions options;
  options.headers = operationHeaders(studioOperationId(*clock_));
  const QString path = resourcePath(segments);
  const ApiResponse response = co_await api_->post(path, std::move(form), std::move(options));
  co_return replyObject(response);
}

QCoro::Task<QByteArray> StudioWorkflowService::downloadStudioFile(QStringList segments, Json query) {
  const QString path = resourcePath(segments);
  const ApiResponse response = co_await api_->getBytes(path, std::move(query));
  if (response.bytes.isEmpty()) throw ApiRequestException(QString::fromLatin1(kDownloadFailed));
  co_return response.bytes;
}

QCoro::Task<void> StudioWorkflowService::downloadStudioFileTo(QStringList segments, QString savePath, Json query) {
  const QString path = resourcePath(segments);
  co_await api_->downloadToFile(path, savePath, std::move(query));
  // QFileInfo gives size 0 for a missing file too, so that case also fails here, and removing a
  // missing file does no harm. When the download itself throws, this check is not reached.
  if (QFileInfo(savePath).size() <= 0) {
    QFile::remove(savePath);
    throw ApiRequestException(QString::fromLatin1(kDownloadFailed));
  }
}

QCoro::Task<Json> StudioWorkflowService::loadMediaLibrary(std::optional<QString> cursor) {
  Json query = Json::object();
  query["kind"] = "image";
  query["source"] = "all";
  query["limit"] = kMediaLibraryPageSize;
  if (cursor) query["cursor"] = cursor->toStdString();
  ApiRequestOptions options;
  options.queryParameters = std::move(query);
  const QString path = QString::fromLatin1(kMediaArtifactsPath);
  const ApiResponse response = co_await api_->get(path, std::move(options));
  co_return replyObject(response);
}

QCoro::Task<Json> StudioWorkflowService::uploadMediaImage(QByteArray bytes, QString filename, QString contentType) {
  const QByteArray type = uploadContentType(contentType);
  MultipartForm form;
  form.addFile(QStringLiteral("file"), bytes, filename, type);
  const QString path = QString::fromLatin1(kMediaUploadsPath);
  const ApiResponse response = co_await api_->post(path, std::move(form));
  co_return replyObject(response);
}

// ---- helpers ------------------------------------------------------------------------------------

Json studioRows(const Json& value) { return json_read::listValue(value); }

Json studioMap(const Json& value) { return json_read::mapValue(value); }

// The whole text must match, case included: "Running" is not active, and neither is a status
// missing from this list.
bool studioJobActive(const QString& status) {
  static const QStringList active = {
      QStringLiteral("queued"),  QStringLiteral("leased"),     QStringLiteral("running"),
      QStringLiteral("submitted"), QStringLiteral("polling"), QStringLiteral("processing"),
      QStringLiteral("generating")};
  return active.contains(status);
}

// Null, numbers and other values that are no text count as not active, so a missing status needs
// no test by the caller.
bool studioJobActive(const Json& status) {
  return status.is_string() && studioJobActive(jsonToQString(status));
}

// 16 bytes fill the four 32-bit words exactly. They are copied rather than read through a cast
// pointer, which would break the aliasing rules; the byte order does not matter for random bits.
std::array<quint32, 4> studioRandomWords() {
  const QByteArray bytes = secureRandomBytes(16);
  std::array<quint32, 4> words{};
  std::memcpy(words.data(), bytes.constData(), sizeof(words));
  return words;
}

// For 1000 and {255, 1, 16, 0} the result is "studio-app:1000:ff1100". The words run together
// without padding, so their number of digits varies and the id cannot be split back into them.
QString formatStudioOperationId(qint64 micros, const std::array<quint32, 4>& values) {
  QString id = QStringLiteral("studio-app:") + QString::number(micros) + QLatin1Char(':');
  for (quint32 value : values) id += QString::number(value, 16);
  return id;
}

// The random words keep ids apart even when two calls read the same microsecond.
QString studioOperationId(const Clock& clock) {
  return formatStudioOperationId(clock.microsecondsSinceEpoch(), studioRandomWords());
}

QString studioOperationId() { return studioOperationId(SystemClock::instance()); }

}  // namespace vorlix
