#include "app/features/studio/tovaro/tovaro_media_page.h"

#include <QDebug>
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

const QString kTag = QStringLiteral("[tovaro]");
constexpr qint64 kRepaintStep = 262144;
constexpr char32_t kFileGlyph = 0xE0C0;    // file
constexpr char32_t kMusicGlyph = 0xE122;   // music
constexpr char32_t kPlayGlyph = 0xE13C;    // play
constexpr char32_t kPauseGlyph = 0xE12E;   // pause
constexpr char32_t kSaveGlyph = 0xE14D;    // save
constexpr char32_t kShareGlyph = 0xE155;   // share

enum Area { messageArea, errorArea, imageArea, documentArea, emptyArea, playerArea, playerErrorArea };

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

QString galleryKindName(PhotoLibraryErrorKind kind) {
  switch (kind) {
    case PhotoLibraryErrorKind::accessDenied: return QStringLiteral("accessDenied");
    case PhotoLibraryErrorKind::noSpace: return QStringLiteral("notEnoughSpace");
    case PhotoLibraryErrorKind::unsupportedFormat: return QStringLiteral("formatNotSupported");
    case PhotoLibraryErrorKind::other: break;
  }
  return QStringLiteral("unexpected");
}

TovaroGalleryErrorKind galleryKind(PhotoLibraryErrorKind kind) {
  switch (kind) {
    case PhotoLibraryErrorKind::accessDenied: return TovaroGalleryErrorKind::accessDenied;
    case PhotoLibraryErrorKind::noSpace: return TovaroGalleryErrorKind::notEnoughSpace;
    case PhotoLibraryErrorKind::unsupportedFormat: return TovaroGalleryErrorKind::formatNotSupported;
    case PhotoLibraryErrorKind::other: break;
  }
  return TovaroGalleryErrorKind::unexpected;
}

QString megabytes(qint64 bytes) { return QString::number(double(bytes) / 1048576.0, 'f', 1); }

QCoro::Task<void> removeFolder(QString path) {
  // Deleting a folder of one downloaded file is quick; it runs after the page is gone.
  if (!path.isEmpty()) QDir(path).removeRecursively();
  co_return;
}

}  // namespace

TovaroResultClass tovaroResultClass(const TovaroJob& job) {
  if (job.kind == u"image") return TovaroResultClass::image;
  if (job.kind == u"video" || job.kind == u"export") return TovaroResultClass::video;
  if (job.kind == u"audio") return TovaroResultClass::speech;
  return TovaroResultClass::document;
}

QString tovaroMediaExtension(const TovaroJob& job) {
  const Json& mime = job.result.is_object() && job.result.contains("mime") ? job.result["mime"] : Json();
  const QString value = mime.is_string() ? jsonToQString(mime) : QString();
  if (value == u"image/jpeg") return QStringLiteral("jpg");
  if (value == u"image/webp") return QStringLiteral("webp");
  if (value == u"application/zip") return QStringLiteral("zip");
  if (value == u"application/json") return QStringLiteral("json");
  if (value == u"text/plain" || value == u"application/x-subrip") return QStringLiteral("srt");
  return QStringLiteral("png");
}

QString tovaroMediaFileName(const TovaroJob& job) {
  switch (tovaroResultClass(job)) {
    case TovaroResultClass::image: return QStringLiteral("reference.") + tovaroMediaExtension(job);
    case TovaroResultClass::video: return QStringLiteral("video.mp4");
    case TovaroResultClass::speech: return QStringLiteral("speech.mp3");
    case TovaroResultClass::document: break;
  }
  return QStringLiteral("delivery.") + (job.kind == u"subtitles" ? QStringLiteral("srt") : tovaroMediaExtension(job));
}

QString tovaroMediaTime(qint64 milliseconds) {
  const qint64 seconds = std::max<qint64>(0, milliseconds / 1000);
  return QString::number(seconds / 60) + u':' + QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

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
  setObjectName(QStringLiteral("tovaro-media-page"));
  userId_ = auth.userId();
  connect(&auth, &AuthSessionController::changed, this, &TovaroMediaPage::authChanged);
  const auto leftForeground = [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) pause();
  };
  if (environment_.lifecycle) connect(environment_.lifecycle, &AppLifecycle::stateChanged, this, leftForeground);
  else connect(qApp, &QGuiApplication::applicationStateChanged, this, leftForeground);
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
        if (!self) return;
        if (Route* route = Navigator::routeOf(self); route && route->navigator()) route->navigator()->pop();
      },
      appBar_);
  report->setObjectName(QStringLiteral("tovaro-report-preview"));
  appBar_->addAction(report);
  content_ = new QWidget(this);
  contentLayout_ = new QVBoxLayout(content_);
  setBody(content_);
  rebuild();
  // Without a list of its own the page waits until it is shown in its scope, so nothing is
  // fetched before that scope's list says the job is not reported.
  if (reportsFound_) dependenciesChanged();
}

TovaroMediaPage::~TovaroMediaPage() {
  *alive_ = false;
  releasePlayer();
  if (tempDir_) {
    tempDir_->setAutoRemove(false);
    launch(removeFolder(tempDir_->path()), kTag);
  }
}

void TovaroMediaPage::showEvent(QShowEvent* event) {
  PageScaffold::showEvent(event);
  if (reportsFound_) return;
  reportsFound_ = true;
  // The page's report list is the scope's it was pushed into.
  if (ContentReportScope* scope = ContentReportScope::nearest(this)) {
    reports_ = scope->notifier();
    connect(scope, &ContentReportScope::changed, this, [this] {
      if (ContentReportScope* current = ContentReportScope::nearest(this)) reports_ = current->notifier();
      dependenciesChanged();
    });
  }
  dependenciesChanged();
}

bool TovaroMediaPage::validScope() const {
  if (scopeChanged_ || !auth_) return false;
  if (auth_->userId() != userId_) return false;
  std::optional<QString> org = auth_->currentOrgId();
  if (!org) org = auth_->personalOrgId();
  return org && *org == orgId_;
}

ContentReportTarget TovaroMediaPage::reportTarget() const { return tovaroReportTarget(orgId_, projectId_, job_); }

bool TovaroMediaPage::hidden() const {
  if (!reports_) return false;
  return reports_->isHidden(reportTarget().visibilityKeys());
}

void TovaroMediaPage::dependenciesChanged() {
  if (hidden()) releasePlayer();
  if (!loadStarted_ && validScope() && !hidden()) {
    loadStarted_ = true;
    launch(load(), kTag);
  }
  rebuild();
}

void TovaroMediaPage::authChanged() {
  if (validScope()) return;
  releasePlayer();
  scopeChanged_ = true;
  mediaFile_.reset();
  rebuild();
}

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

QCoro::Task<void> TovaroMediaPage::load() {
  QPointer<TovaroMediaPage> self(this);
  releasePlayer();
  loading_ = true;
  loadError_ = nullptr;
  rebuild();
  std::exception_ptr failure;
  VideoPlayer* made = nullptr;
  try {
    const bool playable = class_ == TovaroResultClass::video || class_ == TovaroResultClass::speech;
    std::optional<MediaPlaybackSource> source;
    if (playable) {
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
      if (relay->start()) relay_ = std::move(relay);
    }
    if (validScope() && !hidden() && !relay_) {
      SharedFuture<void> cached = cacheMedia();
      co_await cached.wait();
      if (!self) co_return;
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
      player_ = std::move(player);
      connect(made, &VideoPlayer::stateChanged, this, [this] { rebuildPlayerView(); });
      connect(made, &VideoPlayer::positionChanged, this, [this] { updatePlayerControls(); });
      connect(made, &VideoPlayer::durationChanged, this, [this] { updatePlayerControls(); });
      connect(made, &VideoPlayer::bufferingChanged, this, [this] { rebuildPlayerView(); });
      if (relay_) made->openUrl(relay_->url());
      else made->open(*mediaFile_);
      rebuild();
      while (self && player_.get() == made && made->state() == VideoPlayer::State::loading) {
        co_await qCoro(made, &VideoPlayer::stateChanged);
      }
      if (!self) co_return;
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
    if (made && player_.get() == made) releasePlayer();
    if (validScope()) loadError_ = failure;
  }
  loading_ = false;
  rebuild();
}

SharedFuture<void> TovaroMediaPage::cacheMedia() {
  if (!cacheFuture_.isValid() || cacheFuture_.isFinished()) {
    cacheFuture_ = SharedFuture<void>::start(downloadMedia());
  }
  return cacheFuture_;
}

QCoro::Task<void> TovaroMediaPage::downloadMedia() {
  if (mediaFile_ || !validScope() || hidden()) co_return;
  QPointer<TovaroMediaPage> self(this);
  downloading_ = true;
  cacheError_ = nullptr;
  arrived_ = 0;
  rebuild();
  auto folder = std::make_unique<QTemporaryDir>(QDir(instanceTemporaryFolder()).filePath(QStringLiteral("tovaro-media-XXXXXX")));
  std::exception_ptr failure;
  QString target;
  if (!folder->isValid()) {
    failure = std::make_exception_ptr(TovaroFileError(QStringLiteral("media_download_incomplete")));
  } else {
    target = QDir(folder->path()).filePath(tovaroMediaFileName(job_));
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
      if (!e.statusCode()) failure = std::make_exception_ptr(TovaroFileError(QStringLiteral("media_download_incomplete")));
    } catch (...) {
    }
  }
  if (!failure && validScope() && !hidden()) {
    tempDir_ = std::move(folder);
    mediaFile_ = target;
  } else if (failure && validScope()) {
    cacheError_ = failure;
  }
  downloading_ = false;
  rebuild();
}

void TovaroMediaPage::progress(qint64 received, qint64 total) {
  if (!validScope() || hidden()) return;
  arrived_ = received;
  if (!tovaroProgressRepaints(received_, received, total)) return;
  received_ = received;
  total_ = total;
  ++progressShown_;
  rebuild();
}

QCoro::Task<void> TovaroMediaPage::share(bool gallery) {
  if (sharing_ || !validScope() || hidden()) co_return;
  QPointer<TovaroMediaPage> self(this);
  sharing_ = true;
  rebuild();
  std::exception_ptr failure;
  try {
    if (!mediaFile_) {
      const SharedFuture<void> cached = cacheMedia();
      co_await cached.wait();
    }
    if (self && validScope() && !hidden()) {
      if (!mediaFile_) {
        if (cacheError_) std::rethrow_exception(cacheError_);
        throw TovaroFileError(QStringLiteral("media_download_incomplete"));
      }
      const QString file = *mediaFile_;
      if (gallery) {
        std::unique_ptr<PhotoLibrary> own;
        PhotoLibrary* photos = environment_.photos;
        if (!photos) {
          own = std::make_unique<PhotoLibrary>();
          photos = own.get();
        }
        if (!photos->hasAccess()) throw TovaroFileError(QStringLiteral("gallery_denied"));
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
        const std::optional<QString> noName;
        co_await shareTovaroFile(context, file, noName, dialogs);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure && validScope()) {
    const TovaroStrings texts(strings(this));
    QString message;
    try {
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
  rebuild();
}

void TovaroMediaPage::pressPlay() {
  if (!player_) return;
  if (player_->state() == VideoPlayer::State::playing) {
    player_->pause();
    return;
  }
  if (player_->duration() > 0 && player_->position() >= player_->duration()) player_->seek(0);
  if (validScope() && !hidden()) player_->play();
}

void TovaroMediaPage::updatePlayerControls() {
  if (!player_) return;
  if (seek_ && !seek_->isSliderDown()) {
    seek_->setRange(0, static_cast<int>(std::max<qint64>(0, player_->duration())));
    seek_->setValue(static_cast<int>(player_->position()));
  }
  if (time_) time_->setText(timeText());
}

QString TovaroMediaPage::timeText() const {
  if (!player_) return QString();
  return tovaroMediaTime(player_->position()) + QStringLiteral(" / ") + tovaroMediaTime(player_->duration());
}

void TovaroMediaPage::rebuild() {
  const TovaroStrings texts(strings(this));
  appBar_->setTitle(texts.tovaroPreview());
  const bool isHidden = hidden();
  for (QWidget* action : appBar_->actions()) action->setVisible(!isHidden && validScope() && !scopeChanged_);
  // Drop the old content but keep the video picture, which the player made once.
  if (videoWidget_) videoWidget_->setParent(nullptr);
  while (QLayoutItem* item = contentLayout_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  playerView_ = nullptr;
  time_ = nullptr;
  seek_ = nullptr;
  play_ = nullptr;
  QWidget* host = content_;
  const auto centred = [&](const QString& value, const QString& key) {
    auto* label = new QLabel(value, host);
    label->setObjectName(key);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    contentLayout_->addWidget(label, 1);
    return label;
  };
  if (isHidden) {
    if (reports_ && !reports_->remoteLoaded()) {
      auto* spinner = new QProgressBar(host);
      spinner->setObjectName(QStringLiteral("tovaro-media-waiting"));
      spinner->setRange(0, 0);
      contentLayout_->addWidget(spinner, 0, Qt::AlignCenter);
    } else {
      centred(texts.tovaroText(u"此回答已被屏蔽，感谢您的反馈，我们将进行审核。",
                               u"This response has been hidden. Thank you for your report; it will be reviewed."),
              QStringLiteral("tovaro-media-hidden"));
    }
    return;
  }
  if (scopeChanged_) {
    centred(texts.tovaroWorkspaceChanged(), QStringLiteral("tovaro-media-scope"));
    return;
  }
  if (loading_ || sharing_ || downloading_) {
    auto* bar = new QProgressBar(host);
    bar->setObjectName(QStringLiteral("tovaro-media-progress"));
    bar->setTextVisible(false);
    if (downloading_ && total_ > 0) {
      bar->setRange(0, 1000);
      bar->setValue(static_cast<int>(std::clamp(double(received_) / double(total_), 0.0, 1.0) * 1000));
    } else {
      bar->setRange(0, 0);
    }
    contentLayout_->addWidget(bar);
  }
  if (loading_) {
    QString message;
    if (received_ < 1) {
      message = texts.tovaroText(u"正在准备预览…", u"Preparing preview…");
    } else {
      const QString of = total_ >= 1 ? QStringLiteral(" / ") + megabytes(total_) + QStringLiteral(" MB") : QString();
      message = texts.isChinese()
                    ? QStringLiteral("已下载 ") + megabytes(received_) + QStringLiteral(" MB") + of +
                          QStringLiteral("，中断后重试可继续下载。")
                    : QStringLiteral("Downloaded ") + megabytes(received_) + QStringLiteral(" MB") + of +
                          QStringLiteral(". Retry to resume interrupted downloads.");
    }
    centred(message, QStringLiteral("tovaro-media-message"));
  } else if (loadError_) {
    auto* box = new QWidget(host);
    auto* column = new QVBoxLayout(box);
    column->addStretch(1);
    auto* label = new QLabel(texts.tovaroPreviewError(loadError_), box);
    label->setObjectName(QStringLiteral("tovaro-media-error"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    column->addWidget(label);
    auto* retry = new QPushButton(strings(this).retry, box);
    retry->setObjectName(QStringLiteral("tovaro-media-retry"));
    setButtonVariant(retry, ButtonVariant::text);
    connect(retry, &QPushButton::clicked, this, [this] { launch(load(), kTag); });
    column->addWidget(retry, 0, Qt::AlignCenter);
    column->addStretch(1);
    contentLayout_->addWidget(box, 1);
  } else if (class_ == TovaroResultClass::image && mediaFile_) {
    QImageReader reader(*mediaFile_);
    const QImage image = reader.read();
    if (image.isNull()) {
      centred(texts.tovaroText(u"无法显示图片", u"Unable to display image"), QStringLiteral("tovaro-media-undecodable"));
    } else {
      auto* view = new ZoomableImageView(host);
      view->setObjectName(QStringLiteral("tovaro-media-image"));
      view->setImage(image);
      contentLayout_->addWidget(view, 1);
    }
  } else if (class_ == TovaroResultClass::document && mediaFile_) {
    auto* box = new QWidget(host);
    box->setObjectName(QStringLiteral("tovaro-media-document"));
    auto* column = new QVBoxLayout(box);
    column->addStretch(1);
    auto* icon = new QLabel(box);
    icon->setPixmap(AppIcon::icon(kFileGlyph).pixmap(64, 64));
    column->addWidget(icon, 0, Qt::AlignCenter);
    column->addSpacing(16);
    auto* label = new QLabel(texts.tovaroText(u"文件已准备完成，可保存或分享。", u"The file is ready to save or share."), box);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    column->addStretch(1);
    contentLayout_->addWidget(box, 1);
  } else if (player_) {
    playerView_ = new QWidget(host);
    playerView_->setObjectName(QStringLiteral("tovaro-media-player"));
    contentLayout_->addWidget(playerView_, 1);
    rebuildPlayerView();
  } else {
    contentLayout_->addStretch(1);
  }
  if (class_ != TovaroResultClass::image && cacheError_ && player_) {
    auto* row = new QWidget(host);
    row->setObjectName(QStringLiteral("tovaro-media-cache-row"));
    auto* layout = new QHBoxLayout(row);
    layout->addWidget(new QLabel(texts.tovaroText(u"缓存下载中断，可继续播放或重试下载。",
                                                  u"Caching interrupted. You can keep watching or retry the download."),
                                 row),
                      1);
    auto* retry = new QPushButton(strings(this).retry, row);
    retry->setObjectName(QStringLiteral("tovaro-media-cache-retry"));
    setButtonVariant(retry, ButtonVariant::text);
    retry->setEnabled(!downloading_);
    connect(retry, &QPushButton::clicked, this, [this] { cacheMedia(); });
    layout->addWidget(retry);
    contentLayout_->addWidget(row);
  }
  if (mediaFile_ || (!loading_ && player_)) {
    auto* row = new QWidget(host);
    auto* layout = new QHBoxLayout(row);
    layout->setSpacing(12);
    const bool photos = class_ == TovaroResultClass::image || class_ == TovaroResultClass::video;
    if (photos) {
      auto* save = new QPushButton(AppIcon::icon(kSaveGlyph), texts.tovaroText(u"保存", u"Save"), row);
      save->setObjectName(QStringLiteral("tovaro-media-save"));
      setButtonVariant(save, ButtonVariant::filled);
      save->setEnabled(!sharing_);
      connect(save, &QPushButton::clicked, this, [this] { launch(share(true), kTag); });
      layout->addWidget(save, 1);
    }
    auto* shareButton = new QPushButton(AppIcon::icon(kShareGlyph),
                                        photos ? texts.tovaroText(u"分享", u"Share") : texts.tovaroShare(), row);
    shareButton->setObjectName(QStringLiteral("tovaro-media-share"));
    setButtonVariant(shareButton, ButtonVariant::outlined);
    shareButton->setEnabled(!sharing_);
    connect(shareButton, &QPushButton::clicked, this, [this] { launch(share(false), kTag); });
    layout->addWidget(shareButton, 1);
    contentLayout_->addWidget(row);
  }
}

void TovaroMediaPage::rebuildPlayerView() {
  if (!playerView_ || !player_) return;
  const TovaroStrings texts(strings(this));
  if (auto* old = playerView_->layout()) {
    if (videoWidget_) videoWidget_->setParent(nullptr);
    while (QLayoutItem* item = old->takeAt(0)) {
      if (QWidget* widget = item->widget()) {
        widget->hide();
        widget->deleteLater();
      }
      if (QLayout* inner = item->layout()) {
        while (QLayoutItem* child = inner->takeAt(0)) {
          if (QWidget* widget = child->widget(); widget && widget != videoWidget_) {
            widget->hide();
            widget->deleteLater();
          }
          delete child;
        }
      }
      delete item;
    }
    delete old;
  }
  time_ = nullptr;
  seek_ = nullptr;
  play_ = nullptr;
  auto* column = new QVBoxLayout(playerView_);
  column->setContentsMargins(0, 0, 0, 0);
  if (player_->state() == VideoPlayer::State::failed) {
    column->addStretch(1);
    auto* label = new QLabel(class_ == TovaroResultClass::speech
                                 ? texts.tovaroText(u"音频播放失败，请重试。", u"Audio playback failed. Please retry.")
                                 : texts.tovaroText(u"视频播放失败，请重试。", u"Video playback failed. Please retry."),
                             playerView_);
    label->setObjectName(QStringLiteral("tovaro-media-playback-error"));
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    auto* retry = new QPushButton(strings(this).retry, playerView_);
    retry->setObjectName(QStringLiteral("tovaro-media-playback-retry"));
    setButtonVariant(retry, ButtonVariant::text);
    connect(retry, &QPushButton::clicked, this, [this] { launch(load(), kTag); });
    column->addWidget(retry, 0, Qt::AlignCenter);
    column->addStretch(1);
    return;
  }
  auto* stage = new QWidget(playerView_);
  stage->setAutoFillBackground(true);
  QPalette palette = stage->palette();
  palette.setColor(QPalette::Window, Qt::black);
  stage->setPalette(palette);
  auto* stageLayout = new QVBoxLayout(stage);
  if (class_ == TovaroResultClass::speech) {
    auto* icon = new QLabel(stage);
    icon->setPixmap(AppIcon::icon(kMusicGlyph, themeOf(this).colors.primary).pixmap(80, 80));
    stageLayout->addWidget(icon, 0, Qt::AlignCenter);
  } else {
    if (!videoWidget_) videoWidget_ = player_->videoView(stage);
    videoWidget_->setParent(stage);
    videoWidget_->show();
    stageLayout->addWidget(videoWidget_, 1);
  }
  if (player_->isBuffering()) {
    auto* buffering = new QProgressBar(stage);
    buffering->setObjectName(QStringLiteral("tovaro-media-buffering"));
    buffering->setRange(0, 0);
    stageLayout->addWidget(buffering, 0, Qt::AlignCenter);
  }
  column->addWidget(stage, 1);
  auto* controls = new QHBoxLayout;
  const bool playing = player_->state() == VideoPlayer::State::playing;
  play_ = new QToolButton(playerView_);
  play_->setObjectName(QStringLiteral("tovaro-media-play"));
  play_->setIcon(AppIcon::icon(playing ? kPauseGlyph : kPlayGlyph));
  play_->setToolTip(playing ? texts.tovaroText(u"暂停", u"Pause") : texts.tovaroText(u"播放", u"Play"));
  connect(play_, &QToolButton::clicked, this, [this] { pressPlay(); });
  controls->addWidget(play_);
  seek_ = new QSlider(Qt::Horizontal, playerView_);
  seek_->setObjectName(QStringLiteral("tovaro-media-seek"));
  seek_->setRange(0, static_cast<int>(std::max<qint64>(0, player_->duration())));
  seek_->setValue(static_cast<int>(player_->position()));
  connect(seek_, &QSlider::sliderMoved, this, [this](int value) {
    if (player_) player_->seek(value);
  });
  controls->addWidget(seek_, 1);
  time_ = new QLabel(timeText(), playerView_);
  time_->setObjectName(QStringLiteral("tovaro-media-time"));
  time_->setContentsMargins(0, 0, 16, 0);
  controls->addWidget(time_);
  column->addLayout(controls);
}

// ---- saving helpers ----

QCoro::Task<void> shareTovaroFile(QPointer<QWidget> context, QString file, std::optional<QString> filename,
                                  FileDialogs* dialogs) {
  if (!context) co_return;
  FileDialogs& chooser = dialogs ? *dialogs : FileDialogs::system();
  SaveFileRequest request;
  request.suggestedName = filename ? *filename : QFileInfo(file).fileName();
  const std::optional<PickedFile> picked = co_await chooser.saveFile(context.data(), request);
  if (!picked) co_return;
  // Named first: GCC 12 destroys a braced temporary of a co_await expression twice.
  SourceFile source;
  source.path = file;
  const QString target = picked->path;
  co_await saveFileAs(target, source);
}

QCoro::Task<void> shareTovaroText(QPointer<QWidget> context, QString text, QString fileName, FileDialogs* dialogs) {
  std::exception_ptr failure;
  QString folder;
  try {
    QTemporaryDir dir(QDir(instanceTemporaryFolder()).filePath(QStringLiteral("tovaro-captions-XXXXXX")));
    if (!dir.isValid()) throw TovaroFileError(QStringLiteral("captions_folder_unavailable"));
    dir.setAutoRemove(false);
    folder = dir.path();
    const QString path = QDir(folder).filePath(QFileInfo(fileName).fileName());
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text.toUtf8()) < 0) {
      throw TovaroFileError(QStringLiteral("captions_write_failed"));
    }
    out.close();
    const std::optional<QString> noName;
    if (context) co_await shareTovaroFile(context, path, noName, dialogs);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!folder.isEmpty()) QDir(folder).removeRecursively();
  if (failure && context) {
    const TovaroStrings texts(strings(context.data()));
    AppToast::show(context.data(), texts.tovaroError(failure), AppToastTone::error);
  }
}

}  // namespace vorlix
