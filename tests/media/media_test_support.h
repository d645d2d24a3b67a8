#pragma once
// The media tests' fixture: a signed-in client over the stand-in server whose media cache lives
// in a temporary folder.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/core/net/api_client.h"
#include "app/core/net/byte_stream.h"
#include "app/core/errors.h"
#include "app/core/cache/media_file_cache.h"
#include "tests/api/api_test_support.h"
#include "tests/support/stand_in_server.h"

namespace vorlix::test {

// Bytes that differ from position to position, so a shifted or repeated range shows.
inline QByteArray mediaBytes(int size, int seed = 0) {
  QByteArray data(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) data[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) % 256);
  return data;
}

inline QByteArray readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

inline bool writeAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Every progress report of one call.
struct ProgressLog {
  std::shared_ptr<std::vector<std::pair<qint64, qint64>>> calls =
      std::make_shared<std::vector<std::pair<qint64, qint64>>>();
  MediaProgressCallback callback() const {
    return [calls = calls](qint64 received, qint64 total) { calls->emplace_back(received, total); };
  }
  std::size_t size() const { return calls->size(); }
  std::pair<qint64, qint64> last() const { return calls->empty() ? std::pair<qint64, qint64>{-2, -2} : calls->back(); }
};

class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(server.start());
    session.signIn();
    api = makeClient();
  }

  std::unique_ptr<ApiClient> makeClient(ApiClientTimings timings = {2000, 40, 5000},
                                        AppEnvironment environment = AppEnvironment::prod) {
    auto client = std::make_unique<ApiClient>(session, testConfig(server.baseUrl(), environment), nullptr, timings);
    client->setMediaCache(&cache);
    return client;
  }

  QString savePath(const QString& name) const { return root.filePath(QStringLiteral("saved/") + name); }

  // The cache folder's files whose names end with `suffix` (".media", ".part", ".json").
  QStringList cacheFiles(const QString& suffix) const {
    return QDir(cache.folderPath()).entryList({QStringLiteral("*") + suffix}, QDir::Files, QDir::Name);
  }
  QString onlyCacheFile(const QString& suffix) const {
    const QStringList files = cacheFiles(suffix);
    return files.size() == 1 ? QDir(cache.folderPath()).filePath(files.first()) : QString();
  }

  QTemporaryDir root;
  MediaFileCache cache{[path = root.path()] { return path; }};
  StandInServer server;
  TestSession session;
  std::unique_ptr<ApiClient> api;
};

// Awaits a call that must fail with a FormatException; returns its message.
template <typename T>
QString formatFailure(QCoro::Task<T> task, int timeoutMs = 15000) {
  try {
    test::await(std::move(task), timeoutMs);
  } catch (const FormatException& error) {
    return error.message();
  } catch (const std::exception& error) {
    return QStringLiteral("other failure: ") + QString::fromUtf8(error.what());
  }
  return QStringLiteral("no failure");
}

}  // namespace vorlix::test
