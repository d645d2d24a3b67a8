/*
 * Tests stored preferences through real files in temporary folders: typed values must survive a
 * reopen, a failed write must be reported, and an unreadable file must be moved aside so that
 * settings can be saved again. The damaged-file test goes through the appearance controller, so it
 * covers loading, the fallback to defaults and later writes in one pass. The last test is separate
 * and checks the shape of generated identifiers and one known hash.
 */
#include "app/platform/system/preferences.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "app/core/crypto.h"
#include "app/core/theme/appearance_controller.h"
#include "app/platform/system/system_appearance.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

TEST(PreferencesTest, TypedValuesSurviveAReopen) {
  QTemporaryDir dir;
  const QString path = dir.filePath("prefs.ini");
  {
    // The inner block ends this object before the second one opens the path, so the values read
    // below come from the file and not from memory.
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
  // A folder with the file's own name blocks the write without relying on permissions, which a
  // privileged user could bypass.
  ASSERT_TRUE(QDir().mkpath(path));
  SettingsPreferences prefs(path);
  EXPECT_FALSE(prefs.setString("appearance.locale", "en"));
  MemoryPreferences memory;
  memory.setFailWrites(true);
  EXPECT_FALSE(memory.setString("k", "v"));
  // A refused write must leave nothing behind, or the caller would see a value it was told was not
  // saved.
  EXPECT_FALSE(memory.contains("k"));
}

TEST(PreferencesTest, ADamagedFileIsSetAsideAndTheThemeCanChangeAgain) {
  // Random bytes (fixed, so every run meets the same file), and INI text that only looks broken.
  QByteArray random;
  // The start value must not be zero, because shifts and exclusive-ors of zero give zero for ever
  // and the file would hold nothing but zero bytes.
  quint32 x = 0x9e3779b9u;
  for (int i = 0; i < 4096; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    random.append(static_cast<char>(x & 0xff));
  }
  // The second entry guards against being too strict: its content must be read as the light theme,
  // with no copy set aside.
  const struct {
    const char* name;
    QByteArray content;
    bool damaged;
  } cases[] = {
      {"random bytes", random, true},
      {"a readable file", "[General]\nappearance.theme=light\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.ini");
    {
      // The block closes the file, which flushes the bytes before the preferences open it.
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.content);
    }
    {
      SettingsPreferences prefs(path);
      FixedSystemAppearance system{false, QLocale(QLocale::English)};
      DrevikAppearanceController appearance(prefs, system);
      test::await(appearance.load());
      // A damaged file counts as having no settings, so the theme falls back to system.
      EXPECT_EQ(appearance.themePreference(),
                c.damaged ? AppThemePreference::system : AppThemePreference::light);
      EXPECT_NO_THROW(test::await(appearance.setThemePreference(AppThemePreference::dark)));
      EXPECT_NO_THROW(test::await(appearance.setLocalePreference(AppLocalePreference::chinese)));
    }
    // Opened after the controller and its preferences are gone, so it proves that both changes
    // reached the disk.
    SettingsPreferences reopened(path);
    EXPECT_EQ(reopened.getString("appearance.theme"), "dark");
    EXPECT_EQ(reopened.getString("appearance.locale"), "zh");
    const QStringList aside = QDir(dir.path()).entryList({"preferences.ini.damaged-*"}, QDir::Files);
    // Asserted and not just expected, because front() below needs an entry in the list.
    ASSERT_EQ(aside.size(), c.damaged ? 1 : 0);
    if (c.damaged) {
      QFile kept(dir.filePath(aside.front()));
      ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
      // The old bytes must be kept unchanged, so nothing the file held is lost.
      EXPECT_EQ(kept.readAll(), c.content);
      EXPECT_TRUE(QRegularExpression("^preferences\\.ini\\.damaged-\\d{8}T\\d{6}Z$").match(aside.front()).hasMatch())
          << aside.front().toStdString();
    }
  }
}

TEST(CryptoTest, IdentifiersAndHashes) {
  // The fixed 4 is the version digit of a random UUID, and the group starting with 8, 9, a or b
  // carries its variant bits.
  static const QRegularExpression uuid(
      "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  const QString a = uuidV4();
  EXPECT_TRUE(uuid.match(a).hasMatch()) << a.toStdString();
  EXPECT_NE(a, uuidV4());
  static const QRegularExpression hex24("^[0-9a-f]{24}$");
  // The argument counts bytes, and each byte gives two digits: 12 bytes make 24.
  EXPECT_TRUE(hex24.match(randomHex(12)).hasMatch());
  EXPECT_EQ(sha256Hex(QByteArray("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vorlix
