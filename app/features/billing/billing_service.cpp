/*
 * Turns each billing call into a request through the shared API client, checks the decoded JSON
 * and returns a typed value or checked JSON. The coroutines share one path: build options or a
 * body, await the client, test the reply with the helpers in the anonymous namespace, then convert
 * it or throw. Strictness varies: top-up replies that do not fit are refused, while a missing
 * payments list or claim flag falls back to an empty list or true. The client pointer is the only
 * state, so calls need no order among themselves; only loadSummary may make a second request,
 * decided by its first reply.
 */
#include "app/features/billing/billing_service.h"

#include <cmath>

#include "app/core/errors.h"
#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"

namespace vorlix {
namespace {

// Coroutine bodies use these named texts (the compiler mishandles string literals made in them).
const QString kSummaryPath = QStringLiteral("/api/billing");
const QString kCreditLotsPath = QStringLiteral("/api/billing/credit-lots");
const QString kPaymentsPath = QStringLiteral("/api/billing/payments");
const QString kFeaturesPath = QStringLiteral("/api/platform/features");
const QString kCouponHistoryPath = QStringLiteral("/api/marketing/coupons/history");
// Serves two calls: a GET asks whether claiming is available, a POST makes the claim.
const QString kSubscriptionClaimPath = QStringLiteral("/api/marketing/coupons/subscription-claim");
const QString kTiersPath = QStringLiteral("/api/billing/topup/tiers");
const QString kPreviewPath = QStringLiteral("/api/billing/topup/pack-preview");
const QString kCheckoutPath = QStringLiteral("/api/billing/topup/checkout");
const QString kAcceptLanguage = QStringLiteral("accept-language");

const QString kLoadFailed = QStringLiteral("billing_load_failed");
// Shared by the tiers and the preview, so the message alone does not tell which of the two replies
// was refused.
const QString kCreditPackNotReady = QStringLiteral("credit_pack_not_ready");
const QString kTopupUrlMissing = QStringLiteral("billing_topup_url_missing");

// The reply as an object: nothing is an empty one, anything but an object is malformed.
Json replyObject(const Json& data, const char* what) {
  // With an empty object in place of null, callers can use find() at once and a null body reads
  // like one with every key missing.
  if (data.is_null()) return Json::object();
  if (!data.is_object()) {
    throw FormatException(QStringLiteral("Malformed %1 reply: not an object").arg(QLatin1String(what)));
  }
  return data;
}

// Gives false, not an exception, for a non-object, a missing key or a non-string value, so an
// unchecked reply can be passed straight in. The match is exact, letter case included.
bool isText(const Json& map, const char* key, const char* expected) {
  if (!map.is_object()) return false;
  const auto it = map.find(key);
  return it != map.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// A JSON number (text does not count) that is finite.
std::optional<double> finiteNumber(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// Follows currentPlan, plan, key: {"currentPlan":{"plan":{"key":"credit_pack_route"}}} gives true.
// An absent or null currentPlan simply means another route.
bool isCreditPackPlan(const Json& summary) {
  const auto plan = summary.find("currentPlan");
  if (plan == summary.end() || plan->is_null()) return false;
  if (!plan->is_object()) {
    throw FormatException(QStringLiteral("Malformed billing reply: \"currentPlan\" is not an object"));
  }
  const auto inner = plan->find("plan");
  return inner != plan->end() && isText(*inner, "key", "credit_pack_route");
}

bool isValidTier(const Json& tier) {
  if (!tier.is_object()) return false;
  const auto minUsd = finiteNumber(tier, "minUsd");
  const auto maxUsd = finiteNumber(tier, "maxUsd");
  const auto bonusPct = finiteNumber(tier, "bonusPct");
  // The optionals are tested before they are dereferenced. Equal bounds pass: 50 to 50 with a
  // bonus of 0 is valid, 50 to 20 is not.
  return minUsd && maxUsd && bonusPct && *minUsd > 0 && *maxUsd >= *minUsd && *bonusPct >= 0;
}

bool isValidPreview(const Json& preview) {
  if (!isText(preview, "mode", "credit_pack")) return false;
  const auto purchasable = preview.find("purchasable");
  if (purchasable == preview.end() || !purchasable->is_boolean()) return false;
  // A preview that cannot be purchased is still a valid answer, so its point fields are not
  // required.
  if (!purchasable->get<bool>()) return true;
  for (const char* key : {"issuedPoints", "basePoints", "bonusPoints"}) {
    const auto points = finiteNumber(preview, key);
    if (!points || *points < 0) return false;
  }
  return true;
}

// An absent code and one of blanks both give an empty string, which createTopupCheckout takes as
// no coupon; " save10 " becomes "SAVE10".
QString normalizedCoupon(const std::optional<QString>& code) {
  return code ? code->trimmed().toUpper() : QString();
}

// An https address with a host; the scheme in any letter case.
std::optional<QUrl> checkoutUrl(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto url = reply.find("url");
  if (url == reply.end() || !url->is_string()) return std::nullopt;
  // Strict mode leaves a malformed address invalid, where the default tolerant mode would try to
  // repair it.
  const QUrl parsed(jsonToQString(*url), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
      parsed.host().isEmpty()) {
    return std::nullopt;
  }
  return parsed;
}

}  // namespace

BillingService::BillingService(ApiClient& api) : api_(&api) {}

QCoro::Task<BillingSummary> BillingService::loadSummary(QString languageCode) {
  ApiRequestOptions options;
  options.headers.set(kAcceptLanguage, languageCode);
  const ApiResponse reply = co_await api_->get(kSummaryPath, std::move(options));
  Json summary = replyObject(reply.data, "billing");
  if (isCreditPackPlan(summary)) {
    const ApiResponse lots = co_await api_->get(kCreditLotsPath);
    // A refused lots reply fails the whole summary, so a credit-pack summary is not returned
    // without its lots.
    if (!isText(lots.data, "mode", "credit_pack")) throw ApiRequestException(kLoadFailed);
    // Added before the conversion so that fromJson gets one object holding both replies; a
    // "creditLots" already in the first reply is replaced.
    summary["creditLots"] = lots.data;
  }
  co_return BillingSummary::fromJson(summary);
}

QCoro::Task<QList<PaymentRecord>> BillingService::loadPayments() {
  const ApiResponse reply = co_await api_->get(kPaymentsPath);
  const Json body = replyObject(reply.data, "payments");
  QList<PaymentRecord> out;
  const auto payments = body.find("payments");
  if (payments == body.end() || !payments->is_array()) co_return out;
  for (const Json& element : *payments) {
    // A non-object entry is skipped without losing the other records, unlike loadTopupTiers, where
    // one bad entry refuses the list.
    if (!element.is_object()) continue;
    PaymentRecord record = PaymentRecord::fromJson(element);
    if (!record.id.isEmpty()) out.append(std::move(record));
  }
  co_return out;
}

QCoro::Task<BillingPlatformFeatures> BillingService::loadPlatformFeatures() {
  const ApiResponse reply = co_await api_->get(kFeaturesPath);
  co_return BillingPlatformFeatures::fromJson(replyObject(reply.data, "platform features"));
}

QCoro::Task<CouponHistory> BillingService::loadCouponHistory() {
  const ApiResponse reply = co_await api_->get(kCouponHistoryPath);
  co_return CouponHistory::fromJson(replyObject(reply.data, "coupon history"));
}

QCoro::Task<bool> BillingService::loadSubscriptionCouponClaimAvailability() {
  const ApiResponse reply = co_await api_->get(kSubscriptionClaimPath);
  // A null or non-object body counts as available here instead of throwing, as does an "available"
  // that is missing or not a boolean.
  if (!reply.data.is_object()) co_return true;
  const auto available = reply.data.find("available");
  co_return !(available != reply.data.end() && available->is_boolean() && !available->get<bool>());
}

QCoro::Task<void> BillingService::claimSubscriptionCoupon(QString code) {
  Json body = Json::object();
  body["coupon_code"] = jsonString(code.trimmed().toUpper());
  RequestBody data = std::move(body);
  // The reply is not read: finishing without an exception is the sign of success.
  co_await api_->post(kSubscriptionClaimPath, std::move(data));
}

QCoro::Task<QList<Json>> BillingService::loadTopupTiers() {
  const ApiResponse reply = co_await api_->get(kTiersPath);
  const Json& body = reply.data;
  if (!isText(body, "mode", "credit_pack")) throw ApiRequestException(kCreditPackNotReady);
  const auto tiers = body.find("tiers");
  if (tiers == body.end() || !tiers->is_array()) throw ApiRequestException(kCreditPackNotReady);
  QList<Json> out;
  for (const Json& tier : *tiers) {
    // One bad tier refuses the whole list, so the caller does not get a partial one. An empty
    // array passes and gives an empty list.
    if (!isValidTier(tier)) throw ApiRequestException(kCreditPackNotReady);
    out.append(tier);
  }
  co_return out;
}

QCoro::Task<Json> BillingService::previewTopup(Json amount) {
  Json query = Json::object();
  query["amount"] = std::move(amount);
  ApiRequestOptions options;
  options.queryParameters = std::move(query);
  const ApiResponse reply = co_await api_->get(kPreviewPath, std::move(options));
  if (!isValidPreview(reply.data)) throw ApiRequestException(kCreditPackNotReady);
  co_return reply.data;
}

QCoro::Task<QUrl> BillingService::createTopupCheckout(Json amount, std::optional<QString> couponCode) {
  Json body = Json::object();
  body["amount"] = std::move(amount);
  const QString coupon = normalizedCoupon(couponCode);
  // The key is left out altogether when there is no coupon, not sent as an empty string.
  if (!coupon.isEmpty()) body["coupon_code"] = jsonString(coupon);
  RequestBody data = std::move(body);
  ApiRequestOptions options;
  // Of the requests here only this one is bound, so a checkout asked for under one organisation is
  // not created under another.
  options.bindToSession = true;
  const ApiResponse reply = co_await api_->post(kCheckoutPath, std::move(data), std::move(options));
  const std::optional<QUrl> url = checkoutUrl(reply.data);
  if (!url) throw ApiRequestException(kTopupUrlMissing);
  co_return *url;
}

}  // namespace vorlix
