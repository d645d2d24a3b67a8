/*
 * Turns the hosted-auth client's sessions into the app's snapshot records and keeps the signed-in
 * session in desktop storage. Results arrive by two paths: the sign-in, sign-up and refresh calls
 * answer their caller and store the session themselves, while events the client raises are queued
 * on one chain, stored or removed, and then emitted. The operations need a completed initialize,
 * which activeClient enforces. After a wait, members are touched only if a life-guard watch taken
 * beforehand still holds, since the service may be destroyed meanwhile.
 */
#include "app/core/auth/supabase_auth_service.h"

#include <QUrl>
#include <QUrlQuery>
#include <QVariantMap>

#include "app/core/diagnostics.h"
#include "app/core/errors.h"
#include "app/platform/system/method_channel.h"
#include "app/platform/system/url_launcher.h"

namespace vorlix {
namespace {

constexpr char kTag[] = "[auth]";
const QString kDesktopAppsChannel = QStringLiteral("drevik/desktop_apps");
const QString kRegisterOAuthCallback = QStringLiteral("registerOAuthCallback");

// A task that is already finished, for queued work whose service has gone: both branches of the
// queued lambdas must yield a task.
QCoro::Task<void> nothing() { co_return; }

QString scopesFor(QuickLoginProvider provider) {
  return provider == QuickLoginProvider::github ? QStringLiteral("read:user") : QString();
}

// A null scheme still gets its entry, so the host receives the key in either case.
QVariantMap schemeArgument(const QVariant& scheme) {
  QVariantMap argument;
  argument.insert(QStringLiteral("scheme"), scheme);
  return argument;
}

// The type is checked first because toBool converts: an integer 1 or the text "yes" would
// otherwise count as true.
bool isExactlyTrue(const QVariant& reply) {
  return reply.typeId() == QMetaType::Bool && reply.toBool();
}

void logStorageFailure(bool removing) {
  // The failure's text may name the entry; the line says only what did not happen.
  debugLog(kTag, removing ? QStringLiteral("The stored session could not be removed")
                          : QStringLiteral("The session could not be stored; it lasts until the app closes"));
}

}  // namespace

AuthSessionSnapshot snapshotFromSession(const HostedAuthSession& session) {
  AuthSessionSnapshot snapshot;
  snapshot.accessToken = session.accessToken;
  snapshot.user.id = session.userId();
  snapshot.user.email = session.userEmail();
  snapshot.user.displayName = displayNameFromUserMetadata(session.userMetadata());
  return snapshot;
}

SupabaseAuthService::SupabaseAuthService(Platform platform, QObject* parent)
    : QObject(parent), platform_(platform) {}

SupabaseAuthService::~SupabaseAuthService() = default;

QVariant SupabaseAuthService::callbackSchemeOf(const QString& redirectTo) {
  const QString value =
      QUrlQuery(QUrl(redirectTo)).queryItemValue(QStringLiteral("native_redirect_to"), QUrl::FullyDecoded);
  if (value.isEmpty()) return QString(QLatin1String(""));
  // Strict parsing makes a malformed value invalid, where the default mode would try to repair it.
  const QUrl parsed(value, QUrl::StrictMode);
  if (!parsed.isValid()) return QVariant();
  return parsed.scheme();
}

// Both checks are needed: client_ is set before its initialisation is awaited, ready_ only after
// it succeeded. Thrown inside a coroutine, the error reaches whoever awaits the task.
SupabaseAuthClient& SupabaseAuthService::activeClient() const {
  if (!client_ || !ready_) throw StateError(QStringLiteral("The hosted-auth client is not initialised"));
  return *client_;
}

QCoro::Task<void> SupabaseAuthService::initialize(AppConfig config) {
  if (client_) co_return;
  if (!platform_.preferences) throw StateError(QString::fromLatin1("The hosted-auth service needs the preferences"));
  const LifeGuard::Watch watch = guard_.watch();
  // The client keeps a raw pointer to this storage. Replacing it on a retry is possible because
  // client_ is empty whenever this line is reached.
  desktopStorage_ =
      std::make_unique<DesktopAuthStorage>(config.supabaseUrl(), platform_.secureStore, *platform_.preferences);
  SupabaseAuthClient::Options options;
  options.storage = desktopStorage_.get();
  options.preferences = platform_.preferences;
  options.incomingLinks = platform_.incomingLinks;
  options.network = platform_.network;
  options.clock = platform_.clock;
  options.autoRefreshToken = true;
  options.detectSessionInLinks = true;
  options.timing = platform_.timing;
  client_ = std::make_unique<SupabaseAuthClient>(config.supabaseUrl(), config.supabaseAnonKey(), options);
  // Connected before the client initialises, so that what it reports while doing so is heard too.
  connect(client_.get(), &SupabaseAuthClient::authStateChanged, this, &SupabaseAuthService::onClientEvent);
  connect(client_.get(), &SupabaseAuthClient::authStateError, this, &SupabaseAuthService::onClientError);
  std::exception_ptr failure;
  try {
    co_await client_->initialize();
  } catch (...) {
    failure = std::current_exception();
  }
  // Checked before the failure is looked at: with the service gone, client_ must not be touched,
  // and the failure is dropped.
  if (!watch) co_return;
  if (failure) {
    // An empty client_ lets a later initialize start over instead of returning at its first line.
    client_.reset();
    std::rethrow_exception(failure);
  }
  ready_ = true;
}

std::optional<AuthSessionSnapshot> SupabaseAuthService::currentSession() const {
  if (!client_ || !ready_ || !client_->currentSession()) return std::nullopt;
  return snapshotFromSession(*client_->currentSession());
}

// The event is copied into the queued work, which may run after the signal has returned. The watch
// is tested when the work's turn comes, not when it is queued.
void SupabaseAuthService::onClientEvent(const AuthStateEvent& event) {
  const LifeGuard::Watch watch = guard_.watch();
  launch(events_.run<void>([this, watch, event] { return watch ? mapEvent(event) : nothing(); }),
         QString::fromLatin1(kTag));
}

// Errors share the chain with state changes, so they are emitted in the order the client reported
// them.
void SupabaseAuthService::onClientError(const AuthException& error) {
  const LifeGuard::Watch watch = guard_.watch();
  launch(events_.run<void>([this, watch, error] { return watch ? mapError(error) : nothing(); }),
         QString::fromLatin1(kTag));
}

// A session is stored; signedOut without one removes the entry; another event without a session
// leaves storage alone but still emits an empty state. A storage failure is only logged and does
// not hold back the signal.
QCoro::Task<void> SupabaseAuthService::mapEvent(AuthStateEvent event) {
  const LifeGuard::Watch watch = guard_.watch();
  const bool store = event.session.has_value();
  const bool remove = !store && event.event == AuthChangeEvent::signedOut;
  bool failed = false;
  if (desktopStorage_ && (store || remove)) {
    try {
      if (store) {
        // Counted before the wait, so a sign-out in progress sees the new session even while it is
        // still being written.
        ++storedSessions_;
        co_await desktopStorage_->persistSession(encodeJson(event.session->toJson()));
      } else {
        co_await desktopStorage_->removePersistedSession();
      }
    } catch (...) {
      failed = true;
    }
  }
  if (failed) logStorageFailure(remove);
  if (!watch) co_return;
  if (store) {
    emit authStateChanged(snapshotFromSession(*event.session));
  } else {
    emit authStateChanged(std::nullopt);
  }
}

QCoro::Task<void> SupabaseAuthService::mapError(AuthException error) {
  emit authStateError(error);
  co_return;
}

// Stores what the client holds now, not the caller's response, and does nothing if it holds no
// session. No watch is needed, as only locals are used after the wait.
QCoro::Task<void> SupabaseAuthService::persistDesktopSession() {
  if (!client_ || !client_->currentSession() || !desktopStorage_) co_return;
  bool failed = false;
  ++storedSessions_;
  try {
    co_await desktopStorage_->persistSession(encodeJson(client_->currentSession()->toJson()));
  } catch (...) {
    failed = true;
  }
  // Signed in all the same: only keeping the session across a restart failed.
  if (failed) logStorageFailure(false);
}

QCoro::Task<AuthSignInResult> SupabaseAuthService::signInWithPassword(std::optional<QString> captchaToken,
                                                                      QString email, QString password) {
  SupabaseAuthClient& client = activeClient();
  const LifeGuard::Watch watch = guard_.watch();
  const HostedAuthResponse response = co_await client.signInWithPassword(email, password, captchaToken);
  AuthSignInResult result;
  if (response.session) result.session = snapshotFromSession(*response.session);
  // The caller still gets its answer when the service has gone; only the storing is skipped.
  if (!watch) co_return result;
  co_await persistDesktopSession();
  co_return result;
}

QCoro::Task<AuthSignUpResult> SupabaseAuthService::signUp(std::optional<QString> captchaToken, QString email,
                                                          Json metadata, QString password) {
  SupabaseAuthClient& client = activeClient();
  const LifeGuard::Watch watch = guard_.watch();
  const HostedAuthResponse response = co_await client.signUp(email, password, metadata, captchaToken);
  AuthSignUpResult result;
  // A sign-up can succeed without a session, for instance while the e-mail address awaits
  // confirmation.
  if (response.session) result.session = snapshotFromSession(*response.session);
  if (!watch) co_return result;
  co_await persistDesktopSession();
  co_return result;
}

QCoro::Task<std::optional<AuthSessionSnapshot>> SupabaseAuthService::refreshSession() {
  SupabaseAuthClient& client = activeClient();
  const LifeGuard::Watch watch = guard_.watch();
  const HostedAuthResponse response = co_await client.refreshSession();
  std::optional<AuthSessionSnapshot> snapshot;
  if (response.session) snapshot = snapshotFromSession(*response.session);
  if (!watch) co_return snapshot;
  co_await persistDesktopSession();
  co_return snapshot;
}

QCoro::Task<bool> SupabaseAuthService::signInWithOAuth(QuickLoginProvider provider, QString redirectTo) {
  // Called only for its check, so that an uninitialised service throws before anything is
  // registered with the host.
  activeClient();
  if (!platform_.channels) throw MissingPluginException(kDesktopAppsChannel, kRegisterOAuthCallback);
  const LifeGuard::Watch watch = guard_.watch();
  const MethodChannel channel(*platform_.channels, kDesktopAppsChannel);
  // Registered before the browser opens, so the host knows the scheme by the time the sign-in page
  // redirects to it.
  const QVariant registered =
      co_await channel.invoke(kRegisterOAuthCallback, schemeArgument(callbackSchemeOf(redirectTo)));
  if (!watch || !isExactlyTrue(registered)) co_return false;
  const QUrl url = activeClient().getOAuthSignInUrl(quickLoginProviderId(provider), redirectTo, scopesFor(provider));
  co_return platform_.urlLauncher && platform_.urlLauncher->openExternal(url);
}

QCoro::Task<void> SupabaseAuthService::signOut() {
  SupabaseAuthClient& client = activeClient();
  const LifeGuard::Watch watch = guard_.watch();
  // If this is 3 and a sign-in during the wait raises the count to 4, the stored entry is left in
  // place. Attempts count even when the write fails.
  const quint64 storedBefore = storedSessions_;
  co_await client.signOut();
  if (!watch || !desktopStorage_) co_return;
  // A sign-in made while the revocation ran has stored its own session: keep it.
  if (storedSessions_ != storedBefore) co_return;
  // Unlike in mapEvent, a failed removal is not caught here and reaches the caller.
  co_await desktopStorage_->removePersistedSession();
}

}  // namespace vorlix
