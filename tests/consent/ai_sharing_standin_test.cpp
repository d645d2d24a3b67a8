// The stand-in's AI-sharing endpoints, spoken to over plain HTTP.

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/ai_sharing_routes.h"
#include "tests/support/test_helpers.h"

namespace vorlix::test {
namespace {

class AiSharingStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    account = platform.state().seedDemoAccount().id;
    token = platform.state().issueSession(account).accessToken;
  }

  struct Answer {
    int status = 0;
    StandInJson body;
  };

  Answer call(const QByteArray& method, const QByteArray& body = {}, const QString& bearer = {}) {
    QNetworkRequest request(platform.url(QStringLiteral("/api/legal/ai-sharing")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (!bearer.isEmpty()) request.setRawHeader("authorization", "Bearer " + bearer.toUtf8());
    QNetworkReply* reply = method == "GET" ? network.get(request) : network.post(request, body);
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                  tryParseJson(reply->readAll()).value_or(nullptr)};
    reply->deleteLater();
    return answer;
  }

  StandInPlatform platform;
  QNetworkAccessManager network;
  QString account;
  QString token;
};

TEST_F(AiSharingStandIn, ServesThePublicRecordWithoutATokenAndRefusesABadOne) {
  const Answer open = call("GET");
  EXPECT_EQ(open.status, 200);
  EXPECT_EQ(open.body["accepted"], false);
  EXPECT_EQ(open.body["version"], "2026-12-01");
  EXPECT_EQ(open.body["recipients"].size(), 2u);
  EXPECT_FALSE(open.body.contains("accepted_at"));
  EXPECT_EQ(call("GET", {}, QStringLiteral("not-a-token")).status, 401);
  EXPECT_EQ(call("POST", R"({"accepted":false})").status, 401);
}

TEST_F(AiSharingStandIn, RecordsConsentForTheServedDisclosureAndItsWithdrawal) {
  EXPECT_EQ(call("POST", R"({"accepted":"yes"})", token).status, 400);
  EXPECT_EQ(call("POST", R"({"accepted":true,"version":"2025-01-01"})", token).status, 409);

  const Answer allowed = call("POST", R"({"accepted":true,"version":"2026-12-01"})", token);
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.body["accepted"], true);
  const Answer record = call("GET", {}, token);
  EXPECT_EQ(record.body["accepted"], true);
  EXPECT_TRUE(record.body["accepted_at"].is_string());
  EXPECT_FALSE(record.body.contains("revoked_at"));

  // A new disclosure needs a new consent.
  aiSharingOf(platform.state()).version = "2027-01-01";
  EXPECT_EQ(call("GET", {}, token).body["accepted"], false);
  aiSharingOf(platform.state()).version = "2026-12-01";

  EXPECT_EQ(call("POST", R"({"accepted":false})", token).status, 200);
  const Answer withdrawn = call("GET", {}, token);
  EXPECT_EQ(withdrawn.body["accepted"], false);
  EXPECT_TRUE(withdrawn.body["revoked_at"].is_string());
  EXPECT_FALSE(aiSharingOf(platform.state()).allows(account));
}

}  // namespace
}  // namespace vorlix::test
