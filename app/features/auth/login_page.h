#pragma once

#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

#include "app/core/version/app_version_info.h"
#include "app/core/async/shared_future.h"
#include "app/core/auth/auth_session.h"
#include "app/core/json/json.h"
#include "app/features/auth/captcha_token.h"

class QLabel;
class QPushButton;

namespace vorlix {

class ApiClient;
class AuthChrome;
class AuthNotice;
class AuthSessionController;
class AuthTextField;

// "Google", "Apple" or "GitHub".
QString quickLoginProviderName(QuickLoginProvider provider);

// Whether an "/api/platform/auth-config" reply switches the sign-in captcha on: only when its
// "captcha" is an object whose "enabled" is exactly true and whose "provider" is "turnstile".
bool isTurnstileCaptchaConfig(const Json& config);

// The screen on which a signed-out user signs in: e-mail and password (behind a captcha when
// the platform switches it on), or Google, Apple or GitHub through the browser and the sign-in
// link. Once signed in and the profile is loaded, the page pops its navigator down to the
// first route, exactly once.
//
// While the browser is open the page is not busy: the password form and the other providers
// still work, and the page follows the session controller until the session (or the
// controller's last error) arrives.
class LoginPage : public QWidget {
  Q_OBJECT

 public:
  // `authSession` and `apiClient` must outlive the page.
  LoginPage(AuthSessionController& authSession, ApiClient& apiClient, CaptchaTokenFunction captchaTokenProvider,
            SharedFuture<AppVersionInfo> versionInfo, QWidget* parent = nullptr);
  ~LoginPage() override;

  // --- what the page shows now ---
  AuthChrome* chrome() const { return chrome_; }
  AuthTextField* emailField() const { return email_; }
  AuthTextField* passwordField() const { return password_; }
  QPushButton* loginButton() const { return loginButton_; }
  QPushButton* createAccountButton() const { return createAccountButton_; }
  QPushButton* sharingDetailsButton() const { return sharingButton_; }
  QPushButton* quickLoginButton(QuickLoginProvider provider) const { return quickButtons_.value(provider); }
  const std::optional<QString>& error() const { return error_; }
  const std::optional<QString>& notice() const { return notice_; }
  // The notices as shown (null while hidden).
  AuthNotice* errorNotice() const;
  AuthNotice* infoNotice() const;
  bool isBusy() const { return submitting_ || quickLoginProvider_.has_value(); }
  bool isSubmitting() const { return submitting_; }
  bool isAwaitingQuickLoginReturn() const { return awaitingQuickLoginReturn_; }
  bool isCompleting() const { return completing_; }

  // The Login button and a provider button, as a click on them.
  void submit();
  void startQuickLogin(QuickLoginProvider provider);

 signals:
  // Anything shown changed (a flow started or ended, a notice came or went).
  void stateChanged();

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct CaptchaVerificationRequired {};

  QWidget* buildBody();
  QWidget* buildFooter();
  bool validateForm();
  void refresh();
  void retranslate();
  void restyle();
  void clearErrorOnEdit();
  void openRegisterPage();
  void openSharingDetails();

  QCoro::Task<void> runSubmit();
  QCoro::Task<void> passwordSignIn(QString email, QString password);
  QCoro::Task<QString> requiredCaptchaToken();
  QCoro::Task<void> signInAndLoadProfile(std::optional<QString> captchaToken, QString email, QString password);
  QCoro::Task<void> runQuickLogin(QuickLoginProvider provider);
  void handleAuthSessionChanged();
  QCoro::Task<void> finishQuickLoginReturn(bool closeBrowser = true);
  void completeAuthenticatedFlow();
  void closeInAppBrowserView();

  QString failureText(const std::exception_ptr& failure) const;
  QString profileWarningMessage(const std::exception_ptr& failure) const;

  AuthSessionController& authSession_;
  ApiClient& apiClient_;
  CaptchaTokenFunction captchaTokenProvider_;
  SharedFuture<AppVersionInfo> versionInfo_;

  std::optional<QString> error_;
  std::optional<QString> notice_;
  std::optional<QuickLoginProvider> quickLoginProvider_;
  bool awaitingQuickLoginReturn_ = false;
  bool completing_ = false;
  bool submitting_ = false;

  AuthChrome* chrome_ = nullptr;
  QLabel* statement_ = nullptr;
  QMap<QuickLoginProvider, QPushButton*> quickButtons_;
  QLabel* orLabel_ = nullptr;
  AuthTextField* email_ = nullptr;
  AuthTextField* password_ = nullptr;
  AuthNotice* errorNotice_ = nullptr;
  AuthNotice* infoNotice_ = nullptr;
  QPushButton* loginButton_ = nullptr;
  QPushButton* createAccountButton_ = nullptr;
  QPushButton* sharingButton_ = nullptr;
};

}  // namespace vorlix
