#pragma once
// The Windows calls of the host, free of Qt so they can be compiled and checked on their own.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorlix::win32 {

// UTF-8 of a wide string; invalid UTF-16 (an unpaired surrogate) and empty input give "".
std::string wideToUtf8(const std::wstring& text);

// The process's command line split with the shell's rules, program name dropped, each
// argument as UTF-8. Empty when the command line cannot be split.
std::vector<std::string> readCommandLineArguments();

// Attaches to the parent's console; under a debugger without one, opens a new console and
// points standard output and error at it. Then initialises COM for this thread
// (apartment-threaded); its result does not matter.
void prepareProcess();
void finishProcess();

// Per-user registry (HKEY_CURRENT_USER).
std::optional<std::vector<std::uint8_t>> readUserBinary(const std::wstring& key,
                                                        const std::wstring& value);
bool writeUserBinary(const std::wstring& key, const std::wstring& value,
                     const std::vector<std::uint8_t>& bytes);
std::optional<std::uint32_t> readUserDword(const std::wstring& key, const std::wstring& value);
// A REG_SZ with its terminating NUL; an empty value name writes the key's default value.
bool writeUserString(const std::wstring& key, const std::wstring& value, const std::wstring& text);

// Dark title bar when "AppsUseLightTheme" is 0, light otherwise; nothing when it cannot be read.
// The window handle is passed as an integer so callers need no Windows headers.
void applySystemTitleBarTheme(std::uintptr_t windowHandle);
// True for the message Windows sends when the colour setting changed.
bool isColorizationChangeMessage(const void* msg);

}  // namespace vorlix::win32
