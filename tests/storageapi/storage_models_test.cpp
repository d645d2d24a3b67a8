// The storage models' lenient readers and enumerations.
#include <gtest/gtest.h>

#include <cmath>

#include "app/core/json/json_read.h"
#include "app/features/storage/storage_models.h"

namespace vorlix {
namespace {

// Feeds short JSON texts to the storage models' fromJson readers and compares single fields of the
// result. The cases share one idea: a value that is missing, blank or of the wrong type does not
// fail the read but becomes a default or an empty optional. Which of the two depends on the field,
// so many cases differ only in that. The last test leaves the readers and pins the texts and order
// of the enumerations. The tests share no state, so each can run alone.
Json parse(const char* text) { return Json::parse(text); }

// What a required date such as createdAt becomes when it is missing or unreadable; optional dates
// stay empty instead.
QDateTime epoch() { return QDateTime::fromMSecsSinceEpoch(0, Qt::UTC); }

TEST(StorageArtifactReader, MissingAndBlankValuesTakeTheDefaults) {
  // The padded id shows trimming; the title is all blanks, so it trims to nothing and counts as
  // missing.
  const StorageArtifact a = StorageArtifact::fromJson(parse(R"({"id":" art-1 ","title":"   "})"));
  EXPECT_EQ(a.id, "art-1");
  EXPECT_EQ(a.title, "Untitled");
  EXPECT_EQ(a.kind, "file");
  EXPECT_EQ(a.accessScope, "owner");
  EXPECT_EQ(a.lifecycleState, "active");
  EXPECT_EQ(a.createdAt, epoch());
  EXPECT_EQ(a.updatedAt, epoch());
  EXPECT_TRUE(a.description.isEmpty());
  EXPECT_FALSE(a.version);
  EXPECT_FALSE(a.source);
  EXPECT_FALSE(a.contentUrl);
  EXPECT_FALSE(a.userState.favorited);
  EXPECT_FALSE(a.permissions.manage);
  EXPECT_EQ(a.permissions.source, "owner");
  // Without previewDimensions the ratio depends on the kind, and "file" gives 4:3.
  EXPECT_DOUBLE_EQ(a.previewAspectRatio(), 4.0 / 3.0);
}

TEST(StorageArtifactReader, ANumericIdIsDroppedFromAPage) {
  // Of the three entries, the one with a number as id and the bare text are both dropped, which
  // leaves only "kept". An id must be a text, whereas tags accept numbers.
  const StorageArtifactPage page = StorageArtifactPage::fromJson(
      parse(R"({"artifacts":[{"id":7,"title":"numeric"},"text",{"id":"kept"}],"nextCursor":"  "})"));
  ASSERT_EQ(page.artifacts.size(), 1);
  EXPECT_EQ(page.artifacts[0].id, "kept");
  // A blank cursor must read as none, or a caller that loops while a cursor is present would ask
  // for one more page.
  EXPECT_FALSE(page.nextCursor);
  EXPECT_EQ(page.migrationState, "ready");
  EXPECT_FALSE(page.capabilities.upload);

  // An object where the list belongs gives an empty list, and the rest of the page is still read.
  const StorageArtifactPage notAList = StorageArtifactPage::fromJson(parse(R"({"artifacts":{"id":"x"},"migration":{"state":"indexing"}})"));
  EXPECT_TRUE(notAList.artifacts.isEmpty());
  EXPECT_EQ(notAList.migrationState, "indexing");
}

TEST(StorageArtifactReader, TagsAreTrimmedTextFormsWithoutNullsOrBlanks) {
  const StorageArtifact a = StorageArtifact::fromJson(parse(R"({"tags":[" a ",null,3,"",2.0,true]})"));
  // In order: " a " is trimmed, null is dropped, 3 becomes "3", the empty text is dropped, 2.0
  // keeps its fraction and true becomes "true".
  EXPECT_EQ(a.tags, (QStringList{"a", "3", "2.0", "true"}));
  // A single text is not split at its commas; only a JSON array gives tags.
  EXPECT_TRUE(StorageArtifact::fromJson(parse(R"({"tags":"a,b"})")).tags.isEmpty());
}

TEST(StorageArtifactReader, IntegerRule) {
  struct Case {
    const char* json;
    qint64 expected;
  };
  // Numbers lose their fraction towards zero, so -3.9 gives -3. Texts are trimmed and may carry a
  // sign and a 0x prefix; "010" is decimal ten, not octal eight. A text with a fraction or
  // exponent, one beyond 64 bits, or a value that is neither number nor text gives 0.
  const Case cases[] = {
      {R"(" +12 ")", 12},    {R"("-7")", -7},       {"-3.9", -3},          {"512.9", 512},
      {R"("512")", 512},     {R"("12.0")", 0},      {R"("99999999999999999999")", 0},
      {R"(" 0x1F ")", 31},   {R"("-0x10")", -16},   {R"("010")", 10},      {"false", 0},
      {"true", 0},           {"null", 0},           {R"("")", 0},          {R"("1e3")", 0},
      {R"("9223372036854775807")", 9223372036854775807LL},                 {"[5]", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // The case is parsed as JSON by itself, so its inner quotes decide whether bytes arrives as a
    // text or a number.
    const Json version = Json{{"bytes", parse(c.json)}};
    EXPECT_EQ(StorageArtifactVersion::fromJson(version).bytes, c.expected);
  }
  EXPECT_EQ(StorageArtifactVersion::fromJson(Json::object()).bytes, 0);
}

TEST(StorageArtifactReader, NullableNumbers) {
  // Where the field is optional, an unreadable number leaves it empty instead of 0, so "no limit
  // known" stays distinct from a limit of zero.
  EXPECT_FALSE(StorageUsage::fromJson(parse(R"({"limitBytes":"abc"})")).limitBytes);
  EXPECT_FALSE(StorageUsage::fromJson(parse(R"({"limitBytes":null})")).limitBytes);
  EXPECT_FALSE(StorageUsage::fromJson(parse(R"({"limitBytes":"99999999999999999999"})")).limitBytes);
  // The integer rule's trimming and hexadecimal form hold here too: 0x10 is 16.
  EXPECT_EQ(StorageUsage::fromJson(parse(R"({"limitBytes":" 0x10 "})")).limitBytes, 16);
  EXPECT_EQ(StorageUsage::fromJson(parse(R"({"limitBytes":10.7})")).limitBytes, 10);

  const StorageUsage usage = StorageUsage::fromJson(
      parse(R"({"usedBytes":"2048","percentage":"12.5","unlimited":"true","overLimit":true,"plan":{"name":" Pro "}})"));
  EXPECT_EQ(usage.usedBytes, 2048);
  // Stops the test here, since the next line dereferences the optional.
  ASSERT_TRUE(usage.percentage);
  EXPECT_DOUBLE_EQ(*usage.percentage, 12.5);
  EXPECT_FALSE(usage.unlimited);  // only the JSON true
  EXPECT_TRUE(usage.overLimit);
  EXPECT_EQ(usage.planName, "Pro");
  EXPECT_FALSE(StorageUsage::fromJson(parse(R"({"percentage":"0x10"})")).percentage);  // no hexadecimal reals
  EXPECT_FALSE(StorageUsage::fromJson(parse(R"({"percentage":true})")).percentage);
  // Reals accept an exponent, which the integer rule turns down: " 1e1 " is 10 here, while "1e3"
  // as an integer gave 0.
  EXPECT_DOUBLE_EQ(*StorageUsage::fromJson(parse(R"({"percentage":" 1e1 "})")).percentage, 10.0);
}

TEST(StorageArtifactReader, UrlsFallBackOnlyWhenTheKeyIsAbsentOrNull) {
  const StorageArtifact blank = StorageArtifact::fromJson(
      parse(R"({"playbackUrl":"  ","playbackFallbackUrl":"/fallback.mp4","previewUrl":null,"previewFallbackUrl":" /p.png "})"));
  // The key is present with a blank text, so the result is empty and the fallback is not
  // consulted. The null previewUrl below does give way to its fallback.
  EXPECT_FALSE(blank.playbackUrl);
  EXPECT_EQ(blank.previewUrl, QStringLiteral("/p.png"));
  const StorageArtifact absent = StorageArtifact::fromJson(parse(R"({"playbackFallbackUrl":"/fallback.mp4"})"));
  EXPECT_EQ(absent.playbackUrl, QStringLiteral("/fallback.mp4"));
  const StorageArtifact previews = StorageArtifact::fromJson(
      parse(R"({"previewUrls":{"list":5,"fallbackList":"/l.png","fallbackCard":"/c.png"}})"));
  EXPECT_FALSE(previews.listPreviewUrl);  // present, not a text: no fallback
  // The card key is missing altogether, so its fallback applies.
  EXPECT_EQ(previews.cardPreviewUrl, QStringLiteral("/c.png"));
}

TEST(StorageArtifactReader, PreviewAspectRatio) {
  struct Case {
    const char* json;
    double expected;
  };
  // Ratios are held between 0.45 and 2.4: 3000/500 is 6 and becomes 2.4, 500/3000 is about 0.17
  // and becomes 0.45. A zero or missing side makes the dimensions unusable, and the kind decides:
  // 16:9 for video, 1 for image, 4:3 for document.
  const Case cases[] = {
      {R"({"previewDimensions":{"width":3000,"height":500}})", 2.4},
      {R"({"previewDimensions":{"width":500,"height":3000}})", 0.45},
      {R"({"previewDimensions":{"width":"800","height":600}})", 800.0 / 600.0},
      {R"({"kind":"video","previewDimensions":{"width":0,"height":600}})", 16.0 / 9.0},
      {R"({"kind":"image","previewDimensions":{"width":640}})", 1.0},
      {R"({"kind":"document"})", 4.0 / 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_DOUBLE_EQ(StorageArtifact::fromJson(parse(c.json)).previewAspectRatio(), c.expected);
  }
}

TEST(StorageArtifactReader, Capabilities) {
  // When directShare and linkShare are absent, both take the value of share; upload does not.
  const StorageCapabilities share = StorageCapabilities::fromJson(parse(R"({"share":true})"));
  EXPECT_TRUE(share.directShare);
  EXPECT_TRUE(share.linkShare);
  EXPECT_FALSE(share.upload);
  // An explicit false wins over share.
  EXPECT_FALSE(StorageCapabilities::fromJson(parse(R"({"share":true,"linkShare":false})")).linkShare);
  // A text is not a boolean, so directShare falls back to share, here false. The last case is the
  // mirror image: "false" as a text is ignored and share's true stands.
  const StorageCapabilities textual = StorageCapabilities::fromJson(parse(R"({"share":false,"directShare":"true"})"));
  EXPECT_FALSE(textual.directShare);
  EXPECT_TRUE(StorageCapabilities::fromJson(parse(R"({"share":true,"directShare":"false"})")).directShare);
}

TEST(StorageArtifactReader, DatesWithAndWithoutAZone) {
  const StorageArtifact a = StorageArtifact::fromJson(
      parse(R"({"createdAt":"2024-05-01T10:00:00+02:00","updatedAt":"2024-05-01T10:00:00"})"));
  // Ten o'clock at +02:00 is eight o'clock UTC; the value without a zone is taken as local time.
  EXPECT_EQ(a.createdAt, QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC));
  EXPECT_EQ(a.updatedAt, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::LocalTime));

  // Neither date can be read, since there is no month 13: the required createdAt becomes the
  // epoch, the optional finalizedAt stays empty. The number 1 does not count as true for current.
  const StorageArtifactVersionHistory h = StorageArtifactVersionHistory::fromJson(
      parse(R"({"id":"v","createdAt":"yesterday","finalizedAt":"2024-13-01T00:00:00Z","current":1})"));
  EXPECT_EQ(h.createdAt, epoch());
  EXPECT_FALSE(h.finalizedAt);
  EXPECT_FALSE(h.current);
  // Share links use the underscore spelling of this key, and the milliseconds survive.
  EXPECT_EQ(StorageShareLink::fromJson(parse(R"({"expires_at":"2030-01-02T03:04:05.678Z"})")).expiresAt,
            QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5, 678), Qt::UTC));
  // A number is not taken as a timestamp.
  EXPECT_FALSE(StorageShareGrant::fromJson(parse(R"({"expiresAt":1700000000})")).expiresAt);
}

TEST(StorageArtifactReader, NestedRecordsAndFullArtifact) {
  const StorageArtifact a = StorageArtifact::fromJson(parse(R"({
    "id":"art","kind":"video","title":" Teaser ","lifecycleState":"deleted",
    "version":{"id":"v2","status":"","filename":" t.mp4 ","mimeType":"  ","bytes":"42"},
    "contentUrl":"/c","userState":{"favorited":true},"collectionIds":["c1"," ",null],
    "permissions":{"download":true,"manage":"true","share":true,"source":"grant"},
    "source":{"kind":"video_generation","category":"","contextUrl":"/ctx"}})"));
  EXPECT_TRUE(a.isVideo());
  EXPECT_TRUE(a.isDeleted());
  EXPECT_EQ(a.title, "Teaser");
  ASSERT_TRUE(a.version);
  EXPECT_EQ(a.version->status, "pending");
  EXPECT_EQ(a.version->filename, QStringLiteral("t.mp4"));
  EXPECT_FALSE(a.version->mimeType);
  EXPECT_EQ(a.version->bytes, 42);
  EXPECT_TRUE(a.userState.favorited);
  // The blank and the null are dropped, as with tags.
  EXPECT_EQ(a.collectionIds, QStringList{"c1"});
  EXPECT_TRUE(a.permissions.download);
  EXPECT_FALSE(a.permissions.manage);
  EXPECT_EQ(a.permissions.source, "grant");
  ASSERT_TRUE(a.source);
  EXPECT_EQ(a.source->category, "other");
  EXPECT_EQ(a.source->contextUrl, QStringLiteral("/ctx"));

  StorageArtifactUserState unfavorited;
  // The copy replaces just the two given parts; title and version carry over.
  const StorageArtifact copy = a.copyWith(QStringList{"c9"}, unfavorited);
  EXPECT_EQ(copy.collectionIds, QStringList{"c9"});
  EXPECT_FALSE(copy.userState.favorited);
  EXPECT_EQ(copy.title, a.title);
  EXPECT_EQ(copy.version->id, "v2");
  // Leaving out an argument means keep, not clear.
  EXPECT_EQ(a.copyWith().collectionIds, a.collectionIds);
}

TEST(StorageArtifactReader, OtherModels) {
  const StorageArtifactEntry e = StorageArtifactEntry::fromJson(parse(R"({"id":"e","path":"src/a.ts","mimeType":" "})"));
  EXPECT_EQ(e.mimeType, "application/octet-stream");
  // An entry's contentUrl is a plain text, not an optional, so a missing one reads as empty.
  EXPECT_TRUE(e.contentUrl.isEmpty());
  const StorageCollection c = StorageCollection::fromJson(parse(R"({"id":"c","name":"N","artifactCount":"3","canManage":true})"));
  EXPECT_EQ(c.ownerType, "user");
  EXPECT_EQ(c.artifactCount, 3);
  EXPECT_TRUE(c.canManage);
  const StorageUploadStatus u = StorageUploadStatus::fromJson(parse(R"({"id":"u","reason":"  "})"));
  EXPECT_EQ(u.status, "pending");
  EXPECT_FALSE(u.reason);
  // Both spellings of the access limit are present with different values, and the underscore one
  // wins: 5, not 9.
  const StorageShareLink l = StorageShareLink::fromJson(
      parse(R"({"id":"l","max_access_count":"5","access_count":"2","passcodeRequired":true,"maxAccessCount":9})"));
  EXPECT_EQ(l.maxAccessCount, 5);
  EXPECT_EQ(l.accessCount, 2);
  EXPECT_TRUE(l.passcodeRequired);
  EXPECT_FALSE(StorageShareLink::fromJson(parse(R"({"max_access_count":null})")).maxAccessCount);
  const StorageShareInvitation i = StorageShareInvitation::fromJson(parse(R"({"id":"i","email":" a@b.c ","scope":""})"));
  EXPECT_EQ(i.email, "a@b.c");
  EXPECT_EQ(i.scope, "user");
  const StorageShareGrant g = StorageShareGrant::fromJson(parse(R"({"id":"g","recipientEmail":"","scope":"tenant"})"));
  EXPECT_FALSE(g.recipientEmail);
  EXPECT_EQ(g.scope, "tenant");
  // A reader never fails, whatever it is given.
  for (const char* odd : {"null", "[]", "\"text\"", "12"}) {
    SCOPED_TRACE(odd);
    // A value that is not an object reads like an object without keys, so the usual defaults
    // apply.
    EXPECT_EQ(StorageArtifact::fromJson(parse(odd)).title, "Untitled");
    EXPECT_TRUE(StorageArtifactPage::fromJson(parse(odd)).artifacts.isEmpty());
    EXPECT_EQ(StorageUsage::fromJson(parse(odd)).usedBytes, 0);
  }
}

TEST(StorageEnumerations, WireValuesInDeclarationOrder) {
  QStringList views;
  // The whole list is compared at once, so a renamed, added or moved enumerator shows up here.
  for (StorageView v : storageViews()) views << wireValue(v);
  EXPECT_EQ(views, (QStringList{"all", "mine", "organization", "shared", "uploads", "workspace", "favorites",
                                "archived", "deleted"}));
  QStringList sorts;
  for (StorageSortField f : storageSortFields()) sorts << wireValue(f);
  EXPECT_EQ(sorts, (QStringList{"updated", "name", "type", "size", "source"}));
  QStringList directions;
  for (StorageSortDirection d : storageSortDirections()) directions << wireValue(d);
  EXPECT_EQ(directions, (QStringList{"asc", "desc"}));
  EXPECT_EQ(storageLayouts(), (QList<StorageLayout>{StorageLayout::block, StorageLayout::grid, StorageLayout::list}));
}

}  // namespace
}  // namespace vorlix
