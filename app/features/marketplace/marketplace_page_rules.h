#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

#include "app/core/cache/image_file_cache.h"
#include "app/features/marketplace/desktop_apps_service.h"
#include "app/features/marketplace/marketplace_models.h"

namespace vorlix {

class AppStrings;
struct ColorRoles;

// The chips of the marketplace, in this order.
enum class MarketplaceFilter { all, desktop, apps, workflows };

// Object names of the marketplace's per-app controls, made from the app's slug.
namespace MarketplacePageKeys {
QString card(const QString& slug);
QString primaryAction(const QString& slug);
QString setupFee(const QString& slug);
QString artwork(const QString& slug);
QString artworkIcon(const QString& slug);
QString generatedArtwork(const QString& slug);
}  // namespace MarketplacePageKeys

inline constexpr int kMarketplacePageSize = 16;

// A reference with a scheme stays as it is; any other is resolved against base (RFC 3986);
// none when absent or unparsable.
std::optional<QUrl> resolveMarketplaceAsset(const std::optional<QString>& reference, const QUrl& base);
// headers when the asset has the base's scheme, host (both in lower case) and port (a missing
// port is the scheme's default); otherwise none, so account headers never leave the API origin.
std::optional<ImageRequestHeaders> marketplaceAssetHeaders(const QUrl& asset, const QUrl& base,
                                                           const ImageRequestHeaders& headers);
// Only http and https references become pictures; file:, qrc:, data: and the rest show the
// fallback.
bool isMarketplacePictureUrl(const QUrl& url);

// The category, lower-cased, mentions video, image or productivity.
bool isMarketplaceWorkflow(const MarketplaceApp& app);
// The hosted apps the chip and the search let through, in their order. query: trimmed and
// lower-cased by the caller or not, it is normalised here.
QList<MarketplaceApp> visibleMarketplaceApps(const QList<MarketplaceApp>& apps, MarketplaceFilter filter,
                                             const QString& query, const QString& languageCode);

// Whether a desktop program answers the search: its name, slug, category, summary, description
// or publisher holds the query (trimmed, any case); an empty query takes every program.
bool desktopProgramMatches(const DesktopCatalogApp& program, const QString& query);

// Pages of 16: 0 pages without cards; the page shown is clamped to the last one.
int marketplacePageCount(int cards);
int marketplaceShownPage(int requestedPage, int pageCount);

// The toast text of a failure: an ApiRequestException's own non-blank message, else the
// marketplace's generic sentence.
QString marketplaceFriendlyError(const AppStrings& strings, const std::exception* error);

// ---- cards ---------------------------------------------------------------------------------

// Icon concepts of the card; each maps to one glyph.
enum class MarketplaceIcon {
  open, subscribe, details, resume, update, starting, install, pause, running, autoPauseOff,
  online, manage, menu, uninstall
};
char32_t marketplaceIconGlyph(MarketplaceIcon icon);

struct MarketplacePrimaryPresentation {
  QString label;
  MarketplaceIcon icon;
  bool enabled;
};
MarketplacePrimaryPresentation marketplacePrimaryPresentation(const AppStrings& strings,
                                                             const MarketplaceApp& app, bool busy,
                                                             bool starting);

enum class MarketplaceTone { primary, secondary, tertiary, onSurfaceVariant };
struct MarketplaceStatusPresentation {
  QString label;
  MarketplaceIcon icon;
  MarketplaceTone tone;
};
MarketplaceStatusPresentation marketplaceStatusPresentation(const AppStrings& strings,
                                                           const MarketplaceApp& app, bool starting);
QColor marketplaceToneColor(MarketplaceTone tone, const ColorRoles& colors);

// What the heading shows at the end of the name's line.
enum class MarketplaceHeadingControl { manage, privateMenu, details };
MarketplaceHeadingControl marketplaceHeadingControl(const MarketplaceApp& app, bool canManage);

enum class MarketplacePrivateMenuAction { pause, resume, upgrade, autoPause, uninstall };
struct MarketplaceMenuEntry {
  MarketplacePrivateMenuAction action;
  QString title;
  MarketplaceIcon icon;
  bool destructive;
};
QList<MarketplaceMenuEntry> marketplacePrivateMenu(const AppStrings& strings, const MarketplaceApp& app);

// ---- artwork -------------------------------------------------------------------------------

struct MarketplaceArtworkPreset {
  QString icon;  // an icon-preset name
  QColor color;
  bool operator==(const MarketplaceArtworkPreset&) const = default;
};
// The keyword row of slug + display name + category, then the metadata's "icon_preset" and
// "card_color_preset" overrides, each on its own.
MarketplaceArtworkPreset marketplaceArtworkPreset(const MarketplaceApp& app);
std::optional<QColor> marketplacePresetColor(const Json& value);
std::optional<QString> marketplacePresetIcon(const Json& value);
char32_t marketplacePresetGlyph(const QString& iconName);
// The setup fee a new install costs: a finite price above 0 without reinstallFree.
std::optional<double> marketplaceSetupFeeCredits(const MarketplaceApp& app);

// Catalog (desktop entries plus loaded apps), running and managed counts of the hero.
struct MarketplaceHeroCounts {
  int catalog = 0;
  int running = 0;
  int managed = 0;
};
MarketplaceHeroCounts marketplaceHeroCounts(const QList<MarketplaceApp>& apps, int furtherEntries);

// Details: "payg" in any case reads "Pay as you go", anything else in upper case.
QString marketplacePricingLabel(const AppStrings& strings, const QString& pricingMode);

}  // namespace vorlix
