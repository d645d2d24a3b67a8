#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/net/api_client.h"
#include "app/core/async/single_flight.h"
#include "app/core/auth/auth_session.h"
#include "app/core/config.h"
#include "app/core/json/json.h"
#include "app/core/auth/session_source.h"
#include "app/core/auth/supabase_auth_service.h"

namespace vorlix {

class Preferences;

// The stored id of the organisation the user works in ("auth.current_org_id").
class SharedPreferencesAuthOrgStore {
 public:
  explicit SharedPreferencesAuthOrgStore(Preferences* preferences) : preferences_(preferences) {}

  std::optional<QString> readString() const;
  bool writeString(const QString& value);
  bool removeString();

  static const QString& key();

 private:
  Preferences* preferences() const { return preferences_; }
  Preferences* preferences_;
};

// The limits the controller works with; tests run them short.
struct AuthSessionTimings {
  // How long initialize waits for the first profile before start-up goes on without it.
  std::chrono::milliseconds initialProfileTimeout = std::chrono::seconds(4);
  // One hosted-auth session refresh.
  std::chrono::milliseconds sessionRefreshTimeout = std::chrono::seconds(15);
  // Receive limit of the profile, plan, provisioning and avatar requests.
  std::chrono::milliseconds requestTimeout = std::chrono::seconds(15);
  // Delays of the automatic profile retries, in order; their count is the retry limit.
  std::vector<std::chrono::milliseconds> profileRetryDelays = {
      std::chrono::seconds(1), std::chrono::seconds(3), std::chrono::seconds(10)};
};

// Who is signed in, the organisations the user belongs to, which one is current and what its
// plan allows. One instance lives as long as the app; pages and services listen to `changed`
// and drop or reload their data when the user or the current organisation changes.
//
// Every asynchronous result is applied only while the user (and for plan data the
// organisation) is still the one the operation started with, and never after dispose().
class AuthSessionController : public QObject, public SessionSource {
  Q_OBJECT
 public:
  using Timings = AuthSessionTimings;

  // Makes the hosted-auth adapter (not yet initialised); sends nothing. `platform.preferences`
  // is required and must outlive the controller.
  AuthSessionController(AppConfig config, SupabaseAuthService::Platform platform, Timings timings = Timings(),
                        QObject* parent = nullptr);
  ~AuthSessionController() override;

  const AppConfig& config() const { return config_; }
  const Timings& timings() const { return timings_; }

  // Needed by the profile, plan and avatar operations; attached once both objects exist.
  ApiClient* apiClient() const { return apiClient_.data(); }
  void setApiClient(ApiClient* client) { apiClient_ = client; }

  // --- state ---
  const std::optional<AuthUser>& user() const { return user_; }
  bool isSignedIn() const { return user_.has_value(); }
  std::optional<QString> accessToken() const override { return accessToken_; }
  std::optional<QString> personalOrgId() const override { return personalOrgId_; }
  std::optional<QString> currentOrgId() const override { return currentOrgId_; }
  std::optional<QString> userId() const override;
  QList<AuthOrgMembership> organizations() const { return memberships_; }
  std::optional<AuthOrgMembership> currentOrg() const;
  const std::optional<AuthPlanSnapshot>& currentPlan() const { return currentPlan_; }
  bool hasActiveService() const { return hasActiveService_; }
  bool isServiceStateKnown() const { return isServiceStateKnown_; }
  const std::optional<QString>& planName() const { return planName_; }
  // The last failure of the auth-state stream or of the background profile load.
  std::exception_ptr lastError() const { return lastError_; }
  bool isProfileLoading() const { return profileLoads_ > 0; }
  bool isDisposed() const { return disposed_; }

  // --- operations ---
  // Restores the stored session and waits (at most initialProfileTimeout) for its profile.
  // Fails when the hosted-auth adapter cannot be initialised.
  QCoro::Task<void> initialize();
  // Single-flight; false (never an exception) when no usable session came back.
  QCoro::Task<bool> refreshSession() override;
  // Single-flight per user id; passes on what the requests throw.
  QCoro::Task<void> loadProfile();
  QCoro::Task<void> loadCurrentPlan();
  // True when a plan snapshot for the current organisation was applied.
  QCoro::Task<bool> refreshCurrentPlan();
  void setHasActiveService(bool active, std::optional<QString> planName = std::nullopt);
  bool hasMenuAccess(const QString& menuKey) const;
  bool isPlanExpired() const;
  bool canUseChatService() const;
  // Ignored for an id that is not one of the memberships.
  QCoro::Task<void> switchOrg(QString orgId);
  // Neither loads the profile: the pages do that next.
  QCoro::Task<void> signInWithPassword(std::optional<QString> captchaToken, QString email, QString password);
  QCoro::Task<AuthSignUpResult> signUpPersonal(std::optional<QString> captchaToken, QString email,
                                               Json metadata, QString password);
  // True when the provider's page was opened in the browser; the session arrives later as an
  // auth-state event.
  QCoro::Task<bool> signInWithOAuth(QuickLoginProvider provider);
  QString oauthRedirectTo() const;
  QString nativeOAuthRedirectTo() const;
  // The new avatar URL.
  QCoro::Task<QString> uploadAvatar(QByteArray bytes, QString mimeType, QString filename);
  // Always ends the session here: the local state and the stored session go even when the
  // hosted-auth service cannot be reached (revoking it there is best effort).
  QCoro::Task<void> signOut();
  void dispose();

  // Whether a failed profile load is worth retrying: no connection, a connect, send or receive
  // time-out, or a server error (5xx).
  static bool isRetryableProfileFailure(const std::exception_ptr& error);

  // The preference that marks a stored session whose deletion failed at sign-out.
  static const QString& pendingSessionRemovalKey();

  SupabaseAuthService* authService() const { return authService_.get(); }

 signals:
  void changed();

 private:
  void notify();
  void subscribeToAuthState();
  void handleAuthStateSession(const std::optional<AuthSessionSnapshot>& session);
  void handleAuthStateError(const AuthException& error);
  void applySession(const std::optional<AuthSessionSnapshot>& session);
  void acceptNewSession();
  void clearOrganizationAndPlanState();
  void cancelProfileRetry();
  void applyProfile(const Json& body);
  void applyCurrentPlanServiceState(const std::optional<AuthPlanSnapshot>& snapshot);
  std::optional<QString> resolveCurrentOrgId() const;
  const AuthOrgMembership* membershipForOrgId(const QString& orgId) const;
  void scheduleProfileRetry(const std::exception_ptr& error, const std::optional<QString>& userId);
  void onProfileRetryTimer();

  template <typename T>
  QCoro::Task<T> withLoadingValue(std::function<QCoro::Task<T>()> operation);
  QCoro::Task<void> initializeOnce();
  QCoro::Task<void> removeSessionLeftBySignOut();
  QCoro::Task<bool> refreshSessionOnce();
  QCoro::Task<void> loadProfileOnce(bool allowProvision);
  QCoro::Task<void> loadInitialProfile();
  QCoro::Task<void> signInWithPasswordOnce(std::optional<QString> captchaToken, QString email, QString password);
  QCoro::Task<AuthSignUpResult> signUpPersonalOnce(std::optional<QString> captchaToken, QString email,
                                                   Json metadata, QString password);
  QCoro::Task<bool> signInWithOAuthOnce(QuickLoginProvider provider);
  QCoro::Task<bool> deleteStoredSession();
  QCoro::Task<void> discardRestoredSession();

  AppConfig config_;
  SupabaseAuthService::Platform platform_;
  Timings timings_;
  std::unique_ptr<SupabaseAuthService> authService_;
  SharedPreferencesAuthOrgStore orgStore_;
  QPointer<ApiClient> apiClient_;

  std::optional<AuthUser> user_;
  std::optional<QString> accessToken_;
  std::optional<QString> personalOrgId_;
  std::optional<QString> currentOrgId_;
  QList<AuthOrgMembership> memberships_;
  QMap<QString, AuthPlanSnapshot> plansByOrgId_;
  std::optional<AuthPlanSnapshot> currentPlan_;
  bool hasActiveService_ = false;
  bool isServiceStateKnown_ = false;
  std::optional<QString> planName_;
  std::exception_ptr lastError_;

  int profileLoads_ = 0;
  bool disposed_ = false;
  QTimer profileRetryTimer_;
  std::optional<QString> profileRetryUserId_;
  int profileRetryAttempt_ = 0;
  bool subscribed_ = false;
  // A restored session that could not be deleted after a sign-out: it must not sign anyone in.
  std::optional<QString> discardedAccessToken_;
  // Counts sign-ins from the signed-out state, so a slow sign-out never ends a later session.
  quint64 signInGeneration_ = 0;
  SingleFlightSlot<bool> refreshFlight_;
  SingleFlight<std::optional<QString>, void> profileFlight_;
};

}  // namespace vorlix
