// What the app opens the speech module for (app/core/speech/speech_recognizer.cpp).
#include "app/platform/speech/pocketsphinx_speech_recognizer.h"

extern "C" Q_DECL_EXPORT vorlix::SpeechRecognizer* vorlixSystemSpeechRecognizer() {
  // Process-wide and never destroyed: dictations of any page share it until the end.
  static auto* recognizer = new vorlix::PocketSphinxSpeechRecognizer();
  return recognizer;
}
