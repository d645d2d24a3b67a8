#include "app/core/json/json.h"
#include "app/core/json/json_indented.h"

#include "app/core/errors.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <unordered_map>

namespace vorlix {
namespace {

// Strings inside Json are UTF-8, except that a lone surrogate is kept as its three-byte
// generalised form (ED A0..BF xx) so it survives until it is encoded or read back.

const char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

void writeString(std::string& out, const std::string& s) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20) {
      appendEscape(out, c);
      continue;
    }
    if (c == 0xED && i + 2 < n && p[i + 1] >= 0xA0 && p[i + 1] <= 0xBF) {
      const unsigned code = 0xD000u | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
      appendEscape(out, code);
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
  out += '"';
}

// A real as the platform's peers print it: the shortest digits that read back to the same value,
// "5.0" for a whole value, plain digits from 1e-6 up to below 1e21 and an exponent outside
// ("1e+21", "1e-7"); not-a-number and infinities have no JSON form and are written as null.
void writeReal(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string scientific(buffer, result.ptr);
  // "-d.ddde+XX": the digits and the decimal exponent.
  std::string digits;
  std::size_t at = 0;
  const bool negative = scientific[0] == '-';
  if (negative) at = 1;
  const std::size_t e = scientific.find('e');
  for (std::size_t i = at; i < e; ++i) {
    if (scientific[i] != '.') digits += scientific[i];
  }
  const int exponent = std::stoi(scientific.substr(e + 1));
  const int k = int(digits.size());
  const int n = exponent + 1;
  if (negative) out += '-';
  if (k <= n && n <= 21) {
    out += digits;
    out.append(std::size_t(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, std::size_t(n));
    out += '.';
    out += digits.substr(std::size_t(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(std::size_t(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += n - 1 >= 0 ? '+' : '-';
    out += std::to_string(std::abs(n - 1));
  }
}

void write(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        writeString(out, it.key());
        out += ':';
        write(out, it.value());
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        write(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      writeString(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::number_float:
      writeReal(out, v.get<double>());
      return;
    default:
      // Integers, booleans and null: the library's own compact form ("1", "true").
      out += v.dump();
      return;
  }
}

// The same text with two spaces of indentation per level, one member or element per line and
// ": " after each key; empty maps and lists stay "{}" and "[]".
void writeIndented(std::string& out, const Json& v, int depth) {
  const auto newline = [&out](int level) {
    out += '\n';
    out.append(std::size_t(level) * 2, ' ');
  };
  switch (v.type()) {
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        writeString(out, it.key());
        out += ": ";
        writeIndented(out, it.value(), depth + 1);
      }
      newline(depth);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        writeIndented(out, item, depth + 1);
      }
      newline(depth);
      out += ']';
      return;
    }
    default:
      write(out, v);
      return;
  }
}

// Nothing the platform sends nests this deep; a deeper body is hostile or broken, and
// recursive walks over it (copies, the encoder, deep equality) would exhaust the stack.
constexpr int kMaxNestingDepth = 256;

// A linear scan of the brackets outside strings; malformed text is left to the parser.
bool nestsTooDeep(const QByteArray& text) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > kMaxNestingDepth) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

}  // namespace

QString encodeJson(const Json& value) { return QString::fromUtf8(encodeJsonUtf8(value)); }

QString encodeJsonIndented(const Json& value) {
  std::string out;
  writeIndented(out, value, 0);
  return QString::fromUtf8(QByteArray::fromStdString(out));
}

QByteArray encodeJsonUtf8(const Json& value) {
  std::string out;
  write(out, value);
  return QByteArray::fromStdString(out);
}

Json parseJson(const QByteArray& text) {
  if (nestsTooDeep(text)) {
    throw FormatException(QStringLiteral("Invalid JSON: nesting deeper than ") +
                          QString::number(kMaxNestingDepth));
  }
  try {
    return Json::parse(text.constData(), text.constData() + text.size());
  } catch (const Json::exception& e) {
    throw FormatException(QStringLiteral("Invalid JSON: ") + QString::fromUtf8(e.what()));
  }
}

std::optional<Json> tryParseJson(const QByteArray& text) {
  if (nestsTooDeep(text)) return std::nullopt;
  Json value = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

Json jsonString(const QString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  const char16_t* s = reinterpret_cast<const char16_t*>(text.utf16());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      // Lone surrogates land here too, in their generalised three-byte form.
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return Json(std::move(out));
}

QString jsonToQString(const std::string& utf8) {
  QString out;
  out.reserve(static_cast<qsizetype>(utf8.size()));
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      cp = ((c & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
      len = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 &&
               (p[i + 2] & 0xC0) == 0x80) {
      cp = ((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
      len = 3;
    } else if ((c & 0xF8) == 0xF0 && i + 3 < n && (p[i + 1] & 0xC0) == 0x80 &&
               (p[i + 2] & 0xC0) == 0x80 && (p[i + 3] & 0xC0) == 0x80) {
      cp = ((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
           (p[i + 3] & 0x3Fu);
      len = 4;
    }
    if (cp >= 0x10000) {
      out.append(QChar(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10))));
      out.append(QChar(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))));
    } else {
      out.append(QChar(static_cast<char16_t>(cp)));
    }
    i += len;
  }
  return out;
}

bool jsonDeepEquals(const Json& a, const Json& b) {
  if (a.type() != b.type()) {
    // 1 and 1.0 are equal numbers.
    if (a.is_number() && b.is_number()) return a == b;
    return false;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Maps usually hold their keys in the same order: walk both in step and look keys up only
    // from the first difference on.
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key()) break;
      if (!jsonDeepEquals(ia.value(), ib.value())) return false;
    }
    if (ia == a.end()) return true;
    // The keys of an ordered map are found by a linear scan; index the rest of b once so a
    // map with many keys in another order stays linear.
    std::unordered_map<std::string_view, const Json*> rest;
    rest.reserve(static_cast<std::size_t>(std::distance(ib, b.end())));
    for (; ib != b.end(); ++ib) rest.emplace(ib.key(), &ib.value());
    for (; ia != a.end(); ++ia) {
      auto other = rest.find(ia.key());
      if (other == rest.end() || !jsonDeepEquals(ia.value(), *other->second)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!jsonDeepEquals(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace vorlix
