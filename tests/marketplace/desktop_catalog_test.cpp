// The desktop-program catalog's records: installability, code-hosting addresses, device
// support, the package offered and the releases.
#include <gtest/gtest.h>

#include "app/features/marketplace/desktop_apps_service.h"
#include "tests/support/diagnostic_capture.h"

namespace vorlix {
namespace {

// Checks how records for downloadable desktop programs are read from JSON and how one package is
// chosen for a given machine. The two builders below return maps that parse, and the tests
// overwrite or erase keys before passing the map to DesktopInstaller or
// DesktopCatalogApp::fromJson. Installer tests look at a single package; the catalog tests go
// through the program, which drops bad packages, picks one for a DesktopDevice and builds
// installers from its releases. Tables of rows carry most edge cases, with a trace naming the row
// that failed. The tests share no state they change.
const char kDigest[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The defaults describe a package the catalog keeps, so a test that changes one key knows which
// key caused the result. A min_os of 10.0 fits the newer devices below and refuses one at 6.1.
Json package(const char* id, const char* platform, const char* arch, const char* minOs = "10.0") {
  return {{"id", id}, {"platform", platform}, {"arch", arch}, {"filename", "setup.msi"}, {"size_bytes", 10},
          {"sha256", kDigest}, {"min_os", minOs}, {"version", "1.0"}};
}

Json program(Json packages, Json extra = Json::object()) {
  Json out = {{"id", "p1"}, {"name", "Program"}, {"summary", "S"}, {"description", "D"}, {"publisher", "Pub"},
              {"packages", std::move(packages)}};
  // Extras are written after the defaults, so an extra with an existing key replaces it: {"name",
  // 5} turns the valid name into a number.
  for (const auto& [key, value] : extra.items()) out[key] = value;
  return out;
}

TEST(DesktopInstaller, CanInstall) {
  struct Row {
    const char* filename;
    Json size;
    std::string digest;
    bool expected;
  };
  // The rows fix four rules. The last extension must be pkg, msi or dmg in either case, so
  // a.msi.zip counts as zip. The digest must be 64 lower-case hex digits, so capitals fail, and so
  // does a "g" that brings the length back to 64. The size must lie between 1 and 1073741824 bytes
  // (1024 * 1024 * 1024), both ends included; one byte more fails.
  const Row rows[] = {
      {"a.pkg", 1, kDigest, true},
      {"Setup.MSI", 1073741824, kDigest, true},
      {"a.dmg", 5, kDigest, true},
      {"a.pkg", 1, std::string(kDigest).substr(1), false},  // 63 digits
      {"a.pkg", 1, "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef", false},
      {"a.pkg", 1, std::string(kDigest).substr(1) + "g", false},
      {"a.pkg", 1, "", false},
      {"a.exe", 1, kDigest, false},
      {"msi", 1, kDigest, true},  // no dot: the whole name is the extension
      {"a.msi.zip", 1, kDigest, false},
      {"a.msi", 0, kDigest, false},
      {"a.msi", 1073741825, kDigest, false},
      {"a.msi", -5, kDigest, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.filename) + " " + row.size.dump() + " " + row.digest);
    Json map = package("x", "windows", "x64");
    map["filename"] = row.filename;
    map["size_bytes"] = row.size;
    // An empty digest in a row stands for a map without the sha256 key, not for an empty text.
    if (row.digest.empty()) {
      map.erase("sha256");
    } else {
      map["sha256"] = row.digest;
    }
    EXPECT_EQ(DesktopInstaller(map).canInstall(), row.expected);
  }
}

TEST(DesktopInstaller, GithubUrl) {
  struct Row {
    const char* url;
    bool accepted;
  };
  // An accepted address is https, has exactly the expected host in any letter case, and names no
  // user or port, not even 443. Its path must be owner, repo, releases, download and something
  // after that. An empty owner, a missing segment or nothing behind "download" gives no address,
  // and a host that merely starts with github.com does not match.
  const Row rows[] = {
      {"https://github.com/owner/repo/releases/download/v1/a.msi", true},
      {"https://GitHub.com/owner/repo/releases/download/v1/a.msi", true},
      {"http://github.com/owner/repo/releases/download/v1/a.msi", false},
      {"https://github.com:443/owner/repo/releases/download/v1/a.msi", false},
      {"https://user@github.com/owner/repo/releases/download/v1/a.msi", false},
      {"https://github.com/owner/repo/archive/refs/tags/v1.zip", false},
      {"https://github.com/owner/releases/download/v1/a.msi", false},
      {"https://github.com//repo/releases/download/v1/a.msi", false},
      {"https://github.com/owner/repo/releases/download", false},
      {"https://example.com/owner/repo/releases/download/v1/a.msi", false},
      {"https://github.com.evil.example/owner/repo/releases/download/v1/a.msi", false},
      {"not a url", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    Json map = package("x", "windows", "x64");
    map["url"] = row.url;
    EXPECT_EQ(DesktopInstaller(map).githubUrl().has_value(), row.accepted);
  }
  Json map = package("x", "windows", "x64");
  // A url of the wrong type reads as no address here and does not throw.
  map["url"] = 5;
  EXPECT_FALSE(DesktopInstaller(map).githubUrl());
  // The web host is a setting.
  map["url"] = "https://code.example/o/r/releases/download/v1/a.msi";
  EXPECT_TRUE(DesktopInstaller(map).githubUrl(QStringLiteral("code.example")));
  // Without the argument github.com is expected again, so the address just accepted is refused.
  EXPECT_FALSE(DesktopInstaller(map).githubUrl());
}

TEST(DesktopInstaller, Getters) {
  Json map = package("x", "windows", "x64");
  map["filename"] = "Setup.Tar.GZ";
  // A number among the identifiers. The expected map below holds just the two text codes, so a
  // value that is not text is left out without spoiling the others.
  map["bundle_id"] = 42;
  map["upgrade_code"] = "{U}";
  map["component_code"] = "{C}";
  map["published_at"] = "2026-11-20T09:00:00Z";
  map["release_notes"] = "Notes";
  const DesktopInstaller installer(map);
  // The part after the last dot, in lower case: "Setup.Tar.GZ" gives "gz", not "tar.gz".
  EXPECT_EQ(installer.extension(), "gz");
  EXPECT_EQ(installer.identifiers(), (Json{{"upgrade_code", "{U}"}, {"component_code", "{C}"}}));
  ASSERT_TRUE(installer.publishedAt());
  // The trailing Z must be read as UTC; taken as local time, the instant would shift with the
  // machine's time zone.
  EXPECT_EQ(*installer.publishedAt(), QDateTime(QDate(2026, 11, 20), QTime(9, 0), Qt::UTC));
  EXPECT_EQ(installer.notes(), "Notes");
  // The name comes from the program a package belongs to, and this installer was built from a bare
  // package map.
  EXPECT_FALSE(installer.appName());
  map["published_at"] = "yesterday";
  // A text that is no date gives an empty result, so callers must be ready for a missing time even
  // when the key is present.
  EXPECT_FALSE(DesktopInstaller(map).publishedAt());
}

TEST(DesktopDevice, Supports) {
  struct Row {
    const char* deviceVersion;
    const char* deviceArch;
    const char* platform;
    Json arch;
    Json minOs;
    bool expected;
  };
  // Versions compare part by part as numbers, with missing parts taken as 0: 10.0.22000 equals
  // 10.0.22000.0, 11 beats 10.0.19045 on the first part, and 10.0.1 loses to 10.1 because 0 is
  // less than 1 in the second. Leading zeros don't count, and a part too long for 64 bits does not
  // make the version unreadable. An empty or non-numeric part on either side, or a min_os that is
  // blank, null or a number, means unsupported. "universal" fits both architectures; otherwise
  // platform and architecture must match.
  const Row rows[] = {
      {"10.0.22000", "x64", "windows", "x64", "10.0.22000.0", true},
      {"10.0.22000.0", "x64", "windows", "x64", "10.0.22000", true},
      {"11", "x64", "windows", "x64", "10.0.19045", true},
      {"10.0.22631", "x64", "windows", "x64", "10.0.17763", true},
      {"10.0", "x64", "windows", "x64", "10.0.0", true},
      {"10.0.1", "x64", "windows", "x64", "10.1", false},
      {"10.0.19045", "x64", "windows", "x64", "10.0.22000", false},
      {"10..1", "x64", "windows", "x64", "10.0", false},
      {"10.0", "x64", "windows", "x64", "10..1", false},
      {"10.0.x", "x64", "windows", "x64", "10.0", false},
      {"10.0", "x64", "windows", "x64", "", false},
      {"10.0", "x64", "windows", "x64", nullptr, false},
      {"10.0", "x64", "windows", "x64", 10, false},
      {"10.0.00022000", "x64", "windows", "x64", "10.0.22000", true},
      {"10.0.99999999999999999999999", "x64", "windows", "x64", "10.0.99999999999999999999998", true},
      {"10.0", "arm64", "windows", "universal", "10.0", true},
      {"10.0", "x64", "windows", "universal", "10.0", true},
      {"10.0", "arm64", "windows", "x64", "10.0", false},
      {"10.0", "x64", "macos", "x64", "10.0", false},
      {"10.0", "x64", "windows", nullptr, "10.0", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.deviceVersion) + " " + row.deviceArch + " vs " + row.platform + " " +
                 row.arch.dump() + " " + row.minOs.dump());
    Json map = package("x", row.platform, "x64");
    // Set after the call because some rows hold null or a number, which package() cannot take
    // through its const char* parameters.
    map["arch"] = row.arch;
    map["min_os"] = row.minOs;
    const DesktopDevice device{QStringLiteral("windows"), QString::fromLatin1(row.deviceArch),
                               QString::fromLatin1(row.deviceVersion)};
    EXPECT_EQ(device.supports(DesktopInstaller(map)), row.expected);
  }
}

TEST(DesktopCatalogApp, PackageOffered) {
  const auto app = DesktopCatalogApp::fromJson(program(Json::array(
      {package("x64-A", "windows", "x64"), package("universal", "windows", "universal"),
       package("x64-B", "windows", "x64"), package("mac", "macos", "universal")})));
  ASSERT_TRUE(app);
  const DesktopDevice x64{QStringLiteral("windows"), QStringLiteral("x64"), QStringLiteral("10.0.22631")};
  const DesktopDevice arm64{QStringLiteral("windows"), QStringLiteral("arm64"), QStringLiteral("10.0.22631")};
  ASSERT_TRUE(app->packageFor(x64));
  // Two packages match x64 exactly, and the first of them wins; the universal one between them is
  // passed over.
  EXPECT_EQ(app->packageFor(x64)->id(), "x64-A");
  ASSERT_TRUE(app->packageFor(arm64));
  // No package is built for arm64, so the universal one is the fallback. The macOS package is
  // universal too but fails on platform.
  EXPECT_EQ(app->packageFor(arm64)->id(), "universal");

  const auto universals = DesktopCatalogApp::fromJson(
      program(Json::array({package("universal-A", "windows", "universal"), package("universal-B", "windows", "universal")})));
  // Among universal packages the later one is offered, the opposite of exact matches, where the
  // first wins. Reordering the search could change which file users receive.
  EXPECT_EQ(universals->packageFor(x64)->id(), "universal-B");
  const DesktopDevice old{QStringLiteral("windows"), QStringLiteral("x64"), QStringLiteral("6.1")};
  // 6.1 is below the 10.0 that these packages ask for, so nothing is offered.
  EXPECT_FALSE(app->packageFor(old));
  // Every package carries the program's name.
  EXPECT_EQ(app->packages().at(0).appName(), "Program");
  // The name is also written into the package's own map, so code that passes on the map alone
  // still has it.
  EXPECT_EQ(app->packages().at(0).json().at("app_name"), "Program");
}

TEST(DesktopCatalogApp, MalformedEntriesAndPackagesAreLeftOut) {
  struct Row {
    const char* name;
    Json json;
    bool kept;
  };
  // A missing or mistyped required text rejects the whole program, and so does a mistyped optional
  // key, while null counts as absent. Packages must be a list. Releases must be an object keyed by
  // platform whose values are lists or null, so a list at the top or a text under "windows"
  // rejects the entry.
  const Row rows[] = {
      {"complete", program(Json::array()), true},
      {"no id", [] { Json j = program(Json::array()); j.erase("id"); return j; }(), false},
      {"numeric name", program(Json::array(), {{"name", 5}}), false},
      {"no publisher", [] { Json j = program(Json::array()); j.erase("publisher"); return j; }(), false},
      {"packages an object", program(Json::object()), false},
      {"category null", program(Json::array(), {{"category", nullptr}}), true},
      {"category a number", program(Json::array(), {{"category", 3}}), false},
      {"releases a list", program(Json::array(), {{"github_releases", Json::array()}}), false},
      {"releases of a text", program(Json::array(), {{"github_releases", {{"windows", "x"}}}}), false},
      {"releases null per platform", program(Json::array(), {{"github_releases", {{"windows", nullptr}}}}), true},
      {"not an object", Json::array(), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DesktopCatalogApp::fromJson(row.json).has_value(), row.kept);
  }
  {
    // A skipped entry says which key and which program in the qa log.
    test::DiagnosticCapture log;
    EXPECT_FALSE(DesktopCatalogApp::fromJson(program(Json::array(), {{"category", 3}})));
    // The count must be exactly one, so a skip reported twice would fail as well.
    EXPECT_EQ(log.count(QStringLiteral("[desktop_apps] skipped program p1: \"category\"")), 1) << log.text().toStdString();
  }

  Json noSize = package("no-size", "windows", "x64");
  noSize.erase("size_bytes");
  Json realSize = package("real-size", "windows", "x64");
  // A fractional size is not cut down to 10; the package is dropped.
  realSize["size_bytes"] = 10.5;
  Json numericUrl = package("numeric-url", "windows", "x64");
  // Stricter than DesktopInstaller on its own, which just reports no address for a numeric url: in
  // a catalog entry the whole package goes.
  numericUrl["url"] = 3;
  const auto app = DesktopCatalogApp::fromJson(
      program(Json::array({"text", package("good", "windows", "x64"), noSize, realSize, numericUrl, nullptr})));
  ASSERT_TRUE(app);
  // Six entries go in and one survives. Bad packages are removed singly and don't reject the
  // program, unlike a bad key of the program itself.
  ASSERT_EQ(app->packages().size(), 1);
  EXPECT_EQ(app->packages().at(0).id(), "good");
}

// The map has no id, and its platform and version differ from those of the release that will hold
// it, so the test can tell which side a value came from.
Json asset(const char* url, const char* filename = "a.msi") {
  return {{"filename", filename}, {"size_bytes", 10}, {"sha256", kDigest}, {"url", url}, {"platform", "macos"},
          {"version", "asset's own"}};
}

TEST(DesktopCatalogApp, Releases) {
  // Of four Windows entries, the text and the one with a numeric version are dropped, which leaves
  // 2.0 and 1.0. Of the four assets in 2.0, the text and the archive address are dropped, which
  // leaves a.msi and b.msi.
  const Json releases = {
      {"windows",
       {{{"version", "2.0"},
         {"published_at", "2026-11-20T09:00:00Z"},
         {"assets",
          {asset("https://github.com/o/r/releases/download/v2/a.msi"), "text",
           asset("https://github.com/o/r/archive/v2.zip", "v2.zip"),
           asset("https://github.com/o/r/releases/download/v2/b.msi", "b.msi")}}},
        "not a release",
        {{"version", 3}, {"assets", Json::array()}},
        {{"version", "1.0"}, {"assets", Json::array()}}}},
      {"macos", nullptr}};
  const auto app = DesktopCatalogApp::fromJson(program(Json::array(), {{"github_releases", releases}}));
  ASSERT_TRUE(app);
  const QList<DesktopRelease> windows = app->releasesFor(QStringLiteral("windows"));
  ASSERT_EQ(windows.size(), 2);
  EXPECT_EQ(windows[0].version(), "2.0");
  ASSERT_TRUE(windows[0].publishedAt());
  ASSERT_EQ(windows[0].installers().size(), 2);
  const DesktopInstaller& first = windows[0].installers()[0];
  // An asset without an id takes its download address as id.
  EXPECT_EQ(first.id(), "https://github.com/o/r/releases/download/v2/a.msi");
  // Platform and version come from the enclosing release and replace the asset's "macos" and
  // "asset's own".
  EXPECT_EQ(first.platform(), "windows");
  EXPECT_EQ(first.version(), "2.0");
  EXPECT_EQ(first.appName(), "Program");
  // The release's date is copied into the installer's map, since the asset had none.
  EXPECT_EQ(first.json().at("published_at"), "2026-11-20T09:00:00Z");
  EXPECT_EQ(windows[0].installers()[1].filename(), "b.msi");
  EXPECT_EQ(windows[1].version(), "1.0");
  EXPECT_FALSE(windows[1].publishedAt());
  // A release whose asset list is empty is still kept, so callers must not assume a first
  // installer.
  EXPECT_TRUE(windows[1].installers().isEmpty());

  EXPECT_TRUE(app->releasesFor(QStringLiteral("macos")).isEmpty());
  // A platform that was null and one that was not listed give the same empty list.
  EXPECT_TRUE(app->releasesFor(QStringLiteral("linux")).isEmpty());
  const auto none = DesktopCatalogApp::fromJson(program(Json::array(), {{"github_releases", nullptr}}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->releasesFor(QStringLiteral("windows")).isEmpty());
  const auto absent = DesktopCatalogApp::fromJson(program(Json::array(), {{"github_releases_url", "https://github.com/o/r/releases"}}));
  EXPECT_EQ(absent->githubReleasesUrl(), "https://github.com/o/r/releases");
  // The address of the releases page is a separate value and does not produce releases by itself.
  EXPECT_TRUE(absent->releasesFor(QStringLiteral("windows")).isEmpty());
}

TEST(DesktopCatalogApp, StoredMapReadsLikeTheServers) {
  const Json server = program(Json::array({package("x64-A", "windows", "x64")}), {{"slug", "p"}, {"icon_url", "/i.png"}});
  const auto first = DesktopCatalogApp::fromJson(server);
  ASSERT_TRUE(first);
  // Goes through UTF-8 text and back, as a map written to storage and read again would.
  const auto again = DesktopCatalogApp::fromJson(parseJson(encodeJsonUtf8(first->json())));
  ASSERT_TRUE(again);
  // The program's map equals the server's, so the app_name given to its packages is not written
  // back into it. The next line shows that reading the map again derives the same package maps.
  EXPECT_EQ(again->json(), server);
  EXPECT_EQ(again->packages().at(0).json(), first->packages().at(0).json());
  EXPECT_EQ(again->slug(), "p");
  EXPECT_EQ(again->iconUrl(), "/i.png");
  EXPECT_FALSE(again->previewImageUrl());
}

}  // namespace
}  // namespace vorlix
