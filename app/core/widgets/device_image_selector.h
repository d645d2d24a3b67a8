#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace vorlix {

// Where a picked image comes from.
enum class ImageSource { gallery, camera };

// An image the user picked from the device: its path and file name. The picker declares no
// MIME type, so callers decide by the file name.
struct DeviceImageFile {
  QString path;
  QString name;
  std::optional<QString> mimeType;

  // The file's size in bytes; throws FormatException when it cannot be read.
  qint64 length() const;
  // The file's bytes, read off the UI thread; throws FormatException when it cannot be read.
  QCoro::Task<QByteArray> readAsBytes() const;
};

// A picker that takes the image source (tests and other platforms inject one).
using ImageSelector =
    std::function<QCoro::Task<std::optional<DeviceImageFile>>(ImageSource source)>;

// The file dialog's one filter.
QString deviceImageFilter();

// Lets the user pick one image from the device: with `imageSelector`, by calling it with the
// gallery source; otherwise through a window-modal file dialog over `parent` offering the
// images filter. Nothing when the user cancels (or the parent goes away meanwhile); a failing
// selector's exception reaches the caller.
QCoro::Task<std::optional<DeviceImageFile>> selectGalleryImage(QWidget* parent,
                                                               ImageSelector imageSelector = {});

}  // namespace vorlix
