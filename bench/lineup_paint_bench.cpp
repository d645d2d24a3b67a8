// Painting one lineup page of 16 cards at 1056 px (generated placeholders with their soft
// shadows, ratings, status pills, one emphasis bar mid-way through its animation) into an image,
// against a plain fill of that image, in one run. Counters: per_frame (ms) and, for the page,
// vs_fill (its mean over the fill's mean). Target: per_frame at most 8 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>

#include "app/core/theme/theme_controller.h"
#include "app/features/marketplace/marketplace_lineup.h"
#include "tests/support/test_helpers.h"

namespace {
using namespace vorlix;

// Times two ways of filling one image: a plain white fill, and the same fill followed by rendering
// a widget tree of cards over it. Both benchmarks share one Fixture, which holds the theme, the
// shown widgets and the image. plainFill is registered first and leaves its mean in fillFrameMs,
// which lineupPage then divides by, so the order of registration matters. A run that filters
// plainFill out leaves the value at 0, and vs_fill is not reported.
constexpr int kCards = 16;
constexpr int kWidth = 1056;
double fillFrameMs = 0;

QWidget* card(int i) {
  // Steps of 47 degrees keep neighbours far apart in hue: card 7 gets 329, card 8 wraps from 376
  // to 16. No hue repeats within 16 cards.
  const QColor tint = QColor::fromHsv((i * 47) % 360, 190, 210);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new MarketplaceLineupHeader(i, QStringLiteral("Category %1").arg(i)));
  column->addWidget(new MarketplaceLineupCover(new MarketplaceLineupArtwork(tint, std::nullopt),
                                               0xE061, new MarketplaceLineupRating(i % 6)));
  column->addWidget(new MarketplaceLineupHeading(
      QStringLiteral("Hosted app %1").arg(i), QStringLiteral("A short summary of what it does."),
      nullptr, {new MarketplaceLineupStatus(QStringLiteral("Ready"), 0xE13C, tint)}));
  auto* open = new QPushButton(QStringLiteral("Open"));
  setButtonVariant(open, ButtonVariant::filled);
  auto* frame = new MarketplaceLineupCard(std::nullopt, body, new MarketplaceLineupActions(open));
  frame->setKnownAccent(tint);
  return frame;
}

struct Fixture {
  Fixture() {
    theme.install(qApp);
    theme.provide(&surface);
    auto* column = new QVBoxLayout(&surface);
    column->setContentsMargins(0, 0, 0, 0);
    grid = new MarketplaceLineupGrid;
    QList<QWidget*> cards;
    for (int i = 0; i < kCards; ++i) cards.append(card(i));
    grid->setCards(cards);
    column->addWidget(grid);
    // The layout has no margins, so the grid's height for this width is the whole page and the
    // image sized from it below cuts nothing off.
    surface.resize(kWidth, grid->heightForWidth(kWidth));
    surface.show();
    // No real pointer is involved: the enter event goes straight to the first card.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(cards[0], &enter);
    // Let the bar start growing; it then stays mid-way while frames are painted.
    test::waitUntil([&] {
      auto* first = static_cast<MarketplaceLineupCard*>(cards[0]);
      return first->barProgress() > 0.2;
    });
    image = QImage(surface.size(), QImage::Format_ARGB32_Premultiplied);
  }
  ~Fixture() { theme.uninstall(); }

  // Declared before surface, so the theme is destroyed after the widgets.
  ThemeController theme{Brightness::light, 0};
  QWidget surface;
  MarketplaceLineupGrid* grid = nullptr;
  QImage image;
};

// Built on the first call and then reused, because the library may call a benchmark function
// several times while it settles on an iteration count. QApplication must already exist.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void plainFill(benchmark::State& state) {
  Fixture& f = fixture();
  QElapsedTimer timer;
  qint64 total = 0, frames = 0;
  for (auto _ : state) {
    timer.start();
    f.image.fill(Qt::white);
    benchmark::DoNotOptimize(f.image.constBits());
    total += timer.nsecsElapsed();
    ++frames;
  }
  fillFrameMs = frames ? total / 1e6 / frames : 0;
  state.counters["per_frame"] = fillFrameMs;
}

void lineupPage(benchmark::State& state) {
  Fixture& f = fixture();
  QElapsedTimer timer;
  qint64 total = 0, frames = 0;
  for (auto _ : state) {
    timer.start();
    // The fill is timed here too, so vs_fill includes it: a value of 5 means rendering costs about
    // four fills.
    f.image.fill(Qt::white);
    QPainter painter(&f.image);
    f.surface.render(&painter);
    painter.end();
    total += timer.nsecsElapsed();
    ++frames;
  }
  const double perFrame = frames ? total / 1e6 / frames : 0;
  state.counters["per_frame"] = perFrame;
  if (fillFrameMs > 0) state.counters["vs_fill"] = perFrame / fillFrameMs;
}

BENCHMARK(plainFill)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(lineupPage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The platform plugin is chosen in the QApplication constructor, so this must come first. A
  // value already set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
