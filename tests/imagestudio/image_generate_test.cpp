// Generate on the image studio page against the stand-in: what each tool sends, the bounded
// merchandise and styling batches, tool and model switches, and runs superseded by Reset.
#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <set>

#include "app/core/async/launch.h"
#include "tests/imagestudio/image_page_fixture.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::StandInMediaJobCourse;
using test::pumpEvents;
using test::waitUntil;

UploadedReferenceImage reference(const char* key) {
  return UploadedReferenceImage{QString::fromLatin1(key), QStringLiteral("image/png"), QString::fromLatin1(key) + ".png",
                                10, std::nullopt};
}

StandInMediaJobCourse finishingAfter(int polls, bool fails = false) {
  StandInMediaJobCourse course;
  course.runningPolls = polls;
  if (fails) {
    course.end = StandInMediaJobCourse::End::fail;
    course.error = QStringLiteral("The look could not be made.");
  }
  return course;
}

class ImageGenerateTest : public test::ImageStudioPageTest {
 protected:
  std::vector<test::StandInRequest> posts() {
    return platform.server().requestsTo("POST", QStringLiteral("/api/media/generations"));
  }

  // Presses Generate and waits for the run to end.
  void generateAndWait() {
    pumpEvents(10);
    pressGenerate();
  }

  bool generateEnabled() {
    pumpEvents(10);
    auto* button = shown<QAbstractButton>(QStringLiteral("image-creation-generate"));
    return button && button->isEnabled();
  }
};

TEST_F(ImageGenerateTest, SixProductsRunThreeAtATimeEachWithItsOwnMap) {
  // Per-job finish times: the first job ends soon, the others later.
  for (int polls : {1, 6, 8, 2, 3, 4}) media().nextJobCourses.push_back(finishingAfter(polls));
  open();
  tool("brand_merch");
  ImageCreationPageState& s = page->state();
  s.references = {reference("logo")};
  s.merchProductKeys = {"t_shirt", "hoodie", "mug", "tote_bag", "cap", "phone_case"};
  s.merchProductColors["mug"] = QStringLiteral("#112233");
  s.imageCount = 2;
  s.merchBrandName = QStringLiteral("  Nordic  ");
  s.notify();
  generateAndWait();

  const auto sent = posts();
  ASSERT_EQ(sent.size(), 6u);
  for (size_t i = 0; i < sent.size(); ++i) {
    const StandInJson& body = sent[i].json;
    EXPECT_EQ(body.at("count"), 2);
    EXPECT_EQ(body.at("scenario"), "brand_merch");
    EXPECT_EQ(body.at("prompt"), "");
    EXPECT_FALSE(body.contains("locale"));
    EXPECT_FALSE(body.contains("presetKeys"));
    const StandInJson& config = body.at("scenarioConfig");
    EXPECT_EQ(config.at("version"), 1);
    EXPECT_EQ(config.at("productKey"), s.merchProductKeys[int(i)].toStdString());
    EXPECT_EQ(config.at("brandName"), "Nordic");
    EXPECT_EQ(config.at("productColor"), i == 2 ? "#112233" : "");
    EXPECT_EQ(body.at("references"), StandInJson::array({{{"storageKey", "logo"}}}));
    EXPECT_TRUE(QString::fromStdString(body.at("requestId").get<std::string>())
                    .endsWith(QLatin1Char('-') + s.merchProductKeys[int(i)]));
  }
  EXPECT_EQ(media().mostStudioJobsAtOnce, 3);
  EXPECT_EQ(media().generations[2].endedBeforeCreation, 0);
  EXPECT_GE(media().generations[3].endedBeforeCreation, 1);  // the fourth waited for a free slot
  ASSERT_EQ(s.batchItems.size(), 6);
  EXPECT_EQ(s.batchItems[0].label, "T-shirt");
  for (const ImageBatchItem& item : s.batchItems) EXPECT_EQ(item.status, "succeeded");
  EXPECT_EQ(s.results.size(), 12);
}

TEST_F(ImageGenerateTest, FourLooksAlternateScenesUnderOneBatchAndSendTheVerifiedModelPhoto) {
  media().nextJobCourses.push_back(finishingAfter(1));
  media().nextJobCourses.push_back(finishingAfter(1, true));  // look 2 fails
  open();
  tool("virtual_styling");
  ImageCreationPageState& s = page->state();
  s.references = {reference("bag"), reference("strap")};
  s.stylingSceneKeys = {"warm_studio", "ecommerce_white"};
  s.stylingLightingKeys = {"auto"};
  s.stylingModelSource = QStringLiteral("reference");
  s.stylingModelReference = reference("face");
  s.stylingModelAssessment = QStringLiteral("supported_adult");
  s.notify();
  generateAndWait();

  const auto sent = posts();
  ASSERT_EQ(sent.size(), 4u);
  const std::string batchId = sent[0].json.at("scenarioConfig").at("batchId");
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                  .match(QString::fromStdString(batchId))
                  .hasMatch());
  const char* scenes[] = {"warm_studio", "ecommerce_white", "warm_studio", "ecommerce_white"};
  for (int i = 0; i < 4; ++i) {
    const StandInJson& body = sent[i].json;
    const StandInJson& config = body.at("scenarioConfig");
    EXPECT_EQ(config.at("batchId"), batchId);
    EXPECT_EQ(config.at("lookIndex"), i);
    EXPECT_EQ(config.at("lookCount"), 4);
    EXPECT_EQ(config.at("sceneKey"), scenes[i]);
    EXPECT_EQ(config.at("lightingKey"), "auto");
    EXPECT_FALSE(config.contains("modelPresetId"));
    EXPECT_EQ(body.at("count"), 1);
    EXPECT_TRUE(QString::fromStdString(body.at("requestId").get<std::string>())
                    .endsWith(QStringLiteral("-%1:%2").arg(QString::fromStdString(batchId)).arg(i)));
    const StandInJson& refs = body.at("references");
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs[0], (StandInJson{{"storageKey", "bag"}, {"role", "product_primary"}}));
    EXPECT_EQ(refs[2], (StandInJson{{"storageKey", "face"}, {"role", "model_identity"}}));
  }
  EXPECT_LE(media().mostStudioJobsAtOnce, 2);
  ASSERT_EQ(s.batchItems.size(), 4);
  EXPECT_EQ(s.batchItems[0].label, "Look 1");
  EXPECT_EQ(s.batchItems[1].status, "failed");
  EXPECT_EQ(s.batchItems[1].error, "The look could not be made.");
  EXPECT_EQ(s.batchItems[3].status, "succeeded");
  EXPECT_EQ(s.results.size(), 3);

  // A "smart" model sends no model photo.
  platform.server().clearRequests();
  s.stylingModelSource = QStringLiteral("smart");
  s.stylingLookCount = 1;
  s.notify();
  generateAndWait();
  ASSERT_EQ(posts().size(), 1u);
  EXPECT_EQ(posts()[0].json.at("references").size(), 2u);
}

TEST_F(ImageGenerateTest, SingleJobsSendTheirToolsValues) {
  open();
  ImageCreationPageState& s = page->state();
  s.references = {reference("a"), reference("b")};
  s.prompt = QStringLiteral("  a lamp  ");
  s.notify();
  generateAndWait();
  ASSERT_EQ(posts().size(), 1u);
  StandInJson body = posts()[0].json;
  EXPECT_EQ(body.at("prompt"), "a lamp");
  EXPECT_EQ(body.at("locale"), "en");
  EXPECT_EQ(body.at("references"), StandInJson::array());
  ASSERT_EQ(body.at("promptMaterials").size(), 2u);
  EXPECT_EQ(body.at("promptMaterials")[0].at("storageKey"), "a");
  EXPECT_TRUE(QString::fromStdString(body.at("requestId").get<std::string>()).startsWith("mobile-image-"));
  EXPECT_TRUE(QString::fromStdString(body.at("requestId").get<std::string>()).endsWith("-text_to_image"));
  EXPECT_FALSE(s.results.isEmpty());
  EXPECT_FALSE(s.error.has_value());

  tool("product_reshoot");
  platform.server().clearRequests();
  s.references = {reference("shoe")};
  s.notify();
  generateAndWait();
  ASSERT_EQ(posts().size(), 1u);
  body = posts()[0].json;
  EXPECT_EQ(body.at("prompt"), "");
  EXPECT_EQ(body.at("presetKeys"), StandInJson::array({"all_white"}));
  EXPECT_EQ(body.at("references"), StandInJson::array({{{"storageKey", "shoe"}}}));
  EXPECT_FALSE(body.contains("promptMaterials"));
  EXPECT_FALSE(body.contains("scenarioConfig"));

  tool("expand_image");
  s.references = {reference("room")};
  s.notify();
  EXPECT_FALSE(generateEnabled());  // no prompt
  tool("brand_merch");
  EXPECT_FALSE(generateEnabled());  // no reference
  s.references = {reference("logo")};
  s.notify();
  EXPECT_TRUE(generateEnabled());
}

TEST_F(ImageGenerateTest, AFailedJobShowsItsErrorAndFreesTheForm) {
  open();
  page->state().prompt = QStringLiteral("a lamp [fail]");
  page->state().notify();
  generateAndWait();
  EXPECT_EQ(page->state().error, "The image could not be generated.");
  EXPECT_TRUE(page->state().results.isEmpty());
  EXPECT_TRUE(generateEnabled());
}

TEST_F(ImageGenerateTest, SwitchingToIconMakerTakesASupportingModelAndResetsTheForm) {
  // A second icon model without references or transparent backgrounds.
  StandInJson plain = media().imageModels[1];
  plain["id"] = "plain-icon";
  plain["label"] = "Plain Icon";
  plain["supports_reference_image"] = false;
  plain["supports_transparent_background"] = false;
  media().imageModels.push_back(plain);
  open();
  ImageCreationPageState& s = page->state();
  s.prompt = QStringLiteral("a fox");
  s.imageCount = 3;
  s.notify();
  tool("icon_maker");
  EXPECT_EQ(s.selectedModel->id, "vorlix-icon");
  EXPECT_TRUE(s.prompt.isEmpty());
  EXPECT_EQ(s.imageCount, 1);

  s.references = {reference("a"), reference("b")};
  s.iconBackground = QStringLiteral("transparent");
  s.notify();
  choose(QStringLiteral("Image model"), QStringLiteral("Plain Icon"));
  ASSERT_TRUE(waitUntil([&] { return s.selectedModel && s.selectedModel->id == "plain-icon"; }));
  EXPECT_TRUE(s.references.isEmpty());
  EXPECT_EQ(s.iconBackground, "solid");
  pumpEvents(10);
  auto* count = shown<QLabel>(QStringLiteral("image-creation-references-count"));
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->text(), "0/0");
  EXPECT_FALSE(shown<QAbstractButton>(QStringLiteral("image-creation-choose-reference"))->isEnabled());
  EXPECT_FALSE(shown<QAbstractButton>(QStringLiteral("image-creation-choose-gallery-reference"))->isEnabled());
}

TEST_F(ImageGenerateTest, AJobEndingAfterResetOrClosingChangesNothing) {
  media().runningPolls = 3;
  open();
  ImageCreationPageState& s = page->state();
  s.prompt = QStringLiteral("a lamp");
  s.notify();
  QCoro::Task<void> run = page->generate();
  ASSERT_TRUE(waitUntil([&] { return media().generations.size() == 1 && media().generations[0].polls >= 1; }));
  // Reset is disabled while the job runs; a template or the page's own reset gets there.
  EXPECT_FALSE(shown<QAbstractButton>(QStringLiteral("image-creation-reset"))->isEnabled());
  page->resetScenarioControls();
  test::await(std::move(run));
  pumpEvents(10);
  EXPECT_FALSE(s.generating);
  EXPECT_TRUE(s.results.isEmpty());
  EXPECT_FALSE(s.error.has_value());
  EXPECT_TRUE(s.prompt.isEmpty());
}

TEST_F(ImageGenerateTest, ClosingThePageMidBatchSendsNoMoreJobs) {
  for (int i = 0; i < 6; ++i) media().nextJobCourses.push_back(finishingAfter(3));
  open();
  tool("brand_merch");
  ImageCreationPageState& s = page->state();
  s.references = {reference("logo")};
  s.merchProductKeys = {"t_shirt", "hoodie", "mug", "tote_bag", "cap", "phone_case"};
  s.notify();
  QCoro::Task<void> run = page->generate();
  ASSERT_TRUE(waitUntil([&] { return media().generations.size() == 3; }));
  delete page;
  page = nullptr;
  test::await(std::move(run));
  pumpEvents(20);
  EXPECT_EQ(media().generations.size(), 3u);
}

}  // namespace
}  // namespace vorlix
