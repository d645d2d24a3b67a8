// The plans page reached as a person reaches it in the whole app: signed in as the demo
// account, from the rail's "Subscription management" and from the settings.
#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/theme/appearance_controller.h"
#include "app/features/billing/billing_page.h"
#include "app/features/chat/chat_page.h"
#include "app/features/onboarding/service_activation_page.h"
#include "app/features/shell/app_drawer.h"
#include "app/features/shell/chat_shell_page.h"
#include "app/platform/desktop/desktop_chat_layout.h"
#include "app/platform/desktop/desktop_navigation_rail.h"
#include "app/platform/system/preferences.h"
#include "app/platform/system/system_appearance.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/billing_routes.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"
#include "tests/support/whole_app.h"

namespace vorlix {
namespace {

namespace drive = test::drive;

class PlansRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The billing centre lets an administrator manage the plan.
    const QString personal = whole.personalOrgId();
    whole.platform.state().feature<test::StandInBilling>().account(whole.platform.state(), personal).role =
        QStringLiteral("admin");
    ASSERT_TRUE(whole.start());
    ASSERT_TRUE(whole.signIn());
    app = whole.app.get();
    root = whole.root;
    shell = whole.shell;
  }

  void TearDown() override { EXPECT_TRUE(whole.closeWhenIdle()); }

  ServiceActivationPage* shownPage() {
    ServiceActivationPage* page = nullptr;
    test::waitUntil([&] {
      page = root->findChild<ServiceActivationPage*>();
      return page && page->isVisible() && page->loadsEnded() >= 1;
    });
    return page;
  }

  test::WholeApp whole;
  DrevikApp* app = nullptr;
  QWidget* root = nullptr;
  ChatShellPage* shell = nullptr;
};

// One app for every way in: an app torn down while its chat page still loads leaves the chat
// service's work behind, so the app is made once and closed only when its chat page is idle.
TEST_F(PlansRootTest, RailOpenerAndSettingsReachThePlansPage) {
  // The rail's "Subscription management" pushes the page on the plan destination.
  QAbstractButton* entry = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    for (QAbstractButton* b : shell->findChildren<QAbstractButton*>()) {
      if (b->isVisible() && (b->toolTip() == QLatin1String("Subscription management") ||
                             b->accessibleName() == QLatin1String("Subscription management"))) {
        entry = b;
      }
    }
    return entry != nullptr;
  }));
  drive::click(entry);
  ServiceActivationPage* page = shownPage();
  ASSERT_TRUE(page);
  Navigator* navigator = Navigator::maybeOf(page);
  ASSERT_TRUE(navigator);
  EXPECT_EQ(railDestinationOf(navigator->currentRoute()), DesktopRailDestination::plan);
  EXPECT_TRUE(whole.platform.server().waitForRequests("GET", QStringLiteral("/api/plans"), 1));
  navigator->pop();
  ASSERT_TRUE(test::waitUntil([&] { return root->findChild<ServiceActivationPage*>() == nullptr; }));

  // The opener completes when the page closes.
  bool closed = false;
  launch([](DrevikApp* a, bool* done) -> QCoro::Task<void> {
    co_await a->openServiceActivation(nullptr);
    *done = true;
  }(app, &closed));
  page = shownPage();
  ASSERT_TRUE(page);
  EXPECT_FALSE(closed);
  Navigator::maybeOf(page)->pop();
  EXPECT_TRUE(test::waitUntil([&] { return closed; }));
  ASSERT_TRUE(test::waitUntil([&] { return root->findChild<ServiceActivationPage*>() == nullptr; }));

  // The settings list the plan and open it.
  ASSERT_TRUE(whole.openSettingsEntry(QStringLiteral("plan")));
  ASSERT_TRUE(shownPage());

  // The billing centre's Manage plan opens the plans page and reloads once it is closed.
  QWidget* billingEntry = root->findChild<QWidget*>(QStringLiteral("settings-entry-billing"));
  ASSERT_TRUE(billingEntry && billingEntry->isVisible());
  drive::scrollIntoView(billingEntry);
  drive::click(billingEntry);
  BillingPage* billing = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    billing = root->findChild<BillingPage*>();
    return billing && billing->isVisible() && billing->loadsEnded() >= 1 && !billing->isLoading();
  }, 8000));
  QAbstractButton* manage = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    manage = billing->findChild<QAbstractButton*>(QStringLiteral("billing-manage-plan"));
    return manage && manage->isVisible();
  })) << billing->summary().has_value() << billing->errorMessage().value_or("-").toStdString()
      << (manage ? "found" : "none");
  const int ended = billing->loadsEnded();
  QCoreApplication::processEvents();  // the settled layout
  drive::scrollIntoView(manage);
  drive::click(manage);
  ServiceActivationPage* plans = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    for (ServiceActivationPage* p : root->findChildren<ServiceActivationPage*>()) {
      if (p->isVisible() && Navigator::maybeOf(p) && Navigator::maybeOf(p)->currentRoute() &&
          Navigator::maybeOf(p)->currentRoute()->entry() == p) {
        plans = p;
      }
    }
    return plans != nullptr;
  }));
  EXPECT_TRUE(billing->isBusy());
  Navigator::maybeOf(plans)->pop();
  ASSERT_TRUE(test::waitUntil([&] { return billing->loadsEnded() > ended && !billing->isBusy(); }, 8000));
}

}  // namespace
}  // namespace vorlix
