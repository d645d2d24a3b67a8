/*
 * Turns exceptions into text for diagnostics, with a type prefix for the two app types.
 */
#include "app/core/errors.h"

#include <exception>

namespace vorlix {

QString describeException(const std::exception& e) {
  if (auto* f = dynamic_cast<const FormatException*>(&e)) return QStringLiteral("FormatException: ") + f->message();
  if (auto* s = dynamic_cast<const StateError*>(&e)) return QStringLiteral("StateError: ") + s->message();
  return QString::fromUtf8(e.what());
}

QString describeCurrentException() {
  try {
    // Rethrows to recover the type; call this only while an exception is being handled, otherwise
    // the program terminates.
    throw;
  } catch (const std::exception& e) {
    return describeException(e);
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace vorlix
