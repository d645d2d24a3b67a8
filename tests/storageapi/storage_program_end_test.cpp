// Storage transfers that are under way when the program ends: an open upload session is
// cancelled on the platform, and a download leaves no unfinished file where the user saves it
// while the cache keeps what arrived (its part, which a later download resumes).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

#include "app/core/async/outside_work.h"
#include "app/platform/system/child_processes.h"
#include "host/orderly_end.h"
#include "tests/storageapi/storage_test_support.h"

namespace vorlix {
namespace {

using test::StandInFault;
using test::StandInRequest;

const QString kSessions = QStringLiteral("/api/artifacts/upload-sessions");

struct Outcome {
  bool done = false;
  std::exception_ptr error;
};

template <typename T>
std::shared_ptr<Outcome> startTask(QCoro::Task<T> task) {
  auto outcome = std::make_shared<Outcome>();
  [](QCoro::Task<T> t, std::shared_ptr<Outcome> out) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (...) {
      out->error = std::current_exception();
    }
    out->done = true;
  }(std::move(task), outcome);
  return outcome;
}

class StorageProgramEndTest : public test::StorageFixture {
 protected:
  // The program's end is the process's: each test leaves it as it found it.
  void TearDown() override {
    setChildProcessesEnding(false);
    test::StorageFixture::TearDown();
  }

  QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  }
};

TEST_F(StorageProgramEndTest, AnUploadSessionOpenAtTheEndIsCancelledOnThePlatform) {
  OutsideWork work;
  service->setOutsideWork(&work);
  storage().partSize = 4;
  const QString path = makeFile(QStringLiteral("notes"), QByteArray("ABCDEFGHI"));
  // The first part takes its time: the end comes while it is sent.
  server().injectFault("POST", kSessions + QStringLiteral("/{sid}/parts"), StandInFault::delay(3000, 1));
  const size_t seeded = demoStorage().sessions.size();
  const size_t versions = demoStorage().artifact(QStringLiteral("demo-art-27"))->versions.size();
  const std::shared_ptr<Outcome> upload = startTask(service->uploadFile(path, {}, QStringLiteral("demo-art-27")));
  const bool open = test::waitUntil([&] { return work.unfinished() == QStringList{QStringLiteral("upload session")}; }, 10000);
  EXPECT_TRUE(open);
  if (open && demoStorage().sessions.size() == seeded + 1) {
    const QString sessionId = demoStorage().sessions.back().id;
    const QString sessionPath = kSessions + QLatin1Char('/') + sessionId;
    EXPECT_EQ(countOf("DELETE", sessionPath), 0);

    const SharedFuture<void> ended = work.endAll();
    EXPECT_TRUE(test::waitUntil([&] { return ended.isFinished(); }, 10000));
    // Cancelled by the end itself, while the part was still under way.
    EXPECT_FALSE(upload->done);
    EXPECT_EQ(countOf("DELETE", sessionPath), 1);
    EXPECT_EQ(demoStorage().session(sessionId)->status, QStringLiteral("canceled"));
    EXPECT_TRUE(work.unfinished().isEmpty());
  } else {
    ADD_FAILURE() << "no new session: " << demoStorage().sessions.size() << " of " << seeded;
  }

  // What the upload sends after that is refused: it fails, and the artifact has no new version.
  ASSERT_TRUE(test::waitUntil([&] { return upload->done; }, 15000));
  EXPECT_TRUE(upload->error);
  EXPECT_EQ(demoStorage().artifact(QStringLiteral("demo-art-27"))->versions.size(), versions);
}

TEST_F(StorageProgramEndTest, AnUploadThatEndedByItselfIsNotCancelledAtTheEnd) {
  OutsideWork work;
  service->setOutsideWork(&work);
  storage().partSize = 4;
  const QString path = makeFile(QStringLiteral("notes"), QByteArray("ABCDEFGHI"));
  const StorageUploadResult result = test::await(service->uploadFile(path, {}, QStringLiteral("demo-art-27")));
  ASSERT_TRUE(result.sessionId);
  EXPECT_TRUE(work.unfinished().isEmpty());
  const SharedFuture<void> ended = work.endAll();
  EXPECT_TRUE(ended.isFinished());
  EXPECT_EQ(countOf("DELETE", kSessions + QLatin1Char('/') + *result.sessionId), 0);
}

TEST_F(StorageProgramEndTest, ADownloadAtTheEndLeavesNoUnfinishedFileWhereItSavesAndKeepsTheCachesPart) {
  const QString artifactId = QStringLiteral("demo-art-17");
  QByteArray content(512 * 1024, Qt::Uninitialized);
  for (qsizetype i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  demoStorage().artifact(artifactId)->versions.back().content = content;
  const StorageArtifact video = test::await(service->loadArtifact(artifactId));
  const QString contentPath = QStringLiteral("/api/artifacts/demo-art-17/content");

  // The body stops after its first 200 KiB and the connection stays open.
  StandInFault stall;
  stall.stallAfterBytes = 200 * 1024;
  stall.times = 1;
  server().injectFault("GET", contentPath, stall);
  const QString saveFolder = files.filePath(QStringLiteral("Downloads"));
  const QString target = saveFolder + QStringLiteral("/clip.mp4");
  const QString parts = cache.folderPath();
  const std::shared_ptr<Outcome> download = startTask(service->downloadContentToFile(video, target));
  const auto arrived = [&](const QString& folder, const QString& suffix) {
    for (const QString& name : entriesOf(folder)) {
      if (name.endsWith(suffix) && QFileInfo(folder + QLatin1Char('/') + name).size() > 0) return true;
    }
    return false;
  };
  if (!test::waitUntil([&] { return arrived(saveFolder, QStringLiteral(".tmp")) && arrived(parts, QStringLiteral(".part")); }, 10000)) {
    server().dropAllConnections();
    test::waitUntil([&] { return download->done; }, 10000);
    FAIL() << entriesOf(saveFolder).join(QLatin1Char(' ')).toStdString() << " / "
           << entriesOf(parts).join(QLatin1Char(' ')).toStdString();
  }

  const OrderlyEndOutcome end = endOutsideWork(nullptr, std::chrono::milliseconds(1000));
  EXPECT_FALSE(download->done);
  EXPECT_EQ(end.removedPartials, 1);
  // Nothing unfinished where the user saves it; what arrived stays in the cache to resume.
  EXPECT_TRUE(entriesOf(saveFolder).isEmpty()) << entriesOf(saveFolder).join(QLatin1Char(' ')).toStdString();
  EXPECT_TRUE(arrived(parts, QStringLiteral(".part"))) << entriesOf(parts).join(QLatin1Char(' ')).toStdString();

  // Its description (written off the UI thread as the body arrives) lands beside it.
  const auto described = [&] {
    for (const QString& name : entriesOf(parts)) {
      if (name.endsWith(QStringLiteral(".media.json"))) return true;
    }
    return false;
  };
  EXPECT_TRUE(test::waitUntil(described, 5000))
      << "the part keeps what a resume needs: " << entriesOf(parts).join(QLatin1Char(' ')).toStdString();

  // The download, never resumed in a real end, is let go of before the fixture goes; the
  // next download of the artifact is whole.
  server().dropAllConnections();
  ASSERT_TRUE(test::waitUntil([&] { return download->done; }, 10000));
  EXPECT_TRUE(download->error);
  const QString again = saveFolder + QStringLiteral("/clip again.mp4");
  test::await(service->downloadContentToFile(video, again), 30000);
  QFile saved(again);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), content);
}

}  // namespace
}  // namespace vorlix
