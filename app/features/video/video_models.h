#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/core/auth/plan_workspace_access.h"
#include "app/core/json/json.h"

namespace vorlix {

// The product-video feature's records of the platform's media endpoints and of its draft.
// Every reader is lenient: a missing key, a null or a value of the wrong kind gives the
// field's default, and unusable list entries are dropped at read time.

// One tunable parameter of a video model.
struct VideoParameter {
  QString name;
  QString type;  // compared with "boolean", "integer", "number" and "array"
  std::optional<QString> label;
  bool required = false;
  Json defaultValue = nullptr;  // as sent; null when none
  QList<Json> enumValues;

  static VideoParameter fromJson(const Json& json);

  // For "duration" with options: only the options 5, 10 and 15 (as integers, in list order),
  // the default one of them (the model's own when it is one, else the first). Any other
  // parameter, or one left without options, unchanged.
  VideoParameter productPromoVersion() const;

  bool operator==(const VideoParameter&) const = default;
};

// One media input slot of a video model.
struct StudioMediaParameter {
  QString name;   // the key a storage key is sent under, e.g. "first_frame"
  QString kind;   // "array" takes a list of storage keys
  QString media;  // "image" or "video"
  bool required = false;

  static StudioMediaParameter fromJson(const Json& json);

  bool acceptsMultiple() const { return kind == QLatin1String("array"); }

  bool operator==(const StudioMediaParameter&) const = default;
};

// One video model of the catalog.
struct VideoModelInfo {
  QString id;
  QString label;
  QList<VideoParameter> parameters;             // named ones, in catalog order
  QList<StudioMediaParameter> mediaParameters;  // with a name and a media kind
  bool advancedConditionalModel = false;
  bool acceptsImages = true;
  bool isDefault = false;
  bool supportsAudioGeneration = false;

  static VideoModelInfo fromJson(const Json& json);

  // Whether the model can make a product video from one photo: not an advanced conditional
  // model, accepts images, needs no input video, has a product image slot, and its duration
  // offers 5, 10 and 15 seconds.
  bool supportsProductPromo() const;
  // The slot that takes the product image or first frame: required slots first, then by the
  // preferred names, ties in catalog order.
  std::optional<StudioMediaParameter> primaryImageParameter() const;
  // The first image slot named "last_frame", "last_frame_url" or "last_frame_image".
  std::optional<StudioMediaParameter> endImageParameter() const;
  bool supportsEndFrame() const { return endImageParameter().has_value(); }
  // The parameters shown as settings: not the prompt, no arrays, no media slot names; each in
  // its product-video version.
  QList<VideoParameter> visibleParameters() const;
  // Name -> starting value of the visible parameters (portrait preferred for aspect ratios,
  // else the default, else the first option); those with none are left out.
  Json defaultParameterValues() const;
  // The "image_slots" of a job request for the first key and the optional end key.
  Json imageSlots(const QString& firstKey, const std::optional<QString>& endKey) const;
};

namespace video {

// The keyframe model of the product video (an image model of the same catalog; the image
// studio's model record is another type).
struct ImageModelInfo {
  QString id;
  QString label;
  bool supportsProductReshoot = true;
  bool isDefault = false;

  static ImageModelInfo fromJson(const Json& json);

  bool operator==(const ImageModelInfo&) const = default;
};

}  // namespace video

// The catalog reply of GET "/api/media/models": product-capable video models and keyframe
// models with an id, in the server's order.
struct VideoModelCatalog {
  QList<VideoModelInfo> videoModels;
  QList<video::ImageModelInfo> frameModels;

  // From the whole reply; a reply without a "models" object gives an empty catalog.
  static VideoModelCatalog fromReply(const Json& reply);

  // The first frame model that can reshoot products and is the default; else the first that
  // can reshoot; else none.
  std::optional<video::ImageModelInfo> preferredFrameModel() const;
};

struct VideoEffectTemplate {
  QString id;
  QString name;
  std::optional<QString> previewUrl;
  std::optional<QString> titleZh;
  std::optional<QString> titleEn;
  std::optional<QString> prompt;
  int textLineLimit = 0;  // 0 to 6; only a JSON integer counts

  static VideoEffectTemplate fromJson(const Json& json);

  bool operator==(const VideoEffectTemplate&) const = default;
};

struct VideoWorkspaceAccess : PlanWorkspaceAccess {
  // The plan's rule under "menu.video".
  static VideoWorkspaceAccess fromJson(const Json& json) { return {PlanWorkspaceAccess::fromJson(json, "menu.video")}; }
};

// One video job of the history.
struct VideoGenerationJob {
  QString id;
  QString prompt;
  QString model;
  QString status;
  std::optional<qint64> durationSeconds;
  std::optional<QDateTime> createdAt;

  static VideoGenerationJob fromJson(const Json& json);
};

// One generated media file.
struct VideoGenerationResult {
  QString url;
  std::optional<QString> downloadUrl;
  std::optional<QString> storageKey;

  static VideoGenerationResult fromJson(const Json& json);

  bool operator==(const VideoGenerationResult&) const = default;
};

// The state of a video job or a keyframe image job.
struct VideoGenerationStatus {
  QString status;
  QList<VideoGenerationResult> results;  // with a URL
  std::optional<QString> error;

  static VideoGenerationStatus fromJson(const Json& json);

  bool isTemplateAudioCopyrightFailure() const;
};

struct UploadedProductImage {
  QString key;  // the storage key
  QString mimeType;
  QString name;
  qint64 size = 0;

  static UploadedProductImage fromJson(const Json& json);
  Json toJson() const;

  bool operator==(const UploadedProductImage&) const = default;
};

// One stored media item, image or video, uploaded or generated.
struct VideoArtifact {
  QString storageKey;
  QString name;
  QString mimeType;
  QString url;
  std::optional<QString> downloadUrl;
  std::optional<QString> thumbnailUrl;
  QString source;  // "uploaded" or "generated"
  std::optional<QString> modelLabel;
  std::optional<QDateTime> createdAt;

  static VideoArtifact fromJson(const Json& json);

  bool isImage() const { return mimeType.startsWith(QLatin1String("image/")); }
  bool isVideo() const { return mimeType.startsWith(QLatin1String("video/")); }
  UploadedProductImage productImage() const;
  VideoGenerationResult result() const;

  bool operator==(const VideoArtifact&) const = default;
};

struct MediaArtifactPage {
  QList<VideoArtifact> artifacts;  // with a URL
  bool hasMore = false;
  std::optional<QString> nextCursor;

  static MediaArtifactPage fromReply(const Json& reply);
};

struct VideoHistoryPage {
  QList<VideoGenerationJob> jobs;  // with an id
  bool hasMore = false;
  std::optional<QString> nextCursor;

  static VideoHistoryPage fromReply(const Json& reply);
};

struct ProductVideoSuggestion {
  QString title;
  QString text;
  QString prompt;

  static ProductVideoSuggestion fromJson(const Json& json);
  Json toJson() const;

  bool operator==(const ProductVideoSuggestion&) const = default;
};

struct ProductVideoOption {
  QString title;
  QString description;
  QString prompt;
  QStringList colors;

  static ProductVideoOption fromJson(const Json& json);
  Json toJson() const;

  bool operator==(const ProductVideoOption&) const = default;
};

// The platform's analysis of a product photo.
struct ProductVideoBrief {
  QString locale;
  QString productName;
  QString promptProductName;
  QString summary;
  QString promptSummary;
  QList<ProductVideoSuggestion> productNameSuggestions;
  QList<ProductVideoSuggestion> sellingPointSuggestions;
  QList<ProductVideoSuggestion> brandStyleSuggestions;
  QList<ProductVideoSuggestion> videoDirectionSuggestions;
  QList<ProductVideoOption> colorPalettes;
  QList<ProductVideoOption> targetAudiences;
  QList<ProductVideoOption> environments;
  QList<ProductVideoOption> adConcepts;

  static ProductVideoBrief fromJson(const Json& json);
  Json toJson() const;

  bool operator==(const ProductVideoBrief&) const = default;
};

struct ProductVideoBriefResult {
  ProductVideoBrief brief;
  bool fallback = false;  // general recommendations instead of an analysis of this product
  std::optional<QString> fallbackCategory;

  static ProductVideoBriefResult fromJson(const Json& json);
  Json toJson() const;

  bool operator==(const ProductVideoBriefResult&) const = default;
};

// A generated opening or closing frame; made by the client.
struct ProductKeyframe {
  QString storageKey;  // empty when the result had none
  QString url;
  QString role;  // "first" or "last"

  static ProductKeyframe fromResult(const VideoGenerationResult& result, const QString& role);

  bool operator==(const ProductKeyframe&) const = default;
};

struct KeyframeComparison {
  bool tooSimilar = false;

  static KeyframeComparison fromJson(const Json& json);
};

// The quality gate's reply, kept whole and sent back unread with the merge request.
struct ProductVideoQualityReport {
  Json raw = Json::object();

  static ProductVideoQualityReport fromJson(const Json& json);
};

struct VideoPostProcessResult {
  QList<VideoGenerationResult> results;  // never empty
  std::optional<Json> audioReport;       // an object
};

// What the post-production lays over the video: subtitle cues, timed text overlays, narration
// cues and settings, the overlay safety report and the target length.
struct VideoAdvertisingPlan {
  Json subtitles = Json::array();
  Json textOverlays = Json::array();
  Json dubbingCues = Json::array();
  Json dubbingSettings = Json::object();
  Json overlaySafetyReport = Json::object();
  qint64 targetDurationMs = 0;

  // The lists and maps leniently (entries without their null values; malformed parts empty),
  // the target length truncated (0 when unreadable).
  static VideoAdvertisingPlan fromJson(const Json& json);
  Json toJson() const;

  bool operator==(const VideoAdvertisingPlan&) const = default;
};

// What the base prompt of a product video is made from: the page's creative fields and the
// product analysis, with the chosen option of each of its four lists (-1: the custom text).
struct ProductVideoPromptInput {
  QString productName;
  QString sellingPoints;
  QString brandStyle;
  QString direction;
  QString motion;
  int durationSeconds = 5;
  ProductVideoBrief brief;
  int colorPaletteIndex = 0;
  int targetAudienceIndex = 0;
  int environmentIndex = 0;
  int adConceptIndex = 0;
  QString colorPaletteCustom;
  QString targetAudienceCustom;
  QString environmentCustom;
  QString adConceptCustom;
};

// The English base prompt of the video job: blank parts are left out.
QString buildProductVideoPrompt(const ProductVideoPromptInput& input);

}  // namespace vorlix
