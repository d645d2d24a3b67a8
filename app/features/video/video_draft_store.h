#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/core/json/json.h"

namespace vorlix {

class Clock;
class Preferences;

// The stored envelope of the video page's draft: version 3, the time of the save and the page
// payload. Older than seven days it is expired.
struct VideoCreationDraft {
  qint64 updatedAtMicros = 0;  // since the Unix epoch, UTC
  Json payload = Json::object();

  // {"version": 3, "updatedAt": ISO 8601 UTC with "Z" (milliseconds always, microseconds when
  // not zero), "payload"}.
  Json toJson() const;
  // A payload that is not an object reads as empty; a time that is missing or does not parse
  // as the epoch (so the draft is expired).
  static VideoCreationDraft fromJson(const Json& json);
  // More than 604,800,000,000 µs old; exactly seven days is not.
  bool expired(const Clock& clock) const;

  static constexpr qint64 kLifetimeMicros = 604800000000LL;
};

namespace video {
// "2026-01-15T09:00:00.123Z", "2026-01-15T09:00:00.123456Z".
QString draftTimeText(qint64 micros);
// The ISO 8601 text to microseconds; none when it does not parse.
std::optional<qint64> parseDraftTime(const QString& text);
}  // namespace video

// Where the video page keeps its draft, one per scope.
class VideoDraftStore {
 public:
  virtual ~VideoDraftStore() = default;
  // Fails when the draft could not be written.
  virtual QCoro::Task<void> save(QString scopeId, Json payload) = 0;
  virtual QCoro::Task<std::optional<VideoCreationDraft>> load(QString scopeId) = 0;
  virtual QCoro::Task<void> clear(QString scopeId) = 0;
};

// The draft as JSON text in the app's preferences, under "video.creation.draft.v3.<scope>". A
// value that is not JSON, not an object, of another version or expired is removed on load.
class SharedPreferencesVideoDraftStore : public VideoDraftStore {
 public:
  // Both must outlive the store.
  SharedPreferencesVideoDraftStore(Preferences& preferences, const Clock& clock);

  static QString key(const QString& scopeId);

  QCoro::Task<void> save(QString scopeId, Json payload) override;
  QCoro::Task<std::optional<VideoCreationDraft>> load(QString scopeId) override;
  QCoro::Task<void> clear(QString scopeId) override;

  // The same, at once.
  void saveNow(const QString& scopeId, const Json& payload);
  std::optional<VideoCreationDraft> loadNow(const QString& scopeId);
  void clearNow(const QString& scopeId);

 private:
  Preferences* preferences_;
  const Clock* clock_;
};

}  // namespace vorlix
