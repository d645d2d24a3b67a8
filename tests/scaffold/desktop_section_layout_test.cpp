#include "app/platform/desktop/desktop_section_layout.h"

#include <QAccessible>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

struct ColumnCase {
  int available;
  int column;
};

class SectionColumnWidthTest : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(SectionColumnWidthTest, IsAThirdOfTheWidthWithinLimits) {
  EXPECT_EQ(desktopSectionTabColumnWidth(GetParam().available), GetParam().column);
}

INSTANTIATE_TEST_SUITE_P(Rules, SectionColumnWidthTest,
                         ::testing::Values(ColumnCase{0, 100}, ColumnCase{250, 100},
                                           ColumnCase{312, 100}, ColumnCase{333, 107},
                                           ColumnCase{400, 128}, ColumnCase{525, 168},
                                           ColumnCase{1000, 168}));

struct Section {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  QLabel* content = new QLabel(QStringLiteral("Content"));
  DesktopSectionLayout* layout = nullptr;
  int pressed = -1;

  explicit Section(int tabCount) {
    QList<QWidget*> tabs;
    for (int i = 0; i < tabCount; ++i) {
      tabs.append(new DesktopSectionTab(QStringLiteral("Tab %1").arg(i), i == 0,
                                        [this, i] { pressed = i; }));
    }
    layout = new DesktopSectionLayout(tabs, content, QStringLiteral("settings-tabs"), window.get());
  }

  void showAt(int width) {
    window->resize(width, 500);
    layout->setGeometry(0, 0, width, 500);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    test::pumpEvents(5);
  }
};

TEST(DesktopSectionLayout, TabColumnFollowsTheAvailableWidth) {
  for (const ColumnCase c : {ColumnCase{250, 100}, ColumnCase{400, 128}, ColumnCase{1000, 168}}) {
    SCOPED_TRACE(c.available);
    Section section(3);
    section.showAt(c.available);
    ASSERT_NE(section.layout->tabColumn(), nullptr);
    EXPECT_EQ(section.layout->tabColumn()->width(), c.column);
    EXPECT_EQ(section.layout->tabColumn()->objectName(), QStringLiteral("settings-tabs"));
    EXPECT_EQ(section.layout->divider()->width(), 1);
    EXPECT_EQ(section.layout->divider()->geometry().left(), c.column);
    // The content takes the rest.
    EXPECT_EQ(section.content->geometry().left(), c.column + 1);
    EXPECT_EQ(section.content->width(), c.available - c.column - 1);
    // Tabs are stretched across the column, one under the other.
    const QList<QWidget*> tabs = section.layout->tabs();
    EXPECT_LT(tabs[0]->y(), tabs[1]->y());
    EXPECT_GE(tabs[0]->height(), DesktopSectionTab::kMinHeight);
    EXPECT_EQ(tabs[0]->width(), tabs[1]->width());
    EXPECT_GE(tabs[0]->width(), c.column - 20);
  }
}

TEST(DesktopSectionLayout, WithoutTabsShowsOnlyTheContent) {
  Section section(0);
  section.showAt(600);
  EXPECT_EQ(section.layout->tabColumn(), nullptr);
  EXPECT_EQ(section.layout->divider(), nullptr);
  EXPECT_EQ(section.content->geometry(), QRect(0, 0, 600, 500));
}

TEST(DesktopSectionLayout, PressingATabCallsItsOwner) {
  Section section(3);
  section.showAt(800);
  auto* second = static_cast<DesktopSectionTab*>(section.layout->tabs()[1]);
  test::drive::click(second);
  EXPECT_EQ(section.pressed, 1);
  // The owner decides what is selected; pressing alone changes nothing.
  EXPECT_FALSE(second->isSelected());
}

// A label longer than the column's share widens the column up to a quarter of the layout, so
// it is drawn whole; past that it is cut and whole in the tooltip. A later, longer label (a
// language switch) widens it again.
TEST(DesktopSectionLayout, TheColumnWidensForItsLongestLabelUpToAQuarter) {
  const struct {
    const char* label;
    int available;
    bool whole;
  } cases[] = {
      {"Tab", 1000, true},
      {"Available models", 1000, true},
      {"A label far too long for any tab column of this layout", 1000, false},
      {"Available models", 600, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto window = std::make_unique<QWidget>();
    auto* tab = new DesktopSectionTab(QString::fromLatin1(c.label), true, [] {}, 0xE151);
    auto* other = new DesktopSectionTab(QStringLiteral("Tab"), false, [] {});
    auto* layout = new DesktopSectionLayout({tab, other}, new QLabel(QStringLiteral("Content")), QStringLiteral("tabs"),
                                            window.get());
    window->resize(c.available, 500);
    layout->setGeometry(0, 0, c.available, 500);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const int share = desktopSectionTabColumnWidth(c.available);
    const int quarter = std::max(share, c.available / 4);
    test::waitUntil([&] { return layout->tabColumn()->width() == std::clamp(tab->wholeWidth(), share, quarter); });
    EXPECT_EQ(layout->tabColumn()->width(), std::clamp(tab->wholeWidth(), share, quarter));
    EXPECT_EQ(tab->width() >= tab->wholeWidth(), c.whole) << tab->width() << " of " << tab->wholeWidth();
    (void)window->grab();
    EXPECT_EQ(tab->toolTip(), c.whole ? QString() : QString::fromLatin1(c.label));
    EXPECT_EQ(other->width(), tab->width());
  }

  auto window = std::make_unique<QWidget>();
  auto* tab = new DesktopSectionTab(QStringLiteral("CLI"), true, [] {}, 0xE151);
  auto* layout =
      new DesktopSectionLayout({tab}, new QLabel(QStringLiteral("Content")), QStringLiteral("tabs"), window.get());
  window->resize(1000, 500);
  layout->setGeometry(0, 0, 1000, 500);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  test::waitUntil([&] { return layout->tabColumn()->width() == 168; });
  EXPECT_EQ(layout->tabColumn()->width(), 168);
  tab->setText(QStringLiteral("Available models"));
  test::waitUntil([&] { return layout->tabColumn()->width() == tab->wholeWidth(); });
  EXPECT_GT(layout->tabColumn()->width(), 168);
  EXPECT_GE(tab->width(), tab->wholeWidth());
}

TEST(DesktopSectionTab, WithoutCallbackIsDisabled) {
  DesktopSectionTab tab(QStringLiteral("Billing"), false);
  EXPECT_FALSE(tab.isEnabled());
  int calls = 0;
  tab.setOnPressed([&] { ++calls; });
  EXPECT_TRUE(tab.isEnabled());
}

TEST(DesktopSectionTab, ReportsItsSelectedFlag) {
  DesktopSectionTab tab(QStringLiteral("Billing"), true, [] {}, 0xE151);
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&tab);
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->state().selected);
  EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Billing"));
  tab.setSelected(false);
  EXPECT_FALSE(node->state().selected);
  EXPECT_GE(tab.sizeHint().height(), DesktopSectionTab::kMinHeight);
}

}  // namespace
}  // namespace vorlix
