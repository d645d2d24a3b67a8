#include "tests/support/stand_in_server.h"
#include "tests/support/test_helpers.h"

#include <QElapsedTimer>
#include <QTimeZone>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace vorlix::test {
namespace {

class StandInServerTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs against a server
  // that isn't listening.
  void SetUp() override { ASSERT_TRUE(server.start()); }

  QNetworkReply* get(const QString& path, QList<QPair<QByteArray, QByteArray>> headers = {}) {
    QNetworkRequest request(server.url(path));
    for (const auto& h : headers) request.setRawHeader(h.first, h.second);
    return track(network.get(request));
  }

  QNetworkReply* postJson(const QString& path, const QByteArray& body) {
    QNetworkRequest request(server.url(path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    return track(network.post(request, body));
  }

  // Takes ownership of the reply and hands the same pointer back, so calls can be wrapped in
  // place. The reply stays valid until the fixture is destroyed, and a test must not delete it
  // itself.
  QNetworkReply* track(QNetworkReply* reply) {
    replies.emplace_back(reply);
    return reply;
  }

  // Returns false on timeout. Callers assert on it, because status, error and body are only final
  // once the reply has finished.
  static bool finish(QNetworkReply* reply, int timeoutMs = 5000) {
    return waitUntil([reply] { return reply->isFinished(); }, timeoutMs);
  }

  // Gives 0 when no status line arrived, since the attribute is then an invalid QVariant.
  static int status(QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  }

  // The order of these three members matters. They are destroyed in reverse, so the replies go
  // first, then the manager, then the server. The manager is the parent of its replies and would
  // delete them itself if it went first, leaving the unique_ptrs to delete them again.
  StandInServer server;
  QNetworkAccessManager network;
  std::vector<std::unique_ptr<QNetworkReply>> replies;
};

TEST_F(StandInServerTest, RoutesWithParametersAndRecordsWhatArrived) {
  server.route("POST", "/api/items/{id}/notes", [](const StandInRequest& r) {
    return StandInReply::json({{"id", r.pathParameter("id").toStdString()},
                               {"title", r.json.value("title", "")},
                               {"page", r.queryValue("page").toStdString()}},
                              201);
  });
  // The escapes test decoding on both sides of the question mark: a%20b must match {id} as "a b",
  // and the %26 in q must become part of the value "x&y" instead of splitting the query.
  QNetworkRequest request(server.url("/api/items/a%20b/notes?page=2&q=x%26y"));
  request.setRawHeader("X-Org-Id", "org-1");
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  QNetworkReply* reply = track(network.post(request, R"({"title":"hello"})"));
  ASSERT_TRUE(finish(reply));
  EXPECT_EQ(status(reply), 201);
  const auto body = StandInJson::parse(reply->readAll().toStdString());
  EXPECT_EQ(body["id"], "a b");
  EXPECT_EQ(body["title"], "hello");
  EXPECT_EQ(body["page"], "2");

  // The lookup takes the decoded path, without the query.
  const StandInRequest* seen = server.lastRequest("POST", "/api/items/a b/notes");
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->header("x-org-id"), "org-1");
  EXPECT_EQ(seen->header("X-ORG-ID"), "org-1");
  EXPECT_EQ(seen->queryValue("q"), "x&y");
  EXPECT_EQ(seen->body, R"({"title":"hello"})");
  EXPECT_TRUE(seen->jsonValid);

  QNetworkReply* missing = get("/api/nothing");
  ASSERT_TRUE(finish(missing));
  EXPECT_EQ(status(missing), 404);
  // The request answered with 404 is recorded too, so the log holds two entries although only one
  // matched a route.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(StandInServerTest, ParsesMultipartFieldsAndFiles) {
  server.reply("POST", "/api/upload", StandInReply::json({{"ok", true}}));
  auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  QHttpPart field;
  field.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"purpose\"");
  field.setBody("avatar");
  QHttpPart file;
  file.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"file\"; filename=\"me.png\"");
  file.setHeader(QNetworkRequest::ContentTypeHeader, "image/png");
  // The length is passed explicitly because the data contains a zero byte, where a plain C string
  // would end. The CR LF and two dashes near the end look like the start of a multipart boundary,
  // so a parser that doesn't compare the whole boundary would cut the file short.
  const QByteArray bytes("\x89PNG\r\n\x1a\n\0\r\n--tail", 18);
  file.setBody(bytes);
  multi->append(field);
  multi->append(file);
  QNetworkReply* reply = track(network.post(QNetworkRequest(server.url("/api/upload")), multi));
  // The multipart object must live as long as the upload reads from it, so the reply becomes its
  // parent and frees it.
  multi->setParent(reply);
  ASSERT_TRUE(finish(reply));
  const StandInRequest* seen = server.lastRequest("POST", "/api/upload");
  ASSERT_NE(seen, nullptr);
  ASSERT_EQ(seen->parts.size(), 2u);
  EXPECT_EQ(seen->field("purpose"), "avatar");
  const StandInPart* part = seen->part("file");
  ASSERT_NE(part, nullptr);
  EXPECT_TRUE(part->isFile());
  EXPECT_EQ(part->filename, "me.png");
  EXPECT_EQ(part->contentType, "image/png");
  EXPECT_EQ(part->data, bytes);
}

TEST_F(StandInServerTest, StalledReplySendsHeadersThenNothing) {
  server.reply("GET", "/api/slow", StandInReply::json({{"never", true}}).stallAfterHeaders());
  QNetworkRequest request(server.url("/api/slow"));
  // The server never completes this reply, so the client's own transfer timeout is what ends it.
  // That shows up as OperationCanceledError, while the 200 from the headers stays readable.
  request.setTransferTimeout(400);
  QNetworkReply* reply = track(network.get(request));
  bool headersSeen = false;
  QObject::connect(reply, &QNetworkReply::metaDataChanged, [&] { headersSeen = true; });
  QElapsedTimer timer;
  timer.start();
  ASSERT_TRUE(finish(reply));
  EXPECT_TRUE(headersSeen);
  EXPECT_EQ(status(reply), 200);
  EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
  // The bound is 50 ms below the 400 ms timeout. A reply that ended much sooner would mean the
  // server had closed the connection or completed the answer.
  EXPECT_GE(timer.elapsed(), 350);
  EXPECT_EQ(reply->bytesAvailable(), 0);
}

TEST_F(StandInServerTest, DroppedConnectionDeliversOnlyThePrefix) {
  const QByteArray payload(1000, 'x');
  server.reply("GET", "/files/big", StandInReply::bytes(payload, "application/octet-stream"));
  // The fault is matched by pattern, so {name} covers /files/big. It lets 100 of the 1000 body
  // bytes through and then drops the connection, for one request.
  server.injectFault("GET", "/files/{name}", StandInFault::drop(100, 1));

  QNetworkReply* first = get("/files/big");
  QByteArray received;
  // Connecting after the request was sent loses nothing, because the reply's signals are delivered
  // from the event loop, which first runs in finish().
  QObject::connect(first, &QNetworkReply::readyRead, [&] { received += first->readAll(); });
  ASSERT_TRUE(finish(first));
  EXPECT_EQ(first->error(), QNetworkReply::RemoteHostClosedError);
  EXPECT_EQ(received, payload.left(100));

  // The fault was for one request only.
  QNetworkReply* second = get("/files/big");
  ASSERT_TRUE(finish(second));
  EXPECT_EQ(second->error(), QNetworkReply::NoError);
  EXPECT_EQ(second->readAll(), payload);
}

TEST_F(StandInServerTest, StallInTheMiddleOfABodyKeepsTheConnectionOpen) {
  server.reply("GET", "/files/slow", StandInReply::bytes(QByteArray(500, 'y'), "application/octet-stream").stallAfter(200));
  QNetworkRequest request(server.url("/files/slow"));
  request.setTransferTimeout(400);
  QNetworkReply* reply = track(network.get(request));
  QByteArray received;
  QObject::connect(reply, &QNetworkReply::readyRead, [&] { received += reply->readAll(); });
  ASSERT_TRUE(finish(reply));
  // The error tells a stall from a drop: a closed connection would give RemoteHostClosedError,
  // while here the client gave up on one that was still open after 200 of 500 bytes.
  EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
  EXPECT_EQ(received, QByteArray(200, 'y'));
}

// One row of the range table. An empty range or ifRange means the header isn't sent, and an empty
// contentRange means the reply must not carry a value for it.
struct RangeCase {
  const char* name;
  QByteArray range;
  QByteArray ifRange;
  bool weakEtag;
  int status;
  QByteArray contentRange;
  QByteArray body;
};

class StandInRangeTest : public StandInServerTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(StandInRangeTest, AnswersRangesByValidator) {
  const RangeCase& c = GetParam();
  StandInByteResource media;
  media.data = "0123456789";
  media.contentType = "video/mp4";
  media.etag = "v1";
  media.weakEtag = c.weakEtag;
  // A fixed UTC time, so that Last-Modified and the If-Range dates can be compared as exact
  // strings.
  media.lastModified = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0), Qt::UTC);
  server.resource("/media/{id}", media);

  QList<QPair<QByteArray, QByteArray>> headers;
  if (!c.range.isEmpty()) headers.append({"Range", c.range});
  if (!c.ifRange.isEmpty()) headers.append({"If-Range", c.ifRange});
  QNetworkReply* reply = get("/media/clip", headers);
  ASSERT_TRUE(finish(reply));
  EXPECT_EQ(status(reply), c.status);
  EXPECT_EQ(reply->rawHeader("Content-Range"), c.contentRange);
  EXPECT_EQ(reply->readAll(), c.body);
  EXPECT_EQ(reply->rawHeader("ETag"), c.weakEtag ? "W/\"v1\"" : "\"v1\"");
  EXPECT_EQ(reply->rawHeader("Last-Modified"), "Sun, 01 Mar 2026 12:00:00 GMT");
}

// The resource has ten bytes, at offsets 0 to 9. "bytes=4-" runs to the end and gives 4-9,
// "bytes=-3" means the last three and gives 7-9, and "bytes=10-" starts one past the last offset,
// so it gets 416 with only the total size. If-Range decides whether the range counts at all: on a
// mismatch the whole body comes back with 200. A weak tag gives 200 even when it is identical,
// because If-Range needs a strong comparison. A date must equal Last-Modified, so one that is an
// hour earlier also gets everything.
INSTANTIATE_TEST_SUITE_P(
    Ranges, StandInRangeTest,
    ::testing::Values(
        RangeCase{"whole", "", "", false, 200, "", "0123456789"},
        RangeCase{"open", "bytes=4-", "", false, 206, "bytes 4-9/10", "456789"},
        RangeCase{"closed", "bytes=2-3", "", false, 206, "bytes 2-3/10", "23"},
        RangeCase{"suffix", "bytes=-3", "", false, 206, "bytes 7-9/10", "789"},
        RangeCase{"pastEnd", "bytes=10-", "", false, 416, "bytes */10", ""},
        RangeCase{"strongTagMatches", "bytes=4-", "\"v1\"", false, 206, "bytes 4-9/10", "456789"},
        RangeCase{"tagChanged", "bytes=4-", "\"v0\"", false, 200, "", "0123456789"},
        RangeCase{"weakTagNeverMatches", "bytes=4-", "W/\"v1\"", true, 200, "", "0123456789"},
        RangeCase{"dateMatches", "bytes=8-", "Sun, 01 Mar 2026 12:00:00 GMT", false, 206, "bytes 8-9/10", "89"},
        RangeCase{"dateDiffers", "bytes=8-", "Sun, 01 Mar 2026 11:00:00 GMT", false, 200, "", "0123456789"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StandInServerTest, EventStreamSendsEachEventWhenScheduled) {
  // Each delay counts from the event before it, so 0, 400 and 400 make the events due at about 0,
  // 400 and 800 ms.
  server.reply("GET", "/api/stream",
               StandInReply::events({StandInEvent::json({{"n", 1}}, 0, "delta"),
                                     StandInEvent::json({{"n", 2}}, 400, "delta"),
                                     StandInEvent::text("done", 400, "end")}));
  QNetworkRequest request(server.url("/api/stream"));
  request.setRawHeader("Accept", "text/event-stream");
  QNetworkReply* reply = track(network.get(request));
  QElapsedTimer timer;
  timer.start();
  QByteArray received;
  std::vector<std::pair<qint64, QByteArray>> arrivals;
  QObject::connect(reply, &QNetworkReply::readyRead, [&] {
    const QByteArray bytes = reply->readAll();
    received += bytes;
    arrivals.emplace_back(timer.elapsed(), bytes);
  });
  ASSERT_TRUE(finish(reply));
  EXPECT_EQ(reply->error(), QNetworkReply::NoError);
  EXPECT_EQ(reply->rawHeader("Content-Type"), "text/event-stream");
  EXPECT_EQ(received, "event: delta\ndata: {\"n\":1}\n\nevent: delta\ndata: {\"n\":2}\n\nevent: end\ndata: done\n\n");

  // Finds when a marker was first complete. The reads are joined up before searching, so a marker
  // split across two of them is still found, at the time of the second. Returns -1 if it never
  // arrived.
  auto arrivalOf = [&](const QByteArray& marker) -> qint64 {
    QByteArray soFar;
    for (const auto& [at, bytes] : arrivals) {
      soFar += bytes;
      if (soFar.contains(marker)) return at;
    }
    return -1;
  };
  const qint64 first = arrivalOf("\"n\":1");
  const qint64 second = arrivalOf("\"n\":2");
  const qint64 third = arrivalOf("done");
  // Needed because -1 would pass the upper bound below. The other two events have lower bounds
  // that already reject it.
  ASSERT_GE(first, 0);
  // Each event arrives once it is due (timers never fire early) and before the next one is
  // due: nothing is held back and sent in one piece at the end.
  EXPECT_LT(first, 400);
  EXPECT_GE(second, 350);
  EXPECT_LT(second, 800);
  EXPECT_GE(third, 750);
}

TEST_F(StandInServerTest, EventStreamCanBreakOffBetweenEvents) {
  // The third event is scheduled but must never arrive: after two chunks the connection breaks,
  // and the client sees an error instead of a normal end of stream.
  server.reply("GET", "/api/stream",
               StandInReply::events({StandInEvent::text("one"), StandInEvent::text("two", 50),
                                     StandInEvent::text("three", 50)})
                   .dropAfterChunks(2));
  QNetworkReply* reply = get("/api/stream");
  QByteArray received;
  QObject::connect(reply, &QNetworkReply::readyRead, [&] { received += reply->readAll(); });
  ASSERT_TRUE(finish(reply));
  EXPECT_EQ(reply->error(), QNetworkReply::RemoteHostClosedError);
  EXPECT_EQ(received, "data: one\n\ndata: two\n\n");
}

TEST_F(StandInServerTest, StreamChannelWritesWhatTheTestPushes) {
  auto channel = std::make_shared<StandInStreamChannel>();
  // Sent before any client is connected, so the channel has to hold it. It is written after the
  // reply's own scheduled events, as the exact comparison below shows.
  channel->send(StandInEvent::text("queued before the client came"));
  server.reply("GET", "/api/live", StandInReply::events({StandInEvent::text("scheduled")}).withChannel(channel));
  QNetworkReply* reply = get("/api/live");
  QByteArray received;
  QObject::connect(reply, &QNetworkReply::readyRead, [&] { received += reply->readAll(); });
  ASSERT_TRUE(waitUntil([&] { return received.contains("queued"); }));
  EXPECT_TRUE(channel->isAttached());
  EXPECT_EQ(received, "data: scheduled\n\ndata: queued before the client came\n\n");

  channel->send(StandInEvent::json({{"step", 2}}, 0, "delta"));
  ASSERT_TRUE(waitUntil([&] { return received.contains("step"); }));
  // With a channel, running out of scheduled events doesn't end the reply. It stays open until
  // finish() is called on the channel.
  EXPECT_FALSE(reply->isFinished());
  channel->finish();
  ASSERT_TRUE(finish(reply));
  EXPECT_EQ(reply->error(), QNetworkReply::NoError);
  EXPECT_TRUE(received.endsWith("event: delta\ndata: {\"step\":2}\n\n"));
  EXPECT_TRUE(channel->isClosed());

  // A client that gives up closes the channel too.
  auto abandoned = std::make_shared<StandInStreamChannel>();
  server.reply("GET", "/api/live2", StandInReply::events({}).withChannel(abandoned));
  QNetworkReply* second = get("/api/live2");
  // Abort only once the channel is attached, otherwise there might be no connection yet whose loss
  // could close it.
  ASSERT_TRUE(waitUntil([&] { return abandoned->isAttached(); }));
  second->abort();
  // The server notices the lost client only when the event loop runs, so this has to wait instead
  // of checking at once.
  EXPECT_TRUE(waitUntil([&] { return abandoned->isClosed(); }));
}

TEST_F(StandInServerTest, ReplySequenceAnswersInTurnThenRepeatsTheLast) {
  server.replySequence("GET", "/api/poll",
                       {StandInReply::json({{"state", "queued"}}), StandInReply::json({{"state", "done"}})});
  QByteArrayList bodies;
  for (int i = 0; i < 3; ++i) {
    QNetworkReply* reply = get("/api/poll");
    ASSERT_TRUE(finish(reply));
    bodies.append(reply->readAll());
  }
  EXPECT_EQ(bodies, QByteArrayList({R"({"state":"queued"})", R"({"state":"done"})", R"({"state":"done"})"}));
  // A timeout of 0 is enough, since the three requests have been answered already. The next call
  // waits 50 ms for a fourth that never comes.
  EXPECT_TRUE(server.waitForRequests("GET", "/api/poll", 3, 0));
  EXPECT_FALSE(server.waitForRequests("GET", "/api/poll", 4, 50));
}

TEST_F(StandInServerTest, ChunkedReplyArrivesWhole) {
  server.reply("GET", "/api/chunks",
               StandInReply::chunked({{0, "alpha-"}, {50, "beta-"}, {50, "gamma"}}, 200, "text/plain"));
  QNetworkReply* reply = get("/api/chunks");
  ASSERT_TRUE(finish(reply));
  EXPECT_EQ(reply->error(), QNetworkReply::NoError);
  EXPECT_EQ(reply->readAll(), "alpha-beta-gamma");
}

TEST_F(StandInServerTest, KeepsConnectionsAliveBetweenRequests) {
  server.reply("GET", "/ping", StandInReply::text("pong"));
  QNetworkReply* first = get("/ping");
  ASSERT_TRUE(finish(first));
  // Sent only after the first reply has finished. Two requests in flight together could make the
  // manager open a second connection, and the count below would no longer be 1.
  QNetworkReply* second = get("/ping");
  ASSERT_TRUE(finish(second));
  EXPECT_EQ(second->readAll(), "pong");
  EXPECT_EQ(server.connectionsAccepted(), 1);
  EXPECT_EQ(server.requests()[0].connectionId, server.requests()[1].connectionId);
}

TEST_F(StandInServerTest, ReadsChunkedUploadsAndPipelinedRequestsInOrder) {
  server.route("POST", "/echo", [](const StandInRequest& r) { return StandInReply::text(r.body); });
  server.reply("GET", "/ping", StandInReply::text("pong"));
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, server.port());
  ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
  // A raw socket gives the test control over the framing. The chunks of 5 and 6 bytes join to
  // "hello world", and the trailer after the zero chunk must be consumed as well, or the GET sent
  // in the same write would be parsed from the wrong place.
  socket.write("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
               "5\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n"
               "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
  QByteArray answer;
  // The condition also collects the data: each poll appends what has arrived. "pong" is the body
  // of the last answer, so ending with it means both answers are complete.
  ASSERT_TRUE(waitUntil([&] {
    answer += socket.readAll();
    return answer.endsWith("pong");
  }));
  const qsizetype first = answer.indexOf("hello world");
  const qsizetype second = answer.indexOf("pong");
  EXPECT_GT(first, 0);
  EXPECT_GT(second, first);
  EXPECT_EQ(answer.count("HTTP/1.1 200 OK"), 2);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].body, "hello world");
}

TEST_F(StandInServerTest, FaultsAnswerInsteadOfTheRouteForTheirCount) {
  int handled = 0;
  server.route("POST", "/api/things", [&](const StandInRequest&) {
    ++handled;
    return StandInReply::json({{"created", true}}, 201);
  });
  // The fault injected last is used first: the delay takes the first request, the 503 the second,
  // and with both counts spent the third goes straight to the route.
  server.injectFault("POST", "/api/things", StandInFault::httpError(503, {{"error", "busy"}}, 1));
  server.injectFault("POST", "/api/things", StandInFault::delay(300, 1));

  QElapsedTimer timer;
  timer.start();
  QNetworkReply* delayed = postJson("/api/things", "{}");
  ASSERT_TRUE(finish(delayed));
  EXPECT_GE(timer.elapsed(), 250);
  // A delay only postpones the answer. The route's handler still runs and its 201 comes through.
  EXPECT_EQ(status(delayed), 201);

  QNetworkReply* failed = postJson("/api/things", "{}");
  ASSERT_TRUE(finish(failed));
  EXPECT_EQ(status(failed), 503);
  EXPECT_EQ(failed->readAll(), R"({"error":"busy"})");

  QNetworkReply* ok = postJson("/api/things", "{}");
  ASSERT_TRUE(finish(ok));
  EXPECT_EQ(status(ok), 201);
  EXPECT_EQ(handled, 2);  // the failed request never reached the handler
  // A request answered by a fault is still recorded, so the server counts three where the handler
  // counted two.
  EXPECT_EQ(server.countOf("POST", "/api/things"), 3);
}

TEST_F(StandInServerTest, SilentListenerAcceptsButNeverAnswers) {
  SilentListener silent;
  ASSERT_TRUE(silent.start());
  // The listener accepts the connection and sends nothing, so only the 300 ms transfer timeout
  // ends the request, and without a status line status() is 0.
  QNetworkRequest request(silent.url().resolved(QUrl("/api/x")));
  request.setTransferTimeout(300);
  QNetworkReply* reply = track(network.get(request));
  ASSERT_TRUE(finish(reply));
  EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
  EXPECT_EQ(silent.connectionsAccepted(), 1);
  EXPECT_EQ(status(reply), 0);

  // Over TLS the handshake never completes either.
  QNetworkRequest secure(silent.url("https").resolved(QUrl("/api/x")));
  secure.setTransferTimeout(300);
  QNetworkReply* tls = track(network.get(secure));
  bool encrypted = false;
  QObject::connect(tls, &QNetworkReply::encrypted, [&] { encrypted = true; });
  ASSERT_TRUE(finish(tls));
  EXPECT_FALSE(encrypted);
  EXPECT_EQ(tls->error(), QNetworkReply::OperationCanceledError);
  // The count covers both attempts, the plain one and the TLS one.
  EXPECT_EQ(silent.connectionsAccepted(), 2);
}

}  // namespace
}  // namespace vorlix::test
