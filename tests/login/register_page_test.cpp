#include "app/features/auth/register_page.h"

#include <QLineEdit>
#include <QPushButton>

#include "app/features/auth/auth_chrome.h"
#include "app/features/auth/auth_text_field.h"
#include "tests/login/login_fixture.h"

namespace vorlix {
namespace {

using test::StandInFault;

struct AddressCase {
  const char* email;
  const char* name;
  const char* slug;
};

TEST(PersonalRegistrationMetadata, DerivesTheOrganisationFromTheAddress) {
  const AddressCase cases[] = {
      {"John.Doe_99@x", "John Doe 99", "john-doe-99"},
      {"  John.Doe_99@example.com  ", "John Doe 99", "john-doe-99"},
      {".-._-@x", "Personal workspace", "personal"},
      {"A__B--C..d@x", "A B C d", "a-b-c-d"},
      {"no-at-sign", "no at sign", "no-at-sign"},
      {"first last\u3000again@x", "first last again", "first-last-again"},
      {"Ünïcode@x", "Ünïcode", "n-code"},
      {"@x", "Personal workspace", "personal"},
      {"a@b@c", "a", "a"},
  };
  for (const AddressCase& c : cases) {
    const QString email = QString::fromUtf8(c.email);
    EXPECT_EQ(derivedNameFromEmail(email), QString::fromUtf8(c.name)) << c.email;
    EXPECT_EQ(generatedPersonalSlug(email), QString::fromUtf8(c.slug)) << c.email;
  }
  const Json metadata = personalRegistrationMetadata("John.Doe_99@x");
  EXPECT_EQ(encodeJson(metadata),
            R"({"account_type":"personal","pending_org_name":"John Doe 99","pending_org_slug":"john-doe-99"})");
}

class RegisterPageTest : public test::SignInFixture {
 protected:
  RegisterPage* openRegisterPage() {
    auto* page = new RegisterPage(*controller, *api, captcha.function());
    navigator->pushRoute(page);
    test::pumpEvents(10);
    return page;
  }

  void fill(RegisterPage* page, const QString& email, const QString& password, const QString& confirm) {
    type(page->emailField()->lineEdit(), email);
    type(page->passwordField()->lineEdit(), password);
    type(page->confirmField()->lineEdit(), confirm);
  }

  void submitAndWait(RegisterPage* page) {
    QPointer<RegisterPage> guard(page);
    press(page->submitButton());
    ASSERT_TRUE(test::waitUntil([&] { return !guard || !guard->isSubmitting(); }, 10000));
  }

  int checks() { return platform.server().countOf("POST", "/api/register/check-email"); }
  int signUps() { return platform.server().countOf("POST", "/auth/v1/signup"); }
  bool backAtHome() const { return navigator->routes().size() == 1 && navigator->currentRoute()->entry() == home; }
};

TEST_F(RegisterPageTest, RegistersWithThePersonalWorkspaceAndReturnsToTheFirstRoute) {
  RegisterPage* page = openRegisterPage();
  EXPECT_EQ(page->chrome()->title(), "Create account");
  fill(page, "  John.Doe_99@example.com ", "secret-pass", "secret-pass");
  submitAndWait(page);
  ASSERT_TRUE(test::waitUntil([&] { return backAtHome(); }));

  const test::StandInRequest* check = platform.server().lastRequest("POST", "/api/register/check-email");
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(encodeJson(check->json), R"({"email":"John.Doe_99@example.com"})");
  test::StandInAccount* account = platform.state().accountByEmail("John.Doe_99@example.com");
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(account->password, "secret-pass");
  EXPECT_EQ(encodeJson(account->userMetadata),
            R"({"account_type":"personal","pending_org_name":"John Doe 99","pending_org_slug":"john-doe-99"})");
  ASSERT_TRUE(controller->user().has_value());
  EXPECT_EQ(controller->user()->id, account->id);
  EXPECT_TRUE(controller->personalOrgId().has_value());  // the profile was loaded (and provisioned)
}

TEST_F(RegisterPageTest, PasswordRulesStopTheAttemptBeforeAnyRequest) {
  RegisterPage* page = openRegisterPage();
  fill(page, "new@example.com", "secret-pass", "secret-pass ");
  submitAndWait(page);
  EXPECT_EQ(page->confirmField()->errorText(), "Passwords must match.");
  EXPECT_EQ(page->passwordField()->errorText(), "");

  retype(page->passwordField()->lineEdit(), "short");
  retype(page->confirmField()->lineEdit(), "short");
  retype(page->emailField()->lineEdit(), "nobody");
  submitAndWait(page);
  EXPECT_EQ(page->emailField()->errorText(), "Enter a valid email.");
  EXPECT_EQ(page->passwordField()->errorText(), "Enter at least 8 characters.");
  EXPECT_EQ(page->confirmField()->errorText(), "");
  test::pumpEvents(100);
  EXPECT_EQ(checks(), 0);
  EXPECT_EQ(signUps(), 0);
}

TEST_F(RegisterPageTest, EnterInAFieldDoesNotSubmit) {
  RegisterPage* page = openRegisterPage();
  fill(page, "new@example.com", "secret-pass", "secret-pass");
  for (AuthTextField* field : {page->emailField(), page->passwordField(), page->confirmField()}) {
    press(field->lineEdit());
    test::drive::key(Qt::Key_Return);
    test::drive::key(Qt::Key_Enter);
  }
  test::pumpEvents(150);
  EXPECT_FALSE(page->isSubmitting());
  EXPECT_EQ(checks(), 0);
}

TEST_F(RegisterPageTest, ASignUpWithoutSessionAsksToVerifyTheEmail) {
  platform.state().signupRequiresConfirmation = true;
  RegisterPage* page = openRegisterPage();
  fill(page, "verify.me@example.com", "secret-pass", "secret-pass");
  const int profileLoads = platform.server().countOf("GET", "/api/auth/profile");
  submitAndWait(page);
  ASSERT_TRUE(page->isAwaitingEmailVerification());
  test::pumpEvents(20);
  EXPECT_EQ(page->chrome()->title(), "Verify email");
  EXPECT_EQ(page->chrome()->subtitle(), "One final signal check before your workspace comes online.");
  auto* notice = page->findChild<AuthNotice*>("register.verify-email");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->message(), "Check your email to verify your account.");
  EXPECT_EQ(page->findChild<QPushButton*>("register.submit"), nullptr);  // no form, no button
  EXPECT_EQ(navigator->currentRoute()->entry(), page);
  EXPECT_EQ(platform.server().countOf("GET", "/api/auth/profile"), profileLoads);
  EXPECT_FALSE(controller->user().has_value());
}

TEST_F(RegisterPageTest, ACaptchaAskedForByTheCheckIsKeptForLaterAttempts) {
  pages().checkEmailRequiresCaptcha = true;
  platform.state().captchaRequired = true;  // the hosted sign-up wants one too
  captcha.answers = {QStringLiteral(" tok-1 ")};
  platform.server().injectFault("POST", "/auth/v1/signup", StandInFault::httpError(500, nullptr, 1));
  RegisterPage* page = openRegisterPage();
  fill(page, "captcha.user@example.com", "secret-pass", "secret-pass");
  submitAndWait(page);
  // The check asked for a captcha, was sent again with it, and the failing sign-up carried it.
  ASSERT_NE(page->errorNotice(), nullptr);
  EXPECT_EQ(page->errorNotice()->message(), "Registration failed. Please try again.");
  EXPECT_EQ(captcha.calls, 1);
  EXPECT_EQ(page->captchaToken(), "tok-1");
  const auto sentChecks = platform.server().requestsTo("POST", "/api/register/check-email");
  ASSERT_EQ(sentChecks.size(), 2u);
  EXPECT_FALSE(sentChecks[0].json.contains("captchaToken"));
  EXPECT_EQ(sentChecks[1].json["captchaToken"], "tok-1");
  EXPECT_EQ(signUps(), 1);

  // Trying again sends the kept token with the check and the sign-up, without a new captcha.
  submitAndWait(page);
  ASSERT_TRUE(test::waitUntil([&] { return backAtHome(); }));
  EXPECT_EQ(captcha.calls, 1);
  EXPECT_EQ(checks(), 3);
  EXPECT_EQ(platform.server().lastRequest("POST", "/api/register/check-email")->json["captchaToken"], "tok-1");
  EXPECT_EQ(platform.server().lastRequest("POST", "/auth/v1/signup")->json["gotrue_meta_security"]["captcha_token"],
            "tok-1");
}

TEST_F(RegisterPageTest, AClosedCaptchaEndsTheAttemptWithoutSigningUp) {
  pages().checkEmailRequiresCaptcha = true;
  captcha.answers = {std::nullopt};
  RegisterPage* page = openRegisterPage();
  fill(page, "closed@example.com", "secret-pass", "secret-pass");
  submitAndWait(page);
  ASSERT_NE(page->errorNotice(), nullptr);
  EXPECT_EQ(page->errorNotice()->message(), "Captcha verification is required before registration can continue.");
  EXPECT_EQ(checks(), 1);
  EXPECT_EQ(signUps(), 0);
  EXPECT_FALSE(page->captchaToken().has_value());
}

struct CheckFailureCase {
  const char* name;
  int status;
  const char* body;  // JSON
  const char* shown;
};

class RegisterCheckFailureTest : public RegisterPageTest, public ::testing::WithParamInterface<CheckFailureCase> {};

TEST_P(RegisterCheckFailureTest, ShowsWhatTheCheckSays) {
  const CheckFailureCase& c = GetParam();
  platform.server().injectFault("POST", "/api/register/check-email",
                                StandInFault::httpError(c.status, test::StandInJson::parse(c.body)));
  RegisterPage* page = openRegisterPage();
  fill(page, "someone@example.com", "secret-pass", "secret-pass");
  submitAndWait(page);
  ASSERT_NE(page->errorNotice(), nullptr);
  EXPECT_EQ(page->errorNotice()->message(), QString::fromUtf8(c.shown));
  EXPECT_EQ(signUps(), 0);
  EXPECT_EQ(page->emailField()->text(), "someone@example.com");  // the form keeps its input
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RegisterCheckFailureTest,
    ::testing::Values(
        CheckFailureCase{"reason", 409, R"({"error":"email_taken","reason":"This email is already registered."})",
                         "This email is already registered."},
        CheckFailureCase{"emptyReason", 400, R"({"error":"blocked","reason":"","message":"Blocked domain"})",
                         "Blocked domain"},
        CheckFailureCase{"notAMap", 502, R"("upstream down")", "Request failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegisterPageTest, ATakenAddressShowsTheStandInsReason) {
  RegisterPage* page = openRegisterPage();
  fill(page, test::kDemoEmail, "secret-pass", "secret-pass");
  submitAndWait(page);
  ASSERT_NE(page->errorNotice(), nullptr);
  EXPECT_EQ(page->errorNotice()->message(), "This email is already registered.");
}

TEST_F(RegisterPageTest, AnyHostedAuthSignUpErrorShowsTheFixedText) {
  RegisterPage* page = openRegisterPage();
  fill(page, "weak@example.com", "secret-pass", "secret-pass");
  platform.server().injectFault(
      "POST", "/auth/v1/signup",
      StandInFault::httpError(422, test::StandInJson::parse(R"({"code":422,"error_code":"weak_password","msg":"Password is too weak"})")));
  submitAndWait(page);
  ASSERT_NE(page->errorNotice(), nullptr);
  EXPECT_EQ(page->errorNotice()->message(), "Registration failed. Please try again.");
  // Typing leaves the error alone.
  type(page->passwordField()->lineEdit(), "x");
  EXPECT_NE(page->errorNotice(), nullptr);
}

}  // namespace
}  // namespace vorlix
