#include "app/features/shell/chat_history_controller.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QTest>

#include <gtest/gtest.h>

#include "app/features/chat/chat_service.h"
#include "app/features/shell/session_history_panel.h"
#include "app/platform/system/app_lifecycle.h"
#include "tests/history/history_fixture.h"
#include "tests/support/test_driver.h"

namespace vorlix {
namespace {

using namespace std::chrono_literals;
using test::StandInChatSession;
using test::StandInFault;
using test::StandInJson;

constexpr auto kDebounce = 200ms;

QStringList idsOf(const QList<AssistantSessionSummary>& list) {
  QStringList ids;
  for (const auto& s : list) ids.append(s.id);
  return ids;
}

class ChatHistoryControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env.started);
    personal = env.personalOrgId;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    env.chat().addSession(personal, StandInChatSession{"p1", "Personal one", now.addSecs(-60), {}, {}});
    env.chat().addSession(personal, StandInChatSession{"p2", "Personal two", now.addSecs(-120), {}, {}});
    service = std::make_unique<ChatService>(env.api.get());
  }

  void TearDown() override {
    controller.reset();
    service.reset();
  }

  void start() {
    controller = std::make_unique<ChatHistoryController>(env.session.get(), service.get(), &lifecycle, kDebounce);
  }

  // Waits until no load runs or is queued, and nothing more is on its way.
  void settle() {
    ASSERT_TRUE(test::waitUntil([&] { return !controller->isHistoryLoading() && !controller->isReloadQueued(); }));
    test::pumpEvents(100);
    ASSERT_TRUE(test::waitUntil([&] { return !controller->isHistoryLoading() && !controller->isReloadQueued(); }));
  }

  // A team organisation the demo account belongs to, with its conversations; the profile is
  // reloaded so the session knows it.
  QString addTeam(bool withPlan, const QList<StandInChatSession>& chats) {
    const QString id = env.addTeamOrganization(QStringLiteral("Team"), withPlan);
    for (const StandInChatSession& s : chats) env.chat().addSession(id, s);
    test::await(env.session->loadProfile());
    return id;
  }

  int sessionGets() { return env.countOf("GET", "/api/assistant/sessions"); }
  int modelGets() { return env.countOf("GET", "/api/models"); }

  test::SignedInSession env;
  QString personal;
  AppLifecycle lifecycle{Qt::ApplicationActive, nullptr};
  std::unique_ptr<ChatService> service;
  std::unique_ptr<ChatHistoryController> controller;
};

TEST_F(ChatHistoryControllerTest, LoadsAtStartAndShowsTheListWithoutProbingAKnownService) {
  env.signIn();
  start();
  EXPECT_TRUE(controller->showsSpinner());
  settle();
  EXPECT_EQ(idsOf(controller->sessions()), QStringList({"p1", "p2"}));
  EXPECT_TRUE(controller->isHistoryLoaded());
  EXPECT_FALSE(controller->showsSpinner());
  EXPECT_EQ(controller->shownHistoryError(), std::nullopt);
  EXPECT_EQ(controller->chatPageKey(), "new-chat:0");
  EXPECT_EQ(sessionGets(), 1);
  EXPECT_EQ(modelGets(), 0);  // the plan already says the service is active
}

TEST_F(ChatHistoryControllerTest, NoRequestWithoutAnyOrganisationThenLoadsOnceThereIsOne) {
  env.signInWithoutProfile();
  start();
  test::pumpEvents(100);
  EXPECT_FALSE(controller->isHistoryLoading());
  EXPECT_EQ(sessionGets(), 0);
  EXPECT_TRUE(controller->sessions().isEmpty());

  test::await(env.session->loadProfile());
  settle();
  EXPECT_EQ(idsOf(controller->sessions()), QStringList({"p1", "p2"}));
}

TEST_F(ChatHistoryControllerTest, ABurstOfConversationChangesMakesOneLoadAfterTheLast) {
  env.signIn();
  start();
  settle();
  env.platform.server().clearRequests();

  QDateTime lastCall;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) test::pumpEvents(60);
    controller->scheduleConversationHistory();
    lastCall = QDateTime::currentDateTimeUtc();
  }
  EXPECT_TRUE(controller->isReloadScheduled());
  test::pumpEvents(static_cast<int>(kDebounce.count()) / 2);
  EXPECT_EQ(sessionGets(), 0);

  ASSERT_TRUE(env.platform.server().waitForRequests("GET", "/api/assistant/sessions", 1, 3000));
  const QDateTime sent = env.platform.server().lastRequest("GET", "/api/assistant/sessions")->receivedAt;
  EXPECT_GE(lastCall.msecsTo(sent), kDebounce.count() - 30);  // timers may fire a little early
  settle();
  test::pumpEvents(static_cast<int>(kDebounce.count()) * 2);
  EXPECT_EQ(sessionGets(), 1);
}

TEST_F(ChatHistoryControllerTest, APendingReloadDoesNothingAfterSignOutOrDisposal) {
  env.signIn();
  start();
  controller->toggleHistory();
  controller->selectSession(AssistantSessionSummary{"p1", "Personal one", {}, {}});
  settle();
  const int generation = controller->chatGeneration();
  env.platform.server().clearRequests();

  controller->scheduleConversationHistory();
  test::await(env.session->signOut());
  EXPECT_TRUE(controller->sessions().isEmpty());
  EXPECT_FALSE(controller->isHistoryLoaded());
  EXPECT_FALSE(controller->isHistoryOpen());
  EXPECT_EQ(controller->selectedSessionId(), std::nullopt);
  EXPECT_EQ(controller->lastOrgId(), std::nullopt);
  EXPECT_GT(controller->chatGeneration(), generation);
  test::pumpEvents(static_cast<int>(kDebounce.count()) * 2);
  EXPECT_EQ(sessionGets(), 0);

  env.signIn();
  settle();
  const int afterSignIn = sessionGets();
  EXPECT_EQ(idsOf(controller->sessions()), QStringList({"p1", "p2"}));
  controller->dispose();
  controller->scheduleConversationHistory();
  test::pumpEvents(static_cast<int>(kDebounce.count()) * 2);
  EXPECT_EQ(sessionGets(), afterSignIn);
}

TEST_F(ChatHistoryControllerTest, ServiceProbeOutcomes) {
  struct Case {
    const char* name;
    const char* failingPath;  // the request answered with the status below
    int status;
    const char* code;
    bool listShown;
    bool known;
    std::optional<bool> active;
    bool billingRequired;
  };
  const Case cases[] = {
      {"sessions 402 with a billing code", "/api/assistant/sessions", 402, "subscription_required", false, true, false, true},
      {"models 402 with a billing code", "/api/models", 402, "billing_required", true, true, false, false},
      {"models 402 without a billing code", "/api/models", 402, "payment_needed", true, true, false, false},
      {"models 500", "/api/models", 500, "server_error", true, false, std::nullopt, false},
      {"models answer", nullptr, 0, nullptr, true, true, true, false},
  };
  env.signIn();
  const QString team = addTeam(false, {StandInChatSession{"t1", "Team one", QDateTime::currentDateTimeUtc(), {}, {}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.platform.server().clearFaults();
    env.platform.server().clearRequests();
    // A team without a plan: its service state is unknown until the probe answers.
    test::await(env.session->switchOrg(personal));
    test::await(env.session->switchOrg(team));
    ASSERT_FALSE(env.session->isServiceStateKnown());
    if (c.failingPath) {
      env.platform.server().injectFault("GET", QString::fromLatin1(c.failingPath),
                                        StandInFault::httpError(c.status, {{"error", c.code}, {"message", "Refused"}}));
    }
    start();
    settle();

    EXPECT_EQ(idsOf(controller->sessions()), c.listShown ? QStringList({"t1"}) : QStringList());
    EXPECT_EQ(controller->shownHistoryError(), std::nullopt);
    EXPECT_EQ(controller->isHistoryBillingRequired(), c.billingRequired);
    EXPECT_EQ(env.session->isServiceStateKnown(), c.known);
    if (c.active) {
      EXPECT_EQ(env.session->hasActiveService(), *c.active);
    }

    // Unknown stays unknown: the next load asks again.
    const int probes = modelGets();
    test::await(controller->loadHistoryIfSignedIn());
    settle();
    EXPECT_EQ(modelGets(), c.known ? probes : probes + 1);
    controller.reset();
  }
}

TEST_F(ChatHistoryControllerTest, APlainPaymentRefusalOfTheListShowsItsMessage) {
  env.signIn();
  env.platform.server().injectFault(
      "GET", "/api/assistant/sessions",
      StandInFault::httpError(402, {{"error", "payment_needed"}, {"message", "Top up to see your chats"}}));
  start();
  settle();
  EXPECT_TRUE(controller->sessions().isEmpty());
  EXPECT_FALSE(controller->isHistoryBillingRequired());
  EXPECT_EQ(controller->shownHistoryError(), QStringLiteral("Top up to see your chats"));
}

TEST_F(ChatHistoryControllerTest, AFailedReloadKeepsTheLoadedListSilently) {
  env.signIn();
  start();
  settle();
  env.platform.server().injectFault("GET", "/api/assistant/sessions",
                                    StandInFault::httpError(500, {{"error", "down"}, {"message", "Down"}}));
  controller->scheduleConversationHistory();
  ASSERT_TRUE(env.platform.server().waitForRequests("GET", "/api/assistant/sessions", 2));
  settle();
  EXPECT_EQ(idsOf(controller->sessions()), QStringList({"p1", "p2"}));
  EXPECT_EQ(controller->shownHistoryError(), std::nullopt);
}

TEST_F(ChatHistoryControllerTest, AnOrganisationSwitchDuringALoadShowsTheNewOrganisationsList) {
  env.signIn();
  const QString team = addTeam(true, {StandInChatSession{"t1", "Team one", QDateTime::currentDateTimeUtc(), {}, {}},
                                      StandInChatSession{"t2", "Team two", QDateTime::currentDateTimeUtc().addSecs(-5), {}, {}}});
  // The personal organisation's list is slow to come.
  env.platform.server().injectFault("GET", "/api/assistant/sessions", StandInFault::delay(600, 1));
  start();
  QList<QStringList> shown;
  QObject::connect(controller.get(), &ChatHistoryController::changed,
                   [&] { shown.append(idsOf(controller->sessions())); });
  ASSERT_TRUE(env.platform.server().waitForRequests("GET", "/api/assistant/sessions", 1));
  EXPECT_TRUE(controller->isHistoryLoading());

  test::await(env.session->switchOrg(team));
  // A further notification for the same (new) organisation queues nothing more.
  env.session->setHasActiveService(!env.session->hasActiveService());
  EXPECT_TRUE(controller->isReloadQueued());
  EXPECT_EQ(controller->chatPageKey(), "new-chat:1");

  ASSERT_TRUE(env.platform.server().waitForRequests("GET", "/api/assistant/sessions", 2, 5000));
  settle();
  EXPECT_EQ(idsOf(controller->sessions()), QStringList({"t1", "t2"}));
  EXPECT_EQ(sessionGets(), 2);
  const auto requests = env.platform.server().requestsTo("GET", "/api/assistant/sessions");
  EXPECT_EQ(requests[0].header("x-org-id"), personal.toUtf8());
  EXPECT_EQ(requests[1].header("x-org-id"), team.toUtf8());
  for (const QStringList& ids : shown) EXPECT_FALSE(ids.contains("p1")) << ids.join(',').toStdString();
}

TEST_F(ChatHistoryControllerTest, ANotificationForTheSameOrganisationDuringALoadIsDropped) {
  env.signIn();
  env.platform.server().injectFault("GET", "/api/assistant/sessions", StandInFault::delay(300, 1));
  start();
  ASSERT_TRUE(env.platform.server().waitForRequests("GET", "/api/assistant/sessions", 1));
  env.session->setHasActiveService(false);
  env.session->setHasActiveService(true);
  EXPECT_FALSE(controller->isReloadQueued());
  settle();
  EXPECT_EQ(sessionGets(), 1);
  EXPECT_EQ(idsOf(controller->sessions()), QStringList({"p1", "p2"}));
}

TEST_F(ChatHistoryControllerTest, OpeningThePanelRefreshesThePlanAndReloadsClosingDoesNot) {
  env.signIn();
  start();
  settle();
  env.platform.server().clearRequests();
  controller->toggleHistory();
  EXPECT_TRUE(controller->isHistoryOpen());
  settle();
  EXPECT_EQ(env.countOf("GET", "/api/plans/current"), 1);
  EXPECT_GE(sessionGets(), 1);

  env.platform.server().clearRequests();
  controller->toggleHistory();
  EXPECT_FALSE(controller->isHistoryOpen());
  test::pumpEvents(150);
  EXPECT_EQ(env.countOf("GET", "/api/plans/current"), 0);
  EXPECT_EQ(sessionGets(), 0);
}

TEST_F(ChatHistoryControllerTest, ComingBackToTheForegroundRefreshesThePlan) {
  env.signIn();
  start();
  settle();
  env.platform.server().clearRequests();
  lifecycle.applyState(Qt::ApplicationInactive);
  lifecycle.applyState(Qt::ApplicationActive);
  ASSERT_TRUE(env.platform.server().waitForRequests("GET", "/api/plans/current", 1));
}

TEST_F(ChatHistoryControllerTest, SelectionAndNewChatGiveTheChatPageItsKey) {
  env.signIn();
  start();
  settle();
  const AssistantSessionSummary first = controller->sessions().at(0);
  controller->selectSession(first);
  EXPECT_EQ(controller->chatPageKey(), "p1:0");
  EXPECT_EQ(controller->selectedSessionTitle(), "Personal one");
  controller->selectSession(first);
  EXPECT_EQ(controller->chatPageKey(), "p1:0");
  controller->startNewChat();
  EXPECT_EQ(controller->chatPageKey(), "new-chat:1");
  controller->startNewChat();
  EXPECT_EQ(controller->chatPageKey(), "new-chat:2");
}

TEST_F(ChatHistoryControllerTest, AnAttachedPanelShowsTheListAndOpensTheChosenConversation) {
  env.signIn();
  start();
  SessionHistoryPanel panel;
  controller->attachPanel(&panel);
  panel.resize(300, 500);
  panel.show();
  settle();
  auto* list = panel.findChild<QListView*>(QStringLiteral("session-history-list"));
  ASSERT_TRUE(list->isVisible());
  const auto rowOf = [list](const QString& title) {
    for (int i = 0; i < list->model()->rowCount(); ++i) {
      if (list->model()->index(i, 0).data().toString() == title) return list->model()->index(i, 0);
    }
    return QModelIndex();
  };
  const QModelIndex second = rowOf(QStringLiteral("Personal two"));
  ASSERT_TRUE(second.isValid());
  ASSERT_TRUE(rowOf(QStringLiteral("Personal one")).isValid());
  test::drive::click(list->viewport(), list->visualRect(second).center());
  EXPECT_EQ(controller->selectedSessionId(), "p2");
  EXPECT_TRUE(list->selectionModel()->isSelected(rowOf(QStringLiteral("Personal two"))));

  test::await(env.session->signOut());
  EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("session-history-message"))->text(), "No chats yet");
}

}  // namespace
}  // namespace vorlix
