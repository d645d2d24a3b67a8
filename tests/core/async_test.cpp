/*
 * Exercises the coroutine helpers that share, order and detach asynchronous work. Short timer
 * sleeps force real suspensions, so callers overlap and the event loop decides when each coroutine
 * resumes. Counters and lists captured by reference record what ran, and the tests block on a task
 * or poll a condition before checking them.
 */
#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QTimer>

#include <stdexcept>

#include "app/core/async/launch.h"
#include "app/core/async/serial_chain.h"
#include "app/core/async/single_flight.h"
#include "app/core/diagnostics.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

using namespace std::chrono_literals;

// The timer lives in the coroutine frame, so it survives the suspension; resuming needs a running
// event loop.
QCoro::Task<void> sleepMs(int ms) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(ms);
  co_await timer;
}

using test::await;

TEST(SingleFlightTest, OneExecutionPerKey) {
  SingleFlight<QString, int> flight;
  int runs = 0;
  // A lambda coroutine reads its captures through the closure object, so the closure must outlive
  // the suspended body.
  auto work = [&runs](int value) {
    return [&runs, value]() -> QCoro::Task<int> {
      ++runs;
      co_await sleepMs(20);
      co_return value;
    };
  };
  auto a = flight.join("k", work(1));
  auto b = flight.join("k", work(2));  // its own arguments are ignored
  auto c = flight.join("other", work(3));
  EXPECT_EQ(await(a.get()), 1);
  EXPECT_EQ(await(b.get()), 1);
  EXPECT_EQ(await(c.get()), 3);
  // One run for "k" and one for "other"; the body that would return 2 never starts.
  EXPECT_EQ(runs, 2);
  EXPECT_TRUE(test::waitUntil([&] { return flight.runningCount() == 0; }));
  // After completion a new call starts new work.
  EXPECT_EQ(await(flight.run("k", work(4))), 4);
  EXPECT_EQ(runs, 3);
}

TEST(SingleFlightTest, EveryAwaiterGetsTheWholeValue) {
  // A value that a move would empty: each awaiter must receive its own copy.
  SingleFlight<int, QString> flight;
  auto work = []() -> QCoro::Task<QString> {
    co_await sleepMs(5);
    co_return QString(1000, QLatin1Char('x'));
  };
  auto future = flight.join(1, work);
  EXPECT_EQ(await(future.get()).size(), 1000);
  EXPECT_EQ(await(future.get()).size(), 1000);
  // Holds whether this joins earlier work or starts anew, since both yield 1000 characters.
  EXPECT_EQ(await(flight.join(1, work).get()).size(), 1000);
}

TEST(SingleFlightTest, SharesTheException) {
  SingleFlight<int, int> flight;
  int runs = 0;
  auto failing = [&runs]() -> QCoro::Task<int> {
    ++runs;
    co_await sleepMs(10);
    throw std::runtime_error("boom");
  };
  auto a = flight.join(1, failing);
  auto b = flight.join(1, failing);
  EXPECT_THROW(await(a.get()), std::runtime_error);
  EXPECT_THROW(await(b.get()), std::runtime_error);
  EXPECT_EQ(runs, 1);
}

TEST(SerialChainTest, RunsInCallOrderAndIsolatesFailures) {
  SerialChain chain;
  int stored = 0;
  QStringList order;
  auto write = [&](int value, int delayMs) {
    return chain.run<void>([&, value, delayMs]() -> QCoro::Task<void> {
      co_await sleepMs(delayMs);
      stored = value;
      order << QString::number(value);
    });
  };
  // If the two writes overlapped, the 1 ms one would finish first and the order would begin with
  // "2".
  auto w1 = write(1, 30);
  auto w2 = write(2, 1);
  auto bad = chain.run<void>([&]() -> QCoro::Task<void> {
    order << "bad";
    throw std::runtime_error("write failed");
    // Unreachable, but it makes the lambda a coroutine, so the throw is stored in the task instead
    // of escaping the call.
    co_return;
  });
  auto read = chain.run<int>([&]() -> QCoro::Task<int> { co_return stored; });
  EXPECT_EQ(await(std::move(read)), 2);
  EXPECT_THROW(await(std::move(bad)), std::runtime_error);
  await(std::move(w1));
  await(std::move(w2));
  EXPECT_EQ(order, (QStringList{"1", "2", "bad"}));
}

class Owner : public QObject {
 public:
  int touched = 0;
  QCoro::Task<void> work() {
    // Lives in the frame and becomes null when the owner is destroyed, so it can be tested after
    // resuming without touching this.
    QPointer<Owner> self(this);
    co_await sleepMs(20);
    if (!self) co_return;
    ++touched;
  }
};

TEST(LivenessTest, ResumesWithoutTouchingADeadOwner) {
  auto* owner = new Owner;
  bool finished = false;
  // Pointers go in as parameters because those are copied into the frame, while captures would die
  // with the temporary lambda.
  launch([](Owner* o, bool* done) -> QCoro::Task<void> {
    co_await o->work();
    *done = true;
  }(owner, &finished));
  // The work is still in its 20 ms sleep here.
  delete owner;
  EXPECT_TRUE(test::waitUntil([&] { return finished; }));
}

TEST(LaunchTest, ReportsEscapedExceptions) {
  QStringList lines;
  setDiagnosticSink([&](const QString& l) { lines << l; });
  installDiagnosticPrinter(DiagnosticPrinterKind::throttled);
  launch([]() -> QCoro::Task<void> {
    co_await sleepMs(1);
    throw std::runtime_error("escaped");
  }(), "[test]");
  EXPECT_TRUE(test::waitUntil([&] { return !lines.isEmpty(); }));
  EXPECT_TRUE(lines.first().startsWith("[test] "));
  EXPECT_TRUE(lines.first().contains("escaped"));
  installDiagnosticPrinter(DiagnosticPrinterKind::drop);
  // The sink refers to the local list, so it is replaced before that list goes away.
  setDiagnosticSink({});
}

TEST(LifeGuardTest, WatchSeesTheEnd) {
  LifeGuard::Watch watch = [] {
    LifeGuard guard;
    auto w = guard.watch();
    EXPECT_TRUE(w.alive());
    return w;
  }();
  EXPECT_FALSE(watch.alive());
}

}  // namespace
}  // namespace vorlix
