#include "app/features/studio/shared/tovaro/tovaro_authoring_service.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <exception>
#include <memory>
#include <vector>

#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/net/cancel_token.h"
#include "app/features/studio/shared/tovaro/tovaro_service.h"
#include "app/platform/system/preferences.h"
#include "tests/history/history_fixture.h"
#include "tests/support/standin/tovaro_authoring_routes.h"
#include "tests/tovaroservice/tovaro_service_fixture.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::StandInRequest;
using test::StandInTovaroAuthoring;
using test::StandInTovaroChatReply;

// Keeps the events and the failure side by side, so a test can check that the frames before a
// fault were still delivered.
struct ChatOutcome {
  std::vector<Json> events;
  QString error;  // "format: ..." or the request failure's message; empty when it ended normally
};

// Takes the stream and the token by value, so both live in the coroutine's own frame across its
// suspensions. The outcome is declared outside the try block, which keeps the events gathered
// before an exception. Other exception types pass through to the caller.
QCoro::Task<ChatOutcome> collect(QCoro::AsyncGenerator<Json> stream, std::optional<CancelToken> cancelAfterFirst) {
  ChatOutcome outcome;
  try {
    auto it = co_await stream.begin();
    while (it != stream.end()) {
      outcome.events.push_back(*it);
      // Runs after each event, not just the first one; cancelling again changes nothing that the
      // tests look at.
      if (cancelAfterFirst) cancelAfterFirst->cancel();
      // Resumes the generator until its next event, its end or its failure, so an exception thrown
      // after the first event still lands in the handlers below.
      co_await ++it;
    }
  } catch (const FormatException& e) {
    outcome.error = QStringLiteral("format: ") + e.message();
  } catch (const ApiRequestException& e) {
    outcome.error = e.message();
  }
  co_return outcome;
}

class TovaroAuthoringServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.signIn();
    // A fatal failure inside signIn() returns from that function alone, so without this check the
    // setup would go on with a session that is not signed in.
    if (HasFatalFailure()) return;
    org = env.personalOrgId;
    // The parse time-out comes first and the jobs time-out second; swapping the two would still
    // compile.
    service = std::make_unique<TovaroAuthoringService>(*env.api, TovaroAuthoringTimings{parseTimeoutMs, jobTimeoutMs});
  }

  StandInTovaroAuthoring& authoring() { return env.platform.state().feature<StandInTovaroAuthoring>(); }
  test::StandInServer& server() { return env.platform.server(); }

  // Queues one scripted reply and then makes one request, so the reply is waiting before the
  // service asks for it. Cancelling works because the token given to the service and the copy
  // given to collect() act on the same cancellation.
  ChatOutcome chat(StandInTovaroChatReply reply, std::optional<CancelToken> cancel = std::nullopt) {
    authoring().chatReplies.push_back(std::move(reply));
    Json body = {{"session_id", "s-1"}, {"content", "Polish"}, {"model", "m-chat"}};
    // Waits for the whole stream here, so the local body outlives the coroutine that may still
    // refer to it.
    return test::await(collect(service->chat(org, body, cancel), cancel));
  }

  int parseTimeoutMs = 300000;
  int jobTimeoutMs = 35000;
  test::SignedInSession env;
  QString org;
  // Declared after env, so it is destroyed before the session whose api it was given.
  std::unique_ptr<TovaroAuthoringService> service;
};

// A body with every kind of frame: a comment, CR LF framing, a multi-line data, event names
// with blanks, characters of two, three and four bytes, an unnamed frame and "[DONE]".
QByteArray mixedBody() {
  // The last frame has no blank line after it, so the end of the body must complete it. The data
  // split over two lines is valid JSON only once both lines are joined.
  return QByteArray(": keep-alive\n\n"
                    "event:  progress \r\ndata:   {\"content\":\"读取\"}\r\n\r\n"
                    "event: delta\ndata: {\"content\":\"Hé \xF0\x9F\x8E\xAC\"}\n\n"
                    "event: reset\r\ndata: {}\r\n\r\n"
                    "event: delta\ndata: {\"content\":\n"
                    "data: \"第一集\"}\n\n"
                    "data: [1,2]\n\n"
                    "event: error\ndata: {\"error\":\"late\"}\n\n"
                    "data: [DONE]\n\n"
                    "event: done\ndata: {\"message\":{\"content\":\"第一集\",\"metadata\":{\"response_status\":\"completed\"}}}");
}

// What mixedBody() must turn into: the comment and "[DONE]" give no event, the event name is
// trimmed and stored in the object, and an unnamed frame is called "message". The array [1,2] has
// no fields to keep, so its event holds the name alone. An "error" event is passed on like the
// others and does not end the stream.
std::vector<Json> mixedEvents() {
  return {Json::parse(R"({"content":"读取","event":"progress"})"),
          Json::parse(R"({"content":"Hé 🎬","event":"delta"})"),
          Json::parse(R"({"event":"reset"})"),
          Json::parse(R"({"content":"第一集","event":"delta"})"),
          Json::parse(R"({"event":"message"})"),
          Json::parse(R"({"error":"late","event":"error"})"),
          Json::parse(R"({"message":{"content":"第一集","metadata":{"response_status":"completed"}},"event":"done"})")};
}

TEST_F(TovaroAuthoringServiceTest, ChatEventsAreTheSameWhereverTheBytesAreSplit) {
  // The uncut reply is checked first, so a failure in the loop points at the splitting and not at
  // the parsing itself.
  const QByteArray body = mixedBody();
  StandInTovaroChatReply whole;
  whole.body = body;
  const ChatOutcome once = chat(whole);
  EXPECT_EQ(once.error, QString());
  EXPECT_EQ(once.events, mixedEvents());

  // Every cut: inside each UTF-8 character, between each CR and LF, around every blank line.
  for (int cut = 1; cut < body.size(); ++cut) {
    StandInTovaroChatReply split;
    split.body = body;
    split.cuts = {cut};
    // The pause keeps the two pieces apart in time; without it they could arrive merged in one
    // read and the cut would test nothing.
    split.pieceDelayMs = 1;
    const ChatOutcome outcome = chat(split);
    ASSERT_EQ(outcome.error, QString()) << cut;
    ASSERT_EQ(outcome.events, mixedEvents()) << "cut at " << cut;
  }
  StandInTovaroChatReply bytes;
  bytes.body = body;
  // With one byte in each piece, a character of four bytes is spread over four pieces, which a
  // single cut cannot do.
  bytes.chunkBytes = 1;
  EXPECT_EQ(chat(bytes).events, mixedEvents());
}

TEST_F(TovaroAuthoringServiceTest, ChatSendsItsHeadersAndBody) {
  StandInTovaroChatReply reply;
  reply.body = "data: [DONE]\n\n";
  EXPECT_TRUE(chat(reply).events.empty());
  // The second request is there to compare its request id with the first one's.
  EXPECT_TRUE(chat(reply).events.empty());
  const std::vector<StandInRequest> sent = server().requestsTo("POST", QStringLiteral("/api/assistant/chat"));
  ASSERT_EQ(sent.size(), 2u);
  const StandInRequest& first = sent[0];
  EXPECT_EQ(first.header("x-org-id"), org.toUtf8());
  EXPECT_EQ(first.header("origin"), env.platform.baseUrl().toString().toUtf8());
  EXPECT_EQ(first.header("accept"), QByteArray("text/event-stream"));
  // A version 4 UUID in lower case: the third group starts with 4 and the fourth with 8, 9, a or
  // b.
  static const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  EXPECT_TRUE(uuid.match(QString::fromLatin1(first.header("x-client-request-id"))).hasMatch());
  EXPECT_NE(first.header("x-client-request-id"), sent[1].header("x-client-request-id"));
  // The helper's body holds the first three fields; the service adds execution_mode and
  // supports_rich_content itself.
  EXPECT_EQ(first.json, Json::parse(R"({"session_id":"s-1","content":"Polish","model":"m-chat",
                                        "execution_mode":"fast","supports_rich_content":false})"));
}

TEST_F(TovaroAuthoringServiceTest, APlainJsonReplyIsOneDoneEvent) {
  StandInTovaroChatReply reply;
  // Sends one JSON object in place of an event stream. Having no "event" field, it must come out
  // as "done" with its other fields untouched.
  reply.plainJson = true;
  reply.body = R"({"message":{"content":"Hi","metadata":{"response_status":"completed"}},"session_id":"s-1"})";
  const ChatOutcome outcome = chat(reply);
  ASSERT_EQ(outcome.events.size(), 1u);
  EXPECT_EQ(outcome.events[0],
            Json::parse(R"({"event":"done","message":{"content":"Hi","metadata":{"response_status":"completed"}},
                            "session_id":"s-1"})"));
  // An object that names its own event keeps that name, so an error in plain JSON is not mistaken
  // for a finished answer.
  reply.body = R"({"event":"error","error":"busy"})";
  EXPECT_EQ(chat(reply).events, std::vector<Json>{Json::parse(R"({"event":"error","error":"busy"})")});
}

TEST_F(TovaroAuthoringServiceTest, FramesWithoutDataGiveNothingAndMalformedOnesFailTheStream) {
  struct Case {
    const char* name;
    QByteArray body;
    std::size_t events;
    QString error;
  };
  // The first two bodies end normally without events. In the third, C3 opens a two-byte character
  // but 28 cannot continue it. In the fourth, E4 B8 are two bytes of a three-byte character, which
  // can be judged wrong only when the stream ends.
  const Case cases[] = {
      {"comments only", ": one\n: two\n\n: three", 0, QString()},
      {"an id and retry only", "id: 4\nretry: 100\n\n", 0, QString()},
      {"invalid UTF-8 after a frame", "data: {\"a\":1}\n\ndata: {\"b\":\"\xC3\x28\"}\n\n", 1,
       QStringLiteral("format: Invalid UTF-8 in event stream")},
      {"a cut character at the end", "data: {\"a\":1}\n\ndata: \xE4\xB8", 1,
       QStringLiteral("format: Invalid UTF-8 in event stream")},
      {"invalid JSON", "data: {\"a\":1}\n\ndata: {oops\n\n", 1, QStringLiteral("format: Invalid JSON in chat event")},
  };
  for (const Case& c : cases) {
    StandInTovaroChatReply reply;
    reply.body = c.body;
    // The first frame arrives in a piece of its own, before the bad bytes.
    if (c.events == 1) {
      // The first frame is 15 bytes long: 6 for "data: ", 7 for the object and 2 for the line
      // ends. The cut therefore falls exactly after its blank line.
      reply.cuts = {15};
      reply.pieceDelayMs = 5;
    }
    const ChatOutcome outcome = chat(reply);
    // Checked for failing bodies too: the good frame must have been handed over before the
    // exception.
    EXPECT_EQ(outcome.events.size(), c.events) << c.name;
    EXPECT_EQ(outcome.error, c.error) << c.name;
  }
}

TEST_F(TovaroAuthoringServiceTest, CancellingEndsTheStreamAndABrokenOneFails) {
  StandInTovaroChatReply open;
  open.body = "event: delta\ndata: {\"content\":\"a\"}\n\n";
  // The server leaves the connection open after the body, so the cancellation is what ends this
  // stream.
  open.keepOpen = true;
  CancelToken token;
  const ChatOutcome cancelled = chat(open, token);
  EXPECT_EQ(cancelled.events.size(), 1u);
  // A cancelled stream ends like a finished one, without an exception, so a caller that must tell
  // them apart has to look at its own token.
  EXPECT_EQ(cancelled.error, QString());

  StandInTovaroChatReply dropped;
  // One complete frame, then a second one that stops in the middle of its JSON. The connection
  // drops there, so the fragment must not become an event.
  dropped.body = "event: delta\ndata: {\"content\":\"a\"}\n\nevent: delta\ndata: {\"content\":";
  dropped.dropAtEnd = true;
  const ChatOutcome broken = chat(dropped);
  EXPECT_EQ(broken.events.size(), 1u);
  // Only the presence of a message is checked, as the wording of a network failure is not fixed
  // here.
  EXPECT_FALSE(broken.error.isEmpty());
}

TEST_F(TovaroAuthoringServiceTest, TheDefaultReplyAndTheHistoryOfItsConversation) {
  // Used when no reply is queued, which is why this test calls the service directly and not
  // through chat().
  authoring().defaultAnswer = QStringLiteral("第一集 新的开始");
  Json body = {{"session_id", "s-9"}, {"content", "写第一集"}, {"model", "m"}};
  const ChatOutcome outcome = test::await(collect(service->chat(org, body), std::nullopt));
  ASSERT_EQ(outcome.error, QString());
  QString text;
  for (const Json& event : outcome.events) {
    if (event["event"] == "delta") text += jsonToQString(event.value("content", Json()));
    // A reset throws away the text so far and the deltas after it start afresh; joining all the
    // deltas without this could give text that was withdrawn.
    if (event["event"] == "reset") text.clear();
  }
  EXPECT_EQ(text, QStringLiteral("第一集 新的开始"));
  EXPECT_EQ(outcome.events.back()["event"], "done");

  const Json history = test::await(service->chatHistory(org, QStringLiteral("s-9")));
  // The conversation holds the question first and the answer second, both stored by the one chat
  // call above.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["role"], "user");
  EXPECT_EQ(history[1]["content"], "第一集 新的开始");
  EXPECT_EQ(server().lastRequest("GET", QStringLiteral("/api/assistant/chat"))->queryValue(QStringLiteral("session_id")),
            QStringLiteral("s-9"));
}

// ---- import parse ------------------------------------------------------------------------

TEST_F(TovaroAuthoringServiceTest, AnActionGoesToTheJobsPathWithItsShorterTimeOut) {
  // The action is present but null, and the request still goes to the plain parse path: a null
  // counts as no action.
  const Json parsed = test::await(service->parseImport(
      org, {{"projectId", "p1"}, {"version", 3}, {"requestId", "r1"}, {"model", "m"},
            {"sections", {{"script", "===== 第1集：A =====\nOne"}, {"role", "Lin: hero"}}}, {"action", nullptr}}));
  // The heading line marks the episode and is not part of its script; in "Lin: hero" the name is
  // what stands before the colon.
  EXPECT_EQ(parsed["result"]["episodes"][0]["script"], "One");
  EXPECT_EQ(parsed["result"]["assets"]["role"][0]["name"], "Lin");
  EXPECT_EQ(server().countOf("POST", QStringLiteral("/api/studio/tovaro-web/import-parse")), 1);

  // A project without a job is not a failure: the reply has a "job" field that is null.
  const Json status = test::await(service->parseImport(org, {{"action", "status"}, {"projectId", "p1"}}));
  EXPECT_TRUE(status["job"].is_null());
  EXPECT_EQ(server().countOf("POST", QStringLiteral("/api/studio/tovaro-web/import-parse/jobs")), 1);

  // The time-outs: a silent jobs endpoint is given up on after the jobs time-out, not the parse one.
  service = std::make_unique<TovaroAuthoringService>(*env.api, TovaroAuthoringTimings{600000, 150});
  server().injectFault("POST", QStringLiteral("/api/studio/tovaro-web/import-parse/jobs"), test::StandInFault::stall());
  const test::Failure stalled = test::failureOf(service->parseImport(org, {{"action", "status"}, {"projectId", "p1"}}));
  EXPECT_EQ(stalled.kind, QStringLiteral("api"));
  // The same check with the values swapped, now for a request without an action.
  service = std::make_unique<TovaroAuthoringService>(*env.api, TovaroAuthoringTimings{150, 600000});
  server().injectFault("POST", QStringLiteral("/api/studio/tovaro-web/import-parse"), test::StandInFault::stall());
  const test::Failure parseStalled =
      test::failureOf(service->parseImport(org, {{"projectId", "p1"}, {"requestId", "r2"}}));
  EXPECT_EQ(parseStalled.kind, QStringLiteral("api"));
}

// ---- files -------------------------------------------------------------------------------

TEST_F(TovaroAuthoringServiceTest, ExtractTextChecksTheSizeBeforeSendingAndReadsTheReply) {
  // The sizes lie just outside both ends of the allowed range: empty, and one byte over the limit.
  for (qint64 size : {qint64(0), tovaro::kExtractMaxBytes + 1}) {
    const test::Failure refused =
        test::failureOf(service->extractText(org, QStringLiteral("big.txt"), QByteArray(size, 'a')));
    EXPECT_EQ(refused.message, QStringLiteral("Use a non-empty file up to 10 MB.")) << size;
  }
  // A count of zero shows that the refusals came from the client before a request was made.
  EXPECT_EQ(server().countOf("POST", QStringLiteral("/api/studio/tovaro-web/script-text")), 0);

  const TovaroExtraction plain = test::await(
      service->extractText(org, QStringLiteral("ep.txt"), QByteArray("===== 第1集 =====\nOne\n")));
  EXPECT_EQ(plain.kind, QStringLiteral("script"));
  // Text recognised as one kind comes back whole, heading included, with no sections; the sorted
  // file further down gives sections and no kind.
  EXPECT_TRUE(plain.sections.isEmpty());
  EXPECT_EQ(plain.text, QStringLiteral("===== 第1集 =====\nOne\n"));
  const StandInRequest* sent = server().lastRequest("POST", QStringLiteral("/api/studio/tovaro-web/script-text"));
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->field(QStringLiteral("detectKind")), QStringLiteral("1"));
  ASSERT_NE(sent->part(QStringLiteral("file")), nullptr);
  EXPECT_EQ(sent->part(QStringLiteral("file"))->filename, QStringLiteral("ep.txt"));
  EXPECT_EQ(sent->part(QStringLiteral("file"))->contentType, QByteArray("application/octet-stream"));
  EXPECT_EQ(sent->header("x-org-id"), org.toUtf8());

  // Each bracketed heading opens a section that runs to the next one. The pairs keep the file's
  // order, and the line end after each section's text is dropped.
  const TovaroExtraction sorted = test::await(service->extractText(
      org, QStringLiteral("all.md"), QByteArray("[role]\nLin: hero\n[scene]\nInn: old\n")));
  EXPECT_FALSE(sorted.kind.has_value());
  const QList<QPair<QString, QString>> expected = {{QStringLiteral("role"), QStringLiteral("Lin: hero")},
                                                  {QStringLiteral("scene"), QStringLiteral("Inn: old")}};
  EXPECT_EQ(sorted.sections, expected);

  // Four bytes of white space pass the size check, so this refusal is about the content and has a
  // message of its own.
  EXPECT_EQ(test::failureOf(service->extractText(org, QStringLiteral("blank.txt"), QByteArray(" \n\t "))).message,
            QStringLiteral("No readable text."));
}

TEST_F(TovaroAuthoringServiceTest, UploadImageChecksNameAndSizeAndGivesItsKey) {
  // The extension is in capitals and in its longer spelling, yet must be accepted and sent as
  // image/jpeg, while the name itself stays as given.
  const Json uploaded = test::await(service->uploadImage(org, QStringLiteral("LOOK.JPEG"), QByteArray("jpegbytes")));
  EXPECT_FALSE(uploaded["key"].get<std::string>().empty());
  EXPECT_EQ(uploaded["name"], "LOOK.JPEG");
  EXPECT_EQ(server().lastRequest("POST", QStringLiteral("/api/media/uploads"))->part(QStringLiteral("file"))->contentType,
            QByteArray("image/jpeg"));
  const QString key = jsonToQString(uploaded["key"]);
  // An unknown key is left out of the result rather than failing the call, so callers must expect
  // fewer entries than they asked for.
  const Json urls = test::await(service->imageUrls(org, {key, QStringLiteral("missing")}));
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_TRUE(jsonToQString(urls[key.toStdString()]).startsWith(env.platform.baseUrl().toString()));

  // The successful upload above is already counted, so the refusals are measured against this
  // number and not against zero.
  const int before = server().countOf("POST", QStringLiteral("/api/media/uploads"));
  // One fault in each case: a wrong type at a fine size, an empty file, and a file one byte over
  // the limit.
  for (const auto& [name, size] : std::vector<std::pair<QString, qint64>>{
           {QStringLiteral("a.gif"), 10}, {QStringLiteral("a.png"), 0}, {QStringLiteral("a.webp"), tovaro::kImageMaxBytes + 1}}) {
    EXPECT_EQ(test::failureOf(service->uploadImage(org, name, QByteArray(size, 'x'))).message,
              QStringLiteral("Use PNG, JPEG or WebP up to 20 MB."))
        << name.toStdString();
  }
  EXPECT_EQ(server().countOf("POST", QStringLiteral("/api/media/uploads")), before);

  // A reply that succeeds but carries no key must be refused, since the key is what imageUrls()
  // needs later.
  server().reply("POST", QStringLiteral("/api/media/uploads"), test::StandInReply::json({{"name", "x.png"}}));
  EXPECT_EQ(test::failureOf(service->uploadImage(org, QStringLiteral("x.png"), QByteArray("png"))).message,
            QStringLiteral("Invalid upload response."));
}

TEST_F(TovaroAuthoringServiceTest, TheProjectServiceGivesAnAuthoringClientOnTheSameApi) {
  MemoryPreferences preferences;
  TovaroService projects(*env.api, preferences);
  TovaroAuthoringService made = projects.authoring();
  const Json status = test::await(made.parseImport(org, {{"action", "status"}, {"projectId", "none"}}));
  // The presence of the field is enough to show that the request reached the server through the
  // session's api.
  EXPECT_TRUE(status.contains("job"));
}

}  // namespace
}  // namespace vorlix
