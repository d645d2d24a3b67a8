// Scanning from the chat page: the attachment sheet's row opens the scanner over a fake camera,
// a photo goes to the stand-in's recognition endpoint and its answer becomes a label.
#include <QToolButton>

#include "app/features/chat/chat_attachment_sheet.h"
#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/object_scanner_page.h"
#include "tests/chatpage/chat_page_fixture.h"
#include "tests/support/fake_camera_facility.h"
#include "tests/support/standin/media_routes.h"
#include "tests/support/test_driver.h"

namespace vorlix::test {
namespace {

// Walks the object scanner through the real chat page: the attach button opens the sheet, its scan
// row opens the scanner, the shutter takes a photo and the reply appears as a label whose tooltip
// is the title. options() hands the fixture a pointer to the fake camera, so the camera list and
// the picture are filled in before the scanner is opened. Sheet, camera and reply arrive later
// than the click that asks for them, so each is polled for before the next step. Closing must
// bring back the same chat page and leave no live camera.
class ChatScanTest : public ChatPageTest {
 protected:
  ChatPageOptions options() override {
    ChatPageOptions o = ChatPageTest::options();
    o.cameras = &cameras;
    return o;
  }
  // A failed assertion returns from this helper alone: a null widget is reported and not clicked,
  // but the calling test runs on.
  static void clickInWindow(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    drive::scrollIntoView(widget);
    drive::click(widget);
  }

  FakeCameraFacility cameras;
};

TEST_F(ChatScanTest, TheScanRowOpensTheScannerAndAPhotoGetsItsLabel) {
  cameras.cameras = {{QStringLiteral("cam"), QStringLiteral("Camera"), CameraLensDirection::back}};
  cameras.shared->pictures = {{QStringLiteral("photo.jpg"), QStringLiteral("image/jpeg"), "jpeg-bytes"}};
  ChatPage* page = openPage();
  ASSERT_TRUE(settled(page));
  clickInWindow(page->composer()->attachButton());
  AttachmentActionTile* row = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (auto* candidate : window->findChildren<AttachmentActionTile*>(QStringLiteral("chat-page-scan-object"))) {
      // Several tiles may carry this name, so a hidden one is passed over.
      if (candidate->isVisible()) row = candidate;
    }
    return row != nullptr;
  }));
  clickInWindow(row);
  ObjectScannerPage* scanner = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    scanner = window->findChild<ObjectScannerPage*>();
    return scanner && scanner->controller() && !scanner->initializing();
  }));
  clickInWindow(scanner->findChild<QToolButton*>(QStringLiteral("object-scanner-manual-capture")));
  QAbstractButton* tag = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    tag = scanner->findChild<QAbstractButton*>(QStringLiteral("object-scanner-recognition-tag"));
    return tag && tag->isVisible();
  }));
  EXPECT_EQ(tag->toolTip(), QStringLiteral("Ceramic mug"));
  const auto& requests = env.platform.state().feature<StandInMediaData>().recognitionRequests;
  ASSERT_EQ(requests.size(), 1u);
  // Rebuilt from the fake picture's own type and bytes, so a photo altered on its way to the
  // endpoint fails here.
  EXPECT_EQ(requests[0]["image_data_url"], "data:image/jpeg;base64," + QByteArray("jpeg-bytes").toBase64().toStdString());
  // Nothing reaches the conversation; closing returns to the chat.
  clickInWindow(scanner->findChild<QToolButton*>(QStringLiteral("object-scanner-close")));
  ASSERT_TRUE(waitUntil([&] { return navigator->currentRoute()->entry() == page; }));
  // Leaving the page is not enough: its controller must also be released, or the camera would stay
  // in use.
  ASSERT_TRUE(waitUntil([&] { return cameras.shared->live == 0; }));
}

}  // namespace
}  // namespace vorlix::test
