/*
 * Checks how AppConfig is built from a map of text values: which values are required, how they are
 * trimmed and normalised, and which exact message a bad one raises. A table of cases starts from
 * one valid map, applies a few changes and expects either success or a single message, which also
 * fixes the order of the checks. The remaining tests cover the stored values, the words accepted
 * for channels and booleans, the choice of build flavour, and the maps that ship with the app.
 */
#include "app/core/config.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/core/errors.h"

namespace vorlix {
namespace {

// A map that passes every check, so a failing case can be blamed on its own changes. The channel
// and verbose keys are left out, which makes each case that does not set them rely on their
// defaults.
ConfigMap validMap(const QString& env = QStringLiteral("prod")) {
  return ConfigMap{
      {"APP_ENV", env},
      {"APP_NAME", "Vorlix"},
      {"API_BASE_URL", "https://api.example.com"},
      {"SUPABASE_URL", "https://auth.example.com"},
      {"SUPABASE_ANON_KEY", "key"},
      {"STRIPE_RETURN_SCHEME", "drevik"},
      {"GOOGLE_PLAY_PACKAGE_NAME", "ai.vorlix.app"},
      {"APP_VERSION_MANAGER_URL", "https://versions.example.com"},
  };
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct MapCase {
  const char* name;
  ConfigMap changes;         // keys set (a null QString removes the key)
  const char* env;
  std::optional<QString> error;  // expected message; none means valid
};

class FromMapTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(FromMapTest, ValidatesInOrder) {
  const MapCase& c = GetParam();
  // env goes in first and the changes after it, so a change to APP_ENV wins over the env column.
  ConfigMap map = validMap(QString::fromUtf8(c.env));
  for (auto it = c.changes.begin(); it != c.changes.end(); ++it) {
    // Null and empty are different here: kNull takes the key out, while "" leaves it in with an
    // empty value. The cases package_missing and package_empty depend on that difference.
    if (it.value().isNull()) {
      map.remove(it.key());
    } else {
      map.insert(it.key(), it.value());
    }
  }
  if (c.error) {
    try {
      AppConfig::fromMap(map);
      // Reached when fromMap accepted the map; FAIL then leaves the test body.
      FAIL() << "expected " << c.error->toStdString();
    } catch (const FormatException& e) {
      // The whole message is compared. It names the key that failed first, so a change in the
      // order of validation shows up here even if the map is still refused.
      EXPECT_EQ(e.message(), *c.error);
    }
  } else {
    EXPECT_NO_THROW(AppConfig::fromMap(map));
  }
}

// Default-constructed, so isNull is true for it; an empty literal would not do.
const QString kNull;

INSTANTIATE_TEST_SUITE_P(
    Rules, FromMapTest,
    ::testing::Values(
        MapCase{"valid", {}, "prod", std::nullopt},
        MapCase{"missing_env", {{"APP_ENV", kNull}}, "prod", "Missing required config value: APP_ENV"},
        MapCase{"blank_name", {{"APP_NAME", "  "}}, "prod", "Missing required config value: APP_NAME"},
        MapCase{"upper_env", {}, "PROD", "Invalid APP_ENV: PROD"},
        MapCase{"env_trimmed", {}, " qa ", std::nullopt},
        MapCase{"http_local_dev", {{"API_BASE_URL", "http://127.0.0.1:8080"}}, "dev", std::nullopt},
        MapCase{"http_localhost_dev", {{"SUPABASE_URL", "http://localhost:9999"}}, "dev", std::nullopt},
        MapCase{"http_local_qa", {{"API_BASE_URL", "http://127.0.0.1:8080"}}, "qa",
                "Invalid API_BASE_URL: http://127.0.0.1:8080"},
        MapCase{"http_local_prod", {{"SUPABASE_URL", "http://localhost"}}, "prod",
                "Invalid SUPABASE_URL: http://localhost"},
        MapCase{"http_other_host_dev", {{"API_BASE_URL", "http://example.com"}}, "dev",
                "Invalid API_BASE_URL: http://example.com"},
        MapCase{"no_host", {{"API_BASE_URL", "https:/path"}}, "prod", "Invalid API_BASE_URL: https:/path"},
        MapCase{"not_a_url", {{"API_BASE_URL", "api.example.com"}}, "prod",
                "Invalid API_BASE_URL: api.example.com"},
        MapCase{"missing_key", {{"SUPABASE_ANON_KEY", ""}}, "prod",
                "Missing required config value: SUPABASE_ANON_KEY"},
        MapCase{"scheme_upper", {{"STRIPE_RETURN_SCHEME", "Drevik"}}, "prod",
                "Invalid STRIPE_RETURN_SCHEME: Drevik"},
        MapCase{"scheme_qa", {{"STRIPE_RETURN_SCHEME", "drevik-qa"}}, "prod", std::nullopt},
        MapCase{"package_one_segment", {{"GOOGLE_PLAY_PACKAGE_NAME", "vorlix"}}, "prod",
                "Invalid GOOGLE_PLAY_PACKAGE_NAME: vorlix"},
        MapCase{"package_empty", {{"GOOGLE_PLAY_PACKAGE_NAME", ""}}, "prod", std::nullopt},
        MapCase{"package_missing", {{"GOOGLE_PLAY_PACKAGE_NAME", kNull}}, "prod", std::nullopt},
        MapCase{"channel_bad", {{"ANDROID_DISTRIBUTION_CHANNEL", "Store"}}, "prod",
                "Invalid ANDROID_DISTRIBUTION_CHANNEL: Store"},
        MapCase{"verbose_two", {{"APP_VERBOSE_LOGGING", "2"}}, "prod", "Invalid APP_VERBOSE_LOGGING: 2"},
        MapCase{"verbose_before_version_url",
                {{"APP_VERBOSE_LOGGING", "maybe"}, {"APP_VERSION_MANAGER_URL", "ftp://x"}}, "prod",
                "Invalid APP_VERBOSE_LOGGING: maybe"},
        MapCase{"channel_before_verbose",
                {{"ANDROID_DISTRIBUTION_CHANNEL", "x"}, {"APP_VERBOSE_LOGGING", "maybe"}}, "prod",
                "Invalid ANDROID_DISTRIBUTION_CHANNEL: x"},
        MapCase{"version_url_bad", {{"APP_VERSION_MANAGER_URL", "http://versions.example.com"}}, "prod",
                "Invalid APP_VERSION_MANAGER_URL: http://versions.example.com"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppConfigTest, StoredValues) {
  ConfigMap map = validMap();
  // The spaces are trimmed and the host comes back in lower case, so code that compares addresses
  // must use the stored form and not the configured text.
  map.insert("SUPABASE_URL", " https://Auth.Example.com ");
  map.insert("GOOGLE_PLAY_PACKAGE_NAME", " ai.vorlix.app ");
  map.insert("APP_VERBOSE_LOGGING", " On ");
  map.insert("ANDROID_DISTRIBUTION_CHANNEL", "website");
  const AppConfig config = AppConfig::fromMap(map);
  EXPECT_EQ(config.supabaseUrl(), "https://auth.example.com");  // the parser's own form
  EXPECT_EQ(config.googlePlayPackageName(), "ai.vorlix.app");
  EXPECT_TRUE(config.verboseLogging());
  EXPECT_EQ(config.androidDistributionChannel(), AndroidDistributionChannel::officialWebsite);
  // validMap does set a version manager URL, so it is the website channel that turns the
  // marketplace check off here.
  EXPECT_FALSE(config.usesMarketplaceVersionCheck());
  EXPECT_FALSE(config.canCheckForUpdates());
}

TEST(AppConfigTest, BlankVersionManagerUrlDisablesTheCheck) {
  ConfigMap map = validMap();
  // Blank is a valid way to switch this off, unlike the required keys, where blank text counts as
  // missing.
  map.insert("APP_VERSION_MANAGER_URL", "   ");
  const AppConfig config = AppConfig::fromMap(map);
  EXPECT_TRUE(config.appVersionManagerUrl().isEmpty());
  EXPECT_FALSE(config.usesMarketplaceVersionCheck());
  map.insert("APP_VERSION_MANAGER_URL", "https://versions.example.com");
  // Putting the address back into the same map turns the check on, which shows that the blank
  // value was the one cause.
  EXPECT_TRUE(AppConfig::fromMap(map).usesMarketplaceVersionCheck());
}

TEST(AppConfigTest, ChannelAndBoolWords) {
  // Words are matched after trimming and without regard to case, so " Generic " and "Xiaomi" are
  // accepted. Empty text means generic, and two spellings lead to officialWebsite.
  const struct {
    const char* text;
    AndroidDistributionChannel channel;
  } channels[] = {{"", AndroidDistributionChannel::generic},
                  {" Generic ", AndroidDistributionChannel::generic},
                  {"official", AndroidDistributionChannel::officialWebsite},
                  {"OFFICIAL_WEBSITE", AndroidDistributionChannel::officialWebsite},
                  {"huawei", AndroidDistributionChannel::huawei},
                  {"Xiaomi", AndroidDistributionChannel::xiaomi},
                  {"oppo", AndroidDistributionChannel::oppo},
                  {"vivo", AndroidDistributionChannel::vivo}};
  for (const auto& c : channels) {
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(parseAndroidDistributionChannel(&text), c.channel) << c.text;
  }
  // The parser takes a pointer so that a key that is not there can be passed as null; it counts
  // the same as empty text.
  EXPECT_EQ(parseAndroidDistributionChannel(nullptr), AndroidDistributionChannel::generic);
  for (const char* t : {"1", "true", "YES", " on "}) {
    const QString text = QString::fromUtf8(t);
    EXPECT_TRUE(parseOptionalBool(&text, "K")) << t;
  }
  // Empty text reads as false and is not an error. Unknown words are refused instead, as the
  // table's "2" and "maybe" show.
  for (const char* t : {"", "0", "False", "no", "off"}) {
    const QString text = QString::fromUtf8(t);
    EXPECT_FALSE(parseOptionalBool(&text, "K")) << t;
  }
}

TEST(AppConfigTest, FlavourSelection) {
  EXPECT_EQ(selectBuildEnvironment("", "prod"), AppEnvironment::prod);
  // The first argument decides whenever it holds text, here qa over prod. It is trimmed and
  // matched without regard to case.
  EXPECT_EQ(selectBuildEnvironment(" QA ", "prod"), AppEnvironment::qa);
  EXPECT_EQ(selectBuildEnvironment("vorlix dev", "prod"), AppEnvironment::dev);
  EXPECT_EQ(selectBuildEnvironment("Vorlix QA", "prod"), AppEnvironment::qa);
  // The bare app name stands for prod, so the "dev" in the second argument is not consulted.
  EXPECT_EQ(selectBuildEnvironment("Vorlix", "dev"), AppEnvironment::prod);
  // With the first argument empty, the second one is used, and it is trimmed too.
  EXPECT_EQ(selectBuildEnvironment("", " qa "), AppEnvironment::qa);
  try {
    selectBuildEnvironment(" Staging ", "prod");
    FAIL();
  } catch (const FormatException& e) {
    // The message carries the trimmed text but keeps its case, so the reader sees what was
    // configured. An unknown flavour is not replaced by the second argument, although "prod" would
    // be valid.
    EXPECT_EQ(e.message(), "Invalid app build flavor: Staging");
  }
}

TEST(AppConfigTest, ShippedFlavoursAreValid) {
  const AppConfig& prod = envProdConfig();
  EXPECT_EQ(prod.environment(), AppEnvironment::prod);
  EXPECT_EQ(applicationDisplayName(prod), "Vorlix");
  EXPECT_EQ(prod.stripeReturnScheme(), "drevik");
  // Length and number of dots are compared, not the value, so a key that was cut short or joined
  // wrongly fails here. Replacing the key by one of another length means changing this number.
  EXPECT_EQ(prod.supabaseAnonKey().size(), 208);
  EXPECT_EQ(prod.supabaseAnonKey().count(QLatin1Char('.')), 2);
  const AppConfig& qa = envQaConfig();
  EXPECT_EQ(applicationDisplayName(qa), "Vorlix QA");
  EXPECT_EQ(qa.stripeReturnScheme(), "drevik-qa");
  EXPECT_EQ(qa.googlePlayPackageName(), "ai.vorlix.app.qa");
  EXPECT_EQ(qa.supabaseAnonKey().size(), 46);
  const AppConfig& dev = envDevConfig();
  EXPECT_EQ(applicationDisplayName(dev), "Vorlix Dev");
  EXPECT_EQ(dev.stripeReturnScheme(), "drevik-dev");
  // Dev and qa are expected to use one key, so changing it in one map alone breaks this test.
  EXPECT_EQ(dev.supabaseAnonKey(), qa.supabaseAnonKey());
  // The build-time values are not in the flavour maps.
  EXPECT_FALSE(prodConfigMap().contains("ANDROID_DISTRIBUTION_CHANNEL"));
  EXPECT_FALSE(devConfigMap().contains("APP_VERBOSE_LOGGING"));
  // A default build runs as prod with the generic channel and no verbose logging.
  const AppConfig running = AppConfig::fromEnvironment();
  EXPECT_EQ(running.androidDistributionChannel(), AndroidDistributionChannel::generic);
  EXPECT_FALSE(running.verboseLogging());
}

}  // namespace
}  // namespace vorlix
