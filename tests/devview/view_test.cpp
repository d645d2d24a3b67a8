// The AI development page as a person sees it: the sidebar beside or above the messages, the
// project and chat rows, and back navigation while work is pending.

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/features/ai_development/development_workspace_view.h"
#include "app/platform/virtual_column.h"
#include "tests/devpage/devpage_fixture.h"
#include "tests/support/test_driver.h"

namespace vorlix {
namespace {

class DevViewTest : public test::DevPageFixture {
 protected:
  // Call this after open(), before relying on the page's state. A failed ASSERT here only leaves
  // this helper; the test itself carries on.
  void settle() {
    test::pumpEvents(20);
    ASSERT_TRUE(test::waitUntil([&] { return !page->isLoadingModels(); }));
  }
  // Resizes the window but waits on the view's width, since that is what the layout rule is given.
  // The extra events let the rows settle in the new mode.
  void widthTo(int width) {
    window->resize(width, 700);
    test::waitUntil([&] { return page->view()->width() == width; });
    test::pumpEvents(10);
  }
  // Seven chats of one turn each, "chat 0" the oldest.
  void sevenChats(const ProjectChatsPtr& chats) {
    // Chats are only appended, so the list has to be empty beforehand for index i to be "chat i"
    // and for the front one to be "chat 0".
    for (int i = 0; i < 7; ++i) {
      auto chat = std::make_shared<ProjectWorkspace>();
      auto turn = std::make_shared<DevelopmentTurn>();
      turn->task = QStringLiteral("chat %1").arg(i);
      turn->done = true;
      chat->turns.push_back(turn);
      chats->chats.push_back(chat);
    }
    // The oldest chat is made active on purpose: it would otherwise fall outside the shortened
    // list.
    chats->active = chats->chats.front();
  }
  // Searches from the window, because dialogs lie outside the page's view. If the wait runs out,
  // the result is null or a button that is still not visible, so callers check it.
  QPushButton* dialogButton(const char* name) {
    QPushButton* found = nullptr;
    test::waitUntil([&] { return (found = window->findChild<QPushButton*>(QLatin1String(name))) && found->isVisible(); });
    return found;
  }
  QStringList chatTitles() {
    QStringList titles;
    // Reads the titles from the tool tips, in the order in which the sidebar holds its buttons.
    // Chats of a folded project or beyond the shortened list are absent.
    for (auto* button : page->view()->sidebar()->findChildren<QPushButton*>(QStringLiteral("ai-development-chat-title"))) {
      titles << button->toolTip();
    }
    return titles;
  }
};

TEST_F(DevViewTest, WideAndNarrowModes) {
  const QString project = makeProject(QStringLiteral("alpha"));
  open();
  settle();
  test::await(page->openProject(project));
  // The last row goes back to 759 to show that the sidebar also disappears again after having been
  // shown.
  struct Case {
    int width;
    bool sidebar;
    int sidebarWidth;
  } cases[] = {{759, false, 0}, {760, true, 224}, {1218, true, 280}, {759, false, 0}};
  for (const Case& c : cases) {
    widthTo(c.width);
    EXPECT_EQ(page->view()->sidebar()->isVisible(), c.sidebar) << c.width;
    if (c.sidebar) EXPECT_EQ(page->view()->sidebar()->width(), c.sidebarWidth) << c.width;
    // The projects section is the narrow counterpart of the sidebar: exactly one of the two may be
    // visible. A section that doesn't exist counts as not shown.
    EXPECT_EQ(page->view()->findChild<QWidget*>(QStringLiteral("ai-development-projects-section")) != nullptr &&
                  page->view()->findChild<QWidget*>(QStringLiteral("ai-development-projects-section"))->isVisible(),
              !c.sidebar)
        << c.width;
  }
  EXPECT_EQ(page->view()->messageList()->objectName(), QStringLiteral("ai-development-workspace"));
}

TEST_F(DevViewTest, NoProjectsAndNewChatOpensThePicker) {
  open();
  settle();
  widthTo(1000);
  auto* empty = page->view()->sidebar()->findChild<QLabel*>(QStringLiteral("ai-development-no-projects"));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->text(), QStringLiteral("No recent projects"));
  auto* none = page->view()->findChild<QLabel*>(QStringLiteral("ai-development-empty"));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->text(), QStringLiteral("Open or create a project to begin."));
  auto* newChat = page->view()->sidebar()->findChild<QPushButton*>(QStringLiteral("ai-development-new-chat"));
  ASSERT_NE(newChat, nullptr);
  test::drive::click(newChat);
  // Without a project a new chat has nowhere to go, so the click has to end in a question to the
  // dialogs.
  ASSERT_TRUE(test::waitUntil([&] { return !dialogs.asked.isEmpty(); }));
}

TEST_F(DevViewTest, SevenChatsShowTheNewestAndTheActiveOne) {
  const QString project = makeProject(QStringLiteral("seven"));
  open();
  settle();
  widthTo(1000);
  test::await(page->openProject(project));
  ProjectChatsPtr chats = page->projectChats(project);
  sevenChats(chats);
  // Chat 1 is busy but not active. The short list still leaves it out: it holds the four newest, 6
  // to 3, and then the active chat 0.
  chats->chats[1]->busy = true;
  // The chats were changed directly in the data, so the view has to be told to read them again.
  page->view()->refresh();
  EXPECT_EQ(chatTitles(), (QStringList{QStringLiteral("chat 6"), QStringLiteral("chat 5"), QStringLiteral("chat 4"),
                                       QStringLiteral("chat 3"), QStringLiteral("chat 0")}));
  auto* more = test::drive::waitFor<QPushButton>(QStringLiteral("ai-development-chat-list-toggle"), page->view()->sidebar());
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(more->text(), QStringLiteral("Show more"));
  // Five chat rows may push the toggle out of the visible part of the sidebar, and the click needs
  // it on screen.
  test::drive::scrollIntoView(more);
  test::drive::click(more);
  test::pumpEvents(10);
  EXPECT_EQ(chatTitles().size(), 7);
  // Looked up again instead of reusing the old pointer, as the list has changed since the click.
  more = page->view()->sidebar()->findChild<QPushButton*>(QStringLiteral("ai-development-chat-list-toggle"));
  EXPECT_EQ(more->text(), QStringLiteral("Show less"));
  // Chat 1 is the only busy one and was not in the short list, so its status label is looked for
  // after unfolding.
  auto* status = page->view()->sidebar()->findChild<QLabel*>(QStringLiteral("ai-development-chat-status"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->toolTip(), QStringLiteral("Chat is working"));

  // A working chat keeps its project record and the page on screen: back asks first.
  EXPECT_FALSE(page->mayPop());
  // True means that the back request was dealt with, not that the page left: it asks first, and
  // after staying the current route is still this page.
  EXPECT_TRUE(navigator->maybePop());
  EXPECT_TRUE(test::waitUntil([&] { return page->isAskingToLeave(); }));
  stayOnPage();
  EXPECT_EQ(navigator->currentRoute()->entry(), page);
  test::drive::click(test::drive::waitFor(QStringLiteral("ai-development-project-actions"), page->view()->sidebar()));
  // Removing the project is barred while one of its chats works, but starting another chat in it
  // stays possible.
  QPushButton* remove = dialogButton("ai-development-project-remove");
  ASSERT_NE(remove, nullptr);
  EXPECT_FALSE(remove->isEnabled());
  EXPECT_TRUE(dialogButton("ai-development-project-new-chat")->isEnabled());
  // Ends the pretended work before the fixture is torn down.
  chats->chats[1]->busy = false;
}

TEST_F(DevViewTest, TheActiveChatsTurnsAreListed) {
  const QString project = makeProject(QStringLiteral("turns"));
  open();
  settle();
  widthTo(1000);
  test::await(page->openProject(project));
  ProjectChatsPtr chats = page->projectChats(project);
  sevenChats(chats);
  chats->active->turns.front()->reply = QStringLiteral("All done.");
  // The turn is already marked done by sevenChats, so 65 seconds read "Worked for 1m 5s".
  chats->active->turns.front()->restoredSeconds = 65;
  page->view()->refresh();
  test::pumpEvents(20);
  auto* reply = page->view()->messageList()->findChild<QLabel*>(QStringLiteral("ai-development-reply"));
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->text(), QStringLiteral("All done."));
  auto* summary = page->view()->messageList()->findChild<QLabel*>(QStringLiteral("ai-development-run-summary"));
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->text(), QStringLiteral("Worked for 1m 5s"));
  // The counterpart to the busy case: with no chat working, back needs no question.
  EXPECT_TRUE(page->mayPop());
}

TEST_F(DevViewTest, ARestoredProjectStartsFoldedAndUnfoldsWhenSelected) {
  const QString first = makeProject(QStringLiteral("restored-a"));
  const QString second = makeProject(QStringLiteral("restored-b"));
  open();
  settle();
  // The order matters: the project opened last is the most recent one, and so the one selected
  // after the restore.
  for (const QString& path : {first, second}) {
    test::await(page->openProject(path));
    ProjectChatsPtr chats = page->projectChats(path);
    auto turn = std::make_shared<DevelopmentTurn>();
    turn->task = QStringLiteral("task in ") + QFileInfo(path).fileName();
    turn->done = true;
    // The draft gets its turn and becomes active before it is recorded, and saving comes last so
    // that it covers all of this.
    chats->draft()->turns.push_back(turn);
    chats->active = chats->draft();
    chats->recordDraft();
    test::await(page->saveProjectChats(chats));
  }
  // The next page reads the saved history, so pending writes have to finish before it opens.
  test::await(page->historyWritesIdle());

  // A new page restores both; the most recent one is selected, the other stays folded.
  open();
  test::await(page->restoredRecentProjects());
  settle();
  widthTo(1000);
  // Waits for both: the first project's chats must be loaded even though the second project is the
  // selected one.
  ASSERT_TRUE(test::waitUntil([&] { return page->projectChats(first) && page->selectedProject() == second; }));
  EXPECT_TRUE(page->collapsedProjects().contains(first));
  EXPECT_FALSE(page->collapsedProjects().contains(second));
  page->view()->refresh();
  EXPECT_EQ(chatTitles(), QStringList{QStringLiteral("task in restored-b")});
  // The row's object name carries the project path. Searching for the title inside that row avoids
  // hitting the other project's title, which has the same name.
  QWidget* firstRow = test::drive::waitFor(QStringLiteral("ai-development-project:") + first, page->view()->sidebar());
  test::drive::click(test::drive::waitFor(QStringLiteral("ai-development-project-title"), firstRow));
  ASSERT_TRUE(test::waitUntil([&] { return page->selectedProject() == first; }));
  test::pumpEvents(10);
  EXPECT_FALSE(page->collapsedProjects().contains(first));
  // Two titles, because selecting the first project unfolds it without folding the second.
  EXPECT_EQ(chatTitles().size(), 2);
  EXPECT_TRUE(chatTitles().contains(QStringLiteral("task in restored-a")));
}

}  // namespace
}  // namespace vorlix
