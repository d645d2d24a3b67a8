/*
 * Keeps the set of hidden keys for the current API address, user and organization. A change of
 * that scope empties the set and starts a load, which adds the saved keys first and the server's
 * after them; refresh() loads again on top of what is there. The generation number and the scope
 * key let work that resumes after a wait notice that it is out of date. hide() adds keys and saves
 * the whole set, while load() writes nothing to preferences.
 */
#include "app/core/reports/reported_content_controller.h"

#include <QPointer>

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "app/core/crypto.h"
#include "app/core/diagnostics.h"
#include "app/core/json/json.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/platform/system/app_lifecycle.h"
#include "app/platform/system/preferences.h"

namespace vorlix {
namespace {

constexpr char kTag[] = "[content_report]";
const QString kPreferencePrefix = QStringLiteral("reported_content.");
const QString kLoadCacheFailed = QStringLiteral("load cache: ");
const QString kSyncFailed = QStringLiteral("sync failed: ");
const QString kNotPersisted = QStringLiteral("hidden content was not persisted");
const QString kSaveFailed = QStringLiteral("save hidden content: ");

// The exception's class name without its namespace ("ApiRequestException").
QString typeName(const std::exception& error) {
  // For "vorlix::ApiRequestException" the last "::" is at 6, so the text from 8 on is returned. If
  // demangling fails, the raw name is used.
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled);
  const qsizetype scope = name.lastIndexOf(QLatin1String("::"));
  return scope >= 0 ? name.mid(scope + 2) : name;
}

SharedFuture<void> completedFuture() {
  SharedPromise<void> promise;
  promise.complete();
  return promise.future();
}

Json nullableText(const std::optional<QString>& text) {
  return text ? jsonString(*text) : Json(nullptr);
}

// One write of the whole set; it reports trouble and never fails its caller.
QCoro::Task<void> writeHiddenKeys(Preferences* preferences, QString key, QStringList keys) {
  try {
    if (!preferences->setStringList(key, keys)) debugLog(kTag, kNotPersisted);
  } catch (const std::logic_error&) {
    // std::logic_error derives from std::exception, so it must be caught first. Programming errors
    // go on to the caller, while other exceptions are only logged.
    throw;
  } catch (const std::exception& error) {
    debugLog(kTag, kSaveFailed + typeName(error));
  }
  // There is no co_await above, so this statement is what makes the function a coroutine.
  co_return;
}

}  // namespace

ReportedContentController::ReportedContentController(AuthSessionController& auth,
                                                     Preferences& preferences, Loader loadRemote,
                                                     AppLifecycle* lifecycle, QObject* parent)
    : QObject(parent),
      auth_(&auth),
      apiBaseUrl_(auth.config().apiBaseUrl()),
      preferences_(&preferences),
      loadRemote_(std::move(loadRemote)),
      ready_(completedFuture()) {
  if (loadRemote_ && lifecycle) {
    lifecycle_ = lifecycle;
    connect(lifecycle, &AppLifecycle::resumed, this, [this] { refresh(); });
  }
  connect(&auth, &AuthSessionController::changed, this, &ReportedContentController::scopeChanged);
  scopeChanged();
}

ReportedContentController::~ReportedContentController() { dispose(); }

QString ReportedContentController::preferenceKey(const QString& scopeKey) {
  return kPreferencePrefix + scopeKey;
}

QString ReportedContentController::scopeKeyFor(const QUrl& apiBaseUrl,
                                               const std::optional<QString>& userId,
                                               const std::optional<QString>& organizationId) {
  // The array keeps the parts apart, and null differs from any text, so a missing user cannot
  // share a key with a user id of "null".
  Json identity = Json::array();
  identity.push_back(jsonString(apiBaseUrl.toString()));
  identity.push_back(nullableText(userId));
  identity.push_back(nullableText(organizationId));
  return sha256Hex(encodeJsonUtf8(identity));
}

void ReportedContentController::scopeChanged() {
  if (disposed_) return;
  const QString key = scopeKeyFor(apiBaseUrl_, auth_->userId(), auth_->effectiveOrgId());
  // A notification that leaves the scope as it was keeps the set and any running load.
  if (hasScope_ && key == scopeKey_) return;
  hasScope_ = true;
  scopeKey_ = key;
  hidden_.clear();
  order_.clear();
  remoteLoaded_ = false;
  ++generation_;
  // Must come before startLoad(): a QCoro task runs at once up to its first real wait, so load()
  // may already have finished and cleared this flag when the call returns.
  loading_ = true;
  ready_ = startLoad();
  notify();
}

SharedFuture<void> ReportedContentController::refresh() {
  if (disposed_ || !loadRemote_ || !auth_->userId() || loading_) return ready_;
  loading_ = true;
  // Known keys stay in the set, but isHidden() answers true for everything until this load
  // succeeds.
  remoteLoaded_ = false;
  ++generation_;
  ready_ = startLoad();
  notify();
  return ready_;
}

SharedFuture<void> ReportedContentController::startLoad() {
  return SharedFuture<void>::start(load(scopeKey_, generation_));
}

QCoro::Task<void> ReportedContentController::load(QString scope, int generation) {
  QPointer<ReportedContentController> self(this);
  try {
    if (const auto cached = preferences_->getStringList(preferenceKey(scope))) addKeys(*cached);
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception& error) {
    debugLog(kTag, kLoadCacheFailed + typeName(error));
  }
  if (!isCurrent(generation)) co_return;

  if (loadRemote_ && auth_->userId()) {
    QStringList keys;
    bool loaded = false;
    QString failure;
    try {
      keys = co_await loadRemote_();
      loaded = true;
    } catch (const std::logic_error&) {
      throw;
    } catch (const std::exception& error) {
      failure = typeName(error);
    }
    if (!failure.isNull()) debugLog(kTag, kSyncFailed + failure);
    // The controller may be gone after the wait, so `self` is tested before any member is touched.
    if (!self || !isCurrent(generation)) co_return;
    if (loaded) {
      addKeys(keys);
      remoteLoaded_ = true;
    }
    // After a failure remoteLoaded_ stays false and isHidden() goes on answering true; clearing
    // loading_ lets refresh() try again.
    loading_ = false;
    notify();
    co_return;
  }

  // Without a loader or a user there is no server list to wait for, so the saved keys count as
  // complete.
  remoteLoaded_ = true;
  loading_ = false;
  notify();
}

bool ReportedContentController::isHidden(const QStringList& keys) const {
  return !remoteLoaded_ || isKnownHidden(keys);
}

bool ReportedContentController::isKnownHidden(const QStringList& keys) const {
  for (const QString& key : keys) {
    if (hidden_.contains(key)) return true;
  }
  return false;
}

QCoro::Task<void> ReportedContentController::hide(QStringList keys) {
  QPointer<ReportedContentController> self(this);
  const QString scope = scopeKey_;
  // A copy, since a refresh during the wait replaces ready_.
  const SharedFuture<void> running = ready_;
  co_await running.wait();
  // Keys chosen under one account must not enter the set of another.
  if (!self || disposed_ || scopeKey_ != scope) co_return;
  addKeys(keys);
  notify();

  Preferences* preferences = preferences_;
  const QString key = preferenceKey(scope);
  // Copied because a scope change can empty order_ before the write runs.
  const QStringList snapshot = order_;
  std::function<QCoro::Task<void>()> write = [preferences, key, snapshot]() {
    return writeHiddenKeys(preferences, key, snapshot);
  };
  co_await saveChain_.run<void>(std::move(write));
}

void ReportedContentController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (lifecycle_) disconnect(lifecycle_, nullptr, this, nullptr);
  if (auth_) disconnect(auth_, nullptr, this, nullptr);
}

// hidden_ answers lookups and order_ keeps the sequence that is saved, so both must hold the same
// keys.
void ReportedContentController::addKeys(const QStringList& keys) {
  for (const QString& key : keys) {
    if (hidden_.contains(key)) continue;
    hidden_.insert(key);
    order_.append(key);
  }
}

void ReportedContentController::notify() {
  if (!disposed_) emit changed();
}

}  // namespace vorlix
