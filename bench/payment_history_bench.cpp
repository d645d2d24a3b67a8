// The billing centre's payment history of 5000 records: building the card, then one scroll step
// (a wheel notch, 120 px) at a time from the middle of the list, each painted at once, against a
// plain QListView of 5000 text rows in the same run. Counters: build_ms (the card made and
// shown), per_frame (mean ms per scrolled and repainted frame), max_frame (the slowest frame,
// ms) and, for the card, vs_baseline (its mean over the text rows' mean).
// Target: vs_baseline at most 3 and no frame over 16 ms.

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>

#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/billing/billing_history.h"
#include "app/platform/virtual_column.h"

namespace {

using namespace vorlix;

constexpr int kRecords = 5000;
constexpr int kFrames = 60;
const QSize kWindow(1000, 900);

double baselineFrameMs = 0;

QList<PaymentRecord> records() {
  QList<PaymentRecord> out;
  const QDateTime start = QDateTime::currentDateTimeUtc();
  for (int i = 0; i < kRecords; ++i) {
    PaymentRecord p;
    p.id = QStringLiteral("pay-%1").arg(i);
    p.amount = 5 + i % 200;
    p.currency = QStringLiteral("usd");
    p.created = start.addDays(-i);
    p.kind = i % 3 == 0 ? QStringLiteral("subscription") : QStringLiteral("topup");
    p.source = i % 4 == 0 ? QStringLiteral("offline") : QStringLiteral("stripe");
    p.refunded = i % 17 == 0;
    p.paymentMethod = QStringLiteral("card");
    p.paymentReference = QStringLiteral("in_%1").arg(i);
    if (i % 2 == 0) p.invoiceUrl = QStringLiteral("https://pay.example/invoice/%1").arg(i);
    if (i % 5 == 0) p.discount = PaymentDiscount{QStringLiteral("coupon"), 2, std::nullopt, std::nullopt};
    out.append(p);
  }
  return out;
}

constexpr int kStepPx = 120;

// kFrames scroll steps down from the middle of the list, each repainted at once.
void scrollFrames(benchmark::State& state, QScrollBar* bar, QWidget* surface, double* meanMs) {
  double worst = 0;
  double total = 0;
  int frames = 0;
  const int start = bar->maximum() / 2;
  for (auto _ : state) {
    bar->setValue(start);
    QCoreApplication::processEvents();
    for (int f = 1; f <= kFrames; ++f) {
      QElapsedTimer timer;
      timer.start();
      bar->setValue(start + f * kStepPx);
      QCoreApplication::processEvents();
      surface->repaint();
      const double ms = timer.nsecsElapsed() / 1e6;
      worst = std::max(worst, ms);
      total += ms;
      ++frames;
    }
  }
  *meanMs = frames ? total / frames : 0;
  state.counters["per_frame"] = *meanMs;
  state.counters["max_frame"] = worst;
}

void textRows(benchmark::State& state) {
  QWidget window;
  window.resize(kWindow);
  auto* layout = new QVBoxLayout(&window);
  auto* view = new QListView;
  QStringList rows;
  for (int i = 0; i < kRecords; ++i) rows.append(QStringLiteral("Payment %1 · card · in_%1").arg(i));
  view->setModel(new QStringListModel(rows, view));
  layout->addWidget(view);
  window.show();
  QCoreApplication::processEvents();
  scrollFrames(state, view->verticalScrollBar(), view->viewport(), &baselineFrameMs);
}

void paymentsCard(benchmark::State& state) {
  ThemeController theme(Brightness::light, 0);
  theme.install(qApp);
  {
    QWidget window;
    window.resize(kWindow);
    theme.provide(&window);
    auto* layout = new QVBoxLayout(&window);
    QElapsedTimer build;
    build.start();
    auto* card = new PaymentsHistoryCard(records(), false, {}, englishStrings, themeOf(&window));
    layout->addWidget(card);
    window.show();
    QCoreApplication::processEvents();
    state.counters["build_ms"] = build.nsecsElapsed() / 1e6;
    VirtualColumn* list = card->list();
    double mean = 0;
    scrollFrames(state, list->verticalScrollBar(), list->viewport(), &mean);
    if (baselineFrameMs > 0) state.counters["vs_baseline"] = mean / baselineFrameMs;
  }
  theme.uninstall();
}

BENCHMARK(textRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(paymentsCard)->Unit(benchmark::kMillisecond)->UseRealTime();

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
