#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <QApplication>

#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/platform/app_dialog.h"
#include "app/platform/app_modal.h"
#include "app/platform/motion.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"
#include "tests/ui/ui_test_window.h"

namespace vorlix {
namespace {

// Pictures of a dialog beside the button that opened it with a toast, and of a modal, for a
// person to look at after a run.
class OverlayScreenshot : public ::testing::TestWithParam<Brightness> {};

TEST_P(OverlayScreenshot, DialogToastAndModal) {
  setAnimationsDisabledOverride(true);
  const QString suffix = GetParam() == Brightness::dark ? QStringLiteral("_dark") : QString();
  ThemeController theme(GetParam(), 0);
  theme.install(qApp);
  test::UiTestWindow ui(QSize(900, 640));
  theme.provide(ui.window.get());
  auto* button = new QPushButton(QStringLiteral("Delete project"), ui.home);
  button->setGeometry(60, 80, 160, 40);
  button->show();
  auto* share = new QPushButton(QStringLiteral("Share"), ui.home);
  share->setGeometry(520, 80, 120, 40);
  share->show();

  test::drive::click(button);
  pushAppDialog(button, [](QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 16);
    auto* text = new QLabel(QStringLiteral("Delete this project? Its files stay in storage."), box);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(new QPushButton(QStringLiteral("Cancel"), box));
    row->addWidget(new QPushButton(QStringLiteral("Delete"), box));
    column->addLayout(row);
    return box;
  });
  AppToast::show(ui.home, QStringLiteral("Report submitted for safety review."),
                 AppToastTone::success);
  test::pumpEvents(30);

  const QDir dir = test::artifactsDir(QStringLiteral("ui"));
  EXPECT_TRUE(ui.window->grab().save(dir.filePath(QStringLiteral("overlay_dialog_toast%1.png").arg(suffix))));

  // Outside the dialog, over the Share button: the press closes the dialog...
  QWidget* barrier = ui.navigator->currentRoute()->entry();
  test::drive::click(barrier, barrier->mapFromGlobal(share->mapToGlobal(share->rect().center())));
  test::drive::click(share);  // ...and the next one reaches the button, which anchors the modal
  pushDesktopModal(share, [](QWidget* parent) {
    auto* body = new QLabel(QStringLiteral("A modal beside the Share button"), parent);
    body->setMargin(24);
    return body;
  });
  test::pumpEvents(30);
  EXPECT_TRUE(ui.window->grab().save(dir.filePath(QStringLiteral("overlay_modal%1.png").arg(suffix))));
  AppToast::hide();
  setAnimationsDisabledOverride(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Themes, OverlayScreenshot,
                         ::testing::Values(Brightness::light, Brightness::dark),
                         [](const auto& info) {
                           return std::string(info.param == Brightness::dark ? "dark" : "light");
                         });

}  // namespace
}  // namespace vorlix
