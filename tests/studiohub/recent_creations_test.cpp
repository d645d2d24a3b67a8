// The recent creations: merging, pages of six, fetching further server pages on demand, the
// update-time text, and the hub's layout pieces.

#include "tests/studiohub/studiohub_fixture.h"

#include <QPushButton>
#include <QShortcut>
#include <QToolButton>

#include "app/core/net/api_request_exception.h"
#include "app/core/widgets/history_controls.h"
#include "app/features/studio/desktop/studio_desktop_pieces.h"
#include "app/features/studio/mobile/studio_mobile_history.h"
#include "app/features/studio/studio_recent_creations.h"
#include "app/platform/refresh_shortcut.h"

namespace vorlix::test {
namespace {

using studio_hub_detail::RecentCreationsActions;
using studio_hub_detail::StudioRecentCreations;

StudioProject project(const QString& id, std::optional<QDateTime> at) {
  StudioProject p;
  p.id = id;
  p.title = id;
  p.creationMode = QStringLiteral("story_creation");
  p.updatedAt = at;
  p.canDelete = true;
  return p;
}

StudioCanvas canvas(const QString& id, std::optional<QDateTime> at) {
  StudioCanvas c;
  c.id = id;
  c.title = id;
  c.updatedAt = at;
  return c;
}

const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);

TEST(StudioRecentOrder, NewestFirstCanvasBeforeProjectOnEqualTimesUndatedLast) {
  const QList<StudioProject> projects = {project("p-old", kNow.addDays(-2)), project("p-same", kNow.addSecs(-60)),
                                         project("p-none", std::nullopt)};
  const QList<StudioCanvas> canvases = {canvas("c-same", kNow.addSecs(-60)), canvas("c-new", kNow)};
  QStringList order;
  for (const auto& item : studio_hub_detail::sortedCreations(projects, canvases)) {
    order.append(item.project ? item.project->id : item.canvas->id);
  }
  EXPECT_EQ(order, QStringList({"c-new", "c-same", "p-same", "p-old", "p-none"}));
}

TEST(StudioUpdatedLabel, HoursJustNowAndShortDates) {
  const QLocale english(QLocale::English);
  struct Case {
    std::optional<qint64> secondsAgo;
    QString english;
    QString chinese;
  };
  const QString date = english.toString(kNow.addSecs(-24 * 3600).toLocalTime().date(), QLocale::ShortFormat);
  const QString future = english.toString(kNow.addSecs(3600).toLocalTime().date(), QLocale::ShortFormat);
  const Case cases[] = {
      {std::nullopt, "Recently updated", "最近更新"},
      {30, "Updated just now", "刚刚更新"},
      {30 * 60, "Updated 1h ago", "1 小时前更新"},
      {2 * 3600 - 1, "Updated 1h ago", "1 小时前更新"},
      {23 * 3600 + 59 * 60, "Updated 23h ago", "23 小时前更新"},
      {24 * 3600, date, QString()},
      {-3600, future, QString()},
  };
  for (const Case& c : cases) {
    std::optional<QDateTime> at;
    if (c.secondsAgo) at = kNow.addSecs(-*c.secondsAgo);
    EXPECT_EQ(studio_hub_detail::updatedLabel(englishStrings, at, kNow, english), c.english);
    if (!c.chinese.isEmpty()) {
      EXPECT_EQ(studio_hub_detail::updatedLabel(chineseStrings, at, kNow, QLocale(QLocale::Chinese)), c.chinese);
    }
  }
}

TEST(StudioStageLabel, StagesAndTheScriptDefault) {
  EXPECT_EQ(studio_hub_detail::projectStageLabel(englishStrings, "film"), QStringLiteral("Film"));
  EXPECT_EQ(studio_hub_detail::projectStageLabel(chineseStrings, "assets"), QStringLiteral("角色与资产"));
  EXPECT_EQ(studio_hub_detail::projectStageLabel(englishStrings, "storyboard"), QStringLiteral("Storyboard"));
  EXPECT_EQ(studio_hub_detail::projectStageLabel(englishStrings, ""), QStringLiteral("Script"));
}

// The list alone, on the stand-in, in a shown window.
class RecentListTest : public StudioHubTest {
 protected:
  void SetUp() override {
    StudioHubTest::SetUp();
    if (HasFatalFailure()) return;
    signIn();
  }

  StudioRecentCreations* showList(StudioWorkspace workspace, bool desktop = true) {
    theme = std::make_unique<ThemeController>(Brightness::light, 0);
    theme->install(qApp);
    window = std::make_unique<QWidget>();
    window->resize(1200, 900);
    theme->provide(window.get());
    new AppStringsScope(window.get(), englishStrings);
    auto* layout = new QVBoxLayout(window.get());
    navigator = new Navigator;
    layout->addWidget(navigator);
    auto* host = new QWidget;
    auto* column = new QVBoxLayout(host);
    RecentCreationsActions actions;
    actions.refresh = [this]() -> QCoro::Task<std::optional<StudioWorkspace>> {
      ++refreshes;
      return refreshWith(refreshResult, refreshFails);
    };
    list = new StudioRecentCreations(desktop, *service, std::move(workspace), std::move(actions), &clock, host);
    column->addWidget(list);
    navigator->pushRoute(host);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    return list;
  }

  static QCoro::Task<std::optional<StudioWorkspace>> refreshWith(std::optional<StudioWorkspace> workspace, bool fails) {
    if (fails) throw ApiRequestException(QStringLiteral("Offline"));
    co_return workspace;
  }

  HistoryPaginationBar* bar() const { return find<HistoryPaginationBar>(QStringLiteral("studio-history-bar")); }
  void next() {
    HistoryPaginationBar* b = bar();
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->nextButton()->isEnabled());
    click(b->nextButton());
  }

  StudioRecentCreations* list = nullptr;
  std::optional<StudioWorkspace> refreshResult;
  int refreshes = 0;
  bool refreshFails = false;
};

TEST_F(RecentListTest, SevenItemsMakeTwoPagesWithoutARequest) {
  StudioWorkspace workspace;
  for (int i = 0; i < 4; ++i) workspace.projects.append(project(QStringLiteral("p%1").arg(i), kNow.addSecs(-i * 600)));
  for (int i = 0; i < 3; ++i) workspace.canvases.append(canvas(QStringLiteral("c%1").arg(i), kNow.addSecs(-i * 600 - 300)));
  showList(workspace);
  server().clearRequests();
  EXPECT_EQ(cards().size(), 6);
  EXPECT_FALSE(bar()->previousButton()->isEnabled());
  next();
  EXPECT_EQ(cards(), QStringList({"studio-project-p3"}));
  EXPECT_EQ(bar()->pageLabel(), QStringLiteral("Page 2"));
  EXPECT_FALSE(bar()->nextButton()->isEnabled());
  EXPECT_TRUE(bar()->previousButton()->isEnabled());
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(RecentListTest, NextFetchesOnlyWhenTheLoadedItemsCannotFillTheTarget) {
  StudioHubTest::studioOrg(personal);
  for (int i = 0; i < 14; ++i) {
    studioOrg(personal).addProject(QStringLiteral("Project %1").arg(i), kNow.addSecs(-i * 60));
  }
  // The first server page in hand, as the hub hands it over: 12 projects and a cursor.
  const StudioProjectPage first = test::await(service->loadProjectPage());
  ASSERT_EQ(first.projects.size(), 12);
  ASSERT_TRUE(first.nextCursor.has_value());
  StudioWorkspace workspace;
  workspace.projects = first.projects;
  workspace.projectCursor = first.nextCursor;
  showList(workspace);
  server().clearRequests();
  next();  // page 2 from the 12 held: target 12 is met
  EXPECT_EQ(list->pageIndex(), 1);
  EXPECT_EQ(server().countOf("GET", QStringLiteral("/api/studio/projects")), 0);
  next();  // page 3 needs 18: one server page
  ASSERT_TRUE(waitUntil([&] { return list->pageIndex() == 2 && !list->isLoading(); }));
  const std::vector<StandInRequest> sent = server().requestsTo("GET", QStringLiteral("/api/studio/projects"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].queryValue(QStringLiteral("cursor")), *first.nextCursor);
  EXPECT_EQ(server().countOf("GET", QStringLiteral("/api/studio/canvases")), 0);
  EXPECT_EQ(cards().size(), 2);
  EXPECT_FALSE(bar()->nextButton()->isEnabled());
}

TEST_F(RecentListTest, ARepeatedCursorEndsThatKindAfterOnePage) {
  for (int i = 0; i < 20; ++i) studioOrg(personal).addProject(QStringLiteral("P%1").arg(i), kNow.addSecs(-i * 60));
  StudioWorkspace workspace;
  for (int i = 0; i < 6; ++i) workspace.projects.append(project(QStringLiteral("held-%1").arg(i), kNow.addDays(-1)));
  workspace.projectCursor = QStringLiteral("cursor-12");
  studio().script(QStringLiteral("GET /api/studio/projects"), StandInStudioScript::cursor(QStringLiteral("cursor-12")));
  showList(workspace);
  server().clearRequests();
  next();
  ASSERT_TRUE(waitUntil([&] { return !list->isLoading() && list->pageIndex() == 1; }));
  EXPECT_EQ(server().countOf("GET", QStringLiteral("/api/studio/projects")), 1);
  EXPECT_EQ(list->items().size(), 6 + 8);
  EXPECT_TRUE(bar()->nextButton()->isEnabled());  // eight more are held
}

TEST_F(RecentListTest, AFailedNextKeepsThePageAndShowsTheErrorAndRetryRefreshes) {
  StudioWorkspace workspace;
  for (int i = 0; i < 6; ++i) workspace.projects.append(project(QStringLiteral("p%1").arg(i), kNow.addSecs(-i)));
  workspace.projectCursor = QStringLiteral("cursor-0");
  server().injectFault("GET", QStringLiteral("/api/studio/projects"),
                       StandInFault::httpError(503, {{"error", "busy"}, {"message", "Try later"}}, 1));
  showList(workspace);
  next();
  auto* error = waitFor<QLabel>(QStringLiteral("studio-inline-error-text"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), QStringLiteral("Try later"));
  EXPECT_EQ(list->pageIndex(), 0);
  EXPECT_FALSE(list->isLoading());
  StudioWorkspace fresh;
  fresh.canvases.append(canvas(QStringLiteral("fresh"), kNow));
  refreshResult = fresh;
  click(QStringLiteral("studio-inline-error-retry"));
  ASSERT_TRUE(waitUntil([&] { return cards() == QStringList({"studio-canvas-fresh"}); }));
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(find(QStringLiteral("studio-inline-error")), nullptr);
}

TEST_F(RecentListTest, ANewWorkspaceFromTheHubStartsAtPageOneAndDropsARunningFetch) {
  StudioWorkspace workspace;
  for (int i = 0; i < 12; ++i) workspace.projects.append(project(QStringLiteral("p%1").arg(i), kNow.addSecs(-i)));
  workspace.projectCursor = QStringLiteral("cursor-0");
  for (int i = 0; i < 3; ++i) studioOrg(personal).addProject(QStringLiteral("S%1").arg(i), kNow.addDays(-3));
  auto hold = std::make_shared<StandInStudioHeld>();
  studio().script(QStringLiteral("GET /api/studio/projects"), StandInStudioScript::held(hold));
  showList(workspace);
  next();
  next();
  ASSERT_TRUE(waitUntil([&] { return hold->isWaiting(); }));
  StudioWorkspace replaced;
  replaced.canvases.append(canvas(QStringLiteral("only"), kNow));
  list->setWorkspace(replaced);
  hold->release();
  ASSERT_TRUE(waitUntil([&] { return hold->isDone(); }));
  pumpEvents(50);
  EXPECT_EQ(list->pageIndex(), 0);
  EXPECT_EQ(cards(), QStringList({"studio-canvas-only"}));
  EXPECT_EQ(bar(), nullptr);
}

TEST_F(RecentListTest, TheCompactPanelRefreshesOnceCollapsesAndKeepsItsError) {
  StudioWorkspace workspace;
  workspace.projects.append(project(QStringLiteral("p0"), kNow));
  StudioWorkspace fresh;
  fresh.projects.append(project(QStringLiteral("p1"), kNow));
  refreshResult = fresh;
  showList(workspace, false);
  ASSERT_TRUE(waitUntil([&] { return cards() == QStringList({"studio-project-p1"}); }));
  EXPECT_EQ(refreshes, 1);
  // The hub's new workspace does not reach the compact panel.
  list->setWorkspace(workspace);
  EXPECT_EQ(cards(), QStringList({"studio-project-p1"}));
  auto* panel = list->findChild<StudioMobileHistory*>();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isExpanded());
  click(find<QToolButton>(QStringLiteral("studio-history-toggle")));
  EXPECT_TRUE(cards().isEmpty());
  // F5 is the panel's pull-to-refresh; a failed one shows its error above the collapsed card.
  refreshFails = true;
  panel = list->findChild<StudioMobileHistory*>();
  drive::key(Qt::Key_F5);
  auto* error = waitFor<QLabel>(QStringLiteral("studio-inline-error-text"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), QStringLiteral("Offline"));
  EXPECT_EQ(refreshes, 2);
  EXPECT_TRUE(cards().isEmpty());
  EXPECT_NE(waitFor(QStringLiteral("studio-recent-creations")), nullptr);
}

// ---- layout pieces ------------------------------------------------------------------------------

class StudioLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theme = std::make_unique<ThemeController>(Brightness::light, 0);
    theme->install(qApp);
    window = std::make_unique<QWidget>();
    theme->provide(window.get());
    new AppStringsScope(window.get(), englishStrings);
    layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
  }
  void TearDown() override {
    window.reset();
    theme->uninstall();
  }
  void showAt(int width) {
    window->resize(width, 900);
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    pumpEvents(10);
  }

  std::unique_ptr<ThemeController> theme;
  std::unique_ptr<QWidget> window;
  QVBoxLayout* layout = nullptr;
};

TEST_F(StudioLayoutTest, TheModeCardsStackBelow720AndStandSideBySideFrom720) {
  struct Case {
    int width;
    bool sideBySide;
    int padding;
  };
  for (const Case c : {Case{719, false, 16}, Case{720, true, 32}}) {
    SCOPED_TRACE(c.width);
    auto* first = new StudioDesktopModeCard(kStudioStoryGlyph, studioStoryAccent(), "Story", "Story text", "New story",
                                            {}, "first", window.get());
    auto* second = new StudioDesktopModeCard(kStudioCanvasGlyph, studioCanvasAccent(), "Canvas",
                                             "A longer description that needs more room to wrap in the card",
                                             "New canvas", {}, "second", window.get());
    auto* home = new StudioDesktopHome(nullptr, first, second, nullptr, new QWidget, window.get());
    layout->addWidget(home);
    showAt(c.width);
    ASSERT_TRUE(waitUntil([&] { return home->width() == c.width; }));
    pumpEvents(10);
    EXPECT_EQ(home->isWide(), c.sideBySide);
    EXPECT_EQ(home->outerPadding(), c.padding);
    const QPoint a = first->mapTo(home, QPoint());
    const QPoint b = second->mapTo(home, QPoint());
    if (c.sideBySide) {
      EXPECT_EQ(a.y(), b.y());
      EXPECT_EQ(first->width(), second->width());
      EXPECT_EQ(first->height(), second->height());
      EXPECT_EQ(b.x() - (a.x() + first->width()), 16);
    } else {
      EXPECT_EQ(a.x(), b.x());
      EXPECT_EQ(b.y() - (a.y() + first->height()), 16);
    }
    EXPECT_EQ(a.x(), c.padding);
    delete home;
    window->hide();
  }
}

TEST_F(StudioLayoutTest, TheCardGridHasOneTwoOrThreeColumns) {
  struct Case {
    int width;
    int columns;
  };
  for (const Case c : {Case{619, 1}, Case{620, 2}, Case{999, 2}, Case{1000, 3}}) {
    EXPECT_EQ(StudioDesktopCardGrid::columnsFor(c.width), c.columns) << c.width;
  }
  EXPECT_NEAR(StudioDesktopCardGrid::childWidthFor(1000), 322.67, 0.01);
  EXPECT_EQ(StudioDesktopCardGrid::childWidthFor(619), 619);
  QList<QWidget*> children;
  for (int i = 0; i < 4; ++i) {
    auto* child = new QLabel(QStringLiteral("card %1").arg(i));
    child->setFixedHeight(60);
    children.append(child);
  }
  auto* grid = new StudioDesktopCardGrid(children, window.get());
  grid->setGeometry(0, 0, 1000, grid->heightForWidth(1000));
  window->resize(1000, 400);
  window->show();
  grid->resize(1000, grid->heightForWidth(1000));
  pumpEvents(10);
  EXPECT_NEAR(children[0]->width(), 322.67, 1.0);
  EXPECT_EQ(children[1]->x(), children[0]->x() + children[0]->width() + 16);
  EXPECT_EQ(children[3]->y(), 60 + 12);
  EXPECT_EQ(grid->heightForWidth(1000), 60 + 12 + 60);
}

TEST_F(StudioLayoutTest, CtrlSSavesAndCtrlShiftSDoesNot) {
  int saves = 0;
  auto* field = new QLineEdit;
  auto* shortcut = new StudioDesktopSaveShortcut([&] { ++saves; }, field, window.get());
  layout->addWidget(shortcut);
  showAt(400);
  window->activateWindow();
  ASSERT_TRUE(waitUntil([&] { return shortcut->hasFocus(); }));
  drive::keys("Ctrl+Shift+S");
  EXPECT_EQ(saves, 0);
  drive::keys("Ctrl+S");
  EXPECT_EQ(saves, 1);
  drive::click(field);
  ASSERT_EQ(drive::focused(), field);
  drive::keys("Ctrl+S");
  EXPECT_EQ(saves, 2);
  EXPECT_EQ(studioDesktopSaveTooltip(QStringLiteral("保存画布")), QStringLiteral("保存画布 (Ctrl+S)"));
}

TEST_F(StudioLayoutTest, TheFeaturedCardCarriesTheArtworkUnderItsGradient) {
  auto* card = new StudioDesktopFeatured("Short drama", "From script to film.", "Open short drama", "featured", {},
                                         window.get());
  layout->addWidget(card);
  showAt(900);
  EXPECT_EQ(card->gradientEndOpacity(), 0.6);
  const QImage art(QStringLiteral(":/assets/studio/short-drama.webp"));
  EXPECT_FALSE(art.isNull());
  EXPECT_EQ(card->cardColor(), studioModuleSurface(card, studioTovaroAccent()));
}

}  // namespace
}  // namespace vorlix::test
