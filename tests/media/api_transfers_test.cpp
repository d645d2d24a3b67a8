// The API client's byte, file, playback and stream transfers against the stand-in over real HTTP.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/support/refusing_port.h"
#include "tests/media/media_test_support.h"

namespace vorlix {
namespace {

using test::awaitFailure;
using test::mediaBytes;
using test::readAll;
using test::StandInByteResource;
using test::StandInEvent;
using test::StandInFault;
using test::StandInReply;
using test::StandInRequest;
using test::StandInServer;
using test::StandInStreamChannel;

// The log checks further down spell out this path and the next one in full, so a change here must
// be repeated there.
const QString kChat = QStringLiteral("/api/assistant/chat");
const QString kEvents = QStringLiteral("/api/chat/runs/run-1/events");

// Reads the next piece of a stream, failing the test when none comes in time.
QByteArray nextPiece(ByteStream& stream, int timeoutMs = 3000) {
  std::optional<QByteArray> piece = test::await(stream.next(), timeoutMs);
  // An ended stream becomes visible text, so a comparison with an expected event fails and shows
  // "<end>" instead of reading an empty optional.
  return piece.value_or(QByteArray("<end>"));
}

// Adds nothing of its own; it gives these tests a suite name on top of the server, client and
// session that the base fixture supplies.
class ApiTransfersTest : public test::MediaTest {};

// ---- bytes and files ---------------------------------------------------------------------

TEST_F(ApiTransfersTest, ByteGetAndPost) {
  const QByteArray data = mediaBytes(70000);
  StandInByteResource asset;
  asset.data = data;
  server.resource(QStringLiteral("/api/storage/asset"), asset);
  // The JSON object becomes the query string, which the server-side check of "size" confirms, and
  // the session's token is added without the caller passing it.
  const ApiResponse got = test::await(api->getBytes(QStringLiteral("/api/storage/asset"), Json{{"size", "large"}}));
  EXPECT_EQ(got.bytes, data);
  EXPECT_EQ(server.lastRequest("GET")->queryValue(QStringLiteral("size")), "large");
  EXPECT_EQ(server.lastRequest("GET")->header("authorization"), "Bearer token-1");

  // A POST under /api/media waits for consent first.
  int consents = 0;
  // The handler finishes at once, so the POST can go on; the counter proves that it was asked
  // exactly once. It captures the counter by reference, so the counter must outlive the request.
  api->setOnAiSharingConsent([&consents]() -> QCoro::Task<void> {
    ++consents;
    co_return;
  });
  server.reply("POST", "/api/media/icon-exports", StandInReply::bytes(data.left(300), "image/png"));
  const Json body{{"storageKey", "k"}, {"format", "png"}, {"size", 256}};
  const ApiResponse icon = test::await(api->postBytes(QStringLiteral("/api/media/icon-exports"), body));
  EXPECT_EQ(icon.bytes, data.left(300));
  EXPECT_EQ(consents, 1);
  EXPECT_EQ(server.lastRequest("POST")->json, body);
}

TEST_F(ApiTransfersTest, ARefusedBytePostCarriesTheServersMessage) {
  // Lets each POST past the consent wait so that it reaches the refusal being tested.
  api->setOnAiSharingConsent([]() -> QCoro::Task<void> { co_return; });
  struct Case {
    StandInReply reply;
    const char* message;
    std::optional<QString> code;
  };
  // A JSON error supplies both the message and the code. An HTML page or broken JSON supplies
  // neither, so the caller gets "Request failed" and no code, and the raw body does not end up in
  // the message.
  const Case cases[] = {
      {StandInReply::error(422, QStringLiteral("too_big"), QStringLiteral("That size is not offered")),
       "That size is not offered", QStringLiteral("too_big")},
      {StandInReply::text("<html>oops</html>", 500, "text/html"), "Request failed", std::nullopt},
      {StandInReply::text("{broken", 500, "application/json"), "Request failed", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    server.reply("POST", "/api/media/icon-exports", c.reply);
    try {
      test::await(api->postBytes(QStringLiteral("/api/media/icon-exports"), Json{{"format", "png"}}));
      // Reached when the call returns normally; without it a POST that failed to throw would pass
      // with nothing checked.
      ADD_FAILURE() << "no failure";
    } catch (const ApiRequestException& error) {
      EXPECT_EQ(error.message(), QString::fromLatin1(c.message));
      EXPECT_EQ(payloadErrorCode(error.payload()), c.code);
    }
  }
}

TEST_F(ApiTransfersTest, DownloadToFileWritesTheBodyAndLeavesNothingOnFailure) {
  const QString path = QStringLiteral("/api/usage/recent-transactions");
  // Base64 turns 200000 bytes into 266668 characters, so the body is far longer than the 5000 at
  // which the drop fault below cuts it.
  const QByteArray csv = "date,amount\n" + mediaBytes(200000).toBase64() + "\n";
  server.reply("GET", path, StandInReply::text(csv, 200, "text/csv"));
  // Nothing in this test creates the exports/2026 folders, so the download has to make them before
  // it can write the file.
  const QString save = root.filePath(QStringLiteral("exports/2026/usage.csv"));
  const Json query{{"from", "2026-01-01"}, {"to", "2026-02-01"}, {"export", "csv"}};
  const ApiResponse response = test::await(api->downloadToFile(path, save, query));
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(readAll(save), csv);
  EXPECT_EQ(server.lastRequest("GET", path)->queryValue(QStringLiteral("export")), "csv");

  // One failure comes after part of the body has arrived and the other is an error status with a
  // body of its own; neither may leave its bytes at the destination.
  const struct {
    const char* name;
    StandInFault fault;
  } failures[] = {
      {"cut in the body", StandInFault::drop(5000, 1)},
      {"failed status", StandInFault::httpError(404, Json{{"error", "not_found"}, {"message", "No data"}}, 1)},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    // The good CSV reply stays registered for this path, so the failure comes from the injected
    // fault alone. The fault is injected again before the second download, which needs one of its
    // own.
    server.injectFault("GET", path, c.fault);
    const QString fresh = root.filePath(QStringLiteral("exports/fresh.csv"));
    awaitFailure<ApiRequestException>(api->downloadToFile(path, fresh, query));
    // Bytes had already arrived when the body was cut, so writing straight to the destination
    // would leave a partial file here.
    EXPECT_FALSE(QFile::exists(fresh));
    // A file that was there stays as it was, and no temporary file is left beside it.
    server.injectFault("GET", path, c.fault);
    awaitFailure<ApiRequestException>(api->downloadToFile(path, save, query));
    EXPECT_EQ(readAll(save), csv);
    EXPECT_EQ(QDir(root.filePath(QStringLiteral("exports/2026"))).entryList(QDir::Files),
              QStringList{QStringLiteral("usage.csv")});
  }
}

// ---- playback ----------------------------------------------------------------------------

TEST_F(ApiTransfersTest, PlaybackOfUncachedMediaChecksAccessWithOneRangedRequestAndReadsNoBody) {
  const QString path = QStringLiteral("/api/tovaro/jobs/j1/download");
  // A server that ignores the range and sends a body that never ends: reading it would hang.
  server.reply("GET", path, StandInReply::bytes(mediaBytes(1 << 20), "video/mp4").stallAfter(2000));
  const HttpHeaders headers{{"x-org-id", "org-tovaro"}, {"origin", "https://app.vorlix.test"}};
  QElapsedTimer clock;
  clock.start();
  const MediaPlaybackSource source =
      test::await(api->mediaPlayback(path, QStringLiteral("j1"), headers), 3000);
  EXPECT_LT(clock.elapsed(), 2000);
  ASSERT_EQ(server.countOf("GET", path), 1);
  const StandInRequest* check = server.lastRequest("GET", path);
  // Asks for the first byte alone, which is enough to learn whether the server grants access.
  EXPECT_EQ(check->header("range"), "bytes=0-0");
  EXPECT_EQ(check->header("x-org-id"), "org-tovaro");
  // With no cached file, the player gets the address and the headers it must send itself: the
  // session's token, the client's own header and those the caller passed.
  EXPECT_FALSE(source.file);
  EXPECT_EQ(source.uri, server.url(path));
  EXPECT_EQ(source.headers.value(QStringLiteral("authorization")), "Bearer token-1");
  EXPECT_EQ(source.headers.value(QStringLiteral("x-drevik-client")), "app");
  EXPECT_EQ(source.headers.value(QStringLiteral("x-org-id")), "org-tovaro");
  EXPECT_EQ(source.headers.value(QStringLiteral("origin")), "https://app.vorlix.test");
  // The range belonged to the access check. If it were handed on, the player's requests would be
  // limited to one byte.
  EXPECT_FALSE(source.headers.contains(QStringLiteral("range")));
  // The connection of the unread body is closed, not drained.
  EXPECT_TRUE(test::waitUntil([&] { return server.openConnections() == 0; }, 2000));

  // Once cached, the file is the source and nothing is sent.
  StandInByteResource media;
  media.data = mediaBytes(4000);
  media.etag = "j1";
  server.resource(path, media);
  // Stores the media under the key "j1", the same key the playback call below passes; that key is
  // what lets playback find the file.
  test::await(api->downloadCachedToFile(path, savePath("j1.mp4"), QStringLiteral("j1"), headers));
  // Forgets the access check and the download, so the count of zero below speaks for the second
  // playback call alone.
  server.clearRequests();
  const MediaPlaybackSource cached = test::await(api->mediaPlayback(path, QStringLiteral("j1"), headers));
  // Must stop the test when there is no file, because the next line dereferences it.
  ASSERT_TRUE(cached.file);
  EXPECT_EQ(readAll(*cached.file), media.data);
  EXPECT_EQ(server.requests().size(), 0u);

  // A refused access check fails the call the pipeline's way.
  server.reply("GET", QStringLiteral("/api/tovaro/jobs/j2/download"),
               StandInReply::error(403, QStringLiteral("forbidden"), QStringLiteral("Not yours")));
  const ApiRequestException refused = awaitFailure<ApiRequestException>(
      api->mediaPlayback(QStringLiteral("/api/tovaro/jobs/j2/download"), QStringLiteral("j2")));
  EXPECT_EQ(refused.statusCode(), 403);
  EXPECT_EQ(refused.message(), "Not yours");
}

TEST_F(ApiTransfersTest, PlaybackFailsWhenTheAccountChangesDuringTheCheck) {
  const QString path = QStringLiteral("/api/tovaro/jobs/j1/download");
  // The reply is a successful 206, so the failure can come only from the account change. Its delay
  // leaves time to make that change while the check is still open.
  server.reply("GET", path, StandInReply::bytes("x", "video/mp4", 206).withDelay(200));
  auto playback = api->mediaPlayback(path, QStringLiteral("j1"));
  // Waits until the request has reached the server; changing the account earlier would test a call
  // that starts under the new account instead.
  ASSERT_TRUE(server.waitForRequests("GET", path));
  session.current = QStringLiteral("org-other");
  EXPECT_EQ(awaitFailure<ApiRequestException>(std::move(playback)).message(), "download_scope_changed");
}

// ---- streams -----------------------------------------------------------------------------

TEST_F(ApiTransfersTest, StreamedPostDeliversEachEventWhenTheServerSendsIt) {
  // Shared between the test and the route handler: the handler attaches it to the reply, and the
  // test then decides when events are sent and when the stream ends.
  auto channel = std::make_shared<StandInStreamChannel>();
  server.route("POST", kChat, [channel](const StandInRequest&) {
    return StandInReply::events({}).withChannel(channel);
  });
  const HttpHeaders headers{{"accept", "text/event-stream"}};
  const Json body{{"message", "hello"}};
  // No event has been sent yet, so this returns only if the response is handed over without
  // waiting for the first piece of body.
  ApiResponse response = test::await(api->postStream(kChat, body, headers));
  ASSERT_TRUE(response.stream);
  EXPECT_EQ(response.statusCode, 200);
  const StandInRequest* sent = server.lastRequest("POST", kChat);
  EXPECT_EQ(sent->header("accept"), "text/event-stream");
  EXPECT_EQ(sent->json, body);

  // Each event is read while the server still holds the stream open: none waits for the end.
  for (int n = 1; n <= 3; ++n) {
    channel->send(StandInEvent::json({{"n", n}}, 0, "delta"));
    const QByteArray piece = nextPiece(*response.stream);
    // Pieces arrive as raw event-stream text, not parsed. For n = 2 the piece is an "event: delta"
    // line, a data line holding {"n":2} and the blank line that ends the event.
    EXPECT_EQ(piece, "event: delta\ndata: {\"n\":" + QByteArray::number(n) + "}\n\n");
  }
  channel->finish();
  // A stream finished by the server ends with an empty optional, not an exception; a cut
  // connection, tested further down, has to throw.
  EXPECT_EQ(test::await(response.stream->next(), 3000), std::nullopt);
}

TEST_F(ApiTransfersTest, StreamsHaveNoReceiveTimeOutAndEndOnCancel) {
  auto channel = std::make_shared<StandInStreamChannel>();
  server.route("GET", kEvents, [channel](const StandInRequest&) {
    return StandInReply::events({StandInEvent::text("first")}).withChannel(channel);
  });
  // The cached-media time-out is short here; a stream keeps no receive time-out at all.
  api = makeClient({2000, 40, 100});
  CancelToken token;
  ApiResponse response = test::await(api->getStream(kEvents, Json{{"after", 41}}, token));
  EXPECT_EQ(server.lastRequest("GET", kEvents)->header("accept"), "text/event-stream");
  EXPECT_EQ(server.lastRequest("GET", kEvents)->queryValue(QStringLiteral("after")), "41");
  EXPECT_EQ(nextPiece(*response.stream), "data: first\n\n");
  // The silence of 400 is four times the 100 set in the timings above, so a receive time-out
  // applied to this stream would have run out before the next read.
  test::pumpEvents(400);  // silence

  // The read is started first, so the cancel has to wake a read that is already waiting, not
  // merely refuse a new one.
  auto waiting = response.stream->next();
  // The lambda cancels its own copy of the token and the stream still sees it, so copies share one
  // cancellation state. The reason given here must come back unchanged in the failure.
  QTimer::singleShot(50, [token]() mutable { token.cancel(QStringLiteral("page_closed")); });
  try {
    test::await(std::move(waiting), 3000);
    ADD_FAILURE() << "the read did not fail";
  } catch (const TransportFailure& failure) {
    EXPECT_EQ(failure.kind(), TransportFailureKind::cancel);
    EXPECT_EQ(failure.cancelReason(), "page_closed");
  }
  // Cancelling must also release the connection, which the server sees as its side of the channel
  // closing.
  EXPECT_TRUE(test::waitUntil([&] { return channel->isClosed(); }, 2000));
}

TEST_F(ApiTransfersTest, StreamCutByTheServerFailsTheRead) {
  // The reply holds two events but is dropped after the first, so "b" does not arrive.
  server.reply("POST", kChat, StandInReply::events({StandInEvent::text("a"), StandInEvent::text("b", 50)}).dropAfterChunks(1));
  ApiResponse response = test::await(api->postStream(kChat, Json::object()));
  EXPECT_EQ(nextPiece(*response.stream), "data: a\n\n");
  // The cut has to throw. If it gave an empty optional, a truncated reply would look like a
  // complete one.
  EXPECT_THROW(test::await(response.stream->next(), 3000), TransportFailure);
}

TEST_F(ApiTransfersTest, StreamedPostIsRetriedAfterARefreshButNeverAfterAConnectionFailure) {
  server.reply("POST", kChat, StandInReply::events({StandInEvent::text("ok")}));
  // The 401 is given once, so the repeated request reaches the normal reply registered above. The
  // two requests counted below are the refused one and its repeat, and the last must carry the
  // refreshed token.
  server.injectFault("POST", kChat, StandInFault::httpError(401, Json{{"error", "expired"}}, 1));
  session.onRefresh = [](test::TestSession& s) {
    s.token = QStringLiteral("token-2");
    return true;
  };
  ApiResponse response = test::await(api->postStream(kChat, Json::object()));
  EXPECT_EQ(nextPiece(*response.stream), "data: ok\n\n");
  ASSERT_EQ(server.countOf("POST", kChat), 2);
  EXPECT_EQ(server.lastRequest("POST", kChat)->header("authorization"), "Bearer token-2");

  // Created after the refresh part, so the counts below cover the offline client's requests alone.
  test::LogCapture log;
  QUrl base = server.baseUrl();
  // Stays in scope until the end of the test, so both offline calls are made while it exists.
  const test::RefusingPort refusing;
  base.setPort(refusing.port());
  auto offline = std::make_unique<ApiClient>(session, test::testConfig(base, AppEnvironment::qa), nullptr,
                                             ApiClientTimings{2000, 40, 5000});
  const ApiRequestException post =
      awaitFailure<ApiRequestException>(offline->postStream(kChat, Json::object()));
  EXPECT_EQ(post.cause()->kind(), TransportFailureKind::connectionError);
  // One request line means the POST was not sent again. A lost connection does not tell the client
  // whether the server acted on a message, so a repeat could post it twice.
  EXPECT_EQ(log.count(QStringLiteral("[api] POST /api/assistant/chat -> request ")), 1);
  awaitFailure<ApiRequestException>(offline->getStream(kEvents));
  // The GET can be repeated without that risk, so it is tried twice. The single retry line counted
  // next covers both calls and belongs to this one.
  EXPECT_EQ(log.count(QStringLiteral("[api] GET /api/chat/runs/run-1/events -> request ")), 2);
  EXPECT_EQ(log.count(QStringLiteral("-> retry after connection error")), 1);
}

TEST_F(ApiTransfersTest, QaLogPrintsStreamedBodiesAsAMark) {
  test::LogCapture log;
  // The log is checked with the qa environment, so the default client is replaced before the
  // request is made.
  api = makeClient({2000, 40, 5000}, AppEnvironment::qa);
  server.reply("POST", kChat, StandInReply::events({StandInEvent::text("secret reply")}));
  ApiResponse response = test::await(api->postStream(kChat, Json{{"message", "hi"}}));
  // Reads the event before the log is checked, so the reply text has already passed through the
  // client and would have been caught if it were logged.
  test::await(response.stream->next());
  EXPECT_GE(log.count(QStringLiteral("body=[stream body]")), 1);
  EXPECT_EQ(log.count(QStringLiteral("secret reply")), 0);
}

}  // namespace
}  // namespace vorlix
