#include "host/windows/win32_api.h"

#include <windows.h>
#include <dwmapi.h>
#include <objbase.h>
#include <shellapi.h>

#include <io.h>

#include <cstdio>
#include <iostream>

namespace vorlix::win32 {
namespace {

constexpr DWORD kImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE

void attachDebugConsole() {
  if (!AllocConsole()) return;
  FILE* unused = nullptr;
  if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
  if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
  std::ios::sync_with_stdio();
}

}  // namespace

std::string wideToUtf8(const std::wstring& text) {
  if (text.empty()) return {};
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
  for (int i = 1; i < count; ++i) arguments.push_back(wideToUtf8(argv[i]));
  LocalFree(argv);
  return arguments;
}

void prepareProcess() {
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) attachDebugConsole();
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

void finishProcess() { CoUninitialize(); }

std::optional<std::vector<std::uint8_t>> readUserBinary(const std::wstring& key,
                                                        const std::wstring& value) {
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
  const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  return RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), value.empty() ? nullptr : value.c_str(),
                         REG_SZ, text.c_str(), bytes) == ERROR_SUCCESS;
}

void applySystemTitleBarTheme(std::uintptr_t windowHandle) {
  const auto light = readUserDword(
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", L"AppsUseLightTheme");
  if (!light) return;
  const BOOL dark = *light == 0 ? TRUE : FALSE;
  DwmSetWindowAttribute(reinterpret_cast<HWND>(windowHandle), kImmersiveDarkMode, &dark,
                        sizeof(dark));
}

bool isColorizationChangeMessage(const void* msg) {
  return msg && static_cast<const MSG*>(msg)->message == WM_DWMCOLORIZATIONCOLORCHANGED;
}

}  // namespace vorlix::win32
