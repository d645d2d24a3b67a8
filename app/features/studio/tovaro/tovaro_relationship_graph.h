#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPair>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPainter;
class QPushButton;
class QToolButton;

namespace vorlix {

class FileDialogs;
struct ColorRoles;

// One line of the relationship graph: a relationship from one character to another
// (`directed`), or two characters sharing shots.
struct TovaroRelationshipEdge {
  bool directed = false;
  QString from;
  QString label;
  QString to;
  bool operator==(const TovaroRelationshipEdge&) const = default;
};

// Character id to display name, in insertion order.
using TovaroGraphNodes = QList<QPair<QString, QString>>;

// How the graph lays out its texts: one line at a pixel size, cut with "…" beyond a width.
class TovaroGraphTextMeasurer {
 public:
  virtual ~TovaroGraphTextMeasurer() = default;
  virtual QString elided(const QString& text, qreal pixelSize, qreal width) const = 0;
  virtual QSizeF size(const QString& text, qreal pixelSize) const = 0;
};

// The measurer of the painted graph: QFontMetricsF of `font` at each pixel size.
class TovaroFontMeasurer : public TovaroGraphTextMeasurer {
 public:
  explicit TovaroFontMeasurer(QFont font = QFont()) : font_(std::move(font)) {}
  QString elided(const QString& text, qreal pixelSize, qreal width) const override;
  QSizeF size(const QString& text, qreal pixelSize) const override;
  QFont fontAt(qreal pixelSize) const;

 private:
  QFont font_;
};

// Everything the painter draws, in drawing units of a square of side `extent` (y downwards).
struct TovaroGraphDisplay {
  static constexpr qreal kNodeWidth = 120;
  static constexpr qreal kNodeHeight = 36;
  static constexpr qreal kNodeRadius = 16;
  static constexpr qreal kLabelPixels = 12;
  static constexpr qreal kLabelWidth = 132;
  static constexpr qreal kNamePixels = 14;
  static constexpr qreal kNameWidth = 108;
  static constexpr int kDenseAbove = 16;

  struct Node {
    QString id;
    QString text;  // the name as painted (elided)
    QPointF centre;
    QRectF box;
    bool focus = false;
  };
  struct Line {
    int edge = 0;  // index into the given edges
    QPointF start, control, end;  // S, K, T
    int pairIndex = 0;            // m
    std::optional<QPolygonF> arrow;
  };
  struct Label {
    int edge = 0;
    QString text;  // elided
    QPointF anchor;
    QRectF rect;  // the text's rectangle grown by 3
    bool drawn = false;
  };

  qreal radius = 0;
  qreal extent = 0;
  bool dense = false;
  bool focused = false;
  std::vector<Node> nodes;  // in painting order: the focus first
  std::vector<Line> lines;
  std::vector<Label> labels;  // in queue order, drawn or skipped
};

// The layout of the graph and the geometry of its lines and labels; pure.
TovaroGraphDisplay tovaroGraphLayout(const TovaroGraphNodes& nodes, const std::vector<TovaroRelationshipEdge>& edges,
                                     const std::optional<QString>& focus, const TovaroGraphTextMeasurer& measurer);
// The arrowhead at `end` of a curve bending through `control`; none when the two coincide (its
// direction is then undefined).
std::optional<QPolygonF> tovaroGraphArrow(const QPointF& control, const QPointF& end);
// R and E for n nodes.
qreal tovaroGraphRadius(int nodeCount);
qreal tovaroGraphExtent(int nodeCount);
// The side of the exported image: 2E rounded, held in 960..3072.
int tovaroGraphExportSide(qreal extent);

// The colours the graph is painted in, with their fallbacks already applied.
struct TovaroGraphColors {
  QColor background, line, label, focusFill, nodeFill, focusText, nodeText;
  static TovaroGraphColors from(const ColorRoles& roles);
};

// Paints a display list onto a canvas of `size`: the drawing square centred and filling the
// shorter side.
class GraphPainter {
 public:
  GraphPainter(TovaroGraphDisplay display, TovaroGraphColors colors, QFont font = QFont());
  void paint(QPainter& painter, const QSizeF& size) const;
  const TovaroGraphDisplay& display() const { return display_; }

 private:
  TovaroGraphDisplay display_;
  TovaroGraphColors colors_;
  TovaroFontMeasurer fonts_;
};

// The graph in its pan-and-zoom viewport with the toolbar (zoom out, zoom in, reset, export).
class TovaroRelationshipGraph : public QWidget {
  Q_OBJECT
 public:
  TovaroRelationshipGraph(TovaroGraphNodes nodes, std::vector<TovaroRelationshipEdge> edges,
                          std::optional<QString> focus, FileDialogs& dialogs, QWidget* parent = nullptr);
  ~TovaroRelationshipGraph() override;

  // New inputs; a focus other than before resets the view.
  void setGraph(TovaroGraphNodes nodes, std::vector<TovaroRelationshipEdge> edges, std::optional<QString> focus);
  // Its buttons' texts and the hint again, in the language of the strings in force.
  void retranslate();

  const TovaroGraphDisplay& display() const;
  QTransform transformation() const { return transformation_; }
  void setTransformation(const QTransform& transformation);
  qreal zoomScale() const;  // the largest axis scale of the transformation
  qreal maxScale() const;   // Z
  QWidget* viewport() const;
  // To `g` about the viewport's centre; exactly 1 is the identity.
  void zoom(qreal g);
  void zoomIn();
  void zoomOut();
  void resetView();
  bool exporting() const { return exporting_; }
  // Paints the graph into an image of side `side`.
  QImage render(int side) const;
  // Renders, encodes and offers the PNG to save; failures show a toast.
  QCoro::Task<void> exportPng();

  // The PNG bytes of `image` (empty when encoding fails); tests may replace the encoder.
  static QByteArray encodePng(const QImage& image);
  std::function<QByteArray(const QImage&)> encoder = &TovaroRelationshipGraph::encodePng;

 signals:
  void transformationChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  class View;
  void rebuildDisplay();
  void placeViewport();
  void updateToolbar();

  TovaroGraphNodes nodes_;
  std::vector<TovaroRelationshipEdge> edges_;
  std::optional<QString> focus_;
  FileDialogs* dialogs_;
  std::unique_ptr<GraphPainter> painter_;
  QTransform transformation_;
  bool exporting_ = false;
  View* view_ = nullptr;
  QLabel* hint_ = nullptr;
  QToolButton* zoomOut_ = nullptr;
  QToolButton* zoomIn_ = nullptr;
  QToolButton* reset_ = nullptr;
  QPushButton* export_ = nullptr;
};

}  // namespace vorlix
