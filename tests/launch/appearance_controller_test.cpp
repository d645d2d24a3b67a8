/*
 * Checks how the theme and language choices are read from the preference store, turned into a look
 * and a locale, and written back. Most tests build a controller over an in-memory store and a
 * fixed desktop, await load(), then make choices and compare the store, the getters and the signal
 * counts. The changed signal reports a stored choice, while resolvedChanged reports a different
 * look. The two storage tests call the parsing functions directly, and the last test goes through
 * a real settings file. The fixture also collects diagnostic lines, so a test can require one
 * message or silence.
 */
#include "app/core/theme/appearance_controller.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/core/diagnostics.h"
#include "app/platform/system/preferences.h"
#include "app/platform/system/system_appearance.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

// The store keys are spelled out here so that renaming one in the app, which would drop the
// choices users have already saved, fails these tests.
const QString kTheme = QStringLiteral("appearance.theme");
const QString kLocale = QStringLiteral("appearance.locale");

// A store whose every read fails, as an unreadable preference file would.
class UnreadablePreferences : public MemoryPreferences {
 public:
  // Throws on reads alone; writes still go to the in-memory base. The message text matters,
  // because the unreadable-store test expects it inside the printed line.
  QVariant value(const QString&) const override {
    throw std::runtime_error("preferences.ini: permission denied");
  }
};

// Gives each test a fresh store, desktop and line list. Controllers are made inside the tests,
// after the store is filled, because load() is what reads it.
class AppearanceControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    configureAppLogging(AppEnvironment::qa);
    // The sink holds a pointer to this fixture, so TearDown has to replace it before the fixture
    // is destroyed.
    setDiagnosticSink([this](const QString& line) { lines_.append(line); });
  }
  void TearDown() override {
    setDiagnosticSink({});
    installDiagnosticPrinter(DiagnosticPrinterKind::drop);
  }

  MemoryPreferences preferences_;
  FixedSystemAppearance system_;
  QStringList lines_;
};

// Matching is exact: case and surrounding spaces count, so "Dark" and " dark" both fall back to
// system instead of being repaired. A null QString inside the optional and an empty optional are
// separate inputs with the same result.
TEST(AppearanceStorage, StoredThemeOutsideTheSetReadsAsSystem) {
  const struct {
    std::optional<QString> stored;
    AppThemePreference expected;
  } cases[] = {
      {QStringLiteral("system"), AppThemePreference::system},
      {QStringLiteral("dark"), AppThemePreference::dark},
      {QStringLiteral("light"), AppThemePreference::light},
      {QStringLiteral("Dark"), AppThemePreference::system},
      {QStringLiteral("LIGHT"), AppThemePreference::system},
      {QStringLiteral(" dark"), AppThemePreference::system},
      {QStringLiteral("night"), AppThemePreference::system},
      {QString(), AppThemePreference::system},
      {std::nullopt, AppThemePreference::system},
  };
  for (const auto& c : cases) {
    // The stored text is streamed because all the cases share this line, and a failure would
    // otherwise not tell which input broke.
    EXPECT_EQ(themePreferenceFromStorage(c.stored), c.expected) << c.stored.value_or("<none>").toStdString();
  }
}

// The stored form is the short code, not the enumerator's name: "zh" gives chinese, but "chinese"
// gives system. A region suffix or capitals are not accepted either, although "zh_CN" is a valid
// system locale elsewhere in these tests.
TEST(AppearanceStorage, StoredLocaleIsItsStorageValueNotItsName) {
  const struct {
    std::optional<QString> stored;
    AppLocalePreference expected;
  } cases[] = {
      {QStringLiteral("zh"), AppLocalePreference::chinese},
      {QStringLiteral("en"), AppLocalePreference::english},
      {QStringLiteral("system"), AppLocalePreference::system},
      {QStringLiteral("chinese"), AppLocalePreference::system},
      {QStringLiteral("english"), AppLocalePreference::system},
      {QStringLiteral("zh_CN"), AppLocalePreference::system},
      {QStringLiteral("ZH"), AppLocalePreference::system},
      {std::nullopt, AppLocalePreference::system},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(localePreferenceFromStorage(c.stored), c.expected) << c.stored.value_or("<none>").toStdString();
  }
}

TEST_F(AppearanceControllerTest, LoadReadsBothKeysAndNotifiesOnce) {
  preferences_.setString(kTheme, QStringLiteral("dark"));
  preferences_.setString(kLocale, QStringLiteral("zh"));
  DrevikAppearanceController controller(preferences_, system_);
  // The spy is attached before load() so that it sees the load's own signal. Two keys are read,
  // yet one signal is expected, so listeners never see the new theme paired with the old language.
  QSignalSpy changed(&controller, &DrevikAppearanceController::changed);
  EXPECT_FALSE(controller.isLoaded());

  test::await(controller.load());

  EXPECT_TRUE(controller.isLoaded());
  EXPECT_EQ(controller.themePreference(), AppThemePreference::dark);
  EXPECT_EQ(controller.localePreference(), AppLocalePreference::chinese);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(controller.usesChinese());
  EXPECT_EQ(controller.resolvedBrightness(), Brightness::dark);
}

TEST_F(AppearanceControllerTest, ValueOfAnotherTypeLoadsAsSystem) {
  // Neither value is a string. The 1 and the true must not be converted into some choice; each key
  // falls back to system on its own.
  preferences_.setInt(kTheme, 1);
  preferences_.setBool(kLocale, true);
  DrevikAppearanceController controller(preferences_, system_);
  test::await(controller.load());
  EXPECT_EQ(controller.themePreference(), AppThemePreference::system);
  EXPECT_EQ(controller.localePreference(), AppLocalePreference::system);
}

TEST_F(AppearanceControllerTest, ChoosingEnglishWritesTheLocaleAndTheSameAgainWritesNothing) {
  DrevikAppearanceController controller(preferences_, system_);
  test::await(controller.load());
  QSignalSpy changed(&controller, &DrevikAppearanceController::changed);
  // Writes are compared with the count after loading, so the test does not depend on whether the
  // load itself writes.
  const int writesBefore = preferences_.writeCount();

  test::await(controller.setLocalePreference(AppLocalePreference::english));
  EXPECT_EQ(preferences_.getString(kLocale), QStringLiteral("en"));
  // Setting one choice must leave the other key absent, so that an untouched theme is not stored
  // as if the user had picked it.
  EXPECT_FALSE(preferences_.contains(kTheme));
  EXPECT_EQ(preferences_.writeCount(), writesBefore + 1);
  EXPECT_EQ(changed.count(), 1);

  // Repeating the stored choice is compared with the value in memory and stops before the store:
  // the count stays at writesBefore + 1 and no signal follows. The same holds for system, which
  // was never written but is already current.
  test::await(controller.setLocalePreference(AppLocalePreference::english));
  test::await(controller.setThemePreference(AppThemePreference::system));  // the loaded default
  EXPECT_EQ(preferences_.writeCount(), writesBefore + 1);
  EXPECT_EQ(changed.count(), 1);

  test::await(controller.setThemePreference(AppThemePreference::light));
  EXPECT_EQ(preferences_.getString(kTheme), QStringLiteral("light"));
  EXPECT_EQ(changed.count(), 2);
}

// When the store refuses a write, the setter throws, but the new value stays in memory. No signal
// is sent, so listeners learn of the failure only through the exception.
TEST_F(AppearanceControllerTest, FailedWriteKeepsTheChoiceWithoutNotifying) {
  DrevikAppearanceController controller(preferences_, system_);
  test::await(controller.load());
  QSignalSpy changed(&controller, &DrevikAppearanceController::changed);
  QSignalSpy resolved(&controller, &DrevikAppearanceController::resolvedChanged);
  preferences_.setFailWrites(true);

  EXPECT_THROW(test::await(controller.setThemePreference(AppThemePreference::dark)),
               AppearanceWriteException);
  EXPECT_THROW(test::await(controller.setLocalePreference(AppLocalePreference::chinese)),
               AppearanceWriteException);

  EXPECT_EQ(controller.themePreference(), AppThemePreference::dark);
  EXPECT_EQ(controller.localePreference(), AppLocalePreference::chinese);
  EXPECT_EQ(changed.count(), 0);
  // Dark is now the held theme on a desktop that starts light, yet resolvedChanged is silent too.
  // A caller that wants the new look after a failed write has to ask for it.
  EXPECT_EQ(resolved.count(), 0);
  EXPECT_FALSE(preferences_.contains(kTheme));
  EXPECT_FALSE(preferences_.contains(kLocale));

  // The held choice counts as current: choosing it again is not a change.
  preferences_.setFailWrites(false);
  // The store accepts writes again, but dark already equals the held value, so nothing is written
  // and the key stays absent. Calling the setter again with the same value is therefore no way to
  // retry a failed write.
  const int writes = preferences_.writeCount();
  test::await(controller.setThemePreference(AppThemePreference::dark));
  EXPECT_EQ(preferences_.writeCount(), writes);
}

TEST_F(AppearanceControllerTest, UnreadableStorePrintsTheFailureAndKeepsTheDefaults) {
  UnreadablePreferences unreadable;
  DrevikAppearanceController controller(unreadable, system_);
  QSignalSpy changed(&controller, &DrevikAppearanceController::changed);

  // Both loads fail, but one line is expected in the end: load() passes the exception on without
  // printing, and the wrapper catches it and prints its text after a fixed prefix.
  EXPECT_THROW(test::await(controller.load()), std::runtime_error);
  test::await(loadDesktopAppearance(controller));  // the entry's form: never throws

  // A failed load leaves the controller unloaded with both defaults in place, so the app can start
  // without special handling.
  EXPECT_FALSE(controller.isLoaded());
  EXPECT_EQ(controller.themePreference(), AppThemePreference::system);
  EXPECT_EQ(controller.localePreference(), AppLocalePreference::system);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(lines_, QStringList{QStringLiteral(
                        "Could not load desktop appearance preferences: preferences.ini: permission denied")});
}

TEST_F(AppearanceControllerTest, SuccessfulEntryLoadPrintsNothing) {
  DrevikAppearanceController controller(preferences_, system_);
  test::await(loadDesktopAppearance(controller));
  EXPECT_TRUE(controller.isLoaded());
  EXPECT_TRUE(lines_.isEmpty());
}

// With no stored choice the language alone decides, whatever the script or region: zh_Hant_HK
// counts as Chinese. Everything else becomes English, so fr_FR and C resolve to English and not to
// their own language.
TEST(AppearanceLocale, SystemLocaleResolvesToChineseForAnyChineseVariant) {
  const struct {
    const char* system;
    bool chinese;
  } cases[] = {
      {"zh_CN", true}, {"zh_TW", true}, {"zh_Hant_HK", true}, {"zh_Hans_SG", true}, {"zh", true},
      {"en_US", false}, {"en_GB", false}, {"fr_FR", false}, {"ja_JP", false}, {"C", false},
  };
  for (const auto& c : cases) {
    MemoryPreferences preferences;
    FixedSystemAppearance system(false, QLocale(QString::fromLatin1(c.system)));
    DrevikAppearanceController controller(preferences, system);
    test::await(controller.load());
    EXPECT_EQ(controller.usesChinese(), c.chinese) << c.system;
    EXPECT_EQ(controller.resolvedLocale().language(), c.chinese ? QLocale::Chinese : QLocale::English)
        << c.system;
  }
}

TEST_F(AppearanceControllerTest, ChosenLocaleWinsOverTheSystem) {
  // The desktop locale is set before the controller exists and the stored choice is still system,
  // so the first answer comes from the desktop. After that the explicit choice decides, even
  // against it: English on zh_CN, Chinese on fr_FR.
  system_.setLocale(QLocale(QStringLiteral("zh_CN")));
  DrevikAppearanceController controller(preferences_, system_);
  test::await(controller.load());
  EXPECT_TRUE(controller.usesChinese());
  test::await(controller.setLocalePreference(AppLocalePreference::english));
  EXPECT_FALSE(controller.usesChinese());
  system_.setLocale(QLocale(QStringLiteral("fr_FR")));
  test::await(controller.setLocalePreference(AppLocalePreference::chinese));
  EXPECT_TRUE(controller.usesChinese());
}

TEST_F(AppearanceControllerTest, SystemThemeFollowsTheDesktopLiveOnlyWhileChosen) {
  DrevikAppearanceController controller(preferences_, system_);
  test::await(controller.load());
  QSignalSpy resolved(&controller, &DrevikAppearanceController::resolvedChanged);
  QSignalSpy changed(&controller, &DrevikAppearanceController::changed);
  EXPECT_EQ(controller.resolvedBrightness(), Brightness::light);

  // The stored choice is system, so a desktop change alters the look at once, without another
  // load.
  system_.setPrefersDark(true);
  EXPECT_EQ(controller.resolvedBrightness(), Brightness::dark);
  EXPECT_EQ(resolved.count(), 1);
  EXPECT_EQ(changed.count(), 0);  // the choice itself did not change

  // The look goes from dark to light here, which is the second resolved signal. The two desktop
  // flips that follow are ignored under an explicit choice, and they end on dark for the next
  // step.
  test::await(controller.setThemePreference(AppThemePreference::light));
  EXPECT_EQ(resolved.count(), 2);
  system_.setPrefersDark(false);
  system_.setPrefersDark(true);
  EXPECT_EQ(controller.resolvedBrightness(), Brightness::light);
  EXPECT_EQ(resolved.count(), 2);

  // Choosing dark while the desktop is dark changes the choice but not the look.
  test::await(controller.setThemePreference(AppThemePreference::dark));
  // Light and then dark make two changed signals. Dark also alters the look from light, bringing
  // resolved to 3; the later move to system on a dark desktop is a third choice with the same
  // look, so resolved stays at 3.
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(resolved.count(), 3);
  test::await(controller.setThemePreference(AppThemePreference::system));
  EXPECT_EQ(changed.count(), 3);
  EXPECT_EQ(resolved.count(), 3);
}

TEST(AppearancePersistence, ChoicesSurviveARestartInTheSettingsFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("preferences.ini"));
  FixedSystemAppearance system;
  {
    // The inner block destroys the controller and then the store before the file is reopened, as a
    // program exit would. The second pair can only learn the choices from the file.
    SettingsPreferences preferences(file);
    DrevikAppearanceController controller(preferences, system);
    test::await(controller.load());
    test::await(controller.setThemePreference(AppThemePreference::dark));
    test::await(controller.setLocalePreference(AppLocalePreference::chinese));
  }
  SettingsPreferences reopened(file);
  DrevikAppearanceController controller(reopened, system);
  test::await(controller.load());
  EXPECT_EQ(controller.themePreference(), AppThemePreference::dark);
  EXPECT_EQ(controller.localePreference(), AppLocalePreference::chinese);
  EXPECT_EQ(reopened.getString(kLocale), QStringLiteral("zh"));
}

}  // namespace
}  // namespace vorlix
