/*
 * Shows one help guide as a page: a choice of recording when there are several, the player with
 * its controls, and chapters that seek. load() starts a recording: it drops the old player, shows
 * the loading box, makes a new player, waits while localFile() puts the clip on disk, then opens
 * it; the player's state signal ends the loading. generation_ rises with each load, so signal
 * handlers and the code after a wait in load() and loadCaptions() can tell that they belong to an
 * older one and stop. The picture area and the chapters are rebuilt whole when loading or failure
 * changes them, while updateControls() refreshes the existing widgets in place.
 */
#include "app/features/support/help_video_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/async/launch.h"
#include "app/core/errors.h"
#include "app/core/net/api_client.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/support/support_service.h"
#include "app/features/support/support_shared.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/system/app_lifecycle.h"
#include "app/platform/video_player.h"
#include "app/platform/system/temporary_files.h"

namespace vorlix {
namespace {

// Code points from the Unicode private use area: they show a picture only in a font that defines
// them.
constexpr char32_t kPlayGlyph = 0xE13C;
constexpr char32_t kPauseGlyph = 0xE12E;
constexpr char32_t kReplayGlyph = 0xE145;
const QString kTag = QStringLiteral("[help-video]");
// Goes to both cache calls in localFile(), so the lookup and the download name the clip in the
// same way.
const QString kCacheKeyPart = QStringLiteral("help-video");

// Empties the host's layout but keeps the layout itself for the next build, so the host must
// already have one. takeAt() hands over the item, and an item does not own its widget, so both are
// released here.
void clearLayout(QWidget* host) {
  while (QLayoutItem* item = host->layout()->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Out of the tree at once; deleted later, since a click on it may be what rebuilds.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
}

// A box of a fixed shape (width / height) on black, its child filling it.
class AspectBox : public QWidget {
 public:
  // A ratio of zero or less becomes 16:9 here and is refused by setRatio(), so heightForWidth()
  // has no zero to divide by.
  AspectBox(double ratio, QWidget* parent) : QWidget(parent), ratio_(ratio > 0 ? ratio : 16.0 / 9.0) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  void setRatio(double ratio) {
    if (ratio <= 0 || ratio == ratio_) return;
    ratio_ = ratio;
    // The width stays as it was, so no resize event would come to correct the height.
    fitHeight();
    updateGeometry();
  }
  double ratio() const { return ratio_; }
  bool hasHeightForWidth() const override { return true; }
  // At 16:9 a width of 640 gives 360.
  int heightForWidth(int width) const override { return int(std::lround(width / ratio_)); }
  QSize sizeHint() const override { return QSize(640, heightForWidth(640)); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::black); }
  // The layouts around the box do not all ask for a height for the width, so the box holds its
  // height itself: as wide as it is given, as tall as its shape needs.
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    fitHeight();
  }

 private:
  void fitHeight() {
    const int height = heightForWidth(width());
    // Setting the height only when it differs ends the recursion: setFixedHeight() can cause
    // another resize event, whose fitHeight() then finds both limits right.
    if (minimumHeight() != height || maximumHeight() != height) setFixedHeight(height);
  }

  double ratio_;
};

}  // namespace

namespace help_detail {

// Parts of a second are dropped and negative times count as zero: 65900 ms gives 65 s, then 65 /
// 60 = 1 and 65 % 60 = 5, padded to "1:05".
QString videoTime(qint64 ms) {
  const qint64 total = std::max<qint64>(0, ms) / 1000;
  return QString::number(total / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString recordingLabel(const QString& id, const QString& language) {
  const SupportCopy copy(language == QLatin1String("zh"));
  return id == QLatin1String("personal") ? copy.pick(u"Personal account", u"个人账号")
                                         : copy.pick(u"Organization account", u"组织账号");
}

}  // namespace help_detail

// Builds the lasting frame of the page once; only the insides of playerArea_ and chaptersCard_
// change later. Both need their empty layouts before load() runs, because clearLayout() and the
// rebuild methods take them for granted.
HelpVideoPage::HelpVideoPage(SupportService& service, HelpGuide guide, QString language, PlayerFactory players,
                             AppLifecycle* lifecycle, QWidget* parent)
    : QWidget(parent),
      service_(service),
      guide_(std::move(guide)),
      language_(std::move(language)),
      players_(std::move(players)) {
  setObjectName(QStringLiteral("help-video-page"));
  // load() calls players_ without a test, and an empty std::function would throw there.
  if (!players_) players_ = [] { return createSystemVideoPlayer(); };
  const SupportCopy copy(language_ == QLatin1String("zh"));
  QWidget* host = nullptr;
  support_ui::pageFrame(this, guide_.title, &host);
  auto* body = new SupportBody(host);
  host->layout()->addWidget(body);
  auto* summary = new QLabel(guide_.summary, body);
  summary->setObjectName(QStringLiteral("help-video-summary"));
  summary->setTextFormat(Qt::PlainText);
  summary->setWordWrap(true);
  body->add(summary);
  // With a single recording there is nothing to choose, so the field is left out.
  if (guide_.recordings.size() >= 2) {
    auto* select = new ModalSelectField(body);
    select->setObjectName(QStringLiteral("help-video-registration"));
    select->setLabel(copy.pick(u"Registration type", u"注册类型"));
    QList<ModalSelectOption> options;
    for (const HelpRecording& r : guide_.recordings) {
      options.append(ModalSelectOption(r.id, help_detail::recordingLabel(r.id, language_)));
    }
    select->setOptions(options);
    select->setValue(guide_.recordings.first().id);
    // The callback is stored in the very field it changes, so it holds a pointer that turns null
    // with the field.
    QPointer<ModalSelectField> field(select);
    select->setOnChanged([this, field](const QVariant& value) {
      if (field) field->setValue(value);
      chooseRecording(value.toString());
    });
    body->add(select);
  }
  auto* row = new QWidget(body);
  // Starts stacked; placeColumns() sets the direction from the page's width at each resize.
  columns_ = new QBoxLayout(QBoxLayout::TopToBottom, row);
  columns_->setContentsMargins(0, 0, 0, 0);
  columns_->setSpacing(16);
  playerArea_ = new QWidget(row);
  playerArea_->setObjectName(QStringLiteral("help-video-player"));
  (new QVBoxLayout(playerArea_))->setContentsMargins(0, 0, 0, 0);
  chaptersCard_ = new QWidget(row);
  chaptersCard_->setObjectName(QStringLiteral("help-video-chapters"));
  (new QVBoxLayout(chaptersCard_))->setContentsMargins(0, 0, 0, 0);
  // Side by side the stretch factors 2 and 1 share the width: of 984 pixels about 656 go to the
  // player and 328 to the chapters, as far as their own size limits allow.
  columns_->addWidget(playerArea_, 2);
  columns_->addWidget(chaptersCard_, 1, Qt::AlignTop);
  body->add(row);
  auto* footnote = new QLabel(copy.pick(u"Recorded in the Web test environment. Mobile store purchases follow the instructions shown in the app.",
                                        u"视频录制于 Web 测试环境；移动端商店购买请以 App 实际提示为准。"),
                              body);
  footnote->setObjectName(QStringLiteral("help-video-footnote"));
  footnote->setWordWrap(true);
  footnote->setFont(themeOf(this).text.bodySmall.font(footnote->font()));
  body->add(footnote);

  if (lifecycle) {
    connect(lifecycle, &AppLifecycle::stateChanged, this, [this](Qt::ApplicationState state) {
      // Coming back to the foreground does not resume playback; the user presses play again.
      if (state != Qt::ApplicationActive) pause();
    });
  }
  if (!guide_.recordings.isEmpty()) {
    recording_ = guide_.recordings.first();
    // The coroutine runs up to its first real wait inside this call, so the loading box is already
    // in place when the constructor returns.
    launch(load(), kTag);
  } else {
    // No load runs without a recording, so its end state is set by hand. A retry from the error
    // view goes through load(), finds recording_ still empty and ends with the same error.
    loading_ = false;
    error_ = std::make_exception_ptr(FormatException(QStringLiteral("Missing recording")));
    rebuildPlayerArea();
    rebuildChapters();
  }
}

// Runs while the child widgets still exist, since the base class deletes them later; the player is
// therefore gone before them and before the downloads_ folder is removed.
HelpVideoPage::~HelpVideoPage() {
  ++generation_;
  release();
}

// Looked up afresh from the player's position at each call, so a seek leaves no old caption to
// reset. Other languages than English get an empty text.
QString HelpVideoPage::captionText() const {
  if (!player_ || language_ != QLatin1String("en")) return {};
  return WebVttParser::textAt(cues_, player_->position());
}

// An unknown id changes nothing. Choosing the recording that already plays loads it again from the
// start, and a load still waiting is not cancelled but ends itself at its generation check.
void HelpVideoPage::chooseRecording(const QString& id) {
  for (const HelpRecording& r : guide_.recordings) {
    if (r.id == id) {
      recording_ = r;
      launch(load(), kTag);
      return;
    }
  }
}

void HelpVideoPage::release() {
  if (!player_) return;
  VideoPlayer* old = player_;
  // player_ is cleared and the connections are cut before the delete, so a signal sent while the
  // player is torn down cannot reach this page.
  player_ = nullptr;
  old->disconnect(this);
  // The player goes before its picture widget.
  delete old;
}

void HelpVideoPage::pause() {
  if (player_ && player_->state() == VideoPlayer::State::playing) player_->pause();
}

// Runs on each push, replacement or removal of a route and pauses when another route is on top.
// Being uncovered again does not resume.
void HelpVideoPage::onRoutesChanged() {
  Route* route = Navigator::routeOf(this);
  if (route && !route->isCurrent()) pause();
}

// Gives a path on disk that the player can open: the cached file when there is one, else a copy
// downloaded into this page's own temporary folder.
QCoro::Task<QString> HelpVideoPage::localFile(QUrl uri) {
  // Qt Multimedia cannot send request headers: the clip comes through the media cache with
  // the session's headers (the rule of assetUri keeps them on the API origin) and plays from disk.
  QPointer<HelpVideoPage> self(this);
  // The client, address and headers are taken before the first wait, because service_ is a member
  // and the page may be gone afterwards.
  ApiClient& api = service_.api();
  const QString url = uri.toString();
  const HttpHeaders headers = service_.assetHeaders();
  MediaPlaybackSource source = co_await api.mediaPlayback(url, kCacheKeyPart, headers);
  // This answer needs nothing from the page, so it can come before the check that the page still
  // exists.
  if (source.file) co_return *source.file;
  // The lines below use members. The throw ends in load(), which drops it because its own pointer
  // to the page is null too.
  if (!self) throw StateError(QStringLiteral("page gone"));
  if (!downloads_) {
    // Made at the first download and kept for later ones; QTemporaryDir deletes the folder when
    // the page goes.
    downloads_ = std::make_unique<QTemporaryDir>(instanceTemporaryFolder() + QStringLiteral("/help-video-XXXXXX"));
  }
  const QString path = downloads_->filePath(QStringLiteral("clip-%1.media").arg(generation_));
  co_await api.downloadCachedToFile(url, path, kCacheKeyPart, headers);
  co_return path;
}

// Starts recording_ from the beginning, also as the retry of the error view. open() does not end
// the loading: loading_ stays true until the stateChanged handler sees the player loaded or
// failed. Errors thrown on the way are kept in failure and shown by the last lines.
QCoro::Task<void> HelpVideoPage::load() {
  QPointer<HelpVideoPage> self(this);
  release();
  loading_ = true;
  error_ = nullptr;
  cues_.clear();
  // Makes older loads stale. If load 1 still waits for its file when load 2 sets generation_ to 2,
  // load 1 compares 1 with 2 after the wait and leaves.
  const int generation = ++generation_;
  rebuildPlayerArea();
  rebuildChapters();
  std::exception_ptr failure;
  try {
    if (!recording_) throw FormatException(QStringLiteral("Missing recording"));
    // A copy, so a choice that replaces recording_ during the wait cannot change the source and
    // captions used here.
    const HelpRecording recording = *recording_;
    // Comes before players_(), so a refused address fails without a player being made.
    const QUrl uri = service_.assetUri(recording.source);
    VideoPlayer* player = players_();
    // Stored before the wait, so that release() can delete the player if the page closes or
    // another recording is chosen during the download.
    player_ = player;
    connect(player, &VideoPlayer::stateChanged, this, [this, generation](VideoPlayer::State state) {
      if (generation != generation_) return;
      // The first loaded or failed state ends the loading, and rebuildPlayerArea() itself decides
      // between the picture and the error view. After that only a failure replaces the view; other
      // states just refresh the controls.
      if (loading_ && (player_->isLoaded() || state == VideoPlayer::State::failed)) {
        loading_ = false;
        rebuildPlayerArea();
        rebuildChapters();
        return;
      }
      if (state == VideoPlayer::State::failed) rebuildPlayerArea();
      updateControls();
    });
    connect(player, &VideoPlayer::positionChanged, this, [this, generation] {
      if (generation == generation_) updateControls();
    });
    connect(player, &VideoPlayer::durationChanged, this, [this, generation] {
      if (generation == generation_) updateControls();
    });
    connect(player, &VideoPlayer::aspectRatioChanged, this, [this, generation](double ratio) {
      if (generation != generation_) return;
      // AspectBox has no Q_OBJECT, so it is found as a QWidget by name and then cast. While the
      // loading box stands the search gives null and the ratio is skipped; rebuildPlayerArea()
      // reads it from the player later.
      if (auto* box = dynamic_cast<AspectBox*>(playerArea_->findChild<QWidget*>(QStringLiteral("help-video-box")))) {
        box->setRatio(ratio);
      }
    });
    const QString file = co_await localFile(uri);
    // `player` may be used only past this check: a newer load or the destructor has already
    // deleted it otherwise.
    if (!self || generation != generation_) co_return;
    if (!recording.captions.isEmpty() && language_ == QLatin1String("en")) {
      // Not awaited, so the clip opens at once and the captions join when they arrive.
      launch(loadCaptions(generation, recording.captions), kTag);
    }
    player->open(file);
  } catch (...) {
    failure = std::current_exception();
  }
  // An older load must stop here even with an error, or it would release the player of the newer
  // one.
  if (!failure || !self || generation != generation_) co_return;
  release();
  loading_ = false;
  error_ = failure;
  rebuildPlayerArea();
  rebuildChapters();
}

QCoro::Task<void> HelpVideoPage::loadCaptions(int generation, QString captions) {
  QPointer<HelpVideoPage> self(this);
  QList<WebVttCue> cues;
  try {
    const QByteArray bytes = co_await service_.loadHelpAsset(captions);
    cues = WebVttParser::parse(QString::fromUtf8(bytes));
  } catch (const std::exception&) {
    co_return;  // captions are optional: the video plays without them
  }
  // Cues that arrive late must not end up under another recording.
  if (!self || generation != generation_ || !player_) co_return;
  cues_ = std::move(cues);
  // Shows the caption for the current position at once, even if the player is paused and sends no
  // position change.
  updateControls();
}

// Serves the chapter buttons and Replay: it jumps and also starts a paused clip. Before the clip
// is loaded it does nothing. An exception is kept in error_, which replaces the picture with the
// error view and disables the chapters.
void HelpVideoPage::seekTo(qint64 positionMs) {
  if (!player_ || !player_->isLoaded()) return;
  try {
    player_->seek(positionMs);
    player_->play();
  } catch (...) {
    error_ = std::current_exception();
    rebuildPlayerArea();
    rebuildChapters();
  }
}

// Builds one of three views: loading, error with a retry, or picture with controls. loading_ is
// tested first, because during a load player_ may be set already with nothing to show.
void HelpVideoPage::rebuildPlayerArea() {
  clearLayout(playerArea_);
  // clearLayout() only schedules the old widgets for deletion, so these pointers would not be null
  // yet and updateControls() would go on writing to widgets no longer shown.
  caption_ = nullptr;
  playPause_ = nullptr;
  time_ = nullptr;
  progress_ = nullptr;
  if (loading_) {
    auto* box = new AspectBox(16.0 / 9.0, playerArea_);
    box->setObjectName(QStringLiteral("help-video-loading"));
    box->layout()->addWidget(new ProgressSpinner(32, box));
    box->layout()->setAlignment(Qt::AlignCenter);
    playerArea_->layout()->addWidget(box);
    return;
  }
  // A failure inside the player sets no error_, so its state is asked as well.
  if (error_ || !player_ || player_->state() == VideoPlayer::State::failed) {
    playerArea_->layout()->addWidget(new SupportError([this] { launch(load(), kTag); }, playerArea_));
    return;
  }
  const SupportCopy copy(language_ == QLatin1String("zh"));
  auto* box = new AspectBox(player_->aspectRatio(), playerArea_);
  box->setObjectName(QStringLiteral("help-video-box"));
  box->layout()->addWidget(player_->videoView(box));
  playerArea_->layout()->addWidget(box);
  caption_ = new QLabel(playerArea_);
  caption_->setObjectName(QStringLiteral("help-video-caption"));
  caption_->setTextFormat(Qt::PlainText);
  caption_->setAlignment(Qt::AlignCenter);
  caption_->setWordWrap(true);
  playerArea_->layout()->addWidget(caption_);
  auto* controls = new QWidget(playerArea_);
  auto* row = new QHBoxLayout(controls);
  row->setContentsMargins(0, 0, 0, 0);
  playPause_ = new QToolButton(controls);
  playPause_->setObjectName(QStringLiteral("help-video-play"));
  connect(playPause_, &QToolButton::clicked, this, [this] {
    if (!player_) return;
    try {
      if (player_->state() == VideoPlayer::State::playing) {
        player_->pause();
      } else {
        player_->play();
      }
    } catch (...) {
      error_ = std::current_exception();
      rebuildPlayerArea();
      rebuildChapters();
    }
  });
  row->addWidget(playPause_);
  time_ = new QLabel(controls);
  time_->setObjectName(QStringLiteral("help-video-time"));
  row->addWidget(time_);
  row->addStretch(1);
  QPushButton* replay = support_ui::button(copy.pick(u"Replay", u"重新播放"), support_ui::text, controls,
                                           QStringLiteral("help-video-replay"), kReplayGlyph);
  connect(replay, &QPushButton::clicked, this, [this] { seekTo(0); });
  row->addWidget(replay);
  playerArea_->layout()->addWidget(controls);
  progress_ = new QSlider(Qt::Horizontal, playerArea_);
  progress_->setObjectName(QStringLiteral("help-video-progress"));
  // Sent for a move of the handle by the user, not for setValue(), so the refresh in
  // updateControls() does not seek.
  connect(progress_, &QSlider::sliderMoved, this, [this](int value) {
    if (player_ && player_->isLoaded()) player_->seek(value);
  });
  // Covers keys and clicks beside the handle. The signal comes before value() has changed, so the
  // target is read from sliderPosition().
  connect(progress_, &QSlider::actionTriggered, this, [this] {
    if (progress_ && player_ && player_->isLoaded()) player_->seek(progress_->sliderPosition());
  });
  playerArea_->layout()->addWidget(progress_);
  // The button, time and slider are still blank; this fills them from the player.
  updateControls();
}

// Copies the player's state into the controls. Each widget is tested first, since the loading and
// error views have none.
void HelpVideoPage::updateControls() {
  if (!player_) return;
  const SupportCopy copy(language_ == QLatin1String("zh"));
  const bool playing = player_->state() == VideoPlayer::State::playing;
  if (playPause_) {
    playPause_->setIcon(AppIcon::icon(playing ? kPauseGlyph : kPlayGlyph));
    playPause_->setToolTip(playing ? copy.pick(u"Pause", u"暂停") : copy.pick(u"Play", u"播放"));
  }
  if (time_) time_->setText(help_detail::videoTime(player_->position()) + QStringLiteral(" / ") +
                            help_detail::videoTime(player_->duration()));
  // While the user holds the handle, a position update must not pull it away.
  if (progress_ && !progress_->isSliderDown()) {
    const QSignalBlocker block(progress_);
    // The slider counts milliseconds in an int, so values are cut at INT_MAX, almost 25 days. The
    // range is set first because setValue() clamps to it.
    progress_->setRange(0, int(std::min<qint64>(player_->duration(), INT_MAX)));
    progress_->setValue(int(std::min<qint64>(player_->position(), INT_MAX)));
  }
  if (caption_) {
    const QString text = captionText();
    caption_->setText(text);
    caption_->setVisible(!text.isEmpty());
  }
}

// Lists the chapters of recording_, or the heading alone when there is none. The buttons are
// rebuilt with each change of loading_ or error_, which decide whether they can be pressed.
void HelpVideoPage::rebuildChapters() {
  clearLayout(chaptersCard_);
  const SupportCopy copy(language_ == QLatin1String("zh"));
  QVBoxLayout* column = nullptr;
  QFrame* card = support_ui::card(chaptersCard_, &column);
  auto* heading = new QLabel(copy.pick(u"Chapters", u"章节"), card);
  heading->setFont(themeOf(this).text.titleSmall.font(heading->font()));
  column->addWidget(heading);
  if (recording_) {
    for (int i = 0; i < recording_->chapters.size(); ++i) {
      const HelpChapter& chapter = recording_->chapters[i];
      QPushButton* b = support_ui::button(labels::plainLabel(help_detail::videoTime(chapter.startMs) + QStringLiteral("  ") + chapter.title),
                                          support_ui::outlined, card, QStringLiteral("help-chapter-") + QString::number(i));
      b->setEnabled(!loading_ && !error_);
      // Copied for the click handler, as `chapter` refers into recording_, which a later choice
      // replaces.
      const qint64 start = chapter.startMs;
      connect(b, &QPushButton::clicked, this, [this, start] { seekTo(start); });
      column->addWidget(b);
    }
  }
  chaptersCard_->layout()->addWidget(card);
}

void HelpVideoPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeColumns();
  // Route changes are watched from the first placement on, when the navigator is known.
  if (Navigator* navigator = Navigator::maybeOf(this); navigator && !property("watchesRoutes").toBool()) {
    setProperty("watchesRoutes", true);
    connect(navigator, &Navigator::routePushed, this, &HelpVideoPage::onRoutesChanged);
    connect(navigator, &Navigator::routeReplaced, this, &HelpVideoPage::onRoutesChanged);
    connect(navigator, &Navigator::routeRemoved, this, &HelpVideoPage::onRoutesChanged);
  }
}

void HelpVideoPage::placeColumns() {
  // The page's own width decides: 800 puts the chapters beside the player, 799 puts them below.
  const bool wide = width() >= 800;
  columns_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

}  // namespace vorlix
