#include "app/features/studio/shared/tovaro/tovaro_shot_reset.h"

#include <gtest/gtest.h>

#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "tests/tovaro/tovaro_test_json.h"

namespace vorlix {
namespace {

using test::json;
using test::sameJson;

constexpr char kBlank2[] =
    R"({"id":2,"name":"","prompt":"","framing":"","duration":5,"characterIds":[],"startState":"","endState":""})";

Json threeShots() {
  return json(R"({"script":"S","shots":[
      {"id":1,"name":"one","prompt":"p1"},
      {"id":2,"name":"two","prompt":"p2","sceneId":"hall","framing":"close","duration":8},
      {"id":3,"name":"three","prompt":"p3"}],
    "junctions":[{"fromShotId":1,"toShotId":2},{"fromShotId":2,"toShotId":3},{"fromShotId":3,"toShotId":4},7],
    "webDetails":{
      "mediaSelections":{"1":{"original":{"image:2":"i2","video:2":"v2","image:1":"i1","export:composite":"x"}}},
      "shotGroups":{"1":{"1":{"sourcePrompt":"g1"},"2":{"sourcePrompt":"g2"}}}}})");
}

std::vector<TovaroJob> jobs(std::initializer_list<const char*> texts) {
  std::vector<TovaroJob> out;
  for (const char* text : texts) out.push_back(TovaroJob::fromJson(json(text)));
  return out;
}

TEST(TovaroShotResetTest, ClearingAShotBlanksItAndDropsWhatBelongedToIt) {
  const Json document = threeShots();
  const Json cleared = tovaroClearShot(document, 2,
                                       jobs({R"({"id":"a","kind":"image","status":"succeeded","shotId":2})",
                                             R"({"id":"b","kind":"export","status":"succeeded",
                                                  "inputShots":[{"id":1},{"id":2}]})",
                                             R"({"id":"c","kind":"image","status":"succeeded","shotId":1})",
                                             R"({"id":"d","kind":"image","status":"succeeded","shotId":2,
                                                  "episodeNumber":2})",
                                             R"({"id":"e","kind":"image","status":"succeeded","shotId":2,
                                                  "episodeVersionId":"other"})"}));
  EXPECT_EQ(encodeJson(cleared.at("shots")[1]), QString::fromUtf8(kBlank2));  // in this key order, no sceneId
  EXPECT_TRUE(sameJson(tovaroShotResets(cleared),
                       json((std::string(R"({"2":{"position":1,"draft":)") + kBlank2 + R"(,"hiddenJobIds":["a","b"]}})")
                                .c_str())));
  EXPECT_TRUE(sameJson(cleared.at("junctions"), json(R"([{"fromShotId":3,"toShotId":4}])")));
  EXPECT_TRUE(sameJson(tovaroMediaSelections(cleared), json(R"({"image:1":"i1"})")));
  EXPECT_TRUE(sameJson(cleared.at("webDetails").at("shotGroups").at("1"), json(R"({"1":{"sourcePrompt":"g1"}})")));
  EXPECT_EQ(document.at("shots")[1].at("name"), "two");  // the input is untouched

  EXPECT_EQ(encodeJson(tovaroClearShot(document, 9, {})), encodeJson(document));
}

TEST(TovaroShotResetTest, AnIncompleteClearedShotIsSavedAsADraftAndComesBack) {
  const Json cleared = tovaroClearShot(threeShots(), 2, {});
  const Json saved = tovaroPersistShotDrafts(cleared);
  ASSERT_EQ(saved.at("shots").size(), 2u);
  EXPECT_EQ(saved.at("shots")[0].at("id"), 1);
  EXPECT_EQ(saved.at("shots")[1].at("id"), 3);
  const Json record = tovaroShotResets(saved).at("2");
  EXPECT_EQ(record.at("position"), 1);
  EXPECT_EQ(encodeJson(record.at("draft")), QString::fromUtf8(kBlank2));

  const Json restored = tovaroRestoreShotDrafts(saved);
  ASSERT_EQ(restored.at("shots").size(), 3u);
  EXPECT_EQ(restored.at("shots")[1], json(kBlank2));
  EXPECT_EQ(restored.at("shots")[2].at("id"), 3);
}

TEST(TovaroShotResetTest, DraftsReturnAtTheirPositionClampedToTheList) {
  const struct {
    int position;
    std::vector<int> ids;
  } cases[] = {{0, {9, 1, 2}}, {1, {1, 9, 2}}, {2, {1, 2, 9}}, {7, {1, 2, 9}}, {-3, {9, 1, 2}}};
  for (const auto& c : cases) {
    Json document = json(R"({"shots":[{"id":1},{"id":2}]})");
    document["webDetails"]["clearedShots"]["1"]["original"]["9"] = {{"position", c.position},
                                                                     {"draft", {{"id", 9}, {"name", ""}}}};
    const Json restored = tovaroRestoreShotDrafts(document);
    std::vector<int> ids;
    for (const Json& shot : restored.at("shots")) ids.push_back(shot.at("id").get<int>());
    EXPECT_EQ(ids, c.ids) << c.position;
  }
}

TEST(TovaroShotResetTest, ARewrittenShotStaysAndKeepsItsHiddenJobs) {
  Json cleared = tovaroClearShot(threeShots(), 2, jobs({R"({"id":"a","kind":"video","status":"failed","shotId":2})"}));
  cleared["shots"][1]["name"] = "new";
  cleared["shots"][1]["prompt"] = "  new prompt ";
  const Json saved = tovaroPersistShotDrafts(cleared);
  EXPECT_EQ(saved.at("shots").size(), 3u);
  EXPECT_TRUE(sameJson(tovaroShotResets(saved), json(R"({"2":{"position":1,"hiddenJobIds":["a"]}})")));
  EXPECT_TRUE(tovaroResetHidesJob(saved, TovaroJob::fromJson(json(R"({"id":"a","kind":"video","status":"failed"})"))));

  // A cleared shot the user deleted loses its draft; the record stays.
  Json deleted = tovaroClearShot(threeShots(), 2, {});
  deleted["shots"].erase(1);
  EXPECT_TRUE(sameJson(tovaroShotResets(tovaroPersistShotDrafts(deleted)), json(R"({"2":{"position":1,"hiddenJobIds":[]}})")));
}

TEST(TovaroShotResetTest, HiddenJobsAreLookedUpInTheJobsOwnEpisodeAndVersion) {
  const Json document = json(R"({"episodeNumber":2,"webDetails":{"clearedShots":{
      "1":{"original":{"4":{"position":0,"hiddenJobIds":["one"]}}},
      "2":{"v2":{"4":{"position":0,"hiddenJobIds":["two"]}}}}}})");
  const struct {
    const char* job;
    bool hidden;
  } cases[] = {
      {R"({"id":"one","kind":"image","status":"succeeded"})", true},
      {R"({"id":"one","kind":"image","status":"succeeded","episodeNumber":2})", false},
      {R"({"id":"two","kind":"image","status":"succeeded","episodeNumber":2,"episodeVersionId":"v2"})", true},
      {R"({"id":"two","kind":"image","status":"succeeded","episodeNumber":2})", false},
      {R"({"id":"two","kind":"image","status":"succeeded","episodeNumber":1,"episodeVersionId":"v2"})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tovaroResetHidesJob(document, TovaroJob::fromJson(json(c.job))), c.hidden) << c.job;
  }
}

TEST(TovaroShotResetTest, ClearingTwiceKeepsEarlierHiddenJobsAndAddsNewOnesOnce) {
  const Json first = tovaroClearShot(threeShots(), 2,
                                     jobs({R"({"id":"a","kind":"image","status":"failed","shotId":2})",
                                           R"({"id":"b","kind":"video","status":"succeeded","shotId":2})"}));
  const Json second = tovaroClearShot(first, 2,
                                      jobs({R"({"id":"c","kind":"video","status":"succeeded","shotId":2})",
                                            R"({"id":"b","kind":"video","status":"succeeded","shotId":2})",
                                            R"({"id":"a","kind":"image","status":"failed","shotId":2})",
                                            R"({"id":"c","kind":"video","status":"succeeded","shotId":2})"}));
  EXPECT_EQ(encodeJson(tovaroShotResets(second).at("2").at("hiddenJobIds")), R"(["a","b","c"])");
}

TEST(TovaroShotResetTest, AShotIsCompleteWithANameAndAPromptThatAreNotBlank) {
  const struct {
    const char* shot;
    bool complete;
  } cases[] = {
      {R"({"name":"a","prompt":"b"})", true},
      {R"({"name":" a ","prompt":"\u3000b"})", true},
      {R"({"name":"a"})", false},
      {R"({"prompt":"b"})", false},
      {R"({"name":"\u3000\ufeff","prompt":"b"})", false},
      {R"({"name":"a","prompt":" \n\t"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tovaroShotComplete(json(c.shot)), c.complete) << c.shot;
}

}  // namespace
}  // namespace vorlix
