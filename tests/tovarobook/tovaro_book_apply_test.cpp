/*
 * Tests the functions that write imported episodes and material into a Tovaro document held as
 * JSON. Small builders make a one-episode document, episode records and import responses; a test
 * applies one to the other and compares the document that comes back, or the refusal message. The
 * top level of a document mirrors its current episode, so many checks look at both places. Imports
 * carrying an importRevision skip and count certain rows that would otherwise refuse the whole
 * import, and several tests run the same input both ways.
 */
#include "app/features/studio/shared/tovaro/tovaro_book.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <functional>

#include "app/core/errors.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "tests/support/test_clock.h"

namespace vorlix {
namespace {

// Turns a refusal into its message so it can be compared as a value; an empty result means that
// nothing was refused. Exceptions of another type are not caught and fail the test.
QString refusalOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const FormatException& e) {
    return e.message();
  }
  return QString();
}

// A document without an "episodes" list: its one episode lies in the top-level fields. Stage 2 and
// the one shot are there to show whether they stay with episode 1 when others are added.
Json single() {
  return Json::parse(R"({"title":"Inn","script":"One","stage":2,"shots":[{"id":1}],"junctions":null,
                         "style":"cel-anime","characters":[],"scenes":[]})");
}

// Without a title the field is left out altogether, which is not the same input as a title of
// null.
Json record(qint64 number, const char* script, const char* title = nullptr) {
  Json r = {{"number", number}, {"script", script}};
  if (title) r["title"] = title;
  return r;
}

// Gives an empty list when no script has been replaced yet, so callers can take the size without
// checking for the fields first.
Json versionsOf(const Json& document) {
  return document.value("webDetails", Json::object()).value("scriptVersions", Json::array());
}

// ---- episodes ----------------------------------------------------------------------------

TEST(TovaroBookApplyTest, ARecordBeyondTheLastEpisodeCreatesTheEpisodesBetween) {
  test::TestClock clock;
  const Json before = single();
  // Record 3 meets a document with one episode: the top-level fields become episode 1, a blank
  // episode 2 fills the gap, and 3 is created and made current.
  const Json out = tovaroApplyBook(before, Json::array({record(3, "Three", "End")}), false, clock);
  EXPECT_EQ(before, single());  // the input is left alone
  ASSERT_EQ(out["episodes"].size(), 3u);
  EXPECT_EQ(out["episodes"][0]["script"], "One");
  EXPECT_EQ(out["episodes"][0]["stage"], 2);
  const Json& blank = out["episodes"][1];
  // The filler starts empty at stage 0 but takes over the document's style.
  EXPECT_EQ(blank, Json::parse(R"({"number":2,"title":"","script":"","stage":0,"shots":[],"junctions":null,
                                   "style":"cel-anime"})"));
  EXPECT_EQ(out["episodes"][2]["title"], "End");
  EXPECT_EQ(out["episodeNumber"], 3);
  EXPECT_EQ(out["script"], "Three");
  // The top level now shows episode 3, so the stage and shots of episode 1 must not remain here.
  EXPECT_EQ(out["stage"], 0);
  EXPECT_EQ(out["shots"], Json::array());
  EXPECT_EQ(out["style"], "cel-anime");
}

TEST(TovaroBookApplyTest, TheCurrentEpisodeIsTheLastRecordOrTheDocumentsWithKeepAll) {
  test::TestClock clock;
  const Json records = Json::array({record(3, "C"), record(1, "A")});
  // The last record in the list decides, not the highest number: after 3 and then 1, the current
  // episode is 1.
  EXPECT_EQ(tovaroApplyBook(single(), records, false, clock)["episodeNumber"], 1);

  Json three = tovaroApplyBook(single(), Json::array({record(3, "C")}), false, clock);
  three["episodeNumber"] = 2;
  three = tovaroSyncEpisodes(three);
  // With keepAll set, the document's own episode 2 stays current although the last record is 3,
  // and the top-level script is the new text of episode 2.
  const Json kept = tovaroApplyBook(three, Json::array({record(1, "A"), record(2, "B"), record(3, "C2")}), true, clock);
  EXPECT_EQ(kept["episodeNumber"], 2);
  EXPECT_EQ(kept["script"], "B");

  // keepAll refuses a list that leaves an existing number out, even when it is valid.
  EXPECT_EQ(refusalOf([&] { tovaroApplyBook(three, Json::array({record(1, "A"), record(3, "C")}), true, clock); }),
            QString::fromUtf16(tovaro::kKeepAllEpisodes));
  // An empty list changes nothing but is still a copy.
  EXPECT_EQ(tovaroApplyBook(three, Json::array(), true, clock)["episodes"].size(), 3u);
}

TEST(TovaroBookApplyTest, AChangedScriptIsRememberedOnce) {
  test::TestClock clock;
  // The list of versions receives the script that was replaced, "One", and not the new one.
  Json doc = tovaroApplyBook(single(), Json::array({record(1, "New")}), false, clock);
  ASSERT_EQ(versionsOf(doc).size(), 1u);
  EXPECT_EQ(versionsOf(doc)[0]["script"], "One");
  // The same script again is no change, so no version is added; otherwise repeated imports would
  // fill the list with copies.
  doc = tovaroApplyBook(doc, Json::array({record(1, "New")}), false, clock);
  EXPECT_EQ(versionsOf(doc).size(), 1u);
  doc = tovaroApplyBook(doc, Json::array({record(1, "Newer")}), false, clock);
  ASSERT_EQ(versionsOf(doc).size(), 2u);
  // The newest replaced script stands first: "New" is now in front of "One".
  EXPECT_EQ(versionsOf(doc)[0]["script"], "New");
}

TEST(TovaroBookApplyTest, InvalidRecordsAreRefused) {
  const QString refusal = QString::fromUtf16(tovaro::kInvalidEpisodes);
  const std::string long40001(40001 * 3, 'x');
  struct Case {
    const char* name;
    Json records;
    QString refusal;
  };
  Json longScript = Json::array({{{"number", 1}, {"script", std::string()}}});
  // Built through QString so that the length is 40,001 characters; the same text takes 120,003
  // bytes in UTF-8.
  longScript[0]["script"] = jsonString(QString(40001, QChar(u'字')));
  Json longTitle = Json::array({record(1, "S")});
  longTitle[0]["title"] = jsonString(QString(121, QLatin1Char('t')));
  // The numbers 0 and 101 lie just outside the accepted range. Records with a fraction, a missing
  // script or a title of the wrong type are written by hand because record() cannot make them. The
  // last case is valid and expects an empty refusal.
  const Case cases[] = {
      {"number 0", Json::array({record(0, "S")}), refusal},
      {"number 101", Json::array({record(101, "S")}), refusal},
      {"a fraction", Json::array({{{"number", 1.5}, {"script", "S"}}}), refusal},
      {"a repeat", Json::array({record(1, "S"), record(1, "T")}), refusal},
      {"no script", Json::array({{{"number", 1}}}), refusal},
      {"a 40,001-character script", longScript, refusal},
      {"a 121-character title", longTitle, refusal},
      {"a title that is not a text", Json::array({{{"number", 1}, {"script", "S"}, {"title", 3}}}), refusal},
      {"an empty script and a null title are fine", Json::array({{{"number", 1}, {"script", ""}, {"title", nullptr}}}),
       QString()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusalOf([&] { tovaroApplyBook(single(), c.records); }), c.refusal) << c.name;
  }
}

// ---- material import ---------------------------------------------------------------------

Json importOf(Json assets, Json extra = Json::object()) {
  // All four lists are present from the start, so a test names just the ones it fills.
  Json assetMap = {{"role", Json::array()}, {"scene", Json::array()}, {"prop", Json::array()},
                   {"creature", Json::array()}};
  for (auto it = assets.begin(); it != assets.end(); ++it) assetMap[it.key()] = it.value();
  Json response = {{"result", {{"episodes", Json::array()}, {"assets", assetMap}}},
                   {"requestId", "req-1"},
                   {"model", "m-chat"},
                   {"sections", {{"script", "S"}, {"role", "Lin: hero"}}}};
  // Extra fields are merged at the top level of the response; a test makes an import revisioned by
  // passing importRevision here.
  for (auto it = extra.begin(); it != extra.end(); ++it) response[it.key()] = it.value();
  return response;
}

Json withCharacters(Json characters) {
  Json doc = single();
  doc["characters"] = std::move(characters);
  return doc;
}

// The default description is there because a row without one is refused as invalid.
Json asset(const char* name, const char* description = "desc") { return {{"name", name}, {"description", description}}; }

TEST(TovaroBookImportTest, APaddedNameUpdatesTheTrimmedMatchAndKeepsItsDetails) {
  Json doc = withCharacters(Json::array({{{"name", "Lin"}, {"description", "old"}}}));
  // The row has no id of its own yet. The id worked out here is the key its details are stored
  // under, so the import must write this same id into the row.
  const QString oldId = tovaroAssetId(doc["characters"][0]);
  Json record = {{"description", "old"}, {"prompt", "p"}, {"costumes", Json::array({1})}};
  doc["webDetails"]["assets"][oldId.toStdString()] = record;
  Json role = asset("  Lin  ", "A swordswoman");
  role["age"] = "20";
  // The padded name is trimmed for the comparison only; the row then takes the name as it came,
  // blanks included.
  const Json out = tovaroApplyImport(doc, importOf({{"role", Json::array({role})}}));
  ASSERT_EQ(out["characters"].size(), 1u);
  const Json& row = out["characters"][0];
  EXPECT_EQ(row["name"], "  Lin  ");
  EXPECT_EQ(row["description"], "A swordswoman");
  EXPECT_EQ(jsonToQString(row["id"]), oldId);  // its id survives the new name
  const Json& details = out["webDetails"]["assets"];
  // A second entry would mean that the row had been given a fresh id and its old details were left
  // behind.
  ASSERT_EQ(details.size(), 1u);
  // The description changed from "old", so the prompt is emptied; the costumes stay and the
  // imported age is added.
  EXPECT_EQ(details[oldId.toStdString()],
            Json::parse(R"({"description":"A swordswoman","prompt":"","costumes":[1],"age":"20"})"));
}

TEST(TovaroBookImportTest, NewRowsGetPlainHexIdsAndTheirTypes) {
  // Roles, props and creatures share the "characters" list in that order, while scenes have their
  // own. A row without an assetType is a plain role or scene.
  const Json out = tovaroApplyImport(single(), importOf({{"role", Json::array({asset("Lin")})},
                                                        {"scene", Json::array({asset("Inn")})},
                                                        {"prop", Json::array({asset("Sword")})},
                                                        {"creature", Json::array({asset("Fox")})}}));
  static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
  ASSERT_EQ(out["characters"].size(), 3u);
  ASSERT_EQ(out["scenes"].size(), 1u);
  for (const Json& row : {out["characters"][0], out["characters"][1], out["characters"][2], out["scenes"][0]}) {
    EXPECT_TRUE(hex.match(jsonToQString(row["id"])).hasMatch()) << row.dump();
  }
  EXPECT_FALSE(out["characters"][0].contains("assetType"));
  EXPECT_EQ(out["characters"][1]["assetType"], "prop");
  EXPECT_EQ(out["characters"][2]["assetType"], "creature");
  EXPECT_FALSE(out["scenes"][0].contains("assetType"));
  EXPECT_EQ(out["webDetails"]["assets"].size(), 4u);
  // The text sections of the response are stored with the document unchanged.
  EXPECT_EQ(out["webDetails"]["importSources"], importOf({})["sections"]);
  // lastImport: the identifiers always, the revision and version only when given, no skip count.
  EXPECT_EQ(out["webDetails"]["lastImport"],
            Json::parse(R"({"requestId":"req-1","model":"m-chat","upstreamRequestId":null})"));
}

TEST(TovaroBookImportTest, TypeConflictsAreRefusedOrSkippedAndCounted) {
  const Json doc = withCharacters(Json::array({{{"name", "Lin"}, {"description", "hero"}}}));
  // The name matches an existing role once its blank is trimmed, but arrives as a prop. Without a
  // revision the whole import is refused, and the message ends with the name as given, blank
  // included.
  const Json plain = importOf({{"prop", Json::array({asset("Lin ")})}});
  EXPECT_EQ(refusalOf([&] { tovaroApplyImport(doc, plain); }),
            QString::fromUtf16(tovaro::kAssetTypeConflict) + QStringLiteral("Lin "));

  const Json revisioned = importOf({{"prop", Json::array({asset("Lin"), asset("Sword")})}},
                                   {{"importRevision", 4}, {"appliedVersion", 8}});
  // With a revision, the conflicting prop is left out and counted while Sword is still added,
  // which makes two rows and a skip count of 1.
  const Json out = tovaroApplyImport(doc, revisioned);
  ASSERT_EQ(out["characters"].size(), 2u);
  EXPECT_EQ(out["characters"][0]["description"], "hero");
  EXPECT_EQ(out["webDetails"]["lastImport"],
            Json::parse(R"({"requestId":"req-1","model":"m-chat","upstreamRequestId":null,"importRevision":4,
                            "appliedVersion":8,"skippedOnSave":1})"));
}

TEST(TovaroBookImportTest, RelationsPointAtImportedRolesByTheirIds) {
  Json lin = asset("Lin");
  // Mo stands after Lin in the imported list, so targets can be turned into ids only once the
  // later roles have theirs.
  lin["relations"] = Json::array({{{"target", "Mo"}, {"kind", "rival"}}, {{"target", "Ghost"}, {"kind", "friend"}}});
  // Ghost is in the document but not in this import, which is not enough to make it a valid
  // target.
  const Json doc = withCharacters(Json::array({{{"name", "Ghost"}, {"description", "not imported"}}}));
  const Json roles = Json::array({lin, asset("Mo")});
  EXPECT_EQ(refusalOf([&] { tovaroApplyImport(doc, importOf({{"role", roles}})); }),
            QString::fromUtf16(tovaro::kInvalidRelationTarget));

  // The revision drops the relation to Ghost and counts it as one skip; Lin's row and the relation
  // to Mo are kept.
  const Json out = tovaroApplyImport(doc, importOf({{"role", roles}}, {{"importRevision", 1}}));
  const Json& linRow = out["characters"][1];
  ASSERT_EQ(linRow["relations"].size(), 1u);
  EXPECT_EQ(linRow["relations"][0]["kind"], "rival");
  // Ghost holds index 0, Lin 1 and Mo 2; the target's name has been replaced by the id of Mo's
  // row.
  EXPECT_EQ(linRow["relations"][0]["target"], out["characters"][2]["id"]);
  EXPECT_EQ(out["webDetails"]["lastImport"]["skippedOnSave"], 1);
}

TEST(TovaroBookImportTest, AFullListSkipsNewRowsInARevisionedImportAndRefusesOtherwise) {
  Json hundred = Json::array();
  // One hundred rows fill the list, so anything new in it is too much, while a matching name needs
  // no extra place.
  for (int i = 0; i < 100; ++i) hundred.push_back({{"name", "C" + std::to_string(i)}, {"id", "c" + std::to_string(i)}});
  const Json doc = withCharacters(hundred);
  const Json assets = {{"role", Json::array({asset("New"), asset("C5", "updated")})},
                       {"prop", Json::array({asset("Sword")})},
                       {"creature", Json::array({asset("Fox")})},
                       {"scene", Json::array({asset("Inn")})}};
  const Json out = tovaroApplyImport(doc, importOf(assets, {{"importRevision", 2}}));
  EXPECT_EQ(out["characters"].size(), 100u);
  EXPECT_EQ(out["characters"][5]["description"], "updated");  // a match is still updated
  EXPECT_EQ(out["scenes"].size(), 1u);
  // New, Sword and Fox are skipped because all three belong in the full list. C5 is an update and
  // Inn goes to the scenes, so neither is counted.
  EXPECT_EQ(out["webDetails"]["lastImport"]["skippedOnSave"], 3);
  EXPECT_EQ(refusalOf([&] { tovaroApplyImport(doc, importOf(assets)); }), QString::fromUtf16(tovaro::kTooManyAssets));
}

TEST(TovaroBookImportTest, InvalidResultsAndRowsAreRefusedEvenWhenRevisioned) {
  // A revision lets an import skip conflicts, unknown relation targets and rows beyond the limit,
  // but not malformed data, which still refuses the whole import.
  const Json revision = {{"importRevision", 1}};
  Json notList = importOf({}, revision);
  notList["result"]["assets"]["prop"] = Json::object();
  EXPECT_EQ(refusalOf([&] { tovaroApplyImport(single(), notList); }), QString::fromUtf16(tovaro::kInvalidAssetResult));
  // The rows have a blank name, a blank description, no description, a name that is not text, a
  // name of 101 characters and a description of 2,001. The temporary strings live until the list
  // is built, by which time asset() has copied their text into the JSON.
  for (const Json& row : {asset(" ", "d"), asset("N", "  "), Json{{"name", "N"}}, Json{{"name", 5}, {"description", "d"}},
                          asset(std::string(101, 'n').c_str()), asset("N", std::string(2001, 'd').c_str())}) {
    EXPECT_EQ(refusalOf([&] { tovaroApplyImport(single(), importOf({{"scene", Json::array({row})}}, revision)); }),
              QString::fromUtf16(tovaro::kInvalidImportedAsset))
        << row.dump();
  }
}

TEST(TovaroBookImportTest, ImportedEpisodesAreAppliedWithoutKeepingAll) {
  Json response = importOf({});
  // The list leaves out existing episode 1, which keepAll would refuse. Here episode 1 is kept,
  // episode 2 is added and, as the last record, becomes the current one.
  response["result"]["episodes"] = Json::array({record(2, "Two", "Second")});
  const Json out = tovaroApplyImport(single(), response);
  ASSERT_EQ(out["episodes"].size(), 2u);
  EXPECT_EQ(out["episodeNumber"], 2);
  EXPECT_EQ(out["script"], "Two");
}

}  // namespace
}  // namespace vorlix
