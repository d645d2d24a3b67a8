// A long Codex exec run's output: 100,000 JSON lines (commands started and completed with
// output, tool calls, messages, file changes, a few lines that are not JSON) decoded, turned into
// activity rows and recorded by order, next to a plain parse of the same lines in the same run.
// Target: at least 10,000 lines/s, and at most 3x the plain parse.
#include <QCoreApplication>
#include <QHash>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/core/json/json.h"
#include "app/features/ai_development/local_development.h"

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

void BM_DecodeNormaliseRecord(benchmark::State& state) {
  const QStringList& input = lines();
  for (auto _ : state) {
    QHash<int, DevelopmentActivity> recorded;
    DevelopmentEventHandler events([&recorded](const DevelopmentActivity& row) { recorded.insert(row.order, row); });
    for (const QString& line : input) {
      if (const std::optional<Json> event = decodeAgentLine(line)) events.handleEvent(*event);
    }
    benchmark::DoNotOptimize(recorded.size());
  }
  state.SetItemsProcessed(state.iterations() * input.size());
}
BENCHMARK(BM_DecodeNormaliseRecord)->Unit(benchmark::kMillisecond);

void BM_PlainParseBaseline(benchmark::State& state) {
  std::vector<std::string> input;
  for (const QString& line : lines()) input.push_back(line.toStdString());
  for (auto _ : state) {
    size_t objects = 0;
    for (const std::string& line : input) {
      const Json parsed = Json::parse(line, nullptr, false);
      objects += parsed.is_object() ? 1 : 0;
    }
    benchmark::DoNotOptimize(objects);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_PlainParseBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
