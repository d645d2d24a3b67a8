/*
 * Replaces files by renaming over them, reporting failure as false through error codes.
 */
#include "app/core/file_replace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/core/crypto.h"

namespace vorlix {

std::filesystem::path fsPath(const QString& path) {
#ifdef Q_OS_WIN
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

bool moveOver(const QString& from, const QString& to) {
  std::error_code error;
  std::filesystem::rename(fsPath(from), fsPath(to), error);
  return !error;
}

bool copyReplacing(const QString& source, const QString& target) {
  const QFileInfo targetInfo(target);
  if (!QDir().mkpath(targetInfo.absolutePath())) return false;
  // The temporary file sits in the target's directory, so the rename stays within one file system;
  // 12 random hex characters keep parallel copies apart.
  const QString temporary = targetInfo.absoluteFilePath() + QStringLiteral(".") + randomHex(6) +
                            QStringLiteral(".tmp");
  std::error_code error;
  std::filesystem::copy_file(fsPath(source), fsPath(temporary),
                             std::filesystem::copy_options::overwrite_existing, error);
  // Skipped after a failed copy, which leaves the old target untouched.
  if (!error) std::filesystem::rename(fsPath(temporary), fsPath(target), error);
  if (error) {
    // A separate code, because a failed clean-up does not change the result.
    std::error_code ignored;
    std::filesystem::remove(fsPath(temporary), ignored);
    return false;
  }
  return true;
}

}  // namespace vorlix
