// The chat page's voice: dictation into the composer with a scripted recogniser, and the
// voice conversation opened from the voice button, with a scripted conversation and end to end
// over the platform's voice session and a scripted agent session.
#include <QToolButton>

#include "app/core/async/launch.h"
#include "app/core/speech/chat_speech_input.h"
#include "app/features/chat/chat_attachment_sheet.h"
#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/desktop_chat_composer.h"
#include "app/features/chat/livekit_client_session.h"
#include "app/features/chat/livekit_session.h"
#include "app/core/speech/speech_recognizer.h"
#include "tests/support/fake_agent_voice_session.h"
#include "tests/support/standin/agentic_routes.h"
#include "tests/support/standin/voice_routes.h"
#include "tests/voice/voice_page_fixture.h"

namespace vorlix {
namespace {

using test::await;
using test::waitUntil;
namespace drive = test::drive;

const QString kSessionPath = QStringLiteral("/api/livekit/session");
const QString kSonnet = QStringLiteral("anthropic/claude-sonnet-4-5");

// A recogniser whose events the test sends by hand.
class ScriptedRecognizer : public SpeechRecognizer {
 public:
  bool available = true;
  int listenCalls = 0;
  int stopCalls = 0;
  StatusListener status;
  ErrorListener error;
  ResultCallback result;

  QCoro::Task<bool> initialize(SpeechInitOptions) override { co_return available; }
  void setStatusListener(StatusListener l) override { status = std::move(l); }
  void setErrorListener(ErrorListener l) override { error = std::move(l); }
  QCoro::Task<void> listen(ResultCallback onResult, SpeechListenOptions) override {
    ++listenCalls;
    result = std::move(onResult);
    co_return;
  }
  QCoro::Task<void> stop() override {
    ++stopCalls;
    co_return;
  }
};

// What the chat page handed the voice-page builder.
struct BuilderCall {
  std::optional<QString> sessionId;
  QLocale locale;
  std::optional<QString> model;
};

class ChatVoiceTest : public test::VoicePageTest {
 protected:
  ChatPageOptions options() override {
    ChatPageOptions o = VoicePageTest::options();
    o.speech = &recognizer;
    return o;
  }

  // A chat page whose voice pages hold a scripted conversation.
  ChatPage* openChat(std::optional<QString> sessionId = std::nullopt) {
    ChatPageValues v = values(std::move(sessionId));
    v.voiceConversationBuilder = [this](std::optional<QString> id, QLocale locale,
                                        std::optional<QString> model) -> QWidget* {
      builderCalls.append(BuilderCall{id, locale, model});
      auto owned = std::make_unique<test::ScriptedVoiceController>(log);
      scripted = owned.get();
      auto* voice = new VoiceConversationPage(std::move(owned));
      voicePage = voice;
      return voice;
    };
    auto* page = new ChatPage(std::move(v), options());
    navigator->pushRoute(page);
    EXPECT_TRUE(settled(page));
    return page;
  }

  static DesktopChatComposer* field(ChatPage* page) { return page->composer()->composer(); }
  static QToolButton* voiceButton(ChatPage* page) { return page->composer()->voiceButton(); }

  // A press of the voice button, shown while the composer holds no text.
  void startDictation(ChatPage* page) {
    clickCentre(voiceButton(page));
    ASSERT_TRUE(waitUntil([&] { return page->isListening() && recognizer.result; }));
  }
  // Dictation behind text the composer already holds. The voice button is hidden while there is
  // text (the send button takes its place), so no press can start it then: the page's own action.
  void startDictationBehindText(ChatPage* page) {
    launch(page->toggleVoiceInput());
    ASSERT_TRUE(waitUntil([&] { return page->isListening() && recognizer.result; }));
  }
  // Opens the live voice conversation from the "+" sheet's row.
  void openVoiceFromSheet(ChatPage* page) {
    clickCentre(page->composer()->attachButton());
    auto* sheet = drive::waitFor<AttachmentSheet>(QStringLiteral("chat-page-attachment-sheet"));
    clickCentre(sheet->voiceConversationRow());
  }
  // Holds the voice button down past the long press, then lets go.
  void longPressVoice(ChatPage* page) {
    drive::pressAndHold(voiceButton(page), kLongPress);
  }
  static constexpr int kLongPress = 700;

  int historyLoads() { return env.countOf("GET", "/api/assistant/chat"); }

  ScriptedRecognizer recognizer;
  QList<BuilderCall> builderCalls;
};

// ---- dictation ---------------------------------------------------------------------------

TEST_F(ChatVoiceTest, DictationMergesBehindWhatTheComposerHeldAndEachResultReplacesTheLast) {
  ChatPage* page = openChat();
  drive::clickAndType(field(page), QStringLiteral("Hello   "));
  startDictationBehindText(page);
  EXPECT_EQ(page->speechBaseText(), QStringLiteral("Hello"));
  // While listening the send button is hidden and the voice button stops.
  EXPECT_FALSE(page->composer()->sendButton()->isVisible());
  ASSERT_TRUE(voiceButton(page)->isVisible());
  EXPECT_EQ(voiceButton(page)->toolTip(), QStringLiteral("Stop voice input"));

  recognizer.result(QStringLiteral("world"));
  EXPECT_EQ(field(page)->toPlainText(), QStringLiteral("Hello world"));
  EXPECT_EQ(field(page)->textCursor().position(), field(page)->toPlainText().size());
  recognizer.result(QStringLiteral("world again"));
  EXPECT_EQ(field(page)->toPlainText(), QStringLiteral("Hello world again"));
  // A blank result changes nothing.
  recognizer.result(QStringLiteral("   "));
  EXPECT_EQ(field(page)->toPlainText(), QStringLiteral("Hello world again"));

  // A second press stops; the dictated words stay and the send button returns.
  clickCentre(voiceButton(page));
  ASSERT_TRUE(waitUntil([&] { return !page->isListening(); }));
  EXPECT_EQ(recognizer.stopCalls, 1);
  EXPECT_EQ(field(page)->toPlainText(), QStringLiteral("Hello world again"));
  EXPECT_TRUE(page->composer()->sendButton()->isVisible());
  EXPECT_EQ(voiceButton(page)->toolTip(), QStringLiteral("Voice input"));
}

TEST_F(ChatVoiceTest, AnEmptyComposerGetsTheTranscriptAloneAndDoneEndsListening) {
  ChatPage* page = openChat();
  clickCentre(voiceButton(page));
  ASSERT_TRUE(waitUntil([&] { return page->isListening() && recognizer.result; }));
  recognizer.result(QStringLiteral("  good morning "));
  EXPECT_EQ(field(page)->toPlainText(), QStringLiteral("good morning"));
  recognizer.status(QStringLiteral("done"));
  EXPECT_FALSE(page->isListening());
  EXPECT_EQ(field(page)->toPlainText(), QStringLiteral("good morning"));
}

TEST_F(ChatVoiceTest, ARecogniserErrorShowsItsMessageAndEndsListening) {
  ChatPage* page = openChat();
  startDictation(page);
  recognizer.error(QStringLiteral("  microphone unplugged "));
  EXPECT_FALSE(page->isListening());
  ASSERT_TRUE(page->inlineErrorRow()->isVisible());
  EXPECT_EQ(page->inlineErrorText()->text(), QStringLiteral("microphone unplugged"));
  EXPECT_FALSE(page->inlineErrorRetry()->isVisible());
  // A message-less error names the failure.
  startDictation(page);
  EXPECT_FALSE(page->inlineErrorRow()->isVisible());
  recognizer.error(QString());
  EXPECT_EQ(page->inlineErrorText()->text(), QStringLiteral("Speech recognition failed"));
}

TEST_F(ChatVoiceTest, WithoutADictationServiceAPressShowsThatVoiceInputCouldNotStart) {
  struct Case {
    const AppStrings* table;
    const char16_t* shown;
  };
  const Case cases[] = {{&englishStrings, u"Could not start voice input"}, {&chineseStrings, u"无法启动语音输入"}};
  recognizer.available = false;
  ChatPage* page = openChat();
  for (const Case& c : cases) {
    stringsScope->setStrings(*c.table);
    clickCentre(voiceButton(page));
    ASSERT_TRUE(waitUntil([&] { return page->inlineError() == QString::fromUtf16(c.shown); }));
    EXPECT_FALSE(page->isListening());
    EXPECT_FALSE(page->canRetry());
    EXPECT_FALSE(page->inlineErrorRetry()->isVisible());
  }
  EXPECT_EQ(recognizer.listenCalls, 0);
}

TEST_F(ChatVoiceTest, SendingKeepsDictationRunningFromTheSameBase) {
  ChatPage* page = openChat();
  drive::clickAndType(field(page), QStringLiteral("Note:"));
  startDictationBehindText(page);
  recognizer.result(QStringLiteral("buy milk"));
  ASSERT_EQ(field(page)->toPlainText(), QStringLiteral("Note: buy milk"));
  drive::key(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return page->messages().size() == 2 && !page->isSending(); }));
  EXPECT_TRUE(page->isListening());
  EXPECT_EQ(page->speechBaseText(), QStringLiteral("Note:"));
  EXPECT_EQ(recognizer.stopCalls, 0);
}

TEST_F(ChatVoiceTest, ClosingThePageWhileListeningStopsDictation) {
  ChatPage* page = openChat();
  startDictation(page);
  page->deleteLater();
  ASSERT_TRUE(waitUntil([&] { return recognizer.stopCalls == 1; }));
}

// ---- the voice conversation's opener -----------------------------------------------------

TEST_F(ChatVoiceTest, TheFreeAutomaticModelIsRefusedWithAToastAndNoVoiceRequest) {
  ChatPage* page = openChat();
  ASSERT_EQ(page->selectedModelId(), QStringLiteral("vorlix-auto-free"));
  openVoiceFromSheet(page);
  ASSERT_TRUE(waitUntil([] { return AppToast::current() != nullptr; }));
  QWidget* toast = AppToast::current();
  EXPECT_EQ(toast->accessibleName(),
            QStringLiteral("Auto (Free) is unavailable for live voice. Select another model to continue."));
  EXPECT_TRUE(builderCalls.isEmpty());
  EXPECT_EQ(env.platform.server().countOf("POST", kSessionPath), 0);
  EXPECT_FALSE(page->isOpeningVoiceConversation());
}

TEST_F(ChatVoiceTest, APressWhileSendingDoesNothing) {
  env.chat().holdRepliesAfterFirstDelta = true;
  ChatPage* page = openChat();
  chooseModel(page, kSonnet);
  ASSERT_TRUE(waitUntil([&] { return page->selectedModelId() == kSonnet; }));
  drive::clickAndType(field(page), QStringLiteral("hello"));
  drive::key(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] {
    return page->messages().size() == 2 && page->messages()[1].content != QStringLiteral("Thinking...");
  }));
  ASSERT_TRUE(page->isSending());
  EXPECT_FALSE(voiceButton(page)->isVisible() && voiceButton(page)->isEnabled());
  // Neither a press of "+" (its sheet has the voice row) opens anything.
  EXPECT_FALSE(page->composer()->attachButton()->isEnabled());
  drive::click(page->composer()->attachButton());
  EXPECT_EQ(drive::find(QStringLiteral("chat-page-attachment-sheet")), nullptr);
  EXPECT_TRUE(builderCalls.isEmpty());
  env.chat().releaseHeldReplies();
  ASSERT_TRUE(waitUntil([&] { return !page->isSending(); }));
}

TEST_F(ChatVoiceTest, ALongPressOpensTheVoicePageAndBackFromALegacyConversationReloadsIt) {
  ChatPage* page = openChat(QStringLiteral("demo-1"));
  chooseModel(page, kSonnet);
  ASSERT_TRUE(waitUntil([&] { return page->selectedModelId() == kSonnet; }));
  startDictation(page);
  const int loadsBefore = historyLoads();
  longPressVoice(page);
  ASSERT_TRUE(waitUntil([&] { return voicePageOpen(); }));
  // Dictation ended first, and the release was no press of its own.
  EXPECT_FALSE(page->isListening());
  EXPECT_EQ(recognizer.stopCalls, 1);
  EXPECT_EQ(recognizer.listenCalls, 1);
  ASSERT_EQ(builderCalls.size(), 1);
  EXPECT_EQ(builderCalls[0].sessionId, QStringLiteral("demo-1"));
  EXPECT_EQ(builderCalls[0].locale, page->locale());
  EXPECT_EQ(builderCalls[0].model, kSonnet);
  // While the page is open a second opening does nothing.
  EXPECT_TRUE(page->isOpeningVoiceConversation());
  await(page->openVoiceConversation());
  EXPECT_EQ(builderCalls.size(), 1);

  clickCentre(voicePage->endButton());
  ASSERT_TRUE(waitUntil([&] { return !page->isOpeningVoiceConversation(); }));
  EXPECT_EQ(calls.conversationChanged, 1);
  EXPECT_EQ(historyLoads(), loadsBefore + 1);
  EXPECT_EQ(log->ends, 1);
  EXPECT_TRUE(log->destroyed);
}

TEST_F(ChatVoiceTest, TheAttachmentSheetsVoiceConversationRowOpensTheVoicePage) {
  ChatPage* page = openChat(QStringLiteral("demo-1"));
  chooseModel(page, kSonnet);
  ASSERT_TRUE(waitUntil([&] { return page->selectedModelId() == kSonnet; }));
  clickCentre(page->composer()->attachButton());
  AttachmentSheet* sheet = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (AttachmentSheet* candidate : window->findChildren<AttachmentSheet*>()) {
      if (candidate->isVisible()) sheet = candidate;
    }
    return sheet && sheet->voiceConversationRow()->isVisible();
  }));
  AttachmentActionTile* row = sheet->voiceConversationRow();
  EXPECT_EQ(row->objectName(), QStringLiteral("chat-page-voice-conversation"));
  EXPECT_EQ(row->title()->text(), QStringLiteral("Voice conversation"));
  EXPECT_EQ(row->subtitle()->text(), QStringLiteral("Talk with the assistant in a live voice session"));
  clickCentre(row);
  ASSERT_TRUE(waitUntil([&] { return voicePageOpen(); }));
  ASSERT_EQ(builderCalls.size(), 1);
  EXPECT_EQ(builderCalls[0].sessionId, QStringLiteral("demo-1"));
  clickCentre(voicePage->endButton());
  ASSERT_TRUE(waitUntil([&] { return !page->isOpeningVoiceConversation(); }));
}

TEST_F(ChatVoiceTest, BackFromAnAgenticConversationTheMessagesAreNotReloaded) {
  const QString labId = test::seedAgentLab(env.platform.state(), env.demo->id);
  await(env.session->loadProfile());
  await(env.session->switchOrg(labId));
  ASSERT_EQ(env.session->currentOrgId(), labId);
  auto& agentic = env.platform.state().feature<test::StandInAgenticData>();
  agentic.timing = test::StandInAgenticTiming{0, 0, 0, 0};
  test::StandInAgenticRoom& room = agentic.addRoom(env.platform.state(), labId, QStringLiteral("Room"), kSonnet);
  const QString id = QStringLiteral("agentic:") + room.roomId + QLatin1Char(':') + room.threadId;
  const QString messagesPath =
      QStringLiteral("/api/chat/groups/") + room.roomId + QStringLiteral("/threads/") + room.threadId + QStringLiteral("/messages");
  ChatPage* page = openChat(id);
  // The room's configuration is in: its session model is the selection.
  ASSERT_TRUE(waitUntil([&] {
    return page->configuration() && page->modelsRequested() && !page->isLoadingModels() &&
           !page->isLoadingMessages() && !page->isSending() && page->selectedModelId() == kSonnet;
  }));
  const int loadsBefore = env.platform.server().countOf("GET", messagesPath);
  ASSERT_GE(loadsBefore, 1);

  openVoiceFromSheet(page);
  ASSERT_TRUE(waitUntil([&] { return voicePageOpen(); }));
  EXPECT_EQ(builderCalls[0].sessionId, id);
  clickCentre(voicePage->endButton());
  ASSERT_TRUE(waitUntil([&] { return !page->isOpeningVoiceConversation(); }));
  EXPECT_EQ(calls.conversationChanged, 1);
  EXPECT_EQ(env.platform.server().countOf("GET", messagesPath), loadsBefore);
}

// ---- end to end --------------------------------------------------------------------------

TEST_F(ChatVoiceTest, ALongPressTalksWithTheAgentAndHangingUpClosesItsRoom) {
  LiveKitSessionService liveKit(env.api.get());
  test::FakeAgentVoiceSessions sessions;
  LiveKitVoiceConversationTimings timings;
  timings.agentConnectTimeout = std::chrono::seconds(5);
  timings.closeServerRoomTimeout = std::chrono::seconds(5);
  timings.startWaitTimeout = std::chrono::seconds(1);
  ChatPageValues v = values(QStringLiteral("demo-1"));
  v.voiceConversationBuilder = [&](std::optional<QString> id, QLocale locale, std::optional<QString> model) -> QWidget* {
    const QString tag = locale.name().replace(QLatin1Char('_'), QLatin1Char('-'));
    auto* voice = new VoiceConversationPage(
        createLiveKitVoiceConversationController(&liveKit, id, tag, model, sessions.factory(), timings));
    voicePage = voice;
    return voice;
  };
  auto* page = new ChatPage(std::move(v), options());
  navigator->pushRoute(page);
  ASSERT_TRUE(settled(page));
  chooseModel(page, kSonnet);
  ASSERT_TRUE(waitUntil([&] { return page->selectedModelId() == kSonnet; }));

  longPressVoice(page);
  ASSERT_TRUE(waitUntil([&] { return voicePageOpen(); }));

  // The platform brokers the room; the agent session joins it.
  ASSERT_TRUE(waitUntil([&] { return sessions.last() && sessions.last()->startFinished; }));
  auto& rooms = env.platform.state().feature<test::StandInVoiceData>();
  ASSERT_EQ(rooms.sessionRequests.size(), 1u);
  EXPECT_EQ(rooms.sessionRequests[0]["conversation_session_id"], "demo-1");
  EXPECT_EQ(rooms.sessionRequests[0]["model"], kSonnet.toStdString());
  ASSERT_EQ(rooms.issuedRooms.size(), 1);
  test::FakeAgentVoiceSession& agent = *sessions.last();
  agent.setAgentState(AgentState::listening);
  ASSERT_TRUE(waitUntil([&] { return voicePage->statusLabel()->text() == QStringLiteral("Listening"); }));
  agent.putMessage(QStringLiteral("m1"), AgentMessageContentKind::agentTranscript, QStringLiteral("Hello, how can I help?"));
  ASSERT_TRUE(waitUntil([&] { return voicePage->bubble(QStringLiteral("m1")) && voicePage->bubble(QStringLiteral("m1"))->isVisible(); }));
  EXPECT_FALSE(voicePage->hintLabel()->isVisible());

  clickCentre(voicePage->endButton());
  ASSERT_TRUE(waitUntil([&] { return !page->isOpeningVoiceConversation(); }));
  EXPECT_EQ(rooms.endedRooms, QStringList{rooms.issuedRooms[0]});
  EXPECT_EQ(env.platform.server().countOf("DELETE", kSessionPath), 1);
  EXPECT_EQ(navigator->currentRoute()->entry(), page);
}

}  // namespace
}  // namespace vorlix
