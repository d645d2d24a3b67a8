/*
 * Checks how one chat answer becomes a shareable PNG, first through the free functions and then
 * through the chat page. The answer's markdown is resolved into text and an optional picture, the
 * layout is computed from the share data plus that resolved content, and the PNG takes its size
 * from the layout. Saving first asks a picker for the location, and a cancelled picker ends the
 * save without a result. The page tests press the save button in a reply's bubble, so the link
 * loader and the dialog's answer have to be set up before the press.
 */
#include <cmath>

#include "app/features/chat/conversation_share_image.h"
#include "tests/replyactions/reply_actions_fixture.h"
#include "tests/support/decoder_watch.h"

namespace vorlix {
namespace {

using test::ReplyActionsTest;
using test::waitUntil;

// The creation time is fixed and in local time, so names built from it come out as 2026-03-04 in
// whatever time zone the tests run.
ConversationShareData shareData(std::optional<QString> question, QString answer) {
  ConversationShareData data;
  data.appName = QStringLiteral("Vorlix");
  data.title = QStringLiteral("Chat with Vorlix");
  data.question = std::move(question);
  data.answer = std::move(answer);
  data.shareUrl = QUrl(QStringLiteral("https://vorlix.local/invite/DEMO2026"));
  data.createdAt = QDateTime(QDate(2026, 3, 4), QTime(10, 30), Qt::LocalTime);
  return data;
}

// A QImage made from a size and format has uninitialised pixels, so it is filled before use. The
// tests look at its size, not its colour.
QImage solid(QSize size) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(Qt::red);
  return image;
}

// ---- layout -------------------------------------------------------------------------------------

TEST(ConversationShareLayout, NoImageAndNoQuestionIs902PlusTheAnswerText) {
  const ConversationShareData data = shareData(std::nullopt, QStringLiteral("A short answer."));
  const ResolvedConversationShareContent content = test::await(resolveConversationShareContent(data.answer));
  const ConversationImageLayout layout = ConversationImageLayout::compute(data, content);
  ASSERT_TRUE(layout.answerText.has_value());
  EXPECT_FALSE(layout.answerImageSize.has_value());
  // One line of text: 34 * 1.45 = 49.3, which makes the whole layout 951.3 high.
  EXPECT_DOUBLE_EQ(layout.answerText->height(), 34 * 1.45);
  EXPECT_DOUBLE_EQ(layout.height, 902 + layout.answerText->height());

  // The generator gets just the share data and resolves the answer itself, so this run covers the
  // whole path. Naming the format makes decoding fail if the bytes are not a PNG.
  const QImage png = QImage::fromData(test::await(generateConversationSharePng(data)), "PNG");
  EXPECT_EQ(png.width(), 900);
  // A fractional height is rounded up: 951.3 gives 952 pixel rows, so the last part row is kept.
  EXPECT_EQ(png.height(), static_cast<int>(std::ceil(layout.height)));
}

TEST(ConversationShareLayout, AnImageOnlyAnswerHasNoGapAndNoText) {
  // The picture travels inside the answer as a data URI, so nothing has to be fetched.
  ConversationShareData data = shareData(std::nullopt, QStringLiteral("![pic](") + test::pngDataUri(QSize(200, 100)) + ")");
  const ResolvedConversationShareContent content = test::await(resolveConversationShareContent(data.answer));
  ASSERT_TRUE(content.image.has_value());
  EXPECT_TRUE(content.text.isEmpty());
  const ConversationImageLayout layout = ConversationImageLayout::compute(data, content);
  EXPECT_FALSE(layout.answerText.has_value());
  ASSERT_TRUE(layout.answerImageSize.has_value());
  // Scaled to the full width, 200x100 becomes 824 wide and 824 * 100 / 200 = 412 high.
  EXPECT_EQ(*layout.answerImageSize, QSizeF(824, 412));
  // The 28 that separates a picture from its text is absent here, because there is no text.
  EXPECT_DOUBLE_EQ(layout.height, 902 + 412);
}

// A large picture in the answer is decoded on the image threads.
TEST(ConversationShareLayout, TheAnswersPictureIsDecodedOffTheUiThread) {
  // Created before the resolve, so that the decode happens while the watch exists.
  test::DecoderWatch watch;
  const ResolvedConversationShareContent content =
      test::await(resolveConversationShareContent(QStringLiteral("![pic](") + test::pngDataUri(QSize(1600, 900)) + ")"));
  ASSERT_TRUE(content.image.has_value());
  EXPECT_EQ(content.image->size(), QSize(1600, 900));
  EXPECT_TRUE(watch.largeOnUiThread().isEmpty()) << watch.describeLarge().toStdString();
}

TEST(ConversationShareLayout, TheImageBoxIs824WideAndBetween320And680High) {
  // At a width of 824 the rows would be 412, 82.4, 3296 and 500 high. The second is raised to 320
  // and the third is cut to 680, while the other two are within the range and stay as they are.
  const struct {
    QSize image;
    qreal height;
  } rows[] = {{{200, 100}, 412}, {{1000, 100}, 320}, {{100, 400}, 680}, {{824, 500}, 500}};
  for (const auto& row : rows) {
    EXPECT_EQ(constrainedAnswerImageSize(solid(row.image)), QSizeF(824, row.height)) << row.image.width();
  }
}

TEST(ConversationShareLayout, AnImageWithTextAddsTheGapAndAQuestionItsBubble) {
  // The content is put together by hand instead of resolved, so the caption and picture come from
  // here and the answer string in the share data is filler.
  ResolvedConversationShareContent content;
  content.text = QStringLiteral("Caption");
  content.image = solid(QSize(200, 100));
  const ConversationShareData data = shareData(QStringLiteral("Hi"), QStringLiteral("unused"));
  const ConversationImageLayout layout = ConversationImageLayout::compute(data, content);
  // A one-word question still gets the narrowest bubble.
  EXPECT_DOUBLE_EQ(layout.bubbleWidth, 280);
  // 28 + 14 + 42.5 + 52 = 136.5, where 34 * 1.25 = 42.5 stands for a single line of question text.
  EXPECT_DOUBLE_EQ(layout.bubbleHeight, 28 + 14 + 34 * 1.25 + 52);
  // With a question the fixed part is 882 instead of 902, and the bubble and 38 are added to it.
  // Here that is 882 + 136.5 + 38 + 412 + 28 = 1496.5 plus the height of the caption.
  EXPECT_DOUBLE_EQ(layout.height, 882 + layout.bubbleHeight + 38 + 412 + 28 + layout.answerText->height());
}

TEST(ConversationShareLayout, ALongQuestionIsCutAfterTwoLinesWithAnEllipsis) {
  const QString question = QStringLiteral("How do I plan a product launch across several markets with a small team and a "
                                          "tight budget while keeping quality high?");
  const ConversationImageLayout layout =
      ConversationImageLayout::compute(shareData(question, QStringLiteral("Answer")), {QStringLiteral("Answer"), {}});
  EXPECT_EQ(layout.questionText.lineCount(), 2);
  EXPECT_TRUE(layout.questionText.didExceedMaxLines());
  // The cut is marked with three full stops, not with the single ellipsis character.
  EXPECT_TRUE(layout.questionText.lineTexts().last().endsWith("..."));
  EXPECT_LE(layout.questionText.width(), 364);
  // The bubble is the text plus 72, held between 280 and 436. Text at its widest, 364, gives
  // exactly 436, and text of 208 or less gives 280.
  EXPECT_DOUBLE_EQ(layout.bubbleWidth, std::clamp(layout.questionText.width() + 72, 280.0, 436.0));
}

TEST(ConversationShareContent, MarkdownImagesAndDataRules) {
  // Blanks inside the parentheses are dropped from the address, and the first of the two pictures
  // wins.
  EXPECT_EQ(firstMarkdownImageUri(QStringLiteral("see ![a]( https://x.test/a.png ) and ![b](https://x.test/b.png)")),
            QUrl(QStringLiteral("https://x.test/a.png")));
  EXPECT_FALSE(firstMarkdownImageUri(QStringLiteral("no image [link](https://x.test)")).has_value());
  // Just the picture's markup is taken out. The line breaks on both sides stay, which leaves an
  // empty line, and the second picture is untouched.
  EXPECT_EQ(removeFirstMarkdownImage(QStringLiteral("Top\n![a](u1)\nBottom ![b](u2)")), QStringLiteral("Top\n\nBottom ![b](u2)"));
  // An image the reply shows although its padding is missing saves too.
  const QString unpadded = test::pngDataUri(QSize(30, 10), false);
  // Guards the input: if the encoded data needed no padding, the checks below would prove nothing
  // about missing padding.
  ASSERT_FALSE(unpadded.endsWith('='));
  const std::optional<QByteArray> bytes = test::await(loadConversationAnswerImageBytes(QUrl(unpadded)));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(QImage::fromData(*bytes).size(), QSize(30, 10));
  // Loading reports an unsupported scheme as an empty result, whereas resolving a whole answer
  // with such a picture throws.
  EXPECT_FALSE(test::await(loadConversationAnswerImageBytes(QUrl(QStringLiteral("ftp://x.test/a.png")))).has_value());
  // A broken image stops the picture.
  EXPECT_THROW(test::await(resolveConversationShareContent(QStringLiteral("![a](ftp://x.test/a.png)"))), std::runtime_error);
}

TEST(ConversationShareNames, SafeNamesAndTheShortDate) {
  // Late evening shows that the local date is used: at five hours behind UTC, 23:00 on 4 March is
  // already 5 March in UTC.
  EXPECT_EQ(shortDate(QDateTime(QDate(2026, 3, 4), QTime(23, 0), Qt::LocalTime)), "2026-03-04");
  // A run of forbidden characters becomes one hyphen, so the colon, asterisk and question mark
  // between c and d leave a single "-".
  EXPECT_EQ(safeFileName(QStringLiteral("a/b\\\\c:*?d\"<>|e.png")), "a-b-c-d-e.png");
  EXPECT_EQ(safeFileName(QStringLiteral("  Vorlix-2026-03-04.png ")), "Vorlix-2026-03-04.png");
  // A name made of nothing but forbidden characters still ends up non-empty.
  EXPECT_EQ(safeFileName(QStringLiteral("///")), "-");
}

TEST(ConversationShareSave, TheSuggestedNameIsTheAppNameAndTheDate) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QString suggested;
  const QString target = dir.filePath(QStringLiteral("picked.png"));
  // The outer lambda is a plain function that records the name at once. The coroutine is the inner
  // lambda, which captures nothing and so does not depend on a closure that may be gone when it
  // resumes.
  ConversationSaveLocationPicker picker = [&suggested, target](QString name) -> QCoro::Task<std::optional<QString>> {
    suggested = name;
    return []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }();
  };
  EXPECT_FALSE(test::await(saveConversationSharePng(shareData(std::nullopt, QStringLiteral("Answer")), picker)).has_value());
  EXPECT_EQ(suggested, "Vorlix-2026-03-04.png");
  EXPECT_FALSE(QFile::exists(target));
}

// ---- the page ------------------------------------------------------------------------------------

class ShareImagePageTest : public ReplyActionsTest {
 protected:
  // Opens the page with a loader that yields the given link, and returns once the page has
  // settled. The link is handed to the inner coroutine as a by-value parameter, so it lives in the
  // coroutine's own frame.
  ChatPage* openWithLink(QString link) {
    ChatPageValues v = values(QStringLiteral("fb"));
    v.shareUrlLoader = [link]() -> QCoro::Task<QString> { return [](QString text) -> QCoro::Task<QString> { co_return text; }(link); };
    auto* page = new ChatPage(std::move(v), options());
    navigator->pushRoute(page);
    // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(settled(page));
    return page;
  }
  // Searches inside the bubble of one message, since the object name does not tell messages apart.
  // The result is null if the bubble or its button is missing.
  QAbstractButton* saveImageButton(ChatPage* page, const QString& id) {
    MessageBubble* bubble = bubbleOf(page, id);
    return bubble ? bubble->findChild<QAbstractButton*>(QStringLiteral("chat-page-save-image")) : nullptr;
  }
};

TEST_F(ShareImagePageTest, SaveImageWritesThePictureWhereTheDialogPoints) {
  seedConversation({reply("r1", QStringLiteral("The answer."))});
  // The blanks around the link must not stop the save.
  ChatPage* page = openWithLink(QStringLiteral("  https://vorlix.local/invite/DEMO2026 "));
  const QString target = saves.filePath(QStringLiteral("share.png"));
  // The dialog's answer is queued before the press that will ask for it.
  dialogs.pickNext(target);
  QAbstractButton* save = saveImageButton(page, "r1");
  ASSERT_NE(save, nullptr);
  press(save);
  ASSERT_TRUE(waitUntil([] { return toastText() == "Image saved"; }));
  const SaveFileRequest* asked = dialogs.last<SaveFileRequest>();
  ASSERT_NE(asked, nullptr);
  // The date in the name is that of the message, not the day of saving.
  EXPECT_EQ(asked->suggestedName, QStringLiteral("Vorlix-") + shortDate(page->messages().last().createdAt) + ".png");
  ASSERT_EQ(asked->filters.size(), 1);
  EXPECT_EQ(asked->filters.first().name, "PNG image");
  EXPECT_EQ(asked->filters.first().patterns, QStringList{"*.png"});
  const QImage picture(target);
  EXPECT_EQ(picture.width(), 900);
  EXPECT_FALSE(page->inlineError().has_value());
}

TEST_F(ShareImagePageTest, ABarePathLinkStopsWithTheInlineErrorBeforeAnyDialog) {
  seedConversation({reply("r1", QStringLiteral("The answer."))});
  ChatPage* page = openWithLink(QStringLiteral("/invite/DEMO2026"));
  press(saveImageButton(page, "r1"));
  ASSERT_TRUE(waitUntil([&] { return page->inlineError().has_value(); }));
  EXPECT_EQ(*page->inlineError(), "Could not save the image. Please try again.");
  EXPECT_FALSE(page->canRetry());
  EXPECT_FALSE(page->inlineErrorRetry()->isVisible());
  // The link is checked before the user is asked for a place, so no dialog was requested.
  EXPECT_TRUE(dialogs.asked.isEmpty());
}

TEST_F(ShareImagePageTest, ACancelledDialogShowsNothing) {
  seedConversation({reply("r1", QStringLiteral("The answer."))});
  ChatPage* page = openWithLink(QStringLiteral("https://vorlix.local/invite/DEMO2026"));
  dialogs.cancelNext();
  QAbstractButton* save = saveImageButton(page, "r1");
  press(save);
  // The button is also enabled before the save begins, so the dialog count is needed to show that
  // the save ran and ended.
  ASSERT_TRUE(waitUntil([&] { return dialogs.asked.size() == 1 && save->isEnabled(); }));
  // Gives a late toast or error time to appear before the checks that there is none.
  test::pumpEvents(20);
  EXPECT_FALSE(page->inlineError().has_value());
  EXPECT_TRUE(toastText().isEmpty());
  EXPECT_TRUE(QDir(saves.path()).isEmpty());
}

}  // namespace
}  // namespace vorlix
