/*
 * Percent-encodes a string byte by byte over its UTF-8 form, keeping the characters that keptAsIs
 * accepts.
 */
#include "app/core/net/uri_component.h"

#include <QByteArray>

namespace vorlix {

namespace {

bool keptAsIs(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '!':
    case '~':
    case '*':
    case '\'':
    case '(':
    case ')':
      return true;
    default:
      return false;
  }
}

}  // namespace

QString encodeUriComponent(const QString& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const QByteArray utf8 = value.toUtf8();
  QString out;
  // Worst case: each byte becomes three characters.
  out.reserve(utf8.size() * 3);
  for (const char c : utf8) {
    if (keptAsIs(c)) {
      out.append(QLatin1Char(c));
      continue;
    }
    // Unsigned, so that the shift of a byte from 0x80 up gives an index of 0 to 15: "é" is C3 A9
    // and becomes "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    out.append(QLatin1Char('%'));
    out.append(QLatin1Char(kHex[byte >> 4]));
    out.append(QLatin1Char(kHex[byte & 0x0F]));
  }
  return out;
}

}  // namespace vorlix
