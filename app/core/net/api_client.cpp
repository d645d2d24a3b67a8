/*
 * Sends the app's API calls: each verb packs its arguments into a Call and hands it to send, a
 * coroutine loop that asks for AI-sharing consent where the path needs it, builds a request from
 * the current session, and awaits the transport. A dropped connection or a 401 can lead to another
 * pass through the loop, for which the request is built afresh, so it carries whatever token and
 * organisation the session then holds. An accepted response is returned; other outcomes leave as
 * typed exceptions carrying the status, body and cause where there are any. In the qa environment
 * the steps are also written to the debug log.
 */
#include "app/core/net/api_client.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QRegularExpression>
#include <QUrlQuery>

#include <QCoro/QCoroTimer>

#include <chrono>

#include "app/core/net/api_log.h"
#include "app/core/diagnostics.h"

namespace vorlix {

namespace {

// Compared with call.path as a whole, so a path with a query string or an absolute URL does not
// count as the chat send.
const QString kChatSendPath = QStringLiteral("/api/chat/rooms/default");
const QString kAppleTransactionsPath = QStringLiteral("/api/billing/mobile/apple/transactions");

bool isAbsoluteUrl(const QString& path) {
  return path.startsWith(QLatin1String("http:")) || path.startsWith(QLatin1String("https:"));
}

// "/a/b?c#d" -> "/a/b"
QString pathPart(const QString& path) {
  // The earlier of "?" and "#" wins, so "/a#b?c" also gives "/a".
  qsizetype end = path.size();
  const qsizetype query = path.indexOf(QLatin1Char('?'));
  const qsizetype fragment = path.indexOf(QLatin1Char('#'));
  if (query >= 0) end = std::min(end, query);
  if (fragment >= 0) end = std::min(end, fragment);
  return path.left(end);
}

// Collapses runs of "/" in the path of a URL text, leaving "scheme://" and the query alone.
QString collapseSlashes(const QString& text) {
  const qsizetype schemeEnd = text.indexOf(QLatin1String("://"));
  // Scanning starts behind "://", so the two slashes of the scheme are copied as they are; a text
  // without a scheme is scanned from its first character.
  const qsizetype pathStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
  qsizetype pathEnd = text.size();
  for (QChar stop : {QLatin1Char('?'), QLatin1Char('#')}) {
    const qsizetype at = text.indexOf(stop, pathStart);
    if (at >= 0) pathEnd = std::min(pathEnd, at);
  }
  QString out = text.left(pathStart);
  out.reserve(text.size());
  for (qsizetype i = pathStart; i < pathEnd; ++i) {
    if (text.at(i) == QLatin1Char('/') && out.endsWith(QLatin1Char('/')) && i > pathStart) continue;
    out.append(text.at(i));
  }
  out.append(QStringView(text).mid(pathEnd));
  return out;
}

// Strings go in without JSON quotes and null becomes an empty value, so the item reads "key=";
// numbers and containers use their JSON text.
QByteArray queryValueText(const Json& value) {
  if (value.is_string()) return jsonToQString(value).toUtf8();
  if (value.is_null()) return QByteArray();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return encodeJsonUtf8(value);
}

// Key and value are encoded separately before being joined, so a "&" or "=" inside either of them
// cannot split the item.
void appendQueryItem(QByteArray& query, const std::string& key, const Json& value) {
  if (!query.isEmpty()) query += '&';
  query += QUrl::toPercentEncoding(QString::fromStdString(key));
  query += '=';
  query += QUrl::toPercentEncoding(QString::fromUtf8(queryValueText(value)));
}

// A JSON null counts as no body here, like the empty variant; the other kinds of body count even
// when they hold nothing.
bool hasBodyForLog(const RequestBody& body) {
  if (std::holds_alternative<std::monostate>(body)) return false;
  if (const Json* json = std::get_if<Json>(&body)) return !json->is_null();
  return true;
}

QString elapsedText(const QElapsedTimer& stopwatch) {
  return QString::number(stopwatch.elapsed()) + QStringLiteral("ms");
}

}  // namespace

std::unique_ptr<HttpTransport> createApiHttpClient() { return std::make_unique<HttpTransport>(); }

// The session is kept as a plain pointer and must outlive the client. A null transport is replaced
// by the default one. logging_ reads config_, as the parameter has been moved from by then, so
// config_ has to be declared before logging_ in the class.
ApiClient::ApiClient(SessionSource& session, AppConfig config,
                     std::unique_ptr<HttpTransport> transport, Timings timings, QObject* parent)
    : QObject(parent),
      session_(&session),
      config_(std::move(config)),
      transport_(transport ? transport.release() : createApiHttpClient().release()),
      timings_(timings),
      logging_(config_.environment() == AppEnvironment::qa) {
  // release() gave up the unique_ptr's ownership; from here the QObject parent link deletes the
  // transport together with the client.
  transport_->setParent(this);
}

ApiClient::~ApiClient() = default;

// ---- rules -------------------------------------------------------------------------------

bool ApiClient::requiresAiSharingConsent(const QString& method, const QString& path) {
  // Only writing methods can need consent, so a GET or DELETE on an AI path passes without it.
  const QString upper = method.toUpper();
  if (upper != QLatin1String("POST") && upper != QLatin1String("PUT") &&
      upper != QLatin1String("PATCH")) {
    return false;
  }
  // Matches the last path segment, so "/api/chat/x/cancel" needs no consent although it lies under
  // an AI path.
  static const QRegularExpression excluded(
      QStringLiteral("/(cancel|stop|feedback|reports|read|archive)$"));
  // The "(?:/|$)" after each name demands a whole segment: "/api/media" and "/api/media/x" match,
  // "/api/mediation" does not.
  static const QRegularExpression aiPaths(QStringLiteral(
      "^/api/(chat(?:/|$)|assistant(?:/|$)|media(?:/|$)|studio(?:/|$)|livekit(?:/|$)|"
      "agents(?:/|$)|marketplace(?:/|$)|marketing/poster-design(?:/|$))"));
  // The query has to go first, or the "$" in the exclusions would miss "/api/chat/x/stop?y=1".
  const QString bare = pathPart(path);
  return !excluded.match(bare).hasMatch() && aiPaths.match(bare).hasMatch();
}

// A chat send counts only when its JSON body names the operation with a non-blank string
// clientOperationId. Without that id it is handled like any other POST and is not repeated after a
// connection failure.
bool ApiClient::isChatMessageSend(const Call& call) {
  if (call.method != "POST" || call.path != kChatSendPath) return false;
  const Json* body = std::get_if<Json>(&call.body);
  if (!body || !body->is_object()) return false;
  auto it = body->find("clientOperationId");
  return it != body->end() && it->is_string() && !jsonToQString(*it).trimmed().isEmpty();
}

// After a broken connection it is unknown whether the server acted on the request. Repeating a GET
// is harmless by HTTP's rules, while another write could be applied twice, so writes other than an
// identified chat send fail at once.
bool ApiClient::retriesAfterConnectionFailure(const Call& call) {
  return call.method == "GET" || isChatMessageSend(call);
}

// ---- session views -----------------------------------------------------------------------

ApiClient::WorkspaceIdentity ApiClient::workspaceIdentity() const {
  // The token is left out on purpose of this pair: a refreshed token for the same user and
  // organisation must not look like a change of identity to the check in send.
  return {session_->userId(), session_->effectiveOrgId()};
}

ApiSessionScope ApiClient::sessionScope() const {
  return {session_->userId(), session_->accessToken(), session_->effectiveOrgId()};
}

// A missing or empty token or organisation leaves its header out altogether instead of sending it
// blank.
HttpHeaders ApiClient::sessionHeaders() const {
  HttpHeaders headers;
  headers.set(QStringLiteral("x-drevik-client"), QStringLiteral("app"));
  const auto token = session_->accessToken();
  if (token && !token->isEmpty()) headers.set(QStringLiteral("authorization"), QStringLiteral("Bearer ") + *token);
  const auto org = session_->effectiveOrgId();
  if (org && !org->isEmpty()) headers.set(QStringLiteral("x-org-id"), *org);
  return headers;
}

QString ApiClient::origin() const { return urlOrigin(config_.apiBaseUrl()); }

bool ApiClient::isSameOriginAsApi(const QUrl& url) const {
  return sameOrigin(url, config_.apiBaseUrl());
}

// The token and the organisation belong to the API; another origin (a media or artifact
// link) gets neither.
HttpHeaders ApiClient::standardHeaders(const QUrl& target) const {
  if (isSameOriginAsApi(target)) return sessionHeaders();
  HttpHeaders headers;
  headers.set(QStringLiteral("x-drevik-client"), QStringLiteral("app"));
  return headers;
}

// ---- building requests -------------------------------------------------------------------

QUrl ApiClient::resolveUrl(const QString& path, const Json& query) const {
  QString text;
  if (isAbsoluteUrl(path)) {
    text = path;
  } else {
    const QString base = config_.apiBaseUrl().toString();
    text = base;
    if (!path.isEmpty() && !base.endsWith(QLatin1Char('/')) && !path.startsWith(QLatin1Char('/')) &&
        !path.startsWith(QLatin1Char('?'))) {
      text += QLatin1Char('/');
    }
    text += path;
  }
  QUrl url(collapseSlashes(text));
  if (query.is_object() && !query.empty()) {
    // Starts from the query already in the path, so "/x?a=1" with {"b": 2} ends as "a=1&b=2".
    QByteArray items = url.query(QUrl::FullyEncoded).toUtf8();
    for (auto it = query.begin(); it != query.end(); ++it) {
      if (it.value().is_array()) {
        // An array repeats its key, {"id": [1, 2]} giving "id=1&id=2"; an empty array adds
        // nothing.
        for (const Json& element : it.value()) appendQueryItem(items, it.key(), element);
      } else {
        appendQueryItem(items, it.key(), it.value());
      }
    }
    // The items are percent-encoded by now and therefore plain ASCII, so the Latin-1 conversion
    // loses nothing.
    url.setQuery(QString::fromLatin1(items), QUrl::TolerantMode);
  }
  return url;
}

ApiClient::Call ApiClient::makeCall(QByteArray method, const QString& path, RequestBody body,
                                    ApiRequestOptions options, bool withQuery) const {
  Call call;
  call.method = std::move(method);
  call.path = path;
  call.body = std::move(body);
  // Only get passes withQuery as true; for the other verbs queryParameters is not used, and a
  // query has to be part of the path.
  if (withQuery) call.query = std::move(options.queryParameters);
  call.headers = std::move(options.headers);
  call.receiveTimeoutMs = options.receiveTimeoutMs;
  call.cancelToken = std::move(options.cancelToken);
  // Taken when the verb is called, before any waiting, so a change of user or organisation during
  // the consent prompt or a retry delay is noticed in send.
  if (options.bindToSession) call.boundIdentity = workspaceIdentity();
  return call;
}

// Called once per attempt and leaves the Call untouched, so a later attempt can build from it
// again with the session's newer token.
HttpRequest ApiClient::buildRequest(const Call& call) const {
  HttpRequest request;
  request.method = call.method;
  // Must come before standardHeaders, which decides by the resolved address whether the token and
  // organisation may go along.
  request.url = resolveUrl(call.path, call.query);
  request.headers.set(QStringLiteral("accept"), QStringLiteral("application/json"));
  request.headers.merge(standardHeaders(request.url));
  request.headers.merge(call.headers);
  request.body = call.body;  // a multipart form is rebuilt by the transport for each exchange
  request.responseType = call.responseType;
  request.connectTimeoutMs = timings_.connectTimeoutMs;
  request.receiveTimeoutMs = call.receiveTimeoutMs;
  request.cancelToken = call.cancelToken;
  request.acceptStatus = call.acceptStatus;
  return request;
}

// ---- verbs -------------------------------------------------------------------------------

QCoro::Task<ApiResponse> ApiClient::get(const QString& path, ApiRequestOptions options) {
  // The path is copied into the Call before send starts, so the caller's reference need not stay
  // alive while the coroutine is suspended.
  return send(makeCall("GET", path, std::monostate(), std::move(options), true));
}

QCoro::Task<ApiResponse> ApiClient::post(const QString& path, RequestBody data,
                                         ApiRequestOptions options) {
  return send(makeCall("POST", path, std::move(data), std::move(options), false));
}

QCoro::Task<ApiResponse> ApiClient::put(const QString& path, RequestBody data,
                                        ApiRequestOptions options) {
  return send(makeCall("PUT", path, std::move(data), std::move(options), false));
}

QCoro::Task<ApiResponse> ApiClient::patch(const QString& path, RequestBody data,
                                          ApiRequestOptions options) {
  return send(makeCall("PATCH", path, std::move(data), std::move(options), false));
}

QCoro::Task<ApiResponse> ApiClient::del(const QString& path, RequestBody data,
                                        ApiRequestOptions options) {
  return send(makeCall("DELETE", path, std::move(data), std::move(options), false));
}

// ---- the pipeline ------------------------------------------------------------------------

namespace {
// Touches no member, so it can be thrown after the client has been destroyed. The caller sees an
// ordinary cancellation, without a status.
[[noreturn]] void throwClientGone() {
  throw ApiRequestException(
      QStringLiteral("Request cancelled"), std::nullopt, nullptr,
      std::make_shared<TransportFailure>(TransportFailureKind::cancel, QStringLiteral("Request cancelled")));
}
}  // namespace

// Takes the Call by value so that it lives in the coroutine's frame across suspensions. The client
// itself may be deleted during any co_await, so self has to be tested after each one before a
// member is used; a new co_await needs the same test.
QCoro::Task<ApiResponse> ApiClient::send(Call call) {
  QPointer<ApiClient> self(this);
  const QString method = QString::fromLatin1(call.method);

  // Stands outside the loop, so retries do not ask again. An exception from the consent step
  // leaves send before anything has been sent.
  if (onAiSharingConsent_ && requiresAiSharingConsent(method, call.path)) {
    co_await consentFlight_.run(onAiSharingConsent_);
    if (!self) throwClientGone();
  }

  // Each flag allows its kind of retry once per call, and neither is reset. The longest course is
  // three exchanges: a connection failure, then a 401 followed by a refresh, then a last attempt
  // whose result stands.
  bool retriedAfterAuthRefresh = false;
  bool retryingAfterConnectionError = false;
  for (;;) {
    QElapsedTimer stopwatch;
    stopwatch.start();
    // Remembered per attempt so that a 401 can be told apart from one caused by a token that has
    // been replaced in the meantime.
    const std::optional<QString> attemptToken = session_->accessToken();
    const QString subject = method + QLatin1Char(' ') + (logging_ ? ApiLog::pathForLog(call.path) : call.path);
    if (logging_) {
      logLifecycle(subject + QStringLiteral(" -> request ") +
                   requestDebugContext(call.query.is_object() ? &call.query : nullptr, &call.body));
    }

    // Repeated on each pass, since the session may have changed during a delay or refresh. There
    // is no co_await between this check and buildRequest, so the headers belong to the identity
    // just compared; keep it that way.
    if (call.boundIdentity && workspaceIdentity() != *call.boundIdentity) {
      throw ApiRequestException(QStringLiteral("request_scope_changed"));
    }
    HttpRequest request = buildRequest(call);
    if (logging_) logRequestDetails(request);

    // The failure is carried out of the catch block because C++ does not allow co_await inside a
    // handler, and the retry below has to wait. The shared copy later serves as the exception's
    // cause.
    std::shared_ptr<const TransportFailure> failure;
    std::optional<HttpResponse> response;
    try {
      response = co_await transport_->send(std::move(request));
    } catch (const TransportFailure& caught) {
      failure = std::make_shared<TransportFailure>(caught);
    }
    if (!self) throwClientGone();

    if (failure) {
      if (logging_) {
        logLifecycle(subject + QStringLiteral(" <- network_error (") + elapsedText(stopwatch) +
                     QStringLiteral(") type=") + transportFailureKindName(failure->kind()) +
                     QStringLiteral(" cause=") +
                     (failure->causeType().isEmpty() ? QStringLiteral("none") : failure->causeType()) +
                     QStringLiteral(" detail=") + ApiLog::debugPayload(jsonString(failure->description())));
      }
      const TransportFailureKind kind = failure->kind();
      // A receive timeout counts only for an identified chat send; a GET that connected but got
      // its answer too late is not repeated.
      const bool connectionProblem =
          kind == TransportFailureKind::connectionError ||
          kind == TransportFailureKind::connectionTimeout ||
          (kind == TransportFailureKind::receiveTimeout && isChatMessageSend(call));
      if (!retryingAfterConnectionError && connectionProblem && retriesAfterConnectionFailure(call)) {
        if (logging_) logLifecycle(subject + QStringLiteral(" -> retry after connection error"));
        co_await QCoro::sleepFor(std::chrono::milliseconds(timings_.connectionRetryDelayMs));
        if (!self) throwClientGone();
        retryingAfterConnectionError = true;
        continue;
      }
      QString message;
      // Timeouts get one fixed text in place of the transport's own description, which stays
      // reachable through the cause.
      if (failure->isTimeout()) {
        message = QStringLiteral("Connection timed out");
      } else if (!failure->description().isEmpty()) {
        message = failure->description();
      } else {
        message = QStringLiteral("Network request failed");
      }
      throw ApiRequestException(message, std::nullopt, nullptr, failure);
    }

    const int status = response->statusCode;
    // The transport's verdict decides, not a status range tested here; the call's acceptStatus was
    // handed over in buildRequest.
    if (response->accepted) {
      if (logging_) {
        logLifecycle(subject + QStringLiteral(" <- ") + QString::number(status) +
                     QStringLiteral(" (") + elapsedText(stopwatch) + QLatin1Char(')'));
        logResponseDetails(call.method, *response, call.responseType);
      }
      co_return std::move(*response);
    }

    Json body = response->data;
    // A refused byte request explains itself in JSON like any other: its message is read too.
    if (body.is_null() && call.responseType == ResponseType::bytes &&
        response->headers.value(QStringLiteral("content-type")).contains(QLatin1String("json"), Qt::CaseInsensitive)) {
      // Text that does not parse leaves the body null, and the error then falls back to its
      // general message.
      body = tryParseJson(response->bytes).value_or(Json(nullptr));
    }
    if (logging_) {
      logResponseDetails(call.method, *response, call.responseType);
      if (call.path == kAppleTransactionsPath) {
        logLifecycle(QStringLiteral("Apple transaction failure response: ") + ApiLog::debugPayload(body));
      }
      logLifecycle(subject + QStringLiteral(" <- ") + QString::number(status) + QStringLiteral(" (") +
                   elapsedText(stopwatch) + QStringLiteral(") type=") +
                   transportFailureKindName(TransportFailureKind::badResponse));
    }
    // Built once and shared by the exceptions thrown below, whichever type applies.
    auto cause = std::make_shared<TransportFailure>(
        TransportFailureKind::badResponse,
        QStringLiteral("The server answered with status ") + QString::number(status));

    // A 401 from another origin carried no token of ours: nothing to refresh, and no reason
    // to send the user to sign in.
    if (status == 401 && isSameOriginAsApi(response->url)) {
      if (!retriedAfterAuthRefresh) {
        const std::optional<QString> current = session_->accessToken();
        // If the session's token changed while this request was under way, the new one is tried
        // without another refresh. Sent with token A and now holding B, the call simply goes again
        // with B; still holding A, or none, it asks for a refresh.
        bool retry = current && !current->isEmpty() && current != attemptToken;
        if (!retry) {
          try {
            // The result says whether a retry is worthwhile. False and an exception both end in
            // the login-required error, so the caller receives the original 401 body and not the
            // refresh's own failure.
            retry = co_await session_->refreshSession();
          } catch (...) {
            retry = false;  // a refresh that fails is a refresh that did not help
          }
          if (!self) throwClientGone();
        }
        if (retry) {
          if (logging_) logLifecycle(subject + QStringLiteral(" -> retry after auth refresh"));
          retriedAfterAuthRefresh = true;
          // Going round the loop rebuilds the request, which is how the new token gets into the
          // headers; the identity check runs again as well.
          continue;
        }
      }
      // Reached when the refresh did not help or when the attempt after it was refused with 401
      // again.
      QString message = QStringLiteral("Login required");
      if (logging_ && config_.verboseLogging()) {
        message += QStringLiteral(" (") + subject + QLatin1Char(' ') +
                   requestDebugContext(nullptr, nullptr) + QLatin1Char(')');
      }
      throw ApiLoginRequiredException(message, 401, body, cause);
    }

    const std::optional<QString> code = payloadErrorCode(body);
    // Tested before the general billing codes, so a lack of credits keeps its own exception type
    // even if isBillingRequiredCode accepts that code too. A body without a code matches neither
    // test here by its empty optional.
    if (status == 402 && code == QLatin1String("insufficient_credits")) {
      throw ApiInsufficientCreditsException(QStringLiteral("Billing required"), 402, body, cause);
    }
    if (status == 402 && isBillingRequiredCode(code)) {
      throw ApiBillingRequiredException(QStringLiteral("Billing required"), 402, body, cause);
    }
    // Also takes a 402 whose code is not a billing one. The server's own message is preferred when
    // the body holds one.
    throw ApiRequestException(payloadMessage(body).value_or(QStringLiteral("Request failed")), status,
                              body, cause);
  }
}

// ---- qa log ------------------------------------------------------------------------------

QString ApiClient::requestDebugContext(const Json* query, const RequestBody* body) const {
  // Token and organisation appear only as "yes" or "no", never by value, since this text can also
  // end up in the login-required message. A null query or body pointer leaves that part out.
  const auto token = session_->accessToken();
  const auto org = session_->effectiveOrgId();
  QString text = QStringLiteral("auth=") + (token && !token->isEmpty() ? "yes" : "no") +
                 QStringLiteral(" org=") + (org && !org->isEmpty() ? "yes" : "no") +
                 QStringLiteral(" base=") + config_.apiBaseUrl().toString();
  if (query && query->is_object() && !query->empty()) {
    text += QStringLiteral(" query=") + ApiLog::debugPayload(*query);
  }
  if (body && hasBodyForLog(*body)) text += QStringLiteral(" body=") + ApiLog::debugPayload(*body);
  return text;
}

void ApiClient::logLifecycle(const QString& text) const { debugLog("[api]", text); }

void ApiClient::logDetails(const QString& text) const {
  // A long text is written as several log entries, one for each line detailLines returns.
  for (const QString& line : ApiLog::detailLines(text)) debugLog(line);
}

namespace {
// Goes through an object keyed by name, so a repeated key keeps its last value in the log:
// "id=1&id=2" shows as {"id": "2"}. The request itself is not affected.
Json queryOfUrl(const QUrl& url) {
  Json query = Json::object();
  for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
    query[key.toStdString()] = jsonString(value);
  }
  return query;
}

// The query is removed here because logRequestDetails prints it separately, through
// ApiLog::debugPayload, rather than raw inside the address.
QString withoutQuery(const QUrl& url) {
  return url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment);
}
}  // namespace

// Works from the finished request, so it shows the address and headers after merging, and runs
// again for each attempt.
void ApiClient::logRequestDetails(const HttpRequest& request) const {
  logDetails(QString::fromLatin1(request.method) + QLatin1Char(' ') + withoutQuery(request.url) +
             QStringLiteral(" -> query=") + ApiLog::debugPayload(queryOfUrl(request.url)) +
             QStringLiteral(" baseUrl=") + config_.apiBaseUrl().toString() +
             QStringLiteral(" headers=") + ApiLog::debugPayload(request.headers) +
             QStringLiteral(" body=") + ApiLog::debugPayload(request.body));
}

// Used for accepted and refused responses alike. The address comes from the response, and the
// response type is passed on so that the body can be shown according to its kind.
void ApiClient::logResponseDetails(const QByteArray& method, const HttpResponse& response,
                                   ResponseType type) const {
  logDetails(QString::fromLatin1(method) + QLatin1Char(' ') + withoutQuery(response.url) +
             QStringLiteral(" <- ") + QString::number(response.statusCode) +
             QStringLiteral(" baseUrl=") + config_.apiBaseUrl().toString() +
             QStringLiteral(" headers=") + ApiLog::debugPayload(response.headers) +
             QStringLiteral(" body=") + ApiLog::debugResponseBody(response, type));
}

}  // namespace vorlix
