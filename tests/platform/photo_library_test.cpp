#include "app/platform/photo_library.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

QByteArray encoded(const char* format) {
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

// The start of an MP4 file: an "ftyp" box of the ISO base media format.
QByteArray mp4Bytes() {
  QByteArray bytes = QByteArray::fromHex("00000018667479706d703432000000006d70343269736f6d");
  bytes.append(QByteArray(64, '\0'));
  return bytes;
}

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class PhotoLibraryTest : public ::testing::Test {
 protected:
  QTemporaryDir root;
  QString pictures = root.filePath(QStringLiteral("Pictures"));
  QString videos = root.filePath(QStringLiteral("Videos"));
  PhotoLibrary library{pictures, videos};
};

TEST_F(PhotoLibraryTest, NamesTheFileByItsFormat) {
  struct Case {
    QByteArray bytes;
    QString name;
    QString saved;
  };
  const Case cases[] = {
      {encoded("PNG"), QStringLiteral("photo"), QStringLiteral("photo.png")},
      {encoded("JPEG"), QStringLiteral("shot"), QStringLiteral("shot.jpg")},
      {QByteArrayLiteral("not an image at all"), QStringLiteral("unknown"), QStringLiteral("unknown.png")},
      // A name that has its extension keeps it.
      {encoded("JPEG"), QStringLiteral("kept.png"), QStringLiteral("kept.png")},
      // A dot that is no extension is part of the name.
      {encoded("PNG"), QStringLiteral("report 1.5"), QStringLiteral("report 1.5.png")},
      // Names from outside are reduced to their base name.
      {encoded("PNG"), QStringLiteral("../../elsewhere/escape.png"), QStringLiteral("escape.png")},
      {encoded("PNG"), QStringLiteral("  "), QStringLiteral("image.png")},
      {encoded("PNG"), QStringLiteral("notes.txt"), QStringLiteral("notes.txt.png")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const SavedMedia saved = test::await(library.saveImage(c.bytes, c.name));
    EXPECT_EQ(saved.name, c.saved);
    EXPECT_EQ(saved.path, QDir(pictures).filePath(c.saved));
    EXPECT_EQ(readAll(saved.path), c.bytes);
  }
  EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("elsewhere"))));
}

TEST_F(PhotoLibraryTest, NeverReplacesAFile) {
  const SavedMedia first = test::await(library.saveImage(encoded("PNG"), QStringLiteral("same.png")));
  const SavedMedia second = test::await(library.saveImage(encoded("JPEG"), QStringLiteral("same.png")));
  const SavedMedia third = test::await(library.saveImage(QByteArrayLiteral("x"), QStringLiteral("same")));
  EXPECT_EQ(first.name, QStringLiteral("same.png"));
  EXPECT_EQ(second.name, QStringLiteral("same (2).png"));
  EXPECT_EQ(third.name, QStringLiteral("same (3).png"));
  EXPECT_EQ(readAll(first.path), encoded("PNG"));
  EXPECT_EQ(freeFileName(pictures, QStringLiteral("same.png")), QStringLiteral("same (4).png"));
  EXPECT_EQ(freeFileName(pictures, QStringLiteral("other.png")), QStringLiteral("other.png"));
}

TEST_F(PhotoLibraryTest, VideosGoIntoTheVideosFolder) {
  QTemporaryDir elsewhere;
  const QString source = elsewhere.filePath(QStringLiteral("download.bin"));
  {
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(mp4Bytes());
  }
  const SavedMedia copied = test::await(library.saveVideoFile(source, QStringLiteral("clip")));
  EXPECT_EQ(copied.path, QDir(videos).filePath(QStringLiteral("clip.mp4")));
  EXPECT_EQ(readAll(copied.path), mp4Bytes());
  const SavedMedia written = test::await(library.saveVideo(mp4Bytes(), QStringLiteral("clip.mp4")));
  EXPECT_EQ(written.name, QStringLiteral("clip (2).mp4"));
  EXPECT_TRUE(QFileInfo::exists(source));
  EXPECT_FALSE(QFileInfo::exists(pictures));
}

TEST_F(PhotoLibraryTest, FailuresAreToldApart) {
  // A Pictures "folder" that is a file.
  QFile blocker(root.filePath(QStringLiteral("blocked")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  PhotoLibrary blocked(blocker.fileName(), blocker.fileName());

  struct Case {
    const char* what;
    std::function<QCoro::Task<SavedMedia>()> save;
    PhotoLibraryErrorKind kind;
  };
  const Case cases[] = {
      {"video bytes as an image", [&] { return library.saveImage(mp4Bytes(), QStringLiteral("a")); },
       PhotoLibraryErrorKind::unsupportedFormat},
      {"an image as a video", [&] { return library.saveVideo(encoded("PNG"), QStringLiteral("a")); },
       PhotoLibraryErrorKind::unsupportedFormat},
      {"missing video file", [&] { return library.saveVideoFile(root.filePath(QStringLiteral("none.mp4")), QStringLiteral("a")); },
       PhotoLibraryErrorKind::other},
      {"folder is a file", [&] { return blocked.saveImage(encoded("PNG"), QStringLiteral("a")); },
       PhotoLibraryErrorKind::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      test::await(c.save());
      ADD_FAILURE() << "saved";
    } catch (const PhotoLibraryException& error) {
      EXPECT_EQ(error.kind(), c.kind) << error.what();
    }
  }
  EXPECT_EQ(QDir(pictures).entryList(QDir::Files), QStringList());
  EXPECT_EQ(QDir(videos).entryList(QDir::Files), QStringList());
}

TEST(PhotoLibraryErrorKind, SystemErrorsMapToTheirKind) {
  const std::pair<int, PhotoLibraryErrorKind> cases[] = {
      {EACCES, PhotoLibraryErrorKind::accessDenied}, {EPERM, PhotoLibraryErrorKind::accessDenied},
      {EROFS, PhotoLibraryErrorKind::accessDenied},  {ENOSPC, PhotoLibraryErrorKind::noSpace},
      {EDQUOT, PhotoLibraryErrorKind::noSpace},      {EIO, PhotoLibraryErrorKind::other},
      {ENOTDIR, PhotoLibraryErrorKind::other},
  };
  for (const auto& [errorNumber, kind] : cases) {
    EXPECT_EQ(photoLibraryErrorKindForErrno(errorNumber), kind) << errorNumber;
  }
}

TEST(PhotoLibraryFolders, DefaultToTheSystemPicturesAndVideos) {
  QStandardPaths::setTestModeEnabled(true);
  PhotoLibrary library;
  EXPECT_TRUE(library.hasAccess());
  EXPECT_EQ(library.picturesFolder(), QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
  EXPECT_EQ(library.videosFolder(), QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
  QStandardPaths::setTestModeEnabled(false);
}

}  // namespace
}  // namespace vorlix
