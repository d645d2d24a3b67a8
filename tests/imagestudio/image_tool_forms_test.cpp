// The image studio's tool forms as a person uses them (icon maker, brand merchandise, virtual
// styling, reshoot and vary), and the reference flow behind them: picking, the size limit,
// uploading and the server's analysis of styling photos, against the stand-in platform.
#include <QAbstractButton>
#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QPlainTextEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/async/launch.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/image/image_creation_page.h"
#include "app/features/image/image_gallery_picker_sheet.h"
#include "app/features/image/image_page_rules.h"
#include "app/features/image/image_text_input_dialog.h"
#include "app/features/image/image_tool_controls.h"
#include "app/platform/desktop/desktop_section_layout.h"
#include "app/platform/navigator.h"
#include "tests/imagestudio/image_page_fixture.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::pngBytes;
using ImageToolFormsTest = test::ImageStudioPageTest;
namespace drive = test::drive;

// ---- icon maker -------------------------------------------------------------------------------

TEST_F(ImageToolFormsTest, AnAssetTypeResetsItsChoicesAndOffersItsStylesAndRatios) {
  open();
  tool("icon_maker");
  ASSERT_TRUE(page->state().selectedModel.has_value());
  EXPECT_EQ(page->state().selectedModel->id, "vorlix-icon");
  // All three values differ from what ui_icon sets (simple, solid, standard), so the checks after
  // the tap cannot pass by leaving the old choices in place.
  page->state().iconDetail = QStringLiteral("detailed");
  page->state().iconBackground = QStringLiteral("gradient");
  page->state().iconSafeArea = QStringLiteral("generous");
  // The fields are written directly, past the page's own controls, so the change has to be
  // announced by hand.
  page->state().notify();
  tap(QStringLiteral("image-creation-Asset type-ui_icon"));
  // This is a reference to the live state, not a snapshot: after the second tap below,
  // s.iconAssetType already reads feature_illustration when the expected presets are worked out.
  const ImageCreationPageState& s = page->state();
  EXPECT_EQ(s.iconAssetType, "ui_icon");
  EXPECT_EQ(s.iconStylePresetKey, "rounded_outline");
  EXPECT_EQ(s.iconDetail, "simple");
  EXPECT_EQ(s.iconSafeArea, "standard");
  EXPECT_EQ(s.iconBackground, "solid");
  ASSERT_TRUE(s.outputPreset.has_value());
  EXPECT_EQ(s.outputPreset->name, "square");
  for (const char* style : {"rounded_outline", "sharp_outline", "solid_glyph", "ui_duotone"}) {
    EXPECT_NE(shown(QStringLiteral("image-creation-icon-style-") + QString::fromLatin1(style)), nullptr) << style;
  }
  // A style from outside this asset type's four must be absent from the page.
  EXPECT_EQ(find(QStringLiteral("image-creation-icon-style-gradient_glyph")), nullptr);
  EXPECT_EQ(optionLabels(QStringLiteral("Output ratio")), QStringList{"Square · 1:1"});

  tap(QStringLiteral("image-creation-Asset type-feature_illustration"));
  EXPECT_EQ(page->state().iconStylePresetKey, "editorial_vector");
  EXPECT_EQ(page->state().iconDetail, "balanced");
  QStringList names;
  // The rule function is asked with the same model and asset type the page holds, so the two
  // checks below tie the order of the rules to the order of the labels in the select.
  for (const ImageOutputPreset& p : outputPresetsFor(&*s.selectedModel, ImageScenario::iconMaker, s.iconAssetType)) {
    names << p.name;
  }
  EXPECT_EQ(names, QStringList({"square", "wide", "standard"}));  // the preset table's order
  EXPECT_EQ(optionLabels(QStringLiteral("Output ratio")),
            QStringList({"Square · 1:1", "Wide · 16:9", "Standard · 4:3"}));
  // The style moves off editorial_vector, the default that the asset type has just set, which
  // shows that a default does not lock the choice.
  tap(QStringLiteral("image-creation-icon-style-clay_3d"));
  EXPECT_EQ(page->state().iconStylePresetKey, "clay_3d");
}

// Transparent is chosen while the first model still supports it, so switching to a model without
// that support leaves a value that is no longer on offer. The page must then fall back to solid,
// not keep a hidden transparent.
TEST_F(ImageToolFormsTest, TransparentOnlyWithASupportingModelAndCustomStartsWithOneColour) {
  // The new model copies an existing entry and then turns two capabilities off. It joins the list
  // before open(), so the page has it among its models from the start.
  StandInJson plain = media().imageModels[1];
  plain["id"] = "plain-icon";
  plain["label"] = "Plain Icon";
  plain["supports_transparent_background"] = false;
  plain["supports_reference_image"] = false;
  media().imageModels.push_back(plain);
  open();
  tool("icon_maker");
  EXPECT_EQ(optionLabels(QStringLiteral("Background")), QStringList({"Solid", "Gradient", "Transparent"}));
  choose(QStringLiteral("Background"), QStringLiteral("Transparent"));
  ASSERT_TRUE(test::waitUntil([&] { return page->state().iconBackground == "transparent"; }));
  EXPECT_EQ(page->referenceLimit(), 4);
  choose(QStringLiteral("Image model"), QStringLiteral("Plain Icon"));
  ASSERT_TRUE(test::waitUntil([&] { return page->state().selectedModel && page->state().selectedModel->id == "plain-icon"; }));
  // The wait above ends as soon as the model id changes. A few more turns of the event loop let
  // the follow-up changes to background and reference slots settle before they are checked.
  test::pumpEvents(10);
  EXPECT_EQ(page->state().iconBackground, "solid");
  EXPECT_EQ(optionLabels(QStringLiteral("Background")), QStringList({"Solid", "Gradient"}));
  // No reference slots with this model: the upload is off and the pick never opens.
  EXPECT_EQ(page->referenceLimit(), 0);
  // A valid image is ready for the picker, so if the picker did open, picks would rise. Calling
  // chooseReference() directly goes round the disabled button and shows that the method checks the
  // limit itself.
  nextPick = PickedReferenceImage{pngBytes(), QStringLiteral("a.png"), QStringLiteral("image/png")};
  EXPECT_FALSE(enabled(QStringLiteral("image-creation-choose-reference")));
  test::await(page->chooseReference());
  EXPECT_EQ(picks, 0);

  EXPECT_EQ(find(QStringLiteral("image-creation-icon-palette")), nullptr);
  choose(QStringLiteral("Color palette"), QStringLiteral("Custom"));
  ASSERT_TRUE(test::waitUntil([&] { return page->state().iconPaletteMode == "custom"; }));
  // Switching to Custom seeds the palette with one colour, so the row starts with a selected
  // circle instead of an empty choice.
  EXPECT_EQ(page->state().iconPaletteColors, QStringList{"#6D5EF7"});
  auto* row = shown<ImageColorSelectionRow>(QStringLiteral("image-creation-icon-palette"));
  ASSERT_NE(row, nullptr);
  ASSERT_FALSE(row->choices().isEmpty());
  EXPECT_TRUE(row->choices().first()->isSelected());
  // Pressing a selected circle takes it out again. The palette may become empty this way even
  // though the mode is still custom.
  press(row->choices().first());
  ASSERT_TRUE(test::waitUntil([&] { return page->state().iconPaletteColors.isEmpty(); }));
}

TEST_F(ImageToolFormsTest, TheChineseStandardLabelIsTheSameInTheRatioAndSafeAreaSelects) {
  open(chineseStrings);
  tool("icon_maker");
  // feature_illustration is needed here because it offers the 4:3 ratio; an asset type such as
  // ui_icon has the square ratio alone, and the label under test would not appear.
  tap(QStringLiteral("image-creation-图标类型-feature_illustration"));
  EXPECT_TRUE(optionLabels(QStringLiteral("输出画幅")).contains(QStringLiteral("标准横图 · 4:3")));
  // The select is found by its title and its current key together, so finding it also proves that
  // the safe area stands at standard. Its label must match the ratio's wording, without the 4:3
  // suffix.
  ModalSelectField* safeArea = shown<ModalSelectField>(QStringLiteral("安全区-standard"));
  ASSERT_NE(safeArea, nullptr);
  EXPECT_EQ(safeArea->selectedLabel(), QStringLiteral("标准横图"));
}

// ---- brand merchandise ------------------------------------------------------------------------

TEST_F(ImageToolFormsTest, ASeventhProductIsRefusedAndTheLastOneStays) {
  open();
  tool("brand_merch");
  // The section is looked up again on each call, so the title is read from whatever widget is on
  // the page at that moment. A missing section gives an empty string, which fails the comparison
  // instead of crashing the test.
  auto title = [&] {
    auto* section = shown<ImageVisualSection>(QStringLiteral("image-creation-section-brand-product"));
    return section ? section->titleLabel()->text() : QString();
  };
  EXPECT_EQ(title(), "Product (1/6)");
  tap(QStringLiteral("image-creation-brand-product-t_shirt"));  // the only one stays
  EXPECT_EQ(page->state().merchProductKeys, QStringList{"t_shirt"});
  // The t_shirt from the start plus these five make six, which is exactly the limit.
  for (const char* key : {"baseball_cap", "signature_pen", "mouse_pad", "insulated_bottle", "coffee_tumbler"}) {
    tap(QStringLiteral("image-creation-brand-product-") + QString::fromLatin1(key));
  }
  ASSERT_EQ(page->state().merchProductKeys.size(), 6);
  EXPECT_EQ(title(), "Product (6/6)");
  press(shown<QAbstractButton>(QStringLiteral("image-creation-brand-product-keychain")));
  ASSERT_TRUE(test::waitUntil([] { return AppToast::current() != nullptr; }));
  EXPECT_EQ(AppToast::current()->accessibleName(), "Choose up to 6 products");
  // The toast alone does not prove a refusal. Pumping events gives a late change to the selection
  // time to show before the list and the title are checked.
  test::pumpEvents(10);
  EXPECT_EQ(page->state().merchProductKeys.size(), 6);
  EXPECT_FALSE(page->state().merchProductKeys.contains("keychain"));
  EXPECT_EQ(title(), "Product (6/6)");
  // One colour section per chosen product, in the order chosen.
  EXPECT_NE(shown(QStringLiteral("image-creation-product-color-coffee_tumbler")), nullptr);
}

TEST_F(ImageToolFormsTest, ProductColoursSelectTheirCircleAndACustomOneNoneOfThem) {
  open();
  tool("brand_merch");
  // The control is fetched anew at each use, so that the checks below see what the page shows now
  // and not a widget kept from before a choice.
  auto control = [&] {
    return shown<ImageProductColorControl>(QStringLiteral("image-creation-product-color-t_shirt"));
  };
  ASSERT_NE(control(), nullptr);
  EXPECT_TRUE(control()->autoChip()->isChecked());
  ImageColorChoice* blue = nullptr;
  for (ImageColorChoice* c : control()->choices()) {
    if (c->hex() == "#2563EB") blue = c;
  }
  ASSERT_NE(blue, nullptr);
  // A QPointer turns null when its object is deleted. Comparing it with a fresh lookup after the
  // choice therefore shows whether the page updated the control in place or replaced it.
  QPointer<ImageProductColorControl> old(control());
  press(blue);
  ASSERT_TRUE(test::waitUntil([&] { return page->state().merchProductColors.value("t_shirt") == "#2563EB"; }));
  // The state changes first and the control follows, so the chip gets a wait of its own.
  ASSERT_TRUE(test::waitUntil([&] { return control() && !control()->autoChip()->isChecked(); }));
  EXPECT_EQ(control(), old.data()) << "the control was made anew by its own choice";
  QStringList selected;
  for (ImageColorChoice* c : control()->choices()) {
    if (c->isSelected()) selected << c->hex();
  }
  EXPECT_EQ(selected, QStringList{"#2563EB"});
  EXPECT_FALSE(control()->autoChip()->isChecked());

  press(control()->customChip());
  ImageTextInputDialog* dialog = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    // The dialog opens as a route of its own and may not be there on the first tries, so both a
    // missing route and a missing dialog count as not yet.
    dialog = navigator->currentRoute() ? navigator->currentRoute()->entry()->findChild<ImageTextInputDialog*>() : nullptr;
    return dialog != nullptr;
  }));
  // The dialog starts from the colour in force, so a person edits #2563EB and does not begin with
  // an empty field.
  EXPECT_EQ(dialog->text(), "#2563EB");
  // The colour is typed in lower case on purpose: it must be stored as #ABCDEF, so that equal
  // colours have one spelling and can be compared as text.
  drive::replaceText(dialog->lineField(), QStringLiteral("#abcdef"));
  drive::click(dialog->confirmButton());
  ASSERT_TRUE(test::waitUntil([&] { return page->state().merchProductColors.value("t_shirt") == "#ABCDEF"; }));
  // A colour that matches no circle must leave every circle unselected, and the auto chip must
  // stay off as well, because a colour is still set.
  ASSERT_TRUE(test::waitUntil([&] {
    auto* c = control();
    if (!c) return false;
    for (ImageColorChoice* choice : c->choices()) {
      if (choice->isSelected()) return false;
    }
    return !c->autoChip()->isChecked();
  }));
  // Automatic is stored as the absence of an entry. Choosing it removes the product's key from the
  // map and writes no special value.
  press(control()->autoChip());
  ASSERT_TRUE(test::waitUntil([&] { return !page->state().merchProductColors.contains("t_shirt"); }));
}

TEST_F(ImageToolFormsTest, FiveBrandColoursDisableTheAddChipAndTheFurtherChoicesStayOpen) {
  open();
  tool("brand_merch");
  // The section and the row are looked up again in each round, since a choice may refresh the
  // page. The add chip is checked with zero to four colours chosen, all of which must leave it
  // enabled.
  for (int i = 0; i < 5; ++i) {
    auto* section = shown<ImageOptionSection>(QStringLiteral("image-creation-merch-brand-colors"));
    ASSERT_NE(section, nullptr);
    auto* row = qobject_cast<ImageColorSelectionRow*>(section->child());
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->addChip()->isEnabled());
    press(row->choices().at(i));
    ASSERT_TRUE(test::waitUntil([&] { return page->state().merchBrandColors.size() == i + 1; }));
    test::pumpEvents(10);
  }
  // The colours are kept in the order they were pressed, which here is the order of the circles.
  EXPECT_EQ(page->state().merchBrandColors, QStringList({"#5B3FD4", "#FF604D", "#F7E9CF", "#34373D", "#159A9C"}));
  // The fifth colour fills the list: the chip is disabled and shows 5/5 in its text. The row is
  // fetched inside the wait because the widget may still be catching up with the state.
  ASSERT_TRUE(test::waitUntil([&] {
    auto* section = find<ImageOptionSection>(QStringLiteral("image-creation-merch-brand-colors"));
    auto* row = section ? qobject_cast<ImageColorSelectionRow*>(section->child()) : nullptr;
    return row && !row->addChip()->isEnabled() && row->addChip()->text() == "5/5";
  }));

  // The folded section has no body on the page at all until its header is pressed.
  EXPECT_EQ(find(QStringLiteral("image-creation-merch-advanced-body")), nullptr);
  press(shown<QToolButton>(QStringLiteral("image-creation-merch-advanced-header")));
  ASSERT_NE(shown(QStringLiteral("image-creation-merch-advanced-body")), nullptr);
  // This choice changes the page's state while the section is open. The check after it makes sure
  // that the refresh does not fold the section up again.
  choose(QStringLiteral("Artwork placement"), QStringLiteral("Left chest"));
  ASSERT_TRUE(test::waitUntil([&] { return page->state().merchPlacementKey == "left_chest"; }));
  EXPECT_NE(shown(QStringLiteral("Artwork placement-left_chest")), nullptr);  // still unfolded
  // The brand name keeps at most 80 characters.
  auto* name = shown<QLineEdit>(QStringLiteral("image-creation-merch-brand-name"));
  ASSERT_NE(name, nullptr);
  drive::scrollIntoView(name);
  // Ninety letters go in as typed keys, and the state must hold the first eighty, so the limit
  // works during entry and not just when the image is requested.
  drive::clickAndType(name, QString(90, QLatin1Char('a')));
  EXPECT_EQ(page->state().merchBrandName.size(), 80);
}

// ---- virtual styling --------------------------------------------------------------------------

TEST_F(ImageToolFormsTest, StylingSourcesScenesAndTheModelPhoto) {
  open();
  tool("virtual_styling");
  // The apparel type select depends on the product type, and the tool does not open on Apparel, so
  // it appears after that choice is made.
  EXPECT_EQ(find(QStringLiteral("Apparel type-top")), nullptr);
  choose(QStringLiteral("Product type"), QStringLiteral("Apparel"));
  ASSERT_NE(shown(QStringLiteral("Apparel type-top")), nullptr);

  // Scenes: the last one stays; a second one toggles.
  tap(QStringLiteral("image-creation-styling-scene-warm_studio"));
  EXPECT_EQ(page->state().stylingSceneKeys, QStringList{"warm_studio"});
  tap(QStringLiteral("image-creation-styling-scene-city_street"));
  EXPECT_EQ(page->state().stylingSceneKeys, QStringList({"warm_studio", "city_street"}));
  // With two scenes chosen, the earlier one can be removed and city_street remains. It is just the
  // last remaining scene that cannot be tapped away.
  tap(QStringLiteral("image-creation-styling-scene-warm_studio"));
  EXPECT_EQ(page->state().stylingSceneKeys, QStringList{"city_street"});
  tap(QStringLiteral("image-creation-styling-light-auto"));
  EXPECT_EQ(page->state().stylingLightingKeys, QStringList{"auto"});
  tap(QStringLiteral("image-creation-Image count-2"));
  EXPECT_EQ(page->state().stylingLookCount, 2);

  tap(QStringLiteral("image-creation-Model source-catalog"));
  auto* look = shown<ImageVisualOptionCard>(QStringLiteral("image-creation-styling-model-look_03"));
  ASSERT_NE(look, nullptr);
  EXPECT_FALSE(look->showsLabel());
  tap(QStringLiteral("image-creation-styling-model-look_03"));
  EXPECT_EQ(page->state().stylingModelPresetId, "look_03");

  // Choosing a model photo as the source without giving one leaves the assessment line empty and
  // blocks generation, since there is no verified person to dress yet.
  tap(QStringLiteral("image-creation-Model source-reference"));
  auto* assessment = shown<QLabel>(QStringLiteral("image-creation-styling-model-assessment"));
  ASSERT_NE(assessment, nullptr);
  EXPECT_TRUE(assessment->text().isEmpty());
  EXPECT_FALSE(shown<QPushButton>(QStringLiteral("image-creation-generate"))->isEnabled());
  EXPECT_NE(shown(QStringLiteral("image-creation-styling-model-gallery")), nullptr);

  nextPick = PickedReferenceImage{pngBytes(), QStringLiteral("model.png"), QStringLiteral("image/png")};
  // One press runs the whole chain: the pick, the upload, then an analysis request whose purpose
  // names the model photo. The verdict arrives later by polling, hence the wait that follows.
  upload(QStringLiteral("image-creation-styling-model-upload"));
  ASSERT_TRUE(test::waitUntil([&] { return page->state().stylingModelAssessment == "supported_adult"; }));
  ASSERT_TRUE(page->state().stylingModelReference.has_value());
  // The preview is a data URL holding the image itself, so the photo can be shown without fetching
  // it from the server.
  EXPECT_TRUE(page->state().stylingModelReference->previewUrl->startsWith("data:image/png;base64,"));
  ASSERT_NE(last("POST", "/api/media/analyze"), nullptr);
  EXPECT_EQ(last("POST", "/api/media/analyze")->json.value("purpose", ""), "virtual_styling_model");
  // The label is searched for again in each try because its text follows the state with a delay.
  ASSERT_TRUE(test::waitUntil([&] {
    auto* line = find<QLabel>(QStringLiteral("image-creation-styling-model-assessment"));
    return line && line->text() == "Adult model reference verified";
  }));
  EXPECT_NE(shown(QStringLiteral("image-creation-styling-model-photo")), nullptr);

  // Leaving the reference source drops both the photo and its verdict. Coming back must show an
  // empty upload slot, or an old verdict could stand for a photo that is gone.
  tap(QStringLiteral("image-creation-Model source-catalog"));
  EXPECT_FALSE(page->state().stylingModelReference.has_value());
  EXPECT_EQ(page->state().stylingModelAssessment, "idle");
  tap(QStringLiteral("image-creation-Model source-reference"));
  EXPECT_EQ(find(QStringLiteral("image-creation-styling-model-photo")), nullptr);
  EXPECT_NE(shown(QStringLiteral("image-creation-styling-model-upload")), nullptr);
}

TEST_F(ImageToolFormsTest, AGalleryImageBecomesTheModelPhotoAndIsChecked) {
  open();
  tool("virtual_styling");
  tap(QStringLiteral("image-creation-Model source-reference"));
  ASSERT_FALSE(page->state().galleryArtifacts.isEmpty());
  tap(QStringLiteral("image-creation-styling-model-gallery"));
  ImageGalleryPickerSheet* sheet = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    sheet = navigator->currentRoute() ? navigator->currentRoute()->entry()->findChild<ImageGalleryPickerSheet*>() : nullptr;
    // The test clicks the second tile, so it waits until the sheet holds at least two.
    return sheet && sheet->tileSize() > 1;
  }));
  // The image is copied before the click, so the comparison does not depend on the sheet, which
  // may close once a tile is chosen.
  const ImageArtifact second = sheet->images().at(1);
  // visualRect() gives the cell in the coordinates of the view's viewport, so the click must go to
  // the viewport and not to the grid widget itself.
  const QRect cell = sheet->grid()->visualRect(sheet->grid()->model()->index(1, 0));
  drive::click(sheet->grid()->viewport(), cell.center());
  ASSERT_TRUE(test::waitUntil([&] { return page->state().stylingModelReference.has_value(); }));
  EXPECT_EQ(page->state().stylingModelReference->storageKey, second.storageKey);
  EXPECT_EQ(page->state().stylingModelReference->previewUrl, std::optional<QString>(second.url));
  ASSERT_TRUE(test::waitUntil([&] { return page->state().stylingModelAssessment == "supported_adult"; }));
  // The chosen image fills the model photo's own slot and must not land among the ordinary
  // references as well.
  EXPECT_TRUE(page->state().references.isEmpty());
  EXPECT_EQ(countOf("POST", "/api/media/uploads"), 0);  // nothing is uploaded
}

// ---- reshoot and vary -------------------------------------------------------------------------

TEST_F(ImageToolFormsTest, TheOnlyVariationMayGoAndTheChosenSceneStays) {
  open();
  tool("product_reshoot");
  tap(QStringLiteral("image-creation-reshoot-all_white"));
  EXPECT_EQ(page->state().reshootPresetKey, "all_white");
  tool("vary_image");
  // The reference is placed straight into the state, because this test needs one to exist but has
  // no interest in the upload. Generation then becomes possible without a prompt, as the tool
  // starts with one variation chosen.
  page->state().references = {UploadedReferenceImage{QStringLiteral("k"), QStringLiteral("image/png"), QStringLiteral("k.png"), 1, std::nullopt}};
  page->state().notify();
  test::pumpEvents(10);
  ASSERT_TRUE(test::waitUntil([&] {
    auto* g = find<QPushButton>(QStringLiteral("image-creation-generate"));
    return g && g->isEnabled();
  }));
  // Lighting is the one variation chosen at the start, so this tap empties the list. Scenes and
  // products refuse that step; variations allow it.
  tap(QStringLiteral("image-creation-variation-lighting"));
  EXPECT_TRUE(page->state().variationKeys.isEmpty());
  EXPECT_FALSE(shown<QPushButton>(QStringLiteral("image-creation-generate"))->isEnabled());
  auto* prompt = shown<QPlainTextEdit>(QStringLiteral("image-creation-prompt"));
  ASSERT_NE(prompt, nullptr);
  drive::scrollIntoView(prompt);
  // Written instructions can take the place of a variation: with an empty list, a prompt is enough
  // to enable generation again.
  drive::clickAndType(prompt, QStringLiteral("brighter"));
  EXPECT_TRUE(shown<QPushButton>(QStringLiteral("image-creation-generate"))->isEnabled());
  tap(QStringLiteral("image-creation-variation-pose"));
  tap(QStringLiteral("image-creation-variation-lighting"));
  // The list follows the order of the taps, not the order of the options on the page.
  EXPECT_EQ(page->state().variationKeys, QStringList({"pose", "lighting"}));
}

// ---- references -------------------------------------------------------------------------------

TEST_F(ImageToolFormsTest, SlotsByToolAndTheModelPhotoBesideFullSlots) {
  open();
  nextPick = PickedReferenceImage{pngBytes(), QStringLiteral("a.png"), QStringLiteral("image/png")};
  tool("expand_image");
  upload();
  ASSERT_EQ(page->state().references.size(), 1);
  EXPECT_EQ(picks, 1);
  // One slot only: the upload is off, and a stray call picks nothing.
  EXPECT_FALSE(enabled(QStringLiteral("image-creation-choose-reference")));
  test::await(page->chooseReference());
  EXPECT_EQ(picks, 1);

  tool("virtual_styling");
  // Four references fill the slots of this tool, so the ordinary upload is off, while the model
  // photo still has room because it is counted separately.
  QList<UploadedReferenceImage> four;
  for (int i = 0; i < 4; ++i) {
    four.append(UploadedReferenceImage{QStringLiteral("k%1").arg(i), QStringLiteral("image/png"), QString(), 0, std::nullopt});
  }
  page->state().references = four;
  page->state().notify();
  tap(QStringLiteral("image-creation-Model source-reference"));
  ASSERT_EQ(page->state().stylingModelSource, "reference");
  EXPECT_FALSE(enabled(QStringLiteral("image-creation-choose-reference")));
  test::await(page->chooseReference());
  EXPECT_EQ(picks, 1);
  // The same picker serves both uploads. The pick count rises from 1 to 2, yet the four references
  // stay four, so the result went to the model photo.
  upload(QStringLiteral("image-creation-styling-model-upload"));
  EXPECT_EQ(picks, 2);
  EXPECT_TRUE(page->state().stylingModelReference.has_value()) << page->state().error.value_or("no error").toStdString();
  EXPECT_EQ(page->state().references.size(), 4);
}

TEST_F(ImageToolFormsTest, AWrongTypeIsRefusedAndAPickerFailureShows) {
  open();
  // The file is refused by its type after the pick, before any request leaves, which the upload
  // count at the end confirms.
  nextPick = PickedReferenceImage{QByteArray("text"), QStringLiteral("a.txt"), QStringLiteral("text/plain")};
  upload();
  EXPECT_EQ(page->state().error, std::optional<QString>(QStringLiteral("Choose an image file.")));
  EXPECT_FALSE(page->state().pickingReference);
  nextPick.reset();  // cancelled: only the flag clears
  upload();
  // The message about the refused file is gone too: a new attempt clears the old error even when
  // it ends without a file.
  EXPECT_FALSE(page->state().error.has_value());
  EXPECT_FALSE(page->state().pickingReference);
  EXPECT_EQ(countOf("POST", "/api/media/uploads"), 0);
}

// The limit is tested on both sides of its edge: 15 MiB is 15 × 1,048,576 = 15,728,640 bytes,
// which must pass, and 15,728,641 bytes must be refused. The picker is run first on real files,
// and its two results are then fed to the page.
TEST_F(ImageToolFormsTest, FifteenMebibytesUploadAndOneByteMoreIsNeverRead) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString big = dir.filePath(QStringLiteral("big.png"));
  const QString fits = dir.filePath(QStringLiteral("fits.png"));
  {
    // Both files live in this block so that they are closed, and their content flushed, before the
    // picker looks at them.
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Resizing sets the length without writing any image data, which is enough for a file whose
    // content should not be read.
    ASSERT_TRUE(f.resize(kMaxReferenceImageBytes + 1));
    QFile g(fits);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    QByteArray bytes = pngBytes();
    // Zero bytes after a real PNG bring the file to exactly the limit while its beginning stays a
    // valid image.
    bytes.append(QByteArray(int(kMaxReferenceImageBytes) - bytes.size(), '\0'));
    g.write(bytes);
  }
  auto selectorFor = [](QString path) {
    // A coroutine lambda reads its captures through the lambda object, which must live until the
    // body has finished. This body has no co_await, so path is used at once; adding one would make
    // the lifetime matter.
    return [path](ImageSource) -> QCoro::Task<std::optional<DeviceImageFile>> {
      co_return DeviceImageFile{path, QFileInfo(path).fileName(), std::nullopt};
    };
  };
  const std::optional<PickedReferenceImage> tooBig = test::await(pickReferenceImage(nullptr, selectorFor(big)));
  // An oversized file is still a result, not a cancelled pick. Its bytes are empty but length()
  // reports the true size, which lets the page tell it apart and name the limit.
  ASSERT_TRUE(tooBig.has_value());
  EXPECT_TRUE(tooBig->bytes.isEmpty());
  EXPECT_EQ(tooBig->length(), kMaxReferenceImageBytes + 1);
  const std::optional<PickedReferenceImage> exact = test::await(pickReferenceImage(nullptr, selectorFor(fits)));
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->bytes.size(), kMaxReferenceImageBytes);

  open();
  nextPick = tooBig;
  upload();
  EXPECT_EQ(page->state().error, std::optional<QString>(QStringLiteral("Images cannot exceed 15 MiB.")));
  EXPECT_EQ(countOf("POST", "/api/media/uploads"), 0);
  nextPick = exact;
  upload();
  EXPECT_FALSE(page->state().error.has_value());
  EXPECT_EQ(countOf("POST", "/api/media/uploads"), 1);
  ASSERT_EQ(page->state().references.size(), 1);
  // The gallery is read again after the upload.
  EXPECT_TRUE(test::waitUntil([&] { return countOf("GET", "/api/media/artifacts") >= 2; }));
}

// A declared image type wins over the name, so a.png declared as image/gif stays a GIF. Without a
// declared type the extension is read regardless of case, and a .bmp is given as image/png.
TEST(ImageMimeTypeTest, DeclaredImageTypesStayElseTheExtensionDecides) {
  EXPECT_EQ(imageMimeType(QStringLiteral("IMG.HEIC"), std::nullopt), "image/heic");
  EXPECT_EQ(imageMimeType(QStringLiteral("a.bmp"), std::nullopt), "image/png");
  EXPECT_EQ(imageMimeType(QStringLiteral("a.png"), QStringLiteral("image/gif")), "image/gif");
}

// ---- analysis ---------------------------------------------------------------------------------

UploadedReferenceImage photo(const char* key) {
  // The key serves as the file name too, and there is no preview. Nothing has been uploaded for
  // it, so the analysis tests can begin directly at the analysis.
  return UploadedReferenceImage{QString::fromLatin1(key), QStringLiteral("image/png"), QString::fromLatin1(key), 1,
                                std::nullopt};
}

// Two analyses overlap, and the older one finishes last with a different verdict. The page must
// tie a verdict to the photo it was asked about, or the late "unsupported" would overwrite the
// result of the new photo.
TEST_F(ImageToolFormsTest, AReplacedModelPhotoTakesOnlyTheSecondVerdict) {
  test::StandInMediaAnalysisCourse slow;
  slow.runningPolls = 4;
  slow.virtualStyling = {{"adultAssessment", "unsupported"}};
  test::StandInMediaAnalysisCourse quick;
  quick.runningPolls = 1;
  // The courses are handed out in the order the analyses start, so the first photo gets the slow
  // one and the second the quick one.
  media().nextAnalysisCourses = {slow, quick};
  open();
  tool("virtual_styling");
  ImageCreationPageState& s = page->state();
  s.stylingModelSource = QStringLiteral("reference");
  s.stylingModelReference = photo("first");
  s.stylingModelAssessment = QStringLiteral("checking");
  // The task is kept and not awaited here, so that the photo can be replaced while its analysis is
  // under way. The flag true marks a model photo; false marks a product photo.
  QCoro::Task<void> first = page->analyzeVirtualReference(photo("first"), true);
  s.stylingModelReference = photo("second");
  launch(page->analyzeVirtualReference(photo("second"), true), QStringLiteral("[test]"));
  // Waiting for the older task to end makes sure its late verdict has had its chance to write
  // before the state is checked.
  test::await(std::move(first));
  ASSERT_TRUE(test::waitUntil([&] { return s.stylingModelAssessment == "supported_adult"; }));
  ASSERT_EQ(media().analyses.size(), 2u);
  // Four polls answer that the analysis is still running, so more than four means that a later
  // poll brought the verdict.
  EXPECT_GT(media().analyses[0].polls, slow.runningPolls);  // its verdict came, and was dropped
}

// One row of the table: what the server reports about a product photo, and the category and
// apparel kind the page should hold afterwards.
struct ProductVerdict {
  double confidence;
  const char* category;
  const char* expectedCategory;
  const char* expectedKind;
};

class ProductVerdictTest : public test::ImageStudioPageTest, public ::testing::WithParamInterface<ProductVerdict> {};

// The server names the kind "dress" in every row, so an expected "top" means that the whole
// verdict was ignored and the tool's starting values were kept.
TEST_P(ProductVerdictTest, SetsTheTypeOnlyFromHalfConfidence) {
  test::StandInMediaAnalysisCourse course;
  course.virtualStyling = {{"category", GetParam().category}, {"confidence", GetParam().confidence}, {"apparelKind", "dress"}};
  media().nextAnalysisCourses = {course};
  open();
  tool("virtual_styling");
  test::await(page->analyzeVirtualReference(photo("product"), false));
  EXPECT_EQ(page->state().stylingProductCategory, GetParam().expectedCategory);
  EXPECT_EQ(page->state().stylingApparelKind, GetParam().expectedKind);
  EXPECT_EQ(last("POST", "/api/media/analyze")->json.value("purpose", ""), "virtual_styling_product");
}

// A confidence of 0.5 is just enough, while 0.49 leaves bag and top as they were. The third row
// shows that 0.9 does not help a category the tool does not offer.
INSTANTIATE_TEST_SUITE_P(Confidence, ProductVerdictTest,
                         ::testing::Values(ProductVerdict{0.5, "apparel", "apparel", "dress"},
                                           ProductVerdict{0.49, "apparel", "bag", "top"},
                                           ProductVerdict{0.9, "furniture", "bag", "top"}));

// An analysis can end without a verdict in two ways: the time budget runs out, which is written as
// unable_to_verify, or the person changes tools, after which it must stop and write nothing.
TEST_F(ImageToolFormsTest, AnAnalysisThatNeverEndsIsUnverifiedAtTheBudgetAndAMovedSerialStopsIt) {
  test::StandInMediaAnalysisCourse endless;
  endless.runningPolls = 1000000;
  media().nextAnalysisCourses = {endless, endless};
  // The budget is shortened before the page opens, so the first analysis gives up after 150
  // milliseconds and the test need not wait for the usual time.
  analysisBudget = std::chrono::milliseconds(150);
  open();
  tool("virtual_styling");
  ImageCreationPageState& s = page->state();
  s.stylingModelReference = photo("model");
  s.stylingModelAssessment = QStringLiteral("checking");
  test::await(page->analyzeVirtualReference(photo("model"), true));
  EXPECT_EQ(s.stylingModelAssessment, "unable_to_verify");

  s.stylingModelReference = photo("model");
  s.stylingModelAssessment = QStringLiteral("checking");
  QCoro::Task<void> second = page->analyzeVirtualReference(photo("model"), true);
  // The second analysis must have polled at least once before the tool changes; otherwise the test
  // might stop it before it began and prove nothing about a running one.
  ASSERT_TRUE(test::waitUntil([&] { return media().analyses.size() == 2 && media().analyses[1].polls >= 1; }));
  tool("brand_merch");
  test::await(std::move(second));
  // The count is taken once the task has ended, and pumping events afterwards must not raise it,
  // which shows that no poll was left scheduled.
  const int polls = media().analyses[1].polls;
  test::pumpEvents(20);
  EXPECT_LE(media().analyses[1].polls, polls);
  EXPECT_EQ(s.stylingModelAssessment, "idle");  // the tool change reset it; nothing wrote after
}

}  // namespace
}  // namespace vorlix
