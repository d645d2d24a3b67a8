#pragma once
// The plans page's body on the credit-pack route: the web billing link, the credit
// subscription with its renewal switch or store link, and one card per monthly offer with its
// subscribe or change button. It holds no state: the page hands in what it shows and gets the
// presses back through the callbacks.

#include <QList>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "app/core/json/json.h"
#include "app/features/billing/credit_pack_offer.h"

namespace vorlix {

class AppStrings;
struct DrevikAppTheme;

struct CreditPackBodyInputs {
  bool chinese = false;
  std::optional<QString> error;
  std::optional<Json> subscription;
  QList<CreditOffer> offers;
  bool canManage = false;
  bool storeOffers = false;  // never set on this desktop
  QString role;              // the user's role in the current organisation
  QString submittingKey;
  std::function<void()> onOpenWebBilling;
  std::function<void()> onRefresh;
  std::function<void()> onManage;
  std::function<void(std::optional<QString> periodEnd, bool resume)> onRenewal;
  std::function<void(const CreditOffer& offer)> onCheckout;
  std::function<void(const CreditOffer& offer, const std::optional<CreditOffer>& current)> onChange;
};

// The scrolling body, named "credit-pack-body".
QWidget* creditPackBody(const CreditPackBodyInputs& in, const AppStrings& s, const DrevikAppTheme& theme);

// A yes/no confirmation over `context`, named "credit-pack-confirm": true only for the yes
// button; "back", Escape or a click outside give false.
QCoro::Task<bool> confirmCreditPackAction(QWidget* context, QString title, QString body, QString backText,
                                          QString yesText);

}  // namespace vorlix
