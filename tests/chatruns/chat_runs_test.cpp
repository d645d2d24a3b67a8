// The chat page on agentic conversations: following the unfinished runs of a reopened
// conversation, stopping them on the server, and choosing the room's session model.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "app/core/async/launch.h"
#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/desktop_chat_composer.h"
#include "app/features/chat/markdown_message_content.h"
#include "tests/chatpage/chat_page_fixture.h"
#include "tests/support/screen_lint.h"
#include "tests/support/standin/agentic_routes.h"

namespace vorlix {
namespace {

using test::StandInAgenticRun;
using test::StandInCancelCourse;
using test::StandInFault;
using test::StandInJson;
using test::waitUntil;
namespace drive = test::drive;

// The demo account in its "Agent Lab", whose conversations go to the agentic rooms.
class ChatRunsTest : public test::ChatPageTest {
 protected:
  void SetUp() override {
    test::ChatPageTest::SetUp();
    if (HasFatalFailure()) return;
    ChatSendShortcut::instance().resetForTesting(&shortcutStore);
    labId = test::seedAgentLab(env.platform.state(), env.demo->id);
    // Runs wait before their first word until a test steps them.
    agentic().timing = test::StandInAgenticTiming{0, 600000, 0, 0};
    test::await(env.session->loadProfile());
    test::await(env.session->switchOrg(labId));
    ASSERT_EQ(env.session->currentOrgId(), labId);
    ASSERT_TRUE(waitUntil([this] { return reported->remoteLoaded(); }));
    // A page under the chat page, so popping it disposes the chat page.
    navigator->pushRoute(new QWidget);
  }

  test::StandInAgenticData& agentic() { return env.platform.state().feature<test::StandInAgenticData>(); }
  StandInAgenticRun& run(const QString& runId) { return *agentic().run(labId, runId); }
  static QString conversationOf(const test::StandInAgenticRoom& room) {
    return QStringLiteral("agentic:") + room.roomId + QLatin1Char(':') + room.threadId;
  }

  // A room whose one turn is still being answered: its run has started and waits before its
  // first word.
  QString roomWithLiveRun(const QString& reply, QString* runId) {
    test::StandInAgenticRoom& room = agentic().addRoom(env.platform.state(), labId, QStringLiteral("Live notes"));
    const QString conversation = conversationOf(room);
    const QString roomId = room.roomId;
    StandInAgenticRun& live = agentic().addTurn(env.platform.state(), labId, roomId, QStringLiteral("Tell me"), false, reply);
    *runId = live.runId;
    const QString id = live.runId;
    EXPECT_TRUE(waitUntil([this, id] {
      StandInAgenticRun& r = run(id);
      return r.status == QLatin1String("running") && !r.plan.empty() && r.plan.front().type == QLatin1String("output_delta");
    }));
    return conversation;
  }

  // A room whose one turn went to two agents; both runs are running and have written a first
  // sentence.
  QString roomWithTwoRuns(std::vector<QString>* runIds) {
    test::StandInAgenticRoom& room = agentic().addRoom(env.platform.state(), labId, QStringLiteral("Two agents"));
    const QString conversation = conversationOf(room);
    *runIds = agentic().addHeldTurn(env.platform.state(), labId, room.roomId, QStringLiteral("Compare the plans"),
                                    {{QStringLiteral("participant-zedere"), QStringLiteral("running")},
                                     {QStringLiteral("participant-zedere"), QStringLiteral("running")}});
    agentic().publish(run((*runIds)[0]), QStringLiteral("output_delta"), {{"delta", "First draft"}});
    agentic().publish(run((*runIds)[1]), QStringLiteral("output_delta"), {{"delta", "Second draft"}});
    return conversation;
  }

  // Waits until the page follows its runs: every given run shows streaming.
  bool following(const std::vector<QString>& runIds) {
    return waitUntil([&] {
      if (!page->isSending() || page->isLoadingMessages()) return false;
      for (const QString& id : runIds) {
        const ChatMessage* m = shown(id);
        if (!m || !m->isStreaming) return false;
      }
      return true;
    }, 10000);
  }

  const ChatMessage* shown(const QString& id) const {
    for (const ChatMessage& m : page->messages()) {
      if (m.id == id) return &m;
    }
    return nullptr;
  }

  QString shownText(const QString& id) const {
    MessageBubble* bubble = page->bubble(id);
    return bubble && bubble->markdown()->isVisible() ? bubble->markdown()->toPlainText() : QString();
  }

  QStringList cancelledRuns() {
    QStringList ids;
    for (const test::StandInRequest& r : env.platform.server().requests()) {
      if (r.method == "POST" && r.path.endsWith(QLatin1String("/cancel"))) ids << r.path.section(QLatin1Char('/'), 4, 4);
    }
    return ids;
  }

  int requestsTo(const QByteArray& method, const QString& suffix) {
    int n = 0;
    for (const test::StandInRequest& r : env.platform.server().requests()) {
      if (r.method == method && r.path.endsWith(suffix)) ++n;
    }
    return n;
  }

  QToolButton* stopButton() const { return page->composer()->stopButton(); }

  void typeAndSend(const QString& text, drive::Where where = drive::Where::current()) {
    drive::clickAndType(page->composer()->composer(), text, where);
    drive::key(Qt::Key_Return, {}, where);
  }

  // A stopped reply: stopped by the page's finishing step, or settled "canceled" by the run.
  static bool markedCanceled(const ChatMessage& m) {
    if (!m.metadata || !m.metadata->is_object()) return false;
    return m.metadata->value("response_status", std::string()) == "canceled" ||
           m.metadata->value("status", std::string()) == "canceled";
  }

  bool idle() { return waitUntil([this] { return !page->isSending(); }, 10000); }

  MemoryPreferences shortcutStore;
  QString labId;
  ChatPage* page = nullptr;
};

// ---- following a reopened conversation -----------------------------------------------------------

TEST_F(ChatRunsTest, AReopenedConversationFollowsItsRunUntilItCompletes) {
  QString runId;
  const QString conversation = roomWithLiveRun(QStringLiteral("Once upon a time"), &runId);
  page = openPage(conversation);
  ASSERT_TRUE(following({runId}));
  EXPECT_TRUE(stopButton()->isVisible());
  EXPECT_FALSE(page->composer()->sendButton()->isVisible());
  EXPECT_FALSE(page->composer()->voiceButton()->isVisible());

  // The stand-in keeps writing: the reply grows in the list.
  QString expected;
  for (const QString& word : {QStringLiteral("Once "), QStringLiteral("upon "), QStringLiteral("a ")}) {
    agentic().publishNext(labId, runId);
    expected += word;
    const QString want = expected.trimmed();
    ASSERT_TRUE(waitUntil([&] { return shownText(runId).trimmed() == want; })) << shownText(runId).toStdString();
    EXPECT_TRUE(page->isSending());
    EXPECT_TRUE(stopButton()->isVisible());
  }
  while (!run(runId).plan.empty()) agentic().publishNext(labId, runId);
  ASSERT_TRUE(idle());
  ASSERT_TRUE(shown(runId));
  EXPECT_FALSE(shown(runId)->isStreaming);
  EXPECT_EQ(shownText(runId), QStringLiteral("Once upon a time"));
  EXPECT_FALSE(stopButton()->isVisible());
  EXPECT_TRUE(page->composer()->voiceButton()->isVisible());
  EXPECT_FALSE(page->inlineError());
  EXPECT_TRUE(cancelledRuns().isEmpty());
}

TEST_F(ChatRunsTest, AConversationWithoutUnfinishedRunsEndsItsResumeAtOnce) {
  // The lab's seeded room is finished.
  QString conversation;
  for (const auto& [id, room] : agentic().organization(labId).rooms) conversation = conversationOf(room);
  page = openPage(conversation);
  ASSERT_TRUE(settled(page));
  ASSERT_TRUE(idle());
  ASSERT_EQ(page->messages().size(), 2);
  EXPECT_FALSE(page->messages()[1].isStreaming);
  EXPECT_FALSE(stopButton()->isVisible());
  EXPECT_FALSE(page->inlineError());
}

TEST_F(ChatRunsTest, DisposingThePageEndsItsResumeAndItsWatch) {
  QString runId;
  const QString conversation = roomWithLiveRun(QStringLiteral("Never shown"), &runId);
  page = openPage(conversation);
  ASSERT_TRUE(following({runId}));
  ASSERT_TRUE(waitUntil([&] { return !run(runId).followers.empty() && run(runId).followers.back().channel->isAttached(); }));
  navigator->pop();
  QPointer<ChatPage> gone(page);
  ASSERT_TRUE(waitUntil([&] { return gone.isNull(); }));
  page = nullptr;
  // The page's watch connection closes; what the run writes afterwards reaches nobody.
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& follower : run(runId).followers) {
      if (!follower.channel->isClosed()) return false;
    }
    return true;
  }));
  while (!run(runId).plan.empty()) agentic().publishNext(labId, runId);
  test::pumpEvents(20);
  EXPECT_TRUE(cancelledRuns().isEmpty());
}

TEST_F(ChatRunsTest, AResumeAppliesNothingOnceTheShellGaveAnotherConversation) {
  QString runId;
  const QString conversation = roomWithLiveRun(QStringLiteral("Only the first words"), &runId);
  page = openPage(conversation);
  ASSERT_TRUE(following({runId}));
  agentic().publishNext(labId, runId);
  ASSERT_TRUE(waitUntil([&] { return shownText(runId).trimmed() == QStringLiteral("Only"); }));

  int applied = 0;
  QObject counter;
  QObject::connect(page, &ChatPage::replyUpdateApplied, &counter, [&applied] { ++applied; });
  page->setValues(values());
  EXPECT_TRUE(page->messages().isEmpty());
  while (!run(runId).plan.empty()) agentic().publishNext(labId, runId);
  // The next message ends the resume without applying it.
  ASSERT_TRUE(idle());
  test::pumpEvents(20);
  EXPECT_EQ(applied, 0);
  EXPECT_TRUE(page->messages().isEmpty());
  EXPECT_FALSE(page->sessionId());
  EXPECT_FALSE(page->inlineError());
}

// ---- stopping runs ---------------------------------------------------------------------------------

TEST_F(ChatRunsTest, StopCancelsBothActiveRunsAtOnceAndKeepsTheirTextAsCanceled) {
  std::vector<QString> runIds;
  const QString conversation = roomWithTwoRuns(&runIds);
  agentic().holdCancelReplies = true;
  page = openPage(conversation);
  ASSERT_TRUE(following(runIds));

  // The reply's own Stop reaches the same stop as the composer's.
  MessageBubble* first = page->bubble(runIds[0]);
  ASSERT_TRUE(first);
  ASSERT_TRUE(waitUntil([&] { return first->stopButton()->isVisible(); }));
  EXPECT_EQ(first->stopButton()->text(), QStringLiteral("Stop"));
  drive::scrollIntoView(first->stopButton());
  drive::click(first->stopButton());
  // Both cancels are out before either is answered.
  ASSERT_TRUE(waitUntil([this] { return agentic().heldCancels.size() == 2; }));
  for (const QString& id : runIds) {
    MessageBubble* bubble = page->bubble(id);
    ASSERT_TRUE(bubble);
    EXPECT_EQ(bubble->stopButton()->text(), QStringLiteral("Stopping…"));
    EXPECT_FALSE(bubble->stopButton()->isEnabled());
  }
  QStringList cancelled = cancelledRuns();
  cancelled.sort();
  QStringList expected{runIds[0], runIds[1]};
  expected.sort();
  EXPECT_EQ(cancelled, expected);
  EXPECT_TRUE(page->isStopping());
  EXPECT_FALSE(stopButton()->isEnabled());
  EXPECT_EQ(stopButton()->toolTip(), QStringLiteral("Stopping…"));

  agentic().holdCancelReplies = false;
  agentic().releaseCancelReplies();
  ASSERT_TRUE(idle());
  for (const auto& [id, text] : {std::pair{runIds[0], QStringLiteral("First draft")},
                                 std::pair{runIds[1], QStringLiteral("Second draft")}}) {
    const ChatMessage* m = shown(id);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->isStreaming);
    EXPECT_EQ(m->content, text);
    EXPECT_TRUE(markedCanceled(*m));
  }
  EXPECT_FALSE(page->isStopping());
  EXPECT_FALSE(stopButton()->isVisible());
  EXPECT_FALSE(page->inlineError());
  EXPECT_EQ(cancelledRuns().size(), 2);
}

TEST_F(ChatRunsTest, TheStoppingSpinnerReadsOnTheStopButtonInEitherTheme) {
  for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
    SCOPED_TRACE(brightness == Brightness::dark ? "dark" : "light");
    theme.setBrightness(brightness);
    std::vector<QString> runIds;
    const QString conversation = roomWithTwoRuns(&runIds);
    agentic().holdCancelReplies = true;
    page = openPage(conversation);
    ASSERT_TRUE(following(runIds));
    drive::click(stopButton());
    ASSERT_TRUE(waitUntil([this] { return page->isStopping() && agentic().heldCancels.size() == 2; }));
    test::pumpEvents(120);
    // What is drawn: the spinner's arc against the circle around it.
    QToolButton* stop = stopButton();
    const QImage drawn = stop->grab().toImage();
    const qreal ratio = drawn.devicePixelRatio();
    const QColor circle = drawn.pixelColor(QPoint(int(6 * ratio), drawn.height() / 2));
    double best = 1;
    for (int y = int(12 * ratio); y < int(28 * ratio); ++y) {
      for (int x = int(12 * ratio); x < int(28 * ratio); ++x) {
        best = std::max(best, test::contrastRatio(drawn.pixelColor(x, y), circle));
      }
    }
    EXPECT_GE(best, 3.0) << "circle " << circle.name().toStdString();
    agentic().holdCancelReplies = false;
    agentic().releaseCancelReplies();
    ASSERT_TRUE(idle());
    navigator->pop();
    test::pumpEvents(10);
  }
}

TEST_F(ChatRunsTest, AnUnconfirmedCancelShowsTheStopErrorAndTheReplyKeepsStreaming) {
  std::vector<QString> runIds;
  const QString conversation = roomWithTwoRuns(&runIds);
  run(runIds[1]).cancelCourse = StandInCancelCourse::refused;
  agentic().cancelReplyDelayMs = 30;
  page = openPage(conversation);
  ASSERT_TRUE(following(runIds));

  drive::click(stopButton());
  ASSERT_TRUE(waitUntil([this] { return page->inlineError().has_value(); }));
  EXPECT_EQ(*page->inlineError(), QStringLiteral("Could not stop the response. Please try again."));
  EXPECT_TRUE(page->inlineErrorRow()->isVisible());
  EXPECT_EQ(page->inlineErrorText()->text(), QStringLiteral("Could not stop the response. Please try again."));
  EXPECT_FALSE(page->inlineErrorRetry()->isVisible());
  QStringList cancelled = cancelledRuns();
  cancelled.sort();
  QStringList both{runIds[0], runIds[1]};
  both.sort();
  EXPECT_EQ(cancelled, both);
  EXPECT_TRUE(page->isSending());
  EXPECT_FALSE(page->isStopping());
  EXPECT_TRUE(stopButton()->isVisible());
  EXPECT_TRUE(stopButton()->isEnabled());

  // The first run was cancelled on the server; the refused one still writes and the page
  // follows it.
  agentic().publish(run(runIds[1]), QStringLiteral("output_delta"), {{"delta", " and more"}});
  ASSERT_TRUE(waitUntil([&] { return shown(runIds[1]) && shown(runIds[1])->content == QStringLiteral("Second draft and more"); },
                        10000));
  EXPECT_TRUE(shown(runIds[1])->isStreaming);

  // Stop works again once the server confirms.
  run(runIds[1]).cancelCourse = StandInCancelCourse::soon;
  drive::click(stopButton());
  ASSERT_TRUE(idle());
  EXPECT_FALSE(page->inlineError());
  const ChatMessage* second = shown(runIds[1]);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->isStreaming);
  EXPECT_EQ(second->content, QStringLiteral("Second draft and more"));
  EXPECT_TRUE(markedCanceled(*second));
  // The second stop asked again only for the run that had not stopped.
  EXPECT_EQ(cancelledRuns().size(), 3);
  EXPECT_EQ(cancelledRuns().last(), runIds[1]);
}

TEST_F(ChatRunsTest, AStopErrorReadsChineseUnderTheChineseTable) {
  stringsScope->setStrings(chineseStrings);
  std::vector<QString> runIds;
  const QString conversation = roomWithTwoRuns(&runIds);
  run(runIds[0]).cancelCourse = StandInCancelCourse::refused;
  page = openPage(conversation);
  ASSERT_TRUE(following(runIds));
  drive::click(stopButton());
  ASSERT_TRUE(waitUntil([this] { return page->inlineError().has_value(); }));
  EXPECT_EQ(*page->inlineError(), QStringLiteral("停止失败，请重试。"));
  EXPECT_FALSE(page->canRetry());
  EXPECT_TRUE(page->isSending());
}

TEST_F(ChatRunsTest, StopBeforeTheRunIsAnnouncedCancelsItWhenItArrives) {
  page = openPage();
  ASSERT_TRUE(waitUntil([this] { return page->modelsRequested() && !page->isLoadingModels(); }));
  ASSERT_TRUE(page->isAgentic());
  // The turn's answer, which announces the run, comes a moment after the turn was taken.
  const QString turns = QStringLiteral("/api/chat/rooms/{room}/threads/{thread}/turns");
  env.platform.server().injectFault("POST", turns, StandInFault::delay(1500, 1));
  typeAndSend(QStringLiteral("Write the launch note"));
  ASSERT_TRUE(waitUntil([this] { return requestsTo("POST", QStringLiteral("/turns")) == 1; }, 10000));
  ASSERT_TRUE(stopButton()->isVisible());
  drive::click(stopButton());
  EXPECT_TRUE(page->isStopping());
  EXPECT_TRUE(cancelledRuns().isEmpty());

  ASSERT_TRUE(idle());
  QString runId;
  for (const auto& [id, candidate] : agentic().organization(labId).runs) {
    if (candidate.status == QLatin1String("canceled")) runId = id;
  }
  EXPECT_EQ(cancelledRuns(), QStringList{runId});
  ASSERT_EQ(page->messages().size(), 2);
  const ChatMessage& reply = page->messages()[1];
  EXPECT_FALSE(reply.isStreaming);
  EXPECT_EQ(reply.content, QStringLiteral("Stopped"));
  EXPECT_EQ((*reply.metadata)["response_status"], "canceled");
}

// ---- the room's session model ----------------------------------------------------------------------

TEST_F(ChatRunsTest, ChoosingAModelOnANewChatMakesItsRoomAndTheFirstSendLandsThere) {
  page = openPage();
  ASSERT_TRUE(waitUntil([this] { return page->modelsRequested() && !page->isLoadingModels(); }));
  ASSERT_TRUE(page->isAgentic());
  ASSERT_EQ(page->selectedModelId(), QStringLiteral("vorlix-auto-free"));
  env.platform.server().injectFault("POST", QStringLiteral("/api/chat/rooms/default"), StandInFault::delay(200, 1));
  const int conversationChanges = calls.conversationChanged;

  chooseModel(page, QStringLiteral("gpt-4o-mini"));
  EXPECT_EQ(page->pendingModelId(), QStringLiteral("gpt-4o-mini"));
  EXPECT_FALSE(page->isModelPickerEnabled());
  // A second choice during the switch is not offered: the pill opens no sheet.
  drive::click(page->composer()->modelPicker());
  EXPECT_EQ(drive::find(QStringLiteral("chat-page-model-sheet")), nullptr);
  ASSERT_TRUE(waitUntil([this] { return !page->pendingModelId(); }));

  ASSERT_EQ(requestsTo("POST", QStringLiteral("/api/chat/rooms/default")), 1);
  const test::StandInRequest* made = env.platform.server().lastRequest("POST", QStringLiteral("/api/chat/rooms/default"));
  ASSERT_TRUE(made);
  const QString operation = QString::fromStdString(made->json.value("clientOperationId", std::string()));
  EXPECT_TRUE(operation.startsWith(QLatin1String("newchat-room:native-"))) << operation.toStdString();
  EXPECT_EQ(made->json.value("logicalModelId", std::string()), "gpt-4o-mini");

  ASSERT_TRUE(page->sessionId());
  EXPECT_TRUE(page->sessionId()->startsWith(QLatin1String("agentic:")));
  EXPECT_EQ(page->selectedModelId(), QStringLiteral("gpt-4o-mini"));
  EXPECT_EQ(page->configuration()->selectedModelId, QStringLiteral("gpt-4o-mini"));
  EXPECT_EQ(calls.conversationChanged, conversationChanges + 1);
  EXPECT_FALSE(page->inlineError());
  // The adopted id reloads no history.
  EXPECT_EQ(requestsTo("GET", QStringLiteral("/turns")), 0);
  EXPECT_TRUE(page->messages().isEmpty());

  const QString adopted = *page->sessionId();
  agentic().timing = test::StandInAgenticTiming{0, 0, 0, 0};
  typeAndSend(QStringLiteral("Hello room"));
  ASSERT_TRUE(waitUntil([this] { return page->isSending(); }));
  ASSERT_TRUE(idle());
  EXPECT_EQ(page->sessionId(), adopted);
  EXPECT_EQ(requestsTo("POST", QStringLiteral("/api/chat/rooms/default")), 1);
  const QStringList parts = adopted.split(QLatin1Char(':'));
  ASSERT_EQ(parts.size(), 3);
  EXPECT_EQ(requestsTo("POST", QStringLiteral("/api/chat/rooms/") + parts[1] + QStringLiteral("/threads/") + parts[2] +
                                   QStringLiteral("/turns")),
            1);
  test::StandInAgenticRoom* room = agentic().room(labId, parts[1]);
  ASSERT_TRUE(room && room->sessionModel);
  EXPECT_EQ(room->sessionModel->logicalModelId, QStringLiteral("gpt-4o-mini"));
  ASSERT_EQ(page->messages().size(), 2);
  EXPECT_FALSE(page->messages()[1].error);
}

TEST_F(ChatRunsTest, ChoosingAModelOnAnOpenRoomChangesItsSessionModel) {
  test::StandInAgenticRoom& room = agentic().addRoom(env.platform.state(), labId, QStringLiteral("Empty room"));
  const QString conversation = conversationOf(room);
  const QString roomId = room.roomId;
  page = openPage(conversation);
  ASSERT_TRUE(settled(page));
  ASSERT_TRUE(idle());
  ASSERT_EQ(page->selectedModelId(), QStringLiteral("vorlix-auto-free"));
  chooseModel(page, QStringLiteral("gpt-4o-mini"));
  ASSERT_TRUE(waitUntil([this] { return requestsTo("PUT", QStringLiteral("/session-model")) == 1 && !page->pendingModelId(); }));
  EXPECT_EQ(requestsTo("PUT", QStringLiteral("/session-model")), 1);
  EXPECT_EQ(requestsTo("POST", QStringLiteral("/api/chat/rooms/default")), 0);
  EXPECT_EQ(page->sessionId(), conversation);
  EXPECT_EQ(page->selectedModelId(), QStringLiteral("gpt-4o-mini"));
  EXPECT_EQ(agentic().room(labId, roomId)->sessionModel->logicalModelId, QStringLiteral("gpt-4o-mini"));
}

TEST_F(ChatRunsTest, ARefusedModelTurnsUnavailableAndOtherFailuresOfferRetry) {
  struct Case {
    StandInJson body;
    int status;
    QString error;
    bool retry;
    bool denied;
  };
  const std::vector<Case> cases{
      {{{"error", "model_not_entitled"}}, 403,
       QStringLiteral("This model is not available for your account. Choose another model."), false, true},
      {{{"error", "room_failed"}, {"message", "The room could not be made"}}, 500,
       QStringLiteral("The room could not be made"), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.toStdString());
    page = openPage();
    ASSERT_TRUE(waitUntil([this] { return page->modelsRequested() && !page->isLoadingModels(); }));
    env.platform.server().injectFault("POST", QStringLiteral("/api/chat/rooms/default"),
                                      StandInFault::httpError(c.status, c.body, 1));
    chooseModel(page, QStringLiteral("gpt-4o-mini"));
    ASSERT_TRUE(waitUntil([this] { return page->inlineError().has_value() && !page->pendingModelId(); }));
    EXPECT_EQ(*page->inlineError(), c.error);
    EXPECT_EQ(page->canRetry(), c.retry);
    EXPECT_FALSE(page->sessionId());
    EXPECT_EQ(page->selectedModelId(), QStringLiteral("vorlix-auto-free"));
    EXPECT_FALSE(page->pendingModelId());
    EXPECT_TRUE(page->isModelPickerEnabled());
    const std::optional<ChatModelInfo> model = page->modelForId(QStringLiteral("gpt-4o-mini"));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->unavailable, c.denied);
    EXPECT_EQ(page->deniedModelIds().contains(QStringLiteral("gpt-4o-mini")), c.denied);
    if (c.denied) {
      // It cannot be chosen again on this page.
      const int before = requestsTo("POST", QStringLiteral("/api/chat/rooms/default"));
      drive::click(page->composer()->modelPicker());
      QWidget* option = drive::waitFor(QStringLiteral("chat-page-model-option-gpt-4o-mini"));
      drive::scrollIntoView(option);
      EXPECT_FALSE(option->isEnabled());
      drive::click(option);
      EXPECT_EQ(requestsTo("POST", QStringLiteral("/api/chat/rooms/default")), before);
      ASSERT_NE(drive::find(QStringLiteral("chat-page-model-sheet")), nullptr);
      drive::key(Qt::Key_Escape);
      ASSERT_TRUE(waitUntil([] { return drive::find(QStringLiteral("chat-page-model-sheet")) == nullptr; }));
    }
    navigator->pop();
    QPointer<ChatPage> gone(page);
    ASSERT_TRUE(waitUntil([&] { return gone.isNull(); }));
  }
}

}  // namespace
}  // namespace vorlix
