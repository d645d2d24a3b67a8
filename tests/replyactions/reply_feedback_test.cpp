#include <QClipboard>
#include <QGuiApplication>

#include "tests/replyactions/reply_actions_fixture.h"

namespace vorlix {
namespace {

using test::ReplyActionsTest;
using test::StandInFault;
using test::StandInJson;
using test::waitUntil;
namespace drive = test::drive;
using test::kFeedbackPath;

QAbstractButton* actionOf(MessageBubble* bubble, const QString& name) {
  return bubble ? bubble->findChild<QAbstractButton*>(name) : nullptr;
}
MessageActionButton* like(MessageBubble* b, const QString& id) {
  return qobject_cast<MessageActionButton*>(actionOf(b, ChatPageKeys::likeMessage(id)));
}
MessageActionButton* dislike(MessageBubble* b, const QString& id) {
  return qobject_cast<MessageActionButton*>(actionOf(b, ChatPageKeys::dislikeMessage(id)));
}
MessageActionButton* reportButton(MessageBubble* b, const QString& id) {
  return qobject_cast<MessageActionButton*>(actionOf(b, ChatPageKeys::reportMessage(id)));
}

// ---- ratings ------------------------------------------------------------------------------------

TEST_F(ReplyActionsTest, NotHelpfulOnAHelpfulReplySendsDownAndShowsItAtOnce) {
  seedConversation({reply("r1", "A reply.", {{"viewer_rating", "up"}})});
  ChatPage* page = openLoaded();
  MessageBubble* bubble = bubbleOf(page, "r1");
  ASSERT_NE(bubble, nullptr);
  ASSERT_TRUE(like(bubble, "r1")->isSelected());
  env.platform.server().injectFault("POST", kFeedbackPath, StandInFault::delay(300, 1));

  press(dislike(bubble, "r1"));
  // At once: Not helpful highlighted with the ring, all three disabled.
  ASSERT_TRUE(waitUntil([&] { return dislike(bubble, "r1")->isBusy(); }));
  EXPECT_TRUE(dislike(bubble, "r1")->isSelected());
  EXPECT_FALSE(like(bubble, "r1")->isSelected());
  EXPECT_FALSE(like(bubble, "r1")->isEnabled());
  EXPECT_FALSE(dislike(bubble, "r1")->isEnabled());
  EXPECT_FALSE(reportButton(bubble, "r1")->isEnabled());

  ASSERT_TRUE(waitUntil([&] { return !dislike(bubble, "r1")->isBusy(); }));
  EXPECT_TRUE(dislike(bubble, "r1")->isEnabled());
  EXPECT_EQ(page->ratings().value("r1"), ChatFeedbackRating::down);
  const test::StandInRequest* sent = lastFeedback();
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->json["action"], "rate");
  EXPECT_EQ(sent->json["rating"], "down");
  EXPECT_EQ(sent->json["target_type"], "chat_message");
  EXPECT_EQ(sent->json["target_id"], "r1");
  EXPECT_EQ(sent->json["session_id"], "fb");
  ASSERT_TRUE(waitUntil([] { return toastText() == "Thanks for your feedback."; }));
}

TEST_F(ReplyActionsTest, AFailedRatingRestoresTheRatingBeforeWithTheError) {
  seedConversation({reply("r1", "A reply.", {{"viewer_rating", "up"}})});
  ChatPage* page = openLoaded();
  MessageBubble* bubble = bubbleOf(page, "r1");
  ASSERT_NE(bubble, nullptr);
  env.platform.server().injectFault("POST", kFeedbackPath, StandInFault::httpError(500, nullptr, 1));

  press(dislike(bubble, "r1"));
  ASSERT_TRUE(waitUntil([] { return toastText() == "Could not submit feedback. Please try again."; }));
  ASSERT_TRUE(waitUntil([&] { return like(bubble, "r1")->isSelected() && !dislike(bubble, "r1")->isBusy(); }));
  EXPECT_FALSE(dislike(bubble, "r1")->isSelected());
  EXPECT_TRUE(like(bubble, "r1")->isEnabled());
  EXPECT_EQ(page->ratings().value("r1"), ChatFeedbackRating::up);
}

TEST_F(ReplyActionsTest, PressingTheActiveRatingTakesItBack) {
  seedConversation({reply("r1", "A reply.", {{"viewer_rating", "up"}})});
  ChatPage* page = openLoaded();
  MessageBubble* bubble = bubbleOf(page, "r1");
  ASSERT_NE(bubble, nullptr);
  press(like(bubble, "r1"));
  // The pressed button shows the ring while the rating is taken back.
  EXPECT_TRUE(waitUntil([&] { return like(bubble, "r1")->isBusy() || feedbackCount() == 1; }));
  ASSERT_TRUE(waitUntil([&] { return feedbackCount() == 1 && !like(bubble, "r1")->isBusy(); }));
  EXPECT_TRUE(lastFeedback()->json["rating"].is_null());
  EXPECT_FALSE(page->ratings().contains("r1"));
  EXPECT_FALSE(like(bubble, "r1")->isSelected());
  EXPECT_FALSE(dislike(bubble, "r1")->isSelected());
}

TEST(ReplyFeedbackTarget, TheTargetTypeFollowsTheRunThenTheJob) {
  const struct {
    const char* id;
    StandInJson metadata;
    ChatFeedbackTargetType expected;
  } rows[] = {
      {"m1", nullptr, ChatFeedbackTargetType::chatMessage},
      {"m2", {{"agentic_run_id", "run-1"}, {"job_id", "m2"}}, ChatFeedbackTargetType::agenticRun},
      {"job-7", {{"job_id", "job-7"}}, ChatFeedbackTargetType::imageGeneration},
      {"m3", {{"job_id", "job-8"}}, ChatFeedbackTargetType::chatMessage},
      {"m4", {{"agentic_run_id", 12}}, ChatFeedbackTargetType::chatMessage},
  };
  for (const auto& row : rows) {
    ChatMessage m;
    m.id = QString::fromLatin1(row.id);
    if (!row.metadata.is_null()) m.metadata = row.metadata;
    EXPECT_EQ(feedbackTargetType(m), row.expected) << row.id;
  }
}

TEST_F(ReplyActionsTest, AgenticAndImageRepliesAreRatedWithTheirTargetTypes) {
  seedConversation({reply("run-reply", "Run answer.", {{"agentic_run_id", "run-1"}, {"job_id", "job-1"}}),
                    reply("job-7", "Here is your image.", {{"job_id", "job-7"}})});
  ChatPage* page = openLoaded();
  const struct {
    const char* id;
    const char* type;
  } rows[] = {{"run-reply", "agentic_run"}, {"job-7", "image_generation"}};
  int count = 0;
  for (const auto& row : rows) {
    MessageBubble* bubble = bubbleOf(page, row.id);
    ASSERT_NE(bubble, nullptr) << row.id;
    press(like(bubble, row.id));
    ++count;
    ASSERT_TRUE(waitUntil([&] { return feedbackCount() == count && !page->ratings().isEmpty() &&
                                       !like(bubble, row.id)->isBusy(); }));
    EXPECT_EQ(lastFeedback()->json["target_type"], row.type) << row.id;
    EXPECT_EQ(lastFeedback()->json["target_id"], row.id);
  }
}

// ---- reports ----------------------------------------------------------------------------------------

TEST_F(ReplyActionsTest, TheReportDialogOffersTheSevenReasonsAndSubmitsBlankDetailsAsNone) {
  seedConversation({reply("r1", "A reply.")});
  ChatPage* page = openLoaded();
  MessageBubble* bubble = bubbleOf(page, "r1");
  ASSERT_NE(bubble, nullptr);
  press(reportButton(bubble, "r1"));
  QWidget* dialog = shown(QStringLiteral("chat-page-report-dialog"));
  ASSERT_NE(dialog, nullptr);
  QStringList labels;
  for (QRadioButton* radio : dialog->findChildren<QRadioButton*>()) {
    EXPECT_FALSE(radio->isChecked());
    labels << radio->text();
  }
  EXPECT_EQ(labels, (QStringList{"Sexual or explicit content", "Hate, harassment, or bullying",
                                 "Violence or dangerous behavior", "Self-harm or suicide content",
                                 "Misinformation, fraud, or deception", "Privacy or personal data", "Other"}));
  auto* submit = dialog->findChild<QPushButton*>("chat-page-submit-report");
  EXPECT_FALSE(submit->isEnabled());
  // Cancel sends nothing and leaves no busy state.
  press(dialog->findChild<QPushButton*>("chat-page-cancel-report"));
  ASSERT_TRUE(waitUntil([&] { return window->findChild<QWidget*>("chat-page-report-dialog") == nullptr; }));
  EXPECT_EQ(feedbackCount(), 0);
  EXPECT_TRUE(reportButton(bubble, "r1")->isEnabled());

  report(page, "r1", "selfHarm", QStringLiteral("   "));
  ASSERT_TRUE(waitUntil([] { return toastText() == "Report submitted for safety review."; }));
  const test::StandInRequest* sent = lastFeedback();
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->json["action"], "report");
  EXPECT_EQ(sent->json["reason"], "self_harm");
  EXPECT_FALSE(sent->json.contains("details"));
  EXPECT_TRUE(page->reportedMessageIds().contains("r1"));
  EXPECT_TRUE(reported->isKnownHidden({QStringLiteral("message:fb:r1")}));
  ASSERT_TRUE(waitUntil([&] { return page->bubble("r1") && page->bubble("r1")->inputs().reportedByViewer; }));
}

TEST_F(ReplyActionsTest, TheDetailsFieldKeepsAtMost1000Characters) {
  seedConversation({reply("r1", "A reply.")});
  ChatPage* page = openLoaded();
  press(reportButton(bubbleOf(page, "r1"), "r1"));
  auto* field = shown<QPlainTextEdit>(QStringLiteral("chat-page-report-details"));
  ASSERT_NE(field, nullptr);
  // 1200 characters pasted in.
  QGuiApplication::clipboard()->setText(QString(1200, QLatin1Char('x')));
  drive::scrollIntoView(field);
  drive::click(field);
  drive::keys(QStringLiteral("Ctrl+V"));
  EXPECT_EQ(field->toPlainText().size(), 1000);
  drive::key(Qt::Key_Escape);
}

TEST_F(ReplyActionsTest, AReportTheServerDoesNotAcceptKeepsTheReply) {
  seedConversation({reply("r1", "A reply.")});
  env.platform.server().route("POST", QString::fromLatin1(kFeedbackPath), [](const test::StandInRequest&) {
    return test::StandInReply::json({{"rating", nullptr}, {"reported", false}});
  });
  ChatPage* page = openLoaded();
  report(page, "r1", "other", QStringLiteral("  spam here "));
  ASSERT_TRUE(waitUntil([] { return toastText() == "Could not submit the report. Please try again."; }));
  EXPECT_EQ(lastFeedback()->json["details"], "spam here");
  EXPECT_FALSE(page->reportedMessageIds().contains("r1"));
  EXPECT_FALSE(reported->isKnownHidden({QStringLiteral("message:fb:r1")}));
  MessageBubble* bubble = bubbleOf(page, "r1");
  ASSERT_TRUE(waitUntil([&] { return reportButton(bubble, "r1")->isEnabled(); }));
  EXPECT_FALSE(bubble->inputs().reportedByViewer);
}

TEST_F(ReplyActionsTest, AReportFinishedAfterSwitchingConversationHidesTheReplyWithoutAToast) {
  seedConversation({reply("r1", "A reply.")});
  ChatPage* page = openLoaded();
  env.platform.server().injectFault("POST", kFeedbackPath, StandInFault::delay(400, 1));
  report(page, "r1", "other");
  ASSERT_TRUE(waitUntil([&] { return window->findChild<QWidget*>("chat-page-report-dialog") == nullptr; }));
  page->setValues(values(QStringLiteral("demo-1")));
  ASSERT_TRUE(waitUntil([&] { return reported->isKnownHidden({QStringLiteral("message:fb:r1")}); }));
  ASSERT_TRUE(settled(page));
  test::pumpEvents(50);
  EXPECT_NE(toastText(), "Report submitted for safety review.");
  EXPECT_FALSE(page->reportedMessageIds().contains("r1"));
  EXPECT_EQ(page->sessionId(), "demo-1");
}

}  // namespace
}  // namespace vorlix
