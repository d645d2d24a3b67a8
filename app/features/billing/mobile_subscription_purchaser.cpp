/*
 * Rejects both kinds of store purchase without looking at the arguments, reporting the failure
 * through the returned task.
 */
#include "app/features/billing/mobile_subscription_purchaser.h"

#include "app/core/net/api_request_exception.h"

namespace vorlix {

QCoro::Task<void> UnavailableMobileSubscriptionPurchaser::purchaseGooglePlaySubscription(
    QString, QString, QString, QString, std::optional<QString>, std::optional<QString>) {
  throw ApiRequestException(QString::fromLatin1("Google Play purchases are not available."));
  // Never reached, but it makes the function a coroutine, so the exception surfaces when the task
  // is awaited, not at the call.
  co_return;
}

QCoro::Task<void> UnavailableMobileSubscriptionPurchaser::purchaseAppleSubscription(QString, QString, bool,
                                                                                    std::optional<QString>) {
  throw ApiRequestException(QString::fromLatin1("App Store purchases are not available."));
  co_return;
}

}  // namespace vorlix
