#pragma once
// The lower part of the billing centre: the switch between the payment and coupon histories,
// the payments card (its rows built only for the part of the list on screen, since the history
// is not paged), the coupon card with its claim and usage sections, and the subscription coupon
// claim dialog.

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>

#include "app/features/billing/billing_models.h"
#include "app/features/billing/billing_widgets.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vorlix {

class AppStrings;
class BillingService;
class VirtualColumn;
struct DrevikAppTheme;

enum class BillingHistoryTab { payments, coupons };

namespace billing {
// "Agency", "Referral", "Coupon", else "Payment".
QString discountLabel(const QString& kind, const AppStrings& s);
// The offer of a claimed coupon: "<v>% off", "$<v> off" or the bare number.
QString couponOffer(const QString& offerType, double offerValue, const AppStrings& s);
// The message of a refused claim, by the reply's "reason"; the exception's own text never shows.
QString couponClaimError(const std::exception_ptr& error, const AppStrings& s);
}  // namespace billing

// Opens a payment's invoice or receipt address.
using BillingOpenLink = std::function<void(const QString& link)>;

// A segmented control of the two histories when coupons are on, else the heading alone.
QWidget* billingHistorySelector(BillingHistoryTab tab, bool couponsEnabled,
                                std::function<void(BillingHistoryTab)> onChanged, const AppStrings& s,
                                const DrevikAppTheme& theme);

// One payment: date and amount, title, channel chips, method and reference, discount, link.
QWidget* billingPaymentRow(const PaymentRecord& payment, const BillingOpenLink& openLink, const AppStrings& s,
                           const DrevikAppTheme& theme);

class PaymentsHistoryCard : public billing_ui::Panel {
 public:
  // How tall the list grows before it scrolls within the card.
  static constexpr int kListMaxHeight = 560;

  PaymentsHistoryCard(QList<PaymentRecord> payments, bool failed, BillingOpenLink openLink, const AppStrings& s,
                      const DrevikAppTheme& theme, QWidget* parent = nullptr);

  // The rows' list; null when the card shows an empty or failure text.
  VirtualColumn* list() const;

  // Shows another history in place: rows of payments that stay keep their widgets.
  void setPayments(QList<PaymentRecord> payments, bool failed);

 private:
  void fitListHeight();

  QList<PaymentRecord> payments_;
  bool failed_ = false;
  BillingOpenLink openLink_;
  const AppStrings& strings_;
  QVBoxLayout* column_ = nullptr;
  VirtualColumn* list_ = nullptr;
  QWidget* message_ = nullptr;
  int messageKind_ = -1;
  // What each built row shows, by its key.
  QHash<QString, PaymentRecord> shown_;
};

QWidget* billingCouponHistoryCard(const CouponHistory& history, bool failed, bool canClaim,
                                  std::function<void()> onClaim, const AppStrings& s, const DrevikAppTheme& theme);

// Attaches a coupon code to the organisation's auto-renewing subscription. Closes with true
// after a successful claim, with nothing when cancelled.
class CouponClaimDialog : public QWidget {
  Q_OBJECT

 public:
  explicit CouponClaimDialog(BillingService& service, QWidget* parent = nullptr);

  bool isSubmitting() const { return submitting_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QCoro::Task<void> submit();
  void refresh();

  BillingService& service_;
  bool submitting_ = false;
  // The refused claim shown, so its message can be told again in another language.
  std::exception_ptr failure_;
  QLineEdit* field_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* confirm_ = nullptr;
};

}  // namespace vorlix
