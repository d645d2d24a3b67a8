#include "app/platform/system/app_lifecycle.h"
#include "tests/support/test_helpers.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

namespace vorlix {
namespace {

struct LifecycleCase {
  const char* name;
  std::vector<Qt::ApplicationState> states;
  int resumes;
};

class AppLifecycleTest : public ::testing::TestWithParam<LifecycleCase> {};

TEST_P(AppLifecycleTest, ResumesOnlyWhenActiveAgain) {
  AppLifecycle lifecycle(Qt::ApplicationInactive, nullptr);  // not yet active since start
  QSignalSpy resumed(&lifecycle, &AppLifecycle::resumed);
  for (Qt::ApplicationState state : GetParam().states) lifecycle.applyState(state);
  EXPECT_EQ(resumed.count(), GetParam().resumes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppLifecycleTest,
    ::testing::Values(
        LifecycleCase{"firstActivationIsNoResume", {Qt::ApplicationActive}, 0},
        LifecycleCase{"backFromInactive", {Qt::ApplicationActive, Qt::ApplicationInactive, Qt::ApplicationActive}, 1},
        LifecycleCase{"backFromHidden", {Qt::ApplicationActive, Qt::ApplicationHidden, Qt::ApplicationActive}, 1},
        LifecycleCase{"severalStepsAwayIsOneResume",
                      {Qt::ApplicationActive, Qt::ApplicationInactive, Qt::ApplicationHidden,
                       Qt::ApplicationSuspended, Qt::ApplicationActive},
                      1},
        LifecycleCase{"repeatedActiveIsNoResume", {Qt::ApplicationActive, Qt::ApplicationActive}, 0},
        LifecycleCase{"twice",
                      {Qt::ApplicationActive, Qt::ApplicationInactive, Qt::ApplicationActive,
                       Qt::ApplicationInactive, Qt::ApplicationActive},
                      2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppLifecycle, FollowsTheApplicationsStateSignal) {
  QWidget window;
  window.show();
  window.activateWindow();
  ASSERT_TRUE(test::waitUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
  AppLifecycle lifecycle;
  EXPECT_EQ(lifecycle.state(), Qt::ApplicationActive);
  QSignalSpy resumed(&lifecycle, &AppLifecycle::resumed);
  // The offscreen platform never leaves the active state by itself, so the platform's
  // notifications are sent the way QGuiApplication sends them.
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  emit app->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_EQ(lifecycle.state(), Qt::ApplicationInactive);
  EXPECT_EQ(resumed.count(), 0);
  emit app->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(resumed.count(), 1);
}

}  // namespace
}  // namespace vorlix
