// The run media under a finished agentic reply: which deliverables show, the polling while they
// are prepared, the downloads and their folders, preview, reporting and saving.

#include <QAbstractButton>
#include <QBuffer>
#include <QCoro/QCoroTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/core/net/api_request_exception.h"
#include "app/platform/zoomable_image_view.h"
#include "tests/runmedia/run_media_fixture.h"
#include "tests/support/test_driver.h"

namespace vorlix {
namespace {

using test::RunMediaTest;
using test::StandInFault;
using test::StandInJson;
using test::waitUntil;
namespace drive = test::drive;

// Clicks the control once its tile has laid it out where a person sees it.
void press(QWidget* widget, drive::Where where = drive::Where::current()) {
  // ASSERT_NE returns from press alone: a null widget fails the test, but the test body goes on
  // after the call.
  ASSERT_NE(widget, nullptr);
  // A widget can count as visible while it still has no area on screen, and a click would then
  // miss it, so the visible region has to be non-empty as well.
  drive::waitUntil([widget] { return widget->isVisible() && !widget->visibleRegion().isEmpty(); },
                   QStringLiteral("%1 to be laid out").arg(widget->objectName()), 5000, where);
  drive::click(widget, std::nullopt, {}, Qt::LeftButton, where);
}

// ---- rules -----------------------------------------------------------------------------------------

TEST(RunMediaRulesTest, MediaTypesMapToExtensions) {
  // The lookup ignores case, outer spaces and parameters after the semicolon: "IMAGE/PNG; q=1" is
  // read as image/png and gives "png". A type outside the list, an empty one and a missing one all
  // give no extension.
  const struct {
    std::optional<QString> type;
    std::optional<QString> extension;
  } cases[] = {
      {QStringLiteral("image/png"), QStringLiteral("png")},
      {QStringLiteral("IMAGE/PNG; q=1"), QStringLiteral("png")},
      {QStringLiteral(" image/jpeg "), QStringLiteral("jpg")},
      {QStringLiteral("image/webp"), QStringLiteral("webp")},
      {QStringLiteral("image/gif"), QStringLiteral("gif")},
      {QStringLiteral("image/bmp"), QStringLiteral("bmp")},
      {QStringLiteral("Video/mp4"), QStringLiteral("mp4")},
      {QStringLiteral("video/quicktime"), QStringLiteral("mov")},
      {QStringLiteral("video/webm;codecs=vp8"), QStringLiteral("webm")},
      {QStringLiteral("video/x-m4v"), QStringLiteral("m4v")},
      {QStringLiteral("application/pdf"), std::nullopt},
      {QStringLiteral("image/svg+xml"), std::nullopt},
      {QString(), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chatMediaExtension(c.type), c.extension) << c.type.value_or(QStringLiteral("(none)")).toStdString();
  }
}

// Having a video extension and being a video are two separate questions. Code that chooses between
// image and player has to ask isChatMediaVideo and cannot go by the extension.
TEST(RunMediaRulesTest, VideosAndPendingStatuses) {
  ChatArtifact a;
  a.mimeType = QStringLiteral("video/webm");
  EXPECT_TRUE(isChatMediaVideo(a));
  a.mimeType = QStringLiteral("Video/mp4");  // a video extension, shown as an image
  EXPECT_FALSE(isChatMediaVideo(a));
  const struct {
    const char* status;
    bool pending;
  } statuses[] = {{"reserved", true}, {"uploading", true}, {"scanning", true},
                  {"ready", false},   {"failed", false},   {"archived", false}};
  for (const auto& s : statuses) {
    // The status is read from the raw JSON, not from a field of its own. A finished or unlisted
    // status such as "archived" is not pending, so it does not keep the polling alive.
    a.raw = {{"status", s.status}};
    EXPECT_EQ(isChatMediaPending(a), s.pending) << s.status;
  }
}

TEST(RunMediaRulesTest, PollDelaysDoubleUpToFiveTimesTheFirst) {
  using std::chrono::seconds;
  // The delay is the first one times two to the power of the attempt, which counts from zero, with
  // five times the first as the ceiling. From 2 s that gives 2, 4 and 8; the next would be 16 and
  // is cut to 10.
  const std::chrono::milliseconds expected[] = {seconds(2), seconds(4), seconds(8), seconds(10), seconds(10)};
  for (int attempt = 0; attempt < 5; ++attempt) {
    EXPECT_EQ(chatMediaPollDelay(seconds(2), attempt), expected[attempt]) << attempt;
  }
}

TEST(RunMediaRulesTest, ThePlayerPageNamesTheFileBesideIt) {
  // The source is a bare file name, so the page works only while it lies in the same folder as the
  // media file.
  const QStringList lines = chatMediaPlayerPage(QStringLiteral("media.webm")).split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 4);
  EXPECT_TRUE(lines[1].contains(QLatin1String("width=device-width,initial-scale=1,viewport-fit=cover")));
  EXPECT_TRUE(lines[2].contains(QLatin1String("video{width:100%;height:100%;object-fit:contain}")));
  EXPECT_TRUE(lines[3].contains(QLatin1String("src=\"media.webm\" controls playsinline preload=\"metadata\"")));
}

TEST(RunMediaRulesTest, TheReportTargetNamesTheDeliverable) {
  ChatArtifact a;
  a.id = QStringLiteral("d1");
  a.title = QStringLiteral("Poster");
  a.contentUrl = QStringLiteral("/api/chat/rooms/r/workspace/artifacts/a/versions/v/content");
  // The raw object is used twice: its storageKey becomes one of the target's storage keys, and the
  // object as a whole goes into the content under "payload".
  a.raw = {{"deliverableId", "d1"}, {"storageKey", "runs/1/poster.png"}};
  const ContentReportTarget target = chatMediaReportTarget(a);
  EXPECT_EQ(target.surface(), QStringLiteral("chat_media"));
  EXPECT_EQ(target.reference(), QStringLiteral("d1"));
  EXPECT_EQ(target.storageKeys(), QStringList{QStringLiteral("runs/1/poster.png")});
  // The content is JSON held as text. It is parsed before the comparison, so the order of its keys
  // does not matter.
  const Json content = Json::parse(target.content().toStdString());
  EXPECT_EQ(content["name"], "Poster");
  EXPECT_EQ(content["preview_url"], "/api/chat/rooms/r/workspace/artifacts/a/versions/v/content");
  EXPECT_EQ(content["payload"]["storageKey"], "runs/1/poster.png");
}

// ---- what shows ------------------------------------------------------------------------------------------

TEST_F(RunMediaTest, MediaTypesDecideTileImageAndPlayer) {
  run().deliverables = StandInJson::array({ready("d-png", "Upper png", "IMAGE/PNG; q=1"),
                                           ready("d-mp4", "Odd video", "Video/mp4"),
                                           ready("d-webm", "Clip", "video/webm"),
                                           ready("d-pdf", "Brief", "application/pdf")});
  serve("d-png", png());
  // These are PNG bytes behind a video type. They are stored as media.mp4 and must still show as
  // an image, so decoding may depend neither on the file's extension nor on the served type.
  serve("d-mp4", png(80, 40), "video/mp4");
  serve("d-webm", test::standInWebmClip(), "video/webm");
  serve("d-pdf", "%PDF-1.4", "application/pdf");
  open();
  // Four deliverables are ready but three tiles are expected, because a type without a media
  // extension gets no tile.
  ASSERT_TRUE(waitUntil([this] { return media->tiles().size() == 3; }));
  const QList<ChatMediaTile*> tiles = media->tiles();
  // The downloads end independently of one another, so the files are looked at after the last tile
  // has stopped loading.
  ASSERT_TRUE(waitUntil([&] {
    for (ChatMediaTile* t : tiles) {
      if (t->isLoading()) return false;
    }
    return true;
  }));
  EXPECT_EQ(tiles[0]->title(), QStringLiteral("Upper png"));
  EXPECT_EQ(QFileInfo(tiles[0]->mediaFile()).fileName(), QStringLiteral("media.png"));
  // The image may appear some time after its download has ended, so its button is waited for and
  // not checked at once.
  ASSERT_TRUE(waitUntil([&] { return tiles[0]->imageButton()->isVisible(); }));
  EXPECT_EQ(tiles[0]->imageButton()->accessibleName(), QStringLiteral("Preview: Upper png"));
  // "Video/mp4": the video's extension, shown as an image.
  EXPECT_EQ(QFileInfo(tiles[1]->mediaFile()).fileName(), QStringLiteral("media.mp4"));
  EXPECT_FALSE(tiles[1]->isVideo());
  ASSERT_TRUE(waitUntil([&] { return tiles[1]->imageButton()->isVisible(); }));
  EXPECT_EQ(tiles[1]->video(), nullptr);
  // "video/webm": the player, with the page written beside the file.
  EXPECT_TRUE(tiles[2]->isVideo());
  ASSERT_TRUE(tiles[2]->playerFile().has_value());
  QFile page(*tiles[2]->playerFile());
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  EXPECT_TRUE(page.readAll().contains("src=\"media.webm\""));
  ASSERT_NE(tiles[2]->video(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return !players.empty() && players.back(); }));
  // The player is given the media file itself, exactly once, and not the page that was written
  // beside it.
  EXPECT_EQ(players.back()->opened, QList<QString>{tiles[2]->mediaFile()});
  // The PDF shows nothing; nothing is pending, so nothing more is asked.
  EXPECT_EQ(contentRequests(), 3);
  EXPECT_FALSE(media->hasPendingPoll());
  EXPECT_EQ(listRequests(), 1);
  EXPECT_GE(mediaLoaded, 4);  // the refresh and each tile
}

TEST_F(RunMediaTest, TheLocalVideoPlaysAndShowsTheFailureText) {
  run().deliverables = StandInJson::array({ready("d-webm", "Clip", "video/webm")});
  serve("d-webm", test::standInWebmClip(), "video/webm");
  open();
  ASSERT_TRUE(waitUntil([this] { return media->tiles().size() == 1 && media->tiles()[0]->video(); }));
  LocalVideo* video = media->tiles()[0]->video();
  // The video widget can exist before its player does, so the player is waited for separately.
  ASSERT_TRUE(waitUntil([&] { return video->player() != nullptr; }));
  // The cast holds because the fixture's factory makes no other kind of player.
  auto* player = static_cast<test::FakeVideoPlayer*>(video->player());
  EXPECT_TRUE(test::shownTexts(video).contains(QStringLiteral("Loading media…")));
  player->finishLoading(2000, 1.5);
  ASSERT_TRUE(waitUntil([&] { return video->playButton()->isVisible(); }));
  press(video->playButton());
  EXPECT_EQ(player->plays, 1);
  player->advanceTo(1000);
  // Positions are in milliseconds and shown as minutes and seconds: 1000 of 2000 reads "0:01 /
  // 0:02".
  EXPECT_EQ(video->positionLabel()->text(), QStringLiteral("0:01 / 0:02"));
  // The same button plays and pauses, so the second press has to reach pause and leave the count
  // of plays alone.
  press(video->playButton());
  EXPECT_EQ(player->pauses, 1);
  player->failWith(QStringLiteral("decoder missing"));
  // The player's own reason, "decoder missing", is not what the user reads; the general text takes
  // its place.
  EXPECT_TRUE(test::shownTexts(video).contains(QStringLiteral("Could not load media. Try again.")));
}

TEST_F(RunMediaTest, ItemsWithoutContentShowTheirState) {
  // One item has ended without content and one is still on its way. The first is named with its
  // title, while the second is covered by the general preparing text.
  run().deliverables = StandInJson::array({withStatus("d-fail", "Poster", "image/png", "failed"),
                                           withStatus("d-new", "Clip", "video/mp4", "uploading")});
  baseDelay = std::chrono::milliseconds(60000);  // one refresh is enough here
  open();
  ASSERT_TRUE(waitUntil([this] { return !media->isLoading(); }));
  const QStringList shown = test::shownTexts(media);
  EXPECT_TRUE(shown.contains(QStringLiteral("Poster: Could not load media. Try again.")));
  EXPECT_TRUE(shown.contains(QStringLiteral("Preparing images or video…")));
  EXPECT_FALSE(shown.contains(QStringLiteral("Loading media…")));
  // The list's Retry belongs to a failed refresh or a spent budget. A deliverable that failed
  // while the list itself arrived does not bring it up.
  EXPECT_FALSE(media->retryButton()->isVisible());
  EXPECT_TRUE(media->hasPendingPoll());  // "uploading" is pending
}

// ---- polling --------------------------------------------------------------------------------------------

TEST_F(RunMediaTest, PollingFollowsTheDeliverableUntilReady) {
  // Successive list requests are answered with successive entries, so the item goes from reserved
  // over scanning to ready in three requests.
  run().deliverableScript = {StandInJson::array({withStatus("d1", "Poster", "image/png", "reserved")}),
                             StandInJson::array({withStatus("d1", "Poster", "image/png", "scanning")}),
                             StandInJson::array({ready("d1", "Poster", "image/png")})};
  serve("d1", png());
  open();
  ASSERT_TRUE(waitUntil([this] { return media->tiles().size() == 1 && !media->tiles()[0]->isLoading(); }));
  EXPECT_EQ(listRequests(), 3);
  EXPECT_FALSE(media->hasPendingPoll());
  // The counter goes up when a poll is scheduled. The first two answers each schedule one, after
  // 20 and then 40 ms, and the third needs none, so it stays at 2.
  EXPECT_EQ(media->attempt(), 2);
}

TEST_F(RunMediaTest, AFailedDeliverableStopsThePolling) {
  run().deliverableScript = {StandInJson::array({withStatus("d1", "Poster", "image/png", "scanning")}),
                             StandInJson::array({withStatus("d1", "Poster", "image/png", "failed")})};
  open();
  // The server counts a request before the widget has handled its answer. Waiting for refreshCount
  // as well makes sure the checks below see the state after the second answer.
  ASSERT_TRUE(waitUntil([this] { return listRequests() == 2 && media->refreshCount() == 2; }));
  // "failed" is a final status, so with no other item pending there is nothing left to poll for.
  EXPECT_FALSE(media->hasPendingPoll());
  EXPECT_TRUE(test::shownTexts(media).contains(QStringLiteral("Poster: Could not load media. Try again.")));
}

TEST_F(RunMediaTest, AManualRetryReplacesThePendingPoll) {
  // A poll is pending after a failed list request; the retry's own request is slow, slower
  // than the pending poll's delay, and nothing else is asked meanwhile.
  baseDelay = std::chrono::milliseconds(100);
  env.platform.server().injectFault("GET", artifactsPath(), StandInFault::httpError(500, nullptr, 1));
  run().deliverables = StandInJson::array({withStatus("d1", "Poster", "image/png", "scanning")});
  open();
  ASSERT_TRUE(waitUntil([this] { return media->isFailed() && media->hasPendingPoll(); }));
  ASSERT_TRUE(media->retryButton()->isVisible());
  // The retry's answer takes 400 ms against a poll delay of 100 ms. If the old poll were still
  // running, it would fire in that time and add a third request.
  env.platform.server().injectFault("GET", artifactsPath(), StandInFault::delay(400, 1));
  int requestsAtRefresh = -1;
  const int before = media->refreshCount();
  press(media->retryButton());
  EXPECT_FALSE(media->hasPendingPoll());
  ASSERT_TRUE(waitUntil([&] {
    // The count is taken inside the wait, at the first sight of the finished refresh, because a
    // later poll would raise it. The value -1 means it has not been taken yet.
    if (media->refreshCount() > before && requestsAtRefresh < 0) requestsAtRefresh = listRequests();
    return requestsAtRefresh >= 0;
  }));
  // One request is the failed first one and the other is the retry.
  EXPECT_EQ(requestsAtRefresh, 2);
  // It starts again at the first delay.
  EXPECT_TRUE(media->hasPendingPoll());
  EXPECT_EQ(media->pendingPollDelay(), baseDelay);
  // The retry sets the counter back to zero, and scheduling the next poll makes it 1. The delay of
  // that poll belongs to attempt 0, which is why it equals baseDelay.
  EXPECT_EQ(media->attempt(), 1);
}

TEST_F(RunMediaTest, TheBudgetEndsThePollingWithTheRetryButton) {
  // The item never leaves "scanning", so the budget is what ends the polling. Delays of 20, 40 and
  // 80 ms add up to 140, and the next one of 100 would go past 150.
  budget = std::chrono::milliseconds(150);
  run().deliverables = StandInJson::array({withStatus("d1", "Poster", "image/png", "scanning")});
  open();
  ASSERT_TRUE(waitUntil([this] { return media->isFailed(); }));
  EXPECT_TRUE(media->retryButton()->isVisible());
  EXPECT_FALSE(media->hasPendingPoll());
  // How many polls fit into the budget depends on the machine, so the number is remembered for
  // later and compared with the widget's own count. At least two means that one poll really ran.
  const int asked = listRequests();
  EXPECT_EQ(asked, media->refreshCount());
  EXPECT_GE(asked, 2);
  // Retry starts over: the first delay, the budget anew.
  press(media->retryButton());
  // The press itself has to bring back the loading state and take the button away, before any
  // answer arrives.
  EXPECT_TRUE(media->isLoading());
  EXPECT_FALSE(media->retryButton()->isVisible());
  ASSERT_TRUE(waitUntil([&] { return listRequests() == asked + 1 && media->refreshCount() == asked + 1; }));
  EXPECT_TRUE(media->hasPendingPoll());
  EXPECT_EQ(media->pendingPollDelay(), baseDelay);
}

TEST_F(RunMediaTest, AFailedListRequestKeepsTheLastItems) {
  // The second item is there to keep the polling going. With the ready image alone no further list
  // request would be made, and the failure injected below would not be met.
  run().deliverables = StandInJson::array({ready("d1", "Poster", "image/png"),
                                           withStatus("d2", "Clip", "video/mp4", "scanning")});
  serve("d1", png());
  baseDelay = std::chrono::milliseconds(50);
  open();
  ASSERT_TRUE(waitUntil([this] { return media->tiles().size() == 1 && !media->tiles()[0]->isLoading(); }));
  ChatMediaTile* tile = media->tiles()[0];
  // The fault is added after the tile has loaded, so the failing refresh meets an existing tile
  // with a file on disk.
  env.platform.server().injectFault("GET", artifactsPath(), StandInFault::httpError(500));
  ASSERT_TRUE(waitUntil([this] { return media->isFailed(); }));
  // Both items are kept, including the scanning one that has no tile.
  EXPECT_EQ(media->items().size(), 2);
  ASSERT_EQ(media->tiles().size(), 1);
  EXPECT_EQ(media->tiles()[0], tile);  // the same tile, with its file
  EXPECT_TRUE(QFileInfo::exists(tile->mediaFile()));
  EXPECT_TRUE(media->retryButton()->isVisible());
  EXPECT_TRUE(media->hasPendingPoll());  // polling goes on
  // The image was fetched once: neither the polls nor the failure start its download again.
  EXPECT_EQ(contentRequests(), 1);
}

// ---- downloads ------------------------------------------------------------------------------------------

TEST_F(RunMediaTest, OnlyAWorkspaceContentPathIsDownloaded) {
  const QString good = contentPath(QStringLiteral("a1"));
  // The entries depart from the good path in different ways: a query, a dot-dot in place of the
  // artifact, an extra segment, a path of another form, and a full URL, which is refused even
  // though it points at this very server.
  const QString bad[] = {good + QStringLiteral("?v=1"),
                         contentPath(QStringLiteral("..")),
                         QStringLiteral("/api/chat/rooms/r/workspace/artifacts/a/versions/v/content/extra"),
                         QStringLiteral("/api/artifacts/a/content"),
                         env.platform.url(good).toString()};
  for (const QString& url : bad) {
    ChatArtifact a;
    a.id = QStringLiteral("d");
    a.contentUrl = url;
    try {
      test::await(service->downloadChatMedia(a, temp.filePath(QStringLiteral("out.png"))));
      // Reached when nothing was thrown. It records the failure without leaving the loop, so the
      // remaining paths are still tried.
      ADD_FAILURE() << "downloaded " << url.toStdString();
    } catch (const ApiRequestException& e) {
      // The refusal is made locally but arrives as the same exception type as a server error, so
      // the message is what tells them apart.
      EXPECT_EQ(e.message(), QStringLiteral("invalid_media_url")) << url.toStdString();
    }
  }
  // An artifact without any content URL has to throw as well, not finish quietly without a file.
  ChatArtifact none;
  EXPECT_THROW(test::await(service->downloadChatMedia(none, temp.filePath(QStringLiteral("out.png")))),
               ApiRequestException);
  // A count of zero shows that the paths were refused before a request was sent, not turned down
  // by the server.
  EXPECT_EQ(contentRequests(), 0);
}

TEST_F(RunMediaTest, ADotDotArtifactIsNeverRequested) {
  // The type and status are in order, so a tile is made and tries its download; it is the
  // artifact's name that makes it fail.
  run().deliverables = StandInJson::array({ready("d1", "Poster", "image/png", "..")});
  open();
  ASSERT_TRUE(waitUntil([this] { return media->tiles().size() == 1 && media->tiles()[0]->isFailed(); }));
  // The failed tile shows its Retry once it has taken its new state (a turn later on a slow run).
  EXPECT_TRUE(waitUntil([this] { return media->tiles()[0]->retryButton()->isVisible(); }));
  EXPECT_EQ(contentRequests(), 0);
  // Removing the folder may come a little after the failed state, so it is waited for.
  EXPECT_TRUE(waitUntil([this] { return chatMediaFolders().isEmpty(); }));
}

TEST_F(RunMediaTest, AnEmptyBodyShowsTheTileRetryAndLeavesNoFolder) {
  run().deliverables = StandInJson::array({ready("d1", "Poster", "image/png")});
  // A successful response without bytes counts as a failed download, so no empty file is ever
  // offered for preview or saving.
  serve("d1", QByteArray());
  open();
  ASSERT_TRUE(waitUntil([this] { return media->tiles().size() == 1 && media->tiles()[0]->isFailed(); }));
  ChatMediaTile* tile = media->tiles()[0];
  EXPECT_EQ(tile->retryButton()->text(), QStringLiteral("Could not load media. Try again."));
  // The path stays empty until a download has succeeded, so callers can take an empty path to mean
  // that there is no file.
  EXPECT_TRUE(tile->mediaFile().isEmpty());
  EXPECT_TRUE(waitUntil([this] { return chatMediaFolders().isEmpty(); }));
  // The retry downloads again, now with bytes.
  serve("d1", png());
  press(tile->retryButton());
  ASSERT_TRUE(waitUntil([&] { return !tile->isLoading() && !tile->isFailed(); }));
  // One folder is left: the failed attempt's was removed, and the one found now came with the
  // retry.
  EXPECT_EQ(chatMediaFolders().size(), 1);
}

TEST_F(RunMediaTest, ALongTitleIsCutAfterTwoLines) {
  const QString title = QStringLiteral("A very long title of a delivered poster ").repeated(8).trimmed();
  run().deliverables = StandInJson::array({ready("d1", title, "image/png")});
  serve("d1", png());
  open();
  ASSERT_TRUE(waitUntil([this] { return media->tiles().size() == 1 && !media->tiles()[0]->isLoading(); }));
  const QString shown = media->tiles()[0]->titleLabel()->text();
  // One line break means two lines. The label holds the shortened text with an ellipsis at its
  // end, so the full title has to be read from the tool tip.
  EXPECT_EQ(shown.count(QLatin1Char('\n')), 1);
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
  EXPECT_EQ(media->tiles()[0]->titleLabel()->toolTip(), title);
}

TEST_F(RunMediaTest, AnUndecodableImageKeepsSave) {
  run().deliverables = StandInJson::array({ready("d1", "Poster", "image/png")});
  // The download succeeds here and the decoding fails, so the tile is not in its failed state and
  // has a file that can be saved.
  serve("d1", "not an image at all");
  open();
  ASSERT_TRUE(waitUntil([this] { return media->tiles().size() == 1 && !media->tiles()[0]->isLoading(); }));
  ChatMediaTile* tile = media->tiles()[0];
  // The wording is the same as for a failed download, so this text alone does not tell which of
  // the two went wrong.
  ASSERT_TRUE(waitUntil([&] { return test::shownTexts(tile).contains(QStringLiteral("Could not load media. Try again.")); }));
  EXPECT_FALSE(tile->imageButton()->isVisible());
  EXPECT_TRUE(tile->saveButton()->isVisible());
  EXPECT_TRUE(tile->saveButton()->isEnabled());
}

TEST_F(RunMediaTest, ATileThatGoesDeletesItsFolder) {
  run().deliverableScript = {StandInJson::array({ready("d1", "Poster", "image/png"),
                                                 withStatus("d2", "Clip", "video/mp4", "scanning")}),
                             StandInJson::array({withStatus("d2", "Clip", "video/mp4", "scanning")})};
  serve("d1", png());
  // With a minute to the next poll the second answer cannot arrive by itself. The first list stays
  // in place while the folder is checked, until retry() asks again.
  baseDelay = std::chrono::milliseconds(60000);
  open();
  ASSERT_TRUE(waitUntil([this] { return media->tiles().size() == 1 && !media->tiles()[0]->isLoading(); }));
  // The path is copied now because the tile, which is asked for it, is gone after the refresh.
  const QString folder = media->tiles()[0]->folderPath();
  ASSERT_TRUE(QFileInfo::exists(folder));
  media->retry();
  ASSERT_TRUE(waitUntil([this] { return media->tiles().isEmpty(); }));
  EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(folder); }));
}

// ---- preview and reporting ------------------------------------------------------------------------------

TEST_F(RunMediaTest, APreviewShowsTheImageZoomable) {
  run().deliverables = StandInJson::array({ready("d1", "Poster", "image/png")});
  // The size differs from the helper's default of 64 by 48, and the preview has to report exactly
  // these dimensions, so a scaled-down copy would not pass.
  serve("d1", png(200, 100));
  open();
  ASSERT_TRUE(waitUntil([this] { return media->tiles().size() == 1 && media->tiles()[0]->imageButton()->isVisible(); }));
  ChatMediaTile* tile = media->tiles()[0];
  press(tile->imageButton());
  // The preview and its image view may come up at different times, and the decoded image later
  // still, so the test waits for them in turn.
  ASSERT_TRUE(waitUntil([&] { return tile->preview() && tile->preview()->imageView(); }));
  ChatMediaPreview* preview = tile->preview();
  EXPECT_TRUE(tile->isPreviewOpen());
  ASSERT_TRUE(waitUntil([&] { return !preview->imageView()->image().isNull(); }));
  EXPECT_EQ(preview->imageView()->image().size(), QSize(200, 100));
  EXPECT_DOUBLE_EQ(preview->imageView()->minScale(), 0.6);
  EXPECT_DOUBLE_EQ(preview->imageView()->maxScale(), 5.0);
  EXPECT_NE(preview->reportButton(), nullptr);
  EXPECT_EQ(preview->saveButton()->toolTip(), QStringLiteral("Save"));
  navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return !tile->isPreviewOpen(); }));
  // The tile is still in the list and goes on using the file, so closing the preview must not
  // delete it.
  EXPECT_TRUE(QFileInfo::exists(tile->mediaFile()));
}

TEST_F(RunMediaTest, AReportedItemDisappearsAlsoWithItsPreviewOpen) {
  run().deliverables = StandInJson::array({ready("d1", "Poster", "image/png"), ready("d2", "Other", "image/png")});
  serve("d1", png());
  serve("d2", png());
  open();
  // Both downloads have to be finished first, so that the first tile has a folder whose fate can
  // be followed.
  ASSERT_TRUE(waitUntil([this] {
    return media->tiles().size() == 2 && !media->tiles()[0]->isLoading() && !media->tiles()[1]->isLoading();
  }));
  ChatMediaTile* tile = media->tiles()[0];
  // The folder and the artifact are copied because hiding the item destroys the tile they come
  // from.
  const QString folder = tile->folderPath();
  const ChatArtifact artifact = tile->artifact();
  press(tile->previewButton());
  ASSERT_TRUE(waitUntil([&] { return tile->preview() && tile->preview()->isVisible(); }));
  // The two guarded pointers watch opposite outcomes: the tile has to be deleted while the preview
  // lives on.
  QPointer<ChatMediaPreview> preview = tile->preview();
  QPointer<ChatMediaTile> gone = tile;
  // The item is hidden by the keys of its report target. The list and the open preview both have
  // to recognise it by these keys, so a change to how they are formed affects both.
  test::await(reported->hide(chatMediaReportTarget(artifact).visibilityKeys()));
  // At once: the list drops the tile, the preview shows the hidden notice.
  ASSERT_TRUE(waitUntil([&] { return gone.isNull(); }));
  EXPECT_EQ(media->tiles().size(), 1);
  // Checked before it is used, since a preview deleted together with its tile would leave this
  // pointer null.
  ASSERT_TRUE(preview);
  EXPECT_TRUE(preview->isHiddenShown());
  EXPECT_TRUE(test::shownTexts(preview).contains(ChatMediaPreview::hiddenText(preview)));
  // The removed tile's file stays while its preview is open, and goes when it closes.
  EXPECT_TRUE(QFileInfo::exists(folder));
  // Closing the preview ends the last use of the file, and the folder goes with it. Deleting it
  // together with the tile would take the file from an open preview.
  navigator->pop();
  EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(folder); }));
}

TEST_F(RunMediaTest, AVideoPreviewEmptiesTheTilesArea) {
  run().deliverables = StandInJson::array({ready("d1", "Clip", "video/webm")});
  serve("d1", test::standInWebmClip(), "video/webm");
  open();
  ASSERT_TRUE(waitUntil([this] { return media->tiles().size() == 1 && media->tiles()[0]->video(); }));
  ChatMediaTile* tile = media->tiles()[0];
  press(tile->previewButton());
  ASSERT_TRUE(waitUntil([&] { return tile->preview() && tile->preview()->video(); }));
  // While the preview has its own video, the tile has none, so a pointer to the tile's video must
  // not be kept across a preview but fetched again afterwards.
  EXPECT_EQ(tile->video(), nullptr);
  navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return tile->video() != nullptr; }));
}

// ---- saving ---------------------------------------------------------------------------------------------

// Holds image saves until let go, so a test sees a save running however fast the disk is.
class HeldPhotoLibrary : public PhotoLibrary {
 public:
  using PhotoLibrary::PhotoLibrary;
  // Counts the call first and then waits in 5 ms steps without blocking the event loop, so the
  // test can go on pressing buttons. The bytes and the name are taken by value and therefore live
  // in the coroutine until the real save takes them over.
  QCoro::Task<SavedMedia> saveImage(QByteArray bytes, QString name) override {
    ++started;
    while (held) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    co_return co_await PhotoLibrary::saveImage(std::move(bytes), std::move(name));
  }
  // Starts closed: a test has to set it to false, or the save never ends. Videos are not held
  // back.
  bool held = true;
  int started = 0;
};

TEST_F(RunMediaTest, SavingTheSameTitleTwiceWritesTwoFiles) {
  auto held = std::make_unique<HeldPhotoLibrary>(folders.filePath(QStringLiteral("Pictures")),
                                                 folders.filePath(QStringLiteral("Videos")));
  // The plain pointer stays valid after the move because the fixture's library then owns the
  // object. The exchange happens before open(), which passes the library on to the widget.
  HeldPhotoLibrary* gate = held.get();
  library = std::move(held);
  run().deliverables = StandInJson::array({ready("d1", "Moon poster", "image/png")});
  serve("d1", png());
  open();
  ASSERT_TRUE(waitUntil([this] { return media->tiles().size() == 1 && media->tiles()[0]->saveButton()->isVisible(); }));
  ChatMediaTile* tile = media->tiles()[0];
  press(tile->saveButton());
  // Once the call has been counted the save is known to be waiting, so the checks below look at a
  // running save.
  ASSERT_TRUE(waitUntil([&] { return gate->started == 1; }));
  EXPECT_TRUE(tile->isSaving());
  EXPECT_FALSE(tile->saveButton()->isEnabled());
  // A press while one runs does nothing.
  press(tile->saveButton());
  gate->held = false;
  ASSERT_TRUE(waitUntil([&] { return !tile->isSaving(); }));
  // Still one call, so the press during the running save was dropped and not queued up for later.
  EXPECT_EQ(gate->started, 1);
  EXPECT_EQ(toastText(), QStringLiteral("Saved to your photo library"));
  EXPECT_EQ(picturesFiles(), QStringList{QStringLiteral("Moon poster.png")});
  press(tile->saveButton());
  ASSERT_TRUE(waitUntil([&] { return !tile->isSaving(); }));
  // The second file gets " (2)" before its extension and the first one is not overwritten. It is
  // listed first because a space sorts before a dot.
  EXPECT_EQ(picturesFiles(), (QStringList{QStringLiteral("Moon poster (2).png"), QStringLiteral("Moon poster.png")}));
}

TEST_F(RunMediaTest, AVideoIsSavedIntoVideos) {
  run().deliverables = StandInJson::array({ready("d1", "Clip", "video/webm")});
  serve("d1", test::standInWebmClip(), "video/webm");
  open();
  ASSERT_TRUE(waitUntil([this] { return media->tiles().size() == 1 && media->tiles()[0]->saveButton()->isVisible(); }));
  ChatMediaTile* tile = media->tiles()[0];
  press(tile->saveButton());
  // Not saving is also true before a save has begun, so the toast is awaited too, as the sign that
  // this save has ended.
  ASSERT_TRUE(waitUntil([&] { return !tile->isSaving() && !toastText().isEmpty(); }));
  // The file name is the title with the extension of the media type: "Clip" as video/webm becomes
  // "Clip.webm".
  EXPECT_EQ(QDir(folders.filePath(QStringLiteral("Videos"))).entryList(QDir::Files),
            QStringList{QStringLiteral("Clip.webm")});
}

TEST_F(RunMediaTest, AnUnwritableFolderGivesTheErrorToast) {
  // A Pictures "folder" below a plain file cannot be made, whoever runs the test.
  QFile blocker(folders.filePath(QStringLiteral("blocker")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // Both folders lie below the plain file, so making either of them fails. The library is replaced
  // before open() hands it to the widget.
  library = std::make_unique<PhotoLibrary>(folders.filePath(QStringLiteral("blocker/Pictures")),
                                           folders.filePath(QStringLiteral("blocker/Videos")));
  run().deliverables = StandInJson::array({ready("d1", "Poster", "image/png")});
  serve("d1", png());
  open();
  ASSERT_TRUE(waitUntil([this] { return media->tiles().size() == 1 && media->tiles()[0]->saveButton()->isVisible(); }));
  ChatMediaTile* tile = media->tiles()[0];
  press(tile->saveButton());
  ASSERT_TRUE(waitUntil([&] { return !tile->isSaving(); }));
  EXPECT_EQ(toastText(), QStringLiteral("Could not save. Check photo library access and try again."));
  // A failed save has to release the button again, so the user can try once more after putting the
  // folder right.
  EXPECT_TRUE(tile->saveButton()->isEnabled());
}

// ---- reachable ------------------------------------------------------------------------------------------

TEST_F(RunMediaTest, TheSeededConversationShowsItsMediaUnderTheReply) {
  // This room is seeded separately from the one made in SetUp, so the page is opened with this
  // room's own ids and the fixture's roomId and runId play no part.
  const test::StandInAgenticRoom& room = test::seedRunMediaRoom(env.platform.state(), labId);
  ChatPage* page = openPage(QStringLiteral("agentic:") + room.roomId + QLatin1Char(':') + room.threadId);
  ASSERT_TRUE(settled(page));
  ChatRunMedia* shown = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // The search is repeated on each turn because the widget appears some time after the page; the
    // null check has to come before its tiles are counted.
    shown = page->findChild<ChatRunMedia*>();
    return shown && shown->tiles().size() == 2;
  }));
  const QList<ChatMediaTile*> tiles = shown->tiles();
  ASSERT_TRUE(waitUntil([&] { return !tiles[0]->isLoading() && !tiles[1]->isLoading(); }));
  EXPECT_EQ(tiles[0]->title(), QStringLiteral("Moon poster"));
  EXPECT_FALSE(tiles[0]->isFailed());
  EXPECT_EQ(tiles[1]->title(), QStringLiteral("Moon clip"));
  EXPECT_TRUE(tiles[1]->isVideo());
  ASSERT_NE(tiles[1]->video(), nullptr);
  QFile clip(tiles[1]->mediaFile());
  ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
  // The first four bytes show that the stored file holds the real clip and not, for example, an
  // error text under a video name.
  EXPECT_EQ(clip.read(4), QByteArray("\x1a\x45\xdf\xa3"));  // EBML: a WebM file
  // The shown texts are joined before the search, so the words are also found when they are part
  // of a longer label.
  EXPECT_FALSE(test::shownTexts(shown).join(QLatin1Char(' ')).contains(QLatin1String("Poster brief")));
}

}  // namespace
}  // namespace vorlix
