#include "app/core/auth/desktop_auth_storage.h"

#include "app/core/crypto.h"
#include "app/core/diagnostics.h"
#include "app/platform/system/preferences.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/test_helpers.h"

#include <gtest/gtest.h>

namespace vorlix {
namespace {

const QString kUrl = QStringLiteral("https://abcd.supabase.co");
const QString kLegacyKey = QStringLiteral("sb-abcd-auth-token");

class DesktopAuthStorageTest : public ::testing::Test {
 protected:
  QString key() const { return DesktopAuthStorage::storageKeyFor(kUrl); }

  test::MemorySecureStore secure;
  MemoryPreferences preferences;
};

TEST_F(DesktopAuthStorageTest, KeyIsTheHashOfTheExactUrlText) {
  // SHA-256 of the UTF-8 bytes of "https://abcd.supabase.co".
  EXPECT_EQ(DesktopAuthStorage::storageKeyFor(kUrl), "vorlix.auth." + sha256Hex(kUrl.toUtf8()));
  EXPECT_EQ(DesktopAuthStorage::storageKeyFor(kUrl).size(), 12 + 64);
  EXPECT_EQ(DesktopAuthStorage::storageKeyFor(kUrl), DesktopAuthStorage::storageKeyFor(QString(kUrl)));
  EXPECT_NE(DesktopAuthStorage::storageKeyFor(kUrl), DesktopAuthStorage::storageKeyFor(kUrl + "/"));
  EXPECT_EQ(DesktopAuthStorage::storageKeyFor(QStringLiteral("abc")),
            "vorlix.auth.ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(PreferencesAuthStorage::storageKeyFor(kUrl), kLegacyKey);
}

TEST_F(DesktopAuthStorageTest, WritesRunInOrderAndReadsWaitForThem) {
  secure.latencyMs = 5;
  DesktopAuthStorage storage(kUrl, &secure, preferences);
  test::await(storage.initialize());
  secure.calls.clear();
  auto first = storage.persistSession("first");
  auto second = storage.persistSession("second");
  const std::optional<QString> read = test::await(storage.accessToken());
  EXPECT_EQ(read, "second");
  test::await(std::move(first));
  test::await(std::move(second));
  EXPECT_EQ(secure.calls, QStringList({"write " + key(), "write " + key(), "read " + key()}));
  EXPECT_TRUE(test::await(storage.hasAccessToken()));
}

TEST_F(DesktopAuthStorageTest, AFailedWriteFailsOnlyItsOwnCaller) {
  DesktopAuthStorage storage(kUrl, &secure, preferences);
  test::await(storage.initialize());
  secure.entries.insert(key(), "old");
  secure.failNext("write");
  auto failing = storage.persistSession("new");
  auto removing = storage.removePersistedSession();
  EXPECT_THROW(test::await(std::move(failing)), SecureStoreException);
  EXPECT_NO_THROW(test::await(std::move(removing)));
  EXPECT_FALSE(secure.entries.contains(key()));
  EXPECT_FALSE(test::await(storage.hasAccessToken()));
}

TEST_F(DesktopAuthStorageTest, MovesALegacySessionIntoTheKeyring) {
  preferences.setString(kLegacyKey, R"({"access_token":"legacy"})");
  DesktopAuthStorage storage(kUrl, &secure, preferences);
  test::await(storage.initialize());
  EXPECT_EQ(secure.entries.value(key()), R"({"access_token":"legacy"})");
  EXPECT_FALSE(preferences.contains(kLegacyKey));
  EXPECT_EQ(test::await(storage.accessToken()), R"({"access_token":"legacy"})");
}

TEST_F(DesktopAuthStorageTest, AKeyringSessionWinsOverALegacyOne) {
  secure.entries.insert(key(), "keyring");
  preferences.setString(kLegacyKey, "legacy");
  DesktopAuthStorage storage(kUrl, &secure, preferences);
  test::await(storage.initialize());
  EXPECT_FALSE(preferences.contains(kLegacyKey));
  EXPECT_EQ(secure.entries.value(key()), "keyring");
  EXPECT_EQ(secure.calls, QStringList({"read " + key()}));  // nothing written
}

TEST_F(DesktopAuthStorageTest, WithoutAKeyringTheSessionStaysInMemoryOnly) {
  QStringList lines;
  installDiagnosticPrinter(DiagnosticPrinterKind::throttled);
  setDiagnosticSink([&](const QString& line) { lines << line; });
  secure.unavailable = true;
  preferences.setString(kLegacyKey, "legacy");
  {
    DesktopAuthStorage storage(kUrl, &secure, preferences);
    test::await(storage.initialize());
    EXPECT_FALSE(storage.isPersistent());
    // The plain-text entry is still cleared, and nothing else lands in the preferences.
    EXPECT_FALSE(preferences.contains(kLegacyKey));
    EXPECT_EQ(test::await(storage.accessToken()), "legacy");
    test::await(storage.persistSession("session"));
    EXPECT_EQ(test::await(storage.accessToken()), "session");
    test::await(storage.removePersistedSession());
    EXPECT_FALSE(test::await(storage.hasAccessToken()));
  }
  {
    DesktopAuthStorage noKeyring(kUrl, nullptr, preferences);
    test::await(noKeyring.persistSession("session"));
    EXPECT_EQ(test::await(noKeyring.accessToken()), "session");
  }
  EXPECT_TRUE(preferences.keys().isEmpty());
  test::waitUntil([&] { return pendingDiagnosticLines() == 0; }, 2000);
  setDiagnosticSink({});
  installDiagnosticPrinter(DiagnosticPrinterKind::drop);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.first().startsWith("[auth] No keyring is available: sign-in will not persist")) << lines.first().toStdString();
  for (const QString& line : lines) EXPECT_FALSE(line.contains("legacy")) << line.toStdString();
}

TEST_F(DesktopAuthStorageTest, RemovalStillDeletesWhatATimedOutWriteLeftInTheKeyring) {
  const struct {
    const char* name;
    bool removeAnswers;     // the keyring answers the delete
    bool removalFails;      // the caller is told (and keeps the removal pending)
  } cases[] = {
      {"the keyring answers the delete", true, false},
      {"the delete times out as well", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemorySecureStore keyring;
    DesktopAuthStorage storage(kUrl, &keyring, preferences);
    test::await(storage.initialize());
    // The write times out here, but the keyring carries it out after all.
    keyring.failNext("write", 1, SecureStoreException::Kind::unavailable);
    test::await(storage.persistSession("late session"));
    EXPECT_FALSE(storage.isPersistent());
    keyring.entries.insert(key(), "late session");

    if (!c.removeAnswers) keyring.failNext("remove", 1, SecureStoreException::Kind::unavailable);
    bool failed = false;
    try {
      test::await(storage.removePersistedSession());
    } catch (const SecureStoreException&) {
      failed = true;
    }
    EXPECT_EQ(failed, c.removalFails);
    EXPECT_TRUE(keyring.calls.contains("remove " + key()));
    EXPECT_EQ(keyring.entries.contains(key()), !c.removeAnswers);
    // Signed out here either way.
    EXPECT_FALSE(test::await(storage.hasAccessToken()));
  }
}

TEST_F(DesktopAuthStorageTest, OtherKeyringFailuresArePassedOn) {
  secure.failNext("read", 1, SecureStoreException::Kind::accessDenied);
  DesktopAuthStorage storage(kUrl, &secure, preferences);
  EXPECT_THROW(test::await(storage.initialize()), SecureStoreException);
  EXPECT_TRUE(storage.isPersistent());
}

}  // namespace
}  // namespace vorlix
