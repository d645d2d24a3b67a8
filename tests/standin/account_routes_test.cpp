#include "tests/standin/http_exchange.h"
#include "tests/support/stand_in_platform.h"

#include <QHttpMultiPart>

#include <gtest/gtest.h>

namespace vorlix::test {
namespace {

using Json = nlohmann::ordered_json;

class AccountRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    StandInAccount& demo = platform.state().seedDemoAccount();
    token = platform.state().issueSession(demo.id).accessToken.toUtf8();
  }

  HttpResult api(const QByteArray& method, const QString& path, QList<QPair<QByteArray, QByteArray>> headers = {}) {
    headers.append(qMakePair(QByteArray("authorization"), "Bearer " + token));
    return exchange(network, method, platform.url(path), headers);
  }

  StandInPlatform platform;
  QByteArray token;
  QNetworkAccessManager network;
};

TEST_F(AccountRoutesTest, AvatarUploadIsServedBackAndShownInTheProfile) {
  auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  QHttpPart file;
  file.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"file\"; filename=\"me.png\"");
  file.setHeader(QNetworkRequest::ContentTypeHeader, "image/png");
  file.setBody("PNGDATA");
  form->append(file);
  QNetworkRequest request(platform.url("/api/account/avatar"));
  request.setRawHeader("authorization", "Bearer " + token);
  QNetworkReply* reply = network.post(request, form);
  form->setParent(reply);
  ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
  const Json answer = Json::parse(reply->readAll().toStdString());
  delete reply;
  ASSERT_TRUE(answer["avatar_url"].is_string());
  const QUrl avatar(QString::fromStdString(answer["avatar_url"].get<std::string>()));

  const HttpResult image = exchange(network, "GET", avatar);
  EXPECT_EQ(image.status, 200);
  EXPECT_EQ(image.body, "PNGDATA");
  EXPECT_EQ(image.header("content-type"), "image/png");
  EXPECT_EQ(api("GET", "/api/auth/profile").json()["user"]["avatarUrl"], answer["avatar_url"]);
}

TEST_F(AccountRoutesTest, TheOrganisationHeaderChoosesTheCurrentPlan) {
  StandInPlatformState& state = platform.state();
  const QString demoId = state.accountByEmail(kDemoEmail)->id;
  StandInOrganization& team = state.addOrganization("Team", "team", "team");
  state.addMembership(demoId, team.id, "member");
  StandInPlan plan;
  plan.orgId = team.id;
  plan.marketingName = "Team Plan";
  plan.deniedReason = "expired";
  state.setPlan(plan);

  const Json personal = api("GET", "/api/auth/profile").json();
  EXPECT_EQ(personal["organizations"].size(), 2u);
  EXPECT_EQ(personal["currentPlan"]["planMarketingName"], "Pro");
  EXPECT_EQ(personal["plansByOrgId"][team.id.toStdString()]["deniedReason"], "expired");

  const Json inTeam = api("GET", "/api/auth/profile", {{"x-org-id", team.id.toUtf8()}}).json();
  EXPECT_EQ(inTeam["currentPlan"]["orgId"], team.id.toStdString());
  // An organisation the user left does not break the profile; it falls back to the personal one.
  const Json stale = api("GET", "/api/auth/profile", {{"x-org-id", "gone"}}).json();
  EXPECT_EQ(stale["currentPlan"]["planMarketingName"], "Pro");

  EXPECT_EQ(api("GET", "/api/plans/current", {{"x-org-id", team.id.toUtf8()}}).json()["planMarketingName"], "Team Plan");
  EXPECT_EQ(exchange(network, "GET", platform.url("/api/plans/current")).status, 401);
}

}  // namespace
}  // namespace vorlix::test
