// Painting and scrolling one storage page of 96 artifacts with cached thumbnails, in the block,
// grid and list layouts, against a plain QListView of 96 text rows in the same window, in one
// run. Counters: per_frame (mean ms per scrolled and repainted frame), max_frame (the slowest
// frame, ms) and, for the layouts, vs_baseline (their mean over the text rows' mean).
// Target: vs_baseline at most 3 and no frame over 16 ms.

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "app/core/cache/image_file_cache.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/storage/storage_page_views.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace vorlix;

constexpr int kArtifacts = 96;
// A pass runs f from 0 to kFrames inclusive, so it paints 61 frames, the first at the top and the
// last at the very bottom.
constexpr int kFrames = 60;
const QSize kWindow(1200, 900);

// Written by textRows and read by storageLayout; it stays 0 if the text rows have not run.
double baselineFrameMs = 0;

// The fixture files each picture under this address and the artifact's cardPreviewUrl repeats it,
// so the two have to match for the thumbnail to come from the cache.
QString pictureUrl(int i) { return QStringLiteral("https://images.example/storage/%1.png").arg(i); }

struct Fixture {
  Fixture() {
    theme.install(qApp);
    const QString path = folder.path();
    cache = std::make_unique<ImageFileCache>([path] { return path; });
    for (int i = 0; i < kArtifacts; ++i) {
      QImage image(640, 480, QImage::Format_RGB32);
      image.fill(QColor::fromHsv((i * 37) % 360, 180, 220));
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "PNG");
      // The PNG goes straight to the path the cache gives for the address, before any thumbnail is
      // asked for. The file closes, and so flushes, at the end of each turn.
      QFile file(test::await(cache->fileForUrl(pictureUrl(i))));
      file.open(QIODevice::WriteOnly);
      file.write(bytes);
      StorageArtifact a;
      a.id = QStringLiteral("art-%1").arg(i);
      a.title = QStringLiteral("Artifact number %1 with a longer title").arg(i);
      a.kind = i % 3 == 0 ? QStringLiteral("video") : QStringLiteral("image");
      a.cardPreviewUrl = pictureUrl(i);
      // The stated sizes are independent of the 640 x 480 pictures and vary in proportion: i = 7
      // gives 800 x 300, and the 20 combinations repeat from i = 20.
      a.previewWidth = 400 + (i % 5) * 200;
      a.previewHeight = 600 - (i % 4) * 100;
      a.tags = {QStringLiteral("bench"), QStringLiteral("tag%1").arg(i % 7)};
      a.updatedAt = QDateTime::currentDateTimeUtc();
      a.permissions.manage = true;
      artifacts.append(a);
    }
    thumbnails = std::make_unique<StorageThumbnails>(cache.get());
    // Every thumbnail decoded before the measured frames.
    for (const StorageArtifact& a : artifacts) thumbnails->image(*a.cardPreviewUrl);
    // A failed picture counts as settled too, so one that cannot be decoded does not hold up the
    // wait.
    test::waitUntil([&] {
      for (const StorageArtifact& a : artifacts) {
        if (!thumbnails->image(*a.cardPreviewUrl) && !thumbnails->hasFailed(*a.cardPreviewUrl)) return false;
      }
      return true;
    }, 30000);
  }
  ~Fixture() { theme.uninstall(); }

  ThemeController theme{Brightness::light, 0};
  // Members are destroyed in reverse order: the thumbnails before the cache they were given a bare
  // pointer to, and the cache before its folder is removed.
  QTemporaryDir folder;
  std::unique_ptr<ImageFileCache> cache;
  std::unique_ptr<StorageThumbnails> thumbnails;
  QList<StorageArtifact> artifacts;
};

// Built on the first call, which storageLayout makes before its timed loop, and kept after that,
// so repeated runs and the other layouts reuse the same decoded pictures. The constructor uses
// qApp, so the first call has to come after main creates the application.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Scrolls from top to bottom in kFrames steps, repainting each frame at once.
void scrollFrames(benchmark::State& state, QScrollBar* bar, QWidget* surface, double* meanMs) {
  double worst = 0;
  double total = 0;
  int frames = 0;
  // One pass first: the thumbnails' scaled copies are made once, as on a first scroll.
  for (int f = 0; f <= kFrames; ++f) {
    // Multiplies before dividing, because the integer f / kFrames would be 0 until the last step:
    // a maximum of 6000 gives 1500 at f = 15 and 6000 at f = 60.
    bar->setValue(bar->maximum() * f / kFrames);
    surface->repaint();
  }
  // One iteration is a whole pass, so the benchmark's own time column covers 61 frames while the
  // counters are per frame.
  for (auto _ : state) {
    for (int f = 0; f <= kFrames; ++f) {
      QElapsedTimer timer;
      timer.start();
      bar->setValue(bar->maximum() * f / kFrames);
      // repaint() paints before it returns; update() would only queue the paint, which would then
      // fall outside the timer.
      surface->repaint();
      const double ms = timer.nsecsElapsed() / 1e6;
      worst = std::max(worst, ms);
      total += ms;
      ++frames;
    }
  }
  *meanMs = frames ? total / frames : 0;
  state.counters["per_frame"] = *meanMs;
  state.counters["max_frame"] = worst;
}

void textRows(benchmark::State& state) {
  QWidget window;
  window.resize(kWindow);
  auto* layout = new QVBoxLayout(&window);
  auto* view = new QListView;
  QStringList rows;
  for (int i = 0; i < kArtifacts; ++i) rows.append(QStringLiteral("Artifact number %1 with a longer title").arg(i));
  auto* model = new QStringListModel(rows, view);
  view->setModel(model);
  layout->addWidget(view);
  window.show();
  // Lets the pending show and layout events run so that the scroll bar has its range; with a
  // maximum of 0 every step would repaint the same rows.
  QCoreApplication::processEvents();
  scrollFrames(state, view->verticalScrollBar(), view->viewport(), &baselineFrameMs);
}

// layout 0 is the masonry view; 1 and 2 are the same list view with its grid on and off.
void storageLayout(benchmark::State& state, int layout) {
  Fixture& f = fixture();
  QWidget window;
  window.resize(kWindow);
  auto* outer = new QVBoxLayout(&window);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  auto* column = new QWidget;
  auto* box = new QVBoxLayout(column);
  box->setContentsMargins(16, 16, 16, 16);
  auto* model = new StorageArtifactModel(column);
  QWidget* view = nullptr;
  const int width = kWindow.width() - 80;
  if (layout == 0) {
    auto* masonry = new StorageMasonryView(model, f.thumbnails.get(), {});
    masonry->setFixedWidth(width);
    view = masonry;
  } else {
    auto* list = new StorageArtifactListView(model, f.thumbnails.get(), {});
    list->setGrid(layout == 1);
    list->setContentWidth(width);
    view = list;
  }
  box->addWidget(view);
  scroll->setWidget(column);
  outer->addWidget(scroll);
  model->setArtifacts(f.artifacts, {}, {}, layout == 2);
  // The cast gives null for the list view, so only the masonry view is laid out by hand, once its
  // width and artifacts are both set.
  if (auto* masonry = qobject_cast<StorageMasonryView*>(view)) masonry->relayout();
  window.show();
  QCoreApplication::processEvents();
  double mean = 0;
  scrollFrames(state, scroll->verticalScrollBar(), scroll->viewport(), &mean);
  // Left out when there is no baseline, for example when a filter skips textRows, rather than
  // dividing by 0.
  if (baselineFrameMs > 0) state.counters["vs_baseline"] = mean / baselineFrameMs;
}

// Benchmarks run in the order they are registered; the text rows come first so the layouts have a
// mean to divide by.
BENCHMARK(textRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(storageLayout, block, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(storageLayout, grid, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(storageLayout, list, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
