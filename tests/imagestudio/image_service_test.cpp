// The image service against the stand-in platform.
#include <gtest/gtest.h>

#include <QImage>

#include "app/core/errors.h"
#include "app/core/reports/content_report_target.h"
#include "app/core/text/app_strings.h"
#include "app/features/image/image_page_rules.h"
#include "tests/imagestudio/image_studio_fixture.h"
#include "tests/support/standin/content_report_routes.h"
#include "tests/support/standin/image_routes.h"

namespace vorlix {
namespace {

using test::StandInFault;
using test::StandInJson;
using test::StandInMediaJobCourse;
using test::StandInReply;
using test::StandInRequest;

// Keeps the order of the list, so the comparisons below check the order of the presets as well as
// their names.
QStringList namesOfPresets(const QList<ImageOutputPreset>& presets) {
  QStringList names;
  for (const ImageOutputPreset& preset : presets) names.append(preset.name);
  return names;
}

// A test scripts the server through answer(), media() or the platform state, calls the service,
// then reads the recorded request with last() or countOf(). failureOf() returns the message of a
// failed call and leaves its status and payload in lastFailureStatus and lastFailurePayload, so
// read those before the next failureOf().
class ImageServiceTest : public test::ImageStudioFixture {
 protected:
  // Sets the id and leaves the other fields at their defaults. That is enough for
  // createGeneration, since the bodies checked below carry nothing of the model but its id.
  ImageModelInfo model(const char* id) {
    ImageModelInfo info;
    info.id = QString::fromLatin1(id);
    return info;
  }
  // Creates a studio job with a plain body.
  QString createJob(const QString& prompt = QStringLiteral("a lighthouse"), int count = 1) {
    Json params = Json::object();
    // The size chosen here shows up twice in the success test: as the 1024x1536 images of the
    // finished job and as the params of the gallery template.
    params["output_size"] = "portrait";
    Json references = Json::parse(R"([{"storageKey":"uploads/demo-1.png"}])");
    // Repeated calls send the same request id. ScriptedEndsOfJobs still counts on a new job from
    // each call, with its own course.
    return test::await(service->createGeneration(model("vorlix-image-1"), ImageScenario::textToImage, prompt, params,
                                                 references, count, QStringLiteral("mobile-image-1-text_to_image"),
                                                 std::nullopt));
  }
  // Polls until the job leaves "running" (at most `limit` polls).
  ImageGenerationStatus pollUntilDone(const QString& id, int limit = 10) {
    ImageGenerationStatus status;
    // Polling moves the job on, so there is no wait between the requests. A job that is still
    // running after the last poll is returned with status "running" and not as an error, so
    // callers must check the status. Any other status, even an empty one, ends the loop at once.
    for (int i = 0; i < limit; ++i) {
      status = test::await(service->loadGeneration(id));
      if (status.status != QLatin1String("running")) break;
    }
    return status;
  }
};

// ---- access and models ------------------------------------------------------------------------------

TEST_F(ImageServiceTest, AccessComesFromTheCurrentPlan) {
  EXPECT_TRUE(test::await(service->loadAccess()).allowed());
  ASSERT_EQ(countOf("GET", "/api/plans/current"), 1);
  EXPECT_EQ(QString::fromUtf8(last("GET", "/api/plans/current")->header("x-org-id")), orgId);

  // This points into the server's own state, so the changes below are seen by the next request.
  // loadAccess must therefore ask the server again and not keep its first answer.
  test::StandInPlan* plan = platform.state().planFor(orgId);
  plan->hasActiveSubscription = false;
  plan->hasModelPackageAccess = false;
  plan->deniedReason = QStringLiteral("expired");
  // A lapsed subscription, missing package access and a denied reason together do not close the
  // workspace. Turning off the menu.image flag does, as the next lines show.
  EXPECT_TRUE(test::await(service->loadAccess()).allowed());
  plan->menus["menu.image"] = false;
  const ImageWorkspaceAccess off = test::await(service->loadAccess());
  EXPECT_FALSE(off.menuEnabled);
  EXPECT_FALSE(off.allowed());
}

TEST_F(ImageServiceTest, AMissingBodyReadsAsAnEmptyObject) {
  // With no body there is no menu flag to read, and a missing flag counts as off. The denied
  // reason stays nullopt, so a caller can tell "no reason given" from an empty text.
  answer("GET", "/api/plans/current", StandInReply::empty(200));
  const ImageWorkspaceAccess access = test::await(service->loadAccess());
  EXPECT_FALSE(access.menuEnabled);
  EXPECT_EQ(access.deniedReason, std::nullopt);
  // Text that is not JSON, sent with status 200, is not an error either: the model list just comes
  // out empty.
  answer("GET", "/api/media/models", StandInReply::text("not json", 200));
  EXPECT_TRUE(test::await(service->loadModels()).isEmpty());
}

TEST_F(ImageServiceTest, TheSeededModelsInReplyOrder) {
  const QList<ImageModelInfo> models = test::await(service->loadModels());
  // The lines below index up to models[3], so a wrong count has to end the test here and not run
  // past the end of the list.
  ASSERT_EQ(models.size(), 4);
  EXPECT_EQ(models[0].id, "vorlix-image-1");
  EXPECT_TRUE(models[0].isDefault);
  EXPECT_FALSE(models[0].supportsScenario(ImageScenario::iconMaker));
  EXPECT_FALSE(models[0].supportsScenario(ImageScenario::productReshoot));
  EXPECT_EQ(namesOfPresets(models[0].outputPresets()), (QStringList{"square", "landscape", "portrait", "auto"}));
  // The seed is editable, as the next check shows, but it has no default value. It is left out of
  // the defaults and not sent as null.
  EXPECT_EQ(encodeJson(models[0].defaultParameterValues()), R"({"quality":"medium"})");
  QStringList editable;
  for (const ImageParameter& p : models[0].editableParameters()) editable.append(p.name);
  EXPECT_EQ(editable, (QStringList{"quality", "seed"}));
  // 4294967295 is 2^32 - 1, which is above the range of a signed 32-bit int. A limit read as int
  // would be lost, while a double holds it exactly.
  EXPECT_EQ(models[0].parameters[4].maximum, 4294967295.0);

  EXPECT_EQ(models[1].id, "vorlix-icon");
  EXPECT_TRUE(models[1].supportsScenario(ImageScenario::iconMaker));
  EXPECT_FALSE(models[1].supportsScenario(ImageScenario::textToImage));
  EXPECT_TRUE(models[1].supportsTransparentBackground);
  EXPECT_TRUE(models[1].supportsReferenceImage);
  EXPECT_EQ(models[1].maxReferenceImages, 4);  // sent as the text "4"
  EXPECT_EQ(namesOfPresets(outputPresetsFor(&models[1], ImageScenario::iconMaker, "feature_illustration")),
            (QStringList{"square", "wide", "standard"}));

  EXPECT_EQ(models[2].id, "vorlix-styling");
  EXPECT_TRUE(models[2].supportsScenario(ImageScenario::virtualStyling));
  // The two calls differ in the scenario alone, yet one gives "classic_portrait" and the other
  // "square". The default preset therefore depends on the scenario and not just on the model.
  EXPECT_EQ(defaultOutputPresetFor(&models[2], ImageScenario::virtualStyling, "app_icon")->name, "classic_portrait");
  EXPECT_EQ(defaultOutputPresetFor(&models[2], ImageScenario::productReshoot, "app_icon")->name, "square");

  EXPECT_EQ(models[3].id, "demo-frame");
  // The first model is marked as default too, so the flag does not name a single model. The two
  // cover different scenarios: this one supports productReshoot and the first does not.
  EXPECT_TRUE(models[3].isDefault);
  EXPECT_TRUE(models[3].supportsScenario(ImageScenario::productReshoot));
  EXPECT_FALSE(models[3].supportsScenario(ImageScenario::textToImage));
}

TEST_F(ImageServiceTest, ModelsWithoutAnIdAndOtherShapesAreLeftOut) {
  // Of the four entries, the empty id, the bare number and the object without an id are dropped,
  // which leaves "flux".
  answer("GET", "/api/media/models",
         StandInReply::json(StandInJson::parse(R"({"models":{"image":[{"id":""},{"id":"flux"},3,{"label":"x"}]}})")));
  const QList<ImageModelInfo> models = test::await(service->loadModels());
  ASSERT_EQ(models.size(), 1);
  // A bare id is enough for a usable model: the label falls back to the id, a missing scenario
  // list means that all scenarios are supported, and one reference image is allowed.
  EXPECT_EQ(models[0].label, "flux");
  for (ImageScenario scenario : imageScenarios()) EXPECT_TRUE(models[0].supportsScenario(scenario));
  EXPECT_EQ(models[0].maxReferenceImages, 1);

  // Four wrong shapes: a list where the "models" object belongs, an object where the "image" list
  // belongs, no "models" key, and a list as the whole reply. They must give an empty list and not
  // throw.
  for (const char* body : {R"({"models":[]})", R"({"models":{"image":{}}})", R"({})", R"([])"}) {
    SCOPED_TRACE(body);
    answer("GET", "/api/media/models", StandInReply::json(StandInJson::parse(body)));
    EXPECT_TRUE(test::await(service->loadModels()).isEmpty());
  }
}

// ---- gallery ------------------------------------------------------------------------------------------

TEST_F(ImageServiceTest, TheGalleryPagesByCursor) {
  const ImageArtifactPage first = test::await(service->loadArtifacts());
  const StandInRequest* sent = last("GET", "/api/media/artifacts");
  ASSERT_NE(sent, nullptr);
  // Compared as one text, so the order of the parameters counts too. The first page has no cursor
  // parameter.
  EXPECT_EQ(sent->query.toString(), "limit=24&source=all&kind=image");
  ASSERT_EQ(first.items.size(), 24);
  EXPECT_TRUE(first.hasMore);
  // The cursor is dereferenced further down, so a missing one must stop the test here.
  ASSERT_TRUE(first.nextCursor);
  EXPECT_EQ(first.items[0].storageKey, "generated/demo-1.png");
  EXPECT_EQ(first.items[0].sourceType, "generated");
  EXPECT_TRUE(first.items[0].canApplyTemplate());
  // The prefix stops at the hyphen, so the size of the image is checked and the colour after it is
  // left open.
  EXPECT_TRUE(first.items[0].url.startsWith(platform.baseUrl().toString() + "/images/solid/1024x1024-"));
  EXPECT_EQ(first.items[2].sourceType, "uploaded");
  EXPECT_EQ(first.items[2].modelLabel, std::nullopt);

  const ImageArtifactPage second = test::await(service->loadArtifacts(first.nextCursor));
  EXPECT_EQ(last("GET", "/api/media/artifacts")->queryValue("cursor"), *first.nextCursor);
  // The seeded gallery holds 30 images, so a page of 24 leaves 6 for the second. The last page has
  // no cursor, and that goes together with hasMore being false.
  EXPECT_EQ(second.items.size(), 6);
  EXPECT_FALSE(second.hasMore);
  EXPECT_EQ(second.nextCursor, std::nullopt);

  // An empty cursor means the first page. The parameter must be left out altogether, since
  // "cursor=" would still send a value to the server.
  test::await(service->loadArtifacts(QString()));
  EXPECT_FALSE(last("GET", "/api/media/artifacts")->hasQuery("cursor"));
}

TEST_F(ImageServiceTest, TheGalleryKeepsOnlyImagesWithAUrl) {
  // Entry b falls out for its empty URL, c because it is a video, and "e" because it is not an
  // object. Entry d shows that the type check is case-sensitive: "IMAGE/PNG" does not pass as an
  // image.
  answer("GET", "/api/media/artifacts", StandInReply::json(StandInJson::parse(R"({"data":[
      {"storage_key":"a","url":"https://cdn/a.png","mime_type":"image/png"},
      {"storage_key":"b","url":"","mime_type":"image/png"},
      {"storage_key":"c","url":"https://cdn/c.mp4","mime_type":"video/mp4"},
      {"storage_key":"d","url":"https://cdn/d.png","mime_type":"IMAGE/PNG"},
      "e",
      {"storage_key":"f","url":"https://cdn/f.webp","mime_type":"image/webp"}],
      "hasMore":"true","nextCursor":""})")));
  const ImageArtifactPage page = test::await(service->loadArtifacts());
  ASSERT_EQ(page.items.size(), 2);
  EXPECT_EQ(page.items[0].storageKey, "a");
  EXPECT_EQ(page.items[1].storageKey, "f");
  // The reply held the text "true" and not a boolean, and that reads as false. The empty cursor
  // becomes nullopt, so a caller does not ask for another page with it.
  EXPECT_FALSE(page.hasMore);
  EXPECT_EQ(page.nextCursor, std::nullopt);

  // Without a "data" list the rest of the reply is not used either. hasMore was true and the
  // cursor was "c", yet the page comes back as a final, empty one, so paging stops.
  answer("GET", "/api/media/artifacts", StandInReply::json(StandInJson::parse(R"({"hasMore":true,"nextCursor":"c"})")));
  const ImageArtifactPage empty = test::await(service->loadArtifacts());
  EXPECT_TRUE(empty.items.isEmpty());
  EXPECT_FALSE(empty.hasMore);
  EXPECT_EQ(empty.nextCursor, std::nullopt);
}

TEST_F(ImageServiceTest, DeletingSendsTheKeyAsOneQueryComponent) {
  test::StandInMediaArtifact odd;
  // The key holds the characters that have a meaning in a URL. Left unescaped, "&" would start a
  // second parameter and "#" would cut off the rest of the key. The expected target has "/" as
  // %2F, the space as %20, "&" as %26, "=" as %3D and "#" as %23.
  odd.storageKey = QStringLiteral("uploads/a b&c=d#e.png");
  odd.path = QStringLiteral("/images/solid/8x8-ff0000.png");
  odd.sourceType = QStringLiteral("uploaded");
  // The server must know the key before the delete, or it would answer 404 as it does for
  // "nothing" below.
  media().gallery(orgId).push_back(odd);
  test::await(service->deleteArtifact(odd.storageKey));
  const StandInRequest* sent = last("DELETE", "/api/media/artifacts");
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->target, "/api/media/artifacts?storage_key=uploads%2Fa%20b%26c%3Dd%23e.png");
  EXPECT_EQ(media().artifact(orgId, odd.storageKey), nullptr);

  // The server's refusals come through the client unchanged.
  EXPECT_EQ(failureOf(service->deleteArtifact(QStringLiteral("generated/demo-4.png"))), "This image cannot be deleted");
  EXPECT_EQ(lastFailureStatus, 403);
  EXPECT_EQ(failureOf(service->deleteArtifact(QStringLiteral("nothing"))), "No such artifact");
  EXPECT_EQ(lastFailureStatus, 404);
}

TEST_F(ImageServiceTest, StorageUrlsOfKnownKeys) {
  // An empty key list is answered without a request, which the count of 0 proves.
  EXPECT_TRUE(test::await(service->loadStorageUrls({})).isEmpty());
  EXPECT_EQ(countOf("POST", "/api/media/storage-urls"), 0);

  const QMap<QString, QString> urls = test::await(
      service->loadStorageUrls({QStringLiteral("generated/demo-1.png"), QStringLiteral("unknown")}));
  EXPECT_EQ(encodeJson(last("POST", "/api/media/storage-urls")->json), R"({"keys":["generated/demo-1.png","unknown"]})");
  // A key that the server does not know is missing from the result and does not fail the call.
  // Callers must be ready for fewer URLs than keys.
  ASSERT_EQ(urls.size(), 1);
  EXPECT_TRUE(urls.value("generated/demo-1.png").startsWith(platform.baseUrl().toString() + "/images/solid/"));

  answer("POST", "/api/media/storage-urls",
         StandInReply::json(StandInJson::parse(R"({"urls":{"a":"https://a","b":5,"c":null,"d":""}})")));
  const QMap<QString, QString> mixed = test::await(service->loadStorageUrls({QStringLiteral("a")}));
  // The number and the null are dropped, but the empty text of "d" is kept. A key being present
  // does not mean that its URL can be used.
  EXPECT_EQ(mixed, (QMap<QString, QString>{{"a", "https://a"}, {"d", ""}}));
  // A list in place of the "urls" object gives an empty map and no failure.
  answer("POST", "/api/media/storage-urls", StandInReply::json(StandInJson::parse(R"({"urls":["a"]})")));
  EXPECT_TRUE(test::await(service->loadStorageUrls({QStringLiteral("a")})).isEmpty());
}

// ---- uploads and analysis ------------------------------------------------------------------------------

TEST_F(ImageServiceTest, AnUploadIsKeptServedAndJoinsTheGallery) {
  const QByteArray png = test::encodeStandInImage(test::solidStandInImage(QSize(4, 4), Qt::red), "png");
  // The name is passed as a full local path, and the request carries just its last part,
  // "bag.png". The user's folder names stay on the device.
  const UploadedReferenceImage uploaded = test::await(
      service->uploadReference(png, QStringLiteral("image/png"), QStringLiteral("/home/me/Pictures/bag.png")));
  const StandInRequest* sent = last("POST", "/api/media/uploads");
  ASSERT_NE(sent, nullptr);
  ASSERT_EQ(sent->parts.size(), 1u);
  EXPECT_EQ(sent->parts[0].name, "file");
  EXPECT_EQ(sent->parts[0].filename, "bag.png");
  EXPECT_EQ(sent->parts[0].contentType, "image/png");
  EXPECT_EQ(sent->parts[0].data, png);

  EXPECT_EQ(uploaded.storageKey, "uploads/1/bag.png");
  EXPECT_EQ(uploaded.mimeType, "image/png");
  EXPECT_EQ(uploaded.name, "bag.png");
  EXPECT_EQ(uploaded.size, png.size());
  ASSERT_TRUE(uploaded.previewUrl);
  // Loading the preview URL gives back the very bytes that were sent, so the upload was stored
  // unchanged.
  EXPECT_EQ(test::await(service->loadImageBytes(*uploaded.previewUrl)), png);

  const ImageArtifactPage page = test::await(service->loadArtifacts());
  // The new upload comes first, ahead of the seeded images.
  EXPECT_EQ(page.items[0].storageKey, uploaded.storageKey);
  EXPECT_EQ(page.items[0].sourceType, "uploaded");
}

TEST_F(ImageServiceTest, UploadsCheckTheMimeTypeAndTheReply) {
  const QByteArray bytes("abc");
  // A type without a slash and a parameter without a value are both refused before anything is
  // sent. The count of 0 below checks that no request was made.
  EXPECT_THROW(test::await(service->uploadReference(bytes, QStringLiteral("png"), QStringLiteral("a.png"))), FormatException);
  EXPECT_THROW(test::await(service->uploadReference(bytes, QStringLiteral("image/png; x"), QStringLiteral("a.png"))),
               FormatException);
  EXPECT_EQ(countOf("POST", "/api/media/uploads"), 0);

  // The type is normalized before it is sent: outer spaces go, "Image/PNG" becomes lower case, and
  // one space follows the semicolon. The value "a b" keeps its quotes, which it needs because it
  // contains a space.
  test::await(service->uploadReference(bytes, QStringLiteral(" Image/PNG ; q=\"a b\""), QStringLiteral("a.png")));
  EXPECT_EQ(last("POST", "/api/media/uploads")->parts[0].contentType, "image/png; q=\"a b\"");

  // The HTTP call succeeds here, but without a storage key the upload is of no use, so the service
  // itself raises the failure. It carries the reply as its payload and has no HTTP status, since
  // no error status was received.
  answer("POST", "/api/media/uploads", StandInReply::json(StandInJson::parse(R"({"key":"","name":"a.png"})")));
  EXPECT_EQ(failureOf(service->uploadReference(bytes, QStringLiteral("image/png"), QStringLiteral("a.png"))),
            "Image upload failed");
  EXPECT_EQ(encodeJson(lastFailurePayload), R"({"key":"","name":"a.png"})");
  EXPECT_EQ(lastFailureStatus, std::nullopt);
}

TEST_F(ImageServiceTest, AnAnalysisStartsAndIsPolled) {
  // The size of 0 and the missing preview URL do not matter here: the material in the body below
  // carries the type, storage key, MIME type and name, and no size or preview.
  const UploadedReferenceImage reference{"uploads/demo-1.png", "image/png", "reference-1.png", 0, std::nullopt};
  const QString id = test::await(service->createVirtualStylingAnalysis(QStringLiteral("zh"),
                                                                       QStringLiteral("virtual_styling_model"), reference));
  EXPECT_EQ(encodeJson(last("POST", "/api/media/analyze")->json),
            R"({"purpose":"virtual_styling_model","locale":"zh","materials":[{"type":"image","storageKey":"uploads/demo-1.png","mimeType":"image/png","name":"reference-1.png"}]})");
  // Each poll moves the analysis on by a step: the first one sees it running and the second gets
  // the result. Another poll added between them would break the checks that follow.
  EXPECT_EQ(test::await(service->loadMaterialAnalysis(id)).status, "running");
  const MaterialAnalysisStatus done = test::await(service->loadMaterialAnalysis(id));
  EXPECT_EQ(done.status, "succeeded");
  ASSERT_TRUE(done.virtualStyling);
  EXPECT_EQ(encodeJson(*done.virtualStyling), R"({"adultAssessment":"supported_adult"})");

  // Queue the course before the analysis is created, so that the next one takes it. This one has
  // failed by its first poll, and a failed analysis brings no styling data.
  media().nextAnalysisCourses.push_back({0, true, nullptr});
  const QString failing = test::await(service->createVirtualStylingAnalysis(QStringLiteral("en"),
                                                                            QStringLiteral("virtual_styling_product"), reference));
  const MaterialAnalysisStatus failed = test::await(service->loadMaterialAnalysis(failing));
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.virtualStyling, std::nullopt);

  // The id is one path segment.
  answer("GET", "/api/media/analyze/{id}", StandInReply::json({{"status", "running"}}));
  // The raw path is checked because a decoded path would hide the difference. An unescaped slash
  // would split the id in two and address another route.
  test::await(service->loadMaterialAnalysis(QStringLiteral("a/b c")));
  EXPECT_EQ(server().lastRequest()->rawPath, "/api/media/analyze/a%2Fb%20c");
}

TEST_F(ImageServiceTest, AnAnalysisWithoutAnIdFailsToStart) {
  const UploadedReferenceImage reference{"k", "image/png", "a.png", 0, std::nullopt};
  // An empty id, a number and no id at all end in the same failure. The 5 is not turned into the
  // text "5".
  for (const char* body : {R"({"id":""})", R"({"id":5})", R"({})"}) {
    SCOPED_TRACE(body);
    answer("POST", "/api/media/analyze", StandInReply::json(StandInJson::parse(body)));
    EXPECT_EQ(failureOf(service->createVirtualStylingAnalysis(QStringLiteral("en"), QStringLiteral("p"), reference)),
              "Image analysis failed to start");
    EXPECT_EQ(encodeJson(lastFailurePayload), body);
  }
}

// ---- image bytes and reports ---------------------------------------------------------------------------

TEST_F(ImageServiceTest, ImageBytesByTheFormOfTheirAddress) {
  const QByteArray png = test::encodeStandInImage(test::solidStandInImage(QSize(2, 2), Qt::blue), "png");
  // A data URL carries its bytes itself, so the expected result is the decoded payload.
  EXPECT_EQ(test::await(service->loadImageBytes(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()))),
            png);

  const QString http = platform.url(QStringLiteral("/images/solid/16x16-00ff00.png")).toString();
  const QImage green = QImage::fromData(test::await(service->loadImageBytes(http)));
  EXPECT_EQ(green.size(), QSize(16, 16));
  EXPECT_EQ(countOf("GET", "/images/solid/16x16-00ff00.png"), 1);
  EXPECT_FALSE(last("GET", "/images/solid/16x16-00ff00.png")->hasHeader("authorization"));  // the cache's plain client
  test::await(service->loadImageBytes(http));
  EXPECT_EQ(countOf("GET", "/images/solid/16x16-00ff00.png"), 1);  // then from disk

  // An address that starts with a slash belongs to the platform, so it goes through the API client
  // with the user's authorization. The absolute URL above went out without it, which keeps the
  // credentials from going to other hosts.
  const QImage red = QImage::fromData(test::await(service->loadImageBytes(QStringLiteral("/images/solid/8x8-ff0000.png"))));
  EXPECT_EQ(red.size(), QSize(8, 8));
  EXPECT_TRUE(last("GET", "/images/solid/8x8-ff0000.png")->hasHeader("authorization"));  // through the API client

  // These include schemes that are not supported, a data URL with no payload, a relative path
  // without its leading slash, an empty address and a local file. The last one does have a
  // payload, but its type is not an image. They all end in the same message.
  for (const char* url : {"ftp://h/x.png", "data:image/png;base64,", "images/x.png", "", "file:///etc/hosts",
                          "/images/empty/x.png", "data:text/plain;base64,QUJD"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(failureOf(service->loadImageBytes(QString::fromLatin1(url))), "Image download failed");
  }
  // The message is already fit for the user, so friendlyError passes it on as it is.
  EXPECT_EQ(friendlyError(std::make_exception_ptr(ApiRequestException("Image download failed")), englishStrings),
            "Image download failed");
}

TEST_F(ImageServiceTest, AReportNamesTheImageByItsStorageKey) {
  // The caller makes the report id, and the request must carry that same id.
  const QString reportId = newContentReportId();
  test::await(service->reportImage(QStringLiteral("generated/demo-1.png"), reportId,
                                   QStringLiteral("sexual_content"), QStringLiteral("details")));
  const StandInRequest* sent = last("POST", "/api/content-reports");
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->json.value("surface", ""), "image_result");
  EXPECT_EQ(sent->json.value("reference", ""), "image_generation");
  EXPECT_EQ(sent->json.value("id", ""), reportId.toStdString());
  // The content is a string that itself holds JSON, not a nested object, so it is compared as
  // text.
  EXPECT_EQ(sent->json.value("content", ""), R"({"storage_key":"generated/demo-1.png"})");
  // A report also hides the image for this account and organization. The server keeps it under
  // "media:" followed by the storage key.
  const QStringList hidden = platform.state().feature<test::StandInContentReports>().hiddenKeys(
      platform.state().accountByEmail(test::kDemoEmail)->id, orgId);
  EXPECT_TRUE(hidden.contains("media:generated/demo-1.png"));
}

// ---- generation jobs -----------------------------------------------------------------------------------

TEST_F(ImageServiceTest, GenerationBodiesSendTheirKeysInOrder) {
  Json params = Json::object();
  // "quality" is set before "output_size", which is not alphabetical order. The expected body
  // keeps that order, so a JSON type that sorts its keys would fail here.
  params["quality"] = "high";
  params["output_size"] = "square";
  const Json references = Json::parse(R"([{"storageKey":"k1","role":"product_primary"},{"storageKey":"k2","role":"model_identity"}])");
  ImageGenerationExtras extras;
  extras.locale = QStringLiteral("zh");
  extras.presetKeys = {QStringLiteral("lighting")};
  // The size and the inline preview are there to show that they stay out of the body.
  // promptMaterials below holds just the storage key, MIME type and name.
  extras.promptReferences = {{"uploads/1/a.png", "image/png", "a.png", 3, QStringLiteral("data:image/png;base64,AA")}};
  const QString id = test::await(service->createGeneration(
      model("vorlix-styling"), ImageScenario::virtualStyling, QStringLiteral("warm"), params, references, 2,
      QStringLiteral("mobile-image-5-b:0"), Json::parse(R"({"version":1,"mode":"create"})"), extras));
  EXPECT_EQ(id, "gen-1");
  EXPECT_EQ(encodeJson(last("POST", "/api/media/generations")->json),
            R"({"requestId":"mobile-image-5-b:0","promptMaterials":[{"storageKey":"uploads/1/a.png","mimeType":"image/png","name":"a.png"}],"locale":"zh","model":"vorlix-styling","scenario":"virtual_styling","prompt":"warm","presetKeys":["lighting"],"scenarioConfig":{"version":1,"mode":"create"},"references":[{"storageKey":"k1","role":"product_primary"},{"storageKey":"k2","role":"model_identity"}],"count":2,"params":{"quality":"high","output_size":"square"}})");

  // Without extras and a scenario config, the keys promptMaterials, locale, presetKeys and
  // scenarioConfig are left out and not sent as null. The empty prompt, references and params are
  // still sent.
  test::await(service->createGeneration(model("vorlix-image-1"), ImageScenario::textToImage, QString(), Json::object(),
                                        Json::array(), 1, QStringLiteral("r"), std::nullopt));
  EXPECT_EQ(encodeJson(last("POST", "/api/media/generations")->json),
            R"({"requestId":"r","model":"vorlix-image-1","scenario":"text_to_image","prompt":"","references":[],"count":1,"params":{}})");
}

TEST_F(ImageServiceTest, AReplyWithoutAJobIdFailsToStart) {
  // A job without a usable id could not be polled, so each of these replies counts as a failed
  // start, even the one that says "queued". The id 12 is a number and is not converted.
  for (const char* body : {R"({"id":""})", R"({"status":"queued"})", R"({"id":12})"}) {
    SCOPED_TRACE(body);
    answer("POST", "/api/media/generations", StandInReply::json(StandInJson::parse(body)));
    EXPECT_EQ(failureOf(service->createGeneration(model("m"), ImageScenario::textToImage, QStringLiteral("p"),
                                                  Json::object(), Json::array(), 1, QStringLiteral("r"), std::nullopt)),
              "Image generation failed to start");
    EXPECT_EQ(encodeJson(lastFailurePayload), body);
  }
  // An empty body is read as an empty object, which is why the payload below is "{}".
  answer("POST", "/api/media/generations", StandInReply::empty(200));
  EXPECT_EQ(failureOf(service->createGeneration(model("m"), ImageScenario::textToImage, QStringLiteral("p"), Json::object(),
                                                Json::array(), 1, QStringLiteral("r"), std::nullopt)),
            "Image generation failed to start");
  EXPECT_EQ(encodeJson(lastFailurePayload), "{}");
}

TEST_F(ImageServiceTest, AJobSucceedsAfterItsPollsAndItsImagesJoinTheGallery) {
  const QString id = createJob(QStringLiteral("a lighthouse"), 2);
  // Without a scripted course, a job reports "running" twice and succeeds on the third poll. The
  // polls drive the job here and not the clock, so their number matters.
  EXPECT_EQ(test::await(service->loadGeneration(id)).status, "running");
  EXPECT_EQ(test::await(service->loadGeneration(id)).status, "running");
  const ImageGenerationStatus done = test::await(service->loadGeneration(id));
  EXPECT_EQ(done.status, "succeeded");
  ASSERT_EQ(done.results.size(), 2);
  EXPECT_TRUE(done.results[0].url.startsWith(platform.baseUrl().toString() + "/images/solid/1024x1536-"));
  // The key is made of the job id and the image's place in the job, counted from 1. With a count
  // of 2 the second image is generated/gen-1-2.png.
  EXPECT_EQ(done.results[0].storageKey, "generated/gen-1-1.png");
  EXPECT_TRUE(done.results[0].thumbnailUrl);
  const QImage image = QImage::fromData(test::await(service->loadImageBytes(done.results[1].url)));
  EXPECT_EQ(image.size(), QSize(1024, 1536));

  test::await(service->loadGeneration(id));  // a repeated poll adds nothing more
  const ImageArtifactPage page = test::await(service->loadArtifacts());
  // The new images stand ahead of the seeded ones and keep the order of the job's results.
  EXPECT_EQ(page.items[0].storageKey, "generated/gen-1-1.png");
  EXPECT_EQ(page.items[1].storageKey, "generated/gen-1-2.png");
  EXPECT_EQ(page.items[2].storageKey, "generated/demo-1.png");
  ASSERT_TRUE(page.items[0].canApplyTemplate());
  // A reference into the page, so it is valid just as long as the page is. The check above makes
  // sure that there is a template to refer to.
  const ImageGenerationTemplate& t = *page.items[0].generationTemplate;
  EXPECT_EQ(t.prompt, "a lighthouse");
  // The template describes the whole request, so its count is 2 although this gallery item is a
  // single image.
  EXPECT_EQ(t.count, 2);
  EXPECT_EQ(t.references.size(), 1);
  EXPECT_EQ(encodeJson(t.params), R"({"output_size":"portrait"})");
}

TEST_F(ImageServiceTest, ScriptedEndsOfJobs) {
  struct Case {
    StandInMediaJobCourse course;
    const char* status;
    std::optional<QString> error;
    std::optional<QString> code;
  };
  StandInMediaJobCourse failing;
  failing.end = StandInMediaJobCourse::End::fail;
  failing.runningPolls = 1;
  failing.error = QStringLiteral("Safety check failed");
  failing.errorCode = QStringLiteral("content_blocked");
  StandInMediaJobCourse reconciling;
  // This end reaches the app as "failed" with neither an error text nor a code, so callers cannot
  // rely on either being set for a failed job.
  reconciling.end = StandInMediaJobCourse::End::reconcile;
  reconciling.runningPolls = 0;
  StandInMediaJobCourse never;
  // A job that does not end makes pollUntilDone use up its limit of 5 and return "running".
  never.end = StandInMediaJobCourse::End::never;
  StandInMediaJobCourse empty;
  empty.runningPolls = 0;
  // One result has no URL and the other has an empty one. Both are dropped, so a job can succeed
  // and still give an empty result list.
  empty.data = StandInJson::array({StandInJson::object(), {{"url", ""}}});
  const Case cases[] = {
      {failing, "failed", QStringLiteral("Safety check failed"), QStringLiteral("content_blocked")},
      {reconciling, "failed", std::nullopt, std::nullopt},
      {never, "running", std::nullopt, std::nullopt},
      {empty, "succeeded", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The course is queued before createJob runs, so the new job picks it up.
    media().nextJobCourses.push_back(c.course);
    const ImageGenerationStatus status = pollUntilDone(createJob(), 5);
    EXPECT_EQ(status.status, c.status);
    EXPECT_EQ(status.error, c.error);
    EXPECT_EQ(status.errorCode, c.code);
    EXPECT_TRUE(status.results.isEmpty());
  }
  EXPECT_EQ(test::await(service->loadArtifacts()).items[0].storageKey, "generated/demo-1.png");  // nothing joined

  // A prompt marker picks the end too (for a person trying the app).
  EXPECT_EQ(pollUntilDone(createJob(QStringLiteral("a cat [fail]"))).error, "The image could not be generated.");
}

TEST_F(ImageServiceTest, ABase64OnlyResultBecomesADataUrlWithItsStorageKey) {
  StandInMediaJobCourse inline64;
  inline64.runningPolls = 0;
  // The result has no URL, just the image data. The service puts "data:image/png;base64," in front
  // of it, which gives an address that loadImageBytes can read, and keeps the storage key next to
  // it.
  inline64.data = StandInJson::parse(R"([{"b64_json":"iVBORw0KGgo=","storage_key":"generated/inline.png"}])");
  media().nextJobCourses.push_back(inline64);
  const ImageGenerationStatus status = test::await(service->loadGeneration(createJob()));
  ASSERT_EQ(status.results.size(), 1);
  EXPECT_EQ(status.results[0].url, "data:image/png;base64,iVBORw0KGgo=");
  EXPECT_EQ(status.results[0].storageKey, "generated/inline.png");
  EXPECT_EQ(status.results[0].thumbnailUrl, std::nullopt);
}

TEST_F(ImageServiceTest, TheJobIdIsOnePathSegmentAndFailuresPassThrough) {
  answer("GET", "/api/media/generations/{id}", StandInReply::empty(200));
  const ImageGenerationStatus none = test::await(service->loadGeneration(QStringLiteral("g/1 2")));
  EXPECT_EQ(server().lastRequest()->rawPath, "/api/media/generations/g%2F1%202");
  // A reply without a body gives an empty status and not "running", so a loop like pollUntilDone
  // would stop on it.
  EXPECT_EQ(none.status, "");
  EXPECT_TRUE(none.results.isEmpty());

  server().injectFault("GET", "/api/media/generations/{id}", StandInFault::httpError(500, {{"error", "boom"}}, 1));
  // The message is the text of the "error" field in the reply, and the HTTP status stays with it.
  EXPECT_EQ(failureOf(service->loadGeneration(QStringLiteral("g"))), "boom");
  EXPECT_EQ(lastFailureStatus, 500);
}

TEST_F(ImageServiceTest, TheChatsBodyStillGetsItsOneImage) {
  Json body = Json::object();
  body["model"] = "gemini-2.5-flash-image";
  body["prompt"] = "a red fox";
  const test::StandInRequest* sent = nullptr;
  // Posted through the plain API client because the service would add a request id, a scenario,
  // references and a count. This body has just a model and a prompt, and the server must still
  // accept it.
  const ApiResponse created = test::await(api->post(QStringLiteral("/api/media/generations"), body));
  sent = last("POST", "/api/media/generations");
  ASSERT_NE(sent, nullptr);
  const QString id = jsonToQString(created.data["id"]);
  const ImageGenerationStatus status = pollUntilDone(id);
  ASSERT_EQ(status.results.size(), 1);
  EXPECT_TRUE(status.results[0].url.contains("/images/solid/512x512-"));
  // An image made this way has no storage key and does not join the gallery, as the next line
  // checks.
  EXPECT_EQ(status.results[0].storageKey, std::nullopt);
  EXPECT_EQ(test::await(service->loadArtifacts()).items[0].storageKey, "generated/demo-1.png");
}

// ---- icon export -----------------------------------------------------------------------------------------

TEST_F(ImageServiceTest, AnIconExportCarriesItsNameAndType) {
  const ImageExportFile file =
      test::await(service->exportIcon(QStringLiteral("png"), QStringLiteral("256"), QStringLiteral("generated/demo-5.png")));
  // The size is passed as the text "256" and sent as a number. "original" further down stays a
  // text, so the type of this field depends on its value.
  EXPECT_EQ(encodeJson(media().iconExportRequests.back()), R"({"storageKey":"generated/demo-5.png","format":"png","size":256})");
  EXPECT_EQ(file.fileName, "demo-5-256.png");
  EXPECT_EQ(file.mimeType, "image/png");
  EXPECT_EQ(QImage::fromData(file.bytes).size(), QSize(256, 256));

  const ImageExportFile svg =
      test::await(service->exportIcon(QStringLiteral("svg"), QStringLiteral("original"), QStringLiteral("generated/demo-5.png")));
  EXPECT_EQ(encodeJson(media().iconExportRequests.back()),
            R"({"storageKey":"generated/demo-5.png","format":"svg","size":"original"})");
  EXPECT_EQ(svg.mimeType, "image/svg+xml");
  EXPECT_TRUE(svg.bytes.contains("<svg"));

  // A size that is neither a number nor "original" is refused with a FormatException.
  EXPECT_THROW(test::await(service->exportIcon(QStringLiteral("png"), QStringLiteral("big"), QStringLiteral("k"))),
               FormatException);
}

TEST_F(ImageServiceTest, ExportFileNamesFromTheHeaders) {
  using Headers = QList<QPair<QByteArray, QByteArray>>;
  struct Case {
    Headers headers;
    // Used twice: it is the requested format, and it supplies the ending and the type when the
    // headers give none. With no headers, "webp" leads to icon-maker.webp and image/webp.
    const char* format;
    const char* name;
    const char* type;
  };
  // A name loses its folders at both kinds of slash, so "../a\b.png" becomes b.png. If nothing is
  // left, as with "folder/", the name is icon-maker plus the format. An empty X-Export-Filename
  // gives way to Content-Disposition. Escapes that cannot be decoded, such as "%zz" or bytes that
  // are not UTF-8, leave the text as it was. A Content-Type in the reply is kept even when it is
  // not an image type; without one, svg gives "image/svg" and not "image/svg+xml".
  const Case cases[] = {
      {{{"Content-Disposition", "attachment; filename*=UTF-8''my%20icon.svg"}, {"Content-Type", "image/svg+xml"}},
       "svg", "my icon.svg", "image/svg+xml"},
      {{{"X-Export-Filename", "../a\\b.png"}}, "png", "b.png", "image/png"},
      {{}, "webp", "icon-maker.webp", "image/webp"},
      {{}, "svg", "icon-maker.svg", "image/svg"},
      {{{"Content-Disposition", "attachment; FILENAME=\"dir/logo.png\""}}, "png", "logo.png", "image/png"},
      {{{"Content-Disposition", "attachment; filename='x.webp'; filename*=UTF-8''y.webp"}}, "webp", "x.webp", "image/webp"},
      {{{"X-Export-Filename", ""}, {"Content-Disposition", "inline; filename=c%zz.png"}}, "png", "c%zz.png", "image/png"},
      {{{"X-Export-Filename", "folder/"}}, "png", "icon-maker.png", "image/png"},
      {{{"Content-Disposition", "inline; filename*=UTF-8''%FF%FE.png"}}, "png", "%FF%FE.png", "image/png"},
      {{{"Content-Disposition", "inline; filename*=UTF-8''%E5%9B%BE%E6%A0%87.png"}}, "png", "图标.png", "image/png"},
      {{{"Content-Disposition", "attachment"}, {"Content-Type", "application/octet-stream"}}, "png", "icon-maker.png",
       "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case, so the headers of one case do not carry over to the next.
    media().iconExportHeaders = c.headers;
    const ImageExportFile file = test::await(
        service->exportIcon(QString::fromLatin1(c.format), QStringLiteral("64"), QStringLiteral("generated/demo-5.png")));
    // The expected name has to be read as UTF-8, because one case has Chinese characters that
    // Latin-1 would turn into other letters.
    EXPECT_EQ(file.fileName, QString::fromUtf8(c.name));
    EXPECT_EQ(file.mimeType, QString::fromLatin1(c.type));
    EXPECT_FALSE(file.bytes.isEmpty());
  }
}

TEST_F(ImageServiceTest, AnEmptyExportFails) {
  // The status and the type look like a success, but a file of zero bytes would be useless to the
  // user, so it counts as a failure. A 204 reply below ends the same way.
  answer("POST", "/api/media/icon-exports", StandInReply::bytes(QByteArray(), "image/png"));
  EXPECT_EQ(failureOf(service->exportIcon(QStringLiteral("png"), QStringLiteral("original"), QStringLiteral("k"))),
            "Icon export failed");
  answer("POST", "/api/media/icon-exports", StandInReply::empty(204));
  EXPECT_EQ(failureOf(service->exportIcon(QStringLiteral("png"), QStringLiteral("original"), QStringLiteral("k"))),
            "Icon export failed");
}

}  // namespace
}  // namespace vorlix
