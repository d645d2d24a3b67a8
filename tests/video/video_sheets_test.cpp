// What the video page opens over itself: the delete and the discard questions, the media
// gallery and the full-page image preview. Each is looked at in both themes and both languages
// reached by a live switch while it is open, and against the same one opened fresh in that
// theme and language, desktop and compact; and each comes through the refresh storm.
#include <QApplication>
#include <QFile>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "app/core/async/launch.h"
#include "app/core/cache/cached_network_image.h"
#include "app/core/reports/content_report_scope.h"
#include "app/features/video/video_history_sheet.h"
#include "app/features/video/video_image_gallery_sheet.h"
#include "app/features/video/video_page_rules.h"
#include "tests/support/refresh_storm.h"
#include "tests/support/screen_lint.h"
#include "tests/support/standin/media_routes.h"
#include "tests/video/video_page_fixture.h"

namespace vorlix {
namespace {

struct Layout {
  const char* name;
  int width;
};
const Layout kLayouts[] = {{"desktop", 1100}, {"compact", 700}};

struct Way {
  Brightness brightness;
  bool chinese;
  const char* name;
};
// Each a live switch from the one before, from light English: theme, language, theme, language.
const Way kWays[] = {{Brightness::dark, false, "dark en"},
                     {Brightness::dark, true, "dark zh"},
                     {Brightness::light, true, "light zh"},
                     {Brightness::light, false, "light en"}};

enum class Surface { deleteQuestion, discardQuestion, gallery, imagePreview };

struct SurfaceCase {
  Surface surface;
  const char* name;
  const char* root;
  // The image preview opens from the result column's files, which only the desktop has ("Recent
  // videos" lists videos alone).
  bool compactToo = true;
};
// The gallery first: the other surfaces' runs put videos at the head of the account's files.
const SurfaceCase kSurfaces[] = {
    {Surface::gallery, "gallery", "video-image-gallery"},
    {Surface::deleteQuestion, "delete question", "video-creation-delete-dialog"},
    {Surface::discardQuestion, "discard question", "video-creation-discard-dialog"},
    {Surface::imagePreview, "image preview", "video-image-preview", false},
};
const SurfaceCase& kGallery = kSurfaces[0];
const SurfaceCase& kImagePreview = kSurfaces[3];

class VideoSheetsTest : public test::VideoPageFixture {
 protected:
  void SetUp() override {
    VideoPageFixture::SetUp();
    test::seedVideoHistory(platform.state(), orgId, QDateTime::currentDateTimeUtc());
    // A first page of images alone, more than the gallery shows at once.
    auto& gallery = media().gallery(orgId);
    for (int i = 0; i < 24; ++i) {
      test::StandInMediaArtifact image;
      image.id = QStringLiteral("front-%1").arg(i);
      image.storageKey = QStringLiteral("front/%1.png").arg(i);
      image.name = QStringLiteral("front-%1.png").arg(i);
      image.path = QStringLiteral("/images/solid/64x64-%1.png").arg(i % 2 ? QStringLiteral("336699") : QStringLiteral("996633"));
      image.sourceType = QStringLiteral("uploaded");
      image.createdAt = QDateTime::currentDateTimeUtc();
      gallery.insert(gallery.begin(), image);
    }
    reports = std::make_unique<ReportedContentController>(*auth, reportPreferences, &test::hiddenKeys);
    test::await(reports->ready().get());
  }

  static QWidget* visibleNamed(const QString& name) {
    for (QWidget* w : QApplication::allWidgets()) {
      if (w->objectName() == name && w->isVisible()) return w;
    }
    return nullptr;
  }
  static QWidget* visibleNamed(const char* name) { return visibleNamed(QString::fromLatin1(name)); }

  // The page as the surface needs it: a job that failed its merge for the discard question.
  void prepare(Surface surface) {
    if (surface != Surface::discardQuestion) return;
    chooseAnalysedPhoto();
    server().injectFault("POST", QString::fromLatin1(test::kMerge), test::StandInFault::httpError(500));
    clickGenerate();
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(page->activeGeneration().has_value());
  }

  // The "Recent videos" modal, opened from the app bar once its first load is in.
  VideoHistorySheet* openRecentVideos() {
    const int loadsBefore = countOf("GET", test::kJobs);
    auto* button = find<QToolButton>("video-creation-history-button");
    if (!button) return nullptr;
    test::hands::press(button);
    VideoHistorySheet* sheet = nullptr;
    test::waitUntil([&] {
      sheet = qobject_cast<VideoHistorySheet*>(visibleNamed("video-creation-history"));
      return sheet && countOf("GET", test::kJobs) > loadsBefore && !sheet->isRefreshing();
    });
    return sheet;
  }

  // An image among the result column's recent files.
  QWidget* shownImageCard() {
    for (QWidget* card : window->findChildren<QWidget*>(QStringLiteral("video-history-artifact-card"))) {
      if (!card->isVisible()) continue;
      for (const VideoArtifact& a : page->recentArtifacts()) {
        if (a.isImage() && a.storageKey == card->property("storageKey").toString()) return card;
      }
    }
    return nullptr;
  }

  // Opens the surface as a person does, from where the page stands; answers its root.
  QWidget* openSurface(const SurfaceCase& c) {
    switch (c.surface) {
      case Surface::deleteQuestion: {
        auto* sheet = qobject_cast<VideoHistorySheet*>(visibleNamed("video-creation-history"));
        if (!sheet) sheet = openRecentVideos();
        if (!sheet) return nullptr;
        QWidget* tile = nullptr;
        for (QWidget* w : sheet->findChildren<QWidget*>(QStringLiteral("video-history-job"))) {
          if (w->isVisible() && w->property("jobId").toString() == QLatin1String("hist-vid-11")) tile = w;
        }
        if (!tile) return nullptr;
        test::hands::pickFromMenu(tile->findChild<QToolButton*>(QStringLiteral("video-history-job-menu")),
                                  QStringLiteral("video-history-job-delete"));
        break;
      }
      case Surface::discardQuestion:
        test::hands::press(find<QPushButton>("video-creation-discard-pending"));
        break;
      case Surface::gallery:
        test::hands::press(find<QPushButton>("video-creation-choose-gallery-image"));
        break;
      case Surface::imagePreview: {
        QWidget* card = shownImageCard();
        if (!card) return nullptr;
        test::hands::press(card);
        break;
      }
    }
    QWidget* root = nullptr;
    test::waitUntil([&] { return (root = visibleNamed(c.root)) != nullptr; });
    return root;
  }

  // Closes it the way it offers, back to the page (the delete question: to "Recent videos").
  void closeSurface(const SurfaceCase& c) {
    QWidget* root = visibleNamed(c.root);
    if (!root) return;
    switch (c.surface) {
      case Surface::deleteQuestion: test::hands::press(visibleNamed("video-creation-delete-close")); break;
      case Surface::discardQuestion: test::hands::press(visibleNamed("video-creation-discard-close")); break;
      case Surface::gallery: test::hands::press(visibleNamed("video-image-gallery-close")); break;
      case Surface::imagePreview: {
        QWidget* back = nullptr;
        for (QWidget* w : root->findChildren<QWidget*>(QStringLiteral("app-bar-back"))) {
          if (w->isVisible()) back = w;
        }
        test::hands::press(back);
        break;
      }
    }
    EXPECT_TRUE(test::waitUntil([&] { return visibleNamed(c.root) == nullptr; })) << c.name << " did not close";
  }

  // What the surface draws has arrived: its pictures loaded, its layout at rest.
  void rest(QWidget* root) {
    test::waitUntil([&] {
      for (CachedNetworkImage* image : window->findChildren<CachedNetworkImage*>()) {
        if (image->isVisible() && image->status() == CachedNetworkImage::Status::loading) return false;
      }
      if (auto* gallery = qobject_cast<VideoImageGallerySheet*>(root)) {
        // Loaded once asked for: a cell's picture is asked for when it is painted.
        for (int row = 0; row < gallery->model()->rowCount(); ++row) {
          const QRect cell = gallery->grid()->visualRect(gallery->model()->index(row));
          if (cell.intersects(gallery->grid()->viewport()->rect()) && gallery->model()->picture(row).isNull()) return false;
        }
      }
      return true;
    }, 10000);
    test::drive::comeToRest(root);
  }

  void switchLive(const Way& way) {
    theme.setBrightness(way.brightness);
    window->findChild<AppStringsScope*>()->setStrings(way.chinese ? chineseStrings : englishStrings);
  }

  static QStringList described(const QList<test::LintFinding>& findings) {
    QStringList out;
    for (const test::LintFinding& f : findings) {
      out << f.widget + QStringLiteral(" [") + test::lintRuleName(f.rule) + QStringLiteral("] ") + f.detail;
    }
    return out;
  }
};

TEST_F(VideoSheetsTest, EachSurfaceFollowsALiveSwitchAndPassesTheScreenLint) {
  for (const SurfaceCase& c : kSurfaces) {
    for (const Layout& layout : kLayouts) {
      if (!c.compactToo && layout.width < 860) continue;
      SCOPED_TRACE(std::string(c.name) + " " + layout.name);
      theme.setBrightness(Brightness::light);
      open(layout.width);
      prepare(c.surface);
      QWidget* root = openSurface(c);
      ASSERT_NE(root, nullptr);
      for (const Way& way : kWays) {
        SCOPED_TRACE(way.name);
        const bool themeSwitch = way.chinese == strings(page).isChinese();
        switchLive(way);
        ASSERT_TRUE(test::waitUntil([&] { return strings(root).isChinese() == way.chinese; }));
        rest(root);
        test::LintContext context;
        context.screen = QStringLiteral("video-") + QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        context.way = QStringLiteral("%1 %2").arg(QLatin1String(layout.name), QLatin1String(way.name));
        context.area = QStringLiteral("video");
        context.content = root;
        context.contentOnly = true;
        context.chinese = way.chinese;
        EXPECT_EQ(described(test::lintScreen(window.get(), context)), QStringList{});
        // The same surface opened fresh in this theme and language draws the same (the page
        // under a sheet is the page's own test).
        const QImage switched = root->grab().toImage();
        closeSurface(c);
        root = openSurface(c);
        ASSERT_NE(root, nullptr);
        context.content = root;
        rest(root);
        const QImage fresh = root->grab().toImage();
        EXPECT_EQ(described(test::lintSwitch(root, switched, fresh, context,
                                             themeSwitch ? QStringLiteral("theme") : QStringLiteral("language"))),
                  QStringList{});
      }
      closeSurface(c);
      window.reset();
    }
  }
}

// The gallery shows its images in three square columns across its width, desktop and compact.
TEST_F(VideoSheetsTest, TheGalleryShowsThreeSquareColumns) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    open(layout.width);
    auto* gallery = qobject_cast<VideoImageGallerySheet*>(openSurface(kGallery));
    ASSERT_NE(gallery, nullptr);
    rest(gallery);
    ASSERT_GE(gallery->model()->rowCount(), 4);
    QListView* grid = gallery->grid();
    const QImage drawn = grid->viewport()->grab().toImage();
    // Where a cell's picture is drawn: the run of its solid colour along the cell's middle line.
    auto square = [&](int row) {
      const QRect cell = grid->visualRect(gallery->model()->index(row));
      const int y = cell.center().y();
      const QColor colour = drawn.pixelColor(cell.center());
      int left = cell.center().x(), right = cell.center().x();
      while (left > 0 && drawn.pixelColor(left - 1, y) == colour) --left;
      while (right + 1 < drawn.width() && drawn.pixelColor(right + 1, y) == colour) ++right;
      int top = y, bottom = y;
      while (top > 0 && drawn.pixelColor(cell.center().x(), top - 1) == colour) --top;
      while (bottom + 1 < drawn.height() && drawn.pixelColor(cell.center().x(), bottom + 1) == colour) ++bottom;
      return QRect(QPoint(left, top), QPoint(right, bottom));
    };
    const QRect first = square(0), second = square(1), third = square(2), fourth = square(3);
    EXPECT_EQ(second.top(), first.top());
    EXPECT_EQ(third.top(), first.top()) << "the third image went to the next row";
    EXPECT_GT(fourth.top(), first.bottom());
    EXPECT_EQ(fourth.left(), first.left());
    // Square, a third of the row less the gaps, the last one ending at the row's edge.
    const int room = grid->viewport()->width();
    ASSERT_TRUE(grid->verticalScrollBar()->isVisible());
    for (const QRect& r : {first, second, third}) {
      EXPECT_LE(std::abs(r.width() - r.height()), 2) << r.width() << "x" << r.height();
      EXPECT_GE(r.width(), (room - 2 * VideoImageGallerySheet::kGap) / 3 - 3);
    }
    EXPECT_GE(third.right(), room - 4);
    closeSurface(kGallery);
    window.reset();
  }
}

// The preview's "Use as product image" is offered as the page allows it, also when that changes
// while the preview is open: a photo still uploading when it opened, then uploaded.
TEST_F(VideoSheetsTest, ThePreviewOffersItsImageOnceTheUploadUnderItEnds) {
  open(1100);
  server().injectFault("POST", QStringLiteral("/api/media/uploads"), test::StandInFault::delay(1500, 1));
  const QString path = folder.filePath(QStringLiteral("Lamp.png"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(test::pngBytes());
  file.close();
  dialogs.pickNext(path);
  test::hands::press(find<QPushButton>("video-creation-choose-image"));
  ASSERT_TRUE(test::waitUntil([&] { return page->isUploading(); }));
  QWidget* preview = openSurface(kImagePreview);
  ASSERT_NE(preview, nullptr);
  auto* use = preview->findChild<QPushButton*>(QStringLiteral("video-image-preview-use"));
  ASSERT_NE(use, nullptr);
  EXPECT_FALSE(use->isEnabled());
  ASSERT_TRUE(test::waitUntil([&] { return !page->isUploading(); }));
  EXPECT_TRUE(test::waitUntil([&] { return use->isEnabled(); }));
  test::hands::press(use);
  ASSERT_TRUE(test::waitUntil([&] { return visibleNamed("video-image-preview") == nullptr; }));
  EXPECT_TRUE(test::waitUntil([&] { return page->productImage().has_value(); }));
}

// While a person holds a control of the surface (and presses one), the page under it refreshes
// again and again: the reported-content list announcing a change, F5, and for the gallery one of
// its images reported away. The surface stays open, the held control keeps the focus, the
// gallery its scroll position, and the press lands.
TEST_F(VideoSheetsTest, EachSurfaceComesThroughTheRefreshStorm) {
  for (const SurfaceCase& c : kSurfaces) {
    for (const Layout& layout : kLayouts) {
      if (!c.compactToo && layout.width < 860) continue;
      SCOPED_TRACE(std::string(c.name) + " " + layout.name);
      open(layout.width);
      window->resize(layout.width, 800);
      prepare(c.surface);
      QPointer<QWidget> root = openSurface(c);
      ASSERT_NE(root, nullptr);
      rest(root);
      auto inRoot = [root](const char* name) -> QWidget* {
        if (!root) return nullptr;
        for (QWidget* w : root->findChildren<QWidget*>(QString::fromLatin1(name))) {
          if (w->isVisible()) return w;
        }
        return nullptr;
      };
      test::RefreshStorm storm;
      storm.focusByTab = true;
      storm.popupOpen = [root] { return root && root->isVisible(); };
      storm.refresh = [this] {
        if (ContentReportScope* scope = ContentReportScope::nearest(page)) emit scope->changed();
        test::drive::key(Qt::Key_F5);
      };
      QString reportedAway;
      switch (c.surface) {
        case Surface::deleteQuestion:
        case Surface::discardQuestion: {
          const char* close = c.surface == Surface::deleteQuestion ? "video-creation-delete-close" : "video-creation-discard-close";
          storm.field = inRoot(close);
          storm.button = [inRoot, close] { return inRoot(close); };
          storm.buttonLanded = [root] { return !root || !root->isVisible(); };
          break;
        }
        case Surface::gallery: {
          auto* gallery = qobject_cast<VideoImageGallerySheet*>(root.data());
          ASSERT_NE(gallery, nullptr);
          storm.field = gallery->grid();
          storm.mainArea = gallery->grid();
          // The first image goes: every cell after it moves up one place, the rows stay as many.
          const VideoArtifact first = gallery->model()->images().first();
          ASSERT_NE(gallery->model()->rowCount() % VideoImageGallerySheet::kColumns, 1) << "the reported image would take a row away";
          reportedAway = first.storageKey;
          auto asked = std::make_shared<bool>(false);
          storm.refresh = [this, first, asked, refresh = storm.refresh] {
            if (!*asked) {
              *asked = true;
              launch(reports->hide(video::videoReportTarget(first.result()).visibilityKeys()), QStringLiteral("[test]"));
            }
            refresh();
          };
          const qsizetype known = gallery->images().size();
          storm.button = [gallery] { return gallery->loadMoreButton(); };
          storm.buttonLanded = [gallery, known] { return !gallery->isLoadingMore() && gallery->images().size() > known; };
          break;
        }
        case Surface::imagePreview:
          storm.field = inRoot("video-image-preview-use");
          storm.button = [inRoot] { return inRoot("video-image-preview-download"); };
          storm.buttonLanded = [this] { return !launcher.opened.isEmpty(); };
          break;
      }
      ASSERT_NE(storm.field, nullptr);
      // In the gallery a person has walked to the third cell with the arrow keys first.
      QString current;
      auto currentKey = [root] {
        auto* gallery = qobject_cast<VideoImageGallerySheet*>(root.data());
        const QModelIndex at = gallery ? gallery->grid()->currentIndex() : QModelIndex();
        return at.isValid() ? at.data(VideoGalleryImageModel::kArtifactRole).value<VideoArtifact>().storageKey : QString();
      };
      if (c.surface == Surface::gallery) {
        test::drive::tabTo(storm.field);
        test::drive::key(Qt::Key_Right);
        test::drive::key(Qt::Key_Right);
        current = currentKey();
        ASSERT_FALSE(current.isEmpty());
        ASSERT_NE(current, reportedAway);
      }
      EXPECT_EQ(test::runRefreshStorm(storm), QStringList());
      if (c.surface == Surface::gallery && root) {
        EXPECT_EQ(currentKey(), current) << "the cell walked to was lost";
        // The image reported away left the grid; the rest stayed.
        auto* gallery = static_cast<VideoImageGallerySheet*>(root.data());
        for (const VideoArtifact& shown : gallery->model()->images()) EXPECT_NE(shown.storageKey, reportedAway);
        EXPECT_GT(gallery->model()->rowCount(), 20);
      }
      if (root && root->isVisible()) closeSurface(c);
      window.reset();
    }
  }
}

}  // namespace
}  // namespace vorlix
