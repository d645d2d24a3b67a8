/*
 * Captures diagnostic lines in a list through a sink and checks which environments print them and
 * how the throttle delays them. Dev and prod must stay silent; qa prints the tag before the text.
 */
#include "app/core/diagnostics.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink holds this, so TearDown has to remove it before the fixture is gone. The settings
    // are global and would otherwise carry over to later tests.
    setDiagnosticSink([this](const QString& line) { lines_.append(line); });
  }
  void TearDown() override {
    setDiagnosticSink({});
    setDiagnosticThrottle({});
    installDiagnosticPrinter(DiagnosticPrinterKind::drop);
  }
  QStringList lines_;
};

TEST_F(DiagnosticsTest, DevAndProdPrintNothing) {
  for (AppEnvironment env : {AppEnvironment::dev, AppEnvironment::prod}) {
    configureAppLogging(env);
    debugLog("[api]", "GET /api/auth/profile");
  }
  EXPECT_TRUE(lines_.isEmpty());
}

TEST_F(DiagnosticsTest, QaPrintsTaggedLinesThrottled) {
  configureAppLogging(AppEnvironment::qa);
  // Each line is 66 characters with its tag, so one fits into 100 and two do not.
  setDiagnosticThrottle({100, 50});
  const QString chunk(60, QLatin1Char('x'));
  debugLog("[api]", chunk);
  debugLog("[api]", chunk);  // over the window's budget: waits
  ASSERT_EQ(lines_.size(), 1);
  EXPECT_TRUE(lines_.first().startsWith("[api] "));
  EXPECT_EQ(pendingDiagnosticLines(), 1);
  EXPECT_TRUE(test::waitUntil([&] { return lines_.size() == 2; }, 2000));
  EXPECT_EQ(pendingDiagnosticLines(), 0);
}

}  // namespace
}  // namespace vorlix
