// What the network stack may and may not do on its own with a request: a write is never sent
// again behind the pipeline's back, and open streams never hold ordinary requests back.
#include <QElapsedTimer>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/core/net/api_client.h"
#include "app/core/net/byte_stream.h"
#include "app/core/net/multipart_form.h"
#include "tests/api/api_test_support.h"
#include "tests/support/stand_in_server.h"

namespace vorlix {
namespace {

using test::awaitFailure;
using test::StandInEvent;
using test::StandInJson;
using test::StandInReply;
using test::StandInRequest;
using test::StandInServer;

class ApiConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    server.reply("GET", "/api/ping", StandInReply::json({{"ok", true}}));
    // Reads the request, then closes the connection without a word.
    server.reply("*", "/api/gone", StandInReply().hangUp());
    session.signIn();
  }

  std::unique_ptr<ApiClient> client(ApiClientTimings timings = {2000, 40},
                                    AppEnvironment environment = AppEnvironment::prod) {
    return std::make_unique<ApiClient>(session, test::testConfig(server.baseUrl(), environment),
                                       nullptr, timings);
  }

  // A kept-alive connection the next request will reuse.
  int warmConnection(ApiClient& api) {
    test::await(api.get(QStringLiteral("/api/ping")));
    return server.lastRequest("GET", "/api/ping")->connectionId;
  }

  StandInServer server;
  test::TestSession session;
};

MultipartForm sampleForm() {
  MultipartForm form;
  form.addField(QStringLiteral("title"), QStringLiteral("Poster"));
  form.addFile(QStringLiteral("file"), QByteArray(3000, 'x'), QStringLiteral("a.png"), "image/png");
  return form;
}

struct WriteCase {
  const char* method;
  RequestBody body;
};

TEST_F(ApiConnectionTest, AWriteOnAConnectionThatClosesIsSentOnceAndFailsAsAConnectionError) {
  const std::vector<WriteCase> cases = {
      {"POST", Json{{"prompt", "a cat"}}},
      {"POST", QByteArray("raw bytes")},
      {"POST", sampleForm()},
      {"POST", RequestBody()},
      {"PUT", Json{{"name", "n"}}},
      {"PATCH", Json{{"name", "n"}}},
      {"DELETE", RequestBody()},
      {"DELETE", Json{{"ids", {1, 2}}}},
  };
  for (const WriteCase& row : cases) {
    SCOPED_TRACE(testing::Message() << row.method << " body " << row.body.index());
    server.clearRequests();
    auto api = client();
    const int warm = warmConnection(*api);
    const QString path = QStringLiteral("/api/gone");
    QCoro::Task<ApiResponse> call = [&]() -> QCoro::Task<ApiResponse> {
      const QByteArray method = row.method;
      if (method == "POST") return api->post(path, row.body);
      if (method == "PUT") return api->put(path, row.body);
      if (method == "PATCH") return api->patch(path, row.body);
      return api->del(path, row.body);
    }();
    const ApiRequestException error = awaitFailure<ApiRequestException>(std::move(call));
    EXPECT_EQ(server.countOf(row.method, path), 1);
    const std::vector<StandInRequest> sent = server.requestsTo(row.method, path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].connectionId, warm);  // the kept-alive connection was the one reused
    EXPECT_EQ(error.statusCode(), std::nullopt);
    ASSERT_TRUE(error.cause());
    EXPECT_EQ(error.cause()->kind(), TransportFailureKind::connectionError);
    EXPECT_EQ(error.message(), "Connection closed");
  }
}

TEST_F(ApiConnectionTest, BodiesSentOnceArriveWholeWithTheirLength) {
  server.reply("POST", "/api/echo", StandInReply::json({{"ok", true}}));
  server.reply("DELETE", "/api/echo", StandInReply::empty());
  auto api = client();
  test::await(api->post(QStringLiteral("/api/echo"), sampleForm()));
  const StandInRequest* form = server.lastRequest("POST", "/api/echo");
  ASSERT_NE(form, nullptr);
  ASSERT_EQ(form->parts.size(), 2u);
  EXPECT_EQ(form->field(QStringLiteral("title")), "Poster");
  ASSERT_NE(form->part(QStringLiteral("file")), nullptr);
  EXPECT_EQ(form->part(QStringLiteral("file"))->filename, "a.png");
  EXPECT_EQ(form->part(QStringLiteral("file"))->contentType, "image/png");
  EXPECT_EQ(form->part(QStringLiteral("file"))->data, QByteArray(3000, 'x'));
  EXPECT_EQ(form->header("content-length").toLongLong(), form->body.size());

  test::await(api->post(QStringLiteral("/api/echo"), Json{{"a", 1}}));
  EXPECT_EQ(server.lastRequest("POST", "/api/echo")->json, StandInJson({{"a", 1}}));
  EXPECT_EQ(server.lastRequest("POST", "/api/echo")->header("content-type"), "application/json");

  test::await(api->del(QStringLiteral("/api/echo")));
  EXPECT_EQ(server.lastRequest("DELETE", "/api/echo")->body, QByteArray());
}

TEST_F(ApiConnectionTest, AGetOnAConnectionThatClosesIsRetriedOnceAfter300ms) {
  test::LogCapture log;
  auto api = client({2000, 300}, AppEnvironment::qa);
  warmConnection(*api);
  QElapsedTimer clock;
  clock.start();
  const ApiRequestException error = awaitFailure<ApiRequestException>(api->get(QStringLiteral("/api/gone")));
  EXPECT_GE(clock.elapsed(), 270);  // coarse timers may fire up to 5 % early
  EXPECT_EQ(log.count(QStringLiteral("[api] GET /api/gone -> request ")), 2);
  EXPECT_EQ(log.count(QStringLiteral("[api] GET /api/gone -> retry after connection error")), 1);
  ASSERT_TRUE(error.cause());
  EXPECT_EQ(error.cause()->kind(), TransportFailureKind::connectionError);
  // Both attempts reached the server; the stack may have repeated a read on its own as well.
  EXPECT_GE(server.countOf("GET", "/api/gone"), 2);
}

TEST_F(ApiConnectionTest, TheChatSendIsRetriedByThePipelineOnly) {
  server.replySequence("POST", "/api/chat/rooms/default",
                       {StandInReply().hangUp(), StandInReply::json({{"ok", true}})});
  test::LogCapture log;
  auto api = client({2000, 40}, AppEnvironment::qa);
  warmConnection(*api);
  const ApiResponse response = test::await(api->post(
      QStringLiteral("/api/chat/rooms/default"), Json{{"clientOperationId", "op-1"}, {"text", "hi"}}));
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(server.countOf("POST", "/api/chat/rooms/default"), 2);
  EXPECT_EQ(log.count(QStringLiteral("-> retry after connection error")), 1);
}

TEST_F(ApiConnectionTest, EightOpenEventStreamsLeaveAPlainGetAnsweringAtOnce) {
  std::vector<std::shared_ptr<test::StandInStreamChannel>> channels;
  server.route("GET", "/api/chat/runs/{id}/events", [&](const StandInRequest&) {
    auto channel = std::make_shared<test::StandInStreamChannel>();
    channels.push_back(channel);
    return StandInReply::events({StandInEvent::text("open")}).withChannel(channel);
  });
  // A short connect time-out: a request queued behind the streams would meet it (and then be
  // retried on a fresh connection).
  test::LogCapture log;
  auto api = client({1000, 40}, AppEnvironment::qa);
  std::vector<std::shared_ptr<ByteStream>> streams;
  for (int i = 0; i < 8; ++i) {
    const ApiResponse response =
        test::await(api->getStream(QStringLiteral("/api/chat/runs/run-%1/events").arg(i)));
    ASSERT_TRUE(response.stream) << i;
    streams.push_back(response.stream);
  }
  for (const auto& stream : streams) {
    const std::optional<QByteArray> first = test::await(stream->next());
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->contains("open"));
  }
  ASSERT_EQ(channels.size(), 8u);
  for (const auto& channel : channels) EXPECT_TRUE(channel->isAttached());

  // Queued behind the streams it would fail with the connect time-out.
  const ApiResponse plain = test::await(api->get(QStringLiteral("/api/ping")));
  EXPECT_EQ(plain.statusCode, 200);
  EXPECT_EQ(log.count(QStringLiteral("retry after connection error")), 0);
  EXPECT_EQ(server.countOf("GET", "/api/ping"), 1);

  // The streams are still live and end normally.
  for (const auto& channel : channels) channel->finish();
  for (const auto& stream : streams) {
    while (test::await(stream->next())) {
    }
    EXPECT_TRUE(stream->isClosed());
  }
}

}  // namespace
}  // namespace vorlix
