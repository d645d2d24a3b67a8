#pragma once
// The top-up dialog of the credit-pack route: the server's tiers (a USD range with a bonus),
// the amount within the chosen tier and, after a pause in typing, the server's preview of the
// credits it would issue. Continue is offered only for a purchasable preview of a valid amount.

#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

#include "app/core/json/json.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vorlix {

class BillingService;
class ModalSelectField;

// What the dialog closes with.
struct CreditTopupRequest {
  Json amount;                        // USD, the field's text as a number
  std::optional<QString> couponCode;  // trimmed; absent when nothing is left

  QVariantMap toVariant() const;
  static std::optional<CreditTopupRequest> fromVariant(const QVariant& value);
};

class CreditTopupDialog : public QWidget {
  Q_OBJECT

 public:
  CreditTopupDialog(BillingService& service, bool couponsEnabled, int debounceMs = 300, QWidget* parent = nullptr);
  ~CreditTopupDialog() override;

  bool isLoading() const { return loading_; }
  const std::optional<QString>& errorMessage() const { return error_; }
  const std::optional<Json>& preview() const { return preview_; }
  int tierIndex() const { return tierIndex_; }
  // The amount is a number of the chosen tier with at most two decimals.
  bool isAmountValid() const;
  // How many preview requests have answered (current or not).
  int previewsEnded() const { return previewsEnded_; }

 private:
  QCoro::Task<void> load();
  void queuePreview();
  QCoro::Task<void> runPreview(int generation, Json amount);
  void selectTier(int index);
  void retry();
  void finish();
  void refresh();
  QString expiry(const Json& value) const;
  QString pick(const char16_t* english, const char16_t* chinese) const;

  BillingService& service_;
  bool couponsEnabled_;
  std::optional<QList<Json>> tiers_;
  std::optional<Json> preview_;
  int tierIndex_ = 0;
  int previewGeneration_ = 0;
  QTimer previewTimer_;
  Json pendingAmount_;
  std::optional<QString> error_;
  bool loading_ = true;
  int previewsEnded_ = 0;

  ModalSelectField* tierField_ = nullptr;
  QLabel* tierLabel_ = nullptr;
  QLineEdit* amount_ = nullptr;
  QLabel* amountLabel_ = nullptr;
  QLabel* amountError_ = nullptr;
  QWidget* progress_ = nullptr;
  QLabel* noTiers_ = nullptr;
  QWidget* errorRow_ = nullptr;
  QLabel* errorText_ = nullptr;
  QWidget* estimate_ = nullptr;
  QLabel* issued_ = nullptr;
  QLabel* paid_ = nullptr;
  QLabel* bonus_ = nullptr;
  QLineEdit* coupon_ = nullptr;
  QPushButton* continue_ = nullptr;
};

}  // namespace vorlix
