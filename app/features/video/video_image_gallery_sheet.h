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

#include "app/features/video/video_models.h"

class QLabel;
class QListView;
class QPushButton;
class QToolButton;

Q_DECLARE_METATYPE(vorlix::VideoArtifact)

namespace vorlix {

class ProgressSpinner;
class VideoService;

namespace video {

// The gallery after a further page: the known images, then the page's images, one per storage
// key; a repeated key keeps the first place and takes the later data.
QList<VideoArtifact> mergeGalleryImages(const QList<VideoArtifact>& known, const QList<VideoArtifact>& page);

}  // namespace video

// The gallery's images as a list model; each row's picture (its URL) is loaded through the
// image cache when first painted and kept per URL.
class VideoGalleryImageModel : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int kArtifactRole = Qt::UserRole + 1;

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const QList<VideoArtifact>& images() const { return images_; }
  void setImages(QList<VideoArtifact> images);
  // The decoded picture of a row (null while loading or failed), starting its load at first.
  QImage picture(int row) const;

 private:
  QCoro::Task<void> loadPicture(QString url);
  void pictureDone(const QString& url, QImage image);

  QList<VideoArtifact> images_;
  mutable QHash<QString, std::optional<QImage>> pictures_;  // none: loading
};

// Paints a square in its cell: the picture cropped to fill it with rounded corners, or a
// placeholder. Cells are a column's share of the row; the squares sit edge to edge across it
// with even gaps between them.
class VideoGalleryImageDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setLayout(QSize cell, qreal side) {
    cell_ = cell;
    side_ = side;
  }

 private:
  QSize cell_{120, 120};
  qreal side_ = 110;
};

// "Media gallery": the account's images that are not reported in three square columns (a tap
// returns the image) and "Load more" while the server has more. It works on its own copy of
// the page's images.
class VideoImageGallerySheet : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kColumns = 3;
  static constexpr int kGap = 10;

  VideoImageGallerySheet(VideoService& service, QList<VideoArtifact> initialImages, std::optional<QString> initialCursor,
                         bool initialHasMore, QWidget* parent = nullptr);

  // Every image the sheet knows, shown or hidden as reported.
  const QList<VideoArtifact>& images() const { return images_; }
  VideoGalleryImageModel* model() const { return model_; }
  QListView* grid() const { return grid_; }
  QPushButton* loadMoreButton() const { return loadMore_; }
  QToolButton* closeButton() const { return close_; }
  bool isLoadingMore() const { return loadingMore_; }
  bool hasMore() const { return hasMore_; }
  const std::optional<QString>& cursor() const { return cursor_; }

  QCoro::Task<void> loadMore();

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void refreshImages();
  void layoutGrid();
  void choose(const QModelIndex& index);

  VideoService* service_;
  QList<VideoArtifact> images_;
  std::optional<QString> cursor_;
  bool hasMore_;
  bool loadingMore_ = false;
  bool reportsConnected_ = false;
  QSize cell_;
  // Null until made: the grid's events reach the filter while the sheet is still being built.
  VideoGalleryImageModel* model_ = nullptr;
  VideoGalleryImageDelegate* delegate_ = nullptr;
  QListView* grid_ = nullptr;
  QPushButton* loadMore_ = nullptr;
  ProgressSpinner* spinner_ = nullptr;
  QToolButton* close_ = nullptr;
  QLabel* title_ = nullptr;
};

namespace video {

// Opens the gallery in the app modal at 72 % of the window's height; the tapped image, or
// nothing when it is closed without a choice.
QCoro::Task<std::optional<VideoArtifact>> showVideoImageGallery(QWidget* context, VideoService& service,
                                                                QList<VideoArtifact> images,
                                                                std::optional<QString> cursor, bool hasMore);

}  // namespace video
}  // namespace vorlix
