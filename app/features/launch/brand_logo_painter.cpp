/*
 * Draws an animated logo in two stages. geometry() turns canvas size, progress and settle into
 * positions, radii and curve points, and paint() hands these to the helpers, which add only
 * colours, gradients and fixed proportions. The nodes of the geometry and the style table are
 * matched by index, so both must keep the same order. Layers are painted from back to front, and
 * the circles hide the ends of the connectors.
 */
#include "app/features/launch/brand_logo_painter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorlix {
namespace {

// The logo's own colours: a brand mark keeps them in both themes.
const QColor kCyan = QColor::fromRgba(0xFF12B4D9);
const QColor kCyanLight = QColor::fromRgba(0xFFE0F7FA);
const QColor kViolet = QColor::fromRgba(0xFF8B5CF6);
const QColor kFuchsia = QColor::fromRgba(0xFFD946EF);
const QColor kPink = QColor::fromRgba(0xFFEC4899);

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(alpha));
  return colour;
}

// The point of box at the alignment (x, y): -1 is the left/top edge, 1 the right/bottom.
QPointF aligned(const QRectF& box, double x, double y) {
  return box.center() + QPointF(x * box.width() / 2, y * box.height() / 2);
}

QRectF squareAround(const QPointF& centre, double side) {
  return QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side);
}

// Leaves its pen and brush set on the painter, so a later drawing step has to set its own.
void fillCircle(QPainter* painter, const QPointF& centre, double radius, const QBrush& brush) {
  painter->setPen(Qt::NoPen);
  painter->setBrush(brush);
  painter->drawEllipse(centre, radius, radius);
}

// A radial gradient over box: centred at the alignment, reaching half the box's shorter side.
QRadialGradient radialOver(const QRectF& box, double alignX, double alignY) {
  return QRadialGradient(aligned(box, alignX, alignY), std::min(box.width(), box.height()) / 2);
}

void paintBackgroundGlow(QPainter* painter, const BrandLogoGeometry& g) {
  // The box gives a gradient radius of 0.58 of the side, the same as the circle's, so the glow
  // reaches full transparency exactly at its edge.
  const QRectF box = squareAround(g.centre, 1.16 * g.side);
  QRadialGradient gradient = radialOver(box, 0, 0);
  gradient.setColorAt(0, QColor::fromRgba(0x3312B4D9));
  gradient.setColorAt(0.42, QColor::fromRgba(0x228B5CF6));
  gradient.setColorAt(1, QColor::fromRgba(0x00FFFFFF));
  fillCircle(painter, g.centre, 0.58 * g.side, gradient);
}

void paintOrbitTrace(QPainter* painter, const BrandLogoGeometry& g) {
  painter->save();
  painter->translate(g.centre);
  // QPainter rotates in degrees, so 0.12 radians become about 6.9. The tilt does not depend on
  // progress: the trace stands still while the nodes move.
  painter->rotate(0.12 * 180 / std::numbers::pi);
  QPen pen(withAlpha(kCyan, 0.14), 2.5);
  pen.setCapStyle(Qt::RoundCap);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  painter->drawEllipse(QPointF(0, 0), 1.43 * g.logoRadius / 2, 1.71 * g.logoRadius / 2);
  painter->restore();
}

void paintConnector(QPainter* painter, const BrandLogoGeometry::Node& node,
                    const BrandLogoNode& style) {
  QPainterPath path(node.connectorStart);
  path.quadTo(node.connectorControl, node.connectorEnd);

  // Normalised because the node may lie left of or above the centre. The gradient therefore runs
  // from left to right on the canvas, not from the centre to the node.
  const QRectF box = QRectF(node.connectorStart, node.connectorEnd).normalized();
  const QColor from = withAlpha(style.start, 0.86);
  const QColor to = withAlpha(style.end, 0.86);
  QBrush brush(to);
  // A vertical connector has no width to spread a gradient over and keeps the plain end colour.
  if (box.width() > 1e-9) {
    QLinearGradient gradient(aligned(box, -1, 0), aligned(box, 1, 0));
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    brush = QBrush(gradient);
  }
  QPen pen(brush, node.connectorWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  painter->drawPath(path);
}

void paintCenterCircle(QPainter* painter, const BrandLogoGeometry& g) {
  const double c = g.centreRadius;
  // The gradient reaches 1.7 c but the circle only 1.2 c, so the glow ends while still faintly
  // visible, at an alpha of about 0.08. The body then covers all but the outer ring of 0.2 c.
  const QRectF glowBox = squareAround(g.centre, 2 * c + 2 * 0.7 * c);
  QRadialGradient glow = radialOver(glowBox, 0, 0);
  glow.setColorAt(0, withAlpha(kCyan, 0.26));
  glow.setColorAt(1, withAlpha(kCyan, 0));
  fillCircle(painter, g.centre, 1.2 * c, glow);

  // The gradient's centre is moved up and to the left, which puts the light spot there.
  QRadialGradient body = radialOver(squareAround(g.centre, 2 * c), -0.35, -0.45);
  body.setColorAt(0, kCyanLight);
  body.setColorAt(1, kCyan);
  fillCircle(painter, g.centre, c, body);
}

void paintNodeCircle(QPainter* painter, const BrandLogoGeometry::Node& node,
                     const BrandLogoNode& style) {
  const double r = node.radius;
  QRadialGradient glow = radialOver(squareAround(node.centre, 2 * r + 2 * 0.64 * r), 0, 0);
  glow.setColorAt(0, withAlpha(style.end, 0.24));
  glow.setColorAt(1, withAlpha(style.end, 0));
  fillCircle(painter, node.centre, 1.2 * r, glow);

  QRadialGradient body = radialOver(squareAround(node.centre, 2 * r), -0.3, -0.4);
  body.setColorAt(0, style.start);
  // Repeating the start colour keeps the inner 46% of the gradient flat before it blends into the
  // end colour.
  body.setColorAt(0.46, style.start);
  body.setColorAt(1, style.end);
  fillCircle(painter, node.centre, r, body);
}

}  // namespace

const std::array<BrandLogoNode, 3>& BrandLogoPainter::nodes() {
  // The values follow the field order of BrandLogoNode, in which the end colour comes before the
  // start colour.
  static const std::array<BrandLogoNode, 3> table{{
      {-2.78, 0.16, 1.54, kFuchsia, 0.29, kViolet},
      {-0.22, 0.18, 1.50, kPink, 0.34, kViolet},
      {2.08, 0.22, 1.78, kPink, 0.42, kFuchsia},
  }};
  return table;
}

BrandLogoGeometry BrandLogoPainter::geometry(const QSizeF& size) const {
  BrandLogoGeometry g;
  g.side = std::min(size.width(), size.height());
  g.centre = QPointF(size.width() / 2, size.height() / 2);
  // The logo stops growing at a side of 400: 300 gives a radius of 78, while 400 and 1000 both
  // give 104.
  g.logoRadius = 0.26 * std::min(g.side, 400.0);
  g.scale = 0.86 + 0.14 * settle_;
  // Progress 0 and 1 differ by a full turn, so the cycle closes without a jump.
  g.turn = 2 * std::numbers::pi * progress_;
  g.centreRadius = 0.56 * g.logoRadius;

  const double R = g.logoRadius;
  // Nodes stand 28% further out while animating and move in as settle reaches 1. With R = 104, the
  // first node's distance goes from about 102.5 to 80.1.
  const double spread = 1.28 - 0.28 * settle_;
  for (size_t i = 0; i < g.nodes.size(); ++i) {
    const BrandLogoNode& style = nodes()[i];
    BrandLogoGeometry::Node& node = g.nodes[i];
    const QPointF u(std::cos(style.angle + g.turn), std::sin(style.angle + g.turn));
    node.centre = g.centre + u * (R * style.distance * spread / 2);
    node.radius = R * style.radius / 2;
    node.connectorWidth = R * style.connector / 2;
    // The start lies at about 0.38 R, inside the centre circle of 0.56 R, and the end lies within
    // the node, so no gap shows at either side.
    node.connectorStart = g.centre + u * (0.52 * 0.74 * R);
    node.connectorEnd = node.centre - u * (0.64 * node.radius);

    const QPointF delta = node.connectorEnd - node.connectorStart;
    const double length = std::hypot(delta.x(), delta.y());
    // A connector of zero length gets a zero normal, which avoids dividing by zero.
    const QPointF normal = length > 0 ? QPointF(-delta.y() / length, delta.x() / length) : QPointF();
    const QPointF middle = (node.connectorStart + node.connectorEnd) / 2;
    // The curve swings sideways by at most 0.85 of the connector's width. The length shifts the
    // phase, so connectors of different lengths ripple out of step; at settle 1 the offset is zero
    // and the line is straight.
    node.connectorControl = middle + normal * (std::sin(g.turn + 0.004 * length) * 0.85 *
                                               node.connectorWidth * (1 - settle_));
  }
  return g;
}

void BrandLogoPainter::paint(QPainter* painter, const QSizeF& size) const {
  const BrandLogoGeometry g = geometry(size);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  paintBackgroundGlow(painter, g);

  painter->save();
  // Moving the centre to the origin and back makes the scale act about the centre. The background
  // glow is painted before this and keeps its full size.
  painter->translate(g.centre);
  painter->scale(g.scale, g.scale);
  painter->translate(-g.centre);
  paintOrbitTrace(painter, g);
  // All connectors come before the circles, which have to cover their round ends.
  for (size_t i = 0; i < g.nodes.size(); ++i) paintConnector(painter, g.nodes[i], nodes()[i]);
  paintCenterCircle(painter, g);
  for (size_t i = 0; i < g.nodes.size(); ++i) paintNodeCircle(painter, g.nodes[i], nodes()[i]);
  painter->restore();

  painter->restore();
}

}  // namespace vorlix
