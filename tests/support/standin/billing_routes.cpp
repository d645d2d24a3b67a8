#include "tests/support/standin/billing_routes.h"

#include <cmath>

#include "app/core/json/json.h"

namespace vorlix::test {

namespace {

// An invalid time becomes JSON null, which is how "no expiry" or "no renewal" reaches the client.
StandInJson iso(const QDateTime& time) {
  if (!time.isValid()) return nullptr;
  return time.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

StandInJson textOrNull(const QString& text) {
  return text.isEmpty() ? StandInJson(nullptr) : StandInJson(text.toStdString());
}

// Anything but a string gives an empty text, so the comparisons built on this simply fail for null
// or wrongly typed fields instead of throwing.
QString textOf(const StandInJson& value) { return value.is_string() ? jsonToQString(value) : QString(); }

// The caller and the organisation the request is about; `refusal` is set when there is none.
struct BillingCaller {
  StandInAccount* account = nullptr;
  StandInOrganization* org = nullptr;
  QString membershipRole;
  std::optional<StandInReply> refusal;
};

// Authentication comes first, then the choice of organisation. A non-blank x-org-id header must
// name one the account is a member of; without it the personal organisation is used. Callers must
// test `refusal` before touching `org`, which is non-null only when no refusal is set.
BillingCaller billingCaller(StandInPlatformState& state, const StandInRequest& request) {
  BillingCaller out;
  StandInCaller caller = authenticateCaller(state, request);
  if (!caller) {
    out.refusal = *caller.refusal;
    return out;
  }
  out.account = caller.account;
  const QString requested = QString::fromUtf8(request.header("x-org-id")).trimmed();
  if (!requested.isEmpty()) {
    if (!state.isMember(caller.account->id, requested)) {
      out.refusal = StandInReply::error(403, QStringLiteral("org_access_denied"),
                                        QStringLiteral("Not a member of this organization"));
      return out;
    }
    out.org = state.organizationById(requested);
  } else {
    out.org = state.personalOrganizationOf(caller.account->id);
  }
  // Covers both branches above: a named organisation that cannot be found and an account without a
  // personal one.
  if (!out.org) {
    out.refusal = StandInReply::error(403, QStringLiteral("org_required"), QStringLiteral("No organization"));
    return out;
  }
  for (const StandInMembership& m : state.membershipsOf(caller.account->id)) {
    if (m.orgId == out.org->id) out.membershipRole = m.role;
  }
  return out;
}

// A refusal of the claim in the platform's shape, with the "reason" the client maps.
StandInReply claimRefusal(int status, const char* reason, const QString& message) {
  // "error" is the same for every refused claim; only "reason" and the status tell the cases
  // apart.
  StandInJson body = {{"error", "coupon_claim_refused"}, {"reason", reason}, {"message", message.toStdString()}};
  return StandInReply::json(body, status);
}

bool hasActiveAutoSubscription(const StandInBillingAccount& billing) {
  // The subscription may be null or any other JSON a test stores. value() throws on a non-object,
  // so the is_object test must stay first.
  const StandInJson& s = billing.subscription;
  return s.is_object() && textOf(s.value("status", StandInJson())) == QLatin1String("active") &&
         textOf(s.value("source", StandInJson())) == QLatin1String("stripe_auto");
}

// The tier whose range holds the amount, or null.
const StandInJson* tierFor(const StandInBillingAccount& billing, double amount) {
  // Both bounds are inclusive and the first match wins, so overlapping tiers are settled by their
  // order. A missing bound reads as 0, which means a tier without maxUsd matches no positive
  // amount. The result points into billing.tiers and must not be kept across a change to that
  // array.
  for (const StandInJson& tier : billing.tiers) {
    if (!tier.is_object()) continue;
    const double low = tier.value("minUsd", 0.0);
    const double high = tier.value("maxUsd", 0.0);
    if (amount >= low && amount <= high) return &tier;
  }
  return nullptr;
}

bool hasAtMostTwoDecimals(double amount) {
  // The tolerance absorbs binary rounding: 0.29 * 100 may come out just below 29 and still passes.
  // For 12.345 the product is 1234.5, about half a unit from a whole number, so it fails.
  return std::fabs(amount * 100 - std::round(amount * 100)) < 0.000001;
}

struct Pack {
  double basePoints = 0;
  double bonusPoints = 0;
  QDateTime expiresAt;
  QDateTime bonusExpiresAt;
};

// Base points are rounded to two decimals and the bonus is cut down to whole points. With 100
// credits per USD and a 10 percent tier, 123.45 USD gives 12345 base points and floor(1234.5) =
// 1234 bonus points.
Pack packFor(const StandInPlatformState& state, const StandInBillingAccount& billing, const StandInJson& tier,
             double amount) {
  Pack pack;
  pack.basePoints = std::round(amount * billing.creditsPerUsd * 100) / 100;
  pack.bonusPoints = std::floor(pack.basePoints * tier.value("bonusPct", 0.0) / 100);
  const QDateTime now = state.now();
  // Without a numeric day count the time stays invalid, and iso() later turns it into null. The
  // contains test guards the lookup, since `tier` is const and cannot gain a missing key.
  if (tier.contains("expiresInDays") && tier["expiresInDays"].is_number()) {
    pack.expiresAt = now.addDays(tier["expiresInDays"].get<qint64>());
  }
  if (tier.contains("bonusExpiresInDays") && tier["bonusExpiresInDays"].is_number()) {
    pack.bonusExpiresAt = now.addDays(tier["bonusExpiresInDays"].get<qint64>());
  }
  return pack;
}

StandInReply summary(StandInPlatformState& state, const StandInRequest& request) {
  BillingCaller caller = billingCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInBillingAccount& billing = state.feature<StandInBilling>().account(state, caller.org->id);
  StandInJson body = StandInJson::object();
  body["balance"] = {{"balance", billing.balanceUsd}, {"updated_at", iso(state.now())},
                     {"org_id", caller.org->id.toStdString()}};
  body["currentPlan"] = {{"plan", billing.plan}, {"subscription", billing.subscription},
                         {"deniedReason", textOrNull(billing.deniedReason)}};
  // A role set on the billing account overrides the one from the membership, so a test can vary
  // the role in this reply without changing the membership itself.
  body["org"] = {{"plan", billing.plan.value("key", std::string())},
                 {"account_type", caller.org->accountType.toStdString()},
                 {"role", (billing.role.isEmpty() ? caller.membershipRole : billing.role).toStdString()},
                 {"plan_renewal_at", iso(billing.planRenewalAt)}};
  body["creditsPerUsd"] = billing.creditsPerUsd;
  body["planAllowanceProgressPct"] = billing.planAllowanceProgressPct;
  body["subscriptionRecovered"] = billing.subscriptionRecovered;
  body["pendingPlanCreditUsd"] = billing.pendingPlanCreditUsd;
  body["nextPlanCreditReleaseAt"] = iso(billing.nextPlanCreditReleaseAt);
  return StandInReply::json(body);
}

StandInReply creditLots(StandInPlatformState& state, const StandInRequest& request) {
  BillingCaller caller = billingCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  const StandInBillingAccount& billing = state.feature<StandInBilling>().account(state, caller.org->id);
  StandInJson body = {{"mode", billing.mode.toStdString()}};
  // The stored entries are merged into the top level after "mode", so a "mode" key among them
  // would replace the account's own. When creditLots is not an object the reply holds just the
  // mode.
  if (billing.creditLots.is_object()) {
    for (auto it = billing.creditLots.begin(); it != billing.creditLots.end(); ++it) body[it.key()] = it.value();
  }
  return StandInReply::json(body);
}

StandInReply payments(StandInPlatformState& state, const StandInRequest& request) {
  BillingCaller caller = billingCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  const StandInBillingAccount& billing = state.feature<StandInBilling>().account(state, caller.org->id);
  return StandInReply::json({{"payments", billing.payments}});
}

StandInReply features(StandInPlatformState& state, const StandInRequest& request) {
  BillingCaller caller = billingCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  // The switch belongs to StandInBilling as a whole and is the same for all organisations,
  // although the caller must still resolve to one.
  return StandInReply::json({{"marketing_coupons", state.feature<StandInBilling>().marketingCoupons}});
}

StandInReply couponHistory(StandInPlatformState& state, const StandInRequest& request) {
  BillingCaller caller = billingCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  const StandInBillingAccount& billing = state.feature<StandInBilling>().account(state, caller.org->id);
  return StandInReply::json({{"claims", billing.couponClaims}, {"usages", billing.couponUsages}});
}

StandInReply claimAvailability(StandInPlatformState& state, const StandInRequest& request) {
  BillingCaller caller = billingCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  const StandInBillingAccount& billing = state.feature<StandInBilling>().account(state, caller.org->id);
  // Both conditions are needed: the flag alone does not offer the claim to an organisation whose
  // subscription is missing, inactive or not from "stripe_auto".
  return StandInReply::json({{"available", billing.subscriptionClaimAvailable && hasActiveAutoSubscription(billing)}});
}

StandInReply claim(StandInPlatformState& state, const StandInRequest& request) {
  BillingCaller caller = billingCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  auto& all = state.feature<StandInBilling>();
  StandInBillingAccount& billing = all.account(state, caller.org->id);
  if (!request.json.is_object() || !request.json.contains("coupon_code") || !request.json["coupon_code"].is_string()) {
    return StandInReply::error(400, QStringLiteral("invalid_request"), QStringLiteral("coupon_code must be a text"));
  }
  const QString code = jsonToQString(request.json["coupon_code"]);
  // From here the order of checks decides which reason a client sees when several apply: unknown
  // code, then missing subscription, then a competing promotion, then an earlier claim. Nothing is
  // stored until all have passed.
  if (code != all.subscriptionCouponCode) {
    return claimRefusal(404, "coupon_not_found", QStringLiteral("Unknown coupon code"));
  }
  if (!hasActiveAutoSubscription(billing)) {
    return claimRefusal(409, "active_auto_subscription_required",
                        QStringLiteral("An active auto-renewing subscription is required"));
  }
  if (billing.higherPriorityPromotion) {
    return claimRefusal(409, "higher_priority_promotion", QStringLiteral("A higher-priority promotion is active"));
  }
  // Claims belong to the organisation, so a second member sending the same code is refused as
  // well. Claims with other codes do not count.
  for (const StandInJson& existing : billing.couponClaims) {
    if (existing.is_object() && textOf(existing.value("code", StandInJson())) == code) {
      return claimRefusal(409, "subscription_already_claimed", QStringLiteral("Already claimed"));
    }
  }
  const QDateTime now = state.now();
  // The id comes from the number of claims already stored: the first is "claim-1", and an account
  // seeded with one old claim gets "claim-2".
  StandInJson record = {{"id", "claim-" + std::to_string(billing.couponClaims.size() + 1)},
                        {"campaignName", "Spring subscription offer"},
                        {"code", code.toStdString()},
                        {"status", "pending"},
                        {"claimedAt", iso(now)},
                        {"expiresAt", iso(now.addDays(90))},
                        {"usageCount", 0},
                        {"offerType", "percent_off"},
                        {"offerValue", 10},
                        {"remainingCycles", 3}};
  billing.couponClaims.push_back(record);
  // Makes claimAvailability answer false from now on, in step with the duplicate check above.
  billing.subscriptionClaimAvailable = false;
  return StandInReply::json({{"claimed", true}, {"claim", record}});
}

StandInReply tiers(StandInPlatformState& state, const StandInRequest& request) {
  BillingCaller caller = billingCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  const StandInBillingAccount& billing = state.feature<StandInBilling>().account(state, caller.org->id);
  return StandInReply::json({{"mode", billing.mode.toStdString()}, {"tiers", billing.tiers}});
}

StandInReply preview(StandInPlatformState& state, const StandInRequest& request) {
  BillingCaller caller = billingCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  const StandInBillingAccount& billing = state.feature<StandInBilling>().account(state, caller.org->id);
  bool ok = false;
  const double amount = request.queryValue(QStringLiteral("amount")).toDouble(&ok);
  if (!ok || !std::isfinite(amount)) {
    return StandInReply::error(400, QStringLiteral("invalid_amount"), QStringLiteral("amount must be a number"));
  }
  StandInJson body = {{"mode", billing.mode.toStdString()}};
  const StandInJson* tier = tierFor(billing, amount);
  // Three different causes share one reason: an account not in credit-pack mode, an amount outside
  // every tier and one with more than two decimals. This is an ordinary answer with purchasable
  // false, not an error reply. It also ensures `tier` is non-null for packFor below.
  if (billing.mode != QLatin1String("credit_pack") || !tier || !hasAtMostTwoDecimals(amount)) {
    body["purchasable"] = false;
    body["reason"] = "amount_not_in_tier";
    return StandInReply::json(body);
  }
  const Pack pack = packFor(state, billing, *tier, amount);
  body["purchasable"] = true;
  body["amountUsd"] = amount;
  body["issuedPoints"] = pack.basePoints + pack.bonusPoints;
  body["basePoints"] = pack.basePoints;
  body["bonusPoints"] = pack.bonusPoints;
  body["expiresAt"] = iso(pack.expiresAt);
  body["bonusExpiresAt"] = iso(pack.bonusExpiresAt);
  return StandInReply::json(body);
}

// What a paid top-up leaves behind: balance, a payment, a coupon use and, on the credit-pack
// route, a credit lot.
void payTopup(StandInPlatformState& state, StandInBillingAccount& billing, const StandInTopupCheckout& checkout,
              double amount, double percentOff) {
  const QDateTime now = state.now();
  // The last part of the checkout URL serves as the reference: ".../pay/cs_standin_1" gives
  // "cs_standin_1", and from it the ids "pay-cs_standin_1" and "usage-cs_standin_1".
  const std::string reference = checkout.url.section(QLatin1Char('/'), -1).toStdString();
  // Dividing by 100 for the percentage and rounding to cents are folded into one step. For 49.99
  // at 10 percent, 499.9 rounds to 500 and gives a discount of 5.00, leaving 44.99 to pay.
  const double discount = std::round(amount * percentOff) / 100;
  // The balance grows by the list amount; a coupon lowers what is paid, not what is credited.
  billing.balanceUsd += amount;
  // "amount" is the sum paid after the discount. The receipt address reuses the checkout host:
  // split at slashes, the URL gives "https:", an empty part and then the host at index 2.
  StandInJson payment = {{"id", "pay-" + reference},
                         {"amount", amount - discount},
                         {"amountRefunded", 0},
                         {"currency", "usd"},
                         {"created", iso(now)},
                         {"refunded", false},
                         {"kind", "topup"},
                         {"source", "stripe"},
                         {"ledgerKind", "credit_balance"},
                         {"paymentMethod", "card"},
                         {"paymentReference", reference},
                         {"invoiceUrl", nullptr},
                         {"receiptUrl", "https://" + checkout.url.section(QLatin1Char('/'), 2, 2).toStdString() +
                                            "/receipts/" + reference}};
  // The discount details and the usage record exist only for a top-up with a coupon, and both
  // carry the same three amounts as the payment.
  if (!checkout.couponCode.isEmpty()) {
    payment["discount"] = {{"kind", "coupon"}, {"amountUsd", discount}, {"listAmountUsd", amount},
                           {"paidAmountUsd", amount - discount}};
    billing.couponUsages.push_back({{"id", "usage-" + reference},
                                    {"campaignName", "Welcome top-up"},
                                    {"code", checkout.couponCode.toStdString()},
                                    {"paymentKind", "credit_topup"},
                                    {"status", "applied"},
                                    {"listAmountUsd", amount},
                                    {"discountAmountUsd", discount},
                                    {"paidAmountUsd", amount - discount},
                                    {"appliedAt", iso(now)}});
  }
  // New payments go to the front because the list is served as stored, newest first.
  billing.payments.insert(billing.payments.begin(), payment);
  if (billing.mode != QLatin1String("credit_pack")) return;
  const StandInJson* tier = tierFor(billing, amount);
  // A checkout is not held to the tiers as a preview is. An amount outside them still gets its
  // base points, with no bonus and no expiry: 5 USD at 100 credits per USD makes 500 points.
  // Points follow the list amount, so a coupon does not reduce them.
  const Pack pack = tier ? packFor(state, billing, *tier, amount) : Pack{amount * billing.creditsPerUsd};
  // creditLots may hold no object yet, or one without a "lots" array. Both are put in shape first
  // so that push_back has an array to add to.
  if (!billing.creditLots.is_object()) billing.creditLots = StandInJson::object();
  StandInJson& lots = billing.creditLots;
  if (!lots.contains("lots") || !lots["lots"].is_array()) lots["lots"] = StandInJson::array();
  lots["lots"].push_back({{"source", "topup"},
                          {"remainingPoints", pack.basePoints + pack.bonusPoints},
                          {"remainingPaidPoints", pack.basePoints},
                          {"remainingBonusPoints", pack.bonusPoints},
                          {"expiresAt", iso(pack.expiresAt)},
                          {"bonusExpiresAt", iso(pack.bonusExpiresAt)}});
  // The total is raised only if the account already has a numeric one; a missing total is not
  // invented here.
  if (lots.contains("totalUsd") && lots["totalUsd"].is_number()) {
    lots["totalUsd"] = lots["totalUsd"].get<double>() + amount;
  }
}

StandInReply checkout(StandInPlatformState& state, const StandInRequest& request) {
  BillingCaller caller = billingCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  auto& all = state.feature<StandInBilling>();
  StandInBillingAccount& billing = all.account(state, caller.org->id);
  const StandInJson& body = request.json;
  // The type is tested before get<double>(), which would throw on a text or null. Zero and
  // negative amounts are refused as well, so no checkout is recorded for them.
  if (!body.is_object() || !body.contains("amount") || !body["amount"].is_number() ||
      !(body["amount"].get<double>() > 0)) {
    return StandInReply::error(400, QStringLiteral("invalid_amount"), QStringLiteral("amount must be a positive number"));
  }
  const double amount = body["amount"].get<double>();
  QString coupon;
  double percentOff = 0;
  // Leaving the key out means no coupon. Once present it must be a string found in topupCoupons,
  // even if it is null or empty, or the whole checkout is refused before anything is recorded.
  if (body.contains("coupon_code")) {
    if (!body["coupon_code"].is_string()) {
      return StandInReply::error(400, QStringLiteral("invalid_request"), QStringLiteral("coupon_code must be a text"));
    }
    coupon = jsonToQString(body["coupon_code"]);
    const auto known = all.topupCoupons.find(coupon);
    if (known == all.topupCoupons.end()) {
      return StandInReply::json({{"error", "coupon_invalid"}, {"reason", "coupon_not_found"},
                                 {"message", "Unknown coupon code"}},
                                400);
    }
    percentOff = known->second;
  }
  StandInTopupCheckout started;
  started.orgId = caller.org->id;
  started.accountId = caller.account->id;
  // The JSON number is kept as it was sent, so a test reading the checkout sees 50 as an integer
  // if the client posted one.
  started.amount = body["amount"];
  started.couponCode = coupon;
  // Numbered by the checkouts stored so far, so the first ends in "cs_standin_1". The count must
  // be read before push_back, and the URL must be set by then because the list stores a copy.
  started.url = QStringLiteral("https://%1/pay/cs_standin_%2").arg(all.checkoutHost).arg(all.checkouts.size() + 1);
  all.checkouts.push_back(started);
  // When this switch is off the checkout is only recorded: balance, payments and lots stay as they
  // were. The reply is the same either way.
  if (all.checkoutPaysAtOnce) payTopup(state, billing, started, amount, percentOff);
  return StandInReply::json({{"url", started.url.toStdString()}});
}

}  // namespace

// Creates the account on first use, so a plain read can add one. The plan is copied from the
// platform state at that moment, with "free" as the fallback; a later setPlan does not alter an
// account that already exists.
StandInBillingAccount& StandInBilling::account(StandInPlatformState& state, const QString& orgId) {
  auto it = accounts.find(orgId);
  if (it != accounts.end()) return it->second;
  StandInBillingAccount fresh;
  const StandInPlan* plan = state.planFor(orgId);
  const QString key = plan ? plan->planKey : QStringLiteral("free");
  const QString name = plan ? plan->marketingName : QStringLiteral("Free");
  fresh.plan = {{"key", key.toStdString()}, {"name", name.toStdString()}, {"marketingName", name.toStdString()},
                {"baseFeeUsd", 0}, {"billingPeriod", "month"}, {"displayPrice", nullptr},
                {"displayCurrency", "USD"}};
  // Returns the entry inside the map, not the local object that was just moved from, so that
  // callers' changes persist.
  return accounts.emplace(orgId, std::move(fresh)).first->second;
}

void registerBillingRoutes(StandInServer& server, StandInPlatformState& state) {
  // Each handler copies this pointer, so the state must live as long as the server can call them.
  StandInPlatformState* s = &state;
  server.route("GET", QStringLiteral("/api/billing"), [s](const StandInRequest& r) { return summary(*s, r); });
  server.route("GET", QStringLiteral("/api/billing/credit-lots"), [s](const StandInRequest& r) { return creditLots(*s, r); });
  server.route("GET", QStringLiteral("/api/billing/payments"), [s](const StandInRequest& r) { return payments(*s, r); });
  server.route("GET", QStringLiteral("/api/platform/features"), [s](const StandInRequest& r) { return features(*s, r); });
  server.route("GET", QStringLiteral("/api/marketing/coupons/history"),
               [s](const StandInRequest& r) { return couponHistory(*s, r); });
  server.route("GET", QStringLiteral("/api/marketing/coupons/subscription-claim"),
               [s](const StandInRequest& r) { return claimAvailability(*s, r); });
  server.route("POST", QStringLiteral("/api/marketing/coupons/subscription-claim"),
               [s](const StandInRequest& r) { return claim(*s, r); });
  server.route("GET", QStringLiteral("/api/billing/topup/tiers"), [s](const StandInRequest& r) { return tiers(*s, r); });
  server.route("GET", QStringLiteral("/api/billing/topup/pack-preview"),
               [s](const StandInRequest& r) { return preview(*s, r); });
  server.route("POST", QStringLiteral("/api/billing/topup/checkout"),
               [s](const StandInRequest& r) { return checkout(*s, r); });
}

// Fills two organisations: the account's personal one with a subscription, and a credit-pack one.
// Each part has its own guard, so calling this again neither overwrites what has changed since nor
// adds a second studio. An account without a personal organisation gets neither.
void seedDemoBilling(StandInPlatformState& state, const QString& accountId) {
  StandInOrganization* personal = state.personalOrganizationOf(accountId);
  if (!personal) return;
  auto& all = state.feature<StandInBilling>();
  const QDateTime now = state.now();
  // All times are counted from the single `now` above, so the gaps between the rows are exact.
  const auto daysAgo = [&](int days) { return iso(now.addDays(-days)); };

  StandInBillingAccount& pro = all.account(state, personal->id);
  // A null subscription marks an account not yet seeded. The block sets one, which closes this
  // guard for the next call.
  if (pro.subscription.is_null()) {
    pro.plan = {{"key", "pro"}, {"name", "Pro"}, {"marketingName", "Pro"}, {"baseFeeUsd", 20},
                {"billingPeriod", "month"}, {"displayPrice", 20}, {"displayCurrency", "USD"}};
    // Status "active" with source "stripe_auto" is exactly what hasActiveAutoSubscription looks
    // for, so this account passes that step of a coupon claim.
    pro.subscription = {{"autoRenew", true}, {"source", "stripe_auto"}, {"status", "active"},
                        {"currentPeriodEnd", iso(now.addDays(18))}, {"scheduledPlanKey", nullptr},
                        {"scheduledEffectiveAt", nullptr}};
    pro.role = QStringLiteral("admin");
    pro.balanceUsd = 42.5;
    pro.planAllowanceProgressPct = 35;
    pro.pendingPlanCreditUsd = 5;
    pro.nextPlanCreditReleaseAt = now.addDays(7);
    pro.planRenewalAt = now.addDays(18);
    // Listed newest first, from 12 to 75 days ago, because payTopup adds in front and the reply
    // keeps the stored order. In the first row the list price of 20 less the coupon's 2 gives the
    // 18 paid.
    pro.payments = StandInJson::array({
        {{"id", "pay-sub-3"}, {"amount", 18}, {"currency", "usd"}, {"created", daysAgo(12)}, {"refunded", false},
         {"kind", "subscription"}, {"source", "stripe"}, {"paymentMethod", "card"}, {"paymentReference", "in_3"},
         {"invoiceUrl", "https://" + all.checkoutHost.toStdString() + "/invoices/in_3"},
         {"receiptUrl", "https://" + all.checkoutHost.toStdString() + "/receipts/in_3"},
         {"discount", {{"kind", "coupon"}, {"amountUsd", 2}, {"listAmountUsd", 20}, {"paidAmountUsd", 18}}}},
        {{"id", "pay-topup-2"}, {"amount", 50}, {"currency", "usd"}, {"created", daysAgo(20)}, {"refunded", false},
         {"kind", "topup"}, {"source", "stripe"}, {"ledgerKind", "credit_balance"}, {"paymentMethod", "card"},
         {"paymentReference", "pi_2"}, {"receiptUrl", "https://" + all.checkoutHost.toStdString() + "/receipts/pi_2"},
         {"discount", {{"kind", "referral"}, {"amountUsd", 5}}}},
        {{"id", "pay-sub-1"}, {"amount", 20}, {"amountRefunded", 20}, {"currency", "usd"}, {"created", daysAgo(42)},
         {"refunded", true}, {"kind", "subscription"}, {"source", "stripe"}, {"paymentMethod", "card"},
         {"paymentReference", "in_1"}, {"invoiceUrl", "https://" + all.checkoutHost.toStdString() + "/invoices/in_1"}},
        {{"id", "pay-offline-1"}, {"amount", 200}, {"currency", "usd"}, {"created", daysAgo(60)}, {"refunded", false},
         {"kind", "topup"}, {"source", "offline"}, {"ledgerKind", "credit_balance"}, {"paymentMethod", "bank_transfer"},
         {"paymentReference", "wire-0042"}, {"discount", {{"kind", "agency"}, {"amountUsd", 10}}}},
        {{"id", "pay-admin-1"}, {"amount", 30}, {"currency", "usd"}, {"created", daysAgo(75)}, {"refunded", false},
         {"kind", "topup"}, {"source", "admin"}, {"ledgerKind", "aws_ou_budget"}, {"paymentMethod", "manual"},
         {"paymentReference", "budget-7"}},
    });
    // StandInJson::array states the type outright, since a brace list with a single entry could
    // otherwise be taken for something other than a one-element array.
    pro.couponClaims = StandInJson::array({
        {{"id", "claim-welcome"}, {"campaignName", "Welcome offer"}, {"code", "WELCOME5"}, {"status", "used"},
         {"claimedAt", daysAgo(45)}, {"expiresAt", daysAgo(15)}, {"usageCount", 1}, {"offerType", "amount_usd_off"},
         {"offerValue", 2}, {"remainingCycles", 0}},
    });
    // This usage belongs to the payment "pay-sub-3": the same day, the same 20 less 2 and the same
    // 18 paid. Change both together.
    pro.couponUsages = StandInJson::array({
        {{"id", "usage-welcome"}, {"campaignName", "Welcome offer"}, {"code", "WELCOME5"},
         {"paymentKind", "subscription_renewal"}, {"status", "applied"}, {"listAmountUsd", 20},
         {"discountAmountUsd", 2}, {"paidAmountUsd", 18}, {"appliedAt", daysAgo(12)}},
    });
  }

  // The credit-pack organisation.
  StandInOrganization* studio = nullptr;
  // The slug alone is not enough: a studio this account does not belong to is passed over, and the
  // account then gets its own.
  for (StandInOrganization& org : state.organizations) {
    if (org.slug == QLatin1String("credit-studio") && state.isMember(accountId, org.id)) studio = &org;
  }
  if (studio) return;
  studio = &state.addOrganization(QStringLiteral("Credit studio"), QStringLiteral("agent_business"),
                                  QStringLiteral("credit-studio"));
  state.addMembership(accountId, studio->id, QStringLiteral("admin"));
  StandInPlan plan;
  plan.orgId = studio->id;
  plan.planKey = QStringLiteral("credit_pack_route");
  plan.marketingName = QStringLiteral("Credit pack");
  plan.menus = StandInPlan::allMenus(true);
  plan.hasActiveSubscription = true;
  plan.hasModelPackageAccess = true;
  // The plan is set before all.account() below, which copies the organisation's plan when it
  // creates the entry.
  state.setPlan(std::move(plan));
  StandInBillingAccount& pack = all.account(state, studio->id);
  pack.plan = {{"key", "credit_pack_route"}, {"name", "Credit pack"}, {"marketingName", "Credit pack"},
               {"baseFeeUsd", 0}, {"billingPeriod", "custom"}, {"displayPrice", nullptr}, {"displayCurrency", "USD"}};
  // This mode makes preview quote packs and payTopup add lots; tiers alone would do neither.
  pack.mode = QStringLiteral("credit_pack");
  pack.balanceUsd = 64;
  // "totalUsd" starts equal to balanceUsd, and payTopup raises both by the same amount. In the
  // top-up lot the 5000 paid and 500 bonus points add up to the 5500 remaining.
  pack.creditLots = {
      {"totalUsd", 64},
      {"debtPoints", 0},
      {"consumptionOrder", "bonus_first"},
      {"grants", StandInJson::array({{{"kind", "welcome"}, {"remainingPoints", 400}, {"expiresAt", iso(now.addDays(30))}}})},
      {"lots", StandInJson::array({
                   {{"source", "topup"}, {"remainingPoints", 5500}, {"remainingPaidPoints", 5000},
                    {"remainingBonusPoints", 500}, {"expiresAt", iso(now.addDays(365))},
                    {"bonusExpiresAt", iso(now.addDays(90))}},
                   {{"source", "subscription"}, {"remainingPoints", 1000}, {"remainingBonusPoints", 0},
                    {"expiresAt", iso(now.addDays(25))}},
               })},
  };
  // Ranges stop at .99 because both bounds are inclusive: 99.99 falls in the first tier without a
  // bonus, 100 in the second with 10 percent. The first tier has no bonusExpiresInDays, so its
  // bonus expiry is sent as null.
  pack.tiers = StandInJson::array({
      {{"minUsd", 10}, {"maxUsd", 99.99}, {"bonusPct", 0}, {"expiresInDays", 365}},
      {{"minUsd", 100}, {"maxUsd", 499.99}, {"bonusPct", 10}, {"expiresInDays", 365}, {"bonusExpiresInDays", 90}},
      {{"minUsd", 500}, {"maxUsd", 5000}, {"bonusPct", 20}, {"expiresInDays", 365}, {"bonusExpiresInDays", 180}},
  });
  pack.payments = StandInJson::array({
      {{"id", "pay-pack-1"}, {"amount", 50}, {"currency", "usd"}, {"created", daysAgo(9)}, {"refunded", false},
       {"kind", "topup"}, {"source", "stripe"}, {"ledgerKind", "credit_pack"}, {"paymentMethod", "card"},
       {"paymentReference", "pi_pack_1"},
       {"receiptUrl", "https://" + all.checkoutHost.toStdString() + "/receipts/pi_pack_1"}},
  });
  // With the flag off, claimAvailability answers false here whatever the subscription holds.
  pack.subscriptionClaimAvailable = false;
}

}  // namespace vorlix::test
