// A 256 MiB desktop installer through DesktopAppsService::download (its own streamed client,
// written to disk while its SHA-256 is computed on a thread of its own) next to a bare
// QNetworkAccessManager download to a file, in the same run. Reports the throughput ratio
// (target at least 0.8x) and the growth of resident memory during each, which must stay flat.
//
// The stand-in server runs in a child process (this program with --serve), so its buffers
// count against neither client. The installer's https host is sent to it over loopback.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/features/marketplace/desktop_apps_service.h"
#include "app/platform/system/method_channel.h"
#include "app/platform/system/preferences.h"
#include "tests/support/fake_desktop_host.h"
#include "tests/support/stand_in_server.h"

namespace {

using namespace vorlix;

// Runs in one of two roles chosen by `main`. With the serve flag the process is the server;
// otherwise it starts itself as that child, reads the port from the child's output and times
// paired downloads against it. Each download yields a `Run` with its own time, memory growth and
// success, and the benchmark reduces these to the global `summary`, which `main` prints.
// `serverProcess` and `workDir` point at locals of `main` and must be set before the benchmarks
// run.
constexpr int kInstallerBytes = 256 * 1024 * 1024;
const char* const kServeFlag = "--serve";

// Both processes build the same bytes, so the parent can compute the digest without fetching the
// file. Each 4096-byte block holds its index modulo 256: block 1 is all 1s, block 256 is 0 again.
// The size is a multiple of 4096, so the last block ends exactly at the end of the buffer.
QByteArray installerBytes() {
  QByteArray data(kInstallerBytes, Qt::Uninitialized);
  for (int i = 0; i < kInstallerBytes; i += 4096) std::memset(data.data() + i, i / 4096, 4096);
  return data;
}

// `field` includes the colon. For "VmRSS:" the number is parsed from after the tab; `stoll` skips
// the padding and stops before "kB". Gives -1 if no line matches.
qint64 statusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::stoll(line.substr(length + 1));
  }
  return -1;
}

struct MemoryWatch {
  qint64 baseKb = 0;
  MemoryWatch() {
    // On Linux, writing 5 here resets the peak resident size (VmHWM) to the current one. Without
    // it, the 256 MiB buffer hashed earlier would remain the peak and hide what a download adds.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    baseKb = statusKb("VmRSS:");
  }
  double growthMb() const { return (statusKb("VmHWM:") - baseKb) / 1024.0; }
};

int serve() {
  test::StandInServer server;
  if (!server.start()) return 1;
  test::StandInByteResource installer;
  installer.data = installerBytes();
  installer.contentType = "application/octet-stream";
  server.resource(QStringLiteral("/installers/bench/Bench.msi"), installer);
  // Drops each request record as it arrives, so the records don't pile up.
  QObject::connect(&server, &test::StandInServer::requestReceived, &server, [&server] { server.clearRequests(); });
  std::printf("%d\n", server.port());
  // Standard output is a pipe here and would be buffered; the parent waits for this line before it
  // goes on.
  std::fflush(stdout);
  return QCoreApplication::exec();
}

struct ServerProcess {
  QProcess process;
  QUrl base;
  bool start() {
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments({QString::fromLatin1(kServeFlag)});
    // The child's errors go to this program's standard error, leaving its standard output for the
    // port alone.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    if (!process.waitForStarted(10000)) return false;
    // Waits for a whole line, so a half-written port number is never parsed. The wait is long
    // because the child fills 256 MiB before it prints.
    while (!process.canReadLine()) {
      if (!process.waitForReadyRead(60000)) return false;
    }
    const int port = process.readLine().trimmed().toInt();
    base = QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(port));
    return port > 0;
  }
  // The child's event loop has no exit of its own, so it is killed.
  ~ServerProcess() {
    process.kill();
    process.waitForFinished(5000);
  }
};

ServerProcess* serverProcess = nullptr;
QTemporaryDir* workDir = nullptr;

struct Run {
  double seconds = 0;
  double growthMb = 0;
  bool ok = false;
};

Run bareDownload(QNetworkAccessManager& network, const QString& target) {
  MemoryWatch memory;
  QElapsedTimer clock;
  clock.start();
  QFile file(target);
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  QNetworkRequest request(serverProcess->base.resolved(QUrl(QStringLiteral("/installers/bench/Bench.msi"))));
  // Asks for the bytes unencoded; setting this header by hand also turns off Qt's automatic
  // decompression.
  request.setRawHeader("accept-encoding", "identity");
  QNetworkReply* reply = network.get(request);
  QEventLoop loop;
  // Writing each piece as it arrives keeps the file from collecting in memory.
  QObject::connect(reply, &QNetworkReply::readyRead, [&] { file.write(reply->readAll()); });
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  file.write(reply->readAll());
  file.close();
  // Braced initialisers are evaluated left to right, so the clock is read before the memory
  // lookup. The file is already closed, so its final flush is timed and its size is complete.
  Run run{clock.nsecsElapsed() / 1e9, memory.growthMb(), file.size() == kInstallerBytes};
  reply->deleteLater();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return run;
}

// Any exception leaves `file` empty, which `serviceRun` counts as a failed run. The installer is
// taken by value so that it lives in the coroutine across suspensions.
QCoro::Task<void> serviceDownload(const DesktopAppsService* service, DesktopInstaller installer, QString* file) {
  try {
    *file = co_await service->download(QUrl(QStringLiteral("https://downloads.bench.invalid/installers/bench/Bench.msi")),
                                       installer, CancelToken());
  } catch (...) {
  }
}

Run serviceRun(const DesktopAppsService& service, const DesktopInstaller& installer) {
  MemoryWatch memory;
  QElapsedTimer clock;
  clock.start();
  QString file;
  bool done = false;
  QEventLoop loop;
  // The lambda captures nothing: the closure is a temporary, gone while the coroutine may still be
  // suspended, whereas parameters are kept in the coroutine's frame.
  [](QCoro::Task<void> t, bool* finished, QEventLoop* l) -> QCoro::Task<void> {
    co_await std::move(t);
    *finished = true;
    l->quit();
  }(serviceDownload(&service, installer, &file), &done, &loop);
  if (!done) loop.exec();
  Run run{clock.nsecsElapsed() / 1e9, memory.growthMb(), !file.isEmpty() && QFileInfo(file).size() == kInstallerBytes};
  // Removed only after its size has been read for `ok`.
  if (!file.isEmpty()) service.discard(file);
  return run;
}

// Sorts its own copy, so the caller's order is kept. With six values it averages the third and
// fourth; an empty list gives 0.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

struct Summary {
  double bareMbPerS = 0;
  double serviceMbPerS = 0;
  double ratio = 0;
  double bareGrowthMb = 0;
  double serviceGrowthMb = 0;
} summary;

void BM_ServiceVersusBareDownload(benchmark::State& state) {
  // The 256 MiB temporary is freed at the end of this statement, before any download sets its
  // memory baseline.
  const QByteArray digest = QCryptographicHash::hash(installerBytes(), QCryptographicHash::Sha256).toHex();
  const DesktopInstaller installer(Json{{"id", "bench"},
                                        {"platform", "windows"},
                                        {"filename", "Bench.msi"},
                                        {"version", "1.0"},
                                        {"size_bytes", kInstallerBytes},
                                        {"sha256", digest.toStdString()}});
  MethodChannelRegistry channels;
  MemoryPreferences preferences;
  DesktopAppsServiceSettings settings;
  settings.supportFolder = workDir->filePath(QStringLiteral("support"));
  settings.tempFolder = workDir->path();
  // The installer's address names an https host that is never contacted; this sends requests for
  // it to the child server.
  settings.rewriteUrlForTests = test::rewriteHostsTo(serverProcess->base, {QStringLiteral("downloads.bench.invalid")});
  const DesktopAppsService service(MethodChannel(channels, QStringLiteral("drevik/desktop_apps")), preferences, settings);
  QNetworkAccessManager network;

  std::vector<double> bare, viaService, ratios;
  double bareGrowth = 0, serviceGrowth = 0;
  int iteration = 0;
  for (auto _ : state) {
    ++iteration;
    const QString bareTarget = workDir->filePath(QStringLiteral("bare-%1.msi").arg(iteration));
    Run b, s;
    // Odd iterations run the bare download first, even ones the service, so neither always gains
    // from going second. The syncs flush one download's writes before the next and fall outside
    // both runs' own clocks.
    if (iteration % 2) {
      b = bareDownload(network, bareTarget);
      ::sync();
      s = serviceRun(service, installer);
    } else {
      s = serviceRun(service, installer);
      ::sync();
      b = bareDownload(network, bareTarget);
    }
    if (!b.ok || !s.ok) state.SkipWithError("a download failed");
    QFile::remove(bareTarget);
    ::sync();
    bare.push_back(b.seconds);
    viaService.push_back(s.seconds);
    // Both move the same number of bytes, so the inverse ratio of times is the throughput ratio:
    // 0.40 s bare against 0.50 s gives 0.80.
    ratios.push_back(b.seconds / s.seconds);
    bareGrowth = std::max(bareGrowth, b.growthMb);
    serviceGrowth = std::max(serviceGrowth, s.growthMb);
  }
  const double mb = kInstallerBytes / (1024.0 * 1024.0);
  // The ratio is the median of the per-pair ratios, not the quotient of the two median speeds, so
  // a slow spell that covers a whole pair largely cancels out. Growth is the worst run's.
  summary = Summary{mb / median(bare), mb / median(viaService), median(ratios), bareGrowth, serviceGrowth};
  state.counters["bare_MB_per_s"] = summary.bareMbPerS;
  state.counters["service_MB_per_s"] = summary.serviceMbPerS;
  state.counters["ratio"] = summary.ratio;
  state.counters["bare_rss_growth_MB"] = bareGrowth;
  state.counters["service_rss_growth_MB"] = serviceGrowth;
}

// An even count gives each order three pairs.
BENCHMARK(BM_ServiceVersusBareDownload)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Checked before the benchmark library sees the arguments, so the child only serves.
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
  // Stays 0 if a filter left the benchmark out.
  if (summary.ratio > 0) {
    std::printf("256 MiB on loopback, medians of paired runs: bare Qt download to file %.0f MB/s, installer "
                "download with SHA-256 check %.0f MB/s, throughput ratio %.2fx (target at least 0.80x): %s; peak "
                "resident memory growth per download: bare %.1f MB, installer %.1f MB\n",
                summary.bareMbPerS, summary.serviceMbPerS, summary.ratio,
                summary.ratio >= 0.8 ? "inside" : "OUTSIDE", summary.bareGrowthMb, summary.serviceGrowthMb);
  }
  QFile load(QStringLiteral("/proc/loadavg"));
  if (load.open(QIODevice::ReadOnly)) std::printf("load averages during the run: %s\n", load.readAll().trimmed().constData());
  return 0;
}
