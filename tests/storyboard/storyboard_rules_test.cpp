#include <gtest/gtest.h>

#include <optional>

#include "app/features/studio/studio_story_workflow_state.h"

namespace vorlix::test {
namespace {

const QString kContinuity = QStringLiteral("Shot timings must be continuous, non-overlapping, and start at zero.");
const QString kDuration = QStringLiteral("The last shot must end at the group duration.");

Json shots(std::initializer_list<std::pair<double, double>> ranges) {
  Json out = Json::array();
  for (const auto& [start, end] : ranges) out.push_back({{"startMs", start}, {"endMs", end}});
  return out;
}

TEST(StoryboardRules, ShotTimingsMustRunFromZeroToTheGroupDuration) {
  struct Case {
    const char* name;
    Json microshots;
    Json duration;
    std::optional<QString> error;
  };
  const Case cases[] = {
      {"continuous", shots({{0, 2000}, {2000, 5000}}), 5000, std::nullopt},
      {"integer and decimal zero match", Json::array({{{"startMs", 0.0}, {"endMs", 5000}}}), 5000, std::nullopt},
      {"gap", shots({{0, 2000}, {2500, 5000}}), 5000, kContinuity},
      {"first start is not zero", shots({{100, 2000}, {2000, 5000}}), 5000, kContinuity},
      {"end equals start", shots({{0, 0}}), 0, kContinuity},
      {"overlap", shots({{0, 2000}, {1500, 5000}}), 5000, kContinuity},
      {"end missing", Json::array({{{"startMs", 0}}}), 0, kContinuity},
      {"short of the duration", shots({{0, 2000}, {2000, 4000}}), 5000, kDuration},
      {"decimal end truncates the cursor", shots({{0, 1999.5}, {1999.5, 5000}}), 5000, kContinuity},
      {"decimal end, next start at the truncated cursor", shots({{0, 1999.5}, {1999, 5000}}), 5000, std::nullopt},
      {"no microshots at zero", Json::array(), 0, std::nullopt},
      {"no microshots with a duration", Json::array(), 3000, kDuration},
      {"duration not a number", shots({{0, 2000}}), "2000", kDuration},
  };
  for (const Case& c : cases) {
    const Json group = {{"microshots", c.microshots}, {"targetDurationMs", c.duration}};
    EXPECT_EQ(studioShotTimingError(group, false), c.error) << c.name;
  }
  EXPECT_EQ(studioShotTimingError({{"microshots", shots({{100, 200}})}, {"targetDurationMs", 200}}, true),
            QStringLiteral("微镜头时间必须连续、不重叠，且从零开始。"));
}

TEST(StoryboardRules, DialogueLinesMustLieWithinTheirShot) {
  const Json shot = {{"startMs", 2000}, {"endMs", 4000}};
  struct Case {
    const char* name;
    Json lines;
    bool valid;
  };
  const Case cases[] = {
      {"inside", Json::array({{{"startMs", 2000}, {"endMs", 3000}}}), true},
      {"whole shot", Json::array({{{"startMs", 2000}, {"endMs", 4000}}}), true},
      {"no lines", Json::array(), true},
      {"no end", Json::array({{{"startMs", 2000}}}), false},
      {"no start", Json::array({{{"endMs", 3000}}}), false},
      {"ends at its start", Json::array({{{"startMs", 2500}, {"endMs", 2500}}}), false},
      {"before the shot", Json::array({{{"startMs", 1999}, {"endMs", 3000}}}), false},
      {"after the shot", Json::array({{{"startMs", 3000}, {"endMs", 4001}}}), false},
      {"second line broken", Json::array({{{"startMs", 2000}, {"endMs", 3000}}, {{"startMs", 3000}, {"endMs", "3500"}}}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(studioDialogueLinesValid(shot, c.lines), c.valid) << c.name;
}

TEST(StoryboardRules, ASavedContentCarriesTheConstantsAndDropsLocalKeys) {
  const Json groups = {{{"id", "group-1"}, {"position", 0}, {"title", "One"}, {"custom", 7},
                        {"assetBindings", {{{"bindingKey", "mara-identity"}, {"assetId", "asset-mara"}, {"assetName", "Mara"},
                                            {"promptDescription", "coat"}, {"role", "identity"}}}}}};
  struct Case {
    const char* name;
    Json content;
    Json title;
    Json assumptions;
    Json source;
  };
  const Case cases[] = {
      {"empty content", Json::object(), "Harbor Lights", Json::array(), "rev-script"},
      {"null values", {{"title", nullptr}, {"assumptions", nullptr}, {"sourceScriptRevisionId", nullptr}}, "Harbor Lights",
       Json::array(), "rev-script"},
      {"kept values", {{"title", "Own"}, {"assumptions", {"dusk"}}, {"sourceScriptRevisionId", "rev-old"}, {"storyboardVersion", 3},
                       {"textOnly", false}, {"staticPreviewsGenerated", true}, {"plannerVersion", "x"}},
       "Own", Json::array({"dusk"}), "rev-old"},
  };
  for (const Case& c : cases) {
    const Json out = studioStoryboardContent(c.content, groups, QStringLiteral("Harbor Lights"), "rev-script");
    EXPECT_EQ(out["storyboardVersion"], 1) << c.name;
    EXPECT_EQ(out["plannerVersion"], "storyboard-planner-v1") << c.name;
    EXPECT_EQ(out["textOnly"], true) << c.name;
    EXPECT_EQ(out["staticPreviewsGenerated"], false) << c.name;
    EXPECT_EQ(out["title"], c.title) << c.name;
    EXPECT_EQ(out["assumptions"], c.assumptions) << c.name;
    EXPECT_EQ(out["sourceScriptRevisionId"], c.source) << c.name;
    const Json& group = out["groups"][0];
    EXPECT_FALSE(group.contains("id")) << c.name;
    EXPECT_FALSE(group.contains("position")) << c.name;
    EXPECT_EQ(group["custom"], 7) << c.name;
    EXPECT_EQ(group["assetBindings"][0], (Json{{"bindingKey", "mara-identity"}, {"assetId", "asset-mara"}, {"role", "identity"}}))
        << c.name;
  }
  // Without a script head the source stays null.
  EXPECT_TRUE(studioStoryboardContent(Json::object(), groups, QStringLiteral("T"), nullptr)["sourceScriptRevisionId"].is_null());
}

TEST(StoryboardRules, BindingsAreBuiltInOrderAndKeptOncePerAssetAndRole) {
  const Json mara = {{"id", "asset-mara"}, {"name", "Mara"}, {"stableKey", "mara"},
                     {"currentRevision", {{"id", "asset-rev-1"}, {"definition", {{"description", "In a coat"}}}}}};
  const Json candidates = {{{"status", "candidate"}, {"artifactId", "a0"}}, {{"status", "adopted"}, {"artifactId", "a1"}},
                           {{"status", "adopted"}, {"artifactId", "a2"}}};
  const Json binding = studioAssetBinding(mara, QStringLiteral("identity"), candidates);
  EXPECT_EQ(encodeJsonUtf8(binding),
            encodeJsonUtf8(Json{{"bindingKey", "mara-identity"}, {"assetId", "asset-mara"}, {"assetRevisionId", "asset-rev-1"},
                                {"assetName", "Mara"}, {"promptDescription", "In a coat"}, {"role", "identity"},
                                {"referenceArtifactId", "a1"}, {"exclusions", Json::array()}, {"metadata", Json::object()}}));

  // No adopted candidate: still bound, without a reference; a number key is written as text.
  const Json lamp = {{"id", 5}, {"name", "Lamp"}, {"stableKey", 12}, {"currentRevision", {{"definition", {{"description", 3}}}}}};
  const Json unbound = studioAssetBinding(lamp, QStringLiteral("prop"), Json::array({{{"status", "candidate"}, {"artifactId", "x"}}}));
  EXPECT_TRUE(unbound["referenceArtifactId"].is_null());
  EXPECT_EQ(unbound["bindingKey"], "12-prop");
  EXPECT_EQ(unbound["assetId"], "");
  EXPECT_EQ(unbound["promptDescription"], "");

  Json list = studioAddBinding(nullptr, binding);
  list = studioAddBinding(list, binding);
  EXPECT_EQ(list.size(), 1u);
  list = studioAddBinding(list, studioAssetBinding(mara, QStringLiteral("wardrobe"), candidates));
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["role"], "wardrobe");
}

}  // namespace
}  // namespace vorlix::test
