/*
 * Turns the JSON of support tickets, help articles and video guides into plain structs. The
 * fromJson() functions nest as the data does and read through lenient helpers: text that is
 * missing or of another type becomes empty, and rows that are not objects are dropped. The
 * exception is a chapter start that is not a number, which throws up through the recording and the
 * guide. HelpArticle::matches() then filters articles that are already loaded.
 */
#include "app/features/support/support_models.h"

#include <QStringList>

#include <cmath>

#include "app/core/errors.h"

namespace vorlix {
namespace support_detail {

QString supportText(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>());
}

QList<Json> supportRows(const Json& value) {
  QList<Json> rows;
  if (!value.is_array()) return rows;
  for (const Json& element : value) {
    if (element.is_object()) rows.append(element);
  }
  return rows;
}

Json supportMap(const Json& value) { return value.is_object() ? value : Json::object(); }

}  // namespace support_detail

namespace {

using support_detail::supportMap;
using support_detail::supportRows;
using support_detail::supportText;

// Gives one shared null when the value is not an object or lacks the key. Otherwise the reference
// points into `object` and must not outlive it.
const Json& member(const Json& object, const char* key) {
  static const Json null;
  if (!object.is_object()) return null;
  const auto it = object.find(key);
  return it == object.end() ? null : *it;
}

// ASCII and the common Unicode white space, so a full-width space splits a query too.
bool isWhiteSpace(QChar c) { return c.isSpace() || c == QChar(0xFEFF); }

// A run of white space yields no empty piece: "  a  b " gives "a" and "b", and a blank query gives
// an empty list.
QStringList pieces(const QString& query) {
  QStringList out;
  QString current;
  for (QChar c : query) {
    if (isWhiteSpace(c)) {
      if (!current.isEmpty()) out.append(current);
      current.clear();
    } else {
      current.append(c);
    }
  }
  // The last word has no white space after it to close it.
  if (!current.isEmpty()) out.append(current);
  return out;
}

}  // namespace

SupportTicket SupportTicket::fromJson(const Json& json) {
  SupportTicket t;
  t.id = supportText(json, "id");
  t.category = supportText(json, "category");
  t.subject = supportText(json, "subject");
  t.status = supportText(json, "status");
  const Json& lastReply = member(json, "last_reply_at");
  // Only a missing or null "last_reply_at" falls back to the creation time; a value of another
  // type, such as a number, leaves the text empty.
  t.lastActivity = lastReply.is_null() ? supportText(json, "created_at") : supportText(json, "last_reply_at");
  return t;
}

SupportMessage SupportMessage::fromJson(const Json& json) {
  SupportMessage m;
  m.fromSupport = supportText(json, "author_kind") == QLatin1String("operator");
  m.body = supportText(json, "body");
  m.createdAt = supportText(json, "created_at");
  return m;
}

SupportAttachment SupportAttachment::fromJson(const Json& json) {
  return SupportAttachment{supportText(json, "id"), supportText(json, "name")};
}

SupportConversation SupportConversation::fromJson(const Json& json) {
  SupportConversation c;
  // A missing ticket is read as an empty object, so its texts are all empty and nothing throws
  // here.
  c.ticket = SupportTicket::fromJson(supportMap(member(json, "ticket")));
  for (const Json& row : supportRows(member(json, "messages"))) c.messages.append(SupportMessage::fromJson(row));
  for (const Json& row : supportRows(member(json, "attachments"))) {
    c.attachments.append(SupportAttachment::fromJson(row));
  }
  return c;
}

HelpStep HelpStep::fromJson(const Json& json) { return HelpStep{supportText(json, "text")}; }

HelpArticle HelpArticle::fromJson(const Json& json) {
  HelpArticle a;
  a.slug = supportText(json, "slug");
  a.title = supportText(json, "title");
  a.summary = supportText(json, "summary");
  a.category = supportText(json, "category");
  a.prerequisites = supportText(json, "prerequisites");
  const QString updated = supportText(json, "updated_at");
  if (!updated.isEmpty()) {
    const QDateTime at = QDateTime::fromString(updated, Qt::ISODateWithMs);
    // A date that cannot be read is treated like a missing one.
    if (at.isValid()) a.updatedAt = at;
  }
  for (const Json& row : supportRows(member(json, "steps"))) a.steps.append(HelpStep::fromJson(row));
  return a;
}

// A query without pieces accepts every article of the category. The pieces are searched as parts
// of words, so "bill" also finds "billing".
bool HelpArticle::matches(const QString& query, const QString& categoryFilter) const {
  if (!categoryFilter.isEmpty() && categoryFilter != category) return false;
  QStringList parts{title, summary, prerequisites};
  for (const HelpStep& step : steps) parts.append(step.text);
  // The joining space keeps the end of one text and the start of the next from forming a false
  // match, since a piece holds no white space itself.
  const QString haystack = parts.join(QLatin1Char(' ')).toLower();
  for (const QString& piece : pieces(query.toLower())) {
    if (!haystack.contains(piece)) return false;
  }
  return true;
}

HelpChapter HelpChapter::fromJson(const Json& json) {
  HelpChapter c;
  c.title = supportText(json, "title");
  const Json& seconds = member(json, "seconds");
  // A missing or null start leaves the chapter at 0, the beginning of the clip.
  if (seconds.is_null()) return c;
  if (!seconds.is_number()) throw FormatException(QStringLiteral("Invalid chapter start"));
  // 12.3456 seconds become 12345.6 and then 12346 ms.
  c.startMs = static_cast<qint64>(std::round(seconds.get<double>() * 1000.0));
  return c;
}

HelpRecording HelpRecording::fromJson(const Json& json) {
  HelpRecording r;
  r.id = supportText(json, "id");
  r.source = supportText(json, "source");
  r.captions = supportText(json, "captions");
  for (const Json& row : supportRows(member(json, "chapters"))) r.chapters.append(HelpChapter::fromJson(row));
  return r;
}

HelpGuide HelpGuide::fromJson(const Json& json) {
  HelpGuide g;
  g.id = supportText(json, "id");
  g.title = supportText(json, "title");
  g.summary = supportText(json, "summary");
  for (const Json& row : supportRows(member(json, "recordings"))) g.recordings.append(HelpRecording::fromJson(row));
  return g;
}

}  // namespace vorlix
