#pragma once
// The desktop's photo library: the one place the app saves pictures and videos for the person
// to keep. Images go into the Pictures folder and videos into the Videos folder (as
// QStandardPaths gives them, or folders handed to the constructor); access is always granted.
// A save never replaces a file: a taken name becomes "name (2).png", "name (3).png" and so on.
// A name without an extension of its kind ("shot", "notes.txt") gets the one of the format the
// bytes hold (".png" when unknown, ".mp4" for an unknown video). Content of the other kind
// (video bytes saved as an image) is refused as an unsupported format.
// Writes are atomic (QSaveFile) and run on Qt's thread pool; failures are told apart by kind.

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <stdexcept>

namespace vorlix {

enum class PhotoLibraryErrorKind {
  accessDenied,       // EACCES, EPERM, EROFS
  noSpace,            // ENOSPC, EDQUOT
  unsupportedFormat,  // not an image (or not a video) where one was to be saved
  other,
};

class PhotoLibraryException : public std::runtime_error {
 public:
  PhotoLibraryException(PhotoLibraryErrorKind kind, const QString& message)
      : std::runtime_error(message.toStdString()), kind_(kind) {}
  PhotoLibraryErrorKind kind() const { return kind_; }

 private:
  PhotoLibraryErrorKind kind_;
};

// Where a save landed: the full path and the file name used.
struct SavedMedia {
  QString path;
  QString name;
};

class PhotoLibrary {
 public:
  // Empty folders: the system's Pictures and Videos locations, looked up at each save.
  explicit PhotoLibrary(QString picturesFolder = {}, QString videosFolder = {});
  virtual ~PhotoLibrary() = default;

  // The desktop grants access to its own folders without asking.
  bool hasAccess() const { return true; }

  // Saves image bytes into Pictures under `name` (reduced to its base name).
  virtual QCoro::Task<SavedMedia> saveImage(QByteArray bytes, QString name);
  // Saves video bytes, or copies a video file, into Videos.
  virtual QCoro::Task<SavedMedia> saveVideo(QByteArray bytes, QString name);
  virtual QCoro::Task<SavedMedia> saveVideoFile(QString sourcePath, QString name);

  QString picturesFolder() const;
  QString videosFolder() const;

 private:
  QString pictures_;
  QString videos_;
};

// The kind a system error number stands for.
PhotoLibraryErrorKind photoLibraryErrorKindForErrno(int errorNumber);
// The extension (".png", ".jpg", ".mp4") of the format the bytes hold; empty when unknown.
QString mediaExtensionForBytes(const QByteArray& bytes);
// `name` in `folder` if free, else "base (2).ext", "base (3).ext", ...; checked, not reserved.
QString freeFileName(const QString& folder, const QString& name);

}  // namespace vorlix
