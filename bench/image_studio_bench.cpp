// The UI-thread time of one update of the image studio page (a batch card's progress) while a
// 15 MiB reference image sits in the slots, its preview a data URL of the picked bytes.
// Counters: update_ms (mean), max_update_ms (the slowest). Target: under 16 ms.

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/cache/image_file_cache.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/image/image_creation_page.h"
#include "app/features/image/image_service.h"
#include "app/platform/navigator.h"
#include "app/platform/system/preferences.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/media_routes.h"
#include "tests/support/test_helpers.h"

namespace {

using namespace vorlix;

constexpr int kUpdates = 40;

// A PNG padded to 15 MiB, as a data URL.
QString bigReferenceUrl() {
  QImage image(2048, 2048, QImage::Format_RGB32);
  image.fill(QColor(0x33, 0x66, 0x99));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  bytes.append(QByteArray(int(kMaxReferenceImageBytes) - bytes.size(), '\0'));
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

void pageUpdateWithBigReference(benchmark::State& state) {
  ThemeController theme{Brightness::light, 0};
  theme.install(qApp);
  test::StandInPlatform platform;
  if (!platform.start()) {
    state.SkipWithError("stand-in did not start");
    return;
  }
  test::StandInAccount& demo = platform.state().seedDemoAccount();
  const QString orgId = platform.state().personalOrganizationOf(demo.id)->id;
  test::seedDemoImageGallery(platform.state(), orgId, QDateTime::currentDateTimeUtc());
  const QUrl base = platform.baseUrl();
  const AppConfig config(AppEnvironment::dev, QStringLiteral("Vorlix Bench"), base, base.toString(), platform.anonKey(),
                         QStringLiteral("drevik-dev"), QStringLiteral("com.vorlix.bench"), QString(),
                         AndroidDistributionChannel::generic, false);
  MemoryPreferences authPreferences;
  SupabaseAuthService::Platform facilities;
  facilities.preferences = &authPreferences;
  AuthSessionController auth(config, facilities);
  ApiClient api(auth, config);
  auth.setApiClient(&api);
  test::await(auth.initialize());
  test::await(auth.signInWithPassword(std::nullopt, QString::fromLatin1(test::kDemoEmail),
                                      QString::fromLatin1(test::kDemoPassword)));
  test::await(auth.loadProfile());
  QTemporaryDir cacheRoot;
  const QString root = cacheRoot.path();
  ImageFileCache cache([root] { return root; });
  ImageService service(api, cache);
  double total = 0;
  double worst = 0;
  int measured = 0;
  {
    QWidget window;
    window.resize(1400, 900);
    theme.provide(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* navigator = new Navigator;
    layout->addWidget(navigator);
    ImageCreationPageConfig pageConfig;
    pageConfig.authSession = &auth;
    pageConfig.service = &service;
    auto* page = new ImageCreationPage(std::move(pageConfig));
    navigator->pushRoute(page);
    window.show();
    test::waitUntil([&] { return page->state().access.has_value() && page->state().modelsLoaded; }, 10000);
    ImageCreationPageState& s = page->state();
    UploadedReferenceImage reference;
    reference.storageKey = QStringLiteral("uploads/bench/big.png");
    reference.previewUrl = bigReferenceUrl();
    s.references = {reference};
    ImageBatchItem item;
    item.id = QStringLiteral("t_shirt");
    item.label = QStringLiteral("T-shirt");
    s.batchItems = {item};
    s.notify();
    test::pumpEvents(200);  // the chip is made and its image decoded once, before the measure
    for (auto _ : state) {
      for (int i = 0; i < kUpdates; ++i) {
        // One progress tick of the batch card, as a poll answer brings it.
        ImageBatchItem::Changes change;
        change.status = i % 2 ? QStringLiteral("running") : QStringLiteral("creating");
        s.batchItems = {s.batchItems.first().copyWith(change)};
        QElapsedTimer timer;
        timer.start();
        s.notify();
        QCoreApplication::processEvents();
        const double ms = timer.nsecsElapsed() / 1e6;
        total += ms;
        worst = std::max(worst, ms);
        ++measured;
      }
    }
  }
  state.counters["update_ms"] = measured ? total / measured : 0;
  state.counters["max_update_ms"] = worst;
  auth.dispose();
  theme.uninstall();
}

BENCHMARK(pageUpdateWithBigReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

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
