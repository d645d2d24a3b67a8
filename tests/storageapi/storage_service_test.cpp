// The storage service against the stand-in platform: requests as received, artifacts,
// collections, content and downloads, sharing.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QSet>

#include "tests/storageapi/storage_test_support.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::StandInReply;
using test::StandInRequest;

class StorageServiceTest : public test::StorageFixture {
 protected:
  // The result is null when no such request arrived, so check it before use where that is
  // possible.
  const StandInRequest* last(const char* method, const QString& path) {
    return server().lastRequest(method, path);
  }
  // Loads the artifact afresh, so after a change it shows what the platform stored and not merely
  // what it replied.
  StorageArtifact artifact(const char* id) { return test::await(service->loadArtifact(QString::fromLatin1(id))); }
  // Needs a request that is not null.
  static QString bodyText(const StandInRequest* request) { return QString::fromUtf8(request->body); }
  // The service raised the failure itself: no status, the reply as payload.
  void expectOwnFailure(const Json& payload) {
    // A failure reported by the platform carries its HTTP status, so an empty status tells the two
    // sorts apart.
    EXPECT_EQ(lastFailureStatus, std::nullopt);
    EXPECT_TRUE(jsonDeepEquals(lastFailurePayload, payload)) << lastFailurePayload.dump();
  }
};

// ---- requests as received ------------------------------------------------------------------------

TEST_F(StorageServiceTest, ListQueryIsInItsOrderWithItsOmissions) {
  // One call's arguments and the exact request target they must produce.
  struct Case {
    StorageView view;
    StorageSortField sort;
    StorageSortDirection direction;
    int limit;
    const char* q;
    std::optional<QString> collection;
    std::optional<QString> cursor;
    const char* target;
  };
  // The first case passes a blank search and empty, though present, collection and cursor: all
  // three are left out, just as if they were absent. The second supplies everything, with the
  // search trimmed to "launch".
  const Case cases[] = {
      {StorageView::all, StorageSortField::updated, StorageSortDirection::descending, 24, "   ", QString(), QString(),
       "/api/artifacts?view=all&limit=24&sort=updated&direction=desc"},
      {StorageView::favorites, StorageSortField::name, StorageSortDirection::ascending, 10, " launch ",
       QStringLiteral("demo-col-launch"), QStringLiteral("c0"),
       "/api/artifacts?view=favorites&limit=10&sort=name&direction=asc&q=launch&collectionId=demo-col-launch&cursor=c0"},
      {StorageView::deleted, StorageSortField::size, StorageSortDirection::ascending, 5, "", std::nullopt,
       QStringLiteral("c1"), "/api/artifacts?view=deleted&limit=5&sort=size&direction=asc&cursor=c1"},
      {StorageView::workspace, StorageSortField::source, StorageSortDirection::descending, 3, "a b", std::nullopt,
       std::nullopt, "/api/artifacts?view=workspace&limit=3&sort=source&direction=desc&q=a%20b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    test::await(service->loadArtifacts(c.view, c.sort, c.direction, c.limit, QString::fromUtf8(c.q), c.collection,
                                       c.cursor));
    const StandInRequest* sent = last("GET", QStringLiteral("/api/artifacts"));
    // The lines below dereference the request, so the test has to stop here without one.
    ASSERT_NE(sent, nullptr);
    // The raw target is compared, not a parsed query, so parameter order and the encoding of a
    // blank as %20 both count.
    EXPECT_EQ(sent->target, QByteArray(c.target));
    EXPECT_EQ(QString::fromUtf8(sent->header("x-org-id")), orgId);
    EXPECT_TRUE(sent->header("authorization").startsWith("Bearer "));
  }
}

TEST_F(StorageServiceTest, IdsAreEncodedAsOnePathComponent) {
  test::StandInStoredArtifact odd;
  // The slash and the blank must be encoded, while the marks !*'() go through as they are.
  odd.id = QStringLiteral("a/b c!*'()");
  odd.title = QStringLiteral("Odd id");
  odd.ownerAccountId = accountId;
  demoStorage().artifacts.push_back(odd);

  const StorageArtifact loaded = artifact("a/b c!*'()");
  EXPECT_EQ(loaded.id, "a/b c!*'()");
  // The raw path is needed here: once decoded, %2F could not be told from a real separator, and
  // the id would look like two components.
  EXPECT_EQ(server().requests().back().rawPath, QByteArray("/api/artifacts/a%2Fb%20c!*'()"));

  test::await(service->setArtifactInCollection(loaded.id, QStringLiteral("demo-col-launch"), true));
  EXPECT_EQ(server().requests().back().rawPath,
            QByteArray("/api/artifact-collections/demo-col-launch/artifacts/a%2Fb%20c!*'()"));
  // The artifact does not exist and the call is meant to fail; only the path matters. Unencoded,
  // the ? would begin a query and the # a fragment, cutting the path short.
  EXPECT_EQ(failureOf(service->revokeShare(QStringLiteral("x?y"), QStringLiteral("link"), QStringLiteral("#1"))),
            "Artifact not found");
  EXPECT_EQ(server().requests().back().rawPath, QByteArray("/api/artifacts/x%3Fy/share-links/%231"));
}

TEST_F(StorageServiceTest, BodiesKeepTheirKeyOrder) {
  StorageArtifact hero = artifact("demo-art-01");
  // Title and description are trimmed but tags are sent as given, and the scope "team" goes out as
  // "owner".
  test::await(service->updateArtifactDetails(hero, QStringLiteral("team"), QStringLiteral("  New text "),
                                             QStringList{" raw ", "tag"}, QStringLiteral(" Hero ")));
  // Comparing the text instead of parsed JSON makes the order of keys part of the check.
  EXPECT_EQ(bodyText(last("PATCH", QStringLiteral("/api/artifacts/demo-art-01"))),
            R"({"title":"Hero","description":"New text","tags":[" raw ","tag"],"accessScope":"owner"})");

  // The expiry is 03:04:05 at one hour ahead of UTC, so 02:04:05 goes out, with milliseconds and a
  // Z.
  test::await(service->inviteByEmail(hero.id, false, QStringLiteral(" someone@example.com "),
                                     QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::OffsetFromUTC, 3600),
                                     QStringLiteral("tenant")));
  EXPECT_EQ(bodyText(last("POST", QStringLiteral("/api/artifacts/demo-art-01/grants"))),
            R"({"type":"email","email":"someone@example.com","scope":"tenant","expiresAt":"2030-01-02T02:04:05.000Z","canDownload":false})");

  // A missing expiry and limit are sent as explicit nulls, and the blank passcode as an empty
  // text; no key is left out.
  test::await(service->createShareLink(hero.id, true, std::nullopt, std::nullopt, QStringLiteral("   "), false));
  EXPECT_EQ(bodyText(last("POST", QStringLiteral("/api/artifacts/demo-art-01/share-links"))),
            R"({"requirePasscode":false,"passcode":"","expiresAt":null,"maxAccessCount":null,"canDownload":true})");

  // The owner type "team" is sent as "user", much as the scope above fell back to "owner".
  test::await(service->createCollection(QStringLiteral(" Picks "), QStringLiteral("team")));
  EXPECT_EQ(bodyText(last("POST", QStringLiteral("/api/artifact-collections"))), R"({"name":"Picks","ownerType":"user"})");

  test::await(service->setFavorite(hero, false));
  EXPECT_EQ(bodyText(last("PUT", QStringLiteral("/api/artifacts/demo-art-01/state"))), R"({"favorited":false})");
  test::await(service->renameArtifact(hero, QStringLiteral("  Renamed  ")));
  // The same path was patched earlier in this test; the lookup returns the latest request, so each
  // check has to come before the next change.
  EXPECT_EQ(bodyText(last("PATCH", QStringLiteral("/api/artifacts/demo-art-01"))), R"({"title":"Renamed"})");
  test::await(service->setLifecycle(hero, QStringLiteral("archived")));
  EXPECT_EQ(bodyText(last("PATCH", QStringLiteral("/api/artifacts/demo-art-01"))), R"({"lifecycleState":"archived"})");
}

TEST_F(StorageServiceTest, BodilessRequestsSendNoBody) {
  test::await(service->restoreArtifact(QStringLiteral("demo-art-52")));
  const StandInRequest* restore = last("POST", QStringLiteral("/api/artifacts/demo-art-52/restore"));
  ASSERT_NE(restore, nullptr);
  // Even an empty JSON object as body would fail this.
  EXPECT_TRUE(restore->body.isEmpty());
  test::await(service->setArtifactInCollection(QStringLiteral("demo-art-02"), QStringLiteral("demo-col-brand"), true));
  const StandInRequest* put = last("PUT", QStringLiteral("/api/artifact-collections/demo-col-brand/artifacts/demo-art-02"));
  ASSERT_NE(put, nullptr);
  EXPECT_TRUE(put->body.isEmpty());
}

// ---- artifacts -----------------------------------------------------------------------------------

TEST_F(StorageServiceTest, ListPagesThroughTheCursor) {
  // Holds titles, not ids, because the order is checked by name below.
  QStringList ids;
  std::optional<QString> cursor;
  int pages = 0;
  do {
    // With 24 to a page, 52 artifacts take three requests: 24, 24 and 4.
    const StorageArtifactPage page = test::await(service->loadArtifacts(
        StorageView::all, StorageSortField::name, StorageSortDirection::ascending, 24, QString(), std::nullopt, cursor));
    for (const StorageArtifact& a : page.artifacts) ids << a.title;
    EXPECT_TRUE(page.capabilities.upload);
    EXPECT_TRUE(page.capabilities.linkShare);
    // The first request has no cursor and each later one passes on the previous reply's. The limit
    // of ten pages ends the loop should the cursor never run out.
    cursor = page.nextCursor;
    ++pages;
  } while (cursor && pages < 10);
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(ids.size(), 52);  // sixty less four archived and four in Trash
  // Sorting a copy without regard to case and comparing it with the original shows that the order
  // also holds across page borders.
  QStringList sorted = ids;
  std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  EXPECT_EQ(ids, sorted);
}

TEST_F(StorageServiceTest, ViewsSearchAndCollectionsFilter) {
  // The limit of 100 is above the sixty seeded artifacts, so one page holds every match and its
  // size is the full count.
  auto count = [&](StorageView view, const QString& q = {}, std::optional<QString> collection = std::nullopt) {
    return test::await(service->loadArtifacts(view, StorageSortField::updated, StorageSortDirection::descending, 100, q,
                                              collection))
        .artifacts.size();
  };
  EXPECT_EQ(count(StorageView::archived), 4);
  EXPECT_EQ(count(StorageView::deleted), 4);
  EXPECT_EQ(count(StorageView::shared), 4);
  EXPECT_EQ(count(StorageView::favorites), 6);
  // Written in capitals to show that the search ignores case.
  EXPECT_EQ(count(StorageView::all, QStringLiteral("STORYBOARD")), 2);
  EXPECT_EQ(count(StorageView::all, QString(), QStringLiteral("demo-col-research")), 3);
  const StorageArtifactPage shared = test::await(service->loadArtifacts(
      StorageView::shared, StorageSortField::updated, StorageSortDirection::descending, 100, QString()));
  // Artifacts shared with the user come through a grant, which does not include managing them.
  for (const StorageArtifact& a : shared.artifacts) {
    EXPECT_EQ(a.permissions.source, "grant");
    EXPECT_FALSE(a.permissions.manage);
  }
}

TEST_F(StorageServiceTest, ChangesAndTheirReplies) {
  StorageArtifact hero = artifact("demo-art-01");
  EXPECT_TRUE(hero.isImage());
  EXPECT_TRUE(hero.userState.favorited);
  // The same value as the upper limit to which the reader holds wide previews.
  EXPECT_DOUBLE_EQ(hero.previewAspectRatio(), 2.4);
  EXPECT_EQ(hero.collectionIds, QStringList{"demo-col-launch"});

  const StorageArtifact renamed = test::await(service->renameArtifact(hero, QStringLiteral("Hero v2")));
  EXPECT_EQ(renamed.title, "Hero v2");
  // The time of change is part of the content cache key, so it has to move on with a change.
  EXPECT_GT(renamed.updatedAt, hero.updatedAt);
  // A details update sends the title as well, so the current one is passed along to keep it.
  const StorageArtifact detailed = test::await(service->updateArtifactDetails(
      renamed, QStringLiteral("tenant"), QStringLiteral("Shared with the team"), {QStringLiteral("x")}, renamed.title));
  EXPECT_EQ(detailed.accessScope, "tenant");
  EXPECT_EQ(detailed.tags, QStringList{"x"});
  // This call returns the new user state, not the artifact.
  EXPECT_FALSE(test::await(service->setFavorite(detailed, false)).favorited);
  EXPECT_EQ(test::await(service->setLifecycle(detailed, QStringLiteral("archived"))).lifecycleState, "archived");

  // Deleting only moves the artifact to the Trash: it can still be loaded, marked as deleted. It
  // was archived just before, yet restoring makes it active and not archived again.
  test::await(service->deleteArtifact(hero.id));
  EXPECT_TRUE(artifact("demo-art-01").isDeleted());
  test::await(service->restoreArtifact(hero.id));
  EXPECT_EQ(artifact("demo-art-01").lifecycleState, "active");

  // Just the four seeded ones are removed, since the artifact restored above is no longer in the
  // Trash. A second call finds nothing and reports 0 instead of failing.
  EXPECT_EQ(test::await(service->emptyTrash()), 4);
  EXPECT_EQ(test::await(service->emptyTrash()), 0);
}

TEST_F(StorageServiceTest, VersionsEntriesUsageAndUploadStatuses) {
  const QList<StorageArtifactVersionHistory> versions = test::await(service->loadVersions(QStringLiteral("demo-art-01")));
  ASSERT_EQ(versions.size(), 3);
  // Versions come newest first, so the current one leads the list.
  EXPECT_EQ(versions[0].number, 3);
  EXPECT_TRUE(versions[0].current);
  EXPECT_FALSE(versions[1].current);
  ASSERT_TRUE(versions[2].contentUrl);
  EXPECT_TRUE(versions[2].finalizedAt);

  const QList<StorageArtifactEntry> entries = test::await(service->loadEntries(QStringLiteral("demo-art-39")));
  ASSERT_EQ(entries.size(), 6);
  // The positions rely on the seeded order of the entries.
  EXPECT_EQ(entries[1].path, "src/index.ts");
  EXPECT_TRUE(entries[1].previewable);
  EXPECT_FALSE(entries[5].previewable);

  const StorageUsage usage = test::await(service->loadUsage());
  // Too large for a signed 32-bit number, and 34 percent of the 10 GiB limit: 0.34 times
  // 10737418240 is about 3650722202.
  EXPECT_EQ(usage.usedBytes, 3650722202);
  EXPECT_EQ(usage.percentage, 34.0);
  // The first factor is widened so that the product is computed in 64 bits; in a 32-bit int it
  // would overflow.
  EXPECT_EQ(usage.limitBytes, qint64(10) * 1024 * 1024 * 1024);
  EXPECT_EQ(usage.planName, "Pro");
  EXPECT_FALSE(usage.unlimited);

  const QList<StorageUploadStatus> uploads = test::await(service->loadUploadStatuses());
  ASSERT_EQ(uploads.size(), 2);
  EXPECT_EQ(uploads[0].status, "pending");
  EXPECT_EQ(uploads[1].status, "quarantined");
  EXPECT_EQ(uploads[1].reason, QStringLiteral("malware_detected"));
  // Cancelling the pending session takes it off the list, and the quarantined one remains.
  test::await(service->cancelUploadSession(uploads[0].id));
  EXPECT_EQ(test::await(service->loadUploadStatuses()).size(), 1);
}

TEST_F(StorageServiceTest, ListsDropEntriesWithoutWhatTheyNeed) {
  // These replies replace the platform's own for this test. Of the versions, the one with an empty
  // id and the bare text are dropped, which leaves v1.
  server().reply("GET", QStringLiteral("/api/artifacts/{id}/versions"),
                 StandInReply::json({{"versions", {{{"id", ""}}, {{"id", "v1"}}, "x"}}}));
  // An entry needs a contentUrl besides its id, so e1 is dropped and e2 stays.
  server().reply("GET", QStringLiteral("/api/artifacts/{id}/entries"),
                 StandInReply::json({{"entries", {{{"id", "e1"}}, {{"id", "e2"}, {"contentUrl", "/e2"}}}}}));
  // A text where the list belongs, and below it a reply with no body at all, both read as an empty
  // list.
  server().reply("GET", QStringLiteral("/api/artifact-collections"), StandInReply::json({{"collections", "none"}}));
  server().reply("GET", QStringLiteral("/api/artifacts/upload-sessions"), StandInReply::empty(204));
  EXPECT_EQ(test::await(service->loadVersions(QStringLiteral("demo-art-01"))).size(), 1);
  const QList<StorageArtifactEntry> entries = test::await(service->loadEntries(QStringLiteral("demo-art-01")));
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries[0].id, "e2");
  EXPECT_TRUE(test::await(service->loadCollections()).isEmpty());
  EXPECT_TRUE(test::await(service->loadUploadStatuses()).isEmpty());
}

TEST_F(StorageServiceTest, RepliesWithoutTheirObjectRaiseFixedCodes) {
  // Valid JSON with a success status, but without the object that each call looks for.
  const StandInJson reply = {{"ok", true}};
  for (const char* method : {"GET", "PATCH"}) server().reply(method, QStringLiteral("/api/artifacts/{id}"), StandInReply::json(reply));
  server().reply("PUT", QStringLiteral("/api/artifacts/{id}/state"), StandInReply::json(reply));
  server().reply("GET", QStringLiteral("/api/artifacts/storage-usage"), StandInReply::json(reply));
  server().reply("POST", QStringLiteral("/api/artifact-collections"), StandInReply::json(reply));
  // Here the link object is present, but its blank url counts as missing, so the call still fails.
  server().reply("POST", QStringLiteral("/api/artifacts/{id}/share-links"),
                 StandInReply::json({{"link", {{"url", "  "}, {"passcode", "1"}}}}));
  // Built by hand, because loading an artifact is one of the calls that now fail.
  StorageArtifact hero;
  hero.id = QStringLiteral("demo-art-01");

  EXPECT_EQ(failureOf(service->loadArtifact(hero.id)), "artifact_not_found");
  // Looks at the most recent failure, so it has to follow its call directly.
  expectOwnFailure(reply);
  EXPECT_EQ(failureOf(service->renameArtifact(hero, QStringLiteral("x"))), "artifact_update_failed");
  expectOwnFailure(reply);
  EXPECT_EQ(failureOf(service->updateArtifactDetails(hero, {}, {}, {}, QStringLiteral("x"))), "artifact_update_failed");
  EXPECT_EQ(failureOf(service->setLifecycle(hero, QStringLiteral("active"))), "artifact_update_failed");
  EXPECT_EQ(failureOf(service->setFavorite(hero, true)), "artifact_state_update_failed");
  expectOwnFailure(reply);
  EXPECT_EQ(failureOf(service->loadUsage()), "artifact_storage_usage_unavailable");
  expectOwnFailure(reply);
  EXPECT_EQ(failureOf(service->createCollection(QStringLiteral("x"), QStringLiteral("user"))),
            "artifact_collection_create_failed");
  expectOwnFailure(reply);
  EXPECT_EQ(failureOf(service->createShareLink(hero.id, true, std::nullopt, 3, QString(), false)),
            "share_link_create_failed");
  // The payload is the whole reply, not just the link inside it.
  expectOwnFailure({{"link", {{"url", "  "}, {"passcode", "1"}}}});
}

TEST_F(StorageServiceTest, PlatformErrorsComeThroughUnchanged) {
  // Message and status are the platform's own here, unlike the fixed codes for successful replies
  // that lack their object.
  EXPECT_EQ(failureOf(service->loadArtifact(QStringLiteral("missing"))), "Artifact not found");
  EXPECT_EQ(lastFailureStatus, 404);
  test::StandInStoredArtifact& shared = *demoStorage().artifact(QStringLiteral("demo-art-10"));
  // Confirms that the artifact belongs to another account; otherwise the rename would be allowed
  // and the refusal below would prove nothing.
  ASSERT_EQ(shared.ownerAccountId, "standin-partner");
  // Loading the shared artifact succeeds; only changing it is refused.
  EXPECT_EQ(failureOf(service->renameArtifact(artifact("demo-art-10"), QStringLiteral("x"))), "Not allowed");
  EXPECT_EQ(lastFailureStatus, 403);
}

// ---- collections ---------------------------------------------------------------------------------

TEST_F(StorageServiceTest, CollectionsAndMembership) {
  QList<StorageCollection> collections = test::await(service->loadCollections());
  ASSERT_EQ(collections.size(), 4);
  EXPECT_EQ(collections[0].name, "Launch campaign");
  EXPECT_EQ(collections[0].artifactCount, 6);
  EXPECT_EQ(collections[2].ownerType, "tenant");
  EXPECT_TRUE(collections[2].canManage);  // the demo user owns the organisation

  // The owner type "tenant" is kept, while the name is trimmed.
  const StorageCollection made = test::await(service->createCollection(QStringLiteral("  Shortlist "), QStringLiteral("tenant")));
  EXPECT_EQ(made.name, "Shortlist");
  EXPECT_EQ(made.ownerType, "tenant");
  // Two artifacts go in and one comes out again, so the checks can tell removing one member from
  // clearing the collection.
  test::await(service->setArtifactInCollection(QStringLiteral("demo-art-05"), made.id, true));
  test::await(service->setArtifactInCollection(QStringLiteral("demo-art-06"), made.id, true));
  test::await(service->setArtifactInCollection(QStringLiteral("demo-art-05"), made.id, false));
  // Membership is also visible on the artifact itself, not only through the collection's list.
  EXPECT_EQ(artifact("demo-art-06").collectionIds, QStringList{made.id});
  EXPECT_TRUE(artifact("demo-art-05").collectionIds.isEmpty());
  const auto page = test::await(service->loadArtifacts(StorageView::all, StorageSortField::updated,
                                                       StorageSortDirection::descending, 24, QString(), made.id));
  ASSERT_EQ(page.artifacts.size(), 1);

  test::await(service->deleteCollection(made.id));
  // Back to the four seeded collections.
  EXPECT_EQ(test::await(service->loadCollections()).size(), 4);
  EXPECT_EQ(artifact("demo-art-06").lifecycleState, "active");  // the artifacts stay
}

// ---- content and downloads -----------------------------------------------------------------------

TEST(StorageServiceRules, DownloadMarkerAndCacheKey) {
  // The marker begins with ? on a URL without a query and with & on one that has a query already.
  EXPECT_EQ(StorageService::withDownloadMarker(QStringLiteral("/api/x/content")), "/api/x/content?download=1");
  EXPECT_EQ(StorageService::withDownloadMarker(QStringLiteral("https://cdn.example/a?sig=1")),
            "https://cdn.example/a?sig=1&download=1");
  // The key joins artifact id, version id and time of change. The time is turned into UTC with
  // milliseconds, so 10:00 at +02:00 becomes 08:00, and the same instant written with another
  // offset gives the same key.
  StorageArtifact a = StorageArtifact::fromJson(
      Json::parse(R"({"id":"art","updatedAt":"2024-05-01T10:00:00.250+02:00","version":{"id":"v3"}})"));
  EXPECT_EQ(StorageService::contentCacheKeyPart(a), "art:v3:2024-05-01T08:00:00.250Z");
  // Without a version the word null takes its place, so the key keeps its three parts.
  a.version.reset();
  EXPECT_EQ(StorageService::contentCacheKeyPart(a), "art:null:2024-05-01T08:00:00.250Z");
}

TEST(StorageServiceRules, MimeTypeByExtension) {
  struct Case {
    const char* name;
    const char* type;
  };
  // Case is ignored and only the part after the last dot counts, so "archive.tar.GZ" is looked up
  // as gz, which has no type of its own. A name without a dot is looked up whole: "png" is an
  // image, "notes" is unknown. Nothing after the dot is unknown too.
  const Case cases[] = {
      {"photo.JPG", "image/jpeg"},      {"a.jpeg", "image/jpeg"},        {"b.png", "image/png"},
      {"c.gif", "image/gif"},           {"d.webp", "image/webp"},        {"e.svg", "image/svg+xml"},
      {"f.mp4", "video/mp4"},           {"g.MOV", "video/quicktime"},    {"h.mp3", "audio/mpeg"},
      {"i.wav", "audio/wav"},           {"j.pdf", "application/pdf"},    {"k.json", "application/json"},
      {"l.txt", "text/plain"},          {"m.md", "text/plain"},          {"n.csv", "text/plain"},
      {"o.zip", "application/zip"},     {"archive.tar.GZ", "application/octet-stream"},
      {"notes", "application/octet-stream"},                              {"png", "image/png"},
      {"trailing.", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StorageService::mimeTypeForFileName(QString::fromLatin1(c.name)), c.type);
  }
}

TEST_F(StorageServiceTest, ContentIsReadAsBytes) {
  const StorageArtifact report = artifact("demo-art-31");
  const QByteArray bytes = test::await(service->loadContent(report));
  // Compares with the bytes the platform holds for the current version, so the content must arrive
  // unaltered.
  EXPECT_EQ(bytes, demoStorage().artifact(report.id)->current()->content);
  EXPECT_EQ(QString::fromUtf8(last("GET", QStringLiteral("/api/artifacts/demo-art-31/content"))->header("x-org-id")), orgId);

  StorageArtifact none = report;
  // The optional holds a value, but an empty one; the service treats it as having no content.
  none.contentUrl = QString();
  // With the record cleared, its being empty at the end proves that both calls were refused before
  // anything was sent.
  server().clearRequests();
  EXPECT_EQ(failureOf(service->loadContent(none)), "artifact_content_unavailable");
  EXPECT_EQ(failureOf(service->downloadContentToFile(none, files.filePath(QStringLiteral("x")))),
            "artifact_content_unavailable");
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(StorageServiceTest, ContentElsewhereGetsNeitherTokenNorOrganisation) {
  // A second server at its own address plays a host outside the platform.
  test::StandInServer elsewhere;
  ASSERT_TRUE(elsewhere.start());
  test::StandInByteResource resource;
  resource.data = QByteArray("cdn bytes");
  elsewhere.resource(QStringLiteral("/cdn/{name}"), resource);
  StorageArtifact a = artifact("demo-art-02");
  // An absolute URL, so the request goes to the other server and not to the platform.
  a.contentUrl = elsewhere.url(QStringLiteral("/cdn/file.bin")).toString();
  EXPECT_EQ(test::await(service->loadContent(a)), "cdn bytes");
  // Loading a bare URL must follow the same rule as loading an artifact's content, hence the
  // second request.
  EXPECT_EQ(test::await(service->loadUrlBytes(elsewhere.url(QStringLiteral("/cdn/other.bin")).toString())), "cdn bytes");
  ASSERT_EQ(elsewhere.requests().size(), 2u);
  // The token and the organisation are meant for the platform alone, so no other host may receive
  // them.
  for (const StandInRequest& r : elsewhere.requests()) {
    EXPECT_FALSE(r.hasHeader("authorization"));
    EXPECT_FALSE(r.hasHeader("x-org-id"));
  }
}

TEST_F(StorageServiceTest, DownloadsGoThroughTheCacheOnce) {
  const StorageArtifact video = artifact("demo-art-17");
  const QString first = files.filePath(QStringLiteral("out/first.mp4"));
  const QString second = files.filePath(QStringLiteral("out/second.mp4"));
  test::await(service->downloadContentToFile(video, first));
  const QString path = QStringLiteral("/api/artifacts/demo-art-17/content");
  // The test stops here otherwise, since the next line dereferences the request and the later
  // counts build on this one.
  ASSERT_EQ(countOf("GET", path), 1);
  EXPECT_EQ(last("GET", path)->queryValue(QStringLiteral("download")), "1");
  test::await(service->downloadContentToFile(video, second));
  EXPECT_EQ(countOf("GET", path), 1);  // the unchanged artifact comes from the cache
  QFile a(first), b(second);
  ASSERT_TRUE(a.open(QIODevice::ReadOnly));
  ASSERT_TRUE(b.open(QIODevice::ReadOnly));
  // Both files must match the stored content: the copy from the cache as well as the download
  // itself.
  const QByteArray expected = demoStorage().artifact(video.id)->current()->content;
  EXPECT_EQ(a.readAll(), expected);
  EXPECT_EQ(b.readAll(), expected);

  // A new version is a new cache entry.
  StorageArtifact changed = video;
  // Only the id in the cache key changes; the URL and the bytes are the same. The second request
  // therefore comes from the key alone.
  changed.version->id = QStringLiteral("other");
  // Writes to a path that already has a file from the download before.
  test::await(service->downloadContentToFile(changed, second));
  EXPECT_EQ(countOf("GET", path), 2);

  const QList<StorageArtifactVersionHistory> versions = test::await(service->loadVersions(QStringLiteral("demo-art-01")));
  const QString versionFile = files.filePath(QStringLiteral("v1.png"));
  // A version's URL comes without an artifact to build a key from, so the caller passes its own,
  // made unique by the version id.
  test::await(service->downloadUrlToFile(*versions.last().contentUrl, versionFile,
                                         QStringLiteral("demo-art-01:version:") + versions.last().id));
  const StandInRequest* sent = last("GET", *versions.last().contentUrl);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->target, (*versions.last().contentUrl + QStringLiteral("?download=1")).toUtf8());
  QFile v(versionFile);
  ASSERT_TRUE(v.open(QIODevice::ReadOnly));
  // The service lists versions newest first and the platform stores them oldest first, so the last
  // one there is the front one here.
  EXPECT_EQ(v.readAll(), demoStorage().artifact(QStringLiteral("demo-art-01"))->versions.front().content);
}

// ---- sharing -------------------------------------------------------------------------------------

TEST_F(StorageServiceTest, SharingLoadsBothListsAtOnce) {
  // Each channel holds its reply open until the test finishes it, which gives the test control
  // over when either request can complete.
  auto grants = std::make_shared<test::StandInStreamChannel>();
  auto links = std::make_shared<test::StandInStreamChannel>();
  server().route("GET", QStringLiteral("/api/artifacts/{id}/grants"), [grants](const StandInRequest&) {
    return StandInReply::chunked({}, 200, "application/json").withChannel(grants);
  });
  server().route("GET", QStringLiteral("/api/artifacts/{id}/share-links"), [links](const StandInRequest&) {
    return StandInReply::chunked({}, 200, "application/json").withChannel(links);
  });
  // Started but not awaited yet, because the replies are still held back.
  QCoro::Task<StorageShareOverview> loading = service->loadSharing(QStringLiteral("demo-art-01"));
  // Both requests must arrive while neither is answered. Were the lists loaded one after the
  // other, the second request would never come and the wait would run out.
  ASSERT_TRUE(test::waitUntil([&] {
    return countOf("GET", QStringLiteral("/api/artifacts/demo-art-01/grants")) == 1 &&
           countOf("GET", QStringLiteral("/api/artifacts/demo-art-01/share-links")) == 1;
  }));
  EXPECT_FALSE(grants->isClosed());
  EXPECT_FALSE(links->isClosed());
  // The links are answered first, to show that the order of the replies does not matter. The link
  // with the empty id is dropped, like the bare text among the invitations below.
  links->sendChunk(R"({"links":[{"id":"l1","access_count":3},{"id":""}]})");
  links->finish();
  grants->sendChunk(R"({"grants":[{"id":"g1","scope":"tenant"}],"invitations":[{"id":"i1","email":"a@b.c"},"x"]})");
  grants->finish();
  const StorageShareOverview overview = test::await(std::move(loading));
  ASSERT_EQ(overview.grants.size(), 1);
  EXPECT_EQ(overview.grants[0].scope, "tenant");
  ASSERT_EQ(overview.invitations.size(), 1);
  ASSERT_EQ(overview.links.size(), 1);
  EXPECT_EQ(overview.links[0].accessCount, 3);
}

TEST_F(StorageServiceTest, EitherSharingFailureFailsTheLoad) {
  // Only the links fail; the error text of the reply becomes the message of the whole load.
  server().injectFault("GET", QStringLiteral("/api/artifacts/{id}/share-links"),
                       test::StandInFault::httpError(500, {{"error", "links_down"}}));
  EXPECT_EQ(failureOf(service->loadSharing(QStringLiteral("demo-art-01"))), "links_down");
  // The grants were still asked for, since neither request waits for the other.
  EXPECT_EQ(countOf("GET", QStringLiteral("/api/artifacts/demo-art-01/grants")), 1);
}

TEST_F(StorageServiceTest, SeededSharingAndItsChanges) {
  StorageShareOverview overview = test::await(service->loadSharing(QStringLiteral("demo-art-01")));
  ASSERT_EQ(overview.grants.size(), 2);
  EXPECT_EQ(overview.grants[0].recipientTenantName, QStringLiteral("Agent Lab"));
  ASSERT_EQ(overview.invitations.size(), 1);
  ASSERT_EQ(overview.links.size(), 2);
  EXPECT_EQ(overview.links[1].maxAccessCount, 5);
  EXPECT_TRUE(overview.links[1].passcodeRequired);

  // No account has this address yet, so the result is an invitation with a URL to pass on.
  const StorageShareCreateResult invited = test::await(service->inviteByEmail(
      QStringLiteral("demo-art-01"), true, QStringLiteral("new@example.com"), std::nullopt, QStringLiteral("user")));
  EXPECT_FALSE(invited.direct);
  ASSERT_TRUE(invited.url);
  EXPECT_TRUE(invited.url->contains(QLatin1String("/share/invitations/")));
  EXPECT_FALSE(invited.passcode);

  // With an account in place for the address, the same call makes a direct grant, and there is no
  // URL.
  platform.state().addAccount(QStringLiteral("mira@example.com"), QStringLiteral("pw-123456"), QStringLiteral("Mira"));
  const StorageShareCreateResult direct = test::await(service->inviteByEmail(
      QStringLiteral("demo-art-01"), true, QStringLiteral("mira@example.com"), std::nullopt, QStringLiteral("user")));
  EXPECT_TRUE(direct.direct);
  EXPECT_FALSE(direct.url);

  // A passcode is required but none is given, so one has to come back in the result for the user
  // to pass on.
  const StorageShareCreateResult link = test::await(service->createShareLink(
      QStringLiteral("demo-art-01"), false, QDateTime::currentDateTimeUtc().addDays(3), 10, QString(), true));
  ASSERT_TRUE(link.url);
  ASSERT_TRUE(link.passcode);
  EXPECT_FALSE(link.passcode->isEmpty());
  // A given passcode is trimmed and returned.
  const StorageShareCreateResult given = test::await(service->createShareLink(
      QStringLiteral("demo-art-01"), true, std::nullopt, std::nullopt, QStringLiteral(" 2468 "), true));
  EXPECT_EQ(given.passcode, QStringLiteral("2468"));

  overview = test::await(service->loadSharing(QStringLiteral("demo-art-01")));
  // Two seeded grants and the direct one make three, one seeded invitation and the new one make
  // two, and two seeded links and two new ones make four.
  EXPECT_EQ(overview.grants.size(), 3);
  EXPECT_EQ(overview.invitations.size(), 2);
  EXPECT_EQ(overview.links.size(), 4);

  // One revocation: the kind and id passed in, and the path it must reach.
  struct Revoke {
    const char* kind;
    QString id;
    const char* path;
  };
  // The kind chooses the path; one that is neither a grant nor an invitation, such as "anything",
  // goes to the share links.
  const Revoke revokes[] = {
      {"grant", overview.grants[0].id, "/api/artifacts/demo-art-01/grants/demo-grant-1"},
      {"invitation", overview.invitations[0].id, "/api/artifacts/demo-art-01/invitations/demo-invitation-1"},
      {"link", overview.links[0].id, "/api/artifacts/demo-art-01/share-links/demo-link-1"},
      {"anything", overview.links[1].id, "/api/artifacts/demo-art-01/share-links/demo-link-2"},
  };
  for (const Revoke& r : revokes) {
    SCOPED_TRACE(r.kind);
    test::await(service->revokeShare(QStringLiteral("demo-art-01"), QString::fromLatin1(r.kind), r.id));
    // Counted by exact path, so a revocation sent to the wrong list fails here.
    EXPECT_EQ(countOf("DELETE", QString::fromLatin1(r.path)), 1);
  }
  overview = test::await(service->loadSharing(QStringLiteral("demo-art-01")));
  // One grant, one invitation and two links fewer than before.
  EXPECT_EQ(overview.grants.size(), 2);
  EXPECT_EQ(overview.invitations.size(), 1);
  EXPECT_EQ(overview.links.size(), 2);
}

// ---- the demo organisation -----------------------------------------------------------------------

TEST_F(StorageServiceTest, TheDemoOrganisationHoldsEveryKindAndSource) {
  QSet<QString> kinds;
  QSet<QString> categories;
  QSet<QString> permissionSources;
  QStringList relativePreviews;
  QStringList absolutePreviews;
  int playable = 0;
  int total = 0;
  // The first view leaves out archived and deleted artifacts, so the three together cover
  // everything once: 52, 4 and 4 make 60.
  for (StorageView view : {StorageView::all, StorageView::archived, StorageView::deleted}) {
    const StorageArtifactPage page = test::await(service->loadArtifacts(
        view, StorageSortField::updated, StorageSortDirection::descending, 100, QString()));
    for (const StorageArtifact& a : page.artifacts) {
      ++total;
      kinds.insert(a.kind);
      if (a.source) categories.insert(a.source->category);
      permissionSources.insert(a.permissions.source);
      if (a.playbackUrl) ++playable;
      // Sorted by form, because a relative preview URL has to be resolved against the platform
      // while an absolute one is used as it is; one of each is loaded below.
      if (a.cardPreviewUrl) {
        (a.cardPreviewUrl->startsWith(QLatin1String("http://")) ? absolutePreviews : relativePreviews) << *a.cardPreviewUrl;
      }
    }
  }
  EXPECT_EQ(total, 60);
  EXPECT_EQ(kinds, (QSet<QString>{"image", "video", "audio", "document", "code", "code_project", "bundle", "dataset",
                                  "cad", "file"}));
  // Only checks that each of these occurs; unlike the kinds, further categories would not fail the
  // test.
  for (const char* c : {"upload", "chat", "studio", "media", "marketplace", "cad", "agent", "other"}) {
    EXPECT_TRUE(categories.contains(QString::fromLatin1(c))) << c;
  }
  EXPECT_EQ(permissionSources, (QSet<QString>{"owner", "tenant", "grant"}));
  EXPECT_EQ(playable, 1);
  // Taking the first element of an empty list is not allowed, so both lists are checked
  // beforehand.
  ASSERT_FALSE(relativePreviews.isEmpty());
  ASSERT_FALSE(absolutePreviews.isEmpty());
  for (const QString& url : {relativePreviews.first(), absolutePreviews.first()}) {
    SCOPED_TRACE(url.toStdString());
    // The image is null when the bytes cannot be decoded, so this asks for a real picture and not
    // just any reply.
    EXPECT_FALSE(QImage::fromData(test::await(service->loadUrlBytes(url))).isNull());
  }
  const StorageArtifact video = artifact("demo-art-17");
  ASSERT_TRUE(video.playbackUrl);
  EXPECT_FALSE(test::await(service->loadUrlBytes(*video.playbackUrl)).isEmpty());
  EXPECT_FALSE(QImage::fromData(test::await(service->loadContent(artifact("demo-art-03")))).isNull());
}

}  // namespace
}  // namespace vorlix
