#pragma once

#include <QPointer>
#include <QString>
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
