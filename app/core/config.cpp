/*
 * Turns a flavour's key-value map into a checked AppConfig and picks the flavour the build runs
 * as. fromEnvironment selects the flavour from build constants, takes its AppConfig, which fromMap
 * parses on first use, and lays the build's channel and verbose flag over a copy. A parse helper
 * returns a usable value or throws FormatException, so a bad map yields no AppConfig at all. The
 * three flavour objects are function-local statics shared by their callers.
 */
#include "app/core/config.h"

#include <QRegularExpression>

#include <optional>

#include "app/core/errors.h"
#include "vorlix/build_config.h"

namespace vorlix {
namespace {

// The pointer refers into the map's own storage, so it holds only while the map lives unchanged.
// Null means the key is absent, which optional settings treat differently from a bad value.
const QString* lookup(const ConfigMap& map, const QString& key) {
  auto it = map.constFind(key);
  return it == map.constEnd() ? nullptr : &it.value();
}

QString requireValue(const ConfigMap& map, const QString& key) {
  const QString* value = lookup(map, key);
  // A value of nothing but whitespace counts as missing. The value itself is returned untrimmed,
  // so the parsers trim again.
  if (!value || value->trimmed().isEmpty()) {
    throw FormatException(QStringLiteral("Missing required config value: ") + key);
  }
  return *value;
}

AppEnvironment parseEnvironment(const QString& value) {
  // Case matters here: "prod" is accepted and "Prod" throws, unlike flavour names, which are
  // lower-cased first.
  const QString v = value.trimmed();
  if (v == QLatin1String("dev")) return AppEnvironment::dev;
  if (v == QLatin1String("qa")) return AppEnvironment::qa;
  if (v == QLatin1String("prod")) return AppEnvironment::prod;
  throw FormatException(QStringLiteral("Invalid APP_ENV: ") + value);
}

QUrl parseAbsoluteUrl(const QString& value, AppEnvironment environment, const QString& key) {
  const QUrl url(value.trimmed(), QUrl::TolerantMode);
  bool ok = false;
  // A relative text such as "api/v1" has no host and is refused even though QUrl may find it
  // valid.
  if (url.isValid() && !url.host().isEmpty()) {
    const QString scheme = url.scheme();
    const QString host = url.host();
    ok = scheme == QLatin1String("https") ||
         (environment == AppEnvironment::dev && scheme == QLatin1String("http") &&
          (host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1")));
  }
  if (!ok) throw FormatException(QStringLiteral("Invalid ") + key + QStringLiteral(": ") + value);
  return url;
}

QString parseStripeReturnScheme(const QString& value) {
  static const QRegularExpression pattern(QStringLiteral("^[a-z0-9-]+$"));
  // Trimming comes before the match because $ also matches in front of a final newline.
  const QString v = value.trimmed();
  if (!pattern.match(v).hasMatch()) {
    throw FormatException(QStringLiteral("Invalid STRIPE_RETURN_SCHEME: ") + value);
  }
  return v;
}

QString parseOptionalAndroidPackageName(const QString* value) {
  // Absent or blank is allowed and gives an empty name; only a text that is present has to match
  // the pattern.
  if (!value || value->trimmed().isEmpty()) return QString();
  // Needs at least two dotted segments, each starting with a lower-case letter: "ai.vorlix.app"
  // matches, "vorlix" and "ai.1app" do not.
  static const QRegularExpression pattern(
      QStringLiteral("^[a-z][a-z0-9_]*(\\.[a-z][a-z0-9_]*)+$"));
  const QString v = value->trimmed();
  if (!pattern.match(v).hasMatch()) {
    throw FormatException(QStringLiteral("Invalid GOOGLE_PLAY_PACKAGE_NAME: ") + *value);
  }
  return v;
}

// All eight parameters have the same type, so the compiler can't catch two swapped arguments; keep
// each call in this order. The channel and verbose keys are left out, so fromMap gives generic and
// false until withBuildValues replaces them.
ConfigMap flavourMap(const char* env, const char* name, const char* api, const char* auth,
                     const char* key, const char* scheme, const char* package,
                     const char* versions) {
  return ConfigMap{
      {QStringLiteral("APP_ENV"), QString::fromUtf8(env)},
      {QStringLiteral("APP_NAME"), QString::fromUtf8(name)},
      {QStringLiteral("API_BASE_URL"), QString::fromUtf8(api)},
      {QStringLiteral("SUPABASE_URL"), QString::fromUtf8(auth)},
      {QStringLiteral("SUPABASE_ANON_KEY"), QString::fromUtf8(key)},
      {QStringLiteral("STRIPE_RETURN_SCHEME"), QString::fromUtf8(scheme)},
      {QStringLiteral("GOOGLE_PLAY_PACKAGE_NAME"), QString::fromUtf8(package)},
      {QStringLiteral("APP_VERSION_MANAGER_URL"), QString::fromUtf8(versions)},
  };
}

// An empty override means "not set". Both pointers are C strings, and the override must not be
// null because its first character is read.
const char* overrideOr(const char* override, const char* value) {
  return override[0] != '\0' ? override : value;
}

}  // namespace

// Stores what it is given without checking it; the validation is in fromMap.
AppConfig::AppConfig(AppEnvironment environment, QString appName, QUrl apiBaseUrl,
                     QString supabaseUrl, QString supabaseAnonKey, QString stripeReturnScheme,
                     QString googlePlayPackageName, QString appVersionManagerUrl,
                     AndroidDistributionChannel androidDistributionChannel, bool verboseLogging)
    : environment_(environment),
      appName_(std::move(appName)),
      apiBaseUrl_(std::move(apiBaseUrl)),
      supabaseUrl_(std::move(supabaseUrl)),
      supabaseAnonKey_(std::move(supabaseAnonKey)),
      stripeReturnScheme_(std::move(stripeReturnScheme)),
      googlePlayPackageName_(std::move(googlePlayPackageName)),
      appVersionManagerUrl_(std::move(appVersionManagerUrl)),
      androidDistributionChannel_(androidDistributionChannel),
      verboseLogging_(verboseLogging) {}

AndroidDistributionChannel parseAndroidDistributionChannel(const QString* value) {
  if (!value) return AndroidDistributionChannel::generic;
  // Case and outer spaces are ignored, so " Official_Website " becomes officialWebsite. The error
  // below quotes the text as it was given.
  const QString v = value->trimmed().toLower();
  if (v.isEmpty() || v == QLatin1String("generic")) return AndroidDistributionChannel::generic;
  if (v == QLatin1String("official") || v == QLatin1String("official_website") ||
      v == QLatin1String("website")) {
    return AndroidDistributionChannel::officialWebsite;
  }
  if (v == QLatin1String("huawei")) return AndroidDistributionChannel::huawei;
  if (v == QLatin1String("xiaomi")) return AndroidDistributionChannel::xiaomi;
  if (v == QLatin1String("oppo")) return AndroidDistributionChannel::oppo;
  if (v == QLatin1String("vivo")) return AndroidDistributionChannel::vivo;
  throw FormatException(QStringLiteral("Invalid ANDROID_DISTRIBUTION_CHANNEL: ") + *value);
}

bool parseOptionalBool(const QString* value, const QString& key) {
  if (!value) return false;
  const QString v = value->trimmed().toLower();
  if (v.isEmpty()) return false;
  if (v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes") ||
      v == QLatin1String("on")) {
    return true;
  }
  if (v == QLatin1String("0") || v == QLatin1String("false") || v == QLatin1String("no") ||
      v == QLatin1String("off")) {
    return false;
  }
  // An unknown word such as "2" or "enabled" throws instead of silently counting as false.
  throw FormatException(QStringLiteral("Invalid ") + key + QStringLiteral(": ") + *value);
}

AppConfig AppConfig::fromMap(const ConfigMap& map) {
  // The environment has to be parsed first, because the URL checks below depend on it. The order
  // of the remaining steps decides which key is reported when several are bad.
  const AppEnvironment environment = parseEnvironment(requireValue(map, QStringLiteral("APP_ENV")));
  const QString appName = requireValue(map, QStringLiteral("APP_NAME"));
  const QUrl apiBaseUrl = parseAbsoluteUrl(requireValue(map, QStringLiteral("API_BASE_URL")),
                                           environment, QStringLiteral("API_BASE_URL"));
  const QUrl supabaseUrl = parseAbsoluteUrl(requireValue(map, QStringLiteral("SUPABASE_URL")),
                                            environment, QStringLiteral("SUPABASE_URL"));
  const QString anonKey = requireValue(map, QStringLiteral("SUPABASE_ANON_KEY"));
  const QString scheme =
      parseStripeReturnScheme(requireValue(map, QStringLiteral("STRIPE_RETURN_SCHEME")));
  const QString packageName =
      parseOptionalAndroidPackageName(lookup(map, QStringLiteral("GOOGLE_PLAY_PACKAGE_NAME")));
  const AndroidDistributionChannel channel =
      parseAndroidDistributionChannel(lookup(map, QStringLiteral("ANDROID_DISTRIBUTION_CHANNEL")));
  const bool verbose = parseOptionalBool(lookup(map, QStringLiteral("APP_VERBOSE_LOGGING")),
                                         QStringLiteral("APP_VERBOSE_LOGGING"));
  const QString supabaseText = supabaseUrl.toString();
  // Stays empty when the key is absent or blank, which turns the marketplace version check off. A
  // value that is present must pass the same URL rules as the others.
  QString versionManagerUrl;
  if (const QString* raw = lookup(map, QStringLiteral("APP_VERSION_MANAGER_URL"));
      raw && !raw->trimmed().isEmpty()) {
    versionManagerUrl =
        parseAbsoluteUrl(*raw, environment, QStringLiteral("APP_VERSION_MANAGER_URL")).toString();
  }
  return AppConfig(environment, appName, apiBaseUrl, supabaseText, anonKey, scheme, packageName,
                   versionManagerUrl, channel, verbose);
}

// Changes a copy, because the flavour objects are shared and must keep their own values.
AppConfig AppConfig::withBuildValues(AndroidDistributionChannel channel, bool verbose) const {
  AppConfig copy = *this;
  copy.androidDistributionChannel_ = channel;
  copy.verboseLogging_ = verbose;
  return copy;
}

// Needs a version manager URL and a channel other than officialWebsite; generic counts as a
// marketplace here. canCheckForUpdates gives the same answer.
bool AppConfig::usesMarketplaceVersionCheck() const {
  return !appVersionManagerUrl_.isEmpty() &&
         androidDistributionChannel_ != AndroidDistributionChannel::officialWebsite;
}

AppConfig AppConfig::fromEnvironment() {
  // Held in local variables because the parsers take pointers, which must stay valid during the
  // calls.
  const QString channel = QString::fromUtf8(build::kAndroidDistributionChannel);
  const QString verbose = QString::fromUtf8(build::kAppVerboseLogging);
  return appConfigForBuildFlavor().withBuildValues(
      parseAndroidDistributionChannel(&channel),
      parseOptionalBool(&verbose, QStringLiteral("APP_VERBOSE_LOGGING")));
}

AppEnvironment canonicalBuildEnvironment(const QString& name) {
  const QString n = name.trimmed().toLower();
  // An empty name selects dev. Each flavour answers to its short name and to its display name in
  // lower case, so "Vorlix QA" gives qa and plain "Vorlix" gives prod.
  if (n.isEmpty() || n == QLatin1String("dev") || n == QLatin1String("vorlix dev")) {
    return AppEnvironment::dev;
  }
  if (n == QLatin1String("qa") || n == QLatin1String("vorlix qa")) return AppEnvironment::qa;
  if (n == QLatin1String("prod") || n == QLatin1String("vorlix")) return AppEnvironment::prod;
  throw FormatException(QStringLiteral("Invalid app build flavor: ") + name);
}

AppEnvironment selectBuildEnvironment(const QString& flavorName, const QString& environmentName) {
  QString name = flavorName.trimmed();
  // The environment name is used only when the flavour name is blank: "" with "qa" gives qa,
  // "prod" with "dev" gives prod. An unknown flavour name throws and does not fall back.
  if (name.isEmpty()) name = environmentName.trimmed();
  return canonicalBuildEnvironment(name);
}

// Returns a copy of the shared object. Only the chosen flavour is built, so a bad value in another
// flavour's map does not throw here.
AppConfig appConfigForBuildFlavor() {
  switch (selectBuildEnvironment(QString::fromUtf8(build::kFlavorName),
                                 QString::fromUtf8(build::kEnvironmentName))) {
    case AppEnvironment::dev:
      return envDevConfig();
    case AppEnvironment::qa:
      return envQaConfig();
    case AppEnvironment::prod:
      // Prod leaves the switch so that the return below ends every path through the function.
      break;
  }
  return envProdConfig();
}

ConfigMap prodConfigMap() {
  return flavourMap("prod", "Vorlix", build::kProdApiBaseUrl, build::kProdSupabaseUrl,
                    build::kProdSupabaseAnonKey, "drevik", "ai.vorlix.app",
                    build::kProdVersionManagerUrl);
}

// Uses the same backend constants as dev but without the overrides; the name, return scheme and
// package name are its own.
ConfigMap qaConfigMap() {
  return flavourMap("qa", "Vorlix QA", build::kDevApiBaseUrl, build::kDevSupabaseUrl,
                    build::kDevSupabaseAnonKey, "drevik-qa", "ai.vorlix.app.qa",
                    build::kDevVersionManagerUrl);
}

// Each URL is overridden separately, so one can point to a local server while the others keep
// their defaults. The key has no override.
ConfigMap devConfigMap() {
  return flavourMap("dev", "Vorlix Dev",
                    overrideOr(build::kDevOverrideApiBaseUrl, build::kDevApiBaseUrl),
                    overrideOr(build::kDevOverrideSupabaseUrl, build::kDevSupabaseUrl),
                    build::kDevSupabaseAnonKey, "drevik-dev", "ai.vorlix.app.dev",
                    overrideOr(build::kDevOverrideVersionManagerUrl, build::kDevVersionManagerUrl));
}

const AppConfig& envProdConfig() {
  // Initialised once, even with concurrent first calls. If fromMap throws, the static stays unset
  // and the next call tries again.
  static const AppConfig config = AppConfig::fromMap(prodConfigMap());
  return config;
}

const AppConfig& envQaConfig() {
  static const AppConfig config = AppConfig::fromMap(qaConfigMap());
  return config;
}

const AppConfig& envDevConfig() {
  static const AppConfig config = AppConfig::fromMap(devConfigMap());
  return config;
}

QString applicationDisplayName(const AppConfig& config) {
  // In prod the map's APP_NAME is ignored, so a prod configuration with another name still shows
  // "Vorlix".
  return config.environment() == AppEnvironment::prod ? QStringLiteral("Vorlix") : config.appName();
}

}  // namespace vorlix
