// The referral poster's PNG export of the built-in design (painting, QR code, text, shadows and
// encoding), next to a plain 1080 x 1440 image filled with one linear gradient and PNG-encoded
// in the same run. Target: at most 4x the plain image.
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "app/features/referral/referral_poster_exporter.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace vorlix;

// Links the two benchmarks: plainGradientPng writes it and defaultPosterPng divides by it. While
// it is still 0, as when a filter leaves the plain run out, no vs_plain counter is reported.
double plainMs = 0;

// The packaged logo for the brand reference, nothing for anything else; no network.
QCoro::Task<std::optional<QByteArray>> packagedOnly(QString reference) {
  // The reference is taken by value, so the coroutine's frame owns it for as long as the task
  // lives.
  if (reference != QString::fromLatin1(kPosterBrandIconReference)) co_return std::nullopt;
  QFile logo(QStringLiteral(":/assets/brand/logo.svg"));
  if (!logo.open(QIODevice::ReadOnly)) co_return std::nullopt;
  co_return logo.readAll();
}

void plainGradientPng(benchmark::State& state) {
  QElapsedTimer timer;
  qint64 total = 0, runs = 0;
  for (auto _ : state) {
    timer.start();
    // The new image's pixels start uninitialised; the gradient fill below covers the whole
    // rectangle, so no clearing is needed.
    QImage image(1080, 1440, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(QPointF(1080, 0), QPointF(0, 1440));
    gradient.setColorAt(0, QColor(0x0f, 0x17, 0x2a));
    gradient.setColorAt(1, QColor(0x70, 0x1a, 0x75));
    painter.fillRect(image.rect(), gradient);
    // Painting has to end before the image is encoded; otherwise the painter would stay active on
    // it during the save.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    benchmark::DoNotOptimize(png.size());
    total += timer.nsecsElapsed();
    ++runs;
  }
  // Nanoseconds to mean milliseconds: 3 runs totalling 60,000,000 ns give 20. The library may call
  // this function several times with growing iteration counts, and the last call's mean is the one
  // kept.
  plainMs = runs ? total / 1e6 / runs : 0;
  state.counters["per_run_ms"] = plainMs;
}

void defaultPosterPng(benchmark::State& state) {
  ReferralPosterExportData data;
  data.referralUrl = QStringLiteral("https://vorlix.local/invite/DEMO2026?utm_source=poster");
  data.copy.eyebrow = QStringLiteral("Vorlix \u00b7 AI workspace");
  data.copy.headline = QStringLiteral("IDEAS INTO IMPACT, FASTER");
  data.copy.offerLabel = QStringLiteral("FIRST MONTH \u00b7 SAVE");
  data.copy.offerValue = QStringLiteral("20%");
  data.copy.description = QStringLiteral("Scan to sign up. Your eligible monthly-plan discount is applied automatically");
  data.copy.callToAction = QStringLiteral("Scan to start with Vorlix");
  data.copy.scanHint = QStringLiteral("Open your camera and scan the code");
  QElapsedTimer timer;
  qint64 total = 0, runs = 0;
  for (auto _ : state) {
    timer.start();
    // The design is built inside the timed span too, and the wait for the task counts in full.
    const QByteArray png = test::await(generateReferralPosterPng(data, packagedOnly, defaultReferralPosterDesign()), 60000);
    benchmark::DoNotOptimize(png.size());
    total += timer.nsecsElapsed();
    ++runs;
  }
  const double perRun = runs ? total / 1e6 / runs : 0;
  state.counters["per_run_ms"] = perRun;
  // With a plain mean of 20 ms, an export of 80 ms gives 4, just within the target.
  if (plainMs > 0) state.counters["vs_plain"] = perRun / plainMs;
}

// Benchmarks run in registration order by default, so the plain image must stay first for its mean
// to be ready.
BENCHMARK(plainGradientPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(defaultPosterPng)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin when the application object is constructed, so this must come
  // before it; a value already set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
