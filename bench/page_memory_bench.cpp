// Memory after a tour: the real program against the stand-in's demo world, signed in, opens and
// closes every rail destination three times; resident memory after the third
// round over that after the first. Goal: within 1.10 (no page keeps its widgets, models or
// caches past their own limits once closed).

#include <QApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include "app/core/cache/image_work_pool.h"
#include "tests/e2e/tour_pages.h"
#include "tests/e2e/tour_support.h"

namespace {

using namespace vorlix;

double residentMegabytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) {
      const QList<QByteArray> parts = line.simplified().split(' ');
      if (parts.size() >= 2) return parts[1].toDouble() / 1024.0;
    }
  }
  return -1;
}

// Resident memory with what was freed handed back, so it counts what is still held. Pictures
// still being decoded or scaled for the last page are waited for, so no round is read mid-way.
double settledResident() {
  test::pumpEvents(300);
  for (int pass = 0; pass < 3; ++pass) {
    imageWorkPool().waitForDone();
    test::pumpEvents(50);
  }
  malloc_trim(0);
  return residentMegabytes();
}

void BM_PageRoundTrips(benchmark::State& state) {
  test::TourApp tour;
  if (!tour.started() || !tour.signIn()) {
    state.SkipWithError("the demo account could not sign in");
    return;
  }
  std::vector<double> afterRound;
  for (auto _ : state) {
    afterRound.clear();
    for (int round = 0; round < 3; ++round) {
      for (const QString& label : tour.railLabels()) {
        if (label == QStringLiteral("Create Chat")) continue;
        const QStringList expected = test::railExpectation(label);
        QTest::mouseClick(tour.railButton(label), Qt::LeftButton);
        test::waitUntil([&] { return test::showsAll(tour.root(), expected); }, 10000);
        tour.backToChat();
      }
      afterRound.push_back(settledResident());
    }
  }
  state.counters["resident_MB_round_1"] = afterRound[0];
  state.counters["resident_MB_round_3"] = afterRound[2];
  const double ratio = afterRound[2] / afterRound[0];
  state.counters["round_3_over_round_1"] = ratio;
  std::printf("resident after the third round %.3fx the first (goal 1.10): %s\n", ratio,
              ratio <= 1.10 ? "inside" : "OUTSIDE");
  QFile load(QStringLiteral("/proc/loadavg"));
  if (load.open(QIODevice::ReadOnly)) std::printf("load averages during the run: %s\n", load.readAll().trimmed().constData());
}

BENCHMARK(BM_PageRoundTrips)->Unit(benchmark::kSecond)->Iterations(1);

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
