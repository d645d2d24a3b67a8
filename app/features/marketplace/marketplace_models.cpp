/*
 * Turns marketplace JSON into plain records and answers the questions the cards ask of them. Small
 * readers at the top give each field its fallback, and the fromJson methods combine them, with
 * MarketplaceApp reading its nested records. The app keeps its metadata object as JSON, so
 * capabilities, picture, rating and translations are read from it on each call. The localized
 * getters share one search: a translation from metadata, then built-in copy where that applies,
 * then the plain field.
 */
#include "app/features/marketplace/marketplace_models.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "app/core/json/json_read.h"
#include "app/core/text/white_space.h"

namespace vorlix {
namespace {

using json_read::mapValue;
using json_read::listValue;
using json_read::numberValue;
using json_read::nullableNumber;
using json_read::trimmedNullableString;
using json_read::trimmedStringList;

// The text is returned untrimmed, unlike the optional fields, which go through
// trimmedNullableString. A missing key or a value that is not a string gives an empty text.
QString text(const Json& object, const char* key) {
  const Json& value = json_read::memberOrNull(object, key);
  return value.is_string() ? jsonToQString(value) : QString();
}

// Strict on type: the string "true" or the number 1 reads as false, just as a missing key does.
bool isTrue(const Json& object, const char* key) {
  const Json& value = json_read::memberOrNull(object, key);
  return value.is_boolean() && value.get<bool>();
}

// Defaults to true: only a JSON false turns it off.
bool isNotFalse(const Json& object, const char* key) {
  const Json& value = json_read::memberOrNull(object, key);
  return !(value.is_boolean() && !value.get<bool>());
}

// The type test must come first, because get_ref throws when the value is not a string.
bool textEquals(const Json& object, const char* key, const char* expected) {
  const Json& value = json_read::memberOrNull(object, key);
  return value.is_string() && value.get_ref<const std::string&>() == expected;
}

// Slots and runtime models both pass through here, so supports() can compare the two types
// directly: a slot with no type matches a model sent as "text", since both read as "chat".
QString normalizeModelType(const QString& type) {
  if (type.isEmpty() || type == QLatin1String("text")) return QStringLiteral("chat");
  return type;
}

// A missing status, or a word other than these two, counts as not installed.
MarketplaceInstallStatus installStatusOf(const Json& json) {
  if (textEquals(json, "install_status", "running")) return MarketplaceInstallStatus::running;
  if (textEquals(json, "install_status", "paused")) return MarketplaceInstallStatus::paused;
  return MarketplaceInstallStatus::none;
}

MarketplacePrivateAppStatus privateStatusOf(const Json& json) {
  const Json& value = json_read::memberOrNull(json, "status");
  if (!value.is_string()) return MarketplacePrivateAppStatus::notStarted;
  const std::string& status = value.get_ref<const std::string&>();
  if (status == "provisioning") return MarketplacePrivateAppStatus::provisioning;
  if (status == "ready") return MarketplacePrivateAppStatus::ready;
  if (status == "paused") return MarketplacePrivateAppStatus::paused;
  if (status == "failed") return MarketplacePrivateAppStatus::failed;
  return MarketplacePrivateAppStatus::notStarted;
}

// A number as an integer, truncated toward zero; 0 for a value that has none.
qint64 truncatedCount(const Json& number) {
  // Integers are kept away from the double path below, since a double holds whole numbers exactly
  // only up to 2^53: 9007199254740993 would come back as 9007199254740992.
  if (number.is_number_integer()) {
    if (number.is_number_unsigned()) {
      const auto value = number.get<std::uint64_t>();
      // An unsigned value above the signed maximum would turn negative in the cast, so it is
      // capped instead.
      return value > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())
                 ? std::numeric_limits<qint64>::max()
                 : static_cast<qint64>(value);
    }
    return number.get<qint64>();
  }
  const double value = number.is_number() ? number.get<double>() : 0.0;
  // NaN and infinity have no whole part, and converting them to an integer is undefined.
  if (!std::isfinite(value)) return 0;
  const double whole = std::trunc(value);
  // The bound is 2^63 as a double, one more than the largest qint64. Casting a double outside the
  // range is undefined, so both ends are capped before the cast; 2.9 becomes 2 and -2.9 becomes
  // -2.
  if (whole >= 9.2233720368547758e18) return std::numeric_limits<qint64>::max();
  if (whole <= -9.2233720368547758e18) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(whole);
}

// The built-in copy of four hosted apps, for catalogs that send no translations.
struct CopyRow {
  const char* slug;
  const char* nameEn;
  const char* nameZh;
  const char* summaryEn;
  const char* summaryZh;
  const char* heroEn;
  const char* heroZh;
};

// Rows are matched by the slug without its "ap-" prefix, so a new row must leave that prefix out.
// The texts are decoded as UTF-8 in knownCopy.
const CopyRow kKnownCopy[] = {
    {"banana-slides", "Banana Slides", "Banana 幻灯片",
     "Turn an outline into a finished slide deck.",
     "把大纲变成一套完整的演示文稿。",
     "Paste an outline or describe a topic: Banana Slides drafts every page, lays it out and "
     "illustrates it, ready for you to edit and present.",
     "粘贴大纲或描述一个主题，Banana 幻灯片会逐页起草、排版并配图，稍作修改即可演示。"},
    {"next-ai-draw-io", "Next AI Draw.io", "Next AI Draw.io",
     "Describe a diagram and get it drawn for you.",
     "用一句话描述图表，自动为你画出来。",
     "Flowcharts, architecture sketches and mind maps from a plain description, drawn on an "
     "editable draw.io canvas you can refine by hand or by asking again.",
     "根据文字描述生成流程图、架构图和思维导图，绘制在可编辑的 draw.io 画布上，可手动调整，也可继续提问修改。"},
    {"moneyprinterturbo", "MoneyPrinter Turbo", "MoneyPrinter Turbo 短视频",
     "Short videos from a single topic.",
     "输入一个主题，生成一条短视频。",
     "Give it a topic and it writes the script, picks footage, adds narration and subtitles, "
     "and renders a short video ready to publish.",
     "给出主题后自动撰写脚本、挑选素材、配上旁白与字幕，并渲染成可直接发布的短视频。"},
    {"luma-ray", "Luma Ray", "Luma Ray 视频生成",
     "Cinematic video clips from text or an image.",
     "由文字或图片生成电影感视频片段。",
     "Write a scene or start from a still image and Luma Ray renders a smooth, cinematic clip "
     "with natural motion and lighting.",
     "写下一个场景或上传一张图片，Luma Ray 即可渲染出运动自然、光影细腻的电影感片段。"},
};

}  // namespace

// ---- records ----------------------------------------------------------------------------------

MarketplaceInstallAccess MarketplaceInstallAccess::fromJson(const Json& json) {
  MarketplaceInstallAccess out;
  out.installable = isTrue(json, "installable");
  out.free = isTrue(json, "free");
  out.reason = text(json, "reason");
  return out;
}

MarketplacePrivateApp MarketplacePrivateApp::fromJson(const Json& json) {
  MarketplacePrivateApp out;
  out.status = privateStatusOf(json);
  out.activationPriceCredits = nullableNumber(json_read::memberOrNull(json, "activation_price_credits"));
  out.canActivate = isTrue(json, "can_activate");
  out.reinstallFree = isTrue(json, "reinstall_free");
  out.appSpecId = trimmedNullableString(json_read::memberOrNull(json, "app_spec_id"));
  out.autoPauseEnabled = isNotFalse(json, "auto_pause_enabled");
  out.updateAvailable = isTrue(json, "update_available");
  // Read without a presence test, unlike private_app in MarketplaceApp::fromJson, so callers can
  // use the access record without checking for it.
  out.access = MarketplaceInstallAccess::fromJson(mapValue(json_read::memberOrNull(json, "access")));
  return out;
}

MarketplaceModelSlot MarketplaceModelSlot::fromJson(const Json& json) {
  MarketplaceModelSlot out;
  out.env = text(json, "env");
  out.slot = text(json, "slot");
  out.modelType = normalizeModelType(text(json, "model_type"));
  out.capability = trimmedNullableString(json_read::memberOrNull(json, "capability"));
  out.defaultModel = trimmedNullableString(json_read::memberOrNull(json, "default"));
  out.required = isNotFalse(json, "required");
  out.allowedModels = trimmedStringList(json_read::memberOrNull(json, "allowed_models"));
  return out;
}

MarketplaceModelConfig MarketplaceModelConfig::fromJson(const Json& json) {
  MarketplaceModelConfig out;
  out.configurable = isTrue(json, "configurable");
  for (const Json& slot : listValue(json_read::memberOrNull(json, "slots"))) out.modelSlots.append(MarketplaceModelSlot::fromJson(slot));
  return out;
}

MarketplaceRuntimeModel MarketplaceRuntimeModel::fromJson(const Json& json) {
  MarketplaceRuntimeModel out;
  out.name = text(json, "name");
  out.displayName = text(json, "display_name");
  out.modelType = normalizeModelType(text(json, "model_type"));
  const Json providerConfig = mapValue(json_read::memberOrNull(json, "provider_config"));
  const Json modalities = mapValue(json_read::memberOrNull(providerConfig, "modalities"));
  out.inputModalities = trimmedStringList(json_read::memberOrNull(modalities, "input"));
  return out;
}

// An empty allowed list admits any name, and a capability other than "vision" sets no condition.
// For a chat slot that allows "a" and "b" and asks for vision, a chat model "a" that takes only
// text passes the first two tests and fails the third.
bool MarketplaceRuntimeModel::supports(const MarketplaceModelSlot& slot) const {
  if (modelType != slot.modelType) return false;
  if (!slot.allowedModels.isEmpty() && !slot.allowedModels.contains(name)) return false;
  if (slot.capability == QLatin1String("vision") && !inputModalities.contains(QLatin1String("image"))) {
    return false;
  }
  return true;
}

MarketplaceSharedAppUsage MarketplaceSharedAppUsage::fromJson(const Json& json) {
  MarketplaceSharedAppUsage out;
  out.pricingMode = text(json, "pricing_mode");
  out.freeUnitsUsedPeriod = numberValue(json_read::memberOrNull(json, "free_units_used_period"));
  out.freeQuota = numberValue(json_read::memberOrNull(json, "free_quota"));
  out.freeUnit = text(json, "free_unit");
  out.customUnitName = trimmedNullableString(json_read::memberOrNull(json, "custom_unit_name"));
  out.totalChargedUsdPeriod = numberValue(json_read::memberOrNull(json, "total_charged_usd_period"));
  // The count may arrive as a fraction, so it is cut to a whole number: 12.7 is stored as 12.
  out.callCountPeriod = truncatedCount(numberValue(json_read::memberOrNull(json, "call_count_period")));
  return out;
}

MarketplaceSubscriptionResult MarketplaceSubscriptionResult::fromJson(const Json& json) {
  MarketplaceSubscriptionResult out;
  out.apiKey = trimmedNullableString(json_read::memberOrNull(json, "api_key"));
  return out;
}

MarketplaceApp MarketplaceApp::fromJson(const Json& json) {
  MarketplaceApp out;
  out.id = text(json, "id");
  out.slug = text(json, "slug");
  out.displayName = text(json, "display_name");
  out.summary = text(json, "summary");
  out.category = text(json, "category");
  out.pricingMode = text(json, "pricing_mode");
  out.iconUrl = trimmedNullableString(json_read::memberOrNull(json, "icon_url"));
  // Kept whole, because the getters below look up their own keys in it.
  out.metadata = mapValue(json_read::memberOrNull(json, "metadata"));
  // A kind that is missing or not known here falls back to the static app.
  out.kind = textEquals(json, "kind", "app_platform_shared") ? MarketplaceAppKind::sharedApp
                                                             : MarketplaceAppKind::staticApp;
  out.installStatus = installStatusOf(json);
  out.hostname = trimmedNullableString(json_read::memberOrNull(json, "hostname"));
  out.publisherOrgName = trimmedNullableString(json_read::memberOrNull(json, "publisher_org_name"));
  out.publisherSelf = isTrue(json, "publisher_self");
  out.specId = trimmedNullableString(json_read::memberOrNull(json, "spec_id"));
  out.subscriptionStatus = trimmedNullableString(json_read::memberOrNull(json, "subscription_status"));
  const Json& privateApp = json_read::memberOrNull(json, "private_app");
  // The object test keeps "no private app" apart from a private app with all fields at their
  // defaults, which would read as notStarted. The model config below follows the same rule.
  if (privateApp.is_object()) out.privateApp = MarketplacePrivateApp::fromJson(mapValue(privateApp));
  const Json& modelConfig = json_read::memberOrNull(json, "model_config");
  if (modelConfig.is_object()) out.modelConfig = MarketplaceModelConfig::fromJson(mapValue(modelConfig));
  return out;
}

// ---- getters ----------------------------------------------------------------------------------

QStringList MarketplaceApp::capabilities() const { return trimmedStringList(json_read::memberOrNull(metadata, "capabilities")); }

// An absent status compares unequal to the text, so it counts as not subscribed.
bool MarketplaceApp::isSubscribed() const { return subscriptionStatus == QLatin1String("active"); }

// An active subscription is enough by itself: a shared app with no install status still counts as
// running.
bool MarketplaceApp::isRunning() const {
  return installStatus == MarketplaceInstallStatus::running || isSubscribed();
}

std::optional<QString> MarketplaceApp::cardImageUrl() const {
  return trimmedNullableString(json_read::memberOrNull(metadata, "card_image_url"));
}

std::optional<MarketplacePromotionRating> MarketplaceApp::promotionRating() const {
  const Json& promotion = json_read::memberOrNull(metadata, "promotion");
  if (!promotion.is_object()) return std::nullopt;
  // Either flag alone is enough to show the badge; with neither, the rest of the promotion is
  // ignored.
  if (!isTrue(promotion, "featured") && !isTrue(promotion, "enabled")) return std::nullopt;
  int priority = 0;
  const Json& given = json_read::memberOrNull(promotion, "priority");
  if (given.is_number()) {
    const double value = given.get<double>();
    // Clamping comes before the cast, so a huge number such as 1e300 becomes 100 and does not
    // overflow the int. A value that is not finite leaves the priority at 0.
    if (std::isfinite(value)) priority = static_cast<int>(std::trunc(std::clamp(value, 0.0, 100.0)));
  }
  MarketplacePromotionRating out;
  // Rounds up in steps of twenty: 20 gives 39 / 20 = 1 star, 21 gives 40 / 20 = 2, and 100 gives
  // 119 / 20 = 5. Priority 0 would give no star, so the lower clamp lifts it to 1.
  out.stars = std::clamp((priority + 19) / 20, 1, 5);
  out.label = trimmedNullableString(json_read::memberOrNull(promotion, "label"));
  return out;
}

// Reads metadata[key][languageCode]. A blank translation counts as absent, so the callers move on
// to their next source and do not show an empty text.
std::optional<QString> MarketplaceApp::localizedMetadata(const char* key, const QString& languageCode) const {
  const Json translations = mapValue(json_read::memberOrNull(metadata, key));
  const auto it = translations.find(languageCode.toStdString());
  if (it == translations.end()) return std::nullopt;
  return trimmedNullableString(*it);
}

// When set, the built-in copy is passed over and the catalog's own plain texts are used in its
// place.
bool MarketplaceApp::catalogCopyManaged() const { return isTrue(metadata, "catalog_copy_managed"); }

std::optional<MarketplaceApp::KnownCopy> MarketplaceApp::knownCopy(const QString& languageCode) const {
  QString key = slug;
  // "ap-luma-ray" and "luma-ray" therefore find the same row.
  if (key.startsWith(QLatin1String("ap-"))) key = key.mid(3);
  // Any code other than "zh" gets the English column.
  const bool chinese = languageCode == QLatin1String("zh");
  for (const CopyRow& row : kKnownCopy) {
    if (key != QLatin1String(row.slug)) continue;
    return KnownCopy{QString::fromUtf8(chinese ? row.nameZh : row.nameEn),
                     QString::fromUtf8(chinese ? row.summaryZh : row.summaryEn),
                     QString::fromUtf8(chinese ? row.heroZh : row.heroEn)};
  }
  return std::nullopt;
}

// The built-in name wins over the displayName the server sent: for slug "luma-ray" with no
// translation in an unmanaged catalog, the table's name is returned and displayName is not read.
QString MarketplaceApp::localizedDisplayName(const QString& languageCode) const {
  if (auto translated = localizedMetadata("display_name_i18n", languageCode)) return *translated;
  if (!catalogCopyManaged()) {
    if (auto copy = knownCopy(languageCode)) return copy->displayName;
  }
  return displayName;
}

QString MarketplaceApp::localizedSummary(const QString& languageCode) const {
  if (auto translated = localizedMetadata("summary_i18n", languageCode)) return *translated;
  if (!catalogCopyManaged()) {
    if (auto copy = knownCopy(languageCode)) return copy->summary;
  }
  return summary;
}

// The built-in table holds no categories, so the plain field follows the translation directly.
QString MarketplaceApp::localizedCategory(const QString& languageCode) const {
  if (auto translated = localizedMetadata("category_i18n", languageCode)) return *translated;
  return category;
}

QString MarketplaceApp::localizedHero(const QString& languageCode) const {
  if (auto translated = localizedMetadata("hero_i18n", languageCode)) return *translated;
  // A translated summary is preferred to an untranslated hero text, so this test has to stay ahead
  // of the plain hero below.
  if (auto translated = localizedMetadata("summary_i18n", languageCode)) return *translated;
  const Json& hero = json_read::memberOrNull(metadata, "hero");
  const QString plainHero = hero.is_string() ? trimWhiteSpace(jsonToQString(hero)) : QString();
  // In a managed catalog the plain hero comes next. The call to localizedSummary ends at the plain
  // summary here, since its translation was tried above and the built-in copy is off.
  if (catalogCopyManaged()) return plainHero.isEmpty() ? localizedSummary(languageCode) : plainHero;
  if (auto copy = knownCopy(languageCode)) return copy->hero;
  // Reached when the slug has no built-in row. A hero made up of white space was trimmed to
  // nothing above and gives way to the summary.
  return plainHero.isEmpty() ? localizedSummary(languageCode) : plainHero;
}

}  // namespace vorlix
