/*
 * Turns the web catalog reply into offers and a subscription, then answers the plans page's
 * questions about them. creditCatalogFromJson filters the raw items first, parses the kept ones
 * with CreditOffer::fromWebJson, and normalises the subscription last. The subscription stays a
 * loose Json object, so the helpers below read it by key and treat a missing or mistyped text as
 * empty. Those that look at "provider" or "periodEnd" need the normalised copy, because
 * normalizedCreditSubscription writes these two keys.
 */
#include "app/features/billing/credit_pack_offer.h"

#include <QLocale>

#include <cmath>
#include <limits>

#include "app/core/errors.h"
#include "app/core/json/json_number_text.h"
#include "app/core/net/api_client.h"
#include "app/features/onboarding/activation_plan.h"

namespace vorlix {
namespace {

const QString kCatalogPath = QStringLiteral("/api/billing/credit-pack-subscription");

// The pointer leads into `map`, so it holds only while that object lives unchanged. A JSON null
// still gives a pointer; isAbsent folds that case into missing.
const Json* member(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

bool isAbsent(const Json* value) { return !value || value->is_null(); }

// Callers test is_string() first, since get<std::string>() throws on another type.
QString textOf(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

FormatException malformed(const char* key) {
  return FormatException(QStringLiteral("credit_pack_offer_invalid: ") + QLatin1String(key));
}

double requiredNumber(const Json& map, const char* key) {
  const Json* value = member(map, key);
  if (!value || !value->is_number()) throw malformed(key);
  return value->get<double>();
}

// Absent (missing or null) or a number; anything else is malformed.
std::optional<double> optionalNumber(const Json& map, const char* key) {
  const Json* value = member(map, key);
  if (isAbsent(value)) return std::nullopt;
  if (!value->is_number()) throw malformed(key);
  return value->get<double>();
}

// Drops the fraction toward zero: 1200.9 gives 1200 and -3.7 gives -3. The clamp comes before the
// cast because converting a double outside the qint64 range is undefined behaviour.
qint64 truncated(double value) {
  const double whole = std::trunc(value);
  constexpr double limit = 9.0e15;  // beyond any credit count, and exact as a double
  if (whole > limit) return qint64(limit);
  if (whole < -limit) return qint64(-limit);
  return qint64(whole);
}

}  // namespace

CreditOffer CreditOffer::fromWebJson(const Json& map) {
  if (!map.is_object()) throw malformed("offer");
  CreditOffer offer;
  const Json* id = member(map, "id");
  if (!id || !id->is_string()) throw malformed("id");
  offer.id = textOf(*id);
  offer.creditsPerPeriod = truncated(requiredNumber(map, "creditsPerPeriod"));
  offer.upgradeChargeUsd = optionalNumber(map, "upgradeChargeUsd");
  // optionalNumber serves only as the type check here; the JSON value itself is kept, so
  // creditChangeLabel can print the number from what was received.
  if (optionalNumber(map, "upgradeCredits")) offer.upgradeCredits = *member(map, "upgradeCredits");
  const Json* enabled = member(map, "enabled");
  // Unlike the numbers, a missing or mistyped flag does not throw: it counts as disabled.
  offer.enabled = enabled && enabled->is_boolean() && enabled->get<bool>();
  offer.bonusPct = optionalNumber(map, "bonusPct");
  offer.singleBonusPct = optionalNumber(map, "singleBonusPct");
  // The label needs the amount: an offer without one is malformed.
  offer.amountUsd = requiredNumber(map, "amountUsd");
  offer.priceLabel = QStringLiteral("USD ") + onboarding::formatNumber(*member(map, "amountUsd"));
  return offer;
}

// `raw` must be an object, which creditCatalogFromJson checks before calling. The original keys
// stay in the copy, and a missing end date becomes null, which creditPeriodEndText reads as none.
Json normalizedCreditSubscription(const Json& raw) {
  Json copy = raw;
  const Json* store = member(raw, "storeProvider");
  copy["provider"] = isAbsent(store) ? Json("stripe") : *store;
  const Json* end = member(raw, "currentPeriodEnd");
  copy["periodEnd"] = end ? *end : Json();
  return copy;
}

CreditCatalog creditCatalogFromJson(const Json& body) {
  CreditCatalog catalog;
  const Json reply = body.is_object() ? body : Json::object();
  const Json* subscription = member(reply, "subscription");
  if (!isAbsent(subscription) && !subscription->is_object()) throw malformed("subscription");
  std::optional<Json> raw;
  if (!isAbsent(subscription)) raw = *subscription;
  const QString offerId = raw ? creditSubscriptionText(raw, "offerId") : QString();
  const QString pendingId = raw ? creditSubscriptionText(raw, "pendingOfferId") : QString();
  if (const Json* offers = member(reply, "offers"); offers && offers->is_array()) {
    for (const Json& item : *offers) {
      if (!item.is_object()) continue;
      const Json* enabled = member(item, "enabled");
      const Json* id = member(item, "id");
      const QString itemId = id && id->is_string() ? textOf(*id) : QString();
      // The filter runs before parsing, so a broken offer that would be dropped anyway cannot fail
      // the whole catalog, while a broken one that is kept does. The isEmpty test matters without
      // a subscription: offerId and pendingId are then empty, and a disabled item with no id would
      // match them and make fromWebJson throw.
      const bool keep = (enabled && enabled->is_boolean() && enabled->get<bool>()) ||
                        (!itemId.isEmpty() && (itemId == offerId || itemId == pendingId));
      if (keep) catalog.offers.append(CreditOffer::fromWebJson(item));
    }
  }
  const Json* canManage = member(reply, "canManage");
  catalog.canManage = canManage && canManage->is_boolean() && canManage->get<bool>();
  if (raw) catalog.subscription = normalizedCreditSubscription(*raw);
  return catalog;
}

QCoro::Task<CreditCatalog> loadWebCreditCatalog(ApiClient& api) {
  const ApiResponse response = co_await api.get(kCatalogPath);
  co_return creditCatalogFromJson(response.data);
}

QString creditSubscriptionText(const std::optional<Json>& subscription, const char* key) {
  if (!subscription) return {};
  const Json* value = member(*subscription, key);
  return value && value->is_string() ? textOf(*value) : QString();
}

std::optional<QString> creditPeriodEndText(const std::optional<Json>& subscription, bool chinese) {
  const QString text = creditSubscriptionText(subscription, "periodEnd").trimmed();
  if (text.isEmpty()) return std::nullopt;
  QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!time.isValid()) time = QDateTime::fromString(text, Qt::ISODate);
  if (!time.isValid()) return std::nullopt;
  // The day is taken after the change to local time: an end at 23:30 UTC shows as the next day in
  // UTC+8.
  const QDate date = time.toLocalTime().date();
  return chinese ? QLocale(QLocale::Chinese).toString(date, QStringLiteral("yyyy年M月d日"))
                 : QLocale(QLocale::English).toString(date, QStringLiteral("MMM d, yyyy"));
}

QString creditProviderLabel(const std::optional<Json>& subscription) {
  const QString provider = creditSubscriptionText(subscription, "provider");
  if (provider == QLatin1String("apple_iap")) return QStringLiteral("App Store");
  if (provider == QLatin1String("google_play")) return QStringLiteral("Google Play");
  return QStringLiteral("Web");
}

bool isStoreManagedCreditSubscription(const std::optional<Json>& subscription) {
  const QString provider = creditSubscriptionText(subscription, "provider");
  return provider == QLatin1String("apple_iap") || provider == QLatin1String("google_play");
}

// A subscription without a "provider" fails the "stripe" test, so pass the normalised copy.
bool creditRenewalSwitchAllowed(const std::optional<Json>& subscription, const QString& role) {
  if (!subscription) return false;
  const QString status = creditSubscriptionText(subscription, "status");
  return creditSubscriptionText(subscription, "provider") == QLatin1String("stripe") &&
         (status == QLatin1String("active") || status == QLatin1String("past_due")) && role == QLatin1String("admin");
}

// The status plays no part: a subscription in whatever state blocks a new one.
bool mayStartCreditSubscription(bool canManage, const std::optional<Json>& subscription) {
  return canManage && !subscription;
}

// Finds the current plan even when it is no longer enabled, because creditCatalogFromJson keeps
// that offer in the list.
std::optional<CreditOffer> currentCreditOffer(const QList<CreditOffer>& offers,
                                              const std::optional<Json>& subscription) {
  if (!subscription) return std::nullopt;
  const Json* offerId = member(*subscription, "offerId");
  if (!offerId || !offerId->is_string()) return std::nullopt;
  const QString id = textOf(*offerId);
  for (const CreditOffer& offer : offers) {
    if (offer.id == id) return offer;
  }
  return std::nullopt;
}

// Strictly dearer only: from USD 20 to USD 50 is an upgrade, while an equal or lower price, a
// missing amount or no current offer is not.
bool isCreditUpgrade(const CreditOffer& offer, const std::optional<CreditOffer>& current) {
  return current && offer.amountUsd && current->amountUsd && *offer.amountUsd > *current->amountUsd;
}

// The id is compared first, so the current plan gets the keep text before prices are looked at.
// Whatever is not an upgrade falls through to the next-period text, also when there is no current
// offer.
QString creditChangeLabel(const CreditOffer& offer, const std::optional<CreditOffer>& current, bool chinese) {
  if (current && current->id == offer.id) return chinese ? QStringLiteral("保留当前方案") : QStringLiteral("Keep current plan");
  if (isCreditUpgrade(offer, current)) {
    const QString charge = onboarding::formatNumber(offer.upgradeChargeUsd.value_or(0));
    const QString credits = offer.upgradeCredits.is_number() ? jsonNumberText(offer.upgradeCredits) : QStringLiteral("0");
    return chinese ? QStringLiteral("立即升级：补 USD %1，本期增加 %2 积分").arg(charge, credits)
                   : QStringLiteral("Upgrade now: pay USD %1, get %2 more credits").arg(charge, credits);
  }
  const QString price = offer.priceLabel.value_or(QString());
  return chinese ? QStringLiteral("下期改为 %1/月").arg(price) : QStringLiteral("Switch to %1/month next period").arg(price);
}

}  // namespace vorlix
