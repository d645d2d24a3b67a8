// The image cache against peers that answer badly: bodies without end or longer than the
// limit, corrupt compressed bodies, and signed links whose query must stay out of logs and
// error texts.
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <sys/stat.h>

#include <string_view>

#include "app/core/cache/cached_network_image.h"
#include "app/core/cache/image_file_cache.h"
#include "app/core/errors.h"
#include "tests/images/image_test_fixture.h"
#include "tests/support/diagnostic_capture.h"

namespace vorlix::test {
namespace {

class ImageHostileTest : public ImageCacheFixture {};

TEST_F(ImageHostileTest, BodiesPastTheLimitFailAndStoreNothing) {
  const qint64 limit = 256 * 1024;
  QByteArray gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  gzip += QByteArray(4096, '\xa5');
  auto written = std::make_shared<qint64>(0);
  const struct {
    const char* path;
    StandInReply reply;
    bool stored;
  } cases[] = {
      {"/endless.png", StandInReply::endless(QByteArray(16 * 1024, 'p'), "image/png", written), false},
      {"/announced.png", StandInReply::bytes(QByteArray(limit + 1, 'p'), "image/png"), false},
      {"/chunked.png", StandInReply::chunked({{0, QByteArray(limit, 'p')}, {0, QByteArray(10, 'p')}}, 200, "image/png"),
       false},
      {"/corrupt.png", StandInReply::bytes(gzip, "image/png").withHeader("Content-Encoding", "gzip"), false},
      {"/fits.png", StandInReply::bytes(QByteArray(limit, 'p'), "image/png"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A cache (and network stack) of its own: a connection the last case left flooded is no
    // concern of this one.
    cache = makeCache();
    cache->setMaxDownloadBytes(limit);
    server().reply("GET", QString::fromLatin1(c.path), c.reply);
    const QString link = url(QString::fromLatin1(c.path));
    if (c.stored) {
      const QString file = await(cache->getFile(link));
      EXPECT_EQ(QFileInfo(file).size(), limit);
      continue;
    }
    try {
      await(cache->getFile(link));
      ADD_FAILURE() << "no failure";
    } catch (const ImageDownloadException& e) {
      // Cut off at the limit: without it the endless body would never let the call end.
      if (std::string_view(c.path) != "/corrupt.png") {
        EXPECT_TRUE(e.description().contains(QStringLiteral("larger than"))) << e.what();
      }
    }
    EXPECT_TRUE(filesOnDisk().isEmpty()) << filesOnDisk().join(',').toStdString();
  }
  EXPECT_GT(*written, limit);
  EXPECT_EQ(cache->downloadsInFlight(), 0u);
}

TEST_F(ImageHostileTest, OnlyWebLinksAreFetched) {
  QTemporaryDir local;
  ASSERT_TRUE(local.isValid());
  const QString secret = local.filePath(QStringLiteral("secret.png"));
  {
    QFile file(secret);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("private bytes");
  }
  // A named pipe nobody writes: reading it would never return.
  const QString fifo = local.filePath(QStringLiteral("pipe.png"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  server().reply("GET", QStringLiteral("/fine.png"), StandInReply::bytes("png bytes", "image/png"));

  const struct {
    const char* name;
    QString link;
    bool fetched;
  } cases[] = {
      {"a local file", QUrl::fromLocalFile(secret).toString(), false},
      {"a local file in capitals", QStringLiteral("FILE://") + secret, false},
      {"a named pipe", QUrl::fromLocalFile(fifo).toString(), false},
      {"another scheme", QStringLiteral("ftp://127.0.0.1/pic.png"), false},
      {"a bare path", secret, false},
      {"a data link", QStringLiteral("data:image/png;base64,iVBORw0KGgo="), false},
      {"http", url(QStringLiteral("/fine.png")), true},
      {"http with blanks around", QStringLiteral("  ") + url(QStringLiteral("/fine.png")) + QStringLiteral(" "), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fetched) {
      QFile stored(await(cache->getFile(c.link)));
      ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
      EXPECT_EQ(stored.readAll(), "png bytes");
      continue;
    }
    QElapsedTimer clock;
    clock.start();
    try {
      await(cache->getFile(c.link), 5000);
      ADD_FAILURE() << "fetched";
    } catch (const ImageDownloadException& e) {
      EXPECT_TRUE(e.description().contains(QStringLiteral("http"))) << e.what();
    }
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(filesOnDisk().isEmpty()) << filesOnDisk().join(',').toStdString();
  }
  EXPECT_EQ(cache->downloadsInFlight(), 0u);
}

TEST_F(ImageHostileTest, LogsAndErrorsNameAnImageByHostPathAndDigest) {
  const QString signedPath = QStringLiteral("/private/pic.png?X-Amz-Signature=sig-123&X-Amz-Credential=cred-9");
  const QString link = url(signedPath);
  const ImageDiskCacheKey key = ImageDiskCacheKey::fromUrl(link);
  // The identity keeps the query (it names the picture); only its printed name drops it.
  EXPECT_TRUE(key.identity().contains(QStringLiteral("sig-123")));
  EXPECT_EQ(key.logName(), QStringLiteral("127.0.0.1/private/pic #") + key.digest());

  const struct {
    const char* name;
    StandInReply reply;
  } cases[] = {
      {"empty", StandInReply::bytes(QByteArray(), "image/png")},
      {"not an image", StandInReply::bytes("definitely not a picture", "image/png")},
      {"refused", StandInReply::error(403, QStringLiteral("forbidden"))},
  };
  QWidget window;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().reply("GET", QStringLiteral("/private/pic.png"), c.reply);
    DiagnosticCapture log;
    auto* view = new CachedNetworkImage(&window, cache.get());
    view->setUrl(link);
    ASSERT_TRUE(waitUntil([&] { return view->status() == CachedNetworkImage::Status::failed; }, 10000));
    ASSERT_TRUE(waitUntil([&] { return log.count(QStringLiteral(" failed: ")) > 0; }, 5000));
    const QString text = log.text();
    EXPECT_TRUE(text.contains(key.logName())) << text.toStdString();
    for (const char* secret : {"sig-123", "cred-9", "X-Amz"}) {
      EXPECT_FALSE(text.contains(QString::fromLatin1(secret))) << text.toStdString();
    }
    delete view;
  }
}

}  // namespace
}  // namespace vorlix::test
