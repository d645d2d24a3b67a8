// The developer hub reached as a person reaches it in the whole app: signed in as the demo
// account, Settings from the rail, then "Developer".
#include <QAbstractButton>
#include <QImage>
#include <QGraphicsOpacityEffect>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/theme/appearance_controller.h"
#include "app/features/developer/developer_page.h"
#include "app/features/shell/app_drawer.h"
#include "app/features/shell/chat_shell_page.h"
#include "app/platform/desktop/desktop_navigation_rail.h"
#include "app/platform/system/preferences.h"
#include "app/platform/system/system_appearance.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/developer_routes.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"
#include "tests/support/whole_app.h"

namespace vorlix {
namespace {

TEST(DeveloperRootTest, SettingsOpenTheDeveloperHub) {
  test::WholeApp whole;
  // Seeded before the app starts, so the keys exist by the time the section asks for them.
  test::seedDemoDeveloper(whole.platform.state(), whole.personalOrgId(), QDateTime::currentDateTimeUtc());
  ASSERT_TRUE(whole.start(QSize(1280, 760)));
  ASSERT_TRUE(whole.signIn(QStringLiteral("menu.developer")));
  QWidget* root = whole.root;

  ASSERT_TRUE(whole.openSettingsEntry(QStringLiteral("developer")));
  DeveloperPage* page = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    // The page may be in the tree before it is on show, so both are awaited. The pointer found
    // here is used after the wait.
    page = root->findChild<DeveloperPage*>();
    return page && page->isVisible();
  }));
  auto* keysTab = page->findChild<QAbstractButton*>(QStringLiteral("developer-api-keys-tab"));
  ASSERT_TRUE(keysTab);
  test::drive::click(keysTab);
  ASSERT_TRUE(test::waitUntil([&] {
    QWidget* card = page->findChild<QWidget*>(QStringLiteral("api-key-card-demo-key-ci"));
    return card && card->isVisible();
  }, 10000));
  // An opacity effect still in the tree means a fade is under way, so the picture waits until none
  // is left.
  ASSERT_TRUE(test::waitUntil([&] { return root->findChildren<QGraphicsOpacityEffect*>().isEmpty(); }));
  // Rendered over white: the window chrome's translucent parts grab as black.
  QImage shot(root->size(), QImage::Format_ARGB32);
  shot.fill(Qt::white);
  root->render(&shot);
  shot.save(test::artifactsDir(QStringLiteral("developer")).filePath(QStringLiteral("developer_in_app.png")));
}

}  // namespace
}  // namespace vorlix
