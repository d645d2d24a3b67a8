// The referral summary as read from replies of every shape: one table per reader family.
#include <gtest/gtest.h>

#include "app/core/json/json.h"
#include "app/core/json/json_read.h"
#include "app/features/referral/referral_models.h"

namespace vorlix {
namespace {

ReferralSummary read(const char* json) { return ReferralSummary::fromJson(parseJson(QByteArray(json))); }

// Missing amounts read as zero and missing texts as empty, but the two cap amounts and the
// pagination stay unset, so "no limit" can be told from a limit of zero.
TEST(ReferralSummaryReading, AnEmptyReplyGivesTheDefaults) {
  const ReferralSummary s = read("{}");
  EXPECT_EQ(s.program.referredOffer.value, 0);
  EXPECT_EQ(s.program.referrerReward.value, 0);
  EXPECT_EQ(s.referralCode.id, "");
  EXPECT_EQ(s.referralCode.code, "");
  EXPECT_EQ(s.referralUrl, "");
  EXPECT_EQ(s.points.available, 0);
  EXPECT_EQ(s.points.pending, 0);
  EXPECT_EQ(s.points.lifetimeRedeemed, 0);
  EXPECT_EQ(s.cap.usedUsd, 0);
  EXPECT_FALSE(s.cap.limitUsd);
  EXPECT_FALSE(s.cap.remainingUsd);
  EXPECT_FALSE(s.cap.isReached);
  EXPECT_TRUE(s.invites.isEmpty());
  EXPECT_FALSE(s.invitesPagination);
}

// Where expected is unset the reply must yield no pagination at all, and rangeEnd is then not
// compared.
struct PaginationCase {
  const char* json;  // the reply
  std::optional<std::array<qint64, 4>> expected;  // page, pageSize, total, totalPages
  qint64 rangeEnd;
};

// In the first row the page size 0 is not positive and becomes 20, so 45 invites need 3 pages and
// page 2 ends at min(2 * 20, 45) = 40. In the second row the total -3 is replaced by the number of
// invites in the reply, 2. A total of 0 still counts as one page, and an empty object or a list
// counts as no pagination.
TEST(ReferralSummaryReading, PaginationFollowsItsFallbacks) {
  const std::vector<PaginationCase> cases = {
      {R"({"invitesPagination": {"page": "2", "pageSize": 0, "total": "45"}})", {{2, 20, 45, 3}}, 40},
      {R"({"invites": [{"id": "a"}, {"id": "b"}], "invitesPagination": {"page": 0, "page_size": "25", "total": -3}})",
       {{1, 25, 2, 1}}, 2},
      {R"({"invitesPagination": {"total": 41}})", {{1, 20, 41, 3}}, 20},
      {R"({"invitesPagination": {"page": 3, "total": 41}})", {{3, 20, 41, 3}}, 41},
      {R"({"invitesPagination": {"total": 0}})", {{1, 20, 0, 1}}, 0},
      {R"({"invitesPagination": {"total": 41, "totalPages": 0}})", {{1, 20, 41, 3}}, 20},
      {R"({"invitesPagination": {"total": 41, "totalPages": 7}})", {{1, 20, 41, 7}}, 20},
      {R"({"invites_pagination": {"total": "x"}})", {{1, 20, 0, 1}}, 0},
      {R"({"invitesPagination": {}})", std::nullopt, 0},
      {R"({"invitesPagination": [1, 2]})", std::nullopt, 0},
  };
  for (const PaginationCase& c : cases) {
    const ReferralSummary s = read(c.json);
    // Fatal, because the lines below dereference the optional.
    ASSERT_EQ(s.invitesPagination.has_value(), c.expected.has_value()) << c.json;
    if (!c.expected) continue;
    const ReferralInvitePagination& p = *s.invitesPagination;
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ((std::array<qint64, 4>{p.page, p.pageSize, p.total, p.totalPages}), *c.expected) << c.json;
    EXPECT_EQ(p.rangeEnd(), c.rangeEnd) << c.json;
  }
}

// A dollar is 100 credits, so "7.5" gives 750 and 0.125 gives 12.5, rounded to 13. Empty or
// unreadable text leaves an amount unset rather than zero. The reached flag needs a JSON true
// under either spelling: a false or null in the first does not hide a true in the second, while
// "true" as text and the number 1 do not count.
TEST(ReferralSummaryReading, TheCapReadsNumbersTextsAndBothSpellings) {
  struct CapCase {
    const char* json;
    qint64 used;
    std::optional<qint64> limit;
    std::optional<qint64> remaining;
    bool reached;
  };
  const std::vector<CapCase> cases = {
      {R"({"remainingUsd": "7.5"})", 0, std::nullopt, 750, false},
      {R"({"remainingUsd": ""})", 0, std::nullopt, std::nullopt, false},
      {R"({"remainingUsd": "soon", "limitUsd": ""})", 0, std::nullopt, std::nullopt, false},
      {R"({"limitUsd": 0.125, "usedUsd": "2.5"})", 250, 13, std::nullopt, false},
      {R"({"limit_usd": 40, "used_usd": 10, "remaining_usd": 30})", 1000, 4000, 3000, false},
      {R"({"usedUsd": -0.005})", -1, std::nullopt, std::nullopt, false},
      {R"({"isReached": null, "is_reached": true})", 0, std::nullopt, std::nullopt, true},
      {R"({"isReached": false, "is_reached": true})", 0, std::nullopt, std::nullopt, true},
      {R"({"isReached": "true"})", 0, std::nullopt, std::nullopt, false},
      {R"({"isReached": 1})", 0, std::nullopt, std::nullopt, false},
  };
  for (const CapCase& c : cases) {
    const ReferralCapSummary cap = ReferralCapSummary::fromJson(parseJson(QByteArray(c.json)));
    EXPECT_EQ(cap.usedCredits(), c.used) << c.json;
    EXPECT_EQ(cap.limitCredits(), c.limit) << c.json;
    EXPECT_EQ(cap.remainingCredits(), c.remaining) << c.json;
    EXPECT_EQ(cap.isReached, c.reached) << c.json;
  }
}

// Truncation goes towards zero, so "12.9" gives 12 and -2.7 gives -2, and blanks around a number
// are ignored. The two readers with a fallback take a pointer, where a null pointer means that the
// key is missing.
TEST(ReferralSummaryReading, WholeNumbersTruncateAndFallBack) {
  using json_read::nonNegativeIntValue;
  using json_read::positiveIntValue;
  using json_read::truncatedInt;
  // The last value is a JSON null, which is a present value and not the same as the null pointer
  // passed below.
  const Json text129 = "12.9", minus27 = -2.7, yes = true, blank = " 42 ", three = "3", word = "many", nul = nullptr;
  EXPECT_EQ(truncatedInt(text129), 12);
  EXPECT_EQ(truncatedInt(minus27), -2);
  EXPECT_EQ(truncatedInt(yes), 0);
  EXPECT_EQ(truncatedInt(blank), 42);
  EXPECT_EQ(positiveIntValue(&three, 1), 3);
  EXPECT_EQ(positiveIntValue(&word, 1), 1);
  EXPECT_EQ(positiveIntValue(nullptr, 20), 20);
  EXPECT_EQ(nonNegativeIntValue(nullptr, 9), 9);
  EXPECT_EQ(nonNegativeIntValue(&nul, 9), 9);
  EXPECT_EQ(nonNegativeIntValue(&word, 9), 0);  // present but unreadable
  // -2.7 is readable but negative, so it takes the fallback, unlike the unreadable word above,
  // which gives 0.
  EXPECT_EQ(nonNegativeIntValue(&minus27, 9), 9);
  // Points pass through the same lenient reading: 300.9 loses its fraction and the text "5e2" is
  // read as 500.
  const ReferralPointsSummary points = ReferralPointsSummary::fromJson(
      parseJson(R"({"available": "1200", "pending": 300.9, "lifetime_redeemed": "5e2"})"));
  EXPECT_EQ(points.available, 1200);
  EXPECT_EQ(points.pending, 300);
  EXPECT_EQ(points.lifetimeRedeemed, 500);
}

// Of the four entries, the number 7 and the one with an empty id are dropped, which leaves "a" and
// "b". Both spellings may be mixed within one entry. An unreadable date and an empty masked email
// become unset instead of making the entry fail.
TEST(ReferralSummaryReading, InvitesWithoutAnIdAreDroppedAndTheRestReadLeniently) {
  const ReferralSummary s = read(R"({"invites": [7, {"id": ""}, {"id": "a", "status": "signed_up",
      "signup_at": "2026-02-03T04:05:06Z", "paidAt": "not a date", "referred_user": {"masked_id": "u***1", "maskedEmail": ""},
      "referredOrg": {"maskedId": "o***1"}, "points": {"available": "2", "pending": 1}},
      {"id": "b", "referredUser": {"maskedEmail": " m***@x.com"}}], "referralUrl": 5, "referral_url": "ignored"})");
  ASSERT_EQ(s.invites.size(), 2);
  const ReferralInviteSummary& a = s.invites[0];
  EXPECT_EQ(a.id, "a");
  // QDateTime compares moments, so this holds whichever time zone the reader stores the date in.
  EXPECT_EQ(a.signupAt, QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6), Qt::UTC));
  EXPECT_FALSE(a.paidAt);
  EXPECT_EQ(a.referredUser.maskedId, "u***1");
  EXPECT_FALSE(a.referredUser.maskedEmail);
  EXPECT_EQ(a.referredOrg.maskedId, "o***1");
  EXPECT_EQ(a.points.available + a.points.pending, 3);
  EXPECT_EQ(s.invites[1].referredUser.maskedEmail, QStringLiteral(" m***@x.com"));  // untrimmed
  EXPECT_EQ(s.referralUrl, "");  // the first spelling is present, so the second is not read
  EXPECT_FALSE(s.invitesPagination);
}

// "reward_pending" is the one status here whose label depends on the points: 0 reads as processing
// and 5 as a pending reward. An unknown status is shown as it came, with underscores turned into
// spaces. Matching respects case: "Rewarded" with a capital stays English even in the Chinese
// column, which shows that it matched no row.
TEST(ReferralSummaryReading, StatusLabelsTakeTheFirstMatchingRow) {
  struct LabelCase {
    const char* status;
    qint64 points;
    const char* english;
    const char* chinese;
  };
  const std::vector<LabelCase> cases = {
      {"reward_pending", 0, "Processing", "处理中"},     {"reward_pending", 5, "Reward pending", "奖励待确认"},
      {"signed_up", 0, "Signed up", "已注册"},           {"checkout_started", 0, "Checkout started", "已开始结账"},
      {"rewarded", 200, "Rewarded", "已发放奖励"},       {"refunded", 0, "Refunded", "已退款"},
      {"rejected", 0, "Rejected", "已拒绝"},             {"under_review", 0, "under review", "under review"},
      {"Rewarded", 0, "Rewarded", "Rewarded"},           {"", 0, "", ""},
  };
  for (const LabelCase& c : cases) {
    // The second argument picks the language: true for English, false for Chinese.
    EXPECT_EQ(referralStatusLabel(QString::fromLatin1(c.status), true, c.points), QString::fromUtf8(c.english)) << c.status;
    EXPECT_EQ(referralStatusLabel(QString::fromLatin1(c.status), false, c.points), QString::fromUtf8(c.chinese)) << c.status;
  }
}

// Points are read from inside the "redemption" object, so the same key at the top level gives 0.
TEST(ReferralSummaryReading, ARedemptionReadsItsPoints) {
  EXPECT_EQ(ReferralRedemption::fromJson(parseJson(R"({"redemption": {"points": 1200, "idempotent": true}})")).points, 1200);
  EXPECT_EQ(ReferralRedemption::fromJson(parseJson(R"({"points": 1200})")).points, 0);
  EXPECT_EQ(ReferralRedemption::fromJson(Json::object()).points, 0);
}

// Truncating would turn 0.005 into 0 and 0.125 into 12. The negative row separates this rule from
// rounding half up, which would take -0.5 to 0 instead of -1. 7.994 gives 799.4 and goes down to
// 799.
TEST(ReferralCredits, UsdBecomeCreditsHalfAwayFromZero) {
  const std::vector<std::pair<double, qint64>> cases = {{0.125, 13}, {0.005, 1}, {-0.005, -1}, {12.5, 1250}, {0, 0}, {7.994, 799}};
  for (const auto& [usd, credits] : cases) EXPECT_EQ(referralUsdToCredits(usd), credits) << usd;
}

}  // namespace
}  // namespace vorlix
