#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

namespace vorlix {

enum class AppEnvironment { dev, qa, prod };

enum class AndroidDistributionChannel { generic, officialWebsite, huawei, xiaomi, oppo, vivo };

using ConfigMap = QHash<QString, QString>;

// The configuration of one build flavour. Immutable; fixed when the app library is built.
class AppConfig {
 public:
  AppConfig(AppEnvironment environment, QString appName, QUrl apiBaseUrl, QString supabaseUrl,
            QString supabaseAnonKey, QString stripeReturnScheme, QString googlePlayPackageName,
            QString appVersionManagerUrl, AndroidDistributionChannel androidDistributionChannel,
            bool verboseLogging);

  // Throws FormatException naming the first offending key.
  static AppConfig fromMap(const ConfigMap& map);
  // The running build's configuration: the flavour's, with the channel and verbose flag
  // taken from their build-time values.
  static AppConfig fromEnvironment();

  AppEnvironment environment() const { return environment_; }
  const QString& appName() const { return appName_; }
  const QUrl& apiBaseUrl() const { return apiBaseUrl_; }
  const QString& supabaseUrl() const { return supabaseUrl_; }
  const QString& supabaseAnonKey() const { return supabaseAnonKey_; }
  const QString& stripeReturnScheme() const { return stripeReturnScheme_; }
  const QString& googlePlayPackageName() const { return googlePlayPackageName_; }
  const QString& appVersionManagerUrl() const { return appVersionManagerUrl_; }
  AndroidDistributionChannel androidDistributionChannel() const { return androidDistributionChannel_; }
  bool verboseLogging() const { return verboseLogging_; }

  bool usesMarketplaceVersionCheck() const;
  bool canCheckForUpdates() const { return usesMarketplaceVersionCheck(); }

  // The same configuration with the two build-time fields replaced.
  AppConfig withBuildValues(AndroidDistributionChannel channel, bool verbose) const;

 private:
  AppEnvironment environment_;
  QString appName_;
  QUrl apiBaseUrl_;
  QString supabaseUrl_;
  QString supabaseAnonKey_;
  QString stripeReturnScheme_;
  QString googlePlayPackageName_;
  QString appVersionManagerUrl_;
  AndroidDistributionChannel androidDistributionChannel_;
  bool verboseLogging_;
};

// Flavour selection by name; an empty name falls back to the environment name.
AppEnvironment canonicalBuildEnvironment(const QString& name);
AppEnvironment selectBuildEnvironment(const QString& flavorName, const QString& environmentName);
AppConfig appConfigForBuildFlavor();

// The three flavours, built once on first use from their fixed maps.
const AppConfig& envProdConfig();
const AppConfig& envQaConfig();
const AppConfig& envDevConfig();

// The fixed maps themselves (the dev map carries this build's local override, if any).
ConfigMap prodConfigMap();
ConfigMap qaConfigMap();
ConfigMap devConfigMap();

AndroidDistributionChannel parseAndroidDistributionChannel(const QString* value);
bool parseOptionalBool(const QString* value, const QString& key);

// The application's display name: "Vorlix" in prod, the flavour's name otherwise.
QString applicationDisplayName(const AppConfig& config);

}  // namespace vorlix
