#include "tests/support/memory_secure_store.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace vorlix::test {

void MemorySecureStore::failNext(const QString& operation, int count, SecureStoreException::Kind kind) {
  failures_[operation] = {count, kind};
}

QCoro::Task<void> MemorySecureStore::begin(const QString& operation, const QString& key) {
  calls.append(operation + QLatin1Char(' ') + key);
  const LifeGuard::Watch watch = guard_.watch();
  const QString what = operation + QLatin1Char(' ') + key;
  // Answers asynchronously like a real keyring, so callers cannot rely on instant completion.
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(latencyMs);
  co_await timer;
  if (!watch) {
    throw SecureStoreException(SecureStoreException::Kind::unavailable,
                               QStringLiteral("Secure storage closed during ") + what);
  }
  if (unavailable) {
    throw SecureStoreException(SecureStoreException::Kind::unavailable,
                               QStringLiteral("Secure storage could not %1 \"%2\": no keyring").arg(operation, key));
  }
  auto it = failures_.find(operation);
  if (it != failures_.end() && it->first > 0) {
    --it->first;
    throw SecureStoreException(it->second,
                               QStringLiteral("Secure storage could not %1 \"%2\": injected failure").arg(operation, key));
  }
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key) {
  co_await begin(QStringLiteral("read"), key);
  auto it = entries.constFind(key);
  if (it == entries.constEnd()) co_return std::nullopt;
  co_return *it;
}

QCoro::Task<void> MemorySecureStore::write(QString key, QString value) {
  co_await begin(QStringLiteral("write"), key);
  entries.insert(key, value);
}

QCoro::Task<void> MemorySecureStore::remove(QString key) {
  co_await begin(QStringLiteral("remove"), key);
  entries.remove(key);
}

}  // namespace vorlix::test
