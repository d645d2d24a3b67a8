#include "app/platform/page_scaffold.h"

#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include "app/core/text/app_strings.h"
#include "app/platform/app_dialog.h"
#include "app/platform/desktop_window_chrome.h"
#include "app/platform/navigator.h"
#include "tests/scaffold/scaffold_test_window.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

namespace drive = test::drive;

// Counts the tooltip requests that reach one widget (installed after the scaffold's gate, so it
// sees them first).
class TooltipRequests : public QObject {
 public:
  explicit TooltipRequests(QWidget* widget) : widget_(widget) { qApp->installEventFilter(this); }
  ~TooltipRequests() override { qApp->removeEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ToolTip && watched == widget_) ++count;
    return false;
  }

 private:
  QWidget* widget_;
};

// Rests the pointer on `widget` until the app asks it for its tooltip, as hovering does, and
// answers what is shown then.
QString hoverTooltip(QWidget* widget) {
  QToolTip::hideText();
  TooltipRequests requests(widget);
  // Two points, so the pointer moves even when it already rests on the widget.
  drive::hover(widget, QPoint(4, widget->height() / 2));
  drive::hover(widget);
  drive::waitUntil([&] { return requests.count > 0; }, QStringLiteral("the tooltip request"));
  test::pumpEvents(5);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// A tooltip request that reaches `widget` however the page is covered. A resting pointer's own
// request never gets there (the covering dialog takes the pointer), but one sent to the widget
// itself, as assistive tools may, must stay silent too.
QString requestTooltip(QWidget* widget) {
  QToolTip::hideText();
  test::pumpEvents(5);
  const QPoint local = widget->rect().center();
  QHelpEvent event(QEvent::ToolTip, local, widget->mapToGlobal(local));
  QApplication::sendEvent(widget, &event);
  test::pumpEvents(5);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

struct Page {
  PageScaffold* scaffold = new PageScaffold;
  AppBar* bar = new AppBar(QStringLiteral("Storage"));
  QPushButton* hint = new QPushButton(QStringLiteral("Upload"));

  Page() {
    hint->setToolTip(QStringLiteral("Upload a file"));
    scaffold->setAppBar(bar);
    scaffold->setBody(hint);
  }
};

class PageScaffoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui.homeLayout->setContentsMargins(0, 0, 0, 0);
    ui.homeLayout->addWidget(home.scaffold);
    ui.show();
  }

  test::ScaffoldTestWindow ui{QSize(800, 600)};
  Page home;
};

TEST_F(PageScaffoldTest, LaysOutBarBodyAndBottomBar) {
  auto* body = new QLabel(QStringLiteral("body"));
  home.scaffold->setBody(body);
  auto* bottom = new QLabel(QStringLiteral("bottom"));
  bottom->setFixedHeight(40);
  home.scaffold->setBottomNavigationBar(bottom);
  test::pumpEvents(10);
  EXPECT_EQ(home.bar->geometry(), QRect(0, 0, 800, AppBar::kHeight));
  EXPECT_EQ(body->geometry().top(), AppBar::kHeight);
  EXPECT_EQ(bottom->geometry().bottom(), 599);
  EXPECT_EQ(body->geometry().bottom() + 1, bottom->geometry().top());
  auto* title = home.bar->findChild<QLabel*>(QStringLiteral("app-bar-title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("Storage"));
  EXPECT_NEAR(title->geometry().center().x(), 400, 2);
}

TEST_F(PageScaffoldTest, FloatingButtonSitsInTheBottomRightCorner) {
  auto* fab = new QPushButton(QStringLiteral("+"));
  fab->setFixedSize(56, 56);
  home.scaffold->setFloatingActionButton(fab);
  test::pumpEvents(10);
  EXPECT_EQ(fab->geometry(), QRect(800 - 16 - 56, 600 - 16 - 56, 56, 56));
}

TEST_F(PageScaffoldTest, TooltipsAreSilentWhileADialogCoversThePage) {
  EXPECT_TRUE(home.scaffold->tooltipsVisible());
  EXPECT_EQ(hoverTooltip(home.hint), QStringLiteral("Upload a file"));

  Route* dialog = pushAppDialog(home.hint, [](QWidget* parent) {
    return new QLabel(QStringLiteral("dialog"), parent);
  });
  test::pumpEvents(10);
  EXPECT_FALSE(home.scaffold->tooltipsVisible());
  EXPECT_THROW(drive::hover(home.hint), test::DriverFailure);  // the dialog's scrim lies on top
  EXPECT_TRUE(requestTooltip(home.hint).isEmpty());

  ui.navigator->removeRoute(dialog);
  test::pumpEvents(10);
  EXPECT_TRUE(home.scaffold->tooltipsVisible());
  EXPECT_EQ(hoverTooltip(home.hint), QStringLiteral("Upload a file"));
}

TEST_F(PageScaffoldTest, ShownTooltipGoesWhenAPageIsPushed) {
  ASSERT_EQ(hoverTooltip(home.hint), QStringLiteral("Upload a file"));
  Page next;
  ui.navigator->pushRoute(next.scaffold);
  test::pumpEvents(10);
  EXPECT_FALSE(QToolTip::isVisible());
  EXPECT_FALSE(home.scaffold->tooltipsVisible());
  EXPECT_TRUE(next.scaffold->tooltipsVisible());
  ui.navigator->pop();
  test::pumpEvents(10);
  EXPECT_TRUE(home.scaffold->tooltipsVisible());
}

TEST_F(PageScaffoldTest, PageInANestedNavigatorIsCoveredByARootDialog) {
  auto* nested = new Navigator;
  Page inner;
  nested->pushRoute(inner.scaffold);
  ui.navigator->pushRoute(nested);
  test::pumpEvents(10);
  EXPECT_TRUE(inner.scaffold->tooltipsVisible());
  pushAppDialog(inner.hint, [](QWidget* parent) { return new QLabel(QStringLiteral("d"), parent); });
  test::pumpEvents(10);
  EXPECT_FALSE(inner.scaffold->tooltipsVisible());
  EXPECT_TRUE(requestTooltip(inner.hint).isEmpty());
}

TEST_F(PageScaffoldTest, PageInNoRouteCountsAsCurrent) {
  QWidget loose;
  Page page;
  page.scaffold->setParent(&loose);
  loose.show();
  (void)QTest::qWaitForWindowExposed(&loose);
  EXPECT_TRUE(page.scaffold->tooltipsVisible());
}

TEST_F(PageScaffoldTest, PushedPageHasABackButtonThatPops) {
  EXPECT_TRUE(home.bar->backButton()->isHidden());  // the first route cannot be popped
  Page next;
  ui.navigator->pushRoute(next.scaffold);
  test::pumpEvents(10);
  ASSERT_TRUE(next.bar->backButton()->isVisible());
  EXPECT_EQ(next.bar->backButton()->toolTip(), QStringLiteral("Back"));
  // The window has no back button of its own, so pages always draw theirs.
  EXPECT_FALSE(DesktopWindowChrome::hasNativeBack(next.scaffold));
  drive::click(next.bar->backButton());
  test::pumpEvents(10);
  EXPECT_EQ(ui.navigator->routes().size(), 1);
}

TEST_F(PageScaffoldTest, DrawerOpensFromTheBarAndClosesOnTheScrim) {
  QList<bool> changes;
  auto* drawer = new QLabel(QStringLiteral("menu"));
  home.scaffold->setDrawer(drawer);
  home.scaffold->setOnDrawerChanged([&](bool open) { changes.append(open); });
  test::pumpEvents(10);
  ASSERT_TRUE(home.bar->drawerButton()->isVisible());
  EXPECT_TRUE(home.bar->backButton()->isHidden());
  drive::click(home.bar->drawerButton());
  EXPECT_TRUE(home.scaffold->isDrawerOpen());
  EXPECT_EQ(drawer->geometry(), QRect(0, 0, PageScaffold::kDrawerMaxWidth, 600));
  // A press on the drawer itself keeps it open; the scrim beside it closes it.
  drive::click(drawer);
  EXPECT_TRUE(home.scaffold->isDrawerOpen());
  QWidget* scrim = drive::find(QStringLiteral("page-scaffold-drawer-layer"), home.scaffold);
  ASSERT_NE(scrim, nullptr);
  drive::click(scrim, scrim->mapFrom(home.scaffold, QPoint(700, 300)));
  EXPECT_FALSE(home.scaffold->isDrawerOpen());
  EXPECT_EQ(changes, (QList<bool>{true, false}));
}

TEST_F(PageScaffoldTest, BackgroundDefaultsToTheSurface) {
  home.scaffold->setBody(new QWidget);
  home.scaffold->setBackgroundColor(QColor(Qt::red));
  test::pumpEvents(10);
  const QImage shot = home.scaffold->grab().toImage();
  EXPECT_EQ(shot.pixelColor(400, 300), QColor(Qt::red));
}

TEST(DesktopWindowChrome, PassesItsChildThroughAndOffersNoTitleStrip) {
  NavigatorKey root;
  NavigatorKey content;
  auto* child = new QLabel(QStringLiteral("screens"));
  DesktopWindowChrome chrome(&root, &content, child);
  chrome.resize(640, 480);
  chrome.show();
  (void)QTest::qWaitForWindowExposed(&chrome);
  EXPECT_EQ(chrome.child(), child);
  EXPECT_EQ(child->geometry(), QRect(0, 0, 640, 480));
  EXPECT_EQ(DesktopWindowChrome::maybeOf(child), &chrome);
  EXPECT_FALSE(DesktopWindowChrome::hasNativeBack(child));
  EXPECT_FALSE(DesktopWindowChrome::hasPageTitleBar(child));
  EXPECT_EQ(DesktopWindowChrome::pageTitleBarReporter(child), nullptr);
  EXPECT_EQ(chrome.rootNavigatorKey(), &root);
  EXPECT_EQ(chrome.contentNavigatorKey(), &content);
}

TEST(AppBar, SpeaksChinese) {
  QWidget host;
  new AppStringsScope(&host, chineseStrings);
  auto* bar = new AppBar(QStringLiteral("存储中心"), &host);
  EXPECT_EQ(bar->backButton()->toolTip(), QStringLiteral("返回"));
  EXPECT_EQ(bar->drawerButton()->toolTip(), QStringLiteral("打开导航菜单"));
}

}  // namespace
}  // namespace vorlix
