#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "host/instance_links.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

// The forwarding call blocks, as it does in the forwarding process; run it off the UI thread
// so the receiving side, which lives on the UI thread, can answer.
bool forwardWhileServing(const QString& name, const QString& url, int timeoutMs = 2000) {
  QFuture<bool> result = QtConcurrent::run(
      [name, url, timeoutMs] { return forwardToRunningInstance(name, url, timeoutMs); });
  test::waitUntil([&] { return result.isFinished(); }, timeoutMs + 3000);
  return result.result();
}

class InstanceLinksTest : public ::testing::Test {
 protected:
  QString socketName() const { return dir_.filePath(QStringLiteral("links")); }
  QTemporaryDir dir_;
};

TEST_F(InstanceLinksTest, DeliversEachForwardedUrlUnchanged) {
  InstanceLinkServer server(socketName());
  ASSERT_TRUE(server.listen());
  QStringList received;
  QObject::connect(&server, &InstanceLinkServer::linkReceived,
                   [&](const QString& url) { received.append(url); });

  const QStringList urls{
      QStringLiteral("drevik://login-callback?code=x"),
      QString::fromUtf8("drevik-qa://login-callback?code=a%20b&state=\xe4\xbd\xa0#access_token=t&x=1"),
      QStringLiteral("drevik://login-callback?") + QString(60000, QLatin1Char('q')),
  };
  for (const QString& url : urls) EXPECT_TRUE(forwardWhileServing(socketName(), url));
  EXPECT_EQ(received, urls);
}

TEST_F(InstanceLinksTest, ForwardingFailsWithoutAListeningInstance) {
  EXPECT_FALSE(forwardToRunningInstance(socketName(), QStringLiteral("drevik://login-callback")));
  EXPECT_FALSE(forwardToRunningInstance(QString(), QStringLiteral("drevik://login-callback")));
}

TEST_F(InstanceLinksTest, ForwardingFailsWhenTheInstanceNeverConfirms) {
  QLocalServer silent;
  ASSERT_TRUE(silent.listen(socketName()));
  QElapsedTimer timer;
  timer.start();
  EXPECT_FALSE(forwardWhileServing(socketName(), QStringLiteral("drevik://login-callback"), 300));
  EXPECT_LT(timer.elapsed(), 3000);
}

TEST_F(InstanceLinksTest, ASecondServerLeavesALiveInstanceAlone) {
  InstanceLinkServer first(socketName());
  ASSERT_TRUE(first.listen());
  int firstReceived = 0;
  QObject::connect(&first, &InstanceLinkServer::linkReceived, [&] { ++firstReceived; });

  InstanceLinkServer second(socketName());
  EXPECT_FALSE(second.listen());
  EXPECT_FALSE(second.isListening());
  test::pumpEvents(50);  // the first instance drops the probe connection

  EXPECT_TRUE(forwardWhileServing(socketName(), QStringLiteral("drevik://login-callback?code=1")));
  EXPECT_EQ(firstReceived, 1);
  EXPECT_TRUE(first.isListening());
}

TEST_F(InstanceLinksTest, AStaleSocketIsClearedAndReplaced) {
  // A socket file whose owner died: bound, never listened on again, never removed.
  const QByteArray path = QFile::encodeName(socketName());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
  ASSERT_TRUE(QFileInfo::exists(socketName()));

  InstanceLinkServer server(socketName());
  ASSERT_TRUE(server.listen());
  QStringList received;
  QObject::connect(&server, &InstanceLinkServer::linkReceived,
                   [&](const QString& url) { received.append(url); });
  EXPECT_TRUE(forwardWhileServing(socketName(), QStringLiteral("drevik://login-callback?code=2")));
  EXPECT_EQ(received, QStringList{QStringLiteral("drevik://login-callback?code=2")});
}

TEST_F(InstanceLinksTest, DropsMalformedFramesWithoutDelivering) {
  InstanceLinkServer server(socketName(), 200);
  ASSERT_TRUE(server.listen());
  int received = 0;
  QObject::connect(&server, &InstanceLinkServer::linkReceived, [&] { ++received; });

  const QList<QByteArray> frames{
      QByteArray::fromHex("00000002") + "\xff\xfe",        // not UTF-8
      QByteArray::fromHex("00000000"),                      // empty
      QByteArray::fromHex("7fffffff") + "drevik://",        // longer than allowed
      QByteArray::fromHex("00000001") + "ab",               // more than one frame's bytes
      QByteArray::fromHex("00000010") + "short",            // never completed
  };
  for (const QByteArray& frame : frames) {
    QLocalSocket client;
    client.connectToServer(socketName());
    ASSERT_TRUE(client.waitForConnected(1000));
    client.write(frame);
    client.flush();
    EXPECT_TRUE(test::waitUntil([&] { return client.state() == QLocalSocket::UnconnectedState; },
                                2000))
        << frame.toHex().data();
    EXPECT_EQ(client.bytesAvailable(), 0) << "no confirmation for " << frame.toHex().data();
  }
  EXPECT_EQ(received, 0);
}

}  // namespace
}  // namespace vorlix
