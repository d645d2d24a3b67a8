#pragma once
// Which picture decoders ran on the UI thread, seen from the decoders themselves: libjpeg, libpng
// and libwebp as Qt's image plugins call them (this library's definitions of their entry points
// come first in the process, count the call, and pass it on). So a decode is seen wherever it
// starts: QImage::fromData, QImageReader, QPixmap::load, the app's own helpers.

#include <QSize>
#include <QString>
#include <QStringList>

namespace vorlix::test {

// A decode of more pixels than this on the UI thread is more than a thumbnail.
inline constexpr int kThumbnailSide = 256;

struct UiThreadDecode {
  QString decoder;  // "jpeg", "png", "webp"
  QSize size;       // the pixels the decoder produced
};

// Counts from construction to destruction; one at a time.
class DecoderWatch {
 public:
  DecoderWatch();
  ~DecoderWatch();
  DecoderWatch(const DecoderWatch&) = delete;
  DecoderWatch& operator=(const DecoderWatch&) = delete;

  // Decodes larger than a thumbnail that ran on the UI thread meanwhile.
  QList<UiThreadDecode> largeOnUiThread() const;
  // Every decode seen meanwhile, on any thread ("png 1024x1024 ui", "jpeg 256x256 worker").
  QStringList all() const;
  // "png 1024x1024, jpeg 2048x1536", for a failure message.
  QString describeLarge() const;
};

}  // namespace vorlix::test
