#pragma once

#include <QDateTime>
#include <QString>

#include <optional>
#include <utility>

#include "app/core/json/json.h"
#include "app/platform/system/clock.h"

namespace vorlix {

// One model a conversation can use, as the chat back ends describe it.
struct ChatModelInfo {
  QString id;
  QString label;
  bool isDefault = false;
  QString provider;  // provider key, never empty ("generic" when nothing matches)
  QString category;  // category key, never empty ("general" by default)
  std::optional<QString> modelType;
  bool flagship = false;
  bool supportsImageInput = false;
  bool unavailable = false;

  bool isImageGenerationModel() const;

  // Reads a model entry leniently: wrong types count as absent, defaults fill the gaps.
  static ChatModelInfo fromJson(const Json& json);

  bool operator==(const ChatModelInfo&) const = default;
};

// One conversation of the history list: a legacy assistant session or an agentic thread.
struct AssistantSessionSummary {
  QString id;     // the selection key; "agentic:<room>:<thread>" for an agentic thread
  QString title;  // "New chat" when the server sent none
  QDateTime updatedAt;
  QString preview;  // empty when none

  // A legacy entry: "session_id" else "id", "title", "updated_at", "preview" else
  // "first_message". A missing or unreadable update time is the clock's present time.
  static AssistantSessionSummary fromJson(const Json& json,
                                          const Clock& clock = SystemClock::instance());

  bool operator==(const AssistantSessionSummary&) const = default;
};

// The conversation id of a thread of an agentic room.
QString agenticSessionId(const QString& roomId, const QString& threadId);
// (room id, thread id) when the id has exactly the form "agentic:<room>:<thread>" with both
// parts non-empty; nothing otherwise.
std::optional<std::pair<QString, QString>> agenticSession(const QString& sessionId);

// The provider key of a model: the provider config's "logo_key", else the first rule that
// matches the lower-cased id and provider, else "generic".
QString providerKeyFor(const QString& id, const std::optional<QString>& provider,
                       const Json& providerConfig);
// One of "general", "coding", "image", "video", "audio", "embedding": the category's when it
// is one of them, else the model type's, else "general".
QString categoryKeyFor(const std::optional<QString>& category,
                       const std::optional<QString>& modelType);
// Trimmed and lower-cased; nothing when absent or blank.
std::optional<QString> modelTypeKeyFor(const std::optional<QString>& modelType);
// A readable label for a raw model id ("anthropic/claude-sonnet-4-5" reads "Claude Sonnet
// 4.5"); nothing when no word is left.
std::optional<QString> humanizeModelName(const QString& raw);
// True when the config's "modalities"."input" lists "image".
bool modelSupportsImageInput(const Json& providerConfig);

}  // namespace vorlix
