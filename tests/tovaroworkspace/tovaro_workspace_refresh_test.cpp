// The workspace's refresh and poll cycle, its reaction to new results, and the account scope.
#include "tests/tovaroworkspace/tovaro_workspace_fixture.h"

#include <QCoro/QCoroTimer>

#include "app/core/async/launch.h"
#include "app/core/reports/content_report_service.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/features/studio/tovaro/tovaro_content_reporting.h"
#include "tests/support/standin/content_report_routes.h"

namespace vorlix::test {
namespace {

TEST_F(TovaroWorkspaceTest, AJobOfAnotherEpisodeArmsThePollUntilItEnds) {
  StandInJson doc = document(StandInJson::array({shotRow(1, "Dock")}));
  doc["episodeNumber"] = 1;
  doc["episodes"] = StandInJson::array(
      {{{"number", 1}, {"script", "Night falls."}, {"stage", 0}, {"shots", doc["shots"]}, {"style", "cel-anime"}},
       {{"number", 2}, {"script", "Dawn."}, {"stage", 0}, {"shots", StandInJson::array()}, {"style", "cel-anime"}}});
  const TovaroProject loaded = addProject(doc);
  StandInJson& queued = studioOrg().addJob(serverProject(loaded.id), {{"kind", "video"}, {"episodeNumber", 2}});
  const QString jobId = jsonToQString(queued["id"]);
  // Listings: the opening one, the resume one, then the poll that sees it succeed.
  studio().jobScripts[jobId] = {.runningAfter = 2, .succeededAfter = 3};

  auto state = open(loaded);
  EXPECT_TRUE(state->pollArmed());
  EXPECT_EQ(state->pollIntervalMs(), 4000);
  EXPECT_FALSE(state->blocked()) << "a job of another episode leaves this one editable";
  EXPECT_TRUE(state->sharedBlocked());
  EXPECT_FALSE(state->canAuthor());

  server().clearRequests();
  lifecycle.applyState(Qt::ApplicationInactive);
  EXPECT_FALSE(state->pollArmed());
  EXPECT_FALSE(state->resumed);
  EXPECT_TRUE(calls(loaded.id).isEmpty());

  lifecycle.applyState(Qt::ApplicationActive);
  EXPECT_TRUE(state->loading) << "a resume refreshes at once";
  idle(*state);
  EXPECT_EQ(calls(loaded.id), QStringList{"GET jobs"});
  EXPECT_TRUE(state->pollArmed()) << "the job now runs";

  server().clearRequests();
  ASSERT_TRUE(state->firePoll());
  idle(*state);
  EXPECT_EQ(calls(loaded.id), (QStringList{"GET jobs", "GET project", "GET session"}));
  EXPECT_FALSE(state->pollArmed()) << "no job is in flight any more";
  EXPECT_FALSE(state->sharedBlocked());

  server().clearRequests();
  lifecycle.applyState(Qt::ApplicationInactive);
  lifecycle.applyState(Qt::ApplicationActive);
  idle(*state);
  EXPECT_EQ(calls(loaded.id), QStringList{"GET jobs"}) << "a job already seen succeeded reloads nothing";
  EXPECT_FALSE(state->pollArmed());
}

TEST_F(TovaroWorkspaceTest, APollTickDuringAGuardedActionSendsNothing) {
  const TovaroProject loaded = simpleProject();
  studioOrg().addJob(serverProject(loaded.id), {{"kind", "image"}});
  auto state = open(loaded);
  ASSERT_TRUE(state->pollArmed());

  bool release = false;
  auto action = [&]() -> QCoro::Task<void> {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    while (!release) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
  };
  server().clearRequests();
  launch(state->guard(action));
  EXPECT_TRUE(state->busy);
  EXPECT_FALSE(state->pollArmed()) << "the guard cancels the timer";
  EXPECT_FALSE(state->firePoll());
  launch(state->refresh());
  EXPECT_FALSE(state->loading);
  EXPECT_TRUE(state->blocked());
  release = true;
  idle(*state);
  EXPECT_TRUE(calls(loaded.id).isEmpty());
  EXPECT_TRUE(state->pollArmed()) << "the guard's end re-arms the poll while a job still polls";
}

TEST_F(TovaroWorkspaceTest, UnsavedEditsSurviveANewResultAndCaptionsFollowSubtitles) {
  const TovaroProject loaded = simpleProject();
  StandInTovaroProject& remote = serverProject(loaded.id);
  const StandInJson firstCaptions = StandInJson::array({{{"start", 0.0}, {"end", 1.5}, {"text", "Hello"}}});
  StandInJson& film = studioOrg().addJob(remote, {{"kind", "export"}, {"status", "succeeded"},
                                                   {"result", {{"captions", firstCaptions}}}});
  const QString filmId = jsonToQString(film["id"]);
  auto state = open(loaded);
  ASSERT_EQ(state->exportId, std::optional<QString>(filmId));
  EXPECT_EQ(encodeJson(state->captions), QStringLiteral(R"([{"start":0.0,"end":1.5,"text":"Hello"}])"));
  EXPECT_FALSE(state->dirty());

  state->draft["title"] = "Harbour at dawn";
  EXPECT_TRUE(state->documentDirty());
  studioOrg().session["credits"]["perUsd"] = 7;
  remote.document["title"] = "Server title";
  ++remote.version;
  const StandInJson newCaptions = StandInJson::array({{{"start", 0.5}, {"end", 2.0}, {"text", "Again"}}});
  studioOrg().addJob(remote, {{"kind", "subtitles"}, {"status", "succeeded"}, {"sourceJobId", filmId.toStdString()},
                              {"result", {{"captions", newCaptions}}}});
  const int revision = state->revision;
  await(state->refresh());

  EXPECT_TRUE(state->documentDirty()) << "the reloaded project is dropped while edits are unsaved";
  EXPECT_EQ(state->draft["title"], Json("Harbour at dawn"));
  EXPECT_EQ(state->project.version, loaded.version);
  EXPECT_EQ(state->session.credits["perUsd"], Json(7)) << "the new session still applies";
  EXPECT_EQ(encodeJson(state->captions), QStringLiteral(R"([{"start":0.5,"end":2.0,"text":"Again"}])"));
  EXPECT_EQ(state->captionsBaseline, encodeJson(state->captions));
  EXPECT_EQ(state->captionSourceId, std::optional<QString>(filmId));
  EXPECT_EQ(state->revision, revision + 1);

  state->draft["title"] = "Harbour";
  EXPECT_FALSE(state->documentDirty()) << "an edit undone exactly is clean again";
  // Key order counts: the same values in another order are an edit.
  Json reordered = Json::object();
  for (auto it = state->draft.rbegin(); it != state->draft.rend(); ++it) reordered[it.key()] = it.value();
  std::swap(state->draft, reordered);
  EXPECT_TRUE(state->documentDirty());
}

TEST_F(TovaroWorkspaceTest, AnOrganisationSwitchDuringARefreshLeavesThePageInert) {
  const TovaroProject loaded = simpleProject();
  studioOrg().addJob(serverProject(loaded.id), {{"kind", "video"}});
  const QString team = env.addTeamOrganization(QStringLiteral("Second studio"));
  await(env.session->loadProfile());
  auto state = open(loaded);
  state->draft["title"] = "Unsaved";
  ASSERT_TRUE(state->dirty());

  server().injectFault("GET", web(loaded.id), StandInFault::delay(1500, 1));
  serverProject(loaded.id).document["title"] = "Changed elsewhere";
  answers = {true};
  launch(state->manualRefresh());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, QStringLiteral("Refresh Studio"));
  EXPECT_EQ(questions[0].body, QStringLiteral("Refreshing discards unsaved changes."));
  EXPECT_EQ(questions[0].confirm, QStringLiteral("Confirm"));
  ASSERT_TRUE(waitUntil([&] { return server().countOf("GET", web(loaded.id)) > 0; }));
  await(env.session->switchOrg(team));
  EXPECT_TRUE(state->scopeChanged);
  EXPECT_FALSE(state->validScope());
  idle(*state);

  EXPECT_EQ(state->draft["title"], Json("Unsaved")) << "nothing of the late answer is applied";
  EXPECT_TRUE(state->jobs.empty());
  EXPECT_FALSE(state->pollArmed());
  EXPECT_TRUE(state->blocked());
  EXPECT_FALSE(state->canAuthor());

  server().clearRequests();
  await(state->refresh(false, true));
  bool ran = false;
  await(state->guard([&]() -> QCoro::Task<void> {
    ran = true;
    co_return;
  }));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(calls(loaded.id).isEmpty());

  bool left = false;
  QObject::connect(state.get(), &TovaroWorkspacePageState::leaveRequested, [&] { left = true; });
  await(state->leave());
  EXPECT_EQ(questions.size(), 1u) << "leaving asks nothing once the scope changed";
  EXPECT_TRUE(left);
  EXPECT_TRUE(state->leaving);
}

TEST_F(TovaroWorkspaceTest, LeavingWithUnsavedChangesAsksFirst) {
  const TovaroProject loaded = simpleProject();
  auto state = open(loaded);
  bool left = false;
  QObject::connect(state.get(), &TovaroWorkspacePageState::leaveRequested, [&] { left = true; });
  await(state->leave());
  EXPECT_TRUE(left) << "a clean page leaves without a question";
  EXPECT_TRUE(questions.empty());

  left = false;
  state->leaving = false;
  state->draft["script"] = "Rewritten.";
  answers = {false};
  await(state->leave());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, QStringLiteral("Discard unsaved changes?"));
  EXPECT_EQ(questions[0].body, QStringLiteral("Submitted generation tasks continue running."));
  EXPECT_FALSE(left);
  answers = {true};
  await(state->leave());
  EXPECT_TRUE(left);
}

TEST_F(TovaroWorkspaceTest, ReportedVideosLeaveTheExportSelection) {
  const StandInJson first = shotRow(1, "Dock", 4);
  const StandInJson second = shotRow(2, "Pier", 6);
  const TovaroProject loaded = addProject(document(StandInJson::array({first, second})));
  StandInTovaroProject& remote = serverProject(loaded.id);
  studioOrg().addJob(remote, {{"kind", "video"}, {"status", "succeeded"}, {"shotId", 1}, {"inputShot", first}});
  StandInJson& other = studioOrg().addJob(remote, {{"kind", "video"}, {"status", "succeeded"}, {"shotId", 2},
                                                   {"inputShot", second}});
  // The second video was reported from another device: the server lists its keys.
  const TovaroJob reported = TovaroJob::fromJson(parseJson(QByteArray::fromStdString(other.dump())));
  StandInJson keys = StandInJson::array();
  for (const QString& key : tovaroReportTarget(org, loaded.id, reported).visibilityKeys()) keys.push_back(key.toStdString());
  env.platform.state().feature<StandInContentReports>().reports.push_back(
      {env.demo->id, org, StandInJson{{"id", "r1"}, {"visibility_keys", keys}}, QDateTime::currentDateTimeUtc()});
  ContentReportService reportService(*env.api);
  ReportedContentController reports(*env.session, env.preferences,
                                    [&reportService] { return reportService.loadHiddenKeys(); });
  auto state = open(loaded, &reports);
  ASSERT_TRUE(waitUntil([&] { return reports.remoteLoaded(); }));
  EXPECT_FALSE(state->reportsLoading());
  EXPECT_EQ(state->exportableShotIds, QList<qint64>{1});
  EXPECT_EQ(state->exportShotIds, QSet<qint64>{1});
  EXPECT_TRUE(state->isHidden(reported));

  const std::optional<TovaroJob> dock = state->shotJob(state->shots()[0], QStringLiteral("video"));
  ASSERT_TRUE(dock.has_value());
  await(reports.hide(state->reportTarget(*dock).visibilityKeys()));
  EXPECT_TRUE(state->exportableShotIds.isEmpty()) << "a change of the hidden set re-syncs the selection";
  EXPECT_TRUE(state->exportShotIds.isEmpty());
}

}  // namespace
}  // namespace vorlix::test
