#pragma once
// The stand-in platform's data: accounts, organisations, memberships, plans, hosted-auth
// sessions and browser sign-in flows. Route modules read and change it; tests arrange it
// before a run and inspect it after. Each feature keeps its own data in a feature slot
// (feature<T>()), so adding one never touches this file.

#include <QDateTime>
#include <QString>

#include <deque>
#include <memory>
#include <optional>
#include <typeindex>
#include <unordered_map>

#include "app/platform/system/clock.h"
#include "tests/support/stand_in_server.h"

namespace vorlix::test {

// Fixed facts of the demo account the stand-in program is seeded with.
inline constexpr char kDemoEmail[] = "demo@vorlix.local";
inline constexpr char kDemoPassword[] = "vorlix-demo-password";
inline constexpr char kDemoDisplayName[] = "Vorlix Demo";
inline constexpr char kDefaultAnonKey[] = "standin-anon-key";

struct StandInAccount {
  QString id;
  QString email;
  QString password;
  QString displayName;     // profile "displayName"; empty means none
  QString avatarUrl;       // profile "avatarUrl"; empty means none
  StandInJson userMetadata = StandInJson::object();  // hosted-auth "user_metadata"
  bool emailConfirmed = true;
  QDateTime createdAt;
};

struct StandInOrganization {
  QString id;
  QString name;
  QString accountType;  // "personal", "team", ...
  QString slug;         // empty means none
};

struct StandInMembership {
  QString accountId;
  QString orgId;
  QString role;  // "owner", "admin", "member"
};

struct StandInPlan {
  QString orgId;
  QString planKey = QStringLiteral("free");
  QString marketingName = QStringLiteral("Free");
  StandInJson menus = StandInJson::object();  // capability key -> bool, in order
  bool hasActiveSubscription = false;
  bool hasModelPackageAccess = false;
  QString deniedReason;  // empty means none; "expired" for an expired plan

  StandInJson toJson() const;
  // Every capability key the app knows, each set to the given value.
  static StandInJson allMenus(bool on = true);
};

struct StandInSession {
  QString id;
  QString accountId;
  QString accessToken;
  QString refreshToken;
  QDateTime issuedAt;
  QDateTime expiresAt;
  bool revoked = false;         // signed out
  bool refreshUsed = false;     // its refresh token was exchanged already
};

// A browser sign-in flow started at /auth/v1/authorize.
struct StandInAuthorization {
  QString flowId;
  QString provider;
  QString redirectTo;
  QString scopes;
  QString codeChallenge;
  QString codeChallengeMethod;  // "s256" or "plain", lower-case
  QString code;                 // set when the flow was completed
  QString accountId;            // who completed it
  QDateTime startedAt;
  bool exchanged = false;
};

// What a completed browser flow hands back.
struct StandInAuthorizationGrant {
  QString code;
  QUrl callbackUrl;        // redirect_to with the code added, as the hosted-auth service redirects
  QUrl nativeCallbackUrl;  // native_redirect_to of redirect_to with the code (what the app receives)
};

class StandInPlatformState {
 public:
  explicit StandInPlatformState(const Clock* clock = nullptr);

  // --- settings tests may change ---
  QString anonKey = QString::fromLatin1(kDefaultAnonKey);
  int accessTokenLifetimeSeconds = 3600;
  int authorizationLifetimeSeconds = 300;
  bool captchaRequired = false;
  QString expectedCaptchaToken;        // empty: any non-empty token passes
  bool signupRequiresConfirmation = false;
  QStringList oauthProviders = {QStringLiteral("google"), QStringLiteral("apple"), QStringLiteral("github")};
  QString oauthAccountEmail;           // when set, the fake provider page completes flows as this account
  StandInPlan newOrganizationPlan;     // the plan a provisioned personal organisation starts with

  // --- data ---
  std::deque<StandInAccount> accounts;
  std::deque<StandInOrganization> organizations;
  std::deque<StandInMembership> memberships;
  std::deque<StandInPlan> plans;
  std::deque<StandInSession> sessions;
  std::deque<StandInAuthorization> authorizations;

  QDateTime now() const;
  void setClock(const Clock* clock) { clock_ = clock; }

  StandInAccount& addAccount(const QString& email, const QString& password, const QString& displayName = {});
  StandInOrganization& addOrganization(const QString& name, const QString& accountType, const QString& slug = {});
  void addMembership(const QString& accountId, const QString& orgId, const QString& role = QStringLiteral("owner"));
  // Sets (or replaces) the plan of an organisation.
  StandInPlan& setPlan(StandInPlan plan);
  // The account's personal organisation, made with newOrganizationPlan when it has none.
  StandInOrganization& provisionPersonalOrganization(const QString& accountId, bool* created = nullptr);
  // Demo account with a personal organisation and a plan with every menu on.
  StandInAccount& seedDemoAccount();

  StandInAccount* accountById(const QString& id);
  StandInAccount* accountByEmail(const QString& email);  // case-insensitive, trimmed
  StandInOrganization* organizationById(const QString& id);
  StandInPlan* planFor(const QString& orgId);
  std::vector<StandInMembership> membershipsOf(const QString& accountId) const;
  bool isMember(const QString& accountId, const QString& orgId) const;
  StandInOrganization* personalOrganizationOf(const QString& accountId);

  // --- hosted-auth sessions ---
  StandInSession& issueSession(const QString& accountId);
  // A live session for this access token (not revoked, not expired), or null.
  StandInSession* sessionForAccessToken(const QString& token);
  StandInSession* sessionForAnyAccessToken(const QString& token);  // expired or revoked included
  StandInSession* sessionForRefreshToken(const QString& token);
  // Makes every access token of the account (all when empty) expire now.
  void expireAccessTokens(const QString& accountId = {});

  // --- browser sign-in ---
  StandInAuthorization& startAuthorization(const QString& provider, const QString& redirectTo,
                                           const QString& scopes, const QString& challenge,
                                           const QString& method);
  // Completes the newest open flow (or the one with flowId) as the account with that e-mail.
  std::optional<StandInAuthorizationGrant> completeAuthorization(const QString& email, const QString& flowId = {});
  StandInAuthorization* authorizationForCode(const QString& code);
  StandInAuthorization* latestAuthorization();

  // --- JSON forms of the hosted-auth service ---
  StandInJson hostedAuthUserJson(const StandInAccount& account) const;
  StandInJson hostedAuthSessionJson(const StandInSession& session) const;

  // --- feature data: one slot per type, made on first use ---
  template <class T>
  T& feature() {
    auto& slot = features_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  QString newToken(int bytes) const;
  QString signedAccessToken(const StandInAccount& account, const StandInSession& session) const;

  const Clock* clock_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> features_;
};

// The result of checking a platform request's bearer token.
struct StandInCaller {
  StandInAccount* account = nullptr;
  StandInSession* session = nullptr;
  std::optional<StandInReply> refusal;  // the 401 to answer when there is no valid session

  explicit operator bool() const { return account != nullptr; }
};
StandInCaller authenticateCaller(StandInPlatformState& state, const StandInRequest& request);

}  // namespace vorlix::test
