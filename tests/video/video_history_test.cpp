// The video history as a person uses it: the "Recent videos" modal and the desktop result
// column's embedded history, paging, deleting a record and reopening a job.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/core/reports/content_report_scope.h"
#include "app/core/theme/app_icon.h"
#include "app/core/widgets/history_controls.h"
#include "app/platform/refresh_shortcut.h"
#include "app/features/video/video_history_sheet.h"
#include "tests/support/standin/media_routes.h"
#include "tests/support/refresh_storm.h"
#include "tests/support/screen_lint.h"
#include "tests/video/video_page_fixture.h"

namespace vorlix {
namespace {

using test::End;

// Month, day, hour and minute are padded to two digits but the year is not: year 999 gives
// "999-01-02", not "0999-01-02". A missing date gives an empty string instead of a placeholder.
TEST(VideoHistoryRules, FormatDate) {
  EXPECT_EQ(video::formatDate(QDateTime(QDate(2024, 3, 5), QTime(9, 7), Qt::LocalTime)), QStringLiteral("2024-03-05 09:07"));
  EXPECT_EQ(video::formatDate(QDateTime(QDate(999, 1, 2), QTime(23, 4), Qt::LocalTime)), QStringLiteral("999-01-02 23:04"));
  EXPECT_EQ(video::formatDate(std::nullopt), QString());
}

// The content is compared as one exact string, so the key order (prompt, model, status) and the
// lack of spaces are part of what is fixed here. The job is given no results, hence no storage
// keys.
TEST(VideoHistoryRules, JobReportTargetNamesTheJob) {
  VideoGenerationJob job;
  job.id = QStringLiteral("job-1");
  job.prompt = QStringLiteral("Lamp");
  job.model = QStringLiteral("m");
  job.status = QStringLiteral("failed");
  const ContentReportTarget target = video::videoJobReportTarget(job);
  EXPECT_EQ(target.surface(), QStringLiteral("video_history"));
  EXPECT_EQ(target.reference(), QStringLiteral("job-1"));
  EXPECT_EQ(target.content(), QStringLiteral(R"({"prompt":"Lamp","model":"m","status":"failed"})"));
  EXPECT_TRUE(target.storageKeys().isEmpty());
}

// Seeds a history for each test and finds widgets by object name, then tells tiles and files apart
// by their dynamic properties "jobId" and "storageKey". Renaming one of these in the app makes the
// helpers return empty lists or null rather than fail to compile.
class VideoHistoryTest : public test::VideoPageFixture {
 protected:
  void SetUp() override {
    // The base goes first, because the seeding below works on its platform and orgId. The seed is
    // in place before a test calls open(), so the page's first load already sees it.
    VideoPageFixture::SetUp();
    test::seedVideoHistory(platform.state(), orgId, QDateTime::currentDateTimeUtc());
  }
  // Set historyLoadsBefore right before calling this. The checks inside are EXPECT, since ASSERT
  // needs a function returning void; the caller therefore gets null when the button or the sheet
  // is not found and has to assert on the result itself.
  VideoHistorySheet* openModal() {
    auto* button = find<QToolButton>("video-creation-history-button");
    EXPECT_NE(button, nullptr);
    if (!button) return nullptr;
    EXPECT_TRUE(button->isVisible());
    test::hands::press(button);
    VideoHistorySheet* sheet = nullptr;
    // The sheet is looked up among all widgets of the application, so the search does not depend
    // on which window or parent it was given. The visibility test skips one that is hidden.
    test::waitUntil([&] {
      for (QWidget* w : QApplication::allWidgets()) {
        if (w->objectName() == QLatin1String("video-creation-history") && w->isVisible()) sheet = qobject_cast<VideoHistorySheet*>(w);
      }
      return sheet != nullptr;
    });
    // Its own refresh after the first frame.
    if (sheet) EXPECT_TRUE(test::waitUntil([&] { return sheetRefreshed(sheet); }));
    return sheet;
  }
  // Both halves are needed. The request count rises while the answer is still on its way, and
  // isRefreshing() is also false before the refresh has begun. With a baseline of 1, this turns
  // true once 2 requests have been counted and the sheet is no longer refreshing.
  bool sheetRefreshed(VideoHistorySheet* sheet) {
    return countOf("GET", QString::fromLatin1(test::kJobs)) >= historyLoadsBefore + 1 && !sheet->isRefreshing();
  }
  // isVisible() also asks the ancestors, so widgets inside a hidden section are left out. The
  // order is the one findChildren gives, and the tests that compare whole lists of ids or keys
  // rely on it.
  static QList<QWidget*> shown(QWidget* sheet, const char* name) {
    QList<QWidget*> out;
    for (QWidget* w : sheet->findChildren<QWidget*>(QString::fromLatin1(name))) {
      if (w->isVisible()) out.append(w);
    }
    return out;
  }
  // Covers the job page on screen, not the whole history: the ids come from the visible tiles.
  static QStringList jobIds(QWidget* sheet) {
    QStringList out;
    for (QWidget* w : shown(sheet, "video-history-job")) out.append(w->property("jobId").toString());
    return out;
  }
  // The default name is that of the rows in list view. In the card views the files have another
  // object name, so pass "video-history-artifact-card" there or the list comes back empty.
  static QStringList fileKeys(QWidget* sheet, const char* name = "video-history-artifact") {
    QStringList out;
    for (QWidget* w : shown(sheet, name)) out.append(w->property("storageKey").toString());
    return out;
  }
  // A sheet can hold one bar for the jobs and one for the media, so the bar is told by the object
  // name of its Next button. The tests ask again after a page turn instead of trusting an earlier
  // pointer.
  static HistoryPaginationBar* pager(QWidget* sheet, const char* nextKey) {
    for (HistoryPaginationBar* bar : sheet->findChildren<HistoryPaginationBar*>()) {
      if (bar->isVisible() && bar->nextButton()->objectName() == QLatin1String(nextKey)) return bar;
    }
    return nullptr;
  }
  // Opens the tile's menu and clicks its action of that name.
  static void pickFromMenu(QWidget* tile, const char* name) {
    // A failed ASSERT leaves this helper but not the test that called it. The test goes on and
    // then fails at its next wait, so look at the first failure in the output.
    ASSERT_NE(tile, nullptr);
    test::hands::pickFromMenu(tile->findChild<QToolButton*>(QStringLiteral("video-history-job-menu")),
                              QString::fromLatin1(name));
  }
  // Null means the job has no visible tile on the current page. The delete tests wait for exactly
  // that, so it is an expected answer and not just an error.
  static QWidget* jobTile(QWidget* sheet, const QString& id) {
    for (QWidget* w : shown(sheet, "video-history-job")) {
      if (w->property("jobId").toString() == id) return w;
    }
    return nullptr;
  }
  // Meant for dialogs, which need not be children of the sheet. Null stands for "not open", which
  // the tests use to wait for a dialog to close.
  static QWidget* visibleNamed(const char* name) {
    for (QWidget* w : QApplication::allWidgets()) {
      if (w->objectName() == QLatin1String(name) && w->isVisible()) return w;
    }
    return nullptr;
  }
  // The job's tile in the desktop result column's history.
  QWidget* embeddedTile(const QString& id) const {
    // Null has two meanings here: the page has no embedded sheet, or the sheet has one but the job
    // is not on its current page.
    VideoHistorySheet* embedded = page->embeddedHistorySheet();
    return embedded ? jobTile(embedded, id) : nullptr;
  }
  int countOf(const char* method, const QString& path) { return platform.server().countOf(method, path); }
  // Number of job list requests made before the modal opens. Take it after open() and before
  // openModal(); left at 0, a request made earlier by the page would already pass as the sheet's
  // own refresh.
  int historyLoadsBefore = 0;
};

// The seed has twelve jobs and the sheet shows six per page, so there are exactly two pages: 12 to
// 07, then 06 to 01, newest number first.
TEST_F(VideoHistoryTest, TheModalListsFinishedVideosAndPagesTheJobs) {
  open(700);
  historyLoadsBefore = countOf("GET", QString::fromLatin1(test::kJobs));
  VideoHistorySheet* sheet = openModal();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->artifactViewMode(), QStringLiteral("list"));
  // The view buttons switch the media to cards: one column below 640 px, two from there on.
  test::hands::press(shown(sheet, "video-history-view-comfortable").first());
  ASSERT_TRUE(test::waitUntil([&] { return !shown(sheet, "video-creation-artifact-grid").isEmpty(); }));
  const int columns = shown(sheet, "video-creation-artifact-grid").first()->property("columns").toInt();
  // The sheet's width less 56 is what counts against the limit. A sheet 696 px wide gives 640 and
  // two columns, one of 695 gives 639 and a single column.
  EXPECT_EQ(columns, sheet->width() - 56 >= 640 ? 2 : 1);
  // Four, although the embedded history shows six files from the same seed: the modal leaves the
  // images out.
  EXPECT_EQ(shown(sheet, "video-history-artifact-card").size(), 4);
  test::hands::press(shown(sheet, "video-history-view-list").first());
  ASSERT_TRUE(test::waitUntil([&] { return shown(sheet, "video-creation-artifact-grid").isEmpty(); }));
  EXPECT_EQ(fileKeys(sheet), (QStringList{"history/hist-clip-4.mp4", "history/hist-clip-3.mp4", "history/hist-clip-2.mp4",
                                          "history/hist-clip-1.mp4"}));
  EXPECT_EQ(jobIds(sheet), (QStringList{"hist-vid-12", "hist-vid-11", "hist-vid-10", "hist-vid-09", "hist-vid-08", "hist-vid-07"}));
  // Works only for jobs on the page being shown; for another id jobTile() is null and the call
  // crashes instead of reporting a failure.
  auto status = [&](const char* id) {
    return jobTile(sheet, QString::fromLatin1(id))->findChild<QLabel*>(QStringLiteral("video-history-job-status"))->text();
  };
  EXPECT_EQ(status("hist-vid-12"), QStringLiteral("Running"));
  EXPECT_EQ(status("hist-vid-10"), QStringLiteral("Failed"));
  EXPECT_EQ(status("hist-vid-11"), QStringLiteral("Completed"));
  const QString subtitle =
      jobTile(sheet, QStringLiteral("hist-vid-11"))->findChild<QLabel*>(QStringLiteral("video-history-job-subtitle"))->text();
  // Only the start is compared. The seed is laid out from the current time, so keep the remainder
  // of the line out of an exact match.
  EXPECT_TRUE(subtitle.startsWith(QStringLiteral("demo-video · 5 sec · "))) << subtitle.toStdString();
  // Next loads the second page; Previous shows the first again without a request.
  HistoryPaginationBar* jobs = pager(sheet, "video-creation-history-next");
  ASSERT_NE(jobs, nullptr);
  test::hands::press(jobs->nextButton());
  // The index and the loading flag are waited for together, so that the tiles read next belong to
  // a page that has fully arrived.
  ASSERT_TRUE(test::waitUntil([&] { return sheet->jobPageIndex() == 1 && !sheet->isLoadingMoreJobs(); }));
  EXPECT_EQ(jobIds(sheet), (QStringList{"hist-vid-06", "hist-vid-05", "hist-vid-04", "hist-vid-03", "hist-vid-02", "hist-vid-01"}));
  // No prompt: the model is the title.
  EXPECT_EQ(jobTile(sheet, QStringLiteral("hist-vid-05"))->findChild<QLabel*>(QStringLiteral("video-history-job-title"))->toolTip(),
            QStringLiteral("demo-video"));
  // Taken once both pages are there. The Previous and the Next that follow must leave it
  // unchanged, which shows that pages already fetched are kept and turned without asking the
  // server.
  const int loads = countOf("GET", QString::fromLatin1(test::kJobs));
  test::hands::press(pager(sheet, "video-creation-history-next")->previousButton());
  ASSERT_TRUE(test::waitUntil([&] { return sheet->jobPageIndex() == 0; }));
  test::hands::press(pager(sheet, "video-creation-history-next")->nextButton());
  ASSERT_TRUE(test::waitUntil([&] { return sheet->jobPageIndex() == 1; }));
  EXPECT_EQ(countOf("GET", QString::fromLatin1(test::kJobs)), loads);
}

// A cursor the server has already given must count as the end. Taken as a new one, it would leave
// Next enabled and let the person turn pages forever. The flag is set before open() so that the
// first load is answered this way too.
TEST_F(VideoHistoryTest, AServerRepeatingTheCursorEndsTheList) {
  video().repeatHistoryCursor = true;
  open(700);
  historyLoadsBefore = countOf("GET", QString::fromLatin1(test::kJobs));
  VideoHistorySheet* sheet = openModal();
  ASSERT_NE(sheet, nullptr);
  test::hands::press(pager(sheet, "video-creation-history-next")->nextButton());
  ASSERT_TRUE(test::waitUntil([&] { return sheet->jobPageIndex() == 1 && !sheet->isLoadingMoreJobs(); }));
  // Fetched anew after the turn, because the bar found before it may no longer be the one on
  // screen.
  HistoryPaginationBar* bar = pager(sheet, "video-creation-history-next");
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(bar->nextButton()->isEnabled());
  EXPECT_TRUE(bar->previousButton()->isEnabled());
}

// The modal filters images out of the page it was given and does not fetch further ones to fill
// the gap. A page made up of images therefore looks empty while the videos wait behind it, and
// Next has to stay usable to reach them.
TEST_F(VideoHistoryTest, AModalPageOfImagesShowsTheEmptyTextWhileNextStaysEnabled) {
  auto& gallery = platform.state().feature<test::StandInMediaData>().gallery(orgId);
  // Six files fill the first media page completely; with fewer, a seeded video would move up into
  // it and the empty text would not appear.
  for (int i = 0; i < 6; ++i) {
    test::StandInMediaArtifact image;
    image.id = QStringLiteral("img-front-%1").arg(i);
    image.storageKey = QStringLiteral("front/%1.png").arg(i);
    image.name = QStringLiteral("front-%1.png").arg(i);
    image.path = QStringLiteral("/images/solid/64x64-336699.png");
    image.sourceType = QStringLiteral("uploaded");
    image.createdAt = QDateTime::currentDateTimeUtc();
    // Inserted at the front, so the images come before the seeded files. This has to happen before
    // open(), when the lists are first loaded.
    gallery.insert(gallery.begin(), image);
  }
  open(700);
  historyLoadsBefore = countOf("GET", QString::fromLatin1(test::kJobs));
  VideoHistorySheet* sheet = openModal();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(fileKeys(sheet).isEmpty());
  ASSERT_EQ(shown(sheet, "video-creation-artifact-history-empty").size(), 1);
  EXPECT_EQ(static_cast<QLabel*>(shown(sheet, "video-creation-artifact-history-empty").first())->text(),
            QStringLiteral("No video creation history yet."));
  HistoryPaginationBar* bar = pager(sheet, "video-creation-artifact-history-next");
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->nextButton()->isEnabled());
}

// Two rounds on the same job: the first closes the dialog and must send nothing, the second
// confirms and must send one DELETE.
TEST_F(VideoHistoryTest, DeleteAsksFirstAndRemovesTheJobOnScreen) {
  open(700);
  historyLoadsBefore = countOf("GET", QString::fromLatin1(test::kJobs));
  VideoHistorySheet* sheet = openModal();
  ASSERT_NE(sheet, nullptr);
  QWidget* tile = jobTile(sheet, QStringLiteral("hist-vid-11"));
  ASSERT_NE(tile, nullptr);
  pickFromMenu(tile, "video-history-job-delete");
  QWidget* close = nullptr;
  // The lambda assigns and tests in one go: the pointer found is kept for the press below, and
  // null keeps the wait running.
  ASSERT_TRUE(test::waitUntil([&] { return (close = visibleNamed("video-creation-delete-close")); }));
  EXPECT_EQ(static_cast<QLabel*>(visibleNamed("video-creation-delete-message"))->text(),
            QStringLiteral("Delete this video creation record?"));
  test::hands::press(close);
  ASSERT_TRUE(test::waitUntil([&] { return visibleNamed("video-creation-delete-close") == nullptr; }));
  // Zero requests and a tile still present: closing the dialog must change neither the server nor
  // the screen.
  EXPECT_EQ(countOf("DELETE", QStringLiteral("/api/media/video-generations/hist-vid-11")), 0);
  ASSERT_NE(jobTile(sheet, QStringLiteral("hist-vid-11")), nullptr);
  // Counted again just before the second round, so that a later rise can be put down to the delete
  // and not to the modal's own refresh.
  const int loads = countOf("GET", QString::fromLatin1(test::kJobs));
  pickFromMenu(jobTile(sheet, QStringLiteral("hist-vid-11")), "video-history-job-delete");
  QWidget* yes = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (yes = visibleNamed("video-creation-delete-confirm")); }));
  test::hands::press(yes);
  ASSERT_TRUE(test::waitUntil([&] { return jobTile(sheet, QStringLiteral("hist-vid-11")) == nullptr; }));
  EXPECT_EQ(countOf("DELETE", QStringLiteral("/api/media/video-generations/hist-vid-11")), 1);
  // The page reloaded its lists; the modal keeps its own page minus the job.
  ASSERT_TRUE(test::waitUntil([&] { return countOf("GET", QString::fromLatin1(test::kJobs)) > loads; }));
  // An empty list is not accepted as proof. Without that condition, a list that is momentarily
  // empty during the reload would pass for one from which the job was removed.
  ASSERT_TRUE(test::waitUntil([&] {
    for (const VideoGenerationJob& j : page->historyJobs()) {
      if (j.id == QLatin1String("hist-vid-11")) return false;
    }
    return !page->historyJobs().isEmpty();
  }));
  // 6 - 1 = 5: the modal takes the tile out but does not pull a job over from the second page to
  // fill the place.
  EXPECT_EQ(jobIds(sheet).size(), 5);
  EXPECT_FALSE(page->isGenerating());
}

TEST_F(VideoHistoryTest, OpeningFromTheModalClosesItFirstButDownloadingDoesNot) {
  open(700);
  historyLoadsBefore = countOf("GET", QString::fromLatin1(test::kJobs));
  VideoHistorySheet* sheet = openModal();
  ASSERT_NE(sheet, nullptr);
  // The sheet may be deleted when it closes. The QPointer turns null in that case, where the plain
  // pointer would dangle in the checks below.
  QPointer<VideoHistorySheet> alive(sheet);
  QWidget* first = shown(sheet, "video-history-artifact").first();
  test::hands::press(first->findChild<QToolButton*>(QStringLiteral("video-history-artifact-download")));
  // Downloads and opened files both go through the launcher and are told apart by their count: 1
  // after the download, 2 after the open. The download is expected to be launched by the time the
  // press returns.
  ASSERT_EQ(launcher.opened.size(), 1);
  EXPECT_TRUE(alive && alive->isVisible());
  test::hands::press(first->findChild<QToolButton*>(QStringLiteral("video-history-artifact-open")));
  ASSERT_TRUE(test::waitUntil([&] { return launcher.opened.size() == 2; }));
  // Closed can mean deleted or just hidden, so either one ends the wait.
  ASSERT_TRUE(test::waitUntil([&] { return !alive || !alive->isVisible(); }));
  EXPECT_TRUE(launcher.opened.last().toString().endsWith(QStringLiteral("/media/videos/hist-clip-4.mp4")));
}

// Takes one job of each kind in turn: finished, failed, running. The width matters, since the
// tiles pressed are those of the embedded history in the desktop layout.
TEST_F(VideoHistoryTest, OpeningJobsShowsFollowsOrExplainsThem) {
  open(1100);
  // A finished job: its first result opens outside the app.
  test::hands::press(embeddedTile(QStringLiteral("hist-vid-11")));
  // Exactly one launch; the two jobs opened later add none that this test waits for.
  ASSERT_TRUE(test::waitUntil([&] { return launcher.opened.size() == 1; }));
  EXPECT_TRUE(page->result().has_value());
  // A failed one: its text.
  test::hands::press(embeddedTile(QStringLiteral("hist-vid-10")));
  ASSERT_TRUE(test::waitUntil([&] { return errorText() == QStringLiteral("The video could not be generated."); }))
      << errorText().toStdString();
  // A running one is followed with a new serial, its tile spins in the embedded history.
  const int serial = page->requestSerial();
  test::hands::press(embeddedTile(QStringLiteral("hist-vid-12")));
  ASSERT_TRUE(test::waitUntil([&] { return page->isGenerating(); }));
  // Following a job counts as one new request of the page, so the serial goes up by one and not by
  // more.
  EXPECT_EQ(page->requestSerial(), serial + 1);
  EXPECT_EQ(page->jobId(), QStringLiteral("hist-vid-12"));
  EXPECT_EQ(buttonText(), QStringLiteral("Generating video..."));
  VideoHistorySheet* embedded = page->embeddedHistorySheet();
  ASSERT_NE(embedded, nullptr);
  QWidget* tile = jobTile(embedded, QStringLiteral("hist-vid-12"));
  ASSERT_NE(tile, nullptr);
  auto* spinner = tile->findChild<QWidget*>(QStringLiteral("video-history-job-spinner"));
  // isVisibleTo(tile) asks whether the spinner would show if the tile did. The answer stays the
  // same when an ancestor further up is hidden.
  EXPECT_TRUE(spinner && spinner->isVisibleTo(tile));
  ASSERT_TRUE(waitIdle());
  // The id is held only while the job is being followed; once it has ended, the page keeps the
  // result but no longer the job.
  EXPECT_FALSE(page->jobId().has_value());
  ASSERT_TRUE(page->result().has_value());
  // One result, not two: the file of the finished job opened earlier is not carried along.
  EXPECT_EQ(page->results().size(), 1);
}

TEST_F(VideoHistoryTest, TheEmbeddedHistoryListsVideosAndImagesAndFollowsThePage) {
  open(1100);
  VideoHistorySheet* embedded = page->embeddedHistorySheet();
  ASSERT_NE(embedded, nullptr);
  ASSERT_TRUE(embedded->isVisible());
  // The embedded sheet starts with cards, while the modal starts with the list. The two do not
  // share a default.
  EXPECT_EQ(embedded->artifactViewMode(), QStringLiteral("comfortable"));
  // Four videos and two images: unlike the modal, the embedded history does not filter by kind.
  EXPECT_EQ(fileKeys(embedded, "video-history-artifact-card").size(), 6);
  EXPECT_NE(embedded->findChild<QWidget*>(QStringLiteral("desktop-video-current")), nullptr);
  // Uploaded files carry no report button.
  for (QWidget* card : shown(embedded, "video-history-artifact-card")) {
    // These two are the seed's uploaded files on this page, the same ones the "uploaded" chip
    // leaves over further down. A new uploaded file in the seed has to be added in both places.
    const bool uploaded = card->property("storageKey").toString().contains(QLatin1String("photo-1")) ||
                          card->property("storageKey").toString().contains(QLatin1String("clip-2"));
    EXPECT_EQ(card->findChild<QWidget*>(QStringLiteral("video-history-artifact-report")) == nullptr, uploaded);
  }
  // Videos carry the play badge; images show their picture.
  for (QWidget* card : shown(embedded, "video-history-artifact-card")) {
    const bool video = card->property("storageKey").toString().endsWith(QLatin1String(".mp4"));
    // Presence is compared with the flag, so a badge on an image fails just as a missing one on a
    // video does.
    EXPECT_EQ(card->findChild<QWidget*>(QStringLiteral("video-history-artifact-play")) != nullptr, video);
    EXPECT_EQ(card->findChild<QWidget*>(QStringLiteral("video-history-artifact-image")) != nullptr, !video);
  }
  // The source chips filter.
  test::hands::press(shown(embedded, "video-history-source-uploaded").first());
  ASSERT_TRUE(test::waitUntil([&] { return embedded->artifactSource() == QLatin1String("uploaded"); }));
  EXPECT_EQ(fileKeys(embedded, "video-history-artifact-card"),
            (QStringList{"history/hist-clip-2.mp4", "history/hist-photo-1.png"}));
  // On to the second job page, then the page's lists are replaced: back to the first.
  test::hands::press(pager(embedded, "video-creation-history-next")->nextButton());
  ASSERT_TRUE(test::waitUntil([&] { return embedded->jobPageIndex() == 1 && !embedded->isLoadingMoreJobs(); }));
  // Noted before the delete. The generation rises when the page replaces its lists, and waiting
  // for that tells when the embedded sheet should have gone back to its first page.
  const int generation = page->historyGeneration();
  // This job sits on the second page, so the delete happens from a page that the sheet then has to
  // leave.
  pickFromMenu(jobTile(embedded, QStringLiteral("hist-vid-01")), "video-history-job-delete");
  QWidget* yes = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (yes = visibleNamed("video-creation-delete-confirm")); }));
  test::hands::press(yes);
  ASSERT_TRUE(test::waitUntil([&] { return page->historyGeneration() > generation; }));
  EXPECT_EQ(countOf("DELETE", QStringLiteral("/api/media/video-generations/hist-vid-01")), 1);
  // It must be the same object: the source filter checked at the end lives in the sheet and would
  // be lost if a new one were built.
  ASSERT_EQ(page->embeddedHistorySheet(), embedded);
  EXPECT_EQ(embedded->jobPageIndex(), 0);
  // The second page is dropped, not just left. It was fetched from the old lists, and going on to
  // it means loading it again.
  EXPECT_EQ(embedded->jobPageCount(), 1);
  // The filter lasts as long as the sheet.
  EXPECT_EQ(embedded->artifactSource(), QStringLiteral("uploaded"));
}

TEST_F(VideoHistoryTest, F5RefreshesTheHistoryOfTheResultColumn) {
  open(1100);
  VideoHistorySheet* embedded = page->embeddedHistorySheet();
  ASSERT_NE(embedded, nullptr);
  const int loads = countOf("GET", QString::fromLatin1(test::kJobs));
  int refreshed = 0;
  // Counting the signal tells one refresh from two, where a look at isRefreshing() could miss a
  // short one entirely. The counter runs on through the test: 1 after F5, 2 after the failing
  // reload.
  QObject::connect(embedded, &VideoHistorySheet::refreshFinished, embedded, [&] { ++refreshed; });
  test::drive::key(Qt::Key_F5);
  ASSERT_TRUE(test::waitUntil([&] { return refreshed == 1; }));
  // One more request, not several: the key must not set off a refresh in more than one place.
  EXPECT_EQ(countOf("GET", QString::fromLatin1(test::kJobs)), loads + 1);
  EXPECT_FALSE(embedded->errorText().has_value());
  // A failing reload shows the request's message above the sections and keeps the pages.
  platform.server().injectFault("GET", QString::fromLatin1(test::kJobs),
                                test::StandInFault::httpError(500, {{"error", "history_down"}, {"message", "History is down"}}, 1));
  test::hands::press(shown(embedded, "video-creation-media-refresh").first());
  ASSERT_TRUE(test::waitUntil([&] { return refreshed == 2; }));
  ASSERT_TRUE(embedded->errorText().has_value());
  // All six tiles are still there: an error is shown in addition to the old page and does not
  // replace it.
  EXPECT_EQ(jobIds(embedded).size(), 6);
}

TEST_F(VideoHistoryTest, AReportedFileIsLeftOut) {
  auto& gallery = platform.state().feature<test::StandInMediaData>().gallery(orgId);
  test::StandInMediaArtifact hidden;
  hidden.id = QStringLiteral("hidden-file");
  hidden.storageKey = QStringLiteral("generated/hidden.mp4");
  hidden.name = QStringLiteral("hidden.mp4");
  hidden.mimeType = QStringLiteral("video/mp4");
  hidden.path = QStringLiteral("/media/videos/hidden.mp4");
  hidden.sourceType = QStringLiteral("generated");
  hidden.createdAt = QDateTime::currentDateTimeUtc();
  gallery.insert(gallery.begin(), hidden);
  // The controller is built and awaited before open(), so the hidden keys are known when the page
  // first draws its files.
  reports = std::make_unique<ReportedContentController>(*auth, reportPreferences, &test::hiddenKeys);
  test::await(reports->ready().get());
  open(1100);
  VideoHistorySheet* embedded = page->embeddedHistorySheet();
  ASSERT_NE(embedded, nullptr);
  // The page as delivered still has six files, the hidden one among them; it is left out only when
  // the cards are drawn. So five cards appear, and the gap is not filled from the next page.
  ASSERT_EQ(embedded->artifactPage().artifacts.size(), 6);
  const QStringList keys = fileKeys(embedded, "video-history-artifact-card");
  EXPECT_EQ(keys.size(), 5);
  EXPECT_FALSE(keys.contains(QStringLiteral("generated/hidden.mp4")));
}

TEST_F(VideoHistoryTest, AFollowedJobIsGivenUpAfterThirtyMinutesWithoutAText) {
  open(1100);
  test::StandInVideoJob* job = video().find(orgId, QStringLiteral("hist-vid-12"));
  ASSERT_NE(job, nullptr);
  // The job never ends by itself, so the time limit is the one thing that can bring the page back
  // to idle.
  job->course.end = End::never;
  // Every answer comes half an hour after the one before.
  video().onPoll = [this](const test::StandInVideoJob&) { clock.advanceSeconds(1801); };
  // The clock belongs to the test and moves 1801 s with each answer, just past 30 × 60 = 1800, so
  // the limit is reached without waiting for real.
  test::hands::press(embeddedTile(QStringLiteral("hist-vid-12")));
  ASSERT_TRUE(test::waitUntil([&] { return page->isGenerating(); }));
  // Taken while the job is still followed; the rise awaited at the end shows that giving up
  // reloads the history as well.
  const int loads = countOf("GET", QString::fromLatin1(test::kJobs));
  ASSERT_TRUE(waitIdle());
  EXPECT_FALSE(page->jobId().has_value());
  // Giving up is silent: no error and no result, because the job may still be running on the
  // server.
  EXPECT_FALSE(page->error().has_value());
  EXPECT_FALSE(page->result().has_value());
  ASSERT_TRUE(test::waitUntil([&] { return countOf("GET", QString::fromLatin1(test::kJobs)) > loads; }));
}

// ---- what the sheet keeps and draws ---------------------------------------------------------------

TEST_F(VideoHistoryTest, TheModalStaysWhereItWasScrolledThroughNextAndDelete) {
  open(700);
  // A short window, so the list scrolls.
  window->resize(700, 600);
  historyLoadsBefore = countOf("GET", QString::fromLatin1(test::kJobs));
  VideoHistorySheet* sheet = openModal();
  ASSERT_NE(sheet, nullptr);
  // A function and not a stored pointer, so each reading comes from the scroll area the sheet has
  // at that moment.
  auto bar = [&] { return sheet->findChild<QScrollArea*>(QStringLiteral("video-creation-history-scroll"))->verticalScrollBar(); };
  HistoryPaginationBar* jobs = pager(sheet, "video-creation-history-next");
  ASSERT_NE(jobs, nullptr);
  test::drive::scrollIntoView(jobs->nextButton());
  // Read after scrolling to the button and before the click, so it is the place the person was
  // looking at when turning the page.
  const int offset = bar()->value();
  ASSERT_GT(offset, 0) << "the pager is in view unscrolled: the test shows nothing";
  test::drive::click(jobs->nextButton());
  ASSERT_TRUE(test::waitUntil([&] { return sheet->jobPageIndex() == 1 && !sheet->isLoadingMoreJobs(); }));
  test::hands::settle(pager(sheet, "video-creation-history-next")->nextButton(), test::drive::Where::current());
  // Both job pages have six tiles, so the second should leave room for the same offset.
  EXPECT_EQ(bar()->value(), offset) << "after Next";

  // A delete from the bottom of the page leaves the list where it was (less the row, at the end).
  QWidget* tile = jobTile(sheet, QStringLiteral("hist-vid-01"));
  ASSERT_NE(tile, nullptr);
  test::drive::scrollIntoView(tile);
  const int atTile = bar()->value();
  ASSERT_GT(atTile, 0);
  pickFromMenu(tile, "video-history-job-delete");
  QWidget* yes = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (yes = visibleNamed("video-creation-delete-confirm")); }));
  test::hands::press(yes);
  ASSERT_TRUE(test::waitUntil([&] { return jobTile(sheet, QStringLiteral("hist-vid-01")) == nullptr; }));
  test::hands::settle(pager(sheet, "video-creation-history-next")->nextButton(), test::drive::Where::current());
  // With one tile less the list may no longer reach as far down. If the place was 400 and the new
  // maximum is 340, then 340 is right; if the maximum is still 400 or more, the place must not
  // move.
  EXPECT_EQ(bar()->value(), std::min(atTile, bar()->maximum())) << "after the delete";
  // Guards the line above, which would also hold for a list that had become too short to scroll
  // and sat at 0.
  EXPECT_GT(bar()->value(), 0);
}

TEST_F(VideoHistoryTest, ThePagersSpeakChinese) {
  open(700, chineseStrings);
  historyLoadsBefore = countOf("GET", QString::fromLatin1(test::kJobs));
  VideoHistorySheet* sheet = openModal();
  ASSERT_NE(sheet, nullptr);
  HistoryPaginationBar* jobs = pager(sheet, "video-creation-history-next");
  ASSERT_NE(jobs, nullptr);
  EXPECT_EQ(jobs->previousButton()->accessibleName(), QStringLiteral("上一页"));
  EXPECT_EQ(jobs->nextButton()->accessibleName(), QStringLiteral("下一页"));
  EXPECT_EQ(jobs->pageLabel(), chineseStrings.historyPage(1));
  // The drawn labels are checked besides the accessible names, since a button can have a
  // translated name and still show English text. Hidden labels are skipped because nobody sees
  // them.
  QStringList shownTexts;
  for (QLabel* label : jobs->findChildren<QLabel*>()) {
    if (label->isVisible()) shownTexts << label->text();
  }
  EXPECT_TRUE(shownTexts.contains(QStringLiteral("下一页"))) << shownTexts.join(" | ").toStdString();
  EXPECT_FALSE(shownTexts.contains(QStringLiteral("Next"))) << shownTexts.join(" | ").toStdString();
  // After a page turn too.
  test::hands::press(jobs->nextButton());
  ASSERT_TRUE(test::waitUntil([&] { return sheet->jobPageIndex() == 1 && !sheet->isLoadingMoreJobs(); }));
  // The label counts from 1 and the index from 0, so jobPageIndex() 1 goes with historyPage(2).
  EXPECT_EQ(pager(sheet, "video-creation-history-next")->pageLabel(), chineseStrings.historyPage(2));
  EXPECT_EQ(pager(sheet, "video-creation-history-next")->previousButton()->accessibleName(), QStringLiteral("上一页"));
}

// Recent videos as a person opens it, in each of its views, both themes and both languages,
// desktop and compact: nothing cut, too faint, wider than the sheet or in the wrong language.
TEST_F(VideoHistoryTest, RecentVideosPassesTheScreenLint) {
  // Two widths, two languages, three views and two themes make 24 passes. A new window is opened
  // for each pair of width and language; views and themes are switched inside it.
  for (const int width : {1100, 700}) {
    for (const bool chinese : {false, true}) {
      open(width, chinese ? chineseStrings : englishStrings);
      // Has to be taken again for each window, as the requests of the earlier rounds are already
      // in the count.
      historyLoadsBefore = countOf("GET", QString::fromLatin1(test::kJobs));
      VideoHistorySheet* sheet = openModal();
      ASSERT_NE(sheet, nullptr);
      for (const char* mode : {"list", "comfortable", "compact"}) {
        auto* view = sheet->findChild<QToolButton*>(QStringLiteral("video-history-view-") + QLatin1String(mode));
        ASSERT_NE(view, nullptr) << mode;
        test::hands::press(view);
        ASSERT_TRUE(test::waitUntil([&] { return sheet->artifactViewMode() == QLatin1String(mode); })) << mode;
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
          // Names the combination in a failure, for example "list 1100 light en".
          const QString way = QStringLiteral("%1 %2 %3 %4")
                                  .arg(QLatin1String(mode))
                                  .arg(width)
                                  .arg(brightness == Brightness::dark ? "dark" : "light", chinese ? "zh" : "en");
          SCOPED_TRACE(way.toStdString());
          theme.setBrightness(brightness);
          // A theme change has to be fully drawn before the lint looks, or it would judge colours
          // that are still on their way.
          test::drive::comeToRest(sheet);
          test::LintContext context;
          context.screen = QStringLiteral("video-recent");
          context.way = way;
          context.area = QStringLiteral("video");
          context.content = sheet;
          context.contentOnly = true;
          context.chinese = chinese;
          QStringList problems;
          // The findings are gathered as text and compared with an empty list, so a failure prints
          // all of them for this combination at once.
          for (const test::LintFinding& f : test::lintScreen(sheet->window(), context)) {
            problems << f.widget + QStringLiteral(" [") + test::lintRuleName(f.rule) + QStringLiteral("] ") + f.detail;
          }
          EXPECT_EQ(problems, QStringList{});
        }
        // Back to light, so the next view or window does not start in the theme the last pass
        // ended with.
        theme.setBrightness(Brightness::light);
      }
      window.reset();
    }
  }
}

// Recent videos through the refresh storm: while a person holds a view button (a source chip in
// the result column) and presses Next, the sheet refreshes again and again (the reported-content
// list announcing a change; F5 would go back to the first page on purpose); the list keeps its
// place, the button its focus, and Next lands. The modal in both layouts and the desktop's
// embedded one.
TEST_F(VideoHistoryTest, RecentVideosComesThroughTheRefreshStorm) {
  // 1100 appears twice on purpose: at that width the page has the embedded history, and the modal
  // can be opened as well.
  struct Case {
    const char* name;
    int width;
    bool embedded;
  } const cases[] = {{"modal compact", 700, false}, {"modal desktop", 1100, false}, {"embedded", 1100, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.width);
    // The low height makes the content scroll; without that, keeping its place would prove
    // nothing.
    window->resize(c.width, 600);
    historyLoadsBefore = countOf("GET", QString::fromLatin1(test::kJobs));
    VideoHistorySheet* sheet = c.embedded ? page->embeddedHistorySheet() : openModal();
    ASSERT_NE(sheet, nullptr);
    test::RefreshStorm storm;
    // value(0) gives null for an empty list, which the ASSERT below reports; first() must not be
    // called on one.
    storm.field = shown(sheet, c.embedded ? "video-history-source-uploaded" : "video-history-view-list").value(0);
    storm.focusByTab = true;
    ASSERT_NE(storm.field, nullptr);
    if (c.embedded) {
      // The embedded sheet scrolls with the page, so the area is looked for upwards from the
      // sheet. The modal has its own area, found by name below it.
      for (QWidget* w = sheet; w && !storm.mainArea; w = w->parentWidget()) storm.mainArea = qobject_cast<QScrollArea*>(w);
    } else {
      storm.mainArea = sheet->findChild<QScrollArea*>(QStringLiteral("video-creation-history-scroll"));
    }
    ASSERT_NE(storm.mainArea, nullptr);
    // Emits the signal of the nearest scope above the page, the way a change of the reported list
    // would arrive. If there is no scope, nothing is emitted.
    storm.refresh = [this] {
      if (ContentReportScope* scope = ContentReportScope::nearest(page)) emit scope->changed();
    };
    // Looked up on each call, since a refresh in between may have replaced the bar. Null tells
    // that there is no button at the moment.
    storm.button = [this, sheet]() -> QWidget* {
      HistoryPaginationBar* jobs = pager(sheet, "video-creation-history-next");
      if (!jobs) return nullptr;
      test::drive::scrollIntoView(jobs->nextButton());
      return jobs->nextButton();
    };
    storm.buttonLanded = [sheet] { return sheet->jobPageIndex() == 1; };
    EXPECT_EQ(test::runRefreshStorm(storm), QStringList());
    window.reset();
  }
}

// The delete dialog asked from a job's menu, in both themes and both languages.
TEST_F(VideoHistoryTest, TheDeleteDialogPassesTheScreenLint) {
  // One window per language, both themes in the same open dialog, so the switch of theme is tested
  // on a dialog already on screen.
  for (const bool chinese : {false, true}) {
    open(700, chinese ? chineseStrings : englishStrings);
    historyLoadsBefore = countOf("GET", QString::fromLatin1(test::kJobs));
    VideoHistorySheet* sheet = openModal();
    ASSERT_NE(sheet, nullptr);
    pickFromMenu(jobTile(sheet, QStringLiteral("hist-vid-11")), "video-history-job-delete");
    QWidget* dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (dialog = visibleNamed("video-creation-delete-dialog")); }));
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
      const QString way =
          QStringLiteral("700 %1 %2").arg(brightness == Brightness::dark ? "dark" : "light", chinese ? "zh" : "en");
      SCOPED_TRACE(way.toStdString());
      theme.setBrightness(brightness);
      test::drive::comeToRest(dialog);
      test::LintContext context;
      context.screen = QStringLiteral("video-delete");
      context.way = way;
      context.area = QStringLiteral("video");
      // The dialog itself is linted, not the sheet behind it.
      context.content = dialog;
      context.contentOnly = true;
      context.chinese = chinese;
      QStringList problems;
      for (const test::LintFinding& f : test::lintScreen(dialog->window(), context)) {
        problems << f.widget + QStringLiteral(" [") + test::lintRuleName(f.rule) + QStringLiteral("] ") + f.detail;
      }
      EXPECT_EQ(problems, QStringList{});
    }
    theme.setBrightness(Brightness::light);
    // The dialog is closed and its disappearance awaited before the window goes, so the next round
    // cannot find the old dialog by its name.
    test::hands::press(static_cast<QPushButton*>(visibleNamed("video-creation-delete-close")));
    ASSERT_TRUE(test::waitUntil([&] { return visibleNamed("video-creation-delete-dialog") == nullptr; }));
    window.reset();
  }
}

// The icon drawn the way the button draws it.
QImage drawnIcon(const QIcon& icon) { return icon.pixmap(QSize(24, 24)).toImage(); }

// Compares pictures instead of names: each button's icon is rendered and set against the expected
// glyph rendered at the same size.
TEST_F(VideoHistoryTest, EachControlDrawsItsNamedGlyph) {
  open(700);
  historyLoadsBefore = countOf("GET", QString::fromLatin1(test::kJobs));
  VideoHistorySheet* sheet = openModal();
  ASSERT_NE(sheet, nullptr);
  // Code points of the bundled Lucide font, by its glyph names.
  struct Case {
    const char* control;
    // Used only in the failure message; the comparison goes by the code point.
    const char* glyphName;
    char32_t codePoint;
  } cases[] = {
      {"video-history-view-list", "list", 0xE106},
      {"video-history-view-comfortable", "layout-grid", 0xE0FF},
      {"video-history-view-compact", "grid-3-x-3", 0xE0E9},
      {"video-history-job-menu", "ellipsis-vertical", 0xE0B7},
      {"video-history-artifact-download", "download", 0xE0B2},
      {"video-history-artifact-open", "play", 0xE13C},
  };
  // Where a control occurs once per tile, the first visible one stands for all of them.
  for (const Case& c : cases) {
    const QList<QWidget*> controls = shown(sheet, c.control);
    ASSERT_FALSE(controls.isEmpty()) << c.control;
    auto* button = qobject_cast<QToolButton*>(controls.first());
    ASSERT_NE(button, nullptr) << c.control;
    // QImage compares by pixels, so another glyph, colour or size makes the two differ.
    EXPECT_EQ(drawnIcon(button->icon()), drawnIcon(AppIcon::icon(c.codePoint))) << c.control << " should draw " << c.glyphName;
  }
}

// A reported key is the storage key with "media:" in front, here the result of hist-vid-11.
QCoro::Task<QStringList> hiddenResultKeys() {
  QStringList keys{QStringLiteral("media:generated/hist-vid-11.mp4")};
  co_return keys;
}

// The same job opens its file in OpeningJobsShowsFollowsOrExplainsThem, so the reported key is
// what makes the difference here.
TEST_F(VideoHistoryTest, AJobWhoseResultsAreAllReportedOpensNothing) {
  reports = std::make_unique<ReportedContentController>(*auth, reportPreferences, &hiddenResultKeys);
  test::await(reports->ready().get());
  open(1100);
  // Only the id and the status are filled in. The job carries no results, so the page has to fetch
  // it, which the single GET below confirms.
  VideoGenerationJob done;
  done.id = QStringLiteral("hist-vid-11");
  done.status = QStringLiteral("succeeded");
  // Awaiting the task means the opening has run to its end, so the absence of a launch can be
  // checked at once, without a timeout.
  test::await(page->openJob(done));
  EXPECT_EQ(countOf("GET", QStringLiteral("/api/media/video-generations/hist-vid-11")), 1);
  EXPECT_TRUE(launcher.opened.isEmpty());
  EXPECT_FALSE(page->result().has_value());
  // Nothing to open is not treated as a failure: the page stays idle and shows no error text.
  EXPECT_FALSE(page->error().has_value());
  EXPECT_FALSE(page->isGenerating());
}

}  // namespace
}  // namespace vorlix
