// Sending requests as a person does: the draft becomes a turn, the scripted agent runs in a
// snapshot (or the project itself), its review is applied or discarded, runs of one project
// are coordinated, later messages join a running turn, and commands are asked about.

#include <QDir>
#include <QPlainTextEdit>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "tests/devturns/devturns_fixture.h"

namespace vorlix {
namespace {

class DevTurnsTest : public test::DevTurnsFixture {};

TEST_F(DevTurnsTest, AnAttachmentsOnlySendEndsInAReviewThatIsApplied) {
  const QString project = openWithProject(QStringLiteral("apply"));
  writeFile(project + QStringLiteral("/notes.txt"), "one\ntwo\n");
  script = [](test::ScriptedRun& run) {
    writeFile(run.task.workingDirectory + QStringLiteral("/notes.txt"), "one\nthree\nfour\nfive\n");
    run.task.onActivity(DevelopmentActivity{1, DevelopmentActivityKind::fileEdited, QStringLiteral("notes.txt"), QString(), false, false});
  };
  dialogs.pickNext(project + QStringLiteral("/notes.txt"));
  attach(DevelopmentAttachmentKind::file);
  ASSERT_EQ(chat()->attachments.size(), 1);
  EXPECT_TRUE(composer()->sendButton()->isEnabled());
  const ProjectWorkspacePtr c = chat();
  test::drive::click(composer()->sendButton());
  ASSERT_TRUE(waitIdle(c));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]->task.task, QStringLiteral("Review the attached files."));
  ASSERT_EQ(runs[0]->task.attachments.size(), 1);
  EXPECT_TRUE(c->attachments.isEmpty());
  ASSERT_EQ(c->turns.size(), 1u);
  EXPECT_TRUE(c->turns[0]->done);
  EXPECT_EQ(c->turns[0]->attachmentNames, QStringList{QStringLiteral("notes.txt")});
  ASSERT_TRUE(c->review.has_value());
  test::pumpEvents(10);

  DevelopmentReviewCard* card = page->view()->reviewCard();
  ASSERT_TRUE(card->isVisible());
  EXPECT_EQ(card->header()->text(), QStringLiteral("1 changed file  +3  \u22121"));
  EXPECT_FALSE(card->diff()->isVisible());
  test::drive::click(card->header());
  ASSERT_TRUE(test::waitUntil([&] { return card->diff()->isVisible(); }));
  EXPECT_TRUE(card->diff()->toPlainText().contains(QStringLiteral("Review Git diff")));
  EXPECT_TRUE(card->diff()->toPlainText().contains(QStringLiteral("+three")));
  EXPECT_TRUE(c->diffExpanded);

  // A waiting review keeps the page on screen: back asks first, and Stay keeps the review.
  EXPECT_FALSE(page->mayPop());
  EXPECT_TRUE(navigator->maybePop());
  auto* question = test::drive::waitFor<QLabel>(QStringLiteral("ai-development-leave-title"), window.get());
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->text(), QStringLiteral("Leave AI Development?"));
  stayOnPage();
  EXPECT_EQ(navigator->currentRoute()->entry(), page);
  ASSERT_TRUE(c->review.has_value());
  EXPECT_FALSE(c->review->isDiscarded());

  test::drive::click(card->applyButton());
  QPushButton* yes = shownButton("ai-development-apply-yes");
  ASSERT_NE(yes, nullptr);
  EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("ai-development-apply-title"))->text(),
            QStringLiteral("Apply these changes?"));
  EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("ai-development-apply-text"))->text(),
            QStringLiteral("Apply the reviewed patch to apply? Check the test results before continuing."));
  test::drive::click(yes);
  ASSERT_TRUE(test::waitUntil([&] { return c->notice.has_value() && idle(c); }, 10000));
  EXPECT_EQ(*c->notice, QStringLiteral("Changes applied to the project."));
  EXPECT_FALSE(c->review.has_value());
  EXPECT_EQ(readFile(project + QStringLiteral("/notes.txt")), QByteArray("one\nthree\nfour\nfive\n"));
  EXPECT_TRUE(page->mayPop());
}

TEST_F(DevTurnsTest, NoChangeTwoFilesAndAFullAccessRunThatKeepsTheReview) {
  const QString project = openWithProject(QStringLiteral("kinds"));
  writeFile(project + QStringLiteral("/a.txt"), "a\n");
  writeFile(project + QStringLiteral("/b.txt"), "b\n");
  const ProjectWorkspacePtr c = chat();

  send(QStringLiteral("look around"));
  ASSERT_TRUE(test::waitUntil([&] { return !c->turns.empty() && idle(c); }, 10000));
  EXPECT_EQ(c->notice.value_or(QString()), QStringLiteral("The task produced no code changes."));
  EXPECT_FALSE(c->review.has_value());

  script = [](test::ScriptedRun& run) {
    writeFile(run.task.workingDirectory + QStringLiteral("/a.txt"), "a\nA\n");
    writeFile(run.task.workingDirectory + QStringLiteral("/b.txt"), "b\nB\n");
    run.task.onReply(QStringLiteral("Edited both."));
  };
  send(QStringLiteral("edit both"));
  ASSERT_TRUE(test::waitUntil([&] { return c->turns.size() == 2 && idle(c); }, 10000));
  ASSERT_TRUE(c->review.has_value());
  test::pumpEvents(10);
  EXPECT_EQ(page->view()->reviewCard()->header()->text(), QStringLiteral("2 changed files  +2  \u22120"));
  EXPECT_FALSE(c->notice.has_value());
  // The earlier turns go into the conversation context of the next one.
  const DevelopmentReview earlier = *c->review;

  script = [](test::ScriptedRun& run) {
    writeFile(run.task.workingDirectory + QStringLiteral("/c.txt"), "c\n");
  };
  chooseAccess(DevelopmentAccess::fullAccess);
  send(QStringLiteral("write in place"));
  ASSERT_TRUE(test::waitUntil([&] { return c->turns.size() == 3 && idle(c); }, 10000));
  EXPECT_EQ(c->notice.value_or(QString()), QStringLiteral("Full access task finished in the original project."));
  ASSERT_TRUE(c->review.has_value());
  EXPECT_TRUE(*c->review == earlier);
  EXPECT_EQ(runs[2]->task.workingDirectory, project);
  EXPECT_EQ(readFile(project + QStringLiteral("/c.txt")), QByteArray("c\n"));
  EXPECT_EQ(runs[2]->task.recentContext,
            QStringLiteral("User: look around\nAssistant: \n\nUser: edit both\nAssistant: Edited both."));

  // A writing run starts from the waiting review and its result replaces it: the old one goes,
  // the diff folds.
  c->diffExpanded = true;
  script = nullptr;
  chooseAccess(DevelopmentAccess::workspaceWrite);
  send(QStringLiteral("nothing more"));
  ASSERT_TRUE(test::waitUntil([&] { return c->turns.size() == 4 && idle(c); }, 10000));
  ASSERT_TRUE(c->review.has_value());
  EXPECT_FALSE(*c->review == earlier);
  EXPECT_EQ(c->review->changes().size(), 2);
  EXPECT_FALSE(c->diffExpanded);
  EXPECT_TRUE(earlier.isDiscarded());

  // Discard takes a proposal away without asking.
  script = [](test::ScriptedRun& run) { writeFile(run.task.workingDirectory + QStringLiteral("/a.txt"), "changed\n"); };
  send(QStringLiteral("one more"));
  ASSERT_TRUE(test::waitUntil([&] { return c->turns.size() == 5 && idle(c) && c->review.has_value(); }, 10000));
  const DevelopmentReview last = *c->review;
  EXPECT_EQ(last.changes().size(), 2);
  test::pumpEvents(10);
  test::drive::click(page->view()->reviewCard()->discardButton());
  ASSERT_TRUE(test::waitUntil([&] { return !c->review.has_value() && idle(c); }));
  EXPECT_TRUE(last.isDiscarded());
  EXPECT_EQ(readFile(project + QStringLiteral("/a.txt")), QByteArray("a\n"));
}

TEST_F(DevTurnsTest, SnapshotRunsOverlapWhileAFullAccessRunWaitsAndHoldsBackTheNext) {
  const QString project = openWithProject(QStringLiteral("together"));
  holdRuns = true;
  ProjectChatsPtr chats = page->projectChats(project);
  std::vector<ProjectWorkspacePtr> chatList;
  auto sendInNewChat = [&](const QString& text) {
    test::drive::click(test::drive::waitFor(QStringLiteral("ai-development-new-chat"), window.get()));
    ASSERT_TRUE(test::waitUntil([&] { return !page->isBusy() && chat()->turns.empty(); }));
    test::pumpEvents(5);
    chatList.push_back(chat());
    send(text);
    ASSERT_TRUE(test::waitUntil([&] { return chatList.back()->running != nullptr; }));
  };
  sendInNewChat(QStringLiteral("first"));
  ASSERT_TRUE(test::waitUntil([&] { return runs.size() == 1; }, 10000));
  sendInNewChat(QStringLiteral("second"));
  ASSERT_TRUE(test::waitUntil([&] { return runs.size() == 2; }, 10000));
  EXPECT_EQ(log, (QStringList{QStringLiteral("start first"), QStringLiteral("start second")}));

  chooseAccess(DevelopmentAccess::fullAccess);
  sendInNewChat(QStringLiteral("third"));
  chooseAccess(DevelopmentAccess::workspaceWrite);
  sendInNewChat(QStringLiteral("fourth"));
  test::pumpEvents(200);
  EXPECT_EQ(runs.size(), 2u);

  runs[0]->finish.complete();
  test::pumpEvents(100);
  EXPECT_EQ(runs.size(), 2u);  // the full-access run still waits for the second
  runs[1]->finish.complete();
  ASSERT_TRUE(test::waitUntil([&] { return runs.size() == 3; }, 10000));
  EXPECT_EQ(runs[2]->task.task, QStringLiteral("third"));
  test::pumpEvents(100);
  EXPECT_EQ(runs.size(), 3u);  // the later snapshot run waits for the full-access one
  runs[2]->finish.complete();
  ASSERT_TRUE(test::waitUntil([&] { return runs.size() == 4; }, 10000));
  runs[3]->finish.complete();
  for (const ProjectWorkspacePtr& c : chatList) ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(log, (QStringList{QStringLiteral("start first"), QStringLiteral("start second"), QStringLiteral("end first"),
                              QStringLiteral("end second"), QStringLiteral("start third"), QStringLiteral("end third"),
                              QStringLiteral("start fourth"), QStringLiteral("end fourth")}));
  EXPECT_EQ(chats->chats.size(), 4u);
}

TEST_F(DevTurnsTest, AnOrganisationSwitchBeforeTheRunGivesTheTextBack) {
  openWithProject(QStringLiteral("switch"));
  holdRuns = true;
  const ProjectWorkspacePtr c = chat();
  send(QStringLiteral("first"));
  ASSERT_TRUE(test::waitUntil([&] { return runs.size() == 1; }, 10000));
  send(QStringLiteral("queued"));
  ASSERT_TRUE(test::waitUntil([&] { return c->pending.size() == 1; }));
  EXPECT_TRUE(draft()->toPlainText().isEmpty());
  test::await(auth->switchOrg(teamId));
  runs[0]->finish.complete();
  ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_EQ(c->error.value_or(QString()), QStringLiteral("Your workspace changed. Send the message again."));
  ASSERT_EQ(c->turns.size(), 2u);
  EXPECT_EQ(c->turns[1]->reply, QStringLiteral("This message could not be completed."));
  test::pumpEvents(10);
  EXPECT_EQ(draft()->toPlainText(), QStringLiteral("queued"));
}

TEST_F(DevTurnsTest, AnOfflinePlanCheckGivesTheVerifyTextAndTheTextBack) {
  openWithProject(QStringLiteral("offline"));
  const ProjectWorkspacePtr c = chat();
  platform.server().injectFault("GET", kPlan(), test::StandInFault::drop(0));
  send(QStringLiteral("hello"));
  ASSERT_TRUE(test::waitUntil([&] { return !c->turns.empty() && idle(c); }, 10000));
  platform.server().clearFaults();
  EXPECT_TRUE(runs.empty());
  EXPECT_EQ(c->error.value_or(QString()), QStringLiteral("Could not verify your plan. Check your connection and try again."));
  test::pumpEvents(10);
  EXPECT_EQ(draft()->toPlainText(), QStringLiteral("hello"));
  auto* error = page->view()->messageList()->findChild<QLabel*>(QStringLiteral("ai-development-error"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), *c->error);
}

TEST_F(DevTurnsTest, AMessageJoinsTheRunningTurnUnlessItsModelDiffers) {
  openWithProject(QStringLiteral("steer"));
  holdRuns = true;
  QStringList steered;
  script = [&](test::ScriptedRun& run) {
    if (run.task.task != QStringLiteral("first")) return;
    run.task.onSteer(DevelopmentSteering([&](QString text, QList<DevelopmentAttachment>) -> QCoro::Task<bool> {
      steered.append(text);
      return [](bool taken) -> QCoro::Task<bool> { co_return taken; }(true);
    }));
  };
  const ProjectWorkspacePtr c = chat();
  send(QStringLiteral("first"));
  ASSERT_TRUE(test::waitUntil([&] { return runs.size() == 1; }, 10000));
  send(QStringLiteral("more detail"));
  ASSERT_TRUE(test::waitUntil([&] { return steered.size() == 1; }));
  EXPECT_EQ(steered, QStringList{QStringLiteral("more detail")});
  ASSERT_EQ(c->turns.size(), 2u);
  EXPECT_TRUE(c->turns[1]->steered);
  test::pumpEvents(20);
  QStringList summaries;
  for (QLabel* label : page->view()->messageList()->findChildren<QLabel*>(QStringLiteral("ai-development-run-summary"))) {
    summaries << label->text();
  }
  EXPECT_TRUE(summaries.contains(QStringLiteral("Added to the running task"))) << summaries.join(QLatin1Char('|')).toStdString();

  // Another model: its own turn after this one.
  chooseModel(QStringLiteral("claude-sonnet"));
  send(QStringLiteral("other model"));
  ASSERT_TRUE(test::waitUntil([&] { return c->pending.size() == 1; }));
  test::pumpEvents(20);
  EXPECT_EQ(steered.size(), 1);
  runs[0]->task.onReply(QStringLiteral("Both handled."));
  runs[0]->finish.complete();
  ASSERT_TRUE(test::waitUntil([&] { return runs.size() == 2; }, 10000));
  EXPECT_EQ(runs[1]->task.task, QStringLiteral("other model"));
  EXPECT_EQ(runs[1]->task.model.value_or(QString()), QStringLiteral("claude-sonnet"));
  EXPECT_EQ(c->turns[0]->reply, QString());
  EXPECT_EQ(c->turns[1]->reply, QStringLiteral("Both handled."));
  runs[1]->finish.complete();
  ASSERT_TRUE(waitIdle(c));
}

QCoro::Task<void> askInto(DevelopmentApproveCommand approve, SharedFuture<void> ended, std::optional<bool>* answer) {
  const QString command = QString::fromLatin1("rm -rf build");
  const std::optional<QString> folder = QString::fromLatin1("/work/project");
  const std::optional<QString> reason = QString::fromLatin1("Clean the build");
  *answer = co_await approve(command, folder, reason, ended);
}

TEST_F(DevTurnsTest, CommandQuestionsCloseWithTheirTurnAndRefuseAfterASwitch) {
  openWithProject(QStringLiteral("approve"));
  holdRuns = true;
  const ProjectWorkspacePtr c = chat();
  send(QStringLiteral("build it"));
  ASSERT_TRUE(test::waitUntil([&] { return runs.size() == 1; }, 10000));

  // The request ends while its dialog is open: it closes and counts as declined.
  SharedPromise<void> ended;
  std::optional<bool> first;
  launch(askInto(runs[0]->task.approveCommand, ended.future(), &first));
  QPushButton* allow = shownButton("ai-development-approval-yes");
  ASSERT_NE(allow, nullptr);
  EXPECT_EQ(allow->text(), QStringLiteral("Allow once"));
  EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("ai-development-approval-command"))->text(),
            QStringLiteral("rm -rf build"));
  EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("ai-development-approval-folder"))->text(),
            QStringLiteral("/work/project"));
  ended.complete();
  ASSERT_TRUE(test::waitUntil([&] { return first.has_value(); }));
  EXPECT_FALSE(*first);
  ASSERT_TRUE(test::waitUntil([&] { return !window->findChild<QPushButton*>(QStringLiteral("ai-development-approval-yes")); }));

  // Allowed.
  SharedPromise<void> running;
  std::optional<bool> second;
  launch(askInto(runs[0]->task.approveCommand, running.future(), &second));
  test::drive::click(shownButton("ai-development-approval-yes"));
  ASSERT_TRUE(test::waitUntil([&] { return second.has_value(); }));
  EXPECT_TRUE(*second);

  // Answered after the organisation changed: declined.
  std::optional<bool> third;
  launch(askInto(runs[0]->task.approveCommand, running.future(), &third));
  allow = shownButton("ai-development-approval-yes");
  ASSERT_NE(allow, nullptr);
  test::await(auth->switchOrg(teamId));
  test::drive::click(allow);
  ASSERT_TRUE(test::waitUntil([&] { return third.has_value(); }));
  EXPECT_FALSE(*third);
  test::await(auth->switchOrg(orgId));
  runs[0]->finish.complete();
  ASSERT_TRUE(waitIdle(c));
}

}  // namespace
}  // namespace vorlix
