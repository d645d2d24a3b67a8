#pragma once
// The storage page's artifact content as model and views: one list model of the visible
// artifacts; the grid (uniform tiles) and the list (rows) as QListView modes with painted
// delegates; the block layout as a painted masonry view. Thumbnails come from the image disk
// cache, decoded off the UI thread. Menu buttons, checkboxes and taps are hit regions of the
// painted items; each item is found by its key (StoragePageKeys::artifact).

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "app/core/cache/image_memory_cache.h"
#include "app/features/storage/storage_models.h"

namespace vorlix {

class ImageFileCache;

// The picture of an artifact's card, when it has one to show: images and videos with an
// address (card, list, full preview, playback, the first present) that parses with a scheme.
std::optional<QString> storageThumbnailUrl(const StorageArtifact& artifact);

// Decoded thumbnails by URL; a load starts when a painter first asks.
class StorageThumbnails : public QObject {
  Q_OBJECT

 public:
  explicit StorageThumbnails(ImageFileCache* cache = nullptr, QObject* parent = nullptr);

  // The decoded image when loaded; starts loading it otherwise.
  DecodedImagePtr image(const QString& url);
  bool hasFailed(const QString& url) const { return failed_.contains(url); }
  // The picture scaled to cover `size` (device pixels), cropped; cached per size.
  QPixmap cover(const QString& url, const QSize& size);

 signals:
  void loaded(const QString& url);

 private:
  QCoro::Task<void> load(QString url);

  QPointer<ImageFileCache> cache_;
  QHash<QString, DecodedImagePtr> images_;
  QSet<QString> loading_;
  QSet<QString> failed_;
  QHash<QString, QPixmap> scaled_;
};

// One row per visible artifact.
class StorageArtifactModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { KeyRole = Qt::UserRole + 1 };

  explicit StorageArtifactModel(QObject* parent = nullptr);

  // Replaces the rows; `collectionNames` per artifact id.
  void setArtifacts(QList<StorageArtifact> artifacts, QHash<QString, QStringList> collectionNames,
                    QSet<QString> selectedIds, bool selectable);
  const QList<StorageArtifact>& artifacts() const { return artifacts_; }
  const StorageArtifact& artifact(int row) const { return artifacts_[row]; }
  QStringList collectionNames(const QString& id) const { return names_.value(id); }
  bool isSelected(const QString& id) const { return selected_.contains(id); }
  bool selectable() const { return selectable_; }
  int rowOfKey(const QString& key) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<StorageArtifact> artifacts_;
  QHash<QString, QStringList> names_;
  QSet<QString> selected_;
  bool selectable_ = false;
};

// What the painted items ask of the page.
struct StorageArtifactCallbacks {
  // The tap on an item (only for artifacts the page can open).
  std::function<bool(const StorageArtifact&)> canOpen;
  std::function<void(const StorageArtifact&)> onOpen;
  std::function<void(const StorageArtifact&)> onMenu;
  std::function<void(const StorageArtifact&, bool)> onSelect;
};

// Geometry and painting of cards and list tiles, shared by the views and the benchmark.
namespace storage_paint {
inline constexpr int kCardTextHeight = 94;
inline constexpr int kGridTileMaxWidth = 280;
inline constexpr int kGridTileHeight = 270;
inline constexpr int kGridGap = 12;
inline constexpr int kListGap = 8;
inline constexpr int kListTileHeight = 96;
inline constexpr int kThumbSize = 72;
inline constexpr int kMenuButtonSize = 30;

enum class CardMode { aspect, fill };
QRect cardMenuRect(const QRect& card);
QRect tileMenuRect(const QRect& tile);
QRect tileCheckboxRect(const QRect& tile);
// Grid columns and the tile width for the content width.
int gridColumns(int width);
int gridTileWidth(int width);
void paintCard(QPainter& painter, const QRect& rect, const StorageArtifact& artifact, const QStringList& names,
               CardMode mode, StorageThumbnails& thumbnails, const QWidget* context);
void paintListTile(QPainter& painter, const QRect& rect, const StorageArtifact& artifact, const QStringList& names,
                   bool selectable, bool selected, StorageThumbnails& thumbnails, const QWidget* context);
}  // namespace storage_paint

// The grid and the list: a QListView in icon or list mode, as tall as its rows (the page
// scrolls), painting only what is exposed.
class StorageArtifactListView : public QListView {
  Q_OBJECT

 public:
  StorageArtifactListView(StorageArtifactModel* model, StorageThumbnails* thumbnails, StorageArtifactCallbacks callbacks,
                          QWidget* parent = nullptr);

  void setGrid(bool grid);
  bool isGrid() const { return grid_; }
  // The width of the content it lays out (its own width less the grid's trailing gap).
  void setContentWidth(int width);
  // An item's tile in this widget's coordinates (empty when absent).
  QRect itemRect(const QString& key) const;
  QRect menuRect(const QString& key) const;
  QRect checkboxRect(const QString& key) const;
  StorageThumbnails* thumbnails() const { return thumbnails_; }
  void relayout();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  StorageArtifactModel* model_;
  StorageThumbnails* thumbnails_;
  StorageArtifactCallbacks callbacks_;
  bool grid_ = false;
  int contentWidth_ = 0;
};

// The block layout: cards of the artifacts' aspect ratio in masonry columns, all placed at
// once from their estimated heights.
class StorageMasonryView : public QWidget {
  Q_OBJECT

 public:
  StorageMasonryView(StorageArtifactModel* model, StorageThumbnails* thumbnails, StorageArtifactCallbacks callbacks,
                     QWidget* parent = nullptr);

  int columnCount() const;
  QRect itemRect(const QString& key) const;
  QRect menuRect(const QString& key) const;
  void relayout();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QList<QRect> rectsFor(int width) const;

  StorageArtifactModel* model_;
  StorageThumbnails* thumbnails_;
  StorageArtifactCallbacks callbacks_;
  QList<QRect> rects_;
};

}  // namespace vorlix
