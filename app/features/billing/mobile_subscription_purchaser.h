#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace vorlix {

// Buys a monthly subscription in a phone store and hands the purchase to the platform, which
// verifies it and activates the plan or credit pack; success means only that the platform
// accepted it. The plans page reloads the organisation's plan afterwards.
class MobileSubscriptionPurchaser {
 public:
  virtual ~MobileSubscriptionPurchaser() = default;

  virtual QCoro::Task<void> purchaseGooglePlaySubscription(QString accountId, QString environment,
                                                           QString packageName, QString productId,
                                                           std::optional<QString> basePlanId = std::nullopt,
                                                           std::optional<QString> replacingProductId = std::nullopt) = 0;
  virtual QCoro::Task<void> purchaseAppleSubscription(QString accountId, QString productId, bool monthlyOnly = false,
                                                      std::optional<QString> replacingProductId = std::nullopt) = 0;
};

// This desktop has no phone store: every purchase fails with an ApiRequestException, "Google
// Play purchases are not available." or "App Store purchases are not available.".
class UnavailableMobileSubscriptionPurchaser final : public MobileSubscriptionPurchaser {
 public:
  QCoro::Task<void> purchaseGooglePlaySubscription(QString accountId, QString environment, QString packageName,
                                                   QString productId, std::optional<QString> basePlanId = std::nullopt,
                                                   std::optional<QString> replacingProductId = std::nullopt) override;
  QCoro::Task<void> purchaseAppleSubscription(QString accountId, QString productId, bool monthlyOnly = false,
                                              std::optional<QString> replacingProductId = std::nullopt) override;
};

}  // namespace vorlix
