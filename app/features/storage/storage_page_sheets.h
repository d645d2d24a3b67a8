#pragma once
// The sheets that show one artifact's content without saving it: the preview (an image to pan
// and zoom, a video's playback handed to the system), the files inside it with a preview of
// the selected one, and its versions. Saving is the page's: each sheet calls its callback.

#include <QByteArray>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "app/core/widgets/live_texts.h"
#include "app/features/storage/storage_models.h"

class QLabel;
class QListWidget;
class QStackedWidget;
class QVBoxLayout;

namespace vorlix {

class StorageService;
class UrlLauncher;
class ZoomableImageView;

// The text shown where a file cannot be previewed.
QString storagePreviewUnavailableText(const QWidget* context);
// Shown as text: a "text/" or JSON type, or a ".md" name (case-sensitive).
bool storageEntryIsText(const StorageArtifactEntry& entry);

class StoragePreviewSheet : public QWidget {
  Q_OBJECT

 public:
  StoragePreviewSheet(StorageArtifact artifact, StorageService& service, std::function<void()> onDownload,
                      UrlLauncher* urlLauncher, QWidget* parent = nullptr);

  // The preview body now: "image", "loading", "unavailable", "video", "video-unavailable" or "hidden".
  QString bodyKind() const { return bodyKind_; }
  ZoomableImageView* imageView() const;

 signals:
  void bodyChanged();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Relabelled in place on a live language switch.
  LiveTexts texts_{this};
  QCoro::Task<void> loadAddress(QString url);
  QCoro::Task<void> loadContent();
  QCoro::Task<void> decode(QByteArray bytes);
  void rebuild();
  void showImage(const QImage& image);
  void close();

  StorageArtifact artifact_;
  StorageService& service_;
  std::function<void()> onDownload_;
  UrlLauncher* urlLauncher_;
  std::optional<QString> imageAddress_;
  bool started_ = false;
  bool loading_ = false;
  bool failed_ = false;
  QImage image_;
  QString bodyKind_;
  QVBoxLayout* column_ = nullptr;
  QPointer<QWidget> content_;
  // The part between the header and Download, made again only when what it shows changes.
  QVBoxLayout* bodyLayout_ = nullptr;
  QPointer<QWidget> body_;
};

class StorageEntriesSheet : public QWidget {
  Q_OBJECT

 public:
  StorageEntriesSheet(StorageArtifact artifact, QList<StorageArtifactEntry> entries, StorageService& service,
                      std::function<void(StorageArtifactEntry)> onDownload, QWidget* parent = nullptr);

  std::optional<StorageArtifactEntry> selected() const { return selected_; }
  // "none", "loading", "image", "text" or "unavailable".
  QString bodyKind() const { return bodyKind_; }
  void select(std::optional<StorageArtifactEntry> entry);

 signals:
  void bodyChanged();

 private:
  // Relabelled in place on a live language switch.
  LiveTexts texts_{this};
  QCoro::Task<void> load(StorageArtifactEntry entry, int generation);
  QCoro::Task<void> decode(QByteArray bytes, int generation);
  void showBody();

  StorageArtifact artifact_;
  QList<StorageArtifactEntry> entries_;
  StorageService& service_;
  std::function<void(StorageArtifactEntry)> onDownload_;
  std::optional<StorageArtifactEntry> selected_;
  int generation_ = 0;
  bool loading_ = false;
  std::optional<QByteArray> bytes_;
  QImage image_;
  QString bodyKind_ = QStringLiteral("none");
  QListWidget* list_ = nullptr;
  QLabel* selectedPath_ = nullptr;
  QWidget* selectedRow_ = nullptr;
  QVBoxLayout* previewBox_ = nullptr;
  QPointer<QWidget> preview_;
};

class StorageVersionsSheet : public QWidget {
  Q_OBJECT

 public:
  StorageVersionsSheet(StorageArtifact artifact, QList<StorageArtifactVersionHistory> versions,
                       std::function<void(StorageArtifactVersionHistory)> onDownload, QWidget* parent = nullptr);

 private:
  // Relabelled in place on a live language switch.
  LiveTexts texts_{this};
};

}  // namespace vorlix
