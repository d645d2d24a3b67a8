// The voice conversation page over a scripted controller: what each phase shows, the
// transcript, the buttons and composer, hanging up and reporting.
#include "app/features/chat/voice_conversation_page.h"

#include <QPlainTextEdit>

#include "app/core/json/json.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/platform/page_scaffold.h"
#include "tests/voice/voice_page_fixture.h"

namespace vorlix {
namespace {

using Phase = VoiceConversationPhase;
using test::StandInRequest;
using test::VoicePageTest;
using test::waitUntil;
namespace drive = test::drive;

QLabel* bubbleText(QWidget* bubble) {
  return bubble ? bubble->findChild<QLabel*>(QStringLiteral("voice-conversation-bubble-text")) : nullptr;
}

TEST_F(VoicePageTest, EachPhaseShowsItsLabelAndTheOrbMovesOnlyWhileTheAgentWorks) {
  VoiceConversationPage* page = openVoicePage();
  EXPECT_EQ(page->scaffold()->objectName(), QStringLiteral("voice-conversation-surface"));
  EXPECT_EQ(page->appBar()->title(), QStringLiteral("Voice conversation"));
  EXPECT_FALSE(page->appBar()->backButton()->isVisible());
  struct Case {
    Phase phase;
    const char* english;
    const char16_t* chinese;
    bool moving;
  };
  const Case cases[] = {
      {Phase::idle, "Connecting to the assistant…", u"正在连接助手…", false},
      {Phase::connecting, "Connecting to the assistant…", u"正在连接助手…", false},
      {Phase::listening, "Listening", u"正在听", true},
      {Phase::thinking, "Thinking", u"正在思考", true},
      {Phase::speaking, "Speaking", u"正在回答", true},
      {Phase::ended, "Conversation ended", u"对话已结束", false},
      {Phase::error, "Could not start the voice conversation", u"语音对话连接失败", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toString(c.phase).toStdString());
    scripted->setPhase(c.phase);
    EXPECT_EQ(page->statusLabel()->text(), QString::fromUtf8(c.english));
    EXPECT_EQ(voiceConversationStatusLabel(c.phase, true), QString::fromUtf16(c.chinese));
    EXPECT_FALSE(page->errorLabel()->isVisible());
    if (c.moving) {
      // The pulse runs: the orb grows and glows between its bounds.
      ASSERT_TRUE(waitUntil([&] { return page->orb()->scale() > 1.0; }));
      EXPECT_LE(page->orb()->scale(), 1.08);
      EXPECT_GT(page->orb()->glowOpacity(), 0.18);
      EXPECT_LE(page->orb()->glowOpacity(), 0.32 + 1e-9);
    } else {
      EXPECT_EQ(page->orb()->scale(), 1.0);
      EXPECT_EQ(page->orb()->glowOpacity(), 0.08);
    }
  }
}

TEST_F(VoicePageTest, AnErrorShowsItsLabelAndTheErrorTextInTheErrorColour) {
  VoiceConversationPage* page = openVoicePage();
  scripted->setPhase(Phase::error, QStringLiteral("Agent did not connect"));
  EXPECT_EQ(page->statusLabel()->text(), QStringLiteral("Could not start the voice conversation"));
  ASSERT_TRUE(page->errorLabel()->isVisible());
  EXPECT_EQ(page->errorLabel()->text(), QStringLiteral("Agent did not connect"));
  EXPECT_EQ(page->errorLabel()->palette().color(QPalette::WindowText), themeOf(page).colors.error);
  // The page stays open; the user leaves with the end button.
  EXPECT_TRUE(voicePageOpen());
}

TEST_F(VoicePageTest, TheFirstTurnReplacesTheHintAndTurnsSitOnTheirSides) {
  VoiceConversationPage* page = openVoicePage();
  ASSERT_TRUE(page->hintLabel()->isVisible());
  EXPECT_EQ(page->hintLabel()->text(),
            QStringLiteral("Start talking and the assistant will reply in real time. You can also type."));
  QColor faded = themeOf(page).colors.onSurface;
  faded.setAlphaF(0.56f);
  EXPECT_EQ(page->hintLabel()->palette().color(QPalette::WindowText), faded);

  scripted->addTurn(QStringLiteral("u1"), true, QStringLiteral("Hello drevik"));
  EXPECT_FALSE(page->hintLabel()->isVisible());
  scripted->addTurn(QStringLiteral("a1"), false, QStringLiteral("Hi, I am Drevik."));
  ASSERT_TRUE(waitUntil([&] { return page->bubble(QStringLiteral("a1")) && page->bubble(QStringLiteral("a1"))->isVisible(); }));
  QWidget* user = page->bubble(QStringLiteral("u1"));
  QWidget* agent = page->bubble(QStringLiteral("a1"));
  // The user's words as said, the agent's with the product name; newest at the bottom.
  EXPECT_EQ(bubbleText(user)->text(), QStringLiteral("Hello drevik"));
  EXPECT_EQ(bubbleText(agent)->text(), QStringLiteral("Hi, I am Vorlix."));
  QWidget* userBubble = user->findChild<QWidget*>(QStringLiteral("voice-conversation-bubble"));
  QWidget* agentBubble = agent->findChild<QWidget*>(QStringLiteral("voice-conversation-bubble"));
  // Once laid out: the agent's answer under the user's words, on the other side.
  ASSERT_TRUE(waitUntil([&] { return user->y() < agent->y() && userBubble->x() > agentBubble->x(); }));
  EXPECT_LE(agentBubble->maximumWidth(), VoiceConversationPage::kMaxBubbleWidth);
  // Only agent answers can be reported.
  EXPECT_EQ(user->findChild<ContentReportButton*>(), nullptr);
  EXPECT_NE(agent->findChild<ContentReportButton*>(), nullptr);
}

TEST_F(VoicePageTest, TheButtonsToggleMicrophoneAndKeyboardAndTheComposerSendsTrimmedText) {
  VoiceConversationPage* page = openVoicePage();
  EXPECT_EQ(page->muteButton()->toolTip(), QStringLiteral("Mute microphone"));
  EXPECT_EQ(page->keyboardButton()->toolTip(), QStringLiteral("Keyboard"));
  EXPECT_EQ(page->endButton()->toolTip(), QStringLiteral("End conversation"));
  EXPECT_TRUE(page->endButton()->isDestructive());
  EXPECT_EQ(page->endButton()->targetFill(), themeOf(page).colors.error);
  EXPECT_FALSE(page->composer()->isVisible());

  clickCentre(page->muteButton());
  ASSERT_TRUE(waitUntil([&] { return log->microphoneRequests == QList<bool>{false}; }));
  EXPECT_EQ(page->muteButton()->toolTip(), QStringLiteral("Unmute microphone"));

  clickCentre(page->keyboardButton());
  ASSERT_TRUE(waitUntil([&] { return page->composer()->isVisible(); }));
  EXPECT_TRUE(page->keyboardButton()->isHighlighted());
  EXPECT_EQ(page->keyboardButton()->targetFill(), themeOf(page).colors.primaryContainer);
  QPlainTextEdit* field = page->composerField();
  EXPECT_EQ(field->placeholderText(), QStringLiteral("Try speaking"));
  auto* send = page->composer()->findChild<QToolButton*>(QStringLiteral("voice-conversation-send"));
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->toolTip(), QStringLiteral("Send"));

  // Blanks send nothing and stay.
  drive::clickAndType(field, QStringLiteral("   "));
  clickCentre(send);
  EXPECT_EQ(field->toPlainText(), QStringLiteral("   "));
  EXPECT_TRUE(log->sentTexts.isEmpty());
  // Text goes trimmed, by the button or by Enter, and the field empties.
  drive::replaceText(field, QStringLiteral("  what time is it "));
  clickCentre(send);
  ASSERT_TRUE(waitUntil([&] { return log->sentTexts.size() == 1; }));
  EXPECT_EQ(log->sentTexts[0], QStringLiteral("what time is it"));
  EXPECT_TRUE(field->toPlainText().isEmpty());
  drive::clickAndType(field, QStringLiteral("thanks"));
  drive::key(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return log->sentTexts.size() == 2; }));
  EXPECT_EQ(log->sentTexts[1], QStringLiteral("thanks"));

  clickCentre(page->keyboardButton());
  ASSERT_TRUE(waitUntil([&] { return !page->composer()->isVisible(); }));
}

TEST_F(VoicePageTest, TwoEndPressesEndOnceAndPopOnce) {
  VoiceConversationPage* page = openVoicePage();
  scripted->setPhase(Phase::listening);
  scripted->holdEnd = true;
  clickCentre(page->endButton());
  auto* icon = page->appBar()->findChild<QToolButton*>(QStringLiteral("voice-conversation-hang-up"));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->toolTip(), QStringLiteral("End conversation"));
  clickCentre(icon);
  clickCentre(page->endButton());
  // Hanging up waits for the end: the page stays meanwhile.
  EXPECT_EQ(log->ends, 1);
  EXPECT_TRUE(voicePageOpen());
  scripted->endGate.complete();
  ASSERT_TRUE(waitUntil([&] { return log->destroyed; }));
  EXPECT_EQ(log->ends, 1);
  EXPECT_EQ(log->disposals, 1);
  // One pop: the page below is on top again.
  ASSERT_NE(navigator->currentRoute(), nullptr);
  EXPECT_EQ(navigator->currentRoute()->entry(), base.data());
}

TEST_F(VoicePageTest, AnEndedConversationClosesWithoutEndingAgain) {
  VoiceConversationPage* page = openVoicePage();
  scripted->setPhase(Phase::ended);
  clickCentre(page->endButton());
  ASSERT_TRUE(waitUntil([&] { return log->destroyed; }));
  EXPECT_EQ(log->ends, 0);
  EXPECT_EQ(navigator->currentRoute()->entry(), base.data());
}

TEST_F(VoicePageTest, AReportDuringAHangUpEndsOnceAndPopsOnce) {
  VoiceConversationPage* page = openVoicePage();
  scripted->setPhase(Phase::speaking);
  scripted->addTurn(QStringLiteral("a1"), false, QStringLiteral("The answer"));
  ASSERT_TRUE(waitUntil([&] { return page->bubble(QStringLiteral("a1"))->isVisible(); }));
  auto* report = page->bubble(QStringLiteral("a1"))->findChild<ContentReportButton*>();
  scripted->holdEnd = true;
  clickCentre(page->endButton());
  ASSERT_EQ(log->ends, 1);
  reportWith(report);
  ASSERT_TRUE(waitUntil([&] { return reportsSent() == 1; }));
  // The answer is hidden at once; the hang-up is the one already running.
  ASSERT_TRUE(waitUntil([&] { return page->bubble(QStringLiteral("a1"))->isHidden(); }));
  EXPECT_TRUE(voicePageOpen());
  scripted->endGate.complete();
  ASSERT_TRUE(waitUntil([&] { return log->destroyed; }));
  EXPECT_EQ(log->ends, 1);
  EXPECT_EQ(navigator->currentRoute()->entry(), base.data());
}

TEST_F(VoicePageTest, AnAnswerReportedFromItsBubbleHangsUp) {
  VoiceConversationPage* page = openVoicePage();
  scripted->setPhase(Phase::listening);
  scripted->addTurn(QStringLiteral("a1"), false, QStringLiteral("The answer"));
  ASSERT_TRUE(waitUntil([&] { return page->bubble(QStringLiteral("a1"))->isVisible(); }));
  reportWith(page->bubble(QStringLiteral("a1"))->findChild<ContentReportButton*>());
  ASSERT_TRUE(waitUntil([&] { return log->destroyed; }));
  EXPECT_EQ(log->ends, 1);
  const StandInRequest* sent = env.platform.server().lastRequest("POST", QStringLiteral("/api/content-reports"));
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->json["surface"], "voice_response");
  EXPECT_EQ(sent->json["reference"], "a1");
  EXPECT_EQ(sent->json["content"], "The answer");
  EXPECT_TRUE(reported->isKnownHidden(voiceReportTarget(VoiceConversationTurn{QStringLiteral("a1"), false,
                                                                                QStringLiteral("The answer")})
                                          .visibilityKeys()));
}

TEST_F(VoicePageTest, TheAppBarReportSendsTheTranscriptHidesEveryAnswerAndCloses) {
  VoiceConversationPage* page = openVoicePage();
  scripted->setPhase(Phase::listening);
  scripted->addTurn(QStringLiteral("u1"), true, QStringLiteral("Tell me a joke"));
  scripted->addTurn(QStringLiteral("a1"), false, QStringLiteral("Why did the chicken"));
  scripted->addTurn(QStringLiteral("a2"), false, QStringLiteral("cross the road?"));
  ASSERT_TRUE(waitUntil([&] { return page->bubble(QStringLiteral("a2"))->isVisible(); }));
  scripted->holdEnd = true;
  reportWith(page->reportButton());
  ASSERT_TRUE(waitUntil([&] { return log->ends == 1; }));
  // Every answer shown is hidden; the user's words stay until the page closes.
  EXPECT_TRUE(page->bubble(QStringLiteral("a1"))->isHidden());
  EXPECT_TRUE(page->bubble(QStringLiteral("a2"))->isHidden());
  EXPECT_FALSE(page->bubble(QStringLiteral("u1"))->isHidden());
  scripted->endGate.complete();
  ASSERT_TRUE(waitUntil([&] { return log->destroyed; }));

  const StandInRequest* sent = env.platform.server().lastRequest("POST", QStringLiteral("/api/content-reports"));
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->json["surface"], "voice_response");
  EXPECT_EQ(sent->json["reference"], "voice-session");
  const Json content = parseJson(QByteArray::fromStdString(sent->json["content"].get<std::string>()));
  EXPECT_EQ(encodeJson(content),
            QStringLiteral(R"({"transcript":[{"id":"a1","text":"Why did the chicken"},{"id":"a2","text":"cross the road?"}],)"
                           R"("note":"Live voice response; audio is not retained in this report."})"));
  const QStringList keys = voiceConversationReportTarget(
                               {VoiceConversationTurn{QStringLiteral("a1"), false, QStringLiteral("Why did the chicken")},
                                VoiceConversationTurn{QStringLiteral("a2"), false, QStringLiteral("cross the road?")}})
                               .extraVisibilityKeys();
  ASSERT_EQ(keys.size(), 2);
  EXPECT_TRUE(reported->isKnownHidden({keys[0]}));
  EXPECT_TRUE(reported->isKnownHidden({keys[1]}));
}

TEST_F(VoicePageTest, ClosingThePageAnyOtherWayDisposesTheController) {
  openVoicePage();
  navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return log->destroyed; }));
  EXPECT_EQ(log->disposals, 1);
  EXPECT_EQ(log->ends, 0);
}

TEST_F(VoicePageTest, ChineseStringsShowTheChineseTexts) {
  stringsScope->setStrings(chineseStrings);
  VoiceConversationPage* page = openVoicePage();
  EXPECT_EQ(page->appBar()->title(), QStringLiteral("语音对话"));
  EXPECT_EQ(page->hintLabel()->text(), QStringLiteral("开始说话，助手会实时回答。也可以打字补充。"));
  EXPECT_EQ(page->muteButton()->toolTip(), QStringLiteral("静音"));
  EXPECT_EQ(page->keyboardButton()->toolTip(), QStringLiteral("键盘"));
  EXPECT_EQ(page->endButton()->toolTip(), QStringLiteral("结束对话"));
  scripted->setPhase(Phase::listening);
  EXPECT_EQ(page->statusLabel()->text(), QStringLiteral("正在听"));
}

TEST_F(VoicePageTest, TheRoomsOwnErrorsFollowTheLanguageAndTheServersWordsStay) {
  struct Case {
    const char16_t* error;
    const char16_t* chinese;
  };
  const Case cases[] = {
      {u"The voice room's audio failed: Internal data stream error.", u"语音房间的音频出错：Internal data stream error."},
      {u"Lost the connection to the voice room.", u"与语音房间的连接已断开。"},
      {u"Room is full", u"Room is full"},
      {u"Agent did not connect", u"Agent did not connect"},
  };
  VoiceConversationPage* page = openVoicePage();
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.error).toStdString());
    stringsScope->setStrings(englishStrings);
    scripted->setPhase(Phase::error, QString::fromUtf16(c.error));
    ASSERT_TRUE(waitUntil([&] { return page->errorLabel()->text() == QString::fromUtf16(c.error); }));
    // A live switch re-says the shown error.
    stringsScope->setStrings(chineseStrings);
    ASSERT_TRUE(waitUntil([&] { return page->errorLabel()->text() == QString::fromUtf16(c.chinese); }))
        << page->errorLabel()->text().toStdString();
  }
}

}  // namespace
}  // namespace vorlix
