#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/core/widgets/device_image_selector.h"
#include "app/platform/file_dialogs.h"

class QWidget;

namespace vorlix {

// The product photo the video starts from. A file picked from the disk carries its size and
// the file itself; its bytes are read only once it passed the checks. A gallery or restored
// image has no bytes and no file.
struct PickedProductImage {
  QByteArray bytes;
  QString name;  // the file's base name, or the artifact's name
  QString mimeType;
  qint64 size = 0;                     // of the file on disk, before any read
  std::optional<DeviceImageFile> file;  // where the bytes come from, for a picked file
};

namespace video {

// The largest product photo accepted: 15 MiB.
constexpr qint64 kMaxProductImageBytes = 15LL * 1024 * 1024;

// The image filter of the picker: "Images" with the extensions the platform's pickers list.
FileFilter productImageFilter();

// A declared "image/..." type as it is; otherwise by the text after the file name's last "."
// (the whole name without one): jpg/jpeg, png, webp and heic; anything else
// "application/octet-stream".
QString imageMimeType(const QString& fileName, const std::optional<QString>& declared);

}  // namespace video

// Lets the user pick one product photo: through `imageSelector` when given, else the file
// dialog of `dialogs` with the images filter. Nothing when cancelled. The size comes from the
// file system; nothing is read here.
QCoro::Task<std::optional<PickedProductImage>> pickProductImage(QWidget* parent, FileDialogs& dialogs,
                                                                ImageSelector imageSelector = {});

}  // namespace vorlix
