// The marketplace page's UI-thread time for what happens most while a person looks at it, with
// 70 apps in the catalog (67 hosted, the three demo desktop programs) on the stand-in: one
// download progress tick while an installer downloads (the strip's line changes, nothing else),
// and one search keystroke (the catalog narrowed and placed again, the cards kept). Counters:
// per_tick and per_keystroke (ms, the event loop run until the page has come to rest included).
// Target: each under 4 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <memory>

#include "app/core/async/launch.h"
#include "app/core/net/cancel_token.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/marketplace/desktop_apps_panel.h"
#include "app/features/marketplace/desktop_apps_service.h"
#include "app/features/marketplace/marketplace_page.h"
#include "app/features/marketplace/marketplace_service.h"
#include "app/platform/navigator.h"
#include "app/platform/system/method_channel.h"
#include "tests/support/demo_session.h"
#include "tests/support/fake_desktop_host.h"
#include "tests/support/standin/marketplace_routes.h"

namespace {
using namespace vorlix;

// The page on the stand-in, shown, with its first load and the panel's refresh done.
struct World {
  World() {
    if (!session.start()) throw std::runtime_error("the stand-in did not start");
    const QString org = session.personalOrgId;
    test::seedDemoMarketplace(session.platform.state(), org);
    auto& market = session.platform.state().feature<test::StandInMarketplace>();
    test::StandInJson& apps = market.organization(org).apps;
    const test::StandInJson model = apps[0];
    while (apps.size() < 67) {
      test::StandInJson more = model;
      const std::string n = std::to_string(apps.size());
      more["id"] = "bench-" + n;
      more["slug"] = "bench-app-" + n;
      more["display_name"] = "Bench app " + n;
      more["metadata"].erase("promotion");
      apps.push_back(more);
    }
    // The installer starts and then waits: the ticks come from the bench.
    session.platform.server().route("GET", "/installers/{program}/{file}", [](const test::StandInRequest&) {
      return test::StandInReply::bytes(QByteArray(4096, 'x'), "application/octet-stream").stallAfter(1024);
    });
    session.connect();
    session.signIn();
    test::await(session.auth->switchOrg(org));
    service = std::make_unique<MarketplaceService>(*session.api);
    DesktopAppsServiceSettings settings;
    settings.supportFolder = folder.filePath("support");
    settings.tempFolder = folder.filePath("temp");
    settings.rewriteUrlForTests = test::rewriteHostsTo(session.platform.baseUrl(), {market.downloadsHost});
    desktopApps = std::make_unique<DesktopAppsService>(MethodChannel(channels, "drevik/desktop_apps"), preferences,
                                                       settings);
    navigator = std::make_unique<Navigator>();
    navigator->resize(1280, 900);
    MarketplacePageOptions options;
    options.desktopApps = desktopApps.get();
    page = new MarketplacePage(*session.auth, *service, [] {}, session.platform.baseUrl(), options);
    QObject::connect(page, &MarketplacePage::rebuilt, page, [this] { ++placed; });
    navigator->pushRoute(page);
    navigator->show();
    if (!test::waitUntil([&] {
          return !page->isLoading() && page->apps().size() == 67 && page->desktopPanel() &&
                 !page->desktopPanel()->isLoading() && page->desktopPanel()->entries().size() == 3;
        }, 15000)) {
      throw std::runtime_error("the catalog did not load");
    }
    search = page->findChild<QLineEdit*>(QStringLiteral("marketplace-search"));
    test::pumpEvents(50);
  }

  test::DemoSession session;
  QTemporaryDir folder;
  MethodChannelRegistry channels;
  test::FakeDesktopHost host{channels};
  MemoryPreferences preferences;
  std::unique_ptr<MarketplaceService> service;
  std::unique_ptr<DesktopAppsService> desktopApps;
  std::unique_ptr<Navigator> navigator;
  MarketplacePage* page = nullptr;
  QLineEdit* search = nullptr;
  int placed = 0;
};

std::unique_ptr<World> made;

World& world() {
  if (!made) made = std::make_unique<World>();
  return *made;
}

// Runs the event loop until nothing is posted any more (a queued placement included).
void settle() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void keystroke(benchmark::State& state) {
  World& w = world();
  w.search->setFocus();
  QElapsedTimer timer;
  qint64 total = 0, runs = 0, placing = 0;
  bool typed = false;
  for (auto _ : state) {
    const int before = w.placed;
    timer.start();
    if (typed) {
      QTest::keyClick(w.search, Qt::Key_Backspace);
    } else {
      QTest::keyClick(w.search, Qt::Key_A);
    }
    while (w.placed == before) QCoreApplication::processEvents(QEventLoop::AllEvents);
    placing += timer.nsecsElapsed();
    settle();
    total += timer.nsecsElapsed();
    ++runs;
    typed = !typed;
  }
  state.counters["per_keystroke"] = runs ? total / 1e6 / runs : 0;
  // Of that: until the catalog was placed (the rest is layout and painting).
  state.counters["placing"] = runs ? placing / 1e6 / runs : 0;
}

void progressTick(benchmark::State& state) {
  World& w = world();
  DesktopAppsPanel* panel = w.page->desktopPanel();
  DesktopAppEntry entry = panel->entries()[0];
  for (const DesktopAppEntry& e : panel->entries()) {
    if (e.app.id() == QLatin1String("vorlix-recorder")) entry = e;
  }
  launch(panel->run(entry), "[bench]");
  if (!test::waitUntil([&] { return panel->downloadLabel().has_value(); })) {
    state.SkipWithError("the download did not start");
    return;
  }
  settle();
  CancelToken ticks;
  QElapsedTimer timer;
  qint64 total = 0, runs = 0;
  double value = 0.01;
  for (auto _ : state) {
    timer.start();
    panel->onProgress(ticks, value);
    settle();
    total += timer.nsecsElapsed();
    ++runs;
    value += 0.006;
    if (value >= 0.99) value = 0.01;
  }
  panel->cancelDownload();
  test::waitUntil([&] { return !panel->busyProgram(); });
  state.counters["per_tick"] = runs ? total / 1e6 / runs : 0;
}

BENCHMARK(progressTick)->Iterations(150)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(keystroke)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ThemeController theme(Brightness::light, 0);
  theme.install(&app);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  made.reset();
  theme.uninstall();
  return 0;
}
