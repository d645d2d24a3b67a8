// The hub reached as a person reaches it in the whole app: signed in as the demo account, the
// studio entry of the rail.
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/theme/appearance_controller.h"
#include "app/features/shell/app_drawer.h"
#include "app/features/shell/chat_shell_page.h"
#include "app/features/studio/studio_page.h"
#include "app/platform/desktop/desktop_navigation_rail.h"
#include "app/platform/system/preferences.h"
#include "app/platform/system/system_appearance.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/studio_routes.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"
#include "tests/support/whole_app.h"

namespace vorlix {
namespace {

TEST(StudioRootTest, TheRailOpensTheStudioHubWithTheDemoCreations) {
  test::WholeApp whole;
  const QString org = whole.personalOrgId();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  test::seedDemoStudio(whole.platform.state(), org, now);
  test::seedDemoStudioLibrary(whole.platform.state(), org, now);
  ASSERT_TRUE(whole.start(QSize(1280, 800)));
  ASSERT_TRUE(whole.signIn(QStringLiteral("menu.studio")));
  QWidget* root = whole.root;
  ChatShellPage* shell = whole.shell;

  DesktopRailButton* entry = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    for (QWidget* w : shell->drawer()->rail()->destinations()) {
      auto* b = qobject_cast<DesktopRailButton*>(w);
      if (b && b->label() == QLatin1String("Drama Studio") && b->isVisible()) entry = b;
    }
    return entry != nullptr;
  }));
  test::drive::click(entry);
  StudioPage* page = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    page = root->findChild<StudioPage*>();
    return page && page->isVisible();
  }));
  ASSERT_TRUE(test::waitUntil([&] {
    QWidget* card = page->findChild<QWidget*>(StudioPageKeys::canvas(page->workspace() ? page->workspace()->canvases.value(0).id : QString()));
    return page->workspace() && card && card->isVisible();
  }, 10000));
  // The first server page of 12 holds the two projects the story studio does not list.
  EXPECT_EQ(page->workspace()->projects.size(), 10);
  EXPECT_TRUE(page->workspace()->projectCursor.has_value());
  // The app gives the hub its short-drama projects page, so the hub shows its card.
  QWidget* tovaroCard = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    tovaroCard = page->findChild<QWidget*>(QStringLiteral("studio-open-tovaro"));
    return tovaroCard && tovaroCard->isVisible();
  }));
  EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("studio-history-bar")), nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return root->findChildren<QGraphicsOpacityEffect*>().isEmpty(); }));
  QImage shot(root->size(), QImage::Format_ARGB32);
  shot.fill(Qt::white);
  root->render(&shot);
  shot.save(test::artifactsDir(QStringLiteral("studiohub")).filePath(QStringLiteral("studio_hub_in_app.png")));

  // Its card opens the project list of the current organisation.
  test::drive::click(tovaroCard);
  QWidget* list = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    list = root->findChild<QWidget*>(QStringLiteral("tovaro-projects"));
    return list && list->isVisible();
  }));
  ASSERT_TRUE(test::waitUntil([&] {
    QWidget* create = list->findChild<QWidget*>(QStringLiteral("tovaro-create"));
    return create && create->isVisible();
  }, 10000));
}

}  // namespace
}  // namespace vorlix
