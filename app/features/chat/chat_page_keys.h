#pragma once

#include <QString>

namespace vorlix::ChatPageKeys {

// Object names of the chat page's controls that repeat per message.
inline QString likeMessage(const QString& id) { return QStringLiteral("chat-page-like-") + id; }
inline QString dislikeMessage(const QString& id) { return QStringLiteral("chat-page-dislike-") + id; }
inline QString reportMessage(const QString& id) { return QStringLiteral("chat-page-report-") + id; }
inline QString regenerateMessage(const QString& id) { return QStringLiteral("chat-page-regenerate-") + id; }
// One prompt tile of the prompt dialog: the category id and the prompt's index from 0.
inline QString promptOption(const QString& categoryId, int index) {
  return QStringLiteral("chat-page-prompt-") + categoryId + QLatin1Char('-') + QString::number(index);
}

}  // namespace vorlix::ChatPageKeys
