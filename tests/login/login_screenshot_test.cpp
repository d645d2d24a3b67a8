// Pictures of the sign-in page (idle, with an error, waiting for the browser), the registration
// page and its verify-email state, for a person to look at after a run.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include "app/core/text/app_strings.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/auth/auth_text_field.h"
#include "app/features/auth/login_page.h"
#include "app/features/auth/register_page.h"
#include "tests/login/login_fixture.h"

namespace vorlix::test {
namespace {

struct ScreenshotCase {
  const char* name;
  Brightness brightness;
  bool chinese;
};

class LoginScreenshot : public SignInFixture, public ::testing::WithParamInterface<ScreenshotCase> {};

TEST_P(LoginScreenshot, SignInAndRegistration) {
  const ScreenshotCase& c = GetParam();
  ThemeController theme(c.brightness, 0);
  theme.install(qApp);
  theme.provide(window.get());
  if (c.chinese) new AppStringsScope(window.get(), chineseStrings);
  const QDir dir = artifactsDir(QStringLiteral("login"));
  const QString suffix = QString::fromLatin1(c.name);
  const auto shoot = [&](const char* name) {
    pumpEvents(40);
    EXPECT_TRUE(window->grab().save(dir.filePath(QStringLiteral("%1_%2.png").arg(QLatin1String(name), suffix))));
  };

  auto* login = new LoginPage(*controller, *api, captcha.function(), versionInfo);
  navigator->pushRoute(login);
  shoot("login");
  type(login->emailField()->lineEdit(), "demo@vorlix.local");
  type(login->passwordField()->lineEdit(), "wrong");
  press(login->loginButton());
  shoot("login_invalid");
  type(login->passwordField()->lineEdit(), "-password");
  press(login->loginButton());
  ASSERT_TRUE(waitUntil([&] { return login->errorNotice() != nullptr; }));
  shoot("login_error");
  press(login->quickLoginButton(QuickLoginProvider::github));
  ASSERT_TRUE(waitUntil([&] { return login->isAwaitingQuickLoginReturn(); }));
  shoot("login_browser");

  platform.state().signupRequiresConfirmation = true;
  auto* registration = new RegisterPage(*controller, *api, captcha.function());
  navigator->pushRoute(registration);
  shoot("register");
  type(registration->emailField()->lineEdit(), "new.person@example.com");
  type(registration->passwordField()->lineEdit(), "secret-pass");
  type(registration->confirmField()->lineEdit(), "secret-pass");
  press(registration->submitButton());
  ASSERT_TRUE(waitUntil([&] { return registration->isAwaitingEmailVerification(); }));
  shoot("register_verify");
  theme.uninstall();
}

INSTANTIATE_TEST_SUITE_P(Looks, LoginScreenshot,
                         ::testing::Values(ScreenshotCase{"light", Brightness::light, false},
                                           ScreenshotCase{"dark_zh", Brightness::dark, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorlix::test
