#include "app/media/multimedia_video_player.h"

#include <QApplication>
#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVideoSink>
#include <QVideoWidget>
#include <QWindow>

#include <algorithm>
#include <memory>
#include <utility>

namespace vorlix {

struct MultimediaVideoPlayer::Parts {
  QMediaPlayer player;
  QAudioOutput audio;
  QPointer<QVideoWidget> view;
};

MultimediaVideoPlayer::MultimediaVideoPlayer(QObject* parent)
    : VideoPlayer(parent), parts_(new Parts) {
  QMediaPlayer& player = parts_->player;
  player.setAudioOutput(&parts_->audio);

  connect(&player, &QMediaPlayer::positionChanged, this, [this](qint64 p) { setPosition(p); });
  connect(&player, &QMediaPlayer::durationChanged, this, [this](qint64 d) { setDuration(d); });
  connect(&player, &QMediaPlayer::metaDataChanged, this, [this] {
    const QSize size = parts_->player.metaData().value(QMediaMetaData::Resolution).toSize();
    if (size.width() > 0 && size.height() > 0) {
      setAspectRatio(double(size.width()) / size.height());
    }
  });
  connect(&player, &QMediaPlayer::errorOccurred, this,
          [this](QMediaPlayer::Error error, const QString& text) {
            if (error == QMediaPlayer::NoError) return;
            fail(text.isEmpty() ? QStringLiteral("The video could not be played.") : text);
          });
  connect(&player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
    switch (s) {
      case QMediaPlayer::LoadingMedia:
        break;
      case QMediaPlayer::LoadedMedia:
        setBuffering(false);
        if (state() == State::loading) setState(State::ready);
        break;
      case QMediaPlayer::StalledMedia:
      case QMediaPlayer::BufferingMedia:
        setBuffering(true);
        break;
      case QMediaPlayer::BufferedMedia:
        setBuffering(false);
        if (state() == State::loading) setState(State::ready);
        break;
      case QMediaPlayer::EndOfMedia:
        setBuffering(false);
        setState(State::ended);
        break;
      case QMediaPlayer::InvalidMedia:
        if (state() != State::failed) fail(QStringLiteral("The video could not be played."));
        break;
      case QMediaPlayer::NoMedia:
        break;
    }
  });
  connect(&player, &QMediaPlayer::playbackStateChanged, this,
          [this](QMediaPlayer::PlaybackState s) {
            if (!isLoaded()) return;
            if (s == QMediaPlayer::PlayingState) setState(State::playing);
            if (s == QMediaPlayer::PausedState) setState(State::paused);
          });
}

MultimediaVideoPlayer::~MultimediaVideoPlayer() {
  // The player stops before its outputs go.
  parts_->player.stop();
  parts_->player.setVideoOutput(nullptr);
  delete parts_;
}

bool MultimediaVideoPlayer::isAvailable() const { return parts_->player.isAvailable(); }

void MultimediaVideoPlayer::open(const QString& path) {
  beginOpen();
  if (!isAvailable()) {
    fail(QStringLiteral("No media backend is available to play videos."));
    return;
  }
  if (!QFileInfo(path).isFile()) {
    fail(QLatin1String("The video file is missing: ") + path);
    return;
  }
  parts_->player.setSource(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

void MultimediaVideoPlayer::openUrl(const QUrl& url) {
  beginOpen();
  if (!isAvailable()) {
    fail(QStringLiteral("No media backend is available to play videos."));
    return;
  }
  parts_->player.setSource(url);
}

void MultimediaVideoPlayer::play() {
  if (!isLoaded()) return;
  if (state() == State::ended) parts_->player.setPosition(0);
  parts_->player.play();
}

void MultimediaVideoPlayer::pause() {
  if (isLoaded()) parts_->player.pause();
}

void MultimediaVideoPlayer::seek(qint64 positionMs) {
  if (!isLoaded()) return;
  parts_->player.setPosition(std::clamp<qint64>(positionMs, 0, std::max<qint64>(duration(), 0)));
}

QWidget* MultimediaVideoPlayer::videoView(QWidget* parent) {
  if (!parts_->view) {
    parts_->view = new QVideoWidget(parent);
    parts_->player.setVideoOutput(parts_->view.data());
    // The view draws through a window of its own inside the page's, which makes native windows of
    // widgets around it. Where the platform activates such a window as it is shown, the keyboard
    // would leave whatever the person is typing in: the page's window gets the activation back and
    // the field its focus.
    QVideoWidget* view = parts_->view.data();
    struct Typing {
      QPointer<QWidget> field;
      bool takenBack = false;
    };
    auto typing = std::make_shared<Typing>(Typing{QApplication::focusWidget()});
    connect(qApp, &QApplication::focusChanged, view, [view, typing](QWidget*, QWidget* now) {
      if (now && now->window() == view->window()) typing->field = now;
    });
    connect(qApp, &QGuiApplication::focusWindowChanged, view, [view, typing](QWindow* window) {
      QWindow* top = view->window()->windowHandle();
      if (!window || !top) return;
      if (window == top) {
        if (!std::exchange(typing->takenBack, false)) return;
        // After the activation has settled, which leaves no widget focused.
        QTimer::singleShot(0, view, [typing] {
          if (typing->field) typing->field->setFocus(Qt::ActiveWindowFocusReason);
        });
      } else if (top->isAncestorOf(window, QWindow::ExcludeTransients)) {
        // A window inside the page's: the video's own, or a native child the embedding made of a
        // widget beside it. The keyboard stays with the page's widgets, as in a window of one.
        typing->takenBack = true;
        top->requestActivate();
      }
    });
    // Queued: Qt 6.4's sink emits this while it holds the lock that videoSize() takes, so a
    // direct read deadlocks as soon as the first frame arrives during playback.
    connect(parts_->view->videoSink(), &QVideoSink::videoSizeChanged, this, [this] {
      if (!parts_->view) return;
      const QSize size = parts_->view->videoSink()->videoSize();
      if (size.width() > 0 && size.height() > 0) setAspectRatio(double(size.width()) / size.height());
    }, Qt::QueuedConnection);
  }
  return parts_->view;
}

}  // namespace vorlix

// What the app opens the media module for (app/platform/video_player.cpp).
extern "C" Q_DECL_EXPORT vorlix::VideoPlayer* vorlixCreateMultimediaVideoPlayer(QObject* parent) {
  return new vorlix::MultimediaVideoPlayer(parent);
}
