/*
 * Feeds drawn 32 × 32 logos to the accent picker and compares the colour it returns, or the
 * absence of one. Each fixture is a function from pixel to colour, painted into an image and
 * passed through one parameterised check. The fixtures sit on both sides of the limits for the
 * ring, opacity and near-white, and two further tests cover the choice within a bucket and the
 * asynchronous path.
 */
#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "app/features/marketplace/marketplace_logo_accent.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

using Fill = std::function<QColor(int x, int y)>;

// A 32 × 32 logo whose pixel (x, y) is fill(x, y): the reduction then keeps every pixel.
QImage logo(const Fill& fill) {
  QImage image(32, 32, QImage::Format_ARGB32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) image.setPixelColor(x, y, fill(x, y));
  }
  return image;
}

// A square outline one pixel wide from 2 to 29: four sides of 28 pixels sharing four corners, so 4
// * 28 - 4 = 108.
bool onRing(int x, int y) {
  return x >= 2 && x <= 29 && y >= 2 && y <= 29 && (x == 2 || y == 2 || x == 29 || y == 29);
}
bool inGlyph(int x, int y) { return x >= 8 && x < 24 && y >= 8 && y < 24; }

const QColor kBlue(37, 99, 235);
const QColor kOrange(249, 115, 22);

// Blue on the first n ring pixels in row order, an orange glyph, transparent elsewhere.
Fill ringOf(int n) {
  return [n](int x, int y) {
    if (onRing(x, y)) {
      // Ends up as the pixel's rank among the ring pixels in row order. For n = 56 the top row
      // takes ranks 0 to 27, and the two side pixels of rows 3 to 16 take 28 to 55.
      int index = 0;
      for (int yy = 2; yy <= 29; ++yy) {
        for (int xx = 2; xx <= 29; ++xx) {
          if (!onRing(xx, yy)) continue;
          if (xx == x && yy == y) return index < n ? kBlue : QColor(0, 0, 0, 0);
          ++index;
        }
      }
    }
    return inGlyph(x, y) ? kOrange : QColor(0, 0, 0, 0);
  };
}

struct AccentCase {
  const char* name;
  Fill fill;
  std::optional<QColor> expected;
};

class LogoAccentCases : public ::testing::TestWithParam<AccentCase> {};

TEST_P(LogoAccentCases, PicksTheFrameOrTheCommonestColour) {
  const AccentCase& c = GetParam();
  const std::optional<QColor> accent = marketplaceLogoAccent(logo(c.fill));
  // Both must agree before either is dereferenced; when both are empty there is nothing more to
  // compare.
  ASSERT_EQ(accent.has_value(), c.expected.has_value()) << c.name;
  if (!accent) return;
  EXPECT_EQ(accent->rgba(), c.expected->rgba()) << c.name << " got " << accent->name().toStdString();
  EXPECT_EQ(accent->alpha(), 255);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, LogoAccentCases,
    ::testing::Values(
        AccentCase{"blue frame around an orange glyph",
                   [](int x, int y) { return inGlyph(x, y) ? kOrange : kBlue; }, kBlue},
        AccentCase{"orange glyph on white",
                   [](int x, int y) { return inGlyph(x, y) ? kOrange : QColor(Qt::white); }, kOrange},
        AccentCase{"near-white ring over 60 red and 40 green body pixels",
                   [](int x, int y) {
                     if (onRing(x, y) || x < 10 || y < 10 || y > 20) return QColor(240, 240, 240);
                     const int i = (y - 10) * 10 + (x - 10);  // 0..109 inside a 10 × 11 block
                     // Has to come before i is used: at (20, 10) i would be 10 and the pixel would
                     // turn red.
                     if (x >= 20) return QColor(240, 240, 240);
                     // Rows 10 to 15 are red and 16 to 19 green; row 20 goes back to the
                     // background.
                     if (i < 60) return QColor(220, 20, 20);
                     if (i < 100) return QColor(20, 200, 20);
                     return QColor(240, 240, 240);
                   },
                   QColor(220, 20, 20)},
        AccentCase{"every pixel at alpha 200",
                   [](int, int) { return QColor(37, 99, 235, 200); }, std::nullopt},
        AccentCase{"fully transparent", [](int, int) { return QColor(0, 0, 0, 0); }, std::nullopt},
        AccentCase{"all white", [](int, int) { return QColor(Qt::white); }, std::nullopt},
        AccentCase{"alpha 224 counts, 223 does not",
                   [](int, int y) {
                     // Both colours fill 512 pixels and red comes first in row order, so neither
                     // count nor order favours blue.
                     return y < 16 ? QColor(200, 0, 0, 223) : QColor(0, 0, 200, 224);
                   },
                   QColor(0, 0, 200)},
        AccentCase{"(235, 235, 234) is body, (235, 235, 235) is not",
                   [](int x, int y) {
                     // A checkerboard with 512 pixels of each shade, starting with the excluded
                     // one at (0, 0).
                     return (x + y) % 2 == 0 ? QColor(235, 235, 235) : QColor(235, 235, 234);
                   },
                   QColor(235, 235, 234)},
        // The ring has 108 pixels: a colour on exactly 56 of them wins; on 55 the body decides.
        AccentCase{"ring winner of exactly 56", ringOf(56), kBlue},
        AccentCase{"ring winner of 55", ringOf(55), kOrange},
        AccentCase{"equal body counts go to the bucket created first",
                   [](int x, int y) {
                     if (y < 2 || y > 29 || x < 2 || x > 29) return QColor(0, 0, 0, 0);
                     // With border and ring transparent, 26 × 26 pixels remain: rows 3 to 15 and
                     // rows 16 to 28 are 13 each, so 338 pixels per colour.
                     if (onRing(x, y)) return QColor(0, 0, 0, 0);
                     return y < 16 ? QColor(10, 150, 10) : QColor(150, 10, 10);
                   },
                   QColor(10, 150, 10)}));

TEST(LogoAccent, FirstColourOfTheBucketIsTheRepresentative) {
  // Two shades in one bucket: the first pixel's exact colour is the answer, not an average.
  const QImage image = logo([](int x, int y) {
    // Pixel (0, 0) holds the darker shade; an average would be (50, 110, 240).
    return (x + y) % 2 == 0 ? QColor(40, 100, 230) : QColor(60, 120, 250);
  });
  EXPECT_EQ(marketplaceLogoAccent(image)->rgb(), QColor(40, 100, 230).rgb());
}

TEST(LogoAccent, LargeLogosAreReducedAndAnalysedOffTheUiThread) {
  QImage big(512, 300, QImage::Format_ARGB32);
  big.fill(kBlue);
  QFuture<std::optional<QColor>> future = marketplaceLogoAccentAsync(big);
  ASSERT_TRUE(test::waitUntil([&] { return future.isFinished(); }));
  ASSERT_TRUE(future.result().has_value());
  EXPECT_EQ(future.result()->rgb(), kBlue.rgb());
  // A null image has no pixel to count and gives no accent.
  EXPECT_FALSE(marketplaceLogoAccent(QImage()).has_value());
}

}  // namespace
}  // namespace vorlix
