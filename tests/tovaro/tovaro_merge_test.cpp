/*
 * Checks the three-way merge of project documents: the document as loaded, the local draft and the
 * server's document go in, and either one merged document comes out or a FormatException with the
 * message project_save_conflict. The table states both sides and the wanted result as edits,
 * applied to copies of one loaded document. The helpers keep an episode's row and its top-level
 * copy in step, because whole documents are compared. The remaining tests cover a shared map, row
 * order, projects without episode rows and a malformed episode number.
 */
#include <functional>

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/features/studio/shared/tovaro/tovaro_project_merge.h"
#include "tests/tovaro/tovaro_test_json.h"

namespace vorlix {
namespace {

using test::formatFailure;
using test::json;
using test::sameJson;

// A three-episode project as loaded, with the current episode 1 mirrored at the top level.
Json loaded() {
  // Row 1 repeats the top-level script, stage, shots, junctions and style. The title is the
  // exception, E1 against Film, because the top-level title belongs to the project.
  return json(R"({"title":"Film","script":"S1","style":"cel-anime","ratio":"9:16","stage":1,
      "shots":[{"id":1,"name":"a"}],"characters":[{"id":"c1","name":"Lin"}],"scenes":[],"junctions":null,
      "settings":{"chatModel":"m"},"webDetails":{"mediaSelections":{}},"episodeNumber":1,
      "episodes":[
        {"number":1,"title":"E1","script":"S1","stage":1,"shots":[{"id":1,"name":"a"}],"junctions":null,"style":"cel-anime"},
        {"number":2,"title":"E2","script":"S2","stage":0,"shots":[{"id":1,"name":"b"}],"junctions":null,"style":"cel-anime"},
        {"number":3,"title":"E3","script":"S3","stage":0,"shots":[],"junctions":null,"style":"cel-anime"}]})");
}

// Returns a reference into the document, so assigning through it changes the row in place. An
// unknown number throws std::out_of_range, which formatFailure does not catch, so a mistyped
// number cannot pass for a merge conflict.
Json& row(Json& document, int number) {
  for (Json& episode : document["episodes"]) {
    if (episode["number"] == number) return episode;
  }
  throw std::out_of_range("no such episode");
}

// Sets an episode's value as a consistent document holds it: in its row and, for the current
// episode, in the top-level mirror.
void setEpisode(Json& document, int number, const char* key, Json value) {
  row(document, number)[key] = value;
  // A document without episodeNumber counts as being at episode 1. In the loaded document, number
  // 1 writes both places and number 2 only its row. Do not pass "title" for the current episode,
  // as that would replace the project's title too.
  if (document.value("episodeNumber", 1) == number) document[key] = value;
}

// Drops the row alone and leaves episodeNumber and the top-level values as they are, so an edit
// that removes the current episode has to switch to another one first. An unknown number changes
// nothing.
void removeEpisode(Json& document, int number) {
  Json& episodes = document["episodes"];
  for (std::size_t i = 0; i < episodes.size(); ++i) {
    if (episodes[i]["number"] == number) {
      episodes.erase(i);
      return;
    }
  }
}

Json episodeRow(int number, const char* script) {
  Json episode = json(R"({"title":"","stage":0,"shots":[],"junctions":null,"style":"cel-anime"})");
  episode["number"] = number;
  episode["script"] = script;
  return episode;
}

using Edit = std::function<void(Json&)>;

// A nullptr makes the std::function empty, which is what the loop tests for. The no-op `none` is
// not empty: as `expected` it would ask for the loaded document back instead of a conflict.
struct MergeCase {
  const char* name;
  Edit local;
  Edit remote;
  Edit expected;  // applied to the loaded document; empty means a conflict
};

// Conflicts go beyond two edits of one value: the script and shots of one episode depend on each
// other, and a deleted episode conflicts when the draft edited it or has it as its current
// episode.
TEST(TovaroMergeTest, MergeTable) {
  const Edit none = [](Json&) {};
  const MergeCase cases[] = {
      {"top-level script edit meets a server title change",
       [](Json& d) { d["script"] = "S1 new"; },  // the row is brought up to date by the merge
       [](Json& d) { d["title"] = "Film 2"; },
       [](Json& d) {
         d["title"] = "Film 2";
         // The draft changed only the top-level script, but the result must hold it in row 1 as
         // well.
         setEpisode(d, 1, "script", "S1 new");
       }},
      {"both changed the stage: this client's stage wins",
       [](Json& d) { d["stage"] = 3; },
       [](Json& d) { setEpisode(d, 1, "stage", 2); },
       [](Json& d) { setEpisode(d, 1, "stage", 3); }},
      {"script rewritten while the server changed the same episode's shots",
       [](Json& d) { setEpisode(d, 2, "script", "S2 new"); },
       [](Json& d) { setEpisode(d, 2, "shots", json(R"([{"id":2}])")); },
       nullptr},
      {"shots changed while the server rewrote the same episode's script",
       [](Json& d) { setEpisode(d, 2, "shots", json(R"([{"id":2}])")); },
       [](Json& d) { setEpisode(d, 2, "script", "S2 server"); },
       nullptr},
      {"script and shots in different episodes",
       [](Json& d) { setEpisode(d, 2, "script", "S2 new"); },
       [](Json& d) { setEpisode(d, 3, "shots", json(R"([{"id":2}])")); },
       [](Json& d) {
         setEpisode(d, 2, "script", "S2 new");
         setEpisode(d, 3, "shots", json(R"([{"id":2}])"));
       }},
      {"the server added episode 4",
       [](Json& d) { d["script"] = "S1 new"; },
       [](Json& d) { d["episodes"].push_back(episodeRow(4, "S4")); },
       [](Json& d) {
         setEpisode(d, 1, "script", "S1 new");
         // Row 4 is absent from the draft and from the loaded document alike, so its absence must
         // not be read as a deletion by the draft.
         d["episodes"].push_back(episodeRow(4, "S4"));
       }},
      {"both added episodes: rows come back sorted",
       [](Json& d) { d["episodes"].push_back(episodeRow(5, "S5")); },
       [](Json& d) { d["episodes"].push_back(episodeRow(4, "S4")); },
       [](Json& d) {
         d["episodes"].push_back(episodeRow(4, "S4"));
         d["episodes"].push_back(episodeRow(5, "S5"));
       }},
      {"the server deleted an episode the draft left alone",
       [](Json& d) { d["script"] = "S1 new"; },
       [](Json& d) { removeEpisode(d, 3); },
       [](Json& d) {
         setEpisode(d, 1, "script", "S1 new");
         removeEpisode(d, 3);
       }},
      {"the server deleted an episode whose row the draft edited",
       [](Json& d) { setEpisode(d, 3, "title", "E3 new"); },
       [](Json& d) { removeEpisode(d, 3); },
       nullptr},
      {"the server deleted the draft's current episode, edited through the top level",
       [](Json& d) {
         // Switching first makes the next assignment an edit of episode 3 through the top level,
         // so the conflict has to be found there and not only by comparing rows.
         d = tovaroChangeEpisode(d, 3);
         d["script"] = "S3 new";
       },
       [](Json& d) { removeEpisode(d, 3); },
       nullptr},
      {"the server deleted the draft's current episode, unchanged",
       none,
       [](Json& d) {
         // The server moves to episode 2 before it drops row 1, which keeps its own document
         // consistent while the untouched draft is still at episode 1.
         d = tovaroChangeEpisode(d, 2);
         removeEpisode(d, 1);
       },
       nullptr},
      {"the draft lost a loaded episode", [](Json& d) { removeEpisode(d, 2); }, none, nullptr},
      {"both changed the character list differently",
       [](Json& d) { d["characters"].push_back(json(R"({"id":"c2","name":"Zhou"})")); },
       [](Json& d) { d["characters"][0]["name"] = "Lin Xiao"; },
       nullptr},
      {"only the server added a character",
       none,
       [](Json& d) { d["characters"].push_back(json(R"({"id":"c2","name":"Zhou"})")); },
       [](Json& d) { d["characters"].push_back(json(R"({"id":"c2","name":"Zhou"})")); }},
      {"both made the same change", [](Json& d) { d["ratio"] = "1:1"; }, [](Json& d) { d["ratio"] = "1:1"; },
       [](Json& d) { d["ratio"] = "1:1"; }},
      {"media selections here, the last import on the server",
       [](Json& d) { d["webDetails"]["mediaSelections"]["1"] = json(R"({"original":{"image:1":"j1"}})"); },
       [](Json& d) { d["webDetails"]["lastImport"] = json(R"({"requestId":"r"})"); },
       [](Json& d) {
         d["webDetails"]["mediaSelections"]["1"] = json(R"({"original":{"image:1":"j1"}})");
         d["webDetails"]["lastImport"] = json(R"({"requestId":"r"})");
       }},
      {"a value removed on the server becomes an explicit null",
       [](Json& d) { d["title"] = "Film 2"; },
       [](Json& d) { d.erase("settings"); },
       [](Json& d) {
         d["title"] = "Film 2";
         // The draft has a change of its own here, so the documents are really merged and the
         // missing key is written as null. In the next case the draft is unchanged and the key
         // stays absent.
         d["settings"] = nullptr;
       }},
      {"only the server changed anything: its document as it is",
       none,
       [](Json& d) { d.erase("settings"); },
       [](Json& d) { d.erase("settings"); }},
      {"the same new key on both sides with different maps",
       [](Json& d) { d["webDetails"]["importSources"] = json(R"({"role":"a"})"); },
       [](Json& d) { d["webDetails"]["importSources"] = json(R"({"scene":"b"})"); },
       nullptr},
      {"the same new map on both sides, even one holding only a stage",
       [](Json& d) { d["webDetails"]["look"] = json(R"({"stage":"local"})"); },
       [](Json& d) { d["webDetails"]["look"] = json(R"({"stage":"remote"})"); },
       nullptr},  // key-by-key merging needs a map in the base too
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Json base = loaded();
    Json local = base;
    c.local(local);
    Json remote = base;
    c.remote(remote);
    // Copied after the edit, so the conflict branch can tell whether the merge wrote into its
    // local argument.
    const Json draft = local;
    if (!c.expected) {
      EXPECT_EQ(formatFailure([&] { mergeTovaroProjectDocuments(base, local, remote); }),
                "project_save_conflict");
      EXPECT_TRUE(sameJson(local, draft));  // nothing was written into the draft
      continue;
    }
    Json expected = base;
    c.expected(expected);
    Json merged;
    // ASSERT leaves the whole test on an unexpected exception, so the comparison below never runs
    // on an unset result; later cases are then skipped too.
    ASSERT_EQ(formatFailure([&] { merged = mergeTovaroProjectDocuments(base, local, remote); }), "");
    EXPECT_TRUE(sameJson(merged, expected));
  }
}

TEST(TovaroMergeTest, StageInsideASharedMapWinsLocally) {
  Json base = loaded();
  // The map goes into the base before both copies are made. With it on all three sides the merge
  // works key by key: stage differs on both sides and the local one wins, while name, changed only
  // remotely from x to y, is taken from the server.
  base["webDetails"]["look"] = json(R"({"stage":"base","name":"x"})");
  Json local = base;
  local["webDetails"]["look"]["stage"] = "local";
  Json remote = base;
  remote["webDetails"]["look"]["stage"] = "remote";
  remote["webDetails"]["look"]["name"] = "y";
  const Json merged = mergeTovaroProjectDocuments(base, local, remote);
  EXPECT_TRUE(sameJson(merged["webDetails"]["look"], json(R"({"stage":"local","name":"y"})")));
}

TEST(TovaroMergeTest, EpisodeRowsComeBackInNumberOrderWithTheLocalCurrentEpisode) {
  const Json base = loaded();
  Json local = tovaroChangeEpisode(base, 2);
  local["script"] = "S2 new";
  Json remote = base;
  // Putting row 4 in front gives the server's rows the order 4, 1, 2, 3, so the result is in
  // number order only if the merge sorts them.
  remote["episodes"].insert(remote["episodes"].begin(), episodeRow(4, "S4"));
  remote["title"] = "Film 2";
  const Json merged = mergeTovaroProjectDocuments(base, local, remote);
  ASSERT_EQ(merged["episodes"].size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(merged["episodes"][i]["number"], i + 1);
  EXPECT_EQ(merged["episodeNumber"], 2);
  EXPECT_EQ(merged["script"], "S2 new");
  EXPECT_EQ(merged["episodes"][1]["script"], "S2 new");
  // These are the shots of episode 2. The server's top level still mirrors episode 1, whose shot
  // is named "a", so it must not be copied over.
  EXPECT_EQ(merged["shots"], json(R"([{"id":1,"name":"b"}])"));
  EXPECT_EQ(merged["title"], "Film 2");
}

TEST(TovaroMergeTest, SingleEpisodeProjectsStaySingleEpisode) {
  const Json base = json(R"({"title":"T","script":"S","style":null,"ratio":"16:9","stage":0,"shots":[],
                            "characters":[],"scenes":[]})");
  Json local = base;
  local["script"] = "S new";
  Json remote = base;
  remote["title"] = "T2";
  const Json merged = mergeTovaroProjectDocuments(base, local, remote);
  EXPECT_FALSE(merged.contains("episodes"));
  EXPECT_FALSE(merged.contains("episodeNumber"));
  // Neither side has a junctions key, yet the merged document carries it as null.
  EXPECT_TRUE(sameJson(merged, json(R"({"title":"T2","script":"S new","style":null,"ratio":"16:9","stage":0,
                                      "shots":[],"characters":[],"scenes":[],"junctions":null})")));

  // When the server split the project into episodes, the result has them.
  Json split = base;
  split["episodeNumber"] = 1;
  split["episodes"] = json(R"([{"number":1,"title":"","script":"S","stage":0,"shots":[],"junctions":null,
                                "style":"xianxia-live-action"},{"number":2,"script":"B"}])");
  const Json withEpisodes = mergeTovaroProjectDocuments(base, local, split);
  ASSERT_EQ(withEpisodes["episodes"].size(), 2u);
  // The base has no rows, so the draft's top-level script has to find its way into the server's
  // row 1, whose script is still the loaded "S".
  EXPECT_EQ(withEpisodes["episodes"][0]["script"], "S new");
  EXPECT_EQ(withEpisodes["episodeNumber"], 1);
}

TEST(TovaroMergeTest, AnEpisodeWithoutAnIntegerNumberIsATypeError) {
  const Json base = loaded();
  Json remote = base;
  // The number is the text "4". The draft equals the base, so this row is the only difference, and
  // the failure must be distinguishable from a save conflict.
  remote["episodes"].push_back(json(R"({"number":"4","script":"S4"})"));
  const QString failure = formatFailure([&] { mergeTovaroProjectDocuments(base, base, remote); });
  EXPECT_FALSE(failure.isEmpty());
  EXPECT_NE(failure, "project_save_conflict");
}

}  // namespace
}  // namespace vorlix
