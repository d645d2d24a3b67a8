#include "app/platform/navigator.h"

#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <memory>

#include "app/platform/app_dialog.h"
#include "app/core/scope.h"
#include "tests/support/test_helpers.h"
#include "tests/ui/ui_test_window.h"

namespace vorlix {
namespace {

// A page that refuses polite pops while `locked` and counts the refusals.
class GuardedPage : public QWidget, public PopPolicy {
 public:
  bool mayPop() const override { return !locked; }
  void popRefused() override { ++refusals; }
  bool locked = true;
  int refusals = 0;
};

class NavigatorTest : public ::testing::Test {
 protected:
  test::UiTestWindow ui;
  Navigator& nav() { return *ui.navigator; }
};

TEST_F(NavigatorTest, PushKeepsCoveredPageAliveAndPopDeliversTheResult) {
  QPointer<QWidget> page = new QLabel(QStringLiteral("details"));
  QCoro::Task<QVariant> pushed = nav().push(page, {QStringLiteral("details"), 7});

  EXPECT_TRUE(nav().canPop());
  EXPECT_TRUE(page->isVisible());
  EXPECT_FALSE(ui.home->isVisible());  // covered, hidden, alive
  EXPECT_EQ(nav().currentRoute()->arguments(), QVariant(7));

  ASSERT_TRUE(nav().pop(QStringLiteral("done")));
  EXPECT_EQ(QCoro::waitFor(pushed), QVariant(QStringLiteral("done")));
  EXPECT_TRUE(ui.home->isVisible());
  EXPECT_FALSE(nav().canPop());
  EXPECT_TRUE(test::waitUntil([&] { return page.isNull(); }));
}

TEST_F(NavigatorTest, PopOnTheFirstRouteDoesNothing) {
  EXPECT_FALSE(nav().pop());
  EXPECT_FALSE(nav().maybePop());
  EXPECT_EQ(nav().routes().size(), 1);
}

TEST_F(NavigatorTest, ObserversSeePushPopRemoveReplaceAndCanPopChanges) {
  QSignalSpy pushed(&nav(), &Navigator::routePushed);
  QSignalSpy popped(&nav(), &Navigator::routePopped);
  QSignalSpy removed(&nav(), &Navigator::routeRemoved);
  QSignalSpy replaced(&nav(), &Navigator::routeReplaced);
  QSignalSpy canPop(&nav(), &Navigator::canPopChanged);

  Route* first = nav().currentRoute();
  Route* a = nav().pushRoute(new QWidget, {QString(), QStringLiteral("a")});
  Route* b = nav().pushRoute(new QWidget, {QString(), QStringLiteral("b")});
  ASSERT_EQ(pushed.size(), 2);
  EXPECT_EQ(pushed[1][0].value<Route*>(), b);
  EXPECT_EQ(pushed[1][1].value<Route*>(), a);

  Route* c = nav().replace(a, new QWidget, {QString(), QStringLiteral("c")});
  ASSERT_EQ(replaced.size(), 1);
  EXPECT_EQ(replaced[0][0].value<Route*>(), c);
  EXPECT_EQ(replaced[0][1].value<Route*>(), a);
  EXPECT_FALSE(nav().isActive(a));
  EXPECT_TRUE(a->result().isCompleted());
  EXPECT_EQ(nav().routes(), (QList<Route*>{first, c, b}));

  nav().removeRoute(c);
  ASSERT_EQ(removed.size(), 1);
  EXPECT_EQ(removed[0][1].value<Route*>(), first);
  nav().pop();
  ASSERT_EQ(popped.size(), 1);
  EXPECT_EQ(popped[0][0].value<Route*>(), b);
  EXPECT_EQ(popped[0][1].value<Route*>(), first);

  ASSERT_EQ(canPop.size(), 2);
  EXPECT_TRUE(canPop[0][0].toBool());
  EXPECT_FALSE(canPop[1][0].toBool());
}

TEST_F(NavigatorTest, MaybePopAsksThePage) {
  auto* guarded = new GuardedPage;
  Route* route = nav().pushRoute(guarded);

  EXPECT_TRUE(nav().maybePop());  // handled: the page refused
  EXPECT_TRUE(nav().isActive(route));
  EXPECT_EQ(guarded->refusals, 1);

  EXPECT_TRUE(nav().pop());  // a plain pop does not ask
  EXPECT_FALSE(nav().isActive(route));
}

TEST_F(NavigatorTest, PopUntilFirstStopsAtARefusingPageAndAsksIt) {
  auto* guarded = new GuardedPage;
  Route* guardedRoute = nav().pushRoute(guarded);
  Route* above1 = nav().pushRoute(new QWidget);
  Route* above2 = nav().pushRoute(new QWidget);

  EXPECT_FALSE(nav().popUntilFirst());
  EXPECT_FALSE(nav().isActive(above1));
  EXPECT_FALSE(nav().isActive(above2));
  EXPECT_TRUE(nav().isActive(guardedRoute));
  EXPECT_TRUE(guardedRoute->isCurrent());
  EXPECT_EQ(guarded->refusals, 1);

  guarded->locked = false;
  EXPECT_TRUE(nav().popUntilFirst());
  EXPECT_EQ(nav().routes().size(), 1);
  EXPECT_TRUE(nav().popUntilFirst());  // nothing to pop
}

TEST_F(NavigatorTest, RemovedRoutesAndADestroyedNavigatorCompleteWithNull) {
  Route* route = nav().pushRoute(new QWidget);
  RouteResult removedResult = route->result();
  nav().removeRoute(route);
  EXPECT_TRUE(removedResult.isCompleted());
  EXPECT_FALSE(removedResult.value().isValid());

  auto nested = std::make_unique<Navigator>();
  nested->pushRoute(new QWidget);
  QCoro::Task<QVariant> pending = nested->push(new QWidget);
  nested.reset();
  EXPECT_FALSE(QCoro::waitFor(pending).isValid());
}

TEST_F(NavigatorTest, APageThatDeletesItselfLeavesTheStack) {
  auto* page = new QWidget;
  Route* route = nav().pushRoute(page);
  RouteResult result = route->result();
  delete page;
  EXPECT_TRUE(result.isCompleted());
  EXPECT_FALSE(nav().canPop());
}

// A settings-like page: a list beside a nested detail navigator.
struct TwoPanePage {
  TwoPanePage() {
    page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    detail = new Navigator(page);
    layout->addWidget(detail);
    detail->pushRoute(new QLabel(QStringLiteral("billing")));
  }
  QWidget* page;
  Navigator* detail;
};

TEST_F(NavigatorTest, NestedNavigatorTakesTheBackRequestFirst) {
  TwoPanePage settings;
  Route* settingsRoute = nav().pushRoute(settings.page);
  Route* inner = settings.detail->pushRoute(new QLabel(QStringLiteral("plan")));

  EXPECT_EQ(settings.detail->parentNavigator(), &nav());
  EXPECT_EQ(Navigator::rootOf(settings.detail->currentRoute()->entry()), &nav());

  EXPECT_TRUE(nav().handleBackRequest());
  EXPECT_FALSE(settings.detail->isActive(inner));  // the detail's own route closed first
  EXPECT_TRUE(nav().isActive(settingsRoute));

  EXPECT_TRUE(nav().handleBackRequest());
  EXPECT_FALSE(nav().isActive(settingsRoute));
  EXPECT_FALSE(nav().handleBackRequest());  // nothing left to close
}

TEST_F(NavigatorTest, ARefusingPageInsideANestedNavigatorDoesNotGuardTheOuterRoute) {
  TwoPanePage settings;
  Route* settingsRoute = nav().pushRoute(settings.page);
  settings.detail->pushRoute(new GuardedPage);
  EXPECT_TRUE(settingsRoute->mayPop());
  EXPECT_FALSE(settings.detail->currentRoute()->mayPop());
}

TEST_F(NavigatorTest, ReplacingTheDetailPageDropsTheRoutesPushedInside) {
  TwoPanePage settings;
  nav().pushRoute(settings.page);
  Route* inner = settings.detail->pushRoute(new QLabel(QStringLiteral("plan")));
  RouteResult innerResult = inner->result();

  settings.detail->resetTo(new QLabel(QStringLiteral("usage")));
  EXPECT_EQ(settings.detail->routes().size(), 1);
  EXPECT_TRUE(innerResult.isCompleted());
  EXPECT_FALSE(settings.detail->canPop());
}

TEST_F(NavigatorTest, LookupFromPagesDialogsAndKeys) {
  NavigatorKey key;
  auto* contentHost = new QWidget;
  auto* layout = new QVBoxLayout(contentHost);
  auto* content = new Navigator(contentHost, &key);
  layout->addWidget(content);
  auto* feature = new QLabel(QStringLiteral("feature"));
  content->pushRoute(feature);
  nav().pushRoute(contentHost);

  EXPECT_EQ(key.currentNavigator(), content);
  EXPECT_EQ(Navigator::maybeOf(feature), content);
  EXPECT_EQ(Navigator::rootOf(feature), &nav());
  EXPECT_EQ(Navigator::routeOf(feature), content->currentRoute());
  EXPECT_EQ(Navigator::maybeOf(ui.window.get()), nullptr);
  EXPECT_THROW(Navigator::of(ui.window.get()), StateError);

  // A widget inside a dialog finds the navigator holding the dialog, and the scopes above it.
  struct Marker {};
  Marker marker;
  Scope<Marker>::provide(ui.window.get(), &marker);
  QPointer<QWidget> inside;
  Route* dialog = pushAppDialog(feature, [&inside](QWidget* parent) {
    inside = new QLabel(QStringLiteral("inside"), parent);
    return inside.data();
  });
  ASSERT_TRUE(inside);
  EXPECT_EQ(Navigator::maybeOf(inside), &nav());
  EXPECT_EQ(Navigator::routeOf(inside), dialog);
  EXPECT_EQ(Scope<Marker>::maybeOf(inside), &marker);

  delete content;
  EXPECT_EQ(key.currentNavigator(), nullptr);
}

}  // namespace
}  // namespace vorlix
