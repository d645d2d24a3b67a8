/*
 * Sends the authoring requests to the platform and turns the replies into JSON maps, rows or a
 * small struct. Calls take the client from a guarded pointer, add the shared organisation and
 * origin headers, await the request and unpack the part the caller needs. Chat differs: it is a
 * generator that passes on events while the reply is still arriving. Input and replies that do not
 * qualify end in a FormatException, and a client that is gone ends in a cancelled request, so
 * callers deal with exceptions and not with error values.
 */
#include "app/features/studio/shared/tovaro/tovaro_authoring_service.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <utility>

#include "app/core/errors.h"
#include "app/core/net/multipart_form.h"
#include "app/core/net/sse_reader.h"
#include "app/core/text/white_space.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"

namespace vorlix {

using tovaro::field;

namespace {

constexpr char kChatPath[] = "/api/assistant/chat";
constexpr char kImportParsePath[] = "/api/studio/tovaro-web/import-parse";
constexpr char kImportJobsPath[] = "/api/studio/tovaro-web/import-parse/jobs";
constexpr char kScriptTextPath[] = "/api/studio/tovaro-web/script-text";
constexpr char kUploadsPath[] = "/api/media/uploads";
constexpr char kStorageUrlsPath[] = "/api/media/storage-urls";

// Checked when a call begins: a destroyed client gives the same exception kind as a cancelled
// request, so callers need no separate case for it. Called from a coroutine, the throw reaches
// whoever awaits the result.
ApiClient& liveClient(const QPointer<ApiClient>& api) {
  if (!api) {
    throw ApiRequestException(
        QString::fromLatin1("Request cancelled"), std::nullopt, nullptr,
        std::make_shared<TransportFailure>(TransportFailureKind::cancel, QString::fromLatin1("Request cancelled")));
  }
  return *api;
}

// Builds a new set for each request, so chat can add its own headers without affecting other
// calls.
HttpHeaders serviceHeaders(ApiClient& api, const QString& org) {
  HttpHeaders headers;
  headers.set(QString::fromLatin1("x-org-id"), org);
  headers.set(QString::fromLatin1("origin"), api.origin());
  return headers;
}

[[noreturn]] void refuse(const char* message) { throw FormatException(QString::fromLatin1(message)); }

QString lowerName(const QString& fileName) { return fileName.toLower(); }

}  // namespace

std::optional<Json> TovaroAuthoringService::frameEvent(const QString& event, const QString& data) {
  if (data == QLatin1String("[DONE]")) return std::nullopt;
  std::optional<Json> parsed = tryParseJson(data.toUtf8());
  if (!parsed) throw FormatException(QString::fromLatin1("Invalid JSON in chat event"));
  Json out = tovaroMap(*parsed);
  // Written after the data's entries, so the frame's name wins: data {"event":"x"} in a frame
  // named "delta" gives "event" "delta".
  out["event"] = jsonString(event);
  return out;
}

// The type comes from the file name alone and the bytes are not inspected: "Photo.JPG" is sent as
// image/jpeg, "script.txt" as application/octet-stream.
MultipartForm TovaroAuthoringService::fileForm(const QString& fileName, const QByteArray& bytes) {
  static const QRegularExpression jpeg(QString::fromLatin1("\\.jpe?g$"), QRegularExpression::CaseInsensitiveOption);
  const QString lower = lowerName(fileName);
  QByteArray type = "application/octet-stream";
  if (lower.endsWith(QLatin1String(".png"))) {
    type = "image/png";
  } else if (lower.endsWith(QLatin1String(".webp"))) {
    type = "image/webp";
  } else if (jpeg.match(fileName).hasMatch()) {
    type = "image/jpeg";
  }
  MultipartForm form;
  form.addFile(QString::fromLatin1("file"), bytes, fileName, type);
  return form;
}

QCoro::AsyncGenerator<Json> TovaroAuthoringService::chat(QString org, Json body,
                                                         std::optional<CancelToken> cancelToken) {
  // The work is done in a static coroutine that gets its own copy of the client pointer, so the
  // generator does not depend on this service object still existing when it is read. The request
  // goes out once the caller starts iterating.
  return runChat(api_, std::move(org), std::move(body), std::move(cancelToken));
}

QCoro::AsyncGenerator<Json> TovaroAuthoringService::runChat(QPointer<ApiClient> api, QString org, Json body,
                                                            std::optional<CancelToken> cancelToken) {
  ApiClient& client = liveClient(api);
  HttpHeaders headers = serviceHeaders(client, org);
  headers.set(QString::fromLatin1("accept"), QString::fromLatin1("text/event-stream"));
  headers.set(QString::fromLatin1("x-client-request-id"), tovaroNewId());
  // The two settings are written after the body has been copied, so they override entries of the
  // same name from the caller.
  Json sent = tovaroMap(body);
  sent["execution_mode"] = "fast";
  sent["supports_rich_content"] = false;
  const QString path = QString::fromLatin1(kChatPath);
  ApiResponse response = co_await client.postStream(path, std::move(sent), std::move(headers), cancelToken);
  if (!response.stream) refuse(tovaro::kEmptyChatResponse);

  std::shared_ptr<ChunkSource> source = byteStreamChunks(response.stream, cancelToken);
  // From here on the reply is read through the chunk source, so the response gives up its own
  // reference to the stream.
  response.stream.reset();
  const QString contentType = response.headers.value(QString::fromLatin1("content-type")).toLower();
  // The header was lower-cased and is searched, not compared whole, so "Text/Event-Stream;
  // charset=utf-8" also counts as a stream.
  if (!contentType.contains(QLatin1String("text/event-stream"))) {
    // The pieces are joined before decoding, because a chunk border may fall inside a multi-byte
    // character.
    QByteArray whole;
    for (;;) {
      std::optional<QByteArray> piece = co_await source->next();
      if (!piece) break;
      whole.append(*piece);
    }
    // A cancelled read may have delivered just part of the body. Ending here keeps that from being
    // reported as invalid JSON.
    if (cancelToken && cancelToken->isCancelled()) co_return;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(whole);
    if (decoder.hasError()) throw FormatException(QString::fromLatin1("Invalid UTF-8 in chat response"));
    std::optional<Json> parsed = tryParseJson(text.toUtf8());
    if (!parsed) throw FormatException(QString::fromLatin1("Invalid JSON in chat response"));
    Json done = Json::object();
    done["event"] = "done";
    // A body that is not an object gives the bare "done" map. An "event" entry in the body
    // replaces "done", the reverse of frameEvent, where the frame's name wins.
    if (parsed->is_object()) {
      for (auto entry = parsed->begin(); entry != parsed->end(); ++entry) done[entry.key()] = entry.value();
    }
    co_yield std::move(done);
    co_return;
  }

  QCoro::AsyncGenerator<SseFrame> frames = readSseFrames(source);
  auto frame = co_await frames.begin();
  // A "[DONE]" frame yields nothing but does not end the loop; reading goes on until the frames
  // run out.
  while (frame != frames.end()) {
    std::optional<Json> event = frameEvent((*frame).event, (*frame).data);
    if (event) co_yield std::move(*event);
    co_await ++frame;
  }
}

QCoro::Task<Json> TovaroAuthoringService::chatHistory(QString org, QString sessionId) {
  // What is needed from the service is read before the wait, so no member is touched once the
  // reply arrives.
  QPointer<ApiClient> api = api_;
  ApiClient& client = liveClient(api);
  ApiRequestOptions options;
  options.headers = serviceHeaders(client, org);
  options.queryParameters = Json::object();
  options.queryParameters["session_id"] = jsonString(sessionId);
  const QString path = QString::fromLatin1(kChatPath);
  const ApiResponse response = co_await client.get(path, std::move(options));
  co_return tovaroRows(field(tovaroMap(response.data), "messages"));
}

QCoro::Task<Json> TovaroAuthoringService::parseImport(QString org, Json body) {
  QPointer<ApiClient> api = api_;
  ApiClient& client = liveClient(api);
  // A non-null "action" selects both the path and the time-out. It has to be read here, because
  // the body is moved into the request further down.
  const bool job = !field(body, "action").is_null();
  ApiRequestOptions options;
  options.headers = serviceHeaders(client, org);
  options.receiveTimeoutMs = job ? timings_.jobReceiveTimeoutMs : timings_.parseReceiveTimeoutMs;
  const QString path = QString::fromLatin1(job ? kImportJobsPath : kImportParsePath);
  RequestBody sent(std::move(body));
  const ApiResponse response = co_await client.post(path, std::move(sent), std::move(options));
  co_return tovaroMap(response.data);
}

QCoro::Task<TovaroExtraction> TovaroAuthoringService::extractText(QString org, QString fileName, QByteArray bytes,
                                                                  std::optional<CancelToken> cancelToken) {
  // The limit is inclusive: 10485760 bytes pass and one more is refused. The check stands before
  // the client is looked up, so a bad file is reported as such even when the client is gone.
  if (bytes.isEmpty() || bytes.size() > tovaro::kExtractMaxBytes) refuse(tovaro::kScriptFileSize);
  QPointer<ApiClient> api = api_;
  ApiClient& client = liveClient(api);
  MultipartForm form = fileForm(fileName, bytes);
  form.addField(QString::fromLatin1("detectKind"), QString::fromLatin1("1"));
  ApiRequestOptions options;
  options.headers = serviceHeaders(client, org);
  options.cancelToken = cancelToken;
  const QString path = QString::fromLatin1(kScriptTextPath);
  RequestBody sent(std::move(form));
  const ApiResponse response = co_await client.post(path, std::move(sent), std::move(options));
  const Json reply = tovaroMap(response.data);
  const Json& text = field(reply, "text");
  // Trimming serves the blank check alone; the text is handed on with its outer white space.
  if (!text.is_string() || trimWhiteSpace(jsonToQString(text)).isEmpty()) refuse(tovaro::kNoReadableText);
  TovaroExtraction extraction;
  const Json& kind = field(reply, "kind");
  if (kind.is_string()) extraction.kind = jsonToQString(kind);
  const Json& sections = field(reply, "sections");
  if (sections.is_object()) {
    for (auto entry = sections.begin(); entry != sections.end(); ++entry) {
      // A section whose value is not a string is left out and does not fail the extraction.
      if (entry.value().is_string()) {
        extraction.sections.append({QString::fromStdString(entry.key()), jsonToQString(entry.value())});
      }
    }
  }
  extraction.text = jsonToQString(text);
  co_return extraction;
}

QCoro::Task<Json> TovaroAuthoringService::uploadImage(QString org, QString fileName, QByteArray bytes) {
  static const QRegularExpression image(QString::fromLatin1("\\.(png|jpe?g|webp)$"),
                                        QRegularExpression::CaseInsensitiveOption);
  // Size and extension share one message. The limit is inclusive and the extension is taken from
  // the name in either case: "a.JPEG" passes, "a.gif" is refused whatever its bytes hold.
  if (bytes.isEmpty() || bytes.size() > tovaro::kImageMaxBytes || !image.match(fileName).hasMatch()) {
    refuse(tovaro::kImageFile);
  }
  QPointer<ApiClient> api = api_;
  ApiClient& client = liveClient(api);
  ApiRequestOptions options;
  options.headers = serviceHeaders(client, org);
  const QString path = QString::fromLatin1(kUploadsPath);
  RequestBody sent(fileForm(fileName, bytes));
  const ApiResponse response = co_await client.post(path, std::move(sent), std::move(options));
  const Json reply = tovaroMap(response.data);
  const Json& key = field(reply, "key");
  // The string test must come first, since the reference access after it is valid for a string
  // only.
  if (!key.is_string() || key.get_ref<const std::string&>().empty()) refuse(tovaro::kInvalidUpload);
  Json out = Json::object();
  out["key"] = key;
  const Json& name = field(reply, "name");
  // Falls back to the name the file was uploaded under when the reply does not give one as a
  // string.
  out["name"] = name.is_string() ? name : jsonString(fileName);
  co_return out;
}

QCoro::Task<Json> TovaroAuthoringService::imageUrls(QString org, QStringList keys) {
  QPointer<ApiClient> api = api_;
  ApiClient& client = liveClient(api);
  ApiRequestOptions options;
  options.headers = serviceHeaders(client, org);
  Json body = Json::object();
  Json list = Json::array();
  // The keys go out in the caller's order, and duplicates are not removed.
  for (const QString& key : keys) list.push_back(jsonString(key));
  body["keys"] = std::move(list);
  const QString path = QString::fromLatin1(kStorageUrlsPath);
  RequestBody sent(std::move(body));
  const ApiResponse response = co_await client.post(path, std::move(sent), std::move(options));
  co_return tovaroMap(field(tovaroMap(response.data), "urls"));
}

}  // namespace vorlix
