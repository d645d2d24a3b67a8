#include "app/core/cache/cached_network_image_provider.h"

#include <QHash>

#include "app/core/cache/image_memory_cache.h"
#include "tests/images/image_test_fixture.h"

namespace vorlix::test {
namespace {

class CachedNetworkImageProviderTest : public ImageCacheFixture {};

TEST_F(CachedNetworkImageProviderTest, ProvidersOfOnePictureAreEqualPerCache) {
  // The two URLs differ in extension, query order, session parameter, fragment and headers, and
  // still count as one picture. Both reduce to the form that toString() prints below, p?a=2&b=1.
  CachedNetworkImageProvider a(QStringLiteral("https://h.example/p.png?b=1&a=2"), {}, cache.get());
  CachedNetworkImageProvider b(QStringLiteral("https://h.example/p.webp?a=2&b=1&session=z#x"),
                               {{QStringLiteral("x-asset-key"), QStringLiteral("k")}}, cache.get());
  auto other = makeCache();
  CachedNetworkImageProvider c(QStringLiteral("https://h.example/p.png?b=1&a=2"), {}, other.get());
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  EXPECT_NE(a, c);
  EXPECT_EQ(a.toString(), QStringLiteral("CachedNetworkImageProvider(https://h.example/p?a=2&b=1, scale: 1.0)"));
  // The set merges a and b, while c stays apart because it belongs to another cache, which gives
  // 2.
  QSet<CachedNetworkImageProvider> set{a, b, c};
  EXPECT_EQ(set.size(), 2);
}

TEST_F(CachedNetworkImageProviderTest, ConcurrentLoadsDecodeOnceAndShareTheImage) {
  const QString picture = url(QStringLiteral("/images/solid/64x32-123456.jpg"));
  CachedNetworkImageProvider provider(picture, {}, cache.get());
  auto first = provider.load();
  // Requested before the first load is awaited, so it has to join the load under way. The fragment
  // does not make it another picture.
  auto second = CachedNetworkImageProvider(picture + QStringLiteral("#again"), {}, cache.get()).load();
  DecodedImagePtr one = await(std::move(first));
  DecodedImagePtr two = await(std::move(second));
  EXPECT_EQ(one, two);
  EXPECT_EQ(one->size(), QSize(64, 32));
  EXPECT_EQ(provider.cachedImage(), one);
  EXPECT_EQ(server().countOf("GET", QStringLiteral("/images/solid/64x32-123456.jpg")), 1);
}

TEST_F(CachedNetworkImageProviderTest, ADecodeUnderWayWhenTheCacheIsClearedIsNotKept) {
  server().route("GET", QStringLiteral("/slow.png"), [](const StandInRequest&) {
    return StandInReply::bytes(encodeStandInImage(solidStandInImage(QSize(4, 4), Qt::red), "png"), "image/png")
        .withDelay(80);
  });
  // The delayed reply keeps this load unfinished while clear() runs. Awaiting the load before
  // clearing would test nothing but an ordinary clear.
  CachedNetworkImageProvider provider(url(QStringLiteral("/slow.png")), {}, cache.get());
  auto loading = provider.load();
  await(cache->clear());
  DecodedImagePtr image = await(std::move(loading));
  ASSERT_NE(image, nullptr);  // the caller still gets it
  EXPECT_EQ(provider.cachedImage(), nullptr);
  EXPECT_EQ(cache->memoryCache().count(), 0);
}

TEST(ImageMemoryCacheTest, DropsTheLeastRecentlyUsedBeyondItsBudget) {
  auto image = [](int side) {
    auto decoded = std::make_shared<DecodedImage>();
    decoded->frames.append(QImage(side, side, QImage::Format_ARGB32_Premultiplied));
    decoded->intrinsicSize = QSize(side, side);
    return DecodedImagePtr(decoded);
  };
  const qint64 one = image(10)->byteCost();  // 400 bytes
  // Room for three images, 1200 bytes. The limit of 100 entries is far off, so bytes alone decide
  // what goes.
  ImageMemoryCache memory(3 * one, 100);
  memory.insert(QStringLiteral("a"), image(10));
  memory.insert(QStringLiteral("b"), image(10));
  memory.insert(QStringLiteral("c"), image(10));
  ASSERT_NE(memory.find(QStringLiteral("a")), nullptr);  // now the most recent
  // A fourth image would make 1600 bytes. The lookup has just renewed a, which leaves b as the one
  // unused for longest.
  memory.insert(QStringLiteral("d"), image(10));
  EXPECT_FALSE(memory.contains(QStringLiteral("b")));
  EXPECT_TRUE(memory.contains(QStringLiteral("a")));
  EXPECT_EQ(memory.currentBytes(), 3 * one);

  // At 100 x 100 x 4 = 40000 bytes it could never fit, and it must not push out the three already
  // kept.
  memory.insert(QStringLiteral("huge"), image(100));  // alone beyond the budget: not kept
  EXPECT_FALSE(memory.contains(QStringLiteral("huge")));
  EXPECT_EQ(memory.count(), 3);

  memory.insert(QStringLiteral("a"), image(10));  // replacing counts once
  EXPECT_EQ(memory.currentBytes(), 3 * one);
  const quint64 generation = memory.generation();
  memory.clear();
  EXPECT_EQ(memory.count(), 0);
  EXPECT_EQ(memory.currentBytes(), 0);
  EXPECT_NE(memory.generation(), generation);

  // Here the byte budget is huge and the limit of two entries decides, so the third insert drops
  // a.
  ImageMemoryCache counted(1 << 30, 2);
  counted.insert(QStringLiteral("a"), image(1));
  counted.insert(QStringLiteral("b"), image(1));
  counted.insert(QStringLiteral("c"), image(1));
  EXPECT_EQ(counted.count(), 2);
  EXPECT_FALSE(counted.contains(QStringLiteral("a")));
}

TEST(ImagePlacementTest, FitsLikeTheToolkit) {
  const QRectF box(0, 0, 100, 100);
  const QSizeF wide(200, 100);
  // The scale is the smaller of 100/200 and 100/100, so the picture becomes 100x50, with (100 -
  // 50) / 2 = 25 above it.
  EXPECT_EQ(placeImage(ImageFit::contain, Qt::AlignCenter, wide, box).destination, QRectF(0, 25, 100, 50));
  // Covering needs scale 1, so the overflow is cut from the source: 100 of its 200 columns,
  // starting at 50.
  EXPECT_EQ(placeImage(ImageFit::cover, Qt::AlignCenter, wide, box).source, QRectF(50, 0, 100, 100));
  EXPECT_EQ(placeImage(ImageFit::fitWidth, Qt::AlignCenter, wide, box).destination, QRectF(0, 25, 100, 50));
  EXPECT_EQ(placeImage(ImageFit::fitHeight, Qt::AlignCenter, wide, box).source, QRectF(50, 0, 100, 100));
  EXPECT_EQ(placeImage(ImageFit::scaleDown, Qt::AlignCenter, QSizeF(20, 10), box).destination, QRectF(40, 45, 20, 10));
  EXPECT_EQ(placeImage(ImageFit::none, Qt::AlignBottom | Qt::AlignRight, QSizeF(20, 10), box).destination,
            QRectF(80, 90, 20, 10));
  // An empty size has no proportions to scale by, and the result must be an empty rectangle.
  EXPECT_TRUE(placeImage(ImageFit::contain, Qt::AlignCenter, QSizeF(), box).destination.isEmpty());
}

}  // namespace
}  // namespace vorlix::test
