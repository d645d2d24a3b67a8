/*
 * Checks the launch logo's geometry as plain numbers and then its painting on an image. A painter
 * is made from two values, progress and settle: progress turns the logo, and settle takes it from
 * spread and rippling at 0 to still at 1. The geometry tests recompute the expected points from
 * the node styles, and the paint test samples pixels at the points that geometry() returns, so it
 * relies on the geometry being right.
 */
#include "app/features/launch/brand_logo_painter.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vorlix {
namespace {

constexpr double kPi = std::numbers::pi;

double distanceOf(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

// How far point p lies from the line through a and b.
double offLine(QPointF p, QPointF a, QPointF b) {
  // The cross product of the line's direction with the vector from a to p, divided by the line's
  // length, gives the perpendicular distance. The two points must differ, or the division is by
  // zero.
  const QPointF d = b - a;
  return std::abs(d.x() * (p.y() - a.y()) - d.y() * (p.x() - a.x())) / std::hypot(d.x(), d.y());
}

// The radius is 0.26 of the shorter side, with that side capped at 400: 300 gives 78, 150 gives
// 39, and both 600 and 1080 give 104. The side field itself is not capped.
TEST(BrandLogoGeometry, LogoRadiusFollowsTheShorterSideUpTo400) {
  const struct {
    QSizeF size;
    double side;
    double logoRadius;
  } cases[] = {
      {{800, 600}, 600, 104},    // larger than 400 by 400: the radius stops at 104
      {{1920, 1080}, 1080, 104},
      {{300, 600}, 300, 78},     // narrower than high: the width decides
      {{400, 400}, 400, 104},
      {{200, 150}, 150, 39},
  };
  for (const auto& c : cases) {
    // The radius must not depend on the animation, so these sizes are measured in mid-turn and
    // unsettled.
    const BrandLogoGeometry g = BrandLogoPainter(0.3, 0).geometry(c.size);
    EXPECT_DOUBLE_EQ(g.side, c.side);
    EXPECT_NEAR(g.logoRadius, c.logoRadius, 1e-9) << c.size.width() << "x" << c.size.height();
    EXPECT_EQ(g.centre, QPointF(c.size.width() / 2, c.size.height() / 2));
    EXPECT_NEAR(g.centreRadius, 0.56 * c.logoRadius, 1e-9);
  }
}

TEST(BrandLogoGeometry, StillLogoIsUnrotatedAtFullScaleWithStraightConnectors) {
  const QSizeF size(800, 600);
  const BrandLogoGeometry g = BrandLogoPainter(1, 1).geometry(size);
  // The capped radius, 0.26 * 400, since the shorter side here is 600.
  const double R = 104;
  EXPECT_DOUBLE_EQ(g.scale, 1);
  for (size_t i = 0; i < 3; ++i) {
    const BrandLogoNode& style = BrandLogoPainter::nodes()[i];
    const auto& node = g.nodes[i];
    // A whole turn puts every node back at its own angle, drawn in to its distance.
    const QPointF expected =
        g.centre + QPointF(std::cos(style.angle), std::sin(style.angle)) * (R * style.distance / 2);
    EXPECT_NEAR(distanceOf(node.centre, expected), 0, 1e-9) << i;
    EXPECT_NEAR(node.radius, R * style.radius / 2, 1e-9);
    EXPECT_NEAR(node.connectorWidth, R * style.connector / 2, 1e-9);
    // Connectors start inside the centre disc, at about 40 of its 58 radius, and end inside the
    // node's disc at 0.64 of its radius, so no gap shows at either end.
    EXPECT_NEAR(distanceOf(node.connectorStart, g.centre), 0.3848 * R, 1e-9);
    EXPECT_NEAR(distanceOf(node.connectorEnd, node.centre), 0.64 * node.radius, 1e-9);
    // A control point at the midpoint of the two ends makes the curve a straight line.
    EXPECT_NEAR(distanceOf(node.connectorControl, (node.connectorStart + node.connectorEnd) / 2), 0,
                1e-9)
        << "connector " << i << " is not straight";
  }
}

TEST(BrandLogoGeometry, AnimatingLogoTurnsClockwiseSpreadsAndRipples) {
  const QSizeF size(600, 600);
  const double R = 104;
  const BrandLogoGeometry g = BrandLogoPainter(0.25, 0).geometry(size);
  EXPECT_DOUBLE_EQ(g.scale, 0.86);
  // Progress is a fraction of a whole turn, so 0.25 gives 2π * 0.25.
  EXPECT_DOUBLE_EQ(g.turn, kPi / 2);
  double largestRipple = 0;
  for (size_t i = 0; i < 3; ++i) {
    const BrandLogoNode& style = BrandLogoPainter::nodes()[i];
    const auto& node = g.nodes[i];
    // A quarter turn on a y-down canvas: clockwise on screen.
    const double angle = style.angle + kPi / 2;
    // Unsettled nodes stand 1.28 times further out than in the still logo.
    const QPointF expected =
        g.centre + QPointF(std::cos(angle), std::sin(angle)) * (R * style.distance * 1.28 / 2);
    EXPECT_NEAR(distanceOf(node.centre, expected), 0, 1e-9) << i;
    const double length = distanceOf(node.connectorStart, node.connectorEnd);
    // The bend depends on the turn and on the connector's length. For a length of 100 the sine is
    // that of π/2 + 0.4, about 0.92, so the control point lies about 0.78 connector widths off the
    // line.
    const double ripple = std::abs(std::sin(kPi / 2 + 0.004 * length)) * 0.85 * node.connectorWidth;
    EXPECT_NEAR(offLine(node.connectorControl, node.connectorStart, node.connectorEnd), ripple, 1e-9);
    largestRipple = std::max(largestRipple, ripple);
  }
  // Guards the loop above: if every expected ripple were near zero, straight connectors would pass
  // as well.
  EXPECT_GT(largestRipple, 1);
}

TEST(BrandLogoPainter, RepaintsOnlyWhenProgressOrSettleDiffers) {
  const BrandLogoPainter still(1, 1);
  EXPECT_FALSE(BrandLogoPainter(1, 1).shouldRepaint(still));
  EXPECT_TRUE(BrandLogoPainter(0.5, 1).shouldRepaint(still));
  EXPECT_TRUE(BrandLogoPainter(1, 0).shouldRepaint(still));
}

TEST(BrandLogoPainter, PaintsTheCentreAndTheNodesWhereTheGeometryPutsThem) {
  const QSize size(400, 400);
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  const BrandLogoPainter painter(1, 1);
  {
    // The painter lives in its own block so that it has finished with the image before pixels are
    // read.
    QPainter p(&image);
    painter.paint(&p, size);
  }
  const BrandLogoGeometry g = painter.geometry(size);

  const QColor centre = image.pixelColor(g.centre.toPoint());
  // Colours are compared by channel with a margin, not exactly, so gradients and antialiasing may
  // shift them a little.
  EXPECT_GT(centre.blue(), centre.red() + 40) << "the centre is not cyan";
  for (size_t i = 0; i < 3; ++i) {
    const QColor node = image.pixelColor(g.nodes[i].centre.toPoint());
    EXPECT_GT(node.red(), node.green() + 60) << "node " << i << " is not violet to pink";
  }
  // Far corners stay the background: the glow fades out inside 0.58 S.
  EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::white));
}

}  // namespace
}  // namespace vorlix
