#pragma once
// The billing centre: for the signed-in user's current organisation the plan, the credit
// balance, pending plan credits and subscription notices; top-ups through checkout in the system
// browser, plan management through the plans page. It reloads whenever the app returns to the
// foreground, which is how a payment made in the browser reaches it.

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "app/features/billing/billing_history.h"
#include "app/features/billing/billing_models.h"

class QVBoxLayout;

namespace vorlix {

class AppBar;
class PageBody;
class AppLifecycle;
class AuthSessionController;
class BillingService;
class Clock;
class RefreshShortcut;
class UrlLauncher;

// How an in-app checkout page ended; the desktop's browser checkout gives none.
enum class CheckoutReturnOutcome { success, cancelled };

namespace billing {
// 2 decimals with trailing zeros and point removed, "," before every group of three digits.
QString formatNumber(double value);
// Exactly 2 decimals; "$" for USD (or no currency), else the upper-cased code and a blank.
QString money(double amount, const QString& currency = QStringLiteral("usd"));
// Local "yyyy-MM-dd" and "yyyy-MM-dd HH:mm".
QString formatDate(const QDateTime& date);
QString formatDateTime(const QDateTime& date);
// The local full date of the locale, a blank and the time of day.
QString formatCreditReleaseDate(const QDateTime& date, const QLocale& locale);
// The top-up dialog's amount rule: 5 to 10,000 in steps of 5.
bool isValidTopupAmount(double amount);
}  // namespace billing

// What the root hands the page besides its fixed inputs.
struct BillingPageOptions {
  UrlLauncher* urlLauncher = nullptr;   // none: every checkout fails to open
  AppLifecycle* lifecycle = nullptr;    // none: no reload on a return to the app
  // Waits between the loads after an in-app checkout success.
  int settleFirstDelayMs = 600;
  int settleSecondDelayMs = 1200;
  // The pause in typing before the credit-pack dialog asks for a preview.
  int creditPreviewDebounceMs = 300;
  // What "expiring soon" on the credit lots is measured from; none: the system clock.
  const Clock* clock = nullptr;
};

class BillingPage : public QWidget {
  Q_OBJECT

 public:
  using ManagePlan = std::function<QCoro::Task<void>()>;

  BillingPage(AuthSessionController& session, BillingService& service, std::function<void()> onLogin,
              ManagePlan onManagePlan, bool balanceRequired = false,
              std::optional<QString> balanceRequiredMessage = std::nullopt, BillingPageOptions options = {},
              QWidget* parent = nullptr);
  ~BillingPage() override;

  QCoro::Task<void> load();

  bool isLoading() const { return loading_; }
  bool isBusy() const { return busy_; }
  const std::optional<BillingSummary>& summary() const { return summary_; }
  const std::optional<QString>& errorMessage() const { return error_; }
  const QString& languageCode() const { return language_; }
  int loadsEnded() const { return loadsEnded_; }
  RefreshShortcut* refreshShortcut() const { return refresh_; }
  BillingHistoryTab historyTab() const { return historyTab_; }

 signals:
  void loadEnded();

 protected:
  bool event(QEvent* event) override;

 private:
  std::optional<QString> currentScope() const;
  bool canCommitLoad(int generation, const std::optional<QString>& scope, const QPointer<BillingPage>& self) const;
  void updateLanguage();
  void handleAuthChanged();
  void clearLoaded();

  QCoro::Task<void> openTopup();
  QCoro::Task<std::optional<CheckoutReturnOutcome>> launchCheckout(QUrl url);
  QCoro::Task<void> reloadTopupUntilSettled(double previousBalance);
  QCoro::Task<void> managePlan();
  void showMessage(const QString& text);
  QCoro::Task<void> openCouponClaim();
  void openLink(const QString& link);

  // Derived from the summary.
  bool isCreditPack() const;
  bool isPastDue() const;
  bool isExpired() const;
  bool mayManage() const;
  bool showsSubscriptionNotice() const;
  bool mayClaimCoupon() const;

  struct Content;
  // Updates what is shown in place; the states without a summary are small and made anew.
  void refresh();
  // Makes everything again (a theme or language switch), keeping where it was scrolled.
  void remake();
  void dropBody();
  QWidget* buildBody();
  void makeContent();
  void updateContent();

  AuthSessionController& session_;
  BillingService& service_;
  std::function<void()> onLogin_;
  ManagePlan onManagePlan_;
  bool balanceRequired_;
  std::optional<QString> balanceRequiredMessage_;
  BillingPageOptions options_;

  bool loading_ = false;
  bool busy_ = false;
  std::optional<BillingSummary> summary_;
  QList<PaymentRecord> payments_;
  std::optional<QString> paymentsError_;
  CouponHistory coupons_;
  std::optional<QString> couponsError_;
  bool couponClaimAvailable_ = true;
  BillingPlatformFeatures features_;
  std::optional<QString> error_;
  std::optional<QString> loadedScope_;
  std::optional<QString> loadingScope_;
  QString language_;
  int generation_ = 0;
  int loadsEnded_ = 0;
  BillingHistoryTab historyTab_ = BillingHistoryTab::payments;
  bool claimOpen_ = false;

  std::unique_ptr<PageBody> body_;
  QString bodyKey_;
  std::unique_ptr<Content> view_;
  RefreshShortcut* refresh_ = nullptr;
};

}  // namespace vorlix
