#include "app/features/studio/studio_script_editing_actions.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "tests/history/history_fixture.h"
#include "tests/support/standin/studio_routes.h"
#include "tests/support/test_clock.h"
#include "tests/storyworkflow/settled_press.h"
#include "tests/ui/ui_test_window.h"

namespace vorlix::test {
namespace {

// The editing actions as the script stage shows them, over the stand-in's story workspace.
class ScriptActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.signIn();
    // A fatal assertion inside signIn() returns from signIn() alone, so without this check the
    // setup would go on without a session.
    if (HasFatalFailure()) return;
    workflow = std::make_unique<StudioWorkflowService>(*env.api, clock);
    StandInStudioProject& made = org().addProject(QStringLiteral("Harbor Lights"), clock.now());
    projectId = made.id();
    // There is a script head but no "story.plan" head. The plan test relies on that gap for its
    // first, refused press.
    made.workspace["heads"] = {{"story.script", {{"id", "script-rev-1"}, {"content", StandInJson::object()}}}};
    // Scene s1 has a duration and s2 has none, so one save covers both the conversion to seconds
    // and the missing value.
    made.workspace["scenes"] = {{{"id", "s1"}, {"title", "The storm"}, {"targetDurationMs", 12500}, {"summary", "Waves."}},
                                {{"id", "s2"}, {"title", "Morning"}}};
  }

  StandInStudio& studio() { return env.platform.state().feature<StandInStudio>(); }
  StandInStudioOrg& org() { return studio().org(env.personalOrgId); }
  StandInStudioProject& standIn() { return *org().project(projectId); }
  std::vector<StandInRequest> sent(const char* method, const QString& tail) {
    return env.platform.server().requestsTo(method, QStringLiteral("/api/studio/projects/") + projectId + tail);
  }

  void show(std::optional<QString> base = std::nullopt, std::optional<QString> model = std::nullopt) {
    actions = new StudioScriptEditingActions(
        projectId, *workflow, [this]() -> QCoro::Task<void> { ++changed; co_return; },
        [this](bool b) { busyCalls.push_back(b); }, base, model);
    // A widget can hold one layout, so a second show() in the same test must reuse the one made by
    // the first.
    auto* layout = qobject_cast<QVBoxLayout*>(ui.home->layout());
    if (!layout) layout = new QVBoxLayout(ui.home);
    layout->addWidget(actions);
  }
  // Returns null while another route is on top, which lets the waits below poll it until the
  // dialog has opened.
  QWidget* top(const char* name) const {
    Route* route = ui.navigator->currentRoute();
    return route ? route->entry()->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
  }
  void press(const char* name) {
    auto* button = actions->findChild<QPushButton*>(QString::fromLatin1(name));
    // The assertion leaves this helper, not the test, so a missing button is reported here and the
    // caller still runs on.
    ASSERT_NE(button, nullptr) << name;
    pressSettled(button);
  }
  void pressIn(const char* dialog, const QString& name) {
    ASSERT_TRUE(waitUntil([&] { return top(dialog) != nullptr; })) << dialog;
    auto* button = top(dialog)->findChild<QPushButton*>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    pressSettled(button);
  }
  void typeInEditor(const char* key, const QString& text) {
    ASSERT_TRUE(waitUntil([&] { return top("studio-record-editor") != nullptr; }));
    // The editor's heading is "studio-edit-title" too: look for the fields only.
    const QString name = QStringLiteral("studio-edit-") + QLatin1String(key);
    // A field may be a single-line or a multi-line edit, so both types are tried before the key
    // counts as missing.
    QWidget* w = top("studio-record-editor")->findChild<QLineEdit*>(name);
    if (!w) w = top("studio-record-editor")->findChild<QPlainTextEdit*>(name);
    ASSERT_NE(w, nullptr) << key;
    replaceSettled(w, text);
  }
  void waitIdle() { ASSERT_TRUE(waitUntil([&] { return !actions->busy(); })); }

  TestClock clock;
  SignedInSession env;
  UiTestWindow ui;
  std::unique_ptr<StudioWorkflowService> workflow;
  QString projectId;
  // Null until show() runs. The model test depends on that in its first round, when there is
  // nothing to delete.
  StudioScriptEditingActions* actions = nullptr;
  int changed = 0;
  // Keeps the order of the busy callback's values, so a test can tell a matched true and false
  // from a flag left on.
  std::vector<bool> busyCalls;
};

TEST_F(ScriptActionsTest, FourButtonsWithoutASuggestedCandidateFiveWithOne) {
  show();
  const auto shown = [&] {
    QStringList names;
    for (QPushButton* b : actions->findChildren<QPushButton*>()) {
      // findChildren() also returns hidden buttons. isVisibleTo() asks whether a button would show
      // if its parent did, so the count doesn't depend on the window being on screen.
      if (b->isVisibleTo(actions)) names.append(b->objectName());
    }
    return names;
  };
  EXPECT_EQ(shown().size(), 4);
  EXPECT_FALSE(shown().contains(QStringLiteral("studio-script-new-direction")));
  actions->setChoices(QStringLiteral("candidate-1"), std::nullopt);
  EXPECT_EQ(shown().size(), 5);
  EXPECT_TRUE(shown().contains(QStringLiteral("studio-script-new-direction")));
}

TEST_F(ScriptActionsTest, EditingThePlanNeedsAnAdoptedPlanAndNamesItsHead) {
  show();
  press("studio-script-edit-plan");
  waitIdle();
  EXPECT_EQ(actions->error(), std::optional<QString>(QStringLiteral("Adopt a story plan first")));
  EXPECT_TRUE(sent("POST", QStringLiteral("/revisions")).empty());
  // A refused edit must still end its busy period, with exactly one true followed by one false.
  EXPECT_EQ(busyCalls, (std::vector<bool>{true, false}));

  // Added while the same widget stays in place: the second press has to find the new head and name
  // its id in the write.
  standIn().workspace["heads"]["story.plan"] = {{"id", "plan-rev-3"}, {"content", {{"title", "Harbor"}, {"logline", "A keeper."}}}};
  press("studio-script-edit-plan");
  typeInEditor("title", QStringLiteral("Harbor Lights"));
  pressIn("studio-record-editor", QStringLiteral("studio-edit-save"));
  waitIdle();
  const std::vector<StandInRequest> writes = sent("POST", QStringLiteral("/revisions"));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].json["revisionType"], "story.plan");
  EXPECT_EQ(writes[0].json["expectedHeadRevisionId"], "plan-rev-3");
  EXPECT_EQ(writes[0].json["content"]["title"], "Harbor Lights");
  EXPECT_EQ(writes[0].json["source"], "user");
  EXPECT_EQ(writes[0].json["reason"], "Edit story plan");
  EXPECT_EQ(actions->error(), std::nullopt);
  // The refused first press must not have reported a change, so the count is 1 and not 2.
  EXPECT_EQ(changed, 1);
}

TEST_F(ScriptActionsTest, ScenesOpenInSecondsAndSaveTheWholeListAgainstTheScriptHead) {
  show();
  press("studio-script-edit-scenes");
  pressIn("studio-script-scene-chooser", QStringLiteral("studio-script-scene-s1"));
  ASSERT_TRUE(waitUntil([&] { return top("studio-record-editor") != nullptr; }));
  auto* seconds = top("studio-record-editor")->findChild<QLineEdit*>(QStringLiteral("studio-edit-targetDurationSeconds"));
  ASSERT_NE(seconds, nullptr);
  // The stored 12500 ms divided by 1000 gives 12.5, shown without padding zeros.
  EXPECT_EQ(seconds->text(), QStringLiteral("12.5"));
  pressIn("studio-record-editor", QStringLiteral("studio-edit-save"));
  waitIdle();
  const std::vector<StandInRequest> writes = sent("POST", QStringLiteral("/script-revisions"));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].json["expectedHeadRevisionId"], "script-rev-1");
  EXPECT_EQ(writes[0].json["reason"], "用户编辑场景剧本");
  // Scene s1 alone was opened, yet the write must carry s2 as well, in the same order.
  ASSERT_EQ(writes[0].json["scenes"].size(), 2u);
  EXPECT_EQ(writes[0].json["scenes"][1]["id"], "s2");
  // Comparing encoded text pins the number 0 for the scene without a duration; null or a quoted
  // string would fail.
  EXPECT_EQ(encodeJson(writes[0].json["scenes"][1]["targetDurationSeconds"]), QStringLiteral("0"));
}

// The page's model wins over the last used one, which wins over the recommended one. With
// story-page, story-lite and story-pro all set, story-page is sent.
TEST_F(ScriptActionsTest, AiRevisionChoosesTheModelAndCancellingSavesNothing) {
  struct Case {
    const char* name;
    std::optional<QString> page;
    StandInJson lastUsed;
    StandInJson recommended;
    const char* model;  // nullptr: no model at all
  };
  const Case cases[] = {{"recommended", std::nullopt, nullptr, "story-pro", "story-pro"},
                        {"last used", std::nullopt, "story-lite", "story-pro", "story-lite"},
                        {"page", QStringLiteral("story-page"), "story-lite", "story-pro", "story-page"},
                        {"none", std::nullopt, nullptr, nullptr, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    studio().lastUsedModelName = c.lastUsed;
    studio().recommendedModelName = c.recommended;
    // Deleting a widget also takes it out of its parent and layout, so each round starts with a
    // single set of actions.
    if (actions) delete actions;
    show(std::nullopt, c.page);
    const std::size_t commands = sent("POST", QStringLiteral("/commands/revise-scene")).size();
    press("studio-script-revise-scene");
    pressIn("studio-script-scene-chooser", QStringLiteral("studio-script-scene-s1"));
    typeInEditor("instruction", QStringLiteral("More rain"));
    pressIn("studio-record-editor", QStringLiteral("studio-edit-save"));
    // The missing model is reported after the instruction has been saved, and no command may go
    // out.
    if (!c.model) {
      waitIdle();
      EXPECT_EQ(actions->error(), std::optional<QString>(QStringLiteral("No story model available")));
      EXPECT_EQ(sent("POST", QStringLiteral("/commands/revise-scene")).size(), commands);
      continue;
    }
    // The review editor shows the proposal; cancelling it saves nothing.
    ASSERT_TRUE(waitUntil([&] {
      // The instruction editor and the review editor share one object name, so the heading's text
      // is what tells them apart. The route can also be gone for a moment between the two, hence
      // the null checks.
      QWidget* editor = top("studio-record-editor");
      auto* title = editor ? editor->findChild<QLabel*>(QStringLiteral("studio-edit-title")) : nullptr;
      return title && title->text() == QStringLiteral("Review and apply revision");
    }));
    const std::vector<StandInRequest> sentCommands = sent("POST", QStringLiteral("/commands/revise-scene"));
    ASSERT_EQ(sentCommands.size(), commands + 1);
    EXPECT_EQ(sentCommands.back().json["model"], c.model);
    EXPECT_EQ(sentCommands.back().json["instruction"], "More rain");
    pressIn("studio-record-editor", QStringLiteral("studio-edit-cancel"));
    waitIdle();
    EXPECT_TRUE(sent("POST", QStringLiteral("/script-revisions")).empty());
    EXPECT_EQ(actions->error(), std::nullopt);
  }
}

}  // namespace
}  // namespace vorlix::test
