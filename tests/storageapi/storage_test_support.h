/*
 * Starts a server for each test, signs in against it and selects the seeded organisation, then
 * clears the request log so that a test counts its own traffic and not the setup's. The client is
 * built over the session controller and handed back to it before the first awaited call. The
 * storage accessors reach the state that answers the service's requests, so a test can change
 * server behaviour before a call and inspect the outcome after it. An API failure is turned into a
 * message, with its status and payload kept in members for later checks.
 */
#pragma once
// What the storage tests share: the stand-in platform with the demo account signed in and its
// personal organisation seeded with storage, the real session controller and API client over
// it (media cache in a temporary folder), and a storage service.

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/core/auth/auth_session_controller.h"
#include "app/core/cache/media_file_cache.h"
#include "app/core/config.h"
#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"
#include "app/features/storage/storage_service.h"
#include "app/platform/system/preferences.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/storage_routes.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {

inline AppConfig storageConfig(const QUrl& base, const QString& anonKey) {
  return AppConfig(AppEnvironment::dev, QStringLiteral("Vorlix Test"), base, base.toString(), anonKey,
                   QStringLiteral("drevik-dev"), QStringLiteral("com.vorlix.test"), QString(),
                   AndroidDistributionChannel::generic, false);
}

class StorageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files.isValid());
    ASSERT_TRUE(platform.start());
    StandInAccount& demo = platform.state().seedDemoAccount();
    accountId = demo.id;
    seedDemoStorage(platform.state(), accountId);
    orgId = platform.state().personalOrganizationOf(accountId)->id;

    SupabaseAuthService::Platform facilities;
    facilities.preferences = &authPreferences;
    auth = std::make_unique<AuthSessionController>(storageConfig(platform.baseUrl(), platform.anonKey()), facilities);
    api = std::make_unique<ApiClient>(*auth, storageConfig(platform.baseUrl(), platform.anonKey()));
    api->setMediaCache(&cache);
    // The controller receives a plain pointer and the fixture keeps ownership. TearDown disposes
    // the controller before the members are destroyed, so the client still exists at that point.
    auth->setApiClient(api.get());
    service = std::make_unique<StorageService>(*api);
    test::await(auth->initialize());
    test::await(auth->signInWithPassword(std::nullopt, QString::fromLatin1(kDemoEmail),
                                         QString::fromLatin1(kDemoPassword)));
    test::await(auth->loadProfile());
    ASSERT_TRUE(auth->userId().has_value());
    test::await(auth->switchOrg(orgId));
    ASSERT_EQ(auth->effectiveOrgId(), orgId);
    // Sign-in, profile loading and the organisation switch have already sent requests. Without
    // this, checks on the exact number of requests would fail.
    platform.server().clearRequests();
  }

  void TearDown() override {
    service.reset();
    // GoogleTest runs TearDown even after a fatal assertion in SetUp, so the controller may not
    // have been created yet.
    if (auth) auth->dispose();
  }

  StandInStorageData& storage() { return platform.state().feature<StandInStorageData>(); }
  StandInStorageOrg& demoStorage() { return storage().org(orgId); }
  StandInServer& server() { return platform.server(); }
  int countOf(const char* method, const QString& path) { return server().countOf(method, path); }

  // A file of `size` bytes whose bytes differ from position to position.
  QString makeFile(const QString& name, qint64 size) {
    const QString path = files.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    qint64 written = 0;
    while (written < size) {
      const qint64 n = std::min<qint64>(chunk.size(), size - written);
      // The value depends on the offset in the whole file, not in the chunk. The division shifts
      // the pattern as it repeats: offset 0 gives 0 but offset 256 gives 7937 & 0xFF = 1, so data
      // taken from a wrong offset shows up in a comparison.
      for (qint64 i = 0; i < n; ++i) chunk[i] = static_cast<char>(((written + i) * 31 + (written + i) / 253) & 0xFF);
      file.write(chunk.constData(), n);
      written += n;
    }
    return path;
  }

  QString makeFile(const QString& name, const QByteArray& bytes) {
    const QString path = files.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    file.write(bytes);
    return path;
  }

  // The message of the ApiRequestException the task fails with ("no failure" when it does not).
  template <typename T>
  QString failureOf(QCoro::Task<T> task) {
    // Clearing first keeps a second call in the same test from seeing the previous failure.
    // Exceptions of other types are not caught and reach the test.
    lastFailureStatus.reset();
    lastFailurePayload = nullptr;
    try {
      test::await(std::move(task));
    } catch (const ApiRequestException& error) {
      lastFailureStatus = error.statusCode();
      lastFailurePayload = error.payload();
      return error.message();
    }
    return QStringLiteral("no failure");
  }

  QTemporaryDir files;
  QTemporaryDir cacheRoot;
  // Members are initialised in declaration order, so cacheRoot must stay above this one for its
  // path to be ready when the lambda copies it.
  MediaFileCache cache{[path = cacheRoot.path()] { return path; }};
  StandInPlatform platform;
  QString accountId;
  QString orgId;
  MemoryPreferences authPreferences;
  std::unique_ptr<AuthSessionController> auth;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<StorageService> service;
  std::optional<int> lastFailureStatus;
  Json lastFailurePayload;
};

}  // namespace vorlix::test
