// Dictation into the composer with the desktop's own recogniser: a press of the voice button
// with a recording in place of the microphone, and what the button shows when recognition
// cannot start or the microphone fails.
#include <QFile>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/desktop_chat_composer.h"
#include "app/platform/speech/pocketsphinx_speech_recognizer.h"
#include "tests/composer/composer_fixture.h"
#include "tests/platform/speech_sources.h"

namespace vorlix {
namespace {

using test::waitUntil;
namespace drive = test::drive;

class ComposerDictationTest : public test::ComposerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::speechRecordingAvailable()) << "PocketSphinx's model and test data are missing: run scripts/setup";
    // Only the English model, whatever else this machine has installed.
    ASSERT_TRUE(models.isValid());
    ASSERT_TRUE(QFile::link(test::englishModelFolder(), models.filePath("en-us")));
    ComposerTest::SetUp();
  }

  ChatPageOptions options() override {
    ChatPageOptions o = ComposerTest::options();
    o.speech = recognizer;
    return o;
  }

  // The recogniser the next page dictates with.
  void useRecognizer(QString source, const CaptureDeviceList* devices) {
    PocketSphinxSetup setup;
    setup.modelRoot = models.path();
    setup.source = std::move(source);
    setup.devices = devices;
    // Earlier ones stay until the end: a closed page may not be gone yet.
    recognizers.push_back(std::make_unique<PocketSphinxSpeechRecognizer>(setup));
    recognizer = recognizers.back().get();
  }

  static QToolButton* voiceButton(ChatPage* page) { return page->composer()->voiceButton(); }

  QTemporaryDir models;
  FixedCaptureDeviceList noDevices;
  FixedCaptureDeviceList microphone{{QStringLiteral("ALC3246 Analog")}};
  std::vector<std::unique_ptr<PocketSphinxSpeechRecognizer>> recognizers;
  PocketSphinxSpeechRecognizer* recognizer = nullptr;
};

TEST_F(ComposerDictationTest, APressDictatesTheRecordingIntoTheComposerAndThePauseEndsListening) {
  useRecognizer(test::recordedUtteranceSource(), &noDevices);
  ChatPage* page = readyPage();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(voiceButton(page)->isVisible());
  click(voiceButton(page));
  EXPECT_TRUE(page->isListening() || composerText(page) == QStringLiteral("go forward ten meters"));
  ASSERT_TRUE(waitUntil([&] { return !page->isListening(); }, 30000));
  EXPECT_EQ(composerText(page), QStringLiteral("go forward ten meters"));
  EXPECT_FALSE(page->inlineError().has_value());
  // The dictated text is the composer's: the send button takes the voice button's place.
  EXPECT_FALSE(voiceButton(page)->isVisible());
  EXPECT_TRUE(page->composer()->sendButton()->isVisible());
}

TEST_F(ComposerDictationTest, ASecondPressStopsListening) {
  // Nothing is heard, so only the second press ends listening.
  useRecognizer(test::waitingMicrophoneSource(), &noDevices);
  ChatPage* page = readyPage();
  click(voiceButton(page));
  ASSERT_TRUE(waitUntil([&] { return page->isListening() && recognizer->isListening(); }, 10000));
  EXPECT_EQ(voiceButton(page)->toolTip(), QStringLiteral("Stop voice input"));
  click(voiceButton(page));
  ASSERT_TRUE(waitUntil([&] { return !page->isListening() && !recognizer->isListening(); }, 10000));
  EXPECT_FALSE(page->inlineError().has_value());
}

TEST_F(ComposerDictationTest, ALongPressWhileListeningEndsDictationAndOpensTheVoiceConversation) {
  useRecognizer(test::waitingMicrophoneSource(), &noDevices);
  int voicePagesBuilt = 0;
  ChatPageValues v = values();
  v.voiceConversationBuilder = [&](std::optional<QString>, QLocale, std::optional<QString>) -> QWidget* {
    ++voicePagesBuilt;
    auto* voice = new QWidget;
    voice->setObjectName(QStringLiteral("voice-conversation-stand-in"));
    return voice;
  };
  auto* page = new ChatPage(std::move(v), options());
  navigator->pushRoute(page);
  ASSERT_TRUE(settled(page));
  chooseModel(page, QStringLiteral("anthropic/claude-sonnet-4-5"));
  ASSERT_TRUE(waitUntil([&] { return page->selectedModelId() == QStringLiteral("anthropic/claude-sonnet-4-5"); }));
  click(voiceButton(page));
  ASSERT_TRUE(waitUntil([&] { return page->isListening() && recognizer->isListening(); }, 10000));
  drive::pressAndHold(voiceButton(page), 700);
  ASSERT_TRUE(waitUntil([&] { return voicePagesBuilt == 1; }, 10000));
  EXPECT_FALSE(page->isListening());
  EXPECT_FALSE(recognizer->isListening());
  // The release after the long press was no press of its own: dictation did not start again.
  test::pumpEvents(20);
  EXPECT_FALSE(recognizer->isListening());
}

TEST_F(ComposerDictationTest, WithoutAMicrophoneOrAModelForTheLanguageAPressShowsThatVoiceInputCouldNotStart) {
  struct Case {
    const char* name;
    bool hasMicrophone;
    const AppStrings* table;
    const char16_t* shown;
  };
  const Case cases[] = {
      {"no microphone", false, &englishStrings, u"Could not start voice input"},
      {"no Chinese model", true, &chineseStrings, u"无法启动语音输入"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useRecognizer(QString(), c.hasMicrophone ? &microphone : &noDevices);
    stringsScope->setStrings(*c.table);
    ChatPage* page = readyPage();
    click(voiceButton(page));
    ASSERT_TRUE(waitUntil([&] { return page->inlineError() == QString::fromUtf16(c.shown); }, 10000));
    EXPECT_FALSE(page->isListening());
    EXPECT_TRUE(page->inlineErrorText()->isVisible());
    EXPECT_FALSE(page->inlineErrorRetry()->isVisible());
    EXPECT_FALSE(recognizer->isListening());
    navigator->pop();
    test::pumpEvents(20);
  }
}

TEST_F(ComposerDictationTest, AFailingMicrophoneShowsItsErrorInlineAndEndsListening) {
  useRecognizer(test::missingRecordingSource(), &noDevices);
  ChatPage* page = readyPage();
  click(voiceButton(page));
  ASSERT_TRUE(waitUntil([&] { return page->inlineError().has_value(); }, 10000));
  EXPECT_TRUE(page->inlineError()->startsWith(QStringLiteral("The microphone could not be used")))
      << page->inlineError()->toStdString();
  EXPECT_FALSE(page->isListening());
  EXPECT_FALSE(page->inlineErrorRetry()->isVisible());
  EXPECT_TRUE(composerText(page).isEmpty());
  // The button starts dictation again.
  EXPECT_TRUE(voiceButton(page)->isVisible());
  EXPECT_TRUE(voiceButton(page)->isEnabled());
}

}  // namespace
}  // namespace vorlix
