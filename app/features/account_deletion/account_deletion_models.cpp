/*
 * Turns the account-deletion JSON from the server into structs and the user's answers back into
 * JSON. Each fromJson() reads its members through field(), which accepts a camelCase name and,
 * where given, a snake_case one. The text and date readers then swap a missing or blank value for
 * a default or nullopt. Statuses travel as text and are matched against kStatuses in both
 * directions.
 */
#include "app/features/account_deletion/account_deletion_models.h"

#include <array>
#include <utility>

#include "app/core/json/json_read.h"
#include "app/core/text/white_space.h"

namespace vorlix {

namespace jr = json_read;

namespace {

// Returns a reference, so the object passed in has to outlive the use of the result. Without a
// snake name, as for "id" or "code", the one spelling is looked up.
const Json& field(const Json& object, const char* camel, const char* snake = nullptr) {
  if (!snake) return jr::memberOrNull(object, camel);
  return jr::firstPresentOrNull(object, {camel, snake});
}

// A text whose trimmed form is not empty, trimmed; numbers are not text.
QString stringValue(const Json& value, const QString& fallback = QString()) {
  if (!value.is_string()) return fallback;
  // A text of blanks trims to nothing and gives the fallback, so "  " and a missing member read
  // alike.
  const QString trimmed = trimWhiteSpace(QString::fromStdString(value.get<std::string>()));
  return trimmed.isEmpty() ? fallback : trimmed;
}

// Folds "absent" and "blank" together, so a caller that finds a value can rely on it not being
// empty.
std::optional<QString> nullableString(const Json& value) {
  const QString text = stringValue(value);
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// A number truncated toward zero; else the text form as a whole number; else 0.
qint64 intValue(const Json& value) { return jr::intValue(value); }

// A text that does not parse counts as no date. A valid one is moved to local time, which keeps
// the same instant.
std::optional<QDateTime> nullableDate(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const QDateTime parsed = jr::parseIsoDateTime(QString::fromStdString(value.get<std::string>()));
  if (!parsed.isValid()) return std::nullopt;
  return parsed.toLocalTime();
}

// For dates the struct holds without an optional: the epoch stands in when the value is missing or
// unreadable.
QDateTime dateValue(const Json& value) {
  return nullableDate(value).value_or(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC).toLocalTime());
}

// T must offer a static fromJson(); the order of the elements is kept.
template <typename T>
QList<T> listOf(const Json& value) {
  QList<T> out;
  for (const Json& element : jr::listValue(value)) out.append(T::fromJson(element));
  return out;
}

// Both conversions read this table, so a new status needs a row here and a higher count. With a
// count above the number of rows the spare entries would hold a null name, which the text
// comparison below cannot take.
constexpr std::array<std::pair<AccountDeletionStatus, const char*>, 13> kStatuses{{
    {AccountDeletionStatus::pendingEmailVerification, "pending_email_verification"},
    {AccountDeletionStatus::userActionRequired, "user_action_required"},
    {AccountDeletionStatus::adminReviewRequired, "admin_review_required"},
    {AccountDeletionStatus::coolingOff, "cooling_off"},
    {AccountDeletionStatus::approved, "approved"},
    {AccountDeletionStatus::processing, "processing"},
    {AccountDeletionStatus::partiallyFailed, "partially_failed"},
    {AccountDeletionStatus::completed, "completed"},
    {AccountDeletionStatus::completedWithRetention, "completed_with_retention"},
    {AccountDeletionStatus::canceled, "canceled"},
    {AccountDeletionStatus::expired, "expired"},
    {AccountDeletionStatus::rejected, "rejected"},
    {AccountDeletionStatus::unknown, "unknown"},
}};

}  // namespace

QString accountDeletionStatusValue(AccountDeletionStatus status) {
  for (const auto& [member, value] : kStatuses) {
    if (member == status) return QString::fromLatin1(value);
  }
  // Reached for a value outside the table, such as a status added to the enum but not above.
  return QStringLiteral("unknown");
}

AccountDeletionStatus accountDeletionStatusFromJson(const Json& value) {
  if (!value.is_string()) return AccountDeletionStatus::unknown;
  const std::string text = value.get<std::string>();
  for (const auto& [member, wire] : kStatuses) {
    // The match is exact: "Completed" or " completed" ends up as unknown, as does a status this
    // program has not heard of.
    if (text == wire) return member;
  }
  return AccountDeletionStatus::unknown;
}

QString accountDeletionActionValue(AccountDeletionOrganizationAction action) {
  return action == AccountDeletionOrganizationAction::transferAdmin ? QStringLiteral("transfer_admin")
                                                                    : QStringLiteral("close_organization");
}

AccountDeletionIssue AccountDeletionIssue::fromJson(const Json& json) {
  return {stringValue(field(json, "code")), nullableString(field(json, "scopeId", "scope_id")),
          nullableString(field(json, "scopeName", "scope_name"))};
}

AccountDeletionBilling AccountDeletionBilling::fromJson(const Json& json) {
  AccountDeletionBilling billing;
  billing.activeSubscriptions = intValue(field(json, "activeSubscriptions", "active_subscriptions"));
  billing.pastDueSubscriptions = intValue(field(json, "pastDueSubscriptions", "past_due_subscriptions"));
  // Kept as text, so the amount is shown with the digits the server chose and no rounding happens
  // here.
  billing.balanceUsd = stringValue(field(json, "balanceUsd", "balance_usd"), QStringLiteral("0.0000"));
  return billing;
}

AccountDeletionOrganization AccountDeletionOrganization::fromJson(const Json& json) {
  AccountDeletionOrganization org;
  org.id = stringValue(field(json, "id"));
  org.name = stringValue(field(json, "name"));
  org.accountType = stringValue(field(json, "accountType", "account_type"), QStringLiteral("organization"));
  org.role = stringValue(field(json, "role"));
  return org;
}

QString AccountDeletionTransferCandidate::label() const {
  return email.isEmpty() ? displayName : displayName + QStringLiteral(" (") + email + QLatin1Char(')');
}

AccountDeletionTransferCandidate AccountDeletionTransferCandidate::fromJson(const Json& json) {
  AccountDeletionTransferCandidate candidate;
  candidate.userId = stringValue(field(json, "userId", "user_id"));
  candidate.displayName = stringValue(field(json, "displayName", "display_name"), QStringLiteral("Member"));
  candidate.email = stringValue(field(json, "email"));
  candidate.currentRole = stringValue(field(json, "currentRole", "current_role"));
  return candidate;
}

AccountDeletionBusinessOrganization AccountDeletionBusinessOrganization::fromJson(const Json& json) {
  AccountDeletionBusinessOrganization org;
  // Assigns through a reference to the base, which fills the four inherited fields and leaves
  // transferCandidates for the next step.
  static_cast<AccountDeletionOrganization&>(org) = AccountDeletionOrganization::fromJson(json);
  org.transferCandidates = listOf<AccountDeletionTransferCandidate>(field(json, "transferCandidates", "transfer_candidates"));
  return org;
}

int AccountDeletionEligibility::membershipOnlyOrganizationCount() const {
  // Compares ids only. With shared organisations a, b and c and business organisation b, the count
  // is 2. A shared id listed twice counts twice.
  int count = 0;
  for (const AccountDeletionOrganization& shared : sharedOrganizations) {
    bool business = false;
    for (const AccountDeletionBusinessOrganization& org : businessOrganizations) business = business || org.id == shared.id;
    if (!business) ++count;
  }
  return count;
}

AccountDeletionEligibility AccountDeletionEligibility::fromJson(const Json& json) {
  AccountDeletionEligibility e;
  e.eligible = jr::isTrue(field(json, "eligible"));
  e.blockers = listOf<AccountDeletionIssue>(field(json, "blockers"));
  e.warnings = listOf<AccountDeletionIssue>(field(json, "warnings"));
  e.billing = AccountDeletionBilling::fromJson(jr::mapValue(field(json, "billing")));
  e.personalWorkspaces = listOf<AccountDeletionOrganization>(field(json, "personalWorkspaces", "personal_workspaces"));
  e.businessOrganizations =
      listOf<AccountDeletionBusinessOrganization>(field(json, "businessOrganizations", "business_organizations"));
  e.sharedOrganizations = listOf<AccountDeletionOrganization>(field(json, "sharedOrganizations", "shared_organizations"));
  e.policyVersion = stringValue(field(json, "policyVersion", "policy_version"));
  return e;
}

AccountDeletionRequestSummary AccountDeletionRequestSummary::fromJson(const Json& json) {
  AccountDeletionRequestSummary r;
  r.id = stringValue(field(json, "id"));
  r.status = accountDeletionStatusFromJson(field(json, "status"));
  // The two dates read with dateValue() are plain fields and get the epoch when missing; the
  // optional ones stay empty instead.
  r.requestedAt = dateValue(field(json, "requestedAt", "requested_at"));
  r.emailVerifiedAt = nullableDate(field(json, "emailVerifiedAt", "email_verified_at"));
  r.executeAfter = nullableDate(field(json, "executeAfter", "execute_after"));
  r.deadlineAt = dateValue(field(json, "deadlineAt", "deadline_at"));
  r.blockers = listOf<AccountDeletionIssue>(field(json, "blockers"));
  r.verificationExpiresAt = nullableDate(field(json, "verificationExpiresAt", "verification_expires_at"));
  r.lastErrorCode = nullableString(field(json, "lastErrorCode", "last_error_code"));
  return r;
}

Json AccountDeletionAcknowledgements::toJson() const {
  Json out = Json::object();
  // All five flags are written, false ones included.
  out["irreversibleAfterProcessing"] = irreversibleAfterProcessing;
  out["billingReviewed"] = billingReviewed;
  out["retentionReviewed"] = retentionReviewed;
  out["personalWorkspaceReviewed"] = personalWorkspaceReviewed;
  out["businessOrganizationsReviewed"] = businessOrganizationsReviewed;
  return out;
}

Json AccountDeletionOrganizationDisposition::toJson() const {
  Json out = Json::object();
  out["organizationId"] = organizationId.toStdString();
  out["action"] = accountDeletionActionValue(action).toStdString();
  // Left out rather than sent as null when there is no target, as with closing an organisation.
  if (targetUserId) out["targetUserId"] = targetUserId->toStdString();
  return out;
}

}  // namespace vorlix
