/*
 * Turns decoded billing replies into plain value records. Each fromJson starts from a
 * default-constructed record and fills it through the small readers at the top, which look a key
 * up, fall back to a second spelling where there is one, and convert the value. Larger records
 * call the fromJson of their parts, with BillingSummary at the root of the summary reply. The
 * lookup readers return references into the caller's JSON or to one shared null, so callers need
 * no missing-key checks. The list reader for credit lots is the one that throws by itself.
 */
#include "app/features/billing/billing_models.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/core/errors.h"
#include "app/core/json/json_read.h"

namespace vorlix {
namespace {

using json_read::dateValue;
using json_read::nullableNum;
using json_read::nullableString;

// The value is static so that the references handed out by at() and either() stay valid after
// those calls return.
const Json& nullJson() {
  static const Json value = nullptr;
  return value;
}

// The value under `key`, or null when the map lacks it.
const Json& at(const Json& map, const char* key) {
  // A list, a text or null has no keys, so a list element of the wrong kind reads as if each of
  // its keys were missing.
  if (!map.is_object()) return nullJson();
  const auto it = map.find(key);
  // The reference points into `map` and is valid only as long as the map is, so a temporary must
  // outlive the use of the result.
  return it == map.end() ? nullJson() : *it;
}

// Tells a key holding null from an absent key, which at() cannot; bonusExpiresAt depends on that
// difference.
bool has(const Json& map, const char* key) { return map.is_object() && map.contains(key); }

// Key `first`, else (when that is absent or null) key `second`.
const Json& either(const Json& map, const char* first, const char* second) {
  const Json* value = json_read::firstPresent(map, {first, second});
  return value ? *value : nullJson();
}

// Nothing is converted: an id sent as the number 42 reads as an empty text, not as "42".
QString text(const Json& value) { return value.is_string() ? jsonToQString(value) : QString(QLatin1String("")); }

double number(const Json& value) { return json_read::numberValueAsDouble(value); }

bool flag(const Json& value) { return json_read::isTrue(value); }

Json object(const Json& value) { return json_read::mapValue(value); }

// Toward zero; a value that is no finite number counts as 0, one past the range saturates.
qint64 truncated(double value) {
  // Casting NaN or an infinity to an integer is undefined in C++, so they leave before the cast.
  if (!std::isfinite(value)) return 0;
  const double t = std::trunc(value);
  // As a double this bound is exactly 2^63, one more than qint64 holds, so >= also stops the first
  // value the cast could not take. 12.9 gives 12, -12.9 gives -12 and 1e19 gives the maximum.
  if (t >= 9223372036854775807.0) return std::numeric_limits<qint64>::max();
  if (t <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
  return static_cast<qint64>(t);
}

// "grants" and "lots": a list, or nothing when absent or null; any other value is malformed.
Json creditList(const Json& map, const char* key) {
  const Json& value = at(map, key);
  if (value.is_null()) return Json::array();
  if (!value.is_array()) {
    // This leaves through BillingSummary::fromJson, so one malformed list discards the whole
    // summary, not just the lots.
    throw FormatException(QStringLiteral("Invalid credit lots: \"%1\" is not a list").arg(QLatin1String(key)));
  }
  return json_read::listValue(value);
}

}  // namespace

BillingBalance BillingBalance::fromJson(const Json& map) {
  BillingBalance out;
  // Only an absent or null "balance" gives way to "amount"; a balance of 0 is a value and is kept.
  out.balance = number(either(map, "balance", "amount"));
  out.updatedAt = dateValue(either(map, "updated_at", "updatedAt"));
  return out;
}

BillingPlan BillingPlan::fromJson(const Json& map) {
  BillingPlan out;
  out.key = text(at(map, "key"));
  out.name = text(at(map, "name"));
  const Json* marketing = json_read::firstPresent(map, {"marketingName", "marketing_name"});
  // The fallback to `name` depends on the key, not on the text: an empty marketing name stays
  // empty here, and the page picks another name when it shows the plan.
  out.marketingName = marketing ? text(*marketing) : out.name;
  out.baseFeeUsd = number(either(map, "baseFeeUsd", "base_fee_usd"));
  out.billingPeriod = text(either(map, "billingPeriod", "billing_period"));
  // Left unset for null, so the page can tell "no display price", where it shows the base fee,
  // from a price of 0.
  if (const Json& price = at(map, "displayPrice"); !price.is_null()) out.displayPrice = number(price);
  if (const auto currency = nullableString(at(map, "displayCurrency"))) out.displayCurrency = *currency;
  return out;
}

bool BillingSubscription::isStripeManaged() const { return source.startsWith(QLatin1String("stripe_")); }

BillingSubscription BillingSubscription::fromJson(const Json& map) {
  BillingSubscription out;
  // Either spelling can switch this on, so a false "autoRenew" beside a true "auto_renew" still
  // gives true.
  out.autoRenew = flag(at(map, "autoRenew")) || flag(at(map, "auto_renew"));
  out.source = text(at(map, "source"));
  out.status = text(at(map, "status"));
  out.currentPeriodEnd = dateValue(either(map, "currentPeriodEnd", "current_period_end"));
  out.scheduledPlanKey = nullableString(either(map, "scheduledPlanKey", "scheduled_plan_key"));
  out.scheduledEffectiveAt = dateValue(either(map, "scheduledEffectiveAt", "scheduled_effective_at"));
  return out;
}

CurrentBillingPlan CurrentBillingPlan::fromJson(const Json& map) {
  CurrentBillingPlan out;
  out.plan = BillingPlan::fromJson(object(at(map, "plan")));
  if (const Json& subscription = at(map, "subscription"); subscription.is_object()) {
    out.subscription = BillingSubscription::fromJson(subscription);
  }
  out.deniedReason = nullableString(at(map, "deniedReason"));
  return out;
}

BillingOrg BillingOrg::fromJson(const Json& map) {
  BillingOrg out;
  out.plan = text(at(map, "plan"));
  out.accountType = text(either(map, "account_type", "accountType"));
  out.role = text(at(map, "role"));
  out.planRenewalAt = dateValue(either(map, "plan_renewal_at", "planRenewalAt"));
  return out;
}

CreditGrant CreditGrant::fromJson(const Json& map) {
  CreditGrant out;
  out.kind = text(at(map, "kind"));
  out.remainingPoints = number(at(map, "remainingPoints"));
  out.expiresAt = dateValue(at(map, "expiresAt"));
  return out;
}

CreditLot CreditLot::fromJson(const Json& map) {
  CreditLot out;
  out.source = text(at(map, "source"));
  out.remainingPoints = number(at(map, "remainingPoints"));
  out.remainingBonusPoints = number(at(map, "remainingBonusPoints"));
  const Json& paid = at(map, "remainingPaidPoints");
  // Must follow the two reads above. With 100 points remaining, 30 of them bonus and no paid
  // figure, the paid part is 70; an explicit 0 stays 0.
  out.remainingPaidPoints = paid.is_null() ? out.remainingPoints - out.remainingBonusPoints : number(paid);
  out.expiresAt = dateValue(at(map, "expiresAt"));
  // A null under the key means the bonus has no expiry of its own to show, so it must not inherit
  // the paid part's date; only a missing key does that.
  out.bonusExpiresAt = has(map, "bonusExpiresAt") ? dateValue(at(map, "bonusExpiresAt")) : out.expiresAt;
  return out;
}

CreditLots CreditLots::fromJson(const Json& map) {
  CreditLots out;
  if (const Json& total = at(map, "totalUsd"); !total.is_null()) out.totalUsd = number(total);
  out.debtPoints = number(at(map, "debtPoints"));
  out.bonusFirst = text(at(map, "consumptionOrder")) == QLatin1String("bonus_first");
  for (const Json& grant : creditList(map, "grants")) out.grants.append(CreditGrant::fromJson(grant));
  for (const Json& lot : creditList(map, "lots")) out.lots.append(CreditLot::fromJson(lot));
  return out;
}

// A reply without a role counts as allowed. The comparison is case-sensitive, so "Admin" is
// refused.
bool BillingSummary::canManagePlan() const { return org.role.isEmpty() || org.role == QLatin1String("admin"); }

BillingSummary BillingSummary::fromJson(const Json& map) {
  BillingSummary out;
  if (const Json& lots = at(map, "creditLots"); lots.is_object()) out.creditLots = CreditLots::fromJson(lots);
  out.balance = BillingBalance::fromJson(object(at(map, "balance")));
  out.currentPlan = CurrentBillingPlan::fromJson(object(at(map, "currentPlan")));
  out.org = BillingOrg::fromJson(object(at(map, "org")));
  const double perUsd = number(at(map, "creditsPerUsd"));
  // The page multiplies USD amounts by this rate, so 0, a negative number or NaN, for which the
  // comparison is false, gives way to 100.
  out.creditsPerUsd = perUsd > 0 ? perUsd : 100;
  // A percentage that is no number at all shows as none used rather than as garbage.
  const double progress = number(at(map, "planAllowanceProgressPct"));
  // NaN is tested first because std::clamp would pass it through. 140 becomes 100 and -5 becomes
  // 0, which keeps the page's progress bar in range.
  out.planAllowanceProgressPct = std::isnan(progress) ? 0 : std::clamp(progress, 0.0, 100.0);
  out.subscriptionRecovered = flag(at(map, "subscriptionRecovered"));
  out.pendingPlanCreditUsd = number(at(map, "pendingPlanCreditUsd"));
  out.nextPlanCreditReleaseAt = dateValue(at(map, "nextPlanCreditReleaseAt"));
  return out;
}

PaymentDiscount PaymentDiscount::fromJson(const Json& map) {
  PaymentDiscount out;
  out.kind = text(at(map, "kind"));
  out.amountUsd = number(either(map, "amountUsd", "amount_usd"));
  out.listAmountUsd = nullableNum(either(map, "listAmountUsd", "list_amount_usd"));
  out.paidAmountUsd = nullableNum(either(map, "paidAmountUsd", "paid_amount_usd"));
  return out;
}

PaymentRecord PaymentRecord::fromJson(const Json& map) {
  PaymentRecord out;
  out.id = text(at(map, "id"));
  out.amount = number(at(map, "amount"));
  out.amountRefunded = number(either(map, "amountRefunded", "amount_refunded"));
  out.currency = text(at(map, "currency"));
  out.created = dateValue(either(map, "created", "created_at"));
  out.refunded = flag(at(map, "refunded"));
  out.kind = text(at(map, "kind"));
  out.source = text(at(map, "source"));
  out.ledgerKind = text(either(map, "ledgerKind", "ledger_kind"));
  out.paymentMethod = text(either(map, "paymentMethod", "payment_method"));
  out.paymentReference = text(either(map, "paymentReference", "payment_reference"));
  out.invoiceUrl = nullableString(either(map, "invoiceUrl", "invoice_url"));
  out.receiptUrl = nullableString(either(map, "receiptUrl", "receipt_url"));
  if (const Json& discount = at(map, "discount"); discount.is_object()) {
    out.discount = PaymentDiscount::fromJson(discount);
  }
  return out;
}

CouponClaimRecord CouponClaimRecord::fromJson(const Json& map) {
  CouponClaimRecord out;
  out.campaignName = text(at(map, "campaignName"));
  out.code = text(at(map, "code"));
  out.status = text(at(map, "status"));
  out.claimedAt = dateValue(at(map, "claimedAt"));
  out.expiresAt = dateValue(at(map, "expiresAt"));
  out.usageCount = truncated(number(at(map, "usageCount")));
  out.offerType = text(at(map, "offerType"));
  out.offerValue = number(at(map, "offerValue"));
  // Unset and 0 stay different: no figure for the cycles is not the same as none left.
  if (const auto cycles = nullableNum(at(map, "remainingCycles"))) out.remainingCycles = truncated(*cycles);
  return out;
}

CouponUsageRecord CouponUsageRecord::fromJson(const Json& map) {
  CouponUsageRecord out;
  out.campaignName = text(at(map, "campaignName"));
  out.code = text(at(map, "code"));
  out.paymentKind = text(at(map, "paymentKind"));
  out.status = text(at(map, "status"));
  out.listAmountUsd = number(at(map, "listAmountUsd"));
  out.discountAmountUsd = number(at(map, "discountAmountUsd"));
  out.paidAmountUsd = number(at(map, "paidAmountUsd"));
  out.appliedAt = dateValue(at(map, "appliedAt"));
  return out;
}

const CouponHistory& CouponHistory::empty() {
  // One shared instance, returned by reference; callers that store it take a copy.
  static const CouponHistory value;
  return value;
}

CouponHistory CouponHistory::fromJson(const Json& map) {
  CouponHistory out;
  for (const Json& claim : json_read::listValue(at(map, "claims"))) {
    out.claims.append(CouponClaimRecord::fromJson(claim));
  }
  for (const Json& usage : json_read::listValue(at(map, "usages"))) {
    out.usages.append(CouponUsageRecord::fromJson(usage));
  }
  return out;
}

BillingPlatformFeatures BillingPlatformFeatures::fromJson(const Json& map) {
  BillingPlatformFeatures out;
  out.marketingCoupons = flag(at(map, "marketing_coupons"));
  return out;
}

}  // namespace vorlix
