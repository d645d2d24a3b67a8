#include "app/core/text/app_strings.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <memory>

#include "app/core/errors.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

// A small screen as screens are written: it reads its texts when built and again on a
// language change; the error it keeps in its state was made once and stays as it was.
class LoginPanel : public QWidget {
 public:
  explicit LoginPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    title_ = new QLabel(this);
    hint_ = new QLabel(this);
    error_ = new QLabel(this);
    layout->addWidget(title_);
    layout->addWidget(hint_);
    layout->addWidget(error_);
    storedError_ = strings(this).loginFailed;
    retranslate();
  }

  QLabel* title() const { return title_; }
  QLabel* hint() const { return hint_; }
  QLabel* error() const { return error_; }
  int languageChanges() const { return languageChanges_; }

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::LanguageChange) {
      ++languageChanges_;
      retranslate();
    }
    QWidget::changeEvent(event);
  }

 private:
  void retranslate() {
    title_->setText(strings(this).loginLabel);
    hint_->setText(pickText(this, u"Forgot password?", u"忘记密码？"));
    error_->setText(storedError_);
  }

  QLabel* title_;
  QLabel* hint_;
  QLabel* error_;
  QString storedError_;
  int languageChanges_ = 0;
};

TEST(AppStringsScopeTest, WithoutScopeWidgetsReadEnglish) {
  QWidget window;
  LoginPanel panel(&window);
  EXPECT_EQ(&strings(&panel), &englishStrings);
  EXPECT_EQ(&strings(nullptr), &englishStrings);
  EXPECT_EQ(AppStringsScope::maybeOf(&panel), nullptr);
  EXPECT_THROW(AppStringsScope::of(&panel), StateError);
  EXPECT_EQ(panel.title()->text(), QStringLiteral("Login"));
  EXPECT_EQ(panel.hint()->text(), QStringLiteral("Forgot password?"));
}

TEST(AppStringsScopeTest, NearestScopeWins) {
  QWidget window;
  new AppStringsScope(&window, englishStrings);
  auto* section = new QWidget(&window);
  new AppStringsScope(section, chineseStrings);
  auto* inner = new QWidget(section);

  EXPECT_EQ(&strings(&window), &englishStrings);
  EXPECT_EQ(&strings(section), &chineseStrings);
  EXPECT_EQ(&strings(inner), &chineseStrings);
  EXPECT_EQ(&AppStringsScope::of(inner), &chineseStrings);
}

TEST(AppStringsScopeTest, SwitchingShowsTheNewLanguageWithoutRebuilding) {
  QWidget window;
  auto* scope = new AppStringsScope(&window, englishStrings);
  auto* panel = new LoginPanel(&window);
  // A popup window opened from the panel is its child and follows too.
  auto* popup = new LoginPanel(panel);
  popup->setWindowFlag(Qt::Popup);
  window.show();
  popup->show();
  QSignalSpy changed(scope, &AppStringsScope::stringsChanged);

  ASSERT_EQ(panel->title()->text(), QStringLiteral("Login"));
  QLabel* const title = panel->title();

  scope->setStrings(chineseStrings);
  EXPECT_EQ(changed.count(), 1);
  ASSERT_TRUE(test::waitUntil([&] { return panel->title()->text() == QStringLiteral("登录"); }));
  EXPECT_EQ(panel->title(), title) << "the label is the same widget, updated in place";
  EXPECT_EQ(panel->hint()->text(), QStringLiteral("忘记密码？"));
  EXPECT_EQ(popup->title()->text(), QStringLiteral("登录"));
  // Made before the switch, kept in the screen's state: keeps its language.
  EXPECT_EQ(panel->error()->text(), QStringLiteral("Login failed. Please try again."));
  EXPECT_EQ(panel->languageChanges(), 1);

  // Choosing the language already shown notifies nobody.
  scope->setStrings(chineseStrings);
  test::pumpEvents(50);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(panel->languageChanges(), 1);
  EXPECT_EQ(popup->languageChanges(), 1);

  scope->setStrings(englishStrings);
  EXPECT_EQ(changed.count(), 2);
  ASSERT_TRUE(test::waitUntil([&] { return panel->title()->text() == QStringLiteral("Login"); }));
  EXPECT_EQ(panel->hint()->text(), QStringLiteral("Forgot password?"));
}

TEST(AppStringsScopeTest, QuickSwitchesReachScreensOnceWithTheLastTable) {
  QWidget window;
  auto* scope = new AppStringsScope(&window, englishStrings);
  auto* panel = new LoginPanel(&window);
  scope->setStrings(chineseStrings);
  scope->setStrings(englishStrings);
  scope->setStrings(chineseStrings);
  test::pumpEvents(50);
  EXPECT_EQ(panel->title()->text(), QStringLiteral("登录"));
  EXPECT_EQ(panel->languageChanges(), 1);
}

// Records, while it is torn down, which table it would read.
class ReaderOnTeardown : public QWidget {
 public:
  ReaderOnTeardown(QWidget* parent, const AppStrings** seen) : QWidget(parent), seen_(seen) {}
  ~ReaderOnTeardown() override { *seen_ = &strings(this); }

 private:
  const AppStrings** seen_;
};

TEST(AppStringsScopeTest, ScreensTornDownWithTheHostNeverReadAGoneScope) {
  const AppStrings* seen = nullptr;
  auto* window = new QWidget;
  new AppStringsScope(window, chineseStrings);
  new ReaderOnTeardown(window, &seen);
  delete window;
  EXPECT_EQ(seen, &englishStrings);
}

TEST(AppStringsScopeTest, RemovedScopeLeavesTheOuterOne) {
  QWidget window;
  new AppStringsScope(&window, chineseStrings);
  auto* section = new QWidget(&window);
  auto* inner = new AppStringsScope(section, englishStrings);
  ASSERT_EQ(&strings(section), &englishStrings);
  delete inner;
  EXPECT_EQ(&strings(section), &chineseStrings);
}

}  // namespace
}  // namespace vorlix
