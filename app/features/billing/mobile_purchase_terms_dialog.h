#pragma once

#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class QCheckBox;

namespace vorlix {

// The user's answer to the purchase terms: whether the refund data-sharing box was ticked.
struct MobilePurchaseTermsResult {
  bool consumptionConsent = false;
};

// The credit rules of a store purchase and the optional consent to share refund-review data
// with Apple; the continue button closes it with the box's state, Cancel with nothing.
class MobilePurchaseTermsDialog : public QWidget {
  Q_OBJECT

 public:
  MobilePurchaseTermsDialog(bool showConsent, bool consentOnly = false, bool initialConsent = false,
                            bool creditPackMonthly = false, QWidget* parent = nullptr);
  bool consent() const { return consent_; }

 private:
  bool consent_;
};

// Opens the dialog over `context`; none when it was cancelled or dismissed.
QCoro::Task<std::optional<MobilePurchaseTermsResult>> showMobilePurchaseTermsDialog(
    QWidget* context, bool showConsent, bool consentOnly = false, bool creditPackMonthly = false,
    bool initialConsent = false);

}  // namespace vorlix
