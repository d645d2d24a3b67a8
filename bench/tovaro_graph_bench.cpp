// The relationship graph's painting and export. A 60-node graph with 16 labelled edges painted
// at 1200 x 560, next to painting the same 60 rounded boxes with their names alone (target: at
// most 3x that, and under 8 ms); and its 3072 x 3072 PNG export next to encoding a blank image
// of that size (target: at most 1.5x).
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "app/features/studio/tovaro/tovaro_relationship_graph.h"

namespace {

using namespace vorlix;

// Both stay 0 until boxesAlone and blankEncode have run; graphPaint and graphExport leave out
// their ratio in that case.
double boxesMs = 0;
double blankMs = 0;

TovaroGraphNodes sixty() {
  TovaroGraphNodes out;
  for (int i = 0; i < 60; ++i) out.append({QStringLiteral("c%1").arg(i), QStringLiteral("人物 %1").arg(i)});
  return out;
}

std::vector<TovaroRelationshipEdge> sixteen() {
  std::vector<TovaroRelationshipEdge> out;
  for (int i = 0; i < 16; ++i) {
    // Both ids have to be among the c0 to c59 that sixty() makes. The second groups as ((i * 3) %
    // 60) + 1, so i = 15 joins c15 to c46, and no edge joins a node to itself.
    out.push_back({true, QStringLiteral("c%1").arg(i), QStringLiteral("关系 %1").arg(i),
                   QStringLiteral("c%1").arg(i * 3 % 60 + 1)});
  }
  return out;
}

const TovaroGraphColors kColors{QColor(0xf4, 0xf3, 0xf7), QColor(0x75, 0x75, 0x80), QColor(0x1b, 0x1b, 0x1f),
                                QColor(0x41, 0x5f, 0x91), QColor(0xd6, 0xe3, 0xff), QColor(Qt::white),
                                QColor(0x00, 0x1b, 0x3e)};

// Times each call of body with its own timer and returns the mean in ms, which callers keep or
// divide by: 12,000,000 ns over 4 runs gives 3. Anything a caller sets up before this call stays
// out of the figure; the result is 0 if nothing ran.
template <typename Body>
double perRunMs(benchmark::State& state, Body body) {
  QElapsedTimer timer;
  qint64 total = 0, runs = 0;
  for (auto _ : state) {
    timer.start();
    body();
    total += timer.nsecsElapsed();
    ++runs;
  }
  const double ms = runs ? total / 1e6 / runs : 0;
  state.counters["per_run_ms"] = ms;
  return ms;
}

void boxesAlone(benchmark::State& state) {
  const TovaroGraphDisplay display = tovaroGraphLayout(sixty(), {}, std::nullopt, TovaroFontMeasurer());
  QImage canvas(1200, 560, QImage::Format_ARGB32_Premultiplied);
  boxesMs = perRunMs(state, [&] {
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(canvas.rect(), kColors.background);
    // Fits the square layout to the canvas height and centres it across: an extent of 1120 gives s
    // = 0.5 and a left offset of (1200 - 560) / 2 = 320. The translation comes before the scale so
    // that the offset counts in canvas pixels.
    const qreal s = 560.0 / display.extent;
    painter.translate((1200 - s * display.extent) / 2, 0);
    painter.scale(s, s);
    QFont font;
    font.setPixelSize(14);
    painter.setFont(font);
    for (const auto& node : display.nodes) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(kColors.nodeFill);
      painter.drawRoundedRect(node.box, 16, 16);
      painter.setPen(kColors.nodeText);
      painter.drawText(node.box, Qt::AlignCenter, node.text);
    }
  });
}

void graphPaint(benchmark::State& state) {
  QImage canvas(1200, 560, QImage::Format_ARGB32_Premultiplied);
  // Layout happens once, outside the timed body, as in boxesAlone, so the ratio compares painting
  // with painting.
  const GraphPainter graph(tovaroGraphLayout(sixty(), sixteen(), std::nullopt, TovaroFontMeasurer()), kColors);
  const double ms = perRunMs(state, [&] {
    QPainter painter(&canvas);
    graph.paint(painter, QSizeF(1200, 560));
  });
  if (boxesMs > 0) state.counters["vs_boxes"] = ms / boxesMs;
}

QByteArray png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, "png").write(image);
  return bytes;
}

void blankEncode(benchmark::State& state) {
  blankMs = perRunMs(state, [&] {
    // Allocating and filling the image is part of the timed body because graphExport allocates its
    // image there too.
    QImage image(3072, 3072, QImage::Format_ARGB32_Premultiplied);
    image.fill(kColors.background);
    benchmark::DoNotOptimize(png(image).size());
  });
}

void graphExport(benchmark::State& state) {
  const GraphPainter graph(tovaroGraphLayout(sixty(), sixteen(), std::nullopt, TovaroFontMeasurer()), kColors);
  // vs_blank compares equal pixel counts only while this side matches the 3072 fixed in
  // blankEncode.
  const int side = tovaroGraphExportSide(graph.display().extent);
  const double ms = perRunMs(state, [&] {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    graph.paint(painter, QSizeF(side, side));
    // Painting has to be finished before the image is read for encoding.
    painter.end();
    benchmark::DoNotOptimize(png(image).size());
  });
  if (blankMs > 0) state.counters["vs_blank"] = ms / blankMs;
}

// Registration order matters: each baseline runs just before the benchmark that divides by it.
BENCHMARK(boxesAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(graphPaint)->Unit(benchmark::kMillisecond)->UseRealTime();
// A fixed count of 3 keeps the library from choosing its own number of iterations for these large
// encodes.
BENCHMARK(blankEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(graphExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // Has to be set before QApplication picks its platform; a value already in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
