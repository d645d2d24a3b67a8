// The stand-in program serves the demo account's images and videos, so a person running the app
// sees a gallery and a history.
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include "tests/standin/demo_program.h"

namespace vorlix::test {
namespace {

TEST(StandInDemoMedia, TheProgramSeedsTheGalleryAndTheVideoHistory) {
  DemoStandInProgram program;
  ASSERT_NO_FATAL_FAILURE(program.start());
  QNetworkAccessManager& network = program.network;
  const QString& base = program.base;
  const QByteArray& bearer = program.bearer;

  const HttpResult images = exchange(network, "GET", QUrl(base + "/api/media/artifacts?limit=24&source=all&kind=image"),
                                     {{"authorization", bearer}});
  ASSERT_EQ(images.status, 200) << images.body.toStdString();
  EXPECT_EQ(images.json()["data"].size(), 24u);
  EXPECT_EQ(images.json()["hasMore"], true);
  const HttpResult all = exchange(network, "GET", QUrl(base + "/api/media/artifacts?limit=100&source=all"),
                                  {{"authorization", bearer}});
  // 38 of the image and video seeds (five with templates to replay), and the two uploaded
  // library images of the short-drama cast.
  EXPECT_EQ(all.json()["data"].size(), 40u);
  const HttpResult models = exchange(network, "GET", QUrl(base + "/api/media/models"), {{"authorization", bearer}});
  EXPECT_EQ(models.json()["models"]["image"].size(), 4u);
  EXPECT_EQ(models.json()["models"]["video"].size(), 2u);
  const HttpResult history = exchange(network, "GET", QUrl(base + "/api/media/video-generations?limit=6"),
                                      {{"authorization", bearer}});
  EXPECT_EQ(history.json()["jobs"].size(), 6u);
  EXPECT_EQ(history.json()["hasMore"], true);

  program.stop();
}

// An icon-maker run in the program ends with an icon that has a storage key, and that icon
// exports, so the preview's and the tiles' export work in the running app.
TEST(StandInDemoMedia, AnIconMakerRunInTheProgramExports) {
  DemoStandInProgram program;
  ASSERT_NO_FATAL_FAILURE(program.start());
  QNetworkAccessManager& network = program.network;
  const QString& base = program.base;
  const QByteArray& bearer = program.bearer;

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

  program.stop();
}

}  // namespace
}  // namespace vorlix::test
