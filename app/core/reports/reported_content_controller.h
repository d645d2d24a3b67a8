#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "app/core/async/serial_chain.h"
#include "app/core/async/shared_future.h"
#include "app/platform/system/app_lifecycle.h"

namespace vorlix {

class AuthSessionController;
class Preferences;

// The hide keys of the signed-in account in its organisation, for the API base URL in use:
// what it reported from this device (kept in the preferences) and, once loaded, what the
// server lists for every device. Until the server's list has been merged (or after it failed),
// every reportable item counts as hidden: `isHidden` is true whatever the keys.
//
// Each (API base URL, user, organisation) is its own scope with its own set and cache entry.
// A change of scope starts over with that scope's cache and server list; keys are never
// removed from a scope.
class ReportedContentController : public QObject {
  Q_OBJECT

 public:
  using Loader = std::function<QCoro::Task<QStringList>()>;

  // Follows the user and organisation of `auth`, for the API base URL of its configuration.
  // `auth` and `preferences` must outlive the controller. Without `loadRemote` only the cache
  // is used; `lifecycle` (when given with a loader) reloads the list on every resume. The
  // first load starts at once.
  ReportedContentController(AuthSessionController& auth, Preferences& preferences,
                            Loader loadRemote = nullptr, AppLifecycle* lifecycle = nullptr,
                            QObject* parent = nullptr);
  ~ReportedContentController() override;

  // Lower-case hex SHA-256 of the compact JSON array [API base URL, user id, organisation id].
  const QString& scopeKey() const { return scopeKey_; }
  // The server list of this scope is merged, or there is nothing to load.
  bool remoteLoaded() const { return remoteLoaded_; }
  // The current load; completes when it ended, whatever the outcome.
  SharedFuture<void> ready() const { return ready_; }
  bool isLoading() const { return loading_; }
  bool isDisposed() const { return disposed_; }

  // Reloads the server list (keeping the keys known). Returns the running load instead when
  // one runs, and `ready` unchanged when disposed, without a loader or signed out.
  SharedFuture<void> refresh();

  // True while the server list is not loaded; else whether any key is hidden.
  bool isHidden(const QStringList& keys) const;
  // Whether any key is hidden, whatever the load state.
  bool isKnownHidden(const QStringList& keys) const;

  // Waits for the running load, adds the keys and persists the whole set. Keys are dropped
  // when the scope changed meanwhile. Never fails.
  QCoro::Task<void> hide(QStringList keys);

  // Stops listening to the session and the lifecycle; later results are ignored.
  void dispose();

  // The preference holding a scope's keys.
  static QString preferenceKey(const QString& scopeKey);
  static QString scopeKeyFor(const QUrl& apiBaseUrl, const std::optional<QString>& userId,
                             const std::optional<QString>& organizationId);

  // The hidden set in the order keys were first added (for the cache and for tests).
  QStringList hiddenKeys() const { return order_; }

 signals:
  void changed();

 private slots:
  void scopeChanged();

 private:
  SharedFuture<void> startLoad();
  QCoro::Task<void> load(QString scope, int generation);
  bool isCurrent(int generation) const { return !disposed_ && generation_ == generation; }
  void addKeys(const QStringList& keys);
  void notify();

  QPointer<AuthSessionController> auth_;
  QUrl apiBaseUrl_;
  Preferences* preferences_;
  Loader loadRemote_;
  QPointer<AppLifecycle> lifecycle_;

  QString scopeKey_;
  bool hasScope_ = false;
  bool remoteLoaded_ = false;
  SharedFuture<void> ready_;
  QSet<QString> hidden_;
  QStringList order_;
  int generation_ = 0;
  bool loading_ = false;
  bool disposed_ = false;
  SerialChain saveChain_;
};

}  // namespace vorlix
