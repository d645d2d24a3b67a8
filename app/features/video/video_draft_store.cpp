/*
 * Turns a video draft into versioned JSON text and back, and keeps one such text per scope in the
 * preferences. A save stamps the payload with the clock's time and writes it through toJson; a
 * load parses the text, tests the version, reads the fields through fromJson and tests the age,
 * removing the entry when a step fails. The coroutine methods run the immediate ones, so their
 * work is done in one go without waiting.
 */
#include "app/features/video/video_draft_store.h"

#include <QDateTime>
#include <QRegularExpression>

#include <stdexcept>

#include "app/core/errors.h"
#include "app/core/json/json_read.h"
#include "app/platform/system/clock.h"
#include "app/platform/system/preferences.h"

namespace vorlix {

namespace {

// C++ division rounds toward zero; this rounds down, so the fraction left over is not negative for
// times before 1970. For -1 and 1000000 the quotient 0 has a remainder and mixed signs, giving -1,
// which leaves draftTimeText a fraction of 999999.
qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

namespace video {

QString draftTimeText(qint64 micros) {
  const qint64 seconds = floorDiv(micros, 1000000);
  const qint64 fraction = micros - seconds * 1000000;
  const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
  QString text = time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  text += QLatin1Char('.') + QStringLiteral("%1").arg(fraction / 1000, 3, 10, QLatin1Char('0'));
  if (fraction % 1000 != 0) text += QStringLiteral("%1").arg(fraction % 1000, 3, 10, QLatin1Char('0'));
  return text + QLatin1Char('Z');
}

std::optional<qint64> parseDraftTime(const QString& text) {
  // The fraction is read here to the microsecond; the rest by the shared ISO reader.
  static const QRegularExpression fractionPattern(QStringLiteral("^([^.,]*T[0-9:]+)[.,]([0-9]+)(.*)$"));
  QString whole = text.trimmed();
  qint64 fractionMicros = 0;
  const QRegularExpressionMatch match = fractionPattern.match(whole);
  if (match.hasMatch()) {
    // Cut or padded to six digits so the number reads as microseconds: "5" becomes 500000,
    // "1234567" becomes 123456.
    QString digits = match.captured(2).left(6);
    while (digits.size() < 6) digits += QLatin1Char('0');
    fractionMicros = digits.toLongLong();
    whole = match.captured(1) + match.captured(3);
  }
  const QDateTime parsed = json_read::parseIsoDateTime(whole);
  if (!parsed.isValid()) return std::nullopt;
  return floorDiv(parsed.toMSecsSinceEpoch(), 1000) * 1000000 + fractionMicros;
}

}  // namespace video

Json VideoCreationDraft::toJson() const {
  Json json = Json::object();
  json["version"] = 3;
  json["updatedAt"] = jsonString(video::draftTimeText(updatedAtMicros));
  json["payload"] = payload;
  return json;
}

VideoCreationDraft VideoCreationDraft::fromJson(const Json& json) {
  VideoCreationDraft draft;
  if (json.is_object() && json.contains("payload") && json.at("payload").is_object()) draft.payload = json.at("payload");
  // The conditional yields a temporary, whose life the const reference extends to the end of the
  // method.
  const Json& time = json.is_object() && json.contains("updatedAt") ? json.at("updatedAt") : Json();
  draft.updatedAtMicros = time.is_string() ? video::parseDraftTime(jsonToQString(time)).value_or(0) : 0;
  return draft;
}

// A time ahead of the clock gives a negative age and so counts as fresh.
bool VideoCreationDraft::expired(const Clock& clock) const {
  return clock.microsecondsSinceEpoch() - updatedAtMicros > kLifetimeMicros;
}

SharedPreferencesVideoDraftStore::SharedPreferencesVideoDraftStore(Preferences& preferences, const Clock& clock)
    : preferences_(&preferences), clock_(&clock) {}

QString SharedPreferencesVideoDraftStore::key(const QString& scopeId) {
  return QStringLiteral("video.creation.draft.v3.") + scopeId;
}

void SharedPreferencesVideoDraftStore::saveNow(const QString& scopeId, const Json& payload) {
  VideoCreationDraft draft;
  draft.updatedAtMicros = clock_->microsecondsSinceEpoch();
  draft.payload = payload.is_object() ? payload : Json::object();
  if (!preferences_->setString(key(scopeId), encodeJson(draft.toJson()))) {
    throw std::runtime_error("The video draft could not be saved");
  }
}

std::optional<VideoCreationDraft> SharedPreferencesVideoDraftStore::loadNow(const QString& scopeId) {
  const QString name = key(scopeId);
  const std::optional<QString> stored = preferences_->getString(name);
  if (!stored || stored->isEmpty()) return std::nullopt;
  Json decoded;
  try {
    decoded = parseJson(stored->toUtf8());
  } catch (const FormatException&) {
    preferences_->remove(name);
    return std::nullopt;
  }
  // Tested before fromJson, which does not look at the version. Compared as a double, so 3 and 3.0
  // both pass.
  const bool versionThree = decoded.is_object() && decoded.contains("version") && decoded.at("version").is_number() &&
                            decoded.at("version").get<double>() == 3.0;
  if (!versionThree) {
    preferences_->remove(name);
    return std::nullopt;
  }
  VideoCreationDraft draft = VideoCreationDraft::fromJson(decoded);
  if (draft.expired(*clock_)) {
    preferences_->remove(name);
    return std::nullopt;
  }
  return draft;
}

void SharedPreferencesVideoDraftStore::clearNow(const QString& scopeId) { preferences_->remove(key(scopeId)); }

// The arguments are taken by value, so the coroutine frame has its own copies. A throw from
// saveNow is stored in the task and reaches the caller on co_await.
QCoro::Task<void> SharedPreferencesVideoDraftStore::save(QString scopeId, Json payload) {
  saveNow(scopeId, payload);
  co_return;
}

QCoro::Task<std::optional<VideoCreationDraft>> SharedPreferencesVideoDraftStore::load(QString scopeId) {
  co_return loadNow(scopeId);
}

QCoro::Task<void> SharedPreferencesVideoDraftStore::clear(QString scopeId) {
  clearNow(scopeId);
  co_return;
}

}  // namespace vorlix
