/*
 * Checks what applying or discarding a pending review does to the project folder. The fixture
 * obtains the review from a full run with a scripted agent step. The tests then edit or move the
 * project, or overlap calls on the review, and compare the files that result. Apply and discard
 * are coroutines that start working when called, so their order comes from the review and not from
 * the order in which the tests await them.
 */
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "tests/devrun/devrun_fixture.h"

namespace vorlix::test {
namespace {

// A project of two files and a pending review that changes the first line of a.txt.
class ReviewTest : public ::testing::Test {
 protected:
  // The step writes to its workspace, so the project still holds the old a.txt and no c.txt when a
  // test begins. A failed assertion here keeps the test body from running.
  void SetUp() override {
    writeText(sandbox.project() + "/a.txt", "one\nline two\nline three\n");
    writeText(sandbox.project() + "/b.txt", "bee\n");
    project = sandbox.openProject();
    auto made = await(project.run("edit", runOptions(DevelopmentAccess::workspaceWrite,
                                                     editingStep([](const DevelopmentAgentTask& task) {
                                                       writeText(task.workingDirectory + "/a.txt",
                                                                 "ONE\nline two\nline three\n");
                                                       writeText(task.workingDirectory + "/c.txt", "new\n");
                                                     }))),
                      60000);
    ASSERT_TRUE(made.has_value());
    review = *made;
  }

  // Declared first and so destroyed last, after the project and the review that use its folders.
  DevSandbox sandbox;
  LocalDevelopmentProject project;
  std::optional<DevelopmentReview> review;
};

TEST_F(ReviewTest, AppliesBesideUnrelatedEdits) {
  // The patch does not touch b.txt, so this edit is no conflict.
  writeText(sandbox.project() + "/b.txt", "user edit\n");
  await(review->apply(), 60000);
  EXPECT_EQ(readText(sandbox.project() + "/a.txt"), "ONE\nline two\nline three\n");
  EXPECT_EQ(readText(sandbox.project() + "/c.txt"), "new\n");
  EXPECT_EQ(readText(sandbox.project() + "/b.txt"), "user edit\n");
  EXPECT_FALSE(review->isApplying());
  await(review->discard());
  EXPECT_TRUE(sandbox.leftoverRoots().isEmpty());
}

TEST_F(ReviewTest, AnEditOfAPatchedLineStopsTheApplyAndChangesNothing) {
  // The patch expects the first line to be one, and now finds uno.
  writeText(sandbox.project() + "/a.txt", "uno\nline two\nline three\n");
  try {
    await(review->apply(), 60000);
    FAIL() << "the apply went through";
  } catch (const DevelopmentException& e) {
    EXPECT_EQ(e.english(),
              "The patch no longer matches the project files. Run the task again from the latest files.");
    EXPECT_TRUE(e.detail().contains("a.txt")) << e.detail().toStdString();
    EXPECT_EQ(e.message(true), "补丁与当前项目文件不匹配，请基于最新文件重新运行任务。\n" + e.detail());
  }
  EXPECT_EQ(readText(sandbox.project() + "/a.txt"), "uno\nline two\nline three\n");
  // The new file would have applied without conflict; its absence shows that the patch goes in
  // whole or not at all.
  EXPECT_FALSE(QFileInfo::exists(sandbox.project() + "/c.txt"));

  // Forgotten after the failure: once the user's edit is undone, the same review applies.
  writeText(sandbox.project() + "/a.txt", "one\nline two\nline three\n");
  await(review->apply(), 60000);
  EXPECT_EQ(readText(sandbox.project() + "/a.txt"), "ONE\nline two\nline three\n");
}

TEST_F(ReviewTest, ConcurrentAppliesRunTheStepsOnce) {
  // Switched on after the fixture's run, so the log holds the git calls of the applies alone.
  sandbox.useLoggingGit();
  QCoro::Task<void> first = review->apply();
  // Joins the apply already under way instead of starting its own.
  QCoro::Task<void> second = review->apply();
  EXPECT_TRUE(review->isApplying());
  await(std::move(first), 60000);
  await(std::move(second), 60000);
  const QStringList calls = sandbox.loggedGitCalls();
  // One pass makes three calls: refresh the index, try the patch with --check, then apply it. Two
  // separate passes would have logged six.
  ASSERT_EQ(calls.size(), 3) << calls.join(" | ").toStdString();
  EXPECT_TRUE(calls.at(0).contains("update-index --refresh"));
  EXPECT_TRUE(calls.at(1).contains("apply --index --binary --whitespace=nowarn --check -- "));
  EXPECT_FALSE(calls.at(2).contains("--check"));
  EXPECT_EQ(readText(sandbox.project() + "/c.txt"), "new\n");
}

TEST_F(ReviewTest, DiscardWaitsForTheApplyAndEndsTheReview) {
  QCoro::Task<void> applying = review->apply();
  QCoro::Task<void> discarding = review->discard();
  QCoro::Task<void> again = review->discard();
  // Awaited before the apply on purpose: the discard must itself hold back until the patch is in,
  // or c.txt would be missing below.
  await(std::move(discarding), 60000);
  await(std::move(again), 60000);
  await(std::move(applying), 60000);
  EXPECT_EQ(readText(sandbox.project() + "/c.txt"), "new\n");
  EXPECT_FALSE(QFileInfo::exists(review->directory()));
  EXPECT_TRUE(review->isDiscarded());
  EXPECT_EQ(developmentFailure(review->apply()), "This proposal has been discarded.");
  EXPECT_TRUE(sandbox.leftoverRoots().isEmpty());
}

TEST_F(ReviewTest, AMovedProjectIsRefused) {
  ASSERT_TRUE(QDir(sandbox.root()).rename("project", "moved"));
  // The old path still leads to the same files through the link, so a check that the path exists
  // would not notice the move.
  QFile::link(sandbox.root() + "/moved", sandbox.project());
  EXPECT_EQ(developmentFailure(review->apply()), "The project folder has moved. Reopen it and run the task again.");
  // Discarding still has to work when the project is no longer where it was.
  await(review->discard());
}

}  // namespace
}  // namespace vorlix::test
