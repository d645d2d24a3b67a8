#pragma once
// The demo account signed in against the stand-in, a chat service, and a shown window with the
// theme, the strings, content reporting and a navigator holding the chat page under test.

#include <QApplication>
#include <QListView>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/cache/image_file_cache.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/reports/content_report_service.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/chat_model_picker.h"
#include "app/features/chat/chat_page.h"
#include "app/features/chat/chat_service.h"
#include "app/features/shell/chat_shell_page.h"
#include "app/platform/navigator.h"
#include "app/platform/virtual_column.h"
#include "tests/history/history_fixture.h"
#include "tests/support/fake_clipboard.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

// Counts what the shell and the page's callbacks received.
struct ChatPageCalls {
  int login = 0;
  int registration = 0;
  int serviceActivation = 0;
  int billing = 0;
  int conversationChanged = 0;
};

class ChatPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env.started);
    env.signIn();
    if (HasFatalFailure()) return;
    env.chat().seedDemoConversations(env.personalOrgId, QDateTime::currentDateTimeUtc());
    env.chat().replyTiming = StandInChatReplyTiming{0, 0, 0, 1};
    service = std::make_unique<ChatService>(env.api.get(), std::chrono::milliseconds(20), std::chrono::seconds(10));
    reportService = std::make_unique<ContentReportService>(*env.api);
    ContentReportService* loader = reportService.get();
    reported = std::make_unique<ReportedContentController>(*env.session, env.preferences,
                                                           [loader] { return loader->loadHiddenKeys(); });
    ASSERT_TRUE(cacheRoot.isValid());
    const QString root = cacheRoot.path();
    cache = std::make_unique<ImageFileCache>([root] { return root; });
    theme.install(qApp);
    window = std::make_unique<QWidget>();
    window->resize(900, 640);
    theme.provide(window.get());
    stringsScope = new AppStringsScope(window.get(), englishStrings);
    new ContentReportScope(window.get(), reported.get(), reportService.get());
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator;
    layout->addWidget(navigator);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(waitUntil([this] { return reported->remoteLoaded(); }));
  }

  void TearDown() override {
    window.reset();
    reported.reset();
    theme.uninstall();
  }

  ChatPageValues values(std::optional<QString> sessionId = std::nullopt) {
    ChatPageValues v;
    v.authSession = env.session.get();
    v.chatService = service.get();
    v.onLoginRequested = [this] { ++calls.login; };
    v.onRegisterRequested = [this] { ++calls.registration; };
    v.onServiceActivationRequested = [this] { ++calls.serviceActivation; };
    v.onBillingRequested = [this] { ++calls.billing; };
    v.shareUrlLoader = []() -> QCoro::Task<QString> { co_return QString(); };
    v.sessionId = std::move(sessionId);
    v.onConversationChanged = [this] { ++calls.conversationChanged; };
    return v;
  }

  virtual ChatPageOptions options() {
    ChatPageOptions o;
    o.timing.streamUpdateWindow = std::chrono::milliseconds(50);
    o.timing.scrollAnimation = std::chrono::milliseconds(20);
    o.timing.followUps = {std::chrono::milliseconds(20), std::chrono::milliseconds(60), std::chrono::milliseconds(120)};
    o.bubbles.clipboard = &clipboard;
    o.bubbles.imageCache = cache.get();
    return o;
  }

  // A page on the navigator, shown in the window.
  ChatPage* openPage(std::optional<QString> sessionId = std::nullopt) {
    auto* page = new ChatPage(values(std::move(sessionId)), options());
    navigator->pushRoute(page);
    pumpEvents(10);
    return page;
  }

  // Chooses the model in the composer's model sheet, as a person does: the pill, then its row.
  static void chooseModel(ChatPage* page, const QString& modelId, drive::Where where = drive::Where::current()) {
    drive::click(page->composer()->modelPicker(), std::nullopt, {}, Qt::LeftButton, where);
    QWidget* option = drive::waitFor(QStringLiteral("chat-page-model-option-") + modelId, nullptr, 5000, where);
    drive::scrollIntoView(option, where);
    drive::click(option, std::nullopt, {}, Qt::LeftButton, where);
  }

  // Waits until the history and the models are in.
  static bool settled(ChatPage* page) {
    return waitUntil([page] { return !page->isLoadingMessages() && !page->isLoadingModels(); });
  }

  StandInChatOrganization& personalChat() { return env.chat().organization(env.personalOrgId); }

  SignedInSession env;
  std::unique_ptr<ChatService> service;
  std::unique_ptr<ContentReportService> reportService;
  std::unique_ptr<ReportedContentController> reported;
  QTemporaryDir cacheRoot;
  std::unique_ptr<ImageFileCache> cache;
  FakeClipboard clipboard;
  ThemeController theme{Brightness::light, 0};
  std::unique_ptr<QWidget> window;
  AppStringsScope* stringsScope = nullptr;
  Navigator* navigator = nullptr;
  ChatPageCalls calls;
};

// Opens the conversation from the shell's history panel, as a person does (scrolling to its row
// with the wheel when the panel is short), and closes the panel again.
inline void openFromHistory(ChatShellPage* shell, const QString& title) {
  QWidget* toggle = drive::waitFor(QStringLiteral("chat-shell-history"), shell);
  if (!shell->isHistoryOpen()) drive::click(toggle);
  auto* list = drive::waitFor<QListView>(QStringLiteral("session-history-list"), shell);
  QModelIndex row;
  drive::waitUntil([&] {
    for (int i = 0; list->model() && i < list->model()->rowCount(); ++i) {
      if (list->model()->index(i, 0).data().toString() == title) row = list->model()->index(i, 0);
    }
    return row.isValid();
  }, QStringLiteral("the history row ") + title);
  for (int i = 0; i < 50 && !list->viewport()->rect().contains(list->visualRect(row)); ++i) {
    drive::wheel(list->viewport(), list->visualRect(row).top() < 0 ? 1 : -1);
  }
  drive::click(list->viewport(), list->visualRect(row).center());
  if (shell->isHistoryOpen()) drive::click(toggle);
}

}  // namespace vorlix::test
