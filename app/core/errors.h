#pragma once

#include <QString>
#include <stdexcept>

namespace vorlix {

// A parsing or protocol problem; the message is a stable code or a sentence.
class FormatException : public std::runtime_error {
 public:
  explicit FormatException(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// A programming precondition that does not hold.
class StateError : public std::logic_error {
 public:
  explicit StateError(const QString& message)
      : std::logic_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// A text for any exception, for diagnostics.
QString describeException(const std::exception& e);
QString describeCurrentException();

}  // namespace vorlix
