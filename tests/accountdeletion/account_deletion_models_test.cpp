// The account-deletion readers, the service's requests and replies, and the page's text rules.
#include <gtest/gtest.h>

#include "app/core/json/json.h"
#include "app/core/text/app_strings.h"
#include "app/features/account_deletion/account_deletion_models.h"
#include "app/features/account_deletion/account_deletion_page.h"

namespace vorlix {
namespace {

// Takes JSON text, so a bare string needs its own quotes inside the literal, as in
// R"("canceled")".
Json parse(const char* text) { return parseJson(QByteArray(text)); }

TEST(AccountDeletionModels, EligibilityReaders) {
  // An empty object must load without failing: counts fall to 0, the balance to the text "0.0000"
  // and the policy version to an empty text.
  const AccountDeletionEligibility empty = AccountDeletionEligibility::fromJson(Json::object());
  EXPECT_TRUE(empty.blockers.isEmpty());
  EXPECT_EQ(empty.billing.activeSubscriptions, 0);
  EXPECT_EQ(empty.billing.balanceUsd, "0.0000");
  EXPECT_EQ(empty.policyVersion, "");

  // One row is a billing object and the three values it must be read as; keys left out of the row
  // expect their defaults.
  struct Case {
    const char* billing;
    qint64 active, pastDue;
    const char* balance;
  };
  // The rows fix how loosely values are read. The count text "3" gives 3, but "1.0" and "2.5" give
  // 0, while the number 2.9 is cut to 2. A balance must be text: " 3.20 " is trimmed, and the
  // number 12.5 falls back to "0.0000". Keys may be in either spelling, and a null under the first
  // spelling lets the second one supply the 4.
  const Case cases[] = {
      {R"({"balanceUsd": " 3.20 ", "pastDueSubscriptions": "1.0"})", 0, 0, "3.20"},
      {R"({"balanceUsd": 12.5, "activeSubscriptions": "3"})", 3, 0, "0.0000"},
      {R"({"balance_usd": " 12.50 ", "activeSubscriptions": 2.9})", 2, 0, "12.50"},
      {R"({"activeSubscriptions": "2.5", "past_due_subscriptions": 4})", 0, 4, "0.0000"},
      {R"({"activeSubscriptions": null, "active_subscriptions": 4})", 4, 0, "0.0000"},
  };
  for (const Case& c : cases) {
    // The JSON is streamed into each expectation, since the line number alone would not tell which
    // row failed.
    const AccountDeletionBilling b = AccountDeletionBilling::fromJson(parse(c.billing));
    EXPECT_EQ(b.activeSubscriptions, c.active) << c.billing;
    EXPECT_EQ(b.pastDueSubscriptions, c.pastDue) << c.billing;
    EXPECT_EQ(b.balanceUsd, c.balance) << c.billing;
  }

  const AccountDeletionEligibility e = AccountDeletionEligibility::fromJson(parse(R"({
      "shared_organizations": [{"id": "A"}, {"id": "B"}, 5],
      "businessOrganizations": [{"id": "B", "name": " Acme ", "transfer_candidates": [{"email": "x@y.z"}, {"displayName": "Ann"}]}],
      "policy_version": "2026-01"})"));
  // A and B are shared and B is also a business organisation, so only A is left as a mere
  // membership; the stray 5 adds nothing.
  EXPECT_EQ(e.membershipOnlyOrganizationCount(), 1);
  // Asserted rather than expected, because the next lines index into the list.
  ASSERT_EQ(e.businessOrganizations.size(), 1);
  EXPECT_EQ(e.businessOrganizations[0].name, "Acme");
  // The input names no account type, so this is the reader's default.
  EXPECT_EQ(e.businessOrganizations[0].accountType, "organization");
  // Without a display name the label falls back to "Member" with the e-mail; with a name and no
  // e-mail it is the name alone.
  EXPECT_EQ(e.businessOrganizations[0].transferCandidates[0].label(), "Member (x@y.z)");
  EXPECT_EQ(e.businessOrganizations[0].transferCandidates[1].label(), "Ann");
  EXPECT_EQ(e.policyVersion, "2026-01");
}

TEST(AccountDeletionModels, RequestsStatusesAndWrittenForms) {
  // Status names match exactly, case and spelling included: "canceled" is known, while "CANCELED"
  // and "cancelled" are not. A value that is not text reads as unknown instead of failing.
  const std::pair<const char*, AccountDeletionStatus> statuses[] = {
      {R"("cooling_off")", AccountDeletionStatus::coolingOff}, {R"("Cooling_off")", AccountDeletionStatus::unknown},
      {R"("cancelled")", AccountDeletionStatus::unknown},      {R"("CANCELED")", AccountDeletionStatus::unknown},
      {R"("canceled")", AccountDeletionStatus::canceled},      {"3", AccountDeletionStatus::unknown},
  };
  for (const auto& [json, status] : statuses) EXPECT_EQ(accountDeletionStatusFromJson(parse(json)), status) << json;

  const AccountDeletionRequestSummary r = AccountDeletionRequestSummary::fromJson(
      parse(R"({"id": " r1 ", "status": "pending_email_verification", "execute_after": "2026-03-14",
                "lastErrorCode": "  ", "verificationExpiresAt": "garbage"})"));
  EXPECT_EQ(r.id, "r1");
  // A missing deadline reads as the epoch, whereas the optional times below stay empty when absent
  // or unreadable.
  EXPECT_EQ(r.deadlineAt.toMSecsSinceEpoch(), 0);
  // Guards the dereference on the next line; a date without a time is accepted here.
  ASSERT_TRUE(r.executeAfter);
  EXPECT_EQ(r.executeAfter->date(), QDate(2026, 3, 14));
  // A text of blanks counts as no error code.
  EXPECT_FALSE(r.lastErrorCode);
  EXPECT_FALSE(r.verificationExpiresAt);

  // Comparing encoded text also fixes the key order and which flag goes to which key: the
  // alternating values would show two neighbours swapped.
  EXPECT_EQ(encodeJson(AccountDeletionAcknowledgements{true, false, true, false, false}.toJson()),
            R"({"irreversibleAfterProcessing":true,"billingReviewed":false,"retentionReviewed":true,)"
            R"("personalWorkspaceReviewed":false,"businessOrganizationsReviewed":false})");
  AccountDeletionOrganizationDisposition transfer{QStringLiteral("o1"), AccountDeletionOrganizationAction::transferAdmin,
                                                  QStringLiteral("u2")};
  // With no target the key must be left out of the JSON altogether, not written as null.
  AccountDeletionOrganizationDisposition close{QStringLiteral("o2"), AccountDeletionOrganizationAction::closeOrganization,
                                               std::nullopt};
  EXPECT_EQ(encodeJson(transfer.toJson()), R"({"organizationId":"o1","action":"transfer_admin","targetUserId":"u2"})");
  EXPECT_EQ(encodeJson(close.toJson()), R"({"organizationId":"o2","action":"close_organization"})");
}

TEST(AccountDeletionTexts, BlockersErrorCodesAndStatuses) {
  // The last field is the scope's name. The sole-administrator code has a sentence of its own,
  // which keeps its gap when the name is missing; the other code here is shown raw, led by the
  // name and a colon if there is one.
  const std::pair<AccountDeletionIssue, const char*> blockers[] = {
      {{QStringLiteral("sole_organization_admin"), std::nullopt, QStringLiteral("Acme")}, "Assign another administrator for Acme."},
      {{QStringLiteral("sole_organization_admin"), std::nullopt, std::nullopt}, "Assign another administrator for ."},
      {{QStringLiteral("billing_past_due"), std::nullopt, QStringLiteral("Acme")}, "Acme: billing_past_due"},
      {{QStringLiteral("billing_past_due"), std::nullopt, std::nullopt}, "billing_past_due"},
  };
  for (const auto& [issue, expected] : blockers) {
    EXPECT_EQ(accountdeletion::blockerLabel(englishStrings, issue), expected);
  }
  // The code may be the "error" text itself, a "code" inside "error", or a "code" at the top. A
  // candidate that is not text is passed over, so {"code": 5} inside "error" yields to the outer
  // "x". A reply that is no object has no code.
  const std::pair<const char*, std::optional<QString>> codes[] = {
      {R"({"error": "rate_limited"})", QStringLiteral("rate_limited")},
      {R"({"error": {"code": "rate_limited"}})", QStringLiteral("rate_limited")},
      {R"({"code": "account_deletion_reauthentication_required"})", QStringLiteral("account_deletion_reauthentication_required")},
      {R"({"error": {"code": 5}, "code": "x"})", QStringLiteral("x")},
      {R"({"error": 5})", std::nullopt},
      {R"("rate_limited")", std::nullopt},
  };
  for (const auto& [json, code] : codes) EXPECT_EQ(accountdeletion::apiErrorCode(parse(json)), code) << json;
  // Cancelling is open up to approval and closed once processing has begun.
  EXPECT_TRUE(accountdeletion::canCancel(AccountDeletionStatus::approved));
  EXPECT_FALSE(accountdeletion::canCancel(AccountDeletionStatus::processing));
  // A status this build does not know still gets a readable sentence instead of an empty label.
  EXPECT_EQ(accountdeletion::statusLabel(englishStrings, AccountDeletionStatus::unknown),
            "Deletion request could not be completed");
  EXPECT_EQ(accountdeletion::statusLabel(chineseStrings, AccountDeletionStatus::coolingOff),
            QStringLiteral("删除已安排，当前仍可取消"));
}

}  // namespace
}  // namespace vorlix
