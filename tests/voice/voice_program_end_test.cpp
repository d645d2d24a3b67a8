// The program ends during a voice conversation: its end leaves the room and closes it on the
// platform, whether the page still holds the controller or has just let go of it.
#include <gtest/gtest.h>

#include "app/core/async/outside_work.h"
#include "app/features/chat/livekit_client_session.h"
#include "tests/voice/voice_fixture.h"

namespace vorlix {
namespace {

using test::await;
using test::FakeAgentVoiceSession;
using test::VoiceTest;
using test::waitUntil;

TEST_F(VoiceTest, TheProgramsEndLeavesAndClosesTheRoomOfAConversation) {
  struct Case {
    const char* name;
    bool pageLetGo;  // the page disposed and deleted the controller right before the end
  };
  for (const Case c : {Case{"page open", false}, Case{"page just closed", true}}) {
    SCOPED_TRACE(c.name);
    OutsideWork work;
    const int deletesBefore = deletes();
    const int endedBefore = static_cast<int>(voice().endedRooms.size());
    auto voiceController = controller();
    voiceController->endWithProgram(work);
    await(voiceController->start());
    std::shared_ptr<FakeAgentVoiceSession> fake = sessions.made.back();
    fake->addRemoteAudioTrack();
    fake->setAgentState(AgentState::listening);
    ASSERT_EQ(voiceController->phase(), VoiceConversationPhase::listening);
    EXPECT_EQ(work.unfinished(), QStringList{QStringLiteral("voice conversation")});

    if (c.pageLetGo) voiceController.reset();
    // Nothing has run yet: the end is what leaves and closes the room.
    const SharedFuture<void> ended = work.endAll();
    ASSERT_TRUE(waitUntil([&] { return ended.isFinished(); }, 5000));
    EXPECT_EQ(fake->ends, 1) << "the room was left";
    EXPECT_EQ(fake->disposals, 1);
    EXPECT_EQ(fake->fakeRoom().disposals, 1);
    EXPECT_EQ(deletes(), deletesBefore + 1) << "the room was closed on the platform";
    EXPECT_EQ(static_cast<int>(voice().endedRooms.size()), endedBefore + 1);
    if (voiceController) {
      EXPECT_EQ(voiceController->phase(), VoiceConversationPhase::ended);
    }
    EXPECT_TRUE(work.unfinished().isEmpty());
  }
}

TEST_F(VoiceTest, AConversationThatEndedLeavesNothingForTheProgramsEnd) {
  OutsideWork work;
  auto voiceController = controller();
  voiceController->endWithProgram(work);
  await(voiceController->start());
  await(voiceController->end());
  ASSERT_EQ(deletes(), 1);
  voiceController.reset();
  EXPECT_TRUE(work.unfinished().isEmpty());
  const SharedFuture<void> ended = work.endAll();
  EXPECT_TRUE(ended.isFinished());
  EXPECT_EQ(deletes(), 1);
}

}  // namespace
}  // namespace vorlix
