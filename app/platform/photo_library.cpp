#include "app/platform/photo_library.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace vorlix {
namespace {

constexpr qint64 kCopyChunk = 1 << 20;
constexpr int kMaxNameTries = 10000;

enum class Media { image, video };

struct Outcome {
  bool ok = false;
  SavedMedia saved;
  PhotoLibraryErrorKind kind = PhotoLibraryErrorKind::other;
  QString message;
};

Outcome failed(PhotoLibraryErrorKind kind, const QString& message) {
  Outcome outcome;
  outcome.kind = kind;
  outcome.message = message;
  return outcome;
}

Outcome failedErrno(int errorNumber, const QString& what) {
  return failed(photoLibraryErrorKindForErrno(errorNumber),
                what + QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(errorNumber)));
}

bool isKind(const QMimeType& type, Media media) {
  return type.name().startsWith(media == Media::image ? QLatin1String("image/")
                                                      : QLatin1String("video/"));
}

// The name's extension when it is one the system knows ("photo.png"), else empty
// ("report 1.5" has none).
QString knownSuffix(const QString& name) {
  const QString suffix = QFileInfo(name).suffix();
  if (suffix.isEmpty()) return {};
  const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  return type.isDefault() ? QString() : suffix;
}

QString candidate(const QString& name, int n) {
  if (n == 1) return name;
  const QString suffix = knownSuffix(name);
  if (suffix.isEmpty()) return name + QStringLiteral(" (%1)").arg(n);
  const QString base = name.left(name.size() - suffix.size() - 1);
  return base + QStringLiteral(" (%1).").arg(n) + suffix;
}

// Writes the bytes, or copies the source, into `folder` under a free name.
Outcome save(Media media, QString folder, QByteArray bytes, QString sourcePath, QString name) {
  QFile source(sourcePath);
  QByteArray head = bytes.left(4096);
  if (!sourcePath.isEmpty()) {
    if (QFileInfo(sourcePath).isDir()) {
      return failed(PhotoLibraryErrorKind::other, sourcePath + QLatin1String(" is a folder"));
    }
    if (!source.open(QIODevice::ReadOnly)) {
      const int errorNumber = errno;
      return failedErrno(errorNumber, QLatin1String("Cannot read ") + sourcePath);
    }
    head = source.peek(4096);
  }

  // Control characters and NUL would cut the name short or break the folder listing.
  name.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
  name = QFileInfo(name.trimmed()).fileName().trimmed();
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
    name = media == Media::image ? QStringLiteral("image") : QStringLiteral("video");
  }

  // The content must not be the other kind of media.
  const QMimeDatabase mimes;
  const QMimeType content = mimes.mimeTypeForData(head);
  const Media other = media == Media::image ? Media::video : Media::image;
  const QString contentExtension = mediaExtensionForBytes(head);
  if (isKind(content, other)) {
    return failed(PhotoLibraryErrorKind::unsupportedFormat,
                  name + QLatin1String(" holds ") + content.name());
  }
  // An extension of another kind ("notes.txt", "report 1.5") is part of the name.
  if (!isKind(mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension), media) ||
      QFileInfo(name).suffix().isEmpty()) {
    QString extension = contentExtension;
    if (extension.isEmpty()) {
      extension = media == Media::image ? QStringLiteral(".png") : QStringLiteral(".mp4");
    }
    name += extension;
  }

  std::error_code made;
  std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), made);
  if (made) return failedErrno(made.value(), QLatin1String("Cannot make ") + folder);

  // Reserve a free name by creating it (an existing file is never opened), then write it
  // atomically: only that empty placeholder of ours is ever replaced.
  QString path;
  for (int n = 1; n <= kMaxNameTries && path.isEmpty(); ++n) {
    const QString tried = QDir(folder).filePath(candidate(name, n));
    const int fd = ::open(QFile::encodeName(tried).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      path = tried;
    } else if (errno != EEXIST) {
      const int errorNumber = errno;
      return failedErrno(errorNumber, QLatin1String("Cannot create ") + tried);
    }
  }
  if (path.isEmpty()) return failed(PhotoLibraryErrorKind::other, QLatin1String("No free name for ") + name);

  QSaveFile file(path);
  auto fail = [&](int errorNumber) {
    const QFileDevice::FileError error = file.error();
    const QString reason = file.errorString();
    file.cancelWriting();
    QFile::remove(path);
    PhotoLibraryErrorKind kind = photoLibraryErrorKindForErrno(errorNumber);
    if (kind == PhotoLibraryErrorKind::other && error == QFileDevice::ResourceError) {
      kind = PhotoLibraryErrorKind::noSpace;
    }
    if (kind == PhotoLibraryErrorKind::other && error == QFileDevice::PermissionsError) {
      kind = PhotoLibraryErrorKind::accessDenied;
    }
    return failed(kind, QLatin1String("Cannot write ") + path + QLatin1String(": ") + reason);
  };
  if (!file.open(QIODevice::WriteOnly)) return fail(errno);
  if (sourcePath.isEmpty()) {
    if (file.write(bytes) != bytes.size()) return fail(errno);
  } else {
    while (true) {
      const QByteArray chunk = source.read(kCopyChunk);
      if (chunk.isEmpty()) {
        if (source.error() != QFileDevice::NoError) {
          const int errorNumber = errno;
          QString reason = source.errorString();
          Outcome outcome = fail(errorNumber);
          outcome.message = QLatin1String("Cannot read ") + sourcePath + QLatin1String(": ") + reason;
          return outcome;
        }
        break;
      }
      if (file.write(chunk) != chunk.size()) return fail(errno);
    }
  }
  if (!file.commit()) return fail(errno);

  Outcome outcome;
  outcome.ok = true;
  outcome.saved = SavedMedia{path, QFileInfo(path).fileName()};
  return outcome;
}

QCoro::Task<SavedMedia> saveOffThread(Media media, QString folder, QByteArray bytes,
                                      QString sourcePath, QString name) {
  const Outcome outcome = co_await QtConcurrent::run(save, media, folder, bytes, sourcePath, name);
  if (!outcome.ok) throw PhotoLibraryException(outcome.kind, outcome.message);
  co_return outcome.saved;
}

}  // namespace

PhotoLibrary::PhotoLibrary(QString picturesFolder, QString videosFolder)
    : pictures_(std::move(picturesFolder)), videos_(std::move(videosFolder)) {}

QString PhotoLibrary::picturesFolder() const {
  return pictures_.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)
                             : pictures_;
}

QString PhotoLibrary::videosFolder() const {
  return videos_.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)
                           : videos_;
}

QCoro::Task<SavedMedia> PhotoLibrary::saveImage(QByteArray bytes, QString name) {
  return saveOffThread(Media::image, picturesFolder(), std::move(bytes), QString(), std::move(name));
}

QCoro::Task<SavedMedia> PhotoLibrary::saveVideo(QByteArray bytes, QString name) {
  return saveOffThread(Media::video, videosFolder(), std::move(bytes), QString(), std::move(name));
}

QCoro::Task<SavedMedia> PhotoLibrary::saveVideoFile(QString sourcePath, QString name) {
  return saveOffThread(Media::video, videosFolder(), QByteArray(), std::move(sourcePath),
                       std::move(name));
}

PhotoLibraryErrorKind photoLibraryErrorKindForErrno(int errorNumber) {
  switch (errorNumber) {
    case EACCES:
    case EPERM:
    case EROFS:
      return PhotoLibraryErrorKind::accessDenied;
    case ENOSPC:
    case EDQUOT:
      return PhotoLibraryErrorKind::noSpace;
    default:
      return PhotoLibraryErrorKind::other;
  }
}

QString mediaExtensionForBytes(const QByteArray& bytes) {
  QByteArray data = bytes;
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  const QByteArray format = QImageReader::imageFormat(&buffer);
  if (format == "jpeg") return QStringLiteral(".jpg");
  if (!format.isEmpty()) return QLatin1Char('.') + QString::fromLatin1(format);
  const QMimeType type = QMimeDatabase().mimeTypeForData(bytes);
  if (type.name().startsWith(QLatin1String("video/")) && !type.preferredSuffix().isEmpty()) {
    return QLatin1Char('.') + type.preferredSuffix();
  }
  return {};
}

QString freeFileName(const QString& folder, const QString& name) {
  for (int n = 1; n <= kMaxNameTries; ++n) {
    const QString tried = candidate(name, n);
    if (!QFileInfo::exists(QDir(folder).filePath(tried))) return tried;
  }
  return {};
}

}  // namespace vorlix
