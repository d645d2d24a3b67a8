// The referral client against the stand-in: the summary's query, redemption and its keys.
#include <QRegularExpression>

#include "tests/referral/referral_fixture.h"

namespace vorlix {
namespace {

using test::StandInFault;
using test::StandInJson;

class ReferralServiceTest : public test::ReferralFixture {};

// Each run of other characters becomes one dash and dashes at the ends go, so "a//b..c" gives
// a-b-c and "--ab cd--" gives ab-cd. When nothing is left, the part is the word code.
TEST(ReferralKeys, TheCodePartKeepsOnlySafeCharacters) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"--ab cd--", "ab-cd"}, {"推荐码", "code"},   {"", "code"},         {"  !! ", "code"},
      {"code_1-A", "code_1-A"}, {"a//b..c", "a-b-c"}, {"x 推荐 y", "x-y"}, {"-a-", "a"},
  };
  for (const auto& [codeId, part] : cases) EXPECT_EQ(referral::safeKeyPart(QString::fromUtf8(codeId)), part) << codeId;
  // The last argument is written as lower-case hex without padding, so 0x0000beef ends the key as
  // beef.
  EXPECT_EQ(referral::buildIdempotencyKey(QStringLiteral("--ab cd--"), 1767225600000, 0x0000beef),
            "referral-redeem-ab-cd-1767225600000-beef");
  EXPECT_EQ(referral::buildIdempotencyKey(QString(), 5, 0), "referral-redeem-code-5-0");
  EXPECT_EQ(referral::buildIdempotencyKey(QStringLiteral("c"), 5, 0xffffffffu), "referral-redeem-c-5-ffffffff");
}

TEST_F(ReferralServiceTest, TheSummaryAsksForOnePageOfTwenty) {
  signIn();
  const ReferralSummary summary = test::await(service->loadSummary(2));
  const test::StandInRequest* sent = platform.server().lastRequest("GET", QStringLiteral("/api/referral/me"));
  // A null here must end the test, since the next lines read through the pointer.
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->queryValue(QStringLiteral("page")), "2");
  EXPECT_EQ(sent->queryValue(QStringLiteral("pageSize")), "20");
  EXPECT_EQ(summary.referralUrl, "https://vorlix.local/invite/DEMO2026");
  EXPECT_EQ(summary.referralCode.code, "DEMO 2026");
  EXPECT_EQ(summary.points.available, 1200);
  EXPECT_EQ(summary.cap.limitCredits(), 10000);
  ASSERT_TRUE(summary.invitesPagination);
  // 45 invites at 20 a page make three pages, so page 2 is full and opens with the 21st.
  EXPECT_EQ(summary.invitesPagination->total, 45);
  EXPECT_EQ(summary.invitesPagination->totalPages, 3);
  EXPECT_EQ(summary.invites.size(), 20);
  EXPECT_EQ(summary.invites.first().id, "invite-21");
}

TEST_F(ReferralServiceTest, AReplyWithoutABodyIsASummaryOfDefaults) {
  signIn();
  platform.server().reply("GET", QStringLiteral("/api/referral/me"), test::StandInReply::empty(200));
  const ReferralSummary summary = test::await(service->loadSummary());
  EXPECT_EQ(summary.referralUrl, "");
  EXPECT_EQ(summary.points.available, 0);
}

TEST_F(ReferralServiceTest, TwoRedemptionsCarryTwoKeysAndMoveThePoints) {
  signIn();
  const ReferralRedemption first = test::await(service->redeemAvailablePoints(700, QStringLiteral("--ab cd--")));
  const ReferralRedemption second = test::await(service->redeemAvailablePoints(500, QStringLiteral("--ab cd--")));
  EXPECT_EQ(first.points, 700);
  EXPECT_EQ(second.points, 500);
  ASSERT_EQ(referral().redeemKeys.size(), 2u);
  // Both calls name the same code, so the number and the hex part have to keep the keys apart.
  EXPECT_NE(referral().redeemKeys[0], referral().redeemKeys[1]);
  const QRegularExpression shape(QStringLiteral("^referral-redeem-ab-cd-\\d+-[0-9a-f]{1,8}$"));
  for (const QString& key : referral().redeemKeys) EXPECT_TRUE(shape.match(key).hasMatch()) << key.toStdString();
  const test::StandInRequest* sent = platform.server().lastRequest("POST", QStringLiteral("/api/referral/redeem"));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->json, (StandInJson{{"points", 500}}));
  // 1200 points less 700 and 500 leave none.
  EXPECT_EQ(referral().available, 0);
  EXPECT_EQ(referral().lifetimeRedeemed, 1700);
}

TEST_F(ReferralServiceTest, TheRetryAfterASessionRefreshResendsTheSameKey) {
  signIn();
  platform.server().injectFault("POST", QStringLiteral("/api/referral/redeem"),
                                StandInFault::httpError(401, {{"error", "expired"}}, 1));
  const ReferralRedemption redeemed = test::await(service->redeemAvailablePoints(1200, QStringLiteral("code-demo-2026")));
  EXPECT_EQ(redeemed.points, 1200);
  const std::vector<test::StandInRequest> attempts =
      platform.server().requestsTo("POST", QStringLiteral("/api/referral/redeem"));
  ASSERT_EQ(attempts.size(), 2u);
  // The repeated key lets the server recognise the retry, while the changed authorization shows
  // that the refreshed session was used.
  EXPECT_EQ(attempts[0].header("idempotency-key"), attempts[1].header("idempotency-key"));
  EXPECT_NE(attempts[0].header("authorization"), attempts[1].header("authorization"));
  // The fault answered the first attempt, so the stand-in saw one redemption.
  EXPECT_EQ(referral().redeemKeys.size(), 1u);
}

TEST_F(ReferralServiceTest, ARepeatedKeyGetsTheSameRedemption) {
  signIn();
  const QString key = QStringLiteral("referral-redeem-x-1-a");
  // Seeds the reply stored under this key: the post asks for 5 points, yet 42 comes back and the
  // 1200 available stay untouched.
  referral().redemptions[key] = {{"redemption", {{"points", 42}}}};
  // Posts through api, as the service would build a key of its own.
  ApiRequestOptions options;
  options.headers.set(QStringLiteral("idempotency-key"), key);
  const ApiResponse reply = test::await(api->post(QStringLiteral("/api/referral/redeem"), Json{{"points", 5}}, options));
  EXPECT_EQ(ReferralRedemption::fromJson(reply.data).points, 42);
  EXPECT_EQ(referral().available, 1200);
}

TEST_F(ReferralServiceTest, RefusalsReachTheCallerUnchanged) {
  signIn();
  referral().available = 0;
  try {
    test::await(service->redeemAvailablePoints(1, QStringLiteral("c")));
    FAIL() << "no refusal";
  } catch (const ApiRequestException& refused) {
    EXPECT_EQ(refused.statusCode(), 409);
    EXPECT_EQ(refused.payload()["error"]["code"], "referral_redeem_no_available_points");
  }
}

}  // namespace
}  // namespace vorlix
