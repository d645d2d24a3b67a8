#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QStyledItemDelegate>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/features/image/image_models.h"

class QLabel;
class QListView;
class QPushButton;
class QToolButton;

Q_DECLARE_METATYPE(vorlix::ImageArtifact)

namespace vorlix {

class ImageFileCache;
class ImageService;
class ProgressSpinner;

// The picker's images as a list model. Each row's picture (thumbnail, else URL) is loaded when
// first painted, through the image cache or from an inline "data:" URL, and kept per URL.
class ImageGalleryPickerModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum class PictureStatus { loading, shown, failed };
  static constexpr int kArtifactRole = Qt::UserRole + 1;

  explicit ImageGalleryPickerModel(ImageFileCache& cache, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const QList<ImageArtifact>& images() const { return images_; }
  void setImages(QList<ImageArtifact> images);
  // Merges a further page by storage key: a known key is replaced in place, a new one appended.
  void merge(const QList<ImageArtifact>& page);

  // The picture a row shows (the thumbnail URL, else the URL).
  static QString pictureUrl(const ImageArtifact& artifact);
  PictureStatus pictureStatus(int row) const;
  // The decoded picture of a row, starting its load the first time it is asked for.
  QImage picture(int row) const;

 private:
  struct Picture {
    PictureStatus status = PictureStatus::loading;
    QImage image;
  };
  QCoro::Task<void> loadPicture(QString url);
  void pictureDone(const QString& url, Picture picture);

  ImageFileCache* cache_;
  QList<ImageArtifact> images_;
  mutable QHash<QString, Picture> pictures_;
};

// Paints a square tile: the picture covering it with rounded corners, or the fallback box.
class ImageGalleryPickerDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  void setTileSize(int size) { tile_ = size; }

 private:
  int tile_ = 160;
};

// The gallery picker: "Media gallery", a close button, every loaded image as a square tile at
// most 210 px wide (a tap returns it) and "Load more" while the server has more. It starts from
// the page's gallery and changes only its own copy of it.
class ImageGalleryPickerSheet : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxTile = 210;
  static constexpr int kGap = 8;

  ImageGalleryPickerSheet(ImageService& service, QList<ImageArtifact> initialImages,
                          std::optional<QString> initialCursor, bool initialHasMore, QWidget* parent = nullptr);

  const QList<ImageArtifact>& images() const { return model_->images(); }
  ImageGalleryPickerModel* model() const { return model_; }
  QListView* grid() const { return grid_; }
  QPushButton* loadMoreButton() const { return loadMore_; }
  QToolButton* closeButton() const { return close_; }
  bool isLoadingMore() const { return loadingMore_; }
  bool hasMore() const { return hasMore_; }
  const std::optional<QString>& cursor() const { return cursor_; }
  // The tile edge for the grid's current width.
  int tileSize() const { return tile_; }
  static int tileSizeFor(int width);

  QCoro::Task<void> loadMore();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void layoutGrid();
  void choose(const QModelIndex& index);

  ImageService* service_;
  ImageGalleryPickerModel* model_;
  ImageGalleryPickerDelegate* delegate_;
  std::optional<QString> cursor_;
  bool hasMore_;
  bool loadingMore_ = false;
  int tile_ = 0;  // none laid out yet
  QListView* grid_;
  QPushButton* loadMore_;
  ProgressSpinner* spinner_;
  QToolButton* close_;
  QLabel* title_;
};

// Opens the picker in the app modal at 82 % of the window's height; the chosen image, or
// nothing when it is closed without a choice.
QCoro::Task<std::optional<ImageArtifact>> showImageGalleryPicker(QWidget* context, ImageService& service,
                                                                 QList<ImageArtifact> images,
                                                                 std::optional<QString> cursor, bool hasMore);

}  // namespace vorlix
