// Start-up cost of the real program: time from process start to the first painted frame of the
// main window, and resident memory 5 s after start. Runs the built `vorlix` on the offscreen
// platform with throwaway folders; measure a release build (scripts/run builds one) for the
// numbers that matter. Targets: first frame under 300 ms, under 120 MB resident.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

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

void BM_StartToFirstFrame(benchmark::State& state) {
  const QString program = programPath();
  if (!QFile::exists(program)) {
    state.SkipWithError("vorlix is not built");
    return;
  }
  double lastResident = 0;
  for (auto _ : state) {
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
    bool shown = false;
    while (!shown && clock.elapsed() < 20000 && process.state() != QProcess::NotRunning) {
      process.waitForReadyRead(50);
      output += process.readAllStandardOutput();
      shown = output.contains("window shown");
    }
    const double firstFrameMs = clock.nsecsElapsed() / 1e6;
    if (!shown) {
      process.kill();
      process.waitForFinished();
      state.SkipWithError("the window never showed");
      return;
    }
    state.SetIterationTime(firstFrameMs / 1000.0);
    state.PauseTiming();
    while (clock.elapsed() < 5000) QThread::msleep(50);
    lastResident = residentMegabytes(process.processId());
    process.kill();
    process.waitForFinished();
    state.ResumeTiming();
  }
  state.counters["resident_MB_after_5s"] = lastResident;
}

BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
