#include "app/features/studio/shared/tovaro/tovaro_asset_details.h"

#include <gtest/gtest.h>

#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "tests/tovaro/tovaro_test_json.h"

namespace vorlix {
namespace {

using test::json;
using test::sameJson;

Json project() {
  return json(R"({"style":"cel-anime","ratio":"9:16",
      "characters":[{"id":"lin","name":"Lin","description":"old"},
                    {"id":"fox","name":"Fox","assetType":"creature"},
                    {"id":"cup","name":"Cup","assetType":"prop"}],
      "scenes":[{"id":"hall","name":"Hall"}]})");
}

// Edits the row of `list` at `index` the way a card does: the row taken right before the call.
void edit(Json& document, const char* list, std::size_t index, const char* changes) {
  Json& row = document[list][index];
  tovaroSetAssetDetails(document, row, json(changes));
}

TEST(TovaroAssetDetailsTest, AliasesTextBecomesAListOfDistinctNames) {
  Json document = project();
  edit(document, "characters", 0, R"({"aliases":"A、 B ，A, C"})");
  EXPECT_EQ(encodeJson(document.at("webDetails").at("assets").at("lin").at("aliases")), R"(["A","B","C"])");
  EXPECT_EQ(encodeJson(document.at("characters")[0].at("aliases")), R"(["A","B","C"])");  // a character's row too

  edit(document, "scenes", 0, R"({"aliases":"X,,Y"})");
  EXPECT_EQ(encodeJson(document.at("webDetails").at("assets").at("hall").at("aliases")), R"(["X","Y"])");
  EXPECT_FALSE(document.at("scenes")[0].contains("aliases"));

  edit(document, "characters", 0, R"({"aliases":["kept","as","is"]})");
  EXPECT_EQ(encodeJson(document.at("characters")[0].at("aliases")), R"(["kept","as","is"])");
}

TEST(TovaroAssetDetailsTest, TheDescriptionIsRebuiltFromTheRecord) {
  const struct {
    const char* list;
    std::size_t index;
    const char* changes;
    const char* description;
  } cases[] = {
      {"scenes", 0, R"({"description":"A great hall","type":"interior","weather":"rain","time":""})",
       "A great hall\n类型：interior\n天气：rain"},
      {"characters", 0, R"({"description":"Swordsman","personality":"calm","role":"lead"})", "Swordsman"},
      {"characters", 1, R"({"description":"Nine tails","personality":"sly","breed":"fox"})",
       "Nine tails\n品种：fox\n性格：sly"},
      {"characters", 2, R"({"description":"","prompt":""})", ""},
      {"characters", 2, R"({"description":"Jade","prompt":"a jade cup, studio light","color":"green"})",
       "Jade\n颜色：green\n图像提示词：a jade cup, studio light"},
      {"characters", 0,
       R"({"description":"Lin","costumes":[{"id":"k1","description":"white robe"}],"activeCostume":"k1"})",
       "Lin\n服饰：white robe"},
      {"characters", 0, R"({"description":"Lin","costumes":[{"id":"k1","description":"white robe"}],
                            "activeCostume":"k2"})",
       "Lin"},
      {"characters", 0, R"({"description":"","costumes":[{"id":"k1"}],"activeCostume":"k1"})", "服饰："},
  };
  for (const auto& c : cases) {
    Json document = project();
    edit(document, c.list, c.index, c.changes);
    EXPECT_EQ(jsonToQString(document.at(c.list)[c.index].at("description")), QString::fromUtf8(c.description))
        << c.changes;
  }
}

TEST(TovaroAssetDetailsTest, EditsAccumulateInTheStoredRecord) {
  Json document = project();
  edit(document, "characters", 0, R"({"prompt":"portrait"})");
  EXPECT_EQ(document.at("characters")[0].at("description"), "old\n图像提示词：portrait");
  edit(document, "characters", 0, R"({"age":"20"})");
  EXPECT_EQ(document.at("characters")[0].at("age"), "20");
  edit(document, "characters", 0, R"({"prompt":""})");
  EXPECT_EQ(document.at("characters")[0].at("description"), "old");
  EXPECT_TRUE(sameJson(tovaroAssetDetails(document, document.at("characters")[0]),
                       json(R"({"description":"old","prompt":"","age":"20"})")));
  // A row that is not the document's own is read from the stored record all the same.
  EXPECT_TRUE(sameJson(tovaroAssetDetails(document, json(R"({"id":"lin","name":"Lin","description":"x","role":"r"})")),
                       json(R"({"description":"old","prompt":"","role":"r","age":"20"})")));
}

TEST(TovaroAssetDetailsTest, AnIdlessRowIsStoredUnderItsNameHash) {
  Json document = json(R"({"characters":[{"name":"Mo"}]})");
  edit(document, "characters", 0, R"({"description":"tall"})");
  const std::string id = tovaroAssetId(json(R"({"name":"Mo"})")).toStdString();
  EXPECT_EQ(document.at("webDetails").at("assets").at(id).at("description"), "tall");
  EXPECT_EQ(document.at("characters")[0].at("description"), "tall");
}

TovaroJob costumeJob(const char* extra = "") {
  std::string text = R"({"id":"job","kind":"image","status":"succeeded",
      "webCostume":{"stage":"wardrobe","snapshot":{"id":"k1","name":"Robe","scene":"","description":"white","prompt":""}},
      "inputCharacter":{"id":"lin","name":"Lin"},"inputContext":{"style":"cel-anime","ratio":"9:16"})";
  text += extra;
  text += "}";
  return TovaroJob::fromJson(json(text.c_str()));
}

TEST(TovaroAssetDetailsTest, ACostumeImageIsCurrentWhileEverythingItWasMadeFromIsUnchanged) {
  Json document = project();
  const Json character = json(R"({"id":"lin","name":"Lin"})");
  const Json costume = json(R"({"id":"k1","name":"Robe","description":"white"})");
  EXPECT_TRUE(tovaroCurrentCostume(costumeJob(), document, character, costume, nullptr));
  document["ratio"] = "16:9";
  EXPECT_FALSE(tovaroCurrentCostume(costumeJob(), document, character, costume, nullptr));
  document["ratio"] = "9:16";

  EXPECT_FALSE(tovaroCurrentCostume(costumeJob(R"(,"adoptedFrom":"other")"), document, character, costume, nullptr));
  EXPECT_FALSE(tovaroCurrentCostume(costumeJob(), document, json(R"({"id":"lin","name":"Lin II"})"), costume, nullptr));
  EXPECT_FALSE(tovaroCurrentCostume(costumeJob(), document, character,
                                    json(R"({"id":"k1","name":"Robe","description":"black"})"), nullptr));
  TovaroJob failed = costumeJob();
  failed.status = QStringLiteral("failed");
  EXPECT_FALSE(tovaroCurrentCostume(failed, document, character, costume, nullptr));
}

TEST(TovaroAssetDetailsTest, ALookImageNeedsTheCurrentReferenceImage) {
  const Json document = project();
  const Json character = json(R"({"id":"lin","name":"Lin"})");
  const Json costume = json(R"({"id":"k1","name":"Robe","description":"white"})");
  TovaroJob look = costumeJob(R"(,"referenceJobIds":["ref-old"])");
  look.webCostume["stage"] = "look";
  const TovaroJob older = TovaroJob::fromJson(json(R"({"id":"ref-old","kind":"image","status":"succeeded"})"));
  const TovaroJob newer = TovaroJob::fromJson(json(R"({"id":"ref-new","kind":"image","status":"succeeded"})"));
  const TovaroJob adopted =
      TovaroJob::fromJson(json(R"({"id":"ref-adopted","kind":"image","status":"succeeded","adoptedFrom":"job"})"));
  EXPECT_FALSE(tovaroCurrentCostume(look, document, character, costume, nullptr));
  EXPECT_TRUE(tovaroCurrentCostume(look, document, character, costume, &older));
  EXPECT_FALSE(tovaroCurrentCostume(look, document, character, costume, &newer));
  EXPECT_TRUE(tovaroCurrentCostume(look, document, character, costume, &adopted));
}

}  // namespace
}  // namespace vorlix
