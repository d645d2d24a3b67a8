// The report targets of the studio's output: surfaces, references, keys and content texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/core/crypto.h"
#include "app/core/json/json.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/features/studio/tovaro/tovaro_content_reporting.h"

namespace vorlix::test {
namespace {

TovaroJob job(const char* text) { return TovaroJob::fromJson(parseJson(QByteArray(text))); }

TEST(TovaroReportTargets, SurfacesFollowTheJobKind) {
  const struct {
    const char* kind;
    const char* surface;
  } rows[] = {{"image", "image_result"}, {"export", "studio_film"}, {"video", "video_result"},
              {"audio", "video_result"}, {"bundle", "video_result"}, {"jianying", "video_result"}};
  for (const auto& row : rows) {
    Json raw = {{"id", "j1"}, {"kind", row.kind}, {"status", "queued"}};
    const ContentReportTarget target = tovaroReportTarget("org", "p1", TovaroJob::fromJson(raw));
    EXPECT_EQ(target.surface(), QString::fromLatin1(row.surface)) << row.kind;
  }
}

TEST(TovaroReportTargets, ABareJobStillWritesAllTenEntries) {
  const ContentReportTarget target = tovaroReportTarget("org-1", "p1", job(R"({"id":"j1","kind":"video","status":"queued"})"));
  EXPECT_EQ(target.content(),
            QStringLiteral(R"({"source":"tovaro","projectId":"p1","jobId":"j1","kind":"video","shotId":null,)"
                           R"("inputShot":{},"inputShots":[],"sourceJobId":null,"result":{},)"
                           R"("mediaPath":"/api/studio/tovaro/projects/p1/jobs/j1/video"})"));
  EXPECT_EQ(target.reference(), QStringLiteral("tovaro:p1:j1"));
  EXPECT_EQ(target.extraVisibilityKeys(), QStringList{QStringLiteral("tovaro-job:org-1:p1:j1")});
  EXPECT_TRUE(target.storageKeys().isEmpty());
  EXPECT_EQ(target.visibilityKeys().first(), QStringLiteral("tovaro-job:org-1:p1:j1"));
}

TEST(TovaroReportTargets, IdsAreEncodedInTheMediaPathOnly) {
  Json raw = {{"id", "a!(b)"}, {"kind", "video"}, {"status", "succeeded"}, {"shotId", 3},
              {"inputShot", {{"name", "z"}, {"id", 3}}}, {"result", {{"mime", "video/mp4"}, {"b", 1}}}};
  const ContentReportTarget target = tovaroReportTarget("org", QStringLiteral("ep 1/√"), TovaroJob::fromJson(raw));
  const Json content = parseJson(target.content().toUtf8());
  EXPECT_EQ(jsonToQString(content["mediaPath"]),
            QStringLiteral("/api/studio/tovaro/projects/ep%201%2F%E2%88%9A/jobs/a!(b)/video"));
  EXPECT_EQ(jsonToQString(content["projectId"]), QStringLiteral("ep 1/√"));
  EXPECT_EQ(target.reference(), QStringLiteral("tovaro:ep 1/√:a!(b)"));
  EXPECT_EQ(target.extraVisibilityKeys().first(), QStringLiteral("tovaro-job:org:ep 1/√:a!(b)"));
  // The job's own objects keep the order they arrived in.
  EXPECT_EQ(encodeJson(content["inputShot"]), QStringLiteral(R"({"name":"z","id":3})"));
  EXPECT_EQ(encodeJson(content["result"]), QStringLiteral(R"({"mime":"video/mp4","b":1})"));
  EXPECT_EQ(content["shotId"], Json(3));
}

TEST(TovaroReportTargets, CanonicalTextWritesRealsKeysAndNonFiniteNumbers) {
  const struct {
    Json value;
    const char* text;
  } rows[] = {
      {Json(1e20), "100000000000000000000.0"},
      {Json(1e21), "1e+21"},
      {Json(1e-6), "0.000001"},
      {Json(2.5e-7), "2.5e-7"},
      {Json(5.0), "5.0"},
      {Json(std::nan("")), "\"NaN\""},
      {Json(std::numeric_limits<double>::infinity()), "\"Infinity\""},
      {Json(-std::numeric_limits<double>::infinity()), "\"-Infinity\""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(encodeJson(tovaro::reportValue(row.value)), QString::fromUtf8(row.text)) << row.text;
  }
  // UTF-16 order: the surrogate pair of U+1F600 sorts before U+FF5E.
  Json keys = Json::object();
  keys["～"] = 1;
  keys["😀"] = 2;
  keys["a"] = 3;
  EXPECT_EQ(encodeJson(tovaro::reportValue(keys)), QStringLiteral(R"({"a":3,"😀":2,"～":1})"));
  // Lists keep their order; objects inside them are sorted too.
  Json list = Json::array({Json{{"b", 1}, {"a", 2}}, 3});
  EXPECT_EQ(encodeJson(tovaro::reportValue(list)), QStringLiteral(R"([{"a":2,"b":1},3])"));
}

TEST(TovaroReportTargets, TextIdentityFollowsContentNotKeyOrder) {
  const Json a = parseJson(R"({"name":"Lin","description":"A courier","ratio":2.5e-7})");
  const Json b = parseJson(R"({"ratio":2.5e-7,"description":"A courier","name":"Lin"})");
  const Json c = parseJson(R"({"name":"Lin","description":"A courier!","ratio":2.5e-7})");
  const ContentReportTarget ta = tovaroTextReportTarget("org", "p1", "character", a, 4, std::nullopt);
  const ContentReportTarget tb = tovaroTextReportTarget("org", "p1", "character", b, 4, std::nullopt);
  const ContentReportTarget tc = tovaroTextReportTarget("org", "p1", "character", c, 4, std::nullopt);
  EXPECT_EQ(ta.reference(), tb.reference());
  EXPECT_EQ(ta.extraVisibilityKeys(), tb.extraVisibilityKeys());
  EXPECT_EQ(ta.content(), tb.content());
  EXPECT_NE(ta.reference(), tc.reference());
  EXPECT_NE(ta.extraVisibilityKeys(), tc.extraVisibilityKeys());
  const QString digest = sha256Hex(QStringLiteral(R"({"description":"A courier","name":"Lin","ratio":2.5e-7})"));
  EXPECT_EQ(ta.reference(), QStringLiteral("tovaro:p1:character:document:") + digest);
  EXPECT_EQ(ta.extraVisibilityKeys(), QStringList{QStringLiteral("tovaro-text:org:p1:character:document:") + digest});
  EXPECT_EQ(ta.surface(), QStringLiteral("studio_assets"));
  EXPECT_EQ(ta.content(), QStringLiteral(R"({"source":"tovaro","projectId":"p1","projectVersion":4,"kind":"character",)"
                                         R"("sourceJobId":null,"content":{"description":"A courier","name":"Lin",)"
                                         R"("ratio":2.5e-7}})"));
}

TEST(TovaroReportTargets, TextSurfacesAndSourceJobs) {
  const struct {
    const char* kind;
    const char* surface;
  } rows[] = {{"script", "studio_script"}, {"character", "studio_assets"}, {"scene", "studio_assets"},
              {"shot", "studio_storyboard"}, {"caption", "studio_film"}};
  for (const auto& row : rows) {
    const ContentReportTarget target = tovaroTextReportTarget("o", "p", row.kind, Json("text"), 1, QStringLiteral("j9"));
    EXPECT_EQ(target.surface(), QString::fromLatin1(row.surface)) << row.kind;
    EXPECT_TRUE(target.reference().startsWith(QStringLiteral("tovaro:p:") + row.kind + QStringLiteral(":j9:")));
    EXPECT_EQ(parseJson(target.content().toUtf8())["sourceJobId"], Json("j9"));
  }
}

TEST(TovaroReportTargets, AShotCarriesItsJobsKeysAndMedia) {
  const Json shot = parseJson(R"({"name":"Arrival","id":2,"prompt":"Lin lands"})");
  const ContentReportTarget bare = tovaroShotReportTarget("org", "p1", shot, {}, 3, "v2", 7);
  EXPECT_EQ(bare.extraVisibilityKeys().size(), 1);
  EXPECT_EQ(parseJson(bare.content().toUtf8())["media"], Json::array());
  const QString digest = sha256Hex(QStringLiteral(R"({"id":2,"name":"Arrival","prompt":"Lin lands"})"));
  EXPECT_EQ(bare.reference(), QStringLiteral("tovaro:p1:shot:3:v2:2:") + digest);
  EXPECT_EQ(bare.surface(), QStringLiteral("studio_storyboard"));

  std::vector<TovaroJob> jobs{job(R"({"id":"j3","kind":"video","status":"succeeded"})"),
                              job(R"({"id":"j1","kind":"image","status":"succeeded"})"),
                              job(R"({"id":"j2","kind":"video","status":"failed"})")};
  const ContentReportTarget withJobs = tovaroShotReportTarget("org", "p1", shot, jobs, 3, "v2", 7);
  EXPECT_EQ(withJobs.extraVisibilityKeys(),
            (QStringList{QStringLiteral("tovaro-shot:org:p1:3:v2:2:") + digest, QStringLiteral("tovaro-job:org:p1:j3"),
                         QStringLiteral("tovaro-job:org:p1:j1"), QStringLiteral("tovaro-job:org:p1:j2")}));
  const Json content = parseJson(withJobs.content().toUtf8());
  ASSERT_EQ(content["media"].size(), 3u);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(encodeJson(content["media"][i]), tovaroReportTarget("org", "p1", jobs[i]).content());
  }
  QStringList order;
  for (auto it = content.begin(); it != content.end(); ++it) order << QString::fromStdString(it.key());
  EXPECT_EQ(order, (QStringList{"source", "projectId", "projectVersion", "episodeNumber", "episodeVersionId", "kind",
                                "shot", "media"}));
}

}  // namespace
}  // namespace vorlix::test
