#include "tests/support/standin/platform_state.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUrlQuery>

#include "app/core/crypto.h"
#include "app/core/json/json.h"

namespace vorlix::test {

namespace {

// Signs the stand-in's access tokens; they are JWT-shaped so clients that read "exp" can.
constexpr char kTokenSecret[] = "vorlix-standin-token-secret";

QString uuid() { return uuidV4(); }

// JWT parts use the URL alphabet without padding; a trailing "=" would make the token malformed
// for clients that parse it.
QByteArray base64Url(const QByteArray& bytes) {
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::string iso(const QDateTime& time) {
  return time.toUTC().toString(Qt::ISODateWithMs).toStdString();
}

}  // namespace

// An empty denied reason is sent as null, so clients can tell "not denied" from a reason by type
// alone.
StandInJson StandInPlan::toJson() const {
  return {
      {"orgId", orgId.toStdString()},
      {"planKey", planKey.toStdString()},
      {"planMarketingName", marketingName.toStdString()},
      {"menus", menus},
      {"hasActiveSubscription", hasActiveSubscription},
      {"hasModelPackageAccess", hasModelPackageAccess},
      {"deniedReason", deniedReason.isEmpty() ? StandInJson(nullptr) : StandInJson(deniedReason.toStdString())},
  };
}

StandInJson StandInPlan::allMenus(bool on) {
  StandInJson menus = StandInJson::object();
  for (const char* key : {"menu.chat", "menu.assistant", "menu.image", "menu.video", "menu.studio", "menu.artifacts",
                          "menu.marketplace", "menu.credits", "menu.developer", "menu.ai_development"}) {
    menus[key] = on;
  }
  return menus;
}

// A null clock selects the system clock. A clock passed in is kept by address and must outlive the
// state.
StandInPlatformState::StandInPlatformState(const Clock* clock)
    : clock_(clock ? clock : &SystemClock::instance()) {
  // The template for newly provisioned organisations, with only two menus on. A test may change it
  // before provisionPersonalOrganization copies it; organisations that already exist keep their
  // own plan.
  newOrganizationPlan.menus = StandInJson{{"menu.chat", true}, {"menu.assistant", true}};
}

QDateTime StandInPlatformState::now() const { return clock_->now(); }

StandInAccount& StandInPlatformState::addAccount(const QString& email, const QString& password,
                                                 const QString& displayName) {
  // The email is stored trimmed and in lower case, the form accountByEmail compares with.
  // Duplicates aren't looked for here, so a caller that may meet an existing address checks first,
  // as seedDemoAccount does.
  StandInAccount account;
  account.id = uuid();
  account.email = email.trimmed().toLower();
  account.password = password;
  account.displayName = displayName;
  // An empty display name leaves "full_name" out of the metadata instead of storing empty text.
  if (!displayName.isEmpty()) account.userMetadata["full_name"] = displayName.toStdString();
  account.createdAt = now();
  accounts.push_back(std::move(account));
  return accounts.back();
}

StandInOrganization& StandInPlatformState::addOrganization(const QString& name, const QString& accountType,
                                                           const QString& slug) {
  organizations.push_back(StandInOrganization{uuid(), name, accountType, slug});
  return organizations.back();
}

// Keeps one membership per account and organisation: adding the pair again only replaces the role.
void StandInPlatformState::addMembership(const QString& accountId, const QString& orgId, const QString& role) {
  for (StandInMembership& m : memberships) {
    if (m.accountId == accountId && m.orgId == orgId) {
      m.role = role;
      return;
    }
  }
  memberships.push_back(StandInMembership{accountId, orgId, role});
}

// Keeps one plan per organisation. An existing entry is overwritten as a whole, so a caller that
// wants to change single fields has to start from a copy of the old plan.
StandInPlan& StandInPlatformState::setPlan(StandInPlan plan) {
  for (StandInPlan& existing : plans) {
    if (existing.orgId == plan.orgId) {
      existing = std::move(plan);
      return existing;
    }
  }
  plans.push_back(std::move(plan));
  return plans.back();
}

StandInOrganization& StandInPlatformState::provisionPersonalOrganization(const QString& accountId, bool* created) {
  // Makes the call repeatable: an account with a personal organisation gets the same one back,
  // with its name, membership and plan untouched. `created` may be null when the caller doesn't
  // need to know.
  if (StandInOrganization* existing = personalOrganizationOf(accountId)) {
    if (created) *created = false;
    return *existing;
  }
  const StandInAccount* account = accountById(accountId);
  QString name = QStringLiteral("Personal workspace");
  QString slug = QStringLiteral("personal-") + accountId.left(8);
  // Name and slug are taken from the metadata independently, so an account with only
  // "pending_org_name" still gets the slug made from the first 8 characters of its id. Values that
  // aren't text are ignored.
  if (account) {
    const StandInJson& meta = account->userMetadata;
    if (meta.contains("pending_org_name") && meta["pending_org_name"].is_string())
      name = QString::fromStdString(meta["pending_org_name"].get<std::string>());
    if (meta.contains("pending_org_slug") && meta["pending_org_slug"].is_string())
      slug = QString::fromStdString(meta["pending_org_slug"].get<std::string>());
  }
  // The organisation comes first because the membership and the plan both need its new id.
  StandInOrganization& org = addOrganization(name, QStringLiteral("personal"), slug);
  addMembership(accountId, org.id, QStringLiteral("owner"));
  StandInPlan plan = newOrganizationPlan;
  plan.orgId = org.id;
  setPlan(std::move(plan));
  if (created) *created = true;
  return org;
}

// May be called again: the account and its personal organisation are reused, but the plan is reset
// to the full Pro plan each time, which discards changes a test made to it.
StandInAccount& StandInPlatformState::seedDemoAccount() {
  StandInAccount* account = accountByEmail(QString::fromLatin1(kDemoEmail));
  if (!account) {
    account = &addAccount(QString::fromLatin1(kDemoEmail), QString::fromLatin1(kDemoPassword),
                          QString::fromLatin1(kDemoDisplayName));
  }
  StandInOrganization* org = personalOrganizationOf(account->id);
  if (!org) {
    org = &addOrganization(QStringLiteral("Demo workspace"), QStringLiteral("personal"), QStringLiteral("demo"));
    addMembership(account->id, org->id, QStringLiteral("owner"));
  }
  StandInPlan plan;
  plan.orgId = org->id;
  plan.planKey = QStringLiteral("pro");
  plan.marketingName = QStringLiteral("Pro");
  plan.menus = StandInPlan::allMenus(true);
  plan.hasActiveSubscription = true;
  plan.hasModelPackageAccess = true;
  setPlan(std::move(plan));
  return *account;
}

StandInAccount* StandInPlatformState::accountById(const QString& id) {
  for (StandInAccount& a : accounts) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

// Normalises as addAccount does, so " Demo@X " finds an account stored as "demo@x".
StandInAccount* StandInPlatformState::accountByEmail(const QString& email) {
  const QString wanted = email.trimmed().toLower();
  for (StandInAccount& a : accounts) {
    if (a.email == wanted) return &a;
  }
  return nullptr;
}

StandInOrganization* StandInPlatformState::organizationById(const QString& id) {
  for (StandInOrganization& o : organizations) {
    if (o.id == id) return &o;
  }
  return nullptr;
}

StandInPlan* StandInPlatformState::planFor(const QString& orgId) {
  for (StandInPlan& p : plans) {
    if (p.orgId == orgId) return &p;
  }
  return nullptr;
}

// Returns copies, so changing the result doesn't change the state; addMembership is the way to
// alter a role.
std::vector<StandInMembership> StandInPlatformState::membershipsOf(const QString& accountId) const {
  std::vector<StandInMembership> out;
  for (const StandInMembership& m : memberships) {
    if (m.accountId == accountId) out.push_back(m);
  }
  return out;
}

bool StandInPlatformState::isMember(const QString& accountId, const QString& orgId) const {
  for (const StandInMembership& m : memberships) {
    if (m.accountId == accountId && m.orgId == orgId) return true;
  }
  return false;
}

// The first membership that leads to a "personal" organisation wins. Memberships whose
// organisation isn't found are passed over.
StandInOrganization* StandInPlatformState::personalOrganizationOf(const QString& accountId) {
  for (const StandInMembership& m : memberships) {
    if (m.accountId != accountId) continue;
    StandInOrganization* org = organizationById(m.orgId);
    if (org && org->accountType == QLatin1String("personal")) return org;
  }
  return nullptr;
}

// The buffer is filled in 32-bit words, so `bytes` has to be a multiple of 4. For example, 16
// bytes are 4 words and become 22 characters of unpadded base64.
QString StandInPlatformState::newToken(int bytes) const {
  QByteArray raw(bytes, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(raw.data()), bytes / 4);
  return QString::fromLatin1(base64Url(raw));
}

// The session's id, issue time and expiry must be set before this call, since they are written
// into the token.
QString StandInPlatformState::signedAccessToken(const StandInAccount& account, const StandInSession& session) const {
  const StandInJson header = {{"alg", "HS256"}, {"typ", "JWT"}};
  const StandInJson payload = {
      {"aud", "authenticated"},
      {"exp", session.expiresAt.toSecsSinceEpoch()},
      {"iat", session.issuedAt.toSecsSinceEpoch()},
      {"sub", account.id.toStdString()},
      {"email", account.email.toStdString()},
      {"role", "authenticated"},
      {"session_id", session.id.toStdString()},
      {"jti", newToken(8).toStdString()},
  };
  // The signature covers the encoded text "header.payload", not the JSON itself, so both parts are
  // encoded before hashing. The random "jti" keeps two tokens of one session apart even when they
  // are issued in the same second.
  const QByteArray signingInput = base64Url(encodeJsonUtf8(header)) + "." +
                                  base64Url(encodeJsonUtf8(payload));
  const QByteArray signature =
      QMessageAuthenticationCode::hash(signingInput, QByteArray(kTokenSecret), QCryptographicHash::Sha256);
  return QString::fromLatin1(signingInput + "." + base64Url(signature));
}

StandInSession& StandInPlatformState::issueSession(const QString& accountId) {
  StandInSession session;
  session.id = uuid();
  session.accountId = accountId;
  session.issuedAt = now();
  // The expiry is derived from issuedAt rather than a second clock reading, so the difference is
  // exactly the configured lifetime; hostedAuthSessionJson reports it as "expires_in".
  session.expiresAt = session.issuedAt.addSecs(accessTokenLifetimeSeconds);
  session.refreshToken = newToken(16);
  if (const StandInAccount* account = accountById(accountId)) {
    session.accessToken = signedAccessToken(*account, session);
  } else {
    // Without an account there are no claims to sign, so the session gets an opaque random token.
    session.accessToken = newToken(32);
  }
  sessions.push_back(std::move(session));
  return sessions.back();
}

// Also finds revoked and expired sessions, which lets authenticateCaller tell an expired token
// from an unknown one. Empty text never matches.
StandInSession* StandInPlatformState::sessionForAnyAccessToken(const QString& token) {
  if (token.isEmpty()) return nullptr;
  for (StandInSession& s : sessions) {
    if (s.accessToken == token) return &s;
  }
  return nullptr;
}

StandInSession* StandInPlatformState::sessionForAccessToken(const QString& token) {
  StandInSession* s = sessionForAnyAccessToken(token);
  // A session ends at its expiry instant, not after it: a token that expires exactly now is
  // already refused.
  if (!s || s->revoked || s->expiresAt <= now()) return nullptr;
  return s;
}

// Neither expiry nor revocation is checked here, so the caller has to look at `revoked` itself. An
// expired access token doesn't stop the refresh token from being found.
StandInSession* StandInPlatformState::sessionForRefreshToken(const QString& token) {
  if (token.isEmpty()) return nullptr;
  for (StandInSession& s : sessions) {
    if (s.refreshToken == token) return &s;
  }
  return nullptr;
}

// An empty account id means everyone. Only the stored expiry moves; the token text and its "exp"
// claim stay as issued, so a client that reads the claim still takes the token for valid until the
// server refuses it.
void StandInPlatformState::expireAccessTokens(const QString& accountId) {
  const QDateTime past = now().addSecs(-1);
  for (StandInSession& s : sessions) {
    if (accountId.isEmpty() || s.accountId == accountId) s.expiresAt = past;
  }
}

StandInAuthorization& StandInPlatformState::startAuthorization(const QString& provider, const QString& redirectTo,
                                                               const QString& scopes, const QString& challenge,
                                                               const QString& method) {
  StandInAuthorization flow;
  flow.flowId = uuid();
  flow.provider = provider;
  flow.redirectTo = redirectTo;
  flow.scopes = scopes;
  flow.codeChallenge = challenge;
  // Stored in lower case, so "S256" becomes "s256" and later comparisons must use that form.
  flow.codeChallengeMethod = method.toLower();
  flow.startedAt = now();
  authorizations.push_back(std::move(flow));
  return authorizations.back();
}

// Gives nullopt, with nothing changed, for an unknown email or when no open flow fits.
std::optional<StandInAuthorizationGrant> StandInPlatformState::completeAuthorization(const QString& email,
                                                                                    const QString& flowId) {
  StandInAccount* account = accountByEmail(email);
  if (!account) return std::nullopt;
  StandInAuthorization* flow = nullptr;
  // Walks from the newest flow back. A flow with a code is already completed and is skipped; with
  // an empty flowId the latest open flow is taken, otherwise only the one named.
  for (auto it = authorizations.rbegin(); it != authorizations.rend(); ++it) {
    if (!it->code.isEmpty()) continue;
    if (!flowId.isEmpty() && it->flowId != flowId) continue;
    flow = &*it;
    break;
  }
  if (!flow) return std::nullopt;
  // Setting the code is also what marks the flow as completed, so it can't be completed a second
  // time.
  flow->code = uuid();
  flow->accountId = account->id;

  StandInAuthorizationGrant grant;
  grant.code = flow->code;
  QUrl callback(flow->redirectTo);
  QUrlQuery query(callback);
  // The code is added to the query the redirect already has: "?a=1" becomes "?a=1&code=...".
  // Replacing the query would drop what the client put there.
  query.addQueryItem(QStringLiteral("code"), flow->code);
  callback.setQuery(query);
  grant.callbackUrl = callback;
  // A redirect can carry a second, native target inside its own query. It is percent-encoded
  // there, so it is decoded fully before being parsed as a URL and given the same code.
  const QString native = QUrlQuery(QUrl(flow->redirectTo)).queryItemValue(QStringLiteral("native_redirect_to"),
                                                                         QUrl::FullyDecoded);
  if (!native.isEmpty()) {
    QUrl nativeUrl(native);
    QUrlQuery nativeQuery(nativeUrl);
    nativeQuery.addQueryItem(QStringLiteral("code"), flow->code);
    nativeUrl.setQuery(nativeQuery);
    grant.nativeCallbackUrl = nativeUrl;
  }
  return grant;
}

StandInAuthorization* StandInPlatformState::authorizationForCode(const QString& code) {
  // Open flows have an empty code, so without this check an empty code would match the first of
  // them.
  if (code.isEmpty()) return nullptr;
  for (StandInAuthorization& a : authorizations) {
    if (a.code == code) return &a;
  }
  return nullptr;
}

StandInAuthorization* StandInPlatformState::latestAuthorization() {
  return authorizations.empty() ? nullptr : &authorizations.back();
}

StandInJson StandInPlatformState::hostedAuthUserJson(const StandInAccount& account) const {
  // One value feeds both confirmation fields, so they can't disagree: the creation time once
  // confirmed, null until then.
  const StandInJson confirmed = account.emailConfirmed ? StandInJson(iso(account.createdAt)) : StandInJson(nullptr);
  StandInJson user = {
      {"id", account.id.toStdString()},
      {"aud", "authenticated"},
      {"role", "authenticated"},
      {"email", account.email.toStdString()},
      {"email_confirmed_at", confirmed},
      {"phone", ""},
      {"confirmed_at", confirmed},
      {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
      {"user_metadata", account.userMetadata},
      {"identities", StandInJson::array()},
      {"created_at", iso(account.createdAt)},
      {"updated_at", iso(account.createdAt)},
      {"is_anonymous", false},
  };
  if (!account.emailConfirmed) user["confirmation_sent_at"] = iso(now());
  return user;
}

StandInJson StandInPlatformState::hostedAuthSessionJson(const StandInSession& session) const {
  // accountById has no const form, hence the cast; the account is only read.
  const StandInAccount* account = const_cast<StandInPlatformState*>(this)->accountById(session.accountId);
  return {
      {"access_token", session.accessToken.toStdString()},
      {"token_type", "bearer"},
      {"expires_in", session.issuedAt.secsTo(session.expiresAt)},
      {"expires_at", session.expiresAt.toSecsSinceEpoch()},
      {"refresh_token", session.refreshToken.toStdString()},
      {"user", account ? hostedAuthUserJson(*account) : StandInJson::object()},
  };
}

// The result holds either both session and account or a refusal, so handlers need to test it only
// once.
StandInCaller authenticateCaller(StandInPlatformState& state, const StandInRequest& request) {
  StandInCaller caller;
  const QString token = request.bearerToken();
  if (token.isEmpty()) {
    caller.refusal = StandInReply::error(401, QStringLiteral("unauthorized"), QStringLiteral("Missing bearer token"));
    return caller;
  }
  StandInSession* session = state.sessionForAccessToken(token);
  if (!session) {
    // The second lookup only picks the message. A known, unrevoked session can have failed only
    // through its expiry; a revoked or unknown token is reported as invalid.
    const StandInSession* known = state.sessionForAnyAccessToken(token);
    const bool expired = known && !known->revoked;
    caller.refusal = StandInReply::error(401, QStringLiteral("unauthorized"),
                                         expired ? QStringLiteral("Access token expired")
                                                 : QStringLiteral("Invalid access token"));
    return caller;
  }
  caller.session = session;
  caller.account = state.accountById(session->accountId);
  if (!caller.account) {
    // The session is cleared again so that a refused caller doesn't carry one.
    caller.session = nullptr;
    caller.refusal = StandInReply::error(401, QStringLiteral("unauthorized"), QStringLiteral("Unknown user"));
  }
  return caller;
}

}  // namespace vorlix::test
