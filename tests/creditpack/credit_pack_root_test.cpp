// The credit-pack route reached as a person reaches it in the whole app: the demo account
// switches to its credit-pack organisation and opens "Subscription management".
#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/theme/appearance_controller.h"
#include "app/features/chat/chat_page.h"
#include "app/features/onboarding/service_activation_page.h"
#include "app/features/shell/chat_shell_page.h"
#include "app/platform/system/preferences.h"
#include "app/platform/system/system_appearance.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/billing_routes.h"
#include "tests/support/standin/plans_routes.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"
#include "tests/support/whole_app.h"

namespace vorlix {
namespace {

TEST(CreditPackRootTest, TheDemoCreditPackOrganisationShowsItsSubscription) {
  test::WholeApp whole;
  const test::StandInAccount& demo = whole.demo;
  const QString accountId = demo.id;
  test::seedDemoBilling(whole.platform.state(), accountId);
  test::seedDemoCreditPackSubscription(whole.platform.state(), accountId);
  QString studio;
  for (const test::StandInOrganization& org : whole.platform.state().organizations) {
    if (org.slug == QLatin1String("credit-studio")) studio = org.id;
  }
  ASSERT_FALSE(studio.isEmpty());
  ASSERT_TRUE(whole.start(QSize(1280, 760)));
  ASSERT_TRUE(whole.signIn());
  DrevikApp* app = whole.app.get();
  QWidget* root = whole.root;
  ChatShellPage* shell = whole.shell;
  test::await(app->authSession().switchOrg(studio));
  ASSERT_EQ(app->authSession().currentOrgId(), studio);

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
  test::drive::click(entry);
  ServiceActivationPage* page = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    page = root->findChild<ServiceActivationPage*>();
    return page && page->isVisible() && page->isCreditPackMode() && !page->isLoading() && !page->creditOffers().isEmpty();
  }, 8000));
  QStringList offers;
  for (const CreditOffer& offer : page->creditOffers()) offers.append(offer.id);
  EXPECT_EQ(offers, QStringList({"credits-500", "credits-1000", "credits-2000"}));
  auto* provider = page->findChild<QLabel*>(QStringLiteral("credit-pack-provider"));
  ASSERT_TRUE(provider);
  EXPECT_EQ(provider->text(), "Current subscription managed by Web");
  auto* renewal = page->findChild<QAbstractButton*>(QStringLiteral("credit-pack-renewal"));
  ASSERT_TRUE(renewal && renewal->isVisible());
  EXPECT_EQ(renewal->accessibleName(), "Turn off auto-renewal");
  auto* upgrade = page->findChild<QAbstractButton*>(QStringLiteral("credit-pack-change-credits-2000"));
  ASSERT_TRUE(upgrade);
  EXPECT_EQ(upgrade->accessibleName(), "Upgrade now: pay USD 9.6, get 1000 more credits");

  EXPECT_TRUE(whole.closeWhenIdle());
}

}  // namespace
}  // namespace vorlix
