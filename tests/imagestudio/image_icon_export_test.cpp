// The icon maker's preview and export: the backgrounds and their fade, the export sheet, the
// platform's export with each way of naming the file, and the save dialog the file goes through.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/core/async/launch.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/image/image_icon_export.h"
#include "app/features/image/image_icon_preview.h"
#include "app/features/image/image_tiles.h"
#include "app/features/image/image_tool_controls.h"
#include "tests/imagestudio/image_page_fixture.h"
#include "tests/support/fake_file_dialogs.h"

namespace vorlix {
namespace {

using NameForm = test::StandInMediaData::IconExportNameForm;
namespace drive = test::drive;

// ---- rules ------------------------------------------------------------------------------------------

TEST(IconPreviewBackground, EachChoiceHasItsColour) {
  // The primary equals none of the fixed or palette colours in the cases, so a result that matches
  // it can only have come from the fallback argument.
  const QColor primary(0x33, 0x66, 0x99);
  struct Case {
    const char* background;
    QStringList palette;
    QColor expected;
  };
  // Only "brand" looks at the palette: "dark" keeps its own colour although white is offered.
  // Brand takes the first entry and needs a hash with six hex digits, so "#12ab3" (five digits)
  // and "12ab34" (no hash) both give the primary. An unknown word such as "sepia" reads as light,
  // not as brand.
  const Case cases[] = {
      {"light", {}, QColor(248, 250, 252)},
      {"dark", {"#FFFFFF"}, QColor(17, 24, 39)},
      {"brand", {}, primary},
      {"brand", {"#12ab34", "#000000"}, QColor(0x12, 0xAB, 0x34, 255)},
      {"brand", {"#12ab3"}, primary},
      {"brand", {"12ab34"}, primary},
      {"sepia", {"#12ab34"}, QColor(248, 250, 252)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.background);
    const QColor colour = iconPreviewBackgroundColor(QString::fromLatin1(c.background), c.palette, primary);
    EXPECT_EQ(colour, c.expected);
    EXPECT_EQ(colour.alpha(), 255);
  }
}

// The colour is held in a shared pointer outside the box, so a box built later can start its fade
// where the former one ended. The box writes its own colour back there, which is why the pointer
// holds the dark colour once the fade is over.
TEST(IconPreviewBox, ANewColourFadesOnFromTheOneLastShown) {
  auto shown = std::make_shared<QColor>(QColor(248, 250, 252));
  ImageIconPreviewBox box(std::nullopt, QColor(17, 24, 39), 28, 16, shown);
  box.resize(300, 260);
  // No events are processed between building the box and these reads, so the fade still stands at
  // its starting colour while the target is already the new one.
  EXPECT_TRUE(box.isAnimating());
  EXPECT_EQ(box.currentColor(), QColor(248, 250, 252));
  EXPECT_EQ(box.targetColor(), QColor(17, 24, 39));
  // The margin of 28 is taken off each side: 300 - 56 = 244 wide and 260 - 56 = 204 high, starting
  // at (28, 28).
  EXPECT_EQ(box.imageRect(), QRect(28, 28, 244, 204));
  ASSERT_TRUE(test::waitUntil([&] { return box.currentColor() == QColor(17, 24, 39); }));
  EXPECT_FALSE(box.isAnimating());
  EXPECT_EQ(*shown, QColor(17, 24, 39));

  // The first box of a page, and one whose colour did not change, paint at once.
  auto fresh = std::make_shared<QColor>();
  // A default-constructed QColor is invalid and stands for "nothing shown yet". There is no colour
  // to fade from, so the box takes its target at once and stores it for the next box.
  ImageIconPreviewBox first(std::nullopt, QColor(1, 2, 3), 8, 8, fresh);
  EXPECT_FALSE(first.isAnimating());
  EXPECT_EQ(first.currentColor(), QColor(1, 2, 3));
  EXPECT_EQ(*fresh, QColor(1, 2, 3));
  // The shared colour is now (1, 2, 3), left there by the box above, so start and target are equal
  // and no fade begins.
  ImageIconPreviewBox same(std::nullopt, QColor(1, 2, 3), 8, 8, fresh);
  EXPECT_FALSE(same.isAnimating());
}

TEST(IconExportRules, SheetLabelsAndSaveFilters) {
  QStringList formats;
  for (const QString& f : iconExportFormats()) formats << iconExportFormatLabel(f);
  EXPECT_EQ(formats, (QStringList{"PNG", "WebP", "SVG"}));
  QStringList sizes;
  for (const QString& s : iconExportSizes()) sizes << iconExportSizeLabel(englishStrings, s);
  EXPECT_EQ(sizes, (QStringList{"Original", "16 × 16 px", "24 × 24 px", "32 × 32 px", "48 × 48 px", "64 × 64 px",
                                "128 × 128 px", "256 × 256 px", "512 × 512 px", "1024 × 1024 px"}));
  // The wire word "original" is translated through the strings passed in, so the label follows the
  // language of the caller.
  EXPECT_EQ(iconExportSizeLabel(chineseStrings, QStringLiteral("original")), "原始尺寸");

  struct Case {
    const char* type;
    const char* name;
    QStringList firstPatterns;
    int count;
  };
  // The type and the extension of the name are both consulted. Parameters after the semicolon do
  // not count, and a generic type adds no filter of its own. When the two disagree, as with
  // image/png and icon.webp, the name's filter comes first and there are two in all. With neither
  // a type nor an extension the list is empty.
  const Case cases[] = {
      {"image/svg+xml", "my icon.svg", {"*.svg"}, 1},
      {"image/png", "icon.png", {"*.png"}, 1},
      {"image/png; charset=binary", "icon.png", {"*.png"}, 1},
      {"image/png", "icon.webp", {"*.webp"}, 2},
      {"application/octet-stream", "icon-maker.png", {"*.png"}, 1},
      {"", "no-extension", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const QList<FileFilter> filters = iconExportFilters(QString::fromLatin1(c.type), QString::fromUtf8(c.name));
    // This has to be a fatal check, because the lines below index the first filter.
    ASSERT_EQ(filters.size(), c.count);
    // An empty list is the expected answer of the last case, and it has no first filter to look
    // at.
    if (c.count == 0) continue;
    for (const QString& pattern : c.firstPatterns) EXPECT_TRUE(filters[0].patterns.contains(pattern)) << filters[0].patterns.join(' ').toStdString();
    EXPECT_FALSE(filters[0].name.isEmpty());
  }
}

// ---- the page -----------------------------------------------------------------------------------------

class ImageIconExportTest : public test::ImageStudioPageTest {
 protected:
  // The base fixture is set up first. The fake dialogs are then put in place before a test body
  // runs, so no export here can reach a real save dialog. The pointer does not own them: they are
  // a member of this fixture.
  void SetUp() override {
    ImageStudioPageTest::SetUp();
    ASSERT_TRUE(saveDir.isValid());
    fileDialogs = &dialogs;
  }

  // Opens the page on the icon maker and runs one job of `count` icons, as typed and chosen.
  void runIcons(int count = 2) {
    // The run goes through the widgets and not through the state, so the prompt, count and button
    // are exercised as a user would use them. When it succeeds, the state holds exactly `count`
    // results and the preview section is on show.
    open();
    tool("icon_maker");
    ImageCreationPageState& s = page->state();
    auto* prompt = shown<QPlainTextEdit>(QStringLiteral("image-creation-prompt"));
    ASSERT_NE(prompt, nullptr);
    drive::scrollIntoView(prompt);
    drive::clickAndType(prompt, QStringLiteral("a fox"));
    // The menu is opened only for a count that differs from the present one, so a test that asks
    // for the current count skips that step.
    if (count != s.imageCount) choose(QStringLiteral("Image count"), englishStrings.imagesCount(count));
    ASSERT_EQ(s.imageCount, count);
    pressGenerate();
    // Nothing is awaited between the press and this count, so pressGenerate has to return with the
    // job already finished.
    ASSERT_EQ(s.results.size(), count);
    ASSERT_TRUE(shown(QStringLiteral("image-creation-icon-preview")) != nullptr);
  }

  // The box is looked up anew on every call. Tests that change the background should call this
  // again and not keep an old pointer, since the page may have put another box in its place.
  ImageIconPreviewBox* largePreview() const {
    return find<ImageIconPreviewBox>(QStringLiteral("image-creation-icon-preview-large"));
  }

  // Presses a button and waits for the export sheet.
  ImageIconExportSheet* openSheetWith(const QString& buttonName) {
    // Null comes back when the button is not found, when the second route does not appear, or when
    // that route holds no sheet. Callers therefore assert on the result before they use it.
    auto* button = shown<QAbstractButton>(buttonName);
    if (!button) return nullptr;
    press(button);
    // The page itself is the first route and the sheet the second. The wait is for exactly two, so
    // an earlier sheet must be closed before this is called again.
    if (!test::waitUntil([&] { return navigator->routes().size() == 2; })) return nullptr;
    test::pumpEvents(10);
    return navigator->currentRoute()->entry()->findChild<ImageIconExportSheet*>();
  }

  bool sheetClosed() const { return navigator->routes().size() == 1; }
  // The Files filter leaves out the directory entries "." and "..", so an empty list means that
  // nothing was written.
  QStringList savedFiles() const { return QDir(saveDir.path()).entryList(QDir::Files); }
  QString errorText() const {
    // A missing card or label gives an empty text and not a crash, so this can be polled before
    // the error card exists.
    auto* card = find(QStringLiteral("image-creation-error"));
    auto* label = card ? card->findChild<QLabel*>(QStringLiteral("image-message-text")) : nullptr;
    return label ? label->text() : QString();
  }

  // The answer to a dialog is set beforehand with pickNext or cancelNext, and each request is
  // recorded in `asked`. Tests must set the answer before they press the export button.
  test::FakeFileDialogs dialogs;
  // Each test gets a new fixture and so an empty directory of its own, which is removed with it.
  QTemporaryDir saveDir;
};

TEST_F(ImageIconExportTest, AnIconRunShowsThePreviewOnTheChosenBackground) {
  runIcons(2);
  ImageCreationPageState& s = page->state();
  auto* section = find<ImageOptionSection>(QStringLiteral("image-creation-icon-preview"));
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->titleLabel()->text(), "Icon preview and export");
  EXPECT_EQ(s.iconPreviewBackground, "light");
  auto* light = find<QPushButton>(QStringLiteral("image-creation-Background-light"));
  ASSERT_NE(light, nullptr);
  EXPECT_TRUE(light->isChecked());
  EXPECT_EQ(light->text(), "Light");
  EXPECT_EQ(find<QPushButton>(QStringLiteral("image-creation-Background-dark"))->text(), "Dark");
  EXPECT_EQ(find<QPushButton>(QStringLiteral("image-creation-Background-brand"))->text(), "Brand");

  ImageIconPreviewBox* large = largePreview();
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(large->height(), 260);
  EXPECT_EQ(large->radius(), 16);
  EXPECT_EQ(large->margin(), 28);
  EXPECT_EQ(large->targetColor(), QColor(248, 250, 252));
  // The small boxes add 8 on each side of the icon: an edge of 16 gives a box of 32, and 64 gives
  // 80. The image area must come out at exactly the edge, so the icon is seen at its true size.
  for (const int edge : {16, 32, 64}) {
    auto* small = find<ImageIconPreviewBox>(QStringLiteral("image-creation-icon-preview-") + QString::number(edge));
    ASSERT_NE(small, nullptr) << edge;
    EXPECT_EQ(small->size(), QSize(edge + 16, edge + 16));
    EXPECT_EQ(small->imageRect().size(), QSize(edge, edge));
  }
  auto* exportButton = find<QPushButton>(QStringLiteral("image-creation-icon-export"));
  ASSERT_NE(exportButton, nullptr);
  EXPECT_EQ(exportButton->text(), "Export icon");
  EXPECT_TRUE(exportButton->isEnabled());
  // Every tile of the run offers the export.
  for (const ImageGenerationResult& r : s.results) {
    // A tile is named after its result's storage key, so every result of the run must have one for
    // this lookup to work.
    auto* tile = find(QStringLiteral("image-creation-result-tile-") + *r.storageKey);
    ASSERT_NE(tile, nullptr);
    EXPECT_NE(tile->findChild<QToolButton*>(QStringLiteral("image-result-export-icon")), nullptr);
  }

  const QColor primary = themeOf(page).colors.primary;
  struct Step {
    const char* chip;
    QStringList palette;
    QColor expected;
  };
  // Each step moves to a different colour from the one before, so every wait below sees a real
  // change. Brand appears twice: with no palette it gives the theme's primary, with "#0A0B0C" it
  // gives (10, 11, 12).
  const Step steps[] = {
      {"dark", {}, QColor(17, 24, 39)},
      {"brand", {}, primary},
      {"light", {}, QColor(248, 250, 252)},
      {"brand", {"#0A0B0C"}, QColor(10, 11, 12)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.chip);
    // The palette goes straight into the state without a notify, so it must be set before the tap,
    // which is what leads the page to pick it up.
    s.iconPaletteColors = step.palette;
    tap(QStringLiteral("image-creation-Background-") + QString::fromLatin1(step.chip));
    EXPECT_EQ(s.iconPreviewBackground, step.chip);
    ImageIconPreviewBox* box = nullptr;
    // The target is awaited first and the painted colour after it, because the box reaches the
    // target only when its fade ends. The box is found again in each poll, as it may be replaced
    // meanwhile.
    ASSERT_TRUE(test::waitUntil([&] { return (box = largePreview()) && box->targetColor() == step.expected; }));
    ASSERT_TRUE(test::waitUntil([&] {
      box = largePreview();
      return box && box->currentColor() == step.expected;
    }));
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("image-creation-Background-") + QString::fromLatin1(step.chip))->isChecked());
  }
}

TEST_F(ImageIconExportTest, OnlyIconsWithAStorageKeyExport) {
  open();
  tool("icon_maker");
  ImageCreationPageState& s = page->state();
  ImageGenerationResult bare;
  bare.url = platform.baseUrl().toString() + QStringLiteral("/images/solid/64x64-336699.png");
  ImageGenerationResult keyed;
  keyed.url = platform.baseUrl().toString() + QStringLiteral("/images/solid/64x64-993366.png");
  keyed.storageKey = QStringLiteral("generated/demo-1.png");
  // The result without a key comes first. The section's export button is disabled although the
  // second result could be exported, so one exportable icon somewhere in the run is not enough to
  // enable it.
  s.results = {bare, keyed};
  // The results were written directly into the state, so the page has to be told before its
  // widgets can follow.
  s.notify();
  auto* exportButton = shown<QPushButton>(QStringLiteral("image-creation-icon-export"));
  ASSERT_NE(exportButton, nullptr);
  EXPECT_FALSE(exportButton->isEnabled());
  // Without a storage key the tile is named after the result's URL instead.
  auto* bareTile = shown(QStringLiteral("image-creation-result-tile-") + bare.url);
  ASSERT_NE(bareTile, nullptr);
  EXPECT_EQ(bareTile->findChild<QToolButton*>(QStringLiteral("image-result-export-icon")), nullptr);
  auto* keyedTile = shown(QStringLiteral("image-creation-result-tile-") + *keyed.storageKey);
  ASSERT_NE(keyedTile, nullptr);
  EXPECT_NE(keyedTile->findChild<QToolButton*>(QStringLiteral("image-result-export-icon")), nullptr);

  // Another tool shows neither the preview nor the tiles' export.
  s.scenario = ImageScenario::textToImage;
  s.notify();
  ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("image-creation-icon-preview")) == nullptr; }));
  // The tile is looked up again, because the change of tool may have rebuilt it. The result itself
  // is still there and still has its key, so only the tool accounts for the missing action.
  keyedTile = shown(QStringLiteral("image-creation-result-tile-") + *keyed.storageKey);
  ASSERT_NE(keyedTile, nullptr);
  EXPECT_EQ(keyedTile->findChild<QToolButton*>(QStringLiteral("image-result-export-icon")), nullptr);
}

TEST_F(ImageIconExportTest, TheSheetStartsAtPngOriginalAndSendsWhatIsChosen) {
  runIcons(1);
  const QString key = *page->state().results[0].storageKey;
  struct Case {
    const char* format;  // shown label; null: left as it is
    const char* size;
    const char* body;
  };
  // An original size travels as a JSON string but a pixel size as a number: "256 × 256 px" becomes
  // 256. The labels are mapped to lower-case wire words, and "%1" is replaced by the storage key.
  const Case cases[] = {
      {nullptr, nullptr, R"({"storageKey":"%1","format":"png","size":"original"})"},
      {nullptr, "256 × 256 px", R"({"storageKey":"%1","format":"png","size":256})"},
      {"WebP", "16 × 16 px", R"({"storageKey":"%1","format":"webp","size":16})"},
      {"SVG", "Original", R"({"storageKey":"%1","format":"svg","size":"original"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ImageIconExportSheet* sheet = openSheetWith(QStringLiteral("image-creation-icon-export"));
    ASSERT_NE(sheet, nullptr);
    // Every opening starts afresh.
    EXPECT_EQ(sheet->formatField()->selectedLabel(), "PNG");
    EXPECT_EQ(sheet->sizeField()->selectedLabel(), "Original");
    EXPECT_EQ(sheet->formatField()->label(), "Format");
    EXPECT_EQ(sheet->sizeField()->label(), "Size");
    EXPECT_EQ(sheet->closeButton()->text(), "Close");
    EXPECT_EQ(sheet->exportButton()->text(), "Export icon");
    if (c.format) pick(sheet->formatField(), QString::fromUtf8(c.format));
    if (c.size) pick(sheet->sizeField(), QString::fromUtf8(c.size));
    const size_t before = media().iconExportRequests.size();
    // The cancel is queued before the click, since a successful export goes on to ask for a file
    // name. It lets the case end without writing anything.
    dialogs.cancelNext();
    drive::click(sheet->exportButton());
    ASSERT_TRUE(test::waitUntil([&] { return media().iconExportRequests.size() == before + 1; }));
    // The bodies are compared as encoded text, so the order of the fields counts as well as their
    // values.
    EXPECT_EQ(encodeJson(media().iconExportRequests.back()),
              QString::fromLatin1(c.body).arg(key));
    // The position in the table is zero-based, so the third case (2) expects three dialogs so far.
    // Waiting for the sheet to close also keeps the next opening from finding two routes too
    // early.
    ASSERT_TRUE(test::waitUntil([&] { return sheetClosed() && dialogs.asked.size() == int(&c - cases) + 1; }));
  }

  // Close sends nothing.
  ImageIconExportSheet* sheet = openSheetWith(QStringLiteral("image-creation-icon-export"));
  ASSERT_NE(sheet, nullptr);
  const size_t before = media().iconExportRequests.size();
  drive::click(sheet->closeButton());
  ASSERT_TRUE(test::waitUntil([&] { return sheetClosed(); }));
  // An unwanted request could only show up after some events have run, so they get time before the
  // count is compared.
  test::pumpEvents(30);
  EXPECT_EQ(media().iconExportRequests.size(), before);
  EXPECT_FALSE(page->state().error.has_value());
}

// The size list is long: in a short window it still opens inside the window.
TEST_F(ImageIconExportTest, TheSizeMenuOpensInsideTheWindow) {
  runIcons(1);
  for (const QSize size : {QSize(1200, 900), QSize(900, 560)}) {
    SCOPED_TRACE(size.height());
    window->resize(size);
    test::pumpEvents(20);
    ImageIconExportSheet* sheet = openSheetWith(QStringLiteral("image-creation-icon-export"));
    ASSERT_NE(sheet, nullptr);
    // The guarded pointer turns null if the field is destroyed. The wait after the choice relies
    // on that and accepts a vanished field as a closed menu.
    QPointer<ModalSelectField> field = sheet->sizeField();
    press(field->anchor());
    ASSERT_TRUE(test::waitUntil([&] { return field && field->isMenuOpen() && field->menu(); }));
    test::pumpEvents(10);
    QWidget* menu = field->menu();
    // The menu's own position is relative to its parent, so its corner is mapped into the window
    // before the two rectangles are compared.
    const QRect inWindow(menu->mapTo(window.get(), QPoint()), menu->size());
    EXPECT_TRUE(window->rect().contains(inWindow))
        << "the menu at " << inWindow.x() << "," << inWindow.y() << " " << inWindow.width() << "x" << inWindow.height();
    // A choice closes it; the sheet is closed without an export.
    drive::click(field->menuItems().first());
    ASSERT_TRUE(test::waitUntil([&] { return !field || !field->isMenuOpen(); }));
    drive::click(sheet->closeButton());
    ASSERT_TRUE(test::waitUntil([&] { return sheetClosed(); }));
  }
}

TEST_F(ImageIconExportTest, TheFileIsSavedUnderTheNameTheReplyGives) {
  runIcons(1);
  const QString key = *page->state().results[0].storageKey;
  struct Case {
    NameForm form;
    const char* headerName;
    const char* format;
    const char* suggested;
    const char* pattern;
  };
  // The first three cases carry the name in different places of the reply. A path in it is cut to
  // its last part, so "../../escape/app.png" is suggested as "app.png". With no name in the reply
  // the suggestion is "icon-maker" plus the chosen format's extension, here ".svg".
  const Case cases[] = {
      {NameForm::extendedDisposition, "my icon.svg", "SVG", "my icon.svg", "*.svg"},
      {NameForm::disposition, "logo.webp", "WebP", "logo.webp", "*.webp"},
      {NameForm::exportHeader, "../../escape/app.png", "PNG", "app.png", "*.png"},
      {NameForm::none, "ignored.png", "SVG", "icon-maker.svg", "*.svg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suggested);
    media().iconExportNameForm = c.form;
    media().iconExportName = QString::fromUtf8(c.headerName);
    // The picked name differs from the suggested one, so finding the file at the target shows that
    // the dialog's answer decided where it was written.
    const QString target = QDir(saveDir.path()).filePath(QStringLiteral("picked-") + QString::fromUtf8(c.suggested));
    dialogs.pickNext(target);
    // The tile's action leads to the same sheet.
    ImageIconExportSheet* sheet =
        openSheetWith(QStringLiteral("image-result-export-icon"));
    ASSERT_NE(sheet, nullptr);
    pick(sheet->formatField(), QString::fromLatin1(c.format));
    pick(sheet->sizeField(), QStringLiteral("32 × 32 px"));
    drive::click(sheet->exportButton());
    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(target); }));
    const SaveFileRequest* asked = dialogs.last<SaveFileRequest>();
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->suggestedName, QString::fromUtf8(c.suggested));
    ASSERT_FALSE(asked->filters.isEmpty());
    EXPECT_TRUE(asked->filters[0].patterns.contains(QString::fromLatin1(c.pattern)));
    // The dialog belongs to the page and not to the sheet it was started from.
    EXPECT_EQ(dialogs.asked.last().parent, page);
    // The written file is exactly what the platform rendered.
    const QString wire = QString::fromLatin1(c.format).toLower();
    // A second export with the same format, size and key goes straight through the service. Its
    // bytes are the yardstick, which relies on the platform rendering equal requests alike.
    const ImageExportFile expected = test::await(service->exportIcon(wire, QStringLiteral("32"), key));
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), expected.bytes);
    // Without this, two empty results would also count as equal.
    EXPECT_FALSE(expected.bytes.isEmpty());
  }
  EXPECT_FALSE(page->state().error.has_value());
}

TEST_F(ImageIconExportTest, ACancelledDialogWritesNothing) {
  runIcons(1);
  dialogs.cancelNext();
  ImageIconExportSheet* sheet = openSheetWith(QStringLiteral("image-creation-icon-export"));
  ASSERT_NE(sheet, nullptr);
  drive::click(sheet->exportButton());
  ASSERT_TRUE(test::waitUntil([&] { return dialogs.last<SaveFileRequest>() != nullptr; }));
  // The dialog has already answered by now; the extra events give a mistaken write or error time
  // to appear. Cancelling is a normal outcome and must leave no message.
  test::pumpEvents(50);
  EXPECT_TRUE(savedFiles().isEmpty());
  EXPECT_FALSE(page->state().error.has_value());
  EXPECT_EQ(find(QStringLiteral("image-creation-error")), nullptr);
}

TEST_F(ImageIconExportTest, FailuresShowInTheErrorCard) {
  runIcons(1);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* message;
  };
  // An empty body counts as a failure and gets the app's own wording, while a refusal shows the
  // message that the platform sent.
  const Case cases[] = {
      {"empty reply", [&] { media().emptyIconExports = 1; }, "Icon export failed"},
      {"refused", [&] {
         answer("POST", "/api/media/icon-exports",
                test::StandInReply::error(422, QStringLiteral("too_big"), QStringLiteral("That size is not offered")));
       },
       "That size is not offered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The former case's error is cleared and announced, so the card that is awaited below belongs
    // to this case.
    page->state().error.reset();
    page->state().notify();
    c.arrange();
    const int asked = dialogs.asked.size();
    ImageIconExportSheet* sheet = openSheetWith(QStringLiteral("image-creation-icon-export"));
    ASSERT_NE(sheet, nullptr);
    drive::click(sheet->exportButton());
    ASSERT_TRUE(test::waitUntil([&] { return errorText() == QString::fromUtf8(c.message); })) << errorText().toStdString();
    EXPECT_EQ(page->state().error, QString::fromUtf8(c.message));
    // Both failures must be noticed before the user is asked for a file name, so the number of
    // dialogs stays the same.
    EXPECT_EQ(dialogs.asked.size(), asked);
  }
  EXPECT_TRUE(savedFiles().isEmpty());
}

TEST_F(ImageIconExportTest, APageClosedDuringTheExportDropsTheFile) {
  runIcons(1);
  const QString key = *page->state().results[0].storageKey;
  // The task is kept so that the test can delete the page while the export is still running and
  // then await its end.
  QCoro::Task<void> exporting = page->openIconExport(key);
  ASSERT_TRUE(test::waitUntil([&] { return navigator->routes().size() == 2; }));
  auto* sheet = navigator->currentRoute()->entry()->findChild<ImageIconExportSheet*>();
  ASSERT_NE(sheet, nullptr);
  // The platform is slow to answer; the page goes away meanwhile.
  answer("POST", "/api/media/icon-exports", test::StandInReply::bytes("late", "image/png").withDelay(300));
  // A file name is ready to be picked. If the export went on without its page, it would ask and
  // write, and the last two checks would see it.
  dialogs.pickNext(QDir(saveDir.path()).filePath(QStringLiteral("late.png")));
  // The hand comes over the sheet first; the sheet settles its size as the pointer enters it.
  drive::hover(sheet->exportButton());
  test::pumpEvents(10);
  drive::click(sheet->exportButton());
  // The request must have left before the page is deleted. The reply is held back for 300 ms, so
  // it arrives when the page is already gone.
  ASSERT_TRUE(server().waitForRequests("POST", QStringLiteral("/api/media/icon-exports")));
  delete page;
  // The pointer is cleared at once, so nothing that runs later can use or delete the page a second
  // time.
  page = nullptr;
  // The coroutine must still run to its end without its page; a hang or a crash would show here.
  test::await(std::move(exporting));
  EXPECT_TRUE(dialogs.asked.isEmpty());
  EXPECT_TRUE(savedFiles().isEmpty());
}

}  // namespace
}  // namespace vorlix
