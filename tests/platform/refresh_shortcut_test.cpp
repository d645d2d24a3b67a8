#include "app/platform/refresh_shortcut.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <QCoro/QCoroSignal>

#include <gtest/gtest.h>

#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

// A refresh that waits until the test lets it end.
class Gate : public QObject {
  Q_OBJECT
 public:
  int started = 0;
  QCoro::Task<void> wait() {
    ++started;
    co_await qCoro(this, &Gate::opened);
  }
  void open() { emit opened(); }
 signals:
  void opened();
};

TEST(RefreshShortcut, F5InThePageRunsOneRefreshWithTheBarShowing) {
  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  auto* field = new QLineEdit(&page);
  layout->addWidget(field);
  page.resize(400, 300);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

  Gate gate;
  auto* shortcut = new RefreshShortcut(&page, [&gate] { return gate.wait(); });
  auto* bar = page.findChild<QProgressBar*>(QStringLiteral("refresh-shortcut-bar"));
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(bar->isVisible());

  test::drive::click(field);
  test::drive::key(Qt::Key_F5);
  ASSERT_TRUE(test::waitUntil([&] { return gate.started == 1; }));
  EXPECT_TRUE(shortcut->isRefreshing());
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->width(), page.width());

  // A second press while it runs does nothing.
  test::drive::key(Qt::Key_F5);
  QCoreApplication::processEvents();
  EXPECT_EQ(gate.started, 1);

  gate.open();
  ASSERT_TRUE(test::waitUntil([&] { return !shortcut->isRefreshing(); }));
  EXPECT_FALSE(bar->isVisible());

  // Afterwards it refreshes again.
  test::drive::key(Qt::Key_F5);
  ASSERT_TRUE(test::waitUntil([&] { return gate.started == 2; }));
  gate.open();
  ASSERT_TRUE(test::waitUntil([&] { return !shortcut->isRefreshing(); }));
}

TEST(RefreshShortcut, AFailedRefreshEndsTheBar) {
  QWidget page;
  page.resize(200, 100);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  int runs = 0;
  auto* shortcut = new RefreshShortcut(&page, [&runs]() -> QCoro::Task<void> {
    ++runs;
    throw std::runtime_error("offline");
    co_return;
  });
  shortcut->trigger();
  ASSERT_TRUE(test::waitUntil([&] { return runs == 1 && !shortcut->isRefreshing(); }));
  EXPECT_FALSE(page.findChild<QProgressBar*>(QStringLiteral("refresh-shortcut-bar"))->isVisible());
}

}  // namespace
}  // namespace vorlix

#include "refresh_shortcut_test.moc"
