// The production run as the workspace shows it: the progress sentence, the review buttons, the
// approval that refuses reported media, and the end of a run.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/core/reports/content_report_service.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "tests/storyworkflow/settled_press.h"
#include "tests/tovaroworkspace/tovaro_workspace_fixture.h"

namespace vorlix::test {
namespace {

class TovaroWorkflowTest : public TovaroWorkspaceTest {
 protected:
  // A run over two shots: one story job, two image and two video jobs, one export.
  QString seedRun(const QString& projectId, std::vector<const char*> statuses, const char* reviewStage = nullptr) {
    StandInTovaroProject& p = serverProject(projectId);
    const std::string version = tovaroVersionId(p.document).toStdString();
    const char* kinds[] = {"story", "image", "image", "video", "video", "export"};
    QString first;
    for (int i = 0; i < 6; ++i) {
      StandInJson fields = {{"kind", kinds[i]}, {"status", statuses[i]}, {"episodeNumber", 1},
                            {"episodeVersionId", version}, {"workflowId", "run-1"}, {"result", StandInJson::object()}};
      if (i == 1 || i == 2 || i == 3 || i == 4) {
        fields["shotId"] = i % 2 == 1 ? 1 : 2;
        fields["inputShot"] = shotRow(i % 2 == 1 ? 1 : 2, i % 2 == 1 ? "Dock" : "Pier");
      }
      if (std::string(statuses[i]) == "paused" && reviewStage) fields["reviewStage"] = reviewStage;
      const StandInJson& job = studioOrg().addJob(p, std::move(fields));
      if (i == 0) first = QString::fromStdString(job["id"].get<std::string>());
    }
    return first;
  }

  TovaroProject twoShots() { return addProject(document({shotRow(1, "Dock"), shotRow(2, "Pier")})); }

  QString workflowPath(const QString& projectId, const QString& jobId) {
    return jobs(projectId, jobId, QStringLiteral("/workflow"));
  }
};

TEST_F(TovaroWorkflowTest, ProgressSentences) {
  const struct {
    const char* name;
    std::vector<const char*> statuses;
    const char* review;
    const char* sentence;
  } rows[] = {
      {"counter", {"succeeded", "succeeded", "succeeded", "succeeded", "running", "queued"}, nullptr,
       "Production: Video generation · Completed 4/6"},
      {"all done but intermediate export pending", {"succeeded", "queued", "queued", "queued", "queued", "queued"},
       nullptr, "Production: Reference image · Completed 1/6"},
      {"image review", {"succeeded", "succeeded", "succeeded", "paused", "paused", "paused"}, "images",
       "Character and shot images are ready. Review identity and visual style before generating videos."},
      {"video review", {"succeeded", "succeeded", "succeeded", "succeeded", "succeeded", "paused"}, "videos",
       "Videos are ready. Review identity, visual style and shot continuity before combining."},
      {"reconciliation", {"needs_reconciliation", "queued", "queued", "queued", "queued", "queued"}, nullptr,
       "Production paused. Review the task before continuing."},
      {"failed", {"succeeded", "failed", "queued", "queued", "queued", "queued"}, nullptr,
       "Production stopped. Check the failed task; completed results are kept."},
      {"complete", {"succeeded", "succeeded", "succeeded", "succeeded", "succeeded", "succeeded"}, nullptr,
       "Production complete. Preview and download your video."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TovaroProject loaded = twoShots();
    seedRun(loaded.id, row.statuses, row.review);
    auto state = open(loaded);
    ASSERT_EQ(state->workflowJobs().size(), 6u);
    EXPECT_EQ(state->workflowProgress().value_or(QString()), QString::fromUtf8(row.sentence));
  }
  const TovaroProject plain = twoShots();
  auto state = open(plain);
  EXPECT_FALSE(state->workflowProgress().has_value());
  EXPECT_EQ(state->creditsLine(), QStringLiteral("Credits: 1750.00"));
}

TEST_F(TovaroWorkflowTest, ApprovingAnImageReviewResumesTheRun) {
  const TovaroProject loaded = twoShots();
  seedRun(loaded.id, {"succeeded", "succeeded", "succeeded", "paused", "paused", "paused"}, "images");
  TovaroWorkspaceEnvironment environment;
  environment.lifecycle = &lifecycle;
  TovaroWorkspacePage page(loaded, await(service->session(org)), *service, *env.session, environment);
  page.resize(1200, 800);
  page.show();
  TovaroWorkspacePageState& state = page.state();
  state.setConfirmer([this](QString title, QString body, QString confirm) -> QCoro::Task<bool> {
    questions.push_back({title, body, confirm});
    co_return true;
  });
  idle(state);
  pressSettled(named(&page, QStringLiteral("tovaro-nav-stage-2")), QStringLiteral("tovaro-nav-stage-2"));
  QPushButton* control = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    control = page.findChild<QPushButton*>(QStringLiteral("tovaro-workflow-control"));
    return control && control->isEnabled();
  }));
  EXPECT_EQ(control->text(), QStringLiteral("Approve images and generate videos"));
  auto* reject = page.findChild<QPushButton*>(QStringLiteral("tovaro-workflow-reject"));
  ASSERT_TRUE(reject);
  EXPECT_EQ(reject->text(), QStringLiteral("Reject and revise"));
  auto* credits = page.findChild<QLabel*>(QStringLiteral("tovaro-credits"));
  ASSERT_TRUE(credits);
  EXPECT_EQ(credits->text(), QStringLiteral("Credits: 1750.00"));
  const QString controlId = state.workflowControlJob()->id;
  pressSettled(control);
  ASSERT_TRUE(waitUntil([&] { return server().countOf("POST", workflowPath(loaded.id, controlId)) == 1; }));
  idle(state);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, QStringLiteral("Confirm cast and visual style"));
  const auto posts = sent("POST", workflowPath(loaded.id, controlId));
  EXPECT_EQ(posts[0].json, (StandInJson{{"action", "resume"}}));
}

TEST_F(TovaroWorkflowTest, AReportedShotImageStopsTheApproval) {
  const TovaroProject loaded = twoShots();
  seedRun(loaded.id, {"succeeded", "succeeded", "succeeded", "paused", "paused", "paused"}, "images");
  ContentReportService reportService(*env.api);
  ReportedContentController reports(*env.session, env.preferences,
                                    [&reportService] { return reportService.loadHiddenKeys(); });
  auto state = open(loaded, &reports);
  ASSERT_TRUE(waitUntil([&] { return reports.remoteLoaded(); }));
  const TovaroJob* image = TovaroWorkspacePageState::first(state->jobs, [](const TovaroJob& job) {
    return job.kind == u"image";
  });
  ASSERT_TRUE(image);
  await(reports.hide(state->reportTarget(*image).visibilityKeys()));
  const QString controlId = state->workflowControlJob()->id;
  answers = {true};
  toasts.clear();
  await(state->controlWorkflow());
  EXPECT_TRUE(questions.empty());
  EXPECT_EQ(toasts, QStringList{QStringLiteral(
                        "This response has been hidden. Thank you for your report; it will be reviewed.")});
  EXPECT_EQ(server().countOf("POST", workflowPath(loaded.id, controlId)), 0);
}

TEST_F(TovaroWorkflowTest, RejectingEndsTheRun) {
  const TovaroProject loaded = twoShots();
  seedRun(loaded.id, {"succeeded", "succeeded", "succeeded", "paused", "paused", "paused"}, "images");
  auto state = open(loaded);
  const QString controlId = state->workflowControlJob()->id;
  answers = {false};
  await(state->controlWorkflow(true));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, QStringLiteral("End production"));
  EXPECT_EQ(server().countOf("POST", workflowPath(loaded.id, controlId)), 0);
  answers = {true};
  await(state->controlWorkflow(true));
  idle(*state);
  const auto posts = sent("POST", workflowPath(loaded.id, controlId));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].json, (StandInJson{{"action", "cancel"}}));
  EXPECT_EQ(state->workflowProgress().value_or(QString()),
            QStringLiteral("Production ended. Completed media is kept; revise cast, style or shots before producing "
                           "again."));
}

TEST_F(TovaroWorkflowTest, PauseAndContinue) {
  const TovaroProject loaded = twoShots();
  seedRun(loaded.id, {"succeeded", "running", "queued", "queued", "queued", "queued"});
  auto state = open(loaded);
  EXPECT_FALSE(state->workflowPaused());
  const QString controlId = state->workflowControlJob()->id;
  await(state->controlWorkflow());
  idle(*state);
  auto posts = sent("POST", workflowPath(loaded.id, controlId));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].json, (StandInJson{{"action", "pause"}}));
  EXPECT_TRUE(state->workflowPaused());
  EXPECT_EQ(state->workflowProgress().value_or(QString()),
            QStringLiteral("Upcoming tasks are paused. The submitted task will finish."));
  await(state->controlWorkflow());
  idle(*state);
  posts = sent("POST", workflowPath(loaded.id, controlId));
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].json, (StandInJson{{"action", "resume"}}));
}

}  // namespace
}  // namespace vorlix::test
