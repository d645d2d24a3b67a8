// The API client against peers that answer badly on purpose: documents nested without end,
// redirects that would carry a body or credentials away, 2xx replies whose body cannot be
// decoded, bodies that never end, and replies that hand out new keys in the qa log.
#include <QDir>
#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/core/net/api_client.h"
#include "app/core/net/byte_stream.h"
#include "app/features/storage/storage_service.h"
#include "tests/api/api_test_support.h"
#include "tests/support/stand_in_server.h"

namespace vorlix {
namespace {

using test::awaitFailure;
using test::StandInReply;
using test::StandInServer;

QByteArray nested(int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); }

// A body that claims gzip and is not: the stack reports it with the 2xx status intact.
QByteArray corruptGzip() {
  QByteArray bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  bytes += QByteArray(4096, '\xa5');
  return bytes;
}

// A self-signed certificate for 127.0.0.1, made for these tests only.
const char kTestCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBkDCCATagAwIBAgIUP4C9b6C0DDD3CAbbvYcv5ppHCXswCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIyNjIyMTE0NloYDzIxMjYxMjAy
MjIxMTQ2WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAASzIbcVmlA20GCoRI6MC8hi06Hj1OOxcdceQrAVlF+xKvv0aySYBB3z
FP3uCCWuvMIsixO21E8xM9kw80PMQft/o2QwYjAdBgNVHQ4EFgQUWRL0C9NqFi2L
r8qQ3J9MMDLRcwEwHwYDVR0jBBgwFoAUWRL0C9NqFi2Lr8qQ3J9MMDLRcwEwDwYD
VR0RBAgwBocEfwAAATAPBgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0gAMEUC
IDDH6Hopii9MChFnZ+WHSTG78yzXCYUGNPFltl5O+/j7AiEAkfOwo4ppFCjFyI/j
or1eO5xBpl2gTZOX16PAfeA7fhg=
-----END CERTIFICATE-----
)";
const char kTestKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgni0Ee8e1Jk1GVBa+
6K5iQxwK02RHW4zJg4YYGXU6xL2hRANCAASzIbcVmlA20GCoRI6MC8hi06Hj1OOx
cdceQrAVlF+xKvv0aySYBB3zFP3uCCWuvMIsixO21E8xM9kw80PMQft/
-----END PRIVATE KEY-----
)";

// An HTTPS peer on 127.0.0.1: "/api/moved" answers 302 to the location it is given, any other
// path a small JSON document. One request per connection.
class TlsPeer : public QObject {
 public:
  bool start() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(QByteArray(kTestCertificate)));
    config.setPrivateKey(QSslKey(QByteArray(kTestKey), QSsl::Ec));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(config);
    connect(&server_, &QSslServer::pendingConnectionAvailable, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) serve(socket);
    });
    return server_.listen(QHostAddress::LocalHost, 0);
  }
  QUrl url(const QString& path) const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
  }
  QByteArray location;
  QStringList paths;

 private:
  void serve(QTcpSocket* socket) {
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
      *buffer += socket->readAll();
      if (!buffer->contains("\r\n\r\n")) return;
      const QString path = QString::fromLatin1(buffer->split(' ').value(1));
      paths.append(path);
      QByteArray reply;
      if (path == QLatin1String("/api/moved")) {
        reply = "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n";
      } else {
        reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n";
        reply += "Connection: close\r\n\r\n{\"landed\":true}";
      }
      if (!reply.endsWith('}')) reply += "Connection: close\r\n\r\n";
      socket->write(reply);
      socket->disconnectFromHost();
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }
  QSslServer server_;
};

// Trusts the test certificate while it lives.
class TrustTestCertificate {
 public:
  TrustTestCertificate() : saved_(QSslConfiguration::defaultConfiguration()) {
    QSslConfiguration config = saved_;
    config.addCaCertificate(QSslCertificate(QByteArray(kTestCertificate)));
    QSslConfiguration::setDefaultConfiguration(config);
  }
  ~TrustTestCertificate() { QSslConfiguration::setDefaultConfiguration(saved_); }

 private:
  QSslConfiguration saved_;
};

class HostileReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(other.start());
    session.signIn();
  }

  std::unique_ptr<ApiClient> client(HttpTransport::Settings settings = {},
                                    AppEnvironment environment = AppEnvironment::prod) {
    return std::make_unique<ApiClient>(session, test::testConfig(server.baseUrl(), environment),
                                       std::make_unique<HttpTransport>(settings),
                                       ApiClientTimings{2000, 40});
  }

  StandInServer server;
  StandInServer other;  // another origin (another port on the same host)
  test::TestSession session;
};

// ---- nesting -----------------------------------------------------------------------------

TEST_F(HostileReplyTest, DeeplyNestedBodiesAreNotJsonOnSuccessAndOnFailure) {
  const struct {
    int status;
    int depth;
    bool json;  // the body decodes as a document
  } cases[] = {
      {200, 256, true}, {200, 257, false}, {200, 20000, false},
      {500, 256, true}, {500, 20000, false}, {401, 20000, false},
  };
  auto api = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " depth " << c.depth);
    server.reply("GET", "/api/deep", StandInReply::bytes(nested(c.depth), "application/json", c.status));
    if (c.status == 200) {
      const ApiResponse response = test::await(api->get(QStringLiteral("/api/deep")));
      EXPECT_EQ(response.data.is_array(), c.json);
      // Not a document: the text as it came.
      if (!c.json) {
        EXPECT_TRUE(response.data.is_string());
      }
    } else {
      const ApiRequestException error = awaitFailure<ApiRequestException>(api->get(QStringLiteral("/api/deep")));
      EXPECT_EQ(error.statusCode(), c.status == 401 ? std::optional<int>(401) : std::optional<int>(c.status));
      EXPECT_EQ(error.payload().is_array(), c.json);
    }
  }
}

// ---- redirects ---------------------------------------------------------------------------

TEST_F(HostileReplyTest, RedirectsNeverCarryABodyOrCredentialsToAnotherOrigin) {
  const struct {
    const char* method;
    int status;
    bool crossOrigin;
    bool followed;       // the request reaches the target
    bool bodyArrives;    // ...with its body
    bool credentials;    // ...with the bearer and organisation
  } cases[] = {
      {"GET", 302, true, true, false, false},    {"GET", 307, true, true, false, false},
      {"GET", 308, false, true, false, true},    {"POST", 302, true, true, false, false},
      {"POST", 303, true, true, false, false},   {"POST", 307, true, false, false, false},
      {"POST", 308, true, false, false, false},  {"POST", 307, false, true, true, true},
      {"PUT", 301, true, false, false, false},   {"PATCH", 308, true, false, false, false},
      {"DELETE", 307, false, true, true, true},
  };
  auto api = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << ' ' << c.status << (c.crossOrigin ? " cross" : " same"));
    server.clearRequests();
    other.clearRequests();
    StandInServer& target = c.crossOrigin ? other : server;
    target.reply("*", "/api/landing", StandInReply::json({{"landed", true}}));
    server.reply("*", "/api/moved",
                 StandInReply::empty(c.status).withHeader("Location", target.url("/api/landing").toEncoded()));
    const Json body = {{"password", "hunter2"}, {"prompt", "secret plans"}};
    const QByteArray method(c.method);
    auto call = [&]() -> QCoro::Task<ApiResponse> {
      const QString path = QStringLiteral("/api/moved");
      if (method == "GET") return api->get(path);
      if (method == "POST") return api->post(path, body);
      if (method == "PUT") return api->put(path, body);
      if (method == "PATCH") return api->patch(path, body);
      return api->del(path, body);
    };
    if (c.followed) {
      const ApiResponse response = test::await(call());
      EXPECT_EQ(response.data, Json({{"landed", true}}));
      const test::StandInRequest* landed = target.lastRequest({}, QStringLiteral("/api/landing"));
      ASSERT_NE(landed, nullptr);
      EXPECT_EQ(!landed->body.isEmpty(), c.bodyArrives);
      EXPECT_EQ(landed->hasHeader("authorization"), c.credentials);
      EXPECT_EQ(landed->hasHeader("x-org-id"), c.credentials);
    } else {
      const ApiRequestException error = awaitFailure<ApiRequestException>(call());
      EXPECT_EQ(error.statusCode(), std::optional<int>(c.status));
      EXPECT_EQ(target.countOf({}, QStringLiteral("/api/landing")), 0);
    }
  }
  EXPECT_TRUE(other.requestsTo("POST", QStringLiteral("/api/landing")).empty());
}

TEST_F(HostileReplyTest, NoRedirectLeavesAnEncryptedConnectionForAPlainOne) {
  TrustTestCertificate trust;
  TlsPeer peer;
  ASSERT_TRUE(peer.start());
  other.reply("*", "/api/landing", StandInReply::json({{"landed", true}}));
  const struct {
    QByteArray location;
    bool followed;
  } cases[] = {
      {other.url("/api/landing").toEncoded(), false},        // https -> http elsewhere
      {peer.url("/api/landing").toEncoded().replace("https:", "http:"), false},  // same host, plain
      {peer.url("/api/landing").toEncoded(), true},           // https -> https, same origin
  };
  auto api = std::make_unique<ApiClient>(session, test::testConfig(peer.url(QString())),
                                         std::make_unique<HttpTransport>(), ApiClientTimings{5000, 40});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location.toStdString());
    peer.location = c.location;
    peer.paths.clear();
    other.clearRequests();
    if (c.followed) {
      const ApiResponse response = test::await(api->get(QStringLiteral("/api/moved")));
      EXPECT_EQ(response.data, Json({{"landed", true}}));
      EXPECT_EQ(peer.paths, (QStringList{QStringLiteral("/api/moved"), QStringLiteral("/api/landing")}));
    } else {
      const ApiRequestException error = awaitFailure<ApiRequestException>(api->get(QStringLiteral("/api/moved")));
      EXPECT_EQ(error.statusCode(), std::optional<int>(302));
      EXPECT_EQ(peer.paths, QStringList{QStringLiteral("/api/moved")});
      EXPECT_TRUE(other.requests().empty());
    }
  }
}

// ---- bodies that cannot be decoded -------------------------------------------------------

TEST_F(HostileReplyTest, ACorruptCompressedBodyFailsJsonCallsStreamsAndDownloads) {
  const QByteArray garbage = corruptGzip();
  auto gzipReply = [&](const QByteArray& type) {
    return StandInReply::bytes(garbage, type).withHeader("Content-Encoding", "gzip");
  };
  server.reply("GET", "/api/models", gzipReply("application/json"));
  server.reply("GET", "/api/events", gzipReply("text/event-stream"));
  server.reply("GET", "/api/file", gzipReply("application/octet-stream"));
  server.reply("GET", "/api/chunked",
               StandInReply::chunked({{0, garbage.left(600)}, {5, garbage.mid(600)}}, 200, "application/json")
                   .withHeader("Content-Encoding", "gzip"));
  auto api = client();

  for (const char* path : {"/api/models", "/api/chunked"}) {
    SCOPED_TRACE(path);
    const ApiRequestException error = awaitFailure<ApiRequestException>(api->get(QString::fromLatin1(path)));
    EXPECT_EQ(error.statusCode(), std::nullopt);
    ASSERT_NE(error.cause(), nullptr);
  }

  // A stream opens (the headers were fine) and then ends with an error, not quietly.
  ApiResponse opened = test::await(api->getStream(QStringLiteral("/api/events")));
  ASSERT_NE(opened.stream, nullptr);
  bool failed = false;
  try {
    for (;;) {
      std::optional<QByteArray> piece = test::await(opened.stream->next());
      if (!piece) break;
    }
  } catch (const TransportFailure&) {
    failed = true;
  }
  EXPECT_TRUE(failed);

  QTemporaryDir folder;
  const QString saved = folder.filePath(QStringLiteral("out.bin"));
  awaitFailure<ApiRequestException>(api->downloadToFile(QStringLiteral("/api/file"), saved));
  EXPECT_FALSE(QFile::exists(saved));
  EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// ---- bodies without end ------------------------------------------------------------------

TEST_F(HostileReplyTest, BodiesReadWholeStopAtTheLimit) {
  const qint64 limit = 512 * 1024;
  HttpTransport::Settings settings;
  settings.maxBodyBytes = limit;

  const struct {
    const char* name;
    int status;
    bool endless;
    qint64 size;  // for a whole body
    bool fails;
  } cases[] = {
      {"endless success", 200, true, 0, true},
      {"endless failure", 500, true, 0, true},
      {"announced too long", 200, false, limit + 1, true},
      {"at the limit", 200, false, limit, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A client of its own: a connection the last case left flooded is no concern of this one.
    auto api = client(settings);
    auto written = std::make_shared<qint64>(0);
    server.reply("GET", "/api/big",
                 c.endless ? StandInReply::endless(QByteArray(16 * 1024, 'a'), "application/json", written, c.status)
                           : StandInReply::bytes(QByteArray(c.size, 'a'), "text/plain", c.status));
    if (!c.fails) {
      const ApiResponse response = test::await(api->get(QStringLiteral("/api/big")));
      EXPECT_EQ(response.bytes.size(), c.size);
      continue;
    }
    const ApiRequestException error = awaitFailure<ApiRequestException>(api->get(QStringLiteral("/api/big")));
    EXPECT_EQ(error.statusCode(), std::nullopt);
    ASSERT_NE(error.cause(), nullptr);
    EXPECT_TRUE(error.message().contains(QStringLiteral("larger than"))) << error.message().toStdString();
    // Cut off at the limit: without it the endless body would never let the call end.
    if (c.endless) {
      EXPECT_GT(*written, limit);
    }
  }
  // Streams are read by their owner and are not bound by the limit.
  auto api = client(settings);
  server.reply("GET", "/api/feed", StandInReply::endless(QByteArray(16 * 1024, 'e'), "text/event-stream"));
  ApiResponse feed = test::await(api->getStream(QStringLiteral("/api/feed")));
  qint64 read = 0;
  while (read <= 2 * limit) read += test::await(feed.stream->next())->size();
  feed.stream->cancel();
}

TEST_F(HostileReplyTest, ALargeDocumentDecodesAndArrivesWhole) {
  Json items = Json::array();
  for (int i = 0; i < 40000; ++i) items.push_back({{"id", i}, {"name", "model"}});
  server.reply("GET", "/api/models", StandInReply::json({{"items", items}}));
  auto api = client();
  const ApiResponse response = test::await(api->get(QStringLiteral("/api/models")));
  ASSERT_TRUE(response.data.is_object());
  EXPECT_EQ(response.data["items"].size(), 40000u);
  EXPECT_EQ(response.data["items"][39999]["id"], 39999);
}

// ---- the qa log --------------------------------------------------------------------------

TEST_F(HostileReplyTest, ANewKeyAndSignedLinksNeverReachTheQaLog) {
  server.reply("POST", "/api/developer/api-keys",
               StandInReply::json({{"id", "k1"},
                                   {"key", "sk-live-0123456789"},
                                   {"download", "https://bucket.example/a.zip?X-Amz-Signature=sig-abc"}},
                                  201));
  test::LogCapture log;
  auto api = client({}, AppEnvironment::qa);
  const Json body = {{"name", "ci"}, {"api_key", "sk-old-987"}, {"credential", "cred-1"}};
  test::await(api->post(QStringLiteral("/api/developer/api-keys"), body));
  const QString text = log.text();
  EXPECT_TRUE(text.contains(QStringLiteral("\"key\":\"[redacted]\""))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("https://bucket.example/a.zip?[redacted]")));
  for (const char* secret : {"sk-live-0123456789", "sig-abc", "sk-old-987", "cred-1", "X-Amz-Signature"}) {
    EXPECT_FALSE(text.contains(QString::fromLatin1(secret))) << secret;
  }
  EXPECT_TRUE(text.contains(QStringLiteral("\"name\":\"ci\"")));
}

// ---- listings longer than asked for -------------------------------------------------------

TEST_F(HostileReplyTest, AStorageListingKeepsAtMostThePageItAskedFor) {
  auto api = client();
  StorageService storage(*api);
  Json many = Json::array();
  for (int i = 0; i < 50; ++i) many.push_back(Json{{"id", "a" + std::to_string(i)}, {"title", "t"}});
  server.reply("GET", "/api/artifacts", StandInReply::json(Json{{"artifacts", many}, {"nextCursor", "c2"}}));
  for (const int limit : {1, 20, 50, 80}) {
    SCOPED_TRACE(limit);
    const StorageArtifactPage page = test::await(storage.loadArtifacts(
        StorageView::all, StorageSortField::updated, StorageSortDirection::descending, limit, QString()));
    ASSERT_EQ(page.artifacts.size(), std::min(limit, 50));
    EXPECT_EQ(page.artifacts.front().id, "a0");
    EXPECT_EQ(page.nextCursor, "c2");
  }
}

}  // namespace
}  // namespace vorlix
