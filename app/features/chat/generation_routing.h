#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include "app/features/chat/chat_models.h"

namespace vorlix {

// Whether a message becomes a text reply or an image generation.
enum class ChatGenerationMode { text, image };
// "_ChatGenerationMode." followed by the member name.
QString toString(ChatGenerationMode mode);

// Why routing moved a message to the other kind of model.
enum class RoutingNoticeKind {
  imageOnText,  // a text model is selected, the message goes to an image model
  textOnImage,  // an image model is selected, the message goes to a text model
};

struct ResolvedGenerationRouting {
  ChatGenerationMode mode = ChatGenerationMode::text;
  std::optional<QString> modelId;            // none: no model selected and none routed to
  std::optional<RoutingNoticeKind> notice;   // set only when routing moved the message

  bool operator==(const ResolvedGenerationRouting&) const = default;
};

// The intent of the wording alone: image or text when only one of the two pattern lists
// matches the trimmed prompt; none for an empty prompt, both or neither.
std::optional<ChatGenerationMode> keywordGenerationMode(const QString& prompt);

// Among the usable models that pass the test, in order: the first marked default, else the
// first, else none.
std::optional<ChatModelInfo> defaultModelWhere(const QList<ChatModelInfo>& models,
                                               const std::function<bool(const ChatModelInfo&)>& test);

// The routing of one prompt (trimmed, without the attachment list) for the conversation's
// models and selected model. An agentic conversation always answers in text.
ResolvedGenerationRouting resolveGenerationRouting(const QString& prompt, bool agentic,
                                                   const std::optional<QString>& selectedModelId,
                                                   const QList<ChatModelInfo>& models);

}  // namespace vorlix
