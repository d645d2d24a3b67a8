#include "app/core/theme/app_toast.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "app/core/theme/theme_controller.h"
#include "app/platform/motion.h"
#include "app/platform/navigator.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"
#include "tests/ui/ui_test_window.h"

namespace vorlix {
namespace {

using namespace std::chrono_literals;

class AppToastTest : public ::testing::Test {
 protected:
  AppToastTest() {
    AppToast::setTimings({600ms, 0ms});
    setAnimationsDisabledOverride(true);
  }
  ~AppToastTest() override {
    AppToast::hide();
    AppToast::setTimings({});
    setAnimationsDisabledOverride(std::nullopt);
  }

  static QWidget* card() {
    QWidget* view = AppToast::current();
    return view ? view->findChild<QWidget*>(QString::fromLatin1(AppToast::kCardName)) : nullptr;
  }

  test::UiTestWindow ui;
};

TEST_F(AppToastTest, ShowsTheTrimmedMessageAtTheTopCentreOfTheNearestOverlay) {
  // A page inside a content pane: the toast centres over the pane, not the window.
  auto* shell = new QWidget;
  auto* row = new QHBoxLayout(shell);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new QLabel(QStringLiteral("rail")));
  auto* content = new Navigator(shell);
  content->setFixedWidth(600);
  row->addWidget(content);
  auto* page = new QLabel(QStringLiteral("page"));
  content->pushRoute(page);
  ui.navigator->pushRoute(shell);
  test::pumpEvents(10);

  AppToast::show(page, QStringLiteral("  Report submitted for safety review.\n "),
                 AppToastTone::success);
  QWidget* view = AppToast::current();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->parentWidget(), content);
  EXPECT_TRUE(content->overlay()->contains(view));
  EXPECT_EQ(view->accessibleName(), QStringLiteral("Report submitted for safety review."));
  ASSERT_NE(card(), nullptr);
  EXPECT_TRUE(card()->isVisible());
  EXPECT_EQ(card()->geometry().center().x(), content->rect().center().x());
  EXPECT_EQ(card()->y(), 4);
  EXPECT_LE(card()->width(), 560);
}

TEST_F(AppToastTest, ABlankMessageOrNoOverlayKeepsTheCurrentToast) {
  AppToast::show(ui.home, QStringLiteral("Saved"));
  QPointer<QWidget> first = AppToast::current();
  ASSERT_TRUE(first);

  AppToast::show(ui.home, QStringLiteral(" \t\n\u3000"));
  EXPECT_EQ(AppToast::current(), first.data());

  QWidget outside;
  AppToast::show(&outside, QStringLiteral("Nowhere"));
  EXPECT_EQ(AppToast::current(), first.data());
  EXPECT_TRUE(first->isVisible());
}

TEST_F(AppToastTest, ASecondToastReplacesTheFirstAtOnceAndStaysItsFullTime) {
  QElapsedTimer clock;
  clock.start();
  AppToast::show(ui.home, QStringLiteral("First"));
  QPointer<QWidget> first = AppToast::current();
  test::pumpEvents(300);

  AppToast::show(ui.home, QStringLiteral("Second"), AppToastTone::error);
  const qint64 secondStart = clock.elapsed();
  QPointer<QWidget> second = AppToast::current();
  EXPECT_NE(second.data(), first.data());
  EXPECT_TRUE(first.isNull() || !first->isVisible());  // gone at once, no exit animation
  EXPECT_EQ(ui.navigator->overlay()->entries().size(), 1);

  // Past the first toast's own 600 ms: its timer must not take the second one away.
  test::pumpEvents(400);
  if (clock.elapsed() - secondStart < 550) {
    EXPECT_EQ(AppToast::current(), second.data());
    EXPECT_TRUE(second->isVisible());
  }
  EXPECT_TRUE(test::waitUntil([&] { return AppToast::current() == nullptr; }, 3000));
  EXPECT_GE(clock.elapsed() - secondStart, 540);
  EXPECT_TRUE(test::waitUntil([&] { return second.isNull(); }));
}

TEST_F(AppToastTest, AClickOnAButtonUnderTheToastReachesTheButton) {
  auto* button = new QPushButton(QStringLiteral("Under"), ui.home);
  button->setGeometry(440, 0, 120, 40);
  button->show();
  QSignalSpy clicked(button, &QPushButton::clicked);

  AppToast::show(ui.home, QStringLiteral("Over the button"));
  ASSERT_NE(card(), nullptr);
  const QPoint point = button->rect().center();
  ASSERT_TRUE(card()->geometry().contains(button->mapTo(ui.navigator, point)));

  test::drive::click(button, point);  // the toast lies over the point but lets the press through
  EXPECT_EQ(clicked.size(), 1);
}

TEST_F(AppToastTest, LongMessagesStopAtFourLinesAndWrapInsideTheMaximumWidth) {
  const auto heightFor = [this](const QString& message) {
    AppToast::show(ui.home, message);
    return card()->height();
  };
  const int three = heightFor(QStringLiteral("one\ntwo\nthree"));
  const int four = heightFor(QStringLiteral("one\ntwo\nthree\nfour"));
  const int ten = heightFor(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10"));
  EXPECT_GT(four, three);
  EXPECT_EQ(ten, four);

  const int oneLine = heightFor(QStringLiteral("short"));
  const int wrapped = heightFor(QString(QStringLiteral("word ")).repeated(40));
  EXPECT_LE(card()->width(), 560);
  EXPECT_GT(wrapped, oneLine);
}

TEST_F(AppToastTest, TheEntranceSlidesInUnlessAnimationsAreDisabled) {
  AppToast::setTimings({600ms, 160ms});
  AppToast::show(ui.home, QStringLiteral("Still"));
  EXPECT_DOUBLE_EQ(card()->property("progress").toDouble(), 1.0);
  EXPECT_EQ(card()->y(), 4);

  setAnimationsDisabledOverride(false);
  AppToast::show(ui.home, QStringLiteral("Moving"));
  EXPECT_LT(card()->property("progress").toDouble(), 0.5);
  EXPECT_LT(card()->y(), 4);
  EXPECT_TRUE(test::waitUntil([&] { return card()->property("progress").toDouble() == 1.0; }));
  EXPECT_EQ(card()->y(), 4);
}

TEST_F(AppToastTest, AToastWhoseOverlayIsGoneIsForgotten) {
  auto content = std::make_unique<Navigator>();
  auto* page = new QLabel(QStringLiteral("page"));
  content->pushRoute(page);
  AppToast::show(page, QStringLiteral("Soon orphaned"));
  EXPECT_NE(AppToast::current(), nullptr);
  content.reset();
  EXPECT_EQ(AppToast::current(), nullptr);
  AppToast::hide();
  AppToast::show(ui.home, QStringLiteral("Next"));
  EXPECT_NE(AppToast::current(), nullptr);
}

TEST_F(AppToastTest, TonesTakeTheThemesToastRoles) {
  ThemeController theme(Brightness::dark, 0);
  theme.provide(ui.window.get());
  const ColorRoles& roles = theme.darkTheme().colors;
  struct Case {
    AppToastTone tone;
    ToastToneColors expected;
  };
  for (const Case& c : {Case{AppToastTone::info, roles.toastInfo()},
                        Case{AppToastTone::success, roles.toastSuccess()},
                        Case{AppToastTone::error, roles.toastError()}}) {
    AppToast::show(ui.home, toString(c.tone), c.tone);
    const AppToastColors colors = appToastColors(c.tone, card());
    EXPECT_EQ(colors.card, c.expected.card) << toString(c.tone).toStdString();
    EXPECT_EQ(colors.text, c.expected.text) << toString(c.tone).toStdString();
    EXPECT_EQ(colors.icon, c.expected.icon) << toString(c.tone).toStdString();
  }
  EXPECT_NE(roles.toastInfo().card, theme.lightTheme().colors.toastInfo().card);
}

TEST(AppToastTone, TextForm) {
  EXPECT_EQ(toString(AppToastTone::info), QStringLiteral("AppToastTone.info"));
  EXPECT_EQ(toString(AppToastTone::success), QStringLiteral("AppToastTone.success"));
  EXPECT_EQ(toString(AppToastTone::error), QStringLiteral("AppToastTone.error"));
}

}  // namespace
}  // namespace vorlix
