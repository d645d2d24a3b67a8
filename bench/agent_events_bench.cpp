// A long Codex exec run's output: 100,000 JSON lines (commands started and completed with
// output, tool calls, messages, file changes, a few lines that are not JSON) decoded, turned into
// activity rows and recorded by order, next to a plain parse of the same lines in the same run.
// Target: at least 10,000 lines/s, and at most 3x the plain parse.
//
// Then the page: 3,000 agent events of a running turn, arriving in reads of 100 with the event
// loop turning between them, until the last one is shown in the turn's run details. Counter:
// shown_ms. Target: within 500 ms.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/core/async/shared_future.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/json/json.h"
#include "app/core/net/api_client.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/ai_development/ai_development_page.h"
#include "app/features/ai_development/development_run_details.h"
#include "app/features/ai_development/development_workspace_view.h"
#include "app/features/ai_development/local_development.h"
#include "app/platform/system/preferences.h"
#include "app/platform/virtual_column.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace vorlix;

constexpr int kLines = 100000;

QStringList execLines() {
  QStringList lines;
  lines.reserve(kLines);
  int n = 0;
  while (lines.size() < kLines) {
    const QString id = QString::number(n++);
    const QString command = QStringLiteral("/bin/bash -lc 'rg --files src | head -n 50 # ") + id + QLatin1Char('\'');
    Json started = Json::object();
    started["type"] = "item.started";
    started["item"] = {{"id", ("cmd_" + id).toStdString()}, {"type", "command_execution"},
                       {"command", command.toStdString()}, {"aggregated_output", ""}, {"status", "in_progress"}};
    lines.append(encodeJson(started));
    Json completed = started;
    completed["type"] = "item.completed";
    std::string output;
    for (int i = 0; i < 12; ++i) output += "src/module_" + std::to_string(i) + "/file_" + std::to_string(n) + ".cpp\n";
    completed["item"]["aggregated_output"] = output;
    completed["item"]["exit_code"] = n % 17 == 0 ? 1 : 0;
    completed["item"]["status"] = "completed";
    lines.append(encodeJson(completed));
    if (n % 5 == 0) {
      Json tool = Json::object();
      tool["type"] = "item.completed";
      tool["item"] = {{"id", ("tool_" + id).toStdString()}, {"type", "mcp_tool_call"}, {"server", "docs"},
                      {"tool", "search"}, {"arguments", {{"query", "QProcess closeWriteChannel"}, {"limit", 5}}},
                      {"status", "completed"}};
      lines.append(encodeJson(tool));
    }
    if (n % 7 == 0) {
      Json message = Json::object();
      message["type"] = "item.completed";
      message["item"] = {{"id", ("msg_" + id).toStdString()}, {"type", "agent_message"},
                         {"text", "I looked at the module and will now update the tests to cover the new case."}};
      lines.append(encodeJson(message));
      Json change = Json::object();
      change["type"] = "item.completed";
      change["item"] = {{"id", ("fc_" + id).toStdString()}, {"type", "file_change"},
                        {"changes", Json::array({{{"path", "src/a.cpp"}, {"kind", "update"}},
                                                 {{"path", "src/b_test.cpp"}, {"kind", "add"}}})},
                        {"status", "completed"}};
      lines.append(encodeJson(change));
    }
    if (n % 50 == 0) lines.append(QStringLiteral("Reading prompt from stdin..."));
  }
  lines.resize(kLines);
  return lines;
}

const QStringList& lines() {
  static const QStringList made = execLines();
  return made;
}

double decodeMs = 0, parseMs = 0, shownMs = 0, shownWorstMs = 0;

void BM_DecodeNormaliseRecord(benchmark::State& state) {
  const QStringList& input = lines();
  QElapsedTimer timer;
  timer.start();
  for (auto _ : state) {
    QHash<int, DevelopmentActivity> recorded;
    DevelopmentEventHandler events([&recorded](const DevelopmentActivity& row) { recorded.insert(row.order, row); });
    for (const QString& line : input) {
      if (const std::optional<Json> event = decodeAgentLine(line)) events.handleEvent(*event);
    }
    benchmark::DoNotOptimize(recorded.size());
  }
  decodeMs = timer.nsecsElapsed() / 1e6 / double(state.iterations());
  state.SetItemsProcessed(state.iterations() * input.size());
}
BENCHMARK(BM_DecodeNormaliseRecord)->Unit(benchmark::kMillisecond);

void BM_PlainParseBaseline(benchmark::State& state) {
  std::vector<std::string> input;
  for (const QString& line : lines()) input.push_back(line.toStdString());
  QElapsedTimer timer;
  timer.start();
  for (auto _ : state) {
    size_t objects = 0;
    for (const std::string& line : input) {
      const Json parsed = Json::parse(line, nullptr, false);
      objects += parsed.is_object() ? 1 : 0;
    }
    benchmark::DoNotOptimize(objects);
  }
  parseMs = timer.nsecsElapsed() / 1e6 / double(state.iterations());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_PlainParseBaseline)->Unit(benchmark::kMillisecond);

constexpr int kShownEvents = 3000;
constexpr int kEventsPerRead = 100;

QCoro::Task<DevelopmentAgent> benchAgent(DevelopmentAgentRequest) {
  DevelopmentAgent agent;
  agent.models = {{QStringLiteral("gpt-5"), QStringLiteral("GPT-5")}};
  agent.defaultModel = QStringLiteral("gpt-5");
  co_return agent;
}

// The run of one turn, held open until the bench lets it end.
struct HeldRun {
  std::optional<DevelopmentAgentTask> task;
  std::optional<SharedPromise<void>> finish;
};

QCoro::Task<void> holdRun(std::shared_ptr<HeldRun> held, DevelopmentAgentTask task) {
  held->task = task;
  held->finish.emplace();
  co_await held->finish->future().get();
}

void BM_EventsShownInRunDetails(benchmark::State& state) {
  ThemeController theme{Brightness::light, 0};
  theme.install(qApp);
  test::StandInPlatform platform;
  if (!platform.start()) {
    state.SkipWithError("stand-in did not start");
    return;
  }
  (void)platform.state().seedDemoAccount();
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
  auto held = std::make_shared<HeldRun>();
  double worst = 0;
  double total = 0;
  int runs = 0;
  {
    QWidget window;
    window.resize(1100, 900);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    AiDevelopmentPageOptions options;
    options.preferences = &preferences;
    options.platform = devPlatform;
    options.prepareAgent = benchAgent;
    options.runAgent = [held](DevelopmentAgentTask task) { return holdRun(held, std::move(task)); };
    auto* page = new AiDevelopmentPage(auth, {}, std::move(options));
    layout->addWidget(page);
    window.show();
    test::await(page->openProject(QDir(project).canonicalPath()));
    for (auto _ : state) {
      held->task.reset();
      const ProjectWorkspacePtr chat = page->workspace();
      chat->input.text = QStringLiteral("Run the whole test suite");
      test::await(page->run());
      if (!test::waitUntil([&] { return held->task.has_value(); }, 15000)) {
        state.SkipWithError("the run did not start");
        break;
      }
      const DevelopmentTurnPtr turn = chat->turns.back();
      turn->detailsExpanded = true;
      QElapsedTimer timer;
      timer.start();
      for (int order = 1; order <= kShownEvents; ++order) {
        held->task->onActivity(DevelopmentActivity{order, DevelopmentActivityKind::command,
                                                   QStringLiteral("npm test -- --shard %1").arg(order), QString(), true,
                                                   false});
        // A read of the agent's output holds many lines; the event loop turns between reads.
        if (order % kEventsPerRead == 0) QCoreApplication::processEvents();
      }
      auto shown = [&] {
        for (auto* details : page->view()->messageList()->findChildren<DevelopmentRunDetails*>()) {
          if (details->turn() != turn) continue;
          DevelopmentActivityRow* row = details->activityRow(kShownEvents);
          return row && row->isVisible() && row->line()->text().endsWith(QString::number(kShownEvents));
        }
        return false;
      };
      while (!shown() && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      const double ms = timer.nsecsElapsed() / 1e6;
      worst = std::max(worst, ms);
      total += ms;
      ++runs;
      held->finish->complete();
      test::waitUntil([&] { return !chat->cancellation; }, 15000);
    }
  }
  shownMs = runs ? total / runs : 0;
  shownWorstMs = worst;
  state.counters["shown_ms"] = shownMs;
  state.counters["worst_ms"] = worst;
  auth.dispose();
  theme.uninstall();
}
BENCHMARK(BM_EventsShownInRunDetails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (decodeMs > 0 && parseMs > 0) {
    const double linesPerSecond = kLines / (decodeMs / 1000);
    std::printf("decoded and recorded %.0f lines/s (goal 10000), %.2fx the plain parse (goal 3x): %s\n",
                linesPerSecond, decodeMs / parseMs, linesPerSecond >= 10000 && decodeMs <= 3 * parseMs ? "inside" : "OUTSIDE");
  }
  if (shownMs > 0) {
    std::printf("%d events shown in the run details in %.0f ms, worst %.0f ms (goal 500 ms): %s\n", kShownEvents,
                shownMs, shownWorstMs, shownWorstMs <= 500 ? "inside" : "OUTSIDE");
  }
  return 0;
}
