// Generation jobs on the image studio page against the stand-in's scripted jobs: the polling
// wait, batch items, retry and collection, the references a request sends, and the results
// card as a person sees it.
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/core/async/launch.h"
#include "app/core/net/api_request_exception.h"
#include "app/features/image/image_batch.h"
#include "app/features/image/image_tiles.h"
#include "app/core/widgets/history_controls.h"
#include "tests/imagestudio/image_page_fixture.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::StandInMediaJobCourse;

class ImageBatchTest : public test::ImageStudioPageTest {
 protected:
  // Starts a studio job directly and answers its id.
  QString startJob(StandInMediaJobCourse course, const char* prompt = "a lamp") {
    media().nextJobCourses.push_back(course);
    const ImageModelInfo model = *page->state().selectedModel;
    return test::await(service->createGeneration(model, page->state().scenario, QString::fromLatin1(prompt),
                                                 Json::object(), Json::array(), 1, QStringLiteral("req"), std::nullopt));
  }

  QString failureOfWait(const QString& jobId) {
    try {
      test::await(page->awaitGeneration(jobId, page->state().requestSerial));
    } catch (const ApiRequestException& error) {
      payload = error.payload();
      return error.message();
    }
    return QStringLiteral("no failure");
  }

  static ImageBatchItem item(const char* id, const char* label) {
    ImageBatchItem i;
    i.id = QString::fromLatin1(id);
    i.label = QString::fromLatin1(label);
    i.config = Json{{"productKey", id}};
    return i;
  }

  // Runs every item of the batch side by side under the current serial, then collects.
  void runBatch(QList<ImageBatchItem> items) {
    ImageCreationPageState& s = page->state();
    s.generating = true;
    s.batchItems = items;
    s.notify();
    const int serial = s.requestSerial;
    for (const ImageBatchItem& i : items) {
      launch(page->submitBatchItem(i, 1, serial, *s.selectedModel, QStringLiteral("mugs"), Json::array(), s.scenario),
             QStringLiteral("[test]"));
    }
  }

  bool allEnded() const {
    for (const ImageBatchItem& i : page->state().batchItems) {
      if (i.status == "creating" || i.status == "running") return false;
    }
    return true;
  }

  Json payload;
};

TEST(ImageBatchItemTest, CopyWithKeepsTheIdentityAndTheClearFlagsWin) {
  ImageBatchItem a;
  a.id = QStringLiteral("t_shirt");
  a.label = QStringLiteral("T-shirt");
  a.jobId = QStringLiteral("job-1");
  a.error = QStringLiteral("boom");
  ImageBatchItem::Changes c;
  c.status = QStringLiteral("creating");
  c.jobId = QStringLiteral("job-2");
  c.error = QStringLiteral("again");
  c.clearJobId = true;
  c.clearError = true;
  const ImageBatchItem b = a.copyWith(c);
  EXPECT_EQ(b.id, "t_shirt");
  EXPECT_EQ(b.label, "T-shirt");
  EXPECT_EQ(b.status, "creating");
  EXPECT_FALSE(b.jobId.has_value());
  EXPECT_FALSE(b.error.has_value());
  EXPECT_EQ(a.jobId, std::optional<QString>("job-1"));
}

TEST(ImageResultGridTest, TwoColumnsBelow720AndThree) {
  EXPECT_EQ(imageResultGridColumns(719), 2);
  EXPECT_EQ(imageResultGridColumns(720), 3);
  ImageResultGrid grid;
  for (int i = 0; i < 4; ++i) grid.addTile(new QWidget);
  grid.show();
  grid.resize(719, grid.heightForWidth(719));
  EXPECT_EQ(grid.columns(), 2);
  EXPECT_EQ(grid.tiles()[1]->y(), 0);
  EXPECT_GT(grid.tiles()[2]->y(), 0);
  EXPECT_NEAR(double(grid.tiles()[0]->width()) / grid.tiles()[0]->height(), 0.82, 0.01);
  EXPECT_EQ(grid.tiles()[1]->x(), grid.tiles()[0]->width() + 10);
  grid.resize(720, grid.heightForWidth(720));
  EXPECT_EQ(grid.columns(), 3);
  EXPECT_EQ(grid.tiles()[2]->y(), 0);
}

// ---- the wait ---------------------------------------------------------------------------------

TEST_F(ImageBatchTest, SucceededWithoutImagesPollsOnUntilTheBudget) {
  open();
  StandInMediaJobCourse empty;
  empty.runningPolls = 0;
  empty.data = StandInJson::array();
  const QString id = startJob(empty);
  int polls = 0;
  media().onPoll = [&](const test::StandInMediaGeneration&) {
    ++polls;
    clock.advanceSeconds(600);  // ten minutes a poll
  };
  EXPECT_EQ(failureOfWait(id), "The image is still generating in the background. Check the gallery shortly.");
  EXPECT_EQ(polls, 4);  // 40 minutes have passed at the fourth
}

TEST_F(ImageBatchTest, ReconcilingFailsAtOnceWithTheJobsError) {
  open();
  StandInMediaJobCourse course;
  course.end = StandInMediaJobCourse::End::reconcile;
  course.runningPolls = 0;
  course.error = QStringLiteral("Provider lost the job");
  course.errorCode = QStringLiteral("provider_lost");
  const QString id = startJob(course);
  EXPECT_EQ(failureOfWait(id), "Provider lost the job");
  EXPECT_EQ(payload.value("error_code", ""), "provider_lost");
  EXPECT_EQ(media().find(id)->polls, 1);

  StandInMediaJobCourse bare;
  bare.end = StandInMediaJobCourse::End::fail;
  bare.runningPolls = 0;
  EXPECT_EQ(failureOfWait(startJob(bare)), "Image generation failed. Please try again.");
}

// A refusal (not an outage nor "try later") ends the wait: polling again cannot help.
TEST_F(ImageBatchTest, ARefusedPollIsNotRetried) {
  open();
  StandInMediaJobCourse course;
  course.runningPolls = 5;
  const QString id = startJob(course);
  server().injectFault("GET", QStringLiteral("/api/media/generations/") + id, test::StandInFault::httpError(404));
  EXPECT_NE(failureOfWait(id), "no failure");
  EXPECT_EQ(countOf("GET", ("/api/media/generations/" + id.toStdString()).c_str()), 1);
}

// ---- batches ----------------------------------------------------------------------------------

TEST_F(ImageBatchTest, RetryingOneOfThreeFailedItemsRerunsOnlyItAndCollectsAll) {
  open();
  tool("brand_merch");
  StandInMediaJobCourse fail;
  fail.end = StandInMediaJobCourse::End::fail;
  fail.runningPolls = 0;
  fail.error = QStringLiteral("No capacity");
  media().nextJobCourses = {fail, fail, fail};
  clock.setMicrosecondsSinceEpoch(1767000000123456LL);
  runBatch({item("t_shirt", "T-shirt"), item("mouse_pad", "Mouse pad"), item("poster", "Poster")});
  ASSERT_TRUE(test::waitUntil([&] { return allEnded(); }));
  test::await(page->finishBatch(page->state().requestSerial));
  EXPECT_FALSE(page->state().generating);
  for (const ImageBatchItem& i : page->state().batchItems) {
    EXPECT_EQ(i.status, "failed");
    EXPECT_EQ(i.error, std::optional<QString>("No capacity"));
    EXPECT_TRUE(i.jobId.has_value());  // the failed item keeps its job
  }
  ASSERT_EQ(media().generations.size(), 3u);
  EXPECT_EQ(media().generations[0].request.value("requestId", ""), "mobile-image-1767000000123456-t_shirt");
  EXPECT_EQ(media().generations[0].request["scenarioConfig"], (StandInJson{{"productKey", "t_shirt"}}));
  EXPECT_FALSE(media().generations[0].request.contains("locale"));
  EXPECT_FALSE(media().generations[0].request.contains("promptMaterials"));
  ASSERT_TRUE(media().generations[0].request["params"].contains("output_size"));

  // The card shows the error and the retry button only.
  auto* error = shown<QLabel>(QStringLiteral("image-creation-batch-error-mouse_pad"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), "No capacity");
  EXPECT_EQ(shown<QLabel>(QStringLiteral("image-creation-batch-status-mouse_pad"))->text(), "Failed");
  auto* retry = shown<QPushButton>(QStringLiteral("image-creation-retry-mouse_pad"));
  ASSERT_NE(retry, nullptr);
  ASSERT_TRUE(retry->isEnabled());
  press(retry);
  ASSERT_TRUE(test::waitUntil([&] { return !page->state().generating && media().generations.size() == 4; }));
  ASSERT_TRUE(test::waitUntil([&] { return !page->state().results.isEmpty(); }));
  const QList<ImageBatchItem>& items = page->state().batchItems;
  EXPECT_EQ(items[0].status, "failed");
  EXPECT_EQ(items[1].status, "succeeded");
  EXPECT_EQ(items[2].status, "failed");
  EXPECT_EQ(page->state().results, items[1].results);
  EXPECT_EQ(media().generations[3].request["scenarioConfig"], (StandInJson{{"productKey", "mouse_pad"}}));
  EXPECT_EQ(shown<QLabel>(QStringLiteral("image-creation-batch-status-mouse_pad"))->text(), "Completed");
}

TEST_F(ImageBatchTest, ClosingThePageMidRunEndsEachItemWithAtMostOneMoreRequest) {
  open();
  tool("brand_merch");
  StandInMediaJobCourse endless;
  endless.end = StandInMediaJobCourse::End::never;
  media().nextJobCourses = {endless, endless, endless};
  runBatch({item("t_shirt", "T-shirt"), item("mouse_pad", "Mouse pad"), item("poster", "Poster")});
  ASSERT_TRUE(test::waitUntil([&] {
    if (media().generations.size() != 3) return false;
    for (const auto& g : media().generations) {
      if (g.polls < 1) return false;
    }
    return true;
  }));
  // All creating/running: labels and spinners, no grid.
  EXPECT_NE(shown(QStringLiteral("image-creation-batch-progress-poster")), nullptr);
  EXPECT_EQ(find(QStringLiteral("image-creation-result-grid")), nullptr);
  EXPECT_EQ(shown<QLabel>(QStringLiteral("image-creation-batch-label-poster"))->text(), "Poster");
  std::vector<int> before;
  for (const auto& g : media().generations) before.push_back(g.polls);
  window.reset();  // the page goes with its window
  page = nullptr;
  test::pumpEvents(200);
  for (size_t i = 0; i < before.size(); ++i) EXPECT_LE(media().generations[i].polls, before[i] + 1);
}

TEST_F(ImageBatchTest, ReferencesByTool) {
  open();
  ImageCreationPageState& s = page->state();
  auto ref = [](const char* key) {
    return UploadedReferenceImage{QString::fromLatin1(key), QStringLiteral("image/png"), QString(), 0, std::nullopt};
  };
  s.references = {ref("a"), ref("b")};
  EXPECT_EQ(page->generationReferences(), Json::array());  // text to image sends prompt materials
  s.scenario = ImageScenario::productReshoot;
  EXPECT_EQ(page->generationReferences(), (Json{{{"storageKey", "a"}}, {{"storageKey", "b"}}}));
  s.scenario = ImageScenario::virtualStyling;
  s.stylingModelReference = ref("m");
  s.stylingModelSource = QStringLiteral("catalog");
  EXPECT_EQ(page->generationReferences(), (Json{{{"storageKey", "a"}, {"role", "product_primary"}},
                                                {{"storageKey", "b"}, {"role", "product_detail"}}}));
  s.stylingModelSource = QStringLiteral("reference");
  EXPECT_EQ(page->generationReferences().back(), (Json{{"storageKey", "m"}, {"role", "model_identity"}}));
}

TEST_F(ImageBatchTest, AReportedResultLeavesTheGridAndTheCard) {
  open();
  ImageCreationPageState& s = page->state();
  ImageGenerationResult one{QStringLiteral("/images/solid/64x64-336699.png"), std::nullopt, QStringLiteral("gen/one.png")};
  ImageGenerationResult two{QStringLiteral("/images/solid/64x64-993366.png"), std::nullopt, QStringLiteral("gen/two.png")};
  s.results = {one, two};
  s.notify();
  ASSERT_NE(shown(QStringLiteral("image-creation-result")), nullptr);
  EXPECT_EQ(shown<QLabel>(QStringLiteral("image-creation-result-title"))->text(), "Generated images");
  ASSERT_NE(shown(QStringLiteral("image-creation-result-tile-gen/one.png")), nullptr);
  // Reported meanwhile (the report dialog's own flow is tested with the gallery).
  ASSERT_EQ(page->state().reportedContent.data(), scopeController.get());
  test::await(scopeController->hide(imageReportTarget(QStringLiteral("gen/one.png"), true).visibilityKeys()));
  ASSERT_TRUE(test::waitUntil([&] { return find(QStringLiteral("image-creation-result-tile-gen/one.png")) == nullptr; }));
  EXPECT_NE(shown(QStringLiteral("image-creation-result-tile-gen/two.png")), nullptr);
  EXPECT_EQ(page->visibleResults(s.results), QList<ImageGenerationResult>{two});

  // The batch card filters its item's results the same way.
  ImageBatchItem done = item("poster", "Poster");
  done.status = QStringLiteral("succeeded");
  done.results = {one, two};
  s.batchItems = {done};
  s.notify();
  ASSERT_NE(shown(QStringLiteral("image-creation-batch-poster")), nullptr);
  EXPECT_EQ(shown<QLabel>(QStringLiteral("image-creation-batch-status-poster"))->text(), "Completed");
  EXPECT_NE(shown(QStringLiteral("image-creation-result-tile-gen/two.png")), nullptr);
  EXPECT_EQ(find(QStringLiteral("image-creation-result-tile-gen/one.png")), nullptr);
  EXPECT_EQ(find(QStringLiteral("image-creation-retry-poster")), nullptr);
}

}  // namespace
}  // namespace vorlix
