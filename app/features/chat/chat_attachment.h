#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

#include "app/features/chat/chat_models.h"

namespace vorlix {

enum class ChatAttachmentKind { image, file };

// The largest attachment, in bytes (6 MiB); exactly this size is accepted.
inline constexpr qint64 kMaxChatAttachmentBytes = 6291456;
// Attachments per message.
inline constexpr int kMaxChatAttachments = 5;

// A file waiting in the composer to be sent with the next message; its bytes stay in memory
// until it is sent or removed.
struct ChatAttachment {
  ChatAttachmentKind kind = ChatAttachmentKind::file;
  QString name;
  qint64 sizeBytes = 0;
  QString mimeType;
  QByteArray bytes;

  // The size as "<n> B", "<n> KB", "<n.n> MB"...; empty for no bytes.
  QString sizeLabel() const;
  // The name, then " (<size label>)" when there is a label.
  QString summary() const;

  bool operator==(const ChatAttachment&) const = default;
};

// A file above the size limit.
class ChatAttachmentTooLargeException : public std::runtime_error {
 public:
  ChatAttachmentTooLargeException() : std::runtime_error("ChatAttachmentTooLargeException") {}
};

// An attachment that cannot be sent: empty, unreadable, or one too many.
class ChatAttachmentEncodingException : public std::runtime_error {
 public:
  explicit ChatAttachmentEncodingException(const char* what = "ChatAttachmentEncodingException")
      : std::runtime_error(what) {}
};

// More attachments than a message takes.
class ChatAttachmentLimitException : public std::runtime_error {
 public:
  ChatAttachmentLimitException() : std::runtime_error("ChatAttachmentLimitException") {}
};

// The attachments of one send as request attachments: "attachment-<µs>-<i>" ids, kind image
// or file, the MIME type of chatAttachmentMimeType. More than kMaxChatAttachments fail with
// ChatAttachmentLimitException, an empty one with ChatAttachmentEncodingException, one above
// the size limit with ChatAttachmentTooLargeException.
QList<ChatRequestAttachment> chatRequestAttachments(const QList<ChatAttachment>& attachments, qint64 micros);

// The MIME type of an attachment: the reported type (before any ";", trimmed, lower-cased)
// when it has a "/", else by the end of the lower-cased name.
QString chatAttachmentMimeType(ChatAttachmentKind kind, const QString& name,
                               const std::optional<QString>& reportedType);
// The size label of a byte count.
QString formatAttachmentSize(qint64 bytes);

}  // namespace vorlix
