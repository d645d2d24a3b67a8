#include "app/features/studio/studio_story_workflow_state.h"

#include "app/core/net/api_request_exception.h"
#include "tests/storyworkflow/storyworkflow_fixture.h"

namespace vorlix::test {
namespace {

using std::chrono::milliseconds;

QString revisionOf(const StudioStoryWorkflowState& state) {
  return state.timeline() ? jsonToQString((*state.timeline())["revisionId"]) : QString();
}

// ---- loads and polling ---------------------------------------------------------------------------

TEST_F(StoryWorkflowTest, PollOvertakenByReloadOrFinishingAfterRemovalChangesNothing) {
  standIn().buildRoughCut();
  studio().renderPolls = 1000;  // the render stays active, so the panel keeps polling
  standIn().renders["jobs"].push_back({{"id", "render-1"}, {"status", "queued"}, {"timelineRevisionId", standIn().timeline["revisionId"]}});
  auto state = loaded(QStringLiteral("film"));
  const QString first = revisionOf(*state);
  ASSERT_TRUE(state->timerActive());

  // The next poll's timeline read waits; meanwhile the server moves on and Reload reads that.
  auto poll = std::make_shared<StandInStudioHeld>();
  hold("GET", QStringLiteral("/timeline"), poll);
  ASSERT_TRUE(waitUntil([&] { return poll->isWaiting(); }));
  standIn().reviseTimeline(standIn().timeline["document"]);
  const QString second = QString::fromStdString(standIn().timeline["revisionId"].get<std::string>());
  await(state->load(false));
  EXPECT_EQ(revisionOf(*state), second);
  const int ended = state->loadsEnded();
  poll->release();
  ASSERT_TRUE(waitUntil([&] { return state->loadsEnded() > ended; }));
  EXPECT_EQ(revisionOf(*state), second) << "the overtaken poll brought back " << first.toStdString();
  EXPECT_FALSE(state->loading());

  // A poll that ends after the state is gone touches nothing (and tells nobody).
  auto late = std::make_shared<StandInStudioHeld>();
  hold("GET", QStringLiteral("/timeline"), late);
  bool told = false;
  state->onBusyChanged = [&](bool) { told = true; };
  ASSERT_TRUE(waitUntil([&] { return late->isWaiting(); }));
  state.reset();
  late->release();
  ASSERT_TRUE(waitUntil([&] { return late->isDone(); }));
  pumpEvents(20);
  EXPECT_FALSE(told);
}

TEST_F(StoryWorkflowTest, PollingRunsOnlyWhileATrackedRowIsActive) {
  struct Case {
    const char* name;
    const char* status;
    bool polls;
  };
  const Case cases[] = {{"processing", "processing", true}, {"generating", "generating", true},
                        {"queued", "queued", true},         {"succeeded", "succeeded", false},
                        {"failed", "failed", false},        {"upper case", "Running", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standIn().stageReads[QStringLiteral("storyboard-workspace")] = {
        {"workspace", {{"revision", {{"id", "sb-1"}}}, {"storyboardGenerationJobs", {{{"id", "j1"}, {"status", c.status}}}}}}};
    auto state = loaded(QStringLiteral("storyboard"));
    EXPECT_EQ(state->timerActive(), c.polls);
    if (c.polls) {
      const std::size_t before = count("GET", QStringLiteral("/storyboard-workspace"));
      ASSERT_TRUE(waitUntil([&] { return count("GET", QStringLiteral("/storyboard-workspace")) >= before + 2; }));
      EXPECT_FALSE(state->loading()) << "polls are quiet";
    }
    EXPECT_EQ(state->status(state->workspace()["storyboardGenerationJobs"][0]["status"]),
              QString::fromLatin1(c.status == std::string("succeeded") ? "Completed"
                                  : c.status == std::string("failed")  ? "Failed"
                                  : c.status == std::string("queued")  ? "Queued"
                                                                       : c.status));
  }
}

TEST_F(StoryWorkflowTest, StatusLabels) {
  struct Case {
    Json value;
    const char* zh;
    const char* en;
  };
  const Case cases[] = {{"queued", "排队中", "Queued"},       {"leased", "处理中", "Running"},
                        {"polling", "处理中", "Running"},     {"succeeded", "已完成", "Completed"},
                        {"cancelled", "已取消", "Cancelled"}, {"adopted", "已采用", "Adopted"},
                        {"candidate", "候选", "Candidate"},   {"processing", "processing", "processing"},
                        {3, "", ""},                          {nullptr, "", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(StudioStoryWorkflowState::status(c.value, true), QString::fromUtf8(c.zh)) << encodeJson(c.value).toStdString();
    EXPECT_EQ(StudioStoryWorkflowState::status(c.value, false), QString::fromUtf8(c.en)) << encodeJson(c.value).toStdString();
  }
}

TEST_F(StoryWorkflowTest, ConfirmedWriteWhoseReloadFailsKeepsPollingUntilALoadSucceeds) {
  standIn().buildRoughCut();
  auto state = loaded(QStringLiteral("film"));
  EXPECT_FALSE(state->timerActive());
  std::vector<bool> busy;
  state->onBusyChanged = [&](bool value) { busy.push_back(value); };

  // The command succeeds; the reload after it and the next poll fail.
  answer("GET", QStringLiteral("/renders"), StandInReply::error(503, QStringLiteral("busy"), QStringLiteral("Try later")));
  answer("GET", QStringLiteral("/renders"), StandInReply::error(503, QStringLiteral("busy"), QStringLiteral("Try later")));
  await(state->run([&]() { return state->syncTakes(); }));
  EXPECT_EQ(busy, (std::vector<bool>{true, false}));
  EXPECT_EQ(state->error(), std::optional<QString>(QStringLiteral("Try later")));
  EXPECT_TRUE(state->writePending());
  EXPECT_TRUE(state->timerActive());
  const std::size_t afterRun = count("GET", QStringLiteral("/renders"));

  // The failing poll, then one that succeeds clears everything and stops.
  ASSERT_TRUE(waitUntil([&] { return !state->writePending(); }));
  EXPECT_EQ(count("GET", QStringLiteral("/renders")), afterRun + 2);
  EXPECT_EQ(state->error(), std::nullopt);
  EXPECT_FALSE(state->timerActive());
}

TEST_F(StoryWorkflowTest, WhileAnEditorIsOpenTheTimerFiresWithoutLoading) {
  standIn().buildRoughCut();
  auto state = loaded(QStringLiteral("film"), milliseconds(150));
  std::vector<bool> busy;
  state->onBusyChanged = [&](bool value) { busy.push_back(value); };
  answer("GET", QStringLiteral("/renders"), StandInReply::error(503, QStringLiteral("busy"), QStringLiteral("Try later")));
  await(state->run([&]() { return state->syncTakes(); }));
  ASSERT_TRUE(state->writePending());

  state->beginEditing();
  EXPECT_EQ(busy.back(), true);
  const std::size_t before = count("GET", QStringLiteral("/renders"));
  // Several intervals pass with the timer re-armed each time, and nothing is read.
  const int ticks = state->ticks();
  ASSERT_TRUE(waitUntil([&] { return state->ticks() >= ticks + 3; }));
  EXPECT_TRUE(state->timerActive());
  EXPECT_EQ(count("GET", QStringLiteral("/renders")), before);
  state->endEditing();
  EXPECT_EQ(busy.back(), false);
  ASSERT_TRUE(waitUntil([&] { return !state->writePending(); }));
  EXPECT_GT(count("GET", QStringLiteral("/renders")), before);
}

TEST_F(StoryWorkflowTest, ParametersChangeOnlyWithTheProjectId) {
  standIn().buildRoughCut();
  auto state = loaded(QStringLiteral("film"));
  const std::size_t reads = count("GET", QStringLiteral("/timeline"));
  StudioProject renamed = project();
  renamed.title = QStringLiteral("Renamed");
  state->setParameters(renamed, QStringLiteral("film"), *workflow);
  pumpEvents(30);
  EXPECT_EQ(count("GET", QStringLiteral("/timeline")), reads);
  EXPECT_FALSE(state->loading());
  EXPECT_TRUE(state->timeline().has_value());

  StandInStudioProject& other = studioOrg().addProject(QStringLiteral("Other"), clock.now());
  const QString otherId = other.id();
  state->updateTrack(QStringLiteral("picture"), [](const Json& t) { return t; });
  ASSERT_TRUE(state->timelineDirty());
  state->setParameters(StudioProject::fromJson(other.record), QStringLiteral("film"), *workflow);
  EXPECT_TRUE(state->loading());
  EXPECT_FALSE(state->timelineDirty());
  EXPECT_TRUE(state->workspace().empty());
  ASSERT_TRUE(waitUntil([&] { return !state->loading(); }));
  EXPECT_EQ(state->timeline(), std::nullopt) << "the other project has no timeline";
  EXPECT_EQ(server().requestsTo("GET", QStringLiteral("/api/studio/projects/") + otherId + QStringLiteral("/timeline")).size(), 1u);
}

TEST_F(StoryWorkflowTest, AssetsLoadReadsTheTableAndKeepsTheFirstRepliesWhenCandidatesFail) {
  standIn().workspace["assets"] = {{{"id", "asset-mara"}, {"assetType", "character"}},
                                   {{"id", "asset-style"}, {"assetType", "style"}},
                                   {{"id", "asset-sea"}, {"assetType", "scene"}}};
  standIn().stageReads[QStringLiteral("visual-bible")] = {{"workspace", {{"currentRevision", {{"id", "vb-7"}}}}}};
  standIn().stageReads[QStringLiteral("voice-profiles")] = {{"voiceProfiles", {{{"id", "v1"}}, "skipped"}}};
  standIn().stageReads[QStringLiteral("assets/asset-mara/candidates")] = {{"candidates", {{{"id", "c1"}, {"status", "succeeded"}}}}};
  standIn().stageReads[QStringLiteral("style-previews")] = {{"preview", {{"images", Json::array()}, {"id", "p1"}}}};
  auto state = loaded(QStringLiteral("assets"));
  EXPECT_EQ(state->error(), std::nullopt);
  EXPECT_EQ(encodeJson(state->voices()), QStringLiteral(R"([{"id":"v1"}])"));
  EXPECT_EQ(encodeJson(state->candidates()),
            QStringLiteral(R"({"asset-mara":{"candidates":[{"id":"c1","status":"succeeded"}]},"asset-sea":{"candidates":[]}})"));
  EXPECT_EQ(state->stylePreview()["id"], "p1");
  const std::vector<StandInRequest> previews = sent("GET", QStringLiteral("/style-previews"));
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0].queryValue(QStringLiteral("revisionId")), QStringLiteral("vb-7"));
  EXPECT_EQ(count("GET", QStringLiteral("/assets/asset-style/candidates")), 0u);

  // A failed candidates read: the four first replies are applied, the error card shows.
  standIn().stageReads[QStringLiteral("voice-profiles")] = {{"voiceProfiles", {{{"id", "v2"}}}}};
  answer("GET", QStringLiteral("/assets/asset-sea/candidates"), StandInReply::error(500, QStringLiteral("boom"), QStringLiteral("Candidates failed")));
  await(state->load(false));
  EXPECT_EQ(state->error(), std::optional<QString>(QStringLiteral("Candidates failed")));
  EXPECT_EQ(encodeJson(state->voices()), QStringLiteral(R"([{"id":"v2"}])"));
  EXPECT_FALSE(state->loading());
}

TEST_F(StoryWorkflowTest, FailuresOtherThanRequestsReadTheGenericText) {
  auto state = loaded(QStringLiteral("film"));
  await(state->run([]() -> QCoro::Task<void> {
    throw std::runtime_error("disk");
    co_return;
  }));
  EXPECT_EQ(state->error(), std::optional<QString>(QStringLiteral("Operation failed. Please retry.")));
  state->setChinese(true);
  await(state->run([]() -> QCoro::Task<void> {
    throw ApiRequestException(QStringLiteral("studio_response_invalid"));
    co_return;
  }));
  EXPECT_EQ(state->error(), std::optional<QString>(QStringLiteral("studio_response_invalid")));
  await(state->run([]() -> QCoro::Task<void> {
    throw std::runtime_error("disk");
    co_return;
  }));
  EXPECT_EQ(state->error(), std::optional<QString>(QStringLiteral("操作失败，请重试")));
}

TEST_F(StoryWorkflowTest, ReportTargetNamesTheSectionAsShown) {
  standIn().buildRoughCut();
  auto state = loaded(QStringLiteral("film"));
  const ContentReportTarget target = state->reportTarget(QStringLiteral("Film and timeline"));
  EXPECT_EQ(target.surface(), QStringLiteral("studio_film"));
  EXPECT_EQ(target.reference(), projectId + QStringLiteral(":Film and timeline"));
  const Json content = parseJson(target.content().toUtf8());
  QStringList keys;
  for (const auto& [key, value] : content.items()) keys.append(QString::fromStdString(key));
  EXPECT_EQ(keys, (QStringList{"section", "workspace", "production", "visual", "style_preview", "candidates", "voices",
                               "timeline", "document"}));
  EXPECT_EQ(content["document"], (*state->timeline())["document"]);
}

// ---- film helpers --------------------------------------------------------------------------------

TEST(StoryWorkflowHelpers, ClipEditChecks) {
  struct Case {
    const char* record;
    bool valid;
  };
  const Case cases[] = {{R"({"durationMs":0,"sourceInMs":0,"sourceOutMs":10})", false},
                        {R"({"durationMs":10,"sourceInMs":5,"sourceOutMs":5})", false},
                        {R"({"durationMs":10,"sourceInMs":6,"sourceOutMs":5})", false},
                        {R"({"sourceInMs":0,"sourceOutMs":10})", false},
                        {R"({"durationMs":0.5,"sourceInMs":0,"sourceOutMs":10})", true},
                        {R"({"durationMs":10,"sourceOutMs":1})", true}};
  for (const Case& c : cases) EXPECT_EQ(studioClipEditValid(parseJson(c.record)), c.valid) << c.record;
}

TEST(StoryWorkflowHelpers, EditFlagsKeepTheirPlaceAndNeverRepeat) {
  EXPECT_EQ(encodeJson(studioAddEditFlags(parseJson(R"(["gain","text"])"), {"durationMs", "gain", "fadeInMs"})),
            QStringLiteral(R"(["gain","text","durationMs","fadeInMs"])"));
  EXPECT_EQ(encodeJson(studioAddEditFlags(Json("x"), {"text", "text"})), QStringLiteral(R"(["text"])"));
}

TEST(StoryWorkflowHelpers, SuggestedNamesAreTheLastPiece) {
  EXPECT_EQ(studioSuggestedFileName(QStringLiteral("a/b\\c.mp4")), QStringLiteral("c.mp4"));
  EXPECT_EQ(studioSuggestedFileName(QStringLiteral("film.mp4")), QStringLiteral("film.mp4"));
  EXPECT_EQ(studioSuggestedFileName(QStringLiteral("dir/")), QString());
}

}  // namespace
}  // namespace vorlix::test
