#include "app/platform/save_file_as.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace vorlix {
namespace {

constexpr qint64 kCopyChunk = 1 << 20;

QString failure(const QString& path, const QString& reason) {
  return QLatin1String("Could not write ") + path + QLatin1String(": ") + reason;
}

}  // namespace

QString writeFileAtomically(const QString& targetPath, const QByteArray& bytes) {
  if (QFileInfo(targetPath).isDir()) return failure(targetPath, QStringLiteral("it is a folder"));
  QSaveFile file(targetPath);
  if (!file.open(QIODevice::WriteOnly)) return failure(targetPath, file.errorString());
  if (file.write(bytes) != bytes.size()) {
    const QString reason = file.errorString();
    file.cancelWriting();
    return failure(targetPath, reason);
  }
  if (!file.commit()) return failure(targetPath, file.errorString());
  return {};
}

QString copyFileAtomically(const QString& targetPath, const QString& sourcePath) {
  if (QFileInfo(targetPath).isDir()) return failure(targetPath, QStringLiteral("it is a folder"));
  QFile source(sourcePath);
  if (QFileInfo(sourcePath).isDir() || !source.open(QIODevice::ReadOnly)) {
    return failure(targetPath, QLatin1String("cannot read ") + sourcePath + QLatin1String(": ") +
                                   source.errorString());
  }
  QSaveFile file(targetPath);
  if (!file.open(QIODevice::WriteOnly)) return failure(targetPath, file.errorString());
  QByteArray chunk;
  while (true) {
    chunk = source.read(kCopyChunk);
    if (chunk.isEmpty()) {
      if (source.error() != QFileDevice::NoError) {
        const QString reason = source.errorString();
        file.cancelWriting();
        return failure(targetPath, QLatin1String("cannot read ") + sourcePath +
                                       QLatin1String(": ") + reason);
      }
      break;
    }
    if (file.write(chunk) != chunk.size()) {
      const QString reason = file.errorString();
      file.cancelWriting();
      return failure(targetPath, reason);
    }
  }
  if (!file.commit()) return failure(targetPath, file.errorString());
  return {};
}

QCoro::Task<void> saveFileAs(QString targetPath, QByteArray bytes) {
  const QString error = co_await QtConcurrent::run(writeFileAtomically, targetPath, bytes);
  if (!error.isEmpty()) throw SaveFileException(error.toStdString());
}

QCoro::Task<void> saveFileAs(QString targetPath, SourceFile source) {
  const QString error = co_await QtConcurrent::run(copyFileAtomically, targetPath, source.path);
  if (!error.isEmpty()) throw SaveFileException(error.toStdString());
}

}  // namespace vorlix
