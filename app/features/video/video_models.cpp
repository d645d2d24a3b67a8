/*
 * Reads the server's JSON about models, jobs, media and product briefs into value types, writes
 * some of them back, and derives the settings and the prompt of a product video from them. Reading
 * is lenient: a missing key acts as a JSON null, and entries that lack their id or URL are dropped
 * from catalog, history, artifact and result lists instead of failing the reply. A model reply
 * goes through VideoModelCatalog::fromReply, which keeps the video models fit for a promo; a
 * model's own methods then pick its image slots, visible parameters and starting values.
 * buildProductVideoPrompt joins the user's input and the brief into one text.
 */
#include "app/features/video/video_models.h"

#include <QSet>

#include <algorithm>
#include <cmath>

#include "app/core/json/json_read.h"
#include "app/core/text/white_space.h"

namespace vorlix {
namespace {

using json_read::finiteNumber;
using json_read::isTrue;
using json_read::listValue;
using json_read::mapValue;
using json_read::nullableString;

// at() hands out references to this value, so it has to live at namespace scope and not inside a
// function call.
const Json kNull = nullptr;

// The result refers into `object` or to kNull, so it must not be kept longer than the object. That
// is why VideoModelInfo::fromJson holds the schema in a local while it reads several keys from it.
const Json& at(const Json& object, const char* key) {
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// The first key decides when it is present and not null, else the second.
const Json& firstPresentOf(const Json& object, const char* first, const char* second) {
  // An empty string is not null, so it wins over a filled second key.
  const Json& value = at(object, first);
  return value.is_null() ? at(object, second) : value;
}

QString textOf(const Json& object, const char* key) { return jsonToQString(at(object, key)); }

// "Not false": true unless the value is the JSON false.
bool notFalse(const Json& value) { return !(value.is_boolean() && !value.get<bool>()); }

std::optional<QDateTime> dateOf(const Json& object, const char* key) {
  return json_read::isoDateTimeOrNone(at(object, key));
}

// The number of an option truncated to an integer, when it is a number.
std::optional<qint64> wholeNumber(const Json& value) {
  const std::optional<double> number = finiteNumber(value);
  if (!number) return std::nullopt;
  return json_read::truncatedInt(Json(*number));
}

bool isPromoDuration(qint64 seconds) { return seconds == 5 || seconds == 10 || seconds == 15; }

// Where a slot name stands in the preference for the product image (9 after all of them).
int primarySlotRank(const QString& name) {
  // The position is the rank and a lower one is better: "first_frame" gives 0, "image" 1 and
  // "__studio_reference_images" 8. The comparison respects case, so "Image" gets 9.
  static const QStringList preferred = {
      QStringLiteral("first_frame"),      QStringLiteral("image"),           QStringLiteral("input_image"),
      QStringLiteral("image_url"),        QStringLiteral("first_frame_url"), QStringLiteral("start_frame"),
      QStringLiteral("reference_images"), QStringLiteral("images"),          QStringLiteral("__studio_reference_images"),
  };
  const qsizetype index = preferred.indexOf(name);
  return index < 0 ? 9 : static_cast<int>(index);
}

bool isEndSlotName(const QString& name) {
  return name == QLatin1String("last_frame") || name == QLatin1String("last_frame_url") ||
         name == QLatin1String("last_frame_image");
}

// The portrait entry of an aspect-ratio parameter's options, as listed; none for any other
// parameter or when no option is portrait.
std::optional<Json> preferredProductDefault(const VideoParameter& parameter) {
  static const QStringList names = {QStringLiteral("aspect_ratio"), QStringLiteral("aspectRatio"),
                                    QStringLiteral("ratio"), QStringLiteral("aspect")};
  if (!names.contains(parameter.name)) return std::nullopt;
  static const QStringList preferences = {QStringLiteral("9:16"), QStringLiteral("1080x1920"),
                                          QStringLiteral("720x1280"), QStringLiteral("vertical")};
  // The preferences form the outer loop, so their order beats the order of the options: ["16:9",
  // "720x1280", "9:16"] gives "9:16". The option itself is returned, so "Vertical" matches
  // "vertical" but keeps its own spelling.
  for (const QString& preferred : preferences) {
    for (const Json& entry : parameter.enumValues) {
      const std::optional<QString> text = json_read::textForm(entry);
      if (text && text->toLower() == preferred.toLower()) return entry;
    }
  }
  return std::nullopt;
}

template <typename T>
Json jsonList(const QList<T>& items) {
  Json list = Json::array();
  for (const T& item : items) list.push_back(item.toJson());
  return list;
}

// Each entry that listValue yields becomes a record, whatever fields it lacks; unlike the catalog
// readers, this drops none.
template <typename T>
QList<T> recordsOf(const Json& value) {
  QList<T> records;
  for (const Json& entry : listValue(value)) records.append(T::fromJson(entry));
  return records;
}

Json textList(const QStringList& texts) {
  Json list = Json::array();
  for (const QString& text : texts) list.push_back(jsonString(text));
  return list;
}

}  // namespace

// ---- parameters and slots -----------------------------------------------------------------------

VideoParameter VideoParameter::fromJson(const Json& json) {
  VideoParameter parameter;
  parameter.name = textOf(json, "name");
  parameter.type = textOf(json, "type");
  parameter.label = nullableString(at(json, "label"));
  parameter.required = isTrue(at(json, "required"));
  parameter.defaultValue = at(json, "default");
  // Anything but an array leaves the options empty, which the methods below take as a parameter
  // without a fixed choice.
  const Json& values = at(json, "enum");
  if (values.is_array()) {
    for (const Json& value : values) parameter.enumValues.append(value);
  }
  return parameter;
}

// Narrows the options of "duration" to 5, 10 and 15 seconds and returns every other parameter
// unchanged. Options [4, 5, 8, 10] with default 8 become [5, 10] with default 5, because 8 was not
// kept. A second call on the result changes nothing more.
VideoParameter VideoParameter::productPromoVersion() const {
  if (name != QLatin1String("duration") || enumValues.isEmpty()) return *this;
  QList<qint64> kept;
  for (const Json& value : enumValues) {
    const std::optional<qint64> seconds = wholeNumber(value);
    if (seconds && isPromoDuration(*seconds)) kept.append(*seconds);
  }
  // Without a single promo length the parameter stays as it was, so narrowing never empties a list
  // of options.
  if (kept.isEmpty()) return *this;
  const std::optional<qint64> own = wholeNumber(defaultValue);
  // The fallback is the first kept option in the server's order, which need not be the shortest:
  // [10, 5] with default 8 gives 10.
  const qint64 chosen = own && kept.contains(*own) ? *own : kept.first();
  VideoParameter version;
  version.name = name;
  version.type = type;
  version.label = label;
  version.required = required;
  version.defaultValue = chosen;
  // The options are written anew as whole numbers, so an option 5.0 comes out as 5 and has the
  // same form as the default.
  for (qint64 seconds : kept) version.enumValues.append(Json(seconds));
  return version;
}

StudioMediaParameter StudioMediaParameter::fromJson(const Json& json) {
  // The values go in by position, and the first three are all texts, so changing their order in
  // the struct would mix them up without a compile error.
  return {textOf(json, "name"), textOf(json, "kind"), textOf(json, "media"), isTrue(at(json, "required"))};
}

// ---- video models --------------------------------------------------------------------------------

VideoModelInfo VideoModelInfo::fromJson(const Json& json) {
  VideoModelInfo model;
  model.id = textOf(json, "id");
  const QString label = textOf(json, "label");
  model.label = label.isEmpty() ? model.id : label;
  for (const Json& entry : listValue(at(json, "parameters"))) {
    VideoParameter parameter = VideoParameter::fromJson(entry);
    // The name is the key under which a value is stored in defaultParameterValues, so a parameter
    // without one is of no use.
    if (!parameter.name.isEmpty()) model.parameters.append(std::move(parameter));
  }
  const Json schema = mapValue(at(json, "studio_schema"));
  for (const Json& entry : listValue(at(schema, "mediaParams"))) {
    StudioMediaParameter slot = StudioMediaParameter::fromJson(entry);
    // A slot needs both fields: `media` decides whether it is considered for an image, and the
    // name becomes its key in imageSlots.
    if (!slot.name.isEmpty() && !slot.media.isEmpty()) model.mediaParameters.append(std::move(slot));
  }
  model.advancedConditionalModel = isTrue(at(schema, "advancedConditionalModel"));
  const Json imageCapability = mapValue(at(json, "studio_video_image_capability"));
  // Images are refused only by an explicit JSON false; a model that says nothing about them is
  // taken to accept them.
  model.acceptsImages = imageCapability.empty() || notFalse(at(imageCapability, "acceptsImages"));
  model.isDefault = isTrue(at(json, "is_default"));

  const bool audioParameter = std::any_of(model.parameters.begin(), model.parameters.end(), [](const VideoParameter& p) {
    return p.name == QLatin1String("generate_audio") && p.type == QLatin1String("boolean");
  });
  // A boolean "generate_audio" parameter settles the question for any provider. Without it, only
  // models of the OpenRouter provider are looked at, by their capability flag or by one of two
  // ids; for the rest the field keeps its initial value.
  if (audioParameter) {
    model.supportsAudioGeneration = true;
  } else if (textOf(json, "provider") == QLatin1String("OpenRouter")) {
    const Json audio = mapValue(at(json, "studio_audio_capabilities"));
    model.supportsAudioGeneration = isTrue(at(audio, "nativeAudioVideo")) || model.id == QLatin1String("seedance-2.0") ||
                                    model.id == QLatin1String("seedance-2.0-fast");
  }
  return model;
}

// A model fits when it takes images, has an image slot, needs no input video and offers 5, 10 and
// 15 seconds together. A model with durations [5, 10] is turned down although both are promo
// lengths.
bool VideoModelInfo::supportsProductPromo() const {
  if (advancedConditionalModel) return false;
  if (!acceptsImages) return false;
  for (const StudioMediaParameter& slot : mediaParameters) {
    // An optional video slot can stay empty, so only a required one rules the model out.
    if (slot.media == QLatin1String("video") && slot.required) return false;
  }
  if (!primaryImageParameter()) return false;
  const auto duration = std::find_if(parameters.begin(), parameters.end(),
                                     [](const VideoParameter& p) { return p.name == QLatin1String("duration"); });
  if (duration == parameters.end()) return false;
  QSet<qint64> seconds;
  // When no option fits, productPromoVersion gives back the original list, which then holds none
  // of the three lengths, so the test below still fails as it should. The set makes order and
  // repeats irrelevant.
  for (const Json& value : duration->productPromoVersion().enumValues) {
    if (const std::optional<qint64> whole = wholeNumber(value)) seconds.insert(*whole);
  }
  return seconds.contains(5) && seconds.contains(10) && seconds.contains(15);
}

// Picks the slot that receives the product image, or nothing when the model has no image slot.
std::optional<StudioMediaParameter> VideoModelInfo::primaryImageParameter() const {
  QList<StudioMediaParameter> candidates;
  for (const StudioMediaParameter& slot : mediaParameters) {
    if (slot.media == QLatin1String("image")) candidates.append(slot);
  }
  if (candidates.isEmpty()) return std::nullopt;
  // Being required comes before the name: a required "images" (rank 7) beats an optional
  // "first_frame" (rank 0). The stable sort keeps the model's own order among equals, which
  // matters for unknown names, as they all rank 9. An end slot such as "last_frame" also ranks 9
  // and can be chosen when nothing better is there, a case that imageSlots has to allow for.
  std::stable_sort(candidates.begin(), candidates.end(), [](const StudioMediaParameter& a, const StudioMediaParameter& b) {
    if (a.required != b.required) return a.required;
    return primarySlotRank(a.name) < primarySlotRank(b.name);
  });
  return candidates.first();
}

// Takes the first end slot in the model's order, required or not.
std::optional<StudioMediaParameter> VideoModelInfo::endImageParameter() const {
  for (const StudioMediaParameter& slot : mediaParameters) {
    if (slot.media == QLatin1String("image") && isEndSlotName(slot.name)) return slot;
  }
  return std::nullopt;
}

// The parameters to offer for choice, with durations already narrowed. Since
// defaultParameterValues starts from this list, its values come from the same narrowed options.
QList<VideoParameter> VideoModelInfo::visibleParameters() const {
  QSet<QString> mediaNames;
  for (const StudioMediaParameter& slot : mediaParameters) mediaNames.insert(slot.name);
  QList<VideoParameter> visible;
  for (const VideoParameter& parameter : parameters) {
    // The prompt, array parameters and parameters that share a name with a media slot are left
    // out; image slots get their values from imageSlots instead.
    if (parameter.name == QLatin1String("prompt") || parameter.type == QLatin1String("array") ||
        mediaNames.contains(parameter.name)) {
      continue;
    }
    visible.append(parameter.productPromoVersion());
  }
  return visible;
}

// Tries three sources for each visible parameter: a portrait option, then the server's default,
// then the first option. An "aspect_ratio" with options ["16:9", "9:16"] and default "16:9"
// therefore starts at "9:16". A parameter for which all three fail gets no key at all, not a null.
Json VideoModelInfo::defaultParameterValues() const {
  Json values = Json::object();
  for (const VideoParameter& parameter : visibleParameters()) {
    std::optional<Json> value = preferredProductDefault(parameter);
    if (!value && !parameter.defaultValue.is_null()) value = parameter.defaultValue;
    // Only the first option is looked at; when it is null, no later one is tried.
    if (!value && !parameter.enumValues.isEmpty() && !parameter.enumValues.first().is_null()) {
      value = parameter.enumValues.first();
    }
    if (value) values[parameter.name.toStdString()] = *value;
  }
  return values;
}

// Fills the slots in three steps: the primary slot, the other required image slots, then the end
// slot. With a required "first_frame", an optional "last_frame" and the keys a and b, the result
// is {"first_frame": "a", "last_frame": "b"}; without an end key, "last_frame" is left out.
Json VideoModelInfo::imageSlots(const QString& firstKey, const std::optional<QString>& endKey) const {
  Json slotMap = Json::object();
  const std::optional<StudioMediaParameter> primary = primaryImageParameter();
  const std::optional<StudioMediaParameter> end = endImageParameter();
  const auto wrapped = [](const StudioMediaParameter& slot, const QString& key) {
    // A slot that accepts several images expects a list even for a single key.
    return slot.acceptsMultiple() ? Json::array({jsonString(key)}) : jsonString(key);
  };
  if (primary) {
    if (primary->acceptsMultiple()) {
      Json keys = Json::array({jsonString(firstKey)});
      // A slot for several images takes both keys in order, first image first; an end key equal to
      // the first is not listed twice.
      if (endKey && *endKey != firstKey) keys.push_back(jsonString(*endKey));
      slotMap[primary->name.toStdString()] = std::move(keys);
    } else {
      slotMap[primary->name.toStdString()] = jsonString(firstKey);
    }
  }
  for (const StudioMediaParameter& slot : mediaParameters) {
    if (slot.media != QLatin1String("image") || !slot.required) continue;
    if (primary && slot.name == primary->name) continue;
    // A required slot must not stay empty, so it repeats the first image unless it is the end slot
    // and an end key is given. With "first_frame" and "last_frame" both required and no end key,
    // both get the first image.
    const bool isEnd = end && slot == *end && endKey;
    slotMap[slot.name.toStdString()] = wrapped(slot, isEnd ? *endKey : firstKey);
  }
  // This adds an optional end slot, which the loop above passes over; for a required one it writes
  // the same value again. When the end slot is itself the primary slot it is skipped, or the end
  // key would replace the first image.
  if (end && (!primary || end->name != primary->name) && endKey) {
    slotMap[end->name.toStdString()] = wrapped(*end, *endKey);
  }
  return slotMap;
}

// ---- keyframe models and the catalog ----------------------------------------------------------------

namespace video {

ImageModelInfo ImageModelInfo::fromJson(const Json& json) {
  ImageModelInfo model;
  model.id = textOf(json, "id");
  const QString label = textOf(json, "label");
  model.label = label.isEmpty() ? model.id : label;
  // A model counts as able to reshoot unless its capabilities say JSON false, so a missing entry
  // does not exclude it.
  model.supportsProductReshoot = notFalse(at(mapValue(at(json, "scenario_capabilities")), "product_reshoot"));
  model.isDefault = isTrue(at(json, "is_default"));
  return model;
}

}  // namespace video

VideoModelCatalog VideoModelCatalog::fromReply(const Json& reply) {
  VideoModelCatalog catalog;
  const Json& models = at(reply, "models");
  // A reply of another shape gives an empty catalog, not an error, so callers have to handle empty
  // lists in any case.
  if (!models.is_object()) return catalog;
  const Json& videos = at(models, "video");
  if (videos.is_array()) {
    for (const Json& entry : videos) {
      if (!entry.is_object()) continue;
      VideoModelInfo model = VideoModelInfo::fromJson(entry);
      // Video models are checked for fitness here, so later code need not repeat the test.
      // Keyframe models below need only an id; their reshoot capability is checked in
      // preferredFrameModel.
      if (!model.id.isEmpty() && model.supportsProductPromo()) catalog.videoModels.append(std::move(model));
    }
  }
  const Json& images = at(models, "image");
  if (images.is_array()) {
    for (const Json& entry : images) {
      if (!entry.is_object()) continue;
      video::ImageModelInfo model = video::ImageModelInfo::fromJson(entry);
      if (!model.id.isEmpty()) catalog.frameModels.append(std::move(model));
    }
  }
  return catalog;
}

// Two passes let a default model win over capable ones listed before it. A default that cannot
// reshoot is passed over, and the first capable model is taken instead; with no capable model
// there is no preference.
std::optional<video::ImageModelInfo> VideoModelCatalog::preferredFrameModel() const {
  for (const video::ImageModelInfo& model : frameModels) {
    if (model.supportsProductReshoot && model.isDefault) return model;
  }
  for (const video::ImageModelInfo& model : frameModels) {
    if (model.supportsProductReshoot) return model;
  }
  return std::nullopt;
}

// ---- templates and access ---------------------------------------------------------------------------

VideoEffectTemplate VideoEffectTemplate::fromJson(const Json& json) {
  VideoEffectTemplate effect;
  effect.id = textOf(json, "id");
  effect.name = textOf(json, "name");
  effect.previewUrl = nullableString(at(json, "preview_url"));
  effect.titleZh = nullableString(at(json, "title_zh"));
  effect.titleEn = nullableString(at(json, "title_en"));
  effect.prompt = nullableString(at(json, "prompt"));
  const Json& limit = at(json, "text_line_limit");
  // The limit is held within 0 to 6: 9 becomes 6 and -1 becomes 0, while a missing value, a text
  // or a fraction such as 2.5 gives 0. Clamping happens in 64 bits before the cast, so a huge
  // number cannot wrap around in the int.
  effect.textLineLimit =
      limit.is_number_integer() ? static_cast<int>(std::clamp<qint64>(json_read::intValueOr(limit), 0, 6)) : 0;
  return effect;
}


// ---- jobs and results ---------------------------------------------------------------------------------

VideoGenerationJob VideoGenerationJob::fromJson(const Json& json) {
  VideoGenerationJob job;
  job.id = textOf(json, "id");
  job.prompt = textOf(json, "prompt");
  job.model = textOf(json, "model");
  job.status = textOf(json, "status");
  job.durationSeconds = json_read::nullableTruncatedInt(at(json, "durationSeconds"));
  job.createdAt = dateOf(json, "createdAt");
  return job;
}

VideoGenerationResult VideoGenerationResult::fromJson(const Json& json) {
  // Both spellings of these keys are read, the camel-case one first.
  return {textOf(json, "url"), nullableString(firstPresentOf(json, "downloadUrl", "download_url")),
          nullableString(firstPresentOf(json, "storageKey", "storage_key"))};
}

VideoGenerationStatus VideoGenerationStatus::fromJson(const Json& json) {
  VideoGenerationStatus status;
  status.status = textOf(json, "status");
  for (const Json& entry : listValue(at(json, "data"))) {
    VideoGenerationResult result = VideoGenerationResult::fromJson(entry);
    // Results without a URL are dropped, so a succeeded job may end up with an empty list;
    // awaitVideoGeneration then goes on waiting.
    if (!result.url.isEmpty()) status.results.append(std::move(result));
  }
  status.error = nullableString(at(json, "error"));
  return status;
}

bool VideoGenerationStatus::isTemplateAudioCopyrightFailure() const {
  // An absent error compares unequal to the text, so no separate check is needed. The match is
  // exact, and any other wording is treated as an ordinary error.
  return error == QStringLiteral("The video provider rejected the generated audio for copyright reasons.");
}

// ---- media -----------------------------------------------------------------------------------------------

UploadedProductImage UploadedProductImage::fromJson(const Json& json) {
  return {textOf(json, "key"), textOf(json, "mimeType"), textOf(json, "name"), json_read::truncatedInt(at(json, "size"))};
}

Json UploadedProductImage::toJson() const {
  Json json = Json::object();
  json["key"] = jsonString(key);
  json["mimeType"] = jsonString(mimeType);
  json["name"] = jsonString(name);
  json["size"] = size;
  return json;
}

VideoArtifact VideoArtifact::fromJson(const Json& json) {
  VideoArtifact artifact;
  artifact.storageKey = textOf(json, "storage_key");
  artifact.name = textOf(json, "name");
  artifact.mimeType = textOf(json, "mime_type");
  artifact.url = textOf(json, "url");
  artifact.downloadUrl = nullableString(at(json, "download_url"));
  artifact.thumbnailUrl = nullableString(at(json, "thumbnail_url"));
  const QString sourceType = textOf(json, "source_type");
  const QString source = textOf(json, "source");
  // One of these three signs is enough; everything else, including an artifact that names no
  // source, counts as generated.
  const bool uploaded = sourceType == QLatin1String("uploaded") || source == QLatin1String("marketplace_upload") ||
                        source == QLatin1String("manual");
  artifact.source = uploaded ? QStringLiteral("uploaded") : QStringLiteral("generated");
  artifact.modelLabel = nullableString(firstPresentOf(json, "model_label", "model"));
  artifact.createdAt = dateOf(json, "created_at");
  return artifact;
}

// The size is 0 because an artifact carries none.
UploadedProductImage VideoArtifact::productImage() const { return {storageKey, mimeType, name, 0}; }

VideoGenerationResult VideoArtifact::result() const {
  // The storage key is set in the result even when it is an empty text, so its presence alone does
  // not show that there is a usable key.
  return {url, downloadUrl, storageKey};
}

MediaArtifactPage MediaArtifactPage::fromReply(const Json& reply) {
  MediaArtifactPage page;
  const Json& data = at(reply, "data");
  if (!data.is_array()) return page;
  for (const Json& entry : data) {
    if (!entry.is_object()) continue;
    VideoArtifact artifact = VideoArtifact::fromJson(entry);
    // `hasMore` and the cursor are read apart from this filter, so a page can come out empty and
    // still have pages after it.
    if (!artifact.url.isEmpty()) page.artifacts.append(std::move(artifact));
  }
  page.hasMore = isTrue(at(reply, "hasMore"));
  page.nextCursor = nullableString(at(reply, "nextCursor"));
  return page;
}

VideoHistoryPage VideoHistoryPage::fromReply(const Json& reply) {
  VideoHistoryPage page;
  const Json& jobs = at(reply, "jobs");
  if (!jobs.is_array()) return page;
  for (const Json& entry : jobs) {
    if (!entry.is_object()) continue;
    VideoGenerationJob job = VideoGenerationJob::fromJson(entry);
    // A job without an id is dropped, since its status could not be asked for.
    if (!job.id.isEmpty()) page.jobs.append(std::move(job));
  }
  page.hasMore = isTrue(at(reply, "hasMore"));
  page.nextCursor = nullableString(at(reply, "nextCursor"));
  return page;
}

// ---- the brief --------------------------------------------------------------------------------------------

ProductVideoSuggestion ProductVideoSuggestion::fromJson(const Json& json) {
  return {textOf(json, "title"), textOf(json, "text"), textOf(json, "prompt")};
}

Json ProductVideoSuggestion::toJson() const {
  Json json = Json::object();
  json["title"] = jsonString(title);
  json["text"] = jsonString(text);
  json["prompt"] = jsonString(prompt);
  return json;
}

ProductVideoOption ProductVideoOption::fromJson(const Json& json) {
  return {textOf(json, "title"), textOf(json, "description"), textOf(json, "prompt"),
          json_read::textFormList(at(json, "colors"))};
}

Json ProductVideoOption::toJson() const {
  Json json = Json::object();
  json["title"] = jsonString(title);
  json["description"] = jsonString(description);
  json["prompt"] = jsonString(prompt);
  json["colors"] = textList(colors);
  return json;
}

ProductVideoBrief ProductVideoBrief::fromJson(const Json& json) {
  ProductVideoBrief brief;
  brief.locale = textOf(json, "locale");
  brief.productName = textOf(json, "productName");
  brief.promptProductName = textOf(json, "promptProductName");
  brief.summary = textOf(json, "summary");
  brief.promptSummary = textOf(json, "promptSummary");
  brief.productNameSuggestions = recordsOf<ProductVideoSuggestion>(at(json, "productNameSuggestions"));
  brief.sellingPointSuggestions = recordsOf<ProductVideoSuggestion>(at(json, "sellingPointSuggestions"));
  brief.brandStyleSuggestions = recordsOf<ProductVideoSuggestion>(at(json, "brandStyleSuggestions"));
  brief.videoDirectionSuggestions = recordsOf<ProductVideoSuggestion>(at(json, "videoDirectionSuggestions"));
  brief.colorPalettes = recordsOf<ProductVideoOption>(at(json, "colorPalettes"));
  brief.targetAudiences = recordsOf<ProductVideoOption>(at(json, "targetAudiences"));
  brief.environments = recordsOf<ProductVideoOption>(at(json, "environments"));
  brief.adConcepts = recordsOf<ProductVideoOption>(at(json, "adConcepts"));
  return brief;
}

// The keys are the ones fromJson reads, so a written brief can be read back. A new field has to be
// added to both methods, or it is lost on the way.
Json ProductVideoBrief::toJson() const {
  Json json = Json::object();
  json["locale"] = jsonString(locale);
  json["productName"] = jsonString(productName);
  json["promptProductName"] = jsonString(promptProductName);
  json["summary"] = jsonString(summary);
  json["promptSummary"] = jsonString(promptSummary);
  json["productNameSuggestions"] = jsonList(productNameSuggestions);
  json["sellingPointSuggestions"] = jsonList(sellingPointSuggestions);
  json["brandStyleSuggestions"] = jsonList(brandStyleSuggestions);
  json["videoDirectionSuggestions"] = jsonList(videoDirectionSuggestions);
  json["colorPalettes"] = jsonList(colorPalettes);
  json["targetAudiences"] = jsonList(targetAudiences);
  json["environments"] = jsonList(environments);
  json["adConcepts"] = jsonList(adConcepts);
  return json;
}

ProductVideoBriefResult ProductVideoBriefResult::fromJson(const Json& json) {
  return {ProductVideoBrief::fromJson(mapValue(at(json, "brief"))), isTrue(at(json, "fallback")),
          nullableString(at(json, "fallbackCategory"))};
}

Json ProductVideoBriefResult::toJson() const {
  Json json = Json::object();
  json["brief"] = brief.toJson();
  json["fallback"] = fallback;
  // An absent category leaves the key out, which fromJson reads back as absent.
  if (fallbackCategory) json["fallbackCategory"] = jsonString(*fallbackCategory);
  return json;
}

// ---- keyframes, quality and post-production ----------------------------------------------------------------

ProductKeyframe ProductKeyframe::fromResult(const VideoGenerationResult& result, const QString& role) {
  // A result without a storage key gives a keyframe with an empty key, so callers must check the
  // key before they rely on it.
  return {result.storageKey.value_or(QString()), result.url, role};
}

KeyframeComparison KeyframeComparison::fromJson(const Json& json) { return {isTrue(at(json, "tooSimilar"))}; }

ProductVideoQualityReport ProductVideoQualityReport::fromJson(const Json& json) { return {mapValue(json)}; }

VideoAdvertisingPlan VideoAdvertisingPlan::fromJson(const Json& json) {
  VideoAdvertisingPlan plan;
  plan.subtitles = json_read::objectListWithoutNulls(at(json, "subtitles"));
  plan.textOverlays = json_read::objectListWithoutNulls(at(json, "textOverlays"));
  plan.dubbingCues = json_read::objectListWithoutNulls(at(json, "dubbingCues"));
  plan.dubbingSettings = json_read::objectWithoutNulls(at(json, "dubbingSettings"));
  plan.overlaySafetyReport = json_read::objectWithoutNulls(at(json, "overlaySafetyReport"));
  const std::optional<double> target = json_read::nullableNum(at(json, "targetDurationMs"));
  // A missing or non-finite number gives 0; infinity has no integer value to truncate to.
  plan.targetDurationMs = target && std::isfinite(*target) ? json_read::truncatedInt(Json(*target)) : 0;
  return plan;
}

Json VideoAdvertisingPlan::toJson() const {
  Json json = Json::object();
  // A field that holds another kind of JSON, such as the null of a fresh value, is written as an
  // empty list or object, so the written plan has the same shape each time.
  json["subtitles"] = subtitles.is_array() ? subtitles : Json::array();
  json["textOverlays"] = textOverlays.is_array() ? textOverlays : Json::array();
  json["dubbingCues"] = dubbingCues.is_array() ? dubbingCues : Json::array();
  json["dubbingSettings"] = dubbingSettings.is_object() ? dubbingSettings : Json::object();
  json["overlaySafetyReport"] = overlaySafetyReport.is_object() ? overlaySafetyReport : Json::object();
  json["targetDurationMs"] = targetDurationMs;
  return json;
}

namespace {

// The custom text for a custom choice; else the chosen option's prompt (the first option's for
// a choice outside the list or a blank custom text); nothing without options.
QString optionPrompt(const QList<ProductVideoOption>& options, int index, const QString& custom) {
  if (index < 0 && !trimWhiteSpace(custom).isEmpty()) return trimWhiteSpace(custom);
  if (options.isEmpty()) return QString();
  // With three options, index 1 takes the second, while 7, or -1 with a blank custom text, takes
  // the first.
  const ProductVideoOption& option = index >= 0 && index < options.size() ? options[index] : options.first();
  return trimWhiteSpace(option.prompt);
}

}  // namespace

// Collects sentences in a fixed order and joins them at the end. Blank ones may enter the list, as
// the last loop removes them; this lets optional parts be appended without a check of their own.
QString buildProductVideoPrompt(const ProductVideoPromptInput& input) {
  const QString productName = trimWhiteSpace(input.productName);
  const QString briefName = trimWhiteSpace(input.brief.promptProductName);
  // The name typed by the user comes first, then the brief's name, then a general phrase, so the
  // sentence about keeping the product recognizable always has a subject.
  const QString name = !productName.isEmpty() ? productName
                       : !briefName.isEmpty() ? briefName
                                              : QStringLiteral("the uploaded product");
  QStringList items;
  items.append(QStringLiteral("Create a polished %1-second vertical commercial product promotion video using the uploaded "
                              "product image as the authoritative visual reference.")
                   .arg(input.durationSeconds));
  items.append(QStringLiteral("Keep %1 recognizable: preserve its true shape, proportions, color, material, packaging, "
                              "label placement, and visible brand identity.")
                   .arg(name));
  items.append(trimWhiteSpace(input.brief.promptSummary));
  const QPair<QString, QString> fields[] = {{QStringLiteral("Primary selling point: "), input.sellingPoints},
                                            {QStringLiteral("Brand style: "), input.brandStyle},
                                            {QStringLiteral("Creative direction: "), input.direction},
                                            {QStringLiteral("Motion direction: "), input.motion}};
  for (const auto& [prefix, value] : fields) {
    // The value is tested before the prefix is added: a bare "Brand style: " would not be blank
    // and would get past the last filter. The value "warm, calm" gives "Brand style: warm, calm."
    const QString trimmed = trimWhiteSpace(value);
    if (!trimmed.isEmpty()) items.append(prefix + trimmed + QStringLiteral("."));
  }
  // These four give an empty text when the brief has no options and no custom text was entered,
  // and then leave no trace in the prompt.
  items.append(optionPrompt(input.brief.colorPalettes, input.colorPaletteIndex, input.colorPaletteCustom));
  items.append(optionPrompt(input.brief.targetAudiences, input.targetAudienceIndex, input.targetAudienceCustom));
  items.append(optionPrompt(input.brief.environments, input.environmentIndex, input.environmentCustom));
  items.append(optionPrompt(input.brief.adConcepts, input.adConceptIndex, input.adConceptCustom));
  items.append(QStringLiteral("Use an immediate visual hook, one clear product benefit, a credible use-context or tactile "
                              "action beat, and a clean final packshot with copy space."));
  items.append(QStringLiteral("Keep product, props, camera, lighting, and any human action moving smoothly and "
                              "continuously. Do not freeze, abruptly loop, or hold a static final frame."));
  items.append(QStringLiteral("Do not invent claims, certifications, prices, badges, logos, packaging text, or readable "
                              "titles inside the generated picture."));
  QStringList kept;
  for (const QString& item : items) {
    // Without this test each empty part would leave a double space in the joined text.
    if (!trimWhiteSpace(item).isEmpty()) kept.append(item);
  }
  return kept.join(u' ');
}

}  // namespace vorlix
