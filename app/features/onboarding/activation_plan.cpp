/*
 * Reads billing plans from JSON and turns their entitlements into short feature lines for display.
 * ActivationPlan::fromJson accepts several spellings of its keys and collects entitlements and
 * mobile product routes, dropping entries without a key or product id. The entitlements stay raw
 * JSON until number, flag or stringArray looks one up by feature key and converts it, with a
 * neutral result when it is missing. featureItems builds on those lookups and on the formatting
 * helpers at the end, while googlePlayRouteForPackage searches the parsed routes.
 */
#include "app/features/onboarding/activation_plan.h"

#include <cmath>

#include "app/core/json/json_read.h"
#include "app/core/text/app_strings.h"

namespace vorlix {
namespace {

// The first key whose value is not null, or null.
const Json& firstOf(const Json& map, std::initializer_list<const char*> keys) {
  // Static so that the returned reference stays valid when no key matches. A found value is
  // returned by reference as well, so use it only while the map lives.
  static const Json none = nullptr;
  const Json* value = json_read::firstPresent(map, keys);
  return value ? *value : none;
}

QString textOf(const Json& value) { return value.is_string() ? jsonToQString(value) : QString(QLatin1String("")); }

// The element's text as the plans reply means it: a text as is, anything else as written.
QString elementText(const Json& value) {
  if (value.is_string()) return jsonToQString(value);
  if (value.is_null()) return QStringLiteral("null");
  // Numbers, booleans and nested values keep their JSON spelling: 5 becomes "5" and true becomes
  // "true".
  return encodeJson(value);
}

// Accepts two shapes. A list holds one object per entitlement, and an object maps feature keys
// straight to values, so {"agents.max_agents": 5} gives one entry with the value 5. Anything else
// gives an empty list. Repeated keys in a list are all kept, and entitlement() then finds the
// first.
QList<PlanEntitlement> entitlementsValue(const Json& raw) {
  QList<PlanEntitlement> out;
  if (raw.is_array()) {
    for (const Json& element : raw) {
      if (!element.is_object()) continue;
      PlanEntitlement entitlement = PlanEntitlement::fromJson(element);
      if (!entitlement.featureKey.isEmpty()) out.append(std::move(entitlement));
    }
  } else if (raw.is_object()) {
    for (auto it = raw.begin(); it != raw.end(); ++it) {
      PlanEntitlement entitlement{jsonToQString(it.key()), it.value()};
      if (!entitlement.featureKey.isEmpty()) out.append(std::move(entitlement));
    }
  }
  return out;
}

// Only a list is accepted here, with no keyed form as for entitlements. A route without a product
// id is dropped; missing other fields do not remove it.
QList<MobileBillingProductRoute> mobileRoutesValue(const Json& raw) {
  QList<MobileBillingProductRoute> out;
  if (!raw.is_array()) return out;
  for (const Json& element : raw) {
    if (!element.is_object()) continue;
    MobileBillingProductRoute route = MobileBillingProductRoute::fromJson(element);
    if (!route.productId.isEmpty()) out.append(std::move(route));
  }
  return out;
}

QString withoutTrailingZeros(QString text) {
  // Without this check a whole number would lose real digits: "100" would become "1". With a
  // point, "12.50" becomes "12.5".
  if (!text.contains(QLatin1Char('.'))) return text;
  while (text.endsWith(QLatin1Char('0'))) text.chop(1);
  // Needed when the decimals were all zeros: "3.00" has become "3." by now and ends as "3".
  if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  return text;
}

}  // namespace

PlanEntitlement PlanEntitlement::fromJson(const Json& map) {
  PlanEntitlement out;
  out.featureKey = textOf(firstOf(map, {"feature_key", "featureKey"}));
  // Null values are passed over, so {"value_json": null, "value": 3} gives 3. A false or 0 is not
  // null and wins over the later keys.
  out.value = firstOf(map, {"value_json", "valueJson", "value"});
  return out;
}

MobileBillingProductRoute MobileBillingProductRoute::fromJson(const Json& map) {
  MobileBillingProductRoute out;
  out.provider = textOf(firstOf(map, {"provider"}));
  out.platform = textOf(firstOf(map, {"platform"}));
  out.billingPeriod = textOf(firstOf(map, {"billing_period", "billingPeriod"}));
  out.productId = textOf(firstOf(map, {"product_id", "productId"}));
  out.packageId = textOf(firstOf(map, {"package_id", "packageId"}));
  out.displayPrice = ActivationPlan::numberValue(firstOf(map, {"display_price", "displayPrice"}));
  const QString currency = textOf(firstOf(map, {"currency"}));
  // Upper-cased so that "eur" and "EUR" read the same; a missing currency counts as USD.
  out.currency = currency.isEmpty() ? QStringLiteral("USD") : currency.toUpper();
  const QString status = textOf(firstOf(map, {"status"}));
  // A route without a status counts as a draft and so is not picked by googlePlayRouteForPackage.
  // The text keeps its case, and that lookup wants exactly "active".
  out.status = status.isEmpty() ? QStringLiteral("draft") : status;
  return out;
}

ActivationPlan ActivationPlan::fromJson(const Json& map) {
  ActivationPlan out;
  out.key = textOf(firstOf(map, {"key"}));
  out.marketingName = textOf(firstOf(map, {"marketingName", "marketing_name", "name"}));
  out.marketingDescription = textOf(firstOf(map, {"marketingDescription", "marketing_description"}));
  out.baseFeeUsd = numberValue(firstOf(map, {"base_fee_usd"}));
  out.billingPeriod = textOf(firstOf(map, {"billing_period", "billingPeriod"}));
  const Json& selfService = firstOf(map, {"self_service"});
  // On unless the reply holds the boolean false: a missing key, null or the text "false" leaves it
  // on.
  out.selfService = !(selfService.is_boolean() && !selfService.get<bool>());
  out.stripeReady = json_read::isTrue(firstOf(map, {"stripe_ready"}));
  out.entitlements = entitlementsValue(firstOf(map, {"entitlements", "plan_entitlements"}));
  out.mobileBillingProductRoutes =
      mobileRoutesValue(firstOf(map, {"mobile_billing_product_routes", "mobileBillingProductRoutes"}));
  return out;
}

Json ActivationPlan::numberValue(const Json& raw) { return json_read::numberValue(raw); }

// Returns the first match, or null when the plan lacks the key. The pointer refers into the
// entitlements list, so changing that list can invalidate it.
const Json* ActivationPlan::entitlement(const QString& featureKey) const {
  for (const PlanEntitlement& e : entitlements) {
    if (e.featureKey == featureKey) return &e.value;
  }
  return nullptr;
}

// A missing entitlement and a non-finite number both give 0, so the result can be compared and
// added without further checks. A caller that must tell a missing limit from a limit of 0 has to
// use entitlement() instead.
double ActivationPlan::number(const QString& featureKey) const {
  const Json* value = entitlement(featureKey);
  if (!value) return 0;
  const double n = json_read::numberValueAsDouble(*value);
  return std::isfinite(n) ? n : 0;
}

bool ActivationPlan::flag(const QString& featureKey) const {
  const Json* value = entitlement(featureKey);
  return value && json_read::isTrue(*value);
}

// Gives an empty list when the entitlement is missing or is not a list. Other elements are
// converted, not skipped, so ["a", 5, null] gives "a", "5" and "null".
QStringList ActivationPlan::stringArray(const QString& featureKey) const {
  QStringList out;
  const Json* value = entitlement(featureKey);
  if (!value || !value->is_array()) return out;
  for (const Json& element : *value) out.append(elementText(element));
  return out;
}

// The order of the blocks is a ranking, because the list is cut at the end. Limits that are 0 or
// missing add no line.
QStringList ActivationPlan::featureItems(const AppStrings& strings,
                                         const QHash<QString, QString>& modelNameLabels) const {
  const bool zh = strings.isChinese();
  const QString star = QStringLiteral("*");
  QStringList lines;

  const QStringList types = stringArray(QStringLiteral("models.allowed_types"));
  QStringList typeLabels;
  for (const QString& type : types) {
    // The star is left out of the labels, so named types win over it: ["text", "*"] lists only the
    // text type, and ["*"] alone gives the line for all types.
    if (type != star) typeLabels.append(strings.planModelTypeLabel(type));
  }
  if (!typeLabels.isEmpty()) {
    lines.append(strings.planFeatureModelTypes(typeLabels.join(QStringLiteral(", "))));
  } else if (types.contains(star)) {
    lines.append(zh ? QStringLiteral("包含全部模型类型") : QStringLiteral("All model types included"));
  }

  const QStringList names = stringArray(QStringLiteral("models.allowed_names"));
  // Here the star wins over names, the reverse of the types above: ["a", "*"] reads as all models.
  if (names.contains(star)) {
    lines.append(zh ? QStringLiteral("包含全部模型") : QStringLiteral("All model names included"));
  } else if (!names.isEmpty()) {
    QStringList labels;
    // A model without a label is shown under its own name.
    for (const QString& name : names) labels.append(modelNameLabels.value(name, name));
    lines.append(strings.planFeatureModelNames(onboarding::joinLimited(labels)));
  }

  using onboarding::formatNumber;
  if (const double n = number(QStringLiteral("resources.compute_credits_usd_limit")); n > 0) {
    lines.append(strings.planFeatureComputeCredits(formatNumber(n)));
  }
  if (const double n = number(QStringLiteral("resources.build_minutes_limit")); n > 0) {
    lines.append(strings.planFeatureBuildMinutes(formatNumber(n)));
  }
  // The three storage limits are added into one line: 10, 5 and a missing one show as 15.
  const double storage = number(QStringLiteral("resources.s3_storage_gb_limit")) +
                         number(QStringLiteral("resources.ebs_storage_gb_limit")) +
                         number(QStringLiteral("resources.ecr_storage_gb_limit"));
  if (storage > 0) lines.append(strings.planFeatureStorage(formatNumber(storage)));
  if (const double n = number(QStringLiteral("agents.max_agents")); n > 0) {
    lines.append(strings.planFeatureAgents(formatNumber(n)));
  }
  if (const double n = number(QStringLiteral("api_keys.max_keys")); n > 0) {
    lines.append(strings.planFeatureApiKeys(formatNumber(n)));
  }
  if (flag(QStringLiteral("api.access_enabled"))) {
    lines.append(zh ? QStringLiteral("包含 API 访问") : QStringLiteral("API access included"));
  }
  const double text = number(QStringLiteral("rate_limit.text_rpm"));
  const double image = number(QStringLiteral("rate_limit.image_rpm"));
  const double video = number(QStringLiteral("rate_limit.video_rpm"));
  // One positive rate is enough for the line; the others show as "-". With only a text rate of 60
  // the arguments are "-", "60", "-", since the text function takes image, text, video in that
  // order.
  if (text > 0 || image > 0 || video > 0) {
    const auto rate = [](double n) { return n > 0 ? formatNumber(n) : QStringLiteral("-"); };
    lines.append(strings.planFeatureRateLimits(rate(image), rate(text), rate(video)));
  }
  if (const double n = number(QStringLiteral("marketplace.max_jobs_per_period")); n > 0) {
    lines.append(strings.planFeatureMarketplaceJobs(formatNumber(n)));
  }
  if (const double n = number(QStringLiteral("billing.discount_pct")); n > 0) {
    lines.append(strings.planFeatureDiscount(formatNumber(n)));
  }
  // Up to eleven lines can be gathered. A plan that has them all loses the last three: rate
  // limits, marketplace jobs and discount. A shorter list comes back whole.
  return lines.mid(0, 8);
}

// Returns a copy of the first route that passes every test, so the server's order decides between
// duplicates. The comparisons are case-sensitive, and the route's billing period must equal the
// plan's own, so a yearly route is not offered for a monthly plan.
std::optional<MobileBillingProductRoute> ActivationPlan::googlePlayRouteForPackage(
    const QString& packageName) const {
  for (const MobileBillingProductRoute& route : mobileBillingProductRoutes) {
    if (route.provider == QLatin1String("google_play") && route.platform == QLatin1String("android") &&
        route.status == QLatin1String("active") && route.packageId == packageName &&
        route.billingPeriod == billingPeriod) {
      return route;
    }
  }
  return std::nullopt;
}

namespace onboarding {

QString formatNumber(double value) {
  if (!std::isfinite(value)) return QStringLiteral("0");
  // Whole values print without decimals and others with at most two: 1500 gives "1500", 2.5 goes
  // through "2.50" to "2.5", and 0.126 gives "0.13". The 'f' format keeps large values out of
  // exponent notation.
  QString out = value == std::round(value) ? QString::number(value, 'f', 0)
                                           : withoutTrailingZeros(QString::number(value, 'f', 2));
  // A small negative value rounds to "-0"; it is written as 0.
  if (out == QLatin1String("-0")) out = QStringLiteral("0");
  return out;
}

QString formatNumber(const Json& number) {
  // Comes before the signed test because the JSON library also reports unsigned values as
  // integers, and one above the qint64 range would not survive that conversion. Integers skip the
  // double overload, which would round those too large for a double to hold exactly.
  if (number.is_number_unsigned()) return QString::number(number.get<quint64>());
  if (number.is_number_integer()) return QString::number(number.get<qint64>());
  if (number.is_number_float()) return formatNumber(number.get<double>());
  return QStringLiteral("0");
}

QString joinLimited(const QStringList& items) {
  // Up to two items are written out in full. From three on, the first two are shown with a count
  // of the rest: a, b, c, d gives "a, b +2 more".
  if (items.size() < 3) return items.join(QStringLiteral(", "));
  return items.mid(0, 2).join(QStringLiteral(", ")) + QStringLiteral(" +") + QString::number(items.size() - 2) +
         QStringLiteral(" more");
}

}  // namespace onboarding

}  // namespace vorlix
