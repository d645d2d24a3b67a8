/*
 * Uploads library images and asks the server for the addresses of stored keys, both as coroutines
 * over one shared API client. Each call goes through live() to reach the client and through
 * orgOptions() to name the organisation and origin. An upload is checked locally before anything
 * is sent, and both replies are checked for shape before use.
 */
#include "app/features/studio/shared/tovaro/tovaro_library_images.h"

#include <memory>

#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/net/multipart_form.h"

namespace vorlix {

namespace {

const char kUploadPath[] = "/api/media/uploads";
const char kUrlsPath[] = "/api/media/storage-urls";

// The QPointer turns null once the client is destroyed, so a call made after that ends as a
// cancelled request instead of dereferencing a dead object.
ApiClient& live(const QPointer<ApiClient>& api) {
  if (!api) {
    throw ApiRequestException(
        QStringLiteral("Request cancelled"), std::nullopt, nullptr,
        std::make_shared<TransportFailure>(TransportFailureKind::cancel, QStringLiteral("Request cancelled")));
  }
  return *api;
}

ApiRequestOptions orgOptions(ApiClient& api, const QString& org) {
  ApiRequestOptions options;
  options.headers.set(QStringLiteral("x-org-id"), org);
  options.headers.set(QStringLiteral("origin"), api.origin());
  return options;
}

// The JPEG fallback relies on acceptedName() having run first: by then only ".jpg" and ".jpeg"
// remain.
QByteArray contentTypeOf(const QString& name) {
  const QString lower = name.toLower();
  if (lower.endsWith(QLatin1String(".png"))) return "image/png";
  if (lower.endsWith(QLatin1String(".webp"))) return "image/webp";
  return "image/jpeg";
}

bool acceptedName(const QString& name) {
  const QString lower = name.toLower();
  for (const char* extension : {".png", ".jpg", ".jpeg", ".webp"}) {
    if (lower.endsWith(QLatin1String(extension))) return true;
  }
  return false;
}

}  // namespace

// The parameters are taken by value so that they live in the coroutine frame; name is still read
// after the request resumes. An exception thrown here reaches the caller when the task is awaited.
QCoro::Task<Json> TovaroLibraryImages::uploadImage(QString org, QString name, QByteArray bytes) {
  // The size limit is inclusive: exactly 20971520 bytes (20 * 1024 * 1024) passes, one more is
  // refused.
  if (!acceptedName(name) || bytes.isEmpty() || bytes.size() > tovaro::kLibraryImageMaxBytes) {
    throw FormatException(QStringLiteral("Use PNG, JPEG or WebP up to 20 MB."));
  }
  QPointer<ApiClient> api = api_;
  MultipartForm form;
  form.addFile(QStringLiteral("file"), bytes, name, contentTypeOf(name));
  ApiRequestOptions options = orgOptions(live(api), org);
  const QString path = QString::fromLatin1(kUploadPath);
  const ApiResponse response = co_await live(api).post(path, std::move(form), std::move(options));
  const Json& reply = response.data;
  // The contains() test must come first, because operator[] on a const Json may not be used with a
  // missing key.
  const Json key = reply.is_object() && reply.contains("key") ? reply["key"] : Json();
  if (!key.is_string() || key.get<std::string>().empty()) {
    throw FormatException(QStringLiteral("Invalid upload response."));
  }
  const Json replyName = reply.contains("name") ? reply["name"] : Json();
  Json record = Json::object();
  record["key"] = key;
  record["name"] = replyName.is_string() && !replyName.get<std::string>().empty() ? replyName : jsonString(name);
  co_return record;
}

// An empty key list still sends a request, with "keys" as an empty array.
QCoro::Task<QMap<QString, QString>> TovaroLibraryImages::imageUrls(QString org, QStringList keys) {
  QPointer<ApiClient> api = api_;
  Json body = Json::object();
  Json list = Json::array();
  for (const QString& key : keys) list.push_back(jsonString(key));
  body["keys"] = std::move(list);
  ApiRequestOptions options = orgOptions(live(api), org);
  const QString path = QString::fromLatin1(kUrlsPath);
  const ApiResponse response = co_await live(api).post(path, std::move(body), std::move(options));
  QMap<QString, QString> out;
  const Json& reply = response.data;
  if (reply.is_object() && reply.contains("urls") && reply["urls"].is_object()) {
    for (auto it = reply["urls"].begin(); it != reply["urls"].end(); ++it) {
      // An address that is not a string is dropped, so callers must expect requested keys to be
      // absent from the map.
      if (it.value().is_string()) out.insert(QString::fromStdString(it.key()), jsonToQString(it.value()));
    }
  }
  co_return out;
}

}  // namespace vorlix
