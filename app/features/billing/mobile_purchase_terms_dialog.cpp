/*
 * Builds a small form that shows the credit rules, the optional data-sharing checkbox, or both,
 * and turns the button pressed into an awaited result. The checkbox keeps one boolean member up to
 * date; the continue button pops that value off the navigator, while Cancel pops an empty variant.
 * The coroutine at the end opens the form and maps the popped value to a result or to none, so a
 * caller can tell a refusal to share from a cancelled dialog.
 */
#include "app/features/billing/mobile_purchase_terms_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/text/app_strings.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"
#include "app/platform/app_dialog.h"
#include "app/platform/navigator.h"

namespace vorlix {
namespace {

// The language is picked through a widget, so with no widget there is nothing to ask and the
// English text is used.
QString text(const QWidget* context, QStringView english, QStringView chinese) {
  return context ? pickText(context, english, chinese) : english.toString();
}

// Without a navigator around the content this does nothing and the dialog stays as it is.
void closeWith(QWidget* content, const QVariant& value) {
  if (Navigator* navigator = Navigator::maybeOf(content)) navigator->pop(value);
}

}  // namespace

// Strings and theme come from the parent, and the texts are chosen once, here. For example,
// showConsent, consentOnly and initialConsent all true give the data-sharing title, no rules, a
// ticked box and a Save button; unticking it and saving yields false.
MobilePurchaseTermsDialog::MobilePurchaseTermsDialog(bool showConsent, bool consentOnly, bool initialConsent,
                                                     bool creditPackMonthly, QWidget* parent)
    : QWidget(parent), consent_(initialConsent) {
  setObjectName(QStringLiteral("mobile-purchase-terms"));
  const QWidget* context = parent;
  const DrevikAppTheme& theme = themeOf(parent);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 24, 24, 16);
  outer->addWidget(labels::styledLabel(consentOnly ? text(context, u"Apple refund data sharing", u"Apple 退款数据共享")
                                                   : text(context, u"Plan credit release", u"套餐额度发放规则"),
                                       theme.text.headlineSmall, theme.colors.onSurface,
                                       QStringLiteral("mobile-purchase-terms-title"), true));
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // creditPackMonthly matters only inside this branch: it swaps the daily-share rules for the
  // monthly-renewal ones.
  if (!consentOnly) {
    const QString rules =
        creditPackMonthly
            ? text(context,
                   u"The subscription renews monthly. Unused credits expire at the end of each paid period. Turning off "
                   u"renewal keeps this period’s credits available until expiry. The store handles refunds.",
                   u"订阅按月自动续费。每期积分仅在当期有效，到期后剩余积分失效。取消自动续费后，本期积分可用至到期。退款由购买商店处理。")
            : text(context,
                   u"New in-app plans divide period credits equally across the days in the billing period. The first "
                   u"share is available at activation, then one share every 24 hours. Released, unused credits "
                   u"accumulate until the period ends, when they expire. Existing plans keep their release rules; "
                   u"restoring a purchase does not grant credits again. Approved refunds revoke remaining credits and "
                   u"future releases for that transaction.",
                   u"新购内购套餐的本期额度按本计费周期天数均分，购买生效时发放第一份，之后每 24 小时发放一份。已发放且未使用的额度可在本期累积，本期结束后失效。已购套餐保留原发放规则；恢复购买不会重新发放额度。退款成功后，对应交易的剩余额度和后续发放将撤销。");
    column->addWidget(labels::styledLabel(rules, theme.text.bodyMedium, theme.colors.onSurface,
                                          QStringLiteral("mobile-purchase-terms-rules"), true));
  }
  // When the box is left out, nothing changes consent_, so the continue button returns
  // initialConsent as it was passed in.
  if (showConsent) {
    if (!consentOnly) column->addSpacing(16);
    auto* box = new QCheckBox(text(context,
                                   u"Allow us to share delivery status and a refund preference based on usage of this "
                                   u"workspace’s purchase with Apple when reviewing a refund request (optional).",
                                   u"允许平台在 Apple 审核退款申请时，向 Apple 提供本工作区对应购买的交付状态及基于用量记录的退款审核建议（可选）。"));
    box->setObjectName(QStringLiteral("apple-consumption-consent"));
    // Set before the connection below: consent_ already holds this value, so the handler need only
    // follow later toggles.
    box->setChecked(consent_);
    connect(box, &QCheckBox::toggled, this, [this](bool checked) { consent_ = checked; });
    column->addWidget(box);
    column->addWidget(labels::styledLabel(
        text(context,
             u"This choice does not affect purchasing. Withdraw consent at any time under Apple refund data sharing on "
             u"the billing page to stop further sharing.",
             u"此选项不影响购买。你可随时在账单页面的「Apple 退款数据共享」中撤回同意，撤回后不再共享新数据。"),
        theme.text.bodySmall, labels::mutedTextColor(theme.colors), QStringLiteral("mobile-purchase-terms-note"), true));
  }
  // Takes up the spare height so that short content stays at the top instead of spreading out.
  column->addStretch(1);
  scroll->setWidget(body);
  // Only this row stretches, so long rules scroll while the title and the buttons remain visible.
  outer->addWidget(scroll, 1);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = new QPushButton(text(context, u"Cancel", u"取消"));
  cancel->setObjectName(QStringLiteral("mobile-purchase-terms-cancel"));
  auto* proceed = new QPushButton(consentOnly ? text(context, u"Save", u"保存")
                                              : text(context, u"Agree and continue", u"同意规则并继续"));
  proceed->setObjectName(QStringLiteral("mobile-purchase-terms-continue"));
  for (QPushButton* button : {cancel, proceed}) {
    button->setMinimumSize(48, 48);
    actions->addWidget(button);
  }
  outer->addLayout(actions);
  connect(cancel, &QPushButton::clicked, this, [this] { closeWith(this, QVariant()); });
  // An unticked box still sends a valid variant holding false, unlike the empty one from Cancel;
  // consent is optional and must not block the purchase.
  connect(proceed, &QPushButton::clicked, this, [this] { closeWith(this, QVariant(consent_)); });
}

QCoro::Task<std::optional<MobilePurchaseTermsResult>> showMobilePurchaseTermsDialog(QWidget* context, bool showConsent,
                                                                                   bool consentOnly,
                                                                                   bool creditPackMonthly,
                                                                                   bool initialConsent) {
  AppDialogBuilder builder = [showConsent, consentOnly, initialConsent, creditPackMonthly](QWidget* parent) -> QWidget* {
    // The constructor takes initialConsent before creditPackMonthly, the reverse of the function's
    // own parameters. All four are bool, so the compiler would not notice a swap.
    return new MobilePurchaseTermsDialog(showConsent, consentOnly, initialConsent, creditPackMonthly, parent);
  };
  const std::optional<bool> consent = co_await showAppDialog<bool>(context, std::move(builder));
  // Tests for presence, not for the value: false is an answer and must reach the caller.
  if (!consent) co_return std::nullopt;
  co_return MobilePurchaseTermsResult{*consent};
}

}  // namespace vorlix
