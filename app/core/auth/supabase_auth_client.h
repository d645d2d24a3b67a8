#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "app/core/async/single_flight.h"
#include "app/core/json/json.h"

class QNetworkAccessManager;

namespace vorlix {

class Clock;
class IncomingLinks;
class Preferences;

// A failure reported by the hosted-auth service, or the network under it. The message is the
// service's own text; the sign-in pages show it as it is.
class AuthException : public std::runtime_error {
 public:
  explicit AuthException(const QString& message = QString(), std::optional<int> statusCode = std::nullopt,
                         QString code = QString())
      : std::runtime_error(message.toStdString()),
        message_(message),
        statusCode_(statusCode),
        code_(std::move(code)) {}

  const QString& message() const { return message_; }
  // The HTTP status of the service's reply; none when no reply arrived.
  std::optional<int> statusCode() const { return statusCode_; }
  // The service's machine-readable code ("invalid_credentials", "access_denied"), if any.
  const QString& code() const { return code_; }
  // No reply, or the service failed on its side: the same call may work later.
  bool isRetryable() const { return !statusCode_ || *statusCode_ >= 500; }

 private:
  QString message_;
  std::optional<int> statusCode_;
  QString code_;
};

// The signed-in hosted-auth session, in the service's own JSON form.
struct HostedAuthSession {
  QString accessToken;
  qint64 expiresIn = 0;
  std::optional<qint64> expiresAt;  // seconds since the epoch
  QString refreshToken;
  QString tokenType;
  std::optional<QString> providerToken;
  std::optional<QString> providerRefreshToken;
  Json user = Json::object();  // the service's user object ("id", "email", "user_metadata", ...)

  QString userId() const;
  std::optional<QString> userEmail() const;
  const Json& userMetadata() const;

  // {"access_token", "expires_in", "expires_at", "refresh_token", "token_type",
  //  "provider_token", "provider_refresh_token", "user"}.
  Json toJson() const;
  // A reply or a stored session; nothing when it has no access token or no user id.
  // `nowSeconds` fills "expires_at" from "expires_in" when the service sent none.
  static std::optional<HostedAuthSession> fromJson(const Json& json, std::optional<qint64> nowSeconds);
};

// What a sign-in or sign-up answered: a session, or only the user (sign-up awaiting e-mail
// confirmation).
struct HostedAuthResponse {
  std::optional<HostedAuthSession> session;
  Json user = Json::object();
};

enum class AuthChangeEvent { initialSession, signedIn, signedOut, tokenRefreshed, userUpdated };

struct AuthStateEvent {
  AuthChangeEvent event = AuthChangeEvent::initialSession;
  std::optional<HostedAuthSession> session;
};

// Where the client keeps its session between runs. Each operation completes when it has run.
class HostedAuthStorage {
 public:
  virtual ~HostedAuthStorage() = default;
  virtual QCoro::Task<void> initialize() = 0;
  virtual QCoro::Task<bool> hasAccessToken() = 0;
  // The whole stored session text (its JSON), despite the name.
  virtual QCoro::Task<std::optional<QString>> accessToken() = 0;
  virtual QCoro::Task<void> persistSession(QString sessionText) = 0;
  virtual QCoro::Task<void> removePersistedSession() = 0;
};

// The client's own storage: the session text in the preferences under
// "sb-<first label of the service host>-auth-token". Plain text, so only used to find sessions
// an older build left there.
class PreferencesAuthStorage final : public HostedAuthStorage {
 public:
  PreferencesAuthStorage(const QString& serviceUrl, Preferences& preferences);

  static QString storageKeyFor(const QString& serviceUrl);
  const QString& storageKey() const { return key_; }

  QCoro::Task<void> initialize() override;
  QCoro::Task<bool> hasAccessToken() override;
  QCoro::Task<std::optional<QString>> accessToken() override;
  QCoro::Task<void> persistSession(QString sessionText) override;
  QCoro::Task<void> removePersistedSession() override;

 private:
  Preferences* preferences_;
  QString key_;
};

// A client for the hosted-auth service's REST API (Supabase Auth): password sign-in and sign-up,
// browser sign-in with PKCE, code exchange, refresh before expiry, sign-out, and sign-in links
// handed to the app from outside. All calls come from the UI thread.
class SupabaseAuthClient : public QObject {
  Q_OBJECT
 public:
  struct Timing {
    // The session is refreshed once it expires within refreshMargin; checked every tick.
    std::chrono::milliseconds autoRefreshTick = std::chrono::seconds(10);
    std::chrono::milliseconds refreshMargin = std::chrono::seconds(30);
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(30);
  };

  struct Options {
    // Where the session is kept between runs; the client's preference storage when null.
    HostedAuthStorage* storage = nullptr;
    Preferences* preferences = nullptr;  // required: the PKCE verifier waits here
    IncomingLinks* incomingLinks = nullptr;
    QNetworkAccessManager* network = nullptr;  // the client makes its own when null
    const Clock* clock = nullptr;              // the system clock when null
    bool autoRefreshToken = true;
    bool detectSessionInLinks = true;
    Timing timing;
  };

  SupabaseAuthClient(QString serviceUrl, QString anonKey, Options options, QObject* parent = nullptr);
  ~SupabaseAuthClient() override;

  // Prepares the storage, restores the stored session (an unreadable one is dropped), announces
  // it with an initial-session event and starts refreshing and watching incoming links.
  QCoro::Task<void> initialize();
  bool isInitialized() const { return initialized_; }

  const std::optional<HostedAuthSession>& currentSession() const { return session_; }

  QCoro::Task<HostedAuthResponse> signInWithPassword(QString email, QString password,
                                                     std::optional<QString> captchaToken);
  QCoro::Task<HostedAuthResponse> signUp(QString email, QString password, Json data,
                                         std::optional<QString> captchaToken);
  // One refresh at a time: concurrent callers share it (refresh tokens are spent on use).
  QCoro::Task<HostedAuthResponse> refreshSession();
  QCoro::Task<HostedAuthResponse> exchangeCodeForSession(QString authCode);
  // Ends the session here at once, then revokes it at the service. A revoke that fails for
  // another reason than the session being gone already is passed on.
  QCoro::Task<void> signOut();

  // The browser sign-in page for a provider. Keeps a new PKCE verifier in the preferences for
  // the code exchange that follows the callback, and binds the sign-in to a new "state" value
  // that the callback URL (the app's own return address inside `redirectTo`) carries back.
  QUrl getOAuthSignInUrl(const QString& provider, const QString& redirectTo, const QString& scopes = {});
  bool hasPendingCodeVerifier() const;
  QString codeVerifierKey() const;

  // Whether a link looks like a sign-in callback: its query or fragment holds "access_token",
  // "code", "error", "error_code" or "error_description".
  static bool isAuthCallback(const QUrl& link);
  // Completes a sign-in from a callback link. Only a callback carrying the state of the sign-in
  // that waits is taken (a code, or an error shown as a fixed text); any other link, and links
  // carrying tokens, change nothing (any web page can open the app's URL scheme).
  QCoro::Task<void> handleIncomingLink(QString link);

  const QString& serviceUrl() const { return serviceUrl_; }

 signals:
  void authStateChanged(const vorlix::AuthStateEvent& event);
  void authStateError(const vorlix::AuthException& error);

 private:
  QCoro::Task<Json> request(QByteArray method, QString pathAndQuery, Json body, QString bearer);
  QCoro::Task<HostedAuthResponse> refreshWith(QString refreshToken);
  QCoro::Task<void> restoreSession();
  QCoro::Task<void> saveSession(HostedAuthSession session, AuthChangeEvent event);
  QCoro::Task<void> dropSession();
  QCoro::Task<void> persist(std::optional<HostedAuthSession> session);
  void onRefreshTick();
  QCoro::Task<void> autoRefresh();
  void startWatchingLinks();
  void onLinkReceived(const QString& link);
  std::optional<QString> takeCodeVerifier();
  void clearCodeVerifier();
  QString signInStateKey() const;
  std::optional<QString> pendingSignInState() const;
  qint64 nowSeconds() const;
  bool expiresSoon(const HostedAuthSession& session) const;
  HostedAuthResponse responseFrom(const Json& reply) const;

  QString serviceUrl_;
  QString anonKey_;
  Options options_;
  std::unique_ptr<HostedAuthStorage> ownStorage_;
  HostedAuthStorage* storage_ = nullptr;
  QNetworkAccessManager* network_ = nullptr;
  std::optional<HostedAuthSession> session_;
  SingleFlightSlot<HostedAuthResponse> refreshFlight_;
  QTimer refreshTimer_;
  bool initialized_ = false;
  bool watchingLinks_ = false;
  bool autoRefreshing_ = false;
  std::optional<QString> pendingVerifier_;  // also kept here in case the preferences refuse it
  std::optional<QString> pendingState_;     // likewise
};

}  // namespace vorlix
