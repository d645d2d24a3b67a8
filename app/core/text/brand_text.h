#pragma once

#include <QString>

namespace vorlix {

// Assistant and voice texts show the product name: every "drevik", in any letter case and
// also inside a longer word, becomes "Vorlix". Only ASCII letters match the code name.
QString normalizeAssistantBrand(const QString& text);

}  // namespace vorlix
