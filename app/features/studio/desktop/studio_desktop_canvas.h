#pragma once
// The drawn canvas of the canvas editor: the geometry of a graph on its canvas surface, the one
// painting function (grid, curved edges with arrowheads, node cards) shared by the widget and
// off-screen images, the pan-and-zoom viewport with one tappable card per node, and the desktop
// arrangement with its list of nodes. None of them holds graph data of its own: they draw what
// the page hands them and report taps, drags and choices back.

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/features/studio/studio_models.h"

class QPainter;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace vorlix {

namespace studio_canvas_detail {

inline constexpr double kCardWidth = 300;
inline constexpr double kCardHeight = 150;  // header and up to five lines of content
inline constexpr double kCanvasMargin = 240;
inline constexpr double kMaxScale = 2.5;

// Where a graph lies on its canvas surface.
struct CanvasGeometry {
  QSizeF size;                        // max(1400, span x + 720) by max(1000, span y + 620)
  QPointF origin;                     // the smallest node x and y
  QHash<QString, QPointF> positions;  // node id -> card corner (x − minX + 240, y − minY + 240)
  QRectF contentBounds;               // (240, 240) to (span x + 540, span y + 440)
};
// `nodes` must not be empty.
CanvasGeometry canvasGeometry(const QList<StudioCanvasNode>& nodes);

struct CanvasColors {
  QColor grid;
  QColor edge;
  QColor card;
  QColor cardBorder;
  QColor text;
  QColor mutedText;
};
CanvasColors canvasColors(const QWidget* context);
// The header colour of a card of that type.
QColor canvasNodeColor(const QString& type, const QPalette& palette);
// The icon glyph of a node type (AppIcon), also the node editor's heading icon.
char32_t canvasNodeGlyph(const QString& type);

// The view transformation: a canvas point p is shown at t + s·p.
struct CanvasTransform {
  double s = 1;
  QPointF t;
  QPointF map(QPointF p) const { return t + s * p; }
  QRectF map(const QRectF& r) const { return QRectF(map(r.topLeft()), r.size() * s); }
};

// F = min(1, w / (bounds width + 64), h / (bounds height + 64)); 1 for an empty viewport.
double canvasFitScale(QSizeF viewport, const QRectF& bounds);
// m = min(F, s, 0.25): never above the current scale, so the view never jumps by itself.
double canvasMinimumScale(double fit, double scale);
// The scale clamped to [m, 2.5] about the focal point f, which keeps showing the same point.
CanvasTransform canvasZoom(const CanvasTransform& current, QPointF focal, double factor, double minimum);
// Scale F with the middle of the bounds at the centre c.
CanvasTransform canvasFit(QPointF centre, double fit, const QRectF& bounds);

// Pictures of drawn cards, kept from one repaint to the next so a frame copies them instead of
// laying out every card's text again. They are drawn at a few fixed scales (steps of √2; see
// canvasPictureLevel) and resampled to the scale shown, so a zoom seldom draws them anew; zoomed
// out below readable text, every card of one colour shares one picture. Pictures a frame did
// not use go once the cache holds more than its budget.
class CanvasPictureCache {
 public:
  explicit CanvasPictureCache(qint64 byteBudget = qint64(64) << 20) : budget_(byteBudget) {}
  void clear();
  int pictureCount() const { return int(pictures_.size()); }
  qint64 bytes() const { return bytes_; }

  // The picture of `key`, made by `make` when this cache has none.
  const QImage& picture(const QString& key, const std::function<QImage()>& make);
  // After each frame: drops what the frame did not use while over the budget.
  void endFrame();

  // The view's grid and edges as last drawn, in device pixels, with where the canvas point
  // (0, 0) fell on them: a pan by whole pixels copies from them instead of drawing them again.
  struct Backdrop {
    QImage image;    // null: none kept for `key` yet
    QImage storage;  // the memory `image` lies in
    size_t key = 0;
    QPointF origin;
  };
  Backdrop& backdrop() { return backdrop_; }

 private:
  struct Entry {
    QImage image;
    quint64 frame = 0;
  };
  QHash<QString, Entry> pictures_;
  Backdrop backdrop_;
  qint64 bytes_ = 0;
  qint64 budget_;
  quint64 frame_ = 1;
};

// The scale card pictures are drawn at for scale s: the smallest power of √2 not below s, at
// most the largest scale. At 25 %, 50 %, 100 % and 200 % that is s itself, and no resampling.
double canvasPictureLevel(double s);

// Everything one repaint needs: the surface is drawn in canvas units through `transform`.
struct CanvasScene {
  const CanvasGeometry* geometry = nullptr;
  const QList<StudioCanvasNode>* nodes = nullptr;  // null: the grid only
  const QList<StudioCanvasEdge>* edges = nullptr;
  CanvasTransform transform;
  CanvasColors colors;
  QString emptyContent;
  // Null: every card is drawn in full, as shapes and text, in this repaint.
  CanvasPictureCache* pictures = nullptr;
};
// Grid (every 40 units, 55 % opacity), then the edges (cubic, control distance
// max(80, 0.45·|Δx|), arrowhead at the target; an edge with a missing end is skipped), then the
// cards in node order. The one painting function of the canvas, for the widget and for images.
void paintCanvas(QPainter& painter, const CanvasScene& scene);

}  // namespace studio_canvas_detail

class StudioCanvasNodeCard;

// The pan-and-zoom view of one graph. The transformation starts at the identity, survives
// every new graph (a changed origin shifts it by s·d so unmoved cards stay in place) and is
// lost with the widget. Dragging the background pans; the wheel of a mouse pans, or zooms with
// Ctrl or Meta; a pinch zooms; the card top-left holds zoom out, zoom in and fit.
class StudioDesktopCanvasViewport : public QWidget {
  Q_OBJECT
 public:
  using OnEdit = std::function<void(const StudioCanvasNode&)>;
  using OnMove = std::function<void(const QString& id, QPointF delta)>;

  StudioDesktopCanvasViewport(OnEdit onEdit, OnMove onMove, QWidget* parent = nullptr);
  ~StudioDesktopCanvasViewport() override;

  // The graph to show; it must hold at least one node.
  void setGraph(const StudioCanvasGraph& graph);

  const studio_canvas_detail::CanvasTransform& transform() const { return transform_; }
  void setTransform(const studio_canvas_detail::CanvasTransform& transform);
  const studio_canvas_detail::CanvasGeometry& geometry() const { return geometry_; }
  double fitScale() const;
  double minimumScale() const;

  void zoom(QPointF focal, double factor);
  void fit();
  // A mouse-wheel step of (dx, dy) pixels, positive downward, at `position`.
  void scroll(QPointF position, QPointF delta, Qt::KeyboardModifiers modifiers);

  // The card of a node, for the tests and the accessibility tree.
  StudioCanvasNodeCard* card(const QString& id) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool event(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // `restack`: the graph changed, so later nodes are put above earlier ones again.
  void placeCards(bool restack = false);
  // The zoom card's tooltips in the language in force.
  void retranslate();

  OnEdit onEdit_;
  OnMove onMove_;
  StudioCanvasGraph graph_;
  bool hasGraph_ = false;
  studio_canvas_detail::CanvasGeometry geometry_;
  studio_canvas_detail::CanvasTransform transform_;
  QHash<QString, StudioCanvasNodeCard*> cards_;
  QWidget* zoomCard_ = nullptr;
  std::optional<QPointF> panFrom_;
  studio_canvas_detail::CanvasPictureCache pictures_;
};

// One node's tappable area over the drawn card: a press released within the drag distance taps;
// one that travels further pans the view. Its drag handle (the header's right end) reports
// canvas-unit movements and never pans.
class StudioCanvasNodeCard : public QWidget {
  Q_OBJECT
 public:
  StudioCanvasNodeCard(QString id, QWidget* parent);
  const QString& nodeId() const { return id_; }
  QWidget* handle() const { return handle_; }
  void setNode(const StudioCanvasNode& node);

  std::function<void()> onTap;
  std::function<void(QPointF)> onDrag;  // canvas units
  double scale = 1;
  // A press on the card or its handle has not let go yet.
  bool isHeld() const { return pressedAt_.has_value() || handleHeld_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class CanvasHandle;
  QString id_;
  QWidget* handle_ = nullptr;
  std::optional<QPointF> pressedAt_;  // global; where a left press that may become a tap began
  bool handleHeld_ = false;
};

// The canvas beside a list of its nodes (wide, from 680 pixels: a panel of
// clamp(0.26·w, 176, 232) at the end side) or with a button opening that list in a dialog
// (narrow; no button without nodes).
class StudioDesktopCanvasLayout : public QWidget {
  Q_OBJECT
 public:
  StudioDesktopCanvasLayout(QWidget* canvas, QStringList nodeTitles, std::function<void(int)> onOpenNode,
                            QWidget* parent = nullptr);

  // 0 when narrow.
  static double panelWidth(double width);
  void setNodeTitles(QStringList titles);
  QWidget* canvas() const { return canvas_; }
  bool isWide() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void arrange();
  void fillList();
  void retranslate();
  void openListDialog();

  QWidget* canvas_;
  QStringList titles_;
  std::function<void(int)> onOpenNode_;
  QWidget* panel_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  class KeyedRows* rows_ = nullptr;
  QLabel* heading_ = nullptr;
  QToolButton* listButton_ = nullptr;
  QWidget* listButtonCard_ = nullptr;
};

}  // namespace vorlix
