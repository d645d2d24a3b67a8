#include "app/core/speech/speech_recognizer.h"

#include "app/core/app_module.h"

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

SpeechRecognizer* openSpeechModule() {
#if defined(Q_OS_WIN)
  // The Windows build has no offline recogniser of its own.
  return nullptr;
#else
  using Maker = SpeechRecognizer* (*)();
  auto make = reinterpret_cast<Maker>(resolveAppModuleFunction("vorlix_speech", "vorlixSystemSpeechRecognizer"));
  return make ? make() : nullptr;
#endif
}

// Every chat page holds the facility from its start, but the module (GStreamer, PocketSphinx)
// is opened only when a dictation first asks whether recognition is available.
class ModuleSpeechRecognizer : public SpeechRecognizer {
 public:
  QCoro::Task<bool> initialize(SpeechInitOptions options) override { return target().initialize(std::move(options)); }
  void setStatusListener(StatusListener listener) override { target().setStatusListener(std::move(listener)); }
  void setErrorListener(ErrorListener listener) override { target().setErrorListener(std::move(listener)); }
  QCoro::Task<void> listen(ResultCallback onResult, SpeechListenOptions options) override {
    return target().listen(std::move(onResult), std::move(options));
  }
  // Nothing listens before the module is open.
  QCoro::Task<void> stop() override { return opened_ ? target().stop() : unavailable_.stop(); }

 private:
  SpeechRecognizer& target() {
    if (!opened_) {
      opened_ = true;
      module_ = openSpeechModule();
    }
    return module_ ? *module_ : unavailable_;
  }

  bool opened_ = false;
  SpeechRecognizer* module_ = nullptr;
  UnavailableSpeechRecognizer unavailable_;
};

}  // namespace

SpeechRecognizer& SpeechRecognizer::system() {
  static ModuleSpeechRecognizer recognizer;
  return recognizer;
}

}  // namespace vorlix
