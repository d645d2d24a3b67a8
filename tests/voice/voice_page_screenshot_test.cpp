// The voice conversation page for a person to look at: listening with a short exchange and the
// composer open, in both themes, and a failed start in Chinese.
#include <gtest/gtest.h>

#include "tests/voice/voice_page_fixture.h"

namespace vorlix {
namespace {

using test::pumpEvents;
using test::waitUntil;
namespace drive = test::drive;

class VoicePageScreenshot : public test::VoicePageTest {
 protected:
  void save(const QString& name) {
    pumpEvents(60);
    const QImage shot = window->grab().toImage();
    const QString path = test::artifactsDir(QStringLiteral("voice")).filePath(name);
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
  }
};

TEST_F(VoicePageScreenshot, ListeningWithAnExchangeAndAFailedStart) {
  window->resize(900, 720);
  VoiceConversationPage* page = openVoicePage();
  scripted->setPhase(VoiceConversationPhase::listening);
  scripted->addTurn(QStringLiteral("u1"), true, QStringLiteral("What is on my calendar today?"));
  scripted->addTurn(QStringLiteral("a1"), false,
                    QStringLiteral("You have a design review at ten and lunch with Mia at half past twelve."));
  drive::click(page->keyboardButton());
  ASSERT_TRUE(waitUntil([&] { return page->composer()->isVisible() && page->bubble(QStringLiteral("a1"))->isVisible(); }));
  save(QStringLiteral("voice-listening-light.png"));
  theme.setBrightness(Brightness::dark);
  save(QStringLiteral("voice-listening-dark.png"));
  theme.setBrightness(Brightness::light);
  stringsScope->setStrings(chineseStrings);
  drive::click(page->keyboardButton());
  ASSERT_TRUE(waitUntil([&] { return !page->composer()->isVisible(); }));
  scripted->setPhase(VoiceConversationPhase::error, QStringLiteral("Agent did not connect"));
  save(QStringLiteral("voice-error-zh.png"));
}

}  // namespace
}  // namespace vorlix
