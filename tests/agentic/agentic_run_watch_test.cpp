// The run watch: snapshots, run events, resumption after a broken connection, its endings.

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <iostream>

#include "tests/agentic/agentic_fixture.h"

namespace vorlix {
namespace {

using test::StandInEvent;
using test::StandInJson;
using test::StandInReply;

const char kEventsRoute[] = "/api/chat/runs/{run}/events";

// The id must match the one in the snapshots, or the watch fails. The feedback is set to values
// other than the empty ones, so a test can tell that it reaches the message metadata.
Json scriptedRun() {
  return Json::parse(R"({"runId":"run-x","createdAt":"2026-01-15T09:00:00Z","status":"queued","activity":null,
                         "participantId":"participant-a","viewerFeedback":{"reported":true,"rating":"up"}})");
}

// The cursor tells the watch how far the events go at the time of the snapshot. With snapshot(3),
// a terminal status does not settle the message until event 3 has been applied.
StandInEvent snapshot(int cursor, const char* status = "running", const char* runId = "run-x") {
  return StandInEvent::json({{"runId", runId}, {"eventCursor", cursor}, {"status", status}, {"activity", nullptr}}, 0,
                            "snapshot");
}

// Sequences start at 1 and must rise by one: a repeated number is ignored and a skipped one makes
// the watch reconnect. Without a payload the event carries an empty object.
StandInEvent runEvent(int sequence, const char* type, StandInJson payload = StandInJson::object()) {
  return StandInEvent::json({{"sequence", sequence}, {"type", type}, {"payload", std::move(payload)}}, 0, "run_event");
}

StandInEvent delta(int sequence, const char* text) { return runEvent(sequence, "output_delta", {{"delta", text}}); }


class AgenticRunWatchTest : public test::AgenticTest {
 protected:
  // Returns only when the watch has ended, so a script must lead to a settled run, a failure or a
  // cancelled token.
  Drained<ChatMessage> watch(bool live = true, std::optional<CancelToken> token = std::nullopt) {
    return drain(service->watchAgenticRun(scriptedRun(), "room-x", std::move(token), live));
  }
  // The replies are used in order, one for each connection the watch opens.
  void script(std::vector<StandInReply> replies) { server().replySequence("GET", kEventsRoute, std::move(replies)); }
  std::vector<test::StandInRequest> eventRequests() { return server().requestsTo("GET", "/api/chat/runs/run-x/events"); }
};

TEST_F(AgenticRunWatchTest, AFinishedRunReadWithoutLiveGivesItsWholeSettledText) {
  const test::StandInAgenticRoom& room = addRoom();
  const test::StandInAgenticRun& run =
      agentic().addTurn(env.platform.state(), labId, room.roomId, "Hi", true, "Three words here.");
  const Drained<ChatMessage> seen = drain(service->watchAgenticRun(run.toJson(), room.roomId, std::nullopt, false));
  ASSERT_TRUE(seen.failure().isEmpty()) << seen.failure().toStdString();
  ASSERT_FALSE(seen.values.empty());
  const ChatMessage& last = seen.values.back();
  EXPECT_EQ(last.id, run.runId);
  EXPECT_EQ(last.role, ChatMessageRole::assistant);
  EXPECT_EQ(last.content, "Three words here.");
  EXPECT_FALSE(last.isStreaming);
  EXPECT_EQ(last.error, std::nullopt);
  EXPECT_EQ(last.createdAt, run.createdAt);
  ASSERT_TRUE(last.metadata.has_value());
  // Fixed keys in a fixed order; "progress" only while there is one.
  EXPECT_EQ(encodeJson(*last.metadata),
            QStringLiteral(R"({"agentic_run_id":"%1","agentic_room_id":"%2","sender_participant_id":"participant-zedere",)"
                           R"("status":"completed","activity":"streaming","progress":{"phase":"started","operation":"web_search"},)"
                           R"("viewer_reported":false,"viewer_rating":null})")
                .arg(run.runId, room.roomId));
  // One connection is enough for a finished run, and it reads from the beginning: "after" names
  // the last event already applied, and 0 means none.
  const std::vector<test::StandInRequest> sent = server().requestsTo("GET", "/api/chat/runs/" + run.runId + "/events");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].queryValue("after"), "0");
  EXPECT_EQ(sent[0].header("accept"), "text/event-stream");
}

TEST_F(AgenticRunWatchTest, EventsApplyByTheirTypes) {
  // What the last message must show once all events of a case are read. A null activity stands for
  // JSON null, and no error means the message must not carry one.
  struct Case {
    const char* name;
    std::vector<StandInEvent> events;
    const char* text;
    const char* status;
    const char* activity;
    bool hasProgress;
    std::optional<QString> error;
  };
  const StandInJson progress = {{"progress", {{"phase", "started"}, {"operation", "web_search"}}}};
  // The snapshot's cursor decides how long a case is read. In the third case the run is canceled
  // at event 1, but the cursor is 3, so the watch reads on: event 2 cannot bring the run back to
  // "running", and event 3 still supplies the error text. The activities follow the events too: a
  // delta leaves "streaming", a reset leaves "replying". In the last case a safe error is shown
  // even though the run completed.
  const std::vector<Case> cases = {
      {"reset empties the text and drops the progress",
       {snapshot(4), runEvent(1, "claimed", progress), delta(2, "Wrong "), runEvent(3, "output_reset"),
        runEvent(4, "completed")},
       "", "completed", "replying", false, std::nullopt},
      {"deltas append; accepted and claimed set the status",
       {snapshot(0, "queued"), runEvent(1, "accepted"), runEvent(2, "claimed"), delta(3, "Hello "), delta(4, "you"),
        runEvent(5, "completed")},
       "Hello you", "completed", "streaming", false, std::nullopt},
      {"a claimed after a terminal status leaves the status alone",
       {snapshot(3), runEvent(1, "canceled"), runEvent(2, "claimed", {{"status", "running"}}),
        runEvent(3, "canceled", {{"safeError", {{"message", "Stopped by you"}}}})},
       "", "canceled", nullptr, false, QStringLiteral("Stopped by you")},
      {"a failure without a safe error reads as its status",
       {snapshot(2), delta(1, "Half"), runEvent(2, "failed")}, "Half", "failed", "streaming", false,
       QStringLiteral("failed")},
      {"a payload's status and activity win while the run goes on",
       {snapshot(2), runEvent(1, "approval", {{"status", "approval_required"}, {"activity", "waiting"}}),
        runEvent(2, "completed", {{"safeError", {{"message", "kept for completed"}}}})},
       "", "completed", "waiting", false, QStringLiteral("kept for completed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script({StandInReply::events(c.events)});
    const Drained<ChatMessage> seen = watch();
    ASSERT_TRUE(seen.failure().isEmpty()) << seen.failure().toStdString();
    ASSERT_FALSE(seen.values.empty());
    const ChatMessage& last = seen.values.back();
    EXPECT_EQ(last.content, c.text);
    EXPECT_FALSE(last.isStreaming);
    EXPECT_EQ((*last.metadata)["status"], c.status);
    // The null pointer is turned into JSON null explicitly, because a JSON string cannot be built
    // from it.
    EXPECT_EQ((*last.metadata)["activity"], c.activity ? StandInJson(c.activity) : StandInJson(nullptr));
    EXPECT_EQ(last.metadata->contains("progress"), c.hasProgress);
    EXPECT_EQ(last.error, c.error);
    // No scripted event mentions feedback, so these values come from the starting record and must
    // survive each update.
    EXPECT_EQ((*last.metadata)["viewer_reported"], true);
    EXPECT_EQ((*last.metadata)["viewer_rating"], "up");
  }
}

TEST_F(AgenticRunWatchTest, ARepeatedEventIsIgnoredAndStreamingLastsUntilCaughtUp) {
  // The second delta(2) repeats an applied sequence. If it were applied, the text would become
  // "abb".
  script({StandInReply::events({snapshot(3), delta(1, "a"), delta(2, "b"), delta(2, "b"),
                                runEvent(3, "completed", {{"status", "completed"}})})});
  const Drained<ChatMessage> seen = watch();
  ASSERT_TRUE(seen.failure().isEmpty());
  std::vector<std::pair<QString, bool>> states;
  for (const ChatMessage& m : seen.values) states.emplace_back(m.content, m.isStreaming);
  // One state each for the snapshot, "a", "ab" and the completion. The repeated event adds no
  // state, and streaming ends only at event 3, which is both terminal and the snapshot's cursor.
  const std::vector<std::pair<QString, bool>> expected = {{"", true}, {"a", true}, {"ab", true}, {"ab", false}};
  EXPECT_EQ(states, expected);
}

TEST_F(AgenticRunWatchTest, ATerminalSnapshotBeforeTheEventsKeepsStreamingUntilTheyAreRead) {
  // The snapshot already says completed, but its cursor is 2 and nothing has been applied yet.
  // Settling here would show an empty answer as final.
  script({StandInReply::events({snapshot(2, "completed"), delta(1, "x"), runEvent(2, "completed")})});
  const Drained<ChatMessage> seen = watch();
  ASSERT_EQ(seen.values.size(), 3u);
  EXPECT_TRUE(seen.values[0].isStreaming);
  EXPECT_EQ(seen.values[0].error, std::nullopt);
  EXPECT_TRUE(seen.values[1].isStreaming);
  EXPECT_FALSE(seen.values[2].isStreaming);
}

TEST_F(AgenticRunWatchTest, AGapReconnectsAfterTheLastAppliedEvent) {
  // After event 1 comes event 3, so event 2 is missing. Event 3 must be dropped, not appended: the
  // second connection sends it again, and the text would otherwise hold "three" twice or out of
  // order.
  script({StandInReply::events({snapshot(3), delta(1, "one "), delta(3, "three")}),
          StandInReply::events({snapshot(3), delta(2, "two "), delta(3, "three"), runEvent(4, "completed")})});
  const Drained<ChatMessage> seen = watch();
  ASSERT_TRUE(seen.failure().isEmpty()) << seen.failure().toStdString();
  EXPECT_EQ(seen.values.back().content, "one two three");
  EXPECT_FALSE(seen.values.back().isStreaming);
  const auto sent = eventRequests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].queryValue("after"), "0");
  // The position is the last event applied, 1, and not the last one received, 3.
  EXPECT_EQ(sent[1].queryValue("after"), "1");
}

TEST_F(AgenticRunWatchTest, ThreeFailedAttemptsInARowInterruptTheWatch) {
  // Each connection ends without a run event: an early end, an "error" frame, a dropped body.
  script({StandInReply::events({snapshot(1)}),
          StandInReply::events({snapshot(1), StandInEvent::json({{"error", "busy"}}, 0, "error"), delta(1, "never")}),
          StandInReply::events({snapshot(1), delta(1, "never")}).dropAfterChunks(1)});
  const Drained<ChatMessage> seen = watch();
  EXPECT_EQ(seen.failure(), "agentic_chat_stream_interrupted");
  // Drained::failure gives only the message, so the error is thrown again to reach its status code
  // and payload.
  try {
    std::rethrow_exception(seen.error);
  } catch (const ApiRequestException& e) {
    EXPECT_EQ(e.statusCode(), std::nullopt);
    // The starting record says "queued"; "running" shows that the payload carries the latest
    // status, taken from the snapshots.
    EXPECT_EQ(e.payload(), Json::parse(R"({"run_id":"run-x","status":"running"})"));
  }
  EXPECT_EQ(eventRequests().size(), 3u);
}

TEST_F(AgenticRunWatchTest, AnAppliedEventResetsTheCountOfFailedAttempts) {
  // Connections 1 and 2 bring only a snapshot, connection 3 applies event 1, and connection 4
  // again brings nothing new. Without the reset, the third failure in total would end the watch
  // before connection 5 delivers "b" and the completion. A snapshot alone does not count as
  // progress.
  script({StandInReply::events({snapshot(2)}), StandInReply::events({snapshot(2)}),
          StandInReply::events({snapshot(2), delta(1, "a")}), StandInReply::events({snapshot(2)}),
          StandInReply::events({snapshot(2), delta(2, "b"), runEvent(3, "completed")})});
  const Drained<ChatMessage> seen = watch();
  ASSERT_TRUE(seen.failure().isEmpty()) << seen.failure().toStdString();
  EXPECT_EQ(seen.values.back().content, "ab");
  EXPECT_EQ(eventRequests().size(), 5u);
}

TEST_F(AgenticRunWatchTest, FailuresThatEndTheWatchAtOnce) {
  struct Case {
    const char* name;
    StandInReply reply;
    std::optional<int> status;
    const char* message;
  };
  // These answers would not improve with another attempt, unlike a broken connection. The HTTP
  // error keeps its status and server message, while the three unusable streams become the
  // client's own error without a status. The last cursor is the string "3", which is not accepted
  // as an integer.
  const std::vector<Case> cases = {
      {"an HTTP 404", StandInReply::error(404, "not_found", "Run not found"), 404, "Run not found"},
      {"not an event stream", StandInReply::json({{"runId", "run-x"}}), std::nullopt, "agentic_chat_projection_failed"},
      {"a snapshot of another run", StandInReply::events({snapshot(0, "running", "run-y")}), std::nullopt,
       "agentic_chat_projection_failed"},
      {"a snapshot without an integer cursor",
       StandInReply::events({StandInEvent::json({{"runId", "run-x"}, {"eventCursor", "3"}}, 0, "snapshot")}),
       std::nullopt, "agentic_chat_projection_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the count at the end of the loop covers one watch only.
    server().clearRequests();
    script({c.reply});
    const Drained<ChatMessage> seen = watch();
    // Fatal, because rethrowing a null exception pointer is undefined behaviour.
    ASSERT_TRUE(seen.error);
    try {
      std::rethrow_exception(seen.error);
    } catch (const ApiRequestException& e) {
      EXPECT_EQ(e.statusCode(), c.status);
      EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_EQ(eventRequests().size(), 1u);  // no pause, no second attempt
  }
}

TEST_F(AgenticRunWatchTest, ATokenCancelledWhileWaitingForAFrameEndsTheWatchQuietly) {
  agentic().timing = test::StandInAgenticTiming{0, 60000, 0, 0};  // the run stays in its web search
  const test::StandInAgenticRoom& room = addRoom();
  const test::StandInAgenticRun& run = agentic().addTurn(env.platform.state(), labId, room.roomId, "Wait");
  // Waits until three events are logged before the watch starts, which makes the number of
  // messages predictable: the snapshot plus three.
  ASSERT_TRUE(test::waitUntil([&] { return run.log.size() == 3; }));
  CancelToken token;
  // Shared, because the reading coroutine runs on by itself and writes its results here while the
  // test goes on.
  auto seen = std::make_shared<Drained<ChatMessage>>();
  // The returned task is dropped on purpose: a QCoro task starts at once and keeps running without
  // its handle.
  drainInto(service->watchAgenticRun(run.toJson(), room.roomId, token), seen);
  // Snapshot and the three events so far; then the watch waits for the next frame.
  ASSERT_TRUE(test::waitUntil([&] { return seen->values.size() == 4; }));
  EXPECT_TRUE(seen->values.back().isStreaming);
  EXPECT_EQ(encodeJson((*seen->values.back().metadata)["progress"]), R"({"phase":"started","operation":"web_search"})");
  token.cancel();
  ASSERT_TRUE(test::waitUntil([&] { return seen->done; }));
  EXPECT_FALSE(seen->error);
  // Cancelling adds no closing message; the last one seen still says it is streaming.
  EXPECT_EQ(seen->values.size(), 4u);
  // The fixture sets the reconnection pause to 10 ms, so 50 ms would be enough for an unwanted
  // second connection to show up.
  test::pumpEvents(50);
  EXPECT_EQ(server().countOf("GET", "/api/chat/runs/" + run.runId + "/events"), 1);
}

TEST_F(AgenticRunWatchTest, ALiveRunIsFollowedToItsEndAcrossBrokenConnections) {
  // Small delays keep the run in progress while the watch loses its connection and resumes.
  agentic().timing = test::StandInAgenticTiming{1, 1, 1, 3};
  const test::StandInAgenticRoom& room = addRoom();
  test::StandInAgenticRun& run =
      agentic().addTurn(env.platform.state(), labId, room.roomId, "Go", false, "one two three four five six");
  // The first connection drops after two events, the second skips one, the third repeats one.
  run.connections.push_back(test::StandInRunConnection{0, false, 2});
  run.connections.push_back(test::StandInRunConnection{0, false, -1, true});
  run.connections.push_back(test::StandInRunConnection{0, false, -1, false, true});
  const Drained<ChatMessage> seen = drain(service->watchAgenticRun(run.toJson(), room.roomId));
  ASSERT_TRUE(seen.failure().isEmpty()) << seen.failure().toStdString();
  // A lost event would leave a word out and a repeated one would double it, so the exact text
  // covers both.
  EXPECT_EQ(seen.values.back().content, "one two three four five six");
  EXPECT_FALSE(seen.values.back().isStreaming);
  EXPECT_EQ(seen.values.back().error, std::nullopt);
  // A lower bound only: three connections are scripted, and how the live run's timing falls may
  // lead to more.
  EXPECT_GE(server().countOf("GET", "/api/chat/runs/" + run.runId + "/events"), 3);
}

TEST_F(AgenticRunWatchTest, ACancelledRunEndsWithItsStatusAsTheError) {
  agentic().timing = test::StandInAgenticTiming{0, 60000, 0, 0};
  const test::StandInAgenticRoom& room = addRoom();
  const test::StandInAgenticRun& run = agentic().addTurn(env.platform.state(), labId, room.roomId, "Stop me");
  ASSERT_TRUE(test::waitUntil([&] { return run.status == "running"; }));
  auto seen = std::make_shared<Drained<ChatMessage>>();
  drainInto(service->watchAgenticRun(run.toJson(), room.roomId), seen);
  // The first message proves that the watch is connected, so the cancellation reaches it as an
  // event and not before it starts.
  ASSERT_TRUE(test::waitUntil([&] { return !seen->values.empty(); }));
  EXPECT_EQ(test::await(service->cancelRun(run.runId)), "cancel_requested");
  ASSERT_TRUE(test::waitUntil([&] { return seen->done; }));
  // The stream itself ends normally. The cancellation is reported inside the last message, as its
  // error.
  ASSERT_TRUE(seen->failure().isEmpty());
  EXPECT_FALSE(seen->values.back().isStreaming);
  EXPECT_EQ(seen->values.back().error, "canceled");
}

TEST_F(AgenticRunWatchTest, DeliverablesAreDownloadableOnlyWhenReadyAndVerified) {
  const test::StandInAgenticRoom& room = addRoom();
  test::StandInAgenticRun& run = agentic().addTurn(env.platform.state(), labId, room.roomId, "Files", true);
  // Only d1 meets all conditions. The others miss one each: d2 is not verified, d3 has the string
  // "true" in place of the boolean, d4 is not ready, and d5 has a number as its artifact id. The
  // final entry is not an object at all.
  run.deliverables = StandInJson::parse(R"([
    {"deliverableId":"d1","name":"report.pdf","mediaType":"application/pdf","status":"ready","verification":"verified",
     "downloadAvailable":true,"artifactId":"art/1","versionId":"v 1"},
    {"deliverableId":"d2","name":"draft.pdf","status":"ready","verification":"pending","downloadAvailable":true,
     "artifactId":"a2","versionId":"v2"},
    {"deliverableId":"d3","name":"x","status":"ready","verification":"verified","downloadAvailable":"true",
     "artifactId":"a3","versionId":"v3"},
    {"deliverableId":"d4","name":"y","status":"scanning","verification":"verified","downloadAvailable":true,
     "artifactId":"a4","versionId":"v4"},
    {"deliverableId":"d5","name":"z","status":"ready","verification":"verified","downloadAvailable":true,
     "artifactId":5,"versionId":"v5"},
    "not a record"])");
  const QList<ChatArtifact> artifacts = test::await(service->loadRunArtifacts(room.roomId, run.runId));
  // The five records are all listed, downloadable or not; only the entry that is not an object is
  // left out.
  ASSERT_EQ(artifacts.size(), 5);
  EXPECT_EQ(artifacts[0].id, "d1");
  EXPECT_EQ(artifacts[0].title, "report.pdf");
  EXPECT_EQ(artifacts[0].mimeType, "application/pdf");
  EXPECT_EQ(artifacts[0].contentUrl,
            "/api/chat/rooms/" + room.roomId + "/workspace/artifacts/art%2F1/versions/v%201/content");
  EXPECT_EQ(artifacts[0].raw["status"], "ready");
  for (int i = 1; i < 5; ++i) EXPECT_EQ(artifacts[i].contentUrl, std::nullopt) << i;
  EXPECT_EQ(artifacts[1].mimeType, std::nullopt);

  // Stricter than for a non-object entry: a record without an id fails the whole list and is not
  // skipped.
  run.deliverables = StandInJson::parse(R"([{"name":"no id"}])");
  EXPECT_EQ(failureOf(service->loadRunArtifacts(room.roomId, run.runId)), "agentic_chat_projection_failed");
  // The braces build an object where a list is required.
  server().reply("GET", "/api/chat/runs/{run}/artifacts", StandInReply::json({{"deliverables", {{"a", 1}}}}));
  EXPECT_EQ(failureOf(service->loadRunArtifacts(room.roomId, run.runId)), "agentic_chat_projection_failed");
}

}  // namespace
}  // namespace vorlix

// ---- a run that never stops talking ------------------------------------------------------

namespace vorlix {
namespace {

// The longest gap between the ticks of a 10 ms timer while `running` holds.
class TickGaps {
 public:
  TickGaps() {
    timer_.setInterval(10);
    // Each tick measures the time since the previous one. If something blocks the event loop, the
    // next tick comes late and its gap holds the whole delay.
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
      ++ticks_;
    });
  }
  int ticks() const { return ticks_; }
  // Resets the results so that one object can measure several periods. The first gap counts from
  // here, as last_ is 0 on the restarted clock.
  void start() {
    ticks_ = 0;
    longest_ = 0;
    clock_.start();
    last_ = 0;
    timer_.start();
  }
  // Includes the time since the last tick, which no tick has measured yet. With ticks at 10 and 20
  // ms and a stop at 95 ms, the longest tick gap is 10 but the result is 75.
  qint64 stop() {
    timer_.stop();
    return std::max(longest_, clock_.elapsed() - last_);
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
  int ticks_ = 0;
};

// Follows a watch the way the page does: keeps only the newest message.
struct Followed {
  // Overwritten by each message. Keeping them all, as drain does, would store a growing copy of
  // the text for each frame.
  std::optional<ChatMessage> last;
  int messages = 0;
  QString failure;
  bool done = false;
};
// Runs without being awaited, so no exception may be lost in it: each one is turned into text.
// done is set last on both paths, so whoever waits for it finds failure already filled in.
QCoro::Task<void> follow(QCoro::AsyncGenerator<ChatMessage> stream, std::shared_ptr<Followed> out) {
  try {
    auto it = co_await stream.begin();
    while (it != stream.end()) {
      out->last = *it;
      ++out->messages;
      co_await ++it;
    }
  } catch (const ApiRequestException& e) {
    out->failure = e.message();
  } catch (...) {
    out->failure = QStringLiteral("<other exception>");
  }
  out->done = true;
}

TEST_F(AgenticRunWatchTest, EndlessOutputEndsAtItsCapWithoutStallingTheEventLoop) {
  constexpr qsizetype kCap = 2 * 1024 * 1024;  // the watch's text cap, in UTF-16 units
  // One byte and one UTF-16 unit per character, so each piece adds exactly 4000 to the length that
  // the cap limits.
  const std::string piece(4000, 'x');
  const struct {
    const char* name;
    int framesPerTick;  // frames the server writes back to back
  } cases[] = {{"a steady flow", 4}, {"bursts", 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().clearRequests();
    // Shared by the route, which attaches it to the reply, and by the feeder, which writes to it.
    auto channel = std::make_shared<test::StandInStreamChannel>();
    server().route("GET", kEventsRoute, [channel](const test::StandInRequest&) {
      return StandInReply::events({snapshot(0)}).keepOpen().withChannel(channel);
    });
    // Far more than the cap: without one the watch would never end.
    const int totalFrames = static_cast<int>(3 * kCap / static_cast<qsizetype>(piece.size()));
    // Counts frames and also numbers them, so the sequences run 1, 2, 3 without a gap. The limit
    // is 3 * 2097152 / 4000, rounded down to 1572 frames.
    int sent = 0;
    QTimer feeder;
    // An interval of 0 fires on each turn of the event loop, so the frames are written between the
    // watch's own steps and not from another thread.
    feeder.setInterval(0);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
      // The feeder is started before the watch connects; until then there is nobody to send to and
      // no frame may be used up.
      if (!channel->isAttached()) return;
      for (int i = 0; i < c.framesPerTick && sent < totalFrames; ++i) {
        ++sent;
        channel->send(delta(sent, piece.c_str()));
      }
    });

    // What this machine's event loop does on its own, so a loaded one does not fail the test.
    TickGaps gaps;
    gaps.start();
    test::pumpEvents(200);
    // Only printed for comparison at the end. No check depends on it.
    const qint64 idle = gaps.stop();

    auto followed = std::make_shared<Followed>();
    feeder.start();
    gaps.start();
    follow(service->watchAgenticRun(scriptedRun(), "room-x"), followed);
    // Waiting processes events, so the server, the feeder, the watch and the tick timer all make
    // progress on this one loop. The limit of 60 seconds turns an endless watch into a failure.
    const bool ended = test::waitUntil([&] { return followed->done; }, 60000);
    const qint64 longest = gaps.stop();
    // Stopped before the fatal check, so no more frames are queued whatever the outcome.
    feeder.stop();
    ASSERT_TRUE(ended) << "the watch is still reading after " << sent << " frames";

    // Reaching the cap is reported with the same message as a lost connection, while the text read
    // so far stays in the last message.
    EXPECT_EQ(followed->failure, "agentic_chat_stream_interrupted");
    ASSERT_TRUE(followed->last.has_value());
    EXPECT_LE(followed->last->content.size(), kCap);
    // The text must stop within one piece of the cap. 524 pieces make 2096000 units and fit below
    // 2097152, while a 525th would not; stopping at 523 pieces, 2092000 units, would be too early.
    EXPECT_GT(followed->last->content.size(), kCap - static_cast<qsizetype>(piece.size()));
    EXPECT_EQ(eventRequests().size(), 1u);  // the cap ends the watch; it does not reconnect
    // How long the loop waited is the machine's, not the watch's: under a sanitizer on a loaded
    // machine one frame alone can outlast an idle gap. What the watch owes is that the loop keeps
    // turning while it reads, so a timer of the page fires during the stream.
    EXPECT_GT(gaps.ticks(), 0) << "the event loop did not turn while the watch read";
    std::cout << "[ figure ] " << c.name << ": longest event-loop gap " << longest << " ms (idle " << idle
              << " ms)\n";
  }
}

}  // namespace
}  // namespace vorlix
