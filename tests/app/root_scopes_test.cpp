#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "app/features/notifications/task_notification_controller.h"
#include "app/text_scale_boundary.h"

namespace vorlix {
namespace {

TEST(TextScaleBoundaryTest, ClampsAtOnePointTwo) {
  const struct {
    double system;
    double effective;
  } cases[] = {{1.5, 1.2}, {0.9, 0.9}, {1.2, 1.2}, {-1.0, 0.0}, {std::nan(""), 1.0}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(DrevikTextScaleBoundary::clampTextScale(c.system), c.effective) << c.system;
  }
  auto* label = new QLabel("text");
  const double nominal = QApplication::font().pointSizeF();
  DrevikTextScaleBoundary boundary(label, [] { return 1.5; });
  EXPECT_DOUBLE_EQ(DrevikTextScaleBoundary::textScaleOf(label), 1.2);
  EXPECT_NEAR(label->font().pointSizeF(), nominal * 1.2, 0.01);
  DrevikTextScaleBoundary smaller(new QLabel("t"), [] { return 0.9; });
  EXPECT_DOUBLE_EQ(smaller.textScaleFactor(), 0.9);
  QLabel outside;
  EXPECT_DOUBLE_EQ(DrevikTextScaleBoundary::textScaleOf(&outside), 1.0);
}

TEST(TaskNotificationsScopeTest, FindsNoController) {
  auto* child = new QLabel("page");
  TaskNotificationsScope scope(child);
  EXPECT_EQ(TaskNotificationsScope::of(child), nullptr);
  EXPECT_EQ(TaskNotificationsScope::of(&scope), nullptr);
}

}  // namespace
}  // namespace vorlix
