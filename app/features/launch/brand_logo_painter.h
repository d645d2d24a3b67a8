#pragma once

#include <QColor>
#include <QPointF>
#include <QSizeF>

#include <array>

class QPainter;

namespace vorlix {

// One of the three nodes that circle the logo's centre.
struct BrandLogoNode {
  double angle;      // radians, at progress 0
  double connector;  // connector width, as a fraction of twice the logo radius
  double distance;   // distance from the centre, as a fraction of twice the logo radius
  QColor end;
  double radius;     // node radius, as a fraction of twice the logo radius
  QColor start;
};

// Where everything of the logo lies for a canvas size, progress and settle: the painter draws
// exactly this.
struct BrandLogoGeometry {
  struct Node {
    QPointF centre;
    double radius = 0;
    QPointF connectorStart;    // on the centre circle's side
    QPointF connectorEnd;      // just inside the node
    QPointF connectorControl;  // the quadratic curve's control point
    double connectorWidth = 0;
  };

  double side = 0;         // S: the canvas's shorter side
  QPointF centre;          // C
  double logoRadius = 0;   // R = 0.26 x min(S, 400)
  double scale = 1;        // about C: 0.86 animating, 1 still
  double turn = 0;         // t = 2 pi x progress
  double centreRadius = 0; // c = 0.56 R
  std::array<Node, 3> nodes{};
};

// The animated brand logo: a glowing centre with three nodes circling it on rippling
// connectors, one turn per cycle. progress runs 0 to 1 over a cycle; settle is 0 while
// animating and 1 for the still logo (full scale, nodes drawn in, straight connectors).
class BrandLogoPainter {
 public:
  static const std::array<BrandLogoNode, 3>& nodes();

  BrandLogoPainter(double progress, double settle) : progress_(progress), settle_(settle) {}

  double progress() const { return progress_; }
  double settle() const { return settle_; }

  BrandLogoGeometry geometry(const QSizeF& size) const;
  // Paints over the whole canvas of this size (the painter's origin at its top left).
  void paint(QPainter* painter, const QSizeF& size) const;
  // Whether a canvas painted by previous must be painted again for this one.
  bool shouldRepaint(const BrandLogoPainter& previous) const {
    return previous.progress_ != progress_ || previous.settle_ != settle_;
  }

 private:
  double progress_;
  double settle_;
};

}  // namespace vorlix
