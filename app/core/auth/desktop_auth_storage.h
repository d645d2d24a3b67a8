#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "app/core/async/launch.h"
#include "app/core/async/serial_chain.h"
#include "app/core/auth/supabase_auth_client.h"

namespace vorlix {

class Preferences;
class SecureStore;

// The desktop's place for the signed-in session: one keyring entry per hosted-auth URL text.
// Writes and deletes run strictly in the order they were issued and every read waits for
// them. A session an older build left in the preferences is moved into the keyring.
//
// Without a keyring the session is kept in memory for this run only; it is never written to a
// plain file. A keyring that stopped answering is still asked to delete the entry on removal.
class DesktopAuthStorage final : public HostedAuthStorage {
 public:
  // `secureStore` null: this machine has no keyring.
  DesktopAuthStorage(const QString& supabaseUrl, SecureStore* secureStore, Preferences& preferences);
  ~DesktopAuthStorage() override;

  // "vorlix.auth." + the lower-case hexadecimal SHA-256 of the URL text's UTF-8 bytes.
  static QString storageKeyFor(const QString& supabaseUrl);
  const QString& storageKey() const { return storageKey_; }
  // False once the keyring was found missing.
  bool isPersistent() const { return !memoryOnly_; }

  QCoro::Task<void> initialize() override;
  QCoro::Task<bool> hasAccessToken() override;
  QCoro::Task<std::optional<QString>> accessToken() override;
  QCoro::Task<void> persistSession(QString sessionText) override;
  QCoro::Task<void> removePersistedSession() override;

 private:
  // Queues the operation behind every earlier one; the caller sees its own failure only.
  QCoro::Task<void> writeInOrder(std::function<QCoro::Task<void>()> operation);
  QCoro::Task<void> writeAndClearLegacy(QString sessionText);
  QCoro::Task<void> deleteAndClearLegacy();
  QCoro::Task<std::optional<QString>> readSecure();
  QCoro::Task<void> writeSecure(QString sessionText);
  QCoro::Task<void> deleteSecure();
  void deleteLegacy();
  void keepInMemory();

  SecureStore* secureStore_;
  QString storageKey_;
  PreferencesAuthStorage legacyStore_;
  Preferences* preferences_;
  SerialChain writeChain_;
  bool memoryOnly_ = false;
  // A keyring write ended without an answer: the entry may land there later.
  bool unansweredWrite_ = false;
  std::optional<QString> memorySession_;
  LifeGuard guard_;
};

}  // namespace vorlix
