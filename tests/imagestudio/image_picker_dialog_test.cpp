// The gallery picker sheet and the text-input dialog, used as a person uses them.
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/features/image/image_gallery_picker_sheet.h"
#include "app/features/image/image_text_input_dialog.h"
#include "app/platform/app_dialog.h"
#include "tests/imagestudio/image_studio_fixture.h"
#include "tests/support/test_driver.h"
#include "tests/ui/ui_test_window.h"

namespace vorlix {
namespace {

namespace drive = test::drive;

class GalleryPickerTest : public test::ImageStudioFixture {
 protected:
  void SetUp() override {
    test::ImageStudioFixture::SetUp();
    if (HasFatalFailure()) return;
    test::seedImageTileCases(platform.state(), orgId, QDateTime::currentDateTimeUtc());
    first = test::await(service->loadArtifacts());
    ui = std::make_unique<test::UiTestWindow>(QSize(1000, 800));
  }

  void TearDown() override {
    ui.reset();
    test::ImageStudioFixture::TearDown();
  }

  // Opens the picker on the first page; the sheet shown.
  ImageGalleryPickerSheet* open() {
    shown.emplace(showImageGalleryPicker(ui->home, *service, first.items, first.nextCursor,
                                         first.hasMore && first.nextCursor.has_value()));
    if (ui->navigator->routes().size() != 2) return nullptr;
    return ui->navigator->currentRoute()->entry()->findChild<ImageGalleryPickerSheet*>();
  }

  static QStringList keys(const QList<ImageArtifact>& images) {
    QStringList out;
    for (const ImageArtifact& a : images) out << a.storageKey;
    return out;
  }

  ImageArtifactPage first;
  std::unique_ptr<test::UiTestWindow> ui;
  std::optional<QCoro::Task<std::optional<ImageArtifact>>> shown;
};

TEST_F(GalleryPickerTest, ShowsEveryLoadedImageAsSquareTilesAtMost210Wide) {
  ImageGalleryPickerSheet* sheet = open();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->grid()->model()->rowCount(), 24);
  EXPECT_EQ(sheet->grid()->viewMode(), QListView::IconMode);
  ASSERT_TRUE(test::waitUntil([&] { return sheet->tileSize() > 1; }));
  EXPECT_LE(sheet->tileSize(), ImageGalleryPickerSheet::kMaxTile);
  const QRect cell = sheet->grid()->visualRect(sheet->grid()->model()->index(0, 0));
  EXPECT_EQ(cell.width(), cell.height());
  EXPECT_TRUE(sheet->loadMoreButton()->isVisible());
  // The sheet is 82 % of the window's height.
  QWidget* frame = ui->navigator->currentRoute()->entry()->findChild<AppDialogFrame*>();
  ASSERT_NE(frame, nullptr);
  EXPECT_NEAR(frame->height(), std::min(656, 720), 2);
}

TEST(GalleryPickerTiles, NoTileIsWiderThan210) {
  for (int width : {100, 209, 210, 211, 428, 600, 700, 1000}) {
    const int tile = ImageGalleryPickerSheet::tileSizeFor(width);
    EXPECT_LE(tile, 210) << width;
    EXPECT_GT(tile, 0) << width;
  }
  EXPECT_EQ(ImageGalleryPickerSheet::tileSizeFor(210), 210);
  EXPECT_EQ(ImageGalleryPickerSheet::tileSizeFor(428), 210);
}

TEST_F(GalleryPickerTest, LoadMoreReplacesARepeatedImageInPlaceAndAppendsTheRest) {
  ImageGalleryPickerSheet* sheet = open();
  ASSERT_NE(sheet, nullptr);
  const QStringList before = keys(sheet->images());
  const QString repeated = QStringLiteral("generated/demo-1.png");
  const qsizetype at = before.indexOf(repeated);
  ASSERT_GE(at, 0);
  drive::click(sheet->loadMoreButton());
  ASSERT_TRUE(test::waitUntil([&] { return sheet->images().size() > 24 && !sheet->isLoadingMore(); }));
  const QStringList after = keys(sheet->images());
  EXPECT_EQ(after.mid(0, 24), before);
  EXPECT_EQ(after.count(repeated), 1);
  EXPECT_EQ(sheet->images().at(at).name, QStringLiteral("renamed-text_to_image-1.png"));
  EXPECT_EQ(after.size(), 33);  // 34 entries on the server, one key twice
  EXPECT_FALSE(sheet->hasMore());
  EXPECT_FALSE(sheet->loadMoreButton()->isVisible());
  EXPECT_EQ(last("GET", "/api/media/artifacts")->queryValue("cursor"), QStringLiteral("cursor-24"));
  // The longer grid scrolls, and its tiles still fit beside one another in the viewport.
  QListView* grid = sheet->grid();
  ASSERT_TRUE(test::waitUntil([&] { return grid->verticalScrollBar()->maximum() > 0; }));
  const int columns = (grid->viewport()->width() + ImageGalleryPickerSheet::kGap) /
                      (sheet->tileSize() + ImageGalleryPickerSheet::kGap);
  ASSERT_GE(columns, 1);
  EXPECT_EQ(sheet->tileSize(), ImageGalleryPickerSheet::tileSizeFor(grid->viewport()->width()));
  for (int row = 0; row < grid->model()->rowCount(); ++row) {
    EXPECT_LE(grid->visualRect(grid->model()->index(row, 0)).right(), grid->viewport()->width()) << row;
  }
}

TEST_F(GalleryPickerTest, AFailingPageLeavesTheGridAndTheButtonEnabled) {
  ImageGalleryPickerSheet* sheet = open();
  ASSERT_NE(sheet, nullptr);
  server().injectFault("GET", QStringLiteral("/api/media/artifacts"), test::StandInFault::httpError(500, nullptr, 1));
  const QStringList before = keys(sheet->images());
  drive::click(sheet->loadMoreButton());
  EXPECT_TRUE(sheet->isLoadingMore());
  EXPECT_FALSE(sheet->loadMoreButton()->isEnabled());
  ASSERT_TRUE(test::waitUntil([&] { return !sheet->isLoadingMore(); }));
  EXPECT_EQ(keys(sheet->images()), before);
  EXPECT_TRUE(sheet->loadMoreButton()->isEnabled());
  EXPECT_TRUE(sheet->loadMoreButton()->isVisible());
  EXPECT_EQ(sheet->cursor(), first.nextCursor);
  // Pressed again, it loads.
  drive::click(sheet->loadMoreButton());
  EXPECT_TRUE(test::waitUntil([&] { return sheet->images().size() == 33; }));
}

TEST_F(GalleryPickerTest, TheCloseButtonReturnsNothing) {
  ImageGalleryPickerSheet* sheet = open();
  ASSERT_NE(sheet, nullptr);
  drive::click(sheet->closeButton());
  EXPECT_EQ(test::await(std::move(*shown)), std::nullopt);
  EXPECT_EQ(ui->navigator->routes().size(), 1);
}

TEST_F(GalleryPickerTest, ATapReturnsThatImage) {
  ImageGalleryPickerSheet* sheet = open();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return sheet->tileSize() > 1; }));
  const QModelIndex second = sheet->grid()->model()->index(1, 0);
  const QRect cell = sheet->grid()->visualRect(second);
  drive::click(sheet->grid()->viewport(), cell.center());
  const std::optional<ImageArtifact> chosen = test::await(std::move(*shown));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->storageKey, first.items.at(1).storageKey);
}

TEST_F(GalleryPickerTest, ThumbnailsThatAreSlowBrokenOrMissingEndInPicturesOrTheFallback) {
  ImageGalleryPickerSheet* sheet = open();
  ASSERT_NE(sheet, nullptr);
  ImageGalleryPickerModel* model = sheet->model();
  ASSERT_EQ(model->images().at(0).storageKey, QStringLiteral("tiles/missing-thumbnail.png"));
  using Status = ImageGalleryPickerModel::PictureStatus;
  ASSERT_TRUE(test::waitUntil([&] {
    return model->pictureStatus(0) == Status::failed && model->pictureStatus(1) == Status::failed &&
           model->pictureStatus(2) == Status::shown && model->pictureStatus(3) == Status::shown;
  }, 20000));  // the slow thumbnail alone takes 1.5 s
}

// ---- the text-input dialog ----

ImageTextInputOptions hexColorOptions() {
  ImageTextInputOptions options;
  options.title = QStringLiteral("Custom color");
  options.hintText = QStringLiteral("#6D5EF7");
  options.cancelLabel = QStringLiteral("Cancel");
  options.confirmLabel = QStringLiteral("Save");
  options.maxLength = 7;
  options.normalize = normalizeImageHexColor;
  options.initialText = QString();
  return options;
}

class TextInputDialogTest : public ::testing::Test {
 protected:
  ImageTextInputDialog* open(ImageTextInputOptions options) {
    shown.emplace(showImageTextInputDialog(ui.home, std::move(options)));
    if (ui.navigator->routes().size() != 2) return nullptr;
    return ui.navigator->currentRoute()->entry()->findChild<ImageTextInputDialog*>();
  }

  void type(ImageTextInputDialog* dialog, const QString& text) { drive::replaceText(dialog->lineField(), text); }

  test::UiTestWindow ui{QSize(900, 700)};
  std::optional<QCoro::Task<std::optional<QString>>> shown;
};

TEST_F(TextInputDialogTest, ALowerCaseColourComesBackInUpperCase) {
  ImageTextInputDialog* dialog = open(hexColorOptions());
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return dialog->lineField()->hasFocus(); }));
  drive::type(QStringLiteral("#6d5ef7"));
  EXPECT_EQ(dialog->counter()->text(), QStringLiteral("7/7"));
  drive::click(dialog->confirmButton());
  EXPECT_EQ(test::await(std::move(*shown)), std::optional<QString>(QStringLiteral("#6D5EF7")));
}

TEST_F(TextInputDialogTest, InvalidColoursKeepItOpenWithoutAMessage) {
  ImageTextInputDialog* dialog = open(hexColorOptions());
  ASSERT_NE(dialog, nullptr);
  const int labels = int(dialog->findChildren<QLabel*>().size());
  for (const char* text : {"6D5EF7", "#6D5EF", "#6D5EFG"}) {
    type(dialog, QString::fromLatin1(text));
    drive::click(dialog->confirmButton());
    test::pumpEvents(10);
    EXPECT_EQ(ui.navigator->routes().size(), 2) << text;
    EXPECT_FALSE(shown->isReady()) << text;
    EXPECT_EQ(int(dialog->findChildren<QLabel*>().size()), labels) << text;
  }
  type(dialog, QStringLiteral("#abcdef"));
  drive::click(dialog->confirmButton());
  EXPECT_EQ(test::await(std::move(*shown)), std::optional<QString>(QStringLiteral("#ABCDEF")));
}

TEST_F(TextInputDialogTest, TheFieldTakesAtMostSevenCharacters) {
  ImageTextInputDialog* dialog = open(hexColorOptions());
  ASSERT_NE(dialog, nullptr);
  drive::clickAndType(dialog->lineField(), QStringLiteral("#6D5EF7AB"));
  EXPECT_EQ(dialog->text(), QStringLiteral("#6D5EF7"));
}

TEST_F(TextInputDialogTest, CancelReturnsNothing) {
  ImageTextInputOptions options = hexColorOptions();
  options.initialText = QStringLiteral("#2563EB");
  ImageTextInputDialog* dialog = open(options);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->text(), QStringLiteral("#2563EB"));
  drive::click(dialog->cancelButton());
  EXPECT_EQ(test::await(std::move(*shown)), std::nullopt);
}

TEST_F(TextInputDialogTest, DismissingReturnsNothing) {
  ImageTextInputDialog* dialog = open(hexColorOptions());
  ASSERT_NE(dialog, nullptr);
  drive::clickAndType(dialog->lineField(), QStringLiteral("#6D5EF7"));
  // A click beside the dialog, on what covers the page around it.
  const QPoint beside = ui.home->mapToGlobal(QPoint(5, 690));
  QWidget* around = drive::widgetUnder(ui.home, QPoint(5, 690));
  ASSERT_NE(around, nullptr);
  ASSERT_NE(around, ui.home);
  drive::click(around, around->mapFromGlobal(beside));
  EXPECT_EQ(test::await(std::move(*shown)), std::nullopt);
}

TEST_F(TextInputDialogTest, SeveralLinesForRefinementDirections) {
  ImageTextInputOptions options;
  options.title = QStringLiteral("Refine this look");
  options.hintText = QStringLiteral("Refinement directions");
  options.cancelLabel = QStringLiteral("Cancel");
  options.confirmLabel = QStringLiteral("Refine this look");
  options.maxLength = 20;
  options.normalize = normalizeImageRefineDirections;
  options.minLines = 3;
  options.maxLines = 6;
  ImageTextInputDialog* dialog = open(options);
  ASSERT_NE(dialog, nullptr);
  ASSERT_NE(dialog->textField(), nullptr);
  EXPECT_EQ(dialog->lineField(), nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return dialog->textField()->hasFocus(); }));
  drive::type(QStringLiteral("   "));
  drive::click(dialog->confirmButton());
  test::pumpEvents(10);
  EXPECT_FALSE(shown->isReady());
  // The press on the button took the focus: back into the field, after what it holds.
  drive::clickAndType(dialog->textField(), QStringLiteral("warmer light, longer sleeves"));
  EXPECT_EQ(dialog->text().size(), 20);
  drive::click(dialog->confirmButton());
  EXPECT_EQ(test::await(std::move(*shown)), std::optional<QString>(QStringLiteral("warmer light, lon")));
}

}  // namespace
}  // namespace vorlix
