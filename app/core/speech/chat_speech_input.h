#pragma once

#include <QLocale>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

#include "app/core/speech/speech_recognizer.h"

namespace vorlix {

// Dictation into a text box over the shared speech facility. A dictation number guards every
// callback, so an earlier dictation's events never reach the owner after a newer start or a stop.
class SystemChatSpeechInput {
 public:
  explicit SystemChatSpeechInput(SpeechRecognizer& speech = SpeechRecognizer::system());
  ~SystemChatSpeechInput();

  struct Callbacks {
    std::function<void()> onDone;
    std::function<void(const QString& message)> onError;
    std::function<void(const QString& text)> onResult;
  };

  // True when listening has begun. False, without calling onError, when recognition is not
  // available or the dictation was superseded while the facility initialised.
  QCoro::Task<bool> start(Callbacks callbacks);
  QCoro::Task<void> stop();

  // The interface's language, whose recognition model a start asks for; by default the
  // system's.
  void setLanguage(const QLocale& language) { language_ = language; }

  int generation() const { return state_->generation; }

 private:
  struct State {
    int generation = 0;
  };
  SpeechRecognizer& speech_;
  QLocale language_;
  std::shared_ptr<State> state_;  // shared with callbacks that may outlive this object
};

}  // namespace vorlix
