#include "app/features/studio/shared/tovaro/tovaro_versions.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "tests/support/test_clock.h"
#include "tests/tovaro/tovaro_test_json.h"

namespace vorlix {
namespace {

using test::formatFailure;
using test::json;
using test::sameJson;

const Json& at(const Json& value, const char* key) { return value.at(key); }

Json entryOf(const Json& document, const char* episode = "1") {
  return document.at("webDetails").at("episodeVersions").at(episode);
}

TEST(TovaroVersionsTest, ADocumentWithoutDetailsHasOneImplicitVersion) {
  Json document = json(R"({"title":"T","script":"S","shots":[{"id":1}]})");
  const QString before = encodeJson(document);
  EXPECT_EQ(tovaroVersionId(document), QStringLiteral("original"));
  EXPECT_EQ(encodeJson(tovaroVersions(document)), R"([{"id":"original","label":"V1"}])");
  EXPECT_TRUE(sameJson(tovaroMediaSelections(document), json("{}")));
  tovaroCaptureVersion(document);
  EXPECT_EQ(encodeJson(document), before);
}

TEST(TovaroVersionsTest, TheFirstNewVersionKeepsASnapshotOfTheOriginal) {
  const test::TestClock clock(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC));
  const Json document = json(R"({"title":"T","script":"S1","stage":3,"style":"cel-anime","shots":[{"id":1,"name":"a"}],
      "characters":[{"id":"c1","name":"Lin"}],
      "webDetails":{"shotGroups":{"1":{"1":{"sourcePrompt":"p"}}}}})");
  const Json created = tovaroCreateVersion(document, clock);

  const Json entry = entryOf(created);
  ASSERT_EQ(entry.at("versions").size(), 2u);
  const Json& original = entry.at("versions")[0];
  const Json& second = entry.at("versions")[1];
  const Json snapshot = json(R"({"number":1,"title":"","script":"S1","stage":3,"shots":[{"id":1,"name":"a"}],
      "junctions":null,"style":"cel-anime","shotGroups":{"1":{"sourcePrompt":"p"}},
      "assets":{"characters":[{"id":"c1","name":"Lin"}],"scenes":[]}})");
  EXPECT_EQ(at(original, "id"), "original");
  EXPECT_EQ(at(original, "label"), "V1");
  EXPECT_FALSE(original.contains("created"));
  EXPECT_TRUE(sameJson(at(original, "snapshot"), snapshot));

  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                  .match(jsonToQString(at(second, "id")))
                  .hasMatch());
  EXPECT_EQ(at(second, "label"), "V2");
  EXPECT_EQ(at(second, "created"), "2026-03-04T05:06:07.089Z");
  EXPECT_TRUE(sameJson(at(second, "snapshot"), snapshot));
  EXPECT_EQ(at(entry, "currentId"), at(second, "id"));
  EXPECT_EQ(tovaroVersionId(created), jsonToQString(at(second, "id")));
  EXPECT_EQ(tovaroVersions(created).size(), 2u);

  // The content itself is the original's, with the stage back at the storyboard.
  EXPECT_EQ(at(created, "script"), "S1");
  EXPECT_EQ(at(created, "stage"), 1);
  EXPECT_EQ(at(tovaroCreateVersion(json(R"({"script":"S","stage":3,"shots":[]})"), clock), "stage"), 0);
}

TEST(TovaroVersionsTest, AThousandVersionsRefuseAnotherAndLeaveTheDocumentAlone) {
  Json document = json(R"({"script":"S","shots":[]})");
  Json versions = Json::array();
  for (int i = 0; i < 1000; ++i) {
    Json row = Json::object();
    row["id"] = i == 0 ? std::string("original") : "v" + std::to_string(i);
    row["label"] = "V" + std::to_string(i + 1);
    versions.push_back(row);
  }
  document["webDetails"]["episodeVersions"]["1"] = {{"currentId", "original"}, {"versions", versions}};
  const QString before = encodeJson(document);
  EXPECT_EQ(formatFailure([&] { tovaroCreateVersion(document); }), QStringLiteral("episode_version_limit"));
  EXPECT_EQ(encodeJson(document), before);

  document["webDetails"]["episodeVersions"]["1"]["versions"].erase(999);
  const Json created = tovaroCreateVersion(document);
  EXPECT_EQ(entryOf(created).at("versions").back().at("label"), "V1000");
}

TEST(TovaroVersionsTest, SwitchingBackAndForthRestoresEachVersionsWork) {
  const Json start = json(R"({"episodeNumber":1,"script":"A","stage":2,"shots":[{"id":1,"name":"a"}],"style":"cel-anime",
      "episodes":[{"number":1,"title":"Ep one","script":"A","stage":2,"shots":[{"id":1,"name":"a"}],"style":"cel-anime"},
                  {"number":2,"title":"Ep two","script":"Z","stage":0,"shots":[],"style":"cel-anime"}],
      "webDetails":{"shotGroups":{"1":{"1":{"sourcePrompt":"group A"}}}}})");
  Json v2 = tovaroCreateVersion(start);
  const QString v2Id = tovaroVersionId(v2);
  // Work on V2: another script, storyboard, title and shot groups.
  v2["script"] = "B";
  v2["shots"] = json(R"([{"id":1,"name":"b"},{"id":2,"name":"c"}])");
  v2["episodes"][0]["title"] = "Ep one, cut B";
  v2["webDetails"]["shotGroups"]["1"] = json(R"({"2":{"sourcePrompt":"group B"}})");

  const Json v1 = tovaroSwitchVersion(v2, QStringLiteral("original"));
  EXPECT_EQ(tovaroVersionId(v1), QStringLiteral("original"));
  EXPECT_EQ(at(v1, "script"), "A");
  EXPECT_TRUE(sameJson(at(v1, "shots"), json(R"([{"id":1,"name":"a"}])")));
  EXPECT_EQ(v1.at("episodes")[0].at("title"), "Ep one");
  EXPECT_EQ(v1.at("episodes")[0].at("script"), "A");
  EXPECT_EQ(v1.at("episodes")[1].at("script"), "Z");  // another episode is left alone
  EXPECT_TRUE(sameJson(v1.at("webDetails").at("shotGroups").at("1"), json(R"({"1":{"sourcePrompt":"group A"}})")));

  const Json back = tovaroSwitchVersion(v1, v2Id);
  EXPECT_EQ(at(back, "script"), "B");
  EXPECT_TRUE(sameJson(at(back, "shots"), json(R"([{"id":1,"name":"b"},{"id":2,"name":"c"}])")));
  EXPECT_TRUE(sameJson(back.at("episodes")[0].at("shots"), at(back, "shots")));
  EXPECT_EQ(back.at("episodes")[0].at("title"), "Ep one, cut B");
  EXPECT_TRUE(sameJson(back.at("webDetails").at("shotGroups").at("1"), json(R"({"2":{"sourcePrompt":"group B"}})")));
}

TEST(TovaroVersionsTest, SwitchingToTheCurrentOrAnUnknownVersion) {
  const Json document = tovaroCreateVersion(json(R"({"script":"S","shots":[]})"));
  EXPECT_TRUE(sameJson(tovaroSwitchVersion(document, tovaroVersionId(document)), tovaroSyncEpisodes(document)));
  EXPECT_EQ(formatFailure([&] { tovaroSwitchVersion(document, QStringLiteral("nope")); }),
            QStringLiteral("episode_version_not_found"));
  EXPECT_EQ(formatFailure([] { tovaroSwitchVersion(json("{}"), QStringLiteral("v2")); }),
            QStringLiteral("episode_version_not_found"));
}

TEST(TovaroVersionsTest, ASingleEpisodeDocumentGainsItsEpisodeRowOnASwitch) {
  Json v2 = tovaroCreateVersion(json(R"({"script":"first","shots":[]})"));
  v2["script"] = "second";
  const Json v1 = tovaroSwitchVersion(v2, QStringLiteral("original"));
  ASSERT_TRUE(v1.contains("episodes"));
  ASSERT_EQ(v1.at("episodes").size(), 1u);
  EXPECT_EQ(v1.at("episodes")[0].at("number"), 1);
  EXPECT_EQ(v1.at("episodes")[0].at("title"), "");
  EXPECT_EQ(v1.at("episodes")[0].at("script"), "first");
  EXPECT_EQ(at(v1, "script"), "first");
}

TEST(TovaroVersionsTest, SwitchingOnlyEverAddsAssets) {
  Json v2 = tovaroCreateVersion(json(R"({"script":"S","shots":[],"characters":[{"id":"x","name":"X"}],
      "scenes":[{"name":"Hall"}]})"));
  // In V2 the author replaced X with Y and renamed nothing else.
  v2["characters"] = json(R"([{"id":"y","name":"Y"}])");
  const Json v1 = tovaroSwitchVersion(v2, QStringLiteral("original"));
  EXPECT_TRUE(sameJson(at(v1, "characters"), json(R"([{"id":"y","name":"Y"},{"id":"x","name":"X"}])")));
  EXPECT_TRUE(sameJson(at(v1, "scenes"), json(R"([{"name":"Hall"}])")));  // same asset id: not doubled
}

TEST(TovaroVersionsTest, CaptureRefusesAnUnknownCurrentVersionAndAMissingEpisodeRow) {
  Json unknown = json(R"({"script":"S","webDetails":{"episodeVersions":{"1":{"currentId":"gone",
      "versions":[{"id":"original","label":"V1"}]}}}})");
  const QString before = encodeJson(unknown);
  EXPECT_EQ(formatFailure([&] { tovaroCaptureVersion(unknown); }), QStringLiteral("episode_version_not_found"));
  EXPECT_EQ(encodeJson(unknown), before);

  Json missing = json(R"({"episodeNumber":1,"episodes":[{"number":2,"script":"x"}],
      "webDetails":{"episodeVersions":{"1":{"currentId":"original","versions":[{"id":"original","label":"V1"}]}}}})");
  EXPECT_THROW(tovaroCaptureVersion(missing), StateError);
}

TovaroJob job(const char* text) { return TovaroJob::fromJson(json(text)); }

TEST(TovaroVersionsTest, ChoosingMediaAcceptsOnlyFinishedTakesOfTheCurrentVersion) {
  const Json document = json(R"({"script":"S","webDetails":{"mediaSelections":{"1":{"original":{"video:3":"old"}}}}})");
  const struct {
    const char* job;
    const char* key;
    const char* id;
  } accepted[] = {
      {R"({"id":"j1","kind":"video","status":"succeeded","shotId":3})", "video:3", "j1"},
      {R"({"id":"j2","kind":"export","status":"succeeded"})", "export:composite", "j2"},
      {R"({"id":"j3","kind":"image","status":"succeeded","shotId":2,"episodeNumber":1,
           "episodeVersionId":"original"})", "image:2", "j3"},
  };
  for (const auto& c : accepted) {
    const Json chosen = tovaroChooseMedia(document, job(c.job));
    EXPECT_EQ(tovaroMediaSelections(chosen).value(c.key, ""), c.id) << c.job;
  }
  EXPECT_EQ(tovaroMediaSelections(document).at("video:3"), "old");  // the input is untouched

  for (const char* refused : {
           R"({"id":"f","kind":"video","status":"failed","shotId":3})",
           R"({"id":"e","kind":"video","status":"succeeded","shotId":3,"episodeNumber":2})",
           R"({"id":"v","kind":"video","status":"succeeded","shotId":3,"episodeVersionId":"other"})",
           R"({"id":"a","kind":"audio","status":"succeeded","shotId":3})",
       }) {
    EXPECT_EQ(formatFailure([&] { tovaroChooseMedia(document, job(refused)); }),
              QStringLiteral("invalid_media_selection"))
        << refused;
  }
}

TEST(TovaroVersionsTest, SelectionsBelongToTheirEpisodeAndVersion) {
  Json document = tovaroCreateVersion(json(R"({"episodeNumber":2,"script":"S","shots":[],
      "episodes":[{"number":1,"script":""},{"number":2,"script":"S"}]})"));
  const QString version = tovaroVersionId(document);
  Json picked = json(R"({"id":"j","kind":"image","status":"succeeded","shotId":1,"episodeNumber":2})");
  picked["episodeVersionId"] = jsonString(version);
  const Json chosen = tovaroChooseMedia(document, TovaroJob::fromJson(picked));
  EXPECT_EQ(chosen.at("webDetails").at("mediaSelections").at("2").at(version.toStdString()).at("image:1"), "j");
  EXPECT_EQ(tovaroVersionId(chosen, 1), QStringLiteral("original"));
  EXPECT_TRUE(sameJson(tovaroMediaSelections(tovaroChangeEpisode(chosen, 1)), json("{}")));
}

}  // namespace
}  // namespace vorlix
