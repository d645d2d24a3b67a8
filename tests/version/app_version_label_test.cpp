#include "app/core/version/app_version_label.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/core/errors.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

TEST(AppVersionLabelTest, ShowsTheLabelOnceTheVersionIsKnown) {
  SharedPromise<AppVersionInfo> promise;
  TextStyle style;
  style.size = 12;
  style.color = QColor(0x80, 0x80, 0x80);
  AppVersionLabel label(promise.future(), Qt::AlignHCenter, style);
  label.show();
  test::pumpEvents(10);
  EXPECT_TRUE(label.text().isEmpty());
  EXPECT_EQ(label.sizeHint(), QSize(0, 0));

  promise.complete(AppVersionInfo(AppEnvironment::prod, QStringLiteral("1.3.0"), QStringLiteral("28")));
  ASSERT_TRUE(test::waitUntil([&] { return !label.text().isEmpty(); }));
  EXPECT_EQ(label.text(), QStringLiteral("1.3.0 (28)"));
  EXPECT_EQ(label.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(0x80, 0x80, 0x80));
  EXPECT_EQ(label.font().pixelSize(), 12);
  EXPECT_GT(label.sizeHint().width(), 0);
}

TEST(AppVersionLabelTest, AFailedVersionShowsNothing) {
  SharedPromise<AppVersionInfo> promise;
  AppVersionLabel label(promise.future(), Qt::AlignLeft, TextStyle{});
  promise.fail(std::make_exception_ptr(FormatException(QStringLiteral("no package information"))));
  test::pumpEvents(20);
  EXPECT_TRUE(label.text().isEmpty());
  EXPECT_EQ(label.sizeHint(), QSize(0, 0));
}

TEST(AppVersionLabelTest, TheBuildsOwnVersion) {
  const auto info = SharedFuture<AppVersionInfo>::start(AppVersionInfo::fromPlatform(AppEnvironment::dev));
  AppVersionLabel label(info, Qt::AlignLeft, TextStyle{});
  ASSERT_TRUE(test::waitUntil([&] { return !label.text().isEmpty(); }));
  EXPECT_EQ(label.text(), QStringLiteral("1.3.0 (28)"));
}

}  // namespace
}  // namespace vorlix
