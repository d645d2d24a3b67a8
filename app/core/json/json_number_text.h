#pragma once

#include <QString>

#include "app/core/json/json.h"

namespace vorlix {

// A number printed as it was received: an integer without a point ("12"), a real in its
// shortest exact form ("12.5", a whole real as "12.0"), "NaN", "Infinity" and "-Infinity" for
// the values a text may parse to. Anything that is no number prints as the empty text.
// Records keep JSON numbers as they came, so a price sent as 12 shows as 12, never 12.0.
QString jsonNumberText(const Json& value);

}  // namespace vorlix
