#include "app/core/version/app_version_gate.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/async/shared_future.h"
#include "app/core/diagnostics.h"
#include "app/core/theme/theme_controller.h"
#include "app/platform/app_dialog.h"
#include "app/platform/system/app_lifecycle.h"
#include "app/platform/motion.h"
#include "app/platform/system/preferences.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/version_manager_routes.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"
#include "tests/ui/ui_test_window.h"
#include "tests/version/version_test_support.h"

namespace vorlix {
namespace {

using namespace std::chrono_literals;
using test::StandInFault;
using test::StandInRelease;
using test::StandInReply;
using test::StandInVersionManager;

// Has to match the route prefix given in SetUp() and the manager address built in startGate(), or
// the request counts stay at zero and the injected fault is never hit.
constexpr char kCheckPath[] = "/manager/api/v1/apps/ai.vorlix.app/check";

// Empty when no toast shows, so tests can wait for a text without a null check of their own.
QString toastText() {
  QWidget* view = AppToast::current();
  return view ? view->accessibleName() : QString();
}

// A closed dialog can remain a child of the window until it is deleted, so finding one is not
// enough: only a dialog whose route is still active counts as shown.
AppVersionUpdateDialog* shownDialog(QWidget* window) {
  for (auto* dialog : window->findChildren<AppVersionUpdateDialog*>()) {
    const Route* route = Navigator::routeOf(dialog);
    if (route && route->isActive()) return dialog;
  }
  return nullptr;
}

// A missing label reads as empty text, which fails a comparison with any expected text instead of
// crashing the test.
QString labelText(const QWidget* dialog, const char* name) {
  const auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(name));
  return label ? label->text() : QString();
}

// Null when there is no such button; the forced update test relies on that to prove that "not now"
// is missing.
QPushButton* button(const QWidget* dialog, const char* name) {
  return dialog->findChild<QPushButton*>(QString::fromLatin1(name));
}

// A press at `pos` of `page`, where the open dialog's barrier lies on top: the press lands on the
// barrier, as a person's beside the dialog does.
void pressUnderTheDialog(test::UiTestWindow& ui, QWidget* page, QPoint pos) {
  QWidget* barrier = ui.navigator->currentRoute()->entry();
  // The page and the barrier have different origins, so the point goes through global coordinates
  // to hit the same spot on the screen.
  test::drive::click(barrier, barrier->mapFromGlobal(page->mapToGlobal(pos)));
}

// The app around the gate: the stand-in as version manager, the real service, a settings-like
// page below the gate holding the check tile.
class AppVersionGateTest : public ::testing::Test {
 protected:
  // Starts in the foreground, so that the gate's first check does not depend on the state of the
  // real application.
  AppVersionGateTest() : lifecycle(Qt::ApplicationActive, nullptr) {
    // These settings are global to the process, so the destructor sets each of them again;
    // otherwise they would carry over into later tests of the same binary.
    AppToast::setTimings({60000ms, 0ms});
    setAnimationsDisabledOverride(true);
    setDiagnosticSink([this](const QString& line) { diagnostics.append(line); });
    installDiagnosticPrinter(DiagnosticPrinterKind::throttled);
  }
  ~AppVersionGateTest() override {
    AppToast::hide();
    AppToast::setTimings({});
    setAnimationsDisabledOverride(std::nullopt);
    // The sink captures this fixture, so it has to be removed before the fixture is gone.
    setDiagnosticSink({});
    installDiagnosticPrinter(DiagnosticPrinterKind::drop);
  }

  // This is not done in the constructor because a fatal assertion returns from its function and
  // cannot be used there.
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    test::registerVersionManagerRoutes(platform.server(), platform.state(), QStringLiteral("/manager"));
  }

  // A reference into the live server state: a test can change it between two checks and the next
  // reply follows.
  StandInVersionManager& manager() { return platform.state().feature<StandInVersionManager>(); }

  // The defaults give the line "1.4.0 (31)" in the dialog and the key "1.4.0+31" in the gate.
  void publish(const QString& type, qint64 build = 31, const QString& link = QStringLiteral("https://dl.example/v")) {
    StandInRelease release;
    release.version = QStringLiteral("1.4.0");
    release.buildNumber = build;
    release.upgradeType = type;
    release.releaseNotes = QStringLiteral("Faster start");
    release.downloadUrl = link;
    manager().publish(release);
  }

  // Builds the service and the gate and shows them; `managerUrl` empty turns the check off.
  void startGate(std::optional<QString> managerUrl = std::nullopt) {
    const QString url = managerUrl.value_or(platform.baseUrl().toString() + QStringLiteral("/manager/"));
    service = std::make_unique<AppVersionService>(test::versionCheckConfig(url), preferences);
    // The gate's callback keeps this bare pointer, so the service must live longer than the gate.
    // The member order sees to it: ui is declared after service and is therefore destroyed first.
    AppVersionService* s = service.get();
    AppVersionGateOptions options;
    options.lifecycle = &lifecycle;
    options.urlLauncher = launcher;
    gate = new AppVersionGate([s] { return s->check(); }, s->config().usesMarketplaceVersionCheck(),
                              [this](QWidget* parent) {
                                auto* page = new QWidget(parent);
                                auto* layout = new QVBoxLayout(page);
                                // The tile is given only its parent and no gate, so it has to find
                                // the gate from its place in the widget tree.
                                tile = new AppVersionCheckTile(page);
                                layout->addWidget(tile);
                                layout->addStretch(1);
                                return page;
                              },
                              options);
    ui.navigator->pushRoute(gate);
    test::pumpEvents(10);
  }

  int requests() { return platform.server().countOf("GET", QString::fromLatin1(kCheckPath)); }
  // True before the first check as well as after it, so waits combine it with a request count to
  // know that a check has really ended.
  bool idle() const { return gate->state() == AppVersionGate::State::idle; }

  // Both steps are needed: the lifecycle is already active, and applying active again would be no
  // change to react to.
  void resume() {
    lifecycle.applyState(Qt::ApplicationInactive);
    lifecycle.applyState(Qt::ApplicationActive);
  }

  // Throws DriverFailure when the tile cannot be clicked, because a dialog covers it or because it
  // has no size.
  void tapTile() { test::drive::click(tile); }

  test::StandInPlatform platform;
  MemoryPreferences preferences;
  std::shared_ptr<test::RecordingUrlLauncher> launcher = std::make_shared<test::RecordingUrlLauncher>();
  AppLifecycle lifecycle;
  std::unique_ptr<AppVersionService> service;
  QStringList diagnostics;
  test::UiTestWindow ui;
  // Set by startGate() and null until then; tests must not touch the gate or the tile earlier.
  AppVersionGate* gate = nullptr;
  AppVersionCheckTile* tile = nullptr;
};

TEST_F(AppVersionGateTest, AForcedUpdateBlocksTheAppAndStaysAfterTheLinkOpened) {
  // Makes the manager answer in its other shape, wrapped and with snake case keys, which the
  // service must read just as well as the plain one used by the remaining tests.
  manager().wrapInData = true;
  manager().snakeCaseKeys = true;
  // Lower case here and upper case in the Chinese test: the type is matched without regard to
  // case.
  publish(QStringLiteral("force"));
  startGate();
  ASSERT_TRUE(test::waitUntil([&] { return shownDialog(ui.window.get()) != nullptr; }));
  AppVersionUpdateDialog* dialog = shownDialog(ui.window.get());
  EXPECT_EQ(labelText(dialog, "app-version-title"), QStringLiteral("Update required"));
  EXPECT_EQ(labelText(dialog, "app-version-message"), QStringLiteral("Update to the latest version to continue."));
  EXPECT_EQ(labelText(dialog, "app-version-latest"), QStringLiteral("1.4.0 (31)"));
  EXPECT_EQ(labelText(dialog, "app-version-notes"), QStringLiteral("Faster start"));
  EXPECT_EQ(button(dialog, AppVersionUpdateDialog::kNotNowName), nullptr);

  // Outside clicks, Escape and back leave it in place.
  pressUnderTheDialog(ui, ui.home, QPoint(990, 790));
  test::drive::key(Qt::Key_Escape);
  ui.navigator->handleBackRequest();
  test::pumpEvents(20);
  // Comparing the pointer shows that it is the same dialog, not one that was closed and opened
  // again.
  ASSERT_EQ(shownDialog(ui.window.get()), dialog);

  QPushButton* update = button(dialog, AppVersionUpdateDialog::kUpdateNowName);
  ASSERT_NE(update, nullptr);
  EXPECT_GE(update->minimumWidth(), 48);
  EXPECT_GE(update->minimumHeight(), 48);
  test::drive::click(update);
  ASSERT_TRUE(test::waitUntil([&] { return !launcher->opened.isEmpty(); }));
  EXPECT_EQ(launcher->opened.front(), QUrl(QStringLiteral("https://dl.example/v")));
  test::pumpEvents(20);
  // Opening the link does not release the user: unlike an optional update, a forced one keeps its
  // dialog after a successful launch.
  EXPECT_EQ(shownDialog(ui.window.get()), dialog);
  EXPECT_FALSE(dialog->openFailed());

  // No more checks while it shows, automatic or asked for (the tile lies under the dialog, so a
  // press at its place lands on the barrier).
  resume();
  EXPECT_THROW(tapTile(), test::DriverFailure);
  pressUnderTheDialog(ui, tile, tile->rect().center());
  test::pumpEvents(100);
  // Still the one request from the start, so neither the resume nor the press has asked again.
  EXPECT_EQ(requests(), 1);
  EXPECT_EQ(gate->state(), AppVersionGate::State::showingUpdate);
}

TEST_F(AppVersionGateTest, AnOptionalUpdateShowsOnceAutomaticallyAndAgainWhenAskedFor) {
  publish(QStringLiteral("OPTIONAL"));
  startGate();
  ASSERT_TRUE(test::waitUntil([&] { return shownDialog(ui.window.get()) != nullptr; }));
  AppVersionUpdateDialog* dialog = shownDialog(ui.window.get());
  EXPECT_EQ(labelText(dialog, "app-version-title"), QStringLiteral("Update available"));
  QPushButton* notNow = button(dialog, AppVersionUpdateDialog::kNotNowName);
  ASSERT_NE(notNow, nullptr);
  test::drive::click(notNow);
  ASSERT_TRUE(test::waitUntil([&] { return shownDialog(ui.window.get()) == nullptr && idle(); }));
  // The key joins version and build number. Automatic checks compare against it, so a release that
  // was dismissed is not brought up again.
  EXPECT_EQ(gate->lastShownUpdate(), QStringLiteral("1.4.0+31"));

  // Back in the foreground: asked again, shown no more.
  resume();
  ASSERT_TRUE(test::waitUntil([&] { return requests() == 2 && idle(); }));
  // The gate is idle already, but a dialog could still appear a turn later; pumping gives it the
  // chance before its absence is checked.
  test::pumpEvents(50);
  EXPECT_EQ(shownDialog(ui.window.get()), nullptr);

  // By hand: shown again; an outside click closes it.
  tapTile();
  ASSERT_TRUE(test::waitUntil([&] { return shownDialog(ui.window.get()) != nullptr; }));
  // A check by hand asks the server anew instead of showing the remembered reply, and it ignores
  // the key of the last shown update.
  EXPECT_EQ(requests(), 3);
  pressUnderTheDialog(ui, ui.home, QPoint(990, 790));
  ASSERT_TRUE(test::waitUntil([&] { return shownDialog(ui.window.get()) == nullptr && idle(); }));

  // A newer optional release is news for an automatic check.
  manager().releases.front().buildNumber = 32;
  resume();
  ASSERT_TRUE(test::waitUntil([&] { return shownDialog(ui.window.get()) != nullptr; }));
}

TEST_F(AppVersionGateTest, OpeningAnOptionalUpdateClosesItsDialog) {
  // The link comes with spaces around it and a backslash before the colon; the launcher must
  // receive it without either.
  publish(QStringLiteral("OPTIONAL"), 31, QStringLiteral(" https\\://dl.example/v.AppImage "));
  startGate();
  ASSERT_TRUE(test::waitUntil([&] { return shownDialog(ui.window.get()) != nullptr; }));
  test::drive::click(button(shownDialog(ui.window.get()), AppVersionUpdateDialog::kUpdateNowName));
  ASSERT_TRUE(test::waitUntil([&] { return shownDialog(ui.window.get()) == nullptr && idle(); }));
  ASSERT_EQ(launcher->opened.size(), 1);
  EXPECT_EQ(launcher->opened.front(), QUrl(QStringLiteral("https://dl.example/v.AppImage")));
}

TEST_F(AppVersionGateTest, AManualCheckWithoutUpdateSaysSo) {
  // Nothing has been published, so the manager has no update to offer.
  startGate();
  ASSERT_TRUE(test::waitUntil([&] { return requests() == 1 && idle(); }));
  EXPECT_EQ(AppToast::current(), nullptr);  // the automatic check stays quiet
  tapTile();
  ASSERT_TRUE(test::waitUntil([&] { return !toastText().isEmpty(); }));
  EXPECT_EQ(toastText(), QStringLiteral("No updates available"));
  // One request from the start and one from the tap; the manual check does not rest on the earlier
  // answer.
  EXPECT_EQ(requests(), 2);
}

TEST_F(AppVersionGateTest, AFailingAutomaticCheckIsSilentAndAManualOneTellsTheUser) {
  // Set before the gate starts, so the automatic check meets it, and it still holds for the tap
  // further down.
  platform.server().injectFault("GET", QString::fromLatin1(kCheckPath), StandInFault::httpError(503));
  startGate();
  ASSERT_TRUE(test::waitUntil([&] { return requests() == 1 && idle(); }));
  test::pumpEvents(20);
  EXPECT_EQ(AppToast::current(), nullptr);
  // The line is waited for because the printer is throttled and may deliver it after the check has
  // ended.
  EXPECT_TRUE(test::waitUntil([&] {
    return diagnostics.contains(QStringLiteral("[app_version] check failed: AppVersionRequestException"));
  })) << diagnostics.join(QLatin1Char('\n')).toStdString();

  tapTile();
  ASSERT_TRUE(test::waitUntil([&] { return !toastText().isEmpty(); }));
  EXPECT_EQ(toastText(), QStringLiteral("Unable to check for updates. Try again later."));
  EXPECT_TRUE(idle());
}

TEST_F(AppVersionGateTest, OneCheckAtATimeWithASpinnerOnTheTile) {
  // The delay keeps the gate in its checking state long enough for the tile to be examined and for
  // further checks to be tried meanwhile.
  manager().replyOverride = StandInReply::json(test::StandInJson{{"upgradeType", "NONE"}});
  manager().replyOverride->withDelay(300);
  startGate();
  ASSERT_TRUE(test::waitUntil([&] { return gate->state() == AppVersionGate::State::checking; }));
  // The indicator exists only while a check runs; it is null again at the end of the test.
  ASSERT_NE(tile->progressIndicator(), nullptr);
  EXPECT_TRUE(tile->progressIndicator()->isVisible());
  EXPECT_EQ(tile->progressIndicator()->size(), QSize(24, 24));
  EXPECT_EQ(tile->progressIndicator()->accessibleName(), QStringLiteral("Checking for updates"));
  // A tap, a return to the foreground and a direct call all arrive during the running check. They
  // are dropped rather than queued, so the count remains one even after more events.
  tapTile();
  resume();
  gate->check();
  ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
  test::pumpEvents(50);
  EXPECT_EQ(requests(), 1);
  EXPECT_EQ(tile->progressIndicator(), nullptr);
  EXPECT_EQ(AppToast::current(), nullptr);  // the ignored tap asked for nothing
}

TEST_F(AppVersionGateTest, TurnedOffThereIsNoRequestAndNoTile) {
  startGate(QString());
  EXPECT_FALSE(tile->isOffered());
  EXPECT_EQ(tile->sizeHint(), QSize(0, 0));
  EXPECT_THROW(tapTile(), test::DriverFailure);  // it takes no room: there is nothing to tap
  resume();
  test::pumpEvents(100);
  EXPECT_TRUE(idle());
  // Looks at the whole request list and not just at kCheckPath, so a request to any other path
  // would fail the test too.
  EXPECT_TRUE(platform.server().requests().empty());
  EXPECT_EQ(AppToast::current(), nullptr);
}

TEST_F(AppVersionGateTest, ChineseTextsUnderAChineseTable) {
  // Set on the window before the gate is built, so the tile and the dialog find the Chinese table
  // when they look up their texts.
  new AppStringsScope(ui.window.get(), chineseStrings);
  // Build number 0 also covers the version line without parentheses.
  publish(QStringLiteral("FORCE"), 0);
  startGate();
  ASSERT_TRUE(test::waitUntil([&] { return shownDialog(ui.window.get()) != nullptr; }));
  AppVersionUpdateDialog* dialog = shownDialog(ui.window.get());
  EXPECT_EQ(labelText(dialog, "app-version-title"), QStringLiteral("需要更新"));
  EXPECT_EQ(labelText(dialog, "app-version-message"), QStringLiteral("请更新到最新版本后继续使用。"));
  EXPECT_EQ(labelText(dialog, "app-version-latest"), QStringLiteral("1.4.0"));
  EXPECT_EQ(button(dialog, AppVersionUpdateDialog::kUpdateNowName)->text(), QStringLiteral("立即更新"));
  EXPECT_EQ(tile->accessibleName(), QStringLiteral("检查更新"));
}

TEST_F(AppVersionGateTest, ChineseToastUnderAChineseTable) {
  new AppStringsScope(ui.window.get(), chineseStrings);
  startGate();
  // The automatic check has to finish first, since a tap during it would be ignored and no toast
  // would come.
  ASSERT_TRUE(test::waitUntil([&] { return requests() == 1 && idle(); }));
  tapTile();
  ASSERT_TRUE(test::waitUntil([&] { return !toastText().isEmpty(); }));
  EXPECT_EQ(toastText(), QStringLiteral("未发现新版本"));
}

TEST(AppVersionCheckTileTest, WithoutAGateTheTileIsAnEmptyBox) {
  // Built without a parent, so there is no gate to find; the tile must then take no room instead
  // of offering a check that nobody would run.
  AppVersionCheckTile tile;
  tile.show();
  EXPECT_FALSE(tile.isOffered());
  EXPECT_EQ(tile.sizeHint(), QSize(0, 0));
}

// ---- the dialog on its own ----

struct LinkCase {
  // Becomes part of the test's name, where googletest accepts only letters, digits and
  // underscores, hence "itms_apps" for itms-apps.
  const char* name;
  const char* link;
  const char* usable;  // null: refused
};

class UsableUpdateUrlTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(UsableUpdateUrlTest, Link) {
  const LinkCase& c = GetParam();
  const std::optional<QUrl> url = usableUpdateUrl(QString::fromUtf8(c.link));
  // Fatal, so that a link accepted against expectation does not go on to read the null `usable`.
  ASSERT_EQ(url.has_value(), c.usable != nullptr);
  if (url) {
    EXPECT_EQ(url->toString(), QString::fromUtf8(c.usable));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsableUpdateUrlTest,
    ::testing::Values(LinkCase{"https", "https://dl.example/v.exe", "https://dl.example/v.exe"},
                      LinkCase{"escaped_separator", "https\\://dl.example/v.exe", "https://dl.example/v.exe"},
                      LinkCase{"trimmed_http", "  http://dl.example/v  ", "http://dl.example/v"},
                      LinkCase{"market", "market://details?id=ai.vorlix.app", "market://details?id=ai.vorlix.app"},
                      LinkCase{"itms_apps", "itms-apps://apps.apple.com/app/id1", "itms-apps://apps.apple.com/app/id1"},
                      LinkCase{"upper_case_scheme", "HTTPS://dl.example/v", "https://dl.example/v"},
                      LinkCase{"other_scheme", "ftp://dl.example/v", nullptr},
                      LinkCase{"file", "file:///tmp/v.exe", nullptr},
                      LinkCase{"javascript", "javascript:alert(1)", nullptr},
                      LinkCase{"no_host", "https:///v.exe", nullptr},
                      LinkCase{"relative", "/downloads/v.exe", nullptr},
                      LinkCase{"empty", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The first half leaves the build number at its default, which counts as unknown; 1 is the lowest
// number that is shown.
TEST(LatestVersionLineTest, BuildNumberBelowOneHasNoParentheses) {
  AppVersionUpdate update;
  update.latestVersion = QStringLiteral("1.4.0");
  EXPECT_EQ(latestVersionLine(update), QStringLiteral("1.4.0"));
  update.latestBuildNumber = 1;
  EXPECT_EQ(latestVersionLine(update), QStringLiteral("1.4.0 (1)"));
}

class AppVersionUpdateDialogTest : public ::testing::Test {
 protected:
  // The dialog's box is sized and placed again a turn after its content grows (the error line
  // shows when an opening fails); until then the buttons below the line are not where they show.
  bool boxFits() const {
    // Pending layouts first, so the box's wish is that of its content now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The route may be null or already deleted, in which case there is no box and it does not fit.
    const QWidget* box = route && route->entry() ? route->entry()->findChild<AppDialogFrame*>() : nullptr;
    if (!box) return false;
    // Wrapped text makes the height depend on the width, so the plain size hint is used only for a
    // box without that dependence.
    const int asked = box->hasHeightForWidth() ? box->heightForWidth(box->width()) : box->sizeHint().height();
    // The wish is capped by the maximum height: a box that asks for 500 but may have only 400 fits
    // at 400, where waiting for 500 would never end.
    return box->height() >= std::min(asked, box->maximumHeight());
  }
  // Pushes the dialog as a route of its own, with no gate involved, and remembers the route for
  // the checks that follow. The builder captures both arguments by value, so it does not depend on
  // this call's parameters.
  AppVersionUpdateDialog* open(AppVersionUpdate update, AppVersionOpenUrl openUrl) {
    route = pushAppDialog(ui.home, [update, openUrl](QWidget* parent) {
      return new AppVersionUpdateDialog(update, openUrl, parent);
    });
    test::pumpEvents(10);
    return route->entry()->findChild<AppVersionUpdateDialog*>();
  }

  // The upgrade type and the build number keep their defaults, and the notes are spaces only, so
  // the dialog has to treat them as no notes at all.
  static AppVersionUpdate optionalUpdate(const QString& link) {
    AppVersionUpdate update;
    update.latestVersion = QStringLiteral("2.0.0");
    update.releaseNotes = QStringLiteral("   ");
    update.downloadUrl = link;
    return update;
  }

  test::UiTestWindow ui;
  // A QPointer, because the navigator may delete the route once it closes; the pointer then turns
  // null instead of dangling.
  QPointer<Route> route;
};

TEST_F(AppVersionUpdateDialogTest, AnUnusableLinkShowsTheErrorLineAndTheDialogStays) {
  int calls = 0;
  // This launcher would report success, so the failure can come only from the link, and the
  // counter shows whether the launcher was asked.
  AppVersionUpdateDialog* dialog = open(optionalUpdate(QStringLiteral("ftp://dl.example/v")), [&calls](QUrl) {
    ++calls;
    SharedPromise<bool> answer;
    answer.complete(true);
    return answer.future().get();
  });
  ASSERT_NE(dialog, nullptr);
  // Build number 0: the version alone; blank notes: no notes line.
  EXPECT_EQ(labelText(dialog, "app-version-latest"), QStringLiteral("2.0.0"));
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("app-version-notes")), nullptr);
  auto* error = dialog->findChild<QLabel*>(QString::fromLatin1(AppVersionUpdateDialog::kOpenErrorName));
  ASSERT_NE(error, nullptr);
  EXPECT_FALSE(error->isVisible());
  auto* frame = route->entry()->findChild<AppDialogFrame*>();
  ASSERT_NE(frame, nullptr);
  const int heightBefore = frame->height();

  test::drive::click(button(dialog, AppVersionUpdateDialog::kUpdateNowName));
  ASSERT_TRUE(test::waitUntil([&] { return dialog->openFailed(); }));
  // The link is refused before the launcher is reached, since ftp is not among the usable schemes.
  EXPECT_EQ(calls, 0);
  // The box grows to show the line.
  EXPECT_TRUE(test::waitUntil([&] { return frame->height() > heightBefore; }));
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), QStringLiteral("Unable to open the update link. Please try again."));
  EXPECT_EQ(error->palette().color(QPalette::WindowText), themeOf(dialog).colors.error);
  EXPECT_TRUE(route->isActive());
}

TEST_F(AppVersionUpdateDialogTest, LongNotesScrollInsideTheWindow) {
  AppVersionUpdate update = optionalUpdate(QStringLiteral("https://dl.example/v"));
  QStringList lines;
  // Far more lines than the window is high, so without scrolling the box would have to grow past
  // the window's edge.
  for (int i = 0; i < 120; ++i) lines.append(QStringLiteral("Change number %1").arg(i));
  update.releaseNotes = lines.join(QLatin1Char('\n'));
  AppVersionUpdateDialog* dialog = open(update, [](QUrl) -> QCoro::Task<bool> { co_return true; });
  test::pumpEvents(30);
  auto* frame = route->entry()->findChild<AppDialogFrame*>();
  ASSERT_NE(frame, nullptr);
  EXPECT_LE(frame->geometry().bottom(), ui.window->height());
  auto* scroll = dialog->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  // A maximum above zero means that the content is taller than the visible area and can be
  // scrolled.
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  EXPECT_TRUE(button(dialog, AppVersionUpdateDialog::kUpdateNowName)->isVisible());
}

TEST_F(AppVersionUpdateDialogTest, ALauncherThatRefusesFailsAndTheUserMayTryAgain) {
  // The test completes these promises itself, so each opening stays pending for as long as the
  // test wants to look at it.
  SharedPromise<bool> first;
  SharedPromise<bool> second;
  int calls = 0;
  AppVersionUpdateDialog* dialog =
      open(optionalUpdate(QStringLiteral("https://dl.example/v")), [&](QUrl) {
        // The first call gets the first promise and a later one the second, so the two attempts
        // can end differently.
        return (++calls == 1 ? first : second).future().get();
      });
  QPushButton* update = button(dialog, AppVersionUpdateDialog::kUpdateNowName);
  test::drive::click(update);
  ASSERT_TRUE(test::waitUntil([&] { return dialog->isOpening(); }));
  EXPECT_FALSE(update->isEnabled());  // no second opening while one runs
  first.complete(false);
  ASSERT_TRUE(test::waitUntil([&] { return !dialog->isOpening(); }));
  EXPECT_TRUE(dialog->openFailed());
  EXPECT_TRUE(update->isEnabled());
  EXPECT_TRUE(route->isActive());

  // The error line has just pushed the buttons down. Clicking before the box has its new size
  // could miss the button.
  ASSERT_TRUE(test::waitUntil([&] { return boxFits(); }));
  test::drive::click(update);
  ASSERT_TRUE(test::waitUntil([&] { return dialog->isOpening(); }));
  EXPECT_FALSE(dialog->openFailed());  // cleared when a new opening starts
  second.complete(true);
  // A closed route is either deleted, which makes the pointer null, or still there but inactive;
  // both count as closed.
  ASSERT_TRUE(test::waitUntil([&] { return !route || !route->isActive(); }));
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vorlix
