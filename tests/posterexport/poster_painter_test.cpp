// The painter's geometry and helpers, read from what it lays out and paints (DejaVu Sans as the
// sans family, no golden images).
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

#include "app/features/referral/referral_poster_exporter.h"

namespace vorlix {
namespace {

using namespace poster_paint;

ReferralPosterElement element(const char* type, double width, double height) {
  ReferralPosterElement e = ReferralPosterElement::fallback(0);
  e.type = QString::fromLatin1(type);
  e.width = width;
  e.height = height;
  return e;
}

QRectF boxOf(const ReferralPosterElement& e) { return QRectF(-e.width / 2, -e.height / 2, e.width, e.height); }

TEST(PosterText, ATwoLineBoxEndsItsSecondLineWithAnEllipsis) {
  const double lineLimit = textLineLimit(100, 40, 1.25);
  ASSERT_EQ(lineLimit, 2);
  const QFont font = posterFont(QStringLiteral("sans"), 40, 700, 0);
  const PosterTextLayout layout = PosterTextLayout::layout(
      QStringLiteral("Ideas into impact, faster than ever before with every workspace"), font, 400, 50, 2,
      QStringLiteral("left"));
  ASSERT_EQ(layout.lines.size(), 2);
  EXPECT_TRUE(layout.lines[1].text.endsWith(QStringLiteral("\u2026"))) << layout.lines[1].text.toStdString();
  EXPECT_FALSE(layout.lines[0].text.endsWith(QStringLiteral("\u2026")));
  EXPECT_DOUBLE_EQ(layout.lines[0].top, 0);
  EXPECT_DOUBLE_EQ(layout.lines[1].top, 50);
  for (const PosterTextLine& line : layout.lines) EXPECT_LE(line.width, 400.5);
}

TEST(PosterText, LineLimits) {
  struct Case {
    double height, size, lineHeight;
    int lines;
  };
  const Case cases[] = {{58, 42, 1.15, 1}, {132, 54, 1.22, 2}, {10, 40, 1.2, 1}, {100, 40, 1.25, 2}, {150, 50, 1, 3}};
  for (const Case& c : cases) EXPECT_EQ(textLineLimit(c.height, c.size, c.lineHeight), c.lines) << c.height;
}

TEST(PosterText, AlignmentPlacesAShortLineWithinTheWidth) {
  const QFont font = posterFont(QStringLiteral("sans"), 30, 400, 0);
  const auto right = PosterTextLayout::layout(QStringLiteral("Scan"), font, 600, 36, 3, QStringLiteral("right"));
  ASSERT_EQ(right.lines.size(), 1);
  EXPECT_NEAR(right.lines[0].x + right.lines[0].width, 600, 0.01);
  const auto centre = PosterTextLayout::layout(QStringLiteral("Scan"), font, 600, 36, 3, QStringLiteral("center"));
  EXPECT_NEAR(centre.lines[0].x * 2 + centre.lines[0].width, 600, 0.01);
  const auto left = PosterTextLayout::layout(QStringLiteral("Scan\nme"), font, 600, 36, 3, QStringLiteral("justify"));
  ASSERT_EQ(left.lines.size(), 2);  // a line break starts a new line
  EXPECT_EQ(left.lines[0].x, 0);
  EXPECT_EQ(left.lines[1].text, "me");
}

TEST(PosterOffer, ATopAccentPushesTheInnerBoxDown) {
  ReferralPosterElement e = element("offer", 400, 200);
  e.padding = 20;
  e.offer.accentPosition = QStringLiteral("top");
  e.offer.accentThickness = 10;
  e.offer.accentInset = 16;
  e.offer.accentLength = 0.5;
  e.offer.accentGap = 12;
  const QRectF box = boxOf(e);
  const OfferGeometry g = offerGeometry(e, box);
  ASSERT_TRUE(g.bar.has_value());
  EXPECT_DOUBLE_EQ(g.bar->width(), 200);
  EXPECT_DOUBLE_EQ(g.bar->height(), 10);
  EXPECT_DOUBLE_EQ(g.bar->top(), box.top() + 16);
  EXPECT_DOUBLE_EQ(g.bar->center().x(), 0);
  EXPECT_DOUBLE_EQ(g.inner.top(), box.top() + 38);
  EXPECT_DOUBLE_EQ(g.inner.left(), box.left() + 20);
}

TEST(PosterOffer, TheDefaultOfferLeavesItsInnerBoxBesideTheBar) {
  ReferralPosterElement e = element("offer", 300, 252);
  e.padding = 52;
  const QRectF box = boxOf(e);
  const OfferGeometry g = offerGeometry(e, box);
  ASSERT_TRUE(g.bar.has_value());
  EXPECT_DOUBLE_EQ(g.bar->left(), box.left() + 24);
  EXPECT_DOUBLE_EQ(g.bar->width(), 8);
  EXPECT_NEAR(g.bar->height(), 163.8, 1e-9);
  EXPECT_DOUBLE_EQ(g.inner.width(), 196);
  EXPECT_DOUBLE_EQ(g.inner.height(), 148);
  e.offer.accentVisible = false;
  EXPECT_FALSE(offerGeometry(e, box).bar.has_value());
}

TEST(PosterQr, SquareQuietZoneIconAndPlate) {
  struct Case {
    double width, height, padding, margin, side, quiet, icon, plate;
  };
  const Case cases[] = {
      {300, 400, 50, 4, 200, 200 * 4 / 45.0, 40, 60},
      {640, 640, 40, 3, 560, 560 * 3 / 45.0, 112, 132},
      {10, 10, 40, 3, 8, 8 * 3 / 45.0, 1.6, 1.6 + 2 * 0.64},
      {500, 500, 0, 30, 500, 100, 100, 120},  // the quiet zone's cap
  };
  for (const Case& c : cases) {
    ReferralPosterElement e = element("qr", c.width, c.height);
    e.padding = c.padding;
    e.qr.margin = c.margin;
    const QrGeometry g = qrGeometry(e, boxOf(e));
    EXPECT_NEAR(g.square.width(), c.side, 1e-9) << c.width;
    EXPECT_NEAR(g.square.center().x(), 0, 1e-9);
    EXPECT_NEAR(g.quietZone, c.quiet, 1e-9) << c.width;
    EXPECT_NEAR(g.iconBox.width(), c.icon, 1e-9) << c.width;
    EXPECT_NEAR(g.plate.width(), c.plate, 1e-9) << c.width;
  }
  ReferralPosterElement e = element("qr", 300, 400);
  e.padding = 50;
  e.qr.margin = 4;
  EXPECT_NEAR(qrGeometry(e, boxOf(e)).quietZone, 17.78, 0.005);
}

TEST(PosterHelpers, Colours) {
  const std::pair<const char*, QRgb> cases[] = {
      {"#ff0000", 0xFFFF0000}, {"00ff00", 0xFF00FF00}, {"#1234567", 0xFF234567}, {"", 0xFFFFFFFF},
      {"#zz0000", 0xFFFFFFFF}, {"##ff0000", 0xFFFFFFFF},
  };
  for (const auto& [text, rgb] : cases) EXPECT_EQ(posterColor(QString::fromLatin1(text)).rgba(), rgb) << text;
}

TEST(PosterHelpers, FontWeights) {
  const std::pair<double, int> cases[] = {{650, 700}, {640, 600}, {0, 100}, {1000, 900}, {-300, 100}, {400, 400}, {849.9, 800}};
  for (const auto& [value, weight] : cases) EXPECT_EQ(fontWeight(value), weight) << value;
}

TEST(PosterHelpers, GradientsRunAlongTheAngle) {
  const QRectF rect(0, 0, 1080, 1440);
  struct Case {
    double angle;
    QPointF start, end;
  };
  const Case cases[] = {{0, {0, 720}, {1080, 720}}, {90, {540, 0}, {540, 1440}}, {180, {1080, 720}, {0, 720}}};
  for (const Case& c : cases) {
    const QLinearGradient g = linearGradient(rect, Qt::red, Qt::blue, c.angle);
    EXPECT_NEAR(g.start().x(), c.start.x(), 1e-6) << c.angle;
    EXPECT_NEAR(g.start().y(), c.start.y(), 1e-6) << c.angle;
    EXPECT_NEAR(g.finalStop().x(), c.end.x(), 1e-6) << c.angle;
    EXPECT_NEAR(g.finalStop().y(), c.end.y(), 1e-6) << c.angle;
  }
}

TEST(PosterHelpers, RoundedRectRadiusIsClamped) {
  const QRectF rect(0, 0, 100, 40);
  // A radius beyond half the short side gives a stadium: the corner point stays outside.
  const QPainterPath path = roundedRectPath(rect, 500);
  EXPECT_FALSE(path.contains(QPointF(1, 1)));
  EXPECT_TRUE(path.contains(QPointF(20, 2)));
  EXPECT_TRUE(roundedRectPath(rect, -5).contains(QPointF(0.5, 0.5)));
}

TEST(PosterFilename, SafeNames) {
  const std::pair<const char*, const char*> cases[] = {
      {" a  <b> .PNG", "a-b-.PNG"},
      {"\\/:*?\"<>|  ", "referral-poster.png"},
      {"", "referral-poster.png"},
      {"referral-x-y-z-poster.png", "referral-x-y-z-poster.png"},
      {"my poster", "my-poster.png"},
      {"a--b", "a-b.png"},
      {"Poster.Png", "Poster.Png"},
      {"a/b\tc", "a-b-c.png"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safeReferralPosterFilename(QString::fromLatin1(in)), out) << in;
}

// A poster of one element on a white canvas.
ReferralPosterDesign canvasWith(const ReferralPosterElement& e) {
  ReferralPosterDesign design;
  design.width = 600;
  design.height = 600;
  design.background.mode = QStringLiteral("solid");
  design.background.color = QStringLiteral("#ffffff");
  design.background.glow = false;
  design.elements = {e};
  return design;
}

ReferralPosterExportData exportData() {
  ReferralPosterExportData data;
  data.referralUrl = QStringLiteral("https://vorlix.local/invite/DEMO?x=1");
  return data;
}

int darkness(QRgb pixel) { return 255 - qGray(pixel); }

TEST(PosterPaint, HalfOpacityHalvesTheElementAndItsShadow) {
  ReferralPosterElement e = element("image", 200, 200);
  e.x = 200;
  e.y = 150;
  e.backgroundColor = QStringLiteral("#000000");
  e.backgroundOpacity = 1;
  const ReferralPosterExportData data = exportData();
  const PosterAssetMap none;
  const QImage full = paintReferralPoster(data, canvasWith(e), none);
  e.opacity = 0.5;
  const QImage half = paintReferralPoster(data, canvasWith(e), none);
  const QPoint inside(300, 250);
  const QPoint shadow(300, 355);  // 5 below the box: the shadow moved down by 6
  EXPECT_EQ(darkness(full.pixel(inside)), 255);
  EXPECT_NEAR(darkness(half.pixel(inside)), 128, 2);
  ASSERT_GT(darkness(full.pixel(shadow)), 20);
  EXPECT_NEAR(darkness(half.pixel(shadow)), darkness(full.pixel(shadow)) / 2.0, 3);
  EXPECT_EQ(full.size(), QSize(600, 600));
}

TEST(PosterPaint, ACustomIconWithoutAReferenceHasNoPlate) {
  ReferralPosterElement e = element("qr", 400, 400);
  e.x = 100;
  e.y = 100;
  e.padding = 0;
  e.qr.shadow = false;
  e.qr.iconBackgroundColor = QStringLiteral("#ff0000");
  e.qr.iconPadding = 20;
  QImage iconImage(10, 10, QImage::Format_ARGB32_Premultiplied);
  iconImage.fill(Qt::blue);
  PosterAssetMap assets;
  assets.emplace(QString::fromLatin1(kPosterBrandIconReference), PosterAsset::raster(iconImage));
  const ReferralPosterExportData data = exportData();
  // The plate's edge between the symbol and the icon: 10 above the icon box.
  const QrGeometry g = qrGeometry(e, boxOf(e));
  const QPoint plate(300, int(300 + g.iconBox.top() - 10));
  const QImage brand = paintReferralPoster(data, canvasWith(e), assets);
  EXPECT_EQ(brand.pixel(plate), 0xFFFF0000);
  EXPECT_EQ(brand.pixel(300, 300), 0xFF0000FF);
  e.qr.iconSource = QStringLiteral("custom");
  e.qr.iconUrl.clear();
  const QImage custom = paintReferralPoster(data, canvasWith(e), assets);
  EXPECT_NE(custom.pixel(plate), 0xFFFF0000);
  EXPECT_NE(custom.pixel(300, 300), 0xFF0000FF);
}

TEST(PosterPaint, ALinkTooLongForTheLevelFailsThePaint) {
  ReferralPosterElement e = element("qr", 400, 400);
  ReferralPosterExportData data = exportData();
  data.referralUrl = QStringLiteral("https://vorlix.local/?q=") + QString(1400, QLatin1Char('z'));
  EXPECT_THROW(paintReferralPoster(data, canvasWith(e), {}), ReferralPosterException);
  e.qr.errorCorrectionLevel = QStringLiteral("L");  // 2953 bytes fit at level L
  EXPECT_NO_THROW(paintReferralPoster(data, canvasWith(e), {}));
}

TEST(PosterPaint, RightAlignedTextEndsAtTheBoxRightEdge) {
  ReferralPosterElement e = element("text", 400, 100);
  e.x = 100;
  e.y = 100;
  e.padding = 0;
  e.fontSize = 40;
  e.lineHeight = 1.25;
  e.color = QStringLiteral("#000000");
  e.textAlign = QStringLiteral("right");
  e.content = {{QStringLiteral("en"), QStringLiteral("Scan")}};
  const QImage image = paintReferralPoster(exportData(), canvasWith(e), {});
  int rightmost = -1, topmost = 600;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (darkness(image.pixel(x, y)) > 60) {
        rightmost = std::max(rightmost, x);
        topmost = std::min(topmost, y);
      }
    }
  }
  EXPECT_GE(rightmost, 500 - 6);
  EXPECT_LE(rightmost, 500);
  EXPECT_GE(topmost, 100);  // the first line's top at the box's top
  EXPECT_LT(topmost, 100 + 20);
}

TEST(PosterPaint, GradientTextTurnsWithItsElement) {
  ReferralPosterElement e = element("text", 400, 100);
  e.x = 100;
  e.y = 250;  // centre (300, 300)
  e.padding = 0;
  e.fontSize = 80;
  e.lineHeight = 1.25;
  e.textFillMode = QStringLiteral("gradient");
  e.textGradientFrom = QStringLiteral("#ff0000");
  e.textGradientTo = QStringLiteral("#0000ff");
  e.textGradientAngle = 0;
  e.content = {{QStringLiteral("en"), QString(8, QChar(0x2588))}};  // full blocks
  const auto redness = [](QRgb p) { return qRed(p) - qBlue(p); };
  const QImage flat = paintReferralPoster(exportData(), canvasWith(e), {});
  EXPECT_GT(redness(flat.pixel(120, 290)), 100);   // left: the "from" colour
  EXPECT_LT(redness(flat.pixel(380, 290)), 0);     // towards the right: blue
  e.rotation = 90;
  const QImage turned = paintReferralPoster(exportData(), canvasWith(e), {});
  EXPECT_GT(redness(turned.pixel(310, 120)), 100);  // the left end now at the top
  EXPECT_LT(redness(turned.pixel(310, 380)), 0);
}

TEST(PosterPaint, RotationTurnsAnElementAboutItsCentre) {
  ReferralPosterElement e = element("text", 300, 100);
  e.x = 150;
  e.y = 250;  // centre (300, 300)
  e.backgroundColor = QStringLiteral("#000000");
  e.backgroundOpacity = 1;
  e.content.clear();
  e.rotation = 90;
  const QImage image = paintReferralPoster(exportData(), canvasWith(e), {});
  EXPECT_EQ(darkness(image.pixel(300, 170)), 255);  // now 300 high
  EXPECT_EQ(darkness(image.pixel(300, 430)), 255);
  EXPECT_EQ(darkness(image.pixel(180, 300)), 0);  // and only 100 wide
  EXPECT_EQ(darkness(image.pixel(420, 300)), 0);
}

}  // namespace
}  // namespace vorlix
