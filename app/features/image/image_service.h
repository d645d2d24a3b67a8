#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/core/json/json.h"
#include "app/core/reports/content_report_service.h"
#include "app/features/image/image_models.h"

namespace vorlix {

class ApiClient;
class ImageFileCache;
class HttpHeaders;

// The optional parts of a generation request.
struct ImageGenerationExtras {
  std::optional<QString> locale;  // a language code
  QStringList presetKeys;
  // Sent as "promptMaterials" (text to image sends its references this way).
  QList<UploadedReferenceImage> promptReferences;
};

// The image studio's client of the platform API: one call per server operation, returning
// models read leniently (a reply of the wrong shape never fails; a missing body reads as an
// empty object). Failures of the request itself come from the API client unchanged; the
// service raises ApiRequestException itself only with "Image upload failed", "Image analysis
// failed to start", "Image download failed", "Image generation failed to start" and "Icon
// export failed". It keeps no state between calls, so calls may run side by side.
class ImageService {
 public:
  // `api` and `imageCache` must outlive the service.
  ImageService(ApiClient& api, ImageFileCache& imageCache);
  ~ImageService();

  ApiClient& apiClient() const { return *api_; }
  ImageFileCache& imageCache() const { return *imageCache_; }

  // GET "/api/plans/current".
  QCoro::Task<ImageWorkspaceAccess> loadAccess();
  // The image models of GET "/api/media/models" that have an id, in reply order.
  QCoro::Task<QList<ImageModelInfo>> loadModels();
  // One gallery page of 24 (all sources, images only), after `cursor` when it is not empty.
  // Keeps the items with a URL and an "image/" MIME type.
  QCoro::Task<ImageArtifactPage> loadArtifacts(std::optional<QString> cursor = std::nullopt);
  QCoro::Task<void> deleteArtifact(QString storageKey);
  // Storage key -> URL for the keys the server knows; no keys send nothing.
  QCoro::Task<QMap<QString, QString>> loadStorageUrls(QStringList storageKeys);
  // Uploads one image as the multipart file part "file". A MIME type that does not parse
  // fails with FormatException before anything is sent.
  QCoro::Task<UploadedReferenceImage> uploadReference(QByteArray bytes, QString mimeType, QString fileName);
  // Starts an analysis of the reference for `purpose`; its id.
  QCoro::Task<QString> createVirtualStylingAnalysis(QString locale, QString purpose,
                                                    UploadedReferenceImage reference);
  QCoro::Task<MaterialAnalysisStatus> loadMaterialAnalysis(QString analysisId);
  // The bytes of an image (never empty): a "data:image/" URI decoded, an http(s) URL through
  // the image cache, a path beginning "/" from the API; anything else fails.
  QCoro::Task<QByteArray> loadImageBytes(QString url);
  // Reports a generated image by its storage key.
  QCoro::Task<void> reportImage(QString storageKey, QString reportId, QString reason, QString details);

  // Creates a generation job; its id. `params` is an object of model parameters, `references`
  // an array of objects of texts ("storageKey", and "role" where the tool gives roles),
  // `scenarioConfig` an object or nothing.
  QCoro::Task<QString> createGeneration(ImageModelInfo model, ImageScenario scenario, QString prompt, Json params,
                                        Json references, int count, QString requestId,
                                        std::optional<Json> scenarioConfig, ImageGenerationExtras extras = {});
  // One status read; a reply silent for pollReceiveTimeoutMs fails as a transport failure.
  QCoro::Task<ImageGenerationStatus> loadGeneration(QString jobId);
  int pollReceiveTimeoutMs() const { return pollReceiveTimeoutMs_; }
  void setPollReceiveTimeoutMs(int ms) { pollReceiveTimeoutMs_ = ms; }

  // Has the platform render an icon in `format` ("png", "webp" or "svg") at `size`: "original",
  // or a pixel edge in decimal ("256"), which is sent as a JSON integer.
  QCoro::Task<ImageExportFile> exportIcon(QString format, QString size, QString storageKey);

  // The request body of createGeneration, keys in the platform's order.
  static Json generationBody(const ImageModelInfo& model, ImageScenario scenario, const QString& prompt,
                             const Json& params, const Json& references, int count, const QString& requestId,
                             const std::optional<Json>& scenarioConfig, const ImageGenerationExtras& extras);
  // The name an exported file is offered under: "x-export-filename", else the content
  // disposition's file name (percent-decoded), reduced to its last path segment; else
  // "icon-maker." + format.
  static QString exportFileName(const HttpHeaders& headers, const QString& format);

 private:
  ApiClient* api_;
  ImageFileCache* imageCache_;
  int pollReceiveTimeoutMs_ = 30000;
  ContentReportService reports_;
};

}  // namespace vorlix
