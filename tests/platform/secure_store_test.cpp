#include "app/platform/system/keychain_secure_store.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/test_helpers.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <cstdio>

namespace vorlix {
namespace {

using namespace std::chrono_literals;

constexpr char kChildOperation[] = "VORLIX_SECURE_STORE_CHILD";
constexpr char kResultMarker[] = "SECURE_STORE_RESULT ";

QString uniqueService() {
  return QStringLiteral("vorlix-tests-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

const char* kindName(SecureStoreException::Kind kind) {
  switch (kind) {
    case SecureStoreException::Kind::unavailable: return "unavailable";
    case SecureStoreException::Kind::accessDenied: return "accessDenied";
    case SecureStoreException::Kind::failed: return "failed";
  }
  return "?";
}

// Runs only when this binary was started by the tests below: performs one operation on the real
// keyring and prints its outcome on one line.
TEST(SecureStoreChild, Run) {
  const QString operation = qEnvironmentVariable(kChildOperation);
  if (operation.isEmpty()) GTEST_SKIP() << "runs only as a child process of the secure-store tests";
  KeychainSecureStore store(qEnvironmentVariable("VORLIX_SECURE_STORE_SERVICE"), 10s);
  const QString key = qEnvironmentVariable("VORLIX_SECURE_STORE_KEY");
  QString result;
  try {
    if (operation == "write") {
      test::await(store.write(key, qEnvironmentVariable("VORLIX_SECURE_STORE_VALUE")));
      result = "ok";
    } else if (operation == "read") {
      const std::optional<QString> value = test::await(store.read(key));
      result = value ? "value " + QString::fromLatin1(value->toUtf8().toBase64()) : QStringLiteral("absent");
    } else if (operation == "remove") {
      test::await(store.remove(key));
      result = "ok";
    }
  } catch (const SecureStoreException& e) {
    result = QStringLiteral("error %1 %2").arg(QString::fromLatin1(kindName(e.kind())), e.message());
  }
  std::printf("%s%s\n", kResultMarker, result.toUtf8().constData());
  std::fflush(stdout);
}

struct ChildResult {
  QString outcome;  // "ok", "absent", "value <text>", "error <kind> <message>"
  QString output;
};

ChildResult runChild(const QString& operation, const QString& service, const QString& key,
                     const QString& value = {}, const QProcessEnvironment& base = QProcessEnvironment::systemEnvironment()) {
  QProcessEnvironment env = base;
  env.insert(kChildOperation, operation);
  env.insert("VORLIX_SECURE_STORE_SERVICE", service);
  env.insert("VORLIX_SECURE_STORE_KEY", key);
  env.insert("VORLIX_SECURE_STORE_VALUE", value);
  QProcess child;
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SecureStoreChild.Run"});
  ChildResult result;
  if (!child.waitForFinished(60000)) {
    child.kill();
    child.waitForFinished();
    result.outcome = "timeout";
    return result;
  }
  result.output = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
  for (const QString& line : result.output.split('\n')) {
    if (!line.startsWith(kResultMarker)) continue;
    result.outcome = line.mid(int(strlen(kResultMarker))).trimmed();
    if (result.outcome.startsWith("value ")) {
      result.outcome = "value " + QString::fromUtf8(QByteArray::fromBase64(result.outcome.mid(6).toLatin1()));
    }
  }
  return result;
}

class SecureStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        << "needs the throwaway keyring of scripts/test (a D-Bus session with gnome-keyring)";
  }
  void TearDown() override {
    try {
      test::await(store.remove(key));
    } catch (const SecureStoreException&) {
    }
  }

  QString service = uniqueService();
  QString key = QStringLiteral("vorlix.auth.") + QUuid::createUuid().toString(QUuid::Id128);
  KeychainSecureStore store{service, 10s};
};

TEST_F(SecureStoreTest, ValueWrittenByOneProcessIsReadByTheNext) {
  const QString session = QStringLiteral(R"({"access_token":"a.b.c","user":{"email":"zoë@vorlix.local"}})");
  ChildResult written = runChild("write", service, key, session);
  ASSERT_EQ(written.outcome, "ok") << written.output.toStdString();

  ChildResult read = runChild("read", service, key);
  EXPECT_EQ(read.outcome, "value " + session) << read.output.toStdString();
  EXPECT_EQ(test::await(store.read(key)), std::optional<QString>(session));

  ASSERT_EQ(runChild("remove", service, key).outcome, "ok");
  EXPECT_EQ(runChild("read", service, key).outcome, "absent");
}

TEST_F(SecureStoreTest, OverwritesRemovesAndKeepsServicesApart) {
  EXPECT_EQ(test::await(store.read(key)), std::nullopt);
  test::await(store.write(key, "first"));
  test::await(store.write(key, "second"));
  EXPECT_EQ(test::await(store.read(key)), std::optional<QString>("second"));

  KeychainSecureStore other(uniqueService(), 10s);
  EXPECT_EQ(test::await(other.read(key)), std::nullopt);

  test::await(store.remove(key));
  EXPECT_EQ(test::await(store.read(key)), std::nullopt);
  EXPECT_NO_THROW(test::await(store.remove(key)));  // nothing there: still fine
}

bool anyFileContains(const QString& root, const QByteArray& needle) {
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile file(it.next());
    if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle)) return true;
  }
  return false;
}

TEST_F(SecureStoreTest, WithoutAKeyringEveryCallFailsAndNothingIsWrittenElsewhere) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus-here"));
  env.insert("HOME", home.path());
  env.insert("XDG_CONFIG_HOME", home.filePath("config"));
  env.insert("XDG_DATA_HOME", home.filePath("data"));
  env.insert("XDG_CACHE_HOME", home.filePath("cache"));
  env.remove("GNOME_KEYRING_CONTROL");

  const QString canary = "canary-" + QUuid::createUuid().toString(QUuid::Id128);
  for (const QString& operation : {QStringLiteral("write"), QStringLiteral("read"), QStringLiteral("remove")}) {
    SCOPED_TRACE(operation.toStdString());
    const ChildResult result = runChild(operation, service, key, canary, env);
    EXPECT_TRUE(result.outcome.startsWith("error unavailable ")) << result.output.toStdString();
    EXPECT_TRUE(result.outcome.contains("Secure storage could not " + operation)) << result.outcome.toStdString();
  }
  EXPECT_FALSE(anyFileContains(home.path(), canary.toUtf8()));
  // Nor did it reach the real keyring some other way.
  EXPECT_EQ(test::await(store.read(key)), std::nullopt);
}

TEST(MemorySecureStore, KeepsOrderAndFailsWhenTold) {
  test::MemorySecureStore memory;
  test::await(memory.write("k", "one"));
  memory.failNext("write");
  EXPECT_THROW(test::await(memory.write("k", "two")), SecureStoreException);
  EXPECT_EQ(test::await(memory.read("k")), std::optional<QString>("one"));
  memory.unavailable = true;
  try {
    test::await(memory.read("k"));
    ADD_FAILURE() << "read should fail without a keyring";
  } catch (const SecureStoreException& e) {
    EXPECT_EQ(e.kind(), SecureStoreException::Kind::unavailable);
  }
  EXPECT_EQ(memory.calls, QStringList({"write k", "write k", "read k", "read k"}));
}

}  // namespace
}  // namespace vorlix
