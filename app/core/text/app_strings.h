#pragma once

#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace vorlix {

namespace detail {
struct AppStringsTables;
struct FieldsEnd {};
}  // namespace detail

// The table of shared texts in one language. Exactly two tables exist, `englishStrings` and
// `chineseStrings`; a table's language is its identity, so no other instance can be made.
// Screens read the active table with `strings(widget)` and re-read it on
// QEvent::LanguageChange.
//
// Integer arguments print in plain decimal; text arguments (dates, sizes, money) arrive
// formatted by the caller and are inserted unchanged. Every method is pure.
//
// The tables are initialised with the library; do not read them from another static
// initialiser.
class AppStrings {
 public:
#define VX_STRING(name, en, zh) const QString name;
#include "app/core/text/app_strings_fields.def"
#undef VX_STRING

  AppStrings(const AppStrings&) = delete;
  AppStrings& operator=(const AppStrings&) = delete;

  // The language test: true exactly for the instance `chineseStrings`.
  bool isChinese() const;

  // Chinese for any locale whose language is "zh" (any country or script), else English.
  static const AppStrings& forLocale(const QLocale& locale);

  // The image option keys in their fixed order (every key `imageOptionLabel` knows).
  static const QList<QStringView>& imageOptionKeys();

  // Sign-in, chat and models.
  QString accountDetailsLoadFailedWith(QStringView error) const;
  QString apiRejectedSessionWith(QStringView detail = {}) const;
  QString continueWith(QStringView provider) const;
  QString openingProvider(QStringView provider) const;
  QString couldNotOpenProviderLogin(QStringView provider) const;
  QString continueInBrowserAuthorization(QStringView provider) const;
  QString chatRunElapsed(QStringView elapsed) const;
  // The label of a running reply. `progress` is the run's progress record (an object with
  // "phase", "operation" and "kind"); anything but an object counts as no record.
  QString chatRunStatus(QStringView activity, const nlohmann::ordered_json& progress,
                        QStringView status) const;
  QString quoteDraft(QStringView text) const;
  QString selectedImageModelWillAnswerText(QStringView model) const;
  QString selectedTextModelWillGenerateImage(QStringView model) const;
  QString availableModelsCount(qint64 n) const;
  QString connectTool(QStringView tool) const;
  QString apiKeyLimitReached(qint64 used, qint64 limit) const;

  // Image creation.
  QString imageScenarioTitle(QStringView scenario) const;
  QString imageScenarioDescription(QStringView scenario) const;
  QString imagePromptHint(QStringView scenario) const;
  QString imageOptionLabel(QStringView key) const;
  QString imagesCount(qint64 n) const;
  QString stylingAssessment(QStringView state) const;
  QString templateReferencesMissing(qint64 n) const;

  // Video overlays and subtitles.
  QString secondsLabel(qint64 n) const;
  QString subtitleLine(qint64 n) const;
  QString overlayAnimationName(QStringView value) const;
  QString overlayAlignName(QStringView value) const;
  QString overlayPositionName(QStringView value) const;
  QString overlayFontName(QStringView value) const;
  QString overlayPresetName(QStringView value) const;

  // Studio and storage.
  QString studioDeleteCanvasConfirm(QStringView name) const;
  QString studioDeleteProjectSummary(QStringView name, qint64 assets, qint64 storyboardGroups,
                                     qint64 videos, qint64 films) const;
  QString studioHoursAgo(qint64 n) const;
  QString storageBulkResult(qint64 done, qint64 failed) const;
  QString historyPage(qint64 n) const;
  QString storagePageSummary(qint64 page, qint64 count) const;
  QString storageDeleteCollectionConfirm(QStringView name) const;
  QString storageSelectedCount(qint64 n) const;
  QString storageUsedOfTotal(QStringView used, QStringView total) const;
  QString storageItemCount(qint64 n) const;
  QString storageAccessCount(qint64 count, std::optional<qint64> limit = std::nullopt) const;
  QString imageAndThumbnailCacheUsage(QStringView size) const;

  // Marketplace, billing and plans.
  QString marketplaceInstallTitle(QStringView name) const;
  // The amount prints in its own form: an integer without a point, a real with its fraction.
  QString marketplaceInstallPriceDescription(qint64 credits) const;
  QString marketplaceInstallPriceDescription(double credits) const;
  QString marketplacePageLabel(qint64 page, qint64 pages) const;
  QString marketplacePromotionRating(QStringView stars,
                                     const std::optional<QString>& label = std::nullopt) const;
  QString marketplaceDeploymentPrice(double amount) const;
  QString billingCreditsExchangeRate(double creditsPerUsd) const;
  QString billingScheduledPlan(QStringView plan, QStringView date) const;
  QString billingAllowanceRemaining(QStringView percent) const;
  QString billingNextRenewal(QStringView date) const;
  QString billingPlanLabel(QStringView name) const;
  QString billingPaymentDiscount(QStringView kind, QStringView value) const;
  QString billingCouponUsageCount(qint64 n) const;
  QString billingCouponClaimedAt(QStringView date) const;
  QString billingCouponStatus(QStringView status) const;
  QString billingCouponAmountOff(QStringView amount) const;
  QString billingCouponPercentOff(QStringView percent) const;
  QString billingCouponPaymentKind(QStringView kind) const;
  QString billingPeriodShort(QStringView period) const;
  QString billingPeriodActionLabel(QStringView period) const;
  QString planPrice(double amount, QStringView period) const;
  QString planPriceForCurrency(double amount, QStringView currency, QStringView period) const;
  // The plan-feature arguments arrive formatted by the plan page.
  QString planFeatureDiscount(QStringView percent) const;
  QString planFeatureMarketplaceJobs(QStringView n) const;
  QString planFeatureRateLimits(QStringView image, QStringView text, QStringView video) const;
  QString planFeatureApiKeys(QStringView n) const;
  QString planFeatureAgents(QStringView n) const;
  QString planFeatureStorage(QStringView gigabytes) const;
  QString planFeatureBuildMinutes(QStringView n) const;
  QString planFeatureComputeCredits(QStringView n) const;
  QString planFeatureModelNames(QStringView list) const;
  QString planFeatureModelTypes(QStringView list) const;
  QString planModelTypeLabel(QStringView type) const;
  QString googlePlaySubscriptionCanceledUntil(QStringView date) const;
  QString mobileBillingProviderLabel(QStringView provider) const;
  QString mobileNextCreditRelease(QStringView date) const;
  QString mobilePendingCredits(QStringView amount) const;

  // Referral.
  QString redeemedReferralCredits(qint64 n) const;
  QString referralRewardLabel(double percent) const;
  QString referredOfferLabel(double percent) const;
  QString referralCapRemaining(QStringView amount) const;
  QString referralCapUsage(QStringView limit, QStringView used) const;
  QString referralInvitePaginationRange(qint64 start, qint64 end, qint64 total) const;

  // Account, organisation, usage and status counts.
  QString accountDeletionBillingSummary(qint64 active, qint64 pastDue, QStringView balance) const;
  QString accountDeletionWorkspaceSummary(qint64 personal, qint64 shared) const;
  QString accountDeletionSoleAdminBlocker(QStringView organization) const;
  QString accountDeletionResponseDeadline(QStringView date) const;
  QString accountDeletionScheduledFor(QStringView date) const;
  QString accountDeletionEmailSent(QStringView email) const;
  QString memberQuotaEditTitle(bool isSelf, QStringView memberName) const;
  QString quotaCycle(QStringView start, QStringView end) const;
  QString avgPerDayLabel(QStringView value) const;
  QString offlineChannels(qint64 n) const;
  QString stoppedAgents(qint64 n) const;
  QString tokenUnit(QStringView value) const;
  QString subAccountRequest(QStringView name, QStringView amount) const;
  QString timeAgoDays(qint64 n) const;
  QString timeAgoHours(qint64 n) const;
  QString timeAgoMinutes(qint64 n) const;
  QString timeAgoSeconds(qint64 n) const;
  QString usageCategory(QStringView category) const;

 private:
  enum class Column { english, chinese };
  explicit AppStrings(Column column);

  // Closes the generated member-initialiser list; holds nothing.
  [[no_unique_address]] detail::FieldsEnd fieldsEnd_;

  friend struct detail::AppStringsTables;
};

namespace detail {
// Holds the only two tables; reach them through the references below.
struct AppStringsTables {
  static const AppStrings english;
  static const AppStrings chinese;
};
}  // namespace detail

// The default and fallback table.
inline constexpr const AppStrings& englishStrings = detail::AppStringsTables::english;
inline constexpr const AppStrings& chineseStrings = detail::AppStringsTables::chinese;

// The Chinese text exactly when `strings` is `chineseStrings`, else the English one: the rule
// for every screen text that is a pair of literals at its site rather than a table field.
inline QString pickText(const AppStrings& strings, QStringView english, QStringView chinese) {
  return (strings.isChinese() ? chinese : english).toString();
}

// Makes one table available to every widget below its host (the host included). Setting a
// different table emits `stringsChanged` and posts QEvent::LanguageChange to the host, which
// Qt passes down to every descendant (popups and child windows too), so screens re-read their
// texts in changeEvent. Setting the table already held notifies nobody. Texts a screen has
// already stored keep the language they were made in.
class AppStringsScope : public QObject {
  Q_OBJECT

 public:
  // Attaches itself to `host` and is owned by it.
  AppStringsScope(QWidget* host, const AppStrings& strings);
  ~AppStringsScope() override;

  const AppStrings& strings() const { return *strings_; }
  void setStrings(const AppStrings& strings);
  QWidget* host() const { return host_; }

  // The table of the nearest scope at or above `widget`; null when there is none.
  static const AppStrings* maybeOf(const QWidget* widget);
  // The same, but a missing scope is a programming error (StateError).
  static const AppStrings& of(const QWidget* widget);
  // The nearest scope object itself, for widgets that connect to `stringsChanged`.
  static AppStringsScope* nearest(const QWidget* widget);

 signals:
  void stringsChanged();

 private:
  QWidget* host_;  // the parent; this scope never outlives it
  const AppStrings* strings_;
};

// The table every screen reads: the nearest scope's, or `englishStrings` without one.
const AppStrings& strings(const QWidget* widget);

inline QString pickText(const QWidget* widget, QStringView english, QStringView chinese) {
  return pickText(strings(widget), english, chinese);
}

}  // namespace vorlix
