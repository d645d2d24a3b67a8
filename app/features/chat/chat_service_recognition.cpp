// Object recognition of a photo taken by the scanner.

#include <QPointer>

#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"
#include "app/features/chat/chat_service.h"

namespace vorlix {

namespace {

// The arguments are taken by value so that they live in the coroutine frame while the request is
// pending; the caller's copies may be gone by then.
QCoro::Task<ObjectRecognitionResult> postRecognition(QPointer<ApiClient> api, QByteArray imageBytes, QString mimeType,
                                                     QString locale) {
  if (!api) throw ApiRequestException(QStringLiteral("The API client is gone"));
  Json body = Json::object();
  body["image_data_url"] = jsonString(objectImageDataUrl(imageBytes, mimeType));
  body["locale"] = jsonString(locale);
  const QString path = QStringLiteral("/api/media/object-recognition");
  RequestBody request(std::move(body));
  const ApiResponse reply = co_await api->post(path, std::move(request));
  const Json& data = reply.data;
  // A reply without a "recognition" object fails here, before fromJson sees it.
  if (!data.is_object() || !data.contains("recognition") || !data["recognition"].is_object()) {
    throw FormatException(QStringLiteral("Object recognition response is invalid."));
  }
  co_return ObjectRecognitionResult::fromJson(data["recognition"]);
}

}  // namespace

// This is not a coroutine itself: it copies the client pointer and moves the arguments into
// postRecognition, so the returned task does not use the service again.
QCoro::Task<ObjectRecognitionResult> ChatService::recognizeObject(QByteArray imageBytes, QString mimeType,
                                                                  QString locale) {
  return postRecognition(api_, std::move(imageBytes), std::move(mimeType), std::move(locale));
}

}  // namespace vorlix
