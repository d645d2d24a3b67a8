#include "app/core/cache/image_file_cache.h"

#include <QFile>
#include <QFileInfo>

#include "app/core/cache/cached_svg_network_loader.h"
#include "app/core/crypto.h"
#include "app/core/errors.h"
#include "tests/images/image_test_fixture.h"
#include "tests/support/undeletable_file.h"

namespace vorlix::test {
namespace {

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ImageFileCacheTest : public ImageCacheFixture {};

TEST_F(ImageFileCacheTest, DownloadsOnceWithoutPlatformHeadersThenReadsTheDisk) {
  const QString first = url(QStringLiteral("/images/solid/8x8-ff0000.png?b=2&a=1&session=one"));
  const QString path = await(cache->getFile(first));

  EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(imageFolder()).absoluteFilePath());
  EXPECT_EQ(QFileInfo(path).fileName(), ImageDiskCacheKey::fromUrl(first).digest());
  EXPECT_EQ(readAll(path), encodeStandInImage(solidStandInImage(QSize(8, 8), Qt::red), "png"));
  ASSERT_EQ(server().countOf("GET", QStringLiteral("/images/solid/8x8-ff0000.png")), 1);
  const StandInRequest* sent = server().lastRequest("GET");
  EXPECT_FALSE(sent->hasHeader("authorization"));
  EXPECT_FALSE(sent->hasHeader("x-org-id"));
  EXPECT_FALSE(sent->hasHeader("x-drevik-client"));
  EXPECT_EQ(sent->queryValue(QStringLiteral("session")), QStringLiteral("one"));  // fetched as given

  // Another session, order and extension: the same picture, read from disk, also after a restart.
  auto restarted = makeCache();
  const QString again = await(restarted->getFile(url(QStringLiteral("/images/solid/8x8-ff0000.webp?a=1&b=2&Session=two"))));
  EXPECT_EQ(again, path);
  EXPECT_EQ(server().countOf("GET", QStringLiteral("/images/solid/8x8-ff0000.png")) +
                server().countOf("GET", QStringLiteral("/images/solid/8x8-ff0000.webp")),
            1);
  EXPECT_EQ(filesOnDisk(), QStringList{ImageDiskCacheKey::fromUrl(first).digest()});
}

TEST_F(ImageFileCacheTest, ConcurrentLoadsShareOneDownloadWithTheFirstCallersHeaders) {
  server().route("GET", QStringLiteral("/slow/pic.png"), [](const StandInRequest&) {
    return StandInReply::bytes(encodeStandInImage(solidStandInImage(QSize(4, 4), Qt::blue), "png"), "image/png")
        .withDelay(150);
  });
  auto a = cache->getFile(url(QStringLiteral("/slow/pic.png?x=1")), {{QStringLiteral("x-asset-key"), QStringLiteral("first")}});
  auto b = cache->getFile(url(QStringLiteral("/slow/pic.webp?x=1#f")), {{QStringLiteral("x-asset-key"), QStringLiteral("second")}});
  EXPECT_EQ(cache->downloadsInFlight(), 1u);
  const QString pathA = await(std::move(a));
  const QString pathB = await(std::move(b));
  EXPECT_EQ(pathA, pathB);
  ASSERT_EQ(server().countOf("GET", QStringLiteral("/slow/pic.png")), 1);
  EXPECT_EQ(server().lastRequest("GET")->header("x-asset-key"), QByteArray("first"));
  EXPECT_EQ(cache->downloadsInFlight(), 0u);
}

TEST_F(ImageFileCacheTest, TwoProcessesWritingOneImageLeaveOneCompleteFile) {
  const QByteArray png = encodeStandInImage(solidStandInImage(QSize(6, 6), Qt::cyan), "png");
  server().route("GET", QStringLiteral("/both.png"), [png](const StandInRequest&) {
    return StandInReply::bytes(png, "image/png").withDelay(60);
  });
  auto other = makeCache();  // another app instance over the same folder
  auto mine = cache->getFile(url(QStringLiteral("/both.png")));
  auto theirs = other->getFile(url(QStringLiteral("/both.png")));
  const QString a = await(std::move(mine));
  const QString b = await(std::move(theirs));
  EXPECT_EQ(a, b);
  EXPECT_EQ(server().countOf("GET", QStringLiteral("/both.png")), 2);
  EXPECT_EQ(filesOnDisk(), QStringList{QFileInfo(a).fileName()});  // no part file left behind
  EXPECT_EQ(readAll(a), png);
}

TEST_F(ImageFileCacheTest, AnEmptyBodyFailsAndStoresNothing) {
  const QString empty = url(QStringLiteral("/images/empty/pic.png?b=1&a=2"));
  try {
    await(cache->getFile(empty));
    FAIL() << "an empty body must fail";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("The image response for ") + ImageDiskCacheKey::fromUrl(empty).logName() +
                               QStringLiteral(" was empty."));
  }
  EXPECT_TRUE(filesOnDisk().isEmpty());
  EXPECT_EQ(await(cache->sizeInBytes()), 0);
  EXPECT_EQ(cache->downloadsInFlight(), 0u);
}

TEST_F(ImageFileCacheTest, AFailedRequestPropagatesAndStoresNothing) {
  server().reply("GET", QStringLiteral("/missing.png"), StandInReply::error(404, QStringLiteral("not_found")));
  try {
    await(cache->getFile(url(QStringLiteral("/missing.png"))));
    FAIL() << "a 404 must fail";
  } catch (const ImageDownloadException& e) {
    EXPECT_EQ(e.statusCode(), 404);
  }
  EXPECT_TRUE(filesOnDisk().isEmpty());

  // Nobody listens on a port that was just released: no connection at all.
  const QString closed = url(QStringLiteral("/x.png"));
  platform.server().stop();
  try {
    await(cache->getFile(closed));
    FAIL() << "no connection must fail";
  } catch (const ImageDownloadException& e) {
    EXPECT_FALSE(e.statusCode().has_value());
  }
  EXPECT_TRUE(filesOnDisk().isEmpty());
}

TEST_F(ImageFileCacheTest, AZeroByteFileIsDownloadedAgain) {
  const QString picture = url(QStringLiteral("/images/solid/3x3-00ff00.png"));
  const QString file = await(cache->fileForUrl(picture));
  { QFile(file).open(QIODevice::WriteOnly); }  // left behind empty
  ASSERT_TRUE(QFileInfo::exists(file));

  EXPECT_EQ(await(cache->getFile(picture)), file);
  EXPECT_EQ(server().countOf("GET", QStringLiteral("/images/solid/3x3-00ff00.png")), 1);
  EXPECT_GT(QFileInfo(file).size(), 0);
}

TEST_F(ImageFileCacheTest, RemoveSizeAndClear) {
  const QString a = url(QStringLiteral("/images/solid/16x16-ff0000.png"));
  const QString b = url(QStringLiteral("/images/solid/16x16-0000ff.bmp"));
  EXPECT_FALSE(QFileInfo::exists(imageFolder()));
  EXPECT_EQ(await(cache->sizeInBytes()), 0);
  const QString fileA = await(cache->getFile(a));
  const QString fileB = await(cache->getFile(b));
  QDir(imageFolder()).mkpath(QStringLiteral("nested"));
  QFile extra(QDir(imageFolder()).filePath(QStringLiteral("nested/leftover")));
  ASSERT_TRUE(extra.open(QIODevice::WriteOnly));
  extra.write(QByteArray(10, 'x'));
  extra.close();
  EXPECT_EQ(await(cache->sizeInBytes()), QFileInfo(fileA).size() + QFileInfo(fileB).size() + 10);

  await(cache->remove(a));
  EXPECT_FALSE(QFileInfo::exists(fileA));
  EXPECT_TRUE(QFileInfo::exists(fileB));
  await(cache->remove(a));  // nothing left to remove

  cache->memoryCache().insert(QStringLiteral("x"), std::make_shared<DecodedImage>());
  await(cache->clear());
  EXPECT_FALSE(QFileInfo::exists(imageFolder()));
  EXPECT_EQ(cache->memoryCache().count(), 0);
  EXPECT_EQ(await(cache->sizeInBytes()), 0);
  await(cache->clear());  // no folder: nothing to do, nothing created
  EXPECT_FALSE(QFileInfo::exists(imageFolder()));

  // After clearing, the image is fetched again.
  await(cache->getFile(a));
  EXPECT_EQ(server().countOf("GET", QStringLiteral("/images/solid/16x16-ff0000.png")), 2);
}

TEST_F(ImageFileCacheTest, AClearThatCannotDeleteEverythingFails) {
  const QString a = url(QStringLiteral("/images/solid/16x16-ff0000.png"));
  const QString file = await(cache->getFile(a));
  {
    UndeletableFile stuck(imageFolder());
    ASSERT_TRUE(stuck.planted());
    cache->memoryCache().insert(QStringLiteral("x"), std::make_shared<DecodedImage>());
    EXPECT_THROW(await(cache->clear()), std::runtime_error);
    EXPECT_EQ(cache->memoryCache().count(), 0);  // memory is emptied all the same
    EXPECT_FALSE(QFileInfo::exists(file));        // what could go, went
  }
  // Once nothing is in the way, a clear succeeds again.
  await(cache->clear());
  EXPECT_FALSE(QFileInfo::exists(imageFolder()));
}

TEST_F(ImageFileCacheTest, TheFileForAUrlIsTheDigestInTheImageFolder) {
  const QString picture = QStringLiteral("https://cdn.example.com/p/cat.png?z=1&a=2");
  const QString file = await(cache->fileForUrl(picture));
  EXPECT_TRUE(QFileInfo(imageFolder()).isDir());  // made on demand
  EXPECT_EQ(file, QDir(imageFolder()).filePath(sha256Hex(QStringLiteral("https://cdn.example.com/p/cat?a=2&z=1"))));
}

TEST_F(ImageFileCacheTest, ACacheClosedDuringADownloadFailsItsCallers) {
  server().route("GET", QStringLiteral("/stall.png"), [](const StandInRequest&) {
    return StandInReply::bytes(QByteArray("x"), "image/png").stallAfterHeaders();
  });
  auto pending = cache->getFile(url(QStringLiteral("/stall.png")));
  ASSERT_TRUE(server().waitForRequests("GET", QStringLiteral("/stall.png")));
  cache.reset();
  EXPECT_THROW(await(std::move(pending), 3000), StateError);
}

TEST_F(ImageFileCacheTest, SvgLoaderReadsTheCachedBytesWithoutHeaders) {
  const QString logo = url(QStringLiteral("/images/solid/24x24-112233.svg"));
  CachedSvgNetworkLoader loader(logo, cache.get());
  EXPECT_EQ(loader, CachedSvgNetworkLoader(url(QStringLiteral("/images/solid/24x24-112233?session=s")), cache.get()));
  EXPECT_NE(loader, CachedSvgNetworkLoader(logo, makeCache().get()));
  EXPECT_EQ(loader.toString(), QStringLiteral("CachedSvgNetworkLoader(") + imageIdentity(logo) + QLatin1Char(')'));

  EXPECT_EQ(await(loader.loadSvg()), solidStandInSvg(QSize(24, 24), QColor(0x11, 0x22, 0x33)));
  EXPECT_EQ(await(loader.loadBytes()), solidStandInSvg(QSize(24, 24), QColor(0x11, 0x22, 0x33)));
  EXPECT_EQ(server().countOf("GET", QStringLiteral("/images/solid/24x24-112233.svg")) +
                server().countOf("GET", QStringLiteral("/images/solid/24x24-112233")),
            1);
  EXPECT_TRUE(server().lastRequest()->headers.values("x-asset-key").isEmpty());

  // Bytes that are no SVG: the file goes, so the next attempt fetches it again.
  CachedSvgNetworkLoader broken(url(QStringLiteral("/images/broken/logo.svg")), cache.get());
  EXPECT_THROW(await(broken.loadSvg()), FormatException);
  EXPECT_FALSE(QFileInfo::exists(await(cache->fileForUrl(broken.url()))));
}

}  // namespace
}  // namespace vorlix::test
