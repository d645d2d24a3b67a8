/*
 * Checks how DesktopTitleBarTheme learns whether the desktop prefers dark, first from raw values
 * and then over a real D-Bus session bus. The bus tests register a fake settings portal from this
 * same process, under a service name of its own. Applying the theme to a window makes it read the
 * scheme once, and later changes reach it as signals. Replies and signals arrive through the event
 * loop, so the tests must keep it running while they wait.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLabel>

#include "host/desktop_title_bar_theme.h"
#include "tests/support/test_helpers.h"

namespace vorlix {

// The desktop's settings portal, as far as the colour scheme goes.
class FakeSettingsPortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  // The value that Read returns; 1 means dark. Announcing a change does not update it.
  uint scheme = 1;
  // Counts each Read call, whatever key it asks for, so that a test can detect repeated queries.
  int reads = 0;

 public slots:
  // Exported as a D-Bus method under this exact name, because all slots are exported when the
  // object is registered.
  QDBusVariant Read(const QString& group, const QString& key) {
    ++reads;
    if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) {
      return QDBusVariant(QVariant());
    }
    // Older portals wrap the value twice.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(scheme))));
  }
};

namespace {

// 1 is dark, 0 and 2 are not. An unknown number, text or an invalid value gives no answer instead
// of false, so "not known" stays distinct from "light". The nested case matches the double
// wrapping that the fake portal sends.
TEST(DesktopTitleBarThemeTest, ReadsTheColorSchemeValues) {
  EXPECT_EQ(DesktopTitleBarTheme::darkFromColorScheme(QVariant(1u)), true);
  EXPECT_EQ(DesktopTitleBarTheme::darkFromColorScheme(QVariant(0u)), false);
  EXPECT_EQ(DesktopTitleBarTheme::darkFromColorScheme(QVariant(2u)), false);
  EXPECT_EQ(DesktopTitleBarTheme::darkFromColorScheme(
                QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(1u)))))),
            true);
  EXPECT_EQ(DesktopTitleBarTheme::darkFromColorScheme(QVariant(7u)), std::nullopt);
  EXPECT_EQ(DesktopTitleBarTheme::darkFromColorScheme(QVariant(QStringLiteral("1"))), std::nullopt);
  EXPECT_EQ(DesktopTitleBarTheme::darkFromColorScheme(QVariant()), std::nullopt);
}

class DesktopTitleBarThemeBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = QDBusConnection::sessionBus();
    // Skips the test on machines without a session bus; TearDown still runs after a skip and so
    // checks the connection again.
    if (!bus_.isConnected()) GTEST_SKIP() << "no session bus";
    // The process id keeps test processes that share one bus from claiming the same name.
    service_ = QStringLiteral("ai.vorlix.test.Portal%1").arg(QCoreApplication::applicationPid());
    ASSERT_TRUE(bus_.registerService(service_));
    ASSERT_TRUE(bus_.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal_,
                                    QDBusConnection::ExportAllSlots));
  }
  void TearDown() override {
    if (!bus_.isConnected()) return;
    // Must happen before portal_ is destroyed, and frees the path for the next test on the shared
    // connection.
    bus_.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    bus_.unregisterService(service_);
  }

  // Sends only the signal and leaves portal_.scheme alone. After announce(2) a new Read would
  // still return 1, so a change to light can come only from the signal's own value.
  void announce(uint scheme) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                     QStringLiteral("org.freedesktop.portal.Settings"),
                                                     QStringLiteral("SettingChanged"));
    signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(QVariant(scheme)));
    bus_.send(signal);
  }

  // QDBusConnection has no default constructor, so it starts with an unnamed connection that SetUp
  // replaces.
  QDBusConnection bus_{QString()};
  QString service_;
  FakeSettingsPortal portal_;
};

TEST_F(DesktopTitleBarThemeBusTest, FollowsTheDesktopsSchemeFromTheStartAndWhenItChanges) {
  DesktopTitleBarTheme theme(bus_, service_);
  QLabel window(QStringLiteral("window"));
  QList<bool> known;
  // Connected before apply so that the first known value is recorded too.
  QObject::connect(&theme, &DesktopTitleBarTheme::schemeKnown, [&](bool dark) { known.append(dark); });

  theme.apply(&window);
  // The preference is empty until the portal's reply has been handled.
  ASSERT_TRUE(test::waitUntil([&] { return theme.prefersDark().has_value(); }));
  EXPECT_EQ(theme.prefersDark(), true);

  announce(2);
  // An empty optional does not equal false, so this waits for a known light scheme.
  ASSERT_TRUE(test::waitUntil([&] { return theme.prefersDark() == false; }));
  announce(1);
  ASSERT_TRUE(test::waitUntil([&] { return theme.prefersDark() == true; }));
  EXPECT_EQ(known, (QList<bool>{true, false, true}));

  theme.apply(&window);  // the same window again asks nothing more of the portal
  // Gives an unwanted second read time to arrive before the count is checked.
  test::pumpEvents(50);
  EXPECT_EQ(portal_.reads, 1);
}

// Nobody owns this service name, so the read cannot succeed and the preference must stay empty
// instead of falling back to light or dark.
TEST_F(DesktopTitleBarThemeBusTest, WithoutAPortalNothingChanges) {
  DesktopTitleBarTheme theme(bus_, QStringLiteral("ai.vorlix.test.NoPortalHere"));
  QLabel window(QStringLiteral("window"));
  theme.apply(&window);
  test::pumpEvents(200);
  EXPECT_EQ(theme.prefersDark(), std::nullopt);
}

}  // namespace
}  // namespace vorlix

#include "desktop_title_bar_theme_test.moc"
