/*
 * Checks how studio records are read from reply JSON, what is derived from them and how canvas
 * parts are written back. Most cases sit in tables: a row carries JSON text and either the
 * expected value or a function that asserts on the parsed result, and one parameterized test body
 * runs the rows. The common thread is leniency, where a missing or wrongly typed value gives a
 * default instead of an error. The later tests compare encoded text exactly, so key order and
 * number format are part of what they hold fixed. No state is shared between the cases.
 */
#include "app/features/studio/studio_models.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/core/json/json.h"
#include "app/core/json/json_read.h"

namespace vorlix {
namespace {

// Sends literals through the app's own parser, so the number types the readers see are the ones
// that parser produces.
Json parse(const char* text) { return parseJson(QByteArray(text)); }

// ---- the strict number reader --------------------------------------------------------------

struct TruncCase {
  // Becomes the suffix of the generated test name, so it must be unique in its table and use
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  const char* json;
  // Returned when the JSON value is not a number; rows vary it to tell a real fallback from a
  // constant zero.
  qint64 fallback;
  qint64 expected;
};

class NumberTruncatedTest : public ::testing::TestWithParam<TruncCase> {};

// Runs once per row; the reader gets the bare JSON value, not an object that holds it.
TEST_P(NumberTruncatedTest, OnlyJsonNumbersCountAndTruncateTowardZero) {
  const TruncCase& c = GetParam();
  EXPECT_EQ(json_read::numberTruncatedOr(parse(c.json), c.fallback), c.expected);
}

// The text "3" appears twice, with fallbacks 0 and 1, and gives 0 and then 1: the digits are not
// parsed and the caller's fallback comes back. -3.9 gives -3, where rounding down would give -4.
// 1e300 lies far outside qint64 and must come back as its largest value, since a bare C++ cast of
// such a double is undefined.
INSTANTIATE_TEST_SUITE_P(
    Rules, NumberTruncatedTest,
    ::testing::Values(TruncCase{"integer", "7", 0, 7}, TruncCase{"fraction_dropped", "3.9", 0, 3},
                      TruncCase{"negative_toward_zero", "-3.9", 0, -3}, TruncCase{"text_is_no_number", "\"3\"", 0, 0},
                      TruncCase{"text_gives_fallback", "\"3\"", 1, 1}, TruncCase{"true_is_no_number", "true", 1, 1},
                      TruncCase{"null_fallback", "null", 5, 5}, TruncCase{"huge_clamped", "1e300", 0, 9223372036854775807LL}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- records as read from replies ------------------------------------------------------------

struct ReaderCase {
  const char* name;
  const char* json;
  // Gets the parsed JSON and makes the assertions itself, which lets one table cover many record
  // types. A failing ASSERT inside it leaves just this function, which is enough because nothing
  // runs after it.
  std::function<void(const Json&)> check;
};

class StudioReaderTest : public ::testing::TestWithParam<ReaderCase> {};

// The row's function does all the checking, so a row without one would throw
// std::bad_function_call here.
TEST_P(StudioReaderTest, ReadsLeniently) { GetParam().check(parse(GetParam().json)); }

// Rows that need several inputs pack them into one array or object and pick them apart by index or
// key, so a row still has a single JSON text.
INSTANTIATE_TEST_SUITE_P(
    Rules, StudioReaderTest,
    ::testing::Values(
        ReaderCase{"empty_project", "{}",
                   [](const Json& j) {
                     const StudioProject p = StudioProject::fromJson(j);
                     EXPECT_EQ(p.id, QString());
                     EXPECT_EQ(p.title, QString());
                     EXPECT_EQ(p.lockVersion, 0);
                     EXPECT_FALSE(p.canDelete);
                     EXPECT_FALSE(p.updatedAt.has_value());
                     // Missing metadata becomes an empty object and not null, so callers can look
                     // up keys without checking its type first.
                     EXPECT_TRUE(p.metadata.is_object() && p.metadata.empty());
                   }},
        ReaderCase{"empty_canvas", "{}",
                   [](const Json& j) {
                     const StudioCanvas c = StudioCanvas::fromJson(j);
                     EXPECT_EQ(c.templateKind, StudioCanvasTemplate::blank);
                     EXPECT_EQ(c.viewport.x, 0);
                     EXPECT_EQ(c.viewport.y, 0);
                     // The default zoom is 0.9 and not 0. Exact comparison works because the value
                     // is taken over unchanged and not computed.
                     EXPECT_EQ(c.viewport.zoom, 0.9);
                   }},
        ReaderCase{"lock_version_fraction_truncated", R"({"lockVersion":3.9})",
                   [](const Json& j) { EXPECT_EQ(StudioProject::fromJson(j).lockVersion, 3); }},
        ReaderCase{"lock_version_text_is_zero", R"({"lockVersion":"3"})",
                   [](const Json& j) {
                     // A quoted "3" counts as no number and gives 0, while the bare 3.9 of the row
                     // above is cut to 3. Project and canvas must agree on this.
                     EXPECT_EQ(StudioProject::fromJson(j).lockVersion, 0);
                     EXPECT_EQ(StudioCanvas::fromJson(j).lockVersion, 0);
                   }},
        ReaderCase{"can_delete_text_is_false", R"({"canDelete":"true","title":7})",
                   [](const Json& j) {
                     const StudioProject p = StudioProject::fromJson(j);
                     // The text "true" is not a JSON boolean, so the permission stays off;
                     // likewise the number 7 is not turned into the title "7".
                     EXPECT_FALSE(p.canDelete);
                     EXPECT_EQ(p.title, QString());
                   }},
        ReaderCase{"zulu_date_in_local_time", R"({"updatedAt":"2026-03-01T10:30:00Z"})",
                   [](const Json& j) {
                     const StudioProject p = StudioProject::fromJson(j);
                     // Must stop here when no date was read, because the next lines dereference
                     // the optional.
                     ASSERT_TRUE(p.updatedAt.has_value());
                     EXPECT_EQ(p.updatedAt->timeSpec(), Qt::LocalTime);
                     // Comparing in UTC keeps the row independent of the time zone of the machine
                     // it runs on; the line before pins the local form separately.
                     EXPECT_EQ(p.updatedAt->toUTC(), QDateTime(QDate(2026, 3, 1), QTime(10, 30), Qt::UTC));
                   }},
        ReaderCase{"no_date_from_a_word_or_number", R"([{"updatedAt":"yesterday"},{"updatedAt":1700000000}])",
                   [](const Json& j) {
                     // The first record holds a word and the second a number. Both must give no
                     // date at all, not an invalid QDateTime inside a filled optional.
                     EXPECT_FALSE(StudioProject::fromJson(j[0]).updatedAt.has_value());
                     EXPECT_FALSE(StudioCanvas::fromJson(j[1]).updatedAt.has_value());
                   }},
        ReaderCase{"canvas_template_exact_only",
                   R"([{"metadata":{"template":"video_recreation"}},{"metadata":{"template":"Story_Project"}},{"metadata":"story_project"}])",
                   [](const Json& j) {
                     EXPECT_EQ(StudioCanvas::fromJson(j[0]).templateKind, StudioCanvasTemplate::videoRecreation);
                     // The match is case-sensitive, so "Story_Project" falls back to blank. The
                     // next record has a string where the metadata object belongs and ends at
                     // blank too.
                     EXPECT_EQ(StudioCanvas::fromJson(j[1]).templateKind, StudioCanvasTemplate::blank);
                     EXPECT_EQ(StudioCanvas::fromJson(j[2]).templateKind, StudioCanvasTemplate::blank);
                   }},
        ReaderCase{"node_type_from_data_kind", R"({"id":"n","type":"","data":{"kind":"image"}})",
                   [](const Json& j) {
                     const StudioCanvasNode n = StudioCanvasNode::fromJson(j);
                     // An empty type counts as missing, so the kind inside data decides, and the
                     // title follows from the type found.
                     EXPECT_EQ(n.type, QStringLiteral("image"));
                     EXPECT_EQ(n.title(), QStringLiteral("Image"));
                   }},
        ReaderCase{"node_without_type_is_text", R"({"id":"n"})",
                   [](const Json& j) {
                     const StudioCanvasNode n = StudioCanvasNode::fromJson(j);
                     EXPECT_EQ(n.type, QStringLiteral("text"));
                     // With neither type nor kind given, "text" fills both, so the data of a node
                     // read from a reply names its kind even when the reply had no data.
                     EXPECT_EQ(encodeJson(n.data), QStringLiteral(R"({"kind":"text"})"));
                     EXPECT_EQ(n.title(), QStringLiteral("Text"));
                   }},
        ReaderCase{"node_type_fills_empty_kind", R"({"type":"video","data":{"kind":""}})",
                   [](const Json& j) {
                     const StudioCanvasNode n = StudioCanvasNode::fromJson(j);
                     EXPECT_EQ(n.type, QStringLiteral("video"));
                     // The reverse direction: the type is known and the empty kind is overwritten
                     // with it, leaving the two in agreement.
                     EXPECT_EQ(encodeJson(n.data), QStringLiteral(R"({"kind":"video"})"));
                   }},
        ReaderCase{"fallback_titles", R"([{"type":"skill"},{"type":"note"},{"type":"skill","data":{"title":"Plan"}}])",
                   [](const Json& j) {
                     EXPECT_EQ(StudioCanvasNode::fromJson(j[0]).title(), QStringLiteral("Skill"));
                     // The unknown type "note" is titled "Text", like a text node. A title in the
                     // data wins over the type's own, as "Plan" does below.
                     EXPECT_EQ(StudioCanvasNode::fromJson(j[1]).title(), QStringLiteral("Text"));
                     EXPECT_EQ(StudioCanvasNode::fromJson(j[2]).title(), QStringLiteral("Plan"));
                   }},
        ReaderCase{"nodes_skip_what_is_no_object", R"({"nodes":[{"id":"a"},"x",3,{"id":"b"}],"edges":"none"})",
                   [](const Json& j) {
                     const StudioCanvasGraph g = StudioCanvasGraph::fromJson(j);
                     // Four entries go in and two come out, since "x" and 3 are dropped without
                     // failing the whole graph. The size is asserted first because indexing past
                     // the end of a QList is not allowed.
                     ASSERT_EQ(g.nodes.size(), 2);
                     EXPECT_EQ(g.nodes[0].id, QStringLiteral("a"));
                     EXPECT_EQ(g.nodes[1].id, QStringLiteral("b"));
                     // A string in place of the edge list reads as no edges, and the missing
                     // canvas reads as one with an empty id.
                     EXPECT_TRUE(g.edges.isEmpty());
                     EXPECT_EQ(g.canvas.id, QString());
                   }},
        ReaderCase{"heads_skip_null", R"({"workspace":{"heads":{"story.plan":{"id":"r1"},"story.full":null}}})",
                   [](const Json& j) {
                     const StudioStoryWorkspace w = StudioStoryWorkspace::fromJson(j);
                     // A null head is left out of the list instead of being kept as an empty
                     // revision, so looking it up by name gives a null pointer that callers have
                     // to check.
                     ASSERT_EQ(w.heads.size(), 1u);
                     EXPECT_EQ(w.heads[0].first, QStringLiteral("story.plan"));
                     EXPECT_EQ(w.heads[0].second.id, QStringLiteral("r1"));
                     EXPECT_TRUE(w.heads[0].second.content.empty());
                     EXPECT_EQ(w.head(QStringLiteral("story.full")), nullptr);
                   }},
        ReaderCase{"edge_role_from_data", R"({"id":"e","role":"","data":{"role":"reference"}})",
                   [](const Json& j) { EXPECT_EQ(StudioCanvasEdge::fromJson(j).role, QStringLiteral("reference")); }},
        ReaderCase{"asset_definition_and_scene_position",
                   R"({"a":{"currentRevision":{"definition":{"age":"17"}}},"s":{"position":"2","title":"T"},"m":{"modeVersion":"2"}})",
                   [](const Json& j) {
                     EXPECT_EQ(encodeJson(StudioStoryAsset::fromJson(j["a"]).definition), QStringLiteral(R"({"age":"17"})"));
                     // Both numbers arrive as the text "2" and both are refused, but the defaults
                     // differ: a scene position falls back to 0 and a mode version to 1.
                     EXPECT_EQ(StudioScriptScene::fromJson(j["s"]).position, 0);
                     EXPECT_EQ(StudioCreationMode::fromJson(j["m"]).modeVersion, 1);
                     EXPECT_TRUE(StudioStoryAsset::fromJson(Json::object()).definition.empty());
                   }},
        ReaderCase{"deletion_summary", R"({"assetCount":2.7,"videoCount":"4","canDelete":true})",
                   [](const Json& j) {
                     const StudioProjectDeletionSummary s = StudioProjectDeletionSummary::fromJson(j);
                     // 2.7 is cut to 2, while the text "4" counts as 0 and not 4.
                     EXPECT_EQ(s.assetCount, 2);
                     EXPECT_EQ(s.videoCount, 0);
                     EXPECT_TRUE(s.canDelete);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- derived values ------------------------------------------------------------------------------

struct DerivedCase {
  const char* name;
  // The whole reply, with its outer "workspace" key, because that is the level at which the reader
  // starts.
  const char* workspace;
  const char* activeJob;  // "" for none
  const char* suggested;  // "" for none
};

class StudioDerivedTest : public ::testing::TestWithParam<DerivedCase> {};

// An absent pick is compared as an empty id, so the records in this table need ids of their own;
// one without an id would look the same as no pick.
TEST_P(StudioDerivedTest, PicksActiveJobAndSuggestedCandidate) {
  const DerivedCase& c = GetParam();
  const StudioStoryWorkspace w = StudioStoryWorkspace::fromJson(parse(c.workspace));
  const std::optional<StudioStoryGenerationJob> job = w.activeJob();
  EXPECT_EQ(job ? job->id : QString(), QString::fromLatin1(c.activeJob));
  const std::optional<StudioStoryCandidate> candidate = w.suggestedCandidate();
  EXPECT_EQ(candidate ? candidate->id : QString(), QString::fromLatin1(c.suggested));
}

// Of j1 succeeded, j2 queued and j3 running, the first unfinished one in list order wins, so j2
// and not the running j3. For candidates a suggested one is taken wherever it stands, c2 after the
// draft c1; with none suggested the first is taken, c1 here.
INSTANTIATE_TEST_SUITE_P(
    Rules, StudioDerivedTest,
    ::testing::Values(
        DerivedCase{"second_of_three_jobs",
                    R"({"workspace":{"storyGenerationJobs":[{"id":"j1","status":"succeeded"},{"id":"j2","status":"queued"},{"id":"j3","status":"running"}]}})",
                    "j2", ""},
        DerivedCase{"submitted_is_not_active", R"({"workspace":{"storyGenerationJobs":[{"id":"j1","status":"submitted"}]}})",
                    "", ""},
        DerivedCase{"suggested_second", R"({"workspace":{"candidates":[{"id":"c1","status":"draft"},{"id":"c2","status":"suggested"}]}})",
                    "", "c2"},
        DerivedCase{"none_suggested_first", R"({"workspace":{"candidates":[{"id":"c1"},{"id":"c2","status":"adopted"}]}})",
                    "", "c1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The plan is looked up inside the content and its sibling keys are left out. A plan that is a
// string gives an empty result, so callers can treat it as an object either way.
TEST(StudioStoryCandidate, StoryPlanIsTheContentsPlanObject) {
  const StudioStoryCandidate c =
      StudioStoryCandidate::fromJson(parse(R"({"content":{"storyPlan":{"title":"T"},"other":1}})"));
  EXPECT_EQ(encodeJson(c.storyPlan()), QStringLiteral(R"({"title":"T"})"));
  EXPECT_TRUE(StudioStoryCandidate::fromJson(parse(R"({"content":{"storyPlan":"T"}})")).storyPlan().empty());
}

// ---- JSON forms written back -------------------------------------------------------------------

TEST(StudioCanvasJson, NodeEdgeAndViewportInKeyOrder) {
  const StudioCanvasNode bare = StudioCanvasNode::fromJson(parse(R"({"id":"n1","position":{"x":1,"y":2}})"));
  // Whole numbers come back as 1.0 and 2.0 because positions are held as doubles. Width and height
  // were not given and are left out, not written as null or zero.
  EXPECT_EQ(encodeJson(bare.toJson()),
            QStringLiteral(R"({"id":"n1","type":"text","nodeType":"text","position":{"x":1.0,"y":2.0},"data":{"kind":"text"}})"));
  const StudioCanvasNode sized =
      StudioCanvasNode::fromJson(parse(R"({"id":"n2","type":"image","width":240,"height":180.5,"data":{"title":"Look"}})"));
  // The given size goes between position and data, and the kind filled in while reading is
  // appended after the title that was already there.
  EXPECT_EQ(encodeJson(sized.toJson()),
            QStringLiteral(R"({"id":"n2","type":"image","nodeType":"image","position":{"x":0.0,"y":0.0},"width":240.0,"height":180.5,"data":{"title":"Look","kind":"image"}})"));

  const StudioCanvasEdge plain = StudioCanvasEdge::fromJson(parse(R"({"id":"e1","source":"a","target":"b"})"));
  // A missing role is written as "flow" and missing data as an empty object, while absent handles
  // get no key at all.
  EXPECT_EQ(encodeJson(plain.toJson()), QStringLiteral(R"({"id":"e1","source":"a","target":"b","role":"flow","data":{}})"));
  const StudioCanvasEdge handled =
      StudioCanvasEdge::fromJson(parse(R"({"id":"e2","source":"a","target":"b","sourceHandle":"r","targetHandle":"l","role":"ref"})"));
  EXPECT_EQ(encodeJson(handled.toJson()),
            QStringLiteral(R"({"id":"e2","source":"a","target":"b","sourceHandle":"r","targetHandle":"l","role":"ref","data":{}})"));

  const StudioCanvasViewport viewport = StudioCanvasViewport::fromJson(parse(R"({"x":10,"y":-4})"));
  // Zoom was missing in the input, so the reader's default of 0.9 is written out with the given x
  // and y.
  EXPECT_EQ(encodeJson(viewport.toJson()), QStringLiteral(R"({"x":10.0,"y":-4.0,"zoom":0.9})"));
}

TEST(StudioCanvasGraph, CopyWithReplacesOnlyWhatIsGiven) {
  const StudioCanvasGraph graph =
      StudioCanvasGraph::fromJson(parse(R"({"canvas":{"id":"c1","lockVersion":2},"nodes":[{"id":"a"}],"edges":[{"id":"e"}]})"));
  // An empty node list is a given value and must clear the nodes, which differs from leaving an
  // argument out; the edges are left out here and stay.
  const StudioCanvasGraph fewer = graph.copyWith(QList<StudioCanvasNode>{});
  EXPECT_EQ(fewer.canvas.id, QStringLiteral("c1"));
  EXPECT_EQ(fewer.canvas.lockVersion, 2);
  EXPECT_TRUE(fewer.nodes.isEmpty());
  EXPECT_EQ(fewer.edges.size(), 1);
  // The copy must not reach back into the source graph, which still has its node.
  EXPECT_EQ(graph.nodes.size(), 1);
}

// Fixes both the spelling of the values and their order in the list. A missing value reads as
// blank, so a canvas without a template still opens as a known kind.
TEST(StudioCanvasTemplate, WireValuesInChooserOrder) {
  QStringList values;
  for (StudioCanvasTemplate t : studioCanvasTemplates()) values.append(apiValue(t));
  EXPECT_EQ(values, QStringList({"blank", "video_recreation", "story_project"}));
  EXPECT_EQ(studioCanvasTemplateFromApiValue(std::nullopt), StudioCanvasTemplate::blank);
  EXPECT_EQ(studioCanvasTemplateFromApiValue(QStringLiteral("story_project")), StudioCanvasTemplate::storyProject);
}

}  // namespace
}  // namespace vorlix
