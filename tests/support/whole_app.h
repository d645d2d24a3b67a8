#pragma once
// The whole app as a person meets it, against the stand-in platform: what the root tests share.
// The platform holds the demo account from the start; a test seeds more, or sets preferences,
// before start().

#include <QSize>

#include <gtest/gtest.h>

#include <memory>

#include "app/app.h"
#include "app/core/config.h"
#include "app/core/theme/appearance_controller.h"
#include "app/platform/system/preferences.h"
#include "app/platform/system/system_appearance.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/stand_in_platform.h"

namespace vorlix {

class ChatShellPage;

namespace test {

// The app's configuration pointed at the started stand-in platform for every service it calls.
AppConfig standInAppConfig(const StandInPlatform& platform);

class WholeApp {
 public:
  WholeApp();
  ~WholeApp();
  WholeApp(const WholeApp&) = delete;
  WholeApp& operator=(const WholeApp&) = delete;

  // Starts the platform and an app pointed at it, shows the root window at `size` and waits
  // for the chat shell.
  ::testing::AssertionResult start(QSize size = QSize(1280, 760));
  // Signs in as the demo account and loads its profile, as the sign-in page does; given a menu
  // key, waits until the profile grants it.
  ::testing::AssertionResult signIn(const QString& menu = {});
  // The demo account's personal organisation.
  QString personalOrgId();
  // Opens the settings from the rail and presses the entry named "settings-entry-<key>", once
  // it shows, as a person does.
  ::testing::AssertionResult openSettingsEntry(const QString& key);
  // Waits until the start-up work and every chat page are idle, then closes the app: an app
  // closed while its chat page still loads leaves the chat service's work behind.
  ::testing::AssertionResult closeWhenIdle();

  // Members in the order they are made; the app goes first, the platform last.
  StandInPlatform platform;
  StandInAccount& demo;
  MemoryPreferences preferences;
  FixedSystemAppearance system{false, QLocale(QLocale::English)};
  DrevikAppearanceController appearance{preferences, system};
  MemorySecureStore keyring;
  std::unique_ptr<DrevikApp> app;
  QWidget* root = nullptr;
  ChatShellPage* shell = nullptr;
};

}  // namespace test
}  // namespace vorlix
