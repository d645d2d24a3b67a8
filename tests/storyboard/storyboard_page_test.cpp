#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/features/studio/studio_service.h"
#include "app/features/studio/studio_story_workflow_panel.h"
#include "app/features/studio/studio_story_workspace_page.h"
#include "tests/history/history_fixture.h"
#include "tests/storyworkflow/settled_press.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/standin/studio_routes.h"
#include "tests/support/test_clock.h"
#include "tests/ui/ui_test_window.h"

namespace vorlix::test {
namespace {

using Stage = StudioStoryWorkspacePage::Stage;

// The story project page reaches the storyboard section in its storyboard stage.
TEST(StoryboardPage, TheStoryboardStageShowsTheSectionAndContinuesToFilm) {
  TestClock clock;
  SignedInSession env;
  UiTestWindow ui{QSize(1200, 900)};
  env.signIn();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  StudioService service(*env.api, clock);
  StandInStudioProject& made = env.platform.state().feature<StandInStudio>().org(env.personalOrgId)
                                   .addProject(QStringLiteral("Harbor Lights"), clock.now());
  made.record["lastStageKey"] = "storyboard";
  seedStoryboardStage(made);
  FakeFileDialogs dialogs;
  StudioStoryWorkspaceOptions options;
  options.dialogs = &dialogs;
  options.jobPollInterval = std::chrono::milliseconds(20);
  options.panelPollInterval = std::chrono::milliseconds(30);
  auto* page = new StudioStoryWorkspacePage(StudioProject::fromJson(made.record), service, options);
  ui.navigator->pushRoute(page);
  ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
  EXPECT_EQ(page->stage(), Stage::storyboard);
  ASSERT_TRUE(waitUntil([&] { return page->findChild<QWidget*>(QStringLiteral("studio-workflow-group-group-3")) != nullptr; }));
  EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("studio-workflow-generate-storyboard")), nullptr);
  EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("studio-workflow-preflight")), nullptr);

  auto* next = page->findChild<QPushButton*>(QStringLiteral("studio-workflow-continue"));
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->text(), QStringLiteral("Continue to film"));
  pressSettled(named(page, QStringLiteral("studio-workflow-continue")), QStringLiteral("studio-workflow-continue"));
  ASSERT_TRUE(waitUntil([&] { return page->stage() == Stage::film; }));
}

}  // namespace
}  // namespace vorlix::test
