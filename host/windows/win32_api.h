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

// Desktop programs.

struct DeviceInfo {
  std::string arch;     // "arm64", "x64" or ""
  std::string version;  // major.minor.build
};
// The machine's own processor (also under emulation) and the Windows version; nothing when
// either cannot be read.
std::optional<DeviceInfo> readDeviceInfo();

// This executable's full path; empty when it cannot be read or does not fit.
std::wstring executablePath();

// The index-th product related to the upgrade code; nothing at the end or on an error.
std::optional<std::wstring> relatedProduct(const std::wstring& upgradeCode, unsigned index);
// The component's install state and path in the product, for one installation context.
struct ComponentState {
  int state = 0;
  std::wstring path;
};
ComponentState componentPath(const std::wstring& productCode, const std::wstring& componentCode,
                             int context);

// An existing file, not a folder.
bool isExistingFile(const std::wstring& path);
// Authenticode: trusted with revocation checked along the chain, without any user interface.
bool isTrustedFile(const std::wstring& path);
// Writes the Internet-zone mark into the file's ":Zone.Identifier" stream.
bool markDownloadedFromInternet(const std::wstring& path);
// The shell's "open" verb in a normal window.
bool shellOpen(const std::wstring& path);

}  // namespace vorlix::win32
