#include <QApplication>
#include <QDir>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/core/version/app_version_gate.h"
#include "app/core/theme/theme_controller.h"
#include "app/platform/app_dialog.h"
#include "app/platform/motion.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"
#include "tests/ui/ui_test_window.h"

namespace vorlix {
namespace {

// Pictures of the update dialogs for a person to look at after a run.
class AppVersionScreenshot : public ::testing::TestWithParam<Brightness> {};

TEST_P(AppVersionScreenshot, UpdateDialogs) {
  setAnimationsDisabledOverride(true);
  const QString suffix = GetParam() == Brightness::dark ? QStringLiteral("_dark") : QString();
  ThemeController theme(GetParam(), 0);
  theme.install(qApp);
  const QDir dir = test::artifactsDir(QStringLiteral("version"));
  for (const bool force : {false, true}) {
    test::UiTestWindow ui(QSize(900, 640));
    theme.provide(ui.window.get());
    AppVersionUpdate update;
    update.force = force;
    update.latestVersion = QStringLiteral("1.4.0");
    update.latestBuildNumber = 31;
    update.releaseNotes = QStringLiteral("Faster start.\nThe chat keeps its place after a reconnect.");
    update.downloadUrl = QStringLiteral("ftp://not-allowed.example/v");
    Route* route = pushAppDialog(ui.home, [update](QWidget* parent) {
      return new AppVersionUpdateDialog(update, [](QUrl) -> QCoro::Task<bool> { co_return true; }, parent);
    });
    test::pumpEvents(20);
    auto* dialog = route->entry()->findChild<AppVersionUpdateDialog*>();
    ASSERT_NE(dialog, nullptr);
    if (force) {
      test::drive::click(dialog->findChild<QPushButton*>(QString::fromLatin1(AppVersionUpdateDialog::kUpdateNowName)));
      ASSERT_TRUE(test::waitUntil([&] { return dialog->openFailed(); }));
      test::pumpEvents(30);
    }
    const QString name = force ? QStringLiteral("update_forced_failed%1.png") : QStringLiteral("update_optional%1.png");
    EXPECT_TRUE(ui.window->grab().save(dir.filePath(name.arg(suffix))));
  }
  theme.uninstall();
  setAnimationsDisabledOverride(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Themes, AppVersionScreenshot, ::testing::Values(Brightness::light, Brightness::dark));

}  // namespace
}  // namespace vorlix
