// The stage as a person reaches it: the workspace's stage 1 with the deck's header and cards.
#include <QPushButton>
#include <QTest>

#include "tests/tovarocast/tovaro_cast_fixture.h"

namespace vorlix::test {
namespace {

TEST_F(TovaroCastTest, StageOneShowsTheDeckHeaderAndTheAssetsCard) {
  cast = seedDemoTovaroCast(env.platform.state(), org);
  TovaroWorkspaceEnvironment environment;
  environment.lifecycle = &lifecycle;
  TovaroWorkspacePage page(await(service->project(org, cast.projectId)), await(service->session(org)), *service,
                           *env.session, environment);
  page.resize(1200, 800);
  page.show();
  page.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
  TovaroWorkspacePageState& state = page.state();
  idle(state);
  ASSERT_NE(steady<QPushButton>(&page, QStringLiteral("tovaro-nav-stage-1")), nullptr);
  pressNamed(&page, QStringLiteral("tovaro-nav-stage-1"));
  ASSERT_TRUE(waitUntil([&] { return page.findChild<QWidget*>(QStringLiteral("tovaro-asset-card-asset-mei")); }));
  EXPECT_NE(page.findChild<QWidget*>(QStringLiteral("character-tools:asset-mei")), nullptr);
  auto* scenes = steady<QPushButton>(&page, QStringLiteral("tovaro-asset-deck-scenes"));
  ASSERT_NE(scenes, nullptr);
  EXPECT_EQ(scenes->text(), QStringLiteral("Scenes 1"));
  pressNamed(&page, QStringLiteral("tovaro-asset-deck-scenes"));
  ASSERT_TRUE(waitUntil([&] { return page.findChild<QWidget*>(QStringLiteral("tovaro-asset-card-asset-hall")); }));
  EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("character-tools:asset-hall")), nullptr);

  // Typing goes into the draft; the card updates in place around the field, and the deck's
  // index entry takes the new name.
  auto* field = steady<QLineEdit>(&page, QStringLiteral("asset-hall:name"));
  ASSERT_NE(field, nullptr);
  typeAtEnd(field, QStringLiteral(" B"));
  EXPECT_EQ(page.findChild<QLineEdit*>(QStringLiteral("asset-hall:name")), field);
  EXPECT_EQ(field->text(), QStringLiteral("Palace hall B"));
  EXPECT_EQ(drive::focused(), field);
  EXPECT_EQ(state.draft["scenes"][0]["name"], "Palace hall B");
  auto* entry = page.findChild<QPushButton*>(QStringLiteral("tovaro-card-0"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->text(), QStringLiteral("Palace hall B"));
}

}  // namespace
}  // namespace vorlix::test
