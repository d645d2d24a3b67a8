#pragma once
// Offline dictation: PocketSphinx inside a GStreamer pipeline fed from the microphone. Part of
// the speech module (libvorlix_speech), which the app opens on the first dictation.

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

#include "app/platform/system/capture_devices.h"
#include "app/core/speech/speech_recognizer.h"

class QThreadPool;

namespace vorlix {

// The files of one PocketSphinx language: acoustic model folder, pronunciation dictionary and
// language model.
struct PocketSphinxModel {
  QString acousticModel;
  QString dictionary;
  QString languageModel;
};

struct PocketSphinxSetup {
  // One folder per language below it ("en-us", "zh-cn"), as Debian's model packages lay them.
  QString modelRoot = QStringLiteral("/usr/share/pocketsphinx/model");
  // Whether a microphone is there; null: the machine's own devices.
  const CaptureDeviceList* devices = nullptr;
  // The audio source as a GStreamer description; empty: the default microphone. A given source
  // stands in for the microphone, which then counts as present.
  QString source;
};

// The model for the interface's language below `root`: Chinese for a Chinese interface, English
// for any other (the interface has no third language). Nothing when it is not installed.
std::optional<PocketSphinxModel> findPocketSphinxModel(const QString& root, const QLocale& language);

// Recognition runs on GStreamer's threads; every listener and result callback is called on the
// thread this object lives on (the UI thread). Each result is the whole text recognised since
// listening began. Listening ends by itself after the pause or the longest listening time of the
// listen options, measured on the audio, with the status "done"; a failing microphone or
// pipeline ends it with an error text. stop() ends it without a status.
class PocketSphinxSpeechRecognizer : public QObject, public SpeechRecognizer {
  Q_OBJECT

 public:
  explicit PocketSphinxSpeechRecognizer(PocketSphinxSetup setup = {}, QObject* parent = nullptr);
  ~PocketSphinxSpeechRecognizer() override;

  QCoro::Task<bool> initialize(SpeechInitOptions options) override;
  void setStatusListener(StatusListener listener) override;
  void setErrorListener(ErrorListener listener) override;
  QCoro::Task<void> listen(ResultCallback onResult, SpeechListenOptions options) override;
  QCoro::Task<void> stop() override;

  bool isListening() const { return session_ != nullptr; }

  struct Session;

 private:
  void deliverResult(const std::shared_ptr<Session>& session, const QString& text);
  void finish(const std::shared_ptr<Session>& session, const QString& error);
  QCoro::Task<void> tearDown(std::shared_ptr<Session> session);

  PocketSphinxSetup setup_;
  QLocale language_;
  StatusListener statusListener_;
  ErrorListener errorListener_;
  std::unique_ptr<QThreadPool> pool_;
  std::shared_ptr<Session> session_;
  int sessions_ = 0;
};

}  // namespace vorlix
