#include "app/platform/refresh_shortcut.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <QCoro/QCoroSignal>

#include <gtest/gtest.h>

#include "app/platform/app_dialog.h"

#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"
#include "tests/ui/ui_test_window.h"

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
  test::drive::key(Qt::Key_F5);
  ASSERT_TRUE(test::waitUntil([&] { return runs == 1 && !shortcut->isRefreshing(); }));
  EXPECT_FALSE(page.findChild<QProgressBar*>(QStringLiteral("refresh-shortcut-bar"))->isVisible());
}

// A window with a root navigator and a page of its own, each page counting its refreshes.
class RefreshInWindowTest : public ::testing::Test {
 protected:
  QCoro::Task<void> count(int& runs) {
    ++runs;
    co_return;
  }
  test::UiTestWindow ui;
};

TEST_F(RefreshInWindowTest, F5RefreshesTheShownPageWhenNothingHasTheFocus) {
  int runs = 0;
  new RefreshShortcut(ui.home, [&] { return count(runs); });
  ui.home->clearFocus();
  ASSERT_EQ(test::drive::focused(), nullptr);
  test::drive::key(Qt::Key_F5);
  EXPECT_TRUE(test::waitUntil([&] { return runs == 1; }));
}

TEST_F(RefreshInWindowTest, ADialogOverThePageTakesF5AwayFromIt) {
  int pageRuns = 0;
  new RefreshShortcut(ui.home, [&] { return count(pageRuns); });
  QPointer<Route> route =
      pushAppDialog(ui.home, [](QWidget* parent) { return new QLineEdit(parent); });
  test::drive::key(Qt::Key_F5);
  QCoreApplication::processEvents();
  EXPECT_EQ(pageRuns, 0);

  // A dialog that refreshes takes F5 itself, at once after it opens.
  int dialogRuns = 0;
  pushAppDialog(ui.home, [&](QWidget* parent) {
    auto* box = new QLineEdit(parent);
    new RefreshShortcut(box, [&] { return count(dialogRuns); });
    return box;
  });
  test::drive::key(Qt::Key_F5);
  EXPECT_TRUE(test::waitUntil([&] { return dialogRuns == 1; }));
  EXPECT_EQ(pageRuns, 0);

  test::drive::key(Qt::Key_Escape);
  test::drive::key(Qt::Key_Escape);
  ASSERT_TRUE(test::waitUntil([&] { return !route || !route->isActive(); }));
  test::drive::key(Qt::Key_F5);
  EXPECT_TRUE(test::waitUntil([&] { return pageRuns == 1; }));
  EXPECT_EQ(dialogRuns, 1);
}

TEST_F(RefreshInWindowTest, OnePressRefreshesOnePage) {
  // A page holding another refreshing page, and a refreshing page beside both.
  auto* layout = new QVBoxLayout(ui.home);
  auto* outer = new QWidget(ui.home);
  auto* outerLayout = new QVBoxLayout(outer);
  auto* inner = new QWidget(outer);
  auto* innerField = new QLineEdit(inner);
  (new QVBoxLayout(inner))->addWidget(innerField);
  auto* outerField = new QLineEdit(outer);
  outerLayout->addWidget(outerField);
  outerLayout->addWidget(inner);
  auto* beside = new QLabel(QStringLiteral("beside"), ui.home);
  layout->addWidget(outer);
  layout->addWidget(beside);
  int outerRuns = 0, innerRuns = 0, besideRuns = 0;
  new RefreshShortcut(outer, [&] { return count(outerRuns); });
  new RefreshShortcut(inner, [&] { return count(innerRuns); });
  new RefreshShortcut(beside, [&] { return count(besideRuns); });
  const auto total = [&] { return outerRuns + innerRuns + besideRuns; };

  struct Case {
    QLineEdit* focus;
    int* expected;
  };
  for (const Case& c : {Case{innerField, &innerRuns}, Case{outerField, &outerRuns}}) {
    const int before = total();
    const int mine = *c.expected;
    test::drive::click(c.focus);
    test::drive::key(Qt::Key_F5);
    ASSERT_TRUE(test::waitUntil([&] { return total() > before; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(total(), before + 1);
    EXPECT_EQ(*c.expected, mine + 1);
  }
}

}  // namespace
}  // namespace vorlix

#include "refresh_shortcut_test.moc"
