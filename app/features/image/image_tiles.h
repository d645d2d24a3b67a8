#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "app/features/image/image_models.h"

class QLabel;
class QHBoxLayout;
class QToolButton;

namespace vorlix {

class ImageFileCache;
class ImageSurface;

// Keys of the artifact tiles' buttons.
namespace ImageCreationPageKeys {
QString artifactActions(const QString& storageKey);
QString applyTemplate(const QString& storageKey);
}  // namespace ImageCreationPageKeys

// Tiles placed by the width the grid gets, as tall as its rows; it does not scroll by itself.
// Its tiles are kept by key: a sync makes tiles only for new keys, updates the kept ones, moves
// them into the new order, and hides the tiles whose key went and deletes them later (a tile a
// person holds - focus, press, open popup - stays until the next sync after they let go). A
// new width only places the same tiles again.
class ImageTileGrid : public QWidget {
  Q_OBJECT

 public:
  // Columns for a width; the height of a cell for its width.
  using Columns = std::function<int(int width)>;
  using CellHeight = std::function<int(int cellWidth)>;
  using Make = std::function<QWidget*(const QString& key)>;
  using Update = std::function<void(QWidget* tile, const QString& key)>;

  ImageTileGrid(Columns columns, CellHeight cellHeight, int gap, QWidget* parent = nullptr);

  // Another shape (a layout switch): the same tiles, placed again.
  void setShape(Columns columns, CellHeight cellHeight);
  void sync(const QStringList& keys, const Make& make, const Update& update = {});
  QWidget* tile(const QString& key) const { return byKey_.value(key); }
  QStringList keys() const { return order_; }
  const QList<QWidget*>& tiles() const { return tiles_; }
  int columns() const { return columns_(width()); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override { return {600, heightForWidth(600)}; }
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // For a grid filled once: the tile under the next free key.
  void appendTile(QWidget* tile);

 private:
  void place();
  int cellWidth(int width) const;

  Columns columns_;
  CellHeight cellHeight_;
  int gap_;
  QStringList order_;
  QHash<QString, QPointer<QWidget>> byKey_;
  QList<QWidget*> tiles_;
};

// The rounded, outlined box both tiles are drawn in.
class ImageOutlinedCard : public QWidget {
  Q_OBJECT

 public:
  explicit ImageOutlinedCard(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A generated result in the results card: the image (thumbnail, else the full one), a tap
// opens the preview; below, the icon buttons report, preview, save (with onSave) and export
// icon (with onExportIcon).
class ImageResultTile : public ImageOutlinedCard {
  Q_OBJECT

 public:
  ImageResultTile(ImageGenerationResult result, std::function<void()> onPreview, std::function<void()> onReport,
                  std::function<void()> onSave = {}, std::function<void()> onExportIcon = {},
                  QWidget* parent = nullptr, ImageFileCache* cache = nullptr);

  const ImageGenerationResult& result() const { return result_; }
  ImageSurface* surface() const { return surface_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();

  ImageGenerationResult result_;
  ImageSurface* surface_;
  QToolButton* report_ = nullptr;
  QToolButton* preview_ = nullptr;
  QToolButton* save_ = nullptr;
  QToolButton* exportIcon_ = nullptr;
};

// The callbacks of an artifact tile; an empty one is an action the tile does not offer.
struct ImageArtifactActions {
  std::function<void()> onToggleReference;
  std::function<void()> onApplyTemplate;
  std::function<void()> onSave;
  std::function<void()> onReport;
  std::function<void()> onDelete;

  int count() const;
};

// A stored image of the gallery card. Its actions sit inline when there is room for them
// (48 px each) and behind one "More actions" button otherwise; the compact layout always
// collapses them.
class ImageArtifactTile : public ImageOutlinedCard {
  Q_OBJECT

 public:
  ImageArtifactTile(ImageArtifact artifact, std::function<void()> onOpen, bool compact, bool listLayout,
                    bool isReference, ImageArtifactActions actions, QWidget* parent = nullptr,
                    ImageFileCache* cache = nullptr);

  // Whether the actions collapse at this width (nothing: unbounded, which never collapses).
  static bool collapsedFor(std::optional<int> width, int actionCount, bool compact, bool listLayout);

  const ImageArtifact& artifact() const { return artifact_; }
  bool isCollapsed() const { return collapsed_; }
  QToolButton* moreActionsButton() const { return more_; }
  // The row of inline action buttons (shown when not collapsed).
  QWidget* inlineActions() const { return inline_; }
  QLabel* titleLabel() const { return title_; }

  // The artifact's action sheet: its title, "Preview", the given actions and "Delete image" in
  // the error colour. The chosen action runs after the sheet closed, while the tile still exists.
  QCoro::Task<void> showActions();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  enum class Action { preview, toggleReference, applyTemplate, save, report, remove };

  void buildInline();
  void applyCollapse();
  void retranslate();
  QString titleText() const;
  std::function<void()> callbackOf(Action action) const;

  ImageArtifact artifact_;
  std::function<void()> onOpen_;
  bool compact_;
  bool listLayout_;
  bool isReference_;
  ImageArtifactActions actions_;
  bool collapsed_ = false;
  ImageSurface* surface_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* inline_ = nullptr;
  QToolButton* more_ = nullptr;
  QToolButton* toggleButton_ = nullptr;
  QToolButton* templateButton_ = nullptr;
  QToolButton* saveButton_ = nullptr;
  QToolButton* reportButton_ = nullptr;
  QToolButton* deleteButton_ = nullptr;
};

}  // namespace vorlix
