// Opening an AI development chat of 500 restored turns, each with 100 folded activity rows, and
// scrolling its message list from top to bottom, against a column of 500 plain labels in a
// scroll area of the same window, in one run. Counters: per_frame (mean ms per scrolled and
// repainted frame), max_frame (the slowest frame, ms), open_ms (showing the chat) and, for the
// chat, vs_baseline (its mean over the labels' mean).
// Target: vs_baseline at most 3 and no frame over 16 ms.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/ai_development/ai_development_page.h"
#include "app/features/ai_development/development_workspace_view.h"
#include "app/platform/system/preferences.h"
#include "app/platform/virtual_column.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace vorlix;

constexpr int kTurns = 500;
constexpr int kActivities = 100;
constexpr int kStep = 120;
const QSize kWindow(1100, 900);

double baselineFrameMs = 0;

QCoro::Task<DevelopmentAgent> benchAgent(DevelopmentAgentRequest) {
  DevelopmentAgent agent;
  agent.models = {{QStringLiteral("gpt-5"), QStringLiteral("GPT-5")}};
  agent.defaultModel = QStringLiteral("gpt-5");
  co_return agent;
}

std::vector<DevelopmentTurnPtr> restoredTurns() {
  std::vector<DevelopmentTurnPtr> turns;
  for (int t = 0; t < kTurns; ++t) {
    auto turn = std::make_shared<DevelopmentTurn>();
    turn->task = QStringLiteral("Request %1: adjust the layout of the settings screen and its tests").arg(t);
    turn->done = true;
    turn->restoredSeconds = 40 + t % 90;
    turn->gatewayModel = QStringLiteral("GPT-5");
    for (int a = 0; a < kActivities; ++a) {
      DevelopmentActivity row;
      row.order = a;
      row.kind = a % 3 == 0 ? DevelopmentActivityKind::command : DevelopmentActivityKind::fileEdited;
      row.title = QStringLiteral("step %1 of request %2").arg(a).arg(t);
      row.details = QStringLiteral("output line\n").repeated(3);
      turn->record(row);
    }
    turn->reply = QStringLiteral("Done: the settings screen now wraps its rows and the tests cover it.");
    turns.push_back(turn);
  }
  return turns;
}

// Scrolls from top to bottom by kStep pixels a frame, repainting each frame at once.
void scrollFrames(benchmark::State& state, QScrollBar* bar, QWidget* surface, double* meanMs,
                  const std::function<void()>& settle = {}) {
  double worst = 0;
  double total = 0;
  int frames = 0;
  for (auto _ : state) {
    bar->setValue(0);
    QCoreApplication::processEvents();
    // One wheel notch a frame, from the top to the end.
    for (int offset = 0;; offset += kStep) {
      QElapsedTimer timer;
      timer.start();
      bar->setValue(std::min(offset, bar->maximum()));
      if (settle) settle();
      // A frame of the running app also delivers what the scroll posted (layouts, deletions).
      QCoreApplication::processEvents();
      surface->repaint();
      const double ms = timer.nsecsElapsed() / 1e6;
      worst = std::max(worst, ms);
      total += ms;
      ++frames;
      if (offset >= bar->maximum()) break;
    }
  }
  *meanMs = frames ? total / frames : 0;
  state.counters["per_frame"] = *meanMs;
  state.counters["max_frame"] = worst;
  state.counters["frames"] = frames;
}

void plainLabels(benchmark::State& state) {
  ThemeController theme{Brightness::light, 0};
  theme.install(qApp);
  QWidget window;
  window.resize(kWindow);
  auto* layout = new QVBoxLayout(&window);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  auto* column = new QWidget;
  auto* box = new QVBoxLayout(column);
  for (int i = 0; i < kTurns; ++i) {
    box->addWidget(new QLabel(QStringLiteral("Request %1: adjust the layout of the settings screen and its tests").arg(i)));
  }
  scroll->setWidget(column);
  layout->addWidget(scroll);
  window.show();
  QCoreApplication::processEvents();
  scrollFrames(state, scroll->verticalScrollBar(), scroll->viewport(), &baselineFrameMs);
  theme.uninstall();
}

void restoredChat(benchmark::State& state) {
  ThemeController theme{Brightness::light, 0};
  theme.install(qApp);
  test::StandInPlatform platform;
  if (!platform.start()) {
    state.SkipWithError("stand-in did not start");
    return;
  }
  test::StandInAccount& demo = platform.state().seedDemoAccount();
  (void)demo;
  const QUrl base = platform.baseUrl();
  const AppConfig config(AppEnvironment::dev, QStringLiteral("Vorlix Bench"), base, base.toString(), platform.anonKey(),
                         QStringLiteral("drevik-dev"), QStringLiteral("com.vorlix.bench"), QString(),
                         AndroidDistributionChannel::generic, false);
  MemoryPreferences authPreferences;
  MemoryPreferences preferences;
  SupabaseAuthService::Platform facilities;
  facilities.preferences = &authPreferences;
  AuthSessionController auth(config, facilities);
  ApiClient api(auth, config);
  auth.setApiClient(&api);
  test::await(auth.initialize());
  test::await(auth.signInWithPassword(std::nullopt, QString::fromLatin1(test::kDemoEmail),
                                      QString::fromLatin1(test::kDemoPassword)));
  test::await(auth.loadProfile());
  QTemporaryDir folders;
  DevelopmentPlatform devPlatform = DevelopmentPlatform::current();
  devPlatform.supportFolder = folders.path() + QStringLiteral("/support");
  devPlatform.temporaryFolder = folders.path() + QStringLiteral("/tmp");
  QDir().mkpath(devPlatform.temporaryFolder);
  const QString project = folders.path() + QStringLiteral("/project");
  QDir().mkpath(project);
  {
    QWidget window;
    window.resize(kWindow);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    AiDevelopmentPageOptions options;
    options.preferences = &preferences;
    options.platform = devPlatform;
    options.prepareAgent = benchAgent;
    auto* page = new AiDevelopmentPage(auth, {}, std::move(options));
    layout->addWidget(page);
    window.show();
    test::await(page->openProject(QDir(project).canonicalPath()));
    ProjectChatsPtr chats = page->projectChats(*page->selectedProject());
    auto chat = std::make_shared<ProjectWorkspace>();
    chat->turns = restoredTurns();
    chats->chats.push_back(chat);
    QElapsedTimer open;
    open.start();
    page->selectChatAndShow(*page->selectedProject(), chats, chat);
    VirtualColumn* list = page->view()->messageList();
    list->layoutNow();
    QCoreApplication::processEvents();
    state.counters["open_ms"] = open.nsecsElapsed() / 1e6;
    double mean = 0;
    scrollFrames(state, list->verticalScrollBar(), list->viewport(), &mean);
    if (baselineFrameMs > 0) state.counters["vs_baseline"] = mean / baselineFrameMs;
  }
  auth.dispose();
  theme.uninstall();
}

BENCHMARK(plainLabels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(restoredChat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
