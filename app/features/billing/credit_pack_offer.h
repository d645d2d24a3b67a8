#pragma once
// The credit-pack route's monthly offers and the organisation's credit subscription: the
// offer record, the web catalog and what the plans page derives from them.

#include <QDateTime>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/core/json/json.h"

namespace vorlix {

class ApiClient;

// One monthly offer of the web catalog. Web offers carry no store ids on this client.
struct CreditOffer {
  QString id;
  std::optional<QString> storeProductId;
  std::optional<QString> storeBasePlanId;
  qint64 creditsPerPeriod = 0;
  std::optional<double> upgradeChargeUsd;
  Json upgradeCredits = nullptr;  // a JSON number as received, else null
  bool enabled = false;
  std::optional<double> amountUsd;
  std::optional<double> bonusPct;
  std::optional<double> singleBonusPct;
  std::optional<QString> priceLabel;  // "USD " + the amount

  // Throws FormatException for a missing or mistyped "id", "creditsPerPeriod" or "amountUsd",
  // and for an optional number that is present and no number.
  static CreditOffer fromWebJson(const Json& map);
};

// What GET "/api/billing/credit-pack-subscription" gives the page.
struct CreditCatalog {
  bool canManage = false;
  QList<CreditOffer> offers;
  std::optional<Json> subscription;  // normalised, see normalizedCreditSubscription
};

// The catalog from a reply body (null or a non-object counts as empty). Offers are kept when
// enabled, current or pending, in server order. Throws FormatException when malformed.
CreditCatalog creditCatalogFromJson(const Json& body);
// GET the catalog and read it.
QCoro::Task<CreditCatalog> loadWebCreditCatalog(ApiClient& api);

// A copy of the catalog's "subscription" with "provider" ("storeProvider" unless missing or
// null, else "stripe") and "periodEnd" (= "currentPeriodEnd").
Json normalizedCreditSubscription(const Json& raw);

// --- derived values ---------------------------------------------------------------------------

// The subscription's text value of `key`, or empty.
QString creditSubscriptionText(const std::optional<Json>& subscription, const char* key);
// "periodEnd" as the local medium date; none when missing or unparsable.
std::optional<QString> creditPeriodEndText(const std::optional<Json>& subscription, bool chinese);
// "App Store", "Google Play" or "Web".
QString creditProviderLabel(const std::optional<Json>& subscription);
bool isStoreManagedCreditSubscription(const std::optional<Json>& subscription);
// Web subscription, "active" or "past_due", and the user an "admin" of the organisation.
bool creditRenewalSwitchAllowed(const std::optional<Json>& subscription, const QString& role);
bool mayStartCreditSubscription(bool canManage, const std::optional<Json>& subscription);
// The first offer whose id is the subscription's "offerId".
std::optional<CreditOffer> currentCreditOffer(const QList<CreditOffer>& offers,
                                              const std::optional<Json>& subscription);
// Whether a change to `offer` is an immediate paid upgrade.
bool isCreditUpgrade(const CreditOffer& offer, const std::optional<CreditOffer>& current);
// The change button's text: keep, upgrade now, or switch at the next period.
QString creditChangeLabel(const CreditOffer& offer, const std::optional<CreditOffer>& current, bool chinese);

}  // namespace vorlix
