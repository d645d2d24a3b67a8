#pragma once

#include <QString>

namespace vorlix::ChatPageKeys {

// Object names of the chat page's controls that repeat per message.
inline QString likeMessage(const QString& id) { return QStringLiteral("chat-page-like-") + id; }
inline QString dislikeMessage(const QString& id) { return QStringLiteral("chat-page-dislike-") + id; }
inline QString reportMessage(const QString& id) { return QStringLiteral("chat-page-report-") + id; }
inline QString regenerateMessage(const QString& id) { return QStringLiteral("chat-page-regenerate-") + id; }

}  // namespace vorlix::ChatPageKeys
