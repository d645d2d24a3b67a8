#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStyledItemDelegate>
#include <QVariant>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "app/core/reports/content_report_target.h"
#include "app/platform/app_modal.h"

class QLabel;
class QListView;
class QPushButton;
class QToolButton;

namespace vorlix {

class ImageFileCache;
class ProgressSpinner;

// One image of a gallery picker, as the sheet shows and returns it.
struct GalleryPickerImage {
  QString key;         // the storage key: one row a key
  QString pictureUrl;  // what the tile shows
  QString label;       // its tooltip and accessible text
  // Left out while reported, when given.
  std::optional<ContentReportTarget> reportTarget;
  QVariant artifact;   // what a tap returns

  // The report target follows from the artifact.
  bool operator==(const GalleryPickerImage& other) const {
    return key == other.key && pictureUrl == other.pictureUrl && label == other.label && artifact == other.artifact;
  }
};

// `known`, then `page`, one per key: a repeated key keeps its first place and takes the later
// value.
template <typename T, typename KeyOf>
QList<T> mergeByKey(const QList<T>& known, const QList<T>& page, KeyOf keyOf) {
  QList<T> merged;
  QHash<QString, qsizetype> places;
  auto put = [&](const T& item) {
    const QString key = keyOf(item);
    const auto at = places.constFind(key);
    if (at != places.constEnd()) {
      merged[*at] = item;
      return;
    }
    places.insert(key, merged.size());
    merged.append(item);
  };
  for (const T& item : known) put(item);
  for (const T& item : page) put(item);
  return merged;
}

// The picker's images as a list model. Each row's picture is loaded when first painted (from an
// inline "data:" payload where the sheet reads those, else through the image cache) and kept
// per URL.
class GalleryPickerModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum class PictureStatus { loading, shown, failed };
  static constexpr int kArtifactRole = Qt::UserRole + 1;
  // The payload of an inline picture address; none for an address to fetch.
  using InlinePayload = std::function<std::optional<QString>(const QString& url)>;

  GalleryPickerModel(ImageFileCache* cache, InlinePayload inlinePayload, QString tag, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const QList<GalleryPickerImage>& tiles() const { return images_; }
  // Row by key: rows whose image went are removed, new images inserted where they belong and
  // kept ones updated, so the view keeps its current cell and its scroll position.
  void setTiles(QList<GalleryPickerImage> images);

  PictureStatus pictureStatus(int row) const;
  // The decoded picture of a row (null while loading or failed), starting its load at first.
  QImage picture(int row) const;

 private:
  struct Picture {
    PictureStatus status = PictureStatus::loading;
    QImage image;
  };
  QCoro::Task<void> loadPicture(QString url);
  void pictureDone(const QString& url, Picture picture);

  ImageFileCache* cache_;
  InlinePayload inlinePayload_;
  QString tag_;
  QList<GalleryPickerImage> images_;
  mutable QHash<QString, Picture> pictures_;
};

// The artifacts of `images`, as the feature's own records.
template <typename Artifact>
QList<Artifact> galleryArtifacts(const QList<GalleryPickerImage>& images) {
  QList<Artifact> out;
  for (const GalleryPickerImage& image : images) out.append(image.artifact.value<Artifact>());
  return out;
}

// The same model read as the feature's own records.
template <typename Artifact>
class GalleryPickerModelOf : public GalleryPickerModel {
 public:
  using GalleryPickerModel::GalleryPickerModel;
  QList<Artifact> images() const { return galleryArtifacts<Artifact>(tiles()); }
};

// Paints a square in its cell: the picture covering it with rounded corners, or a placeholder
// with an image symbol.
class GalleryPickerDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  GalleryPickerDelegate(char32_t placeholderGlyph, QObject* parent);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The square of the n-th column starts n × `columnShift` in from its cell.
  void setLayout(QSize cell, qreal side, qreal columnShift) {
    cell_ = cell;
    side_ = side;
    columnShift_ = columnShift;
  }

 private:
  char32_t placeholderGlyph_;
  QSize cell_{160, 160};
  qreal side_ = 152;
  qreal columnShift_ = 0;
};

// What tells one gallery picker from another.
struct GalleryPickerLook {
  QString name;  // the sheet's object name and its parts' prefix
  QString tag;   // the log tag of its loads
  char32_t closeGlyph = 0;
  char32_t imageGlyph = 0;
  // Beside "Load more", the spinner taking its place while loading; none: the button spans the
  // sheet and the spinner takes the text's place.
  char32_t loadMoreGlyph = 0;
  int gap = 8;
  // Square tiles at most this wide, as many columns as the viewport then holds; 0: `columns`
  // columns across the room beside the scroll bar, whether it shows or not.
  int maxTile = 0;
  int columns = 3;
};

// A further page of the gallery, as its owner reads it; none when it failed (not shown: the list
// stays and the button can be pressed again).
struct GalleryPickerPage {
  QList<GalleryPickerImage> images;
  std::optional<QString> nextCursor;
  bool hasMore = false;  // whether a further page can be asked for
};
using GalleryPickerPageLoader = std::function<QCoro::Task<std::optional<GalleryPickerPage>>(std::optional<QString> cursor)>;

// "Media gallery", a close button, the images in square tiles (a tap returns the image's
// artifact), and "Load more" while the server has more. It works on its own copy of its owner's
// images.
class GalleryPickerSheet : public QWidget {
  Q_OBJECT

 public:
  GalleryPickerSheet(GalleryPickerLook look, GalleryPickerModel* model, QList<GalleryPickerImage> initialImages,
                     std::optional<QString> initialCursor, bool initialHasMore, GalleryPickerPageLoader loadPage,
                     QWidget* parent = nullptr);

  // Every image the sheet knows, shown or hidden as reported.
  const QList<GalleryPickerImage>& tiles() const { return images_; }
  QListView* grid() const { return grid_; }
  QPushButton* loadMoreButton() const { return loadMore_; }
  QToolButton* closeButton() const { return close_; }
  bool isLoadingMore() const { return loadingMore_; }
  bool hasMore() const { return hasMore_; }
  const std::optional<QString>& cursor() const { return cursor_; }
  // The square's edge for the grid's current width; 0 before it is laid out.
  int tileSize() const { return side_; }
  // With tiles at most `maxTile` wide: the edge for a row `width` wide.
  static int tileSizeFor(int width, int maxTile, int gap);

  QCoro::Task<void> loadMore();

 protected:
  GalleryPickerModel* pickerModel() const { return model_; }
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void refreshImages();
  void layoutGrid();
  void choose(const QModelIndex& index);

  GalleryPickerLook look_;
  GalleryPickerPageLoader loadPage_;
  QList<GalleryPickerImage> images_;
  std::optional<QString> cursor_;
  bool hasMore_;
  bool loadingMore_ = false;
  bool reportsConnected_ = false;
  QSize cell_;
  int side_ = 0;
  // Null until made: the grid's events reach the filter while the sheet is still being built.
  GalleryPickerModel* model_ = nullptr;
  GalleryPickerDelegate* delegate_ = nullptr;
  QListView* grid_ = nullptr;
  QPushButton* loadMore_ = nullptr;
  ProgressSpinner* spinner_ = nullptr;
  QToolButton* close_ = nullptr;
  QLabel* title_ = nullptr;
};

// The app modal a picker opens in: `heightShare` of the window's height (`fallbackHeight`
// without a window), 320 to 760 wide.
AppModalOptions galleryPickerModal(const QWidget* context, double heightShare, int fallbackHeight);

// Opens a `Sheet` on `service` and its owner's gallery in the app modal at `heightShare` of the
// window's height; the tapped image, or nothing when it is closed without a choice.
template <typename Sheet, typename Service, typename Artifact>
QCoro::Task<std::optional<Artifact>> showGalleryPicker(QWidget* context, Service& service, QList<Artifact> images,
                                                      std::optional<QString> cursor, bool hasMore, double heightShare,
                                                      int fallbackHeight) {
  Service* source = &service;
  AppDialogBuilder builder = [source, images, cursor, hasMore](QWidget* parent) -> QWidget* {
    return new Sheet(*source, images, cursor, hasMore, parent);
  };
  QCoro::Task<std::optional<Artifact>> shown =
      showAppModal<Artifact>(context, std::move(builder), galleryPickerModal(context, heightShare, fallbackHeight));
  co_return co_await std::move(shown);
}

}  // namespace vorlix
