// Per-request cost of the API client's pipeline on loopback, next to a bare
// QNetworkAccessManager GET of the same resource in the same run. The stand-in server runs on
// its own thread so its work does not count against either client.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "app/core/net/api_client.h"
#include "app/core/config.h"
#include "tests/support/stand_in_server.h"

namespace {

using namespace vorlix;

// Times one GET of `/api/ping` two ways, both waited for on the main thread. `main` starts the
// server thread and publishes it through `serverThread` before any benchmark runs, since both read
// its base URL. Each benchmark leaves its mean time in a global, and `main` prints the ratio once
// both are set. The session answers with constants, so no credential lookup enters the pipeline's
// time.
class BenchSession : public SessionSource {
 public:
  std::optional<QString> userId() const override { return QStringLiteral("user-1"); }
  std::optional<QString> accessToken() const override { return QStringLiteral("token-1"); }
  std::optional<QString> currentOrgId() const override { return QStringLiteral("org-1"); }
  std::optional<QString> personalOrgId() const override { return std::nullopt; }
  QCoro::Task<bool> refreshSession() override { co_return false; }
};

struct ServerThread {
  QThread thread;
  QObject* home = nullptr;
  test::StandInServer* server = nullptr;
  QUrl base;

  // Blocks until the server thread has run the lambda, so `base` is set on return. The server is
  // created there because a QObject belongs to the thread that makes it.
  void start() {
    thread.start();
    home = new QObject;
    home->moveToThread(&thread);
    QMetaObject::invokeMethod(
        home,
        [this] {
          server = new test::StandInServer(home);
          server->start();
          server->reply("GET", "/api/ping",
                        test::StandInReply::json({{"ok", true}, {"items", {1, 2, 3}}}));
          base = server->baseUrl();
        },
        Qt::BlockingQueuedConnection);
  }
  void clearRequests() {
    QMetaObject::invokeMethod(home, [this] { server->clearRequests(); }, Qt::BlockingQueuedConnection);
  }
  // `home` is deleted on its own thread, taking its child server with it. This must come before
  // `quit`, as a blocking call needs that thread's event loop to be running.
  void stop() {
    QMetaObject::invokeMethod(home, [this] { delete home; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
  }
};

ServerThread* serverThread = nullptr;
double bareMicros = 0;
double pipelineMicros = 0;

// Deletes replies given to `deleteLater` now, so the cost falls in the iteration that made them.
void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

void BM_BareQnamGet(benchmark::State& state) {
  QNetworkAccessManager network;
  QNetworkRequest request(serverThread->base.resolved(QUrl(QStringLiteral("/api/ping"))));
  request.setRawHeader("accept", "application/json");
  QElapsedTimer clock;
  clock.start();
  qint64 count = 0;
  for (auto _ : state) {
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    benchmark::DoNotOptimize(reply->readAll());
    reply->deleteLater();
    settle();
    // Every 2000 GETs the server's request record is emptied; the wait for it counts in both
    // clients' times.
    if (++count % 2000 == 0) serverThread->clearRequests();
  }
  // Nanoseconds to microseconds per GET: 2 s over 10,000 GETs gives 200. The library may call this
  // function several times with growing iteration counts; the last call's value stays.
  bareMicros = clock.nsecsElapsed() / 1000.0 / static_cast<double>(count);
}

QCoro::Task<void> oneGet(ApiClient* api, bool* done, QEventLoop* loop) {
  ApiResponse response = co_await api->get(QStringLiteral("/api/ping"));
  benchmark::DoNotOptimize(response.data);
  *done = true;
  loop->quit();
}

void BM_PipelineGet(benchmark::State& state) {
  BenchSession session;
  ApiClient api(session,
                AppConfig(AppEnvironment::prod, QStringLiteral("Vorlix"), serverThread->base,
                          QStringLiteral("http://127.0.0.1:9"), QStringLiteral("anon"),
                          QStringLiteral("drevik"), QStringLiteral("com.vorlix"), QString(),
                          AndroidDistributionChannel::generic, false));
  QElapsedTimer clock;
  clock.start();
  qint64 count = 0;
  for (auto _ : state) {
    bool done = false;
    QEventLoop loop;
    oneGet(&api, &done, &loop);
    // The coroutine may finish before it returns here. Its `quit` then hits a loop that isn't
    // running, and `exec` would wait forever.
    if (!done) loop.exec();
    settle();
    if (++count % 2000 == 0) serverThread->clearRequests();
  }
  pipelineMicros = clock.nsecsElapsed() / 1000.0 / static_cast<double>(count);
}

BENCHMARK(BM_BareQnamGet)->MinTime(2.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PipelineGet)->MinTime(2.0)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ServerThread server;
  server.start();
  serverThread = &server;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A benchmark left out by a command-line filter leaves its value at 0, so no ratio is printed.
  if (bareMicros > 0 && pipelineMicros > 0) {
    std::printf("per GET: bare QNetworkAccessManager %.1f us, ApiClient pipeline %.1f us, ratio %.2fx "
                "(target at most 1.30x)\n",
                bareMicros, pipelineMicros, pipelineMicros / bareMicros);
  }
  server.stop();
  return 0;
}
