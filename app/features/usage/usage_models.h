#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

#include "app/core/json/json.h"

namespace vorlix {

// A range of UTC calendar days, both ends included, written YYYY-MM-DD.
struct UsageRange {
  QString from;
  QString to;

  bool operator==(const UsageRange&) const = default;
};

inline size_t qHash(const UsageRange& range, size_t seed = 0) noexcept {
  return qHashMulti(seed, range.from, range.to);
}

// The quick ranges of the usage page, in the order of their chips.
enum class UsageRangePreset { oneDay, sevenDays, thirtyDays, monthToDate, lastMonth };
const QList<UsageRangePreset>& usageRangePresets();

// One model's spend on one day.
struct UsageDailyBucket {
  QString day;
  QString model;
  double spendUsd = 0;

  static UsageDailyBucket fromJson(const Json& json);
};

// The spend of a range: three totals and the per-day, per-model buckets.
struct UsageSummary {
  double totalSpendUsd = 0;
  double includedUsd = 0;
  double onDemandUsd = 0;
  QList<UsageDailyBucket> daily;
  // The organisation pays from a credit wallet rather than a subscription.
  bool isCreditPack = false;

  static UsageSummary fromJson(const Json& json);
};

enum class UsageTransactionCategory {
  llm,
  compute,
  storage,
  media,
  appPlatform,
  marketplace,
  recharge,
  refund,
  adjustment,
  unknown,
};

// The wire value ("LLM", "AppPlatform", ... "Unknown").
QString usageCategoryValue(UsageTransactionCategory category);
// The member whose wire value equals the text exactly, else `unknown`.
UsageTransactionCategory usageCategoryFromJson(const Json& value);

struct UsageTransaction {
  QString createdAt;  // ISO 8601 as sent
  UsageTransactionCategory category = UsageTransactionCategory::unknown;
  QString resource;
  // "day" marks a row that sums a whole day.
  std::optional<QString> aggregationPeriod;
  qint64 totalTokens = 0;
  double valueUsd = 0;
  // Paid entirely from the plan or from platform grants.
  bool fullyIncluded = false;

  static UsageTransaction fromJson(const Json& json);
};

struct UsageTransactionPage {
  QList<UsageTransaction> rows;
  bool hasNextPage = false;

  static UsageTransactionPage fromJson(const Json& json);
};

}  // namespace vorlix
