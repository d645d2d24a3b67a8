// The follow-ups on a finished virtual-styling look's card: "Refine this look" asks for
// directions and runs a one-item batch after the earlier looks; "Create variant" copies the
// look's settings back into the form. Driven by clicking the cards and the directions dialog.
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/core/async/launch.h"
#include "app/features/image/image_text_input_dialog.h"
#include "app/platform/navigator.h"
#include "tests/imagestudio/image_page_fixture.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::pumpEvents;
using test::waitUntil;

UploadedReferenceImage reference(const char* key) {
  return UploadedReferenceImage{QString::fromLatin1(key), QStringLiteral("image/png"), QString::fromLatin1(key) + ".png",
                                10, std::nullopt};
}

class ImageVirtualLookTest : public test::ImageStudioPageTest {
 protected:
  std::vector<test::StandInRequest> posts() {
    return platform.server().requestsTo("POST", QStringLiteral("/api/media/generations"));
  }

  // Opens virtual styling with two product photos and runs a batch of `looks` to its end.
  void runLooks(int looks, const char* source = "smart", const AppStrings& language = englishStrings) {
    open(language);
    tool("virtual_styling");
    ImageCreationPageState& s = page->state();
    s.references = {reference("bag"), reference("strap")};
    s.stylingLookCount = looks;
    s.stylingSceneKeys = {"city_street", "hotel_lobby"};
    s.stylingLightingKeys = {"rim_light"};
    s.stylingModelSource = QString::fromLatin1(source);
    if (s.stylingModelSource == "reference") {
      s.stylingModelReference = reference("face");
      s.stylingModelAssessment = QStringLiteral("supported_adult");
    }
    s.prompt = QStringLiteral("Editor prompt");
    s.notify();
    pumpEvents(10);
    pressGenerate();
    for (const ImageBatchItem& item : s.batchItems) ASSERT_EQ(item.status, "succeeded");
    pumpEvents(10);
  }

  QString lookId(int index) const { return page->state().batchItems[index].id; }

  QPushButton* button(const char* kind, const QString& id) {
    return shown<QPushButton>(QStringLiteral("image-creation-%1-").arg(QString::fromLatin1(kind)) + id);
  }

  ImageTextInputDialog* dialog() {
    ImageTextInputDialog* found = nullptr;
    waitUntil([&] {
      Route* top = navigator->currentRoute();
      found = top && top->entry() ? top->entry()->findChild<ImageTextInputDialog*>() : nullptr;
      return found != nullptr && found->isVisible();
    });
    return found;
  }

  void typeDirections(ImageTextInputDialog* d, const QString& text) { test::drive::replaceText(d->textField(), text); }

  // Clicks "Refine this look" on look `index`, types `directions` and waits for the refine run.
  void refine(int index, const QString& directions) {
    const qsizetype before = page->state().batchItems.size();
    const void* gallery = page->state().galleryArtifacts.constData();
    QPushButton* refineButton = button("refine", lookId(index));
    ASSERT_NE(refineButton, nullptr);
    ASSERT_TRUE(refineButton->isEnabled());
    press(refineButton);
    ImageTextInputDialog* d = dialog();
    ASSERT_NE(d, nullptr);
    typeDirections(d, directions);
    test::drive::click(d->confirmButton());
    ASSERT_TRUE(waitUntil([&] { return page->state().batchItems.size() == before + 1; }));
    settleRun(gallery);
  }
};

TEST_F(ImageVirtualLookTest, TheDirectionsDialogStaysOpenOnBlanksAndCancelGivesNothing) {
  runLooks(1);
  press(button("refine", lookId(0)));
  ImageTextInputDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->confirmButton()->text(), "Refine this look");
  EXPECT_EQ(d->cancelButton()->text(), "Cancel");
  ASSERT_NE(d->textField(), nullptr);  // several lines
  EXPECT_EQ(d->textField()->placeholderText(), "Refinement directions");
  typeDirections(d, QStringLiteral("   "));
  test::drive::click(d->confirmButton());
  pumpEvents(20);
  EXPECT_EQ(dialog(), d);  // still open
  test::drive::click(d->cancelButton());
  ASSERT_TRUE(waitUntil([&] { return navigator->routes().size() == 1; }));
  pumpEvents(20);
  EXPECT_EQ(page->state().batchItems.size(), 1);
  EXPECT_EQ(posts().size(), 1u);
}

TEST_F(ImageVirtualLookTest, ClosingThePageBehindTheDialogSendsNothing) {
  runLooks(1);
  press(button("refine", lookId(0)));
  ImageTextInputDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  typeDirections(d, QStringLiteral("Too late"));
  const size_t before = posts().size();
  window.reset();  // the page goes with its window
  page = nullptr;
  pumpEvents(100);
  EXPECT_EQ(posts().size(), before);
}

TEST_F(ImageVirtualLookTest, TwoRefinesOfOneLookAppendTwoItemsWithTheirOwnBatches) {
  runLooks(2);
  const QList<ImageBatchItem> looks = page->state().batchItems;
  const QString composition = *looks[1].results.first().storageKey;
  platform.server().clearRequests();
  refine(1, QStringLiteral("  Brighter light on the bag  "));
  refine(1, QStringLiteral("Closer crop"));
  const QList<ImageBatchItem>& items = page->state().batchItems;
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0].id, looks[0].id);  // the earlier looks stay first
  EXPECT_EQ(items[1].id, looks[1].id);
  for (int i : {2, 3}) {
    const ImageBatchItem& item = items[i];
    EXPECT_EQ(item.label, "Refine this look");
    EXPECT_EQ(item.status, "succeeded");
    const QString batchId = jsonToQString(item.config["batchId"]);
    EXPECT_EQ(item.id, batchId + ":0");
    EXPECT_NE(batchId, jsonToQString(looks[1].config["batchId"]));
    EXPECT_EQ(item.config["mode"], "refine");
    EXPECT_EQ(item.config["lookIndex"], 0);
    EXPECT_EQ(item.config["lookCount"], 1);
    EXPECT_EQ(item.config["sceneKey"], "hotel_lobby");  // the look's own settings
    EXPECT_EQ(item.config["lightingKey"], "rim_light");
  }
  EXPECT_NE(items[2].id, items[3].id);
  // The results now hold every item's images.
  EXPECT_EQ(page->state().results.size(), 4);

  const auto sent = posts();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].json.at("prompt"), "Brighter light on the bag");
  EXPECT_EQ(sent[1].json.at("prompt"), "Closer crop");
  for (const auto& request : sent) {
    EXPECT_EQ(request.json.at("scenario"), "virtual_styling");
    EXPECT_EQ(request.json.at("count"), 1);
    EXPECT_EQ(request.json.at("scenarioConfig").at("mode"), "refine");
    EXPECT_EQ(request.json.at("references"),
              (StandInJson{{{"storageKey", composition.toStdString()}, {"role", "composition_source"}},
                           {{"storageKey", "bag"}, {"role", "product_primary"}}}));
  }
}

TEST_F(ImageVirtualLookTest, OnlyAReferenceLookSendsTheModelPhoto) {
  runLooks(1, "reference");
  platform.server().clearRequests();
  refine(0, QStringLiteral("Softer makeup"));
  ASSERT_EQ(posts().size(), 1u);
  const StandInJson refs = posts()[0].json.at("references");
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[2], (StandInJson{{"storageKey", "face"}, {"role", "model_identity"}}));

  // A look made with the smart source sends none, though a model photo is set now.
  ImageBatchItem smartLook = page->state().batchItems[0];
  smartLook.config["modelSource"] = "smart";
  platform.server().clearRequests();
  launch(page->refineVirtualLook(smartLook), QStringLiteral("[test]"));
  ImageTextInputDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  typeDirections(d, QStringLiteral("Again"));
  test::drive::click(d->confirmButton());
  ASSERT_TRUE(waitUntil([&] { return posts().size() == 1 && !page->state().generating; }, 20000));
  EXPECT_EQ(posts()[0].json.at("references").size(), 2u);
}

TEST_F(ImageVirtualLookTest, RefineIsInertWithoutReferencesAndARetriedRefineUsesTheEditor) {
  runLooks(1);
  ImageCreationPageState& s = page->state();
  const QList<ImageBatchItem> looks = s.batchItems;
  s.references.clear();
  s.notify();
  pumpEvents(10);
  press(button("refine", lookId(0)));
  pumpEvents(50);
  EXPECT_EQ(navigator->routes().size(), 1);  // no dialog
  EXPECT_EQ(s.batchItems.size(), 1);

  // A refine that fails is retried with the editor's prompt and references.
  s.references = {reference("bag"), reference("strap")};
  s.notify();
  test::StandInMediaJobCourse fail;
  fail.end = test::StandInMediaJobCourse::End::fail;
  fail.runningPolls = 0;
  fail.error = QStringLiteral("No capacity");
  media().nextJobCourses.push_back(fail);
  pumpEvents(10);
  platform.server().clearRequests();
  refine(0, QStringLiteral("Directions"));
  const QString refineId = s.batchItems.last().id;
  ASSERT_EQ(s.batchItems.last().status, "failed");
  QPushButton* retry = shown<QPushButton>(QStringLiteral("image-creation-retry-") + refineId);
  ASSERT_NE(retry, nullptr);
  press(retry);
  ASSERT_TRUE(waitUntil([&] { return posts().size() == 2 && !s.generating; }, 20000));
  const StandInJson again = posts()[1].json;
  EXPECT_EQ(again.at("prompt"), "Editor prompt");
  EXPECT_EQ(again.at("references"), (StandInJson{{{"storageKey", "bag"}, {"role", "product_primary"}},
                                                 {{"storageKey", "strap"}, {"role", "product_detail"}}}));
  EXPECT_EQ(again.at("scenarioConfig").at("mode"), "refine");
}

TEST_F(ImageVirtualLookTest, CreateVariantRestoresTheLookAndKeepsTheResults) {
  runLooks(4);
  ImageCreationPageState& s = page->state();
  const int shownResults = s.results.size();
  ASSERT_EQ(shownResults, 4);
  s.stylingProductCategory = QStringLiteral("footwear");
  s.stylingSceneKeys = {"window_loft", "ecommerce_white"};
  s.stylingLightingKeys = {"softbox", "auto"};
  s.notify();
  pumpEvents(10);
  const int posted = int(posts().size());
  QPushButton* variant = button("variant", lookId(1));
  ASSERT_NE(variant, nullptr);
  EXPECT_EQ(variant->text(), "Create variant");
  press(variant);
  ASSERT_TRUE(waitUntil([&] { return s.stylingLookCount == 1; }));
  EXPECT_EQ(s.stylingSceneKeys, QStringList{"hotel_lobby"});  // look 2's scene
  EXPECT_EQ(s.stylingLightingKeys, QStringList{"rim_light"});
  EXPECT_EQ(s.stylingProductCategory, "bag");
  EXPECT_EQ(s.stylingModelSource, "smart");
  EXPECT_EQ(s.results.size(), shownResults);
  EXPECT_EQ(s.batchItems.size(), 4);
  EXPECT_EQ(s.prompt, "Editor prompt");
  EXPECT_NE(shown(QStringLiteral("image-creation-result")), nullptr);
  ASSERT_TRUE(waitUntil([] { return AppToast::current() != nullptr; }));
  EXPECT_EQ(AppToast::current()->accessibleName(), "This look's settings are ready in the editor.");
  pumpEvents(20);
  EXPECT_EQ(int(posts().size()), posted);  // no request

  // Unknown keys keep the current first scene and lighting; other values outside their sets
  // leave their fields alone.
  ImageBatchItem odd = s.batchItems[0];
  odd.config["sceneKey"] = "moon_base";
  odd.config["lightingKey"] = 7;
  odd.config["productCategory"] = "hat";
  odd.config["modelSource"] = "catalog";
  odd.config["modelPresetId"] = "look_05";
  odd.config["makeupKey"] = "editorial";
  s.stylingSceneKeys = {"window_loft", "ecommerce_white"};
  s.stylingLightingKeys = {"softbox", "auto"};
  s.stylingProductCategory = QStringLiteral("jewelry");
  page->createVirtualVariant(odd);
  EXPECT_EQ(s.stylingSceneKeys, QStringList{"window_loft"});
  EXPECT_EQ(s.stylingLightingKeys, QStringList{"softbox"});
  EXPECT_EQ(s.stylingProductCategory, "jewelry");
  EXPECT_EQ(s.stylingModelSource, "catalog");
  EXPECT_EQ(s.stylingModelPresetId, "look_05");
  EXPECT_EQ(s.stylingMakeupKey, "editorial");
}

TEST_F(ImageVirtualLookTest, TheButtonsFollowTheLookAndTheForm) {
  runLooks(1);
  ImageCreationPageState& s = page->state();
  EXPECT_EQ(button("refine", lookId(0))->text(), "Refine this look");
  EXPECT_TRUE(button("variant", lookId(0))->isEnabled());
  // While something runs, both are inert.
  s.generating = true;
  s.notify();
  ASSERT_TRUE(waitUntil([&] { auto* b = button("variant", lookId(0)); return b && !b->isEnabled(); }));
  EXPECT_FALSE(button("refine", lookId(0))->isEnabled());
  s.generating = false;
  // A look whose only image has no storage key, and a failed look, offer neither.
  ImageBatchItem keyless = s.batchItems[0];
  keyless.id = QStringLiteral("keyless:0");
  keyless.results = {ImageGenerationResult{QStringLiteral("/images/solid/64x64-336699.png"), std::nullopt, std::nullopt}};
  s.batchItems.append(keyless);
  s.notify();
  ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("image-creation-batch-keyless:0")) != nullptr; }));
  EXPECT_EQ(find(QStringLiteral("image-creation-variant-keyless:0")), nullptr);
  EXPECT_EQ(find(QStringLiteral("image-creation-refine-keyless:0")), nullptr);
  // Another tool shows no look actions.
  s.scenario = ImageScenario::brandMerch;
  s.notify();
  pumpEvents(20);
  ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("image-creation-batch-") + lookId(0)) != nullptr; }));
  EXPECT_EQ(find(QStringLiteral("image-creation-variant-") + lookId(0)), nullptr);
}

TEST_F(ImageVirtualLookTest, ChineseLabels) {
  runLooks(1, "smart", chineseStrings);
  EXPECT_EQ(button("variant", lookId(0))->text(), "创建变体");
  EXPECT_EQ(button("refine", lookId(0))->text(), "精修此图");
  press(button("refine", lookId(0)));
  ImageTextInputDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->textField()->placeholderText(), "输入精修要求");
  EXPECT_EQ(d->cancelButton()->text(), "取消");
  EXPECT_EQ(d->confirmButton()->text(), "精修此图");
  test::drive::click(d->cancelButton());
  ASSERT_TRUE(waitUntil([&] { return navigator->routes().size() == 1; }));
  press(button("variant", lookId(0)));
  ASSERT_TRUE(waitUntil([] { return AppToast::current() != nullptr; }));
  EXPECT_EQ(AppToast::current()->accessibleName(), "已把该造型的配置恢复到编辑器。");
}

TEST_F(ImageVirtualLookTest, AReadOnlyMemberMayMakeAVariantButNotRefine) {
  const test::StandInImageOrganizations orgs =
      test::seedDemoImageOrganizations(platform.state(), auth->userId().value(), QDateTime::currentDateTimeUtc());
  test::await(auth->loadProfile());
  test::await(auth->switchOrg(orgs.readOnly));
  open();
  tool("virtual_styling");
  ImageCreationPageState& s = page->state();
  ImageBatchItem look;
  look.id = QStringLiteral("shown:0");
  look.label = QStringLiteral("Look 1");
  look.status = QStringLiteral("succeeded");
  look.config = Json{{"sceneKey", "beach"}};
  look.results = {ImageGenerationResult{QStringLiteral("/images/solid/64x64-336699.png"), std::nullopt,
                                        QStringLiteral("generated/room-1.png")}};
  s.batchItems = {look};
  s.references = {reference("bag")};
  s.notify();
  QPushButton* refineButton = button("refine", look.id);
  ASSERT_NE(refineButton, nullptr);
  EXPECT_FALSE(refineButton->isEnabled());
  EXPECT_TRUE(button("variant", look.id)->isEnabled());
  // Called anyway, refine does nothing.
  test::await(page->refineVirtualLook(look));
  EXPECT_EQ(navigator->routes().size(), 1);
  EXPECT_EQ(s.batchItems.size(), 1);
}

}  // namespace
}  // namespace vorlix
