// The resumable media cache behind ApiClient::downloadCachedToFile, over real HTTP.
#include <QDateTime>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/media/media_test_support.h"
#include "tests/support/undeletable_file.h"

namespace vorlix {
namespace {

using test::awaitFailure;
using test::formatFailure;
using test::mediaBytes;
using test::ProgressLog;
using test::readAll;
using test::StandInByteResource;
using test::StandInFault;
using test::StandInReply;
using test::StandInRequest;

const QString kClip = QStringLiteral("/media/clip.mp4");
const QDateTime kModified = QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30), Qt::UTC);

class MediaFileCacheTest : public test::MediaTest {
 protected:
  StandInByteResource clip(QByteArray data = mediaBytes(5000), QByteArray etag = "v1") {
    StandInByteResource resource;
    resource.data = std::move(data);
    resource.contentType = "video/mp4";
    resource.etag = std::move(etag);
    return resource;
  }

  QCoro::Task<void> download(const QString& save, HttpHeaders headers = {},
                             MediaProgressCallback progress = nullptr) {
    return api->downloadCachedToFile(kClip, save, QStringLiteral("clip"), std::move(headers), std::move(progress));
  }

  // Downloads the clip with the connection cut after `bytes`, leaving a part behind.
  void cutAt(qint64 bytes) {
    server.injectFault("GET", kClip, StandInFault::drop(bytes, 1));
    const ApiRequestException error = awaitFailure<ApiRequestException>(download(savePath("cut.mp4")));
    EXPECT_EQ(error.statusCode(), std::nullopt) << error.message().toStdString();
    ASSERT_EQ(QFileInfo(onlyCacheFile(".part")).size(), bytes);
  }

  QString metadataText() const { return QString::fromUtf8(readAll(onlyCacheFile(".json"))); }
};

// ---- the copy to the save path -----------------------------------------------------------

// Files in a folder, hidden ones included.
QStringList filesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

TEST_F(MediaFileCacheTest, TheSavedFileIsWrittenAsTheMediaArrivesAndAppearsOnlyWhenComplete) {
  const QByteArray data = mediaBytes(5000);
  server.resource(kClip, clip(data));
  StandInFault stall;
  stall.stallAfterBytes = 2000;
  stall.times = 1;
  server.injectFault("GET", kClip, stall);
  const QString target = root.filePath(QStringLiteral("saved/deeper/clip.mp4"));
  ProgressLog progress;
  auto running = api->downloadCachedToFile(kClip, target, QStringLiteral("clip"), {}, progress.callback());
  ASSERT_TRUE(test::waitUntil([&] { return progress.last().first == 2000; }));
  // Beside the target, as far as the download got (written by a thread of its own); the target
  // itself is not there yet.
  const QDir folder = QFileInfo(target).absoluteDir();
  QStringList beside;
  ASSERT_TRUE(test::waitUntil([&] {
    beside = filesIn(folder.path());
    return beside.size() == 1 && QFileInfo(folder.filePath(beside.first())).size() == 2000;
  })) << beside.join(' ').toStdString();
  EXPECT_TRUE(beside.first().startsWith(QStringLiteral("clip.mp4.")));
  EXPECT_FALSE(QFile::exists(target));

  // The connection goes: nothing is left at the save path, not even the folders made for it.
  server.dropAllConnections();
  awaitFailure<ApiRequestException>(std::move(running));
  EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("saved"))));
  EXPECT_EQ(QFileInfo(onlyCacheFile(".part")).size(), 2000);  // kept for a resume

  // The resumed download is copied at its end; a fresh one writes the copy as it goes.
  test::await(api->downloadCachedToFile(kClip, target, QStringLiteral("clip")));
  EXPECT_EQ(readAll(target), data);
  EXPECT_EQ(filesIn(QFileInfo(target).absolutePath()), QStringList{QStringLiteral("clip.mp4")});
  test::await(cache.clear());
  const QString other = root.filePath(QStringLiteral("saved/other.mp4"));
  test::await(api->downloadCachedToFile(kClip, other, QStringLiteral("clip")));
  EXPECT_EQ(readAll(other), data);
  EXPECT_EQ(filesIn(root.filePath(QStringLiteral("saved"))), QStringList{QStringLiteral("other.mp4")});
  // A file already at the save path is replaced.
  test::await(cache.clear());
  test::await(api->downloadCachedToFile(kClip, other, QStringLiteral("clip")));
  EXPECT_EQ(readAll(other), data);
  EXPECT_EQ(filesIn(root.filePath(QStringLiteral("saved"))), QStringList{QStringLiteral("other.mp4")});
}

// ---- resuming ----------------------------------------------------------------------------

TEST_F(MediaFileCacheTest, CutDownloadResumesWithRangeAndValidatorAndCompletesByteExact) {
  const QByteArray data = mediaBytes(5000);
  server.resource(kClip, clip(data));
  cutAt(1000);
  EXPECT_FALSE(QFile::exists(savePath("cut.mp4")));
  EXPECT_EQ(metadataText(), QStringLiteral(R"({"validator":"\"v1\"","total":5000})"));
  EXPECT_TRUE(cacheFiles(".media").isEmpty());

  ProgressLog progress;
  test::await(download(savePath("clip.mp4"), {}, progress.callback()));
  ASSERT_EQ(server.countOf("GET", kClip), 2);
  const StandInRequest resumed = server.requestsTo("GET", kClip).back();
  EXPECT_EQ(resumed.header("range"), "bytes=1000-");
  EXPECT_EQ(resumed.header("if-range"), "\"v1\"");
  EXPECT_EQ(resumed.header("accept-encoding"), "identity");
  EXPECT_EQ(resumed.header("authorization"), "Bearer token-1");
  EXPECT_EQ(readAll(savePath("clip.mp4")), data);

  EXPECT_EQ(progress.calls->front(), std::make_pair(qint64(1000), qint64(5000)));
  EXPECT_EQ(progress.last(), std::make_pair(qint64(5000), qint64(5000)));
  EXPECT_TRUE(cacheFiles(".part").isEmpty());
  EXPECT_EQ(readAll(onlyCacheFile(".media")), data);
  EXPECT_EQ(metadataText(), QStringLiteral(R"({"validator":"\"v1\"","total":5000})"));
  EXPECT_TRUE(cacheFiles(".tmp").isEmpty());
}

TEST_F(MediaFileCacheTest, OnlyStrongValidatorsResume) {
  const struct {
    const char* name;
    QByteArray etag;
    bool weak;
    bool lastModified;
    QByteArray ifRange;  // empty: the second request starts from 0 without a range
  } cases[] = {
      {"strong entity tag", "v1", false, true, "\"v1\""},
      {"weak tag falls back to the date", "v1", true, true, "Sun, 01 Mar 2026 10:20:30 GMT"},
      {"date only", "", false, true, "Sun, 01 Mar 2026 10:20:30 GMT"},
      {"weak tag alone", "v1", true, false, ""},
      {"no validator", "", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::await(cache.clear());
    server.clearRequests();
    const QByteArray data = mediaBytes(5000, 3);
    StandInByteResource resource = clip(data, c.etag);
    resource.weakEtag = c.weak;
    if (c.lastModified) resource.lastModified = kModified;
    server.resource(kClip, resource);
    cutAt(1000);

    test::await(download(savePath("clip.mp4")));
    const StandInRequest second = server.requestsTo("GET", kClip).back();
    EXPECT_EQ(second.header("if-range"), c.ifRange);
    EXPECT_EQ(second.header("range"), c.ifRange.isEmpty() ? QByteArray() : QByteArray("bytes=1000-"));
    EXPECT_EQ(readAll(savePath("clip.mp4")), data);
  }
}

TEST_F(MediaFileCacheTest, FullAnswerToAResumeRewritesFromTheStart) {
  server.resource(kClip, clip(mediaBytes(5000), "v1"));
  cutAt(1000);
  // The media changed meanwhile: the If-Range no longer matches and the server sends it whole.
  const QByteArray changed = mediaBytes(4200, 9);
  server.resource(kClip, clip(changed, "v2"));
  ProgressLog progress;
  test::await(download(savePath("clip.mp4"), {}, progress.callback()));
  EXPECT_EQ(server.requestsTo("GET", kClip).back().header("range"), "bytes=1000-");
  EXPECT_EQ(readAll(savePath("clip.mp4")), changed);
  EXPECT_EQ(metadataText(), QStringLiteral(R"({"validator":"\"v2\"","total":4200})"));
  EXPECT_EQ(progress.last(), std::make_pair(qint64(4200), qint64(4200)));
}

StandInReply partial(const QByteArray& data, qint64 first, qint64 last, qint64 size,
                     const QByteArray& etag = "\"v1\"") {
  StandInReply reply = StandInReply::bytes(data.mid(first, last - first + 1), "video/mp4", 206);
  reply.withHeader("Content-Range", "bytes " + QByteArray::number(first) + "-" + QByteArray::number(last) +
                                        "/" + QByteArray::number(size));
  reply.withHeader("ETag", etag);
  return reply;
}

StandInReply refused(qint64 size) {
  StandInReply reply = StandInReply::bytes({}, "video/mp4", 416);
  reply.withHeader("Content-Range", "bytes */" + QByteArray::number(size));
  return reply;
}

StandInReply whole(const QByteArray& data, const QByteArray& etag = "\"v1\"") {
  StandInReply reply = StandInReply::bytes(data, "video/mp4", 200);
  reply.withHeader("ETag", etag);
  return reply;
}

TEST_F(MediaFileCacheTest, UnusableRangeAnswersRestartOnceThenFail) {
  const QByteArray data = mediaBytes(5000);
  const struct {
    const char* name;
    std::vector<StandInReply> answers;  // to the resume, then to the restart
    bool completes;
  } cases[] = {
      {"206 starting elsewhere", {partial(data, 0, 4999, 5000), whole(data)}, true},
      {"206 of another total", {partial(data, 1000, 4999, 6000), whole(data)}, true},
      {"206 with a changed validator", {partial(data, 1000, 4999, 5000, "\"v2\""), whole(data)}, true},
      {"206 ending past the total", {partial(data, 1000, 5000, 5000), whole(data)}, true},
      {"416", {refused(5000), whole(data)}, true},
      {"416 twice", {refused(5000), refused(5000)}, false},
      {"416 then a 206 starting elsewhere", {refused(5000), partial(data, 10, 4999, 5000)}, false},
      {"206 starting elsewhere twice", {partial(data, 0, 4999, 5000), partial(data, 10, 4999, 5000)}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::await(cache.clear());
    server.clearRequests();
    server.resource(kClip, clip(data));
    cutAt(1000);
    server.replySequence("GET", kClip, c.answers);

    if (c.completes) {
      test::await(download(savePath("clip.mp4")));
      EXPECT_EQ(readAll(savePath("clip.mp4")), data);
    } else {
      EXPECT_EQ(formatFailure(download(savePath("clip.mp4"))), "media_download_range_invalid");
      EXPECT_TRUE(cacheFiles(".part").isEmpty());
      EXPECT_TRUE(cacheFiles(".json").isEmpty());
    }
    const auto requests = server.requestsTo("GET", kClip);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].header("range"), "bytes=1000-");
    EXPECT_FALSE(requests[2].hasHeader("range"));
    EXPECT_FALSE(requests[2].hasHeader("if-range"));
  }
}

TEST_F(MediaFileCacheTest, ShortPartialAnswerFailsIncompleteAndKeepsThePart) {
  const QByteArray data = mediaBytes(5000);
  server.resource(kClip, clip(data));
  cutAt(1000);
  server.reply("GET", kClip, partial(data, 1000, 1999, 5000));
  EXPECT_EQ(formatFailure(download(savePath("clip.mp4"))), "media_download_incomplete");
  EXPECT_FALSE(QFile::exists(savePath("clip.mp4")));
  EXPECT_EQ(readAll(onlyCacheFile(".part")), data.left(2000));
  EXPECT_EQ(metadataText(), QStringLiteral(R"({"validator":"\"v1\"","total":5000})"));

  // The next call goes on from there.
  server.resource(kClip, clip(data));
  test::await(download(savePath("clip.mp4")));
  EXPECT_EQ(server.requestsTo("GET", kClip).back().header("range"), "bytes=2000-");
  EXPECT_EQ(readAll(savePath("clip.mp4")), data);
}

TEST_F(MediaFileCacheTest, ReceiveTimeOutKeepsThePartForAResume) {
  api = makeClient({2000, 40, 200});
  const QByteArray data = mediaBytes(5000);
  server.resource(kClip, clip(data));
  server.injectFault("GET", kClip, [] {
    StandInFault fault;
    fault.stallAfterBytes = 1500;
    fault.times = 1;
    return fault;
  }());
  const ApiRequestException error = awaitFailure<ApiRequestException>(download(savePath("clip.mp4")));
  EXPECT_EQ(error.message(), "Connection timed out");
  EXPECT_EQ(error.cause()->kind(), TransportFailureKind::receiveTimeout);
  EXPECT_EQ(QFileInfo(onlyCacheFile(".part")).size(), 1500);
  test::await(download(savePath("clip.mp4")));
  EXPECT_EQ(server.requestsTo("GET", kClip).back().header("range"), "bytes=1500-");
  EXPECT_EQ(readAll(savePath("clip.mp4")), data);
}

// ---- answers that cannot be used ---------------------------------------------------------

TEST_F(MediaFileCacheTest, BodiesOfUnknownOrWrongLength) {
  const QByteArray data = mediaBytes(3000);
  std::vector<test::StandInChunk> pieces{{0, data.left(1000)}, {20, data.mid(1000)}};

  // Without a length, whatever arrives is the media, and its length the total.
  server.reply("GET", kClip, StandInReply::chunked(pieces, 200, "video/mp4").withHeader("ETag", "\"c\""));
  ProgressLog progress;
  test::await(download(savePath("a.mp4"), {}, progress.callback()));
  EXPECT_EQ(readAll(savePath("a.mp4")), data);
  EXPECT_EQ(progress.calls->front(), std::make_pair(qint64(0), qint64(-1)));
  EXPECT_EQ(progress.last(), std::make_pair(qint64(3000), qint64(-1)));
  EXPECT_EQ(metadataText(), QStringLiteral(R"({"validator":"\"c\"","total":3000})"));

  const struct {
    const char* name;
    StandInReply reply;
  } empties[] = {
      {"empty 200", StandInReply::bytes({}, "video/mp4", 200)},
      {"empty chunked 200", StandInReply::chunked({}, 200, "video/mp4")},
  };
  for (const auto& c : empties) {
    SCOPED_TRACE(c.name);
    test::await(cache.clear());
    server.reply("GET", kClip, c.reply);
    EXPECT_EQ(formatFailure(download(savePath("b.mp4"))), "media_download_incomplete");
  }
}

TEST_F(MediaFileCacheTest, RepeatedValidatorOrRangeFieldsFailTheDownload) {
  const QByteArray data = mediaBytes(2000);
  const struct {
    const char* name;
    QByteArray field;
    QByteArray first;
    QByteArray second;
    int status;
  } cases[] = {
      {"two entity tags", "ETag", "\"a\"", "\"b\"", 200},
      {"two weak entity tags", "ETag", "W/\"a\"", "W/\"b\"", 200},
      {"two dates", "Last-Modified", "Sun, 01 Mar 2026 10:20:30 GMT", "Mon, 02 Mar 2026 10:20:30 GMT", 200},
      {"two ranges", "Content-Range", "bytes 0-1999/2000", "bytes 0-1999/2000", 206},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInReply reply = StandInReply::bytes(data, "video/mp4", c.status);
    reply.headers().add(c.field, c.first);
    reply.headers().add(c.field, c.second);
    server.reply("GET", kClip, reply);
    EXPECT_EQ(formatFailure(download(savePath("clip.mp4"))), "media_download_failed");
    EXPECT_FALSE(QFile::exists(savePath("clip.mp4")));
  }

  // A comma inside a quoted tag is part of the one tag.
  StandInReply single = StandInReply::bytes(data, "video/mp4", 200);
  single.withHeader("ETag", "\"a,b\"");
  server.reply("GET", kClip, single);
  test::await(download(savePath("clip.mp4")));
  EXPECT_EQ(metadataText(), QStringLiteral(R"({"validator":"\"a,b\"","total":2000})"));
}

TEST_F(MediaFileCacheTest, StatusesOutsideTheCacheRulesFailAsResponses) {
  server.reply("GET", kClip, StandInReply::error(412, QStringLiteral("precondition_failed"), QStringLiteral("Changed")));
  const ApiRequestException error = awaitFailure<ApiRequestException>(download(savePath("clip.mp4")));
  EXPECT_EQ(error.statusCode(), 412);
  EXPECT_EQ(error.message(), "Changed");
  EXPECT_TRUE(QDir(cache.folderPath()).entryList(QDir::Files).isEmpty());

  server.reply("GET", kClip, StandInReply::error(404, QStringLiteral("not_found")));
  EXPECT_EQ(awaitFailure<ApiRequestException>(download(savePath("clip.mp4"))).statusCode(), 404);
}

TEST_F(MediaFileCacheTest, DownloaderContractFailures) {
  // Used directly, the cache maps what a downloader hands it.
  MediaDownloader bodiless = [](HttpHeaders, CancelToken) -> QCoro::Task<HttpResponse> {
    HttpResponse response;
    response.statusCode = 200;
    co_return response;
  };
  EXPECT_EQ(formatFailure(cache.getFile(QStringLiteral("k1"), bodiless)), "media_download_empty");

  // A downloader that lets any status through: the body is drained, the download fails.
  server.reply("GET", kClip, StandInReply::error(500, QStringLiteral("boom")));
  HttpTransport transport;
  const QUrl url = server.url(kClip);
  MediaDownloader lenient = [&transport, url](HttpHeaders headers, CancelToken token) {
    HttpRequest request;
    request.url = url;
    request.headers = std::move(headers);
    request.responseType = ResponseType::stream;
    request.cancelToken = std::move(token);
    request.acceptStatus = [](int) { return true; };
    return transport.send(std::move(request));
  };
  EXPECT_EQ(formatFailure(cache.getFile(QStringLiteral("k2"), lenient)), "media_download_failed");
}

// ---- complete entries --------------------------------------------------------------------

TEST_F(MediaFileCacheTest, CompleteEntryIsCopiedWithoutARequest) {
  const QByteArray data = mediaBytes(5000);
  server.resource(kClip, clip(data));
  test::await(download(savePath("first.mp4")));
  ASSERT_EQ(server.countOf("GET", kClip), 1);

  ProgressLog progress;
  const QString nested = root.filePath(QStringLiteral("new/folders/second.mp4"));
  test::writeAll(savePath("first.mp4"), "old content");
  test::await(api->downloadCachedToFile(kClip, nested, QStringLiteral("clip"), {}, progress.callback()));
  test::await(download(savePath("first.mp4")));
  EXPECT_EQ(server.countOf("GET", kClip), 1);
  EXPECT_EQ(readAll(nested), data);
  EXPECT_EQ(readAll(savePath("first.mp4")), data);  // replaced
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress.last(), std::make_pair(qint64(5000), qint64(5000)));
  EXPECT_EQ(test::await(cache.sizeInBytes()), 5000 + QFileInfo(onlyCacheFile(".json")).size());
}

TEST_F(MediaFileCacheTest, InvalidMetadataOrWrongTotalDownloadsAgain) {
  const QByteArray data = mediaBytes(5000);
  server.resource(kClip, clip(data));
  const char* metadata[] = {
      "not json", "[5000]", R"({"validator":"\"v1\"","total":4999})",
      R"({"validator":"\"v1\"","total":"5000"})", R"({"validator":7,"total":5000})",
      R"({"validator":"\"v1\"","total":5000.0})",
  };
  for (const char* text : metadata) {
    SCOPED_TRACE(text);
    test::await(cache.clear());
    server.clearRequests();
    test::await(download(savePath("clip.mp4")));
    ASSERT_TRUE(test::writeAll(onlyCacheFile(".json"), text));
    // Not complete for playback either: the access check goes out.
    const MediaPlaybackSource source = test::await(api->mediaPlayback(kClip, QStringLiteral("clip")));
    EXPECT_FALSE(source.file);
    test::writeAll(savePath("clip.mp4"), "stale");
    test::await(download(savePath("clip.mp4")));
    EXPECT_EQ(server.countOf("GET", kClip), 3);
    EXPECT_FALSE(server.requestsTo("GET", kClip).back().hasHeader("range"));
    EXPECT_EQ(readAll(savePath("clip.mp4")), data);
  }
}

TEST_F(MediaFileCacheTest, KeyTakesTheAccountAndTheCallersOrganisation) {
  server.resource(kClip, clip());
  test::await(download(savePath("a.mp4"), {{"x-org-id", "org-a"}}));
  test::await(download(savePath("a.mp4"), {{"x-org-id", "org-a"}}));
  EXPECT_EQ(server.countOf("GET", kClip), 1);
  test::await(download(savePath("b.mp4"), {{"x-org-id", "org-b"}}));
  EXPECT_EQ(server.countOf("GET", kClip), 2);
  EXPECT_EQ(server.requestsTo("GET", kClip).back().header("x-org-id"), "org-b");
  test::await(download(savePath("c.mp4")));
  EXPECT_EQ(server.countOf("GET", kClip), 3);
  session.user = QStringLiteral("user-2");
  test::await(download(savePath("c.mp4")));
  EXPECT_EQ(server.countOf("GET", kClip), 4);
  EXPECT_EQ(cacheFiles(".media").size(), 4);
  // A different cache-key part tells versions of one URL apart.
  test::await(api->downloadCachedToFile(kClip, savePath("d.mp4"), QStringLiteral("v2")));
  EXPECT_EQ(server.countOf("GET", kClip), 5);
}

// ---- sharing, clearing and the session ---------------------------------------------------

TEST_F(MediaFileCacheTest, ConcurrentCallsForOneKeyShareOneDownload) {
  const QByteArray data = mediaBytes(5000);
  server.resource(kClip, clip(data));
  server.injectFault("GET", kClip, StandInFault::delay(200, 1));
  ProgressLog first;
  ProgressLog second;
  auto a = download(savePath("a.mp4"), {}, first.callback());
  auto b = download(savePath("b.mp4"), {}, second.callback());
  test::await(std::move(a));
  test::await(std::move(b));
  EXPECT_EQ(server.countOf("GET", kClip), 1);
  EXPECT_EQ(readAll(savePath("a.mp4")), data);
  EXPECT_EQ(readAll(savePath("b.mp4")), data);
  EXPECT_GE(first.size(), 2u);
  EXPECT_EQ(second.size(), 0u);
}

TEST_F(MediaFileCacheTest, ClearCancelsRunningDownloadsAndRemovesTheFolder) {
  const QByteArray data = mediaBytes(5000);
  const struct {
    const char* name;
    StandInFault fault;
    bool bodyStarted;
  } cases[] = {
      {"while the body is stored", [] { StandInFault f; f.stallAfterBytes = 1000; f.times = 1; return f; }(), true},
      {"while the request is made", StandInFault::delay(3000, 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.resource(kClip, clip(data));
    server.injectFault("GET", kClip, c.fault);
    ProgressLog progress;
    auto running = download(savePath("clip.mp4"), {}, progress.callback());
    if (c.bodyStarted) {
      ASSERT_TRUE(test::waitUntil([&] { return progress.last().first == 1000; }));
    } else {
      ASSERT_TRUE(server.waitForRequests("GET", kClip));
    }
    ASSERT_TRUE(QDir(cache.folderPath()).exists());
    test::await(cache.clear());
    EXPECT_FALSE(QDir(cache.folderPath()).exists());

    const ApiRequestException error = awaitFailure<ApiRequestException>(std::move(running));
    EXPECT_TRUE(error.isCancellation());
    ASSERT_TRUE(error.cause());
    EXPECT_EQ(error.cause()->cancelReason(), "cache_cleared");
    EXPECT_FALSE(QFile::exists(savePath("clip.mp4")));
    server.clearFaults();
    server.clearRequests();
  }
}

TEST_F(MediaFileCacheTest, AClearThatCannotDeleteEverythingFailsForEveryCaller) {
  const QByteArray data = mediaBytes(3000);
  server.resource(kClip, clip(data));
  test::await(download(savePath("clip.mp4")));
  {
    test::UndeletableFile stuck(cache.folderPath());
    ASSERT_TRUE(stuck.planted());
    auto first = cache.clear();
    auto joined = cache.clear();  // a second caller learns it as well
    EXPECT_THROW(test::await(std::move(first)), std::runtime_error);
    EXPECT_THROW(test::await(std::move(joined)), std::runtime_error);
    EXPECT_TRUE(cacheFiles(".media").isEmpty());  // what could go, went
  }
  test::await(cache.clear());
  EXPECT_FALSE(QDir(cache.folderPath()).exists());
  // The cache works on after a failed clear.
  test::await(download(savePath("again.mp4")));
  EXPECT_EQ(readAll(savePath("again.mp4")), data);
}

QCoro::Task<void> clearAndMark(MediaFileCache* cache, bool* done) {
  co_await cache->clear();
  *done = true;
}

TEST_F(MediaFileCacheTest, DownloadRequestedDuringAClearStartsAfterIt) {
  const QByteArray data = mediaBytes(5000);
  server.resource(kClip, clip(data));
  StandInFault stall;
  stall.stallAfterBytes = 1000;
  stall.times = 1;
  server.injectFault("GET", kClip, stall);
  ProgressLog progress;
  auto running = download(savePath("a.mp4"), {}, progress.callback());
  ASSERT_TRUE(test::waitUntil([&] { return progress.last().first == 1000; }));

  bool cleared = false;
  std::vector<bool> clearedAtRequest;
  server.route("GET", kClip, [&, resource = clip(data)](const StandInRequest& request) {
    clearedAtRequest.push_back(cleared);
    return resource.serve(request);
  });
  auto clearing = clearAndMark(&cache, &cleared);
  auto second = clearAndMark(&cache, &cleared);  // joins the running clear
  auto after = download(savePath("b.mp4"));
  test::await(std::move(clearing));
  test::await(std::move(second));
  awaitFailure<ApiRequestException>(std::move(running));
  test::await(std::move(after));
  EXPECT_EQ(clearedAtRequest, std::vector<bool>{true});
  EXPECT_EQ(readAll(savePath("b.mp4")), data);
  EXPECT_EQ(test::await(cache.sizeInBytes()), 5000 + QFileInfo(onlyCacheFile(".json")).size());
  test::await(cache.clear());
  EXPECT_EQ(test::await(cache.sizeInBytes()), 0);
}

TEST_F(MediaFileCacheTest, SignOutDuringADownloadFailsWithScopeChanged) {
  const QByteArray data = mediaBytes(5000);
  server.resource(kClip, clip(data));
  server.injectFault("GET", kClip, StandInFault::delay(200, 1));
  auto running = download(savePath("clip.mp4"));
  ASSERT_TRUE(server.waitForRequests("GET", kClip));
  session.user.reset();
  session.token.reset();
  session.current.reset();
  session.personal.reset();
  const ApiRequestException error = awaitFailure<ApiRequestException>(std::move(running));
  EXPECT_EQ(error.message(), "download_scope_changed");
  EXPECT_EQ(error.statusCode(), std::nullopt);
  EXPECT_FALSE(QFile::exists(savePath("clip.mp4")));
  // The download itself finished and stays in the cache.
  EXPECT_EQ(readAll(onlyCacheFile(".media")), data);

  // An organisation switch counts the same.
  test::await(cache.clear());
  session.signIn();
  server.injectFault("GET", kClip, StandInFault::delay(200, 1));
  auto again = download(savePath("clip.mp4"));
  ASSERT_TRUE(server.waitForRequests("GET", kClip, 2));
  session.current = QStringLiteral("org-other");
  EXPECT_EQ(awaitFailure<ApiRequestException>(std::move(again)).message(), "download_scope_changed");
}

}  // namespace
}  // namespace vorlix

namespace vorlix {
namespace {

// A cache whose folder cannot be found fails its clear, and the next clear is not held up.
TEST(MediaFileCacheClearTest, AFailedFolderLookupLeavesNoClearRunning) {
  bool broken = true;
  const QString root = QDir::temp().filePath(QStringLiteral("vorlix-media-clear-") + QString::number(QCoreApplication::applicationPid()));
  MediaFileCache cache([&]() -> QString {
    if (broken) throw std::runtime_error("no cache folder");
    return root;
  });
  EXPECT_THROW(test::await(cache.clear()), std::runtime_error);
  broken = false;
  EXPECT_NO_THROW(test::await(cache.clear(), 2000));
}

}  // namespace
}  // namespace vorlix
