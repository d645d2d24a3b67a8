#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <algorithm>

#include "app/platform/video_player.h"

namespace vorlix::test {

// A player that plays nothing: it records what it was asked and the test moves it on
// (finish loading, fail, buffer, advance, reach the end). Play, pause and seek act at once on a
// loaded player, as the real one does.
class FakeVideoPlayer final : public VideoPlayer {
 public:
  using VideoPlayer::VideoPlayer;

  bool available = true;
  QList<QString> opened;
  int plays = 0;
  int pauses = 0;
  QList<qint64> seeks;

  bool isAvailable() const override { return available; }
  void open(const QString& path) override {
    opened.append(path);
    beginOpen();
    if (!available) fail(QStringLiteral("No media backend is available to play videos."));
  }
  void openUrl(const QUrl& url) override {
    opened.append(url.toString());
    beginOpen();
    if (!available) fail(QStringLiteral("No media backend is available to play videos."));
  }
  void play() override {
    ++plays;
    if (!isLoaded()) return;
    if (state() == State::ended) setPosition(0);
    setState(State::playing);
  }
  void pause() override {
    ++pauses;
    if (isLoaded()) setState(State::paused);
  }
  void seek(qint64 positionMs) override {
    seeks.append(positionMs);
    if (isLoaded()) setPosition(std::clamp<qint64>(positionMs, 0, duration()));
  }
  QWidget* videoView(QWidget* parent) override {
    if (!view_) view_ = new QWidget(parent);
    return view_;
  }

  // Scripted progress.
  void finishLoading(qint64 durationMs, double aspectRatio) {
    setDuration(durationMs);
    setAspectRatio(aspectRatio);
    setState(State::ready);
  }
  void failWith(const QString& text) { fail(text); }
  void buffer(bool buffering) { setBuffering(buffering); }
  void advanceTo(qint64 positionMs) { setPosition(positionMs); }
  void reachEnd() {
    setPosition(duration());
    setState(State::ended);
  }

 private:
  QPointer<QWidget> view_;
};

}  // namespace vorlix::test
