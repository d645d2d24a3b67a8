/*
 * Turns the credit lots of an account into a card of text labels. The functions in credit_lots are
 * pure: each takes a value and a locale, expiryText also the current time, and returns the
 * finished text. The card's constructor calls them from top to bottom for the rule, a debt, the
 * grants and the lots, and keeps none of the data afterwards.
 */
#include "app/features/billing/credit_lots_card.h"

#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

#include "app/core/theme/drevik_app_theme.h"
#include "app/core/widgets/styled_labels.h"
#include "app/platform/system/clock.h"

namespace vorlix {
namespace credit_lots {
namespace {

// Seven days, 604800 seconds.
constexpr qint64 kSoonSeconds = 7 * 24 * 60 * 60;

QString pick(const QLocale& locale, const char16_t* english, const char16_t* chinese) {
  return QString::fromUtf16(isChinese(locale) ? chinese : english);
}

}  // namespace

bool isChinese(const QLocale& locale) { return locale.language() == QLocale::Chinese; }

QString pointsText(double points, const QLocale& locale) {
  // NaN and infinity count as 0, because converting them to an integer is undefined. Halves round
  // away from zero, so 1234.5 reads "1,235 credits" in US English.
  const double rounded = std::isfinite(points) ? std::round(points) : 0.0;
  const QString number = locale.toString(static_cast<qlonglong>(rounded == 0 ? 0.0 : rounded));
  return number + pick(locale, u" credits", u" 积分");
}

// One table serves both the kind of a grant and the source of a lot, so a value reads the same in
// either place.
QString sourceLabel(const QString& value, const QLocale& locale) {
  if (value == QLatin1String("pack_purchase")) return pick(locale, u"Top-up", u"充值");
  if (value == QLatin1String("partner_topup")) return pick(locale, u"Partner top-up", u"伙伴充值");
  if (value == QLatin1String("legacy_balance")) return pick(locale, u"Previous balance", u"原有余额");
  if (value == QLatin1String("admin_grant") || value == QLatin1String("grant")) {
    return pick(locale, u"Platform grant", u"平台赠送");
  }
  if (value == QLatin1String("signup_bonus")) return pick(locale, u"Signup bonus", u"注册赠送");
  if (value == QLatin1String("reward")) return pick(locale, u"Reward", u"奖励");
  if (value == QLatin1String("subscription")) return pick(locale, u"Subscription · this period", u"订阅 · 本期");
  return value;
}

QString expiryText(const std::optional<QDateTime>& date, const QLocale& locale, const QDateTime& now) {
  if (!date || !date->isValid()) return pick(locale, u"Never expires", u"不过期");
  // The day is the one in the user's time zone: an expiry at 23:30 UTC shows as the next day in
  // UTC+8.
  QString out = pick(locale, u"Valid until", u"有效期至") + QLatin1Char(' ') +
                locale.toString(date->toLocalTime().date(), QLocale::LongFormat);
  // secsTo compares instants, whatever zone each is in, and is negative for past dates. Exactly
  // 604800 seconds ahead still counts as soon, 604801 does not.
  if (now.secsTo(*date) <= kSoonSeconds) out += pick(locale, u" · Expiring soon", u" · 即将过期");
  return out;
}

QString consumptionRule(bool bonusFirst, const QLocale& locale) {
  // The flag swaps this clause alone; the text around it is fixed. The English clause starts with
  // a capital because it opens a sentence, while the Chinese one continues the sentence before it.
  const QString order = bonusFirst ? pick(locale, u"Top-up bonus credits are used before paid credits", u"充值赠送积分先于付费积分使用")
                                   : pick(locale, u"Paid credits are used before top-up bonus credits", u"付费积分先于充值赠送积分使用");
  if (isChinese(locale)) {
    return QStringLiteral("平台赠送积分最先使用，其次是本期订阅积分；之后") + order +
           QStringLiteral("，同类按到期日先后使用。付费和赠送部分各按自己的有效期过期。");
  }
  return QStringLiteral("Platform grants are used first, then this period’s subscription credits. ") + order +
         QStringLiteral("; within each kind, the soonest expiry goes first. Paid and bonus credits expire separately.");
}

}  // namespace credit_lots

namespace {

// A heading with one muted line per detail. An empty list leaves the heading alone.
QWidget* entry(const QString& heading, const QStringList& details, const DrevikAppTheme& theme) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("billing-lots-entry"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(labels::styledLabel(heading, theme.text.titleSmall, theme.colors.onSurface, QStringLiteral("heading"), true));
  for (const QString& line : details) {
    column->addWidget(labels::styledLabel(line, theme.text.bodySmall, labels::mutedTextColor(theme.colors),
                                          QStringLiteral("detail"), true));
  }
  return box;
}

}  // namespace

CreditLotsCard::CreditLotsCard(const CreditLots& lots, const QLocale& locale, const Clock& clock,
                               const DrevikAppTheme& theme, QWidget* parent)
    : billing_ui::Panel(theme.colors.surfaceContainerLow.isValid() ? theme.colors.surfaceContainerLow : theme.colors.surface,
                        theme.colors.outlineVariant.isValid() ? theme.colors.outlineVariant : theme.colors.outline) {
  // Panel's constructor takes no parent, so it is set here.
  setParent(parent);
  using namespace credit_lots;
  setObjectName(QStringLiteral("billing-credit-lots-card"));
  // One reading for the whole card, so two lots with the same expiry can't differ in the "Expiring
  // soon" mark.
  const QDateTime now = clock.now();
  const QString separator = QStringLiteral(" · ");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(16);
  column->addWidget(labels::styledLabel(isChinese(locale) ? QStringLiteral("积分批次") : QStringLiteral("Credit lots"),
                                        theme.text.titleMedium, theme.colors.onSurface, QStringLiteral("title"), true));
  column->addWidget(labels::styledLabel(consumptionRule(lots.bonusFirst, locale), theme.text.bodySmall,
                                        labels::mutedTextColor(theme.colors), QStringLiteral("billing-lots-rule"), true));
  // Zero or a negative debt shows nothing.
  if (lots.debtPoints > 0) {
    const QString debt = isChinese(locale)
                             ? QStringLiteral("账户欠款 ") + pointsText(lots.debtPoints, locale) + QStringLiteral("，下次充值将先抵扣欠款。")
                             : QStringLiteral("Outstanding balance of ") + pointsText(lots.debtPoints, locale) +
                                   QStringLiteral("; your next top-up repays it first.");
    column->addWidget(labels::styledLabel(debt, theme.text.bodyMedium, theme.colors.error, QStringLiteral("billing-lots-debt"), true));
  }
  // Grants stand above lots, and neither list is sorted here. A grant has a single expiry and so
  // exactly one detail line.
  for (const CreditGrant& grant : lots.grants) {
    column->addWidget(entry(sourceLabel(grant.kind, locale) + separator + pointsText(grant.remainingPoints, locale),
                            {expiryText(grant.expiresAt, locale, now)}, theme));
  }
  const QString paid = isChinese(locale) ? QStringLiteral("付费") : QStringLiteral("Paid");
  const QString bonus = isChinese(locale) ? QStringLiteral("赠送") : QStringLiteral("Bonus");
  for (const CreditLot& lot : lots.lots) {
    QStringList details;
    // The paid and bonus parts have their own expiry dates, hence a line each. With 500 paid and
    // 50 bonus credits left there are two lines; once the bonus is used up, only the paid line
    // stays. A lot with neither keeps just its heading.
    if (lot.remainingPaidPoints > 0) {
      details.append(paid + QLatin1Char(' ') + pointsText(lot.remainingPaidPoints, locale) + separator +
                     expiryText(lot.expiresAt, locale, now));
    }
    if (lot.remainingBonusPoints > 0) {
      details.append(bonus + QLatin1Char(' ') + pointsText(lot.remainingBonusPoints, locale) + separator +
                     expiryText(lot.bonusExpiresAt, locale, now));
    }
    // The heading shows the lot's own remainingPoints, not a sum of the two parts above.
    column->addWidget(entry(sourceLabel(lot.source, locale) + separator + pointsText(lot.remainingPoints, locale), details, theme));
  }
}

}  // namespace vorlix
