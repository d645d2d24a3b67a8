// The desktop apps panel as a person meets it: signed in as the demo account on the stand-in,
// with the host's channel played by a fake, the cards built from the views the panel hands over
// and pressed like buttons.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <vector>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/crypto.h"
#include "app/core/net/api_client.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/marketplace/desktop_apps_panel.h"
#include "app/features/marketplace/desktop_apps_service.h"
#include "app/features/marketplace/marketplace_lineup.h"
#include "app/features/marketplace/marketplace_page.h"
#include "app/features/marketplace/marketplace_service.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/system/preferences.h"
#include "tests/support/fake_desktop_host.h"
#include "tests/support/screen_lint.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/marketplace_routes.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::StandInMarketplace;
using test::StandInReply;
using test::StandInRequest;
namespace drive = test::drive;

// The .invalid top-level domain is reserved and never resolves, so this name is reachable only
// through the rewrite that makeDesktopApps() sets up, which sends it to the test server.
constexpr char kDownloadsHost[] = "downloads.vorlix-standin.invalid";

// The bytes depend on the size alone, so two calls with one size give the same digest. Since 5 and
// 19 share no factor, the letters run through 'a' to 's' in a cycle of 19: index 0 gives 'a', 1
// gives 'f', and 4 gives 20 % 19 = 1, so 'b'.
QByteArray contentOf(int size) {
  QByteArray out;
  for (int i = 0; i < size; ++i) out.append(static_cast<char>('a' + (i * 5) % 19));
  return out;
}

// A program with one Windows x64 package whose upgrade code is "{<id>}".
StandInJson program(const QString& id, const QByteArray& bytes = contentOf(2048)) {
  // The size and digest below are taken from the bytes argument. A test that serves or keeps the
  // package must pass the same bytes here, or the file and its catalog entry disagree.
  const std::string name = id.toStdString();
  return {{"id", name},
          {"name", "Program " + name},
          {"summary", "Summary of " + name},
          {"description", "Description of " + name},
          {"publisher", "Vorlix"},
          {"packages",
           {{{"id", name + "-win"},
             {"platform", "windows"},
             {"arch", "x64"},
             {"filename", name + ".msi"},
             {"size_bytes", bytes.size()},
             {"sha256", sha256Hex(bytes).toStdString()},
             {"version", "2.0.0"},
             {"min_os", "10.0"},
             {"upgrade_code", "{" + name + "}"},
             {"component_code", "{c-" + name + "}"}}}}};
}

// Keeps the order of the entries, so a comparison with the result checks the sorting as well as
// the membership.
QStringList idsOf(const QList<DesktopAppEntry>& entries) {
  QStringList out;
  for (const DesktopAppEntry& entry : entries) out.append(entry.app.id());
  return out;
}

// SetUp() signs in and builds the services but does not start the panel. Each test first arranges
// the catalog, the saved records and the fake host, then calls startPanel(). From then on the
// panel pushes views into the view field, and the helpers build cards from the latest one.
class DesktopAppsPanelTest : public ::testing::Test {
 protected:
  // The order matters: the server must run before config() reads its address and key, and the
  // account must exist before the sign-in.
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    ASSERT_TRUE(support.isValid());
    ASSERT_TRUE(temp.isValid());
    test::StandInAccount& demo = platform.state().seedDemoAccount();
    orgId = platform.state().personalOrganizationOf(demo.id)->id;
    SupabaseAuthService::Platform facilities;
    // Only a pointer is handed over, so authPreferences has to outlive the session controller. It
    // is declared earlier in the fixture and is therefore destroyed later.
    facilities.preferences = &authPreferences;
    auth = std::make_unique<AuthSessionController>(config(), facilities);
    api = std::make_unique<ApiClient>(*auth, config());
    // The client is built on the controller and the controller in turn needs the client, so the
    // second link is made here, once both exist and before the first request.
    auth->setApiClient(api.get());
    service = std::make_unique<MarketplaceService>(*api);
    test::await(auth->initialize());
    test::await(auth->signInWithPassword(std::nullopt, QString::fromLatin1(test::kDemoEmail),
                                         QString::fromLatin1(test::kDemoPassword)));
    test::await(auth->loadProfile());
    // The catalog set by setCatalog() belongs to orgId, so the session has to be in that
    // organization before a panel asks for it.
    test::await(auth->switchOrg(orgId));
    makeDesktopApps();
    context.resize(1200, 800);
    // The cards live in a child of the context window, so the window owns them and showing it once
    // makes them pressable.
    cards = new QWidget(&context);
    new QVBoxLayout(cards);
    (new QVBoxLayout(&context))->addWidget(cards);
  }

  // Takes things down from the outside in: the panel refers to both services, and the marketplace
  // service refers to the client. The check on auth covers a SetUp() that stopped at an early
  // assertion, since GoogleTest runs TearDown() even then.
  void TearDown() override {
    panel.reset();
    service.reset();
    if (auth) auth->dispose();
  }

  // Can be called again to change the timeout. It replaces the service object that a running panel
  // refers to, so such a panel must be destroyed first. The support folder and the preferences
  // stay the same, so stored state carries over to the new service.
  void makeDesktopApps(int receiveTimeoutMs = 10000) {
    DesktopAppsServiceSettings settings;
    settings.supportFolder = support.path();
    settings.tempFolder = temp.path();
    settings.receiveTimeoutMs = receiveTimeoutMs;
    // Lets the catalog carry real-looking https links while the requests for these three hosts go
    // to the local server.
    settings.rewriteUrlForTests =
        test::rewriteHostsTo(platform.baseUrl(), {"github.com", "objects.githubusercontent.com", kDownloadsHost});
    desktopApps = std::make_unique<DesktopAppsService>(MethodChannel(channels, "drevik/desktop_apps"), preferences,
                                                       settings);
  }

  AppConfig config() const {
    return AppConfig(AppEnvironment::dev, QStringLiteral("Vorlix Test"), platform.baseUrl(),
                     platform.baseUrl().toString(), platform.anonKey(), QStringLiteral("drevik-dev"),
                     QStringLiteral("com.vorlix.test"), QString(), AndroidDistributionChannel::generic, false);
  }

  StandInMarketplace& market() { return platform.state().feature<StandInMarketplace>(); }
  // A list of entries, not one braced json: clang reads {entry} as a copy of the entry itself.
  void setCatalog(const std::vector<StandInJson>& list) {
    // Replaces the organization's whole list; nothing from an earlier call remains.
    market().organization(orgId).desktopApps = StandInJson(list);
  }
  // Reads the file name from the first package, so the entry must have one. Programs that offer
  // releases alone are served with addReleaseFile() instead.
  void serve(const StandInJson& entry, const QByteArray& bytes) {
    market().addPackageFile(QString::fromStdString(entry["id"]),
                            QString::fromStdString(entry["packages"][0]["filename"]), bytes);
  }

  // Starts the panel and waits for its first refresh and listing.
  void startPanel() {
    // Each view the panel sends overwrites the last one. A test should therefore read the view
    // field again after an action, because widgets remembered from an older view may be gone.
    panel = std::make_unique<DesktopAppsPanel>(
        *service, *desktopApps, scope, &context, [this](const DesktopAppsView& v) { view = v; }, [this] { ++filterChanges; });
    panel->start();
    // Two separate flags are awaited because the program list and the list of kept downloads
    // finish independently. A failure here leaves only this helper, not the calling test.
    ASSERT_TRUE(test::waitUntil([&] { return !panel->isLoading() && !panel->loadingDownloads(); }));
  }

  void refresh() { test::await(panel->refresh()); }

  // The card of that program, as the page would build it now.
  QWidget* card(const QString& id) {
    // Builds from the latest view at each call, so a result obtained before a state change should
    // not be used after it. Entries without a program are skipped, and an unknown id gives null.
    for (int i = 0; i < view.entries.size(); ++i) {
      if (view.entries[i].app && view.entries[i].app->id() == id) {
        // The page shows one card per program: one built before for another state gives way.
        QWidget* built = view.entries[i].buildCard(i);
        if (lastCard && lastCard != built) {
          lastCard->hide();
          lastCard->deleteLater();
        }
        // The panel may hand back a card it built earlier, so reparenting and adding to the layout
        // are done only when still needed. Changing the parent hides a widget in Qt, which is why
        // show() follows.
        if (built->parentWidget() != cards) built->setParent(cards);
        if (cards->layout()->indexOf(built) < 0) showInWindow(built);
        built->show();
        lastCard = built;
        return built;
      }
    }
    return nullptr;
  }
  // Puts a widget the page would embed into the shown window, as the page does.
  void showInWindow(QWidget* widget) {
    cards->layout()->addWidget(widget);
    widget->show();
    // The window is opened at the first widget and stays open. Waiting for its exposure matters
    // because input sent to a window that is not yet on screen may be lost.
    if (!context.isVisible()) {
      context.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&context));
    }
  }
  // Goes through card(), so the button reflects the panel's present state. It is null when the
  // program is not listed.
  QPushButton* primary(const QString& id) {
    QWidget* c = card(id);
    return c ? c->findChild<QPushButton*>("desktop-primary-" + id) : nullptr;
  }
  // An empty result means either a card without an error label or no card at all, so tests also
  // look at the button or the entries where the difference matters.
  QString errorText(const QString& id) {
    QWidget* c = card(id);
    QLabel* label = c ? c->findChild<QLabel*>("desktop-error-" + id) : nullptr;
    return label ? label->text() : QString();
  }
  // Returns as soon as the click is delivered. The action runs on afterwards, so callers wait for
  // idle() before they look at the outcome.
  void press(const QString& id) {
    QPushButton* button = primary(id);
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isEnabled());
    drive::click(button);
  }
  // The panel names the program it is working on, and no name means that no action is running. One
  // action at a time is what the waits in these tests rely on.
  bool idle() const { return !panel->busyProgram(); }

  // Keeps a verified copy of the program's package in the panel's scope before it starts.
  DesktopDownload keep(const StandInJson& entry, const QByteArray& bytes) {
    QFile source(QDir(temp.path()).filePath("source.msi"));
    // The function returns a value, so the ASSERT macros, which return void, cannot be used here.
    EXPECT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(bytes);
    // Closing flushes the bytes to disk before keepDownload() reads the file by its name.
    source.close();
    // A copy, so adding the program's name leaves the catalog entry untouched. The name is needed
    // because a package does not carry it, and the download manager shows it in the title, as in
    // "Program C · 2.0.0".
    Json package = entry["packages"][0];
    package["app_name"] = entry["name"];
    return test::await(desktopApps->keepDownload(scope, source.fileName(), DesktopInstaller(package)));
  }

  // Looks in both places an installer can leave a folder: the store of kept downloads for this
  // scope and the temporary download folders. After a finished download one folder is expected,
  // the kept one; after a cancel or a failure, none.
  QStringList installerFolders() const {
    QStringList out;
    // The store is divided by the digest of the scope, so folders kept for another user or
    // organization are not counted.
    QDir store(QDir(support.path()).filePath("desktop-installers/" + sha256Hex(scope)));
    for (const QString& name : store.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) out.append(name);
    for (const QString& name : QDir(temp.path()).entryList({"drevik-desktop-installer-*"}, QDir::Dirs)) out.append(name);
    return out;
  }

  // Members are destroyed in reverse order, so the server, the preferences and the folders
  // declared first outlive the services and the panel that use them.
  test::StandInPlatform platform;
  QString orgId;
  MemoryPreferences authPreferences;
  std::unique_ptr<AuthSessionController> auth;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<MarketplaceService> service;
  // Must stay above the fake host, whose initializer takes the registry.
  MethodChannelRegistry channels;
  test::FakeDesktopHost host{channels};
  MemoryPreferences preferences;
  QTemporaryDir support;
  QTemporaryDir temp;
  std::unique_ptr<DesktopAppsService> desktopApps;
  // Part of the preferences key for installed records and the source of the store's folder name.
  // Tests on the whole page use another scope, built from the signed-in user and the organization.
  QString scope = QStringLiteral("u1.o1");
  QWidget context;
  // A QPointer, because the card may be deleted by its owner between two calls of card(); the
  // pointer then turns null instead of dangling.
  QPointer<QWidget> lastCard;
  QWidget* cards = nullptr;
  std::unique_ptr<DesktopAppsPanel> panel;
  // The latest view received from the panel, overwritten by each new one.
  DesktopAppsView view;
  int filterChanges = 0;
};

// ---- refresh ----------------------------------------------------------------------------------

TEST_F(DesktopAppsPanelTest, RecordsComeFirstAndTheCatalogTakesTheirPlace) {
  // Each program stands for one case: A is recorded and detected but not in the catalog, B is in
  // both under different names, C and D are in the catalog alone, and E is recorded but neither
  // detected nor offered.
  StandInJson recordA = program("A");
  StandInJson recordB = program("B");
  recordB["name"] = "Old name of B";
  StandInJson recordE = program("E");  // neither detected nor in the catalog
  preferences.setStringList("desktop_apps.installed." + scope,
                            {encodeJson(recordA), encodeJson(recordB), encodeJson(recordE)});
  setCatalog({program("C"), program("B"), program("D")});
  // Detection goes by upgrade code, which program() writes as the id in braces.
  host.installed = {"{A}", "{B}"};
  startPanel();
  // The detected records A and B lead, then the catalog's remaining programs follow in catalog
  // order. B keeps its place from the records although the catalog lists it between C and D, and E
  // drops out.
  EXPECT_EQ(idsOf(panel->entries()), QStringList({"A", "B", "C", "D"}));
  // The record said "Old name of B", so this name can only have come from the catalog.
  EXPECT_EQ(panel->entries()[1].app.name(), "Program B");
  EXPECT_TRUE(panel->entries()[0].installed);
  EXPECT_FALSE(panel->entries()[2].installed);
  EXPECT_FALSE(panel->loadFailed());

  // The saved records are the detected programs, one installed package each, no releases.
  QStringList savedIds;
  for (const DesktopCatalogApp& record : desktopApps->installedRecords(scope)) {
    savedIds.append(record.id());
    EXPECT_EQ(record.packages().size(), 1);
    EXPECT_TRUE(record.json()["github_releases"].is_null());
  }
  EXPECT_EQ(savedIds, QStringList({"A", "B"}));
  EXPECT_EQ(primary("A")->text(), "Open");
  EXPECT_EQ(primary("C")->text(), "Choose download");
}

TEST_F(DesktopAppsPanelTest, AnUnreachableCatalogStillListsTheDetectedRecordsAndRetryAppendsTheRest) {
  preferences.setStringList("desktop_apps.installed." + scope, {encodeJson(program("A")), encodeJson(program("B"))});
  setCatalog({program("C"), program("B"), program("D")});
  host.installed = {"{A}", "{B}"};
  // The catalog request fails while detection on the host still works, so whatever is listed now
  // must come from the saved records.
  platform.server().reply("GET", "/api/desktop-apps", StandInReply::error(500, "internal"));
  startPanel();
  EXPECT_EQ(idsOf(panel->entries()), QStringList({"A", "B"}));
  EXPECT_TRUE(view.loadError);

  // The forced error has to be removed before the ordinary routes are registered again, so that
  // the retry reaches the real catalog handler.
  platform.server().removeRoute("GET", "/api/desktop-apps");
  test::registerMarketplaceRoutes(platform.server(), platform.state());
  refresh();
  EXPECT_EQ(idsOf(panel->entries()), QStringList({"A", "B", "C", "D"}));
  EXPECT_FALSE(view.loadError);

  // With entries shown, a failing catalog keeps them and only marks the failure.
  platform.server().reply("GET", "/api/desktop-apps", StandInReply::error(500, "internal"));
  // C and D were never detected, so seeing them after this failure shows that the earlier list was
  // kept and not rebuilt from the records.
  refresh();
  EXPECT_EQ(idsOf(panel->entries()), QStringList({"A", "B", "C", "D"}));
  EXPECT_TRUE(view.loadError);
}

TEST_F(DesktopAppsPanelTest, ThisMachinesHostIsAnUnsupportedDevice) {
  host.device = test::FakeDesktopHost::linuxDevice();
  setCatalog({program("C")});
  startPanel();
  EXPECT_TRUE(view.loadError);
  EXPECT_EQ(view.loadErrorMessage, "Unsupported desktop device");
  EXPECT_TRUE(panel->entries().isEmpty());
  // The device is asked for first, and an unsupported one ends the refresh there: no detection
  // call follows.
  EXPECT_EQ(host.methods(), QStringList({"device"}));
  // Clearing the log shows that the retry asks the host for its device again and does not reuse
  // the earlier answer.
  host.calls.clear();
  test::await(view.refresh());
  EXPECT_EQ(host.methods(), QStringList({"device"}));
}

// ---- actions ----------------------------------------------------------------------------------

TEST_F(DesktopAppsPanelTest, AKeptInstallerAsksForItsURLThenTheHostInstallsIt) {
  // The package is kept on disk but never served, so the installation has to work from the kept
  // copy.
  const QByteArray bytes = contentOf(3000);
  const StandInJson entry = program("C", bytes);
  setCatalog({entry});
  // Kept before the panel starts, so that its first listing already finds the file and the button
  // offers to continue.
  const DesktopDownload kept = keep(entry, bytes);
  startPanel();
  ASSERT_EQ(panel->keptDownloads().size(), 1);
  ASSERT_NE(primary("C"), nullptr);
  EXPECT_EQ(primary("C")->text(), "Continue installation");

  // Drops the requests made while starting, so the check below can only be met by the press.
  platform.server().clearRequests();
  press("C");
  ASSERT_TRUE(test::waitUntil([&] { return idle() && !panel->isLoading(); }));
  // Even with the file already on disk, the panel asks the platform for the package's download
  // address before the host is told to install.
  EXPECT_TRUE(platform.server().lastRequest("GET", "/api/desktop-apps/C-win/download"));
  ASSERT_EQ(host.count("install"), 1);
  for (const test::FakeDesktopHost::Call& call : host.calls) {
    if (call.method == "install") {
      // The host receives the path in the form of its own system, with backslashes on Windows, so
      // the expected path is converted the same way.
      EXPECT_EQ(call.argument.toMap().value("path").toString(), QDir::toNativeSeparators(kept.file));
    }
  }
  EXPECT_EQ(primary("C")->text(), "Reopen installer");
  EXPECT_TRUE(errorText("C").isEmpty());
}

TEST_F(DesktopAppsPanelTest, FailuresShowTheirTextOnTheCard) {
  const QByteArray bytes = contentOf(3000);
  StandInJson entry = program("C", bytes);
  setCatalog({entry, program("A")});
  keep(entry, bytes);
  host.installed = {"{A}"};
  host.openAnswer = false;
  // Refuses the address request that precedes an installation, so C fails before the host is
  // involved. A fails at the host instead, through the refused open set above.
  platform.server().reply("GET", "/api/desktop-apps/{installerId}/download", StandInReply::error(404, "installer_not_found"));
  startPanel();

  press("C");
  ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
  EXPECT_EQ(errorText("C"), "Could not open the installer. Download it again and check system security messages.");
  // A refused address must stop the flow: the kept file alone is not enough to start the
  // installer.
  EXPECT_EQ(host.count("install"), 0);

  press("A");
  ASSERT_TRUE(test::waitUntil([&] { return idle() && !panel->isLoading(); }));
  EXPECT_EQ(errorText("A"), "Could not open the installed app.");
}

TEST_F(DesktopAppsPanelTest, ADownloadIsStoredAndTheNextPressInstallsIt) {
  const QByteArray bytes = contentOf(50000);
  const StandInJson entry = program("C", bytes);
  setCatalog({entry});
  serve(entry, bytes);
  startPanel();
  ASSERT_TRUE(panel->entries()[0].available);
  // Awaits the action directly instead of pressing the card, so the next line already sees its
  // end.
  test::await(panel->run(panel->entries()[0]));
  EXPECT_TRUE(errorText("C").isEmpty());
  ASSERT_EQ(panel->keptDownloads().size(), 1);
  // Downloading a catalog package ends with storing it. Installing takes a second press, unlike
  // runRelease(), which does both.
  EXPECT_EQ(host.count("install"), 0);
  EXPECT_EQ(primary("C")->text(), "Continue installation");
  EXPECT_EQ(installerFolders().size(), 1);  // the kept folder; no download folder is left
}

TEST_F(DesktopAppsPanelTest, AStalledDownloadTimesOutAndACancelLeavesNothing) {
  // Has to come before startPanel(), because the panel refers to the service that this call
  // replaces.
  makeDesktopApps(300);
  const QByteArray bytes = contentOf(200000);
  const StandInJson entry = program("C", bytes);
  setCatalog({entry});
  platform.server().route("GET", "/installers/{program}/{file}", [bytes](const StandInRequest&) {
    // Sends 1000 of the 200000 bytes and then goes quiet with the connection open, so that the 300
    // ms limit on waiting for data is what ends the download.
    return StandInReply::bytes(bytes, "application/octet-stream").stallAfter(1000);
  });
  startPanel();
  test::await(panel->run(panel->entries()[0]));
  EXPECT_EQ(errorText("C"), "The connection or download timed out. Try again.");
  // The partial file and its temporary folder are removed after a timeout, and nothing reaches the
  // store.
  EXPECT_TRUE(installerFolders().isEmpty());

  // The panel goes first because the next line destroys the service it refers to. The longer limit
  // of 60000 ms keeps the timeout from ending the stalled download before the cancel does.
  panel.reset();
  makeDesktopApps(60000);
  startPanel();
  // Started without waiting: the download stalls, so awaiting it here would block until the
  // timeout.
  launch(panel->run(panel->entries()[0]));
  ASSERT_TRUE(test::waitUntil([&] { return panel->progress().has_value(); }));
  QWidget* strip = view.downloadProgress;
  ASSERT_TRUE(strip);
  QPushButton* cancel = strip->findChild<QPushButton*>("desktop-cancel-download");
  ASSERT_TRUE(cancel && cancel->isEnabled());
  // The page would normally embed the strip. Here it has to be put into the shown window before
  // its button can be clicked.
  showInWindow(strip);
  drive::click(cancel);
  ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
  // A cancel is the person's own choice, so the card shows no error, in contrast to the timeout
  // above.
  EXPECT_TRUE(errorText("C").isEmpty());
  EXPECT_FALSE(view.downloadProgress);
  EXPECT_TRUE(installerFolders().isEmpty());
}

TEST_F(DesktopAppsPanelTest, AReleaseDownloadsThenInstallsAtOnce) {
  const QByteArray bytes = contentOf(4000);
  StandInJson entry = program("C", bytes);
  // With the packages emptied, the release asset is the only thing left to download.
  entry["packages"] = StandInJson::array();
  entry["github_releases"] = {{"windows",
                               {{{"version", "3.0.0"},
                                 {"assets",
                                  {{{"filename", "C-3.0.0.msi"},
                                    {"size_bytes", bytes.size()},
                                    {"sha256", sha256Hex(bytes).toStdString()},
                                    {"url", "https://github.com/vorlix/c/releases/download/v3/C-3.0.0.msi"}}}}}}}};
  setCatalog({entry});
  market().addReleaseFile("vorlix/c", "v3", "C-3.0.0.msi", bytes, 307);
  startPanel();
  ASSERT_EQ(panel->entries().size(), 1);
  ASSERT_EQ(panel->entries()[0].releases.size(), 1);
  const DesktopInstaller asset = panel->entries()[0].releases[0].installers()[0];
  // One call downloads, verifies and hands the installer to the host, without the second press
  // that a catalog package needs.
  test::await(panel->runRelease("C", asset));
  EXPECT_EQ(host.count("install"), 1);
  EXPECT_TRUE(errorText("C").isEmpty());
  // After a release install the panel does not report the program's installer as opened, although
  // the host was asked to install and the file is kept.
  EXPECT_FALSE(panel->installerOpened("C"));
  EXPECT_EQ(panel->keptDownloads().size(), 1);
}

// ---- the strip and the manager ----------------------------------------------------------------

TEST_F(DesktopAppsPanelTest, ProgressRedrawsPerHalfPercentAndAtCompletion) {
  // Each value is compared with the last one drawn. The first has nothing before it and draws;
  // 0.2049 is 0.0049 above 0.2 and is skipped; 0.2051 is 0.0051 above and draws; 1.0 draws as the
  // completion.
  struct Row {
    double value;
    bool redraws;
  } rows[] = {{0.2, true}, {0.2049, false}, {0.2051, true}, {1.0, true}};
  std::optional<double> shown;
  // Before any progress is known the text says that the connection is being made, so the list
  // starts with that line.
  QStringList texts = {DesktopAppsPanel::progressTextFor(&context, shown)};
  for (const Row& row : rows) {
    EXPECT_EQ(DesktopAppsPanel::progressRedraws(shown, row.value), row.redraws) << row.value;
    if (row.redraws) {
      // Moves only on a redraw. Had it followed 0.2049 too, the next step would measure 0.0002 and
      // the strip could stand still through a slow download.
      shown = row.value;
      texts.append(DesktopAppsPanel::progressTextFor(&context, shown));
    }
  }
  EXPECT_EQ(texts, QStringList({"Connecting to download server…", "Downloading 20.0%", "Downloading 20.5%",
                                "Verifying installer…"}));
}

TEST_F(DesktopAppsPanelTest, TheManagerListsDeletesAndKeepsTheDeletionErrorUntilTheNextTry) {
  // 5242880 is 5 × 1024 × 1024, which the row must show as "5.0 MB".
  const QByteArray bytes = contentOf(5242880);
  StandInJson entry = program("C", bytes);
  setCatalog({entry});
  const DesktopDownload kept = keep(entry, bytes);
  startPanel();
  panel->setDownloadManagerShown(true);
  ASSERT_TRUE(view.downloadManager);
  QList<QWidget*> rows = view.downloadManager->findChildren<QWidget*>("desktop-download-row");
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0]->findChild<QLabel*>("desktop-download-title")->text(), "Program C · 2.0.0");
  EXPECT_EQ(rows[0]->findChild<QLabel*>("desktop-download-detail")->text(), "5.0 MB");
  EXPECT_FALSE(view.downloadManager->findChild<QLabel*>("desktop-no-downloads"));

  // A file that cannot be deleted (here: a folder in its place) keeps the row and the message.
  QFile::remove(kept.file);
  // The subfolder makes the directory non-empty, so it cannot be removed the way a file is, and
  // the deletion fails on every platform alike.
  ASSERT_TRUE(QDir().mkpath(kept.file + "/held"));
  test::await(panel->deleteDownload(kept));
  QLabel* error = view.downloadManager->findChild<QLabel*>("desktop-downloads-error");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "Could not delete the installer. Close it and try again.");
  EXPECT_EQ(panel->keptDownloads().size(), 1);
  // Asking again for a manager that is already shown rebuilds nothing away: the message remains
  // until another deletion is tried.
  panel->setDownloadManagerShown(true);
  EXPECT_TRUE(view.downloadManager->findChild<QLabel*>("desktop-downloads-error"));

  // The path is now empty, so there is nothing left to delete. The second try still counts as a
  // success, removes the row and clears the message.
  QDir(kept.file).removeRecursively();
  test::await(panel->deleteDownload(kept));
  EXPECT_FALSE(view.downloadManager->findChild<QLabel*>("desktop-downloads-error"));
  EXPECT_TRUE(panel->keptDownloads().isEmpty());
  QLabel* none = view.downloadManager->findChild<QLabel*>("desktop-no-downloads");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->text(), "No downloads.");
}

TEST_F(DesktopAppsPanelTest, NoDownloadsIsHiddenWhileADownloadRuns) {
  const QByteArray bytes = contentOf(200000);
  const StandInJson entry = program("C", bytes);
  setCatalog({entry});
  platform.server().route("GET", "/installers/{program}/{file}", [bytes](const StandInRequest&) {
    // The stall keeps the download running for as long as the test needs; the default limit of
    // 10000 ms leaves time to look at the manager and cancel.
    return StandInReply::bytes(bytes, "application/octet-stream").stallAfter(1000);
  });
  startPanel();
  panel->setDownloadManagerShown(true);
  EXPECT_TRUE(view.downloadManager->findChild<QLabel*>("desktop-no-downloads"));
  launch(panel->run(panel->entries()[0]));
  ASSERT_TRUE(test::waitUntil([&] { return panel->downloadLabel().has_value(); }));
  // The manager is read from the view again, since the start of the download may have replaced it.
  // A running download already fills the manager, so the empty note would contradict it.
  EXPECT_FALSE(view.downloadManager->findChild<QLabel*>("desktop-no-downloads"));
  panel->cancelDownload();
  ASSERT_TRUE(test::waitUntil([&] { return idle(); }));
  // Nothing was kept after the cancel, so the note comes back.
  EXPECT_TRUE(view.downloadManager->findChild<QLabel*>("desktop-no-downloads"));
}

}  // namespace
}  // namespace vorlix

namespace vorlix {
namespace {

// ---- on the marketplace page ------------------------------------------------------------------

class DesktopAppsOnThePageTest : public DesktopAppsPanelTest {
 protected:
  // Builds a fresh navigator and page over the base fixture's services. Without a table, scope_ is
  // not set, so a test that switches the language must pass one. The strings are put in place
  // before the page is made, so its first texts already use them.
  MarketplacePage* open(const AppStrings* table = nullptr, QSize size = QSize(1200, 900)) {
    navigator = std::make_unique<Navigator>();
    navigator->resize(size);
    if (table) scope_ = new AppStringsScope(navigator.get(), *table);
    MarketplacePageOptions options;
    // The page gets a plain pointer and makes its own panel from it, so the fixture's panel field
    // stays empty in these tests.
    options.desktopApps = desktopApps.get();
    page = new MarketplacePage(*auth, *service, [] {}, platform.baseUrl(), options);
    navigator->pushRoute(page);
    navigator->show();
    return page;
  }
  // The shown button of that name (a rebuild leaves the old one hidden until deleted).
  QAbstractButton* shownButton(const QString& name) const {
    // Waits for a visible match and gives null if none appears in time. The loop runs on to the
    // end, so with several visible matches the last one is returned.
    QAbstractButton* found = nullptr;
    test::waitUntil([&] {
      for (QAbstractButton* b : page->findChildren<QAbstractButton*>(name)) {
        if (b->isVisible()) found = b;
      }
      return found != nullptr;
    });
    return found;
  }
  // Looks at once, without waiting, and compares the whole text. Callers that expect a change wrap
  // it in waitUntil().
  bool showsText(const QString& text) const {
    for (QLabel* label : page->findChildren<QLabel*>()) {
      // Visibility is judged relative to the page, so a label counts when nothing between it and
      // the page is hidden.
      if (label->isVisibleTo(page) && label->text() == text) return true;
    }
    return false;
  }
  // The page uses the session and both services, so it goes before the base class starts releasing
  // them.
  void TearDown() override {
    navigator.reset();
    DesktopAppsPanelTest::TearDown();
  }

  // The shown widget of that name, or null.
  template <typename T = QWidget>
  T* shown(const QString& name) const {
    // Unlike shownButton() this does not wait, which lets tests use it both inside their own waits
    // and to check that something is absent.
    for (T* w : page->findChildren<T*>(name)) {
      if (w->isVisibleTo(page)) return w;
    }
    return nullptr;
  }
  // Opens the chooser from the program's card and presses the button of that name in it.
  void chooseFromTheCard(const QString& id, const QString& buttonName) {
    // The steps are those of a person: scroll to the card's button, press it, wait for the
    // chooser, then press inside it. It returns after the last click, while the chosen download
    // may still be starting.
    QAbstractButton* choose = shownButton("desktop-primary-" + id);
    ASSERT_TRUE(choose);
    drive::scrollIntoView(choose);
    drive::click(choose);
    QWidget* dialog = nullptr;
    // Searched from the navigator and not from the page, because the chooser is a dialog above the
    // page. The assignment inside the condition keeps the pointer for the lines below.
    ASSERT_TRUE(test::waitUntil([&] { return (dialog = navigator->findChild<QWidget*>("desktop-chooser")) != nullptr; }));
    // The catalog package has a fixed button name, while a release asset's button is named by its
    // URL, so callers pass one or the other.
    auto* button = dialog->findChild<QPushButton*>(buttonName);
    ASSERT_TRUE(button) << buttonName.toStdString();
    drive::scrollIntoView(button);
    drive::click(button);
  }
  // Looked up at each call, so a rebuilt catalog does not leave a test with an old scroll bar.
  QScrollBar* catalogBar() const { return page->findChild<QScrollArea*>("marketplace-catalog")->verticalScrollBar(); }

  std::unique_ptr<Navigator> navigator;
  MarketplacePage* page = nullptr;
  AppStringsScope* scope_ = nullptr;
};

// A program whose one Windows installer is a release asset at `url`.
StandInJson releasedProgram(const QString& id, const QByteArray& bytes, const std::string& url) {
  StandInJson entry = program(id, bytes);
  // Without packages the chooser can offer nothing but the release asset.
  entry["packages"] = StandInJson::array();
  entry["github_releases"] = {{"windows",
                               {{{"version", "3.0.0"},
                                 {"assets",
                                  {{{"filename", id.toStdString() + "-3.0.0.msi"},
                                    {"size_bytes", bytes.size()},
                                    {"sha256", sha256Hex(bytes).toStdString()},
                                    {"url", url}}}}}}}};
  return entry;
}

// The bytes in `pieces` pieces, `gapMs` apart: a download slow enough to be pressed during.
StandInReply slowly(const QByteArray& bytes, int pieces, int gapMs) {
  std::vector<test::StandInChunk> chunks;
  // Rounds up so that there are never more chunks than pieces. For 200000 bytes in 150 pieces the
  // step is 200149 / 150 = 1334, which makes 149 full chunks and a last one of 1234 bytes. Empty
  // input gives no chunks, as the loop does not start.
  const qsizetype step = (bytes.size() + pieces - 1) / pieces;
  for (qsizetype at = 0; at < bytes.size(); at += step) chunks.push_back({gapMs, bytes.mid(at, step)});
  return StandInReply::chunked(std::move(chunks), 200, "application/octet-stream");
}

// The catalog package, chosen from the chooser, downloads whole or is dropped: either way the
// app goes on, and the card says what came of it.
class ChooserPackageTest : public DesktopAppsOnThePageTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ChooserPackageTest, TheDownloadEndsWithTheCardReadingItsOutcome) {
  const bool dropped = GetParam();
  const QByteArray bytes = contentOf(60000);
  const StandInJson entry = program("C", bytes);
  setCatalog({entry});
  if (dropped) {
    platform.server().route("GET", "/installers/{program}/{file}", [bytes](const StandInRequest&) {
      // Cuts the connection after 20000 of the 60000 bytes, so the download fails partway instead
      // of stalling.
      return StandInReply::bytes(bytes, "application/octet-stream").dropAfter(bytes.size() / 3);
    });
  } else {
    serve(entry, bytes);
  }
  open();
  ASSERT_TRUE(test::waitUntil([&] { return shown("desktop-card-C") != nullptr; }));
  chooseFromTheCard("C", "desktop-chooser-package");
  // The start has to be seen first: right after the click the panel may still be idle, and the
  // wait for the end would then pass before the download had begun.
  ASSERT_TRUE(test::waitUntil([&] { return page->desktopPanel()->busyProgram().has_value(); }));
  ASSERT_TRUE(test::waitUntil([&] { return !page->desktopPanel()->busyProgram(); }, 20000));
  if (dropped) {
    EXPECT_TRUE(page->desktopPanel()->keptDownloads().isEmpty());
    // The panel being idle does not mean that the page has already redrawn the card, so the label
    // gets a wait of its own.
    ASSERT_TRUE(test::waitUntil([&] { return shown<QLabel>("desktop-error-C") != nullptr; }));
    EXPECT_EQ(shown<QLabel>("desktop-error-C")->text(),
              "Could not connect to the download server. Check your connection and try again.");
    EXPECT_TRUE(installerFolders().isEmpty());
  } else {
    EXPECT_EQ(page->desktopPanel()->keptDownloads().size(), 1);
    ASSERT_TRUE(test::waitUntil([&] { return shown<MarketplaceLineupStatus>("desktop-status-C") != nullptr; }));
    EXPECT_EQ(shown<MarketplaceLineupStatus>("desktop-status-C")->label(), "Ready to install");
    EXPECT_FALSE(shown<QLabel>("desktop-error-C"));
  }
  // Holds for both outcomes: a package picked in the chooser is stored and waits for another
  // press.
  EXPECT_EQ(host.count("install"), 0);
}

// The generator turns false into "Whole" and true into "Dropped", so the test names state the
// case.
INSTANTIATE_TEST_SUITE_P(WholeAndDropped, ChooserPackageTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Dropped" : "Whole"; });

// The marketplace read after live switches of theme and language: the page under each chip,
// the desktop programs with the download manager open, and the chooser.
TEST_F(DesktopAppsOnThePageTest, ThePageTheManagerAndTheChooserReadAfterLiveSwitches) {
  const QByteArray bytes = contentOf(60000);
  const StandInJson entry = program("C", bytes);
  setCatalog({entry});
  serve(entry, bytes);
  ThemeController theme(Brightness::light, 0);
  theme.install(qApp);
  // Opened with a table because the checks below call scope_->setStrings(), which needs scope_ to
  // be set.
  open(&englishStrings);
  // Comes after open(), which creates the navigator that receives the theme.
  theme.provide(navigator.get());
  ASSERT_TRUE(test::waitUntil([&] { return shown("desktop-card-C") != nullptr; }));
  // From light English, the first step changes the theme alone, the second both theme and
  // language, the third the theme alone, and the last changes both and returns to the start. Each
  // screen therefore begins its round in the same state.
  const struct {
    Brightness brightness;
    bool chinese;
  } ways[] = {{Brightness::dark, false}, {Brightness::light, true}, {Brightness::dark, true}, {Brightness::light, false}};
  QStringList problems;
  // Findings are collected over all screens and compared once at the end, so one run reports every
  // problem and not just the first.
  const auto lint = [&](const QString& screen, QWidget* content) {
    for (const auto& way : ways) {
      const QString name = QStringLiteral("%1 %2 %3").arg(screen, way.brightness == Brightness::dark ? "dark" : "light",
                                                          way.chinese ? "zh" : "en");
      theme.setBrightness(way.brightness);
      scope_->setStrings(way.chinese ? chineseStrings : englishStrings);
      // The switches change styles and texts on a live page, so the screen is left to settle
      // before it is measured.
      drive::comeToRest(navigator.get());
      test::LintContext context;
      context.screen = screen;
      context.way = name;
      context.area = QStringLiteral("marketplace");
      context.content = content;
      context.contentOnly = true;
      context.chinese = way.chinese;
      for (const test::LintFinding& f : test::lintScreen(navigator.get(), context)) {
        problems << name + QStringLiteral(": ") + f.widget + QStringLiteral(" [") + test::lintRuleName(f.rule) +
                        QStringLiteral("] ") + f.detail;
      }
    }
  };
  // The desktop chip comes last on purpose: the download button pressed next is in the desktop
  // toolbar, which belongs to that filter.
  for (const char* chip : {"marketplace-filter-all", "marketplace-filter-apps", "marketplace-filter-workflows",
                           "marketplace-filter-desktop"}) {
    QAbstractButton* button = shownButton(QString::fromLatin1(chip));
    ASSERT_TRUE(button) << chip;
    drive::click(button);
    lint(QString::fromLatin1(chip), page);
  }
  QAbstractButton* downloads = shownButton("desktop-toolbar-downloads");
  ASSERT_TRUE(downloads);
  drive::click(downloads);
  ASSERT_TRUE(test::waitUntil([&] { return shown("desktop-download-manager") != nullptr; }));
  lint(QStringLiteral("download manager"), page);
  QAbstractButton* choose = shownButton("desktop-primary-C");
  ASSERT_TRUE(choose);
  drive::scrollIntoView(choose);
  drive::click(choose);
  QWidget* chooser = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (chooser = navigator->findChild<QWidget*>("desktop-chooser")) != nullptr; }));
  lint(QStringLiteral("chooser"), chooser);
  EXPECT_EQ(problems, QStringList{});
  // The theme is a local object and would be gone before TearDown() runs, so the widgets using it
  // are destroyed here, ahead of uninstalling it.
  navigator.reset();
  theme.uninstall();
}

TEST_F(DesktopAppsOnThePageTest, CancelPressedAndReleasedDuringTheDownloadStopsItAndKeepsNothing) {
  const QByteArray bytes = contentOf(200000);
  const std::string url = "https://github.com/vorlix/c/releases/download/v3/C-3.0.0.msi";
  setCatalog({releasedProgram("C", bytes, url)});
  // A tick about every 15 ms: several redraws of the strip fall between press and release.
  platform.server().route("GET", "/{owner}/{repo}/releases/download/{tag}/{file}",
                          [bytes](const StandInRequest&) { return slowly(bytes, 150, 15); });
  open();
  ASSERT_TRUE(test::waitUntil([&] { return shown("desktop-card-C") != nullptr; }));
  chooseFromTheCard("C", QString::fromStdString(url));
  // At least 30 percent must have arrived, so the press falls in the middle of a running transfer.
  ASSERT_TRUE(test::waitUntil([&] { return page->desktopPanel()->progress().value_or(0) >= 0.3; }, 20000));
  QAbstractButton* cancel = shownButton("desktop-cancel-download");
  ASSERT_TRUE(cancel);
  ASSERT_EQ(cancel->text(), "Cancel download");
  // Taken just before the press and checked below against 0.9, to show that the cancel ended the
  // download and not its own completion.
  const double before = *page->desktopPanel()->progress();
  // About six pieces arrive during the 100 ms hold. Each is 1334 of 200000 bytes, or 0.67 percent,
  // which is above the half percent that triggers a redraw. The button must survive those redraws,
  // or the release would not complete the click.
  drive::pressAndHold(cancel, 100);
  ASSERT_TRUE(test::waitUntil([&] { return !page->desktopPanel()->busyProgram(); }, 20000));
  EXPECT_LT(before, 0.9);
  // A finished release installs at once, so a count of zero confirms that the flow stopped before
  // its end.
  EXPECT_EQ(host.count("install"), 0);
  EXPECT_TRUE(page->desktopPanel()->keptDownloads().isEmpty());
  EXPECT_FALSE(page->desktopPanel()->errorOf("C"));
  EXPECT_FALSE(shown("desktop-download-progress"));
  EXPECT_FALSE(showsText("The installer is open. Follow the system prompts."));
  EXPECT_TRUE(installerFolders().isEmpty());
}

TEST_F(DesktopAppsOnThePageTest, TheWheelOverAHostedOrADesktopCardScrollsTheCatalog) {
  test::seedDemoMarketplace(platform.state(), orgId);
  setCatalog({program("C"), program("D")});
  // The low window makes the catalog taller than its viewport; without that the bar would have no
  // range and the wheel could not move it.
  open(nullptr, QSize(1000, 640));
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading() && !page->cards().isEmpty() && shown("desktop-card-D"); }));
  QWidget* hosted = page->cards().begin().value();
  for (QWidget* card : {hosted, shown("desktop-card-D")}) {
    SCOPED_TRACE(card->objectName().toStdString());
    drive::scrollIntoView(card);
    QScrollBar* bar = catalogBar();
    // Room to move both ways from where the card is.
    if (bar->value() == bar->maximum()) bar->setValue(bar->maximum() - 120);
    // Read after the adjustment above, so that the pull back from the bottom is not mistaken for a
    // scroll.
    const int before = bar->value();
    // A negative step turns the wheel towards the user, which moves the content down and raises
    // the bar's value.
    drive::wheel(card, -1);
    ASSERT_TRUE(test::waitUntil([&] { return catalogBar()->value() > before; })) << before;
  }
}

TEST_F(DesktopAppsOnThePageTest, ThePageMakesOnePanelPerUserAndOrganisation) {
  setCatalog({program("C")});
  host.installed = {"{C}"};
  open();
  ASSERT_TRUE(page->desktopPanel());
  // The scope joins user and organization with a dot, which keeps the records and installers of
  // one pair apart from those of another.
  EXPECT_EQ(page->desktopPanel()->scope(), *auth->userId() + "." + orgId);
  ASSERT_TRUE(test::waitUntil([&] { return !page->desktopPanel()->isLoading(); }));
  // Under All the desktop card is listed with the hosted apps.
  ASSERT_TRUE(test::waitUntil([&] { return page->findChild<QWidget*>("desktop-card-C") != nullptr; }));
  QAbstractButton* chip = shownButton("marketplace-filter-desktop");
  ASSERT_TRUE(chip);
  drive::click(chip);
  // The toolbar belongs to the desktop filter, so its appearance shows that the chip took effect.
  ASSERT_TRUE(test::waitUntil([&] { return page->findChild<QWidget*>("marketplace-desktop-toolbar") != nullptr; }));
  EXPECT_TRUE(page->findChild<QWidget*>("desktop-toolbar-check-again"));
}

TEST_F(DesktopAppsOnThePageTest, TheChooserListsReleasesAndAChosenAssetInstallsAtOnce) {
  const QByteArray bytes = contentOf(4000);
  StandInJson entry = program("C", bytes);
  entry["packages"] = StandInJson::array();
  const std::string url = "https://github.com/vorlix/c/releases/download/v3/C-3.0.0.msi";
  // Two releases: 3.0.0 has one .msi, and 2.0.0 has an .exe with a digest and a .zip without one.
  // Since 3.0.0 offers its asset, the note about missing installers below belongs to 2.0.0, whose
  // files are not offered.
  entry["github_releases"] = {
      {"windows",
       {{{"version", "3.0.0"},
         {"assets", {{{"filename", "C-3.0.0.msi"}, {"size_bytes", bytes.size()},
                      {"sha256", sha256Hex(bytes).toStdString()}, {"url", url}}}}},
        {{"version", "2.0.0"},
         {"assets", {{{"filename", "C-2.0.0.exe"}, {"size_bytes", 10},
                      {"sha256", sha256Hex(QByteArray("x")).toStdString()},
                      {"url", "https://github.com/vorlix/c/releases/download/v2/C-2.0.0.exe"}},
                     {{"filename", "C-2.0.0.zip"}, {"size_bytes", 10},
                      {"url", "https://github.com/vorlix/c/releases/download/v2/C-2.0.0.zip"}}}}}}}};
  setCatalog({entry});
  market().addReleaseFile("vorlix/c", "v3", "C-3.0.0.msi", bytes, 307);
  open();
  ASSERT_TRUE(test::waitUntil([&] { return page->findChild<QPushButton*>("desktop-primary-C") != nullptr; }));
  QPushButton* choose = nullptr;
  // A rebuilt card can leave a hidden button of the same name behind, so the visible one is
  // picked.
  for (QPushButton* button : page->findChildren<QPushButton*>("desktop-primary-C")) {
    if (button->isVisibleTo(page)) choose = button;
  }
  ASSERT_TRUE(choose);
  EXPECT_EQ(choose->text(), "Choose download");
  drive::scrollIntoView(choose);
  drive::click(choose);
  QWidget* dialog = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (dialog = navigator->findChild<QWidget*>("desktop-chooser")) != nullptr; }));
  // Compares whole texts and ignores visibility, so a label scrolled out of sight in the chooser
  // still counts.
  auto hasLabel = [&](const QString& text) {
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
      if (label->text() == text) return true;
    }
    return false;
  };
  EXPECT_TRUE(hasLabel("Latest"));
  EXPECT_TRUE(hasLabel("Version history"));
  EXPECT_TRUE(hasLabel("No installers for this version."));
  // The asset's button carries the full download address as its object name.
  QPushButton* asset = dialog->findChild<QPushButton*>(QString::fromStdString(url));
  ASSERT_TRUE(asset);
  EXPECT_GE(asset->minimumHeight(), 48);
  drive::scrollIntoView(asset);
  drive::click(asset);
  // Both parts are needed: the host is called before the panel has finished, and the checks below
  // read the state after it.
  ASSERT_TRUE(test::waitUntil([&] { return host.count("install") == 1 && !page->desktopPanel()->busyProgram(); }));
  EXPECT_FALSE(page->desktopPanel()->errorOf("C"));
  EXPECT_EQ(page->desktopPanel()->keptDownloads().size(), 1);
}

TEST_F(DesktopAppsOnThePageTest, OnThisMachineTheDesktopChipSaysTheDesktopAppsCouldNotLoad) {
  // Set before open(), because the panel asks for the device as soon as the page starts it.
  host.device = test::FakeDesktopHost::linuxDevice();
  setCatalog({program("C")});
  open();
  ASSERT_TRUE(page->desktopPanel());
  ASSERT_TRUE(test::waitUntil([&] { return !page->desktopPanel()->isLoading(); }));
  QAbstractButton* chip = shownButton("marketplace-filter-desktop");
  ASSERT_TRUE(chip);
  drive::click(chip);
  // The host's reason stays in the panel; a person reads what to do.
  ASSERT_TRUE(test::waitUntil([&] { return showsText("Could not load desktop apps. Try again."); }));
  EXPECT_FALSE(showsText("Unsupported desktop device"));
  // An unsupported device ends the work after the device query, so none of the other host calls
  // may appear.
  EXPECT_EQ(host.count("detect") + host.count("open") + host.count("install"), 0);
}

// Search narrows the desktop programs too.
TEST_F(DesktopAppsOnThePageTest, SearchNarrowsTheDesktopProgramsByTheirTexts) {
  test::seedDemoMarketplace(platform.state(), orgId);
  open();
  ASSERT_TRUE(test::waitUntil([&] { return shown("desktop-card-vorlix-studio") && shown("desktop-card-vorlix-cli-tools"); }));
  QAbstractButton* chip = shownButton("marketplace-filter-desktop");
  ASSERT_TRUE(chip);
  drive::click(chip);
  // Each row reaches a program through a different field. The expected ids are in the order in
  // which the check below collects them.
  struct Row {
    const char* query;
    QStringList shownIds;
  } rows[] = {{"recorder", {"vorlix-recorder"}},      // the name
              {"  NARRATION ", {"vorlix-recorder"}},  // the description, any case, trimmed
              {"development", {"vorlix-cli-tools"}},  // the category
              {"vorlix", {"vorlix-studio", "vorlix-recorder", "vorlix-cli-tools"}},  // the publisher
              {"nothing like it", {}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    drive::replaceText(shown("marketplace-search"), QString::fromLatin1(row.query));
    // The list must match exactly, so a card that stays too long fails the row as much as one that
    // is missing. The wait gives the page time to apply the query.
    ASSERT_TRUE(test::waitUntil([&] {
      QStringList ids;
      for (const QString& id : {"vorlix-studio", "vorlix-recorder", "vorlix-cli-tools"}) {
        if (shown("desktop-card-" + id)) ids.append(id);
      }
      return ids == row.shownIds;
    }));
  }
  // Depends on the last row, whose query matches nothing and leaves the page empty.
  EXPECT_TRUE(shown("marketplace-empty-filtered"));
}

// The title, the pager and the desktop error of a Linux host, in the language in force: English,
// Chinese from the start, and Chinese after a live switch.
TEST_F(DesktopAppsOnThePageTest, TitlePagerAndDesktopErrorReadInTheLanguageInForce) {
  test::seedDemoMarketplace(platform.state(), orgId);
  // Enough hosted apps for a second page under All.
  StandInJson& apps = market().organization(orgId).apps;
  // A copy, not a reference: push_back() below can move the array's elements, and a reference to
  // the first would then dangle.
  const StandInJson model = apps[0];
  for (int i = 0; i < 17; ++i) {
    StandInJson more = model;
    more["id"] = "extra-" + std::to_string(i);
    more["slug"] = "extra-app-" + std::to_string(i);
    more["display_name"] = "Extra app " + std::to_string(i);
    // Takes the promotion off each copy, so that the added apps are listed as ordinary ones.
    more["metadata"].erase("promotion");
    apps.push_back(more);
  }
  host.device = test::FakeDesktopHost::linuxDevice();
  // The third row starts in English and must end with the same texts as the second, which shows
  // that a live switch reaches everything a fresh start does.
  struct Row {
    const char* name;
    const AppStrings* startsIn;
    bool switchesToChinese;
    QStringList texts;  // title, previous, indicator, next, desktop error
  } rows[] = {
      {"English", &englishStrings, false,
       {"Marketplace", "Previous", "Page 1 of 2", "Next", "Could not load desktop apps. Try again."}},
      {"Chinese from the start", &chineseStrings, false, {"市场", "上一页", "第 1 / 2 页", "下一页", "无法加载桌面应用，请重试。"}},
      {"switched to Chinese", &englishStrings, true, {"市场", "上一页", "第 1 / 2 页", "下一页", "无法加载桌面应用，请重试。"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Removes the previous row's window before the next is built. open() alone would create the
    // new navigator while the old one still existed.
    navigator.reset();
    open(row.startsIn);
    // Waits for the pager and the error as well as the loading flag, since the desktop programs
    // load apart from the hosted apps.
    ASSERT_TRUE(test::waitUntil([&] {
      return !page->isLoading() && shown("marketplace-page-indicator") && shown("marketplace-inline-error");
    }));
    if (row.switchesToChinese) scope_->setStrings(chineseStrings);
    // Looks up each widget afresh, because a language switch may rebuild them. A missing widget
    // gives an empty string, so it appears as a mismatch and does not crash the test. The order
    // follows the texts of a row.
    auto now = [&] {
      QLabel* error = shown("marketplace-inline-error") ? shown("marketplace-inline-error")->findChild<QLabel*>("message")
                                                        : nullptr;
      QAbstractButton* previous = shown<QAbstractButton>("marketplace-previous-page");
      QAbstractButton* next = shown<QAbstractButton>("marketplace-next-page");
      QLabel* indicator = shown<QLabel>("marketplace-page-indicator");
      return QStringList{page->findChild<AppBar*>()->title(), previous ? previous->text() : QString(),
                         indicator ? indicator->text() : QString(), next ? next->text() : QString(),
                         error ? error->text() : QString()};
    };
    // The texts may change one after another following a switch, so the whole list is compared
    // until it agrees. On failure the message shows what the page read instead.
    ASSERT_TRUE(test::waitUntil([&] { return now() == row.texts; })) << now().join(" | ").toStdString();
  }
  EXPECT_EQ(host.count("detect") + host.count("install"), 0);
}

}  // namespace
}  // namespace vorlix
