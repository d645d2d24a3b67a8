// Offline dictation through the real pipeline: a recorded utterance stands in for the
// microphone, PocketSphinx recognises it, and the dictation wrapper hears it as a chat page does.
#include "app/platform/speech/pocketsphinx_speech_recognizer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/core/speech/chat_speech_input.h"
#include "tests/platform/speech_sources.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

using test::await;
using test::waitUntil;

// What one dictation reported.
struct Heard {
  QStringList results;
  QStringList errors;
  int done = 0;

  SystemChatSpeechInput::Callbacks callbacks() {
    SystemChatSpeechInput::Callbacks c;
    c.onDone = [this] { ++done; };
    c.onError = [this](const QString& message) { errors << message; };
    c.onResult = [this](const QString& text) { results << text; };
    return c;
  }
};

class SpeechRecognizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::speechRecordingAvailable()) << "PocketSphinx's model and test data are missing: run scripts/setup";
  }
};

TEST_F(SpeechRecognizerTest, ARecordedUtteranceGrowsIntoItsWordsAndEndsWithDoneAfterThePause) {
  FixedCaptureDeviceList noDevices;
  PocketSphinxSetup setup;
  setup.devices = &noDevices;  // the recording stands in for the microphone
  setup.source = test::recordedUtteranceSource();
  PocketSphinxSpeechRecognizer recognizer(setup);
  SystemChatSpeechInput speech(recognizer);
  Heard heard;
  ASSERT_TRUE(await(speech.start(heard.callbacks())));
  ASSERT_TRUE(waitUntil([&] { return heard.done == 1 || !heard.errors.isEmpty(); }, 30000));
  EXPECT_TRUE(heard.errors.isEmpty()) << heard.errors.join(" | ").toStdString();
  ASSERT_GE(heard.results.size(), 3) << heard.results.join(" | ").toStdString();
  // Each result is the whole text so far: it starts small and ends in the utterance.
  EXPECT_LT(heard.results.first().size(), heard.results.last().size());
  EXPECT_EQ(heard.results.first(), QStringLiteral("go"));
  EXPECT_EQ(heard.results.last(), QStringLiteral("go forward ten meters"));
  EXPECT_FALSE(recognizer.isListening());
}

TEST_F(SpeechRecognizerTest, ListeningEndsWithDoneAtTheLongestListeningTime) {
  FixedCaptureDeviceList noDevices;
  PocketSphinxSetup setup;
  setup.devices = &noDevices;
  setup.source = test::endlessToneSource();
  PocketSphinxSpeechRecognizer recognizer(setup);
  int done = 0;
  QStringList errors;
  recognizer.setStatusListener([&](const QString& status) {
    if (status == QLatin1String("done")) ++done;
  });
  recognizer.setErrorListener([&](const QString& message) { errors << message; });
  SpeechListenOptions options;
  options.pauseForMs = 0;  // only the limit ends it
  options.listenForMs = 1500;
  await(recognizer.listen([](const QString&) {}, options));
  ASSERT_TRUE(waitUntil([&] { return done == 1 || !errors.isEmpty(); }, 30000));
  EXPECT_TRUE(errors.isEmpty()) << errors.join(" | ").toStdString();
  EXPECT_FALSE(recognizer.isListening());
}

TEST_F(SpeechRecognizerTest, AFailingMicrophoneEndsListeningWithItsErrorText) {
  FixedCaptureDeviceList noDevices;
  PocketSphinxSetup setup;
  setup.devices = &noDevices;
  setup.source = test::missingRecordingSource();
  PocketSphinxSpeechRecognizer recognizer(setup);
  SystemChatSpeechInput speech(recognizer);
  Heard heard;
  ASSERT_TRUE(await(speech.start(heard.callbacks())));
  ASSERT_TRUE(waitUntil([&] { return !heard.errors.isEmpty(); }, 30000));
  EXPECT_TRUE(heard.errors.first().startsWith(QStringLiteral("The microphone could not be used")))
      << heard.errors.first().toStdString();
  EXPECT_EQ(heard.done, 0);
  EXPECT_TRUE(heard.results.isEmpty());
  EXPECT_FALSE(recognizer.isListening());
}

TEST_F(SpeechRecognizerTest, AStoppedDictationHearsNothingMoreWhileTheNextOneRuns) {
  FixedCaptureDeviceList noDevices;
  PocketSphinxSetup setup;
  setup.devices = &noDevices;
  setup.source = test::recordedUtteranceSource();
  PocketSphinxSpeechRecognizer recognizer(setup);
  SystemChatSpeechInput speech(recognizer);
  Heard first;
  Heard second;
  ASSERT_TRUE(await(speech.start(first.callbacks())));
  await(speech.stop());
  EXPECT_FALSE(recognizer.isListening());
  ASSERT_TRUE(await(speech.start(second.callbacks())));
  ASSERT_TRUE(waitUntil([&] { return second.done == 1; }, 30000));
  EXPECT_EQ(second.results.last(), QStringLiteral("go forward ten meters"));
  EXPECT_TRUE(first.results.isEmpty());
  EXPECT_EQ(first.done, 0);
  EXPECT_TRUE(first.errors.isEmpty());
}

// Recognition is available only with a microphone and a model for the interface's language.
TEST_F(SpeechRecognizerTest, AvailabilityNeedsAMicrophoneAndAModelForTheLanguage) {
  QTemporaryDir models;
  ASSERT_TRUE(models.isValid());
  ASSERT_TRUE(QFile::link(test::englishModelFolder(), models.filePath("en-us")));
  const FixedCaptureDeviceList microphone({QStringLiteral("ALC3246 Analog")});
  const FixedCaptureDeviceList none;
  struct Case {
    const char* name;
    const CaptureDeviceList* devices;
    QLocale language;
    bool available;
  };
  const Case cases[] = {
      {"English with a microphone", &microphone, QLocale(QLocale::English, QLocale::UnitedStates), true},
      {"British English uses the English model", &microphone, QLocale(QLocale::English, QLocale::UnitedKingdom), true},
      {"no microphone", &none, QLocale(QLocale::English), false},
      {"Chinese without a Chinese model", &microphone, QLocale(QLocale::Chinese, QLocale::China), false},
  };
  for (const Case& c : cases) {
    PocketSphinxSetup setup;
    setup.modelRoot = models.path();
    setup.devices = c.devices;
    PocketSphinxSpeechRecognizer recognizer(setup);
    SpeechInitOptions options;
    options.language = c.language;
    EXPECT_EQ(await(recognizer.initialize(options)), c.available) << c.name;
  }
}

TEST(PocketSphinxModelTest, TheModelOfTheLanguageIsFoundWithItsWordModels) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  auto touch = [&](const QString& path) {
    QDir().mkpath(QFileInfo(root.filePath(path)).absolutePath());
    QFile file(root.filePath(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  };
  touch("en-us/en-us/mdef");
  touch("en-us/cmudict-en-us.dict");
  touch("en-us/en-us-phone.lm.bin");
  touch("en-us/en-us.lm.bin");
  touch("zh-cn/zh-cn/mdef");
  touch("zh-cn/zh_cn.dic");  // no language model: not usable

  const std::optional<PocketSphinxModel> english = findPocketSphinxModel(root.path(), QLocale(QLocale::English));
  ASSERT_TRUE(english.has_value());
  EXPECT_EQ(english->acousticModel, root.filePath("en-us/en-us"));
  EXPECT_EQ(english->dictionary, root.filePath("en-us/cmudict-en-us.dict"));
  EXPECT_EQ(english->languageModel, root.filePath("en-us/en-us.lm.bin"));
  EXPECT_FALSE(findPocketSphinxModel(root.path(), QLocale(QLocale::Chinese, QLocale::China)).has_value());

  touch("zh-cn/zh_cn.lm.bin");
  const std::optional<PocketSphinxModel> chinese = findPocketSphinxModel(root.path(), QLocale(QLocale::Chinese, QLocale::China));
  ASSERT_TRUE(chinese.has_value());
  EXPECT_EQ(chinese->languageModel, root.filePath("zh-cn/zh_cn.lm.bin"));
}

}  // namespace
}  // namespace vorlix
