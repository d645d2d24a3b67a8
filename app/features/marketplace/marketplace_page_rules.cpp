/*
 * Free functions that turn marketplace data into what the marketplace pages show: visible cards,
 * page numbers, button and status texts, menus, artwork and fees. They keep no state of their own
 * apart from constant lookup tables, so results depend on the arguments and a page can call them
 * again on each rebuild. An app is either shared or may carry a private deployment, and the
 * button, status, menu and fee rules branch on that split. Presentation functions return values
 * that name an icon or tone, which separate lookups then turn into a glyph or a colour.
 */
#include "app/features/marketplace/marketplace_page_rules.h"

#include <cmath>

#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/drevik_app_theme.h"

namespace vorlix {
namespace {

QString pick(const AppStrings& s, QStringView english, QStringView chinese) {
  return pickText(s, english, chinese);
}

// Supplies the port that a URL leaves out, so that explicit and implied ports compare equal. The
// comparison is case-sensitive, so callers lowercase the scheme first. Any other scheme gives -1,
// the value QUrl itself uses for an unset port.
int defaultPort(const QString& scheme) {
  if (scheme == QLatin1String("https") || scheme == QLatin1String("wss")) return 443;
  if (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) return 80;
  return -1;
}

// Only the text is lowercased, so the keywords must already be lowercase or they can't match.
// Matches are plain substrings, not whole words. The keywords are decoded as UTF-8 because some of
// them are Chinese.
bool containsAny(const QString& text, std::initializer_list<const char*> keywords) {
  const QString lower = text.toLower();
  for (const char* keyword : keywords) {
    if (lower.contains(QString::fromUtf8(keyword))) return true;
  }
  return false;
}

// The pointer refers into the given app, so it's valid only while that app lives and keeps its
// deployment. Null means there is no private deployment, and callers must test for it.
const MarketplacePrivateApp* privateOf(const MarketplaceApp& app) {
  return app.privateApp ? &*app.privateApp : nullptr;
}

}  // namespace

namespace MarketplacePageKeys {
QString card(const QString& slug) { return QStringLiteral("marketplace-card-") + slug; }
QString primaryAction(const QString& slug) { return QStringLiteral("marketplace-primary-action-") + slug; }
QString setupFee(const QString& slug) { return QStringLiteral("marketplace-setup-fee-") + slug; }
QString artwork(const QString& slug) { return QStringLiteral("marketplace-artwork-") + slug; }
QString artworkIcon(const QString& slug) { return QStringLiteral("marketplace-artwork-icon-") + slug; }
QString generatedArtwork(const QString& slug) {
  return QStringLiteral("marketplace-generated-artwork-") + slug;
}
}  // namespace MarketplacePageKeys

std::optional<QUrl> resolveMarketplaceAsset(const std::optional<QString>& reference, const QUrl& base) {
  if (!reference) return std::nullopt;
  // Strict parsing makes a malformed reference invalid instead of letting Qt repair it. An empty
  // string also yields an invalid QUrl, so both end as nullopt rather than resolving to the base
  // itself.
  const QUrl url(*reference, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  if (!url.scheme().isEmpty()) return url;
  return base.resolved(url);
}

// Hands the headers over only when scheme, host and effective port all match the base, so headers
// meant for the base server aren't attached to requests for another origin. nullopt means a
// different origin, which isn't the same as an empty set of headers.
std::optional<ImageRequestHeaders> marketplaceAssetHeaders(const QUrl& asset, const QUrl& base,
                                                           const ImageRequestHeaders& headers) {
  const QString scheme = asset.scheme().toLower();
  const QString baseScheme = base.scheme().toLower();
  if (scheme != baseScheme || asset.host().toLower() != base.host().toLower()) return std::nullopt;
  if (asset.port(defaultPort(scheme)) != base.port(defaultPort(baseScheme))) return std::nullopt;
  return headers;
}

bool isMarketplacePictureUrl(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  // A host is required as well, because a URL can carry an http scheme and still name no server to
  // load from.
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// Looks at the raw category rather than the localized one, so the result doesn't change with the
// display language. A category such as "Video tools" matches by substring.
bool isMarketplaceWorkflow(const MarketplaceApp& app) {
  const QString category = app.category.toLower();
  return category.contains(QLatin1String("video")) || category.contains(QLatin1String("image")) ||
         category.contains(QLatin1String("productivity"));
}

bool desktopProgramMatches(const DesktopCatalogApp& program, const QString& rawQuery) {
  const QString query = rawQuery.trimmed();
  // A query that is blank after trimming means no search, so every program matches.
  if (query.isEmpty()) return true;
  // Absent optional fields become empty strings, which can't contain a non-empty query and so
  // never produce a match.
  const QString texts[] = {program.name(),        program.slug().value_or(QString()), program.category().value_or(QString()),
                           program.summary(),     program.description(),              program.publisher()};
  for (const QString& text : texts) {
    if (text.contains(query, Qt::CaseInsensitive)) return true;
  }
  return false;
}

// Keeps the input order and applies the filter before the text search, so an app has to pass both.
// The filters aren't exclusive: an app with a private deployment and an image category appears
// under apps and under workflows.
QList<MarketplaceApp> visibleMarketplaceApps(const QList<MarketplaceApp>& apps, MarketplaceFilter filter,
                                             const QString& rawQuery, const QString& languageCode) {
  const QString query = rawQuery.trimmed().toLower();
  QList<MarketplaceApp> visible;
  for (const MarketplaceApp& app : apps) {
    bool passes = false;
    switch (filter) {
      case MarketplaceFilter::all:
        passes = true;
        break;
      case MarketplaceFilter::desktop:
        // Desktop programs have their own type, DesktopCatalogApp, and are searched through
        // desktopProgramMatches, so no MarketplaceApp passes this filter.
        passes = false;
        break;
      case MarketplaceFilter::apps:
        passes = app.privateApp.has_value() || app.kind == MarketplaceAppKind::sharedApp;
        break;
      case MarketplaceFilter::workflows:
        passes = isMarketplaceWorkflow(app);
        break;
    }
    if (!passes) continue;
    if (!query.isEmpty()) {
      // Name, summary and category are searched in the given language, so the same query can find
      // different apps after a language change. The slug, publisher and capabilities are searched
      // as stored.
      QStringList texts = {app.slug, app.localizedDisplayName(languageCode), app.localizedSummary(languageCode),
                           app.localizedCategory(languageCode), app.publisherOrgName.value_or(QString())};
      texts += app.capabilities();
      bool found = false;
      for (const QString& text : texts) {
        if (text.toLower().contains(query)) {
          found = true;
          break;
        }
      }
      if (!found) continue;
    }
    visible.append(app);
  }
  return visible;
}

int marketplacePageCount(int cards) {
  // Integer division rounded up. With a page size of 12, for example, 12 cards give 23 / 12 = 1
  // page and 13 cards give 24 / 12 = 2. No cards means zero pages, not one empty page.
  return cards <= 0 ? 0 : (cards + kMarketplacePageSize - 1) / kMarketplacePageSize;
}

// Clamps a zero-based page to the pages that exist, which matters when a filter or search shrinks
// the list. With 3 pages, a request for 5 shows 2 and a request for -1 shows 0. With no pages the
// result is still 0, so callers can't take it as proof that a page exists.
int marketplaceShownPage(int requestedPage, int pageCount) {
  if (pageCount <= 0) return 0;
  if (requestedPage >= pageCount) return pageCount - 1;
  return std::max(0, requestedPage);
}

QString marketplaceFriendlyError(const AppStrings& strings, const std::exception* error) {
  // A null error makes the cast yield null, so it gets the general text, as do other exception
  // types and API errors whose message is blank. Only an ApiRequestException has its own message
  // shown.
  if (const auto* api = dynamic_cast<const ApiRequestException*>(error)) {
    if (!api->message().trimmed().isEmpty()) return api->message();
  }
  return pick(strings, u"The marketplace is temporarily unavailable. Try again shortly.",
              u"应用市场暂时无法使用，请稍后重试。");
}

// ---- cards ---------------------------------------------------------------------------------

char32_t marketplaceIconGlyph(MarketplaceIcon icon) {
  // These code points lie in Unicode's private use area, so they mean something only in the icon
  // font that the app draws them with. The switch has no default, which lets compilers that check
  // enum coverage report a missing icon; a value outside the enum falls through to the details
  // glyph.
  switch (icon) {
    case MarketplaceIcon::open: return 0xE0B9;          // external-link
    case MarketplaceIcon::subscribe: return 0xE13D;     // plus
    case MarketplaceIcon::details: return 0xE0F9;       // info
    case MarketplaceIcon::resume: return 0xE13C;        // play
    case MarketplaceIcon::update: return 0xE145;        // refresh-cw
    case MarketplaceIcon::starting: return 0xE109;      // loader
    case MarketplaceIcon::install: return 0xE0B2;       // download
    case MarketplaceIcon::pause: return 0xE12E;         // pause
    case MarketplaceIcon::running: return 0xE038;       // activity
    case MarketplaceIcon::autoPauseOff: return 0xE249;  // timer-off
    case MarketplaceIcon::online: return 0xE0E8;        // globe
    case MarketplaceIcon::manage: return 0xE154;        // settings
    case MarketplaceIcon::menu: return 0xE0B7;          // ellipsis-vertical
    case MarketplaceIcon::uninstall: return 0xE18E;     // trash-2
  }
  return 0xE0F9;
}

MarketplacePrimaryPresentation marketplacePrimaryPresentation(const AppStrings& s, const MarketplaceApp& app,
                                                             bool busy, bool starting) {
  // The details button is the starting value and remains for an app that is neither shared nor
  // privately deployed.
  MarketplacePrimaryPresentation result{pick(s, u"App details", u"应用详情"), MarketplaceIcon::details, true};
  const QString open = pick(s, u"Open app", u"打开应用");
  const MarketplacePrivateApp* deployment = privateOf(app);
  if (app.kind == MarketplaceAppKind::sharedApp) {
    if (app.publisherSelf || app.isSubscribed()) {
      result = {open, MarketplaceIcon::open, true};
    } else {
      result = {pick(s, u"Subscribe", u"订阅"), MarketplaceIcon::subscribe, true};
    }
  } else if (deployment) {
    // Both conditions must hold before an app that hasn't been started can be installed. The flag
    // affects only the notStarted state; resume and retry stay enabled without it.
    const bool installable = deployment->canActivate && deployment->access.installable;
    switch (deployment->status) {
      case MarketplacePrivateAppStatus::ready:
        result = {open, MarketplaceIcon::open, true};
        break;
      case MarketplacePrivateAppStatus::paused:
        result = {pick(s, u"Resume app", u"恢复应用"), MarketplaceIcon::resume, true};
        break;
      case MarketplacePrivateAppStatus::failed:
        result = {pick(s, u"Retry install", u"重试安装"), MarketplaceIcon::update, true};
        break;
      case MarketplacePrivateAppStatus::provisioning:
        result = {pick(s, u"Activating", u"正在开通"), MarketplaceIcon::starting, false};
        break;
      case MarketplacePrivateAppStatus::notStarted:
        if (deployment->access.reason == QLatin1String("coming_soon")) {
          result = {pick(s, u"Coming soon", u"即将开放"), MarketplaceIcon::install, installable};
        } else {
          result = {pick(s, u"Install app", u"安装应用"), MarketplaceIcon::install, installable};
        }
        break;
    }
  }
  // Applied last so that it overrides every state above. Starting replaces the label but keeps the
  // icon already chosen, while busy only disables the button and leaves its text alone.
  if (starting) result.label = pick(s, u"Starting", u"正在启动");
  if (busy || starting) result.enabled = false;
  return result;
}

MarketplaceStatusPresentation marketplaceStatusPresentation(const AppStrings& s, const MarketplaceApp& app,
                                                           bool starting) {
  if (starting) return {pick(s, u"Starting", u"正在启动"), MarketplaceIcon::starting, MarketplaceTone::tertiary};
  if (app.kind == MarketplaceAppKind::sharedApp) {
    // Tested before the subscription so that a publisher's own app keeps the label "Your app" even
    // when subscribed; the subscription then shows only in the icon.
    if (app.publisherSelf) {
      return {pick(s, u"Your app", u"你的应用"),
              app.isSubscribed() ? MarketplaceIcon::running : MarketplaceIcon::online, MarketplaceTone::secondary};
    }
    if (app.isSubscribed()) {
      return {pick(s, u"Subscribed", u"已订阅"), MarketplaceIcon::running, MarketplaceTone::secondary};
    }
    return {pick(s, u"Always online", u"始终在线"), MarketplaceIcon::online, MarketplaceTone::secondary};
  }
  if (const MarketplacePrivateApp* deployment = privateOf(app)) {
    switch (deployment->status) {
      case MarketplacePrivateAppStatus::ready:
        return {pick(s, u"Running", u"运行中"), MarketplaceIcon::running, MarketplaceTone::secondary};
      case MarketplacePrivateAppStatus::paused:
        return {pick(s, u"Paused", u"已暂停"), MarketplaceIcon::pause, MarketplaceTone::tertiary};
      case MarketplacePrivateAppStatus::provisioning:
        return {pick(s, u"Activating", u"正在开通"), MarketplaceIcon::starting, MarketplaceTone::primary};
      // Failed and notStarted deployments share the "Available" result below with apps that have
      // no deployment at all.
      default:
        break;
    }
  }
  return {pick(s, u"Available", u"可用"), MarketplaceIcon::install, MarketplaceTone::onSurfaceVariant};
}

QColor marketplaceToneColor(MarketplaceTone tone, const ColorRoles& colors) {
  switch (tone) {
    case MarketplaceTone::primary: return colors.primary;
    case MarketplaceTone::secondary: return colors.secondary;
    // Some palettes may leave this role unset, and an invalid QColor wouldn't give the intended
    // tint, so a related role stands in.
    case MarketplaceTone::tertiary: return colors.tertiary.isValid() ? colors.tertiary : colors.secondary;
    case MarketplaceTone::onSurfaceVariant:
      return colors.onSurfaceVariant.isValid() ? colors.onSurfaceVariant : colors.onSurface;
  }
  return colors.onSurface;
}

// Management rights win over everything else. The private menu needs an appSpecId and a deployment
// that is ready or paused; all other cases get the details control.
MarketplaceHeadingControl marketplaceHeadingControl(const MarketplaceApp& app, bool canManage) {
  if (canManage) return MarketplaceHeadingControl::manage;
  const MarketplacePrivateApp* deployment = privateOf(app);
  if (deployment && deployment->appSpecId &&
      (deployment->status == MarketplacePrivateAppStatus::ready ||
       deployment->status == MarketplacePrivateAppStatus::paused)) {
    return MarketplaceHeadingControl::privateMenu;
  }
  return MarketplaceHeadingControl::details;
}

QList<MarketplaceMenuEntry> marketplacePrivateMenu(const AppStrings& s, const MarketplaceApp& app) {
  QList<MarketplaceMenuEntry> entries;
  const MarketplacePrivateApp* deployment = privateOf(app);
  if (!deployment) return entries;
  // Only paused is tested, so any other status is offered Pause. That fits
  // marketplaceHeadingControl, which chooses this menu just for ready and paused deployments.
  if (deployment->status == MarketplacePrivateAppStatus::paused) {
    entries.append({MarketplacePrivateMenuAction::resume, pick(s, u"Resume app", u"恢复应用"),
                    MarketplaceIcon::resume, false});
  } else {
    entries.append({MarketplacePrivateMenuAction::pause, pick(s, u"Pause app", u"暂停应用"),
                    MarketplaceIcon::pause, false});
  }
  if (deployment->updateAvailable) {
    entries.append({MarketplacePrivateMenuAction::upgrade, pick(s, u"Update app", u"更新应用"),
                    MarketplaceIcon::update, false});
  }
  entries.append({MarketplacePrivateMenuAction::autoPause, pick(s, u"Auto-pause when idle", u"空闲时自动暂停"),
                  deployment->autoPauseEnabled ? MarketplaceIcon::running : MarketplaceIcon::autoPauseOff, false});
  entries.append({MarketplacePrivateMenuAction::uninstall, pick(s, u"Uninstall app", u"卸载应用"),
                  MarketplaceIcon::uninstall, true});
  return entries;
}

// ---- artwork -------------------------------------------------------------------------------

std::optional<QColor> marketplacePresetColor(const Json& value) {
  // Metadata is free-form JSON and reading a non-string as a string would throw, so the type is
  // checked first. Names must match exactly, including case; an unknown name gives nullopt and the
  // caller keeps its own colour.
  if (!value.is_string()) return std::nullopt;
  const QString name = QString::fromStdString(value.get<std::string>());
  static const QList<std::pair<QString, QColor>> presets = {
      {QStringLiteral("ocean"), QColor(0x25, 0x63, 0xEB)},   {QStringLiteral("aqua"), QColor(0x08, 0x91, 0xB2)},
      {QStringLiteral("mint"), QColor(0x16, 0xA3, 0x4A)},    {QStringLiteral("sunrise"), QColor(0xD9, 0x77, 0x06)},
      {QStringLiteral("coral"), QColor(0xE0, 0x52, 0x3F)},   {QStringLiteral("slate"), QColor(0x73, 0x73, 0x73)}};
  for (const auto& [preset, colour] : presets) {
    if (preset == name) return colour;
  }
  return std::nullopt;
}

char32_t marketplacePresetGlyph(const QString& name) {
  static const QList<std::pair<QString, char32_t>> glyphs = {
      {QStringLiteral("sparkles"), 0xE412},          {QStringLiteral("presentation"), 0xE4AE},
      {QStringLiteral("workflow"), 0xE425},          {QStringLiteral("shield-check"), 0xE1FF},
      {QStringLiteral("wand-sparkles"), 0xE357},     {QStringLiteral("clapperboard"), 0xE29B},
      {QStringLiteral("chart-candlestick"), 0xE4A8}, {QStringLiteral("box"), 0xE061},
      {QStringLiteral("database"), 0xE0AD},          {QStringLiteral("bot"), 0xE1BB},
      {QStringLiteral("code-2"), 0xE206},            {QStringLiteral("image"), 0xE0F6}};
  for (const auto& [preset, glyph] : glyphs) {
    if (preset == name) return glyph;
  }
  // Zero marks an unknown name. marketplacePresetIcon relies on this to reject names without a
  // glyph, so no real entry in the table may use 0.
  return 0;
}

std::optional<QString> marketplacePresetIcon(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const QString name = QString::fromStdString(value.get<std::string>());
  if (marketplacePresetGlyph(name) == 0) return std::nullopt;
  return name;
}

// Picks artwork in two steps: keywords in the slug, name and category set a default, then metadata
// may override icon and colour independently. An app with a valid icon_preset but an unknown
// card_color_preset takes the metadata icon and keeps the keyword colour.
MarketplaceArtworkPreset marketplaceArtworkPreset(const MarketplaceApp& app) {
  const QString text = (app.slug + QLatin1Char(' ') + app.displayName + QLatin1Char(' ') + app.category).toLower();
  // These repeat the values in marketplacePresetColor, so a change to a colour has to be made in
  // both places to keep guessed and configured cards alike.
  const QColor ocean(0x25, 0x63, 0xEB), aqua(0x08, 0x91, 0xB2), mint(0x16, 0xA3, 0x4A),
      sunrise(0xD9, 0x77, 0x06), coral(0xE0, 0x52, 0x3F);
  MarketplaceArtworkPreset preset{QStringLiteral("sparkles"), ocean};
  // The first matching branch wins, so the order of the branches is part of the rule. Text with
  // both "image" and "video", and no earlier keyword, gets wand-sparkles because the image branch
  // comes before the video one.
  if (containsAny(text, {"slide", "presentation", "deck", "powerpoint", "演示", "文稿"})) {
    preset = {QStringLiteral("presentation"), ocean};
  } else if (containsAny(text, {"cad", "freecad", "model", "3d", "建模"})) {
    preset = {QStringLiteral("box"), aqua};
  } else if (containsAny(text, {"scan", "security", "pentest", "penetration", "安全", "渗透"})) {
    preset = {QStringLiteral("shield-check"), mint};
  } else if (containsAny(text, {"stock", "trading", "finance", "投资", "交易"})) {
    preset = {QStringLiteral("chart-candlestick"), sunrise};
  } else if (containsAny(text, {"draw", "diagram", "workflow", "flowchart", "图表", "流程"})) {
    preset = {QStringLiteral("workflow"), aqua};
  } else if (containsAny(text, {"comfy", "image", "creative", "design", "图像", "设计"})) {
    preset = {QStringLiteral("wand-sparkles"), coral};
  } else if (containsAny(text, {"video", "movie", "film", "视频"})) {
    preset = {QStringLiteral("clapperboard"), coral};
  } else if (containsAny(text, {"data", "database", "document", "知识", "数据"})) {
    preset = {QStringLiteral("database"), ocean};
  }
  if (app.metadata.is_object()) {
    if (auto it = app.metadata.find("icon_preset"); it != app.metadata.end()) {
      if (auto icon = marketplacePresetIcon(*it)) preset.icon = *icon;
    }
    if (auto it = app.metadata.find("card_color_preset"); it != app.metadata.end()) {
      if (auto colour = marketplacePresetColor(*it)) preset.color = *colour;
    }
  }
  return preset;
}

// Returns a fee only if there is one to show. No deployment, a free reinstall, a missing or
// non-numeric price, and a price of zero or less all give nullopt, so a caller never gets a zero
// fee to display.
std::optional<double> marketplaceSetupFeeCredits(const MarketplaceApp& app) {
  const MarketplacePrivateApp* deployment = privateOf(app);
  if (!deployment || deployment->reinstallFree || !deployment->activationPriceCredits) return std::nullopt;
  const Json& price = *deployment->activationPriceCredits;
  // A price sent as a string such as "5" is treated as absent, since get<double> throws on a value
  // that isn't a number.
  if (!price.is_number()) return std::nullopt;
  const double value = price.get<double>();
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

MarketplaceHeroCounts marketplaceHeroCounts(const QList<MarketplaceApp>& apps, int furtherEntries) {
  MarketplaceHeroCounts counts;
  // Further entries raise only the catalog total. With 10 apps and 4 further entries it is 14,
  // while running and managed are counted from the 10 apps alone.
  counts.catalog = furtherEntries + int(apps.size());
  for (const MarketplaceApp& app : apps) {
    if (app.isRunning()) ++counts.running;
    if (app.kind == MarketplaceAppKind::sharedApp || app.privateApp) ++counts.managed;
  }
  return counts;
}

QString marketplacePricingLabel(const AppStrings& s, const QString& pricingMode) {
  // Only this mode has a translated label, matched in any letter case. Other modes are shown in
  // capitals as received, so an empty mode gives an empty label.
  if (pricingMode.compare(QLatin1String("payg"), Qt::CaseInsensitive) == 0) {
    return pick(s, u"Pay as you go", u"按量计费");
  }
  return pricingMode.toUpper();
}

}  // namespace vorlix
