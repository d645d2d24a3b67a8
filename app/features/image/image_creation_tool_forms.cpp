// The image studio's own controls for virtual styling, brand merchandise and the icon maker,
// and the reference flow behind their photo buttons: picking, checking and uploading a
// reference, choosing one from the gallery, and the server's analysis of styling photos.
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

#include "app/core/async/launch.h"
#include "app/core/net/api_client.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/image/image_creation_page.h"
#include "app/features/image/image_gallery_picker_sheet.h"
#include "app/features/image/image_page_rules.h"
#include "app/features/image/image_service.h"
#include "app/features/image/image_studio_catalog.h"
#include "app/features/image/image_surface.h"
#include "app/features/image/image_tool_controls.h"
#include "app/features/image/upload_media_type.h"
#include "app/features/image/image_page_parts.h"
#include "app/features/image/image_studio_view.h"
#include "app/platform/keyed_rows.h"

namespace vorlix {

namespace {

constexpr char32_t kUploadGlyph = 0xE5CB;   // image-up
constexpr char32_t kGalleryGlyph = 0xE5C4;  // images
constexpr char32_t kRemoveGlyph = 0xE1B2;   // x
constexpr char32_t kChevronDownGlyph = 0xE06D;
constexpr char32_t kChevronUpGlyph = 0xE070;
// The product toggle and the "(n/6)" title read this value, but the toast spells its 6 out in both
// languages, so a change here has to be made there too.
constexpr int kMaxMerchProducts = 6;

QString text(const QWidget* w, const char16_t* english, const char16_t* chinese) {
  return pickText(w, QStringView(english), QStringView(chinese));
}

// The keys are read as Latin-1, so they have to be plain ASCII identifiers; wording meant for
// people goes through text() instead.
QStringList keys(std::initializer_list<const char*> values) {
  QStringList out;
  for (const char* v : values) out.append(QString::fromLatin1(v));
  return out;
}

// This list does two jobs: it fills the product type select, and analyzeVirtualReference accepts a
// category from the server when it is in here. A key added here therefore becomes both choosable
// by hand and settable by the analysis.
const QStringList& productCategories() {
  static const QStringList list = keys({"bag", "apparel", "footwear", "socks", "jewelry", "electronics"});
  return list;
}

// Like the categories, these keys both fill a select and filter the server's answer. They matter
// while the product category is "apparel"; for the other categories the select is hidden and the
// stored kind is left as it was.
const QStringList& apparelKinds() {
  static const QStringList list = keys({"top", "bottom", "dress", "outerwear", "one_piece", "other"});
  return list;
}

// A column of controls stretched to the card's width, `gap` apart.
QVBoxLayout* controlColumn(QWidget* box, int gap = 14) {
  // Handing the box to the constructor installs the layout on it, so callers only add widgets and
  // the box then owns them.
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(gap);
  return column;
}

// A one-line outlined text field with its label and, when `counted`, a "n/max" counter; every
// edit goes to `onEdited` without redrawing the form, so the field keeps its focus.
QWidget* textField(const QString& label, const QString& value, int maxLength, bool enabled, const QString& key,
                   std::function<void(const QString&)> onEdited, bool counted) {
  auto* box = new QWidget;
  auto* column = controlColumn(box, 4);
  const DrevikAppTheme& theme = themeOf(box);
  column->addWidget(labels::styledLabel(label, theme.text.labelLarge, theme.colors.onSurface));
  // The starting value is cut to the limit by hand, so the counter below starts from what the
  // field shows: a stored name of 90 characters with a limit of 80 opens as its first 80 and reads
  // "80/80".
  auto* edit = new QLineEdit(value.left(maxLength));
  // The key is also the base of the counter's name: buildBrandMerchControls finds the counter by
  // this key followed by "-counter".
  edit->setObjectName(key);
  edit->setMaxLength(maxLength);
  edit->setEnabled(enabled);
  edit->setAccessibleName(label);
  column->addWidget(edit);
  QLabel* counter = nullptr;
  if (counted) {
    counter = labels::styledLabel(QStringLiteral("%1/%2").arg(edit->text().size()).arg(maxLength), theme.text.bodySmall,
                                  labels::mutedTextColor(theme.colors), key + QStringLiteral("-counter"));
    counter->setAlignment(Qt::AlignRight);
    column->addWidget(counter);
  }
  // textEdited fires for the user's typing and not for setText, so a value written into the field
  // by an update does not come back through onEdited. The same fact means such an update has to
  // refresh the counter itself. With box as the context, the connection ends when the box is
  // destroyed.
  QObject::connect(edit, &QLineEdit::textEdited, box, [edit, counter, maxLength, onEdited = std::move(onEdited)] {
    if (counter) counter->setText(QStringLiteral("%1/%2").arg(edit->text().size()).arg(maxLength));
    if (onEdited) onEdited(edit->text());
  });
  return box;
}

// A member of an object, or null.
Json member(const Json& object, const char* key) {
  // A value that is no object, a missing key and a stored null all come out as JSON null, so
  // callers can go straight to a type test such as is_string() without checking for the key first.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : *it;
}

// Two codes exist here: whatever is not Chinese is sent to the server as "en".
QString languageCodeOf(const QWidget* w) { return strings(w).isChinese() ? QStringLiteral("zh") : QStringLiteral("en"); }

}  // namespace

// ---- virtual styling ----

// Each tool form is made once for its tool, language and theme; every later change of the page
// reaches its controls through the updates registered here, so a press, a focus or an open
// menu in the form outlives polls, progress and the choices made in it.

QWidget* ImageCreationPage::buildVirtualStylingControls() {
  // Data runs in a circle: a control's callback writes one field of the state and calls notify(),
  // and the update registered at the end copies the state back into the controls. The values read
  // from s here only give the controls their first contents. Callbacks hold the page through a
  // QPointer, because they may outlive it.
  ImageCreationPageState& s = *state_;
  QPointer<ImageCreationPage> self(this);
  const bool enabled = true;  // the part is disabled while a run goes
  const QUrl apiBase = config_.service->apiClient().baseUrl();
  ImageFileCache* cache = &config_.service->imageCache();
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("image-creation-styling-controls"));
  auto* column = controlColumn(box);
  // Each select stores its value and redraws.
  auto store = [self](QString ImageCreationPageState::*field) {
    // The field arrives as a pointer to member, so one lambda serves the three selects:
    // store(&ImageCreationPageState::stylingMakeupKey) gives a callback that writes the makeup key
    // and nothing else. The inner lambda copies both captures, since it is kept long after this
    // call has returned.
    return [self, field](const QString& value) {
      if (!self) return;
      self->state().*field = value;
      self->state().notify();
    };
  };
  QPointer<ModalSelectField> category = makeImageEnumDropdown(
      text(this, u"Product type", u"商品类型"), store(&ImageCreationPageState::stylingProductCategory),
      s.stylingProductCategory, productCategories(), enabled, this);
  column->addWidget(category);
  QPointer<ModalSelectField> apparel =
      makeImageEnumDropdown(text(this, u"Apparel type", u"服装类型"), store(&ImageCreationPageState::stylingApparelKind),
                            s.stylingApparelKind, apparelKinds(), enabled, this);
  column->addWidget(apparel);
  const QStringList makeups = keys({"auto", "none", "natural", "clean", "warm", "editorial"});
  QPointer<ModalSelectField> makeup = makeImageEnumDropdown(
      text(this, u"Makeup", u"妆容"), store(&ImageCreationPageState::stylingMakeupKey), s.stylingMakeupKey, makeups,
      enabled, this);
  column->addWidget(makeup);
  column->addWidget(buildChipSection(
      [self](const QString& source) {
        if (!self) return;
        ImageCreationPageState& st = self->state();
        st.stylingModelSource = source;
        // Leaving "reference" forgets the photo and its assessment together, so a verdict cannot
        // stay behind without its photo. Going from "reference" to "smart" and back thus starts
        // with no photo and "idle". An analysis still under way for the dropped photo finds it
        // gone and writes nothing.
        if (source != QLatin1String("reference")) {
          st.stylingModelReference.reset();
          st.stylingModelAssessment = QStringLiteral("idle");
        }
        st.notify();
      },
      {s.stylingModelSource}, text(this, u"Model source", u"模特来源"), keys({"smart", "catalog", "reference"}), false,
      [self] { return self ? QSet<QString>{self->state().stylingModelSource} : QSet<QString>(); }));
  ImageVisualSection::Options flags;
  flags.enabled = enabled;
  flags.showLabels = false;
  QPointer<ImageVisualSection> catalog = new ImageVisualSection(
      QStringLiteral("styling-model"),
      [self](const QString& key) {
        if (!self) return;
        // The preset is kept when the model source changes; the catalogue is merely hidden, so
        // coming back to "catalog" shows the earlier choice.
        self->state().stylingModelPresetId = key;
        self->state().notify();
      },
      stylingModelOptions(), {s.stylingModelPresetId}, text(this, u"Model", u"模特"), apiBase, flags, this, cache);
  column->addWidget(catalog);
  // The reference part is built whatever the source is, and the update below shows or hides it.
  // That keeps its buttons and spinner in place while the user moves between sources.
  QPointer<QWidget> reference = buildStylingModelReference();
  column->addWidget(reference);
  // Scenes and lightings toggle, but the last chosen one stays.
  auto toggleKept = [self](QStringList ImageCreationPageState::*field) {
    return [self, field](const QString& key) {
      if (!self) return;
      const QStringList next = toggleImageOptionValue(self->state().*field, key);
      // Returning before the write is what keeps the last choice. With one scene chosen, pressing
      // it gives an empty list and the state is left alone; with two chosen, pressing one leaves
      // the other and goes on to notify().
      if (next.isEmpty()) return;
      self->state().*field = next;
      self->state().notify();
    };
  };
  ImageVisualSection::Options several;
  several.enabled = enabled;
  several.multiple = true;
  QPointer<ImageVisualSection> scenes = new ImageVisualSection(
      QStringLiteral("styling-scene"), toggleKept(&ImageCreationPageState::stylingSceneKeys), stylingSceneOptions(),
      QSet<QString>(s.stylingSceneKeys.begin(), s.stylingSceneKeys.end()), text(this, u"Scene", u"场景"), apiBase,
      several, this, cache);
  column->addWidget(scenes);
  QPointer<ImageVisualSection> lights = new ImageVisualSection(
      QStringLiteral("styling-light"), toggleKept(&ImageCreationPageState::stylingLightingKeys),
      stylingLightingOptions(), QSet<QString>(s.stylingLightingKeys.begin(), s.stylingLightingKeys.end()),
      text(this, u"Lighting", u"灯光"), apiBase, several, this, cache);
  column->addWidget(lights);
  column->addWidget(buildChipSection(
      [self](const QString& count) {
        if (!self) return;
        // The chips deal in strings and the state in a number: the keys "1" to "4" become 1 to 4
        // here, and QString::number turns the count back into a key for the selection.
        self->state().stylingLookCount = count.toInt();
        self->state().notify();
      },
      {QString::number(s.stylingLookCount)}, text(this, u"Image count", u"生成数量"), keys({"1", "2", "3", "4"}), true,
      [self] { return self ? QSet<QString>{QString::number(self->state().stylingLookCount)} : QSet<QString>(); }));
  // The controls are captured as QPointers and tested one by one, because the update may run after
  // a widget has gone. Visibility follows the state: "catalog" shows the preset cards, "reference"
  // shows the photo part, and "smart" shows neither.
  onToolUpdate([self, category, apparel, makeup, makeups, catalog, reference, scenes, lights] {
    if (!self) return;
    const ImageCreationPageState& st = self->state();
    showImageEnumValue(category, productCategories(), st.stylingProductCategory);
    showImageEnumValue(apparel, apparelKinds(), st.stylingApparelKind);
    // Hiding the select does not clear the apparel kind, so switching from "apparel" to "bag" and
    // back brings the earlier kind up again.
    if (apparel) apparel->setVisible(st.stylingProductCategory == QLatin1String("apparel"));
    showImageEnumValue(makeup, makeups, st.stylingMakeupKey);
    if (catalog) {
      catalog->setSelectedKeys({st.stylingModelPresetId});
      catalog->setVisible(st.stylingModelSource == QLatin1String("catalog"));
    }
    if (reference) reference->setVisible(st.stylingModelSource == QLatin1String("reference"));
    if (scenes) scenes->setSelectedKeys(QSet<QString>(st.stylingSceneKeys.begin(), st.stylingSceneKeys.end()));
    if (lights) lights->setSelectedKeys(QSet<QString>(st.stylingLightingKeys.begin(), st.stylingLightingKeys.end()));
  });
  return box;
}

// Builds the model photo part: a holder for the photo, the two buttons and a line for the server's
// assessment. The clicks start coroutines that change the state, and the update registered below
// is where the picked photo, the busy ring and the verdict become visible.
QWidget* ImageCreationPage::buildStylingModelReference() {
  QPointer<ImageCreationPage> self(this);
  const DrevikAppTheme& theme = themeOf(this);
  auto* box = new QWidget;
  auto* column = controlColumn(box, 8);
  // The photo, made anew only for another photo.
  QPointer<QWidget> photo = makePartHolder(QStringLiteral("image-creation-styling-model-photo-part"));
  column->addWidget(photo);
  auto* buttons = new QWidget;
  auto* row = new FlowLayout(buttons, 8, 8);
  row->setContentsMargins(0, 0, 0, 0);
  QPointer<QPushButton> upload = new QPushButton(text(this, u"Upload reference", u"上传参考图"), buttons);
  upload->setObjectName(QStringLiteral("image-creation-styling-model-upload"));
  setButtonVariant(upload, ButtonVariant::outlined);
  QPointer<ProgressSpinner> ring = new ProgressSpinner(16, upload);
  ring->setObjectName(QStringLiteral("image-creation-styling-model-progress"));
  // The ring is a child of the button and outside any layout, so it is placed by hand over the
  // spot where the icon is drawn.
  ring->move(8, 8);
  ring->hide();
  // The argument true sends the picked file to the single model photo slot instead of the list of
  // references, and so past that list's limit. The coroutine runs on its own after the click
  // handler has returned.
  connect(upload, &QPushButton::clicked, this, [self] {
    if (self) launch(self->chooseReference(true), QStringLiteral("[image-reference]"));
  });
  row->addWidget(upload);
  QPointer<QPushButton> gallery = new QPushButton(text(this, u"Choose from gallery", u"从素材库选择"), buttons);
  gallery->setObjectName(QStringLiteral("image-creation-styling-model-gallery"));
  gallery->setIcon(AppIcon::icon(kGalleryGlyph, palette().color(QPalette::ButtonText)));
  setButtonVariant(gallery, ButtonVariant::outlined);
  connect(gallery, &QPushButton::clicked, this, [self] {
    if (self) launch(self->chooseGalleryReference(true), QStringLiteral("[image-reference]"));
  });
  row->addWidget(gallery);
  column->addWidget(buttons);
  QPointer<QLabel> assessment = labels::styledLabel(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant,
                                                    QStringLiteral("image-creation-styling-model-assessment"), true);
  column->addWidget(assessment);
  auto* section = new ImageOptionSection(text(this, u"Model reference", u"模特参考图"), box);
  section->setObjectName(QStringLiteral("image-creation-styling-model-reference"));
  onToolUpdate([self, photo, upload, ring, gallery, assessment] {
    // The widgets here live and die together with the box, so one missing is reason enough to
    // leave the whole update.
    if (!self || !photo || !upload || !ring || !gallery || !assessment) return;
    const ImageCreationPageState& st = self->state();
    // Picking and uploading are two flags for two stages, but one state for the user: the ring
    // turns and both buttons are off from opening the file picker until the upload has ended.
    const bool busy = st.pickingReference || st.uploadingReference;
    const std::optional<UploadedReferenceImage>& picked = st.stylingModelReference;
    // The storage key identifies the photo. While it stays the same the photo widget is kept, so
    // polls and verdicts do not make the image load again; with no photo the key is empty and the
    // builder returns no widget. The optional is captured by value, so the builder does not depend
    // on the state's copy.
    syncPart(photo, picked ? picked->storageKey : QString(), [self, picked]() -> QWidget* {
      if (!self || !picked) return nullptr;
      return self->buildStylingModelPhoto(*picked);
    });
    upload->setEnabled(!busy && !st.generating);
    ring->setVisible(busy);
    // While busy the icon is drawn transparent rather than taken away, so it still takes up its
    // space and the label does not shift under the ring.
    upload->setIcon(AppIcon::icon(kUploadGlyph, busy ? QColor(Qt::transparent) : self->palette().color(QPalette::ButtonText)));
    gallery->setVisible(!st.galleryArtifacts.isEmpty());
    gallery->setEnabled(!busy && !st.generating);
    // Only "supported_adult" gets the primary colour. "idle", "checking", "unsupported" and
    // "unable_to_verify" share the muted one and differ in their wording.
    const bool verified = st.stylingModelAssessment == QLatin1String("supported_adult");
    assessment->setText(strings(self).stylingAssessment(st.stylingModelAssessment));
    labels::setTextColor(assessment, verified ? &ColorRoles::primary : &ColorRoles::onSurfaceVariant);
  });
  return section;
}

// The photo and its remove button share one grid cell, the button added later so that it lies on
// top. The widget is made for one photo and is not updated afterwards: the holder replaces it when
// the storage key changes.
QWidget* ImageCreationPage::buildStylingModelPhoto(const UploadedReferenceImage& picked) {
  QPointer<ImageCreationPage> self(this);
  auto* frame = new QWidget;
  frame->setObjectName(QStringLiteral("image-creation-styling-model-photo"));
  frame->setFixedHeight(150);
  auto* stack = new QGridLayout(frame);
  stack->setContentsMargins(0, 0, 0, 0);
  auto* surface = new ImageSurface(picked.previewUrl, std::nullopt, {}, {}, ImageFit::cover, frame,
                                   &config_.service->imageCache());
  stack->addWidget(surface, 0, 0);
  auto* remove = new QToolButton(frame);
  remove->setObjectName(QStringLiteral("image-creation-styling-model-remove"));
  // Backed, so the cross reads over any photo in either theme.
  setThemedStyleSheet(remove, [](const DrevikAppTheme& theme) {
    return QStringLiteral("QToolButton { background: %1; border-radius: 12px; padding: 2px; }")
        .arg(theme.colors.secondaryContainer.name());
  });
  onThemeChange(remove, [remove](const DrevikAppTheme& theme) {
    remove->setIcon(AppIcon::icon(kRemoveGlyph, theme.colors.onSecondaryContainer));
  });
  remove->setToolTip(text(this, u"Remove reference", u"移除参考图"));
  remove->setAccessibleName(remove->toolTip());
  connect(remove, &QToolButton::clicked, this, [self] {
    // The photo may not change under a running generation, so the press is ignored then. Otherwise
    // photo and assessment are cleared together, after which a late verdict no longer finds its
    // photo and is dropped.
    if (!self || self->state().generating) return;
    self->state().stylingModelReference.reset();
    self->state().stylingModelAssessment = QStringLiteral("idle");
    self->state().notify();
  });
  auto* corner = new QWidget(frame);
  auto* cornerLayout = new QHBoxLayout(corner);
  cornerLayout->setContentsMargins(0, 6, 6, 0);
  cornerLayout->addStretch(1);
  cornerLayout->addWidget(remove, 0, Qt::AlignTop);
  stack->addWidget(corner, 0, 0, Qt::AlignTop | Qt::AlignRight);
  return frame;
}

// ---- brand merchandise ------------------------------------------------------------------------

QWidget* ImageCreationPage::buildBrandMerchControls() {
  // As in the styling form, callbacks write the state and the update at the end writes the
  // controls. Two things differ: the text fields store without notify(), and the product colour
  // rows come and go with the chosen products.
  ImageCreationPageState& s = *state_;
  QPointer<ImageCreationPage> self(this);
  const bool enabled = true;  // the part is disabled while a run goes
  const QUrl apiBase = config_.service->apiClient().baseUrl();
  ImageFileCache* cache = &config_.service->imageCache();
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("image-creation-merch-controls"));
  auto* column = controlColumn(box);
  QWidget* brandName = textField(text(this, u"Brand name", u"品牌名称"), s.merchBrandName, 80, enabled,
                                 QStringLiteral("image-creation-merch-brand-name"),
                                 [self](const QString& value) {
                                   // No notify() here: a redraw for each key pressed is not
                                   // needed, since the field already shows what was typed and its
                                   // counter follows in textField.
                                   if (self) self->state().merchBrandName = value;
                                 },
                                 true);
  column->addWidget(brandName);
  QWidget* slogan = textField(text(this, u"Slogan", u"品牌标语"), s.merchSlogan, 160, enabled,
                              QStringLiteral("image-creation-merch-slogan"),
                              [self](const QString& value) {
                                if (self) self->state().merchSlogan = value;
                              },
                              false);
  column->addWidget(slogan);
  auto storeBrandColors = [self](const QStringList& colors) {
    if (!self) return;
    self->state().merchBrandColors = colors;
    self->state().notify();
  };
  QPointer<ImageColorSelectionRow> colourRow =
      new ImageColorSelectionRow(s.merchBrandColors, keys({"#5B3FD4", "#FF604D", "#F7E9CF", "#34373D", "#159A9C"}), 5,
                                 enabled, storeBrandColors, [self, storeBrandColors] {
                                   // The colours are read from the state when the button is
                                   // pressed, not when the row was built, so a colour added after
                                   // other changes extends the current list.
                                   if (self) self->addCustomColor(self->state().merchBrandColors, storeBrandColors);
                                 });
  auto* brandColors = new ImageOptionSection(text(this, u"Brand colors", u"品牌色"), colourRow);
  brandColors->setObjectName(QStringLiteral("image-creation-merch-brand-colors"));
  column->addWidget(brandColors);
  ImageVisualSection::Options one;
  one.enabled = enabled;
  QPointer<ImageVisualSection> style = new ImageVisualSection(
      QStringLiteral("brand-style"),
      [self](const QString& key) {
        if (!self) return;
        self->state().merchStyleKey = key;
        self->state().notify();
      },
      merchStyleOptions(), {s.merchStyleKey}, text(this, u"Brand style", u"品牌风格"), apiBase, one, this, cache);
  column->addWidget(style);
  // The product options start as a copy of the style options and then allow several choices; the
  // style section has already been given its own single-choice options.
  ImageVisualSection::Options several = one;
  several.multiple = true;
  QPointer<ImageVisualSection> products = new ImageVisualSection(
      QStringLiteral("brand-product"),
      [self](const QString& key) {
        if (!self) return;
        ImageCreationPageState& st = self->state();
        // The limit holds back additions and not removals. With six products chosen, pressing a
        // seventh shows the toast and stops, while pressing one of the six passes this test and is
        // taken out below.
        if (!st.merchProductKeys.contains(key) && st.merchProductKeys.size() >= kMaxMerchProducts) {
          AppToast::show(self, text(self, u"Choose up to 6 products", u"最多选择 6 种产品"), AppToastTone::info);
          return;
        }
        const QStringList next = toggleImageOptionValue(st.merchProductKeys, key);
        if (next.isEmpty()) return;  // the last product stays
        st.merchProductKeys = next;
        st.notify();
      },
      merchProductOptions(), QSet<QString>(s.merchProductKeys.begin(), s.merchProductKeys.end()), QString(), apiBase,
      several, this, cache);
  column->addWidget(products);
  // One colour section per chosen product, kept by product.
  auto* colours = new QWidget;
  colours->setObjectName(QStringLiteral("image-creation-merch-product-colors"));
  auto* coloursColumn = controlColumn(colours, 10);
  // Rows are placed from index 0 of this column, which holds nothing else, and are kept by product
  // key. A product that stays chosen therefore keeps its row when others are added or removed.
  QPointer<KeyedRows> colourRows = new KeyedRows(coloursColumn, 0, colours);
  // The column's own spacing is 14, so the value added here is 10 - 14 = -4; it is derived from
  // spacing() so that it follows a change of controlColumn's default.
  column->addSpacing(10 - column->spacing());
  column->addWidget(colours);

  // The four further choices, folded away; the fold survives the redraws a choice causes.
  auto* advanced = new QWidget;
  advanced->setObjectName(QStringLiteral("image-creation-merch-advanced"));
  auto* advancedColumn = controlColumn(advanced, 10);
  auto* header = new QToolButton;
  header->setObjectName(QStringLiteral("image-creation-merch-advanced-header"));
  header->setText(text(this, u"Advanced settings", u"高级参数"));
  header->setAccessibleName(header->text());
  header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // The fold is kept in a member of the page and not in the form, so a form built again for
  // another language or theme opens the way the user left it. Icon, checked state and the body's
  // visibility are all set from it here.
  header->setIcon(AppIcon::icon(merchAdvancedExpanded_ ? kChevronUpGlyph : kChevronDownGlyph,
                                palette().color(QPalette::ButtonText)));
  header->setAutoRaise(true);
  header->setCheckable(true);
  header->setChecked(merchAdvancedExpanded_);
  advancedColumn->addWidget(header);
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("image-creation-merch-advanced-body"));
  auto* bodyColumn = controlColumn(body, 10);
  auto store = [self](QString ImageCreationPageState::*field) {
    return [self, field](const QString& value) {
      if (!self) return;
      self->state().*field = value;
      self->state().notify();
    };
  };
  const QStringList applications = keys({"auto", "screen_print", "embroidery", "laser_engraving", "embossing", "uv_print"});
  const QStringList placements = keys({"auto", "centered", "left_chest", "corner", "full_bleed"});
  const QStringList scenes = keys({"studio", "ecommerce_white", "lifestyle", "flat_lay"});
  const QStringList bases = keys({"auto", "brand", "neutral"});
  QPointer<ModalSelectField> application =
      makeImageEnumDropdown(text(this, u"Artwork application", u"图案应用方式"),
                            store(&ImageCreationPageState::merchApplicationKey), s.merchApplicationKey, applications,
                            enabled, this);
  bodyColumn->addWidget(application);
  QPointer<ModalSelectField> placement =
      makeImageEnumDropdown(text(this, u"Artwork placement", u"图案位置"), store(&ImageCreationPageState::merchPlacementKey),
                            s.merchPlacementKey, placements, enabled, this);
  bodyColumn->addWidget(placement);
  QPointer<ModalSelectField> scene = makeImageEnumDropdown(
      text(this, u"Scene", u"场景"), store(&ImageCreationPageState::merchSceneKey), s.merchSceneKey, scenes, enabled, this);
  bodyColumn->addWidget(scene);
  QPointer<ModalSelectField> base =
      makeImageEnumDropdown(text(this, u"Product base color", u"产品底色"), store(&ImageCreationPageState::merchBaseColorKey),
                            s.merchBaseColorKey, bases, enabled, this);
  bodyColumn->addWidget(base);
  body->setVisible(merchAdvancedExpanded_);
  advancedColumn->addWidget(body);
  // The header is checkable, so clicked delivers its new checked state, which is taken directly as
  // "expanded". Setting the check from code does not emit clicked, so setChecked above would not
  // run this even if it came later.
  connect(header, &QToolButton::clicked, this, [this, header, body](bool expanded) {
    merchAdvancedExpanded_ = expanded;
    body->setVisible(expanded);
    header->setIcon(AppIcon::icon(expanded ? kChevronUpGlyph : kChevronDownGlyph, palette().color(QPalette::ButtonText)));
  });
  column->addWidget(advanced);

  // textField hands back only its box, so the inner widgets are looked up here. The line edit is
  // the one of its type in there, but the box has two labels, the caption and the counter, so the
  // counter has to be found by name.
  QPointer<QLineEdit> nameEdit = brandName->findChild<QLineEdit*>();
  QPointer<QLabel> nameCounter = brandName->findChild<QLabel*>(QStringLiteral("image-creation-merch-brand-name-counter"));
  QPointer<QLineEdit> sloganEdit = slogan->findChild<QLineEdit*>();
  const QString productTitle = text(this, u"Product", u"周边产品");
  onToolUpdate([self, nameEdit, nameCounter, sloganEdit, colourRow, style, products, productTitle, colourRows,
                application, placement, scene, base, applications, placements, scenes, bases] {
    if (!self) return;
    const ImageCreationPageState& st = self->state();
    // Only a change from elsewhere (Reset) reaches a field; typing never comes back into it.
    if (nameEdit && nameEdit->text() != st.merchBrandName) {
      // setText moves the cursor to the end, which would disturb someone typing in the middle;
      // hence the comparison before it. It does not emit textEdited either, so the counter is
      // written by hand, and its 80 has to match the length given to textField above.
      nameEdit->setText(st.merchBrandName);
      if (nameCounter) nameCounter->setText(QStringLiteral("%1/80").arg(st.merchBrandName.size()));
    }
    if (sloganEdit && sloganEdit->text() != st.merchSlogan) sloganEdit->setText(st.merchSlogan);
    if (colourRow) colourRow->setSelectedColors(st.merchBrandColors);
    if (style) style->setSelectedKeys({st.merchStyleKey});
    if (products) {
      products->setSelectedKeys(QSet<QString>(st.merchProductKeys.begin(), st.merchProductKeys.end()));
      products->titleLabel()->setText(productTitle +
                                      QStringLiteral(" (%1/%2)").arg(st.merchProductKeys.size()).arg(kMaxMerchProducts));
    }
    if (colourRows) {
      // The first callback makes a row for a product that has none, the second brings an existing
      // row up to date. Both use self without a test, which holds because self was checked at the
      // top of this update.
      colourRows->sync(
          st.merchProductKeys, [self](const QString& product) { return self->buildProductColorControl(product); },
          [self](QWidget* row, const QString& product) {
            // An absent entry and a stored colour are kept apart: no entry gives an empty
            // optional, which value() alone would turn into an empty string.
            std::optional<QString> stored;
            if (self->state().merchProductColors.contains(product)) stored = self->state().merchProductColors.value(product);
            // The cast is sound because the rows come from buildProductColorControl, which returns
            // nothing but ImageProductColorControl. Another row type there would need a change
            // here.
            static_cast<ImageProductColorControl*>(row)->setStoredColor(stored);
          });
    }
    showImageEnumValue(application, applications, st.merchApplicationKey);
    showImageEnumValue(placement, placements, st.merchPlacementKey);
    showImageEnumValue(scene, scenes, st.merchSceneKey);
    showImageEnumValue(base, bases, st.merchBaseColorKey);
  });
  return box;
}

// Makes the colour row for one product. Later changes of the stored colour reach it through the
// sync in buildBrandMerchControls. Colours live in a map by product, and taking a product out of
// the choice does not touch that map, so choosing it again brings its colour back.
QWidget* ImageCreationPage::buildProductColorControl(const QString& productKey) {
  const ImageCreationPageState& s = *state_;
  QPointer<ImageCreationPage> self(this);
  std::optional<QString> stored;
  if (s.merchProductColors.contains(productKey)) stored = s.merchProductColors.value(productKey);
  return new ImageProductColorControl(
      productKey, stored, true,
      [self, productKey](const std::optional<QString>& colour) {
        if (!self) return;
        QMap<QString, QString> next = self->state().merchProductColors;
        // An empty optional means the product has no colour of its own, and this is expressed by
        // removing its entry rather than by storing an empty string. The rest of the map is
        // carried over unchanged.
        if (colour) {
          next.insert(productKey, *colour);
        } else {
          next.remove(productKey);
        }
        self->state().merchProductColors = next;
        self->state().notify();
      },
      this);
}

// ---- icon maker -------------------------------------------------------------------------------

QWidget* ImageCreationPage::buildIconMakerControls() {
  // The asset type governs this form: it decides which style cards exist and resets several other
  // choices. The selected model has a say too, through the transparent background and the output
  // preset.
  ImageCreationPageState& s = *state_;
  QPointer<ImageCreationPage> self(this);
  const bool enabled = true;  // the part is disabled while a run goes
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("image-creation-icon-controls"));
  auto* column = controlColumn(box);
  column->addWidget(buildChipSection(
      [self](const QString& type) {
        if (!self) return;
        ImageCreationPageState& st = self->state();
        st.iconAssetType = type;
        // A style of the old type may not exist for the new one, so the first style of the new
        // type is taken; value(0) gives an empty string if the type has none. Detail, safe area,
        // background and output preset go back to their defaults too, while the brand name and the
        // palette stay. For "ui_icon" the detail becomes "simple", for the other types "balanced".
        st.iconStylePresetKey = imageIconStylesFor(type).value(0);
        st.iconDetail = type == QLatin1String("ui_icon") ? QStringLiteral("simple") : QStringLiteral("balanced");
        st.iconSafeArea = QStringLiteral("standard");
        st.iconBackground = QStringLiteral("solid");
        st.outputPreset =
            defaultOutputPresetFor(st.selectedModel ? &*st.selectedModel : nullptr, ImageScenario::iconMaker, type);
        st.notify();
      },
      {s.iconAssetType}, text(this, u"Asset type", u"图标类型"),
      keys({"brand_mark", "app_icon", "ui_icon", "feature_illustration"}), false,
      [self] { return self ? QSet<QString>{self->state().iconAssetType} : QSet<QString>(); }));
  // The styles of the asset type: another type brings other cards.
  QPointer<QWidget> styles = makePartHolder(QStringLiteral("image-creation-icon-style-part"));
  column->addWidget(styles);
  const QString stylesTitle = text(this, u"Style preset", u"风格预设");
  QWidget* brandName = textField(text(this, u"Brand name", u"品牌名称"), s.iconBrandName, 80, enabled,
                                 QStringLiteral("image-creation-icon-brand-name"),
                                 [self](const QString& value) {
                                   if (self) self->state().iconBrandName = value;
                                 },
                                 false);
  column->addWidget(brandName);
  const QStringList paletteModes = keys({"auto", "monochrome", "custom"});
  QPointer<ModalSelectField> paletteMode = makeImageEnumDropdown(
      text(this, u"Color palette", u"色彩方案"),
      [self](const QString& mode) {
        if (!self) return;
        ImageCreationPageState& st = self->state();
        st.iconPaletteMode = mode;
        // A custom palette needs at least one colour to work with, so an empty one is given the
        // first of the swatches offered below. Colours chosen earlier are kept: going from
        // "custom" to "auto" and back finds them again.
        if (mode == QLatin1String("custom") && st.iconPaletteColors.isEmpty()) {
          st.iconPaletteColors = QStringList{QStringLiteral("#6D5EF7")};
        }
        st.notify();
      },
      s.iconPaletteMode, paletteModes, enabled, this);
  column->addWidget(paletteMode);
  auto storeColours = [self](const QStringList& colors) {
    if (!self) return;
    self->state().iconPaletteColors = colors;
    self->state().notify();
  };
  QPointer<ImageColorSelectionRow> paletteRow =
      new ImageColorSelectionRow(s.iconPaletteColors, keys({"#6D5EF7", "#22C55E", "#0EA5E9", "#F59E0B", "#EC4899"}), 5,
                                 enabled, storeColours, [self, storeColours] {
                                   if (self) self->addCustomColor(self->state().iconPaletteColors, storeColours);
                                 });
  paletteRow->setObjectName(QStringLiteral("image-creation-icon-palette"));
  column->addWidget(paletteRow);
  auto store = [self](QString ImageCreationPageState::*field) {
    return [self, field](const QString& value) {
      if (!self) return;
      self->state().*field = value;
      self->state().notify();
    };
  };
  // The choices depend on the selected model: "solid" and "gradient" are offered for each one,
  // "transparent" only when the model supports it. The lambda uses self unchecked, so it may be
  // called while building the form and, in the update, after the test of self.
  auto backgroundsNow = [self] {
    QStringList backgrounds = keys({"solid", "gradient"});
    const ImageCreationPageState& st = self->state();
    if (st.selectedModel && st.selectedModel->supportsTransparentBackground) {
      backgrounds.append(QStringLiteral("transparent"));
    }
    return backgrounds;
  };
  QPointer<ModalSelectField> background =
      makeImageEnumDropdown(text(this, u"Background", u"图标背景"), store(&ImageCreationPageState::iconBackground),
                            s.iconBackground, backgroundsNow(), enabled, this);
  column->addWidget(background);
  const QStringList details = keys({"simple", "balanced", "detailed"});
  QPointer<ModalSelectField> detail = makeImageEnumDropdown(
      text(this, u"Detail level", u"细节层级"), store(&ImageCreationPageState::iconDetail), s.iconDetail, details, enabled, this);
  column->addWidget(detail);
  const QStringList safeAreas = keys({"compact", "standard", "generous"});
  QPointer<ModalSelectField> safeArea = makeImageEnumDropdown(
      text(this, u"Safe area", u"安全区"), store(&ImageCreationPageState::iconSafeArea), s.iconSafeArea, safeAreas, enabled,
      this);
  column->addWidget(safeArea);
  QPointer<QLineEdit> nameEdit = brandName->findChild<QLineEdit*>();
  onToolUpdate([self, styles, stylesTitle, nameEdit, paletteMode, paletteModes, paletteRow, background, backgroundsNow,
                detail, details, safeArea, safeAreas] {
    if (!self) return;
    const ImageCreationPageState& st = self->state();
    if (styles) {
      // The asset type is the key, so choosing another style keeps the cards and only moves the
      // selection, while another type makes new cards. The state is read again inside the builder,
      // which has to show the type and style as they are when it runs.
      syncPart(styles, st.iconAssetType, [self, stylesTitle]() -> QWidget* {
        const ImageCreationPageState& now = self->state();
        QList<ImageVisualOption> options;
        // The outer loop runs over the type's own keys, so the cards follow that order and not the
        // order of the full catalogue. A key without a matching option adds no card.
        for (const QString& key : imageIconStylesFor(now.iconAssetType)) {
          for (const ImageVisualOption& option : iconStyleOptions()) {
            if (option.key == key) options.append(option);
          }
        }
        ImageVisualSection::Options one;
        return new ImageVisualSection(
            QStringLiteral("icon-style"),
            [self](const QString& key) {
              if (!self) return;
              self->state().iconStylePresetKey = key;
              self->state().notify();
            },
            options, {now.iconStylePresetKey}, stylesTitle, self->config().service->apiClient().baseUrl(), one, self,
            &self->config().service->imageCache());
      });
      // The section is asked for after syncPart and not captured beforehand, because the call
      // above may just have replaced it.
      if (auto* section = qobject_cast<ImageVisualSection*>(partChild(styles))) {
        section->setSelectedKeys({st.iconStylePresetKey});
      }
    }
    if (nameEdit && nameEdit->text() != st.iconBrandName) nameEdit->setText(st.iconBrandName);
    showImageEnumValue(paletteMode, paletteModes, st.iconPaletteMode);
    if (paletteRow) {
      // The colours are passed on in each palette mode, also while the row is hidden, so the row
      // is already right when "custom" is chosen.
      paletteRow->setSelectedColors(st.iconPaletteColors);
      paletteRow->setVisible(st.iconPaletteMode == QLatin1String("custom"));
    }
    // The list is worked out again at each update because another model can add or remove
    // "transparent". The other selects of this form have fixed lists, made once and captured.
    showImageEnumValue(background, backgroundsNow(), st.iconBackground, true);
    showImageEnumValue(detail, details, st.iconDetail);
    showImageEnumValue(safeArea, safeAreas, st.iconSafeArea);
  });
  return box;
}

// Asks for one more colour and hands the extended list to store. The list comes in by value as a
// snapshot, so what is stored is the palette from the time of the press plus the answer.
void ImageCreationPage::addCustomColor(QStringList colors, std::function<void(const QStringList&)> store) {
  QPointer<ImageCreationPage> self(this);
  launch(
      [](QPointer<ImageCreationPage> page, QStringList list,
         std::function<void(const QStringList&)> apply) -> QCoro::Task<void> {
        QCoro::Task<std::optional<QStringList>> asked = addImageCustomColor(page, std::move(list));
        const std::optional<QStringList> next = co_await std::move(asked);
        // An empty answer leaves the palette as it was. The page is tested again because it may
        // have been closed while the dialog was open.
        if (page && next && apply) apply(*next);
      }(self, std::move(colors), std::move(store)),
      QStringLiteral("[image-colors]"));
}

// ---- references -------------------------------------------------------------------------------

QCoro::Task<void> ImageCreationPage::chooseReference(bool stylingModel) {
  // The flow is pick, check, upload, store, and it can be interrupted at each co_await. The
  // reference s points into the page's state, so after a wait self has to be tested before s is
  // touched.
  QPointer<ImageCreationPage> self(this);
  ImageCreationPageState& s = *state_;
  // The two busy flags also act as a lock: a second press during picking or uploading ends here,
  // so one reference is handled at a time. The limit in the next line concerns the list only,
  // because a model photo replaces the one before it.
  if (readOnly() || s.pickingReference || s.uploadingReference || s.generating) co_return;
  if (!stylingModel && s.references.size() >= referenceLimit()) co_return;
  if (!config_.pickReferenceImage) co_return;
  ImageService* service = config_.service;
  s.pickingReference = true;
  s.error.reset();
  s.notify();
  std::optional<PickedReferenceImage> picked;
  // The error is carried out of the handler because C++ allows no co_await inside a catch block
  // and because the page must be tested before the state is written. Cancelling is no failure: it
  // comes back as an empty optional and sets no error.
  std::exception_ptr failure;
  try {
    QCoro::Task<std::optional<PickedReferenceImage>> picking = config_.pickReferenceImage();
    picked = co_await std::move(picking);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // The flag is cleared before the outcomes are told apart, so none of the exits below can leave
  // the buttons locked.
  s.pickingReference = false;
  if (failure) {
    s.error = friendlyError(failure);
    s.notify();
    co_return;
  }
  if (!picked) {
    s.notify();
    co_return;
  }
  if (!picked->mimeType.startsWith(QLatin1String("image/"))) {
    s.error = text(this, u"Choose an image file.", u"请选择图片文件。");
    s.notify();
    co_return;
  }
  // The length is known before the bytes: a file above the limit was never read.
  if (picked->length() > kMaxReferenceImageBytes || picked->bytes.size() > kMaxReferenceImageBytes) {
    s.error = text(this, u"Images cannot exceed 15 MiB.", u"图片不能超过 15 MiB。");
    s.notify();
    co_return;
  }
  // The name and the picker's word are not enough: an empty file or one whose bytes are no
  // image is refused before anything is sent.
  if (!looksLikeImage(picked->bytes)) {
    s.error = text(this, u"Choose an image file.", u"请选择图片文件。");
    s.notify();
    co_return;
  }
  s.uploadingReference = true;
  s.error.reset();
  s.notify();
  // The bytes are kept for the preview made after the upload. QByteArray shares its data, so this
  // does not double the image in memory.
  const QByteArray bytes = picked->bytes;
  const QString mimeType = picked->mimeType;
  try {
    QCoro::Task<UploadedReferenceImage> uploading = service->uploadReference(bytes, mimeType, picked->name);
    const UploadedReferenceImage uploaded = co_await std::move(uploading);
    if (!self) co_return;
    // The preview is built from the bytes at hand, so showing the photo needs no download. Base64
    // writes four characters for three bytes, so a 15 MiB image becomes about 20 million
    // characters of text; it is worth not copying or decoding it more often than needed.
    const QString dataUri =
        QString::fromLatin1("data:") + mimeType + QString::fromLatin1(";base64,") + QString::fromLatin1(bytes.toBase64());
    const UploadedReferenceImage reference = uploaded.copyWith(dataUri);
    // This has to be worked out before the reference is appended, since it asks whether the list
    // is still empty. Only the first product photo is analysed, and only in virtual styling; later
    // ones leave the category alone.
    const bool analyseProduct = !stylingModel && s.scenario == ImageScenario::virtualStyling && s.references.isEmpty();
    if (stylingModel) {
      s.stylingModelReference = reference;
      // "checking" is set before the analysis starts, so the verdict can only come after it and
      // replaces it.
      s.stylingModelAssessment = QString::fromLatin1("checking");
    } else {
      QList<UploadedReferenceImage> next = s.references;
      next.append(reference);
      // The limit is read again because the upload took time and the form may have changed. The
      // list is cut from the end: with a limit of 4 and four references present, the new one is
      // dropped. The gallery path does the opposite and drops the oldest.
      s.references = next.mid(0, referenceLimit());
    }
    s.uploadingReference = false;
    s.notify();
    if (stylingModel || analyseProduct) {
      // The analysis polls for a while, so it is launched beside this coroutine rather than
      // awaited; the busy flag is already cleared and the user can go on.
      launch(analyzeVirtualReference(reference, stylingModel), QString::fromLatin1("[image-analysis]"));
    }
    QCoro::Task<void> refreshing = refreshGallery();
    co_await std::move(refreshing);
  } catch (...) {
    failure = std::current_exception();
  }
  // An error from the gallery refresh would arrive here too, after the reference has been stored;
  // it is then reported while the reference stays in place.
  if (failure && self) {
    s.uploadingReference = false;
    s.error = friendlyError(failure);
    s.notify();
  }
}

// Takes an image that is already on the server, so there is nothing to check or upload and the
// busy flags are not set. Read-only members are let through here, unlike in chooseReference,
// because no new file is stored.
QCoro::Task<void> ImageCreationPage::chooseGalleryReference(bool stylingModel) {
  QPointer<ImageCreationPage> self(this);
  ImageCreationPageState& s = *state_;
  if (s.pickingReference || s.uploadingReference || s.galleryArtifacts.isEmpty()) co_return;
  if (!stylingModel && s.references.size() >= referenceLimit()) co_return;
  QCoro::Task<std::optional<ImageArtifact>> choosing =
      showImageGalleryPicker(this, *config_.service, s.galleryArtifacts, s.galleryCursor, s.galleryHasMore);
  const std::optional<ImageArtifact> chosen = co_await std::move(choosing);
  if (!self || !chosen) co_return;
  if (!stylingModel) {
    // The storage key tells whether an image is already in the list. Choosing it a second time
    // changes nothing and gives no message. For a model photo the test is skipped, so choosing the
    // same one again starts a new check.
    for (const UploadedReferenceImage& r : s.references) {
      if (r.storageKey == chosen->storageKey) co_return;
    }
  }
  const UploadedReferenceImage reference = chosen->reference();
  const bool analyseProduct = !stylingModel && s.scenario == ImageScenario::virtualStyling && s.references.isEmpty();
  if (stylingModel) {
    s.stylingModelReference = reference;
    s.stylingModelAssessment = QString::fromLatin1("checking");
  } else {
    QList<UploadedReferenceImage> next = s.references;
    next.append(reference);
    const int limit = referenceLimit();
    // The newest references are kept: with a limit of 4 and five in the list, mid(1) drops the
    // first. This matters when the limit has fallen while the picker was open, since a full list
    // was turned away at the start.
    if (next.size() > limit) next = next.mid(next.size() - limit);
    s.references = next;
  }
  s.notify();
  if (stylingModel || analyseProduct) {
    launch(analyzeVirtualReference(reference, stylingModel), QString::fromLatin1("[image-analysis]"));
  }
}

// Asks the server about a styling photo and polls until it answers, fails or the time is up. A
// model photo gets an assessment in each of these cases, as long as it is still the current one; a
// product photo only prefills category and apparel kind and stays silent otherwise. The reference
// is taken by value, so it lives in the coroutine's frame across the waits.
QCoro::Task<void> ImageCreationPage::analyzeVirtualReference(UploadedReferenceImage reference, bool modelPhoto) {
  QPointer<ImageCreationPage> self(this);
  // The serial is remembered at the start, and a different one later means the form has moved on.
  // What the loop needs from the configuration is copied here as well, so polling does not read
  // the page after a wait.
  const int serial = state_->requestSerial;
  ImageService* service = config_.service;
  const std::chrono::milliseconds interval = config_.pollInterval;
  const qint64 budgetMs = config_.analysisBudget.count();
  const QString locale = languageCodeOf(this);
  const QString purpose =
      modelPhoto ? QString::fromLatin1("virtual_styling_model") : QString::fromLatin1("virtual_styling_product");
  // The verdict counts only for the form that asked: same page, same request serial and, for a
  // model photo, the same photo still set.
  auto current = [&self, serial] { return self && self->state_->requestSerial == serial; };
  auto samePhoto = [&self, &reference] {
    return self->state_->stylingModelReference && self->state_->stylingModelReference->storageKey == reference.storageKey;
  };
  try {
    QCoro::Task<QString> starting = service->createVirtualStylingAnalysis(locale, purpose, reference);
    const QString id = co_await std::move(starting);
    QElapsedTimer clock;
    // The clock starts once the analysis has been created, so a slow answer to that first request
    // does not eat into the polling time.
    clock.start();
    while (current()) {
      // The wait comes before the request, so even the first poll is one interval after the start.
      // The page may have gone during the wait, hence the test that follows before another request
      // is sent.
      co_await QCoro::sleepFor(interval);
      if (!current()) co_return;
      QCoro::Task<MaterialAnalysisStatus> polling = service->loadMaterialAnalysis(id);
      const MaterialAnalysisStatus status = co_await std::move(polling);
      if (status.status == QLatin1String("failed")) break;
      if (status.status == QLatin1String("succeeded")) {
        if (!current()) co_return;
        // A success without a styling verdict is read as an empty object: a model photo then ends
        // as "unable_to_verify", and a product photo changes nothing.
        const Json verdict = status.virtualStyling.value_or(Json::object());
        ImageCreationPageState& s = *self->state_;
        if (modelPhoto) {
          if (!samePhoto()) co_return;
          // Only the two known words are passed on. Another word, a missing field or a null
          // becomes "unable_to_verify", so the form does not have to deal with values it has no
          // wording for.
          const QString adult = knownString(member(verdict, "adultAssessment"),
                                            {QString::fromLatin1("supported_adult"), QString::fromLatin1("unsupported")},
                                            QString::fromLatin1("unable_to_verify"));
          s.stylingModelAssessment = adult;
          s.notify();
          co_return;
        }
        const Json category = member(verdict, "category");
        const Json confidence = member(verdict, "confidence");
        // The category is taken over only if it is one the select offers and the confidence is a
        // number of at least 0.5: 0.5 counts, 0.49 leaves the user's choice as it is. The types
        // are tested first because get<double>() throws on a value of the wrong type.
        if (category.is_string() && productCategories().contains(jsonToQString(category)) && confidence.is_number() &&
            confidence.get<double>() >= 0.5) {
          s.stylingProductCategory = jsonToQString(category);
          const Json kind = member(verdict, "apparelKind");
          // The kind is looked at only for "apparel", and an unknown one leaves the stored kind
          // alone while the category is still applied.
          if (jsonToQString(category) == QLatin1String("apparel") && kind.is_string() &&
              apparelKinds().contains(jsonToQString(kind))) {
            s.stylingApparelKind = jsonToQString(kind);
          }
          s.notify();
        }
        co_return;
      }
      // The budget is tested after a poll, so at least one request is made however small it is. A
      // poll that ends just inside the budget allows one more round, so the whole can run over by
      // an interval and a request.
      if (clock.elapsed() > budgetMs) break;
    }
  } catch (...) {
    // An analysis that cannot be read counts as unanswered.
  }
  // Reached when the server reports a failure, the budget is spent, an error was thrown or the
  // form has moved on. current() stands before samePhoto() because it is the one that tests self;
  // if either fails, the assessment belongs to something newer and is left alone.
  if (modelPhoto && current() && samePhoto()) {
    self->state_->stylingModelAssessment = QString::fromLatin1("unable_to_verify");
    self->state_->notify();
  }
}

}  // namespace vorlix

namespace vorlix {

QWidget* ImageCreationPage::buildReferenceSection() { return nullptr; }

// Creates the widgets of the reference section once, without texts, icons or states, and leaves
// pointers to them in the studio view. updateReferenceSection fills them in and may run as often
// as the page changes, so it needs this to have run first.
QWidget* ImageCreationPage::makeReferenceSection() {
  ImageStudioView& v = *studio_;
  const DrevikAppTheme& theme = themeOf(this);
  QPointer<ImageCreationPage> self(this);
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("image-creation-references"));
  auto* column = controlColumn(box, 8);
  auto* titleRow = new QHBoxLayout;
  titleRow->setContentsMargins(0, 0, 0, 0);
  v.referencesTitle = labels::styledLabel(QString(), theme.text.labelLarge, &ColorRoles::onSurface,
                                          QStringLiteral("image-creation-references-title"));
  titleRow->addWidget(v.referencesTitle, 1);
  v.referencesCount = labels::styledLabel(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant,
                                          QStringLiteral("image-creation-references-count"));
  titleRow->addWidget(v.referencesCount);
  column->addLayout(titleRow);

  v.referenceStrip = new QWidget;
  v.referenceStrip->setObjectName(QStringLiteral("image-creation-reference-strip"));
  // The strip is as high as one chip, which is 112 by 112; the two numbers belong together.
  v.referenceStrip->setFixedHeight(112);
  auto* chips = new QHBoxLayout(v.referenceStrip);
  chips->setContentsMargins(0, 0, 0, 0);
  chips->setSpacing(8);
  // The stretch is added before the rows, and the rows start at index 0. Chips are thus placed in
  // front of it and stay packed to the left.
  chips->addStretch(1);
  v.referenceChips = new KeyedRows(chips, 0, v.referenceStrip);
  v.referenceStrip->hide();
  column->addWidget(v.referenceStrip);

  auto* buttons = new QWidget;
  auto* row = new FlowLayout(buttons, 8, 8);
  row->setContentsMargins(0, 0, 0, 0);
  v.upload = new QPushButton(buttons);
  v.upload->setObjectName(QStringLiteral("image-creation-choose-reference"));
  setButtonVariant(v.upload, ButtonVariant::outlined);
  v.uploadSpinner = new ProgressSpinner(16, v.upload);
  v.uploadSpinner->setObjectName(QStringLiteral("image-creation-reference-progress"));
  v.uploadSpinner->move(8, 8);
  v.uploadSpinner->hide();
  connect(v.upload, &QPushButton::clicked, this, [self] {
    if (self) launch(self->chooseReference(), QStringLiteral("[image-reference]"));
  });
  row->addWidget(v.upload);
  // Read-only members may pick from the gallery: nothing is uploaded.
  v.galleryPick = new QPushButton(buttons);
  v.galleryPick->setObjectName(QStringLiteral("image-creation-choose-gallery-reference"));
  setButtonVariant(v.galleryPick, ButtonVariant::outlined);
  connect(v.galleryPick, &QPushButton::clicked, this, [self] {
    if (self) launch(self->chooseGalleryReference(), QStringLiteral("[image-reference]"));
  });
  row->addWidget(v.galleryPick);
  column->addWidget(buttons);
  v.referenceNote = labels::styledLabel(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant,
                                        QStringLiteral("image-creation-reference-note"), true);
  v.referenceNote->hide();
  column->addWidget(v.referenceNote);
  return box;
}

// Brings the section in line with the state: title, count, chips, buttons and note. It creates
// chips but none of the fixed widgets, and it sets each property anew rather than comparing with
// the last run.
void ImageCreationPage::updateReferenceSection() {
  ImageCreationPageState& s = *state_;
  ImageStudioView& v = *studio_;
  QPointer<ImageCreationPage> self(this);
  const int limit = referenceLimit();
  const bool readOnlyMember = readOnly();
  const bool busy = s.pickingReference || s.uploadingReference;
  const bool full = s.references.size() >= limit;
  QString title = text(this, u"Reference images", u"参考图片");
  // These two scenarios work without a reference, which the title says; the other scenarios show
  // the plain title.
  if (s.scenario == ImageScenario::textToImage || s.scenario == ImageScenario::iconMaker) {
    title += QStringLiteral(" (") + text(this, u"Optional", u"可选") + QLatin1Char(')');
  }
  v.referencesTitle->setText(title);
  v.referencesCount->setText(QStringLiteral("%1/%2").arg(s.references.size()).arg(limit));

  // One chip per reference, made once: its image (a data URL of the picked bytes, up to 15 MiB)
  // is decoded when the chip is made, never again on a later change.
  QStringList keys;
  for (const UploadedReferenceImage& r : s.references) {
    // Rows are kept by key, so each storage key may appear once. Should two references share one,
    // they get a single chip, while the count above still counts both.
    if (!keys.contains(r.storageKey)) keys << r.storageKey;
  }
  const QString removeTip = text(this, u"Remove reference", u"移除参考图");
  const bool removable = !s.generating && !readOnlyMember;
  // The first callback builds a chip for a new key, the second runs over the chips to refresh what
  // can change: name, tooltip and whether removal is allowed. The image belongs to the first one
  // alone.
  v.referenceChips->sync(
      keys,
      [this, self](const QString& key) -> QWidget* {
        std::optional<QString> preview;
        // Only the key is handed in, so the preview is looked up in the state as it is now.
        for (const UploadedReferenceImage& r : state_->references) {
          if (r.storageKey == key) preview = r.previewUrl;
        }
        auto* chip = new QWidget;
        chip->setObjectName(QStringLiteral("image-creation-reference-") + key);
        chip->setFixedSize(112, 112);
        auto* stack = new QGridLayout(chip);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->addWidget(new ImageSurface(preview, std::nullopt, {}, {}, ImageFit::cover, chip,
                                          &config_.service->imageCache()),
                         0, 0);
        auto* remove = new QToolButton(chip);
        remove->setProperty("referenceRemove", true);
        remove->setAutoRaise(true);
        // Backed, so the cross reads over any image in either theme.
        setThemedStyleSheet(remove, [](const DrevikAppTheme& theme) {
          return QStringLiteral("QToolButton { background: %1; border-radius: 12px; padding: 2px; }")
              .arg(theme.colors.secondaryContainer.name());
        });
        onThemeChange(remove, [remove](const DrevikAppTheme& theme) {
          remove->setIcon(AppIcon::icon(kRemoveGlyph, theme.colors.onSecondaryContainer));
        });
        connect(remove, &QToolButton::clicked, this, [self, key] {
          // The button is also disabled while generating, but the state is asked again at the
          // press, so the list cannot change under a run. removeIf takes out each entry with this
          // key, matching the single chip shown for it.
          if (!self || self->state().generating) return;
          QList<UploadedReferenceImage> next = self->state().references;
          next.removeIf([&](const UploadedReferenceImage& r) { return r.storageKey == key; });
          self->state().references = next;
          self->state().notify();
        });
        stack->addWidget(remove, 0, 0, Qt::AlignTop | Qt::AlignRight);
        return chip;
      },
      [&keys, &removeTip, removable](QWidget* chip, const QString& key) {
        auto* remove = chip->findChild<QToolButton*>();
        if (!remove) return;
        // The name carries the chip's position, not its key, so it has to be renewed: after the
        // first of three is removed, the other two change from 1 and 2 to 0 and 1.
        remove->setObjectName(QStringLiteral("image-creation-reference-remove-%1").arg(keys.indexOf(key)));
        remove->setToolTip(removeTip);
        remove->setAccessibleName(removeTip);
        remove->setEnabled(removable);
      });
  v.referenceStrip->setVisible(!s.references.isEmpty());

  labels::setPlainText(v.upload, text(this, u"Upload reference", u"上传参考图"));
  v.upload->setAccessibleName(v.upload->text());
  // Uploading is closed to read-only members, while the gallery button further down leaves that
  // condition out. Busy, generating and a full list close both.
  v.upload->setEnabled(!readOnlyMember && !busy && !s.generating && !full);
  if (busy) {
    v.upload->setIcon(AppIcon::icon(kUploadGlyph, Qt::transparent));
    // The ring is centred by the button's present height, which is not known when the button is
    // made: a height of 36 gives (36 - 16) / 2 = 10. raise() puts it above the button's other
    // children.
    v.uploadSpinner->move(10, (v.upload->height() - 16) / 2);
    v.uploadSpinner->show();
    v.uploadSpinner->raise();
  } else {
    v.uploadSpinner->hide();
    v.upload->setIcon(AppIcon::icon(kUploadGlyph, palette().color(QPalette::ButtonText)));
  }
  // The icon is drawn in a fixed colour, so it is made again at each update to follow the current
  // palette.
  v.galleryPick->setIcon(AppIcon::icon(kGalleryGlyph, palette().color(QPalette::ButtonText)));
  labels::setPlainText(v.galleryPick, text(this, u"Choose from gallery", u"从素材库选择"));
  v.galleryPick->setAccessibleName(v.galleryPick->text());
  v.galleryPick->setEnabled(!busy && !s.generating && !full);
  v.galleryPick->setVisible(!s.galleryArtifacts.isEmpty());
  v.referenceNote->setText(text(this, u"References are analyzed first and their visual signals are merged into the prompt.",
                                u"生成前会先理解参考图，并把视觉线索合并到提示词。"));
  // The note describes what text to image does with references, so it appears in that scenario
  // alone and once there is at least one.
  v.referenceNote->setVisible(s.scenario == ImageScenario::textToImage && !s.references.isEmpty());
}

}  // namespace vorlix
