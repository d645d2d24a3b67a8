#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

#include "app/features/marketplace/marketplace_lineup.h"

namespace vorlix {
namespace {

// A card that asks for a fixed height at any width.
class FixedCard : public QWidget {
 public:
  explicit FixedCard(int height) : height_(height) {}
  QSize sizeHint() const override { return {100, height_}; }

 private:
  int height_;
};

struct Placed {
  std::unique_ptr<MarketplaceLineupGrid> grid;
  QList<QWidget*> cards;
};

Placed place(const QList<int>& heights, int width, Qt::LayoutDirection direction = Qt::LeftToRight) {
  Placed placed;
  placed.grid = std::make_unique<MarketplaceLineupGrid>();
  placed.grid->setLayoutDirection(direction);
  for (int h : heights) placed.cards.append(new FixedCard(h));
  placed.grid->setCards(placed.cards);
  placed.grid->resize(width, placed.grid->heightForWidth(width));
  placed.grid->show();  // a hidden widget gets its resize only when shown
  return placed;
}

TEST(LineupColumns, FollowTheWidthSteps) {
  const struct {
    double width;
    int columns;
  } cases[] = {{0, 1},      {575.9, 1}, {576, 2},  {831.9, 2}, {832, 3},
               {1055.9, 3}, {1056, 4},  {1200, 4}, {4000, 4}};
  for (const auto& c : cases) EXPECT_EQ(lineupColumnCount(c.width), c.columns) << c.width;
}

TEST(LineupGrid, CellsKeepOnePixelGuttersAndTheTallestHeight) {
  const Placed placed = place({120, 300, 150, 90, 310}, 900);
  EXPECT_EQ(placed.grid->heightForWidth(900), 621);
  const QList<QRect> expected = {{0, 0, 299, 310},   {300, 0, 300, 310}, {601, 0, 299, 310},
                                 {0, 311, 299, 310}, {300, 311, 300, 310}};
  for (int i = 0; i < placed.cards.size(); ++i) {
    EXPECT_EQ(placed.cards[i]->geometry(), expected[i]) << "card " << i;
  }
}

TEST(LineupGrid, RightToLeftMirrorsTheColumns) {
  const Placed placed = place({120, 300, 150, 90, 310}, 900, Qt::RightToLeft);
  EXPECT_EQ(placed.cards[0]->geometry().left(), 601);
  EXPECT_EQ(placed.cards[0]->geometry().right() + 1, 900);
  EXPECT_EQ(placed.cards[1]->geometry().right() + 1, 600);
  EXPECT_EQ(placed.cards[2]->geometry().left(), 0);
  EXPECT_EQ(placed.cards[3]->geometry().left(), 601);
}

TEST(LineupGrid, RowsAndColumnsFollowWidthAndCount) {
  const struct {
    QList<int> heights;
    int width;
    int gridHeight;
    int lastCardHeight;
  } cases[] = {
      {{200, 260, 230}, 900, 260, 260},
      {{200, 260, 230, 100}, 900, 521, 260},  // two rows; the fourth card is stretched
      {{10, 20, 30, 40}, 1200, 40, 40},        // four columns: one row
      {{10, 20, 30, 40}, 1056, 40, 40},
      {{10, 20}, 500, 41, 20},  // one column
      {{}, 900, 0, 0},
  };
  for (const auto& c : cases) {
    const Placed placed = place(c.heights, c.width);
    EXPECT_EQ(placed.grid->heightForWidth(c.width), c.gridHeight) << c.width;
    EXPECT_EQ(placed.grid->width(), c.width);
    if (!placed.cards.isEmpty()) EXPECT_EQ(placed.cards.last()->height(), c.lastCardHeight);
  }
}

TEST(LineupGrid, FourColumnsShareFractionalCellsByRoundedEdges) {
  const Placed placed = place({50, 50, 50, 50}, 1056);
  // c = 263.25: edges at 0, 264.25, 528.5, 792.75 rounded.
  const int lefts[] = {0, 264, 529, 793};
  const int rights[] = {263, 528, 792, 1056};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(placed.cards[i]->geometry().left(), lefts[i]);
    EXPECT_EQ(placed.cards[i]->geometry().left() + placed.cards[i]->width(), rights[i]);
  }
}

TEST(LineupGrid, ReplacingCardsKeepsTheOnesGivenAgain) {
  Placed placed = place({50, 60}, 900);
  QPointer<QWidget> kept = placed.cards[0];
  QPointer<QWidget> dropped = placed.cards[1];
  placed.grid->setCards({kept.data(), new FixedCard(80)});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(kept);
  EXPECT_FALSE(dropped);
  EXPECT_EQ(placed.grid->heightForWidth(900), 80);
}

}  // namespace
}  // namespace vorlix
