#include "app/core/theme/app_icon.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <gtest/gtest.h>

namespace vorlix {
namespace {

// How many pixels of the image are close to the colour (ignoring alpha blending at edges).
int pixelsNear(const QImage& image, const QColor& color, int tolerance = 40) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() > 200 && std::abs(c.red() - color.red()) <= tolerance &&
          std::abs(c.green() - color.green()) <= tolerance &&
          std::abs(c.blue() - color.blue()) <= tolerance) {
        ++n;
      }
    }
  }
  return n;
}

QRect inkBounds(const QImage& image) {
  QRect r;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) > 0) r |= QRect(x, y, 1, 1);
    }
  }
  return r;
}

TEST(AppIcon, FontLoadsFromResourcesWithTheCitedGlyphs) {
  ASSERT_TRUE(AppIcon::isAvailable());
  EXPECT_EQ(AppIcon::fontFamily().toLower(), QStringLiteral("lucide"));
  for (char32_t cp : {LucideGlyph::check, LucideGlyph::chevronDown, LucideGlyph::chevronLeft,
                      LucideGlyph::chevronRight, LucideGlyph::chevronUp, LucideGlyph::circleAlert,
                      LucideGlyph::info, LucideGlyph::circleCheck}) {
    EXPECT_TRUE(AppIcon::hasGlyph(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // A gap in the font's map: nothing is drawn from other fonts either.
  EXPECT_FALSE(AppIcon::hasGlyph(0xE075));
}

TEST(AppIcon, PaintDrawsTheGlyphCentredInTheColour) {
  QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    AppIcon::paint(&p, QRectF(0, 0, 48, 48), LucideGlyph::circleCheck, QColor(0xDC, 0x26, 0x26));
  }
  EXPECT_GT(pixelsNear(image, QColor(0xDC, 0x26, 0x26)), 40);
  // The circle fills most of the box and sits in its middle.
  const QRect ink = inkBounds(image);
  EXPECT_GT(ink.width(), 30);
  EXPECT_GT(ink.height(), 30);
  EXPECT_NEAR(ink.center().x(), 24, 3);
  EXPECT_NEAR(ink.center().y(), 24, 3);
}

TEST(AppIcon, IconTakesItsColourFromThePaletteWhenPainted) {
  const QPalette saved = QApplication::palette();
  QPalette palette = saved;
  palette.setColor(QPalette::Active, QPalette::WindowText, QColor(0x11, 0x88, 0x11));
  palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x88, 0x11, 0x88));
  QApplication::setPalette(palette);

  const QIcon icon = AppIcon::icon(LucideGlyph::check);
  const QImage normal = icon.pixmap(QSize(32, 32)).toImage();
  const QImage disabled = icon.pixmap(QSize(32, 32), QIcon::Disabled).toImage();
  EXPECT_GT(pixelsNear(normal, QColor(0x11, 0x88, 0x11)), 10);
  EXPECT_EQ(pixelsNear(normal, QColor(0x88, 0x11, 0x88)), 0);
  EXPECT_GT(pixelsNear(disabled, QColor(0x88, 0x11, 0x88)), 10);

  // The same icon follows a later palette.
  palette.setColor(QPalette::Active, QPalette::WindowText, QColor(0x11, 0x11, 0xEE));
  QApplication::setPalette(palette);
  EXPECT_GT(pixelsNear(icon.pixmap(QSize(32, 32)).toImage(), QColor(0x11, 0x11, 0xEE)), 10);
  QApplication::setPalette(saved);
}

TEST(AppIcon, FixedColourIconFadesWhenDisabled) {
  const QIcon icon = AppIcon::icon(LucideGlyph::info, QColor(0, 0, 255));
  const QImage normal = icon.pixmap(QSize(24, 24)).toImage();
  const QImage disabled = icon.pixmap(QSize(24, 24), QIcon::Disabled).toImage();
  int maxNormal = 0, maxDisabled = 0;
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 24; ++x) {
      maxNormal = std::max(maxNormal, qAlpha(normal.pixel(x, y)));
      maxDisabled = std::max(maxDisabled, qAlpha(disabled.pixel(x, y)));
    }
  }
  EXPECT_GT(maxNormal, 200);
  EXPECT_NEAR(maxDisabled, 0.38 * maxNormal, 20);
}

}  // namespace
}  // namespace vorlix
