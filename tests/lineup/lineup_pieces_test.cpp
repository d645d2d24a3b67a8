#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/marketplace/marketplace_lineup.h"
#include "tests/support/test_driver.h"

namespace vorlix {
namespace {

struct Switcher {
  std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
  MarketplaceLineupPagination* pagination = nullptr;
  QList<int> asked;

  Switcher(int page, int count, const AppStrings& strings = englishStrings) {
    new AppStringsScope(host.get(), strings);
    pagination = new MarketplaceLineupPagination(page, count, [this](int p) { asked.append(p); }, host.get());
    host->resize(600, 120);
    host->show();
  }
  QPushButton* previous() const { return pagination->findChild<QPushButton*>("marketplace-previous-page"); }
  QPushButton* next() const { return pagination->findChild<QPushButton*>("marketplace-next-page"); }
  QLabel* indicator() const { return pagination->findChild<QLabel*>("marketplace-page-indicator"); }
};

TEST(LineupPagination, ButtonsFollowThePage) {
  const struct {
    int page, count;
    bool previous, next;
    const char* indicator;
  } cases[] = {{0, 1, false, false, "Page 1 of 1"},
               {0, 3, false, true, "Page 1 of 3"},
               {1, 3, true, true, "Page 2 of 3"},
               {2, 3, true, false, "Page 3 of 3"}};
  for (const auto& c : cases) {
    Switcher s(c.page, c.count);
    ASSERT_TRUE(s.previous() && s.next() && s.indicator());
    EXPECT_EQ(s.previous()->isEnabled(), c.previous) << c.indicator;
    EXPECT_EQ(s.next()->isEnabled(), c.next) << c.indicator;
    EXPECT_EQ(s.indicator()->text(), QString::fromUtf8(c.indicator));
    EXPECT_EQ(s.previous()->text(), QStringLiteral("Previous"));
    EXPECT_EQ(s.next()->text(), QStringLiteral("Next"));
  }
}

TEST(LineupPagination, ClicksAskForTheNeighbouringPage) {
  Switcher s(1, 3);
  test::drive::click(s.next());
  test::drive::click(s.previous());
  EXPECT_EQ(s.asked, (QList<int>{2, 0}));
}

TEST(LineupPagination, ChineseTexts) {
  Switcher s(1, 3, chineseStrings);
  EXPECT_EQ(s.indicator()->text(), QStringLiteral("第 2 / 3 页"));
  EXPECT_EQ(s.previous()->text(), QStringLiteral("上一页"));
  EXPECT_EQ(s.next()->text(), QStringLiteral("下一页"));
}

TEST(LineupPagination, AChangedIndicatorIsAnnounced) {
  Switcher s(0, 3);
  QSignalSpy announced(s.pagination, &MarketplaceLineupPagination::announced);
  s.pagination->setPage(1, 3);
  s.pagination->setPage(1, 3);  // unchanged: nothing to say
  ASSERT_EQ(announced.size(), 1);
  EXPECT_EQ(announced.first().first().toString(), QStringLiteral("Page 2 of 3"));
  EXPECT_EQ(s.indicator()->text(), QStringLiteral("Page 2 of 3"));
  EXPECT_TRUE(s.previous()->isEnabled());
}

TEST(LineupRating, OneSpokenLabelForTheRow) {
  const struct {
    int stars;
    std::optional<QString> label;
    const AppStrings* strings;
    const char* spoken;
  } cases[] = {{3, std::nullopt, &englishStrings, "Featured: 3 of 5 stars"},
               {5, QStringLiteral("Top pick"), &englishStrings, "Top pick: 5 of 5 stars"},
               {3, std::nullopt, &chineseStrings, "精选，3 / 5 星"}};
  for (const auto& c : cases) {
    QWidget host;
    new AppStringsScope(&host, *c.strings);
    auto* rating = new MarketplaceLineupRating(c.stars, c.label, &host);
    EXPECT_EQ(rating->accessibleName(), QString::fromUtf8(c.spoken));
    EXPECT_TRUE(rating->findChildren<QWidget*>().isEmpty());  // the stars are not separate
    EXPECT_EQ(rating->size(), QSize(78, 14));
  }
}

TEST(LineupRating, AmberByBrightness) {
  for (const auto& [brightness, colour] :
       {std::pair{Brightness::dark, QColor(0xFF, 0xD5, 0x4F)}, std::pair{Brightness::light, QColor(0xFF, 0x8F, 0x00)}}) {
    QWidget host;
    ThemeController controller(brightness, 0);
    controller.provide(&host);
    auto* rating = new MarketplaceLineupRating(3, std::nullopt, &host);
    EXPECT_EQ(rating->starColor(), colour);
    const QImage shot = rating->grab().toImage();
    // The first star is filled: its centre is the amber itself.
    EXPECT_EQ(shot.pixelColor(7 * shot.devicePixelRatio(), 8 * shot.devicePixelRatio()).rgb(), colour.rgb());
  }
}

TEST(LineupHeader, BadgeAndCategory) {
  const struct {
    int index;
    const char* badge;
  } cases[] = {{0, "01"}, {9, "10"}, {99, "100"}};
  for (const auto& c : cases) {
    MarketplaceLineupHeader header(c.index, QStringLiteral("AI model hub"));
    EXPECT_EQ(header.badgeText(), QString::fromUtf8(c.badge));
    EXPECT_EQ(header.categoryText(), QStringLiteral("AI MODEL HUB"));
    EXPECT_EQ(header.toolTip(), QStringLiteral("AI MODEL HUB"));
  }
  // Outside a card the badge is primary-container; inside one it takes the card's accent.
  MarketplaceLineupHeader alone(0, QStringLiteral("x"));
  EXPECT_EQ(alone.badgeColors().first, themeOf(&alone).colors.primaryContainer);
  auto* header = new MarketplaceLineupHeader(0, QStringLiteral("x"));
  MarketplaceLineupCard card(std::nullopt, header, nullptr);
  card.setKnownAccent(QColor(37, 99, 235));
  card.show();
  EXPECT_EQ(header->badgeColors().first, QColor(37, 99, 235));
  EXPECT_EQ(header->badgeColors().second, QColor(Qt::white));
}

TEST(LineupStatus, PillHoldsTheLabel) {
  MarketplaceLineupStatus status(QStringLiteral("Running"), 0xE13C, QColor(22, 163, 74));
  EXPECT_EQ(status.label(), QStringLiteral("Running"));
}

TEST(LineupArtwork, PlaceholderKeyOnlyWithoutImage) {
  MarketplaceLineupArtwork none(Qt::red, std::nullopt, QStringLiteral("k"));
  EXPECT_EQ(none.shown(), MarketplaceLineupArtwork::Shown::placeholder);
  EXPECT_EQ(none.placeholderKey(), QStringLiteral("k"));
}

}  // namespace
}  // namespace vorlix
