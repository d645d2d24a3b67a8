/*
 * Wraps the Win32 calls the host needs in functions that take and return standard C++ types, so
 * callers need no Windows headers. Most failures come back as an empty optional, an empty string
 * or false, without the system's error code. The functions share no variables, but
 * prepareProcess() and finishProcess() form a pair around the COM use of one thread. Text goes to
 * the system as UTF-16; wideToUtf8() serves the command line.
 */
#include "host/windows/win32_api.h"

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00  // Windows 10, as the manifest declares
#endif
#ifndef _WIN32_MSI
#define _WIN32_MSI 500  // MsiGetComponentPathExW
#endif
#include <windows.h>
#include <dwmapi.h>
#include <msi.h>
#include <objbase.h>
#include <shellapi.h>
#include <softpub.h>
#include <wintrust.h>

#include <io.h>

#include <cstdio>
#include <iostream>

#ifdef __MINGW32__
// Exported by msi.dll (Windows Installer 4.5 and later) but missing from MinGW's msi.h.
extern "C" INSTALLSTATE WINAPI MsiGetComponentPathExW(LPCWSTR product, LPCWSTR component,
                                                     LPCWSTR userSid, MSIINSTALLCONTEXT context,
                                                     LPWSTR path, LPDWORD length);
#endif

namespace vorlix::win32 {
namespace {

constexpr DWORD kImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE
// In wide characters, including the terminating NUL; used for the path buffers below.
constexpr DWORD kLongPath = 32768;

// "[ZoneTransfer]" and "ZoneId=3", each ended by CR LF: downloaded from the Internet zone.
constexpr char kInternetZoneMark[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
// sizeof also counts the terminating NUL, which must not reach the stream: 16 bytes for the first
// line and 10 for the second make 26.
static_assert(sizeof(kInternetZoneMark) - 1 == 26);

void attachDebugConsole() {
  if (!AllocConsole()) return;
  FILE* unused = nullptr;
  if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
  if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
  // Keeps the C++ streams in step with the C streams just reopened.
  std::ios::sync_with_stdio();
}

}  // namespace

std::string wideToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
  // The first call only measures and the second converts. The length is passed explicitly, so no
  // terminating NUL is counted or stored. WC_ERR_INVALID_CHARS makes an unpaired surrogate fail
  // the call instead of turning into a replacement character.
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                       static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string utf8(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                          utf8.data(), size, nullptr, nullptr) != size) {
    return {};
  }
  return utf8;
}

std::vector<std::string> readCommandLineArguments() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return {};
  std::vector<std::string> arguments;
  // An argument that is not valid UTF-16 becomes "" but keeps its place, so the positions of the
  // others do not shift.
  for (int i = 1; i < count; ++i) arguments.push_back(wideToUtf8(argv[i]));
  // The array and its strings are one allocation, so this single call frees both.
  LocalFree(argv);
  return arguments;
}

void prepareProcess() {
  // Attaching fails when the parent has no console, as when started from the desktop; only a
  // debugger then brings up a new one.
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) attachDebugConsole();
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

// Must run on the thread that called prepareProcess(), since COM is initialised per thread.
void finishProcess() { CoUninitialize(); }

std::optional<std::vector<std::uint8_t>> readUserBinary(const std::wstring& key,
                                                        const std::wstring& value) {
  // The first call asks for the size, the second for the data. A value of another type fails the
  // first call. One that grows in between fails the second, and one that shrinks is handled by the
  // final resize.
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value.c_str(), RRF_RT_REG_BINARY, nullptr,
                   nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(size);
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value.c_str(), RRF_RT_REG_BINARY, nullptr,
                   bytes.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

bool writeUserBinary(const std::wstring& key, const std::wstring& value,
                     const std::vector<std::uint8_t>& bytes) {
  // Creates the key when it does not exist yet.
  return RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), value.c_str(), REG_BINARY, bytes.data(),
                         static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
}

std::optional<std::uint32_t> readUserDword(const std::wstring& key, const std::wstring& value) {
  DWORD data = 0;
  DWORD size = sizeof(data);
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value.c_str(), RRF_RT_REG_DWORD, nullptr,
                   &data, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return data;
}

bool writeUserString(const std::wstring& key, const std::wstring& value, const std::wstring& text) {
  // The registry counts bytes, not characters, and includes the NUL: "ab" takes (2 + 1) * 2 = 6.
  const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  return RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), value.empty() ? nullptr : value.c_str(),
                         REG_SZ, text.c_str(), bytes) == ERROR_SUCCESS;
}

void applySystemTitleBarTheme(std::uintptr_t windowHandle) {
  const auto light = readUserDword(
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", L"AppsUseLightTheme");
  if (!light) return;
  // Any number other than 0 counts as light. The attribute is a four-byte BOOL, so a C++ bool
  // would have the wrong size.
  const BOOL dark = *light == 0 ? TRUE : FALSE;
  DwmSetWindowAttribute(reinterpret_cast<HWND>(windowHandle), kImmersiveDarkMode, &dark,
                        sizeof(dark));
}

bool isColorizationChangeMessage(const void* msg) {
  return msg && static_cast<const MSG*>(msg)->message == WM_DWMCOLORIZATIONCOLORCHANGED;
}

std::optional<DeviceInfo> readDeviceInfo() {
  USHORT processMachine = 0;
  USHORT nativeMachine = 0;
  // Only nativeMachine is used: an x64 build emulated on an ARM64 machine still reports "arm64".
  if (!IsWow64Process2(GetCurrentProcess(), &processMachine, &nativeMachine)) return std::nullopt;
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);  // 276 bytes
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // Windows reports no newer version here than the program's manifest declares support for, so the
  // manifest affects this result.
  if (!GetVersionExW(&version)) return std::nullopt;
#pragma GCC diagnostic pop
  DeviceInfo info;
  // Any other processor leaves arch empty, which is not treated as a failure.
  if (nativeMachine == IMAGE_FILE_MACHINE_ARM64) info.arch = "arm64";
  if (nativeMachine == IMAGE_FILE_MACHINE_AMD64) info.arch = "x64";
  info.version = std::to_string(version.dwMajorVersion) + "." +
                 std::to_string(version.dwMinorVersion) + "." +
                 std::to_string(version.dwBuildNumber);
  return info;
}

std::wstring executablePath() {
  std::wstring path(kLongPath, L'\0');
  // A path that does not fit is cut and the buffer size returned, so a length equal to kLongPath
  // means truncation.
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), kLongPath);
  if (length == 0 || length >= kLongPath) return {};  // failed, or truncated
  path.resize(length);
  return path;
}

std::optional<std::wstring> relatedProduct(const std::wstring& upgradeCode, unsigned index) {
  // A product code is a GUID of 38 characters with its braces, plus the NUL.
  wchar_t product[39] = {};
  if (MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, index, product) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(product);
}

ComponentState componentPath(const std::wstring& productCode, const std::wstring& componentCode,
                             int context) {
  std::wstring path(kLongPath, L'\0');
  // Goes in as the buffer's capacity and comes back as the path's length without the NUL.
  DWORD length = kLongPath;
  const INSTALLSTATE state =
      MsiGetComponentPathExW(productCode.c_str(), componentCode.c_str(), nullptr,
                             static_cast<MSIINSTALLCONTEXT>(context), path.data(), &length);
  ComponentState result;
  result.state = static_cast<int>(state);
  // Only a locally installed component gets a path; for other states the caller sees the state
  // number with an empty path.
  if (state == INSTALLSTATE_LOCAL && length < kLongPath) {
    path.resize(length);
    result.path = path;
  }
  return result;
}

bool isExistingFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // The first test must stay: INVALID_FILE_ATTRIBUTES has all bits set and describes no real file.
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isTrustedFile(const std::wstring& path) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = path.c_str();
  file.hFile = nullptr;
  file.pgKnownSubject = nullptr;

  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.pPolicyCallbackData = nullptr;
  data.pSIPClientData = nullptr;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.hWVTStateData = nullptr;
  data.pwszURLReference = nullptr;
  data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;
  data.dwUIContext = 0;  // no signature settings: the rest of the structure stays zero

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // The result is kept before the closing call below, which runs whatever the outcome because the
  // first call may have allocated state in data. Only 0 means the signature was accepted; an
  // unsigned or altered file gives another value.
  const LONG status = WinVerifyTrust(nullptr, &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;  // release the verification state
  WinVerifyTrust(nullptr, &action, &data);
  return status == 0;
}

bool markDownloadedFromInternet(const std::wstring& path) {
  const std::wstring stream = path + L":Zone.Identifier";
  // CREATE_ALWAYS replaces a mark already there. On a file system without named streams this fails
  // and the function returns false.
  HANDLE file = CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const DWORD size = sizeof(kInternetZoneMark) - 1;
  const BOOL ok = WriteFile(file, kInternetZoneMark, size, &written, nullptr);
  CloseHandle(file);
  // A partly written mark counts as a failure.
  return ok && written == size;
}

bool shellOpen(const std::wstring& path) {
  const HINSTANCE result =
      ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecuteW returns a number dressed as a handle: values up to 32 are errors.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace vorlix::win32
