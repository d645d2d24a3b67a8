/*
 * Shows one finished job's result on a page and lets the user save or share it. The job's kind
 * fixes a result class, which decides the widgets made and whether the result is played or only
 * downloaded. Once the page knows its report list, load() asks for a playback source, streams it
 * through a relay or waits for downloadMedia() to put a copy in a temporary folder. The coroutines
 * and signal handlers change shared members and then call updateContent(), which derives what is
 * visible from them. After a wait the coroutines check that the page still exists, and the
 * workspace and report list are asked again before a result is used.
 */
#include "app/features/studio/tovaro/tovaro_media_page.h"

#include <QDebug>
#include <QEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <algorithm>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/reports/content_report_button.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/studio/shared/tovaro/tovaro_service.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/tovaro/tovaro_content_reporting.h"
#include "app/features/studio/tovaro/tovaro_playback_relay.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/navigator.h"
#include "app/platform/photo_library.h"
#include "app/platform/save_file_as.h"
#include "app/platform/system/app_lifecycle.h"
#include "app/platform/video_player.h"
#include "app/platform/zoomable_image_view.h"
#include "app/platform/system/temporary_files.h"

namespace vorlix {

namespace {

// Goes with each coroutine the page starts through launch() without awaiting it.
const QString kTag = QStringLiteral("[tovaro]");
// 256 KiB: the smallest growth in received bytes that is worth a repaint by itself.
constexpr qint64 kRepaintStep = 262144;
constexpr char32_t kFileGlyph = 0xE0C0;    // file
constexpr char32_t kMusicGlyph = 0xE122;   // music
constexpr char32_t kPlayGlyph = 0xE13C;    // play
constexpr char32_t kPauseGlyph = 0xE12E;   // pause
constexpr char32_t kSaveGlyph = 0xE14D;    // save
constexpr char32_t kShareGlyph = 0xE155;   // share

// Rethrows the stored exception to learn its type, so the pointer must not be null; load() calls
// it only after testing that. The page's own types stand before std::exception, which takes the
// rest by their runtime type name, spelled as the compiler spells it.
QString typeName(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const TovaroPlayerUnavailable&) {
    return QStringLiteral("TovaroPlayerUnavailable");
  } catch (const TovaroPlaybackFailed&) {
    return QStringLiteral("TovaroPlaybackFailed");
  } catch (const TovaroFileError&) {
    return QStringLiteral("TovaroFileError");
  } catch (const std::exception& e) {
    return QString::fromLatin1(typeid(e).name());
  } catch (...) {
  }
  return QStringLiteral("unknown");
}

// Names for the log only. The switch has no default, so a compiler can warn when an enumerator is
// added; `other` leaves the switch and ends as "unexpected".
QString galleryKindName(PhotoLibraryErrorKind kind) {
  switch (kind) {
    case PhotoLibraryErrorKind::accessDenied: return QStringLiteral("accessDenied");
    case PhotoLibraryErrorKind::noSpace: return QStringLiteral("notEnoughSpace");
    case PhotoLibraryErrorKind::unsupportedFormat: return QStringLiteral("formatNotSupported");
    case PhotoLibraryErrorKind::other: break;
  }
  return QStringLiteral("unexpected");
}

// The same mapping as galleryKindName(), but into the kind that the user's message is chosen by.
TovaroGalleryErrorKind galleryKind(PhotoLibraryErrorKind kind) {
  switch (kind) {
    case PhotoLibraryErrorKind::accessDenied: return TovaroGalleryErrorKind::accessDenied;
    case PhotoLibraryErrorKind::noSpace: return TovaroGalleryErrorKind::notEnoughSpace;
    case PhotoLibraryErrorKind::unsupportedFormat: return TovaroGalleryErrorKind::formatNotSupported;
    case PhotoLibraryErrorKind::other: break;
  }
  return TovaroGalleryErrorKind::unexpected;
}

// One decimal, with 1048576 bytes to the megabyte: 1572864 gives "1.5".
QString megabytes(qint64 bytes) { return QString::number(double(bytes) / 1048576.0, 'f', 1); }

// The path is taken by value, so the coroutine has its own copy after the page's QTemporaryDir is
// destroyed. The empty test matters because a QDir made from an empty path means the current
// directory, which would then be deleted.
QCoro::Task<void> removeFolder(QString path) {
  // Deleting a folder of one downloaded file is quick; it runs after the page is gone.
  if (!path.isEmpty()) QDir(path).removeRecursively();
  co_return;
}

}  // namespace

// An export counts as video. A kind not named here becomes a document, which can be saved and
// shared but has no preview.
TovaroResultClass tovaroResultClass(const TovaroJob& job) {
  if (job.kind == u"image") return TovaroResultClass::image;
  if (job.kind == u"video" || job.kind == u"export") return TovaroResultClass::video;
  if (job.kind == u"audio") return TovaroResultClass::speech;
  return TovaroResultClass::document;
}

QString tovaroMediaExtension(const TovaroJob& job) {
  // The conditional yields a temporary, and binding it to the const reference keeps it alive to
  // the end of the function. The object and key are tested before indexing; a missing or
  // non-string value leaves an empty text, which ends in the "png" fallback.
  const Json& mime = job.result.is_object() && job.result.contains("mime") ? job.result["mime"] : Json();
  const QString value = mime.is_string() ? jsonToQString(mime) : QString();
  if (value == u"image/jpeg") return QStringLiteral("jpg");
  if (value == u"image/webp") return QStringLiteral("webp");
  if (value == u"application/zip") return QStringLiteral("zip");
  if (value == u"application/json") return QStringLiteral("json");
  if (value == u"text/plain" || value == u"application/x-subrip") return QStringLiteral("srt");
  return QStringLiteral("png");
}

// Only images and documents look at the MIME type; video and speech have fixed names. An image of
// type image/webp becomes "reference.webp", and subtitles become "delivery.srt" whatever type was
// reported. Sharing offers this name too, since it is taken from the downloaded file.
QString tovaroMediaFileName(const TovaroJob& job) {
  switch (tovaroResultClass(job)) {
    case TovaroResultClass::image: return QStringLiteral("reference.") + tovaroMediaExtension(job);
    case TovaroResultClass::video: return QStringLiteral("video.mp4");
    case TovaroResultClass::speech: return QStringLiteral("speech.mp3");
    case TovaroResultClass::document: break;
  }
  return QStringLiteral("delivery.") + (job.kind == u"subtitles" ? QStringLiteral("srt") : tovaroMediaExtension(job));
}

// Minutes are not split into hours: 125000 gives "2:05" and 3661000 gives "61:01". Part seconds
// are dropped and negative input shows as "0:00".
QString tovaroMediaTime(qint64 milliseconds) {
  const qint64 seconds = std::max<qint64>(0, milliseconds / 1000);
  return QString::number(seconds / 60) + u':' + QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Limits repaints to useful ones: the last byte, a full step since the last shown count, or a
// count that went back because a new attempt began lower. With 0 shown of 1000000, 100000 is
// skipped and 262144 is painted.
bool tovaroProgressRepaints(qint64 shownReceived, qint64 received, qint64 total) {
  return received == total || received - shownReceived >= kRepaintStep || received < shownReceived;
}

// ---- the page ----

TovaroMediaPage::TovaroMediaPage(TovaroService& service, AuthSessionController& auth, QString orgId, QString projectId,
                                 TovaroJob job, TovaroMediaEnvironment environment, QWidget* parent)
    : PageScaffold(parent),
      service_(&service),
      auth_(&auth),
      orgId_(std::move(orgId)),
      projectId_(std::move(projectId)),
      job_(std::move(job)),
      environment_(std::move(environment)),
      class_(tovaroResultClass(job_)) {
  // class_ is worked out from the member job_, as the parameter has been moved from by then; that
  // needs job_ to be declared before class_ in the class.
  setObjectName(QStringLiteral("tovaro-media-page"));
  // Remembers who opened the page; validScope() compares the session with this copy on each call.
  userId_ = auth.userId();
  connect(&auth, &AuthSessionController::changed, this, &TovaroMediaPage::authChanged);
  // Playback stops as soon as the application is no longer active, and coming back does not start
  // it again.
  const auto leftForeground = [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) pause();
  };
  // A lifecycle object from the environment takes the place of the application's own signal; just
  // one of the two is connected.
  if (environment_.lifecycle) connect(environment_.lifecycle, &AppLifecycle::stateChanged, this, leftForeground);
  else connect(qApp, &QGuiApplication::applicationStateChanged, this, leftForeground);
  // A list handed in is final: reportsFound_ makes showEvent() skip its search for a scope.
  if (environment_.reports) {
    reports_ = environment_.reports;
    reportsFound_ = true;
    connect(environment_.reports, &ReportedContentController::changed, this, &TovaroMediaPage::dependenciesChanged);
  }
  appBar_ = new AppBar(QString(), this);
  setAppBar(appBar_);
  auto* report = new ContentReportButton(
      [this] { return reportTarget(); },
      [self = QPointer<TovaroMediaPage>(this)] {
        // The callback holds a guarded pointer, so it does nothing once the page is destroyed, and
        // it pops only while the page's route still has a navigator.
        if (!self) return;
        if (Route* route = Navigator::routeOf(self); route && route->navigator()) route->navigator()->pop();
      },
      appBar_);
  report->setObjectName(QStringLiteral("tovaro-report-preview"));
  appBar_->addAction(report);
  auto* content = new QWidget(this);
  contentLayout_ = new QVBoxLayout(content);
  setBody(content);
  // Must be set before makeContent(), which takes it as the parent of the widgets. changeEvent()
  // also tests it, to leave events alone that come before there is content.
  content_ = content;
  // The widgets have to exist before the first updateContent(), which uses them without testing
  // those common to all classes.
  makeContent();
  updateContent();
  // Without a list of its own the page waits until it is shown in its scope, so nothing is
  // fetched before that scope's list says the job is not reported.
  if (reportsFound_) dependenciesChanged();
}

TovaroMediaPage::~TovaroMediaPage() {
  *alive_ = false;
  // The player may be reading the file in the temporary folder, so it goes before the folder is
  // removed.
  releasePlayer();
  if (tempDir_) {
    // Automatic removal is switched off because removeFolder() takes the job over; otherwise the
    // QTemporaryDir's destructor would delete the folder as well.
    tempDir_->setAutoRemove(false);
    launch(removeFolder(tempDir_->path()), kTag);
  }
}

// Only the first show looks for the scope, since the page has no place in the widget tree while it
// is being constructed. If none is found, reports_ stays unset and nothing counts as hidden.
void TovaroMediaPage::showEvent(QShowEvent* event) {
  PageScaffold::showEvent(event);
  if (reportsFound_) return;
  reportsFound_ = true;
  // The page's report list is the scope's it was pushed into.
  if (ContentReportScope* scope = ContentReportScope::nearest(this)) {
    reports_ = scope->notifier();
    // The scope may come to hold another list, so it is looked up again on each change; if no
    // scope is found then, the list in use is kept.
    connect(scope, &ContentReportScope::changed, this, [this] {
      if (ContentReportScope* current = ContentReportScope::nearest(this)) reports_ = current->notifier();
      dependenciesChanged();
    });
  }
  // Starts the first load for a page that was given no list.
  dependenciesChanged();
}

// True while the session still belongs to the user and organisation the page was opened for.
// Without a current organisation the personal one is compared; with neither, the answer is false.
// scopeChanged_ is tested first because it is final.
bool TovaroMediaPage::validScope() const {
  if (scopeChanged_ || !auth_) return false;
  if (auth_->userId() != userId_) return false;
  std::optional<QString> org = auth_->currentOrgId();
  if (!org) org = auth_->personalOrgId();
  return org && *org == orgId_;
}

ContentReportTarget TovaroMediaPage::reportTarget() const { return tovaroReportTarget(orgId_, projectId_, job_); }

// Asks the list afresh on each call, so code that has waited gets the present answer and not an
// earlier one.
bool TovaroMediaPage::hidden() const {
  if (!reports_) return false;
  return reports_->isHidden(reportTarget().visibilityKeys());
}

// Reacts to a new state of the report list. A hidden result loses its player at once. The
// automatic load happens once at most: while the result is hidden loadStarted_ stays false, so a
// later change that clears it can still start the load.
void TovaroMediaPage::dependenciesChanged() {
  if (hidden()) releasePlayer();
  if (!loadStarted_ && validScope() && !hidden()) {
    loadStarted_ = true;
    launch(load(), kTag);
  }
  updateContent();
}

void TovaroMediaPage::authChanged() {
  if (validScope()) return;
  releasePlayer();
  // Latched for good: switching back to the first organisation does not revive the page. The file
  // path is dropped too, so a save or share can no longer reach the old workspace's file; its
  // folder stays until the page is destroyed.
  scopeChanged_ = true;
  mediaFile_.reset();
  updateContent();
}

// Takes the player out of player_ before destroying anything, so handlers that run during the
// teardown find no player and return. The video widget came from the player and is deleted before
// it. load() also compares player_ with its own player to notice that this has happened.
void TovaroMediaPage::releasePlayer() {
  std::unique_ptr<VideoPlayer> old = std::move(player_);
  relay_.reset();
  if (videoWidget_) {
    delete videoWidget_;
    videoWidget_ = nullptr;
  }
  old.reset();
}

void TovaroMediaPage::pause() {
  if (player_) player_->pause();
}

// Prepares the preview, for the first time or on retry. Video and speech ask for a playback source
// first; images and documents go straight to the cached copy. Failures are collected in `failure`
// and handled once after the try block, where loading_ is also cleared.
QCoro::Task<void> TovaroMediaPage::load() {
  // The page can be deleted during any co_await, so this is tested after each one before a member
  // is touched.
  QPointer<TovaroMediaPage> self(this);
  // A retry begins without the player and relay of the previous attempt; the `!relay_` test
  // further down relies on it.
  releasePlayer();
  loading_ = true;
  loadError_ = nullptr;
  updateContent();
  std::exception_ptr failure;
  // The player this run created. A later run may have put another one in player_, and this one
  // must not release it.
  VideoPlayer* made = nullptr;
  try {
    const bool playable = class_ == TovaroResultClass::video || class_ == TovaroResultClass::speech;
    std::optional<MediaPlaybackSource> source;
    if (playable) {
      // Copies in the coroutine frame stay valid during the wait even if the page and its members
      // are destroyed.
      TovaroService* service = service_;
      const QString org = orgId_;
      const QString project = projectId_;
      const QString id = job_.id;
      source = co_await service->playback(org, project, id);
      if (!self) co_return;
    }
    // A streamed result plays through the relay; a cached one (and every other class) from the
    // page's own copy.
    const bool streamed = source && !source->file && validScope() && !hidden();
    if (streamed) {
      auto relay = std::make_unique<TovaroPlaybackRelay>(*source, service_->apiClient().baseUrl());
      // If the relay does not start, relay_ stays empty and the next step downloads the whole file
      // instead, so playback still has a source.
      if (relay->start()) relay_ = std::move(relay);
    }
    if (validScope() && !hidden() && !relay_) {
      SharedFuture<void> cached = cacheMedia();
      co_await cached.wait();
      if (!self) co_return;
      // downloadMedia() does not throw its failure but keeps it in cacheError_, so a missing
      // mediaFile_ is the sign that it failed. The general error covers a download that ended with
      // neither a file nor a stored reason.
      if (validScope() && !hidden() && !mediaFile_) {
        if (cacheError_) std::rethrow_exception(cacheError_);
        throw TovaroFileError(QStringLiteral("media_download_incomplete"));
      }
    }
    if (playable && validScope() && !hidden()) {
      std::unique_ptr<VideoPlayer> player =
          environment_.makePlayer ? environment_.makePlayer() : std::unique_ptr<VideoPlayer>(createSystemVideoPlayer());
      if (!player->isAvailable()) throw TovaroPlayerUnavailable(QStringLiteral("no media backend"));
      made = player.get();
      // Stored before the signals are connected, because the handlers read player_ and not `made`.
      player_ = std::move(player);
      // State and buffering changes refresh the whole player view; position and duration changes
      // come far more often and touch only the slider and the time.
      connect(made, &VideoPlayer::stateChanged, this, [this] { updatePlayerView(); });
      connect(made, &VideoPlayer::positionChanged, this, [this] { updatePlayerControls(); });
      connect(made, &VideoPlayer::durationChanged, this, [this] { updatePlayerControls(); });
      connect(made, &VideoPlayer::bufferingChanged, this, [this] { updatePlayerView(); });
      // Without a relay mediaFile_ is set here: the step above either got the file or threw, and
      // nothing has waited since.
      if (relay_) made->openUrl(relay_->url());
      else made->open(*mediaFile_);
      updateContent();
      // A change signal does not have to mean that loading is over, so the state is read again
      // each time. The order of the tests matters: `made` may be used only while the page exists
      // and player_ still owns it.
      while (self && player_.get() == made && made->state() == VideoPlayer::State::loading) {
        co_await qCoro(made, &VideoPlayer::stateChanged);
      }
      if (!self) co_return;
      // Turns a failed opening into an exception, so it ends in the same error box as a failed
      // download.
      if (player_.get() == made && made->state() == VideoPlayer::State::failed) {
        throw TovaroPlaybackFailed(0, made->errorText());
      }
      // The streamed result is also fetched for saving while it plays.
      if (player_.get() == made && validScope() && !hidden()) cacheMedia();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    qInfo().noquote() << QStringLiteral("[tovaro:preview] job=") + job_.id + QStringLiteral(" type=") + typeName(failure);
    // Releases only the player of this run; one made by a later run is left alone.
    if (made && player_.get() == made) releasePlayer();
    if (validScope()) loadError_ = failure;
  }
  loading_ = false;
  updateContent();
}

// Joins a download that is running and starts one only when there is none or the last has
// finished. So load(), share() and the retry button wait for the same transfer and do not fetch
// the file twice at a time.
SharedFuture<void> TovaroMediaPage::cacheMedia() {
  if (!cacheFuture_.isValid() || cacheFuture_.isFinished()) {
    cacheFuture_ = SharedFuture<void>::start(downloadMedia());
  }
  return cacheFuture_;
}

QCoro::Task<void> TovaroMediaPage::downloadMedia() {
  // With the file already there this is an immediate success, which lets callers ask for the cache
  // without checking first.
  if (mediaFile_ || !validScope() || hidden()) co_return;
  QPointer<TovaroMediaPage> self(this);
  downloading_ = true;
  cacheError_ = nullptr;
  // Counts this attempt only. received_ keeps the last shown count, so a retry goes on showing it
  // until progress() lets a new one through.
  arrived_ = 0;
  updateContent();
  // The coroutine owns the folder until the download has succeeded; on failure it is deleted
  // together with the local pointer.
  auto folder = std::make_unique<QTemporaryDir>(QDir(instanceTemporaryFolder()).filePath(QStringLiteral("tovaro-media-XXXXXX")));
  std::exception_ptr failure;
  QString target;
  if (!folder->isValid()) {
    failure = std::make_exception_ptr(TovaroFileError(QStringLiteral("media_download_incomplete")));
  } else {
    target = QDir(folder->path()).filePath(tovaroMediaFileName(job_));
    // Copied out of the member so that the callback keeps the flag itself alive after the page is
    // destroyed.
    std::shared_ptr<bool> alive = alive_;
    MediaProgressCallback onProgress = [self, alive](qint64 received, qint64 total) {
      if (*alive && self) self->progress(received, total);
    };
    try {
      co_await service_->download(orgId_, projectId_, job_.id, target, onProgress);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!self) co_return;  // the folder goes with `folder`
  if (failure && arrived_ > 0) {
    // A connection cut after bytes arrived: the cache kept them and the next try goes on from
    // there, which is what the user needs to hear.
    try {
      std::rethrow_exception(failure);
    } catch (const ApiRequestException& e) {
      // Only errors without a status code, where no HTTP answer explains the failure, become the
      // "incomplete" message. A server's refusal, like any other exception, keeps its own text.
      if (!e.statusCode()) failure = std::make_exception_ptr(TovaroFileError(QStringLiteral("media_download_incomplete")));
    } catch (...) {
    }
  }
  // A download that ends after the workspace changed or the result was hidden is not kept, and its
  // folder goes with it. In the hidden case that is not stored as an error either.
  if (!failure && validScope() && !hidden()) {
    // The page takes the folder over together with the path, because the file exists only as long
    // as its QTemporaryDir does.
    tempDir_ = std::move(folder);
    mediaFile_ = target;
  } else if (failure && validScope()) {
    cacheError_ = failure;
  }
  downloading_ = false;
  updateContent();
}

void TovaroMediaPage::progress(qint64 received, qint64 total) {
  if (!validScope() || hidden()) return;
  // Noted before the repaint test, so downloadMedia() knows that bytes arrived even when too few
  // came to be shown.
  arrived_ = received;
  if (!tovaroProgressRepaints(received_, received, total)) return;
  // The count last painted, which the next call is measured against; it moves only when a repaint
  // is let through.
  received_ = received;
  total_ = total;
  ++progressShown_;
  updateContent();
}

// Saves to the photo library when `gallery` is true and opens the save dialog otherwise. One runs
// at a time: a press while sharing_ is set returns at once. Errors are turned into a toast after
// the try block.
QCoro::Task<void> TovaroMediaPage::share(bool gallery) {
  if (sharing_ || !validScope() || hidden()) co_return;
  QPointer<TovaroMediaPage> self(this);
  sharing_ = true;
  updateContent();
  std::exception_ptr failure;
  try {
    // A streamed result may still be downloading when the button is pressed; this joins that
    // transfer, or starts a new one after a failure.
    if (!mediaFile_) {
      const SharedFuture<void> cached = cacheMedia();
      co_await cached.wait();
    }
    if (self && validScope() && !hidden()) {
      if (!mediaFile_) {
        if (cacheError_) std::rethrow_exception(cacheError_);
        throw TovaroFileError(QStringLiteral("media_download_incomplete"));
      }
      // A copy, because authChanged() may reset mediaFile_ while the save is being awaited.
      const QString file = *mediaFile_;
      if (gallery) {
        // Declared outside the inner block so that a library created here lives until the awaited
        // save has finished.
        std::unique_ptr<PhotoLibrary> own;
        PhotoLibrary* photos = environment_.photos;
        if (!photos) {
          own = std::make_unique<PhotoLibrary>();
          photos = own.get();
        }
        // This key is recognised in the handler below, which then points the user to sharing as
        // another way to save.
        if (!photos->hasAccess()) throw TovaroFileError(QStringLiteral("gallery_denied"));
        // Images are handed over as bytes read into memory, while a video, which may be large, is
        // passed as a path.
        if (class_ == TovaroResultClass::image) {
          QFile source(file);
          if (!source.open(QIODevice::ReadOnly)) throw TovaroFileError(QStringLiteral("media_download_incomplete"));
          const QByteArray bytes = source.readAll();
          const QString name = QFileInfo(file).fileName();
          co_await photos->saveImage(bytes, name);
        } else {
          const QString name = QFileInfo(file).fileName();
          co_await photos->saveVideoFile(file, name);
        }
        if (self && validScope()) {
          const TovaroStrings texts(strings(self));
          AppToast::show(self, texts.tovaroText(u"已保存到相册", u"Saved to Photos"), AppToastTone::info);
        }
      } else {
        const QPointer<QWidget> context(self.data());
        FileDialogs* dialogs = environment_.dialogs;
        // No name given, so shareTovaroFile() suggests the file's own.
        const std::optional<QString> noName;
        co_await shareTovaroFile(context, file, noName, dialogs);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // After a change of user or organisation the failure is no longer reported, as it concerns a
  // workspace the user has left.
  if (failure && validScope()) {
    const TovaroStrings texts(strings(this));
    QString message;
    try {
      // Rethrown to pick the message by type: library errors by their kind, the denied key by its
      // text, everything else through tovaroError().
      std::rethrow_exception(failure);
    } catch (const PhotoLibraryException& e) {
      qInfo().noquote() << QStringLiteral("[tovaro:save] ") + galleryKindName(e.kind()) + QStringLiteral(" code=") +
                               QString::number(static_cast<int>(e.kind())) + QStringLiteral(" message=") +
                               QString::fromStdString(e.what());
      message = texts.tovaroGalleryError(galleryKind(e.kind()));
    } catch (const TovaroFileError& e) {
      message = QLatin1String(e.what()) == QLatin1String("gallery_denied")
                    ? texts.tovaroText(u"未获得相册权限，你也可以通过系统分享保存。",
                                       u"Photo access was denied. You can still save using the system share sheet.")
                    : texts.tovaroError(failure);
    } catch (...) {
      message = texts.tovaroError(failure);
    }
    AppToast::show(this, message, AppToastTone::error);
  }
  sharing_ = false;
  updateContent();
}

void TovaroMediaPage::pressPlay() {
  if (!player_) return;
  if (player_->state() == VideoPlayer::State::playing) {
    player_->pause();
    return;
  }
  // At the end, play starts again from the beginning. The test for a positive duration keeps an
  // unknown length of 0 from counting as the end.
  if (player_->duration() > 0 && player_->position() >= player_->duration()) player_->seek(0);
  if (validScope() && !hidden()) player_->play();
}

void TovaroMediaPage::updatePlayerControls() {
  if (!player_) return;
  // While the user drags the handle the slider is left alone, or playback would pull it away from
  // the pointer.
  if (seek_ && !seek_->isSliderDown()) {
    // The range is in milliseconds and comes before the value, because QSlider clamps a value to
    // the range it has at that moment.
    seek_->setRange(0, static_cast<int>(std::max<qint64>(0, player_->duration())));
    seek_->setValue(static_cast<int>(player_->position()));
  }
  if (time_) time_->setText(timeText());
}

// Position and length, for instance "0:05 / 2:05".
QString TovaroMediaPage::timeText() const {
  if (!player_) return QString();
  return tovaroMediaTime(player_->position()) + QStringLiteral(" / ") + tovaroMediaTime(player_->duration());
}

void TovaroMediaPage::changeEvent(QEvent* event) {
  PageScaffold::changeEvent(event);
  // The texts are the language's in force; a switch (or the page reaching the window that holds
  // the language) sets them again on the widgets the page has.
  if (content_ && (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange)) updateContent();
}

// Builds the widgets once; updateContent() later only shows, hides and fills them. Those that
// belong to another result class are not created, so code using them tests the pointer first. The
// order of the addWidget() calls is the order from top to bottom.
void TovaroMediaPage::makeContent() {
  QWidget* host = content_;
  const auto centred = [&](const QString& key) {
    auto* label = new QLabel(host);
    label->setObjectName(key);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // Plain text, so markup characters in a message are shown as they are and not read as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    contentLayout_->addWidget(label, 1);
    return label;
  };
  waiting_ = new QProgressBar(host);
  waiting_->setObjectName(QStringLiteral("tovaro-media-waiting"));
  // A range of 0 to 0 makes the bar a busy indicator without a value.
  waiting_->setRange(0, 0);
  contentLayout_->addWidget(waiting_, 0, Qt::AlignCenter);
  hiddenText_ = centred(QStringLiteral("tovaro-media-hidden"));
  scopeText_ = centred(QStringLiteral("tovaro-media-scope"));
  progress_ = new QProgressBar(host);
  progress_->setObjectName(QStringLiteral("tovaro-media-progress"));
  progress_->setTextVisible(false);
  contentLayout_->addWidget(progress_);
  message_ = centred(QStringLiteral("tovaro-media-message"));

  errorBox_ = new QWidget(host);
  auto* errorColumn = new QVBoxLayout(errorBox_);
  errorColumn->addStretch(1);
  errorText_ = new QLabel(errorBox_);
  errorText_->setObjectName(QStringLiteral("tovaro-media-error"));
  errorText_->setAlignment(Qt::AlignCenter);
  errorText_->setWordWrap(true);
  errorText_->setTextFormat(Qt::PlainText);
  errorColumn->addWidget(errorText_);
  retry_ = new QPushButton(errorBox_);
  retry_->setObjectName(QStringLiteral("tovaro-media-retry"));
  setButtonVariant(retry_, ButtonVariant::text);
  // Calls load() directly, since dependenciesChanged() would not start it a second time.
  connect(retry_, &QPushButton::clicked, this, [this] { launch(load(), kTag); });
  errorColumn->addWidget(retry_, 0, Qt::AlignCenter);
  errorColumn->addStretch(1);
  contentLayout_->addWidget(errorBox_, 1);

  // What shows the result depends on its class, which a page keeps for good.
  if (class_ == TovaroResultClass::image) {
    undecodable_ = centred(QStringLiteral("tovaro-media-undecodable"));
    image_ = new ZoomableImageView(host);
    image_->setObjectName(QStringLiteral("tovaro-media-image"));
    contentLayout_->addWidget(image_, 1);
  } else if (class_ == TovaroResultClass::document) {
    document_ = new QWidget(host);
    document_->setObjectName(QStringLiteral("tovaro-media-document"));
    auto* column = new QVBoxLayout(document_);
    column->addStretch(1);
    auto* icon = new QLabel(document_);
    icon->setPixmap(AppIcon::icon(kFileGlyph).pixmap(64, 64));
    column->addWidget(icon, 0, Qt::AlignCenter);
    column->addSpacing(16);
    documentText_ = new QLabel(document_);
    documentText_->setAlignment(Qt::AlignCenter);
    documentText_->setWordWrap(true);
    documentText_->setTextFormat(Qt::PlainText);
    column->addWidget(documentText_);
    column->addStretch(1);
    contentLayout_->addWidget(document_, 1);
  } else {
    playerView_ = new QWidget(host);
    playerView_->setObjectName(QStringLiteral("tovaro-media-player"));
    auto* column = new QVBoxLayout(playerView_);
    column->setContentsMargins(0, 0, 0, 0);
    // Used when the player fails after load() has finished; failures before that appear in
    // errorBox_. Both retry buttons run load() again.
    playbackError_ = new QWidget(playerView_);
    auto* failed = new QVBoxLayout(playbackError_);
    failed->addStretch(1);
    playbackErrorText_ = new QLabel(playbackError_);
    playbackErrorText_->setObjectName(QStringLiteral("tovaro-media-playback-error"));
    playbackErrorText_->setAlignment(Qt::AlignCenter);
    playbackErrorText_->setWordWrap(true);
    playbackErrorText_->setTextFormat(Qt::PlainText);
    failed->addWidget(playbackErrorText_);
    playbackRetry_ = new QPushButton(playbackError_);
    playbackRetry_->setObjectName(QStringLiteral("tovaro-media-playback-retry"));
    setButtonVariant(playbackRetry_, ButtonVariant::text);
    connect(playbackRetry_, &QPushButton::clicked, this, [this] { launch(load(), kTag); });
    failed->addWidget(playbackRetry_, 0, Qt::AlignCenter);
    failed->addStretch(1);
    column->addWidget(playbackError_, 1);
    playing_ = new QWidget(playerView_);
    auto* playingColumn = new QVBoxLayout(playing_);
    playingColumn->setContentsMargins(0, 0, 0, 0);
    auto* stage = new QWidget(playing_);
    // Without this the widget would not paint its background and the black set in the palette
    // would not appear.
    stage->setAutoFillBackground(true);
    QPalette palette = stage->palette();
    palette.setColor(QPalette::Window, Qt::black);
    stage->setPalette(palette);
    stage_ = stage;
    stageLayout_ = new QVBoxLayout(stage);
    // Speech has no picture, so an icon stands in the stage; it is drawn again in the primary
    // colour when the theme changes.
    if (class_ == TovaroResultClass::speech) {
      auto* icon = new QLabel(stage);
      onThemeChange(icon, [icon](const DrevikAppTheme& theme) {
        icon->setPixmap(AppIcon::icon(kMusicGlyph, theme.colors.primary).pixmap(80, 80));
      });
      stageLayout_->addWidget(icon, 0, Qt::AlignCenter);
    }
    buffering_ = new QProgressBar(stage);
    buffering_->setObjectName(QStringLiteral("tovaro-media-buffering"));
    buffering_->setRange(0, 0);
    stageLayout_->addWidget(buffering_, 0, Qt::AlignCenter);
    playingColumn->addWidget(stage, 1);
    auto* controls = new QHBoxLayout;
    play_ = new QToolButton(playing_);
    play_->setObjectName(QStringLiteral("tovaro-media-play"));
    connect(play_, &QToolButton::clicked, this, [this] { pressPlay(); });
    controls->addWidget(play_);
    seek_ = new QSlider(Qt::Horizontal, playing_);
    seek_->setObjectName(QStringLiteral("tovaro-media-seek"));
    // sliderMoved is sent only when the user drags, so the values set by updatePlayerControls() do
    // not come back as seeks.
    connect(seek_, &QSlider::sliderMoved, this, [this](int value) {
      if (player_) player_->seek(value);
    });
    controls->addWidget(seek_, 1);
    time_ = new QLabel(playing_);
    time_->setObjectName(QStringLiteral("tovaro-media-time"));
    time_->setContentsMargins(0, 0, 16, 0);
    time_->setTextFormat(Qt::PlainText);
    controls->addWidget(time_);
    playingColumn->addLayout(controls);
    column->addWidget(playing_, 1);
    contentLayout_->addWidget(playerView_, 1);
  }
  // Takes the free height when no preview is shown, which keeps the rows below it at the bottom
  // edge.
  filler_ = new QWidget(host);
  contentLayout_->addWidget(filler_, 1);

  cacheRow_ = new QWidget(host);
  cacheRow_->setObjectName(QStringLiteral("tovaro-media-cache-row"));
  auto* cacheLayout = new QHBoxLayout(cacheRow_);
  cacheText_ = new QLabel(cacheRow_);
  cacheText_->setWordWrap(true);
  cacheText_->setTextFormat(Qt::PlainText);
  cacheLayout->addWidget(cacheText_, 1);
  cacheRetry_ = new QPushButton(cacheRow_);
  cacheRetry_->setObjectName(QStringLiteral("tovaro-media-cache-retry"));
  setButtonVariant(cacheRetry_, ButtonVariant::text);
  // Restarts only the download; the player goes on undisturbed.
  connect(cacheRetry_, &QPushButton::clicked, this, [this] { cacheMedia(); });
  cacheLayout->addWidget(cacheRetry_);
  contentLayout_->addWidget(cacheRow_);

  actions_ = new QWidget(host);
  auto* actionLayout = new QHBoxLayout(actions_);
  actionLayout->setSpacing(12);
  // The photo library takes pictures and videos, so speech and documents get the share button
  // alone and save_ stays unset for them.
  if (class_ == TovaroResultClass::image || class_ == TovaroResultClass::video) {
    save_ = new QPushButton(AppIcon::icon(kSaveGlyph), QString(), actions_);
    save_->setObjectName(QStringLiteral("tovaro-media-save"));
    setButtonVariant(save_, ButtonVariant::filled);
    connect(save_, &QPushButton::clicked, this, [this] { launch(share(true), kTag); });
    actionLayout->addWidget(save_, 1);
  }
  share_ = new QPushButton(AppIcon::icon(kShareGlyph), QString(), actions_);
  share_->setObjectName(QStringLiteral("tovaro-media-share"));
  setButtonVariant(share_, ButtonVariant::outlined);
  connect(share_, &QPushButton::clicked, this, [this] { launch(share(false), kTag); });
  actionLayout->addWidget(share_, 1);
  contentLayout_->addWidget(actions_);
}

// Derives the whole page from the current members, so it may be called after any change and any
// number of times. Code that changes loading_, downloading_, sharing_, an error or the file must
// call it afterwards, or the page keeps showing the old state.
void TovaroMediaPage::updateContent() {
  const TovaroStrings texts(strings(this));
  appBar_->setTitle(texts.tovaroPreview());
  const bool isHidden = hidden();
  for (QWidget* action : appBar_->actions()) action->setVisible(!isHidden && validScope() && !scopeChanged_);
  const auto setText = [](QAbstractButton* button, const QString& value) {
    labels::setPlainText(button, value);
    button->setAccessibleName(value);
  };
  const auto setLabel = [](QLabel* label, const QString& value) {
    if (label->text() != value) label->setText(value);
  };
  const QString retry = strings(this).retry;

  // Which part shows: the page is made once and each change shows the part its state asks for.
  const bool waiting = isHidden && reports_ && !reports_->remoteLoaded();
  const bool hiddenShown = isHidden && !waiting;
  const bool scopeShown = !isHidden && scopeChanged_;
  const bool normal = !isHidden && !scopeChanged_;
  waiting_->setVisible(waiting);
  hiddenText_->setVisible(hiddenShown);
  if (hiddenShown) {
    setLabel(hiddenText_, texts.tovaroText(u"此回答已被屏蔽，感谢您的反馈，我们将进行审核。",
                                           u"This response has been hidden. Thank you for your report; it will be reviewed."));
  }
  scopeText_->setVisible(scopeShown);
  if (scopeShown) setLabel(scopeText_, texts.tovaroWorkspaceChanged());

  progress_->setVisible(normal && (loading_ || sharing_ || downloading_));
  // Steps of a thousandth: 524288 of 2097152 bytes gives 250. The clamp holds the value at 1000 if
  // more arrives than was announced; without a known total the bar only shows activity.
  if (downloading_ && total_ > 0) {
    progress_->setRange(0, 1000);
    progress_->setValue(static_cast<int>(std::clamp(double(received_) / double(total_), 0.0, 1.0) * 1000));
  } else {
    progress_->setRange(0, 0);
  }
  progress_->setAccessibleName(texts.tovaroText(u"下载进度", u"Download progress"));
  waiting_->setAccessibleName(texts.tovaroText(u"正在加载", u"Loading"));

  message_->setVisible(normal && loading_);
  if (normal && loading_) {
    QString message;
    if (received_ < 1) {
      message = texts.tovaroText(u"正在准备预览…", u"Preparing preview…");
    } else {
      // The total is added only when it is known: 1572864 of 4194304 bytes reads "1.5 MB / 4.0
      // MB".
      const QString of = total_ >= 1 ? QStringLiteral(" / ") + megabytes(total_) + QStringLiteral(" MB") : QString();
      message = texts.isChinese()
                    ? QStringLiteral("已下载 ") + megabytes(received_) + QStringLiteral(" MB") + of +
                          QStringLiteral("，中断后重试可继续下载。")
                    : QStringLiteral("Downloaded ") + megabytes(received_) + QStringLiteral(" MB") + of +
                          QStringLiteral(". Retry to resume interrupted downloads.");
    }
    setLabel(message_, message);
  }

  const bool failed = normal && !loading_ && loadError_;
  errorBox_->setVisible(failed);
  if (failed) setLabel(errorText_, texts.tovaroPreviewError(loadError_));
  setText(retry_, retry);

  // Loading has ended without an error; only then may a preview be shown.
  const bool settled = normal && !loading_ && !loadError_;
  bool shown = false;
  if (image_) {
    const bool ready = settled && mediaFile_;
    // A file that could not be decoded is not read again either, as imageFile_ is set before the
    // attempt.
    if (ready && imageFile_ != *mediaFile_) {
      // Read once per file: a later change (a save, a language switch) keeps the view's zoom.
      imageFile_ = *mediaFile_;
      QImageReader reader(imageFile_);
      const QImage image = reader.read();
      imageDecoded_ = !image.isNull();
      if (imageDecoded_) image_->setImage(image);
    }
    image_->setVisible(ready && imageDecoded_);
    undecodable_->setVisible(ready && !imageDecoded_);
    setLabel(undecodable_, texts.tovaroText(u"无法显示图片", u"Unable to display image"));
    // Counts as shown even when the image could not be decoded, since the notice then takes the
    // space instead of the filler.
    shown = ready;
  }
  if (document_) {
    const bool ready = settled && mediaFile_;
    document_->setVisible(ready);
    setLabel(documentText_, texts.tovaroText(u"文件已准备完成，可保存或分享。", u"The file is ready to save or share."));
    shown = ready;
  }
  if (playerView_) {
    const bool ready = settled && player_;
    playerView_->setVisible(ready);
    // Comes after setVisible(), because updatePlayerView() returns early while the view is hidden.
    if (ready) updatePlayerView();
    shown = ready;
  }
  filler_->setVisible(settled && !shown);

  // The player works but the copy for saving failed, as can happen with a streamed result. Without
  // a player the same failure is reported by errorBox_.
  cacheRow_->setVisible(normal && class_ != TovaroResultClass::image && cacheError_ && player_);
  setLabel(cacheText_, texts.tovaroText(u"缓存下载中断，可继续播放或重试下载。",
                                        u"Caching interrupted. You can keep watching or retry the download."));
  setText(cacheRetry_, retry);
  cacheRetry_->setEnabled(!downloading_);

  // Offered as soon as there is a file, or a player that has finished loading; in the second case
  // share() waits for the file.
  actions_->setVisible(normal && (mediaFile_ || (!loading_ && player_)));
  const bool photos = class_ == TovaroResultClass::image || class_ == TovaroResultClass::video;
  if (save_) {
    setText(save_, texts.tovaroText(u"保存", u"Save"));
    save_->setEnabled(!sharing_);
  }
  setText(share_, photos ? texts.tovaroText(u"分享", u"Share") : texts.tovaroShare());
  share_->setEnabled(!sharing_);
}

void TovaroMediaPage::updatePlayerView() {
  // isVisibleTo() asks whether the view would show if the page did, so it also works before the
  // page is on screen. Player signals that come during loading end here, as the view is still
  // hidden.
  if (!playerView_ || !player_ || !playerView_->isVisibleTo(this)) return;
  const TovaroStrings texts(strings(this));
  const bool failed = player_->state() == VideoPlayer::State::failed;
  playbackError_->setVisible(failed);
  playing_->setVisible(!failed);
  playbackErrorText_->setText(class_ == TovaroResultClass::speech
                                  ? texts.tovaroText(u"音频播放失败，请重试。", u"Audio playback failed. Please retry.")
                                  : texts.tovaroText(u"视频播放失败，请重试。", u"Video playback failed. Please retry."));
  labels::setPlainText(playbackRetry_, strings(this).retry);
  // A failed player gets no picture widget, and its controls are hidden anyway.
  if (failed) return;
  if (class_ == TovaroResultClass::video && !videoWidget_) {
    // The player's picture is made once per player, the first time it shows.
    videoWidget_ = player_->videoView(stage_);
    // Placed first so that the picture lies above the buffering bar. releasePlayer() clears the
    // pointer, so the next player gets a new widget.
    stageLayout_->insertWidget(0, videoWidget_, 1);
    videoWidget_->show();
  }
  buffering_->setVisible(player_->isBuffering());
  buffering_->setAccessibleName(texts.tovaroText(u"正在缓冲", u"Buffering"));
  const bool playing = player_->state() == VideoPlayer::State::playing;
  play_->setIcon(AppIcon::icon(playing ? kPauseGlyph : kPlayGlyph));
  const QString playText = playing ? texts.tovaroText(u"暂停", u"Pause") : texts.tovaroText(u"播放", u"Play");
  play_->setToolTip(playText);
  play_->setAccessibleName(playText);
  seek_->setAccessibleName(texts.tovaroText(u"播放进度", u"Playback position"));
  updatePlayerControls();
}

// ---- saving helpers ----

QCoro::Task<void> shareTovaroFile(QPointer<QWidget> context, QString file, std::optional<QString> filename,
                                  FileDialogs* dialogs) {
  // The parameters are copies held by the coroutine, so they outlast the caller's variables.
  // Without a widget to open the dialog over, nothing happens and no error is raised.
  if (!context) co_return;
  FileDialogs& chooser = dialogs ? *dialogs : FileDialogs::system();
  SaveFileRequest request;
  request.suggestedName = filename ? *filename : QFileInfo(file).fileName();
  const std::optional<PickedFile> picked = co_await chooser.saveFile(context.data(), request);
  // Cancelling the dialog is a normal end, so the caller shows no error.
  if (!picked) co_return;
  // Named first: GCC 12 destroys a braced temporary of a co_await expression twice.
  SourceFile source;
  source.path = file;
  const QString target = picked->path;
  // The widget is not needed any more, so the copy goes ahead even if it was closed while the
  // dialog was open.
  co_await saveFileAs(target, source);
}

QCoro::Task<void> shareTovaroText(QPointer<QWidget> context, QString text, QString fileName, FileDialogs* dialogs) {
  // Writes the text to a temporary file, passes it to shareTovaroFile() and then removes the
  // folder. Errors end here as a toast and do not reach the caller.
  std::exception_ptr failure;
  QString folder;
  try {
    QTemporaryDir dir(QDir(instanceTemporaryFolder()).filePath(QStringLiteral("tovaro-captions-XXXXXX")));
    if (!dir.isValid()) throw TovaroFileError(QStringLiteral("captions_folder_unavailable"));
    // `dir` ends with the try block, but removal is done once below for success and failure alike.
    // Until this point `folder` is empty and there is nothing to remove.
    dir.setAutoRemove(false);
    folder = dir.path();
    // Keeps only the last part of the name, so "a/b.srt" is written as "b.srt" directly inside the
    // folder.
    const QString path = QDir(folder).filePath(QFileInfo(fileName).fileName());
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text.toUtf8()) < 0) {
      throw TovaroFileError(QStringLiteral("captions_write_failed"));
    }
    // Flushes the buffered text to disk before the file is copied from its path.
    out.close();
    const std::optional<QString> noName;
    if (context) co_await shareTovaroFile(context, path, noName, dialogs);
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs after the share has been awaited, so the file is there for as long as it is being copied.
  // The test keeps an empty path from being taken as the current directory.
  if (!folder.isEmpty()) QDir(folder).removeRecursively();
  // Checked again because the widget may have been closed during the share; without it there is
  // nowhere to show the message.
  if (failure && context) {
    const TovaroStrings texts(strings(context.data()));
    AppToast::show(context.data(), texts.tovaroError(failure), AppToastTone::error);
  }
}

}  // namespace vorlix
