// The API client against the stand-in platform over real HTTP on 127.0.0.1.
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <typeinfo>

#include "app/core/net/api_client.h"
#include "app/core/net/api_log.h"
#include "tests/api/api_test_support.h"
#include "tests/support/refusing_port.h"
#include "tests/support/stand_in_server.h"

namespace vorlix {
namespace {

using test::awaitFailure;
using test::StandInFault;
using test::StandInJson;
using test::StandInReply;
using test::StandInRequest;
using test::StandInServer;

class ApiClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the framework skip the test body, so no test runs against a
    // server that isn't listening.
    ASSERT_TRUE(server.start());
    server.reply("GET", "/api/ping", StandInReply::json({{"ok", true}}));
    server.reply("POST", "/api/ping", StandInReply::json({{"ok", true}}));
    session.signIn();
  }

  // The default environment is prod, which writes no log. Tests that count log lines have to pass
  // qa.
  std::unique_ptr<ApiClient> client(ApiClientTimings timings = shortTimings(),
                                    AppEnvironment environment = AppEnvironment::prod,
                                    bool verbose = false) {
    return clientFor(server.baseUrl(), timings, environment, verbose);
  }
  // Takes the base URL separately, so a test can aim the client at a port nobody serves, or at a
  // peer that never answers, while the fixture's server stays available.
  std::unique_ptr<ApiClient> clientFor(const QUrl& base, ApiClientTimings timings = shortTimings(),
                                       AppEnvironment environment = AppEnvironment::prod,
                                       bool verbose = false) {
    return std::make_unique<ApiClient>(session, test::testConfig(base, environment, verbose), nullptr,
                                       timings);
  }
  // The first number is the connect time-out and the second the pause before a connection retry,
  // both in milliseconds. The 40 ms pause keeps retry tests quick; tests that measure time pass
  // their own values.
  static ApiClientTimings shortTimings() { return {2000, 40}; }

  StandInServer server;
  test::TestSession session;
};

// ---- headers -----------------------------------------------------------------------------

TEST_F(ApiClientTest, SignedInRequestsCarryTheStandardHeaders) {
  auto api = client();
  const ApiResponse response = test::await(api->get(QStringLiteral("/api/ping")));
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.data, Json({{"ok", true}}));
  const StandInRequest* request = server.lastRequest("GET", "/api/ping");
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->header("x-drevik-client"), "app");
  EXPECT_EQ(request->header("authorization"), "Bearer token-1");
  EXPECT_EQ(request->header("x-org-id"), "org-current");
  EXPECT_EQ(request->header("accept"), "application/json");

  // Without a current organisation the personal one is used.
  session.current.reset();
  // The same client is used again on purpose: the changed header shows that the organisation is
  // looked up per request and not fixed when the client is built.
  test::await(api->get(QStringLiteral("/api/ping")));
  EXPECT_EQ(server.lastRequest("GET", "/api/ping")->header("x-org-id"), "org-personal");
}

TEST_F(ApiClientTest, SignedOutSendsNoTokenAndCallerHeadersWin) {
  // Drops the token but leaves the personal organisation set. An absent current organisation would
  // therefore still produce an x-org-id header, which is why the next statement uses an empty one.
  session.token.reset();
  session.current = QStringLiteral("");  // empty, not absent: no header, and no fallback
  auto api = client();
  test::await(api->get(QStringLiteral("/api/ping")));
  const StandInRequest* request = server.lastRequest("GET", "/api/ping");
  EXPECT_FALSE(request->hasHeader("authorization"));
  EXPECT_FALSE(request->hasHeader("x-org-id"));
  EXPECT_EQ(request->header("x-drevik-client"), "app");

  session.signIn();
  // X-Org-Id is spelled in another case than the client's own x-org-id, so the names have to be
  // matched without regard to case for the caller's value to replace the standard one.
  test::await(api->get(QStringLiteral("/api/ping"),
                       {.headers = {{"X-Org-Id", "org-caller"}, {"Accept", "text/plain"}}}));
  request = server.lastRequest("GET", "/api/ping");
  // Compares the whole list of values, not just one. A client that appended the caller's header
  // would send both org-current and org-caller and fail here.
  EXPECT_EQ(request->headers.values("x-org-id"), QList<QByteArray>{"org-caller"});
  EXPECT_EQ(request->header("accept"), "text/plain");
  EXPECT_EQ(request->header("authorization"), "Bearer token-1");
}

// Both servers run on the same host at the same time, so just the port tells the two origins
// apart. Matching on the host name alone would leak the token.
TEST_F(ApiClientTest, AnotherOriginGetsNeitherTokenNorOrganisation) {
  StandInServer other;
  ASSERT_TRUE(other.start());
  other.reply("GET", "/media/a.png", StandInReply::bytes("PNG", "image/png"));
  other.reply("GET", "/private", StandInReply::error(401, QStringLiteral("unauthorized")));
  auto api = client();
  test::await(api->get(other.url(QStringLiteral("/media/a.png")).toString()));
  const StandInRequest* request = other.lastRequest("GET", "/media/a.png");
  ASSERT_NE(request, nullptr);
  EXPECT_FALSE(request->hasHeader("authorization"));
  EXPECT_FALSE(request->hasHeader("x-org-id"));
  EXPECT_EQ(request->header("x-drevik-client"), "app");

  // A 401 there is that server's answer: no refresh, no sign-in prompt.
  session.onRefresh = [](test::TestSession&) { return true; };
  // Compares the exact thrown type. Catching ApiRequestException alone would also accept a class
  // derived from it, such as the billing ones. This takes a call of its own, because a task's
  // failure is consumed once; the next call reads the details.
  EXPECT_EQ(test::failureType(api->get(other.url(QStringLiteral("/private")).toString())),
            typeid(ApiRequestException));
  const ApiRequestException error =
      awaitFailure<ApiRequestException>(api->get(other.url(QStringLiteral("/private")).toString()));
  EXPECT_EQ(error.statusCode(), 401);
  EXPECT_EQ(error.message(), "unauthorized");
  EXPECT_EQ(session.refreshCalls, 0);
  EXPECT_EQ(other.countOf("GET", "/private"), 2);  // one per call: no retry
}

// The client follows the 302 itself, so the headers of the second hop have to be decided anew for
// the new origin instead of copied from the first.
TEST_F(ApiClientTest, RedirectToAnotherOriginDropsTheCredentials) {
  StandInServer storage;
  ASSERT_TRUE(storage.start());
  storage.reply("GET", "/bucket/file", StandInReply::text("content"));
  server.reply("GET", "/api/files/1", StandInReply::empty(302).withHeader(
                                          "location", storage.url(QStringLiteral("/bucket/file")).toEncoded()));
  auto api = client();
  const ApiResponse response = test::await(api->get(QStringLiteral("/api/files/1")));
  EXPECT_EQ(response.statusCode, 200);
  // A text body arrives as a JSON string, so callers read the same data field for text and for
  // JSON replies.
  EXPECT_EQ(response.data, Json("content"));
  const StandInRequest* request = storage.lastRequest("GET", "/bucket/file");
  ASSERT_NE(request, nullptr);
  EXPECT_FALSE(request->hasHeader("authorization"));
  EXPECT_FALSE(request->hasHeader("x-org-id"));
  // The first hop did carry the token. Without this check the test would also pass if the client
  // had sent no credentials at all.
  EXPECT_EQ(server.lastRequest("GET", "/api/files/1")->header("authorization"), "Bearer token-1");
}

TEST_F(ApiClientTest, PathsQueriesAndBodies) {
  // Answers any method and returns what the server parsed, so the checks below cover the encoding
  // on the wire and not the client's own view of the request.
  server.route("*", "/api/echo", [](const StandInRequest& request) {
    return StandInReply::json({{"method", request.method.toStdString()},
                               {"q", request.queryValue(QStringLiteral("q")).toStdString()},
                               {"n", request.queryValue(QStringLiteral("n")).toStdString()},
                               {"list", request.query.allQueryItemValues(QStringLiteral("list")).join(QLatin1Char(',')).toStdString()},
                               {"keep", request.queryValue(QStringLiteral("keep")).toStdString()},
                               {"type", request.header("content-type").toStdString()},
                               {"body", request.json}});
  });
  // The base URL's trailing slash and the path's leading one make no double slash.
  QUrl base = server.baseUrl();
  base.setPath(QStringLiteral("/"));
  auto api = clientFor(base);
  // The path already has a query, and the parameters must be added to it, not replace it. The
  // value of q holds a space, &, + and =, which would split or change it if sent unescaped. The
  // list goes out as a repeated key: list=1 and list=two, which the route joins to "1,two". The
  // number 3 comes back as the text "3".
  const ApiResponse got = test::await(api->get(
      QStringLiteral("/api/echo?keep=1"),
      {.queryParameters = {{"q", "a b&c+d=é"}, {"n", 3}, {"list", {1, "two"}}}}));
  EXPECT_EQ(got.data["method"], "GET");
  EXPECT_EQ(got.data["q"], "a b&c+d=é");
  EXPECT_EQ(got.data["n"], "3");
  EXPECT_EQ(got.data["list"], "1,two");
  EXPECT_EQ(got.data["keep"], "1");
  // The raw path excludes the query and would show "//api/echo" if the two slashes had both been
  // kept.
  EXPECT_EQ(server.lastRequest("GET", "/api/echo")->rawPath, "/api/echo");

  // DELETE is in the list because it carries a JSON body here too, with the same content type as
  // the other writes.
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
    const Json body = {{"name", "x"}, {"n", 1}};
    ApiResponse response;
    const QString path = QStringLiteral("/api/echo");
    if (QByteArray(method) == "POST") response = test::await(api->post(path, body));
    if (QByteArray(method) == "PUT") response = test::await(api->put(path, body));
    if (QByteArray(method) == "PATCH") response = test::await(api->patch(path, body));
    if (QByteArray(method) == "DELETE") response = test::await(api->del(path, body));
    EXPECT_EQ(response.data["method"], method);
    EXPECT_EQ(response.data["type"], "application/json") << method;
    EXPECT_EQ(response.data["body"], body) << method;
  }
}

// ---- consent -----------------------------------------------------------------------------

struct ConsentProbe {
  // Counts flows started, since it is raised before the wait. A refused flow counts as well.
  int calls = 0;
  bool refuse = false;
  // Long enough for a second request, or a change of session, to happen while the question is
  // still open.
  int delayMs = 30;
};

// The probe is taken by value: the coroutine keeps its own share in its frame, so the probe
// outlives the suspension even if the callback that started it is gone. Refusal is an exception
// thrown after the wait, which the client passes on to the caller.
QCoro::Task<void> askConsent(std::shared_ptr<ConsentProbe> probe) {
  ++probe->calls;
  co_await QCoro::sleepFor(std::chrono::milliseconds(probe->delayMs));
  if (probe->refuse) throw ApiRequestException(QStringLiteral("ai_sharing_consent_required"));
}

TEST_F(ApiClientTest, ConsentWaitsOnlyWhereTheRuleSaysAndIsShared) {
  server.reply("POST", "/api/chat/rooms/default", StandInReply::json({{"ok", true}}));
  server.reply("GET", "/api/chat/rooms/default", StandInReply::json({{"ok", true}}));
  server.reply("POST", "/api/content-reports", StandInReply::json({{"ok", true}}));
  auto api = client();
  auto probe = std::make_shared<ConsentProbe>();
  api->setOnAiSharingConsent([probe] { return askConsent(probe); });

  // Neither call may ask. The first is a read of a path whose POST does need consent, and the
  // second is a write to a path that is exempt, so both method and path decide.
  test::await(api->get(QStringLiteral("/api/chat/rooms/default")));
  test::await(api->post(QStringLiteral("/api/content-reports"), Json{{"x", 1}}));
  EXPECT_EQ(probe->calls, 0);

  // Two writes at once share one consent flow.
  auto first = api->post(QStringLiteral("/api/chat/rooms/default"), Json{{"a", 1}});
  // Has to start before the first is awaited. A task runs up to its first suspension when it is
  // created, so the first is still inside the 30 ms wait when this one comes to ask. Awaiting them
  // in turn would not test the sharing.
  auto second = api->post(QStringLiteral("/api/chat/rooms/default"), Json{{"a", 2}});
  test::await(std::move(first));
  test::await(std::move(second));
  // One question, yet both writes reach the server: the second waits for the shared answer and is
  // then sent, not dropped.
  EXPECT_EQ(probe->calls, 1);
  EXPECT_EQ(server.countOf("POST", "/api/chat/rooms/default"), 2);
}

TEST_F(ApiClientTest, RefusedConsentSendsNothing) {
  server.reply("POST", "/api/media/icon-exports", StandInReply::json({{"ok", true}}));
  auto api = client();
  auto probe = std::make_shared<ConsentProbe>();
  probe->refuse = true;
  api->setOnAiSharingConsent([probe] { return askConsent(probe); });
  const ApiRequestException error = awaitFailure<ApiRequestException>(
      api->post(QStringLiteral("/api/media/icon-exports"), Json{{"format", "png"}}));
  EXPECT_EQ(error.message(), "ai_sharing_consent_required");
  EXPECT_EQ(server.countOf("POST", "/api/media/icon-exports"), 0);
  // Stricter than the count above: not even a connection is opened, so consent comes before any
  // network work.
  EXPECT_EQ(server.connectionsAccepted(), 0);
}

// ---- connection failures -----------------------------------------------------------------

TEST_F(ApiClientTest, GetThatCannotConnectTriesTwice300msApart) {
  test::LogCapture log;
  QUrl base = server.baseUrl();
  const test::RefusingPort refusing;
  base.setPort(refusing.port());
  auto api = clientFor(base, ApiClientTimings{}, AppEnvironment::qa);  // the real 300 ms
  QElapsedTimer clock;
  clock.start();
  const ApiRequestException error = awaitFailure<ApiRequestException>(api->get(QStringLiteral("/api/ping")));
  const qint64 elapsed = clock.elapsed();
  // Two request entries and one retry entry: the first attempt, the notice, the second attempt. A
  // third attempt would raise both counts.
  EXPECT_EQ(log.count(QStringLiteral("[api] GET /api/ping -> request ")), 2);
  EXPECT_EQ(log.count(QStringLiteral("[api] GET /api/ping -> retry after connection error")), 1);
  // The lower bound shows that the pause took place: 300 ms less 5 % is 285, and 270 leaves a
  // little more room. The upper bound is loose, to allow for a slow machine.
  EXPECT_GE(elapsed, 270);  // coarse timers may fire up to 5 % early
  EXPECT_LT(elapsed, 1500);
  EXPECT_EQ(error.message(), "Connection refused");  // the network stack's own words
  // No response came, so there is no status. Callers can tell a connection failure from a server's
  // refusal by this, and find the details in the cause.
  EXPECT_EQ(error.statusCode(), std::nullopt);
  ASSERT_TRUE(error.cause());
  EXPECT_EQ(error.cause()->kind(), TransportFailureKind::connectionError);
}

TEST_F(ApiClientTest, ConnectTimeOutIsRetriedForGetThenReported) {
  // TLS to a peer that accepts and never answers: the connection is never made.
  test::SilentListener silent;
  ASSERT_TRUE(silent.start());
  // The bystander's 500 ms outlasts both failing attempts, which take about 150 + 100 + 150 = 400
  // ms. It is therefore still waiting when each of the two connections is dropped.
  server.reply("GET", "/api/delayed", StandInReply::json({{"ok", true}}).withDelay(500));
  // 150 ms to connect and 100 ms between attempts. The https scheme matters: over plain HTTP the
  // accepted TCP connection would count as made, and the connect time-out would not apply.
  auto api = clientFor(silent.url(QStringLiteral("https")), {150, 100});
  // A request elsewhere on the same client is not hurt by the dropped connection.
  auto bystander = api->get(server.url(QStringLiteral("/api/delayed")).toString());
  QElapsedTimer clock;
  clock.start();
  const ApiRequestException error = awaitFailure<ApiRequestException>(api->get(QStringLiteral("/api/ping")));
  const qint64 elapsed = clock.elapsed();
  EXPECT_EQ(test::await(std::move(bystander), 3000).data, Json({{"ok", true}}));
  EXPECT_EQ(error.message(), "Connection timed out");
  EXPECT_EQ(error.cause()->kind(), TransportFailureKind::connectionTimeout);
  // Waits for the count instead of reading it at once, since the listener may register the second
  // connection later than the client gives up on it.
  EXPECT_TRUE(test::waitUntil([&] { return silent.connectionsAccepted() == 2; }, 2000))
      << silent.connectionsAccepted();
  // Two connect time-outs and one pause make 400 ms; 95 % of that, 380, allows for timers that
  // fire early. Without the retry the call would end after about 150 ms.
  EXPECT_GE(elapsed, (150 + 100 + 150) * 95 / 100);
  EXPECT_LT(elapsed, 2000);
}

// A repeated POST could act twice, so it is retried just when the server can recognise the repeat.
// The cases vary one condition at a time: the path must be the default room's and
// clientOperationId must be a string that isn't blank. A missing id, "   ", the number 7, another
// room or another path each give one attempt.
TEST_F(ApiClientTest, OnlyTheChatSendIsRetriedAmongPosts) {
  test::LogCapture log;
  QUrl base = server.baseUrl();
  const test::RefusingPort refusing;
  base.setPort(refusing.port());
  auto api = clientFor(base, shortTimings(), AppEnvironment::qa);
  const struct {
    const char* path;
    Json body;
    int attempts;
  } cases[] = {
      {"/api/chat/rooms/default", {{"clientOperationId", "op-1"}, {"text", "hi"}}, 2},
      {"/api/chat/rooms/default", {{"text", "hi"}}, 1},
      {"/api/chat/rooms/default", {{"clientOperationId", "   "}}, 1},
      {"/api/chat/rooms/default", {{"clientOperationId", 7}}, 1},
      {"/api/chat/rooms/other", {{"clientOperationId", "op-1"}}, 1},
      {"/api/ping", {{"clientOperationId", "op-1"}}, 1},
  };
  for (const auto& c : cases) {
    // The log keeps growing over the cases, so each one is measured as a difference from the count
    // before it.
    const int before = log.count(QStringLiteral(" -> request "));
    awaitFailure<ApiRequestException>(api->post(QString::fromLatin1(c.path), c.body));
    EXPECT_EQ(log.count(QStringLiteral(" -> request ")) - before, c.attempts) << c.path << " " << c.body.dump();
  }
}

// Here the request has reached the server, which may have acted on it. Even the GET is not
// repeated, though a GET that fails to connect is. The chat send goes out again because its
// operation id marks it as the same one.
TEST_F(ApiClientTest, ReceiveTimeOutRetriesOnlyTheChatSend) {
  server.reply("POST", "/api/chat/rooms/default", StandInReply::json({{"ok", true}}).stallAfterHeaders());
  server.reply("GET", "/api/slow", StandInReply::json({{"ok", true}}).stallAfterHeaders());
  auto api = client();
  // The 150 ms limit belongs to this request and applies to each attempt. Both attempts stall, so
  // the caller sees the failure of the last.
  const ApiRequestException chat = awaitFailure<ApiRequestException>(
      api->post(QStringLiteral("/api/chat/rooms/default"), Json{{"clientOperationId", "op-9"}},
                {.receiveTimeoutMs = 150}));
  EXPECT_EQ(chat.message(), "Connection timed out");
  EXPECT_EQ(chat.cause()->kind(), TransportFailureKind::receiveTimeout);
  EXPECT_EQ(server.countOf("POST", "/api/chat/rooms/default"), 2);

  const ApiRequestException get = awaitFailure<ApiRequestException>(
      api->get(QStringLiteral("/api/slow"), {.receiveTimeoutMs = 150}));
  EXPECT_EQ(get.message(), "Connection timed out");
  EXPECT_EQ(server.countOf("GET", "/api/slow"), 1);
}

TEST_F(ApiClientTest, ReceiveTimeOutIsTheLongestSilenceNotTheWholeTransfer) {
  // Six chunks 80 ms apart take about 480 ms, well over the 250 ms limit, while each gap stays far
  // below it. A limit on the whole transfer would cut this reply off about half way.
  std::vector<test::StandInChunk> chunks;
  for (int i = 0; i < 6; ++i) chunks.push_back({80, QByteArray("chunk")});
  server.reply("GET", "/api/trickle", StandInReply::chunked(chunks, 200, "text/plain"));
  auto api = client();
  const ApiResponse response =
      test::await(api->get(QStringLiteral("/api/trickle"), {.receiveTimeoutMs = 250}));
  EXPECT_EQ(response.data, Json("chunkchunkchunkchunkchunkchunk"));
}

TEST_F(ApiClientTest, CancelledRequestCarriesTheCancellation) {
  server.reply("GET", "/api/slow", StandInReply::json({{"ok", true}}).withDelay(5000));
  auto api = client();
  CancelToken token;
  auto task = api->get(QStringLiteral("/api/slow"), {.cancelToken = token});
  // The lambda cancels a copy of the token, and the request was given another copy. It works
  // because copies share one state, so a page can keep its token and cancel later.
  QTimer::singleShot(50, [token]() mutable { token.cancel(QStringLiteral("page_closed")); });
  const ApiRequestException error = awaitFailure<ApiRequestException>(std::move(task));
  EXPECT_TRUE(error.isCancellation());
  EXPECT_EQ(error.cause()->cancelReason(), "page_closed");
  // The server had not answered by then, so the failure has no status and is told apart by
  // isCancellation.
  EXPECT_EQ(error.statusCode(), std::nullopt);
  EXPECT_EQ(server.countOf("GET", "/api/slow"), 1);  // not retried

  // A token already cancelled sends nothing.
  server.clearRequests();
  // Uses the token cancelled above, which stays cancelled. The path is one that answers at once,
  // so a zero count means that the request was held back and not merely slow.
  const ApiRequestException again = awaitFailure<ApiRequestException>(
      api->get(QStringLiteral("/api/ping"), {.cancelToken = token}));
  EXPECT_TRUE(again.isCancellation());
  EXPECT_EQ(server.countOf("GET", "/api/ping"), 0);
}

TEST_F(ApiClientTest, ClientDestroyedMidRequestFailsTheCall) {
  server.reply("GET", "/api/slow", StandInReply::json({{"ok", true}}).withDelay(5000));
  auto api = client();
  auto task = api->get(QStringLiteral("/api/slow"));
  // Waits until the server has the request, so that the client is destroyed with an exchange under
  // way and not before it began.
  test::waitUntil([&] { return server.countOf("GET", "/api/slow") == 1; }, 2000);
  api.reset();
  // The task outlives its client and must still finish. The 3000 ms limit is below the 5000 ms
  // reply delay, so a call that hung until the server answered would fail here.
  const ApiRequestException error = awaitFailure<ApiRequestException>(std::move(task), 3000);
  EXPECT_TRUE(error.isCancellation());
}

// ---- 401 ---------------------------------------------------------------------------------

TEST_F(ApiClientTest, Unauthorized401RefreshesOnceAndRetries) {
  // The answer depends on the token alone, so the call can succeed only if the retry carries the
  // refreshed one.
  server.route("GET", "/api/auth/profile", [](const StandInRequest& request) {
    if (request.bearerToken() != QLatin1String("token-2")) {
      return StandInReply::error(401, QStringLiteral("invalid_token"));
    }
    return StandInReply::json({{"id", "user-1"}});
  });
  // Stands for a successful refresh: it stores the new token first and then returns true. The
  // client reads the token from the session again for the retry.
  session.onRefresh = [](test::TestSession& s) {
    s.token = QStringLiteral("token-2");
    return true;
  };
  auto api = client();
  const ApiResponse response = test::await(api->get(QStringLiteral("/api/auth/profile")));
  EXPECT_EQ(response.data["id"], "user-1");
  EXPECT_EQ(session.refreshCalls, 1);
  const auto requests = server.requestsTo("GET", "/api/auth/profile");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].bearerToken(), "token-1");
  EXPECT_EQ(requests[1].bearerToken(), "token-2");
}

TEST_F(ApiClientTest, Unauthorized401Twice) {
  server.reply("GET", "/api/auth/profile", StandInReply::error(401, QStringLiteral("invalid_token")));
  session.onRefresh = [](test::TestSession& s) {
    s.token = QStringLiteral("token-2");
    return true;
  };
  auto api = client();
  const ApiLoginRequiredException error =
      awaitFailure<ApiLoginRequiredException>(api->get(QStringLiteral("/api/auth/profile")));
  EXPECT_EQ(error.message(), "Login required");
  EXPECT_EQ(error.statusCode(), 401);
  EXPECT_EQ(error.payload(), Json({{"error", "invalid_token"}}));
  // The second 401 ends the call. Refreshing again would loop for as long as the server kept
  // rejecting new tokens.
  EXPECT_EQ(session.refreshCalls, 1);
  EXPECT_EQ(server.countOf("GET", "/api/auth/profile"), 2);
}

TEST_F(ApiClientTest, Unauthorized401WithFailedRefreshOrChangedToken) {
  server.reply("GET", "/api/auth/profile", StandInReply::error(401, QStringLiteral("invalid_token")));
  // No refresh handler is set in this test, so a refresh is attempted and fails. The caller gets
  // the login-required failure after a single exchange.
  auto api = client();
  // The refresh fails: no retry.
  awaitFailure<ApiLoginRequiredException>(api->get(QStringLiteral("/api/auth/profile")));
  EXPECT_EQ(session.refreshCalls, 1);
  EXPECT_EQ(server.countOf("GET", "/api/auth/profile"), 1);

  // The token changed while the request was out (another request refreshed): retry at once
  // with the new one, without refreshing again.
  server.clearRequests();
  // Changes the session's token while answering the first request. When the 401 arrives, the token
  // that was sent (token-1) no longer matches the session's (token-fresh), and that mismatch is
  // what lets the client skip the refresh.
  server.route("GET", "/api/orgs", [this](const StandInRequest& request) {
    if (request.bearerToken() == QLatin1String("token-1")) {
      session.token = QStringLiteral("token-fresh");
      return StandInReply::error(401, QStringLiteral("expired"));
    }
    return StandInReply::json(StandInJson::array());
  });
  test::await(api->get(QStringLiteral("/api/orgs")));
  // Still the one call from the first half of the test: clearRequests empties the server's record,
  // not this counter.
  EXPECT_EQ(session.refreshCalls, 1);
  const auto requests = server.requestsTo("GET", "/api/orgs");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].bearerToken(), "token-fresh");
}

TEST_F(ApiClientTest, AtMostThreeExchangesAcrossBothRetries) {
  // 401, refresh, the retry cannot connect, the connection retry gets 401 again: login
  // required, with no second refresh.
  server.reply("GET", "/api/auth/profile", StandInReply::error(401, QStringLiteral("invalid_token")));
  // Kept because the server must come back on the same port; the client's base URL was fixed with
  // it.
  const quint16 port = server.port();
  session.onRefresh = [this, port](test::TestSession& s) {
    s.token = QStringLiteral("token-2");
    server.stop();  // the next attempt finds nobody listening
    // The server is down for about 100 ms. The retry after the refresh falls inside that gap and
    // is refused.
    QTimer::singleShot(100, &server, [this, port] { server.start(port); });
    return true;
  };
  test::LogCapture log;
  // The 300 ms pause has to be longer than the 100 ms the server is down, so that the connection
  // retry finds it listening again. The fixture's usual 40 ms would come too early.
  auto api = client(ApiClientTimings{2000, 300}, AppEnvironment::qa);
  const ApiLoginRequiredException error =
      awaitFailure<ApiLoginRequiredException>(api->get(QStringLiteral("/api/auth/profile")));
  EXPECT_EQ(error.message(), "Login required");
  EXPECT_EQ(session.refreshCalls, 1);
  EXPECT_EQ(log.count(QStringLiteral("[api] GET /api/auth/profile -> request ")), 3);
  EXPECT_EQ(log.count(QStringLiteral("-> retry after auth refresh")), 1);
  EXPECT_EQ(log.count(QStringLiteral("-> retry after connection error")), 1);
  // Three attempts were logged but two arrived: the middle one was refused. The last carries
  // token-2, so the connection retry keeps the refreshed token.
  const auto requests = server.requestsTo("GET", "/api/auth/profile");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].bearerToken(), "token-2");
}

TEST_F(ApiClientTest, LoginRequiredNamesTheRequestInVerboseQa) {
  server.reply("GET", "/api/auth/profile", StandInReply::error(401, QStringLiteral("invalid_token")));
  test::LogCapture log;
  auto api = client(shortTimings(), AppEnvironment::qa, true);
  const ApiLoginRequiredException error =
      awaitFailure<ApiLoginRequiredException>(api->get(QStringLiteral("/api/auth/profile")));
  // In this mode the message names method, path, whether a token and an organisation were sent,
  // and the base URL. The token is given as "yes" and not by its value. Other tests in prod, or in
  // qa without verbose, expect the bare "Login required".
  EXPECT_EQ(error.message(), QStringLiteral("Login required (GET /api/auth/profile auth=yes org=yes base=") +
                                 server.baseUrl().toString() + QLatin1Char(')'));
}

TEST_F(ApiClientTest, MultipartBodyIsRebuiltForTheRetry) {
  // Rejects the first upload after its body was sent in full. The retry therefore needs a complete
  // second body, which a stream already read to its end could not supply.
  server.route("POST", "/api/storage/uploads", [](const StandInRequest& request) {
    if (request.bearerToken() != QLatin1String("token-2")) {
      return StandInReply::error(401, QStringLiteral("expired"));
    }
    return StandInReply::json({{"field", request.field(QStringLiteral("title")).toStdString()},
                               {"file", request.part(QStringLiteral("file"))
                                            ? request.part(QStringLiteral("file"))->data.toStdString()
                                            : std::string()}});
  });
  session.onRefresh = [](test::TestSession& s) {
    s.token = QStringLiteral("token-2");
    return true;
  };
  MultipartForm form;
  form.addField(QStringLiteral("title"), QStringLiteral("Trip"));
  form.addFile(QStringLiteral("file"), QByteArray("file-bytes-123"), QStringLiteral("trip.txt"),
               "text/plain");
  auto api = client();
  const ApiResponse response = test::await(api->post(QStringLiteral("/api/storage/uploads"), form));
  EXPECT_EQ(response.data["field"], "Trip");
  EXPECT_EQ(response.data["file"], "file-bytes-123");
  const auto requests = server.requestsTo("POST", "/api/storage/uploads");
  ASSERT_EQ(requests.size(), 2u);
  // An upload whose data had been used up would arrive empty here, even though the request itself
  // was repeated.
  EXPECT_FALSE(requests[1].body.isEmpty());
  EXPECT_EQ(requests[0].body.size(), requests[1].body.size());  // the same form, built anew
  EXPECT_EQ(requests[0].parts.size(), 2u);
  EXPECT_EQ(requests[1].parts.size(), 2u);
  EXPECT_EQ(requests[1].part(QStringLiteral("file"))->filename, "trip.txt");
}

// ---- failed responses --------------------------------------------------------------------

TEST_F(ApiClientTest, FailedResponsesBecomeTheExceptionFamily) {
  enum class Kind { plain, billing, credits };
  // The error code may be a plain string or sit inside an object under "code". A 402 alone does
  // not mean billing: quota_exceeded stays plain and shows the server's message. With no message
  // the error string is used, as for the 404, and a body that is empty, HTML or broken JSON gives
  // "Request failed". An empty message is kept as it is, not replaced by that text.
  const struct {
    int status;
    StandInReply reply;
    Kind kind;
    QString message;
  } cases[] = {
      {402, StandInReply::json({{"error", {{"code", "subscription_required"}}}}, 402), Kind::billing,
       QStringLiteral("Billing required")},
      {402, StandInReply::json({{"error", "plan_subscription_required"}}, 402), Kind::billing,
       QStringLiteral("Billing required")},
      {402, StandInReply::json({{"error", "insufficient_credits"}}, 402), Kind::credits,
       QStringLiteral("Billing required")},
      {402, StandInReply::json({{"error", "quota_exceeded"}, {"message", "Quota exceeded"}}, 402),
       Kind::plain, QStringLiteral("Quota exceeded")},
      {403, StandInReply::json({{"error", {{"code", "ai_sharing_consent_required"}}}}, 403), Kind::plain,
       QStringLiteral("Please review and allow AI data sharing before using this feature.")},
      {500, StandInReply::empty(500), Kind::plain, QStringLiteral("Request failed")},
      {502, StandInReply::text("<html>Bad gateway</html>", 502, "text/html"), Kind::plain,
       QStringLiteral("Request failed")},
      {400, StandInReply::text("{\"message\":\"not json really", 400, "application/json"), Kind::plain,
       QStringLiteral("Request failed")},
      {422, StandInReply::json({{"message", ""}}, 422), Kind::plain, QString("")},
      {404, StandInReply::json({{"error", "not_found"}}, 404), Kind::plain, QStringLiteral("not_found")},
  };
  auto api = client();
  for (const auto& c : cases) {
    server.reply("GET", "/api/thing", c.reply);
    // Each case makes two calls: this one for the exact type, the next for the contents. Billing
    // and credit failures are also caught as ApiRequestException, so the second call alone could
    // not tell them apart.
    const std::type_info& thrown = test::failureType(api->get(QStringLiteral("/api/thing")));
    const ApiRequestException error = awaitFailure<ApiRequestException>(api->get(QStringLiteral("/api/thing")));
    const std::type_info& expected = c.kind == Kind::billing   ? typeid(ApiBillingRequiredException)
                                     : c.kind == Kind::credits ? typeid(ApiInsufficientCreditsException)
                                                               : typeid(ApiRequestException);
    EXPECT_EQ(thrown, expected) << c.status << " " << c.reply.body().toStdString();
    EXPECT_EQ(error.statusCode(), c.status);
    EXPECT_EQ(error.message(), c.message) << c.reply.body().toStdString();
    // Qt treats a null and an empty string as equal, so the comparison above can't tell them
    // apart. For the 422 case this makes sure that the server's empty message arrives as empty and
    // not as absent.
    EXPECT_FALSE(error.message().isNull() && !c.message.isNull());
    ASSERT_TRUE(error.cause());
    EXPECT_EQ(error.cause()->kind(), TransportFailureKind::badResponse);
  }
  // None of these statuses may start a refresh; that is kept for 401.
  EXPECT_EQ(session.refreshCalls, 0);
}

// ---- session binding ---------------------------------------------------------------------

TEST_F(ApiClientTest, OrganisationSwitchBetweenAttemptsFailsWithScopeChanged) {
  server.reply("POST", "/api/org/settings", StandInReply::error(401, QStringLiteral("expired")));
  // The refresh succeeds, so a retry would normally follow. The organisation changes in the same
  // step, which leaves the new scope as the one reason to stop.
  session.onRefresh = [](test::TestSession& s) {
    s.token = QStringLiteral("token-2");
    s.current = QStringLiteral("org-other");  // the user switched meanwhile
    return true;
  };
  auto api = client();
  // bindToSession ties the call to the user and organisation it began with. A new token alone is
  // no change of scope, otherwise no bound request could survive a refresh; the switch to
  // org-other is.
  const ApiRequestException error = awaitFailure<ApiRequestException>(
      api->post(QStringLiteral("/api/org/settings"), Json{{"x", 1}}, {.bindToSession = true}));
  EXPECT_EQ(error.message(), "request_scope_changed");
  EXPECT_EQ(error.statusCode(), std::nullopt);
  EXPECT_EQ(server.countOf("POST", "/api/org/settings"), 1);  // the retry was never sent

  // Without binding the same write goes out again under the new organisation.
  session.current = QStringLiteral("org-current");
  server.reply("POST", "/api/org/other", StandInReply::json({{"ok", true}}));
  test::await(api->post(QStringLiteral("/api/org/other"), Json{{"x", 1}}));
}

TEST_F(ApiClientTest, SwitchWhileConsentIsAskedSendsNothing) {
  server.reply("POST", "/api/studio/projects", StandInReply::json({{"ok", true}}));
  auto api = client();
  auto probe = std::make_shared<ConsentProbe>();
  api->setOnAiSharingConsent([probe] { return askConsent(probe); });
  auto task = api->post(QStringLiteral("/api/studio/projects"), Json{{"name", "p"}}, {.bindToSession = true});
  // Runs while the post is suspended in the 30 ms consent wait. The call must have noted its scope
  // at the start, since noting it after the consent would record user-2 and see no change.
  session.user = QStringLiteral("user-2");  // signed in as someone else before consent came back
  const ApiRequestException error = awaitFailure<ApiRequestException>(std::move(task));
  EXPECT_EQ(error.message(), "request_scope_changed");
  EXPECT_EQ(server.countOf("POST", "/api/studio/projects"), 0);
}

// ---- the qa log --------------------------------------------------------------------------

TEST_F(ApiClientTest, QaLogHidesSecretsAndFileContents) {
  // Puts sensitive values in the response as well, both in the body and in the set-cookie header,
  // so the log has to filter what comes back and not just what is sent.
  server.route("POST", "/api/auth/login", [](const StandInRequest&) {
    return StandInReply::json({{"access_token", "SRV-ACCESS-TOKEN"},
                               {"refresh_token", "SRV-REFRESH-TOKEN"},
                               {"user", {{"email", "ann@example.com"}}}})
        .withHeader("set-cookie", "sid=SRV-COOKIE-VALUE; HttpOnly");
  });
  server.reply("POST", "/api/storage/uploads", StandInReply::json({{"ok", true}}));
  test::LogCapture log;
  auto api = client(shortTimings(), AppEnvironment::qa);
  // Spreads the values over the places a request can hold them: top-level fields, an object nested
  // under options, and headers. Filtering just the top level would let the nested apiKey through.
  test::await(api->post(QStringLiteral("/api/auth/login"),
                        Json{{"email", "ann@example.com"},
                             {"password", "PW-hunter2"},
                             {"captchaToken", "CAPTCHA-ANSWER"},
                             {"options", {{"apiKey", "API-KEY-1"}}}},
                        {.headers = {{"cookie", "sid=CLIENT-COOKIE"}, {"x-api-key", "HEADER-API-KEY"}}}));
  MultipartForm form;
  form.addField(QStringLiteral("title"), QStringLiteral("Trip"));
  form.addField(QStringLiteral("upload_token"), QStringLiteral("UPLOAD-TOKEN-9"));
  form.addFile(QStringLiteral("file"), QByteArray("FILE-CONTENT-SECRET"), QStringLiteral("a.txt"));
  test::await(api->post(QStringLiteral("/api/storage/uploads"), form,
                        {.queryParameters = {{"token", "QUERY-TOKEN"}}}));
  server.reply("GET", "/media/clip.mp4", StandInReply::bytes("MP4", "video/mp4"));
  // The token sits in an absolute URL's own query, not in queryParameters, so the logged address
  // has to be filtered too.
  test::await(api->get(server.url(QStringLiteral("/media/clip.mp4?signed_token=PATH-TOKEN&w=1")).toString()));

  const QString text = log.text();
  for (const char* secret : {"PW-hunter2", "CAPTCHA-ANSWER", "API-KEY-1", "token-1", "CLIENT-COOKIE",
                             "SRV-ACCESS-TOKEN", "SRV-REFRESH-TOKEN", "SRV-COOKIE-VALUE",
                             "UPLOAD-TOKEN-9", "FILE-CONTENT-SECRET", "QUERY-TOKEN", "PATH-TOKEN", "HEADER-API-KEY"}) {
    EXPECT_FALSE(text.contains(QLatin1String(secret))) << secret;
  }
  // What is not secret is there to read.
  EXPECT_TRUE(text.contains(QStringLiteral("ann@example.com")));
  // The closing brace right after "Trip" shows that upload_token was left out of the logged
  // fields, not printed with a masked value.
  EXPECT_TRUE(text.contains(QStringLiteral("{\"title\":\"Trip\"}")));
  // A file is logged by field name and size. The 19 is the length of FILE-CONTENT-SECRET.
  EXPECT_TRUE(text.contains(QStringLiteral("{\"field\":\"file\",\"bytes\":19}")));
  EXPECT_EQ(log.count(QStringLiteral("[api] POST /api/auth/login -> request auth=yes org=yes base=")), 1);
  EXPECT_EQ(log.count(QStringLiteral("[api] POST /api/auth/login <- 200 (")), 1);
  EXPECT_GE(log.count(QStringLiteral("[api:details] POST ")), 4);
  for (const QString& line : log.lines()) {
    if (line.startsWith(QLatin1String("[api:details] "))) {
      // 14 is the length of the prefix "[api:details] " with its space. The limit applies to the
      // text after it, counted in QString's UTF-16 units, so a character outside the basic plane
      // counts as two.
      EXPECT_LE(line.size() - 14, ApiLog::maxDetailUnits);
    }
  }
}

TEST_F(ApiClientTest, NothingIsLoggedOutsideQa) {
  test::LogCapture log;
  // One capture spans both environments, so an entry written by either client makes the check
  // fail.
  for (AppEnvironment environment : {AppEnvironment::dev, AppEnvironment::prod}) {
    auto api = client(shortTimings(), environment);
    test::await(api->get(QStringLiteral("/api/ping")));
  }
  EXPECT_TRUE(log.lines().isEmpty()) << log.text().toStdString();
}

TEST_F(ApiClientTest, SessionSnapshots) {
  auto api = client();
  // The scope holds user, token and organisation, in that order.
  EXPECT_EQ(api->sessionScope(), (ApiSessionScope{QStringLiteral("user-1"), QStringLiteral("token-1"),
                                                 QStringLiteral("org-current")}));
  HttpHeaders headers = api->sessionHeaders();
  // Compares the full set: the accept header that requests carry is not part of the session's
  // headers.
  EXPECT_EQ(headers, (HttpHeaders{{"x-drevik-client", "app"},
                                  {"authorization", "Bearer token-1"},
                                  {"x-org-id", "org-current"}}));
  headers.set(QStringLiteral("range"), QStringLiteral("bytes=0-0"));  // a copy of its own
  EXPECT_FALSE(api->sessionHeaders().contains(QStringLiteral("range")));
  EXPECT_EQ(api->origin(), urlOrigin(server.baseUrl()));
  session.user.reset();
  session.token.reset();
  session.current.reset();
  // The personal organisation has to go as well, or it would stand in for the missing current one
  // and x-org-id would still be there.
  session.personal.reset();
  // With nobody signed in both snapshots still work: the scope equals a default one, and the
  // client header is what remains.
  EXPECT_EQ(api->sessionScope(), ApiSessionScope{});
  EXPECT_EQ(api->sessionHeaders(), (HttpHeaders{{"x-drevik-client", "app"}}));
}

}  // namespace
}  // namespace vorlix
