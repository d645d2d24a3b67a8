// The voice page keeps what the person is doing while the agent talks: text typed into its
// composer arrives whole while transcripts and phases stream in, bubbles stay the same widgets
// as the transcript grows, and the page reads cleanly in both themes and languages.
#include <QPlainTextEdit>

#include "app/features/chat/voice_conversation_page.h"
#include "tests/support/refresh_storm.h"
#include "tests/support/screen_lint.h"
#include "tests/voice/voice_page_fixture.h"

namespace vorlix::test {
namespace {

class VoicePageStormTest : public VoicePageTest {};

TEST_F(VoicePageStormTest, TypingWhileTheAgentTalksKeepsEveryKeyAndEveryBubble) {
  VoiceConversationPage* page = openVoicePage();
  scripted->addTurn(QStringLiteral("u1"), true, QStringLiteral("Hello"));
  scripted->addTurn(QStringLiteral("a1"), false, QStringLiteral("Hi, how can I help?"));
  ASSERT_TRUE(waitUntil([&] { return page->bubble(QStringLiteral("a1")) != nullptr; }));
  QPointer<QWidget> firstAnswer(page->bubble(QStringLiteral("a1")));
  clickCentre(page->keyboardButton());
  ASSERT_TRUE(waitUntil([&] { return page->composer()->isVisible(); }));

  int tick = 0;
  const VoiceConversationPhase phases[] = {VoiceConversationPhase::listening, VoiceConversationPhase::thinking,
                                           VoiceConversationPhase::speaking};
  RefreshStorm storm;
  storm.field = page->composerField();
  storm.refresh = [&] {
    // Half the refreshes grow the agent's answer, the others change the phase.
    ++tick;
    if (tick % 2) {
      scripted->addTurn(QStringLiteral("a%1").arg(tick + 1), false, QStringLiteral("Part %1 of the answer.").arg(tick));
    } else {
      scripted->setPhase(phases[tick % 3]);
    }
  };
  storm.button = [&]() -> QWidget* { return page->muteButton(); };
  storm.buttonLanded = [&] { return !log->microphoneRequests.isEmpty(); };
  EXPECT_EQ(runRefreshStorm(storm), QStringList{});
  EXPECT_FALSE(firstAnswer.isNull()) << "a bubble was remade as the transcript grew";
  EXPECT_EQ(firstAnswer.data(), page->bubble(QStringLiteral("a1")));
}

TEST_F(VoicePageStormTest, ThePageReadsInBothThemesAndLanguages) {
  const struct {
    Brightness brightness;
    bool chinese;
  } ways[] = {{Brightness::light, false}, {Brightness::dark, false}, {Brightness::light, true}, {Brightness::dark, true}};
  VoiceConversationPage* page = openVoicePage();
  scripted->addTurn(QStringLiteral("u1"), true, QStringLiteral("What is on my calendar today?"));
  scripted->addTurn(QStringLiteral("a1"), false, QStringLiteral("You have two meetings this afternoon."));
  clickCentre(page->keyboardButton());
  ASSERT_TRUE(waitUntil([&] { return page->composer()->isVisible(); }));
  for (const auto& way : ways) {
    const QString name = QStringLiteral("%1 %2").arg(way.brightness == Brightness::dark ? "dark" : "light",
                                                    way.chinese ? "zh" : "en");
    SCOPED_TRACE(name.toStdString());
    theme.setBrightness(way.brightness);
    stringsScope->setStrings(way.chinese ? chineseStrings : englishStrings);
    drive::comeToRest(window.get());
    LintContext context;
    context.screen = QStringLiteral("voice-conversation");
    context.way = name;
    context.area = QStringLiteral("voice");
    context.content = page;
    context.contentOnly = true;
    context.chinese = way.chinese;
    QStringList problems;
    for (const LintFinding& f : lintScreen(window.get(), context)) {
      problems << f.widget + QStringLiteral(" [") + lintRuleName(f.rule) + QStringLiteral("] ") + f.detail;
    }
    EXPECT_EQ(problems, QStringList{});
  }
}

}  // namespace
}  // namespace vorlix::test
