#pragma once
// The plans a user may activate, as the plans reply lists them: identity, marketing texts,
// base fee, period, self-service and checkout flags, entitlements and phone-store routes. Every
// `fromJson` takes an object and never fails; each field has a fallback. Where several keys
// are listed, the first key whose value is not null decides, and a value of the wrong kind
// gives the fallback (a later key does not stand in for it). The constructors (aggregate
// initialisation) take every field unchanged.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/core/json/json.h"

namespace vorlix {

class AppStrings;

// One capability or limit of a plan.
struct PlanEntitlement {
  QString featureKey;        // "feature_key", "featureKey"
  Json value = nullptr;      // "value_json", "valueJson", "value": kept as sent

  static PlanEntitlement fromJson(const Json& map);
};

// One way to buy a plan in a phone store.
struct MobileBillingProductRoute {
  QString provider;       // "google_play", "apple_iap", ...
  QString platform;       // "android" for Google Play
  QString billingPeriod;  // "billing_period", "billingPeriod"
  QString productId;      // "product_id", "productId"
  QString packageId;      // "package_id", "packageId"
  Json displayPrice = 0;  // "display_price", "displayPrice"; a JSON number
  QString currency;       // non-empty text upper-cased (not trimmed), else "USD"
  QString status;         // non-empty text as sent, else "draft"; "active" may be sold

  static MobileBillingProductRoute fromJson(const Json& map);
};

struct ActivationPlan {
  QString key;
  QString marketingName;         // "marketingName", "marketing_name", "name"
  QString marketingDescription;  // "marketingDescription", "marketing_description"
  Json baseFeeUsd = 0;           // "base_fee_usd" only; a JSON number (an integer stays one)
  QString billingPeriod;         // "billing_period", "billingPeriod", exactly as sent
  bool selfService = true;       // "self_service": false only for the JSON false
  bool stripeReady = false;      // "stripe_ready": true only for the JSON true
  QList<PlanEntitlement> entitlements;  // "entitlements", "plan_entitlements"
  QList<MobileBillingProductRoute> mobileBillingProductRoutes;

  static ActivationPlan fromJson(const Json& map);

  // The lenient number rule shared by the billing and plan records: a JSON number unchanged
  // (an integer stays an integer), a text parsed as a number (integer literal first, then a
  // real one), anything else 0.
  static Json numberValue(const Json& raw);

  // At most eight short feature lines for the plan's tile, in a fixed order, in the language
  // of `strings`; `modelNameLabels` maps a model name to its display label.
  QStringList featureItems(const AppStrings& strings, const QHash<QString, QString>& modelNameLabels) const;

  // The first active Google Play route on Android for that application package whose period
  // is the plan's own (every comparison exact).
  std::optional<MobileBillingProductRoute> googlePlayRouteForPackage(const QString& packageName) const;

 private:
  // The value of the first entitlement of that key, or null.
  const Json* entitlement(const QString& featureKey) const;
  // The entitlement's number; a missing one, and one that is no finite number, count as 0.
  double number(const QString& featureKey) const;
  bool flag(const QString& featureKey) const;
  QStringList stringArray(const QString& featureKey) const;
};

namespace onboarding {

// How the plans page writes numbers: a whole number without decimals, any other with two
// decimals, trailing zeros and then a trailing point removed (2.499 gives 2.5, 0.001 gives 0).
// A value that is no finite number prints as 0.
QString formatNumber(double value);
// The same for a JSON number; an integer prints exactly.
QString formatNumber(const Json& number);

// Fewer than three items joined with ", "; otherwise the first two, then " +", the count of
// the others and " more" ("A, B +3 more").
QString joinLimited(const QStringList& items);

}  // namespace onboarding

}  // namespace vorlix
