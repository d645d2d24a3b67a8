#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <array>
#include <optional>

#include "app/core/json/json.h"

namespace vorlix {

class ApiClient;
class Clock;

enum class StudioWriteMethod { post, put, patch, del };

// The untyped client of the studio's resources, commands and files, and of the platform's
// media library. A resource is named by path segments under "/api/studio/", each encoded as a
// URI component. Writes carry a new operation id as "idempotency-key" (and, for the
// "generate-story" and "generate-storyboard" commands, in the body as "idempotencyKey"). A reply
// that is no JSON object fails with "studio_response_invalid". It keeps no state, so calls may
// overlap, and a call reads the service only before its request is sent.
class StudioWorkflowService {
 public:
  // `api` and `clock` must outlive every call.
  StudioWorkflowService(ApiClient& api, const Clock& clock);

  QCoro::Task<Json> loadStudioResource(QStringList segments, Json query = nullptr);
  // The body is copied; DELETE sends it too.
  QCoro::Task<Json> writeStudioResource(QStringList segments, Json data,
                                        StudioWriteMethod method = StudioWriteMethod::post);
  // One form part per entry of `fields` (texts as they are, other values as their JSON text),
  // then "file". A content type that is no media type fails with a FormatException before
  // anything is sent.
  QCoro::Task<Json> uploadStudioFile(QStringList segments, QByteArray bytes, Json fields, QString filename,
                                     QString contentType);
  // The reply's bytes; "studio_download_failed" when there are none.
  QCoro::Task<QByteArray> downloadStudioFile(QStringList segments, Json query = nullptr);
  // The same download written to `savePath` as it arrives (for files too large to hold);
  // "studio_download_failed" (and no file) when the body is empty.
  QCoro::Task<void> downloadStudioFileTo(QStringList segments, QString savePath, Json query = nullptr);
  // GET "/api/media/artifacts" with kind=image, source=all, limit=24 and the cursor whenever
  // one is given (the empty one included).
  QCoro::Task<Json> loadMediaLibrary(std::optional<QString> cursor);
  // POST "/api/media/uploads" with the single part "file"; no operation id.
  QCoro::Task<Json> uploadMediaImage(QByteArray bytes, QString filename, QString contentType);

  // "/api/studio/" and the encoded segments joined by "/".
  static QString resourcePath(const QStringList& segments);

 private:
  ApiClient* api_;
  const Clock* clock_;
};

// The object elements of an array, each a new copy, in order; anything else an empty list.
Json studioRows(const Json& value);
// A copy of an object; anything else an empty object.
Json studioMap(const Json& value);
// One of exactly "queued", "leased", "running", "submitted", "polling", "processing",
// "generating".
bool studioJobActive(const Json& status);
bool studioJobActive(const QString& status);

// "studio-app:<µs>:" and four values from the secure random source in lower-case hexadecimal
// without leading zeros.
QString studioOperationId(const Clock& clock);
QString studioOperationId();
QString formatStudioOperationId(qint64 micros, const std::array<quint32, 4>& values);

// Four values drawn uniformly from 0 to 2^32 - 1 by the system's secure random source.
std::array<quint32, 4> studioRandomWords();

}  // namespace vorlix
