// Pictures of the consent dialog (details open) and of the sharing page, for a person to look
// at after a run.

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/legal/sharing_disclosure_section.h"
#include "app/platform/motion.h"
#include "tests/consent/consent_test_support.h"

namespace vorlix::test {
namespace {

struct ScreenshotCase {
  const char* name;
  Brightness brightness;
  bool chinese;
};

class ConsentScreenshot : public ConsentFixture, public ::testing::WithParamInterface<ScreenshotCase> {};

TEST_P(ConsentScreenshot, DialogAndPage) {
  setAnimationsDisabledOverride(true);
  const ScreenshotCase& c = GetParam();
  ThemeController theme(c.brightness, 0);
  theme.install(qApp);
  theme.provide(window.window.get());
  if (c.chinese) new AppStringsScope(window.window.get(), chineseStrings);
  const QDir dir = artifactsDir(QStringLiteral("consent"));
  const QString suffix = QString::fromLatin1(c.name);

  auto pending = start(controller->authorize());
  AiSharingDialog* dialog = window.waitForDialog();
  ASSERT_NE(dialog, nullptr);
  pumpEvents(30);
  EXPECT_TRUE(window.window->grab().save(dir.filePath(QStringLiteral("dialog_%1.png").arg(suffix))));
  window.clickCentre(dialog->detailsToggle());
  pumpEvents(60);
  EXPECT_TRUE(window.window->grab().save(dir.filePath(QStringLiteral("dialog_details_%1.png").arg(suffix))));
  window.clickCentre(dialog->allowButton());
  ASSERT_TRUE(waitUntil([&] { return pending->done; }));

  auto* page = new AiSharingPage(*controller);
  window.navigator->pushRoute(page);
  ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
  pumpEvents(60);
  EXPECT_TRUE(window.window->grab().save(dir.filePath(QStringLiteral("page_%1.png").arg(suffix))));
  auto* list = page->findChild<QScrollArea*>(QStringLiteral("ai-sharing-list"));
  // Scrolled halfway down with the wheel.
  QScrollBar* bar = list->verticalScrollBar();
  for (int i = 0; i < 100 && bar->value() < bar->maximum() / 2; ++i) drive::wheel(list->viewport(), -1);
  pumpEvents(30);
  EXPECT_TRUE(window.window->grab().save(dir.filePath(QStringLiteral("page_middle_%1.png").arg(suffix))));
  theme.uninstall();
  setAnimationsDisabledOverride(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Looks, ConsentScreenshot,
                         ::testing::Values(ScreenshotCase{"light", Brightness::light, false},
                                           ScreenshotCase{"dark_zh", Brightness::dark, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlix::test
