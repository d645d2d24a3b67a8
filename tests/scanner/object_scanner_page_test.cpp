// The object scanner over a fake camera, as a person uses it: start-up and its errors, the
// shutter, the labels, the torch, the foreground, and the Qt cameras of this machine.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/chat/chat_attachment_sheet.h"
#include "app/features/chat/object_recognition_views.h"
#include "app/features/chat/object_scanner_page.h"
#include "app/platform/navigator.h"
#include "app/platform/system/app_lifecycle.h"
#include "tests/support/fake_camera_facility.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {
namespace {

// Runs the scanner page in a plain window, with a fake camera and a callback in place of the
// recognition service. open() pushes the page over a simple label route; its callback records each
// photo in sent and takes the result from the front of answers, so cameras, pictures and answers
// must be set before the page or the shutter asks for them. Start-up, capture and replies finish
// later, so the tests poll for the state they expect before checking details. A few tests without
// the fixture cover the details rows and the attachment sheet's entry.
struct Sent {
  QByteArray bytes;
  QString mimeType;
  QString locale;
};

class ObjectScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theme = std::make_unique<ThemeController>(Brightness::dark, 0);
    theme->install(qApp);
    window = std::make_unique<QWidget>();
    window->resize(420, 800);
    theme->provide(window.get());
    new AppStringsScope(window.get(), englishStrings);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator;
    layout->addWidget(navigator);
    // Gives the scanner a route to lie on, so closing it has somewhere to return to.
    navigator->pushRoute(new QLabel(QStringLiteral("chat")));
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    // The front camera comes first on purpose: a page that simply took the first entry would fail
    // the start-up test.
    cameras.cameras = {{QStringLiteral("front-1"), QStringLiteral("Front"), CameraLensDirection::front},
                       {QStringLiteral("back-1"), QStringLiteral("Back"), CameraLensDirection::back}};
  }
  void TearDown() override {
    AppToast::hide();
    // The window goes before the fixture's members are destroyed, because the page inside it was
    // given references to cameras and lifecycle, and both are declared after window and would
    // otherwise die first. The theme is uninstalled once no widget is left to use it.
    window.reset();
    theme->uninstall();
  }

  // Pushes a scanner over the fake cameras, or over the given facility when a test wants the real
  // one.
  ObjectScannerPage* open(CameraFacility* facility = nullptr) {
    RecognizeObject recognize = [this](QByteArray bytes, QString mime, QString locale) -> QCoro::Task<ObjectRecognitionResult> {
      // Recorded before the answer is looked up, so a photo counts as sent even when its
      // recognition fails.
      sent.push_back({bytes, mime, locale});
      // An exception thrown in a coroutine reaches whoever awaits the task, so to the page an
      // empty queue looks like a failed recognition.
      if (answers.empty()) throw std::runtime_error("no answer");
      ObjectRecognitionResult result = answers.front();
      answers.pop_front();
      co_return result;
    };
    page = new ObjectScannerPage(recognize, facility ? *facility : cameras, &lifecycle);
    navigator->pushRoute(page);
    return page;
  }
  // Start-up is over and it succeeded: a page that stopped with an error is also no longer
  // initializing, so that flag alone would not do.
  bool running() const { return page && !page->initializing() && page->controller() && !page->cameraError(); }
  // A missing or hidden label gives an empty string, so comparing the text also checks that it can
  // be seen.
  QString shown(const char* name) const {
    auto* label = window->findChild<QLabel*>(QString::fromLatin1(name));
    return label && label->isVisible() ? label->text() : QString();
  }
  // A label chip is shown over the camera (each slot's chip is kept, hidden while empty).
  bool tagShown(const char* name) const {
    auto* tag = window->findChild<QWidget*>(QString::fromLatin1(name));
    return tag && tag->isVisible();
  }
  // The assertion returns from this helper alone, so a missing shutter is reported but the calling
  // test runs on.
  void shoot() {
    auto* shutter = window->findChild<QToolButton*>(QStringLiteral("object-scanner-manual-capture"));
    ASSERT_NE(shutter, nullptr);
    drive::click(shutter);
  }
  static ObjectRecognitionResult answer(const char* title) {
    ObjectRecognitionResult result;
    result.title = QString::fromUtf8(title);
    result.summary = QStringLiteral("Something.");
    return result;
  }

  std::unique_ptr<ThemeController> theme;
  std::unique_ptr<QWidget> window;
  Navigator* navigator = nullptr;
  // Belongs to the widget tree and is not reset when the page closes, so running() must not be
  // called after that.
  ObjectScannerPage* page = nullptr;
  FakeCameraFacility cameras;
  // Starts in the active state; tests change it with applyState() instead of depending on the real
  // window's focus.
  AppLifecycle lifecycle{Qt::ApplicationActive, nullptr};
  std::vector<Sent> sent;
  std::deque<ObjectRecognitionResult> answers;
};

TEST_F(ObjectScannerTest, StartsTheBackCameraAndSaysAutomaticCaptureIsUnavailable) {
  open();
  ASSERT_TRUE(waitUntil([&] { return running(); }));
  // A single entry proves both the choice of the back camera and that no other camera was opened
  // on the way.
  EXPECT_EQ(cameras.controllersFor, QStringList{"back-1"});
  EXPECT_TRUE(page->autoCaptureUnavailable());
  EXPECT_EQ(shown("object-scanner-title"), QStringLiteral("Object scanner"));
  EXPECT_EQ(shown("object-scanner-status"), QStringLiteral("Automatic capture is unavailable. Tap the shutter."));
  EXPECT_NE(window->findChild<QLabel*>(QStringLiteral("fake-camera-view")), nullptr);
  auto* progress = window->findChild<QProgressBar*>(QStringLiteral("object-scanner-progress"));
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->size(), QSize(210, 4));
  // A Qt progress bar whose minimum and maximum are both 0 shows a busy animation instead of a
  // share of work done.
  EXPECT_EQ(progress->maximum(), 0) << "moving without end";
  EXPECT_EQ(window->findChild<QToolButton*>(QStringLiteral("object-scanner-manual-capture"))->accessibleName(),
            QStringLiteral("Take photo manually"));
  // Start-up sets the flash mode once, to off, so a photo does not fire the flash by default.
  EXPECT_EQ(cameras.shared->flashModes, std::vector<CameraFlashMode>{CameraFlashMode::off});
}

TEST_F(ObjectScannerTest, NoCameraOffersRetry) {
  cameras.cameras.clear();
  open();
  ASSERT_TRUE(waitUntil([&] { return page->cameraError().has_value(); }));
  EXPECT_EQ(shown("object-scanner-error"), QStringLiteral("No camera is available."));
  auto* retry = window->findChild<QPushButton*>(QStringLiteral("object-scanner-retry"));
  ASSERT_TRUE(retry && retry->isVisible());
  EXPECT_EQ(retry->text(), QStringLiteral("Retry"));
  // The torch needs a running camera, so it is disabled while there is none.
  EXPECT_FALSE(window->findChild<QToolButton*>(QStringLiteral("object-scanner-torch"))->isEnabled());

  // The list changes between the failure and the click, so Retry must ask for the cameras again
  // and not reuse the empty list. With no back camera present, an external one is accepted.
  cameras.cameras = {{QStringLiteral("usb"), QStringLiteral("USB"), CameraLensDirection::external}};
  drive::click(retry);
  ASSERT_TRUE(waitUntil([&] { return running(); }));
  // The list holds the second attempt alone: the one without a camera made no controller.
  EXPECT_EQ(cameras.controllersFor, QStringList{"usb"});

  const struct {
    const char* code;
    const char* text;
  } rows[] = {{"CameraAccessDenied", "Camera access is denied. Allow camera access in system settings."},
              {"CameraAccessRestricted", "Camera access is denied. Allow camera access in system settings."},
              {"NoCamera", "No camera is available."},
              {"CameraError", "Could not start the camera. Please try again."}};
  // Both access codes share one text, and the plain "CameraError" gets the general one. The first
  // argument chooses the language, true being Chinese.
  for (const auto& row : rows) {
    EXPECT_EQ(objectScannerCameraErrorMessage(false, QString::fromLatin1(row.code)), QString::fromLatin1(row.text));
  }
  EXPECT_EQ(objectScannerCameraErrorMessage(true, QStringLiteral("NoCamera")), QStringLiteral("未找到可用摄像头。"));
}

TEST_F(ObjectScannerTest, PhotosGetLabelsAndTooLargeOnesTheLimitText) {
  // Photos are taken in this order. The first has no type, so ".PNG" decides it whatever its case,
  // and its size is exactly the limit, which still passes. The second's " IMAGE/WEBP " is trimmed,
  // lowered and preferred to its ".jpg" name. The third is one byte over the limit.
  cameras.shared->pictures = {{QStringLiteral("SHOT.PNG"), std::nullopt, QByteArray(ObjectScannerPage::kMaxCaptureBytes, 'p')},
                              {QStringLiteral("a.jpg"), QStringLiteral(" IMAGE/WEBP "), "webp"},
                              {QStringLiteral("big.jpg"), std::nullopt, QByteArray(ObjectScannerPage::kMaxCaptureBytes + 1, 'j')}};
  answers = {answer("Mug"), answer("Lamp")};
  open();
  ASSERT_TRUE(waitUntil([&] { return running(); }));
  shoot();
  // Waits for the capture to end as well as for the photo to be sent, so that the next press finds
  // the shutter idle.
  ASSERT_TRUE(waitUntil([&] { return sent.size() == 1 && !page->capturing(); }));
  EXPECT_EQ(sent[0].mimeType, QStringLiteral("image/png"));
  EXPECT_EQ(sent[0].bytes.size(), ObjectScannerPage::kMaxCaptureBytes);
  ASSERT_TRUE(waitUntil([&] { return tagShown("object-scanner-recognition-tag"); }));
  shoot();
  ASSERT_TRUE(waitUntil([&] { return sent.size() == 2; }));
  EXPECT_EQ(sent[1].mimeType, QStringLiteral("image/webp"));
  ASSERT_TRUE(waitUntil([&] {
    return tagShown("object-scanner-recognition-tag-secondary");
  }));
  auto* first = window->findChild<QAbstractButton*>(QStringLiteral("object-scanner-recognition-tag"));
  ASSERT_NE(first, nullptr);
  // The first chip still says Mug after Lamp arrived, since a new title takes the free second
  // slot.
  EXPECT_EQ(first->accessibleName(), QStringLiteral("Mug，Tap for details"));

  shoot();
  ASSERT_TRUE(waitUntil([&] { return page->cameraError().has_value(); }));
  EXPECT_EQ(shown("object-scanner-error"), QStringLiteral("Images and attachments must be 6 MB or smaller."));
  // The oversized photo is refused before the callback is called, which is also why two answers
  // are enough for three presses.
  EXPECT_EQ(sent.size(), 2u);
  // The aiming guide gives way to the error text.
  EXPECT_FALSE(window->findChild<QWidget*>(QStringLiteral("object-scanner-guide"))->isVisible());

  // Without a usable type or extension the photo is taken for a JPEG. A type that is not an image,
  // such as application/octet-stream, is passed over in favour of the file name.
  EXPECT_EQ(objectScannerMimeType(QStringLiteral("photo"), std::nullopt), QStringLiteral("image/jpeg"));
  EXPECT_EQ(objectScannerMimeType(QStringLiteral("x.webp"), QStringLiteral("application/octet-stream")),
            QStringLiteral("image/webp"));
}

TEST_F(ObjectScannerTest, TheForegroundDuringStartUpLeavesOneController) {
  // Keeps controllers from finishing their start, so the application can leave and return while
  // the first is still pending.
  cameras.shared->holdStart = true;
  open();
  ASSERT_TRUE(waitUntil([&] { return cameras.shared->made == 1; }));
  lifecycle.applyState(Qt::ApplicationInactive);
  lifecycle.applyState(Qt::ApplicationActive);
  ASSERT_TRUE(waitUntil([&] { return cameras.shared->made == 2; }));
  // Lets both pending starts finish together. The first was overtaken when the application came
  // back, so its controller has to be released and must not become the page's own.
  cameras.shared->releasedHolds = 2;
  ASSERT_TRUE(waitUntil([&] { return running() && cameras.shared->live == 1; }));
  // A late release or a late extra controller would show up in this pause, as a count of 0 or 2.
  QTest::qWait(50);
  EXPECT_EQ(cameras.shared->live, 1);
}

// The camera runs normally and just the torch request is refused, so the failure belongs in a
// passing toast and not in the page's camera error. Both the page's state and the button must stay
// off, or the icon would claim a light that is not there.
TEST_F(ObjectScannerTest, ARefusedTorchShowsAToastAndKeepsTheIcon) {
  cameras.shared->torchRefused = true;
  open();
  ASSERT_TRUE(waitUntil([&] { return running(); }));
  auto* torch = window->findChild<QToolButton*>(QStringLiteral("object-scanner-torch"));
  ASSERT_TRUE(torch && torch->isEnabled());
  EXPECT_EQ(torch->toolTip(), QStringLiteral("Flashlight"));
  drive::click(torch);
  ASSERT_TRUE(waitUntil([] { return AppToast::current() != nullptr; }));
  EXPECT_EQ(AppToast::current()->accessibleName(), QStringLiteral("The flashlight is unavailable on this device."));
  EXPECT_FALSE(page->torchEnabled());
  EXPECT_FALSE(torch->isChecked());
}

TEST_F(ObjectScannerTest, AnAnswerAfterClosingChangesNothing) {
  answers = {answer("Mug")};
  // The answer waits until the test lets it come.
  bool release = false;
  RecognizeObject slow = [&](QByteArray, QString, QString) -> QCoro::Task<ObjectRecognitionResult> {
    while (!release) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    co_return answer("Mug");
  };
  page = new ObjectScannerPage(slow, cameras, &lifecycle);
  navigator->pushRoute(page);
  ASSERT_TRUE(waitUntil([&] { return running(); }));
  shoot();
  // Becomes null when the page is deleted, which tells a destroyed page from one merely hidden.
  QPointer<ObjectScannerPage> alive(page);
  // Capturing ends although the answer is still held back: the flag covers taking the picture and
  // not the recognition after it.
  ASSERT_TRUE(waitUntil([&] { return !page->capturing(); }));
  drive::click(window->findChild<QToolButton*>(QStringLiteral("object-scanner-close")));
  ASSERT_TRUE(waitUntil([&] { return alive.isNull(); }));
  ASSERT_TRUE(waitUntil([&] { return cameras.shared->live == 0; }));
  // The answer is let go after the page and its camera are gone, so whatever waits for it must not
  // touch the deleted page.
  release = true;
  // Long enough for the callback's 5 ms polling to notice the release and return its result.
  QTest::qWait(30);
  EXPECT_FALSE(tagShown("object-scanner-recognition-tag"));
}

TEST_F(ObjectScannerTest, ATagOpensItsDetailsAndScanAnotherReturns) {
  ObjectRecognitionResult mug = answer("Mug");
  mug.colors = {QStringLiteral("red"), QStringLiteral("blue")};
  answers = {mug};
  open();
  ASSERT_TRUE(waitUntil([&] { return running(); }));
  shoot();
  QAbstractButton* tag = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    tag = window->findChild<QAbstractButton*>(QStringLiteral("object-scanner-recognition-tag"));
    return tag && tag->isVisible();
  }));
  drive::click(tag);
  QWidget* details = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // Looks through all top-level widgets, because the sheet may be shown in a window of its own
    // and then would not be a descendant of the test window.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* found = top->findChild<QWidget*>(QStringLiteral("object-scanner-recognition-details"))) details = found;
    }
    return details && details->isVisible();
  }));
  QWidget* sheet = details->parentWidget();
  auto* title = sheet->findChild<QLabel*>(QStringLiteral("object-scanner-recognition-result-title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("Mug"));
  const QList<QLabel*> values = sheet->findChildren<QLabel*>(QStringLiteral("object-scanner-detail-value"));
  // Colors is the one optional value set, so there is one row, and with nothing to separate there
  // is no divider.
  ASSERT_EQ(values.size(), 1);
  EXPECT_EQ(values[0]->text(), QStringLiteral("red · blue"));
  EXPECT_TRUE(sheet->findChildren<QFrame*>(QStringLiteral("object-scanner-detail-divider")).isEmpty());
  // Closing may delete the sheet or just hide it; the guarded pointer lets the wait below accept
  // either without reading a dead widget.
  QPointer<QWidget> open(details);
  QWidget* again = sheet->findChild<QPushButton*>(QStringLiteral("object-scanner-scan-another"));
  drive::scrollIntoView(again);
  drive::click(again);
  ASSERT_TRUE(waitUntil([&] { return open.isNull() || !open->isVisible(); }));
  EXPECT_TRUE(running()) << "back to the camera";
}

// Title and summary make no rows, so a result with nothing else gives an empty list. The order is
// fixed by the sheet and not by when values are set: category is filled in last here, yet its row
// comes first.
TEST(ObjectRecognitionDetails, RowsOnlyForPresentValues) {
  ObjectRecognitionResult result;
  result.title = QStringLiteral("Mug");
  result.summary = QStringLiteral("A mug.");
  EXPECT_TRUE(ObjectRecognitionDetailsSheet::rows(result, false).isEmpty());
  result.colors = {QStringLiteral("red"), QStringLiteral("blue")};
  result.barcode = QStringLiteral("123");
  result.category = QStringLiteral("Kitchen");
  const auto rows = ObjectRecognitionDetailsSheet::rows(result, false);
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0], (std::pair<QString, QString>{"Category", "Kitchen"}));
  EXPECT_EQ(rows[1], (std::pair<QString, QString>{"Colors", "red · blue"}));
  EXPECT_EQ(rows[2], (std::pair<QString, QString>{"Barcode", "123"}));
  // The second argument switches the row names to Chinese; index 1 is still the colors row.
  EXPECT_EQ(ObjectRecognitionDetailsSheet::rows(result, true)[1].first, QStringLiteral("颜色"));
}

// This machine's cameras through Qt Multimedia; CI has none, so the page says so.
TEST_F(ObjectScannerTest, TheQtFacilityWithoutACameraSaysSo) {
  CameraFacility& system = CameraFacility::system();
  const QList<CameraDescription> found = await(system.availableCameras());
  // What the machine has decides whether this can be tested: with a real camera the page would
  // start it and show no error.
  if (!found.isEmpty()) GTEST_SKIP() << "this machine has a camera";
  open(&system);
  ASSERT_TRUE(waitUntil([&] { return page->cameraError().has_value(); }));
  EXPECT_EQ(shown("object-scanner-error"), QStringLiteral("No camera is available."));
}

}  // namespace
}  // namespace vorlix::test

namespace vorlix::test {
namespace {

// Builds the sheet by itself, without page or window, since the row's presence, texts and enabled
// state depend on the constructor's arguments alone.
TEST(ObjectScannerEntry, TheAttachmentSheetOffersScanning) {
  AttachmentSheet sheet(false, std::nullopt, englishStrings);
  auto* row = sheet.findChild<AttachmentActionTile*>(QStringLiteral("chat-page-scan-object"));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->title()->text(), QStringLiteral("Scan an object"));
  EXPECT_EQ(row->subtitle()->text(), QStringLiteral("Capture automatically and show results in the camera"));
  // Attachments off (an agentic conversation) leave scanning on.
  EXPECT_TRUE(row->isEnabled());
}

}  // namespace
}  // namespace vorlix::test
