// One full repaint of the canvas editor's drawing (grid, curved edges with arrowheads, node
// cards) for a 500-node, 1,000-edge graph into a 1920×1080 image at the fitted scale, against
// the grid alone in the same run. The editor repaints everything on every drag update.
// Counters: per_frame (ms) and, for the graph, vs_grid (its mean over the grid's mean).
// Target: per_frame at most 16 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "app/features/studio/desktop/studio_desktop_canvas.h"

namespace {
using namespace vorlix;
using namespace vorlix::studio_canvas_detail;

double gridFrameMs = 0;

struct Fixture {
  Fixture() {
    for (int i = 0; i < 500; ++i) {
      StudioCanvasNode n;
      n.id = QStringLiteral("n%1").arg(i);
      n.x = (i % 25) * 420.0;
      n.y = (i / 25) * 240.0;
      n.data = Json::object();
      n.data["title"] = QStringLiteral("Idea %1").arg(i).toStdString();
      n.data["content"] = "A few words of content that wrap over two lines of the card body.";
      nodes.append(n);
    }
    for (int i = 0; i < 1000; ++i) {
      StudioCanvasEdge e;
      e.source = QStringLiteral("n%1").arg(i % 500);
      e.target = QStringLiteral("n%1").arg((i * 7 + 1) % 500);
      edges.append(e);
    }
    geometry = canvasGeometry(nodes);
    const double fit = canvasFitScale(QSizeF(1920, 1080), geometry.contentBounds);
    transform = canvasFit(QPointF(960, 540), fit, geometry.contentBounds);
    colors = CanvasColors{Qt::gray, QColor(0x23, 0x8A, 0x78), Qt::white, Qt::lightGray, Qt::black, Qt::gray};
    image = QImage(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  }
  QList<StudioCanvasNode> nodes;
  QList<StudioCanvasEdge> edges;
  CanvasGeometry geometry;
  CanvasTransform transform;
  CanvasColors colors;
  QImage image;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double run(benchmark::State& state, bool withGraph) {
  Fixture& f = fixture();
  QElapsedTimer timer;
  qint64 total = 0, frames = 0;
  for (auto _ : state) {
    timer.start();
    f.image.fill(Qt::white);
    QPainter painter(&f.image);
    CanvasScene scene{&f.geometry, withGraph ? &f.nodes : nullptr, withGraph ? &f.edges : nullptr, f.transform,
                      f.colors, QStringLiteral("Tap to edit node content")};
    paintCanvas(painter, scene);
    painter.end();
    benchmark::DoNotOptimize(f.image.constBits());
    total += timer.nsecsElapsed();
    ++frames;
  }
  return frames ? total / 1e6 / frames : 0;
}

void gridOnly(benchmark::State& state) {
  gridFrameMs = run(state, false);
  state.counters["per_frame"] = gridFrameMs;
}

void fullGraph(benchmark::State& state) {
  const double perFrame = run(state, true);
  state.counters["per_frame"] = perFrame;
  if (gridFrameMs > 0) state.counters["vs_grid"] = perFrame / gridFrameMs;
}

BENCHMARK(gridOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(fullGraph)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
