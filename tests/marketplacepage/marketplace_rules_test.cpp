/*
 * Pins down the rules behind the marketplace page: asset addresses and their request headers,
 * filtering, search and paging, card labels and menus, artwork, setup fees and hero figures. App
 * records are built from small JSON texts through one helper, passed to a rule function, and the
 * returned value is compared with literal text, icons, colours or numbers. Larger groups are
 * tables walked by a loop, with the JSON, query or reference added to the failure message so a
 * broken row can be found. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/features/marketplace/marketplace_page_rules.h"

namespace vorlix {
namespace {

// Goes through the same fromJson parsing that turns catalog data into an app, so a row also covers
// how absent fields are handled. Rows name just the fields they depend on; even "{}" must give an
// app the rules accept.
MarketplaceApp app(const char* json) { return MarketplaceApp::fromJson(Json::parse(json)); }

// Keeps the input order, so comparing the result checks the order of the apps as well as which
// ones were kept.
QStringList slugs(const QList<MarketplaceApp>& apps) {
  QStringList out;
  for (const MarketplaceApp& a : apps) out << a.slug;
  return out;
}

TEST(MarketplaceAssets, ResolveAndHeaders) {
  const QUrl base(QStringLiteral("https://api.example.com"));
  const ImageRequestHeaders headers{{QStringLiteral("authorization"), QStringLiteral("Bearer t")}};
  const struct {
    const char* reference;
    const char* resolved;
    bool getsHeaders;
    bool picture;
  } cases[] = {
      {"/images/solid/64x64-2563eb.png", "https://api.example.com/images/solid/64x64-2563eb.png", true, true},
      {"https://API.example.com:443/logo.png", "https://api.example.com:443/logo.png", true, true},
      {"https://cdn.example.com/logo.png", "https://cdn.example.com/logo.png", false, true},
      {"http://api.example.com/logo.png", "http://api.example.com/logo.png", false, true},
      {"https://api.example.com:8443/logo.png", "https://api.example.com:8443/logo.png", false, true},
      {"file:///etc/hostname", "file:///etc/hostname", false, false},
      {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA", false, false},
      {"qrc:/icons/x.png", "qrc:/icons/x.png", false, false},
  };
  for (const auto& c : cases) {
    // Resolving does not filter by scheme: file, data and qrc references come back unchanged with
    // a value, and it is the picture check further down that turns them away. The assertion has to
    // stop the test on an empty result because the URL is dereferenced next.
    const std::optional<QUrl> url = resolveMarketplaceAsset(QString::fromUtf8(c.reference), base);
    ASSERT_TRUE(url.has_value()) << c.reference;
    EXPECT_EQ(url->toString(), QString::fromUtf8(c.resolved)) << c.reference;
    EXPECT_EQ(marketplaceAssetHeaders(*url, base, headers).has_value(), c.getsHeaders) << c.reference;
    EXPECT_EQ(isMarketplacePictureUrl(*url), c.picture) << c.reference;
  }
  EXPECT_FALSE(resolveMarketplaceAsset(std::nullopt, base).has_value());
  // The base's own explicit default port counts as the default.
  EXPECT_TRUE(marketplaceAssetHeaders(QUrl(QStringLiteral("https://api.example.com/a")),
                                      QUrl(QStringLiteral("https://api.example.com:443")), headers));
}

TEST(MarketplaceCatalog, FilterAndSearch) {
  // The four records differ in what places them in a group. "shared" has the shared kind and
  // "private" has a private_app block, so both count as apps; "slides" and "imager" have neither
  // and count as workflows. "Acme" and "upscale" each occur in one record, outside its name and
  // category.
  const QList<MarketplaceApp> apps = {
      app(R"({"id":"1","slug":"slides","display_name":"Slide Deck","category":"Productivity"})"),
      app(R"({"id":"2","slug":"shared","display_name":"Shared Bot","kind":"app_platform_shared","category":"Chat"})"),
      app(R"({"id":"3","slug":"private","display_name":"Private Tool","category":"",
              "private_app":{"status":"ready"},"publisher_org_name":"Acme"})"),
      app(R"({"id":"4","slug":"imager","display_name":"Imager","category":"Image studio",
              "metadata":{"capabilities":["upscale"]}})"),
  };
  // The filter and the query must both match. "bot" occurs in the name Shared Bot, but that record
  // is not a workflow, so the combined row is empty. "  ACME " finds "private" through its
  // publisher, which shows that the query is trimmed and compared without regard to case, and
  // "upscale" is found among the metadata capabilities.
  const struct {
    MarketplaceFilter filter;
    const char* query;
    QStringList expected;
  } cases[] = {
      {MarketplaceFilter::all, "", {"slides", "shared", "private", "imager"}},
      {MarketplaceFilter::desktop, "", {}},
      {MarketplaceFilter::apps, "", {"shared", "private"}},
      {MarketplaceFilter::workflows, "", {"slides", "imager"}},
      {MarketplaceFilter::all, "  ACME ", {"private"}},
      {MarketplaceFilter::all, "upscale", {"imager"}},
      {MarketplaceFilter::workflows, "bot", {}},
      {MarketplaceFilter::all, "nothing matches", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(slugs(visibleMarketplaceApps(apps, c.filter, QString::fromUtf8(c.query), QStringLiteral("en"))),
              c.expected)
        << c.query;
  }
}

TEST(MarketplaceCatalog, PagesOfSixteenClampedToTheLast) {
  // The count rounds up: 16 apps fill one page and the 17th opens a second, while an empty catalog
  // has no pages.
  EXPECT_EQ(marketplacePageCount(0), 0);
  EXPECT_EQ(marketplacePageCount(16), 1);
  EXPECT_EQ(marketplacePageCount(17), 2);
  // Shown pages count from zero, so asking for page 3 when there are 2 pages gives 1, the last
  // one, and page 3 of 4 stays as it is. With no pages the result is 0, not -1.
  EXPECT_EQ(marketplaceShownPage(3, 2), 1);
  EXPECT_EQ(marketplaceShownPage(3, 4), 3);
  EXPECT_EQ(marketplaceShownPage(5, 0), 0);
}

TEST(MarketplaceCatalog, FriendlyErrors) {
  // Three kinds of failure: a request error with a usable message, one whose message is just
  // spaces, and an exception of another type. The first is shown word for word. The other two give
  // the general sentence in the language of the strings passed in, so "boom" does not reach the
  // reader.
  const ApiRequestException withMessage(QStringLiteral("Billing required"));
  const ApiRequestException blank(QStringLiteral("  "));
  const std::runtime_error other("boom");
  EXPECT_EQ(marketplaceFriendlyError(englishStrings, &withMessage), QStringLiteral("Billing required"));
  EXPECT_EQ(marketplaceFriendlyError(englishStrings, &blank),
            QStringLiteral("The marketplace is temporarily unavailable. Try again shortly."));
  EXPECT_EQ(marketplaceFriendlyError(chineseStrings, &other), QStringLiteral("应用市场暂时无法使用，请稍后重试。"));
}

TEST(MarketplaceCard, PrimaryAndStatusTables) {
  // Each row feeds one record to both the button rule and the status rule, because the two can
  // differ. A failed install offers "Retry install" while its status reads "Available", and a
  // "coming_soon" app has the same status with its button disabled.
  const struct {
    const char* json;
    // These come from the caller, not from the record. For the same ready app, busy keeps "Open
    // app" and just disables the button, whereas starting changes the label and the status to
    // "Starting" and leaves the open icon on the button.
    bool busy, starting;
    const char* primary;
    MarketplaceIcon primaryIcon;
    bool enabled;
    const char* status;
    MarketplaceIcon statusIcon;
    MarketplaceTone tone;
  } cases[] = {
      {R"({"private_app":{"status":"provisioning"}})", false, false, "Activating", MarketplaceIcon::starting, false,
       "Activating", MarketplaceIcon::starting, MarketplaceTone::primary},
      {R"({"private_app":{"status":"not_started","can_activate":false,"access":{"reason":"coming_soon","installable":true}}})",
       false, false, "Coming soon", MarketplaceIcon::install, false, "Available", MarketplaceIcon::install,
       MarketplaceTone::onSurfaceVariant},
      {R"({"private_app":{"status":"not_started","can_activate":true,"access":{"installable":true}}})", false, false,
       "Install app", MarketplaceIcon::install, true, "Available", MarketplaceIcon::install,
       MarketplaceTone::onSurfaceVariant},
      {R"({"kind":"app_platform_shared","publisher_self":true,"subscription_status":"active"})", false, false,
       "Open app", MarketplaceIcon::open, true, "Your app", MarketplaceIcon::running, MarketplaceTone::secondary},
      {R"({"kind":"app_platform_shared"})", false, false, "Subscribe", MarketplaceIcon::subscribe, true,
       "Always online", MarketplaceIcon::online, MarketplaceTone::secondary},
      {R"({"private_app":{"status":"failed"}})", false, false, "Retry install", MarketplaceIcon::update, true,
       "Available", MarketplaceIcon::install, MarketplaceTone::onSurfaceVariant},
      {R"({"private_app":{"status":"paused"}})", false, false, "Resume app", MarketplaceIcon::resume, true, "Paused",
       MarketplaceIcon::pause, MarketplaceTone::tertiary},
      {R"({})", false, false, "App details", MarketplaceIcon::details, true, "Available", MarketplaceIcon::install,
       MarketplaceTone::onSurfaceVariant},
      {R"({"private_app":{"status":"ready"}})", true, false, "Open app", MarketplaceIcon::open, false, "Running",
       MarketplaceIcon::running, MarketplaceTone::secondary},
      {R"({"private_app":{"status":"ready"}})", false, true, "Starting", MarketplaceIcon::open, false, "Starting",
       MarketplaceIcon::starting, MarketplaceTone::tertiary},
  };
  for (const auto& c : cases) {
    const MarketplaceApp a = app(c.json);
    const MarketplacePrimaryPresentation primary = marketplacePrimaryPresentation(englishStrings, a, c.busy, c.starting);
    EXPECT_EQ(primary.label, QString::fromUtf8(c.primary)) << c.json;
    EXPECT_EQ(primary.icon, c.primaryIcon) << c.json;
    EXPECT_EQ(primary.enabled, c.enabled) << c.json;
    // The status rule is not given the busy flag, so a busy ready app still reads "Running".
    const MarketplaceStatusPresentation status = marketplaceStatusPresentation(englishStrings, a, c.starting);
    EXPECT_EQ(status.label, QString::fromUtf8(c.status)) << c.json;
    EXPECT_EQ(status.icon, c.statusIcon) << c.json;
    EXPECT_EQ(status.tone, c.tone) << c.json;
  }
  // An empty record would otherwise be labelled "App details"; the starting flag takes precedence
  // over that.
  EXPECT_EQ(marketplacePrimaryPresentation(chineseStrings, app("{}"), false, true).label, QStringLiteral("正在启动"));
}

TEST(MarketplaceCard, HeadingControlAndMenu) {
  const MarketplaceApp paused = app(
      R"({"private_app":{"status":"paused","app_spec_id":"s1","update_available":true,"auto_pause_enabled":false}})");
  // The private menu depends on app_spec_id: this record has one, while the ready record near the
  // end of the test has none and gets the details control instead.
  EXPECT_EQ(marketplaceHeadingControl(paused, false), MarketplaceHeadingControl::privateMenu);
  QStringList titles;
  for (const MarketplaceMenuEntry& e : marketplacePrivateMenu(englishStrings, paused)) titles << e.title;
  // The menu order is part of the rule. "Update app" appears because update_available is set, the
  // first entry follows the paused state, and uninstall comes last.
  EXPECT_EQ(titles, (QStringList{"Resume app", "Update app", "Auto-pause when idle", "Uninstall app"}));
  // Index 2 is the auto-pause entry in the order just checked. Its title is the same as in the
  // ready app's menu, so the icon is what shows that auto-pause is off.
  EXPECT_EQ(marketplacePrivateMenu(englishStrings, paused)[2].icon, MarketplaceIcon::autoPauseOff);
  EXPECT_TRUE(marketplacePrivateMenu(englishStrings, paused).last().destructive);

  const MarketplaceApp ready = app(R"({"private_app":{"status":"ready","app_spec_id":"s1"}})");
  // The list is reused, and without clearing it the paused app's titles would stay in front of
  // these.
  titles.clear();
  for (const MarketplaceMenuEntry& e : marketplacePrivateMenu(englishStrings, ready)) titles << e.title;
  EXPECT_EQ(titles, (QStringList{"Pause app", "Auto-pause when idle", "Uninstall app"}));

  EXPECT_EQ(marketplaceHeadingControl(app(R"({"private_app":{"status":"ready"}})"), false),
            MarketplaceHeadingControl::details);
  EXPECT_EQ(marketplaceHeadingControl(app(R"({"kind":"app_platform_shared"})"), true),
            MarketplaceHeadingControl::manage);
}

TEST(MarketplaceArtwork, KeywordRowsAndPresets) {
  // Keywords may come from the slug ("comfy"), the name ("Film cut") or the category ("AI model
  // hub"), including Chinese words. Metadata presets override one half at a time: "bot" replaces
  // the box icon but keeps its colour, and "slate" changes the colour but leaves the sparkles
  // icon. An icon_preset of 7 is not text and must be ignored without failing.
  const struct {
    const char* json;
    const char* icon;
    QColor color;
  } cases[] = {
      {R"({"slug":"freecad-studio","display_name":"FreeCAD","category":"Engineering"})", "box", QColor(0x08, 0x91, 0xB2)},
      {R"({"slug":"x","display_name":"Slide Deck Designer"})", "presentation", QColor(0x25, 0x63, 0xEB)},
      {R"({"slug":"x","display_name":"Chat","category":"AI model hub"})", "box", QColor(0x08, 0x91, 0xB2)},
      {R"({"slug":"x","display_name":"Chat","category":"AI model hub","metadata":{"icon_preset":"bot"}})", "bot",
       QColor(0x08, 0x91, 0xB2)},
      {R"({"slug":"x","display_name":"Chat","metadata":{"card_color_preset":"slate"}})", "sparkles",
       QColor(0x73, 0x73, 0x73)},
      {R"({"slug":"x","display_name":"Chat","metadata":{"card_color_preset":"Ocean","icon_preset":7}})", "sparkles",
       QColor(0x25, 0x63, 0xEB)},
      {R"({"slug":"pentest","display_name":"Scanner"})", "shield-check", QColor(0x16, 0xA3, 0x4A)},
      {R"({"slug":"trader","display_name":"Stock pulse"})", "chart-candlestick", QColor(0xD9, 0x77, 0x06)},
      {R"({"slug":"x","display_name":"流程 画布"})", "workflow", QColor(0x08, 0x91, 0xB2)},
      {R"({"slug":"comfy","display_name":"x"})", "wand-sparkles", QColor(0xE0, 0x52, 0x3F)},
      {R"({"slug":"x","display_name":"Film cut"})", "clapperboard", QColor(0xE0, 0x52, 0x3F)},
      {R"({"slug":"x","display_name":"Knowledge","category":"Documents"})", "database", QColor(0x25, 0x63, 0xEB)},
  };
  for (const auto& c : cases) {
    const MarketplaceArtworkPreset preset = marketplaceArtworkPreset(app(c.json));
    EXPECT_EQ(preset.icon, QString::fromUtf8(c.icon)) << c.json;
    EXPECT_EQ(preset.color, c.color) << c.json;
    // An icon name is of use only if it maps to a glyph, so a new preset icon has to be added to
    // the glyph lookup too.
    EXPECT_NE(marketplacePresetGlyph(preset.icon), 0u) << c.json;
  }
}

TEST(MarketplaceArtwork, SetupFee) {
  // There is a fee only for a positive price without reinstall_free. Zero, -3 and a missing price
  // all give nullopt instead of a zero amount, and 49.5 keeps its fraction.
  const struct {
    const char* json;
    std::optional<double> fee;
  } cases[] = {{R"({"private_app":{"activation_price_credits":12}})", 12},
               {R"({"private_app":{"activation_price_credits":49.5}})", 49.5},
               {R"({"private_app":{"activation_price_credits":12,"reinstall_free":true}})", std::nullopt},
               {R"({"private_app":{"activation_price_credits":-3}})", std::nullopt},
               {R"({"private_app":{"activation_price_credits":0}})", std::nullopt},
               {R"({"private_app":{}})", std::nullopt},
               {R"({})", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(marketplaceSetupFeeCredits(app(c.json)), c.fee) << c.json;
  // A whole amount is printed without decimals, although the fee is held as a double.
  EXPECT_EQ(englishStrings.marketplaceDeploymentPrice(12), QStringLiteral("Setup fee · 12 credits"));
}

TEST(MarketplaceHero, CountsAndPricing) {
  QList<MarketplaceApp> apps;
  // Builds ten records: three running private apps at 0 to 2, one shared app at 3, and six empty
  // ones that should add to the catalog figure alone.
  for (int i = 0; i < 10; ++i) {
    if (i < 3) {
      apps << app(R"({"install_status":"running","private_app":{"status":"ready"}})");
    } else if (i == 3) {
      apps << app(R"({"kind":"app_platform_shared"})");
    } else {
      apps << app("{}");
    }
  }
  // The 2 is added to the catalog figure, giving 10 + 2 = 12. Managed covers the three private
  // apps and the shared one, so 4, while the shared app does not count as running.
  const MarketplaceHeroCounts counts = marketplaceHeroCounts(apps, 2);
  EXPECT_EQ(counts.catalog, 12);
  EXPECT_EQ(counts.running, 3);
  EXPECT_EQ(counts.managed, 4);
  // "payg" is recognised in either letter case and takes its wording from the strings passed in;
  // "free" comes out in capitals.
  EXPECT_EQ(marketplacePricingLabel(englishStrings, QStringLiteral("PAYG")), QStringLiteral("Pay as you go"));
  EXPECT_EQ(marketplacePricingLabel(chineseStrings, QStringLiteral("payg")), QStringLiteral("按量计费"));
  EXPECT_EQ(marketplacePricingLabel(englishStrings, QStringLiteral("free")), QStringLiteral("FREE"));
}

}  // namespace
}  // namespace vorlix
