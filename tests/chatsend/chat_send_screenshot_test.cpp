#include <gtest/gtest.h>

#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/desktop_chat_composer.h"
#include "tests/chatpage/chat_page_fixture.h"
#include "tests/support/test_driver.h"

namespace vorlix {
namespace {

using test::pumpEvents;
using test::waitUntil;
namespace drive = test::drive;

// A reply while it streams and when it is done, and the routing preview in the composer: for a
// person to look at.
class ChatSendScreenshot : public test::ChatPageTest {
 protected:
  void save(const QString& name) {
    pumpEvents(40);
    const QImage shot = window->grab().toImage();
    const QString path = test::artifactsDir(QStringLiteral("chatsend")).filePath(name);
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
  }
};

TEST_F(ChatSendScreenshot, StreamingAndFinishedReply) {
  window->resize(1100, 720);
  env.chat().replyTiming = test::StandInChatReplyTiming{100, 40, 40, 3};
  env.chat().holdRepliesAfterFirstDelta = true;
  ChatPage* page = openPage();
  ASSERT_TRUE(waitUntil([page] { return page->modelsRequested() && !page->isLoadingModels(); }));
  DesktopChatComposer* composer = page->composer()->composer();
  drive::clickAndType(composer, QStringLiteral("Draw a lighthouse at night"));
  save(QStringLiteral("composer-routing-preview.png"));
  drive::replaceText(composer, QStringLiteral("Plan a launch week for a tiny team"));
  drive::key(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([this] { return env.chat().heldReplyCount() == 1; }));
  ASSERT_TRUE(waitUntil([page] { return page->messages().size() == 2 && page->messages()[1].content != QStringLiteral("Thinking..."); }));
  save(QStringLiteral("reply-streaming.png"));
  env.chat().releaseHeldReplies();
  ASSERT_TRUE(waitUntil([page] { return !page->isSending(); }, 10000));
  save(QStringLiteral("reply-done.png"));
}

}  // namespace
}  // namespace vorlix
