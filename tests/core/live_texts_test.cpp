/*
 * Checks that LiveTexts fills widget texts when they are registered and fills them again in the
 * same widgets when the language changes. An AppStringsScope supplies the language for the widgets
 * below its window, and calling setStrings on it starts the switch. Other cases delete a
 * registered widget before the switch, and move a finished widget under a window that has another
 * language.
 */
#include "app/core/widgets/live_texts.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/core/text/app_strings.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

TEST(LiveTextsTest, TextsAreSetNowAndAgainInPlaceOnEverySwitch) {
  QWidget window;
  auto* scope = new AppStringsScope(&window, englishStrings);
  auto* box = new QWidget(&window);
  auto* live = new LiveTexts(box);
  auto* title = new QLabel(box);
  auto* button = new QPushButton(box);
  auto* field = new QLineEdit(box);
  auto* close = new QPushButton(box);
  auto* line = new QLabel(box);
  int switches = 0;
  // The function given to add runs at once and again on a switch. It may take the strings as an
  // argument or, as further down, take nothing and look the language up through a widget.
  live->add([title](const AppStrings& s) { title->setText(s.close); });
  follow(*live, button, u"Save & close", u"保存并关闭");
  followName(*live, field, u"Collection name", u"集合名称");
  // One call sets both the tooltip and the accessible name, which is why both are checked later
  // for the close button.
  followTip(*live, close, u"Delete", u"删除");
  live->add([line, box] { line->setText(pickText(box, u"Ready", u"就绪")); });
  // Unlike add, onSwitch does not run on registration, so the counter is still 0 before the
  // language changes.
  live->onSwitch([&switches] { ++switches; });
  window.show();
  // Stands for user input: it would be lost if the switch replaced the field.
  field->setText(QStringLiteral("typed"));

  EXPECT_EQ(title->text(), englishStrings.close);
  EXPECT_EQ(button->text(), QStringLiteral("Save && close")) << "a label's \"&\" is shown, not a mnemonic";
  EXPECT_EQ(field->accessibleName(), QStringLiteral("Collection name"));
  EXPECT_EQ(close->toolTip(), QStringLiteral("Delete"));
  EXPECT_EQ(close->accessibleName(), QStringLiteral("Delete"));
  EXPECT_EQ(line->text(), QStringLiteral("Ready"));
  EXPECT_EQ(switches, 0);

  scope->setStrings(chineseStrings);
  // Waiting on the counter makes the checks below run after the switch has been handled; asserting
  // here stops the test before it compares old texts.
  ASSERT_TRUE(test::waitUntil([&] { return switches == 1; }));
  EXPECT_EQ(title->text(), chineseStrings.close);
  EXPECT_EQ(button->text(), QStringLiteral("保存并关闭"));
  EXPECT_EQ(field->accessibleName(), QStringLiteral("集合名称"));
  EXPECT_EQ(close->toolTip(), QStringLiteral("删除"));
  EXPECT_EQ(close->accessibleName(), QStringLiteral("删除"));
  EXPECT_EQ(line->text(), QStringLiteral("就绪"));
  EXPECT_EQ(field->text(), QStringLiteral("typed")) << "the field is set in place, not rebuilt";
}

TEST(LiveTextsTest, AWidgetThatIsGoneIsPassedOver) {
  QWidget window;
  auto* scope = new AppStringsScope(&window, englishStrings);
  auto* box = new QWidget(&window);
  // Declared after the window, so it is destroyed first, while box still exists.
  LiveTexts live(box);
  auto* kept = new QLabel(box);
  auto* row = new QLabel(box);
  follow(live, kept, u"Current", u"当前版本");
  follow(live, row, u"Download", u"下载");
  // The entry for row is still registered when the switch comes. It has to be skipped without
  // touching the deleted label, and kept must be updated all the same.
  delete row;  // a list rebuilt since
  scope->setStrings(chineseStrings);
  ASSERT_TRUE(test::waitUntil([&] { return kept->text() == QStringLiteral("当前版本"); }));
}

// Content made before it is placed: with the place as a cue it takes the language of where it
// lands, without one it waits for the next switch.
TEST(LiveTextsTest, APlaceCueFollowsAMoveUnderAnotherLanguage) {
  QWidget chinese;
  new AppStringsScope(&chinese, chineseStrings);
  struct Case {
    LiveTexts::Cue cue;
    const char* expected;
  };
  for (const Case& c : {Case{LiveTexts::Cue::languageOrPlace, "就绪"}, Case{LiveTexts::Cue::languageSwitch, "Ready"}}) {
    // Has no parent yet and so no scope above it, which is why the first text is the English one.
    auto* box = new QWidget;
    auto* line = new QLabel(box);
    auto* live = new LiveTexts(box, c.cue);
    live->add([line, box] { line->setText(pickText(box, u"Ready", u"就绪")); });
    ASSERT_EQ(line->text(), QStringLiteral("Ready"));
    // Also hands box over to the window, which deletes it. The text is compared right after this
    // call with no waiting, so the place cue has to act during the move itself.
    box->setParent(&chinese);
    EXPECT_EQ(line->text(), QString::fromUtf8(c.expected));
  }
}

}  // namespace
}  // namespace vorlix
