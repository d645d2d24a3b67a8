/*
 * Splits an assistant message into the tool-call lines at its top, which become the status, and
 * the text shown and copied, in one forward scan that stops at the first ordinary line.
 */
#include "app/features/chat/message_presentation.h"

#include <QStringList>

#include "app/core/text/app_strings.h"
#include "app/core/text/brand_text.h"

namespace vorlix {

QString chatThinkingText(const AppStrings& strings) {
  return pickText(strings, u"Thinking...", u"正在思考中...");
}

bool isToolCallLine(const QString& trimmedLine) {
  // Each prefix ends in a space, so a trimmed line holding just the prefix does not match.
  return trimmedLine.startsWith(QStringLiteral("调用工具 ")) ||
         trimmedLine.toLower().startsWith(QLatin1String("calling tool "));
}

MessagePresentation MessagePresentation::from(const ChatMessage& message) {
  if (message.role != ChatMessageRole::assistant) return {message.content, message.content, std::nullopt};

  const QString normalised = normalizeAssistantBrand(message.content);
  QString unified = normalised;
  // CRLF goes first; otherwise each pair would turn into two line breaks.
  unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  unified.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  const QStringList lines = unified.split(QLatin1Char('\n'));

  qsizetype i = 0;
  const auto skipBlank = [&] {
    while (i < lines.size() && lines[i].trimmed().isEmpty()) ++i;
  };
  skipBlank();
  QStringList tools;
  while (i < lines.size()) {
    const QString trimmed = lines[i].trimmed();
    if (!isToolCallLine(trimmed)) break;
    tools.append(trimmed);
    ++i;
    skipBlank();
  }
  // Returns the text from before the line-break rewrite, so its carriage returns survive.
  if (tools.isEmpty()) return {normalised, normalised, std::nullopt};

  QString rest = lines.mid(i).join(QLatin1Char('\n'));
  qsizetype start = 0;
  while (start < rest.size() && rest[start].isSpace()) ++start;
  rest.remove(0, start);
  return {rest, rest, tools.join(QLatin1Char('\n'))};
}

}  // namespace vorlix
