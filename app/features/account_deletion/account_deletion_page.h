#pragma once

#include <QMap>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "app/core/auth/auth_session.h"
#include "app/features/account_deletion/account_deletion_models.h"

class QCheckBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;

namespace vorlix {

class PageBody;
class AppStrings;
class ModalSelectField;
class AccountDeletionService;
class AuthSessionController;
class RefreshShortcut;
class UrlLauncher;

namespace accountdeletion {
QString statusLabel(const AppStrings& strings, AccountDeletionStatus status);
bool canCancel(AccountDeletionStatus status);
QString blockerLabel(const AppStrings& strings, const AccountDeletionIssue& issue);
// "error" as text, else "error"."code", else "code"; nothing otherwise.
std::optional<QString> apiErrorCode(const Json& payload);
// Local medium date and hour:minute in the locale's form.
QString formatDateTime(const QDateTime& at, const QLocale& locale);
}  // namespace accountdeletion

struct AccountDeletionPageOptions {
  UrlLauncher* urlLauncher = nullptr;  // the system's when null
  const QDateTime* now = nullptr;      // tests fix "now" for the link-expiry subtitle
};

// What deleting the account means for billing, workspaces and organisations, then the request
// form (acknowledgements, a choice per business organisation, a confirmation by the account
// e-mail or by signing in again) or the active request's status with resend, refresh and cancel.
// It stays about the account it opened with: after a switch to another user it refuses to submit.
class AccountDeletionPage : public QWidget {
  Q_OBJECT

 public:
  AccountDeletionPage(AccountDeletionService& service, AuthSessionController& authSession, QUrl privacyPolicyUri,
                      AccountDeletionPageOptions options = {}, QWidget* parent = nullptr);
  ~AccountDeletionPage() override;

  bool isLoading() const { return loading_; }
  bool isBusy() const { return busy_; }
  const std::optional<AccountDeletionOverview>& overview() const { return overview_; }
  std::optional<QString> error() const { return error_; }
  bool requestReady() const;
  RefreshShortcut* refreshShortcut() const { return refresh_; }

  QCoro::Task<void> loadOverview();
  QCoro::Task<void> requestDeletion();
  QCoro::Task<void> reauthenticate(QuickLoginProvider provider);
  QCoro::Task<void> cancelRequest();
  QCoro::Task<void> resendVerificationEmail();

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QString accountEmail() const;
  bool usesSso() const;
  void resetAcknowledgements();
  // Makes the cards anew only when what they show changed (the overview, the language, the
  // theme); then sets texts, ticks and enabled states on the widgets there are.
  void rebuild();
  QString shape() const;
  void update();
  void forgetBuilt();
  QWidget* buildBody();
  QWidget* buildBusinessOrganizations(const AccountDeletionEligibility& eligibility);
  QWidget* buildForm(const AccountDeletionEligibility& eligibility);
  QWidget* buildStatus(const AccountDeletionRequestSummary& request);
  void openPrivacyPolicy();

  AccountDeletionService& service_;
  AuthSessionController& authSession_;
  QUrl privacyPolicyUri_;
  AccountDeletionPageOptions options_;

  QLineEdit* confirmation_ = nullptr;  // kept across rebuilds
  QMap<QString, AccountDeletionOrganizationAction> dispositions_;
  QMap<QString, QString> transferTargets_;
  std::optional<AccountDeletionOverview> overview_;
  bool loading_ = true;
  bool busy_ = false;
  bool emailSent_ = false;
  std::optional<QString> error_;
  std::optional<QString> deletionUserId_;
  std::optional<QString> reauthChallenge_;
  std::optional<QString> reauthUserId_;
  std::optional<QString> reauthAccessToken_;
  // A sign-in (not a renewal of the token) completed since the challenge was made.
  bool signedInSinceChallenge_ = false;
  bool irreversibleAfterProcessing_ = false;
  bool billingReviewed_ = false;
  bool retentionReviewed_ = false;
  bool personalWorkspaceReviewed_ = false;
  bool businessOrganizationsReviewed_ = false;

  std::unique_ptr<PageBody> body_;
  RefreshShortcut* refresh_ = nullptr;

  // Made once.
  QScrollArea* scroll_ = nullptr;
  QLayout* columnHost_ = nullptr;
  // Made per shape.
  QString shape_;
  QPointer<QWidget> column_;
  QPointer<QLabel> errorLabel_;
  struct Tick {
    QPointer<QCheckBox> box;
    bool* flag = nullptr;
  };
  QList<Tick> ticks_;
  struct OrgChoice {
    QString id;
    QPointer<QRadioButton> transfer;
    QPointer<QRadioButton> close;
    QPointer<ModalSelectField> target;
    bool hasCandidates = false;
  };
  QList<OrgChoice> orgChoices_;
  QList<QPointer<QPushButton>> reauthButtons_;
  QPointer<QLabel> challenge_;
  QPointer<QPushButton> submit_;
  QPointer<QWidget> submitSpinner_;
  QString submitText_;
  QPointer<QLabel> statusSubtitle_;
  QPointer<QPushButton> resend_;
  QPointer<QPushButton> refreshStatus_;
  QPointer<QPushButton> cancel_;
};

}  // namespace vorlix
