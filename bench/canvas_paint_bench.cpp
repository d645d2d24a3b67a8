// A frame of the canvas editor for a 600-node, 1,200-edge graph in a 1920×1080 view at 25 %,
// 100 % and 200 %, centred on the graph:
//   frame        the viewport as a person pans it: one step of the view, then the whole widget
//                (grid, edges, cards and the tappable card widgets over them) drawn into an
//                image, with the card pictures its earlier frames made;
//   first_frame  the first frame at that zoom: the drawing with no card picture made yet;
//   full_draw    every card drawn in full, as shapes and text, as the editor drew it before it
//                kept card pictures (the yardstick, in the same run).
// Goal: frame and first_frame at most 16 ms at each zoom.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

#include "app/features/studio/desktop/studio_desktop_canvas.h"

namespace {
using namespace vorlix;
using namespace vorlix::studio_canvas_detail;

constexpr int kNodes = 600;
constexpr int kEdges = 1200;
constexpr double kGoalMs = 16;
const QSize kView(1920, 1080);

struct Fixture {
  Fixture() {
    for (int i = 0; i < kNodes; ++i) {
      StudioCanvasNode n;
      n.id = QStringLiteral("n%1").arg(i);
      n.type = QStringLiteral("text");
      n.x = (i % 25) * 420.0;
      n.y = (i / 25) * 240.0;
      n.data = Json::object();
      n.data["title"] = QStringLiteral("Idea %1").arg(i).toStdString();
      n.data["content"] = "A few words of content that wrap over two lines of the card body.";
      graph.nodes.append(n);
    }
    for (int i = 0; i < kEdges; ++i) {
      StudioCanvasEdge e;
      e.id = QStringLiteral("e%1").arg(i);
      e.source = QStringLiteral("n%1").arg(i % kNodes);
      e.target = QStringLiteral("n%1").arg((i * 7 + 1) % kNodes);
      graph.edges.append(e);
    }
    geometry = canvasGeometry(graph.nodes);
    colors = CanvasColors{Qt::gray, QColor(0x23, 0x8A, 0x78), Qt::white, Qt::lightGray, Qt::black, Qt::gray};
    image = QImage(kView, QImage::Format_ARGB32_Premultiplied);
    view = std::make_unique<StudioDesktopCanvasViewport>(nullptr, nullptr);
    view->resize(kView);
    view->setGraph(graph);
    view->show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // The view at scale s with the middle of the cards in the middle of the image.
  CanvasTransform at(double s) const { return canvasFit(QPointF(kView.width() / 2.0, kView.height() / 2.0), s, geometry.contentBounds); }

  StudioCanvasGraph graph;
  CanvasGeometry geometry;
  CanvasColors colors;
  QImage image;
  std::unique_ptr<StudioDesktopCanvasViewport> view;
};

// Made on first use and released by main before the QApplication goes: the view's widgets and
// the card pictures must not outlive it.
std::unique_ptr<Fixture> sharedFixture;

Fixture& fixture() {
  if (!sharedFixture) sharedFixture = std::make_unique<Fixture>();
  return *sharedFixture;
}

std::map<std::pair<int, std::string>, double> results;  // (zoom %, case) -> ms per frame

void record(benchmark::State& state, int percent, const char* name, qint64 nanos, qint64 frames) {
  const double ms = frames ? nanos / 1e6 / frames : 0;
  state.counters["per_frame_ms"] = ms;
  results[{percent, name}] = ms;
}

void drawing(benchmark::State& state, int percent, bool pictures) {
  Fixture& f = fixture();
  const CanvasTransform transform = f.at(percent / 100.0);
  QElapsedTimer timer;
  qint64 total = 0, frames = 0;
  for (auto _ : state) {
    CanvasPictureCache cache;  // none made yet: the first frame at this zoom
    timer.start();
    f.image.fill(Qt::white);
    QPainter painter(&f.image);
    CanvasScene scene{&f.geometry, &f.graph.nodes, &f.graph.edges, transform, f.colors,
                      QStringLiteral("Tap to edit node content"), pictures ? &cache : nullptr};
    paintCanvas(painter, scene);
    painter.end();
    benchmark::DoNotOptimize(f.image.constBits());
    total += timer.nsecsElapsed();
    ++frames;
  }
  record(state, percent, pictures ? "first_frame" : "full_draw", total, frames);
}

void frame(benchmark::State& state, int percent) {
  Fixture& f = fixture();
  CanvasTransform transform = f.at(percent / 100.0);
  f.view->setTransform(transform);
  f.view->render(&f.image);  // the pictures of this zoom, as the frames before made them
  QElapsedTimer timer;
  qint64 total = 0, frames = 0, placing = 0;
  int step = 0;
  for (auto _ : state) {
    timer.start();
    transform.t += QPointF((step++ % 2) ? -3 : 3, 1);
    f.view->setTransform(transform);
    placing += timer.nsecsElapsed();
    f.image.fill(Qt::white);
    f.view->render(&f.image);
    benchmark::DoNotOptimize(f.image.constBits());
    total += timer.nsecsElapsed();
    ++frames;
  }
  QCoreApplication::processEvents();
  record(state, percent, "frame", total, frames);
  state.counters["placing_cards_ms"] = frames ? placing / 1e6 / frames : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (int percent : {25, 100, 200}) {
    const std::string zoom = "@" + std::to_string(percent) + "%";
    benchmark::RegisterBenchmark(("frame" + zoom).c_str(), [percent](benchmark::State& s) { frame(s, percent); })
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("first_frame" + zoom).c_str(),
                                 [percent](benchmark::State& s) { drawing(s, percent, true); })
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("full_draw" + zoom).c_str(),
                                 [percent](benchmark::State& s) { drawing(s, percent, false); })
        ->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  sharedFixture.reset();
  for (int percent : {25, 100, 200}) {
    const double f = results[{percent, "frame"}], first = results[{percent, "first_frame"}];
    const double full = results[{percent, "full_draw"}];
    std::printf("at %d %%: frame %.2f ms, first frame at this zoom %.2f ms (goal %.0f ms): %s; full draw %.2f ms\n",
                percent, f, first, kGoalMs, f <= kGoalMs && first <= kGoalMs ? "inside" : "OUTSIDE", full);
  }
  return 0;
}
