// Uploads through the storage service: one multipart request or an upload session of parts.
#include <gtest/gtest.h>

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <vector>

#include "app/core/net/multipart_form.h"
#include "tests/storageapi/storage_test_support.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::StandInReply;
using test::StandInRequest;

class StorageUploadTest : public test::StorageFixture {
 protected:
  // The callback captures the fixture, so it must not outlive the test. Values are appended in
  // call order and nothing resets them between uploads, so a test with several uploads sees one
  // combined list.
  StorageService::ProgressCallback recorder() {
    return [this](double value) { progress.push_back(value); };
  }
  std::vector<StandInRequest> sent(const char* method, const QString& path) { return server().requestsTo(method, path); }
  QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  std::vector<double> progress;
};

const QString kUploads = QStringLiteral("/api/artifacts/uploads");
const QString kSessions = QStringLiteral("/api/artifacts/upload-sessions");

TEST_F(StorageUploadTest, AnEmptyFileIsRefusedBeforeAnyRequest) {
  const QString empty = makeFile(QStringLiteral("empty.txt"), QByteArray());
  EXPECT_EQ(failureOf(service->uploadFile(empty, recorder())), "file_required");
  // The refusal happens before any exchange with the server, so the exception has no HTTP status
  // to carry.
  EXPECT_EQ(lastFailureStatus, std::nullopt);
  EXPECT_EQ(failureOf(service->uploadFile(files.filePath(QStringLiteral("missing.txt")), recorder())), "file_required");
  // A replacement id selects the session route, and the empty file has to be refused there too,
  // before a session is reserved.
  EXPECT_EQ(failureOf(service->uploadFile(empty, recorder(), QStringLiteral("demo-art-01"))), "file_required");
  EXPECT_TRUE(server().requests().empty());
  EXPECT_TRUE(progress.empty());
}

TEST_F(StorageUploadTest, EightMebibytesGoAsOneMultipartRequest) {
  // The limit is inclusive: a file of exactly 8388608 bytes still goes as a single request.
  const QString path = makeFile(QStringLiteral("photo.JPG"), StorageService::kSingleUploadLimit);
  const StorageUploadResult result = test::await(service->uploadFile(path, recorder()), 60000);
  ASSERT_EQ(server().requests().size(), 1u);
  const StandInRequest& request = server().requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, kUploads);
  ASSERT_EQ(request.parts.size(), 1u);
  const test::StandInPart& part = request.parts[0];
  EXPECT_EQ(part.name, "file");
  EXPECT_EQ(part.filename, "photo.JPG");
  // The upper-case extension must still be recognised, while the file name and title keep their
  // original spelling.
  EXPECT_EQ(part.contentType, "image/jpeg");
  EXPECT_EQ(part.data, fileBytes(path));
  // A single upload reports two fixed steps and no byte counts, unlike the session route, whose
  // values follow the parts sent.
  EXPECT_EQ(progress, (std::vector<double>{0.05, 1.0}));

  ASSERT_TRUE(result.artifact);
  EXPECT_EQ(result.artifactId, result.artifact->id);
  EXPECT_EQ(result.artifact->kind, "image");
  EXPECT_EQ(result.artifact->title, "photo.JPG");
  EXPECT_FALSE(result.pending);
  EXPECT_FALSE(result.sessionId);
}

TEST_F(StorageUploadTest, OneByteMoreGoesThroughASession) {
  const QString path = makeFile(QStringLiteral("archive.tar.GZ"), StorageService::kSingleUploadLimit + 1);
  const StorageUploadResult result = test::await(service->uploadFile(path, recorder()), 60000);
  EXPECT_EQ(countOf("POST", kUploads), 0);
  const std::vector<StandInRequest> reserve = sent("POST", kSessions);
  ASSERT_EQ(reserve.size(), 1u);
  // The body is compared as text, so the order of the keys and the absence of a replaceArtifactId
  // key are checked along with the values.
  EXPECT_EQ(QString::fromUtf8(reserve[0].body),
            R"({"filename":"archive.tar.GZ","mimeType":"application/octet-stream","bytes":8388609,"title":"archive.tar.GZ"})");
  ASSERT_TRUE(result.sessionId);
  const QString parts = kSessions + QLatin1Char('/') + *result.sessionId + QStringLiteral("/parts");
  // The 8388609 bytes split into one part of 5242880 and a second of 3145729.
  EXPECT_EQ(countOf("POST", parts), 2);  // 5 MiB parts
  EXPECT_EQ(countOf("POST", kSessions + QLatin1Char('/') + *result.sessionId + QStringLiteral("/complete")), 1);
  ASSERT_TRUE(result.artifact);
  EXPECT_EQ(demoStorage().artifact(*result.artifactId)->current()->content, fileBytes(path));
  ASSERT_EQ(progress.size(), 3u);
  // Parts account for the first 96 percent, in proportion to the bytes sent, here about 0.6 after
  // the first one. The remaining step to 1.0 comes from completing the session.
  EXPECT_DOUBLE_EQ(progress[0], 5242880.0 / 8388609.0 * 0.96);
  EXPECT_DOUBLE_EQ(progress[1], 0.96);
  EXPECT_DOUBLE_EQ(progress[2], 1.0);
}

TEST_F(StorageUploadTest, AReplacementSendsSequentialPartsOfItsRanges) {
  // The server's reservation decides the part size, so setting it here makes a tiny file split: 9
  // bytes become parts of 4, 4 and 1. The file is far below the single-request limit, which shows
  // that a replacement takes the session route whatever its size.
  storage().partSize = 4;
  const QByteArray content("ABCDEFGHI");
  const QString path = makeFile(QStringLiteral("notes"), content);
  const StorageUploadResult result =
      test::await(service->uploadFile(path, recorder(), QStringLiteral("demo-art-27")));

  const std::vector<StandInRequest> reserve = sent("POST", kSessions);
  ASSERT_EQ(reserve.size(), 1u);
  EXPECT_EQ(QString::fromUtf8(reserve[0].body),
            R"({"filename":"notes","mimeType":"application/octet-stream","bytes":9,"title":"notes","replaceArtifactId":"demo-art-27"})");
  ASSERT_TRUE(result.sessionId);
  const std::vector<StandInRequest> parts = sent("POST", kSessions + QLatin1Char('/') + *result.sessionId + QStringLiteral("/parts"));
  ASSERT_EQ(parts.size(), 3u);
  const QByteArray expected[] = {"ABCD", "EFGH", "I"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Part numbers start at 1, not 0, and follow the order of the ranges in the file.
    EXPECT_EQ(parts[i].field(QStringLiteral("partNumber")), QString::number(i + 1));
    const test::StandInPart* part = parts[i].part(QStringLiteral("part"));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->data, expected[i]);
    EXPECT_EQ(part->filename, "notes");
    EXPECT_EQ(part->contentType, "application/octet-stream");
  }
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_DOUBLE_EQ(progress[0], 4.0 / 9.0 * 0.96);
  EXPECT_DOUBLE_EQ(progress[1], 8.0 / 9.0 * 0.96);
  EXPECT_DOUBLE_EQ(progress[2], 0.96);
  EXPECT_DOUBLE_EQ(progress[3], 1.0);

  EXPECT_EQ(result.artifactId, QStringLiteral("demo-art-27"));
  ASSERT_TRUE(result.artifact);
  const test::StandInStoredArtifact& replaced = *demoStorage().artifact(QStringLiteral("demo-art-27"));
  // Replacing keeps the artifact's id and adds a version to it, and the new version becomes the
  // current one.
  EXPECT_EQ(replaced.versions.size(), 2u);
  EXPECT_EQ(replaced.current()->content, content);
  // A session that completed must not be canceled afterwards.
  EXPECT_EQ(countOf("DELETE", kSessions + QLatin1Char('/') + *result.sessionId), 0);
}

TEST_F(StorageUploadTest, AnEmptyReplacementIdStillUsesASessionWithoutTheKey) {
  const QString path = makeFile(QStringLiteral("small.md"), QByteArray("# hi"));
  // Passing an id at all selects the session route, even when the id is empty. The emptiness
  // matters later, when the reservation body is built and the replaceArtifactId key is left out.
  const StorageUploadResult result = test::await(service->uploadFile(path, recorder(), QString()));
  EXPECT_EQ(countOf("POST", kUploads), 0);
  const std::vector<StandInRequest> reserve = sent("POST", kSessions);
  ASSERT_EQ(reserve.size(), 1u);
  EXPECT_EQ(QString::fromUtf8(reserve[0].body),
            R"({"filename":"small.md","mimeType":"text/plain","bytes":4,"title":"small.md"})");
  ASSERT_TRUE(result.artifact);
  EXPECT_EQ(result.artifact->kind, "document");
}

TEST_F(StorageUploadTest, AZeroPartSizeCancelsTheSession) {
  // A file cannot be divided into parts of zero bytes, so the upload has to stop after the
  // reservation. The session already exists on the server by then, which is why it must be
  // canceled.
  storage().partSize = 0;
  const QString path = makeFile(QStringLiteral("a.txt"), QByteArray("abc"));
  EXPECT_EQ(failureOf(service->uploadFile(path, recorder(), QStringLiteral("demo-art-27"))), "upload_reservation_failed");
  EXPECT_EQ(lastFailureStatus, std::nullopt);
  // The exception's payload is the reservation reply itself, so the session id can be read from it
  // and matched with the DELETE request.
  ASSERT_TRUE(lastFailurePayload.is_object());
  const QString sessionId = jsonToQString(lastFailurePayload["sessionId"]);
  EXPECT_EQ(lastFailurePayload["partSize"], 0);
  EXPECT_EQ(countOf("DELETE", kSessions + QLatin1Char('/') + sessionId), 1);
  EXPECT_EQ(demoStorage().session(sessionId)->status, "canceled");
  EXPECT_TRUE(progress.empty());
}

TEST_F(StorageUploadTest, AReservationWithoutASessionIdCancelsNothing) {
  // An id made of blanks counts as missing. There is then no session to address, so no cancel
  // request may be sent, although the reply did contain a usable part size.
  server().reply("POST", kSessions, StandInReply::json({{"sessionId", "  "}, {"partSize", 4}}));
  const QString path = makeFile(QStringLiteral("a.txt"), QByteArray("abc"));
  EXPECT_EQ(failureOf(service->uploadFile(path, recorder(), QStringLiteral("x"))), "upload_reservation_failed");
  EXPECT_TRUE(jsonDeepEquals(lastFailurePayload, {{"sessionId", "  "}, {"partSize", 4}}));
  for (const StandInRequest& r : server().requests()) EXPECT_NE(r.method, "DELETE");
}

TEST_F(StorageUploadTest, AFailedPartReportsItsOwnErrorEvenWhenTheCancelFails) {
  storage().partSize = 4;
  // With 10 bytes and a part size of 4 the parts would be 4, 4 and 2. The second one fails, so the
  // third is not sent and the session is not completed.
  storage().failingPartNumber = 2;
  // The cancel request fails as well, with its own error text. That later error must not replace
  // the one from the part, which is the cause the caller needs to see.
  server().injectFault("DELETE", QStringLiteral("/api/artifacts/upload-sessions/{sid}"),
                       test::StandInFault::httpError(500, {{"error", "cancel_failed"}}));
  const QString path = makeFile(QStringLiteral("big.bin"), QByteArray("0123456789"));
  EXPECT_EQ(failureOf(service->uploadFile(path, recorder(), QStringLiteral("demo-art-27"))), "Part could not be stored");
  EXPECT_EQ(lastFailureStatus, 500);
  EXPECT_EQ(jsonToQString(lastFailurePayload["error"]), "upload_part_failed");
  ASSERT_EQ(demoStorage().sessions.size(), 3u);  // two seeded
  // The upload's session is appended after the seeded ones, so the last entry is the one this test
  // created.
  const QString sessionId = demoStorage().sessions.back().id;
  EXPECT_EQ(countOf("POST", kSessions + QLatin1Char('/') + sessionId + QStringLiteral("/parts")), 2);
  EXPECT_EQ(countOf("POST", kSessions + QLatin1Char('/') + sessionId + QStringLiteral("/complete")), 0);
  // One cancel is attempted and its failure does not lead to a retry.
  EXPECT_EQ(countOf("DELETE", kSessions + QLatin1Char('/') + sessionId), 1);
  ASSERT_EQ(progress.size(), 1u);
  // Progress stops at the last part that was stored: 4 of 10 bytes, times 0.96, is 0.384.
  EXPECT_DOUBLE_EQ(progress[0], 0.4 * 0.96);
}

TEST_F(StorageUploadTest, AFailedCompletionCancelsTheSession) {
  // The fault hits after the parts have been stored, so this covers the cancel at the last stage
  // of a session.
  server().injectFault("POST", QStringLiteral("/api/artifacts/upload-sessions/{sid}/complete"),
                       test::StandInFault::httpError(503, {{"error", "busy"}}));
  const QString path = makeFile(QStringLiteral("c.csv"), QByteArray("a,b\n1,2\n"));
  // The error reply holds nothing but an error field, and its value becomes the exception's
  // message.
  EXPECT_EQ(failureOf(service->uploadFile(path, recorder(), QStringLiteral("demo-art-30"))), "busy");
  const QString sessionId = demoStorage().sessions.back().id;
  EXPECT_EQ(countOf("DELETE", kSessions + QLatin1Char('/') + sessionId), 1);
  EXPECT_EQ(demoStorage().sessions.back().status, "canceled");
}

TEST_F(StorageUploadTest, APendingScanGivesAPendingResultWithTheIdOnly) {
  storage().scanPendingReads = 2;
  storage().scanOutcome = QStringLiteral("quarantined");
  const QString path = makeFile(QStringLiteral("tool.zip"), QByteArray("PK-not-really"));
  const StorageUploadResult result = test::await(service->uploadFile(path, recorder(), QString()));
  EXPECT_TRUE(result.pending);
  EXPECT_FALSE(result.artifact);
  // The id is all the caller gets for following the scan, and the loop below dereferences it,
  // hence the fatal assertion.
  ASSERT_TRUE(result.artifactId);
  ASSERT_TRUE(result.sessionId);

  // The scan is "pending" for two reads, then its outcome.
  QStringList seen;
  // All the pending reads are still available here, which shows that the upload did not load the
  // artifact itself while the scan was running.
  for (int i = 0; i < 3; ++i) seen << test::await(service->loadArtifact(*result.artifactId)).version->status;
  EXPECT_EQ(seen, (QStringList{"pending", "pending", "quarantined"}));
}

TEST_F(StorageUploadTest, ASingleUploadWhileScanningIsPendingWithItsArtifact) {
  storage().scanPendingReads = 1;
  const QString path = makeFile(QStringLiteral("clip.mp4"), QByteArray(1000, 'v'));
  const StorageUploadResult result = test::await(service->uploadFile(path, recorder()));
  EXPECT_TRUE(result.pending);
  // The single-request route returns the artifact even while its scan is pending, whereas a
  // session in the same state gives the id alone.
  ASSERT_TRUE(result.artifact);
  EXPECT_EQ(result.artifact->kind, "video");
  EXPECT_EQ(result.artifact->version->status, "pending");
  EXPECT_EQ(server().requests()[0].parts[0].contentType, "video/mp4");
}

TEST_F(StorageUploadTest, AReplyNamingNoArtifactFailsToFinalize) {
  // The blank artifact id counts as none. A pending scan is acceptable only when the reply names
  // an artifact that can be looked up later.
  server().reply("POST", kUploads, StandInReply::json({{"scanStatus", "pending"}, {"artifactId", "  "}}));
  const QString path = makeFile(QStringLiteral("a.png"), QByteArray("png"));
  EXPECT_EQ(failureOf(service->uploadFile(path, recorder())), "artifact_finalize_failed");
  EXPECT_EQ(lastFailureStatus, std::nullopt);
  EXPECT_TRUE(jsonDeepEquals(lastFailurePayload, {{"scanStatus", "pending"}, {"artifactId", "  "}}));
  // The transfer had finished before the reply was examined, so progress reaches 1.0 although the
  // upload then fails.
  EXPECT_EQ(progress, (std::vector<double>{0.05, 1.0}));

  // Through a session the same reply also cancels it.
  server().reply("POST", QStringLiteral("/api/artifacts/upload-sessions/{sid}/complete"), StandInReply::json(StandInJson::object()));
  // The empty id forces the session route for the same small file, and the empty object returned
  // on completion names no artifact either.
  EXPECT_EQ(failureOf(service->uploadFile(path, recorder(), QString())), "artifact_finalize_failed");
  const QString sessionId = demoStorage().sessions.back().id;
  // The completion request was answered with success, yet the session is still canceled because
  // the reply could not be used.
  EXPECT_EQ(countOf("DELETE", kSessions + QLatin1Char('/') + sessionId), 1);
}

// ---- the file-range part -------------------------------------------------------------------------

TEST_F(StorageUploadTest, AFileRangePartIsStreamedAgainForEveryAttempt) {
  const QString path = makeFile(QStringLiteral("range.bin"), QByteArray("0123456789"));
  for (const char* method : {"PUT", "POST"}) {
    server().route(method, QStringLiteral("/echo"), [](const StandInRequest& r) {
      return StandInReply::json({{"got", r.part(QStringLiteral("p"))->data.toStdString()}});
    });
  }
  for (const char* method : {"PUT", "POST"}) {
    SCOPED_TRACE(method);
    // Refused once: the client refreshes the session and sends the form again.
    server().injectFault(method, QStringLiteral("/echo"), test::StandInFault::httpError(401, {{"error", "expired"}}, 1));
    MultipartForm form;
    // Offset 3 and length 4 select the bytes "3456" out of "0123456789". The reported size is that
    // of the window, not of the 10-byte file.
    form.addFileRangeFromPath(QStringLiteral("p"), path, 3, 4, QString(), "text/plain");
    EXPECT_EQ(MultipartForm::fileSize(form.files()[0]), 4);
    const ApiResponse reply = QByteArray(method) == "PUT"
                                  ? test::await(api->put(QStringLiteral("/echo"), form))
                                  : test::await(api->post(QStringLiteral("/echo"), form));
    EXPECT_EQ(reply.data["got"], "3456");
    const std::vector<StandInRequest> attempts = server().requestsTo(method, QStringLiteral("/echo"));
    // The refused request and its repeat must both carry the whole window. A file device left at
    // its end by the first attempt would make the second one send an empty part.
    ASSERT_EQ(attempts.size(), 2u);
    for (const StandInRequest& attempt : attempts) {
      EXPECT_EQ(attempt.part(QStringLiteral("p"))->data, "3456");
      EXPECT_EQ(attempt.part(QStringLiteral("p"))->filename, "range.bin");
      EXPECT_EQ(attempt.part(QStringLiteral("p"))->contentType, "text/plain");
    }
    server().clearRequests();
  }

  // The rewindable form the network stack may resend by itself reads the same window.
  MultipartForm form;
  // Offset 6 plus length 4 ends exactly at the end of the file, the last position at which a
  // window of this length is valid.
  form.addFileRangeFromPath(QStringLiteral("p"), path, 6, 4);
  QNetworkAccessManager network;
  QHttpMultiPart* body = form.build(nullptr);
  QNetworkReply* sent = network.post(QNetworkRequest(server().url(QStringLiteral("/echo"))), body);
  // The network manager does not take ownership of the multipart body, which has to live until the
  // request is done. As a child of the reply it is freed together with it.
  body->setParent(sent);
  ASSERT_TRUE(test::waitUntil([&] { return sent->isFinished(); }));
  EXPECT_EQ(sent->error(), QNetworkReply::NoError);
  EXPECT_EQ(server().requests().back().part(QStringLiteral("p"))->data, "6789");
  sent->deleteLater();

  MultipartForm beyond;
  // Offset 8 plus length 4 reaches 12, past the 10 bytes of the file. Such a window is refused
  // with an exception and not shortened to the two bytes that exist.
  beyond.addFileRangeFromPath(QStringLiteral("p"), path, 8, 4);
  EXPECT_THROW(test::await(api->post(QStringLiteral("/echo"), beyond)), std::exception);
  // The exception leaves build before there is anything to delete. The delete would matter only if
  // build returned a body, which would then not leak while the test reports the failure.
  EXPECT_THROW(delete beyond.build(nullptr), std::exception);
}

}  // namespace
}  // namespace vorlix
