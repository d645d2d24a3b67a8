// The video page's UI thread while a person works on it, against the stand-in platform (run
// on a thread of its own, so its work is not counted): typing into Product name once both
// keyframes exist, and choosing a 6000x4000 JPEG as the product photo.
// Counters: per_key (UI-thread CPU ms per keystroke, the key and what it sets off), max_key
// (the slowest key, wall ms) and longest_stall (the longest the UI thread went without turning
// its event loop while the photo was read, decoded, shown, uploaded and analysed, ms).
// Target: per_key and longest_stall under 16 ms.

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/video/video_creation_page.h"
#include "app/features/video/video_service.h"
#include "app/platform/navigator.h"
#include "app/platform/system/preferences.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/recording_url_launcher.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/media_routes.h"
#include "tests/support/standin/video_routes.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace vorlix;

// The typed text has 26 characters, so 60 keys go through it twice and then type its first 8
// again.
constexpr int kKeys = 60;

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A quality of -1 leaves the choice to Qt's default for the format.
QByteArray encoded(const QImage& image, const char* format, int quality = -1) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format, quality);
  return bytes;
}

// A photo-like picture: soft gradients with detail, so the JPEG is of a real photo's size.
QImage photo(int width, int height) {
  // Four bytes a pixel: at 6000x4000 the decoded picture takes 96 MB, which is what makes handling
  // it on the UI thread costly.
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient sky(0, 0, width, height);
  sky.setColorAt(0, QColor(0x20, 0x4a, 0x87));
  sky.setColorAt(0.5, QColor(0xe8, 0xb0, 0x60));
  sky.setColorAt(1, QColor(0x30, 0x30, 0x38));
  painter.fillRect(image.rect(), sky);
  painter.setPen(Qt::NoPen);
  // Positions, sizes and hues follow from the index, not from random numbers, so every run encodes
  // the same picture. The radii range from 20 to 109 across and from 20 to 89 down.
  for (int i = 0; i < 400; ++i) {
    painter.setBrush(QColor::fromHsv((i * 47) % 360, 120, 200, 90));
    painter.drawEllipse(QPoint((i * 7919) % width, (i * 104729) % height), 20 + i % 90, 20 + (i * 3) % 70);
  }
  return image;
}

// The stand-in on a thread of its own, the demo account signed in, and the page in a window.
struct World {
  World() {
    // The anchor belongs to the server thread from here on, so calls invoked on it run there.
    // Moving it has to happen on the thread that made it.
    anchor.moveToThread(&serverThread);
    serverThread.start();
    // The blocking call returns once the lambda has finished, so started and the platform can be
    // read straight after. Made from the server thread itself, it would deadlock.
    QMetaObject::invokeMethod(
        &anchor,
        [this] {
          platform = std::make_unique<test::StandInPlatform>();
          StandInAccountSeed();
          started = platform->start();
        },
        Qt::BlockingQueuedConnection);
    // After a failed start the session, client and service stay null, so callers must check
    // started before they use the world.
    if (!started) return;
    const QUrl base = platform->baseUrl();
    config = std::make_unique<AppConfig>(AppEnvironment::dev, QStringLiteral("Vorlix Bench"), base, base.toString(),
                                         platform->anonKey(), QStringLiteral("drevik-dev"),
                                         QStringLiteral("com.vorlix.bench"), QString(),
                                         AndroidDistributionChannel::generic, false);
    SupabaseAuthService::Platform facilities;
    facilities.preferences = &authPreferences;
    auth = std::make_unique<AuthSessionController>(*config, facilities);
    api = std::make_unique<ApiClient>(*auth, *config);
    // The client is built on the session, and the session is then given the client, so this link
    // can only be made once both exist.
    auth->setApiClient(api.get());
    service = std::make_unique<VideoService>(*api);
    test::await(auth->initialize());
    test::await(auth->signInWithPassword(std::nullopt, QString::fromLatin1(test::kDemoEmail),
                                         QString::fromLatin1(test::kDemoPassword)));
    test::await(auth->loadProfile());
    // A sign-in that fails is recorded here, and the benchmarks turn it into a skip with a
    // message.
    signedIn = auth->userId().has_value();
    theme.install(qApp);
  }

  // The window goes first because its page uses the service and the session. The platform is
  // destroyed on the thread it was made on, which needs that thread's event loop, so the thread is
  // stopped last; a QThread must not be destroyed while it runs.
  ~World() {
    window.reset();
    service.reset();
    if (auth) auth->dispose();
    QMetaObject::invokeMethod(&anchor, [this] { platform.reset(); }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
  }

  // Runs on the server thread, before the platform starts. The gallery and the video media are
  // both filed under the demo account's personal organization, so the account has to be seeded
  // first.
  void StandInAccountSeed() {
    test::StandInAccount& demo = platform->state().seedDemoAccount();
    const QString org = platform->state().personalOrganizationOf(demo.id)->id;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    test::seedDemoImageGallery(platform->state(), org, now);
    test::seedDemoVideoMedia(platform->state(), org, now);
  }

  // A fresh page in a desktop-sized window.
  VideoCreationPage* open() {
    // Replacing the window deletes the previous one with its child widgets, so pointers that
    // find() returned earlier must not be used after this.
    window = std::make_unique<QWidget>();
    window->resize(1360, 900);
    theme.provide(window.get());
    new AppStringsScope(window.get(), englishStrings);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* navigator = new Navigator;
    layout->addWidget(navigator);
    VideoCreationPageConfig pageConfig;
    pageConfig.authSession = auth.get();
    pageConfig.service = service.get();
    pageConfig.urlLauncher = &launcher;
    pageConfig.fileDialogs = &dialogs;
    pageConfig.pollInterval = std::chrono::milliseconds(60);
    page = new VideoCreationPage(std::move(pageConfig));
    navigator->pushRoute(page);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    // Turns the event loop for up to 10 seconds, until the page has loaded and a video model is
    // selected.
    test::waitUntil([&] { return !page->isLoading() && page->selectedVideoModel().has_value(); }, 10000);
    return page;
  }

  template <typename T = QWidget>
  T* find(const char* name) const {
    // Searches all descendants by object name and gives null if none has both the name and the
    // type, so callers check the result.
    return window->findChild<T*>(QString::fromLatin1(name));
  }

  // Picks the file with the choose-image button; true once it is uploaded and analysed.
  bool choose(const QString& path, int timeoutMs = 30000) {
    auto* button = find<QPushButton>("video-creation-choose-image");
    if (!button) return false;
    // The answer is queued before the click, because the click is what makes the page ask for a
    // file.
    dialogs.pickNext(path);
    test::drive::scrollIntoView(button);
    test::drive::click(button);
    // An image and brief left from an earlier choice would satisfy this at once, so both
    // benchmarks open a fresh page before choosing.
    return test::waitUntil(
        [&] { return page->productImage().has_value() && page->briefResult().has_value() && !page->isAnalyzing(); },
        timeoutMs);
  }

  QThread serverThread;
  QObject anchor;
  // Created and destroyed on serverThread through the anchor; the UI thread reads only its address
  // and key.
  std::unique_ptr<test::StandInPlatform> platform;
  bool started = false;
  bool signedIn = false;
  std::unique_ptr<AppConfig> config;
  // Declared before auth, which is given a pointer to it, so it is destroyed after auth.
  MemoryPreferences authPreferences;
  std::unique_ptr<AuthSessionController> auth;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<VideoService> service;
  ThemeController theme{Brightness::light, 0};
  test::RecordingUrlLauncher launcher;
  test::FakeFileDialogs dialogs;
  QTemporaryDir folder;
  std::unique_ptr<QWidget> window;
  // Not owned here. Null until the first open(), and replaced by each later one.
  VideoCreationPage* page = nullptr;
};

// Both benchmarks share one world, so the server starts and the account signs in once. It is kept
// until the process ends.
World& world() {
  static World* made = new World;
  return *made;
}

void keystrokesWithKeyframes(benchmark::State& state) {
  World& w = world();
  if (!w.started || !w.signedIn) return state.SkipWithError("the stand-in did not start or sign in");
  w.open();
  const QString path = w.folder.filePath(QStringLiteral("lamp.png"));
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(encoded(photo(640, 360), "PNG"));
  // Closing flushes the file, so the page reads a complete picture.
  file.close();
  if (!w.choose(path)) return state.SkipWithError("the photo was not analysed");
  auto* action = w.find<QPushButton>("video-creation-keyframe-action");
  if (!action) return state.SkipWithError("no keyframe card");
  test::drive::scrollIntoView(action);
  test::drive::click(action);
  // Waits for both keyframes and the "ready" status, so that the typing is measured with the
  // keyframes in place.
  if (!test::waitUntil([&] { return w.page->firstKeyframe() && w.page->lastKeyframe() &&
                                    w.page->keyframeStatus() == QLatin1String("ready"); },
                       30000)) {
    return state.SkipWithError("no keyframes");
  }
  auto* name = w.find<QLineEdit>("video-creation-product-name");
  if (!name) return state.SkipWithError("no product name field");
  test::drive::scrollIntoView(name);
  test::drive::click(name);
  static const QString text = QStringLiteral("desk lamp with warm light ");
  double total = 0;
  double slowest = 0;
  int keys = 0;
  for (auto _ : state) {
    for (int i = 0; i < kKeys; ++i) {
      // Asked again for every key, so the keys go where a person's typing would go even if the
      // page moves the focus.
      QWidget* focus = QApplication::focusWidget();
      if (!focus) break;
      QElapsedTimer wall;
      wall.start();
      const double start = threadCpuMs();
      QTest::keyClick(focus, text.at(i % text.size()).toLatin1());
      // keyClick delivers the press and release directly; this runs what they posted, such as
      // layout and repainting, so that work counts towards the key.
      QCoreApplication::processEvents();
      total += threadCpuMs() - start;
      // Wall time, unlike the CPU total above, so a key that waited on something shows here even
      // if it used little CPU.
      slowest = std::max(slowest, wall.nsecsElapsed() / 1e6);
      ++keys;
    }
  }
  state.counters["per_key"] = keys ? total / keys : 0;
  state.counters["max_key"] = slowest;
  // Compares pointers without following them: 1 means that the focus is still on the field that
  // was clicked.
  state.counters["same_field"] = QApplication::focusWidget() == name ? 1 : 0;
}

void chooseLargeJpeg(benchmark::State& state) {
  World& w = world();
  if (!w.started || !w.signedIn) return state.SkipWithError("the stand-in did not start or sign in");
  const QString path = w.folder.filePath(QStringLiteral("large.jpg"));
  {
    // The block closes the file before the page reads it.
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(encoded(photo(6000, 4000), "JPEG", 90));
  }
  double longest = 0;
  for (auto _ : state) {
    // Building and loading the page is kept out of the reported time; the stall has its own clock,
    // started later.
    state.PauseTiming();
    w.open();
    state.ResumeTiming();
    // A turn of the event loop every millisecond: the widest gap between two is the stall.
    QElapsedTimer clock;
    // -1 means no tick yet: the first tick has nothing to be compared with and just sets the
    // starting point.
    qint64 lastTick = -1;
    qint64 widest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    // The lambda refers to this iteration's locals. The timer is declared after them and so is
    // destroyed before them.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      // Ticks at 5 ms and 27 ms give a gap of 22 ms, which would be over the 16 ms target.
      if (lastTick >= 0) widest = std::max(widest, now - lastTick);
      // With VIDEO_BENCH_TRACE set, gaps over 16 ms are written to stderr with the page's state,
      // which shows the step they fell in.
      if (lastTick >= 0 && now - lastTick > 16000000 && qEnvironmentVariableIsSet("VIDEO_BENCH_TRACE")) {
        fprintf(stderr, "stall %.1f ms at %.0f ms: picked %d uploading %d product %d brief %d\n", (now - lastTick) / 1e6,
                now / 1e6, w.page->pickedImage().has_value(), w.page->isUploading(), w.page->productImage().has_value(),
                w.page->briefResult().has_value());
      }
      lastTick = now;
    });
    clock.start();
    ticker.start();
    const bool done = w.choose(path, 60000);
    // The photo shown, laid out and painted.
    test::waitUntil([&] { return false; }, 300);
    // Stopped only after the extra 300 ms, so that gaps from showing the photo are counted too.
    ticker.stop();
    if (!done) return state.SkipWithError("the photo was not analysed");
    longest = std::max(longest, widest / 1e6);
  }
  state.counters["longest_stall"] = longest;
}

// A fixed count runs the function once. Left to choose, the library would call it again with more
// iterations and repeat the setup.
BENCHMARK(keystrokesWithKeyframes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(chooseLargeJpeg)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  // Qt reads the variable when the application is constructed, so it is set before that; a value
  // already given is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
