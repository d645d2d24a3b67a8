#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

#include "app/core/auth/auth_session.h"
#include "app/features/shell/appearance_preference_section.h"
#include "app/platform/motion.h"
#include "app/platform/reduced_motion.h"
#include "tests/shell/shell_fixture.h"

namespace vorlix {
namespace {

using test::ShellSession;
using test::ShellWindow;

QList<QAbstractButton*> organizationEntries(const ShellWindow& ui) {
  QList<QAbstractButton*> out;
  for (auto* b : ui.window->findChildren<QAbstractButton*>("desktop-organization-entry")) {
    if (b->isVisible()) out.append(b);
  }
  return out;
}

AuthOrgMembership membership(QString id, QString name, std::optional<QString> slug, QString type,
                             QString role) {
  AuthOrgMembership m;
  m.orgId = std::move(id);
  m.role = std::move(role);
  m.organization.name = std::move(name);
  m.organization.slug = std::move(slug);
  m.organization.accountType = std::move(type);
  return m;
}

TEST(OrganizationLabels, TitleAndSubtitle) {
  struct Case {
    AuthOrgMembership m;
    QString title;
    QString english;
    QString chinese;
  };
  const Case cases[] = {
      {membership("o1", " Acme ", "acme", "team", "member"), "Acme", "Organization - member", "组织 - member"},
      {membership("o2", "  ", " acme-labs ", "team", ""), "acme-labs", "Organization", "组织"},
      {membership("o3", "", std::nullopt, " personal ", " admin "), "o3", "Account - admin", "账户 - admin"},
      {membership("o4", "", "  ", "Personal", "owner"), "o4", "Organization - owner", "组织 - owner"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m.orgId.toStdString());
    EXPECT_EQ(AppDrawer::organizationTitle(c.m), c.title);
    EXPECT_EQ(AppDrawer::organizationSubtitle(englishStrings, c.m), c.english);
    EXPECT_EQ(AppDrawer::organizationSubtitle(chineseStrings, c.m), c.chinese);
  }
  EXPECT_EQ(AppDrawer::organizationMenuWidth(50), 0);
  EXPECT_EQ(AppDrawer::organizationMenuWidth(300), 212);
  EXPECT_EQ(AppDrawer::organizationMenuWidth(1200), 320);
}

TEST(OrganizationMenu, OnlyWithTwoOrMoreMemberships) {
  ShellSession s;
  s.signIn();
  NavigatorKey key;
  ChatShellOptions options;
  options.transitionMs = 0;
  ShellWindow ui(*s.session, key, options);
  EXPECT_FALSE(ui.railLabels().contains("Switch organization"));
}

TEST(OrganizationMenu, SwitchesTheOrganization) {
  ShellSession s;
  const QString team = s.addOrganization("Acme", "team", "acme", "admin");
  s.signIn();
  test::await(s.session->switchOrg(s.personal));
  NavigatorKey key;
  ChatShellOptions options;
  options.transitionMs = 0;
  ShellWindow ui(*s.session, key, options);
  ui.shell->selectSession("conv-1", "Old chat");
  ShellWindow::settle();
  const int generation = ui.shell->chatGeneration();
  EXPECT_EQ(ui.railLabels(),
            (QStringList{"Create Chat", "Switch organization", "Settings"}));

  ui.clickRail("Switch organization");
  QList<QAbstractButton*> entries = organizationEntries(ui);
  ASSERT_EQ(entries.size(), 2);
  EXPECT_TRUE(ui.railButton("Switch organization")->isSelected());
  EXPECT_EQ(entries[0]->text(), "Ada's space");
  EXPECT_EQ(entries[1]->text(), "Acme");
  EXPECT_EQ(entries[0]->accessibleName(), "Ada's space, Account - owner");
  EXPECT_EQ(entries[1]->accessibleName(), "Acme, Organization - admin");
  // The current one carries the check.
  EXPECT_EQ(entries[0]->property("orgId").toString(), s.personal);
  EXPECT_TRUE(entries[0]->property("current").toBool());
  EXPECT_FALSE(entries[1]->property("current").toBool());
  QWidget* panel = ui.window->findChild<QWidget*>("desktop-organization-menu-panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->width(), 320);
  EXPECT_LE(panel->height(), 420);
  // Beside the button: 8 px right of its top right corner.
  QWidget* button = ui.railButton("Switch organization");
  const QPoint buttonTopRight = button->mapTo(ui.window.get(), QPoint(button->width(), 0));
  EXPECT_EQ(panel->mapTo(ui.window.get(), QPoint(0, 0)).x(), buttonTopRight.x() + 8);

  ui.click(entries[1]);
  ASSERT_TRUE(test::waitUntil([&] { return s.session->currentOrgId() == team; }));
  ShellWindow::settle();
  EXPECT_TRUE(organizationEntries(ui).isEmpty());
  EXPECT_FALSE(ui.railButton("Switch organization")->isSelected());
  // A change of organisation starts a fresh new chat.
  EXPECT_EQ(ui.shell->selectedSessionId(), std::nullopt);
  EXPECT_GT(ui.shell->chatGeneration(), generation);
}

TEST(OrganizationMenu, RefusingPageStopsASwitchButNotTheCurrentOne) {
  ShellSession s;
  const QString team = s.addOrganization("Acme", "team", "acme");
  s.signIn();
  test::await(s.session->switchOrg(s.personal));
  NavigatorKey key;
  ChatShellOptions options;
  options.transitionMs = 0;
  ShellWindow ui(*s.session, key, options);
  auto* refusing = new test::RefusingPage;
  ui.content()->pushRoute(refusing);
  ShellWindow::settle();

  ui.clickRail("Switch organization");
  ui.click(organizationEntries(ui)[1]);
  EXPECT_EQ(refusing->refusals, 1);
  EXPECT_EQ(s.session->currentOrgId(), s.personal);

  // The current organisation is chosen without returning to the chat.
  ui.clickRail("Switch organization");
  ui.click(organizationEntries(ui)[0]);
  EXPECT_EQ(refusing->refusals, 1);
  EXPECT_EQ(ui.content()->currentRoute()->entry(), refusing);
  EXPECT_EQ(s.session->currentOrgId(), s.personal);
  Q_UNUSED(team);
}

TEST(OrganizationMenu, PressOutsideCloses) {
  ShellSession s;
  s.addOrganization("Acme", "team", "acme");
  s.signIn();
  NavigatorKey key;
  ChatShellOptions options;
  options.transitionMs = 0;
  ShellWindow ui(*s.session, key, options);
  ui.clickRail("Switch organization");
  ASSERT_EQ(organizationEntries(ui).size(), 2);
  // A press far from the menu, on whatever lies there.
  const QPoint outside = ui.window->mapToGlobal(QPoint(900, 600));
  QWidget* there = test::drive::widgetUnder(ui.window.get(), QPoint(900, 600));
  test::drive::click(there, there->mapFromGlobal(outside));
  ShellWindow::settle();
  EXPECT_TRUE(organizationEntries(ui).isEmpty());
}

struct SignedOutSettingsCase {
  int windowWidth;
  bool twoPanes;
};

class SignedOutSettings : public ::testing::TestWithParam<SignedOutSettingsCase> {};

TEST_P(SignedOutSettings, SplitsAtSevenHundredSixtyPixels) {
  ShellSession s;
  NavigatorKey key;
  QStringList opened;
  ChatShellOptions options;
  options.transitionMs = 0;
  options.openers.openLogin = [&] { opened.append("login"); };
  options.openers.openRegister = [&] { opened.append("register"); };
  options.buildVersionLabel = [] {
    auto* label = new QLabel("1.3.0 (28)");
    label->setObjectName("version-label");
    return label;
  };
  AppThemePreference theme = AppThemePreference::light;
  options.themePreference = [&] { return theme; };
  options.onThemePreferenceChanged = [&](AppThemePreference p) { theme = p; };
  // The settings page spans the window minus the rail and its divider.
  const int width = GetParam().windowWidth + 64 + 1;
  ShellWindow ui(*s.session, key, options, QSize(width, 700));
  ui.clickRail("Settings");
  ASSERT_EQ(ui.content()->routes().size(), 2);
  QWidget* settings = ui.content()->currentRoute()->entry();
  ShellWindow::settle();
  auto* body = settings->findChild<QWidget*>("signed-out-settings");
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body->width(), GetParam().windowWidth);

  // Settled: the page is not built again and again.
  QWidget* section0 = settings->findChild<AppearancePreferenceSection*>();
  test::pumpEvents(60);
  EXPECT_EQ(settings->findChild<AppearancePreferenceSection*>(), section0);
  const bool marked = settings->findChild<QWidget*>("signed-out-settings-appearance-entry") != nullptr;
  const bool detail = settings->findChild<QWidget*>("signed-out-settings-detail") != nullptr;
  EXPECT_EQ(marked, GetParam().twoPanes);
  EXPECT_EQ(detail, GetParam().twoPanes);
  EXPECT_EQ(settings->findChildren<AppearancePreferenceSection*>().size(), 1);
  EXPECT_NE(settings->findChild<QWidget*>("drawer-brand-header"), nullptr);
  EXPECT_NE(settings->findChild<QWidget*>("version-label"), nullptr);
  auto* hint = settings->findChild<QLabel*>("signed-out-settings-hint");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->text(), "Service activation is available after login.");

  // A theme tap goes to the next choice.
  auto* section = settings->findChild<AppearancePreferenceSection*>();
  ui.click(section->themeTile());
  EXPECT_EQ(theme, AppThemePreference::dark);

  // Sign-in closes the settings first.
  ui.click(settings->findChild<QPushButton*>("signed-out-settings-login"));
  EXPECT_EQ(opened, QStringList{"login"});
  EXPECT_EQ(ui.content()->routes().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Widths, SignedOutSettings,
                         ::testing::Values(SignedOutSettingsCase{759, false},
                                           SignedOutSettingsCase{760, true}));

TEST(SettingsRoute, FollowsSignInWhileOpen) {
  ShellSession s;
  NavigatorKey key;
  ChatShellOptions options;
  options.transitionMs = 0;
  options.openers.openLogin = [] {};
  std::function<void()> signOut;
  options.buildSettingsPage = [&signOut](const AppDrawerValues& values) {
    signOut = values.onSignOut;
    auto* page = new QLabel("signed-in settings");
    page->setObjectName("signed-in-settings");
    return page;
  };
  ShellWindow ui(*s.session, key, options);
  ui.clickRail("Settings");
  QWidget* settings = ui.content()->currentRoute()->entry();
  EXPECT_NE(settings->findChild<QWidget*>("signed-out-settings"), nullptr);
  s.signIn();
  ASSERT_TRUE(test::waitUntil([&] { return settings->findChild<QWidget*>("signed-in-settings") != nullptr; }));
  ShellWindow::settle();
  EXPECT_EQ(settings->findChild<QWidget*>("signed-out-settings"), nullptr);
  // The route stayed; the rail still marks it.
  EXPECT_EQ(ui.content()->currentRoute()->entry(), settings);
  EXPECT_TRUE(ui.railButton("Settings")->isSelected());

  // The settings page's sign-out ends the session; the open route follows.
  ASSERT_TRUE(static_cast<bool>(signOut));
  signOut();
  ASSERT_TRUE(test::waitUntil([&] { return !s.session->isSignedIn(); }));
  ASSERT_TRUE(test::waitUntil([&] { return settings->findChild<QWidget*>("signed-out-settings") != nullptr; }));
  EXPECT_EQ(ui.content()->currentRoute()->entry(), settings);
}

TEST(ContentTransition, FadesUnlessMotionIsReduced) {
  ShellSession s;
  s.signIn();
  for (const bool reduced : {false, true}) {
    SCOPED_TRACE(reduced);
    NavigatorKey key;
    ChatShellOptions options;
    options.transitionMs = 200;
    ShellWindow ui(*s.session, key, options);
    ReducedMotion motion(reduced);
    motion.provide(ui.window.get());
    auto* page = new QLabel("page");
    ui.content()->pushRoute(page);
    EXPECT_EQ(page->graphicsEffect() != nullptr, !reduced);
    if (!reduced) {
      ASSERT_TRUE(test::waitUntil([&] { return page->graphicsEffect() == nullptr; }, 2000));
    }
  }
}

}  // namespace
}  // namespace vorlix
