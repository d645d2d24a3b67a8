#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>

#include "app/core/text/app_strings.h"
#include "app/platform/app_dialog.h"
#include "app/platform/navigator.h"

namespace vorlix {
namespace {

// Content is built inside the navigator, so it reads the app's scopes while it is made.
TEST(DialogScopeTest, ContentSeesTheStringsScopeWhileBuilt) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* navigator = new Navigator(&window);
  layout->addWidget(navigator);
  AppStringsScope scope(&window, chineseStrings);
  auto* page = new QWidget;
  navigator->pushRoute(page);
  window.resize(600, 400);
  window.show();
  const AppStrings* seen = nullptr;
  pushAppDialog(page, [&](QWidget* parent) -> QWidget* {
    seen = &strings(parent);
    return new QLabel(strings(parent).close, parent);
  });
  EXPECT_EQ(seen, &chineseStrings);
}

}  // namespace
}  // namespace vorlix
