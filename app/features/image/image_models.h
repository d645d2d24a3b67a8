#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

#include "app/core/auth/plan_workspace_access.h"
#include "app/core/json/json.h"

namespace vorlix {

// The seven tools of the image studio, in their fixed order.
enum class ImageScenario {
  textToImage,
  productReshoot,
  expandImage,
  varyImage,
  iconMaker,
  brandMerch,
  virtualStyling,
};

inline constexpr int kImageScenarioCount = 7;

// Every tool, in order.
const std::array<ImageScenario, kImageScenarioCount>& imageScenarios();
// The key sent as "scenario" and read back from artifacts and templates ("text_to_image"...).
QString imageScenarioWireKey(ImageScenario scenario);
// The tool of a wire key; nothing for any other text.
std::optional<ImageScenario> imageScenarioFromWireKey(const QString& key);

// One generation parameter of a model. The editor knows the types "boolean", "number",
// "integer" and "string"; others are kept as sent.
struct ImageParameter {
  QString name;
  QString type;
  std::optional<QString> label;
  Json defaultValue = nullptr;  // any JSON value; null when none
  QList<Json> enumValues;       // the allowed values, in order
  std::optional<double> minimum;
  std::optional<double> maximum;

  static ImageParameter fromJson(const Json& json);

  bool isPrompt() const;
  bool isCount() const;   // "count" or "n"
  bool isOutput() const;  // "size", "resolution" or "aspect_ratio"
};

// One output size choice; `name` is sent as the parameter "output_size".
struct ImageOutputPreset {
  QString name;
  QString size;  // "<width>x<height>" or "auto"
  QString resolution;
  QString aspectRatio;

  bool operator==(const ImageOutputPreset&) const = default;
};

// The fifteen presets in their fixed order; rules that take "the first" take it in this order.
const QList<ImageOutputPreset>& imageOutputPresets();
// The presets a model with these parameters accepts, in table order: none without a "size",
// "resolution" or "aspect_ratio" parameter; with "size", those whose size it accepts; else
// those whose tier "1K" the resolution accepts and whose ratio the aspect ratio accepts.
QList<ImageOutputPreset> supportedImageOutputPresets(const QList<ImageParameter>& parameters);

// One hosted image model of the catalogue.
struct ImageModelInfo {
  QString id;
  QString label;
  QList<ImageParameter> parameters;  // named ones only, in model order
  // Per tool, in the order of ImageScenario; false only where the server sent false.
  std::array<bool, kImageScenarioCount> scenarioCapabilities{true, true, true, true, true, true, true};
  bool supportsReferenceImage = false;
  int maxReferenceImages = 1;
  bool supportsTransparentBackground = false;
  bool isDefault = false;

  static ImageModelInfo fromJson(const Json& json);

  bool supportsScenario(ImageScenario scenario) const;
  QList<ImageOutputPreset> outputPresets() const;
  // The preset matching the default of the "size" or "aspect_ratio" parameter (by size, ratio
  // or name), else the first; nothing when the model has no output choice.
  std::optional<ImageOutputPreset> defaultOutputPreset() const;
  // The parameters the editor shows: neither prompt, count nor output, with allowed values or
  // a known type, in model order.
  QList<ImageParameter> editableParameters() const;
  // Name -> initial value (the default, else the first allowed value) of every parameter that
  // is neither prompt, count nor output and has one; a new object each call.
  Json defaultParameterValues() const;
};

// The current plan's entitlement to the image studio.
struct ImageWorkspaceAccess : PlanWorkspaceAccess {
  // The plan's rule under "menu.image".
  static ImageWorkspaceAccess fromJson(const Json& json) { return {PlanWorkspaceAccess::fromJson(json, "menu.image")}; }
};

struct ImageGenerationTemplateReference {
  QString storageKey;
  std::optional<QString> role;

  static ImageGenerationTemplateReference fromJson(const Json& json);
};

// The replayable settings the server keeps with a generated image.
struct ImageGenerationTemplate {
  QString model;
  ImageScenario scenario = ImageScenario::textToImage;
  QString prompt;
  QStringList presetKeys;
  std::optional<Json> scenarioConfig;  // an object
  Json params = Json::object();
  QList<ImageGenerationTemplateReference> references;  // with a storage key only
  int count = 1;                                        // 1 to 4

  static ImageGenerationTemplate fromJson(const Json& json);
};

// A reference image known to the server.
struct UploadedReferenceImage {
  QString storageKey;
  QString mimeType;
  QString name;
  qint64 size = 0;  // bytes
  std::optional<QString> previewUrl;

  static UploadedReferenceImage fromJson(const Json& json);
  // The same record with another preview URL (nothing keeps the one it has).
  UploadedReferenceImage copyWith(std::optional<QString> previewUrl = std::nullopt) const;

  bool operator==(const UploadedReferenceImage&) const = default;
};

// One stored image of the media gallery.
struct ImageArtifact {
  QString storageKey;
  QString name;
  QString mimeType;
  QString url;
  QString sourceType;  // "generated" or "uploaded" as the gallery knows them
  bool canDelete = false;
  std::optional<QString> thumbnailUrl;
  std::optional<QString> downloadUrl;
  std::optional<QString> modelLabel;
  std::optional<QString> scenario;  // a wire key
  std::optional<QString> templateStatus;
  std::optional<ImageGenerationTemplate> generationTemplate;

  static ImageArtifact fromJson(const Json& json);

  bool canApplyTemplate() const;
  // The artifact as a reference image: its key, type and name, size 0, preview = its URL.
  UploadedReferenceImage reference() const;
};

struct ImageArtifactPage {
  QList<ImageArtifact> items;
  bool hasMore = false;
  std::optional<QString> nextCursor;
};

// A local image the user chose, before it is uploaded.
struct PickedReferenceImage {
  QByteArray bytes;  // empty when the file is larger than the upload limit (never read)
  QString name;
  QString mimeType;
  qint64 size = -1;  // the file's length in bytes; -1: the length of `bytes`

  qint64 length() const { return size < 0 ? bytes.size() : size; }
};

// The largest reference image accepted (inclusive).
inline constexpr qint64 kMaxReferenceImageBytes = 15728640;

// The polled state of a reference analysis.
struct MaterialAnalysisStatus {
  QString status;
  std::optional<Json> virtualStyling;  // an object

  static MaterialAnalysisStatus fromJson(const Json& json);
};

// One generated image.
struct ImageGenerationResult {
  QString url;  // the reply's URL, or a PNG data URI of inline Base64 data
  std::optional<QString> thumbnailUrl;
  std::optional<QString> storageKey;

  static ImageGenerationResult fromJson(const Json& json);

  bool operator==(const ImageGenerationResult&) const = default;
};

// One poll of a generation job.
struct ImageGenerationStatus {
  QString status;  // as reported; "reconciling" is stored as "failed"
  QList<ImageGenerationResult> results;  // each with a URL, in reply order
  std::optional<QString> error;
  std::optional<QString> errorCode;

  static ImageGenerationStatus fromJson(const Json& json);
};

// An exported icon file.
struct ImageExportFile {
  QByteArray bytes;  // never empty
  QString fileName;
  QString mimeType;
};

}  // namespace vorlix
