#pragma once

#include <chrono>

#include "app/platform/system/secure_store.h"

namespace QKeychain {
class Job;
}

namespace vorlix {

// SecureStore over QtKeychain (libsecret / Secret Service on Linux, the credential store on
// Windows). The plain-text fallback of QtKeychain stays off: with no keyring every call fails.
class KeychainSecureStore final : public SecureStore {
 public:
  // The service name groups the app's entries in the keyring; tests pass their own.
  explicit KeychainSecureStore(QString service = defaultService(),
                               std::chrono::milliseconds timeout = std::chrono::seconds(30));

  static QString defaultService();
  const QString& service() const { return service_; }

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;

 private:
  struct Outcome;
  // Starts the job once its completion is awaited; gives its result, or throws on time-out.
  static QCoro::Task<Outcome> run(QKeychain::Job* job, std::chrono::milliseconds timeout);

  QString service_;
  std::chrono::milliseconds timeout_;
};

}  // namespace vorlix
