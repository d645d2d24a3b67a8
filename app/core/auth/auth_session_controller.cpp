/*
 * Holds the signed-in state: token, user, organisations, the chosen organisation's plan and the
 * service state derived from it. Sessions come from the hosted-auth service through sign-in,
 * refresh and auth events and go through applySession; the profile request then fills in
 * memberships and plans, with timed retries after some failures. While a coroutine is suspended, a
 * sign-out, a user change or the controller's destruction can overtake it, so members are touched
 * again only after a QPointer check, often joined by one of user, organisation or sign-in
 * generation. A preference flag carries a stored session that could not be deleted over to the
 * next start.
 */
#include "app/core/auth/auth_session_controller.h"

#include <QUrl>
#include <QUrlQuery>

#include <type_traits>

#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/async/launch.h"
#include "app/core/async/shared_future.h"
#include "app/core/auth/desktop_auth_storage.h"
#include "app/core/diagnostics.h"
#include "app/core/errors.h"
#include "app/core/net/http_transport.h"
#include "app/core/net/multipart_form.h"
#include "app/platform/system/preferences.h"

namespace vorlix {
namespace {

constexpr char kTag[] = "[auth]";

const QString kProfilePath = QStringLiteral("/api/auth/profile");
const QString kPlanPath = QStringLiteral("/api/plans/current");
const QString kProvisionPath = QStringLiteral("/api/organizations/provision-personal");
const QString kAvatarPath = QStringLiteral("/api/account/avatar");
const QString kOrgHeader = QStringLiteral("x-org-id");
const QString kMenuAssistant = QStringLiteral("menu.assistant");
const QString kMenuChat = QStringLiteral("menu.chat");
const QString kAvatarField = QStringLiteral("file");

const QString kNoApiClientForProfile = QStringLiteral("ApiClient must be attached before loading profile.");
const QString kNoApiClientForAvatar = QStringLiteral("ApiClient must be attached before uploading an avatar.");
const QString kNoUserForAvatar = QStringLiteral("A signed-in user is required to upload an avatar.");
const QString kAvatarUploadFailed = QStringLiteral("account_avatar_upload_failed");
const QString kRefreshTimedOut = QStringLiteral("TimeoutException: the session refresh took too long");
const QString kRefreshFailedLine = QStringLiteral("Auth session refresh failed: ");
const QString kInitialProfileFailedLine = QStringLiteral("Initial profile load failed: ");
const QString kPlanAfterSwitchFailedLine = QStringLiteral("Current plan refresh failed after org switch: ");
const QString kRevokeFailedLine =
    QStringLiteral("Sign-out could not reach the hosted-auth service; the session ended on this device only: ");
const QString kStoredSessionKeptLine =
    QStringLiteral("Sign-out could not delete the stored session; it is deleted at the next start");
const QString kStoredSessionRemovedLine = QStringLiteral("Deleted the session a sign-out left behind");
const QString kStoredSessionStillThereLine =
    QStringLiteral("The session a sign-out left behind could not be deleted; it is not used");

const char* const kUserKey = "user";
const char* const kOrganizationsKey = "organizations";
const char* const kPlansByOrgIdKey = "plansByOrgId";
const char* const kCurrentPlanKey = "currentPlan";
const char* const kOrgIdKey = "orgId";
const char* const kAvatarUrlKey = "avatar_url";

// Rethrows the stored exception to choose the wording by its type. `error` must not be null, since
// rethrowing a null exception_ptr is undefined behaviour.
QString describeFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiRequestException& e) {
    return e.toString();
  } catch (const AuthException& e) {
    return QStringLiteral("AuthException: ") + e.message();
  } catch (...) {
    return describeCurrentException();
  }
}

QString initialProfileTimeoutLine(std::chrono::milliseconds limit) {
  return QStringLiteral("Initial profile load exceeded %1ms; continuing startup while it finishes in the background.")
      .arg(limit.count());
}

QString retryLine(int attempt, std::chrono::milliseconds delay) {
  return QStringLiteral("Profile retry scheduled attempt=%1 delayMs=%2").arg(attempt).arg(delay.count());
}

ApiRequestOptions withReceiveLimit(std::chrono::milliseconds limit) {
  ApiRequestOptions options;
  options.receiveTimeoutMs = static_cast<int>(limit.count());
  return options;
}

Json objectOrEmpty(const Json& value) { return value.is_object() ? value : Json::object(); }

// The value says only that the work ended. A caller that needs to know whether it failed awaits
// the work itself, as refreshSessionOnce does.
QCoro::Task<void> completeWhenDone(SharedFuture<void> work, SharedPromise<bool> race) {
  co_await work.wait();
  race.complete(true);
}

// True when `work` finished within `limit`; the work goes on either way.
QCoro::Task<bool> finishesWithin(SharedFuture<void> work, std::chrono::milliseconds limit) {
  if (work.isFinished()) co_return true;
  // Timer and work race to complete one promise: false from the timer, true from the end of the
  // work. The timer is not stopped when the work wins, so its lambda keeps its own copy of the
  // promise for the late call.
  SharedPromise<bool> race;
  QTimer::singleShot(limit, [race]() mutable { race.complete(false); });
  launch(completeWhenDone(work, race), QString::fromLatin1(kTag));
  co_return co_await race.future().get();
}

// The result goes through a shared pointer because this coroutine can outlast its starter: after a
// timeout refreshSessionOnce has returned, and the late reply still needs a valid place to be
// written to.
QCoro::Task<void> awaitRefresh(SupabaseAuthService* service, std::shared_ptr<std::optional<AuthSessionSnapshot>> out) {
  *out = co_await service->refreshSession();
}

bool sameId(const std::optional<QString>& a, const std::optional<QString>& b) { return a == b; }

}  // namespace

// --- organisation store ------------------------------------------------------------------

const QString& SharedPreferencesAuthOrgStore::key() {
  static const QString name = QStringLiteral("auth.current_org_id");
  return name;
}

std::optional<QString> SharedPreferencesAuthOrgStore::readString() const {
  // Without a preferences object reading gives no value, while writing and removing report false.
  return preferences() ? preferences()->getString(key()) : std::nullopt;
}

bool SharedPreferencesAuthOrgStore::writeString(const QString& value) {
  return preferences() && preferences()->setString(key(), value);
}

bool SharedPreferencesAuthOrgStore::removeString() { return preferences() && preferences()->remove(key()); }

// --- construction --------------------------------------------------------------------------

const QString& AuthSessionController::pendingSessionRemovalKey() {
  // signOut sets this flag when the stored session could not be deleted. While it is present,
  // initializeOnce does not adopt a restored session; acceptNewSession clears it once a new
  // session has taken over.
  static const QString name = QStringLiteral("auth.pending_session_removal");
  return name;
}

AuthSessionController::AuthSessionController(AppConfig config, SupabaseAuthService::Platform platform,
                                             Timings timings, QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      platform_(platform),
      timings_(std::move(timings)),
      authService_(std::make_unique<SupabaseAuthService>(platform)),
      orgStore_(platform.preferences) {
  // Later code dereferences the preferences without checking, so construction fails here rather
  // than in the middle of a sign-out.
  if (!platform_.preferences) throw StateError(QStringLiteral("The session controller needs the preferences"));
  // One shot per start: scheduleProfileRetry picks a new delay for each retry.
  profileRetryTimer_.setSingleShot(true);
  connect(&profileRetryTimer_, &QTimer::timeout, this, &AuthSessionController::onProfileRetryTimer);
}

AuthSessionController::~AuthSessionController() { dispose(); }

void AuthSessionController::dispose() {
  // The destructor calls this again after an explicit dispose, so a second call has to do nothing.
  if (disposed_) return;
  // Set before the clean-up: notify goes silent at once, and suspended coroutines see the flag
  // when they resume.
  disposed_ = true;
  cancelProfileRetry();
  if (subscribed_) {
    disconnect(authService_.get(), nullptr, this, nullptr);
    subscribed_ = false;
  }
  disconnect(this, &AuthSessionController::changed, nullptr, nullptr);
}

void AuthSessionController::notify() {
  if (!disposed_) emit changed();
}

// --- state ---------------------------------------------------------------------------------

std::optional<QString> AuthSessionController::userId() const {
  return user_ ? std::optional<QString>(user_->id) : std::nullopt;
}

std::optional<AuthOrgMembership> AuthSessionController::currentOrg() const {
  if (!currentOrgId_) return std::nullopt;
  const AuthOrgMembership* membership = membershipForOrgId(*currentOrgId_);
  return membership ? std::optional<AuthOrgMembership>(*membership) : std::nullopt;
}

// The pointer leads into memberships_ and dangles once applyProfile or a sign-out replaces that
// list. Copy what is needed before the next co_await.
const AuthOrgMembership* AuthSessionController::membershipForOrgId(const QString& orgId) const {
  for (const AuthOrgMembership& membership : memberships_) {
    if (membership.orgId == orgId) return &membership;
  }
  return nullptr;
}

// --- loading wrapper -------------------------------------------------------------------------

template <typename T>
QCoro::Task<T> AuthSessionController::withLoadingValue(std::function<QCoro::Task<T>()> operation) {
  // Listeners are told before and after the operation, also when it fails. For that the exception
  // is held in `failure` and rethrown only after the second notification.
  QPointer<AuthSessionController> self(this);
  notify();
  std::exception_ptr failure;
  // A bool stands in for the result of a void operation, because std::optional<void> does not
  // exist.
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await operation();
      result = true;
    } else {
      result = co_await operation();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The operation may have outlived the controller; from here on the result and the failure come
  // from this coroutine's own frame.
  if (self) notify();
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) co_return std::move(*result);
}

// --- start-up ----------------------------------------------------------------------------------

QCoro::Task<void> AuthSessionController::initialize() {
  return withLoadingValue<void>([this] { return initializeOnce(); });
}

QCoro::Task<void> AuthSessionController::initializeOnce() {
  QPointer<AuthSessionController> self(this);
  // A session a failed sign-out left in the keyring goes before anything can restore it.
  co_await removeSessionLeftBySignOut();
  // The order of the test matters: `disposed_` is a member and can be read only once `self` has
  // shown that the controller still exists.
  if (!self || disposed_) co_return;
  co_await authService_->initialize(config_);
  if (!self || disposed_) co_return;
  // The connections are made only after the service has been initialised, so events sent during
  // that step are not heard. The restored session is therefore fetched with currentSession below.
  subscribeToAuthState();
  // The flag is still there when the early deletion failed or the flag itself could not be
  // removed. Either way the restored session must not sign anyone in.
  if (platform_.preferences->contains(pendingSessionRemovalKey())) {
    co_await discardRestoredSession();
    if (!self || disposed_) co_return;
  } else {
    applySession(authService_->currentSession());
  }
  if (!user_ || !apiClient_) co_return;
  lastError_ = nullptr;
  // Held as a shared future so that the load survives the time limit. With a limit of 3 s and a
  // reply after 5 s, initialize returns at 3 s and the profile arrives two seconds later through
  // `changed`. loadInitialProfile records its own failure, so nothing has to be awaited for errors
  // here.
  const SharedFuture<void> load = SharedFuture<void>::start(loadInitialProfile());
  const bool finished = co_await finishesWithin(load, timings_.initialProfileTimeout);
  if (!self) co_return;
  if (!finished) debugLog(kTag, initialProfileTimeoutLine(timings_.initialProfileTimeout));
}

QCoro::Task<void> AuthSessionController::removeSessionLeftBySignOut() {
  if (!platform_.preferences->contains(pendingSessionRemovalKey())) co_return;
  QPointer<AuthSessionController> self(this);
  // The auth service is not initialised yet at this point, so a separate storage object does the
  // deletion.
  DesktopAuthStorage storage(config_.supabaseUrl(), platform_.secureStore, *platform_.preferences);
  bool removed = true;
  try {
    co_await storage.removePersistedSession();
  } catch (...) {
    removed = false;
  }
  if (!self) co_return;
  // The flag goes only after the entry is gone. Clearing it after a failed deletion would let
  // initializeOnce restore the session the user had ended.
  if (removed && platform_.preferences->remove(pendingSessionRemovalKey())) {
    debugLog(kTag, kStoredSessionRemovedLine);
  }
}

QCoro::Task<void> AuthSessionController::discardRestoredSession() {
  // The deletion failed again: whatever was restored is ignored and ended once more.
  debugLog(kTag, kStoredSessionStillThereLine);
  const std::optional<AuthSessionSnapshot> restored = authService_->currentSession();
  // Remembered so that handleAuthStateSession ignores events that still carry this token;
  // otherwise a late event would sign the dropped session in again.
  if (restored) discardedAccessToken_ = restored->accessToken;
  // Local state is emptied before the service is contacted, so nothing shows the old session
  // during that wait.
  applySession(std::nullopt);
  // With nothing restored there is nothing to revoke. The flag stays, and the deletion is tried
  // again at the next start.
  if (!restored) co_return;
  QPointer<AuthSessionController> self(this);
  std::optional<QString> revokeFailure;
  try {
    co_await authService_->signOut();
  } catch (...) {
    // Only noted here: co_await is not allowed inside a catch block, and the deletion below has to
    // run whether or not the service could be reached.
    revokeFailure = describeCurrentException();
  }
  if (!self) co_return;
  if (revokeFailure) debugLog(kTag, kRevokeFailedLine + *revokeFailure);
  if (co_await deleteStoredSession()) {
    if (self) platform_.preferences->remove(pendingSessionRemovalKey());
  }
}

void AuthSessionController::subscribeToAuthState() {
  // A second initialize would otherwise connect the handlers twice, and each event would be
  // handled twice.
  if (subscribed_) disconnect(authService_.get(), nullptr, this, nullptr);
  connect(authService_.get(), &SupabaseAuthService::authStateChanged, this,
          &AuthSessionController::handleAuthStateSession);
  connect(authService_.get(), &SupabaseAuthService::authStateError, this,
          &AuthSessionController::handleAuthStateError);
  subscribed_ = true;
}

// --- auth-state events ---------------------------------------------------------------------------

void AuthSessionController::handleAuthStateSession(const std::optional<AuthSessionSnapshot>& session) {
  if (disposed_) return;
  if (session && discardedAccessToken_ && session->accessToken == *discardedAccessToken_) return;
  lastError_ = nullptr;
  // Must come before applySession: acceptNewSession recognises a sign-in by user_ still being
  // empty, and applySession fills it.
  if (session) acceptNewSession();
  applySession(session);
  notify();
}

void AuthSessionController::handleAuthStateError(const AuthException& error) {
  if (disposed_) return;
  // An error event leaves token and user as they are. It is stored as an exception_ptr so that
  // lastError_ can hold auth and profile failures alike.
  lastError_ = std::make_exception_ptr(error);
  debugLog(kTag, QStringLiteral("Auth state change failed: ") + QStringLiteral("AuthException: ") + error.message());
  notify();
}

void AuthSessionController::acceptNewSession() {
  // Counts changes from signed out to signed in. A new token for a user who is already signed in
  // leaves the number alone, so signOut does not mistake it for another sign-in.
  if (!user_) ++signInGeneration_;
  // The stored entry now holds this session, no longer the one a failed sign-out left.
  discardedAccessToken_.reset();
  // If the flag stayed, the next start would delete the session that has just been accepted.
  if (platform_.preferences->contains(pendingSessionRemovalKey())) platform_.preferences->remove(pendingSessionRemovalKey());
}

void AuthSessionController::applySession(const std::optional<AuthSessionSnapshot>& session) {
  const std::optional<QString> newUserId = session ? std::optional<QString>(session->user.id) : std::nullopt;
  // Retries belong to one user. A new token for the same user keeps a pending retry and its count;
  // another user or none starts from zero. The comparison needs the old user_, so it comes before
  // any assignment.
  if (!sameId(newUserId, userId())) {
    cancelProfileRetry();
    profileRetryAttempt_ = 0;
  }
  // No session means signed out: organisations and plans go together with the user, since they
  // were loaded for that user.
  if (!session) {
    accessToken_.reset();
    user_.reset();
    clearOrganizationAndPlanState();
    return;
  }
  accessToken_ = session->accessToken;
  AuthUser next = session->user;
  if (user_ && user_->id == next.id) {
    // The hosted-auth user carries no avatar: the profile's (or an upload's) survives refreshes.
    if (!next.displayName) next.displayName = user_->displayName;
    if (!next.avatarUrl) next.avatarUrl = user_->avatarUrl;
  }
  user_ = std::move(next);
}

void AuthSessionController::clearOrganizationAndPlanState() {
  personalOrgId_.reset();
  currentOrgId_.reset();
  memberships_.clear();
  plansByOrgId_.clear();
  currentPlan_.reset();
  hasActiveService_ = false;
  planName_.reset();
  // Unknown is not the same as inactive: hasActiveService_ is false in both cases, and this flag
  // tells them apart.
  isServiceStateKnown_ = false;
}

void AuthSessionController::cancelProfileRetry() {
  profileRetryTimer_.stop();
  profileRetryUserId_.reset();
}

// --- session refresh -------------------------------------------------------------------------------

QCoro::Task<bool> AuthSessionController::refreshSession() {
  // Callers that arrive while a refresh is running get its result instead of starting another one.
  return refreshFlight_.run([this] { return refreshSessionOnce(); });
}

QCoro::Task<bool> AuthSessionController::refreshSessionOnce() {
  // Either a token or a user is enough to try; only with neither is there nothing to refresh.
  if ((!accessToken_ || accessToken_->isEmpty()) && !user_) co_return false;
  QPointer<AuthSessionController> self(this);
  auto snapshot = std::make_shared<std::optional<AuthSessionSnapshot>>();
  std::optional<QString> failure;
  try {
    const SharedFuture<void> refresh = SharedFuture<void>::start(awaitRefresh(authService_.get(), snapshot));
    if (co_await finishesWithin(refresh, timings_.sessionRefreshTimeout)) {
      // finishesWithin says only that the refresh ended. This await rethrows its exception, which
      // the handler below turns into a log line and a false result.
      co_await refresh.get();
    } else {
      failure = kRefreshTimedOut;
    }
  } catch (...) {
    failure = describeCurrentException();
  }
  if (failure) {
    debugLog(kTag, kRefreshFailedLine + *failure);
    // A failed or slow refresh does not sign the user out: the token and user held so far stay in
    // place.
    co_return false;
  }
  if (!self || disposed_) co_return false;
  // A session without token or user id counts as a failed refresh. Applying it would replace a
  // usable user with an empty one.
  if (!*snapshot || (*snapshot)->accessToken.isEmpty() || (*snapshot)->user.id.isEmpty()) co_return false;
  applySession(*snapshot);
  notify();
  co_return true;
}

// --- profile ------------------------------------------------------------------------------------------

QCoro::Task<void> AuthSessionController::loadProfile() {
  // Keyed by user id: parallel loads for one user share a request, while a load for a user who
  // signed in meanwhile runs on its own instead of waiting for the old one.
  return profileFlight_.run(userId(), [this] { return loadProfileOnce(true); });
}

QCoro::Task<void> AuthSessionController::loadProfileOnce(bool allowProvision) {
  const std::optional<QString> startedFor = userId();
  // Thrown before profileLoads_ goes up, so the counter stays balanced.
  if (!apiClient_) throw StateError(kNoApiClientForProfile);
  QPointer<AuthSessionController> self(this);
  // A counter rather than a flag, because loads can overlap: the second pass after provisioning
  // runs inside the first, and loads for two users can run side by side.
  ++profileLoads_;
  notify();
  // Still ours: the controller lives and the same user is signed in.
  const auto current = [&self, &startedFor] { return self && !self->disposed_ && self->userId() == startedFor; };
  std::exception_ptr failure;
  try {
    ApiRequestOptions options = withReceiveLimit(timings_.requestTimeout);
    const std::optional<QString> storedOrgId = orgStore_.readString();
    // The stored choice is used because currentOrgId_ is still empty when the first profile of a
    // run is requested.
    if (storedOrgId && !storedOrgId->isEmpty()) options.headers.set(kOrgHeader, *storedOrgId);
    const ApiResponse reply = co_await apiClient_->get(kProfilePath, options);
    // A reply for a user who is no longer signed in is dropped without an error.
    if (current()) {
      const Json body = objectOrEmpty(reply.data);
      applyProfile(body);
      const bool carriesPlans = body.contains(kPlansByOrgIdKey) || body.contains(kCurrentPlanKey);
      // The profile carried plan data, but none for the current organisation, for example only a
      // plan for "o2" while "o1" is current. The missing plan is then fetched on its own, and a
      // failure of that request fails the whole load.
      if (carriesPlans && currentOrgId_ && !currentPlan_) co_await loadCurrentPlan();
      // Without a personal organisation the server is asked to create one and the profile is read
      // again. The second pass gets `false`, so a reply that still lacks one cannot start an
      // endless loop.
      if (current() && allowProvision && !personalOrgId_) {
        if (!apiClient_) throw StateError(kNoApiClientForProfile);
        co_await apiClient_->post(kProvisionPath, RequestBody(), withReceiveLimit(timings_.requestTimeout));
        if (current()) co_await loadProfileOnce(false);
      }
      if (current()) {
        // Success ends a pending retry and gives later failures the full set of delays again.
        cancelProfileRetry();
        profileRetryAttempt_ = 0;
        lastError_ = nullptr;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    // Done before the rethrow, so a retry is planned whoever started the load and whatever they do
    // with the exception.
    if (failure) scheduleProfileRetry(failure, startedFor);
    --profileLoads_;
    notify();
  }
  if (failure) std::rethrow_exception(failure);
}

void AuthSessionController::applyProfile(const Json& body) {
  // The profile's user replaces the hosted-auth one as a whole, avatar included. A reply without a
  // user object keeps the present one.
  if (auto it = body.find(kUserKey); it != body.end() && it->is_object()) user_ = AuthUser::fromJson(*it);

  QList<AuthOrgMembership> memberships;
  if (auto it = body.find(kOrganizationsKey); it != body.end() && it->is_array()) {
    for (const Json& element : *it) {
      if (!element.is_object()) continue;
      AuthOrgMembership membership = AuthOrgMembership::fromJson(element);
      // Memberships are looked up by id, so one without an id could never be chosen and is left
      // out.
      if (!membership.orgId.isEmpty()) memberships.append(std::move(membership));
    }
  }
  memberships_ = std::move(memberships);

  personalOrgId_.reset();
  // The first personal organisation in the server's order counts; the reset above keeps an earlier
  // one from lingering when the new list has none.
  for (const AuthOrgMembership& membership : memberships_) {
    if (membership.organization.isPersonal()) {
      personalOrgId_ = membership.orgId;
      break;
    }
  }

  // Needs the new memberships_ and personalOrgId_, both of which resolveCurrentOrgId reads. The
  // result is stored so that the next start asks for the same organisation.
  currentOrgId_ = resolveCurrentOrgId();
  if (currentOrgId_) orgStore_.writeString(*currentOrgId_);

  // A profile without plan data leaves the plans and the service state as they were.
  if (!body.contains(kPlansByOrgIdKey) && !body.contains(kCurrentPlanKey)) return;

  QMap<QString, AuthPlanSnapshot> plans;
  if (auto it = body.find(kPlansByOrgIdKey); it != body.end() && it->is_object()) {
    for (auto entry = it->begin(); entry != it->end(); ++entry) {
      if (!entry.value().is_object()) continue;
      // The entry's JSON key is only the fallback; the plan is filed under the orgId inside the
      // entry when there is one.
      AuthPlanSnapshot snapshot = AuthPlanSnapshot::fromJson(entry.value(), QString::fromStdString(entry.key()));
      if (!snapshot.orgId.isEmpty()) plans.insert(snapshot.orgId, snapshot);
    }
  }
  // Read after the map so that it wins: if both carry a plan for "o1", the one from currentPlan
  // replaces the other.
  if (auto it = body.find(kCurrentPlanKey); it != body.end() && it->is_object()) {
    AuthPlanSnapshot snapshot = AuthPlanSnapshot::fromJson(*it, currentOrgId_.value_or(QString(QLatin1String(""))));
    if (!snapshot.orgId.isEmpty()) plans.insert(snapshot.orgId, snapshot);
  }
  plansByOrgId_ = std::move(plans);
  currentPlan_.reset();
  // The current plan is looked up by organisation, not taken straight from the reply. If "o1" is
  // current and the reply's currentPlan belongs to "o2", it is kept for a later switch while
  // currentPlan_ stays empty.
  if (currentOrgId_) {
    auto it = plansByOrgId_.constFind(*currentOrgId_);
    if (it != plansByOrgId_.constEnd()) currentPlan_ = *it;
  }
  applyCurrentPlanServiceState(currentPlan_);
}

std::optional<QString> AuthSessionController::resolveCurrentOrgId() const {
  // A choice counts only while the user is still a member. If both the current and the stored id
  // are "o9" and that membership is gone, the personal organisation is taken, then the first in
  // the list, then none.
  if (currentOrgId_ && membershipForOrgId(*currentOrgId_)) return currentOrgId_;
  const std::optional<QString> stored = orgStore_.readString();
  if (stored && !stored->isEmpty() && membershipForOrgId(*stored)) return stored;
  if (personalOrgId_) return personalOrgId_;
  if (!memberships_.isEmpty()) return memberships_.front().orgId;
  return std::nullopt;
}

bool AuthSessionController::isRetryableProfileFailure(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const ApiRequestException& e) {
    // Server errors and lost or slow connections may pass, so they are worth another try. A 503 is
    // retried; a 404 without a transport cause is not.
    if (e.statusCode() && *e.statusCode() >= 500) return true;
    if (!e.cause()) return false;
    switch (e.cause()->kind()) {
      case TransportFailureKind::connectionError:
      case TransportFailureKind::connectionTimeout:
      case TransportFailureKind::receiveTimeout:
      case TransportFailureKind::sendTimeout:
        return true;
      default:
        return false;
    }
  } catch (...) {
    return false;
  }
}

void AuthSessionController::scheduleProfileRetry(const std::exception_ptr& error,
                                                 const std::optional<QString>& forUserId) {
  if (!isRetryableProfileFailure(error)) return;
  // An active timer is left alone. When the second pass after provisioning fails, both the inner
  // and the outer load report the same failure, and this check keeps it from using up two
  // attempts.
  if (disposed_ || !forUserId || userId() != forUserId || profileRetryTimer_.isActive()) return;
  const int limit = static_cast<int>(timings_.profileRetryDelays.size());
  // With the delays 2 s and 5 s, the first failure uses index 0 and the second index 1; a third
  // finds the count at 2 and stops. The same check keeps the index below within the list.
  if (profileRetryAttempt_ >= limit) return;
  const std::chrono::milliseconds delay = timings_.profileRetryDelays[static_cast<std::size_t>(profileRetryAttempt_)];
  ++profileRetryAttempt_;
  debugLog(kTag, retryLine(profileRetryAttempt_, delay));
  profileRetryUserId_ = forUserId;
  profileRetryTimer_.start(delay);
}

void AuthSessionController::onProfileRetryTimer() {
  const std::optional<QString> forUserId = profileRetryUserId_;
  profileRetryUserId_.reset();
  // The user may have changed while the timer ran, or another load may already be under way; its
  // own outcome then decides about further retries.
  if (disposed_ || !forUserId || userId() != forUserId || profileFlight_.runningCount() != 0) return;
  // loadInitialProfile keeps a failure in lastError_ instead of throwing it, which suits a load
  // nobody awaits. Another retryable failure plans the next delay from within loadProfileOnce.
  launch(loadInitialProfile(), QString::fromLatin1(kTag));
}

QCoro::Task<void> AuthSessionController::loadInitialProfile() {
  QPointer<AuthSessionController> self(this);
  std::exception_ptr failure;
  try {
    co_await loadProfile();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || !self || disposed_) co_return;
  lastError_ = failure;
  debugLog(kTag, kInitialProfileFailedLine + describeFailure(failure));
  notify();
}

// --- plan ------------------------------------------------------------------------------------------------

QCoro::Task<void> AuthSessionController::loadCurrentPlan() {
  // Drops the bool: a reply that was set aside is no error for these callers. A failed request
  // still throws.
  co_await refreshCurrentPlan();
}

QCoro::Task<bool> AuthSessionController::refreshCurrentPlan() {
  if (!apiClient_ || !currentOrgId_ || !userId()) co_return false;
  QPointer<AuthSessionController> self(this);
  // Copies record what was asked for. If the user switches from "o1" to "o2" during the request,
  // the reply for "o1" is set aside instead of being shown as the plan of "o2".
  const QString orgId = *currentOrgId_;
  const QString forUserId = *userId();
  const ApiResponse reply = co_await apiClient_->get(kPlanPath, withReceiveLimit(timings_.requestTimeout));
  if (!self || disposed_ || userId() != forUserId || currentOrgId_ != orgId) co_return false;
  const Json body = objectOrEmpty(reply.data);
  const auto replyOrg = body.find(kOrgIdKey);
  const QString replyOrgId =
      replyOrg != body.end() && replyOrg->is_string() ? jsonToQString(*replyOrg) : QString(QLatin1String(""));
  // Here the reply has to name its organisation itself; unlike with the plans in a profile, a
  // missing orgId is not filled in but makes the reply count as unusable.
  if (replyOrgId != orgId) co_return false;
  AuthPlanSnapshot snapshot = AuthPlanSnapshot::fromJson(body, orgId);
  // The map takes its copy first, because the next statement moves the snapshot away.
  plansByOrgId_.insert(snapshot.orgId, snapshot);
  currentPlan_ = std::move(snapshot);
  applyCurrentPlanServiceState(currentPlan_);
  notify();
  co_return true;
}

void AuthSessionController::applyCurrentPlanServiceState(const std::optional<AuthPlanSnapshot>& snapshot) {
  if (!snapshot) {
    hasActiveService_ = false;
    planName_.reset();
    isServiceStateKnown_ = false;
    return;
  }
  // A deniedReason that is present overrides both access flags, whatever its text. An active
  // subscription with the reason "expired" gives no active service and no plan name.
  hasActiveService_ = (snapshot->hasActiveSubscription || snapshot->hasModelPackageAccess) && !snapshot->deniedReason;
  planName_ = hasActiveService_ ? snapshot->planMarketingName : std::nullopt;
  isServiceStateKnown_ = true;
}

void AuthSessionController::setHasActiveService(bool active, std::optional<QString> planName) {
  std::optional<QString> nextName;
  if (active) {
    const QString trimmed = planName ? planName->trimmed() : QString();
    // Being active without a usable name keeps the known one: (true, "  ") leaves "Pro" in place,
    // while (true, " Team ") sets "Team". Being inactive leaves nextName empty and so drops the
    // name.
    nextName = trimmed.isEmpty() ? planName_ : std::optional<QString>(trimmed);
  }
  // Listeners are not disturbed when nothing changes. A state not known so far goes through even
  // if the values match, because it becomes known here.
  if (active == hasActiveService_ && isServiceStateKnown_ && nextName == planName_) return;
  hasActiveService_ = active;
  planName_ = std::move(nextName);
  isServiceStateKnown_ = true;
  notify();
}

bool AuthSessionController::hasMenuAccess(const QString& menuKey) const {
  // The plan has to belong to the current organisation, and a menu it does not list counts as
  // denied.
  return currentPlan_ && currentPlan_->orgId == currentOrgId_ && currentPlan_->menus.value(menuKey, false);
}

bool AuthSessionController::isPlanExpired() const {
  return currentPlan_ && currentPlan_->orgId == currentOrgId_ && currentPlan_->isExpired();
}

bool AuthSessionController::canUseChatService() const {
  // An expired plan has no active service, since its deniedReason rules that out, yet chat stays
  // available if the plan still grants one of the two menus.
  return hasActiveService_ || (isPlanExpired() && (hasMenuAccess(kMenuAssistant) || hasMenuAccess(kMenuChat)));
}

// --- organisation switch -------------------------------------------------------------------------------------

QCoro::Task<void> AuthSessionController::switchOrg(QString orgId) {
  // An organisation the user does not belong to is ignored without an error or a notification.
  const AuthOrgMembership* membership = membershipForOrgId(orgId);
  if (!membership) co_return;
  currentOrgId_ = membership->orgId;
  auto known = plansByOrgId_.constFind(*currentOrgId_);
  currentPlan_.reset();
  // A plan seen before shows at once. Otherwise currentPlan_ stays empty, and the service state is
  // unknown until the request below answers.
  if (known != plansByOrgId_.constEnd()) currentPlan_ = *known;
  applyCurrentPlanServiceState(currentPlan_);
  orgStore_.writeString(*currentOrgId_);
  notify();
  if (currentPlan_ || !apiClient_) co_return;
  std::optional<QString> failure;
  try {
    co_await loadCurrentPlan();
  } catch (...) {
    // A failed plan request does not undo the switch, which has already been stored and announced;
    // it is only logged.
    failure = describeFailure(std::current_exception());
  }
  if (failure) debugLog(kTag, kPlanAfterSwitchFailedLine + *failure);
}

// --- sign-in -------------------------------------------------------------------------------------------------------

QCoro::Task<void> AuthSessionController::signInWithPassword(std::optional<QString> captchaToken, QString email,
                                                            QString password) {
  // The lambda captures copies because this function is no coroutine: its parameters end when it
  // returns, while the operation may still be running.
  return withLoadingValue<void>([this, captchaToken, email, password] {
    return signInWithPasswordOnce(captchaToken, email, password);
  });
}

QCoro::Task<void> AuthSessionController::signInWithPasswordOnce(std::optional<QString> captchaToken, QString email,
                                                                QString password) {
  lastError_ = nullptr;
  QPointer<AuthSessionController> self(this);
  // Only the e-mail is trimmed; spaces in a password may be part of it.
  const AuthSignInResult result = co_await authService_->signInWithPassword(captchaToken, email.trimmed(), password);
  if (!self || disposed_) co_return;
  if (result.session) acceptNewSession();
  // A reply without a session is applied too, which clears whatever state was held before.
  applySession(result.session);
}

QCoro::Task<AuthSignUpResult> AuthSessionController::signUpPersonal(std::optional<QString> captchaToken, QString email,
                                                                    Json metadata, QString password) {
  return withLoadingValue<AuthSignUpResult>([this, captchaToken, email, metadata, password] {
    return signUpPersonalOnce(captchaToken, email, metadata, password);
  });
}

QCoro::Task<AuthSignUpResult> AuthSessionController::signUpPersonalOnce(std::optional<QString> captchaToken,
                                                                        QString email, Json metadata,
                                                                        QString password) {
  lastError_ = nullptr;
  QPointer<AuthSessionController> self(this);
  AuthSignUpResult result = co_await authService_->signUp(captchaToken, email.trimmed(), metadata, password);
  // The account has been created even if the controller is gone by now, so the caller still gets
  // the result.
  if (!self || disposed_) co_return result;
  if (result.session) acceptNewSession();
  applySession(result.session);
  co_return result;
}

QCoro::Task<bool> AuthSessionController::signInWithOAuth(QuickLoginProvider provider) {
  return withLoadingValue<bool>([this, provider] { return signInWithOAuthOnce(provider); });
}

QCoro::Task<bool> AuthSessionController::signInWithOAuthOnce(QuickLoginProvider provider) {
  lastError_ = nullptr;
  // No session is applied here, and the bool is just the service's answer. A session that follows
  // from the browser sign-in comes in as an auth event through handleAuthStateSession.
  co_return co_await authService_->signInWithOAuth(provider, oauthRedirectTo());
}

QString AuthSessionController::nativeOAuthRedirectTo() const {
  return config_.stripeReturnScheme() + QStringLiteral("://login-callback");
}

QString AuthSessionController::oauthRedirectTo() const {
  // Only scheme, host and port are taken from the API address: a base on port 8443 with the path
  // /v1 keeps the port and loses the path. QUrl reports -1 when no port is given.
  const QUrl& base = config_.apiBaseUrl();
  QUrl url;
  url.setScheme(base.scheme());
  url.setHost(base.host());
  if (base.port() != -1) url.setPort(base.port());
  url.setPath(QStringLiteral("/auth/callback"));
  const QByteArray value = QUrl::toPercentEncoding(nativeOAuthRedirectTo());
  url.setQuery(QStringLiteral("native_redirect_to=") + QString::fromLatin1(value), QUrl::StrictMode);
  return url.toString(QUrl::FullyEncoded);
}

// --- avatar ----------------------------------------------------------------------------------------------------------

QCoro::Task<QString> AuthSessionController::uploadAvatar(QByteArray bytes, QString mimeType, QString filename) {
  if (!apiClient_) throw StateError(kNoApiClientForAvatar);
  if (!user_) throw StateError(kNoUserForAvatar);
  QPointer<AuthSessionController> self(this);
  // Kept to tell after the upload whether the same user is still signed in.
  const QString forUserId = user_->id;
  MultipartForm form;
  form.addFile(kAvatarField, bytes, filename, mimeType.trimmed().toUtf8());
  const ApiResponse reply =
      co_await apiClient_->post(kAvatarPath, RequestBody(std::move(form)), withReceiveLimit(timings_.requestTimeout));
  const Json& body = reply.data;
  const auto url = body.is_object() ? body.find(kAvatarUrlKey) : body.end();
  if (!body.is_object() || url == body.end() || !url->is_string()) {
    // A reply that arrives without a string under avatar_url counts as a failed upload; its body
    // goes along in the exception.
    throw ApiRequestException(kAvatarUploadFailed, std::nullopt, body);
  }
  const QString avatarUrl = jsonToQString(*url);
  // If someone else has signed in meanwhile, the caller still gets the address, but the new user's
  // avatar is left alone.
  if (self && !self->disposed_ && user_ && user_->id == forUserId) {
    user_ = user_->copyWith(std::nullopt, avatarUrl);
    notify();
  }
  co_return avatarUrl;
}

// --- sign-out ----------------------------------------------------------------------------------------------------------

QCoro::Task<void> AuthSessionController::signOut() {
  QPointer<AuthSessionController> self(this);
  // Compared after each wait. If it is 3 here, the service's event empties user_ and a new sign-in
  // follows, acceptNewSession has made it 4, and this sign-out leaves the new session alone.
  const quint64 generation = signInGeneration_;
  std::optional<QString> revokeFailure;
  try {
    co_await authService_->signOut();
  } catch (...) {
    revokeFailure = describeFailure(std::current_exception());
  }
  if (!self) co_return;
  // The session ends here whatever the service said; revoking it there was best effort.
  if (revokeFailure) debugLog(kTag, kRevokeFailedLine + *revokeFailure);
  // The session ended here at once; a sign-in made while the service was being told is not
  // this sign-out's to end.
  if (signInGeneration_ != generation) co_return;
  const bool deleted = co_await deleteStoredSession();
  // Deleting suspends as well, so a sign-in may have come in between; its state and its flag must
  // not be touched.
  if (!self || signInGeneration_ != generation) co_return;
  if (!deleted) {
    // The sign-out still completes for the user; the flag passes the deletion on to the next
    // start.
    platform_.preferences->setBool(pendingSessionRemovalKey(), true);
    debugLog(kTag, kStoredSessionKeptLine);
  }
  cancelProfileRetry();
  profileRetryAttempt_ = 0;
  lastError_ = nullptr;
  user_.reset();
  accessToken_.reset();
  clearOrganizationAndPlanState();
  // The stored choice belongs to the user who leaves. If it stayed, the next user's first profile
  // request would carry it in its header.
  orgStore_.removeString();
  notify();
}

QCoro::Task<bool> AuthSessionController::deleteStoredSession() {
  // A failed deletion is reported as false rather than thrown on either path, so that the callers
  // can finish their own clean-up and decide about the flag.
  DesktopAuthStorage* storage = authService_->desktopStorage();
  if (storage) {
    bool deleted = true;
    try {
      co_await storage->removePersistedSession();
    } catch (...) {
      deleted = false;
    }
    co_return deleted;
  }
  // The adapter never started: remove the entry with a storage of our own.
  DesktopAuthStorage own(config_.supabaseUrl(), platform_.secureStore, *platform_.preferences);
  bool deleted = true;
  try {
    co_await own.removePersistedSession();
  } catch (...) {
    deleted = false;
  }
  co_return deleted;
}

}  // namespace vorlix
