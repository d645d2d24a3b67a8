/*
 * Runs the dark-mode and reduced-motion readers against a fake settings portal on the real session
 * bus. A test stores a value, creates the reader, and turns the event loop until the asynchronous
 * reply arrives; announce() then plays the part of a user changing the desktop setting. The tests
 * are skipped where the bus or the portal's name is not available.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/platform/reduced_motion.h"
#include "app/platform/system/system_appearance.h"
#include "tests/launch/fake_settings_portal.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kInterface = QStringLiteral("org.gnome.desktop.interface");

class DesktopSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The switch would override the desktop for every test here, so it is removed first. The flag
    // is kept beside the value because qgetenv alone does not separate a variable set to nothing
    // from one that is unset.
    savedSwitch_ = qgetenv("VORLIX_REDUCED_MOTION");
    hadSwitch_ = qEnvironmentVariableIsSet("VORLIX_REDUCED_MOTION");
    qunsetenv("VORLIX_REDUCED_MOTION");
    if (!portal_.start()) GTEST_SKIP() << "no session bus, or a desktop portal already runs";
  }
  void TearDown() override {
    // Restores only a switch that was set before, so a test that sets it itself has to unset it
    // again.
    if (hadSwitch_) qputenv("VORLIX_REDUCED_MOTION", savedSwitch_);
  }

  test::FakeSettingsPortal portal_;
  QByteArray savedSwitch_;
  bool hadSwitch_ = false;
};

TEST_F(DesktopSettingsTest, DarkModeComesFromThePortalsColourSchemeAndFollowsIt) {
  // In this setting 1 means prefer dark and 2 means prefer light.
  portal_.set(kAppearance, QStringLiteral("color-scheme"), QVariant::fromValue(1u));
  DesktopSystemAppearance appearance;
  QSignalSpy changed(&appearance, &SystemAppearance::changed);
  ASSERT_TRUE(test::waitUntil([&] { return appearance.colorScheme().has_value(); }, 3000));
  EXPECT_TRUE(appearance.prefersDark());
  // The first reply counts as a change, since the scheme was unknown until it arrived.
  EXPECT_EQ(changed.count(), 1);

  portal_.announce(kAppearance, QStringLiteral("color-scheme"), QVariant::fromValue(2u));
  ASSERT_TRUE(test::waitUntil([&] { return appearance.colorScheme() == 2u; }, 3000));
  EXPECT_FALSE(appearance.prefersDark());
  EXPECT_EQ(changed.count(), 2);

  // Other keys of the namespace are not the colour scheme.
  portal_.announce(kAppearance, QStringLiteral("accent-color"), QVariant::fromValue(1u));
  // Nothing should happen, so there is no condition to wait for; the events are given time to
  // arrive before the value is checked again.
  test::pumpEvents(100);
  EXPECT_EQ(appearance.colorScheme(), 2u);
}

TEST_F(DesktopSettingsTest, NoColourSchemeLeavesThePaletteToDecide) {
  DesktopSystemAppearance appearance;
  // A read counted by the portal shows that the question was asked; the extra 100 ms lets the
  // error reply get back to the reader.
  ASSERT_TRUE(test::waitUntil([&] { return portal_.reads() > 0; }, 3000));
  test::pumpEvents(100);
  EXPECT_FALSE(appearance.colorScheme().has_value());
  EXPECT_FALSE(appearance.prefersDark());  // the offscreen platform's palette is light
}

TEST_F(DesktopSettingsTest, ReducedMotionFollowsGnomeEnableAnimations) {
  // The desktop's flag has the opposite sense: false for enable-animations means animations are
  // disabled.
  portal_.set(kInterface, QStringLiteral("enable-animations"), false);
  auto motion = ReducedMotion::fromDesktop();
  QSignalSpy changed(motion.get(), &ReducedMotion::changed);
  ASSERT_TRUE(test::waitUntil([&] { return motion->animationsDisabled(); }, 3000));

  portal_.announce(kInterface, QStringLiteral("enable-animations"), true);
  ASSERT_TRUE(test::waitUntil([&] { return !motion->animationsDisabled(); }, 3000));
  EXPECT_EQ(changed.count(), 2);

  // The override wins over the desktop, and gives it back when cleared.
  motion->setOverride(true);
  EXPECT_TRUE(motion->animationsDisabled());
  portal_.announce(kInterface, QStringLiteral("enable-animations"), true);
  test::pumpEvents(100);
  EXPECT_TRUE(motion->animationsDisabled());
  motion->setOverride(std::nullopt);
  EXPECT_FALSE(motion->animationsDisabled());
  // The four changes are the first reply, the announced true, the override and its removal. The
  // announcement made under the override adds none, as the result stayed the same.
  EXPECT_EQ(changed.count(), 4);
}

TEST_F(DesktopSettingsTest, EnvironmentSwitchFixesReducedMotion) {
  portal_.set(kInterface, QStringLiteral("enable-animations"), true);
  qputenv("VORLIX_REDUCED_MOTION", "1");
  auto motion = ReducedMotion::fromDesktop();
  // Removed as soon as the object exists: the switch is read at creation, and its effect must last
  // without it. Zero reads then show that the portal, which would have allowed animations, was not
  // even asked.
  qunsetenv("VORLIX_REDUCED_MOTION");
  test::pumpEvents(150);
  EXPECT_TRUE(motion->animationsDisabled());
  EXPECT_EQ(portal_.reads(), 0);
}

}  // namespace
}  // namespace vorlix
