/*
 * Shows the images and videos that a chat run produced. ChatRunMedia polls the service for the
 * run's artifacts and gives each file a ChatMediaTile; the tile downloads it into a temporary
 * folder, shows it inline and opens it in a ChatMediaPreview. That folder is shared by pointer,
 * and its last holder deletes it. The slow steps are coroutines: they copy what they need and
 * check a QPointer before touching their widget again. What is visible follows from flags that
 * rebuild() or refresh() reads, so the flags are set before the call.
 */
#include "app/features/chat/chat_run_media.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>

#include "app/core/errors.h"
#include "app/core/reports/content_report_button.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/chat/chat_service.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/navigator.h"
#include "app/platform/photo_library.h"
#include "app/platform/system/temporary_files.h"
#include "app/platform/video_player.h"
#include "app/platform/zoomable_image_view.h"

namespace vorlix {

namespace {

constexpr char32_t kRefreshGlyph = 0xE145;  // refresh-cw
constexpr char32_t kZoomGlyph = 0xE1B6;     // zoom-in
constexpr char32_t kFullscreenGlyph = 0xE534;  // fullscreen
constexpr char32_t kSaveGlyph = 0xE14D;     // save
constexpr char32_t kPlayGlyph = 0xE13C;     // play
constexpr char32_t kPauseGlyph = 0xE12E;    // pause

constexpr int kStatusBoxHeight = 180;
constexpr int kMaxImageHeight = 360;
constexpr int kMinButtonSize = 48;

QString loadingText(const QWidget* w) { return pickText(w, u"Loading media…", u"正在加载媒体…"); }
QString failedText(const QWidget* w) { return pickText(w, u"Could not load media. Try again.", u"媒体加载失败，请重试"); }
QString preparingText(const QWidget* w) { return pickText(w, u"Preparing images or video…", u"正在准备图片或视频…"); }
QString previewText(const QWidget* w) { return pickText(w, u"Preview", u"预览"); }
QString saveText(const QWidget* w) { return pickText(w, u"Save", u"保存"); }
QString savedText(const QWidget* w) { return pickText(w, u"Saved to your photo library", u"已保存到相册"); }
QString saveFailedText(const QWidget* w) {
  return pickText(w, u"Could not save. Check photo library access and try again.", u"保存失败，请检查相册权限后重试");
}

// Gives an empty string when the payload is no map or its status is missing or no string, so
// comparisons with a known status simply fail.
QString payloadStatus(const ChatArtifact& artifact) {
  if (!artifact.raw.is_object()) return {};
  const auto found = artifact.raw.find("status");
  if (found == artifact.raw.end() || !found->is_string()) return {};
  return QString::fromStdString(found->get<std::string>());
}

bool isFailedDeliverable(const ChatArtifact& artifact) { return payloadStatus(artifact) == QLatin1String("failed"); }

// The name a saved file gets: the title without folders, with the media's extension.
QString savedName(const QString& title, const QString& extension) {
  // With extension "mp4", the title " clips/Trip.MP4 " loses its spaces and folder, then the
  // suffix in any letter case, and becomes "Trip.mp4". A title with nothing left, such as ".mp4",
  // becomes "media.mp4".
  QString name = QFileInfo(title.trimmed()).fileName().trimmed();
  const QString suffix = QLatin1Char('.') + extension;
  if (name.endsWith(suffix, Qt::CaseInsensitive)) name.chop(suffix.size());
  if (name.isEmpty()) name = QStringLiteral("media");
  return name + suffix;
}

QImage decodeFile(const QString& path) {
  QImageReader reader(path);
  // Applies the orientation stored in the file, without which many camera photos would lie on
  // their side. A file that can't be decoded gives a null image. The function runs on a worker
  // thread, so it works with QImage and touches no widget.
  reader.setAutoTransform(true);
  return reader.read();
}

// The save of one file into the photo library.
QCoro::Task<void> saveToLibrary(PhotoLibrary* library, QString mediaFile, QString name, bool video) {
  // Access is checked first, so a denied save fails before the file is read.
  if (!library->hasAccess()) throw StateError(QString::fromLatin1("Photo library access denied"));
  if (video) {
    // A video is handed over as a path, whereas an image is read whole into memory below.
    co_await library->saveVideoFile(mediaFile, name);
    co_return;
  }
  QFile file(mediaFile);
  if (!file.open(QIODevice::ReadOnly)) throw PhotoLibraryException(PhotoLibraryErrorKind::other, file.errorString());
  QByteArray bytes = file.readAll();
  file.close();
  co_await library->saveImage(std::move(bytes), name);
}

// The text in at most two lines of `width`, the second cut with an ellipsis.
QString twoLines(const QString& text, const QFont& font, int width) {
  // Before the first layout there may be no width to measure against; the text then stays whole,
  // and a later resize cuts it.
  if (width <= 0 || text.isEmpty()) return text;
  QTextLayout layout(text, font);
  layout.beginLayout();
  QTextLine first = layout.createLine();
  int firstEnd = int(text.size());
  if (first.isValid()) {
    first.setLineWidth(width);
    // Only the first line is laid out, to learn where it breaks. If it takes 18 of 30 characters,
    // those 18 form line one and the other 12 are elided to the same width on line two.
    firstEnd = first.textStart() + first.textLength();
  }
  layout.endLayout();
  // The whole text fits in one line, so no second one is added.
  if (firstEnd >= text.size()) return text;
  const QString rest = text.mid(firstEnd).trimmed();
  return text.left(firstEnd).trimmed() + QLatin1Char('\n') + QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
}

// The theme's text button: primary text, like every action of the app (a bare flat button is
// drawn in the grey of a disabled one).
void styleTextButton(QPushButton* button) {
  setButtonVariant(button, ButtonVariant::text);
  button->setMinimumSize(kMinButtonSize, kMinButtonSize);
  button->setCursor(Qt::PointingHandCursor);
}

}  // namespace

// ---- rules -------------------------------------------------------------------------------------

std::optional<QString> chatMediaExtension(const std::optional<QString>& mediaType) {
  // No value means that the type is missing or not a supported medium; ChatRunMedia uses this to
  // filter out the run's other artifacts.
  if (!mediaType) return std::nullopt;
  QString type = *mediaType;
  // Drops parameters and evens out the case before the lookup: "Image/PNG; q=1" becomes
  // "image/png" and gives "png".
  const qsizetype cut = type.indexOf(QLatin1Char(';'));
  if (cut >= 0) type.truncate(cut);
  type = type.trimmed().toLower();
  static const QMap<QString, QString> extensions = {
      {QStringLiteral("image/png"), QStringLiteral("png")},       {QStringLiteral("image/jpeg"), QStringLiteral("jpg")},
      {QStringLiteral("image/webp"), QStringLiteral("webp")},     {QStringLiteral("image/gif"), QStringLiteral("gif")},
      {QStringLiteral("image/bmp"), QStringLiteral("bmp")},       {QStringLiteral("video/mp4"), QStringLiteral("mp4")},
      {QStringLiteral("video/quicktime"), QStringLiteral("mov")}, {QStringLiteral("video/webm"), QStringLiteral("webm")},
      {QStringLiteral("video/x-m4v"), QStringLiteral("m4v")},
  };
  const auto found = extensions.constFind(type);
  if (found == extensions.constEnd()) return std::nullopt;
  return *found;
}

bool isChatMediaVideo(const ChatArtifact& artifact) {
  return artifact.mimeType && artifact.mimeType->startsWith(QLatin1String("video/"));
}

// Pending items keep ChatRunMedia polling. A missing or different status counts as not pending, so
// it doesn't prolong the polling.
bool isChatMediaPending(const ChatArtifact& artifact) {
  const QString status = payloadStatus(artifact);
  return status == QLatin1String("reserved") || status == QLatin1String("uploading") ||
         status == QLatin1String("scanning");
}

std::chrono::milliseconds chatMediaPollDelay(std::chrono::milliseconds base, int attempt) {
  // The delay doubles up to attempt 3 and is then capped at five times the base. With a base of 2
  // s the waits are 2, 4, 8, 10 and 10 s, since 16 s is cut to 10. A negative attempt counts as 0.
  // The base must not be negative, as clamp needs its lower bound to be no greater than the upper.
  const std::chrono::milliseconds delay = base * (qint64(1) << std::min(std::max(attempt, 0), 3));
  return std::clamp(delay, base, base * 5);
}

// The list, the preview and the report button all build their target here, so the check for a
// reported item describes it in the same way as the report itself. A change of these fields
// affects all three.
ContentReportTarget chatMediaReportTarget(const ChatArtifact& artifact) {
  Json content = Json::object();
  content["name"] = artifact.title.toStdString();
  content["preview_url"] = artifact.contentUrl ? Json(artifact.contentUrl->toStdString()) : Json(nullptr);
  content["payload"] = artifact.raw;
  return ContentReportTarget(QStringLiteral("chat_media"), artifact.id, content, contentReportStorageKeys(artifact.raw));
}

// The video is referred to by bare file name, so the page has to lie in the same folder as the
// media file, where ChatMediaTile::load() writes it. The name is escaped because it ends up inside
// a quoted attribute.
QString chatMediaPlayerPage(const QString& mediaFileName) {
  const QStringList lines = {
      QStringLiteral("<!doctype html><html><head>"),
      QStringLiteral("<meta name=\"viewport\" content=\"width=device-width,initial-scale=1,viewport-fit=cover\">"),
      QStringLiteral("<style>html,body{margin:0;width:100%;height:100%;background:#000}"
                     "video{width:100%;height:100%;object-fit:contain}</style>"),
      QStringLiteral("</head><body><video src=\"") + mediaFileName.toHtmlEscaped() +
          QStringLiteral("\" controls playsinline preload=\"metadata\"></video></body></html>"),
  };
  return lines.join(QLatin1Char('\n'));
}

ChatMediaFolder::~ChatMediaFolder() {
  // Must stay ahead of the removal: a QDir built from an empty path means the current working
  // directory, which would then be deleted recursively.
  if (path_.isEmpty()) return;
  // A failure of the file system is of no consequence here: the folder is in the temporary area.
  (void)QtConcurrent::run([path = path_] { QDir(path).removeRecursively(); });
}

// Needs one of the two pointers to be set. The ChatRunMedia constructor sees to that by creating
// an owned library when the options bring none.
PhotoLibrary& ChatMediaContext::library() const { return photoLibrary ? *photoLibrary : *ownedLibrary; }

VideoPlayer* ChatMediaContext::makePlayer(QObject* parent) const {
  if (videoPlayers) return videoPlayers(parent);
  return createSystemVideoPlayer(parent);
}

// ---- the inline image ------------------------------------------------------------------------------

// The downloaded image fitted inside the tile, at most 360 pixels high; pressing it previews.
class ChatMediaImage : public QAbstractButton {
 public:
  explicit ChatMediaImage(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  void setImage(QImage image) {
    image_ = std::move(image);
    // A new image usually changes the height for a given width, so the layout has to ask again;
    // update() alone would repaint in the old size.
    updateGeometry();
    update();
  }
  const QImage& image() const { return image_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    if (image_.isNull() || image_.width() <= 0) return kStatusBoxHeight;
    // A 1600 x 1200 image gets 240 px at a width of 320; at 800 it would need 600 and is held to
    // 360. The product is formed in 64 bits so that large images don't overflow, and a very flat
    // image still gets 1 px.
    return std::min(kMaxImageHeight, std::max(1, int(qint64(width) * image_.height() / image_.width())));
  }
  QSize sizeHint() const override {
    if (image_.isNull()) return {kStatusBoxHeight, kStatusBoxHeight};
    const int w = std::max(1, image_.width());
    return {w, heightForWidth(w)};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Where the height was capped, the image is narrower than the widget and is centred: in 800 x
    // 360 a 4:3 image is drawn at 480 x 360 with 160 px free on each side.
    QSize fitted = image_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.drawImage(target, image_);
  }

 private:
  QImage image_;
};

// The 16:9 area of a video: the video fills it. The ratio is the layout's to answer, since the
// enclosing layout asks a widget's own layout, not the widget, for its height at a width (with a
// plain box layout here the area took the height of the video's status line, and no player
// showed).
class VideoAspectLayout final : public QLayout {
 public:
  explicit VideoAspectLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
  // QLayout leaves its items to the subclass, so they are deleted here. This frees the layout
  // items, not the widgets they stand for.
  ~VideoAspectLayout() override {
    while (QLayoutItem* item = takeAt(0)) delete item;
  }

  void addItem(QLayoutItem* item) override { items_.append(item); }
  int count() const override { return int(items_.size()); }
  // An index out of range gives null, which is how Qt's walk over a layout finds its end.
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
  }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  // Integer arithmetic: a width of 320 gives 180.
  int heightForWidth(int width) const override { return width * 9 / 16; }
  QSize sizeHint() const override { return {320, 180}; }
  QSize minimumSize() const override { return {0, 0}; }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    // Each item gets the full area, so several visible items would lie on top of each other; the
    // tile adds a single LocalVideo.
    for (QLayoutItem* item : items_) item->setGeometry(rect);
  }

 private:
  QList<QLayoutItem*> items_;
};

// The constant place of the video in a tile. ChatMediaTile creates and deletes the LocalVideo
// inside it, while the area itself stays and is shown or hidden.
class ChatMediaVideoArea : public QWidget {
 public:
  explicit ChatMediaVideoArea(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    new VideoAspectLayout(this);
  }
};

// ---- local video -------------------------------------------------------------------------------

namespace {
QString clockText(qint64 ms) {
  // Minutes are not split into hours: 65000 ms gives "1:05" and 3725000 ms gives "62:05". A
  // negative time shows as "0:00".
  const qint64 seconds = std::max<qint64>(0, ms) / 1000;
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
}  // namespace

// Plays one local file, with a status line that gives way to the picture and controls. The
// constructor builds the widgets only; start() makes the player, and from then on the player's
// signals lead to refresh(), which sets the whole visible state.
LocalVideo::LocalVideo(QString playerPage, QString mediaFile, std::shared_ptr<const ChatMediaContext> context,
                       QWidget* parent)
    : QWidget(parent), playerPage_(std::move(playerPage)), mediaFile_(std::move(mediaFile)),
      context_(std::move(context)) {
  setObjectName(QStringLiteral("chat-media-video"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  status_ = new QLabel(this);
  status_->setTextFormat(Qt::PlainText);
  status_->setAlignment(Qt::AlignCenter);
  status_->setWordWrap(true);
  layout->addWidget(status_, 1);
  stage_ = new QWidget(this);
  auto* stageLayout = new QVBoxLayout(stage_);
  stageLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(stage_, 1);
  controls_ = new QWidget(this);
  auto* row = new QHBoxLayout(controls_);
  row->setContentsMargins(4, 0, 4, 0);
  play_ = new QToolButton(controls_);
  play_->setObjectName(QStringLiteral("chat-media-video-play"));
  play_->setMinimumSize(kMinButtonSize, kMinButtonSize);
  play_->setAutoRaise(true);
  slider_ = new QSlider(Qt::Horizontal, controls_);
  position_ = new QLabel(controls_);
  position_->setTextFormat(Qt::PlainText);
  row->addWidget(play_);
  row->addWidget(slider_, 1);
  row->addWidget(position_);
  layout->addWidget(controls_);
  stage_->hide();
  controls_->hide();
  refresh();
  // The player is made on the next turn, "Loading media…" showing meanwhile.
  QTimer::singleShot(0, this, [this] { start(); });
}

QAbstractButton* LocalVideo::playButton() const { return play_; }

void LocalVideo::start() {
  player_ = context_->makePlayer(this);
  // Without a usable player the widget ends in its failed state, and no signals are connected.
  if (!player_ || !player_->isAvailable()) {
    failed_ = true;
    refresh();
    return;
  }
  QWidget* view = player_->videoView(stage_);
  stage_->layout()->addWidget(view);
  connect(player_, &VideoPlayer::stateChanged, this, [this] {
    // The flag is kept apart from the player's state: no later state change clears it here, so the
    // error text stays.
    if (player_->state() == VideoPlayer::State::failed) failed_ = true;
    refresh();
  });
  connect(player_, &VideoPlayer::errorOccurred, this, [this] {
    failed_ = true;
    refresh();
  });
  connect(player_, &VideoPlayer::positionChanged, this, [this] { refresh(); });
  connect(player_, &VideoPlayer::durationChanged, this, [this] { refresh(); });
  connect(play_, &QToolButton::clicked, this, [this] {
    if (!player_) return;
    // The button follows the player's own state at the time of the click, so it needs no flag that
    // could drift from what is really playing.
    if (player_->state() == VideoPlayer::State::playing) {
      player_->pause();
    } else {
      player_->play();
    }
  });
  // sliderMoved comes from the user's dragging, not from setValue(), so the position updates in
  // refresh() don't turn into seeks.
  connect(slider_, &QSlider::sliderMoved, this, [this](int value) {
    if (player_) player_->seek(value);
  });
  // Opened only after the connections above, so that signals sent during open() already reach
  // refresh().
  player_->open(mediaFile_);
  refresh();
}

// Works at each stage, including before there is a player, when only the loading text shows. The
// stage appears as soon as the player exists, the controls only once it is loaded.
void LocalVideo::refresh() {
  const bool loaded = player_ && player_->isLoaded() && !failed_;
  status_->setVisible(!loaded);
  status_->setText(failed_ ? failedText(this) : loadingText(this));
  stage_->setVisible(player_ && !failed_);
  controls_->setVisible(loaded);
  if (!player_) return;
  const bool playing = player_->state() == VideoPlayer::State::playing;
  play_->setIcon(AppIcon::icon(playing ? kPauseGlyph : kPlayGlyph));
  play_->setToolTip(playing ? pickText(this, u"Pause", u"暂停") : pickText(this, u"Play", u"播放"));
  play_->setAccessibleName(play_->toolTip());
  slider_->setAccessibleName(pickText(this, u"Playback position", u"播放进度"));
  // The slider counts milliseconds in an int, so a longer duration or position is pinned to
  // INT_MAX instead of overflowing.
  slider_->setRange(0, int(std::min<qint64>(player_->duration(), INT_MAX)));
  // While the user holds the handle its value is left alone; otherwise each position signal would
  // pull it back to the playback point.
  if (!slider_->isSliderDown()) slider_->setValue(int(std::min<qint64>(player_->position(), INT_MAX)));
  position_->setText(clockText(player_->position()) + QStringLiteral(" / ") + clockText(player_->duration()));
}

void LocalVideo::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) refresh();
}

// ---- preview -------------------------------------------------------------------------------------

ChatMediaPreview::ChatMediaPreview(ChatArtifact artifact, QString mediaFile, std::optional<QString> playerFile,
                                   QString title, std::function<QCoro::Task<void>()> save,
                                   std::shared_ptr<ChatMediaFolder> folder,
                                   std::shared_ptr<const ChatMediaContext> context, QWidget* parent)
    : PageScaffold(parent), artifact_(std::move(artifact)), mediaFile_(std::move(mediaFile)),
      playerFile_(std::move(playerFile)), title_(std::move(title)), save_(std::move(save)),
      folder_(std::move(folder)), context_(std::move(context)) {
  setObjectName(QStringLiteral("chat-media-preview"));
  // Decoding starts at once and may end before or after the page is built. So decode() hands the
  // image to an existing view, and rebuild() gives a new view the image already stored.
  if (!playerFile_) decode();
}

QString ChatMediaPreview::hiddenText(const QWidget* context) {
  return pickText(context, u"This response has been hidden. Thank you for your report; it will be reviewed.",
                  u"此回答已被屏蔽，感谢您的反馈，我们将进行审核。");
}

QCoro::Task<void> ChatMediaPreview::decode() {
  QPointer<ChatMediaPreview> self(this);
  const QString path = mediaFile_;
  QImage image = co_await QtConcurrent::run(decodeFile, path);
  // The page may have been closed during the decoding; its members are gone then.
  if (!self) co_return;
  image_ = std::move(image);
  if (imageView_) imageView_->setImage(image_);
}

void ChatMediaPreview::attachScope() {
  // The scope is looked up from this widget, so the search runs when the page is shown rather than
  // in the constructor. On a change of scope the old connection is cut, or its signals would go on
  // rebuilding the page.
  ContentReportScope* scope = ContentReportScope::nearest(this);
  if (scope == scope_) return;
  if (scope_) disconnect(scope_, nullptr, this, nullptr);
  scope_ = scope;
  if (scope) connect(scope, &ContentReportScope::changed, this, [this] { rebuild(); });
}

// A page can be shown more than once. Both calls cope with that: an unchanged scope is not
// connected twice, and an unchanged page is not built again.
void ChatMediaPreview::showEvent(QShowEvent* event) {
  PageScaffold::showEvent(event);
  attachScope();
  rebuild();
}

void ChatMediaPreview::changeEvent(QEvent* event) {
  PageScaffold::changeEvent(event);
  // Relabelled in place: a rebuild would drop the app bar's buttons and the video under the pointer.
  if (event->type() == QEvent::LanguageChange && built_) {
    if (saveButton_) {
      saveButton_->setToolTip(saveText(this));
      saveButton_->setAccessibleName(saveText(this));
    }
    if (auto* notice = findChild<QLabel*>(QStringLiteral("chat-media-preview-hidden"))) notice->setText(hiddenText(this));
  }
}

void ChatMediaPreview::rebuild() {
  const bool hidden = isContentReported(this, chatMediaReportTarget(artifact_));
  // The page is built the first time and whenever the reported state flips. Otherwise only the
  // save button is brought up to date, which spares a running video from being replaced.
  if (builtHidden_ && *builtHidden_ == hidden) {
    if (saveButton_) saveButton_->setEnabled(!saving_);
    return;
  }
  builtHidden_ = hidden;
  built_ = true;
  hiddenShown_ = hidden;
  auto* bar = new AppBar(hidden ? QString() : title_);
  // These pointers refer to parts of the bar and body being replaced. The hidden page has none of
  // them, so they are cleared before the branch and the other methods test them for null.
  saveButton_ = nullptr;
  reportButton_ = nullptr;
  imageView_ = nullptr;
  video_ = nullptr;
  if (hidden) {
    auto* notice = new QLabel(hiddenText(this));
    notice->setObjectName(QStringLiteral("chat-media-preview-hidden"));
    notice->setTextFormat(Qt::PlainText);
    notice->setAlignment(Qt::AlignCenter);
    notice->setWordWrap(true);
    setAppBar(bar);
    setBody(notice);
    return;
  }
  QPointer<ChatMediaPreview> self(this);
  auto* report = new ContentReportButton([artifact = artifact_] { return chatMediaReportTarget(artifact); },
                                         [self] {
                                           if (!self) return;
                                           if (Navigator* navigator = Navigator::maybeOf(self)) {
                                             // Pops only while this page is the current route. If
                                             // another page lies above it or it is already
                                             // closing, pop() would take away the wrong one.
                                             if (Navigator::routeOf(self) == navigator->currentRoute()) navigator->pop();
                                           }
                                         });
  reportButton_ = report;
  bar->addAction(report);
  saveButton_ = new QToolButton;
  saveButton_->setObjectName(QStringLiteral("chat-media-preview-save"));
  saveButton_->setIcon(AppIcon::icon(kSaveGlyph));
  saveButton_->setToolTip(saveText(this));
  saveButton_->setAccessibleName(saveText(this));
  saveButton_->setMinimumSize(kMinButtonSize, kMinButtonSize);
  saveButton_->setAutoRaise(true);
  // A save may still be running when the page is rebuilt, so the new button takes over the
  // disabled state.
  saveButton_->setEnabled(!saving_);
  connect(saveButton_, &QToolButton::clicked, this, [this] { runSave(); });
  bar->addAction(saveButton_);
  setAppBar(bar);
  if (playerFile_) {
    video_ = new LocalVideo(*playerFile_, mediaFile_, context_);
    setBody(video_);
  } else {
    imageView_ = new ZoomableImageView(nullptr, 0.6, 5.0);
    imageView_->setObjectName(QStringLiteral("chat-media-preview-image"));
    if (!image_.isNull()) imageView_->setImage(image_);
    setBody(imageView_);
  }
}

QCoro::Task<void> ChatMediaPreview::runSave() {
  if (saving_ || !save_) co_return;
  QPointer<ChatMediaPreview> self(this);
  // The copy lives in the coroutine, so closing the page during a save doesn't destroy the
  // function. What it captured, such as the context that gives access to the photo library, stays
  // alive until the save ends.
  std::function<QCoro::Task<void>()> save = save_;
  saving_ = true;
  if (saveButton_) saveButton_->setEnabled(false);
  try {
    co_await save();
  } catch (...) {
    // The save shows its own toast.
  }
  if (!self) co_return;
  saving_ = false;
  if (saveButton_) saveButton_->setEnabled(true);
}

// ---- tile ----------------------------------------------------------------------------------------

ChatMediaTile::ChatMediaTile(ChatArtifact artifact, ChatService* service, std::function<void()> onLoaded,
                             std::shared_ptr<const ChatMediaContext> context, QWidget* parent)
    : QWidget(parent), artifact_(std::move(artifact)), service_(service), onLoaded_(std::move(onLoaded)),
      context_(std::move(context)) {
  setObjectName(QStringLiteral("chat-media-tile"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(6);

  box_ = new QWidget(this);
  box_->setObjectName(QStringLiteral("chat-media-box"));
  box_->setAttribute(Qt::WA_StyledBackground);
  auto* boxLayout = new QVBoxLayout(box_);
  boxLayout->setContentsMargins(0, 0, 0, 0);

  statusBox_ = new QWidget(box_);
  statusBox_->setFixedHeight(kStatusBoxHeight);
  auto* statusLayout = new QVBoxLayout(statusBox_);
  loadingText_ = new QLabel(statusBox_);
  loadingText_->setTextFormat(Qt::PlainText);
  loadingText_->setAlignment(Qt::AlignCenter);
  retry_ = new QPushButton(statusBox_);
  retry_->setObjectName(QStringLiteral("chat-media-tile-retry"));
  retry_->setIcon(AppIcon::icon(kRefreshGlyph));
  styleTextButton(retry_);
  connect(retry_, &QPushButton::clicked, this, [this] {
    // The flags change before startLoad(), because its first step is a rebuild() that swaps the
    // retry button for the loading text.
    loading_ = true;
    failed_ = false;
    startLoad();
  });
  statusLayout->addWidget(loadingText_, 0, Qt::AlignCenter);
  statusLayout->addWidget(retry_, 0, Qt::AlignCenter);
  boxLayout->addWidget(statusBox_);

  videoArea_ = new ChatMediaVideoArea(box_);
  videoArea_->setObjectName(QStringLiteral("chat-media-video-area"));
  boxLayout->addWidget(videoArea_);

  image_ = new ChatMediaImage(box_);
  image_->setObjectName(QStringLiteral("chat-media-image"));
  connect(image_, &QAbstractButton::clicked, this, [this] { openPreview(); });
  boxLayout->addWidget(image_);
  imageFailedText_ = new QLabel(box_);
  imageFailedText_->setTextFormat(Qt::PlainText);
  imageFailedText_->setAlignment(Qt::AlignCenter);
  imageFailedText_->setMinimumHeight(kStatusBoxHeight);
  boxLayout->addWidget(imageFailedText_);
  layout_->addWidget(box_);

  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("chat-media-title"));
  title_->setTextFormat(Qt::PlainText);
  title_->setMinimumWidth(0);
  // The label's own text must not set the tile's width, or a long title would widen the whole
  // tile. It takes the width it is given, and resizeEvent() cuts the text to fit.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout_->addWidget(title_);

  buttons_ = new QWidget(this);
  auto* row = new QHBoxLayout(buttons_);
  row->setContentsMargins(0, 0, 0, 0);
  previewButton_ = new QPushButton(buttons_);
  previewButton_->setObjectName(QStringLiteral("chat-media-preview-button"));
  styleTextButton(previewButton_);
  connect(previewButton_, &QPushButton::clicked, this, [this] { openPreview(); });
  saveButton_ = new QPushButton(buttons_);
  saveButton_->setObjectName(QStringLiteral("chat-media-save-button"));
  saveButton_->setIcon(AppIcon::icon(kSaveGlyph));
  styleTextButton(saveButton_);
  connect(saveButton_, &QPushButton::clicked, this, [this] { save(); });
  row->addWidget(previewButton_);
  row->addWidget(saveButton_);
  row->addStretch(1);
  layout_->addWidget(buttons_);

  // Stays last in the constructor, since the rebuild() inside it touches all the widgets made
  // above.
  startLoad();
}

ChatMediaTile::~ChatMediaTile() {
  // The folder goes with the tile unless the open preview still holds it.
  folder_.reset();
}

QString ChatMediaTile::folderPath() const { return folder_ ? folder_->path() : QString(); }

QAbstractButton* ChatMediaTile::imageButton() const { return image_; }

// Starts no download: ChatRunMedia keys a tile by its content URL, so a new artifact for the same
// tile refers to the same file. Only what is shown, such as the title, is refreshed.
void ChatMediaTile::setArtifact(ChatArtifact artifact) {
  artifact_ = std::move(artifact);
  rebuild();
}

QString ChatMediaTile::displayTitle() const { return artifact_.title; }

void ChatMediaTile::startLoad() {
  rebuild();
  load();
}

// Downloads into a fresh folder and puts the result into the tile only at the end. Until then all
// is held in local variables, so a failure or a deleted tile leaves no half-finished state behind.
QCoro::Task<void> ChatMediaTile::load() {
  QPointer<ChatMediaTile> self(this);
  // Each load takes a new number. If load 1 is still waiting when load 2 starts, it later finds 1
  // instead of 2 and stops, so it can't overwrite the newer result.
  const int generation = ++loadGeneration_;
  QPointer<ChatService> service = service_;
  const ChatArtifact artifact = artifact_;
  const bool video = isChatMediaVideo(artifact);
  const QString extension = chatMediaExtension(artifact.mimeType).value_or(QString::fromLatin1("bin"));
  const QString root = context_->temporaryFolder.isEmpty() ? instanceTemporaryFolder() : context_->temporaryFolder;
  std::shared_ptr<ChatMediaFolder> folder;
  QString mediaFile;
  std::optional<QString> playerFile;
  bool ok = false;
  try {
    QTemporaryDir dir(QDir(root).filePath(QString::fromLatin1("chat-media-XXXXXX")));
    // The folder has to outlast this local object, so automatic removal is off; the
    // ChatMediaFolder made just below takes over the deletion. Anything that throws after that
    // point still gets its folder removed.
    dir.setAutoRemove(false);
    if (!dir.isValid()) throw FormatException(dir.errorString());
    folder = std::make_shared<ChatMediaFolder>(dir.path());
    // The file gets a fixed name, so the characters of a title never reach this path.
    mediaFile = dir.path() + QString::fromLatin1("/media.") + extension;
    if (!service) throw StateError(QString::fromLatin1("The chat service is gone"));
    co_await service->downloadChatMedia(artifact, mediaFile);
    // A download that ends without an error but leaves no bytes is treated as a failure too.
    if (QFileInfo(mediaFile).size() <= 0) throw FormatException(QString::fromLatin1("Empty media"));
    if (video) {
      const QString page = dir.path() + QString::fromLatin1("/player.html");
      QSaveFile out(page);
      if (!out.open(QIODevice::WriteOnly)) throw FormatException(out.errorString());
      out.write(chatMediaPlayerPage(QFileInfo(mediaFile).fileName()).toUtf8());
      // QSaveFile puts the page in place only here, and commit() also reports an earlier failed
      // write, which is why the result of write() is not checked.
      if (!out.commit()) throw FormatException(out.errorString());
      playerFile = page;
    }
    ok = true;
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    folder.reset();  // deletes what was made
    if (!self || generation != self->loadGeneration_) co_return;
    self->loading_ = false;
    self->failed_ = true;
    self->rebuild();
    co_return;
  }
  if (!self || generation != self->loadGeneration_) co_return;  // the folder goes with `folder`
  // Replaces the tile's share of an earlier folder, which is deleted once no preview or save holds
  // it any more.
  self->folder_ = std::move(folder);
  self->mediaFile_ = mediaFile;
  self->playerFile_ = playerFile;
  self->loading_ = false;
  self->failed_ = false;
  self->imageFailed_ = false;
  if (!video) {
    // The image is decoded before rebuild(), so the tile goes from the loading text straight to
    // the picture. The tile may be deleted during this wait as well, hence the second check.
    co_await self->decodeImage();
    if (!self) co_return;
  }
  self->rebuild();
  // Called after rebuild(), when the tile already has its loaded form.
  if (self->onLoaded_) self->onLoaded_();
}

QCoro::Task<void> ChatMediaTile::decodeImage() {
  QPointer<ChatMediaTile> self(this);
  const QString path = mediaFile_;
  QImage image = co_await QtConcurrent::run(decodeFile, path);
  // A later load may have set another file meanwhile; this picture would then belong to the old
  // one and is dropped.
  if (!self || self->mediaFile_ != path) co_return;
  // Kept apart from failed_: the download succeeded, so the tile shows a failure text in place of
  // the picture but still offers to save the file.
  self->imageFailed_ = image.isNull();
  self->image_->setImage(std::move(image));
}

// Derives what the tile shows from its flags and file paths. It may be called at any time and as
// often as needed, since it starts no load and leaves the flags as they are.
void ChatMediaTile::rebuild() {
  const DrevikAppTheme& theme = themeOf(this);
  const QString boxSheet = QStringLiteral("#chat-media-box{background:%1;border-radius:12px;}")
                               .arg(theme.colors.surfaceContainerLow.name(QColor::HexArgb));
  // Setting a sheet makes Qt style the box and its children anew, so an equal one is skipped;
  // rebuild() runs on each poll.
  if (box_->styleSheet() != boxSheet) box_->setStyleSheet(boxSheet);
  const bool hasFile = !mediaFile_.isEmpty();
  const bool video = isVideo();
  statusBox_->setVisible(loading_ || failed_);
  loadingText_->setVisible(loading_ && !failed_);
  loadingText_->setText(loadingText(this));
  loadingText_->setAccessibleName(loadingText(this));
  retry_->setVisible(failed_);
  retry_->setText(failedText(this));

  const bool showVideo = hasFile && video && !loading_ && !failed_;
  videoArea_->setVisible(showVideo);
  // The inline player exists only while it is visible and no preview is open, so the same video
  // doesn't play in two places. After the preview closes, the next rebuild() makes a new one.
  if (showVideo && !previewOpen_ && !video_ && playerFile_) {
    video_ = new LocalVideo(*playerFile_, mediaFile_, context_, videoArea_);
    videoArea_->layout()->addWidget(video_);
  } else if ((!showVideo || previewOpen_) && video_) {
    // Deleting the widget also takes it out of the area's layout; the pointer is cleared so that a
    // later rebuild() can create another.
    delete video_;
    video_ = nullptr;
  }

  const bool showImage = hasFile && !video && !loading_ && !failed_;
  // A picture is needed as well: during decoding the file is there but the image is still null,
  // and an empty frame would show.
  image_->setVisible(showImage && !imageFailed_ && !image_->image().isNull());
  image_->setAccessibleName(previewText(this) + QStringLiteral(": ") + displayTitle());
  imageFailedText_->setVisible(showImage && imageFailed_);
  imageFailedText_->setText(failedText(this));

  // The title may have no width before the first layout; the tile's own width serves then, and
  // resizeEvent() corrects the cut later.
  title_->setText(twoLines(displayTitle(), title_->font(), title_->width() > 0 ? title_->width() : width()));
  title_->setToolTip(displayTitle());

  // Depends on the file alone, so a picture that could not be decoded can still be saved.
  buttons_->setVisible(hasFile);
  previewButton_->setText(previewText(this));
  previewButton_->setIcon(AppIcon::icon(video ? kFullscreenGlyph : kZoomGlyph));
  saveButton_->setText(saveText(this));
  saveButton_->setEnabled(!saving_);
}

void ChatMediaTile::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  title_->setText(twoLines(displayTitle(), title_->font(), title_->width()));
}

void ChatMediaTile::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The box's colour is the theme's; it is set again when the theme changes.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) rebuild();
}

QCoro::Task<void> ChatMediaTile::openPreview() {
  // Without a file there is nothing to show, and the flag keeps a second press from pushing a
  // second page.
  if (mediaFile_.isEmpty() || previewOpen_) co_return;
  Navigator* navigator = Navigator::maybeOf(this);
  if (!navigator) co_return;
  QPointer<ChatMediaTile> self(this);
  // Held for the time the preview is open, so a tile removed meanwhile keeps its file until then.
  std::shared_ptr<ChatMediaFolder> folder = folder_;
  const ChatArtifact artifact = artifact_;
  const std::shared_ptr<const ChatMediaContext> context = context_;
  const QString mediaFile = mediaFile_;
  const std::optional<QString> playerFile = playerFile_;
  const QString title = displayTitle();
  const bool video = isVideo();
  std::function<QCoro::Task<void>()> saveAction = [self, context, mediaFile, title, video, artifact]() -> QCoro::Task<void> {
    // While the tile lives, saving from the preview runs through it, so both save buttons share
    // one saving_ flag and one toast. Once the tile is gone, the copied values are enough to save
    // directly, but no toast is shown.
    if (self) return self->save();
    return saveToLibrary(&context->library(), mediaFile,
                         savedName(title, chatMediaExtension(artifact.mimeType).value_or(QString::fromLatin1("bin"))), video);
  };
  previewOpen_ = true;
  // Comes before the push so that the inline player is gone before the preview creates its own.
  rebuild();
  auto* page = new ChatMediaPreview(artifact, mediaFile, playerFile, title, std::move(saveAction), folder, context);
  preview_ = page;
  // Resumes when the page has been closed. The tile may have been removed by then, so it is
  // checked before the inline view is restored.
  co_await navigator->push(page);
  folder.reset();
  if (!self) co_return;
  self->previewOpen_ = false;
  self->rebuild();
}

QCoro::Task<void> ChatMediaTile::save() {
  // One save at a time: a second press, from the tile or through the preview, returns at once and
  // does nothing.
  if (saving_ || mediaFile_.isEmpty()) co_return;
  QPointer<ChatMediaTile> self(this);
  const std::shared_ptr<const ChatMediaContext> context = context_;
  // Not read again, but it keeps the folder from being deleted while the library still reads from
  // it; the copied context does the same for the library.
  const std::shared_ptr<ChatMediaFolder> keep = folder_;
  const QString mediaFile = mediaFile_;
  const bool video = isVideo();
  const QString name = savedName(displayTitle(), chatMediaExtension(artifact_.mimeType).value_or(QString::fromLatin1("bin")));
  saving_ = true;
  rebuild();
  bool ok = false;
  try {
    co_await saveToLibrary(&context->library(), mediaFile, name, video);
    ok = true;
  } catch (...) {
    ok = false;
  }
  if (!self) co_return;
  // The toast goes to the preview when it is open, as the tile is covered then.
  QWidget* toastContext = self->preview_ ? static_cast<QWidget*>(self->preview_.data()) : self.data();
  AppToast::show(toastContext, ok ? savedText(self) : saveFailedText(self),
                 ok ? AppToastTone::success : AppToastTone::error);
  // Reset on success and failure alike, or the button would stay disabled after a failed save.
  self->saving_ = false;
  self->rebuild();
}

// ---- the list ------------------------------------------------------------------------------------

ChatRunMedia::ChatRunMedia(ChatService* service, QString roomId, QString runId, std::function<void()> onMediaLoaded,
                           ChatRunMediaOptions options, QWidget* parent)
    : QWidget(parent), service_(service), roomId_(std::move(roomId)), runId_(std::move(runId)),
      onMediaLoaded_(std::move(onMediaLoaded)), options_(std::move(options)),
      context_(std::make_shared<ChatMediaContext>()) {
  setObjectName(QStringLiteral("chat-run-media"));
  context_->photoLibrary = options_.photoLibrary;
  // One library serves all the tiles through the shared context, which a running save can keep
  // alive after this widget is gone.
  if (!context_->photoLibrary) context_->ownedLibrary = std::make_unique<PhotoLibrary>();
  context_->videoPlayers = options_.videoPlayers;
  context_->temporaryFolder = options_.temporaryFolder;
  stopwatch_.start();
  poll_ = new QTimer(this);
  // Each poll is armed only after the previous reply has been handled, so a slow reply doesn't
  // make timed requests pile up.
  poll_->setSingleShot(true);
  connect(poll_, &QTimer::timeout, this, [this] { startRefresh(); });
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 8, 0, 0);
  layout_->setSpacing(12);
  loadingText_ = new QLabel(this);
  loadingText_->setObjectName(QStringLiteral("chat-run-media-loading"));
  retry_ = new QPushButton(this);
  retry_->setObjectName(QStringLiteral("chat-run-media-retry"));
  retry_->setIcon(AppIcon::icon(kRefreshGlyph));
  styleTextButton(retry_);
  connect(retry_, &QPushButton::clicked, this, [this] { retry(); });
  loadingText_->setTextFormat(Qt::PlainText);
  layout_->addWidget(loadingText_);
  layout_->addWidget(retry_, 0, Qt::AlignLeft);
  rows_ = new KeyedRows(layout_, 1, this);
  rebuild();
  startRefresh();
}

ChatRunMedia::~ChatRunMedia() { poll_->stop(); }

bool ChatRunMedia::hasPendingPoll() const { return poll_->isActive(); }

// The interval stays set after the timer has fired, so the value means a waiting poll only while
// hasPendingPoll() is true.
std::chrono::milliseconds ChatRunMedia::pendingPollDelay() const { return std::chrono::milliseconds(poll_->interval()); }

QList<ChatMediaTile*> ChatRunMedia::tiles() const {
  QList<ChatMediaTile*> out;
  // Reads the tiles from the layout, which gives them in display order and passes over the notes
  // and fixed widgets.
  for (int i = 0; i < layout_->count(); ++i) {
    if (auto* tile = qobject_cast<ChatMediaTile*>(layout_->itemAt(i)->widget())) out.append(tile);
  }
  return out;
}

void ChatRunMedia::retry() {
  // Starts over with a full budget and the shortest delay. Without the restart, a list whose
  // budget is used up would fail again at the first reply that is still pending.
  stopwatch_.restart();
  attempt_ = 0;
  failed_ = false;
  loading_ = true;
  rebuild();
  startRefresh();
}

// Lets the coroutine run on its own; refresh() turns errors of the request into flags instead of
// passing them to a caller.
void ChatRunMedia::startRefresh() { refresh(); }

QCoro::Task<void> ChatRunMedia::refresh() {
  // A manual retry may come while a poll is waiting; stopping the timer avoids a second request
  // soon after this one.
  poll_->stop();
  QPointer<ChatRunMedia> self(this);
  QPointer<ChatService> service = service_;
  const QString roomId = roomId_;
  const QString runId = runId_;
  QList<ChatArtifact> kept;
  bool pending = false;
  bool ok = false;
  try {
    if (!service) throw StateError(QString::fromLatin1("The chat service is gone"));
    const QList<ChatArtifact> all = co_await service->loadRunArtifacts(roomId, runId);
    for (const ChatArtifact& artifact : all) {
      // Skipped before the pending check, so an unfinished artifact of another type doesn't keep
      // the polling going.
      if (!chatMediaExtension(artifact.mimeType)) continue;
      kept.append(artifact);
      if (isChatMediaPending(artifact)) pending = true;
    }
    ok = true;
  } catch (...) {
    ok = false;
  }
  if (!self) co_return;
  ++self->refreshes_;
  if (ok) {
    try {
      self->items_ = kept;
      self->loading_ = false;
      // Items that are still pending when the budget is used up count as a failure, which brings
      // up the retry button. With a budget of 60 s, a reply at 61 s with one item still uploading
      // does so.
      self->failed_ = pending && self->stopwatch_.elapsed() >= self->options_.budget.count();
      self->rebuild();
      if (self->onMediaLoaded_) self->onMediaLoaded_();
      // The callback runs code from outside, which may delete this widget, so it is checked again
      // before schedule().
      if (!self) co_return;
      // With nothing pending no timer is armed, and the polling ends here.
      if (pending) self->schedule();
      co_return;
    } catch (...) {
      if (!self) co_return;
    }
  }
  // Reached when the request failed, or when the rebuild or the callback threw. A failed request
  // leaves the earlier items on show, and the polling goes on within the budget, so a later
  // success can clear the failure.
  self->loading_ = false;
  self->failed_ = true;
  self->rebuild();
  self->schedule();
}

void ChatRunMedia::schedule() {
  // Past the budget no timer is armed; from then on only retry() starts another request.
  if (stopwatch_.elapsed() >= options_.budget.count()) return;
  const std::chrono::milliseconds delay = chatMediaPollDelay(options_.baseDelay, attempt_);
  // Counted after use, so the first wait is the base delay. Failed and pending replies both
  // lengthen the next wait.
  ++attempt_;
  poll_->start(delay);
}

void ChatRunMedia::attachScope() {
  ContentReportScope* scope = ContentReportScope::nearest(this);
  if (scope == scope_) return;
  if (scope_) disconnect(scope_, nullptr, this, nullptr);
  scope_ = scope;
  if (scope) connect(scope, &ContentReportScope::changed, this, [this] { rebuild(); });
}

void ChatRunMedia::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Showing alone changes nothing in the rows; they are rebuilt only if a different scope was
  // found, since that can change which items count as reported.
  const QPointer<QObject> before = scope_;
  attachScope();
  if (before != scope_) rebuild();
}

void ChatRunMedia::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) rebuild();
}

// Turns the items into keyed rows and brings the fixed widgets up to date. It starts no request of
// its own, though each newly created tile begins its download.
void ChatRunMedia::rebuild() {
  loadingText_->setText(loadingText(this));
  loadingText_->setVisible(loading_);

  // One row per file (its tile), and a note for each item that has none yet; kept by key, so a
  // poll updates them in place.
  QStringList keys;
  QHash<QString, ChatArtifact> items;
  for (qsizetype i = 0; i < items_.size(); ++i) {
    const ChatArtifact& item = items_[i];
    // A reported item gets no key, so it has no row in the list.
    if (isContentReported(this, chatMediaReportTarget(item))) continue;
    // An item without an id is told apart by its place in the list, so two of them don't collapse
    // into one row.
    const QString id = item.id.isEmpty() ? QString::number(i) : item.id;
    // The key follows the item's progress. An item "a1" without a URL is "preparing:a1", or
    // "failed:a1" if its status says so; once it has the URL "/f/1" the key is "tile:/f/1", so a
    // tile takes the place of the note.
    const QString key = item.contentUrl ? QStringLiteral("tile:") + *item.contentUrl
                        : isFailedDeliverable(item) ? QStringLiteral("failed:") + id
                                                    : QStringLiteral("preparing:") + id;
    if (items.contains(key)) continue;  // one tile per file
    keys << key;
    items.insert(key, item);
  }
  // The first function creates the row for a key, the second fills it. A new label gets its text
  // only from the second. Both use the local maps by reference, so they are valid only during this
  // call.
  rows_->sync(
      keys,
      [&](const QString& key) -> QWidget* {
        if (key.startsWith(QLatin1String("tile:"))) {
          return new ChatMediaTile(items.value(key), service_, onMediaLoaded_, context_, this);
        }
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setObjectName(key.startsWith(QLatin1String("failed:")) ? QStringLiteral("chat-run-media-failed-item")
                                                                       : QStringLiteral("chat-run-media-preparing"));
        return label;
      },
      [&](QWidget* row, const QString& key) {
        const ChatArtifact& item = items[key];
        if (auto* tile = qobject_cast<ChatMediaTile*>(row)) {
          // An existing tile keeps its download and player; only its artifact is replaced.
          tile->setArtifact(item);
        } else if (auto* label = qobject_cast<QLabel*>(row)) {
          label->setText(key.startsWith(QLatin1String("failed:")) ? item.title + QStringLiteral(": ") + failedText(this)
                                                                  : preparingText(this));
        }
      });

  retry_->setText(failedText(this));
  // The rows stay visible beside the retry button, so files that already arrived can be used after
  // a failed poll.
  retry_->setVisible(failed_);
}

RunMediaBuilder chatRunMediaBuilder(ChatRunMediaOptions options) {
  // The options are copied into the function, so it can be called for many runs. Each call makes a
  // separate list with its own polling, owned by the slot it is given.
  return [options](QWidget* slot, const RunMediaInputs& inputs) -> QWidget* {
    return new ChatRunMedia(inputs.chatService, inputs.roomId, inputs.runId, inputs.onImageLoaded, options, slot);
  };
}

}  // namespace vorlix
