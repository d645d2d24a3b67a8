#include "app/features/auth/login_page.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QUrlQuery>

#include "app/core/text/app_strings.h"
#include "app/features/auth/auth_chrome.h"
#include "app/features/auth/auth_text_field.h"
#include "app/features/auth/register_page.h"
#include "app/features/legal/ai_sharing.h"
#include "tests/login/login_fixture.h"
#include "tests/standin/http_exchange.h"

namespace vorlix {
namespace {

using test::kDemoEmail;
using test::kDemoPassword;
using test::StandInFault;

class LoginPageTest : public test::SignInFixture {
 protected:
  LoginPage* openLoginPage() {
    auto* page = new LoginPage(*controller, *api, captcha.function(), versionInfo);
    navigator->pushRoute(page);
    test::pumpEvents(10);
    return page;
  }

  void fill(LoginPage* page, const QString& email, const QString& password) {
    type(page->emailField()->lineEdit(), email);
    type(page->passwordField()->lineEdit(), password);
  }

  // Fills the form, clicks Login and waits until the attempt has ended (or the page left).
  void signInThroughPage(LoginPage* page, const QString& email, const QString& password) {
    QPointer<LoginPage> guard(page);
    fill(page, email, password);
    press(page->loginButton());
    ASSERT_TRUE(test::waitUntil([&] { return !guard || !guard->isSubmitting(); }, 10000));
  }

  bool backAtHome() const { return navigator->routes().size() == 1 && navigator->currentRoute()->entry() == home; }

  // What a browser does with the provider page the app opened: the provider approves and the
  // platform's callback page names the app link, which the host forwards to the app.
  void approveInBrowser(const QUrl& opened) {
    QNetworkAccessManager browser;
    const test::HttpResult page = test::exchange(browser, "GET", opened);
    ASSERT_EQ(page.status, 302) << page.body.toStdString();
    const auto grant = platform.state().completeAuthorization(kDemoEmail);
    ASSERT_TRUE(grant.has_value());
    const test::HttpResult callback = test::exchange(browser, "GET", grant->callbackUrl);
    ASSERT_EQ(callback.status, 302);
    links.deliver(QString::fromUtf8(callback.header("Location")));
  }
};

// The eye the password field shows for its visibility action.
QToolButton* visibilityButton(AuthTextField* field) {
  for (QToolButton* button : field->lineEdit()->findChildren<QToolButton*>()) {
    if (button->defaultAction() == field->visibilityAction()) return button;
  }
  return nullptr;
}

struct FormCase {
  const char* name;
  const char* email;
  const char* password;
  const char* emailError;
  const char* passwordError;
};

class LoginFormTest : public LoginPageTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(LoginFormTest, ValidatesBeforeSendingAnything) {
  const FormCase& c = GetParam();
  LoginPage* page = openLoginPage();
  fill(page, QString::fromUtf8(c.email), QString::fromUtf8(c.password));
  press(page->loginButton());
  test::pumpEvents(150);
  EXPECT_EQ(page->emailField()->errorText(), QString::fromUtf8(c.emailError));
  EXPECT_EQ(page->passwordField()->errorText(), QString::fromUtf8(c.passwordError));
  const bool valid = !*c.emailError && !*c.passwordError;
  if (valid) {
    // A valid form asks for the captcha switch first; these cases then sign in or are refused.
    ASSERT_TRUE(test::waitUntil([&] { return platform.server().countOf("GET", "/api/platform/auth-config") == 1; }));
  } else {
    EXPECT_EQ(platform.server().countOf("GET", "/api/platform/auth-config"), 0);
    EXPECT_EQ(signInRequests(), 0);
    EXPECT_FALSE(page->isSubmitting());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginFormTest,
    ::testing::Values(FormCase{"sevenCharacters", "demo@vorlix.local", "1234567", "", "Enter at least 8 characters."},
                      FormCase{"noAt", "demo.vorlix.local", "12345678", "Enter a valid email.", ""},
                      FormCase{"blankEmail", "   ", "1234567", "Enter a valid email.", "Enter at least 8 characters."},
                      FormCase{"blanksAroundEmail", "  demo@vorlix.local  ", "12345678", "", ""},
                      FormCase{"eightBlanks", "demo@vorlix.local", "        ", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginPageTest, PasswordSignInSignsInLoadsTheProfileAndReturnsToTheFirstRoute) {
  auto* register_ = new QLabel("above");  // a page between the first route and the sign-in page
  navigator->pushRoute(register_);
  LoginPage* page = openLoginPage();
  EXPECT_EQ(page->chrome()->title(), "Command access");
  EXPECT_TRUE(page->chrome()->isBackButtonShown());
  signInThroughPage(page, QStringLiteral("  ") + kDemoEmail, kDemoPassword);
  ASSERT_TRUE(test::waitUntil([&] { return backAtHome(); }));
  ASSERT_TRUE(controller->user().has_value());
  EXPECT_EQ(controller->user()->id, demo->id);
  EXPECT_TRUE(controller->personalOrgId().has_value());  // the profile was loaded
  EXPECT_EQ(captcha.calls, 0);
  EXPECT_EQ(signInRequests(), 1);
  EXPECT_EQ(platform.server().countOf("GET", "/api/platform/auth-config"), 1);
}

TEST_F(LoginPageTest, AWrongPasswordShowsTheServicesMessageAndKeepsTheForm) {
  LoginPage* page = openLoginPage();
  signInThroughPage(page, kDemoEmail, "not-the-password");
  ASSERT_NE(page->errorNotice(), nullptr);
  EXPECT_EQ(page->errorNotice()->message(), "Invalid login credentials");
  EXPECT_EQ(page->emailField()->text(), kDemoEmail);
  EXPECT_EQ(page->passwordField()->text(), "not-the-password");
  EXPECT_TRUE(page->loginButton()->isEnabled());
  EXPECT_FALSE(controller->user().has_value());
  EXPECT_EQ(navigator->currentRoute()->entry(), page);

  // Typing clears the error.
  type(page->passwordField()->lineEdit(), "x");
  EXPECT_EQ(page->errorNotice(), nullptr);
}

TEST_F(LoginPageTest, CaptchaOnWithoutATokenStopsBeforeSigningIn) {
  setCaptchaConfig(R"({"captcha":{"enabled":true,"provider":"turnstile"}})");
  captcha.answers = {QStringLiteral("   ")};
  LoginPage* page = openLoginPage();
  signInThroughPage(page, kDemoEmail, kDemoPassword);
  ASSERT_NE(page->errorNotice(), nullptr);
  EXPECT_EQ(page->errorNotice()->message(), "Captcha verification is required before login can continue.");
  EXPECT_EQ(captcha.calls, 1);
  EXPECT_EQ(signInRequests(), 0);
  EXPECT_FALSE(controller->user().has_value());
}

struct ConfigCase {
  const char* name;
  const char* body;
  int status;
};

class CaptchaOffTest : public LoginPageTest, public ::testing::WithParamInterface<ConfigCase> {};

// Only exactly {"enabled": true, "provider": "turnstile"} switches the captcha on.
TEST_P(CaptchaOffTest, SignsInWithoutAskingForACaptcha) {
  setCaptchaConfig(GetParam().body);
  pages().authConfigStatus = GetParam().status;
  LoginPage* page = openLoginPage();
  signInThroughPage(page, kDemoEmail, kDemoPassword);
  ASSERT_TRUE(test::waitUntil([&] { return backAtHome(); }));
  EXPECT_EQ(captcha.calls, 0);
  const test::StandInRequest* sent = platform.server().lastRequest("POST", "/auth/v1/token");
  ASSERT_NE(sent, nullptr);
  EXPECT_FALSE(sent->json.contains("gotrue_meta_security") &&
               sent->json["gotrue_meta_security"].value("captcha_token", std::string()).size() > 0);
}

INSTANTIATE_TEST_SUITE_P(
    Configs, CaptchaOffTest,
    ::testing::Values(ConfigCase{"otherProvider", R"({"captcha":{"enabled":true,"provider":"hcaptcha"}})", 200},
                      ConfigCase{"providerCase", R"({"captcha":{"enabled":true,"provider":"Turnstile"}})", 200},
                      ConfigCase{"enabledAsText", R"({"captcha":{"enabled":"true","provider":"turnstile"}})", 200},
                      ConfigCase{"enabledAsNumber", R"({"captcha":{"enabled":1,"provider":"turnstile"}})", 200},
                      ConfigCase{"disabled", R"({"captcha":{"enabled":false,"provider":"turnstile"}})", 200},
                      ConfigCase{"noCaptcha", R"({})", 200},
                      ConfigCase{"serverError", R"({"captcha":{"enabled":true,"provider":"turnstile"}})", 500}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginPageTest, ARejectedCaptchaGetsOneMoreTokenAndNoMore) {
  setCaptchaConfig(R"({"captcha":{"enabled":true,"provider":"turnstile"}})");
  platform.state().captchaRequired = true;
  platform.state().expectedCaptchaToken = "good-token";

  captcha.answers = {QStringLiteral("stale-token"), QStringLiteral(" good-token ")};
  LoginPage* page = openLoginPage();
  signInThroughPage(page, kDemoEmail, kDemoPassword);
  ASSERT_TRUE(test::waitUntil([&] { return backAtHome(); }));
  EXPECT_EQ(captcha.calls, 2);
  EXPECT_EQ(signInRequests(), 2);
  const test::StandInRequest* sent = platform.server().lastRequest("POST", "/auth/v1/token");
  EXPECT_EQ(sent->json["gotrue_meta_security"]["captcha_token"], "good-token");
}

TEST_F(LoginPageTest, ASecondCaptchaRejectionEndsWithTheServicesMessage) {
  setCaptchaConfig(R"({"captcha":{"enabled":true,"provider":"turnstile"}})");
  platform.state().captchaRequired = true;
  platform.state().expectedCaptchaToken = "good-token";
  captcha.answers = {QStringLiteral("stale-1"), QStringLiteral("stale-2"), QStringLiteral("good-token")};
  LoginPage* page = openLoginPage();
  signInThroughPage(page, kDemoEmail, kDemoPassword);
  ASSERT_NE(page->errorNotice(), nullptr);
  EXPECT_EQ(page->errorNotice()->message(), "captcha protection: request disallowed (invalid-input-response)");
  EXPECT_EQ(captcha.calls, 2);
  EXPECT_EQ(signInRequests(), 2);
}

TEST_F(LoginPageTest, WithTheCaptchaOffACaptchaRejectionIsFinal) {
  platform.state().captchaRequired = true;  // the service wants one, the platform switch is off
  LoginPage* page = openLoginPage();
  signInThroughPage(page, kDemoEmail, kDemoPassword);
  ASSERT_NE(page->errorNotice(), nullptr);
  EXPECT_EQ(page->errorNotice()->message(), "captcha protection: request disallowed (no captcha response)");
  EXPECT_EQ(captcha.calls, 0);
  EXPECT_EQ(signInRequests(), 1);
}

TEST_F(LoginPageTest, AProfileThatCannotBeLoadedStillLetsThePageLeave) {
  platform.server().injectFault("GET", "/api/auth/profile", StandInFault::httpError(500, nullptr, 1));
  LoginPage* page = openLoginPage();
  QPointer<LoginPage> guard(page);
  QString noticeSeen;
  QObject::connect(page, &LoginPage::stateChanged, page, [&] {
    if (guard && guard->notice()) noticeSeen = *guard->notice();
  });
  signInThroughPage(page, kDemoEmail, kDemoPassword);
  ASSERT_TRUE(test::waitUntil([&] { return backAtHome(); }));
  EXPECT_TRUE(noticeSeen.startsWith("Signed in, but account details could not be loaded: ")) << noticeSeen.toStdString();
  EXPECT_TRUE(controller->user().has_value());
}

TEST_F(LoginPageTest, ASessionTheApiRefusesKeepsThePageWithTheWarning) {
  platform.server().injectFault("GET", "/api/auth/profile", StandInFault::httpError(401));
  LoginPage* page = openLoginPage();
  signInThroughPage(page, kDemoEmail, kDemoPassword);
  ASSERT_NE(page->errorNotice(), nullptr);
  EXPECT_EQ(page->errorNotice()->message(),
            "Signed in, but the API did not accept this session yet. Please try again later.");
  EXPECT_EQ(navigator->currentRoute()->entry(), page);
  EXPECT_TRUE(controller->user().has_value());  // the session itself stays signed in
}

// ---- browser sign-in ----

TEST_F(LoginPageTest, BrowserSignInWaitsWithoutBlockingAndCompletesOnTheCallback) {
  LoginPage* page = openLoginPage();
  QPushButton* github = page->quickLoginButton(QuickLoginProvider::github);
  EXPECT_EQ(github->text(), "Continue with GitHub");
  QStringList labelsWhileOpening;
  QObject::connect(page, &LoginPage::stateChanged, page, [&] {
    if (page->isBusy()) labelsWhileOpening << github->text();
  });
  press(github);
  ASSERT_TRUE(test::waitUntil([&] { return page->isAwaitingQuickLoginReturn(); }));
  EXPECT_TRUE(labelsWhileOpening.contains("Opening GitHub...")) << labelsWhileOpening.join('|').toStdString();
  EXPECT_EQ(hostCalls, QStringList({"registerOAuthCallback"}));
  ASSERT_EQ(launcher.opened.size(), 1);
  ASSERT_NE(page->infoNotice(), nullptr);
  EXPECT_EQ(page->infoNotice()->message(),
            "Complete GitHub authorization in your browser, then allow it to open the app.");
  // Waiting for the browser is not busy: the form and the other providers work.
  EXPECT_FALSE(page->isBusy());
  EXPECT_TRUE(page->loginButton()->isEnabled());
  EXPECT_TRUE(page->quickLoginButton(QuickLoginProvider::google)->isEnabled());
  EXPECT_EQ(github->text(), "Continue with GitHub");

  int pops = 0;
  QObject::connect(navigator, &Navigator::routePopped, navigator, [&] { ++pops; });
  approveInBrowser(launcher.opened.front());
  ASSERT_TRUE(test::waitUntil([&] { return backAtHome(); }, 10000));
  ASSERT_TRUE(controller->user().has_value());
  EXPECT_EQ(controller->user()->id, demo->id);
  EXPECT_TRUE(controller->personalOrgId().has_value());
  EXPECT_EQ(pops, 1);
}

TEST_F(LoginPageTest, ACancelledBrowserSignInEndsTheWaitWithItsMessage) {
  LoginPage* page = openLoginPage();
  press(page->quickLoginButton(QuickLoginProvider::google));
  ASSERT_TRUE(test::waitUntil([&] { return page->isAwaitingQuickLoginReturn(); }));
  // The callback carries the state of this sign-in; its own description is not shown.
  ASSERT_EQ(launcher.opened.size(), 1);
  const QUrl redirect(QUrlQuery(launcher.opened.front()).queryItemValue("redirect_to", QUrl::FullyDecoded));
  const QUrl native(QUrlQuery(redirect).queryItemValue("native_redirect_to", QUrl::FullyDecoded));
  const QString state = QUrlQuery(native).queryItemValue("state");
  ASSERT_FALSE(state.isEmpty());
  links.deliver("drevik-dev://login-callback?state=" + state +
                "&error=access_denied&error_description=%3Cb%3EThe+user+cancelled%3C%2Fb%3E");
  ASSERT_TRUE(test::waitUntil([&] { return !page->isAwaitingQuickLoginReturn(); }));
  ASSERT_NE(page->errorNotice(), nullptr);
  EXPECT_EQ(page->errorNotice()->message(), "Sign-in was not completed");
  EXPECT_EQ(page->infoNotice(), nullptr);
  EXPECT_FALSE(page->isBusy());
  EXPECT_EQ(navigator->currentRoute()->entry(), page);
  EXPECT_FALSE(controller->user().has_value());

  // A session arriving when the page no longer waits changes nothing on the page.
  signInThroughPage(page, kDemoEmail, kDemoPassword);  // the page's own sign-in still works
  ASSERT_TRUE(test::waitUntil([&] { return backAtHome(); }));
}

TEST_F(LoginPageTest, ABrowserSessionTheApiRefusesKeepsThePageWithTheWarning) {
  platform.server().injectFault("GET", "/api/auth/profile", StandInFault::httpError(401));
  LoginPage* page = openLoginPage();
  press(page->quickLoginButton(QuickLoginProvider::github));
  ASSERT_TRUE(test::waitUntil([&] { return page->isAwaitingQuickLoginReturn(); }));
  approveInBrowser(launcher.opened.front());
  ASSERT_TRUE(test::waitUntil([&] { return page->errorNotice() != nullptr && !page->isSubmitting(); }, 10000));
  EXPECT_EQ(page->errorNotice()->message(),
            "Signed in, but the API did not accept this session yet. Please try again later.");
  EXPECT_FALSE(page->isAwaitingQuickLoginReturn());
  EXPECT_EQ(navigator->currentRoute()->entry(), page);
  EXPECT_TRUE(controller->user().has_value());
}

TEST_F(LoginPageTest, ASessionArrivingWhileThePageDoesNotWaitChangesNothing) {
  LoginPage* page = openLoginPage();
  test::await(controller->signInWithPassword(std::nullopt, kDemoEmail, kDemoPassword));
  test::pumpEvents(100);
  EXPECT_EQ(navigator->currentRoute()->entry(), page);
  EXPECT_FALSE(page->isSubmitting());
  EXPECT_FALSE(page->error().has_value());
  EXPECT_FALSE(page->notice().has_value());
}

TEST_F(LoginPageTest, AHostThatRefusesTheSchemeSaysTheProviderCouldNotOpen) {
  hostAcceptsScheme = false;
  LoginPage* page = openLoginPage();
  press(page->quickLoginButton(QuickLoginProvider::google));
  ASSERT_TRUE(test::waitUntil([&] { return page->errorNotice() != nullptr; }));
  EXPECT_EQ(page->errorNotice()->message(), "Could not open Google login. Please try again.");
  EXPECT_FALSE(page->isBusy());
  EXPECT_FALSE(page->isAwaitingQuickLoginReturn());
  EXPECT_TRUE(launcher.opened.isEmpty());
}

TEST_F(LoginPageTest, ABrowserThatCannotOpenSaysTheProviderCouldNotOpen) {
  launcher.answer = false;
  LoginPage* page = openLoginPage();
  press(page->quickLoginButton(QuickLoginProvider::apple));
  ASSERT_TRUE(test::waitUntil([&] { return page->errorNotice() != nullptr; }));
  EXPECT_EQ(page->errorNotice()->message(), "Could not open Apple login. Please try again.");
  EXPECT_FALSE(page->isAwaitingQuickLoginReturn());
}

TEST_F(LoginPageTest, APasswordSignInWhileWaitingForTheBrowserLeavesOnce) {
  LoginPage* page = openLoginPage();
  press(page->quickLoginButton(QuickLoginProvider::github));
  ASSERT_TRUE(test::waitUntil([&] { return page->isAwaitingQuickLoginReturn(); }));
  int pops = 0;
  QObject::connect(navigator, &Navigator::routePopped, navigator, [&] { ++pops; });
  // The password session reaches the page twice: as its own result and as the browser wait's.
  signInThroughPage(page, kDemoEmail, kDemoPassword);
  ASSERT_TRUE(test::waitUntil([&] { return backAtHome(); }));
  test::pumpEvents(200);
  EXPECT_EQ(pops, 1);
  EXPECT_EQ(navigator->routes().size(), 1);
}

TEST_F(LoginPageTest, CreateAccountOpensTheRegistrationPageAbove) {
  LoginPage* page = openLoginPage();
  press(page->createAccountButton());
  test::pumpEvents(10);
  auto* registerPage = qobject_cast<RegisterPage*>(navigator->currentRoute()->entry());
  ASSERT_NE(registerPage, nullptr);
  EXPECT_EQ(registerPage->chrome()->title(), "Create account");
  EXPECT_TRUE(registerPage->chrome()->isBackButtonShown());  // the navigator can pop
  press(registerPage->chrome()->backButton());
  test::pumpEvents(10);
  EXPECT_EQ(navigator->currentRoute()->entry(), page);
}

TEST_F(LoginPageTest, EnterSubmitsAndTheEyeShowsThePassword) {
  LoginPage* page = openLoginPage();
  AuthTextField* password = page->passwordField();
  ASSERT_NE(password->visibilityAction(), nullptr);
  EXPECT_EQ(password->lineEdit()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(password->visibilityAction()->toolTip(), "Show password");
  press(visibilityButton(password));
  EXPECT_EQ(password->lineEdit()->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(password->visibilityAction()->toolTip(), "Hide password");

  fill(page, kDemoEmail, kDemoPassword);
  test::drive::key(Qt::Key_Return);  // in the password field, which the typing left focused
  ASSERT_TRUE(test::waitUntil([&] { return backAtHome(); }));
  EXPECT_TRUE(controller->user().has_value());
}

TEST_F(LoginPageTest, TheFooterShowsTheVersionAndOpensTheSharingList) {
  LoginPage* page = openLoginPage();
  auto* version = page->findChild<QLabel*>("login.version");
  ASSERT_NE(version, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return version->text() == "1.3.0 (28)"; }));
  EXPECT_EQ(page->sharingDetailsButton()->text(), "Third-party data sharing list");
  press(page->sharingDetailsButton());
  test::pumpEvents(10);
  auto* sharing = qobject_cast<AiSharingPage*>(navigator->currentRoute()->entry());
  ASSERT_NE(sharing, nullptr);
  // Without a scope the page brings a controller of its own, over the same client and session.
  EXPECT_EQ(&sharing->controller().api(), api.get());
  EXPECT_EQ(sharing->controller().parent(), sharing);
}

TEST_F(LoginPageTest, ShowsChineseTextsFromTheChineseTable) {
  new AppStringsScope(window.get(), chineseStrings);
  LoginPage* page = openLoginPage();
  EXPECT_EQ(page->chrome()->title(), "指令入口");
  EXPECT_EQ(page->loginButton()->text(), "登录");
  EXPECT_EQ(page->quickLoginButton(QuickLoginProvider::google)->text(), "使用 Google 继续");
  fill(page, "x", "1");
  press(page->loginButton());
  EXPECT_EQ(page->passwordField()->errorText(), "请输入至少 8 个字符。");
}

}  // namespace
}  // namespace vorlix
