#include <QListView>

#include <gtest/gtest.h>

#include "app/features/shell/chat_shell_page.h"
#include "tests/chatpage/chat_page_fixture.h"
#include "tests/support/test_driver.h"

namespace vorlix {
namespace {

using test::pumpEvents;
using test::waitUntil;
namespace drive = test::drive;

// The chat page in the shell, for a person to look at: a new chat in both languages, and the
// two demo conversations (one with an image) in both themes.
class ChatPageScreenshot : public test::ChatPageTest {
 protected:
  void openShell() {
    window->resize(1200, 760);
    // The demo conversations in the history, as the platform lists them.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    env.chat().addSession(env.personalOrgId, test::StandInChatSession{QStringLiteral("demo-1"), QStringLiteral("Product launch copy"),
                                                                    now.addSecs(-3600), {}, {}});
    env.chat().addSession(env.personalOrgId, test::StandInChatSession{QStringLiteral("demo-2"), QStringLiteral("Storyboard ideas"),
                                                                    now.addSecs(-86400), {}, {}});

    ChatShellOptions shellOptions;
    shellOptions.transitionMs = 0;
    shellOptions.chatService = service.get();
    shellOptions.buildChatPage = [this](const ChatPageRequest& request) -> QWidget* {
      ChatPageValues v = values(request.sessionId);
      v.onConversationChanged = request.onConversationChanged;
      return new ChatPage(std::move(v), options());
    };
    shell = new ChatShellPage(*env.session, &contentKey, std::move(shellOptions));
    navigator->pushRoute(shell);
    pumpEvents(30);
  }
  ChatPage* page() const { return qobject_cast<ChatPage*>(shell->chatPage()); }
  void openFromHistory(const QString& title) { test::openFromHistory(shell, title); }
  void save(const QString& name) {
    // The pointer away from anything that lights up under it.
    drive::hover(window.get(), QPoint(window->width() - 20, 20));
    pumpEvents(60);
    const QImage shot = window->grab().toImage();
    const QString path = test::artifactsDir(QStringLiteral("chatpage")).filePath(name);
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
  }

  NavigatorKey contentKey;
  ChatShellPage* shell = nullptr;
};

TEST_F(ChatPageScreenshot, NewChatAndDemoConversations) {
  openShell();
  ASSERT_TRUE(waitUntil([this] { return page() && page()->modelsRequested() && !page()->isLoadingModels(); }));
  save(QStringLiteral("chat-new-en.png"));
  stringsScope->setStrings(chineseStrings);
  pumpEvents(20);
  save(QStringLiteral("chat-new-zh.png"));
  stringsScope->setStrings(englishStrings);

  for (Brightness brightness : {Brightness::light, Brightness::dark}) {
    theme.setBrightness(brightness);
    const QString suffix = brightness == Brightness::light ? QStringLiteral("light") : QStringLiteral("dark");
    openFromHistory(QStringLiteral("Product launch copy"));
    ASSERT_TRUE(waitUntil([this] {
      return page() && page()->sessionId() == QStringLiteral("demo-1") && page()->messages().size() == 2 && !page()->isLoadingMessages();
    }));
    save(QStringLiteral("chat-demo-1-%1.png").arg(suffix));
    openFromHistory(QStringLiteral("Storyboard ideas"));
    ASSERT_TRUE(waitUntil([this] {
      return page() && page()->sessionId() == QStringLiteral("demo-2") && page()->messages().size() == 2 && !page()->isLoadingMessages();
    }));
    ASSERT_TRUE(waitUntil([this] {
      MessageBubble* reply = page()->bubble(QStringLiteral("demo-2-a"));
      return reply && !reply->images().isEmpty();
    }));
    pumpEvents(300);
    save(QStringLiteral("chat-demo-2-%1.png").arg(suffix));
  }
}

}  // namespace
}  // namespace vorlix
