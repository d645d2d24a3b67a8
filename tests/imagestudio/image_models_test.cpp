// The image studio's models and the page rules that work on them alone.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include "app/core/crypto.h"
#include "app/core/json/json_read.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/net/http_transport.h"
#include "app/core/text/app_strings.h"
#include "app/features/image/image_models.h"
#include "app/features/image/image_page_rules.h"

namespace vorlix {
namespace {

Json parse(const char* text) { return Json::parse(text); }

// The order is kept, so comparing these names also checks the order of the presets.
QStringList namesOf(const QList<ImageOutputPreset>& presets) {
  QStringList names;
  for (const ImageOutputPreset& preset : presets) names.append(preset.name);
  return names;
}

// The smallest model that can be read, with the given JSON array as its parameters. Tests built on
// it differ in that array alone.
ImageModelInfo modelWithParameters(const char* parameters) {
  Json json = parse(R"({"id":"m"})");
  json["parameters"] = parse(parameters);
  return ImageModelInfo::fromJson(json);
}

// ---- readers ----------------------------------------------------------------------------------------

TEST(ImageReaders, IntValueTruncatesNumbersAndReadsIntegerTexts) {
  struct Case {
    const char* json;
    qint64 expected;
  };
  // The fallback 7 is not the true value of any input here, so seeing it means the value was not
  // read. Numbers lose their fraction towards zero (-3.9 gives -3), and 1e300 stops at the largest
  // qint64. Texts must be whole integers: blanks around them and a 0x prefix are accepted ("0x1f"
  // is 31), but "3.5" and a text beyond the range give the fallback.
  const Case cases[] = {
      {"3", 3},          {"3.9", 3},         {"-3.9", -3},    {R"("3")", 3},       {R"(" 12 ")", 12},
      {R"("0x1f")", 31}, {R"("3.5")", 7},    {R"("x")", 7},   {"true", 7},         {"null", 7},
      {"[1]", 7},        {R"("")", 7},       {"1e300", std::numeric_limits<qint64>::max()},
      {R"("99999999999999999999")", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json_read::intValueOr(parse(c.json), 7), c.expected);
  }
  // Without a second argument the fallback is 0.
  EXPECT_EQ(json_read::intValueOr(parse("null")), 0);
}

// ---- scenarios, parameters and models --------------------------------------------------------------------

TEST(ImageScenarioTest, SevenToolsInOrderWithTheirWireKeys) {
  QStringList keys;
  for (ImageScenario scenario : imageScenarios()) {
    keys.append(imageScenarioWireKey(scenario));
    // Each key is read back at once, so a tool whose two directions disagree fails on its own key.
    EXPECT_EQ(imageScenarioFromWireKey(keys.last()), scenario);
  }
  EXPECT_EQ(keys, (QStringList{"text_to_image", "product_reshoot", "expand_image", "vary_image", "icon_maker",
                               "brand_merch", "virtual_styling"}));
  // Keys are matched with their exact case.
  EXPECT_EQ(imageScenarioFromWireKey("Text_To_Image"), std::nullopt);
}

TEST(ImageModelInfoTest, ModelsReplyEntriesFallBackLeniently) {
  // With just an id given, the label repeats the id, every tool is supported and one reference
  // image is allowed. A null limit is treated like an absent one, and the other flags stay off.
  const ImageModelInfo model = ImageModelInfo::fromJson(parse(R"({"id":"flux","max_reference_images":null})"));
  EXPECT_EQ(model.id, "flux");
  EXPECT_EQ(model.label, "flux");
  for (ImageScenario scenario : imageScenarios()) EXPECT_TRUE(model.supportsScenario(scenario));
  EXPECT_EQ(model.maxReferenceImages, 1);
  EXPECT_FALSE(model.supportsReferenceImage);
  EXPECT_FALSE(model.supportsTransparentBackground);
  EXPECT_FALSE(model.isDefault);
  EXPECT_TRUE(model.parameters.isEmpty());

  // The flags count only as the JSON value true: the text "true" and the number 1 both read as
  // off. An id that is not a text becomes empty and is not converted.
  const ImageModelInfo labelled = ImageModelInfo::fromJson(parse(
      R"({"id":7,"label":"","supports_reference_image":"true","is_default":true,"supports_transparent_background":1})"));
  EXPECT_EQ(labelled.id, "");
  EXPECT_EQ(labelled.label, "");
  EXPECT_FALSE(labelled.supportsReferenceImage);
  EXPECT_TRUE(labelled.isDefault);
  EXPECT_FALSE(labelled.supportsTransparentBackground);
}

TEST(ImageModelInfoTest, OnlyALiteralFalseTurnsAToolOff) {
  // Tools are on unless they are switched off. The number 0, the text "false" and null look like
  // "off" but leave their tools on; the literal false alone removes one, here the icon maker.
  const ImageModelInfo model = ImageModelInfo::fromJson(parse(
      R"({"id":"m","scenario_capabilities":{"icon_maker":false,"vary_image":0,"expand_image":"false","brand_merch":null}})"));
  for (ImageScenario scenario : imageScenarios()) {
    EXPECT_EQ(model.supportsScenario(scenario), scenario != ImageScenario::iconMaker) << imageScenarioWireKey(scenario).toStdString();
  }
  // A list in place of the object is not an error and switches nothing off for the tool it names.
  const ImageModelInfo listed = ImageModelInfo::fromJson(parse(R"({"id":"m","scenario_capabilities":["icon_maker"]})"));
  EXPECT_TRUE(listed.supportsScenario(ImageScenario::iconMaker));
}

TEST(ImageModelInfoTest, MaxReferenceImagesReadsNumbersAndTexts) {
  // A fraction is cut, so 2.7 gives 2, and a text with an integer is accepted. What cannot be read
  // gives 1, the same as a missing limit.
  const std::pair<const char*, int> cases[] = {{R"("3")", 3}, {R"("x")", 1}, {"2.7", 2}, {"[]", 1}};
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    Json json = parse(R"({"id":"m"})");
    json["max_reference_images"] = parse(value);
    EXPECT_EQ(ImageModelInfo::fromJson(json).maxReferenceImages, expected);
  }
}

TEST(ImageModelInfoTest, ParametersKeepNamedObjectsAndTheirEditableDefaults) {
  // Five entries go in and one is kept: an empty name, a missing name and anything that is not an
  // object are dropped. "quality" has no type, but its list of values is enough to make it
  // editable. It has no default either, so the first listed value, "low", is used.
  const ImageModelInfo model = modelWithParameters(
      R"([{"name":""},{"name":"quality","enum":["low","high"]},5,"seed",{"type":"string"}])");
  ASSERT_EQ(model.parameters.size(), 1);
  EXPECT_EQ(model.editableParameters().size(), 1);
  EXPECT_EQ(encodeJson(model.defaultParameterValues()), R"({"quality":"low"})");
}

TEST(ImageModelInfoTest, EditableParametersLeaveOutRolesAndUnknownTypes) {
  const ImageModelInfo model = modelWithParameters(R"([
      {"name":"prompt","type":"string"},{"name":"n","type":"integer","default":1},{"name":"count","type":"integer"},
      {"name":"size","enum":["1024x1024"],"default":"1024x1024"},{"name":"resolution","type":"string"},
      {"name":"aspect_ratio","type":"string","default":"1:1"},
      {"name":"steps","type":"integer","default":30,"minimum":"1","maximum":100},
      {"name":"mask","type":"file"},
      {"name":"style","type":"object","enum":["vivid",null]},
      {"name":"enhance","type":"boolean"},
      {"name":"tone","type":"string","enum":[null,"warm"]}])");
  QStringList editable;
  for (const ImageParameter& parameter : model.editableParameters()) editable.append(parameter.name);
  // The prompt, count and output parameters are left out because the page has other controls for
  // them, and "mask" because of its type "file". "style" stays in spite of its type "object",
  // since its listed values make it a choice.
  EXPECT_EQ(editable, (QStringList{"steps", "style", "enhance", "tone"}));
  // Only parameters with a usable default appear. "enhance" has neither a default nor values. The
  // first value of "tone" is null, and it is left out instead of moving on to "warm".
  EXPECT_EQ(encodeJson(model.defaultParameterValues()), R"({"steps":30,"style":"vivid"})");
  // The model keeps the parameters that are not editable too, so the positions are those of the
  // JSON above: "steps" is the seventh entry, index 6.
  const ImageParameter& steps = model.parameters[6];
  // The lower limit was given as the text "1" and the upper one as a number; both arrive as
  // doubles.
  EXPECT_EQ(steps.minimum, 1.0);
  EXPECT_EQ(steps.maximum, 100.0);
  EXPECT_EQ(steps.label, std::nullopt);
  EXPECT_TRUE(model.parameters[0].isPrompt());
  EXPECT_TRUE(model.parameters[1].isCount());
  EXPECT_TRUE(model.parameters[2].isCount());
  EXPECT_TRUE(model.parameters[3].isOutput());
  EXPECT_TRUE(model.parameters[4].isOutput());
  EXPECT_TRUE(model.parameters[5].isOutput());
}

TEST(ImageParameterTest, FieldsFollowTheirRules) {
  // Wrong types are not converted: a numeric type reads as empty and an enum that is not a list as
  // no values. An empty label counts as none. Limits may be texts if they hold a number, so "2.5"
  // is read and "x" is not. The default may be any JSON and is kept as it is, here an object.
  const ImageParameter parameter = ImageParameter::fromJson(
      parse(R"({"name":"q","type":3,"label":"","default":{"a":1},"enum":"low","minimum":"x","maximum":"2.5","required":true})"));
  EXPECT_EQ(parameter.name, "q");
  EXPECT_EQ(parameter.type, "");
  EXPECT_EQ(parameter.label, std::nullopt);
  EXPECT_EQ(encodeJson(parameter.defaultValue), R"({"a":1})");
  EXPECT_TRUE(parameter.enumValues.isEmpty());
  EXPECT_EQ(parameter.minimum, std::nullopt);
  EXPECT_EQ(parameter.maximum, 2.5);
}

// ---- output presets ------------------------------------------------------------------------------------

TEST(ImageOutputPresetTest, TheTableHasFifteenRowsInOrder) {
  // The position of a row matters: lists of offered presets come out in the order of this table,
  // so moving a row changes what other tests here expect.
  const QList<ImageOutputPreset>& table = imageOutputPresets();
  ASSERT_EQ(table.size(), 15);
  EXPECT_EQ(namesOf(table),
            (QStringList{"square", "landscape", "portrait", "wide", "vertical", "standard", "classic_portrait",
                         "social_portrait", "social_landscape", "cinema", "panorama", "tall", "mobile_landscape",
                         "mobile_portrait", "auto"}));
  // The fields are name, size, resolution and aspect ratio, in that order. Three rows are compared
  // in full, among them "auto", which has no pixel size and uses the same word for size and ratio.
  EXPECT_EQ(table[9], (ImageOutputPreset{"cinema", "2048x878", "1K", "21:9"}));
  EXPECT_EQ(table[13], (ImageOutputPreset{"mobile_portrait", "900x1950", "1K", "9:19.5"}));
  EXPECT_EQ(table[14], (ImageOutputPreset{"auto", "auto", "1K", "auto"}));
  for (const ImageOutputPreset& preset : table) EXPECT_EQ(preset.resolution, "1K");
}

TEST(ImageOutputPresetTest, ModelsOfferThePresetsTheirParametersAccept) {
  struct Case {
    const char* parameters;
    QStringList names;
  };
  // The offer follows the table and not the model's list: 1792x1024 before 1024x1024 still gives
  // square, then wide. A size list decides alone, so the ratio 16:9 beside it adds nothing.
  // Otherwise the resolution must allow 1K, and ["2K","4K"] leaves no preset. A value that is not
  // a text, like the 1 in the last case, is passed over. A model with neither a size nor a ratio
  // nor a resolution offers none.
  const Case cases[] = {
      {R"([{"name":"size","enum":["1024x1536","auto"]}])", {"portrait", "auto"}},
      {R"([{"name":"size","enum":["1792x1024","1024x1024"]}])", {"square", "wide"}},
      {R"([{"name":"resolution","enum":["1K"]},{"name":"aspect_ratio","enum":["3:2","21:9"]}])", {"landscape", "cinema"}},
      {R"([{"name":"resolution","enum":["2K","4K"]}])", {}},
      {R"([{"name":"quality","enum":["low"]}])", {}},
      {R"([{"name":"size","enum":["1024x1024"]},{"name":"aspect_ratio","enum":["16:9"]}])", {"square"}},
      {R"([{"name":"aspect_ratio","enum":[1,"19.5:9"]}])", {"mobile_landscape"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    EXPECT_EQ(namesOf(modelWithParameters(c.parameters).outputPresets()), c.names);
  }
  // An empty list of sizes is no restriction, and neither is a missing one: in both cases the
  // whole table is offered.
  EXPECT_EQ(modelWithParameters(R"([{"name":"size","enum":[]}])").outputPresets(), imageOutputPresets());
  EXPECT_EQ(modelWithParameters(R"([{"name":"size"}])").outputPresets().size(), 15);
}

TEST(ImageOutputPresetTest, TheModelDefaultFollowsItsSizeOrRatioDefault) {
  struct Case {
    const char* parameters;
    std::optional<QString> name;
  };
  // The default may name a size, a ratio or the preset itself, as "portrait" does. Without a
  // default an offered preset is still chosen, here landscape. A default that matches no row, such
  // as 7:3, ends at square, the first row. There is no default preset at all when the model has no
  // output parameter.
  const Case cases[] = {
      {R"([{"name":"aspect_ratio","default":"16:9"}])", QStringLiteral("wide")},
      {R"([{"name":"size","default":"1024x1536"}])", QStringLiteral("portrait")},
      {R"([{"name":"size","default":"portrait","enum":["1024x1024","1024x1536"]}])", QStringLiteral("portrait")},
      {R"([{"name":"size","enum":["1536x1024","1024x1536"]}])", QStringLiteral("landscape")},
      {R"([{"name":"aspect_ratio","default":"7:3"}])", QStringLiteral("square")},
      {R"([{"name":"quality","default":"high"}])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    const std::optional<ImageOutputPreset> preset = modelWithParameters(c.parameters).defaultOutputPreset();
    // The preset is reduced to its name, and "no preset" stays apart from every name.
    EXPECT_EQ(preset ? std::optional<QString>(preset->name) : std::nullopt, c.name);
  }
}

TEST(ImageOutputPresetTest, ToolsNarrowAndChooseThePresets) {
  // A size parameter without a list allows all fifteen presets, so what is missing in the results
  // below was removed by the tool.
  const ImageModelInfo all = modelWithParameters(R"([{"name":"size","default":"1536x1024"}])");
  // This model accepts square, wide and portrait sizes. Its own default is portrait, which the
  // icon maker does not offer.
  const ImageModelInfo noStandard =
      modelWithParameters(R"([{"name":"size","enum":["1024x1024","1792x1024","1024x1536"],"default":"1024x1536"}])");

  // The icon maker narrows by asset type: an app icon must be square, and a feature illustration
  // may also be wide or standard. The result holds what both the tool and the model allow, so the
  // second model loses "standard".
  EXPECT_EQ(namesOf(outputPresetsFor(&all, ImageScenario::iconMaker, "app_icon")), QStringList{"square"});
  EXPECT_EQ(namesOf(outputPresetsFor(&all, ImageScenario::iconMaker, "feature_illustration")),
            (QStringList{"square", "wide", "standard"}));
  EXPECT_EQ(namesOf(outputPresetsFor(&noStandard, ImageScenario::iconMaker, "feature_illustration")),
            (QStringList{"square", "wide"}));
  // Other tools ignore the asset type, even though one is passed.
  EXPECT_EQ(outputPresetsFor(&all, ImageScenario::textToImage, "app_icon").size(), 15);
  // No model chosen yet means an empty list, so callers may pass null.
  EXPECT_TRUE(outputPresetsFor(nullptr, ImageScenario::textToImage, "app_icon").isEmpty());

  struct Case {
    const ImageModelInfo* model;
    ImageScenario scenario;
    const char* assetType;
    std::optional<QString> name;
  };
  // With ratios 1:1 and 2:3 alone, this model has no classic portrait to offer.
  const ImageModelInfo withoutClassic =
      modelWithParameters(R"([{"name":"aspect_ratio","enum":["1:1","2:3"],"default":"2:3"}])");
  // A text-to-image run takes the model's default, 1536x1024 and so landscape. Virtual styling
  // prefers the classic portrait over that default, and gives portrait where the classic one is
  // not offered. For the icon maker a default outside the narrowed list is dropped: 1024x1536 is
  // not among square and wide, so the first of them, square, is taken. Without a model there is no
  // preset.
  const Case cases[] = {
      {&all, ImageScenario::textToImage, "app_icon", QStringLiteral("landscape")},
      {&all, ImageScenario::virtualStyling, "app_icon", QStringLiteral("classic_portrait")},
      {&withoutClassic, ImageScenario::virtualStyling, "app_icon", QStringLiteral("portrait")},
      {&noStandard, ImageScenario::iconMaker, "feature_illustration", QStringLiteral("square")},
      {&all, ImageScenario::iconMaker, "app_icon", QStringLiteral("square")},
      {nullptr, ImageScenario::textToImage, "app_icon", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.value_or("none").toStdString());
    const std::optional<ImageOutputPreset> preset = defaultOutputPresetFor(c.model, c.scenario, c.assetType);
    EXPECT_EQ(preset ? std::optional<QString>(preset->name) : std::nullopt, c.name);
  }
}

// ---- access ---------------------------------------------------------------------------------------------

TEST(ImageWorkspaceAccessTest, TheMenuAndAPaidOrExpiredPlanOpenTheStudio) {
  struct Case {
    const char* plan;
    bool allowed;
  };
  // The menu entry must be the literal true, and then the plan decides. A subscription or a model
  // package opens the studio, and so does the reason "expired" with neither of them. Another
  // reason, such as "suspended", closes it even with an active subscription, while an empty reason
  // counts as none. The text "true" opens nothing, and a list in place of the menus object reads
  // as no menu.
  const Case cases[] = {
      {R"({"menus":{"menu.image":true},"deniedReason":"expired"})", true},
      {R"({"menus":{"menu.image":true},"hasActiveSubscription":true,"deniedReason":"suspended"})", false},
      {R"({"menus":{"menu.image":false},"hasActiveSubscription":true})", false},
      {R"({"menus":{"menu.image":false},"deniedReason":"expired"})", false},
      {R"({"menus":{"menu.image":true},"hasActiveSubscription":true})", true},
      {R"({"menus":{"menu.image":true},"hasModelPackageAccess":true,"deniedReason":""})", true},
      {R"({"menus":{"menu.image":true}})", false},
      {R"({"menus":{"menu.image":"true"},"hasActiveSubscription":true})", false},
      {R"({"menus":[],"hasActiveSubscription":true})", false},
      {R"({"menus":{"menu.image":true},"hasActiveSubscription":"true"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    EXPECT_EQ(ImageWorkspaceAccess::fromJson(parse(c.plan)).allowed(), c.allowed);
  }
  // The fields are kept as they were read, also when together they refuse access, as the reason
  // "x" does here.
  const ImageWorkspaceAccess access = ImageWorkspaceAccess::fromJson(
      parse(R"({"menus":{"menu.image":true},"hasActiveSubscription":true,"hasModelPackageAccess":false,"deniedReason":"x"})"));
  EXPECT_TRUE(access.menuEnabled);
  EXPECT_TRUE(access.hasActiveSubscription);
  EXPECT_FALSE(access.hasModelPackageAccess);
  EXPECT_EQ(access.deniedReason, "x");
}

// ---- artifacts and templates --------------------------------------------------------------------------------

TEST(ImageArtifactTest, ReadsItsFieldsAndTemplate) {
  // The artifact and its template are read separately and disagree on purpose in the data: the
  // artifact belongs to the icon maker and its template to brand merch, and neither overwrites the
  // other.
  const ImageArtifact artifact = ImageArtifact::fromJson(parse(R"({
      "id":"a1","storage_key":"generated/a.png","name":"a.png","mime_type":"image/png","url":"https://cdn/a.png",
      "source_type":"generated","can_delete":true,"thumbnail_url":"","download_url":"https://cdn/a.png?dl=1",
      "model_label":null,"model":"flux","scenario":"icon_maker","template_status":"ready",
      "generation_template":{"model":"flux","model_label":"Flux","scenario":"brand_merch","prompt":"tee",
        "preset_keys":["a",1,"b"],"scenario_config":{"version":1},"params":{"quality":"high"},
        "references":[{"storage_key":"r1","role":"product_primary"},{"storage_key":""},{"role":"x"},"r"],"count":"2"}})"));
  EXPECT_EQ(artifact.storageKey, "generated/a.png");
  EXPECT_EQ(artifact.mimeType, "image/png");
  EXPECT_TRUE(artifact.canDelete);
  // An empty URL counts as missing, so code that uses the thumbnail has only the optional to test.
  EXPECT_EQ(artifact.thumbnailUrl, std::nullopt);
  EXPECT_EQ(artifact.downloadUrl, "https://cdn/a.png?dl=1");
  // The label is null, so the artifact's own "model" is used. The "Flux" inside the template is
  // not consulted.
  EXPECT_EQ(artifact.modelLabel, "flux");
  EXPECT_EQ(artifact.scenario, "icon_maker");
  ASSERT_TRUE(artifact.generationTemplate);
  EXPECT_TRUE(artifact.canApplyTemplate());
  const ImageGenerationTemplate& t = *artifact.generationTemplate;
  EXPECT_EQ(t.model, "flux");
  EXPECT_EQ(t.scenario, ImageScenario::brandMerch);
  // The number between the two keys is dropped and does not spoil the rest of the list.
  EXPECT_EQ(t.presetKeys, (QStringList{"a", "b"}));
  ASSERT_TRUE(t.scenarioConfig);
  EXPECT_EQ(encodeJson(*t.scenarioConfig), R"({"version":1})");
  EXPECT_EQ(encodeJson(t.params), R"({"quality":"high"})");
  // Four entries go in and one is kept. A reference needs a storage key that is not empty; a role
  // alone or a bare text is not enough.
  ASSERT_EQ(t.references.size(), 1);
  EXPECT_EQ(t.references[0].storageKey, "r1");
  EXPECT_EQ(t.references[0].role, "product_primary");
  EXPECT_EQ(t.count, 2);

  const UploadedReferenceImage reference = artifact.reference();
  // An artifact can serve as a reference image without another upload, as it already has a storage
  // key. Its size is not known and stays 0, and with no thumbnail the full URL is the preview.
  EXPECT_EQ(reference, (UploadedReferenceImage{"generated/a.png", "image/png", "a.png", 0, QStringLiteral("https://cdn/a.png")}));
}

TEST(ImageArtifactTest, TemplatesNeedTheReadyStatusAndAnObject) {
  // The template is an object here, yet the status "pending" keeps it from being applied.
  const ImageArtifact pending = ImageArtifact::fromJson(parse(
      R"({"template_status":"pending","generation_template":{},"model_label":"","model":"flux"})"));
  EXPECT_FALSE(pending.canApplyTemplate());
  EXPECT_EQ(pending.modelLabel, std::nullopt);  // an empty label does not fall back to "model"
  // This is the opposite case: the status is ready, but a list is not a template, so there is
  // nothing to apply.
  const ImageArtifact notObject = ImageArtifact::fromJson(parse(R"({"template_status":"ready","generation_template":[]})"));
  EXPECT_FALSE(notObject.generationTemplate);
  EXPECT_FALSE(notObject.canApplyTemplate());
  EXPECT_EQ(notObject.sourceType, "");
  EXPECT_FALSE(notObject.canDelete);
}

TEST(ImageGenerationTemplateTest, CountIsClampedAndUnknownToolsReadAsTextToImage) {
  // Counts are held between 1 and 4: 9 becomes 4, while 0 and -3 become 1. Null and unreadable
  // texts also give 1, so a template cannot ask for an empty run.
  const std::pair<const char*, int> counts[] = {{"9", 4}, {"0", 1}, {R"("2")", 2}, {"null", 1}, {R"("x")", 1}, {"-3", 1}};
  for (const auto& [count, expected] : counts) {
    SCOPED_TRACE(count);
    Json json = parse(R"({"scenario":"paint"})");
    json["count"] = parse(count);
    const ImageGenerationTemplate t = ImageGenerationTemplate::fromJson(json);
    EXPECT_EQ(t.count, expected);
    // The tool "paint" is unknown, and the template stays usable by falling back to text to image.
    EXPECT_EQ(t.scenario, ImageScenario::textToImage);
    EXPECT_EQ(t.scenarioConfig, std::nullopt);
    // Missing parameters read as an empty object, not as null.
    EXPECT_EQ(encodeJson(t.params), "{}");
  }
}

TEST(UploadedReferenceImageTest, ReadsEitherKeyFormAndCopiesWithAnotherPreview) {
  struct Case {
    const char* json;
    UploadedReferenceImage expected;
  };
  // The second spelling of a field is used when the first is null or absent. A first one of the
  // wrong type still wins and reads as empty: the key 7 gives "" although "storage_key" holds "s".
  // The size works alike, falling back from a null "size" to "bytes", where the unreadable "x"
  // gives 0.
  const Case cases[] = {
      {R"({"key":"k","mimeType":"image/png","name":"a.png","size":"12","url":"https://u"})",
       {"k", "image/png", "a.png", 12, QStringLiteral("https://u")}},
      {R"({"key":null,"storage_key":"s","mime_type":"image/jpeg","bytes":5,"url":""})", {"s", "image/jpeg", "", 5, std::nullopt}},
      {R"({"key":7,"storage_key":"s","size":null,"bytes":"x"})", {"", "", "", 0, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(UploadedReferenceImage::fromJson(parse(c.json)), c.expected);
  }
  const UploadedReferenceImage original = cases[0].expected;
  // The argument replaces the preview and leaves the other fields as they were.
  const UploadedReferenceImage copy = original.copyWith(QStringLiteral("data:image/png;base64,AAAA"));
  EXPECT_EQ(copy.previewUrl, "data:image/png;base64,AAAA");
  EXPECT_EQ(copy.storageKey, "k");
  EXPECT_EQ(copy.size, 12);
  // Called without an argument it keeps the present preview, so it cannot be used to remove one.
  EXPECT_EQ(original.copyWith(), original);
}

TEST(MaterialAnalysisStatusTest, KeepsTheStatusAndTheStylingObject) {
  // The styling part is kept as raw JSON and not taken apart here.
  const MaterialAnalysisStatus done = MaterialAnalysisStatus::fromJson(
      parse(R"({"status":"succeeded","virtualStyling":{"category":"bag"},"prompt":"p","error":"e"})"));
  EXPECT_EQ(done.status, "succeeded");
  ASSERT_TRUE(done.virtualStyling);
  EXPECT_EQ(encodeJson(*done.virtualStyling), R"({"category":"bag"})");
  // A status that is not a text becomes empty, and styling that is not an object counts as
  // missing. Neither makes the whole reply fail.
  const MaterialAnalysisStatus odd = MaterialAnalysisStatus::fromJson(parse(R"({"status":1,"virtualStyling":"x"})"));
  EXPECT_EQ(odd.status, "");
  EXPECT_EQ(odd.virtualStyling, std::nullopt);
}

// ---- generation replies ----------------------------------------------------------------------------------------

TEST(ImageGenerationStatusTest, ReadsResultsAndFailures) {
  // Six entries go in and three come out. An entry needs a URL or inline image data; a thumbnail
  // alone, two empty fields or a bare text are skipped. Both spellings of the field names are
  // accepted.
  const ImageGenerationStatus status = ImageGenerationStatus::fromJson(parse(R"({"id":"g","status":"succeeded","data":[
      {"url":"https://cdn/a.png","thumbnailUrl":"https://cdn/t.png","storageKey":"k1"},
      {"b64_json":"iVBOR","storage_key":"k2","thumbnail_url":"https://cdn/t2.png"},
      {"url":"","b64_json":""},{"thumbnailUrl":"https://cdn/x.png"},"loose",
      {"url":"https://cdn/c.png","thumbnailUrl":null,"thumbnail_url":"https://cdn/tc.png","storageKey":""}]})"));
  EXPECT_EQ(status.status, "succeeded");
  ASSERT_EQ(status.results.size(), 3);
  EXPECT_EQ(status.results[0], (ImageGenerationResult{"https://cdn/a.png", QStringLiteral("https://cdn/t.png"), QStringLiteral("k1")}));
  // Inline base64 data is turned into a PNG data URL, so later code finds an image address in the
  // same field in both cases.
  EXPECT_EQ(status.results[1], (ImageGenerationResult{"data:image/png;base64,iVBOR", QStringLiteral("https://cdn/t2.png"),
                                                       QStringLiteral("k2")}));
  // A null thumbnail lets the other spelling take over, and an empty storage key counts as none.
  // That matters to the page, which offers the export only for results with a key.
  EXPECT_EQ(status.results[2], (ImageGenerationResult{"https://cdn/c.png", QStringLiteral("https://cdn/tc.png"), std::nullopt}));
  EXPECT_EQ(status.error, std::nullopt);

  const ImageGenerationStatus failed =
      ImageGenerationStatus::fromJson(parse(R"({"status":"reconciling","error":"Safety","error_code":"blocked","data":{}})"));
  // The status "reconciling" is read as failed, so whoever polls the job comes to an end. The
  // error and its code are kept, and an object in place of the result list gives no results.
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.error, "Safety");
  EXPECT_EQ(failed.errorCode, "blocked");
  EXPECT_TRUE(failed.results.isEmpty());
  // A status that is not a text reads as empty and not as failed.
  EXPECT_EQ(ImageGenerationStatus::fromJson(parse(R"({"status":5,"error":""})")).status, "");
}

// ---- page rules ------------------------------------------------------------------------------------------------

TEST(ImagePageRulesTest, KnownStringAcceptsOnlyAllowedTexts) {
  // The match is exact, case included. Anything else, a number or null too, gives the fallback, so
  // the caller always ends up with one of the texts it knows.
  const QStringList allowed{"solid", "transparent"};
  EXPECT_EQ(knownString(Json("transparent"), allowed, "solid"), "transparent");
  EXPECT_EQ(knownString(Json("Transparent"), allowed, "solid"), "solid");
  EXPECT_EQ(knownString(Json(1), allowed, "solid"), "solid");
  EXPECT_EQ(knownString(Json(nullptr), allowed, "solid"), "solid");
}

// The transport's own text, "stack text", is in none of the expected messages below. A case that
// let it through to the user would fail.
std::shared_ptr<const TransportFailure> failure(TransportFailureKind kind) {
  return std::make_shared<TransportFailure>(kind, QStringLiteral("stack text"));
}

TEST(ImagePageRulesTest, FriendlyErrorsInFourSteps) {
  struct Case {
    std::exception_ptr error;
    const char* english;
    const char* chinese;
  };
  const char* noConnection = "Could not connect to the server. Check your network and try again.";
  const char* noConnectionZh = "无法连接服务器，请检查网络后重试。";
  // Missing credits and billing come first, with one shared message. Errors that are not API
  // errors, even a thrown int, get the general one. The three timeouts share a text, and so do a
  // bad certificate, a failed connection and an unknown failure. In those cases the exception's
  // own "x" must not show. A cancelled request, a bad response and an API error without a
  // transport failure keep their message, which is not translated.
  const Case cases[] = {
      {std::make_exception_ptr(ApiInsufficientCreditsException("Insufficient credits", 402)),
       "Add credits or choose a plan to continue chatting.", "充值或选择套餐后即可继续聊天。"},
      {std::make_exception_ptr(ApiBillingRequiredException("Billing required", 402)),
       "Add credits or choose a plan to continue chatting.", "充值或选择套餐后即可继续聊天。"},
      {std::make_exception_ptr(std::runtime_error("boom")), "Image generation failed. Please try again.",
       "图片生成失败，请重试。"},
      {std::make_exception_ptr(42), "Image generation failed. Please try again.", "图片生成失败，请重试。"},
      {std::make_exception_ptr(ApiRequestException("x", std::nullopt, nullptr, failure(TransportFailureKind::receiveTimeout))),
       "Connection timed out", "连接超时"},
      {std::make_exception_ptr(ApiRequestException("x", std::nullopt, nullptr, failure(TransportFailureKind::connectionTimeout))),
       "Connection timed out", "连接超时"},
      {std::make_exception_ptr(ApiRequestException("x", std::nullopt, nullptr, failure(TransportFailureKind::sendTimeout))),
       "Connection timed out", "连接超时"},
      {std::make_exception_ptr(ApiRequestException("x", std::nullopt, nullptr, failure(TransportFailureKind::badCertificate))),
       noConnection, noConnectionZh},
      {std::make_exception_ptr(ApiRequestException("x", std::nullopt, nullptr, failure(TransportFailureKind::connectionError))),
       noConnection, noConnectionZh},
      {std::make_exception_ptr(ApiRequestException("x", std::nullopt, nullptr, failure(TransportFailureKind::unknown))),
       noConnection, noConnectionZh},
      {std::make_exception_ptr(ApiRequestException("Request cancelled", std::nullopt, nullptr,
                                                   failure(TransportFailureKind::cancel))),
       "Request cancelled", "Request cancelled"},
      {std::make_exception_ptr(ApiRequestException("Model overloaded", 503, nullptr, failure(TransportFailureKind::badResponse))),
       "Model overloaded", "Model overloaded"},
      {std::make_exception_ptr(ApiRequestException("Image upload failed")), "Image upload failed", "Image upload failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english);
    // Every error is put through both languages, so a message that ignores the strings passed in
    // would fail in one of them.
    EXPECT_EQ(friendlyError(c.error, englishStrings), QString::fromUtf8(c.english));
    EXPECT_EQ(friendlyError(c.error, chineseStrings), QString::fromUtf8(c.chinese));
  }
}

TEST(ImagePageRulesTest, BatchIdsAreVersionFourUuids) {
  // In a version 4 UUID the third group starts with 4, and the fourth with 8, 9, a or b for the
  // variant. The letters must be lower case here.
  static const QRegularExpression form(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  QSet<QString> seen;
  for (int i = 0; i < 200; ++i) {
    const QString id = uuidV4();
    EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
    seen.insert(id);
  }
  // A set drops duplicates, so 200 entries after 200 rounds mean that no id came twice.
  EXPECT_EQ(seen.size(), 200);
}

}  // namespace
}  // namespace vorlix
