#include "app/platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include "tests/support/fake_clipboard.h"

namespace vorlix {
namespace {

TEST(SystemClipboard, TextReachesTheDesktopClipboardAndBack) {
  Clipboard& clipboard = Clipboard::system();
  clipboard.setText(QStringLiteral("第一行\nsecond line"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("第一行\nsecond line"));
  EXPECT_EQ(clipboard.text(), QStringLiteral("第一行\nsecond line"));

  // What another program put there is read the same way.
  QGuiApplication::clipboard()->setText(QStringLiteral("from elsewhere"));
  EXPECT_EQ(clipboard.text(), QStringLiteral("from elsewhere"));
}

TEST(SystemClipboard, MimeDataKeepsEveryFormat) {
  Clipboard& clipboard = Clipboard::system();
  auto data = std::make_unique<QMimeData>();
  data->setText(QStringLiteral("plain"));
  data->setHtml(QStringLiteral("<b>bold</b>"));
  data->setData(QStringLiteral("application/x-vorlix-test"), QByteArrayLiteral("\x01\x02"));
  clipboard.setMimeData(std::move(data));

  const QMimeData* held = clipboard.mimeData();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->text(), QStringLiteral("plain"));
  EXPECT_EQ(held->html(), QStringLiteral("<b>bold</b>"));
  EXPECT_EQ(held->data(QStringLiteral("application/x-vorlix-test")), QByteArrayLiteral("\x01\x02"));
  EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->html(), QStringLiteral("<b>bold</b>"));

  // Plain text replaces every earlier format.
  clipboard.setText(QStringLiteral("only text"));
  EXPECT_FALSE(clipboard.mimeData()->hasHtml());
  EXPECT_EQ(clipboard.text(), QStringLiteral("only text"));
}

TEST(FakeClipboard, HoldsWhatWasPutOnItAndLeavesTheDesktopAlone) {
  QGuiApplication::clipboard()->setText(QStringLiteral("desktop"));
  test::FakeClipboard fake;
  EXPECT_EQ(fake.text(), QString());
  EXPECT_EQ(fake.mimeData(), nullptr);
  fake.setText(QStringLiteral("copied"));
  EXPECT_EQ(fake.text(), QStringLiteral("copied"));
  EXPECT_EQ(fake.writes, 1);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("desktop"));
}

}  // namespace
}  // namespace vorlix
