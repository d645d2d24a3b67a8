/*
 * Renders five sample marketplace cards in a 900 px wide three-column grid with a pagination bar
 * below, once per brightness. Each table row goes through one builder into a card, so every pass
 * works on fresh widgets under its own theme controller. The checks run from layout numbers to
 * single pixels of the grabbed image, which is saved first and so can be looked at when a pixel
 * check fails.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/marketplace/marketplace_lineup.h"
#include "app/platform/reduced_motion.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

struct Sample {
  const char* name;
  const char* summary;
  const char* category;
  QColor tint;
  int stars;
  const char* status;
};

// The rows include an empty summary and a rating of 0, and five cards leave the second row of
// three one short.
const Sample kSamples[] = {
    {"Research Copilot", "Answers with sources from your documents.", "AI model hub", QColor(8, 145, 178), 5, "Running"},
    {"Invoice Reader", "Extracts totals and dates from receipts.", "Finance", QColor(22, 163, 74), 4, "Ready"},
    {"Story Studio", "Plans scenes, writes scripts and keeps characters consistent across episodes.",
     "Creative", QColor(219, 39, 119), 3, "Paused"},
    {"Support Desk", "", "Customer service", QColor(234, 88, 12), 0, "Coming soon"},
    {"Data Lens", "Charts from any spreadsheet.", "Analytics", QColor(79, 70, 229), 2, "Ready"},
};

QWidget* sampleCard(int index, const Sample& s) {
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new MarketplaceLineupHeader(index, QString::fromUtf8(s.category)));
  // A row with 0 stars passes a null rating, so the cover is also built without one.
  column->addWidget(new MarketplaceLineupCover(
      new MarketplaceLineupArtwork(s.tint, std::nullopt, QString::fromUtf8(s.name)), 0xE061,
      s.stars > 0 ? new MarketplaceLineupRating(s.stars) : nullptr));
  auto* status = new MarketplaceLineupStatus(QString::fromUtf8(s.status), 0xE13C, s.tint);
  column->addWidget(new MarketplaceLineupHeading(QString::fromUtf8(s.name), QString::fromUtf8(s.summary),
                                                 nullptr, {status}));
  auto* open = new QPushButton(QStringLiteral("Open"));
  setButtonVariant(open, ButtonVariant::filled);
  auto* details = new QPushButton(QStringLiteral("Details"));
  setButtonVariant(details, ButtonVariant::outlined);
  auto* card = new MarketplaceLineupCard(std::nullopt, body, new MarketplaceLineupActions(open, details));
  // Cards 0, 2 and 4 know their accent up front; 1 and 3 are left without one. Card 0 must stay in
  // the first group, because the pixel check expects its tint.
  card->setKnownAccent(index % 2 == 0 ? std::optional<QColor>(s.tint) : std::nullopt);
  return card;
}

TEST(LineupScreenshot, ThreeColumnGridLightAndDark) {
  for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
    ThemeController controller(brightness, 0);
    controller.install(qApp);
    // Made before the surface so it outlives it: closing the surface still asks the cards.
    ReducedMotion motion(true);
    QWidget surface;
    controller.provide(&surface);
    motion.provide(&surface);
    surface.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&surface);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* grid = new MarketplaceLineupGrid;
    QList<QWidget*> cards;
    int i = 0;
    for (const Sample& s : kSamples) cards.append(sampleCard(i++, s));
    grid->setCards(cards);
    column->addWidget(grid);
    column->addWidget(new MarketplaceLineupPagination(0, 2, [](int) {}));
    surface.resize(900, 100);
    // heightForWidth() gives -1 when nothing in the layout depends on the width; 1200 px is used
    // then.
    surface.resize(900, surface.heightForWidth(900) > 0 ? surface.heightForWidth(900) : 1200);
    surface.show();
    ASSERT_TRUE(test::waitUntil([&] { return grid->width() == 900; }));
    // Hovered: the bar shows in the accent.
    test::drive::hover(cards[0]);
    // The third card starts one pixel past an even two thirds of 900 px (600).
    EXPECT_EQ(grid->cards()[2]->geometry().left(), 601);

    // Every cover is as tall as its width asks (ratio 1.6 plus the 28 px band).
    for (auto* cover : surface.findChildren<MarketplaceLineupCover*>()) {
      EXPECT_EQ(cover->height(), cover->heightForWidth(cover->width()));
    }
    const QImage shot = surface.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const QString name = brightness == Brightness::light ? QStringLiteral("lineup-grid-light.png")
                                                          : QStringLiteral("lineup-grid-dark.png");
    const QString path = test::artifactsDir(QStringLiteral("lineup")).filePath(name);
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
    // The hovered card's bar is in its accent; the cells are split by hairlines.
    const qreal dpr = shot.devicePixelRatio();
    // Widget positions are logical pixels and the grab is in device pixels, so both coordinates
    // are scaled: at a ratio of 2, (100, 1) is read at (200, 2).
    EXPECT_EQ(shot.pixelColor(int(100 * dpr), int(1 * dpr)).rgb(), kSamples[0].tint.rgb());
    EXPECT_EQ(shot.pixelColor(int(298 * dpr), int(200 * dpr)).rgb(),
              controller.theme().colors.outlineVariant.rgb());
    // Each pass takes its controller off the application before the next one installs its own.
    controller.uninstall();
  }
}

}  // namespace
}  // namespace vorlix
