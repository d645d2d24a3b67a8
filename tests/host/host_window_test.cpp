#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "host/host_window.h"
#include "host/window_placement.h"
#include "host/window_size_store.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

// Records every write, and answers what it is given.
class MemoryWindowSizeStore : public WindowSizeStore {
 public:
  std::optional<QByteArray> stored;
  QList<QByteArray> writes;

  std::optional<QByteArray> read() override { return stored; }
  void write(const QByteArray& bytes) override {
    stored = bytes;
    writes.append(bytes);
  }
};

class HostWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { content_ = new QLabel(QStringLiteral("content")); }
  void TearDown() override { delete content_.data(); }

  std::unique_ptr<HostWindow> open(int settleMs = 20) {
    auto window = std::make_unique<HostWindow>(&store_, nullptr, settleMs);
    window->setContent(content_);
    EXPECT_TRUE(window->openWindow(QStringLiteral("Vorlix"), QPoint(10, 10), QSize(1280, 720)));
    EXPECT_TRUE(test::waitUntil([&] { return window->isFirstFrameShown(); }));
    return window;
  }

  QRect workArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

  MemoryWindowSizeStore store_;
  QPointer<QLabel> content_;
};

TEST_F(HostWindowTest, OpensWithTheTitleAndTheUnclampedDefaultPlacement) {
  auto window = open();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Vorlix"));
  // The default size is the outer window's, frame included, as the remembered one is.
  EXPECT_EQ(window->frameGeometry(), QRect(10, 10, 1280, 720));
  EXPECT_NE(window->frameGeometry().size(), window->size()) << "this platform draws a frame";
  EXPECT_EQ(content_->parentWidget(), window.get());
  EXPECT_EQ(content_->geometry(), window->rect());
  EXPECT_TRUE(store_.writes.isEmpty()) << "opening stores nothing";
}

TEST_F(HostWindowTest, BecomesVisibleOnlyAfterTheFirstFrame) {
  HostWindow window(&store_, nullptr);
  window.setContent(content_);
  int shown = 0;
  QObject::connect(&window, &HostWindow::firstFrameShown, [&] { ++shown; });
  ASSERT_TRUE(window.openWindow(QStringLiteral("Vorlix"), QPoint(10, 10), QSize(1280, 720)));
  EXPECT_FALSE(window.isFirstFrameShown());
  ASSERT_TRUE(test::waitUntil([&] { return shown == 1; }));
  test::pumpEvents(30);
  EXPECT_EQ(shown, 1);
  EXPECT_DOUBLE_EQ(window.windowOpacity(), 1.0);
}

TEST_F(HostWindowTest, UsesARememberedSizeClampedToTheWorkArea) {
  const QRect area = workArea();
  store_.stored = encodeWindowSize(QSize(area.width() + 1000, area.height() + 1000));
  auto window = open();
  EXPECT_EQ(window->frameGeometry(), area) << "the whole window lies in the work area";

  window.reset();
  store_.stored = encodeWindowSize(QSize(400, 300));
  window = open();
  EXPECT_EQ(window->frameGeometry(), QRect(10, 10, 400, 300));
}

TEST_F(HostWindowTest, IgnoresRememberedValuesThatAreNotASize) {
  for (const QByteArray& bytes :
       {QByteArray::fromHex("00050000"), QByteArray::fromHex("0005000000000000d0020000"),
        encodeWindowSize(QSize(0, 300)), encodeWindowSize(QSize(400, -1))}) {
    store_.stored = bytes;
    auto window = open();
    EXPECT_EQ(window->frameGeometry(), QRect(10, 10, 1280, 720)) << bytes.toHex().data();
  }
}

TEST_F(HostWindowTest, RemembersTheSizeWhenAResizeEndsButNeverThePosition) {
  auto window = open();
  window->resize(700, 500);
  window->resize(640, 480);
  ASSERT_TRUE(test::waitUntil([&] { return !store_.writes.isEmpty(); }));
  test::pumpEvents(60);
  ASSERT_EQ(store_.writes.size(), 1) << "one save once the resizing settles";
  // The outer rectangle, which the next start opens at exactly that size.
  const QSize outer = window->frameGeometry().size();
  EXPECT_EQ(outer, QSize(640, 480) + (window->frameGeometry().size() - window->size()));
  EXPECT_EQ(decodeWindowSize(store_.writes.back()), outer);

  window->move(200, 150);
  test::pumpEvents(60);
  EXPECT_EQ(store_.writes.size(), 1) << "moving stores nothing";
  window->close();
  EXPECT_EQ(store_.writes.back(), encodeWindowSize(outer));
  window.reset();
  window = open();
  EXPECT_EQ(window->frameGeometry().size(), outer) << "reopens exactly as large, not a frame larger";
}

TEST_F(HostWindowTest, ClosingAMaximisedWindowRemembersTheRestoredSize) {
  auto window = open();
  window->resize(500, 400);
  const QSize restoredOuter = window->frameGeometry().size();
  window->showMaximized();
  ASSERT_TRUE(test::waitUntil([&] { return window->isMaximized(); }));
  ASSERT_TRUE(test::waitUntil([&] { return window->size() != QSize(500, 400); }))
      << "the maximised window is larger than its restored size";
  test::pumpEvents(60);
  window->close();
  ASSERT_FALSE(store_.writes.isEmpty());
  for (const QByteArray& bytes : store_.writes) {
    EXPECT_EQ(decodeWindowSize(bytes), restoredOuter);
  }
  EXPECT_EQ(store_.stored->size(), 8);
}

TEST_F(HostWindowTest, LeavesTheContentToItsOwnerWhenTheWindowGoesFirst) {
  auto window = open();
  window.reset();
  ASSERT_TRUE(content_);
  EXPECT_EQ(content_->parentWidget(), nullptr);
}

TEST_F(HostWindowTest, DoesNotOpenWithoutContent) {
  HostWindow window(&store_, nullptr);
  EXPECT_FALSE(window.openWindow(QStringLiteral("Vorlix"), QPoint(10, 10), QSize(1280, 720)));
  EXPECT_FALSE(window.isVisible());
}

TEST(SettingsWindowSizeStoreTest, KeepsTheBytesUnderTheRegistryPathInItsOwnFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("nested/registry.ini"));
  SettingsWindowSizeStore store(path);
  EXPECT_EQ(store.read(), std::nullopt);

  store.write(encodeWindowSize(QSize(1024, 768)));
  EXPECT_EQ(SettingsWindowSizeStore(path).read(), encodeWindowSize(QSize(1024, 768)));
  QSettings file(path, QSettings::IniFormat);
  EXPECT_EQ(file.value(QStringLiteral("Software/ai.vorlix.app/MainWindowSize")).toByteArray(),
            encodeWindowSize(QSize(1024, 768)));

  // A value of another type is no value at all.
  file.setValue(QStringLiteral("Software/ai.vorlix.app/MainWindowSize"), QStringLiteral("1024x768"));
  file.sync();
  EXPECT_EQ(SettingsWindowSizeStore(path).read(), std::nullopt);
}

}  // namespace
}  // namespace vorlix
