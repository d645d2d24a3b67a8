#include "app/platform/save_file_as.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

TEST(SaveFileAs, WritesBytesAndReplacesAnOldFile) {
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("poster.png"));
  test::await(saveFileAs(target, QByteArrayLiteral("first")));
  EXPECT_EQ(readAll(target), QByteArrayLiteral("first"));
  test::await(saveFileAs(target, QByteArrayLiteral("second")));
  EXPECT_EQ(readAll(target), QByteArrayLiteral("second"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("poster.png")});
}

TEST(SaveFileAs, CopiesALargeFileWhole) {
  QTemporaryDir dir;
  QByteArray content;
  for (int i = 0; i < 5 * 1024 * 1024 / 16; ++i) content.append(QByteArray::number(i).leftJustified(16, '.'));
  const QString source = dir.filePath(QStringLiteral("video.mp4"));
  writeAll(source, content);
  const QString target = dir.filePath(QStringLiteral("copy.mp4"));
  writeAll(target, QByteArrayLiteral("old"));
  test::await(saveFileAs(target, SourceFile{source}));
  EXPECT_EQ(readAll(target), content);
}

// Each write fails part-way or before it starts; the old file stays as it was and no temporary
// file is left beside it.
TEST(SaveFileAs, AFailedWriteKeepsTheOldFile) {
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("keep.txt"));
  writeAll(target, QByteArrayLiteral("old content"));
  QDir().mkpath(dir.filePath(QStringLiteral("folder")));

  struct Case {
    const char* what;
    std::function<QCoro::Task<void>()> save;
  };
  const Case cases[] = {
      // Reading this file fails at its first byte, after the target was opened for writing.
      {"source fails mid-read", [&] { return saveFileAs(target, SourceFile{QStringLiteral("/proc/self/mem")}); }},
      {"source missing", [&] { return saveFileAs(target, SourceFile{dir.filePath(QStringLiteral("none"))}); }},
      {"source is a folder", [&] { return saveFileAs(target, SourceFile{dir.filePath(QStringLiteral("folder"))}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(test::await(c.save()), SaveFileException);
    EXPECT_EQ(readAll(target), QByteArrayLiteral("old content"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.txt")});
  }
}

TEST(SaveFileAs, ATargetThatCannotBeWrittenFailsWithItsPath) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("folder"));
  QDir().mkpath(folder);
  const QString missing = dir.filePath(QStringLiteral("no/such/folder/out.png"));
  for (const QString& target : {folder, missing}) {
    try {
      test::await(saveFileAs(target, QByteArrayLiteral("bytes")));
      ADD_FAILURE() << "no failure for " << target.toStdString();
    } catch (const SaveFileException& error) {
      EXPECT_NE(QString::fromUtf8(error.what()).indexOf(target), -1) << error.what();
    }
  }
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_FALSE(QFileInfo::exists(missing));
}

}  // namespace
}  // namespace vorlix
