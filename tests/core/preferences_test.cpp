#include "app/platform/system/preferences.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/core/crypto.h"

namespace vorlix {
namespace {

TEST(PreferencesTest, TypedValuesSurviveAReopen) {
  QTemporaryDir dir;
  const QString path = dir.filePath("prefs.ini");
  {
    SettingsPreferences prefs(path);
    EXPECT_TRUE(prefs.setString("appearance.theme", "dark"));
    EXPECT_TRUE(prefs.setBool("chat.sendWithShiftEnter", true));
    EXPECT_TRUE(prefs.setStringList("reported_content.x", {"content:a"}));
    EXPECT_TRUE(prefs.setInt("n", 42));
  }
  SettingsPreferences prefs(path);
  EXPECT_EQ(prefs.getString("appearance.theme"), "dark");
  EXPECT_EQ(prefs.getBool("chat.sendWithShiftEnter"), true);
  EXPECT_EQ(prefs.getStringList("reported_content.x"), QStringList{"content:a"});
  EXPECT_EQ(prefs.getInt("n"), 42);
  EXPECT_FALSE(prefs.getString("missing").has_value());
  EXPECT_TRUE(prefs.remove("n"));
  EXPECT_FALSE(prefs.contains("n"));
}

TEST(PreferencesTest, AFailedWriteIsReported) {
  QTemporaryDir dir;
  // A folder where the file should be: the write cannot be persisted.
  const QString path = dir.filePath("blocked.ini");
  ASSERT_TRUE(QDir().mkpath(path));
  SettingsPreferences prefs(path);
  EXPECT_FALSE(prefs.setString("appearance.locale", "en"));
  MemoryPreferences memory;
  memory.setFailWrites(true);
  EXPECT_FALSE(memory.setString("k", "v"));
  EXPECT_FALSE(memory.contains("k"));
}

TEST(CryptoTest, IdentifiersAndHashes) {
  static const QRegularExpression uuid(
      "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const QString a = uuidV4();
  EXPECT_TRUE(uuid.match(a).hasMatch()) << a.toStdString();
  EXPECT_NE(a, uuidV4());
  static const QRegularExpression hex24("^[0-9a-f]{24}$");
  EXPECT_TRUE(hex24.match(randomHex(12)).hasMatch());
  EXPECT_EQ(sha256Hex(QByteArray("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vorlix
