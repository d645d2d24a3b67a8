#pragma once
// The storage page in a window with a navigator, theme and string table, on the stand-in
// platform with the seeded demo storage (see tests/storageapi/storage_test_support.h).

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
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
#include "tests/support/test_driver.h"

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
    QObject::connect(page, &StoragePage::collectionsLoadFinished, page, [this] { ++collectionsLoads; });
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
    // The usage bar and the collection filter arrive on their own and move what lies below.
    EXPECT_TRUE(waitUntil([&] { return usageLoads >= 1 && collectionsLoads >= 1 && laidOut(); }));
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
  // Whether the page's scrolling column, and each box from the artifacts up to it, is as tall
  // as its layout asks. Each box catches up with a new list a moment after what it holds grew;
  // until then what lies below is misplaced and the artifacts are cut off.
  bool laidOut() const {
    auto* scroll = find<QScrollArea>(QStringLiteral("storage-scroll"));
    QWidget* content = scroll ? scroll->widget() : nullptr;
    if (!content) return true;
    for (QWidget* box = page ? page->artifactSurface() : nullptr; box && box != content; box = box->parentWidget()) {
      if (content->isAncestorOf(box) && !tallAsAsked(box)) return false;
    }
    return tallAsAsked(content);
  }
  static bool tallAsAsked(const QWidget* box) {
    if (!box->layout()) return true;
    const int needed = box->hasHeightForWidth() ? box->heightForWidth(box->width())
                                                : box->layout()->minimumSize().height();
    return box->height() >= needed;
  }
  // Lets queued layouts and placements run until the widget stays put between two turns of
  // the event loop (a sheet grows once its lists arrive), so a press lands where it is drawn.
  // False when the widget went away meanwhile (a rebuild replaced it).
  bool settle(QWidget* widget) {
    QPointer<QWidget> guard(widget);
    QCoreApplication::processEvents();
    EXPECT_TRUE(waitUntil([&] { return laidOut(); }));
    if (!guard) return false;
    QPoint last = widget->mapToGlobal(QPoint());
    EXPECT_TRUE(waitUntil([&] {
      QCoreApplication::processEvents();
      if (!guard) return true;
      const QPoint now = widget->mapToGlobal(QPoint());
      const bool still = now == last;
      last = now;
      return still;
    }));
    if (!guard) return false;
    drive::scrollIntoView(widget);
    return true;
  }
  void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(settle(widget)) << "the widget to press went away";
    // A check box or radio is pressed on its mark, not on the empty end of a stretched row.
    if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget)) {
      drive::click(widget, QPoint(std::min(8, widget->width() / 2), widget->height() / 2));
    } else {
      drive::click(widget);
    }
  }
  // Turns the wheel over the list until the artifact's item is wholly in view (or the list
  // can go no further); answers its rect in page coordinates then.
  QRect scrollToArtifact(const QString& key) {
    auto* scroll = find<QScrollArea>(QStringLiteral("storage-scroll"));
    for (int i = 0; scroll && i < 200; ++i) {
      const QRect box = page->artifactRect(key);
      const QRect inView(scroll->viewport()->mapFrom(page, box.topLeft()), box.size());
      if (box.isEmpty() || scroll->viewport()->rect().contains(inView)) break;
      const int before = scroll->verticalScrollBar()->value();
      drive::wheel(scroll->viewport(), inView.top() < 0 ? 1 : -1);
      if (scroll->verticalScrollBar()->value() == before) break;
    }
    return page->artifactRect(key);
  }
  void typeInto(QWidget* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(settle(field)) << "the field went away";
    drive::clickAndType(field, text);
  }
  void replaceIn(QWidget* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(settle(field)) << "the field went away";
    drive::replaceText(field, text);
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
  int collectionsLoads = 0;
  QTemporaryDir imageRoot;
  ImageFileCache images{[path = imageRoot.path()] { return path; }};
  MemoryPreferences reportPreferences;
  std::unique_ptr<ContentReportService> reportService;
  std::unique_ptr<ReportedContentController> reported;
};

}  // namespace vorlix::test
