/*
 * Checks the sample prompts and the quick actions, the two ways to fill the composer without
 * typing. A prompt takes the path from the sheet's category button over a dialog to a tile, whose
 * text then replaces what the composer held. Widgets are found by object names built from category
 * ids, which are the same in both languages, so a test can go on after a language switch. The rest
 * covers the layout of the category buttons and the lock on the quick actions during a send.
 */
#include <QLabel>
#include <QTextCursor>

#include <gtest/gtest.h>

#include "app/features/chat/chat_page_keys.h"
#include "tests/composer/composer_fixture.h"

namespace vorlix {
namespace {

using test::pumpEvents;
using test::waitUntil;

TEST(PromptSamples, FourCategoriesOfFivePromptsInBothLanguages) {
  const QList<PromptSampleCategory> english = promptSampleCategories(englishStrings);
  const QList<PromptSampleCategory> chinese = promptSampleCategories(chineseStrings);
  // The sizes are asserted because the loop and the lines after it index both lists without
  // further checks.
  ASSERT_EQ(english.size(), 4);
  ASSERT_EQ(chinese.size(), 4);
  const QStringList ids = {QStringLiteral("refine"), QStringLiteral("draft"), QStringLiteral("summarize"),
                           QStringLiteral("find")};
  const QStringList labels = {QStringLiteral("Refine writing"), QStringLiteral("Draft content"), QStringLiteral("Summarize"),
                              QStringLiteral("Find content")};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(english[i].id, ids[i]);
    EXPECT_EQ(english[i].label, labels[i]);
    // The ids stay the same in Chinese, and only labels and prompts are translated. The widget
    // keys depend on that.
    EXPECT_EQ(chinese[i].id, ids[i]);
    EXPECT_EQ(english[i].prompts.size(), 5);
    EXPECT_EQ(chinese[i].prompts.size(), 5);
  }
  // The part in square brackets is left for the user to fill in. It is translated along with the
  // rest, as the next line shows.
  EXPECT_EQ(english[3].prompts[2], QStringLiteral("Compare how [topic] is described across these files"));
  EXPECT_EQ(chinese[3].prompts[2], QString::fromUtf16(u"比较这些文件对[主题]的不同描述"));
  EXPECT_EQ(chinese[0].label, QString::fromUtf16(u"润色写作"));
  EXPECT_EQ(english[0].prompts[4],
            QStringLiteral("Rewrite this paragraph to be more persuasive without making it longer: [paragraph]"));
  // The number in the key counts from 0, so "find-2" is the third prompt, prompts[2].
  EXPECT_EQ(ChatPageKeys::promptOption(QStringLiteral("find"), 2), QStringLiteral("chat-page-prompt-find-2"));
  EXPECT_EQ(promptCategoryKey(QStringLiteral("refine")), QStringLiteral("chat-page-refine-writing"));
  EXPECT_EQ(promptCategoryKey(QStringLiteral("draft")), QStringLiteral("chat-page-draft-content"));
  EXPECT_EQ(promptCategoryKey(QStringLiteral("summarize")), QStringLiteral("chat-page-summarize-content"));
  // An id other than the first three gets the key of the find category, so an unknown id is not
  // reported as an error.
  EXPECT_EQ(promptCategoryKey(QStringLiteral("other")), QStringLiteral("chat-page-find-content"));
}

using ComposerPromptsTest = test::ComposerTest;

TEST_F(ComposerPromptsTest, AChosenPromptReplacesTheComposerTextWithTheCaretAtTheEnd) {
  ChatPage* page = readyPage();
  DesktopChatComposer* field = page->composer()->composer();
  // Text that is already there shows whether the prompt replaces it or is added to it.
  test::drive::clickAndType(field, QStringLiteral("draft text"));
  AttachmentSheet* sheet = openSheet(page);
  ASSERT_NE(sheet, nullptr);
  click(sheet->findChild<QPushButton*>(QStringLiteral("chat-page-find-content")));
  QWidget* dialog = shown<QWidget>(QStringLiteral("chat-page-prompt-dialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("chat-page-prompt-dialog-title"))->text(),
            QStringLiteral("Find content"));
  EXPECT_EQ(dialog->accessibleName(), QStringLiteral("Find content"));
  EXPECT_NE(dialog->findChild<QPushButton*>(QStringLiteral("chat-page-close-prompt-dialog")), nullptr);
  QWidget* tile = shown<QWidget>(QStringLiteral("chat-page-prompt-find-2"));
  ASSERT_NE(tile, nullptr);
  click(tile);
  const QString prompt = QStringLiteral("Compare how [topic] is described across these files");
  ASSERT_TRUE(waitUntil([&] { return composerText(page) == prompt; }));
  // At the end and without a selection, so that the next key adds to the prompt and doesn't
  // overwrite it.
  EXPECT_EQ(field->textCursor().position(), prompt.size());
  EXPECT_FALSE(field->textCursor().hasSelection());
  EXPECT_TRUE(page->composer()->sendButton()->isVisible());
  // Choosing a prompt ends the whole path: the sheet below the dialog has to be gone too.
  EXPECT_TRUE(window->findChildren<AttachmentSheet*>().isEmpty());
}

// Open while the language changes, the dialog reads in the new language, and a prompt pressed
// then is the new language's.
TEST_F(ComposerPromptsTest, ThePromptDialogFollowsALiveLanguageSwitch) {
  ChatPage* page = readyPage();
  AttachmentSheet* sheet = openSheet(page);
  ASSERT_NE(sheet, nullptr);
  click(sheet->findChild<QPushButton*>(QStringLiteral("chat-page-find-content")));
  QWidget* dialog = shown<QWidget>(QStringLiteral("chat-page-prompt-dialog"));
  ASSERT_NE(dialog, nullptr);
  // Switched with the dialog already open, so its labels have to change in place.
  stringsScope->setStrings(chineseStrings);
  // Index 3 is the find category, the one whose button was pressed above.
  const PromptSampleCategory find = promptSampleCategories(chineseStrings)[3];
  auto* title = dialog->findChild<QLabel*>(QStringLiteral("chat-page-prompt-dialog-title"));
  // Waiting on the title also gives the rest of the dialog its turn. The texts after it are then
  // read without a wait.
  ASSERT_TRUE(waitUntil([&] { return title->text() == find.label; }));
  EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("chat-page-close-prompt-dialog"))->text(), QStringLiteral("关闭"));
  QStringList shownTexts;
  for (QLabel* label : dialog->findChildren<QLabel*>()) shownTexts << label->text();
  EXPECT_TRUE(shownTexts.contains(QStringLiteral("选择一条提示词，将其填入消息输入框。")));
  // The tile is looked up after the switch, so the test doesn't depend on whether the old widget
  // was kept or replaced.
  click(shown<QWidget>(QStringLiteral("chat-page-prompt-find-2")));
  ASSERT_TRUE(waitUntil([&] { return composerText(page) == find.prompts[2]; }));
}

TEST_F(ComposerPromptsTest, ClosingThePromptDialogLeavesTheComposerAlone) {
  ChatPage* page = readyPage();
  // Fills the composer without a click or a key, since this test is about what closing the dialog
  // leaves behind.
  page->seedComposer(QStringLiteral("keep me"));
  AttachmentSheet* sheet = openSheet(page);
  ASSERT_NE(sheet, nullptr);
  click(sheet->findChild<QPushButton*>(QStringLiteral("chat-page-refine-writing")));
  QPushButton* close = shown<QPushButton>(QStringLiteral("chat-page-close-prompt-dialog"));
  ASSERT_NE(close, nullptr);
  // The dialog's height follows the window: clamp(0.55 x 640, 160, 420) = 352.
  QWidget* content = window->findChild<QWidget*>(QStringLiteral("chat-page-prompt-dialog-content"));
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->size(), QSize(512, 352));
  click(close);
  // A closed dialog may be deleted or just hidden, and either will do. The lookup in the second
  // half is reached only if the list wasn't empty.
  ASSERT_TRUE(waitUntil([&] { return window->findChildren<QWidget*>(QStringLiteral("chat-page-prompt-dialog")).isEmpty() ||
                                     !window->findChild<QWidget*>(QStringLiteral("chat-page-prompt-dialog"))->isVisible(); }));
  EXPECT_EQ(composerText(page), QStringLiteral("keep me"));
}

TEST_F(ComposerPromptsTest, UnderFiveHundredSixtyPixelsTheCategoriesFormATwoByTwoGrid) {
  auto* categories = new PromptSampleCategories(QStringLiteral("Prompt samples"), promptSampleCategories(englishStrings), {});
  auto* host = new QWidget;
  auto* layout = new QVBoxLayout(host);
  // Without margins the categories get the full width of the window, so the expected numbers
  // follow from 500 alone.
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(categories);
  layout->addStretch(1);
  navigator->pushRoute(host);
  window->resize(500, 640);
  pumpEvents(30);
  ASSERT_TRUE(waitUntil([&] { return categories->width() == 500; }));
  // Two columns with a gap of 8 share the width: 246 + 8 + 246 = 500. The wait is needed because
  // the buttons may be laid out a turn after their parent gets its width.
  ASSERT_TRUE(waitUntil([&] { return categories->buttons()[0]->width() == (500 - 8) / 2; }));
  const QList<QPushButton*> b = categories->buttons();
  for (QPushButton* button : b) EXPECT_EQ(button->width(), 246);
  EXPECT_EQ(b[0]->y(), b[1]->y());
  EXPECT_EQ(b[2]->y(), b[3]->y());
  EXPECT_GT(b[2]->y(), b[0]->y());
  EXPECT_EQ(b[0]->x(), b[2]->x());
  EXPECT_EQ(b[1]->x(), b[3]->x());
  for (QPushButton* button : b) EXPECT_GE(button->height(), 40);

  // Wide: natural widths, all on one line.
  window->resize(900, 640);
  // The width can be right while the buttons still have their grid size, so the wait also asks for
  // a button that has left the 246 pixels.
  ASSERT_TRUE(waitUntil([&] { return categories->width() == 900 && categories->buttons()[0]->width() != 246; }));
  // The first and the last button at the same height rule out a second row.
  EXPECT_EQ(b[0]->y(), b[3]->y());
}

TEST_F(ComposerPromptsTest, QuickActionsSeedTheirLeadInsAndAreDisabledWhileSending) {
  ChatPage* page = readyPage();
  QToolButton* image = page->composer()->quickImageButton();
  QToolButton* translate = page->composer()->quickTranslateButton();
  EXPECT_EQ(image->text(), QStringLiteral("Image"));
  EXPECT_EQ(translate->text(), QStringLiteral("Translate"));
  // The button exists but stays hidden on this page.
  EXPECT_FALSE(page->composer()->modelsAndTasksButton()->isVisible());
  // Old text in the field shows that a lead-in replaces it. The second click shows the same for
  // the first lead-in.
  page->seedComposer(QStringLiteral("old"));
  click(image);
  EXPECT_EQ(composerText(page), QStringLiteral("Generate an image from the following description:"));
  click(translate);
  EXPECT_EQ(composerText(page), QStringLiteral("Translate the following content into English:"));

  // Set before the send, so that this reply already runs with it and the sending state can be
  // observed.
  env.chat().replyTiming = test::StandInChatReplyTiming{800, 10, 10, 3};
  page->seedComposer(QStringLiteral("Hello there"));
  // The key goes to the widget with the focus, so the field is clicked before Return is pressed.
  test::drive::click(page->composer()->composer());
  test::drive::key(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([page] { return page->isSending(); }));
  EXPECT_FALSE(image->isEnabled());
  EXPECT_FALSE(translate->isEnabled());
  EXPECT_FALSE(page->composer()->attachButton()->isEnabled());
  // A longer limit than in the other waits, as the whole reply has to run through before the
  // buttons come back.
  ASSERT_TRUE(waitUntil([page] { return !page->isSending(); }, 10000));
  EXPECT_TRUE(image->isEnabled());
  EXPECT_TRUE(translate->isEnabled());
}

}  // namespace
}  // namespace vorlix
