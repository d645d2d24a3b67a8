/*
 * Reads API key records from JSON without failing on odd field types, and writes a key's status
 * back as text. A text field of the wrong type becomes an empty string, which the key service
 * relies on to drop records without a usable id.
 */
#include "app/features/developer/api_key_models.h"

#include "app/core/json/json_read.h"

namespace vorlix {
namespace {

QString textOnly(const Json& value) { return json_read::stringOnly(value).value_or(QString()); }

ApiKeyStatus statusValue(const Json& value) {
  // The type is checked before the conversion, so a number, an object or null goes straight to
  // active.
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
    // Active leaves the switch and shares the final return, which also gives a value outside the
    // enumerators a text.
    case ApiKeyStatus::active: break;
  }
  return QStringLiteral("active");
}

ApiKeyRecord ApiKeyRecord::fromJson(const Json& json) {
  ApiKeyRecord record;
  record.id = textOnly(json_read::memberOrNull(json, "id"));
  record.name = textOnly(json_read::memberOrNull(json, "name"));
  record.description = json_read::trimmedNullableText(json_read::memberOrNull(json, "description"));
  // The names are listed in order of preference, snake_case first.
  record.displayPrefix = textOnly(json_read::firstPresentOrNull(json, {"display_prefix", "displayPrefix"}));
  record.status = statusValue(json_read::memberOrNull(json, "status"));
  record.usageCount = json_read::roundedInt(json_read::firstPresentOrNull(json, {"usage_count", "usageCount"}));
  record.costMtdUsd = json_read::numberValueAsDouble(json_read::firstPresentOrNull(json, {"cost_mtd_usd", "costMtdUsd"}));
  record.createdAt = json_read::isoDateTimeOrNone(json_read::firstPresentOrNull(json, {"created_at", "createdAt"}));
  record.lastUsedAt = json_read::isoDateTimeOrNone(json_read::firstPresentOrNull(json, {"last_used_at", "lastUsedAt"}));
  return record;
}

CreatedApiKey CreatedApiKey::fromJson(const Json& json) { return {textOnly(json_read::memberOrNull(json, "key"))}; }

}  // namespace vorlix
