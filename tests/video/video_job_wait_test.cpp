// Waiting for a video job against the stand-in (short poll interval, a test clock for the
// 30-minute limit), and the failure texts and keep rules as tables.
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/features/video/video_job_wait.h"
#include "app/features/video/video_page_rules.h"
#include "tests/support/test_clock.h"
#include "tests/video/video_fixture.h"

namespace vorlix {
namespace {

using test::StandInVideoJob;
using test::StandInVideoJobCourse;
using End = StandInVideoJobCourse::End;

// The pause handed to awaitVideoGeneration. It elapses in real time, while the 30-minute limit is
// read from the test clock, so a longer value would slow down these tests.
constexpr std::chrono::milliseconds kInterval{40};

class VideoJobWaitTest : public test::VideoFixture {
 protected:
  QString addJob(StandInVideoJobCourse course) {
    StandInVideoJob job;
    job.id = QStringLiteral("wait-%1").arg(video().jobs.size() + 1);
    job.orgId = orgId;
    job.model = QStringLiteral("demo-video");
    job.createdAt = QDateTime::currentDateTimeUtc();
    job.course = course;
    video().jobs.push_back(job);
    return job.id;
  }
  // The lambda reads current afresh each time it is called, so a test can flip the flag in the
  // middle of a wait. It holds this, so the task must end before the fixture does.
  QCoro::Task<VideoGenerationStatus> wait(const QString& id, bool chinese = false) {
    return video::awaitVideoGeneration(*service, id, [this] { return current; }, clock, kInterval, chinese);
  }
  // The failure the wait ends with, as the page's keep rule and message see it.
  struct Ending {
    QString message;
    // Empty when the failure carries no HTTP status, as at the time limit.
    std::optional<int> status;
    bool kept = false;
  };
  // Turns the exception into plain values a table can compare. Another exception type is not
  // caught here and fails the test; a wait that succeeds leaves "no failure" as the message.
  Ending endingOf(const QString& id, bool chinese = false) {
    Ending ending;
    try {
      test::await(wait(id, chinese), 20000);
      ending.message = QStringLiteral("no failure");
    } catch (const ApiRequestException& error) {
      ending.message = error.message();
      ending.status = error.statusCode();
      // current_exception() hands over the exception in flight with its real type. A copy made
      // through the base reference would lose it, and the rule treats a login failure unlike a
      // plain 401.
      ending.kept = video::shouldKeepPendingAfterError(true, std::current_exception());
      if (error.statusCode() == 422) {
        EXPECT_EQ(error.payload(), Json({{"terminal", true}}));
      }
    }
    return ending;
  }
  int polls(const QString& id) { return video().find(orgId, id)->polls; }

  test::TestClock clock;
  bool current = true;
};

TEST_F(VideoJobWaitTest, TheFirstStatusComesOneIntervalAfterTheStartAndPassingFailuresAreWaitedOut) {
  StandInVideoJobCourse course;
  course.runningPolls = 1;
  course.unavailablePolls = 3;
  const QString id = addJob(course);
  QElapsedTimer timer;
  timer.start();
  // -1 means no poll yet; the guard in the callback then keeps the first time and ignores the
  // later polls.
  qint64 firstPollAt = -1;
  video().onPoll = [&](const StandInVideoJob&) {
    if (firstPollAt < 0) firstPollAt = timer.elapsed();
  };
  const VideoGenerationStatus status = test::await(wait(id), 20000);
  EXPECT_EQ(status.status, "succeeded");
  ASSERT_EQ(status.results.size(), 1);
  // 40 ms less 5 of slack, so 35 ms passes. There is no upper bound, because a busy machine can
  // only make the poll later.
  EXPECT_GE(firstPollAt, kInterval.count() - 5);
  // Three 503s, one "running", then the end.
  EXPECT_EQ(polls(id), 5);
}

TEST_F(VideoJobWaitTest, HowAWaitEnds) {
  struct Case {
    const char* what;
    StandInVideoJobCourse course;
    bool chinese;
    const char* message;
    std::optional<int> status;
    bool kept;
  };
  // With runningPolls at 0 the first poll already brings the ending under test.
  auto course = [](End end, QString error = {}, bool noText = false) {
    StandInVideoJobCourse c;
    c.end = end;
    c.runningPolls = 0;
    c.error = std::move(error);
    c.noErrorText = noText;
    return c;
  };
  const Case cases[] = {
      {"404", course(End::notFound), false, "No such video job", 404, false},
      {"copyright", course(End::fail, QStringLiteral("The video provider rejected the generated audio for copyright reasons.")),
       false, "The video provider rejected the generated audio for copyright reasons. Select No audio and generate again.",
       422, false},
      {"copyright zh", course(End::fail, QStringLiteral("The video provider rejected the generated audio for copyright reasons.")),
       true, "视频服务因版权限制拒绝了生成的音频。请选择「无音轨」后重新生成。", 422, false},
      {"own text", course(End::fail, QStringLiteral("Prompt rejected")), false, "Prompt rejected", 422, false},
      {"no text", course(End::fail, QString(), true), false, "Video generation failed. Please try again.", 422, false},
  };
  for (const Case& c : cases) {
    const Ending ending = endingOf(addJob(c.course), c.chinese);
    EXPECT_EQ(ending.message, QString::fromUtf8(c.message)) << c.what;
    EXPECT_EQ(ending.status, c.status) << c.what;
    EXPECT_EQ(ending.kept, c.kept) << c.what;
  }
}

TEST_F(VideoJobWaitTest, ASucceededJobWithoutResultsIsWaitedForUntilThirtyMinutes) {
  StandInVideoJobCourse course;
  course.runningPolls = 0;
  course.withoutResults = true;
  const QString id = addJob(course);
  // Each poll moves the clock on by ten minutes: the fourth poll is past the limit.
  video().onPoll = [&](const StandInVideoJob&) { clock.advanceSeconds(600); };
  const Ending ending = endingOf(id);
  EXPECT_EQ(ending.message, "Video generation failed. Please try again.");
  // Running out of time says nothing about the job itself, which may still finish: there is no
  // status code, and the job stays pending.
  EXPECT_EQ(ending.status, std::nullopt);
  EXPECT_TRUE(ending.kept);
  // The clock reads 600, 1200, 1800 and 2400 seconds after the polls. At exactly 1800 one more
  // poll is still made, so the limit has to be passed, not just reached.
  EXPECT_EQ(polls(id), 4);
}

TEST_F(VideoJobWaitTest, ARefusedLoginKeepsTheJob) {
  StandInVideoJobCourse course;
  course.end = End::unauthorized;
  course.runningPolls = 0;
  const Ending ending = endingOf(addJob(course));
  EXPECT_EQ(ending.status, 401);
  // The rules below drop a plain 401, so this wait has to end with the login-required exception
  // type.
  EXPECT_TRUE(ending.kept);
}

TEST_F(VideoJobWaitTest, ASupersededFlowStopsWithTheGenericText) {
  StandInVideoJobCourse course;
  // The job has no ending of its own, so the flag is what stops the wait.
  course.end = End::never;
  const QString id = addJob(course);
  video().onPoll = [&](const StandInVideoJob&) { current = false; };
  const Ending ending = endingOf(id);
  EXPECT_EQ(ending.message, "Video generation failed. Please try again.");
  EXPECT_EQ(polls(id), 1);
}

TEST(VideoJobRulesTest, KeepRulesAndFailureTexts) {
  // The auto parameter keeps the concrete type, so make_exception_ptr stores the derived exception
  // and not its base.
  auto keep = [](auto error) { return video::shouldKeepPendingAfterError(true, std::make_exception_ptr(error)); };
  // With false as the first argument the job is dropped, although the same exception type is kept
  // with true further down.
  EXPECT_FALSE(video::shouldKeepPendingAfterError(false, std::make_exception_ptr(std::runtime_error("x"))));
  EXPECT_TRUE(keep(ApiRequestException(QStringLiteral("offline"))));
  EXPECT_TRUE(keep(ApiRequestException(QStringLiteral("slow"), 408)));
  EXPECT_TRUE(keep(ApiRequestException(QStringLiteral("busy"), 429)));
  EXPECT_TRUE(keep(ApiRequestException(QStringLiteral("down"), 503)));
  EXPECT_FALSE(keep(ApiRequestException(QStringLiteral("failed"), 422)));
  EXPECT_FALSE(keep(ApiRequestException(QStringLiteral("gone"), 404)));
  // Same code as the login case below, opposite answer: the exception type decides, not the
  // number.
  EXPECT_FALSE(keep(ApiRequestException(QStringLiteral("refused"), 401)));
  EXPECT_FALSE(keep(ApiBillingRequiredException(QStringLiteral("Billing required"), 402)));
  EXPECT_TRUE(keep(ApiLoginRequiredException(QStringLiteral("Login required"), 401)));
  EXPECT_TRUE(keep(std::runtime_error("anything else")));

  VideoGenerationStatus status;
  status.status = QStringLiteral("failed");
  EXPECT_EQ(video::videoFailureMessage(status, englishStrings), "Video generation failed. Please try again.");
  EXPECT_EQ(video::videoFailureMessage(status, chineseStrings), "视频生成失败，请重试。");
  status.error = QStringLiteral("Bad prompt");
  EXPECT_EQ(video::videoFailureMessage(status, englishStrings), "Bad prompt");
  status.error = QStringLiteral("The video provider rejected the generated audio for copyright reasons.");
  EXPECT_EQ(video::videoFailureMessage(status, englishStrings),
            "The video provider rejected the generated audio for copyright reasons. Select No audio and generate again.");

  test::TestClock clock;
  clock.setMicrosecondsSinceEpoch(1768467600123456);
  EXPECT_EQ(video::videoRequestId(clock), "mobile-video-1768467600123456");
}

TEST(VideoJobRulesTest, CueRanges) {
  // A missing end takes the start, and a missing start is 0. Values round to one decimal: 3060 ms
  // is 3.06 s and shows as 3.1, while 1249.9 ms stays just under the 1.25 tie and shows as 1.2.
  EXPECT_EQ(video::cueRangeLabel(Json({{"startMs", 0}, {"endMs", 2500}})), QStringLiteral("0.0s \u2013 2.5s"));
  EXPECT_EQ(video::cueRangeLabel(Json({{"startMs", 1200}})), QStringLiteral("1.2s \u2013 1.2s"));
  EXPECT_EQ(video::cueRangeLabel(Json({{"startMs", 1249.9}, {"endMs", 3060}})), QStringLiteral("1.2s \u2013 3.1s"));
  EXPECT_EQ(video::cueRangeLabel(Json::object()), QStringLiteral("0.0s \u2013 0.0s"));
}

}  // namespace
}  // namespace vorlix
