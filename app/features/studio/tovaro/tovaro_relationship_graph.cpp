/*
 * Lays out a character relationship graph, paints it, and shows it in a pan-and-zoom view that can
 * be exported as a PNG. Nodes and edges go through tovaroGraphLayout, which turns them into a
 * display list in its own drawing units; GraphPainter draws that list at the size it is given, so
 * screen and export share one geometry. The widget builds a new painter when setGraph brings new
 * inputs, while transformation_ keeps pan and zoom apart from the layout. Drags, wheel steps and
 * toolbar buttons change the view through setTransformation, which repaints, updates the buttons
 * and emits the signal.
 */
#include "app/features/studio/tovaro/tovaro_relationship_graph.h"

#include <QAccessible>
#include <QBuffer>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImageWriter>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/save_file_as.h"

namespace vorlix {

namespace {

constexpr char32_t kZoomOutGlyph = 0xE1B7;  // zoom-out
constexpr char32_t kZoomInGlyph = 0xE1B6;   // zoom-in
constexpr char32_t kResetGlyph = 0xE145;    // refresh-cw

// Gives 0 for two points that coincide; callers test for that before dividing by the result.
qreal length(const QPointF& p) { return std::hypot(p.x(), p.y()); }

// Shares some area with the other rectangle; touching edges do not count.
bool overlaps(const QRectF& a, const QRectF& b) {
  return a.left() < b.right() && b.left() < a.right() && a.top() < b.bottom() && b.top() < a.bottom();
}

// An invalid QColor, such as a default-constructed one, counts as a role that is not set.
QColor orElse(const QColor& colour, const QColor& fallback) { return colour.isValid() ? colour : fallback; }

}  // namespace

// ---- measuring ----

QFont TovaroFontMeasurer::fontAt(qreal pixelSize) const {
  QFont font = font_;
  // QFont takes whole pixel sizes, so the size is rounded. Layout and painting both come through
  // here and therefore get the same font.
  font.setPixelSize(static_cast<int>(std::lround(pixelSize)));
  return font;
}

QString TovaroFontMeasurer::elided(const QString& text, qreal pixelSize, qreal width) const {
  return QFontMetricsF(fontAt(pixelSize)).elidedText(text, Qt::ElideRight, width);
}

QSizeF TovaroFontMeasurer::size(const QString& text, qreal pixelSize) const {
  const QFontMetricsF metrics(fontAt(pixelSize));
  return {metrics.horizontalAdvance(text), metrics.height()};
}

// ---- layout ----

std::optional<QPolygonF> tovaroGraphArrow(const QPointF& control, const QPointF& end) {
  // Undefined when the curve ends where it bends: no arrowhead rather than a NaN triangle.
  const QPointF toEnd = end - control;
  const qreal span = length(toEnd);
  // Written as a negation so that a NaN span is refused too; an infinite one is caught by the
  // second test.
  if (!(span > 0) || !std::isfinite(span)) return std::nullopt;
  const QPointF t = toEnd / span;
  // A quadratic curve arrives at its end along the line from its control point, so the head points
  // along t. It is 8 units long and 6 wide: control (0,0) and end (10,0) give the base (2,0) and
  // the corners (2,3) and (2,-3).
  const QPointF base = end - 8 * t;
  const QPointF side = 3 * QPointF(-t.y(), t.x());
  return QPolygonF({end, base + side, base - side});
}

// The ring grows by 24 units a node from five nodes on: four would give 96 and are held at 112,
// five give 120.
qreal tovaroGraphRadius(int nodeCount) { return std::max<qreal>(112, 24.0 * nodeCount); }
// Leaves 80 units outside the ring on each side, enough for half a node box (60 by 18) and a
// margin. Five nodes give 2 * 120 + 160 = 400.
qreal tovaroGraphExtent(int nodeCount) { return 2 * tovaroGraphRadius(nodeCount) + 160; }
// Two pixels for each drawing unit, within limits: an extent of 400 gives 800, raised to 960; 640
// gives 1280; 1552 (29 nodes) gives 3104, cut to 3072. The upper limit bounds the memory render()
// asks for.
int tovaroGraphExportSide(qreal extent) { return std::clamp(static_cast<int>(std::lround(2 * extent)), 960, 3072); }

// Works in three passes: nodes get their places, edges become curves between placed nodes, and
// labels are then tried against what already occupies the space. The order matters, because each
// pass reads the positions or boxes of the one before.
TovaroGraphDisplay tovaroGraphLayout(const TovaroGraphNodes& nodes, const std::vector<TovaroRelationshipEdge>& edges,
                                     const std::optional<QString>& focus, const TovaroGraphTextMeasurer& measurer) {
  using D = TovaroGraphDisplay;
  D out;
  const int n = static_cast<int>(nodes.size());
  out.radius = tovaroGraphRadius(n);
  out.extent = tovaroGraphExtent(n);
  // Counts the edges as given, including those skipped further down. 16 edges are still drawn in
  // full; 17 lose their labels, arrowheads and repeated lines.
  out.dense = static_cast<int>(edges.size()) > D::kDenseAbove;
  const QPointF centre(out.extent / 2, out.extent / 2);
  // A focus id that no node carries is treated as no focus at all, so the nodes then share the
  // ring as usual.
  const bool hasFocus = focus && std::any_of(nodes.begin(), nodes.end(), [&](const auto& node) { return node.first == *focus; });
  out.focused = hasFocus;
  // The focus sits in the centre and takes no slot on the ring.
  const int k = n - (hasFocus ? 1 : 0);

  QHash<QString, QPointF> positions;
  const auto box = [](const QPointF& at) {
    return QRectF(at.x() - D::kNodeWidth / 2, at.y() - D::kNodeHeight / 2, D::kNodeWidth, D::kNodeHeight);
  };
  const auto nodeAt = [&](const QString& id, const QString& name, const QPointF& at, bool isFocus) {
    positions.insert(id, at);
    out.nodes.push_back({id, measurer.elided(name, D::kNamePixels, D::kNameWidth), at, box(at), isFocus});
  };
  // Placed first so that it leads the painting order and its id is already in positions when the
  // ring is filled.
  if (hasFocus) {
    for (const auto& node : nodes) {
      if (node.first == *focus) {
        nodeAt(node.first, node.second, centre, true);
        break;
      }
    }
  }
  int i = 0;
  for (const auto& node : nodes) {
    if (hasFocus && node.first == *focus) continue;
    if (positions.contains(node.first)) continue;  // a repeated id keeps its first place
    QPointF at = centre;
    // A single node stays in the centre instead of at the top of an empty ring.
    if (n != 1) {
      // Starts at the top and goes clockwise, since y points down. Five nodes with one focused
      // leave k = 4, so the others land at -90, 0, 90 and 180 degrees: top, right, bottom, left.
      const qreal theta = i * 2 * M_PI / k - M_PI / 2;
      at = centre + out.radius * QPointF(std::cos(theta), std::sin(theta));
    }
    nodeAt(node.first, node.second, at, false);
    ++i;
  }

  // Lines, then labels queued in edge order.
  QHash<QPair<QString, QString>, int> pairCounts;
  for (int index = 0; index < static_cast<int>(edges.size()); ++index) {
    const TovaroRelationshipEdge& edge = edges[static_cast<std::size_t>(index)];
    const bool fromSmaller = edge.from < edge.to;
    // The ids are put in order so that A to B and B to A count as the same pair.
    const QPair<QString, QString> key = fromSmaller ? qMakePair(edge.from, edge.to) : qMakePair(edge.to, edge.from);
    const int m = pairCounts.value(key, 0);
    pairCounts.insert(key, m + 1);
    // An edge whose character is not among the nodes has no place to start or end, so it is left
    // out.
    if (!positions.contains(edge.from) || !positions.contains(edge.to)) continue;
    const QPointF p = positions.value(edge.from);
    const QPointF q = positions.value(edge.to);
    const QPointF d = q - p;
    const qreal distance = length(d);
    // Both ends at one point, as with an edge from a character to itself: there is no direction to
    // divide out.
    if (distance == 0) continue;
    // A dense graph keeps one line for each pair, the first in edge order.
    if (out.dense && m >= 1) continue;
    const QPointF u = d / distance;
    const QPointF v(-u.y(), u.x());
    const qreal inf = std::numeric_limits<qreal>::infinity();
    // Distance from a node's centre to the edge of its box plus 2 units, along u: half the box is
    // 60 by 18, hence 62 and 20. A horizontal line is cut by 62, a vertical one by 20, a 45 degree
    // one by about 28.3. Infinity takes the axis without movement out of the minimum.
    const qreal cut = std::min(u.x() == 0 ? inf : 62 / std::abs(u.x()), u.y() == 0 ? inf : 20 / std::abs(u.y()));
    D::Line line;
    line.edge = index;
    line.pairIndex = m;
    line.start = p + cut * u;
    line.end = q - cut * u;
    const QPointF middle = (p + q) / 2;
    // v turns round with the edge's direction; sigma turns it back, so the lines of one pair bend
    // to the same side whichever way they run. Their control points lie 0, 24, 48 units out, which
    // keeps them apart.
    const qreal sigma = fromSmaller ? 1 : -1;
    line.control = middle + 24.0 * m * sigma * v;
    if (edge.directed && !out.dense) {
      line.arrow = tovaroGraphArrow(line.control, line.end);
    }
    out.lines.push_back(line);
    if (!out.dense) {
      D::Label label;
      label.edge = index;
      label.text = measurer.elided(edge.label, D::kLabelPixels, D::kLabelWidth);
      // The mean of the middle and the control point is the curve's own halfway point, because
      // both ends are cut by the same length. The label sits 12 units beside it, along v.
      label.anchor = (middle + line.control) / 2 + 12 * v;
      out.labels.push_back(label);
    }
  }

  std::vector<QRectF> occupied;
  // Node boxes claim their space first, with 4 units around them, so a label never covers a name.
  for (const D::Node& node : out.nodes) occupied.push_back(node.box.adjusted(-4, -4, 4, 4));
  for (D::Label& label : out.labels) {
    const QSizeF size = measurer.size(label.text, D::kLabelPixels);
    label.rect = QRectF(label.anchor.x() - size.width() / 2, label.anchor.y() - size.height() / 2, size.width(),
                        size.height())
                     .adjusted(-3, -3, 3, 3);
    // Earlier labels win: one that overlaps a node or a label already drawn is hidden, not moved.
    // A hidden label claims no space, so a later one may still use that spot.
    label.drawn = std::none_of(occupied.begin(), occupied.end(), [&](const QRectF& r) { return overlaps(label.rect, r); });
    if (label.drawn) occupied.push_back(label.rect);
  }
  return out;
}

// ---- painting ----

TovaroGraphColors TovaroGraphColors::from(const ColorRoles& roles) {
  TovaroGraphColors c;
  c.background = orElse(roles.surfaceContainerLow, roles.surface);
  // The outline colour is too faint on the low surface for a thin line: the variant text colour.
  c.line = orElse(roles.onSurfaceVariant, roles.onSurface);
  c.label = roles.onSurface;
  c.focusFill = roles.primary;
  c.nodeFill = orElse(roles.primaryContainer, roles.primary);
  c.focusText = roles.onPrimary;
  // The text has to match the fill chosen above: without a primaryContainer the nodes are filled
  // with primary, and onPrimaryContainer would then be the wrong partner even if it is set.
  c.nodeText = roles.primaryContainer.isValid() ? orElse(roles.onPrimaryContainer, roles.onPrimary) : roles.onPrimary;
  return c;
}

// Holds its own copies, so it can go on painting while the widget's inputs are being replaced.
GraphPainter::GraphPainter(TovaroGraphDisplay display, TovaroGraphColors colors, QFont font)
    : display_(std::move(display)), colors_(std::move(colors)), fonts_(std::move(font)) {}

void GraphPainter::paint(QPainter& painter, const QSizeF& size) const {
  using D = TovaroGraphDisplay;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.fillRect(QRectF(QPointF(0, 0), size), colors_.background);
  const qreal e = display_.extent;
  // Fits the square into the shorter side and centres it along the longer one: extent 384 on 800
  // by 500 gives s of about 1.3 and shifts it 150 to the right. An extent of 0 would divide by
  // zero, hence the fallback.
  const qreal s = e > 0 ? std::min(size.width(), size.height()) / e : 1;
  painter.translate((size.width() - s * e) / 2, (size.height() - s * e) / 2);
  painter.scale(s, s);

  QPen pen(colors_.line, 1.5);
  // The line width then scales with the drawing, so an export has the same proportions as the
  // screen.
  pen.setCosmetic(false);
  painter.save();
  // Many crossing lines are faded so that the nodes stand out. The save and restore around the
  // loop keep the opacity from reaching labels and nodes.
  if (!display_.focused && display_.dense) painter.setOpacity(0.35);
  painter.setPen(pen);
  for (const D::Line& line : display_.lines) {
    QPainterPath path(line.start);
    path.quadTo(line.control, line.end);
    // Needed for each line, since an arrowhead leaves the brush set and the next curve would be
    // filled.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    if (line.arrow) {
      painter.setBrush(colors_.line);
      painter.drawPolygon(*line.arrow);
    }
  }
  painter.restore();

  painter.setFont(fonts_.fontAt(D::kLabelPixels));
  for (const D::Label& label : display_.labels) {
    if (!label.drawn) continue;
    // Blanks the lines running beneath the text. Nodes are painted after this, so lines and labels
    // stay below them.
    painter.fillRect(label.rect, colors_.background);
    painter.setPen(colors_.label);
    painter.drawText(label.rect, Qt::AlignCenter | Qt::TextSingleLine, label.text);
  }

  painter.setFont(fonts_.fontAt(D::kNamePixels));
  for (const D::Node& node : display_.nodes) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(node.focus ? colors_.focusFill : colors_.nodeFill);
    painter.drawRoundedRect(node.box, D::kNodeRadius, D::kNodeRadius);
    painter.setPen(node.focus ? colors_.focusText : colors_.nodeText);
    painter.drawText(node.box, Qt::AlignCenter | Qt::TextSingleLine, node.text);
  }
  painter.restore();
}

// ---- the viewport ----

// The painted graph under the page's transformation: drag pans, the wheel zooms.
class TovaroRelationshipGraph::View : public QWidget {
 public:
  explicit View(TovaroRelationshipGraph* owner) : QWidget(owner), owner_(owner) {
    setObjectName(QStringLiteral("tovaro-relationship-graph-view"));
    // Qt no longer clears the background with this set, so paintEvent must cover the whole
    // rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::OpenHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Rounded corners, clipped.
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 16, 16);
    painter.fillRect(rect(), palette().window());
    // Set before the transformation, so the rounded frame stays put while the graph moves inside
    // it.
    painter.setClipPath(clip);
    painter.setTransform(owner_->transformation_);
    if (owner_->painter_) owner_->painter_->paint(painter, QSizeF(size()));
  }
  void mousePressEvent(QMouseEvent* event) override {
    dragFrom_ = event->position();
    setCursor(Qt::ClosedHandCursor);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!dragFrom_) return;
    const QPointF delta = event->position() - *dragFrom_;
    dragFrom_ = event->position();
    // The translation is multiplied on the right and so applied after the zoom: the graph follows
    // the pointer pixel for pixel at any scale.
    owner_->setTransformation(owner_->transformation_ * QTransform::fromTranslate(delta.x(), delta.y()));
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    dragFrom_.reset();
    setCursor(Qt::OpenHandCursor);
  }
  void wheelEvent(QWheelEvent* event) override {
    // One notch of a usual wheel is 120 and zooms by 1.2; finer devices send fractions of it.
    const qreal steps = event->angleDelta().y() / 120.0;
    if (steps == 0) return;
    const qreal z = owner_->zoomScale();
    const qreal target = std::clamp(z * std::pow(1.2, steps), 1.0, owner_->maxScale());
    // Back at full size the pan is dropped too, so the graph is centred again.
    if (target == 1.0) {
      owner_->resetView();
    } else {
      const QPointF at = event->position();
      // The graph point under the pointer must stay there after zooming, so the offset is at -
      // target * p. From the identity with the pointer at (100,50) and target 1.2, the offset is
      // (-20,-10), and 1.2 * 100 - 20 is 100 again.
      const QPointF p = owner_->transformation_.inverted().map(at);
      owner_->setTransformation(QTransform(target, 0, 0, target, at.x() - target * p.x(), at.y() - target * p.y()));
    }
    event->accept();
  }

 private:
  TovaroRelationshipGraph* owner_;
  // The last pointer position of a drag; empty when no button is held.
  std::optional<QPointF> dragFrom_;
};

void TovaroRelationshipGraph::retranslate() {
  const TovaroStrings texts(strings(this));
  // These buttons show only an icon, so the tooltip also serves as their accessible name.
  const auto tip = [](QToolButton* button, const QString& text) {
    button->setToolTip(text);
    button->setAccessibleName(text);
  };
  tip(zoomOut_, texts.tovaroText(u"缩小", u"Zoom out"));
  tip(zoomIn_, texts.tovaroText(u"放大", u"Zoom in"));
  tip(reset_, texts.tovaroText(u"重置视图", u"Reset view"));
  export_->setText(texts.tovaroText(u"导出 PNG", u"Export PNG"));
  hint_->setText(texts.tovaroText(u"关系名称见下方明细。可聚焦某个人物来查看相关连线。",
                                  u"See relationship names below. Focus on a character to see their connections."));
}

TovaroRelationshipGraph::TovaroRelationshipGraph(TovaroGraphNodes nodes, std::vector<TovaroRelationshipEdge> edges,
                                                 std::optional<QString> focus, FileDialogs& dialogs, QWidget* parent)
    : QWidget(parent), nodes_(std::move(nodes)), edges_(std::move(edges)), focus_(std::move(focus)), dialogs_(&dialogs) {
  setObjectName(QStringLiteral("tovaro-relationship-graph"));
  const TovaroStrings texts(strings(this));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* toolbar = new QHBoxLayout;
  toolbar->setSpacing(8);
  const auto tool = [&](char32_t glyph, const QString& tip, const QString& key) {
    auto* button = new QToolButton(this);
    button->setObjectName(key);
    button->setIcon(AppIcon::icon(glyph));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    setButtonVariant(button, ButtonVariant::icon);
    toolbar->addWidget(button);
    return button;
  };
  zoomOut_ = tool(kZoomOutGlyph, texts.tovaroText(u"缩小", u"Zoom out"), QStringLiteral("tovaro-graph-zoom-out"));
  zoomIn_ = tool(kZoomInGlyph, texts.tovaroText(u"放大", u"Zoom in"), QStringLiteral("tovaro-graph-zoom-in"));
  reset_ = tool(kResetGlyph, texts.tovaroText(u"重置视图", u"Reset view"), QStringLiteral("tovaro-graph-reset"));
  export_ = new QPushButton(texts.tovaroText(u"导出 PNG", u"Export PNG"), this);
  export_->setObjectName(QStringLiteral("tovaro-graph-export"));
  setButtonVariant(export_, ButtonVariant::outlined);
  toolbar->addWidget(export_);
  toolbar->addStretch(1);
  column->addLayout(toolbar);
  hint_ = new QLabel(texts.tovaroText(u"关系名称见下方明细。可聚焦某个人物来查看相关连线。",
                                      u"See relationship names below. Focus on a character to see their connections."),
                     this);
  hint_->setObjectName(QStringLiteral("tovaro-graph-dense-hint"));
  hint_->setWordWrap(true);
  hint_->setFont(themeOf(this).text.bodySmall.font(hint_->font()));
  column->addWidget(hint_);
  column->addSpacing(8);
  view_ = new View(this);
  view_->setAccessibleName(texts.tovaroText(u"人物关系图", u"Character relationship graph"));
  column->addWidget(view_);
  connect(zoomOut_, &QToolButton::clicked, this, &TovaroRelationshipGraph::zoomOut);
  connect(zoomIn_, &QToolButton::clicked, this, &TovaroRelationshipGraph::zoomIn);
  connect(reset_, &QToolButton::clicked, this, &TovaroRelationshipGraph::resetView);
  connect(export_, &QPushButton::clicked, this, [this] { launch(exportPng()); });
  // Has to come after the widgets are made: it sets the hint's visibility, sizes the view and
  // enables the buttons.
  rebuildDisplay();
  placeViewport();
}

TovaroRelationshipGraph::~TovaroRelationshipGraph() = default;

void TovaroRelationshipGraph::setGraph(TovaroGraphNodes nodes, std::vector<TovaroRelationshipEdge> edges,
                                       std::optional<QString> focus) {
  // Compared before focus_ is overwritten. With the same focus, the user's pan and zoom survive
  // new data.
  const bool refocused = focus != focus_;
  nodes_ = std::move(nodes);
  edges_ = std::move(edges);
  focus_ = std::move(focus);
  rebuildDisplay();
  if (refocused) resetView();
  else updateToolbar();
}

const TovaroGraphDisplay& TovaroRelationshipGraph::display() const { return painter_->display(); }

void TovaroRelationshipGraph::rebuildDisplay() {
  const QFont font = this->font();
  // Measuring and painting use the same font, so elided names fit their boxes. Font and colours
  // are taken as they are now and stay in the painter until the next rebuild.
  painter_ = std::make_unique<GraphPainter>(tovaroGraphLayout(nodes_, edges_, focus_, TovaroFontMeasurer(font)),
                                            TovaroGraphColors::from(themeOf(this).colors), font);
  hint_->setVisible(painter_->display().dense);
  placeViewport();
  view_->update();
}

QWidget* TovaroRelationshipGraph::viewport() const { return view_; }

void TovaroRelationshipGraph::placeViewport() {
  const QWidget* top = window();
  const int windowHeight = top ? top->height() : 500;
  // 56 percent of the window's height within 280..560: a window of 800 gives 448.
  const int h = std::clamp(static_cast<int>(std::lround(0.56 * windowHeight)), 280, 560);
  view_->setFixedHeight(h);
  updateToolbar();
}

qreal TovaroRelationshipGraph::maxScale() const {
  const qreal side = std::min<qreal>(view_->width() > 0 ? view_->width() : width(), view_->height());
  const qreal e = painter_ ? painter_->display().extent : 0;
  // At 2 * e / side one drawing unit covers two pixels, so names stay readable in big graphs:
  // extent 1600 in a side of 280 allows about 11.4. Smaller graphs get 6. The result is never
  // below 6, which keeps the clamp in wheelEvent valid.
  return std::max<qreal>(6, side > 0 ? 2 * e / side : 6);
}

qreal TovaroRelationshipGraph::zoomScale() const {
  return std::max(std::hypot(transformation_.m11(), transformation_.m12()),
                  std::hypot(transformation_.m21(), transformation_.m22()));
}

// Takes the transformation as given; the limits are kept by the callers, the wheel and the zoom
// buttons.
void TovaroRelationshipGraph::setTransformation(const QTransform& transformation) {
  transformation_ = transformation;
  view_->update();
  updateToolbar();
  emit transformationChanged();
}

void TovaroRelationshipGraph::zoom(qreal g) {
  if (g == 1.0) {
    setTransformation(QTransform());
    return;
  }
  const QPointF c(view_->width() / 2.0, view_->height() / 2.0);
  // Same fixed-point rule as for the wheel, with the viewport's centre in place of the pointer.
  const QPointF p = transformation_.inverted().map(c);
  setTransformation(QTransform(g, 0, 0, g, c.x() - g * p.x(), c.y() - g * p.y()));
}

void TovaroRelationshipGraph::zoomIn() {
  const qreal z = zoomScale();
  // Steps of 1.5 up to the limit: 1, 1.5, 2.25, 3.375, 5.0625, then 6 where that is the maximum.
  if (z < maxScale()) zoom(std::min(maxScale(), z * 1.5));
}

void TovaroRelationshipGraph::zoomOut() {
  const qreal z = zoomScale();
  // The lower bound yields exactly 1, which zoom() turns into the identity, so the last step out
  // also clears the pan.
  if (z > 1) zoom(std::max<qreal>(1, z / 1.5));
}

void TovaroRelationshipGraph::resetView() { setTransformation(QTransform()); }

void TovaroRelationshipGraph::updateToolbar() {
  const qreal z = zoomScale();
  zoomOut_->setEnabled(z > 1);
  zoomIn_->setEnabled(z < maxScale());
  export_->setEnabled(!exporting_);
}

void TovaroRelationshipGraph::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The view's width enters maxScale(), so a resize can change whether zooming in is still
  // possible.
  updateToolbar();
}

void TovaroRelationshipGraph::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window's height may differ from what the constructor saw, for instance once the widget has
  // been put into its page.
  placeViewport();
}

// Leaves out transformation_, so an export shows the whole graph whatever part is on screen. At
// the largest export side the image takes 3072 * 3072 * 4 bytes, about 38 MB; if it cannot be
// allocated, a null image is returned.
QImage TovaroRelationshipGraph::render(int side) const {
  QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return image;
  QPainter painter(&image);
  painter_->paint(painter, QSizeF(side, side));
  painter.end();
  return image;
}

QByteArray TovaroRelationshipGraph::encodePng(const QImage& image) {
  QByteArray bytes;
  if (image.isNull()) return bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  // Drops whatever was written before the failure, since exportPng() recognises a failed encoding
  // by empty bytes.
  if (!writer.write(image)) return {};
  return bytes;
}

QCoro::Task<void> TovaroRelationshipGraph::exportPng() {
  // One export at a time; the flag also disables the button through updateToolbar().
  if (exporting_) co_return;
  // The widget may be destroyed while the dialog or the save is pending. After each wait this is
  // checked before a member is touched.
  QPointer<TovaroRelationshipGraph> self(this);
  exporting_ = true;
  updateToolbar();
  const TovaroStrings texts(strings(this));
  bool failed = false;
  try {
    QByteArray bytes;
    {
      // The image lives only while it is encoded.
      const QImage image = render(tovaroGraphExportSide(painter_->display().extent));
      bytes = encoder(image);
    }
    // Joins a failed render or encoding to the path of the other errors, which ends in the toast.
    if (bytes.isEmpty()) throw std::runtime_error("no PNG bytes");
    SaveFileRequest request;
    request.title = texts.tovaroText(u"导出 PNG", u"Export PNG");
    request.suggestedName = texts.tovaroText(u"人物关系图.png", u"character-relationships.png");
    request.filters = {FileFilter{texts.tovaroText(u"PNG 图片", u"PNG image"), {QStringLiteral("*.png")}}};
    FileDialogs* dialogs = dialogs_;
    const std::optional<PickedFile> target = co_await dialogs->saveFile(this, std::move(request));
    if (!self) co_return;
    // No target means the dialog was closed without a choice: nothing is saved and no error is
    // shown.
    if (target) {
      co_await saveFileAs(target->path, std::move(bytes));
    }
  } catch (const std::exception&) {
    failed = true;
  }
  if (!self) co_return;
  if (failed) {
    AppToast::show(this, texts.tovaroText(u"无法导出人物关系图。", u"Could not export the relationship graph."),
                   AppToastTone::error);
  }
  // Reached after success, cancelling and failure alike, so the button becomes usable again.
  exporting_ = false;
  updateToolbar();
}

}  // namespace vorlix
