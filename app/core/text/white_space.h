#pragma once

#include <QLatin1String>
#include <QString>

namespace vorlix {

// What "\s" matches in a JavaScript regular expression (white space and line terminators),
// written as a character class for QRegularExpression: PCRE2's own "\s" is ASCII-only without
// the Unicode option and wider than JavaScript's with it. Used wherever a pattern the servers
// and their web peers share must mean what it means there, e.g. "[...]+" to find runs.
inline constexpr QLatin1String ecmaScriptSpace{
    "[\\x{0009}-\\x{000D}\\x{0020}\\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
    "\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]"};

// The same set, one UTF-16 unit at a time, for scanners that do not need a pattern.
bool isEcmaScriptSpace(char16_t unit);

// Removes leading and trailing white space the way the web peers trim: Unicode White_Space
// plus U+FEFF (QString::trimmed() keeps U+FEFF, so a pasted byte-order mark would survive).
QString trimWhiteSpace(const QString& text);

}  // namespace vorlix
