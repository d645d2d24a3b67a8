// Step-by-step production end to end against the stand-in's run driver: started from the
// workspace actions, reviewed twice, paused and continued, and ended; the stage header and the
// other entries of the actions menu.
#include <QAbstractButton>
#include <QPushButton>
#include <QToolButton>

#include "tests/tovaroproduction/tovaro_page_fixture.h"

namespace vorlix::test {
namespace {

class TovaroRunTest : public TovaroPageTest {
 protected:
  TovaroProject twoShots() { return addProject(document({shotRow(1, "Dock"), shotRow(2, "Pier")})); }

  void openStage(int stage) {
    click(QStringLiteral("tovaro-nav-stage-") + QString::number(stage));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("tovaro-more-actions")) != nullptr; }));
  }

  // Opens the workspace actions and presses one of its entries.
  void moreActions(const QString& entry) {
    click(QStringLiteral("tovaro-more-actions"));
    QPushButton* button = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (button = find<QPushButton>(entry)) != nullptr; }));
    ASSERT_TRUE(button->isEnabled());
    click(entry);
    ASSERT_TRUE(waitUntil([&] {
      Route* route = Navigator::routeOf(page);
      return find(QStringLiteral("tovaro-more-actions-sheet")) == nullptr && route && route->isCurrent();
    }));
  }

  // One listing of the jobs, as the poll makes; the sentence the page then shows.
  QString step() {
    await(page->state().refresh());
    idle(page->state());
    return page->state().workflowProgress().value_or(QString());
  }

  QString controlLabel() {
    auto* control = waitFor<QPushButton>(QStringLiteral("tovaro-workflow-control"));
    return control ? control->text() : QString();
  }

  void pressControl(const char* label, const char* action) {
    QPushButton* control = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      control = find<QPushButton>(QStringLiteral("tovaro-workflow-control"));
      return control && control->isEnabled() && control->text() == QString::fromUtf8(label);
    })) << label;
    const QString id = page->state().workflowControlJob()->id;
    const QString path = jobs(page->state().project.id, id, QStringLiteral("/workflow"));
    const int before = server().countOf("POST", path);
    click(control);
    ASSERT_TRUE(waitUntil([&] { return server().countOf("POST", path) == before + 1; }));
    idle(page->state());
    EXPECT_EQ(server().lastRequest("POST", path)->json, (StandInJson{{"action", action}}));
  }
};

TEST_F(TovaroRunTest, ARunGoesThroughBothReviewsToTheExport) {
  const TovaroProject loaded = twoShots();
  showPage(loaded);
  openStage(0);
  moreActions(QStringLiteral("tovaro-workflow"));
  const QString post = web(loaded.id, QStringLiteral("/jobs"));
  ASSERT_TRUE(waitUntil([&] { return server().countOf("POST", post) == 1; }));
  idle(page->state());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, QStringLiteral("Script analysis"));
  const StandInJson sentBody = server().lastRequest("POST", post)->json;
  EXPECT_EQ(sentBody["kind"], "story");
  const StandInJson& workflow = sentBody["workflow"];
  EXPECT_EQ(workflow["autoSubtitles"], true);
  EXPECT_EQ(workflow["imageModel"], "standin-image");
  EXPECT_EQ(workflow["videoModel"], "standin-video");
  EXPECT_TRUE(workflow["junctions"].is_array());
  EXPECT_EQ(toasts.value(0), QStringLiteral("Task saved. It continues after leaving this page."));
  ASSERT_FALSE(page->state().jobs.empty());
  EXPECT_EQ(page->state().jobs.front().kind, QStringLiteral("story"));
  ASSERT_EQ(serverProject(loaded.id).jobs.size(), 6u) << "story, two images, two videos, the export";

  const QStringList producing = {
      "Production: Script analysis · Completed 0/6", "Production: Reference image · Completed 1/6",
      "Production: Reference image · Completed 1/6", "Production: Reference image · Completed 2/6",
      "Production: Reference image · Completed 2/6", "Production: Video generation · Completed 3/6",
  };
  for (const QString& sentence : producing) EXPECT_EQ(step(), sentence);
  EXPECT_EQ(step(), QStringLiteral("Character and shot images are ready. Review identity and visual style before "
                                   "generating videos."));
  EXPECT_EQ(page->state().workflowJobs().size(), 6u);
  ASSERT_TRUE(waitFor(QStringLiteral("tovaro-workflow-reject")));
  EXPECT_EQ(controlLabel(), QStringLiteral("Approve images and generate videos"));
  pressControl("Approve images and generate videos", "resume");
  EXPECT_EQ(questions.back().title, QStringLiteral("Confirm cast and visual style"));

  EXPECT_EQ(step(), QStringLiteral("Production: Video generation · Completed 3/6"));
  pressControl("Pause production", "pause");
  EXPECT_EQ(page->state().workflowProgress().value_or(QString()),
            QStringLiteral("Upcoming tasks are paused. The submitted task will finish."));
  EXPECT_EQ(step(), QStringLiteral("Production paused. Continue production to run the remaining queue."));
  EXPECT_EQ(step(), QStringLiteral("Production paused. Continue production to run the remaining queue."))
      << "nothing starts while paused";
  pressControl("Continue production", "resume");
  EXPECT_EQ(step(), QStringLiteral("Production: Video generation · Completed 4/6"));
  EXPECT_EQ(step(), QStringLiteral("Production: Video export · Completed 5/6"));
  EXPECT_EQ(step(), QStringLiteral("Videos are ready. Review identity, visual style and shot continuity before "
                                   "combining."));
  pressControl("Approve videos and combine", "resume");
  EXPECT_EQ(step(), QStringLiteral("Production: Video export · Completed 5/6"));
  EXPECT_EQ(step(), QStringLiteral("Production complete. Preview and download your video."));
  EXPECT_FALSE(find(QStringLiteral("tovaro-workflow-control")));
}

TEST_F(TovaroRunTest, RejectingAReviewEndsTheRunAndKeepsWhatWasMade) {
  const TovaroProject loaded = twoShots();
  showPage(loaded);
  openStage(0);
  moreActions(QStringLiteral("tovaro-workflow"));
  ASSERT_TRUE(waitUntil([&] { return serverProject(loaded.id).jobs.size() == 6u; }));
  idle(page->state());
  for (int i = 0; i < 7 && !page->state().workflowReviewStage(); ++i) step();
  ASSERT_EQ(page->state().workflowReviewStage().value_or(QString()), QStringLiteral("images"));
  click(QStringLiteral("tovaro-workflow-reject"));
  ASSERT_TRUE(waitUntil([&] { return questions.size() == 2u && !page->state().busy; }));
  EXPECT_EQ(questions[1].title, QStringLiteral("End production"));
  idle(page->state());
  EXPECT_EQ(page->state().workflowProgress().value_or(QString()),
            QStringLiteral("Production ended. Completed media is kept; revise cast, style or shots before producing "
                           "again."));
  int kept = 0;
  for (const StandInJson& job : serverProject(loaded.id).jobs) {
    if (job.value("status", "") == "succeeded") ++kept;
    else EXPECT_EQ(job.value("error", ""), "workflow_cancelled");
  }
  EXPECT_EQ(kept, 3) << "the analysis and both images";
  EXPECT_EQ(step(), page->state().workflowProgress().value_or(QString())) << "an ended run stays put";
}

TEST_F(TovaroRunTest, StepByStepProductionNeedsAScript) {
  StandInJson blank = document(StandInJson::array({shotRow(1, "Dock")}));
  blank["script"] = "  ";
  showPage(addProject(blank));
  openStage(0);
  click(QStringLiteral("tovaro-more-actions"));
  QPushButton* workflow = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (workflow = find<QPushButton>(QStringLiteral("tovaro-workflow"))) != nullptr; }));
  EXPECT_EQ(workflow->text(), QStringLiteral("Step-by-step production"));
  EXPECT_FALSE(workflow->isEnabled());
  EXPECT_EQ(find<QPushButton>(QStringLiteral("tovaro-continue"))->accessibleName(), QStringLiteral("Next: Characters & scenes"));
}

TEST_F(TovaroRunTest, TheActionsMenuMovesBetweenStages) {
  showPage(twoShots());
  openStage(1);
  EXPECT_FALSE(find(QStringLiteral("tovaro-workflow-header"))) << "no header of its own on stage 1 yet";
  moreActions(QStringLiteral("tovaro-continue"));
  ASSERT_TRUE(waitUntil([&] { return page->state().stage == 2; }));
  EXPECT_EQ(page->state().selectedShotId, std::optional<qint64>(1));
  EXPECT_EQ(textOf(QStringLiteral("tovaro-shot-counts")), QStringLiteral("Images 0 / 2 · Videos 0 / 2"));
  auto* settings = waitFor<QPushButton>(QStringLiteral("tovaro-generation-settings"));
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->text(), QStringLiteral("Generation settings"));
  // The storyboard stage's settings open from it.
  ASSERT_TRUE(waitUntil([&] {
    auto* live = find<QPushButton>(QStringLiteral("tovaro-generation-settings"));
    return live && live->isEnabled();
  }));
  click(QStringLiteral("tovaro-generation-settings"));
  ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("tovaro-shot-settings-modal")) != nullptr; }));
  click(QStringLiteral("tovaro-shot-settings-close"));
  ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("tovaro-shot-settings-modal")) == nullptr; }));

  moreActions(QStringLiteral("tovaro-creation-settings"));
  ASSERT_TRUE(waitUntil([&] { return page->state().stage == 0; }));
  EXPECT_EQ(page->state().cardIndices.value(QStringLiteral("script")), 1);
  EXPECT_FALSE(find(QStringLiteral("tovaro-workflow-header")));
}

}  // namespace
}  // namespace vorlix::test
