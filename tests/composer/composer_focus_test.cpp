// The composer in a person's hands inside the chat shell: the caret a click gives, a click on
// the message list that ends the editing, and the "Add content" sheet read and scrolled whole.
#include <QLabel>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "app/features/shell/chat_shell_page.h"
#include "tests/composer/composer_fixture.h"

namespace vorlix {
namespace {

using test::pumpEvents;
using test::waitUntil;
namespace drive = test::drive;

// Drives the composer with real clicks, keys and wheel steps and checks focus, caret, text and
// scroll positions. The shell test seeds one stored chat, pushes the shell as a route and reads
// the chat page from it once a conversation is open, so openShell() has to run first. The sheet
// tests skip the shell: they open the sheet on a page of its own for several window sizes, then
// close the sheet and pop the page before the next size. Pages and sheets appear and go over
// several event loop turns, so tests wait for a condition before they touch a widget.
class ComposerInShellTest : public test::ComposerTest {
 protected:
  void openShell() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    env.chat().addSession(env.personalOrgId, test::StandInChatSession{QStringLiteral("demo-1"), QStringLiteral("Product launch copy"),
                                                                    now.addSecs(-3600), {}, {}});
    ChatShellOptions shellOptions;
    // No transition time, so that a page change leaves no half-moved widgets for the clicks to
    // miss.
    shellOptions.transitionMs = 0;
    shellOptions.chatService = service.get();
    // The shell calls this when it needs a chat page. It captures the fixture, which therefore has
    // to outlive the shell.
    shellOptions.buildChatPage = [this](const ChatPageRequest& request) -> QWidget* {
      ChatPageValues v = values(request.sessionId);
      // Hands the shell's own callback on to the page, so that the shell hears of conversation
      // changes made there.
      v.onConversationChanged = request.onConversationChanged;
      return new ChatPage(std::move(v), options());
    };
    shell = new ChatShellPage(*env.session, &contentKey, std::move(shellOptions));
    navigator->pushRoute(shell);
    pumpEvents(30);
  }
  // Null while the shell has no chat page, so callers test it before use. The shell itself is not
  // tested for null here: openShell() must have set it.
  ChatPage* page() const { return qobject_cast<ChatPage*>(shell->chatPage()); }

  // The shell gets this key by address, so it lives in the fixture and not in openShell().
  NavigatorKey contentKey;
  ChatShellPage* shell = nullptr;
};

TEST_F(ComposerInShellTest, AClickIntoTheComposerKeepsTheCaretAndAClickOnTheListEndsTheEditing) {
  openShell();
  test::openFromHistory(shell, QStringLiteral("Product launch copy"));
  // The page is tested for null first, as it may not exist yet on the early turns of the wait.
  ASSERT_TRUE(waitUntil([this] { return page() && page()->messages().size() == 2 && !page()->isLoadingMessages(); }));
  ChatPage* chat = page();
  ASSERT_TRUE(waitUntil([chat] { return chat->messageList()->isVisible(); }));
  DesktopChatComposer* field = chat->composer()->composer();

  drive::clickAndType(field, QStringLiteral("first words"));
  ASSERT_EQ(drive::focused(), field);
  // Clicks into the field that already has the focus: it keeps it, and the caret goes where the
  // click was, as in any editor.
  for (int i = 0; i < 3; ++i) {
    // Four pixels from the left edge lies before the middle of the first letter, so the caret goes
    // to 0. After the typing it stood at 11, behind "first words", so the first round has to move
    // it.
    drive::click(field->viewport(), QPoint(4, field->viewport()->height() / 2));
    pumpEvents(5);
    EXPECT_EQ(drive::focused(), field) << "click " << i;
    EXPECT_EQ(field->textCursor().position(), 0) << "click " << i;
  }
  // A click to the right of the text puts the caret behind its last character. Had it stayed at 0,
  // the typed " more" would stand in front of "first words".
  drive::click(field->viewport(), QPoint(field->viewport()->width() - 4, field->viewport()->height() / 2));
  drive::type(QStringLiteral(" more"));
  EXPECT_EQ(field->toPlainText(), QStringLiteral("first words more"));

  // A click on the conversation ends the editing; the text stays.
  drive::click(chat->messageList()->viewport(), QPoint(4, 4));
  ASSERT_TRUE(waitUntil([field] { return !field->hasFocus(); }));
  EXPECT_EQ(field->toPlainText(), QStringLiteral("first words more"));
  // And a click back into the field gives it the focus again at once.
  drive::click(field->viewport());
  EXPECT_EQ(drive::focused(), field);
}

// ---- the "Add content" sheet of a new chat --------------------------------------------------

class ComposerSheetTest : public test::ComposerTest {};

TEST_F(ComposerSheetTest, TheSheetListsItsRowsInOrderAndItsCategoriesTwoByTwo) {
  for (const QSize size : {QSize(900, 760), QSize(520, 760)}) {
    SCOPED_TRACE(size.width());
    window->resize(size);
    ChatPage* page = readyPage();
    AttachmentSheet* sheet = openSheet(page);
    ASSERT_NE(sheet, nullptr);
    ASSERT_NE(sheet->promptCategories(), nullptr);
    pumpEvents(20);
    // The rows may sit in different parents, so their own y() values can't be compared. Mapping
    // each origin to the sheet gives them one coordinate system.
    auto top = [sheet](QWidget* w) { return w->mapTo(sheet, QPoint()).y(); };
    const QList<QWidget*> rows{sheet->voiceConversationRow(), sheet->scanRow(), sheet->imageRow(), sheet->fileRow(),
                               sheet->promptCategories()};
    for (qsizetype i = 1; i < rows.size(); ++i) {
      EXPECT_GT(top(rows[i]), top(rows[i - 1])) << rows[i]->objectName().toStdString();
    }
    const QList<QPushButton*> buttons = sheet->promptCategories()->buttons();
    ASSERT_EQ(buttons.size(), 4);
    auto at = [sheet](QWidget* w) { return w->mapTo(sheet, QPoint()); };
    EXPECT_EQ(at(buttons[0]).y(), at(buttons[1]).y());
    EXPECT_EQ(at(buttons[2]).y(), at(buttons[3]).y());
    // The buttons run row by row: 0 and 1 on top, 2 and 3 below, with 0 over 2 and 1 over 3.
    EXPECT_GT(at(buttons[2]).y(), at(buttons[0]).y());
    EXPECT_EQ(at(buttons[0]).x(), at(buttons[2]).x());
    EXPECT_EQ(at(buttons[1]).x(), at(buttons[3]).x());
    EXPECT_GT(at(buttons[1]).x(), at(buttons[0]).x());
    for (QPushButton* b : buttons) {
      EXPECT_EQ(b->width(), buttons[0]->width()) << b->objectName().toStdString();
      // Maps the point just past the button's right edge, so a button that runs out of the sheet
      // fails here.
      EXPECT_LE(b->mapTo(sheet, QPoint(b->width(), 0)).x(), sheet->width());
    }
    click(window->findChild<QPushButton*>(QStringLiteral("desktop-modal-close")));
    // The empty list is tested first, so the sheet pointer isn't read when no sheet is left.
    ASSERT_TRUE(waitUntil([&] { return window->findChildren<AttachmentSheet*>().isEmpty() || !sheet->isVisible(); }));
    // Takes this round's page off, so that the next size starts with a new one.
    navigator->pop();
    pumpEvents(10);
  }
}

TEST_F(ComposerSheetTest, AShortWindowsSheetIsAtMostFourFifthsOfItAndScrollsBothWays) {
  for (const int height : {420, 560}) {
    SCOPED_TRACE(height);
    window->resize(900, height);
    ChatPage* page = readyPage();
    AttachmentSheet* sheet = openSheet(page);
    ASSERT_NE(sheet, nullptr);
    pumpEvents(20);
    QScrollArea* scroll = nullptr;
    // The sheet doesn't know its scroll area, so this climbs the parents and stops at the nearest
    // one.
    for (QWidget* w = sheet->parentWidget(); w && !scroll; w = w->parentWidget()) scroll = qobject_cast<QScrollArea*>(w);
    ASSERT_NE(scroll, nullptr);
    // The dialog's box, from its top to its bottom, within 82 % of the window.
    QWidget* box = scroll->parentWidget();
    // Climbs to the outermost ancestor that is still shorter than the window. A layer as tall as
    // the window ends the climb, since it would make the height check below meaningless.
    while (box->parentWidget() && box->parentWidget() != window.get() &&
           box->parentWidget()->height() < window->height()) {
      box = box->parentWidget();
    }
    // The cast cuts the fraction off: a window of 420 allows 344 pixels, one of 560 allows 459.
    EXPECT_LE(box->height(), static_cast<int>(window->height() * 0.82)) << box->objectName().toStdString();
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the sheet fits; nothing to scroll";
    // Turns null if the sheet is deleted, so the checks after the wheel steps can tell a closed
    // sheet from an open one.
    QPointer<AttachmentSheet> open(sheet);
    // The wheel turns over a row and not over the empty viewport: the row has to let the event
    // through to the scroll area.
    drive::wheel(sheet->voiceConversationRow(), -3);
    ASSERT_TRUE(waitUntil([bar] { return bar->value() > 0; }));
    ASSERT_TRUE(open && open->isVisible());
    // Ten steps at most, so a bar that stops moving fails the check below and doesn't hang the
    // test.
    for (int i = 0; i < 10 && bar->value() < bar->maximum(); ++i) drive::wheel(scroll->viewport(), -3);
    EXPECT_EQ(bar->value(), bar->maximum());
    // The last category is in view and takes a click.
    QPushButton* last = sheet->promptCategories()->buttons().last();
    // The button's rectangle in viewport coordinates. contains() wants the whole of it inside, so
    // a button cut off at the lower edge fails.
    const QRect inView(last->mapTo(scroll->viewport(), QPoint()), last->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(inView)) << inView.y() << " " << scroll->viewport()->height();
    for (int i = 0; i < 10 && bar->value() > 0; ++i) drive::wheel(scroll->viewport(), 3);
    EXPECT_EQ(bar->value(), 0);
    ASSERT_TRUE(open && open->isVisible());
    click(window->findChild<QPushButton*>(QStringLiteral("desktop-modal-close")));
    ASSERT_TRUE(waitUntil([&] { return !open || !open->isVisible(); }));
    navigator->pop();
    pumpEvents(10);
  }
}

}  // namespace
}  // namespace vorlix
