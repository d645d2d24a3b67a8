#pragma once
// The media of one studio job: downloaded into the page's own folder with visible progress,
// shown (image), played (video, speech) or offered for saving (documents); saved to the
// Pictures or Videos folder or wherever the user chooses; reportable. A reported job is never
// shown, and nothing is fetched before the report list says it is not reported.

#include <QPointer>
#include <QString>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/core/async/shared_future.h"
#include "app/core/reports/content_report_target.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/platform/page_scaffold.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vorlix {

class AppBar;
class AppLifecycle;
class AuthSessionController;
class FileDialogs;
class PhotoLibrary;
class ReportedContentController;
class TovaroPlaybackRelay;
class TovaroService;
class VideoPlayer;
class ZoomableImageView;

// A file-system step of the page failed; the message is its code ("media_download_incomplete",
// "gallery_denied").
class TovaroFileError : public std::runtime_error {
 public:
  explicit TovaroFileError(const QString& code) : std::runtime_error(code.toStdString()) {}
};

enum class TovaroResultClass { image, video, speech, document };

TovaroResultClass tovaroResultClass(const TovaroJob& job);
// "jpg", "webp", "zip", "json", "srt" or "png", by the result's "mime".
QString tovaroMediaExtension(const TovaroJob& job);
// "reference.<ext>", "video.mp4", "speech.mp3", "delivery.<ext>" ("delivery.srt" for subtitles).
QString tovaroMediaFileName(const TovaroJob& job);
// Whole minutes (not wrapped at 60), ":", seconds in two digits: 0:05, 1:01, 75:00.
QString tovaroMediaTime(qint64 milliseconds);
// Whether a progress step is shown: the last one, a step of 262144 bytes or more, or a restart.
bool tovaroProgressRepaints(qint64 shownReceived, qint64 received, qint64 total);

// What the page takes from around it; every piece has the system's own as default.
struct TovaroMediaEnvironment {
  FileDialogs* dialogs = nullptr;    // the save dialog
  PhotoLibrary* photos = nullptr;    // Pictures and Videos
  std::function<std::unique_ptr<VideoPlayer>()> makePlayer;  // Qt Multimedia's player
  AppLifecycle* lifecycle = nullptr; // leaving the foreground pauses the player
  // The report list; none: the nearest content-report scope's.
  ReportedContentController* reports = nullptr;
};

class TovaroMediaPage : public PageScaffold {
  Q_OBJECT

 public:
  TovaroMediaPage(TovaroService& service, AuthSessionController& auth, QString orgId, QString projectId, TovaroJob job,
                  TovaroMediaEnvironment environment = {}, QWidget* parent = nullptr);
  ~TovaroMediaPage() override;

  const TovaroJob& job() const { return job_; }
  TovaroResultClass resultClass() const { return class_; }
  bool loading() const { return loading_; }
  bool downloading() const { return downloading_; }
  bool sharing() const { return sharing_; }
  bool loadStarted() const { return loadStarted_; }
  std::optional<QString> mediaFile() const { return mediaFile_; }
  VideoPlayer* player() const { return player_.get(); }
  TovaroPlaybackRelay* relay() const { return relay_.get(); }
  // How many times the progress was shown (a repaint each).
  int progressShown() const { return progressShown_; }
  qint64 received() const { return received_; }
  qint64 total() const { return total_; }

  bool validScope() const;
  bool hidden() const;
  ContentReportTarget reportTarget() const;

  // The player's position text, as shown: "0:05 / 1:01".
  QString timeText() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void dependenciesChanged();
  void authChanged();
  void releasePlayer();
  void pause();
  void makeContent();
  void updateContent();
  void updatePlayerView();
  void updatePlayerControls();
  QCoro::Task<void> load();
  SharedFuture<void> cacheMedia();
  QCoro::Task<void> downloadMedia();
  QCoro::Task<void> share(bool gallery);
  void pressPlay();
  void progress(qint64 received, qint64 total);

  TovaroService* service_;
  QPointer<AuthSessionController> auth_;
  QString orgId_;
  QString projectId_;
  TovaroJob job_;
  TovaroMediaEnvironment environment_;
  TovaroResultClass class_;
  QPointer<ReportedContentController> reports_;
  bool reportsFound_ = false;

  std::unique_ptr<QTemporaryDir> tempDir_;
  std::optional<QString> mediaFile_;
  std::unique_ptr<VideoPlayer> player_;
  std::unique_ptr<TovaroPlaybackRelay> relay_;
  SharedFuture<void> cacheFuture_;
  std::exception_ptr cacheError_;
  bool downloading_ = false;
  std::exception_ptr loadError_;
  bool loading_ = true;
  bool sharing_ = false;
  bool scopeChanged_ = false;
  std::optional<QString> userId_;
  bool loadStarted_ = false;
  qint64 received_ = 0;
  qint64 total_ = -1;
  int progressShown_ = 0;
  qint64 arrived_ = 0;  // bytes of the running download, shown or not
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  AppBar* appBar_ = nullptr;
  // The content, made once (its parts for the result's class) and updated in place.
  QWidget* content_ = nullptr;
  QVBoxLayout* contentLayout_ = nullptr;
  QProgressBar* waiting_ = nullptr;
  QLabel* hiddenText_ = nullptr;
  QLabel* scopeText_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* message_ = nullptr;
  QWidget* errorBox_ = nullptr;
  QLabel* errorText_ = nullptr;
  QPushButton* retry_ = nullptr;
  ZoomableImageView* image_ = nullptr;
  QLabel* undecodable_ = nullptr;
  QString imageFile_;
  bool imageDecoded_ = false;
  QWidget* document_ = nullptr;
  QLabel* documentText_ = nullptr;
  QWidget* playerView_ = nullptr;
  QWidget* playbackError_ = nullptr;
  QLabel* playbackErrorText_ = nullptr;
  QPushButton* playbackRetry_ = nullptr;
  QWidget* playing_ = nullptr;
  QWidget* stage_ = nullptr;
  QVBoxLayout* stageLayout_ = nullptr;
  QProgressBar* buffering_ = nullptr;
  QWidget* videoWidget_ = nullptr;
  QLabel* time_ = nullptr;
  QSlider* seek_ = nullptr;
  QToolButton* play_ = nullptr;
  QWidget* filler_ = nullptr;
  QWidget* cacheRow_ = nullptr;
  QLabel* cacheText_ = nullptr;
  QPushButton* cacheRetry_ = nullptr;
  QWidget* actions_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* share_ = nullptr;
};

// Saves `text` (UTF-8) as `fileName` through the save dialog, by way of a "tovaro-captions-"
// folder that is deleted afterwards whatever happens. Failures become an error toast.
QCoro::Task<void> shareTovaroText(QPointer<QWidget> context, QString text, QString fileName,
                                  FileDialogs* dialogs = nullptr);
// Asks where to save `file` (suggesting `filename`, else the file's own name) and copies it
// there; a cancelled dialog does nothing. Failures propagate.
QCoro::Task<void> shareTovaroFile(QPointer<QWidget> context, QString file, std::optional<QString> filename = std::nullopt,
                                  FileDialogs* dialogs = nullptr);

}  // namespace vorlix
