/*
 * Signs a user in and out against a hosted auth REST service and keeps the resulting session in
 * memory, in storage and fresh. Sign-in, sign-up, refresh and code exchange post through one
 * request routine, turn the reply into a session, then store it and announce it with a signal.
 * Browser sign-in is split in two: building the page URL leaves a verifier and a state value
 * waiting, and the callback link must match that state before its code is exchanged. Because the
 * client can be destroyed while a coroutine is suspended, coroutines that use members after an
 * await check a QPointer first. initialize() comes before automatic refresh and link handling,
 * since it starts both.
 */
#include "app/core/auth/supabase_auth_client.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUrlQuery>

#include <QCoro/QCoroNetworkReply>

#include <memory>

#include "app/core/async/launch.h"
#include "app/core/crypto.h"
#include "app/core/diagnostics.h"
#include "app/core/errors.h"
#include "app/core/json/json_read.h"
#include "app/platform/system/clock.h"
#include "app/platform/system/incoming_links.h"
#include "app/platform/system/preferences.h"

namespace vorlix {
namespace {

using namespace json_read;

constexpr char kTag[] = "[auth]";

// Texts used inside coroutines live here: GCC 12 cannot build QStringLiteral there.
const QString kTokenPasswordPath = QStringLiteral("/auth/v1/token?grant_type=password");
const QString kTokenRefreshPath = QStringLiteral("/auth/v1/token?grant_type=refresh_token");
const QString kTokenPkcePath = QStringLiteral("/auth/v1/token?grant_type=pkce");
const QString kSignUpPath = QStringLiteral("/auth/v1/signup");
// The local scope ends just the session whose access token is sent as bearer; the user's other
// devices stay signed in.
const QString kLogoutPath = QStringLiteral("/auth/v1/logout?scope=local");
const QString kAccessToken = QStringLiteral("access_token");
const QString kCode = QStringLiteral("code");
const QString kError = QStringLiteral("error");
const QString kErrorCode = QStringLiteral("error_code");
const QString kErrorDescription = QStringLiteral("error_description");
const QString kState = QStringLiteral("state");
const QString kNativeRedirect = QStringLiteral("native_redirect_to");
// What a failed browser sign-in shows: the callback's own words may be anyone's.
const QString kCallbackFailed = QStringLiteral("Sign-in was not completed");

void logAuth(const QString& message) { debugLog(kTag, message); }

// Folds an absent value into an empty string, so callers test isEmpty() instead of an optional.
QString text(const Json& object, const char* key) {
  return optionalTextOfFirstPresent(object, {key}).value_or(QString());
}

// The service's error reply: {"code", "error_code", "msg"}, or the older {"error",
// "error_description"}, or a gateway's {"message"}.
AuthException errorFromReply(int status, const QByteArray& body) {
  // JSON that is not an object, such as a bare string or an array, is swapped for an empty object,
  // so the lookups below find nothing and the status text is used.
  const std::optional<Json> reply = tryParseJson(body);
  const Json object = reply && reply->is_object() ? *reply : Json::object();
  QString message = textOfFirstString(object, {"msg", "message", "error_description", "error"});
  if (message.isEmpty()) {
    // An empty body, or JSON without a known message field, reads "HTTP 502" for status 502. A
    // body that is not JSON, such as a proxy's plain text, is shown itself, cut to its first 400
    // bytes.
    message = body.trimmed().isEmpty() || reply ? QStringLiteral("HTTP %1").arg(status)
                                                : QString::fromUtf8(body.trimmed().left(400));
  }
  // The status is passed on because isRetryable() decides by it: 503 may be tried again, 400 may
  // not. The reply's "code" field is not used, only "error_code" and then "error".
  return AuthException(message, status, textOfFirstString(object, {"error_code", "error"}));
}

// The token must be set, as it is dereferenced unchecked; both callers test it first.
Json securityFor(const std::optional<QString>& captchaToken) {
  Json security = Json::object();
  security["captcha_token"] = jsonString(*captchaToken);
  return security;
}

Json passwordBody(const QString& email, const QString& password, const std::optional<QString>& captchaToken) {
  Json body = Json::object();
  body["email"] = jsonString(email);
  body["password"] = jsonString(password);
  if (captchaToken) body["gotrue_meta_security"] = securityFor(captchaToken);
  return body;
}

// Builds on the sign-in body without its captcha part and adds that here. Metadata that is not a
// JSON object is sent as an empty object.
Json signUpBody(const QString& email, const QString& password, const Json& data,
                const std::optional<QString>& captchaToken) {
  Json body = passwordBody(email, password, std::nullopt);
  body["data"] = data.is_object() ? data : Json::object();
  if (captchaToken) body["gotrue_meta_security"] = securityFor(captchaToken);
  return body;
}

Json refreshBody(const QString& refreshToken) {
  Json body = Json::object();
  body["refresh_token"] = jsonString(refreshToken);
  return body;
}

Json pkceBody(const QString& code, const QString& verifier) {
  Json body = Json::object();
  body["auth_code"] = jsonString(code);
  body["code_verifier"] = jsonString(verifier);
  return body;
}

// Hashes the verifier's text, the same characters pkceBody() sends later, because the service
// repeats this calculation to compare. The 32-byte digest becomes 44 base64 characters, or 43 once
// the trailing "=" is dropped.
QString pkceChallenge(const QString& verifier) {
  const QByteArray digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The service URL without trailing "/", so endpoint paths join cleanly.
QString serviceBase(const QString& serviceUrl) {
  QString base = serviceUrl.trimmed();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base;
}

// A value of the callback's query or fragment. The service writes them form-encoded, so "+"
// stands for a space.
std::optional<QString> linkValue(const QUrlQuery& query, const QUrlQuery& fragment, const QString& key) {
  // The query wins when both parts hold the key, even if its value there is empty.
  const QUrlQuery* source = query.hasQueryItem(key) ? &query : fragment.hasQueryItem(key) ? &fragment : nullptr;
  if (!source) return std::nullopt;
  // The value is taken still encoded so that a literal plus (%2B) and a space (+) can be told
  // apart: "a+b%2Bc" becomes "a%20b%2Bc" and then "a b+c". Decoding first would make them the same
  // character.
  QByteArray encoded = source->queryItemValue(key, QUrl::FullyEncoded).toLatin1();
  encoded.replace('+', "%20");
  return QUrl::fromPercentEncoding(encoded);
}

// A short machine code such as "access_denied"; anything else is not kept.
bool isErrorCode(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
  return pattern.match(text).hasMatch();
}

// Keeps the callback's code but none of its prose. "error_code" is preferred and "error" is the
// fallback, so an error_code of "not valid!" beside an error of "access_denied" yields
// "access_denied"; if neither has the form of a code, the code stays empty.
AuthException callbackError(const QUrlQuery& query, const QUrlQuery& fragment) {
  const QString code = linkValue(query, fragment, kErrorCode).value_or(QString());
  const QString error = linkValue(query, fragment, kError).value_or(QString());
  const QString kept = isErrorCode(code) ? code : isErrorCode(error) ? error : QString();
  return AuthException(kCallbackFailed, std::nullopt, kept);
}

// The redirect with the sign-in's state added to the app's own return address (the
// "native_redirect_to" the platform's callback page forwards to), or to the redirect itself.
QString boundRedirect(const QString& redirectTo, const QString& state) {
  QUrl url(redirectTo);
  // An empty or unparsable redirect goes back unchanged, without a state.
  if (redirectTo.isEmpty() || !url.isValid()) return redirectTo;
  // Any state already in the address is removed first, so the callback carries one value and
  // linkValue() cannot pick up an older one.
  const auto withState = [&state](QUrl target) {
    QUrlQuery query(target);
    query.removeAllQueryItems(kState);
    query.addQueryItem(kState, state);
    target.setQuery(query);
    return target;
  };
  QUrlQuery query(url);
  if (!query.hasQueryItem(kNativeRedirect)) return withState(url).toString(QUrl::FullyEncoded);
  QStringList items;
  for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
    QString kept = value;
    if (key == kNativeRedirect) kept = withState(QUrl(value)).toString(QUrl::FullyEncoded);
    items.append(QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=') +
                 QString::fromLatin1(QUrl::toPercentEncoding(kept)));
  }
  url.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
  return url.toString(QUrl::FullyEncoded);
}

// This error and the two below carry no HTTP status, so isRetryable() is true for them. An
// automatic refresh that ends in one of the first two is therefore logged and not emitted as
// authStateError.
AuthException missingSession() { return AuthException(QStringLiteral("Auth session missing!")); }
AuthException noSessionInReply() {
  return AuthException(QStringLiteral("The sign-in service answered without a session"));
}
AuthException missingVerifier() {
  return AuthException(QStringLiteral("Code verifier could not be found in local storage."));
}

}  // namespace

// --- HostedAuthSession -------------------------------------------------------------------

QString HostedAuthSession::userId() const { return text(user, "id"); }

std::optional<QString> HostedAuthSession::userEmail() const {
  return optionalTextOfFirstPresent(user, {"email"});
}

// Returns a reference into `user`, valid only while this session object lives and is unchanged.
// Without metadata it refers to a shared null value, which is not an empty object.
const Json& HostedAuthSession::userMetadata() const {
  static const Json none;
  auto it = user.find("user_metadata");
  return it != user.end() ? *it : none;
}

// Writes the keys fromJson() reads back after a restart, so a renamed key must change in both.
// Unset optional fields are written as null and not left out.
Json HostedAuthSession::toJson() const {
  Json json = Json::object();
  json["access_token"] = jsonString(accessToken);
  json["expires_in"] = expiresIn;
  json["expires_at"] = expiresAt ? Json(*expiresAt) : Json(nullptr);
  json["refresh_token"] = jsonString(refreshToken);
  json["token_type"] = jsonString(tokenType);
  json["provider_token"] = providerToken ? jsonString(*providerToken) : Json(nullptr);
  json["provider_refresh_token"] = providerRefreshToken ? jsonString(*providerRefreshToken) : Json(nullptr);
  json["user"] = user;
  return json;
}

std::optional<HostedAuthSession> HostedAuthSession::fromJson(const Json& json, std::optional<qint64> nowSeconds) {
  if (!json.is_object()) return std::nullopt;
  HostedAuthSession session;
  session.accessToken = text(json, "access_token");
  auto user = json.find("user");
  // Access token, user object and user id are the minimum for a session. responseFrom() relies on
  // this to tell a session from a sign-up reply that holds only the user.
  if (session.accessToken.isEmpty() || user == json.end() || !user->is_object()) return std::nullopt;
  session.user = *user;
  if (session.userId().isEmpty()) return std::nullopt;
  const Json* expiresIn = firstPresent(json, {"expires_in"});
  session.expiresIn = expiresIn ? integerLenient(*expiresIn).value_or(0) : 0;
  const Json* expiresAt = firstPresent(json, {"expires_at"});
  if (expiresAt) session.expiresAt = integerLenient(*expiresAt);
  // The lifetime is counted from now only when no expiry time was given: at 1000 with expires_in
  // 3600 the session ends at 4600. An expiry that was stored wins, so restoring a session does not
  // extend it. With neither value the expiry stays unset.
  if (!session.expiresAt && nowSeconds && session.expiresIn > 0) session.expiresAt = *nowSeconds + session.expiresIn;
  session.refreshToken = text(json, "refresh_token");
  session.tokenType = textOfFirstString(json, {"token_type"}, QStringLiteral("bearer"));
  session.providerToken = optionalTextOfFirstPresent(json, {"provider_token"});
  session.providerRefreshToken = optionalTextOfFirstPresent(json, {"provider_refresh_token"});
  return session;
}

// --- PreferencesAuthStorage --------------------------------------------------------------

PreferencesAuthStorage::PreferencesAuthStorage(const QString& serviceUrl, Preferences& preferences)
    : preferences_(&preferences), key_(storageKeyFor(serviceUrl)) {}

// A host of "abc.service.test" gives "sb-abc-auth-token". Services that share a first label share
// the entry. The verifier and state keys are built on this name too, so changing its form loses
// stored sessions and pending sign-ins alike.
QString PreferencesAuthStorage::storageKeyFor(const QString& serviceUrl) {
  const QString host = QUrl(serviceUrl).host();
  return QStringLiteral("sb-") + host.section(QLatin1Char('.'), 0, 0) + QStringLiteral("-auth-token");
}

QCoro::Task<void> PreferencesAuthStorage::initialize() { co_return; }

// Tells only that an entry exists; whether its text is a usable session is found out when
// restoreSession() parses it.
QCoro::Task<bool> PreferencesAuthStorage::hasAccessToken() {
  co_return preferences_->getString(key_).has_value();
}

QCoro::Task<std::optional<QString>> PreferencesAuthStorage::accessToken() {
  co_return preferences_->getString(key_);
}

QCoro::Task<void> PreferencesAuthStorage::persistSession(QString sessionText) {
  // A refused write is reported as an exception, the one way this interface has to signal failure;
  // persist() catches it and logs.
  if (!preferences_->setString(key_, sessionText)) {
    throw std::runtime_error("The preferences could not be written");
  }
  co_return;
}

QCoro::Task<void> PreferencesAuthStorage::removePersistedSession() {
  if (!preferences_->remove(key_)) {
    throw std::runtime_error("The preferences could not be written");
  }
  co_return;
}

// --- SupabaseAuthClient ------------------------------------------------------------------

SupabaseAuthClient::SupabaseAuthClient(QString serviceUrl, QString anonKey, Options options, QObject* parent)
    : QObject(parent), serviceUrl_(std::move(serviceUrl)), anonKey_(std::move(anonKey)), options_(options) {
  // Required even when another storage is given, because the PKCE verifier and the sign-in state
  // are kept in the preferences either way.
  if (!options_.preferences) throw StateError(QStringLiteral("The hosted-auth client needs the preferences"));
  if (!options_.clock) options_.clock = &SystemClock::instance();
  // storage_ is the pointer used everywhere and owns nothing. A storage passed in must outlive the
  // client; the fallback is owned by ownStorage_.
  storage_ = options_.storage;
  if (!storage_) {
    ownStorage_ = std::make_unique<PreferencesAuthStorage>(serviceUrl_, *options_.preferences);
    storage_ = ownStorage_.get();
  }
  // A manager made here is a child of the client and is deleted with it; one passed in stays the
  // caller's.
  network_ = options_.network ? options_.network : new QNetworkAccessManager(this);
  // The timer is only set up here. It starts in initialize(), after the stored session has been
  // restored.
  refreshTimer_.setInterval(options_.timing.autoRefreshTick);
  connect(&refreshTimer_, &QTimer::timeout, this, &SupabaseAuthClient::onRefreshTick);
}

SupabaseAuthClient::~SupabaseAuthClient() = default;

qint64 SupabaseAuthClient::nowSeconds() const { return options_.clock->now().toSecsSinceEpoch(); }

// A session without an expiry never counts as expiring, so it is not refreshed automatically.
// Otherwise the remaining time is compared in milliseconds: with the default margin of 30 seconds,
// expiry at 1000 s and a clock at 970 s leave exactly 30000 ms, which already counts. An expired
// session gives a negative remainder and counts as well.
bool SupabaseAuthClient::expiresSoon(const HostedAuthSession& session) const {
  if (!session.expiresAt) return false;
  const qint64 leftMs = *session.expiresAt * 1000 - options_.clock->now().toMSecsSinceEpoch();
  return leftMs <= options_.timing.refreshMargin.count();
}

HostedAuthResponse SupabaseAuthClient::responseFrom(const Json& reply) const {
  HostedAuthResponse response;
  response.session = HostedAuthSession::fromJson(reply, nowSeconds());
  if (response.session) {
    response.user = response.session->user;
  } else if (reply.is_object()) {
    // A sign-up awaiting confirmation answers with the user itself (or under "user").
    auto user = reply.find("user");
    response.user = user != reply.end() && user->is_object() ? *user : reply;
  }
  return response;
}

// Every call to the service passes through here, and the failures detected here are thrown as
// AuthException. An empty bearer means the call is made with the anonymous key, and a null body
// sends no payload. Parameters are taken by value because the coroutine still needs them after the
// caller's arguments may be gone.
QCoro::Task<Json> SupabaseAuthClient::request(QByteArray method, QString pathAndQuery, Json body, QString bearer) {
  QNetworkRequest request(QUrl(serviceBase(serviceUrl_) + pathAndQuery));
  request.setRawHeader("apikey", anonKey_.toUtf8());
  request.setRawHeader("Authorization", "Bearer " + (bearer.isEmpty() ? anonKey_ : bearer).toUtf8());
  request.setRawHeader("Accept", "application/json");
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json;charset=UTF-8"));
  request.setTransferTimeout(static_cast<int>(options_.timing.requestTimeout.count()));
  // The key, the bearer and the body (passwords, refresh and captcha tokens) are for the
  // service alone: a redirect is not followed, it fails as the service's answer.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  const QByteArray payload = body.is_null() ? QByteArray() : encodeJsonUtf8(body);
  // Guarded: the network manager deletes its replies if it goes first.
  const QPointer<QNetworkReply> reply = network_->sendCustomRequest(request, method, payload);
  // Runs on every way out, including the throws below. The reply is deleted later and not at once,
  // because the coroutine may be resumed from one of the reply's own signals.
  const auto cleanup = qScopeGuard([reply] {
    if (reply) reply->deleteLater();
  });
  co_await reply.data();
  if (!reply) throw AuthException(QString::fromLatin1("The request was cancelled"));
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // No status means no HTTP answer arrived, for instance on a timeout or a lost connection. The
  // exception then has no status either, which makes it retryable.
  if (!status.isValid()) throw AuthException(reply->errorString());
  const int code = status.toInt();
  const QByteArray bytes = reply->readAll();
  // Redirects end here too, since they are not followed: a 302 is thrown as an error with status
  // 302.
  if (code < 200 || code >= 300) throw errorFromReply(code, bytes);
  // A 2xx whose body could not be read (a corrupt compressed body) is no answer.
  if (reply->error() != QNetworkReply::NoError) throw AuthException(reply->errorString(), code);
  // A success without content, as a logout may give, becomes a null value and not a parse error.
  if (bytes.trimmed().isEmpty()) co_return Json();
  const std::optional<Json> json = tryParseJson(bytes);
  if (!json) throw AuthException(QString::fromLatin1("The sign-in service sent an unreadable reply"), code);
  co_return *json;
}

// Stores the session, or removes the stored one when given nothing. Storage exceptions of any type
// stop here, so sign-in and sign-out go on without working storage. No member is touched after the
// awaits, so no QPointer check is needed.
QCoro::Task<void> SupabaseAuthClient::persist(std::optional<HostedAuthSession> session) {
  bool failed = false;
  try {
    if (session) {
      co_await storage_->persistSession(encodeJson(session->toJson()));
    } else {
      co_await storage_->removePersistedSession();
    }
  } catch (...) {
    failed = true;
  }
  // The session stays usable for this run; only keeping it failed. The failure's text may name
  // the entry, so it is not printed.
  if (failed) logAuth(QString::fromLatin1(session ? "The session could not be stored" : "The stored session could not be removed"));
}

QCoro::Task<void> SupabaseAuthClient::saveSession(HostedAuthSession session, AuthChangeEvent event) {
  QPointer<SupabaseAuthClient> self(this);
  // Memory is updated before the write is awaited, so currentSession() already shows the new
  // session while storage is busy.
  session_ = session;
  co_await persist(session);
  if (!self) co_return;
  AuthStateEvent change;
  change.event = event;
  // Reports what the client holds now, not the argument: the session may have changed while the
  // write was awaited.
  change.session = session_;
  emit authStateChanged(change);
}

// Follows the order of saveSession(): memory first, then storage, then the signal. The signedOut
// event carries no session.
QCoro::Task<void> SupabaseAuthClient::dropSession() {
  QPointer<SupabaseAuthClient> self(this);
  session_.reset();
  co_await persist(std::nullopt);
  if (!self) co_return;
  AuthStateEvent change;
  change.event = AuthChangeEvent::signedOut;
  emit authStateChanged(change);
}

QCoro::Task<void> SupabaseAuthClient::initialize() {
  if (initialized_) co_return;
  QPointer<SupabaseAuthClient> self(this);
  co_await storage_->initialize();
  if (!self) co_return;
  co_await restoreSession();
  if (!self) co_return;
  // Set only after the restore. If the restored session was refreshed or refused on the way,
  // tokenRefreshed or signedOut has already been emitted before the initialSession event below.
  initialized_ = true;
  // Starts even when nobody is signed in; ticks do nothing until a session appears.
  if (options_.autoRefreshToken) refreshTimer_.start();
  AuthStateEvent initial;
  initial.event = AuthChangeEvent::initialSession;
  initial.session = session_;
  emit authStateChanged(initial);
  // A slot connected to the signal may have deleted the client.
  if (!self) co_return;
  // Comes last so that listeners get the initial session before a launch link can produce a
  // signedIn event.
  startWatchingLinks();
}

QCoro::Task<void> SupabaseAuthClient::restoreSession() {
  QPointer<SupabaseAuthClient> self(this);
  std::optional<QString> stored;
  bool readFailed = false;
  try {
    if (co_await storage_->hasAccessToken()) stored = co_await storage_->accessToken();
  } catch (...) {
    readFailed = true;
  }
  if (!self) co_return;
  if (readFailed) {
    logAuth(QString::fromLatin1("The stored session could not be read; starting signed out"));
    co_return;
  }
  if (!stored) co_return;
  const std::optional<Json> json = tryParseJson(stored->toUtf8());
  std::optional<HostedAuthSession> session = json ? HostedAuthSession::fromJson(*json, nowSeconds()) : std::nullopt;
  if (!session) {
    logAuth(QString::fromLatin1("Dropped an unreadable stored session; starting signed out"));
    co_await persist(std::nullopt);
    co_return;
  }
  // Must be set before the refresh below, which reads its token from session_ and throws when
  // there is none.
  session_ = session;
  if (!options_.autoRefreshToken || !expiresSoon(*session_)) co_return;
  // Expired while the app was closed: refresh now. A refused refresh signs out; a network
  // failure keeps the session and the timer tries again.
  std::optional<AuthException> failure;
  try {
    co_await refreshSession();
  } catch (const AuthException& e) {
    failure = e;
  }
  if (!self) co_return;
  // Only the retryable case needs a word here; for a refused refresh, refreshWith() has already
  // dealt with the session.
  if (failure && failure->isRetryable()) logAuth(QString::fromLatin1("Refreshing the restored session failed; retrying later"));
}

QCoro::Task<HostedAuthResponse> SupabaseAuthClient::signInWithPassword(QString email, QString password,
                                                                       std::optional<QString> captchaToken) {
  QPointer<SupabaseAuthClient> self(this);
  const Json reply = co_await request("POST", kTokenPasswordPath, passwordBody(email, password, captchaToken), QString());
  // The client was destroyed during the request: nothing is saved or announced, and the caller
  // gets an empty response.
  if (!self) co_return HostedAuthResponse();
  HostedAuthResponse response = responseFrom(reply);
  // The session is stored and signedIn emitted before the caller receives the response.
  if (response.session) co_await saveSession(*response.session, AuthChangeEvent::signedIn);
  co_return response;
}

QCoro::Task<HostedAuthResponse> SupabaseAuthClient::signUp(QString email, QString password, Json data,
                                                           std::optional<QString> captchaToken) {
  QPointer<SupabaseAuthClient> self(this);
  const Json reply = co_await request("POST", kSignUpPath, signUpBody(email, password, data, captchaToken), QString());
  if (!self) co_return HostedAuthResponse();
  HostedAuthResponse response = responseFrom(reply);
  // A sign-up that still awaits confirmation has no session, so nothing is stored, no event is
  // sent and the caller finds only the user in the response.
  if (response.session) co_await saveSession(*response.session, AuthChangeEvent::signedIn);
  co_return response;
}

QCoro::Task<HostedAuthResponse> SupabaseAuthClient::refreshSession() {
  // This is a plain function and not a coroutine, so the exception leaves the call itself, before
  // there is a task to await.
  if (!session_) throw missingSession();
  // The token is fixed when the refresh starts, which lets refreshWith() notice later that the
  // session was replaced meanwhile.
  const QString refreshToken = session_->refreshToken;
  return refreshFlight_.run([this, refreshToken] { return refreshWith(refreshToken); });
}

QCoro::Task<HostedAuthResponse> SupabaseAuthClient::refreshWith(QString refreshToken) {
  QPointer<SupabaseAuthClient> self(this);
  Json reply;
  std::exception_ptr failure;
  bool refused = false;
  try {
    reply = co_await request("POST", kTokenRefreshPath, refreshBody(refreshToken), QString());
  } catch (const AuthException& e) {
    // A catch handler may not contain co_await, so the exception is kept and dropSession() is
    // awaited after the block.
    failure = std::current_exception();
    // No status, or 500 and above, keeps the session for another attempt; a lower status counts as
    // a refusal.
    refused = !e.isRetryable();
  }
  if (!self) {
    if (failure) std::rethrow_exception(failure);
    co_return HostedAuthResponse();
  }
  if (failure) {
    // The service no longer knows this session: it has ended.
    if (refused && session_ && session_->refreshToken == refreshToken) co_await dropSession();
    std::rethrow_exception(failure);
  }
  HostedAuthResponse response = responseFrom(reply);
  if (!response.session) throw noSessionInReply();
  // Signed out, or signed in anew, while the refresh was under way: the answer belongs to a
  // session that has ended here and must not come back.
  if (!session_ || session_->refreshToken != refreshToken) throw missingSession();
  co_await saveSession(*response.session, AuthChangeEvent::tokenRefreshed);
  co_return response;
}

QCoro::Task<HostedAuthResponse> SupabaseAuthClient::exchangeCodeForSession(QString authCode) {
  QPointer<SupabaseAuthClient> self(this);
  // Used once: a second callback for the same flow finds nothing to exchange with.
  const std::optional<QString> verifier = takeCodeVerifier();
  // The verifier was taken before the request, so an exchange that fails has spent it too; the
  // user has to start again from a new sign-in URL.
  if (!verifier) throw missingVerifier();
  const Json reply = co_await request("POST", kTokenPkcePath, pkceBody(authCode, *verifier), QString());
  if (!self) co_return HostedAuthResponse();
  HostedAuthResponse response = responseFrom(reply);
  if (!response.session) throw noSessionInReply();
  co_await saveSession(*response.session, AuthChangeEvent::signedIn);
  co_return response;
}

QCoro::Task<void> SupabaseAuthClient::signOut() {
  QPointer<SupabaseAuthClient> self(this);
  // Copied now because dropSession() clears the session, and the logout call needs this token as
  // its bearer.
  const QString accessToken = session_ ? session_->accessToken : QString();
  // Also ends a browser sign-in that still waits, so its late callback cannot sign the user in
  // again.
  clearCodeVerifier();
  // Ended here first, so signing out works without a network.
  co_await dropSession();
  // Without a session there is nothing to revoke, though signedOut has been emitted by now.
  if (!self || accessToken.isEmpty()) co_return;
  std::exception_ptr failure;
  try {
    co_await request("POST", kLogoutPath, Json(), accessToken);
  } catch (const AuthException& e) {
    // When no reply arrived the status reads as 0, so a network failure is passed on, although the
    // session has already ended here.
    const int status = e.statusCode().value_or(0);
    // 401, 403, 404: the session is gone at the service already.
    if (status != 401 && status != 403 && status != 404) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

// --- browser sign-in ---------------------------------------------------------------------

QString SupabaseAuthClient::codeVerifierKey() const {
  return PreferencesAuthStorage::storageKeyFor(serviceUrl_) + QStringLiteral("-code-verifier");
}

bool SupabaseAuthClient::hasPendingCodeVerifier() const {
  return pendingVerifier_.has_value() || options_.preferences->getString(codeVerifierKey()).has_value();
}

// The preferences are asked first because they survive a restart between opening the browser and
// the callback; the copy in memory serves when they hold none. Taking the verifier also clears the
// state, so the whole pending sign-in is over.
std::optional<QString> SupabaseAuthClient::takeCodeVerifier() {
  std::optional<QString> verifier = options_.preferences->getString(codeVerifierKey());
  if (!verifier || verifier->isEmpty()) verifier = pendingVerifier_;
  clearCodeVerifier();
  return verifier;
}

void SupabaseAuthClient::clearCodeVerifier() {
  pendingVerifier_.reset();
  pendingState_.reset();
  for (const QString& key : {codeVerifierKey(), signInStateKey()}) {
    // Checking contains() first means an absent entry is neither removed nor logged as a failure.
    // The copies in memory are gone whatever the preferences answer.
    if (options_.preferences->contains(key) && !options_.preferences->remove(key)) {
      logAuth(QStringLiteral("The sign-in verifier could not be cleared from the preferences"));
    }
  }
}

QString SupabaseAuthClient::signInStateKey() const {
  return PreferencesAuthStorage::storageKeyFor(serviceUrl_) + QStringLiteral("-sign-in-state");
}

// Only reads the state and leaves it in place, so that comparing it with a foreign link does not
// use up the pending sign-in.
std::optional<QString> SupabaseAuthClient::pendingSignInState() const {
  std::optional<QString> state = options_.preferences->getString(signInStateKey());
  if (!state || state->isEmpty()) state = pendingState_;
  return state;
}

QUrl SupabaseAuthClient::getOAuthSignInUrl(const QString& provider, const QString& redirectTo, const QString& scopes) {
  const QString verifier = randomHex(32);
  const QString state = randomHex(16);
  // Replaces any earlier pending values in memory, so one browser sign-in is meant to wait at a
  // time. Memory is filled before the preferences are tried, which lets the flow finish within
  // this run if they refuse the write.
  pendingVerifier_ = verifier;
  pendingState_ = state;
  if (!options_.preferences->setString(codeVerifierKey(), verifier) ||
      !options_.preferences->setString(signInStateKey(), state)) {
    logAuth(QStringLiteral("The sign-in verifier could not be kept in the preferences; a restart will lose it"));
  }
  // Each value fully percent-encoded: the redirect carries its own query.
  QStringList items;
  const auto add = [&items](const char* key, const QString& value) {
    items.append(QString::fromLatin1(key) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value)));
  };
  add("provider", provider);
  if (!redirectTo.isEmpty()) add("redirect_to", boundRedirect(redirectTo, state));
  if (!scopes.isEmpty()) add("scopes", scopes);
  // Only the hash travels through the browser. The verifier stays here until the exchange, so a
  // code alone is not enough to obtain a session.
  add("code_challenge", pkceChallenge(verifier));
  add("code_challenge_method", QStringLiteral("s256"));
  QUrl url(serviceBase(serviceUrl_) + QStringLiteral("/auth/v1/authorize"));
  url.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
  return url;
}

bool SupabaseAuthClient::isAuthCallback(const QUrl& link) {
  const QUrlQuery query(link.query(QUrl::FullyEncoded));
  const QUrlQuery fragment(link.fragment(QUrl::FullyEncoded));
  for (const QString& key : {kAccessToken, kCode, kError, kErrorCode, kErrorDescription}) {
    // One key is enough, even with an empty value. This is a coarse filter; whether the link
    // belongs to a sign-in of this app is decided in handleIncomingLink().
    if (query.hasQueryItem(key) || fragment.hasQueryItem(key)) return true;
  }
  return false;
}

QCoro::Task<void> SupabaseAuthClient::handleIncomingLink(QString link) {
  QPointer<SupabaseAuthClient> self(this);
  const QUrl url(link);
  if (!url.isValid() || !isAuthCallback(url)) co_return;
  const QUrlQuery query(url.query(QUrl::FullyEncoded));
  const QUrlQuery fragment(url.fragment(QUrl::FullyEncoded));
  if (query.hasQueryItem(kAccessToken) || fragment.hasQueryItem(kAccessToken)) {
    // Only codes made for our own verifier sign in: a link with ready tokens could come from
    // any page and sign the user into someone else's account.
    logAuth(QString::fromLatin1("Ignored a sign-in link that carries tokens"));
    co_return;
  }
  // Only the callback of the sign-in that waits counts: a forged one must neither spend nor end it.
  const std::optional<QString> expected = pendingSignInState();
  const std::optional<QString> state = linkValue(query, fragment, kState);
  // A link without a state compares as unequal to any expected value. The expected state must not
  // be empty, or a link with a bare "state=" would match it.
  if (!hasPendingCodeVerifier() || !expected || expected->isEmpty() || state != expected) {
    logAuth(QString::fromLatin1("Ignored a sign-in callback that belongs to no browser sign-in of this app"));
    co_return;
  }
  if (query.hasQueryItem(kError) || fragment.hasQueryItem(kError) || query.hasQueryItem(kErrorCode) ||
      fragment.hasQueryItem(kErrorCode) || query.hasQueryItem(kErrorDescription) ||
      fragment.hasQueryItem(kErrorDescription)) {
    // An error callback that matches ends the flow, so a second one with the same state is ignored
    // as unknown.
    clearCodeVerifier();
    const QString description = linkValue(query, fragment, kErrorDescription).value_or(QString());
    // The service's description goes to the log alone, cut to 500 characters and with line breaks
    // folded into spaces so it stays on one line. Listeners get the fixed text from
    // callbackError().
    logAuth(QStringLiteral("The browser sign-in failed: ") + description.left(500).simplified());
    emit authStateError(callbackError(query, fragment));
    co_return;
  }
  const QString code = linkValue(query, fragment, kCode).value_or(QString());
  // A matching link with an empty code leaves the verifier and state waiting.
  if (code.isEmpty()) co_return;
  std::optional<AuthException> failure;
  try {
    // On success there is nothing more to do here: the exchange has stored the session and emitted
    // signedIn.
    co_await exchangeCodeForSession(code);
  } catch (const AuthException& e) {
    failure = e;
  }
  if (self && failure) emit authStateError(*failure);
}

void SupabaseAuthClient::startWatchingLinks() {
  // The flag keeps a repeated call from connecting twice, which would handle each link twice.
  if (watchingLinks_ || !options_.detectSessionInLinks || !options_.incomingLinks) return;
  watchingLinks_ = true;
  connect(options_.incomingLinks, &IncomingLinks::linkReceived, this, &SupabaseAuthClient::onLinkReceived);
  // The link the app was opened with takes the same path, and the same checks, as those that
  // arrive later.
  const QString initial = options_.incomingLinks->initialLink();
  if (!initial.isEmpty()) onLinkReceived(initial);
}

void SupabaseAuthClient::onLinkReceived(const QString& link) {
  // A slot cannot await, so the coroutine is started on its own. It takes the link by value, since
  // the reference given to the slot may not outlive the call.
  launch(handleIncomingLink(link), QString::fromLatin1(kTag));
}

// --- refresh before expiry ---------------------------------------------------------------

void SupabaseAuthClient::onRefreshTick() {
  // autoRefreshing_ covers a refresh started by an earlier tick, and refreshFlight_ one started by
  // another caller. Either way the tick is skipped and the next one looks again.
  if (!session_ || autoRefreshing_ || refreshFlight_.isRunning() || !expiresSoon(*session_)) return;
  launch(autoRefresh(), QString::fromLatin1(kTag));
}

QCoro::Task<void> SupabaseAuthClient::autoRefresh() {
  QPointer<SupabaseAuthClient> self(this);
  autoRefreshing_ = true;
  std::optional<AuthException> failure;
  try {
    co_await refreshSession();
  } catch (const AuthException& e) {
    failure = e;
  }
  if (!self) co_return;
  autoRefreshing_ = false;
  if (!failure) co_return;
  if (failure->isRetryable()) {
    // The session is kept and still expires soon, so the next tick starts another attempt.
    logAuth(QString::fromLatin1("Refreshing the session failed; retrying"));
  } else {
    // If the refused session was still the current one, refreshWith() has already dropped it, so
    // listeners see signedOut before this error.
    emit authStateError(*failure);
  }
}

}  // namespace vorlix
