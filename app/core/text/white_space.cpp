/*
 * Tests single UTF-16 units against two fixed sets and trims strings by the first one.
 */
#include "app/core/text/white_space.h"

namespace vorlix {
namespace {

// Unicode White_Space, plus U+FEFF.
bool isTrimmedSpace(char16_t c) {
  return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || c == 0x0085 || c == 0x00A0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

}  // namespace

// Differs from isTrimmedSpace() only in leaving out U+0085.
bool isEcmaScriptSpace(char16_t c) {
  return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || c == 0x00A0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

QString trimWhiteSpace(const QString& text) {
  qsizetype begin = 0;
  // One past the last kept unit; if the text is all white space, begin reaches it and the result
  // is empty.
  qsizetype end = text.size();
  while (begin < end && isTrimmedSpace(text.at(begin).unicode())) ++begin;
  while (end > begin && isTrimmedSpace(text.at(end - 1).unicode())) --end;
  if (begin == 0 && end == text.size()) return text;
  return text.mid(begin, end - begin);
}

}  // namespace vorlix
