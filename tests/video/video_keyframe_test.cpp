// The product keyframes of the video page as a person meets them, against the stand-in
// platform: the opening and closing frames made, compared and retried, reused while their
// inputs stay the same, the keyframe card's stale line and its remake button; and the rules
// behind them (output size, signature).
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/core/json/json.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/features/video/video_creation_page.h"
#include "app/features/video/video_page_rules.h"
#include "tests/video/video_page_fixture.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::StandInMediaGeneration;
using test::StandInMediaJobCourse;
using test::StandInReply;

// ---- rules -----------------------------------------------------------------------------------------

TEST(KeyframeRulesTest, OutputPresetFollowsTheAspectRatio) {
  // The parameters are raw JSON text, so a row can vary the value's type or leave the key out, not
  // just change the ratio.
  struct Case {
    const char* parameters;
    const char* preset;
  };
  // Spaces around the ratio are ignored, but the number 916 is not a text and falls to "auto". A
  // null "aspect_ratio" counts as absent and lets the camel-case key through, whereas "1:1" is a
  // real value and blocks it.
  const Case cases[] = {
      {R"({"aspect_ratio":"16:9"})", "wide"},
      {R"({"aspect_ratio":" 9:16 "})", "vertical"},
      {R"({"aspect_ratio":"1:1"})", "auto"},
      {R"({"aspect_ratio":916})", "auto"},
      {R"({})", "auto"},
      {R"({"aspectRatio":"16:9"})", "wide"},
      {R"({"aspect_ratio":null,"aspectRatio":"9:16"})", "vertical"},
      // "aspectRatio" counts only without "aspect_ratio".
      {R"({"aspect_ratio":"1:1","aspectRatio":"16:9"})", "auto"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(video::productFrameOutputPreset(Json::parse(c.parameters)), QString::fromLatin1(c.preset)) << c.parameters;
  }
}

TEST(KeyframeRulesTest, SignatureIsCompactWithItsKeysInOrder) {
  video::ImageModelInfo frame;
  frame.id = QStringLiteral("demo-frame");
  VideoModelInfo model;
  model.id = QStringLiteral("demo-video");
  UploadedProductImage image;
  image.key = QStringLiteral("uploads/lamp.png");
  const Json parameters = Json::parse(R"({"duration":5,"aspect_ratio":"9:16"})");
  const Json plan = Json::parse(R"({"shots":[1,2]})");
  // The whole text is compared because the signature is itself text: another key order or a stray
  // space would give a different signature for the same inputs. The parameters keep the order they
  // came in, duration before aspect_ratio.
  EXPECT_EQ(video::buildKeyframeSignature(plan, frame, image, model, parameters),
            QStringLiteral(R"({"version":10,"productImage":"uploads/lamp.png","frameModel":"demo-frame",)"
                           R"("videoModel":"demo-video","parameters":{"duration":5,"aspect_ratio":"9:16"},)"
                           R"("directorPlan":{"shots":[1,2]}})"));
}

// ---- the page --------------------------------------------------------------------------------------

class VideoKeyframeTest : public test::VideoPageFixture {
 protected:
  // The image jobs made so far, in order.
  std::vector<const StandInMediaGeneration*> imageJobs() {
    std::vector<const StandInMediaGeneration*> out;
    for (const StandInMediaGeneration& job : media().generations) {
      if (job.studio) out.push_back(&job);
    }
    return out;
  }
  QString requestIdOf(const StandInMediaGeneration* job) {
    // A request without the id gives an empty text, so the prefix checks fail with a readable
    // message.
    return QString::fromStdString(job->request.value("requestId", std::string()));
  }
  // Opens the page with an analysed photo and one subtitle line.
  void ready() {
    open();
    chooseAnalysedPhoto();
    // A run makes two frames only with a frame model and an end slot, and most tests count on
    // both. A failed ASSERT leaves just this helper; the calling test carries on.
    ASSERT_TRUE(page->selectedFrameModel().has_value());
    ASSERT_TRUE(page->selectedVideoModel()->supportsEndFrame());
    setScript(QStringLiteral("Light that follows you home"));
  }
  // Waits until the page is idle whatever the outcome, so a failed run returns normally and the
  // test has to check the error or the status itself.
  void runOnce() {
    clickGenerate();
    ASSERT_TRUE(waitIdle());
  }
  // isVisibleTo asks whether the label would show if the window did, so the answer does not depend
  // on the window being on screen. A label that does not exist counts as not stale.
  bool staleShown() const {
    auto* stale = find<QLabel>("video-creation-keyframe-stale");
    return stale && stale->isVisibleTo(window.get());
  }
  // Looked up anew on each call, and null when the card is gone.
  QPushButton* keyframeAction() const { return find<QPushButton>("video-creation-keyframe-action"); }
};

TEST_F(VideoKeyframeTest, ARunMakesBothFramesAndTheNextRunReusesThem) {
  ready();
  // Video jobs are counted from here, so any that exist before the run do not matter.
  const size_t videoJobs = video().jobs.size();
  runOnce();
  ASSERT_EQ(imageJobs().size(), 2u) << errorText().toStdString();
  // The id carries the role and, for the end frame, the attempt number: 0 is the first try, and
  // retries count up from there.
  EXPECT_TRUE(requestIdOf(imageJobs()[0]).startsWith("mobile-frame-first-"));
  EXPECT_TRUE(requestIdOf(imageJobs()[1]).startsWith("mobile-frame-last-0-"));
  EXPECT_EQ(page->keyframeStatus(), "ready");
  ASSERT_TRUE(page->firstKeyframe().has_value());
  ASSERT_TRUE(page->lastKeyframe().has_value());
  EXPECT_EQ(page->firstKeyframe()->role, "first");
  EXPECT_EQ(page->lastKeyframe()->role, "last");
  // The video starts and ends on them, not on the photo.
  ASSERT_EQ(video().jobs.size(), videoJobs + 1);
  // The dumped request is searched as text, so the check does not depend on which slot the keys
  // were put in.
  const std::string body = video().jobs.back().request.dump();
  EXPECT_NE(body.find(page->firstKeyframe()->storageKey.toStdString()), std::string::npos) << body;
  EXPECT_NE(body.find(page->lastKeyframe()->storageKey.toStdString()), std::string::npos) << body;

  // The card shows them, not stale, with the remake button.
  EXPECT_NE(find<QWidget>("video-creation-keyframe-first"), nullptr);
  EXPECT_NE(find<QWidget>("video-creation-keyframe-last"), nullptr);
  EXPECT_EQ(find<QLabel>("video-creation-keyframe-first-caption")->text(), "First frame");
  EXPECT_EQ(find<QLabel>("video-creation-keyframe-last-caption")->text(), "End frame");
  EXPECT_FALSE(staleShown());
  ASSERT_NE(keyframeAction(), nullptr);
  EXPECT_EQ(keyframeAction()->text(), "Update keyframes");

  // Subtitle lines alone change nothing the frames depend on.
  setScript(QStringLiteral("Warm light, every evening"));
  EXPECT_FALSE(staleShown());
  runOnce();
  // Still two image jobs although another video job was made: the second run took the frames of
  // the first.
  EXPECT_EQ(imageJobs().size(), 2u);
  EXPECT_EQ(video().jobs.size(), videoJobs + 2);

  // A creative field does.
  auto* name = find<QLineEdit>("video-creation-product-name");
  ASSERT_NE(name, nullptr);
  test::hands::typeInto(name, QStringLiteral(" Pro"));
  ASSERT_TRUE(test::waitUntil([&] { return staleShown(); }));
  EXPECT_EQ(find<QLabel>("video-creation-keyframe-stale")->text(),
            "The creative direction or parameters changed. Update the keyframes.");
  runOnce();
  // Two frames from the first run and two from this one; the run in between added none.
  EXPECT_EQ(imageJobs().size(), 4u);
  EXPECT_FALSE(staleShown());
}

TEST_F(VideoKeyframeTest, UpdateKeyframesClearsThemAtOnceAndMakesNewOnes) {
  ready();
  runOnce();
  ASSERT_EQ(imageJobs().size(), 2u);
  // A copy, because the press below empties the optional this would otherwise refer into.
  const ProductKeyframe oldFirst = *page->firstKeyframe();
  ASSERT_NE(keyframeAction(), nullptr);
  ASSERT_TRUE(keyframeAction()->isEnabled());
  test::hands::press(keyframeAction());
  // Checked without waiting: the press itself has to clear the old frames and disable the button,
  // or a second press could start another round while this one runs.
  EXPECT_FALSE(page->firstKeyframe().has_value());
  EXPECT_FALSE(page->lastKeyframe().has_value());
  EXPECT_EQ(page->keyframeStatus(), "generating");
  EXPECT_FALSE(keyframeAction()->isEnabled());
  ASSERT_TRUE(test::waitUntil([&] { return page->keyframeStatus() == QLatin1String("ready"); }));
  EXPECT_EQ(imageJobs().size(), 4u);
  ASSERT_TRUE(page->firstKeyframe().has_value());
  // A different storage key shows that this is a new image and not the old frame put back.
  EXPECT_NE(page->firstKeyframe()->storageKey, oldFirst.storageKey);
  EXPECT_FALSE(staleShown());
}

TEST_F(VideoKeyframeTest, ThreeTooSimilarEndFramesFailTheRunBeforeAnyVideoJob) {
  ready();
  // One answer is used up by each comparison, so all three tries at an end frame are turned down.
  video().tooSimilarAnswers = {true, true, true};
  const size_t videoJobs = video().jobs.size();
  runOnce();
  const auto jobs = imageJobs();
  // One opening frame and three end frames. The opening frame is made once and stays the reference
  // for every retry, which is why only the "last" number goes up.
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_TRUE(requestIdOf(jobs[0]).startsWith("mobile-frame-first-"));
  EXPECT_TRUE(requestIdOf(jobs[1]).startsWith("mobile-frame-last-0-"));
  EXPECT_TRUE(requestIdOf(jobs[2]).startsWith("mobile-frame-last-1-"));
  EXPECT_TRUE(requestIdOf(jobs[3]).startsWith("mobile-frame-last-2-"));
  EXPECT_EQ(errorText(), "The opening and end frames remained too similar after automatic retries.");
  EXPECT_EQ(page->keyframeStatus(), "failed");
  // The run stops at the frames, so no video job is created and nothing is left to wait for.
  EXPECT_EQ(video().jobs.size(), videoJobs);
  EXPECT_FALSE(page->activeGeneration().has_value());
  EXPECT_EQ(countOf("POST", "/api/media/keyframes/compare"), 3);
}

TEST_F(VideoKeyframeTest, ASecondTooSimilarAnswerRetriesOnceMore) {
  ready();
  // Just the first comparison says too similar. The jobs are then first, last-0 and last-1, and
  // the run goes on with last-1 as its end frame.
  video().tooSimilarAnswers = {true};
  runOnce();
  ASSERT_EQ(imageJobs().size(), 3u);
  EXPECT_TRUE(requestIdOf(imageJobs()[2]).startsWith("mobile-frame-last-1-"));
  EXPECT_EQ(page->keyframeStatus(), "ready");
  EXPECT_TRUE(page->result().has_value());
}

TEST_F(VideoKeyframeTest, AFailedComparisonKeepsTheEndFrame) {
  ready();
  // An error from the comparison is no verdict on the frames. The end frame is accepted without a
  // retry, hence two image jobs, and the video is still made.
  answer("POST", "/api/media/keyframes/compare", StandInReply::error(500, QStringLiteral("server_error")));
  runOnce();
  EXPECT_EQ(imageJobs().size(), 2u);
  EXPECT_TRUE(page->lastKeyframe().has_value());
  EXPECT_EQ(page->keyframeStatus(), "ready");
  EXPECT_TRUE(page->result().has_value()) << errorText().toStdString();
}

TEST_F(VideoKeyframeTest, AServerBlipDuringAKeyframeWaitIsWaitedOut) {
  ready();
  StandInMediaJobCourse blip;
  // The queued course falls to the opening frame's job. The count of two below shows that the page
  // kept polling that job and did not start a replacement.
  blip.unavailablePolls = 2;
  media().nextJobCourses.push_back(blip);
  runOnce();
  EXPECT_EQ(imageJobs().size(), 2u);
  EXPECT_EQ(page->keyframeStatus(), "ready");
  EXPECT_TRUE(page->result().has_value()) << errorText().toStdString();
}

TEST_F(VideoKeyframeTest, AFailedKeyframeJobShowsItsTextOrTheKeyframeFailure) {
  struct Case {
    const char* serverText;
    const char* shown;
  };
  const Case cases[] = {
      {"The reshoot model is overloaded", "The reshoot model is overloaded"},
      {"", "Product keyframe generation failed. Please try again."},
  };
  // Opened once for both rows, so the second row also shows that a page can run again after a
  // failure. The failed run leaves no frame to reuse; otherwise no image job would be made to meet
  // the next failing course.
  ready();
  for (const Case& c : cases) {
    StandInMediaJobCourse failing;
    failing.end = StandInMediaJobCourse::End::fail;
    failing.runningPolls = 0;
    failing.error = QString::fromLatin1(c.serverText);
    media().nextJobCourses.push_back(failing);
    const size_t videoJobs = video().jobs.size();
    runOnce();
    EXPECT_EQ(errorText(), QString::fromLatin1(c.shown));
    EXPECT_EQ(page->keyframeStatus(), "failed");
    EXPECT_EQ(video().jobs.size(), videoJobs);
  }
}

TEST_F(VideoKeyframeTest, InsufficientCreditsKeepTheKeyframesForTheNextPress) {
  ready();
  // The 402 meets the video job request, which comes after both frames are done.
  server().replySequence("POST", QString::fromLatin1(test::kJobs),
                         {StandInReply::error(402, QStringLiteral("insufficient_credits"), QStringLiteral("No credits"))});
  runOnce();
  ASSERT_EQ(imageJobs().size(), 2u);
  ASSERT_TRUE(page->firstKeyframe().has_value());
  // The signature has to survive along with the frames, since it is what ties them to the inputs
  // they were made from.
  ASSERT_TRUE(page->keyframeSignature().has_value());
  EXPECT_EQ(countOf("POST", test::kJobs), 1);
  runOnce();
  // Straight to job creation: no new image job.
  EXPECT_EQ(imageJobs().size(), 2u);
  EXPECT_EQ(countOf("POST", test::kJobs), 2);
  EXPECT_TRUE(page->firstKeyframe().has_value());
}

TEST_F(VideoKeyframeTest, WithoutAKeyframeModelTheVideoStartsFromThePhoto) {
  // Emptied before open(), so the page starts with no frame model to pick.
  media().imageModels = StandInJson::array();
  open();
  chooseAnalysedPhoto();
  ASSERT_FALSE(page->selectedFrameModel().has_value());
  EXPECT_EQ(find<QWidget>("video-creation-keyframe-card"), nullptr);
  setScript(QStringLiteral("Light that follows you home"));
  runOnce();
  EXPECT_EQ(imageJobs().size(), 0u);
  // No keyframe step was begun, so the status is neither "ready" nor "failed", and the photo's own
  // key fills the image slot below.
  EXPECT_EQ(page->keyframeStatus(), "idle");
  ASSERT_FALSE(video().jobs.empty());
  const std::string imageSlots = video().jobs.back().request["image_slots"].dump();
  EXPECT_NE(imageSlots.find(page->productImage()->key.toStdString()), std::string::npos) << imageSlots;
  EXPECT_TRUE(page->result().has_value()) << errorText().toStdString();
}

TEST_F(VideoKeyframeTest, AModelWithoutAnEndSlotMakesOneFrameAndReusesIt) {
  StandInJson& params = media().videoModels[0]["studio_schema"]["mediaParams"];
  StandInJson kept = StandInJson::array();
  for (const StandInJson& slot : params) {
    if (slot.value("name", std::string()) != "last_frame") kept.push_back(slot);
  }
  params = kept;
  open();
  chooseAnalysedPhoto();
  ASSERT_FALSE(page->selectedVideoModel()->supportsEndFrame());
  setScript(QStringLiteral("Light that follows you home"));
  runOnce();
  ASSERT_EQ(imageJobs().size(), 1u);
  EXPECT_TRUE(page->firstKeyframe().has_value());
  EXPECT_FALSE(page->lastKeyframe().has_value());
  EXPECT_EQ(countOf("POST", "/api/media/keyframes/compare"), 0);
  EXPECT_NE(find<QWidget>("video-creation-keyframe-first"), nullptr);
  EXPECT_EQ(find<QWidget>("video-creation-keyframe-last"), nullptr);
  // The missing end frame must not make the kept set look incomplete, or each run would make the
  // opening frame again.
  runOnce();
  EXPECT_EQ(imageJobs().size(), 1u);
}

QCoro::Task<QStringList> hiddenFrameKeys() {
  // The entry is "media:" followed by the storage key, and it matches the key given to the
  // reported job below.
  QStringList keys{QString::fromLatin1("media:generated/hidden-frame.png")};
  co_return keys;
}

TEST_F(VideoKeyframeTest, AReportedKeyframeHidesTheWholeCard) {
  reports = std::make_unique<ReportedContentController>(*auth, reportPreferences, &hiddenFrameKeys);
  // The hidden keys have to be loaded before the page opens and gets its frames.
  test::await(reports->ready().get());
  StandInMediaJobCourse reported;
  reported.data = StandInJson::array(
      {{{"url", (platform.baseUrl().toString() + "/images/solid/64x36-112233.png").toStdString()},
        {"storage_key", "generated/hidden-frame.png"}}});
  media().nextJobCourses.push_back(reported);
  ready();
  // The card is there before the run, so its absence afterwards comes from the reported frame.
  ASSERT_NE(find<QWidget>("video-creation-keyframe-card"), nullptr);
  runOnce();
  // The page still holds the frame; hiding affects what is shown, not what was made. One hidden
  // frame is enough to take away the whole card, button included.
  ASSERT_TRUE(page->firstKeyframe().has_value());
  EXPECT_EQ(page->firstKeyframe()->storageKey, "generated/hidden-frame.png");
  EXPECT_EQ(find<QWidget>("video-creation-keyframe-card"), nullptr);
  EXPECT_EQ(keyframeAction(), nullptr);
}

TEST_F(VideoKeyframeTest, AFailedManualRunShowsItsErrorOnTheCard) {
  ready();
  ASSERT_NE(keyframeAction(), nullptr);
  // The button says "Generate" while there are no frames and "Update" once there are.
  EXPECT_EQ(keyframeAction()->text(), "Generate keyframes");
  StandInMediaJobCourse failing;
  failing.end = StandInMediaJobCourse::End::fail;
  failing.runningPolls = 0;
  failing.error = QStringLiteral("The reshoot model is overloaded");
  media().nextJobCourses.push_back(failing);
  test::hands::press(keyframeAction());
  ASSERT_TRUE(test::waitUntil([&] { return page->keyframeStatus() == QLatin1String("failed"); }));
  auto* error = find<QLabel>("video-creation-keyframe-error");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), "The reshoot model is overloaded");
  // A run started from the card reports on the card alone, while the same job failure during a
  // full run appears as the page's error. The button is enabled again for another try.
  EXPECT_EQ(page->error(), std::nullopt);
  EXPECT_TRUE(keyframeAction()->isEnabled());
}

}  // namespace
}  // namespace vorlix
