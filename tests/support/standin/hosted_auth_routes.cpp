/*
 * Plays a hosted sign-in service with password, refresh and PKCE grants, sign-up, logout, the
 * current user and the browser steps of an OAuth sign-in. Routes called by the client check its
 * key first, the token and sign-up routes then check the JSON body, and the handler works on the
 * accounts and sessions in StandInPlatformState. A browser sign-in starts in authorize(), which
 * records the code challenge, goes on to providerPage(), which can complete it, and ends in
 * pkceGrant(), which trades the code and verifier for a session.
 */
#include "tests/support/standin/hosted_auth_routes.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QUrlQuery>

namespace vorlix::test {

namespace {

// The number under "code" repeats the HTTP status; the name a client can branch on is in
// "error_code".
StandInReply authError(int status, const char* errorCode, const QString& message) {
  return StandInReply::json({{"code", status}, {"error_code", errorCode}, {"msg", message.toStdString()}}, status);
}

// A missing member, a value that is not a string and a parent that is not an object all give the
// empty string, so callers need only test for emptiness.
QString text(const StandInJson& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return {};
  return QString::fromStdString(object[key].get<std::string>());
}

// Every hosted-auth call but the browser steps carries the public client key.
std::optional<StandInReply> checkApiKey(const StandInPlatformState& state, const StandInRequest& request) {
  // The header wins, and the query value is read only when the header is missing or empty.
  QString key = QString::fromUtf8(request.header("apikey"));
  if (key.isEmpty()) key = request.queryValue(QStringLiteral("apikey"));
  if (key.isEmpty()) {
    // Key refusals carry "message" and "hint" and no "error_code", unlike the replies built by
    // authError().
    return StandInReply::json({{"message", "No API key found in request"},
                               {"hint", "No `apikey` request header or url param was found."}},
                              401);
  }
  if (key != state.anonKey) {
    return StandInReply::json({{"message", "Invalid API key"},
                               {"hint", "Double check your Supabase `anon` or `service_role` API key."}},
                              401);
  }
  return std::nullopt;
}

// An empty body passes, so the handlers can meet JSON that is not an object. They read their
// fields through text(), which gives empty strings then, and their own checks for missing values
// refuse the request.
std::optional<StandInReply> checkJsonBody(const StandInRequest& request) {
  if (request.body.isEmpty() || (request.jsonValid && request.json.is_object())) return std::nullopt;
  return authError(400, "bad_json", QStringLiteral("Could not parse request body as JSON"));
}

std::optional<StandInReply> checkCaptcha(const StandInPlatformState& state, const StandInRequest& request) {
  if (!state.captchaRequired) return std::nullopt;
  // A body without this member, or without a token in it, ends in the "no captcha response" error
  // below.
  const StandInJson security = request.json.is_object() && request.json.contains("gotrue_meta_security")
                                   ? request.json["gotrue_meta_security"]
                                   : StandInJson::object();
  const QString token = text(security, "captcha_token");
  if (token.isEmpty()) {
    return authError(400, "captcha_failed",
                     QStringLiteral("captcha protection: request disallowed (no captcha response)"));
  }
  // While no expected token is set, any token that is not empty passes.
  if (!state.expectedCaptchaToken.isEmpty() && token != state.expectedCaptchaToken) {
    return authError(400, "captcha_failed",
                     QStringLiteral("captcha protection: request disallowed (invalid-input-response)"));
  }
  return std::nullopt;
}

StandInReply passwordGrant(StandInPlatformState& state, const StandInRequest& request) {
  if (auto refused = checkCaptcha(state, request)) return *refused;
  const QString email = text(request.json, "email");
  const QString password = text(request.json, "password");
  if (email.isEmpty() || password.isEmpty()) {
    return authError(400, "validation_failed", QStringLiteral("missing email or phone"));
  }
  StandInAccount* account = state.accountByEmail(email);
  // An unknown address and a wrong password get the same answer. The unconfirmed state is reported
  // only once the password has matched.
  if (!account || account->password != password) {
    return authError(400, "invalid_credentials", QStringLiteral("Invalid login credentials"));
  }
  if (!account->emailConfirmed) return authError(400, "email_not_confirmed", QStringLiteral("Email not confirmed"));
  return StandInReply::json(state.hostedAuthSessionJson(state.issueSession(account->id)));
}

// Trades a refresh token for a new session. A token that is unknown, revoked or already spent, or
// whose account is gone, gets one and the same error.
StandInReply refreshGrant(StandInPlatformState& state, const StandInRequest& request) {
  StandInSession* old = state.sessionForRefreshToken(text(request.json, "refresh_token"));
  if (!old || old->revoked || old->refreshUsed || !state.accountById(old->accountId)) {
    return authError(400, "refresh_token_not_found", QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
  }
  // Refresh tokens rotate: the old one is spent; its access token lives until it expires.
  old->refreshUsed = true;
  // The id is copied out first, so nothing is read through the pointer to the old session while a
  // new one is being issued.
  const QString accountId = old->accountId;
  return StandInReply::json(state.hostedAuthSessionJson(state.issueSession(accountId)));
}

StandInReply pkceGrant(StandInPlatformState& state, const StandInRequest& request) {
  const QString code = text(request.json, "auth_code");
  const QString verifier = text(request.json, "code_verifier");
  if (code.isEmpty() || verifier.isEmpty()) {
    return authError(400, "validation_failed", QStringLiteral("invalid request: both auth code and code verifier should be non-empty"));
  }
  StandInAuthorization* flow = state.authorizationForCode(code);
  // A code can be exchanged once, and its time runs from the start of the flow, not from the
  // moment of approval. With a lifetime of 300 seconds, a flow started at 12:00:00 is still
  // accepted at exactly 12:05:00 and refused at 12:05:01.
  if (!flow || flow->exchanged || flow->startedAt.addSecs(state.authorizationLifetimeSeconds) < state.now()) {
    return authError(404, "flow_state_not_found", QStringLiteral("invalid flow state, no valid flow state found"));
  }
  // authorize() passes the method on in lower case, so "plain" is compared directly and "s256"
  // takes the hashing branch.
  const bool matches = flow->codeChallengeMethod == QLatin1String("plain")
                           ? verifier == flow->codeChallenge
                           : pkceChallengeS256(verifier) == flow->codeChallenge;
  // A flow started without a challenge has nothing to prove the verifier against, so it cannot be
  // exchanged here.
  if (flow->codeChallenge.isEmpty() || !matches) {
    return authError(403, "bad_code_verifier", QStringLiteral("code challenge does not match previously saved code verifier"));
  }
  // Set only after the verifier has matched, so a wrong verifier does not use up the code.
  flow->exchanged = true;
  return StandInReply::json(state.hostedAuthSessionJson(state.issueSession(flow->accountId)));
}

StandInReply signUp(StandInPlatformState& state, const StandInRequest& request) {
  if (auto refused = checkCaptcha(state, request)) return *refused;
  const QString email = text(request.json, "email").trimmed();
  const QString password = text(request.json, "password");
  static const QRegularExpression emailShape(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
  if (!emailShape.match(email).hasMatch()) {
    return authError(400, "validation_failed", QStringLiteral("Unable to validate email address: invalid format"));
  }
  if (password.size() < 6) {
    return authError(422, "weak_password", QStringLiteral("Password should be at least 6 characters."));
  }
  // The last check before the account is added, so a refused sign-up leaves no account behind.
  if (state.accountByEmail(email)) return authError(422, "user_already_exists", QStringLiteral("User already registered"));
  StandInAccount& account = state.addAccount(email, password);
  if (request.json.contains("data") && request.json["data"].is_object()) {
    account.userMetadata = request.json["data"];
    // The first of these members that holds a string becomes the display name, so full_name wins
    // over name. If none does, the name set when the account was added stays.
    for (const char* key : {"full_name", "display_name", "name"}) {
      if (account.userMetadata.contains(key) && account.userMetadata[key].is_string()) {
        account.displayName = QString::fromStdString(account.userMetadata[key].get<std::string>());
        break;
      }
    }
  }
  // When confirmation is required, the reply is the bare user without a session, and
  // passwordGrant() refuses the account until this flag is set.
  account.emailConfirmed = !state.signupRequiresConfirmation;
  if (!account.emailConfirmed) return StandInReply::json(state.hostedAuthUserJson(account));
  return StandInReply::json(state.hostedAuthSessionJson(state.issueSession(account.id)));
}

StandInReply logout(StandInPlatformState& state, const StandInRequest& request) {
  const QString token = request.bearerToken();
  if (token.isEmpty()) return authError(401, "no_authorization", QStringLiteral("This endpoint requires a Bearer token"));
  StandInSession* session = state.sessionForAnyAccessToken(token);
  // A revoked session is refused, so a second logout with the same token fails once the first has
  // ended that session.
  if (!session || session->revoked) {
    return authError(403, "session_not_found", QStringLiteral("Session from session_id claim in JWT does not exist"));
  }
  // A logout that names no scope ends all sessions of the account.
  const QString scope = request.queryValue(QStringLiteral("scope")).isEmpty()
                            ? QStringLiteral("global")
                            : request.queryValue(QStringLiteral("scope"));
  const QString accountId = session->accountId;
  for (StandInSession& s : state.sessions) {
    if (s.accountId != accountId) continue;
    // Compared by address, which works because the session found above is an element of this same
    // collection. With sessions A, B and C and the token of A, global revokes all three, local
    // only A, and others B and C.
    const bool self = &s == session;
    if (scope == QLatin1String("global") || (scope == QLatin1String("local") && self) ||
        (scope == QLatin1String("others") && !self)) {
      s.revoked = true;
    }
  }
  return StandInReply::empty(204);
}

StandInReply currentUser(StandInPlatformState& state, const StandInRequest& request) {
  const QString token = request.bearerToken();
  if (token.isEmpty()) return authError(401, "no_authorization", QStringLiteral("This endpoint requires a Bearer token"));
  StandInSession* session = state.sessionForAccessToken(token);
  // A token without a session and a session whose account no longer exists both end in the same
  // 403.
  const StandInAccount* account = session ? state.accountById(session->accountId) : nullptr;
  if (!account) return authError(403, "bad_jwt", QStringLiteral("invalid JWT: unable to parse or verify signature, token is expired"));
  return StandInReply::json(state.hostedAuthUserJson(*account));
}

StandInReply authorize(StandInServer& server, StandInPlatformState& state, const StandInRequest& request) {
  const QString provider = request.queryValue(QStringLiteral("provider"));
  if (provider.isEmpty()) return authError(400, "validation_failed", QStringLiteral("Unsupported provider: missing provider"));
  if (!state.oauthProviders.contains(provider)) {
    return authError(400, "validation_failed", QStringLiteral("Unsupported provider: provider is not enabled"));
  }
  // Lower case lets "S256" and "s256" both pass and gives pkceGrant() a single spelling to
  // compare.
  QString method = request.queryValue(QStringLiteral("code_challenge_method")).toLower();
  const QString challenge = request.queryValue(QStringLiteral("code_challenge"));
  // PKCE treats a challenge without a method as plain. A request with no challenge at all skips
  // both checks and still starts a flow.
  if (!challenge.isEmpty() && method.isEmpty()) method = QStringLiteral("plain");
  if (!challenge.isEmpty() && method != QLatin1String("s256") && method != QLatin1String("plain")) {
    return authError(400, "validation_failed", QStringLiteral("code challenge method not supported"));
  }
  QString redirectTo = request.queryValue(QStringLiteral("redirect_to"));
  // Without a target the browser returns to this server's own address.
  if (redirectTo.isEmpty()) redirectTo = server.baseUrl().toString();
  const StandInAuthorization& flow = state.startAuthorization(
      provider, redirectTo, request.queryValue(QStringLiteral("scopes")), challenge, method);
  // The flow id travels in the address, so providerPage() completes this very flow even when
  // several are open.
  const QUrl page = server.url(QStringLiteral("/standin/oauth/") + provider + QStringLiteral("?flow=") + flow.flowId);
  return StandInReply::text("Redirecting", 302).withHeader("Location", page.toEncoded());
}

// The provider's sign-in page. With an account chosen for browser sign-in it approves at once
// and sends the browser back, as a provider with a remembered login would.
StandInReply providerPage(StandInPlatformState& state, const StandInRequest& request) {
  const QString flowId = request.queryValue(QStringLiteral("flow"));
  if (!state.oauthAccountEmail.isEmpty()) {
    // If the flow cannot be completed, control falls through to the page below instead of an
    // error.
    if (auto grant = state.completeAuthorization(state.oauthAccountEmail, flowId)) {
      return StandInReply::text("Redirecting", 302).withHeader("Location", grant->callbackUrl.toEncoded());
    }
  }
  // The provider name comes from the request path, so it is escaped before it goes into the
  // markup.
  const QByteArray page = "<!doctype html><title>Sign in</title><p>Stand-in sign-in with " +
                          request.pathParameter(QStringLiteral("provider")).toHtmlEscaped().toUtf8() +
                          ". This flow is completed by the test.</p>";
  return StandInReply::text(page, 200, "text/html; charset=utf-8");
}

}  // namespace

// Encodes the raw digest, not its hex text, in the URL form of base64 without padding. The 32
// bytes of SHA-256 give 43 characters, and leaving the trailing "=" in place would make every
// comparison in pkceGrant() fail.
QString pkceChallengeS256(const QString& verifier) {
  const QByteArray digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The handlers keep pointers to the server and the state, so both must outlive the routes.
void registerHostedAuthRoutes(StandInServer& server, StandInPlatformState& state) {
  StandInPlatformState* s = &state;
  StandInServer* srv = &server;

  server.route("POST", QStringLiteral("/auth/v1/token"), [s](const StandInRequest& request) {
    if (auto refused = checkApiKey(*s, request)) return *refused;
    if (auto refused = checkJsonBody(request)) return *refused;
    // The grant type is read from the query, while the credentials for it come in the JSON body.
    const QString grant = request.queryValue(QStringLiteral("grant_type"));
    if (grant == QLatin1String("password")) return passwordGrant(*s, request);
    if (grant == QLatin1String("refresh_token")) return refreshGrant(*s, request);
    if (grant == QLatin1String("pkce")) return pkceGrant(*s, request);
    return authError(400, "unsupported_grant_type", QStringLiteral("unsupported_grant_type"));
  });
  server.route("POST", QStringLiteral("/auth/v1/signup"), [s](const StandInRequest& request) {
    if (auto refused = checkApiKey(*s, request)) return *refused;
    if (auto refused = checkJsonBody(request)) return *refused;
    return signUp(*s, request);
  });
  // The scope comes from the query and the session from the bearer token, so no body check is
  // needed here.
  server.route("POST", QStringLiteral("/auth/v1/logout"), [s](const StandInRequest& request) {
    if (auto refused = checkApiKey(*s, request)) return *refused;
    return logout(*s, request);
  });
  server.route("GET", QStringLiteral("/auth/v1/user"), [s](const StandInRequest& request) {
    if (auto refused = checkApiKey(*s, request)) return *refused;
    return currentUser(*s, request);
  });
  // Opened in the browser, which sends no client key.
  server.route("GET", QStringLiteral("/auth/v1/authorize"),
               [srv, s](const StandInRequest& request) { return authorize(*srv, *s, request); });
  server.route("GET", QStringLiteral("/standin/oauth/{provider}"),
               [s](const StandInRequest& request) { return providerPage(*s, request); });
}

}  // namespace vorlix::test
