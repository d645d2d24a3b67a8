#include <QAbstractButton>
#include <QLabel>
#include <QListView>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/chat/chat_service.h"
#include "app/features/shell/chat_history_controller.h"
#include "app/features/shell/chat_shell_page.h"
#include "app/features/shell/session_history_panel.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"
#include "tests/history/history_fixture.h"
#include "tests/support/test_driver.h"

namespace vorlix {
namespace {

using namespace std::chrono_literals;
using test::StandInChatSession;
namespace drive = test::drive;

// The shell in a shown window as the app builds it, with the chat service and a chat page
// stand-in that keeps what the shell gave it.
class ChatShellHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.signIn();
    if (HasFatalFailure()) return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    env.chat().addSession(env.personalOrgId, StandInChatSession{"p1", "Personal one", now.addSecs(-60), {}, {}});
    env.chat().addSession(env.personalOrgId, StandInChatSession{"p2", "Personal two", now.addSecs(-120), {}, {}});
    service = std::make_unique<ChatService>(env.api.get());

    ChatShellOptions options;
    options.transitionMs = 0;
    options.chatService = service.get();
    options.historyDebounce = 150ms;
    options.buildChatPage = [this](const ChatPageRequest& request) {
      requests.append(request);
      return new QWidget;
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
    settle();
  }

  void TearDown() override {
    window.reset();
    theme.uninstall();
  }

  void settle() {
    test::pumpEvents(30);
    if (ChatHistoryController* history = shell ? shell->history() : nullptr) {
      ASSERT_TRUE(test::waitUntil([history] { return !history->isHistoryLoading() && !history->isReloadQueued(); }));
    }
    test::pumpEvents(30);
  }

  void click(QWidget* widget, std::optional<QPoint> at = std::nullopt) {
    ASSERT_NE(widget, nullptr);
    drive::click(widget, at);
    settle();
  }

  QListView* list() const { return shell->findChild<QListView*>(QStringLiteral("session-history-list")); }

  QModelIndex row(const QString& title) const {
    QAbstractItemModel* model = list()->model();
    for (int i = 0; i < model->rowCount(); ++i) {
      if (model->index(i, 0).data().toString() == title) return model->index(i, 0);
    }
    return {};
  }

  test::SignedInSession env;
  std::unique_ptr<ChatService> service;
  ThemeController theme{Brightness::light, 0};
  NavigatorKey contentKey;
  std::unique_ptr<QWidget> window;
  ChatShellPage* shell = nullptr;
  QList<ChatPageRequest> requests;
};

TEST_F(ChatShellHistoryTest, ThePanelShowsTheListAndPickingAConversationOpensIt) {
  auto* toggle = shell->findChild<QAbstractButton*>(QStringLiteral("chat-shell-history"));
  ASSERT_NE(toggle, nullptr);
  ASSERT_TRUE(toggle->isVisible());
  const int plansBefore = env.countOf("GET", "/api/plans/current");
  click(toggle);
  auto* panel = shell->findChild<SessionHistoryPanel*>();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->isVisible());
  EXPECT_GT(env.countOf("GET", "/api/plans/current"), plansBefore);  // opening refreshes the plan
  ASSERT_TRUE(list()->isVisible());
  const QModelIndex second = row(QStringLiteral("Personal two"));
  ASSERT_TRUE(second.isValid());

  click(list()->viewport(), list()->visualRect(second).center());
  EXPECT_EQ(shell->selectedSessionId(), "p2");
  EXPECT_EQ(shell->chatKey(), "p2:0");
  EXPECT_EQ(shell->appBar()->title(), "Personal two");
  ASSERT_FALSE(requests.isEmpty());
  EXPECT_EQ(requests.last().sessionId, "p2");
  EXPECT_TRUE(list()->selectionModel()->isSelected(row(QStringLiteral("Personal two"))));

  // "Create Chat" starts over: nothing in the list is marked any more.
  click(drive::waitFor(QStringLiteral("Create Chat"), shell));
  EXPECT_EQ(shell->chatKey(), "new-chat:1");
  EXPECT_FALSE(list()->selectionModel()->isSelected(row(QStringLiteral("Personal two"))));

  // Signed out, the panel goes.
  test::await(env.session->signOut());
  settle();
  EXPECT_EQ(shell->findChild<SessionHistoryPanel*>(), nullptr);
}

TEST_F(ChatShellHistoryTest, TheChatPagesConversationChangesReloadTheListOnceAfterTheBurst) {
  ASSERT_FALSE(requests.isEmpty());
  const std::function<void()> changed = requests.last().onConversationChanged;
  ASSERT_TRUE(static_cast<bool>(changed));
  env.platform.server().clearRequests();
  env.chat().addSession(env.personalOrgId,
                        StandInChatSession{"p3", "Brand new", QDateTime::currentDateTimeUtc(), {}, {}});
  changed();
  test::pumpEvents(40);
  changed();
  test::pumpEvents(40);
  changed();
  ASSERT_TRUE(env.platform.server().waitForRequests("GET", "/api/assistant/sessions", 1, 3000));
  settle();
  test::pumpEvents(300);
  EXPECT_EQ(env.countOf("GET", "/api/assistant/sessions"), 1);
  EXPECT_EQ(shell->history()->sessions().front().id, "p3");
}

}  // namespace
}  // namespace vorlix
