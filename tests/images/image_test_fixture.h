#pragma once

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/cache/image_file_cache.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/image_routes.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

// A stand-in platform serving images and an image cache whose root is a fresh folder.
class ImageCacheFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(platform.start());
    cache = makeCache();
  }

  // Another cache over the same folder: what the next start of the app sees.
  std::unique_ptr<ImageFileCache> makeCache() {
    const QString path = root.path();
    return std::make_unique<ImageFileCache>([path] { return path; });
  }

  QString url(const QString& pathAndQuery) const { return platform.url(pathAndQuery).toString(); }
  StandInServer& server() { return platform.server(); }
  QString imageFolder() const { return QDir(root.path()).filePath(QStringLiteral("drevik-images")); }
  // Every file in the image folder, hidden ones included.
  QStringList filesOnDisk() const {
    return QDir(imageFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  }

  QTemporaryDir root;
  StandInPlatform platform;
  std::unique_ptr<ImageFileCache> cache;
};

}  // namespace vorlix::test
