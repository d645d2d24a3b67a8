/*
 * Builds message bubbles in a test window and checks what they show, which buttons they offer and
 * which callbacks a click reaches. The fixture's inputs append to shared lists, so a test acts on
 * the bubble and then reads the record. Several tests change one inputs object and pass it back
 * through setInputs, which covers updating a live bubble as well as building one. Tests that need
 * a faster timer or a media builder construct the bubble themselves with an altered environment.
 * The last test does without the fixture and covers the separate notice for a message whose state
 * has not synced.
 */
#include <QAccessible>
#include <QLabel>
#include <QPushButton>

#include <QCoro/QCoroSignal>

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/core/text/live_elapsed_time.h"
#include "app/features/chat/chat_page_keys.h"
#include "app/features/chat/markdown_image.h"
#include "app/features/chat/markdown_message_content.h"
#include "app/features/chat/message_widgets.h"
#include "tests/messageview/message_view_fixture.h"

namespace vorlix {
namespace {

using test::assistantMessage;
using test::MessageViewWindow;
using test::userMessage;

// Opens once told to; what a save waits on.
class Gate : public QObject {
  Q_OBJECT
 signals:
  void opened();
};

// Keeps the order of visibleActions(), so comparing with a list checks the order of the buttons as
// well as their presence.
QStringList actionLabels(const MessageBubble* bubble) {
  QStringList out;
  for (const MessageActionButton* b : bubble->visibleActions()) out.append(b->label());
  return out;
}

// Reads a hidden view as empty, so text left behind in it cannot pass for shown text. An empty
// result therefore does not tell a hidden view from an empty one.
QString shownMarkdown(const MessageBubble* bubble) {
  return bubble->markdown()->isVisible() ? bubble->markdown()->toPlainText() : QString();
}

class MessageBubbleTest : public ::testing::Test {
 protected:
  // Inputs with every callback of a finished reply given, each recording its call.
  MessageBubbleInputs everything(ChatMessage message) {
    // The lambdas hold `this`, so the inputs and the bubbles built from them may call back only
    // while the fixture lives. The message's role and state still decide which buttons appear:
    // tests pass the full set and check what is left out.
    MessageBubbleInputs in;
    in.message = std::move(message);
    in.onQuote = [this](const ChatMessage& m) { quoted.append(m); };
    in.onRetry = [this] { calls.append(QStringLiteral("retry")); };
    in.onRegenerate = [this] { calls.append(QStringLiteral("regenerate")); };
    in.onRate = [this](ChatFeedbackRating r) {
      calls.append(r == ChatFeedbackRating::up ? QStringLiteral("up") : QStringLiteral("down"));
    };
    in.onReport = [this] { calls.append(QStringLiteral("report")); };
    // Ends without suspending, so the save is over as soon as it is called. The test of a save in
    // flight swaps in a callback that waits.
    in.onSaveImage = [this]() -> QCoro::Task<void> {
      calls.append(QStringLiteral("save"));
      co_return;
    };
    in.onStop = [this] { calls.append(QStringLiteral("stop")); };
    in.onImageLoaded = [this] { ++imagesLoaded; };
    in.onOpenImage = [this](const QString& uri) { calls.append(QStringLiteral("open ") + uri); };
    return in;
  }

  // Uses the window's default environment. To change the environment, construct a MessageBubble
  // and pass it to ui.add instead.
  MessageBubble* bubble(MessageBubbleInputs in) { return ui.addBubble(std::move(in)); }

  // Searches the whole subtree and gives null when no child has both the name and the type W, so
  // it also serves to check that a part is absent.
  template <typename W = QWidget>
  static W* part(const MessageBubble* b, const QString& name) {
    return b->findChild<W*>(name);
  }

  MessageViewWindow ui;
  QList<ChatMessage> quoted;
  QStringList calls;
  int imagesLoaded = 0;
};

TEST_F(MessageBubbleTest, ToolLinesShowAsOneStatusLineAndAreNeverCopiedOrQuoted) {
  // A blank line, a tool line, another blank, a second tool line in mixed case, then the answer.
  // Both tool lines fold into the one status and only the last line is left as text.
  const QString content = QStringLiteral("\n调用工具 a\n\nCaLLing tool b\nThe answer.");
  MessageBubbleInputs in = everything(assistantMessage(content, true));
  // Without this the Stop button would bring up the run row, as the test of a tool line without a
  // run shows, and the check that the row is hidden would fail.
  in.onStop = nullptr;
  MessageBubble* b = bubble(in);
  ASSERT_TRUE(b->toolLine()->isVisible());
  EXPECT_EQ(b->toolLine()->text()->baseText(), QStringLiteral("Calling tools"));
  // The number of dots changes with time, so only the stem and the first dot are compared.
  EXPECT_TRUE(b->toolLine()->text()->text().startsWith(QStringLiteral("Calling tools.")));
  EXPECT_FALSE(b->runRow()->isVisible());
  EXPECT_EQ(shownMarkdown(b), QStringLiteral("The answer."));
  EXPECT_FALSE(b->actionRow()->isVisible());  // nothing to act on while it streams

  ChatMessageChanges done;
  done.isStreaming = false;
  // Only the streaming flag is set in the change, so the tool lines are still in the content when
  // the finished reply is copied and quoted below.
  in.message = in.message.copyWith(done);
  b->setInputs(in);
  MessageViewWindow::settle();
  EXPECT_FALSE(b->toolLine()->isVisible());
  EXPECT_EQ(shownMarkdown(b), QStringLiteral("The answer."));
  EXPECT_EQ(actionLabels(b),
            (QStringList{"Regenerate", "Helpful", "Not helpful", "Report", "Copy", "Quote", "Save image"}));

  ui.click(part(b, QStringLiteral("message-action-copy")));
  EXPECT_EQ(ui.clipboard.text(), QStringLiteral("The answer."));
  ui.click(part(b, QStringLiteral("message-action-quote")));
  ASSERT_EQ(quoted.size(), 1);
  // The quote callback gets a message with the tool lines already taken out but with the id of the
  // original.
  EXPECT_EQ(quoted[0].content, QStringLiteral("The answer."));
  EXPECT_EQ(quoted[0].id, in.message.id);
}

TEST_F(MessageBubbleTest, TheProductNameInARepliesButNotInAUserMessage) {
  MessageBubble* reply = bubble(everything(assistantMessage(QStringLiteral("I am drevik."))));
  // The same word in a user message is the control: the replacement goes by role, not by text
  // alone.
  MessageBubble* mine = bubble(everything(userMessage(QStringLiteral("Hello drevik"))));
  EXPECT_EQ(shownMarkdown(reply), QStringLiteral("I am Vorlix."));
  EXPECT_EQ(shownMarkdown(mine), QStringLiteral("Hello drevik"));
}

TEST_F(MessageBubbleTest, ThinkingShowsDotsInTheBubbleOrOnlyTheStatusRow) {
  for (const AppStrings* table : {&englishStrings, &chineseStrings}) {
    SCOPED_TRACE(table->isChinese() ? "zh" : "en");
    // The scope's language is set before the bubbles are built, and the placeholder comes from the
    // same table, so the two agree on each pass.
    ui.scope->setStrings(*table);
    const QString thinking = chatThinkingText(*table);
    const QString stem = withoutTrailingDots(thinking);

    // No run id, no start time and no Stop callback: the run row has nothing to show, so the dots
    // have to appear in the body.
    MessageBubbleInputs plain;
    plain.message = assistantMessage(thinking, true, QStringLiteral("t1"));
    MessageBubble* withoutRow = bubble(plain);
    EXPECT_FALSE(withoutRow->runRow()->isVisible());
    ASSERT_TRUE(withoutRow->bodyBox()->isVisible());
    ASSERT_TRUE(withoutRow->thinkingText()->isVisible());
    EXPECT_EQ(withoutRow->thinkingText()->baseText(), stem);
    EXPECT_TRUE(withoutRow->thinkingText()->text().startsWith(stem + QLatin1Char('.')));
    EXPECT_FALSE(withoutRow->markdown()->isVisible());

    MessageBubbleInputs timed = plain;
    timed.message.id = QStringLiteral("t2");
    // A start time alone is enough to bring up the run row. The row then carries the thinking
    // status and the body hides, so the status is not shown twice.
    timed.streamStartedAt = ui.clock.now();
    MessageBubble* withRow = bubble(timed);
    EXPECT_TRUE(withRow->runRow()->isVisible());
    EXPECT_FALSE(withRow->bodyBox()->isVisible());
    EXPECT_EQ(withRow->runStatusText()->baseText(), stem);
    // Both ids are used again for the second language, so the bubbles are removed before the next
    // pass.
    delete withoutRow;
    delete withRow;
  }
}

TEST_F(MessageBubbleTest, RunRowShowsStatusElapsedTimeAndStop) {
  // Start and clock are both fixed: 9:00:00 to 9:01:05 is 65 seconds, shown as 1m5s. Moving the
  // clock on by 3600 gives 3665 seconds, shown as 1h1m5s.
  ui.clock.set(QDateTime(QDate(2026, 1, 15), QTime(9, 1, 5), Qt::UTC));
  ChatMessage m = assistantMessage(QString(), true);
  m.metadata = Json{{"agentic_run_id", "run-7"}, {"activity", "compressing"}};
  MessageBubbleInputs in = everything(m);
  in.streamStartedAt = QDateTime(QDate(2026, 1, 15), QTime(9, 0), Qt::UTC);
  MessageBubbleEnvironment env = ui.environment();
  // The label reads the clock again on its own timer. A short interval keeps the wait below brief,
  // while the elapsed time itself comes from the test clock and not from real time.
  env.elapsedInterval = std::chrono::milliseconds(20);
  auto* b = ui.add(new MessageBubble(in, env));

  ASSERT_TRUE(b->runRow()->isVisible());
  EXPECT_EQ(b->runStatusText()->baseText(), QStringLiteral("Organizing context"));
  // The accessible name ends in a fixed ellipsis instead of the cycling dots, so it does not
  // change with each tick.
  EXPECT_EQ(b->runStatusText()->accessibleName(), QStringLiteral("Organizing context…"));
  ASSERT_NE(b->elapsedTime(), nullptr);
  EXPECT_EQ(b->elapsedTime()->text(), QStringLiteral("Elapsed 1m5s"));
  ui.clock.advanceSeconds(3600);
  ASSERT_TRUE(test::waitUntil([&] { return b->elapsedTime()->text() == QStringLiteral("Elapsed 1h1m5s"); }));
  EXPECT_FALSE(b->bodyBox()->isVisible());

  ASSERT_TRUE(b->stopButton()->isVisible());
  EXPECT_EQ(b->stopButton()->text(), QStringLiteral("Stop"));
  ui.click(b->stopButton());
  EXPECT_EQ(calls, QStringList{"stop"});
  // The click only calls onStop. The stopping state is an input, so the label and the disabled
  // button follow once the owner passes it back in.
  in.stopping = true;
  b->setInputs(in);
  EXPECT_EQ(b->stopButton()->text(), QStringLiteral("Stopping…"));
  EXPECT_FALSE(b->stopButton()->isEnabled());

  // The status follows the run: a started operation, then the plain activity.
  in.message.metadata = Json{{"agentic_run_id", "run-7"}, {"activity", "tool_running"},
                             {"progress", {{"phase", "started"}, {"operation", "web_search"}}}};
  b->setInputs(in);
  EXPECT_EQ(b->runStatusText()->baseText(), QStringLiteral("Searching the web"));
  // With the activity and progress gone but the run id still there, the status falls back to the
  // general text.
  in.message.metadata = Json{{"agentic_run_id", "run-7"}};
  b->setInputs(in);
  EXPECT_EQ(b->runStatusText()->baseText(), QStringLiteral("Generating a response"));

  // Without a start time there is no elapsed time.
  in.streamStartedAt.reset();
  b->setInputs(in);
  // The widget is gone here, not merely hidden, so a pointer from elapsedTime() must not be kept
  // across setInputs.
  EXPECT_EQ(b->elapsedTime(), nullptr);
}

// The tool line already says what is going on, so the run row repeats no status beside it. The row
// itself stays because it holds the Stop button.
TEST_F(MessageBubbleTest, ToolLineWithoutARunLeavesOutTheStatusText) {
  MessageBubbleInputs in = everything(assistantMessage(QStringLiteral("calling tool x\nworking"), true));
  MessageBubble* b = bubble(in);
  EXPECT_TRUE(b->toolLine()->isVisible());
  EXPECT_TRUE(b->runRow()->isVisible());  // for Stop
  EXPECT_FALSE(b->runStatusText()->isVisible());
  EXPECT_TRUE(b->stopButton()->isVisible());

  // A run has a status of its own, so a run id brings the text back even though the tool line is
  // still there.
  in.message.metadata = Json{{"agentic_run_id", "run-1"}};
  b->setInputs(in);
  EXPECT_TRUE(b->runStatusText()->isVisible());
}

TEST_F(MessageBubbleTest, HiddenReplyShowsTheNoticeOnly) {
  // The message carries an error, an image and a completed run with a room, and its inputs hold
  // the full set of callbacks. Each would show something on an ordinary reply, so the checks below
  // prove that the report overrides them.
  ChatMessage m = assistantMessage(QStringLiteral("Reported text"));
  m.error = QStringLiteral("failed");
  m.contentParts = test::imageParts({ui.imageUrl(QStringLiteral("/images/solid/10x10-000000.png"))});
  m.metadata = Json{{"agentic_run_id", "r"}, {"agentic_room_id", "room"}, {"status", "completed"}};
  MessageBubbleInputs in = everything(m);
  in.reportedByViewer = true;
  // Counts the calls because the builder returns null: a missing widget alone would not show that
  // the builder was left uncalled.
  int mediaBuilt = 0;
  MessageBubbleEnvironment env = ui.environment();
  env.runMedia = [&](QWidget*, const RunMediaInputs&) -> QWidget* {
    ++mediaBuilt;
    return nullptr;
  };
  auto* b = ui.add(new MessageBubble(in, env));
  EXPECT_EQ(shownMarkdown(b), MessageBubble::hiddenNotice(englishStrings));
  // The literal pins the wording itself, since the check above would still pass if hiddenNotice()
  // returned other text.
  EXPECT_EQ(shownMarkdown(b),
            QStringLiteral("This response has been hidden. Thank you for your report; it will be reviewed."));
  EXPECT_TRUE(b->images().isEmpty());
  EXPECT_FALSE(b->errorText()->isVisible());
  EXPECT_EQ(b->runMediaSlot(), nullptr);
  EXPECT_EQ(mediaBuilt, 0);
  EXPECT_FALSE(b->actionRow()->isVisible());

  // In Chinese.
  ui.scope->setStrings(chineseStrings);
  // No setInputs here: the bubble has to pick up the new language from the scope by itself.
  MessageViewWindow::settle();
  EXPECT_EQ(shownMarkdown(b), QStringLiteral("此回答已被屏蔽，感谢您的反馈，我们将进行审核。"));

  // A user message is never hidden.
  MessageBubbleInputs mine = everything(userMessage(QStringLiteral("mine")));
  mine.reportedByViewer = true;
  EXPECT_EQ(shownMarkdown(bubble(mine)), QStringLiteral("mine"));
}

TEST_F(MessageBubbleTest, ImagesOnlyAgenticReplyHasFeedbackButNoCopy) {
  ChatMessage m = assistantMessage(QString());
  // The middle address has blanks in its host and does not parse, so two of the three are left to
  // show and to load.
  m.contentParts = test::imageParts({ui.imageUrl(QStringLiteral("/images/solid/520x260-4a7bd0.png")),
                                     QStringLiteral("http://exa mple.com/not a url.png"),
                                     ui.imageUrl(QStringLiteral("/images/solid/100x100-2e9d5b.png"))});
  m.metadata = Json{{"agentic_run_id", "run-3"}};
  MessageBubble* b = bubble(everything(m));
  // The run id makes the reply open to feedback although it has no text. Copy, Quote and Save
  // image are missing even though the last two have their callbacks.
  EXPECT_EQ(actionLabels(b), (QStringList{"Regenerate", "Helpful", "Not helpful", "Report"}));
  // The address that does not parse shows no image.
  ASSERT_EQ(b->images().size(), 2);
  for (MarkdownImage* image : b->images()) EXPECT_EQ(image->options().label, QStringLiteral("Image"));
  ASSERT_TRUE(test::waitUntil([&] { return imagesLoaded == 2; }));
  MessageViewWindow::settle();
  // The first image is 520 by 260 and is halved to fit a width of 260, keeping its shape. The
  // second is 100 by 100 and is not enlarged.
  EXPECT_EQ(b->images()[0]->size(), QSize(260, 130));
  EXPECT_EQ(b->images()[1]->size(), QSize(100, 100));
  // 8 between the images, none after the last when there is no text.
  EXPECT_EQ(b->images()[1]->geometry().top() - b->images()[0]->geometry().bottom() - 1, 8);
  EXPECT_EQ(b->images()[1]->geometry().bottom() + 1, b->images()[1]->parentWidget()->height());
  ui.click(b->images()[1]);
  EXPECT_EQ(calls, QStringList{QStringLiteral("open ") + b->images()[1]->uri()});

  // Without a run id there is nothing to rate.
  m.metadata.reset();
  MessageBubbleInputs in = everything(m);
  in.message.id = QStringLiteral("a2");
  EXPECT_EQ(actionLabels(bubble(in)), QStringList{"Regenerate"});
}

TEST_F(MessageBubbleTest, UserMessageHasCopyAndQuoteAtTheEnd) {
  MessageBubble* b = bubble(everything(userMessage(QStringLiteral("Hello there"))));
  // The inputs hold the callbacks for rating, reporting and saving too, but a user message offers
  // none of these.
  EXPECT_EQ(actionLabels(b), (QStringList{"Copy", "Quote"}));
  const QRect box = b->bodyBox()->geometry();
  const QWidget* column = b->bodyBox()->parentWidget();
  // QRect::right() is the last column inside, so a box that touches the edge ends at width minus
  // 1.
  EXPECT_EQ(column->geometry().right(), b->width() - 1);
  EXPECT_EQ(box.right(), column->width() - 1);
  // A loose bound: it shows that the box shrinks to a short text without tying the test to the
  // exact width of a font.
  EXPECT_LT(box.width(), 200);
  const QList<MessageActionButton*> actions = b->visibleActions();
  // Maps the point just past the button's last column, so it is compared with the full width and
  // not with width minus 1.
  EXPECT_EQ(actions.last()->mapTo(b, QPoint(actions.last()->width(), 0)).x(), b->width());

  MessageBubble* reply = bubble(everything(assistantMessage(QStringLiteral("Hi"), false, QStringLiteral("a9"))));
  EXPECT_EQ(reply->bodyBox()->mapTo(reply, QPoint(0, 0)).x(), 0);
}

TEST_F(MessageBubbleTest, CopyPutsTheTextOnTheClipboardAndCopiedStays) {
  MessageBubbleInputs in = everything(assistantMessage(QStringLiteral("Line one\nline two")));
  MessageBubble* b = bubble(in);
  EXPECT_FALSE(b->copiedLabel()->isVisible());
  ui.click(part(b, QStringLiteral("message-action-copy")));
  EXPECT_EQ(ui.clipboard.text(), QStringLiteral("Line one\nline two"));
  // Counts the writes as well, since a second write of the same text would not show in the
  // clipboard's content.
  EXPECT_EQ(ui.clipboard.writes, 1);
  ASSERT_TRUE(b->copiedLabel()->isVisible());
  EXPECT_EQ(b->copiedLabel()->text(), QStringLiteral("Copied"));
  // Later rebuilds keep it.
  in.rating = ChatFeedbackRating::down;
  b->setInputs(in);
  in.message = in.message.copyWith({.content = QStringLiteral("Changed")});
  b->setInputs(in);
  MessageViewWindow::settle();
  EXPECT_TRUE(b->copiedLabel()->isVisible());
  EXPECT_TRUE(b->copied());
}

TEST_F(MessageBubbleTest, FeedbackInFlightDisablesTheThreeAndRingsThePressedOne) {
  MessageBubbleInputs in = everything(assistantMessage(QStringLiteral("Answer")));
  MessageBubble* b = bubble(in);
  // These object names are made from the message id, so bubbles with different ids can be told
  // apart. The copy button's name has no id in it.
  auto* like = part<MessageActionButton>(b, ChatPageKeys::likeMessage(QStringLiteral("a1")));
  auto* dislike = part<MessageActionButton>(b, ChatPageKeys::dislikeMessage(QStringLiteral("a1")));
  auto* report = part<MessageActionButton>(b, ChatPageKeys::reportMessage(QStringLiteral("a1")));
  ASSERT_TRUE(like && dislike && report);
  EXPECT_EQ(like->objectName(), QStringLiteral("chat-page-like-a1"));
  ui.click(like);
  ui.click(dislike);
  ui.click(report);
  EXPECT_EQ(calls, (QStringList{"up", "down", "report"}));

  // Counts ring widgets and not the busy flag, so a ring that is still fading out counts until it
  // is removed.
  const auto rings = [](const MessageActionButton* button) {
    return button->findChildren<QWidget*>(QStringLiteral("message-action-loading")).size();
  };
  const struct {
    FeedbackSubmission submission;
    MessageActionButton* pressed;
  } cases[] = {{FeedbackSubmission::ratingUp, like},
               {FeedbackSubmission::ratingDown, dislike},
               {FeedbackSubmission::report, report}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pressed->label().toStdString());
    in.submission = c.submission;
    // The rating stays up in all three cases. Helpful therefore stays selected even while the
    // other rating or a report is being sent: selection follows the rating, the ring follows the
    // submission.
    in.rating = ChatFeedbackRating::up;
    b->setInputs(in);
    for (MessageActionButton* button : {like, dislike, report}) {
      EXPECT_FALSE(button->isEnabled());
      EXPECT_EQ(button->isBusy(), button == c.pressed);
      EXPECT_EQ(rings(button), button == c.pressed ? 1 : 0);
    }
    EXPECT_TRUE(like->isSelected());
    EXPECT_FALSE(dislike->isSelected());
    // Emptied first, so a list that is still empty after the click proves the disabled button
    // reached no callback.
    calls.clear();
    ui.click(c.pressed);
    EXPECT_TRUE(calls.isEmpty());
    // Done: the ring fades out and goes.
    in.submission.reset();
    b->setInputs(in);
    ASSERT_TRUE(test::waitUntil([&] { return rings(c.pressed) == 0; }));
    EXPECT_TRUE(c.pressed->isEnabled());
  }
  // Copy is not part of the feedback group and is not held back by it.
  EXPECT_TRUE(part<MessageActionButton>(b, QStringLiteral("message-action-copy"))->isEnabled());
}

TEST_F(MessageBubbleTest, EveryButtonButCopyNeedsItsAction) {
  // Copy writes to the clipboard by itself and needs no callback, so it is the one button left on
  // a bare reply.
  MessageBubbleInputs bare;
  bare.message = assistantMessage(QStringLiteral("Answer"));
  EXPECT_EQ(actionLabels(bubble(bare)), QStringList{"Copy"});

  ChatMessage failed = assistantMessage(QStringLiteral("Part"), false, QStringLiteral("f1"));
  failed.error = QStringLiteral("The network went away.");
  MessageBubbleInputs in = everything(failed);
  MessageBubble* b = bubble(in);
  // An error puts Retry where Regenerate would be, although both callbacks are given. The partial
  // text can still be rated, copied, quoted and saved.
  EXPECT_EQ(actionLabels(b),
            (QStringList{"Retry", "Helpful", "Not helpful", "Report", "Copy", "Quote", "Save image"}));
  ASSERT_TRUE(b->errorText()->isVisible());
  EXPECT_EQ(b->errorText()->text(), QStringLiteral("The network went away."));
  ui.click(part(b, QStringLiteral("message-action-retry")));
  EXPECT_EQ(calls, QStringList{"retry"});
  // An error alone is not enough for Retry: once its callback goes, so does the button.
  in.onRetry = nullptr;
  b->setInputs(in);
  EXPECT_FALSE(actionLabels(b).contains(QStringLiteral("Retry")));

  MessageBubbleInputs ok = everything(assistantMessage(QStringLiteral("Fine"), false, QStringLiteral("g1")));
  MessageBubble* good = bubble(ok);
  // The list still holds "retry" from the failed reply, which would spoil the exact comparison
  // below.
  calls.clear();
  ui.click(part(good, ChatPageKeys::regenerateMessage(QStringLiteral("g1"))));
  EXPECT_EQ(calls, QStringList{"regenerate"});
}

TEST_F(MessageBubbleTest, SaveImageRunsOnceAtATimeAndAlwaysClearsItsBusyState) {
  Gate gate;
  bool fail = false;
  int saves = 0;
  MessageBubbleInputs in = everything(assistantMessage(QStringLiteral("Answer")));
  // Holds the save open until the gate signals, so the busy state can be looked at. The captures
  // live in the lambda object and not in the coroutine's frame, so the stored callback must
  // outlive a save that is waiting.
  in.onSaveImage = [&]() -> QCoro::Task<void> {
    ++saves;
    co_await qCoro(&gate, &Gate::opened);
    if (fail) throw std::runtime_error("could not save");
  };
  MessageBubble* b = bubble(in);
  auto* save = part<MessageActionButton>(b, QStringLiteral("chat-page-save-image"));
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->label(), QStringLiteral("Save image"));

  // The first pass saves, the second throws after the gate opens. Both have to end with the button
  // enabled and not busy, or one failed save would block later ones.
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failing" : "saving");
    fail = failing;
    saves = 0;
    ui.click(save);
    EXPECT_TRUE(b->savingImage());
    EXPECT_TRUE(save->isBusy());
    EXPECT_FALSE(save->isEnabled());
    launch(b->handleSaveImage());  // ignored while one runs
    EXPECT_EQ(saves, 1);
    emit gate.opened();
    // Only savingImage() is waited for; the button's own state has to be right at that same
    // moment.
    ASSERT_TRUE(test::waitUntil([&] { return !b->savingImage(); }));
    EXPECT_TRUE(save->isEnabled());
    EXPECT_FALSE(save->isBusy());
  }
  // The failure is passed on to whoever awaits the save.
  fail = true;
  // A QCoro task runs up to its first suspension when called, so it is already waiting on the gate
  // when the signal comes. Emitted earlier, the signal would be missed and the await would not
  // end.
  auto running = b->handleSaveImage();
  emit gate.opened();
  EXPECT_THROW(test::await(std::move(running)), std::runtime_error);
}

TEST_F(MessageBubbleTest, RunMediaSlotUnderACompletedAgenticReply) {
  ChatMessage m = assistantMessage(QStringLiteral("Done"));
  m.metadata = Json{{"agentic_run_id", "run-9"}, {"agentic_room_id", "room-2"}, {"status", "completed"}};
  // Not a real object: the builder may store and compare the pointer but must not follow it.
  ChatService* service = reinterpret_cast<ChatService*>(0x1);  // only handed on
  MessageBubbleInputs in = everything(m);
  in.chatService = service;
  QList<RunMediaInputs> built;
  MessageBubbleEnvironment env = ui.environment();
  env.runMedia = [&](QWidget* slot, const RunMediaInputs& inputs) -> QWidget* {
    built.append(inputs);
    // The slot is the label's parent and so owns it; the label goes when the slot does.
    auto* label = new QLabel(QStringLiteral("media"), slot);
    return label;
  };
  auto* b = ui.add(new MessageBubble(in, env));
  QWidget* slot = part(b, QStringLiteral("media-run-9"));
  ASSERT_NE(slot, nullptr);
  EXPECT_TRUE(slot->isVisible());
  ASSERT_EQ(built.size(), 1);
  EXPECT_EQ(built[0].chatService, service);
  EXPECT_EQ(built[0].roomId, QStringLiteral("room-2"));
  EXPECT_EQ(built[0].runId, QStringLiteral("run-9"));
  // Calls the callback as a media widget would, to show that it leads back to the bubble's own
  // onImageLoaded.
  built[0].onImageLoaded();
  EXPECT_EQ(imagesLoaded, 1);
  // Under the bubble, above the actions.
  EXPECT_GT(slot->y(), b->bodyBox()->y());
  EXPECT_LT(slot->y(), b->actionRow()->y());
  // Rebuilt with the same run: the same slot.
  b->setInputs(in);
  // The same pointer and a builder count still at one mean that an update for the same run keeps
  // the media already built.
  EXPECT_EQ(part(b, QStringLiteral("media-run-9")), slot);
  EXPECT_EQ(built.size(), 1);

  // Without a builder the slot is there and empty.
  MessageBubbleInputs plain = in;
  plain.message.id = QStringLiteral("a3");
  MessageBubble* empty = bubble(plain);
  ASSERT_NE(part(empty, QStringLiteral("media-run-9")), nullptr);

  // Each case breaks one condition for the slot: the run is completed, the reply is no longer
  // streaming, and a room id is known.
  const struct {
    const char* name;
    Json metadata;
    bool streaming;
  } none[] = {
      {"running", Json{{"agentic_run_id", "r"}, {"agentic_room_id", "o"}, {"status", "running"}}, false},
      {"streaming", Json{{"agentic_run_id", "r"}, {"agentic_room_id", "o"}, {"status", "completed"}}, true},
      {"no room", Json{{"agentic_run_id", "r"}, {"status", "completed"}}, false},
  };
  for (const auto& c : none) {
    SCOPED_TRACE(c.name);
    in.message.metadata = c.metadata;
    in.message.isStreaming = c.streaming;
    // The same bubble goes through the cases, so the first pass also checks that the existing slot
    // for run-9 is taken away.
    b->setInputs(in);
    EXPECT_EQ(b->runMediaSlot(), nullptr);
    EXPECT_EQ(part(b, QStringLiteral("media-r")), nullptr);
  }
}

TEST_F(MessageBubbleTest, CyclingDotsMoveUnlessAnimationsAreOff) {
  MessageBubbleEnvironment env = ui.environment();
  env.dotsInterval = std::chrono::milliseconds(15);
  MessageBubbleInputs in;
  in.message = assistantMessage(QString(), true);
  auto* b = ui.add(new MessageBubble(in, env));
  CyclingDotsText* dots = b->thinkingText();
  ASSERT_TRUE(dots->isVisible());
  EXPECT_TRUE(dots->isCycling());
  // Records a count only when it differs from the last. Five entries mean four steps, enough to
  // pass the wrap from three dots back to one from any start.
  QList<int> seen{dots->dotCount()};
  ASSERT_TRUE(test::waitUntil([&] {
    if (dots->dotCount() != seen.last()) seen.append(dots->dotCount());
    return seen.size() >= 5;
  }));
  // The cycle is 1, 2, 3, 1: 1 % 3 + 1 is 2, and 3 % 3 + 1 is 1. The check needs the wait to see
  // each step, as a skipped count would look like a wrong one.
  for (qsizetype i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i - 1] % 3 + 1);
  EXPECT_EQ(dots->text(), QStringLiteral("Thinking") + QString(dots->dotCount(), QLatin1Char('.')));

  // With motion off the text ends in the single ellipsis character instead of a row of dots, and
  // it changes at once, without waiting for a tick.
  ui.motion.setOverride(true);
  EXPECT_FALSE(dots->isCycling());
  EXPECT_EQ(dots->text(), QStringLiteral("Thinking…"));
  ui.motion.setOverride(false);
  EXPECT_TRUE(dots->isCycling());
}

TEST(PendingMessageVisibility, RetryAndOptionalStop) {
  MessageViewWindow ui(chineseStrings);
  int retries = 0;
  int stops = 0;
  // The options are the retry callback, the stop callback and whether a stop is under way. A null
  // stop callback hides the Stop button.
  auto* pending = ui.add(new PendingMessageVisibility({[&] { ++retries; }, nullptr, false}));
  EXPECT_EQ(pending->notice()->text(), QStringLiteral("消息状态暂未同步，请稍后重试。"));
  EXPECT_EQ(pending->retryButton()->text(), QStringLiteral("重试"));
  EXPECT_FALSE(pending->stopButton()->isVisible());
  ui.click(pending->retryButton());
  EXPECT_EQ(retries, 1);

  pending->setOptions({[&] { ++retries; }, [&] { ++stops; }, false});
  MessageViewWindow::settle();
  ASSERT_TRUE(pending->stopButton()->isVisible());
  EXPECT_EQ(pending->stopButton()->text(), QStringLiteral("停止"));
  ui.click(pending->stopButton());
  EXPECT_EQ(stops, 1);
  // The callback is still set, but with a stop under way the button is disabled and its label
  // tells the progress.
  pending->setOptions({[&] { ++retries; }, [&] { ++stops; }, true});
  EXPECT_EQ(pending->stopButton()->text(), QStringLiteral("正在停止…"));
  EXPECT_FALSE(pending->stopButton()->isEnabled());

  // The notice that is already on screen has to change its text; no new options are passed in.
  ui.scope->setStrings(englishStrings);
  MessageViewWindow::settle();
  EXPECT_EQ(pending->notice()->text(), QStringLiteral("Message visibility has not synced yet. Please try again."));
}

}  // namespace
}  // namespace vorlix

#include "message_bubble_test.moc"
