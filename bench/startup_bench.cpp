// Start-up cost of the real program: time from process start to the first painted frame of the
// main window, and resident memory 5 s after start. Runs the built `vorlix` on the offscreen
// platform with throwaway folders; measure a release build (scripts/run builds one) for the
// numbers that matter. Targets: first frame under 300 ms, under 120 MB resident, and against a
// bare window the ratios below.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QString programPath() {
  QString dir = qEnvironmentVariable("VORLIX_BIN_DIR");
  if (dir.isEmpty()) dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
  return QDir(dir).filePath(QStringLiteral("vorlix"));
}

double residentMegabytes(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) {
      const QList<QByteArray> parts = line.simplified().split(' ');
      if (parts.size() >= 2) return parts[1].toDouble() / 1024.0;
    }
  }
  return -1;
}

struct Launch {
  bool shown = false;
  double firstFrameMs = 0;
  double residentMb = 0;
};

// Starts `program` with throwaway folders on the offscreen platform, times it to its "window
// shown" line and reads its resident memory 5 s after start.
Launch launch(const QString& program) {
  Launch result;
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("VORLIX_HOST_TRACE"), QStringLiteral("1"));
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  QDir().mkpath(home.filePath(QStringLiteral("run")));
  QFile::setPermissions(home.filePath(QStringLiteral("run")),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));

  QProcess process;
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::SeparateChannels);
  QElapsedTimer clock;
  clock.start();
  process.start(program, {});
  QByteArray output;
  while (!result.shown && clock.elapsed() < 20000 && process.state() != QProcess::NotRunning) {
    process.waitForReadyRead(20);
    output += process.readAllStandardOutput();
    result.shown = output.contains("window shown");
  }
  result.firstFrameMs = clock.nsecsElapsed() / 1e6;
  if (result.shown) {
    while (clock.elapsed() < 5000) QThread::msleep(50);
    result.residentMb = residentMegabytes(process.processId());
  }
  process.kill();
  process.waitForFinished();
  return result;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_StartToFirstFrame(benchmark::State& state) {
  const QString program = programPath();
  if (!QFile::exists(program)) {
    state.SkipWithError("vorlix is not built");
    return;
  }
  double lastResident = 0;
  for (auto _ : state) {
    const Launch run = launch(program);
    if (!run.shown) {
      state.SkipWithError("the window never showed");
      return;
    }
    state.SetIterationTime(run.firstFrameMs / 1000.0);
    lastResident = run.residentMb;
  }
  state.counters["resident_MB_after_5s"] = lastResident;
}

BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The program against a bare Qt Widgets window that paints one frame, started in turn in the same
// run so both meet the same machine. Goals: the first frame within 1.5x the bare window's,
// resident memory 5 s after start within 1.8x.
void BM_AgainstBareWindow(benchmark::State& state) {
  const QString program = programPath();
  const QString bare = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_bare_window");
  if (!QFile::exists(program) || !QFile::exists(bare)) {
    state.SkipWithError("vorlix or the bare window is not built");
    return;
  }
  std::vector<double> appFrame, bareFrame, appMemory, bareMemory;
  for (auto _ : state) {
    const Launch b = launch(bare);
    const Launch a = launch(program);
    if (!a.shown || !b.shown) {
      state.SkipWithError("a window never showed");
      return;
    }
    bareFrame.push_back(b.firstFrameMs);
    appFrame.push_back(a.firstFrameMs);
    bareMemory.push_back(b.residentMb);
    appMemory.push_back(a.residentMb);
    state.SetIterationTime(a.firstFrameMs / 1000.0);
  }
  const double frameRatio = median(appFrame) / median(bareFrame);
  const double memoryRatio = median(appMemory) / median(bareMemory);
  state.counters["bare_first_frame_ms"] = median(bareFrame);
  state.counters["first_frame_ratio"] = frameRatio;
  state.counters["bare_resident_MB"] = median(bareMemory);
  state.counters["resident_MB"] = median(appMemory);
  state.counters["resident_ratio"] = memoryRatio;
  std::printf("first frame %.2fx the bare window (goal 1.5x): %s; resident memory %.2fx (goal 1.8x): %s\n",
              frameRatio, frameRatio <= 1.5 ? "inside" : "OUTSIDE", memoryRatio,
              memoryRatio <= 1.8 ? "inside" : "OUTSIDE");
}

BENCHMARK(BM_AgainstBareWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
