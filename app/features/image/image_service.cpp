/*
 * Translates the image studio's operations into API requests and reads the replies into the image
 * models, leniently: a body of the wrong shape counts as an empty object. Where a reply must carry
 * something to be of use, such as an id, a storage key or bytes, its absence is raised as an
 * ApiRequestException. Long work runs in two steps: a create call returns an id, and the caller
 * passes that id to the matching load call, which asks for the state once, so repeating it is up
 * to the caller. Coroutines take their arguments by value, which keeps them alive across
 * suspension.
 */
#include "app/features/image/image_service.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include "app/core/cache/image_file_cache.h"
#include "app/core/errors.h"
#include "app/core/json/json_read.h"
#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/net/multipart_form.h"
#include "app/core/net/uri_component.h"
#include "app/core/reports/content_report_target.h"
#include "app/features/chat/markdown_image.h"
#include "app/features/image/upload_media_type.h"

namespace vorlix {
namespace {

// Coroutine bodies use these named texts (the compiler mishandles string literals made in them).
const QString kPlansPath = QStringLiteral("/api/plans/current");
const QString kModelsPath = QStringLiteral("/api/media/models");
const QString kArtifactsPath = QStringLiteral("/api/media/artifacts");
const QString kDeleteArtifactPath = QStringLiteral("/api/media/artifacts?storage_key=");
const QString kStorageUrlsPath = QStringLiteral("/api/media/storage-urls");
const QString kUploadsPath = QStringLiteral("/api/media/uploads");
const QString kAnalyzePath = QStringLiteral("/api/media/analyze");
const QString kAnalysisPathPrefix = QStringLiteral("/api/media/analyze/");
const QString kGenerationsPath = QStringLiteral("/api/media/generations");
const QString kGenerationPathPrefix = QStringLiteral("/api/media/generations/");
const QString kIconExportsPath = QStringLiteral("/api/media/icon-exports");

// Messages for replies that arrived without the part the caller needs; each is thrown by one
// method below.
const QString kUploadFailed = QStringLiteral("Image upload failed");
const QString kAnalysisFailedToStart = QStringLiteral("Image analysis failed to start");
const QString kDownloadFailed = QStringLiteral("Image download failed");
const QString kGenerationFailedToStart = QStringLiteral("Image generation failed to start");
const QString kIconExportFailed = QStringLiteral("Icon export failed");

const QString kFileField = QStringLiteral("file");
const QString kReportSurface = QStringLiteral("image_result");
const QString kReportReference = QStringLiteral("image_generation");
const QString kOriginalSize = QStringLiteral("original");

constexpr int kArtifactPageSize = 24;

// A reply body as an object: a missing body, or one of another shape, reads as empty.
Json bodyObject(const ApiResponse& response) {
  return response.data.is_object() ? response.data : Json::object();
}

// Returns a reference into the object, or to a shared null when the key is absent. The object must
// outlive the result, which is why callers first store the body in a local instead of passing the
// temporary from bodyObject.
const Json& member(const Json& object, const char* key) {
  static const Json none = nullptr;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// The text of a non-empty string, else nothing.
std::optional<QString> nonEmptyText(const Json& object, const char* key) {
  return json_read::nullableString(member(object, key));
}

bool isHttpUrl(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid()) return false;
  const QString scheme = url.scheme();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  // A file that cannot be opened reads as empty, which loadImageBytes then reports as a failed
  // download.
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

// The text with its %XX escapes decoded as UTF-8; a malformed escape or byte sequence leaves
// the text as it came rather than losing the name.
QString percentDecodedOrAsIs(const QString& text) {
  // Finds a percent sign not followed by two hex digits. "a%20b" has none and becomes "a b", while
  // "100%.png" matches and is returned unchanged.
  static const QRegularExpression badEscape(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
  if (badEscape.match(text).hasMatch()) return text;
  const QByteArray bytes = QByteArray::fromPercentEncoding(text.toUtf8());
  // Stateless makes a sequence cut off at the end count as an error instead of being held for more
  // input: "%E4%BD" is an incomplete character, so the original text is returned.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = decoder.decode(bytes);
  return decoder.hasError() ? text : decoded;
}

// "original" as it is; a pixel edge as a JSON integer.
Json iconSizeValue(const QString& size) {
  if (size == kOriginalSize) return jsonString(size);
  bool ok = false;
  const int edge = size.toInt(&ok);
  // Thrown while the request is still being built, so a size such as "big" or an empty text never
  // reaches the server; "512" becomes the number 512.
  if (!ok) throw FormatException(QStringLiteral("Invalid icon size \"%1\"").arg(size));
  return edge;
}

QString exportMimeType(const HttpHeaders& headers, const QString& format) {
  const QString contentType = headers.value(QStringLiteral("content-type"));
  // Without a content-type header the type is formed from the requested format: "png" gives
  // "image/png".
  return contentType.isEmpty() ? QStringLiteral("image/") + format : contentType;
}

}  // namespace

// Only the addresses of the client and the cache are kept, so both must outlive the service and
// its running coroutines.
ImageService::ImageService(ApiClient& api, ImageFileCache& imageCache)
    : api_(&api), imageCache_(&imageCache), reports_(api) {}

ImageService::~ImageService() = default;

// ---- access, models and the gallery -----------------------------------------------------------

QCoro::Task<ImageWorkspaceAccess> ImageService::loadAccess() {
  const ApiResponse response = co_await api_->get(kPlansPath);
  co_return ImageWorkspaceAccess::fromJson(bodyObject(response));
}

// Reads the list at models.image of the reply. A missing level gives an empty list, not an error,
// and entries without an id are dropped, since generationBody sends the id to name the model.
QCoro::Task<QList<ImageModelInfo>> ImageService::loadModels() {
  const ApiResponse response = co_await api_->get(kModelsPath);
  const Json body = bodyObject(response);
  QList<ImageModelInfo> models;
  const Json& catalogue = member(body, "models");
  if (!catalogue.is_object()) co_return models;
  const Json& images = member(catalogue, "image");
  if (!images.is_array()) co_return models;
  for (const Json& entry : images) {
    if (!entry.is_object()) continue;
    ImageModelInfo model = ImageModelInfo::fromJson(entry);
    if (!model.id.isEmpty()) models.append(std::move(model));
  }
  co_return models;
}

QCoro::Task<ImageArtifactPage> ImageService::loadArtifacts(std::optional<QString> cursor) {
  Json query = Json::object();
  query["limit"] = kArtifactPageSize;
  query["source"] = "all";
  query["kind"] = "image";
  // An absent or empty cursor asks for the first page. Later pages are reached by passing the
  // nextCursor of the previous page back in.
  if (cursor && !cursor->isEmpty()) query["cursor"] = jsonString(*cursor);
  ApiRequestOptions options;
  options.queryParameters = std::move(query);
  const ApiResponse response = co_await api_->get(kArtifactsPath, std::move(options));
  const Json body = bodyObject(response);
  ImageArtifactPage page;
  const Json& data = member(body, "data");
  // Without a list the page keeps its defaults, hasMore false and no cursor, so paging ends here.
  if (!data.is_array()) co_return page;
  for (const Json& entry : data) {
    if (!entry.is_object()) continue;
    ImageArtifact artifact = ImageArtifact::fromJson(entry);
    // Dropping entries can leave a page with fewer items than the limit, or none, while hasMore is
    // true. Callers must go by hasMore and the cursor, not by the number of items.
    if (artifact.url.isEmpty() || !artifact.mimeType.startsWith(QLatin1String("image/"))) continue;
    page.items.append(std::move(artifact));
  }
  page.hasMore = json_read::isTrue(member(body, "hasMore"));
  page.nextCursor = nonEmptyText(body, "nextCursor");
  co_return page;
}

QCoro::Task<void> ImageService::deleteArtifact(QString storageKey) {
  // The key is escaped because it follows "storage_key=" directly; a raw "&" or "#" in it would
  // end the value early.
  const QString path = kDeleteArtifactPath + encodeUriComponent(storageKey);
  co_await api_->del(path);
}

QCoro::Task<QMap<QString, QString>> ImageService::loadStorageUrls(QStringList storageKeys) {
  QMap<QString, QString> urls;
  // No keys means no request.
  if (storageKeys.isEmpty()) co_return urls;
  Json keys = Json::array();
  for (const QString& key : storageKeys) keys.push_back(jsonString(key));
  Json request = Json::object();
  request["keys"] = std::move(keys);
  const ApiResponse response = co_await api_->post(kStorageUrlsPath, std::move(request));
  const Json body = bodyObject(response);
  const Json& map = member(body, "urls");
  if (!map.is_object()) co_return urls;
  for (auto it = map.begin(); it != map.end(); ++it) {
    // Values that are not strings are skipped, so the map may lack some of the requested keys and
    // a caller must check for each one.
    if (it.value().is_string()) urls.insert(jsonToQString(it.key()), jsonToQString(it.value()));
  }
  co_return urls;
}

// ---- references and analysis ------------------------------------------------------------------

QCoro::Task<UploadedReferenceImage> ImageService::uploadReference(QByteArray bytes, QString mimeType,
                                                                  QString fileName) {
  const QByteArray contentType = uploadContentType(mimeType);
  MultipartForm form;
  form.addFile(kFileField, bytes, fileName, contentType);
  const ApiResponse response = co_await api_->post(kUploadsPath, std::move(form));
  const Json body = bodyObject(response);
  UploadedReferenceImage uploaded = UploadedReferenceImage::fromJson(body);
  // The storage key is what analysis and generation requests use to refer to the image, so a reply
  // without it is a failure even though the request itself succeeded. The body goes along in the
  // exception.
  if (uploaded.storageKey.isEmpty()) throw ApiRequestException(kUploadFailed, std::nullopt, body);
  co_return uploaded;
}

// Starts an analysis of one reference and returns its id for loadMaterialAnalysis. The reference
// must already be uploaded, as only its storage key, type and name are sent, not its bytes.
QCoro::Task<QString> ImageService::createVirtualStylingAnalysis(QString locale, QString purpose,
                                                                UploadedReferenceImage reference) {
  Json material = Json::object();
  material["type"] = "image";
  material["storageKey"] = jsonString(reference.storageKey);
  material["mimeType"] = jsonString(reference.mimeType);
  material["name"] = jsonString(reference.name);
  Json request = Json::object();
  request["purpose"] = jsonString(purpose);
  request["locale"] = jsonString(locale);
  // The endpoint takes a list of materials; this call always sends exactly one.
  request["materials"] = Json::array();
  request["materials"].push_back(std::move(material));
  const ApiResponse response = co_await api_->post(kAnalyzePath, std::move(request));
  const Json body = bodyObject(response);
  const std::optional<QString> id = nonEmptyText(body, "id");
  if (!id) throw ApiRequestException(kAnalysisFailedToStart, std::nullopt, body);
  co_return *id;
}

QCoro::Task<MaterialAnalysisStatus> ImageService::loadMaterialAnalysis(QString analysisId) {
  // Escaping keeps the id within a single path segment, even if it holds a slash.
  const QString path = kAnalysisPathPrefix + encodeUriComponent(analysisId);
  const ApiResponse response = co_await api_->get(path);
  co_return MaterialAnalysisStatus::fromJson(bodyObject(response));
}

// ---- image bytes and reports --------------------------------------------------------------------

QCoro::Task<QByteArray> ImageService::loadImageBytes(QString url) {
  QByteArray bytes;
  if (url.startsWith(QLatin1String("data:image/"))) {
    bytes = dataImageBytes(url).value_or(QByteArray());
  } else if (isHttpUrl(url)) {
    // The cache answers with the path of a local file, which is then read whole into memory.
    const QString file = co_await imageCache_->getFile(url);
    bytes = readFile(file);
  } else if (url.startsWith(QLatin1Char('/'))) {
    const ApiResponse response = co_await api_->getBytes(url);
    bytes = response.bytes;
  }
  // One check covers each way to end up with nothing: an undecodable data URI, an unreadable cache
  // file, an empty reply or an unsupported address. A caller that gets a result can rely on it not
  // being empty.
  if (bytes.isEmpty()) throw ApiRequestException(kDownloadFailed);
  co_return bytes;
}

QCoro::Task<void> ImageService::reportImage(QString storageKey, QString reportId, QString reason,
                                            QString details) {
  // The storage key is given twice, inside the content object and as the only entry of the
  // target's list.
  Json content = Json::object();
  content["storage_key"] = jsonString(storageKey);
  ContentReportTarget target(kReportSurface, kReportReference, content, QStringList{storageKey});
  co_await reports_.submit(std::move(target), std::move(reportId), std::move(reason), std::move(details));
}

// ---- generation jobs -------------------------------------------------------------------------------

Json ImageService::generationBody(const ImageModelInfo& model, ImageScenario scenario, const QString& prompt,
                                  const Json& params, const Json& references, int count,
                                  const QString& requestId, const std::optional<Json>& scenarioConfig,
                                  const ImageGenerationExtras& extras) {
  // Builds the job request without sending it. Optional parts (promptMaterials, locale,
  // presetKeys, scenarioConfig) are left out entirely when not given, while references, count and
  // params are present in every request. The count is passed on unchecked, so its range is the
  // caller's duty.
  Json body = Json::object();
  // Comes from the caller and is not generated here, so a repeated call with the same id sends the
  // same id.
  body["requestId"] = jsonString(requestId);
  if (!extras.promptReferences.isEmpty()) {
    Json materials = Json::array();
    for (const UploadedReferenceImage& reference : extras.promptReferences) {
      Json material = Json::object();
      material["storageKey"] = jsonString(reference.storageKey);
      material["mimeType"] = jsonString(reference.mimeType);
      material["name"] = jsonString(reference.name);
      materials.push_back(std::move(material));
    }
    body["promptMaterials"] = std::move(materials);
  }
  if (extras.locale) body["locale"] = jsonString(*extras.locale);
  body["model"] = jsonString(model.id);
  body["scenario"] = jsonString(imageScenarioWireKey(scenario));
  body["prompt"] = jsonString(prompt);
  if (!extras.presetKeys.isEmpty()) {
    Json keys = Json::array();
    for (const QString& key : extras.presetKeys) keys.push_back(jsonString(key));
    body["presetKeys"] = std::move(keys);
  }
  // Absence and wrong shape differ: no config omits the key, whereas a config that is not an
  // object, say a list, is sent as {}.
  if (scenarioConfig) body["scenarioConfig"] = scenarioConfig->is_object() ? *scenarioConfig : Json::object();
  // A value of the wrong type is replaced by an empty list, and params below by an empty object,
  // so the server sees the same types each time.
  body["references"] = references.is_array() ? references : Json::array();
  body["count"] = count;
  body["params"] = params.is_object() ? params : Json::object();
  return body;
}

QCoro::Task<QString> ImageService::createGeneration(ImageModelInfo model, ImageScenario scenario, QString prompt,
                                                    Json params, Json references, int count, QString requestId,
                                                    std::optional<Json> scenarioConfig,
                                                    ImageGenerationExtras extras) {
  Json request = generationBody(model, scenario, prompt, params, references, count, requestId, scenarioConfig, extras);
  const ApiResponse response = co_await api_->post(kGenerationsPath, std::move(request));
  const Json body = bodyObject(response);
  const std::optional<QString> id = nonEmptyText(body, "id");
  // Without an id the job could not be polled, so the start counts as failed even if the reply was
  // otherwise fine.
  if (!id) throw ApiRequestException(kGenerationFailedToStart, std::nullopt, body);
  co_return *id;
}

QCoro::Task<ImageGenerationStatus> ImageService::loadGeneration(QString jobId) {
  const QString path = kGenerationPathPrefix + encodeUriComponent(jobId);
  // A poll that hangs must end, so the caller can tell an outage from a slow job.
  ApiRequestOptions options;
  options.receiveTimeoutMs = pollReceiveTimeoutMs_;
  const ApiResponse response = co_await api_->get(path, std::move(options));
  // An empty or oddly shaped body is read as {} and leaves its meaning to fromJson; this method
  // itself throws nothing for it.
  co_return ImageGenerationStatus::fromJson(bodyObject(response));
}

// ---- icon export ------------------------------------------------------------------------------------

QString ImageService::exportFileName(const HttpHeaders& headers, const QString& format) {
  // The dedicated header wins and is taken without percent-decoding; content-disposition is
  // consulted only when it is missing or empty.
  QString name = headers.value(QStringLiteral("x-export-filename"));
  if (name.isEmpty()) {
    // Accepts the plain, quoted and extended forms. From filename*=UTF-8''my%20icon.png it
    // captures "my%20icon.png", decoded below to "my icon.png"; from filename="a.png" it captures
    // a.png. If the header has several such parts, the first one counts.
    static const QRegularExpression disposition(QStringLiteral(R"(filename\*?=(?:UTF-8''|["'])?([^"';]+))"),
                                                QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = disposition.match(headers.value(QStringLiteral("content-disposition")));
    if (match.hasMatch()) name = percentDecodedOrAsIs(match.captured(1));
  }
  // Only the last path segment: a name from the server never names a folder.
  const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
  // Cutting must follow the decoding, because an escaped separator shows up only then: "a%2Fb.png"
  // becomes "a/b.png" and then "b.png". Taking the later of both separators also handles mixed
  // paths: in "a/b\c.svg" they stand at 1 and 3, leaving "c.svg".
  if (cut >= 0) name = name.mid(cut + 1);
  // Tested after the cut, as a name ending in a separator, like "icons/", leaves nothing; for the
  // format "png" the result is then "icon-maker.png".
  if (name.isEmpty()) name = QStringLiteral("icon-maker.") + format;
  return name;
}

QCoro::Task<ImageExportFile> ImageService::exportIcon(QString format, QString size, QString storageKey) {
  Json request = Json::object();
  request["storageKey"] = jsonString(storageKey);
  request["format"] = jsonString(format);
  // May throw for an invalid size, before anything is posted.
  request["size"] = iconSizeValue(size);
  const ApiResponse response = co_await api_->postBytes(kIconExportsPath, std::move(request));
  // Upholds the rule that an ImageExportFile never has empty bytes.
  if (response.bytes.isEmpty()) throw ApiRequestException(kIconExportFailed);
  ImageExportFile file;
  file.bytes = response.bytes;
  // Both values are derived from the reply headers, with the requested format as the fallback, so
  // the file has a name and a type even when the server sends neither.
  file.fileName = exportFileName(response.headers, format);
  file.mimeType = exportMimeType(response.headers, format);
  co_return file;
}

}  // namespace vorlix
