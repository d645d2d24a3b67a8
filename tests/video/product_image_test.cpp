// The product photo of the video page as a person uses it, against the stand-in platform:
// picking from disk or the gallery, the upload and analysis, the brief and creative cards, the
// subtitle lines with their overlays; the picker's type rule and the gallery merge as tables.
#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <memory>

#include "app/core/async/launch.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/video/product_image.h"
#include "app/features/video/video_creation_page.h"
#include "app/features/video/video_history_sheet.h"
#include "app/features/video/video_image_gallery_sheet.h"
#include "app/features/video/video_text_overlay_editor.h"
#include "app/platform/navigator.h"
#include "app/platform/system/preferences.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/support/screen_lint.h"
#include "tests/video/video_fixture.h"

namespace vorlix {
namespace {

using test::StandInBriefCourse;
using test::StandInFault;
using test::StandInHeldAnalysis;
using test::StandInJson;
using test::StandInReply;

// Paths used to count, look up and script requests. They also tell the two photo sources apart: a
// file from disk makes one POST to kUploads and, if that succeeds, one to kBrief, while a gallery
// image is already stored and makes only the kBrief request.
constexpr char kUploads[] = "/api/media/uploads";
constexpr char kBrief[] = "/api/media/product-video-brief";
constexpr char kArtifacts[] = "/api/media/artifacts";

// Encodes a plain image as a real PNG, so that a preview can decode it. The picture is the same
// whatever file name it is saved under, so tests that expect different product names or a refusal
// depend on the name given to writeFile, not on these bytes.
QByteArray pngBytes(int width = 64, int height = 36) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(0x33, 0x66, 0x99));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// A missing key or a value that is not a string gives a null QString, so the calling check fails
// with a readable comparison instead of an exception from the JSON library.
QString jsonText(const StandInJson& json, const char* key) {
  return json.contains(key) && json.at(key).is_string() ? QString::fromStdString(json.at(key).get<std::string>()) : QString();
}

// Linux reports ru_maxrss in kilobytes. It is a high-water mark for the whole process and does not
// fall when memory is freed, so only the difference of two readings says something about the code
// between them.
long peakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

StandInJson briefNamed(const std::string& name, StandInJson sellingPoints) {
  auto option = [](const char* title, const char* description) {
    return StandInJson{{"title", title}, {"description", description}, {"prompt", title}, {"colors", StandInJson::array()}};
  };
  return {{"brief",
           {{"locale", "en"},
            {"productName", name},
            {"summary", name + " in a studio."},
            {"productNameSuggestions", StandInJson::array({{{"title", "Short"}, {"text", name + " One"}, {"prompt", "p"}}})},
            {"sellingPointSuggestions", sellingPoints},
            {"brandStyleSuggestions", StandInJson::array({{{"title", "Calm"}, {"text", "Calm and clean"}, {"prompt", "p"}}})},
            {"videoDirectionSuggestions", StandInJson::array()},
            {"colorPalettes", StandInJson::array({option("Warm", "Warm neutrals"), option("Cold", " "),
                                                  option("Bright", "Vivid")})},
            {"targetAudiences", StandInJson::array()},
            {"environments", StandInJson::array({option("Studio", "Soft light")})},
            {"adConcepts", StandInJson::array({option("Everyday", "")})}}},
          {"fallback", false}};
}

// Puts a real page in a window and drives it through its widgets. The helpers return void where
// they use ASSERT, and such a failure leaves only the helper, not the test that called it. `page`
// and `navigator` are plain pointers set by open(); they are not cleared by window.reset(), so
// after a reset they must not be used until the next open().
class ProductImageTest : public test::VideoFixture {
 protected:
  // The base fixture goes first because open() takes the session and the service from it. The
  // theme is installed on the application before any window exists.
  void SetUp() override {
    test::VideoFixture::SetUp();
    theme.install(qApp);
    ASSERT_TRUE(folder.isValid());
  }

  // The window goes first, since its page was given plain pointers to the session, the service,
  // the launcher and the dialogs. Only when no widget is left are the theme and then the base
  // fixture taken down.
  void TearDown() override {
    window.reset();
    theme.uninstall();
    test::VideoFixture::TearDown();
  }

  // Theme and texts are attached to the window before the page is created, so the page is built
  // under them from the start. A second call replaces the window and with it the previous page.
  // The narrow tests pass a smaller width to reach the stacked rows.
  VideoCreationPage* open(int width = 1100, const AppStrings& table = englishStrings) {
    window = std::make_unique<QWidget>();
    window->resize(width, 1000);
    theme.provide(window.get());
    new AppStringsScope(window.get(), table);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator;
    layout->addWidget(navigator);
    VideoCreationPageConfig config;
    config.authSession = auth.get();
    config.service = service.get();
    config.urlLauncher = &launcher;
    config.fileDialogs = &dialogs;
    page = new VideoCreationPage(std::move(config));
    navigator->pushRoute(page);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    // Waits for the first load, because the tests go on at once to use buttons and gallery images
    // that depend on it. This is EXPECT because googletest's ASSERT macros cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(test::waitUntil([&] { return !page->isLoading() && page->selectedVideoModel().has_value(); }));
    return page;
  }

  // The file is flushed and closed when `file` goes out of scope, so the returned path can be read
  // straight away. Writing an existing name truncates it, which lets a test choose "photo.png"
  // twice.
  QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = folder.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  // A file of that size without writing its bytes (sparse).
  QString sizedFile(const QString& name, qint64 size) {
    const QString path = folder.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // Growing an empty file leaves it full of zeros, so "exact.png" is no valid picture. It still
    // passes the picker, because the type check goes by the name and the limit by the size.
    EXPECT_TRUE(file.resize(size));
    return path;
  }

  // Picks that file with the choose-image button; with `uploads`, waits until its upload ended.
  void chooseFile(const QString& path, bool uploads = true) {
    // The answer is queued before the press, since the press is what opens the dialog.
    dialogs.pickNext(path);
    auto* button = find<QPushButton>("video-creation-choose-image");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    // Both counts are taken before the press, so the waits below look for exactly one more dialog
    // and one more upload, however many came earlier in the test.
    const int asked = int(dialogs.asked.size());
    const int before = countOf("POST", kUploads);
    test::hands::press(button);
    ASSERT_TRUE(test::waitUntil([&] { return int(dialogs.asked.size()) == asked + 1; }));
    if (uploads) {
      // Both conditions are needed. Before the upload starts the page is not uploading either, so
      // the flag alone would pass too early; the count alone would pass before the page has
      // handled the reply. A failed upload also satisfies this, because its request is counted
      // too. With `uploads` false the caller has to wait for the outcome itself.
      ASSERT_TRUE(test::waitUntil([&] { return countOf("POST", kUploads) == before + 1 && !page->isUploading(); }));
    }
  }
  // Analysis follows the upload, so both flags are checked. The wait ends at once when nothing is
  // running, so call it only after the step that starts the work, as chooseFile does by returning
  // once the upload has ended.
  void waitAnalysed() {
    ASSERT_TRUE(test::waitUntil([&] { return !page->isUploading() && !page->isAnalyzing(); }));
  }

  template <typename T = QWidget>
  T* find(const QString& name) const {
    // Searches at any depth and also finds hidden widgets; use shown() where visibility matters.
    // It gives null before open() and after window.reset(), and also when a widget of that name
    // exists but is not a T.
    return window ? window->findChild<T*>(name) : nullptr;
  }
  template <typename T = QWidget>
  T* find(const char* name) const {
    return find<T>(QString::fromLatin1(name));
  }
  // Asks whether the widget and its parents up to the window are shown, so a widget that is
  // scrolled out of view still counts. A missing widget counts as not shown.
  bool shown(const char* name) const {
    QWidget* widget = find<QWidget>(name);
    return widget && widget->isVisibleTo(window.get());
  }
  QString labelText(const char* name) const {
    auto* label = find<QLabel>(name);
    // "(none)" keeps a missing label apart from a label with empty text.
    return label ? label->text() : QStringLiteral("(none)");
  }
  // Option pickers carry their shown index and option count in their object name, as in "Color
  // palette:0:3", so a prefix finds one whatever is selected. Null means that there is no such
  // picker at all, which is what the empty audience list is checked for.
  ModalSelectField* selectNamed(const QString& prefix) const {
    for (ModalSelectField* field : window->findChildren<ModalSelectField*>()) {
      if (field->objectName().startsWith(prefix)) return field;
    }
    return nullptr;
  }
  // Opens the select and presses the item with exactly this visible label, so the label must be in
  // the language of the open page. It returns right after the press; the caller waits for the page
  // to take the choice. A label that is not in the menu fails the test.
  void choose(ModalSelectField* select, const QString& label) {
    ASSERT_NE(select, nullptr);
    // From here on the select handed back by settle is used, not the pointer passed in.
    select = test::hands::settle(select, test::drive::Where::current());
    test::hands::press(select);
    ASSERT_TRUE(test::waitUntil([&] { return select->isMenuOpen(); }));
    EXPECT_EQ(select->menu()->objectName(), "video-creation-selection-modal");
    for (QAbstractButton* item : select->menuItems()) {
      if (item->text() == label) {
        test::hands::press(item);
        return;
      }
    }
    FAIL() << "no option " << label.toStdString();
  }
  QPlainTextEdit* line(int index) const { return find<QPlainTextEdit>(VideoCreationPageKeys::subtitleLine(index)); }
  // Adds to what the editor holds; selectAllAndType replaces it.
  void typeInto(QWidget* editor, const QString& typed) {
    ASSERT_NE(editor, nullptr);
    test::hands::typeInto(editor, typed);
  }
  // An empty `typed` clears the editor, which is how the test of the selling-points fallback
  // empties its field.
  void selectAllAndType(QWidget* editor, const QString& typed) {
    ASSERT_NE(editor, nullptr);
    test::hands::retype(editor, typed);
  }
  // Turns the wheel over the grid until the cell is in view, then clicks it.
  static void tapCell(QListView* grid, const QModelIndex& index) {
    // The cell's rectangle is relative to the viewport and is read again after each turn. A
    // negative top means the cell lies above, so the wheel goes up, otherwise down. The whole cell
    // must fit in the viewport, not just its centre. The limit of 50 turns ends the loop if the
    // cell can't be brought fully into view.
    for (int i = 0; i < 50 && !grid->viewport()->rect().contains(grid->visualRect(index)); ++i) {
      test::drive::wheel(grid->viewport(), grid->visualRect(index).top() < 0 ? 1 : -1);
    }
    test::drive::click(grid->viewport(), grid->visualRect(index).center());
  }
  // Opens the gallery sheet with its button and taps the image of that row, which closes it.
  void tapGalleryImage(int row, const VideoArtifact& expected) {
    test::hands::press(find<QPushButton>("video-creation-choose-gallery-image"));
    // Closing may delete the sheet, and a QPointer then turns null instead of dangling. The last
    // wait therefore accepts either a deleted or a hidden sheet.
    QPointer<VideoImageGallerySheet> sheet;
    ASSERT_TRUE(test::waitUntil([&] {
      // A sheet from an earlier tap may still be among the children, so only a visible one is
      // taken.
      for (VideoImageGallerySheet* shown : window->findChildren<VideoImageGallerySheet*>()) {
        if (shown->isVisible()) sheet = shown;
      }
      return sheet != nullptr;
    }));
    const QModelIndex index = sheet->model()->index(row);
    // Makes sure the row holds the image the test means before it is tapped, since the later
    // checks compare the page with `expected`.
    ASSERT_EQ(index.data(VideoGalleryImageModel::kArtifactRole).value<VideoArtifact>().storageKey, expected.storageKey);
    tapCell(sheet->grid(), index);
    ASSERT_TRUE(test::waitUntil([&] { return !sheet || !sheet->isVisible(); }));
  }
  // The uploaded photo of a gallery-free session: "photo.png" with its brief applied.
  void chooseAnalysedPhoto(const QString& name = QStringLiteral("photo.png")) {
    chooseFile(writeFile(name, pngBytes()));
    waitAnalysed();
    ASSERT_TRUE(page->briefResult().has_value());
  }

  // Members are destroyed in reverse order of declaration, so `window` has to stay below the
  // theme, the launcher and the dialogs that its page points to.
  ThemeController theme{Brightness::light, 0};
  test::RecordingUrlLauncher launcher;
  test::FakeFileDialogs dialogs;
  QTemporaryDir folder;
  std::unique_ptr<QWidget> window;
  Navigator* navigator = nullptr;
  VideoCreationPage* page = nullptr;
};

// ---- picking ---------------------------------------------------------------------------------------

TEST(ProductImageRulesTest, MimeTypes) {
  // A known ending decides, in either case, even against the declared type: "x.png" declared as
  // text/plain stays image/png. Only an unknown ending lets the declared type through, so
  // "scan.gif" is image/gif when declared so and application/octet-stream otherwise. A name
  // without a dot counts as its own ending, which makes "png" image/png.
  struct Case {
    const char* name;
    std::optional<QString> declared;
    const char* expected;
  } cases[] = {
      {"Photo.JPG", std::nullopt, "image/jpeg"},
      {"a.jpeg", std::nullopt, "image/jpeg"},
      {"scan.gif", std::nullopt, "application/octet-stream"},
      {"scan.gif", QStringLiteral("image/gif"), "image/gif"},
      {"png", std::nullopt, "image/png"},
      {"x.webp", std::nullopt, "image/webp"},
      {"x.HEIC", std::nullopt, "image/heic"},
      {"x.tiff", std::nullopt, "application/octet-stream"},
      {"x.png", QStringLiteral("text/plain"), "image/png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(video::imageMimeType(QString::fromLatin1(c.name), c.declared), c.expected) << c.name;
  }
  // The dialog's filter and the type rule are separate lists. The filter offers *.gif, yet the
  // page refuses "scan.gif"; HEIC has a type but no pattern here. A change to one does not carry
  // over to the other.
  const FileFilter filter = video::productImageFilter();
  EXPECT_EQ(filter.name, "Images");
  EXPECT_EQ(filter.patterns.join(' '), "*.jpg *.jpeg *.png *.bmp *.webp *.gif *.tif *.tiff *.apng");
}

TEST_F(ProductImageTest, TheDialogAsksForImagesAndOnlyTheBaseNameIsSent) {
  open();
  chooseFile(writeFile(QStringLiteral("photo.png"), pngBytes()));
  const auto* request = dialogs.last<OpenFilesRequest>();
  ASSERT_NE(request, nullptr);
  EXPECT_FALSE(request->multiple);
  ASSERT_EQ(request->filters.size(), 1);
  EXPECT_EQ(request->filters.first().name, "Images");
  const test::StandInRequest* upload = last("POST", kUploads);
  ASSERT_NE(upload, nullptr);
  ASSERT_EQ(upload->parts.size(), 1u);
  // The dialog returned a full path inside the temporary folder, so this fails if any of the
  // directory part is sent.
  EXPECT_EQ(upload->parts[0].filename, "photo.png");
  EXPECT_EQ(upload->parts[0].contentType, "image/png");
  ASSERT_TRUE(page->pickedImage().has_value());
  EXPECT_EQ(page->pickedImage()->name, "photo.png");
  // "bytes" means that the preview is drawn from the picked file itself; an image from the gallery
  // reports "url" instead.
  EXPECT_EQ(find<QWidget>("video-creation-image-preview")->property("source").toString(), "bytes");
  EXPECT_EQ(find<QPushButton>("video-creation-choose-image")->text(), "Change image");
  // A cancelled dialog changes nothing.
  dialogs.cancelNext();
  test::hands::press(find<QPushButton>("video-creation-choose-image"));
  // The second request shows that the dialog was really opened and cancelled; without this wait
  // the upload count below would be checked before anything had happened.
  ASSERT_TRUE(test::waitUntil([&] { return dialogs.asked.size() == 2; }));
  EXPECT_EQ(countOf("POST", kUploads), 1);
}

TEST_F(ProductImageTest, TypeAndSizeChecksKeepThePreviousImage) {
  open();
  // Exactly 15 MiB passes.
  chooseFile(sizedFile(QStringLiteral("exact.png"), 15728640));
  waitAnalysed();
  EXPECT_EQ(countOf("POST", kUploads), 1);
  ASSERT_TRUE(page->productImage().has_value());
  EXPECT_EQ(page->productImage()->size, 15728640);
  // Copies, not references, so the checks in the loop compare the page with its state before the
  // refused files.
  const UploadedProductImage kept = *page->productImage();
  const std::optional<ProductVideoBriefResult> brief = page->briefResult();

  // The limit is inclusive: 15 × 1024 × 1024 is 15728640 bytes, and one byte more is refused. The
  // second file holds valid PNG data and is refused for its name. The two messages differ, so the
  // wait for the second can't be met by the first one still on show.
  struct Case {
    QString path;
    const char* error;
  } cases[] = {
      {sizedFile(QStringLiteral("over.png"), 15728641), "Images cannot exceed 15 MiB."},
      {writeFile(QStringLiteral("scan.gif"), pngBytes()), "Choose an image file."},
  };
  for (const Case& c : cases) {
    // A refused file makes no request, so waiting for its upload would only time out.
    chooseFile(c.path, false);
    ASSERT_TRUE(test::waitUntil([&] { return page->error() == QString::fromLatin1(c.error); })) << c.error;
    EXPECT_EQ(countOf("POST", kUploads), 1);
    EXPECT_EQ(page->productImage(), kept);
    EXPECT_EQ(page->briefResult(), brief);
    EXPECT_EQ(page->pickedImage()->name, "exact.png");
    EXPECT_EQ(labelText("video-creation-error-text"), c.error);
  }
}

TEST_F(ProductImageTest, AHugeFileIsRefusedWithoutReadingIt) {
  open();
  // Read after open(), so the memory needed to build the page is not counted. The growth allowed
  // at the end is 512 × 1024 kB, or 512 MiB: ample for ordinary work but an eighth of the file.
  const long before = peakResidentKb();
  // The LL suffix makes the product 64 bits wide; 4 × 1024 × 1024 × 1024 is 4294967296, which does
  // not fit a 32-bit int.
  chooseFile(sizedFile(QStringLiteral("huge.png"), 4LL * 1024 * 1024 * 1024), false);
  ASSERT_TRUE(test::waitUntil([&] { return page->error() == QStringLiteral("Images cannot exceed 15 MiB."); }));
  EXPECT_EQ(countOf("POST", kUploads), 0);
  EXPECT_FALSE(page->pickedImage().has_value());
  // Reading it would have taken gigabytes.
  EXPECT_LT(peakResidentKb() - before, 512L * 1024);
}

TEST_F(ProductImageTest, AFailedUploadPreviewsTheNewImageWithoutAnUpload) {
  open();
  // The fault has to be in place before the file is chosen, because chooseFile returns only when
  // the upload has ended. The page is then expected to show the message, not the error code.
  server().injectFault("POST", QString::fromLatin1(kUploads),
                       StandInFault::httpError(507, {{"error", "storage_full"}, {"message", "Storage is full"}}));
  chooseFile(writeFile(QStringLiteral("photo.png"), pngBytes()));
  ASSERT_TRUE(page->pickedImage().has_value());
  EXPECT_FALSE(page->productImage().has_value());
  EXPECT_FALSE(page->isAnalyzing());
  EXPECT_EQ(page->error(), QStringLiteral("Storage is full"));
  EXPECT_EQ(find<QWidget>("video-creation-image-preview")->property("source").toString(), "bytes");
  // Without a stored upload there is no key to analyse, so no brief may be asked for.
  EXPECT_EQ(countOf("POST", kBrief), 0);
}

// ---- analysis --------------------------------------------------------------------------------------

TEST_F(ProductImageTest, ABriefFillsTheFormAndKeepsTheMotion) {
  open();
  EXPECT_FALSE(shown("video-creation-creative-card"));
  chooseAnalysedPhoto();
  // Everything the user wrote but the motion goes.
  typeInto(find<QPlainTextEdit>("video-creation-motion"), QStringLiteral("slow pan"));
  // Together with the line below this leaves hand-written text in a field and in a subtitle line,
  // to prove that the second photo's brief replaces both although they were edited.
  selectAllAndType(find<QLineEdit>("video-creation-brand-style"), QStringLiteral("Loud"));
  selectAllAndType(line(0), QStringLiteral("mine"));
  chooseFile(writeFile(QStringLiteral("Leather Bag.png"), pngBytes()));
  waitAnalysed();
  ASSERT_TRUE(page->briefResult().has_value());
  EXPECT_EQ(countOf("POST", kBrief), 2);
  EXPECT_EQ(jsonText(last("POST", kBrief)->json, "locale"), "en");
  EXPECT_EQ(page->productNameText(), "Leather Bag");
  EXPECT_EQ(page->sellingPointsText(), "Made to last");
  EXPECT_EQ(page->brandStyleText(), "Calm and clean");
  EXPECT_EQ(page->directionText(), "Slow orbit reveal");
  EXPECT_EQ(page->motionText(), "slow pan");
  // The recommended lines are the product name and the first selling point, in that order.
  EXPECT_EQ(page->subtitleLineTexts(), QStringList({"Leather Bag", "Made to last"}));
  EXPECT_FALSE(page->subtitlesEdited());
  EXPECT_EQ(page->textOverlayDrafts(), page->recommendedOverlayDrafts());
  // There is one overlay draft for each line, and by default only the last one is switched on.
  // With two lines that is index 1, whose text is the product name above a contact placeholder
  // rather than the line's own text.
  ASSERT_EQ(page->textOverlayDrafts().size(), 2);
  EXPECT_TRUE(page->textOverlayDrafts()[1].enabled);
  EXPECT_EQ(page->textOverlayDrafts()[1].text, "Leather Bag\nWebsite / phone");
  // The cards.
  EXPECT_EQ(labelText("video-creation-brief-name"), "Leather Bag");
  EXPECT_EQ(labelText("video-creation-brief-summary"), "Leather Bag on a clean studio set.");
  EXPECT_FALSE(shown("video-creation-brief-fallback"));
  EXPECT_TRUE(shown("video-creation-creative-card"));
  EXPECT_TRUE(find<QCheckBox>(VideoCreationPageKeys::overlayEnabled(1))->isChecked());
  EXPECT_FALSE(find<QCheckBox>(VideoCreationPageKeys::overlayEnabled(0))->isChecked());
  EXPECT_EQ(find<QLabel>("video-creation-overlay-text-1")->text(), "Leather Bag\nWebsite / phone");
  EXPECT_EQ(find<QWidget>("video-creation-step-3")->property("checked").toBool(), true);
}

TEST_F(ProductImageTest, AnUnknownFileGetsTheFallbackLineAndAnEmptyBriefLeavesNoLines) {
  open();
  chooseFile(writeFile(QStringLiteral("unknown-thing.png"), pngBytes()));
  waitAnalysed();
  ASSERT_TRUE(page->briefResult().has_value());
  EXPECT_TRUE(page->briefResult()->fallback);
  EXPECT_EQ(labelText("video-creation-brief-fallback"), "General commercial recommendations were used");

  // The next upload's brief: no name, no selling points.
  video().briefs.insert(QStringLiteral("uploads/%1/blank.png").arg(media().nextUpload),
                        briefNamed("", StandInJson::array()));
  // The brief was filed under the key this upload is about to get, so the file must carry the same
  // name and no other upload may come in between.
  chooseFile(writeFile(QStringLiteral("blank.png"), pngBytes()));
  waitAnalysed();
  ASSERT_TRUE(page->briefResult().has_value());
  EXPECT_EQ(page->briefResult()->brief.productName, "");
  // The lines come from the name and the selling points. With neither there is nothing to show,
  // and without lines there are no overlays either, although the brief itself is present.
  EXPECT_EQ(page->subtitleLineCount(), 0);
  EXPECT_TRUE(page->activeSubtitleLines().isEmpty());
  EXPECT_TRUE(page->textOverlayDrafts().isEmpty());
}

TEST_F(ProductImageTest, OnlyTheNewestChoiceIsAnalysed) {
  open();
  // The first photo's analysis waits; the second answers at once.
  auto held = std::make_shared<StandInHeldAnalysis>();
  StandInBriefCourse slow;
  slow.hold = held;
  // Queued before the choice. The next brief request uses it up, so the second photo finds the
  // queue empty and is answered at once.
  video().nextBriefCourses.push_back(slow);
  chooseFile(writeFile(QStringLiteral("First.png"), pngBytes()));
  // The first analysis must have reached the server before the second photo is chosen; otherwise
  // there would be no late answer to ignore.
  ASSERT_TRUE(test::waitUntil([&] { return held->requested && page->isAnalyzing(); }));
  EXPECT_TRUE(shown("video-creation-brief-analyzing"));
  EXPECT_EQ(labelText("video-creation-brief-analyzing"), "Analyzing product...");
  chooseFile(writeFile(QStringLiteral("Second.png"), pngBytes()));
  waitAnalysed();
  EXPECT_EQ(page->productNameText(), "Second");
  held->release();
  ASSERT_TRUE(test::waitUntil([&] { return held->channel->isClosed(); }));
  QTest::qWait(0);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(page->productNameText(), "Second");
  EXPECT_EQ(page->briefResult()->brief.productName, "Second");

  // A failure of a dropped analysis shows nothing either.
  auto failing = std::make_shared<StandInHeldAnalysis>();
  StandInBriefCourse fail;
  // The held request now ends in an error, so a message that appeared after the release would come
  // from the analysis that was dropped.
  fail.failStatus = 500;
  fail.hold = failing;
  video().nextBriefCourses.push_back(fail);
  chooseFile(writeFile(QStringLiteral("Third.png"), pngBytes()));
  ASSERT_TRUE(test::waitUntil([&] { return failing->requested; }));
  chooseFile(writeFile(QStringLiteral("Fourth.png"), pngBytes()));
  waitAnalysed();
  failing->release();
  ASSERT_TRUE(test::waitUntil([&] { return failing->channel->isClosed(); }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(page->error().has_value());
  EXPECT_EQ(page->productNameText(), "Fourth");
}

TEST_F(ProductImageTest, AFailedAnalysisShowsItsErrorAndNoBrief) {
  open();
  StandInBriefCourse fail;
  fail.failStatus = 502;
  fail.failMessage = QStringLiteral("Analysis is down");
  video().nextBriefCourses.push_back(fail);
  chooseFile(writeFile(QStringLiteral("photo.png"), pngBytes()));
  waitAnalysed();
  EXPECT_FALSE(page->briefResult().has_value());
  // The upload succeeded before the analysis failed, so the photo stays in use and only the brief
  // is absent.
  EXPECT_TRUE(page->productImage().has_value());
  EXPECT_EQ(page->error(), QStringLiteral("Analysis is down"));
}

// Both analyses are for the same storage key, so comparing image keys is not enough to recognise
// the older answer. The page has to tell the choices themselves apart.
TEST_F(ProductImageTest, TheSameGalleryImageTwiceAppliesOnlyTheSecondAnalysis) {
  open();
  ASSERT_FALSE(page->galleryImages().isEmpty());
  const VideoArtifact artifact = page->galleryImages().first();
  video().briefs.insert(artifact.storageKey, briefNamed("Older", StandInJson::array()));
  auto held = std::make_shared<StandInHeldAnalysis>();
  StandInBriefCourse slow;
  slow.hold = held;
  video().nextBriefCourses.push_back(slow);
  tapGalleryImage(0, artifact);
  ASSERT_TRUE(test::waitUntil([&] { return held->requested; }));
  EXPECT_EQ(page->previewUrl(), artifact.url);
  EXPECT_EQ(page->productImage()->key, artifact.storageKey);
  // A gallery image is taken by its key and URL alone: no bytes are held on this side, its size is
  // recorded as 0 and the preview loads the URL.
  EXPECT_EQ(page->productImage()->size, 0);
  EXPECT_TRUE(page->pickedImage()->bytes.isEmpty());
  EXPECT_EQ(find<QWidget>("video-creation-image-preview")->property("source").toString(), "url");
  video().briefs.insert(artifact.storageKey, briefNamed("Newer", StandInJson::array()));
  tapGalleryImage(0, artifact);
  // The first analysis is still held, so the count of two makes sure that the second request has
  // gone out before the flag is looked at.
  ASSERT_TRUE(test::waitUntil([&] { return countOf("POST", kBrief) == 2 && !page->isAnalyzing(); }));
  EXPECT_EQ(page->productNameText(), "Newer");
  held->release();
  ASSERT_TRUE(test::waitUntil([&] { return held->channel->isClosed(); }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(page->productNameText(), "Newer");
  EXPECT_EQ(countOf("POST", kUploads), 0);
}

// ---- the brief card --------------------------------------------------------------------------------

TEST_F(ProductImageTest, OptionPickersShowTheEffectiveIndexAndTheCustomText) {
  open();
  // The storage key is worked out ahead of the upload. If nextUpload were 7, the file would be
  // stored as uploads/7/photo.png and be analysed with this brief. Reading nextUpload after the
  // choice would file it under the wrong key.
  video().briefs.insert(QStringLiteral("uploads/%1/photo.png").arg(media().nextUpload),
                        briefNamed("Lamp", StandInJson::array()));
  chooseAnalysedPhoto();
  // The scripted brief: three palettes, no audiences, one environment, one concept.
  ASSERT_EQ(page->briefResult()->brief.productName, "Lamp");
  // Keys are the label, the shown index and the option count.
  ModalSelectField* palettes = find<ModalSelectField>("Color palette:0:3");
  ASSERT_NE(palettes, nullptr);
  EXPECT_EQ(selectNamed(QStringLiteral("Target audience:")), nullptr);
  ASSERT_NE(find<ModalSelectField>("Environment:0:1"), nullptr);
  ASSERT_NE(find<ModalSelectField>("Ad concept:0:1"), nullptr);
  QStringList labels;
  // The list ends in "Custom", which the count in the picker's name leaves out: four labels, but
  // "Color palette:0:3".
  for (const ModalSelectOption& option : palettes->options()) labels.append(option.label);
  EXPECT_EQ(labels, QStringList({"Warm — Warm neutrals", "Cold", "Bright — Vivid", "Custom"}));
  EXPECT_EQ(find<ModalSelectField>("Ad concept:0:1")->selectedLabel(), "Everyday");

  choose(palettes, QStringLiteral("Bright — Vivid"));
  // The shown index is part of the name, so after this choice the picker is called "Color
  // palette:2:3". It is looked up again below instead of reusing `palettes`.
  ASSERT_TRUE(test::waitUntil([&] { return page->colorPaletteIndex() == 2; }));
  ASSERT_NE(find<ModalSelectField>("Color palette:2:3"), nullptr);
  EXPECT_FALSE(shown("video-creation-custom-color-palette"));
  choose(find<ModalSelectField>("Color palette:2:3"), QStringLiteral("Custom"));
  // -1 stands for "Custom", and only then is the free text field shown.
  ASSERT_TRUE(test::waitUntil([&] { return page->colorPaletteIndex() == -1; }));
  ASSERT_TRUE(shown("video-creation-custom-color-palette"));
  auto* custom = find<QPlainTextEdit>("video-creation-custom-color-palette");
  EXPECT_EQ(custom->placeholderText(), "Enter a custom direction");
  typeInto(custom, QStringLiteral("pastel"));
  EXPECT_EQ(page->customOptionText(0), "pastel");
  // A new brief puts every choice back and empties the custom text.
  chooseFile(writeFile(QStringLiteral("photo.png"), pngBytes()));
  waitAnalysed();
  EXPECT_EQ(page->colorPaletteIndex(), 0);
  EXPECT_EQ(page->customOptionText(0), "");
}

TEST_F(ProductImageTest, AReportedBriefHidesTheWholeCardButStillOffersItsChips) {
  // These live on the stack while the window's report scope points to the controller. The window
  // is therefore reset at the end of the test; TearDown would come too late, after both are gone.
  MemoryPreferences preferences;
  ReportedContentController controller(*auth, preferences);
  test::await(controller.ready().get());
  open();
  new ContentReportScope(window.get(), &controller, nullptr);
  chooseAnalysedPhoto();
  ASSERT_TRUE(shown("video-creation-brief-card"));
  // Hides the brief by the keys of its report target, as a report would. The card is then expected
  // to be removed, not just made invisible, while the suggestions taken from the same brief stay
  // usable.
  test::await(controller.hide(video::briefReportTarget(*page->briefResult()).visibilityKeys()));
  ASSERT_TRUE(test::waitUntil([&] { return !find<QWidget>("video-creation-brief-card"); }));
  EXPECT_EQ(find<QWidget>("video-creation-brief-title"), nullptr);
  EXPECT_TRUE(shown("video-creation-product-name-suggestions"));
  // Removes the scope and the page before the controller they use is disposed.
  window.reset();
  controller.dispose();
}

// ---- the creative fields ----------------------------------------------------------------------------

TEST_F(ProductImageTest, ChipsWriteTheirTextWithTheCursorAtTheEnd) {
  open();
  chooseAnalysedPhoto(QStringLiteral("Mug.png"));
  auto* chip = find<QPushButton>("video-creation-selling-points-suggestion-1");
  ASSERT_NE(chip, nullptr);
  // The chip shows the suggestion's title but writes its text, so "Light" puts "Easy to carry" in
  // the field and leaves the cursor at position 13, behind the last letter.
  EXPECT_EQ(chip->text(), "Light");
  test::hands::press(chip);
  auto* selling = find<QPlainTextEdit>("video-creation-selling-points");
  ASSERT_NE(selling, nullptr);
  EXPECT_EQ(selling->toPlainText(), "Easy to carry");
  EXPECT_EQ(selling->textCursor().position(), QString("Easy to carry").size());
  // Field edits follow the overlays but never the lines.
  EXPECT_EQ(page->subtitleLineTexts(), QStringList({"Mug", "Made to last"}));
  ASSERT_NE(find<QPushButton>("video-creation-product-name-suggestion-0"), nullptr);
  EXPECT_EQ(find<QPushButton>("video-creation-product-name-suggestion-0")->text(), "Mug");
  EXPECT_EQ(labelText("video-creation-product-name-suffix"), "Optional");
  EXPECT_EQ(labelText("video-creation-product-name-label"), "Product name");
  // While analysing the fields and chips are inert.
  auto held = std::make_shared<StandInHeldAnalysis>();
  StandInBriefCourse slow;
  slow.hold = held;
  video().nextBriefCourses.push_back(slow);
  chooseFile(writeFile(QStringLiteral("Mug.png"), pngBytes()));
  ASSERT_TRUE(test::waitUntil([&] { return page->isAnalyzing(); }));
  // A new choice drops the old brief, so its chips go too.
  EXPECT_EQ(find<QWidget>("video-creation-selling-points-suggestion-0"), nullptr);
  // Unlike the chips, these controls stay in place during the analysis and are only disabled, so
  // each must be found first and then be inactive.
  for (const char* name : {"video-creation-product-name", "video-creation-selling-points",
                           "video-creation-subtitle-add", "video-creation-voice", "video-creation-subtitle-restore"}) {
    QWidget* widget = find<QWidget>(name);
    ASSERT_NE(widget, nullptr) << name;
    EXPECT_FALSE(widget->isEnabled()) << name;
  }
  held->release();
  waitAnalysed();
  EXPECT_TRUE(find<QWidget>("video-creation-product-name")->isEnabled());
}

TEST_F(ProductImageTest, SubtitleLinesAddRemoveRestoreAndTheActiveText) {
  open();
  chooseAnalysedPhoto(QStringLiteral("Lamp.png"));
  ASSERT_EQ(page->subtitleLineCount(), 2);
  EXPECT_EQ(labelText("video-creation-subtitle-label-0"), "Subtitle 1");
  EXPECT_EQ(labelText("video-creation-subtitle-hint"), "One subtitle per line; subtitles are added to the final video");
  // Typed text counts once its white space is collapsed; the line is the same editor throughout.
  QPlainTextEdit* typed = line(0);
  // The editor will hold "  a   b", a line break and "c ". Runs of white space, the break
  // included, shrink to one space and the ends are trimmed, which gives the single active line "a
  // b c". The editor keeps what was typed.
  selectAllAndType(typed, QStringLiteral("  a   b"));
  test::drive::key(Qt::Key_Return);
  test::drive::type(QStringLiteral("c "));
  EXPECT_EQ(typed->toPlainText(), "  a   b\nc ");
  EXPECT_EQ(line(0), typed);
  EXPECT_TRUE(typed->isVisible());
  EXPECT_EQ(page->activeSubtitleLines(), QStringList({"a b c", "Made to last"}));
  EXPECT_EQ(page->subtitleScript(), "a b c\nMade to last");
  EXPECT_TRUE(page->subtitlesEdited());

  test::hands::press(find<QPushButton>("video-creation-subtitle-add"));
  test::hands::press(find<QPushButton>("video-creation-subtitle-add"));
  ASSERT_EQ(page->subtitleLineCount(), 4);
  // Four lines are the most the page takes, so at four the add button goes inactive.
  EXPECT_FALSE(find<QPushButton>("video-creation-subtitle-add")->isEnabled());
  // Empty lines are not active.
  EXPECT_EQ(page->activeSubtitleLines().size(), 2);
  for (int i = 3; i > 0; --i) test::hands::press(find<QToolButton>(QStringLiteral("video-creation-subtitle-remove-%1").arg(i)));
  ASSERT_EQ(page->subtitleLineCount(), 1);
  // One line has to remain once there are lines, so its remove button is inactive.
  EXPECT_FALSE(find<QToolButton>("video-creation-subtitle-remove-0")->isEnabled());
  EXPECT_EQ(find<QToolButton>("video-creation-subtitle-remove-0")->toolTip(), "Remove subtitle");

  // Restore takes the fields' texts first.
  selectAllAndType(find<QLineEdit>("video-creation-product-name"), QStringLiteral("Desk Lamp"));
  // Editing the product name alone must not bring lines back; only the restore button rebuilds
  // them.
  EXPECT_EQ(page->subtitleLineCount(), 1);
  test::hands::press(find<QPushButton>("video-creation-subtitle-restore"));
  EXPECT_EQ(page->subtitleLineTexts(), QStringList({"Desk Lamp", "Made to last"}));
  EXPECT_FALSE(page->subtitlesEdited());
  // An empty selling-points field falls back to the brief's first one.
  selectAllAndType(find<QPlainTextEdit>("video-creation-selling-points"), QString());
  test::hands::press(find<QPushButton>("video-creation-subtitle-restore"));
  EXPECT_EQ(page->subtitleLineTexts(), QStringList({"Desk Lamp", "Made to last"}));
}

TEST_F(ProductImageTest, RemovingAMiddleLineKeepsEditedOverlaysByPosition) {
  open();
  chooseAnalysedPhoto(QStringLiteral("Lamp.png"));
  test::hands::press(find<QPushButton>("video-creation-subtitle-add"));
  typeInto(line(2), QStringLiteral("Order today"));
  ASSERT_EQ(page->activeSubtitleLines().size(), 3);
  // The second line's overlay is switched on by hand.
  auto* second = find<QCheckBox>(VideoCreationPageKeys::overlayEnabled(1));
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->isChecked());
  // Ticking an overlay by hand marks the drafts as edited. From then on they are kept instead of
  // being made anew from the lines.
  test::hands::tick(second);
  ASSERT_TRUE(page->textOverlaysEdited());
  // A copy of the three drafts, to compare with after the removal.
  const QList<VideoTextOverlayDraft> before = page->textOverlayDrafts();
  ASSERT_EQ(before.size(), 3);
  EXPECT_TRUE(before[1].enabled);
  EXPECT_TRUE(before[2].enabled);
  test::hands::press(find<QToolButton>("video-creation-subtitle-remove-1"));
  EXPECT_EQ(page->subtitleLineTexts(), QStringList({"Lamp", "Order today"}));
  ASSERT_EQ(page->textOverlayDrafts().size(), 2);
  EXPECT_EQ(page->textOverlayDrafts()[0], before[0]);
  EXPECT_EQ(page->textOverlayDrafts()[1], before[1]);
  EXPECT_TRUE(find<QCheckBox>(VideoCreationPageKeys::overlayEnabled(1))->isChecked());
  EXPECT_EQ(find<QLabel>("video-creation-overlay-text-1")->text(), before[1].text);
}

TEST_F(ProductImageTest, EditStyleOpensTheEditorAndSaveKeepsTheDraft) {
  open();
  chooseAnalysedPhoto(QStringLiteral("Lamp.png"));
  auto* edit = find<QPushButton>(VideoCreationPageKeys::overlayEdit(0));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text(), "Edit style");
  test::hands::press(edit);
  VideoTextOverlayEditor* editor = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    editor = window->findChild<VideoTextOverlayEditor*>();
    return editor && editor->isVisible();
  }));
  // Copied before the press, because the editor may be gone once the draft is saved.
  const VideoTextOverlayDraft shownDraft = editor->editedDraft();
  EXPECT_EQ(shownDraft, page->textOverlayDrafts()[0]);
  auto* save = editor->findChild<QPushButton*>(QStringLiteral("video-creation-overlay-save"));
  ASSERT_NE(save, nullptr);
  test::hands::press(save);
  // Saving marks the overlays as edited even when nothing was changed in the editor.
  ASSERT_TRUE(test::waitUntil([&] { return page->textOverlaysEdited(); }));
  EXPECT_EQ(page->textOverlayDrafts()[0], shownDraft);
}

TEST_F(ProductImageTest, TheVoiceFieldAndItsChineseLabels) {
  open();
  chooseAnalysedPhoto();
  auto* voice = find<ModalSelectField>("video-creation-voice");
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(voice->label(), "Voice profile");
  EXPECT_EQ(voice->selectedLabel(), "AI recommended");
  QStringList labels;
  for (const ModalSelectOption& option : voice->options()) labels.append(option.label);
  EXPECT_EQ(labels, QStringList({"AI recommended", "Fresh female", "Warm female", "Confident male", "Premium male"}));
  choose(voice, QStringLiteral("Warm female"));
  ASSERT_TRUE(test::waitUntil([&] { return page->audioProfileId() == QStringLiteral("warm_female"); }));
  // Choosing a voice rebuilds the page, so the field is looked up again instead of being read
  // through `voice`.
  EXPECT_EQ(find<ModalSelectField>("video-creation-voice")->selectedLabel(), "Warm female");
}

TEST_F(ProductImageTest, ChineseTextsAndTheNarrowRows) {
  open(420, chineseStrings);
  EXPECT_EQ(find<QPushButton>("video-creation-choose-image")->text(), "选择商品图片");
  EXPECT_EQ(find<QPushButton>("video-creation-choose-gallery-image")->text(), "从素材库选择");
  // The refusal comes first, to see the error in Chinese; the photo chosen after it is then
  // accepted as usual.
  chooseFile(writeFile(QStringLiteral("scan.gif"), pngBytes()), false);
  ASSERT_TRUE(test::waitUntil([&] { return page->error() == QStringLiteral("请选择图片文件。"); }));
  chooseFile(writeFile(QStringLiteral("灯.png"), pngBytes()));
  waitAnalysed();
  EXPECT_EQ(jsonText(last("POST", kBrief)->json, "locale"), "zh");
  EXPECT_EQ(find<QPushButton>("video-creation-choose-image")->text(), "更换图片");
  auto* voice = find<ModalSelectField>("video-creation-voice");
  EXPECT_EQ(voice->selectedLabel(), "AI 自动匹配");
  EXPECT_EQ(voice->options()[1].label, "清新女声");
  EXPECT_EQ(find<QPushButton>("video-creation-subtitle-restore")->text(), "恢复推荐");
  EXPECT_EQ(labelText("video-creation-subtitle-label-0"), "字幕 1");
  // Under 360 px the button goes under its title.
  QWidget* header = find<QWidget>("video-creation-subtitle-header");
  // The header has no useful width until its first layout, and a width of 0 would pass the check
  // for under 360 without proving anything.
  ASSERT_TRUE(test::waitUntil([&] { return header->width() > 0; }));
  EXPECT_LT(header->width(), 360);
  EXPECT_TRUE(header->property("stacked").toBool());
  window->resize(760, 1000);
  ASSERT_TRUE(test::waitUntil([&] {
    // Looked up on each try, since the header may be replaced when the rows change their
    // arrangement.
    QWidget* wide = find<QWidget>("video-creation-subtitle-header");
    return wide && wide->width() >= 360 && !wide->property("stacked").toBool();
  }));
}

// ---- the gallery --------------------------------------------------------------------------------------

TEST(VideoGalleryMergeTest, ARepeatedKeyKeepsItsFirstPlaceWithTheLaterData) {
  auto artifact = [](const char* key, const char* name, const char* type = "image/png") {
    VideoArtifact a;
    a.storageKey = QString::fromLatin1(key);
    a.name = QString::fromLatin1(name);
    a.mimeType = QString::fromLatin1(type);
    a.url = QStringLiteral("https://x/") + a.name;
    return a;
  };
  // Traced through: a1 and b1 are there; c1 is added at the end; a2 takes the place of a1; the
  // video is skipped; c2 takes the place of c1. The result is a2, b1, c2.
  const QList<VideoArtifact> merged = video::mergeGalleryImages(
      {artifact("a", "a1"), artifact("b", "b1")},
      {artifact("c", "c1"), artifact("a", "a2"), artifact("v", "clip", "video/mp4"), artifact("c", "c2")});
  QStringList names;
  for (const VideoArtifact& a : merged) names.append(a.name);
  EXPECT_EQ(names, QStringList({"a2", "b1", "c2"}));
}

TEST_F(ProductImageTest, TheGalleryLoadsMoreAndATapTakesTheImage) {
  // The last page repeats the storage key of the newest image under a new name.
  auto& gallery = media().gallery(orgId);
  for (const test::StandInMediaArtifact& artifact : gallery) {
    if (!artifact.mimeType.startsWith(QLatin1String("image/"))) continue;
    test::StandInMediaArtifact repeat = artifact;
    repeat.id += QStringLiteral("-again");
    repeat.name = QStringLiteral("renamed-") + repeat.name;
    gallery.push_back(repeat);
    // The loop must end here: adding to the list while walking through it can invalidate the
    // iteration. `repeat` is a copy for the same reason.
    break;
  }
  open();
  const QList<VideoArtifact> first = page->galleryImages();
  ASSERT_FALSE(first.isEmpty());
  ASSERT_TRUE(page->galleryHasMore());
  test::hands::press(find<QPushButton>("video-creation-choose-gallery-image"));
  VideoImageGallerySheet* sheet = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    sheet = window->findChild<VideoImageGallerySheet*>();
    return sheet && sheet->isVisible();
  }));
  EXPECT_EQ(sheet->findChild<QLabel*>("video-image-gallery-title")->text(), "Media gallery");
  EXPECT_EQ(sheet->model()->rowCount(), first.size());
  EXPECT_EQ(sheet->loadMoreButton()->text(), "Load more");
  test::hands::press(sheet->loadMoreButton());
  // Loading can also end without new images, so the list must have grown as well.
  ASSERT_TRUE(test::waitUntil([&] { return !sheet->isLoadingMore() && sheet->images().size() > first.size(); }));
  // The repeated key shows once, at its first place, with the later name.
  const QList<VideoArtifact>& merged = sheet->images();
  int renamedAt = -1;
  for (int i = 0; i < merged.size(); ++i) {
    EXPECT_TRUE(merged[i].isImage());
    if (merged[i].name.startsWith(QStringLiteral("renamed-"))) {
      EXPECT_EQ(renamedAt, -1);
      renamedAt = i;
    }
  }
  ASSERT_GE(renamedAt, 0);
  // An index inside the first page shows that the later data went to the old place and was not
  // added at the end.
  ASSERT_LT(renamedAt, first.size());
  EXPECT_EQ(merged[renamedAt].storageKey, first[renamedAt].storageKey);
  EXPECT_EQ(merged[renamedAt].name, QStringLiteral("renamed-") + first[renamedAt].name);
  int sameKey = 0;
  for (const VideoArtifact& image : merged) sameKey += image.storageKey == first[renamedAt].storageKey ? 1 : 0;
  EXPECT_EQ(sameKey, 1);
  EXPECT_EQ(sheet->model()->rowCount(), merged.size());
  // The page's own list is not touched.
  EXPECT_EQ(page->galleryImages().size(), first.size());

  // Tapping a cell takes that image as the product photo.
  QListView* grid = sheet->grid();
  const QModelIndex second = sheet->model()->index(1);
  // Taken from the model before the tap, because the tap closes the sheet.
  const VideoArtifact chosen = second.data(VideoGalleryImageModel::kArtifactRole).value<VideoArtifact>();
  tapCell(grid, second);
  ASSERT_TRUE(test::waitUntil([&] { return page->productImage() && page->productImage()->key == chosen.storageKey; }));
  waitAnalysed();
  EXPECT_TRUE(page->briefResult().has_value());
  EXPECT_EQ(page->previewUrl(), chosen.url);
}

TEST_F(ProductImageTest, APageOfVideosOnlyMovesTheCursorAndAFailureIsSilent) {
  open();
  // The only entry is a video, which the gallery does not list, so this page adds no images but
  // still brings a new cursor.
  StandInJson video = {{"storageKey", "generated/v.mp4"}, {"name", "v.mp4"}, {"mimeType", "video/mp4"},
                       {"url", "https://x/v.mp4"}, {"sourceType", "generated"}};
  answer("GET", kArtifacts,
         StandInReply::json({{"data", StandInJson::array({video})}, {"hasMore", true}, {"nextCursor", "cursor-99"}}));
  // The sheet in a window of its own; Load more pressed, each time until its request is answered.
  QWidget host;
  host.resize(900, 800);
  theme.provide(&host);
  new AppStringsScope(&host, englishStrings);
  auto* column = new QVBoxLayout(&host);
  // The sheet is on the stack although it has a parent. It must be declared after `host`, so that
  // it is destroyed first and the host does not try to delete it.
  VideoImageGallerySheet sheet(*service, page->galleryImages(), QStringLiteral("cursor-24"), true, &host);
  column->addWidget(&sheet);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  auto loadMore = [&] {
    // The count shows that the press led to a request and the flag that its answer was handled. A
    // failed request satisfies both too.
    const int asked = countOf("GET", kArtifacts);
    test::hands::press(sheet.loadMoreButton());
    ASSERT_TRUE(test::waitUntil([&] { return countOf("GET", kArtifacts) > asked && !sheet.isLoadingMore(); }));
  };
  const qsizetype before = sheet.images().size();
  loadMore();
  EXPECT_EQ(sheet.images().size(), before);
  // The cursor has to move even when no image was added; otherwise the next press would ask for
  // the same page again.
  EXPECT_EQ(sheet.cursor(), QStringLiteral("cursor-99"));
  EXPECT_TRUE(sheet.hasMore());
  server().injectFault("GET", QString::fromLatin1(kArtifacts), StandInFault::httpError(500, nullptr, 1));
  loadMore();
  // After a failure the cursor stays where it was and the button stays active, so pressing again
  // repeats the same request.
  EXPECT_EQ(sheet.cursor(), QStringLiteral("cursor-99"));
  EXPECT_FALSE(sheet.isLoadingMore());
  EXPECT_TRUE(sheet.loadMoreButton()->isEnabled());
  // The reply claims that there is more but gives no cursor to ask with. The sheet has to treat
  // this as the end and hide the button.
  answer("GET", kArtifacts, StandInReply::json({{"data", StandInJson::array()}, {"hasMore", true}, {"nextCursor", nullptr}}));
  loadMore();
  EXPECT_FALSE(sheet.hasMore());
  EXPECT_TRUE(sheet.loadMoreButton()->isHidden());
}

TEST_F(ProductImageTest, TheImagePreviewPageUsesTheArtifact) {
  open();
  // The first image among the result column's recent files, opened from its card.
  VideoHistorySheet* recent = page->embeddedHistorySheet();
  ASSERT_NE(recent, nullptr);
  QWidget* card = nullptr;
  VideoArtifact artifact;
  // Cards carry only a storage key, so each visible one is matched with the page's recent
  // artifacts to learn whether it is an image. The `!card` test keeps the first match, and
  // `artifact` keeps its data for the check after the preview has closed.
  for (QWidget* shown : recent->findChildren<QWidget*>(QStringLiteral("video-history-artifact-card"))) {
    for (const VideoArtifact& a : page->recentArtifacts()) {
      if (!card && shown->isVisible() && a.isImage() && a.storageKey == shown->property("storageKey").toString()) {
        card = shown;
        artifact = a;
      }
    }
  }
  ASSERT_NE(card, nullptr);
  test::hands::press(card);
  ASSERT_TRUE(test::waitUntil([&] { return find<QWidget>("video-image-preview") != nullptr; }));
  auto* use = find<QPushButton>("video-image-preview-use");
  ASSERT_NE(use, nullptr);
  EXPECT_EQ(use->text(), "Use as product image");
  EXPECT_EQ(find<QToolButton>("video-image-preview-download")->toolTip(), "Download");
  test::hands::press(use);
  ASSERT_TRUE(test::waitUntil([&] { return page->productImage() && page->productImage()->key == artifact.storageKey; }));
  // Using the image also has to close the preview, not just set the product photo.
  ASSERT_TRUE(test::waitUntil([&] { return !find<QWidget>("video-image-preview"); }));
  waitAnalysed();
}

}  // namespace
}  // namespace vorlix

namespace vorlix {
namespace {

// The full-page preview of an image from the result column, in both themes and languages.
TEST_F(ProductImageTest, TheImagePreviewPassesTheScreenLint) {
  for (const bool chinese : {false, true}) {
    // Each language gets a window of its own, as the texts are attached when the window is built.
    // Both themes are then checked on the same open preview.
    open(1100, chinese ? chineseStrings : englishStrings);
    VideoHistorySheet* recent = page->embeddedHistorySheet();
    ASSERT_NE(recent, nullptr);
    QWidget* card = nullptr;
    for (QWidget* shown : recent->findChildren<QWidget*>(QStringLiteral("video-history-artifact-card"))) {
      for (const VideoArtifact& a : page->recentArtifacts()) {
        if (!card && shown->isVisible() && a.isImage() && a.storageKey == shown->property("storageKey").toString()) {
          card = shown;
        }
      }
    }
    ASSERT_NE(card, nullptr);
    test::hands::press(card);
    QWidget* preview = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (preview = find<QWidget>("video-image-preview")) && preview->isVisible(); }));
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
      const QString way =
          QStringLiteral("1100 %1 %2").arg(brightness == Brightness::dark ? "dark" : "light", chinese ? "zh" : "en");
      SCOPED_TRACE(way.toStdString());
      theme.setBrightness(brightness);
      // The switch of theme has to settle before the lint looks at the screen, or it would judge a
      // state in between.
      test::drive::comeToRest(preview);
      test::LintContext context;
      context.screen = QStringLiteral("video-image-preview");
      context.way = way;
      context.area = QStringLiteral("video");
      context.content = preview;
      context.contentOnly = true;
      context.chinese = chinese;
      QStringList problems;
      // Findings are gathered as text and compared with an empty list, so one failure message
      // names them all, with the widget and the rule.
      for (const test::LintFinding& f : test::lintScreen(window.get(), context)) {
        problems << f.widget + QStringLiteral(" [") + test::lintRuleName(f.rule) + QStringLiteral("] ") + f.detail;
      }
      EXPECT_EQ(problems, QStringList{});
    }
    // The theme belongs to the fixture, not to the window, so without this the next language would
    // open in dark.
    theme.setBrightness(Brightness::light);
    window.reset();
  }
}

TEST_F(ProductImageTest, ResetEmptiesThePhotoTheFieldsAndTheLines) {
  open();
  chooseAnalysedPhoto(QStringLiteral("Lamp.png"));
  typeInto(find<QPlainTextEdit>("video-creation-motion"), QStringLiteral("pan"));
  ASSERT_EQ(page->subtitleLineCount(), 2);
  test::hands::press(find<QPushButton>("video-creation-reset"));
  // The photo must be gone as well as the flag cleared, because the flag alone may still be false
  // just after the press.
  ASSERT_TRUE(test::waitUntil([&] { return !page->isResetting() && !page->pickedImage().has_value(); }));
  EXPECT_FALSE(page->productImage().has_value());
  EXPECT_FALSE(page->briefResult().has_value());
  EXPECT_EQ(page->subtitleLineCount(), 0);
  EXPECT_TRUE(page->textOverlayDrafts().isEmpty());
  EXPECT_FALSE(page->subtitlesEdited());
  EXPECT_EQ(page->productNameText(), "");
  // Reset also clears the motion, the one text that a new brief leaves alone.
  EXPECT_EQ(page->motionText(), "");
  EXPECT_EQ(find<QPushButton>("video-creation-choose-image")->text(), "Choose product image");
  EXPECT_TRUE(shown("video-creation-choose-image-hint"));
  EXPECT_FALSE(shown("video-creation-creative-card"));
}

TEST_F(ProductImageTest, TheFieldBeingTypedInKeepsItsFocusAcrossARebuild) {
  open();
  chooseAnalysedPhoto(QStringLiteral("Lamp.png"));
  // Qt gives keyboard focus only to widgets in the active window, so without this hasFocus() could
  // stay false whatever the page does.
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  auto* name = find<QLineEdit>("video-creation-product-name");
  // Clicked into, the cursor taken two letters in.
  test::hands::press(name);
  test::drive::key(Qt::Key_Home);
  test::drive::key(Qt::Key_Right);
  test::drive::key(Qt::Key_Right);
  ASSERT_TRUE(test::waitUntil([&] { return name->hasFocus() && name->cursorPosition() == 2; }));
  // Choosing a voice rebuilds the page.
  choose(find<ModalSelectField>("video-creation-voice"), QStringLiteral("Fresh female"));
  ASSERT_TRUE(test::waitUntil([&] { return page->audioProfileId() == QStringLiteral("fresh_female"); }));
  // Opening the voice menu took the focus away, so the field is clicked again before the rebuild
  // that matters.
  test::hands::press(name);
  ASSERT_TRUE(test::waitUntil([&] { return name->hasFocus(); }));
  // A rebuild while the field has the focus (a press elsewhere would take it).
  QWidget* cardBefore = find<QWidget>("video-creation-creative-card");
  QEvent change(QEvent::LanguageChange);
  // sendEvent delivers the event before it returns, so the rebuild can be checked on the next line
  // without a wait.
  QApplication::sendEvent(page, &change);
  // Proves that a rebuild took place; if the old card had stayed, the focus checks below would
  // pass without testing anything.
  EXPECT_NE(find<QWidget>("video-creation-creative-card"), cardBefore);
  EXPECT_TRUE(name->hasFocus());
  // The same editor must be carried into the new card. Giving a widget a new parent hides it and
  // can cost it the focus, so both visibility and focus are checked.
  EXPECT_EQ(find<QLineEdit>("video-creation-product-name"), name);
  EXPECT_TRUE(name->isVisible());
}

}  // namespace
}  // namespace vorlix
