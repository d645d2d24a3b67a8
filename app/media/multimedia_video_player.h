#pragma once
// The video player over Qt Multimedia, in the media module (libvorlix_media); the app makes it
// through createSystemVideoPlayer (app/platform/video_player.h), which opens the module on first
// use. Tests link the module and make it directly.

#include "app/platform/video_player.h"

namespace vorlix {

// The player over Qt Multimedia.
class MultimediaVideoPlayer final : public VideoPlayer {
  Q_OBJECT

 public:
  explicit MultimediaVideoPlayer(QObject* parent = nullptr);
  ~MultimediaVideoPlayer() override;

  bool isAvailable() const override;
  void open(const QString& path) override;
  void openUrl(const QUrl& url) override;
  void play() override;
  void pause() override;
  void seek(qint64 positionMs) override;
  QWidget* videoView(QWidget* parent) override;

 private:
  struct Parts;
  Parts* parts_;
};

}  // namespace vorlix
