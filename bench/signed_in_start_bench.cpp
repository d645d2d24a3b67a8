// What a signed-in person waits for at start: the real program (the dev flavour built against the
// stand-in, as scripts/smoke builds it in build/smoke) with a session already in the keyring,
// from process start to the chat page painting the seeded history; then the same start with
// the image studio opened from the rail as soon as the history shows, to the studio painting
// its tools. Each is set against the bare window's first frame in the same run (bench/
// bare_window), launched in turn so all meet the same machine. A probe loaded into the program
// (signed_in_probe/, through LD_PRELOAD) reports what the window paints; the program itself is
// the one shipped.
//
// Runs inside a D-Bus session with a keyring, as the tests do:
//   dbus-run-session -- scripts/with-test-keyring build/test/bench/signed_in_start_bench
// VORLIX_SIGNED_IN_BIN_DIR names another program folder (its build's CMakeCache.txt gives the
// stand-in's address). Both starts are measured with the launch animation as the desktop runs
// it and with animations disabled (VORLIX_REDUCED_MOTION=1), where the launch gate's minimum
// is 120 ms instead of 1,100 ms. Goal: the signed-in chat page within 4x the bare first frame.
// The launch gate holds the animation for its minimum whatever the start-up costs, so each start
// also says what the gate took (from its first showing, where the minimum starts counting, to
// letting go of the animation), how long the app below it took to build and show, and the time
// from the gate's minimum to the history painting: the start-up work a person waits for beyond
// the minimum.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/auth/desktop_auth_storage.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/platform/system/keychain_secure_store.h"
#include "app/platform/system/preferences.h"
#include "tests/support/standin/platform_state.h"
#include "tests/support/test_helpers.h"
#include "vorlix/build_config.h"

namespace {

using namespace vorlix;

// The launch gate's minimum, with the animation and with animations disabled.
constexpr double kGateMinimumMs = 1100;
constexpr double kGateReducedMotionMinimumMs = 120;

// The seeded conversation the history must show.
const QString kSeededTitle = QStringLiteral("Product launch copy");

QString benchDir() { return QCoreApplication::applicationDirPath(); }

QString programDir() {
  const QString dir = qEnvironmentVariable("VORLIX_SIGNED_IN_BIN_DIR");
  return dir.isEmpty() ? QDir(benchDir() + QStringLiteral("/../../smoke/bin")).absolutePath() : dir;
}

// The stand-in address the program was built for: its build's override of the API base URL.
std::optional<QUrl> builtStandInUrl(const QString& binDir) {
  QFile cache(QDir(binDir).filePath(QStringLiteral("../CMakeCache.txt")));
  if (!cache.open(QIODevice::ReadOnly)) return std::nullopt;
  const QString text = QString::fromUtf8(cache.readAll());
  const QRegularExpressionMatch flavour =
      QRegularExpression(QStringLiteral("^VORLIX_BUILD_FLAVOR:STRING=(.*)$"), QRegularExpression::MultilineOption)
          .match(text);
  const QRegularExpressionMatch url =
      QRegularExpression(QStringLiteral("^VORLIX_DEV_OVERRIDE_API_BASE_URL:STRING=(.+)$"),
                         QRegularExpression::MultilineOption)
          .match(text);
  if (!flavour.hasMatch() || flavour.captured(1).trimmed() != QLatin1String("dev") || !url.hasMatch()) return std::nullopt;
  return QUrl(url.captured(1).trimmed());
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

struct World {
  QString error;
  QString program;
  QString bare;
  QString probe;
  QProcess standIn;

  World() {
    const QString bin = programDir();
    program = QDir(bin).filePath(QStringLiteral("vorlix"));
    bare = QDir(benchDir()).filePath(QStringLiteral("bench_bare_window"));
    probe = QDir(benchDir()).filePath(QStringLiteral("libbench_signed_in_probe.so"));
    if (!QFile::exists(program) || !QFile::exists(bare) || !QFile::exists(probe)) {
      error = QStringLiteral("not built: ") + program + QStringLiteral(" (scripts/smoke builds it), the bare window or the probe");
      return;
    }
    const std::optional<QUrl> base = builtStandInUrl(bin);
    if (!base) {
      error = QStringLiteral("the program in ") + bin + QStringLiteral(" is not the dev flavour built against a stand-in");
      return;
    }
    standIn.setProcessChannelMode(QProcess::SeparateChannels);
    standIn.start(QDir(bin).filePath(QStringLiteral("vorlix-standin")), {QStringLiteral("--port"), QString::number(base->port())});
    if (!standIn.waitForStarted(5000) || !test::waitUntil([&] { return standIn.canReadLine(); }, 10000)) {
      error = QStringLiteral("the stand-in did not start on ") + base->toString() + QLatin1Char(' ') +
              QString::fromUtf8(standIn.readAllStandardError());
      return;
    }
    standIn.readLine();
    if (!storeSession(*base)) return;
  }

  ~World() {
    standIn.terminate();
    if (!standIn.waitForFinished(3000)) standIn.kill();
  }

  // Signs the demo account in as the program would and leaves its session in the keyring, where
  // the program's start finds it.
  bool storeSession(const QUrl& base) {
    const AppConfig config(AppEnvironment::dev, QStringLiteral("Vorlix Dev"), base, base.toString(),
                           QString::fromLatin1(build::kDevSupabaseAnonKey), QStringLiteral("drevik-dev"),
                           QStringLiteral("com.vorlix.bench"), QString(), AndroidDistributionChannel::generic, false);
    KeychainSecureStore keyring;
    MemoryPreferences preferences;
    SupabaseAuthService::Platform facilities;
    facilities.preferences = &preferences;
    facilities.secureStore = &keyring;
    AuthSessionController auth(config, facilities);
    ApiClient api(auth, config);
    auth.setApiClient(&api);
    try {
      test::await(auth.initialize());
      test::await(auth.signInWithPassword(std::nullopt, QString::fromLatin1(test::kDemoEmail),
                                          QString::fromLatin1(test::kDemoPassword)));
      // The keyring write may still be on its way: the program must find the entry.
      const QString key = DesktopAuthStorage::storageKeyFor(base.toString());
      bool stored = false;
      for (int i = 0; i < 50 && !stored; ++i) {
        stored = test::await(keyring.read(key)).has_value();
        if (!stored) test::waitUntil([] { return false; }, 100);
      }
      if (!stored) error = QStringLiteral("the demo session never reached the keyring");
    } catch (const std::exception& e) {
      error = QStringLiteral("could not store the demo session: ") + QString::fromUtf8(e.what());
    }
    auth.dispose();
    return error.isEmpty();
  }
};

World& world() {
  static World w;
  return w;
}

// Starts `program` with throwaway folders on the offscreen platform and gives the time from
// process start to each of `lines` on its standard output (absent: not seen within 20 s).
std::map<QByteArray, double> launch(const QString& program, const QList<QByteArray>& lines,
                                    const QProcessEnvironment& extra = {}) {
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("VORLIX_HOST_TRACE"), QStringLiteral("1"));
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
  QDir().mkpath(home.filePath(QStringLiteral("run")));
  QFile::setPermissions(home.filePath(QStringLiteral("run")),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
  for (const QString& key : extra.keys()) env.insert(key, extra.value(key));

  std::map<QByteArray, double> seen;
  QProcess process;
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::SeparateChannels);
  QElapsedTimer clock;
  clock.start();
  process.start(program, {});
  QByteArray pending;
  while (seen.size() < size_t(lines.size()) && clock.elapsed() < 20000 && process.state() != QProcess::NotRunning) {
    process.waitForReadyRead(5);
    pending += process.readAllStandardOutput();
    const double now = clock.nsecsElapsed() / 1e6;
    int end;
    while ((end = pending.indexOf('\n')) >= 0) {
      const QByteArray line = pending.left(end).trimmed();
      pending.remove(0, end + 1);
      if (lines.contains(line) && !seen.count(line)) seen[line] = now;
    }
  }
  process.terminate();
  if (!process.waitForFinished(3000)) {
    process.kill();
    process.waitForFinished();
  }
  if (seen.size() < size_t(lines.size()) && qEnvironmentVariableIsSet("VORLIX_SIGNED_IN_VERBOSE")) {
    std::fprintf(stderr, "%s missed a line; it wrote:\n%s\n%s\n", qPrintable(program), pending.constData(),
                 process.readAllStandardError().constData());
  }
  return seen;
}

struct Figures {
  double bare = 0, chat = 0, chatFirstFrame = 0, image = 0;
  double gateShown = 0, gateTook = 0, appBuild = 0, chatAfterMinimum = 0, imageAfterMinimum = 0;
};
std::map<bool, Figures> figures;  // by animations disabled

void BM_SignedInStart(benchmark::State& state, bool reducedMotion) {
  World& w = world();
  if (!w.error.isEmpty()) {
    state.SkipWithError(w.error.toStdString().c_str());
    return;
  }
  QProcessEnvironment chatEnv;
  chatEnv.insert(QStringLiteral("LD_PRELOAD"), w.probe);
  chatEnv.insert(QStringLiteral("VORLIX_PROBE_HISTORY"), kSeededTitle);
  chatEnv.insert(QStringLiteral("VORLIX_REDUCED_MOTION"), reducedMotion ? QStringLiteral("1") : QStringLiteral("0"));
  QProcessEnvironment imageEnv = chatEnv;
  imageEnv.insert(QStringLiteral("VORLIX_PROBE_OPEN"), QStringLiteral("image"));
  const double minimum = reducedMotion ? kGateReducedMotionMinimumMs : kGateMinimumMs;
  std::vector<double> bare, chat, chatFrame, image, gateShown, gateTook, appBuild, chatAfter, imageAfter;
  for (auto _ : state) {
    const auto b = launch(w.bare, {"window shown"});
    const auto c = launch(w.program, {"window shown", "launch gate shown", "launch animation gone", "launch finished", "chat history shown"},
                          chatEnv);
    const auto i = launch(w.program, {"launch gate shown", "chat history shown", "image studio shown"}, imageEnv);
    if (!b.count("window shown") || !c.count("chat history shown") || !i.count("image studio shown") ||
        !c.count("launch gate shown") || !c.count("launch animation gone") || !c.count("launch finished") ||
        !i.count("launch gate shown")) {
      state.SkipWithError(!b.count("window shown")        ? "the bare window never showed"
                          : !c.count("chat history shown") ? "the chat page never showed the seeded history"
                          : !i.count("image studio shown") ? "the image studio never showed from the rail"
                                                           : "the launch gate was not seen showing and finishing");
      return;
    }
    bare.push_back(b.at("window shown"));
    chat.push_back(c.at("chat history shown"));
    chatFrame.push_back(c.count("window shown") ? c.at("window shown") : 0);
    image.push_back(i.at("image studio shown"));
    gateShown.push_back(c.at("launch gate shown"));
    gateTook.push_back(c.at("launch animation gone") - c.at("launch gate shown"));
    appBuild.push_back(c.at("launch finished") - c.at("launch animation gone"));
    chatAfter.push_back(c.at("chat history shown") - (c.at("launch gate shown") + minimum));
    imageAfter.push_back(i.at("image studio shown") - (i.at("launch gate shown") + minimum));
    state.SetIterationTime(chat.back() / 1000.0);
  }
  Figures f{median(bare),      median(chat),     median(chatFrame), median(image),    median(gateShown),
            median(gateTook), median(appBuild), median(chatAfter), median(imageAfter)};
  figures[reducedMotion] = f;
  state.counters["bare_first_frame_ms"] = f.bare;
  state.counters["first_frame_ms"] = f.chatFirstFrame;
  state.counters["chat_history_ms"] = f.chat;
  state.counters["chat_ratio"] = f.chat / f.bare;
  state.counters["image_studio_ms"] = f.image;
  state.counters["image_ratio"] = f.image / f.bare;
  state.counters["gate_shown_ms"] = f.gateShown;
  state.counters["gate_took_ms"] = f.gateTook;
  state.counters["app_build_ms"] = f.appBuild;
  state.counters["chat_after_gate_minimum_ms"] = f.chatAfterMinimum;
  state.counters["image_after_gate_minimum_ms"] = f.imageAfterMinimum;
}

BENCHMARK_CAPTURE(BM_SignedInStart, animated, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_SignedInStart, animations_disabled, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [reduced, f] : figures) {
    const double ratio = f.chat / f.bare;
    std::printf("%s: signed-in chat page with its history %.0f ms, %.2fx the bare first frame of %.0f ms "
                "(goal 4x): %s; image studio from the rail %.0f ms, %.2fx\n",
                reduced ? "animations disabled" : "with the launch animation", f.chat, ratio, f.bare,
                ratio <= 4 ? "inside" : "OUTSIDE", f.image, f.image / f.bare);
    const double minimum = reduced ? kGateReducedMotionMinimumMs : kGateMinimumMs;
    std::printf("  launch gate shown at %.0f ms, held the animation %.0f ms (its minimum %.0f ms), then built and "
                "showed the app in %.0f ms; from the gate's minimum, the history painted %.0f ms later and the "
                "image studio %.0f ms later\n",
                f.gateShown, f.gateTook, minimum, f.appBuild, f.chatAfterMinimum, f.imageAfterMinimum);
  }
  return 0;
}
