#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "app/core/async/launch.h"
#include "app/core/async/serial_chain.h"
#include "app/core/auth/auth_session.h"
#include "app/core/config.h"
#include "app/core/auth/desktop_auth_storage.h"
#include "app/core/auth/supabase_auth_client.h"

class QNetworkAccessManager;

namespace vorlix {

class Clock;
class IncomingLinks;
class MethodChannelRegistry;
class Preferences;
class SecureStore;
class UrlLauncher;

// The app's one contact with the hosted-auth service: a few operations that answer with the
// session records, and the signed-in session kept in the keyring through DesktopAuthStorage.
// Owned and used by the session controller only.
class SupabaseAuthService : public QObject {
  Q_OBJECT
 public:
  // What the service needs of the platform; all outlive it.
  struct Platform {
    SecureStore* secureStore = nullptr;  // null: no keyring (the session lives in memory)
    Preferences* preferences = nullptr;  // required
    IncomingLinks* incomingLinks = nullptr;
    MethodChannelRegistry* channels = nullptr;
    UrlLauncher* urlLauncher = nullptr;
    QNetworkAccessManager* network = nullptr;
    const Clock* clock = nullptr;
    SupabaseAuthClient::Timing timing;
  };

  explicit SupabaseAuthService(Platform platform, QObject* parent = nullptr);
  ~SupabaseAuthService() override;

  // Makes the storage and the client for the configuration's hosted-auth URL and key, restores
  // the stored session and starts watching sign-in links. Failures are passed on.
  QCoro::Task<void> initialize(AppConfig config);

  std::optional<AuthSessionSnapshot> currentSession() const;

  // Each answers with the records; service failures (AuthException) are passed on before
  // anything is stored. Before initialize they throw StateError.
  QCoro::Task<AuthSignInResult> signInWithPassword(std::optional<QString> captchaToken, QString email,
                                                   QString password);
  QCoro::Task<AuthSignUpResult> signUp(std::optional<QString> captchaToken, QString email, Json metadata,
                                       QString password);
  QCoro::Task<std::optional<AuthSessionSnapshot>> refreshSession();
  // Registers the callback scheme with the host, then opens the provider's page in the
  // browser. False, with nothing opened, unless the host confirms with exactly true.
  QCoro::Task<bool> signInWithOAuth(QuickLoginProvider provider, QString redirectTo);
  QCoro::Task<void> signOut();

  SupabaseAuthClient* client() const { return client_.get(); }
  DesktopAuthStorage* desktopStorage() const { return desktopStorage_.get(); }

  // The scheme the browser sign-in returns to: that of the "native_redirect_to" URL inside
  // `redirectTo` ("" when absent); a null QVariant when that value is no URL at all.
  static QVariant callbackSchemeOf(const QString& redirectTo);

 signals:
  // Every auth-state change of the client, in order, each only after its session was stored.
  void authStateChanged(const std::optional<vorlix::AuthSessionSnapshot>& session);
  // Failures the client reports on its own (a failed callback, a refused refresh).
  void authStateError(const vorlix::AuthException& error);

 private:
  SupabaseAuthClient& activeClient() const;
  void onClientEvent(const AuthStateEvent& event);
  void onClientError(const AuthException& error);
  QCoro::Task<void> mapEvent(AuthStateEvent event);
  QCoro::Task<void> mapError(AuthException error);
  QCoro::Task<void> persistDesktopSession();

  Platform platform_;
  // Declared before the client, which uses it, so the client goes first.
  std::unique_ptr<DesktopAuthStorage> desktopStorage_;
  std::unique_ptr<SupabaseAuthClient> client_;
  bool ready_ = false;  // the client finished initialising
  SerialChain events_;
  LifeGuard guard_;
  // Counts sessions stored; a sign-out removes the stored entry only if none was stored since
  // it began (a sign-in during the revocation keeps its entry).
  quint64 storedSessions_ = 0;
};

// The snapshot of a hosted-auth session: its token, and its user's id, e-mail and display name.
AuthSessionSnapshot snapshotFromSession(const HostedAuthSession& session);

}  // namespace vorlix
