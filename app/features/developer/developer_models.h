#pragma once

#include <QString>

#include "app/core/json/json.h"

namespace vorlix {

// One model the current organisation and plan can use through the platform API.
struct DeveloperModelInfo {
  QString id;
  QString displayName;
  QString modelType = QStringLiteral("chat");
  qint64 maxTokens = 0;  // 0: unknown, no context tag

  // "name", "model" or "id" for the id; "display_name", "displayName" or "label" (made readable
  // by developerModelDisplayName with "provider"); "model_type", "modelType" or "type";
  // "max_tokens" or "maxTokens".
  static DeveloperModelInfo fromJson(const Json& json);
};

// The name to show for a model: the display name as sent, unless it is empty or merely the id
// (then the id made readable), or a "provider / model" label of the model's own provider or
// of a gateway (then the model part, made readable when it is an identifier).
QString developerModelDisplayName(const QString& displayName, const QString& id, const QString& provider);

}  // namespace vorlix
