#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include "app/core/json/json.h"

namespace vorlix {

// A question of the signed-in user. Texts are read leniently: anything but a string is empty.
struct SupportTicket {
  QString id;
  QString category;      // "account", "plans", "billing", "other" (not checked when read)
  QString subject;
  QString status;        // "pending", "in_progress", "resolved" or any other text
  QString lastActivity;  // raw ISO 8601 text: "last_reply_at", else "created_at"

  static SupportTicket fromJson(const Json& json);
};

struct SupportMessage {
  bool fromSupport = false;  // "author_kind" exactly "operator"
  QString body;
  QString createdAt;

  static SupportMessage fromJson(const Json& json);
};

struct SupportAttachment {
  QString id;
  QString name;

  static SupportAttachment fromJson(const Json& json);
};

struct SupportConversation {
  SupportTicket ticket;
  QList<SupportMessage> messages;
  QList<SupportAttachment> attachments;

  static SupportConversation fromJson(const Json& json);
};

// A picked image made ready for upload; only prepareSupportScreenshot makes one.
struct SupportScreenshot {
  QString name;
  QString mimeType;
  QByteArray bytes;
};

struct HelpStep {
  QString text;

  static HelpStep fromJson(const Json& json);
};

struct HelpArticle {
  QString slug;
  QString title;
  QString summary;
  QString category;
  QString prerequisites;
  std::optional<QDateTime> updatedAt;
  QList<HelpStep> steps;

  static HelpArticle fromJson(const Json& json);

  // A non-empty category must equal the article's; every white-space-separated piece of the
  // lower-cased query must occur in the title, summary, prerequisites or steps.
  bool matches(const QString& query, const QString& category) const;
};

struct HelpChapter {
  QString title;
  qint64 startMs = 0;  // "seconds" × 1000, half away from zero

  // Throws FormatException when "seconds" is present, not null and not a number.
  static HelpChapter fromJson(const Json& json);
};

struct HelpRecording {
  QString id;  // "personal" marks the personal-account variant
  QString source;
  QString captions;
  QList<HelpChapter> chapters;

  static HelpRecording fromJson(const Json& json);
};

struct HelpGuide {
  QString id;
  QString title;
  QString summary;
  QList<HelpRecording> recordings;

  static HelpGuide fromJson(const Json& json);
};

namespace support_detail {
// The JSON value when it is a string, else empty.
QString supportText(const Json& object, const char* key);
// The object elements of an array, in order; anything else gives none.
QList<Json> supportRows(const Json& value);
// An object as it is; anything else gives an empty object.
Json supportMap(const Json& value);
}  // namespace support_detail

}  // namespace vorlix
