/*
 * Drives SystemChatSpeechInput against a scripted recogniser and records what reaches its owner. A
 * start goes through initialize and then listen; the recogniser keeps the listeners it was given,
 * so a test can send results, statuses and errors by calling them directly. Recorded turns the
 * owner's three callbacks into a counter and two lists. The cases cover stopping before
 * initialisation ends, cleaning of texts, a dictation replaced by a newer one, and facilities that
 * are missing or fail.
 */
#include "app/core/speech/chat_speech_input.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTimer>

#include <stdexcept>

#include "app/core/async/shared_future.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

// A recogniser whose initialisation finishes when the test says so, and whose events the test
// sends by hand.
class ScriptedRecognizer : public SpeechRecognizer {
 public:
  bool available = true;
  bool throwOnListen = false;
  SharedPromise<void> initGate;
  bool holdInit = false;
  int listenCalls = 0;
  int stopCalls = 0;
  StatusListener status;
  ErrorListener error;
  ResultCallback result;
  // Every accepted listen adds its callback here, so a test can still call an old one after result
  // has been overwritten by the next dictation.
  std::vector<ResultCallback> allResults;

  QCoro::Task<bool> initialize(SpeechInitOptions) override {
    // Suspending here keeps start pending until the test completes initGate. Without holdInit the
    // gate is never awaited and initialisation runs straight through.
    if (holdInit) co_await initGate.future().wait();
    co_return available;
  }
  void setStatusListener(StatusListener l) override { status = std::move(l); }
  void setErrorListener(ErrorListener l) override { error = std::move(l); }
  QCoro::Task<void> listen(ResultCallback onResult, SpeechListenOptions options) override {
    ++listenCalls;
    // Checked inside the fake, so every test that gets as far as listening also pins these
    // options.
    EXPECT_EQ(options.pauseForMs, 3000);
    EXPECT_EQ(options.listenForMs, 60000);
    EXPECT_TRUE(options.partialResults);
    // Thrown inside a coroutine, so the exception travels in the returned task and surfaces where
    // it is awaited. It comes before the callback is stored, so a failed listen leaves result as
    // it was while listenCalls still counts it.
    if (throwOnListen) throw std::runtime_error("microphone busy");
    result = onResult;
    allResults.push_back(onResult);
    co_return;
  }
  QCoro::Task<void> stop() override {
    ++stopCalls;
    co_return;
  }
};

struct Recorded {
  int done = 0;
  QStringList errors;
  QStringList results;
  // The lambdas hold this, so a Recorded must stay at its address for as long as they may be
  // called.
  SystemChatSpeechInput::Callbacks callbacks() {
    return {[this] { ++done; }, [this](const QString& m) { errors << m; },
            [this](const QString& t) { results << t; }};
  }
};

TEST(ChatSpeechInputTest, StopDuringInitialisationAnswersFalseSilently) {
  ScriptedRecognizer speech;
  // Has to be set before start, because initialize looks at it once, on entry.
  speech.holdInit = true;
  SystemChatSpeechInput input(speech);
  Recorded rec;
  auto started = input.start(rec.callbacks());
  // The order is the point of the test: stop finishes while start is still waiting, and only then
  // is the gate opened. The resumed start must notice the stop and answer false without calling
  // listen.
  test::await(input.stop());
  speech.initGate.complete();
  EXPECT_FALSE(test::await(std::move(started)));
  EXPECT_EQ(speech.listenCalls, 0);
  EXPECT_EQ(rec.done + rec.errors.size() + rec.results.size(), 0);
}

TEST(ChatSpeechInputTest, ResultsStatusAndErrors) {
  ScriptedRecognizer speech;
  SystemChatSpeechInput input(speech);
  Recorded rec;
  ASSERT_TRUE(test::await(input.start(rec.callbacks())));
  speech.result("  hello ");
  speech.result("   ");  // blanks never reach the owner
  speech.result("hello world");
  // This status must not count as the end; done stays at 1 after both calls.
  speech.status("listening");
  speech.status("done");
  // A blank error still has to tell the owner something, so it becomes a general message, while "
  // no match " is just trimmed.
  speech.error("  ");
  speech.error(" no match ");
  EXPECT_EQ(rec.results, (QStringList{"hello", "hello world"}));
  EXPECT_EQ(rec.done, 1);
  EXPECT_EQ(rec.errors, (QStringList{"Speech recognition failed", "no match"}));
}

TEST(ChatSpeechInputTest, ALateResultOfASupersededDictationIsDropped) {
  ScriptedRecognizer speech;
  SystemChatSpeechInput input(speech);
  Recorded first, second;
  ASSERT_TRUE(test::await(input.start(first.callbacks())));
  test::await(input.stop());
  ASSERT_TRUE(test::await(input.start(second.callbacks())));
  // The first dictation's callback is called while the second one runs. The words must reach
  // neither owner: the first has stopped, and the second did not speak them.
  speech.allResults.front()("late words");
  speech.result("fresh words");
  EXPECT_TRUE(first.results.isEmpty());
  EXPECT_EQ(second.results, QStringList{"fresh words"});
  EXPECT_EQ(speech.stopCalls, 1);
}

TEST(ChatSpeechInputTest, UnavailableAndFailingFacilities) {
  ScriptedRecognizer speech;
  speech.available = false;
  SystemChatSpeechInput input(speech);
  Recorded rec;
  EXPECT_FALSE(test::await(input.start(rec.callbacks())));
  EXPECT_TRUE(rec.errors.isEmpty());  // the owner shows its own message

  speech.available = true;
  speech.throwOnListen = true;
  // The same input can be started again after a refusal. This time initialisation succeeds and
  // listen throws, so start answers false and the exception's text reaches the owner.
  EXPECT_FALSE(test::await(input.start(rec.callbacks())));
  ASSERT_EQ(rec.errors.size(), 1);
  EXPECT_TRUE(rec.errors.first().contains("microphone busy"));

  // This desktop has no dictation service.
  SystemChatSpeechInput system;
  Recorded sys;
  // With no recogniser passed in, start answers false without an error, just as for an unavailable
  // one.
  EXPECT_FALSE(test::await(system.start(sys.callbacks())));
  EXPECT_TRUE(sys.errors.isEmpty());
}

}  // namespace
}  // namespace vorlix
