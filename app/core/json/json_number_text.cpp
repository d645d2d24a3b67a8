#include "app/core/json/json_number_text.h"

#include <cmath>

namespace vorlix {

QString jsonNumberText(const Json& value) {
  if (value.is_number_integer()) return QString::fromStdString(value.dump());
  if (!value.is_number_float()) return QString();
  const double real = value.get<double>();
  if (std::isnan(real)) return QStringLiteral("NaN");
  if (std::isinf(real)) return real > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  // The library's shortest round-trip form, which keeps ".0" on whole values.
  return QString::fromStdString(value.dump());
}

}  // namespace vorlix
