#pragma once

#include <QLocale>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

namespace vorlix {

struct SpeechInitOptions {
  // Keeps recognition off Bluetooth audio devices (meaningful on phones only).
  bool avoidBluetoothDevices = true;
  // The interface's language: recognition is available only with a model for it.
  QLocale language;
};

struct SpeechListenOptions {
  bool partialResults = true;
  bool dictationMode = true;
  bool cancelOnError = true;
  bool onDevice = false;
  int sampleRate = 0;  // the facility's default
  bool autoPunctuation = false;
  bool hapticFeedback = false;
  int pauseForMs = 3000;
  int listenForMs = 60000;
  QString localeId;  // empty: the system's recognition language
};

// The platform's speech-to-text facility. One process-wide instance is shared by every
// dictation; each start replaces its listeners.
class SpeechRecognizer {
 public:
  using StatusListener = std::function<void(const QString& status)>;
  using ErrorListener = std::function<void(const QString& message)>;
  using ResultCallback = std::function<void(const QString& recognizedWords)>;

  virtual ~SpeechRecognizer() = default;

  // Answers whether recognition is available.
  virtual QCoro::Task<bool> initialize(SpeechInitOptions options) = 0;
  virtual void setStatusListener(StatusListener listener) = 0;
  virtual void setErrorListener(ErrorListener listener) = 0;
  virtual QCoro::Task<void> listen(ResultCallback onResult, SpeechListenOptions options) = 0;
  virtual QCoro::Task<void> stop() = 0;

  // The process-wide facility: offline recognition from the default microphone where the speech
  // module is installed beside the app (app/platform/speech/); elsewhere recognition is
  // reported as unavailable.
  static SpeechRecognizer& system();
};

}  // namespace vorlix
