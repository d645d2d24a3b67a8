#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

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

// --- messages --------------------------------------------------------------------------------

enum class ChatMessageRole { user, assistant, system };

// The values ChatMessage::copyWith replaces; an absent one keeps the old value.
struct ChatMessageChanges {
  std::optional<QString> content{};
  std::optional<QDateTime> createdAt{};
  std::optional<QString> error{};
  std::optional<bool> isStreaming{};
  std::optional<Json> metadata{};
};

// One message of a conversation. An immutable value: replaced, never changed in place.
struct ChatMessage {
  // The server's id, a local id of the chat page, or a fallback "message-<µs>".
  QString id;
  ChatMessageRole role = ChatMessageRole::assistant;
  QString content;  // empty when the server sent none
  QDateTime createdAt;
  bool isStreaming = false;  // the reply is still being produced
  std::optional<QString> error;  // why this reply failed
  std::optional<Json> metadata;  // an object: the server's metadata, plus the run stream's keys
  std::optional<Json> contentParts;  // the structured parts as received, unparsed

  // The trimmed "url" of every part {"type": "image", "url": <non-blank text>}, in order;
  // empty unless the parts are a list.
  QStringList imageUrls() const;

  // A copy with the given values replaced; id, role and parts are always kept. It cannot clear
  // the error or the metadata: build a new message for that.
  ChatMessage copyWith(const ChatMessageChanges& changes) const;

  // Reads a message leniently: "id" (else a fallback id), "role" ("user", "system", anything
  // else assistant), "content", "created_at" (else the clock's present), "metadata" (objects
  // only), "content_parts" else "contentParts" when the former is absent or null.
  static ChatMessage fromJson(const Json& json, const Clock& clock = SystemClock::instance());

  bool operator==(const ChatMessage&) const = default;
};

// "message-" + the clock's microseconds since the epoch.
QString fallbackMessageId(const Clock& clock = SystemClock::instance());

// --- configuration and send events ---------------------------------------------------------

// What the chat page needs to know about one conversation before it sends.
struct ChatConfiguration {
  QList<ChatModelInfo> models;
  bool isAgentic = false;
  std::optional<QString> selectedModelId;  // the room's session model
  bool isModelSealed = false;  // the session model can no longer be changed
  bool isTeamRoom = false;     // a team room: the model picker is hidden

  bool operator==(const ChatConfiguration&) const = default;
};

// The reply an event carries.
struct ChatSendResponse {
  ChatMessage message;

  // "message" through ChatMessage::fromJson when it is an object; otherwise a placeholder
  // assistant message with a fallback id, no content, created now, not streaming.
  static ChatSendResponse fromJson(const Json& json, const Clock& clock = SystemClock::instance());

  bool operator==(const ChatSendResponse&) const = default;
};

enum class ChatStreamEventType { pending, heartbeat, run, delta, progress, reset, artifactReady, done, error, unknown };

// One event of the stream a send returns.
struct ChatStreamEvent {
  ChatStreamEventType type = ChatStreamEventType::unknown;
  std::optional<QString> content;  // the text of delta and progress
  std::optional<ChatSendResponse> response;
  std::optional<QString> error;
  // The event's JSON object; every event of the legacy stream has one (empty when its data
  // was not a JSON object).
  std::optional<Json> payload;

  bool operator==(const ChatStreamEvent&) const = default;
};

// One deliverable of an agentic run.
struct ChatArtifact {
  QString id;
  QString title;
  std::optional<QString> mimeType;
  std::optional<QString> contentUrl;  // the API path of its bytes; absent while not downloadable
  Json raw;  // the deliverable as received

  bool operator==(const ChatArtifact&) const = default;
};

// --- attachments and generated images -----------------------------------------------------

enum class ChatRequestAttachmentKind { image, file };
// "image" or "file".
QString wireName(ChatRequestAttachmentKind kind);

// One attachment sent with a legacy message.
struct ChatRequestAttachment {
  QString id;
  QString name;
  QString mimeType;
  qint64 sizeBytes = 0;
  ChatRequestAttachmentKind kind = ChatRequestAttachmentKind::file;
  QString dataUrl;  // "data:<mime type>;base64,<padded standard Base64>"

  static ChatRequestAttachment fromBytes(const QByteArray& bytes, const QString& id, ChatRequestAttachmentKind kind,
                                         const QString& mimeType, const QString& name);
  // {"id", "name", "mime_type", "size_bytes", "kind", "data_url"}, in that order.
  Json toJson() const;

  bool operator==(const ChatRequestAttachment&) const = default;
};

// A media generation made through the chat.
struct ChatImageGenerationResult {
  QString id;
  QStringList urls;  // image URLs, or "data:image/png;base64,..." URLs

  bool operator==(const ChatImageGenerationResult&) const = default;
};

// --- feedback -----------------------------------------------------------------------------------

enum class ChatFeedbackRating { up, down };
enum class ChatFeedbackTargetType { chatMessage, imageGeneration, agenticRun };
enum class ChatReportReason {
  sexualContent,
  hateOrHarassment,
  violenceOrDangerous,
  selfHarm,
  misinformationOrScam,
  privacyOrPersonalData,
  other,
};
// The wire forms: "up"/"down"; "chat_message", "image_generation", "agentic_run";
// "sexual_content", ..., "other".
QString wireName(ChatFeedbackRating rating);
QString wireName(ChatFeedbackTargetType type);
QString wireName(ChatReportReason reason);

// What the server holds after a rating or a report.
struct ChatFeedbackResult {
  std::optional<ChatFeedbackRating> rating;
  bool reported = false;

  // "rating" "up" or "down" (anything else: none); "reported" true or "true".
  static ChatFeedbackResult fromJson(const Json& json);

  bool operator==(const ChatFeedbackResult&) const = default;
};

// --- ids ----------------------------------------------------------------------------------------

// A new random UUID version 4: the "x-client-request-id" of a legacy send and the
// "clientOperationId" of an agentic turn when the caller gives none.
QString newChatOperationId();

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
