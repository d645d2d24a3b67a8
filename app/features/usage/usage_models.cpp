/*
 * Turns JSON replies into the plain value types of the usage feature. The fromJson methods first
 * pass their input through mapValue and then fill the fields one at a time with lenient readers,
 * so a missing text becomes empty and a missing amount 0 instead of a failure. Lists go through
 * listOf, which calls the element type's own fromJson: a summary builds its buckets that way and a
 * page its rows. Category texts are matched against one table that serves both directions.
 */
#include "app/features/usage/usage_models.h"

#include <array>
#include <utility>

#include "app/core/json/json_read.h"

namespace vorlix {

namespace jr = json_read;

namespace {

// A text only from a JSON text.
QString text(const Json& value) { return jr::stringOnly(value).value_or(QString()); }

// The first key's value unless it is absent or null, then the second's.
const Json& either(const Json& object, const char* first, const char* second) {
  return jr::firstPresentOrNull(object, {first, second});
}

// A number as it is, a numeric text read, anything else 0.
double amount(const Json& value) { return jr::numberValueAsDouble(value); }

// T needs a static fromJson taking a Json. Order and duplicates stay as they are in the list.
template <typename T>
QList<T> listOf(const Json& value) {
  QList<T> out;
  for (const Json& element : jr::listValue(value)) out.append(T::fromJson(element));
  return out;
}

// A new category needs a row here and a larger array size. Without its row, usageCategoryValue
// writes it as "Unknown" and its wire text reads back as `unknown`.
constexpr std::array<std::pair<UsageTransactionCategory, const char*>, 10> kCategories{{
    {UsageTransactionCategory::llm, "LLM"},
    {UsageTransactionCategory::compute, "Compute"},
    {UsageTransactionCategory::storage, "Storage"},
    {UsageTransactionCategory::media, "Media"},
    {UsageTransactionCategory::appPlatform, "AppPlatform"},
    {UsageTransactionCategory::marketplace, "Marketplace"},
    {UsageTransactionCategory::recharge, "Recharge"},
    {UsageTransactionCategory::refund, "Refund"},
    {UsageTransactionCategory::adjustment, "Adjustment"},
    {UsageTransactionCategory::unknown, "Unknown"},
}};

}  // namespace

const QList<UsageRangePreset>& usageRangePresets() {
  // Built on the first call; later calls hand out the same list.
  static const QList<UsageRangePreset> presets{UsageRangePreset::oneDay, UsageRangePreset::sevenDays,
                                               UsageRangePreset::thirtyDays, UsageRangePreset::monthToDate,
                                               UsageRangePreset::lastMonth};
  return presets;
}

QString usageCategoryValue(UsageTransactionCategory category) {
  for (const auto& [member, value] : kCategories) {
    if (member == category) return QString::fromLatin1(value);
  }
  // Reached only for a member that has no row in the table.
  return QStringLiteral("Unknown");
}

UsageTransactionCategory usageCategoryFromJson(const Json& value) {
  // A value that is not a JSON text becomes an empty text, which matches no row. The match is
  // case-sensitive: "llm" is not "LLM".
  const QString wire = text(value);
  for (const auto& [member, name] : kCategories) {
    if (wire == QLatin1String(name)) return member;
  }
  return UsageTransactionCategory::unknown;
}

UsageDailyBucket UsageDailyBucket::fromJson(const Json& json) {
  const Json object = jr::mapValue(json);
  UsageDailyBucket bucket;
  // The choice goes by presence, not by type: a "day" that holds a number wins over a good "date"
  // and then reads as empty.
  bucket.day = text(either(object, "day", "date"));
  bucket.model = text(jr::memberOrNull(object, "model"));
  bucket.spendUsd = amount(either(object, "spendUsd", "spend_usd"));
  return bucket;
}

UsageSummary UsageSummary::fromJson(const Json& json) {
  const Json object = jr::mapValue(json);
  // Read in this one spelling only.
  const Json totals = jr::mapValue(jr::memberOrNull(object, "totals"));
  UsageSummary summary;
  summary.totalSpendUsd = amount(jr::memberOrNull(totals, "totalSpendUsd"));
  summary.includedUsd = amount(jr::memberOrNull(totals, "includedUsd"));
  summary.onDemandUsd = amount(jr::memberOrNull(totals, "onDemandUsd"));
  summary.daily = listOf<UsageDailyBucket>(jr::memberOrNull(object, "daily"));
  // Only this exact text turns the flag on; an absent billing mode leaves it false.
  summary.isCreditPack = text(jr::memberOrNull(object, "billingMode")) == QLatin1String("credit_pack");
  return summary;
}

UsageTransaction UsageTransaction::fromJson(const Json& json) {
  const Json object = jr::mapValue(json);
  UsageTransaction row;
  row.createdAt = text(either(object, "createdAt", "created_at"));
  row.category = usageCategoryFromJson(jr::memberOrNull(object, "category"));
  row.resource = text(jr::memberOrNull(object, "resource"));
  // Stays optional, so an absent period can be told from an empty one, unlike the fields read with
  // text().
  row.aggregationPeriod = jr::stringOnly(jr::memberOrNull(object, "aggregationPeriod"));
  // Integers as they are, other numbers truncated, a text only as an integer literal.
  row.totalTokens = jr::intValue(either(object, "totalTokens", "total_tokens"));
  row.valueUsd = amount(either(object, "valueUsd", "value_usd"));
  // Not read with either(), because a false in the first spelling would then hide a true in the
  // second.
  row.fullyIncluded = jr::isTrue(jr::memberOrNull(object, "fullyIncluded")) ||
                      jr::isTrue(jr::memberOrNull(object, "fully_included"));
  return row;
}

UsageTransactionPage UsageTransactionPage::fromJson(const Json& json) {
  const Json object = jr::mapValue(json);
  UsageTransactionPage page;
  page.rows = listOf<UsageTransaction>(jr::memberOrNull(object, "rows"));
  page.hasNextPage = jr::isTrue(jr::memberOrNull(object, "hasNextPage")) ||
                     jr::isTrue(jr::memberOrNull(object, "has_next_page"));
  return page;
}

}  // namespace vorlix
