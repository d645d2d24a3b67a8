#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/core/json/json.h"
#include "app/features/video/video_models.h"

namespace vorlix {

class ApiClient;

// The product video's client of the platform API: one call per server operation, replies read
// into the video records (an absent reply reads as an empty object). It keeps no state, cache,
// poll or retry of its own; failures of the request itself come from the API client unchanged.
// Its own failures are ApiRequestException with a fixed message, no status and the reply as
// payload: "Video generation failed to start", "<role> frame generation failed to start",
// "Product analysis failed", "Image upload failed", "Generated video has no storage key",
// "Video post-production failed" and "Video post-production returned no result".
// The durations the service fixes; tests run them short.
struct VideoServiceTimings {
  // Longest wait for reply data of the effect-template requests.
  int effectTemplateReceiveTimeoutMs = 15000;
};

class VideoService {
 public:
  using Timings = VideoServiceTimings;

  // `api` must outlive the service.
  explicit VideoService(ApiClient& api, Timings timings = Timings());

  ApiClient& apiClient() const { return *api_; }

  QCoro::Task<VideoWorkspaceAccess> loadAccess();
  QCoro::Task<VideoModelCatalog> loadCatalog();
  // The templates with an id and a name (no prompts).
  QCoro::Task<QList<VideoEffectTemplate>> loadEffectTemplates();
  // The prompt of that template; none when the reply lists no such template or it has none.
  QCoro::Task<std::optional<QString>> loadEffectTemplatePrompt(QString templateId);
  // Six history jobs after `cursor` when it is not empty.
  QCoro::Task<VideoHistoryPage> loadHistoryPage(std::optional<QString> cursor = std::nullopt);
  // Media of every kind and source.
  QCoro::Task<MediaArtifactPage> loadArtifactPage(std::optional<QString> cursor = std::nullopt, int limit = 24);
  QCoro::Task<VideoGenerationStatus> loadGeneration(QString id);
  QCoro::Task<void> deleteGeneration(QString id);
  // Starts a video job; its id. Without a template the prompt is sent (even empty) and native
  // audio is switched off; with one the template id, a non-empty prompt as the template prompt
  // and the text lines when there are any.
  QCoro::Task<QString> createGeneration(VideoModelInfo model, Json parameterValues, QString firstImageKey,
                                        std::optional<QString> endImageKey, QString prompt, QString requestId,
                                        std::optional<QString> templateId = std::nullopt,
                                        QStringList templateTextLines = {});
  // Starts a keyframe image job ("first" or "last" role) from the product image; its id.
  QCoro::Task<QString> createKeyframeGeneration(video::ImageModelInfo model, QString outputSize, QString prompt,
                                                QString productImageKey, QString requestId, QString role);
  QCoro::Task<VideoGenerationStatus> loadKeyframeGeneration(QString id);
  QCoro::Task<KeyframeComparison> compareKeyframes(QString firstKey, QString endKey);
  QCoro::Task<ProductVideoBriefResult> analyzeProduct(UploadedProductImage image, QString locale);
  // One multipart part "file"; a MIME type that does not parse fails with FormatException
  // before anything is sent.
  QCoro::Task<UploadedProductImage> uploadProductImage(QByteArray bytes, QString mimeType, QString fileName);
  // Storage key -> URL (both as text) for the keys the server answers; no keys send nothing.
  QCoro::Task<QMap<QString, QString>> resolveStorageUrls(QStringList keys);
  // Fails before sending when the result has no storage key.
  QCoro::Task<ProductVideoQualityReport> runQualityGate(Json creativeDirectorPlan, int expectedDurationSeconds,
                                                        QString modelId, QString prompt, VideoGenerationResult result,
                                                        QString sourceJobId);
  QCoro::Task<VideoPostProcessResult> applyAdvertisingLayer(Json creativeDirectorPlan, QStringList sourceJobIds,
                                                            QString modelId, VideoAdvertisingPlan plan, QString prompt,
                                                            ProductVideoQualityReport qualityReport,
                                                            QList<VideoGenerationResult> results);

  // The request bodies, keys in the platform's order.
  static Json generationBody(const VideoModelInfo& model, const Json& parameterValues, const QString& firstImageKey,
                             const std::optional<QString>& endImageKey, const QString& prompt,
                             const QString& requestId, const std::optional<QString>& templateId,
                             const QStringList& templateTextLines);
  static Json keyframeBody(const video::ImageModelInfo& model, const QString& outputSize, const QString& prompt,
                           const QString& productImageKey, const QString& requestId);
  static Json mergeBody(const Json& creativeDirectorPlan, const QStringList& sourceJobIds, const QString& modelId,
                        const VideoAdvertisingPlan& plan, const QString& prompt,
                        const ProductVideoQualityReport& qualityReport, const QList<VideoGenerationResult>& results);

 private:
  QCoro::Task<QList<VideoEffectTemplate>> requestEffectTemplates(std::optional<QString> templateId);

  ApiClient* api_;
  Timings timings_;
};

}  // namespace vorlix
