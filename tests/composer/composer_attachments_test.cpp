#include <QGraphicsOpacityEffect>
#include <QLabel>

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/features/chat/chat_attachment_picker.h"
#include "app/features/chat/room_controls_page.h"
#include "app/platform/desktop/desktop_modal.h"
#include "tests/composer/composer_fixture.h"
#include "tests/support/decoder_watch.h"
#include "tests/support/standin/agentic_routes.h"

namespace vorlix {
namespace {

using test::pumpEvents;
using test::DecoderWatch;
using test::waitUntil;

// ---- the rules -----------------------------------------------------------------------------

TEST(ChatAttachmentRules, MimeTypesFollowTheReportedTypeThenTheName) {
  struct Case {
    ChatAttachmentKind kind;
    const char* name;
    std::optional<QString> reported;
    const char* expected;
  };
  const Case cases[] = {
      {ChatAttachmentKind::file, "Notes.MD", std::nullopt, "text/markdown"},
      {ChatAttachmentKind::image, "photo.HEIF", std::nullopt, "image/heic"},
      {ChatAttachmentKind::image, "photo.bmp", std::nullopt, "image/jpeg"},
      {ChatAttachmentKind::image, "photo.bmp", QStringLiteral("Image/PNG; q=1"), "image/png"},
      {ChatAttachmentKind::file, "data.bin", QStringLiteral("nonsense"), "application/octet-stream"},
      {ChatAttachmentKind::file, "report.pdf", std::nullopt, "application/pdf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chatAttachmentMimeType(c.kind, QString::fromLatin1(c.name), c.reported), QLatin1String(c.expected))
        << c.name;
  }
}

class PickChatAttachmentTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
  QString file(const QString& name, qint64 size) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.resize(size);
    return path;
  }
  ChatAttachmentFilePicker picks(const QString& path) {
    return [path]() -> QCoro::Task<std::optional<DeviceImageFile>> {
      DeviceImageFile picked;
      picked.path = path;
      picked.name = QFileInfo(path).fileName();
      co_return picked;
    };
  }
  // The default reader, counted.
  ChatAttachmentReader countingReader() {
    return [this](DeviceImageFile picked) -> QCoro::Task<QByteArray> {
      ++reads;
      return picked.readAsBytes();
    };
  }
  QTemporaryDir dir;
  int reads = 0;
};

TEST_F(PickChatAttachmentTest, AFileAboveTheLimitIsRefusedBeforeAnyByteIsRead) {
  const QString path = file(QStringLiteral("huge.bin"), kMaxChatAttachmentBytes + 1);
  EXPECT_THROW(test::await(pickChatAttachment(ChatAttachmentKind::file, {}, picks(path), countingReader())),
               ChatAttachmentTooLargeException);
  EXPECT_EQ(reads, 0);
}

TEST_F(PickChatAttachmentTest, AFileOfExactlyTheLimitIsReadAndKept) {
  const QString path = file(QStringLiteral("notes.md"), kMaxChatAttachmentBytes);
  const std::optional<ChatAttachment> a =
      test::await(pickChatAttachment(ChatAttachmentKind::file, {}, picks(path), countingReader()));
  ASSERT_TRUE(a);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(a->sizeBytes, kMaxChatAttachmentBytes);
  EXPECT_EQ(a->bytes.size(), kMaxChatAttachmentBytes);
  EXPECT_EQ(a->name, QStringLiteral("notes.md"));
  EXPECT_EQ(a->mimeType, QStringLiteral("text/markdown"));
  EXPECT_EQ(a->kind, ChatAttachmentKind::file);
}

TEST_F(PickChatAttachmentTest, BytesThatGrewPastTheLimitAfterTheSizeCheckAreRefused) {
  const QString path = file(QStringLiteral("growing.log"), 10);
  ChatAttachmentReader grown = [](DeviceImageFile) -> QCoro::Task<QByteArray> {
    co_return QByteArray(kMaxChatAttachmentBytes + 1, 'x');
  };
  EXPECT_THROW(test::await(pickChatAttachment(ChatAttachmentKind::file, {}, picks(path), grown)),
               ChatAttachmentTooLargeException);
}

TEST_F(PickChatAttachmentTest, ImagesComeFromTheGalleryAndACancelGivesNothing) {
  const QString path = file(QStringLiteral("photo.webp"), 12);
  ChatAttachmentFilePicker cancelled = []() -> QCoro::Task<std::optional<DeviceImageFile>> { co_return std::nullopt; };
  const std::optional<ChatAttachment> image =
      test::await(pickChatAttachment(ChatAttachmentKind::image, picks(path), cancelled));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->mimeType, QStringLiteral("image/webp"));
  EXPECT_FALSE(test::await(pickChatAttachment(ChatAttachmentKind::file, picks(path), cancelled)));
  // A picked file that is gone cannot be read.
  QFile::remove(path);
  EXPECT_THROW(test::await(pickChatAttachment(ChatAttachmentKind::image, picks(path), cancelled)), FormatException);
}

// ---- the sheet and the chips on the page ----------------------------------------------------

using ComposerAttachmentsTest = test::ComposerTest;

TEST_F(ComposerAttachmentsTest, AnImageAndAFileBecomeChipsAndTheSendButtonShows) {
  ChatPage* page = readyPage();
  AttachmentSheet* sheet = openSheet(page);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("chat-page-attachment-sheet-heading"))->text(),
            QStringLiteral("Add content"));
  EXPECT_EQ(sheet->imageRow()->subtitle()->text(), QStringLiteral("Choose from the photo library"));
  EXPECT_EQ(sheet->fileRow()->subtitle()->text(), QStringLiteral("Choose a local document"));
  // Closing the sheet leaves everything as it was.
  DesktopModalPanel* panel = shown<DesktopModalPanel>();
  ASSERT_NE(panel, nullptr);
  click(panel->closeButton());
  ASSERT_TRUE(waitUntil([&] { return window->findChildren<AttachmentSheet*>().isEmpty(); }));
  EXPECT_TRUE(dialogs.asked.isEmpty());

  attachThroughSheet(page, true, makeFile(QStringLiteral("photo.png")));
  ASSERT_TRUE(waitUntil([&] { return page->attachments().size() == 1; }));
  // The gallery is the file dialog with the images filter.
  const OpenFilesRequest* gallery = dialogs.last<OpenFilesRequest>();
  ASSERT_NE(gallery, nullptr);
  ASSERT_FALSE(gallery->filters.isEmpty());
  EXPECT_TRUE(gallery->filters.first().patterns.contains(QStringLiteral("*.png")));

  attachThroughSheet(page, false, makeFile(QStringLiteral("Notes.MD"), 1536));
  ASSERT_TRUE(waitUntil([&] { return page->attachments().size() == 2; }));
  EXPECT_TRUE(dialogs.last<OpenFilesRequest>()->filters.isEmpty());

  EXPECT_EQ(page->attachments()[0].kind, ChatAttachmentKind::image);
  EXPECT_EQ(page->attachments()[0].mimeType, QStringLiteral("image/png"));
  EXPECT_EQ(page->attachments()[1].mimeType, QStringLiteral("text/markdown"));
  ASSERT_TRUE(waitUntil([&] { return chips(page).size() == 2; }));
  const QList<AttachmentChip*> shownChips = chips(page);
  EXPECT_TRUE(waitUntil([&] { return shownChips[0]->hasThumbnail(); }));  // made off the UI thread
  EXPECT_EQ(shownChips[1]->nameLabel()->text(), QStringLiteral("Notes.MD"));
  EXPECT_EQ(shownChips[1]->sizeLabel()->text(), QStringLiteral("2 KB"));
  EXPECT_EQ(shownChips[1]->removeButton()->toolTip(), QStringLiteral("Remove attachment"));
  // An empty composer with attachments offers Send.
  EXPECT_TRUE(composerText(page).isEmpty());
  EXPECT_TRUE(page->composer()->sendButton()->isVisible());
  EXPECT_FALSE(page->composer()->voiceButton()->isVisible());
}

TEST_F(ComposerAttachmentsTest, AnImageThatDoesNotDecodeShowsTheImageIcon) {
  ChatPage* page = readyPage();
  const QString path = files.filePath(QStringLiteral("broken.png"));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
  }
  attachThroughSheet(page, true, path);
  ASSERT_TRUE(waitUntil([&] { return chips(page).size() == 1 && chips(page)[0]->thumbnailSettled(); }));
  EXPECT_FALSE(chips(page)[0]->hasThumbnail());
}

// A large photo's thumbnail is made off the UI thread: no decoder runs there for it.
TEST_F(ComposerAttachmentsTest, ALargePhotoIsNotDecodedOnTheUiThread) {
  ChatPage* page = readyPage();
  const QString path = files.filePath(QStringLiteral("large.jpg"));
  QImage photo(2400, 1600, QImage::Format_RGB32);
  photo.fill(Qt::darkGreen);
  ASSERT_TRUE(photo.save(path, "JPG"));
  DecoderWatch watch;
  attachThroughSheet(page, true, path);
  ASSERT_TRUE(waitUntil([&] { return chips(page).size() == 1 && chips(page)[0]->thumbnailSettled(); }));
  EXPECT_TRUE(chips(page)[0]->hasThumbnail());
  EXPECT_FALSE(watch.all().isEmpty());
  EXPECT_TRUE(watch.largeOnUiThread().isEmpty()) << watch.describeLarge().toStdString();
}

TEST_F(ComposerAttachmentsTest, ASixthAttachmentShowsTheCountMessageAfterTheDialog) {
  ChatPage* page = readyPage();
  const QString path = makeFile(QStringLiteral("a.txt"), 10);
  for (int i = 0; i < 5; ++i) attachThroughSheet(page, false, path);
  ASSERT_TRUE(waitUntil([&] { return page->attachments().size() == 5; }));
  const qsizetype before = dialogs.asked.size();
  attachThroughSheet(page, false, path);
  EXPECT_EQ(dialogs.asked.size(), before + 1);
  ASSERT_TRUE(waitUntil([&] { return page->inlineError().has_value(); }));
  EXPECT_EQ(*page->inlineError(), QStringLiteral("You can add up to 5 attachments per message."));
  EXPECT_FALSE(page->inlineErrorRetry()->isVisible());
  EXPECT_EQ(page->attachments().size(), 5);

  // A later successful add clears the row.
  click(chips(page).last()->removeButton());
  ASSERT_EQ(page->attachments().size(), 4);
  attachThroughSheet(page, false, path);
  ASSERT_TRUE(waitUntil([&] { return page->attachments().size() == 5; }));
  EXPECT_FALSE(page->inlineError().has_value());
}

TEST_F(ComposerAttachmentsTest, AnOversizedPickShowsTheSizeMessageWithoutRetry) {
  ChatPage* page = readyPage();
  attachThroughSheet(page, false, makeFile(QStringLiteral("big.iso"), kMaxChatAttachmentBytes + 1));
  ASSERT_TRUE(waitUntil([&] { return page->inlineError().has_value(); }));
  EXPECT_EQ(*page->inlineError(), QStringLiteral("Images and attachments must be 6 MB or smaller."));
  EXPECT_FALSE(page->inlineErrorRetry()->isVisible());
  EXPECT_TRUE(page->attachments().isEmpty());

  // A file that vanished between the pick and the read.
  AttachmentSheet* sheet = openSheet(page);
  ASSERT_NE(sheet, nullptr);
  dialogs.pickNext(files.filePath(QStringLiteral("gone.txt")));
  click(sheet->fileRow());
  ASSERT_TRUE(waitUntil([&] {
    return page->inlineError() == QStringLiteral("Could not choose an attachment. Please try again.");
  }));
}

TEST_F(ComposerAttachmentsTest, RemovingOneOfTwoIdenticalAttachmentsRemovesThatOne) {
  ChatPage* page = readyPage();
  const QString path = makeFile(QStringLiteral("same.txt"), 64);
  attachThroughSheet(page, false, path);
  attachThroughSheet(page, false, path);
  ASSERT_TRUE(waitUntil([&] { return chips(page).size() == 2; }));
  ASSERT_EQ(page->attachments()[0], page->attachments()[1]);
  click(chips(page).first()->removeButton());
  ASSERT_TRUE(waitUntil([&] { return chips(page).size() == 1; }));
  EXPECT_EQ(page->attachments().size(), 1);
  click(chips(page).first()->removeButton());
  ASSERT_TRUE(waitUntil([&] { return page->attachments().isEmpty(); }));
  EXPECT_FALSE(page->composer()->attachmentRow()->isVisible());
  EXPECT_TRUE(page->composer()->voiceButton()->isVisible());
}

TEST_F(ComposerAttachmentsTest, PromptSamplesAreOfferedOnlyInAFreshConversation) {
  ChatPage* fresh = readyPage();
  AttachmentSheet* sheet = openSheet(fresh);
  ASSERT_NE(sheet, nullptr);
  ASSERT_NE(sheet->promptCategories(), nullptr);
  EXPECT_EQ(sheet->promptCategories()->accessibleName(), QStringLiteral("Prompt samples"));
  EXPECT_EQ(sheet->promptCategories()->buttons().size(), 4);
  navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return window->findChildren<AttachmentSheet*>().isEmpty(); }));

  ChatPage* existing = readyPage(QStringLiteral("demo-1"));
  ASSERT_FALSE(existing->messages().isEmpty());
  sheet = openSheet(existing);
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->promptCategories(), nullptr);
}

// ---- an agentic conversation ------------------------------------------------------------

class ComposerAgenticTest : public test::ComposerTest {
 protected:
  void SetUp() override {
    test::ComposerTest::SetUp();
    if (HasFatalFailure()) return;
    labId = test::seedAgentLab(env.platform.state(), env.demo->id);
    env.platform.state().feature<test::StandInAgenticData>().timing = test::StandInAgenticTiming{0, 0, 0, 0};
    test::await(env.session->loadProfile());
    test::await(env.session->switchOrg(labId));
    ASSERT_TRUE(waitUntil([this] { return reported->remoteLoaded(); }));
  }
  QString labId;
};

TEST_F(ComposerAgenticTest, ImageAndFileRowsAreDisabledWithTheNotSupportedSubtitle) {
  ChatPage* page = readyPage();
  ASSERT_TRUE(page->isAgentic());
  AttachmentSheet* sheet = openSheet(page);
  ASSERT_NE(sheet, nullptr);
  const QString notSupported = QStringLiteral("Images and file attachments are not supported in this conversation yet");
  for (AttachmentActionTile* row : {sheet->imageRow(), sheet->fileRow()}) {
    EXPECT_FALSE(row->isEnabled());
    EXPECT_EQ(row->subtitle()->text(), notSupported);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(row->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.5);
  }
  EXPECT_EQ(sheet->imageRow()->title()->text(), QStringLiteral("Image"));
  EXPECT_EQ(sheet->fileRow()->title()->text(), QStringLiteral("File"));
  click(sheet->imageRow());
  click(sheet->fileRow());
  pumpEvents(30);
  EXPECT_TRUE(dialogs.asked.isEmpty());
  EXPECT_TRUE(sheet->isVisible());
  // A new agentic chat is still fresh: the prompt samples stay.
  EXPECT_NE(sheet->promptCategories(), nullptr);
}

TEST_F(ComposerAgenticTest, ModelsAndTasksShowsForAnAgenticIdAndOpensTheRoomControls) {
  ChatPage* page = readyPage();
  EXPECT_FALSE(page->composer()->modelsAndTasksButton()->isVisible());
  DesktopChatComposer* field = page->composer()->composer();
  test::drive::clickAndType(field, QStringLiteral("Hello lab"));
  test::drive::key(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([page] { return page->sessionId() && page->sessionId()->startsWith(QLatin1String("agentic:")); }));
  ASSERT_TRUE(waitUntil([page] { return !page->isSending(); }, 10000));
  QToolButton* tasks = page->composer()->modelsAndTasksButton();
  ASSERT_TRUE(waitUntil([tasks] { return tasks->isVisible(); }));
  EXPECT_EQ(tasks->text(), QStringLiteral("Models and tasks"));
  EXPECT_TRUE(tasks->isEnabled());
  click(tasks);
  auto* controls = shown<RoomControlsPage>();
  ASSERT_NE(controls, nullptr);
  EXPECT_EQ(controls->conversationId(), *page->sessionId());
}

}  // namespace
}  // namespace vorlix
