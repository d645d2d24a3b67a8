#include <QScopeGuard>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/theme/appearance_controller.h"
#include "app/features/developer/developer_page.h"
#include "app/features/billing/billing_page.h"
#include "app/features/onboarding/service_activation_page.h"
#include "app/features/permissions/permission_management_page.h"
#include "app/features/referral/referral_rewards_page.h"
#include "app/platform/system/method_channel.h"
#include "app/platform/system/preferences.h"
#include "app/platform/system/system_appearance.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

// The root's settings destination map holds the pages this build has, in the map's order: the
// billing centre, the permissions page (listed by the settings only outside desktop mode), the plans page, the
// dashboard, the developer hub and the referral rewards.
TEST(RootSettings, DestinationMapHoldsThePagesThatExist) {
  MemoryPreferences preferences;
  FixedSystemAppearance system{false, QLocale(QLocale::English)};
  DrevikAppearanceController appearance{preferences, system};
  test::MemorySecureStore keyring;
  MethodChannelRegistry channels;
  DrevikApp app{envDevConfig(), preferences, appearance, DrevikApp::Host{&channels, nullptr, &keyring},
                DrevikApp::Timing{30, 10, 2000}};
  // The session start-up reads the keyring; the app is not torn down in the middle of it.
  const auto started = qScopeGuard([&app] {
    EXPECT_TRUE(test::waitUntil([&app] { return app.startup().isFinished(); }, 10000));
  });
  EXPECT_EQ(app.settingsPageBuilders().keys(),
            (QList<SettingsDestination>{SettingsDestination::help, SettingsDestination::billing,
                                        SettingsDestination::accountDeletion,
                                        SettingsDestination::permissions, SettingsDestination::plan,
                                        SettingsDestination::dashboard, SettingsDestination::usage,
                                        SettingsDestination::developer, SettingsDestination::memberQuotas,
                                        SettingsDestination::auditLog, SettingsDestination::referral}));
  std::unique_ptr<QWidget> rewards(app.settingsPageBuilders().value(SettingsDestination::referral)(nullptr));
  EXPECT_NE(qobject_cast<ReferralRewardsPage*>(rewards.get()), nullptr);
  std::unique_ptr<QWidget> page(app.settingsPageBuilders().value(SettingsDestination::permissions)(nullptr));
  EXPECT_NE(qobject_cast<PermissionManagementPage*>(page.get()), nullptr);
  std::unique_ptr<QWidget> developer(app.settingsPageBuilders().value(SettingsDestination::developer)(nullptr));
  EXPECT_NE(qobject_cast<DeveloperPage*>(developer.get()), nullptr);
  std::unique_ptr<QWidget> plans(app.settingsPageBuilders().value(SettingsDestination::plan)(nullptr));
  EXPECT_NE(qobject_cast<ServiceActivationPage*>(plans.get()), nullptr);
  std::unique_ptr<QWidget> billing(app.settingsPageBuilders().value(SettingsDestination::billing)(nullptr));
  EXPECT_NE(qobject_cast<BillingPage*>(billing.get()), nullptr);
}

TEST(SettingsDestinationNames, TextForm) {
  EXPECT_EQ(toString(SettingsDestination::plan), "SettingsDestination.plan");
  EXPECT_EQ(toString(SettingsDestination::memberQuotas), "SettingsDestination.memberQuotas");
  EXPECT_EQ(toString(SettingsDestination::sharing), "SettingsDestination.sharing");
  SettingsPageBuilders builders;
  builders.insert(SettingsDestination::help, [](QWidget*) { return nullptr; });
  builders.insert(SettingsDestination::billing, [](QWidget*) { return nullptr; });
  builders.insert(SettingsDestination::help, [](QWidget*) { return new QWidget; });
  builders.insert(SettingsDestination::plan, {});
  EXPECT_EQ(builders.keys(), (QList<SettingsDestination>{SettingsDestination::help, SettingsDestination::billing}));
  std::unique_ptr<QWidget> help(builders.value(SettingsDestination::help)(nullptr));
  EXPECT_NE(help, nullptr);
}

}  // namespace
}  // namespace vorlix
