#include "app/platform/app_snack_bar.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/theme/theme_controller.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

using namespace std::chrono_literals;

class AppSnackBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theme.install(qApp);
    window = std::make_unique<QWidget>();
    window->resize(800, 600);
    theme.provide(window.get());
    auto* layout = new QVBoxLayout(window.get());
    page = new QWidget;
    AppSnackBar::markHost(page);
    inner = new QWidget(page);
    layout->addWidget(page);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override {
    AppSnackBar::dismiss();
    window.reset();
    theme.uninstall();
  }

  ThemeController theme{Brightness::light, 0};
  std::unique_ptr<QWidget> window;
  QWidget* page = nullptr;
  QWidget* inner = nullptr;
};

TEST_F(AppSnackBarTest, ALineAtTheBottomOfTheHostingPageForItsDuration) {
  ASSERT_TRUE(AppSnackBar::show(inner, QStringLiteral("  Saved elsewhere  "), 60ms));
  QPointer<AppSnackBar> bar = AppSnackBar::current();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->parentWidget(), page);
  EXPECT_EQ(bar->message(), QStringLiteral("Saved elsewhere"));
  EXPECT_EQ(bar->duration(), 60ms);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->geometry().bottom(), page->height() - 16 - 1);
  EXPECT_EQ(bar->geometry().center().x(), page->rect().center().x());
  ASSERT_TRUE(test::waitUntil([&] { return bar.isNull(); }));
  EXPECT_EQ(AppSnackBar::current(), nullptr);
}

TEST_F(AppSnackBarTest, OneAtATime) {
  ASSERT_TRUE(AppSnackBar::show(inner, QStringLiteral("First"), 10s));
  QPointer<AppSnackBar> first = AppSnackBar::current();
  ASSERT_TRUE(AppSnackBar::show(inner, QStringLiteral("Second"), 10s));
  EXPECT_FALSE(first && first->isVisible());
  EXPECT_EQ(AppSnackBar::current()->message(), QStringLiteral("Second"));
  ASSERT_TRUE(test::waitUntil([&] { return first.isNull(); }));
}

TEST_F(AppSnackBarTest, NothingForABlankMessageOrAHiddenContext) {
  EXPECT_FALSE(AppSnackBar::show(inner, QStringLiteral("   "), 1s));
  QWidget hidden;
  EXPECT_FALSE(AppSnackBar::show(&hidden, QStringLiteral("Hi"), 1s));
  EXPECT_EQ(AppSnackBar::current(), nullptr);
}

TEST_F(AppSnackBarTest, WithoutAHostTheWindowHoldsIt) {
  auto* plain = new QWidget;
  window->layout()->addWidget(plain);
  ASSERT_TRUE(test::waitUntil([plain] { return plain->isVisible(); }));
  ASSERT_TRUE(AppSnackBar::show(plain, QStringLiteral("Hi"), 1s));
  EXPECT_EQ(AppSnackBar::current()->parentWidget(), window.get());
}

}  // namespace
}  // namespace vorlix
