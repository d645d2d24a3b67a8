// The video service against the stand-in platform.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/errors.h"
#include "app/core/theme/appearance_controller.h"
#include "app/platform/system/system_appearance.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/standin/image_routes.h"
#include "tests/video/video_fixture.h"

namespace vorlix {
namespace {

using test::StandInFault;
using test::StandInJson;
using test::StandInReply;
using test::StandInRequest;
using test::StandInVideoJobCourse;

// Calls the video service, waits for each answer, and checks both the parsed result and the
// request that went out. Replies come from the platform's seeded data, which calls in the same
// test can change, or from answer(), which sets a fixed reply for a route from then on. Request
// bodies are compared as exact text, so the order of keys counts as well as their values.
// failureOf() returns the message of a failed call, and lastFailurePayload and lastFailureStatus
// then describe that failure until the next one. The final test leaves the fixture aside and
// builds the application root itself.
class VideoServiceTest : public test::VideoFixture {
 protected:
  // Loads the catalog at each call, so it sends requests of its own. If the model is missing, the
  // failure is recorded and an empty model returned, since ADD_FAILURE does not end the test.
  VideoModelInfo demoVideo() {
    const VideoModelCatalog catalog = test::await(service->loadCatalog());
    for (const VideoModelInfo& model : catalog.videoModels) {
      if (model.id == QLatin1String("demo-video")) return model;
    }
    ADD_FAILURE() << "no demo-video";
    return {};
  }
  QByteArray lastBody(const char* method, const char* path) {
    // A missing request gives a readable text in place of a null dereference, so the comparison in
    // the test fails and shows what happened.
    const StandInRequest* sent = last(method, path);
    return sent ? sent->body : QByteArray("(nothing sent)");
  }
  // Starts a job with a first frame and no last frame and returns its id. What the job then does
  // is decided by the course queued before this call, if there is one.
  QString startJob(const QString& prompt = QStringLiteral("a bag")) {
    Json values = Json::object();
    values["duration"] = 5;
    return test::await(service->createGeneration(demoVideo(), values, QStringLiteral("uploads/demo-1.png"), std::nullopt,
                                                 prompt, QStringLiteral("mobile-video-7")));
  }
};

// ---- access, catalog and templates ---------------------------------------------------------------

TEST_F(VideoServiceTest, AccessFollowsTheVideoMenu) {
  EXPECT_TRUE(test::await(service->loadAccess()).allowed());
  // Changes the plan on the platform itself, so the second loadAccess() shows that access is read
  // again and not remembered from the first.
  platform.state().planFor(orgId)->menus["menu.video"] = false;
  EXPECT_FALSE(test::await(service->loadAccess()).allowed());
  // A successful reply without a body counts as the menu being off, not as a failure.
  answer("GET", "/api/plans/current", StandInReply::empty(200));
  EXPECT_FALSE(test::await(service->loadAccess()).menuEnabled);
}

TEST_F(VideoServiceTest, TheSeededCatalog) {
  const VideoModelCatalog catalog = test::await(service->loadCatalog());
  ASSERT_EQ(catalog.videoModels.size(), 1);  // "demo-motion" needs an input video
  const VideoModelInfo& model = catalog.videoModels[0];
  EXPECT_EQ(model.id, "demo-video");
  EXPECT_TRUE(model.isDefault);
  EXPECT_TRUE(model.supportsAudioGeneration);
  EXPECT_TRUE(model.supportsEndFrame());
  EXPECT_EQ(model.primaryImageParameter()->name, "first_frame");
  // The text also fixes the order of the parameters, which later appears in the job's body.
  EXPECT_EQ(encodeJson(model.defaultParameterValues()), R"({"duration":5,"aspect_ratio":"9:16","generate_audio":false})");
  // With a second key given, the slots hold both frames; the job bodies further down show that
  // last_frame is left out when there is none.
  EXPECT_EQ(encodeJson(model.imageSlots(QStringLiteral("a"), QStringLiteral("b"))), R"({"first_frame":"a","last_frame":"b"})");
  ASSERT_TRUE(catalog.preferredFrameModel());
  EXPECT_EQ(catalog.preferredFrameModel()->id, "demo-frame");
  EXPECT_EQ(catalog.frameModels.size(), 4);

  // Text that is not JSON under status 200 costs the catalog its frame models, but loadCatalog()
  // still succeeds, so a broken frame list does not block the page's video models.
  answer("GET", "/api/media/models", StandInReply::text("oops", 200));
  EXPECT_TRUE(test::await(service->loadCatalog()).frameModels.isEmpty());
}

TEST_F(VideoServiceTest, TemplatesAndOnePrompt) {
  const QList<VideoEffectTemplate> templates = test::await(service->loadEffectTemplates());
  // The target has no query here: the list is asked for without prompts, and so the template's
  // prompt below is empty. A prompt is fetched for one template at a time.
  EXPECT_EQ(last("GET", "/api/media/video-effect-templates")->target, "/api/media/video-effect-templates");
  ASSERT_EQ(templates.size(), 2);
  EXPECT_EQ(templates[0].id, "tpl-glow");
  EXPECT_EQ(templates[0].textLineLimit, 2);
  ASSERT_TRUE(templates[0].previewUrl);
  EXPECT_TRUE(templates[0].previewUrl->endsWith("/images/solid/480x270-f59e0b.png"));
  EXPECT_EQ(templates[0].prompt, std::nullopt);
  EXPECT_EQ(templates[1].previewUrl, std::nullopt);
  EXPECT_EQ(templates[1].textLineLimit, 0);

  const std::optional<QString> prompt = test::await(service->loadEffectTemplatePrompt(QStringLiteral("tpl-spin")));
  EXPECT_EQ(last("GET", "/api/media/video-effect-templates")->query.toString(), "templateId=tpl-spin&includePrompt=true");
  EXPECT_EQ(prompt, "The product turns once on a turntable.");
  // An id the platform does not know gives no prompt and no failure.
  EXPECT_EQ(test::await(service->loadEffectTemplatePrompt(QStringLiteral("unknown"))), std::nullopt);

  // Of the four entries the first has no name, the second no id and the last is a bare string.
  // Just "b" is left, so the list has size 1.
  answer("GET", "/api/media/video-effect-templates", StandInReply::json(StandInJson::parse(R"({"templates":[
      {"id":"a","name":"","prompt":"x"},{"id":"","name":"n"},{"id":"b","name":"n","prompt":"other"},"c"]})")));
  EXPECT_EQ(test::await(service->loadEffectTemplates()).size(), 1);
  EXPECT_EQ(test::await(service->loadEffectTemplatePrompt(QStringLiteral("a"))), std::nullopt);  // dropped: no name
  // With no usable entry the result is an empty list and not an error.
  answer("GET", "/api/media/video-effect-templates", StandInReply::json({{"templates", {{"id", "x"}}}}));
  EXPECT_TRUE(test::await(service->loadEffectTemplates()).isEmpty());
}

TEST_F(VideoServiceTest, AStalledTemplateReplyTimesOutOnce) {
  // The fault stays in place for both calls below, so each of them runs into its own timeout.
  server().injectFault("GET", "/api/media/video-effect-templates", StandInFault::stall());
  EXPECT_EQ(failureOf(service->loadEffectTemplates()), "Connection timed out");
  // One request after the failure shows that the call was not repeated. The count runs on through
  // the test, so 2 further down means one more request for the second call.
  EXPECT_EQ(countOf("GET", "/api/media/video-effect-templates"), 1);
  EXPECT_EQ(failureOf(service->loadEffectTemplatePrompt(QStringLiteral("tpl-glow"))), "Connection timed out");
  EXPECT_EQ(countOf("GET", "/api/media/video-effect-templates"), 2);
}

// ---- pages --------------------------------------------------------------------------------------------

TEST_F(VideoServiceTest, HistoryPagesBySix) {
  // A null cursor asks for the first page and is left out of the query. The jobs come newest
  // first, so the eight seeded ones split into six and two, from demo-vid-8 down to demo-vid-1.
  const VideoHistoryPage first = test::await(service->loadHistoryPage(QString()));
  EXPECT_EQ(last("GET", "/api/media/video-generations")->query.toString(), "limit=6");
  ASSERT_EQ(first.jobs.size(), 6);
  EXPECT_EQ(first.jobs[0].id, "demo-vid-8");
  EXPECT_TRUE(first.jobs[0].createdAt);
  EXPECT_TRUE(first.hasMore);
  const VideoHistoryPage second = test::await(service->loadHistoryPage(first.nextCursor));
  // The cursor is passed back just as the first page gave it. It is dereferenced here, so the
  // first page must have had one.
  EXPECT_EQ(last("GET", "/api/media/video-generations")->queryValue("cursor"), *first.nextCursor);
  EXPECT_EQ(second.jobs.size(), 2);
  EXPECT_EQ(second.jobs[1].id, "demo-vid-1");
  EXPECT_EQ(second.jobs[0].durationSeconds, 5);
  EXPECT_FALSE(second.hasMore);
  // The last page has no cursor, which agrees with hasMore being false.
  EXPECT_EQ(second.nextCursor, std::nullopt);
}

TEST_F(VideoServiceTest, ArtifactPagesHoldImagesAndVideos) {
  // A limit of 6 is given here, while the call for the rest leaves it out and gets the default of
  // 24.
  const MediaArtifactPage page = test::await(service->loadArtifactPage(std::nullopt, 6));
  EXPECT_EQ(last("GET", "/api/media/artifacts")->query.toString(), "limit=6&source=all");
  ASSERT_EQ(page.artifacts.size(), 6);
  EXPECT_TRUE(page.artifacts[0].isVideo());
  EXPECT_EQ(page.artifacts[0].storageKey, "generated/demo-vid-8.mp4");
  EXPECT_TRUE(page.artifacts[3].isImage());
  EXPECT_EQ(page.artifacts[5].source, "uploaded");
  EXPECT_TRUE(page.hasMore);

  const MediaArtifactPage rest = test::await(service->loadArtifactPage(page.nextCursor));
  EXPECT_EQ(last("GET", "/api/media/artifacts")->query.toString(), "limit=24&source=all&cursor=" + *page.nextCursor);
  EXPECT_EQ(rest.artifacts.size(), 24);
  // There is still more after 6 + 24 artifacts, so the seeded gallery holds over 30.
  EXPECT_TRUE(rest.hasMore);
  // Fetches the artifact's URL through the shared client, to show that it leads to real MP4 data:
  // "ftyp" and its brand stand near the start of such a file.
  const QByteArray bytes = test::await(api->getBytes(page.artifacts[0].url)).bytes;
  EXPECT_TRUE(bytes.contains("ftypmp42"));
}

// ---- video jobs ----------------------------------------------------------------------------------------

TEST_F(VideoServiceTest, TheBodyOfAJobWithoutATemplate) {
  Json values = Json::object();
  values["duration"] = 5;
  const QString id = test::await(service->createGeneration(demoVideo(), values, QStringLiteral("k1"), std::nullopt,
                                                           QString(), QStringLiteral("mobile-video-1")));
  EXPECT_EQ(id, "vid-1");
  // Without a template the empty prompt is still sent, and the flag that turns native audio off is
  // added to the params although the caller did not give it. With no end frame, last_frame is
  // absent rather than null.
  EXPECT_EQ(lastBody("POST", "/api/media/video-generations"),
            R"({"model":"demo-video","prompt":"","params":{"duration":5,"__studio_disable_native_audio":true},"image_slots":{"first_frame":"k1"},"requestId":"mobile-video-1"})");

  // The caller's false does not survive: the body still says true. The key keeps the place it got
  // here, between duration and aspect_ratio, because the object keeps the order of insertion.
  values["__studio_disable_native_audio"] = false;
  values["aspect_ratio"] = "9:16";
  test::await(service->createGeneration(demoVideo(), values, QStringLiteral("k1"), QStringLiteral("k2"),
                                        QStringLiteral("orbit"), QStringLiteral("mobile-video-2")));
  EXPECT_EQ(lastBody("POST", "/api/media/video-generations"),
            R"({"model":"demo-video","prompt":"orbit","params":{"duration":5,"__studio_disable_native_audio":true,"aspect_ratio":"9:16"},"image_slots":{"first_frame":"k1","last_frame":"k2"},"requestId":"mobile-video-2"})");
}

TEST_F(VideoServiceTest, TheBodyOfATemplateJob) {
  Json values = Json::object();
  values["duration"] = 5;
  test::await(service->createGeneration(demoVideo(), values, QStringLiteral("k1"), std::nullopt, QString(),
                                        QStringLiteral("mobile-video-3"), QStringLiteral("tpl-spin")));
  // A template job differs in three ways: it names the template, it has no "prompt" key, and the
  // flag for native audio is not added. An empty prompt and an empty text list leave their keys
  // out altogether.
  EXPECT_EQ(lastBody("POST", "/api/media/video-generations"),
            R"({"model":"demo-video","templateId":"tpl-spin","params":{"duration":5},"image_slots":{"first_frame":"k1"},"requestId":"mobile-video-3"})");

  // A value that the caller sets for audio reaches the body unchanged when a template is used.
  values["generate_audio"] = true;
  test::await(service->createGeneration(demoVideo(), values, QStringLiteral("k1"), std::nullopt, QStringLiteral("glow"),
                                        QStringLiteral("mobile-video-4"), QStringLiteral("tpl-glow"),
                                        {QStringLiteral("Spring sale"), QStringLiteral("50% off")}));
  EXPECT_EQ(lastBody("POST", "/api/media/video-generations"),
            R"({"model":"demo-video","templateId":"tpl-glow","templatePrompt":"glow","templateText":["Spring sale","50% off"],"params":{"duration":5,"generate_audio":true},"image_slots":{"first_frame":"k1"},"requestId":"mobile-video-4"})");
}

TEST_F(VideoServiceTest, AReplyWithoutAJobIdFailsToStart) {
  // The id must be a string with something in it: a number, an empty string and a missing key all
  // fail in the same way.
  for (const char* body : {R"({"id":12})", R"({"id":""})", R"({})"}) {
    SCOPED_TRACE(body);
    answer("POST", "/api/media/video-generations", StandInReply::json(StandInJson::parse(body)));
    EXPECT_EQ(failureOf(service->createGeneration(demoVideo(), Json::object(), QStringLiteral("k"), std::nullopt, QString(),
                                                  QStringLiteral("r"))),
              "Video generation failed to start");
    EXPECT_EQ(encodeJson(lastFailurePayload), body);
    // The request itself succeeded, so there is no HTTP status to report; the payload above keeps
    // the reply for whoever handles the failure.
    EXPECT_EQ(lastFailureStatus, std::nullopt);
  }
}

TEST_F(VideoServiceTest, AJobRunsThenSucceedsAndJoinsTheGallery) {
  const QString id = startJob();
  // Each load counts as one poll and moves the job on. By default it reports "running" twice and
  // has ended at the third, so an extra load here would shift the expectations below.
  EXPECT_EQ(test::await(service->loadGeneration(id)).status, "running");
  EXPECT_EQ(test::await(service->loadGeneration(id)).status, "running");
  const VideoGenerationStatus done = test::await(service->loadGeneration(id));
  EXPECT_EQ(done.status, "succeeded");
  ASSERT_EQ(done.results.size(), 1);
  EXPECT_EQ(done.results[0].storageKey, "generated/vid-1.mp4");
  EXPECT_TRUE(done.results[0].downloadUrl);
  // The finished video stands first in the gallery and, on the next line, its job first in the
  // history, ahead of the seeded ones.
  EXPECT_EQ(test::await(service->loadArtifactPage()).artifacts[0].storageKey, "generated/vid-1.mp4");
  EXPECT_EQ(test::await(service->loadHistoryPage()).jobs[0].id, id);
}

TEST_F(VideoServiceTest, ScriptedJobFailures) {
  // Courses wait in a queue and a new job takes the next one, so each must be pushed before its
  // startJob(). With runningPolls at 0 the first load already shows the end.
  StandInVideoJobCourse failing;
  failing.end = StandInVideoJobCourse::End::fail;
  failing.runningPolls = 0;
  failing.error = QStringLiteral("The video provider rejected the generated audio for copyright reasons.");
  video().nextJobCourses.push_back(failing);
  const VideoGenerationStatus failed = test::await(service->loadGeneration(startJob()));
  EXPECT_EQ(failed.status, "failed");
  // The status object recognises this case from the error text, so the wording above matters.
  EXPECT_TRUE(failed.isTemplateAudioCopyrightFailure());

  StandInVideoJobCourse missing;
  missing.end = StandInVideoJobCourse::End::notFound;
  video().nextJobCourses.push_back(missing);
  // A job that is missing or unavailable makes the load itself fail, with the platform's message
  // and status. A job that failed, as above, is a normal answer whose status says so.
  EXPECT_EQ(failureOf(service->loadGeneration(startJob())), "No such video job");
  EXPECT_EQ(lastFailureStatus, 404);

  StandInVideoJobCourse unavailable;
  unavailable.end = StandInVideoJobCourse::End::unavailable;
  video().nextJobCourses.push_back(unavailable);
  EXPECT_EQ(failureOf(service->loadGeneration(startJob())), "The video provider is unavailable");
  EXPECT_EQ(lastFailureStatus, 503);

  // An empty body gives an empty status and no results, which is neither a success nor a thrown
  // failure.
  answer("GET", "/api/media/video-generations/{id}", StandInReply::empty(200));
  const VideoGenerationStatus none = test::await(service->loadGeneration(QStringLiteral("x")));
  EXPECT_EQ(none.status, "");
  EXPECT_TRUE(none.results.isEmpty());
}

TEST_F(VideoServiceTest, JobIdsAreOneEncodedSegmentOnEveryJobPath) {
  // The slash and the space are the point of this id: unencoded, the slash would split it into two
  // path segments and the request would reach another route.
  const QString id = QStringLiteral("a/b c");
  answer("GET", "/api/media/video-generations/{id}", StandInReply::json({{"status", "running"}}));
  answer("DELETE", "/api/media/video-generations/{id}", StandInReply::json({{"deleted", true}}));
  answer("GET", "/api/media/generations/{id}", StandInReply::json({{"status", "running"}}));
  test::await(service->loadGeneration(id));
  // The raw path is compared because a decoded one would read "a/b c" whether or not the id had
  // been encoded.
  EXPECT_EQ(server().lastRequest()->rawPath, "/api/media/video-generations/a%2Fb%20c");
  test::await(service->deleteGeneration(id));
  EXPECT_EQ(server().lastRequest()->method, "DELETE");
  EXPECT_EQ(server().lastRequest()->rawPath, "/api/media/video-generations/a%2Fb%20c");
  test::await(service->loadKeyframeGeneration(id));
  EXPECT_EQ(server().lastRequest()->rawPath, "/api/media/generations/a%2Fb%20c");
}

TEST_F(VideoServiceTest, DeletingAJobTakesItOutOfTheHistory) {
  test::await(service->deleteGeneration(QStringLiteral("demo-vid-8")));
  EXPECT_EQ(test::await(service->loadHistoryPage()).jobs[0].id, "demo-vid-7");
  // The job is already gone, so deleting it a second time is refused by the platform. Deletion is
  // not silently repeatable.
  EXPECT_EQ(failureOf(service->deleteGeneration(QStringLiteral("demo-vid-8"))), "No such video job");
}

// ---- keyframes ----------------------------------------------------------------------------------------

TEST_F(VideoServiceTest, KeyframeJobsAreReadAsVideoStatuses) {
  const VideoModelCatalog catalog = test::await(service->loadCatalog());
  // The optional is dereferenced without a check, which relies on the seeded catalog having a
  // frame model.
  const video::ImageModelInfo frame = *catalog.preferredFrameModel();
  const QString id = test::await(service->createKeyframeGeneration(frame, QStringLiteral("portrait"),
                                                                   QStringLiteral("the bag, opening frame"),
                                                                   QStringLiteral("uploads/demo-1.png"),
                                                                   QStringLiteral("mobile-frame-last-2-99"), QStringLiteral("last")));
  // The role "last" does not appear in the body; the test after this one shows it in the failure
  // message. The product photo goes along as a reference by its storage key, and one picture is
  // asked for.
  EXPECT_EQ(lastBody("POST", "/api/media/generations"),
            R"({"requestId":"mobile-frame-last-2-99","model":"demo-frame","scenario":"product_reshoot","prompt":"the bag, opening frame","references":[{"storageKey":"uploads/demo-1.png"}],"count":1,"params":{"output_size":"portrait"}})");
  VideoGenerationStatus status;
  // The number of loads is capped at five so that a job that never succeeds cannot hang the test;
  // the check on the results then fails instead.
  for (int i = 0; i < 5 && status.status != QLatin1String("succeeded"); ++i) status = test::await(service->loadKeyframeGeneration(id));
  ASSERT_EQ(status.results.size(), 1);
  EXPECT_EQ(status.results[0].storageKey, "generated/gen-1-1.png");
  // "portrait" was sent as the output size and comes back as a picture of 1024x1536.
  EXPECT_TRUE(status.results[0].url.contains("/images/solid/1024x1536-"));

  // Unlike the image studio's reader: no data URL from inline data, "reconciling" kept.
  test::StandInMediaJobCourse inline64;
  // The two courses are taken in the order they are pushed, so the first job gets the inline data
  // and the second the reconciling end. Swapping the two creations below would swap their results.
  inline64.runningPolls = 0;
  inline64.data = StandInJson::parse(R"([{"b64_json":"iVBOR","storage_key":"k"}])");
  media().nextJobCourses.push_back(inline64);
  test::StandInMediaJobCourse reconciling;
  reconciling.end = test::StandInMediaJobCourse::End::reconcile;
  reconciling.runningPolls = 0;
  media().nextJobCourses.push_back(reconciling);
  const QString first = test::await(service->createKeyframeGeneration(frame, QStringLiteral("square"), QStringLiteral("p"),
                                                                      QStringLiteral("k"), QStringLiteral("r1"), QStringLiteral("first")));
  const QString second = test::await(service->createKeyframeGeneration(frame, QStringLiteral("square"), QStringLiteral("p"),
                                                                       QStringLiteral("k"), QStringLiteral("r2"), QStringLiteral("first")));
  const VideoGenerationStatus inlineOnly = test::await(service->loadKeyframeGeneration(first));
  EXPECT_EQ(inlineOnly.status, "succeeded");
  // The entry has inline data and a storage key but no URL, so it is dropped while the job still
  // counts as succeeded.
  EXPECT_TRUE(inlineOnly.results.isEmpty());
  EXPECT_EQ(test::await(service->loadKeyframeGeneration(second)).status, "reconciling");
}

TEST_F(VideoServiceTest, AKeyframeReplyWithoutAnIdNamesItsRole) {
  answer("POST", "/api/media/generations", StandInReply::json({{"status", "queued"}}));
  // Built by hand so that the test needs no catalog; the scripted reply does not depend on the
  // model.
  const video::ImageModelInfo frame{"demo-frame", "Demo Frame", true, true};
  EXPECT_EQ(failureOf(service->createKeyframeGeneration(frame, QStringLiteral("square"), QStringLiteral("p"), QStringLiteral("k"),
                                                        QStringLiteral("r"), QStringLiteral("first"))),
            "first frame generation failed to start");
  EXPECT_EQ(failureOf(service->createKeyframeGeneration(frame, QStringLiteral("square"), QStringLiteral("p"), QStringLiteral("k"),
                                                        QStringLiteral("r"), QStringLiteral("last"))),
            "last frame generation failed to start");
  // The payload belongs to the most recent failure, the one for the last frame.
  EXPECT_EQ(encodeJson(lastFailurePayload), R"({"status":"queued"})");
}

TEST_F(VideoServiceTest, KeyframeComparisonsAnswerInTurn) {
  // Answers are used up one by one. The third comparison finds the list empty and gets false, so
  // "not too similar" is what the platform says by default.
  video().tooSimilarAnswers = {true, false};
  EXPECT_TRUE(test::await(service->compareKeyframes(QStringLiteral("f"), QStringLiteral("l"))).tooSimilar);
  EXPECT_EQ(lastBody("POST", "/api/media/keyframes/compare"), R"({"firstFrameStorageKey":"f","endFrameStorageKey":"l"})");
  EXPECT_FALSE(test::await(service->compareKeyframes(QStringLiteral("f"), QStringLiteral("l"))).tooSimilar);
  EXPECT_FALSE(test::await(service->compareKeyframes(QStringLiteral("f"), QStringLiteral("l"))).tooSimilar);
  // A reply without a body is also read as not too similar, so it does not stop the frames from
  // being used.
  answer("POST", "/api/media/keyframes/compare", StandInReply::empty(200));
  EXPECT_FALSE(test::await(service->compareKeyframes(QStringLiteral("f"), QStringLiteral("l"))).tooSimilar);
}

// ---- the product image ------------------------------------------------------------------------------------

TEST_F(VideoServiceTest, AnUploadedProductGetsItsBriefOthersTheFallback) {
  const QByteArray png = test::encodeStandInImage(test::solidStandInImage(QSize(4, 4), Qt::green), "png");
  const UploadedProductImage image =
      test::await(service->uploadProductImage(png, QStringLiteral("image/png"), QStringLiteral("C:/shots/Tote bag.png")));
  // Only the file name is sent: the folders in "C:/shots/Tote bag.png" are cut off before the
  // upload.
  EXPECT_EQ(last("POST", "/api/media/uploads")->parts[0].filename, "Tote bag.png");
  EXPECT_EQ(last("POST", "/api/media/uploads")->parts[0].contentType, "image/png");
  EXPECT_EQ(image.key, "uploads/1/Tote bag.png");
  // The size is the number of bytes uploaded, not the picture's dimensions.
  EXPECT_EQ(image.size, png.size());

  const ProductVideoBriefResult brief = test::await(service->analyzeProduct(image, QStringLiteral("en")));
  EXPECT_EQ(lastBody("POST", "/api/media/product-video-brief"),
            R"({"storageKey":"uploads/1/Tote bag.png","mimeType":"image/png","name":"Tote bag.png","locale":"en"})");
  EXPECT_FALSE(brief.fallback);
  // The brief names the product after the file, without its extension.
  EXPECT_EQ(brief.brief.productName, "Tote bag");
  EXPECT_EQ(brief.brief.sellingPointSuggestions.size(), 2);

  // This key was never uploaded, so the platform has nothing to describe and answers with a
  // general brief in the language asked for. The service passes that on as a result and marks it
  // as a fallback.
  const ProductVideoBriefResult fallback =
      test::await(service->analyzeProduct({"elsewhere/x.png", "image/png", "x.png", 0}, QStringLiteral("zh")));
  EXPECT_TRUE(fallback.fallback);
  EXPECT_EQ(fallback.fallbackCategory, "general");
  EXPECT_EQ(fallback.brief.locale, "zh");
}

TEST_F(VideoServiceTest, AnalysisAndUploadRefusals) {
  const UploadedProductImage image{"k", "image/png", "a.png", 0};
  // A null brief is a failure even when the reply also says that it is a fallback; the flag does
  // not stand in for the missing object.
  answer("POST", "/api/media/product-video-brief", StandInReply::json(StandInJson::parse(R"({"brief":null,"fallback":true})")));
  EXPECT_EQ(failureOf(service->analyzeProduct(image, QStringLiteral("en"))), "Product analysis failed");
  EXPECT_EQ(encodeJson(lastFailurePayload), R"({"brief":null,"fallback":true})");
  answer("POST", "/api/media/product-video-brief", StandInReply::empty(200));
  EXPECT_EQ(failureOf(service->analyzeProduct(image, QStringLiteral("en"))), "Product analysis failed");
  // An empty body is reported as an empty object, so the payload is not null here.
  EXPECT_EQ(encodeJson(lastFailurePayload), "{}");
  // An empty brief is accepted, in contrast to a null one: its fields fall back to empty values
  // such as an empty product name.
  answer("POST", "/api/media/product-video-brief", StandInReply::json(StandInJson::parse(R"({"brief":{}})")));
  EXPECT_EQ(test::await(service->analyzeProduct(image, QStringLiteral("en"))).brief.productName, "");

  // A content type needs a part on both sides of the slash. "image" and "image/" are refused
  // before anything is sent, which the count of 0 uploads confirms.
  EXPECT_THROW(test::await(service->uploadProductImage("x", QStringLiteral("image"), QStringLiteral("a"))), FormatException);
  EXPECT_THROW(test::await(service->uploadProductImage("x", QStringLiteral("image/"), QStringLiteral("a"))), FormatException);
  EXPECT_EQ(countOf("POST", "/api/media/uploads"), 0);
  // An upload without a key is useless to the later calls, which refer to the picture by it, so
  // the reply is treated as failed although its status is 200.
  answer("POST", "/api/media/uploads", StandInReply::json(StandInJson::parse(R"({"key":"","name":"a"})")));
  EXPECT_EQ(failureOf(service->uploadProductImage("x", QStringLiteral("image/png"), QStringLiteral("a"))), "Image upload failed");
  EXPECT_EQ(encodeJson(lastFailurePayload), R"({"key":"","name":"a"})");
}

TEST_F(VideoServiceTest, StorageUrlsAsTexts) {
  EXPECT_TRUE(test::await(service->resolveStorageUrls({})).isEmpty());
  // With no keys there is nothing to ask, so the empty map is returned without a request.
  EXPECT_EQ(countOf("POST", "/api/media/storage-urls"), 0);
  const QMap<QString, QString> urls = test::await(
      service->resolveStorageUrls({QStringLiteral("generated/demo-vid-8.mp4"), QStringLiteral("missing")}));
  EXPECT_EQ(lastBody("POST", "/api/media/storage-urls"), R"({"keys":["generated/demo-vid-8.mp4","missing"]})");
  // Two keys were sent and one came back: a key unknown to the platform is left out of the map, so
  // callers have to expect missing entries.
  ASSERT_EQ(urls.size(), 1);
  EXPECT_TRUE(urls.value("generated/demo-vid-8.mp4").endsWith("/media/videos/demo-vid-8.mp4"));
  answer("POST", "/api/media/storage-urls", StandInReply::json(StandInJson::parse(R"({"urls":{"a":"https://a","b":5,"c":null}})")));
  // Values that are not strings are turned into text and not dropped: 5 becomes "5" and null
  // becomes the word "null".
  EXPECT_EQ(test::await(service->resolveStorageUrls({QStringLiteral("a")})),
            (QMap<QString, QString>{{"a", "https://a"}, {"b", "5"}, {"c", "null"}}));
  answer("POST", "/api/media/storage-urls", StandInReply::json(StandInJson::object()));
  EXPECT_TRUE(test::await(service->resolveStorageUrls({QStringLiteral("a")})).isEmpty());
}

// ---- quality gate and post-production -------------------------------------------------------------------

TEST_F(VideoServiceTest, TheQualityGateNeedsAStorageKey) {
  const Json plan = Json::parse(R"({"shots":[{"id":1}]})");
  // A key that is absent and one that is present but empty are refused alike.
  for (const std::optional<QString>& key : {std::optional<QString>(), std::optional<QString>(QString())}) {
    EXPECT_EQ(failureOf(service->runQualityGate(plan, 10, QStringLiteral("demo-video"), QStringLiteral("p"),
                                                {"https://v", std::nullopt, key}, QStringLiteral("vid-1"))),
              "Generated video has no storage key");
    // The refusal happens before a request is made, so there is no reply to keep and the payload
    // is null. The count after the loop confirms that nothing was sent.
    EXPECT_TRUE(lastFailurePayload.is_null());
  }
  EXPECT_EQ(countOf("POST", "/api/media/product-video-quality"), 0);

  const ProductVideoQualityReport report = test::await(service->runQualityGate(
      plan, 10, QStringLiteral("demo-video"), QStringLiteral("p"), {"https://v", std::nullopt, QStringLiteral("generated/vid-1.mp4")},
      QStringLiteral("vid-1")));
  // The expected body is kept in a variable because it is needed twice: for the request itself and
  // for the echo inside the report.
  const QByteArray sent =
      R"({"storageKey":"generated/vid-1.mp4","sourceJobId":"vid-1","model":"demo-video","prompt":"p","creativeDirectorPlan":{"shots":[{"id":1}]},"qualityMode":"preview","expectedDurationSeconds":10})";
  EXPECT_EQ(lastBody("POST", "/api/media/product-video-quality"), sent);
  EXPECT_EQ(report.raw.value("status", ""), "passed");
  // Encoding the echo again gives the same bytes, which shows that the report keeps its contents
  // and their key order unchanged.
  EXPECT_EQ(encodeJsonUtf8(report.raw.at("request")), sent);  // the echo, kept unread

  // Here too an empty body is no failure; the report then holds an empty object.
  answer("POST", "/api/media/product-video-quality", StandInReply::empty(200));
  EXPECT_EQ(encodeJson(test::await(service->runQualityGate(plan, 5, QStringLiteral("m"), QStringLiteral("p"),
                                                           {"https://v", std::nullopt, QStringLiteral("k")}, QStringLiteral("j")))
                           .raw),
            "{}");
}

TEST_F(VideoServiceTest, TheMergeRequestAndItsResult) {
  VideoAdvertisingPlan plan;
  // The plan sets no text overlays, and they still go out as an empty list, so the receiver finds
  // the key in every case shown here.
  plan.subtitles = Json::parse(R"([{"startMs":0,"endMs":2000,"text":"Hi"}])");
  plan.dubbingCues = plan.subtitles;
  plan.dubbingSettings = Json::parse(R"({"enabled":true})");
  plan.overlaySafetyReport = Json::parse(R"({"passed":true})");
  plan.targetDurationMs = 5000;
  ProductVideoQualityReport report;
  report.raw = Json::parse(R"({"status":"passed"})");
  // The second video has no storage key and is still part of the merge, because the request names
  // the videos by URL. The quality gate, by contrast, refuses a result without a key.
  const QList<VideoGenerationResult> results = {{"https://v/1.mp4", std::nullopt, QStringLiteral("k1")},
                                                {"https://v/2.mp4", std::nullopt, std::nullopt}};
  const VideoPostProcessResult merged = test::await(service->applyAdvertisingLayer(
      Json::parse(R"({"shots":[]})"), {QStringLiteral("vid-1")}, QStringLiteral("demo-video"), plan, QStringLiteral("p"), report,
      results));
  // The body puts together pieces from several arguments: URLs from the results, subtitles, cues
  // and duration from the plan, and the raw quality report and creative plan as they were given.
  EXPECT_EQ(lastBody("POST", "/api/media/video-merge"),
            R"({"videoUrls":["https://v/1.mp4","https://v/2.mp4"],"prompt":"p","model":"demo-video","sourceJobIds":["vid-1"],"subtitles":[{"startMs":0,"endMs":2000,"text":"Hi"}],"textOverlays":[],"dubbingCues":[{"startMs":0,"endMs":2000,"text":"Hi"}],"dubbingSettings":{"enabled":true},"targetDurationMs":5000,"durationPolicy":"strict","qualityReport":{"status":"passed"},"overlaySafetyReport":{"passed":true},"creativeDirectorPlan":{"shots":[]}})");
  ASSERT_EQ(merged.results.size(), 1);
  EXPECT_EQ(merged.results[0].storageKey, "generated/merged-1.mp4");
  ASSERT_TRUE(merged.audioReport);
  // The count of 1 matches the single dubbing cue in the plan.
  EXPECT_EQ(merged.audioReport->value("narrationCues", 0), 1);
}

TEST_F(VideoServiceTest, MergeRepliesWithoutAResultFail) {
  struct Case {
    const char* reply;
    const char* message;
  };
  // The message depends on the shape of `data`: a list without a usable entry means that no result
  // was returned, while a missing `data` or an object in its place means that the step failed. An
  // entry with an empty URL and a bare string both count as unusable.
  const Case cases[] = {
      {R"({"data":[]})", "Video post-production returned no result"},
      {R"({"data":[{"url":""},"x"]})", "Video post-production returned no result"},
      {R"({})", "Video post-production failed"},
      {R"({"data":{"url":"https://v"}})", "Video post-production failed"},
  };
  const QList<VideoGenerationResult> results = {{"https://v/1.mp4", std::nullopt, QStringLiteral("k1")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    answer("POST", "/api/media/video-merge", StandInReply::json(StandInJson::parse(c.reply)));
    EXPECT_EQ(failureOf(service->applyAdvertisingLayer(Json::object(), {QStringLiteral("j")}, QStringLiteral("m"), {},
                                                       QStringLiteral("p"), {}, results)),
              c.message);
    EXPECT_EQ(encodeJson(lastFailurePayload), c.reply);
    // These replies arrive with status 200, so the failure carries the reply but no HTTP status.
    EXPECT_EQ(lastFailureStatus, std::nullopt);
  }
  // A list in place of the audio report is dropped and leaves the report empty. The merged video
  // is still returned, since the report is an extra.
  answer("POST", "/api/media/video-merge", StandInReply::json(StandInJson::parse(R"({"data":[{"url":"https://v"}],"audioReport":[1]})")));
  const VideoPostProcessResult merged = test::await(service->applyAdvertisingLayer(
      Json::object(), {QStringLiteral("j")}, QStringLiteral("m"), {}, QStringLiteral("p"), {}, results));
  EXPECT_EQ(merged.audioReport, std::nullopt);
}

// ---- the root -------------------------------------------------------------------------------------------

TEST(VideoRootTest, TheRootMakesOneVideoServiceOnTheSharedClient) {
  // The helpers are declared before the app because it is built on references and pointers to
  // them. Locals are destroyed in reverse order, so the app goes first and they outlast it.
  MemoryPreferences preferences;
  FixedSystemAppearance system{false, QLocale(QLocale::English)};
  DrevikAppearanceController appearance{preferences, system};
  test::MemorySecureStore keyring;
  DrevikApp app{envDevConfig(), preferences, appearance, DrevikApp::Host{nullptr, nullptr, &keyring},
                DrevikApp::Timing{30, 10, 2000}};
  // The same address from two calls shows that the service is made once and then handed out again.
  // The line below compares addresses as well, to show that the service uses the root's client and
  // has none of its own.
  EXPECT_EQ(&app.videoService(), &app.videoService());
  EXPECT_EQ(&app.videoService().apiClient(), &app.apiClient());
}

}  // namespace
}  // namespace vorlix
