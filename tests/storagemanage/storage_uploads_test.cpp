// The storage page's upload queue as a person uses it: the Upload button, the queue card and its
// rows, the security-scan poll, and removing entries.

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/core/theme/app_icon.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/theme_controller.h"
#include "tests/storagepage/storage_page_fixture.h"
#include "tests/support/fake_file_dialogs.h"
#include "tests/support/refresh_storm.h"
#include "tests/support/test_clock.h"

namespace vorlix {
namespace {

using namespace std::chrono_literals;
using test::StandInFault;
using test::StandInJson;

class StorageUploadsTest : public test::StoragePageFixture {
 protected:
  // The counters are connected after openSettled(), so loads that belong to opening the page are
  // not counted. With the defaults a scan poll may make 200 attempts 10 ms apart, about two
  // seconds of waiting at least, before it gives up.
  StoragePage* openUploads(std::chrono::milliseconds pollInterval = 10ms, int attempts = 200) {
    StoragePageOptions options;
    options.fileDialogs = &dialogs;
    options.scanPollInterval = pollInterval;
    options.scanPollAttempts = attempts;
    options.uploadStatusRefresh = 20ms;
    openSettled(options);
    QObject::connect(page, &StoragePage::scanPollFinished, page, [this] { ++pollsEnded; });
    QObject::connect(page, &StoragePage::uploadStatusesLoadFinished, page, [this] { ++statusLoads; });
    // Short-lived states can come and go between two checks of a waiting test, so each state
    // change is sampled as it is signalled.
    QObject::connect(page, &StoragePage::stateChanged, page, [this] {
      for (const StorageUploadQueueItem& item : page->state().uploadQueue) {
        // The entry joins status and progress, and a progress of 1.0 prints as 1, so a fully sent
        // file awaiting its scan is recorded as "pending@1".
        seenStatuses.append(item.status + QLatin1Char('@') + QString::number(item.progress));
      }
      for (QLabel* l : window->findChildren<QLabel*>(QStringLiteral("storage-upload-status"))) {
        if (l->isVisibleTo(window.get())) seenLabels.insert(l->text());
      }
    });
    return page;
  }
  // The toast is read through its accessible name; with no toast up the result is an empty string,
  // which matches none of the expected messages.
  QString toastText() const {
    QWidget* toast = AppToast::current();
    return toast ? toast->accessibleName() : QString();
  }
  // The visible upload rows, as "name|status label|reason".
  QStringList rows() const {
    // A row without a status or reason label leaves that part empty but keeps both separators, so
    // a scanning row without a reason reads "late.txt|Scanning|".
    QStringList out;
    for (QWidget* row : window->findChildren<QWidget*>(QStringLiteral("storage-upload-row"))) {
      // Hidden rows can still be children of the window, so they are filtered out; isVisibleTo
      // asks about visibility relative to the window and does not need the window itself to be on
      // screen.
      if (!row->isVisibleTo(window.get())) continue;
      QString status;
      QString reason;
      if (auto* l = row->findChild<QLabel*>(QStringLiteral("storage-upload-status"))) status = l->text();
      if (auto* l = row->findChild<QLabel*>(QStringLiteral("storage-upload-reason"))) reason = l->text();
      out.append(row->property("uploadName").toString() + QLatin1Char('|') + status + QLatin1Char('|') + reason);
    }
    return out;
  }
  // A null result means either that no visible row has this name or that its row does not offer
  // removal. With two rows of the same name the first one found decides.
  QToolButton* removeButtonOf(const QString& name) const {
    for (QWidget* row : window->findChildren<QWidget*>(QStringLiteral("storage-upload-row"))) {
      if (row->isVisibleTo(window.get()) && row->property("uploadName").toString() == name) {
        // The row keeps its button; it is offered only where the row may be removed.
        auto* remove = row->findChild<QToolButton*>(QStringLiteral("storage-upload-remove"));
        return remove && remove->isVisibleTo(window.get()) ? remove : nullptr;
      }
    }
    return nullptr;
  }
  // The pick is handed to the fake dialog before the click, because the click is what asks for it.
  // A failed ASSERT here leaves only this helper, and the calling test goes on.
  void upload(const QStringList& paths) {
    dialogs.pickNext(paths);
    auto* button = find<QToolButton>(QStringLiteral("storage-upload"));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    click(button);
    // Waiting for the start matters: uploadEnded() only checks that nothing is uploading, which
    // would already be true before the upload has begun.
    ASSERT_TRUE(test::waitUntil([&] { return page->state().uploading; }));
  }
  // Returns the result instead of asserting, so that the caller's ASSERT_TRUE can stop the test
  // itself.
  bool uploadEnded() {
    return test::waitUntil([&] { return !page->state().uploading; }, 15000);
  }
  // The id the next single upload's artifact gets in the stand-in.
  QString nextArtifactId() { return QStringLiteral("art_%1").arg(storage().nextId); }

  test::FakeFileDialogs dialogs;
  // Goes up when a scan poll ends for whatever reason: a verdict, a failed read, no attempts left
  // or signing out.
  int pollsEnded = 0;
  // Counts finished loads of the upload statuses, which is how the tests see the Uploads view
  // refreshing itself.
  int statusLoads = 0;
  // Holds "status@progress" entries in the order they were signalled, repeats included.
  QStringList seenStatuses;
  QSet<QString> seenLabels;
};

// Completed files leave the queue and the failed one stays, so three picks end as one row, while
// the toast still counts all three.
TEST_F(StorageUploadsTest, ThreeFilesTheSecondFailing) {
  openUploads();
  // The demo storage already holds artifacts, so the check is on growth: two of the three files
  // arrive.
  const int before = static_cast<int>(demoStorage().artifacts.size());
  const int usageBefore = usageLoads;
  upload({makeFile(QStringLiteral("one.txt"), QByteArray("first")), makeFile(QStringLiteral("two.txt"), QByteArray()),
          makeFile(QStringLiteral("three.txt"), QByteArray("third"))});
  ASSERT_TRUE(uploadEnded());
  EXPECT_EQ(toastText(), QStringLiteral("2 completed, 1 failed."));
  EXPECT_EQ(rows(), QStringList{QStringLiteral("two.txt|Failed|The action failed. Please try again.")});
  ASSERT_EQ(page->state().uploadQueue.size(), 1);
  // A failed item ends at full progress even though nothing of the empty file was sent, so
  // progress alone does not tell success from failure.
  EXPECT_DOUBLE_EQ(page->state().uploadQueue.first().progress, 1.0);
  EXPECT_EQ(static_cast<int>(demoStorage().artifacts.size()), before + 2);
  // The empty file is refused before anything is sent.
  EXPECT_EQ(countOf("POST", QStringLiteral("/api/artifacts/uploads")), 2);
  EXPECT_GT(usageLoads, usageBefore);
  // Files are sent in turn, so the later picks wait long enough for the label to be seen on a row.
  EXPECT_TRUE(seenLabels.contains(QStringLiteral("Queued")));
}

TEST_F(StorageUploadsTest, ItemIdsShareThePickTimeAndTheNameIsTheFileName) {
  // The clock is fixed so that the ids, which are derived from the time of the pick, can be
  // compared as exact strings.
  test::TestClock clock;
  clock.set(QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC));
  StoragePageOptions options;
  options.fileDialogs = &dialogs;
  options.clock = &clock;
  // This test opens the page itself because openUploads() has no way to pass a clock; the
  // fixture's own counters are therefore not connected here.
  openSettled(options);
  storage().scanPendingReads = 1000;  // both stay pending in the queue
  QStringList ids;
  // Ids are gathered in the order they first appear, and connecting before the pick makes sure
  // that the first queue state is included.
  QObject::connect(page, &StoragePage::stateChanged, page, [&] {
    for (const StorageUploadQueueItem& item : page->state().uploadQueue) {
      if (!ids.contains(item.id)) ids.append(item.id);
    }
  });
  dialogs.pickNext(QStringList{makeFile(QStringLiteral("a.txt"), QByteArray("a")), makeFile(QStringLiteral("b.txt"), QByteArray("b"))});
  click(find<QToolButton>(QStringLiteral("storage-upload")));
  ASSERT_TRUE(test::waitUntil([&] { return page->state().uploading; }));
  ASSERT_TRUE(uploadEnded());
  // The id is the pick time in microseconds followed by the index within the pick: 1700000000123
  // ms becomes 1700000000123000, then -0 and -1. The index is what keeps files of one pick apart.
  EXPECT_EQ(ids, (QStringList{QStringLiteral("1700000000123000-0"), QStringLiteral("1700000000123000-1")}));
  ASSERT_EQ(page->state().uploadQueue.size(), 2);
  EXPECT_EQ(page->state().uploadQueue[0].name, QStringLiteral("a.txt"));
  EXPECT_EQ(page->state().uploadQueue[0].bytes, 1);
  // With the scans still open the message speaks of scanning, in contrast to the plain "File
  // uploaded." given once files are ready.
  EXPECT_EQ(toastText(), QStringLiteral("File uploaded and is being security scanned."));
}

TEST_F(StorageUploadsTest, AQueuedItemRemovedBeforeItsTurnCountsNeitherWay) {
  openUploads();
  // Holding the first request for 400 ms keeps the second file in the queue long enough to be
  // removed before its turn.
  server().injectFault("POST", QStringLiteral("/api/artifacts/uploads"), StandInFault::delay(400, 1));
  upload({makeFile(QStringLiteral("one.txt"), QByteArray("1")), makeFile(QStringLiteral("two.txt"), QByteArray("2")),
          makeFile(QStringLiteral("three.txt"), QByteArray("3"))});
  // No second pick while one runs.
  EXPECT_FALSE(find<QToolButton>(QStringLiteral("storage-upload"))->isEnabled());
  // The wait stores the button it finds, so the click below uses the same widget that met the
  // condition.
  QToolButton* remove = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (remove = removeButtonOf(QStringLiteral("two.txt"))) != nullptr; }));
  // Index 1 is two.txt, as the queue keeps the order of the pick. Were it already uploading, the
  // test would prove nothing about queued items.
  ASSERT_EQ(page->state().uploadQueue[1].status, QStringLiteral("queued"));
  click(remove);
  // Checked right after the click with no wait: a queued item goes at once, taking the queue from
  // three to two.
  EXPECT_EQ(page->state().uploadQueue.size(), 2);
  ASSERT_TRUE(uploadEnded());
  // One and three succeed and two is left out of the count, so the message mentions no failure and
  // only two uploads reach the server.
  EXPECT_EQ(toastText(), QStringLiteral("File uploaded."));
  EXPECT_EQ(countOf("POST", QStringLiteral("/api/artifacts/uploads")), 2);
  EXPECT_TRUE(page->state().uploadQueue.isEmpty());
  EXPECT_TRUE(rows().isEmpty());
}

TEST_F(StorageUploadsTest, AnUploadingRowHasNoRemoveButtonAndItsRemovalDoesNothing) {
  openUploads();
  // The delay keeps the file in its uploading state while the missing button and the refused
  // removal are checked.
  server().injectFault("POST", QStringLiteral("/api/artifacts/uploads"), StandInFault::delay(400, 1));
  upload({makeFile(QStringLiteral("one.txt"), QByteArray("1"))});
  ASSERT_TRUE(test::waitUntil([&] {
    return !page->state().uploadQueue.isEmpty() && page->state().uploadQueue.first().status != QLatin1String("queued");
  }));
  EXPECT_EQ(removeButtonOf(QStringLiteral("one.txt")), nullptr);
  // Taken as a copy, because the queue can change while the removal below is awaited.
  const StorageUploadQueueItem item = page->state().uploadQueue.first();
  // With no button to click, the method is called directly, which shows that the page itself
  // refuses an uploading item and does not rely on the hidden button alone.
  test::await(page->removeUploadItem(item.id, item.sessionId, QStringLiteral("uploading")));
  EXPECT_EQ(page->state().uploadQueue.size(), 1);
  ASSERT_TRUE(uploadEnded());
}

// One scan verdict with the rows and the toast it should leave behind. A ready file leaves no row;
// the two refusals keep theirs with the outcome as the reason.
struct ScanCase {
  const char* outcome;
  QStringList rowsAfter;
  const char* toast;
};

TEST_F(StorageUploadsTest, APendingUploadFollowsTheScan) {
  const ScanCase cases[] = {
      {"ready", {}, "File uploaded."},
      {"quarantined", {QStringLiteral("scan.txt|Rejected|quarantined")}, "File upload failed."},
      {"failed", {QStringLiteral("scan.txt|Failed|failed")}, "File upload failed."},
  };
  // All cases run on one page, so what a case leaves behind has to be cleared or measured relative
  // to a snapshot.
  openUploads();
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.outcome);
    page->setLayoutMode(StorageLayout::list);
    // A refused file stays in the queue, so without this the quarantined row would still be listed
    // when the failed case compares its rows.
    for (const StorageUploadQueueItem& item : page->state().uploadQueue) {
      test::await(page->removeUploadItem(item.id, std::nullopt, item.status));
    }
    // Old samples would let the pending and Scanning checks pass on what an earlier case recorded.
    seenStatuses.clear();
    seenLabels.clear();
    // Several reads answer pending before the verdict comes, so the scanning state is really
    // passed through and can be sampled.
    storage().scanPendingReads = 6;
    storage().scanOutcome = QString::fromLatin1(c.outcome);
    const int polls = pollsEnded;
    const int loads = listLoads;
    upload({makeFile(QStringLiteral("scan.txt"), QByteArray("scan me"))});
    // The poll count must go beyond this case's snapshot; comparing with zero would already hold
    // from the second case on.
    ASSERT_TRUE(test::waitUntil([&] { return pollsEnded > polls && !page->state().uploading; }, 15000));
    EXPECT_TRUE(seenStatuses.contains(QStringLiteral("pending@1")));
    EXPECT_TRUE(seenLabels.contains(QStringLiteral("Scanning")));
    ASSERT_TRUE(test::waitUntil([&] { return toastText() == QString::fromLatin1(c.toast); }));
    EXPECT_EQ(rows(), c.rowsAfter);
    if (c.rowsAfter.isEmpty()) {
      EXPECT_GE(listLoads, loads + 2);  // after the pick and after the scan
    }
    // An id left here after its poll has ended would mean that the page still believes it is
    // polling.
    EXPECT_TRUE(page->state().pollingIds.isEmpty());
  }
}

TEST_F(StorageUploadsTest, TheScanPollRetriesOnNotFoundAndStopsOnOtherFailures) {
  openUploads();
  storage().scanPendingReads = 1000;
  // The artifact's id is worked out ahead of the upload so that the faults are in place before the
  // first poll can read it.
  const QString artifact = nextArtifactId();
  const QString path = QStringLiteral("/api/artifacts/") + artifact;
  // The fault added last answers first: the poll meets three 404s, retries after each, and then
  // stops at this 500. Swapping the two lines would end the poll after a single read.
  server().injectFault("GET", path, StandInFault::httpError(500, StandInJson{{"error", "boom"}}));
  server().injectFault("GET", path, StandInFault::httpError(404, StandInJson{{"error", "artifact_not_found"}}, 3));
  upload({makeFile(QStringLiteral("late.txt"), QByteArray("late"))});
  ASSERT_TRUE(test::waitUntil([&] { return pollsEnded == 1 && !page->state().uploading; }, 15000));
  // Three not-found answers and the one 500 that ends the poll make four reads.
  EXPECT_EQ(countOf("GET", path), 4);
  // A poll that breaks off says nothing about the file, so the row keeps its scanning label and
  // gets no failure reason.
  EXPECT_EQ(rows(), QStringList{QStringLiteral("late.txt|Scanning|")});
  EXPECT_EQ(page->state().uploadQueue.first().artifactId, artifact);
}

// With three attempts and a scan that stays pending far longer, the poll must give up by itself
// after exactly three reads, leaving the row as it was.
TEST_F(StorageUploadsTest, TheScanPollEndsAfterItsAttempts) {
  openUploads(10ms, 3);
  storage().scanPendingReads = 1000;
  const QString path = QStringLiteral("/api/artifacts/") + nextArtifactId();
  upload({makeFile(QStringLiteral("slow.txt"), QByteArray("slow"))});
  ASSERT_TRUE(test::waitUntil([&] { return pollsEnded == 1 && !page->state().uploading; }, 15000));
  EXPECT_EQ(countOf("GET", path), 3);
  EXPECT_EQ(rows(), QStringList{QStringLiteral("slow.txt|Scanning|")});
}

TEST_F(StorageUploadsTest, SigningOutStopsThePollWithoutChanges) {
  // The long interval leaves room to sign out between the row turning pending and the first read;
  // the default 10 ms could let a read through and break the zero count below.
  openUploads(150ms);
  storage().scanPendingReads = 1000;
  const QString path = QStringLiteral("/api/artifacts/") + nextArtifactId();
  upload({makeFile(QStringLiteral("gone.txt"), QByteArray("gone"))});
  ASSERT_TRUE(test::waitUntil([&] { return !page->state().uploadQueue.isEmpty() &&
                                           page->state().uploadQueue.first().status == QLatin1String("pending"); }));
  test::await(auth->signOut());
  // Signing out does not silence the signal: the poll still reports its end, though it never read
  // the artifact.
  ASSERT_TRUE(test::waitUntil([&] { return pollsEnded == 1; }, 15000));
  EXPECT_EQ(countOf("GET", path), 0);
  EXPECT_TRUE(page->state().uploadQueue.isEmpty());
}

TEST_F(StorageUploadsTest, RemovingAPendingSessionRowCancelsItsSession) {
  openUploads(10ms);
  storage().scanPendingReads = 1000;
  // Ten bytes over the single-upload limit forces the file through an upload session, which gives
  // the row a session id to cancel.
  upload({makeFile(QStringLiteral("big.bin"), qint64(StorageService::kSingleUploadLimit) + 10)});
  ASSERT_TRUE(uploadEnded());
  ASSERT_EQ(page->state().uploadQueue.size(), 1);
  const StorageUploadQueueItem item = page->state().uploadQueue.first();
  ASSERT_TRUE(item.sessionId.has_value());
  ASSERT_EQ(item.status, QStringLiteral("pending"));
  QToolButton* remove = nullptr;
  ASSERT_TRUE(test::waitUntil([&] { return (remove = removeButtonOf(QStringLiteral("big.bin"))) != nullptr; }))
      << rows().join(QLatin1Char(',')).toStdString();
  // The slow answer keeps the first removal running while the second is tried; with a quick answer
  // the two might not overlap.
  server().injectFault("DELETE", QStringLiteral("/api/artifacts/upload-sessions/{sid}"), StandInFault::delay(300, 1));
  click(remove);
  // The marker is set within the click itself, and it is what makes the second removal a no-op.
  ASSERT_EQ(page->state().removingUploadId, item.id);
  // A second removal while one runs does nothing.
  test::await(page->removeUploadItem(item.id, item.sessionId, item.status));
  ASSERT_TRUE(test::waitUntil([&] { return !page->state().removingUploadId.has_value(); }));
  // One request for two removal calls shows that the second was dropped, not queued.
  EXPECT_EQ(countOf("DELETE", QStringLiteral("/api/artifacts/upload-sessions/") + *item.sessionId), 1);
  EXPECT_TRUE(page->state().uploadQueue.isEmpty());
  // The session must also be gone from the statuses the server supplied, or the Uploads view could
  // list the row again.
  for (const StorageUploadStatus& s : page->state().uploadStatuses) EXPECT_NE(s.id, *item.sessionId);
}

TEST_F(StorageUploadsTest, RemovingAPendingSingleUploadRowIsLocal) {
  // The longer interval spreads the poll out, so the row is still waiting for its scan when it is
  // removed.
  openUploads(50ms);
  storage().scanPendingReads = 1000;
  upload({makeFile(QStringLiteral("small.txt"), QByteArray("small"))});
  ASSERT_TRUE(uploadEnded());
  QToolButton* remove = removeButtonOf(QStringLiteral("small.txt"));
  ASSERT_NE(remove, nullptr);
  // Forgetting the earlier requests means that the count below covers only what the removal sends.
  server().clearRequests();
  click(remove);
  // Checked without waiting, since no server answer is needed before the row goes.
  EXPECT_TRUE(page->state().uploadQueue.isEmpty());
  EXPECT_EQ(countOf("DELETE", QStringLiteral("/api/artifacts/upload-sessions/{sid}")), 0);
  EXPECT_TRUE(rows().isEmpty());
}

TEST_F(StorageUploadsTest, TheUploadsViewRefreshesWhileASessionIsPending) {
  // A single attempt ends the scan poll almost at once, so the repeated loads seen later come from
  // the view's own 20 ms refresh.
  openUploads(10ms, 1);
  storage().scanPendingReads = 1000;
  upload({makeFile(QStringLiteral("big.bin"), qint64(StorageService::kSingleUploadLimit) + 10)});
  ASSERT_TRUE(uploadEnded());
  // Snapshot taken before the view changes, so the wait below needs a list load that the change
  // brought about.
  const int loads = listLoads;
  page->changeView(StorageView::uploads);
  ASSERT_TRUE(test::waitUntil([&] { return statusLoads >= 3 && listLoads > loads && !page->state().loading; }));
  // Queued locally: listed once.
  EXPECT_EQ(rows().filter(QStringLiteral("big.bin|")).size(), 1);
  EXPECT_GE(rows().size(), 2);  // the server's other sessions join in this view
  const int before = statusLoads;
  // Two more loads with nothing touched in between show that the refresh repeats and was not a
  // one-off on entering the view.
  ASSERT_TRUE(test::waitUntil([&] { return statusLoads >= before + 2; }));
  page->changeView(StorageView::all);
  const int stopped = countOf("GET", QStringLiteral("/api/artifacts/upload-sessions"));
  ASSERT_TRUE(settled(listLoads + 1));
  // One extra request is allowed because a refresh may already be under way when the view changes;
  // more would mean that the timer kept running.
  EXPECT_LE(countOf("GET", QStringLiteral("/api/artifacts/upload-sessions")), stopped + 1);
}

TEST_F(StorageUploadsTest, TheUploadButtonFollowsTheCapability) {
  // Set before the page opens, so the page reads the capability on its first load.
  demoStorage().capabilities = StandInJson{{"upload", false}, {"directShare", true}, {"linkShare", true}};
  openUploads();
  // The button is absent altogether, not merely disabled.
  EXPECT_EQ(find<QToolButton>(QStringLiteral("storage-upload")), nullptr);
}

TEST_F(StorageUploadsTest, ReplacingContentUsesASessionAndSaysSo) {
  openUploads();
  StorageArtifact target;
  // The target is the first artifact whose menu offers replacement, so the test does not depend on
  // a particular entry or order of the demo data.
  for (const StorageArtifact& a : page->state().artifacts) {
    bool offered = false;
    for (const storage_page::MenuEntry& e : page->menuEntriesFor(a)) offered = offered || e.action == StorageArtifactAction::replace;
    if (offered) {
      target = a;
      break;
    }
  }
  // An empty id means that no artifact offered the action, and the rest would test nothing.
  ASSERT_FALSE(target.id.isEmpty());
  dialogs.pickNext(makeFile(QStringLiteral("new.txt"), QByteArray("new content")));
  int finished = 0;
  QObject::connect(page, &StoragePage::actionFinished, page, [&] { ++finished; });
  page->runAction(StorageArtifactAction::replace, target);
  ASSERT_TRUE(test::waitUntil([&] { return finished == 1; }, 15000));
  // The new file is only 11 bytes, far from needing a session for its size, so it is the
  // replacement that calls for one; the plain upload route stays unused.
  EXPECT_EQ(countOf("POST", QStringLiteral("/api/artifacts/upload-sessions")), 1);
  EXPECT_EQ(countOf("POST", QStringLiteral("/api/artifacts/uploads")), 0);
  EXPECT_EQ(toastText(), QStringLiteral("Replacement uploaded. The new version is processing."));
  EXPECT_FALSE(page->state().uploading);
  // The progress value is cleared at the end, so its mere presence can stand for a replacement in
  // progress.
  EXPECT_FALSE(page->state().replaceProgress.has_value());
}

TEST_F(StorageUploadsTest, AFailedReplacementIsShownByTheAction) {
  openUploads();
  StorageArtifact target;
  for (const StorageArtifact& a : page->state().artifacts) {
    if (a.permissions.manage) {
      target = a;
      break;
    }
  }
  ASSERT_FALSE(target.id.isEmpty());
  // The refusal comes when the session is created, before any content is sent, and its error code
  // selects the specific message expected below.
  server().injectFault("POST", QStringLiteral("/api/artifacts/upload-sessions"),
                       StandInFault::httpError(409, StandInJson{{"error", "artifact_replacement_kind_mismatch"}}));
  dialogs.pickNext(makeFile(QStringLiteral("new.txt"), QByteArray("new content")));
  int finished = 0;
  QObject::connect(page, &StoragePage::actionFinished, page, [&] { ++finished; });
  page->runAction(StorageArtifactAction::replace, target);
  ASSERT_TRUE(test::waitUntil([&] { return finished == 1; }, 15000));
  EXPECT_EQ(toastText(), QStringLiteral("The replacement file must match the current artifact type."));
  EXPECT_FALSE(page->state().uploading);
  // Failure has to clear the progress just as success does, or the page would go on showing a
  // replacement that has ended.
  EXPECT_FALSE(page->state().replaceProgress.has_value());
}

}  // namespace
}  // namespace vorlix

namespace vorlix {
namespace {

// A row draws its status: the alert for a failed upload, the clock of a scan while pending, a bar
// only while the bytes move; its second line reads the size and the status. While another
// file's progress ticks, the failed row stays the same widget and a click on its remove lands.
TEST_F(StorageUploadsTest, EachRowDrawsItsStatusAndAFailedRowOutlivesAnotherUploadsTicks) {
  openUploads();
  const auto rowOf = [&](const QString& name) -> QWidget* {
    for (QWidget* row : window->findChildren<QWidget*>(QStringLiteral("storage-upload-row"))) {
      if (row->isVisibleTo(window.get()) && row->property("uploadName").toString() == name) return row;
    }
    return nullptr;
  };
  // Compares the row's pixels with a freshly drawn icon of 20 by 20, so a right glyph in the wrong
  // colour fails as well.
  const auto drawsGlyph = [](QWidget* row, char32_t glyph, const QColor& tone) {
    auto* icon = row->findChild<QLabel*>(QStringLiteral("storage-upload-icon"));
    return icon && icon->pixmap().toImage() == AppIcon::icon(glyph, tone).pixmap(20, 20).toImage();
  };
  const ColorRoles& c = themeOf(page).colors;
  upload({makeFile(QStringLiteral("empty.txt"), QByteArray())});
  ASSERT_TRUE(uploadEnded());
  // The guarded pointer turns null if the row is deleted. A plain pointer could by chance equal a
  // new row made at the same address.
  QPointer<QWidget> failed(rowOf(QStringLiteral("empty.txt")));
  ASSERT_TRUE(failed);
  EXPECT_TRUE(drawsGlyph(failed, 57747, c.error));
  // The separator belongs to the size label, and the status label continues the line after it.
  EXPECT_EQ(failed->findChild<QLabel*>(QStringLiteral("storage-upload-size"))->text(), QStringLiteral("0 B · "));
  EXPECT_FALSE(failed->findChild<QWidget*>(QStringLiteral("storage-upload-progress"))->isVisibleTo(window.get()));

  // A slow second upload ticks while the failed row stays.
  storage().scanPendingReads = 1000;
  // The delay holds the file in its uploading state long enough to examine the row before it turns
  // pending.
  server().injectFault("POST", QStringLiteral("/api/artifacts/uploads"), StandInFault::delay(600, 1));
  upload({makeFile(QStringLiteral("slow.txt"), QByteArray(4096, 's'))});
  ASSERT_TRUE(test::waitUntil([&] {
    QWidget* row = rowOf(QStringLiteral("slow.txt"));
    return row && row->property("uploadStatus").toString() == QLatin1String("uploading");
  }));
  QWidget* moving = rowOf(QStringLiteral("slow.txt"));
  EXPECT_TRUE(moving->findChild<QWidget*>(QStringLiteral("storage-upload-progress"))->isVisibleTo(window.get()));
  EXPECT_TRUE(drawsGlyph(moving, 57758, c.primary));
  EXPECT_EQ(moving->findChild<QLabel*>(QStringLiteral("storage-upload-size"))->text(), QStringLiteral("4.0 KB · "));
  ASSERT_TRUE(test::waitUntil([&] {
    QWidget* row = rowOf(QStringLiteral("slow.txt"));
    return row && row->property("uploadStatus").toString() == QLatin1String("pending");
  }, 15000));
  // The row is looked up again, because only the failed row is required to remain the same widget.
  QWidget* pending = rowOf(QStringLiteral("slow.txt"));
  EXPECT_TRUE(drawsGlyph(pending, 57610, c.onSurfaceVariant));
  EXPECT_FALSE(pending->findChild<QWidget*>(QStringLiteral("storage-upload-progress"))->isVisibleTo(window.get()));
  // Null is ruled out first, so the comparison below cannot pass by two missing rows being equal.
  ASSERT_FALSE(failed.isNull());
  EXPECT_EQ(rowOf(QStringLiteral("empty.txt")), failed.data()) << "the failed row was remade";

  QToolButton* remove = removeButtonOf(QStringLiteral("empty.txt"));
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->toolTip(), QStringLiteral("Remove upload"));
  click(remove);
  ASSERT_TRUE(test::waitUntil([&] { return rowOf(QStringLiteral("empty.txt")) == nullptr; }));
  EXPECT_NE(rowOf(QStringLiteral("slow.txt")), nullptr);
}

// One row per upload status, as the server's sessions list them in the Uploads view: each draws
// its status's glyph, reads "size · status label" on its second line and shows a bar only while
// bytes move or the server works on them. While a session upload's parts tick (and the view's
// status poll keeps answering), the failed row stays the same widget and its remove lands.
TEST_F(StorageUploadsTest, EveryStatusDrawsItsRowAndAFailedRowTakesAClickWhileAnotherFileTicks) {
  struct Case {
    const char* status;
    qint64 bytes;
    char32_t glyph;
    const char* secondLine;
    bool bar;
  };
  // Sizes show one decimal for the single-digit values and none for 16: 4096 reads 4.0 KB, 16384
  // reads 16 KB, and 3 * 1024 * 1024 reads 3.0 MB. Only uploading and processing show a bar.
  const Case cases[] = {
      {"queued", 2048, 57758, "2.0 KB · Queued", false},
      {"uploading", 4096, 57758, "4.0 KB · Upload", true},
      {"processing", 16384, 57610, "16 KB · Processing", true},
      {"pending", 3 * 1024 * 1024, 57610, "3.0 MB · Scanning", false},
      {"failed", 0, 57747, "0 B · Failed", false},
      {"rejected", 700, 57747, "700 B · Rejected", false},
  };
  // The demo's own sessions go first, so the view lists just the cases below, and this happens
  // before the page opens and loads them.
  demoStorage().sessions.clear();
  for (const Case& c : cases) {
    test::StandInUploadSession session;
    session.id = QStringLiteral("ups-") + QLatin1String(c.status);
    // The session is tied to the signed-in account, whose uploads the view shows.
    session.accountId = accountId;
    session.filename = QLatin1String(c.status) + QStringLiteral(".bin");
    session.bytes = c.bytes;
    session.status = QLatin1String(c.status);
    demoStorage().sessions.push_back(session);
  }
  openUploads();
  const auto rowOf = [&](const QString& name) -> QWidget* {
    for (QWidget* row : window->findChildren<QWidget*>(QStringLiteral("storage-upload-row"))) {
      if (row->isVisibleTo(window.get()) && row->property("uploadName").toString() == name) return row;
    }
    return nullptr;
  };
  click(find(QStringLiteral("storage-view-uploads")));
  // Waiting for a second status load means that the rows checked below have also come through at
  // least one refresh.
  ASSERT_TRUE(test::waitUntil([&] { return rowOf(QStringLiteral("rejected.bin")) && statusLoads >= 2; }));

  const ColorRoles& tones = themeOf(page).colors;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    QWidget* row = rowOf(QLatin1String(c.status) + QStringLiteral(".bin"));
    ASSERT_NE(row, nullptr);
    test::drive::comeToRest(row);
    auto* icon = row->findChild<QLabel*>(QStringLiteral("storage-upload-icon"));
    ASSERT_NE(icon, nullptr);
    // The colour follows the glyph, so statuses that share a glyph also share a tone.
    const QColor tone = c.glyph == 57747 ? tones.error : c.glyph == 57610 ? tones.onSurfaceVariant : tones.primary;
    EXPECT_EQ(icon->pixmap().toImage(), AppIcon::icon(c.glyph, tone).pixmap(20, 20).toImage());
    // The second line as drawn, left to right.
    const QString second = row->findChild<QLabel*>(QStringLiteral("storage-upload-size"))->text() +
                           row->findChild<QLabel*>(QStringLiteral("storage-upload-status"))->text();
    EXPECT_EQ(second, QString::fromUtf8(c.secondLine));
    EXPECT_EQ(row->findChild<QWidget*>(QStringLiteral("storage-upload-progress"))->isVisibleTo(window.get()), c.bar);
  }

  // A file of eight slow parts ticks while the failed row waits for its click.
  storage().partSize = StorageService::kSingleUploadLimit / 8 + 1;
  // Given without a count, the delay holds for every part, which keeps the upload running through
  // the checks and the click below.
  server().injectFault("POST", QStringLiteral("/api/artifacts/upload-sessions/{sid}/parts"), StandInFault::delay(400));
  QPointer<QWidget> failed(rowOf(QStringLiteral("failed.bin")));
  ASSERT_TRUE(failed);
  upload({makeFile(QStringLiteral("big.bin"), qint64(StorageService::kSingleUploadLimit) + 10)});
  // Distinct progress values in thousandths, so 0.125 is kept as 125. Three different ones prove
  // that the bar moved at least twice while the failed row was on screen.
  QSet<int> ticks;
  const int loadsBefore = statusLoads;
  ASSERT_TRUE(test::waitUntil([&] {
    for (const StorageUploadQueueItem& item : page->state().uploadQueue) {
      if (item.name == QLatin1String("big.bin") && item.status == QLatin1String("uploading")) ticks.insert(int(item.progress * 1000));
    }
    return ticks.size() >= 3 && statusLoads > loadsBefore;
  }, 10000));
  EXPECT_EQ(rowOf(QStringLiteral("failed.bin")), failed.data()) << "the failed row was remade";
  QToolButton* remove = removeButtonOf(QStringLiteral("failed.bin"));
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->toolTip(), QStringLiteral("Remove upload"));
  EXPECT_EQ(remove->accessibleName(), QStringLiteral("Remove upload"));
  click(remove);
  ASSERT_TRUE(test::waitUntil([&] { return rowOf(QStringLiteral("failed.bin")) == nullptr; }));
  // This row came from a server session, so its removal has to reach the server, and a single
  // click must send a single request.
  EXPECT_EQ(countOf("DELETE", QStringLiteral("/api/artifacts/upload-sessions/ups-failed")), 1);
  // Guards the test's own premise: had the upload already finished, the click would not have
  // competed with progress updates.
  EXPECT_TRUE(page->state().uploading) << "the click was meant to land while the parts still ticked";
  for (const Case& c : cases) {
    if (QLatin1String(c.status) == QLatin1String("failed")) continue;
    EXPECT_NE(rowOf(QLatin1String(c.status) + QStringLiteral(".bin")), nullptr) << c.status;
  }
  // Lets the delayed parts finish before the fixture is taken down.
  ASSERT_TRUE(uploadEnded());
}

// The refresh storm on the page: the driver types into the search field while a session upload's
// parts tick, the Uploads view's status poll answers (run short here; the page's own default is
// 5 s) and F5 reloads everything; a failed row's remove is pressed meanwhile. In light English,
// and in dark Chinese reached by live switches.
class StorageUploadsStormTest : public StorageUploadsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StorageUploadsStormTest, TheSearchFieldComesThroughTheStormWhileAnUploadProgressesAndThePollRuns) {
  // The failed session supplies the row whose button is pressed, and the pending one gives the
  // Uploads view a reason to keep polling.
  for (const char* status : {"pending", "failed"}) {
    test::StandInUploadSession session;
    session.id = QStringLiteral("ups-") + QLatin1String(status);
    session.accountId = accountId;
    session.filename = QLatin1String(status) + QStringLiteral(".bin");
    session.bytes = 4096;
    session.status = QLatin1String(status);
    demoStorage().sessions.push_back(session);
  }
  openUploads();
  if (GetParam()) {
    theme->setBrightness(Brightness::dark);
    window->findChild<AppStringsScope*>()->setStrings(chineseStrings);
    QCoreApplication::processEvents();
    // The storm should not start amid the language switch, so the test waits until the page's
    // description shows the new text.
    ASSERT_TRUE(test::waitUntil([&] { return label("storage-description") == QStringLiteral("统一管理生成产物、上传文件、代码、媒体和共享内容。"); }));
  }
  click(find(QStringLiteral("storage-view-uploads")));
  ASSERT_TRUE(test::waitUntil([&] { return removeButtonOf(QStringLiteral("failed.bin")) && statusLoads >= 2 && !page->state().loading; }));
  storage().partSize = StorageService::kSingleUploadLimit / 8 + 1;
  server().injectFault("POST", QStringLiteral("/api/artifacts/upload-sessions/{sid}/parts"), StandInFault::delay(500));
  upload({makeFile(QStringLiteral("big.bin"), qint64(StorageService::kSingleUploadLimit) + 10)});
  const auto progress = [&] {
    for (const StorageUploadQueueItem& item : page->state().uploadQueue) {
      if (item.name == QLatin1String("big.bin")) return item.progress;
    }
    // A missing item gives -1, which can pass neither the wait for progress above zero nor the
    // later check for growth.
    return -1.0;
  };
  // The storm starts only once the first progress has arrived, so the updates are known to be
  // flowing.
  ASSERT_TRUE(test::waitUntil([&] { return progress() > 0.0; }, 10000));

  const double progressBefore = progress();
  const int loadsBefore = statusLoads;
  test::RefreshStorm storm;
  storm.field = find<QLineEdit>(QStringLiteral("storage-search"));
  ASSERT_NE(storm.field, nullptr);
  storm.mainArea = find<QScrollArea>(QStringLiteral("storage-scroll"));
  storm.refresh = [] { test::drive::key(Qt::Key_F5); };
  // Given as a lookup and not a fixed pointer, so the driver can ask for the button as it is at
  // that moment.
  storm.button = [&]() -> QWidget* { return removeButtonOf(QStringLiteral("failed.bin")); };
  // The press counts as landed when the server has received the removal, not merely when a click
  // was sent.
  storm.buttonLanded = [&] { return countOf("DELETE", QStringLiteral("/api/artifacts/upload-sessions/ups-failed")) == 1; };
  // The driver returns its complaints as a list, and comparing with an empty one prints them all
  // on failure.
  EXPECT_EQ(test::runRefreshStorm(storm), QStringList{});
  // The storm met the ticks and the poll it was meant to meet.
  EXPECT_GT(progress(), progressBefore);
  EXPECT_GT(statusLoads, loadsBefore);
  // Still uploading here means that the whole storm ran alongside the transfer; shorter part
  // delays could make this fail.
  EXPECT_TRUE(page->state().uploading);
  ASSERT_TRUE(uploadEnded());
}

// Bool() supplies false and true, and the generator turns them into readable test names in place
// of numbers.
INSTANTIATE_TEST_SUITE_P(Ways, StorageUploadsStormTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "DarkChinese" : "LightEnglish"; });

}  // namespace
}  // namespace vorlix
