// The canvas drawn from kept card pictures looks as the canvas drawn card by card, at every
// level of detail, and the view keeps only the cards it shows on screen.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "app/features/studio/desktop/studio_desktop_canvas.h"
#include "tests/support/test_driver.h"

namespace vorlix::test {
namespace {

using namespace studio_canvas_detail;

// Ids must be unique within a graph, since the geometry and the edges find a card's position by
// id. The type decides the card's colour, and data holds the words drawn on it.
StudioCanvasNode node(const char* id, const char* type, double x, double y, const char* title, const char* content) {
  StudioCanvasNode n;
  n.id = QString::fromLatin1(id);
  n.type = QString::fromLatin1(type);
  n.x = x;
  n.y = y;
  n.data = Json::object();
  n.data["title"] = title;
  n.data["content"] = content;
  return n;
}

// Chosen to reach the special cases of drawing: b has no content and gets the placeholder, c's
// title is too long for its header, and e and f share type and words so that one picture can serve
// both. The edge from c to e runs back to the left.
StudioCanvasGraph sampleGraph() {
  StudioCanvasGraph graph;
  graph.nodes = {node("a", "text", 0, 0, "Opening", "The hero wakes up before dawn and looks at the sea."),
                 node("b", "image", 420, 90, "Harbour at dawn", ""),
                 node("c", "skill", 840, 0, "A very long title that does not fit on the card header", "Short"),
                 node("d", "video", 0, 330, "Chase", "Down the stairs, through the market and out on the pier."),
                 node("e", "text", 430, 380, "Same words", "Same words"),
                 node("f", "text", 860, 360, "Same words", "Same words")};
  auto edge = [](const char* from, const char* to) {
    StudioCanvasEdge e;
    e.source = QString::fromLatin1(from);
    e.target = QString::fromLatin1(to);
    return e;
  };
  graph.edges = {edge("a", "b"), edge("b", "c"), edge("a", "d"), edge("d", "e"), edge("e", "f"), edge("c", "e")};
  return graph;
}

// Fixed colours instead of the palette's, so the images do not vary with the desktop theme.
const CanvasColors kColors{QColor(0x9a, 0x9a, 0xa0), QColor(0x23, 0x8A, 0x78), Qt::white,
                           QColor(0xc8, 0xc8, 0xcc), QColor(0x1c, 0x1c, 0x20), QColor(0x70, 0x70, 0x78)};
const QSize kImage(1000, 800);

// With pictures null the cards are drawn directly, which gives the reference image. With a cache
// the same scene goes through kept pictures, and these outlive the call, so a later render with
// that cache can reuse them. The last argument is the text shown on a card without content.
QImage render(const CanvasGeometry& g, const StudioCanvasGraph& graph, CanvasTransform t, CanvasPictureCache* pictures,
              const QFont& font, const QString& empty = QStringLiteral("Tap to edit node content")) {
  QImage image(kImage, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  CanvasScene scene{&g, &graph.nodes, &graph.edges, t, kColors, empty, pictures};
  paintCanvas(painter, scene);
  return image;
}

// The largest difference in red, green or blue, with alpha left out: (10, 20, 30) against (12, 50,
// 30) gives 30.
int channelDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Pixels of `a` with no pixel of `b` within `reach` pixels that is within `tolerance` of it per
// channel, counted both ways: where a picture is resampled its text is slightly softer and
// may spread by a pixel.
int strayPixels(const QImage& a, const QImage& b, int reach, int tolerance, QRect skip = QRect()) {
  int stray = 0;
  // Ink that one image alone has is found when that image comes first; the other way round, the
  // bare background may match a neighbouring pixel. Hence both orders, added into one count.
  for (const auto& [one, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    for (int y = 0; y < one->height(); ++y) {
      for (int x = 0; x < one->width(); ++x) {
        if (skip.contains(x, y)) continue;
        const QRgb p = one->pixel(x, y);
        bool matched = false;
        for (int dy = -reach; dy <= reach && !matched; ++dy) {
          for (int dx = -reach; dx <= reach && !matched; ++dx) {
            const int ox = x + dx, oy = y + dy;
            if (ox < 0 || oy < 0 || ox >= other->width() || oy >= other->height()) continue;
            // With a reach of 1 up to nine pixels are tried, and both loops stop at the first
            // match.
            matched = channelDistance(p, other->pixel(ox, oy)) <= tolerance;
          }
        }
        stray += matched ? 0 : 1;
      }
    }
  }
  return stray;
}

// Compares pixels at the same position without searching around them, so it is stricter than
// strayPixels about place. Both images must have the same size, because b is read at the
// coordinates of a.
int differingPixels(const QImage& a, const QImage& b, int tolerance = 8) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) n += channelDistance(a.pixel(x, y), b.pixel(x, y)) > tolerance ? 1 : 0;
  }
  return n;
}

TEST(CanvasPicturesTest, PicturesDrawTheSameCanvasAtEveryLevelOfDetail) {
  const StudioCanvasGraph graph = sampleGraph();
  const CanvasGeometry g = canvasGeometry(graph.nodes);
  const QFont font = QApplication::font();
  struct Case {
    const char* name;
    double scale;
    QPointF translation;  // fractional, so pictures land between pixels
  };
  const Case cases[] = {
      {"zoomed far out: one picture per colour", 0.15, QPointF(180.4, 150.6)},
      {"25 %: colours only", 0.25, QPointF(100.3, 120.7)},
      {"35 %: resampled", 0.35, QPointF(40.25, 60.5)},
      {"50 %: text at its level", 0.5, QPointF(-20.6, -10.2)},
      {"80 %: resampled text", 0.8, QPointF(-90.5, -95.25)},
      {"100 %", 1.0, QPointF(-150.5, -120.5)},
      {"130 %: resampled text", 1.3, QPointF(-260.7, -230.3)},
      {"200 %", 2.0, QPointF(-420.33, -400.66)},
      {"250 %: the largest", 2.5, QPointF(-560.5, -520.75)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CanvasTransform t{c.scale, c.translation};
    const QImage drawn = render(g, graph, t, nullptr, font);
    // A new cache for each scale, so pictures kept for one zoom cannot influence another.
    CanvasPictureCache pictures;
    const QImage copied = render(g, graph, t, &pictures, font);
    EXPECT_GT(pictures.pictureCount(), 0);
    // canvasPictureLevel gives the scale at which pictures are kept. Where it differs from the
    // scale asked for, they are resampled and the larger tolerance applies.
    const bool resampled = canvasPictureLevel(c.scale) != c.scale;
    // Exact levels: the same pixels; resampled ones: softer text.
    const int tolerance = resampled ? 110 : 24;
    // At most 40 stray pixels, both directions together, between two images of 1000 x 800 =
    // 800,000 pixels.
    EXPECT_LE(strayPixels(drawn, copied, 1, tolerance), 40);
    // Setting CANVAS_DUMP writes both images to /tmp, named by scale, for comparing them by eye.
    if (qEnvironmentVariableIsSet("CANVAS_DUMP")) {
      drawn.save(QStringLiteral("/tmp/canvas-drawn-%1.png").arg(c.scale));
      copied.save(QStringLiteral("/tmp/canvas-copied-%1.png").arg(c.scale));
    }
    // And the pictures a second frame reuses draw the same again, none made anew.
    const int made = pictures.pictureCount();
    EXPECT_EQ(differingPixels(render(g, graph, t, &pictures, font), copied), 0);
    EXPECT_EQ(pictures.pictureCount(), made);
  }
}

// The grid and the edges as the painter itself strokes them: the lines one device pixel wide
// below natural size, the curves as cubic paths 2.5 units wide, hard-edged below a device pixel.
QImage strokedByThePainter(const CanvasGeometry& g, const StudioCanvasGraph& graph, CanvasTransform t) {
  QImage image(kImage, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.translate(t.t);
  painter.scale(t.s, t.s);
  // Set after the transform, so the clip is in canvas units and keeps the drawing within the
  // canvas's own area.
  painter.setClipRect(QRectF(QPointF(0, 0), g.size));
  QColor grid = kColors.grid;
  grid.setAlphaF(0.55);
  QPen gridPen(grid, 1);
  // A cosmetic pen measures its width in device pixels whatever the transform: at 0.25 that is
  // max(0.5, 0.25) = 0.5. From scale 1 up the pen stays 1 unit wide and grows with the zoom, to 2
  // pixels at 2.0.
  if (t.s < 1) gridPen.setCosmetic(true), gridPen.setWidthF(std::max(0.5, t.s));
  painter.setPen(gridPen);
  QVector<QLineF> lines;
  for (double x = 0; x <= g.size.width(); x += 40) lines.append(QLineF(x, 0, x, g.size.height()));
  for (double y = 0; y <= g.size.height(); y += 40) lines.append(QLineF(0, y, g.size.width(), y));
  painter.drawLines(lines);
  QColor edge = kColors.edge;
  edge.setAlphaF(0.7);
  QPainterPath curves, heads;
  for (const StudioCanvasEdge& e : graph.edges) {
    if (!g.positions.contains(e.source) || !g.positions.contains(e.target)) continue;
    // An edge leaves at the right side of its source card and enters at the left side of its
    // target, both 72 units below the card's top.
    const QPointF start = g.positions[e.source] + QPointF(kCardWidth, 72), end = g.positions[e.target] + QPointF(0, 72);
    // How far the control points reach out sideways: 45 % of the horizontal distance, but at least
    // 80. A distance of 100 gives 80 and one of 400 gives 180. The floor keeps a bend in the curve
    // where the ends lie nearly above one another.
    const double c = std::max(80.0, 0.45 * std::abs(end.x() - start.x()));
    curves.moveTo(start);
    curves.cubicTo(QPointF(start.x() + c, start.y()), QPointF(end.x() - c, end.y()), end);
    // The head is a filled triangle with its tip on the end point, 10 units long and 12 high.
    heads.moveTo(end);
    heads.lineTo(end.x() - 10, end.y() - 6);
    heads.lineTo(end.x() - 10, end.y() + 6);
    heads.closeSubpath();
  }
  // True from a scale of 0.4 up, as 2.5 x 0.4 = 1. At 0.35 the line would be 0.875 pixels wide, so
  // it is drawn hard-edged with a cosmetic pen of that width; at 0.15 the width of 0.375 is raised
  // to 0.5.
  const bool smooth = 2.5 * t.s >= 1;
  QPen edgePen(edge, 2.5);
  if (!smooth) edgePen.setCosmetic(true), edgePen.setWidthF(std::max(0.5, 2.5 * t.s));
  painter.setRenderHint(QPainter::Antialiasing, smooth);
  painter.strokePath(curves, edgePen);
  painter.fillPath(heads, edge);
  return image;
}

TEST(CanvasPicturesTest, GridAndEdgesLookAsThePainterStrokesThemAtEveryZoom) {
  StudioCanvasGraph graph = sampleGraph();
  // Long edges across the whole view too, crossing one another and the cards.
  auto edge = [](const char* from, const char* to) {
    StudioCanvasEdge e;
    e.source = QString::fromLatin1(from);
    e.target = QString::fromLatin1(to);
    return e;
  };
  graph.edges += {edge("f", "a"), edge("c", "d"), edge("e", "b"), edge("d", "c")};
  const CanvasGeometry g = canvasGeometry(graph.nodes);
  const QFont font = QApplication::font();
  // The same nodes without edges, used below to measure how many stray pixels missing edges cause.
  StudioCanvasGraph noEdges = graph;
  noEdges.edges.clear();
  for (const auto& [scale, translation] : std::initializer_list<std::pair<double, QPointF>>{
           {0.15, QPointF(180.4, 150.6)},
           {0.25, QPointF(100.3, 120.7)},
           {0.35, QPointF(40.25, 60.5)},
           {0.5, QPointF(-20.6, -10.2)},
           {1.0, QPointF(-150.5, -120.5)},
           {1.3, QPointF(-260.7, -230.3)},
           {2.0, QPointF(-420.33, -400.66)},
           {2.5, QPointF(-560.5, -520.75)}}) {
    SCOPED_TRACE(scale);
    const CanvasTransform t{scale, translation};
    // Null nodes mean that no cards are drawn, and null pictures that nothing is kept, so the
    // comparison is about the grid and the edges alone.
    CanvasScene scene{&g, nullptr, &graph.edges, t, kColors, QString(), nullptr};
    QImage drawn(kImage, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::white);
    {
      // The painter lives in a block of its own, so painting has ended before the image is read.
      QPainter painter(&drawn);
      paintCanvas(painter, scene);
    }
    const QImage stroked = strokedByThePainter(g, graph, t);
    if (qEnvironmentVariableIsSet("CANVAS_DUMP")) {
      drawn.save(QStringLiteral("/tmp/canvas-edges-%1.png").arg(scale));
      stroked.save(QStringLiteral("/tmp/canvas-stroked-%1.png").arg(scale));
    }
    // Where curves meet, end or turn tightly their antialiasing differs by a few levels.
    constexpr int kBound = 160;
    // The bound counts both directions together. The check after it asks that leaving the edges
    // out costs more than 4 x 160 = 640, which puts the bound well below what missing edges cause.
    EXPECT_LE(strayPixels(stroked, drawn, 1, 24), kBound);
    // The bound still sees the edges missing.
    EXPECT_GT(strayPixels(stroked, strokedByThePainter(g, noEdges, t), 1, 24), 4 * kBound);
  }
}

TEST(CanvasPicturesTest, APanCopiesTheKeptGridAndEdgesAndAnythingElseDrawsThemAgain) {
  StudioCanvasGraph graph = sampleGraph();
  const CanvasGeometry g = canvasGeometry(graph.nodes);
  // The grid and the edges alone: the cards' pictures have tests of their own.
  auto render = [](const CanvasGeometry& g, const StudioCanvasGraph& graph, CanvasTransform t,
                   CanvasPictureCache* pictures) {
    QImage image(kImage, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    // Nodes are left null, so a difference cannot come from a card.
    CanvasScene scene{&g, nullptr, &graph.edges, t, kColors, QString(), pictures};
    paintCanvas(painter, scene);
    return image;
  };
  for (double scale : {0.25, 1.0, 2.0}) {
    SCOPED_TRACE(scale);
    // One cache runs through the steps, so each step meets what the one before it left behind.
    CanvasPictureCache kept;
    // Fractional on purpose: at scale 1 the start is (-60.3, -50.6), between whole pixels.
    CanvasTransform t{scale, QPointF(-100.3 * scale + 40, -80.6 * scale + 30)};
    // Small pans, one far enough to run off a kept margin, a zoom and back, a moved node.
    struct Step {
      QPointF pan;
      double zoom;
    };
    const Step steps[] = {{QPointF(3, 1), 1},   {QPointF(-3, 1), 1}, {QPointF(0, -40), 1}, {QPointF(400, 300), 1},
                          {QPointF(-2, 0), 1},  {QPointF(0, 0), 1.25}, {QPointF(0, 0), 0.8}, {QPointF(1, 1), 1}};
    for (const Step& step : steps) {
      SCOPED_TRACE(&step - steps);
      // Pans and zooms add up over the steps. The 1.25 followed by 0.8 gives 1.25 x 0.8 = 1, so
      // the last steps are back at the starting scale after another scale went through the cache.
      t.t += step.pan;
      t.s *= step.zoom;
      // The kept picture may have been cut for a larger area than the view: its antialiasing
      // may differ by a few levels, never by a line.
      EXPECT_EQ(differingPixels(render(g, graph, t, &kept), render(g, graph, t, nullptr), 16), 0);
    }
    // The transform and the cache stay as they were, but b lies 35 units further right and its
    // edges run elsewhere. A kept picture chosen by the transform alone would show them in the old
    // place.
    graph.nodes[1].x += 35;
    const CanvasGeometry moved = canvasGeometry(graph.nodes);
    EXPECT_EQ(differingPixels(render(moved, graph, t, &kept), render(moved, graph, t, nullptr), 16), 0);
    // Back to the nodes that g was computed from, before the next scale starts.
    graph = sampleGraph();
  }
}

TEST(CanvasPicturesTest, TheComparisonSeesAMissingTextAShiftedCardAndAnotherColour) {
  // The tolerance of the test above must still tell a wrong picture from a right one.
  const StudioCanvasGraph graph = sampleGraph();
  const CanvasGeometry g = canvasGeometry(graph.nodes);
  const QFont font = QApplication::font();
  // The scale and offset of the 130 % case above, so its tolerance of 110 and bound of 40 are
  // tried under the same conditions.
  const CanvasTransform t{1.3, QPointF(-260.7, -230.3)};
  const QImage drawn = render(g, graph, t, nullptr, font);
  // Shared by the renders below. The picture kept for a as a text card must not be reused once a
  // is a video, or the difference in the last check would vanish.
  CanvasPictureCache pictures;
  // More stray pixels than the bound the right pictures keep to.
  EXPECT_GT(strayPixels(drawn, render(g, graph, t, &pictures, font, QStringLiteral("Something else")), 1, 110), 40);
  // Four pixels sideways is beyond the reach of 1, so the search around each pixel does not hide
  // the shift.
  EXPECT_GT(strayPixels(drawn, render(g, graph, CanvasTransform{1.3, t.t + QPointF(4, 0)}, &pictures, font), 1, 110),
            40);
  StudioCanvasGraph retyped = graph;
  retyped.nodes[0].type = QStringLiteral("video");
  EXPECT_GT(strayPixels(drawn, render(g, retyped, t, &pictures, font), 1, 110), 40);
}

TEST(CanvasPicturesTest, ZoomedOutCardsOfOneColourShareAPictureAndAChangedNodeGetsItsOwn) {
  const StudioCanvasGraph graph = sampleGraph();
  const CanvasGeometry g = canvasGeometry(graph.nodes);
  const QFont font = QApplication::font();
  CanvasPictureCache pictures;
  // At this scale cards show colours and no words, so the six nodes need one picture for each
  // type.
  render(g, graph, CanvasTransform{0.25, QPointF(100, 100)}, &pictures, font);
  EXPECT_EQ(pictures.pictureCount(), 4);  // text, image, skill, video
  CanvasPictureCache readable;
  // At full size the words count too: a, b, c and d take a picture each, and the pair with equal
  // words takes the fifth.
  render(g, graph, CanvasTransform{1, QPointF(-150, -120)}, &readable, font);
  const int atFull = readable.pictureCount();
  EXPECT_EQ(atFull, 5);  // "e" and "f" read the same
  StudioCanvasGraph edited = graph;
  // Just this node changes, so the cache goes from 5 pictures to 6. The earlier picture of a still
  // counts, as nothing has dropped it.
  edited.nodes[0].data["content"] = "Rewritten";
  const QImage after = render(g, edited, CanvasTransform{1, QPointF(-150, -120)}, &readable, font);
  EXPECT_EQ(readable.pictureCount(), atFull + 1);
  // The count could rise with the old words still on the card, so the result is also compared with
  // an image drawn without a cache.
  EXPECT_LE(strayPixels(render(g, edited, CanvasTransform{1, QPointF(-150, -120)}, nullptr, font), after, 1, 24), 40);
}

TEST(CanvasPicturesTest, TheViewDrawsAsTheCanvasDrawnCardByCard) {
  const StudioCanvasGraph graph = sampleGraph();
  auto view = std::make_unique<StudioDesktopCanvasViewport>(nullptr, nullptr);
  view->resize(kImage);
  view->setGraph(graph);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  // The zoom controls lie over the canvas in the view and are absent from the image drawn by hand,
  // so their area, widened by 2 pixels on each side, is left out of the comparison.
  const QRect zoomCard = view->findChild<QWidget*>(QStringLiteral("studio-canvas-zoom-card"))->geometry().adjusted(-2, -2, 2, 2);
  for (double scale : {0.25, 0.8, 1.0, 2.0}) {
    SCOPED_TRACE(scale);
    // At scale 1 this gives (-40.5, -40.25), again between whole pixels.
    view->setTransform(CanvasTransform{scale, QPointF(-100.5 * scale + 60, -80.25 * scale + 40)});
    const QImage grabbed = view->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage drawn(grabbed.size(), QImage::Format_ARGB32_Premultiplied);
    // The reference takes its background, font and colours from the view; with others, the
    // difference would lie there and not in how cards are drawn.
    drawn.fill(view->palette().color(QPalette::Window));
    {
      QPainter painter(&drawn);
      painter.setFont(view->font());
      // No cache is passed, so this side is drawn card by card.
      CanvasScene scene{&view->geometry(), &graph.nodes, &graph.edges, view->transform(), canvasColors(view.get()),
                        QStringLiteral("Tap to edit node content")};
      paintCanvas(painter, scene);
    }
    const bool resampled = canvasPictureLevel(scale) != scale;
    EXPECT_LE(strayPixels(drawn, grabbed, 1, resampled ? 110 : 24, zoomCard), 40);
  }
}

TEST(CanvasPicturesTest, CardsOutsideTheViewWaitHiddenAndComeBackInPlace) {
  StudioCanvasGraph graph = sampleGraph();
  auto view = std::make_unique<StudioDesktopCanvasViewport>(nullptr, nullptr);
  view->resize(700, 500);
  view->setGraph(graph);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  // At the identity "a" sits at (240, 240); "c" is 840 further right, past the view.
  EXPECT_TRUE(view->card("a")->isVisible());
  // card() returns the card while it is hidden too, so visibility and not existence tells whether
  // it is off screen.
  EXPECT_FALSE(view->card("c")->isVisible());
  const QPoint pointer(350, 250);
  drive::wheel(view.get(), -6, pointer, Qt::NoModifier, Qt::Horizontal);
  const CanvasTransform t = view->transform();
  // Moved by more than 500, c starts left of 1080 - 500 = 580, inside the width of 700. The checks
  // below rest on that, hence an ASSERT.
  ASSERT_LT(t.t.x(), -500);
  EXPECT_TRUE(view->card("c")->isVisible());
  // The expected place is computed from the canvas position and the current transform, so a card
  // returning with the place it had when hidden would fail. toAlignedRect() takes the smallest
  // whole-pixel rectangle that holds the mapped card.
  EXPECT_EQ(view->card("c")->geometry(),
            t.map(QRectF(view->geometry().positions.value("c"), QSizeF(kCardWidth, kCardHeight))).toAlignedRect());
  EXPECT_FALSE(view->card("a")->isVisible());
}

}  // namespace
}  // namespace vorlix::test
