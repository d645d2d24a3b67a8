// The real program by the keyboard alone, as a person who does not use a pointer: from the rail,
// Tab reaches the chat composer and Enter sends; every destination of the rail is reached with
// Tab, in the order it shows, and opened with Space.
#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>

#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/chat_page.h"
#include "app/features/chat/desktop_chat_composer.h"
#include "tests/e2e/tour_pages.h"
#include "tests/e2e/tour_support.h"
#include "tests/support/standin/chat_routes.h"

namespace vorlix {
namespace {

using test::TourApp;

// Puts the keyboard focus on the rail's entry the way a person starts: a click on it.
void focusRail(TourApp& tour, const QString& label) {
  DesktopRailButton* button = tour.railButton(label);
  ASSERT_NE(button, nullptr) << label.toStdString();
  test::drive::click(button);
  test::drive::waitUntil([&] { return test::drive::focused() == tour.railButton(label); },
                         QStringLiteral("the rail's \"%1\" to hold the focus after a click").arg(label));
}

// The chat page on show now: "Create Chat" makes a new one.
ChatPage* shownChat(QWidget* root) {
  for (ChatPage* page : root->findChildren<ChatPage*>()) {
    if (test::shownOnScreen(page)) return page;
  }
  return nullptr;
}

TEST(KeyboardTourTest, TabReachesTheComposerFromTheRailAndEnterSends) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  ASSERT_TRUE(tour.signIn());
  QWidget* root = tour.root();

  focusRail(tour, QStringLiteral("Create Chat"));
  ChatPage* chat = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    chat = shownChat(root);
    return chat && chat->modelsRequested() && !chat->isLoadingModels();
  }, 10000));
  DesktopChatComposer* composer = chat->composer()->composer();
  // A handful of presses, not a walk through the whole window.
  test::drive::tabTo(composer, false, 20);
  const QString message = QStringLiteral("Plan a launch week for a tiny team");
  test::drive::type(message);
  EXPECT_EQ(composer->toPlainText(), message);
  test::drive::key(Qt::Key_Return);

  // The first message asks to share with the model providers: answered by the keyboard too.
  QWidget* allow = test::drive::waitFor(QStringLiteral("ai-sharing-allow"), nullptr, 10000);
  test::drive::tabTo(allow, false, 20);
  test::drive::key(Qt::Key_Space);
  const bool answered = test::waitUntil([&] { return chat->messages().size() >= 2 && !chat->isSending(); }, 20000);
  root->grab().save(test::artifactsDir(QStringLiteral("e2e/keyboard")).filePath(QStringLiteral("chat-reply.png")));
  ASSERT_TRUE(answered);
  EXPECT_EQ(chat->messages().first().content, message);
  EXPECT_EQ(chat->messages().last().content.simplified(),
            test::StandInChatData::replyTo(message).simplified());
  EXPECT_GT(tour.platform.server().countOf("POST", QStringLiteral("/api/assistant/chat")), 0);
  EXPECT_TRUE(composer->toPlainText().isEmpty());
}

// Tab walks the rail in the order it shows, top to bottom.
TEST(KeyboardTourTest, TabWalksTheRailInItsShownOrder) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  ASSERT_TRUE(tour.signIn());
  QList<DesktopRailButton*> shown;
  for (const QString& label : tour.railLabels()) shown.append(tour.railButton(label));
  std::sort(shown.begin(), shown.end(), [](const QWidget* a, const QWidget* b) {
    return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y();
  });
  ASSERT_GT(shown.size(), 3);
  focusRail(tour, shown.first()->label());
  for (int i = 1; i < shown.size(); ++i) {
    test::drive::key(Qt::Key_Tab);
    ASSERT_EQ(test::drive::focused(), shown[i])
        << "Tab after \"" << shown[i - 1]->label().toStdString() << "\" goes to "
        << (test::drive::focused() ? test::drive::focused()->accessibleName().toStdString() : std::string("nothing"))
        << ", not to \"" << shown[i]->label().toStdString() << "\" below it";
  }
}

// Each rail entry, reached with Tab and pressed with Space or Enter (in turn), opens its page with
// its demo data.
// The page takes the focus; Shift+Tab leads back out of it to the rail, to the next entry.
TEST(KeyboardTourTest, EveryRailDestinationOpensFromTheKeyboard) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  ASSERT_TRUE(tour.signIn());
  const QStringList labels = tour.railLabels();
  ASSERT_GT(labels.size(), 3);

  focusRail(tour, QStringLiteral("Create Chat"));
  bool first = true;
  bool enter = false;
  for (const QString& label : labels) {
    const QStringList expected = test::railExpectation(label);
    if (expected.isEmpty()) continue;  // "Create Chat": where the walk starts
    SCOPED_TRACE(label.toStdString());
    // Down the rail from its top; back out of a page into the rail.
    test::drive::tabTo(tour.railButton(label), !first, 60);
    first = false;
    test::drive::key(enter ? Qt::Key_Return : Qt::Key_Space);
    EXPECT_TRUE(test::waitUntil([&] { return test::showsAll(tour.root(), expected); }, 10000))
        << label.toStdString() << " did not open with " << (enter ? "Enter" : "Space");
    enter = !enter;
  }

  // The settings button, pinned below the page in the Tab order.
  test::drive::tabTo(tour.railButton(QStringLiteral("Settings")), false, 80);
  test::drive::key(Qt::Key_Space);
  EXPECT_TRUE(test::waitUntil([&] {
    return test::showsText(tour.root(), QStringLiteral("Appearance")) && tour.shell()->contentCanPop();
  }, 10000));
  tour.root()->grab().save(test::artifactsDir(QStringLiteral("e2e/keyboard")).filePath(QStringLiteral("settings.png")));
}

}  // namespace
}  // namespace vorlix
