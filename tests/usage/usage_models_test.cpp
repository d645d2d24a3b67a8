// The usage readers and the requests of the usage service.
#include <gtest/gtest.h>

#include "app/core/json/json.h"
#include "app/features/usage/usage_models.h"

namespace vorlix {
namespace {

// Feeds short JSON literals to the usage readers and compares the fields they produce, which pins
// down how the readers treat missing, null, mistyped and differently spelled values. The tests
// turn text into Json with this helper, and most pass the result to a fromJson of a summary,
// transaction or page. Table-driven checks add the JSON text to a failure, so the broken row can
// be told apart from its neighbours. The last test needs no JSON and covers equality and hashing
// of ranges.
Json parse(const char* text) { return parseJson(QByteArray(text)); }

TEST(UsageModels, SummaryTotalsModeAndBuckets) {
  struct Case {
    const char* json;
    double total, included, onDemand;
    bool creditPack;
  };
  // A numeric string counts as a number ("12.5" gives 12.5), while null and "abc" give 0. Totals
  // sent as an array are treated as absent, and the billing mode must match "credit_pack" in exact
  // case.
  const Case cases[] = {
      {R"({"totals": {"totalSpendUsd": "12.5", "includedUsd": null, "onDemandUsd": "abc"}})", 12.5, 0, 0, false},
      {R"({"totals": [1, 2], "billingMode": "subscription"})", 0, 0, 0, false},
      // Read in one spelling only.
      {R"({"totals": {"total_spend_usd": 3}, "billingMode": "credit_pack"})", 0, 0, 0, true},
      {R"({"totals": {"totalSpendUsd": 1, "includedUsd": 2, "onDemandUsd": 3}, "billingMode": "CREDIT_PACK"})", 1, 2, 3,
       false},
      {"null", 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    const UsageSummary s = UsageSummary::fromJson(parse(c.json));
    EXPECT_EQ(s.totalSpendUsd, c.total) << c.json;
    EXPECT_EQ(s.includedUsd, c.included) << c.json;
    EXPECT_EQ(s.onDemandUsd, c.onDemand) << c.json;
    EXPECT_EQ(s.isCreditPack, c.creditPack) << c.json;
  }

  // The bare 3 is no object and is dropped, so four entries give three days, still in the order
  // they were sent.
  const UsageSummary s = UsageSummary::fromJson(parse(R"({"daily": [
      {"day": null, "date": "2026-02-01", "spendUsd": null, "spend_usd": "1.5", "model": "m1"},
      3,
      {"day": "", "date": "2026-02-02", "spendUsd": 2, "model": 7},
      {"date": "2026-03-01", "model": "m1", "spend_usd": 2}]})"));
  ASSERT_EQ(s.daily.size(), 3);
  // The null day falls through to "date", and the null spendUsd to "spend_usd", whose string "1.5"
  // is read as a number.
  EXPECT_EQ(s.daily[0].day, "2026-02-01");
  EXPECT_EQ(s.daily[0].spendUsd, 1.5);
  // An empty day is a present value: the second key is not read.
  EXPECT_EQ(s.daily[1].day, "");
  // A model that is not a string (7) reads as empty instead of being turned into "7".
  EXPECT_EQ(s.daily[1].model, "");
  EXPECT_EQ(s.daily[2].day, "2026-03-01");
  EXPECT_EQ(s.daily[2].model, "m1");
  EXPECT_EQ(s.daily[2].spendUsd, 2);
}

TEST(UsageModels, TransactionFields) {
  struct Case {
    const char* json;
    qint64 tokens;
  };
  // Numbers are cut toward zero, so 12.9 gives 12 and -12.9 gives -12. A string must be a plain
  // whole number: "15" is read, but "12.9" and "1e3" give 0. A null in the first spelling lets the
  // second one supply the value.
  const Case tokens[] = {
      {R"({"totalTokens": 12.9})", 12},      {R"({"totalTokens": -12.9})", -12},  {R"({"totalTokens": "15"})", 15},
      {R"({"totalTokens": "12.9"})", 0},     {R"({"totalTokens": "1e3"})", 0},    {R"({"totalTokens": true})", 0},
      {R"({"total_tokens": 40})", 40},       {R"({"totalTokens": null, "total_tokens": "7"})", 7},
  };
  for (const Case& c : tokens) EXPECT_EQ(UsageTransaction::fromJson(parse(c.json)).totalTokens, c.tokens) << c.json;

  // Both key spellings are mixed within one row, so the spelling is chosen per field and not once
  // for the whole object.
  const UsageTransaction row = UsageTransaction::fromJson(parse(
      R"({"created_at": "2026-03-07T14:05:00Z", "category": "LLM", "resource": "vorlix-pro", "aggregationPeriod": "day",
          "value_usd": "0.25", "fully_included": true, "id": "x"})"));
  EXPECT_EQ(row.createdAt, "2026-03-07T14:05:00Z");
  EXPECT_EQ(row.category, UsageTransactionCategory::llm);
  EXPECT_EQ(row.resource, "vorlix-pro");
  EXPECT_EQ(row.aggregationPeriod, QStringLiteral("day"));
  EXPECT_EQ(row.valueUsd, 0.25);
  EXPECT_TRUE(row.fullyIncluded);
  // A period of the wrong type is absent, not an empty string.
  EXPECT_EQ(UsageTransaction::fromJson(parse(R"({"aggregationPeriod": 5})")).aggregationPeriod, std::nullopt);
  // The flag needs a real JSON true; the string "true" does not count.
  EXPECT_FALSE(UsageTransaction::fromJson(parse(R"({"fullyIncluded": "true"})")).fullyIncluded);
}

TEST(UsageModels, CategoriesMatchTheirWireValueExactly) {
  const std::pair<const char*, UsageTransactionCategory> table[] = {
      {R"("LLM")", UsageTransactionCategory::llm},
      {R"("llm")", UsageTransactionCategory::unknown},
      {R"("AppPlatform")", UsageTransactionCategory::appPlatform},
      {R"("Refund")", UsageTransactionCategory::refund},
      {R"("Unknown")", UsageTransactionCategory::unknown},
      {"null", UsageTransactionCategory::unknown},
      {"3", UsageTransactionCategory::unknown},
  };
  for (const auto& [json, expected] : table) EXPECT_EQ(usageCategoryFromJson(parse(json)), expected) << json;
  // The opposite direction gives back the same spelling that the reader accepts.
  EXPECT_EQ(usageCategoryValue(UsageTransactionCategory::appPlatform), "AppPlatform");
}

TEST(UsageModels, TransactionPages) {
  struct Case {
    const char* json;
    int rows;
    bool next;
  };
  // The string "true" is not a next page, but a true in either spelling is enough, even beside a
  // false in the other. Rows that are not an array give no rows.
  const Case cases[] = {
      {R"({"rows": [3, {"resource": "r"}], "hasNextPage": "true"})", 1, false},
      {R"({"rows": {}, "hasNextPage": false, "has_next_page": true})", 0, true},
      {R"({"hasNextPage": true})", 0, true},
      {"[]", 0, false},
  };
  for (const Case& c : cases) {
    const UsageTransactionPage page = UsageTransactionPage::fromJson(parse(c.json));
    EXPECT_EQ(page.rows.size(), c.rows) << c.json;
    EXPECT_EQ(page.hasNextPage, c.next) << c.json;
  }
  // The row that remains is the object, so the dropped 3 leaves no blank row at index 0.
  EXPECT_EQ(UsageTransactionPage::fromJson(parse(R"({"rows": [3, {"resource": "r"}]})")).rows[0].resource, "r");
}

TEST(UsageModels, RangesCompareAndHashByTheirDays) {
  const UsageRange a{QStringLiteral("2026-03-01"), QStringLiteral("2026-03-07")};
  const UsageRange b{QStringLiteral("2026-03-01"), QStringLiteral("2026-03-07")};
  const UsageRange swapped{QStringLiteral("2026-03-07"), QStringLiteral("2026-03-01")};
  EXPECT_EQ(a, b);
  EXPECT_EQ(qHash(a), qHash(b));
  EXPECT_NE(a, swapped);
  // A hash that combined the two days symmetrically, such as a plain xor, would give the swapped
  // range the same value and fail here.
  EXPECT_NE(qHash(a), qHash(swapped));
}

}  // namespace
}  // namespace vorlix
