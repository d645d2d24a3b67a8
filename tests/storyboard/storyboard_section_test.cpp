#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "app/core/async/launch.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/studio/studio_story_workflow_panel.h"
#include "tests/storyworkflow/settled_press.h"
#include "tests/storyworkflow/storyworkflow_fixture.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/support/refresh_storm.h"
#include "tests/ui/ui_test_window.h"

namespace vorlix::test {
namespace {

using std::chrono::milliseconds;

// The storyboard stage as a person uses it: the panel in a window over the seeded storyboard
// (groups "group-1" to "group-3"; only the first has a binding and takes).
class StoryboardSectionTest : public StoryWorkflowTest {
 protected:
  void SetUp() override {
    StoryWorkflowTest::SetUp();
    if (HasFatalFailure()) return;
    standIn().record["lastStageKey"] = "storyboard";
    seedStoryboardStage(standIn());
  }

  // A reference into the stored reply, not a copy. A change made before show() is in the panel's
  // first load; one made later stays unknown to the panel until something reads the workspace
  // again.
  Json& storyboard() { return standIn().stageReads[QStringLiteral("storyboard-workspace")]["workspace"]; }
  Json& production() { return standIn().stageReads[QStringLiteral("production-workspace")]["workspace"]; }

  void show() {
    panel = new StudioStoryWorkflowPanel(project(), QStringLiteral("storyboard"), *workflow, nullptr, nullptr, nullptr,
                                         milliseconds(30), &launcher);
    // The page shows the panel in a scroll area, as here.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(panel);
    (new QVBoxLayout(ui.home))->addWidget(scroll);
    // The cards come from the loaded workspace, so lookups made before the first load ends could
    // miss them.
    ASSERT_TRUE(waitUntil([&] { return !panel->state().loading(); }));
  }

  // Searches all descendants by object name and gives the first match, or null. A null `under`
  // means the whole panel, so in a nested call such as find(a, find(b)) a missing `b` widens the
  // search for `a` to the entire panel instead of ending it.
  template <typename T = QWidget>
  T* find(const QString& name, QWidget* under = nullptr) const {
    return (under ? under : static_cast<QWidget*>(panel))->findChild<T*>(name);
  }
  // Counts from 1, as the ids do: group(2) looks for "studio-workflow-group-group-2", whose data
  // is groups[1] in the JSON.
  QWidget* group(int n) const { return find(QStringLiteral("studio-workflow-group-group-%1").arg(n)); }
  // False for a missing widget as well as for a disabled one, so EXPECT_FALSE(enabled(...)) alone
  // does not prove that the button is there.
  bool enabled(const QString& name, QWidget* under = nullptr) const {
    QWidget* w = find(name, under);
    return w && w->isEnabled();
  }
  QString label(const QString& name, QWidget* under = nullptr) const {
    auto* l = find<QLabel>(name, under);
    return l ? l->text() : QStringLiteral("<none>");
  }
  // One entry for each matching label, empty texts included: no label gives an empty list, while a
  // blank label gives a list holding one empty string.
  QStringList labels(const QString& name, QWidget* under = nullptr) const {
    QStringList out;
    for (QLabel* l : (under ? under : static_cast<QWidget*>(panel))->findChildren<QLabel*>(name)) out.append(l->text());
    return out;
  }
  QString errorText() const { return label(QStringLiteral("studio-workflow-error-text")); }
  // For widgets the caller already holds, mostly those in dialogs, which find() cannot reach. The
  // assertions return from this helper, not from the test that called it.
  void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    pressSettled(w);
  }
  void click(const QString& name, QWidget* under = nullptr) {
    QWidget* w = find(name, under);
    ASSERT_NE(w, nullptr) << name.toStdString();
    ASSERT_TRUE(w->isEnabled()) << name.toStdString();
    // The press gets a lookup by name in place of the pointer checked above, so it is not tied to
    // that one widget object.
    pressSettled(named(panel, name, under), name);
  }
  // For buttons whose action runs to its end unaided. An action that opens a dialog stays busy
  // until the dialog is answered, so those tests use click() and wait for the dialog instead.
  void runClick(const QString& name, QWidget* under = nullptr) {
    click(name, under);
    ASSERT_TRUE(waitUntil([&] { return !panel->state().busy(); }));
  }
  // Looks in the route on top only, so the result is null both when no dialog is open and when a
  // different one is showing.
  QWidget* dialog(const char* name) const {
    Route* route = ui.navigator->currentRoute();
    return route ? route->entry()->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
  }
  QWidget* editor() const { return dialog("studio-record-editor"); }
  // Needs an open editor, since the result of editor() is used unchecked. Callers wait for the
  // editor or assert it first.
  QString editorTitle() const {
    auto* title = editor()->findChild<QLabel*>(QStringLiteral("studio-edit-title"));
    return title ? title->text() : QString();
  }
  // Saves (or cancels) the open editor and waits for the next one, or for the action's end.
  void closeEditor(bool save) {
    // Guarded: the next editor may be made where the closed one lay, so an address alone would
    // take it for the one still open.
    QPointer<QWidget> open(editor());
    // Without an open editor there is nothing to close; stopping here also keeps the next line
    // from going through a null pointer.
    ASSERT_NE(open, nullptr);
    click(open->findChild<QPushButton*>(save ? QStringLiteral("studio-edit-save") : QStringLiteral("studio-edit-cancel")));
    // Two waits, because there can be a moment with no editor on top between two of them. Going
    // from "s1" to "s2", this one may end when "s1" has left the route, and the next one holds
    // until "s2" is up. After the last editor, both end when the action is no longer busy.
    ASSERT_TRUE(waitUntil([&] { return editor() != open.data() || !panel->state().busy(); }));
    ASSERT_TRUE(waitUntil([&] { return editor() != nullptr || !panel->state().busy(); }));
  }
  void retype(QLineEdit* edit, const QString& value) {
    // rowEdits(...).value(0) gives null when no field matches, and that ends here as a plain
    // failure.
    ASSERT_NE(edit, nullptr);
    replaceSettled(edit, value);
  }
  QList<QLineEdit*> rowEdits(const char* rows, const char* key) const {
    // Field names carry a row number between the list's name and the key, so ("microshots",
    // "endMs") matches "microshots-0-endMs" and "microshots-12-endMs" but not
    // "microshots-0-startMs". The anchors keep longer names out.
    return editor()->findChildren<QLineEdit*>(
        QRegularExpression(QStringLiteral("^%1-\\d+-%2$").arg(QLatin1String(rows), QLatin1String(key))));
  }
  // Picks the option at `index` of a select field in the open dialog.
  void choose(QWidget* box, const char* field, int index) {
    auto* select = box->findChild<ModalSelectField*>(QString::fromLatin1(field));
    ASSERT_NE(select, nullptr) << field;
    // The field opens once the dialog is on screen.
    pressSettled(select);
    // Waiting for more than `index` items is what makes the indexing of menuItems() below valid:
    // for index 1 the menu must hold at least two.
    ASSERT_TRUE(waitUntil([&] { return select->isMenuOpen() && select->menuItems().size() > index; }));
    // The pick changes the dialog, so the field is watched through a guarded pointer: were it
    // replaced, the final wait would fail instead of reading a dead widget. The expected value is
    // read before the press, taking menu item and option at the same index to be the same choice.
    QPointer<ModalSelectField> chosen(select);
    const QVariant expected = select->options().value(index).value;
    pressSettled(select->menuItems()[index]);
    // The dialog is updated in place: the same field closes its list holding the chosen value.
    ASSERT_TRUE(waitUntil([&] { return chosen && !chosen->isMenuOpen() && chosen->value() == expected; }));
  }
  // Every storyboard save posted so far, oldest first. An empty result is how the tests show that
  // a refused or cancelled edit sent nothing.
  std::vector<StandInRequest> revisions() { return sent("POST", QStringLiteral("/storyboard-revisions")); }

  UiTestWindow ui;
  // Set by show() and owned by the scroll area from then on.
  StudioStoryWorkflowPanel* panel = nullptr;
  RecordingUrlLauncher launcher;
};

TEST_F(StoryboardSectionTest, TheCardsShowGroupsJobsTakesAndTheProductionCard) {
  // Four jobs make three rows, as the succeeded one gets none. The failed ones differ in their
  // message: a string is shown, the number 5 gives no subtitle at all, and an absent message gives
  // a subtitle with empty text.
  storyboard()["storyboardGenerationJobs"] = {{{"status", "failed"}, {"errorMessage", "Too long"}}, {{"status", "succeeded"}},
                                              {{"status", "failed"}, {"errorMessage", 5}}, {{"status", "failed"}}};
  show();
  auto* generate = find<QPushButton>(QStringLiteral("studio-workflow-generate-storyboard"));
  ASSERT_NE(generate, nullptr);
  EXPECT_EQ(generate->text(), QStringLiteral("Generate storyboard"));
  // None of the four jobs is still under way, so a new generation may be started.
  EXPECT_TRUE(generate->isEnabled());
  QList<QWidget*> jobs = panel->findChildren<QWidget*>(QStringLiteral("studio-workflow-generation-job"));
  ASSERT_EQ(jobs.size(), 3);
  EXPECT_EQ(labels(QStringLiteral("studio-row-subtitle"), jobs[0]), QStringList{QStringLiteral("Too long")});
  EXPECT_TRUE(labels(QStringLiteral("studio-row-subtitle"), jobs[1]).isEmpty());
  EXPECT_EQ(labels(QStringLiteral("studio-row-subtitle"), jobs[2]), QStringList{QString()});
  EXPECT_NE(find(QStringLiteral("studio-workflow-adopt-sb-cand-1")), nullptr);
  EXPECT_EQ(find(QStringLiteral("studio-workflow-adopt-sb-cand-0")), nullptr);

  ASSERT_NE(group(1), nullptr);
  // The microshot rows come first in the card, and mid(0, 2) leaves out the titles of whatever
  // rows follow them.
  EXPECT_EQ(labels(QStringLiteral("studio-row-title"), group(1)).mid(0, 2),
            (QStringList{QStringLiteral("0–2000 ms · wide"), QStringLiteral("2000–5000 ms · close")}));
  // The first group's takes: take-1 selected, take-2 by its status; take-1 also in group 2.
  EXPECT_EQ(label(QStringLiteral("studio-workflow-take-line"), find(QStringLiteral("studio-workflow-take-block-take-1"), group(1))),
            QStringLiteral("Take 1 · Selected"));
  // A take's state belongs to the group: take-1 is already selected in group 1, so its button is
  // shut there, while group 2 can still choose the same take.
  EXPECT_FALSE(enabled(QStringLiteral("studio-workflow-take-take-1"), group(1)));
  EXPECT_EQ(label(QStringLiteral("studio-workflow-take-line"), find(QStringLiteral("studio-workflow-take-block-take-2"), group(1))),
            QStringLiteral("Take 2 · Completed"));
  EXPECT_TRUE(enabled(QStringLiteral("studio-workflow-take-take-1"), group(2)));
  EXPECT_EQ(find(QStringLiteral("studio-workflow-take-block-take-2"), group(2)), nullptr);
  // The dubbing button depends on the take and the retry button on the group: only take-1 has
  // dubbing to play, and only group 2 has a job to retry.
  EXPECT_NE(find(QStringLiteral("studio-workflow-play-dubbing"), find(QStringLiteral("studio-workflow-take-block-take-1"), group(1))), nullptr);
  EXPECT_EQ(find(QStringLiteral("studio-workflow-play-dubbing"), find(QStringLiteral("studio-workflow-take-block-take-2"), group(1))), nullptr);
  EXPECT_NE(find(QStringLiteral("studio-workflow-retry-job"), group(2)), nullptr);
  EXPECT_EQ(find(QStringLiteral("studio-workflow-retry-job"), group(1)), nullptr);

  EXPECT_EQ(label(QStringLiteral("studio-workflow-model-line")), QStringLiteral("Model: automatic"));
  EXPECT_EQ(find(QStringLiteral("studio-workflow-preflight-status")), nullptr);
  // No preflight has run yet, and batch production stays shut until one comes back ready.
  EXPECT_FALSE(enabled(QStringLiteral("studio-workflow-produce")));
}

TEST_F(StoryboardSectionTest, AnActiveGenerationRelabelsGenerateAndNoGroupsMeansNoProductionCard) {
  storyboard()["storyboardGenerationJobs"] = {{{"status", "running"}}};
  // Both the preflight button and the model line sit on the production card, so their absence
  // below stands for the whole card's.
  storyboard()["groups"] = Json::array();
  show();
  auto* generate = find<QPushButton>(QStringLiteral("studio-workflow-generate-storyboard"));
  ASSERT_NE(generate, nullptr);
  EXPECT_EQ(generate->text(), QStringLiteral("Generating storyboard"));
  EXPECT_FALSE(generate->isEnabled());
  EXPECT_EQ(find(QStringLiteral("studio-workflow-preflight")), nullptr);
  EXPECT_EQ(find(QStringLiteral("studio-workflow-model-line")), nullptr);
}

TEST_F(StoryboardSectionTest, EditingAGroupChecksTimingsThenSavesARevisionAgainstTheHead) {
  show();
  const Json head = storyboard()["revision"]["id"];
  click(QStringLiteral("studio-workflow-edit-group"), group(1));
  ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }));
  EXPECT_EQ(editorTitle(), QStringLiteral("Edit shot group"));
  // The first microshot runs 0–2000 and the second starts at 2000. An end of 2500 makes them
  // overlap, which is refused as soon as the group editor is saved, before any dialogue editor
  // opens.
  retype(rowEdits("microshots", "endMs").value(0), QStringLiteral("2500"));
  closeEditor(true);
  ASSERT_TRUE(waitUntil([&] { return !panel->state().busy(); }));
  EXPECT_EQ(errorText(), QStringLiteral("Shot timings must be continuous, non-overlapping, and start at zero."));
  EXPECT_TRUE(revisions().empty());

  // Unchanged timings: one dialogue editor per microshot, then the revision.
  click(QStringLiteral("studio-workflow-edit-group"), group(1));
  ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }));
  closeEditor(true);
  // editorTitle() needs an open editor, and closeEditor() also returns when the action has simply
  // ended.
  ASSERT_NE(editor(), nullptr);
  EXPECT_EQ(editorTitle(), QStringLiteral("Shot dialogue: s1"));
  closeEditor(true);
  ASSERT_NE(editor(), nullptr);
  EXPECT_EQ(editorTitle(), QStringLiteral("Shot dialogue: s2"));
  closeEditor(true);
  ASSERT_TRUE(waitUntil([&] { return !panel->state().busy(); }));
  EXPECT_EQ(errorText(), QStringLiteral("<none>"));
  const std::vector<StandInRequest> sentRevisions = revisions();
  ASSERT_EQ(sentRevisions.size(), 1u);
  const Json& body = sentRevisions[0].json;
  // The save names the revision it was based on, which is what lets a change made elsewhere in the
  // meantime be noticed.
  EXPECT_EQ(body["expectedStoryboardHead"], head);
  EXPECT_EQ(body["reason"], "用户编辑文字分镜");
  EXPECT_EQ(body["sourceScriptRevisionId"], "rev-script-1");
  const Json& content = body["content"];
  EXPECT_EQ(content["storyboardVersion"], 1);
  EXPECT_EQ(content["plannerVersion"], "storyboard-planner-v1");
  EXPECT_EQ(content["textOnly"], true);
  EXPECT_EQ(content["staticPreviewsGenerated"], false);
  // The revision carries the whole storyboard, all three groups, although just the first was
  // edited.
  ASSERT_EQ(content["groups"].size(), 3u);
  // The groups go out without their stored id and position; their place in the array is what still
  // tells them apart.
  for (const Json& g : content["groups"]) {
    EXPECT_FALSE(g.contains("id"));
    EXPECT_FALSE(g.contains("position"));
  }
  // The dialogue editor was saved untouched, so the line has to come through the round of dialogs
  // unchanged.
  EXPECT_EQ(content["groups"][0]["microshots"][0]["dialogueLines"][0]["text"], "The lamp is out.");
  // The new revision is the head now.
  EXPECT_NE(storyboard()["revision"]["id"], head);
}

TEST_F(StoryboardSectionTest, TheDurationAndDialogueChecksStopTheSave) {
  // (The editor itself refuses an empty time, so the line here ends at its start.)
  storyboard()["groups"][0]["microshots"][0]["dialogueLines"][0]["endMs"] = 500;
  // The second group's one microshot runs 0–4000: a longer duration breaks it.
  storyboard()["groups"][1]["targetDurationMs"] = 5000;
  // The panel reads the workspace when it loads, so both broken values have to be in place by now.
  show();
  struct Case {
    // `dialogueEditors` is how many dialogue editors are saved after the group editor before the
    // check stops the action.
    int group;
    int dialogueEditors;
    const char* error;
  };
  // Group 1 passes the group checks and fails at its first dialogue editor, so "s2" is not
  // reached. Group 2 fails on the group editor itself: its last shot ends at 4000, its duration is
  // 5000. The messages differ, so the error left by the first case cannot pass for the second's.
  const Case cases[] = {{1, 1, "Dialogue timing must be within its shot, with end after start."},
                        {2, 0, "The last shot must end at the group duration."}};
  for (const Case& c : cases) {
    click(QStringLiteral("studio-workflow-edit-group"), group(c.group));
    ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }));
    closeEditor(true);
    for (int i = 0; i < c.dialogueEditors; ++i) closeEditor(true);
    ASSERT_TRUE(waitUntil([&] { return !panel->state().busy(); }));
    EXPECT_EQ(errorText(), QString::fromUtf8(c.error)) << c.group;
  }
  EXPECT_TRUE(revisions().empty());
}

TEST_F(StoryboardSectionTest, CancellingTheSecondOfThreeDialogueEditorsSendsNothing) {
  show();
  click(QStringLiteral("studio-workflow-edit-group"), group(3));
  ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }));
  closeEditor(true);
  EXPECT_EQ(editorTitle(), QStringLiteral("Shot dialogue: s1"));
  closeEditor(true);
  EXPECT_EQ(editorTitle(), QStringLiteral("Shot dialogue: s2"));
  // The group editor and the first dialogue editor were already saved, yet nothing is sent: the
  // revision goes out only after the last editor. Cancelling is no failure either, hence no error
  // text.
  closeEditor(false);
  ASSERT_TRUE(waitUntil([&] { return !panel->state().busy(); }));
  EXPECT_EQ(editor(), nullptr);
  EXPECT_TRUE(revisions().empty());
  EXPECT_EQ(errorText(), QStringLiteral("<none>"));
}

TEST_F(StoryboardSectionTest, TheBindingDialogAddsEachAssetAndRoleOnceThenSaves) {
  show();
  click(QStringLiteral("studio-workflow-edit-bindings"), group(2));
  ASSERT_TRUE(waitUntil([&] { return dialog("studio-bindings-dialog") != nullptr; }));
  // The pointer stays good while the dialog is open, because the dialog is updated in place. It
  // must not be used once Save or Cancel has closed it.
  QWidget* box = dialog("studio-bindings-dialog");
  auto add = [&] {
    auto* button = box->findChild<QPushButton*>(QStringLiteral("studio-binding-add"));
    ASSERT_NE(button, nullptr);
    click(button);
    // Adding reads the asset's candidates, and Add is shut meanwhile. Its being enabled again
    // marks the end of the read, after which the rows can be counted.
    ASSERT_TRUE(waitUntil([&] {
      auto* again = box->findChild<QPushButton*>(QStringLiteral("studio-binding-add"));
      return again && again->isEnabled();
    }));
  };
  auto rows = [&] { return box->findChildren<QWidget*>(QStringLiteral("studio-binding-row")).size(); };
  // There is nothing to add until an asset is chosen.
  EXPECT_FALSE(box->findChild<QPushButton*>(QStringLiteral("studio-binding-add"))->isEnabled());
  choose(box, "studio-binding-asset", 0);  // Mara
  add();
  // Same asset and same role as the line before, so the count stays at one. A binding counts as a
  // repeat only when both match: Mara as "wardrobe" makes a second row.
  add();
  EXPECT_EQ(rows(), 1);
  choose(box, "studio-binding-role", 1);  // wardrobe
  add();
  EXPECT_EQ(rows(), 2);
  choose(box, "studio-binding-asset", 1);  // Lighthouse: no adopted candidate
  add();
  EXPECT_EQ(rows(), 3);
  click(box->findChild<QPushButton*>(QStringLiteral("studio-binding-save")));
  ASSERT_TRUE(waitUntil([&] { return !panel->state().busy(); }));
  const std::vector<StandInRequest> sentRevisions = revisions();
  ASSERT_EQ(sentRevisions.size(), 1u);
  // Index 1 is group 2, the group whose dialog was opened. It had no bindings, so all three
  // entries come from this dialog, in the order they were added.
  const Json& bindings = sentRevisions[0].json["content"]["groups"][1]["assetBindings"];
  ASSERT_EQ(bindings.size(), 3u);
  // Compared as encoded text, so all seven fields have to match, including the empty exclusions
  // and metadata.
  EXPECT_EQ(encodeJsonUtf8(bindings[0]),
            encodeJsonUtf8(Json{{"bindingKey", "mara-identity"}, {"assetId", "asset-mara"}, {"assetRevisionId", "asset-rev-1"},
                                {"role", "identity"}, {"referenceArtifactId", "artifact-mara-1"},
                                {"exclusions", Json::array()}, {"metadata", Json::object()}}));
  EXPECT_EQ(bindings[1]["role"], "wardrobe");
  EXPECT_EQ(bindings[2]["assetId"], "asset-lighthouse");
  // An asset without an adopted candidate can still be bound; its reference goes out as null.
  EXPECT_TRUE(bindings[2]["referenceArtifactId"].is_null());
}

// The dialog is updated in place: adding or removing a binding keeps the other rows and the
// dialog's own fields as the same widgets, so what a person is in is not taken from them.
TEST_F(StoryboardSectionTest, TheBindingDialogKeepsItsOtherRowsAndFieldsWhenARowComesOrGoes) {
  show();
  click(QStringLiteral("studio-workflow-edit-bindings"), group(2));
  ASSERT_TRUE(waitUntil([&] { return dialog("studio-bindings-dialog") != nullptr; }));
  QWidget* box = dialog("studio-bindings-dialog");
  auto rowList = [&] { return box->findChildren<QWidget*>(QStringLiteral("studio-binding-row")); };
  // Waits for the number of rows, not for the button, so the test waits for Add separately before
  // it goes on.
  auto add = [&](int expected) {
    click(box->findChild<QPushButton*>(QStringLiteral("studio-binding-add")));
    ASSERT_TRUE(waitUntil([&] { return rowList().size() == expected; }));
  };
  // Guarded pointers turn null when their widget is destroyed. That is how the check near the end
  // can tell that the field and the button outlived every change of rows.
  QPointer<QWidget> asset = box->findChild<QWidget*>(QStringLiteral("studio-binding-asset"));
  QPointer<QPushButton> addButton = box->findChild<QPushButton*>(QStringLiteral("studio-binding-add"));
  choose(box, "studio-binding-asset", 0);  // Mara
  add(1);
  QPointer<QWidget> first = rowList().value(0);
  choose(box, "studio-binding-role", 1);  // wardrobe
  add(2);
  ASSERT_TRUE(waitUntil([&] { return addButton && addButton->isEnabled(); }));
  EXPECT_EQ(rowList().value(0), first.data());
  QPointer<QWidget> second = rowList().value(1);
  ASSERT_TRUE(second);
  click(second->findChild<QToolButton*>(QStringLiteral("studio-binding-remove")));
  // A removed row may live on for a moment and would still be found by name, so the rows are
  // counted only after it is really destroyed.
  ASSERT_TRUE(waitUntil([&] { return second.isNull(); }));
  ASSERT_EQ(rowList().size(), 1);
  EXPECT_EQ(rowList().value(0), first.data());
  EXPECT_TRUE(asset && addButton);
  // The row that is left must be the first one, Mara as "identity"; the "wardrobe" row is the one
  // removed.
  EXPECT_EQ(first->findChild<QLabel*>(QStringLiteral("studio-row-subtitle"))->text(), QStringLiteral("identity"));
  click(box->findChild<QPushButton*>(QStringLiteral("studio-binding-cancel")));
  ASSERT_TRUE(waitUntil([&] { return !panel->state().busy(); }));
  EXPECT_TRUE(revisions().empty());
}

TEST_F(StoryboardSectionTest, AFailedCandidatesReadShowsInTheDialogAndCancelSendsNothing) {
  show();
  // Set before Add is pressed, as that press is what starts the candidates read.
  answer("GET", QStringLiteral("/assets/asset-mara/candidates"),
         StandInReply::error(503, QStringLiteral("unavailable"), QStringLiteral("Assets are resting.")));
  click(QStringLiteral("studio-workflow-edit-bindings"), group(1));
  ASSERT_TRUE(waitUntil([&] { return dialog("studio-bindings-dialog") != nullptr; }));
  QWidget* box = dialog("studio-bindings-dialog");
  choose(box, "studio-binding-asset", 0);
  click(box->findChild<QPushButton*>(QStringLiteral("studio-binding-add")));
  // The error line is the dialog's own, shown in place once the read fails.
  ASSERT_TRUE(waitUntil([&] {
    // Waits for the label to be visible, not just present, since a label that belongs to the
    // dialog can exist while hidden.
    auto* error = box->findChild<QLabel*>(QStringLiteral("studio-binding-error"));
    return error && error->isVisible();
  }));
  EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("studio-binding-error"))->text(), QStringLiteral("Assets are resting."));
  // Group 1 came with one binding, so a count of one means the failed read added no row.
  EXPECT_EQ(box->findChildren<QWidget*>(QStringLiteral("studio-binding-row")).size(), 1);
  click(box->findChild<QPushButton*>(QStringLiteral("studio-binding-cancel")));
  ASSERT_TRUE(waitUntil([&] { return !panel->state().busy(); }));
  EXPECT_TRUE(revisions().empty());
}

TEST_F(StoryboardSectionTest, AddingShutsAddAndSaveAndALateReadIsDropped) {
  show();
  auto held = std::make_shared<StandInStudioHeld>();
  hold("GET", QStringLiteral("/assets/asset-mara/candidates"), held);
  click(QStringLiteral("studio-workflow-edit-bindings"), group(2));
  ASSERT_TRUE(waitUntil([&] { return dialog("studio-bindings-dialog") != nullptr; }));
  QWidget* box = dialog("studio-bindings-dialog");
  choose(box, "studio-binding-asset", 0);
  click(box->findChild<QPushButton*>(QStringLiteral("studio-binding-add")));
  ASSERT_TRUE(waitUntil([&] { return held->isWaiting(); }));
  ASSERT_TRUE(waitUntil([&] {
    auto* add = box->findChild<QPushButton*>(QStringLiteral("studio-binding-add"));
    return add && !add->isEnabled();
  }));
  EXPECT_FALSE(box->findChild<QPushButton*>(QStringLiteral("studio-binding-save"))->isEnabled());
  // Cancel has to stay usable during the read: click() fails on a disabled button. `box` is not
  // used after this.
  click(box->findChild<QPushButton*>(QStringLiteral("studio-binding-cancel")));
  ASSERT_TRUE(waitUntil([&] { return !panel->state().busy(); }));
  // Released only after the dialog has closed, so the reply arrives with no dialog left to take
  // it.
  held->release();
  ASSERT_TRUE(waitUntil([&] { return held->isDone(); }));
  // A later action's round trip: the dropped reply has arrived by then.
  runClick(QStringLiteral("studio-workflow-preflight"));
  EXPECT_TRUE(revisions().empty());
  EXPECT_EQ(errorText(), QStringLiteral("<none>"));
}

TEST_F(StoryboardSectionTest, PreflightsFollowTheModelChoiceAndGateBatchProduction) {
  show();
  // Only the first group has a binding, so the preflight is blocked and names the other two, "The
  // storm" and "Morning".
  runClick(QStringLiteral("studio-workflow-preflight"));
  std::vector<StandInRequest> preflights = sent("POST", QStringLiteral("/commands/preflight-production"));
  ASSERT_EQ(preflights.size(), 1u);
  EXPECT_EQ(preflights[0].json["aspectRatio"], "16:9");
  // An automatic model and a batch over all groups are both expressed by leaving the field out,
  // not by sending an empty value.
  EXPECT_FALSE(preflights[0].json.contains("requestedModelName"));
  EXPECT_FALSE(preflights[0].json.contains("generationGroupId"));
  EXPECT_EQ(label(QStringLiteral("studio-workflow-preflight-status")), QStringLiteral("Production is blocked"));
  EXPECT_EQ(labels(QStringLiteral("studio-workflow-issue")),
            (QStringList{QStringLiteral("Bind an asset to \"The storm\"."), QStringLiteral("Bind an asset to \"Morning\"."),
                         QStringLiteral("Dubbing is generated separately.")}));
  EXPECT_FALSE(enabled(QStringLiteral("studio-workflow-produce")));

  // A model choice empties the preflight and goes into the next one; Automatic drops it.
  click(QStringLiteral("studio-workflow-choose-model"));
  ASSERT_TRUE(waitUntil([&] { return dialog("studio-model-picker") != nullptr; }));
  click(dialog("studio-model-picker")->findChild<QPushButton*>(QStringLiteral("studio-model-kling-pro")));
  ASSERT_TRUE(waitUntil([&] { return !panel->state().busy(); }));
  EXPECT_EQ(label(QStringLiteral("studio-workflow-model-line")), QStringLiteral("Model: kling-pro"));
  EXPECT_EQ(find(QStringLiteral("studio-workflow-preflight-status")), nullptr);
  EXPECT_EQ(server().requestsTo("GET", QStringLiteral("/api/studio/models")).back().queryValue(QStringLiteral("type")), QStringLiteral("video"));

  for (Json& g : storyboard()["groups"]) g["assetBindings"] = storyboard()["groups"][0]["assetBindings"];
  runClick(QStringLiteral("studio-workflow-preflight"));
  preflights = sent("POST", QStringLiteral("/commands/preflight-production"));
  EXPECT_EQ(preflights.back().json["requestedModelName"], "kling-pro");
  EXPECT_EQ(label(QStringLiteral("studio-workflow-preflight-status")), QStringLiteral("Ready for production"));
  EXPECT_EQ(label(QStringLiteral("studio-workflow-cost")), QStringLiteral("Estimated cost: USD 4.2"));
  ASSERT_TRUE(enabled(QStringLiteral("studio-workflow-produce")));

  click(QStringLiteral("studio-workflow-choose-model"));
  ASSERT_TRUE(waitUntil([&] { return dialog("studio-model-picker") != nullptr; }));
  click(dialog("studio-model-picker")->findChild<QPushButton*>(QStringLiteral("studio-model-automatic")));
  ASSERT_TRUE(waitUntil([&] { return !panel->state().busy(); }));
  EXPECT_EQ(label(QStringLiteral("studio-workflow-model-line")), QStringLiteral("Model: automatic"));
  // The preflight was ready a moment ago, but it was made for "kling-pro". Going back to Automatic
  // is a change of model too and empties it.
  EXPECT_FALSE(enabled(QStringLiteral("studio-workflow-produce")));
  runClick(QStringLiteral("studio-workflow-preflight"));
  EXPECT_FALSE(sent("POST", QStringLiteral("/commands/preflight-production")).back().json.contains("requestedModelName"));

  // Batch production goes without a confirmation; the active jobs then shut it.
  runClick(QStringLiteral("studio-workflow-produce"));
  const std::vector<StandInRequest> starts = sent("POST", QStringLiteral("/commands/start-production"));
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].json["preflightId"], panel->state().preflight()["preflightId"]);
  EXPECT_FALSE(starts[0].json.contains("generationGroupId"));
  // runClick() waited for busy() alone. Waiting for the write as well means the buttons checked
  // next are not shut merely because it is still under way.
  ASSERT_TRUE(waitUntil([&] { return !panel->state().writePending(); }));
  EXPECT_FALSE(enabled(QStringLiteral("studio-workflow-produce")));
  EXPECT_FALSE(enabled(QStringLiteral("studio-workflow-produce-group"), group(2)));
}

TEST_F(StoryboardSectionTest, OneGroupIsProducedAfterTheCostConfirmation) {
  for (Json& g : storyboard()["groups"]) g["assetBindings"] = storyboard()["groups"][0]["assetBindings"];
  // Has to come after the loop, which would otherwise fill group 2 again. Left unbound, it is the
  // group whose preflight is blocked.
  storyboard()["groups"][1]["assetBindings"] = Json::array();
  production()["takes"][0]["availableInGroupIds"] = Json::array();
  show();
  struct Case {
    int group;
    bool confirm;
    const char* command;  // sent after the confirmation, or null
  };
  // The cases run in order on one panel. Group 1 already has takes, so producing it is a retake;
  // group 3 has none and is started. The last case also needs group 3's button to be enabled after
  // group 1's retake was sent, as click() asserts.
  const Case cases[] = {{2, false, nullptr},  // blocked: no confirmation at all
                        {1, false, nullptr},  // cancelled
                        {1, true, "/commands/retake-production-group"},
                        {3, true, "/commands/start-production"}};
  for (const Case& c : cases) {
    const std::size_t before = sent("POST", QStringLiteral("/commands/preflight-production")).size();
    click(QStringLiteral("studio-workflow-produce-group"), group(c.group));
    // A blocked preflight ends the action without a dialog, so the wait accepts either outcome.
    ASSERT_TRUE(waitUntil([&] { return dialog("studio-production-confirm") != nullptr || !panel->state().busy(); }));
    const std::vector<StandInRequest> preflights = sent("POST", QStringLiteral("/commands/preflight-production"));
    // The sent requests pile up over the cases, so each case is measured against its own start:
    // exactly one more preflight, whether or not production follows.
    ASSERT_EQ(preflights.size(), before + 1);
    EXPECT_EQ(preflights.back().json["generationGroupId"], QStringLiteral("group-%1").arg(c.group).toStdString());
    if (c.group == 2) {
      EXPECT_EQ(dialog("studio-production-confirm"), nullptr);
      EXPECT_EQ(label(QStringLiteral("studio-workflow-preflight-status")), QStringLiteral("Production is blocked"));
      EXPECT_FALSE(enabled(QStringLiteral("studio-workflow-produce")));
      continue;
    }
    QWidget* confirm = dialog("studio-production-confirm");
    ASSERT_NE(confirm, nullptr) << c.group;
    EXPECT_TRUE(confirm->findChild<QLabel*>(QStringLiteral("studio-production-cost"))->text().startsWith(QStringLiteral("Estimated cost: USD ")));
    click(confirm->findChild<QPushButton*>(c.confirm ? QStringLiteral("studio-production-start") : QStringLiteral("studio-production-cancel")));
    ASSERT_TRUE(waitUntil([&] { return !panel->state().busy(); }));
    // A single-group preflight never opens batch production.
    EXPECT_FALSE(enabled(QStringLiteral("studio-workflow-produce")));
    if (c.command) {
      const std::vector<StandInRequest> produced = sent("POST", QString::fromLatin1(c.command));
      ASSERT_EQ(produced.size(), 1u) << c.command;
      EXPECT_EQ(produced[0].json["generationGroupId"], QStringLiteral("group-%1").arg(c.group).toStdString());
      EXPECT_TRUE(produced[0].json["preflightId"].is_string());
    }
  }
  // Totals over all four cases: the blocked and the cancelled one must have added no command.
  EXPECT_EQ(count("POST", QStringLiteral("/commands/retake-production-group")), 1u);
  EXPECT_EQ(count("POST", QStringLiteral("/commands/start-production")), 1u);
}

TEST_F(StoryboardSectionTest, PricingWithoutValuesShowsTheFallbacks) {
  // The status is ready but the pricing object is empty. The amount falls back to a dash and the
  // currency to USD, and the missing price does not keep production shut.
  answer("POST", QStringLiteral("/commands/preflight-production"),
         StandInReply::json({{"preflight", {{"preflightId", "p-1"}, {"status", "ready"}, {"pricing", Json::object()}}}}));
  show();
  runClick(QStringLiteral("studio-workflow-preflight"));
  EXPECT_EQ(label(QStringLiteral("studio-workflow-cost")), QStringLiteral("Estimated cost: USD —"));
  EXPECT_TRUE(enabled(QStringLiteral("studio-workflow-produce")));
  // Any storyboard edit empties the preflight.
  runClick(QStringLiteral("studio-workflow-materialize"));
  EXPECT_EQ(count("POST", QStringLiteral("/commands/materialize-storyboard-bindings")), 1u);
  EXPECT_EQ(find(QStringLiteral("studio-workflow-cost")), nullptr);
  EXPECT_FALSE(enabled(QStringLiteral("studio-workflow-produce")));
}

TEST_F(StoryboardSectionTest, PreviewsOpenOnlyWebLinksAndDubbingOpensTheNewPreview) {
  // An address that is no web link, set before the load. Pressing its preview must give an error
  // and leave the launcher untouched.
  production()["takes"][1]["rawPreviewUrl"] = "ftp://media.example.test/take-2.mp4";
  show();
  runClick(QStringLiteral("studio-workflow-take-preview"), find(QStringLiteral("studio-workflow-take-block-take-2"), group(1)));
  EXPECT_EQ(errorText(), QStringLiteral("Unable to open preview"));
  EXPECT_TRUE(launcher.opened.isEmpty());

  runClick(QStringLiteral("studio-workflow-take-preview"), find(QStringLiteral("studio-workflow-take-block-take-1"), group(1)));
  ASSERT_EQ(launcher.opened.size(), 1);
  EXPECT_EQ(launcher.opened[0].toString(), QStringLiteral("https://media.example.test/takes/take-1.mp4"));

  // Take 2 starts without dubbing. Generating it opens the result straight away, the second link
  // of this test, and the take then offers a play button.
  runClick(QStringLiteral("studio-workflow-generate-dubbing"), find(QStringLiteral("studio-workflow-take-block-take-2"), group(1)));
  ASSERT_EQ(launcher.opened.size(), 2);
  EXPECT_EQ(launcher.opened[1].scheme(), QStringLiteral("http"));
  EXPECT_TRUE(launcher.opened[1].path().endsWith(QStringLiteral("/take-2.mp3")));
  // The take now has its dubbing preview to play.
  EXPECT_NE(find(QStringLiteral("studio-workflow-play-dubbing"), find(QStringLiteral("studio-workflow-take-block-take-2"), group(1))), nullptr);
}

TEST_F(StoryboardSectionTest, APressHeldWhilePollsChangeTheScreenStillPressesItsButton) {
  // The retried job runs until the take's button is down, so the screen holds still while it is
  // aimed at; the poll after the press ends the job, which changes what is shown.
  studio().productionPolls = 1000;
  show();
  runClick(QStringLiteral("studio-workflow-retry-job"), group(2));
  ASSERT_TRUE(panel->state().timerActive());
  const int queued = panel->state().loadsEnded();
  // One more finished load after the retry means that the running job has been read before the
  // button is aimed at.
  ASSERT_TRUE(waitUntil([&] { return panel->state().loadsEnded() > queued; })) << "the job never showed running";
  const Locate take = named(panel, QStringLiteral("studio-workflow-take-take-1"), group(2));
  // Installed on the application, so it sees the press before the button does. That ties the job's
  // end to the moment the button goes down, which no check placed before or after the press could
  // do.
  struct EndsTheJobOnPress : QObject {
    StandInStudio* studio = nullptr;
    bool pressed = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::MouseButtonPress && !pressed &&
          watched->objectName() == QLatin1String("studio-workflow-take-take-1")) {
        pressed = true;
        studio->productionPolls = 0;
      }
      // Returning false lets the event go on to the button; true would swallow the press under
      // test.
      return false;
    }
  } endsTheJob;
  endsTheJob.studio = &studio();
  qApp->installEventFilter(&endsTheJob);
  const int loads = panel->state().loadsEnded();
  // The button aimed at stays across polls; should it still go before the hand comes down, a
  // person aims at the one in its place. Once the press is down the hold keeps it.
  for (int aim = 0;; ++aim) {
    try {
      ASSERT_TRUE(settledInView(take)) << unfit(take, true).toStdString();
      // The hold has to outlast at least one poll; the loadsEnded() check after the loop confirms
      // that it did.
      drive::pressAndHold(take(), 400);
      break;
    } catch (const DriverFailure&) {
      // Another try is allowed only while no press has arrived, as a second press could select the
      // take twice. With `aim` counting from 0, the fifth failure is passed on.
      if (endsTheJob.pressed || aim == 4) throw;
    }
  }
  qApp->removeEventFilter(&endsTheJob);
  ASSERT_TRUE(endsTheJob.pressed) << "the press did not reach the take's button";
  ASSERT_GT(panel->state().loadsEnded(), loads) << "no poll came while the button was held";
  ASSERT_TRUE(waitUntil([&] { return !panel->state().busy() && !panel->state().writePending(); }));
  // Exactly one selection: the poll that changed the card during the hold neither lost the press
  // nor doubled it.
  EXPECT_EQ(count("POST", QStringLiteral("/generation-groups/group-2/takes/take-1/select")), 1u);
  EXPECT_TRUE(waitUntil([&] { return find(QStringLiteral("studio-workflow-take-block-prod-job-2-take"), group(2)) != nullptr; }));
}

TEST_F(StoryboardSectionTest, RetrySelectAudioPolicyAndAStaleHead) {
  show();
  runClick(QStringLiteral("studio-workflow-retry-job"), group(2));
  EXPECT_EQ(count("POST", QStringLiteral("/production-jobs/prod-job-2/retry")), 1u);
  // The job ends over the next polls, its row going and its take coming in: aim once the group
  // has its last shape, since a press aimed while it changes lands on what moves in.
  ASSERT_TRUE(waitUntil([&] {
    // The new take is named after its job, "prod-job-2" giving "prod-job-2-take". The stopped
    // timer adds that no further poll will reshape the group.
    return find(QStringLiteral("studio-workflow-take-block-prod-job-2-take"), group(2)) != nullptr && !panel->state().timerActive();
  }));

  runClick(QStringLiteral("studio-workflow-take-take-1"), group(2));
  EXPECT_EQ(count("POST", QStringLiteral("/generation-groups/group-2/takes/take-1/select")), 1u);
  ASSERT_TRUE(waitUntil([&] { return !panel->state().writePending(); }));
  EXPECT_EQ(label(QStringLiteral("studio-workflow-take-line"), find(QStringLiteral("studio-workflow-take-block-take-1"), group(2))),
            QStringLiteral("Take 1 · Selected"));

  click(QStringLiteral("studio-workflow-audio-policy"), group(1));
  ASSERT_TRUE(waitUntil([&] { return editor() != nullptr; }));
  EXPECT_EQ(editorTitle(), QStringLiteral("Audio policy"));
  // Saved untouched, so the request must repeat the group's seeded policy and settings.
  closeEditor(true);
  ASSERT_TRUE(waitUntil([&] { return !panel->state().busy(); }));
  const std::vector<StandInRequest> policies = sent("PUT", QStringLiteral("/generation-groups/group-1/audio-policy"));
  ASSERT_EQ(policies.size(), 1u);
  EXPECT_EQ(policies[0].json["policy"], "keep_native_all");
  EXPECT_EQ(policies[0].json["settings"], (Json{{"duckingDb", -6}}));

  // Someone else saved meanwhile: the adoption is refused and shown.
  storyboard()["revision"]["id"] = "storyboard-rev-elsewhere";
  runClick(QStringLiteral("studio-workflow-adopt-sb-cand-1"));
  EXPECT_EQ(errorText(), QStringLiteral("The storyboard changed meanwhile. Reload and try again."));
}

}  // namespace
}  // namespace vorlix::test

namespace vorlix::test {
namespace {

// Polls that change what the stage shows keep its widgets: the control a person has reached
// keeps the focus, the cards and buttons stay the same objects, and a press in the storm lands.
TEST_F(StoryboardSectionTest, PollsChangeTheStageInPlace) {
  show();
  QWidget* scroll = ui.home->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  // Guarded pointers and plain identity together catch a rebuild: a destroyed widget leaves null
  // here, which cannot equal the replacement found by name at the end.
  QPointer<QWidget> card = group(1);
  ASSERT_NE(card, nullptr);
  QPointer<QWidget> edit = find(QStringLiteral("studio-workflow-edit-group"), card);
  QPointer<QWidget> block = find(QStringLiteral("studio-workflow-take-block-take-1"), card);
  ASSERT_NE(edit, nullptr);
  ASSERT_NE(block, nullptr);
  QPointer<QWidget> failedJob = find(QStringLiteral("studio-workflow-production-job"), group(2));
  ASSERT_NE(failedJob, nullptr);

  int tick = 0;
  RefreshStorm storm;
  storm.field = edit;
  storm.focusByTab = true;  // a click would open the editor
  storm.mainArea = static_cast<QScrollArea*>(scroll);
  // Runs once for each refresh of the storm. The growing number makes every message differ from
  // the last, so no load can be skipped as unchanged. The load is launched without waiting for it,
  // as a poll would be.
  storm.refresh = [&] {
    // Each poll brings a new word from the failed job: the screen has something to change.
    production()["jobs"][1]["errorMessage"] = QStringLiteral("The model was busy (%1).").arg(++tick).toStdString();
    launch(panel->state().load(true), QStringLiteral("[test]"));
  };
  // Looked up at each call, inside take-1's block, so that the preview button of another take is
  // not pressed by mistake.
  storm.button = [&] { return find(QStringLiteral("studio-workflow-take-preview"), block); };
  // Exactly one opened link: a press that was lost or that counted twice fails this.
  storm.buttonLanded = [&] { return launcher.opened.size() == 1; };
  // The storm reports its problems as a list of texts. Comparing with an empty list prints them
  // when the test fails.
  EXPECT_EQ(runRefreshStorm(storm), QStringList{});
  ASSERT_TRUE(waitUntil([&] { return !panel->state().busy() && panel->state().loadsEnded() > 0; }));
  // `tick` now holds the number of the last refresh, so the row must show the newest message and
  // not one from an earlier load that ended late.
  ASSERT_TRUE(waitUntil([&] {
    return labels(QStringLiteral("studio-row-subtitle"), failedJob).value(0) == QStringLiteral("The model was busy (%1).").arg(tick);
  })) << labels(QStringLiteral("studio-row-subtitle"), failedJob).join(u'|').toStdString();
  EXPECT_EQ(group(1), card.data());
  EXPECT_EQ(find(QStringLiteral("studio-workflow-edit-group"), card), edit.data());
  EXPECT_EQ(find(QStringLiteral("studio-workflow-take-block-take-1"), card), block.data());
  EXPECT_EQ(find(QStringLiteral("studio-workflow-production-job"), group(2)), failedJob.data());
}

}  // namespace
}  // namespace vorlix::test
