#include "host/instance_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace vorlix {
namespace {

const QRegularExpression& instancePattern() {
  static const QRegularExpression pattern(QStringLiteral("^vorlix-([0-9]+)(\\.lock)?$"));
  return pattern;
}

}  // namespace

QString InstanceFolder::folderName(qint64 processId) { return QStringLiteral("vorlix-%1").arg(processId); }

QString InstanceFolder::lockName(qint64 processId) { return folderName(processId) + QStringLiteral(".lock"); }

int InstanceFolder::removeStale(const QString& parent, qint64 ownProcessId) {
  const QDir dir(parent);
  QSet<qint64> seen;
  for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    const QRegularExpressionMatch match = instancePattern().match(name);
    if (match.hasMatch()) seen.insert(match.captured(1).toLongLong());
  }
  int removed = 0;
  for (qint64 id : seen) {
    if (id == ownProcessId) continue;
    const QString folder = dir.filePath(folderName(id));
    QLockFile lock(dir.filePath(lockName(id)));
    // A lock whose holder no longer runs is stale and is taken over at once; a running
    // instance keeps its lock and its folder.
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) continue;
    const QFileInfo info(folder);
    if (info.exists() || info.isSymLink()) {
      if (info.isDir() && !info.isSymLink()) {
        QDir(folder).removeRecursively();
      } else {
        QFile::remove(folder);
      }
      ++removed;
    }
    lock.unlock();
  }
  return removed;
}

InstanceFolder::InstanceFolder(const QString& parent, qint64 processId) {
  removeStale(parent, processId);
  const QDir dir(parent);
  path_ = dir.filePath(folderName(processId));
  // Left by an earlier process that had this same id: that one is gone, since this one has it.
  QFile::remove(dir.filePath(lockName(processId)));
  lock_ = std::make_unique<QLockFile>(dir.filePath(lockName(processId)));
  lock_->setStaleLockTime(0);
  if (!lock_->tryLock(0)) return;
  QDir(path_).removeRecursively();
  valid_ = QDir().mkpath(path_) &&
           QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

InstanceFolder::~InstanceFolder() {
  remove();
  if (lock_) lock_->unlock();
}

void InstanceFolder::remove() {
  if (valid_) QDir(path_).removeRecursively();
  valid_ = false;
}

}  // namespace vorlix
