#pragma once

#include <QHash>
#include <QStringList>

#include <optional>

#include "app/core/async/launch.h"
#include "app/platform/system/secure_store.h"

namespace vorlix::test {

// A SecureStore kept in memory, for tests of code that stores secrets: records every call
// in order and fails the calls a test asks it to.
class MemorySecureStore final : public SecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<void> write(QString key, QString value) override;
  QCoro::Task<void> remove(QString key) override;

  // The next `count` calls of that operation ("read", "write", "remove") throw this kind.
  void failNext(const QString& operation, int count = 1,
                SecureStoreException::Kind kind = SecureStoreException::Kind::failed);
  // Every call fails as if no keyring answered.
  bool unavailable = false;
  // Each call completes only after this many milliseconds (0: on the next event-loop turn).
  int latencyMs = 0;

  QHash<QString, QString> entries;
  QStringList calls;  // "write <key>", "read <key>", "remove <key>" in call order

 private:
  QCoro::Task<void> begin(const QString& operation, const QString& key);

  QHash<QString, std::pair<int, SecureStoreException::Kind>> failures_;
  // A call still waiting when the store goes (a test's end) fails instead of touching it.
  LifeGuard guard_;
};

}  // namespace vorlix::test
