#pragma once
// The read-only records the billing centre builds from the platform's billing replies. Every
// `fromJson` takes an object and never fails on a missing key or a mistyped scalar: each field
// falls back to its default. The one shape that fails is a credit-lots "grants" or "lots" that
// is neither a list nor null (FormatException): the page treats it as a malformed reply.
//
// Where a value may come in two spellings, the second key is read only when the first is
// absent or null; the camelCase key comes first unless a record says otherwise.

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include "app/core/json/json.h"

namespace vorlix {

struct BillingBalance {
  double balance = 0;  // USD: "balance", else "amount"
  std::optional<QDateTime> updatedAt;  // "updated_at", else "updatedAt"

  static BillingBalance fromJson(const Json& map);
};

struct BillingPlan {
  QString key;
  QString name;
  QString marketingName;  // "marketingName", else "marketing_name", else `name`
  double baseFeeUsd = 0;  // "baseFeeUsd", else "base_fee_usd"
  QString billingPeriod;  // "billingPeriod", else "billing_period"
  std::optional<double> displayPrice;
  QString displayCurrency = QStringLiteral("USD");  // a non-empty text, else "USD"

  static BillingPlan fromJson(const Json& map);
};

struct BillingSubscription {
  bool autoRenew = false;  // "autoRenew" or "auto_renew" is true
  QString source;          // e.g. "stripe_auto"
  QString status;          // e.g. "active", "past_due"
  std::optional<QDateTime> currentPeriodEnd;
  std::optional<QString> scheduledPlanKey;
  std::optional<QDateTime> scheduledEffectiveAt;

  // Billed through Stripe: the source starts with "stripe_" (case included).
  bool isStripeManaged() const;

  static BillingSubscription fromJson(const Json& map);
};

struct CurrentBillingPlan {
  BillingPlan plan;
  std::optional<BillingSubscription> subscription;  // only when "subscription" is an object
  std::optional<QString> deniedReason;

  static CurrentBillingPlan fromJson(const Json& map);
};

// The organisation as billing sees it; here the snake_case key is read first.
struct BillingOrg {
  QString plan;
  QString accountType;  // "personal", "agent", "agent_business", ...
  QString role;         // the signed-in user's role
  std::optional<QDateTime> planRenewalAt;

  static BillingOrg fromJson(const Json& map);
};

struct CreditGrant {
  QString kind;
  double remainingPoints = 0;
  std::optional<QDateTime> expiresAt;

  static CreditGrant fromJson(const Json& map);

  friend bool operator==(const CreditGrant&, const CreditGrant&) = default;
};

struct CreditLot {
  QString source;
  double remainingPoints = 0;
  // "remainingPaidPoints" when present and not null, else remaining minus bonus points.
  double remainingPaidPoints = 0;
  double remainingBonusPoints = 0;
  std::optional<QDateTime> expiresAt;  // of the paid part
  // "bonusExpiresAt" whenever the key is there (a null gives none), else `expiresAt`.
  std::optional<QDateTime> bonusExpiresAt;

  static CreditLot fromJson(const Json& map);

  friend bool operator==(const CreditLot&, const CreditLot&) = default;
};

// The credit lots of an organisation on the credit-pack route.
struct CreditLots {
  std::optional<double> totalUsd;
  double debtPoints = 0;  // credits owed
  bool bonusFirst = false;  // "consumptionOrder" is "bonus_first"
  QList<CreditGrant> grants;
  QList<CreditLot> lots;

  // Throws FormatException when "grants" or "lots" is there but neither a list nor null.
  static CreditLots fromJson(const Json& map);

  friend bool operator==(const CreditLots&, const CreditLots&) = default;
};

struct BillingSummary {
  std::optional<CreditLots> creditLots;  // only when "creditLots" is an object
  BillingBalance balance;
  CurrentBillingPlan currentPlan;
  BillingOrg org;
  double creditsPerUsd = 100;  // 100 unless the reply has a value above 0
  double planAllowanceProgressPct = 0;  // limited to 0..100
  bool subscriptionRecovered = false;
  double pendingPlanCreditUsd = 0;
  std::optional<QDateTime> nextPlanCreditReleaseAt;

  // The role is empty or exactly "admin".
  bool canManagePlan() const;

  static BillingSummary fromJson(const Json& map);
};

struct PaymentDiscount {
  QString kind;  // "agency", "referral", "coupon", ...
  double amountUsd = 0;
  std::optional<double> listAmountUsd;
  std::optional<double> paidAmountUsd;

  static PaymentDiscount fromJson(const Json& map);

  friend bool operator==(const PaymentDiscount&, const PaymentDiscount&) = default;
};

// One entry of the payment history.
struct PaymentRecord {
  QString id;
  double amount = 0;
  double amountRefunded = 0;
  QString currency;  // e.g. "usd"
  std::optional<QDateTime> created;
  bool refunded = false;
  QString kind;
  QString source;
  QString ledgerKind;
  QString paymentMethod;
  QString paymentReference;
  std::optional<QString> invoiceUrl;
  std::optional<QString> receiptUrl;
  std::optional<PaymentDiscount> discount;

  static PaymentRecord fromJson(const Json& map);

  friend bool operator==(const PaymentRecord&, const PaymentRecord&) = default;
};

// A claimed coupon (camelCase keys only).
struct CouponClaimRecord {
  QString campaignName;
  QString code;
  QString status;
  std::optional<QDateTime> claimedAt;
  std::optional<QDateTime> expiresAt;
  qint64 usageCount = 0;  // truncated toward zero
  QString offerType;      // "percent_off", "amount_usd_off", ...
  double offerValue = 0;
  std::optional<qint64> remainingCycles;

  static CouponClaimRecord fromJson(const Json& map);

  friend bool operator==(const CouponClaimRecord&, const CouponClaimRecord&) = default;
};

// One use of a coupon on a payment (camelCase keys only).
struct CouponUsageRecord {
  QString campaignName;
  QString code;
  QString paymentKind;
  QString status;
  double listAmountUsd = 0;
  double discountAmountUsd = 0;
  double paidAmountUsd = 0;
  std::optional<QDateTime> appliedAt;

  static CouponUsageRecord fromJson(const Json& map);

  friend bool operator==(const CouponUsageRecord&, const CouponUsageRecord&) = default;
};

struct CouponHistory {
  QList<CouponClaimRecord> claims;
  QList<CouponUsageRecord> usages;

  // Both lists empty: what the page shows before a load and after a failed one.
  static const CouponHistory& empty();
  static CouponHistory fromJson(const Json& map);

  friend bool operator==(const CouponHistory&, const CouponHistory&) = default;
};

struct BillingPlatformFeatures {
  bool marketingCoupons = false;  // the default, also after a failed load

  static BillingPlatformFeatures fromJson(const Json& map);
};

}  // namespace vorlix
