// The image tools' shared controls: the option catalogs and their previews, the visual grid
// and cards, the ratio tiles, the advanced parameters, the fixed-list select and the colours.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/core/cache/cached_network_image.h"
#include "app/core/text/app_strings.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/image/image_studio_catalog.h"
#include "app/features/image/image_text_input_dialog.h"
#include "app/features/image/image_tool_controls.h"
#include "tests/imagestudio/image_studio_fixture.h"
#include "tests/support/standin/image_routes.h"
#include "tests/support/test_driver.h"
#include "tests/ui/ui_test_window.h"

namespace vorlix {
namespace {

namespace drive = test::drive;

// Shows a loose control in a window of its own at `size`, as a person would meet it.
void showAlone(QWidget* widget, QSize size) {
  widget->resize(size);
  widget->show();
  // ASSERT leaves just this helper, which is why it returns void; the calling test goes on after a
  // failure here.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
}

// Lays `child` out in a shown window `host` of `size`.
void showIn(QWidget& host, QWidget* child, QSize size) {
  auto* layout = new QVBoxLayout(&host);
  layout->addWidget(child);
  // The stretch takes the spare height, so the child keeps its natural height instead of filling
  // the host.
  layout->addStretch(1);
  showAlone(&host, size);
}

// ---- catalogs ----

const ImageVisualOption& optionOf(const QList<ImageVisualOption>& list, const char* key) {
  // Returns a reference into the list that was passed, so that list must outlive the result. The
  // catalog functions return references themselves, which makes calls such as
  // optionOf(iconStyleOptions(), ...) valid.
  for (const ImageVisualOption& option : list) {
    if (option.key == QLatin1String(key)) return option;
  }
  // Static, so the reference stays valid after the return. An unknown key gives an option with
  // empty fields, and the caller's expectation then fails instead of crashing.
  static const ImageVisualOption none;
  return none;
}

// The base address carries a port, a path, a query and a fragment on purpose. The scheme, host and
// port survive; the preview path replaces all the rest.
TEST(ImageStudioCatalog, PreviewsLiveOnTheApiHostWhateverTheBasePath) {
  const QUrl base(QStringLiteral("https://api.vorlix.example:8443/v1/app?x=1#top"));
  // In the merchandise product and styling lists the file name has hyphens where the key has
  // underscores: "t_shirt" becomes "t-shirt.webp".
  EXPECT_EQ(imageAssetUri(base, optionOf(merchProductOptions(), "t_shirt").previewPath).toString(),
            QStringLiteral("https://api.vorlix.example:8443/brand-merch-presets/products/t-shirt.webp"));
  EXPECT_EQ(imageAssetUri(base, optionOf(stylingLightingOptions(), "golden_hour").previewPath).toString(),
            QStringLiteral("https://api.vorlix.example:8443/virtual-styling-presets/lighting/golden-hour.webp"));
  // The file name is not always made from the key: "auto" points to "automatic.webp".
  EXPECT_EQ(optionOf(stylingLightingOptions(), "auto").previewPath,
            QStringLiteral("/virtual-styling-presets/lighting/automatic.webp"));
  EXPECT_EQ(optionOf(stylingModelOptions(), "look_08").previewPath,
            QStringLiteral("/virtual-styling-presets/models/look-08.webp"));
  EXPECT_EQ(optionOf(stylingSceneOptions(), "ecommerce_white").previewPath,
            QStringLiteral("/virtual-styling-presets/scenes-v2/ecommerce-white.webp"));
  // Reshoot, variation, style and icon previews keep the key's underscores.
  EXPECT_EQ(optionOf(reshootSceneOptions(), "all_white").previewPath, QStringLiteral("/reshoot-scenes/all_white.webp"));
  EXPECT_EQ(optionOf(variationOptions(), "art_style").previewPath, QStringLiteral("/variation-presets/art_style.webp"));
  EXPECT_EQ(optionOf(iconStyleOptions(), "soft_3d").previewPath, QStringLiteral("/icon-maker-presets/soft_3d.webp"));
  EXPECT_EQ(optionOf(merchStyleOptions(), "eco").previewPath, QStringLiteral("/brand-merch-presets/styles/eco.webp"));
}

// The counts are fixed here because other code relies on them: the grid test below works out its
// rows from the 14 reshoot scenes.
TEST(ImageStudioCatalog, ListsInDisplayOrderAndEveryKeyLabelled) {
  EXPECT_EQ(reshootSceneOptions().size(), 14);
  EXPECT_EQ(reshootSceneOptions().first().key, QStringLiteral("all_white"));
  EXPECT_EQ(reshootSceneOptions().last().key, QStringLiteral("dramatic_backlight"));
  EXPECT_EQ(variationOptions().size(), 8);
  EXPECT_EQ(merchProductOptions().size(), 14);
  EXPECT_EQ(merchStyleOptions().size(), 6);
  EXPECT_EQ(stylingModelOptions().size(), 8);
  EXPECT_EQ(stylingSceneOptions().size(), 6);
  EXPECT_EQ(stylingLightingOptions().size(), 6);
  EXPECT_EQ(iconStyleOptions().size(), 16);
  // Taking these addresses compiles because each function returns a reference to a list that
  // lasts, not a copy.
  for (const auto* list : {&reshootSceneOptions(), &variationOptions(), &merchProductOptions(), &merchStyleOptions(),
                           &stylingModelOptions(), &stylingSceneOptions(), &stylingLightingOptions(),
                           &iconStyleOptions()}) {
    for (const ImageVisualOption& option : *list) {
      // An option without an entry in this key table would have no label. The streamed key names
      // the culprit, as the loop covers eight lists.
      EXPECT_TRUE(AppStrings::imageOptionKeys().contains(QStringView(option.key))) << option.key.toStdString();
    }
  }
}

struct LabelCase {
  const char* key;
  // A UTF-16 literal, so the Chinese text does not depend on the encoding of ordinary string
  // literals.
  const char16_t* chinese;
};

class ImageOptionChineseLabelTest : public ::testing::TestWithParam<LabelCase> {};

// The lookup takes nothing but the key, so options of different lists that share a key share one
// label too.
TEST_P(ImageOptionChineseLabelTest, TakesTheToolTablesText) {
  EXPECT_EQ(chineseStrings.imageOptionLabel(QString::fromLatin1(GetParam().key)),
            QString::fromUtf16(GetParam().chinese));
}

// The keys double as test names, so they may hold letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Labels, ImageOptionChineseLabelTest,
    ::testing::Values(LabelCase{"desk_setup", u"桌面场景"}, LabelCase{"standard", u"标准横图"},
                      LabelCase{"ui_icon", u"功能图标"}, LabelCase{"portrait", u"竖向"},
                      LabelCase{"hard_flash", u"硬闪"}, LabelCase{"simple", u"简约"},
                      LabelCase{"ui_duotone", u"UI 双色"}, LabelCase{"bag", u"箱包"}),
    [](const auto& info) { return std::string(info.param.key); });

// ---- rules ----

TEST(ImageToolRules, ToggleRemovesOrAppendsLast) {
  const QStringList only{"lighting"};
  const QStringList none = toggleImageOptionValue(only, QStringLiteral("lighting"));
  EXPECT_TRUE(none.isEmpty());
  // A newly chosen value goes to the end, so the list keeps the order of choosing: "pose" first,
  // then "lighting".
  const QStringList two = toggleImageOptionValue(toggleImageOptionValue(none, "pose"), "lighting");
  EXPECT_EQ(two, (QStringList{"pose", "lighting"}));
  // Removing takes out every copy of the value: a, b, a becomes b.
  EXPECT_EQ(toggleImageOptionValue(QStringList{"a", "b", "a"}, "a"), QStringList{"b"});
  EXPECT_EQ(only, QStringList{"lighting"});  // never changed in place
}

// The frame is width divided by height, so "19.5:9" gives about 2.1667. A side that is not a
// number counts as 1, which makes "x:2" one half, and a text without a ratio such as "auto" gives
// a square.
TEST(ImageToolRules, RatioFrames) {
  EXPECT_NEAR(imageAspectRatioFrame("19.5:9"), 2.1667, 1e-4);
  EXPECT_DOUBLE_EQ(imageAspectRatioFrame("auto"), 1.0);
  EXPECT_DOUBLE_EQ(imageAspectRatioFrame("x:2"), 0.5);
  EXPECT_DOUBLE_EQ(imageAspectRatioFrame("16:9"), 16.0 / 9.0);
  EXPECT_DOUBLE_EQ(imageAspectRatioFrame("9:19.5"), 9.0 / 19.5);
}

// The UI icon list is fixed in full; for the other asset types just the leading style is checked.
TEST(ImageToolRules, IconStylesByAssetType) {
  EXPECT_EQ(imageIconStylesFor("ui_icon"),
            (QStringList{"rounded_outline", "sharp_outline", "solid_glyph", "ui_duotone"}));
  EXPECT_EQ(imageIconStylesFor("brand_mark").first(), QStringLiteral("minimal_geometric"));
  EXPECT_EQ(imageIconStylesFor("feature_illustration").first(), QStringLiteral("editorial_vector"));
  EXPECT_EQ(imageIconStylesFor("app_icon").first(), QStringLiteral("gradient_glyph"));
}

// 700 is the first width with four columns. The grid test below uses the same two widths on a real
// layout.
TEST(ImageToolRules, GridColumnsByOfferedWidth) {
  EXPECT_EQ(imageVisualGridColumns(699), 3);
  EXPECT_EQ(imageVisualGridColumns(700), 4);
}

// ---- the visual grid against the stand-in's previews ----

class VisualSectionTest : public test::ImageStudioFixture {
 protected:
  // Builds the section in a fresh window. Each call destroys the previous window, so a section
  // returned earlier is no longer valid. The callback writes through `chosen`, which must be alive
  // whenever a card is tapped.
  ImageVisualSection* section(int width, QString* chosen) {
    window = std::make_unique<QWidget>();
    auto* s = new ImageVisualSection(QStringLiteral("reshoot"), [chosen](const QString& key) { *chosen = key; },
                                     reshootSceneOptions(), {QStringLiteral("all_white")}, QStringLiteral("Reshoot scene"),
                                     platform.baseUrl(), {}, window.get(), imageCache.get());
    auto* layout = new QVBoxLayout(window.get());
    // Without margins the section is exactly as wide as the window, so 699 and 700 are the widths
    // the grid really gets.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(s);
    // Takes the rest of the 1200 height, so that the section's own height can be checked against
    // its rows.
    layout->addStretch(1);
    window->resize(width, 1200);
    window->show();
    return s;
  }

  std::unique_ptr<QWidget> window;
};

TEST_F(VisualSectionTest, ThreeColumnsAt699AndFourAt700WithCellsWiderThanHigh) {
  QString chosen;
  for (int width : {699, 700}) {
    ImageVisualSection* s = section(width, &chosen);
    // The layout may settle after show() returns; positions read before that would be from an
    // earlier pass.
    ASSERT_TRUE(test::waitUntil([&] { return s->child()->width() == width; }));
    const QList<ImageVisualOptionCard*> cards = s->cards();
    const int columns = width >= 700 ? 4 : 3;
    EXPECT_EQ(s->columns(), columns);
    // The last card of the first row lies level with the first card, and the next one lies lower,
    // which proves the column count from the layout itself and not from columns().
    EXPECT_EQ(cards[columns - 1]->y(), cards[0]->y());
    EXPECT_GT(cards[columns]->y(), cards[0]->y());
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1. A card from 0 with
    // width 170 has right() 169; if the next starts at 178, then 178 - 169 - 1 = 8.
    EXPECT_EQ(cards[1]->x() - cards[0]->geometry().right() - 1, 8);
    // Sizes are whole pixels, so the ratio can miss 1.18 slightly; the tolerance covers that
    // rounding.
    EXPECT_NEAR(double(cards[0]->width()) / cards[0]->height(), 1.18, 0.02);
    // Division rounded up: 14 cards make (14 + 2) / 3 = 5 rows in three columns and (14 + 3) / 4 =
    // 4 rows in four. Gaps lie between rows, so there is one fewer than rows.
    const int rows = (14 + columns - 1) / columns;
    EXPECT_EQ(s->child()->height(), rows * cards[0]->height() + (rows - 1) * 8);
  }
}

// A preview that cannot be loaded changes the look of the card and nothing else: its name, its
// selection state and its tap all still work.
TEST_F(VisualSectionTest, AMissingPreviewShowsTheGlyphAndTheCardIsStillChosen) {
  QString chosen;
  ImageVisualSection* s = section(700, &chosen);
  auto* missing = s->findChild<ImageVisualOptionCard*>(QStringLiteral("image-creation-reshoot-dramatic_backlight"));
  auto* beach = s->findChild<ImageVisualOptionCard*>(QStringLiteral("image-creation-reshoot-beach"));
  ASSERT_NE(missing, nullptr);
  ASSERT_NE(beach, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return missing->showsPlaceholderGlyph(); }));
  // A second card whose preview does load shows that the glyph comes from the missing file and not
  // from a server that answers nothing.
  EXPECT_TRUE(test::waitUntil([&] { return beach->preview()->status() == CachedNetworkImage::Status::shown; }));
  // Ties the card to the one preview path the server lacks, so the glyph above appears for the
  // expected reason.
  EXPECT_EQ(missing->preview()->url(), platform.baseUrl().toString() + QLatin1String(test::kMissingStandInPreview));
  EXPECT_FALSE(missing->isSelected());
  EXPECT_TRUE(s->findChild<ImageVisualOptionCard*>(QStringLiteral("image-creation-reshoot-all_white"))->isSelected());
  EXPECT_EQ(missing->accessibleName(), QStringLiteral("Dramatic backlight"));
  drive::click(missing);
  EXPECT_EQ(chosen, QStringLiteral("dramatic_backlight"));
}

TEST(VisualOptionCard, ADisabledCardIgnoresTaps) {
  int taps = 0;
  ImageVisualOptionCard card(QStringLiteral("Beach"), QUrl(), false, false, [&] { ++taps; }, true, false);
  // 118 x 100 is the same 1.18 ratio the grid gives its cells.
  showAlone(&card, QSize(118, 100));
  drive::click(&card);
  EXPECT_EQ(taps, 0);
}

// ---- ratio tiles ----

TEST(AspectRatioPicker, TilesCarryTheirKeysCaptionsAndFrames) {
  QWidget host;
  ImageOutputPreset chosen;
  const QList<ImageOutputPreset> presets = imageOutputPresets();
  ImageOptionSection* picker = makeImageAspectRatioPicker(presets, presets.first(), true,
                                                          [&](const ImageOutputPreset& p) { chosen = p; }, &host);
  // The maker can return null, as the last line shows, so the pointer is checked before it is laid
  // out.
  ASSERT_NE(picker, nullptr);
  showIn(host, picker, QSize(720, 400));
  EXPECT_EQ(picker->titleLabel()->text(), QStringLiteral("Output ratio"));
  auto* square = picker->findChild<ImageAspectRatioOption*>(QStringLiteral("image-creation-ratio-square"));
  ASSERT_NE(square, nullptr);
  EXPECT_EQ(square->caption(), QStringLiteral("Square · 1:1"));
  // The tile keeps its fixed size although the host is 720 wide.
  EXPECT_EQ(square->size(), QSize(106, 84));
  EXPECT_TRUE(square->isSelected());
  auto* wide = picker->findChild<ImageAspectRatioOption*>(QStringLiteral("image-creation-ratio-wide"));
  ASSERT_NE(wide, nullptr);
  // Compares the shape of the drawn frame and not its size; the small tolerance allows for
  // rounding.
  EXPECT_NEAR(wide->frameRect().width() / wide->frameRect().height(), 16.0 / 9.0, 0.01);
  drive::click(wide);
  EXPECT_EQ(chosen.name, QStringLiteral("wide"));
  // With no presets there is nothing to pick, so no section is made and the caller has to handle
  // null.
  EXPECT_EQ(makeImageAspectRatioPicker({}, std::nullopt, true, {}, &host), nullptr);
}

// ---- fixed-list select ----

TEST(EnumDropdown, AnUnlistedValueShowsTheFirstAndChangesNothing) {
  QWidget host;
  // Passed as the current value and also captured by the callback, so any call made during
  // construction would overwrite it and show up in the check below.
  QString stored = QStringLiteral("transparent");
  ModalSelectField* field = makeImageEnumDropdown(QStringLiteral("Background"), [&](const QString& v) { stored = v; },
                                                  stored, {"solid", "gradient"}, true, &host);
  // "transparent" is not among the choices, so the field falls back to showing the first one. It
  // does not report that, so the stored value stays as it is until somebody picks.
  EXPECT_EQ(field->selectedLabel(), QStringLiteral("Solid"));
  // The object name is built from the label and the value shown, not the value stored.
  EXPECT_EQ(field->objectName(), QStringLiteral("Background-solid"));
  EXPECT_EQ(field->modalKey(), QStringLiteral("image-creation-selection-modal"));
  EXPECT_EQ(stored, QStringLiteral("transparent"));
  EXPECT_TRUE(field->isFieldEnabled());
  ModalSelectField* off = makeImageEnumDropdown(QStringLiteral("Detail"), [](const QString&) {}, "simple",
                                                {"simple", "balanced"}, false, &host);
  EXPECT_FALSE(off->isFieldEnabled());
}

// ---- advanced parameters ----

ImageParameter numberParameter(const char* name, const char* type, std::optional<double> low,
                               std::optional<double> high) {
  ImageParameter p;
  p.name = QString::fromLatin1(name);
  p.type = QString::fromLatin1(type);
  // An absent bound leaves that side open, so no clamping happens there.
  p.minimum = low;
  p.maximum = high;
  return p;
}

struct ParseCase {
  const char* name;
  const char* type;
  std::optional<double> low;
  std::optional<double> high;
  const char* text;
  const char* stored;  // nullptr: nothing stored
};

class ParameterParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParameterParseTest, ParsesClampsAndKeepsTheKind) {
  const ParseCase& c = GetParam();
  // The parameter's name plays no part in parsing; the type decides the kind of number and the
  // bounds decide the clamping.
  const std::optional<Json> value =
      parseImageParameterInput(numberParameter("steps", c.type, c.low, c.high), QString::fromLatin1(c.text));
  if (!c.stored) {
    EXPECT_FALSE(value.has_value());
  } else {
    ASSERT_TRUE(value.has_value());
    // Compared as encoded text, because as numbers 2 and 2.0 are equal and a lost kind would go
    // unnoticed.
    EXPECT_EQ(encodeJson(*value), QString::fromLatin1(c.stored));
  }
}

// Out-of-range numbers are pulled to the nearest bound: with 1 to 100, "120" gives 100 and "-4"
// gives 1. Text that does not fit the type gives nothing, so "1.5" is refused for an integer and
// not rounded. A number always stays fractional, even when clamped: "11" with a maximum of 10
// gives 10.0.
INSTANTIATE_TEST_SUITE_P(
    Table, ParameterParseTest,
    ::testing::Values(ParseCase{"integer_above_max", "integer", 1, 100, "120", "100"},
                      ParseCase{"integer_letters", "integer", 1, 100, "abc", nullptr},
                      ParseCase{"integer_empty", "integer", 1, 100, "", nullptr},
                      ParseCase{"integer_decimal", "integer", 1, 100, "1.5", nullptr},
                      ParseCase{"integer_below_min", "integer", 1, 100, "-4", "1"},
                      ParseCase{"integer_in_range", "integer", 1, 100, "42", "42"},
                      ParseCase{"number_whole", "number", std::nullopt, std::nullopt, "2", "2.0"},
                      ParseCase{"number_decimal", "number", 0, 10, "2.5", "2.5"},
                      ParseCase{"number_clamped", "number", 0, 10, "11", "10.0"},
                      ParseCase{"number_letters", "number", 0, 10, "x1", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// An open side is written as infinity, with the true minus sign U+2212 instead of a hyphen. Whole
// bounds lose their decimals, so 2 is written "2". With both sides open the text is empty, and the
// panel then shows no line.
TEST(ParameterBounds, TheLineUnderANumberField) {
  EXPECT_EQ(imageParameterBoundsText(numberParameter("a", "integer", 0, 100)), QStringLiteral("0 – 100"));
  EXPECT_EQ(imageParameterBoundsText(numberParameter("a", "number", std::nullopt, 1.5)),
            QStringLiteral("\u2212\u221E – 1.5"));
  EXPECT_EQ(imageParameterBoundsText(numberParameter("a", "number", 2, std::nullopt)), QStringLiteral("2 – ∞"));
  EXPECT_EQ(imageParameterBoundsText(numberParameter("a", "number", std::nullopt, std::nullopt)), QString());
}

class AdvancedParametersTest : public ::testing::Test {
 protected:
  AdvancedParametersTest() {
    model.id = QStringLiteral("m1");
    // The three number fields cover the bound cases: both ends, a lower end only, and none.
    model.parameters = {numberParameter("steps", "integer", 1, 100), numberParameter("guidance", "number", 0, std::nullopt),
                        numberParameter("seed", "integer", std::nullopt, std::nullopt)};
    ImageParameter enumOfNumbers;
    enumOfNumbers.name = QStringLiteral("strength");
    enumOfNumbers.type = QStringLiteral("number");
    // One whole and one fractional choice, to show that each keeps its own form: the first is
    // labelled "1" and not "1.0".
    enumOfNumbers.enumValues = {Json(1), Json(2.5)};
    model.parameters.append(enumOfNumbers);
    ImageParameter flag;
    flag.name = QStringLiteral("hd");
    flag.type = QStringLiteral("boolean");
    model.parameters.append(flag);
    ImageParameter style;
    style.name = QStringLiteral("style_note");
    style.type = QStringLiteral("string");
    model.parameters.append(style);
    Json values = Json::object();
    // Just this parameter starts with a stored value; the others have to cope with none.
    values["steps"] = 30;
    // Each report replaces `stored` as a whole and raises the counter, so a test can tell an
    // unchanged value from a report that never came.
    panel = std::make_unique<ImageAdvancedParameters>(model, values, true, [this](const Json& v) {
      stored = v;
      ++changes;
    });
    panel->resize(500, 800);
    panel->show();
    (void)QTest::qWaitForWindowExposed(panel.get());
  }

  // Gives null when the parameter's field is not a line edit, such as the check box of "hd" or the
  // select of "strength".
  QLineEdit* edit(const char* name) { return qobject_cast<QLineEdit*>(panel->fieldFor(QString::fromLatin1(name))); }
  // Unfolds the fields with a click on the header.
  void expand() {
    // The header is clicked only when the panel is folded, so a repeated call does not click it
    // again and leaves the panel open.
    if (!panel->isExpanded()) drive::click(panel->header());
    ASSERT_TRUE(panel->isExpanded());
  }
  // Replaces the whole text, unlike drive::clickAndType, which the tests use to add to what is
  // there.
  void typeInto(QLineEdit* field, const QString& text) { drive::replaceText(field, text); }

  ImageModelInfo model;
  std::unique_ptr<ImageAdvancedParameters> panel;
  Json stored = Json::object();
  int changes = 0;
};

TEST_F(AdvancedParametersTest, StartsCollapsedAndOpensOnItsHeader) {
  EXPECT_FALSE(panel->isExpanded());
  EXPECT_EQ(panel->header()->text(), QStringLiteral("Advanced settings"));
  // The fields exist while the panel is folded and are merely hidden, so fieldFor() works before
  // it is opened, but clicks need it open.
  EXPECT_FALSE(panel->fieldFor("steps")->isVisible());
  drive::click(panel->header());
  EXPECT_TRUE(panel->isExpanded());
  EXPECT_TRUE(panel->fieldFor("steps")->isVisible());
}

TEST_F(AdvancedParametersTest, AnIntegerAboveTheMaximumIsStoredAndShownAsTheMaximum) {
  expand();
  QLineEdit* steps = edit("steps");
  ASSERT_NE(steps, nullptr);
  EXPECT_EQ(steps->text(), QStringLiteral("30"));
  // The object name ends in the stored value, so it changes from "-30" to "-100" once the new
  // value is shown. A field should be found again by name only with that in mind.
  EXPECT_EQ(steps->objectName(), QStringLiteral("image-param-m1-steps-30"));
  typeInto(steps, QStringLiteral("120"));
  // The value is parsed and clamped as the text changes, before editing ends.
  EXPECT_EQ(encodeJson(stored["steps"]), QStringLiteral("100"));
  // The typed text stays while editing; the stored value shows once editing ends.
  EXPECT_EQ(steps->text(), QStringLiteral("120"));
  drive::key(Qt::Key_Return);
  EXPECT_EQ(steps->text(), QStringLiteral("100"));
  EXPECT_EQ(steps->objectName(), QStringLiteral("image-param-m1-steps-100"));
  EXPECT_NE(panel->findChild<QLabel*>(QStringLiteral("image-param-m1-steps-bounds")), nullptr);
  // Letters and an empty text keep the stored value.
  const int before = changes;
  typeInto(steps, QStringLiteral("abc"));
  // Text that cannot be parsed causes no report at all, so the last good value survives in the
  // caller.
  EXPECT_EQ(changes, before);
  EXPECT_EQ(encodeJson(stored["steps"]), QStringLiteral("100"));
}

TEST_F(AdvancedParametersTest, ANumberTypedTwoIsStoredAndShownAsTwoPointZero) {
  expand();
  QLineEdit* guidance = edit("guidance");
  ASSERT_NE(guidance, nullptr);
  drive::clickAndType(guidance, QStringLiteral("2"));
  EXPECT_EQ(encodeJson(stored["guidance"]), QStringLiteral("2.0"));
  // The kind matters as well as the value: a whole number typed into a "number" field is still
  // stored as a fraction.
  EXPECT_TRUE(stored["guidance"].is_number_float());
  // "2" may still become "2.5": the stored value's text shows once editing ends.
  EXPECT_EQ(guidance->text(), QStringLiteral("2"));
  drive::key(Qt::Key_Return);
  EXPECT_EQ(guidance->text(), QStringLiteral("2.0"));
}

TEST_F(AdvancedParametersTest, MinimumZeroOffersNoMinusAndNoBoundsShowNoLine) {
  expand();
  QLineEdit* guidance = edit("guidance");
  drive::clickAndType(guidance, QStringLiteral("-"));
  // With a minimum of 0 a minus sign could never lead to a valid value, so the field refuses the
  // keystroke and stays empty.
  EXPECT_EQ(guidance->text(), QString());
  QLineEdit* seed = edit("seed");
  drive::clickAndType(seed, QStringLiteral("-7"));
  // This parameter has no minimum, so the minus sign is accepted.
  EXPECT_EQ(seed->text(), QStringLiteral("-7"));
  EXPECT_EQ(encodeJson(stored["seed"]), QStringLiteral("-7"));
  EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("image-param-m1-seed-bounds")), nullptr);
  // An integer field takes no decimal point.
  drive::clickAndType(edit("steps"), QStringLiteral("."));
  EXPECT_FALSE(edit("steps")->text().contains(QLatin1Char('.')));
}

TEST_F(AdvancedParametersTest, AnEnumOfNumbersStoresTheNumber) {
  auto* strength = qobject_cast<ModalSelectField*>(panel->fieldFor("strength"));
  ASSERT_NE(strength, nullptr);
  // Nothing is stored for this parameter yet, so the first choice is shown.
  EXPECT_EQ(strength->selectedLabel(), QStringLiteral("1"));
  EXPECT_EQ(strength->objectName(), QStringLiteral("image-param-m1-strength-1"));
  // Needed before the click below, because a hidden field cannot be clicked.
  expand();
  drive::click(strength->anchor());
  ASSERT_TRUE(test::waitUntil([&] { return strength->isMenuOpen(); }));
  const QList<QAbstractButton*> items = strength->menuItems();
  ASSERT_EQ(items.size(), 2);
  // The menu items follow the order of the enum values, so index 1 is 2.5.
  drive::click(items[1]);
  EXPECT_TRUE(test::waitUntil([&] { return stored.contains("strength"); }));
  EXPECT_EQ(encodeJson(stored["strength"]), QStringLiteral("2.5"));
  // The original number is stored, not the text of the label that was clicked.
  EXPECT_TRUE(stored["strength"].is_number());
  EXPECT_EQ(strength->selectedLabel(), QStringLiteral("2.5"));
  EXPECT_EQ(strength->objectName(), QStringLiteral("image-param-m1-strength-2.5"));
}

TEST_F(AdvancedParametersTest, SwitchesAndTextsStoreWhatIsGiven) {
  expand();
  auto* hd = qobject_cast<QCheckBox*>(panel->fieldFor("hd"));
  ASSERT_NE(hd, nullptr);
  EXPECT_FALSE(hd->isChecked());
  drive::click(hd, QPoint(10, hd->height() / 2));  // on the box: the row is wider than its text
  EXPECT_EQ(stored["hd"], Json(true));
  QLineEdit* note = edit("style_note");
  drive::clickAndType(note, QStringLiteral(" soft "));
  // Spaces around the text are part of the value and are not trimmed.
  EXPECT_EQ(stored["style_note"], Json(" soft "));
  typeInto(note, QString());
  // Clearing a text field stores an empty string, whereas an emptied number field keeps its last
  // value.
  EXPECT_EQ(stored["style_note"], Json(""));
}

// ---- colours ----

TEST(ColorChoice, TheCheckIsWhiteOnADarkColour) {
  // The check mark's colour follows how light the circle is, so it stays readable: white on the
  // two dark colours tested here, black on the two light ones.
  EXPECT_EQ(ImageColorChoice("#111827", true, true, {}).checkColor(), QColor(Qt::white));
  EXPECT_EQ(ImageColorChoice("#FFFFFF", true, true, {}).checkColor(), QColor(Qt::black));
  EXPECT_EQ(ImageColorChoice("#2563EB", true, true, {}).checkColor(), QColor(Qt::white));
  EXPECT_EQ(ImageColorChoice("#F3E8D0", true, true, {}).checkColor(), QColor(Qt::black));
}

TEST(ColorSelectionRow, PresetsThenCustomColoursThenTheCountChip) {
  // The marker makes a callback that never ran different from one that reported an empty list.
  QStringList changed{"unset"};
  const QStringList presets{"#5B3FD4", "#FF604D", "#F7E9CF", "#34373D", "#159A9C"};
  ImageColorSelectionRow row({"#FF604D", "#ABCDEF"}, presets, 5, true, [&](const QStringList& l) { changed = l; }, [] {});
  showAlone(&row, QSize(600, 120));
  const QList<ImageColorChoice*> choices = row.choices();
  // Five presets plus "#ABCDEF", which is chosen but not a preset and so gets a circle of its own
  // after them.
  ASSERT_EQ(choices.size(), 6);
  EXPECT_EQ(choices[5]->hex(), QStringLiteral("#ABCDEF"));
  EXPECT_TRUE(choices[5]->isSelected());
  EXPECT_TRUE(choices[1]->isSelected());
  EXPECT_FALSE(choices[0]->isSelected());
  // The number of chosen colours, then the limit passed to the constructor.
  EXPECT_EQ(row.addChip()->text(), QStringLiteral("2/5"));
  EXPECT_TRUE(row.addChip()->isEnabled());
  drive::click(choices[0]);
  EXPECT_EQ(changed, (QStringList{"#FF604D", "#ABCDEF", "#5B3FD4"}));
  drive::click(choices[5]);
  // The row does not remember the previous tap: this result starts again from the two colours
  // given at construction and lacks "#5B3FD4". The owner has to hand the new list back for it to
  // take effect.
  EXPECT_EQ(changed, QStringList{"#FF604D"});
}

TEST(ColorSelectionRow, FiveColoursDisableTheAddChipAndIgnoreNewPresets) {
  QStringList changed;
  const QStringList five{"#5B3FD4", "#FF604D", "#111111", "#222222", "#333333"};
  ImageColorSelectionRow row(five, {"#5B3FD4", "#FF604D", "#F7E9CF"}, 5, true, [&](const QStringList& l) { changed = l; },
                             [] {});
  showAlone(&row, QSize(600, 120));
  EXPECT_FALSE(row.addChip()->isEnabled());
  EXPECT_EQ(row.addChip()->text(), QStringLiteral("5/5"));
  drive::click(row.choices()[2]);  // "#F7E9CF", not chosen
  // At the limit the tap still calls back, but with the list unchanged; `changed` started out
  // empty, so the call did happen.
  EXPECT_EQ(changed, five);
  EXPECT_EQ(imageColorPresetTap(five, "#F7E9CF"), five);
  // A full list still allows a chosen colour to be taken out, which leaves four.
  EXPECT_EQ(imageColorPresetTap(five, "#FF604D").size(), 4);
}

struct ProductColorCase {
  const char* name;
  // Absent means that the product's colour is picked automatically.
  std::optional<QString> stored;
  int selectedCircle;  // -1: none
  bool autoSelected;
};

class ProductColorTest : public ::testing::TestWithParam<ProductColorCase> {};

TEST_P(ProductColorTest, SelectsTheCircleOfTheStoredColour) {
  const ProductColorCase& c = GetParam();
  QWidget host;
  // Two layers are needed: the outer one tells whether the callback ran, the inner one is the
  // reported colour, where absent stands for automatic.
  std::optional<std::optional<QString>> changed;
  auto* control = new ImageProductColorControl("t_shirt", c.stored, true,
                                               [&](const std::optional<QString>& v) { changed = v; }, &host);
  showIn(host, control, QSize(600, 240));
  EXPECT_EQ(control->titleLabel()->text(), QStringLiteral("T-shirt · Product color"));
  const QList<ImageColorChoice*> circles = control->choices();
  ASSERT_EQ(circles.size(), 6);
  // Checks every circle and not just the expected one, so a second selected circle is caught; -1
  // matches no index, so none may be selected.
  for (int i = 0; i < circles.size(); ++i) EXPECT_EQ(circles[i]->isSelected(), i == c.selectedCircle) << i;
  EXPECT_EQ(control->autoChip()->isChecked(), c.autoSelected);
  drive::click(control->autoChip());
  ASSERT_TRUE(changed.has_value());
  // The callback ran and reported "automatic", which is not the same as having reported nothing.
  EXPECT_EQ(*changed, std::nullopt);
  drive::click(circles[4]);
  EXPECT_EQ(*changed, std::optional<QString>(QStringLiteral("#2563EB")));
}

// In the custom case neither a circle nor the automatic chip is selected, because the colour is
// stored but is not one of the six circles.
INSTANTIATE_TEST_SUITE_P(
    Colours, ProductColorTest,
    ::testing::Values(ProductColorCase{"none", std::nullopt, -1, true},
                      ProductColorCase{"blue", QStringLiteral("#2563EB"), 4, false},
                      ProductColorCase{"custom", QStringLiteral("#ABCDEF"), -1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProductColorCustom, TheCustomChipAsksFromTheStoredColour) {
  test::UiTestWindow ui(QSize(900, 700));
  // One layer is enough here, since a real colour is expected and an absent one would fail the
  // wait.
  std::optional<QString> changed;
  auto* control = new ImageProductColorControl("mouse_pad", QStringLiteral("#ABCDEF"), true,
                                               [&](const std::optional<QString>& v) { changed = v; }, ui.home);
  control->show();
  drive::click(control->customChip());
  ASSERT_TRUE(test::waitUntil([&] { return ui.navigator->routes().size() == 2; }));
  auto* dialog = ui.navigator->currentRoute()->entry()->findChild<ImageTextInputDialog*>();
  ASSERT_NE(dialog, nullptr);
  // The dialog starts from the stored colour, so a small change does not mean typing it all again.
  EXPECT_EQ(dialog->text(), QStringLiteral("#ABCDEF"));
  drive::replaceText(dialog->lineField(), QStringLiteral("#dc2626"));
  drive::click(dialog->confirmButton());
  EXPECT_TRUE(test::waitUntil([&] { return changed.has_value(); }));
  // The typed lower-case digits come back in upper case, the form in which the colour lists are
  // written.
  EXPECT_EQ(changed, std::optional<QString>(QStringLiteral("#DC2626")));
}

class HexColorRequestTest : public ::testing::Test {
 protected:
  ImageTextInputDialog* dialog() {
    // Two routes mean the home page and one dialog. With any other count there is no dialog to
    // return, and the null fails the caller's assertion.
    if (ui.navigator->routes().size() != 2) return nullptr;
    return ui.navigator->currentRoute()->entry()->findChild<ImageTextInputDialog*>();
  }
  test::UiTestWindow ui{QSize(900, 700)};
};

TEST_F(HexColorRequestTest, StartsFromTheDefaultColourAndAcceptsATypedOne) {
  // A QCoro task starts running at once and stops at its first real wait, so the dialog is already
  // open on the next line.
  QCoro::Task<std::optional<QString>> asked = requestImageHexColor(ui.home, std::nullopt);
  ImageTextInputDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->text(), QStringLiteral("#6D5EF7"));
  // Room for "#" and six hex digits.
  EXPECT_EQ(d->lineField()->maxLength(), 7);
  EXPECT_EQ(d->lineField()->placeholderText(), QStringLiteral("#6D5EF7"));
  EXPECT_EQ(d->confirmButton()->text(), QStringLiteral("Save"));
  drive::replaceText(d->lineField(), QStringLiteral("#abcdef"));
  drive::click(d->confirmButton());
  // Runs the event loop until the dialog's answer has come through; the task is moved in and not
  // used again.
  EXPECT_EQ(test::await(std::move(asked)), std::optional<QString>(QStringLiteral("#ABCDEF")));
}

TEST_F(HexColorRequestTest, AColourAlreadyChosenIsNotAddedTwice) {
  QCoro::Task<std::optional<QStringList>> added = addImageCustomColor(ui.home, {"#ABCDEF"});
  ImageTextInputDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  drive::replaceText(d->lineField(), QStringLiteral("#ABCDEF"));
  drive::click(d->confirmButton());
  // An absent result means the list has not changed, so the caller has nothing to store.
  EXPECT_EQ(test::await(std::move(added)), std::nullopt);

  QCoro::Task<std::optional<QStringList>> again = addImageCustomColor(ui.home, {"#ABCDEF"});
  d = dialog();
  ASSERT_NE(d, nullptr);
  drive::click(d->confirmButton());  // the default colour
  // Confirming the untouched dialog accepts its default colour, which is added after the existing
  // ones.
  EXPECT_EQ(test::await(std::move(again)), std::optional<QStringList>(QStringList{"#ABCDEF", "#6D5EF7"}));
}

TEST_F(HexColorRequestTest, FiveColoursAskNothing) {
  // The entries need not be real colours, because the number of them alone decides: five is the
  // limit, so the task finishes without opening a dialog.
  QCoro::Task<std::optional<QStringList>> added = addImageCustomColor(ui.home, {"#1", "#2", "#3", "#4", "#5"});
  EXPECT_EQ(ui.navigator->routes().size(), 1);
  EXPECT_EQ(test::await(std::move(added)), std::nullopt);
}

}  // namespace
}  // namespace vorlix
