// The developer tools' records, readers and services against the stand-in platform.
#include <gtest/gtest.h>

#include "app/core/errors.h"
#include "app/core/json/json_read.h"
#include "app/core/net/api_log.h"
#include "app/features/developer/api_key_models.h"
#include "app/features/developer/developer_models.h"
#include "tests/developer/developer_fixture.h"
#include "tests/support/diagnostic_capture.h"

namespace vorlix {
namespace {

using test::StandInJson;
using test::StandInReply;

// Checks how loosely typed JSON turns into key and model records, first by handing literal text
// straight to the readers, then by running the two services against a local server. The service
// tests either register a canned reply with answer() before the call that fetches it, or let the
// server's built-in routes respond from shared state. Each call is awaited to its result, so a
// later answer() for the same route applies to the next call.
Json parse(const char* text) { return Json::parse(text); }

// Numbers and numeric texts give the same result, so "7.5" becomes 8 and "-0.5" becomes -1, while
// booleans, null, arrays, NaN and infinity all give 0. The last row is 2^53 + 1, which a double
// cannot hold, so whole-number text must not pass through floating point on its way to qint64.
TEST(RoundedIntTest, RoundsHalvesAwayFromZeroAndReadsTexts) {
  const struct {
    const char* json;
    qint64 expected;
  } cases[] = {
      {"7", 7},         {"2.5", 3},        {"-2.5", -3},     {"2.4", 2},         {"\"7.5\"", 8},
      {"\"12\"", 12},   {"\" 3 \"", 3},    {"\"x\"", 0},     {"\"\"", 0},        {"true", 0},
      {"null", 0},      {"[1]", 0},        {"\"NaN\"", 0},   {"\"Infinity\"", 0}, {"\"-0.5\"", -1},
      {"\"9007199254740993\"", 9007199254740993LL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_read::roundedInt(parse(c.json)), c.expected) << c.json;
  }
}

TEST(ApiKeyRecordTest, ReadsLeniently) {
  const ApiKeyRecord record = ApiKeyRecord::fromJson(parse(R"({
      "id": "k1", "name": "CI", "description": "  ", "status": "EXPIRED", "usage_count": "2.5",
      "cost_mtd_usd": "0.75", "displayPrefix": "drk-1", "created_at": "2026-03-01T10:00:00Z",
      "last_used_at": "soon"})"));
  EXPECT_EQ(record.id, "k1");
  // Status matching is case sensitive: "EXPIRED" is not "expired", and an unrecognised status
  // falls back to active.
  EXPECT_EQ(record.status, ApiKeyStatus::active);
  EXPECT_EQ(record.usageCount, 3);
  EXPECT_DOUBLE_EQ(record.costMtdUsd, 0.75);
  EXPECT_EQ(record.description, std::nullopt);
  EXPECT_EQ(record.displayPrefix, "drk-1");
  // Asserted rather than expected because the next line dereferences the optional.
  ASSERT_TRUE(record.createdAt);
  EXPECT_EQ(*record.createdAt, QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));
  // Text that is no date gives no value instead of failing the whole record.
  EXPECT_EQ(record.lastUsedAt, std::nullopt);

  // Null and unreadable values differ: a null usage_count falls through to usageCount and gives 3,
  // whereas "many" counts as 0. A description has to be text and is trimmed, so 5 gives none and "
  // Nightly " loses its spaces.
  const struct {
    const char* json;
    ApiKeyStatus status;
    qint64 usage;
    double cost;
    std::optional<QString> description;
  } cases[] = {
      {R"({"status": "revoked", "usage_count": null, "usageCount": 3, "cost_mtd_usd": true})", ApiKeyStatus::revoked, 3, 0,
       std::nullopt},
      {R"({"status": "expired", "usage_count": "many", "costMtdUsd": "1.25", "description": 5})", ApiKeyStatus::expired, 0,
       1.25, std::nullopt},
      {R"({"status": 1, "usage_count": 7.5, "description": " Nightly "})", ApiKeyStatus::active, 8, 0, QStringLiteral("Nightly")},
  };
  for (const auto& c : cases) {
    const ApiKeyRecord r = ApiKeyRecord::fromJson(parse(c.json));
    EXPECT_EQ(r.status, c.status) << c.json;
    EXPECT_EQ(r.usageCount, c.usage) << c.json;
    EXPECT_DOUBLE_EQ(r.costMtdUsd, c.cost) << c.json;
    EXPECT_EQ(r.description, c.description) << c.json;
  }
  EXPECT_EQ(ApiKeyRecord::fromJson(parse(R"({"created_at": ""})")).createdAt, std::nullopt);
  // A key of the wrong type reads as empty text, not as "5".
  EXPECT_EQ(CreatedApiKey::fromJson(parse(R"({"key": 5})")).key, "");
}

// A blank display name is replaced by one built from the identifier: vendor prefix, date and
// version suffix go, and 3-5 becomes 3.5. Only the first pair of digits is joined, so model-3-1-70
// gives 3.1 70. A leading "Provider / " is dropped when it belongs to the given provider, which
// includes Bailian for dashscope; "Acme / Turbo" under bailian stays whole.
TEST(DeveloperModelNameTest, MakesIdentifiersReadable) {
  const struct {
    const char* display;
    const char* id;
    const char* provider;
    const char* expected;
  } cases[] = {
      {"", "eu.anthropic.claude-3-5-haiku-20241022-v1:0", "", "Claude 3.5 Haiku"},
      {"", "anthropic.claude-3-5-sonnet-20240620-v1:0", "", "Claude 3.5 Sonnet"},
      {"", "us.anthropic.claude-3-7-sonnet-20250219-v1:0", "", "Claude 3.7 Sonnet"},
      {"", "deepseek-v3_1", "", "DeepSeek V3.1"},
      {"", "gpt-4.1-mini", "", "GPT 4.1 Mini"},
      {"", "model-3-1-70", "", "Model 3.1 70"},
      {"Bailian / qwen-max", "qwen-max", "dashscope", "Qwen Max"},
      {"OpenRouter / qwen/qwen3-coder", "qwen/qwen3-coder", "openrouter", "Qwen3 Coder"},
      {"Google / Gemini 2.5 Pro", "gemini-2.5-pro", "google", "Gemini 2.5 Pro"},
      {"Acme / Turbo", "turbo", "bailian", "Acme / Turbo"},
      {"Acme / acme-turbo-2", "acme-turbo-2", "acme", "Acme Turbo 2"},
      {"Acme Turbo", "acme-turbo", "acme", "Acme Turbo"},
      {"llama3", "llama3", "", "llama3"},
      {"gpt-4o", "gpt-4o", "", "GPT 4o"},
      {"   ", "sdxl-t2i", "", "SDXL T2I"},
      {"", "   ", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(developerModelDisplayName(QString::fromUtf8(c.display), QString::fromUtf8(c.id), QString::fromUtf8(c.provider)),
              QString::fromUtf8(c.expected))
        << c.display << " | " << c.id;
  }
}

TEST(DeveloperModelInfoTest, ReadsEntries) {
  DeveloperModelInfo m = DeveloperModelInfo::fromJson(parse(R"({"name": "a", "id": "b", "type": "  "})"));
  // The name takes precedence over the id, and a blank type counts as missing and becomes chat.
  EXPECT_EQ(m.id, "a");
  EXPECT_EQ(m.modelType, "chat");
  m = DeveloperModelInfo::fromJson(parse(R"({"model": "m1", "max_tokens": "128000", "modelType": "IMAGE"})"));
  EXPECT_EQ(m.id, "m1");
  EXPECT_EQ(m.maxTokens, 128000);
  EXPECT_EQ(m.modelType, "IMAGE");
  m = DeveloperModelInfo::fromJson(parse(R"({"id": 42})"));
  // A numeric model id is turned into text, unlike a key record's id, where a number gets the
  // entry skipped.
  EXPECT_EQ(m.id, "42");
  EXPECT_EQ(m.maxTokens, 0);
}

// Gives these tests their own suite name; the inherited SetUp signs in and clears the request log
// before each one, so sign-in traffic is not counted.
class DeveloperServiceTest : public test::DeveloperFixture {};

TEST_F(DeveloperServiceTest, LoadsKeysSkippingWhatIsNoRecord) {
  answer("GET", "/api/api-keys", StandInReply::json(StandInJson::parse(R"([
      {"id": "k1", "status": "EXPIRED", "usage_count": "2.5", "cost_mtd_usd": "0.75"}, "x", {"id": 3},
      {"id": "", "name": "nameless"}, {"id": "k2", "name": "Second", "status": "revoked"}])")));
  const QList<ApiKeyRecord> list = test::await(keys->loadKeys());
  // Of five entries two remain: the bare string, the numeric id and the empty id are skipped
  // without failing the load. The assertion also guards the indexing below.
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0].id, "k1");
  EXPECT_EQ(list[0].status, ApiKeyStatus::active);
  EXPECT_EQ(list[0].usageCount, 3);
  EXPECT_DOUBLE_EQ(list[0].costMtdUsd, 0.75);
  EXPECT_EQ(list[1].status, ApiKeyStatus::revoked);

  // A null body means no keys, but an object throws, even one that wraps a list under "keys".
  answer("GET", "/api/api-keys", StandInReply::json(nullptr));
  EXPECT_TRUE(test::await(keys->loadKeys()).isEmpty());
  answer("GET", "/api/api-keys", StandInReply::json(StandInJson{{"keys", StandInJson::array()}}));
  EXPECT_THROW(test::await(keys->loadKeys()), FormatException);
}

TEST_F(DeveloperServiceTest, CreatesWithTheExactBodyAndRevokesOneSegment) {
  const CreatedApiKey created = test::await(keys->createKey(QStringLiteral("CI"), QString()));
  const test::StandInRequest* sent = server().lastRequest("POST", QStringLiteral("/api/api-keys"));
  ASSERT_TRUE(sent);
  // Compared as raw text, so field order matters and the null description must be sent as an empty
  // string, not left out.
  EXPECT_EQ(sent->body, R"({"name":"CI","description":"","providerScope":"vorlix_platform"})");
  EXPECT_EQ(sent->header("content-type"), "application/json");
  EXPECT_TRUE(created.key.startsWith("drk-live-"));
  // No reply was registered for the POST, so the built-in route issued this key and recorded it.
  EXPECT_EQ(developer().issuedKeys.last(), created.key);

  answer("DELETE", "/api/api-keys/{id}", StandInReply::empty(204));
  test::await(keys->revokeKey(QStringLiteral("a b/c")));
  ASSERT_EQ(server().requests().size(), 2u);
  // The space and the slash must be escaped; a bare slash would split the id into two path
  // segments and address a different route.
  EXPECT_EQ(server().requests().back().rawPath, "/api/api-keys/a%20b%2Fc");
}

TEST_F(DeveloperServiceTest, TheQaLogNeverHoldsTheNewKey) {
  // A qa client logs every reply body, redacted.
  ApiClient qaClient(*auth, config(AppEnvironment::qa));
  ApiKeyService qaKeys(qaClient);
  // Has to exist before the call below, whose logging it collects.
  test::DiagnosticCapture log;
  const CreatedApiKey created = test::await(qaKeys.createKey(QStringLiteral("Logged"), QStringLiteral("d")));
  // This check and the next keep the final one meaningful: an empty key, or a log without the
  // request, would prove nothing about redaction.
  ASSERT_FALSE(created.key.isEmpty());
  EXPECT_GT(log.count(QStringLiteral("/api/api-keys")), 0) << log.text().toStdString();
  EXPECT_EQ(log.count(created.key), 0) << log.text().toStdString();
}

TEST_F(DeveloperServiceTest, LoadsModelsFromEitherShape) {
  const StandInJson list = StandInJson::parse(R"([{"name": "gpt-4.1-mini", "max_tokens": 1000000}, 5, {"name": ""},
      {"id": "deepseek-v3_1", "type": "chat"}])");
  // The same list is served bare and wrapped under "models"; both must drop the number and the
  // entry with the empty name, leaving two.
  for (const StandInJson& body : {list, StandInJson{{"models", list}}}) {
    answer("GET", "/api/models", StandInReply::json(body));
    const QList<DeveloperModelInfo> got = test::await(models->loadModels());
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].displayName, "GPT 4.1 Mini");
    EXPECT_EQ(got[0].maxTokens, 1000000);
    EXPECT_EQ(got[1].displayName, "DeepSeek V3.1");
  }
  // Any other shape gives an empty list here, where loading keys throws on an unexpected object.
  for (const StandInJson& body : {StandInJson("text"), StandInJson(5), StandInJson{{"other", list}},
                                  StandInJson{{"models", "x"}}}) {
    answer("GET", "/api/models", StandInReply::json(body));
    EXPECT_TRUE(test::await(models->loadModels()).isEmpty()) << body.dump();
  }
}

TEST_F(DeveloperServiceTest, SeededDemoKeysAndModels) {
  // Seeds the server's state directly, so both loads below go through the built-in routes. It
  // needs the orgId that SetUp stored.
  test::seedDemoDeveloper(platform.state(), orgId, QDateTime::currentDateTimeUtc());
  const QList<ApiKeyRecord> list = test::await(keys->loadKeys());
  ASSERT_EQ(list.size(), 4);
  const QList<DeveloperModelInfo> got = test::await(models->loadModels());
  QStringList names;
  for (const DeveloperModelInfo& m : got) names.append(m.displayName);
  // Looks names up by content, so the order of the seeded models is free to change; the joined
  // list shows what arrived if one is absent.
  EXPECT_TRUE(names.contains("Claude 3.5 Haiku")) << names.join(", ").toStdString();
  EXPECT_TRUE(names.contains("Qwen3 Coder")) << names.join(", ").toStdString();
  EXPECT_TRUE(names.contains("GPT 4.1 Mini")) << names.join(", ").toStdString();
}

}  // namespace
}  // namespace vorlix
