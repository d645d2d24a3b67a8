/*
 * Lets the user pick one product image and describes it by base name, MIME type and size.
 * pickProductImage takes the file from the given selector or, without one, from the file dialog;
 * both routes yield the same optional file, so the steps after it are shared. The MIME type comes
 * from the file's declared type or its name; the content is not inspected for it.
 */
#include "app/features/video/product_image.h"

#include <QFileInfo>

#include "app/platform/file_dialogs.h"

namespace vorlix {
namespace video {

FileFilter productImageFilter() {
  return FileFilter{QStringLiteral("Images"),
                    {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.png"), QStringLiteral("*.bmp"),
                     QStringLiteral("*.webp"), QStringLiteral("*.gif"), QStringLiteral("*.tif"), QStringLiteral("*.tiff"),
                     QStringLiteral("*.apng")}};
}

// A declared type wins only if it starts with "image/"; otherwise the extension decides, in any
// letter case. "photo.JPG" declared as "text/plain" gives "image/jpeg". A name without a dot is
// itself taken as the extension.
QString imageMimeType(const QString& fileName, const std::optional<QString>& declared) {
  if (declared && declared->startsWith(QLatin1String("image/"))) return *declared;
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  const QString extension = (dot < 0 ? fileName : fileName.mid(dot + 1)).toLower();
  if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg")) return QStringLiteral("image/jpeg");
  if (extension == QLatin1String("png")) return QStringLiteral("image/png");
  if (extension == QLatin1String("webp")) return QStringLiteral("image/webp");
  if (extension == QLatin1String("heic")) return QStringLiteral("image/heic");
  return QStringLiteral("application/octet-stream");
}

}  // namespace video

namespace {

// Sets no MIME type on the file, so for this route the type is worked out from the name.
QCoro::Task<std::optional<DeviceImageFile>> askForFile(QWidget* parent, FileDialogs* dialogs) {
  OpenFilesRequest request;
  request.filters = {video::productImageFilter()};
  const std::optional<PickedFile> picked = co_await dialogs->openFile(parent, request);
  if (!picked) co_return std::nullopt;
  DeviceImageFile file;
  file.path = picked->path;
  file.name = picked->name;
  co_return file;
}

}  // namespace

// `parent` and `dialogs` are not copied, so both must stay alive until the pick has finished. An
// empty result means no file was chosen.
QCoro::Task<std::optional<PickedProductImage>> pickProductImage(QWidget* parent, FileDialogs& dialogs,
                                                                ImageSelector imageSelector) {
  std::optional<DeviceImageFile> file;
  if (imageSelector) {
    file = co_await selectGalleryImage(parent, imageSelector);
  } else {
    file = co_await askForFile(parent, &dialogs);
  }
  if (!file) co_return std::nullopt;
  PickedProductImage picked;
  // Only the base name leaves the machine: never the folders of the user's path.
  picked.name = file->name.isEmpty() ? QFileInfo(file->path).fileName() : QFileInfo(file->name).fileName();
  // Needs the name set just above: with the folders already removed, a dot in a folder name can't
  // pass for the start of an extension.
  picked.mimeType = video::imageMimeType(picked.name, file->mimeType);
  picked.size = file->length();
  picked.file = *file;
  co_return picked;
}

}  // namespace vorlix
