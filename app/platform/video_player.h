#pragma once
// The app's one video player seam: open a local media file, learn when it is loaded (its
// duration and picture shape known), play, pause, seek, and follow position, buffering,
// state and errors by signal. MultimediaVideoPlayer (app/media/) plays through Qt Multimedia
// (QMediaPlayer with QAudioOutput, pictures in a QVideoWidget); widget tests use
// tests/support's FakeVideoPlayer. The base class keeps the observable state, so both report
// changes the same way (a signal only when a value changes).

#include <QObject>
#include <QUrl>
#include <QString>

class QWidget;

namespace vorlix {

class VideoPlayer : public QObject {
  Q_OBJECT

 public:
  enum class State {
    empty,    // nothing opened
    loading,  // opened, not yet loaded
    ready,    // loaded, paused at the start or stopped
    playing,
    paused,
    ended,    // played to the end
    failed,   // see errorText()
  };
  Q_ENUM(State)

  explicit VideoPlayer(QObject* parent = nullptr);

  // Whether this machine can play at all (a media backend is present). When not, open() fails.
  virtual bool isAvailable() const = 0;
  // Opens a local file; the state goes to loading, then ready or failed.
  virtual void open(const QString& path) = 0;
  // Opens a network address (a loopback relay of the app's own); as open() otherwise. A player
  // without network sources fails.
  virtual void openUrl(const QUrl& url);
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void seek(qint64 positionMs) = 0;
  // The picture: a widget the player draws into, made once and owned by `parent`.
  virtual QWidget* videoView(QWidget* parent) = 0;

  State state() const { return state_; }
  bool isLoaded() const;  // ready, playing, paused or ended
  qint64 position() const { return position_; }
  qint64 duration() const { return duration_; }
  double aspectRatio() const { return aspectRatio_; }  // width / height; 0 until known
  bool isBuffering() const { return buffering_; }
  QString errorText() const { return errorText_; }

 signals:
  void stateChanged(vorlix::VideoPlayer::State state);
  void loaded();  // once per open, when the state first leaves loading for a loaded one
  void positionChanged(qint64 positionMs);
  void durationChanged(qint64 durationMs);
  void aspectRatioChanged(double aspectRatio);
  void bufferingChanged(bool buffering);
  void errorOccurred(const QString& text);

 protected:
  void setState(State state);
  void setPosition(qint64 positionMs);
  void setDuration(qint64 durationMs);
  void setAspectRatio(double aspectRatio);
  void setBuffering(bool buffering);
  // Moves to failed with the text.
  void fail(const QString& text);
  // Back to the values of a fresh open (loading, nothing known).
  void beginOpen();

 private:
  State state_ = State::empty;
  qint64 position_ = 0;
  qint64 duration_ = 0;
  double aspectRatio_ = 0;
  bool buffering_ = false;
  QString errorText_;
};

// The player over Qt Multimedia (MultimediaVideoPlayer, app/media/), from the media module that
// is opened the first time a player is made; a player that is not available (open() fails) when
// the module cannot be opened. Owned by `parent`.
VideoPlayer* createSystemVideoPlayer(QObject* parent = nullptr);

}  // namespace vorlix
