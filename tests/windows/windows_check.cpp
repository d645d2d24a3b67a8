// Runs the host's Windows units for real (under Wine on the build machine): the pure rules,
// the UTF-16 conversion and command line, and the registry, file and Installer calls as far as
// Wine answers them truthfully. Built by scripts/check-windows, not by the Linux build.
//
// The program is started with the arguments kExpectedArguments, so it can check that the wide
// command line splits back into them.

#include "host/windows/win32_api.h"
#include "host/windows_rules.h"

#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace vorlix;

// Both counters are plain globals, which is enough because each body runs to its end inside the
// call to group on the one thread. A failure count above zero is what turns the exit code to 1.
int failures = 0;
int checks = 0;

// Records a failure and goes on, so the later steps of a group, its clean-up among them, still
// run. A condition must therefore guard its own dereferences, as in `read && *read == bytes`.
void check(bool ok, const char* what) {
  ++checks;
  if (!ok) {
    ++failures;
    std::printf("  FAILED: %s\n", what);
  }
}

// The verdict comes from the rise in failures during the body, not from the total: going in with 2
// and out with 2 is still ok. The failure lines of a group come out above its own line.
void group(const char* name, const std::function<void()>& body) {
  const int before = failures;
  body();
  std::printf("%s %s\n", failures == before ? "[ ok ]" : "[FAIL]", name);
}

// Both helpers copy unit by unit without decoding. That keeps the text whole because wchar_t is 16
// bits wide on Windows, so surrogate pairs pass through unchanged.
std::wstring wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
std::u16string utf16(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

// Whatever starts the program must pass exactly these, in this order. They cover a blank, an inner
// quote, non-ASCII text as UTF-8 bytes, and a final backslash, which would escape a closing quote
// placed right after it.
const std::vector<std::string> kExpectedArguments = {
    "plain", "with blank", "quote\"inside", "\xE4\xB8\xAD\xE6\x96\x87", "trailing\\"};

// The whole tree under this key is deleted before and after use, so it must never name a key that
// holds real settings.
const wchar_t* kCheckKey = L"Software\\ai.vorlix.app.check";

// The path ends in a backslash, so callers append a file name directly. If the call fails the
// length is 0 and the result is empty.
std::wstring temporaryFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  return std::wstring(buffer, length);
}

// Also opens a named stream, written as file:stream. It returns at most 256 bytes, and a missing
// stream gives the same empty string as an empty one.
std::string readStream(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  char buffer[256] = {};
  DWORD read = 0;
  ReadFile(file, buffer, sizeof(buffer), &read, nullptr);
  CloseHandle(file);
  return std::string(buffer, read);
}

// A null value name reads the key's default value. The size passed in is in bytes, not characters.
std::wstring readUserString(const std::wstring& key, const wchar_t* value) {
  wchar_t buffer[1024] = {};
  DWORD size = sizeof(buffer);
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    // Distinct from an empty string, so a check for an empty value can't pass because the value is
    // absent.
    return L"<missing>";
  }
  return buffer;
}

}  // namespace

int main() {
  group("UTF-16 to UTF-8", [] {
    check(win32::wideToUtf8(L"").empty(), "empty stays empty");
    check(win32::wideToUtf8(L"abc") == "abc", "ASCII");
    check(win32::wideToUtf8(L"\u4E2D\u6587") == "\xE4\xB8\xAD\xE6\x96\x87", "CJK");
    // 0xD83D and 0xDE00 combine to 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, one character of four
    // UTF-8 bytes rather than two of three.
    check(win32::wideToUtf8(L"\xD83D\xDE00") == "\xF0\x9F\x98\x80", "surrogate pair");
    // The valid letter is lost as well: one bad unit empties the whole result.
    check(win32::wideToUtf8(L"a\xD83D").empty(), "unpaired high surrogate gives nothing");
    check(win32::wideToUtf8(L"\xDE00z").empty(), "unpaired low surrogate gives nothing");
  });

  group("command line splitting", [] {
    const std::vector<std::string> arguments = win32::readCommandLineArguments();
    check(arguments == kExpectedArguments, "arguments come back as they were given");
    if (arguments != kExpectedArguments) {
      for (const std::string& argument : arguments) std::printf("    got [%s]\n", argument.c_str());
    }
  });

  group("window size in the registry", [] {
    // Clears what an interrupted run may have left, or the next check would find a value. The
    // result is ignored because the key is normally absent.
    RegDeleteTreeW(HKEY_CURRENT_USER, kCheckKey);
    check(!win32::readUserBinary(kCheckKey, L"MainWindowSize"), "missing value reads as none");
    const auto encoded = windows_rules::encodeWindowSize(1280, 800);
    const std::vector<std::uint8_t> bytes(encoded.begin(), encoded.end());
    check(win32::writeUserBinary(kCheckKey, L"MainWindowSize", bytes), "8 bytes written");
    const auto read = win32::readUserBinary(kCheckKey, L"MainWindowSize");
    check(read && *read == bytes, "the same 8 bytes read back");
    const auto size = read ? windows_rules::decodeWindowSize(read->data(), read->size())
                           : std::nullopt;
    check(size && size->first == 1280 && size->second == 800, "decoded as 1280 x 800");

    // Read as a little-endian number these bytes are 0x500, or 1280: a believable width with no
    // height, so only the length can rule it out.
    const std::vector<std::uint8_t> four = {0x00, 0x05, 0x00, 0x00};
    // Overwrites the 8-byte value under the same name, so the read below must report the new
    // length and not the old one.
    check(win32::writeUserBinary(kCheckKey, L"MainWindowSize", four), "4 bytes written");
    const auto short_ = win32::readUserBinary(kCheckKey, L"MainWindowSize");
    check(short_ && short_->size() == 4, "4 bytes read back");
    check(short_ && !windows_rules::decodeWindowSize(short_->data(), short_->size()),
          "a 4-byte value is no size");

    check(win32::writeUserString(kCheckKey, L"Text", L"x"), "a string value written");
    check(!win32::readUserBinary(kCheckKey, L"Text"), "a string value is not read as binary");
    check(!win32::readUserDword(kCheckKey, L"Missing"), "a missing DWORD reads as none");
    RegDeleteTreeW(HKEY_CURRENT_USER, kCheckKey);
  });

  group("URL scheme registration", [] {
    const std::wstring exe = L"C:\\Program Files\\Vorlix\\Vorlix.exe";
    // The path holds a blank, so it needs its own quotes; %1 is quoted too, so that the URL
    // arrives as one argument.
    const std::wstring command = wide(windows_rules::urlSchemeCommand(utf16(exe)));
    check(command == L"\"C:\\Program Files\\Vorlix\\Vorlix.exe\" \"%1\"", "open command");
    const std::wstring key = L"Software\\Classes\\vorlix-check";
    // An empty value name writes the default value, the same one that the null name reads back
    // below.
    check(win32::writeUserString(key + L"\\shell\\open\\command", L"", command),
          "open command written as the default value");
    check(win32::writeUserString(key, L"URL Protocol", L""), "URL Protocol marker written");
    check(readUserString(key + L"\\shell\\open\\command", nullptr) == command,
          "default value reads back");
    check(readUserString(key, L"URL Protocol").empty(), "marker is an empty string");
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  });

  group("installer codes, paths and extensions", [] {
    check(windows_rules::isBracedGuid(u"{12345678-9ABC-def0-1234-56789ABCDEF0}"), "braced GUID");
    check(!windows_rules::isBracedGuid(u"12345678-9ABC-def0-1234-56789ABCDEF0"), "no braces");
    check(!windows_rules::isBracedGuid(u"{12345678-9ABC-def0-1234-56789ABCDEFG}"), "not hex");
    struct PathCase {
      std::u16string_view path;
      bool absolute;
      std::u16string_view extension;
    };
    // The less obvious rows: a drive letter without a slash is relative to that drive's current
    // folder, a leading dot starts no extension, a dot in a folder name doesn't count, and a
    // stream name is cut off before the extension is taken.
    const PathCase cases[] = {
        {u"C:\\Apps\\Tool.EXE", true, u".EXE"},
        {u"c:/apps/setup.msi", true, u".msi"},
        {u"C:file.exe", false, u".exe"},
        {u"\\\\server\\share\\a.msi", true, u".msi"},
        {u"\\\\?\\C:\\long\\a.exe", true, u".exe"},
        {u"\\??\\C:\\a.exe", true, u".exe"},
        {u"\\\\\\triple", false, u""},
        {u"relative\\a.exe", false, u".exe"},
        {u"C:\\dir\\.hidden", true, u""},
        {u"C:\\dir\\..", true, u""},
        {u"C:\\dir\\a.exe:stream.txt", true, u".exe"},
        {u"C:\\dir.d\\noext", true, u""},
    };
    for (const PathCase& c : cases) {
      // Narrows each unit to a char, which is lossless only while the paths in the table are
      // ASCII.
      const std::string label(c.path.begin(), c.path.end());
      check(windows_rules::isAbsolutePath(c.path) == c.absolute, ("absolute: " + label).c_str());
      check(windows_rules::pathExtension(c.path) == c.extension, ("extension: " + label).c_str());
    }
    check(windows_rules::hasExtension(u"C:\\a\\Setup.MsI", ".msi"), "extension ignores case");
    check(!windows_rules::hasExtension(u"C:\\a\\setup.m\u0131i", ".msi"),
          "a dotless i is no ASCII letter");
  });

  group("files, zone mark and the executable", [] {
    const std::wstring folder = temporaryFolder();
    const std::wstring file = folder + L"vorlix-check-download.exe";
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    check(handle != INVALID_HANDLE_VALUE, "a file to mark");
    // The file was opened with no sharing, so it must be closed before the calls below can open
    // it.
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    check(win32::isExistingFile(file), "an existing file");
    check(!win32::isExistingFile(folder), "a folder is not a file");
    check(!win32::isExistingFile(folder + L"vorlix-no-such-file"), "a missing file");

    if (win32::markDownloadedFromInternet(file)) {
      // 14 characters and a line break make 16 bytes, then 8 and a line break make 10, 26 in all.
      // Zone 3 is the Internet zone.
      check(readStream(file + L":Zone.Identifier") == "[ZoneTransfer]\r\nZoneId=3\r\n",
            "the zone mark's 26 bytes");
    } else {
      std::printf("  note: this system has no alternate data streams; the zone mark is "
                  "checked on Windows only\n");
    }
    check(!win32::isTrustedFile(file), "an unsigned file is not trusted");
    DeleteFileW(file.c_str());

    const std::wstring exe = win32::executablePath();
    // The suffix is 18 characters long with its backslash. The size test comes first because
    // substr would throw on a shorter path. Renaming the program breaks this check.
    check(exe.size() > 18 && exe.substr(exe.size() - 18) == L"\\windows_check.exe",
          "the executable's own path");
  });

  group("Installer queries and device facts", [] {
    check(!win32::relatedProduct(L"{00000000-1111-2222-3333-444444444444}", 0),
          "no product for an unknown upgrade code");
    const win32::ComponentState state =
        win32::componentPath(L"{00000000-1111-2222-3333-444444444444}",
                             L"{55555555-6666-7777-8888-999999999999}", 4 /* machine */);
    check(state.state != 3 /* INSTALLSTATE_LOCAL */ && state.path.empty(),
          "an unknown component is not installed");
    const auto device = win32::readDeviceInfo();
    // Holds only on an x64 machine; another processor fails here.
    check(device && device->arch == "x64", "the machine's own processor");
    check(device && !device->version.empty() && device->version.find('.') != std::string::npos,
          "a Windows version");
  });

  group("colour-change messages", [] {
    MSG message{};
    message.message = WM_DWMCOLORIZATIONCOLORCHANGED;
    check(win32::isColorizationChangeMessage(&message), "the colorization message");
    message.message = WM_PAINT;
    check(!win32::isColorizationChangeMessage(&message), "another message");
    check(!win32::isColorizationChangeMessage(nullptr), "no message");
  });

  // The total can differ by one between systems, since the zone mark's content is checked only
  // where the mark could be written.
  std::printf("%d checks, %d failed\n", checks, failures);
  return failures == 0 ? 0 : 1;
}
