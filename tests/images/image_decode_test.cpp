// Pictures are decoded off the UI thread: the decoders themselves are watched (libjpeg, libpng and
// libwebp as Qt's plugins call them), so a decode is seen wherever it starts.
#include "app/core/cache/cached_network_image.h"
#include "app/core/cache/image_decode.h"

#include <QPainter>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/images/image_test_fixture.h"
#include "tests/support/decoder_watch.h"

namespace vorlix::test {
namespace {

QImage picture(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QPainter(&image).fillRect(QRect(QPoint(0, 0), size / 2), Qt::yellow);
  return image;
}

class ImageDecodeTest : public ImageCacheFixture {};

// The watch itself: a large picture decoded on the UI thread is seen with its decoder and size, a
// thumbnail is not counted, and the same decode on the image threads is seen as a worker's.
TEST_F(ImageDecodeTest, TheWatchSeesEachDecoderOnTheUiThread) {
  for (const char* format : {"jpg", "png", "webp"}) {
    SCOPED_TRACE(format);
    const QByteArray large = encodeStandInImage(picture(QSize(1000, 600)), format);
    const QByteArray thumbnail = encodeStandInImage(picture(QSize(64, 48)), format);
    DecoderWatch watch;
    EXPECT_FALSE(QImage::fromData(thumbnail).isNull());
    EXPECT_TRUE(watch.largeOnUiThread().isEmpty()) << watch.describeLarge().toStdString();
    EXPECT_FALSE(QImage::fromData(large).isNull());
    ASSERT_EQ(watch.largeOnUiThread().size(), 1) << watch.all().join(", ").toStdString();
    EXPECT_EQ(watch.largeOnUiThread()[0].size, QSize(1000, 600));
    EXPECT_EQ(watch.largeOnUiThread()[0].decoder, QString::fromLatin1(format == std::string("jpg") ? "jpeg" : format));

    const QImage offThread = await(decodePicture(large));
    EXPECT_EQ(offThread.size(), QSize(1000, 600));
    EXPECT_EQ(watch.largeOnUiThread().size(), 1);
    EXPECT_TRUE(watch.all().last().endsWith(QStringLiteral("worker"))) << watch.all().join(", ").toStdString();
  }
}

// Decoding for a box no larger than it: JPEG scales while it decodes (the decoder never makes
// the full size), other formats are scaled after; the orientation is applied.
TEST_F(ImageDecodeTest, APictureForASmallBoxIsDecodedSmall) {
  DecoderWatch watch;
  const QImage jpeg = await(decodePicture(encodeStandInImage(picture(QSize(2000, 1000)), "jpg"), QSize(200, 200)));
  EXPECT_EQ(jpeg.size(), QSize(200, 100));
  ASSERT_FALSE(watch.all().isEmpty());
  EXPECT_EQ(watch.all().last(), QStringLiteral("jpeg 250x125 worker"));
  const QImage png = await(decodePicture(encodeStandInImage(picture(QSize(300, 600)), "png"), QSize(100, 100)));
  EXPECT_EQ(png.size(), QSize(50, 100));
  EXPECT_TRUE(await(decodePicture(QByteArray("not a picture"))).isNull());
  EXPECT_TRUE(watch.largeOnUiThread().isEmpty()) << watch.describeLarge().toStdString();
}

// A screenful of network pictures, large ones among them, never decodes on the UI thread.
TEST_F(ImageDecodeTest, AScreenfulOfNetworkPicturesDecodesOffTheUiThread) {
  QWidget window;
  window.resize(400, 300);
  window.show();
  DecoderWatch watch;
  std::vector<CachedNetworkImage*> views;
  const char* formats[] = {"jpg", "png", "webp"};
  for (int i = 0; i < 6; ++i) {
    const char* format = formats[i % 3];
    const QString path = QStringLiteral("/screenful-%1.%2").arg(i).arg(QLatin1String(format));
    server().reply("GET", path, StandInReply::bytes(encodeStandInImage(picture(QSize(1200, 900)), format), "image/*"));
    auto* view = new CachedNetworkImage(&window, cache.get());
    view->setGeometry((i % 3) * 130, (i / 3) * 130, 120, 120);
    view->setFit(ImageFit::cover);
    view->show();
    view->setUrl(url(path));
    views.push_back(view);
  }
  ASSERT_TRUE(waitUntil([&] {
    return std::all_of(views.begin(), views.end(), [](CachedNetworkImage* v) { return v->isDisplayReady(); });
  }));
  EXPECT_TRUE(watch.largeOnUiThread().isEmpty()) << watch.describeLarge().toStdString();
  EXPECT_GE(watch.all().size(), 6);
  // Each is held at the size it is shown at, not its own.
  for (CachedNetworkImage* view : views) {
    EXPECT_EQ(view->image()->size(), QSize(1200, 900));
    EXPECT_LE(view->image()->frames.first().width(), 160 * view->devicePixelRatioF() + 1);
  }
}

}  // namespace
}  // namespace vorlix::test
