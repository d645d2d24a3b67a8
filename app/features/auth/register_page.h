#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

#include "app/core/json/json.h"
#include "app/features/auth/captcha_token.h"

class QPushButton;

namespace vorlix {

class ApiClient;
class ApiRequestException;
class AuthChrome;
class AuthNotice;
class AuthSessionController;
class AuthTextField;

// The slug of the personal organisation made for an address: its part before the first "@",
// lower-cased, every run of characters other than a-z and 0-9 made one "-", with no "-" at
// either end; "personal" when nothing is left.
QString generatedPersonalSlug(const QString& email);
// The name of that organisation: the part before the first "@" with every run of ".", "_" and
// "-" and every run of blanks made one blank, trimmed, letter case kept; "Personal workspace"
// when nothing is left.
QString derivedNameFromEmail(const QString& email);
// The hosted-auth user data of a personal sign-up: "account_type", "pending_org_name" and
// "pending_org_slug".
Json personalRegistrationMetadata(const QString& email);

// Creates a personal account: checks the address with the platform (with a captcha when the
// platform asks for one), signs up with the hosted-auth service, loads the profile and pops
// its navigator down to the first route. When the service wants the address confirmed first,
// the page turns for good into a notice asking the user to check the mail.
//
// A captcha token, once obtained, is kept for the page's life and sent with every later check
// and sign-up.
class RegisterPage : public QWidget {
  Q_OBJECT

 public:
  // `authSession` and `apiClient` must outlive the page.
  RegisterPage(AuthSessionController& authSession, ApiClient& apiClient, CaptchaTokenFunction captchaTokenProvider,
               QWidget* parent = nullptr);
  ~RegisterPage() override;

  AuthChrome* chrome() const { return chrome_; }
  AuthTextField* emailField() const { return email_; }
  AuthTextField* passwordField() const { return password_; }
  AuthTextField* confirmField() const { return confirm_; }
  QPushButton* submitButton() const { return submitButton_; }
  // The error notice as shown (null while hidden).
  AuthNotice* errorNotice() const;
  const std::optional<QString>& error() const { return error_; }
  bool isSubmitting() const { return submitting_; }
  bool isAwaitingEmailVerification() const { return awaitingEmailVerification_; }
  const std::optional<QString>& captchaToken() const { return captchaToken_; }

  // The Create account button, as a click on it.
  void submit();

  static const QString& checkEmailPath();

 signals:
  void stateChanged();

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QWidget* buildForm();
  bool validateForm();
  void refresh();
  void retranslate();
  void restyle();
  void showEmailVerification();

  QCoro::Task<void> runSubmit();
  QCoro::Task<void> registerAccount(QString email, QString password);
  QCoro::Task<std::optional<QString>> checkEmailAvailability(QString email);
  QCoro::Task<void> postEmailCheck(std::optional<QString> captchaToken, QString email);
  QString registrationErrorMessage(const ApiRequestException& failure) const;

  AuthSessionController& authSession_;
  ApiClient& apiClient_;
  CaptchaTokenFunction captchaTokenProvider_;

  std::optional<QString> error_;
  bool submitting_ = false;
  bool awaitingEmailVerification_ = false;
  std::optional<QString> captchaToken_;

  AuthChrome* chrome_ = nullptr;
  QWidget* form_ = nullptr;
  AuthTextField* email_ = nullptr;
  AuthTextField* password_ = nullptr;
  AuthTextField* confirm_ = nullptr;
  AuthNotice* errorNotice_ = nullptr;
  QPushButton* submitButton_ = nullptr;
  AuthNotice* verifyNotice_ = nullptr;
};

// Whether a failed request's body asks for a captcha: an object whose "error" is
// "captcha_token_required".
bool isCaptchaRequiredPayload(const Json& payload);

}  // namespace vorlix
