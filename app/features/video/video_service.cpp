/*
 * Talks to the media API for the video pages: each call builds a JSON or form request, awaits the
 * ApiClient and parses the reply into a model type. A product video passes through here in steps:
 * the image is uploaded and analysed, keyframes and video jobs are created and their status loaded
 * by id, then the finished result goes through the quality gate and the merge. Replies that are
 * not objects are read as empty ones, and the calls that cannot go on without a certain field
 * throw ApiRequestException. The service keeps no state between calls beyond the client and its
 * timings, so the caller carries ids, storage keys and reports from one step to the next.
 */
#include "app/features/video/video_service.h"

#include "app/core/json/json_read.h"
#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/net/multipart_form.h"
#include "app/core/net/uri_component.h"
#include "app/features/image/upload_media_type.h"

namespace vorlix {
namespace {

// Coroutine bodies use these named texts (the compiler mishandles string literals made in them).
const QString kPlansPath = QStringLiteral("/api/plans/current");
const QString kModelsPath = QStringLiteral("/api/media/models");
const QString kTemplatesPath = QStringLiteral("/api/media/video-effect-templates");
const QString kVideoGenerationsPath = QStringLiteral("/api/media/video-generations");
// Ends in a slash because the encoded job id is appended directly.
const QString kVideoGenerationPrefix = QStringLiteral("/api/media/video-generations/");
const QString kGenerationsPath = QStringLiteral("/api/media/generations");
// Keyframe jobs live under this path and video jobs under the one above, so an id has to be looked
// up with the load method that matches the call that created it.
const QString kGenerationPrefix = QStringLiteral("/api/media/generations/");
const QString kArtifactsPath = QStringLiteral("/api/media/artifacts");
const QString kComparePath = QStringLiteral("/api/media/keyframes/compare");
const QString kBriefPath = QStringLiteral("/api/media/product-video-brief");
const QString kUploadsPath = QStringLiteral("/api/media/uploads");
const QString kStorageUrlsPath = QStringLiteral("/api/media/storage-urls");
const QString kQualityPath = QStringLiteral("/api/media/product-video-quality");
const QString kMergePath = QStringLiteral("/api/media/video-merge");

const QString kGenerationFailedToStart = QStringLiteral("Video generation failed to start");
// Starts with a space because the frame's role is put in front: a role of "First" gives "First
// frame generation failed to start".
const QString kFrameFailedToStart = QStringLiteral(" frame generation failed to start");
const QString kAnalysisFailed = QStringLiteral("Product analysis failed");
const QString kUploadFailed = QStringLiteral("Image upload failed");
const QString kNoStorageKey = QStringLiteral("Generated video has no storage key");
const QString kPostProductionFailed = QStringLiteral("Video post-production failed");
const QString kPostProductionNoResult = QStringLiteral("Video post-production returned no result");
const QString kFileField = QStringLiteral("file");

// Applies to the history only; the artifact page takes its limit from the caller.
constexpr int kHistoryPageSize = 6;

// Lets the parsers below count on an object: an array, a text or null becomes {}, in which every
// lookup simply finds nothing.
Json bodyObject(const ApiResponse& response) {
  return response.data.is_object() ? response.data : Json::object();
}

// Returns a reference into `object`, or to a shared null when the key is absent. Callers keep the
// body in a named local for as long as they use the result; passing bodyObject(response) directly
// would leave the reference dangling.
const Json& member(const Json& object, const char* key) {
  static const Json none = nullptr;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// Without a value here the create calls treat the job as not started, even though the request
// itself was answered.
std::optional<QString> nonEmptyId(const Json& body) { return json_read::nullableString(member(body, "id")); }

// Starts from an explicit array, so an empty list is sent as [] and not as null. The order of the
// texts is kept.
Json textArray(const QStringList& texts) {
  Json list = Json::array();
  for (const QString& text : texts) list.push_back(jsonString(text));
  return list;
}

// A map key or value as text: a string as it is, anything else as written in JSON.
QString asText(const Json& value) {
  // Strings are taken out before encoding, which would otherwise put quotes around them: "abc"
  // stays abc, while the number 5 becomes the text 5.
  if (value.is_string()) return jsonToQString(value);
  return encodeJson(value);
}

ApiRequestOptions queryOptions(Json query) {
  ApiRequestOptions options;
  options.queryParameters = std::move(query);
  return options;
}

}  // namespace

// Only a pointer to the client is kept, so `api` must outlive the service and any of its calls
// still waiting for a reply.
VideoService::VideoService(ApiClient& api, Timings timings) : api_(&api), timings_(timings) {}

// ---- access, catalog and templates ---------------------------------------------------------------

QCoro::Task<VideoWorkspaceAccess> VideoService::loadAccess() {
  const ApiResponse response = co_await api_->get(kPlansPath);
  co_return VideoWorkspaceAccess::fromJson(bodyObject(response));
}

QCoro::Task<VideoModelCatalog> VideoService::loadCatalog() {
  const ApiResponse response = co_await api_->get(kModelsPath);
  co_return VideoModelCatalog::fromReply(bodyObject(response));
}

// Serves both the list and the single lookup. Without an id it asks for the plain list; with one
// it narrows the query to that template and asks for its prompt as well. Both use the receive
// timeout set aside for templates in the timings.
QCoro::Task<QList<VideoEffectTemplate>> VideoService::requestEffectTemplates(std::optional<QString> templateId) {
  ApiRequestOptions options;
  options.receiveTimeoutMs = timings_.effectTemplateReceiveTimeoutMs;
  if (templateId) {
    Json query = Json::object();
    query["templateId"] = jsonString(*templateId);
    query["includePrompt"] = true;
    options.queryParameters = std::move(query);
  }
  const ApiResponse response = co_await api_->get(kTemplatesPath, std::move(options));
  const Json body = bodyObject(response);
  QList<VideoEffectTemplate> templates;
  const Json& list = member(body, "templates");
  // An absent or mistyped list counts as no templates, not as an error.
  if (!list.is_array()) co_return templates;
  for (const Json& entry : list) {
    if (!entry.is_object()) continue;
    VideoEffectTemplate effect = VideoEffectTemplate::fromJson(entry);
    // A template needs both an id and a name to be kept; one lacking either is dropped without
    // affecting the rest.
    if (!effect.id.isEmpty() && !effect.name.isEmpty()) templates.append(std::move(effect));
  }
  co_return templates;
}

QCoro::Task<QList<VideoEffectTemplate>> VideoService::loadEffectTemplates() {
  co_return co_await requestEffectTemplates(std::nullopt);
}

// The id is taken by value, like the other parameters in this service's coroutines: it is read
// again after the wait, when a caller's temporary could already be gone.
QCoro::Task<std::optional<QString>> VideoService::loadEffectTemplatePrompt(QString templateId) {
  const QList<VideoEffectTemplate> templates = co_await requestEffectTemplates(templateId);
  for (const VideoEffectTemplate& effect : templates) {
    // The id is compared again, so a reply that holds other templates does not supply the wrong
    // prompt. When none matches, the result is nullopt.
    if (effect.id == templateId) co_return effect.prompt;
  }
  co_return std::nullopt;
}

// ---- pages --------------------------------------------------------------------------------------------

QCoro::Task<VideoHistoryPage> VideoService::loadHistoryPage(std::optional<QString> cursor) {
  Json query = Json::object();
  query["limit"] = kHistoryPageSize;
  // A missing and an empty cursor both mean the first page, and the key is then left out. With the
  // cursor "abc" the query holds limit 6 and cursor abc.
  if (cursor && !cursor->isEmpty()) query["cursor"] = jsonString(*cursor);
  ApiRequestOptions options = queryOptions(std::move(query));
  const ApiResponse response = co_await api_->get(kVideoGenerationsPath, std::move(options));
  co_return VideoHistoryPage::fromReply(bodyObject(response));
}

QCoro::Task<MediaArtifactPage> VideoService::loadArtifactPage(std::optional<QString> cursor, int limit) {
  Json query = Json::object();
  query["limit"] = limit;
  // Fixed here, so callers cannot narrow the artifacts by source.
  query["source"] = "all";
  if (cursor && !cursor->isEmpty()) query["cursor"] = jsonString(*cursor);
  ApiRequestOptions options = queryOptions(std::move(query));
  const ApiResponse response = co_await api_->get(kArtifactsPath, std::move(options));
  co_return MediaArtifactPage::fromReply(bodyObject(response));
}

// ---- video jobs -------------------------------------------------------------------------------------------

QCoro::Task<VideoGenerationStatus> VideoService::loadGeneration(QString id) {
  // Encoding keeps the id within one path segment: "a/b" is sent as a%2Fb and cannot point to a
  // deeper path.
  const QString path = kVideoGenerationPrefix + encodeUriComponent(id);
  const ApiResponse response = co_await api_->get(path);
  co_return VideoGenerationStatus::fromJson(bodyObject(response));
}

QCoro::Task<void> VideoService::deleteGeneration(QString id) {
  const QString path = kVideoGenerationPrefix + encodeUriComponent(id);
  // The reply is not looked at; the task completes once the client call does, and an exception
  // from that call passes on to the caller.
  co_await api_->del(path);
}

// Builds one of two request shapes, chosen by whether `templateId` has a value. With a template,
// the prompt travels as templatePrompt and the text lines as templateText, each only when not
// empty. Without one, the prompt is sent as `prompt` even when empty, and `templateTextLines` is
// ignored.
Json VideoService::generationBody(const VideoModelInfo& model, const Json& parameterValues, const QString& firstImageKey,
                                  const std::optional<QString>& endImageKey, const QString& prompt,
                                  const QString& requestId, const std::optional<QString>& templateId,
                                  const QStringList& templateTextLines) {
  Json body = Json::object();
  body["model"] = jsonString(model.id);
  if (templateId) {
    body["templateId"] = jsonString(*templateId);
    if (!prompt.isEmpty()) body["templatePrompt"] = jsonString(prompt);
    if (!templateTextLines.isEmpty()) body["templateText"] = textArray(templateTextLines);
  } else {
    body["prompt"] = jsonString(prompt);
  }
  // Works on a copy, so the flag added next does not reach the caller's values. Parameters that
  // are not an object are replaced by {}.
  Json params = parameterValues.is_object() ? parameterValues : Json::object();
  // Set only for jobs without a template, and it overrides a value of the same name from the
  // caller: {"a": 1} is sent as {"a": 1, "__studio_disable_native_audio": true}.
  if (!templateId) params["__studio_disable_native_audio"] = true;
  body["params"] = std::move(params);
  // The model turns the one or two image keys into its own slots, so this body does not depend on
  // how a given model names them.
  body["image_slots"] = model.imageSlots(firstImageKey, endImageKey);
  body["requestId"] = jsonString(requestId);
  return body;
}

QCoro::Task<QString> VideoService::createGeneration(VideoModelInfo model, Json parameterValues, QString firstImageKey,
                                                    std::optional<QString> endImageKey, QString prompt,
                                                    QString requestId, std::optional<QString> templateId,
                                                    QStringList templateTextLines) {
  Json request = generationBody(model, parameterValues, firstImageKey, endImageKey, prompt, requestId, templateId,
                                templateTextLines);
  // The request is moved into the call and must not be read after this line.
  const ApiResponse response = co_await api_->post(kVideoGenerationsPath, std::move(request));
  const Json body = bodyObject(response);
  const std::optional<QString> id = nonEmptyId(body);
  // The id is the only handle for following the job, so a reply without one is a failure. The body
  // goes along in the exception for the caller to inspect.
  if (!id) throw ApiRequestException(kGenerationFailedToStart, std::nullopt, body);
  co_return *id;
}

// ---- keyframes -------------------------------------------------------------------------------------------

Json VideoService::keyframeBody(const video::ImageModelInfo& model, const QString& outputSize, const QString& prompt,
                                const QString& productImageKey, const QString& requestId) {
  // The product image is passed by its storage key, so it has to be uploaded before a keyframe can
  // be requested.
  Json reference = Json::object();
  reference["storageKey"] = jsonString(productImageKey);
  Json params = Json::object();
  params["output_size"] = jsonString(outputSize);
  Json body = Json::object();
  body["requestId"] = jsonString(requestId);
  body["model"] = jsonString(model.id);
  body["scenario"] = "product_reshoot";
  body["prompt"] = jsonString(prompt);
  // The endpoint takes a list of references; this one always holds exactly the product image.
  body["references"] = Json::array({std::move(reference)});
  // A single picture per request: the opening and closing frames each need their own call.
  body["count"] = 1;
  body["params"] = std::move(params);
  return body;
}

QCoro::Task<QString> VideoService::createKeyframeGeneration(video::ImageModelInfo model, QString outputSize,
                                                            QString prompt, QString productImageKey,
                                                            QString requestId, QString role) {
  Json request = keyframeBody(model, outputSize, prompt, productImageKey, requestId);
  const ApiResponse response = co_await api_->post(kGenerationsPath, std::move(request));
  const Json body = bodyObject(response);
  const std::optional<QString> id = nonEmptyId(body);
  // `role` is used only for this message and is not part of the request, so it has no influence on
  // the frame that is made.
  if (!id) throw ApiRequestException(role + kFrameFailedToStart, std::nullopt, body);
  co_return *id;
}

QCoro::Task<VideoGenerationStatus> VideoService::loadKeyframeGeneration(QString id) {
  const QString path = kGenerationPrefix + encodeUriComponent(id);
  const ApiResponse response = co_await api_->get(path);
  // Parsed into the same status type as a video job, so the code that follows a job can treat both
  // kinds alike.
  co_return VideoGenerationStatus::fromJson(bodyObject(response));
}

// The order of the keys matters: the first is sent as the opening frame and the second as the
// closing one.
QCoro::Task<KeyframeComparison> VideoService::compareKeyframes(QString firstKey, QString endKey) {
  Json request = Json::object();
  request["firstFrameStorageKey"] = jsonString(firstKey);
  request["endFrameStorageKey"] = jsonString(endKey);
  const ApiResponse response = co_await api_->post(kComparePath, std::move(request));
  co_return KeyframeComparison::fromJson(bodyObject(response));
}

// ---- the product image ----------------------------------------------------------------------------------

QCoro::Task<ProductVideoBriefResult> VideoService::analyzeProduct(UploadedProductImage image, QString locale) {
  Json request = Json::object();
  request["storageKey"] = jsonString(image.key);
  request["mimeType"] = jsonString(image.mimeType);
  request["name"] = jsonString(image.name);
  request["locale"] = jsonString(locale);
  const ApiResponse response = co_await api_->post(kBriefPath, std::move(request));
  const Json body = bodyObject(response);
  // Checked before parsing, so that a reply without a brief is reported as a failed analysis and
  // not handed on as a result. The whole body is then parsed, not just the brief.
  if (!member(body, "brief").is_object()) throw ApiRequestException(kAnalysisFailed, std::nullopt, body);
  co_return ProductVideoBriefResult::fromJson(body);
}

QCoro::Task<UploadedProductImage> VideoService::uploadProductImage(QByteArray bytes, QString mimeType,
                                                                   QString fileName) {
  // The form part carries the type that uploadContentType derives from `mimeType`, not the
  // caller's text itself.
  const QByteArray contentType = uploadContentType(mimeType);
  MultipartForm form;
  form.addFile(kFileField, bytes, fileName, contentType);
  const ApiResponse response = co_await api_->post(kUploadsPath, std::move(form));
  const Json body = bodyObject(response);
  UploadedProductImage image = UploadedProductImage::fromJson(body);
  // The key is what later requests send as the storage key, so an upload that returns none is of
  // no use and counts as failed.
  if (image.key.isEmpty()) throw ApiRequestException(kUploadFailed, std::nullopt, body);
  co_return image;
}

QCoro::Task<QMap<QString, QString>> VideoService::resolveStorageUrls(QStringList keys) {
  QMap<QString, QString> urls;
  // With nothing to resolve, the empty map is returned without a request.
  if (keys.isEmpty()) co_return urls;
  Json request = Json::object();
  request["keys"] = textArray(keys);
  const ApiResponse response = co_await api_->post(kStorageUrlsPath, std::move(request));
  const Json body = bodyObject(response);
  const Json& map = member(body, "urls");
  if (!map.is_object()) co_return urls;
  // The entries come from the reply, not from `keys`, so a requested key may be absent from the
  // result and callers have to allow for that. An absent or mistyped `urls` yields an empty map in
  // the same way.
  for (auto it = map.begin(); it != map.end(); ++it) urls.insert(jsonToQString(it.key()), asText(it.value()));
  co_return urls;
}

// ---- quality gate and post-production -----------------------------------------------------------------------

QCoro::Task<ProductVideoQualityReport> VideoService::runQualityGate(Json creativeDirectorPlan,
                                                                    int expectedDurationSeconds, QString modelId,
                                                                    QString prompt, VideoGenerationResult result,
                                                                    QString sourceJobId) {
  // Checked before anything is sent, since the gate finds the video by its storage key and the
  // optional is dereferenced just below.
  if (!result.storageKey || result.storageKey->isEmpty()) throw ApiRequestException(kNoStorageKey);
  Json request = Json::object();
  request["storageKey"] = jsonString(*result.storageKey);
  request["sourceJobId"] = jsonString(sourceJobId);
  request["model"] = jsonString(modelId);
  request["prompt"] = jsonString(prompt);
  // The plan is this coroutine's own copy, so it can be moved into the request without touching
  // the caller's.
  request["creativeDirectorPlan"] = std::move(creativeDirectorPlan);
  request["qualityMode"] = "preview";
  request["expectedDurationSeconds"] = expectedDurationSeconds;
  const ApiResponse response = co_await api_->post(kQualityPath, std::move(request));
  co_return ProductVideoQualityReport::fromJson(bodyObject(response));
}

// Gathers the output of the earlier steps into one merge request: the clips' addresses, the jobs
// they came from, the advertising plan and the quality report.
Json VideoService::mergeBody(const Json& creativeDirectorPlan, const QStringList& sourceJobIds, const QString& modelId,
                             const VideoAdvertisingPlan& plan, const QString& prompt,
                             const ProductVideoQualityReport& qualityReport,
                             const QList<VideoGenerationResult>& results) {
  QStringList urls;
  // The addresses keep the order of `results`. The job ids are sent as a separate list, and
  // nothing here checks that the two have the same length.
  for (const VideoGenerationResult& result : results) urls.append(result.url);
  // Converted once and then read key by key. The object is const, so a lookup cannot add a missing
  // key: VideoAdvertisingPlan::toJson() has to write all six names used below.
  const Json planJson = plan.toJson();
  Json body = Json::object();
  body["videoUrls"] = textArray(urls);
  body["prompt"] = jsonString(prompt);
  body["model"] = jsonString(modelId);
  body["sourceJobIds"] = textArray(sourceJobIds);
  body["subtitles"] = planJson["subtitles"];
  body["textOverlays"] = planJson["textOverlays"];
  body["dubbingCues"] = planJson["dubbingCues"];
  body["dubbingSettings"] = planJson["dubbingSettings"];
  body["targetDurationMs"] = planJson["targetDurationMs"];
  body["durationPolicy"] = "strict";
  // The report is forwarded in its raw form, not rebuilt from the parsed fields.
  body["qualityReport"] = qualityReport.raw;
  body["overlaySafetyReport"] = planJson["overlaySafetyReport"];
  body["creativeDirectorPlan"] = creativeDirectorPlan;
  return body;
}

QCoro::Task<VideoPostProcessResult> VideoService::applyAdvertisingLayer(Json creativeDirectorPlan,
                                                                        QStringList sourceJobIds, QString modelId,
                                                                        VideoAdvertisingPlan plan, QString prompt,
                                                                        ProductVideoQualityReport qualityReport,
                                                                        QList<VideoGenerationResult> results) {
  Json request = mergeBody(creativeDirectorPlan, sourceJobIds, modelId, plan, prompt, qualityReport, results);
  const ApiResponse response = co_await api_->post(kMergePath, std::move(request));
  const Json body = bodyObject(response);
  const Json& data = member(body, "data");
  // Two failures are told apart: a reply without a data array means the merge failed, while an
  // array with no usable entry means it returned no result.
  if (!data.is_array()) throw ApiRequestException(kPostProductionFailed, std::nullopt, body);
  VideoPostProcessResult merged;
  for (const Json& entry : data) {
    if (!entry.is_object()) continue;
    VideoGenerationResult result = VideoGenerationResult::fromJson(entry);
    // Entries that are not objects or have no address are skipped. One good entry is enough to
    // succeed; for [null, 7] nothing is left and the check after the loop throws.
    if (!result.url.isEmpty()) merged.results.append(std::move(result));
  }
  if (merged.results.isEmpty()) throw ApiRequestException(kPostProductionNoResult, std::nullopt, body);
  const Json& audio = member(body, "audioReport");
  // The audio report is optional: when it is absent or not an object, the field keeps its initial
  // value and the merge still counts as successful.
  if (audio.is_object()) merged.audioReport = audio;
  co_return merged;
}

}  // namespace vorlix
