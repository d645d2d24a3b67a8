#include "app/platform/system/speech_recognizer.h"

namespace vorlix {
namespace {

class UnavailableSpeechRecognizer : public SpeechRecognizer {
 public:
  QCoro::Task<bool> initialize(SpeechInitOptions) override { co_return false; }
  void setStatusListener(StatusListener) override {}
  void setErrorListener(ErrorListener) override {}
  QCoro::Task<void> listen(ResultCallback, SpeechListenOptions) override { co_return; }
  QCoro::Task<void> stop() override { co_return; }
};

}  // namespace

SpeechRecognizer& SpeechRecognizer::system() {
  static UnavailableSpeechRecognizer recognizer;
  return recognizer;
}

}  // namespace vorlix
