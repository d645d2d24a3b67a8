// The marketplace page against the stand-in platform, signed in as the demo account with its
// seeded marketplace, used as a person would: chips, search, pages, retry.
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/features/marketplace/marketplace_lineup.h"
#include "app/features/marketplace/marketplace_page.h"
#include "app/features/marketplace/marketplace_service.h"
#include "app/platform/navigator.h"
#include "app/platform/system/app_lifecycle.h"
#include "app/platform/system/preferences.h"
#include "app/text_scale_boundary.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/refresh_storm.h"
#include "tests/support/standin/marketplace_routes.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

namespace drive = test::drive;

using test::StandInFault;
using test::StandInJson;

class MarketplacePageTest : public ::testing::Test {
 protected:
  // The order matters: the server must be up before config() reads its address, the marketplace is
  // seeded before sign-in, and the profile is loaded before switchOrg picks the organisation that
  // was seeded. A failed start leaves auth, api and service null.
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    test::StandInAccount& demo = platform.state().seedDemoAccount();
    orgId = platform.state().personalOrganizationOf(demo.id)->id;
    test::seedDemoMarketplace(platform.state(), orgId);
    SupabaseAuthService::Platform facilities;
    // Auth gets a pointer to the fixture's own in-memory preferences, so the session is kept apart
    // from the machine's settings and the member has to outlive auth.
    facilities.preferences = &authPreferences;
    auth = std::make_unique<AuthSessionController>(config(), facilities);
    api = std::make_unique<ApiClient>(*auth, config());
    // Auth and the API client refer to each other: the client is built on auth, so auth can only
    // be given the client afterwards, and before the first auth call below.
    auth->setApiClient(api.get());
    // Answers any consent request at once, so no call can wait on a dialog that no test would
    // close.
    api->setOnAiSharingConsent([]() -> QCoro::Task<void> { co_return; });
    service = std::make_unique<MarketplaceService>(*api);
    test::await(auth->initialize());
    test::await(auth->signInWithPassword(std::nullopt, QString::fromLatin1(test::kDemoEmail),
                                         QString::fromLatin1(test::kDemoPassword)));
    test::await(auth->loadProfile());
    test::await(auth->switchOrg(orgId));
    lifecycle = std::make_unique<AppLifecycle>(Qt::ApplicationActive, nullptr);
  }

  // Runs even when SetUp stopped early, hence the check on auth. The window goes first because the
  // page was given references to auth and the service, then the service, and auth is disposed last
  // while the API client it points to still exists.
  void TearDown() override {
    navigator.reset();
    service.reset();
    if (auth) auth->dispose();
  }

  AppConfig config() const {
    return AppConfig(AppEnvironment::dev, QStringLiteral("Vorlix Test"), platform.baseUrl(),
                     platform.baseUrl().toString(), platform.anonKey(), QStringLiteral("drevik-dev"),
                     QStringLiteral("com.vorlix.test"), QString(), AndroidDistributionChannel::generic, false);
  }

  // Returns a reference into the server's live state, not a copy, so assigning to its apps before
  // open() decides what the page's first request receives.
  test::StandInMarketplaceOrganization& org() {
    return platform.state().feature<test::StandInMarketplace>().organization(orgId);
  }

  // Each call replaces the navigator and repoints page, so widget pointers taken from an earlier
  // page must not be used afterwards. Tests that loop over widths rely on this to get a fresh page
  // each time.
  MarketplacePage* open(std::optional<double> textScale = std::nullopt, int width = 1200) {
    navigator = std::make_unique<Navigator>();
    navigator->resize(width, 900);
    MarketplacePageOptions options;
    options.lifecycle = lifecycle.get();
    // The login callback only counts its calls, which lets a test check that the prompt asked for
    // a login without any login screen.
    page = new MarketplacePage(*auth, *service, [this] { ++logins; }, platform.baseUrl(), options);
    if (textScale) {
      const double factor = *textScale;
      // The factor is captured by value because the boundary may call the function long after
      // open() has returned and textScale is gone.
      navigator->pushRoute(new DrevikTextScaleBoundary(page, [factor] { return factor; }));
    } else {
      navigator->pushRoute(page);
    }
    navigator->show();
    return page;
  }

  // Not loading is not enough, since that may also hold before the first load begins, so an app or
  // an error must be there too. A load that succeeds with an empty list therefore never satisfies
  // this and times out.
  bool waitLoaded() {
    return test::waitUntil([&] { return !page->isLoading() && (!page->apps().isEmpty() || page->error()); });
  }

  template <typename T = QWidget>
  T* find(const QString& name) const {
    return page->findChild<T*>(name);
  }
  // A visible widget by object name (rebuilds leave old ones hidden until deleted).
  template <typename T = QWidget>
  T* shown(const QString& name) const {
    for (T* w : page->findChildren<T*>(name)) {
      // Visibility is judged relative to the page, so the answer depends on whether the page
      // itself hides the widget and not on whether the window is on screen yet.
      if (w->isVisibleTo(page)) return w;
    }
    return nullptr;
  }
  // Looks the button up again on every poll, since a redraw may replace it between two tries, and
  // clicks only once its visible centre can be found. A timeout fails the test but returns only
  // from this helper, so the caller's next lines still run.
  void click(const QString& name) {
    // The page may still be placing its cards: a person scrolls to the control once it shows.
    QAbstractButton* button = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
      button = shown<QAbstractButton>(name);
      if (!button) return false;
      drive::scrollIntoView(button);
      try {
        drive::visibleCentre(button);
        return true;
      } catch (const test::DriverFailure&) {
        return false;
      }
    })) << name.toStdString();
    drive::click(button);
  }
  // Gives an empty string both when the box is not shown and when it has no message label, so a
  // caller can wait for non-empty text without checking the box first.
  QString message(const QString& box) const {
    QWidget* w = shown(box);
    if (!w) return {};
    auto* l = w->findChild<QLabel*>(QStringLiteral("message"));
    return l ? l->text() : QString();
  }

  // Numbers start at 0 in both slug and name, so a count of 17 gives hosted-0 to hosted-16. The
  // whole list is replaced, and the seeded demo apps are gone from it.
  void seedHostedApps(int count) {
    StandInJson apps = StandInJson::array();
    for (int i = 0; i < count; ++i) {
      apps.push_back({{"id", "app-" + std::to_string(i)},
                      {"slug", "hosted-" + std::to_string(i)},
                      {"display_name", "Hosted " + std::to_string(i)},
                      {"category", "Tools"},
                      {"kind", "app_platform_shared"}});
    }
    org().apps = apps;
  }

  // Members are destroyed in reverse order, so the platform outlives everything that sends it
  // requests, and the API client goes before the auth session it was built on.
  test::StandInPlatform platform;
  QString orgId;
  MemoryPreferences authPreferences;
  std::unique_ptr<AuthSessionController> auth;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<MarketplaceService> service;
  std::unique_ptr<AppLifecycle> lifecycle;
  std::unique_ptr<Navigator> navigator;
  MarketplacePage* page = nullptr;
  int logins = 0;
};

// A page holds 16 cards, so 17 apps leave one for the second page. The page index counts from 0
// while the indicator counts from 1: index 1 is "Page 2".
TEST_F(MarketplacePageTest, SeventeenAppsMakeTwoPagesAndSearchOrChipsGoBackToTheFirst) {
  seedHostedApps(17);
  open();
  ASSERT_TRUE(waitLoaded());
  click(QStringLiteral("marketplace-filter-apps"));
  EXPECT_EQ(page->filter(), MarketplaceFilter::apps);
  EXPECT_EQ(page->cards().size(), 16);
  ASSERT_NE(shown(QStringLiteral("marketplace-page-indicator")), nullptr);
  EXPECT_EQ(shown<QLabel>(QStringLiteral("marketplace-page-indicator"))->text(), QStringLiteral("Page 1 of 2"));

  click(QStringLiteral("marketplace-next-page"));
  EXPECT_EQ(page->page(), 1);
  EXPECT_EQ(page->cards().size(), 1);
  ASSERT_TRUE(page->cards().contains(QStringLiteral("hosted-16")));
  // The first card of the second page shows 17.
  auto* header = page->cards().value(QStringLiteral("hosted-16"))->findChild<MarketplaceLineupHeader*>();
  ASSERT_NE(header, nullptr);
  // The badge counts across pages and not within one: hosted-16 has 16 apps before it, so it shows
  // 17 although it is alone on its page.
  EXPECT_EQ(header->badgeText(), QStringLiteral("17"));

  auto* search = shown<QLineEdit>(QStringLiteral("marketplace-search"));
  ASSERT_NE(search, nullptr);
  drive::clickAndType(search, QStringLiteral("zzz"));
  // The page index is checked without waiting, so the reset has to happen as the text is typed,
  // while the empty message below may come later.
  EXPECT_EQ(page->page(), 0);
  ASSERT_TRUE(test::waitUntil([&] { return !message(QStringLiteral("marketplace-empty-filtered")).isEmpty(); }));
  EXPECT_EQ(message(QStringLiteral("marketplace-empty-filtered")), QStringLiteral("No matching apps. Try a different search."));
  EXPECT_EQ(search->text(), QStringLiteral("zzz"));

  drive::replaceText(search, QString());
  ASSERT_TRUE(test::waitUntil([&] { return page->cards().size() == 16; }));
  // The first page change scrolls the grid into view for a quarter second: a person presses Next
  // again once the page stands still, not while it slides under the pointer.
  ASSERT_TRUE(test::waitUntil([&] { return page->findChildren<QPropertyAnimation*>().isEmpty(); }));
  click(QStringLiteral("marketplace-next-page"));
  EXPECT_EQ(page->page(), 1);
  // Page 1 is reached again first, because pressing the chip from page 0 could not show that it
  // resets anything.
  click(QStringLiteral("marketplace-filter-apps"));  // the chip already selected
  EXPECT_EQ(page->page(), 0);
}

TEST_F(MarketplacePageTest, AClickIntoTheSearchFocusesItAndTypingArrivesThroughReloads) {
  seedHostedApps(20);
  open();
  ASSERT_TRUE(waitLoaded());
  auto* search = shown<QLineEdit>(QStringLiteral("marketplace-search"));
  ASSERT_NE(search, nullptr);
  drive::click(search);
  EXPECT_EQ(drive::focused(), search);
  drive::type(QStringLiteral("hosted"));
  EXPECT_EQ(search->text(), QStringLiteral("hosted"));
  drive::replaceText(search, QString());
  // Waits for the full first page to return, so the steps that follow do not run in the middle of
  // the redraw caused by clearing the text.
  ASSERT_TRUE(test::waitUntil([&] { return page->cards().size() == 16; }));

  // A press on the hero's text leaves the keyboard in the field, not on the catalog around it.
  drive::click(find<QLabel>(QStringLiteral("value")));
  EXPECT_EQ(drive::focused(), search);
  drive::type(QStringLiteral("x"));
  EXPECT_EQ(search->text(), QStringLiteral("x"));
  drive::replaceText(search, QString());

  // A person clicks the field again after scrolling the catalog a little, while the list reloads.
  test::RefreshStorm storm;
  storm.field = search;
  storm.mainArea = shown<QScrollArea>(QStringLiteral("marketplace-catalog"));
  // Two separate triggers are fired on each refresh, the lifecycle signal and the F5 key. The key
  // goes through keyboard handling while the field is in use, so the text check below would also
  // notice a keystroke that disturbed it.
  storm.refresh = [this] {
    emit lifecycle->resumed();
    drive::key(Qt::Key_F5);
  };
  storm.text = QStringLiteral("hosted 1");
  // The storm returns its complaints as a list of strings. Comparing with an empty list makes a
  // failure print each one instead of a bare false.
  EXPECT_EQ(test::runRefreshStorm(storm), QStringList{});
  EXPECT_EQ(search->text(), QStringLiteral("hosted 1"));
  EXPECT_EQ(drive::focused(), search);
  ASSERT_TRUE(waitLoaded());
  ASSERT_TRUE(test::waitUntil([&] { return page->cards().size() == 11; }));  // 1 and 10..19
}

// Unlike the other search tests this one does not wait for the load before touching the field, so
// the first list lands while the text is being typed. It runs at a wide and a narrow width.
TEST_F(MarketplacePageTest, TheSearchKeepsItsPlaceAndFocusWhileTheFirstLoadArrives) {
  seedHostedApps(20);
  // The list comes while the person is clicking into the field and typing.
  platform.server().injectFault("GET", QStringLiteral("/api/marketplace/apps"), StandInFault::delay(40, 3));
  for (const int width : {1200, 700}) {
    SCOPED_TRACE(width);
    open(std::nullopt, width);
    auto* search = shown<QLineEdit>(QStringLiteral("marketplace-search"));
    ASSERT_NE(search, nullptr);
    drive::comeToRest(search);
    // The baseline is taken while the field is at rest and before any typing. It is compared again
    // only if the catalog stands at scroll position 0, since scrolling would move the field for a
    // reason unrelated to loading.
    const int top = search->mapTo(page, QPoint(0, 0)).y();
    test::RefreshStorm storm;
    storm.field = search;
    storm.mainArea = shown<QScrollArea>(QStringLiteral("marketplace-catalog"));
    storm.refresh = [this] { emit lifecycle->resumed(); };
    storm.text = QStringLiteral("hosted 1");
    EXPECT_EQ(test::runRefreshStorm(storm), QStringList{});
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(search->text(), QStringLiteral("hosted 1"));
    EXPECT_EQ(drive::focused(), search);
    // Loading and loaded place the field at the same height: a press aimed at it stays on it.
    if (storm.mainArea->verticalScrollBar()->value() == 0) {
      EXPECT_EQ(search->mapTo(page, QPoint(0, 0)).y(), top);
    }
  }
}

TEST_F(MarketplacePageTest, ASearchThatNarrowsAndWidensBringsBackTheSameCards) {
  seedHostedApps(20);
  open();
  ASSERT_TRUE(waitLoaded());
  ASSERT_TRUE(test::waitUntil([&] { return page->cards().size() == 16; }));
  // A QPointer turns null when its widget is deleted, so the test can tell a card that was kept
  // from one deleted and built again, even if the new one landed at the same address.
  const QPointer<MarketplaceLineupCard> second = page->cards().value(QStringLiteral("hosted-2"));
  ASSERT_NE(second, nullptr);
  auto* search = shown<QLineEdit>(QStringLiteral("marketplace-search"));
  // "hosted 1" matches Hosted 1 and Hosted 10 to 19, 11 cards in all, which leaves out hosted-2,
  // the card being watched.
  drive::clickAndType(search, QStringLiteral("hosted 1"));
  ASSERT_TRUE(test::waitUntil([&] { return page->cards().size() == 11; }));
  EXPECT_FALSE(page->cards().contains(QStringLiteral("hosted-2")));
  drive::replaceText(search, QString());
  ASSERT_TRUE(test::waitUntil([&] { return page->cards().size() == 16; }));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // a card let go is gone now
  ASSERT_FALSE(second.isNull());
  EXPECT_EQ(page->cards().value(QStringLiteral("hosted-2")), second.data());
  EXPECT_TRUE(second->isVisibleTo(page));
}

TEST_F(MarketplacePageTest, TheWheelOverACardScrollsTheCatalog) {
  seedHostedApps(16);
  open();
  ASSERT_TRUE(waitLoaded());
  auto* catalog = shown<QScrollArea>(QStringLiteral("marketplace-catalog"));
  ASSERT_NE(catalog, nullptr);
  QScrollBar* bar = catalog->verticalScrollBar();
  // Until the cards are laid out the bar has no range, and its value could not move whatever the
  // wheel did.
  ASSERT_TRUE(test::waitUntil([&] { return bar->maximum() > 0; }));
  MarketplaceLineupCard* card = page->cards().value(QStringLiteral("hosted-0"));
  ASSERT_NE(card, nullptr);
  const int before = bar->value();
  drive::wheel(card, -2);
  EXPECT_GT(bar->value(), before);
  // The step back up is measured from the lowered position and is smaller than the step down, so
  // it has room to move and cannot be swallowed by the top end of the bar.
  const int down = bar->value();
  drive::wheel(card, 1);
  EXPECT_LT(bar->value(), down);
}

TEST_F(MarketplacePageTest, SignedOutShowsThePromptAndResetsTheFilter) {
  open();
  ASSERT_TRUE(waitLoaded());
  // Picks a filter other than all first, otherwise the reset after sign-out could not be seen.
  click(QStringLiteral("marketplace-filter-workflows"));
  EXPECT_EQ(page->filter(), MarketplaceFilter::workflows);
  test::await(auth->signOut());
  ASSERT_TRUE(test::waitUntil([&] { return shown(QStringLiteral("marketplace-login-required")) != nullptr; }));
  EXPECT_EQ(page->filter(), MarketplaceFilter::all);
  EXPECT_TRUE(page->apps().isEmpty());
  click(QStringLiteral("marketplace-login"));
  EXPECT_EQ(logins, 1);
}

TEST_F(MarketplacePageTest, AnOrganisationSwitchDuringALoadDropsTheLateList) {
  test::StandInOrganization& team = platform.state().addOrganization(QStringLiteral("Team"), QStringLiteral("team"));
  const QString teamId = team.id;
  platform.state().addMembership(platform.state().accountByEmail(QString::fromLatin1(test::kDemoEmail))->id, teamId);
  // Only the team gets this one-app list. Its slug is absent from the personal organisation's
  // data, so the wait below can tell whose reply filled the page.
  platform.state().feature<test::StandInMarketplace>().organization(teamId).apps =
      StandInJson::array({{{"id", "t1"}, {"slug", "team-only"}, {"display_name", "Team only"}}});
  test::await(auth->loadProfile());  // the session learns the new membership
  platform.server().injectFault("GET", QStringLiteral("/api/marketplace/apps"), StandInFault::delay(600, 1));
  open();
  // The switch must fall inside the delayed first request, so the test goes on only once the page
  // reports that it is loading.
  ASSERT_TRUE(test::waitUntil([&] { return page->isLoading(); }));
  test::await(auth->switchOrg(teamId));
  ASSERT_TRUE(test::waitUntil([&] {
    return !page->isLoading() && page->apps().size() == 1 && page->apps().first().slug == QStringLiteral("team-only");
  })) << "loading " << page->isLoading() << " apps " << page->apps().size() << " requests "
      << platform.server().countOf("GET", QStringLiteral("/api/marketplace/apps")) << " org "
      << auth->currentOrgId().value_or(QString()).toStdString() << " team " << teamId.toStdString();
  // The personal organisation's late reply changes nothing.
  ASSERT_TRUE(test::waitUntil([&] { return platform.server().countOf("GET", QStringLiteral("/api/marketplace/apps")) == 2; }));
  test::pumpEvents(0);
  EXPECT_EQ(page->apps().size(), 1);
}

TEST_F(MarketplacePageTest, AResumeReloads) {
  open();
  ASSERT_TRUE(waitLoaded());
  // Counted after the first load has finished, so the expected extra request can only come from
  // the resume.
  const int before = platform.server().countOf("GET", QStringLiteral("/api/marketplace/apps"));
  lifecycle->applyState(Qt::ApplicationInactive);
  lifecycle->applyState(Qt::ApplicationActive);
  ASSERT_TRUE(test::waitUntil(
      [&] { return platform.server().countOf("GET", QStringLiteral("/api/marketplace/apps")) == before + 1; }));
}

// Waiting for the load here would defeat the test, as the chip has to be pressed while the request
// is still pending. The isLoading check after the click confirms that the delay was long enough.
TEST_F(MarketplacePageTest, AFailedFirstLoadUnderWorkflowsShowsTheFullErrorAndRetryReloads) {
  // The failure comes late enough for the chip to be chosen while the load runs.
  StandInFault failure = StandInFault::httpError(503, nullptr, 1);
  failure.delayMs = 800;
  platform.server().injectFault("GET", QStringLiteral("/api/marketplace/apps"), failure);
  open();
  click(QStringLiteral("marketplace-filter-workflows"));
  EXPECT_TRUE(page->isLoading());
  ASSERT_TRUE(test::waitUntil([&] { return shown(QStringLiteral("marketplace-retry")) != nullptr; }));
  EXPECT_FALSE(message(QStringLiteral("marketplace-error")).isEmpty());
  click(QStringLiteral("marketplace-retry"));
  // waitLoaded() would also accept an error, so the wait asks for apps explicitly: the retry must
  // succeed, not merely finish.
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading() && !page->apps().isEmpty(); }));
  EXPECT_EQ(shown(QStringLiteral("marketplace-retry")), nullptr);
}

// The counterpart of the failed first load: the same 503 arrives when cards are already on the
// page, so they stay, the error is shown inline and there is no retry button.
TEST_F(MarketplacePageTest, AFailedReloadUnderAllKeepsTheCardsBelowAnInlineError) {
  open();
  ASSERT_TRUE(waitLoaded());
  const int cards = page->cards().size();
  ASSERT_GT(cards, 0);
  platform.server().injectFault("GET", QStringLiteral("/api/marketplace/apps"), StandInFault::httpError(503, nullptr, 1));
  test::await(page->load());
  ASSERT_NE(shown(QStringLiteral("marketplace-inline-error")), nullptr);
  EXPECT_EQ(page->cards().size(), cards);
  EXPECT_EQ(shown(QStringLiteral("marketplace-retry")), nullptr);
}

TEST_F(MarketplacePageTest, CardsShowTheirStateAndKeepTheirWidgetAcrossRedraws) {
  open();
  ASSERT_TRUE(waitLoaded());
  // The button and the status line are checked separately because they can differ: ap-luma-ray has
  // a disabled "Coming soon" button while its status reads "Available".
  const struct {
    const char* slug;
    const char* primary;
    bool enabled;
    const char* status;
  } cases[] = {{"moneyprinterturbo", "Activating", false, "Activating"},
               {"ap-luma-ray", "Coming soon", false, "Available"},
               {"team-faq-bot", "Open app", true, "Your app"},
               {"image-upscaler", "Subscribe", true, "Always online"},
               {"meeting-notes", "Resume app", true, "Paused"}};
  for (const auto& c : cases) {
    const QString slug = QString::fromUtf8(c.slug);
    MarketplaceLineupCard* card = page->cards().value(slug);
    ASSERT_NE(card, nullptr) << c.slug;
    auto* primary = card->findChild<QPushButton*>(MarketplacePageKeys::primaryAction(slug));
    ASSERT_NE(primary, nullptr) << c.slug;
    EXPECT_EQ(primary->text(), QString::fromUtf8(c.primary)) << c.slug;
    EXPECT_EQ(primary->isEnabled(), c.enabled) << c.slug;
    auto* status = card->findChild<MarketplaceLineupStatus*>(QStringLiteral("marketplace-status-") + slug);
    ASSERT_NE(status, nullptr) << c.slug;
    EXPECT_EQ(status->label(), QString::fromUtf8(c.status)) << c.slug;
  }
  // The fee chip of the 12-credit app; a redraw keeps each card widget.
  MarketplaceLineupCard* drawio = page->cards().value(QStringLiteral("next-ai-draw-io"));
  ASSERT_NE(drawio, nullptr);
  auto* fee = drawio->findChild<QWidget*>(MarketplacePageKeys::setupFee(QStringLiteral("next-ai-draw-io")));
  ASSERT_NE(fee, nullptr);
  EXPECT_EQ(fee->findChild<QLabel*>(QStringLiteral("text"))->text(), QStringLiteral("Setup fee · 12 credits"));
  // Pressing the All chip makes the page redraw, and comparing the pointer with the one found
  // earlier shows that the card was reused.
  click(QStringLiteral("marketplace-filter-all"));
  EXPECT_EQ(page->cards().value(QStringLiteral("next-ai-draw-io")), drawio);
  // Logos on the API host carry the account headers.
  ASSERT_TRUE(drawio->logo().has_value());
  EXPECT_TRUE(drawio->logo()->url().startsWith(platform.baseUrl().toString()));
  EXPECT_TRUE(drawio->logo()->headers().value(QStringLiteral("authorization")).startsWith(QStringLiteral("Bearer ")));
  // Holds because SetUp switched the session to this organisation, so the logo request names the
  // same one as the page's data.
  EXPECT_EQ(drawio->logo()->headers().value(QStringLiteral("x-org-id")), orgId);
}

TEST_F(MarketplacePageTest, OnlyWebPicturesAreLoadedAndOnlyTheApiHostGetsTheAccountHeaders) {
  const QString api = platform.baseUrl().toString();
  // One app for each case: a file URL, given both as icon and as card image so neither route may
  // load it; a path relative to the API host; and a full URL on another host.
  org().apps = StandInJson::array(
      {{{"id", "a"}, {"slug", "local"}, {"display_name", "Local"}, {"icon_url", "file:///etc/hostname"},
        {"metadata", {{"card_image_url", "file:///etc/hostname"}}}},
       {{"id", "b"}, {"slug", "relative"}, {"display_name", "Relative"}, {"icon_url", "/images/solid/64x64-2563eb.png"}},
       {{"id", "c"}, {"slug", "elsewhere"}, {"display_name", "Elsewhere"},
        {"icon_url", "https://cdn.vorlix-standin.invalid/logo.png"}}});
  open();
  ASSERT_TRUE(waitLoaded());
  MarketplaceLineupCard* local = page->cards().value(QStringLiteral("local"));
  ASSERT_NE(local, nullptr);
  EXPECT_FALSE(local->logo().has_value());
  auto* artwork = local->findChild<MarketplaceLineupArtwork*>();
  ASSERT_NE(artwork, nullptr);
  EXPECT_EQ(artwork->shown(), MarketplaceLineupArtwork::Shown::placeholder);

  MarketplaceLineupCard* relative = page->cards().value(QStringLiteral("relative"));
  ASSERT_TRUE(relative && relative->logo());
  EXPECT_EQ(relative->logo()->url(), api + QStringLiteral("/images/solid/64x64-2563eb.png"));
  EXPECT_TRUE(relative->logo()->headers().contains(QStringLiteral("authorization")));
  EXPECT_EQ(relative->logo()->headers().value(QStringLiteral("x-drevik-client")), QStringLiteral("app"));
  // The relative logo is analysed into the card's accent.
  ASSERT_TRUE(test::waitUntil([&] { return relative->accent().has_value(); }));
  // The picture is a solid 2563eb, so the accent must be exactly that colour. Both sides go
  // through rgb(), which reports opaque alpha, so only red, green and blue are compared.
  EXPECT_EQ(relative->accent()->rgb(), QColor(0x25, 0x63, 0xeb).rgb());

  MarketplaceLineupCard* elsewhere = page->cards().value(QStringLiteral("elsewhere"));
  ASSERT_TRUE(elsewhere && elsewhere->logo());
  EXPECT_TRUE(elsewhere->logo()->headers().isEmpty());
}

// The width at which the bar stacks grows with the text scale. If it grows in proportion, 900 at
// scale 1.2 is worth 900 / 1.2 = 750 and stacks, while 1000 / 1.2 is about 833 and fits on one
// row, as 900 does at scale 1.0.
TEST_F(MarketplacePageTest, TheFilterBarStacksBelowItsScaledWidth) {
  const struct {
    double scale;
    int width;
    bool stacked;
  } cases[] = {{1.0, 900, false}, {1.2, 900, true}, {1.2, 1000, false}};
  for (const auto& c : cases) {
    open(c.scale, c.width);
    ASSERT_TRUE(waitLoaded());
    // Positions mean nothing until the page has taken the window's width, and the posted layout
    // events are then processed before anything is measured.
    ASSERT_TRUE(test::waitUntil([&] { return page->width() == c.width; }));
    QCoreApplication::processEvents();
    auto* search = shown<QLineEdit>(QStringLiteral("marketplace-search"));
    auto* chip = shown<QPushButton>(QStringLiteral("marketplace-filter-all"));
    ASSERT_TRUE(search && chip);
    ASSERT_TRUE(test::waitUntil([&] { return search->width() > 0 && chip->width() > 0; }));
    const int searchBottom = search->mapTo(page, QPoint(0, search->height())).y();
    const int chipTop = chip->mapTo(page, QPoint(0, 0)).y();
    // Stacked means the chip starts at or below the bottom edge of the search field. Side by side,
    // its top lies above that edge.
    EXPECT_EQ(chipTop >= searchBottom, c.stacked) << c.scale << " at " << c.width;
  }
}

TEST_F(MarketplacePageTest, DetailsOfAPaygAppWithoutPublisherShowTwoChips) {
  org().apps = StandInJson::array({{{"id", "p1"}, {"slug", "payg"}, {"display_name", "Metered"}, {"category", "Tools"},
                                    {"pricing_mode", "PAYG"}, {"summary", "Pay per call."}}});
  open();
  ASSERT_TRUE(waitLoaded());
  click(MarketplacePageKeys::primaryAction(QStringLiteral("payg")));
  QWidget* details = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    // Searched from the navigator and not from the page, because the details need not be a child
    // of the page that opened them.
    details = navigator->findChild<QWidget*>(QStringLiteral("marketplace-details"));
    return details && details->isVisible();
  }));
  QStringList chips;
  for (QLabel* chip : details->findChildren<QLabel*>()) {
    // Labels without this property return an invalid variant, which reads as false, so headings
    // and body text are skipped and only the chips are collected.
    if (chip->property("detailChip").toBool()) chips << chip->text();
  }
  // The exact list also proves that the missing publisher leaves no empty chip behind, and that
  // the PAYG mode is shown in words.
  EXPECT_EQ(chips, (QStringList{QStringLiteral("Tools"), QStringLiteral("Pay as you go")}));
  EXPECT_EQ(details->findChild<QWidget*>(QStringLiteral("capabilities-title")), nullptr);
  auto* close = details->findChild<QPushButton*>(QStringLiteral("marketplace-details-close"));
  ASSERT_NE(close, nullptr);
  EXPECT_GE(close->minimumHeight(), 48);
  drive::click(close);
  ASSERT_TRUE(test::waitUntil([&] {
    auto* d = navigator->findChild<QWidget*>(QStringLiteral("marketplace-details"));
    // Either outcome counts as closed, since the widget may be hidden first and deleted only
    // later.
    return !d || !d->isVisible();
  }));
}

}  // namespace
}  // namespace vorlix
