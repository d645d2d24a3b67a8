#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>

#include "host/instance_folder.h"

namespace vorlix {
namespace {

void touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
}

// A process id that belonged to a process that has ended.
qint64 endedProcessId() {
  QProcess process;
  process.start(QStringLiteral("/bin/true"), {});
  EXPECT_TRUE(process.waitForFinished());
  return process.processId() > 0 ? process.processId() : 999999990;
}

TEST(InstanceFolderTest, LivesAsLongAsTheInstanceAndHoldsItsLock) {
  QTemporaryDir parent;
  const qint64 pid = QCoreApplication::applicationPid();
  QString path;
  {
    InstanceFolder folder(parent.path(), pid);
    ASSERT_TRUE(folder.isValid());
    path = folder.path();
    EXPECT_EQ(path, QDir(parent.path()).filePath(QStringLiteral("vorlix-%1").arg(pid)));
    EXPECT_TRUE(QFileInfo(path).isDir());
    touch(path + QStringLiteral("/vorlix-dev-abc/workspace/a.txt"));
    // Another instance sees the lock taken and leaves the folder alone.
    EXPECT_EQ(InstanceFolder::removeStale(parent.path(), pid + 1), 0);
    EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("/vorlix-dev-abc/workspace/a.txt")));
  }
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".lock")));
}

TEST(InstanceFolderTest, AStartRemovesWhatInstancesThatNoLongerRunLeft) {
  QTemporaryDir parent;
  const QDir dir(parent.path());
  const qint64 gone = endedProcessId();
  struct Planted {
    const char* name;
    QString folder;
    bool lock;
    bool removed;
  };
  const qint64 self = QCoreApplication::applicationPid();
  QLockFile held(dir.filePath(InstanceFolder::lockName(self)));
  ASSERT_TRUE(held.tryLock(0));
  const Planted planted[] = {
      {"without a lock", dir.filePath(QStringLiteral("vorlix-999999991")), false, true},
      {"lock of an ended process", dir.filePath(InstanceFolder::folderName(gone)), true, true},
      {"lock held by a running one", dir.filePath(InstanceFolder::folderName(self)), false, false},
      {"not an instance's", dir.filePath(QStringLiteral("vorlix-dev-1234")), false, false},
  };
  for (const Planted& p : planted) {
    touch(p.folder + QStringLiteral("/inside.txt"));
    if (p.lock) {
      QFile lock(p.folder + QStringLiteral(".lock"));
      ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
      lock.write(QByteArray::number(gone) + "\nvorlix\n\n");
    }
  }

  InstanceFolder folder(parent.path(), self + 7);
  ASSERT_TRUE(folder.isValid());
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(QFileInfo::exists(p.folder), !p.removed);
    if (p.removed) {
      EXPECT_FALSE(QFileInfo::exists(p.folder + QStringLiteral(".lock")));
    }
  }
}

}  // namespace
}  // namespace vorlix
