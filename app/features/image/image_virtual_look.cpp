// The follow-ups of a finished virtual-styling look: refining it with typed directions as a
// new one-item batch, or copying its settings back into the form as a variant.
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>

#include "app/core/async/launch.h"
#include "app/core/crypto.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/image/image_creation_page.h"
#include "app/features/image/image_page_rules.h"
#include "app/features/image/image_studio_catalog.h"
#include "app/features/image/image_text_input_dialog.h"

namespace vorlix {

namespace {

constexpr int kMaxRefineDirections = 2000;


// The result is a reference into `object`, so the object must outlive it. A missing key or a value
// that is no object gives one shared null, which lets callers compare or pass it on without a
// check of their own.
const Json& member(const Json& object, const char* key) {
  static const Json none = nullptr;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// Sets `field` to the config's value when it is one of `allowed`.
void takeAccepted(QString& field, const Json& config, const char* key, const QStringList& allowed) {
  // The field's present value goes in as the fallback, so a missing or unlisted config value
  // leaves the form as it was.
  field = knownString(member(config, key), allowed, field);
}

ImageTextInputOptions refineDirectionsOptions(const AppStrings& strings) {
  ImageTextInputOptions options;
  options.title = pickText(strings, u"Refine this look", u"精修此图");
  options.hintText = pickText(strings, u"Refinement directions", u"输入精修要求");
  options.cancelLabel = pickText(strings, u"Cancel", u"取消");
  options.confirmLabel = pickText(strings, u"Refine this look", u"精修此图");
  options.maxLength = kMaxRefineDirections;
  options.normalize = normalizeImageRefineDirections;
  options.minLines = 3;
  options.maxLines = 6;
  return options;
}

// The refine item of `look` in the new batch `batchId`: the look's settings, marked as a refine.
ImageBatchItem refineItemOf(const ImageBatchItem& look, const QString& batchId, const AppStrings& strings) {
  ImageBatchItem item;
  // The batch has a single item, so its index is fixed: batch "abc" gives item "abc:0".
  item.id = batchId + QStringLiteral(":0");
  item.label = pickText(strings, u"Refine this look", u"精修此图");
  // A config that is no object is replaced by an empty one, so the keys below are always set on an
  // object.
  item.config = look.config.is_object() ? look.config : Json::object();
  item.config["mode"] = "refine";
  item.config["batchId"] = jsonString(batchId);
  // These two overwrite the position and count that the look may carry from its own batch; here it
  // is the one look of one.
  item.config["lookIndex"] = 0;
  item.config["lookCount"] = 1;
  return item;
}

Json referenceEntry(const QString& key, const char* role) {
  Json entry = Json::object();
  entry["storageKey"] = jsonString(key);
  entry["role"] = role;
  return entry;
}

}  // namespace

// The options are a local of this coroutine, so they stay alive for as long as the dialog is
// awaited.
QCoro::Task<std::optional<QString>> ImageCreationPage::requestRefineDirections() {
  const ImageTextInputOptions options = refineDirectionsOptions(strings(this));
  QCoro::Task<std::optional<QString>> asking = showImageTextInputDialog(this, options);
  co_return co_await std::move(asking);
}

// Takes `look` by value because the coroutine suspends: its own copy survives changes to the batch
// list behind the dialog. The directions become the prompt of a one-item batch, which is submitted
// and then finished under the same serial.
QCoro::Task<void> ImageCreationPage::refineVirtualLook(ImageBatchItem look) {
  // The page can be destroyed during each await. `s` points to state reached through the page, so
  // it may be used after an await only once `self` has been found set.
  QPointer<ImageCreationPage> self(this);
  ImageCreationPageState* s = state_.get();
  const QList<ImageGenerationResult> shown = visibleResults(look.results);
  // A refine needs a model, a visible first result with a storage key, a product reference, no
  // running generation and a page that may be edited. The size test on `shown` must come before
  // first().
  if (!s->selectedModel || shown.isEmpty() || !shown.first().storageKey || s->references.isEmpty() || s->generating ||
      readOnly()) {
    co_return;
  }
  QCoro::Task<std::optional<QString>> asking = requestRefineDirections();
  const std::optional<QString> directions = co_await std::move(asking);
  // `self` is tested before the state is touched again; empty directions mean that nothing is to
  // be submitted.
  if (!self || !directions) co_return;
  // The form may have changed behind the dialog: the same conditions must still hold.
  if (!s->selectedModel || s->references.isEmpty() || s->generating || readOnly()) co_return;

  // From here to the submission nothing suspends, so the conditions just tested still hold when
  // `generating` is set, and a second refine is then turned away by the same test.
  const QString batchId = uuidV4();
  const ImageBatchItem item = refineItemOf(look, batchId, strings(this));
  // Read once, so submitBatchItem and finishBatch get the same number even if the state's serial
  // changes while the item runs.
  const int serial = s->requestSerial;
  s->generating = true;
  s->batchItems.append(item);
  // Comes after both changes, so listeners see the new item and the busy state together.
  s->notify();

  // The look's picture comes first, then the form's first product reference. A third entry follows
  // only when the look was made with modelSource "reference" and the form holds a model reference
  // now: the look's config decides, but the picture is the form's current one.
  Json references = Json::array();
  references.push_back(referenceEntry(*shown.first().storageKey, "composition_source"));
  references.push_back(referenceEntry(s->references.first().storageKey, "product_primary"));
  if (member(look.config, "modelSource") == "reference" && s->stylingModelReference) {
    references.push_back(referenceEntry(s->stylingModelReference->storageKey, "model_identity"));
  }
  // Model and prompt are copied into the coroutine, so changes to the form during the run do not
  // reach this submission.
  const ImageModelInfo model = *s->selectedModel;
  const QString prompt = *directions;
  QCoro::Task<void> running = submitBatchItem(item, 1, serial, model, prompt, references, ImageScenario::virtualStyling);
  co_await std::move(running);
  if (!self) co_return;
  QCoro::Task<void> finishing = finishBatch(serial);
  co_await std::move(finishing);
}

// Only fills the form and starts no generation. Each setting is checked on its own, so one value
// that is not accepted keeps the form's setting while the others are still taken over.
void ImageCreationPage::createVirtualVariant(const ImageBatchItem& look) {
  ImageCreationPageState& s = *state_;
  const Json& config = look.config;
  takeAccepted(s.stylingProductCategory, config, "productCategory",
               keyList({"bag", "apparel", "footwear", "socks", "jewelry", "electronics"}));
  takeAccepted(s.stylingApparelKind, config, "apparelKind",
               keyList({"top", "bottom", "dress", "outerwear", "one_piece", "other"}));
  takeAccepted(s.stylingModelSource, config, "modelSource", keyList({"smart", "catalog", "reference"}));
  takeAccepted(s.stylingModelPresetId, config, "modelPresetId", optionKeys(stylingModelOptions()));
  takeAccepted(s.stylingMakeupKey, config, "makeupKey", keyList({"auto", "none", "natural", "clean", "warm", "editorial"}));
  // The form holds a list of scenes but the look's config a single key, so the list shrinks to
  // one. With scenes [a, b] in the form and no accepted sceneKey, the result is [a]; with an empty
  // list it is [warm_studio]. Lighting works the same way with "auto".
  const QString scene = s.stylingSceneKeys.isEmpty() ? QStringLiteral("warm_studio") : s.stylingSceneKeys.first();
  s.stylingSceneKeys = QStringList{knownString(member(config, "sceneKey"), optionKeys(stylingSceneOptions()), scene)};
  const QString lighting = s.stylingLightingKeys.isEmpty() ? QStringLiteral("auto") : s.stylingLightingKeys.first();
  s.stylingLightingKeys = QStringList{knownString(member(config, "lightingKey"), optionKeys(stylingLightingOptions()), lighting)};
  s.stylingLookCount = 1;
  s.notify();
  AppToast::show(this, pickText(this, u"This look's settings are ready in the editor.", u"已把该造型的配置恢复到编辑器。"),
                 AppToastTone::success);
}

// Gives null unless the item is a succeeded virtual-styling look whose first visible result has a
// storage key. The row is created without a parent, so the caller has to place it in one or delete
// it.
QWidget* ImageCreationPage::buildLookActions(const ImageBatchItem& item) {
  const ImageCreationPageState& s = *state_;
  if (s.scenario != ImageScenario::virtualStyling || item.status != QLatin1String("succeeded")) return nullptr;
  const QList<ImageGenerationResult> shown = visibleResults(item.results);
  if (shown.isEmpty() || !shown.first().storageKey) return nullptr;
  QPointer<ImageCreationPage> self(this);
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("image-creation-look-actions-") + item.id);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addStretch(1);
  auto* variant = new QPushButton(pickText(this, u"Create variant", u"创建变体"), row);
  variant->setObjectName(QStringLiteral("image-creation-variant-") + item.id);
  setButtonVariant(variant, ButtonVariant::outlined);
  variant->setEnabled(!s.generating);
  // The item is captured by value, so the button keeps the look it was built for. The busy state
  // is asked again on the click because the enabled state above was read only when the row was
  // built.
  connect(variant, &QPushButton::clicked, this, [self, item] {
    if (self && !self->state().generating) self->createVirtualVariant(item);
  });
  layout->addWidget(variant);
  auto* refine = new QPushButton(pickText(this, u"Refine this look", u"精修此图"), row);
  refine->setObjectName(QStringLiteral("image-creation-refine-") + item.id);
  setButtonVariant(refine, ButtonVariant::filled);
  // Tonal: the secondary container instead of the primary colour.
  const ColorRoles& c = themeOf(this).colors;
  // The disabled colours are the surface's text colour at 12% and 38% opacity. They are written as
  // HexArgb because the plain name() would drop the alpha.
  QColor disabledBack = c.onSurface;
  disabledBack.setAlphaF(0.12);
  QColor disabledText = c.onSurface;
  disabledText.setAlphaF(0.38);
  refine->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; }\n"
                                       "QPushButton:disabled { background: %3; color: %4; }")
                            .arg(c.secondaryContainer.name(), c.onSecondaryContainer.name(),
                                 disabledBack.name(QColor::HexArgb), disabledText.name(QColor::HexArgb)));
  refine->setEnabled(!s.generating && !readOnly());
  // No busy test is needed here, since refineVirtualLook makes it before it opens the dialog.
  connect(refine, &QPushButton::clicked, this, [self, item] {
    if (self) launch(self->refineVirtualLook(item), QStringLiteral("[image]"));
  });
  layout->addWidget(refine);
  return row;
}

}  // namespace vorlix
