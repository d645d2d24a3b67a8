/*
 * Queues diagnostic lines and writes them within a budget per time window. debugLog appends a line
 * and drains at once; when the budget is used up, drain leaves the rest queued and a timer calls
 * it again in the next window. All functions share one PrinterState, which has no lock.
 */
#include "app/core/diagnostics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <deque>

namespace vorlix {
namespace {

// A process-wide facility by nature: one printer for all diagnostics.
struct PrinterState {
  DiagnosticPrinterKind kind = DiagnosticPrinterKind::drop;
  DiagnosticSink sink;
  DiagnosticThrottle throttle;
  std::deque<QString> queue;
  QElapsedTimer window;
  qint64 bytesInWindow = 0;
  // The application owns the timer; QPointer turns null when it is deleted, so scheduleDrain can
  // make a new one.
  QPointer<QTimer> drainTimer;
};

PrinterState& state() {
  static PrinterState s;
  return s;
}

void emitLine(const QString& line) {
  auto& s = state();
  if (s.sink) {
    s.sink(line);
    return;
  }
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}

void drain();

void scheduleDrain(int delayMs) {
  auto& s = state();
  if (!QCoreApplication::instance()) return;
  if (!s.drainTimer) {
    s.drainTimer = new QTimer(QCoreApplication::instance());
    s.drainTimer->setSingleShot(true);
    QObject::connect(s.drainTimer, &QTimer::timeout, [] { drain(); });
  }
  // A running timer keeps its deadline.
  if (!s.drainTimer->isActive()) s.drainTimer->start(delayMs);
}

void drain() {
  auto& s = state();
  if (!s.window.isValid() || s.window.elapsed() >= s.throttle.windowMs) {
    s.window.restart();
    s.bytesInWindow = 0;
  }
  while (!s.queue.empty()) {
    const qint64 size = s.queue.front().size();
    // The first line of a window goes out whatever its size, or a line above the budget would
    // block the queue forever. With 12288 allowed and 12000 used, a line of 300 waits.
    if (s.bytesInWindow > 0 && s.bytesInWindow + size > s.throttle.bytesPerWindow) {
      if (QCoreApplication::instance()) {
        // At 400 ms into a 1000 ms window the wait is 600 ms; the minimum of 1 covers a window
        // that has just run out.
        scheduleDrain(static_cast<int>(std::max<qint64>(1, s.throttle.windowMs - s.window.elapsed())));
        return;
      }
      // Without an event loop there is nobody to wait for: write the rest now.
    }
    s.bytesInWindow += size;
    QString line = std::move(s.queue.front());
    // Removed before it is written, so a sink that logs finds the queue consistent.
    s.queue.pop_front();
    emitLine(line);
  }
}

}  // namespace

void configureAppLogging(AppEnvironment environment) {
  installDiagnosticPrinter(environment == AppEnvironment::qa ? DiagnosticPrinterKind::throttled
                                                            : DiagnosticPrinterKind::drop);
}

void installDiagnosticPrinter(DiagnosticPrinterKind kind) {
  auto& s = state();
  s.kind = kind;
  // Lines still waiting are discarded too.
  if (kind == DiagnosticPrinterKind::drop) s.queue.clear();
}

DiagnosticPrinterKind diagnosticPrinterKind() { return state().kind; }

void debugLog(const QString& line) {
  auto& s = state();
  if (s.kind == DiagnosticPrinterKind::drop) return;
  s.queue.push_back(line);
  drain();
}

void setDiagnosticSink(DiagnosticSink sink) { state().sink = std::move(sink); }

void setDiagnosticThrottle(DiagnosticThrottle throttle) { state().throttle = throttle; }

int pendingDiagnosticLines() { return static_cast<int>(state().queue.size()); }

}  // namespace vorlix
