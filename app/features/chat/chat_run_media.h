#pragma once
// The images and videos an agentic run delivered, shown under its finished reply: the list
// polls the run's deliverables while some are still being prepared, each tile downloads its
// file into a temporary folder of its own through the shared media cache, shows an image
// inline or a video in the app's player, and offers a full-screen preview, saving into the
// photo library and reporting. Delivered files of other types are not shown here.

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/core/reports/content_report_target.h"
#include "app/features/chat/chat_models.h"
#include "app/features/chat/message_bubble.h"
#include "app/platform/page_scaffold.h"

class QAbstractButton;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace vorlix {

class KeyedRows;

class ChatService;
class PhotoLibrary;
class VideoPlayer;
class ZoomableImageView;

// Makes the player of one video view; the view owns what it returns (through `parent`).
using VideoPlayerFactory = std::function<VideoPlayer*(QObject* parent)>;

// The durations and facilities of the run media; tests pass short durations, a photo library
// over temporary folders, a fake player and a temporary folder of their own.
struct ChatRunMediaOptions {
  std::chrono::milliseconds baseDelay{2000};  // the first poll delay; later ones double up to five times it
  std::chrono::milliseconds budget{300000};   // no poll is scheduled once this much time has passed
  PhotoLibrary* photoLibrary = nullptr;       // none: the system's Pictures and Videos folders
  VideoPlayerFactory videoPlayers;            // none: Qt Multimedia
  QString temporaryFolder;                    // none: the system's temporary folder
};

// The file extension of a delivered media type (cut at ";", trimmed, lower-cased): "png",
// "jpg", "webp", "gif", "bmp", "mp4", "mov", "webm", "m4v"; none for anything else.
std::optional<QString> chatMediaExtension(const std::optional<QString>& mediaType);
// A tile plays its item when the media type, exactly as delivered, begins with "video/".
bool isChatMediaVideo(const ChatArtifact& artifact);
// A deliverable still being prepared: its status is "reserved", "uploading" or "scanning".
bool isChatMediaPending(const ChatArtifact& artifact);
// The poll delay after `attempt` earlier polls: base << min(attempt, 3), within base..5 × base.
std::chrono::milliseconds chatMediaPollDelay(std::chrono::milliseconds base, int attempt);
// What a report of a delivered file is about.
ContentReportTarget chatMediaReportTarget(const ChatArtifact& artifact);
// The page that plays `mediaFileName` (beside it in the same folder).
QString chatMediaPlayerPage(const QString& mediaFileName);

// A temporary folder that is deleted (off the UI thread, without waiting) when its last holder
// lets go of it: the tile, and the preview while it is open.
class ChatMediaFolder {
 public:
  explicit ChatMediaFolder(QString path) : path_(std::move(path)) {}
  ~ChatMediaFolder();
  ChatMediaFolder(const ChatMediaFolder&) = delete;
  ChatMediaFolder& operator=(const ChatMediaFolder&) = delete;
  const QString& path() const { return path_; }

 private:
  QString path_;
};

// What every tile and preview of one list shares.
struct ChatMediaContext {
  PhotoLibrary* photoLibrary = nullptr;
  std::unique_ptr<PhotoLibrary> ownedLibrary;
  VideoPlayerFactory videoPlayers;
  QString temporaryFolder;
  PhotoLibrary& library() const;
  VideoPlayer* makePlayer(QObject* parent) const;
};

// The in-app player of a downloaded video: the picture, play/pause and the position.
class LocalVideo : public QWidget {
  Q_OBJECT

 public:
  // `playerPage` is the page written beside the media file; the file itself is played.
  LocalVideo(QString playerPage, QString mediaFile, std::shared_ptr<const ChatMediaContext> context,
             QWidget* parent = nullptr);

  VideoPlayer* player() const { return player_; }
  bool isFailed() const { return failed_; }
  QAbstractButton* playButton() const;
  QLabel* positionLabel() const { return position_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void start();
  void refresh();

  QString playerPage_;
  QString mediaFile_;
  std::shared_ptr<const ChatMediaContext> context_;
  VideoPlayer* player_ = nullptr;
  bool failed_ = false;
  QLabel* status_ = nullptr;
  QWidget* stage_ = nullptr;
  QWidget* controls_ = nullptr;
  QToolButton* play_ = nullptr;
  QSlider* slider_ = nullptr;
  QLabel* position_ = nullptr;
};

// The full-screen page of one delivered file: the image zoomable, or the video playing, with
// report and save actions; the hidden notice once the file is reported.
class ChatMediaPreview : public PageScaffold {
  Q_OBJECT

 public:
  ChatMediaPreview(ChatArtifact artifact, QString mediaFile, std::optional<QString> playerFile, QString title,
                   std::function<QCoro::Task<void>()> save, std::shared_ptr<ChatMediaFolder> folder,
                   std::shared_ptr<const ChatMediaContext> context, QWidget* parent = nullptr);

  bool isHiddenShown() const { return hiddenShown_; }
  bool isSaving() const { return saving_; }
  QToolButton* saveButton() const { return saveButton_; }
  QWidget* reportButton() const { return reportButton_; }
  ZoomableImageView* imageView() const { return imageView_; }
  LocalVideo* video() const { return video_; }

  static QString hiddenText(const QWidget* context);

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  void attachScope();
  QCoro::Task<void> runSave();
  QCoro::Task<void> decode();

  ChatArtifact artifact_;
  QString mediaFile_;
  std::optional<QString> playerFile_;
  QString title_;
  std::function<QCoro::Task<void>()> save_;
  std::shared_ptr<ChatMediaFolder> folder_;
  std::shared_ptr<const ChatMediaContext> context_;
  bool saving_ = false;
  bool hiddenShown_ = false;
  bool built_ = false;
  std::optional<bool> builtHidden_;
  QImage image_;
  QPointer<QObject> scope_;
  QToolButton* saveButton_ = nullptr;
  QWidget* reportButton_ = nullptr;
  ZoomableImageView* imageView_ = nullptr;
  LocalVideo* video_ = nullptr;
};

class ChatMediaImage;

// One delivered file, identified by its content URL: its download, its look, preview and save.
class ChatMediaTile : public QWidget {
  Q_OBJECT

 public:
  ChatMediaTile(ChatArtifact artifact, ChatService* service, std::function<void()> onLoaded,
                std::shared_ptr<const ChatMediaContext> context, QWidget* parent = nullptr);
  ~ChatMediaTile() override;

  const ChatArtifact& artifact() const { return artifact_; }
  // A later refresh's copy of the same deliverable (its title may have changed).
  void setArtifact(ChatArtifact artifact);

  bool isLoading() const { return loading_; }
  bool isFailed() const { return failed_; }
  bool isSaving() const { return saving_; }
  bool isPreviewOpen() const { return previewOpen_; }
  QString folderPath() const;
  QString mediaFile() const { return mediaFile_; }
  std::optional<QString> playerFile() const { return playerFile_; }
  bool isVideo() const { return isChatMediaVideo(artifact_); }

  QPushButton* retryButton() const { return retry_; }
  QPushButton* previewButton() const { return previewButton_; }
  QPushButton* saveButton() const { return saveButton_; }
  QAbstractButton* imageButton() const;
  LocalVideo* video() const { return video_; }
  ChatMediaPreview* preview() const { return preview_; }
  QLabel* titleLabel() const { return title_; }
  QString title() const { return artifact_.title; }

  // Opens the full-screen preview and waits until it is closed.
  QCoro::Task<void> openPreview();
  // Saves the file into the photo library; nothing while a save runs.
  QCoro::Task<void> save();

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QCoro::Task<void> load();
  QCoro::Task<void> decodeImage();
  void startLoad();
  void rebuild();
  QString displayTitle() const;

  ChatArtifact artifact_;
  QPointer<ChatService> service_;
  std::function<void()> onLoaded_;
  std::shared_ptr<const ChatMediaContext> context_;
  std::shared_ptr<ChatMediaFolder> folder_;
  QString mediaFile_;
  std::optional<QString> playerFile_;
  bool loading_ = true;
  bool failed_ = false;
  bool saving_ = false;
  bool previewOpen_ = false;
  bool imageFailed_ = false;
  int loadGeneration_ = 0;

  QVBoxLayout* layout_ = nullptr;
  QWidget* box_ = nullptr;
  QWidget* statusBox_ = nullptr;
  QLabel* loadingText_ = nullptr;
  QPushButton* retry_ = nullptr;
  QWidget* videoArea_ = nullptr;
  LocalVideo* video_ = nullptr;
  ChatMediaImage* image_ = nullptr;
  QLabel* imageFailedText_ = nullptr;
  QLabel* title_ = nullptr;
  QWidget* buttons_ = nullptr;
  QPushButton* previewButton_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QPointer<ChatMediaPreview> preview_;
};

// The run's media under a finished agentic reply.
class ChatRunMedia : public QWidget {
  Q_OBJECT

 public:
  ChatRunMedia(ChatService* service, QString roomId, QString runId, std::function<void()> onMediaLoaded,
               ChatRunMediaOptions options = {}, QWidget* parent = nullptr);
  ~ChatRunMedia() override;

  const QList<ChatArtifact>& items() const { return items_; }
  bool isLoading() const { return loading_; }
  bool isFailed() const { return failed_; }
  int attempt() const { return attempt_; }
  bool hasPendingPoll() const;
  // The delay the pending poll was started with.
  std::chrono::milliseconds pendingPollDelay() const;
  // The shown tiles, in list order.
  QList<ChatMediaTile*> tiles() const;
  QPushButton* retryButton() const { return retry_; }
  // The refreshes finished so far (successful or not).
  int refreshCount() const { return refreshes_; }

  // The retry button's action.
  void retry();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QCoro::Task<void> refresh();
  void startRefresh();
  void schedule();
  void rebuild();
  void attachScope();

  QPointer<ChatService> service_;
  QString roomId_;
  QString runId_;
  std::function<void()> onMediaLoaded_;
  ChatRunMediaOptions options_;
  std::shared_ptr<ChatMediaContext> context_;
  QList<ChatArtifact> items_;
  bool loading_ = true;
  bool failed_ = false;
  int attempt_ = 0;
  int refreshes_ = 0;
  QElapsedTimer stopwatch_;
  QTimer* poll_ = nullptr;
  QPointer<QObject> scope_;

  QVBoxLayout* layout_ = nullptr;
  QLabel* loadingText_ = nullptr;
  QPushButton* retry_ = nullptr;
  // The tiles (by content URL) and the notes of items without a file, between the two above.
  KeyedRows* rows_ = nullptr;
};

// The message view's builder of run media, with these options.
RunMediaBuilder chatRunMediaBuilder(ChatRunMediaOptions options);

}  // namespace vorlix
