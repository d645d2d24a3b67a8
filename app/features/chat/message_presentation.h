#pragma once

#include <QString>

#include <optional>

#include "app/features/chat/chat_models.h"

namespace vorlix {

class AppStrings;

// The content of an assistant placeholder whose reply has not started: "Thinking..." /
// "正在思考中...". The view recognises it by exact comparison.
QString chatThinkingText(const AppStrings& strings);

// Whether a trimmed line announces a tool call ("调用工具 …", or "calling tool …" in any case).
bool isToolCallLine(const QString& trimmedLine);

// Which text of one message is shown and which is held back.
struct MessagePresentation {
  QString visibleText;  // rendered in the bubble
  QString copyText;     // used by Copy, Quote and the share image
  // The tool-call lines cut from the top of an assistant reply, joined with "\n".
  std::optional<QString> toolStatus;

  // Other roles unchanged. An assistant text reads the product name; the tool-call lines at
  // its top (each followed by any blank lines) are held back, and the rest starts at its
  // first non-blank character. Without such lines the text is kept as it is.
  static MessagePresentation from(const ChatMessage& message);

  bool operator==(const MessagePresentation&) const = default;
};

}  // namespace vorlix
