#include "tests/studio/studio_fixture.h"

#include <QRegularExpression>

namespace vorlix::test {
namespace {

QString header(const StandInRequest& request, const char* name) { return QString::fromUtf8(request.header(name)); }

QString body(const StandInRequest& request) { return encodeJson(request.json); }

// ---- pages ---------------------------------------------------------------------------------------

TEST_F(StudioServiceTest, PageQueriesCarryTheCursorOnlyWhenItHasText) {
  const QDateTime now = clock.now();
  for (int i = 0; i < 14; ++i) studioOrg().addCanvas(QStringLiteral("Canvas %1").arg(i), QStringLiteral("blank"), now);

  const StudioCanvasPage first = await(service->loadCanvasPage(QString()));
  const StandInRequest* sentFirst = last("GET", QStringLiteral("/api/studio/canvases"));
  ASSERT_NE(sentFirst, nullptr);
  EXPECT_EQ(sentFirst->query.toString(), QStringLiteral("status=active&limit=12"));
  EXPECT_EQ(first.canvases.size(), 12);
  ASSERT_TRUE(first.nextCursor.has_value());

  const StudioCanvasPage second = await(service->loadCanvasPage(first.nextCursor));
  EXPECT_EQ(last("GET", QStringLiteral("/api/studio/canvases"))->query.toString(),
            QStringLiteral("status=active&limit=12&cursor=") + *first.nextCursor);
  EXPECT_EQ(second.canvases.size(), 2);
  EXPECT_FALSE(second.nextCursor.has_value());

  await(service->loadProjectPage(std::nullopt));
  EXPECT_FALSE(last("GET", QStringLiteral("/api/studio/projects"))->hasQuery(QStringLiteral("cursor")));
}

TEST_F(StudioServiceTest, TheProjectPageKeepsOnlyStoryProjectsAndItsCursor) {
  const QDateTime now = clock.now();
  for (int i = 0; i < 11; ++i) studioOrg().addProject(QStringLiteral("Old %1").arg(i), now, QStringLiteral("novel"));
  studioOrg().addProject(QStringLiteral("Plain story"), now);
  studioOrg().addProject(QStringLiteral("Other"), now, QStringLiteral("novel"));
  studioOrg().addProject(QStringLiteral("Hub novel"), now, QStringLiteral("story_creation"), {{"hubTab", "ai_novel"}});

  const StudioProjectPage page = await(service->loadProjectPage());
  ASSERT_EQ(page.projects.size(), 1);
  EXPECT_EQ(page.projects[0].title, QStringLiteral("Plain story"));
  EXPECT_EQ(page.nextCursor, std::optional<QString>(QStringLiteral("cursor-12")));
}

TEST_F(StudioServiceTest, TheDemoStudioShowsThreeProjectsAndTwoCanvases) {
  seedDemoStudio(env.platform.state(), org, clock.now());
  const StudioWorkspace workspace = await(service->loadWorkspace());
  QStringList titles;
  for (const StudioProject& p : workspace.projects) titles.append(p.title);
  EXPECT_EQ(titles, QStringList({"Lantern Festival", "Harbor Lights", "Paper Cranes"}));
  ASSERT_EQ(workspace.canvases.size(), 2);
  EXPECT_EQ(workspace.canvases[0].title, QStringLiteral("Mood board"));
  EXPECT_EQ(workspace.canvases[1].templateKind, StudioCanvasTemplate::videoRecreation);
  ASSERT_EQ(workspace.modes.size(), 2);
  EXPECT_EQ(workspace.modes[0].modeVersion, 2);
  EXPECT_FALSE(workspace.projectCursor.has_value());
}

TEST_F(StudioServiceTest, TheWorkspaceFailsWholeWhenOnlyTheModesFail) {
  server().injectFault("GET", QStringLiteral("/api/studio/creation-modes"),
                       StandInFault::httpError(500, {{"error", "modes_down"}, {"message", "Modes are down"}}));
  const StudioFailure failure = studioFailureOf(service->loadWorkspace());
  EXPECT_EQ(failure.kind, QStringLiteral("api"));
  EXPECT_EQ(failure.message, QStringLiteral("Modes are down"));
  EXPECT_EQ(failure.status, std::optional<int>(500));
  // All three were asked at once and all were awaited.
  EXPECT_EQ(sent("GET", QStringLiteral("/api/studio/projects")).size(), 1u);
  EXPECT_EQ(sent("GET", QStringLiteral("/api/studio/canvases")).size(), 1u);
}

// ---- writes and their keys ---------------------------------------------------------------------

TEST_F(StudioServiceTest, CreatingAProjectSendsTheTrimmedTitleWithAProjectKey) {
  clock.setMicrosecondsSinceEpoch(1767000000123456);
  const StudioProject project = await(service->createStoryProject(QStringLiteral("  Spring ")));
  const StandInRequest* request = last("POST", QStringLiteral("/api/studio/projects"));
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(body(*request), QStringLiteral(R"({"title":"Spring","creationMode":"story_creation"})"));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^studio-project:1767000000123456:[0-9a-f]{32}$"))
                  .match(header(*request, "idempotency-key"))
                  .hasMatch())
      << header(*request, "idempotency-key").toStdString();
  EXPECT_EQ(project.title, QStringLiteral("Spring"));
  EXPECT_EQ(project.creationMode, QStringLiteral("story_creation"));
}

TEST_F(StudioServiceTest, KeysInTheSameMicrosecondDifferAndArePadded) {
  await(service->createCanvas(QStringLiteral("zh"), StudioCanvasTemplate::storyProject, QStringLiteral(" A ")));
  await(service->createCanvas(QStringLiteral("zh_Hans"), StudioCanvasTemplate::blank, QStringLiteral("B")));
  const std::vector<StandInRequest> requests = sent("POST", QStringLiteral("/api/studio/canvases"));
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(body(requests[0]), QStringLiteral(R"({"title":"A","template":"story_project","locale":"zh"})"));
  EXPECT_EQ(body(requests[1]), QStringLiteral(R"({"title":"B","template":"blank","locale":"en"})"));
  const QString a = header(requests[0], "idempotency-key");
  const QString b = header(requests[1], "idempotency-key");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.section(QLatin1Char(':'), 0, 1), b.section(QLatin1Char(':'), 0, 1));
  EXPECT_EQ(StudioService::formatIdempotencyKey(QStringLiteral("s"), 5, {0u, 255u, 0xFFFFFFFFu, 16u}),
            QStringLiteral("s:5:00000000000000ffffffffff00000010"));
}

TEST_F(StudioServiceTest, AReplyWithoutItsObjectIsAnInvalidResponse) {
  for (const StandInJson& reply : {StandInJson::object(), StandInJson({{"project", "p1"}}), StandInJson({{"project", nullptr}})}) {
    server().reply("POST", QStringLiteral("/api/studio/projects"), StandInReply::json(reply));
    const StudioFailure failure = studioFailureOf(service->createStoryProject(QStringLiteral("X")));
    EXPECT_EQ(failure.message, QStringLiteral("Studio returned an invalid response")) << encodeJson(reply).toStdString();
    EXPECT_EQ(failure.status, std::nullopt);
  }
}

TEST_F(StudioServiceTest, IdsAreSentAsOneEncodedSegment) {
  const StudioFailure failure = studioFailureOf(service->loadProject(QStringLiteral("a/b c")));
  EXPECT_EQ(failure.status, std::optional<int>(404));
  const StandInRequest* request = server().lastRequest("GET");
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->rawPath, QByteArray("/api/studio/projects/a%2Fb%20c"));
}

TEST_F(StudioServiceTest, StageUpdatesEchoTheLockVersionWithoutAKey) {
  StandInStudioProject& seeded = studioOrg().addProject(QStringLiteral("Tide"), clock.now());
  const StudioProject loaded = await(service->loadProject(seeded.id()));
  ASSERT_EQ(loaded.lockVersion, 1);

  const StudioProject moved = await(service->updateProjectStage(loaded, QStringLiteral("assets"), QStringLiteral("characters"),
                                                                Json({{"aspectRatio", "9:16"}})));
  const StandInRequest* request = last("PATCH", QStringLiteral("/api/studio/projects/") + seeded.id());
  ASSERT_NE(request, nullptr);
  EXPECT_FALSE(request->hasHeader("idempotency-key"));
  EXPECT_EQ(body(*request),
            QStringLiteral(R"({"stageKey":"assets","substageKey":"characters","expectedLockVersion":1,"metadataPatch":{"aspectRatio":"9:16"}})"));
  EXPECT_EQ(moved.lockVersion, 2);
  EXPECT_EQ(moved.lastStageKey, QStringLiteral("assets"));

  // The record the previous write answered must be used for the next one.
  const StudioFailure stale =
      studioFailureOf(service->updateProjectStage(loaded, QStringLiteral("film"), QStringLiteral("timeline")));
  EXPECT_EQ(stale.status, std::optional<int>(409));
  EXPECT_EQ(await(service->updateProjectStage(moved, QStringLiteral("film"), QStringLiteral("timeline"))).lockVersion, 3);
}

TEST_F(StudioServiceTest, SavingTheGraphSendsItsFormsAndAnswersTheNewLock) {
  seedDemoStudio(env.platform.state(), org, clock.now());
  const QString id = studioOrg().canvases.front().id();
  const StudioCanvasGraph graph = await(service->loadCanvasGraph(id));
  ASSERT_EQ(graph.nodes.size(), 3);
  ASSERT_EQ(graph.edges.size(), 1);
  EXPECT_EQ(graph.edges[0].role, QStringLiteral("reference"));
  EXPECT_EQ(graph.canvas.viewport.zoom, 1.0);

  QList<StudioCanvasNode> nodes = graph.nodes;
  nodes.removeLast();
  const StudioCanvasGraph saved = await(service->saveCanvasGraph(graph.copyWith(nodes)));
  const StandInRequest* request = last("PUT", QStringLiteral("/api/studio/canvases/") + id + QStringLiteral("/graph"));
  ASSERT_NE(request, nullptr);
  EXPECT_TRUE(header(*request, "idempotency-key").startsWith(QStringLiteral("studio-canvas-graph:")));
  QStringList keys;
  for (auto it = request->json.begin(); it != request->json.end(); ++it) keys.append(QString::fromStdString(it.key()));
  EXPECT_EQ(keys, QStringList({"nodes", "edges", "viewport", "expectedLockVersion"}));
  EXPECT_EQ(request->json["nodes"][0]["nodeType"], "text");
  EXPECT_EQ(saved.nodes.size(), 2);
  EXPECT_EQ(saved.canvas.lockVersion, graph.canvas.lockVersion + 1);
  EXPECT_EQ(studioFailureOf(service->saveCanvasGraph(graph)).status, std::optional<int>(409));
}

TEST_F(StudioServiceTest, DeletionSummaryAndDeletes) {
  seedDemoStudio(env.platform.state(), org, clock.now());
  const StudioWorkspace before = await(service->loadWorkspace());
  const QString harbor = before.projects[1].id;
  const StudioProjectDeletionSummary summary = await(service->loadProjectDeletionSummary(harbor));
  EXPECT_EQ(summary.assetCount, 2);
  EXPECT_TRUE(summary.canDelete);
  await(service->deleteProject(harbor));
  await(service->deleteCanvas(before.canvases[0].id));
  const StudioWorkspace after = await(service->loadWorkspace());
  EXPECT_EQ(after.projects.size(), 2);
  EXPECT_EQ(after.canvases.size(), 1);
  QStringList scopes;
  for (const StandInStudioKey& key : studio().keys) scopes.append(key.key.section(QLatin1Char(':'), 0, 0));
  EXPECT_EQ(scopes, QStringList({"studio-project-delete", "studio-canvas-delete"}));
}

// ---- the story stage ------------------------------------------------------------------------------

TEST_F(StudioServiceTest, GenerateStoryBodyOrderAndAJobThatAdvances) {
  StandInStudioProject& project = studioOrg().addProject(QStringLiteral("Dune"), clock.now());
  StudioStoryGenerationInput input;
  input.sourceText = QStringLiteral("  A desert town. ");
  input.sourceType = QStringLiteral("idea");
  input.aspectRatio = QStringLiteral("16:9");
  input.videoResolution = QStringLiteral("720p");
  input.contentLocale = QStringLiteral("en");
  input.audience = QStringLiteral("   ");
  input.genre = QStringLiteral(" drama ");
  const StudioStoryGenerationJob job = await(service->generateStory(std::nullopt, input, project.id()));
  const StandInRequest* request = last("POST", QStringLiteral("/api/studio/projects/") + project.id() +
                                                   QStringLiteral("/commands/generate-story"));
  ASSERT_NE(request, nullptr);
  const QString key = header(*request, "idempotency-key");
  EXPECT_TRUE(key.startsWith(QStringLiteral("studio-story-generate:")));
  EXPECT_EQ(body(*request), QStringLiteral(R"({"sourceText":"A desert town.","sourceType":"idea","aspectRatio":"16:9",)"
                                           R"("videoResolution":"720p","contentLocale":"en","idempotencyKey":")") +
                                key + QStringLiteral(R"(","expectedSourceHeadRevisionId":null,"genre":"drama"})"));
  EXPECT_EQ(job.status, QStringLiteral("queued"));
  EXPECT_TRUE(job.isActive());

  input.model = QStringLiteral("story-pro");
  input.targetDurationSeconds = 45;
  await(service->generateStory(QStringLiteral("rev-9"), input, project.id()));
  const StandInRequest* withModel = last("POST", QStringLiteral("/api/studio/projects/") + project.id() +
                                                     QStringLiteral("/commands/generate-story"));
  QStringList keys;
  for (auto it = withModel->json.begin(); it != withModel->json.end(); ++it) keys.append(QString::fromStdString(it.key()));
  EXPECT_EQ(keys, QStringList({"sourceText", "model", "sourceType", "aspectRatio", "videoResolution", "contentLocale",
                               "idempotencyKey", "expectedSourceHeadRevisionId", "targetDurationSeconds", "genre"}));
  EXPECT_EQ(withModel->json["expectedSourceHeadRevisionId"], "rev-9");

  QStringList statuses;
  for (int i = 0; i < 3; ++i) statuses.append(await(service->loadStoryGenerationJob(job.id, project.id())).status);
  EXPECT_EQ(statuses, QStringList({"queued", "running", "succeeded"}));
  const StudioStoryWorkspace workspace = await(service->loadStoryWorkspace(project.id()));
  ASSERT_TRUE(workspace.suggestedCandidate().has_value());
  EXPECT_EQ(workspace.suggestedCandidate()->storyPlan()["title"], "A new story");
}

TEST_F(StudioServiceTest, AdoptingNamesTheHeadsWithNullForMissingOnes) {
  seedDemoStudio(env.platform.state(), org, clock.now());
  const QString lantern = studioOrg().projects.front().id();
  const StudioStoryWorkspace workspace = await(service->loadStoryWorkspace(lantern));
  ASSERT_TRUE(workspace.suggestedCandidate().has_value());
  await(service->adoptStoryCandidate(workspace.suggestedCandidate()->id, lantern, workspace));
  const StandInRequest* request = server().lastRequest("POST");
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(body(*request), QStringLiteral(R"({"expectedStoryPlanHead":null,"expectedStoryFullHead":null,"expectedScriptHead":null})"));
  EXPECT_TRUE(header(*request, "idempotency-key").startsWith(QStringLiteral("studio-story-adopt:")));
  const StudioStoryWorkspace after = await(service->loadStoryWorkspace(lantern));
  ASSERT_NE(after.head(QStringLiteral("story.plan")), nullptr);
  // A second adoption based on the old heads is refused by the server and reaches the caller.
  EXPECT_EQ(studioFailureOf(service->adoptStoryCandidate(workspace.suggestedCandidate()->id, lantern, workspace)).status,
            std::optional<int>(409));
}

}  // namespace
}  // namespace vorlix::test
