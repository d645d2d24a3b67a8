// The docs reached as a person reaches them in the whole app: signed in as the demo account,
// Settings, "Developer", then the hub's docs button.
#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/theme/appearance_controller.h"
#include "app/features/developer/developer_page.h"
#include "app/features/developer_docs/developer_docs_page.h"
#include "app/features/shell/app_drawer.h"
#include "app/features/shell/chat_shell_page.h"
#include "app/platform/desktop/desktop_navigation_rail.h"
#include "app/platform/page_scaffold.h"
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

// Walks through the whole app, from signing in over Settings and the developer hub to the
// integration guide, and checks that the page opened has the right slug, title and web address.
// Each step needs the one before it, so a failed step ends the test. The widgets appear some time
// after a click, which is why they are looked up again on every poll.
TEST(DevDocsRootTest, TheHubsDocsButtonOpensTheIntegrationGuide) {
  test::WholeApp whole;
  // Fills the demo account's organization before the app starts, so the hub and the guide find its
  // data on their first load.
  test::seedDemoDeveloper(whole.platform.state(), whole.personalOrgId(), QDateTime::currentDateTimeUtc());
  ASSERT_TRUE(whole.start(QSize(1280, 760)));
  ASSERT_TRUE(whole.signIn(QStringLiteral("menu.developer")));
  const QString base = whole.platform.baseUrl().toString();
  QWidget* root = whole.root;

  ASSERT_TRUE(whole.openSettingsEntry(QStringLiteral("developer")));
  QAbstractButton* docsButton = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    docsButton = root->findChild<QAbstractButton*>(QStringLiteral("developer-docs-button"));
    return docsButton && docsButton->isVisible();
  }));
  test::drive::scrollIntoView(docsButton);
  test::drive::click(docsButton);
  QWidget* detail = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    // Hidden pages are skipped, so detail is the page on show.
    for (QWidget* w : root->findChildren<QWidget*>(QStringLiteral("devdocs-detail"))) {
      if (w->isVisible()) detail = w;
    }
    return detail != nullptr;
  }));
  EXPECT_EQ(detail->property("slug").toString(), "api-key/integration-guide");
  EXPECT_EQ(detail->findChild<AppBar*>()->title(), "Integration guide");
  // Opened by slug and not from the docs list, the page has its web address under /docs.
  EXPECT_EQ(detail->property("webUrl").toUrl().toString(), base + "/docs/api-key/integration-guide");
  // The guide loads its own data after the page is there, so this wait gets a longer limit, 10000.
  EXPECT_TRUE(test::waitUntil([&] {
    QWidget* guide = detail->findChild<QWidget*>(QStringLiteral("devdocs-guide-data"));
    return guide && guide->isVisible();
  }, 10000));
}

}  // namespace
}  // namespace vorlix
