#pragma once
// The host's Windows rules in plain C++, free of Qt, so the same code serves the Linux build
// (through the Qt forms in desktop_apps_arguments.h and window_placement.h) and the Windows
// check that cross-compiles the Win32 units and runs them under Wine.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorlix::windows_rules {

// A Windows Installer code: exactly 38 characters, a GUID in braces, hexadecimal in any case.
bool isBracedGuid(std::u16string_view text);

// Absolute by Windows rules: a drive letter, a colon and a separator; or a root that is not a
// drive (a share "\\server", a device prefix "\\?\", "\\.\" or "\??\"). "C:file" is relative.
bool isAbsolutePath(std::u16string_view path);

// The extension of the path's last element, cut at its first colon (a stream name follows
// there): from its last point to its end; "." and "..", and a name whose only point is its
// first character, have none.
std::u16string pathExtension(std::u16string_view path);

// Whether the path's extension is the given ASCII one, ignoring ASCII case only.
bool hasExtension(std::u16string_view path, std::string_view asciiExtension);

// The open command of a URL scheme: the executable in quotes, a blank and "%1" in quotes.
std::u16string urlSchemeCommand(std::u16string_view executablePath);

// The remembered window size as stored: width then height, each a little-endian signed
// 32-bit integer. Any other length, or a number not above 0, is no size.
std::array<std::uint8_t, 8> encodeWindowSize(std::int32_t width, std::int32_t height);
std::optional<std::pair<std::int32_t, std::int32_t>> decodeWindowSize(const std::uint8_t* bytes,
                                                                      std::size_t size);

}  // namespace vorlix::windows_rules
