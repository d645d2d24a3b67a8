// The screen lint over the real program: every screen and sheet the tour opens, at 1280x720 and
// 1440x900, light and dark, English and Chinese (each reached by a live switch on the open
// screen), and the grab right after a live theme and a live language switch against the same
// screen built fresh. Each way is kept as a screenshot named by screen, size, theme and
// language; the findings are printed as one table. Findings of an area marked clean fail.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QAbstractButton>
#include <QPushButton>
#include <QToolButton>
#include <QImage>
#include <QLabel>
#include <QPointer>

#include <cstdio>
#include <functional>
#include <optional>

#include "app/features/auth/login_page.h"
#include "app/features/auth/register_page.h"
#include "app/features/chat/chat_model_picker.h"
#include "app/features/launch/launch_gate.h"
#include "app/features/legal/ai_sharing.h"
#include "app/features/studio/desktop/studio_desktop_canvas.h"
#include "app/features/studio/tovaro/tovaro_media_page.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"
#include "app/platform/app_dialog.h"
#include "tests/e2e/tour_pages.h"
#include "tests/e2e/tour_support.h"
#include "tests/support/screen_lint.h"

namespace vorlix {
namespace {

using test::LintContext;
using test::LintFinding;
using test::TourApp;

QString fileSafe(QString name) {
  for (QChar& c : name) {
    if (!c.isLetterOrNumber()) c = QLatin1Char('-');
  }
  return name.toLower();
}

QWidget* visibleNamed(QWidget* root, const QString& name) {
  for (QWidget* w : root->findChildren<QWidget*>(name)) {
    if (test::shownOnScreen(w)) return w;
  }
  return nullptr;
}

// What the screen reads now has stopped changing (its data is in, its entrance has ended).
// What is shown and where: the readable texts and the place of every shown widget.
QStringList shownState(QWidget* root) {
  QStringList state = test::readableTexts(root);
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    const QRect r(w->mapTo(root, QPoint(0, 0)), w->size());
    state.append(QStringLiteral("%1 %2,%3 %4x%5").arg(w->objectName()).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()));
  }
  return state;
}

// Until the screen has come to rest: its texts and its layout stay the same between two looks
// (a slow build takes longer to relabel and lay out after a switch).
void settle(QWidget* root) {
  test::pumpEvents(300);
  // Providers' logos arrive on their own time: a grab while one still loads is not the screen.
  test::waitUntil([root] {
    for (const ProviderGlyph* glyph : root->window()->findChildren<ProviderGlyph*>()) {
      if (glyph->isVisible() && glyph->state() == ProviderGlyph::State::loading) return false;
    }
    return true;
  }, 5000);
  QStringList last = shownState(root);
  for (int i = 0; i < 40; ++i) {
    test::pumpEvents(200);
    QStringList now = shownState(root);
    if (now == last) return;
    last = std::move(now);
  }
}

// One screen or sheet of the tour.
struct LintedScreen {
  QString name;
  QString area;
  // Opens it afresh from wherever the tour stands (a sheet: from the screen under it).
  std::function<void()> open;
  // Closes a sheet before it is opened again; empty for a screen.
  std::function<void()> close;
  // The screen's own widgets (null: the whole window) and the window shown.
  std::function<QWidget*()> content;
  // Parts of the window that belong to another area than the screen's (the settings list
  // beside a settings entry's pane), innermost first.
  std::function<QList<std::pair<QWidget*, QString>>()> regions;
  bool sheet = false;
  bool checkSwitches = true;
  // The switch is compared on the sheet's own grab, not the window's: a sheet that opens beside
  // what was pressed lands elsewhere when the page under it is laid out in another language.
  bool switchOnContent = false;
  QStringList sidewaysScrolling;
};

struct Way {
  AppThemePreference theme;
  AppLocalePreference locale;
  const char* themeName;
  const char* localeName;
};

constexpr Way kWays[] = {{AppThemePreference::light, AppLocalePreference::english, "light", "en"},
                         {AppThemePreference::dark, AppLocalePreference::english, "dark", "en"},
                         {AppThemePreference::dark, AppLocalePreference::chinese, "dark", "zh"},
                         {AppThemePreference::light, AppLocalePreference::chinese, "light", "zh"}};
const QSize kSizes[] = {QSize(1440, 900), QSize(1280, 720)};

class LintTour {
 public:
  explicit LintTour(TourApp& tour) : tour_(tour) {}

  ~LintTour() { report(); }

  // The theme animates for 200 ms; the lint looks once it has ended.
  void switchTo(const Way& way, int settleMs = 350) {
    test::await(tour_.appearance().setThemePreference(way.theme));
    test::await(tour_.appearance().setLocalePreference(way.locale));
    test::pumpEvents(settleMs);
    settle(tour_.root());
  }

  LintContext contextFor(const LintedScreen& s, const QString& way, bool chinese) const {
    LintContext c;
    c.screen = s.name;
    c.way = way;
    c.area = s.area;
    c.content = s.content ? s.content() : nullptr;
    c.contentOnly = s.sheet;
    c.chinese = chinese;
    c.sidewaysScrolling = s.sidewaysScrolling;
    if (s.regions) c.regions = s.regions();
    return c;
  }

  QWidget* windowOf(const LintedScreen& s) const {
    QWidget* content = s.content ? s.content() : nullptr;
    return content ? content->window() : tour_.root();
  }

  void lint(const LintedScreen& s, const LintContext& c) { findings_.append(test::lintScreen(windowOf(s), c)); }

  // The screen (open now, light English) in every size and way; then the live switches.
  void visit(const LintedScreen& s) {
    SCOPED_TRACE(s.name.toStdString());
    if (!windowOf(s)) {
      ADD_FAILURE() << s.name.toStdString() << " is not shown";
      return;
    }
    const QDir shots = test::artifactsDir(QStringLiteral("e2e/lint"));
    for (const QSize size : kSizes) {
      tour_.root()->resize(size);
      settle(tour_.root());
      for (const Way& way : kWays) {
        switchTo(way);
        const QString name = QStringLiteral("%1x%2 %3 %4").arg(size.width()).arg(size.height()).arg(way.themeName, way.localeName);
        lint(s, contextFor(s, name, way.locale == AppLocalePreference::chinese));
        windowOf(s)->grab().save(shots.filePath(QStringLiteral("%1-%2x%3-%4-%5.png")
                                                    .arg(fileSafe(s.name))
                                                    .arg(size.width())
                                                    .arg(size.height())
                                                    .arg(way.themeName, way.localeName)));
      }
    }
    switchTo(kWays[0]);
    if (!s.checkSwitches || !s.open) return;
    // Right after a live switch against the same screen built fresh in that theme and language.
    const QString way = QStringLiteral("1280x720");
    auto compared = [&]() -> QWidget* {
      QWidget* content = s.switchOnContent && s.content ? s.content() : nullptr;
      return content ? content : windowOf(s);
    };
    auto reopen = [&] {
      if (s.close) s.close();
      s.open();
      settle(tour_.root());
    };
    // A screen that moves on by itself (a call whose audio drops, a job that ends) can show
    // another phase in the fresh grab than in the live one: a difference counts when every one
    // of three comparisons finds it, as a switch that missed something does.
    constexpr int kAttempts = 3;
    QList<LintFinding> theme;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (attempt > 0) switchTo(kWays[0]);
      reopen();
      switchTo(kWays[1], 500);
      const QImage liveDark = compared()->grab().toImage();
      reopen();
      const QImage freshDark = compared()->grab().toImage();
      theme = test::lintSwitch(compared(), liveDark, freshDark, contextFor(s, way + " dark en", false), QStringLiteral("theme"));
      if (theme.isEmpty()) break;
    }
    findings_.append(theme);
    QList<LintFinding> language;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (attempt > 0) {
        switchTo(kWays[1]);
        reopen();
      }
      switchTo(kWays[2], 500);
      const QImage liveChinese = compared()->grab().toImage();
      reopen();
      const QImage freshChinese = compared()->grab().toImage();
      language = test::lintSwitch(compared(), liveChinese, freshChinese, contextFor(s, way + " dark zh", true),
                                  QStringLiteral("language"));
      if (language.isEmpty()) break;
    }
    findings_.append(language);
    switchTo(kWays[0]);
    reopen();
  }

  void report() {
    const QList<LintFinding> folded = test::foldLintFindings(findings_);
    const QString table = test::lintFindingsTable(folded);
    const QString counts = test::lintCountsTable(folded);
    std::printf("\nscreen lint: %lld findings\n%s\n%s\n", qint64(folded.size()), qPrintable(counts), qPrintable(table));
    std::fflush(stdout);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QFile file(test::artifactsDir(QStringLiteral("e2e/lint"))
                   .filePath(QStringLiteral("findings-%1.md").arg(info ? QString::fromLatin1(info->name()) : QStringLiteral("tour"))));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write((counts + QLatin1Char('\n') + table).toUtf8());
    for (const LintFinding& f : folded) {
      if (test::lintAreaClean(f.area)) {
        ADD_FAILURE() << "clean area " << f.area.toStdString() << ", " << f.screen.toStdString() << " (" << f.way.toStdString()
                      << "): " << f.widget.toStdString() << ": " << test::lintRuleName(f.rule).toStdString() << ": "
                      << f.detail.toStdString();
      }
    }
  }

 private:
  TourApp& tour_;
  QList<LintFinding> findings_;
};

// The area of each rail destination and settings entry.
QString railArea(const QString& label) {
  static const std::map<QString, QString> table{
      {QStringLiteral("Generate Images"), QStringLiteral("image")},
      {QStringLiteral("Create Videos"), QStringLiteral("video")},
      {QStringLiteral("Drama Studio"), QStringLiteral("studio")},
      {QStringLiteral("Storage"), QStringLiteral("storage")},
      {QStringLiteral("Marketplace"), QStringLiteral("marketplace")},
      {QStringLiteral("Subscription management"), QStringLiteral("billing")},
      {QStringLiteral("AI Development"), QStringLiteral("ai-development")},
  };
  const auto found = table.find(label);
  return found == table.end() ? fileSafe(label) : found->second;
}

QString settingsArea(const QString& destination) {
  static const std::map<QString, QString> table{
      {QStringLiteral("plan"), QStringLiteral("billing")},         {QStringLiteral("billing"), QStringLiteral("billing")},
      {QStringLiteral("usage"), QStringLiteral("billing")},        {QStringLiteral("appearance"), QStringLiteral("settings")},
      {QStringLiteral("cache"), QStringLiteral("settings")},       {QStringLiteral("account"), QStringLiteral("account")},
      {QStringLiteral("help"), QStringLiteral("support")},         {QStringLiteral("dashboard"), QStringLiteral("dashboard")},
      {QStringLiteral("developer"), QStringLiteral("developer")},  {QStringLiteral("referral"), QStringLiteral("referral")},
      {QStringLiteral("sharing"), QStringLiteral("legal")},        {QStringLiteral("memberQuotas"), QStringLiteral("organization")},
      {QStringLiteral("auditLog"), QStringLiteral("organization")},
  };
  const auto found = table.find(destination);
  return found == table.end() ? destination : found->second;
}

QWidget* contentNavigator(TourApp& tour) { return tour.shell() ? tour.shell()->contentNavigator() : nullptr; }

LintedScreen railScreen(TourApp& tour, const QString& label) {
  LintedScreen s;
  s.name = label;
  s.area = railArea(label);
  s.open = [&tour, label] {
    tour.backToChat();
    test::drive::click(tour.railButton(label));
    // The expected texts are English; in Chinese the tour waits for the page to settle instead.
    if (!tour.appearance().usesChinese()) {
      test::waitUntil([&] { return test::showsAll(tour.root(), test::railExpectation(label)); }, 10000);
    }
  };
  s.content = [&tour] { return contentNavigator(tour); };
  return s;
}

bool openSettings(TourApp& tour) {
  tour.backToChat();
  test::drive::click(tour.railButton(QStringLiteral("Settings")));
  return test::waitUntil([&] {
    for (QWidget* w : tour.root()->findChildren<QWidget*>()) {
      if (w->objectName().startsWith(QStringLiteral("settings-entry-")) && test::shownOnScreen(w)) return true;
    }
    return false;
  }, 10000);
}

LintedScreen settingsScreen(TourApp& tour, const QString& destination) {
  LintedScreen s;
  s.name = QStringLiteral("settings-") + destination;
  s.area = settingsArea(destination);
  s.open = [&tour, destination] {
    openSettings(tour);
    QWidget* tile = nullptr;
    if (!test::waitUntil([&] { return (tile = visibleNamed(tour.root(), QStringLiteral("settings-entry-") + destination)) != nullptr; })) return;
    test::drive::scrollIntoView(tile);
    test::drive::click(tile);
    const auto expected = test::settingsExpectations().find(destination);
    if (expected != test::settingsExpectations().end() && !tour.appearance().usesChinese()) {
      test::waitUntil([&] { return test::showsAll(tour.root(), expected->second); }, 10000);
    }
  };
  s.content = [&tour] {
    QWidget* pane = visibleNamed(tour.root(), QStringLiteral("settings-detail-pane"));
    return pane ? pane : contentNavigator(tour);
  };
  // The settings list beside the pane is the settings page's own.
  s.regions = [&tour] {
    return QList<std::pair<QWidget*, QString>>{{visibleNamed(tour.root(), QStringLiteral("settings-menu-pane")), QStringLiteral("settings")}};
  };
  return s;
}

// The frame of the dialog shown now.
QWidget* openDialogFrame(QWidget* root) {
  for (AppDialogFrame* frame : root->findChildren<AppDialogFrame*>()) {
    if (test::shownOnScreen(frame)) return frame;
  }
  return nullptr;
}

// Closes the dialogs shown, one Escape each, as a person leaves them.
void closeOpenDialogs(QWidget* root) {
  for (int i = 0; i < 4 && openDialogFrame(root); ++i) {
    test::drive::keys(QStringLiteral("Escape"));
    test::waitUntil([&] { return openDialogFrame(root) == nullptr; }, 2000);
  }
}

// A sheet opened by pressing `opener` on the screen under it, closed with Escape.
LintedScreen dialogSheet(TourApp& tour, const QString& name, const QString& opener, const QString& cancel) {
  LintedScreen s;
  s.name = name;
  s.area = QStringLiteral("sheets");
  s.sheet = true;
  s.close = [&tour, cancel] {
    if (QWidget* button = visibleNamed(tour.root(), cancel)) {
      test::drive::click(button);
    } else if (openDialogFrame(tour.root())) {
      test::drive::keys(QStringLiteral("Escape"));
    }
    test::waitUntil([&] { return openDialogFrame(tour.root()) == nullptr && !visibleNamed(tour.root(), cancel); });
  };
  s.open = [&tour, opener, close = s.close] {
    close();
    QWidget* button = nullptr;
    if (!test::waitUntil([&] { return (button = visibleNamed(tour.root(), opener)) != nullptr; })) return;
    test::drive::scrollIntoView(button);
    test::drive::click(button);
    test::waitUntil([&] { return openDialogFrame(tour.root()) != nullptr; });
  };
  s.content = [&tour] { return openDialogFrame(tour.root()); };
  return s;
}

// Launch, sign-in, the single sign-on sharing details and registration, signed out.
TEST(LintTourTest, SignedOutScreens) {
  // A launch animation that stays long enough to be looked at.
  TourApp tour(DrevikApp::Timing{12000, 20, 20000});
  ASSERT_TRUE(tour.started());
  LintTour lint(tour);
  {
    LintedScreen launch;
    launch.name = QStringLiteral("launch");
    launch.area = QStringLiteral("launch");
    launch.checkSwitches = false;
    launch.content = [&] { return static_cast<QWidget*>(tour.root()->findChild<LaunchGate*>()); };
    if (test::waitUntil([&] { return launch.content() && test::shownOnScreen(launch.content()); }, 5000)) {
      test::pumpEvents(200);
      lint.visit(launch);
    } else {
      std::printf("the launch screen had gone before the lint looked\n");
    }
  }
  ASSERT_TRUE(test::waitUntil([&] { return tour.railButton(QStringLiteral("Login")) != nullptr; }, 20000));
  tour.railButton(QStringLiteral("Settings"));

  LintedScreen login;
  login.name = QStringLiteral("sign-in");
  login.area = QStringLiteral("auth");
  login.content = [&] { return static_cast<QWidget*>(tour.root()->findChild<LoginPage*>()); };
  login.open = [&] {
    if (QWidget* back = visibleNamed(tour.root(), QStringLiteral("login.back"))) {
      test::drive::click(back);
      test::waitUntil([&] { return !login.content() || !test::shownOnScreen(login.content()); });
    }
    test::drive::click(tour.railButton(QStringLiteral("Login")));
    test::waitUntil([&] { return login.content() && test::shownOnScreen(login.content()); });
  };
  login.open();
  settle(tour.root());
  lint.visit(login);

  // The single sign-on sharing details, pushed over the sign-in page.
  LintedScreen sharing;
  sharing.name = QStringLiteral("sign-in-sharing-details");
  sharing.area = QStringLiteral("legal");
  sharing.checkSwitches = false;
  sharing.content = [&] { return static_cast<QWidget*>(tour.root()->findChild<AiSharingPage*>()); };
  if (QWidget* details = visibleNamed(tour.root(), QStringLiteral("login.sso-sharing-details"))) {
    test::drive::click(details);
    if (test::waitUntil([&] { return sharing.content() && test::shownOnScreen(sharing.content()); })) {
      settle(tour.root());
      lint.visit(sharing);
      QWidget* back = nullptr;
      for (const QString name : {QStringLiteral("app-bar-back"), QStringLiteral("ai-sharing-not-now"), QStringLiteral("auth.back")}) {
        if (!back) back = visibleNamed(sharing.content(), name);
      }
      if (back) test::drive::click(back);
      else test::drive::keys(QStringLiteral("Escape"));
      test::waitUntil([&] { return !sharing.content() || !test::shownOnScreen(sharing.content()); });
    }
  }
  if (!login.content() || !test::shownOnScreen(login.content())) login.open();

  LintedScreen registration;
  registration.name = QStringLiteral("registration");
  registration.area = QStringLiteral("auth");
  registration.checkSwitches = false;  // the page has no way back but its form
  registration.content = [&]() -> QWidget* { return visibleNamed(tour.root(), QStringLiteral("register.page")); };
  settle(tour.root());
  QWidget* create = visibleNamed(tour.root(), QStringLiteral("login.create-account"));
  ASSERT_NE(create, nullptr);
  test::drive::scrollIntoView(create);
  test::drive::click(create);
  // The page is pushed over the sign-in page; the whole window is looked at (its rail is the shell's).
  test::waitUntil([&] { return !login.content() || !test::shownOnScreen(login.content()); }, 5000);
  settle(tour.root());
  lint.visit(registration);
}

// The chat and the first rail destinations.
TEST(LintTourTest, ChatAndCreationDestinations) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  ASSERT_TRUE(tour.signIn());
  LintTour lint(tour);
  for (const QString& label : tour.railLabels()) tour.railButton(label);  // kept for the tour in Chinese
  tour.railButton(QStringLiteral("Settings"));
  LintedScreen chat;
  chat.name = QStringLiteral("chat");
  chat.area = QStringLiteral("chat");
  chat.content = [&] { return contentNavigator(tour); };
  chat.open = [&] { tour.backToChat(); };
  settle(tour.root());
  lint.visit(chat);
  // The composer's "Add content" and model sheets, over the chat.
  for (const auto& [name, opener] : {std::pair{QStringLiteral("chat-add-content"), QStringLiteral("chat-page-attach")},
                                     std::pair{QStringLiteral("chat-model-sheet"), QStringLiteral("chat-page-model-picker")}}) {
    LintedScreen sheet = dialogSheet(tour, name, opener, QStringLiteral("desktop-modal-close"));
    sheet.area = QStringLiteral("chat");
    sheet.open();
    settle(tour.root());
    lint.visit(sheet);
    sheet.close();
  }
  for (const QString label : {QStringLiteral("Generate Images"), QStringLiteral("Create Videos"), QStringLiteral("Drama Studio")}) {
    LintedScreen s = railScreen(tour, label);
    s.open();
    settle(tour.root());
    lint.visit(s);
  }
}

TEST(LintTourTest, OtherRailDestinations) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  ASSERT_TRUE(tour.signIn());
  LintTour lint(tour);
  for (const QString& label : tour.railLabels()) tour.railButton(label);  // kept for the tour in Chinese
  tour.railButton(QStringLiteral("Settings"));
  for (const QString label : {QStringLiteral("Storage"), QStringLiteral("Marketplace"), QStringLiteral("Subscription management"),
                              QStringLiteral("AI Development")}) {
    if (!tour.railButton(label)) {
      ADD_FAILURE() << label.toStdString() << " is not on the rail";
      continue;
    }
    LintedScreen s = railScreen(tour, label);
    s.open();
    settle(tour.root());
    lint.visit(s);
  }
}

// The settings page, account settings with a legal document, and the shared dialogs they open.
TEST(LintTourTest, SettingsAccountLegalAndDialogs) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  ASSERT_TRUE(tour.signIn());
  LintTour lint(tour);
  for (const QString& label : tour.railLabels()) tour.railButton(label);  // kept for the tour in Chinese
  tour.railButton(QStringLiteral("Settings"));
  for (const QString destination : {QStringLiteral("appearance"), QStringLiteral("account"), QStringLiteral("cache")}) {
    LintedScreen s = settingsScreen(tour, destination);
    s.open();
    settle(tour.root());
    lint.visit(s);
  }
  // The clear-cache confirmation over the cache entry.
  {
    LintedScreen cache = settingsScreen(tour, QStringLiteral("cache"));
    cache.open();
    LintedScreen sheet = dialogSheet(tour, QStringLiteral("clear-cache-dialog"), QStringLiteral("app-drawer-cache-tile"),
                                     QStringLiteral("app-drawer-cancel-clear-cache-button"));
    sheet.open();
    settle(tour.root());
    lint.visit(sheet);
    sheet.close();
  }
  // The terms from account settings.
  {
    LintedScreen terms;
    terms.name = QStringLiteral("legal-terms");
    terms.area = QStringLiteral("legal");
    terms.content = [&] { return contentNavigator(tour); };
    terms.open = [&] {
      settingsScreen(tour, QStringLiteral("account")).open();
      if (QWidget* tile = visibleNamed(tour.root(), QStringLiteral("app-drawer-terms-tile"))) {
        test::drive::scrollIntoView(tile);
        test::drive::click(tile);
      }
    };
    terms.open();
    settle(tour.root());
    lint.visit(terms);
  }
  // Signing out asks first.
  {
    openSettings(tour);
    LintedScreen sheet = dialogSheet(tour, QStringLiteral("sign-out-dialog"), QStringLiteral("app-drawer-sign-out-tile"),
                                     QStringLiteral("app-drawer-cancel-sign-out-button"));
    sheet.open();
    settle(tour.root());
    if (openDialogFrame(tour.root())) {
      lint.visit(sheet);
      sheet.close();
    } else {
      std::printf("signing out asked nothing\n");
    }
  }
}

// The settings entries of the feature areas, half of them (`part` 0 or 1) in each test.
void lintFeatureSettings(int part) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  ASSERT_TRUE(tour.signIn());
  LintTour lint(tour);
  for (const QString& label : tour.railLabels()) tour.railButton(label);  // kept for the tour in Chinese
  tour.railButton(QStringLiteral("Settings"));
  ASSERT_TRUE(openSettings(tour));
  QStringList destinations;
  for (QWidget* w : tour.root()->findChildren<QWidget*>()) {
    const QString name = w->objectName();
    if (name.startsWith(QStringLiteral("settings-entry-")) && w->isVisible()) {
      const QString d = name.mid(QStringLiteral("settings-entry-").size());
      if (d != QStringLiteral("appearance") && d != QStringLiteral("account") && d != QStringLiteral("cache") &&
          !destinations.contains(d)) {
        destinations.append(d);
      }
    }
  }
  ASSERT_FALSE(destinations.isEmpty());
  for (int i = part; i < destinations.size(); i += 2) {
    LintedScreen s = settingsScreen(tour, destinations[i]);
    s.open();
    settle(tour.root());
    lint.visit(s);
  }
}

// The developer hub's other two sections (a press on their tab, the tab column with the API
// keys' own tabs) and the integration guide its book icon opens.
TEST(LintTourTest, DeveloperHubSectionsAndTheGuide) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  ASSERT_TRUE(tour.signIn());
  LintTour lint(tour);
  tour.railButton(QStringLiteral("Settings"));
  auto section = [&tour](const QString& name, const QString& tab, const QString& shows) {
    LintedScreen s = settingsScreen(tour, QStringLiteral("developer"));
    s.name = name;
    s.open = [&tour, open = s.open, tab, shows] {
      open();
      QWidget* button = nullptr;
      if (!test::waitUntil([&] { return (button = visibleNamed(tour.root(), tab)) != nullptr; })) return;
      test::drive::click(button);
      test::waitUntil([&] { return visibleNamed(tour.root(), shows) != nullptr; }, 10000);
    };
    return s;
  };
  for (const LintedScreen& s : {section(QStringLiteral("developer-api-keys"), QStringLiteral("developer-api-keys-tab"),
                                        QStringLiteral("api-key-cards")),
                                section(QStringLiteral("developer-models"), QStringLiteral("developer-models-tab"),
                                        QStringLiteral("developer-models-count"))}) {
    LintedScreen screen = s;
    screen.open();
    settle(tour.root());
    lint.visit(screen);
  }
  LintedScreen guide = settingsScreen(tour, QStringLiteral("developer"));
  guide.name = QStringLiteral("developer-guide");
  // The docs browser around the guide is an area of its own.
  guide.area = QStringLiteral("developer docs");
  guide.regions = {};
  guide.open = [&tour, open = guide.open] {
    open();
    QWidget* book = nullptr;
    if (!test::waitUntil([&] { return (book = visibleNamed(tour.root(), QStringLiteral("developer-docs-button"))) != nullptr; })) return;
    test::drive::click(book);
    test::waitUntil([&] { return visibleNamed(tour.root(), QStringLiteral("devdocs-guide-data")) != nullptr; }, 10000);
  };
  guide.content = [&tour] { return contentNavigator(tour); };
  guide.open();
  settle(tour.root());
  lint.visit(guide);
}

// The studio's ways in for the tours below: the hub's creation cards, a story project's stage.
struct StudioTour {
  TourApp& tour;
  QWidget* root;
  LintTour& lint;

  // A dialog that Escape does not close is left by its own cancel control.
  void closeDialogs() const {
    for (int i = 0; i < 4 && openDialogFrame(root); ++i) {
      QWidget* cancel = nullptr;
      for (const QString name : {QStringLiteral("studio-creation-cancel"), QStringLiteral("studio-binding-cancel"),
                                 QStringLiteral("studio-delete-cancel")}) {
        if (!cancel) cancel = test::tourShown(root, name);
      }
      if (cancel) test::drive::click(cancel);
      else test::drive::keys(QStringLiteral("Escape"));
      test::waitUntil([&] { return openDialogFrame(root) == nullptr; }, 2000);
    }
  }
  // The hub, with no dialog over it.
  void openHub() const {
    closeDialogs();
    railScreen(tour, QStringLiteral("Drama Studio")).open();
  }
  // The hub's card of that title, pressed.
  void openCreation(const QString& title) const {
    openHub();
    QWidget* card = nullptr;
    test::waitUntil([&] {
      for (QLabel* l : root->findChildren<QLabel*>(QStringLiteral("studio-creation-title"))) {
        if (l->text() == title && test::shownOnScreen(l)) {
          for (QWidget* p = l->parentWidget(); p; p = p->parentWidget()) {
            if (p->objectName().startsWith(QLatin1String("studio-project-")) || p->objectName().startsWith(QLatin1String("studio-canvas-"))) {
              card = p;
              return true;
            }
          }
        }
      }
      return false;
    }, 10000);
    if (!card) return;
    test::drive::scrollIntoView(card);
    test::drive::click(card);
  }
  // The first AI request asks for the sharing consent: allowed, as a person does once.
  void allowSharing() const {
    test::pumpEvents(200);
    if (QWidget* allow = test::tourShown(root, QStringLiteral("ai-sharing-allow"))) {
      test::drive::click(allow);
      test::waitUntil([this] { return !test::tourShown(root, QStringLiteral("ai-sharing-allow")); }, 5000);
    }
  }
  // "Harbor Lights" at one of its stages, loaded.
  std::function<void()> storyStage(const QString& stage) const {
    return [this, stage] {
      openCreation(QStringLiteral("Harbor Lights"));
      QWidget* tab = test::tourWaitShown(root, QStringLiteral("studio-story-stage-") + stage);
      if (!tab) return;
      allowSharing();
      test::drive::click(tab);
      if (stage != QLatin1String("script")) {
        test::tourWaitShown(root, QStringLiteral("studio-workflow-") + stage);
        test::waitUntil([this] { return !test::tourShown(root, QStringLiteral("studio-workflow-spinner")); }, 10000);
      }
      allowSharing();
    };
  }
  // Presses the shown control of that name and waits for a dialog (of that name, when given).
  void pressForDialog(const QString& opener, const QString& dialog = {}) const {
    if (QWidget* button = test::tourWaitShown(root, opener)) {
      test::drive::scrollIntoView(button);
      test::drive::click(button);
    }
    test::waitUntil([&] { return openDialogFrame(root) != nullptr && (dialog.isEmpty() || test::tourShown(root, dialog)); }, 10000);
  }
  void visit(LintedScreen s) const {
    s.area = QStringLiteral("studio");
    if (!s.content) s.content = [this] { return contentNavigator(tour); };
    s.open();
    settle(root);
    lint.visit(s);
    if (s.close) s.close();
  }
};

// The studio's story page with its workflow sections and record editor, and the canvas editor
// with its node panel, opened from the hub's recent creations.
TEST(LintTourTest, StudioStoryPageAndCanvas) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  ASSERT_TRUE(tour.signIn());
  LintTour lint(tour);
  for (const QString& label : tour.railLabels()) tour.railButton(label);  // kept for the tour in Chinese
  tour.railButton(QStringLiteral("Settings"));
  QWidget* root = tour.root();
  const StudioTour studio{tour, root, lint};
  auto closeDialogs = [&studio] { studio.closeDialogs(); };
  auto openCreation = [&studio](const QString& title) { studio.openCreation(title); };
  auto storyStage = [&studio](const QString& stage) { return studio.storyStage(stage); };
  auto visit = [&studio](LintedScreen s) { studio.visit(std::move(s)); };

  for (const QString stage : {QStringLiteral("script"), QStringLiteral("assets"), QStringLiteral("storyboard"), QStringLiteral("film")}) {
    LintedScreen s;
    s.name = QStringLiteral("studio-story-") + stage;
    s.open = storyStage(stage);
    visit(s);
  }
  // The shot group's record editor over the storyboard section.
  {
    LintedScreen s;
    s.name = QStringLiteral("studio-record-editor");
    s.sheet = true;
    // The editor opens beside the button pressed, and the tour's press lands where the button
    // lies in each language's layout: a fresh grab puts the same dialog a few pixels elsewhere.
    // Every way is still linted after its live switch.
    s.checkSwitches = false;
    s.close = closeDialogs;
    s.open = [&, root] {
      storyStage(QStringLiteral("storyboard"))();
      if (QWidget* edit = test::tourWaitShown(root, QStringLiteral("studio-workflow-edit-group"))) {
        test::drive::scrollIntoView(edit);
        test::drive::click(edit);
      }
      test::waitUntil([root] { return openDialogFrame(root) != nullptr; }, 10000);
    };
    s.content = [root] { return openDialogFrame(root); };
    visit(s);
  }
  // The canvas editor, and its node panel opened by a tap on a card.
  {
    LintedScreen s;
    s.name = QStringLiteral("studio-canvas");
    s.open = [&, root] {
      openCreation(QStringLiteral("Mood board"));
      test::waitUntil([root] { return test::tourShown(root, QStringLiteral("studio-canvas-count")) != nullptr; }, 10000);
    };
    visit(s);
  }
  {
    LintedScreen s;
    s.name = QStringLiteral("studio-canvas-node-panel");
    s.sheet = true;
    s.close = closeDialogs;
    s.open = [&, root] {
      openCreation(QStringLiteral("Mood board"));
      // The "Idea" card, near the top of the view and clear of the footer.
      QWidget* card = nullptr;
      test::waitUntil([&] { return (card = test::tourShown(root, QStringLiteral("studio-canvas-node-node-idea"))) != nullptr; },
                      10000);
      if (!card) return;
      test::drive::click(card, QPoint(20, card->height() - 10));
      test::waitUntil([root] { return openDialogFrame(root) != nullptr; }, 10000);
    };
    s.content = [root] { return openDialogFrame(root); };
    visit(s);
  }
}

// The studio's dialogs: the hub's new story project, its canvas template chooser and new canvas,
// the deletion of a recent creation, and a storyboard shot group's asset bindings.
TEST(LintTourTest, StudioCreationAndBindingDialogs) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  ASSERT_TRUE(tour.signIn());
  LintTour lint(tour);
  for (const QString& label : tour.railLabels()) tour.railButton(label);  // kept for the tour in Chinese
  tour.railButton(QStringLiteral("Settings"));
  QWidget* root = tour.root();
  const StudioTour studio{tour, root, lint};
  auto dialogScreen = [&](const QString& name, std::function<void()> open) {
    LintedScreen s;
    s.name = name;
    s.sheet = true;
    s.close = [&studio] { studio.closeDialogs(); };
    s.open = std::move(open);
    s.content = [root] { return openDialogFrame(root); };
    s.switchOnContent = true;
    return s;
  };
  studio.visit(dialogScreen(QStringLiteral("studio-new-story-dialog"), [&studio] {
    studio.openHub();
    studio.pressForDialog(QStringLiteral("studio-create-story"), QStringLiteral("studio-creation-dialog"));
  }));
  studio.visit(dialogScreen(QStringLiteral("studio-canvas-template-chooser"), [&studio] {
    studio.openHub();
    studio.pressForDialog(QStringLiteral("studio-create-canvas"), QStringLiteral("studio-template-chooser"));
  }));
  studio.visit(dialogScreen(QStringLiteral("studio-new-canvas-dialog"), [&studio] {
    studio.openHub();
    studio.pressForDialog(QStringLiteral("studio-create-canvas"), QStringLiteral("studio-template-chooser"));
    studio.pressForDialog(QStringLiteral("studio-template-video_recreation"), QStringLiteral("studio-creation-dialog"));
  }));
  // A recent creation's delete button, of a canvas and of a story project.
  for (const QString kind : {QStringLiteral("canvas"), QStringLiteral("project")}) {
    studio.visit(dialogScreen(QStringLiteral("studio-delete-%1-dialog").arg(kind), [&studio, root, kind] {
      studio.openHub();
      QWidget* remove = nullptr;
      test::waitUntil([&] {
        for (QWidget* w : root->findChildren<QWidget*>()) {
          if (w->objectName().startsWith(QStringLiteral("studio-delete-%1-").arg(kind)) && test::shownOnScreen(w)) {
            remove = w;
            return true;
          }
        }
        return false;
      }, 10000);
      if (!remove) return;
      test::drive::scrollIntoView(remove);
      test::drive::click(remove);
      test::waitUntil([&] { return test::tourShown(root, QStringLiteral("studio-delete-dialog")) != nullptr; }, 10000);
    }));
  }
  studio.visit(dialogScreen(QStringLiteral("studio-bindings-dialog"), [&studio] {
    studio.storyStage(QStringLiteral("storyboard"))();
    studio.pressForDialog(QStringLiteral("studio-workflow-edit-bindings"), QStringLiteral("studio-bindings-dialog"));
  }));
}

// Short drama's screens beyond its workspace decks: the new-project form, the "More actions"
// sheet, media delivery, a task's media, a character's costume, look and voice tools and the
// full-screen script editor.
TEST(LintTourTest, ShortDramaFormsSheetsAndPushedPages) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  ASSERT_TRUE(tour.signIn());
  LintTour lint(tour);
  for (const QString& label : tour.railLabels()) tour.railButton(label);  // kept for the tour in Chinese
  tour.railButton(QStringLiteral("Settings"));
  QWidget* root = tour.root();
  auto closeDialogs = [root] { closeOpenDialogs(root); };
  auto press = [root](const QString& name) {
    QWidget* target = nullptr;
    if (!test::waitUntil([&] { return (target = test::tourShown(root, name)) != nullptr && target->isEnabled(); }, 10000)) {
      return false;
    }
    test::drive::scrollIntoView(target);
    test::drive::click(target);
    return true;
  };
  // The project list, from the studio hub's entry.
  auto openList = [&tour, root, closeDialogs, press] {
    closeDialogs();
    railScreen(tour, QStringLiteral("Drama Studio")).open();
    press(QStringLiteral("studio-open-tovaro"));
    test::tourWaitShown(root, QStringLiteral("tovaro-projects"));
    test::waitUntil([root] { return test::tourShown(root, QStringLiteral("tovaro-project-title")) != nullptr; }, 10000);
  };
  // The first AI request asks for the sharing consent: allowed, as a person does once.
  auto allowSharing = [root] {
    test::pumpEvents(300);
    if (QWidget* allow = test::tourShown(root, QStringLiteral("ai-sharing-allow"))) {
      test::drive::click(allow);
      test::waitUntil([root] { return !test::tourShown(root, QStringLiteral("ai-sharing-allow")); }, 5000);
    }
  };
  // The workspace of the demo project of that title, idle.
  auto openProject = [root, openList, allowSharing](const QString& title) {
    openList();
    QWidget* card = nullptr;
    test::waitUntil([&] {
      for (QLabel* l : root->findChildren<QLabel*>(QStringLiteral("tovaro-project-title"))) {
        if (l->text() != title || !l->isVisible()) continue;
        for (QWidget* p = l->parentWidget(); p; p = p->parentWidget()) {
          if (p->objectName().startsWith(QLatin1String("tovaro-project-"))) {
            card = p;
            return true;
          }
        }
      }
      // Not on the first page: the next one, as a person asks for it.
      if (QWidget* more = test::tourShown(root, QStringLiteral("tovaro-load-more")); more && more->isEnabled()) {
        test::drive::scrollIntoView(more);
        test::drive::click(more);
      }
      return false;
    }, 15000);
    if (!card) return;
    test::drive::scrollIntoView(card);
    test::drive::click(card);
    test::waitUntil([root] { return test::tourShown(root, QStringLiteral("tovaro-projects")) == nullptr; }, 10000);
    test::tourWaitShown(root, QStringLiteral("tovaro-nav-stage-0"));
    test::waitUntil([root] {
      for (TovaroWorkspacePage* page : root->findChildren<TovaroWorkspacePage*>()) {
        if (test::shownOnScreen(page) && !page->state().loading && !page->state().busy) return true;
      }
      return false;
    }, 10000);
    allowSharing();
  };
  auto visit = [&](LintedScreen s) {
    s.area = QStringLiteral("short drama");
    if (!s.content) s.content = [&tour] { return contentNavigator(tour); };
    s.open();
    settle(root);
    lint.visit(s);
    if (s.close) s.close();
  };

  {
    LintedScreen s;
    s.name = QStringLiteral("short-drama-new-project");
    s.open = [&] {
      openList();
      press(QStringLiteral("tovaro-create"));
      test::tourWaitShown(root, QStringLiteral("tovaro-create-submit"));
    };
    visit(s);
  }
  {
    LintedScreen s;
    s.name = QStringLiteral("short-drama-more-actions");
    s.sheet = true;
    // Its version picker with it: switched live, the sheet is compared with one opened afresh.
    s.switchOnContent = true;
    s.close = closeDialogs;
    s.open = [&] {
      openProject(QStringLiteral("Moonlit Inn"));
      // The sheet opens from the bar under a stage's deck.
      press(QStringLiteral("tovaro-nav-stage-0"));
      press(QStringLiteral("tovaro-more-actions"));
      test::waitUntil([root] { return openDialogFrame(root) != nullptr; }, 10000);
      test::tourWaitShown(root, QStringLiteral("tovaro-open-delivery"));
    };
    s.content = [root] { return openDialogFrame(root); };
    visit(s);
  }
  {
    LintedScreen s;
    s.name = QStringLiteral("short-drama-delivery");
    s.open = [&] {
      openProject(QStringLiteral("Moonlit Inn"));
      // The sheet opens from the bar under a stage's deck.
      press(QStringLiteral("tovaro-nav-stage-0"));
      press(QStringLiteral("tovaro-more-actions"));
      press(QStringLiteral("tovaro-open-delivery"));
      test::tourWaitShown(root, QStringLiteral("tovaro-delivery-action"));
      test::waitUntil([root] { return test::tourShown(root, QStringLiteral("tovaro-delivery-progress")) == nullptr; }, 10000);
    };
    visit(s);
  }
  {
    LintedScreen s;
    s.name = QStringLiteral("short-drama-media");
    s.open = [&] {
      openProject(QStringLiteral("The Jade Courier"));
      press(QStringLiteral("tovaro-project-tasks"));
      QWidget* preview = nullptr;
      test::waitUntil([&] {
        for (QWidget* w : root->findChildren<QPushButton*>()) {
          if (w->objectName().startsWith(QLatin1String("tovaro-task-preview-")) && test::shownOnScreen(w) && w->isEnabled()) {
            preview = w;
            return true;
          }
        }
        return false;
      }, 10000);
      if (!preview) return;
      test::drive::scrollIntoView(preview);
      test::drive::click(preview);
      test::tourWaitShown(root, QStringLiteral("tovaro-media-page"));
      test::waitUntil([root] {
        for (TovaroMediaPage* page : root->findChildren<TovaroMediaPage*>()) {
          if (test::shownOnScreen(page) && !page->loading() && !page->downloading()) return true;
        }
        return false;
      }, 10000);
    };
    visit(s);
  }
  {
    LintedScreen s;
    s.name = QStringLiteral("short-drama-costume-look-voice");
    s.open = [&] {
      openProject(QStringLiteral("Costume Hall"));
      press(QStringLiteral("tovaro-nav-characters"));
      allowSharing();
      test::waitUntil([root] {
        for (QWidget* w : root->findChildren<QToolButton*>()) {
          if (w->objectName().endsWith(QLatin1String(":toggle")) && test::shownOnScreen(w)) return true;
        }
        return false;
      }, 10000);
      allowSharing();
      // The first character's costume and voice sections, opened.
      for (const QString& prefix : {QStringLiteral("tovaro-costume-tools:"), QStringLiteral("tovaro-character-voice:")}) {
        for (QToolButton* toggle : root->findChildren<QToolButton*>()) {
          if (toggle->objectName().startsWith(prefix) && toggle->objectName().endsWith(QLatin1String(":toggle")) &&
              toggle->isVisible()) {
            if (!toggle->isChecked() && !openDialogFrame(root)) {
              test::drive::scrollIntoView(toggle);
              test::drive::click(toggle);
            }
            break;
          }
        }
      }
      test::waitUntil([root] { return test::tourShown(root, QStringLiteral("tovaro-add-costume")) != nullptr; }, 10000);
      allowSharing();
      // Back to the card's top: where opening the sections scrolled to depends on the language's
      // layout, and a live switch keeps the place the person had.
      if (QWidget* add = test::tourShown(root, QStringLiteral("tovaro-add-costume"))) {
        for (QWidget* w = add->parentWidget(); w; w = w->parentWidget()) {
          auto* area = qobject_cast<QAbstractScrollArea*>(w);
          if (!area || area->verticalScrollBar()->maximum() == 0) continue;
          for (int i = 0; i < 40 && area->verticalScrollBar()->value() > 0; ++i) test::drive::wheel(area->viewport(), 5);
          break;
        }
      }
      settle(root);
    };
    visit(s);
  }
  {
    LintedScreen s;
    s.name = QStringLiteral("short-drama-fullscreen-editor");
    s.open = [&] {
      openProject(QStringLiteral("Moonlit Inn"));
      press(QStringLiteral("tovaro-nav-stage-0"));
      press(QStringLiteral("tovaro-script-expand"));
      test::tourWaitShown(root, QStringLiteral("tovaro-script-fullscreen"));
    };
    visit(s);
  }
}

TEST(LintTourTest, SettingsEntriesOfTheFeatureAreasFirstHalf) { lintFeatureSettings(0); }
TEST(LintTourTest, SettingsEntriesOfTheFeatureAreasSecondHalf) { lintFeatureSettings(1); }

// The chat's views beyond its composer sheets, and the object scanner and the voice
// conversation opened from its "Add content" sheet.
TEST(LintTourTest, ChatViewsScannerAndVoice) {
  TourApp tour;
  ASSERT_TRUE(tour.started());
  ASSERT_TRUE(tour.signIn());
  LintTour lint(tour);
  for (const QString& label : tour.railLabels()) tour.railButton(label);  // kept for the tour in Chinese
  tour.railButton(QStringLiteral("Settings"));
  QWidget* root = tour.root();
  auto closeDialogs = [root] { closeOpenDialogs(root); };
  // A page pushed over the chat, left by its own close control.
  auto leave = [root](const QString& closeControl) {
    return [root, closeControl] {
      if (QWidget* close = test::tourShown(root, closeControl)) {
        test::drive::click(close);
        test::waitUntil([&] { return !test::tourShown(root, closeControl); }, 10000);
      }
    };
  };
  auto shownPage = [root](const QString& name) { return [root, name] { return test::tourShown(root, name); }; };
  auto visitNamed = [&](LintedScreen s, const QString& area) {
    s.area = area;
    s.open();
    settle(root);
    lint.visit(s);
    if (s.close) s.close();
  };

  // The prompt samples of a new chat's "Add content" sheet.
  {
    LintedScreen s;
    s.name = QStringLiteral("chat-prompt-samples");
    s.sheet = true;
    s.close = closeDialogs;
    s.open = [&] {
      closeDialogs();
      test::openNewChat(tour);
      test::pressAddContentRow(tour, QStringLiteral("chat-page-refine-writing"));
      test::tourWaitShown(root, QStringLiteral("chat-page-prompt-dialog"));
    };
    s.content = [root] { return openDialogFrame(root); };
    visitNamed(s, QStringLiteral("chat"));
  }
  // The object scanner (without a camera here: its error) and the voice conversation.
  {
    LintedScreen s;
    s.name = QStringLiteral("object-scanner");
    s.sheet = true;
    s.close = leave(QStringLiteral("object-scanner-close"));
    s.open = [&] {
      s.close();
      test::openNewChat(tour);
      test::pressAddContentRow(tour, QStringLiteral("chat-page-scan-object"));
      test::tourWaitShown(root, QStringLiteral("object-scanner"));
    };
    s.content = shownPage(QStringLiteral("object-scanner"));
    visitNamed(s, QStringLiteral("scanner"));
  }
  {
    LintedScreen s;
    s.name = QStringLiteral("voice-conversation");
    auto listening = [root] {
      return test::showsText(root, QStringLiteral("Listening")) || test::showsText(root, QStringLiteral("正在听"));
    };
    s.sheet = true;
    s.close = leave(QStringLiteral("voice-conversation-hang-up"));
    s.open = [&] {
      s.close();
      test::openNewChat(tour);
      test::chooseVoiceModel(tour);
      test::pressAddContentRow(tour, QStringLiteral("chat-page-voice-conversation"));
      // The first AI request asks to share with the model providers.
      if (QWidget* allow = test::tourWaitShown(root, QStringLiteral("ai-sharing-allow"), 3000)) test::drive::click(allow);
      test::tourWaitShown(root, QStringLiteral("voice-conversation-page"));
      // Joined, or told why not.
      test::waitUntil([&] { return listening() || test::tourShown(root, QStringLiteral("voice-conversation-error")); }, 20000);
    };
    // The switch comparison needs the live and the fresh screen in the same phase: a join whose
    // audio failed to start (seen now and then on a quick rejoin under load) is left and made again.
    s.open = [&, joinOnce = s.open] {
      for (int attempt = 0; attempt < 3; ++attempt) {
        joinOnce();
        if (listening()) return;
      }
    };
    s.content = shownPage(QStringLiteral("voice-conversation-page"));
    visitNamed(s, QStringLiteral("voice"));
  }
  // A reply's report dialog.
  {
    LintedScreen s;
    s.name = QStringLiteral("chat-report-dialog");
    s.sheet = true;
    s.close = closeDialogs;
    s.open = [&] {
      closeDialogs();
      if (!test::tourShown(root, QStringLiteral("chat-page-report-demo-1-a"))) test::openConversation(tour, QStringLiteral("Product launch copy"));
      if (QWidget* report = test::tourWaitShown(root, QStringLiteral("chat-page-report-demo-1-a"))) {
        test::drive::scrollIntoView(report);
        test::drive::click(report);
      }
      test::tourWaitShown(root, QStringLiteral("chat-page-report-dialog"));
    };
    s.content = [root] { return openDialogFrame(root); };
    visitNamed(s, QStringLiteral("chat"));
  }
  // A generated image's preview.
  {
    LintedScreen s;
    s.name = QStringLiteral("chat-image-preview");
    s.sheet = true;
    s.close = leave(QStringLiteral("chat-page-preview-close"));
    s.open = [&] {
      s.close();
      if (!test::shownMarkdownImage(root)) test::openConversation(tour, QStringLiteral("Storyboard ideas"));
      QWidget* image = nullptr;
      test::waitUntil([&] { return (image = test::shownMarkdownImage(root)) != nullptr; }, 10000);
      if (image) {
        test::drive::scrollIntoView(image);
        test::drive::click(image);
      }
      test::tourWaitShown(root, QStringLiteral("chat-page-image-preview"));
    };
    s.content = shownPage(QStringLiteral("chat-page-image-preview"));
    visitNamed(s, QStringLiteral("chat"));
  }
  // An agent run's media in the team organisation's room, and a poster's preview.
  ASSERT_TRUE(test::switchOrganization(tour, QStringLiteral("Agent Lab")));
  {
    LintedScreen s;
    s.name = QStringLiteral("chat-run-media");
    s.open = [&] {
      test::openConversation(tour, QStringLiteral("Moon poster"));
      test::tourWaitShown(root, QStringLiteral("chat-media-preview-button"));
    };
    s.content = [&tour] { return contentNavigator(tour); };
    visitNamed(s, QStringLiteral("chat"));
  }
  {
    LintedScreen s;
    s.name = QStringLiteral("chat-media-preview");
    s.sheet = true;
    s.close = [root] {
      if (QWidget* page = test::tourShown(root, QStringLiteral("chat-media-preview"))) {
        if (QWidget* back = visibleNamed(page, QStringLiteral("app-bar-back"))) test::drive::click(back);
        test::waitUntil([&] { return !test::tourShown(root, QStringLiteral("chat-media-preview")); }, 10000);
      }
    };
    s.open = [&] {
      s.close();
      if (!test::tourShown(root, QStringLiteral("chat-media-preview-button"))) test::openConversation(tour, QStringLiteral("Moon poster"));
      if (QWidget* preview = test::tourWaitShown(root, QStringLiteral("chat-media-preview-button"))) {
        test::drive::scrollIntoView(preview);
        test::drive::click(preview);
      }
      test::tourWaitShown(root, QStringLiteral("chat-media-preview"));
    };
    s.content = shownPage(QStringLiteral("chat-media-preview"));
    visitNamed(s, QStringLiteral("chat"));
  }
  // The team room's members and tasks.
  {
    LintedScreen s;
    s.name = QStringLiteral("chat-room-controls");
    s.sheet = true;
    s.close = [root] {
      if (QWidget* page = test::tourShown(root, QStringLiteral("room-controls-page"))) {
        if (QWidget* back = visibleNamed(page, QStringLiteral("app-bar-back"))) test::drive::click(back);
        test::waitUntil([&] { return !test::tourShown(root, QStringLiteral("room-controls-page")); }, 10000);
      }
    };
    s.open = [&] {
      s.close();
      if (!test::tourShown(root, QStringLiteral("chat-page-models-and-tasks"))) test::openConversation(tour, QStringLiteral("Design review"));
      if (QWidget* controls = test::tourWaitShown(root, QStringLiteral("chat-page-models-and-tasks"))) test::drive::click(controls);
      test::tourWaitShown(root, QStringLiteral("room-controls-column"));
    };
    s.content = shownPage(QStringLiteral("room-controls-page"));
    test::openConversation(tour, QStringLiteral("Design review"));
    visitNamed(s, QStringLiteral("chat"));
  }
  ASSERT_TRUE(test::switchOrganization(tour, tour.world().personalOrgId));
}

}  // namespace
}  // namespace vorlix
