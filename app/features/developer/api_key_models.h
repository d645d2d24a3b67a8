#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include "app/core/json/json.h"

namespace vorlix {

// The state of one platform API key. Only the exact words "expired" and "revoked" name those
// states; anything else (other case, other words, no value) reads as active.
enum class ApiKeyStatus { active, expired, revoked };

// "active", "expired" or "revoked".
QString toString(ApiKeyStatus status);

// One key as the server lists it. Where two JSON keys exist the snake_case one is read first.
struct ApiKeyRecord {
  QString id;
  QString name;
  std::optional<QString> description;  // trimmed; none when blank
  QString displayPrefix;               // the visible beginning of the key
  ApiKeyStatus status = ApiKeyStatus::active;
  qint64 usageCount = 0;
  double costMtdUsd = 0;  // the month-to-date cost in US dollars
  std::optional<QDateTime> createdAt;
  std::optional<QDateTime> lastUsedAt;  // none: never used

  static ApiKeyRecord fromJson(const Json& json);
};

// The result of a create: the full secret value of the new key, which the server returns once.
// Nothing stores it; it lives only in this object and in the one-time reveal.
struct CreatedApiKey {
  QString key;

  static CreatedApiKey fromJson(const Json& json);
};

}  // namespace vorlix
