#pragma once
// The purchase preflight of a phone-store credit pack or plan: the terms dialog, a profile
// refresh, the App Store refund-data consent and the accepted terms, each saved before the
// store is asked. Phone versions take it; this desktop's plans page never offers a store.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "app/features/onboarding/activation_plan.h"

namespace vorlix {

class ApiClient;
class AuthSessionController;

// True when the user agreed and `page` is still open. A failed request writes
// "[mobile_purchase] preflight_failed stage=… provider=… productId=… httpStatus=… message=…"
// to the debug output and is raised again as an ApiRequestException with the same status and
// body; its message is the failure's, except that "Request failed" becomes a Chinese text
// naming the stage and status. `api` and `session` must outlive the call.
QCoro::Task<bool> acknowledgeMobilePurchaseTerms(QPointer<QWidget> page, ApiClient& api, AuthSessionController& session,
                                                 MobileBillingProductRoute route, QString storePackageName,
                                                 bool creditPackMonthly = false);

}  // namespace vorlix
