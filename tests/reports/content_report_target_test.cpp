// What a report target hides and sends, without a server.
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include "app/core/reports/content_report_target.h"
#include "app/core/crypto.h"

namespace vorlix {
namespace {

// Derives everything a report needs from plain values and checks it: the visibility keys of a
// target, the body it sends, the storage keys found inside nested JSON and the form of a new
// report id. The parameterised cases build one target per table row and compare the whole key
// list, so order and repeats count. The other tests build their input by hand and, where a key
// ends in a digest, compute that digest themselves with sha256Hex. They share constants only, so
// they can run in any order.
const QString kContent = QStringLiteral("A prompt and its result");

// One row: the inputs that vary and the exact list they must yield. The reference is ref-1 and the
// content is kContent in every row. The name becomes part of the test's name, so GoogleTest needs
// it unique and made of letters, digits and underscores.
struct KeysCase {
  const char* name;
  QString surface;
  QStringList storageKeys;
  QStringList extraKeys;
  QStringList expected;
};

class VisibilityKeysTest : public ::testing::TestWithParam<KeysCase> {};

TEST_P(VisibilityKeysTest, FollowTheSurfaceAndTheStorageKeys) {
  const KeysCase& c = GetParam();
  const ContentReportTarget target(c.surface, QStringLiteral("ref-1"), kContent, c.storageKeys,
                                   c.extraKeys);
  EXPECT_EQ(target.visibilityKeys(), c.expected);
}

// Hashes the UTF-8 bytes, not the UTF-16 units QString holds. Objects at namespace scope are
// initialised in the order they stand in a file, so kContent has to stay above this line.
const QString kDigest = sha256Hex(kContent.toUtf8());

// The last row traces the full order. The extra key message:c:m comes first, then the storage keys
// k, empty, k give media:k twice with the empty one dropped, and the reference key closes the
// list. Repeats stay here; the payload is what removes them.
INSTANTIATE_TEST_SUITE_P(
    Examples, VisibilityKeysTest,
    ::testing::Values(
        // Not stable: the storage key alone names the media.
        KeysCase{"unstable_with_storage_key", QStringLiteral("image_result"), {QStringLiteral("img/a.png")}, {},
                 {QStringLiteral("media:img/a.png")}},
        // Not stable, nothing stored: the reference plus a digest of the content.
        KeysCase{"unstable_without_storage_key", QStringLiteral("image_result"), {}, {},
                 {QStringLiteral("content:image_result:ref-1:") + kDigest}},
        KeysCase{"unstable_only_empty_storage_keys", QStringLiteral("video_result"), {QString(), QString()}, {},
                 {QStringLiteral("content:video_result:ref-1:") + kDigest}},
        // Stable: media keys, then the reference without digest.
        KeysCase{"stable_with_storage_key", QStringLiteral("storage_media"), {QStringLiteral("s/k1")}, {},
                 {QStringLiteral("media:s/k1"), QStringLiteral("content:storage_media:ref-1")}},
        KeysCase{"stable_without_storage_key", QStringLiteral("storage_media"), {}, {},
                 {QStringLiteral("content:storage_media:ref-1")}},
        KeysCase{"extra_keys_first_repeats_kept", QStringLiteral("chat_media"),
                 {QStringLiteral("k"), QString(), QStringLiteral("k")}, {QStringLiteral("message:c:m")},
                 {QStringLiteral("message:c:m"), QStringLiteral("media:k"), QStringLiteral("media:k"),
                  QStringLiteral("content:chat_media:ref-1")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContentReportTarget, NonTextContentIsHashedInItsCompactJsonEncoding) {
  Json content = Json::object();
  // z goes in before a so that an encoder that sorts its keys would give another text, and with it
  // another digest.
  content["z"] = 1;
  content["a"] = Json::array({1.0, "x/y", "\xE4\xB8\xAD"});
  const ContentReportTarget target(QStringLiteral("studio_canvas"), QStringLiteral("c1"), content);
  // Key order kept, no spaces, "/" unescaped, a whole double as "1.0", non-ASCII as is.
  const QString encoded = QStringLiteral("{\"z\":1,\"a\":[1.0,\"x/y\",\"中\"]}");
  EXPECT_EQ(target.content(), encoded);
  EXPECT_EQ(target.visibilityKeys(),
            QStringList{QStringLiteral("content:studio_canvas:c1:") + sha256Hex(encoded.toUtf8())});
  // A JSON text is the text itself.
  const ContentReportTarget text(QStringLiteral("studio_script"), QStringLiteral("s"), Json("plain"));
  EXPECT_EQ(text.content(), QStringLiteral("plain"));
}

// A lone high surrogate has no UTF-8 form, so the digest has to be taken over U+FFFD, the bytes EF
// BF BD, in its place. The complete pair at the end keeps its own four bytes.
TEST(ContentReportTarget, AnUnpairedSurrogateIsHashedAsTheReplacementCharacter) {
  QString content = QStringLiteral("a");
  content.append(QChar(0xD83D));  // half of an emoji, as a cut text may end
  content.append(QStringLiteral("b"));
  content.append(QString::fromUtf8("\xF0\x9F\x98\x80"));
  const ContentReportTarget target(QStringLiteral("image_result"), QStringLiteral("r"), content);
  // The literal is split before the b because b is a hex digit and would otherwise be read as part
  // of the escape in front of it.
  EXPECT_EQ(target.visibilityKeys(),
            QStringList{QStringLiteral("content:image_result:r:") +
                        sha256Hex(QByteArray("a\xEF\xBF\xBD" "b\xF0\x9F\x98\x80"))});
}

// The extra key media:a and the storage keys a, empty, b, a derive media:a, media:a, media:b,
// media:a and the reference key. The payload keeps the first of each, which leaves three.
TEST(ContentReportTarget, PayloadKeepsTheKeyOrderAndCleansTheLists) {
  const ContentReportTarget target(QStringLiteral("storage_media"), QStringLiteral("r"), QStringLiteral("c"),
                                   {QStringLiteral("a"), QString(), QStringLiteral("b"), QStringLiteral("a")},
                                   {QStringLiteral("media:a")});
  const Json payload = target.payload(QStringLiteral("id-1"), QStringLiteral("other"),
                                      QStringLiteral("  \n details \t"));
  std::vector<std::string> keys;
  // Walking the object checks the order in which the fields are written, not just that they are
  // there.
  for (auto it = payload.begin(); it != payload.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "surface", "reference", "content", "truncated",
                                            "visibility_keys", "storage_keys", "reason", "details"}));
  EXPECT_EQ(payload["visibility_keys"], Json::array({"media:a", "media:b", "content:storage_media:r"}));
  EXPECT_EQ(payload["storage_keys"], Json::array({"a", "b"}));
  EXPECT_EQ(payload["details"], "details");
  EXPECT_EQ(payload["truncated"], false);
}

// Each pass puts one more array around the value, so depth 0 returns the leaf itself and depth 30
// needs thirty steps down to reach it.
Json nested(int depth, Json leaf) {
  // The map holding the entry sits at `depth` below the value passed in.
  Json node = std::move(leaf);
  for (int i = 0; i < depth; ++i) node = Json::array({node});
  return node;
}

// Pins the limit from both sides: a map thirty levels down is still read, one level further is
// not.
TEST(ContentReportStorageKeys, WalksThirtyLevelsDeep) {
  Json at30 = Json::object();
  at30["storage_key"] = "deep";
  Json at31 = Json::object();
  at31["storage_key"] = "too-deep";
  EXPECT_EQ(contentReportStorageKeys(nested(30, at30)), QStringList{QStringLiteral("deep")});
  EXPECT_TRUE(contentReportStorageKeys(nested(31, at31)).isEmpty());
}

// The number 7 yields nothing and the map under storageKey yields "inside", which takes the first
// of twenty places. Nineteen are left for the items, k0 to k18.
TEST(ContentReportStorageKeys, CollectsTextsOnlyDistinctAndAtMostTwenty) {
  Json numberKey = Json::object();
  numberKey["storageKey"] = 7;
  // A number under "storageKey" is walked as a value; a map under it is walked too.
  Json mapKey = Json::object();
  Json inner = Json::object();
  inner["storage_key"] = "inside";
  mapKey["storageKey"] = inner;
  Json items = Json::array({numberKey, mapKey});
  for (int i = 0; i < 30; ++i) {
    Json item = Json::object();
    // Thirty items give k0 to k24 and then k0 to k4 again, so the input holds both repeats and
    // more distinct keys than fit.
    item["storageKey"] = "k" + std::to_string(i % 25);
    items.push_back(item);
  }
  const QStringList keys = contentReportStorageKeys(items);
  ASSERT_EQ(keys.size(), 20);
  EXPECT_EQ(keys.first(), QStringLiteral("inside"));
  EXPECT_EQ(keys.at(1), QStringLiteral("k0"));
  EXPECT_EQ(keys.last(), QStringLiteral("k18"));
  EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), 20);
}

// The pattern fixes the version digit to 4 and the variant digit to 8, 9, a or b, all in lower
// case. The set drops repeats, so a size of 50 means that no id came twice.
TEST(NewContentReportId, IsARandomVersionFourUuid) {
  static const QRegularExpression form(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  QSet<QString> ids;
  for (int i = 0; i < 50; ++i) {
    const QString id = newContentReportId();
    EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 50);
}

}  // namespace
}  // namespace vorlix
