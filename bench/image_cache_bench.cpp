// Opening 200 cached 1024x1024 pictures for display in 256x256 tiles, as a gallery does: from
// the disk cache (read, decode, scale) and from decoded images in memory (scale only). Next to
// it, in the same run, a bare QImageReader reading, decoding and scaling the same files to the
// tile size on every core (Qt's global pool). The per_image counter is the wall time per
// picture; the goal from disk is at most 1.5 ms for each format.

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QElapsedTimer>
#include <QImageReader>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/cache/cached_network_image.h"
#include "app/core/cache/image_file_cache.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace vorlix;

constexpr int kImages = 200;
constexpr int kSide = 1024;
constexpr int kTile = 256;
constexpr double kGoalMsPerImage = 1.5;

// Milliseconds per picture, by format: opened through the cache from disk, and bare.
std::map<std::string, double> fromDiskMs;
std::map<std::string, double> bareMs;

QString pictureUrl(const char* format, int index) {
  return QStringLiteral("https://images.example/bench/%1.%2").arg(index).arg(QString::fromLatin1(format));
}

QByteArray encodePicture(int index, const char* format) {
  QImage image(kSide, kSide, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, kSide, kSide);
  gradient.setColorAt(0, QColor::fromHsv((index * 37) % 360, 200, 230));
  gradient.setColorAt(1, QColor::fromHsv((index * 37 + 120) % 360, 160, 90));
  painter.fillRect(image.rect(), gradient);
  painter.setPen(Qt::white);
  for (int i = 0; i < 64; ++i) painter.drawEllipse(QPoint((i * 97 + index * 13) % kSide, (i * 53) % kSide), 40, 40);
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(85);
  writer.write(image);
  return bytes;
}

// A cache folder holding the 200 pictures of one format, as if downloaded before.
struct CachedPictures {
  explicit CachedPictures(const char* format) : format(format) {
    const QString path = folder.path();
    cache = std::make_unique<ImageFileCache>([path] { return path; });
    cache->memoryCache().setMaximumBytes(qint64(2) * 1024 * 1024 * 1024);  // every picture fits
    for (int i = 0; i < kImages; ++i) {
      QFile file(test::await(cache->fileForUrl(pictureUrl(format, i))));
      file.open(QIODevice::WriteOnly);
      file.write(encodePicture(i, format));
    }
  }

  // Shows every picture in its own tile and returns when all are drawn from scaled copies.
  void openAll() {
    QWidget window;
    window.resize(kTile * 20, kTile * 10);
    std::vector<CachedNetworkImage*> views;
    views.reserve(kImages);
    for (int i = 0; i < kImages; ++i) {
      auto* view = new CachedNetworkImage(&window, cache.get());
      view->setFit(ImageFit::cover);
      view->setGeometry((i % 20) * kTile, (i / 20) * kTile, kTile, kTile);
      view->setUrl(pictureUrl(format, i));
      views.push_back(view);
    }
    auto done = [&] {
      for (CachedNetworkImage* view : views) {
        if (!view->isDisplayReady()) return false;
      }
      return true;
    };
    // Looked at every 2 ms, not after every event: two hundred views asked after each of the
    // thousands of events would keep the UI thread busy with the asking.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (done()) loop.quit();
    });
    poll.start();
    if (!done()) loop.exec();
  }

  QStringList files() {
    QStringList out;
    for (int i = 0; i < kImages; ++i) out.append(test::await(cache->fileForUrl(pictureUrl(format, i))));
    return out;
  }

  const char* format;
  QTemporaryDir folder;
  std::unique_ptr<ImageFileCache> cache;
};

CachedPictures& pictures(const char* format) {
  static std::map<std::string, std::unique_ptr<CachedPictures>> made;
  auto& entry = made[format];
  if (!entry) entry = std::make_unique<CachedPictures>(format);
  return *entry;
}

void reportPerImage(benchmark::State& state) {
  state.counters["per_image"] = benchmark::Counter(double(state.iterations()) * kImages,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void openFromDisk(benchmark::State& state, const char* format) {
  CachedPictures& cached = pictures(format);
  qint64 nanoseconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    cached.cache->memoryCache().clear();
    state.ResumeTiming();
    QElapsedTimer clock;
    clock.start();
    cached.openAll();
    nanoseconds += clock.nsecsElapsed();
  }
  fromDiskMs[format] = nanoseconds / 1e6 / (double(state.iterations()) * kImages);
  reportPerImage(state);
}

// The same files read, decoded and scaled to the tile by QImageReader alone, on every core.
void bareReader(benchmark::State& state, const char* format) {
  QStringList files = pictures(format).files();
  qint64 nanoseconds = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    QtConcurrent::blockingMap(files, [](const QString& path) {
      QImageReader reader(path);
      reader.setDecideFormatFromContent(true);
      reader.setScaledSize(QSize(kTile, kTile));
      const QImage image = reader.read();
      if (image.isNull()) std::abort();
    });
    nanoseconds += clock.nsecsElapsed();
  }
  bareMs[format] = nanoseconds / 1e6 / (double(state.iterations()) * kImages);
  reportPerImage(state);
}

void openFromMemory(benchmark::State& state, const char* format) {
  CachedPictures& cached = pictures(format);
  cached.openAll();  // decoded once; now every picture is in memory
  if (cached.cache->memoryCache().count() != kImages) state.SkipWithError("the pictures did not stay in memory");
  for (auto _ : state) cached.openAll();
  reportPerImage(state);
}

BENCHMARK_CAPTURE(openFromDisk, jpg, "jpg")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(openFromDisk, png, "png")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(openFromDisk, webp, "webp")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bareReader, jpg, "jpg")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bareReader, png, "png")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(bareReader, webp, "webp")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(openFromMemory, jpg, "jpg")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(openFromMemory, png, "png")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  QFile load(QStringLiteral("/proc/loadavg"));
  const QByteArray averages = load.open(QIODevice::ReadOnly) ? load.readAll().trimmed() : QByteArray("?");
  for (const char* format : {"jpg", "png", "webp"}) {
    if (!fromDiskMs.count(format) || !bareMs.count(format)) continue;
    const double ms = fromDiskMs[format];
    std::printf("%s: from the disk cache %.2f ms per picture (goal at most %.1f): %s; bare QImageReader on %d "
                "threads %.2f ms, %.2fx of it\n",
                format, ms, kGoalMsPerImage, ms <= kGoalMsPerImage ? "inside" : "OUTSIDE",
                QThreadPool::globalInstance()->maxThreadCount(), bareMs[format], ms / bareMs[format]);
  }
  std::printf("load averages during the run: %s (%d cores)\n", averages.constData(), QThread::idealThreadCount());
  return 0;
}
