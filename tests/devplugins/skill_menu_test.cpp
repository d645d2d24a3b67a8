// The "/" skill menu of the composer with a Claude Code model: when it opens, loading, the
// shared lookup of one organisation, failures, and completing the command.

#include <QToolButton>

#include "app/features/ai_development/development_suggestion_panel.h"
#include "tests/devturns/devturns_fixture.h"

namespace vorlix::test {
namespace {

class DevSkillMenuTest : public DevTurnsFixture {
 protected:
  void SetUp() override {
    DevTurnsFixture::SetUp();
    loadSkills = [this](DevelopmentSkillsRequest request) {
      lookups.push_back(request);
      auto promise = std::make_shared<SharedPromise<QList<DevelopmentSkill>>>();
      answers.push_back(promise);
      return promise->future().get();
    };
  }

  DevelopmentSuggestionPanel* panel() const { return page->view()->suggestionPanel(); }
  bool skillMenuShown() const {
    return panel()->isVisibleTo(window.get()) && panel()->objectName() == QStringLiteral("ai-development-claude-skill-menu");
  }
  QStringList rowTexts() const {
    QStringList texts;
    for (QToolButton* row : panel()->rows()) texts.append(row->text().section(QLatin1Char('\n'), 0, 0));
    return texts;
  }
  void openWithClaude(const QString& name) {
    openWithProject(name);
    chooseModel(QStringLiteral("claude-sonnet"));
    ASSERT_TRUE(page->usesClaude());
    drive::click(draft());
  }
  void type(const QString& text) { drive::type(text); }
  // Selects what the draft holds and deletes it, with the focus in the draft.
  void clearDraft() {
    drive::click(draft());
    drive::keys(QStringLiteral("Ctrl+A"));
    drive::key(Qt::Key_Backspace);
  }

  const QList<DevelopmentSkill> skills{{QStringLiteral("plugin:skill"), QStringLiteral("Does the thing")},
                                       {QStringLiteral("other:tool"), QString()},
                                       {QStringLiteral("plugin:lint"), QString()}};
  std::vector<DevelopmentSkillsRequest> lookups;
  std::vector<std::shared_ptr<SharedPromise<QList<DevelopmentSkill>>>> answers;
};

TEST_F(DevSkillMenuTest, SlashAndLettersOpenTheMenuAndTabCompletesTheCommand) {
  openWithClaude(QStringLiteral("skills"));
  type(QStringLiteral("/pl"));
  ASSERT_TRUE(waitUntil([&] { return skillMenuShown(); }));
  EXPECT_EQ(page->claudeSkillMenu()->query, QStringLiteral("pl"));
  EXPECT_EQ(panel()->heading()->text(), QStringLiteral("Claude Code skills"));
  EXPECT_EQ(panel()->status()->text(), QStringLiteral("Loading plugin skills…"));
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].orgId, auth->currentOrgId().value_or(QString()));

  // Enter while loading does nothing.
  drive::key(Qt::Key_Return);
  pumpEvents(10);
  EXPECT_TRUE(chat()->turns.empty());
  EXPECT_EQ(draft()->toPlainText(), QStringLiteral("/pl"));

  answers[0]->complete(skills);
  ASSERT_TRUE(waitUntil([&] { return rowTexts().size() == 2; }));
  EXPECT_EQ(rowTexts(), (QStringList{QStringLiteral("/plugin:skill"), QStringLiteral("/plugin:lint")}));
  EXPECT_TRUE(panel()->status()->isHidden());
  drive::key(Qt::Key_Up);  // wraps
  drive::key(Qt::Key_Down);
  drive::key(Qt::Key_Tab);
  ASSERT_TRUE(waitUntil([&] { return draft()->toPlainText() == QStringLiteral("/plugin:skill "); }));
  EXPECT_EQ(draft()->textCursor().position(), 14);
  EXPECT_FALSE(page->claudeSkillMenu());
  EXPECT_EQ(QApplication::focusWidget(), draft());

  // A second menu of the organisation reuses the lookup; text after the caret gets no blank.
  clearDraft();
  type(QStringLiteral("/li rest"));
  for (int i = 0; i < 5; ++i) drive::key(Qt::Key_Left);  // the caret back after "/li"
  ASSERT_EQ(draft()->textCursor().position(), 3);
  type(QStringLiteral("n"));
  ASSERT_TRUE(waitUntil([&] { return rowTexts() == QStringList{QStringLiteral("/plugin:lint")}; }));
  EXPECT_EQ(lookups.size(), 1u);
  drive::key(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return draft()->toPlainText() == QStringLiteral("/plugin:lint rest"); }));
  EXPECT_EQ(draft()->textCursor().position(), 12);
  EXPECT_TRUE(chat()->turns.empty());
}

TEST_F(DevSkillMenuTest, AFailedLookupShowsItsLineLetsEnterSendAndTheNextMenuRetries) {
  openWithClaude(QStringLiteral("failed"));
  type(QStringLiteral("/x"));
  ASSERT_TRUE(waitUntil([&] { return skillMenuShown(); }));
  answers[0]->fail(std::make_exception_ptr(DevelopmentException(QStringLiteral("no"), QStringLiteral("不"))));
  ASSERT_TRUE(waitUntil([&] { return panel()->status()->text() == QStringLiteral("Could not load plugin skills."); }));
  drive::key(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return chat()->turns.size() == 1; }));
  ASSERT_TRUE(waitIdle(chat()));
  type(QStringLiteral("/y"));
  ASSERT_TRUE(waitUntil([&] { return skillMenuShown(); }));
  EXPECT_EQ(lookups.size(), 2u);
  answers[1]->complete(QList<DevelopmentSkill>{});
  ASSERT_TRUE(waitUntil([&] { return panel()->status()->text() == QStringLiteral("No matching enabled plugin skills."); }));
}

TEST_F(DevSkillMenuTest, NoMenuAfterAnotherWordOrWithACodexModelAndChoosingAModelClosesIt) {
  openWithClaude(QStringLiteral("closed"));
  type(QStringLiteral("word /pl"));
  pumpEvents(10);
  EXPECT_FALSE(page->claudeSkillMenu());
  clearDraft();
  type(QStringLiteral("/pl"));
  ASSERT_TRUE(page->claudeSkillMenu());
  chooseModel(QStringLiteral("gpt-5"));
  EXPECT_FALSE(page->claudeSkillMenu());
  EXPECT_FALSE(panel()->isVisibleTo(window.get()));
  clearDraft();
  type(QStringLiteral("/pl"));
  EXPECT_FALSE(page->claudeSkillMenu());
  EXPECT_EQ(lookups.size(), 1u);
}

}  // namespace
}  // namespace vorlix::test
