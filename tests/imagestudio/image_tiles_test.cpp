// The image studio's display pieces: the image surface, the result and artifact tiles with the
// artifact action sheet, and the three plain cards.
#include <QBuffer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/core/cache/cached_network_image.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/image/image_cards.h"
#include "app/features/image/image_surface.h"
#include "app/features/image/image_tiles.h"
#include "tests/imagestudio/image_studio_fixture.h"
#include "tests/support/standin/image_routes.h"
#include "tests/support/test_driver.h"
#include "tests/ui/ui_test_window.h"

namespace vorlix {
namespace {

namespace drive = test::drive;

// Builds the picture in memory as an 8 x 8 single-colour PNG, so tiles and surfaces can be given
// an image without a request. Base64 text is plain ASCII, so the Latin-1 conversion loses nothing.
QString pngDataUrl(const QColor& color) {
  const QByteArray png = test::encodeStandInImage(test::solidStandInImage(QSize(8, 8), color), "png");
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

// ---- choosing what a surface shows ----

struct ModeCase {
  // Becomes the suffix of the generated test's name, so it must be unique in its table and hold
  // letters, digits and underscores only.
  const char* name;
  // An absent URL and an empty one are separate inputs; the table holds both to the same fallback.
  std::optional<QString> url;
  std::optional<QString> placeholder;
  ImageSurface::Mode expected;
};

// Needs no window or server, because the mode is worked out by a static function from the two
// strings alone.
class SurfaceModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SurfaceModeTest, ChoosesByUrlAndPlaceholder) {
  const ModeCase& c = GetParam();
  EXPECT_EQ(ImageSurface::modeFor(c.url, c.placeholder), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SurfaceModeTest,
    ::testing::Values(
        ModeCase{"no_url", std::nullopt, QStringLiteral("https://x/t.png"), ImageSurface::Mode::fallback},
        ModeCase{"empty_url", QString(), QStringLiteral("https://x/t.png"), ImageSurface::Mode::fallback},
        ModeCase{"no_placeholder", QStringLiteral("https://x/a.png"), std::nullopt, ImageSurface::Mode::plain},
        ModeCase{"blank_placeholder", QStringLiteral("https://x/a.png"), QStringLiteral("  "), ImageSurface::Mode::plain},
        ModeCase{"placeholder_equal_after_trimming", QStringLiteral("https://x/a.png"),
                 QStringLiteral("  https://x/a.png \n"), ImageSurface::Mode::plain},
        ModeCase{"other_placeholder", QStringLiteral("https://x/a.png"), QStringLiteral(" https://x/t.png "),
                 ImageSurface::Mode::progressive}),
    [](const auto& info) { return std::string(info.param.name); });

// The payload is what follows the comma. A URL that merely contains "data:," further in has a
// comma too, yet yields nothing, so the text must also begin as a data URL.
TEST(SurfaceInlinePayload, NeedsACommaAfterTheFirstCharacter) {
  EXPECT_EQ(ImageSurface::inlinePayload(QStringLiteral("data:image/png;base64,QUJD")), QStringLiteral("QUJD"));
  EXPECT_EQ(ImageSurface::inlinePayload(QStringLiteral("data:image/png;base64")), std::nullopt);
  EXPECT_EQ(ImageSurface::inlinePayload(QStringLiteral("https://x/data:,a")), std::nullopt);
}

// ---- surfaces against the stand-in ----

class ImageSurfaceTest : public test::ImageStudioFixture {
 protected:
  // The path is joined to the base address as plain text, so each caller passes it with its
  // leading slash.
  QString served(const char* path) const { return platform.baseUrl().toString() + QString::fromLatin1(path); }

  // A surface shown in a window of its own at 60 x 60.
  ImageSurface* show(std::optional<QString> url, std::optional<QString> placeholder = std::nullopt) {
    // A second call in the same test destroys the earlier window together with its surface, so a
    // pointer returned before must not be used afterwards.
    window = std::make_unique<QWidget>();
    window->resize(60, 60);
    // The window is the parent and deletes the surface. The two names passed here are the object
    // names by which the tests find the nested thumbnail and the badge, and the last argument is
    // the fade time in milliseconds.
    auto* surface = new ImageSurface(std::move(url), std::move(placeholder), QStringLiteral("thumb"),
                                     QStringLiteral("badge"), ImageFit::cover, window.get(), imageCache.get(), 40);
    // No layout is installed, so the size is set by hand. It has to fill the 60 x 60 window for
    // the pixel read by centre() to be the middle.
    surface->setGeometry(0, 0, 60, 60);
    window->show();
    return surface;
  }

  // Grabbing paints the widget with its children, so the pixel is the topmost thing a viewer would
  // see there. The fixed point (30, 30) is the middle only at 60 x 60.
  static QColor centre(QWidget* widget) { return widget->grab().toImage().pixelColor(30, 30); }

  // Members of a derived class are destroyed before its base, so the window and its surface are
  // gone before the base fixture's destructor releases what it holds.
  std::unique_ptr<QWidget> window;
};

// An inline image must not go through the network widget, which the missing CachedNetworkImage
// child shows at the end.
TEST_F(ImageSurfaceTest, AnInlinePngShowsItsDecodedPixels) {
  ImageSurface* surface = show(pngDataUrl(QColor(255, 0, 0)));
  EXPECT_EQ(surface->mode(), ImageSurface::Mode::plain);
  // Loading may finish after show() returns, and the pixel below means nothing until it has, hence
  // a wait that ends the test on failure.
  ASSERT_TRUE(test::waitUntil([&] { return surface->isLoaded(); }));
  EXPECT_FALSE(surface->isShowingFallback());
  // Exact equality is possible because PNG is lossless and a single-colour image keeps its colour
  // when scaled.
  EXPECT_EQ(centre(surface), QColor(255, 0, 0));
  EXPECT_EQ(surface->findChild<CachedNetworkImage*>(), nullptr);
}

struct FallbackCase {
  const char* name;
  // Converted with fromLatin1, so "" arrives as a present but empty URL, not as an absent one.
  const char* url;
  bool network;  // went the network way
};

// Adds the parameter through WithParamInterface, since TestWithParam brings its own testing::Test
// base and would clash with the one the fixture already has.
class SurfaceFallbackTest : public ImageSurfaceTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(SurfaceFallbackTest, EndsInTheFallback) {
  const FallbackCase& c = GetParam();
  ImageSurface* surface = show(QString::fromLatin1(c.url));
  ASSERT_TRUE(test::waitUntil([&] { return surface->isShowingFallback(); }));
  // Tells the two routes to the same fallback apart. A data URL without a comma has no inline
  // payload, so it is treated like an ordinary URL and fails in the network widget; a payload that
  // cannot be decoded ends in the fallback without creating that widget.
  EXPECT_EQ(surface->findChild<CachedNetworkImage*>() != nullptr, c.network);
  EXPECT_FALSE(surface->isLoaded());
  // Taken from the theme that applies to this surface instead of a fixed value, so a changed
  // palette does not break the test.
  const QColor expected = themeOf(surface).colors.surfaceContainerHighest;
  // Read near the corner, because the expected value is the flat background and not something
  // drawn on it.
  EXPECT_EQ(surface->grab().toImage().pixelColor(2, 2), expected);
}

// The last two cases fail at different steps: the first text is not valid base64, while the second
// is valid base64 whose bytes are not an image.
INSTANTIATE_TEST_SUITE_P(
    Cases, SurfaceFallbackTest,
    ::testing::Values(FallbackCase{"empty_url", "", false},
                      FallbackCase{"data_without_comma", "data:image/png;base64", true},
                      FallbackCase{"malformed_base64", "data:image/png;base64,@@not*base64@@", false},
                      FallbackCase{"base64_of_no_image", "data:image/png;base64,QUJDREVG", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The outer surface and its thumbnail keep separate states. The outer one reports the fallback
// because its full image failed, while the thumbnail stays loaded and remains what is seen.
TEST_F(ImageSurfaceTest, AFailingFullImageKeepsTheThumbnail) {
  ImageSurface* surface =
      show(served("/images/broken/full.png"), served("/images/solid/64x64-00ff00.png"));
  ASSERT_EQ(surface->mode(), ImageSurface::Mode::progressive);
  // The thumbnail is itself an ImageSurface nested in the outer one, so it answers the same state
  // questions.
  ImageSurface* thumb = surface->findChild<ImageSurface*>(QStringLiteral("thumb"));
  ASSERT_NE(thumb, nullptr);
  // Both conditions share one wait because the two requests may finish in either order.
  ASSERT_TRUE(test::waitUntil([&] { return surface->isShowingFallback() && thumb->isLoaded(); }));
  // The badge is waited for separately, since it may be removed a little later than the state
  // changes.
  EXPECT_TRUE(test::waitUntil([&] { return surface->findChild<QWidget*>(QStringLiteral("badge")) == nullptr; }));
  EXPECT_FALSE(thumb->isShowingFallback());
  // Green is the thumbnail's colour, so this proves that the outer fallback did not paint over it.
  EXPECT_EQ(centre(surface), QColor(0, 255, 0));
}

TEST_F(ImageSurfaceTest, TheBadgeShowsUntilTheFullImageIsShownOverTheThumbnail) {
  // The delay holds the full image back for a second, which leaves time to look at the thumbnail
  // and the badge first.
  ImageSurface* surface = show(served("/images/solid/64x64-0000ff.png?delay=1000"),
                               served("/images/solid/64x64-00ff00.png"));
  ImageSurface* thumb = surface->findChild<ImageSurface*>(QStringLiteral("thumb"));
  ASSERT_NE(thumb, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return thumb->isLoaded(); }));
  // On a slow machine the full image may have arrived by the time the wait above returns. The
  // badge may then rightly be gone, so these checks are skipped instead of failing.
  if (!surface->isLoaded()) {
    QWidget* badge = surface->findChild<QWidget*>(QStringLiteral("badge"));
    ASSERT_NE(badge, nullptr);
    EXPECT_TRUE(badge->isVisible());
    // Grabs the inner surface on its own, so whatever the outer one lays over it cannot tint the
    // pixel.
    EXPECT_EQ(centre(thumb), QColor(0, 255, 0));
  }
  ASSERT_TRUE(test::waitUntil([&] { return surface->isLoaded(); }));
  EXPECT_TRUE(test::waitUntil([&] { return surface->findChild<QWidget*>(QStringLiteral("badge")) == nullptr; }));
  // Once faded in (40 ms here), the full image covers the thumbnail.
  EXPECT_TRUE(test::waitUntil([&] { return centre(surface) == QColor(0, 0, 255); }));
  EXPECT_FALSE(surface->isShowingFallback());
}

// ---- artifact tile layout ----

ImageArtifact artifactNamed(const QString& key) {
  ImageArtifact artifact;
  // The key ends up in object names and the name in the title, so the two are made different: key
  // "k" gives the title "name-k".
  artifact.storageKey = key;
  artifact.name = QStringLiteral("name-") + key;
  artifact.url = pngDataUrl(Qt::darkCyan);
  artifact.mimeType = QStringLiteral("image/png");
  return artifact;
}

// Sets the first n callbacks in the order the buttons appear: 4 gives all but delete, 0 gives
// none, and anything above 5 is the same as 5. A tile offers a button for each callback that is
// set.
ImageArtifactActions actionsOf(int n, int* counter = nullptr) {
  ImageArtifactActions actions;
  // The pointer is copied into each callback, so the counter must outlive the tile that holds
  // them. Without a counter the callbacks do nothing but are still set, so their buttons still
  // appear.
  std::function<void()> hit = [counter] {
    if (counter) ++*counter;
  };
  if (n > 0) actions.onToggleReference = hit;
  if (n > 1) actions.onApplyTemplate = hit;
  if (n > 2) actions.onSave = hit;
  if (n > 3) actions.onReport = hit;
  if (n > 4) actions.onDelete = hit;
  return actions;
}

struct CollapseCase {
  const char* name;
  int width;
  // Passed both to the static rule and to actionsOf(), so it should stay between 0 and 5 for the
  // two to agree.
  int actions;
  bool compact;
  bool list;
  bool collapsed;
};

class ArtifactTileCollapseTest : public ::testing::TestWithParam<CollapseCase> {};

// Checks the rule twice, once as a static function and once on a real tile of the same width, so
// the layout code cannot drift away from the rule.
TEST_P(ArtifactTileCollapseTest, CollapsesByTheRoomItGets) {
  const CollapseCase& c = GetParam();
  EXPECT_EQ(ImageArtifactTile::collapsedFor(c.width, c.actions, c.compact, c.list), c.collapsed);

  QWidget window;
  // The window on the stack is the parent and deletes the tile, so it is never deleted by hand.
  auto* tile = new ImageArtifactTile(artifactNamed(QStringLiteral("k1")), [] {}, c.compact, c.list, false,
                                     actionsOf(c.actions), &window);
  tile->setGeometry(0, 0, c.width, c.list ? 112 : 260);
  window.resize(c.width, 260);
  window.show();
  // These checks come after show() because isVisible() is false for any child of a window that is
  // not shown.
  EXPECT_EQ(tile->isCollapsed(), c.collapsed);
  EXPECT_EQ(tile->moreActionsButton()->isVisible(), c.collapsed);
  EXPECT_EQ(tile->inlineActions()->isVisible(), !c.collapsed);
  EXPECT_EQ(tile->moreActionsButton()->objectName(), QStringLiteral("image-creation-artifact-actions-k1"));
  // The count must match exactly: an action without a callback gets no button at all, not a
  // disabled one.
  if (!c.collapsed) EXPECT_EQ(tile->inlineActions()->findChildren<QToolButton*>().size(), c.actions);
}

// The pairs sit on both sides of the limit: at 200 wide a grid tile fits four actions but not
// five, and a list tile does the same at 400. A compact tile collapses even at 600 wide with no
// actions, whereas a grid tile with none stays open at 120.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ArtifactTileCollapseTest,
    ::testing::Values(CollapseCase{"grid_200_five", 200, 5, false, false, true},
                      CollapseCase{"grid_200_four", 200, 4, false, false, false},
                      CollapseCase{"list_400_five", 400, 5, false, true, true},
                      CollapseCase{"list_400_four", 400, 4, false, true, false},
                      CollapseCase{"compact_one", 400, 1, true, false, true},
                      CollapseCase{"compact_list_none", 600, 0, true, true, true},
                      CollapseCase{"grid_none", 120, 0, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An absent width means there is no limit, so five actions stay inline. The compact flag is
// stronger: it collapses the tile without a width and without actions.
TEST(ArtifactTileCollapse, AnUnboundedWidthNeverCollapses) {
  EXPECT_FALSE(ImageArtifactTile::collapsedFor(std::nullopt, 5, false, true));
  EXPECT_TRUE(ImageArtifactTile::collapsedFor(std::nullopt, 0, true, false));
}

TEST(ArtifactTileInline, ButtonsComeInOrderWithTheirTooltipsAndKeys) {
  QWidget window;
  // The last flag marks the image as a reference already, which is why the first tooltip reads
  // "Remove reference"; the sheet test passes false and gets "Use as reference".
  auto* tile = new ImageArtifactTile(artifactNamed(QStringLiteral("gen/a.png")), [] {}, false, false, true,
                                     actionsOf(5), &window);
  tile->setGeometry(0, 0, 400, 300);
  window.resize(400, 300);
  window.show();
  ASSERT_FALSE(tile->isCollapsed());
  QList<QToolButton*> buttons = tile->inlineActions()->findChildren<QToolButton*>();
  // findChildren() returns the buttons in object-tree order, so they are sorted by x to check what
  // is seen from left to right.
  std::sort(buttons.begin(), buttons.end(), [](QToolButton* a, QToolButton* b) { return a->x() < b->x(); });
  QStringList tips;
  for (QToolButton* b : buttons) tips << b->toolTip();
  EXPECT_EQ(tips, (QStringList{"Remove reference", "Use generation template", "Save image", "Report this image",
                               "Delete image"}));
  // The storage key goes into the object name unchanged, with its slash and dot.
  EXPECT_EQ(buttons[1]->objectName(), QStringLiteral("image-creation-template-gen/a.png"));
  EXPECT_EQ(tile->titleLabel()->text(), QStringLiteral("name-gen/a.png"));
}

// The more button stays even with no actions, because the sheet it opens also offers the preview.
TEST(ArtifactTileInline, CompactWithoutActionsShowsOnlyMoreActions) {
  QWidget window;
  auto* tile = new ImageArtifactTile(artifactNamed(QStringLiteral("k")), [] {}, true, false, false, {}, &window);
  tile->setGeometry(0, 0, 200, 260);
  window.show();
  EXPECT_TRUE(tile->moreActionsButton()->isVisible());
  EXPECT_GE(tile->moreActionsButton()->width(), 48);
  EXPECT_GE(tile->moreActionsButton()->height(), 48);
  EXPECT_FALSE(tile->inlineActions()->isVisible());
}

TEST(ArtifactTileInline, ATapOnTheImageOpensIt) {
  test::UiTestWindow ui(QSize(400, 400));
  int opened = 0;
  auto* tile = new ImageArtifactTile(artifactNamed(QStringLiteral("k")), [&] { ++opened; }, false, false, false,
                                     actionsOf(1), ui.home);
  tile->setGeometry(0, 0, 200, 260);
  tile->show();
  // The point lies in the upper part of the 200 x 260 tile, on the picture and clear of the title
  // and buttons.
  drive::click(tile, QPoint(100, 60));
  EXPECT_EQ(opened, 1);
}

// ---- the action sheet ----

TEST(ArtifactActionSheet, AChoiceRunsOnceAfterTheSheetClosed) {
  // The sheet opens as a route, so the tile needs a window with a navigator. One route is the home
  // page alone; two mean the sheet is open on it.
  test::UiTestWindow ui(QSize(800, 800));
  int runs = 0;
  // Starts at a number no route count can have, so a callback that never ran cannot look like a
  // right answer.
  int routesWhenRun = -1;
  ImageArtifactActions actions = actionsOf(5);
  actions.onSave = [&] {
    ++runs;
    routesWhenRun = int(ui.navigator->routes().size());
  };
  auto* tile = new ImageArtifactTile(artifactNamed(QStringLiteral("k")), [] {}, true, false, false, actions, ui.home);
  tile->setGeometry(0, 0, 200, 260);
  tile->show();
  ASSERT_TRUE(tile->isCollapsed());
  drive::click(tile->moreActionsButton());
  ASSERT_TRUE(test::waitUntil([&] { return ui.navigator->routes().size() == 2; }));
  // The sheet belongs to the new route and not to the tile, so the search starts at the top
  // route's entry.
  QWidget* sheet = ui.navigator->currentRoute()->entry()->findChild<QWidget*>(QStringLiteral("image-artifact-action-sheet"));
  ASSERT_NE(sheet, nullptr);
  QStringList labels;
  for (QPushButton* b : sheet->findChildren<QPushButton*>()) labels << b->text();
  // "Preview" is not one of the ImageArtifactActions; it stands for the tile's own open callback
  // and is listed ahead of the five optional actions.
  EXPECT_EQ(labels, (QStringList{"Preview", "Use as reference", "Use generation template", "Save image",
                                 "Report this image", "Delete image"}));
  EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("image-artifact-action-sheet-title"))->text(),
            QStringLiteral("name-k"));
  auto* save = sheet->findChild<QPushButton*>(QStringLiteral("image-artifact-action-save"));
  ASSERT_NE(save, nullptr);
  drive::click(save);
  ASSERT_TRUE(test::waitUntil([&] { return runs == 1; }));
  // One route means the sheet had already left when the callback ran, so a callback that opens a
  // page of its own does not stack it on a closing sheet.
  EXPECT_EQ(routesWhenRun, 1);
  // Gives a second, late call time to arrive before the count is checked again.
  test::pumpEvents(20);
  EXPECT_EQ(runs, 1);
}

TEST(ArtifactActionSheet, ClosingItRunsNothing) {
  test::UiTestWindow ui(QSize(800, 800));
  int runs = 0;
  // The open callback and all five actions raise the same counter, so a single check covers
  // whichever of them might run.
  auto* tile = new ImageArtifactTile(artifactNamed(QStringLiteral("k")), [&] { ++runs; }, true, false, false,
                                     actionsOf(5, &runs), ui.home);
  tile->setGeometry(0, 0, 200, 260);
  tile->show();
  drive::click(tile->moreActionsButton());
  ASSERT_TRUE(test::waitUntil([&] { return ui.navigator->routes().size() == 2; }));
  drive::key(Qt::Key_Escape);
  ASSERT_TRUE(test::waitUntil([&] { return ui.navigator->routes().size() == 1; }));
  test::pumpEvents(20);
  EXPECT_EQ(runs, 0);
}

// ---- result tile ----

TEST(ResultTile, OffersSaveAndExportOnlyWhenGiven) {
  QWidget window;
  ImageGenerationResult result;
  result.url = pngDataUrl(Qt::red);
  int previews = 0;
  // The callbacks are preview, report, save and export in that order, while the buttons show
  // report first. The two empty functions leave their buttons out.
  auto* plain = new ImageResultTile(result, [&] { ++previews; }, [] {}, {}, {}, &window);
  auto* full = new ImageResultTile(result, [] {}, [] {}, [] {}, [] {}, &window);
  const auto tips = [](QWidget* tile) {
    QList<QToolButton*> buttons = tile->findChildren<QToolButton*>();
    std::sort(buttons.begin(), buttons.end(), [](QToolButton* a, QToolButton* b) { return a->x() < b->x(); });
    QStringList out;
    for (QToolButton* b : buttons) out << b->toolTip();
    return out;
  };
  plain->setGeometry(0, 0, 220, 260);
  full->setGeometry(230, 0, 220, 260);
  window.resize(460, 260);
  window.show();
  // The x positions used for sorting are valid only once the layout has run, and the click below
  // needs a window on screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(tips(plain), (QStringList{"Report this image", "Preview"}));
  EXPECT_EQ(tips(full), (QStringList{"Report this image", "Preview", "Save image", "Export icon"}));
  drive::click(plain->findChild<QToolButton*>(QStringLiteral("image-result-preview")));
  EXPECT_EQ(previews, 1);
}

// ---- cards ----

TEST(AccessCard, WithoutAnErrorOnlyManagePlan) {
  int retries = 0;
  int plans = 0;
  ImageAccessRequired card(false, [&] { ++retries; }, [&] { ++plans; });
  card.resize(600, 400);
  card.show();
  // Without an error the retry button is not created at all, so callers must check the pointer
  // before using it.
  EXPECT_EQ(card.retryButton(), nullptr);
  const QList<QPushButton*> buttons = card.findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons[0]->text(), QStringLiteral("Manage plan"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
  drive::click(buttons[0]);
  EXPECT_EQ(plans, 1);
  EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("image-access-title"))->text(),
            QStringLiteral("Image Studio is not enabled for this organization"));
}

// The notice is made before it joins the window, and the theme may switch while it shows: its
// lock is drawn in the primary colour of the theme in force either way.
TEST(AccessCard, TheLockIsDrawnInTheThemeInForce) {
  ThemeController theme{Brightness::dark, 0};
  QWidget host;
  theme.provide(&host);
  host.resize(600, 400);
  // Created without a parent, so at this moment it cannot reach the host's theme; the dark colour
  // has to be picked up when it joins the host.
  auto* card = new ImageAccessRequired(false, [] {}, [] {});
  card->setParent(&host);
  card->resize(600, 400);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  // Returns the first fully opaque pixel of the icon, row by row. Half-transparent edge pixels are
  // passed over, because smoothing can shift their colour slightly. A missing icon gives an
  // invalid colour, whose name() is "#000000".
  auto inkOf = [&]() -> QColor {
    auto* lock = card->findChild<QLabel*>(QStringLiteral("image-notice-icon"));
    if (!lock) return {};
    const QImage image = lock->pixmap().toImage();
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.alpha() == 255) return c;
      }
    }
    return {};
  };
  // Names are compared instead of QColor values, so a different internal colour format does not
  // count as a difference.
  EXPECT_EQ(inkOf().name(), themeOf(&host).colors.primary.name()) << "the lock is in another theme's colour";
  theme.setBrightness(Brightness::light);
  // Lets the theme change reach the card through the event loop before the icon is read again.
  test::pumpEvents(5);
  EXPECT_EQ(inkOf().name(), themeOf(&host).colors.primary.name()) << "the lock kept the dark theme's colour";
}

TEST(AccessCard, WithAnErrorRetryThenManagePlan) {
  int retries = 0;
  ImageAccessRequired card(true, [&] { ++retries; }, [] {});
  card.resize(600, 400);
  card.show();
  ASSERT_NE(card.retryButton(), nullptr);
  EXPECT_EQ(card.retryButton()->text(), QStringLiteral("Retry"));
  // x() is relative to the parent, so this comparison holds as long as both buttons share one.
  EXPECT_LT(card.retryButton()->x(), card.managePlanButton()->x());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
  drive::click(card.retryButton());
  EXPECT_EQ(retries, 1);
}

TEST(LoginCard, ShowsTheTableTextsAndCallsLogin) {
  int logins = 0;
  ImageLoginRequired card([&] { ++logins; });
  card.show();
  EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("image-login-title"))->text(), QStringLiteral("Login required"));
  EXPECT_EQ(card.loginButton()->text(), QStringLiteral("Login"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
  drive::click(card.loginButton());
  EXPECT_EQ(logins, 1);
}

// The cards are never shown: their colours and text must be ready straight after construction.
TEST(MessageCard, ErrorAndNeutralColours) {
  ImageMessageCard error(QStringLiteral("Broke"), true);
  ImageMessageCard note(QStringLiteral("Read-only"), false);
  const ColorRoles& colors = themeOf(&error).colors;
  EXPECT_EQ(error.background(), colors.errorContainer);
  EXPECT_EQ(error.foreground(), colors.onErrorContainer);
  EXPECT_EQ(note.background(), colors.secondaryContainer);
  EXPECT_EQ(note.label()->text(), QStringLiteral("Read-only"));
}

}  // namespace
}  // namespace vorlix
