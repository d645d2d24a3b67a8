/*
 * Drives the settings page in narrow and wide windows and checks which rows it lists, where they
 * open, what the plan row says and how the caches are measured and cleared. A typical test
 * prepares a ShellSession, signs in, fills the options from baseOptions and calls
 * SettingsWindow::open, then clicks entries and polls for the effect. The options are completed
 * before open, because the page is built from them there. Session and caches are declared before
 * the window, so they outlive the page that points to them. The row rules are also tested without
 * a window, through drawerSettingsDestinations.
 */
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "app/core/auth/auth_session_controller.h"
#include "app/features/legal/ai_sharing.h"
#include "app/features/shell/appearance_preference_section.h"
#include "app/features/shell/chat_shell_page.h"
#include "tests/settings/settings_fixture.h"
#include "tests/support/undeletable_file.h"

namespace vorlix {
namespace {

using test::SettingsWindow;
using test::ShellSession;
using test::TestCaches;
using test::standInPage;

// The options hold pointers into s and caches, not copies, so both must outlive the page. No
// builders or openers are set; a test adds those it needs, and rows that depend on a builder stay
// away until then.
DrawerSettingsPageOptions baseOptions(ShellSession& s, TestCaches& caches) {
  DrawerSettingsPageOptions o;
  o.authSession = s.session.get();
  o.imageCache = &caches.image;
  o.mediaCache = &caches.media;
  return o;
}

// Searches the whole page, so it finds the tile in the single list as well as in the detail pane.
// Without a tile the result is empty, which lets a poll call it while the page is still changing.
QString cacheSubtitle(const SettingsWindow& ui) {
  auto* tile = ui.page->findChild<SettingsListTile*>("app-drawer-cache-tile");
  return tile ? tile->subtitle() : QString();
}

// Empty while no toast is up, so that it can be polled before one appears.
QString toastText() {
  QWidget* toast = AppToast::current();
  return toast ? toast->accessibleName() : QString();
}

// Confirms the clear dialog that the cache tile opens.
void confirmClear(const SettingsWindow& ui, bool confirm = true) {
  ui.click(ui.page->findChild<SettingsListTile*>("app-drawer-cache-tile"));
  QPushButton* button = nullptr;
  // The button is searched from the window, not from the page, because the dialog is not part of
  // the page. The visibility check keeps a hidden button of an earlier dialog from being clicked
  // when a test clears twice. A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE(test::waitUntil([&] {
    button = ui.window->findChild<QPushButton*>(confirm ? "app-drawer-confirm-clear-cache-button"
                                                        : "app-drawer-cancel-clear-cache-button");
    return button && button->isVisible();
  }));
  ui.click(button);
}

// ---- layout ----

class SettingsLayout : public ::testing::TestWithParam<int> {};

// Runs once per width of the Widths suite. The expected layout comes from
// kSettingsTwoPaneMinWidth, and the limit itself already counts as two panes.
TEST_P(SettingsLayout, OneListBelowSevenHundredSixtyTwoPanesFrom) {
  const int width = GetParam();
  ShellSession s;
  s.signIn();
  TestCaches caches;
  SettingsWindow ui(QSize(width, 700));
  DrawerSettingsPageOptions o = baseOptions(s, caches);
  // Billing gets both a builder and an opener, so the layout alone decides which one is used: the
  // detail pane builds the page, the single list calls the opener.
  o.pageBuilders.insert(SettingsDestination::billing, standInPage("billing-page"));
  int billingOpens = 0;
  o.onOpenBilling = [&] { ++billingOpens; };
  ui.open(o);
  const bool twoPane = width >= kSettingsTwoPaneMinWidth;
  EXPECT_EQ(ui.find("settings-detail-pane") != nullptr, twoPane);
  if (twoPane) {
    // The detail starts on Appearance; the list has an Appearance entry and a Cache entry.
    EXPECT_EQ(ui.detailRouteName(), "SettingsDestination.appearance");
    ASSERT_NE(ui.entry("appearance"), nullptr);
    EXPECT_TRUE(ui.entry("appearance")->isSelected());
    EXPECT_NE(ui.entry("cache"), nullptr);
    EXPECT_NE(ui.detailNavigator()->findChild<AppearancePreferenceSection*>(), nullptr);
    // The appearance controls must exist in one place only: in the detail pane here, and within
    // the list in the narrow layout.
    EXPECT_EQ(ui.find<QWidget>("settings-menu")->findChild<AppearancePreferenceSection*>(), nullptr);
    // Billing opens beside the list, not through the opener.
    ui.click(ui.entry("billing"));
    EXPECT_EQ(billingOpens, 0);
    EXPECT_EQ(ui.detailRouteName(), "SettingsDestination.billing");
    EXPECT_NE(ui.detailNavigator()->findChild<QWidget*>("billing-page"), nullptr);
  } else {
    // Appearance and the cache tile sit in the one list; billing goes through its opener.
    EXPECT_EQ(ui.entry("appearance"), nullptr);
    EXPECT_NE(ui.find<QWidget>("settings-menu")->findChild<AppearancePreferenceSection*>(), nullptr);
    EXPECT_NE(ui.find<QWidget>("settings-menu")->findChild<QWidget*>("app-drawer-cache-tile"), nullptr);
    ui.click(ui.entry("billing"));
    EXPECT_EQ(billingOpens, 1);
  }
}

// 759 and 760 lie on the two sides of the limit, so a comparison that is off by one fails; 1000 is
// well inside the two-pane range.
INSTANTIATE_TEST_SUITE_P(Widths, SettingsLayout, ::testing::Values(759, 760, 1000));

TEST(SettingsLayout, MeasuresThePageBodyNotTheWindow) {
  // In the shell the rail takes part of the window: a window of 800 px leaves the page body
  // narrower than 760 px, so the settings show one list.
  struct Case {
    int windowWidth;
    bool twoPane;
  };
  for (const Case c : {Case{800, false}, Case{1100, true}}) {
    SCOPED_TRACE(c.windowWidth);
    ShellSession s;
    s.signIn();
    TestCaches caches;
    NavigatorKey key;
    ChatShellOptions options;
    // No transition, so the settings page does not have to be waited for while it slides in.
    options.transitionMs = 0;
    options.buildSettingsPage = [&](const AppDrawerValues& values) {
      DrawerSettingsPageOptions o = baseOptions(s, caches);
      // Passes on the shell's own sign-out handler, which the last step of this test depends on.
      o.onSignOut = values.onSignOut;
      return createDrawerSettingsPage(o);
    };
    test::ShellWindow ui(*s.session, key, options, QSize(c.windowWidth, 700));
    ui.clickRail("Settings");
    // Lets pending layout events run, so that the body has its real width before it is measured
    // and the pane is looked up.
    test::pumpEvents(40);
    QWidget* settings = ui.content()->currentRoute()->entry();
    auto* body = settings->findChild<QWidget*>("settings-body");
    ASSERT_NE(body, nullptr);
    EXPECT_LT(body->width(), c.windowWidth);
    EXPECT_EQ(settings->findChild<QWidget*>("settings-detail-pane") != nullptr, c.twoPane);

    // Sign-out closes the settings first, without asking, then ends the session.
    ui.click(settings->findChild<QWidget*>("app-drawer-sign-out-tile"));
    // Read straight after the click, while the end of the session is polled for: the route must
    // already be closed by then.
    EXPECT_EQ(ui.content()->routes().size(), 1);
    ASSERT_TRUE(test::waitUntil([&] { return !s.session->isSignedIn(); }));
  }
}

TEST(SettingsLayout, BackRequestClosesARouteInsideTheDetailFirst) {
  ShellSession s;
  s.signIn();
  TestCaches caches;
  SettingsWindow ui(QSize(1000, 700));
  DrawerSettingsPageOptions o = baseOptions(s, caches);
  o.pageBuilders.insert(SettingsDestination::billing, standInPage("billing-page"));
  ui.open(o);
  ui.click(ui.entry("billing"));
  QWidget* billing = ui.detailNavigator()->findChild<QWidget*>("billing-page");
  ASSERT_NE(billing, nullptr);
  // The billing page opens a page of its own: it lands in the detail pane.
  auto* inner = new QLabel("top-up");
  // Navigator::of finds the navigator that encloses the billing page, which is the one of the
  // detail pane, so the outer navigator keeps the settings as its current route.
  Navigator::of(billing).pushRoute(inner);
  SettingsWindow::settle();
  EXPECT_EQ(Navigator::maybeOf(inner), ui.detailNavigator());
  EXPECT_EQ(ui.navigator->currentRoute(), ui.route);

  // The outer navigator lets the detail pane answer first. The pane goes from two routes to one
  // and the settings stay open. The second request finds nothing left to close in the pane, so the
  // settings route itself goes and only the home route remains.
  EXPECT_TRUE(ui.navigator->handleBackRequest());
  SettingsWindow::settle();
  EXPECT_EQ(ui.detailNavigator()->routes().size(), 1);
  EXPECT_TRUE(ui.route->isActive());
  EXPECT_TRUE(ui.navigator->handleBackRequest());
  SettingsWindow::settle();
  EXPECT_EQ(ui.navigator->routes().size(), 1);
}

TEST(SettingsLayout, LosingTheSelectedDestinationShowsAppearance) {
  ShellSession s;
  // Set before sign-in, so the developer entry is already there when the page opens.
  s.setPlan(s.personal, {"menu.developer"});
  s.signIn();
  TestCaches caches;
  SettingsWindow ui(QSize(1000, 700));
  DrawerSettingsPageOptions o = baseOptions(s, caches);
  int developerBuilds = 0;
  // The counter tells a page that was built again from one that was kept.
  o.pageBuilders.insert(SettingsDestination::developer, standInPage("developer-page", &developerBuilds));
  ui.open(o);
  ui.click(ui.entry("developer"));
  EXPECT_EQ(ui.detailRouteName(), "SettingsDestination.developer");
  EXPECT_EQ(developerBuilds, 1);

  // Changing the plan is not enough; the refresh makes the session read it, and the open page then
  // drops the row and falls back to Appearance.
  s.setPlan(s.personal, {});
  test::await(s.session->refreshCurrentPlan());
  ASSERT_TRUE(test::waitUntil([&] { return ui.entry("developer") == nullptr; }));
  EXPECT_EQ(ui.detailRouteName(), "SettingsDestination.appearance");

  // The choice stays: when the entry comes back, so does its page, built anew.
  s.setPlan(s.personal, {"menu.developer"});
  test::await(s.session->refreshCurrentPlan());
  ASSERT_TRUE(test::waitUntil([&] { return ui.detailRouteName() == "SettingsDestination.developer"; }));
  // The first page was given up when its entry disappeared, so the return builds a second one: the
  // count goes from 1 to 2.
  EXPECT_EQ(developerBuilds, 2);
}

// ---- gating ----

TEST(SettingsGating, RoleAccountTypeAndPlanFlags) {
  struct Case {
    const char* role;
    const char* accountType;
    QStringList menus;
    bool quotas;
    bool audit;
  };
  // Member quotas need the admin role and the menu.credits flag; being owner is not enough. The
  // audit log needs an owner or admin in an account of type "organization". Roles are compared
  // without outer spaces or case, so " Admin " counts as admin, but the account type must match
  // exactly: "Organization" gives no audit log.
  const Case cases[] = {
      {" Admin ", "team", {"menu.credits"}, true, false},
      {"ADMIN", "organization", {"menu.credits"}, true, true},
      {"admin", "team", {}, false, false},
      {"owner", "organization", {"menu.credits"}, false, true},
      {" Owner", "team", {"menu.credits"}, false, false},
      {"member", "organization", {"menu.credits"}, false, false},
      {"admin", "Organization", {}, false, false},
  };
  // Both pages have a builder, so a row that is absent from the result was held back by role,
  // account type or plan.
  SettingsPageBuilders builders;
  builders.insert(SettingsDestination::memberQuotas, standInPage("quotas"));
  builders.insert(SettingsDestination::auditLog, standInPage("audit"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.role) + " / " + c.accountType);
    ShellSession s;
    const QString org = s.addOrganization("Acme", c.accountType, "acme", c.role);
    s.setPlan(org, c.menus);
    s.signIn();
    // The role belongs to the organisation, so the session must have switched to it before the
    // rows are computed.
    test::await(s.session->switchOrg(org));
    ASSERT_EQ(s.session->currentOrgId(), org);
    // The last three arguments below are desktop mode, two panes and data sharing. These two rows
    // must not depend on the pane layout.
    for (bool twoPane : {false, true}) {
      const QList<SettingsDestination> rows =
          drawerSettingsDestinations(*s.session, builders, true, twoPane, false);
      EXPECT_EQ(rows.contains(SettingsDestination::memberQuotas), c.quotas);
      EXPECT_EQ(rows.contains(SettingsDestination::auditLog), c.audit);
    }
  }
}

TEST(SettingsGating, ListOrderAndPagesThatExist) {
  ShellSession s;
  s.setPlan(s.personal, {"menu.developer"});
  s.signIn();
  using D = SettingsDestination;
  // Without pages only what the settings make themselves is listed.
  EXPECT_EQ(drawerSettingsDestinations(*s.session, {}, true, false, false),
            (QList<D>{D::account, D::appearance, D::cache}));
  // A builder alone does not make a row. Account deletion and the developer documents have
  // builders here but are in neither list, and quotas and audit log stay out in the personal
  // organisation.
  SettingsPageBuilders all;
  for (D d : {D::help, D::billing, D::accountDeletion, D::permissions, D::plan, D::dashboard, D::usage,
              D::developer, D::developerDocs, D::memberQuotas, D::auditLog, D::referral}) {
    all.insert(d, standInPage("page"));
  }
  // With two panes Appearance comes second, after the plan; in the single list it moves down to
  // stand just before the cache.
  EXPECT_EQ(drawerSettingsDestinations(*s.session, all, true, true, true),
            (QList<D>{D::plan, D::appearance, D::help, D::billing, D::dashboard, D::usage, D::developer,
                      D::account, D::referral, D::cache, D::sharing}));
  // Permissions only outside desktop mode.
  EXPECT_EQ(drawerSettingsDestinations(*s.session, all, false, false, false),
            (QList<D>{D::plan, D::help, D::billing, D::dashboard, D::usage, D::developer, D::account,
                      D::referral, D::appearance, D::cache, D::permissions}));
}

TEST(SettingsGating, ShownRowsFollowTheOrganisation) {
  ShellSession s;
  const QString org = s.addOrganization("Acme", "organization", "acme", "owner");
  s.signIn();
  // Starts in the personal organisation, where the audit log is not listed, so that the switch
  // below has to add it to a page that is already open.
  test::await(s.session->switchOrg(s.personal));
  TestCaches caches;
  SettingsWindow ui(QSize(1000, 700));
  DrawerSettingsPageOptions o = baseOptions(s, caches);
  o.pageBuilders.insert(SettingsDestination::auditLog, standInPage("audit-page"));
  o.pageBuilders.insert(SettingsDestination::memberQuotas, standInPage("quotas-page"));
  ui.open(o);
  EXPECT_EQ(ui.entry("auditLog"), nullptr);
  test::await(s.session->switchOrg(org));
  ASSERT_TRUE(test::waitUntil([&] { return ui.entry("auditLog") != nullptr; }));
  EXPECT_EQ(ui.entry("auditLog")->title(), "Audit log");
  // The user is an owner here, not an admin, so the quotas row stays hidden although its page
  // exists.
  EXPECT_EQ(ui.entry("memberQuotas"), nullptr);
}

TEST(SettingsPlan, SubtitleRules) {
  ShellSession s;
  s.signIn();
  TestCaches caches;
  SettingsWindow ui(QSize(600, 700));
  DrawerSettingsPageOptions o = baseOptions(s, caches);
  o.pageBuilders.insert(SettingsDestination::plan, standInPage("plan-page"));
  int planOpens = 0;
  o.onOpenPlan = [&] { ++planOpens; };
  ui.open(o);
  struct Case {
    bool active;
    std::optional<QString> name;
    QString subtitle;
  };
  // The plan name is trimmed and used only while the service is active. An inactive service asks
  // for a plan even when a name is known, and an active one without a name gets a general text.
  const Case cases[] = {
      {true, QString("  Pro Team  "), "Pro Team"},
      {false, QString("Pro"), "Choose a plan"},
      {true, std::nullopt, "Service active"},
  };
  for (const Case& c : cases) {
    s.session->setHasActiveService(c.active, c.name);
    // The entry is looked up on each poll and may be null for a moment while the rows are rebuilt.
    ASSERT_TRUE(test::waitUntil([&] { return ui.entry("plan") && ui.entry("plan")->subtitle() == c.subtitle; }))
        << c.subtitle.toStdString();
    EXPECT_EQ(ui.entry("plan")->toolTip(), c.subtitle);
  }
  // Relies on the last case of the loop: the service is still active and has no name.
  EXPECT_EQ(settingsPlanSubtitle(chineseStrings, *s.session), QString::fromUtf8("服务已启用"));

  // An expired plan asks for renewal whatever the service state says.
  ShellSession expired;
  expired.setPlan(expired.personal, {}, "expired");
  expired.signIn(true);
  // Without the expiry rule this state would give "Pro", so the renewal text below can come only
  // from the expired plan.
  expired.session->setHasActiveService(true, QString("Pro"));
  ASSERT_TRUE(expired.session->isPlanExpired());
  EXPECT_EQ(settingsPlanSubtitle(englishStrings, *expired.session),
            "History remains available. Renew to restore plan benefits.");

  // Uses the first window again. It has the narrow layout, so the click goes to the opener and not
  // to the plan page's builder.
  ui.click(ui.entry("plan"));
  EXPECT_EQ(planOpens, 1);
}

// ---- cache ----

TEST(SettingsCache, SizeFormat) {
  // Units step by 1024. Below 10 of a unit one decimal is shown, from 10 on none, with rounding:
  // 10700 / 1024 is about 10.45 and gives "10 KB", 10752 / 1024 is 10.5 and gives "11 KB". TB is
  // the largest unit, so 2048 TB is not converted further.
  const std::pair<qint64, const char*> cases[] = {
      {0, "0 B"},           {1023, "1023 B"},       {1024, "1.0 KB"},        {1536, "1.5 KB"},
      {10240, "10 KB"},     {10700, "10 KB"},       {10752, "11 KB"},        {1048576, "1.0 MB"},
      {5ll << 30, "5.0 GB"}, {1ll << 40, "1.0 TB"}, {2048ll << 40, "2048 TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(formatCacheSize(bytes), text) << bytes;
}

TEST(SettingsCache, TileShowsBothCachesAndAConfirmedClearEmptiesThem) {
  struct Case {
    qint64 image;
    qint64 media;
    const char* size;
  };
  // The tile shows the sum of both caches: 1000 + 536 = 1536 bytes, or 1.5 KB. The second case
  // writes no media file, so the clear must also work when only one cache has content.
  for (const Case c : {Case{1000, 536, "1.5 KB"}, Case{10240, 0, "10 KB"}}) {
    SCOPED_TRACE(c.size);
    ShellSession s;
    s.signIn();
    TestCaches caches;
    caches.writeImage(c.image);
    if (c.media) caches.writeMedia(c.media);
    SettingsWindow ui(QSize(600, 700));
    ui.open(baseOptions(s, caches));
    const QString expected = QString("Images, thumbnails and downloaded media · ") + c.size;
    // The size is measured after the page opens, so the text has to be waited for.
    ASSERT_TRUE(test::waitUntil([&] { return cacheSubtitle(ui) == expected; })) << cacheSubtitle(ui).toStdString();

    // Cancelled: nothing is cleared.
    confirmClear(ui, false);
    EXPECT_TRUE(QFileInfo::exists(caches.image.imageFolder()));
    EXPECT_EQ(cacheSubtitle(ui), expected);

    confirmClear(ui);
    // The toast marks the end of the clear. The tile and the folders are checked only afterwards
    // and without waiting, so the tile must be up to date by the time the toast shows.
    ASSERT_TRUE(test::waitUntil([&] { return toastText().contains("Image and media cache cleared."); }));
    EXPECT_EQ(cacheSubtitle(ui), "Images, thumbnails and downloaded media · 0 B");
    EXPECT_FALSE(QFileInfo::exists(caches.image.imageFolder()));
    EXPECT_FALSE(QFileInfo::exists(caches.media.folderPath()));
  }
}

TEST(SettingsCache, FailedMeasurementAndFailedClear) {
  ShellSession s;
  s.signIn();
  TestCaches caches;
  // One cache that cannot be measured is enough to make the whole usage unavailable; no partial
  // sum is shown.
  caches.failImage = true;
  SettingsWindow ui(QSize(1000, 700));
  ui.open(baseOptions(s, caches));
  // In the two-pane layout the cache tile sits in the detail pane, so its entry must be opened
  // before the tile can be found.
  ui.click(ui.entry("cache"));
  const QString unavailable = "Cache usage is unavailable. Tap to retry clearing it.";
  ASSERT_TRUE(test::waitUntil([&] { return cacheSubtitle(ui) == unavailable; }));

  // The tap still offers the clear; it fails, with the error toast.
  confirmClear(ui);
  ASSERT_TRUE(test::waitUntil([&] { return toastText().contains("Could not clear all cached files. Please try again."); }));
  EXPECT_EQ(cacheSubtitle(ui), unavailable);

  // Once the folder is reachable again a clear succeeds.
  caches.failImage = false;
  confirmClear(ui);
  ASSERT_TRUE(test::waitUntil([&] { return toastText().contains("Image and media cache cleared."); }));
  EXPECT_EQ(cacheSubtitle(ui), "Images, thumbnails and downloaded media · 0 B");
}

TEST(SettingsCache, AClearThatLeavesFilesBehindShowsTheFailureToast) {
  // Each cache gets the stuck file once, so a failure in either of them has to reach the user.
  for (const bool inImages : {true, false}) {
    SCOPED_TRACE(inImages ? "image cache" : "media cache");
    ShellSession s;
    s.signIn();
    TestCaches caches;
    caches.writeImage(100);
    caches.writeMedia(100);
    // Held in an optional so that the file can be released at a chosen point, at the end of the
    // pass.
    std::optional<test::UndeletableFile> stuck;
    stuck.emplace(inImages ? caches.image.imageFolder() : caches.media.folderPath());
    // If no undeletable file could be planted, the clear would succeed and the checks below would
    // mean nothing.
    ASSERT_TRUE(stuck->planted());
    SettingsWindow ui(QSize(600, 700));
    ui.open(baseOptions(s, caches));
    // Measuring still works with the stuck file; only the clear fails, and the tile then changes
    // to the unavailable text.
    ASSERT_TRUE(test::waitUntil([&] { return cacheSubtitle(ui).startsWith("Images, thumbnails"); }));

    confirmClear(ui);
    ASSERT_TRUE(test::waitUntil([&] { return toastText().contains("Could not clear all cached files. Please try again."); }));
    EXPECT_FALSE(toastText().contains("cleared."));
    EXPECT_EQ(cacheSubtitle(ui), "Cache usage is unavailable. Tap to retry clearing it.");
    // Releases the file while the caches whose folder contains it still exist.
    stuck.reset();
  }
}

// ---- data sharing ----

TEST(SettingsSharing, OnlyWithAnAiSharingControllerInScope) {
  for (int width : {600, 1000}) {
    SCOPED_TRACE(width);
    ShellSession s;
    s.signIn();
    TestCaches caches;
    {
      SettingsWindow ui(QSize(width, 700));
      ui.open(baseOptions(s, caches));
      EXPECT_EQ(ui.entry("sharing"), nullptr);
    }
    SettingsWindow ui(QSize(width, 700));
    AiSharingController controller(*s.api, *s.session, nullptr);
    // Attached to the window before open, so that the page finds the scope when it builds its
    // rows. The first window above has no scope and therefore no sharing row.
    new AiSharingScope(ui.window.get(), &controller);
    ui.open(baseOptions(s, caches));
    ASSERT_NE(ui.entry("sharing"), nullptr);
    EXPECT_EQ(ui.entry("sharing")->title(), "Data sharing");
    ui.click(ui.entry("sharing"));
    // The same click ends in different navigators: the narrow layout pushes the page over the
    // settings, the wide one shows it in the detail pane.
    if (width < kSettingsTwoPaneMinWidth) {
      EXPECT_NE(qobject_cast<AiSharingPage*>(ui.navigator->currentRoute()->entry()), nullptr);
    } else {
      EXPECT_EQ(ui.detailRouteName(), "SettingsDestination.sharing");
      EXPECT_NE(ui.detailNavigator()->findChild<AiSharingPage*>(), nullptr);
    }
  }
}

// ---- account from the single list ----

TEST(SettingsAccount, NarrowListPushesTheAccountPage) {
  ShellSession s;
  s.signIn();
  TestCaches caches;
  SettingsWindow ui(QSize(600, 700));
  ui.open(baseOptions(s, caches));
  ui.click(ui.entry("account"));
  // Stops here if nothing was pushed, since the current entry would then be the settings page
  // itself.
  ASSERT_NE(ui.navigator->currentRoute(), ui.route);
  QWidget* account = ui.navigator->currentRoute()->entry();
  EXPECT_EQ(account->objectName(), "app-drawer-account-settings");
  // This build has no account deletion page: no way there.
  EXPECT_EQ(account->findChild<QWidget*>("app-drawer-delete-account-tile"), nullptr);
}

TEST(SettingsAccount, DeletionFromTheSingleListClosesSettingsThenOpens) {
  ShellSession s;
  s.signIn();
  TestCaches caches;
  SettingsWindow ui(QSize(600, 700));
  DrawerSettingsPageOptions o = baseOptions(s, caches);
  o.pageBuilders.insert(SettingsDestination::accountDeletion, standInPage("deletion-page"));
  int opened = 0;
  // Starts as true, so the check below passes only if the opener ran and found the settings route
  // no longer active.
  bool settingsOpenWhenCalled = true;
  Route* settings = nullptr;
  o.onOpenAccountDeletion = [&] {
    ++opened;
    settingsOpenWhenCalled = settings && settings->isActive();
  };
  ui.open(o);
  // The route exists only after open, so the opener captures the variable by reference and sees
  // the value set here.
  settings = ui.route;
  ui.click(ui.entry("account"));
  QWidget* account = ui.navigator->currentRoute()->entry();
  ui.click(account->findChild<QWidget*>("app-drawer-delete-account-tile"));
  ASSERT_TRUE(test::waitUntil([&] { return opened == 1; }));
  EXPECT_FALSE(settingsOpenWhenCalled);
  // Home, settings and account were stacked; both upper routes must be gone, not just the account
  // page.
  EXPECT_EQ(ui.navigator->routes().size(), 1);
}

TEST(SettingsAccount, DeletionInTwoPanesOpensInTheDetailPane) {
  ShellSession s;
  s.signIn();
  TestCaches caches;
  SettingsWindow ui(QSize(1000, 700));
  DrawerSettingsPageOptions o = baseOptions(s, caches);
  o.pageBuilders.insert(SettingsDestination::accountDeletion, standInPage("deletion-page"));
  ui.open(o);
  ui.click(ui.entry("account"));
  EXPECT_EQ(ui.detailRouteName(), "SettingsDestination.account");
  ui.click(ui.detailNavigator()->findChild<QWidget*>("app-drawer-delete-account-tile"));
  // The deletion page goes on top of the account page, so the pane holds two routes and going back
  // leads to the account. The settings route stays active, unlike in the single list.
  EXPECT_EQ(ui.detailNavigator()->routes().size(), 2);
  EXPECT_EQ(ui.detailNavigator()->currentRoute()->entry()->objectName(), "deletion-page");
  EXPECT_TRUE(ui.route->isActive());
}

}  // namespace
}  // namespace vorlix
