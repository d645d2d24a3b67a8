#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include "app/features/account_deletion/account_deletion_models.h"

namespace vorlix {

class ApiClient;

// The account-deletion workflow of the platform: the eligibility and the active request, a new
// request, cancelling, resending the verification e-mail and the single-sign-on challenge.
// Malformed replies fail with FormatException; request failures pass unchanged.
class AccountDeletionService {
 public:
  explicit AccountDeletionService(ApiClient& api) : api_(api) {}

  QCoro::Task<AccountDeletionOverview> loadOverview();
  // `locale` is the UI language code: "zh" sends "zh", anything else "en".
  QCoro::Task<AccountDeletionRequestSummary> requestDeletion(AccountDeletionAcknowledgements acknowledgements,
                                                             QString confirmation,
                                                             QList<AccountDeletionOrganizationDisposition> dispositions,
                                                             QString locale, QString policyVersion);
  QCoro::Task<AccountDeletionRequestSummary> cancelRequest(QString requestId);
  QCoro::Task<AccountDeletionRequestSummary> resendVerificationEmail(QString requestId);
  // The challenge text as sent.
  QCoro::Task<QString> createReauthChallenge();

 private:
  ApiClient& api_;
};

}  // namespace vorlix
