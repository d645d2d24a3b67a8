#include "app/core/version/app_version_service.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "app/core/version/app_version_info.h"
#include "app/core/errors.h"
#include "app/platform/system/preferences.h"
#include "tests/support/stand_in_platform.h"
#include "tests/support/standin/version_manager_routes.h"
#include "tests/support/test_helpers.h"
#include "tests/version/version_test_support.h"

namespace vorlix {
namespace {

using namespace std::chrono_literals;
using test::StandInFault;
using test::StandInPlatform;
using test::StandInRelease;
using test::StandInReply;
using test::StandInVersionManager;

// ---- installed version ----

TEST(AppVersionInfoTest, ComesFromTheBuild) {
  const AppVersionInfo info = test::await(AppVersionInfo::fromPlatform(AppEnvironment::prod));
  EXPECT_EQ(info.environment(), AppEnvironment::prod);
  EXPECT_EQ(info.version(), QStringLiteral("1.3.0"));
  EXPECT_EQ(info.buildNumber(), QStringLiteral("28"));
  EXPECT_EQ(info.displayLabel(), QStringLiteral("1.3.0 (28)"));

  const PackageInfo package = PackageInfo::current();
  EXPECT_EQ(package.packageName, QStringLiteral("ai.vorlix.app"));
#if defined(Q_OS_WIN)
  EXPECT_EQ(package.platform, QStringLiteral("WINDOWS"));
#elif defined(Q_OS_LINUX)
  EXPECT_EQ(package.platform, QStringLiteral("LINUX"));
#endif
}

struct LabelCase {
  const char* name;
  const char* version;
  const char* build;
  const char* label;
};

class AppVersionLabelTextTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(AppVersionLabelTextTest, Label) {
  const LabelCase& c = GetParam();
  const AppVersionInfo info(AppEnvironment::dev, QString::fromUtf8(c.version), QString::fromUtf8(c.build));
  EXPECT_EQ(info.displayLabel(), QString::fromUtf8(c.label));
}

INSTANTIATE_TEST_SUITE_P(Cases, AppVersionLabelTextTest,
                         ::testing::Values(LabelCase{"with_build", "1.3.0", "28", "1.3.0 (28)"},
                                           LabelCase{"trimmed", " 1.3.0 ", " 28 ", "1.3.0 (28)"},
                                           LabelCase{"empty_build", "1.3.0", "", "1.3.0"},
                                           LabelCase{"blank_build", "1.3.0", "  ", "1.3.0"},
                                           LabelCase{"build_zero_kept", "2.0", "0", "2.0 (0)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- device id ----

TEST(AppVersionDeviceIdTest, MadeOnceFromTwelveRandomBytesAndKept) {
  MemoryPreferences preferences;
  const QString id = appVersionDeviceId(preferences);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{24}$")).match(id).hasMatch()) << id.toStdString();
  EXPECT_EQ(preferences.getString(QStringLiteral("app_version_device_id")), id);
  EXPECT_EQ(appVersionDeviceId(preferences), id);
  EXPECT_EQ(preferences.writeCount(), 1);

  MemoryPreferences other;
  EXPECT_NE(appVersionDeviceId(other), id);
}

TEST(AppVersionDeviceIdTest, StoredIdIsUsedAndEmptyOneReplaced) {
  MemoryPreferences preferences;
  preferences.setString(QStringLiteral("app_version_device_id"), QStringLiteral("0123456789abcdef01234567"));
  EXPECT_EQ(appVersionDeviceId(preferences), QStringLiteral("0123456789abcdef01234567"));

  preferences.setString(QStringLiteral("app_version_device_id"), QString());
  const QString made = appVersionDeviceId(preferences);
  EXPECT_EQ(made.size(), 24);
  EXPECT_EQ(preferences.getString(QStringLiteral("app_version_device_id")), made);
}

// ---- request URL ----

struct UrlCase {
  const char* name;
  const char* manager;
  const char* package;
  const char* expected;
};

class AppVersionCheckUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(AppVersionCheckUrlTest, Url) {
  const UrlCase& c = GetParam();
  const QUrl url = appVersionCheckUrl(QUrl(QString::fromUtf8(c.manager)), QString::fromUtf8(c.package),
                                      QStringLiteral("LINUX"), QStringLiteral("1.3.0"),
                                      QStringLiteral("00112233445566778899aabb"));
  EXPECT_EQ(url.toString(QUrl::FullyEncoded), QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppVersionCheckUrlTest,
    ::testing::Values(
        UrlCase{"path_with_slash", "https://vm.example/manager/", "ai.vorlix.app",
                "https://vm.example/manager/api/v1/apps/ai.vorlix.app/check"
                "?platform=LINUX&currentVersion=1.3.0&deviceId=00112233445566778899aabb"},
        UrlCase{"path_without_slash", "https://vm.example/manager", "ai.vorlix.app",
                "https://vm.example/manager/api/v1/apps/ai.vorlix.app/check"
                "?platform=LINUX&currentVersion=1.3.0&deviceId=00112233445566778899aabb"},
        UrlCase{"root_slash", "http://127.0.0.1:8080/", "ai.vorlix.app",
                "http://127.0.0.1:8080/api/v1/apps/ai.vorlix.app/check"
                "?platform=LINUX&currentVersion=1.3.0&deviceId=00112233445566778899aabb"},
        UrlCase{"no_path", "http://127.0.0.1:8080", "ai.vorlix.app",
                "http://127.0.0.1:8080/api/v1/apps/ai.vorlix.app/check"
                "?platform=LINUX&currentVersion=1.3.0&deviceId=00112233445566778899aabb"},
        UrlCase{"only_one_slash_removed", "https://vm.example/m//", "ai.vorlix.app",
                "https://vm.example/m//api/v1/apps/ai.vorlix.app/check"
                "?platform=LINUX&currentVersion=1.3.0&deviceId=00112233445566778899aabb"},
        UrlCase{"query_and_fragment_replaced", "https://vm.example/m/?token=x#frag", "ai.vorlix.app",
                "https://vm.example/m/api/v1/apps/ai.vorlix.app/check"
                "?platform=LINUX&currentVersion=1.3.0&deviceId=00112233445566778899aabb"},
        UrlCase{"package_is_one_segment", "https://vm.example", "a b/c?d",
                "https://vm.example/api/v1/apps/a%20b%2Fc%3Fd/check"
                "?platform=LINUX&currentVersion=1.3.0&deviceId=00112233445566778899aabb"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- reply reading ----

struct ParseCase {
  const char* name;
  const char* body;
  bool update;
  bool force = false;
  const char* version = "";
  qint64 build = 0;
  std::optional<const char*> notes = std::nullopt;
  std::optional<const char*> link = std::nullopt;
};

class AppVersionUpdateParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(AppVersionUpdateParseTest, Reads) {
  const ParseCase& c = GetParam();
  const std::optional<AppVersionUpdate> update = AppVersionUpdate::parse(parseJson(c.body));
  ASSERT_EQ(update.has_value(), c.update);
  if (!update) return;
  EXPECT_EQ(update->force, c.force);
  EXPECT_EQ(update->latestVersion, QString::fromUtf8(c.version));
  EXPECT_EQ(update->latestBuildNumber, c.build);
  EXPECT_EQ(update->releaseNotes.has_value(), c.notes.has_value());
  if (c.notes && update->releaseNotes) {
    EXPECT_EQ(*update->releaseNotes, QString::fromUtf8(*c.notes));
  }
  EXPECT_EQ(update->downloadUrl.has_value(), c.link.has_value());
  if (c.link && update->downloadUrl) {
    EXPECT_EQ(*update->downloadUrl, QString::fromUtf8(*c.link));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppVersionUpdateParseTest,
    ::testing::Values(
        ParseCase{"snake_case_under_data_force_lower_case",
                  R"({"data":{"upgrade_type":"force","latest_version":"1.4.0","latest_build_number":"31",)"
                  R"("release_notes":"Fixes","download_url":"https://dl.example/v.exe"}})",
                  true, true, "1.4.0", 31, "Fixes", "https://dl.example/v.exe"},
        ParseCase{"camel_case_at_top", R"({"upgradeType":"OPTIONAL","latestVersion":"1.4.0","latestBuildNumber":31})",
                  true, false, "1.4.0", 31},
        ParseCase{"camel_case_wins", R"({"upgradeType":"FORCE","upgrade_type":"NONE","latestVersion":"2","latest_version":"3"})",
                  true, true, "2"},
        ParseCase{"null_camel_falls_to_snake", R"({"upgradeType":null,"upgrade_type":"Recommend"})", true},
        ParseCase{"other_type_any_case_optional", R"({"upgradeType":"sUgGeSt"})", true},
        ParseCase{"none_lower_case", R"({"data":{"upgrade_type":"none","latest_version":"9"}})", false},
        ParseCase{"empty_type", R"({"upgradeType":""})", false},
        ParseCase{"missing_type", R"({"latestVersion":"1.4.0"})", false},
        ParseCase{"array", R"([{"upgradeType":"FORCE"}])", false},
        ParseCase{"string", R"("FORCE")", false},
        ParseCase{"null", "null", false},
        ParseCase{"data_not_object_reads_top", R"({"data":"x","upgradeType":"FORCE"})", true, true},
        ParseCase{"message_is_notes", R"({"upgradeType":"OPTIONAL","message":"Read me"})", true, false, "", 0, "Read me"},
        ParseCase{"notes_win_over_message", R"({"upgradeType":"OPTIONAL","release_notes":"Notes","message":"M"})",
                  true, false, "", 0, "Notes"},
        ParseCase{"number_version_text_form", R"({"upgradeType":"OPTIONAL","latestVersion":2})", true, false, "2"},
        ParseCase{"build_not_digits", R"({"upgradeType":"OPTIONAL","latestBuildNumber":"31a"})", true},
        ParseCase{"build_decimal", R"({"upgradeType":"OPTIONAL","latestBuildNumber":31.5})", true},
        ParseCase{"build_blank_padded", R"({"upgradeType":"OPTIONAL","latestBuildNumber":" 7 "})", true, false, "", 7},
        ParseCase{"link_as_received", R"({"upgradeType":"OPTIONAL","downloadUrl":"https:\\//x.example/a"})",
                  true, false, "", 0, std::nullopt, "https:\\//x.example/a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppVersionUpdateTest, DownloadBaseResolvesTheLink) {
  const auto update = AppVersionUpdate::parse(parseJson(R"({"upgradeType":"OPTIONAL","downloadUrl":"files/v.exe"})"),
                                              QUrl(QStringLiteral("https://dl.example/app/")));
  ASSERT_TRUE(update);
  EXPECT_EQ(update->downloadUrl, QStringLiteral("https://dl.example/app/files/v.exe"));
  EXPECT_EQ(update->key(), QStringLiteral("+0"));
}

// ---- against the stand-in version manager ----

class AppVersionServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform.start());
    test::registerVersionManagerRoutes(platform.server(), platform.state(), QStringLiteral("/manager"));
  }

  StandInVersionManager& manager() { return platform.state().feature<StandInVersionManager>(); }
  QString managerUrl(const char* suffix = "/manager/") const {
    return platform.baseUrl().toString() + QString::fromLatin1(suffix);
  }
  static QString checkPath() { return QStringLiteral("/manager/api/v1/apps/ai.vorlix.app/check"); }

  std::optional<AppVersionUpdate> check(const QString& url, AppVersionServiceTimeouts timeouts = {}) {
    AppVersionService service(test::versionCheckConfig(url), preferences, PackageInfo::current(), timeouts);
    return test::await(service.check());
  }

  StandInPlatform platform;
  MemoryPreferences preferences;
};

TEST_F(AppVersionServiceTest, SendsTheExactRequestWithAndWithoutTrailingSlash) {
  for (const char* suffix : {"/manager/", "/manager"}) {
    platform.server().clearRequests();
    EXPECT_FALSE(check(managerUrl(suffix)));
    const auto* sent = platform.server().lastRequest("GET", checkPath());
    ASSERT_NE(sent, nullptr) << suffix;
    const QString deviceId = *preferences.getString(QStringLiteral("app_version_device_id"));
    EXPECT_EQ(QString::fromUtf8(sent->target),
              checkPath() + QStringLiteral("?platform=LINUX&currentVersion=1.3.0&deviceId=") + deviceId);
    // A plain client: nothing of the platform API's headers.
    EXPECT_FALSE(sent->hasHeader("authorization"));
    EXPECT_FALSE(sent->hasHeader("x-drevik-client"));
    EXPECT_FALSE(sent->hasHeader("x-org-id"));
  }
  EXPECT_EQ(platform.server().requests().size(), 1u);
}

TEST_F(AppVersionServiceTest, ReadsTheManagersAnswer) {
  StandInRelease release;
  release.version = QStringLiteral("1.4.0");
  release.buildNumber = 31;
  release.upgradeType = QStringLiteral("force");
  release.releaseNotes = QStringLiteral("Security fixes");
  release.downloadUrl = QStringLiteral("https://dl.example/vorlix-1.4.0.AppImage");
  manager().publish(release);
  // A Windows-only forced release does not reach this platform.
  StandInRelease windows;
  windows.platform = QStringLiteral("WINDOWS");
  windows.version = QStringLiteral("9.0.0");
  windows.upgradeType = QStringLiteral("FORCE");
  manager().publish(windows);
  const auto update = check(managerUrl());
  ASSERT_TRUE(update);
  EXPECT_TRUE(update->force);
  EXPECT_EQ(update->latestVersion, QStringLiteral("1.4.0"));
  EXPECT_EQ(update->latestBuildNumber, 31);
  EXPECT_EQ(update->releaseNotes, QStringLiteral("Security fixes"));
  EXPECT_EQ(update->downloadUrl, QStringLiteral("https://dl.example/vorlix-1.4.0.AppImage"));

  manager().wrapInData = false;
  manager().snakeCaseKeys = false;
  manager().releases.front().upgradeType = QStringLiteral("OPTIONAL");
  const auto optional = check(managerUrl());
  ASSERT_TRUE(optional);
  EXPECT_FALSE(optional->force);
  EXPECT_EQ(optional->key(), QStringLiteral("1.4.0+31"));
}

TEST_F(AppVersionServiceTest, ThePlatformStandInAnswersAtItsRoot) {
  StandInRelease release;
  release.version = QStringLiteral("1.3.1");
  manager().publish(release);
  const auto update = check(platform.baseUrl().toString());
  ASSERT_TRUE(update);
  EXPECT_EQ(update->latestVersion, QStringLiteral("1.3.1"));
  EXPECT_EQ(platform.server().countOf("GET", QStringLiteral("/api/v1/apps/ai.vorlix.app/check")), 1);
}

TEST_F(AppVersionServiceTest, TheDeviceIdStaysTheSameAcrossChecks) {
  check(managerUrl());
  check(managerUrl());
  const auto sent = platform.server().requestsTo("GET", checkPath());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].queryValue(QStringLiteral("deviceId")).size(), 24);
  EXPECT_EQ(sent[0].queryValue(QStringLiteral("deviceId")), sent[1].queryValue(QStringLiteral("deviceId")));
}

TEST_F(AppVersionServiceTest, TurnedOffSendsNothing) {
  EXPECT_FALSE(check(QString()));
  AppVersionService website(test::versionCheckConfig(managerUrl(), AndroidDistributionChannel::officialWebsite),
                            preferences);
  EXPECT_FALSE(test::await(website.check()));
  test::pumpEvents(50);
  EXPECT_TRUE(platform.server().requests().empty());
  EXPECT_FALSE(preferences.contains(QStringLiteral("app_version_device_id")));
}

TEST_F(AppVersionServiceTest, RepliesWithoutAnObjectMeanNoUpdate) {
  manager().replyOverride = StandInReply::json(test::StandInJson::array({test::StandInJson{{"upgradeType", "FORCE"}}}));
  EXPECT_FALSE(check(managerUrl()));
  manager().replyOverride = StandInReply::empty(200);
  EXPECT_FALSE(check(managerUrl()));
}

TEST_F(AppVersionServiceTest, FailuresAreErrors) {
  platform.server().injectFault("GET", checkPath(), StandInFault::httpError(503, nullptr, 1));
  try {
    check(managerUrl());
    FAIL() << "no error";
  } catch (const AppVersionRequestException& e) {
    EXPECT_EQ(e.kind(), AppVersionRequestException::Kind::badStatus);
    EXPECT_EQ(e.statusCode(), 503);
  }

  manager().replyOverride = StandInReply::text("{not json", 200, "application/json");
  EXPECT_THROW(check(managerUrl()), FormatException);

  platform.server().stop();
  EXPECT_THROW(check(managerUrl()), AppVersionRequestException);
}

TEST_F(AppVersionServiceTest, ADeeplyNestedReplyIsAnUnreadableReply) {
  const struct {
    QByteArray body;
    bool readable;
  } cases[] = {
      {QByteArray(256, '[') + QByteArray(256, ']'), true},
      {QByteArray(257, '[') + QByteArray(257, ']'), false},
      {"{\"data\":" + QByteArray(20000, '[') + QByteArray(20000, ']') + "}", false},
  };
  for (const auto& c : cases) {
    manager().replyOverride = StandInReply::bytes(c.body, "application/json");
    if (c.readable) {
      EXPECT_FALSE(check(managerUrl()));
    } else {
      EXPECT_THROW(check(managerUrl()), FormatException) << c.body.size();
    }
  }
}

TEST_F(AppVersionServiceTest, ReceiveTimeOutAfterTheRequestWasSent) {
  platform.server().injectFault("GET", checkPath(), StandInFault::stall());
  try {
    check(managerUrl(), {.send = 5000ms, .receive = 150ms, .whole = 5000ms});
    FAIL() << "no error";
  } catch (const AppVersionRequestException& e) {
    EXPECT_EQ(e.kind(), AppVersionRequestException::Kind::receiveTimeout);
  }
}

TEST_F(AppVersionServiceTest, WholeRequestTimeOutWhileTheAnswerTrickles) {
  // Pieces keep coming, so only the limit on the whole request can end it.
  std::vector<test::StandInChunk> chunks;
  for (int i = 0; i < 40; ++i) chunks.push_back({50, QByteArrayLiteral(" ")});
  manager().replyOverride = StandInReply::chunked(chunks, 200, "application/json");
  try {
    check(managerUrl(), {.send = 5000ms, .receive = 400ms, .whole = 600ms});
    FAIL() << "no error";
  } catch (const AppVersionTimeoutException& e) {
    EXPECT_EQ(e.kind(), AppVersionRequestException::Kind::timeout);
  }
}

TEST_F(AppVersionServiceTest, SendTimeOutWhenTheRequestNeverGoesOut) {
  // A listener that accepts and stays silent: the TLS handshake never ends.
  test::SilentListener silent;
  ASSERT_TRUE(silent.start());
  try {
    check(silent.url(QStringLiteral("https")).toString() + QStringLiteral("/manager/"),
          {.send = 200ms, .receive = 5000ms, .whole = 5000ms});
    FAIL() << "no error";
  } catch (const AppVersionRequestException& e) {
    EXPECT_EQ(e.kind(), AppVersionRequestException::Kind::sendTimeout);
  }
  EXPECT_GE(silent.connectionsAccepted(), 1);
}

}  // namespace
}  // namespace vorlix
