/*
 * Checks how the transition between two neighbouring shots is chosen, how those choices become the
 * junction list of an export, and how subtitle rows become SubRip text. A suggestion is worked out
 * from the two shots and an optional stored junction. The export walks the selected shots pair by
 * pair, using the suggestion where an override leaves something open.
 */
#include <QHash>

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/features/studio/shared/tovaro/tovaro_transitions.h"
#include "tests/tovaro/tovaro_test_json.h"

namespace vorlix {
namespace {

using test::formatFailure;
using test::json;
using test::sameJson;

TEST(TovaroTransitionsTest, SuggestionRulesInOrder) {
  // The first case fixes the order: "The next day" alone would be a time jump, but the matching
  // states win. Time words are tried in the second shot's name, prompt and startState. Wording
  // that denies dialogue must not count as dialogue, and a scene change needs a non-empty sceneId
  // on both sides. A stored transition is used for otherwise plain shots, and an unknown one such
  // as "wipe" gives a hard cut.
  const struct {
    const char* a;
    const char* b;
    const char* stored;
    const char* transition;
    const char* reason;
  } cases[] = {
      // States match after lower-casing and removing white space runs (here U+3000 and a space).
      {R"({"endState":"Door\u3000 Closed","prompt":"talks"})", R"({"startState":"door closed","prompt":"The next day"})",
       "null", "hard_cut", "matched_state"},
      {R"({"endState":"  "})", R"({"startState":""})", "null", "hard_cut", "continuous"},  // empty states never match
      {R"({"endState":"a\u00a0b\ufeff"})", R"({"startState":"AB"})", "null", "hard_cut", "matched_state"},
      {R"({})", R"({"prompt":"A Flashback to her youth"})", "null", "fade_black", "time_jump"},
      {R"({})", R"({"prompt":"flashbacks"})", "null", "hard_cut", "continuous"},
      {R"({})", R"({"name":"次日清晨"})", "null", "fade_black", "time_jump"},
      {R"({})", R"({"startState":"数小时后"})", "null", "fade_black", "time_jump"},
      {R"({})", R"({"prompt":"Years later"})", "null", "fade_black", "time_jump"},
      {R"({})", R"({"prompt":"a year later"})", "null", "hard_cut", "continuous"},  // plural words only
      {R"({})", R"({"prompt":"three years later"})", "null", "fade_black", "time_jump"},
      {R"({"prompt":"无对白"})", R"({"prompt":"她推门"})", "null", "hard_cut", "continuous"},
      {R"({"prompt":"无对白"})", R"({"prompt":"两人交谈"})", "null", "hard_cut", "dialogue"},
      {R"({"prompt":"No dialogue here"})", R"({})", "null", "hard_cut", "continuous"},
      {R"({"prompt":"He SPEAKS softly"})", R"({})", "null", "hard_cut", "dialogue"},
      {R"({"prompt":"prespeaks"})", R"({})", "null", "hard_cut", "continuous"},  // \b on ASCII word characters
      {R"({"sceneId":"s1"})", R"({"sceneId":"s2"})", "null", "fade_black", "scene_change"},
      {R"({"sceneId":"s1"})", R"({"sceneId":""})", "null", "hard_cut", "continuous"},
      {R"({"sceneId":"s1"})", R"({})", "null", "hard_cut", "continuous"},
      {R"({})", R"({"prompt":"a time-lapse of the city"})", "null", "crossfade", "montage"},
      {R"({})", R"({"prompt":"a timelapse"})", "null", "crossfade", "montage"},
      {R"({})", R"({"prompt":"梦境"})", "null", "crossfade", "montage"},
      {R"({})", R"({})", R"({"transition":"crossfade","durationSec":2})", "crossfade", "script"},
      {R"({})", R"({})", R"({"transition":"fade_black"})", "fade_black", "script"},
      {R"({})", R"({})", R"({"transition":"hard_cut"})", "hard_cut", "continuous"},
      {R"({})", R"({})", R"({"transition":"wipe"})", "hard_cut", "continuous"},
  };
  for (const auto& c : cases) {
    const Json suggestion = suggestTovaroJunction(json(c.a), json(c.b), json(c.stored));
    EXPECT_EQ(suggestion["transition"], c.transition) << c.a << " -> " << c.b;
    EXPECT_EQ(suggestion["reason"], c.reason) << c.a << " -> " << c.b;
  }
  // Covers the call without a stored junction and, through the encoded text, the key order and the
  // default duration.
  EXPECT_EQ(encodeJson(suggestTovaroJunction(json("{}"), json("{}"))),
            R"({"transition":"hard_cut","durationSec":0.4,"reason":"continuous"})");
}

TEST(TovaroTransitionsTest, StoredDurationCountsOnlyInRange) {
  // Both 0.1 and 1 are accepted. A value outside the range is replaced by the default, not moved
  // to the nearest limit, so 2 gives 0.4 rather than 1. A duration counts even when no transition
  // is stored.
  const struct {
    const char* stored;
    const char* duration;
  } cases[] = {
      {R"({"transition":"crossfade","durationSec":2})", "0.4"}, {R"({"durationSec":0.1})", "0.1"},
      {R"({"durationSec":1})", "1"},
      {R"({"durationSec":0.05})", "0.4"}, {R"({"durationSec":"0.5"})", "0.4"}, {R"({"transition":"crossfade"})", "0.4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeJson(suggestTovaroJunction(json("{}"), json("{}"), json(c.stored))["durationSec"]),
              QString::fromUtf8(c.duration))
        << c.stored;
  }
}

TEST(TovaroTransitionsTest, ExportJunctionsFollowTheSelectedShotsAndOverrides) {
  const Json shots = json(R"([{"id":1,"sceneId":"a"},{"id":2,"sceneId":"a"},{"id":3,"sceneId":"b"},
                              {"id":4,"sceneId":"b","prompt":"梦境"}])");
  const Json stored = json(R"([{"fromShotId":1,"toShotId":2,"transition":"crossfade","durationSec":0.8},
                               {"fromShotId":2,"toShotId":4,"transition":"crossfade","durationSec":0.2}])");
  // Leaving out shot 3 makes 2 and 4 neighbours. The override's 0.6 beats the stored 0.2, and
  // "auto" leaves the transition to the rules: the change from scene a to b gives fade_black,
  // ahead of both the stored crossfade and the montage wording.
  const Json overrides = json(R"({"2:4":{"transition":"auto","durationSec":0.6}})");
  EXPECT_TRUE(sameJson(tovaroExportJunctions(shots, {1, 2, 4}, overrides, stored, {}),
                       json(R"([{"fromShotId":1,"toShotId":2,"transition":"crossfade","durationSec":0.8},
                                {"fromShotId":2,"toShotId":4,"transition":"fade_black","durationSec":0.6}])")));

  // Each override sets only half of a junction. The first falls back to 0.4 seconds, and the
  // second takes fade_black from the scene change.
  const Json chosen = json(R"({"1:2":{"transition":"fade_black"},"2:3":{"durationSec":0.3}})");
  EXPECT_TRUE(sameJson(tovaroExportJunctions(shots, {1, 2, 3}, chosen, Json::array(), {}),
                       json(R"([{"fromShotId":1,"toShotId":2,"transition":"fade_black","durationSec":0.4},
                                {"fromShotId":2,"toShotId":3,"transition":"fade_black","durationSec":0.3}])")));

  // The videos of shots 2 and 3 were generated when both were in scene "a".
  const QHash<qint64, Json> generatedFrom{{3, json(R"({"id":3,"sceneId":"a"})")}};
  EXPECT_EQ(tovaroExportJunctions(shots, {2, 3}, Json::object(), Json::array(), generatedFrom)[0]["transition"],
            "hard_cut");
  // A junction needs two shots, so one or none selected gives an empty list even when junctions
  // are stored.
  EXPECT_TRUE(tovaroExportJunctions(shots, {3}, Json::object(), stored, {}).empty());
  EXPECT_TRUE(tovaroExportJunctions(shots, {}, Json::object(), stored, {}).empty());
}

TEST(TovaroTransitionsTest, SubRipText) {
  // Cues are numbered from 1 and separated by a blank line, with a single line break at the end.
  // The end 3661.0004 is 1 h 1 min 1 s, and its 0.4 ms is rounded away.
  EXPECT_EQ(tovaroSrt(json(R"([{"start":0,"end":1.5,"text":"Hi"},{"start":1.5,"end":3661.0004,"text":"Bye"}])")),
            "1\n00:00:00,000 --> 00:00:01,500\nHi\n\n2\n00:00:01,500 --> 01:01:01,000\nBye\n");
  // 1.0625 s is exactly 1062.5 ms and rounds up to 063. Hours do not wrap or get cut at two
  // digits: 360000 s is written as 100:00:00,000.
  EXPECT_EQ(tovaroSrt(json(R"([{"start":1.0625,"end":360000,"text":"字幕"}])")),
            QString::fromUtf8("1\n00:00:01,063 --> 100:00:00,000\n字幕\n"));
  EXPECT_EQ(tovaroSrt(json("[]")), "");
  // A time given as text or left out raises a FormatException instead of being read as zero.
  for (const char* rows : {R"([{"start":"0","end":1,"text":"x"}])", R"([{"start":0,"text":"x"}])"}) {
    EXPECT_FALSE(formatFailure([&] { tovaroSrt(json(rows)); }).isEmpty()) << rows;
  }
}

}  // namespace
}  // namespace vorlix
