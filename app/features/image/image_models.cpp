/*
 * Reads JSON into the value types of the image feature and works out from a model's parameters
 * what can be chosen for it. The fromJson functions look fields up through `at`, which treats an
 * absent key and a null alike, and list entries without their identifying field are dropped:
 * parameters without a name, references without a storage key, results without a URL. The
 * parameter list then drives the output presets, the default preset, the editable parameters and
 * the default values. Scenario wire keys tie the enum to both the capability flags and the saved
 * templates.
 */
#include "app/features/image/image_models.h"

#include <algorithm>
#include <limits>

#include "app/core/json/json_read.h"

namespace vorlix {
namespace {

using json_read::intValueOr;
using json_read::isTrue;
using json_read::listValue;
using json_read::mapValue;
using json_read::nullableString;

// Has static lifetime because `at` and firstPresentOf return references to it when there is no
// value.
const Json kNull = nullptr;

// The value under the key of an object; null when absent or when `object` is no object.
const Json& at(const Json& object, const char* key) {
  // The result refers into `object` or to kNull, so it must not be used after `object` is gone;
  // callers copy what they keep.
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// The value of the first key that is present and not null; null otherwise.
const Json& firstPresentOf(const Json& object, const char* first, const char* second) {
  // Only null or absence moves on to the second key. A first value of the wrong type still wins: a
  // number under "key" hides a good "storage_key" and is then read as an empty string.
  const Json& value = at(object, first);
  return value.is_null() ? at(object, second) : value;
}

// "When a string, else the empty string."
QString textOf(const Json& object, const char* key) { return jsonToQString(at(object, key)); }

std::optional<Json> objectCopy(const Json& value) {
  // An empty object still counts as a value here, so "present but empty" stays distinct from
  // "absent".
  if (!value.is_object()) return std::nullopt;
  return value;
}

// Returns a pointer into the caller's list, valid only while that list is alive and unchanged.
// With duplicate names the first one counts.
const ImageParameter* firstNamed(const QList<ImageParameter>& parameters, QStringView name) {
  for (const ImageParameter& parameter : parameters) {
    if (parameter.name == name) return &parameter;
  }
  return nullptr;
}

// A missing parameter, or one without allowed values, accepts every text.
bool accepts(const ImageParameter* parameter, const QString& text) {
  if (!parameter || parameter->enumValues.isEmpty()) return true;
  // Compares text forms, so an allowed value need not be a JSON string to match.
  return std::any_of(parameter->enumValues.begin(), parameter->enumValues.end(),
                     [&](const Json& value) { return json_read::textForm(value) == text; });
}

std::optional<QString> defaultText(const ImageParameter* parameter) {
  if (!parameter) return std::nullopt;
  return json_read::textForm(parameter->defaultValue);
}

// Shared by editableParameters and defaultParameterValues, so both leave out the same prompt,
// count and output parameters.
bool isPlainParameter(const ImageParameter& parameter) {
  return !parameter.isPrompt() && !parameter.isCount() && !parameter.isOutput();
}

}  // namespace

// ---- scenarios -----------------------------------------------------------------------------------

const std::array<ImageScenario, kImageScenarioCount>& imageScenarios() {
  // A scenario left out here could not be read back from its wire key, and its capability flag
  // would not be read either. The array size is fixed, so a missing entry still compiles and is
  // filled with enum value 0.
  static const std::array<ImageScenario, kImageScenarioCount> all{
      ImageScenario::textToImage, ImageScenario::productReshoot, ImageScenario::expandImage,
      ImageScenario::varyImage,   ImageScenario::iconMaker,      ImageScenario::brandMerch,
      ImageScenario::virtualStyling,
  };
  return all;
}

QString imageScenarioWireKey(ImageScenario scenario) {
  // There is no default label, so a compiler can warn when a new scenario has no key. The empty
  // string below is reached only by a value outside the enum.
  switch (scenario) {
    case ImageScenario::textToImage: return QStringLiteral("text_to_image");
    case ImageScenario::productReshoot: return QStringLiteral("product_reshoot");
    case ImageScenario::expandImage: return QStringLiteral("expand_image");
    case ImageScenario::varyImage: return QStringLiteral("vary_image");
    case ImageScenario::iconMaker: return QStringLiteral("icon_maker");
    case ImageScenario::brandMerch: return QStringLiteral("brand_merch");
    case ImageScenario::virtualStyling: return QStringLiteral("virtual_styling");
  }
  return QString();
}

std::optional<ImageScenario> imageScenarioFromWireKey(const QString& key) {
  // Searches the forward mapping instead of keeping a second table, so the two directions cannot
  // disagree. The match is exact and case-sensitive.
  for (ImageScenario scenario : imageScenarios()) {
    if (imageScenarioWireKey(scenario) == key) return scenario;
  }
  return std::nullopt;
}

// ---- parameters and presets ------------------------------------------------------------------------

ImageParameter ImageParameter::fromJson(const Json& json) {
  ImageParameter parameter;
  parameter.name = textOf(json, "name");
  parameter.type = textOf(json, "type");
  parameter.label = nullableString(at(json, "label"));
  // Kept as raw JSON, so defaultParameterValues can hand it back with its type unchanged.
  parameter.defaultValue = at(json, "default");
  const Json& values = at(json, "enum");
  // Anything but an array leaves the list empty, which `accepts` takes as "no restriction".
  if (values.is_array()) {
    for (const Json& value : values) parameter.enumValues.append(value);
  }
  parameter.minimum = json_read::nullableNum(at(json, "minimum"));
  parameter.maximum = json_read::nullableNum(at(json, "maximum"));
  return parameter;
}

bool ImageParameter::isPrompt() const { return name == QLatin1String("prompt"); }

bool ImageParameter::isCount() const {
  // Both spellings mark the count, which keeps either one out of the editable parameters.
  return name == QLatin1String("count") || name == QLatin1String("n");
}

bool ImageParameter::isOutput() const {
  return name == QLatin1String("size") || name == QLatin1String("resolution") ||
         name == QLatin1String("aspect_ratio");
}

const QList<ImageOutputPreset>& imageOutputPresets() {
  // Built once, on the first call. The order matters: filtering keeps it, and defaultOutputPreset
  // returns the first match.
  static const QList<ImageOutputPreset> table = [] {
    // Name, size and ratio. The ratio is a label to match against, not a value computed from the
    // size: 1792x1024 is 1.75, while 16:9 is about 1.78.
    const char* rows[][3] = {
        {"square", "1024x1024", "1:1"},
        {"landscape", "1536x1024", "3:2"},
        {"portrait", "1024x1536", "2:3"},
        {"wide", "1792x1024", "16:9"},
        {"vertical", "1024x1792", "9:16"},
        {"standard", "1365x1024", "4:3"},
        {"classic_portrait", "1024x1365", "3:4"},
        {"social_portrait", "1024x1280", "4:5"},
        {"social_landscape", "1280x1024", "5:4"},
        {"cinema", "2048x878", "21:9"},
        {"panorama", "2048x1024", "2:1"},
        {"tall", "1024x2048", "1:2"},
        {"mobile_landscape", "1950x900", "19.5:9"},
        {"mobile_portrait", "900x1950", "9:19.5"},
        {"auto", "auto", "auto"},
    };
    QList<ImageOutputPreset> presets;
    for (const auto& row : rows) {
      // Every row gets the same resolution, so a model whose allowed resolutions lack "1K" and
      // which has no size parameter ends up with no presets.
      presets.append({QString::fromLatin1(row[0]), QString::fromLatin1(row[1]), QStringLiteral("1K"),
                      QString::fromLatin1(row[2])});
    }
    return presets;
  }();
  return table;
}

QList<ImageOutputPreset> supportedImageOutputPresets(const QList<ImageParameter>& parameters) {
  const ImageParameter* size = firstNamed(parameters, u"size");
  const ImageParameter* resolution = firstNamed(parameters, u"resolution");
  const ImageParameter* aspectRatio = firstNamed(parameters, u"aspect_ratio");
  QList<ImageOutputPreset> presets;
  // Needed because `accepts` says yes to a missing parameter: without this return, a model with no
  // output parameter would be offered the whole table.
  if (!size && !resolution && !aspectRatio) return presets;
  for (const ImageOutputPreset& preset : imageOutputPresets()) {
    // A size parameter decides alone, and the other two are then ignored. Without it both others
    // must accept: allowed ratios "1:1" and "16:9" with no resolution parameter keep just "square"
    // and "wide".
    const bool kept = size ? accepts(size, preset.size)
                           : accepts(resolution, preset.resolution) && accepts(aspectRatio, preset.aspectRatio);
    if (kept) presets.append(preset);
  }
  return presets;
}

// ---- models --------------------------------------------------------------------------------------

ImageModelInfo ImageModelInfo::fromJson(const Json& json) {
  ImageModelInfo model;
  model.id = textOf(json, "id");
  const QString label = textOf(json, "label");
  model.label = label.isEmpty() ? model.id : label;
  for (const Json& entry : listValue(at(json, "parameters"))) {
    ImageParameter parameter = ImageParameter::fromJson(entry);
    if (!parameter.name.isEmpty()) model.parameters.append(std::move(parameter));
  }
  // A local copy that outlives the loop, since `flag` refers into it.
  const Json capabilities = mapValue(at(json, "scenario_capabilities"));
  for (ImageScenario scenario : imageScenarios()) {
    const Json& flag = at(capabilities, imageScenarioWireKey(scenario).toUtf8().constData());
    // Support is the default and only a literal false turns it off; a missing key, a null or the
    // text "false" leaves the scenario on. The enum value is the array index, so the enumerators
    // must stay within 0 to kImageScenarioCount - 1.
    model.scenarioCapabilities[static_cast<std::size_t>(scenario)] = !(flag.is_boolean() && !flag.get<bool>());
  }
  model.supportsReferenceImage = isTrue(at(json, "supports_reference_image"));
  // Clamped as a 64-bit number before the cast, so a huge value becomes the largest int instead of
  // wrapping. Zero and negative numbers pass through; a missing one gives 1.
  model.maxReferenceImages = static_cast<int>(std::clamp<qint64>(
      intValueOr(at(json, "max_reference_images"), 1), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  model.supportsTransparentBackground = isTrue(at(json, "supports_transparent_background"));
  model.isDefault = isTrue(at(json, "is_default"));
  return model;
}

bool ImageModelInfo::supportsScenario(ImageScenario scenario) const {
  return scenarioCapabilities[static_cast<std::size_t>(scenario)];
}

QList<ImageOutputPreset> ImageModelInfo::outputPresets() const { return supportedImageOutputPresets(parameters); }

std::optional<ImageOutputPreset> ImageModelInfo::defaultOutputPreset() const {
  const QList<ImageOutputPreset> presets = outputPresets();
  if (presets.isEmpty()) return std::nullopt;
  const std::optional<QString> sizeDefault = defaultText(firstNamed(parameters, u"size"));
  const std::optional<QString> aspectDefault = defaultText(firstNamed(parameters, u"aspect_ratio"));
  for (const ImageOutputPreset& preset : presets) {
    // An absent default equals no text, so it never matches. Table order decides, not the kind of
    // match: with size default "1536x1024" and ratio default "1:1", "square" is returned before
    // "landscape" is tried, if both are supported. A default may also be a preset's name.
    if (preset.size == sizeDefault || preset.aspectRatio == aspectDefault || preset.name == sizeDefault ||
        preset.name == aspectDefault) {
      return preset;
    }
  }
  // No default names a supported preset, so the first one stands in; the list is known to be
  // non-empty here.
  return presets.first();
}

QList<ImageParameter> ImageModelInfo::editableParameters() const {
  QList<ImageParameter> editable;
  for (const ImageParameter& parameter : parameters) {
    if (!isPlainParameter(parameter)) continue;
    const bool knownType = parameter.type == QLatin1String("boolean") || parameter.type == QLatin1String("number") ||
                           parameter.type == QLatin1String("integer") || parameter.type == QLatin1String("string");
    // A list of allowed values makes a parameter of any type editable, because a choice can be
    // offered; without one the type must be among the four known ones.
    if (!parameter.enumValues.isEmpty() || knownType) editable.append(parameter);
  }
  return editable;
}

Json ImageModelInfo::defaultParameterValues() const {
  Json values = Json::object();
  for (const ImageParameter& parameter : parameters) {
    if (!isPlainParameter(parameter)) continue;
    // Only null counts as "no default", so false, 0 and an empty text are kept. With a null
    // default and allowed values "low" and "high" the result is "low"; with neither, the name is
    // left out of the object.
    const Json& value = !parameter.defaultValue.is_null()
                            ? parameter.defaultValue
                            : (parameter.enumValues.isEmpty() ? kNull : parameter.enumValues.first());
    if (!value.is_null()) values[parameter.name.toStdString()] = value;
  }
  return values;
}

// ---- access --------------------------------------------------------------------------------------


// ---- templates and artifacts -----------------------------------------------------------------------

ImageGenerationTemplateReference ImageGenerationTemplateReference::fromJson(const Json& json) {
  return {textOf(json, "storage_key"), nullableString(at(json, "role"))};
}

ImageGenerationTemplate ImageGenerationTemplate::fromJson(const Json& json) {
  ImageGenerationTemplate generation;
  generation.model = textOf(json, "model");
  // An unknown or missing scenario falls back to text-to-image, so a template always has a valid
  // one.
  generation.scenario = imageScenarioFromWireKey(textOf(json, "scenario")).value_or(ImageScenario::textToImage);
  generation.prompt = textOf(json, "prompt");
  generation.presetKeys = json_read::stringList(at(json, "preset_keys"));
  generation.scenarioConfig = objectCopy(at(json, "scenario_config"));
  generation.params = mapValue(at(json, "params"));
  for (const Json& entry : listValue(at(json, "references"))) {
    ImageGenerationTemplateReference reference = ImageGenerationTemplateReference::fromJson(entry);
    if (!reference.storageKey.isEmpty()) generation.references.append(std::move(reference));
  }
  // Keeps the count between 1 and 4: 0 becomes 1, 9 becomes 4, and a missing count is 1.
  generation.count = static_cast<int>(std::clamp<qint64>(intValueOr(at(json, "count"), 1), 1, 4));
  return generation;
}

UploadedReferenceImage UploadedReferenceImage::fromJson(const Json& json) {
  UploadedReferenceImage image;
  // Either spelling of a field is accepted, and the first one named wins when both are set.
  image.storageKey = jsonToQString(firstPresentOf(json, "key", "storage_key"));
  image.mimeType = jsonToQString(firstPresentOf(json, "mimeType", "mime_type"));
  image.name = textOf(json, "name");
  image.size = intValueOr(firstPresentOf(json, "size", "bytes"));
  image.previewUrl = nullableString(at(json, "url"));
  return image;
}

UploadedReferenceImage UploadedReferenceImage::copyWith(std::optional<QString> previewUrl) const {
  UploadedReferenceImage copy = *this;
  // No argument means "keep the current URL", so this cannot clear it; an empty string does
  // replace it.
  if (previewUrl) copy.previewUrl = std::move(previewUrl);
  return copy;
}

ImageArtifact ImageArtifact::fromJson(const Json& json) {
  ImageArtifact artifact;
  artifact.storageKey = textOf(json, "storage_key");
  artifact.name = textOf(json, "name");
  artifact.mimeType = textOf(json, "mime_type");
  artifact.url = textOf(json, "url");
  artifact.sourceType = textOf(json, "source_type");
  artifact.canDelete = isTrue(at(json, "can_delete"));
  artifact.thumbnailUrl = nullableString(at(json, "thumbnail_url"));
  artifact.downloadUrl = nullableString(at(json, "download_url"));
  // Falls back to the "model" field when there is no label.
  artifact.modelLabel = nullableString(firstPresentOf(json, "model_label", "model"));
  artifact.scenario = nullableString(at(json, "scenario"));
  artifact.templateStatus = nullableString(at(json, "template_status"));
  const Json& generation = at(json, "generation_template");
  // Anything but an object leaves the template unset, and canApplyTemplate then answers false even
  // for the status "ready".
  if (generation.is_object()) artifact.generationTemplate = ImageGenerationTemplate::fromJson(generation);
  return artifact;
}

bool ImageArtifact::canApplyTemplate() const {
  // An absent status compares unequal to "ready", so it needs no check of its own.
  return templateStatus == QStringLiteral("ready") && generationTemplate.has_value();
}

UploadedReferenceImage ImageArtifact::reference() const {
  // The size is 0 because an artifact carries none, and the full URL, not the thumbnail, serves as
  // the preview.
  return {storageKey, mimeType, name, 0, url};
}

// ---- analysis and generation -------------------------------------------------------------------------

MaterialAnalysisStatus MaterialAnalysisStatus::fromJson(const Json& json) {
  return {textOf(json, "status"), objectCopy(at(json, "virtualStyling"))};
}

ImageGenerationResult ImageGenerationResult::fromJson(const Json& json) {
  ImageGenerationResult result;
  const QString url = textOf(json, "url");
  const QString base64 = textOf(json, "b64_json");
  // A real URL wins over inline data. Inline data becomes a data URL, so later code handles one
  // kind of value; with neither, the URL stays empty and ImageGenerationStatus drops the result.
  if (!url.isEmpty()) {
    result.url = url;
  } else if (!base64.isEmpty()) {
    result.url = QStringLiteral("data:image/png;base64,") + base64;
  }
  result.thumbnailUrl = nullableString(firstPresentOf(json, "thumbnailUrl", "thumbnail_url"));
  result.storageKey = nullableString(firstPresentOf(json, "storageKey", "storage_key"));
  return result;
}

ImageGenerationStatus ImageGenerationStatus::fromJson(const Json& json) {
  ImageGenerationStatus status;
  status.status = textOf(json, "status");
  // Callers see "reconciling" as "failed", so they need only handle the latter. The results and
  // errors below are still read.
  if (status.status == QLatin1String("reconciling")) status.status = QStringLiteral("failed");
  for (const Json& entry : listValue(at(json, "data"))) {
    ImageGenerationResult result = ImageGenerationResult::fromJson(entry);
    // Dropping entries means the results can be fewer than the "data" entries, so positions in the
    // two lists need not agree.
    if (!result.url.isEmpty()) status.results.append(std::move(result));
  }
  status.error = nullableString(at(json, "error"));
  status.errorCode = nullableString(at(json, "error_code"));
  return status;
}

}  // namespace vorlix
