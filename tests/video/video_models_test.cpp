// The product video's wire models.
#include <gtest/gtest.h>

#include "app/core/json/json_read.h"
#include "app/features/video/video_models.h"

namespace vorlix {
namespace {

Json parse(const char* text) { return Json::parse(text); }

// A model with one required "first_frame" image slot and the given duration parameter.
Json modelWithDuration(const char* duration) {
  // The base model meets the other conditions for a product video, so each case can break or vary
  // a single one.
  Json model = parse(R"({"id":"m","studio_schema":{"mediaParams":[{"name":"first_frame","media":"image","required":true}]}})");
  model["parameters"] = Json::array({parse(duration)});
  return model;
}

// Reads each value as an integer, so an option left as text would fail here instead of passing as
// equal.
QList<qint64> integersOf(const QList<Json>& values) {
  QList<qint64> out;
  for (const Json& value : values) out.append(value.get<qint64>());
  return out;
}

// ---- readers ----------------------------------------------------------------------------------------

TEST(VideoReaders, NumbersTextsAndObjectsByTheirRules) {
  // Numbers may arrive as text, with spaces around them. "NaN" and "1e999", which overflows to
  // infinity, are not finite and read as absent, and a boolean does not count as 1.
  EXPECT_EQ(json_read::finiteNumber(parse(R"("5.0")")), 5.0);
  EXPECT_EQ(json_read::finiteNumber(parse(R"(" 10 ")")), 10.0);
  EXPECT_EQ(json_read::finiteNumber(parse(R"("NaN")")), std::nullopt);
  EXPECT_EQ(json_read::finiteNumber(parse(R"("1e999")")), std::nullopt);
  EXPECT_EQ(json_read::finiteNumber(parse("true")), std::nullopt);
  // Cuts toward zero, so -7.9 becomes -7 and not -8. An unreadable text gives 0; the nullable
  // reader below gives nothing instead, which keeps a missing value apart from a real zero.
  EXPECT_EQ(json_read::truncatedInt(parse(R"("7.9")")), 7);
  EXPECT_EQ(json_read::truncatedInt(parse("-7.9")), -7);
  EXPECT_EQ(json_read::truncatedInt(parse(R"("x")")), 0);
  EXPECT_EQ(json_read::nullableTruncatedInt(parse("null")), std::nullopt);
  EXPECT_EQ(json_read::nullableTruncatedInt(parse(R"("12.5")")), 12);
  // This is 2^53 + 1, which a double cannot hold. An integer must not pass through one, or it
  // would come back as ...992.
  EXPECT_EQ(json_read::nullableTruncatedInt(parse("9007199254740993")), 9007199254740993LL);
  // Every item stays, so positions are kept: texts go in bare, the rest as their JSON text, and
  // null becomes the word "null". Anything but an array gives an empty list.
  EXPECT_EQ(json_read::textFormList(parse(R"(["a",1,2.5,true,null,{"b":1}])")),
            (QStringList{"a", "1", "2.5", "true", "null", R"({"b":1})"}));
  EXPECT_TRUE(json_read::textFormList(parse(R"("a")")).isEmpty());
  // Nulls go from the top level only; the one inside "c" stays.
  EXPECT_EQ(encodeJson(json_read::objectWithoutNulls(parse(R"({"a":1,"b":null,"c":{"d":null}})"))), R"({"a":1,"c":{"d":null}})");
  // Items that are not objects become empty objects instead of disappearing, so the list keeps its
  // length. A value that is not a list at all gives an empty one.
  EXPECT_EQ(encodeJson(json_read::objectListWithoutNulls(parse(R"([{"a":null,"b":2},3,[]])"))), R"([{"b":2},{},{}])");
  EXPECT_EQ(encodeJson(json_read::objectListWithoutNulls(parse(R"({"a":1})"))), "[]");
}

// ---- the catalog -------------------------------------------------------------------------------------

TEST(VideoModelCatalogTest, OnlyProductCapableModelsStay) {
  struct Case {
    const char* name;
    Json model;
    bool kept;
    QList<qint64> durations;  // of the visible duration parameter
    // Dropped rows leave this at 0, and the loop moves on before reading it.
    qint64 defaultDuration;
  };
  Json noImages = modelWithDuration(R"({"name":"duration","enum":[5,10,15]})");
  noImages["studio_video_image_capability"] = parse(R"({"acceptsImages":false})");
  Json advanced = modelWithDuration(R"({"name":"duration","enum":[5,10,15]})");
  advanced["studio_schema"]["advancedConditionalModel"] = true;
  Json needsVideo = modelWithDuration(R"({"name":"duration","enum":[5,10,15]})");
  // The photo cannot fill a required video slot, so such a model could not be started from this
  // page.
  needsVideo["studio_schema"]["mediaParams"].push_back(parse(R"({"name":"clip","media":"video","required":true})"));
  Json noImageSlot = modelWithDuration(R"({"name":"duration","enum":[5,10,15]})");
  // The video slot is optional here, so the case fails for want of an image slot and not because
  // of the clip.
  noImageSlot["studio_schema"]["mediaParams"] = parse(R"([{"name":"clip","media":"video"}])");
  Json noDuration = modelWithDuration(R"({"name":"fps","enum":[24]})");
  Json emptyCapability = modelWithDuration(R"({"name":"duration","enum":[5,10,15],"default":15})");
  // An empty capability object says nothing against images, so the model stays.
  emptyCapability["studio_video_image_capability"] = Json::object();
  // A model needs all of 5, 10 and 15 seconds. From 4, 5, 8, 10, 12, 15 just those three stay, and
  // since the default 8 is gone, the first one left, 5, takes its place. In "real texts", "5.0"
  // and 10.7 are cut to 5 and 10, while "x" and null drop out.
  const Case cases[] = {
      {"5 and 10 only", modelWithDuration(R"({"name":"duration","enum":[5,10]})"), false, {}, 0},
      {"six options", modelWithDuration(R"({"name":"duration","enum":[4,5,8,10,12,15],"default":8})"), true, {5, 10, 15}, 5},
      {"texts", modelWithDuration(R"({"name":"duration","enum":["5","10","15"],"default":"10"})"), true, {5, 10, 15}, 10},
      {"real texts", modelWithDuration(R"({"name":"duration","enum":["5.0",10.7,"15","x",null]})"), true, {5, 10, 15}, 5},
      {"no images", noImages, false, {}, 0},
      {"advanced", advanced, false, {}, 0},
      {"needs a video", needsVideo, false, {}, 0},
      {"no image slot", noImageSlot, false, {}, 0},
      {"no duration", noDuration, false, {}, 0},
      {"empty capability", emptyCapability, true, {5, 10, 15}, 15},
  };
  Json reply = parse(R"({"models":{"video":[],"image":[]}})");
  for (const Case& c : cases) reply["models"]["video"].push_back(c.model);
  const VideoModelCatalog catalog = VideoModelCatalog::fromReply(reply);
  // Position in the filtered catalog. It moves on for kept rows alone, so the loop also checks
  // that the catalog keeps the order of the reply.
  int at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VideoModelInfo model = VideoModelInfo::fromJson(c.model);
    EXPECT_EQ(model.supportsProductPromo(), c.kept);
    if (!c.kept) continue;
    // Fatal, because the next line indexes the list with this position.
    ASSERT_LT(at, catalog.videoModels.size());
    EXPECT_EQ(catalog.videoModels[at++].id, model.id);
    const QList<VideoParameter> visible = model.visibleParameters();
    ASSERT_EQ(visible.size(), 1);
    EXPECT_EQ(integersOf(visible[0].enumValues), c.durations);
    // Compared as JSON, so a default sent as the text "10" has to come out as the number 10.
    EXPECT_EQ(visible[0].defaultValue, Json(c.defaultDuration));
    EXPECT_EQ(encodeJson(model.defaultParameterValues()), QStringLiteral(R"({"duration":%1})").arg(c.defaultDuration));
  }
  // Every kept row was matched once, so equal counts mean that no dropped model got into the
  // catalog.
  EXPECT_EQ(at, catalog.videoModels.size());
}

TEST(VideoModelCatalogTest, CatalogShapesAndFrameModels) {
  // The entry with an empty id and the bare 7 are dropped, leaving a, b and c. Only the JSON false
  // takes reshoot support away, so "no" on b still counts as support. An empty label falls back to
  // the id.
  const VideoModelCatalog catalog = VideoModelCatalog::fromReply(parse(R"({"models":{"video":{},"image":[
      {"id":"","is_default":true},{"id":"a","label":"","scenario_capabilities":{"product_reshoot":false},"is_default":true},
      {"id":"b","scenario_capabilities":{"product_reshoot":"no"}},{"id":"c","is_default":true},7]}})"));
  EXPECT_TRUE(catalog.videoModels.isEmpty());
  ASSERT_EQ(catalog.frameModels.size(), 3);
  EXPECT_EQ(catalog.frameModels[0].label, "a");
  EXPECT_FALSE(catalog.frameModels[0].supportsProductReshoot);
  EXPECT_TRUE(catalog.frameModels[1].supportsProductReshoot);
  ASSERT_TRUE(catalog.preferredFrameModel());
  // "a" is marked as default too, but it cannot reshoot products and is passed over for "c".
  EXPECT_EQ(catalog.preferredFrameModel()->id, "c");

  // A copy that loses its last model step by step. Without "c" no usable default is left and "b"
  // is taken; without "b" only "a" remains, which does not qualify.
  VideoModelCatalog noDefault = catalog;
  noDefault.frameModels.removeLast();
  EXPECT_EQ(noDefault.preferredFrameModel()->id, "b");
  noDefault.frameModels.removeLast();
  EXPECT_EQ(noDefault.preferredFrameModel(), std::nullopt);

  // A missing "models", a list in its place, and a model with an empty id each give an empty
  // catalog without an error.
  for (const char* reply : {R"({})", R"({"models":[]})", R"({"models":{"video":[{"id":""}]}})"}) {
    SCOPED_TRACE(reply);
    const VideoModelCatalog empty = VideoModelCatalog::fromReply(parse(reply));
    EXPECT_TRUE(empty.videoModels.isEmpty());
    EXPECT_TRUE(empty.frameModels.isEmpty());
  }
}

TEST(VideoModelInfoTest, FieldsAndAudioSupport) {
  struct Case {
    const char* json;
    bool audio;
  };
  // Audio comes either from a boolean generate_audio parameter or from OpenRouter. There the model
  // needs the native audio capability, except for "seedance-2.0-fast", which counts by its id. The
  // same capability from another provider does not count, and neither does a generate_audio
  // parameter of another type.
  const Case cases[] = {
      {R"({"id":"m","parameters":[{"name":"generate_audio","type":"boolean"}]})", true},
      {R"({"id":"m","parameters":[{"name":"generate_audio","type":"string"}]})", false},
      {R"({"id":"m","provider":"OpenRouter","studio_audio_capabilities":{"nativeAudioVideo":true}})", true},
      {R"({"id":"seedance-2.0-fast","provider":"OpenRouter"})", true},
      {R"({"id":"seedance-2.0","provider":"openrouter"})", false},
      {R"({"id":"m","provider":"Other","studio_audio_capabilities":{"nativeAudioVideo":true}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(VideoModelInfo::fromJson(parse(c.json)).supportsAudioGeneration, c.audio);
  }
  // Entries without a name or a media type are dropped. An empty label falls back to the id on the
  // model but is simply absent on a parameter, and "required" as the text "true" is not the JSON
  // true, so it reads as false.
  const VideoModelInfo model = VideoModelInfo::fromJson(parse(R"({"id":"v","label":"","is_default":true,
      "parameters":[{"name":""},{"name":"seed","type":"integer","required":"true","label":""}],
      "studio_schema":{"mediaParams":[{"name":"","media":"image"},{"name":"x","media":""},{"name":"img","media":"image","kind":"array"}]},
      "studio_video_image_capability":{"acceptsImages":"no"}})"));
  EXPECT_EQ(model.label, "v");
  EXPECT_TRUE(model.isDefault);
  ASSERT_EQ(model.parameters.size(), 1);
  EXPECT_FALSE(model.parameters[0].required);
  EXPECT_EQ(model.parameters[0].label, std::nullopt);
  ASSERT_EQ(model.mediaParameters.size(), 1);
  EXPECT_TRUE(model.mediaParameters[0].acceptsMultiple());
  EXPECT_TRUE(model.acceptsImages);  // only the JSON false refuses
}

// ---- slots -------------------------------------------------------------------------------------------

VideoModelInfo modelWithSlots(const char* mediaParams) {
  // No parameters here: the slot tests depend on mediaParams alone.
  Json json = parse(R"({"id":"m"})");
  json["studio_schema"]["mediaParams"] = parse(mediaParams);
  return VideoModelInfo::fromJson(json);
}

TEST(VideoModelInfoTest, ThePrimarySlotIsRequiredFirstThenByName) {
  struct Case {
    const char* mediaParams;
    // Empty when the model has no image slot to offer.
    std::optional<QString> primary;
    std::optional<QString> end;
  };
  // A required slot wins over a better name, and a known name wins over its place in the list.
  // Unknown names keep the list order, so "zeta" comes before "alpha". A lone end slot can serve
  // as the primary one as well, and a slot called last_frame that takes video counts as neither.
  const Case cases[] = {
      {R"([{"name":"image","media":"image"},{"name":"reference_images","media":"image","required":true}])",
       QStringLiteral("reference_images"), std::nullopt},
      {R"([{"name":"reference_images","media":"image"},{"name":"first_frame","media":"image"}])", QStringLiteral("first_frame"),
       std::nullopt},
      {R"([{"name":"zeta","media":"image"},{"name":"alpha","media":"image"}])", QStringLiteral("zeta"), std::nullopt},
      {R"([{"name":"clip","media":"video"},{"name":"last_frame_url","media":"image"},{"name":"last_frame","media":"image"}])",
       QStringLiteral("last_frame_url"), QStringLiteral("last_frame_url")},
      {R"([{"name":"last_frame","media":"video"}])", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mediaParams);
    const VideoModelInfo model = modelWithSlots(c.mediaParams);
    const auto primary = model.primaryImageParameter();
    EXPECT_EQ(primary ? std::optional<QString>(primary->name) : std::nullopt, c.primary);
    const auto end = model.endImageParameter();
    EXPECT_EQ(end ? std::optional<QString>(end->name) : std::nullopt, c.end);
    EXPECT_EQ(model.supportsEndFrame(), c.end.has_value());
  }
}

TEST(VideoModelInfoTest, ImageSlotsOfAJobRequest) {
  // "A" is the key of the opening image in every row, and "end" is the key of the closing one.
  struct Case {
    const char* mediaParams;
    const char* end;  // null: no end key
    const char* expected;
  };
  // A single array slot takes both keys, but one copy if they are equal. A required end slot
  // without an end key gets "A" again, so the request stays complete; an optional one is left out.
  // Other required image slots, such as "style", also get "A", and video slots are not filled. An
  // array slot gets a list even for one key.
  const Case cases[] = {
      {R"([{"name":"reference_images","media":"image","kind":"array"}])", "B", R"({"reference_images":["A","B"]})"},
      {R"([{"name":"reference_images","media":"image","kind":"array"}])", "A", R"({"reference_images":["A"]})"},
      {R"([{"name":"reference_images","media":"image","kind":"array"}])", nullptr, R"({"reference_images":["A"]})"},
      {R"([{"name":"first_frame","media":"image","required":true},{"name":"last_frame","media":"image"}])", "B",
       R"({"first_frame":"A","last_frame":"B"})"},
      {R"([{"name":"first_frame","media":"image","required":true},{"name":"last_frame","media":"image"}])", nullptr,
       R"({"first_frame":"A"})"},
      {R"([{"name":"first_frame","media":"image","required":true},{"name":"last_frame","media":"image","required":true}])",
       nullptr, R"({"first_frame":"A","last_frame":"A"})"},
      {R"([{"name":"first_frame","media":"image","required":true},{"name":"last_frame","media":"image","required":true,"kind":"array"}])",
       "B", R"({"first_frame":"A","last_frame":["B"]})"},
      {R"([{"name":"first_frame","media":"image","required":true},{"name":"style","media":"image","required":true,"kind":"array"},{"name":"clip","media":"video","required":true}])",
       "B", R"({"first_frame":"A","style":["A"]})"},
      {R"([{"name":"clip","media":"video"}])", "B", R"({})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mediaParams);
    // A null pointer becomes an absent key, which is not the same as an empty one.
    const std::optional<QString> end = c.end ? std::optional<QString>(QString::fromLatin1(c.end)) : std::nullopt;
    EXPECT_EQ(encodeJson(modelWithSlots(c.mediaParams).imageSlots(QStringLiteral("A"), end)), QString::fromLatin1(c.expected));
  }
}

// ---- parameters --------------------------------------------------------------------------------------

TEST(VideoModelInfoTest, VisibleParametersAndTheirStartingValues) {
  const VideoModelInfo model = VideoModelInfo::fromJson(parse(R"({"id":"m",
      "parameters":[{"name":"prompt","type":"string"},{"name":"first_frame","type":"string"},{"name":"refs","type":"array"},
        {"name":"aspect_ratio","enum":["16:9","9:16","1:1"],"default":"16:9"},
        {"name":"ratio","enum":["16:9","1:1"],"default":"1:1"},
        {"name":"aspect","enum":["VERTICAL","720x1280"]},
        {"name":"aspectRatio","enum":["Vertical","9:16"]},
        {"name":"quality","enum":["low","high"]},
        {"name":"seed","type":"integer"},
        {"name":"motion","type":"number","default":0.5}],
      "studio_schema":{"mediaParams":[{"name":"first_frame","media":"image"}]}})"));
  QStringList names;
  for (const VideoParameter& parameter : model.visibleParameters()) names.append(parameter.name);
  // The prompt, the parameter that shares its name with a media slot, and the array parameter are
  // left out: the page fills the first two itself or has no control for them.
  EXPECT_EQ(names, (QStringList{"aspect_ratio", "ratio", "aspect", "aspectRatio", "quality", "seed", "motion"}));
  // Upright is preferred wherever it is offered: "aspect_ratio" takes 9:16 over its own default,
  // and a size such as 720x1280 or the ratio 9:16 beats the word "vertical". "ratio" offers
  // nothing upright and keeps its default 1:1. "quality" has no default and starts on its first
  // option; "seed" has neither and is left out.
  EXPECT_EQ(encodeJson(model.defaultParameterValues()),
            R"({"aspect_ratio":"9:16","ratio":"1:1","aspect":"720x1280","aspectRatio":"9:16","quality":"low","motion":0.5})");

  const VideoModelInfo vertical = VideoModelInfo::fromJson(parse(
      R"({"id":"m","parameters":[{"name":"aspect_ratio","enum":["16:9","VERTICAL"],"default":"16:9"}]})"));
  // With no upright ratio or size on offer, the word in any letter case is enough to beat the
  // declared default, and it is sent in the model's own spelling.
  EXPECT_EQ(encodeJson(vertical.defaultParameterValues()), R"({"aspect_ratio":"VERTICAL"})");
}

TEST(VideoParameterTest, TheProductVersionOfDurationOnly) {
  const VideoParameter other = VideoParameter::fromJson(parse(R"({"name":"fps","enum":[5,24],"default":24})"));
  // The name decides: 5 is among these options, yet the parameter is not a duration and stays as
  // it was.
  EXPECT_EQ(other.productPromoVersion(), other);
  const VideoParameter noOptions = VideoParameter::fromJson(parse(R"({"name":"duration","default":8})"));
  // Without options there is nothing to narrow, so even the default 8 stays.
  EXPECT_EQ(noOptions.productPromoVersion(), noOptions);
  const VideoParameter none = VideoParameter::fromJson(parse(R"({"name":"duration","enum":[4,6]})"));
  // None of the options fits, and the parameter is returned unchanged instead of with an empty
  // list to choose from.
  EXPECT_EQ(none.productPromoVersion(), none);
  const VideoParameter version = VideoParameter::fromJson(
      parse(R"({"name":"duration","type":"integer","label":"Length","required":true,"enum":[15,"5",8,10.5],"default":"15.2"})"))
                                     .productPromoVersion();
  EXPECT_EQ(version.type, "integer");
  EXPECT_EQ(version.label, "Length");
  EXPECT_TRUE(version.required);
  // The options keep their own order and are not sorted. "5" and 10.5 become 5 and 10, 8 goes, and
  // the default "15.2" is cut to 15, which is among those left.
  EXPECT_EQ(integersOf(version.enumValues), (QList<qint64>{15, 5, 10}));
  EXPECT_EQ(version.defaultValue, Json(15));
}

// ---- templates, access, jobs and artifacts ----------------------------------------------------------------

TEST(VideoEffectTemplateTest, TextLineLimitOnlyFromAJsonInteger) {
  // Integers are held between 0 and 6, so 9 becomes 6 and -2 becomes 0. A number in quotes, a
  // fraction and null all count as no limit given and read as 0, although other readers here
  // accept numbers as text.
  const std::pair<const char*, int> cases[] = {{"9", 6}, {"-2", 0}, {R"("3")", 0}, {"2.5", 0}, {"2", 2}, {"null", 0}};
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    Json json = parse(R"({"id":"t","name":"n"})");
    json["text_line_limit"] = parse(value);
    EXPECT_EQ(VideoEffectTemplate::fromJson(json).textLineLimit, expected);
  }
  const VideoEffectTemplate effect = VideoEffectTemplate::fromJson(
      parse(R"({"id":"t","name":"n","preview_url":"","title_zh":"光","title_en":"Glow","prompt":" "})"));
  // An empty address means no preview, while a prompt of one space is kept exactly as sent.
  EXPECT_EQ(effect.previewUrl, std::nullopt);
  EXPECT_EQ(effect.titleZh, "光");
  EXPECT_EQ(effect.titleEn, "Glow");
  EXPECT_EQ(effect.prompt, " ");
}

TEST(VideoWorkspaceAccessTest, TheVideoMenuAndAPaidOrExpiredPlan) {
  struct Case {
    const char* plan;
    bool allowed;
  };
  // The video menu is needed in every allowed row, together with an active subscription, a model
  // package or a plan that has expired. An expired plan still opens the page; "suspended" shuts it
  // even with an active subscription, and the menu alone is not enough.
  const Case cases[] = {
      {R"({"menus":{"menu.video":true},"deniedReason":"expired"})", true},
      {R"({"menus":{"menu.video":true},"hasActiveSubscription":true,"deniedReason":"suspended"})", false},
      {R"({"menus":{"menu.video":true},"hasModelPackageAccess":true})", true},
      {R"({"menus":{"menu.image":true},"hasActiveSubscription":true})", false},
      {R"({"menus":{"menu.video":true}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    EXPECT_EQ(VideoWorkspaceAccess::fromJson(parse(c.plan)).allowed(), c.allowed);
  }
}

TEST(VideoGenerationStatusTest, ResultsWithAUrlAndTheCamelKeysFirst) {
  // A null camel-case key lets the snake-case one through, but an empty text counts as given: the
  // second result therefore has no download address even though download_url is there. Entries
  // without an address, whether inline data, an empty url or a bare text, are left out.
  const VideoGenerationStatus status = VideoGenerationStatus::fromJson(parse(R"({"status":"reconciling","data":[
      {"url":"https://v/a.mp4","downloadUrl":null,"download_url":"https://v/a.mp4?dl","storageKey":"k"},
      {"url":"https://v/b.mp4","downloadUrl":"","download_url":"https://v/b.mp4?dl","storage_key":"s"},
      {"b64_json":"AAAA"},{"url":""},"x"],"error":"The video provider rejected the generated audio for copyright reasons."})"));
  EXPECT_EQ(status.status, "reconciling");  // kept as sent
  ASSERT_EQ(status.results.size(), 2);
  EXPECT_EQ(status.results[0], (VideoGenerationResult{"https://v/a.mp4", QStringLiteral("https://v/a.mp4?dl"), QStringLiteral("k")}));
  EXPECT_EQ(status.results[1], (VideoGenerationResult{"https://v/b.mp4", std::nullopt, QStringLiteral("s")}));
  EXPECT_TRUE(status.isTemplateAudioCopyrightFailure());
  EXPECT_FALSE(VideoGenerationStatus::fromJson(parse(R"({"error":"The video provider rejected the generated audio."})"))
                   .isTemplateAudioCopyrightFailure());
}

TEST(VideoPagesTest, HistoryJobsAndArtifacts) {
  // The job with an empty id is dropped. A duration sent as "10.0" reads as 10, and a date that
  // cannot be parsed is left empty without losing the job.
  const VideoHistoryPage history = VideoHistoryPage::fromReply(parse(R"({"jobs":[
      {"id":"j1","prompt":"p","model":"m","status":"succeeded","durationSeconds":"10.0","createdAt":"2026-03-01T08:00:00+02:00"},
      {"id":"","prompt":"dropped"},{"id":"j2","durationSeconds":null,"createdAt":"yesterday"}],"hasMore":true,"nextCursor":"c2"})"));
  ASSERT_EQ(history.jobs.size(), 2);
  EXPECT_EQ(history.jobs[0].durationSeconds, 10);
  ASSERT_TRUE(history.jobs[0].createdAt);
  // Compared in UTC: 08:00 at +02:00 is 06:00.
  EXPECT_EQ(*history.jobs[0].createdAt, QDateTime(QDate(2026, 3, 1), QTime(6, 0), Qt::UTC));
  EXPECT_EQ(history.jobs[1].durationSeconds, std::nullopt);
  EXPECT_EQ(history.jobs[1].createdAt, std::nullopt);
  EXPECT_TRUE(history.hasMore);
  EXPECT_EQ(history.nextCursor, "c2");
  // When "jobs" is not a list the whole reply is ignored, hasMore included, so a broken page does
  // not invite a request for the next one.
  EXPECT_TRUE(VideoHistoryPage::fromReply(parse(R"({"jobs":{},"hasMore":true})")).jobs.isEmpty());
  EXPECT_FALSE(VideoHistoryPage::fromReply(parse(R"({"jobs":{},"hasMore":true})")).hasMore);

  // "manual" and "marketplace_upload" both count as uploaded, source_type wins over source (entry
  // d), and an unreadable source falls back to "generated" (entry e). Entry f has no address and
  // is dropped, which leaves five.
  const MediaArtifactPage page = MediaArtifactPage::fromReply(parse(R"({"data":[
      {"storage_key":"a","name":"a.png","mime_type":"image/png","url":"https://a","source":"manual","model_label":null,"model":"m"},
      {"storage_key":"b","mime_type":"video/mp4","url":"https://b","source_type":"generated","download_url":"https://b?dl","created_at":"2026-03-01T08:00:00Z"},
      {"storage_key":"c","url":"https://c","source":"marketplace_upload"},
      {"storage_key":"d","url":"https://d","source_type":"uploaded","source":"generated"},
      {"storage_key":"e","url":"https://e","source":7},
      {"storage_key":"f","url":""}],"hasMore":"true"})"));
  ASSERT_EQ(page.artifacts.size(), 5);
  EXPECT_EQ(page.artifacts[0].source, "uploaded");
  EXPECT_EQ(page.artifacts[0].modelLabel, "m");
  EXPECT_TRUE(page.artifacts[0].isImage());
  EXPECT_EQ(page.artifacts[1].source, "generated");
  EXPECT_TRUE(page.artifacts[1].isVideo());
  EXPECT_TRUE(page.artifacts[1].createdAt);
  EXPECT_EQ(page.artifacts[2].source, "uploaded");
  EXPECT_EQ(page.artifacts[3].source, "uploaded");
  EXPECT_EQ(page.artifacts[4].source, "generated");
  // The text "true" is not the JSON true.
  EXPECT_FALSE(page.hasMore);
  // The artifact carries no size, so the product image made from it has 0.
  EXPECT_EQ(page.artifacts[0].productImage(), (UploadedProductImage{"a", "image/png", "a.png", 0}));
  EXPECT_EQ(page.artifacts[1].result(), (VideoGenerationResult{"https://b", QStringLiteral("https://b?dl"), QStringLiteral("b")}));
}

// ---- draft records ------------------------------------------------------------------------------------

TEST(VideoDraftRecordsTest, WrittenJsonReadsBackEqual) {
  // The reply is uneven on purpose: an empty suggestion, a text where a list belongs, and colours
  // that are not texts. The first reading evens this out, and from then on writing and reading
  // must change nothing.
  const Json reply = parse(R"({"brief":{"locale":"en","productName":"Bag","promptProductName":"bag","summary":"s",
      "promptSummary":"ps","productNameSuggestions":[{"title":"t","text":"x","prompt":"p"},{}],
      "sellingPointSuggestions":[{"title":"Light"}],"brandStyleSuggestions":[],"videoDirectionSuggestions":"none",
      "colorPalettes":[{"title":"Warm","description":"d","prompt":"p","colors":["#FFFFFF",1,null]}],
      "targetAudiences":[{}],"environments":[],"adConcepts":[{"title":"a"}]},"fallback":true,"fallbackCategory":"bags"})");
  const ProductVideoBriefResult result = ProductVideoBriefResult::fromJson(reply);
  EXPECT_TRUE(result.fallback);
  EXPECT_EQ(result.fallbackCategory, "bags");
  EXPECT_EQ(result.brief.productNameSuggestions.size(), 2);
  EXPECT_TRUE(result.brief.videoDirectionSuggestions.isEmpty());
  EXPECT_EQ(result.brief.colorPalettes[0].colors, (QStringList{"#FFFFFF", "1", "null"}));
  // Reads back what was just written; a field forgotten on either side would make the two differ.
  EXPECT_EQ(ProductVideoBriefResult::fromJson(result.toJson()), result);
  EXPECT_EQ(encodeJson(result.brief.colorPalettes[0].toJson()),
            R"({"title":"Warm","description":"d","prompt":"p","colors":["#FFFFFF","1","null"]})");
  EXPECT_EQ(encodeJson(result.brief.productNameSuggestions[0].toJson()), R"({"title":"t","text":"x","prompt":"p"})");
  QStringList keys;
  const Json briefJson = result.brief.toJson();
  // Iteration follows the order in which the keys were written, so this fixes the layout of the
  // saved brief and not just its set of keys.
  for (auto it = briefJson.begin(); it != briefJson.end(); ++it) keys.append(QString::fromStdString(it.key()));
  EXPECT_EQ(keys, (QStringList{"locale", "productName", "promptProductName", "summary", "promptSummary",
                               "productNameSuggestions", "sellingPointSuggestions", "brandStyleSuggestions",
                               "videoDirectionSuggestions", "colorPalettes", "targetAudiences", "environments", "adConcepts"}));

  ProductVideoBriefResult plain = result;
  plain.fallback = false;
  plain.fallbackCategory.reset();
  // Without a category the key is left out altogether, not written as null.
  EXPECT_FALSE(plain.toJson().contains("fallbackCategory"));
  EXPECT_EQ(ProductVideoBriefResult::fromJson(plain.toJson()), plain);
  // An empty brief is accepted and its name reads as empty text.
  const ProductVideoBriefResult emptyBrief = ProductVideoBriefResult::fromJson(parse(R"({"brief":{}})"));
  EXPECT_EQ(emptyBrief.brief.productName, "");

  const UploadedProductImage image = UploadedProductImage::fromJson(parse(R"({"key":"k","mimeType":"image/png","name":"a.png","size":"12.9"})"));
  EXPECT_EQ(image.size, 12);
  // The size came in as the text "12.9" and is written back as the number 12, so reading it a
  // second time gives the same record.
  EXPECT_EQ(encodeJson(image.toJson()), R"({"key":"k","mimeType":"image/png","name":"a.png","size":12})");
  EXPECT_EQ(UploadedProductImage::fromJson(image.toJson()), image);
}

TEST(VideoDraftRecordsTest, KeyframesComparisonsAndQualityReports) {
  // A result without a storage key gives a keyframe with an empty key; the address is still there
  // to show it.
  EXPECT_EQ(ProductKeyframe::fromResult({"https://f", std::nullopt, std::nullopt}, "first"),
            (ProductKeyframe{"", "https://f", "first"}));
  EXPECT_EQ(ProductKeyframe::fromResult({"https://l", std::nullopt, QStringLiteral("k")}, "last"),
            (ProductKeyframe{"k", "https://l", "last"}));
  // Only the JSON true counts, so a malformed answer does not cause a retry.
  EXPECT_TRUE(KeyframeComparison::fromJson(parse(R"({"tooSimilar":true})")).tooSimilar);
  EXPECT_FALSE(KeyframeComparison::fromJson(parse(R"({"tooSimilar":"true"})")).tooSimilar);
  // The report is kept whole, with its key order and its null, while anything but an object
  // becomes an empty one.
  EXPECT_EQ(encodeJson(ProductVideoQualityReport::fromJson(parse(R"({"b":1,"a":[null]})")).raw), R"({"b":1,"a":[null]})");
  EXPECT_EQ(encodeJson(ProductVideoQualityReport::fromJson(parse("[]")).raw), "{}");
}

TEST(VideoAdvertisingPlanTest, ItsJsonInOrderAndLenientReading) {
  VideoAdvertisingPlan plan;
  plan.subtitles = parse(R"([{"startMs":0,"endMs":2500,"text":"Hello"}])");
  plan.textOverlays = parse(R"([{"id":"o1","text":"Sale"}])");
  plan.dubbingCues = parse(R"([{"startMs":0,"endMs":2500,"text":"Hello"}])");
  plan.dubbingSettings = parse(R"({"enabled":true,"provider":"edge","dialogueVolume":0.96})");
  plan.overlaySafetyReport = parse(R"({"passed":true,"issues":[]})");
  plan.targetDurationMs = 10000;
  // The keys have a fixed order, and the nested values go out just as they were set.
  EXPECT_EQ(encodeJson(plan.toJson()),
            R"({"subtitles":[{"startMs":0,"endMs":2500,"text":"Hello"}],"textOverlays":[{"id":"o1","text":"Sale"}],"dubbingCues":[{"startMs":0,"endMs":2500,"text":"Hello"}],"dubbingSettings":{"enabled":true,"provider":"edge","dialogueVolume":0.96},"overlaySafetyReport":{"passed":true,"issues":[]},"targetDurationMs":10000})");
  EXPECT_EQ(VideoAdvertisingPlan::fromJson(plan.toJson()), plan);

  // Each field falls back on its own: a wrong type or a missing key gives an empty list or object
  // and leaves the other fields alone. Within the subtitles the null "note" is removed and the 3
  // becomes an empty object, so the list still has two entries.
  const VideoAdvertisingPlan odd = VideoAdvertisingPlan::fromJson(parse(
      R"({"subtitles":[{"text":"a","note":null},3],"textOverlays":{},"dubbingSettings":[],"overlaySafetyReport":{"x":null},"targetDurationMs":"5000.9"})"));
  EXPECT_EQ(encodeJson(odd.subtitles), R"([{"text":"a"},{}])");
  EXPECT_EQ(encodeJson(odd.textOverlays), "[]");
  EXPECT_EQ(encodeJson(odd.dubbingCues), "[]");
  EXPECT_EQ(encodeJson(odd.dubbingSettings), "{}");
  EXPECT_EQ(encodeJson(odd.overlaySafetyReport), "{}");
  // Numeric text is accepted and cut to whole milliseconds, 5000.9 to 5000.
  EXPECT_EQ(odd.targetDurationMs, 5000);
  // Values that are no finite number all give 0, a boolean among them. The target is the one key
  // in the object, so this also shows that a plan can be read without the rest.
  for (const char* target : {R"("NaN")", "null", R"("x")", "true"}) {
    SCOPED_TRACE(target);
    Json json = Json::object();
    json["targetDurationMs"] = parse(target);
    EXPECT_EQ(VideoAdvertisingPlan::fromJson(json).targetDurationMs, 0);
  }
}

}  // namespace
}  // namespace vorlix
