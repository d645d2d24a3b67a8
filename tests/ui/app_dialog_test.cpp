#include "app/platform/app_dialog.h"

#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

#include "app/core/text/app_strings.h"
#include "app/core/errors.h"
#include "app/core/theme/theme_controller.h"
#include "app/platform/app_modal.h"
#include "app/platform/desktop/desktop_popover.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"
#include "tests/ui/ui_test_window.h"

namespace vorlix {
namespace {

using std::chrono::microseconds;
namespace drive = test::drive;

// A press at `pos` of the page, which lies under the dialog route's barrier: the press lands on
// the barrier, as a person's beside the dialog does.
void clickBesideTheDialog(Route* route, QWidget* page, QPoint pos) {
  QWidget* barrier = route->entry();
  drive::click(barrier, barrier->mapFromGlobal(page->mapToGlobal(pos)));
}

// ---- placement rules ----

struct PlaceCase {
  const char* name;
  QRectF anchor;
  QSizeF box;
  QPointF expected;
};

class PlacePopoverTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PlacePopoverTest, PlacesTheBox) {
  const PlaceCase& c = GetParam();
  EXPECT_EQ(placePopover(c.anchor, c.box, QSizeF(1000, 800)), c.expected);
}

// Area 1000 x 800.
INSTANTIATE_TEST_SUITE_P(
    Rules, PlacePopoverTest,
    ::testing::Values(
        PlaceCase{"below_left_aligned", {100, 100, 120, 40}, {300, 200}, {100, 148}},
        PlaceCase{"below_exactly_fits", {100, 552, 120, 40}, {300, 200}, {100, 600}},
        PlaceCase{"below_left_clamped", {900, 100, 80, 40}, {300, 200}, {700, 148}},
        PlaceCase{"below_negative_left_clamped", {-20, 100, 80, 40}, {300, 200}, {0, 148}},
        PlaceCase{"above_when_below_lacks_room", {100, 700, 120, 40}, {300, 200}, {100, 492}},
        PlaceCase{"right_top_aligned", {100, 280, 120, 40}, {300, 500}, {228, 280}},
        PlaceCase{"right_top_clamped", {100, 320, 120, 40}, {300, 500}, {228, 300}},
        PlaceCase{"left_when_right_lacks_room", {600, 280, 120, 40}, {300, 500}, {292, 280}},
        PlaceCase{"bottom_edge_when_nothing_fits", {250, 280, 120, 40}, {700, 500}, {250, 300}},
        PlaceCase{"bottom_edge_left_clamped", {400, 280, 40, 40}, {700, 500}, {300, 300}}),
    [](const auto& info) { return std::string(info.param.name); });

struct PositionCase {
  const char* name;
  std::optional<QRectF> anchor;  // overlay coordinates
  QPointF expected;
};

class DialogBoxPositionTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(DialogBoxPositionTest, PlacesInsideTheInset) {
  const PositionCase& c = GetParam();
  EXPECT_EQ(dialogBoxPosition(c.anchor, QSizeF(300, 200), QSizeF(1000, 800)), c.expected);
}

// Overlay 1000 x 800, box 300 x 200; the area is the overlay less 24 px on every side.
INSTANTIATE_TEST_SUITE_P(
    Rules, DialogBoxPositionTest,
    ::testing::Values(
        PositionCase{"top_centre_without_anchor", std::nullopt, {350, 24}},
        PositionCase{"eight_below_the_anchor", QRectF(100, 100, 120, 40), {100, 148}},
        PositionCase{"right_edge_keeps_the_inset", QRectF(900, 100, 80, 40), {676, 148}},
        PositionCase{"left_edge_keeps_the_inset", QRectF(5, 100, 80, 40), {24, 148}},
        PositionCase{"eight_above_near_the_bottom", QRectF(100, 740, 100, 40), {100, 532}},
        PositionCase{"bottom_inset_decides_below", QRectF(100, 528, 100, 40), {100, 576}},
        PositionCase{"just_past_the_bottom_inset_goes_above", QRectF(100, 529, 100, 40),
                     {100, 321}}),
    [](const auto& info) { return std::string(info.param.name); });

struct AnchorCase {
  const char* name;
  PopoverAnchorCandidates candidates;
  std::optional<QRectF> expected;  // overlay coordinates
};

class ChooseAnchorTest : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(ChooseAnchorTest, ChoosesInOrderAndKeepsOnlyUsableAnchors) {
  const AnchorCase& c = GetParam();
  EXPECT_EQ(choosePopoverAnchor(c.candidates, QRectF(50, 60, 1000, 800)), c.expected);
}

PopoverAnchorCandidates givenOnly(const QRectF& rect) {
  PopoverAnchorCandidates c;
  c.given = rect;
  return c;
}

const QRectF kGiven(150, 160, 100, 30);
const QRectF kPointer(499.5, 499.5, 1, 1);
const QRectF kFocused(350, 260, 200, 30);

INSTANTIATE_TEST_SUITE_P(
    Rules, ChooseAnchorTest,
    ::testing::Values(
        AnchorCase{"given_wins_over_a_recent_click", {kGiven, false, kPointer, kFocused},
                   QRectF(100, 100, 100, 30)},
        AnchorCase{"window_wins_over_everything", {kGiven, true, kPointer, kFocused},
                   std::nullopt},
        AnchorCase{"recent_click_before_focus", {std::nullopt, false, kPointer, kFocused},
                   QRectF(449.5, 439.5, 1, 1)},
        AnchorCase{"focus_last", {std::nullopt, false, std::nullopt, kFocused},
                   QRectF(300, 200, 200, 30)},
        AnchorCase{"nothing_gives_top_centre", PopoverAnchorCandidates{}, std::nullopt},
        AnchorCase{"centre_outside_gives_top_centre_without_fallback",
                   {QRectF(1040, 100, 40, 40), false, kPointer, kFocused}, std::nullopt},
        AnchorCase{"centre_on_the_right_edge_is_outside", givenOnly(QRectF(1030, 100, 40, 40)),
                   std::nullopt},
        AnchorCase{"centre_on_the_left_edge_is_inside", givenOnly(QRectF(30, 100, 40, 40)),
                   QRectF(-20, 40, 40, 40)},
        AnchorCase{"half_as_tall_is_too_tall", givenOnly(QRectF(100, 100, 40, 400)),
std::nullopt},
        AnchorCase{"just_under_half_is_kept", givenOnly(QRectF(100, 100, 40, 399)),
                   QRectF(50, 40, 40, 399)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChooseAnchor, NoOverlayBoundsMeansNoAnchor) {
  EXPECT_EQ(choosePopoverAnchor(givenOnly(kGiven), std::nullopt), std::nullopt);
}

// ---- the pointer-anchor recorder ----

class PointerAnchorTest : public ::testing::Test {
 protected:
  PointerAnchorTest() : ui(QSize(1000, 800), [this] { return now; }) {
    button = new QPushButton(QStringLiteral("Open"), ui.home);
    button->setGeometry(100, 100, 120, 40);
    field = new QLineEdit(ui.home);
    field->setGeometry(600, 300, 200, 30);
    button->show();
    field->show();
    setTabOrder(button, field);
  }
  static void setTabOrder(QWidget* a, QWidget* b) { QWidget::setTabOrder(a, b); }

  QRectF globalRect(const QWidget* w) const { return *globalBounds(w); }

  microseconds now{1'000'000'000};
  test::UiTestWindow ui;
  QPushButton* button = nullptr;
  QLineEdit* field = nullptr;
};

TEST_F(PointerAnchorTest, RemembersTheClickedControlForLessThanTwoSeconds) {
  drive::click(button);
  EXPECT_EQ(ui.popoverScope->recentPointerAnchor(), globalRect(button));
  now += microseconds(1'999'999);
  EXPECT_EQ(ui.popoverScope->recentPointerAnchor(), globalRect(button));
  now += microseconds(1);
  EXPECT_EQ(ui.popoverScope->recentPointerAnchor(), std::nullopt);
}

TEST_F(PointerAnchorTest, AClickOnAPlainAreaAnchorsAPixelAtThePointer) {
  drive::click(ui.home, QPoint(500, 600));
  const QPointF pointer = QPointF(ui.home->mapToGlobal(QPoint(500, 600)));
  EXPECT_EQ(ui.popoverScope->recentPointerAnchor(),
            QRectF(pointer.x() - 0.5, pointer.y() - 0.5, 1, 1));
}

TEST_F(PointerAnchorTest, AKeyPressForgetsTheClick) {
  drive::click(button);
  drive::key(Qt::Key_Shift);
  EXPECT_EQ(ui.popoverScope->recentPointerAnchor(), std::nullopt);
}

TEST_F(PointerAnchorTest, ADialogOpensEightPixelsBelowTheClickedButton) {
  drive::click(button);
  QPointer<Route> route = pushAppDialog(button, [](QWidget* parent) {
    return new QLabel(QStringLiteral("Are you sure?"), parent);
  });
  auto* frame = route->entry()->findChild<AppDialogFrame*>();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(ui.topLeftInWindow(frame), QPoint(100, 148));
  EXPECT_GE(frame->width(), 280);
  EXPECT_LE(frame->width(), 560);
}

TEST_F(PointerAnchorTest, AButtonNearTheBottomOpensTheDialogAbove) {
  button->move(100, 700);
  drive::click(button);
  QPointer<Route> route = pushAppDialog(button, [](QWidget* parent) {
    auto* label = new QLabel(QStringLiteral("Confirm"), parent);
    label->setMinimumHeight(150);
    return label;
  });
  auto* frame = route->entry()->findChild<AppDialogFrame*>();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(ui.topLeftInWindow(frame).y() + frame->height(), 700 - 8);
}

TEST_F(PointerAnchorTest, AGivenAnchorWinsOverTheRecentClick) {
  drive::click(button);
  AppDialogOptions options;
  options.anchorContext = field;
  QPointer<Route> route = pushAppDialog(
      button, [](QWidget* parent) { return new QLabel(QStringLiteral("Hi"), parent); }, options);
  EXPECT_EQ(ui.topLeftInWindow(route->entry()->findChild<AppDialogFrame*>()),
            QPoint(600, 338));
}

TEST_F(PointerAnchorTest, AKeyPressBetweenClickAndOpenAnchorsToTheFocusedWidget) {
  drive::click(button);
  drive::key(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), field);
  QPointer<Route> route = pushAppDialog(
      button, [](QWidget* parent) { return new QLabel(QStringLiteral("Hi"), parent); });
  EXPECT_EQ(ui.topLeftInWindow(route->entry()->findChild<AppDialogFrame*>()),
            QPoint(600, 338));
}

TEST_F(PointerAnchorTest, AClickOlderThanTwoSecondsFallsBackToTheFocus) {
  drive::click(field);
  drive::click(ui.home);  // a plain area: the recent anchor would be a pixel there
  ASSERT_EQ(QApplication::focusWidget(), field);  // the plain area takes no focus
  now += std::chrono::seconds(2);
  QPointer<Route> route = pushAppDialog(
      ui.home, [](QWidget* parent) { return new QLabel(QStringLiteral("Hi"), parent); });
  EXPECT_EQ(ui.topLeftInWindow(route->entry()->findChild<AppDialogFrame*>()),
            QPoint(600, 338));
}

TEST_F(PointerAnchorTest, AnchorToWindowOpensAtTheTopCentre) {
  drive::click(button);
  AppDialogOptions options;
  options.anchorToWindow = true;
  QPointer<Route> route = pushAppDialog(
      button, [](QWidget* parent) { return new QLabel(QStringLiteral("Hi"), parent); }, options);
  auto* frame = route->entry()->findChild<AppDialogFrame*>();
  EXPECT_EQ(ui.topLeftInWindow(frame), QPoint((1000 - frame->width()) / 2, 24));
}

// ---- closing and results ----

class DialogResultTest : public ::testing::Test {
 protected:
  test::UiTestWindow ui;
};

TEST_F(DialogResultTest, AClickOutsideClosesADismissibleDialogWithNoValue) {
  QCoro::Task<std::optional<int>> shown = showAppDialog<int>(
      ui.home, [](QWidget* parent) { return new QLabel(QStringLiteral("Hi"), parent); });
  QPointer<Route> route = ui.navigator->currentRoute();
  auto* frame = route->entry()->findChild<AppDialogFrame*>();
  drive::click(frame);  // inside: stays
  EXPECT_TRUE(route->isActive());
  clickBesideTheDialog(route, ui.home, QPoint(900, 700));
  EXPECT_TRUE(!route || !route->isActive());  // an ended route may already be gone
  EXPECT_EQ(QCoro::waitFor(shown), std::nullopt);
}

TEST_F(DialogResultTest, ANonDismissibleDialogIgnoresOutsideClicksAndEscape) {
  AppDialogOptions options;
  options.barrierDismissible = false;
  QPointer<Route> route = pushAppDialog(
      ui.home, [](QWidget* parent) { return new QLabel(QStringLiteral("Hi"), parent); }, options);
  clickBesideTheDialog(route, ui.home, QPoint(900, 700));
  drive::key(Qt::Key_Escape);
  EXPECT_TRUE(route->isActive());
}

TEST_F(DialogResultTest, EscapeClosesADismissibleDialog) {
  QPointer<Route> route = pushAppDialog(
      ui.home, [](QWidget* parent) { return new QLineEdit(parent); });
  drive::click(route->entry()->findChild<QLineEdit*>());
  drive::key(Qt::Key_Escape);
  EXPECT_TRUE(!route || !route->isActive());  // an ended route may already be gone
}

TEST_F(DialogResultTest, ClosingGivesTheFocusBackToThePage) {
  auto* field = new QLineEdit(ui.home);
  field->show();
  drive::click(field);
  QPointer<Route> route = pushAppDialog(
      field, [](QWidget* parent) { return new QLineEdit(parent); });
  drive::click(route->entry()->findChild<QLineEdit*>());
  drive::key(Qt::Key_Escape);
  EXPECT_TRUE(!route || !route->isActive());  // an ended route may already be gone
  EXPECT_EQ(QApplication::focusWidget(), field);
}

TEST_F(DialogResultTest, TheContentPopsWithAValue) {
  QCoro::Task<std::optional<int>> shown = showAppDialog<int>(ui.home, [](QWidget* parent) {
    auto* ok = new QPushButton(QStringLiteral("OK"), parent);
    QObject::connect(ok, &QPushButton::clicked, ok, [ok] { Navigator::of(ok).pop(42); });
    return ok;
  });
  drive::click(drive::find(QStringLiteral("OK"), ui.navigator->currentRoute()->entry()));
  EXPECT_EQ(QCoro::waitFor(shown), std::optional<int>(42));
}

TEST_F(DialogResultTest, TabStaysInsideTheDialog) {
  QPointer<Route> route = pushAppDialog(ui.home, [](QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(new QLineEdit(box));
    layout->addWidget(new QLineEdit(box));
    return box;
  });
  const QList<QLineEdit*> fields = route->entry()->findChildren<QLineEdit*>();
  ASSERT_EQ(fields.size(), 2);
  auto* outside = new QLineEdit(ui.home);
  outside->show();
  drive::click(fields[0]);
  for (int i = 0; i < 4; ++i) {
    drive::key(Qt::Key_Tab);
    EXPECT_TRUE(QApplication::focusWidget() == fields[0] || QApplication::focusWidget() == fields[1]);
  }
}

TEST_F(DialogResultTest, ANonRootDialogOpensOnTheNearestNavigator) {
  auto* host = new QWidget;
  auto* layout = new QVBoxLayout(host);
  auto* content = new Navigator(host);
  layout->addWidget(content);
  auto* feature = new QLabel(QStringLiteral("feature"));
  content->pushRoute(feature);
  ui.navigator->pushRoute(host);

  AppDialogOptions options;
  options.useRootNavigator = false;
  pushAppDialog(feature, [](QWidget* p) { return new QLabel(QStringLiteral("Hi"), p); }, options);
  EXPECT_EQ(content->routes().size(), 2);
  pushAppDialog(feature, [](QWidget* p) { return new QLabel(QStringLiteral("Hi"), p); });
  EXPECT_EQ(ui.navigator->routes().size(), 3);
}

TEST_F(DialogResultTest, NoNavigatorIsAProgrammingError) {
  QWidget orphan;
  EXPECT_THROW(pushAppDialog(&orphan, [](QWidget* p) { return new QLabel(p); }), StateError);
}

// ---- modals ----

struct ModalCase {
  const char* name;
  bool scroll;
};

class TallModalTest : public ::testing::TestWithParam<ModalCase> {
 protected:
  TallModalTest() : ui(QSize(1000, 1000)) {}
  test::UiTestWindow ui;
};

TEST_P(TallModalTest, KeepsTheCloseRowVisibleWithinSevenHundredTwentyPixels) {
  AppModalOptions options;
  options.scrollDesktopContent = GetParam().scroll;
  QPointer<Route> route = pushDesktopModal(
      ui.home,
      [](QWidget* parent) {
        auto* tall = new QLabel(QStringLiteral("Terms"), parent);
        tall->setMinimumHeight(1500);
        return tall;
      },
      options);
  auto* frame = route->entry()->findChild<AppDialogFrame*>();
  auto* panel = frame->findChild<DesktopModalPanel*>();
  ASSERT_NE(panel, nullptr);
  test::pumpEvents(20);
  EXPECT_LE(frame->height(), 720);
  EXPECT_GT(frame->height(), 600);

  QPushButton* close = panel->closeButton();
  EXPECT_TRUE(close->isVisible());
  const QRect closeRect(ui.topLeftInWindow(close), close->size());
  const QRect frameRect(ui.topLeftInWindow(frame), frame->size());
  EXPECT_TRUE(frameRect.contains(closeRect)) << closeRect.y() << " in " << frameRect.y();
  EXPECT_GE(close->height(), 48);

  auto* scroll = frame->findChild<QScrollArea*>();
  EXPECT_EQ(scroll != nullptr, GetParam().scroll);
  if (scroll) {
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  }

  drive::click(close);
  EXPECT_TRUE(!route || !route->isActive());  // an ended route may already be gone
}

INSTANTIATE_TEST_SUITE_P(Modes, TallModalTest,
                         ::testing::Values(ModalCase{"scrolling", true},
                                           ModalCase{"shrinking", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DialogFrame, PaintsTheThemesDialogSurface) {
  test::UiTestWindow ui;
  ThemeController theme(Brightness::dark, 0);
  theme.provide(ui.window.get());
  QPointer<Route> route = pushAppDialog(
      ui.home, [](QWidget* parent) { return new QLabel(QStringLiteral("Body"), parent); });
  auto* frame = route->entry()->findChild<AppDialogFrame*>();
  EXPECT_EQ(dialogColors(frame).surface, theme.darkTheme().components.dialog.background);
  const QImage image = frame->grab().toImage();
  EXPECT_EQ(image.pixelColor(image.width() / 2, 4).rgb(),
            theme.darkTheme().components.dialog.background.rgb());
  // The corners are rounded away.
  EXPECT_LT(image.pixelColor(1, 1).alpha(), 255);
}

TEST(Modal, TheCloseButtonSpeaksTheWindowsLanguage) {
  test::UiTestWindow ui;
  auto* scope = new AppStringsScope(ui.window.get(), chineseStrings);
  QPointer<Route> route = pushDesktopModal(
      ui.home, [](QWidget* parent) { return new QLabel(QStringLiteral("Body"), parent); });
  auto* panel = route->entry()->findChild<DesktopModalPanel*>();
  EXPECT_EQ(panel->closeButton()->text(), QStringLiteral("关闭"));
  scope->setStrings(englishStrings);
  EXPECT_TRUE(test::waitUntil([&] { return panel->closeButton()->text() == "Close"; }));
}

// Content that words itself in the window's language, long in English and short in Chinese.
class WordedBody : public QLabel {
 public:
  explicit WordedBody(QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    retext();
  }

 protected:
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retext();
  }

 private:
  void retext() {
    setText(strings(this).isChinese() ? QStringLiteral("短")
                                      : QStringLiteral("A body long enough to wrap over several lines of the box, and then "
                                                       "some more of it, so that it needs a good deal of height to be read."));
  }
};

class LiveModalTest : public ::testing::TestWithParam<ModalCase> {};

// A live switch that rewords the content: the box takes the size a modal opened afresh in that
// language has, smaller and larger again, and stays beside what opened it.
TEST_P(LiveModalTest, FollowsItsContentsSizeOnALiveChange) {
  test::UiTestWindow ui;
  auto* scope = new AppStringsScope(ui.window.get(), englishStrings);
  auto* button = new QPushButton(QStringLiteral("Share"), ui.home);
  button->setGeometry(40, 60, 100, 40);
  button->show();
  AppModalOptions options;
  options.scrollDesktopContent = GetParam().scroll;
  const auto open = [&]() -> QPointer<Route> {
    drive::click(button);
    QPointer<Route> route = pushDesktopModal(button, [](QWidget* parent) { return new WordedBody(parent); }, options);
    drive::comeToRest(route->entry()->findChild<AppDialogFrame*>());
    return route;
  };
  const auto frameOf = [](Route* route) { return route->entry()->findChild<AppDialogFrame*>(); };
  QPointer<Route> route;
  const auto closeIt = [&] {
    drive::click(route->entry()->findChild<DesktopModalPanel*>()->closeButton());
    ASSERT_TRUE(test::waitUntil([&] { return !route || !route->isActive(); }));
  };
  scope->setStrings(chineseStrings);
  route = open();
  const QSize chinese = frameOf(route)->size();
  closeIt();
  scope->setStrings(englishStrings);
  route = open();
  AppDialogFrame* frame = frameOf(route);
  const QSize english = frame->size();
  ASSERT_GT(english.height(), chinese.height());
  scope->setStrings(chineseStrings);
  EXPECT_TRUE(test::waitUntil([&] { return frame->size() == chinese; }))
      << frame->width() << "x" << frame->height() << ", fresh " << chinese.width() << "x" << chinese.height();
  EXPECT_EQ(ui.topLeftInWindow(frame), QPoint(40, 108));
  scope->setStrings(englishStrings);
  EXPECT_TRUE(test::waitUntil([&] { return frame->size() == english; }))
      << frame->width() << "x" << frame->height() << ", fresh " << english.width() << "x" << english.height();
  EXPECT_EQ(ui.topLeftInWindow(frame), QPoint(40, 108));
  closeIt();
}

INSTANTIATE_TEST_SUITE_P(Modes, LiveModalTest,
                         ::testing::Values(ModalCase{"scrolling", true}, ModalCase{"shrinking", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Modal, OpensBesideTheClickedButtonAndHonoursItsConstraints) {
  test::UiTestWindow ui;
  auto* button = new QPushButton(QStringLiteral("Share"), ui.home);
  button->setGeometry(40, 60, 100, 40);
  button->show();
  drive::click(button);
  AppModalOptions options;
  options.desktopConstraints = DialogConstraints{280, 320, 0, 360};
  QPointer<Route> route = pushDesktopModal(
      button,
      [](QWidget* parent) {
        auto* body = new QLabel(QStringLiteral("Poster"), parent);
        body->setMinimumSize(600, 600);
        return body;
      },
      options);
  auto* frame = route->entry()->findChild<AppDialogFrame*>();
  test::pumpEvents(20);
  EXPECT_EQ(ui.topLeftInWindow(frame), QPoint(40, 108));
  EXPECT_LE(frame->width(), 320);
  EXPECT_LE(frame->height(), 360);
}

}  // namespace
}  // namespace vorlix
