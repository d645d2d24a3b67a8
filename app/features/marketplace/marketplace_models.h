#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/core/json/json.h"

namespace vorlix {

// The records of the hosted marketplace, read from the platform's replies. Every `fromJson`
// takes an object and never fails: each field has a default, a value of the wrong type takes
// it, keys not listed are ignored. Wire values compare exactly and case-sensitively. Optional
// texts are trimmed and count as absent when nothing is left.

// In this order (the order is their index).
enum class MarketplaceAppKind { staticApp, sharedApp };
enum class MarketplaceInstallStatus { none, running, paused };
enum class MarketplacePrivateAppStatus { notStarted, provisioning, ready, paused, failed };

// Whether the organisation may install the app, and whether that costs a fee.
struct MarketplaceInstallAccess {
  bool installable = false;
  bool free = false;
  QString reason;

  static MarketplaceInstallAccess fromJson(const Json& json);
};

// The organisation's own deployment of a hosted app.
struct MarketplacePrivateApp {
  MarketplacePrivateAppStatus status = MarketplacePrivateAppStatus::notStarted;
  std::optional<Json> activationPriceCredits;  // the setup fee in credits, a number as received
  bool canActivate = false;
  bool reinstallFree = false;
  std::optional<QString> appSpecId;  // the key of the update and uninstall requests
  bool autoPauseEnabled = true;      // false only when the server sends false
  bool updateAvailable = false;
  MarketplaceInstallAccess access;   // always present

  static MarketplacePrivateApp fromJson(const Json& json);
};

// One model an app needs; the chosen model's name is sent under `env` at install.
struct MarketplaceModelSlot {
  QString env;
  QString slot;
  QString modelType;  // normalised: "" and "text" read as "chat"
  std::optional<QString> capability;
  std::optional<QString> defaultModel;
  bool required = true;  // false only when the server sends false
  QStringList allowedModels;

  static MarketplaceModelSlot fromJson(const Json& json);
};

struct MarketplaceModelConfig {
  bool configurable = false;
  // "slots" in the server's order (Qt reserves the word `slots`).
  QList<MarketplaceModelSlot> modelSlots;

  static MarketplaceModelConfig fromJson(const Json& json);
};

// A platform model that may fill a slot.
struct MarketplaceRuntimeModel {
  QString name;
  QString displayName;
  QString modelType;  // normalised like the slot's
  QStringList inputModalities;  // "provider_config"."modalities"."input"

  static MarketplaceRuntimeModel fromJson(const Json& json);
  // Same type; named by the slot's allowed list when it has one; image input for "vision".
  bool supports(const MarketplaceModelSlot& slot) const;
};

// This period's use of a subscribed shared app. Numbers stay as received (12 prints as 12).
struct MarketplaceSharedAppUsage {
  QString pricingMode;
  Json freeUnitsUsedPeriod = 0;
  Json freeQuota = 0;
  QString freeUnit;
  std::optional<QString> customUnitName;
  Json totalChargedUsdPeriod = 0;
  qint64 callCountPeriod = 0;  // truncated toward zero; a non-finite value counts 0

  static MarketplaceSharedAppUsage fromJson(const Json& json);
};

// The one-time key of a new subscription; shown once, never stored.
struct MarketplaceSubscriptionResult {
  std::optional<QString> apiKey;

  static MarketplaceSubscriptionResult fromJson(const Json& json);
};

// The card's rating badge: 1 to 5 stars and an optional label.
struct MarketplacePromotionRating {
  std::optional<QString> label;
  int stars = 1;
  bool operator==(const MarketplacePromotionRating&) const = default;
};

// One catalog entry: a hosted static app or a shared app.
struct MarketplaceApp {
  QString id;
  QString slug;
  QString displayName;
  QString summary;
  QString category;
  QString pricingMode;
  std::optional<QString> iconUrl;
  Json metadata = Json::object();
  MarketplaceAppKind kind = MarketplaceAppKind::staticApp;
  MarketplaceInstallStatus installStatus = MarketplaceInstallStatus::none;
  std::optional<QString> hostname;
  std::optional<QString> publisherOrgName;
  bool publisherSelf = false;
  std::optional<QString> specId;  // the key of every shared-app request
  std::optional<QString> subscriptionStatus;
  std::optional<MarketplacePrivateApp> privateApp;
  std::optional<MarketplaceModelConfig> modelConfig;

  static MarketplaceApp fromJson(const Json& json);

  QStringList capabilities() const;
  bool isSubscribed() const;
  bool isRunning() const;
  // May be relative; the page resolves it against the API base.
  std::optional<QString> cardImageUrl() const;
  std::optional<MarketplacePromotionRating> promotionRating() const;

  // The server's translation for the language code, then the built-in copy (unless the
  // catalog manages its copy), then the plain field.
  QString localizedDisplayName(const QString& languageCode) const;
  QString localizedSummary(const QString& languageCode) const;
  QString localizedCategory(const QString& languageCode) const;
  // The long description of the details and hero.
  QString localizedHero(const QString& languageCode) const;

 private:
  struct KnownCopy {
    QString displayName;
    QString summary;
    QString hero;
  };
  std::optional<QString> localizedMetadata(const char* key, const QString& languageCode) const;
  std::optional<KnownCopy> knownCopy(const QString& languageCode) const;
  bool catalogCopyManaged() const;
};

}  // namespace vorlix
