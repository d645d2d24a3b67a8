// A cached media download of a 200 MB file on loopback (the API client's pipeline and the
// resumable cache, which writes the save path's copy as the bytes arrive) next to a bare
// QNetworkAccessManager download to a file, in the same run. Reports the throughput ratio (target at least 0.8x) and
// the growth of resident memory during each, which must stay flat (a few MB, not the file).
//
// The stand-in server runs in a child process (this program with --serve), so its buffers
// count against neither client.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "app/core/net/api_client.h"
#include "app/core/config.h"
#include "app/core/cache/media_file_cache.h"
#include "tests/support/stand_in_server.h"

namespace {

using namespace vorlix;

constexpr int kMediaBytes = 200 * 1024 * 1024;
const char* const kServeFlag = "--serve";

class BenchSession : public SessionSource {
 public:
  std::optional<QString> userId() const override { return QStringLiteral("user-1"); }
  std::optional<QString> accessToken() const override { return QStringLiteral("token-1"); }
  std::optional<QString> currentOrgId() const override { return QStringLiteral("org-1"); }
  std::optional<QString> personalOrgId() const override { return std::nullopt; }
  QCoro::Task<bool> refreshSession() override { co_return false; }
};

// ---- memory ------------------------------------------------------------------------------

qint64 statusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::stoll(line.substr(length + 1));
  }
  return -1;
}

// Sets the peak back to the current resident size, so the next peak is the run's own.
void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

struct MemoryWatch {
  qint64 baseKb = 0;
  MemoryWatch() {
    resetPeak();
    baseKb = statusKb("VmRSS:");
  }
  double growthMb() const { return (statusKb("VmHWM:") - baseKb) / 1024.0; }
};

// ---- the server child --------------------------------------------------------------------

int serve() {
  test::StandInServer server;
  if (!server.start()) return 1;
  test::StandInByteResource media;
  media.data = QByteArray(kMediaBytes, Qt::Uninitialized);
  for (int i = 0; i < kMediaBytes; i += 4096) media.data[i] = static_cast<char>(i / 4096);
  media.contentType = "video/mp4";
  media.etag = "bench-1";
  server.resource(QStringLiteral("/media/big.mp4"), media);
  QObject::connect(&server, &test::StandInServer::requestReceived, &server,
                   [&server] { server.clearRequests(); });
  std::printf("%d\n", server.port());
  std::fflush(stdout);
  return QCoreApplication::exec();
}

struct ServerProcess {
  QProcess process;
  QUrl base;

  bool start() {
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments({QString::fromLatin1(kServeFlag)});
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    if (!process.waitForStarted(10000)) return false;
    while (!process.canReadLine()) {
      if (!process.waitForReadyRead(30000)) return false;
    }
    const int port = process.readLine().trimmed().toInt();
    base = QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(port));
    return port > 0;
  }
  ~ServerProcess() {
    process.kill();
    process.waitForFinished(5000);
  }
};

ServerProcess* serverProcess = nullptr;
QTemporaryDir* workDir = nullptr;

struct Summary {
  double bareMbPerS = 0;
  double cachedMbPerS = 0;
  double ratio = 0;
  double copyMs = 0;
  double bareGrowthMb = 0;
  double cachedGrowthMb = 0;
};
Summary summary;

// Between timed runs: what the last run wrote goes to disk first, so no run pays for another's
// writeback, and every run saves to a new file, as a person saving media usually does.
void settleDisk(const QString& previous) {
  if (!previous.isEmpty()) QFile::remove(previous);
  ::sync();
}

QUrl mediaUrl() { return serverProcess->base.resolved(QUrl(QStringLiteral("/media/big.mp4"))); }

// Runs the event loop until the task ends (it may end before the loop starts).
void runToEnd(QCoro::Task<void> task) {
  bool done = false;
  QEventLoop loop;
  [](QCoro::Task<void> t, bool* finished, QEventLoop* l) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (...) {
    }
    *finished = true;
    l->quit();
  }(std::move(task), &done, &loop);
  if (!done) loop.exec();
}

QCoro::Task<void> cachedDownload(ApiClient* api, QString target, QString part, bool* failed) {
  try {
    co_await api->downloadCachedToFile(QStringLiteral("/media/big.mp4"), target, part);
  } catch (...) {
    *failed = true;
  }
}

struct Run {
  double seconds = 0;
  double growthMb = 0;
  bool ok = false;
};

// The reference: QNetworkAccessManager straight into a file, written as data arrives.
Run bareDownload(QNetworkAccessManager& network, const QString& target) {
  MemoryWatch memory;
  QElapsedTimer clock;
  clock.start();
  QFile file(target);
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  QNetworkRequest request(mediaUrl());
  request.setRawHeader("accept-encoding", "identity");
  QNetworkReply* reply = network.get(request);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::readyRead, [&] { file.write(reply->readAll()); });
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  file.write(reply->readAll());
  file.close();
  Run run{clock.nsecsElapsed() / 1e9, memory.growthMb(), file.size() == kMediaBytes};
  reply->deleteLater();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return run;
}

Run cachedRun(ApiClient& api, const QString& target, const QString& part) {
  MemoryWatch memory;
  QElapsedTimer clock;
  clock.start();
  bool failed = false;
  runToEnd(cachedDownload(&api, target, part, &failed));
  return Run{clock.nsecsElapsed() / 1e9, memory.growthMb(), !failed && QFile(target).size() == kMediaBytes};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// One iteration is one bare and one cached download, in alternating order, so a busy machine
// slows both alike; the ratio is the median of the pairs.
void BM_CachedVersusBareDownload(benchmark::State& state) {
  BenchSession session;
  const QString cacheRoot = workDir->filePath(QStringLiteral("cache"));
  MediaFileCache cache([cacheRoot] { return cacheRoot; });
  ApiClient api(session,
                AppConfig(AppEnvironment::prod, QStringLiteral("Vorlix"), serverProcess->base,
                          QStringLiteral("http://127.0.0.1:9"), QStringLiteral("anon"),
                          QStringLiteral("drevik"), QStringLiteral("com.vorlix"), QString(),
                          AndroidDistributionChannel::generic, false));
  api.setMediaCache(&cache);
  QNetworkAccessManager network;

  std::vector<double> bare;
  std::vector<double> cached;
  std::vector<double> ratios;
  std::vector<double> copies;
  double bareGrowth = 0;
  double cachedGrowth = 0;
  int iteration = 0;
  for (auto _ : state) {
    ++iteration;
    const QString bareTarget = workDir->filePath(QStringLiteral("bare-%1.mp4").arg(iteration));
    const QString cachedTarget = workDir->filePath(QStringLiteral("saved/cached-%1.mp4").arg(iteration));
    Run b;
    Run c;
    if (iteration % 2) {
      b = bareDownload(network, bareTarget);
      settleDisk(bareTarget);
      c = cachedRun(api, cachedTarget, QString::number(iteration));
    } else {
      c = cachedRun(api, cachedTarget, QString::number(iteration));
      runToEnd(cache.clear());
      settleDisk(cachedTarget);
      b = bareDownload(network, bareTarget);
    }
    if (!b.ok || !c.ok) state.SkipWithError("a download failed");
    state.PauseTiming();
    // The same media again is a cache hit: only the copy to the save path is left.
    const QString copyTarget = workDir->filePath(QStringLiteral("saved/copy-%1.mp4").arg(iteration));
    settleDisk(QString());
    const Run hit = cachedRun(api, copyTarget, QString::number(iteration));
    copies.push_back(hit.seconds);
    settleDisk(copyTarget);
    // The next cached run must download again.
    runToEnd(cache.clear());
    settleDisk(cachedTarget);
    settleDisk(bareTarget);
    state.ResumeTiming();
    bare.push_back(b.seconds);
    cached.push_back(c.seconds);
    ratios.push_back(b.seconds / c.seconds);
    bareGrowth = std::max(bareGrowth, b.growthMb);
    cachedGrowth = std::max(cachedGrowth, c.growthMb);
  }
  const double mb = kMediaBytes / (1024.0 * 1024.0);
  summary = Summary{mb / median(bare), mb / median(cached), median(ratios), median(copies) * 1000,
                    bareGrowth, cachedGrowth};
  state.counters["bare_MB_per_s"] = summary.bareMbPerS;
  state.counters["cached_MB_per_s"] = summary.cachedMbPerS;
  state.counters["ratio"] = summary.ratio;
  state.counters["copy_ms"] = summary.copyMs;
  state.counters["bare_rss_growth_MB"] = bareGrowth;
  state.counters["cached_rss_growth_MB"] = cachedGrowth;
}

BENCHMARK(BM_CachedVersusBareDownload)->Iterations(12)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], kServeFlag) == 0) return serve();

  ::sync();
  ServerProcess server;
  if (!server.start()) {
    std::fprintf(stderr, "the stand-in server did not start\n");
    return 1;
  }
  serverProcess = &server;
  QTemporaryDir dir;
  workDir = &dir;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (summary.ratio > 0) {
    std::printf("200 MB on loopback, medians of paired runs: bare Qt download to file %.0f MB/s, cached "
                "download to file %.0f MB/s, throughput ratio %.2fx (target at least 0.80x); a cache hit's copy "
                "from the cache to the save path takes %.0f ms; peak resident memory growth per "
                "download: bare %.1f MB, cached %.1f MB\n",
                summary.bareMbPerS, summary.cachedMbPerS, summary.ratio, summary.copyMs,
                summary.bareGrowthMb, summary.cachedGrowthMb);
  }
  return 0;
}
