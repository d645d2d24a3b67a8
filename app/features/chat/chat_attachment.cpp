/*
 * Turns attachments held in memory into request attachments and produces the texts shown for them.
 * chatRequestAttachments checks the list and each item's bytes, then takes the MIME type from
 * chatAttachmentMimeType, which prefers a usable reported type over the name's ending. Sizes go
 * through formatAttachmentSize, which sizeLabel and summary build on. Nothing here keeps state
 * between calls.
 */
#include "app/features/chat/chat_attachment.h"

#include <cmath>

namespace vorlix {

namespace {
// One decimal below 10, none from there on.
QString scaled(double value, const char* unit) {
  return QString::number(value, 'f', value < 10 ? 1 : 0) + QLatin1Char(' ') + QLatin1String(unit);
}
}  // namespace

QString ChatAttachment::sizeLabel() const { return formatAttachmentSize(sizeBytes); }

QString ChatAttachment::summary() const {
  const QString label = sizeLabel();
  if (label.isEmpty()) return name;
  return name + QStringLiteral(" (") + label + QLatin1Char(')');
}

QString chatAttachmentMimeType(ChatAttachmentKind kind, const QString& name,
                               const std::optional<QString>& reportedType) {
  if (reportedType) {
    // "Image/PNG; q=1" becomes "image/png". An empty string, or a value without a slash such as
    // "png", falls through to the name.
    const QString type = reportedType->section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (type.contains(QLatin1Char('/'))) return type;
  }
  const QString lower = name.toLower();
  auto endsWith = [&lower](const char* suffix) { return lower.endsWith(QLatin1String(suffix)); };
  if (kind == ChatAttachmentKind::image) {
    if (endsWith(".png")) return QStringLiteral("image/png");
    if (endsWith(".webp")) return QStringLiteral("image/webp");
    if (endsWith(".gif")) return QStringLiteral("image/gif");
    if (endsWith(".heic") || endsWith(".heif")) return QStringLiteral("image/heic");
    // Names ending in .jpg or .jpeg have no test of their own and get their type here, as does an
    // image name without an ending.
    return QStringLiteral("image/jpeg");
  }
  if (endsWith(".pdf")) return QStringLiteral("application/pdf");
  if (endsWith(".txt")) return QStringLiteral("text/plain");
  if (endsWith(".md") || endsWith(".markdown")) return QStringLiteral("text/markdown");
  if (endsWith(".csv")) return QStringLiteral("text/csv");
  if (endsWith(".json")) return QStringLiteral("application/json");
  return QStringLiteral("application/octet-stream");
}

QList<ChatRequestAttachment> chatRequestAttachments(const QList<ChatAttachment>& attachments, qint64 micros) {
  if (attachments.size() > kMaxChatAttachments) throw ChatAttachmentLimitException();
  QList<ChatRequestAttachment> out;
  for (int i = 0; i < attachments.size(); ++i) {
    const ChatAttachment& a = attachments[i];
    // A failure at any item discards the ones already converted, so the caller gets the whole list
    // or an exception.
    if (a.bytes.isEmpty()) throw ChatAttachmentEncodingException();
    if (a.bytes.size() > kMaxChatAttachmentBytes) throw ChatAttachmentTooLargeException();
    const bool image = a.kind == ChatAttachmentKind::image;
    out.append(ChatRequestAttachment::fromBytes(
        a.bytes, QStringLiteral("attachment-") + QString::number(micros) + QLatin1Char('-') + QString::number(i),
        image ? ChatRequestAttachmentKind::image : ChatRequestAttachmentKind::file,
        chatAttachmentMimeType(a.kind, a.name, a.mimeType), a.name));
  }
  return out;
}

QString formatAttachmentSize(qint64 bytes) {
  if (bytes <= 0) return QString();
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  // 1536 bytes are 1.5 KB and read "2 KB", as llround rounds halves up here; 6291456 bytes pass
  // through 6144 KB and read "6.0 MB".
  const double kb = static_cast<double>(bytes) / 1024.0;
  if (kb < 1024) return QString::number(std::llround(kb)) + QStringLiteral(" KB");
  const double mb = kb / 1024.0;
  if (mb < 1024) return scaled(mb, "MB");
  return scaled(mb / 1024.0, "GB");
}

}  // namespace vorlix
