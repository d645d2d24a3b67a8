#include "app/features/permissions/system_settings.h"

#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

using test::await;

MethodChannelRegistry::Handler replying(QVariant reply) {
  return [reply](QString, QVariant) -> QCoro::Task<QVariant> { co_return reply; };
}

TEST(SystemSettingsTest, ReaderCopiesTheSnapshotAndRejectsBadReplies) {
  MethodChannelRegistry channels;
  PermissionStatusReader reader(channels);
  EXPECT_THROW(await(reader.read()), MissingPluginException);

  QVariantMap statuses{{"camera", "granted"}, {"photos", "limited"}};
  channels.setHandler(kSystemSettingsChannel,
                      replying(QVariantMap{{"platform", "ios"}, {"statuses", statuses}}));
  const PermissionSnapshot snapshot = await(reader.read());
  EXPECT_EQ(snapshot.platform, "ios");
  EXPECT_EQ(snapshot.statuses.value("photos"), "limited");

  channels.setHandler(kSystemSettingsChannel, replying(QVariant()));
  EXPECT_THROW(await(reader.read()), StateError);
  channels.setHandler(kSystemSettingsChannel,
                      replying(QVariantMap{{"platform", 3}, {"statuses", statuses}}));
  EXPECT_THROW(await(reader.read()), FormatException);
  channels.setHandler(kSystemSettingsChannel,
                      replying(QVariantMap{{"platform", "android"}, {"statuses", "x"}}));
  EXPECT_THROW(await(reader.read()), FormatException);
}

TEST(SystemSettingsTest, RequestAndLauncherAnswers) {
  MethodChannelRegistry channels;
  PermissionStatusReader reader(channels);
  MethodChannelSystemSettingsLauncher launcher(channels);
  EXPECT_FALSE(await(launcher.openAppSettings()));  // no handler: false, not an error
  EXPECT_THROW(await(reader.request("camera")), MissingPluginException);

  QString askedFor;
  channels.setHandler(kSystemSettingsChannel, [&](QString method, QVariant arg) -> QCoro::Task<QVariant> {
    if (method == "requestPermission") {
      askedFor = arg.toMap().value("permission").toString();
      co_return QVariant();
    }
    throw PlatformException("denied", "no settings app");
  });
  EXPECT_FALSE(await(reader.request("microphone")));  // a null reply is false
  EXPECT_EQ(askedFor, "microphone");
  EXPECT_FALSE(await(launcher.openAppSettings()));  // a platform error is false

  channels.setHandler(kSystemSettingsChannel, replying(true));
  EXPECT_TRUE(await(reader.request("camera")));
  EXPECT_TRUE(await(launcher.openAppSettings()));
}

}  // namespace
}  // namespace vorlix
