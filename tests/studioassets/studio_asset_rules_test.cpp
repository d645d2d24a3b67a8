// The assets section's rules: purposes, adopted visuals, the generation targets and their
// batches, the type of an imported picture and the reader of the upload reply.
#include <gtest/gtest.h>

#include "app/core/net/api_request_exception.h"
#include "app/features/studio/studio_asset_rules.h"

namespace vorlix {
namespace {

Json asset(int n, const char* type = "character") {
  return {{"id", "a" + std::to_string(n)}, {"assetType", type}, {"name", "Asset"},
          {"currentRevision", {{"id", "r" + std::to_string(n)}, {"definition", Json::object()}}}};
}

TEST(StudioAssetRules, PurposeFollowsTheType) {
  const struct {
    Json type;
    const char* purpose;
  } rows[] = {{"character", "identity_face"}, {"scene", "scene_canon"},         {"prop", "prop_canon"},
              {"style", "cinematic_anchor"},  {"vehicle", "cinematic_anchor"}, {7, "cinematic_anchor"}};
  for (const auto& row : rows) {
    EXPECT_EQ(studioAssetPurpose({{"assetType", row.type}}), QString::fromLatin1(row.purpose)) << row.type.dump();
  }
}

TEST(StudioAssetRules, TargetsLeaveOutStylesAdoptedAndActiveAssets) {
  const Json assets = Json::array({asset(1), asset(2, "scene"), asset(3, "style"), asset(4, "prop"), asset(5), "junk"});
  const Json candidates = {
      {"a1", {{"candidates", Json::array({{{"status", "failed"}}, {{"status", "adopted"}}})}}},
      {"a2", {{"candidates", Json::array({{{"status", "generating"}}})}}},
      {"a4", {{"candidates", Json::array({{{"status", "succeeded"}}})}}},
  };
  EXPECT_TRUE(studioHasAdoptedVisual(candidates, QStringLiteral("a1")));
  EXPECT_FALSE(studioHasAdoptedVisual(candidates, QStringLiteral("a4")));
  EXPECT_FALSE(studioHasAdoptedVisual(candidates, QStringLiteral("missing")));
  const Json targets = studioVisualTargets(assets, candidates);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0]["id"], "a4");
  EXPECT_EQ(targets[1]["id"], "a5");
}

TEST(StudioAssetRules, FortyFiveTargetsGoInBatchesOfTwentyTwentyAndFive) {
  Json assets = Json::array();
  for (int i = 0; i < 45; ++i) assets.push_back(asset(i, i % 2 ? "scene" : "character"));
  const std::vector<Json> batches = studioCandidateBatches(studioVisualTargets(assets, Json::object()));
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 20u);
  EXPECT_EQ(batches[1].size(), 20u);
  EXPECT_EQ(batches[2].size(), 5u);
  EXPECT_EQ(batches[1][0], Json({{"assetId", "a20"}, {"assetRevisionId", "r20"}, {"purpose", "identity_face"}}));
  EXPECT_EQ(batches[2][4]["assetId"], "a44");
  EXPECT_TRUE(studioCandidateBatches(Json::array()).empty());
}

TEST(StudioAssetRules, TheMediaTypeFollowsTheLowerCasedName) {
  const struct {
    const char* name;
    const char* type;
  } rows[] = {{"A.PNG", "image/png"}, {"b.webp", "image/webp"}, {"a.gif", "image/jpeg"},
              {"a.jpeg", "image/jpeg"}, {"noext", "image/jpeg"}};
  for (const auto& row : rows) {
    EXPECT_EQ(studioImportMediaType(QString::fromLatin1(row.name)), QString::fromLatin1(row.type)) << row.name;
  }
}

TEST(StudioAssetRules, TheUploadReplyGivesStorageKeyElseKey) {
  const struct {
    Json reply;
    const char* key;  // null: the import fails
  } rows[] = {{{{"storageKey", "s"}, {"key", "k"}}, "s"},
              {{{"key", "k"}}, "k"},
              {{{"storageKey", ""}, {"key", "k"}}, "k"},
              {{{"storageKey", 3}}, nullptr},
              {Json::object(), nullptr},
              {Json::array(), nullptr}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply.dump());
    if (row.key) {
      EXPECT_EQ(studioUploadStorageKey(row.reply), QString::fromLatin1(row.key));
    } else {
      try {
        studioUploadStorageKey(row.reply);
        ADD_FAILURE() << "no failure";
      } catch (const ApiRequestException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("studio_visual_import_failed"));
      }
    }
  }
}

TEST(StudioAssetRules, BindingsKeepFourKeys) {
  const Json bindings = Json::array({{{"artifactId", "x"}, {"role", "face"}, {"extra", 1}}, 5});
  EXPECT_EQ(studioReducedBindings(bindings),
            Json::array({{{"artifactId", "x"}, {"role", "face"}, {"influence", nullptr}, {"rightsDeclaration", nullptr}}}));
}

}  // namespace
}  // namespace vorlix
