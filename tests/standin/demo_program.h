#pragma once
// The stand-in program as scripts/run starts it, on a free port, with the demo account signed in:
// the tests that show what a person running the app sees of the seeded world.

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include "tests/standin/http_exchange.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

class DemoStandInProgram {
 public:
  // Use as ASSERT_NO_FATAL_FAILURE(program.start()).
  void start() {
    const QString binDir = qEnvironmentVariable("VORLIX_BIN_DIR");
    ASSERT_FALSE(binDir.isEmpty()) << "VORLIX_BIN_DIR is not set";
    process.start(QDir(binDir).filePath("vorlix-standin"), {"--port", "0", "--anon-key", "k"});
    ASSERT_TRUE(process.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { return process.canReadLine(); }, 10000)) << process.readAllStandardError().toStdString();
    base = QString::fromUtf8(process.readLine()).trimmed();

    const QByteArray credentials = QByteArray::fromStdString(
        nlohmann::ordered_json{{"email", kDemoEmail}, {"password", kDemoPassword}}.dump());
    const HttpResult signedIn = exchange(network, "POST", QUrl(base + "/auth/v1/token?grant_type=password"),
                                         {{"apikey", "k"}}, credentials);
    ASSERT_EQ(signedIn.status, 200) << signedIn.body.toStdString();
    bearer = "Bearer " + QByteArray::fromStdString(signedIn.json()["access_token"].get<std::string>());
  }

  // Ends the program and checks that it ended.
  void stop() {
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(5000));
  }

  QProcess process;
  QString base;
  QByteArray bearer;
  QNetworkAccessManager network;
};

}  // namespace vorlix::test
