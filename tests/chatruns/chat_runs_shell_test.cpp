// The agentic conversation as a person reaches it in the shell: a new chat in "Agent Lab" goes
// to the agentic rooms; reopened from the history while its reply is still written, the page
// follows the run; Stop cancels it on the server.

#include <QListView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/chat_page.h"
#include "app/features/chat/chat_service.h"
#include "app/features/chat/desktop_chat_composer.h"
#include "app/features/shell/chat_history_controller.h"
#include "app/features/shell/chat_shell_page.h"
#include "app/platform/navigator.h"
#include "tests/history/history_fixture.h"
#include "tests/support/standin/agentic_routes.h"
#include "tests/support/test_driver.h"

namespace vorlix {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;
namespace drive = test::drive;

class ChatRunsShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.signIn();
    if (HasFatalFailure()) return;
    ChatSendShortcut::instance().resetForTesting(&shortcutStore);
    labId = test::seedAgentLab(env.platform.state(), env.demo->id);
    agentic().timing = test::StandInAgenticTiming{0, 600000, 0, 0};
    test::await(env.session->loadProfile());
    test::await(env.session->switchOrg(labId));
    ASSERT_EQ(env.session->currentOrgId(), labId);
    service = std::make_unique<ChatService>(env.api.get(), std::chrono::milliseconds(20), std::chrono::seconds(10));

    ChatShellOptions options;
    options.transitionMs = 0;
    options.chatService = service.get();
    options.historyDebounce = 50ms;
    options.buildChatPage = [this](const ChatPageRequest& request) -> QWidget* {
      ChatPageValues values;
      values.authSession = env.session.get();
      values.chatService = service.get();
      values.onLoginRequested = [] {};
      values.onRegisterRequested = [] {};
      values.onServiceActivationRequested = [] {};
      values.onBillingRequested = [] {};
      values.shareUrlLoader = []() -> QCoro::Task<QString> { co_return QString(); };
      values.sessionId = request.sessionId;
      values.onConversationChanged = request.onConversationChanged;
      ChatPageOptions pageOptions;
      pageOptions.timing.scrollAnimation = 20ms;
      pageOptions.timing.followUps = {20ms, 60ms, 120ms};
      auto* page = new ChatPage(std::move(values), pageOptions);
      pages.append(page);
      return page;
    };
    theme.install(qApp);
    window = std::make_unique<QWidget>();
    window->resize(1100, 720);
    theme.provide(window.get());
    new AppStringsScope(window.get(), englishStrings);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* root = new Navigator;
    layout->addWidget(root);
    shell = new ChatShellPage(*env.session, &contentKey, std::move(options));
    root->pushRoute(shell);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  void TearDown() override {
    window.reset();
    theme.uninstall();
  }

  test::StandInAgenticData& agentic() { return env.platform.state().feature<test::StandInAgenticData>(); }

  // The page the shell shows now.
  ChatPage* current() const {
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
      if (*it) return it->data();
    }
    return nullptr;
  }

  QListView* list() const { return shell->findChild<QListView*>(QStringLiteral("session-history-list")); }

  QModelIndex row(const QString& title) const {
    QListView* view = list();
    if (!view || !view->model()) return {};
    QAbstractItemModel* model = view->model();
    for (int i = 0; i < model->rowCount(); ++i) {
      if (model->index(i, 0).data().toString() == title) return model->index(i, 0);
    }
    return {};
  }

  test::SignedInSession env;
  MemoryPreferences shortcutStore;
  QString labId;
  std::unique_ptr<ChatService> service;
  ThemeController theme{Brightness::light, 0};
  NavigatorKey contentKey;
  std::unique_ptr<QWidget> window;
  ChatShellPage* shell = nullptr;
  QList<QPointer<ChatPage>> pages;
};

TEST_F(ChatRunsShellTest, ANewLabChatReopenedFromTheHistoryFollowsItsReplyAndStopCancelsIt) {
  ChatPage* page = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    page = current();
    return page && page->modelsRequested() && !page->isLoadingModels();
  }));
  ASSERT_TRUE(page->isAgentic());
  drive::clickAndType(page->composer()->composer(), QStringLiteral("Draft the launch note"));
  drive::key(Qt::Key_Return);

  // The run is under way on the server; the history lists the new room.
  QString runId;
  ASSERT_TRUE(waitUntil([&] {
    for (auto& [id, run] : agentic().organization(labId).runs) {
      if (run.status == QLatin1String("running")) runId = id;
    }
    return !runId.isEmpty() && page->sessionId() && page->sessionId()->startsWith(QLatin1String("agentic:"));
  }, 10000));
  const QString conversation = *page->sessionId();
  drive::click(drive::waitFor(QStringLiteral("chat-shell-history"), shell));
  ASSERT_TRUE(waitUntil([&] { return shell->isHistoryOpen() && row(QStringLiteral("Draft the launch note")).isValid(); },
                        10000));
  test::pumpEvents(30);

  // Reopened from the history, a fresh page follows the run.
  const QModelIndex entry = row(QStringLiteral("Draft the launch note"));
  drive::click(list()->viewport(), list()->visualRect(entry).center());
  ASSERT_TRUE(waitUntil([&] { return shell->selectedSessionId() == conversation; }));
  ChatPage* reopened = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    reopened = current();
    return reopened && reopened != page && reopened->sessionId() == conversation && !reopened->isLoadingMessages() &&
           reopened->isSending();
  }, 10000));
  ASSERT_TRUE(waitUntil([&] { return reopened->composer()->stopButton()->isVisible(); }));
  agentic().publishNext(labId, runId);
  ASSERT_TRUE(waitUntil([&] {
    for (const ChatMessage& m : reopened->messages()) {
      if (m.id == runId && m.content.startsWith(QLatin1String("Here"))) return m.isStreaming;
    }
    return false;
  }, 10000));

  // Stop cancels the run on the server and keeps what was written.
  drive::click(reopened->composer()->stopButton());
  ASSERT_TRUE(waitUntil([&] { return !reopened->isSending(); }, 10000));
  EXPECT_EQ(agentic().run(labId, runId)->status, QStringLiteral("canceled"));
  EXPECT_EQ(env.platform.server().countOf("POST", QStringLiteral("/api/chat/runs/") + runId + QStringLiteral("/cancel")), 1);
  const ChatMessage& reply = reopened->messages().last();
  EXPECT_EQ(reply.id, runId);
  EXPECT_FALSE(reply.isStreaming);
  EXPECT_TRUE(reply.content.startsWith(QLatin1String("Here")));
  EXPECT_FALSE(reopened->composer()->stopButton()->isVisible());
}

}  // namespace
}  // namespace vorlix
