#pragma once

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/cache/image_file_cache.h"
#include "app/core/cache/media_file_cache.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/shell/drawer_settings_page.h"
#include "app/features/shell/settings_list_tile.h"
#include "app/platform/navigator.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

// Image and media caches under a folder of the test's own; either can be made to fail.
struct TestCaches {
  TestCaches()
      : image([this] { return root(failImage); }), media([this] { return root(failMedia); }) {}

  QString root(bool fail) const {
    if (fail) throw std::runtime_error("cache folder unavailable");
    return dir.path();
  }

  // Writes a file of `size` bytes into a cache folder.
  static void writeFile(const QString& folder, const QString& name, qint64 size) {
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
  }
  void writeImage(qint64 size) { writeFile(image.imageFolder(), QStringLiteral("image-file"), size); }
  void writeMedia(qint64 size) { writeFile(media.folderPath(), QStringLiteral("media-file.media"), size); }

  QTemporaryDir dir;
  bool failImage = false;
  bool failMedia = false;
  ImageFileCache image;
  MediaFileCache media;
};

// A plain page standing for one the root builds; it counts how often it was built.
inline SettingsPageBuilder standInPage(const QString& name, int* builds = nullptr) {
  return [name, builds](QWidget*) -> QWidget* {
    if (builds) ++*builds;
    auto* page = new QWidget;
    page->setObjectName(name);
    return page;
  };
}

// A window with the theme and strings scopes around a root navigator whose first page is a
// plain home; the settings page is pushed above it, as the content navigator holds it.
struct SettingsWindow {
  explicit SettingsWindow(QSize size = QSize(1000, 700), const AppStrings& table = englishStrings)
      : theme(Brightness::light, 0) {
    theme.install(qApp);
    window = std::make_unique<QWidget>();
    window->resize(size);
    theme.provide(window.get());
    scope = new AppStringsScope(window.get(), table);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new Navigator;
    layout->addWidget(navigator);
    home = new QWidget;
    home->setObjectName("home");
    navigator->pushRoute(home);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
  }
  ~SettingsWindow() {
    AppToast::hide();
    window.reset();
    theme.uninstall();
  }

  QWidget* open(DrawerSettingsPageOptions options) {
    page = createDrawerSettingsPage(std::move(options));
    route = navigator->pushRoute(page);
    settle();
    return page;
  }

  static void settle() { pumpEvents(40); }

  template <typename T = QWidget>
  T* find(const QString& name) const {
    return page ? page->findChild<T*>(name) : nullptr;
  }
  SettingsListTile* entry(const QString& name) const {
    return find<SettingsListTile>(QStringLiteral("settings-entry-") + name);
  }
  // The rows of the list, by their object names, in order.
  QStringList entryNames() const {
    QStringList out;
    if (auto* menu = find<QWidget>("settings-menu")) {
      for (auto* tile : menu->findChildren<SettingsListTile*>()) out.append(tile->objectName());
    }
    return out;
  }
  Navigator* detailNavigator() const { return find<Navigator>("settings-detail-navigator"); }
  QString detailRouteName() const {
    Navigator* n = detailNavigator();
    return n && n->currentRoute() ? n->currentRoute()->settings().name : QString();
  }

  // Scrolls to the control, clicks it as a person does (it fails when something lies on top) and
  // lets the work it starts settle.
  void click(QWidget* widget, drive::Where where = drive::Where::current()) const {
    ASSERT_NE(widget, nullptr);
    drive::scrollIntoView(widget, where);
    drive::click(widget, std::nullopt, {}, Qt::LeftButton, where);
    settle();
  }

  ThemeController theme;
  std::unique_ptr<QWidget> window;
  AppStringsScope* scope = nullptr;
  Navigator* navigator = nullptr;
  QWidget* home = nullptr;
  QWidget* page = nullptr;
  Route* route = nullptr;
};

}  // namespace vorlix::test
