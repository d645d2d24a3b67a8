// Applying a generation template: the model, the references (the loaded gallery first, then
// the storage URLs of the rest), and every field of the form in one state change.
#include "app/features/image/image_generation_template.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <exception>
#include <stdexcept>

#include "app/core/errors.h"
#include "app/core/text/app_strings.h"
#include "app/features/image/image_colors.h"
#include "app/features/image/image_creation_page.h"
#include "app/features/image/image_page_rules.h"
#include "app/features/image/image_service.h"
#include "app/features/image/image_studio_catalog.h"

namespace vorlix {

namespace {


// The four styles of each icon asset type; the first is its default.
QStringList iconStylesFor(const QString& assetType) {
  if (assetType == QLatin1String("brand_mark")) {
    return keyList({"minimal_geometric", "abstract_symbol", "negative_space", "friendly_mascot"});
  }
  if (assetType == QLatin1String("ui_icon")) return keyList({"rounded_outline", "sharp_outline", "solid_glyph", "ui_duotone"});
  if (assetType == QLatin1String("feature_illustration")) {
    return keyList({"editorial_vector", "isometric_3d", "abstract_gradient", "clay_3d"});
  }
  // Serves "app_icon" and any asset type not matched above, so the list is never empty and its
  // first entry can be taken without a check.
  return keyList({"gradient_glyph", "soft_3d", "glass", "flat_duotone"});
}

// The member of an object, null for anything else.
const Json& member(const Json& object, const char* key) {
  // Static, so a reference to it stays valid after the call. A found member is returned as a
  // reference into `object`, which must therefore outlive the result; do not pass a temporary.
  static const Json none = nullptr;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// A number, an object or a missing member becomes an empty string instead of raising a conversion
// error.
QString textOrEmpty(const Json& value) { return value.is_string() ? jsonToQString(value) : QString(); }

// Gives "b.png" for "a/b.png" and the whole key when it has no slash.
QString afterLastSlash(const QString& key) {
  const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? key : key.mid(slash + 1);
}

// Prefers the template's own model, provided it still supports the tool. Otherwise the first model
// in list order that supports it is used, and nullopt means that none does.
std::optional<ImageModelInfo> templateModel(const QList<ImageModelInfo>& models, const ImageGenerationTemplate& tmpl) {
  for (const ImageModelInfo& m : models) {
    if (m.id == tmpl.model && m.supportsScenario(tmpl.scenario)) return m;
  }
  for (const ImageModelInfo& m : models) {
    if (m.supportsScenario(tmpl.scenario)) return m;
  }
  return std::nullopt;
}

// A reference known only by its storage URL.
UploadedReferenceImage storageReference(const QString& key, const QString& url) {
  return UploadedReferenceImage{key, QStringLiteral("image/*"), afterLastSlash(key), 0, url};
}

// Steps after the references are known: one state change of the whole form (the caller
// notifies). The prompt and the other text fields are set first, then the request serial moves on.
void restoreTemplateForm(ImageCreationPageState& s, const ImageGenerationTemplate& tmpl, const ImageModelInfo& m,
                         const QHash<QString, UploadedReferenceImage>& known, int missing, const AppStrings& strings) {
  const ImageScenario tool = tmpl.scenario;
  const ImageModelInfo* model = &m;
  const bool styling = tool == ImageScenario::virtualStyling;
  QList<UploadedReferenceImage> references;
  std::optional<UploadedReferenceImage> modelPhoto;
  for (const ImageGenerationTemplateReference& ref : tmpl.references) {
    // Keys that could not be resolved are skipped here; the caller has already counted them in
    // `missing`.
    if (!known.contains(ref.storageKey)) continue;
    const UploadedReferenceImage image = known.value(ref.storageKey);
    const QString role = ref.role.value_or(QString());
    if (styling && role == QLatin1String("model_identity")) {
      // The first identity photo wins. Further ones are dropped and do not end up among the
      // product references.
      if (!modelPhoto) modelPhoto = image;
      continue;
    }
    // Composition sources are left out of a restored styling form. For the other tools the role is
    // ignored and the image is kept.
    if (styling && role == QLatin1String("composition_source")) continue;
    references.append(image);
  }

  // With no usable configuration, the lookups below find nulls in an empty object, and the form
  // falls back to its defaults.
  const Json config = tmpl.scenarioConfig && tmpl.scenarioConfig->is_object() ? *tmpl.scenarioConfig : Json::object();

  Json parameters = model->defaultParameterValues();
  for (const ImageParameter& parameter : model->editableParameters()) {
    // Starts from the model's defaults and takes over stored values only for parameters this model
    // lets the user edit. Settings of a different original model that this one lacks are thus
    // dropped, and a stored null keeps the default.
    const Json& value = member(tmpl.params, parameter.name.toUtf8().constData());
    if (!value.is_null()) parameters[parameter.name.toStdString()] = value;
  }

  // Worked out before the output preset, because the presets on offer depend on the asset type.
  const QString assetType =
      knownString(member(config, "assetType"), keyList({"brand_mark", "app_icon", "ui_icon", "feature_illustration"}),
                  QStringLiteral("app_icon"));
  std::optional<ImageOutputPreset> outputPreset;
  const Json& outputSize = member(tmpl.params, "output_size");
  if (outputSize.is_string()) {
    const QString wanted = jsonToQString(outputSize);
    for (const ImageOutputPreset& preset : outputPresetsFor(model, tool, assetType)) {
      if (preset.name == wanted) {
        outputPreset = preset;
        break;
      }
    }
  }
  // Reached when the template names no size or one that is not offered for this model, tool and
  // asset type.
  if (!outputPreset) outputPreset = defaultOutputPresetFor(model, tool, assetType);

  const int limit = templateReferenceLimit(tool);
  // Keeps the first references in template order: twelve for text to image become ten, and three
  // for expanding an image become one. The model photo was set aside earlier and does not count.
  if (references.size() > limit) references = references.mid(0, limit);
  // Text to image loses its references when the model cannot take them; the other tools keep
  // theirs.
  if (tool == ImageScenario::textToImage && !model->supportsReferenceImage) references.clear();

  s.prompt = tmpl.prompt;
  // The stored brand name fills both the merchandise and the icon field, since both tools use the
  // same key for it.
  s.merchBrandName = textOrEmpty(member(config, "brandName"));
  s.merchSlogan = textOrEmpty(member(config, "slogan"));
  s.iconBrandName = textOrEmpty(member(config, "brandName"));
  // Nothing started before the restore may write into the restored form.
  ++s.requestSerial;

  s.scenario = tool;
  s.selectedModel = m;
  s.parameters = parameters;
  s.outputPreset = outputPreset;
  // Styling requests one image per look, so a stored count is not carried over.
  s.imageCount = styling ? 1 : tmpl.count;
  s.references = references;
  s.results.clear();
  s.batchItems.clear();
  s.generating = false;

  const QStringList reshootScenes = optionKeys(reshootSceneOptions());
  // Only the first preset key is considered. For any other tool, or an unknown key, the reshoot
  // preset is reset to its default.
  s.reshootPresetKey = tool == ImageScenario::productReshoot && !tmpl.presetKeys.isEmpty() &&
                               reshootScenes.contains(tmpl.presetKeys.first())
                           ? tmpl.presetKeys.first()
                           : QStringLiteral("all_white");
  QStringList variations;
  if (tool == ImageScenario::varyImage) {
    const QStringList allowed = optionKeys(variationOptions());
    for (const QString& key : tmpl.presetKeys) {
      // Keeps the template's order while dropping unknown and repeated keys. If nothing is left,
      // "lighting" is put in below, so the list is never empty.
      if (allowed.contains(key) && !variations.contains(key)) variations << key;
    }
  }
  if (variations.isEmpty()) variations << QStringLiteral("lighting");
  s.variationKeys = variations;

  s.iconAssetType = assetType;
  const QStringList styles = iconStylesFor(assetType);
  s.iconStylePresetKey = knownString(member(config, "stylePresetKey"), styles, styles.first());
  const Json& palette = member(config, "palette");
  // `palette` may be null here. member() then returns null for its fields too, so no separate
  // check is needed.
  s.iconPaletteMode = knownString(member(palette, "mode"), keyList({"auto", "monochrome", "custom"}), QStringLiteral("auto"));
  s.iconPaletteColors = hexColors(member(palette, "colors"));
  QStringList backgrounds = keyList({"solid", "gradient"});
  // Transparency is allowed only if the chosen model supports it; otherwise a stored "transparent"
  // turns into "solid".
  if (model->supportsTransparentBackground) backgrounds << QStringLiteral("transparent");
  s.iconBackground = knownString(member(config, "background"), backgrounds, QStringLiteral("solid"));
  s.iconDetail = knownString(member(config, "detail"), keyList({"simple", "balanced", "detailed"}),
                             assetType == QLatin1String("ui_icon") ? QStringLiteral("simple")
                                                                  : QStringLiteral("balanced"));
  s.iconSafeArea =
      knownString(member(config, "safeArea"), keyList({"compact", "standard", "generous"}), QStringLiteral("standard"));

  const QString product = knownString(member(config, "productKey"), optionKeys(merchProductOptions()), QStringLiteral("t_shirt"));
  // A template describes a single product, so the selection shrinks to one and colours set for
  // earlier products are cleared. An unreadable colour leaves the product without an entry.
  s.merchProductKeys = QStringList{product};
  s.merchProductColors.clear();
  if (const std::optional<QString> colour = hexColor(member(config, "productColor"))) {
    s.merchProductColors.insert(product, *colour);
  }
  s.merchBrandColors = hexColors(member(config, "brandColors"));
  s.merchStyleKey = knownString(member(config, "styleKey"), optionKeys(merchStyleOptions()), QStringLiteral("minimal"));
  s.merchApplicationKey =
      knownString(member(config, "applicationKey"),
                  keyList({"auto", "screen_print", "embroidery", "laser_engraving", "embossing", "uv_print"}),
                  QStringLiteral("auto"));
  s.merchPlacementKey = knownString(member(config, "placementKey"),
                                    keyList({"auto", "centered", "left_chest", "corner", "full_bleed"}), QStringLiteral("auto"));
  s.merchSceneKey = knownString(member(config, "sceneKey"), keyList({"studio", "ecommerce_white", "lifestyle", "flat_lay"}),
                                QStringLiteral("studio"));
  s.merchBaseColorKey =
      knownString(member(config, "baseColorKey"), keyList({"auto", "brand", "neutral"}), QStringLiteral("auto"));

  s.stylingProductCategory =
      knownString(member(config, "productCategory"),
                  keyList({"bag", "apparel", "footwear", "socks", "jewelry", "electronics"}), QStringLiteral("bag"));
  s.stylingApparelKind = knownString(member(config, "apparelKind"),
                                     keyList({"top", "bottom", "dress", "outerwear", "one_piece", "other"}),
                                     QStringLiteral("top"));
  s.stylingMakeupKey = knownString(member(config, "makeupKey"),
                                   keyList({"auto", "none", "natural", "clean", "warm", "editorial"}), QStringLiteral("auto"));
  QString source = knownString(member(config, "modelSource"), keyList({"smart", "catalog", "reference"}), QStringLiteral("smart"));
  // The reference source needs its photo. If that could not be resolved, or the template had none,
  // the source falls back to "smart".
  if (source == QLatin1String("reference") && !modelPhoto) source = QStringLiteral("smart");
  s.stylingModelSource = source;
  s.stylingModelPresetId =
      knownString(member(config, "modelPresetId"), optionKeys(stylingModelOptions()), QStringLiteral("look_01"));
  // A photo the platform already generated with counts as verified: no new assessment runs.
  s.stylingModelReference = modelPhoto;
  s.stylingModelAssessment = modelPhoto ? QStringLiteral("supported_adult") : QStringLiteral("idle");
  s.stylingSceneKeys =
      QStringList{knownString(member(config, "sceneKey"), optionKeys(stylingSceneOptions()), QStringLiteral("warm_studio"))};
  s.stylingLightingKeys =
      QStringList{knownString(member(config, "lightingKey"), optionKeys(stylingLightingOptions()), QStringLiteral("auto"))};
  // One look matches the single scene and single lighting restored above.
  s.stylingLookCount = 1;
  // Missing references do not stop the restore; the form is filled with what was found and the
  // error line gives the number missing.
  if (missing > 0) {
    s.error = strings.templateReferencesMissing(missing);
  } else {
    s.error.reset();
  }
}

}  // namespace

int templateReferenceLimit(ImageScenario scenario) {
  switch (scenario) {
    case ImageScenario::textToImage:
    case ImageScenario::productReshoot:
      return 10;
    case ImageScenario::expandImage:
    case ImageScenario::varyImage:
      return 1;
    case ImageScenario::iconMaker:
    case ImageScenario::brandMerch:
    case ImageScenario::virtualStyling:
      return 4;
  }
  // Only reached for a value outside the enumeration, as the switch handles each listed tool.
  return 4;
}

QString templateRestoreFailedText(const AppStrings& strings) {
  return pickText(strings, u"Unable to restore this generation template.", u"无法恢复该生成模板。");
}

// Picks a model, resolves the references, then fills the form in one step. The awaits all come
// before the first change to the form, so a failure while resolving leaves it as it was.
QCoro::Task<void> ImageCreationPage::applyGenerationTemplate(ImageArtifact artifact) {
  QPointer<ImageCreationPage> self(this);
  if (!artifact.canApplyTemplate() || state_->generating) co_return;
  // Copied, because the template is still needed after the awaits below.
  const ImageGenerationTemplate tmpl = *artifact.generationTemplate;
  bool failed = false;
  try {
    const std::optional<ImageModelInfo> model = templateModel(state_->models, tmpl);
    // Thrown inside the try block so that it ends in the same error message as other failures.
    if (!model) throw StateError(QString::fromLatin1("No image model supports this tool"));

    // References: what the loaded gallery knows, then one storage-URL request per other key.
    QHash<QString, UploadedReferenceImage> known;
    for (const ImageArtifact& a : state_->galleryArtifacts) known.insert(a.storageKey, a.reference());
    ImageService* service = config_.service;
    int missing = 0;
    for (const ImageGenerationTemplateReference& ref : tmpl.references) {
      // Also skips a key that an earlier reference already resolved. A key that failed is not
      // remembered: if it appears twice, it is requested twice and adds 2 to `missing`.
      if (known.contains(ref.storageKey)) continue;
      std::optional<QString> url;
      try {
        QStringList keys{ref.storageKey};
        QCoro::Task<QMap<QString, QString>> loading = service->loadStorageUrls(keys);
        const QMap<QString, QString> urls = co_await std::move(loading);
        if (urls.contains(ref.storageKey)) url = urls.value(ref.storageKey);
      } catch (const std::exception&) {
        // A failed request costs only this reference and counts as missing, just like a reply
        // without the key.
        url.reset();
      }
      // The page may have been closed during the request, so this check must come before state_ is
      // used again.
      if (!self) co_return;
      if (!url) {
        ++missing;
        continue;
      }
      known.insert(ref.storageKey, storageReference(ref.storageKey, *url));
    }
    restoreTemplateForm(*state_, tmpl, *model, known, missing, strings(this));
    state_->notify();
  } catch (const std::exception&) {
    failed = true;
  }
  // Members are used directly below, which is valid only while `self` still points to the page.
  if (failed && self) {
    state_->error = templateRestoreFailedText(strings(this));
    state_->notify();
  }
}

}  // namespace vorlix
