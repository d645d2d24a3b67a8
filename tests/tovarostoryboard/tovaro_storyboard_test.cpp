// The storyboard and video stages: shot ids, takes, statuses, editing, the video batch, and a
// report that clears the shot.

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include "app/core/widgets/modal_select_field.h"
#include "app/features/studio/shared/tovaro/tovaro_shot_reset.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "app/features/studio/tovaro/tovaro_media_page.h"
#include "app/features/studio/tovaro/tovaro_stage_fields.h"
#include "app/features/studio/tovaro/tovaro_stage_storyboard.h"
#include "tests/tovarostoryboard/tovaro_storyboard_fixture.h"

namespace vorlix::test {
namespace {

StandInJson shotsWithIds(std::initializer_list<int> ids) {
  StandInJson rows = StandInJson::array();
  for (const int id : ids) rows.push_back({{"id", id}, {"name", "Shot"}, {"prompt", "p"}, {"duration", 5}});
  return rows;
}

TEST(TovaroShotIds, TheNextShotTakesTheSmallestFreeId) {
  struct Case {
    std::vector<int> ids;
    std::optional<qint64> next;
  };
  const std::vector<Case> cases = {
      {{2, 3, 5}, 1}, {{1, 2, 4}, 3}, {{}, 1}, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, std::nullopt},
      {{16, 20}, 1}};
  for (const Case& c : cases) {
    Json rows = Json::array();
    for (const int id : c.ids) rows.push_back(Json{{"id", id}, {"name", "x"}});
    EXPECT_EQ(tovaroNextShotId(rows), c.next) << rows.dump();
  }
}

TEST(TovaroTakeOptions, TakesAreNumberedDownFromTheirCount) {
  TovaroJob newer;
  newer.id = QStringLiteral("job-b");
  newer.created = QStringLiteral("2026-12-20T10:00:00Z");
  TovaroJob older;
  older.id = QStringLiteral("job-a");
  const QList<ModalSelectOption> options = tovaroTakeOptions({newer, older});
  ASSERT_EQ(options.size(), 2);
  EXPECT_EQ(options[0].label, QStringLiteral("2 · 2026-12-20T10:00:00Z"));
  EXPECT_EQ(options[0].value, QVariant(QStringLiteral("job-b")));
  EXPECT_EQ(options[1].label, QStringLiteral("1 · job-a")) << "an empty created text shows the id";
}

TEST_F(TovaroStoryboardTest, AddShotFillsTheFirstGapAndStopsAtTwelve) {
  const TovaroProject loaded = addProject(document(shotsWithIds({2, 3, 5})));
  openPage(loaded, 2);
  TovaroWorkspacePageState& state = page->state();
  click(QStringLiteral("tovaro-add-shot"));
  const Json shots = state.shots();
  ASSERT_EQ(shots.size(), 4u);
  EXPECT_EQ(shots[3]["id"], 1);
  EXPECT_EQ(shots[3]["name"], "New shot");
  EXPECT_EQ(shots[3]["duration"], 5);
  EXPECT_EQ(state.selectedShotId, 1);
  EXPECT_EQ(state.cardIndices.value(QStringLiteral("shots")), 3);
  EXPECT_TRUE(state.dirty());

  for (int i = 0; i < 7; ++i) click(QStringLiteral("tovaro-add-shot"));
  EXPECT_EQ(state.shots().size(), 11u);
  auto* add = waitFor<QPushButton>(QStringLiteral("tovaro-add-shot"));
  ASSERT_NE(add, nullptr);
  EXPECT_TRUE(add->isEnabled()) << "the twelfth may still be added";
  click(add);
  EXPECT_EQ(state.shots().size(), 12u);
  ASSERT_TRUE(waitUntil([&] {
    auto* button = find<QPushButton>(QStringLiteral("tovaro-add-shot"));
    return button && !button->isEnabled();
  }));
}

TEST_F(TovaroStoryboardTest, TwoTakesArePickableAndAnEditedPromptNeedsRegeneration) {
  const StandInJson dock = shotRow(1, "Dock");
  const TovaroProject loaded = addProject(document(StandInJson::array({dock})));
  const std::string older = take(loaded.id, "image", dock, {{"created", ""}})["id"];
  const std::string newer = take(loaded.id, "image", dock, {{"created", "2026-12-26 09:30"}})["id"];
  openPage(loaded, 2);
  TovaroWorkspacePageState& state = page->state();
  // The server lists newest first.
  ASSERT_EQ(state.jobs.size(), 2u);

  auto* picker = waitFor<ModalSelectField>(QStringLiteral("tovaro-take-image-1"));
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->options().size(), 2);
  const auto shown = [](const TovaroJob& job) { return job.created.isEmpty() ? job.id : job.created; };
  EXPECT_EQ(picker->options()[0].label, QStringLiteral("2 · ") + shown(state.jobs[0]));
  EXPECT_EQ(picker->options()[1].label, QStringLiteral("1 · ") + shown(state.jobs[1]));
  QStringList labels;
  for (const ModalSelectOption& option : picker->options()) labels << option.label;
  EXPECT_TRUE(labels.contains(QStringLiteral("1 · ") + QString::fromStdString(older)) ||
              labels.contains(QStringLiteral("2 · ") + QString::fromStdString(older)))
      << "the take without a created text shows its id: " << labels.join(u'|').toStdString();
  EXPECT_TRUE(labels.contains(QStringLiteral("1 · 2026-12-26 09:30")) || labels.contains(QStringLiteral("2 · 2026-12-26 09:30")));
  (void)newer;

  auto* status = waitFor<QWidget>(QStringLiteral("tovaro-shot-status-image-1"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->findChild<QLabel*>(QStringLiteral("tovaro-shot-status-text"))->text(), QStringLiteral("Image · Completed"));
  ASSERT_NE(find(QStringLiteral("tovaro-view-image-1")), nullptr);

  typeInto(QStringLiteral("tovaro-shot-1-prompt"), QStringLiteral(" at dawn"), QStringLiteral("tovaro-shot-1-framing"));
  ASSERT_TRUE(waitUntil([&] {
    auto* row = find<QWidget>(QStringLiteral("tovaro-shot-status-image-1"));
    return row && row->findChild<QLabel*>(QStringLiteral("tovaro-shot-status-text"))->text() ==
                      QStringLiteral("Image · Needs regeneration");
  }));
  EXPECT_EQ(find(QStringLiteral("tovaro-view-image-1")), nullptr) << "a stale image offers no preview";
  EXPECT_EQ(find(QStringLiteral("tovaro-take-image-1")), nullptr);
  EXPECT_EQ(jsonToQString(state.shots()[0]["prompt"]), QStringLiteral("Prompt of Dock at dawn"))
      << "the typed text is in the draft";
}

TEST_F(TovaroStoryboardTest, OnlyTheStoryboardStageMovesAndDeletesShots) {
  const TovaroProject loaded = addProject(document(StandInJson::array({shotRow(1, "Dock"), shotRow(2, "Pier")})));
  openPage(loaded, 2);
  TovaroWorkspacePageState& state = page->state();
  ASSERT_NE(waitFor(QStringLiteral("tovaro-shot-card-1")), nullptr);
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("tovaro-shot-up-1"))->isEnabled());
  click(QStringLiteral("tovaro-shot-down-1"));
  EXPECT_EQ(state.shots()[0]["id"], 2);
  EXPECT_EQ(state.shots()[1]["id"], 1);
  EXPECT_EQ(state.selectedShotId, 1);

  state.selectDesktopSection(TovaroDesktopSection::editor, 3);
  ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("tovaro-shot-card-1")) != nullptr; }));
  ASSERT_NE(waitFor(QStringLiteral("tovaro-report-shot-1")), nullptr);
  EXPECT_EQ(find(QStringLiteral("tovaro-shot-up-1")), nullptr);
  EXPECT_EQ(find(QStringLiteral("tovaro-shot-down-1")), nullptr);
  EXPECT_EQ(find(QStringLiteral("tovaro-shot-delete-1")), nullptr);
  EXPECT_NE(waitFor(QStringLiteral("tovaro-generation-settings")), nullptr);
  EXPECT_EQ(find(QStringLiteral("tovaro-add-shot")), nullptr);

  state.selectDesktopSection(TovaroDesktopSection::editor, 2);
  click(QStringLiteral("tovaro-shot-delete-1"));
  ASSERT_EQ(state.shots().size(), 1u);
  EXPECT_EQ(state.cardIndices.value(QStringLiteral("shots")), 0);
}

TEST_F(TovaroStoryboardTest, NoVisibleCharactersIsSelectedOnlyForAnEmptyList) {
  StandInJson absent = shotRow(1, "Dock");
  absent.erase("characterIds");
  StandInJson doc = document(StandInJson::array({absent, shotRow(2, "Pier")}));
  doc["characters"] = StandInJson::array({{{"id", "asset-lin"}, {"name", "Lin"}}});
  const TovaroProject loaded = addProject(doc);
  openPage(loaded, 2);
  TovaroWorkspacePageState& state = page->state();
  auto* nobody = waitFor<QPushButton>(QStringLiteral("tovaro-shot-1-nobody"));
  ASSERT_NE(nobody, nullptr);
  EXPECT_FALSE(nobody->isChecked()) << "an absent list is not an empty one";
  click(QStringLiteral("tovaro-shot-1-character-asset-lin"));
  EXPECT_EQ(state.shots()[0]["characterIds"], Json::array({"asset-lin"}));
  click(QStringLiteral("tovaro-shot-1-nobody"));
  EXPECT_EQ(state.shots()[0]["characterIds"], Json::array());
  EXPECT_TRUE(waitFor<QPushButton>(QStringLiteral("tovaro-shot-1-nobody"))->isChecked());
  EXPECT_EQ(find(QStringLiteral("tovaro-shot-1-location")), nullptr) << "no scenes, no location";
}

TEST_F(TovaroStoryboardTest, AVideoBatchWaitsForTheNewImageOfAClearedShot) {
  const StandInJson dock = shotRow(1, "Dock");
  const StandInJson pier = shotRow(2, "Pier");
  const StandInJson gate = shotRow(3, "Gate");
  const TovaroProject loaded = addProject(document(StandInJson::array({dock, pier, gate})));
  take(loaded.id, "video", gate);
  openPage(loaded, 3);
  TovaroWorkspacePageState& state = page->state();
  // Shot 1 was cleared after a report and written again, but has no image yet.
  state.draft = tovaroClearShot(state.draft, 1, state.jobs);
  tovaroEditShot(state, 1, "name", "Dock again");
  tovaroEditShot(state, 1, "prompt", "Dock at dawn");
  EXPECT_EQ(tovaroBatchShotIds(state, QStringLiteral("video")), QList<qint64>{2})
      << "the cleared shot is skipped, the uncleared one without an image is not, the finished one is";
  EXPECT_EQ(tovaroBatchShotIds(state, QStringLiteral("image")), (QList<qint64>{1, 2, 3}));
  EXPECT_EQ(tovaroBatchStatus(state, QStringLiteral("video")), QStringLiteral("Skip completed shots and generate in order."));

  const std::string version = tovaroVersionId(state.draft).toStdString();
  const auto batchJob = [&](const char* id, const char* status, const char* batch) {
    return TovaroJob::fromJson(Json{{"id", id}, {"kind", "video"}, {"status", status}, {"batchId", batch},
                                    {"episodeNumber", 1}, {"episodeVersionId", version}});
  };
  state.jobs = {batchJob("v1", "succeeded", "b1"), batchJob("v2", "failed", "b1"),
                batchJob("v3", "needs_reconciliation", "b1"), batchJob("v4", "succeeded", "b0")};
  EXPECT_EQ(tovaroBatchStatus(state, QStringLiteral("video")), QStringLiteral("Batch completed 1/3, failed 1, paused: review required"));
}

TEST_F(TovaroStoryboardTest, TheBatchButtonNeedsAModel) {
  const TovaroProject loaded = addProject(document(StandInJson::array({shotRow(1, "Dock")})));
  openPage(loaded, 2);
  TovaroWorkspacePageState& state = page->state();
  ASSERT_TRUE(state.imageModel.has_value());
  QWidget holder;
  for (QWidget* item : tovaroShotSettings(*page, [] {}, [] {}, false, &holder)) {
    if (auto* button = qobject_cast<QPushButton*>(item)) {
      EXPECT_EQ(button->text(), QStringLiteral("Generate this step (1 shots)"));
      EXPECT_TRUE(button->isEnabled());
    }
  }
  state.imageModel.reset();
  for (QWidget* item : tovaroShotSettings(*page, [] {}, [] {}, false, &holder)) {
    if (auto* button = qobject_cast<QPushButton*>(item)) EXPECT_FALSE(button->isEnabled());
  }
}

TEST_F(TovaroStoryboardTest, TheSettingsModalOffersTheVideoBatch) {
  const TovaroProject loaded = addProject(document(StandInJson::array({shotRow(1, "Dock"), shotRow(2, "Pier")})));
  openPage(loaded, 3);
  click(QStringLiteral("tovaro-generation-settings"));
  ASSERT_NE(waitFor(QStringLiteral("tovaro-shot-settings-modal")), nullptr);
  auto* batch = waitFor<QPushButton>(QStringLiteral("tovaro-batch-video"));
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->text(), QStringLiteral("Generate this step (2 shots)"));
  auto* resolution = waitFor<ModalSelectField>(QStringLiteral("tovaro-resolution"));
  ASSERT_NE(resolution, nullptr);
  ASSERT_FALSE(resolution->options().isEmpty());
  EXPECT_EQ(resolution->options().front().label, resolution->options().front().value.toString().toUpper());
  EXPECT_EQ(waitFor<QLabel>(QStringLiteral("tovaro-batch-status"))->text(),
            QStringLiteral("Skip completed shots and generate in order."));
  click(QStringLiteral("tovaro-shot-settings-close"));
  ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("tovaro-shot-settings-modal")) == nullptr; }));
}

TEST_F(TovaroStoryboardTest, AConfirmedReportBlanksTheShotAndSaves) {
  const StandInJson dock = shotRow(1, "Dock", 8);
  const TovaroProject loaded = addProject(document(StandInJson::array({dock, shotRow(2, "Pier")})));
  take(loaded.id, "image", dock);
  openPage(loaded, 3);
  TovaroWorkspacePageState& state = page->state();
  state.junctionOverrides.insert(QStringLiteral("1:2"), Json::object());
  state.junctionOverrides.insert(QStringLiteral("2:3"), Json::object());
  server().clearRequests();
  QString described;
  TovaroShotReporter reporter = [&](ContentReportTarget, QString description) -> QCoro::Task<bool> {
    described = description;
    EXPECT_TRUE(state.reporting);
    co_return true;
  };
  await(tovaroReportShot(&state, state.shots()[0], {}, reporter));
  EXPECT_TRUE(described.startsWith(QStringLiteral("After a successful report, this shot’s text")));
  const Json blank = state.shots()[0];
  EXPECT_EQ(blank["id"], 1);
  EXPECT_EQ(blank["duration"], 5);
  EXPECT_EQ(tovaro::field(blank, "name"), Json(""));
  EXPECT_EQ(state.stage, 2);
  EXPECT_FALSE(state.reporting);
  EXPECT_EQ(state.junctionOverrides.keys(), QStringList{QStringLiteral("2:3")});
  EXPECT_EQ(sent("PUT", web(loaded.id)).size(), 1u);
  EXPECT_EQ(state.shots()[1]["name"], "Pier") << "other shots are kept";
}

TEST_F(TovaroStoryboardTest, AShotEditedWhileTheReportIsOpenIsNotCleared) {
  const TovaroProject loaded = addProject(document(StandInJson::array({shotRow(1, "Dock")})));
  openPage(loaded, 2);
  TovaroWorkspacePageState& state = page->state();
  server().clearRequests();
  TovaroShotReporter reporter = [&](ContentReportTarget, QString) -> QCoro::Task<bool> {
    tovaroEditShot(state, 1, "framing", "close-up");
    co_return true;
  };
  await(tovaroReportShot(&state, state.shots()[0], {}, reporter));
  EXPECT_EQ(state.shots()[0]["name"], "Dock");
  EXPECT_TRUE(sent("PUT", web(loaded.id)).empty());
  EXPECT_FALSE(state.reporting);

  TovaroShotReporter refused = [](ContentReportTarget, QString) -> QCoro::Task<bool> { co_return false; };
  await(tovaroReportShot(&state, state.shots()[0], {}, refused));
  EXPECT_EQ(state.shots()[0]["name"], "Dock");
  EXPECT_TRUE(state.pollArmed() || state.jobs.empty());
}

TEST_F(TovaroStoryboardTest, AShotReportedElsewhereIsClearedWhenItsCardFirstShows) {
  const StandInJson dock = shotRow(1, "Dock");
  const TovaroProject loaded = addProject(document(StandInJson::array({dock, shotRow(2, "Pier")})));
  showWindow();
  // The target as the card builds it: the shot without jobs, episode 1, its version.
  {
    TovaroWorkspaceEnvironment probeEnvironment;
    TovaroWorkspacePageState probe(loaded, await(service->session(org)), *service, *env.session, probeEnvironment);
    idle(probe);
    reportElsewhere(tovaroShotTarget(probe, probe.shots()[0]));
  }
  auto reports = makeReports();
  ContentReportScope::nearest(window.get())->setNotifier(reports.get());
  server().clearRequests();
  openPage(loaded, 2, reports.get());
  TovaroWorkspacePageState& state = page->state();
  ASSERT_TRUE(waitUntil([&] { return !sent("PUT", web(loaded.id)).empty() && !state.busy; }));
  EXPECT_EQ(tovaro::field(state.shots()[0], "name"), Json(""));
  EXPECT_EQ(state.shots()[1]["name"], "Pier");
  const Json resets = tovaroShotResets(state.draft);
  EXPECT_TRUE(resets.contains("1"));
  ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("tovaro-shot-cleared-1")) != nullptr; }));
  EXPECT_EQ(sent("PUT", web(loaded.id)).size(), 1u) << "cleared once";
}

TEST_F(TovaroStoryboardTest, ThePreviewButtonOpensTheMediaPageAndPostersAreShared) {
  const StandInJson dock = shotRow(1, "Dock");
  const TovaroProject loaded = addProject(document(StandInJson::array({dock})));
  const std::string imageId = take(loaded.id, "image", dock)["id"];
  openPage(loaded, 2);
  TovaroWorkspacePageState& state = page->state();
  ASSERT_NE(waitFor(QStringLiteral("tovaro-shot-poster-1")), nullptr);
  TovaroPosterCache& posters = TovaroPosterCache::of(state);
  EXPECT_EQ(posters.keys(), QStringList{QString::fromStdString(imageId)});
  const QString thumbnail = jobs(loaded.id, QString::fromStdString(imageId), QStringLiteral("/thumbnail"));
  ASSERT_TRUE(waitUntil([&] { return server().countOf("GET", thumbnail) == 1; }));
  state.notify();  // a redraw fetches nothing again
  EXPECT_EQ(server().countOf("GET", thumbnail), 1);

  click(QStringLiteral("tovaro-view-image-1"));
  TovaroMediaPage* media = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    const QList<TovaroMediaPage*> pages = window->findChildren<TovaroMediaPage*>();
    media = pages.isEmpty() ? nullptr : pages.front();
    return media && media->mediaFile().has_value();
  }));
  EXPECT_EQ(media->job().id, QString::fromStdString(imageId));
  EXPECT_EQ(QFileInfo(*media->mediaFile()).fileName(), QStringLiteral("reference.png"));

  // Six posters at most: the oldest goes first.
  for (int i = 1; i <= 6; ++i) posters.poster(state, QStringLiteral("other-") + QString::number(i));
  QStringList expected;
  for (int i = 1; i <= 6; ++i) expected << QStringLiteral("other-") + QString::number(i);
  EXPECT_EQ(posters.keys(), expected);
}

}  // namespace
}  // namespace vorlix::test
