/*
 * Checks the helpers that turn loosely typed channel arguments into strings and maps, and those
 * that judge GUIDs, Windows paths, file extensions and the URL scheme command by their text alone.
 * The cases are tables of literal inputs, with accepted and refused values side by side at each
 * boundary. Nothing here touches a disk or a registry, so the Windows rules are tested the same
 * way on any host. A refused string argument reads as an empty string, so callers see one failure
 * value whatever the reason.
 */
#include <gtest/gtest.h>

#include "host/desktop_apps_arguments.h"

namespace vorlix {
namespace {

struct StringCase {
  const char* name;
  QVariant value;
  // When false, the expected result is an empty string, not an error.
  bool accepted;
};

class ReadStringArgumentTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(ReadStringArgumentTest, AcceptsOnlyShortValidTextWithoutNul) {
  const StringCase& c = GetParam();
  const QVariantMap arguments{{QStringLiteral("key"), c.value}};
  const QString read = readStringArgument(arguments, QStringLiteral("key"));
  if (c.accepted) {
    // The value must come back unchanged, so trimming or normalising inside the reader would fail
    // here.
    EXPECT_EQ(read, c.value.toString()) << c.name;
  } else {
    EXPECT_EQ(read, QString()) << c.name;
  }
}

// The limit is 32767 bytes of UTF-8, not characters: 16383 two-byte characters plus one "a" make
// 32767 and pass, while 16384 of them make 32768 and fail. Surrogates must come in pairs, since a
// lone one has no UTF-8 form. The last three cases show that a value of another type is refused
// instead of converted.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadStringArgumentTest,
    ::testing::Values(
        StringCase{"plain", QStringLiteral("drevik"), true},
        StringCase{"empty", QString(), false},
        StringCase{"32767 bytes", QString(32767, QLatin1Char('a')), true},
        StringCase{"32768 bytes", QString(32768, QLatin1Char('a')), false},
        StringCase{"32767 bytes of two-byte characters and one more",
                   QString(16383, QChar(0xe9)) + QLatin1Char('a'), true},
        StringCase{"32768 bytes of two-byte characters", QString(16384, QChar(0xe9)), false},
        StringCase{"NUL inside", QString::fromUtf16(u"a\0b", 3), false},
        StringCase{"NUL at the end", QString::fromUtf16(u"ab\0", 3), false},
        StringCase{"surrogate pair", QString::fromUtf16(u"C:\\\U0001F600.msi"), true},
        StringCase{"lone high surrogate", QString(QChar(0xd83d)) + QLatin1Char('x'), false},
        StringCase{"lone low surrogate", QString(QChar(0xde00)), false},
        StringCase{"bytes are not text", QVariant(QByteArray("drevik")), false},
        StringCase{"a number", QVariant(5), false},
        StringCase{"a list", QVariant(QVariantList{QStringLiteral("drevik")}), false}));

TEST(ReadStringArgumentTest, AMissingKeyReadsAsEmpty) {
  EXPECT_EQ(readStringArgument({{QStringLiteral("other"), QStringLiteral("x")}}, QStringLiteral("key")),
            QString());
}

TEST(ArgumentMapTest, TakesMapsAndHashesOnly) {
  EXPECT_TRUE(argumentMap(QVariantMap{}));
  // A hash is turned into a result that can be read by key like a map.
  EXPECT_EQ(argumentMap(QVariantHash{{QStringLiteral("a"), 1}})->value(QStringLiteral("a")), 1);
  EXPECT_FALSE(argumentMap(QVariant()));
  EXPECT_FALSE(argumentMap(QVariantList{}));
  // Text that looks like an empty JSON object is still text and is not parsed.
  EXPECT_FALSE(argumentMap(QStringLiteral("{}")));
}

// The accepted form is 38 characters: two braces around 36 characters of hex digits and dashes, in
// either case or mixed. One bad value keeps the length of 38 but has its first dash one place
// late, so a length check alone is not enough.
TEST(IsBracedGuidTest, TakesExactlyTheBracedForm) {
  for (const char* good : {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}",
                           "{6f9619ff-8b86-d011-b42d-00c04fc964ff}",
                           "{6F9619FF-8b86-D011-b42d-00C04fc964FF}"}) {
    EXPECT_TRUE(isBracedGuid(QString::fromLatin1(good))) << good;
  }
  for (const char* bad : {"6F9619FF-8B86-D011-B42D-00C04FC964FF",      // 36, no braces
                          "{6F9619FF-8B86-D011-B42D-00C04FC964F}",     // 37
                          "{6F9619FF-8B86-D011-B42D-00C04FC964FFF}",   // 39
                          "(6F9619FF-8B86-D011-B42D-00C04FC964FF)",
                          "{6F9619FF8-B86-D011-B42D-00C04FC964FF}",
                          "{6F9619FG-8B86-D011-B42D-00C04FC964FF}",
                          "{6F9619FF-8B86-D011-B42D-00C04FC964FF} ",
                          ""}) {
    EXPECT_FALSE(isBracedGuid(QString::fromLatin1(bad))) << bad;
  }
}

// A drive needs a letter, a colon and a separator: "C:" and "C:setup.msi" depend on the current
// directory of that drive, and "\setup.msi" on the current drive. Two leading separators of either
// kind start an absolute path, but three do not.
TEST(IsWindowsAbsolutePathTest, FollowsWindowsRules) {
  for (const char* absolute : {"C:\\setup.msi", "c:/setup.msi", "Z:\\", "\\\\server\\share\\a.msi",
                               "//server/share/a.msi", "\\\\?\\C:\\a.msi", "\\\\.\\pipe\\x",
                               "\\??\\C:\\a.msi"}) {
    EXPECT_TRUE(isWindowsAbsolutePath(QString::fromLatin1(absolute))) << absolute;
  }
  for (const char* relative : {"C:", "C:setup.msi", "\\setup.msi", "/home/me/setup.msi",
                               "\\\\\\server\\x", "setup.msi", "..\\setup.msi", "", "1:\\a.msi",
                               "\\??", "\\??\\\\x"}) {
    EXPECT_FALSE(isWindowsAbsolutePath(QString::fromLatin1(relative))) << relative;
  }
  // The drive letter here is a non-ASCII letter, so a Unicode-wide letter test would wrongly
  // accept it.
  EXPECT_FALSE(isWindowsAbsolutePath(QString::fromUtf8("\xc3\xa9:\\a.msi")));
}

// A colon after the file name starts a stream name, so "setup:stream.msi" is cut to "setup" and
// has no extension. The drive colon in "C:setup.msi" is not such a cut. A single leading dot
// belongs to the name, so ".msi" has no extension while "..msi" has ".msi".
TEST(WindowsPathExtensionTest, TakesTheLastElementCutAtItsFirstColon) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\dir\\setup.msi", ".msi"},
      {"C:\\dir\\setup.tar.MSI", ".MSI"},
      {"C:/dir/tool.exe", ".exe"},
      {"C:\\dir.d\\setup", ""},
      {"C:\\dir\\.msi", ""},
      {"C:\\dir\\..msi", ".msi"},
      {"C:\\dir\\.", ""},
      {"C:\\dir\\..", ""},
      {"C:\\dir\\setup.", "."},
      {"C:\\dir\\setup.msi:Zone.Identifier", ".msi"},
      {"C:\\dir\\setup:stream.msi", ""},
      {"C:setup.msi", ".msi"},
      {"setup.msi", ".msi"},
      {"", ""},
  };
  for (const auto& [path, extension] : cases) {
    EXPECT_EQ(windowsPathExtension(QString::fromLatin1(path)), QString::fromLatin1(extension)) << path;
  }
  EXPECT_TRUE(hasWindowsExtension(QStringLiteral("C:\\a.MsI"), QLatin1String(".msi")));
  EXPECT_FALSE(hasWindowsExtension(QStringLiteral("C:\\a.msix"), QLatin1String(".msi")));
  // The middle letter is U+017F, which Unicode case folding turns into a plain "s"; the comparison
  // must ignore case for ASCII letters only.
  EXPECT_FALSE(hasWindowsExtension(QString::fromUtf8("C:\\a.m\xc5\xbfi"), QLatin1String(".msi")));
}

// The path holds a space, so without its quotes it would be split into two arguments. Windows puts
// the URL in place of %1.
TEST(WindowsUrlSchemeCommandTest, QuotesThePathAndTheUrl) {
  EXPECT_EQ(windowsUrlSchemeCommand(QStringLiteral("C:\\Program Files\\Vorlix\\Vorlix.exe")),
            QStringLiteral("\"C:\\Program Files\\Vorlix\\Vorlix.exe\" \"%1\""));
}

}  // namespace
}  // namespace vorlix
