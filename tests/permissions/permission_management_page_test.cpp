#include "app/features/permissions/permission_management_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/async/shared_future.h"
#include "app/platform/system/app_lifecycle.h"
#include "app/platform/navigator.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

// A host side for "drevik/system_settings" whose replies the test scripts.
struct FakeSystemSettings {
  MethodChannelRegistry channels;
  QString platform = "ios";
  QVariantMap statuses;
  bool grant = false;
  bool openResult = true;
  QStringList calls;
  int reads = 0;
  std::vector<SharedPromise<QVariant>> heldReads;
  bool holdReads = false;

  FakeSystemSettings() {
    channels.setHandler(kSystemSettingsChannel, [this](QString method, QVariant arg) -> QCoro::Task<QVariant> {
      calls << method + (arg.isValid() ? ":" + arg.toMap().value("permission").toString() : QString());
      if (method == "getPermissionStatuses") {
        ++reads;
        QVariantMap reply{{"platform", platform}, {"statuses", statuses}};
        if (holdReads) {
          heldReads.emplace_back();
          QVariant held = co_await heldReads.back().future().get();
          co_return held;
        }
        co_return reply;
      }
      if (method == "requestPermission") co_return grant;
      if (method == "openAppSettings") co_return openResult;
      throw MissingPluginException(kSystemSettingsChannel, method);
    });
  }
};

struct PageFixture {
  FakeSystemSettings host;
  PermissionStatusReader reader{host.channels};
  MethodChannelSystemSettingsLauncher launcher{host.channels};
  AppLifecycle lifecycle;
  Navigator navigator;
  PermissionManagementPage* page = nullptr;

  void open() {
    navigator.resize(480, 800);
    page = new PermissionManagementPage(launcher, reader, &lifecycle);
    navigator.pushRoute(page);
    navigator.show();
    ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
  }

  // Clicks the permission's row as a person does.
  void tap(const QString& key, test::drive::Where where = test::drive::Where::current()) {
    QWidget* row = test::drive::waitFor(QStringLiteral("permission-row-") + key, page, 5000, where);
    test::drive::scrollIntoView(row, where);
    test::drive::click(row, std::nullopt, {}, Qt::LeftButton, where);
  }
};

TEST(PermissionManagementPageTest, RowsFollowThePlatform) {
  const struct {
    const char* platform;
    QStringList rows;
  } cases[] = {
      {"ios", {"notifications", "camera", "microphone", "photos", "photoSave", "speech"}},
      {"android", {"notifications", "camera", "microphone", "photos"}},
      {"windows", {"camera", "microphone", "photos"}},
  };
  for (const auto& c : cases) {
    PageFixture f;
    f.host.platform = c.platform;
    f.open();
    EXPECT_EQ(f.page->rowKeys(), c.rows) << c.platform;
  }
}

TEST(PermissionManagementPageTest, StatusesAndTheirTaps) {
  PageFixture f;
  f.host.statuses = {{"camera", "notDetermined"}, {"microphone", "restricted"}, {"photos", "picker"}};
  f.host.grant = true;
  f.open();
  EXPECT_EQ(f.page->rowStatusText("camera"), "Not requested · Tap to authorize");
  EXPECT_EQ(f.page->rowStatusText("microphone"), "Restricted by the system");
  EXPECT_EQ(f.page->rowStatusText("speech"), "Status unavailable");
  EXPECT_FALSE(f.page->isRowActionable("microphone"));
  EXPECT_FALSE(f.page->isRowActionable("photos"));

  // A grant refreshes the rows.
  f.host.statuses["camera"] = "granted";
  f.tap("camera");
  ASSERT_TRUE(test::waitUntil([&] { return f.host.reads == 2 && !f.page->isLoading(); }));
  EXPECT_TRUE(f.host.calls.contains("requestPermission:camera"));
  EXPECT_EQ(f.page->rowStatusText("camera"), "Allowed");

  // On iOS a granted row opens the system settings straight away; a refused request too.
  f.host.calls.clear();
  f.tap("camera");
  ASSERT_TRUE(test::waitUntil([&] { return f.host.calls.contains("openAppSettings"); }));
  EXPECT_FALSE(f.host.calls.contains("requestPermission:camera"));
}

TEST(PermissionManagementPageTest, AndroidAsksAgainForADeniedPermission) {
  PageFixture f;
  f.host.platform = "android";
  f.host.statuses = {{"microphone", "denied"}};
  f.host.grant = false;
  f.open();
  f.tap("microphone");
  ASSERT_TRUE(test::waitUntil([&] { return f.host.calls.contains("openAppSettings"); }));
  EXPECT_TRUE(f.host.calls.contains("requestPermission:microphone"));
}

TEST(PermissionManagementPageTest, OnlyTheLaterOfTwoReadsIsShown) {
  PageFixture f;
  f.host.holdReads = true;
  f.navigator.resize(480, 800);
  f.page = new PermissionManagementPage(f.launcher, f.reader, &f.lifecycle);
  f.navigator.pushRoute(f.page);
  emit f.lifecycle.resumed();  // a second read while the first runs
  ASSERT_TRUE(test::waitUntil([&] { return f.host.heldReads.size() == 2; }));
  f.host.heldReads[1].complete(QVariantMap{{"platform", "android"}, {"statuses", QVariantMap{}}});
  f.host.heldReads[0].complete(QVariantMap{{"platform", "ios"}, {"statuses", QVariantMap{}}});
  ASSERT_TRUE(test::waitUntil([&] { return !f.page->isLoading(); }));
  test::pumpEvents(20);
  EXPECT_EQ(f.page->rowKeys().size(), 4);  // android's rows, not the first read's
}

TEST(PermissionManagementPageTest, WithoutAHandlerShowsTheErrorState) {
  MethodChannelRegistry channels;  // as on this desktop: nobody answers the channel
  PermissionStatusReader reader(channels);
  MethodChannelSystemSettingsLauncher launcher(channels);
  Navigator navigator;
  navigator.resize(480, 800);
  auto* page = new PermissionManagementPage(launcher, reader);
  navigator.pushRoute(page);
  navigator.show();
  ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
  EXPECT_TRUE(page->hasFailed());
  EXPECT_TRUE(page->retryButton()->isVisible());
  auto* error = page->findChild<QLabel*>("permission-error");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), "Could not read permissions. Retry, or check system settings.");
  EXPECT_EQ(page->rowKeys(), (QStringList{"camera", "microphone", "photos"}));
  for (const QString& key : page->rowKeys()) EXPECT_EQ(page->rowStatusText(key), "Status unavailable");
  test::drive::click(page->openSettingsButton());
  ASSERT_TRUE(test::waitUntil([] { return AppToast::current() != nullptr; }));
  // The toast's message is its accessible name.
  EXPECT_EQ(AppToast::current()->accessibleName(),
            "Could not open this app's system settings. Open it manually from device settings.");
  AppToast::hide();
}

}  // namespace
}  // namespace vorlix
