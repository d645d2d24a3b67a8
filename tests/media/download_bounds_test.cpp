// Downloads written to disk against peers that never stop, lie about lengths, stall or send
// compressed bombs: each ends at its bound, soon, and leaves nothing behind.
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <limits>

#include "tests/media/media_test_support.h"

namespace vorlix {
namespace {

using test::awaitFailure;
using test::formatFailure;
using test::mediaBytes;
using test::readAll;
using test::StandInReply;

const QString kExport = QStringLiteral("/api/usage/recent-transactions");
const QString kClip = QStringLiteral("/media/clip.mp4");
constexpr qint64 kCeiling = 1024 * 1024;

// A peer on loopback that answers every request with fixed bytes and then keeps the
// connection open (status line and headers the stand-in would not write).
class RawPeer : public QObject {
 public:
  explicit RawPeer(QByteArray answer) : answer_(std::move(answer)) {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto seen = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, seen] {
          *seen += socket->readAll();
          if (seen->contains("\r\n\r\n") && !seen->isEmpty()) {
            socket->write(answer_);
            seen->clear();
            seen->append('-');  // answered once
          }
        });
      }
    });
    server_.listen(QHostAddress::LocalHost, 0);
  }
  QString url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
  }

 private:
  QTcpServer server_;
  QByteArray answer_;
};

// A gzip member that expands to `size` zero bytes (its checksum is not right: a reader that
// gets that far has already read too much).
QByteArray gzipBomb(qsizetype size) {
  const QByteArray zlib = qCompress(QByteArray(size, '\0'), 9);
  QByteArray bomb("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10);
  bomb += zlib.mid(4 + 2, zlib.size() - 4 - 2 - 4);  // the raw deflate data
  bomb += QByteArray(8, '\0');
  return bomb;
}

class DownloadBoundsTest : public test::MediaTest {
 protected:
  ApiClientTimings bounded(int idleMs = 5000) {
    ApiClientTimings timings{2000, 40, idleMs};
    timings.downloadReceiveTimeoutMs = idleMs;
    timings.fileDownloadMaxBytes = kCeiling;
    timings.mediaDownloadMaxBytes = kCeiling;
    return timings;
  }
  // Everything below the save folder and in the cache folder, hidden files included.
  QStringList leftovers() const {
    QStringList files;
    for (const QString& folder : {root.filePath(QStringLiteral("saved")), cache.folderPath()}) {
      for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
        files.append(name);
      }
    }
    return files;
  }
  QString failureOf(QCoro::Task<ApiResponse> task) {
    try {
      test::await(std::move(task), 20000);
    } catch (const ApiRequestException& e) {
      return e.message();
    } catch (const std::exception& e) {
      return QStringLiteral("other failure: ") + QString::fromUtf8(e.what());
    }
    return QStringLiteral("no failure");
  }
};

TEST_F(DownloadBoundsTest, AFileDownloadStopsAtItsBoundAndLeavesNoFile) {
  api = makeClient(bounded());
  RawPeer hugeAnnounced("HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\nContent-Length: 900000000000000\r\n\r\nabc");
  auto written = std::make_shared<qint64>(0);
  const struct {
    const char* name;
    std::optional<StandInReply> reply;  // none: the raw peer's answer
    qint64 ceiling;
    const char* failure;
  } cases[] = {
      {"no length, no end", StandInReply::endless(QByteArray(64 * 1024, 'c'), "text/csv", written), kCeiling,
       "download_too_large"},
      {"announced past the ceiling", StandInReply::bytes(QByteArray(kCeiling + 1, 'c'), "text/csv"), kCeiling,
       "download_too_large"},
      {"more than the disk holds", std::nullopt, std::numeric_limits<qint64>::max(), "download_too_large"},
      {"a coded body despite identity",
       StandInReply::bytes(gzipBomb(1024 * 1024), "text/csv").withHeader("Content-Encoding", "gzip"), kCeiling,
       "download_encoding_unsupported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApiClientTimings timings = bounded();
    timings.fileDownloadMaxBytes = c.ceiling;
    api = makeClient(timings);
    QString path = kExport;
    if (c.reply) {
      server.reply("GET", kExport, *c.reply);
    } else {
      path = hugeAnnounced.url(kExport);
    }
    EXPECT_EQ(failureOf(api->downloadToFile(path, savePath(QStringLiteral("usage.csv")))), c.failure);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(',').toStdString();
  }
  // Read up to the ceiling and cut off there (the body never ends).
  EXPECT_GT(*written, kCeiling);
  EXPECT_EQ(server.lastRequest("GET", kExport)->header("accept-encoding"), "identity");

  // At the ceiling exactly, the file is written.
  api = makeClient(bounded());
  const QByteArray whole = mediaBytes(kCeiling);
  server.reply("GET", kExport, StandInReply::bytes(whole, "text/csv"));
  test::await(api->downloadToFile(kExport, savePath(QStringLiteral("usage.csv"))));
  EXPECT_EQ(readAll(savePath(QStringLiteral("usage.csv"))), whole);
}

TEST_F(DownloadBoundsTest, ACachedDownloadStopsAtItsBoundAndKeepsNoPart) {
  api = makeClient(bounded());
  const QByteArray data = mediaBytes(5000);
  const struct {
    const char* name;
    StandInReply reply;
    std::optional<qint64> expected;  // the artifact's announced size
    const char* failure;
    qint64 part;  // bytes of the part kept; -1 for none
  } cases[] = {
      {"no length, no end", StandInReply::endless(QByteArray(64 * 1024, 'm'), "video/mp4"), std::nullopt,
       "media_download_too_large", -1},
      {"longer than the artifact", StandInReply::endless(QByteArray(1000, 'm'), "video/mp4"), 3000,
       "media_download_too_large", -1},
      {"announced past the ceiling", StandInReply::bytes(QByteArray(kCeiling + 1, 'm'), "video/mp4"), std::nullopt,
       "media_download_too_large", -1},
      // A 206 of bytes 0 to 999 whose body goes on: only the range is kept, for a resume.
      {"a range that goes on",
       StandInReply::chunked({{0, data.left(3000)}}, 206, "video/mp4")
           .withHeader("Content-Range", "bytes 0-999/5000")
           .withHeader("ETag", "\"v1\""),
       std::nullopt, "media_download_incomplete", 1000},
      {"a coded body despite identity",
       StandInReply::bytes(gzipBomb(1024 * 1024), "video/mp4").withHeader("Content-Encoding", "gzip"), std::nullopt,
       "media_download_failed", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::await(cache.clear());
    server.reply("GET", kClip, c.reply);
    const QString save = savePath(QStringLiteral("clip.mp4"));
    EXPECT_EQ(formatFailure(api->downloadCachedToFile(kClip, save, QStringLiteral("clip"), {}, nullptr, c.expected)),
              c.failure);
    EXPECT_FALSE(QFile::exists(save));
    if (c.part < 0) {
      EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(',').toStdString();
    } else {
      EXPECT_EQ(readAll(onlyCacheFile(QStringLiteral(".part"))), data.left(c.part));
    }
  }
  EXPECT_EQ(server.lastRequest("GET", kClip)->header("accept-encoding"), "identity");
}

// A bomb served although the client asked for identity, and a peer that goes quiet: every
// attempt ends within the idle time-out, never hangs.
TEST_F(DownloadBoundsTest, BombsAndSilentPeersFailWithinTheIdleTimeOut) {
  constexpr int kIdleMs = 1500;
  const QByteArray bomb = gzipBomb(64 * 1024 * 1024);
  const struct {
    const char* name;
    StandInReply reply;
    int runs;
  } cases[] = {
      {"a gzip bomb", StandInReply::bytes(bomb, "application/octet-stream").withHeader("Content-Encoding", "gzip"), 20},
      {"a chunked gzip bomb",
       StandInReply::chunked({{0, bomb.left(bomb.size() / 2)}, {0, bomb.mid(bomb.size() / 2)}}, 200,
                             "application/octet-stream")
           .withHeader("Content-Encoding", "gzip"),
       5},
      {"silence after the headers", StandInReply::bytes("x", "text/csv").stallAfterHeaders(), 2},
      {"silence in the body", StandInReply::bytes(QByteArray(100000, 'c'), "text/csv").stallAfter(5000), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reply("GET", kExport, c.reply);
    for (int run = 0; run < c.runs; ++run) {
      SCOPED_TRACE(run);
      api = makeClient(bounded(kIdleMs));
      QElapsedTimer clock;
      clock.start();
      const QString failure = failureOf(api->downloadToFile(kExport, savePath(QStringLiteral("out.bin"))));
      EXPECT_NE(failure, "no failure");
      // The time-out plus room for a loaded machine; a hang runs into the 20 s of failureOf.
      EXPECT_LT(clock.elapsed(), kIdleMs + 5000);
      EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(',').toStdString();
    }
  }
}

}  // namespace
}  // namespace vorlix
