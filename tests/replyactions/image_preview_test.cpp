#include <QTimer>

#include "app/core/reports/content_report_scope.h"
#include "app/features/chat/markdown_image.h"
#include "app/features/chat/markdown_message_content.h"
#include "app/platform/zoomable_image_view.h"
#include "tests/replyactions/reply_actions_fixture.h"
#include "tests/support/decoder_watch.h"

namespace vorlix {
namespace {

using test::ReplyActionsTest;
using test::waitUntil;
namespace drive = test::drive;

class ImagePreviewTest : public ReplyActionsTest {
 protected:
  // Opens the preview of `uri` by clicking its image in the bubble of reply "img".
  // `drawn`: wait for the picture itself (an address the app does not load keeps its placeholder).
  GeneratedImagePreviewDialog* openPreview(ChatPage* page, const QString& uri, bool drawn = true) {
    MessageBubble* bubble = bubbleOf(page, "img");
    if (!bubble) return nullptr;
    MarkdownImage* image = nullptr;
    waitUntil([&] {
      QList<MarkdownImage*> images = bubble->images();
      if (bubble->markdown()) images += bubble->markdown()->images();
      for (MarkdownImage* candidate : images) {
        // Pressed once drawn, as a person does: the placeholder is taller than most pictures,
        // and the frame arriving under the pointer shrinks the box away from it.
        if (candidate->uri() == uri && candidate->isVisible() && (candidate->hasFrame() || !drawn)) image = candidate;
      }
      return image != nullptr;
    });
    if (!image) return nullptr;
    press(image);
    return shown<GeneratedImagePreviewDialog>(QStringLiteral("chat-page-image-preview"));
  }
  QStringList savedPictures() const { return QDir(pictures.path()).entryList(QDir::Files); }
};

TEST_F(ImagePreviewTest, ADataImageSavesIntoPicturesUnderTheGeneratedName) {
  const QString uri = test::pngDataUri(QSize(64, 32));
  seedConversation({reply("img", QStringLiteral("![Generated image](") + uri + QStringLiteral(")"))});
  ChatPage* page = openLoaded();
  GeneratedImagePreviewDialog* preview = openPreview(page, uri);
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(waitUntil([&] { return preview->image()->isLoaded(); }));
  EXPECT_TRUE(preview->showsImage());
  EXPECT_EQ(preview->image()->view()->image().size(), QSize(64, 32));
  EXPECT_DOUBLE_EQ(preview->image()->view()->minScale(), 0.6);
  EXPECT_DOUBLE_EQ(preview->image()->view()->maxScale(), 5.0);
  // Close at the left, Report and Save image at the right, 10 from the edges.
  const QPoint close = preview->closeButton()->mapTo(preview, QPoint(0, 0));
  const QPoint save = preview->saveButton()->mapTo(preview, QPoint(0, 0));
  EXPECT_EQ(close, QPoint(10, 10));
  EXPECT_EQ(save.x() + preview->saveButton()->width(), preview->width() - 10);

  // Two quick presses save once. They arrive together, as a person's double press does: the
  // small picture's save may end before a press that waits for the app to settle, and a press
  // after the save has ended rightly saves a second copy.
  drive::doubleClick(preview->saveButton());
  ASSERT_TRUE(waitUntil([] { return toastText() == "Image saved"; }));
  ASSERT_TRUE(waitUntil([&] { return !preview->isSaving(); }));
  const QString expected = QStringLiteral("Vorlix-generated-") + QString::number(clock.now().toMSecsSinceEpoch()) +
                           QStringLiteral(".png");
  EXPECT_EQ(savedPictures(), QStringList{expected});
  QImage saved(QDir(pictures.path()).filePath(expected));
  EXPECT_EQ(saved.size(), QSize(64, 32));
}

TEST_F(ImagePreviewTest, AnImageOfAnotherSchemeShowsTheSaveError) {
  seedConversation({reply("img", QStringLiteral("![x](file:///tmp/picture.png)"))});
  ChatPage* page = openLoaded();
  GeneratedImagePreviewDialog* preview = openPreview(page, QStringLiteral("file:///tmp/picture.png"), false);
  ASSERT_NE(preview, nullptr);
  drive::click(preview->saveButton());
  ASSERT_TRUE(waitUntil([] { return toastText() == "Could not save the image. Please try again."; }));
  EXPECT_TRUE(savedPictures().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return !preview->isSaving() && preview->saveButton()->isEnabled(); }));
}

TEST_F(ImagePreviewTest, AWebImageIsFetchedWithoutTheApiHeaders) {
  const QString uri = env.platform.baseUrl().toString() + QStringLiteral("/images/solid/40x20-3b82f6.png");
  seedConversation({reply("img", QStringLiteral("![x](") + uri + QStringLiteral(")"))});
  ChatPage* page = openLoaded();
  GeneratedImagePreviewDialog* preview = openPreview(page, uri);
  ASSERT_NE(preview, nullptr);
  // The preview shows the cached file; the save fetches on its own.
  ASSERT_TRUE(waitUntil([&] { return preview->image()->isLoaded(); }));
  const int before = env.countOf("GET", "/images/solid/40x20-3b82f6.png");
  drive::click(preview->saveButton());
  ASSERT_TRUE(waitUntil([] { return toastText() == "Image saved"; }));
  EXPECT_EQ(env.countOf("GET", "/images/solid/40x20-3b82f6.png"), before + 1);
  const test::StandInRequest* fetched = env.platform.server().lastRequest("GET", "/images/solid/40x20-3b82f6.png");
  ASSERT_NE(fetched, nullptr);
  EXPECT_TRUE(fetched->header("authorization").isEmpty());
  EXPECT_TRUE(fetched->header("x-org-id").isEmpty());
  EXPECT_EQ(savedPictures().size(), 1);
}

// A large picture sent inline in a reply is decoded on the image threads and then shown.
TEST_F(ImagePreviewTest, AReplysLargeInlinePictureIsDecodedOffTheUiThread) {
  const QString uri = test::pngDataUri(QSize(1200, 800));
  seedConversation({reply("img", QStringLiteral("![x](") + uri + QStringLiteral(")"))});
  test::DecoderWatch watch;
  ChatPage* page = openLoaded();
  MessageBubble* bubble = bubbleOf(page, "img");
  ASSERT_NE(bubble, nullptr);
  MarkdownImage* shown = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    QList<MarkdownImage*> images = bubble->images();
    if (bubble->markdown()) images += bubble->markdown()->images();
    for (MarkdownImage* image : images) {
      if (image->uri() == uri && image->hasFrame()) shown = image;
    }
    return shown != nullptr;
  }));
  EXPECT_EQ(shown->intrinsicSize(), QSize(1200, 800));
  EXPECT_TRUE(watch.largeOnUiThread().isEmpty()) << watch.describeLarge().toStdString();
}

// The preview's full-size picture, from the web or inline, is decoded on the image threads.
TEST_F(ImagePreviewTest, APreviewDecodesItsPictureOffTheUiThread) {
  const QString web = env.platform.baseUrl().toString() + QStringLiteral("/images/solid/2400x1600-336699.jpg");
  const QString inline_ = test::pngDataUri(QSize(1200, 800));
  for (const QString& uri : {web, inline_}) {
    SCOPED_TRACE(uri.left(40).toStdString());
    seedConversation({reply("img", QStringLiteral("![x](") + uri + QStringLiteral(")"))});
    ChatPage* page = openLoaded();
    MessageBubble* bubble = bubbleOf(page, "img");
    ASSERT_NE(bubble, nullptr);
    // The bubble's own picture first, so the watch sees only the preview's.
    ASSERT_TRUE(waitUntil([&] {
      QList<MarkdownImage*> images = bubble->images();
      if (bubble->markdown()) images += bubble->markdown()->images();
      for (MarkdownImage* image : images) {
        if (image->uri() == uri && image->hasFrame()) return true;
      }
      return false;
    }));
    test::DecoderWatch watch;
    GeneratedImagePreviewDialog* preview = openPreview(page, uri);
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(waitUntil([&] { return preview->image()->isLoaded(); }));
    EXPECT_FALSE(preview->image()->view()->image().isNull());
    EXPECT_TRUE(watch.largeOnUiThread().isEmpty()) << watch.describeLarge().toStdString();
    const QPointer<GeneratedImagePreviewDialog> open(preview);
    drive::click(preview->closeButton());
    ASSERT_TRUE(waitUntil([&] { return !open || !open->isVisible(); }));
  }
}

TEST_F(ImagePreviewTest, AReportConfirmedFromThePreviewClosesItAndHidesTheReply) {
  const QString uri = test::pngDataUri(QSize(16, 16));
  seedConversation({reply("img", QStringLiteral("![x](") + uri + QStringLiteral(")"))});
  ChatPage* page = openLoaded();
  GeneratedImagePreviewDialog* preview = openPreview(page, uri);
  ASSERT_NE(preview, nullptr);
  QPointer<GeneratedImagePreviewDialog> guarded(preview);
  drive::click(preview->reportButton());
  auto* radio = shown<QRadioButton>(QStringLiteral("chat-page-report-reason-other"));
  ASSERT_NE(radio, nullptr);
  pick(radio);
  press(shown<QPushButton>(QStringLiteral("chat-page-submit-report")));
  ASSERT_TRUE(waitUntil([&] { return guarded.isNull(); }));
  EXPECT_TRUE(page->reportedMessageIds().contains("img"));
  EXPECT_EQ(lastFeedback()->json["target_id"], "img");
}

TEST_F(ImagePreviewTest, ThePreviewFollowsTheHiddenSetWhileOpen) {
  const QString uri = test::pngDataUri(QSize(16, 16));
  seedConversation({reply("img", QStringLiteral("![x](") + uri + QStringLiteral(")"))});
  ChatPage* page = openLoaded();
  GeneratedImagePreviewDialog* preview = openPreview(page, uri);
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(preview->showsImage());
  test::await(reported->hide({QStringLiteral("message:fb:img")}));
  ASSERT_TRUE(waitUntil([&] { return !preview->showsImage() && preview->hiddenNotice()->isVisible(); }));
  EXPECT_EQ(preview->hiddenNotice()->text(),
            "This response has been hidden. Thank you for your report; it will be reviewed.");
  EXPECT_FALSE(preview->pendingVisibility()->isVisible());
}

// A report controller whose server list never arrives while the test runs.
class PendingListTest : public ReplyActionsTest {};

TEST_F(PendingListTest, BeforeTheHiddenListLoadsThePreviewShowsTheNotSyncedPlaceholder) {
  QTimer gate;  // never started: the load waits for good
  ReportedContentController pending(*env.session, env.preferences, [&gate]() -> QCoro::Task<QStringList> {
    co_await qCoro(&gate, &QTimer::timeout);
    co_return QStringList{};
  });
  QWidget host;
  host.resize(600, 400);
  theme.provide(&host);
  new AppStringsScope(&host, englishStrings);
  new ContentReportScope(&host, &pending, reportService.get());
  auto* layout = new QVBoxLayout(&host);
  auto* nav = new Navigator;
  layout->addWidget(nav);
  nav->pushRoute(new QWidget);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  GeneratedImagePreviewInputs inputs;
  inputs.uri = test::pngDataUri(QSize(8, 8));
  inputs.visibilityKey = QStringLiteral("message:fb:img");
  auto* preview = new GeneratedImagePreviewDialog(inputs);
  nav->pushRoute(preview);
  ASSERT_TRUE(waitUntil([&] { return preview->isVisible(); }));
  EXPECT_FALSE(preview->showsImage());
  ASSERT_TRUE(waitUntil([&] { return preview->pendingVisibility()->isVisible(); }));
  EXPECT_EQ(preview->pendingVisibility()->notice()->text(), "Message visibility has not synced yet. Please try again.");
  EXPECT_FALSE(preview->hiddenNotice()->isVisible());
  EXPECT_FALSE(preview->saveButton()->isVisible());
}

}  // namespace
}  // namespace vorlix
