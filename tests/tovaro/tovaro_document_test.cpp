/*
 * Checks the functions that read and change a tovaro document held as JSON, and the shot selection
 * that goes with it. The top level of a document mirrors the current episode, named by
 * episodeNumber, while the episodes list holds the rows. Syncing writes the mirror back into its
 * row; changing episode does that first and then lifts another row up. Several tests also check
 * that the argument stayed as it was.
 */
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "tests/tovaro/tovaro_test_json.h"

namespace vorlix {
namespace {

using test::formatFailure;
using test::json;
using test::sameJson;

TEST(TovaroDocumentTest, RowsKeepOnlyObjectsAndMapsReadOthersAsEmpty) {
  EXPECT_TRUE(sameJson(tovaroRows(json(R"([{"a":1},5,null,{"b":2},[1],"x"])")), json(R"([{"a":1},{"b":2}])")));
  EXPECT_TRUE(sameJson(tovaroRows(json(R"({"a":1})")), json("[]")));
  for (const char* text : {"null", "[1]", "\"x\"", "3"}) {
    EXPECT_TRUE(sameJson(tovaroMap(json(text)), json("{}"))) << text;
    EXPECT_TRUE(sameJson(tovaro::copy(json(text)), json("{}"))) << text;
  }
  const Json document = json(R"({"b":{"c":[1,{"d":2}]},"a":1})");
  EXPECT_EQ(encodeJson(tovaro::copy(document)), encodeJson(document));  // key order kept
}

// An absent or null id falls back to the hash, so both rows named abc give the same asset id,
// while a stored text id wins over the name. A number as id is neither kept nor hashed: it throws.
TEST(TovaroDocumentTest, AssetIdIsTheStoredIdOrAHashOfTheNameAsJson) {
  const struct {
    const char* row;
    const char* id;
  } cases[] = {
      {R"({"name":"abc"})", "asset-6cc43f858fbb7633"},
      {R"({})", "asset-74234e98afe7498f"},  // the hash of "null"
      {R"({"name":"林 小"})", "asset-77e93e8c96058040"},  // of the UTF-8 text "林 小" with its quotes
      {R"({"id":null,"name":"abc"})", "asset-6cc43f858fbb7633"},
      {R"({"id":"asset-1700000000000000","name":"abc"})", "asset-1700000000000000"},
      {R"({"id":"","name":"abc"})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tovaroAssetId(json(c.row)), QString::fromUtf8(c.id)) << c.row;
  EXPECT_FALSE(formatFailure([] { tovaroAssetId(json(R"({"id":7,"name":"abc"})")); }).isEmpty());
}

TEST(TovaroDocumentTest, SingleEpisodeDocumentIsItsOwnEpisodeOne) {
  const Json document = json(R"({"title":"T","script":"S","style":"cel-anime","stage":2,"shots":[{"id":1}]})");
  // The row does not take the document's title T, and junctions appears as null although the
  // document has none.
  EXPECT_TRUE(sameJson(tovaroEpisodes(document),
                       json(R"([{"number":1,"title":"","script":"S","stage":2,"shots":[{"id":1}],
                                 "junctions":null,"style":"cel-anime"}])")));
  EXPECT_EQ(encodeJson(tovaroEpisodes(json("{}"))),
            R"([{"number":1,"title":"","script":null,"stage":null,"shots":null,"junctions":null,"style":null}])");
}

TEST(TovaroDocumentTest, SyncWritesTheMirrorIntoTheCurrentRowOnly) {
  const Json empty = json(R"({"script":"S","episodes":[]})");
  EXPECT_EQ(encodeJson(tovaroSyncEpisodes(empty)), encodeJson(empty));  // no rows are added

  // The current row takes the mirrored keys the document has: with episodeNumber 2, row 2 gets
  // shot 9 and its style x becomes cel-anime. Another row only has a missing style filled, from
  // the document or, with none there, as xianxia-live-action; in the last case row 2 keeps mine.
  // The 7 is dropped because it is not an object.
  const struct {
    const char* document;
    const char* episodes;
  } cases[] = {
      {R"({"style":"cel-anime","shots":[{"id":9}],"episodeNumber":2,
           "episodes":[{"number":1,"shots":[]},{"number":2,"shots":[],"style":"x"}]})",
       R"([{"number":1,"shots":[],"style":"cel-anime"},{"number":2,"shots":[{"id":9}],"style":"cel-anime"}])"},
      {R"({"shots":[{"id":9}],"episodeNumber":2,
           "episodes":[{"number":1,"shots":[]},{"number":2,"shots":[]}]})",
       R"([{"number":1,"shots":[],"style":"xianxia-live-action"},{"number":2,"shots":[{"id":9}]}])"},
      // Without episodeNumber the current episode is 1; a null mirror value is copied too.
      {R"({"script":null,"episodes":[{"number":1,"script":"old"},{"number":2,"style":"mine"},7]})",
       R"([{"number":1,"script":null},{"number":2,"style":"mine"}])"},
  };
  for (const auto& c : cases) {
    const Json document = json(c.document);
    const Json synced = tovaroSyncEpisodes(document);
    EXPECT_TRUE(sameJson(synced["episodes"], json(c.episodes))) << c.document;
    EXPECT_TRUE(sameJson(document, json(c.document)));  // the argument is unchanged
  }
}

TEST(TovaroDocumentTest, AddingAnEpisodeToASingleEpisodeDocument) {
  const Json document = json(R"({"title":"T","script":"S1","style":"cel-anime","stage":3,"shots":[{"id":1}]})");
  const Json before = document;
  // With add true the 7 plays no part: the old top level becomes row 1 and the new row is number
  // 2. The top level then mirrors row 2, so script, stage and shots start afresh, while style
  // carries over and the document's title stays.
  const Json changed = tovaroChangeEpisode(document, 7, true);
  EXPECT_TRUE(sameJson(changed, json(R"({"title":"T","script":"","style":"cel-anime","stage":0,"shots":[],
      "episodes":[{"number":1,"title":"","script":"S1","stage":3,"shots":[{"id":1}],"junctions":null,"style":"cel-anime"},
                  {"number":2,"title":"","script":"","stage":0,"shots":[],"junctions":null,"style":"cel-anime"}],
      "episodeNumber":2,"junctions":null})")));
  EXPECT_TRUE(sameJson(document, before));
}

TEST(TovaroDocumentTest, SwitchingEpisodesCarriesTheEditBackAndTheOtherRowUp) {
  const Json document = json(R"({"script":"edited","style":"a","episodeNumber":2,
      "episodes":[{"number":1,"script":"one","stage":4},{"number":2,"script":"two"}]})");
  // The edited script has to go into row 2 before row 1 replaces the top level, or the edit would
  // be lost.
  const Json changed = tovaroChangeEpisode(document, 1);
  EXPECT_EQ(changed["episodeNumber"], 1);
  EXPECT_EQ(changed["script"], "one");
  EXPECT_EQ(changed["stage"], 4);
  EXPECT_TRUE(changed["shots"].is_null());
  EXPECT_EQ(changed["style"], "a");  // filled from the document's style by the sync
  EXPECT_EQ(changed["episodes"][1]["script"], "edited");
}

TEST(TovaroDocumentTest, ChangeEpisodeRefusals) {
  Json hundred = json(R"({"episodes":[]})");
  for (int n = 1; n <= 100; ++n) hundred["episodes"].push_back(Json{{"number", n}});
  Json ninetyNine = json(R"({"episodes":[]})");
  for (int n = 1; n <= 99; ++n) ninetyNine["episodes"].push_back(Json{{"number", n}});
  // The number an added episode would take counts, not just how many rows there are: after 1 and
  // 100 comes 101, past the limit of 100. A document without rows has only episode 1, so asking
  // for 2 is not found.
  const struct {
    Json document;
    qint64 number;
    bool add;
    const char* failure;
  } cases[] = {
      {hundred, 0, true, "episode_limit"},
      {json(R"({"episodes":[{"number":1},{"number":100}]})"), 0, true, "episode_limit"},  // 101 is no number
      {ninetyNine, 0, true, ""},
      {json(R"({"episodes":[{"number":1},{"number":2}]})"), 3, false, "episode_not_found"},
      {json(R"({"script":"S"})"), 2, false, "episode_not_found"},
      {json(R"({"script":"S"})"), 1, false, ""},
  };
  for (const auto& c : cases) {
    // A refused change must leave the argument untouched too, so each document is compared with a
    // copy taken before the call.
    const Json before = c.document;
    EXPECT_EQ(formatFailure([&] { tovaroChangeEpisode(c.document, c.number, c.add); }), QString::fromUtf8(c.failure))
        << encodeJson(c.document).left(80).toStdString();
    EXPECT_TRUE(sameJson(c.document, before));
  }
  EXPECT_EQ(tovaroChangeEpisode(ninetyNine, 0, true)["episodeNumber"], 100);
}

TEST(TovaroDocumentTest, SameIgnoresKeyOrderButNotListOrder) {
  // Numbers compare by value, so 2 equals 2.0, but a key holding null differs from a missing key.
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {R"({"a":1,"b":{"x":[1,2],"y":null}})", R"({"b":{"y":null,"x":[1,2]},"a":1})", true},
      {"[1,2]", "[2,1]", false},
      {"2", "2.0", true},
      {R"({"a":null})", "{}", false},
      {"null", "null", true},
      {"\"1\"", "1", false},
      {"{}", "[]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tovaroSame(json(c.a), json(c.b)), c.same) << c.a << " / " << c.b;

  // Large maps in another key order still compare (and quickly: no pairwise key search).
  Json a = Json::object();
  Json b = Json::object();
  for (int i = 0; i < 2000; ++i) a[std::to_string(i)] = i;
  for (int i = 1999; i >= 0; --i) b[std::to_string(i)] = i;
  EXPECT_TRUE(tovaroSame(a, b));
  b["7"] = 8;
  EXPECT_FALSE(tovaroSame(a, b));
}

TEST(TovaroDocumentTest, NewIdsAreVersionFourUuids) {
  const QRegularExpression form(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  const QString first = tovaroNewId();
  EXPECT_TRUE(form.match(first).hasMatch()) << first.toStdString();
  EXPECT_NE(first, tovaroNewId());
}

TEST(TovaroDocumentTest, ReconcileSelectsNewShotsAndKeepsDeselectedOnesOff) {
  // A shot in next is kept when it was selected or is not in previous: in the first case 1 stays,
  // 2 was known but off, and 3 is new, giving 1 and 3. The result follows the order of next, and a
  // repeated id appears once.
  const struct {
    QSet<qint64> selection;
    QList<qint64> previous;
    QList<qint64> next;
    QList<qint64> kept;
  } cases[] = {
      {{1}, {1, 2}, {1, 2, 3}, {1, 3}},
      {{}, {1, 2}, {2, 1}, {}},
      {{2}, {1, 2}, {3, 2}, {3, 2}},
      {{1}, {}, {1, 1, 2}, {1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(reconcileTovaroSelection(c.selection, c.previous, c.next), c.kept);
}

}  // namespace
}  // namespace vorlix
