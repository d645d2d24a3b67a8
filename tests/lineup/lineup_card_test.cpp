#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/core/cache/image_file_cache.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/marketplace/marketplace_lineup.h"
#include "app/features/marketplace/marketplace_logo_accent.h"
#include "app/platform/reduced_motion.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

namespace drive = test::drive;

// The analysis a test finishes by hand: each call is recorded with its image and answered
// when the test says so.
struct SlowAnalysis {
  struct Call {
    QImage image;
    std::unique_ptr<QPromise<std::optional<QColor>>> promise;
  };
  std::vector<Call> calls;

  LogoAccentAnalyzer analyzer() {
    return [this](QImage image) {
      auto promise = std::make_unique<QPromise<std::optional<QColor>>>();
      promise->start();
      QFuture<std::optional<QColor>> future = promise->future();
      calls.push_back({std::move(image), std::move(promise)});
      return future;
    };
  }
  void finish(size_t index) {
    Call& call = calls.at(index);
    call.promise->addResult(marketplaceLogoAccent(call.image));
    call.promise->finish();
  }
};

class LineupCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(platform.start());
    const QString path = root.path();
    cache = std::make_unique<ImageFileCache>([path] { return path; });
    window = std::make_unique<QWidget>();
    window->resize(400, 400);
    motion = new ReducedMotion(false, window.get());
    motion->provide(window.get());
    auto* column = new QVBoxLayout(window.get());
    // Somewhere else in the window for the pointer and the focus to go.
    elsewhere = new QLineEdit;
    elsewhere->setObjectName(QStringLiteral("elsewhere"));
    column->addWidget(elsewhere);
  }

  CachedNetworkImageProvider logo(const QString& path) {
    return CachedNetworkImageProvider(platform.url(path).toString(), {}, cache.get());
  }

  MarketplaceLineupCard* makeCard(std::optional<CachedNetworkImageProvider> logo,
                                  LogoAccentAnalyzer analyzer = {}) {
    auto* body = new QLabel(QStringLiteral("body"));
    auto* actions = new QWidget;
    auto* row = new QVBoxLayout(actions);
    button = new QPushButton(QStringLiteral("Open"), actions);
    button->setFocusPolicy(Qt::NoFocus);  // the focus test turns it on
    row->addWidget(button);
    auto* card = new MarketplaceLineupCard(std::move(logo), body, actions, nullptr, std::move(analyzer));
    static_cast<QVBoxLayout*>(window->layout())->insertWidget(0, card);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Added to a window already shown, the card shows once the layout gets to it.
    EXPECT_TRUE(test::waitUntil([&] { return card->isVisible(); }));
    return card;
  }

  QTemporaryDir root;
  test::StandInPlatform platform;
  std::unique_ptr<ImageFileCache> cache;
  std::unique_ptr<QWidget> window;
  ReducedMotion* motion = nullptr;
  QPushButton* button = nullptr;
  QLineEdit* elsewhere = nullptr;

  void enter(QWidget* card) { drive::hover(card); }
  void leave(QWidget*) { drive::hover(elsewhere); }
};

TEST_F(LineupCardTest, HoverGrowsTheBarAndLeavingShrinksIt) {
  MarketplaceLineupCard* card = makeCard(std::nullopt);
  EXPECT_EQ(card->barProgress(), 0.0);
  EXPECT_EQ(card->focusPolicy(), Qt::NoFocus);
  enter(card);
  EXPECT_TRUE(card->isHovered());
  EXPECT_TRUE(card->lineupFocus().active);
  EXPECT_LT(card->barProgress(), 1.0);  // it grows, it does not jump
  ASSERT_TRUE(test::waitUntil([&] { return card->barProgress() == 1.0; }));
  leave(card);
  EXPECT_FALSE(card->isActive());
  EXPECT_GT(card->barProgress(), 0.0);
  ASSERT_TRUE(test::waitUntil([&] { return card->barProgress() == 0.0; }));
}

TEST_F(LineupCardTest, ReducedMotionShowsAndHidesTheBarAtOnce) {
  motion->setOverride(true);
  MarketplaceLineupCard* card = makeCard(std::nullopt);
  enter(card);
  EXPECT_EQ(card->barProgress(), 1.0);
  leave(card);
  EXPECT_EQ(card->barProgress(), 0.0);
}

TEST_F(LineupCardTest, KeyboardFocusInsideKeepsTheCardActiveAfterThePointerLeaves) {
  MarketplaceLineupCard* card = makeCard(std::nullopt);
  enter(card);
  button->setFocusPolicy(Qt::StrongFocus);
  drive::tabTo(button);
  ASSERT_TRUE(test::waitUntil([&] { return card->isFocused(); }));
  leave(card);
  EXPECT_FALSE(card->isHovered());
  EXPECT_TRUE(card->isActive());
  EXPECT_TRUE(card->lineupFocus().active);
  drive::click(elsewhere);
  ASSERT_TRUE(test::waitUntil([&] { return !card->isActive(); }));
}

// Counts the mouse events that reach a widget, its own or passed up from its children.
struct MouseCounter : QObject {
  int presses = 0;
  int wheels = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) ++presses;
    if (event->type() == QEvent::Wheel) ++wheels;
    return false;
  }
};

TEST_F(LineupCardTest, APressStaysOnTheCardAndTheWheelGoesOnToWhatHoldsIt) {
  MarketplaceLineupCard* card = makeCard(std::nullopt);
  MouseCounter counter;
  window->installEventFilter(&counter);
  drive::click(card->body());
  drive::doubleClick(card->body());
  EXPECT_EQ(counter.presses, 0);
  drive::wheel(card->body(), -1);
  EXPECT_EQ(counter.wheels, 1);
}

TEST_F(LineupCardTest, ALogoReplacedWhileItsAccentComputesEndsWithTheNewAccent) {
  SlowAnalysis slow;
  MarketplaceLineupCard* card = makeCard(logo(QStringLiteral("/images/solid/64x64-dc2626.png")),
                                         slow.analyzer());
  ASSERT_TRUE(test::waitUntil([&] { return slow.calls.size() == 1; }));
  EXPECT_FALSE(card->accent().has_value());

  card->setLogo(logo(QStringLiteral("/images/solid/64x64-2563eb.png")));
  ASSERT_TRUE(test::waitUntil([&] { return slow.calls.size() == 2; }));
  slow.finish(1);
  ASSERT_TRUE(test::waitUntil([&] { return card->accent().has_value(); }));
  EXPECT_EQ(card->accent()->rgb(), QColor(0x25, 0x63, 0xeb).rgb());

  // The old logo's late answer is dropped.
  slow.finish(0);
  test::pumpEvents(0);
  QCoreApplication::processEvents();
  EXPECT_EQ(card->accent()->rgb(), QColor(0x25, 0x63, 0xeb).rgb());
  EXPECT_EQ(card->lineupFocus().foreground, QColor(Qt::white));
}

TEST_F(LineupCardTest, AnEqualLogoOrOtherInputsKeepTheAccent) {
  MarketplaceLineupCard* card = makeCard(logo(QStringLiteral("/images/solid/48x48-facc15.png")));
  ASSERT_TRUE(test::waitUntil([&] { return card->accent().has_value(); }));
  EXPECT_EQ(card->accent()->rgb(), QColor(0xfa, 0xcc, 0x15).rgb());
  EXPECT_EQ(card->lineupFocus().foreground, QColor(Qt::black));  // a light accent

  // Same image through a provider with other headers, a new body: no new analysis, accent kept.
  card->setLogo(CachedNetworkImageProvider(platform.url(QStringLiteral("/images/solid/48x48-facc15.png")).toString(),
                                           {{QStringLiteral("X-Test"), QStringLiteral("1")}}, cache.get()));
  card->setBody(new QLabel(QStringLiteral("Starting")));
  EXPECT_EQ(card->analysisCount(), 1);
  ASSERT_TRUE(card->accent().has_value());

  // Another logo clears the accent at once.
  card->setLogo(logo(QStringLiteral("/images/solid/48x48-16a34a.png")));
  EXPECT_FALSE(card->accent().has_value());
  ASSERT_TRUE(test::waitUntil([&] { return card->accent().has_value(); }));
  EXPECT_EQ(card->accent()->rgb(), QColor(0x16, 0xa3, 0x4a).rgb());
}

TEST_F(LineupCardTest, ALogoThatFailsLeavesTheCardNeutral) {
  auto* cover = new MarketplaceLineupCover(new MarketplaceLineupArtwork(Qt::blue, std::nullopt), 0xE061);
  MarketplaceLineupCard* card = makeCard(logo(QStringLiteral("/images/broken/logo.png")));
  card->setBody(cover);
  ASSERT_TRUE(test::waitUntil([&] { return !card->isFollowingLogo(); }));
  EXPECT_FALSE(card->accent().has_value());
  EXPECT_EQ(card->analysisCount(), 0);
  EXPECT_EQ(card->lineupFocus().accent, themeOf(card).colors.onSurfaceVariant);
  EXPECT_FALSE(cover->showsLogo());
}

TEST_F(LineupCardTest, TheCoverFollowsTheCardAndStaysStillUnderReducedMotion) {
  for (const bool reduced : {false, true}) {
    motion->setOverride(reduced);
    auto* cover = new MarketplaceLineupCover(
        new MarketplaceLineupArtwork(Qt::blue, std::nullopt, QStringLiteral("demo")), 0xE061,
        new MarketplaceLineupRating(4));
    auto* card = makeCard(logo(QStringLiteral("/images/solid/32x32-0891b2.png")));
    card->setBody(cover);
    ASSERT_TRUE(test::waitUntil([&] { return cover->showsLogo(); }));
    EXPECT_EQ(cover->artwork()->placeholderKey(), QStringLiteral("demo"));
    enter(card);
    if (reduced) {
      EXPECT_EQ(cover->motion(), 0.0);
      EXPECT_EQ(cover->artwork()->zoom(), 1.0);
    } else {
      ASSERT_TRUE(test::waitUntil([&] { return cover->motion() == 1.0; }));
      EXPECT_DOUBLE_EQ(cover->artwork()->zoom(), 1.03);
    }
    leave(card);
    ASSERT_TRUE(test::waitUntil([&] { return cover->motion() == 0.0; }));
    delete card;
  }
}

}  // namespace
}  // namespace vorlix

namespace vorlix {
namespace {

TEST_F(LineupCardTest, ArtworkShowsTheImageOrThePlaceholderWithoutItsKey) {
  const struct {
    const char* path;
    MarketplaceLineupArtwork::Shown shown;
  } cases[] = {{"/images/solid/320x200-0891b2.png", MarketplaceLineupArtwork::Shown::image},
               {"/images/broken/cover.png", MarketplaceLineupArtwork::Shown::placeholder}};
  for (const auto& c : cases) {
    auto* artwork = new MarketplaceLineupArtwork(Qt::blue, logo(QString::fromUtf8(c.path)), QStringLiteral("key"));
    window->layout()->addWidget(artwork);
    window->show();
    EXPECT_EQ(artwork->shown(), MarketplaceLineupArtwork::Shown::gradient);
    ASSERT_TRUE(test::waitUntil([&] { return artwork->shown() == c.shown; })) << c.path;
    EXPECT_FALSE(artwork->placeholderKey().has_value());
    delete artwork;
  }
}

}  // namespace
}  // namespace vorlix
