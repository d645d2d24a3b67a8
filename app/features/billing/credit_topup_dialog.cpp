/*
 * Lets the user pick a top-up tier and an amount, shows the server's estimate for it, and closes
 * with a CreditTopupRequest packed in a QVariant. The constructor starts load(), which fills the
 * tiers and queues the first preview; each later edit or tier change goes through queuePreview(),
 * the debounce timer and runPreview(). previewGeneration_ ties a reply to the amount it was asked
 * for. The methods change tiers_, preview_, error_ and loading_ and then call refresh(), which
 * derives the visible widgets and the Continue button from them.
 */
#include "app/features/billing/credit_topup_dialog.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "app/core/widgets/styled_labels.h"
#include "app/core/async/launch.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/widgets/live_texts.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/billing/billing_page.h"
#include "app/features/billing/billing_service.h"
#include "app/platform/navigator.h"

namespace vorlix {
namespace {

// toVariant and fromVariant share these keys, so a request survives the trip through the
// navigator.
const QString kAmountKey = QStringLiteral("amount");
const QString kCouponKey = QStringLiteral("coupon");
const QString kTag = QStringLiteral("[billing]");

QString plain(const Json& number) { return number.is_number() ? QString::fromStdString(number.dump()) : QString(); }

// A missing bound reads as 0, so a tier without "maxUsd" accepts no amount above zero.
double numberAt(const Json& map, const char* key) {
  if (!map.is_object()) return 0;
  const auto it = map.find(key);
  return it != map.end() && it->is_number() ? it->get<double>() : 0;
}

// Here a JSON null counts as missing, which is what lets a null "expiresInDays" show as "∞".
const Json* member(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  const auto it = map.find(key);
  return it == map.end() || it->is_null() ? nullptr : &*it;
}

// The plain text of a number in a server record; empty when the key is missing or no number
// (a const lookup of a missing key must not reach the JSON library's unchecked operator[]).
QString plainAt(const Json& map, const char* key) {
  const Json* value = member(map, key);
  return value ? plain(*value) : QString();
}

// The field's text as a number (integer literal first); none when it does not parse.
std::optional<Json> parsed(const QString& text) {
  // Trying the integer first keeps "25" an integer in the request, while "25.5" becomes a double.
  // Empty text fails both conversions.
  bool ok = false;
  const qlonglong whole = text.toLongLong(&ok);
  if (ok) return Json(static_cast<std::int64_t>(whole));
  const double real = text.toDouble(&ok);
  if (ok) return Json(real);
  return std::nullopt;
}

// Plain text in a colour role of the theme, so an open dialog follows a live theme switch.
QLabel* styled(const QString& value, const TextStyle& style, labels::ColorRole role, const char* name) {
  return labels::styledLabel(value, style, role, QString::fromLatin1(name), true);
}

}  // namespace

// Keeps integer and double amounts as different variant types, so fromVariant can restore the same
// JSON kind. The coupon key is left out when there is no code, and its absence is what the reader
// tests.
QVariantMap CreditTopupRequest::toVariant() const {
  QVariantMap out;
  out.insert(kAmountKey, amount.is_number_integer() ? QVariant(qlonglong(amount.get<std::int64_t>()))
                                                    : QVariant(amount.is_number() ? amount.get<double>() : 0.0));
  if (couponCode) out.insert(kCouponKey, *couponCode);
  return out;
}

std::optional<CreditTopupRequest> CreditTopupRequest::fromVariant(const QVariant& value) {
  if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariantMap map = value.toMap();
  if (!map.contains(kAmountKey)) return std::nullopt;
  CreditTopupRequest out;
  const QVariant amount = map.value(kAmountKey);
  // Only a LongLong turns back into a JSON integer; a variant of another numeric type would come
  // back as a double.
  out.amount = amount.typeId() == QMetaType::LongLong ? Json(static_cast<std::int64_t>(amount.toLongLong()))
                                                      : Json(amount.toDouble());
  if (map.contains(kCouponKey)) out.couponCode = map.value(kCouponKey).toString();
  return out;
}

// Builds the widgets once and later only shows, hides or fills them. refresh() touches nearly all
// of them, so it and load() may run only after the last one exists.
CreditTopupDialog::CreditTopupDialog(BillingService& service, bool couponsEnabled, int debounceMs, QWidget* parent)
    : QWidget(parent), service_(service), couponsEnabled_(couponsEnabled) {
  setObjectName(QStringLiteral("credit-topup-dialog"));
  setFixedWidth(440);
  // queuePreview restarts this timer on each edit, so only the amount left after a pause is sent.
  // With debounceMs at 300, typing 2, 25 and 250 in quick succession asks for 250 alone.
  previewTimer_.setSingleShot(true);
  previewTimer_.setTimerType(Qt::PreciseTimer);
  previewTimer_.setInterval(debounceMs);
  connect(&previewTimer_, &QTimer::timeout, this, [this] {
    // Both values are read when the timer fires. They still belong together, because a newer edit
    // would have stopped the timer before changing either.
    launch(runPreview(previewGeneration_, pendingAmount_), kTag);
  });

  const DrevikAppTheme& theme = themeOf(parent ? parent : this);
  const auto& dialog = theme.components.dialog;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(dialog.insetPadding);
  column->setSpacing(12);
  // The dialog may be open while the language is switched: its texts follow.
  auto* live = new LiveTexts(this);
  // Registers the label for language switches and hands it back, so it can wrap a styled() call in
  // place. The lambda keeps the bare text pointers, so pass string literals only.
  const auto said = [live](QLabel* shown, const char16_t* english, const char16_t* chinese) {
    live->add([shown, english, chinese](const AppStrings& t) {
      shown->setText(pickText(t, QStringView(english), QStringView(chinese)));
    });
    return shown;
  };
  column->addWidget(said(styled(QString(), dialog.title, &ColorRoles::onSurface, "title"), u"Top up credits", u"充值积分"));

  tierField_ = new ModalSelectField(this);
  tierField_->setObjectName(QStringLiteral("credit-topup-tier"));
  live->add([field = tierField_](const AppStrings& t) { field->setLabel(pickText(t, u"Top-up tier", u"充值档位")); });
  column->addWidget(tierField_);
  amountLabel_ = said(styled(QString(), theme.text.labelMedium, &ColorRoles::onSurfaceVariant, "amount-label"), u"Amount (USD)",
                      u"充值金额（USD）");
  column->addWidget(amountLabel_);
  amount_ = new QLineEdit(this);
  amount_->setObjectName(QStringLiteral("credit-topup-amount"));
  live->add([field = amount_](const AppStrings& t) { field->setAccessibleName(pickText(t, u"Amount (USD)", u"充值金额（USD）")); });
  amount_->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  // textEdited reports the user's typing but not setText, so load() and selectTier() call
  // queuePreview() themselves after filling the field.
  connect(amount_, &QLineEdit::textEdited, this, [this] { queuePreview(); });
  column->addWidget(amount_);
  amountError_ = said(styled(QString(), theme.text.bodySmall, &ColorRoles::error, "credit-topup-amount-error"),
                      u"Enter an amount within this tier, with at most two decimal places", u"请输入档位范围内的金额，最多两位小数");
  column->addWidget(amountError_);

  auto* bar = new QProgressBar(this);
  bar->setObjectName(QStringLiteral("credit-topup-progress"));
  // An empty range makes the bar a busy indicator without a percentage.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(3);
  progress_ = bar;
  column->addWidget(progress_);
  noTiers_ = said(styled(QString(), theme.text.bodyMedium, &ColorRoles::onSurface, "credit-topup-no-tiers"),
                  u"No top-up tiers available", u"暂无可购买的充值档位");
  column->addWidget(noTiers_);

  errorRow_ = new QWidget(this);
  auto* errorLayout = new QHBoxLayout(errorRow_);
  errorLayout->setContentsMargins(0, 0, 0, 0);
  errorText_ = styled(QString(), theme.text.bodyMedium, &ColorRoles::error, "credit-topup-error");
  errorLayout->addWidget(errorText_, 1);
  auto* retryButton = new QPushButton(errorRow_);
  live->add([retryButton](const AppStrings& t) { retryButton->setText(pickText(t, u"Retry", u"重试")); });
  retryButton->setObjectName(QStringLiteral("credit-topup-retry"));
  setButtonVariant(retryButton, ButtonVariant::text);
  connect(retryButton, &QPushButton::clicked, this, [this] { retry(); });
  errorLayout->addWidget(retryButton);
  column->addWidget(errorRow_);

  estimate_ = new QWidget(this);
  estimate_->setObjectName(QStringLiteral("credit-topup-estimate"));
  auto* estimateLayout = new QVBoxLayout(estimate_);
  estimateLayout->setContentsMargins(0, 0, 0, 0);
  issued_ = styled(QString(), theme.text.titleMedium, &ColorRoles::onSurface, "issued");
  paid_ = styled(QString(), theme.text.bodySmall, &ColorRoles::onSurface, "paid");
  bonus_ = styled(QString(), theme.text.bodySmall, &ColorRoles::onSurface, "bonus");
  estimateLayout->addWidget(issued_);
  estimateLayout->addWidget(paid_);
  estimateLayout->addWidget(bonus_);
  estimateLayout->addWidget(said(styled(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant, "note"),
                                 u"Final credits depend on the payment received; coupons affect the amount paid and credits.",
                                 u"实际到账积分以付款结果为准；优惠券会影响实付金额和积分。"));
  column->addWidget(estimate_);

  if (couponsEnabled_) {
    column->addWidget(said(styled(QString(), theme.text.labelMedium, &ColorRoles::onSurfaceVariant, "coupon-label"),
                           u"Coupon code (optional)", u"优惠码（选填）"));
    coupon_ = new QLineEdit(this);
    coupon_->setObjectName(QStringLiteral("credit-topup-coupon"));
    live->add([field = coupon_](const AppStrings& t) { field->setAccessibleName(pickText(t, u"Coupon code (optional)", u"优惠码（选填）")); });
    // This is only a hint to input methods; finish() trims the code but does not change its case.
    coupon_->setInputMethodHints(Qt::ImhUppercaseOnly);
    column->addWidget(coupon_);
  }
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = new QPushButton(this);
  cancel->setObjectName(QStringLiteral("credit-topup-cancel"));
  setButtonVariant(cancel, ButtonVariant::text);
  // Pops without a value, unlike finish(), which passes the request.
  connect(cancel, &QPushButton::clicked, this, [this] {
    previewTimer_.stop();
    if (Navigator* navigator = Navigator::maybeOf(this)) navigator->pop();
  });
  continue_ = new QPushButton(this);
  live->add([cancel, go = continue_](const AppStrings& t) {
    cancel->setText(pickText(t, u"Cancel", u"取消"));
    go->setText(pickText(t, u"Continue to payment", u"前往付款"));
  });
  continue_->setObjectName(QStringLiteral("credit-topup-continue"));
  setButtonVariant(continue_, ButtonVariant::filled);
  connect(continue_, &QPushButton::clicked, this, [this] { finish(); });
  actions->addWidget(cancel);
  actions->addWidget(continue_);
  column->addLayout(actions);

  // The estimate is written in the language shown.
  live->onSwitch([this] { refresh(); });
  refresh();
  launch(load(), kTag);
}

// Keeps a waiting preview from starting. Requests already running are covered by the QPointer
// checks in load() and runPreview().
CreditTopupDialog::~CreditTopupDialog() { previewTimer_.stop(); }

QString CreditTopupDialog::pick(const char16_t* english, const char16_t* chinese) const {
  return pickText(parentWidget() ? strings(parentWidget()) : strings(this), QStringView(english), QStringView(chinese));
}

// False as long as no tiers are loaded or the text is no number, so callers may treat true as
// proof that parsed() gives a value for this text.
bool CreditTopupDialog::isAmountValid() const {
  const std::optional<Json> value = parsed(amount_->text());
  if (!value || !tiers_ || tierIndex_ < 0 || tierIndex_ >= tiers_->size()) return false;
  const double amount = value->get<double>();
  if (!std::isfinite(amount)) return false;
  const Json& tier = tiers_->at(tierIndex_);
  if (amount < numberAt(tier, "minUsd") || amount > numberAt(tier, "maxUsd")) return false;
  // Allows at most two decimals. The tolerance is needed because 19.99 * 100 may miss 1999 by a
  // rounding error in binary; 19.995 gives about 1999.5, half a unit from a whole number, and is
  // refused.
  return std::fabs(amount * 100 - std::round(amount * 100)) < 0.000001;
}

// Runs at opening and again from retry() after a failure. tiers_ stays unset when loading fails,
// and retry() uses that to tell a failed load from a failed preview.
QCoro::Task<void> CreditTopupDialog::load() {
  QPointer<CreditTopupDialog> self(this);
  loading_ = true;
  error_.reset();
  refresh();
  std::optional<QString> failure;
  std::optional<QList<Json>> tiers;
  try {
    tiers = co_await service_.loadTopupTiers();
  } catch (const ApiRequestException& error) {
    failure = error.message();
  } catch (const std::exception& error) {
    // Shown the same way: a dialog never stays loading.
    failure = QString::fromUtf8(error.what());
  }
  // The dialog may have been destroyed during the request. The outcome is held in locals until
  // here, because touching a member before this check could reach freed memory.
  if (!self) co_return;
  if (failure) {
    error_ = failure;
    loading_ = false;
    refresh();
    co_return;
  }
  tiers_ = std::move(tiers);
  tierIndex_ = 0;
  loading_ = false;
  QList<ModalSelectOption> options;
  for (qsizetype i = 0; i < tiers_->size(); ++i) {
    const Json& tier = tiers_->at(i);
    const Json* paidDays = member(tier, "expiresInDays");
    const Json* bonusDays = member(tier, "bonusExpiresInDays");
    // No expiry value means the credits do not run out, shown as "∞" in place of the day count.
    const QString paidText = paidDays ? plain(*paidDays) : QStringLiteral("∞");
    const QString bonusText = bonusDays ? plain(*bonusDays) : QStringLiteral("∞");
    // A tier from 10 to 50 with a bonus of 5 reads "USD 10–50 · +5%".
    const QString label = QStringLiteral("USD %1–%2 · +%3%")
                              .arg(plainAt(tier, "minUsd"), plainAt(tier, "maxUsd"), plainAt(tier, "bonusPct"));
    const QString description = strings(this).isChinese()
                                    ? QStringLiteral("本金有效期 %1 天；赠送有效期 %2 天").arg(paidText, bonusText)
                                    : QStringLiteral("Paid credits: %1 days; bonus: %2 days").arg(paidText, bonusText);
    // The option's value is the tier's position in tiers_, which selectTier() takes back as its
    // index.
    options.append(ModalSelectOption(QVariant(int(i)), label, description));
  }
  tierField_->setOptions(options);
  tierField_->setValue(QVariant(0));
  // Set after the first value, so the initial selection above cannot run selectTier().
  tierField_->setOnChanged([this](const QVariant& value) { selectTier(value.toInt()); });
  if (!tiers_->isEmpty()) {
    // Starts at the tier's minimum, so an estimate can be fetched before the user types.
    amount_->setText(plainAt(tiers_->first(), "minUsd"));
    queuePreview();
  } else {
    refresh();
  }
}

// Replaces the typed amount with the new tier's minimum, since the old one may lie outside the new
// range. An index outside the list changes nothing.
void CreditTopupDialog::selectTier(int index) {
  if (!tiers_ || index < 0 || index >= tiers_->size()) return;
  tierIndex_ = index;
  tierField_->setValue(QVariant(index));
  amount_->setText(plainAt(tiers_->at(index), "minUsd"));
  queuePreview();
}

// Drops the old estimate and error at once, so neither is shown beside a different amount. The
// generation rises even when the new amount is invalid; a reply still under way is then ignored.
void CreditTopupDialog::queuePreview() {
  previewTimer_.stop();
  ++previewGeneration_;
  preview_.reset();
  error_.reset();
  const bool valid = isAmountValid();
  // Loading begins with the debounce wait, not with the request, which keeps Continue disabled in
  // between. An invalid amount starts no timer, so nothing would end the loading state later.
  loading_ = valid;
  if (valid) {
    pendingAmount_ = *parsed(amount_->text());
    previewTimer_.start();
  }
  refresh();
}

// `amount` is a copy owned by the coroutine, because pendingAmount_ may be overwritten by the next
// edit while this request runs.
QCoro::Task<void> CreditTopupDialog::runPreview(int generation, Json amount) {
  QPointer<CreditTopupDialog> self(this);
  std::optional<Json> reply;
  std::optional<QString> failure;
  try {
    reply = co_await service_.previewTopup(amount);
  } catch (const ApiRequestException& error) {
    failure = error.message();
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  }
  if (!self) co_return;
  // Counted before the generation test, so outdated replies are included. Such a reply must leave
  // loading_ alone too: if the amount changed from generation 4 to 5, the reply to 4 would
  // otherwise end the loading state that 5 has set.
  ++previewsEnded_;
  // A late answer of an earlier amount changes nothing.
  if (generation != previewGeneration_) co_return;
  if (reply) {
    preview_ = std::move(reply);
  } else {
    error_ = failure;
  }
  loading_ = false;
  refresh();
}

// Without tiers the failure came from load(); with them it came from a preview, and only the
// current amount is asked for again.
void CreditTopupDialog::retry() {
  if (!tiers_) {
    launch(load(), kTag);
  } else {
    queuePreview();
  }
}

void CreditTopupDialog::finish() {
  // Repeats the conditions under which refresh() enables Continue, so the method does not rely on
  // the button's state.
  if (loading_ || !isAmountValid() || !preview_ || error_) return;
  const Json* purchasable = member(*preview_, "purchasable");
  if (!purchasable || !purchasable->is_boolean() || !purchasable->get<bool>()) return;
  CreditTopupRequest request;
  // The field still holds the amount that was previewed, because each edit or tier change clears
  // preview_ and would have stopped at the check above.
  request.amount = *parsed(amount_->text());
  // coupon_ exists only when coupons are enabled. The code is not sent with the preview, so the
  // estimate does not reflect it; blank text leaves couponCode unset.
  const QString code = coupon_ ? coupon_->text().trimmed() : QString();
  if (!code.isEmpty()) request.couponCode = code;
  previewTimer_.stop();
  if (Navigator* navigator = Navigator::maybeOf(this)) navigator->pop(request.toVariant());
}

// Null, a value that is no string and a text that does not parse as a date all give the "no fixed
// expiry" wording. The date shown is the local one.
QString CreditTopupDialog::expiry(const Json& value) const {
  QDateTime at;
  if (value.is_string()) at = QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODateWithMs);
  if (!at.isValid()) return pick(u"No fixed expiry", u"无固定到期日");
  const QLocale locale = strings(this).isChinese() ? QLocale(QLocale::Chinese, QLocale::China) : QLocale(QLocale::English);
  return locale.toString(at.toLocalTime().date(), QLocale::LongFormat);
}

// Changes no state of its own, so it can be called after each change and on a language switch.
void CreditTopupDialog::refresh() {
  // tiers_ has three states: unset while loading or after a failure, empty, and filled. Only the
  // empty list shows the "no tiers" text.
  const bool haveTiers = tiers_ && !tiers_->isEmpty();
  tierField_->setVisible(haveTiers);
  amountLabel_->setVisible(haveTiers);
  amount_->setVisible(haveTiers);
  amountError_->setVisible(haveTiers && !isAmountValid());
  progress_->setVisible(loading_);
  noTiers_->setVisible(tiers_ && tiers_->isEmpty());
  errorRow_->setVisible(error_.has_value());
  errorText_->setText(error_.value_or(QString()));
  const Json* purchasable = preview_ ? member(*preview_, "purchasable") : nullptr;
  // Only a JSON true counts. A reply that is not purchasable hides the estimate and, through the
  // last line, disables Continue.
  const bool showEstimate = purchasable && purchasable->is_boolean() && purchasable->get<bool>();
  estimate_->setVisible(showEstimate);
  if (showEstimate) {
    const Json& p = *preview_;
    const bool zh = strings(this).isChinese();
    // Credits are written as the rest of the billing centre writes them: grouped, no ".0".
    const auto credits = [&p](const char* key) {
      const Json* value = member(p, key);
      return value && value->is_number() ? billing::formatNumber(value->get<double>()) : QString();
    };
    const QString issued = credits("issuedPoints");
    const QString base = credits("basePoints");
    const QString bonus = credits("bonusPoints");
    // A JSON null standing in for a missing expiry, so that expiry() gets a valid reference. It
    // has to live as long as paidAt and bonusAt, which may refer to it.
    const Json none;
    const Json* paidAtValue = member(p, "expiresAt");
    const Json* bonusAtValue = member(p, "bonusExpiresAt");
    const Json& paidAt = paidAtValue ? *paidAtValue : none;
    const Json& bonusAt = bonusAtValue ? *bonusAtValue : none;
    issued_->setText(zh ? QStringLiteral("预计获得 %1 积分").arg(issued) : QStringLiteral("Estimated %1 credits").arg(issued));
    paid_->setText(zh ? QStringLiteral("本金 %1 积分 · %2").arg(base, expiry(paidAt))
                      : QStringLiteral("%1 paid credits · %2").arg(base, expiry(paidAt)));
    bonus_->setText(zh ? QStringLiteral("赠送 %1 积分 · %2").arg(bonus, expiry(bonusAt))
                       : QStringLiteral("%1 bonus credits · %2").arg(bonus, expiry(bonusAt)));
  }
  continue_->setEnabled(!loading_ && isAmountValid() && showEstimate && !error_);
}

}  // namespace vorlix
