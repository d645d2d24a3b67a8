// Names that reach the disk from titles and servers: control characters and NUL never do.
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/platform/photo_library.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

QByteArray pngBytes() {
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::blue);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST(SavedNamesTest, PhotoLibraryNamesLoseControlCharacters) {
  const struct {
    const char* name;
    QString given;
    QString saved;
  } cases[] = {
      {"a NUL inside", QStringLiteral("cat") + QChar(0) + QStringLiteral("dog.png"), QStringLiteral("catdog.png")},
      {"line breaks and tabs", QStringLiteral("my\nholiday\r\t.png"), QStringLiteral("myholiday.png")},
      {"an escape sequence", QStringLiteral("\x1b[31mred.png"), QStringLiteral("[31mred.png")},
      {"only control characters", QStringLiteral("\x01\x02\x7f"), QStringLiteral("image.png")},
      {"an ordinary name", QStringLiteral("Sunset 2.png"), QStringLiteral("Sunset 2.png")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir pictures;
    PhotoLibrary library(pictures.path(), pictures.path());
    const SavedMedia saved = test::await(library.saveImage(pngBytes(), c.given));
    EXPECT_EQ(saved.name, c.saved);
    EXPECT_EQ(QDir(pictures.path()).entryList(QDir::Files), QStringList{c.saved});
  }
}

}  // namespace
}  // namespace vorlix
