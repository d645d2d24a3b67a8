// Replaying a gallery image's generation template into the form: the model, the references
// (gallery, storage URLs, missing ones), every tool's settings with their fallbacks, the
// failure text, and the gallery action that applies it and closes the history page.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>

#include "app/features/image/image_generation_template.h"
#include "app/features/image/image_page_rules.h"
#include "app/features/image/image_tiles.h"
#include "app/platform/navigator.h"
#include "tests/imagestudio/image_page_fixture.h"

namespace vorlix {
namespace {

using test::pumpEvents;
using test::waitUntil;

class ImageTemplateTest : public test::ImageStudioPageTest {
 protected:
  void SetUp() override {
    ImageStudioPageTest::SetUp();
    test::seedImageTemplateCases(platform.state(), orgId, QDateTime::currentDateTimeUtc());
  }

  void openLoaded(const AppStrings& language = englishStrings) {
    open(language);
    ASSERT_TRUE(waitUntil([&] { return !page->state().galleryArtifacts.isEmpty(); }));
  }

  ImageArtifact artifact(const char* key) const {
    for (const ImageArtifact& a : page->state().galleryArtifacts) {
      if (a.storageKey == QLatin1String(key)) return a;
    }
    ADD_FAILURE() << "no artifact " << key;
    return {};
  }

  void apply(const ImageArtifact& a) { test::await(page->applyGenerationTemplate(a)); }

  ImageModelInfo* model(const char* id) {
    for (ImageModelInfo& m : page->state().models) {
      if (m.id == QLatin1String(id)) return &m;
    }
    return nullptr;
  }

  void openHistory() {
    viewAll();
    ASSERT_EQ(navigator->routes().size(), 2);
  }

  // "Use generation template" of the gallery tile: inline on a wide tile, else in its sheet.
  void useTemplateFromHistory(const QString& key) {
    ASSERT_TRUE(waitUntil([&] {
      return find(ImageCreationPageKeys::applyTemplate(key)) || find(ImageCreationPageKeys::artifactActions(key));
    }));
    if (auto* inlineButton = find<QAbstractButton>(ImageCreationPageKeys::applyTemplate(key))) {
      press(inlineButton);
      return;
    }
    press(find<QAbstractButton>(ImageCreationPageKeys::artifactActions(key)));
    QPushButton* use = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      Route* top = navigator->currentRoute();
      use = top ? top->entry()->findChild<QPushButton*>(QStringLiteral("image-artifact-action-apply-template")) : nullptr;
      return use != nullptr && use->isVisible();
    }));
    EXPECT_EQ(use->text(), "Use generation template");
    test::drive::click(use);
    // The sheet closes first; the history page stays until the restore has ended.
    ASSERT_TRUE(waitUntil([&] { return navigator->routes().size() <= 2; }));
  }

  QStringList referenceKeys() const {
    QStringList keys;
    for (const UploadedReferenceImage& r : page->state().references) keys << r.storageKey;
    return keys;
  }
};

TEST(TemplateReferenceLimit, FixedByTool) {
  const std::pair<ImageScenario, int> rows[] = {
      {ImageScenario::textToImage, 10}, {ImageScenario::productReshoot, 10}, {ImageScenario::expandImage, 1},
      {ImageScenario::varyImage, 1},    {ImageScenario::iconMaker, 4},       {ImageScenario::brandMerch, 4},
      {ImageScenario::virtualStyling, 4},
  };
  for (const auto& [tool, limit] : rows) EXPECT_EQ(templateReferenceLimit(tool), limit) << imageScenarioWireKey(tool).toStdString();
}

TEST_F(ImageTemplateTest, AWithdrawnModelRestoresTheFirstModelOfTheTool) {
  openLoaded();
  ImageCreationPageState& s = page->state();
  // An earlier run and a changed form: all of it goes.
  s.results = {ImageGenerationResult{QStringLiteral("/images/solid/64x64-336699.png"), std::nullopt, std::nullopt}};
  s.error = QStringLiteral("old error");
  s.stylingLookCount = 3;
  const int serial = s.requestSerial;
  apply(artifact("templates/withdrawn-model.png"));
  EXPECT_EQ(s.scenario, ImageScenario::textToImage);
  ASSERT_TRUE(s.selectedModel.has_value());
  EXPECT_EQ(s.selectedModel->id, "vorlix-image-1");
  EXPECT_EQ(s.prompt, "A lighthouse at dusk");
  EXPECT_EQ(s.imageCount, 2);
  ASSERT_TRUE(s.outputPreset.has_value());
  EXPECT_EQ(s.outputPreset->name, "square");
  EXPECT_EQ(s.parameters.value("quality", Json()), "high");
  EXPECT_TRUE(s.results.isEmpty());
  EXPECT_FALSE(s.error.has_value());
  EXPECT_EQ(s.stylingLookCount, 1);
  EXPECT_EQ(s.requestSerial, serial + 1);
  EXPECT_EQ(countOf("POST", "/api/media/storage-urls"), 0);
  // The form shows it.
  EXPECT_TRUE(waitUntil([&] {
    auto* prompt = find<QPlainTextEdit>(QStringLiteral("image-creation-prompt"));
    return prompt && prompt->toPlainText() == "A lighthouse at dusk";
  }));
}

TEST_F(ImageTemplateTest, UnresolvableReferencesAreCountedOneStorageRequestEachAndTheRestRestored) {
  openLoaded();
  apply(artifact("templates/missing-references.png"));
  const ImageCreationPageState& s = page->state();
  EXPECT_EQ(s.scenario, ImageScenario::productReshoot);
  EXPECT_EQ(s.selectedModel->id, "vorlix-styling");
  EXPECT_EQ(referenceKeys(), (QStringList{"uploads/demo-1.png", "archive/kept-reference.png"}));
  const UploadedReferenceImage& kept = s.references[1];
  EXPECT_EQ(kept.mimeType, "image/*");
  EXPECT_EQ(kept.name, "kept-reference.png");
  EXPECT_EQ(kept.size, 0);
  ASSERT_TRUE(kept.previewUrl.has_value());
  EXPECT_TRUE(kept.previewUrl->endsWith("/images/solid/1024x1024-557799.png"));
  EXPECT_EQ(s.reshootPresetKey, "beach");
  EXPECT_EQ(s.error, std::optional<QString>("Template restored, but 2 reference image(s) are unavailable."));
  // One request per key the gallery lacks, in template order.
  QStringList asked;
  for (const test::StandInRequest& r : server().requests()) {
    if (r.method == "POST" && r.path == "/api/media/storage-urls") {
      ASSERT_EQ(r.json["keys"].size(), 1u);
      asked << QString::fromStdString(r.json["keys"][0].get<std::string>());
    }
  }
  EXPECT_EQ(asked, (QStringList{"archive/lost-1.png", "archive/kept-reference.png", "archive/lost-2.png"}));
  EXPECT_NE(shown<QLabel>(QStringLiteral("image-message-text")), nullptr);
  EXPECT_EQ(shown<QLabel>(QStringLiteral("image-message-text"))->text(), *s.error);
}

TEST_F(ImageTemplateTest, FailingStorageRequestsCountAsMissingInChinese) {
  openLoaded(chineseStrings);
  server().injectFault("POST", QStringLiteral("/api/media/storage-urls"), test::StandInFault::httpError(500));
  apply(artifact("templates/missing-references.png"));
  EXPECT_EQ(referenceKeys(), (QStringList{"uploads/demo-1.png"}));
  EXPECT_EQ(page->state().error, std::optional<QString>("已恢复模板，但有 3 张参考图已不可用。"));
}

TEST_F(ImageTemplateTest, AStylingLookRestoresItsModelPhotoAsVerified) {
  openLoaded();
  ImageCreationPageState& s = page->state();
  apply(artifact("templates/styling-look.png"));
  EXPECT_EQ(s.scenario, ImageScenario::virtualStyling);
  // The composition source and the model photo are no product references.
  EXPECT_EQ(referenceKeys(), (QStringList{"uploads/demo-2.png"}));
  ASSERT_TRUE(s.stylingModelReference.has_value());
  EXPECT_EQ(s.stylingModelReference->storageKey, "archive/model-photo.png");
  EXPECT_EQ(s.stylingModelSource, "reference");
  EXPECT_EQ(s.stylingModelAssessment, "supported_adult");
  EXPECT_EQ(s.imageCount, 1);  // the template's 3 does not apply to looks
  EXPECT_EQ(s.stylingProductCategory, "apparel");
  EXPECT_EQ(s.stylingApparelKind, "dress");
  EXPECT_EQ(s.stylingMakeupKey, "natural");
  EXPECT_EQ(s.stylingSceneKeys, QStringList{"city_street"});
  EXPECT_EQ(s.stylingLightingKeys, QStringList{"golden_hour"});
  EXPECT_EQ(s.merchSceneKey, "studio");  // "city_street" is no merchandise scene
  EXPECT_EQ(s.stylingLookCount, 1);
  EXPECT_FALSE(s.error.has_value());
  pumpEvents(20);
  EXPECT_EQ(countOf("POST", "/api/media/analyze"), 0);  // no new assessment
}

// Each row changes the seeded template (or the models) before it is applied.
struct TemplateCase {
  const char* name;
  const char* key;
  std::function<void(ImageGenerationTemplate&)> change;
  std::function<void(QList<ImageModelInfo>&)> models;
  std::function<void(const ImageCreationPageState&)> expect;
};

TEST_F(ImageTemplateTest, FieldsAndTheirFallbacks) {
  auto withoutTransparency = [](QList<ImageModelInfo>& models) {
    for (ImageModelInfo& m : models) m.supportsTransparentBackground = false;
  };
  auto plainModelFirst = [](QList<ImageModelInfo>& models) {
    ImageModelInfo plain;
    plain.id = QStringLiteral("plain-draw");
    plain.label = QStringLiteral("Plain draw");
    plain.supportsReferenceImage = false;
    models.prepend(plain);
  };
  const TemplateCase cases[] = {
      {"icon colours and settings", "templates/icon-palette.png", nullptr, nullptr,
       [](const ImageCreationPageState& s) {
         EXPECT_EQ(s.iconPaletteColors, (QStringList{"#ABCDEF", "#0A0B0C"}));
         EXPECT_EQ(s.iconPaletteMode, "custom");
         EXPECT_EQ(s.iconAssetType, "ui_icon");
         EXPECT_EQ(s.iconStylePresetKey, "solid_glyph");
         EXPECT_EQ(s.iconBackground, "transparent");
         EXPECT_EQ(s.iconDetail, "simple");  // the ui_icon default
         EXPECT_EQ(s.iconSafeArea, "generous");
         EXPECT_EQ(s.iconBrandName, "Foxread");
         EXPECT_EQ(s.merchBrandName, "Foxread");
       }},
      {"transparent without model support", "templates/icon-palette.png", nullptr, withoutTransparency,
       [](const ImageCreationPageState& s) { EXPECT_EQ(s.iconBackground, "solid"); }},
      {"a style of another asset type", "templates/icon-palette.png",
       [](ImageGenerationTemplate& t) { (*t.scenarioConfig)["stylePresetKey"] = "glass"; }, nullptr,
       [](const ImageCreationPageState& s) { EXPECT_EQ(s.iconStylePresetKey, "rounded_outline"); }},
      {"seven colours keep five", "templates/icon-palette.png",
       [](ImageGenerationTemplate& t) {
         (*t.scenarioConfig)["palette"] = Json{{"mode", "mono"},
                                               {"colors", {"#000001", "#000002", "#000003", "#000004", "#000005",
                                                           "#000006", "#000007"}}};
         (*t.scenarioConfig)["assetType"] = "sticker";
       },
       nullptr,
       [](const ImageCreationPageState& s) {
         EXPECT_EQ(s.iconPaletteColors, (QStringList{"#000001", "#000002", "#000003", "#000004", "#000005"}));
         EXPECT_EQ(s.iconPaletteMode, "auto");
         EXPECT_EQ(s.iconAssetType, "app_icon");
         EXPECT_EQ(s.iconStylePresetKey, "gradient_glyph");
         EXPECT_EQ(s.iconDetail, "balanced");
       }},
      {"icon references without model support", "templates/icon-palette.png",
       [](ImageGenerationTemplate& t) {
         for (const char* key : {"uploads/demo-1.png", "uploads/demo-2.png", "generated/demo-1.png",
                                 "generated/demo-2.png", "generated/demo-3.png"}) {
           t.references.append({QString::fromLatin1(key), std::nullopt});
         }
       },
       [](QList<ImageModelInfo>& models) {
         for (ImageModelInfo& m : models) m.supportsReferenceImage = false;
       },
       [](const ImageCreationPageState& s) { EXPECT_EQ(s.references.size(), 4); }},
      {"text to image on a model without references", "templates/withdrawn-model.png",
       [](ImageGenerationTemplate& t) {
         t.model = QStringLiteral("plain-draw");
         t.references = {{QStringLiteral("uploads/demo-1.png"), std::nullopt},
                         {QStringLiteral("archive/kept-reference.png"), std::nullopt}};
       },
       plainModelFirst,
       [](const ImageCreationPageState& s) {
         EXPECT_EQ(s.selectedModel->id, "plain-draw");
         EXPECT_TRUE(s.references.isEmpty());
         EXPECT_FALSE(s.error.has_value());
       }},
      {"expand image keeps the first reference", "templates/withdrawn-model.png",
       [](ImageGenerationTemplate& t) {
         t.scenario = ImageScenario::expandImage;
         t.references = {{QStringLiteral("uploads/demo-1.png"), std::nullopt},
                         {QStringLiteral("uploads/demo-2.png"), std::nullopt}};
       },
       nullptr,
       [](const ImageCreationPageState& s) {
         ASSERT_EQ(s.references.size(), 1);
         EXPECT_EQ(s.references[0].storageKey, "uploads/demo-1.png");
       }},
      {"vary image keys", "templates/withdrawn-model.png",
       [](ImageGenerationTemplate& t) {
         t.scenario = ImageScenario::varyImage;
         t.presetKeys = {QStringLiteral("pose"), QStringLiteral("sunset"), QStringLiteral("camera"), QStringLiteral("pose")};
       },
       nullptr,
       [](const ImageCreationPageState& s) {
         EXPECT_EQ(s.variationKeys, (QStringList{"pose", "camera"}));
         EXPECT_EQ(s.reshootPresetKey, "all_white");
       }},
      {"vary image without known keys", "templates/withdrawn-model.png",
       [](ImageGenerationTemplate& t) {
         t.scenario = ImageScenario::varyImage;
         t.presetKeys = {QStringLiteral("sunset")};
       },
       nullptr, [](const ImageCreationPageState& s) { EXPECT_EQ(s.variationKeys, QStringList{"lighting"}); }},
      {"an unknown output size takes the default", "templates/withdrawn-model.png",
       [](ImageGenerationTemplate& t) { t.params["output_size"] = "poster_xxl"; }, nullptr,
       [](const ImageCreationPageState& s) {
         ASSERT_TRUE(s.outputPreset.has_value());
         EXPECT_EQ(s.outputPreset, defaultOutputPresetFor(&*s.selectedModel, s.scenario, s.iconAssetType));
       }},
      {"styling reference source without a photo", "templates/styling-look.png",
       [](ImageGenerationTemplate& t) {
         t.references.removeIf([](const ImageGenerationTemplateReference& r) { return r.role == "model_identity"; });
       },
       nullptr,
       [](const ImageCreationPageState& s) {
         EXPECT_EQ(s.stylingModelSource, "smart");
         EXPECT_EQ(s.stylingModelAssessment, "idle");
         EXPECT_FALSE(s.stylingModelReference.has_value());
       }},
      {"styling values outside their sets", "templates/styling-look.png",
       [](ImageGenerationTemplate& t) {
         Json& c = *t.scenarioConfig;
         c["productCategory"] = "hat";
         c["apparelKind"] = 3;
         c["makeupKey"] = "gothic";
         c["modelSource"] = "catalog";
         c["modelPresetId"] = "look_09";
         c["sceneKey"] = "beach";
         c["lightingKey"] = nullptr;
       },
       nullptr,
       [](const ImageCreationPageState& s) {
         EXPECT_EQ(s.stylingProductCategory, "bag");
         EXPECT_EQ(s.stylingApparelKind, "top");
         EXPECT_EQ(s.stylingMakeupKey, "auto");
         EXPECT_EQ(s.stylingModelSource, "catalog");
         EXPECT_EQ(s.stylingModelPresetId, "look_01");
         EXPECT_EQ(s.stylingSceneKeys, QStringList{"warm_studio"});
         EXPECT_EQ(s.stylingLightingKeys, QStringList{"auto"});
       }},
      {"the lifestyle scene is the merchandise one", "templates/merch-mug.png", nullptr, nullptr,
       [](const ImageCreationPageState& s) {
         EXPECT_EQ(s.merchSceneKey, "lifestyle");
         EXPECT_EQ(s.stylingSceneKeys, QStringList{"warm_studio"});
         EXPECT_EQ(s.merchProductKeys, QStringList{"ceramic_mug"});
         EXPECT_EQ(s.merchProductColors, (QMap<QString, QString>{{"ceramic_mug", "#1A2B3C"}}));
         EXPECT_EQ(s.merchBrandColors, (QStringList{"#112233", "#445566"}));
         EXPECT_EQ(s.merchBrandName, "Harbor Coffee");
         EXPECT_EQ(s.merchSlogan, "Brewed by the sea");
         EXPECT_EQ(s.merchStyleKey, "premium");
         EXPECT_EQ(s.merchApplicationKey, "laser_engraving");
         EXPECT_EQ(s.merchPlacementKey, "centered");
         EXPECT_EQ(s.merchBaseColorKey, "brand");
         EXPECT_EQ(s.imageCount, 2);
       }},
      {"merchandise without a configuration", "templates/merch-mug.png",
       [](ImageGenerationTemplate& t) { t.scenarioConfig.reset(); }, nullptr,
       [](const ImageCreationPageState& s) {
         EXPECT_EQ(s.merchProductKeys, QStringList{"t_shirt"});
         EXPECT_TRUE(s.merchProductColors.isEmpty());
         EXPECT_EQ(s.merchSceneKey, "studio");
         EXPECT_EQ(s.merchBrandName, "");
         EXPECT_EQ(s.iconPaletteMode, "auto");
       }},
  };
  openLoaded();
  const QList<ImageModelInfo> seeded = page->state().models;
  for (const TemplateCase& c : cases) {
    SCOPED_TRACE(c.name);
    page->state().models = seeded;
    page->state().error.reset();
    if (c.models) c.models(page->state().models);
    ImageArtifact a = artifact(c.key);
    if (c.change) c.change(*a.generationTemplate);
    apply(a);
    c.expect(page->state());
  }
}

TEST_F(ImageTemplateTest, NoModelForTheToolShowsTheFailureAndChangesNothing) {
  openLoaded();
  ImageCreationPageState& s = page->state();
  s.models.removeIf([](const ImageModelInfo& m) { return m.supportsScenario(ImageScenario::iconMaker); });
  s.prompt = QStringLiteral("keep me");
  const int serial = s.requestSerial;
  apply(artifact("templates/icon-palette.png"));
  EXPECT_EQ(s.error, std::optional<QString>("Unable to restore this generation template."));
  EXPECT_EQ(s.scenario, ImageScenario::textToImage);
  EXPECT_EQ(s.prompt, "keep me");
  EXPECT_EQ(s.requestSerial, serial);
  EXPECT_EQ(shown<QLabel>(QStringLiteral("image-message-text"))->text(), "Unable to restore this generation template.");
}

TEST_F(ImageTemplateTest, NothingHappensWhileGeneratingOrWithoutAReadyTemplate) {
  openLoaded();
  ImageCreationPageState& s = page->state();
  ImageArtifact a = artifact("templates/icon-palette.png");
  s.generating = true;
  apply(a);
  EXPECT_EQ(s.scenario, ImageScenario::textToImage);
  s.generating = false;
  a.templateStatus = QStringLiteral("pending");
  apply(a);
  EXPECT_EQ(s.scenario, ImageScenario::textToImage);
  EXPECT_FALSE(s.error.has_value());
}

TEST_F(ImageTemplateTest, TheGalleryActionAppliesAndClosesTheHistoryPage) {
  openLoaded();
  openHistory();
  useTemplateFromHistory(QStringLiteral("templates/styling-look.png"));
  ASSERT_TRUE(waitUntil([&] { return page->state().scenario == ImageScenario::virtualStyling; }));
  ASSERT_TRUE(waitUntil([&] { return navigator->routes().size() == 1; }));
  EXPECT_EQ(navigator->currentRoute(), Navigator::routeOf(page));
  EXPECT_EQ(page->state().stylingModelSource, "reference");
}

TEST_F(ImageTemplateTest, LeavingTheHistoryWhileReferencesResolveClosesNothingMore) {
  openLoaded();
  openHistory();
  server().injectFault("POST", QStringLiteral("/api/media/storage-urls"), test::StandInFault::delay(150));
  useTemplateFromHistory(QStringLiteral("templates/missing-references.png"));
  ASSERT_TRUE(waitUntil([&] { return countOf("POST", "/api/media/storage-urls") >= 1; }));
  // The person goes back before the restore ends.
  test::drive::click(test::drive::waitFor(QStringLiteral("app-bar-back"), window.get()));
  ASSERT_TRUE(waitUntil([&] { return page->state().error.has_value(); }, 10000));
  pumpEvents(50);
  EXPECT_EQ(page->state().scenario, ImageScenario::productReshoot);
  ASSERT_EQ(navigator->routes().size(), 1);  // the image page itself stays
  EXPECT_EQ(navigator->currentRoute(), Navigator::routeOf(page));
}

TEST_F(ImageTemplateTest, OfferedForReadyTemplatesToMembersWhoMayEdit) {
  openLoaded();
  ImageArtifact a = artifact("templates/icon-palette.png");
  EXPECT_TRUE(static_cast<bool>(page->tileCallbacks(a, {}).onApplyTemplate));
  a.templateStatus = QStringLiteral("pending");
  EXPECT_FALSE(static_cast<bool>(page->tileCallbacks(a, {}).onApplyTemplate));
}

TEST_F(ImageTemplateTest, AReadOnlyMemberIsNotOfferedTheTemplate) {
  const test::StandInImageOrganizations orgs =
      test::seedDemoImageOrganizations(platform.state(), auth->userId().value(), QDateTime::currentDateTimeUtc());
  test::seedImageTemplateCases(platform.state(), orgs.readOnly, QDateTime::currentDateTimeUtc());
  test::await(auth->loadProfile());
  test::await(auth->switchOrg(orgs.readOnly));
  openLoaded();
  ASSERT_TRUE(waitUntil([&] { return !page->state().galleryArtifacts.isEmpty(); }));
  EXPECT_FALSE(static_cast<bool>(page->tileCallbacks(artifact("templates/icon-palette.png"), {}).onApplyTemplate));
}

}  // namespace
}  // namespace vorlix
