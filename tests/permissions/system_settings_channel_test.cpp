// The Linux host's answers on "drevik/system_settings": device states from the device list,
// the Flatpak portal's stored states, the Pictures folder, the desktop's settings program; and
// the permissions page showing them.
#include "host/system_settings_channel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/core/theme/app_toast.h"
#include "app/features/permissions/permission_management_page.h"
#include "app/features/permissions/system_settings.h"
#include "app/platform/navigator.h"
#include "app/platform/system/app_lifecycle.h"
#include "app/platform/system/method_channel.h"
#include "app/features/shell/drawer_settings_page.h"
#include "tests/settings/settings_fixture.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

namespace drive = test::drive;

// The portal as the test sets it: what the store holds per device, and the user's answer to
// the camera question.
class FakePortal : public PermissionPortal {
 public:
  QMap<QString, QString> stored;
  bool answer = false;
  int cameraQuestions = 0;
  QStringList lookups;

  QCoro::Task<QString> storedPermission(QString table, QString id) override {
    lookups << table + QLatin1Char('/') + id;
    co_return stored.value(id);
  }
  QCoro::Task<bool> requestCamera() override {
    ++cameraQuestions;
    co_return answer;
  }
};

class FakeOpener : public PrivacySettingsOpener {
 public:
  explicit FakeOpener(bool opens) : opens_(opens) {}
  bool openPrivacySettings() override {
    ++opened;
    return opens_;
  }
  int opened = 0;

 private:
  bool opens_;
};

struct Host {
  FixedCaptureDeviceList devices;
  QTemporaryDir pictures;
  FakePortal* portal = nullptr;
  FakeOpener* opener = nullptr;
  MethodChannelRegistry channels;
  std::unique_ptr<SystemSettingsChannel> channel;

  Host(QStringList microphones, QStringList cameras, bool sandboxed = false, bool picturesWritable = true,
       bool opens = true)
      : devices(std::move(microphones), std::move(cameras)) {
    SystemSettingsPlatform platform;
    platform.devices = &devices;
    platform.sandboxed = sandboxed;
    auto ownedPortal = std::make_unique<FakePortal>();
    portal = ownedPortal.get();
    platform.portal = std::move(ownedPortal);
    platform.picturesFolder = picturesWritable ? pictures.path() : pictures.filePath(QStringLiteral("missing"));
    auto ownedOpener = std::make_unique<FakeOpener>(opens);
    opener = ownedOpener.get();
    platform.settings = std::move(ownedOpener);
    channel = std::make_unique<SystemSettingsChannel>(std::move(platform));
    channel->registerWith(channels);
  }

  QVariant call(const QString& method, const QVariant& argument = {}) {
    return test::await(channels.invoke(kSystemSettingsChannel, method, argument));
  }
  bool request(const QString& key) { return call(QStringLiteral("requestPermission"), QVariantMap{{"permission", key}}).toBool(); }
  QVariantMap statuses() { return call(QStringLiteral("getPermissionStatuses")).toMap().value("statuses").toMap(); }
};

TEST(SystemSettingsChannelTest, StatesFollowTheDevicesTheSandboxAndThePicturesFolder) {
  const QStringList mic{QStringLiteral("ALC3246 Analog")};
  const QStringList cam{QStringLiteral("Integrated Camera")};
  struct Case {
    const char* name;
    QStringList microphones, cameras;
    bool sandboxed;
    bool picturesWritable;
    QMap<QString, QString> stored;
    const char* camera;
    const char* microphone;
    const char* photos;
  };
  const Case cases[] = {
      {"devices outside a sandbox", mic, cam, false, true, {}, "granted", "granted", "granted"},
      {"no devices, no Pictures folder", {}, {}, false, false, {}, "restricted", "restricted", "restricted"},
      {"a microphone only", mic, {}, false, true, {}, "restricted", "granted", "granted"},
      {"sandbox, decided", mic, cam, true, true, {{"camera", "yes"}, {"microphone", "no"}}, "granted", "denied", "granted"},
      {"sandbox, undecided", mic, cam, true, true, {{"camera", "ask"}}, "notDetermined", "notDetermined", "granted"},
      {"sandbox without devices", {}, {}, true, true, {{"camera", "yes"}}, "restricted", "restricted", "granted"},
  };
  for (const Case& c : cases) {
    Host host(c.microphones, c.cameras, c.sandboxed, c.picturesWritable);
    host.portal->stored = c.stored;
    const QVariantMap reply = host.call(QStringLiteral("getPermissionStatuses")).toMap();
    EXPECT_EQ(reply.value("platform").toString(), "linux") << c.name;
    const QVariantMap statuses = reply.value("statuses").toMap();
    EXPECT_EQ(statuses.value("camera").toString(), c.camera) << c.name;
    EXPECT_EQ(statuses.value("microphone").toString(), c.microphone) << c.name;
    EXPECT_EQ(statuses.value("photos").toString(), c.photos) << c.name;
    // The portal's store is asked only inside the sandbox.
    if (!c.sandboxed) {
      EXPECT_TRUE(host.portal->lookups.isEmpty()) << c.name;
    }
  }
}

TEST(SystemSettingsChannelTest, RequestsAskThePortalOnlyForAnUndecidedCameraInTheSandbox) {
  const QStringList mic{QStringLiteral("mic")};
  const QStringList cam{QStringLiteral("cam")};
  {
    Host host(mic, cam);
    EXPECT_TRUE(host.request("camera"));
    EXPECT_TRUE(host.request("microphone"));
    EXPECT_TRUE(host.request("photos"));
    EXPECT_FALSE(host.request("notifications"));
    EXPECT_EQ(host.portal->cameraQuestions, 0);
  }
  {
    Host host({}, {});
    EXPECT_FALSE(host.request("camera"));
    EXPECT_FALSE(host.request("microphone"));
  }
  for (const bool answer : {true, false}) {
    Host host(mic, cam, true);
    host.portal->answer = answer;
    EXPECT_EQ(host.request("camera"), answer);
    EXPECT_EQ(host.portal->cameraQuestions, 1);
    // No portal asks for the microphone: the settings change it.
    EXPECT_FALSE(host.request("microphone"));
    EXPECT_EQ(host.portal->cameraQuestions, 1);
  }
  {
    Host host(mic, cam, true);
    host.portal->stored = {{"camera", "no"}};
    EXPECT_FALSE(host.request("camera"));
    EXPECT_EQ(host.portal->cameraQuestions, 0);
  }
}

TEST(SystemSettingsChannelTest, OpenSettingsReportsWhetherASettingsProgramOpenedAndUnknownMethodsAreNotImplemented) {
  for (const bool opens : {true, false}) {
    Host host({}, {}, false, true, opens);
    EXPECT_EQ(host.call(QStringLiteral("openAppSettings")).toBool(), opens);
    EXPECT_EQ(host.opener->opened, 1);
  }
  Host host({}, {});
  EXPECT_THROW(host.call(QStringLiteral("openNotificationSettings")), MissingPluginException);
}

TEST(SystemSettingsChannelTest, TheDesktopsOwnSettingsProgramComesFirst) {
  struct Case {
    const char* desktop;
    QStringList installed;
    const char* started;  // empty: none
    QStringList arguments;
  };
  const Case cases[] = {
      {"KDE", {"gnome-control-center", "systemsettings"}, "systemsettings", {"kcm_app-permissions"}},
      {"ubuntu:GNOME", {"gnome-control-center", "systemsettings"}, "gnome-control-center", {"privacy"}},
      {"XFCE", {"gnome-control-center"}, "gnome-control-center", {"privacy"}},
      {"GNOME", {}, "", {}},
  };
  for (const Case& c : cases) {
    QString started;
    QStringList arguments;
    DesktopPrivacySettingsOpener opener(
        QString::fromLatin1(c.desktop),
        [&](const QString& name) { return c.installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString(); },
        [&](const QString& path, const QStringList& args) {
          started = path;
          arguments = args;
          return true;
        });
    EXPECT_EQ(opener.openPrivacySettings(), *c.started != '\0') << c.desktop;
    EXPECT_EQ(started, *c.started ? QStringLiteral("/usr/bin/") + c.started : QString()) << c.desktop;
    EXPECT_EQ(arguments, c.arguments) << c.desktop;
  }
}

TEST(SystemSettingsChannelTest, TheKernelsDeviceListNamesCaptureStreamsAndFirstVideoNodes) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  auto write = [&](const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(root.filePath(path)).absolutePath());
    QFile file(root.filePath(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  };
  KernelCaptureDeviceList empty(root.filePath("proc"), root.filePath("sys"));
  EXPECT_TRUE(empty.microphones().isEmpty());
  EXPECT_TRUE(empty.cameras().isEmpty());

  write("proc/asound/pcm",
        "00-00: ALC3246 Analog : ALC3246 Analog : playback 1 : capture 1\n"
        "00-03: HDMI 0 : HDMI 0 : playback 1\n"
        "01-00: USB Audio : USB Audio : capture 1\n");
  write("sys/class/video4linux/video0/name", "Integrated Camera: Integrated C\n");
  write("sys/class/video4linux/video0/index", "0\n");
  write("sys/class/video4linux/video1/name", "Integrated Camera: Integrated C\n");
  write("sys/class/video4linux/video1/index", "1\n");
  KernelCaptureDeviceList devices(root.filePath("proc"), root.filePath("sys"));
  EXPECT_EQ(devices.microphones(), (QStringList{"ALC3246 Analog", "USB Audio"}));
  EXPECT_EQ(devices.cameras(), (QStringList{"Integrated Camera: Integrated C"}));
}

// The page over the host's real channel: what a person sees with and without devices.
TEST(SystemSettingsChannelTest, ThePageShowsTheHostsStates) {
  struct Case {
    QStringList microphones, cameras;
    const char* camera;
    const char* microphone;
    bool actionable;
  };
  const Case cases[] = {
      {{"mic"}, {"cam"}, "Allowed", "Allowed", true},
      {{}, {}, "Restricted by the system", "Restricted by the system", false},
  };
  for (const Case& c : cases) {
    Host host(c.microphones, c.cameras, false, true, false);
    PermissionStatusReader reader(host.channels);
    MethodChannelSystemSettingsLauncher launcher(host.channels);
    AppLifecycle lifecycle;
    Navigator navigator;
    navigator.resize(480, 800);
    auto* page = new PermissionManagementPage(launcher, reader, &lifecycle);
    navigator.pushRoute(page);
    navigator.show();
    ASSERT_TRUE(test::waitUntil([&] { return !page->isLoading(); }));
    EXPECT_FALSE(page->hasFailed());
    EXPECT_EQ(page->rowKeys(), (QStringList{"camera", "microphone", "photos"}));
    EXPECT_EQ(page->rowStatusText("camera"), c.camera);
    EXPECT_EQ(page->rowStatusText("microphone"), c.microphone);
    EXPECT_EQ(page->rowStatusText("photos"), "Allowed");
    EXPECT_EQ(page->isRowActionable("camera"), c.actionable);

    // A tap on an allowed row goes to the desktop's settings; without a settings program the
    // page says so.
    const QString row = c.actionable ? QStringLiteral("permission-row-camera") : QStringLiteral("permission-row-photos");
    QWidget* target = drive::waitFor(row, page);
    drive::scrollIntoView(target);
    drive::click(target);
    ASSERT_TRUE(test::waitUntil([&] { return host.opener->opened == 1; }));
    ASSERT_TRUE(test::waitUntil([] { return AppToast::current() != nullptr; }));
    EXPECT_EQ(AppToast::current()->accessibleName(),
              "Could not open this app's system settings. Open it manually from device settings.");
    AppToast::hide();
  }
}

// The desktop's settings list offers the page where the host answers the channel, and the
// page opens in its detail pane with the host's states.
TEST(SystemSettingsChannelTest, TheDesktopSettingsOfferThePageWhereTheHostAnswers) {
  for (const bool offered : {false, true}) {
    SCOPED_TRACE(offered ? "answered" : "not answered");
    Host host({QStringLiteral("mic")}, {QStringLiteral("cam")});
    PermissionStatusReader reader(host.channels);
    MethodChannelSystemSettingsLauncher launcher(host.channels);
    test::ShellSession s;
    s.signIn();
    test::TestCaches caches;
    test::SettingsWindow ui(QSize(1200, 760));
    DrawerSettingsPageOptions options;
    options.authSession = s.session.get();
    options.imageCache = &caches.image;
    options.mediaCache = &caches.media;
    options.desktopMode = true;
    options.offersPermissions = offered;
    options.pageBuilders.insert(SettingsDestination::permissions, [&](QWidget*) -> QWidget* {
      return new PermissionManagementPage(launcher, reader);
    });
    ui.open(std::move(options));
    SettingsListTile* entry = ui.entry(QStringLiteral("permissions"));
    if (!offered) {
      EXPECT_EQ(entry, nullptr);
      continue;
    }
    ASSERT_NE(entry, nullptr);
    ui.click(entry);
    PermissionManagementPage* page = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
      page = ui.window->findChild<PermissionManagementPage*>();
      return page && page->isVisible() && !page->isLoading();
    }));
    EXPECT_EQ(page->rowStatusText("camera"), "Allowed");
    EXPECT_EQ(page->rowStatusText("microphone"), "Allowed");
  }
}

}  // namespace
}  // namespace vorlix
