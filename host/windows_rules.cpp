/*
 * Answers questions about Windows paths, installer codes, URL commands and the stored window size
 * from characters and bytes alone, with no call to the system. The public functions build on small
 * helpers in the unnamed namespace that know ASCII only, so no result depends on a locale. Nothing
 * here keeps state, so calls may come in any order. The one pair that must stay in step is
 * encodeWindowSize and decodeWindowSize, which share their byte order through writeLittleEndian
 * and readLittleEndian.
 */
#include "host/windows_rules.h"

namespace vorlix::windows_rules {
namespace {

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool isHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

char16_t asciiLower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

// Looks at two characters only, so "C:", "C:x" and "C:\x" all pass; callers judge what follows.
bool hasDrivePrefix(std::u16string_view path) {
  return path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == u':';
}

std::int32_t readLittleEndian(const std::uint8_t* bytes) {
  // Widened to unsigned before shifting, so a top byte of 0x80 or more never shifts into a sign
  // bit. The bytes 20 03 00 00 give 0x320, which is 800.
  const std::uint32_t value = static_cast<std::uint32_t>(bytes[0]) |
                              static_cast<std::uint32_t>(bytes[1]) << 8 |
                              static_cast<std::uint32_t>(bytes[2]) << 16 |
                              static_cast<std::uint32_t>(bytes[3]) << 24;
  return static_cast<std::int32_t>(value);
}

void writeLittleEndian(std::int32_t value, std::uint8_t* bytes) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

}  // namespace

bool isBracedGuid(std::u16string_view text) {
  // The length test comes first: front() and back() must not be called on an empty view.
  if (text.size() != 38 || text.front() != u'{' || text.back() != u'}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    // With the brace at 0, the groups of 8, 4, 4, 4 and 12 digits put the dashes at 9, 14, 19 and
    // 24 and the last digit at 36.
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != u'-' : !isHexDigit(text[i])) return false;
  }
  return true;
}

bool isAbsolutePath(std::u16string_view path) {
  if (path.size() >= 3 && hasDrivePrefix(path) && isSeparator(path[2])) return true;
  // Exactly two leading separators count; a third one makes the path fail here.
  if (path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
    return true;  // "\\server\share", "\\?\C:\x", "\\.\device"
  }
  return path.size() >= 4 && isSeparator(path[0]) && path[1] == u'?' && path[2] == u'?' &&
         isSeparator(path[3]) && (path.size() == 4 || !isSeparator(path[4]));
}

std::u16string pathExtension(std::u16string_view path) {
  std::size_t start = 0;
  for (std::size_t i = path.size(); i > 0; --i) {
    if (isSeparator(path[i - 1])) {
      start = i;
      break;
    }
  }
  // Must run before the colon cut below, which would otherwise reduce "C:a.exe" to "C" and lose
  // ".exe".
  if (start == 0 && hasDrivePrefix(path)) start = 2;  // "C:name" names "name"
  std::u16string_view element = path.substr(start);
  const std::size_t colon = element.find(u':');
  if (colon != std::u16string_view::npos) element = element.substr(0, colon);
  if (element == u"." || element == u"..") return {};
  const std::size_t dot = element.rfind(u'.');
  // A name that ends in its point, such as "name.", yields "." rather than nothing.
  if (dot == std::u16string_view::npos || dot == 0) return {};
  return std::u16string(element.substr(dot));
}

bool hasExtension(std::u16string_view path, std::string_view asciiExtension) {
  // The result includes the point, so the caller passes ".exe", not "exe"; an empty extension
  // matches a path that has none.
  const std::u16string actual = pathExtension(path);
  if (actual.size() != asciiExtension.size()) return false;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // ASCII letters only: no look-alike character passes for one of the extension.
    const auto expected = static_cast<char16_t>(static_cast<unsigned char>(asciiExtension[i]));
    if (asciiLower(actual[i]) != asciiLower(expected)) return false;
  }
  return true;
}

std::u16string urlSchemeCommand(std::u16string_view executablePath) {
  std::u16string command;
  // The 7 are the opening quote and the six characters appended after the path.
  command.reserve(executablePath.size() + 7);
  command += u'"';
  command += executablePath;
  command += u"\" \"%1\"";
  return command;
}

std::array<std::uint8_t, 8> encodeWindowSize(std::int32_t width, std::int32_t height) {
  std::array<std::uint8_t, 8> bytes{};
  writeLittleEndian(width, bytes.data());
  writeLittleEndian(height, bytes.data() + 4);
  return bytes;
}

std::optional<std::pair<std::int32_t, std::int32_t>> decodeWindowSize(const std::uint8_t* bytes,
                                                                      std::size_t size) {
  // Checked before any byte is read, so a short or empty buffer is never touched.
  if (size != 8) return std::nullopt;
  const std::int32_t width = readLittleEndian(bytes);
  const std::int32_t height = readLittleEndian(bytes + 4);
  if (width <= 0 || height <= 0) return std::nullopt;
  return std::pair{width, height};
}

}  // namespace vorlix::windows_rules
