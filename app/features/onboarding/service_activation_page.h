#pragma once
// The plans page: the self-service plans as tiles, from which a free plan is activated or a
// paid one bought through checkout in the system browser; it tells the session controller
// whether the organisation's service is active. Payment happens outside the app, so the page
// reloads whenever the app returns to the foreground.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "app/core/json/json.h"
#include "app/features/billing/credit_pack_offer.h"
#include "app/features/billing/mobile_subscription_purchaser.h"
#include "app/features/onboarding/activation_plan.h"

class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace vorlix {

class ApiClient;
class AppBar;
class AppLifecycle;
class AuthSessionController;
class KeyedRows;
class UrlLauncher;

// The current plan's subscription as the plans page needs it.
struct ActiveServiceSubscription {
  QString source;       // "source" trimmed when a text, else empty
  bool autoRenew = true;  // false when "autoRenew" or else "auto_renew" is the JSON false
  std::optional<QDateTime> currentPeriodEnd;  // "currentPeriodEnd", else "current_period_end"

  bool isGooglePlay() const { return source == QLatin1String("google_play_auto"); }

  static ActiveServiceSubscription fromJson(const Json& map);
};

// Readers of the plans reply's "current", whatever its JSON type.
// True only for an object without a "deniedReason" and with a non-null "subscription".
bool hasActiveServiceFromPlans(const Json& current);
// The trimmed "plan"."key" of an active service; absent otherwise or when blank.
std::optional<QString> activeServicePlanKeyFromPlans(const Json& current);
// The first non-blank text of "plan"."marketingName", "marketing_name", "name", "key", trimmed;
// active or not.
std::optional<QString> activeServicePlanNameFromPlans(const Json& current);
// The subscription of an active service, when it is an object.
std::optional<ActiveServiceSubscription> activeServiceSubscriptionFromPlans(const Json& current);

namespace onboarding {
// Every key and value of an object as text (null as the empty text); anything else is empty.
QHash<QString, QString> stringMap(const Json& value);
}  // namespace onboarding

// What the root hands the page besides the API client and the session.
struct ServiceActivationPageOptions {
  // Opens checkout and billing pages in the browser; none: every opening fails.
  UrlLauncher* urlLauncher = nullptr;
  // A return to the foreground reloads; none: no such reloads.
  AppLifecycle* lifecycle = nullptr;
  // The web host of the phone store's subscription management.
  QString playStoreHost = QStringLiteral("play.google.com");
  // The web host of the App Store's subscription management.
  QString appStoreHost = QStringLiteral("apps.apple.com");
  // Buys credit packs in a phone store; none: this desktop's, which has no store.
  MobileSubscriptionPurchaser* mobilePurchaser = nullptr;
};

class ServiceActivationPage : public QWidget {
  Q_OBJECT

 public:
  ServiceActivationPage(ApiClient& api, AuthSessionController& session, ServiceActivationPageOptions options = {},
                        QWidget* parent = nullptr);
  ~ServiceActivationPage() override;

  // The load sequence; the last one started wins.
  QCoro::Task<void> load(bool refreshProfile = false);

  bool isLoading() const { return loading_; }
  const QString& submittingKey() const { return submittingKey_; }
  const std::optional<QString>& errorMessage() const { return error_; }
  const QList<ActivationPlan>& plans() const { return plans_; }
  const std::optional<QString>& activePlanKey() const { return activePlanKey_; }
  const std::optional<ActiveServiceSubscription>& activeSubscription() const { return subscription_; }
  bool isCreditPackMode() const { return creditPackMode_; }
  // "zh" or "en"; empty until the page has read its language.
  const QString& pageLanguage() const { return language_; }
  // How many loads have ended (current or not), for whoever waits on one.
  int loadsEnded() const { return loadsEnded_; }

  // The credit-pack route's catalog as shown.
  const std::optional<Json>& creditSubscription() const { return creditSubscription_; }
  const QList<CreditOffer>& creditOffers() const { return creditOffers_; }
  bool canManageCreditSubscription() const { return canManageCredits_; }

 signals:
  void loadEnded();

 protected:
  bool event(QEvent* event) override;

 private:
  enum class PlanAction { activateFree, paidCheckout };
  struct BillingScope {
    std::optional<QString> userId;
    std::optional<QString> orgId;
    bool operator==(const BillingScope&) const = default;
  };

  BillingScope billingScope() const;
  void updateLanguage();
  void handleBillingScopeChanged();
  void resetCreditPackCatalog();
  void setError(const QString& message);

  void submit(PlanAction action, const ActivationPlan& plan);
  // Runs one action of the page's buttons at a time, `key` naming the busy button; a refusal is
  // shown in the subscription error dialog.
  void submitAction(QString key, std::function<QCoro::Task<void>()> action);
  QCoro::Task<void> withSubmission(QString key, std::function<QCoro::Task<void>()> action);
  QCoro::Task<void> showSubscriptionError(QString message);
  QCoro::Task<void> activateFree(ActivationPlan plan);
  QCoro::Task<void> openPaidCheckout(ActivationPlan plan);
  bool openInBrowser(const QUrl& url);
  bool openCheckout(const QUrl& url) { return openInBrowser(url); }
  void openWebBilling();
  void openGooglePlaySubscriptionManagement(const ActivationPlan& plan);
  void showSubscriptionManagementError();
  static bool isVisibleOnTargetPlatform(const ActivationPlan& plan);
  bool hasStripeSubscription() const;

  // What the body shows; only a change of it makes another body.
  enum class BodyKind { none, loading, empty, plans, creditPack };
  BodyKind wantedBody() const;
  // Brings the page up to date with its state, in place where it can.
  void rebuild();
  void showBody(BodyKind kind);
  QWidget* makeEmptyBody();
  QWidget* makePlansBody();
  void updateEmptyBody();
  void updatePlansBody();
  void updateCreditPackBody();
  QString creditPackSignature() const;

  // --- the credit-pack route ---
  void applyCreditCatalog(CreditCatalog catalog);
  void setCreditSubscription(std::optional<Json> subscription);
  QString currentOrgRole() const;
  QWidget* buildCreditPackBody();
  QCoro::Task<void> checkoutWebCreditOffer(CreditOffer offer);
  void changeWebCreditOffer(const CreditOffer& offer, const std::optional<CreditOffer>& current);
  QCoro::Task<void> confirmAndChangeCreditOffer(CreditOffer offer, std::optional<CreditOffer> current, QString orgId,
                                               quint64 token, BillingScope scope);
  void cancelWebCreditRenewal(std::optional<QString> periodEnd, bool resume);
  QCoro::Task<void> confirmAndSwitchRenewal(std::optional<QString> periodEnd, bool resume, QString orgId,
                                            quint64 token, BillingScope scope);
  void manageCreditSubscription();
  // The store path of phone versions; this desktop's body never offers it.
  void purchaseCreditOffer(const CreditOffer& offer, std::optional<QString> replacingProductId);
  QCoro::Task<void> acknowledgeAndPurchaseCreditOffer(MobileBillingProductRoute route, CreditOffer offer,
                                                      std::optional<QString> replacingProductId, BillingScope scope);
  MobileSubscriptionPurchaser& mobilePurchaser();

  ApiClient& api_;
  AuthSessionController& session_;
  ServiceActivationPageOptions options_;

  bool loading_ = true;
  QString submittingKey_;
  std::optional<QString> error_;
  std::optional<QString> activePlanKey_;
  std::optional<ActiveServiceSubscription> subscription_;
  QList<ActivationPlan> plans_;
  QHash<QString, QString> modelNameLabels_;
  QString language_;
  int loadGeneration_ = 0;
  BillingScope lastBillingScope_;
  // Profile refreshes of the page's own loads now running; their session notifications start
  // no further load.
  int refreshingProfile_ = 0;
  bool creditPackMode_ = false;
  int loadsEnded_ = 0;

  // The credit-pack catalog; the token names the subscription object shown and changes with
  // every reload and local replacement.
  std::optional<Json> creditSubscription_;
  quint64 creditSubscriptionToken_ = 0;
  QList<CreditOffer> creditOffers_;
  bool canManageCredits_ = false;
  bool storeCreditOffers_ = false;  // never set on this desktop
  std::unique_ptr<MobileSubscriptionPurchaser> ownPurchaser_ = std::make_unique<UnavailableMobileSubscriptionPurchaser>();

  AppBar* appBar_ = nullptr;
  QWidget* refreshButton_ = nullptr;
  QWidget* host_ = nullptr;
  QVBoxLayout* hostLayout_ = nullptr;
  QPointer<QWidget> content_;
  BodyKind bodyKind_ = BodyKind::none;
  // Whether a load has ended, so a reload keeps what is shown; the credit-pack catalog's own
  // for the organisation shown.
  bool loaded_ = false;
  bool creditLoaded_ = false;
  // A load has dropped the catalog shown and not yet read the new one: the credit-pack body
  // keeps showing the old one meanwhile.
  bool creditPending_ = false;
  // Switches of theme so far: the credit-pack body is made again on one.
  int themeSwitches_ = 0;

  // The empty body's parts.
  QPointer<QLabel> emptyMark_;
  QPointer<QLabel> emptyTitle_;
  QPointer<QPushButton> emptyRetry_;
  // The plans body's parts; the tiles are rows keyed by plan key.
  QPointer<QWidget> errorBox_;
  QPointer<QLabel> errorLabel_;
  QPointer<QWidget> stripeBox_;
  QPointer<QPushButton> manageStripe_;
  QPointer<KeyedRows> tiles_;
  // A tile that could not take its new action part while held is updated again later.
  QTimer* heldRecheck_ = nullptr;
  // What the credit-pack body was made from.
  QString creditSignature_;
};

}  // namespace vorlix
