// Three-way merge of a large short-drama project after a refused save, next to parsing the same
// document's text in the same run. The document: 100 episodes of 60 shots, production versions
// with snapshots, media selections, 500 asset records; this client edited episode 1 (a shot,
// its media selection, a character's details), the server episode 50 and the web details.
// Target: at most 50 ms per merge.
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "app/core/json/json.h"
#include "app/features/studio/shared/tovaro/tovaro_project_merge.h"

namespace {

using namespace vorlix;

constexpr int kEpisodes = 100;
constexpr int kShots = 60;
constexpr int kAssets = 500;
// Episodes 1 to 19 carry a full copy of their script and shots as a snapshot; the other 81 get an
// empty object.
constexpr int kSnapshotEpisodes = 19;

// The LL suffix keeps the sum in 64 bits; n = 3 gives "asset-1700000000000003". The same n gives
// the same id wherever an asset is referred to.
std::string assetId(int n) { return "asset-" + std::to_string(1700000000000000LL + n); }

Json shot(int episode, int n) {
  Json row = Json::object();
  row["id"] = n;
  row["name"] = "第" + std::to_string(episode) + "集 镜头 " + std::to_string(n);
  std::string prompt = "Shot " + std::to_string(n) + ": ";
  for (int i = 0; i < 5; ++i) prompt += "雨夜的长街上，她撑伞回头，远处灯笼摇曳。 ";
  row["prompt"] = prompt;
  row["framing"] = "medium close-up, slow push in";
  row["duration"] = 5;
  // Both indexes wrap below 40, so shot 35 names assets 35 and 2. These fall among the 400
  // characters that document() makes, and the scene index, 400 to 499, among its scenes.
  row["characterIds"] = Json::array({assetId(n % 40), assetId((n + 7) % 40)});
  row["sceneId"] = assetId(400 + n % 100);
  row["startState"] = "她站在门口";
  row["endState"] = "她转身离开";
  return row;
}

// Shot ids start at 1 while array positions start at 0, so shots[3] is shot 4. The edits in Inputs
// rely on this.
Json shots(int episode) {
  Json list = Json::array();
  for (int n = 1; n <= kShots; ++n) list.push_back(shot(episode, n));
  return list;
}

std::string script(int episode) {
  std::string text = "第" + std::to_string(episode) + "集\n";
  for (int i = 0; i < 40; ++i) text += "林小推开木门，雨声骤停。她低声说：“我回来了。” ";
  return text;
}

// Builds the same value on each call, with nothing random or taken from the clock. Episode 1
// appears twice: its script and shots sit at the top level, with episodeNumber set to 1, and again
// as the first entry of episodes.
Json document() {
  Json doc = Json::object();
  doc["title"] = "长夜";
  doc["script"] = script(1);
  doc["style"] = "xianxia-live-action";
  doc["ratio"] = "9:16";
  doc["stage"] = 2;
  doc["shots"] = shots(1);
  Json characters = Json::array();
  Json scenes = Json::array();
  for (int n = 0; n < kAssets; ++n) {
    Json row = {{"id", assetId(n)}, {"name", "角色 " + std::to_string(n)},
                {"description", "一位来自北方的剑客，沉默寡言，左眉有一道旧伤。"}};
    (n < 400 ? characters : scenes).push_back(row);
  }
  doc["characters"] = characters;
  doc["scenes"] = scenes;
  doc["junctions"] = nullptr;
  doc["settings"] = {{"chatModel", "chat-1"}, {"imageModel", "image-1"}, {"videoModel", "video-1"},
                     {"audioModel", ""}, {"resolution", "720p"}, {"audioVoice", ""}};

  Json assets = Json::object();
  for (int n = 0; n < kAssets; ++n) {
    assets[assetId(n)] = {{"description", "沉默寡言的剑客"}, {"prompt", "a swordsman in the rain"},
                          {"costumes", Json::array({{{"id", "k" + std::to_string(n)}, {"name", "雨衣"}}})},
                          {"activeCostume", ""}, {"images", Json::array()}};
  }
  Json versions = Json::object();
  Json selections = Json::object();
  for (int e = 1; e <= kEpisodes; ++e) {
    const std::string key = std::to_string(e);
    Json snapshot = Json::object();
    if (e <= kSnapshotEpisodes) snapshot = {{"script", script(e)}, {"shots", shots(e)}};
    versions[key] = {{"currentId", "original"},
                     {"versions", Json::array({{{"id", "original"}, {"label", "Original"},
                                                {"created", "2026-01-01T00:00:00.000Z"}, {"snapshot", snapshot}}})}};
    // Two selections per shot, image and video, make 120 entries for an episode and 12,000 for the
    // document.
    Json chosen = Json::object();
    for (int n = 1; n <= kShots; ++n) {
      chosen["image:" + std::to_string(n)] = "job-img-" + key + "-" + std::to_string(n);
      chosen["video:" + std::to_string(n)] = "job-vid-" + key + "-" + std::to_string(n);
    }
    selections[key] = {{"original", chosen}};
  }
  doc["webDetails"] = {{"assets", assets}, {"episodeVersions", versions}, {"mediaSelections", selections}};

  doc["episodeNumber"] = 1;
  Json episodes = Json::array();
  for (int e = 1; e <= kEpisodes; ++e) {
    episodes.push_back({{"number", e}, {"title", "第" + std::to_string(e) + "集"}, {"script", script(e)},
                        {"stage", 2}, {"shots", shots(e)}, {"junctions", nullptr}, {"style", "xianxia-live-action"}});
  }
  doc["episodes"] = episodes;
  return doc;
}

// base is filled by its initializer before the constructor body runs, so local and remote both
// start as full copies of it and differ from it only by the edits below.
struct Inputs {
  Json base = document();
  Json local;
  Json remote;
  QByteArray text;

  Inputs() {
    local = base;
    // The edit goes to the open episode's top-level shots, not to episodes[0]; merge() then
    // expects to find it in episodes[0] as well. Position 3 is shot 4, hence "image:4" on the next
    // line.
    local["shots"][3]["prompt"] = "她在雨中停下脚步。";
    local["webDetails"]["mediaSelections"]["1"]["original"]["image:4"] = "job-img-new";
    local["webDetails"]["assets"][assetId(3)]["description"] = "左眉有伤的剑客";

    remote = base;
    // Position 49 is episode 50 and position 10 is shot 11, matching "50" and "video:11" below.
    // None of these places is touched by the local edits.
    remote["episodes"][49]["shots"][10]["duration"] = 8;
    remote["webDetails"]["mediaSelections"]["50"]["original"]["video:11"] = "job-vid-new";
    // assetId(kAssets) is one past the last id in base, so this adds a record and the merged
    // assets should number 501.
    remote["webDetails"]["assets"][assetId(kAssets)] = {{"description", "新角色"}};
    remote["webDetails"]["lastImport"] = {{"requestId", "r-1"}, {"model", "chat-1"}};

    text = encodeJsonUtf8(base);
  }
};

// Made once on first use, so building the document costs neither benchmark any measured time, and
// main reads the text size from the same object.
Inputs& inputs() {
  static Inputs made;
  return made;
}

void merge(benchmark::State& state) {
  const Inputs& in = inputs();
  // An untimed merge first, to check that the edits of both sides survive; a fast merge that
  // dropped one would make the timing meaningless.
  const Json merged = mergeTovaroProjectDocuments(in.base, in.local, in.remote);
  // Compared as the studio compares documents: the merge may reorder keys.
  if (!jsonDeepEquals(merged["episodes"][0]["shots"][3], in.local["shots"][3]) ||
      !jsonDeepEquals(merged["episodes"][49], in.remote["episodes"][49]) ||
      merged["webDetails"]["assets"].size() != std::size_t(kAssets + 1) ||
      !jsonDeepEquals(merged["webDetails"]["mediaSelections"]["1"], in.local["webDetails"]["mediaSelections"]["1"]) ||
      !jsonDeepEquals(merged["webDetails"]["mediaSelections"]["50"], in.remote["webDetails"]["mediaSelections"]["50"])) {
    // Returning before the timed loop leaves the run with no iterations, so Recorder keeps no time
    // for it and main prints no summary.
    state.SkipWithError("the merge lost an edit");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(mergeTovaroProjectDocuments(in.base, in.local, in.remote));
  state.counters["MB"] = double(in.text.size()) / 1e6;
}

void parse(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) benchmark::DoNotOptimize(parseJson(in.text));
  // Size of base as encoded text in millions of bytes, the same figure merge reports, so the two
  // times can be read against one document size.
  state.counters["MB"] = double(in.text.size()) / 1e6;
}

BENCHMARK(merge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(parse)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the real time per iteration of each benchmark for the closing summary.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Skips aggregate rows such as mean or median, and runs without iterations, which would
      // divide by 0. With repetitions the last one overwrites the earlier ones.
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        // The accumulated time is in seconds over all iterations: 1.2 s over 40 iterations is 30
        // ms. function_name is the bare "merge" or "parse", without the suffix UseRealTime adds to
        // the printed name, so main can look it up.
        milliseconds[run.run_name.function_name] = run.real_accumulated_time * 1e3 / double(run.iterations);
      }
    }
    // Recorder replaces the default console reporter, so without this call the usual results table
    // would not be printed.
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
  // Both times are needed for the ratio; a filter that leaves out either benchmark also leaves out
  // the summary. The 50 ms target is only printed and does not affect the exit code.
  if (recorder.milliseconds.count("merge") && recorder.milliseconds.count("parse")) {
    const double mergeMs = recorder.milliseconds["merge"];
    const double parseMs = recorder.milliseconds["parse"];
    std::printf("document %.2f MB: merge %.2f ms (target <= 50 ms), parseJson %.2f ms, merge/parse %.2f\n",
                double(inputs().text.size()) / 1e6, mergeMs, parseMs, mergeMs / parseMs);
  }
  return 0;
}
