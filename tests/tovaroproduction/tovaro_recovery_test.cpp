// Recovering a story analysis that awaits reconciliation: restored without a new model request,
// or closed after the user agrees when the saved response is unusable.
#include <QPushButton>
#include <QTest>

#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "tests/storyworkflow/settled_press.h"
#include "tests/tovaroworkspace/tovaro_workspace_fixture.h"

namespace vorlix::test {
namespace {

class TovaroRecoveryTest : public TovaroWorkspaceTest {
 protected:
  QString stuckStory(const QString& projectId) {
    StandInTovaroProject& p = serverProject(projectId);
    const StandInJson& job = studioOrg().addJob(
        p, {{"kind", "story"}, {"status", "needs_reconciliation"}, {"episodeNumber", 1},
            {"episodeVersionId", tovaroVersionId(p.document).toStdString()}, {"result", StandInJson::object()}});
    return QString::fromStdString(job["id"].get<std::string>());
  }
  QString recoverPath(const QString& projectId, const QString& jobId) {
    return jobs(projectId, jobId, QStringLiteral("/recover-story"));
  }
};

TEST_F(TovaroRecoveryTest, ARestoredAnalysisReloadsTheProject) {
  const TovaroProject loaded = simpleProject();
  const QString jobId = stuckStory(loaded.id);
  TovaroWorkspaceEnvironment environment;
  environment.lifecycle = &lifecycle;
  TovaroWorkspacePage page(loaded, await(service->session(org)), *service, *env.session, environment);
  page.resize(1200, 800);
  page.show();
  TovaroWorkspacePageState& state = page.state();
  QObject::connect(&state, &TovaroWorkspacePageState::toastShown, [this](const QString& m) { toasts << m; });
  idle(state);
  pressSettled(named(&page, QStringLiteral("tovaro-nav-stage-0")), QStringLiteral("tovaro-nav-stage-0"));
  // Another client finished the analysis meanwhile: the reload brings its script.
  serverProject(loaded.id).document["script"] = "Recovered script.";
  QPushButton* recover = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    recover = page.findChild<QPushButton*>(QStringLiteral("tovaro-recover-") + jobId);
    return recover && recover->isEnabled();
  }));
  EXPECT_EQ(recover->text(), QStringLiteral("Recover analysis (no regeneration)"));
  server().clearRequests();
  const int revision = state.revision;
  pressSettled(recover);
  ASSERT_TRUE(waitUntil([&] { return !toasts.isEmpty(); }));
  idle(state);
  EXPECT_EQ(toasts, QStringList{QStringLiteral("Restored the saved analysis without another model request.")});
  const auto posts = sent("POST", recoverPath(loaded.id, jobId));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].json.value("closeInvalidResponse", true), false);
  EXPECT_EQ(server().countOf("GET", web(loaded.id)), 1);
  EXPECT_EQ(state.jobs.front().id, jobId);
  EXPECT_EQ(state.jobs.front().status, QStringLiteral("succeeded"));
  EXPECT_EQ(state.draft["script"], "Recovered script.");
  EXPECT_GT(state.revision, revision);
}

TEST_F(TovaroRecoveryTest, AnUnusableResponseIsClosedOnlyAfterTheUserAgrees) {
  const TovaroProject loaded = simpleProject();
  const QString jobId = stuckStory(loaded.id);
  studio().unusableStories.insert(jobId);
  auto state = open(loaded);
  answers = {false};
  state->recoverStory(jobId);
  idle(*state);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, QStringLiteral("Close failed task?"));
  EXPECT_EQ(questions[0].confirm, QStringLiteral("Close and unlock"));
  EXPECT_EQ(sent("POST", recoverPath(loaded.id, jobId)).size(), 1u);
  EXPECT_TRUE(toasts.isEmpty());

  answers = {true};
  state->recoverStory(jobId);
  ASSERT_TRUE(waitUntil([&] { return !toasts.isEmpty(); }));
  idle(*state);
  const auto posts = sent("POST", recoverPath(loaded.id, jobId));
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[1].json.value("closeInvalidResponse", true), false);
  EXPECT_EQ(posts[2].json.value("closeInvalidResponse", false), true);
  EXPECT_EQ(toasts, QStringList{QStringLiteral("Failed task closed. Return to Script to choose whether to analyze again.")});
  EXPECT_EQ(state->jobs.front().status, QStringLiteral("failed"));
}

TEST_F(TovaroRecoveryTest, AReadOnlySessionOffersNoRecovery) {
  const TovaroProject loaded = simpleProject();
  const QString jobId = stuckStory(loaded.id);
  auto state = open(loaded);
  state->session.readonly = true;
  state->recoverStory(jobId);
  idle(*state);
  EXPECT_TRUE(sent("POST", recoverPath(loaded.id, jobId)).empty());
}

}  // namespace
}  // namespace vorlix::test
