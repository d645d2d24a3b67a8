/*
 * Keeps the session text in the keyring and falls back to a memory copy once the keyring is absent
 * or reports itself unavailable. Writes and deletes pass through writeInOrder, and the public
 * reads wait for that chain to go idle before calling readSecure. The switch to memory is one-way
 * and shared by the read, write and delete paths. Since the object may be destroyed while a
 * coroutine is suspended, each one takes a watch first and tests it before touching members again.
 */
#include "app/core/auth/desktop_auth_storage.h"

#include "app/core/crypto.h"
#include "app/core/diagnostics.h"
#include "app/platform/system/preferences.h"
#include "app/platform/system/secure_store.h"

namespace vorlix {
namespace {

constexpr char kTag[] = "[auth]";

QCoro::Task<void> nothing() { co_return; }

}  // namespace

DesktopAuthStorage::DesktopAuthStorage(const QString& supabaseUrl, SecureStore* secureStore,
                                       Preferences& preferences)
    : secureStore_(secureStore),
      storageKey_(storageKeyFor(supabaseUrl)),
      legacyStore_(supabaseUrl, preferences),
      preferences_(&preferences) {
  if (!secureStore_) keepInMemory();
}

DesktopAuthStorage::~DesktopAuthStorage() = default;

QString DesktopAuthStorage::storageKeyFor(const QString& supabaseUrl) {
  return QStringLiteral("vorlix.auth.") + sha256Hex(supabaseUrl);
}

// Nothing resets the flag, so a keyring that recovers is not read or written again by this object,
// and the message is logged once.
void DesktopAuthStorage::keepInMemory() {
  if (memoryOnly_) return;
  memoryOnly_ = true;
  debugLog(kTag, QStringLiteral("No keyring is available: sign-in will not persist after the app closes"));
}

// A failed removal is only logged; the next initialize that finds a session in the keyring tries
// again.
void DesktopAuthStorage::deleteLegacy() {
  const QString& key = legacyStore_.storageKey();
  if (preferences_->contains(key) && !preferences_->remove(key)) {
    debugLog(kTag, QStringLiteral("The old session entry could not be removed from the preferences"));
  }
}

QCoro::Task<std::optional<QString>> DesktopAuthStorage::readSecure() {
  if (memoryOnly_) co_return memorySession_;
  const LifeGuard::Watch watch = guard_.watch();
  std::optional<QString> value;
  bool unavailable = false;
  try {
    value = co_await secureStore_->read(storageKey_);
  } catch (const SecureStoreException& e) {
    // Only `unavailable` leads to the memory copy; other failures reach the caller and leave the
    // storage mode unchanged.
    if (e.kind() != SecureStoreException::Kind::unavailable) throw;
    unavailable = true;
  }
  // The result is already in a local, so it can be returned without touching a member.
  if (!watch) co_return value;
  if (unavailable) {
    keepInMemory();
    co_return memorySession_;
  }
  co_return value;
}

QCoro::Task<void> DesktopAuthStorage::writeSecure(QString sessionText) {
  if (memoryOnly_) {
    memorySession_ = sessionText;
    co_return;
  }
  const LifeGuard::Watch watch = guard_.watch();
  bool unavailable = false;
  try {
    co_await secureStore_->write(storageKey_, sessionText);
  } catch (const SecureStoreException& e) {
    if (e.kind() != SecureStoreException::Kind::unavailable) throw;
    unavailable = true;
  }
  if (!watch || !unavailable) co_return;
  keepInMemory();
  // Set only here, so that a later deleteSecure knows the keyring may still receive this text.
  unansweredWrite_ = true;
  memorySession_ = sessionText;
}

QCoro::Task<void> DesktopAuthStorage::deleteSecure() {
  if (memoryOnly_) {
    // Cleared before the keyring is asked, so the session is gone from memory even if the delete
    // below fails.
    memorySession_.reset();
    if (!secureStore_) co_return;
    // A keyring that stopped answering may still carry out a write it was sent: the entry is
    // deleted there too, as far as it answers. When such a write is outstanding, a failed
    // delete is the caller's, who keeps the removal pending for the next start.
    const LifeGuard::Watch watch = guard_.watch();
    std::exception_ptr failure;
    try {
      co_await secureStore_->remove(storageKey_);
    } catch (const SecureStoreException&) {
      failure = std::current_exception();
    }
    if (!watch) co_return;
    if (!failure) {
      unansweredWrite_ = false;
    } else if (unansweredWrite_) {
      // For example, a write ends `unavailable` and sets the flag: a failing delete then throws,
      // and deleteAndClearLegacy stops before the old entry. Once a delete succeeds the flag is
      // cleared, and later failures are swallowed.
      std::rethrow_exception(failure);
    }
    co_return;
  }
  const LifeGuard::Watch watch = guard_.watch();
  bool unavailable = false;
  try {
    co_await secureStore_->remove(storageKey_);
  } catch (const SecureStoreException& e) {
    if (e.kind() != SecureStoreException::Kind::unavailable) throw;
    unavailable = true;
  }
  if (!watch || !unavailable) co_return;
  keepInMemory();
  memorySession_.reset();
}

QCoro::Task<void> DesktopAuthStorage::writeInOrder(std::function<QCoro::Task<void>()> operation) {
  // The chain swallows each failure for the ones behind it; the caller gets its own.
  return writeChain_.run<void>(std::move(operation));
}

QCoro::Task<void> DesktopAuthStorage::writeAndClearLegacy(QString sessionText) {
  const LifeGuard::Watch watch = guard_.watch();
  // The write comes first: if it throws, the old preferences entry stays and the session can still
  // be moved at a later start.
  co_await writeSecure(sessionText);
  if (watch) deleteLegacy();
}

QCoro::Task<void> DesktopAuthStorage::deleteAndClearLegacy() {
  const LifeGuard::Watch watch = guard_.watch();
  co_await deleteSecure();
  if (watch) deleteLegacy();
}

QCoro::Task<void> DesktopAuthStorage::initialize() {
  const LifeGuard::Watch watch = guard_.watch();
  co_await legacyStore_.initialize();
  if (!watch) co_return;
  co_await writeChain_.idle();
  if (!watch) co_return;
  const std::optional<QString> secure = co_await readSecure();
  if (!watch) co_return;
  // An empty keyring value counts as no session, so the old entry is still considered.
  if (secure && !secure->isEmpty()) {
    // The keyring's session wins; the old entry is not even read.
    deleteLegacy();
    co_return;
  }
  const std::optional<QString> legacy = co_await legacyStore_.accessToken();
  if (!watch || !legacy || legacy->isEmpty()) co_return;
  // Goes through the chain like any other write, and also removes the old entry once the write has
  // succeeded.
  co_await persistSession(*legacy);
  if (watch) debugLog(kTag, QStringLiteral("Moved the stored session out of the preferences"));
}

QCoro::Task<std::optional<QString>> DesktopAuthStorage::accessToken() {
  const LifeGuard::Watch watch = guard_.watch();
  co_await writeChain_.idle();
  if (!watch) co_return std::nullopt;
  co_return co_await readSecure();
}

QCoro::Task<bool> DesktopAuthStorage::hasAccessToken() {
  const std::optional<QString> session = co_await accessToken();
  co_return session.has_value();
}

QCoro::Task<void> DesktopAuthStorage::persistSession(QString sessionText) {
  const LifeGuard::Watch watch = guard_.watch();
  // The watch is tested when the operation's turn comes, not when it is queued, because the
  // storage may be gone by then; `nothing` then stands in as a task that does no work. The text is
  // captured by copy to last through the wait.
  return writeInOrder([this, watch, sessionText] { return watch ? writeAndClearLegacy(sessionText) : nothing(); });
}

QCoro::Task<void> DesktopAuthStorage::removePersistedSession() {
  const LifeGuard::Watch watch = guard_.watch();
  return writeInOrder([this, watch] { return watch ? deleteAndClearLegacy() : nothing(); });
}

}  // namespace vorlix
