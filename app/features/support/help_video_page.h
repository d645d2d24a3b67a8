#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/features/support/support_models.h"
#include "app/features/support/web_vtt_parser.h"
#include "app/platform/video_player.h"

class QBoxLayout;
class QLabel;
class QSlider;
class QToolButton;

namespace vorlix {

class AppLifecycle;
class SupportService;

// A how-to video: the guide's recording (personal or organisation variant), played from the
// media cache after a download with the session's headers, with chapters and, in English, the
// captions of its WebVTT file under the picture.
class HelpVideoPage : public QWidget {
  Q_OBJECT
 public:
  using PlayerFactory = std::function<VideoPlayer*()>;
  // `players` makes each new player (Qt Multimedia when empty); `lifecycle` pauses playback
  // when the app leaves the foreground (none: never).
  HelpVideoPage(SupportService& service, HelpGuide guide, QString language, PlayerFactory players = {},
                AppLifecycle* lifecycle = nullptr, QWidget* parent = nullptr);
  ~HelpVideoPage() override;

  VideoPlayer* player() const { return player_; }
  const HelpRecording* recording() const { return recording_ ? &*recording_ : nullptr; }
  bool isLoading() const { return loading_; }
  bool hasError() const { return static_cast<bool>(error_); }
  QString captionText() const;
  bool hasCaptions() const { return !cues_.isEmpty(); }
  void chooseRecording(const QString& id);
  void seekTo(qint64 positionMs);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QCoro::Task<void> load();
  QCoro::Task<void> loadCaptions(int generation, QString captions);
  QCoro::Task<QString> localFile(QUrl uri);
  void release();
  void pause();
  void onRoutesChanged();
  void rebuildPlayerArea();
  void rebuildChapters();
  void updateControls();
  void placeColumns();

  SupportService& service_;
  HelpGuide guide_;
  QString language_;
  PlayerFactory players_;
  std::optional<HelpRecording> recording_;
  QPointer<VideoPlayer> player_;
  int generation_ = 0;
  bool loading_ = true;
  std::exception_ptr error_;
  QList<WebVttCue> cues_;
  std::unique_ptr<QTemporaryDir> downloads_;

  QBoxLayout* columns_ = nullptr;
  QWidget* playerArea_ = nullptr;
  QWidget* chaptersCard_ = nullptr;
  QPointer<QLabel> caption_;
  QPointer<QToolButton> playPause_;
  QPointer<QLabel> time_;
  QPointer<QSlider> progress_;
};

namespace help_detail {
// Whole minutes, ":", two-digit seconds (75 s gives "1:15", an hour "60:00").
QString videoTime(qint64 ms);
// "Personal account" for the id "personal", else "Organization account", in the language.
QString recordingLabel(const QString& id, const QString& language);
}  // namespace help_detail

}  // namespace vorlix
