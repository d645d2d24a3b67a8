#include "app/platform/system/keychain_secure_store.h"

#include <QTimer>

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
#include <QDBusConnection>
#define VORLIX_KEYRING_OVER_DBUS 1
#endif

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include "vorlix/build_config.h"

namespace vorlix {

struct KeychainSecureStore::Outcome {
  QKeychain::Error error = QKeychain::NoError;
  QString errorString;
  QString text;
};

namespace {

SecureStoreException::Kind kindOf(QKeychain::Error error) {
  switch (error) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
      return SecureStoreException::Kind::unavailable;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
      return SecureStoreException::Kind::accessDenied;
    default:
      return SecureStoreException::Kind::failed;
  }
}

// The message names the operation and the key, never the value.
[[noreturn]] void fail(const char* operation, const QString& key, QKeychain::Error error, const QString& detail) {
  throw SecureStoreException(kindOf(error), QStringLiteral("Secure storage could not %1 \"%2\": %3")
                                                .arg(QString::fromLatin1(operation), key, detail));
}

// On Linux every keyring sits behind the session bus; without one nothing can answer, and
// saying so beats the transport error QtKeychain would report.
void requireKeyringTransport(const char* operation, const QString& key) {
#ifdef VORLIX_KEYRING_OVER_DBUS
  if (!QDBusConnection::sessionBus().isConnected()) {
    throw SecureStoreException(SecureStoreException::Kind::unavailable,
                               QStringLiteral("Secure storage could not %1 \"%2\": no D-Bus session bus is reachable")
                                   .arg(QString::fromLatin1(operation), key));
  }
#else
  Q_UNUSED(operation);
  Q_UNUSED(key);
#endif
}

}  // namespace

KeychainSecureStore::KeychainSecureStore(QString service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

QString KeychainSecureStore::defaultService() { return QString::fromLatin1(build::kPackageName); }

QCoro::Task<KeychainSecureStore::Outcome> KeychainSecureStore::run(QKeychain::Job* job,
                                                                   std::chrono::milliseconds timeout) {
  // Never let QtKeychain put a secret into a plain settings file.
  job->setInsecureFallback(false);
  job->setAutoDelete(true);
  // Started from the event loop, so a job that finishes at once is still seen by the await.
  QTimer::singleShot(0, job, [job] { job->start(); });
  const auto finished = co_await qCoro(job, &QKeychain::Job::finished, timeout);
  if (!finished) {
    // The job deletes itself whenever the keyring finally answers.
    throw SecureStoreException(SecureStoreException::Kind::unavailable,
                               QStringLiteral("Secure storage did not answer within %1 ms")
                                   .arg(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()));
  }
  Outcome outcome;
  outcome.error = job->error();
  outcome.errorString = job->errorString();
  if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(job)) outcome.text = reader->textData();
  co_return outcome;
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
  requireKeyringTransport("read", key);
  auto* job = new QKeychain::ReadPasswordJob(service_);
  job->setKey(key);
  const Outcome outcome = co_await run(job, timeout_);
  if (outcome.error == QKeychain::EntryNotFound) co_return std::nullopt;
  if (outcome.error != QKeychain::NoError) fail("read", key, outcome.error, outcome.errorString);
  co_return outcome.text;
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QString value) {
  requireKeyringTransport("write", key);
  auto* job = new QKeychain::WritePasswordJob(service_);
  job->setKey(key);
  job->setTextData(value);
  const Outcome outcome = co_await run(job, timeout_);
  if (outcome.error != QKeychain::NoError) fail("write", key, outcome.error, outcome.errorString);
}

QCoro::Task<void> KeychainSecureStore::remove(QString key) {
  requireKeyringTransport("remove", key);
  auto* job = new QKeychain::DeletePasswordJob(service_);
  job->setKey(key);
  const Outcome outcome = co_await run(job, timeout_);
  if (outcome.error != QKeychain::NoError && outcome.error != QKeychain::EntryNotFound) {
    fail("remove", key, outcome.error, outcome.errorString);
  }
}

}  // namespace vorlix
