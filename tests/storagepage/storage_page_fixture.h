#pragma once
// The storage page in a window with a navigator, theme and string table, on the stand-in
// platform with the seeded demo storage (see tests/storageapi/storage_test_support.h).

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "app/core/cache/image_file_cache.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/reports/content_report_service.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/storage/storage_page.h"
#include "app/platform/navigator.h"
#include "tests/storageapi/storage_test_support.h"

namespace vorlix::test {

class StoragePageFixture : public StorageFixture {
 protected:
  void TearDown() override {
    AppToast::hide();
    window.reset();
    if (theme) theme->uninstall();
    reported.reset();
    StorageFixture::TearDown();
  }

  // A report scope whose hidden list comes from the stand-in (or fails when `failing`).
  void withReports(bool failing = false) {
    reportService = std::make_unique<ContentReportService>(*api);
    ContentReportService* service = reportService.get();
    ReportedContentController::Loader loader = [service, failing]() -> QCoro::Task<QStringList> {
      if (failing) throw ApiRequestException(QStringLiteral("Request failed"));
      co_return co_await service->loadHiddenKeys();
    };
    reported = std::make_unique<ReportedContentController>(*auth, reportPreferences, loader);
  }

  StoragePage* open(StoragePageOptions options = {}, const AppStrings& table = englishStrings,
                    QSize size = QSize(1200, 900)) {
    theme = std::make_unique<ThemeController>(Brightness::light, 0);
    theme->install(qApp);
    window = std::make_unique<QWidget>();
    window->resize(size);
    theme->provide(window.get());
    new AppStringsScope(window.get(), table);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator;
    layout->addWidget(navigator);
    if (reported) new ContentReportScope(window.get(), reported.get(), reportService.get());
    if (!options.imageCache) options.imageCache = &images;
    page = new StoragePage(*auth, *service, [this] { ++logins; }, options);
    QObject::connect(page, &StoragePage::artifactsLoadFinished, page, [this] { ++listLoads; });
    QObject::connect(page, &StoragePage::usageLoadFinished, page, [this] { ++usageLoads; });
    navigator->pushRoute(page);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    return page;
  }

  // Waits until `n` list loads have ended and none runs.
  bool settled(int loads = 1) {
    return waitUntil([&] { return listLoads >= loads && !page->state().loading; });
  }
  StoragePage* openSettled(StoragePageOptions options = {}) {
    open(options);
    EXPECT_TRUE(settled(1));
    return page;
  }

  template <typename T = QWidget>
  T* find(const QString& name) const {
    if (!window) return nullptr;
    for (T* w : window->findChildren<T*>(name)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  QString label(const char* name) const {
    auto* l = find<QLabel>(QString::fromLatin1(name));
    return l ? l->text() : QStringLiteral("<none>");
  }
  void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
  }
  int listRequests() { return countOf("GET", QStringLiteral("/api/artifacts")); }
  const StandInRequest* lastList() { return server().lastRequest("GET", QStringLiteral("/api/artifacts")); }

  std::unique_ptr<ThemeController> theme;
  std::unique_ptr<QWidget> window;
  Navigator* navigator = nullptr;
  StoragePage* page = nullptr;
  int logins = 0;
  int listLoads = 0;
  int usageLoads = 0;
  QTemporaryDir imageRoot;
  ImageFileCache images{[path = imageRoot.path()] { return path; }};
  MemoryPreferences reportPreferences;
  std::unique_ptr<ContentReportService> reportService;
  std::unique_ptr<ReportedContentController> reported;
};

}  // namespace vorlix::test
