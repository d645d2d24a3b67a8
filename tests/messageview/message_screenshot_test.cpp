/*
 * Renders the forms of a chat message one under another in a tall window and saves a picture for
 * each pairing of language and brightness. One function fills the window, and the test then waits
 * for the network images to settle before it grabs the pixels. The pictures are for people to look
 * at: nothing is compared with a stored image, so the test fails only if the images do not settle
 * or a file cannot be written.
 */
#include <QPainter>
#include <QScrollArea>

#include <gtest/gtest.h>

#include "app/core/cache/cached_network_image.h"
#include "app/features/chat/markdown_image.h"
#include "app/features/chat/markdown_message_content.h"
#include "app/features/chat/message_widgets.h"
#include "tests/messageview/message_view_fixture.h"

namespace vorlix {
namespace {

using test::MessageViewWindow;

// One reply with a heading, bold text, inline code, a link, a single line break, a list, fenced
// code, a table and a quote, so one bubble shows how these sit together.
const char* kLongReply =
    "## Plan for the week\n"
    "Here is a **short** plan, with `inline code` and a [link](https://example.com).\n"
    "A single newline breaks the line here.\n"
    "\n"
    "- Monday: write the draft\n"
    "- Tuesday: review it\n"
    "\n"
    "```cpp\n"
    "int main() {\n"
    "  return 42;\n"
    "}\n"
    "```\n"
    "\n"
    "| Day | Task |\n"
    "|-----|------|\n"
    "| Mon | Draft |\n"
    "\n"
    "> A quoted line.";

// Every form a message takes, one under the other, as the chat page lists them.
void buildGallery(MessageViewWindow& ui) {
  // These do nothing when called. A button other than Copy appears only when its callback is set,
  // so each block passes those whose buttons the picture should show.
  auto noop = [] {};
  auto rate = [](ChatFeedbackRating) {};
  auto quote = [](const ChatMessage&) {};
  auto save = []() -> QCoro::Task<void> { co_return; };

  {
    MessageBubbleInputs in;
    in.message = test::userMessage(QStringLiteral("Can you plan my week? Keep it short."));
    in.onQuote = quote;
    ui.addBubble(std::move(in));
  }
  {
    MessageBubbleInputs in;
    in.message = test::assistantMessage(QString::fromUtf8(kLongReply), false, QStringLiteral("a-long"));
    in.onQuote = quote;
    in.onRegenerate = noop;
    in.onRate = rate;
    in.onReport = noop;
    in.onSaveImage = save;
    // Shows Helpful in its selected state.
    in.rating = ChatFeedbackRating::up;
    MessageBubble* b = ui.addBubble(std::move(in));
    // Clicked so that the "Copied" label is in the picture; the label stays once it has appeared.
    ui.click(b->findChild<QWidget*>(QStringLiteral("message-action-copy")));
  }
  {
    MessageBubbleInputs in;
    // Still streaming, with a tool line above the text: the picture shows the tool status and the
    // answer so far.
    in.message = test::assistantMessage(QStringLiteral("调用工具 web_search\n\nThe forecast says sun all week."),
                                        true, QStringLiteral("a-tools"));
    ui.addBubble(std::move(in));
  }
  {
    MessageBubbleInputs in;
    // Taken from the window's own strings, so the placeholder is in the right language in the
    // Chinese pictures too.
    in.message = test::assistantMessage(chatThinkingText(strings(ui.window.get())), true, QStringLiteral("a-think"));
    ui.addBubble(std::move(in));
  }
  {
    MessageBubbleInputs in;
    ChatMessage m = test::assistantMessage(QString(), true, QStringLiteral("a-run"));
    m.metadata = Json{{"agentic_run_id", "run-1"}, {"agentic_room_id", "room-1"}, {"activity", "warming"}};
    in.message = m;
    // Counted back from the test clock, so the row reads 75 seconds, that is 1m15s.
    in.streamStartedAt = ui.clock.now().addSecs(-75);
    in.onStop = noop;
    ui.addBubble(std::move(in));
  }
  {
    MessageBubbleInputs in;
    ChatMessage m = test::assistantMessage(QStringLiteral("Partial answer"), false, QStringLiteral("a-failed"));
    m.error = QStringLiteral("The reply could not be completed.");
    in.message = m;
    // Only Retry and Quote are given, so this bubble has no rating or report buttons.
    in.onRetry = noop;
    in.onQuote = quote;
    ui.addBubble(std::move(in));
  }
  {
    MessageBubbleInputs in;
    in.message = test::assistantMessage(QStringLiteral("Something reported"), false, QStringLiteral("a-hidden"));
    // The notice replaces the text and the actions, so the two callbacks set below add no buttons.
    in.reportedByViewer = true;
    in.onRate = rate;
    in.onReport = noop;
    ui.addBubble(std::move(in));
  }
  {
    MessageBubbleInputs in;
    ChatMessage m = test::assistantMessage(QString(), false, QStringLiteral("a-images"));
    m.contentParts = test::imageParts({ui.imageUrl(QStringLiteral("/images/solid/520x300-4a7bd0.png")),
                                       ui.imageUrl(QStringLiteral("/images/broken/b.png"))});
    // The run id allows feedback on a reply without text. The status is not completed, so there is
    // no media slot below the images.
    m.metadata = Json{{"agentic_run_id", "run-2"}, {"agentic_room_id", "room-1"}, {"status", "running"}};
    in.message = m;
    in.onRate = rate;
    in.onReport = noop;
    // A rating in flight: the three feedback buttons are disabled and the ring is on Helpful.
    in.submission = FeedbackSubmission::ratingUp;
    ui.addBubble(std::move(in));
  }
  {
    MessageBubbleInputs in;
    in.message = test::assistantMessage(
        QStringLiteral("An inline picture:\n\n![A green square](") +
            ui.imageUrl(QStringLiteral("/images/solid/120x120-2e9d5b.png")) + QStringLiteral(")\n\nand text after it."),
        false, QStringLiteral("a-inline"));
    in.onQuote = quote;
    ui.addBubble(std::move(in));
  }
  ui.add(new PendingMessageVisibility({noop, noop, false}));
}

TEST(MessageViewScreenshot, GalleryInLightAndDarkInEnglishAndChinese) {
  struct Shot {
    const AppStrings* table;
    Brightness brightness;
    const char* name;
  };
  const Shot shots[] = {
      {&englishStrings, Brightness::light, "message-gallery-light-en.png"},
      {&englishStrings, Brightness::dark, "message-gallery-dark-en.png"},
      {&chineseStrings, Brightness::light, "message-gallery-light-zh.png"},
      {&chineseStrings, Brightness::dark, "message-gallery-dark-zh.png"},
  };
  for (const Shot& shot : shots) {
    SCOPED_TRACE(shot.name);
    // A new window for each picture, so no copied label, scroll position or loaded image carries
    // over. The height has to hold the whole column, as the grab takes only what fits in the
    // window.
    MessageViewWindow ui(*shot.table, shot.brightness, QSize(760, 2300));
    ui.motion.setOverride(true);  // still dots and rings: the same picture every run
    buildGallery(ui);
    // Every network image has either shown its frame or failed.
    ASSERT_TRUE(test::waitUntil([&] {
      // The images are looked up again on each try, so one created late is waited for too. An
      // image without a network part has nothing to load and does not hold up the wait.
      for (MarkdownImage* image : ui.window->findChildren<MarkdownImage*>()) {
        CachedNetworkImage* network = image->networkImage();
        if (network && network->status() == CachedNetworkImage::Status::loading) return false;
      }
      return true;
    }));
    // A loaded image can change the height of its bubble, so the layout has to catch up before the
    // grab.
    MessageViewWindow::settle();
    const QString path = test::artifactsDir(QStringLiteral("messageview")).filePath(QLatin1String(shot.name));
    ASSERT_TRUE(ui.window->grab().toImage().save(path)) << path.toStdString();
  }
}

}  // namespace
}  // namespace vorlix
