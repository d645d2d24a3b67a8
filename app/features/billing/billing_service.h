#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/core/json/json.h"
#include "app/features/billing/billing_models.h"

namespace vorlix {

class ApiClient;

// The billing centre's client of the platform API: the summary with credit lots, payments,
// platform feature flags, coupon history and the subscription coupon claim, and the three
// top-up operations. It keeps nothing between calls; every call is a new request.
//
// Failures of the request itself come from the API client unchanged. The service throws
// ApiRequestException with a message alone (no status, body or cause) for the replies it
// refuses: "billing_load_failed", "credit_pack_not_ready", "billing_topup_url_missing"; and
// FormatException for a reply of the wrong shape (a body that is no object, a "currentPlan"
// that is neither an object nor null, malformed credit lots).
class BillingService {
 public:
  // `api` must outlive the service.
  explicit BillingService(ApiClient& api);

  // GET "/api/billing" in that language ("zh" or "en"); for the credit-pack route also its
  // credit lots, which must be of mode "credit_pack".
  QCoro::Task<BillingSummary> loadSummary(QString languageCode);
  // The payment records that have an id, in order.
  QCoro::Task<QList<PaymentRecord>> loadPayments();
  QCoro::Task<BillingPlatformFeatures> loadPlatformFeatures();
  QCoro::Task<CouponHistory> loadCouponHistory();
  // False only when the reply's "available" is the JSON false.
  QCoro::Task<bool> loadSubscriptionCouponClaimAvailability();
  // Claims the code, trimmed and upper-cased. A refusal is the client's exception; its body
  // may carry "reason".
  QCoro::Task<void> claimSubscriptionCoupon(QString code);
  // The credit-pack tiers (every key kept), each with JSON-number "minUsd" > 0, "maxUsd" >=
  // "minUsd" and "bonusPct" >= 0, all finite.
  QCoro::Task<QList<Json>> loadTopupTiers();
  // The pack preview of an amount in USD (a JSON number, sent as written: 50, 12.5), as it
  // came, once it is a credit-pack preview with a boolean "purchasable" (and, when true,
  // finite non-negative JSON-number "issuedPoints", "basePoints" and "bonusPoints").
  QCoro::Task<Json> previewTopup(Json amount);
  // The https checkout address for a top-up of `amount` USD (a JSON number, sent as it is),
  // with the coupon code trimmed and upper-cased when anything is left of it. Bound to the
  // session: a change of user or organisation before an attempt fails it with
  // "request_scope_changed".
  QCoro::Task<QUrl> createTopupCheckout(Json amount, std::optional<QString> couponCode);

 private:
  ApiClient* api_;
};

}  // namespace vorlix
