/*
 * Holds what the server says about deleting the account, the request in progress, and the answers
 * sent back. The structs are plain values with defaults, so one that was not filled reads as not
 * eligible, of unknown status or with nothing acknowledged. AccountDeletionOverview ties the
 * incoming side together; the acknowledgement and disposition structs form the outgoing side
 * through toJson().
 */
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/core/json/json.h"

namespace vorlix {

// Each member has a row in kStatuses with its wire text; keep the two in step.
enum class AccountDeletionStatus {
  pendingEmailVerification,
  userActionRequired,
  adminReviewRequired,
  coolingOff,
  approved,
  processing,
  partiallyFailed,
  completed,
  completedWithRetention,
  canceled,
  expired,
  rejected,
  unknown,
};
QString accountDeletionStatusValue(AccountDeletionStatus status);
// The member whose wire value equals the text exactly; anything else `unknown`.
AccountDeletionStatus accountDeletionStatusFromJson(const Json& value);

// transferAdmin is the zero value, so a map lookup that falls back to a default-built action
// yields it; check that the entry exists first.
enum class AccountDeletionOrganizationAction { transferAdmin, closeOrganization };
QString accountDeletionActionValue(AccountDeletionOrganizationAction action);

struct AccountDeletionIssue {
  QString code;
  // nullopt also covers a blank text from the server.
  std::optional<QString> scopeId;
  std::optional<QString> scopeName;
  static AccountDeletionIssue fromJson(const Json& json);
};

struct AccountDeletionBilling {
  qint64 activeSubscriptions = 0;
  qint64 pastDueSubscriptions = 0;
  QString balanceUsd = QStringLiteral("0.0000");  // as the server formats it
  static AccountDeletionBilling fromJson(const Json& json);
};

struct AccountDeletionOrganization {
  QString id;
  QString name;
  QString accountType = QStringLiteral("organization");
  QString role;
  static AccountDeletionOrganization fromJson(const Json& json);
};

struct AccountDeletionTransferCandidate {
  QString userId;
  QString displayName = QStringLiteral("Member");
  QString email;
  QString currentRole;
  // "Name (e-mail)", or the name alone without an e-mail.
  QString label() const;
  static AccountDeletionTransferCandidate fromJson(const Json& json);
};

// An organisation the user administers.
struct AccountDeletionBusinessOrganization : AccountDeletionOrganization {
  QList<AccountDeletionTransferCandidate> transferCandidates;
  static AccountDeletionBusinessOrganization fromJson(const Json& json);
};

struct AccountDeletionEligibility {
  bool eligible = false;
  QList<AccountDeletionIssue> blockers;
  QList<AccountDeletionIssue> warnings;
  AccountDeletionBilling billing;
  QList<AccountDeletionOrganization> personalWorkspaces;
  QList<AccountDeletionBusinessOrganization> businessOrganizations;
  QList<AccountDeletionOrganization> sharedOrganizations;
  QString policyVersion;

  // Shared organisations that are not also business organisations.
  int membershipOnlyOrganizationCount() const;
  static AccountDeletionEligibility fromJson(const Json& json);
};

struct AccountDeletionRequestSummary {
  QString id;
  AccountDeletionStatus status = AccountDeletionStatus::unknown;
  // A default-built date is invalid; fromJson() replaces it with a real date or the epoch.
  QDateTime requestedAt;
  std::optional<QDateTime> emailVerifiedAt;
  std::optional<QDateTime> executeAfter;
  QDateTime deadlineAt;  // the epoch when missing
  QList<AccountDeletionIssue> blockers;
  std::optional<QDateTime> verificationExpiresAt;
  std::optional<QString> lastErrorCode;
  static AccountDeletionRequestSummary fromJson(const Json& json);
};

struct AccountDeletionOverview {
  AccountDeletionEligibility eligibility;
  // Empty when no request is open; the page then shows the form instead of the status card.
  std::optional<AccountDeletionRequestSummary> activeRequest;
  // A non-empty list makes the page ask for a fresh sign-in instead of the typed e-mail address.
  QStringList oauthProviders;
};

struct AccountDeletionAcknowledgements {
  // The page fills this struct by position, so the order of these fields matters.
  bool irreversibleAfterProcessing = false;
  bool billingReviewed = false;
  bool retentionReviewed = false;
  bool personalWorkspaceReviewed = false;
  bool businessOrganizationsReviewed = false;
  Json toJson() const;
};

struct AccountDeletionOrganizationDisposition {
  QString organizationId;
  AccountDeletionOrganizationAction action = AccountDeletionOrganizationAction::closeOrganization;
  // The page sets it for transferAdmin, where it names the member who takes over.
  std::optional<QString> targetUserId;
  Json toJson() const;
};

}  // namespace vorlix
