#pragma once
// The credit lots of the credit-pack route as the server reports them: the consumption rule in
// words, an outstanding debt, and every grant and lot with its remaining credits and expiry, in
// the server's order. It makes no requests and has no actions.

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

#include "app/features/billing/billing_widgets.h"
#include "app/features/billing/billing_models.h"

namespace vorlix {

class Clock;
struct DrevikAppTheme;

namespace credit_lots {
// Chinese texts when the locale's language is Chinese, English otherwise.
bool isChinese(const QLocale& locale);
// Rounded to a whole number, grouped as the locale writes numbers, and " credits" / " 积分".
QString pointsText(double points, const QLocale& locale);
// The label of a grant's kind or a lot's source; an unknown value as sent.
QString sourceLabel(const QString& value, const QLocale& locale);
// "Never expires", or "Valid until <full date>" with " · Expiring soon" when the date lies at
// most seven days after `now` (past dates included).
QString expiryText(const std::optional<QDateTime>& date, const QLocale& locale, const QDateTime& now);
// The paragraph on the order in which credits are used.
QString consumptionRule(bool bonusFirst, const QLocale& locale);
}  // namespace credit_lots

class CreditLotsCard : public billing_ui::Panel {
 public:
  // The clock is read once, while the card is built.
  CreditLotsCard(const CreditLots& lots, const QLocale& locale, const Clock& clock, const DrevikAppTheme& theme,
                 QWidget* parent = nullptr);
};

}  // namespace vorlix
