/*
 * Decodes the first frame of a picture from bytes or a file, shrunk to fit a box if one is given.
 * The coroutine versions run the synchronous ones on the image thread pool.
 */
#include "app/core/cache/image_decode.h"

#include <QBuffer>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "app/core/cache/image_work_pool.h"

namespace vorlix {
namespace {

QImage readFirstFrame(QImageReader& reader, const QSize& fitInside) {
  reader.setAutoTransform(true);
  if (!fitInside.isEmpty()) {
    const QSize stored = reader.size();
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    const QSize shown = turned ? stored.transposed() : stored;
    // Only shrinks, and compares in the turned orientation. A stored 4000x3000 photo shown upright
    // in an 800x800 box becomes 600x800, and the reader, which scales before turning, is given
    // 800x600.
    if (!shown.isEmpty() && (shown.width() > fitInside.width() || shown.height() > fitInside.height())) {
      const QSize scaled = shown.scaled(fitInside, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
      reader.setScaledSize(turned ? scaled.transposed() : scaled);
    }
  }
  return reader.read();
}

}  // namespace

QImage decodePictureNow(const QByteArray& bytes, QSize fitInside) {
  if (bytes.isEmpty()) return QImage();
  // Declared before the reader, which does not own its device, so the buffer outlives it.
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  return readFirstFrame(reader, fitInside);
}

QImage decodePictureFileNow(const QString& path, QSize fitInside) {
  if (path.isEmpty()) return QImage();
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  return readFirstFrame(reader, fitInside);
}

QCoro::Task<QImage> decodePicture(QByteArray bytes, QSize fitInside) {
  // A named future: GCC 12 destroys temporaries of a co_await expression twice.
  QFuture<QImage> decoding = QtConcurrent::run(&imageWorkPool(), decodePictureNow, bytes, fitInside);
  co_return co_await decoding;
}

QCoro::Task<QImage> decodePictureFile(QString path, QSize fitInside) {
  QFuture<QImage> decoding = QtConcurrent::run(&imageWorkPool(), decodePictureFileNow, path, fitInside);
  co_return co_await decoding;
}

}  // namespace vorlix
