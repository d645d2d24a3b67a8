#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

#include "app/features/studio/desktop/studio_desktop_canvas.h"
#include "tests/support/test_driver.h"

namespace vorlix::test {
namespace {

using namespace studio_canvas_detail;

StudioCanvasNode node(const char* id, double x, double y) {
  StudioCanvasNode n;
  n.id = QString::fromLatin1(id);
  n.x = x;
  n.y = y;
  return n;
}

TEST(CanvasGeometryTest, SizesBoundsAndFitFollowTheWorkedExamples) {
  struct Case {
    const char* name;
    QList<StudioCanvasNode> nodes;
    QSizeF viewport;
    QSizeF canvas;
    double fit;
  };
  const Case cases[] = {
      {"one node", {node("a", 0, 0)}, QSizeF(1000, 800), QSizeF(1400, 1000), 1.0},
      {"two far apart", {node("a", 0, 0), node("b", 1700, 800)}, QSizeF(800, 600), QSizeF(2420, 1420), 800.0 / 2064},
      {"wide span", {node("a", 0, 0), node("b", 2000, 0)}, QSizeF(1000, 800), QSizeF(2720, 1000), 1000.0 / 2364},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CanvasGeometry g = canvasGeometry(c.nodes);
    EXPECT_EQ(g.size, c.canvas);
    EXPECT_EQ(g.positions.value("a"), QPointF(240, 240));
    EXPECT_NEAR(canvasFitScale(c.viewport, g.contentBounds), c.fit, 1e-9);
  }
  const CanvasGeometry one = canvasGeometry({node("a", 0, 0)});
  EXPECT_EQ(one.contentBounds, QRectF(QPointF(240, 240), QPointF(540, 440)));
  const CanvasGeometry two = canvasGeometry({node("a", 0, 0), node("b", 1700, 800)});
  EXPECT_NEAR(canvasFitScale(QSizeF(800, 600), two.contentBounds), 0.3876, 1e-4);
  EXPECT_DOUBLE_EQ(canvasMinimumScale(canvasFitScale(QSizeF(800, 600), two.contentBounds), 1), 0.25);
}

TEST(CanvasGeometryTest, ZoomClampsAndKeepsTheFocalPoint) {
  const CanvasTransform from22{2.2, QPointF(0, 0)};
  EXPECT_DOUBLE_EQ(canvasZoom(from22, QPointF(100, 100), 1.25, 0.25).s, 2.5);

  CanvasTransform t;
  QList<double> seen;
  for (int i = 0; i < 8; ++i) {
    t = canvasZoom(t, QPointF(500, 400), 0.8, canvasMinimumScale(1, t.s));
    seen.append(t.s);
  }
  EXPECT_NEAR(seen[5], 0.262144, 1e-12);
  EXPECT_DOUBLE_EQ(seen[6], 0.25);
  EXPECT_DOUBLE_EQ(seen[7], 0.25);

  const CanvasTransform before{1.3, QPointF(40, -20)};
  const QPointF focal(321, 123);
  const QPointF shown = (focal - before.t) / before.s;
  const CanvasTransform after = canvasZoom(before, focal, std::exp(-100 / 200.0), 0.25);
  EXPECT_NEAR(after.s / before.s, 0.6065, 1e-4);
  EXPECT_NEAR(after.map(shown).x(), focal.x(), 1e-9);
  EXPECT_NEAR(after.map(shown).y(), focal.y(), 1e-9);
}

TEST(CanvasGeometryTest, PaintingSkipsEdgesWithAMissingEndAndDrawsTheOthers) {
  QList<StudioCanvasNode> nodes{node("a", 0, 0), node("b", 600, 0)};
  StudioCanvasEdge good;
  good.source = "a";
  good.target = "b";
  StudioCanvasEdge dangling;
  dangling.source = "a";
  dangling.target = "gone";
  const CanvasGeometry g = canvasGeometry(nodes);
  CanvasColors colors{Qt::gray, Qt::red, Qt::white, Qt::gray, Qt::black, Qt::gray};
  auto render = [&](QList<StudioCanvasEdge> edges) {
    QImage image(g.size.toSize(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    CanvasScene scene{&g, nullptr, &edges, CanvasTransform{}, colors, QString()};
    paintCanvas(painter, scene);
    return image;
  };
  const QImage blank = render({});
  EXPECT_EQ(render({dangling}), blank);
  const QImage drawn = render({good});
  // The arrowhead sits just left of the target card's left side, 72 below its top.
  const QColor tip = drawn.pixelColor(int(g.positions["b"].x()) - 4, int(g.positions["b"].y()) + 72);
  EXPECT_GT(tip.red(), tip.green() + 40);
}

TEST(CanvasLayoutTest, ThePanelWidthFollowsTheAvailableWidth) {
  EXPECT_EQ(StudioDesktopCanvasLayout::panelWidth(679), 0);
  EXPECT_DOUBLE_EQ(StudioDesktopCanvasLayout::panelWidth(680), 176.8);
  EXPECT_DOUBLE_EQ(StudioDesktopCanvasLayout::panelWidth(1000), 232);
  EXPECT_DOUBLE_EQ(StudioDesktopCanvasLayout::panelWidth(600 / 0.26), 232);
}

TEST(CanvasViewportTest, DraggingTheLeftmostCardFurtherLeftMovesOnlyThatCard) {
  StudioCanvasGraph graph;
  graph.nodes = {node("a", 0, 0), node("b", 400, 100)};
  StudioDesktopCanvasViewport* view = nullptr;
  view = new StudioDesktopCanvasViewport({}, [&](const QString& id, QPointF delta) {
    for (StudioCanvasNode& n : graph.nodes) {
      if (n.id == id) n.x += delta.x(), n.y += delta.y();
    }
    view->setGraph(graph);
  });
  std::unique_ptr<QWidget> owner(view);
  view->resize(1000, 800);
  view->setGraph(graph);
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  const QRect a = view->card("a")->geometry();
  const QRect b = view->card("b")->geometry();
  QWidget* handle = view->card("a")->handle();
  const QPoint start = handle->rect().center();
  drive::drag(handle, start, start - QPoint(50, 0));
  EXPECT_EQ(graph.nodes[0].x, -50);
  EXPECT_EQ(view->card("a")->geometry(), a.translated(-50, 0));
  EXPECT_EQ(view->card("b")->geometry(), b);

  // Ctrl and a wheel notch down (120) zoom out about the pointer; a plain notch pans.
  const QPoint pointer(300, 200);
  const double s = view->transform().s;
  const QPointF shown = (QPointF(pointer) - view->transform().t) / s;
  drive::wheel(view, -1, pointer, Qt::ControlModifier);
  EXPECT_NEAR(view->transform().s / s, std::exp(-120 / 200.0), 1e-9);
  EXPECT_NEAR(view->transform().map(shown).x(), pointer.x(), 1e-9);
  EXPECT_NEAR(view->transform().map(shown).y(), pointer.y(), 1e-9);
  const QPointF t = view->transform().t;
  drive::wheel(view, -1, pointer);
  EXPECT_EQ(view->transform().t, t - QPointF(0, 120));
}

}  // namespace
}  // namespace vorlix::test
