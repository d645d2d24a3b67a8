#include <QImage>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/core/theme/theme_controller.h"
#include "app/features/launch/launch_animation_page.h"
#include "app/platform/reduced_motion.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

// The launch screen in both themes: the still logo (animations disabled) and an animating
// frame, saved for a person to look at.
TEST(LaunchScreenshot, LightAndDark) {
  const struct {
    Brightness brightness;
    const char* name;
  } themes[] = {{Brightness::light, "light"}, {Brightness::dark, "dark"}};
  const QDir dir = test::artifactsDir(QStringLiteral("launch"));

  for (const auto& theme : themes) {
    for (const bool still : {true, false}) {
      ThemeController controller(theme.brightness, 0);
      QWidget host;
      controller.provide(&host);
      auto* layout = new QVBoxLayout(&host);
      layout->setContentsMargins(0, 0, 0, 0);
      ReducedMotion motion(still);
      auto* page = new LaunchAnimationPage(std::nullopt, &motion, 1100);
      layout->addWidget(page);
      host.resize(960, 600);
      host.show();
      if (still) {
        test::pumpEvents(30);
      } else {
        ASSERT_TRUE(test::waitUntil(
            [&] { return page->logoView()->logoPainter().progress() > 0.3; }, 3000));
      }

      const QImage shot = host.grab().toImage();
      const QString file = dir.filePath(QStringLiteral("launch_%1%2.png")
                                            .arg(QString::fromLatin1(theme.name),
                                                 still ? QString() : QStringLiteral("_animating")));
      ASSERT_TRUE(shot.save(file)) << file.toStdString();

      // The page background is the theme's surface; the logo sits in the middle.
      const QColor surface = controller.theme().colors.surface;
      EXPECT_EQ(shot.pixelColor(3, 3).rgb(), surface.rgb()) << theme.name;
      const QColor middle = shot.pixelColor(shot.width() / 2, shot.height() / 2);
      EXPECT_GT(middle.blue(), middle.red() + 40) << theme.name;
    }
  }
}

}  // namespace
}  // namespace vorlix
