#include <QLabel>

#include "app/features/studio/studio_service.h"
#include "app/features/studio/studio_story_workspace_page.h"
#include "tests/studioassets/assets_section_fixture.h"
#include "tests/support/standin/demo_world.h"

namespace vorlix::test {
namespace {

// The story page of a project in its assets stage shows the section and runs its actions.
TEST_F(AssetsSectionTest, TheStoryPageOpensTheAssetsStageOnItsSection) {
  seed();
  StudioService service(*env.api, clock);
  StudioStoryWorkspaceOptions options;
  options.panelPollInterval = std::chrono::hours(1);
  auto* page = new StudioStoryWorkspacePage(project(), service, options);
  ui.navigator->pushRoute(page);
  ASSERT_TRUE(waitUntil([&] { return page->findChild<QWidget*>(QStringLiteral("studio-assets-card-asset-boat")) != nullptr; }));
  EXPECT_EQ(page->stage(), StudioStoryWorkspacePage::Stage::assets);
  EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("studio-assets-overview")), nullptr);
  EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("studio-workflow-continue")), nullptr);
  pressSettled(named(page, QStringLiteral("studio-assets-extract")), QStringLiteral("studio-assets-extract"));
  ASSERT_TRUE(waitUntil([&] { return page->findChild<QWidget*>(QStringLiteral("studio-assets-card-asset-old-tom")) != nullptr; }));
  EXPECT_EQ(count("POST", QStringLiteral("/commands/extract-story-assets")), 1u);
}

// The running app's demo: Harbor Lights waits in its assets stage with every kind of asset.
TEST_F(AssetsSectionTest, TheDemoWorldSeedsHarborLightsInTheAssetsStage) {
  StandInPlatformState& state = env.platform.state();
  const StandInDemoWorld world = seedDemoWorld(state);
  StandInStudioProject* harbor = nullptr;
  for (StandInStudioProject& p : state.feature<StandInStudio>().org(world.personalOrgId).projects) {
    // The fixture's own project of that name may share the organisation.
    if (p.record.value("title", std::string()) == "Harbor Lights" && p.id() != projectId) harbor = &p;
  }
  ASSERT_NE(harbor, nullptr);
  EXPECT_EQ(harbor->record["lastStageKey"], "assets");
  QStringList types;
  for (const Json& asset : harbor->workspace["assets"]) types.append(QString::fromStdString(asset.value("assetType", std::string())));
  for (const char* type : {"character", "scene", "prop", "style", "vehicle"}) EXPECT_TRUE(types.contains(QLatin1String(type))) << type;
  EXPECT_FALSE(harbor->stageReads[QStringLiteral("assets/missing")]["missingAssets"].empty());
  EXPECT_EQ(harbor->stageReads[QStringLiteral("visual-bible")]["workspace"]["currentRevision"]["id"], "vb-rev-1");
  EXPECT_FALSE(harbor->stageReads[QStringLiteral("style-previews")]["preview"]["images"].empty());
  // The storyboard stage's reads are still there.
  EXPECT_TRUE(harbor->stageReads.count(QStringLiteral("storyboard-workspace")));
}

}  // namespace
}  // namespace vorlix::test
