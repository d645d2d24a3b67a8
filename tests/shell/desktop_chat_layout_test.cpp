#include <QLabel>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include "app/core/widgets/app_viewport.h"
#include "app/platform/desktop/desktop_chat_layout.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

struct LayoutUnderTest {
  LayoutUnderTest() {
    layout = std::make_unique<DesktopChatLayout>(
        &key, new QLabel("rail"), new QLabel("home"), [this](bool canPop) { canPops.append(canPop); },
        [this](std::optional<DesktopRailDestination> d) { reports.append(d); }, 0);
    layout->resize(800, 600);
    layout->show();
    test::pumpEvents(10);
  }
  Navigator& navigator() { return *layout->contentNavigator(); }
  Route* push(std::optional<DesktopRailDestination> d) {
    return navigator().pushRoute(new QLabel("page"), d ? routeSettings(*d) : RouteSettings{});
  }

  NavigatorKey key;
  QList<bool> canPops;
  QList<std::optional<DesktopRailDestination>> reports;
  std::unique_ptr<DesktopChatLayout> layout;
};

TEST(DesktopRailDestination, TextFormAndRouteArguments) {
  EXPECT_EQ(toString(DesktopRailDestination::registration), "DesktopRailDestination.register");
  EXPECT_EQ(toString(DesktopRailDestination::aiDevelopment), "DesktopRailDestination.aiDevelopment");
  const RouteSettings settings = routeSettings(DesktopRailDestination::plan);
  EXPECT_TRUE(settings.name.isEmpty());
  Route withDestination(new QLabel, settings);
  Route other(new QLabel, RouteSettings{"billing", QVariant(QStringLiteral("plan"))});
  EXPECT_EQ(railDestinationOf(&withDestination), DesktopRailDestination::plan);
  // Arguments of another type are no destination, whatever they hold.
  EXPECT_EQ(railDestinationOf(&other), std::nullopt);
  EXPECT_EQ(topmostRailDestination({&withDestination, &other}), DesktopRailDestination::plan);
  EXPECT_EQ(topmostRailDestination({&other}), std::nullopt);
}

TEST(DesktopChatLayout, ReportsTheTopmostDestinationOncePerTurn) {
  LayoutUnderTest t;
  EXPECT_EQ(t.key.currentNavigator(), &t.navigator());
  EXPECT_EQ(t.layout->divider()->width(), 1);

  // Pushed and popped within one turn: nothing to report.
  t.push(DesktopRailDestination::image);
  t.navigator().pop();
  test::pumpEvents(10);
  EXPECT_TRUE(t.reports.isEmpty());
  EXPECT_EQ(t.canPops, (QList<bool>{true, false}));

  // Two changes in one turn report the last one only.
  t.push(DesktopRailDestination::image);
  t.push(DesktopRailDestination::storage);
  test::pumpEvents(10);
  EXPECT_EQ(t.reports, (QList<std::optional<DesktopRailDestination>>{DesktopRailDestination::storage}));

  // A page without one keeps the one below; a replacement takes its place.
  Route* plain = t.push(std::nullopt);
  test::pumpEvents(10);
  EXPECT_EQ(t.reports.size(), 1);
  t.navigator().replace(plain, new QLabel, routeSettings(DesktopRailDestination::settings));
  test::pumpEvents(10);
  EXPECT_EQ(t.reports.last(), DesktopRailDestination::settings);
  ASSERT_TRUE(t.navigator().popUntilFirst());
  test::pumpEvents(10);
  EXPECT_EQ(t.reports.last(), std::nullopt);
}

TEST(DesktopChatLayout, PointerBackButtonPopsPolitely) {
  LayoutUnderTest t;
  t.push(std::nullopt);
  ASSERT_TRUE(t.navigator().canPop());
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(10, 10), Qt::BackButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(t.layout->contentArea(), &release);
  EXPECT_FALSE(t.navigator().canPop());
}

}  // namespace
}  // namespace vorlix
