// The stand-in program serves the demo account's billing, so a person running the app sees it.
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include "tests/standin/demo_program.h"

namespace vorlix::test {
namespace {

TEST(StandInDemoBilling, TheProgramSeedsThePaidPlanAndItsHistory) {
  DemoStandInProgram program;
  // A fatal failure inside start() would only return from start(); the wrapper ends the test
  // before an unset address or token is used.
  ASSERT_NO_FATAL_FAILURE(program.start());
  QNetworkAccessManager& network = program.network;
  // These are references into program, so they hold only while it lives.
  const QString& base = program.base;
  const QByteArray& bearer = program.bearer;

  const HttpResult summary = exchange(network, "GET", QUrl(base + "/api/billing"), {{"authorization", bearer}});
  // The body is printed on failure, as the status alone would not tell why the server refused.
  ASSERT_EQ(summary.status, 200) << summary.body.toStdString();
  EXPECT_EQ(summary.json()["currentPlan"]["plan"]["key"], "pro");
  EXPECT_EQ(summary.json()["currentPlan"]["subscription"]["source"], "stripe_auto");
  EXPECT_GT(summary.json()["balance"]["balance"].get<double>(), 0);
  const HttpResult payments = exchange(network, "GET", QUrl(base + "/api/billing/payments"), {{"authorization", bearer}});
  // A lower bound, so seeding more payments does not break the test.
  EXPECT_GE(payments.json()["payments"].size(), 5u);

  program.stop();
}

}  // namespace
}  // namespace vorlix::test
