#include "app/features/studio/studio_workflow_service.h"

#include <QRegularExpression>

#include "tests/studio/studio_fixture.h"
#include "tests/support/standin/media_routes.h"

namespace vorlix::test {
namespace {

class StudioWorkflowTest : public StudioServiceTest {
 protected:
  StudioWorkflowService workflow() const { return service->workflow(); }
};

QString header(const StandInRequest& request, const char* name) { return QString::fromUtf8(request.header(name)); }

TEST_F(StudioWorkflowTest, SegmentsAreEncodedAsUriComponents) {
  struct Case {
    QStringList segments;
    QByteArray rawPath;
  };
  const Case cases[] = {
      {{"projects", "a/b c", "story-workspace"}, "/api/studio/projects/a%2Fb%20c/story-workspace"},
      {{"projects", "x!~*'()", "timeline"}, "/api/studio/projects/x!~*'()/timeline"},
      {{"projects", QStringLiteral("灯?#%"), "renders"}, "/api/studio/projects/%E7%81%AF%3F%23%25/renders"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(studioFailureOf(workflow().loadStudioResource(c.segments)).status, std::optional<int>(404));
    const StandInRequest* request = server().lastRequest("GET");
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->rawPath, c.rawPath);
  }
}

TEST_F(StudioWorkflowTest, GenerateStoryCarriesTheHeaderIdInBothPlaces) {
  StandInStudioProject& project = studioOrg().addProject(QStringLiteral("Dune"), clock.now());
  clock.setMicrosecondsSinceEpoch(1767000000000001);
  const Json callers = {{"baseCandidateId", "c1"}, {"idempotencyKey", "mine"}, {"revisionIntensity", "light"}};
  const Json reply =
      await(workflow().writeStudioResource({"projects", project.id(), "commands", "generate-story"}, callers));
  const StandInRequest* request = server().lastRequest("POST");
  ASSERT_NE(request, nullptr);
  const QString id = header(*request, "idempotency-key");
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^studio-app:1767000000000001:[0-9a-f]{4,32}$")).match(id).hasMatch()) << id.toStdString();
  EXPECT_EQ(encodeJson(request->json),
            QStringLiteral(R"({"baseCandidateId":"c1","idempotencyKey":")") + id + QStringLiteral(R"(","revisionIntensity":"light"})"));
  EXPECT_EQ(callers["idempotencyKey"], "mine");
  EXPECT_EQ(reply["job"]["status"], "queued");

  // Other commands get the header only.
  server().reply("POST", QStringLiteral("/api/studio/projects/{id}/commands/extract-story-assets"), StandInReply::json({{"ok", true}}));
  await(workflow().writeStudioResource({"projects", project.id(), "commands", "extract-story-assets"}, Json::object()));
  const StandInRequest* other = server().lastRequest("POST");
  EXPECT_EQ(encodeJson(other->json), QStringLiteral("{}"));
  EXPECT_TRUE(header(*other, "idempotency-key").startsWith(QStringLiteral("studio-app:")));
}

TEST_F(StudioWorkflowTest, EveryMethodSendsItsBodyDeleteIncluded) {
  server().route("*", QStringLiteral("/api/studio/assets/{id}"), [](const StandInRequest& r) {
    return StandInReply::json({{"method", r.method.toStdString()}, {"echo", r.json}});
  });
  const Json body = {{"projectId", "p1"}, {"expectedRevisionId", "r3"}};
  struct Case {
    StudioWriteMethod method;
    const char* verb;
  };
  for (const Case c : {Case{StudioWriteMethod::post, "POST"}, Case{StudioWriteMethod::put, "PUT"},
                       Case{StudioWriteMethod::patch, "PATCH"}, Case{StudioWriteMethod::del, "DELETE"}}) {
    const Json reply = await(workflow().writeStudioResource({"assets", "a 1"}, body, c.method));
    EXPECT_EQ(reply["method"], c.verb);
    EXPECT_EQ(encodeJson(reply["echo"]), encodeJson(body)) << c.verb;
    const StandInRequest* request = server().lastRequest(c.verb, QStringLiteral("/api/studio/assets/a 1"));
    ASSERT_NE(request, nullptr);
    EXPECT_TRUE(request->hasHeader("idempotency-key"));
  }
}

TEST_F(StudioWorkflowTest, ClientCodesForEmptyDownloadsAndRepliesThatAreNoObject) {
  server().reply("GET", QStringLiteral("/api/studio/projects/{id}/render-outputs/{output}/download"),
                 StandInReply::bytes(QByteArray(), "video/mp4"));
  EXPECT_EQ(studioFailureOf(workflow().downloadStudioFile({"projects", "p", "render-outputs", "o", "download"})).message,
            QStringLiteral("studio_download_failed"));

  server().reply("GET", QStringLiteral("/api/studio/projects/{id}/timeline/interchange"),
                 StandInReply::bytes(QByteArray("EDL"), "text/plain"));
  EXPECT_EQ(await(workflow().downloadStudioFile({"projects", "p", "timeline", "interchange"},
                                                Json({{"format", "edl"}, {"download", "1"}}))),
            QByteArray("EDL"));
  EXPECT_EQ(server().lastRequest("GET")->query.toString(), QStringLiteral("format=edl&download=1"));

  for (const StandInReply& reply : {StandInReply::json(StandInJson::array({1})), StandInReply::empty(204),
                                    StandInReply::text("ok")}) {
    server().reply("GET", QStringLiteral("/api/studio/models"), reply);
    const StudioFailure failure = studioFailureOf(workflow().loadStudioResource({"models"}, Json({{"type", "image"}})));
    EXPECT_EQ(failure.message, QStringLiteral("studio_response_invalid"));
    EXPECT_EQ(failure.status, std::nullopt);
  }
}

TEST_F(StudioWorkflowTest, TheMediaLibrarySendsAGivenCursorEvenWhenEmpty) {
  seedDemoImageGallery(env.platform.state(), org, clock.now());
  const Json first = await(workflow().loadMediaLibrary(std::nullopt));
  EXPECT_EQ(server().lastRequest("GET")->query.toString(), QStringLiteral("kind=image&source=all&limit=24"));
  EXPECT_EQ(first["data"].size(), 24u);
  await(workflow().loadMediaLibrary(QString()));
  EXPECT_EQ(server().lastRequest("GET")->query.toString(), QStringLiteral("kind=image&source=all&limit=24&cursor="));
  const Json second = await(workflow().loadMediaLibrary(QString::fromStdString(first["nextCursor"].get<std::string>())));
  EXPECT_EQ(second["data"].size(), 6u);
}

TEST_F(StudioWorkflowTest, UploadsTheirFormsAndRefuseABadTypeBeforeSending) {
  const Json image = await(workflow().uploadMediaImage(QByteArray("\x89PNG....", 8), QStringLiteral("/tmp/x/look.png"),
                                                       QStringLiteral("image/png")));
  const StandInRequest* upload = server().lastRequest("POST", QStringLiteral("/api/media/uploads"));
  ASSERT_NE(upload, nullptr);
  EXPECT_FALSE(upload->hasHeader("idempotency-key"));
  ASSERT_EQ(upload->parts.size(), 1u);
  EXPECT_EQ(upload->parts[0].filename, QStringLiteral("look.png"));
  EXPECT_EQ(image["storageKey"], image["key"]);
  EXPECT_EQ(image["name"], "look.png");

  server().reply("POST", QStringLiteral("/api/studio/projects/{id}/source-materials/upload"),
                 StandInReply::json({{"textContent", "Once upon a time"}}));
  const Json source = await(workflow().uploadStudioFile({"projects", "p1", "source-materials", "upload"}, "Once",
                                                        Json({{"kind", "novel"}, {"pages", 3}}), QStringLiteral("a.txt"),
                                                        QStringLiteral("text/plain")));
  EXPECT_EQ(source["textContent"], "Once upon a time");
  const StandInRequest* sentSource = server().lastRequest("POST");
  ASSERT_EQ(sentSource->parts.size(), 3u);
  EXPECT_EQ(sentSource->field(QStringLiteral("kind")), QStringLiteral("novel"));
  EXPECT_EQ(sentSource->field(QStringLiteral("pages")), QStringLiteral("3"));
  EXPECT_EQ(sentSource->parts[2].name, QStringLiteral("file"));
  EXPECT_EQ(sentSource->parts[2].contentType, QByteArray("text/plain"));
  EXPECT_TRUE(sentSource->hasHeader("idempotency-key"));

  const std::size_t before = server().requests().size();
  EXPECT_EQ(studioFailureOf(workflow().uploadStudioFile({"projects", "p1", "source-materials", "upload"}, "x", Json::object(),
                                                        QStringLiteral("a.pdf"), QStringLiteral("not a type")))
                .kind,
            QStringLiteral("format"));
  EXPECT_EQ(server().requests().size(), before);
}

// ---- helpers -----------------------------------------------------------------------------------

TEST(StudioHelpers, RowsMapsAndActiveStatuses) {
  const Json array = parseJson(R"([{"a":1},"s",null,{"b":2}])");
  Json rows = studioRows(array);
  ASSERT_EQ(rows.size(), 2u);
  rows[0]["a"] = 9;
  EXPECT_EQ(array[0]["a"], 1);
  EXPECT_TRUE(studioRows(parseJson(R"({"a":1})")).empty());
  EXPECT_TRUE(studioMap(nullptr).empty());
  const Json object = parseJson(R"({"k":"v"})");
  Json copy = studioMap(object);
  copy["k"] = "w";
  EXPECT_EQ(object["k"], "v");

  for (const char* active : {"queued", "leased", "running", "submitted", "polling", "processing", "generating"}) {
    EXPECT_TRUE(studioJobActive(Json(active))) << active;
  }
  for (const Json& inactive : {Json("succeeded"), Json("failed"), Json("cancelled"), Json(""), Json("Running"), Json(3), Json(nullptr)}) {
    EXPECT_FALSE(studioJobActive(inactive)) << inactive.dump();
  }
}

TEST(StudioHelpers, OperationIdsHaveUnpaddedGroupsAndDifferWithinAMicrosecond) {
  EXPECT_EQ(formatStudioOperationId(42, {255u, 0u, 0xFFFFFFFFu, 16u}), QStringLiteral("studio-app:42:ff0ffffffff10"));
  TestClock clock;
  const QString a = studioOperationId(clock);
  const QString b = studioOperationId(clock);
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.startsWith(QStringLiteral("studio-app:") + QString::number(clock.microsecondsSinceEpoch()) + QLatin1Char(':')));
}

}  // namespace
}  // namespace vorlix::test
