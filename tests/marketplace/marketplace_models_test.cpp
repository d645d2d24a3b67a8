// The hosted marketplace's records and their readers.
#include <gtest/gtest.h>

#include <functional>

#include "app/core/json/json_number_text.h"
#include "app/core/json/json_read.h"
#include "app/features/marketplace/marketplace_models.h"

namespace vorlix {
namespace {

// Checks how the hosted marketplace's JSON becomes records, from the small value readers up to
// whole apps, models and usage figures. The readers come first because the later expectations
// follow the same habits: texts are trimmed, blanks count as absent, and a value of the wrong type
// falls back to a default where it could have thrown. The app tests then cover defaults, star
// ratings and the order in which translated, built-in and plain texts are tried. The last tests
// match models to slots and cut call counts to whole numbers. Most cases sit in tables whose JSON
// text passes through this helper, and no test relies on another having run.
Json parse(const char* text) { return parseJson(QByteArray(text)); }

// ---- readers ----------------------------------------------------------------------------------

TEST(MarketplaceReaders, TrimmingNullableStringAndStringList) {
  using json_read::trimmedNullableString;
  EXPECT_EQ(trimmedNullableString(parse(R"("  x  ")")), "x");
  // Trimming covers more than ASCII blanks: here an ideographic space (U+3000) in front and a byte
  // order mark (U+FEFF, the bytes ef bb bf) behind are both removed.
  EXPECT_EQ(trimmedNullableString(Json(QString(QChar(0x3000)).toStdString() + "id" + "\xef\xbb\xbf")), "id");
  EXPECT_EQ(trimmedNullableString(parse(R"("   ")")), std::nullopt);
  // A number is not turned into text; it counts as absent, like null and blanks.
  EXPECT_EQ(trimmedNullableString(parse("12")), std::nullopt);
  EXPECT_EQ(trimmedNullableString(Json()), std::nullopt);
  // The billing reader keeps the text as it came.
  EXPECT_EQ(json_read::nullableString(parse(R"(" x ")")), " x ");

  // Each text is trimmed, then blanks and values that are not text are dropped. Order and
  // duplicates stay, so "b" appears twice.
  EXPECT_EQ(json_read::trimmedStringList(parse(R"([" a ", "", 3, "b", "b", null])")),
            (QStringList{"a", "b", "b"}));
  // A lone text is not taken as a list of one.
  EXPECT_TRUE(json_read::trimmedStringList(parse(R"("a")")).isEmpty());
}

TEST(MarketplaceReaders, NumbersKeepIntegerOrRealAndPrintAsReceived) {
  struct Row {
    const char* json;
    std::optional<QString> nullable;  // jsonNumberText of nullableNumber, none when absent
    QString value;                    // jsonNumberText of numberValue
  };
  // The printed form must tell 12 from 12.0, so integer and real may not be merged. Texts are
  // trimmed and read as numbers, including "NaN" and "-Infinity", which plain JSON numbers cannot
  // express. Booleans, lists and words are no numbers: the nullable reader gives nothing, the
  // other an integer 0 that prints as "0", not "0.0".
  const Row rows[] = {
      {"12", QStringLiteral("12"), QStringLiteral("12")},
      {"12.0", QStringLiteral("12.0"), QStringLiteral("12.0")},
      {"12.5", QStringLiteral("12.5"), QStringLiteral("12.5")},
      {R"(" 12 ")", QStringLiteral("12"), QStringLiteral("12")},
      {R"("3.25")", QStringLiteral("3.25"), QStringLiteral("3.25")},
      {R"("NaN")", QStringLiteral("NaN"), QStringLiteral("NaN")},
      {R"("-Infinity")", QStringLiteral("-Infinity"), QStringLiteral("-Infinity")},
      {R"("twelve")", std::nullopt, QStringLiteral("0")},
      {"true", std::nullopt, QStringLiteral("0")},
      {"[1]", std::nullopt, QStringLiteral("0")},
      {"null", std::nullopt, QStringLiteral("0")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    const Json value = parse(row.json);
    const std::optional<Json> nullable = json_read::nullableNumber(value);
    // Compares printed texts, not numbers: NaN never equals itself, and 12 would equal 12.0,
    // hiding the difference the rows are about.
    EXPECT_EQ(nullable ? std::optional<QString>(jsonNumberText(*nullable)) : std::nullopt, row.nullable);
    EXPECT_EQ(jsonNumberText(json_read::numberValue(value)), row.value);
  }
  // The printer does not read digits out of a text. Such a value has to pass through one of the
  // readers first, or the result is empty.
  EXPECT_EQ(jsonNumberText(Json("12")), QString());
}

// ---- MarketplaceApp.fromJson --------------------------------------------------------------------

TEST(MarketplaceApp, FromJsonTable) {
  struct Row {
    const char* name;
    const char* json;
    // Returns void because gtest's ASSERT macros need that. A failed ASSERT leaves just this
    // function, so the remaining rows still run.
    std::function<void(const MarketplaceApp&)> check;
  };
  const Row rows[] = {
      {"defaults", "{}",
       [](const MarketplaceApp& app) {
         EXPECT_TRUE(app.id.isEmpty());
         EXPECT_TRUE(app.metadata.is_object() && app.metadata.empty());
         EXPECT_EQ(app.kind, MarketplaceAppKind::staticApp);
         EXPECT_EQ(app.installStatus, MarketplaceInstallStatus::none);
         EXPECT_FALSE(app.privateApp);
         EXPECT_FALSE(app.modelConfig);
         EXPECT_FALSE(app.publisherSelf);
       }},
      {"texts of other types", R"({"id": 7, "slug": null, "display_name": ["x"], "icon_url": "  ", "metadata": []})",
       [](const MarketplaceApp& app) {
         // The number 7 does not become the text "7"; wrong types leave plain texts empty.
         EXPECT_TRUE(app.id.isEmpty());
         EXPECT_TRUE(app.slug.isEmpty());
         EXPECT_TRUE(app.displayName.isEmpty());
         EXPECT_FALSE(app.iconUrl);
         // A list is replaced by an object, so later lookups by key in metadata stay valid.
         EXPECT_TRUE(app.metadata.is_object());
       }},
      {"shared kind", R"({"kind": "app_platform_shared", "publisher_self": true, "spec_id": " s1 "})",
       [](const MarketplaceApp& app) {
         EXPECT_EQ(app.kind, MarketplaceAppKind::sharedApp);
         EXPECT_TRUE(app.publisherSelf);
         EXPECT_EQ(app.specId, "s1");
       }},
      {"kind in capitals", R"({"kind": "APP_PLATFORM_SHARED", "publisher_self": "true"})",
       [](const MarketplaceApp& app) {
         // Kinds match by exact letter case, and an unknown one falls back to staticApp.
         EXPECT_EQ(app.kind, MarketplaceAppKind::staticApp);
         // The text "true" is not the boolean true, so the flag stays off.
         EXPECT_FALSE(app.publisherSelf);
       }},
      {"paused", R"({"install_status": "paused"})",
       [](const MarketplaceApp& app) { EXPECT_EQ(app.installStatus, MarketplaceInstallStatus::paused); }},
      {"Paused", R"({"install_status": "Paused"})",
       [](const MarketplaceApp& app) { EXPECT_EQ(app.installStatus, MarketplaceInstallStatus::none); }},
      {"running", R"({"install_status": "running"})",
       [](const MarketplaceApp& app) {
         EXPECT_EQ(app.installStatus, MarketplaceInstallStatus::running);
         // A running install is enough here, without a subscription. The "padded active" row shows
         // the other way to count as running.
         EXPECT_TRUE(app.isRunning());
         EXPECT_FALSE(app.isSubscribed());
       }},
      {"private app a list", R"({"private_app": []})", [](const MarketplaceApp& app) { EXPECT_FALSE(app.privateApp); }},
      {"private app a text", R"({"private_app": "ready", "model_config": "x"})",
       [](const MarketplaceApp& app) {
         EXPECT_FALSE(app.privateApp);
         EXPECT_FALSE(app.modelConfig);
       }},
      {"private app without access", R"({"private_app": {"status": "ready"}})",
       [](const MarketplaceApp& app) {
         ASSERT_TRUE(app.privateApp);
         EXPECT_EQ(app.privateApp->status, MarketplacePrivateAppStatus::ready);
         // With no access object the app still parses, but with installable and free both off and
         // an empty reason.
         EXPECT_FALSE(app.privateApp->access.installable);
         EXPECT_FALSE(app.privateApp->access.free);
         EXPECT_EQ(app.privateApp->access.reason, "");
         // Unlike the other flags here, this one is on when its key is missing.
         EXPECT_TRUE(app.privateApp->autoPauseEnabled);
         EXPECT_FALSE(app.privateApp->activationPriceCredits);
       }},
      {"private app fields",
       R"({"private_app": {"status": "Ready", "activation_price_credits": "12", "can_activate": true,
           "reinstall_free": 1, "app_spec_id": " pa-1 ", "auto_pause_enabled": "false",
           "update_available": true, "access": {"installable": true, "free": "yes", "reason": "coming_soon",
           "visible": true}}})",
       [](const MarketplaceApp& app) {
         ASSERT_TRUE(app.privateApp);
         const MarketplacePrivateApp& p = *app.privateApp;
         // "Ready" with a capital is not recognised and falls back to notStarted.
         EXPECT_EQ(p.status, MarketplacePrivateAppStatus::notStarted);
         ASSERT_TRUE(p.activationPriceCredits);
         // The price came as the text "12" and is kept as a number.
         EXPECT_EQ(jsonNumberText(*p.activationPriceCredits), "12");
         EXPECT_TRUE(p.canActivate);
         // The number 1 does not count as true.
         EXPECT_FALSE(p.reinstallFree);
         EXPECT_EQ(p.appSpecId, "pa-1");
         // The text "false" is not the boolean false, so the default of true stays. The "auto
         // pause off" row shows the value that does switch it off.
         EXPECT_TRUE(p.autoPauseEnabled);
         EXPECT_TRUE(p.updateAvailable);
         EXPECT_TRUE(p.access.installable);
         EXPECT_FALSE(p.access.free);
         EXPECT_EQ(p.access.reason, "coming_soon");
       }},
      {"auto pause off", R"({"private_app": {"status": "failed", "auto_pause_enabled": false}})",
       [](const MarketplaceApp& app) {
         EXPECT_EQ(app.privateApp->status, MarketplacePrivateAppStatus::failed);
         EXPECT_FALSE(app.privateApp->autoPauseEnabled);
       }},
      {"slots",
       R"({"model_config": {"configurable": true, "slots": [
           {"env": "A", "slot": "main", "model_type": "text", "required": "false",
            "allowed_models": [" a ", "", 3, "b"], "capability": " vision ", "default": ""},
           "not a slot",
           {"env": "B", "model_type": "Text", "required": false, "allowed_models": "a"},
           {"model_type": ""}]}})",
       [](const MarketplaceApp& app) {
         ASSERT_TRUE(app.modelConfig);
         EXPECT_TRUE(app.modelConfig->configurable);
         // Four entries, of which the text is dropped. The last one has nothing but a blank type
         // and is still kept, with defaults.
         ASSERT_EQ(app.modelConfig->modelSlots.size(), 3);
         const MarketplaceModelSlot& a = app.modelConfig->modelSlots[0];
         // "text" is stored as "chat", the name that models and slots are later compared by.
         EXPECT_EQ(a.modelType, "chat");
         // Required unless the value is a real boolean false; the text "false" does not switch it
         // off.
         EXPECT_TRUE(a.required);
         EXPECT_EQ(a.allowedModels, (QStringList{"a", "b"}));
         EXPECT_EQ(a.capability, "vision");
         EXPECT_FALSE(a.defaultModel);
         const MarketplaceModelSlot& b = app.modelConfig->modelSlots[1];
         // The change to "chat" depends on letter case, so "Text" passes through as it came.
         EXPECT_EQ(b.modelType, "Text");
         EXPECT_FALSE(b.required);
         // A text where a list belongs gives an empty list, which supports() treats as no
         // restriction by name.
         EXPECT_TRUE(b.allowedModels.isEmpty());
         EXPECT_EQ(app.modelConfig->modelSlots[2].modelType, "chat");
         EXPECT_TRUE(app.modelConfig->modelSlots[2].required);
       }},
      {"padded active", R"({"subscription_status": " active "})",
       [](const MarketplaceApp& app) {
         // The status is trimmed before it is compared, though letter case still counts, as the
         // next row shows.
         EXPECT_TRUE(app.isSubscribed());
         EXPECT_TRUE(app.isRunning());
       }},
      {"Active", R"({"subscription_status": "Active"})",
       [](const MarketplaceApp& app) {
         EXPECT_FALSE(app.isSubscribed());
         EXPECT_FALSE(app.isRunning());
       }},
      {"metadata getters", R"({"metadata": {"capabilities": [" chat ", "", 1, "vision"], "card_image_url": " /images/a.png "}})",
       [](const MarketplaceApp& app) {
         EXPECT_EQ(app.capabilities(), (QStringList{"chat", "vision"}));
         EXPECT_EQ(app.cardImageUrl(), "/images/a.png");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.check(MarketplaceApp::fromJson(parse(row.json)));
  }
}

// ---- promotion and copy -------------------------------------------------------------------------

TEST(MarketplaceApp, PromotionStars) {
  struct Row {
    const char* promotion;
    std::optional<int> stars;  // none: no rating
  };
  // Either flag set to a real true gives a rating. Each star covers 20 points of priority, rounded
  // up and held between 1 and 5: 20 gives 1, 21 / 20 = 1.05 gives 2, 80 gives 4, 250 stays at 5
  // and -10 at 1. A priority that is missing or a text such as "60" gives one star. With both
  // flags off, or a flag given as text, there is no rating however high the priority.
  const Row rows[] = {
      {R"({"enabled": true})", 1},
      {R"({"featured": true, "priority": 20})", 1},
      {R"({"featured": true, "priority": 21})", 2},
      {R"({"featured": true, "priority": 40})", 2},
      {R"({"featured": true, "priority": 41})", 3},
      {R"({"featured": true, "priority": 80})", 4},
      {R"({"featured": true, "priority": 81})", 5},
      {R"({"featured": true, "priority": 100.9})", 5},
      {R"({"featured": true, "priority": 250})", 5},
      {R"({"featured": true, "priority": -10})", 1},
      {R"({"featured": true, "priority": "60"})", 1},
      {R"({"featured": false, "enabled": false, "priority": 90})", std::nullopt},
      {R"({"featured": "true", "priority": 90})", std::nullopt},
      {R"("featured")", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.promotion);
    Json json = Json::object();
    json["metadata"]["promotion"] = parse(row.promotion);
    const auto rating = MarketplaceApp::fromJson(json).promotionRating();
    EXPECT_EQ(rating ? std::optional<int>(rating->stars) : std::nullopt, row.stars);
  }
  const auto labelled = MarketplaceApp::fromJson(
      parse(R"({"metadata": {"promotion": {"enabled": true, "priority": 55, "label": " Pick "}}})")).promotionRating();
  // 55 / 20 = 2.75 rounds up to 3 stars, and the label loses its padding.
  EXPECT_EQ(labelled, (MarketplacePromotionRating{QStringLiteral("Pick"), 3}));
  const auto unlabelled = MarketplaceApp::fromJson(parse(R"({"metadata": {"promotion": {"enabled": true}}})")).promotionRating();
  ASSERT_TRUE(unlabelled);
  EXPECT_FALSE(unlabelled->label);
}

// The fields hold recognisable "Plain ..." texts, so an answer that differs from them must have
// come from the built-in copy or from metadata.
MarketplaceApp appWith(const char* slug, Json metadata = Json::object()) {
  Json json = {{"slug", slug}, {"display_name", "Plain name"}, {"summary", "Plain summary"},
               {"category", "Plain category"}, {"metadata", std::move(metadata)}};
  return MarketplaceApp::fromJson(json);
}

TEST(MarketplaceApp, BuiltInCopyForFourSlugs) {
  const MarketplaceApp prefixed = appWith("ap-luma-ray");
  const MarketplaceApp plain = appWith("luma-ray");
  EXPECT_NE(prefixed.localizedDisplayName("en"), "Plain name");
  // The "ap-" prefix is removed before the lookup, so both slugs reach the same row.
  EXPECT_EQ(prefixed.localizedDisplayName("en"), plain.localizedDisplayName("en"));
  EXPECT_EQ(prefixed.localizedSummary("zh"), plain.localizedSummary("zh"));
  EXPECT_NE(prefixed.localizedSummary("zh"), prefixed.localizedSummary("en"));
  EXPECT_NE(prefixed.localizedHero("en"), prefixed.localizedSummary("en"));
  EXPECT_EQ(prefixed.localizedCategory("en"), "Plain category");  // the copy has no category

  for (const char* slug : {"banana-slides", "next-ai-draw-io", "moneyprinterturbo", "ap-banana-slides"}) {
    SCOPED_TRACE(slug);
    EXPECT_NE(appWith(slug).localizedDisplayName("en"), "Plain name");
  }
  // One display name for both languages.
  EXPECT_EQ(appWith("next-ai-draw-io").localizedDisplayName("zh"), appWith("next-ai-draw-io").localizedDisplayName("en"));
  // Other slugs, and "ap-" only as a prefix, have no row.
  for (const char* slug : {"luma", "ap-ap-luma-ray", "x-luma-ray", "Luma-Ray"}) {
    // One prefix is removed at most, so "ap-ap-luma-ray" still looks up "ap-luma-ray" and misses.
    // Letter case and the full slug count too.
    SCOPED_TRACE(slug);
    EXPECT_EQ(appWith(slug).localizedDisplayName("en"), "Plain name");
  }

  // This flag turns the built-in copy off for the app, so the served texts show even though the
  // slug has a row.
  const MarketplaceApp managed = appWith("ap-luma-ray", {{"catalog_copy_managed", true}});
  EXPECT_EQ(managed.localizedDisplayName("en"), "Plain name");
  EXPECT_EQ(managed.localizedSummary("zh"), "Plain summary");
  // With the copy off and no hero in metadata, the summary stands in for the hero.
  EXPECT_EQ(managed.localizedHero("en"), "Plain summary");
  const MarketplaceApp managedHero = appWith("ap-luma-ray", {{"catalog_copy_managed", true}, {"hero", " Long text "}});
  EXPECT_EQ(managedHero.localizedHero("en"), "Long text");
  // Without management the copy's hero wins over the plain one.
  const MarketplaceApp copyHero = appWith("ap-luma-ray", {{"hero", "Long text"}});
  EXPECT_EQ(copyHero.localizedHero("en"), plain.localizedHero("en"));
  EXPECT_EQ(appWith("other", {{"hero", " Long text "}}).localizedHero("en"), "Long text");
  // The end of the chain: no translation, no copy row and no hero in metadata leave the plain
  // summary.
  EXPECT_EQ(appWith("other").localizedHero("en"), "Plain summary");
}

TEST(MarketplaceApp, TranslationsComeFirst) {
  const MarketplaceApp app = appWith(
      "ap-luma-ray", {{"display_name_i18n", {{"zh", "   "}, {"en", " Ray "}}},
                      {"summary_i18n", {{"zh", "中文摘要"}}},
                      {"category_i18n", {{"zh", "视频"}}}});
  // Translated texts are trimmed like the others, and they win over the copy row.
  EXPECT_EQ(app.localizedDisplayName("en"), "Ray");
  // Blanks count as absent: the copy row answers.
  EXPECT_EQ(app.localizedDisplayName("zh"), appWith("luma-ray").localizedDisplayName("zh"));
  // Translations are looked up by the exact language key, so "en-US" misses the "en" entry and its
  // "Ray". The copy row still answers with its English text.
  EXPECT_EQ(app.localizedDisplayName("en-US"), appWith("luma-ray").localizedDisplayName("en"));
  EXPECT_EQ(app.localizedSummary("zh"), "中文摘要");
  // A summary translation is also the hero, before the copy row.
  EXPECT_EQ(app.localizedHero("zh"), "中文摘要");
  EXPECT_EQ(app.localizedCategory("zh"), "视频");
  // An entry for another language is not borrowed, and the copy has no category, so the plain one
  // remains.
  EXPECT_EQ(app.localizedCategory("en"), "Plain category");

  const MarketplaceApp hero = appWith("other", {{"hero_i18n", {{"en", "Hero"}}}, {"summary_i18n", {{"en", "Sum"}}},
                                                {"catalog_copy_managed", true}, {"hero", "Plain hero"}});
  // A hero translation comes before a summary translation, and both come before the plain hero in
  // metadata. The managed flag turns off the copy but not the translations.
  EXPECT_EQ(hero.localizedHero("en"), "Hero");
}

// ---- other records ------------------------------------------------------------------------------

TEST(MarketplaceRuntimeModel, ReadsAndFitsSlots) {
  const MarketplaceRuntimeModel vision = MarketplaceRuntimeModel::fromJson(parse(
      R"({"name": "m1", "display_name": "M1", "model_type": "text", "provider": "x",
          "provider_config": {"modalities": {"input": ["text", " image "]}}})"));
  // Models go through the same change from "text" to "chat" as slots do; otherwise this one would
  // not fit a chat slot.
  EXPECT_EQ(vision.modelType, "chat");
  EXPECT_EQ(vision.inputModalities, (QStringList{"text", "image"}));
  const MarketplaceRuntimeModel plain = MarketplaceRuntimeModel::fromJson(
      parse(R"({"name": "m2", "model_type": "chat", "provider_config": {"modalities": "text"}})"));
  // Modalities given as a text, not an object, leave the inputs empty, so the model does not count
  // as able to see images.
  EXPECT_TRUE(plain.inputModalities.isEmpty());
  const MarketplaceRuntimeModel image = MarketplaceRuntimeModel::fromJson(parse(R"({"name": "m3", "model_type": "image"})"));

  // Slots are built by the real reader, so blank types and padded names are normalised before
  // supports() sees them.
  const auto slot = [](const char* json) { return MarketplaceModelSlot::fromJson(parse(json)); };
  struct Row {
    const char* slot;
    bool vision;
    bool plain;
    bool image;
  };
  // Three tests must all pass: equal type, the model's name in allowed_models when that list is
  // not empty, and "image" among the inputs when the capability is "vision". "Vision" with a
  // capital sets no limit, so m2 still fits. In the last row m1 is on the list but is a chat
  // model, so just m3 fits.
  const Row rows[] = {
      {R"({"model_type": "chat"})", true, true, false},
      {R"({"model_type": ""})", true, true, false},
      {R"({"model_type": "chat", "capability": "vision"})", true, false, false},
      {R"({"model_type": "chat", "capability": "Vision"})", true, true, false},
      {R"({"model_type": "chat", "allowed_models": [" m2 "]})", false, true, false},
      {R"({"model_type": "image"})", false, false, true},
      {R"({"model_type": "image", "allowed_models": ["m1", "m3"]})", false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.slot);
    const MarketplaceModelSlot s = slot(row.slot);
    EXPECT_EQ(vision.supports(s), row.vision);
    EXPECT_EQ(plain.supports(s), row.plain);
    EXPECT_EQ(image.supports(s), row.image);
  }
}

TEST(MarketplaceSharedAppUsage, NumbersAsReceivedAndCallCountTruncated) {
  const MarketplaceSharedAppUsage usage = MarketplaceSharedAppUsage::fromJson(parse(
      R"({"pricing_mode": "free_quota", "free_units_used_period": 3, "free_quota": "100",
          "free_unit": "requests", "custom_unit_name": "  ", "total_charged_usd_period": 1.5,
          "call_count_period": 3.9})"));
  EXPECT_EQ(jsonNumberText(usage.freeUnitsUsedPeriod), "3");
  // The quota arrived as a text and still reads as the number 100.
  EXPECT_EQ(jsonNumberText(usage.freeQuota), "100");
  EXPECT_EQ(usage.freeUnit, "requests");
  // A blank unit name counts as absent, so callers can test for its presence alone.
  EXPECT_FALSE(usage.customUnitName);
  EXPECT_EQ(jsonNumberText(usage.totalChargedUsdPeriod), "1.5");
  // 3.9 is cut to 3, not rounded to 4.
  EXPECT_EQ(usage.callCountPeriod, 3);

  const MarketplaceSharedAppUsage empty = MarketplaceSharedAppUsage::fromJson(Json::object());
  EXPECT_EQ(jsonNumberText(empty.freeQuota), "0");
  EXPECT_EQ(empty.callCountPeriod, 0);

  struct Row {
    const char* count;
    qint64 expected;
  };
  // Counts are cut toward zero, so -2.7 gives -2, not -3. A finite value too large for the type,
  // such as 1e300, stops at the largest qint64, while NaN and Infinity give 0. Converting such
  // values straight to an integer would be undefined in C++, so these cases have to be caught
  // before the cast.
  const Row rows[] = {{R"("7")", 7},       {"-2.7", -2},         {R"("NaN")", 0},
                      {R"("Infinity")", 0}, {"1e300", std::numeric_limits<qint64>::max()}, {"true", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.count);
    Json json = Json::object();
    json["call_count_period"] = parse(row.count);
    EXPECT_EQ(MarketplaceSharedAppUsage::fromJson(json).callCountPeriod, row.expected);
  }
}

TEST(MarketplaceSubscriptionResult, KeyIsTrimmedOrAbsent) {
  EXPECT_EQ(MarketplaceSubscriptionResult::fromJson(parse(R"({"api_key": " k1 "})")).apiKey, "k1");
  // An empty key reads the same as a missing one, so a caller never receives a present but blank
  // key.
  EXPECT_FALSE(MarketplaceSubscriptionResult::fromJson(parse(R"({"api_key": ""})")).apiKey);
  EXPECT_FALSE(MarketplaceSubscriptionResult::fromJson(Json::object()).apiKey);
}

}  // namespace
}  // namespace vorlix
