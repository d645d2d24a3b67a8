#include "app/core/widgets/device_image_selector.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "app/core/async/shared_future.h"
#include "app/core/errors.h"

namespace vorlix {
namespace {

// Runs on a pool thread, so it reports failure by value: the UI thread throws.
std::optional<QByteArray> readWholeFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return bytes;
}

// A free coroutine taking the path by value: nothing in its frame refers to the caller.
QCoro::Task<QByteArray> readFileBytes(QString path) {
  QFuture<std::optional<QByteArray>> read = QtConcurrent::run(readWholeFile, path);
  const std::optional<QByteArray> bytes = co_await read;
  if (!bytes) throw FormatException(QStringLiteral("image_read_failed"));
  co_return *bytes;
}

QCoro::Task<std::optional<DeviceImageFile>> selectNativeGalleryImage(QWidget* parent) {
  QPointer<QFileDialog> dialog = new QFileDialog(parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setNameFilter(deviceImageFilter());
  const QStringList pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
  if (!pictures.isEmpty()) dialog->setDirectory(pictures.first());

  // The dialog runs in the window's own event loop; its answer (or its end) completes this.
  SharedPromise<std::optional<QString>> promise;
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                   [promise](const QString& file) mutable { promise.complete(file); });
  QObject::connect(dialog, &QFileDialog::finished, dialog, [promise](int) mutable {
    promise.complete(std::nullopt);
  });
  QObject::connect(dialog, &QObject::destroyed, [promise]() mutable {
    promise.complete(std::nullopt);
  });
  dialog->open();

  const std::optional<QString> chosen = co_await promise.future().get();
  if (!chosen || chosen->isEmpty()) co_return std::nullopt;
  DeviceImageFile file;
  file.path = *chosen;
  file.name = QFileInfo(*chosen).fileName();
  co_return file;
}

}  // namespace

qint64 DeviceImageFile::length() const {
  const QFileInfo info(path);
  if (!info.exists() || !info.isFile()) {
    throw FormatException(QStringLiteral("image_read_failed"));
  }
  return info.size();
}

QCoro::Task<QByteArray> DeviceImageFile::readAsBytes() const { return readFileBytes(path); }

QString deviceImageFilter() {
  return QStringLiteral(
      "Images (*.jpg *.jpeg *.png *.bmp *.webp *.gif *.tif *.tiff *.apng)");
}

QCoro::Task<std::optional<DeviceImageFile>> selectGalleryImage(QWidget* parent,
                                                               ImageSelector imageSelector) {
  if (imageSelector) co_return co_await imageSelector(ImageSource::gallery);
  co_return co_await selectNativeGalleryImage(parent);
}

}  // namespace vorlix
