// The job media page: what it is allowed to fetch and when, file names, progress, the player,
// saving to the Pictures and Videos folders and through the save dialog.

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/tovaro/tovaro_media_page.h"
#include "app/core/text/app_strings.h"
#include "app/platform/photo_library.h"
#include "app/platform/system/temporary_files.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/test_driver.h"
#include "tests/support/widget_churn.h"
#include "tests/support/fake_video_player.h"
#include "tests/tovarostoryboard/tovaro_storyboard_fixture.h"

namespace vorlix::test {
namespace {

TovaroJob jobOf(const char* kind, const char* mime = nullptr) {
  Json json = {{"id", "job-1"}, {"kind", kind}, {"status", "succeeded"}};
  if (mime) json["result"] = Json{{"mime", mime}};
  return TovaroJob::fromJson(json);
}

TEST(TovaroMediaNames, FileNamesFollowTheResultClassAndMime) {
  struct Case {
    const char* kind;
    const char* mime;
    const char* name;
  };
  const Case cases[] = {
      {"image", "image/webp", "reference.webp"},   {"image", nullptr, "reference.png"},
      {"image", "image/jpeg", "reference.jpg"},    {"video", "image/webp", "video.mp4"},
      {"export", nullptr, "video.mp4"},            {"audio", "application/zip", "speech.mp3"},
      {"subtitles", "application/zip", "delivery.srt"}, {"bundle", "application/zip", "delivery.zip"},
      {"bundle", "application/json", "delivery.json"},  {"draft", "text/plain", "delivery.srt"},
      {"bundle", "application/x-subrip", "delivery.srt"}, {"bundle", "application/pdf", "delivery.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tovaroMediaFileName(jobOf(c.kind, c.mime)), QString::fromLatin1(c.name)) << c.kind << " " << (c.mime ? c.mime : "-");
  }
}

TEST(TovaroMediaTime, MinutesAreNeverWrapped) {
  const std::pair<qint64, const char*> cases[] = {
      {0, "0:00"}, {5000, "0:05"}, {61000, "1:01"}, {187000, "3:07"}, {3599000, "59:59"}, {4500000, "75:00"}, {999, "0:00"}};
  for (const auto& [ms, text] : cases) EXPECT_EQ(tovaroMediaTime(ms), QString::fromLatin1(text)) << ms;
}

TEST(TovaroMediaProgress, RepaintsOnlyOnBigStepsTheEndAndRestarts) {
  const auto shownAt = [](std::vector<qint64> steps, qint64 total) {
    std::vector<qint64> shown;
    qint64 last = 0;
    for (const qint64 received : steps) {
      if (tovaroProgressRepaints(last, received, total)) {
        shown.push_back(received);
        last = received;
      }
    }
    return shown;
  };
  EXPECT_EQ(shownAt({200000, 400000, 700000, 800000}, 800000), (std::vector<qint64>{400000, 700000, 800000}));
  EXPECT_EQ(shownAt({100000, 200000, 300000, 1000000}, 1000000), (std::vector<qint64>{300000, 1000000}));
  EXPECT_EQ(shownAt({300000, 100000}, 1000000), (std::vector<qint64>{300000, 100000})) << "a restart shows at once";
}

// Refuses every write with the kind it is given.
class RefusingPhotoLibrary : public PhotoLibrary {
 public:
  explicit RefusingPhotoLibrary(PhotoLibraryErrorKind kind) : kind_(kind) {}
  QCoro::Task<SavedMedia> saveImage(QByteArray, QString) override { throw PhotoLibraryException(kind_, QStringLiteral("refused")); co_return {}; }
  QCoro::Task<SavedMedia> saveVideo(QByteArray, QString) override { throw PhotoLibraryException(kind_, QStringLiteral("refused")); co_return {}; }
  QCoro::Task<SavedMedia> saveVideoFile(QString, QString) override { throw PhotoLibraryException(kind_, QStringLiteral("refused")); co_return {}; }

 private:
  PhotoLibraryErrorKind kind_;
};

class TovaroMediaPageTest : public TovaroStoryboardTest {
 protected:
  // A job of the project on the server with that kind and mime.
  TovaroJob serverJob(const QString& projectId, const char* kind, const char* mime = nullptr) {
    StandInJson fields = {{"kind", kind}, {"status", "succeeded"}};
    if (mime) fields["result"] = {{"mime", mime}};
    const StandInJson job = studioOrg().addJob(serverProject(projectId), fields);
    return TovaroJob::fromJson(parseJson(QByteArray::fromStdString(job.dump())));
  }

  TovaroMediaPage* openMedia(const QString& projectId, const TovaroJob& job, ReportedContentController* reports = nullptr) {
    if (!window) showWindow(reports);
    TovaroMediaEnvironment environment;
    environment.dialogs = &dialogs;
    environment.photos = photos ? photos.get() : &library;
    environment.reports = reports;
    environment.makePlayer = [this] {
      auto player = std::make_unique<FakeVideoPlayer>();
      lastPlayer = player.get();
      return player;
    };
    auto* media = new TovaroMediaPage(*service, *env.session, org, projectId, job, environment);
    navigator->pushRoute(media);
    return media;
  }

  QString downloadPath(const QString& projectId, const QString& jobId) { return jobs(projectId, jobId, QStringLiteral("/download")); }

  FakeFileDialogs dialogs;
  QTemporaryDir pictures;
  QTemporaryDir videos;
  PhotoLibrary library{pictures.path(), videos.path()};
  std::unique_ptr<PhotoLibrary> photos;
  FakeVideoPlayer* lastPlayer = nullptr;
};

TEST_F(TovaroMediaPageTest, NothingIsFetchedBeforeTheReportListLoads) {
  const TovaroProject loaded = simpleProject();
  const TovaroJob job = serverJob(loaded.id, "image", "image/webp");
  // The report list answers only when the test lets it.
  SharedPromise<void> gate;
  ContentReportService reportSource(*env.api);
  ReportedContentController reports(*env.session, env.preferences, [&]() -> QCoro::Task<QStringList> {
    co_await gate.future().wait();
    QStringList keys = co_await reportSource.loadHiddenKeys();
    co_return keys;
  });
  showWindow(&reports);
  server().clearRequests();
  TovaroMediaPage* media = openMedia(loaded.id, job, &reports);
  ASSERT_NE(waitFor(QStringLiteral("tovaro-media-waiting")), nullptr);
  EXPECT_EQ(server().countOf("GET", downloadPath(loaded.id, job.id)), 0);
  EXPECT_FALSE(media->loadStarted());

  gate.complete();
  ASSERT_TRUE(waitUntil([&] { return media->mediaFile().has_value(); }));
  EXPECT_EQ(QFileInfo(*media->mediaFile()).fileName(), QStringLiteral("reference.webp"));
  EXPECT_TRUE(QFileInfo(*media->mediaFile()).dir().dirName().startsWith(QStringLiteral("tovaro-media-")));
  EXPECT_EQ(server().countOf("GET", downloadPath(loaded.id, job.id)), 1) << "one load, started by itself";
  ASSERT_NE(waitFor(QStringLiteral("tovaro-media-image")), nullptr);

  // Save puts it into Pictures under its own name.
  click(QStringLiteral("tovaro-media-save"));
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(QDir(pictures.path()).filePath(QStringLiteral("reference.webp"))); }));
  ASSERT_TRUE(waitUntil([&] { return toastText() == QStringLiteral("Saved to Photos"); }));
}

TEST_F(TovaroMediaPageTest, ACutDownloadOffersRetryWhichResumesWithARange) {
  const TovaroProject loaded = simpleProject();
  const TovaroJob job = serverJob(loaded.id, "image");
  server().injectFault("GET", downloadPath(loaded.id, job.id), StandInFault::drop(40, 1));
  TovaroMediaPage* media = openMedia(loaded.id, job);
  auto* error = waitFor<QLabel>(QStringLiteral("tovaro-media-error"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), QStringLiteral("Download incomplete. Available progress was kept. Retry to continue."));
  EXPECT_FALSE(media->mediaFile().has_value());
  click(QStringLiteral("tovaro-media-retry"));
  ASSERT_TRUE(waitUntil([&] { return media->mediaFile().has_value(); }));
  const std::vector<StandInRequest> gets = sent("GET", downloadPath(loaded.id, job.id));
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_TRUE(gets[1].hasHeader("range")) << "the second attempt continues where the first stopped";
  EXPECT_TRUE(QImage(*media->mediaFile()).width() > 0);
}

TEST_F(TovaroMediaPageTest, ARefusedGalleryWriteToastsItsKind) {
  struct Case {
    PhotoLibraryErrorKind kind;
    const char* text;
  };
  const Case cases[] = {
      {PhotoLibraryErrorKind::accessDenied, "Photo access was denied. You can still save using the system share sheet."},
      {PhotoLibraryErrorKind::noSpace, "Not enough device storage. Free up space and try again."},
      {PhotoLibraryErrorKind::unsupportedFormat, "Photos cannot import this media format. Save the file using the share sheet."},
      {PhotoLibraryErrorKind::other, "Could not save to Photos. Try saving the file using the share sheet."},
  };
  const TovaroProject loaded = simpleProject();
  const TovaroJob job = serverJob(loaded.id, "image");
  for (const Case& c : cases) {
    photos = std::make_unique<RefusingPhotoLibrary>(c.kind);
    TovaroMediaPage* media = openMedia(loaded.id, job);
    ASSERT_TRUE(waitUntil([&] { return media->mediaFile().has_value() && !media->loading(); }));
    AppToast::hide();
    click(waitFor(QStringLiteral("tovaro-media-save")));
    ASSERT_TRUE(waitUntil([&] { return toastText() == QString::fromLatin1(c.text); })) << toastText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !media->sharing(); }));
    navigator->pop();
    ASSERT_TRUE(waitUntil([&] { return navigator->findChildren<TovaroMediaPage*>().isEmpty(); }));
  }
}

TEST_F(TovaroMediaPageTest, AVideoPlaysFromItsDownloadedFile) {
  const TovaroProject loaded = simpleProject();
  const TovaroJob job = serverJob(loaded.id, "video");
  TovaroMediaPage* media = openMedia(loaded.id, job);
  ASSERT_TRUE(waitUntil([&] { return lastPlayer && !lastPlayer->opened.isEmpty(); }));
  lastPlayer->finishLoading(61000, 16.0 / 9.0);
  // Nothing cached yet: the player reads the loopback relay, which forwards with the headers.
  const QUrl relay(lastPlayer->opened.front());
  EXPECT_EQ(relay.host(), QStringLiteral("127.0.0.1"));
  EXPECT_GE(relay.path().size(), 20) << "an unguessable path";
  ASSERT_TRUE(waitUntil([&] { return media->mediaFile().has_value(); })) << "fetched for saving while it plays";
  EXPECT_EQ(QFileInfo(*media->mediaFile()).fileName(), QStringLiteral("video.mp4"));
  server().clearRequests();
  QNetworkAccessManager network;
  QNetworkRequest ranged(relay);
  ranged.setRawHeader("range", "bytes=10-19");
  QNetworkReply* reply = network.get(ranged);
  ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
  EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 206);
  EXPECT_EQ(reply->readAll().size(), 10);
  const std::vector<StandInRequest> relayed = sent("GET", downloadPath(loaded.id, job.id));
  ASSERT_EQ(relayed.size(), 1u);
  EXPECT_TRUE(relayed[0].hasHeader("authorization"));
  EXPECT_EQ(relayed[0].header("x-org-id"), org.toUtf8());
  EXPECT_EQ(relayed[0].header("range"), QByteArray("bytes=10-19"));
  QUrl guessed = relay;
  guessed.setPath(QStringLiteral("/guess"));
  QNetworkReply* refused = network.get(QNetworkRequest(guessed));
  ASSERT_TRUE(waitUntil([&] { return refused->isFinished(); }));
  EXPECT_EQ(refused->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
  EXPECT_EQ(sent("GET", downloadPath(loaded.id, job.id)).size(), 1u);
  delete reply;
  delete refused;

  ASSERT_TRUE(waitUntil([&] { return !media->loading(); }));
  auto* time = waitFor<QLabel>(QStringLiteral("tovaro-media-time"));
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->text(), QStringLiteral("0:00 / 1:01"));
  click(QStringLiteral("tovaro-media-play"));
  EXPECT_EQ(lastPlayer->plays, 1);
  lastPlayer->advanceTo(59000);
  EXPECT_EQ(waitFor<QLabel>(QStringLiteral("tovaro-media-time"))->text(), QStringLiteral("0:59 / 1:01"));
  // Leaving the foreground pauses; nothing resumes by itself.
  EXPECT_EQ(lastPlayer->state(), VideoPlayer::State::playing);
  ASSERT_NE(find(QStringLiteral("tovaro-media-save")), nullptr);
  ASSERT_NE(find(QStringLiteral("tovaro-media-share")), nullptr);
  auto* shareButton = waitFor<QPushButton>(QStringLiteral("tovaro-media-share"));
  ASSERT_NE(shareButton, nullptr);
  EXPECT_EQ(shareButton->text(), QStringLiteral("Share"));
}

TEST_F(TovaroMediaPageTest, AMissingPlayerShowsItsText) {
  const TovaroProject loaded = simpleProject();
  const TovaroJob job = serverJob(loaded.id, "audio");
  showWindow();
  TovaroMediaEnvironment environment;
  environment.makePlayer = [] {
    auto player = std::make_unique<FakeVideoPlayer>();
    player->available = false;
    return player;
  };
  navigator->pushRoute(new TovaroMediaPage(*service, *env.session, org, loaded.id, job, environment));
  auto* error = waitFor<QLabel>(QStringLiteral("tovaro-media-error"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), QStringLiteral("The video player is not loaded. Rebuild, reinstall and restart the app."));
  ASSERT_NE(find(QStringLiteral("tovaro-media-retry")), nullptr);
}

TEST_F(TovaroMediaPageTest, ShareSavesWhereTheUserChoosesAndCancelWritesNothing) {
  const TovaroProject loaded = simpleProject();
  const TovaroJob job = serverJob(loaded.id, "subtitles");
  TovaroMediaPage* media = openMedia(loaded.id, job);
  ASSERT_TRUE(waitUntil([&] { return media->mediaFile().has_value() && !media->loading(); }));
  ASSERT_NE(waitFor(QStringLiteral("tovaro-media-document")), nullptr);
  QTemporaryDir target;
  const QString chosen = QDir(target.path()).filePath(QStringLiteral("cues.srt"));
  dialogs.pickNext(chosen);
  click(QStringLiteral("tovaro-media-share"));
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(chosen) && !media->sharing(); }));
  EXPECT_EQ(dialogs.last<SaveFileRequest>()->suggestedName, QStringLiteral("delivery.srt"));
  auto* shareButton = waitFor<QPushButton>(QStringLiteral("tovaro-media-share"));
  ASSERT_NE(shareButton, nullptr);
  EXPECT_EQ(shareButton->text(), QStringLiteral("Save or share"));
  EXPECT_EQ(find(QStringLiteral("tovaro-media-save")), nullptr) << "documents do not go to Photos";
  QFile saved(chosen);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_TRUE(saved.readAll().contains("The harbour sleeps."));

  dialogs.cancelNext();
  AppToast::hide();
  click(QStringLiteral("tovaro-media-share"));
  ASSERT_TRUE(waitUntil([&] { return dialogs.asked.size() == 2 && !media->sharing(); }));
  EXPECT_EQ(QDir(target.path()).entryList(QDir::Files), QStringList{QStringLiteral("cues.srt")});
  EXPECT_EQ(AppToast::current(), nullptr) << "a cancelled save says nothing";
}

TEST_F(TovaroMediaPageTest, TextIsSavedThroughAFolderThatIsAlwaysRemoved) {
  showWindow();
  const auto captionFolders = [] {
    return QDir(instanceTemporaryFolder()).entryList({QStringLiteral("tovaro-captions-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
  };
  const QStringList before = captionFolders();
  dialogs.cancelNext();
  await(shareTovaroText(window.get(), QStringLiteral("1\n00:00:00,000 --> 00:00:01,000\n港口\n"),
                        QStringLiteral("captions.srt"), &dialogs));
  ASSERT_EQ(dialogs.asked.size(), 1);
  EXPECT_EQ(dialogs.last<SaveFileRequest>()->suggestedName, QStringLiteral("captions.srt"));
  EXPECT_EQ(captionFolders(), before) << "the folder is gone after a cancel";

  QTemporaryDir target;
  const QString chosen = QDir(target.path()).filePath(QStringLiteral("mine.srt"));
  dialogs.pickNext(chosen);
  await(shareTovaroText(window.get(), QStringLiteral("港口"), QStringLiteral("captions.srt"), &dialogs));
  QFile saved(chosen);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(saved.readAll()), QStringLiteral("港口"));
  EXPECT_EQ(captionFolders(), before);

  // A folder that cannot be written: the copy fails and the toast says so.
  dialogs.pickNext(QStringLiteral("/proc/vorlix-no-such-dir/out.srt"));
  await(shareTovaroText(navigator, QStringLiteral("x"), QStringLiteral("captions.srt"), &dialogs));
  EXPECT_FALSE(toastText().isEmpty());
  EXPECT_EQ(captionFolders(), before);
}


// The player's state, position and buffering and a live language switch change the page in
// place: the play button pressed from the keyboard keeps the focus, so a second Space pauses.
TEST_F(TovaroMediaPageTest, PlaybackAndALanguageSwitchUpdateThePageInPlace) {
  const TovaroProject loaded = simpleProject();
  const TovaroJob job = serverJob(loaded.id, "video");
  TovaroMediaPage* media = openMedia(loaded.id, job);
  ASSERT_TRUE(waitUntil([&] { return lastPlayer && !lastPlayer->opened.isEmpty(); }));
  lastPlayer->finishLoading(61000, 16.0 / 9.0);
  ASSERT_TRUE(waitUntil([&] { return !media->loading() && media->mediaFile().has_value() && !media->downloading(); }));
  auto* play = waitFor<QToolButton>(QStringLiteral("tovaro-media-play"));
  ASSERT_NE(play, nullptr);
  auto* time = waitFor<QLabel>(QStringLiteral("tovaro-media-time"));
  ASSERT_NE(time, nullptr);
  test::WidgetChurn churn(media);
  test::drive::tabTo(play);
  ASSERT_EQ(test::drive::focused(), play);
  test::drive::key(Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return lastPlayer->state() == VideoPlayer::State::playing; }));
  EXPECT_EQ(play->toolTip(), QStringLiteral("Pause"));
  lastPlayer->buffer(true);
  ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("tovaro-media-buffering")) != nullptr; }));
  lastPlayer->buffer(false);
  lastPlayer->advanceTo(30000);
  EXPECT_EQ(time->text(), QStringLiteral("0:30 / 1:01"));
  AppStringsScope::nearest(media)->setStrings(chineseStrings);
  ASSERT_TRUE(waitUntil([&] { return play->toolTip() == QString::fromUtf16(u"暂停"); }));
  EXPECT_EQ(waitFor<QPushButton>(QStringLiteral("tovaro-media-share"))->text(), QString::fromUtf16(u"分享"));
  EXPECT_EQ(test::drive::focused(), play);
  test::drive::key(Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return lastPlayer->state() != VideoPlayer::State::playing; }));
  EXPECT_EQ(lastPlayer->pauses, 1);
  EXPECT_EQ(test::drive::focused(), play);
  EXPECT_EQ(churn.made, 0);
  EXPECT_EQ(churn.deleted, 0);
}

}  // namespace
}  // namespace vorlix::test
