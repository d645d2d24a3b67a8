// The stand-in program serves the demo account's images and videos, so a person running the app
// sees a gallery and a history.
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include "tests/standin/http_exchange.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {
namespace {

TEST(StandInDemoMedia, TheProgramSeedsTheGalleryAndTheVideoHistory) {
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

  const HttpResult images = exchange(network, "GET", QUrl(base + "/api/media/artifacts?limit=24&source=all&kind=image"),
                                     {{"authorization", bearer}});
  ASSERT_EQ(images.status, 200) << images.body.toStdString();
  EXPECT_EQ(images.json()["data"].size(), 24u);
  EXPECT_EQ(images.json()["hasMore"], true);
  const HttpResult all = exchange(network, "GET", QUrl(base + "/api/media/artifacts?limit=100&source=all"),
                                  {{"authorization", bearer}});
  // 33 of the image and video seeds, and the two uploaded library images of the short-drama cast.
  EXPECT_EQ(all.json()["data"].size(), 35u);
  const HttpResult models = exchange(network, "GET", QUrl(base + "/api/media/models"), {{"authorization", bearer}});
  EXPECT_EQ(models.json()["models"]["image"].size(), 4u);
  EXPECT_EQ(models.json()["models"]["video"].size(), 2u);
  const HttpResult history = exchange(network, "GET", QUrl(base + "/api/media/video-generations?limit=6"),
                                      {{"authorization", bearer}});
  EXPECT_EQ(history.json()["jobs"].size(), 6u);
  EXPECT_EQ(history.json()["hasMore"], true);

  program.terminate();
  EXPECT_TRUE(program.waitForFinished(5000));
}

// An icon-maker run in the program ends with an icon that has a storage key, and that icon
// exports, so the preview's and the tiles' export work in the running app.
TEST(StandInDemoMedia, AnIconMakerRunInTheProgramExports) {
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

  const QByteArray job = QByteArray::fromStdString(nlohmann::ordered_json{
      {"model", "vorlix-icon"}, {"scenario", "icon_maker"}, {"prompt", "a fox"}, {"count", 1}, {"params", nlohmann::ordered_json::object()}}
                                                       .dump());
  const HttpResult created = exchange(network, "POST", QUrl(base + "/api/media/generations"),
                                      {{"authorization", bearer}, {"content-type", "application/json"}}, job);
  ASSERT_EQ(created.status, 200) << created.body.toStdString();
  const std::string id = created.json()["id"].get<std::string>();
  nlohmann::ordered_json status;
  ASSERT_TRUE(waitUntil([&] {
    status = exchange(network, "GET", QUrl(base + "/api/media/generations/" + QString::fromStdString(id)),
                      {{"authorization", bearer}})
                 .json();
    return status.value("status", "") == "succeeded";
  }, 10000));
  ASSERT_EQ(status["data"].size(), 1u);
  const std::string key = status["data"][0].value("storage_key", "");
  ASSERT_FALSE(key.empty());

  const QByteArray request =
      QByteArray::fromStdString(nlohmann::ordered_json{{"storageKey", key}, {"format", "svg"}, {"size", 64}}.dump());
  const HttpResult exported = exchange(network, "POST", QUrl(base + "/api/media/icon-exports"),
                                       {{"authorization", bearer}, {"content-type", "application/json"}}, request);
  ASSERT_EQ(exported.status, 200) << exported.body.toStdString();
  EXPECT_TRUE(exported.body.contains("<svg"));
  EXPECT_EQ(exported.header("content-type"), "image/svg+xml");
  EXPECT_TRUE(exported.header("x-export-filename").endsWith("-64.svg"));

  program.terminate();
  EXPECT_TRUE(program.waitForFinished(5000));
}

}  // namespace
}  // namespace vorlix::test
