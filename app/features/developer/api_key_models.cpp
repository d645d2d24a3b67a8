#include "app/features/developer/api_key_models.h"

#include "app/core/json/json_read.h"

namespace vorlix {
namespace {

const Json& member(const Json& object, const char* key) {
  static const Json none = nullptr;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// The first of the two keys that is present and not null, else null.
const Json& either(const Json& object, const char* first, const char* second) {
  static const Json none = nullptr;
  const Json* found = json_read::firstPresent(object, {first, second});
  return found ? *found : none;
}

QString textOnly(const Json& value) { return json_read::stringOnly(value).value_or(QString()); }

ApiKeyStatus statusValue(const Json& value) {
  if (value.is_string()) {
    const QString text = jsonToQString(value);
    if (text == QLatin1String("expired")) return ApiKeyStatus::expired;
    if (text == QLatin1String("revoked")) return ApiKeyStatus::revoked;
  }
  return ApiKeyStatus::active;
}

}  // namespace

QString toString(ApiKeyStatus status) {
  switch (status) {
    case ApiKeyStatus::expired: return QStringLiteral("expired");
    case ApiKeyStatus::revoked: return QStringLiteral("revoked");
    case ApiKeyStatus::active: break;
  }
  return QStringLiteral("active");
}

ApiKeyRecord ApiKeyRecord::fromJson(const Json& json) {
  ApiKeyRecord record;
  record.id = textOnly(member(json, "id"));
  record.name = textOnly(member(json, "name"));
  record.description = json_read::trimmedNullableText(member(json, "description"));
  record.displayPrefix = textOnly(either(json, "display_prefix", "displayPrefix"));
  record.status = statusValue(member(json, "status"));
  record.usageCount = json_read::roundedInt(either(json, "usage_count", "usageCount"));
  record.costMtdUsd = json_read::numberValueAsDouble(either(json, "cost_mtd_usd", "costMtdUsd"));
  record.createdAt = json_read::isoDateTimeOrNone(either(json, "created_at", "createdAt"));
  record.lastUsedAt = json_read::isoDateTimeOrNone(either(json, "last_used_at", "lastUsedAt"));
  return record;
}

CreatedApiKey CreatedApiKey::fromJson(const Json& json) { return {textOnly(member(json, "key"))}; }

}  // namespace vorlix
