// One search keystroke over 3000 hosted apps (chip and localized search over every app, then the
// 16 cards of the first page built from the lineup kit) against building those 16 cards alone,
// in one run. Counters: per_keystroke (ms) and, for the keystroke, vs_cards (its mean over the
// cards' mean). Target: vs_cards at most 2 and per_keystroke under 16 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include "app/core/theme/theme_controller.h"
#include "app/features/marketplace/marketplace_lineup.h"
#include "app/features/marketplace/marketplace_page_rules.h"

namespace {
using namespace vorlix;

// Measures what filtering a large catalog adds to building one page of cards. cardsAlone builds
// the page from a slice taken before timing, while keystroke filters the whole catalog and builds
// the page from the result, both through buildPage. The mean of the first is kept in cardsMs for
// the second to divide by, so cardsAlone has to run first. It also creates the shared catalog
// outside its timed loop, and keystroke then finds it ready.
double cardsMs = 0;

const QList<MarketplaceApp>& catalog() {
  static const QList<MarketplaceApp> apps = [] {
    QList<MarketplaceApp> out;
    for (int i = 0; i < 3000; ++i) {
      // The remainders mix the data: every third app is "Image studio", and odd and even apps
      // differ in kind. The Chinese name sits beside the English one, so the two locales give
      // different text.
      Json json = {{"id", "app-" + std::to_string(i)},
                   {"slug", "hosted-" + std::to_string(i)},
                   {"display_name", "Hosted app " + std::to_string(i)},
                   {"summary", "Summaries that say what app " + std::to_string(i) + " does"},
                   {"category", i % 3 == 0 ? "Image studio" : "Tools"},
                   {"metadata", {{"display_name_i18n", {{"zh", "应用 " + std::to_string(i)}}}}},
                   {"kind", i % 2 ? "app_platform_shared" : "app_platform_static"}};
      out.append(MarketplaceApp::fromJson(json));
    }
    return out;
  }();
  return apps;
}

QWidget* buildCard(const MarketplaceApp& app, int position) {
  const MarketplaceArtworkPreset preset = marketplaceArtworkPreset(app);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->addWidget(new MarketplaceLineupHeader(position, app.localizedCategory(QStringLiteral("en"))));
  column->addWidget(new MarketplaceLineupCover(new MarketplaceLineupArtwork(preset.color, std::nullopt, app.slug),
                                               marketplacePresetGlyph(preset.icon)));
  column->addWidget(new MarketplaceLineupHeading(app.localizedDisplayName(QStringLiteral("en")),
                                                 app.localizedSummary(QStringLiteral("en"))));
  return new MarketplaceLineupCard(std::nullopt, body,
                                   new MarketplaceLineupActions(new QPushButton(QStringLiteral("Open"))));
}

// The grid is local, so its destruction falls inside the caller's timing as well. It is never
// shown, which keeps painting out of the figure.
void buildPage(const QList<MarketplaceApp>& apps) {
  MarketplaceLineupGrid grid;
  QList<QWidget*> cards;
  // Fewer matches than a page give fewer cards, and an empty list gives an empty grid.
  for (int i = 0; i < std::min<int>(kMarketplacePageSize, apps.size()); ++i) cards.append(buildCard(apps[i], i));
  grid.setCards(cards);
  grid.resize(1056, grid.heightForWidth(1056));
}

void cardsAlone(benchmark::State& state) {
  // Taken once before the loop, so copying the slice is not charged to the cards.
  const QList<MarketplaceApp> first = catalog().mid(0, kMarketplacePageSize);
  QElapsedTimer timer;
  qint64 total = 0, runs = 0;
  for (auto _ : state) {
    timer.start();
    buildPage(first);
    total += timer.nsecsElapsed();
    ++runs;
  }
  cardsMs = runs ? total / 1e6 / runs : 0;
  state.counters["per_keystroke"] = cardsMs;
}

void keystroke(benchmark::State& state) {
  QElapsedTimer timer;
  qint64 total = 0, runs = 0;
  for (auto _ : state) {
    timer.start();
    // "app 1" occurs in the English names of apps 1, 10 to 19, 100 to 199 and 1000 to 1999, but
    // not in their Chinese names.
    const QList<MarketplaceApp> visible =
        visibleMarketplaceApps(catalog(), MarketplaceFilter::all, QStringLiteral("app 1"), QStringLiteral("zh"));
    buildPage(visible);
    total += timer.nsecsElapsed();
    ++runs;
  }
  const double perRun = runs ? total / 1e6 / runs : 0;
  state.counters["per_keystroke"] = perRun;
  // With cards at 5 ms and a keystroke at 7 ms this gives 1.4, the extra 2 ms being mostly the
  // filter. Without a cardsAlone run there is no divisor and the counter is left out.
  if (cardsMs > 0) state.counters["vs_cards"] = perRun / cardsMs;
}

BENCHMARK(cardsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(keystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Installed before any benchmark creates a card, and uninstalled below while the application
  // still exists.
  ThemeController theme(Brightness::light, 0);
  theme.install(&app);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  theme.uninstall();
  return 0;
}
