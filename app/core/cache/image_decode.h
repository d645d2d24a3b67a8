#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <QCoro/QCoroTask>

namespace vorlix {

// Picture bytes (a file, an attachment, a paste, a data URI) decoded on the image threads, never
// on the UI thread, which a large photo would hold for a noticeable moment. The first frame,
// turned by its orientation; no larger than `fitInside` when given (aspect kept, JPEG scaled
// while it decodes). Null when the bytes are not a picture.
QCoro::Task<QImage> decodePicture(QByteArray bytes, QSize fitInside = QSize());
QCoro::Task<QImage> decodePictureFile(QString path, QSize fitInside = QSize());

// The same where the caller already runs on a worker thread.
QImage decodePictureNow(const QByteArray& bytes, QSize fitInside = QSize());
QImage decodePictureFileNow(const QString& path, QSize fitInside = QSize());

}  // namespace vorlix
