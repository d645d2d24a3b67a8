// The object scanner as it is drawn: readable white on its black view in both themes, in the
// user's language from its first message, a details sheet that fits its modal, and chips, torch
// and shutter that show what they are doing. Opened and used through the window as a person does.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <QPointer>

#include <atomic>

#include "app/features/chat/chat_attachment_sheet.h"
#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/object_recognition_views.h"
#include "app/features/chat/object_scanner_page.h"
#include "app/platform/desktop/desktop_modal.h"
#include "tests/chatpage/chat_page_fixture.h"
#include "tests/support/fake_camera_facility.h"
#include "tests/support/screen_lint.h"
#include "tests/support/standin/media_routes.h"
#include "tests/support/test_driver.h"

namespace vorlix::test {
namespace {

// Counts Qt's complaints about a point size, which a font scaled from a pixel-sized one gives.
std::atomic<int> pointSizeWarnings{0};
// The handler that was in place before the counting one: messages are passed on to it, and
// TearDown puts it back.
QtMessageHandler previousHandler = nullptr;
// Qt takes a plain function pointer, which can carry no state, so the counter and the previous
// handler live at namespace scope. The counter is atomic because messages can be logged from any
// thread. Every message is still forwarded, so counting hides nothing from the test log.
void countPointSizeWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("Point size <= 0"))) ++pointSizeWarnings;
  if (previousHandler) previousHandler(type, context, message);
}

// The chat page fixture with fake cameras, a counter for font warnings and helpers that reach the
// scanner by clicking and then judge what is drawn. The base class's SetUp and TearDown enclose
// this class's own, so the message handler is replaced just while a test body runs.
class ScannerScreenTest : public ChatPageTest {
 protected:
  void SetUp() override {
    ChatPageTest::SetUp();
    previousHandler = qInstallMessageHandler(countPointSizeWarnings);
    // Reset after the base set-up, so warnings from there or from an earlier test are not counted
    // against this one.
    pointSizeWarnings = 0;
  }
  void TearDown() override {
    // Must be undone before the next test: installing the handler a second time would save it as
    // its own predecessor, and each message would then call it without end.
    qInstallMessageHandler(previousHandler);
    ChatPageTest::TearDown();
  }
  ChatPageOptions options() override {
    ChatPageOptions o = ChatPageTest::options();
    o.cameras = &cameras;
    return o;
  }

  // Chat, "+", the scan row: the scanner as a person opens it.
  ObjectScannerPage* openScanner() {
    ChatPage* page = openPage();
    // The fatal assertions return without a value and so cannot be used in a function that returns
    // a pointer. Failures come back as null instead, and each caller asserts on that.
    if (!settled(page)) return nullptr;
    drive::click(page->composer()->attachButton());
    AttachmentActionTile* row = nullptr;
    if (!waitUntil([&] {
          for (auto* candidate : window->findChildren<AttachmentActionTile*>(QStringLiteral("chat-page-scan-object"))) {
            // The sheet's tile is accepted once it is visible, since a hidden one of the same name
            // could not be clicked.
            if (candidate->isVisible()) row = candidate;
          }
          return row != nullptr;
        })) {
      return nullptr;
    }
    drive::scrollIntoView(row);
    drive::click(row);
    ObjectScannerPage* scanner = nullptr;
    waitUntil([&] {
      scanner = window->findChild<ObjectScannerPage*>();
      // Waits for start-up to end, not for it to succeed. A scanner showing a camera error is
      // returned too, which the test without a camera depends on; a test that needs the camera
      // checks controller() itself.
      return scanner && scanner->isVisible() && !scanner->initializing();
    });
    return scanner;
  }

  // The lint's contrast findings on the scanner's own texts.
  QStringList contrastFindings(ObjectScannerPage* scanner, bool chinese) {
    // Running animations are left to finish first, so colours are judged as the user finally sees
    // them and not halfway through a fade.
    drive::comeToRest(window.get());
    LintContext context;
    context.screen = QStringLiteral("object-scanner");
    context.area = QStringLiteral("scanner");
    context.content = scanner;
    context.contentOnly = true;
    context.chinese = chinese;
    QStringList out;
    for (const LintFinding& f : lintScreen(window.get(), context)) {
      // Language findings are taken along with contrast, so text left in the wrong language for
      // the chinese flag is reported here too.
      if (f.rule == LintRule::contrast || f.rule == LintRule::language) out << f.widget + QStringLiteral(": ") + f.detail;
    }
    return out;
  }

  // An absent or hidden label reads as an empty string, so one comparison checks both the text and
  // that it is on screen.
  QString shown(QWidget* root, const char* name) {
    auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    return label && label->isVisible() ? label->text() : QString();
  }

  // Sets all ten optional values, the fullest sheet the scanner can show, so the layout is tested
  // at its tallest. The count of labels checked in the details test depends on this.
  static ObjectRecognitionResult everyRow(const char* title) {
    ObjectRecognitionResult r;
    r.title = QString::fromUtf8(title);
    r.summary = QStringLiteral("A glazed stoneware mug with a wide handle, sitting on a wooden desk.");
    r.category = QStringLiteral("Kitchenware");
    r.brand = QStringLiteral("Hearth & Kiln");
    r.model = QStringLiteral("HK-12");
    r.colors = {QStringLiteral("cream"), QStringLiteral("brown")};
    r.materials = {QStringLiteral("stoneware")};
    r.visibleText = {QStringLiteral("HK")};
    r.barcode = QStringLiteral("4006381333931");
    r.condition = QStringLiteral("Lightly used");
    r.possibleUses = {QStringLiteral("coffee"), QStringLiteral("tea"), QStringLiteral("pen holder")};
    r.uncertainties = {QStringLiteral("capacity")};
    return r;
  }

  // options() gives out this member's address, so a test can change the camera list or hold a
  // picture after the page is open.
  FakeCameraFacility cameras;
};

// The scanner's view is black in every theme, so its texts are white in every theme, and the
// first error is in the UI's language and follows a live switch.
TEST_F(ScannerScreenTest, WithoutACameraTheErrorReadsWhiteAndInTheUiLanguage) {
  const struct {
    Brightness brightness;
    const char* way;
  } ways[] = {{Brightness::light, "light"}, {Brightness::dark, "dark"}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    theme.setBrightness(way.brightness);
    // Set on each pass, because the pass before ended in English.
    stringsScope->setStrings(chineseStrings);
    // An empty list makes start-up fail with the no-camera error, the first text the user would
    // see.
    cameras.cameras.clear();
    ObjectScannerPage* scanner = openScanner();
    ASSERT_NE(scanner, nullptr);
    ASSERT_TRUE(waitUntil([&] { return scanner->cameraError().has_value(); }));
    EXPECT_EQ(shown(scanner, "object-scanner-error"), QStringLiteral("未找到可用摄像头。"));
    EXPECT_EQ(shown(scanner, "object-scanner-title"), QStringLiteral("物品识别"));
    EXPECT_EQ(contrastFindings(scanner, true), QStringList{});

    // Switches the language while the error is showing. The page must word the same error anew
    // without a retry, so it cannot just keep the text it first displayed.
    stringsScope->setStrings(englishStrings);
    ASSERT_TRUE(waitUntil([&] { return shown(scanner, "object-scanner-error") == QStringLiteral("No camera is available."); }));
    EXPECT_EQ(scanner->findChild<QPushButton*>(QStringLiteral("object-scanner-retry"))->text(), QStringLiteral("Retry"));
    // The lint runs again after the switch, now expecting English, so a text that stayed Chinese
    // is caught as well as a faint one.
    EXPECT_EQ(contrastFindings(scanner, false), QStringList{});
    drive::click(scanner->findChild<QToolButton*>(QStringLiteral("object-scanner-close")));
    ASSERT_TRUE(waitUntil([&] { return window->findChild<ObjectScannerPage*>() == nullptr; }));
    // The scanner has gone by now, so this takes away the chat page under it and the next pass
    // opens its own in the other theme.
    navigator->pop();
  }
}

// A recognised object's sheet lies inside its modal in a short and a tall window: a large
// title, whole labels and a "Scan another object" that can be pressed.
TEST_F(ScannerScreenTest, TheDetailsSheetFitsItsModal) {
  cameras.cameras = {{QStringLiteral("cam"), QStringLiteral("Camera"), CameraLensDirection::back}};
  // The short window is the hard case, where a sheet with all its rows may need more height than
  // the modal has; the tall one checks that nothing depends on being squeezed.
  for (const int height : {760, 900}) {
    SCOPED_TRACE(height);
    window->resize(1100, height);
    auto& answers = env.platform.state().feature<StandInMediaData>().recognitionAnswers;
    // An answer left over from the pass before would come first and put the wrong titles in the
    // slots.
    answers.clear();
    // One answer for each of the two photos, with different titles: an equal title would replace
    // the first label, and the second chip this test clicks would not appear.
    for (const char* title : {"Ceramic mug", "Desk lamp"}) {
      const ObjectRecognitionResult r = everyRow(title);
      // The lists below are written out by hand and not taken from r, so they have to be changed
      // together with everyRow().
      StandInJson recognition = {{"title", r.title.toStdString()},
                                 {"summary", r.summary.toStdString()},
                                 {"category", r.category->toStdString()},
                                 {"brand", r.brand->toStdString()},
                                 {"model", r.model->toStdString()},
                                 {"colors", StandInJson::array({"cream", "brown"})},
                                 {"materials", StandInJson::array({"stoneware"})},
                                 {"visibleText", StandInJson::array({"HK"})},
                                 {"barcode", r.barcode->toStdString()},
                                 {"condition", r.condition->toStdString()},
                                 {"possibleUses", StandInJson::array({"coffee", "tea", "pen holder"})},
                                 {"uncertainties", StandInJson::array({"capacity"})}};
      answers.push_back(StandInJson{{"body", StandInJson{{"recognition", recognition}}}});
    }
    ObjectScannerPage* scanner = openScanner();
    ASSERT_NE(scanner, nullptr);
    auto* shutter = scanner->findChild<QToolButton*>(QStringLiteral("object-scanner-manual-capture"));
    drive::click(shutter);
    // The second press waits until the first picture has been taken, so that each press yields its
    // own photo.
    ASSERT_TRUE(waitUntil([&] { return !scanner->capturing(); }));
    drive::click(shutter);
    QAbstractButton* tag = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      // The second chip belongs to the second answer, which is why the sheet is expected to say
      // "Desk lamp" and not "Ceramic mug".
      tag = scanner->findChild<QAbstractButton*>(QStringLiteral("object-scanner-recognition-tag-secondary"));
      return tag && tag->isVisible();
    }));
    drive::click(tag);
    QWidget* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      sheet = window->findChild<ObjectRecognitionDetailsSheet*>();
      return sheet && sheet->isVisible();
    }));
    // Geometry is measured once the modal has stopped moving; a box read during its entrance would
    // give a passing position.
    drive::comeToRest(window.get());
    auto* panel = window->findChild<DesktopModalPanel*>();
    ASSERT_NE(panel, nullptr);
    // Panel and sheet have different parents, so their own coordinates cannot be compared. Both
    // are mapped to the window first, and the button's box further down is too.
    const QRect panelBox(panel->mapTo(window.get(), QPoint(0, 0)), panel->size());
    const QRect sheetBox(sheet->mapTo(window.get(), QPoint(0, 0)), sheet->size());
    EXPECT_TRUE(panelBox.contains(sheetBox)) << "sheet " << sheetBox.y() << "+" << sheetBox.height() << " in panel "
                                             << panelBox.y() << "+" << panelBox.height();

    auto* title = sheet->findChild<QLabel*>(QStringLiteral("object-scanner-recognition-result-title"));
    auto* summary = sheet->findChild<QLabel*>(QStringLiteral("object-scanner-recognition-summary"));
    ASSERT_TRUE(title && summary);
    EXPECT_EQ(title->text(), QStringLiteral("Desk lamp"));
    // QFontInfo reports the size of the font really used, whereas QFont::pixelSize() gives -1 for
    // a font whose size was set in points.
    EXPECT_GT(QFontInfo(title->font()).pixelSize(), QFontInfo(summary->font()).pixelSize());
    EXPECT_TRUE(title->font().bold());

    // Every label whole: wrapped labels are as tall as their text needs.
    const QList<QLabel*> labels = sheet->findChildren<QLabel*>(QStringLiteral("object-scanner-detail-label"));
    // One label for each optional value in everyRow(): category, brand, model, colors, materials,
    // visible text, barcode, condition, possible uses and uncertainties.
    ASSERT_EQ(labels.size(), 10);
    for (QLabel* label : labels) {
      EXPECT_LE(label->heightForWidth(label->width()), label->height()) << label->text().toStdString();
      EXPECT_TRUE(label->font().bold()) << label->text().toStdString();
    }
    LintContext context;
    context.screen = QStringLiteral("recognition-details");
    context.area = QStringLiteral("scanner");
    context.content = sheet;
    context.contentOnly = true;
    QStringList problems;
    for (const LintFinding& f : lintScreen(window.get(), context)) {
      if (f.rule == LintRule::clipped || f.rule == LintRule::contrast) problems << f.widget + QStringLiteral(": ") + f.detail;
    }
    // Comparing with an empty list, instead of testing isEmpty(), prints the findings when this
    // fails.
    EXPECT_EQ(problems, QStringList{});

    auto* again = sheet->findChild<QPushButton*>(QStringLiteral("object-scanner-scan-another"));
    ASSERT_NE(again, nullptr);
    const QRect againBox(again->mapTo(window.get(), QPoint(0, 0)), again->size());
    // Lying within the sheet's box does not prove that the button can be seen, which is why its
    // visible region is checked as well.
    EXPECT_TRUE(sheetBox.contains(againBox));
    EXPECT_GE(again->height(), 52);
    // visibleRegion() leaves out what parent widgets clip away, so a button partly cut off by its
    // surroundings has a smaller region than its own size.
    EXPECT_TRUE(again->visibleRegion().boundingRect().size() == again->size()) << "wholly shown";
    // The sheet may be deleted on closing, so the wait below goes through a guarded pointer and
    // not through sheet.
    QPointer<QWidget> kept(sheet);
    drive::click(again);
    ASSERT_TRUE(waitUntil([&] { return kept.isNull() || !kept->isVisible(); }));
    EXPECT_TRUE(scanner->isVisible() && scanner->controller()) << "back to the camera";
    drive::click(scanner->findChild<QToolButton*>(QStringLiteral("object-scanner-close")));
    ASSERT_TRUE(waitUntil([&] { return window->findChild<ObjectScannerPage*>() == nullptr; }));
    navigator->pop();
  }
  // Checked after both heights, so it covers all the fonts made while opening two scanners and two
  // sheets.
  EXPECT_EQ(pointSizeWarnings.load(), 0);
}

// The torch shows whether it is on, the shutter turns a spinner while the picture is taken, and
// a label's chip is the same widget when another answer lands, so a click on it is not lost.
TEST_F(ScannerScreenTest, TorchShutterAndLabelsShowWhatTheyAreDoing) {
  cameras.cameras = {{QStringLiteral("cam"), QStringLiteral("Camera"), CameraLensDirection::back}};
  ObjectScannerPage* scanner = openScanner();
  ASSERT_NE(scanner, nullptr);
  // openScanner() also returns a page that stopped with an error, so the camera is confirmed
  // before the torch is tried.
  ASSERT_TRUE(waitUntil([&] { return scanner->controller() != nullptr; }));
  auto* torch = scanner->findChild<QToolButton*>(QStringLiteral("object-scanner-torch"));
  ASSERT_TRUE(torch && torch->isEnabled());
  drive::comeToRest(window.get());
  // A picture of the resting button while off, to compare with the one taken after the click. Both
  // are grabbed at rest, so a difference cannot come from an unfinished animation.
  const QImage off = torch->grab().toImage();
  drive::click(torch);
  ASSERT_TRUE(waitUntil([&] { return scanner->torchEnabled(); }));
  drive::comeToRest(window.get());
  EXPECT_NE(torch->grab().toImage(), off) << "the torch looks the same on and off";
  // Turned off again, which also shows that the button works in both directions.
  drive::click(torch);
  ASSERT_TRUE(waitUntil([&] { return !scanner->torchEnabled(); }));

  // Holds the picture back so that the capture stays in progress; otherwise it could be over
  // between two polls and the spinner would be missed.
  cameras.shared->holdPicture = true;
  auto* shutter = scanner->findChild<QToolButton*>(QStringLiteral("object-scanner-manual-capture"));
  drive::click(shutter);
  // Looked up once and used for both waits: the spinner is expected to be one lasting widget that
  // is shown and hidden.
  auto* spinner = scanner->findChild<QWidget*>(QStringLiteral("object-scanner-capturing"));
  ASSERT_NE(spinner, nullptr);
  ASSERT_TRUE(waitUntil([&] { return scanner->capturing() && spinner->isVisible(); }));
  EXPECT_EQ(shown(scanner, "object-scanner-status"), QStringLiteral("Capturing object…"));
  // Letting the picture through must end the capture and hide the spinner, or the shutter would
  // look busy for good.
  cameras.shared->holdPicture = false;
  ASSERT_TRUE(waitUntil([&] { return !scanner->capturing() && !spinner->isVisible(); }));

  QAbstractButton* first = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    first = scanner->findChild<QAbstractButton*>(QStringLiteral("object-scanner-recognition-tag"));
    return first && first->isVisible();
  }));
  // Taken before the second photo, to be compared with the title of the sheet that this chip opens
  // at the end.
  const QString firstTitle = first->toolTip();
  // A second photo's answer arrives: the first chip stays the same widget, so a press that
  // began on it still ends on it.
  QPointer<QAbstractButton> kept(first);
  drive::click(shutter);
  ASSERT_TRUE(waitUntil([&] {
    auto* second = scanner->findChild<QAbstractButton*>(QStringLiteral("object-scanner-recognition-tag-secondary"));
    // A second chip appears if the new title differs from the first, since an equal one would go
    // into the same slot. Seeing it proves that the second answer has landed.
    return second && second->isVisible();
  }));
  // Checked before the addresses are compared: a deleted chip's memory could be reused for its
  // replacement, and the pointers would then match by chance.
  ASSERT_FALSE(kept.isNull());
  EXPECT_EQ(scanner->findChild<QAbstractButton*>(QStringLiteral("object-scanner-recognition-tag")), first);
  drive::click(first);
  ObjectRecognitionDetailsSheet* sheet = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    sheet = window->findChild<ObjectRecognitionDetailsSheet*>();
    return sheet && sheet->isVisible();
  }));
  // The sheet must show the result the chip stood for when it was first seen, so a second answer
  // has not changed what the first chip opens.
  EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("object-scanner-recognition-result-title"))->text(), firstTitle);
}

}  // namespace
}  // namespace vorlix::test
