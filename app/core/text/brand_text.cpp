#include "app/core/text/brand_text.h"

namespace vorlix {
namespace {

constexpr char kLegacyBrand[] = "drevik";
constexpr qsizetype kLegacyBrandLength = sizeof(kLegacyBrand) - 1;

char16_t asciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

bool matchesAt(const QString& text, qsizetype at) {
  for (qsizetype i = 0; i < kLegacyBrandLength; ++i) {
    if (asciiLower(text.at(at + i).unicode()) != char16_t(kLegacyBrand[i])) return false;
  }
  return true;
}

}  // namespace

QString normalizeAssistantBrand(const QString& text) {
  // A linear scan: the code name is plain ASCII, so no Unicode case folding may widen it
  // (the Kelvin sign is not a "k").
  if (text.size() < kLegacyBrandLength) return text;
  QString out;
  qsizetype copied = 0;
  qsizetype i = 0;
  while (i + kLegacyBrandLength <= text.size()) {
    if (matchesAt(text, i)) {
      if (out.isEmpty()) out.reserve(text.size());
      out.append(QStringView(text).mid(copied, i - copied));
      out.append(QStringLiteral("Vorlix"));
      i += kLegacyBrandLength;
      copied = i;
    } else {
      ++i;
    }
  }
  if (copied == 0) return text;
  out.append(QStringView(text).mid(copied));
  return out;
}

}  // namespace vorlix
