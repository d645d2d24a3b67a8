// Preparing a 4000 × 3000 JPEG screenshot (a grab of one of our windows, scaled up) for a
// support question, against the plain way in the same run: decode at full size, scale to
// 1600 × 1200, encode PNG. The preparation decodes at the target size instead; the target is
// at most 0.8 × the baseline's time.

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include "app/features/support/support_service.h"

namespace {

QByteArray screenshotJpeg() {
  QWidget window;
  window.resize(480, 320);
  auto* column = new QVBoxLayout(&window);
  for (int i = 0; i < 6; ++i) {
    column->addWidget(new QLabel(QStringLiteral("Vorlix line %1").arg(i), &window));
    column->addWidget(new QPushButton(QStringLiteral("Button %1").arg(i), &window));
  }
  const QImage grab = window.grab().toImage().scaled(4000, 3000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  grab.save(&buffer, "JPEG", 85);
  return bytes;
}

const QByteArray& input() {
  static const QByteArray bytes = screenshotJpeg();
  return bytes;
}

void prepare(benchmark::State& state) {
  for (auto _ : state) {
    vorlix::SupportScreenshot shot = vorlix::prepareSupportScreenshotNow(QStringLiteral("shot.jpg"), input());
    benchmark::DoNotOptimize(shot.bytes.data());
  }
}

void decodeScaleEncode(benchmark::State& state) {
  for (auto _ : state) {
    QImage full = QImage::fromData(input(), "JPEG");
    QImage scaled = full.scaled(1600, 1200, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    scaled.save(&buffer, "PNG");
    benchmark::DoNotOptimize(png.data());
  }
}

}  // namespace

BENCHMARK(prepare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(decodeScaleEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
