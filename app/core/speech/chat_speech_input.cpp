/*
 * Runs dictations over a shared recogniser and drops the events of superseded ones. start() raises
 * the generation number and remembers its value; the callbacks it installs compare that value with
 * the current one, so a newer start, a stop or the destructor silences them. They hold the state
 * by shared pointer, which keeps the comparison valid after the owner is gone.
 */
#include "app/core/speech/chat_speech_input.h"

#include "app/core/errors.h"

namespace vorlix {

SystemChatSpeechInput::SystemChatSpeechInput(SpeechRecognizer& speech)
    : speech_(speech), state_(std::make_shared<State>()) {}

SystemChatSpeechInput::~SystemChatSpeechInput() {
  // Anything still arriving for this owner is stale from now on.
  ++state_->generation;
}

QCoro::Task<bool> SystemChatSpeechInput::start(Callbacks callbacks) {
  // Everything needed from `this` is copied before the first co_await, since the owner may be
  // destroyed while the coroutine is suspended.
  auto state = state_;
  SpeechRecognizer& speech = speech_;
  const QLocale language = language_;
  const int dictation = ++state->generation;
  const auto current = [state, dictation] { return state->generation == dictation; };
  QString failure;
  try {
    // Arguments are named locals, not temporaries in the co_await expression: GCC 12 destroys
    // such temporaries' captures twice.
    SpeechInitOptions initOptions;
    initOptions.language = language;
    const bool available = co_await speech.initialize(initOptions);
    if (!available || !current()) co_return false;
    speech.setStatusListener([current, onDone = callbacks.onDone](const QString& status) {
      if (current() && status == QLatin1String("done") && onDone) onDone();
    });
    speech.setErrorListener([current, onError = callbacks.onError](const QString& message) {
      if (!current() || !onError) return;
      const QString trimmed = message.trimmed();
      onError(trimmed.isEmpty() ? QStringLiteral("Speech recognition failed") : trimmed);
    });
    SpeechRecognizer::ResultCallback onResult = [current, onResult = callbacks.onResult](
                                                    const QString& words) {
      const QString text = words.trimmed();
      if (current() && !text.isEmpty() && onResult) onResult(text);
    };
    const SpeechListenOptions listenOptions;
    co_await speech.listen(std::move(onResult), listenOptions);
    co_return true;
  } catch (...) {
    failure = describeCurrentException();
  }
  if (callbacks.onError) callbacks.onError(failure);
  co_return false;
}

QCoro::Task<void> SystemChatSpeechInput::stop() {
  // Raised before the recogniser is told to stop, so a "done" sent while it stops does not reach
  // onDone.
  ++state_->generation;
  return speech_.stop();
}

}  // namespace vorlix
