/*
 * Lists, creates and revokes API keys through the shared HTTP client. Bodies and headers are built
 * by small helpers before the request is awaited, and the list reply is checked entry by entry.
 */
#include "app/features/developer/api_key_service.h"

#include "app/core/errors.h"
#include "app/core/net/api_client.h"
#include "app/core/net/uri_component.h"

namespace vorlix {
namespace {

// Coroutine bodies use these named texts (the compiler mishandles literals made in them).
const QString kKeysPath = QStringLiteral("/api/api-keys");
const QString kKeyPrefix = QStringLiteral("/api/api-keys/");
const QString kNotAList = QStringLiteral("The API key list is not a JSON array");

ApiRequestOptions jsonContent() {
  ApiRequestOptions options;
  options.headers = HttpHeaders{{QStringLiteral("content-type"), QStringLiteral("application/json")}};
  return options;
}

Json createBody(const QString& name, const QString& description) {
  Json body = Json::object();
  body["name"] = jsonString(name);
  body["description"] = jsonString(description);
  body["providerScope"] = "vorlix_platform";
  return body;
}

QList<ApiKeyRecord> readKeys(const Json& body) {
  // The null test must come before the array test, or an empty reply would raise the format error.
  if (body.is_null()) return {};
  if (!body.is_array()) throw FormatException(kNotAList);
  QList<ApiKeyRecord> keys;
  for (const Json& item : body) {
    if (!item.is_object()) continue;
    ApiKeyRecord record = ApiKeyRecord::fromJson(item);
    // A missing id and an id that is not text both arrive here as an empty string. Such a key
    // could not be named in revokeKey().
    if (record.id.isEmpty()) continue;
    keys.append(std::move(record));
  }
  return keys;
}

}  // namespace

ApiKeyService::ApiKeyService(ApiClient& api) : api_(&api) {}

QCoro::Task<QList<ApiKeyRecord>> ApiKeyService::loadKeys() {
  const ApiResponse response = co_await api_->get(kKeysPath);
  co_return readKeys(response.data);
}

QCoro::Task<CreatedApiKey> ApiKeyService::createKey(QString name, QString description) {
  RequestBody body = createBody(name, description);
  ApiRequestOptions options = jsonContent();
  const ApiResponse response = co_await api_->post(kKeysPath, std::move(body), std::move(options));
  // A reply that is no object is read as an empty one, so the caller gets an empty key instead of
  // an exception.
  co_return CreatedApiKey::fromJson(response.data.is_object() ? response.data : Json::object());
}

QCoro::Task<void> ApiKeyService::revokeKey(QString id) {
  // Encoding keeps a slash or question mark in the id from changing the path.
  const QString path = kKeyPrefix + encodeUriComponent(id);
  co_await api_->del(path);
}

}  // namespace vorlix
