/*
 * Serves an organisation's API keys over three routes and fills one organisation with sample keys
 * and models. Each handler resolves the caller's organisation and returns a refusal as it is, then
 * uses up a scripted failure of its kind if one is waiting, and only then touches the keys. The
 * keys live in StandInDeveloperData under the organisation id, so a list shows what earlier
 * creates and revokes left there. Seeding writes to the same store and also extends the model list
 * in the chat data.
 */
#include "tests/support/standin/developer_routes.h"

#include <QRandomGenerator>

#include "app/core/json/json.h"
#include "tests/support/standin/chat_routes.h"

namespace vorlix::test {
namespace {

// An invalid time becomes JSON null, which is how a key that was never used is listed. Valid times
// are converted to UTC first, so the text ends in Z whatever zone the value was held in.
StandInJson iso(const QDateTime& time) {
  if (!time.isValid()) return nullptr;
  return time.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

// The full key cannot appear here, because StandInApiKey holds only its display prefix; createKey
// adds the secret to its own reply.
StandInJson recordJson(const StandInApiKey& key) {
  return {
      {"id", key.id.toStdString()},
      {"name", key.name.toStdString()},
      {"description", key.description.isEmpty() ? StandInJson(nullptr) : StandInJson(key.description.toStdString())},
      {"display_prefix", key.displayPrefix.toStdString()},
      {"status", key.status.toStdString()},
      {"token_type", key.tokenType.toStdString()},
      {"provider_scope", "vorlix_platform"},
      {"usage_count", key.usageCount},
      {"cost_mtd_usd", key.costMtdUsd},
      {"created_at", iso(key.createdAt)},
      {"last_used_at", iso(key.lastUsedAt)},
  };
}

// Extra members are merged at the level where the code sits. With code "x" and extra {"limit": 5},
// errorText gives {"error": "x", "limit": 5}, errorObject gives {"error": {"code": "x", "limit":
// 5}} and topLevelCode gives {"code": "x", "limit": 5}. Extras are written last, so one that
// shares the code's member name replaces it.
StandInReply failureReply(const StandInApiKeyFailure& failure) {
  StandInJson body = StandInJson::object();
  switch (failure.shape) {
    case StandInErrorShape::errorText:
      body["error"] = failure.code.toStdString();
      for (auto it = failure.extra.begin(); it != failure.extra.end(); ++it) body[it.key()] = it.value();
      break;
    case StandInErrorShape::errorObject: {
      StandInJson error = {{"code", failure.code.toStdString()}};
      for (auto it = failure.extra.begin(); it != failure.extra.end(); ++it) error[it.key()] = it.value();
      body["error"] = std::move(error);
      break;
    }
    case StandInErrorShape::topLevelCode:
      body["code"] = failure.code.toStdString();
      for (auto it = failure.extra.begin(); it != failure.extra.end(); ++it) body[it.key()] = it.value();
      break;
  }
  return StandInReply::json(body, failure.status);
}

// The scripted failure of this kind, used once.
std::optional<StandInReply> takeFailure(StandInDeveloperData& data, const char* kind) {
  const auto it = data.nextFailure.find(QString::fromLatin1(kind));
  if (it == data.nextFailure.end()) return std::nullopt;
  // The reply has to be built before the erase, which destroys the failure the iterator points to.
  StandInReply reply = failureReply(it->second);
  data.nextFailure.erase(it);
  return reply;
}

// The alphabet has 26 + 26 + 10 = 62 characters, so bounded(62) yields 0 to 61 and never picks the
// terminating zero.
QString randomPart(int length) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  QString text;
  for (int i = 0; i < length; ++i) text.append(QLatin1Char(alphabet[QRandomGenerator::global()->bounded(62)]));
  return text;
}

StandInReply listKeys(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInDeveloperData& data = state.feature<StandInDeveloperData>();
  // Taken after the caller check, so a refused caller leaves the scripted failure waiting for the
  // next accepted call.
  if (std::optional<StandInReply> failure = takeFailure(data, "list")) return *failure;
  StandInJson list = StandInJson::array();
  // Indexing creates an empty entry for an organisation without keys, which then answers an empty
  // array instead of an error.
  for (const StandInApiKey& key : data.keysByOrg[caller.orgId]) list.push_back(recordJson(key));
  return StandInReply::json(list);
}

StandInReply createKey(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInDeveloperData& data = state.feature<StandInDeveloperData>();
  if (std::optional<StandInReply> failure = takeFailure(data, "create")) return *failure;
  // With exceptions turned off, a malformed body parses to a value that is not an object. It then
  // ends as a missing name with status 400.
  const StandInJson body = StandInJson::parse(request.body.toStdString(), nullptr, false);
  const QString name = body.is_object() && body.contains("name") && body["name"].is_string()
                           ? jsonToQString(body["name"]).trimmed()
                           : QString();
  if (name.isEmpty()) return StandInReply::error(400, QStringLiteral("api_key_name_required"));
  std::deque<StandInApiKey>& keys = data.keysByOrg[caller.orgId];
  int active = 0;
  // Only active keys count, so revoking one frees a place. With the default limit of 5, a fifth
  // key can still be created, and the next create is refused with used 5.
  for (const StandInApiKey& key : keys) active += key.status == QLatin1String("active") ? 1 : 0;
  if (active >= data.keyLimit) {
    return StandInReply::json({{"error", {{"code", "resource_limit_exceeded"}, {"used", active}, {"limit", data.keyLimit}}}},
                              403);
  }
  StandInApiKey key;
  key.id = QStringLiteral("key-") + QString::number(data.nextId++);
  key.name = name;
  // The body is known to be an object here, since anything else left the name empty and returned
  // above.
  key.description = body.contains("description") && body["description"].is_string()
                        ? jsonToQString(body["description"]).trimmed()
                        : QString();
  const QString secret = QStringLiteral("drk-live-") + randomPart(32);
  // "drk-live-" takes 9 characters, so 13 keeps it and the first 4 random ones, the same form as
  // the seeded "drk-live-a1b2".
  key.displayPrefix = secret.left(13);
  key.createdAt = state.now();
  // Going in at the front makes the list answer the newest created key first.
  keys.push_front(key);
  data.issuedKeys.append(secret);
  StandInJson reply = recordJson(key);
  reply["key"] = secret.toStdString();
  return StandInReply::json(reply, 201);
}

// Marks the key and keeps it in the list, so a revoked key still shows up and revoking it again
// succeeds. Only the caller's own keys are searched, so an id from another organisation answers
// 404.
StandInReply revokeKey(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInDeveloperData& data = state.feature<StandInDeveloperData>();
  if (std::optional<StandInReply> failure = takeFailure(data, "revoke")) return *failure;
  const QString id = request.pathParameter(QStringLiteral("id"));
  for (StandInApiKey& key : data.keysByOrg[caller.orgId]) {
    if (key.id == id) {
      key.status = QStringLiteral("revoked");
      return StandInReply::json({{"ok", true}});
    }
  }
  return StandInReply::error(404, QStringLiteral("api_key_not_found"));
}

}  // namespace

void registerDeveloperRoutes(StandInServer& server, StandInPlatformState& state) {
  // The handlers keep this pointer, so the state must live as long as the server can still call
  // them.
  StandInPlatformState* s = &state;
  server.route("GET", QStringLiteral("/api/api-keys"), [s](const StandInRequest& r) { return listKeys(*s, r); });
  server.route("POST", QStringLiteral("/api/api-keys"), [s](const StandInRequest& r) { return createKey(*s, r); });
  server.route("DELETE", QStringLiteral("/api/api-keys/{id}"), [s](const StandInRequest& r) { return revokeKey(*s, r); });
}

void seedDemoDeveloper(StandInPlatformState& state, const QString& orgId, const QDateTime& now) {
  StandInDeveloperData& data = state.feature<StandInDeveloperData>();
  std::deque<StandInApiKey>& keys = data.keysByOrg[orgId];
  // Existing keys end the seeding here, which also stops the developer models from being appended
  // a second time.
  if (!keys.empty()) return;
  auto key = [&](const char* id, const char* name, const char* description, const char* prefix, const char* status,
                 qint64 usage, double cost, int createdDaysAgo, std::optional<int> usedHoursAgo) {
    StandInApiKey k;
    k.id = QString::fromLatin1(id);
    k.name = QString::fromLatin1(name);
    k.description = QString::fromLatin1(description);
    k.displayPrefix = QString::fromLatin1(prefix);
    k.status = QString::fromLatin1(status);
    k.usageCount = usage;
    k.costMtdUsd = cost;
    k.createdAt = now.addDays(-createdDaysAgo);
    // Hours become negative seconds: 5 hours ago adds -18000. Without a value the time stays
    // invalid and is listed as null.
    if (usedHoursAgo) k.lastUsedAt = now.addSecs(qint64(*usedHoursAgo) * -3600);
    return k;
  };
  keys.push_back(key("demo-key-ci", "CI pipeline", "Nightly evaluation runs", "drk-live-a1b2", "active", 1284, 3.4175,
                     40, 5));
  StandInApiKey gateway = key("demo-key-gateway", "Claude Code gateway", "", "drk-gw-77c1", "active", 96, 0.5, 12, 36);
  gateway.tokenType = QStringLiteral("gateway");
  keys.push_back(gateway);
  // The last use is given in hours, so 24 * 75 means 75 days ago, later than the creation 120 days
  // ago.
  keys.push_back(key("demo-key-old", "Prototype", "Hackathon demo", "drk-live-9f0e", "expired", 12, 0, 120, 24 * 75));
  keys.push_back(key("demo-key-leaked", "Old laptop", "", "drk-live-3c4d", "revoked", 7, 0, 200, std::nullopt));

  // The developer models, after the chat list the organisation already has.
  StandInChatOrganization& chat = state.feature<StandInChatData>().organization(orgId);
  // An organisation without a list of its own starts from the defaults. Storing the developer
  // models alone would hide those defaults, because a set list is used in their place.
  StandInJson models = chat.models ? *chat.models : StandInChatData::defaultModels();
  models.push_back({{"name", "eu.anthropic.claude-3-5-haiku-20241022-v1:0"}, {"provider", "aws bedrock"},
                    {"model_type", "chat"}, {"max_tokens", 200000}});
  models.push_back({{"name", "us.anthropic.claude-3-7-sonnet-20250219-v1:0"}, {"provider", "aws bedrock"},
                    {"model_type", "chat"}, {"max_tokens", 200000}});
  models.push_back({{"name", "qwen/qwen3-coder"}, {"display_name", "OpenRouter / qwen/qwen3-coder"},
                    {"provider", "openrouter"}, {"model_type", "chat"}, {"max_tokens", 262144}});
  models.push_back({{"name", "gpt-4.1-mini"}, {"provider", "openai"}, {"model_type", "chat"}, {"max_tokens", 1000000}});
  models.push_back({{"name", "text-embedding-3-large"}, {"provider", "openai"}, {"model_type", "embedding"},
                    {"max_tokens", 8000}});
  chat.models = std::move(models);
}

}  // namespace vorlix::test
