/*
 * Turns a piece of shown content into the keys that hide it and the JSON body that reports it.
 * payload() sends the keys that visibilityKeys() builds, and isContentReported() looks the same
 * keys up in the hidden set, so a change to their format can stop earlier reports from hiding
 * their content. The digest in a content key depends on exact bytes, which is why the text goes
 * through utf8Bytes() first.
 */
#include "app/core/reports/content_report_target.h"

#include <QSet>

#include <utility>

#include "app/core/crypto.h"

namespace vorlix {
namespace {

constexpr int kMaxStorageKeyDepth = 30;

QString contentText(const Json& content) {
  return content.is_string() ? jsonToQString(content) : encodeJson(content);
}

// UTF-8 as the platform's other clients write it: an unpaired surrogate becomes U+FFFD (Qt
// alone would write "?"), so content digests match across devices.
QByteArray utf8Bytes(const QString& text) {
  QString clean;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text.at(i);
    // Both units of a valid pair are taken together, so the low one is not met alone in the next
    // round and replaced.
    if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
      if (!clean.isNull()) clean.append(c).append(text.at(i + 1));
      ++i;
      continue;
    }
    if (c.isSurrogate()) {
      // The copy starts at the first unpaired surrogate with the text before it; until then
      // `clean` stays null and nothing is copied. For "ab", a lone surrogate and "c" it holds
      // "ab", then "ab" with U+FFFD, then that with "c".
      if (clean.isNull()) clean = text.left(i);
      clean.append(QChar(QChar::ReplacementCharacter));
      continue;
    }
    if (!clean.isNull()) clean.append(c);
  }
  return (clean.isNull() ? text : clean).toUtf8();
}

// First occurrences in order.
QStringList distinct(const QStringList& values, qsizetype limit = -1) {
  QStringList out;
  QSet<QString> seen;
  for (const QString& value : values) {
    // The limit counts distinct values: a, a, b with limit 2 gives a, b.
    if (limit >= 0 && out.size() >= limit) break;
    if (seen.contains(value)) continue;
    seen.insert(value);
    out.append(value);
  }
  return out;
}

Json textList(const QStringList& values) {
  Json list = Json::array();
  for (const QString& value : values) list.push_back(jsonString(value));
  return list;
}

void collectStorageKeys(const Json& node, int depth, QStringList& found, QSet<QString>& seen) {
  // The root has depth 0, so containers at depth 30 are still read and those at 31 are not. The
  // bound also limits the recursion on deeply nested input.
  if (depth > kMaxStorageKeyDepth || found.size() >= ContentReportTarget::kMaxStorageKeys) return;
  if (node.is_object()) {
    for (auto it = node.begin(); it != node.end(); ++it) {
      if (found.size() >= ContentReportTarget::kMaxStorageKeys) return;
      if ((it.key() == "storageKey" || it.key() == "storage_key") && it.value().is_string()) {
        const QString key = jsonToQString(it.value());
        if (!seen.contains(key)) {
          seen.insert(key);
          found.append(key);
        }
        // A text has nothing below it to search. An entry of the same name that holds an object or
        // array does not get here and is searched like the others.
        continue;
      }
      collectStorageKeys(it.value(), depth + 1, found, seen);
    }
  } else if (node.is_array()) {
    for (const Json& element : node) {
      if (found.size() >= ContentReportTarget::kMaxStorageKeys) return;
      collectStorageKeys(element, depth + 1, found, seen);
    }
  }
}

}  // namespace

ContentReportTarget::ContentReportTarget(QString surface, QString reference, QString content,
                                         QStringList storageKeys, QStringList extraVisibilityKeys)
    : surface_(std::move(surface)),
      reference_(std::move(reference)),
      content_(std::move(content)),
      storageKeys_(std::move(storageKeys)),
      extraVisibilityKeys_(std::move(extraVisibilityKeys)) {}

ContentReportTarget::ContentReportTarget(QString surface, QString reference, const Json& content,
                                         QStringList storageKeys, QStringList extraVisibilityKeys)
    : ContentReportTarget(std::move(surface), std::move(reference), contentText(content),
                          std::move(storageKeys), std::move(extraVisibilityKeys)) {}

bool ContentReportTarget::isStableSurface(const QString& surface) {
  return surface == QLatin1String("workspace_message") || surface == QLatin1String("chat_media") ||
         surface == QLatin1String("storage_media") || surface == QLatin1String("video_history");
}

QStringList ContentReportTarget::visibilityKeys() const {
  QStringList keys = extraVisibilityKeys_;
  bool hasStorageKey = false;
  for (const QString& storageKey : storageKeys_) {
    if (storageKey.isEmpty()) continue;
    hasStorageKey = true;
    keys.append(QStringLiteral("media:") + storageKey);
  }
  const bool stable = isStableSurface(surface_);
  // With reference 42 and storage key k, "chat_media" gives media:k and content:chat_media:42. A
  // surface that is not stable gives media:k alone or, without a storage key, a content key ending
  // in the digest.
  if (!stable && hasStorageKey) return keys;
  QString contentKey = QStringLiteral("content:") + surface_ + QLatin1Char(':') + reference_;
  if (!stable) contentKey += QLatin1Char(':') + sha256Hex(utf8Bytes(content_));
  keys.append(contentKey);
  return keys;
}

Json ContentReportTarget::payload(const QString& id, const QString& reason,
                                  const QString& details) const {
  const bool truncated = content_.size() > kMaxContentLength;
  QStringList storage;
  for (const QString& key : storageKeys_) {
    // Empty keys go before the limit is applied, so they take none of the 20 places.
    if (!key.isEmpty()) storage.append(key);
  }
  Json body = Json::object();
  body["id"] = jsonString(id);
  body["surface"] = jsonString(surface_);
  body["reference"] = jsonString(reference_);
  body["content"] = jsonString(truncated ? content_.left(kMaxContentLength) : content_);
  body["truncated"] = truncated;
  // The digest in these keys covers the whole content even when the body carries only its first
  // 100000 units, so they equal the keys a screen computes.
  body["visibility_keys"] = textList(distinct(visibilityKeys()));
  body["storage_keys"] = textList(distinct(storage, kMaxStorageKeys));
  body["reason"] = jsonString(reason);
  body["details"] = jsonString(details.trimmed());
  return body;
}

QStringList contentReportStorageKeys(const Json& value) {
  QStringList found;
  QSet<QString> seen;
  collectStorageKeys(value, 0, found, seen);
  return found;
}

QString newContentReportId() { return uuidV4(); }

}  // namespace vorlix
