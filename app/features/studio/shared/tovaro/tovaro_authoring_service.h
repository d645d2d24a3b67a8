#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <optional>

#include "app/core/json/json.h"
#include "app/core/net/api_client.h"
#include "app/core/net/cancel_token.h"

namespace vorlix {

namespace tovaro {

inline constexpr char kEmptyChatResponse[] = "Empty chat response.";
inline constexpr char kScriptFileSize[] = "Use a non-empty file up to 10 MB.";
inline constexpr char kNoReadableText[] = "No readable text.";
inline constexpr char kImageFile[] = "Use PNG, JPEG or WebP up to 20 MB.";
inline constexpr char kInvalidUpload[] = "Invalid upload response.";

inline constexpr qint64 kExtractMaxBytes = 10485760;
inline constexpr qint64 kImageMaxBytes = 20971520;
inline constexpr int kImportParseTimeoutMs = 300000;
inline constexpr int kImportJobTimeoutMs = 35000;

}  // namespace tovaro

// The receive time-outs of the import parse; tests run them short.
struct TovaroAuthoringTimings {
  int parseReceiveTimeoutMs = tovaro::kImportParseTimeoutMs;
  int jobReceiveTimeoutMs = tovaro::kImportJobTimeoutMs;
};

// What the platform read from a script file.
struct TovaroExtraction {
  std::optional<QString> kind;                 // the kind of text it detected
  QList<QPair<QString, QString>> sections;     // section name -> text, in reply order
  QString text;                                // untrimmed
};

// The short-drama studio's calls that are not about a stored project: the authoring
// assistant's streamed chat and its history, the AI parse of imported materials, text
// extraction from a script file, and reference image uploads with their download URLs. Every
// call takes the organisation's id first and sends it as "x-org-id", with "origin". Size and
// type checks fail with a FormatException before anything is sent.
//
// It keeps only the client, which must outlive the calls (a call made after the client went
// away fails as cancelled).
class TovaroAuthoringService {
 public:
  explicit TovaroAuthoringService(ApiClient& api, TovaroAuthoringTimings timings = {})
      : api_(&api), timings_(timings) {}

  // The assistant's reply as event maps: a server-sent event's JSON object plus "event" (its
  // name, "message" when it names none). A reply that is not an event stream is one map,
  // "event" "done" and the body's entries. Cancelling the token stops reading and ends the
  // stream; a broken connection or a malformed frame fails it.
  QCoro::AsyncGenerator<Json> chat(QString org, Json body, std::optional<CancelToken> cancelToken = std::nullopt);
  // The rows of the session's stored "messages".
  QCoro::Task<Json> chatHistory(QString org, QString sessionId);
  // A new parse (no "action", up to 300 s) or a background job step ("action", up to 35 s).
  QCoro::Task<Json> parseImport(QString org, Json body);
  QCoro::Task<TovaroExtraction> extractText(QString org, QString fileName, QByteArray bytes,
                                           std::optional<CancelToken> cancelToken = std::nullopt);
  // {"key", "name"} of the stored image.
  QCoro::Task<Json> uploadImage(QString org, QString fileName, QByteArray bytes);
  // Key -> download URL.
  QCoro::Task<Json> imageUrls(QString org, QStringList keys);

  // One event-stream frame's event map; nothing for a frame without data or with "[DONE]".
  // Invalid JSON is a FormatException.
  static std::optional<Json> frameEvent(const QString& event, const QString& data);
  // The multipart form of one file: field "file" under `fileName`, typed by its extension.
  static MultipartForm fileForm(const QString& fileName, const QByteArray& bytes);

 private:
  static QCoro::AsyncGenerator<Json> runChat(QPointer<ApiClient> api, QString org, Json body,
                                             std::optional<CancelToken> cancelToken);

  QPointer<ApiClient> api_;
  TovaroAuthoringTimings timings_;
};

}  // namespace vorlix
