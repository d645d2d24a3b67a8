// Production versions from the picker, the workspace actions sheet and the step to the next
// stage, as a person uses them.
#include "app/core/text/app_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "tests/support/standin/tovaro_routes.h"
#include "tests/tovaroscript/tovaro_script_fixture.h"

namespace vorlix::test {
namespace {

// The tests set up the stored project first, open the page with showPage and then work the widgets
// by object name. Questions the page asks are gathered in `questions` and answered from `answers`,
// so a test must fill `answers` before the click that leads to a question.
class TovaroVersionsTest : public TovaroScriptScreenTest {
 protected:
  // Episodes 1-3 where episode 1 has the versions V1 (current) and V2, the second with its own
  // script.
  TovaroProject twoVersions() {
    // The versions below are written straight into the server's stored document, which `base` was
    // loaded without. The project is therefore loaded once more at the end, and callers must use
    // that result.
    const TovaroProject base = episodesProject();
    StandInTovaroProject& p = serverProject(base.id);
    StandInJson snapshot = p.document["episodes"][0];
    snapshot["shotGroups"] = StandInJson::object();
    snapshot["assets"] = {{"characters", StandInJson::array()}, {"scenes", StandInJson::array()}};
    // The retake is a copy that differs from V1 in script and stage alone, so a test can tell from
    // either value which snapshot came back.
    StandInJson retake = snapshot;
    retake["script"] = "Night falls again.";
    retake["stage"] = 1;
    // Versions are filed under the episode's number as text, here "1", and `currentId` names the
    // current one by its id, not by its label or its place in the list.
    p.document["webDetails"] = {
        {"episodeVersions",
         {{"1", {{"currentId", "original"},
                 {"versions", StandInJson::array({{{"id", "original"}, {"label", "V1"}, {"snapshot", snapshot}},
                                                  {{"id", "retake"}, {"label", "V2"}, {"snapshot", retake}}})}}}}}};
    return await(service->project(org, base.id));
  }

  // Searches anew at each call, so a test that changes the version does not go on with a pointer
  // from before the change. The result can be null.
  ModalSelectField* picker() { return waitFor<ModalSelectField>(QStringLiteral("tovaro-version-picker")); }

  // Opens the actions sheet from the action bar.
  QWidget* openSheet() {
    // Without the button the result is null, so the caller's ASSERT_NE reports it before anything
    // is clicked.
    if (!waitFor(QStringLiteral("tovaro-more-actions"))) return nullptr;
    click(QStringLiteral("tovaro-more-actions"));
    return waitFor(QStringLiteral("tovaro-more-actions-sheet"));
  }
};

TEST_F(TovaroVersionsTest, ANewVersionIsSavedAsV3AndV1ComesBack) {
  const TovaroProject loaded = twoVersions();
  showPage(loaded, 1);
  ASSERT_NE(picker(), nullptr);
  EXPECT_EQ(picker()->label(), QStringLiteral("Episode production version"));
  EXPECT_EQ(picker()->selectedLabel(), QStringLiteral("V1"));
  auto* add = waitFor<QToolButton>(QStringLiteral("tovaro-new-version"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->toolTip(), QStringLiteral("New production version"));
  // Changed in the draft directly, so that the version change starts with unsaved work. The text
  // has to turn up in V1's snapshot, not just in the new version.
  state().draft["script"] = "Night falls, edited.";
  // Counted before the first change and compared after the second, since opening the page may have
  // fetched the jobs already.
  const qsizetype jobLoads = calls(loaded.id).filter(QStringLiteral("GET jobs")).size();
  answers = {true};
  click(add);
  // One PUT carries the unsaved edit and the new version together. The wait for a total of 2
  // further down relies on that.
  ASSERT_TRUE(waitUntil([&] { return server().countOf("PUT", web(loaded.id)) == 1; }));
  idle(state());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, QStringLiteral("New production version"));
  EXPECT_EQ(questions[0].body, QStringLiteral("Keep existing shots and media, save current edits, then switch. Unexported "
                                              "subtitle edits are discarded. No generation model is called."));
  const StandInJson sentDoc = sent("PUT", web(loaded.id)).back().json;
  const StandInJson entry = sentDoc["webDetails"]["episodeVersions"]["1"];
  ASSERT_EQ(entry["versions"].size(), 3u);
  EXPECT_EQ(entry["versions"][2]["label"], "V3");
  // The new version's id is not known beforehand, so the test compares it with `currentId` instead
  // of a fixed text.
  EXPECT_EQ(entry["currentId"], entry["versions"][2]["id"]);
  EXPECT_EQ(sentDoc["stage"], 1) << "the episode has shots";
  // The edited script went into V1's snapshot; no script history is written by a version change.
  EXPECT_EQ(entry["versions"][0]["snapshot"]["script"], "Night falls, edited.");
  EXPECT_FALSE(sentDoc["webDetails"].contains("scriptVersions"));
  EXPECT_EQ(state().stage, 1);
  EXPECT_FALSE(state().documentDirty());

  // Back to V1: its snapshot returns.
  openScriptCard(1);
  ASSERT_TRUE(waitUntil([&] { return picker() && picker()->selectedLabel() == QStringLiteral("V3"); }));
  answers = {true};
  click(picker());
  ASSERT_TRUE(waitUntil([&] { return picker()->menuItems().size() == 3; }));
  // The menu follows the order of the stored versions: V1, V2, V3. Entry 0 is therefore V1, whose
  // id is "original".
  click(picker()->menuItems()[0]);
  ASSERT_TRUE(waitUntil([&] { return server().countOf("PUT", web(loaded.id)) == 2; }));
  idle(state());
  EXPECT_EQ(questions.back().title, QStringLiteral("Switch production version"));
  EXPECT_EQ(tovaroVersionId(state().draft), QStringLiteral("original"));
  EXPECT_EQ(state().draft["script"], Json("Night falls, edited."));
  // The stage was 1 in V3 and is 0 now, so it comes from the snapshot and is not carried over from
  // the version just left.
  EXPECT_EQ(state().stage, 0) << "the stage V1 was left at";
  // No job list was fetched for the changes.
  EXPECT_EQ(calls(loaded.id).filter(QStringLiteral("GET jobs")).size(), jobLoads);
}

// Two ways to leave everything as it is. Choosing the current version raises no question at all,
// while choosing another one raises a question whose refusal ends the matter.
TEST_F(TovaroVersionsTest, TheSameVersionOrADeclinedQuestionDoesNothing) {
  const TovaroProject loaded = twoVersions();
  showPage(loaded, 1);
  // V1, the current one.
  click(picker());
  ASSERT_TRUE(waitUntil([&] { return picker()->menuItems().size() == 2; }));
  click(picker()->menuItems()[0]);
  idle(state());
  EXPECT_TRUE(questions.empty());
  answers = {false};
  click(picker());
  ASSERT_TRUE(waitUntil([&] { return picker()->menuItems().size() == 2; }));
  click(picker()->menuItems()[1]);
  ASSERT_TRUE(waitUntil([&] { return questions.size() == 1u; }));
  idle(state());
  // Checked again once the state is idle, so a second question following the refusal would be
  // noticed.
  EXPECT_EQ(questions.size(), 1u);
  // Covers both halves of the test, as the requests are not cleared between them.
  EXPECT_EQ(server().countOf("PUT", web(loaded.id)), 0);
  EXPECT_EQ(tovaroVersionId(state().draft), QStringLiteral("original"));
}

TEST_F(TovaroVersionsTest, ABlockingJobDisablesThePicker) {
  const TovaroProject loaded = twoVersions();
  // Added before the page opens, so the page finds the job with its first load and needs no poll
  // to learn of it.
  studioOrg().addJob(serverProject(loaded.id), {{"kind", "video"}, {"status", "queued"}, {"episodeNumber", 1}, {"shotId", 1}});
  showPage(loaded, 1);
  ASSERT_NE(picker(), nullptr);
  EXPECT_FALSE(picker()->isFieldEnabled());
  EXPECT_FALSE(waitFor<QToolButton>(QStringLiteral("tovaro-new-version"))->isEnabled());
  // Called on the state itself, past the disabled widgets: the state has to refuse on its own,
  // before it asks anything.
  await(state().changeVersion(std::nullopt));
  EXPECT_TRUE(questions.empty());
}

TEST_F(TovaroVersionsTest, TheSheetOffersTheNextStageBelowTheLast) {
  const TovaroProject loaded = episodesProject();
  showPage(loaded);
  // The stage is set on the state directly, so notify() is needed for the page to follow.
  state().stage = 1;
  state().notify();
  QWidget* sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(find<QLabel>(QStringLiteral("tovaro-more-actions-title"))->text(), QStringLiteral("More actions"));
  // The sheet may take three quarters of the window's height: in a window 800 high, at most 600.
  EXPECT_LE(sheet->maximumHeight(), window->height() * 3 / 4);
  EXPECT_EQ(find(QStringLiteral("tovaro-workflow")), nullptr) << "only on the script stage";
  auto* next = find<QLabel>(QStringLiteral("tovaro-continue-title"));
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->text(), QStringLiteral("Next: Storyboard"));
  // Cleared so that the selection checked below can only come from the step to the next stage,
  // which picks the first shot and its card.
  state().selectedShotId.reset();
  click(QStringLiteral("tovaro-continue"));
  ASSERT_TRUE(waitUntil([&] { return state().stage == 2; }));
  EXPECT_EQ(state().selectedShotId, std::optional<qint64>(1));
  // The default of -1 keeps a missing entry from passing as card 0.
  EXPECT_EQ(state().cardIndices.value(QStringLiteral("shots"), -1), 0);
  ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("tovaro-more-actions-sheet")) == nullptr; }));

  // Stage 4 is the last, so the sheet opened there has no entry for a next one.
  state().stage = 4;
  state().notify();
  ASSERT_NE(openSheet(), nullptr);
  EXPECT_EQ(find(QStringLiteral("tovaro-continue")), nullptr);
  // Creation settings go back to the script stage's second card.
  click(QStringLiteral("tovaro-creation-settings"));
  ASSERT_TRUE(waitUntil([&] { return state().stage == 0; }));
  EXPECT_EQ(state().cardIndices.value(QStringLiteral("script")), 1);
  ASSERT_NE(waitFor(QStringLiteral("tovaro-edit-title")), nullptr);

  // Within 0..4 only.
  state().crossStep(-1);
  EXPECT_EQ(state().stage, 0);
}

TEST_F(TovaroVersionsTest, TheSheetFollowsALiveLanguageSwitchAndItsEntriesFitTheirText) {
  const TovaroProject loaded = episodesProject();
  showPage(loaded);
  QWidget* sheet = openSheet();
  ASSERT_NE(sheet, nullptr);
  auto* title = find<QLabel>(QStringLiteral("tovaro-more-actions-title"));
  auto* delivery = find<QPushButton>(QStringLiteral("tovaro-open-delivery"));
  auto* note = find<QLabel>(QStringLiteral("tovaro-open-delivery-subtitle"));
  ASSERT_TRUE(title && delivery && note);
  // The note wraps, so the height it needs depends on its width and heightForWidth has to be asked
  // for the current one. The layout may settle after the sheet appears, hence the wait on this
  // check.
  const auto fits = [&] {
    return note->height() >= note->heightForWidth(note->width()) && delivery->height() >= delivery->heightForWidth(delivery->width());
  };
  EXPECT_TRUE(waitUntil(fits)) << "the wrapped note is " << note->height() << " high, needs "
                               << note->heightForWidth(note->width());
  EXPECT_EQ(delivery->accessibleName(), QStringLiteral("Media delivery"));
  // The strings change while the sheet is open. The checks below read the labels through the
  // pointers taken before, which holds only if the sheet changes its texts in place.
  AppStringsScope::nearest(sheet)->setStrings(chineseStrings);
  ASSERT_TRUE(waitUntil([&] { return title->text() == QString::fromUtf16(u"更多操作"); }));
  EXPECT_EQ(delivery->accessibleName(), QString::fromUtf16(u"素材交付"));
  EXPECT_EQ(note->text(), QString::fromUtf16(u"清单、打包、音轨修复与剪映草稿"));
  EXPECT_EQ(find<QPushButton>(QStringLiteral("tovaro-workflow"))->text(), QString::fromUtf16(u"分步制作"));
  EXPECT_EQ(find(QStringLiteral("tovaro-more-actions-sheet")), sheet) << "the open sheet is the same";
  AppStringsScope::nearest(sheet)->setStrings(englishStrings);
  click(QStringLiteral("tovaro-more-actions-close"));
  ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("tovaro-more-actions-sheet")) == nullptr; }));
}

TEST_F(TovaroVersionsTest, StepByStepProductionNeedsTheModelsAndAScript) {
  const TovaroProject loaded = simpleProject();
  showPage(loaded);
  // With a script but no video model the entry is shown disabled. Setting the models again further
  // down is what enables it.
  state().videoModel.reset();
  state().notify();
  ASSERT_NE(openSheet(), nullptr);
  auto* workflow = waitFor<QPushButton>(QStringLiteral("tovaro-workflow"));
  ASSERT_NE(workflow, nullptr);
  EXPECT_EQ(workflow->text(), QStringLiteral("Step-by-step production"));
  EXPECT_FALSE(workflow->isEnabled());
  click(QStringLiteral("tovaro-more-actions-close"));
  ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("tovaro-more-actions-sheet")) == nullptr; }));

  state().setModels();
  state().notify();
  ASSERT_NE(openSheet(), nullptr);
  // Looked up again, because the earlier pointer belonged to the sheet that has been closed.
  workflow = waitFor<QPushButton>(QStringLiteral("tovaro-workflow"));
  ASSERT_TRUE(workflow && workflow->isEnabled());
  answers = {false};
  click(workflow);
  ASSERT_TRUE(waitUntil([&] { return !questions.empty(); }));
  const QString body = questions.back().body;
  for (const char* line : {"Image model: standin-image", "Video model: standin-video", "Resolution: 720p"}) {
    EXPECT_TRUE(body.contains(QString::fromLatin1(line))) << line << "\n" << body.toStdString();
  }
  EXPECT_EQ(server().countOf("POST", QStringLiteral("/api/studio/tovaro/projects/") + loaded.id + QStringLiteral("/jobs")), 0);
}

// Needs no page or client, as it checks the seeded demo data alone. The seeded project must keep
// these versions and script entries for the demo to show both features.
TEST(TovaroDemo, TheCourierHasTwoVersionsAndAScriptHistory) {
  StandInPlatformState platformState;
  seedDemoTovaro(platformState, QStringLiteral("org-demo"));
  StandInTovaroOrg& studioOrg = platformState.feature<StandInTovaro>().org(QStringLiteral("org-demo"));
  const StandInTovaroProject* courier = nullptr;
  for (const StandInTovaroProject& p : studioOrg.projects) {
    // A project without a title yields an empty text here instead of throwing.
    if (p.document.value("title", std::string()) == "The Jade Courier") courier = &p;
  }
  ASSERT_NE(courier, nullptr);
  // Passed through text into the app's own Json, so that tovaroVersions, the reader the app uses,
  // is what judges the seeded document.
  const Json document = parseJson(QByteArray::fromStdString(courier->document.dump()));
  const Json versions = tovaroVersions(document);
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[1]["label"], Json("V2"));
  EXPECT_EQ(document["episodes"].size(), 3u);
  EXPECT_EQ(document["webDetails"]["scriptVersions"].size(), 1u);
  EXPECT_TRUE(document["webDetails"]["finalizedScripts"].contains("2"));
}

}  // namespace
}  // namespace vorlix::test
