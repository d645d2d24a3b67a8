// The stand-in program serves the demo account's billing, so a person running the app sees it.
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include "tests/standin/http_exchange.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {
namespace {

TEST(StandInDemoBilling, TheProgramSeedsThePaidPlanAndItsHistory) {
  const QString binDir = qEnvironmentVariable("VORLIX_BIN_DIR");
  ASSERT_FALSE(binDir.isEmpty()) << "VORLIX_BIN_DIR is not set";
  QProcess program;
  program.start(QDir(binDir).filePath("vorlix-standin"), {"--port", "0", "--anon-key", "k"});
  ASSERT_TRUE(program.waitForStarted(5000));
  ASSERT_TRUE(waitUntil([&] { return program.canReadLine(); }, 10000)) << program.readAllStandardError().toStdString();
  const QString base = QString::fromUtf8(program.readLine()).trimmed();

  QNetworkAccessManager network;
  const QByteArray credentials = QByteArray::fromStdString(
      nlohmann::ordered_json{{"email", kDemoEmail}, {"password", kDemoPassword}}.dump());
  const HttpResult signedIn = exchange(network, "POST", QUrl(base + "/auth/v1/token?grant_type=password"),
                                       {{"apikey", "k"}}, credentials);
  ASSERT_EQ(signedIn.status, 200) << signedIn.body.toStdString();
  const QByteArray bearer = "Bearer " + QByteArray::fromStdString(signedIn.json()["access_token"].get<std::string>());

  const HttpResult summary = exchange(network, "GET", QUrl(base + "/api/billing"), {{"authorization", bearer}});
  ASSERT_EQ(summary.status, 200) << summary.body.toStdString();
  EXPECT_EQ(summary.json()["currentPlan"]["plan"]["key"], "pro");
  EXPECT_EQ(summary.json()["currentPlan"]["subscription"]["source"], "stripe_auto");
  EXPECT_GT(summary.json()["balance"]["balance"].get<double>(), 0);
  const HttpResult payments = exchange(network, "GET", QUrl(base + "/api/billing/payments"), {{"authorization", bearer}});
  EXPECT_GE(payments.json()["payments"].size(), 5u);

  program.terminate();
  EXPECT_TRUE(program.waitForFinished(5000));
}

}  // namespace
}  // namespace vorlix::test
