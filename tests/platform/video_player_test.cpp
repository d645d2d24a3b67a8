#include "app/platform/video_player.h"
#include "app/media/multimedia_video_player.h"

#include <QFile>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "app/platform/camera_facility.h"
#include "tests/support/fake_video_player.h"
#include "tests/support/standin/agentic_routes.h"
#include "tests/support/test_driver.h"
#include "tests/support/test_helpers.h"

namespace vorlix {
namespace {

namespace drive = test::drive;

using State = VideoPlayer::State;

TEST(FakeVideoPlayer, MovesThroughItsStatesAsScripted) {
  test::FakeVideoPlayer player;
  QSignalSpy states(&player, &VideoPlayer::stateChanged);
  QSignalSpy loaded(&player, &VideoPlayer::loaded);
  EXPECT_EQ(player.state(), State::empty);

  player.open(QStringLiteral("/media/clip.mp4"));
  EXPECT_EQ(player.state(), State::loading);
  // Not loaded yet: playing and seeking do nothing.
  player.play();
  player.seek(500);
  EXPECT_EQ(player.state(), State::loading);
  EXPECT_EQ(player.position(), 0);

  player.finishLoading(10000, 16.0 / 9);
  EXPECT_EQ(loaded.size(), 1);
  EXPECT_EQ(player.duration(), 10000);
  EXPECT_DOUBLE_EQ(player.aspectRatio(), 16.0 / 9);
  player.play();
  EXPECT_EQ(player.state(), State::playing);
  player.buffer(true);
  EXPECT_TRUE(player.isBuffering());
  player.buffer(false);
  player.seek(12000);
  EXPECT_EQ(player.position(), 10000);
  player.pause();
  EXPECT_EQ(player.state(), State::paused);
  player.reachEnd();
  EXPECT_EQ(player.state(), State::ended);
  player.play();
  EXPECT_EQ(player.position(), 0);
  EXPECT_EQ(player.state(), State::playing);

  EXPECT_EQ(player.opened, QList<QString>{QStringLiteral("/media/clip.mp4")});
  EXPECT_EQ(player.plays, 3);
  EXPECT_EQ(player.seeks, (QList<qint64>{500, 12000}));
  const QList<State> seen = [&] {
    QList<State> list;
    for (const QList<QVariant>& args : states) list.append(args.at(0).value<State>());
    return list;
  }();
  EXPECT_EQ(seen, (QList<State>{State::loading, State::ready, State::playing, State::paused,
                                State::ended, State::playing}));
  EXPECT_EQ(loaded.size(), 1);
}

TEST(FakeVideoPlayer, AFailureCarriesItsTextAndANewOpenClearsIt) {
  test::FakeVideoPlayer player;
  QSignalSpy errors(&player, &VideoPlayer::errorOccurred);
  player.open(QStringLiteral("a.mp4"));
  player.failWith(QStringLiteral("decoder missing"));
  EXPECT_EQ(player.state(), State::failed);
  EXPECT_EQ(player.errorText(), QStringLiteral("decoder missing"));
  ASSERT_EQ(errors.size(), 1);
  player.open(QStringLiteral("b.mp4"));
  EXPECT_EQ(player.state(), State::loading);
  EXPECT_EQ(player.errorText(), QString());

  player.available = false;
  player.open(QStringLiteral("c.mp4"));
  EXPECT_EQ(player.state(), State::failed);
}

// A mono 16-bit PCM WAV of silence, `ms` long.
QByteArray silentWav(int ms) {
  const quint32 rate = 8000;
  const quint32 dataSize = rate * 2 * ms / 1000;
  QByteArray wav;
  auto u32 = [&](quint32 v) { for (int i = 0; i < 4; ++i) wav.append(char((v >> (8 * i)) & 0xff)); };
  auto u16 = [&](quint16 v) { wav.append(char(v & 0xff)); wav.append(char(v >> 8)); };
  wav.append("RIFF");
  u32(36 + dataSize);
  wav.append("WAVEfmt ");
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  wav.append("data");
  u32(dataSize);
  wav.append(QByteArray(int(dataSize), '\0'));
  return wav;
}

TEST(MultimediaVideoPlayer, ConstructsAndFailsOnAMissingFile) {
  MultimediaVideoPlayer player;
  QWidget window;
  QWidget* view = player.videoView(&window);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(player.videoView(&window), view);
  EXPECT_TRUE(player.isAvailable());

  QSignalSpy errors(&player, &VideoPlayer::errorOccurred);
  player.open(QStringLiteral("/nonexistent/clip.mp4"));
  EXPECT_EQ(player.state(), State::failed);
  EXPECT_EQ(errors.size(), 1);
  EXPECT_FALSE(player.errorText().isEmpty());
}

TEST(MultimediaVideoPlayer, AViewShownBesideAFieldLeavesTheTypingInIt) {
  // The view paints through a window of its own, which the platform may activate as it shows.
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* field = new QLineEdit;
  field->setObjectName(QStringLiteral("field"));
  layout->addWidget(field);
  window.resize(480, 360);
  window.show();
  drive::clickAndType(field, QStringLiteral("The quick "));
  MultimediaVideoPlayer player;
  QWidget* view = player.videoView(&window);
  layout->addWidget(view);
  view->show();
  drive::type(QStringLiteral("brown fox"));
  ASSERT_TRUE(test::waitUntil([&] { return field->text() == QStringLiteral("The quick brown fox"); })) << field->text().toStdString();
  EXPECT_EQ(drive::focused(), field);
}

TEST(MultimediaVideoPlayer, LoadsAMediaFileAndLearnsItsDuration) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("tone.wav"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(silentWav(1500));
  }
  MultimediaVideoPlayer player;
  player.open(path);
  ASSERT_TRUE(test::waitUntil([&] { return player.state() != State::loading; }, 15000));
  ASSERT_EQ(player.state(), State::ready) << player.errorText().toStdString();
  ASSERT_TRUE(test::waitUntil([&] { return player.duration() > 0; }, 15000));
  EXPECT_NEAR(player.duration(), 1500, 100);
}

// The clip the stand-in delivers under the seeded agentic reply plays here: VP8 in WebM.
TEST(MultimediaVideoPlayer, LoadsTheStandInsWebmClipWithItsPictureShape) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("media.webm"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray clip = test::standInWebmClip();
    ASSERT_FALSE(clip.isEmpty());
    file.write(clip);
  }
  QWidget host;
  MultimediaVideoPlayer player;
  player.videoView(&host);
  player.open(path);
  ASSERT_TRUE(test::waitUntil([&] { return player.state() != State::loading; }, 15000));
  ASSERT_EQ(player.state(), State::ready) << player.errorText().toStdString();
  ASSERT_TRUE(test::waitUntil([&] { return player.duration() > 0; }, 15000));
  EXPECT_NEAR(player.duration(), 2000, 200);
  ASSERT_TRUE(test::waitUntil([&] { return player.aspectRatio() > 0; }, 15000));
  EXPECT_NEAR(player.aspectRatio(), 1.5, 0.01);  // 96 x 64
}

TEST(MultimediaVideoPlayer, AFileThatIsNoMediaFails) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("broken.mp4"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'z'));
  }
  MultimediaVideoPlayer player;
  player.open(path);
  ASSERT_TRUE(test::waitUntil([&] { return player.state() != State::loading; }, 15000));
  EXPECT_EQ(player.state(), State::failed);
  EXPECT_FALSE(player.errorText().isEmpty());
}

// The app makes its players and cameras through the media module, which it opens on first use.
TEST(MediaModule, TheAppsPlayerAndCamerasComeFromQtMultimedia) {
  QObject owner;
  VideoPlayer* player = createSystemVideoPlayer(&owner);
  ASSERT_NE(dynamic_cast<MultimediaVideoPlayer*>(player), nullptr);
  EXPECT_EQ(player->parent(), &owner);
  EXPECT_TRUE(player->isAvailable());
  QSignalSpy errors(player, &VideoPlayer::errorOccurred);
  player->open(QStringLiteral("/nonexistent/clip.mp4"));
  EXPECT_EQ(errors.size(), 1);

  const std::string cameras = typeid(CameraFacility::system()).name();
  EXPECT_NE(cameras.find("QtCameraFacility"), std::string::npos) << cameras;
}

}  // namespace
}  // namespace vorlix
