#pragma once
// Writes bytes, or a copy of an existing file, to a path the person chose (the desktop's form
// of a share sheet: a save dialog, then this). The write is atomic: the data goes to a
// temporary file beside the target, which replaces the target only once complete, so a failed
// write leaves an old file at that path as it was. The work runs on Qt's thread pool, so a
// large copy never stalls the UI; the task ends back on the caller's thread.

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <stdexcept>

namespace vorlix {

// A file to copy from, as opposed to bytes to write.
struct SourceFile {
  QString path;
};

// A write that did not happen; the message names the path and the system's reason.
class SaveFileException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes `bytes` to `targetPath`, replacing a file there only once the write succeeded.
QCoro::Task<void> saveFileAs(QString targetPath, QByteArray bytes);
// Copies the source file to `targetPath` the same way.
QCoro::Task<void> saveFileAs(QString targetPath, SourceFile source);

// What the two above run on their worker thread: the error text, empty on success.
QString writeFileAtomically(const QString& targetPath, const QByteArray& bytes);
QString copyFileAtomically(const QString& targetPath, const QString& sourcePath);

}  // namespace vorlix
