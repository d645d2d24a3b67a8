// The workspace's per-change costs on a large project, each next to one JSON encoding of the
// same data in the same run:
// - the dirty check of a 100-episode, 1,200-shot document (target: at most 2.5x one encoding);
// - report targets and their visibility keys of 1,000 jobs (target: at most 3x encoding them).
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/core/json/json.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/features/studio/tovaro/tovaro_content_reporting.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"

namespace {

using namespace vorlix;

constexpr int kEpisodes = 100;
// 100 episodes of 12 shots make the 1,200 shots. jobs() cycles through the same 12 shot numbers.
constexpr int kShotsPerEpisode = 12;
constexpr int kJobs = 1000;

// Shot ids restart at 1 in each episode, so an id alone does not tell two episodes' shots apart.
// The character reference stays within asset-0 to asset-19, the ids that document() creates.
Json shot(int episode, int n) {
  Json row = Json::object();
  row["id"] = n;
  row["name"] = "第" + std::to_string(episode) + "集 镜头 " + std::to_string(n);
  std::string prompt;
  for (int i = 0; i < 4; ++i) prompt += "雨夜的长街上，她撑伞回头，远处灯笼摇曳。 ";
  row["prompt"] = prompt;
  row["framing"] = "medium close-up";
  row["duration"] = 5;
  row["characterIds"] = Json::array({"asset-" + std::to_string(n % 20)});
  row["sceneId"] = "asset-scene-" + std::to_string(n % 10);
  row["startState"] = "她站在门口";
  row["endState"] = "她转身离开";
  return row;
}

// The bulk is in the scripts, 100 of 2,000 bytes each, and in the 1,200 shots with their repeated
// prompts; the 20 characters add 8,000 bytes of descriptions.
Json document() {
  Json doc = Json::object();
  doc["title"] = "Long drama";
  doc["ratio"] = "9:16";
  doc["style"] = "xianxia-live-action";
  Json characters = Json::array();
  for (int i = 0; i < 20; ++i) {
    characters.push_back({{"id", "asset-" + std::to_string(i)}, {"name", "角色 " + std::to_string(i)},
                          {"description", std::string(400, 'd')}});
  }
  doc["characters"] = characters;
  doc["scenes"] = Json::array();
  Json episodes = Json::array();
  for (int e = 1; e <= kEpisodes; ++e) {
    Json shots = Json::array();
    for (int n = 1; n <= kShotsPerEpisode; ++n) shots.push_back(shot(e, n));
    episodes.push_back({{"number", e}, {"title", "Episode " + std::to_string(e)}, {"script", std::string(2000, 's')},
                        {"stage", 2}, {"shots", shots}, {"junctions", nullptr}, {"style", "xianxia-live-action"}});
  }
  // The top-level script, stage, shots and junctions repeat those of episode 1, which
  // episodeNumber names. Keep the two in step when changing the sample data, so that the document
  // agrees with itself before it is synced.
  doc["script"] = episodes[0]["script"];
  doc["stage"] = 2;
  doc["shots"] = episodes[0]["shots"];
  doc["junctions"] = nullptr;
  doc["episodeNumber"] = 1;
  doc["episodes"] = episodes;
  return doc;
}

// Synced once and then shared, so that the dirty check and its baseline work on the same data.
const Json& saved() {
  static const Json doc = tovaroSyncEpisodes(document());
  return doc;
}

// Built on the first call. Both job benchmarks read this one list, so their times can be compared.
std::vector<TovaroJob>& jobs() {
  static std::vector<TovaroJob> list = [] {
    std::vector<TovaroJob> out;
    for (int i = 0; i < kJobs; ++i) {
      // Every third job is an image: indices 0, 3 and so on to 999 give 334 images and 666 videos.
      // The shot number runs from 1 to 12 and wraps: index 11 gives shot 12, index 12 gives shot 1
      // again, and inputShot is built with the same number.
      Json raw = {{"id", "job-" + std::to_string(i)}, {"kind", i % 3 == 0 ? "image" : "video"},
                  {"status", "succeeded"}, {"shotId", i % kShotsPerEpisode + 1},
                  {"inputShot", shot(1, i % kShotsPerEpisode + 1)},
                  {"result", {{"mime", "video/mp4"}, {"duration", 5.5}}}};
      out.push_back(TovaroJob::fromJson(raw));
    }
    return out;
  }();
  return list;
}

// As the workspace checks on every change: the saved side's text is made when a project is
// applied, so each check encodes the draft once.
void dirtyCheck(benchmark::State& state) {
  // The draft equals the saved document, so a comparison finds no early difference to stop at.
  // Both the copy and the saved text are made before the loop and stay out of the time.
  const Json draft = saved();
  const QString savedText = tovaroSavedDocumentText(saved());
  for (auto _ : state) benchmark::DoNotOptimize(tovaroDocumentDirtyAgainst(draft, savedText));
}

void encodeDocument(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(encodeJson(saved()));
}

void jobTargets(benchmark::State& state) {
  for (auto _ : state) {
    qsizetype keys = 0;
    // The sum of the key counts gives DoNotOptimize a result that depends on every job's target
    // and keys.
    for (const TovaroJob& job : jobs()) keys += tovaroReportTarget("org-1", "project-1", job).visibilityKeys().size();
    benchmark::DoNotOptimize(keys);
  }
}

void encodeJobs(benchmark::State& state) {
  for (auto _ : state) {
    qsizetype size = 0;
    for (const TovaroJob& job : jobs()) {
      // The job's data as its target writes it, without the target's identities and keys.
      Json content = Json::object();
      content["jobId"] = jsonString(job.id);
      content["kind"] = jsonString(job.kind);
      // The dereference needs a shot id on every job; the raw data in jobs() sets one for each.
      content["shotId"] = *job.shotId;
      content["inputShot"] = job.inputShot;
      content["inputShots"] = job.inputShots;
      content["result"] = job.result;
      // Building the object is inside the timed loop, so the baseline covers assembling a job's
      // content as well as encoding it.
      size += encodeJson(content).size();
    }
    benchmark::DoNotOptimize(size);
  }
}

BENCHMARK(dirtyCheck)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(encodeDocument)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(jobTargets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(encodeJobs)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the time per iteration of each benchmark for the ratios in main(), next to the usual
// table.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Aggregate rows such as means are left out, and a run without iterations would divide by
      // zero.
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        // function_name is the bare name, without the "/real_time" that UseRealTime adds to the
        // full one, so main() can look up "dirtyCheck". Benchmarks with several arguments would
        // share one key here, and the last would win.
        milliseconds[run.run_name.function_name] = run.real_accumulated_time * 1e3 / double(run.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> milliseconds;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  benchmark::Shutdown();
  auto& ms = recorder.milliseconds;
  // The names are checked first because operator[] would insert a zero for one that was filtered
  // out, and the ratio would then mean nothing.
  if (ms.count("dirtyCheck") && ms.count("encodeDocument")) {
    std::printf("dirty check %.2f ms, one encoding %.2f ms: %.2fx (target <= 2.5x)\n", ms["dirtyCheck"],
                ms["encodeDocument"], ms["dirtyCheck"] / ms["encodeDocument"]);
  }
  if (ms.count("jobTargets") && ms.count("encodeJobs")) {
    std::printf("1,000 job targets %.2f ms, encoding them %.2f ms: %.2fx (target <= 3x)\n", ms["jobTargets"],
                ms["encodeJobs"], ms["jobTargets"] / ms["encodeJobs"]);
  }
  // A ratio over its target is printed but does not change the exit code.
  return 0;
}
