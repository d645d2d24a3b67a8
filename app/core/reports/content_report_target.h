#pragma once

#include <QString>
#include <QStringList>

#include "app/core/json/json.h"

namespace vorlix {

// What a report is about and which hide keys make it disappear. Made by the screen that shows
// the content; immutable.
//
// Hide keys made here: "media:" + storage key, and "content:" + surface + ":" + reference
// (plus ":" + a digest of the content for surfaces whose references can be reused).
class ContentReportTarget {
 public:
  // `content` is the content shown, or a description of it.
  ContentReportTarget(QString surface, QString reference, QString content,
                      QStringList storageKeys = {}, QStringList extraVisibilityKeys = {});
  // A value that is not a text stands for its compact JSON encoding; a JSON text is the text.
  ContentReportTarget(QString surface, QString reference, const Json& content,
                      QStringList storageKeys = {}, QStringList extraVisibilityKeys = {});

  const QString& surface() const { return surface_; }
  const QString& reference() const { return reference_; }
  // The content as sent and hashed.
  const QString& content() const { return content_; }
  const QStringList& storageKeys() const { return storageKeys_; }
  const QStringList& extraVisibilityKeys() const { return extraVisibilityKeys_; }

  // The caller's extra keys, then "media:" per non-empty storage key (repeats kept), then the
  // "content:" key unless the surface is not stable and a storage key is present.
  QStringList visibilityKeys() const;

  // The report body, keys in the platform's order.
  Json payload(const QString& id, const QString& reason, const QString& details) const;

  // References of these surfaces keep naming the same content.
  static bool isStableSurface(const QString& surface);

  // Longest "content" sent, in UTF-16 code units; most "storage_keys" sent.
  static constexpr int kMaxContentLength = 100000;
  static constexpr int kMaxStorageKeys = 20;

 private:
  QString surface_;
  QString reference_;
  QString content_;
  QStringList storageKeys_;
  QStringList extraVisibilityKeys_;
};

// The storage keys found in a decoded JSON value: the text values of "storageKey" and
// "storage_key" entries, depth first, at most 30 levels deep, distinct, at most 20.
QStringList contentReportStorageKeys(const Json& value);

// A new report id: a random version-4 UUID in lower case.
QString newContentReportId();

}  // namespace vorlix
