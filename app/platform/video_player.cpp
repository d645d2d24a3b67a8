#include "app/platform/video_player.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "app/core/app_module.h"

namespace vorlix {

VideoPlayer::VideoPlayer(QObject* parent) : QObject(parent) {}

bool VideoPlayer::isLoaded() const {
  return state_ == State::ready || state_ == State::playing || state_ == State::paused ||
         state_ == State::ended;
}

void VideoPlayer::setState(State state) {
  if (state == state_) return;
  const bool wasLoading = state_ == State::loading;
  state_ = state;
  emit stateChanged(state);
  if (wasLoading && isLoaded()) emit loaded();
}

void VideoPlayer::setPosition(qint64 positionMs) {
  if (positionMs == position_) return;
  position_ = positionMs;
  emit positionChanged(positionMs);
}

void VideoPlayer::setDuration(qint64 durationMs) {
  if (durationMs == duration_) return;
  duration_ = durationMs;
  emit durationChanged(durationMs);
}

void VideoPlayer::setAspectRatio(double aspectRatio) {
  if (aspectRatio == aspectRatio_) return;
  aspectRatio_ = aspectRatio;
  emit aspectRatioChanged(aspectRatio);
}

void VideoPlayer::setBuffering(bool buffering) {
  if (buffering == buffering_) return;
  buffering_ = buffering;
  emit bufferingChanged(buffering);
}

void VideoPlayer::fail(const QString& text) {
  errorText_ = text;
  setBuffering(false);
  setState(State::failed);
  emit errorOccurred(text);
}

void VideoPlayer::beginOpen() {
  errorText_.clear();
  setPosition(0);
  setDuration(0);
  setAspectRatio(0);
  setBuffering(false);
  setState(State::loading);
}

void VideoPlayer::openUrl(const QUrl&) {
  beginOpen();
  fail(QStringLiteral("This player cannot open network addresses."));
}

namespace {

// Exported by the media module (app/media/multimedia_video_player.cpp).
using PlayerMaker = VideoPlayer* (*)(QObject* parent);

PlayerMaker playerMaker() {
  static const auto maker =
      reinterpret_cast<PlayerMaker>(resolveAppModuleFunction("vorlix_media", "vorlixCreateMultimediaVideoPlayer"));
  return maker;
}

// What a page plays with when the media module is missing: nothing opens.
class UnavailableVideoPlayer final : public VideoPlayer {
 public:
  using VideoPlayer::VideoPlayer;

  bool isAvailable() const override { return false; }
  void open(const QString&) override {
    beginOpen();
    fail(QStringLiteral("No media backend is available to play videos."));
  }
  void openUrl(const QUrl&) override { open(QString()); }
  void play() override {}
  void pause() override {}
  void seek(qint64) override {}
  QWidget* videoView(QWidget* parent) override {
    if (!view_) view_ = new QWidget(parent);
    return view_;
  }

 private:
  QPointer<QWidget> view_;
};

}  // namespace

VideoPlayer* createSystemVideoPlayer(QObject* parent) {
  if (PlayerMaker maker = playerMaker()) return maker(parent);
  return new UnavailableVideoPlayer(parent);
}

}  // namespace vorlix
