#include "app/platform/virtual_column.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

// A row of a fixed height that remembers which row built it.
class FixedRow : public QLabel {
 public:
  explicit FixedRow(int height) : height_(height) {}
  QSize sizeHint() const override { return {100, height_}; }
  void setRowHeight(int height) {
    height_ = height;
    updateGeometry();
  }
  int builds = 0;

 private:
  int height_;
};

class VirtualColumnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    column = std::make_unique<VirtualColumn>();
    column->resize(300, 400);
    column->setRowSource([this](int i) { return keys.at(i); },
                         [this](int i, QWidget* existing) -> QWidget* {
                           auto* row = existing ? static_cast<FixedRow*>(existing) : new FixedRow(heightOf(i));
                           row->setText(keys.at(i));
                           ++row->builds;
                           return row;
                         },
                         [this](int i) { return keepAlive.contains(keys.at(i)); });
    column->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(column.get()));
  }
  int heightOf(int) const { return 40; }
  void fill(int n) {
    keys.clear();
    for (int i = 0; i < n; ++i) keys << QStringLiteral("k%1").arg(i);
    column->reload(static_cast<int>(keys.size()));
  }

  std::unique_ptr<VirtualColumn> column;
  QStringList keys;
  QSet<QString> keepAlive;
};

TEST_F(VirtualColumnTest, OnlyRowsNearTheViewportAreBuilt) {
  fill(1000);
  const std::vector<int> built = column->builtRows();
  ASSERT_FALSE(built.empty());
  EXPECT_EQ(built.front(), 0);
  // One viewport (10 rows) plus one viewport of overscan below it, give or take a row.
  EXPECT_LE(built.size(), 25u);
  EXPECT_EQ(column->maximumScrollExtent(), 1000 * 40 - 400);

  column->jumpToEnd();
  const std::vector<int> atEnd = column->builtRows();
  EXPECT_EQ(atEnd.back(), 999);
  EXPECT_LE(atEnd.size(), 25u);
  EXPECT_EQ(column->rowWidget(0), nullptr);
  EXPECT_EQ(column->scrollOffset(), column->maximumScrollExtent());
}

TEST_F(VirtualColumnTest, ARowKeepsItsWidgetWhenRowsAreInsertedAbove) {
  fill(5);
  QPointer<QWidget> third = column->rowWidget(QStringLiteral("k2"));
  ASSERT_NE(third, nullptr);
  keys.prepend(QStringLiteral("new"));
  column->reload(static_cast<int>(keys.size()));
  EXPECT_EQ(column->rowWidget(3), third.data());
  EXPECT_EQ(third->geometry().top(), 3 * 40);
  EXPECT_EQ(static_cast<FixedRow*>(third.data())->builds, 2);

  keys.removeAll(QStringLiteral("k2"));
  column->reload(static_cast<int>(keys.size()));
  ASSERT_TRUE(test::waitUntil([&] { return third.isNull(); }));
}

TEST_F(VirtualColumnTest, AKeptAliveRowSurvivesScrollingAway) {
  keepAlive << QStringLiteral("k1");
  fill(500);
  QPointer<QWidget> kept = column->rowWidget(QStringLiteral("k1"));
  QPointer<QWidget> plain = column->rowWidget(QStringLiteral("k2"));
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(plain, nullptr);
  column->jumpToEnd();
  ASSERT_TRUE(test::waitUntil([&] { return plain.isNull(); }));
  EXPECT_FALSE(kept.isNull());
  EXPECT_EQ(column->rowWidget(QStringLiteral("k1")), kept.data());
}

TEST_F(VirtualColumnTest, ARowHoldingTheFocusSurvivesScrollingAway) {
  fill(500);
  QPointer<QWidget> focused = column->rowWidget(QStringLiteral("k2"));
  QPointer<QWidget> plain = column->rowWidget(QStringLiteral("k3"));
  ASSERT_NE(focused, nullptr);
  ASSERT_NE(plain, nullptr);
  focused->setFocusPolicy(Qt::ClickFocus);
  test::drive::click(focused);
  ASSERT_EQ(test::drive::focused(), focused.data());
  column->jumpToEnd();
  ASSERT_TRUE(test::waitUntil([&] { return plain.isNull(); }));
  EXPECT_FALSE(focused.isNull());
  EXPECT_EQ(test::drive::focused(), focused.data());
  EXPECT_EQ(column->rowWidget(QStringLiteral("k2")), focused.data());
}

TEST_F(VirtualColumnTest, ARowThatGrowsMovesTheRowsBelow) {
  column->setPadding(QMargins(8, 16, 8, 8));
  column->setSpacing(10);
  fill(3);
  auto* first = static_cast<FixedRow*>(column->rowWidget(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->geometry(), QRect(8, 16, 284, 40));
  EXPECT_EQ(column->rowWidget(1)->geometry().top(), 16 + 40 + 10);
  first->setRowHeight(120);
  ASSERT_TRUE(test::waitUntil([&] { return column->rowWidget(1)->geometry().top() == 16 + 120 + 10; }));
  EXPECT_EQ(column->rowWidget(2)->geometry().top(), 16 + 120 + 10 + 40 + 10);
}

}  // namespace
}  // namespace vorlix
