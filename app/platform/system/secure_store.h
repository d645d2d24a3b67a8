#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

namespace vorlix {

// A secure-storage operation that did not happen. Nothing was stored anywhere else instead.
class SecureStoreException : public std::runtime_error {
 public:
  enum class Kind {
    unavailable,   // no keyring answered (no service, no session bus, timed out)
    accessDenied,  // the keyring refused (locked, or the user said no)
    failed,        // anything else the keyring reported
  };

  SecureStoreException(Kind kind, const QString& message)
      : std::runtime_error(message.toStdString()), kind_(kind), message_(message) {}
  Kind kind() const { return kind_; }
  const QString& message() const { return message_; }

 private:
  Kind kind_;
  QString message_;
};

// Text secrets kept by the operating system's keyring, one entry per key. Failures throw
// SecureStoreException; callers keep the secret in memory only when that happens.
class SecureStore {
 public:
  virtual ~SecureStore() = default;

  // The stored text, or nullopt when the key has no entry.
  virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
  virtual QCoro::Task<void> write(QString key, QString value) = 0;
  // Removing a key that has no entry succeeds.
  virtual QCoro::Task<void> remove(QString key) = 0;
};

}  // namespace vorlix
