/*
 * Builds the credit-pack page body from a snapshot of the page's state and provides the
 * confirmation dialog for its actions. creditPackBody stacks the web button, a load error, the
 * subscription and one card per offer in a scroll area. The input struct is read only while
 * building; the buttons keep copies of the callbacks they need and do nothing when a callback is
 * empty. Nothing here sends requests or changes state: a click goes to the page, which builds a
 * new body when its state changes.
 */
#include "app/features/billing/credit_pack_body.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/onboarding/activation_plan.h"
#include "app/features/onboarding/plan_action_button.h"
#include "app/platform/app_dialog.h"
#include "app/platform/navigator.h"

namespace vorlix {
namespace {

using labels::styledLabel;

constexpr char32_t kExternalGlyph = 0xE0B9;  // external-link
constexpr int kMinTarget = 48;

QString pick(bool chinese, const char16_t* english, const char16_t* zh) {
  return QString::fromUtf16(chinese ? zh : english);
}

// Writes whole numbers with the separators of the language, 12000 as "12,000".
QString grouped(qint64 value, bool chinese) {
  return QLocale(chinese ? QLocale::Chinese : QLocale::English).toString(value);
}


// Needs in.subscription to be set, as it is dereferenced unchecked; creditPackBody calls it only
// then. Fields that are missing from the subscription leave out their line.
QWidget* subscriptionBlock(const CreditPackBodyInputs& in, const AppStrings& s, const DrevikAppTheme& theme) {
  const bool zh = in.chinese;
  const ColorRoles& c = theme.colors;
  const Json& sub = *in.subscription;
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("credit-pack-subscription"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const QString provider = creditProviderLabel(in.subscription);
  column->addWidget(styledLabel(zh ? QStringLiteral("当前订阅由 %1 管理").arg(provider)
                                   : QStringLiteral("Current subscription managed by %1").arg(provider),
                                theme.text.titleMedium, c.onSurface, QStringLiteral("credit-pack-provider"), true));
  // Only a JSON true counts as renewal off; a missing field, false or the text "true" means it
  // still renews. The object is const, so operator[] can't add a missing key and contains must
  // come first.
  const bool renewalOff = sub.contains("cancelAtPeriodEnd") && sub["cancelAtPeriodEnd"] == Json(true);
  if (const std::optional<QString> date = creditPeriodEndText(in.subscription, zh)) {
    QString line;
    if (renewalOff) {
      line = zh ? QStringLiteral("已关闭续费，积分有效至 %1").arg(*date)
                : QStringLiteral("Renewal is off. Credits expire on %1.").arg(*date);
    } else {
      line = zh ? QStringLiteral("本期积分有效至 %1").arg(*date)
                : QStringLiteral("This period\u2019s credits expire on %1.").arg(*date);
    }
    column->addSpacing(8);
    column->addWidget(styledLabel(line, theme.text.bodyMedium, labels::mutedTextColor(c),
                                  QStringLiteral("credit-pack-period"), true));
  }
  if (sub.contains("creditsRemaining") && sub["creditsRemaining"].is_number()) {
    const double remaining = sub["creditsRemaining"].get<double>();
    // Fractions are cut off, not rounded, so 1234.9 shows 1,234 and never more than is left. NaN
    // and infinity show as 0, and the clamp keeps the conversion to qint64 in range.
    const qint64 whole = std::isfinite(remaining) ? qint64(std::trunc(std::clamp(remaining, -9.0e15, 9.0e15))) : 0;
    const QString number = grouped(whole, zh);
    column->addSpacing(8);
    column->addWidget(styledLabel(zh ? QStringLiteral("本期剩余 %1 积分").arg(number)
                                     : QStringLiteral("%1 credits left this period").arg(number),
                                  theme.text.bodyMedium, labels::mutedTextColor(c),
                                  QStringLiteral("credit-pack-credits-left"), true));
  }
  if (isStoreManagedCreditSubscription(in.subscription)) {
    auto* manage = new QPushButton(pick(zh, u"Manage subscription", u"管理订阅"));
    manage->setObjectName(QStringLiteral("credit-pack-manage"));
    setButtonVariant(manage, ButtonVariant::outlined);
    manage->setMinimumHeight(kMinTarget);
    // The callback is copied because the inputs may be gone by the time of a click. With the
    // button itself as context, the connection ends with it.
    QObject::connect(manage, &QPushButton::clicked, manage, [cb = in.onManage] {
      if (cb) cb();
    });
    column->addSpacing(12);
    column->addWidget(manage, 0, Qt::AlignLeft);
  }
  if (creditRenewalSwitchAllowed(in.subscription, in.role)) {
    const QString label = renewalOff ? pick(zh, u"Resume auto-renewal", u"恢复自动续费")
                                     : pick(zh, u"Turn off auto-renewal", u"关闭自动续费");
    // The two flags say whether this action is the one being submitted and whether none is. While
    // an offer is being submitted, both are false.
    auto* renewal = new PlanActionButton(label, in.submittingKey == QLatin1String("cancel-credit-renewal"),
                                         in.submittingKey.isEmpty(), s, ButtonVariant::outlined, kMinTarget);
    renewal->setObjectName(QStringLiteral("credit-pack-renewal"));
    const std::optional<QString> periodEnd = creditPeriodEndText(in.subscription, zh);
    QObject::connect(renewal, &QPushButton::clicked, renewal, [cb = in.onRenewal, periodEnd, renewalOff] {
      // The current state is passed on as resume: with renewal off a click asks to resume it, with
      // renewal on to turn it off. The date is the text the confirmation will show.
      if (cb) cb(periodEnd, renewalOff);
    });
    column->addSpacing(12);
    column->addWidget(renewal, 0, Qt::AlignLeft);
  }
  return box;
}

// Shows the credits, price, bonuses and tier marks of one offer, then the buttons its state
// allows. The current offer is passed in because the change button's label and confirmation
// compare the two.
QWidget* offerCard(const CreditOffer& offer, const CreditPackBodyInputs& in, const std::optional<CreditOffer>& current,
                   const AppStrings& s, const DrevikAppTheme& theme) {
  const bool zh = in.chinese;
  const ColorRoles& c = theme.colors;
  QFrame* card = themedCard(QStringLiteral("credit-pack-offer-") + offer.id);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(0);
  const QString credits = grouped(offer.creditsPerPeriod, zh);
  // 1-2. Credits and price.
  column->addWidget(styledLabel(zh ? QStringLiteral("每月 %1 积分").arg(credits)
                                   : QStringLiteral("%1 credits per month").arg(credits),
                                theme.text.titleLarge, c.onSurface, QStringLiteral("title")));
  column->addSpacing(12);
  // An offer without a price label says so here and gets no subscribe button below.
  const QString price = offer.priceLabel ? *offer.priceLabel + pick(zh, u" / month", u" / 月")
                                         : pick(zh, u"Store price unavailable", u"商店价格暂不可用");
  column->addWidget(styledLabel(price, theme.text.titleMedium, c.primary, QStringLiteral("price")));
  // 3-6. Bonuses and tier marks.
  const auto line = [&](const QString& text, const char* name) {
    column->addSpacing(8);
    column->addWidget(styledLabel(text, theme.text.bodyMedium, labels::mutedTextColor(c), QLatin1String(name), true));
  };
  if (offer.bonusPct) {
    const QString n = onboarding::formatNumber(*offer.bonusPct);
    // The first percent sign belongs to the placeholder and the last one is printed: 15 gives "15%
    // subscription bonus".
    line(zh ? QStringLiteral("订阅赠送 %1%").arg(n) : QStringLiteral("%1% subscription bonus").arg(n), "bonus");
  }
  if (offer.singleBonusPct) {
    const QString n = onboarding::formatNumber(*offer.singleBonusPct);
    line(zh ? QStringLiteral("同额单次充值赠送 %1%").arg(n)
            : QStringLiteral("%1% bonus on an equivalent one-time top-up").arg(n),
         "single-bonus");
  }
  const QString offerId = creditSubscriptionText(in.subscription, "offerId");
  const QString pendingId = creditSubscriptionText(in.subscription, "pendingOfferId");
  // Requires a subscription, so an offer can't be marked by matching the text read when there is
  // none.
  const bool isCurrent = in.subscription && offer.id == offerId;
  const bool isPending = in.subscription && offer.id == pendingId;
  if (isCurrent) line(pick(zh, u"Current tier", u"当前档位"), "current");
  if (isPending) line(pick(zh, u"Next period\u2019s tier", u"下期档位"), "pending");
  // The page submits one offer's action under that offer's id. This card is busy when the id is
  // its own, and idle is false on all cards until the key is empty again.
  const bool idle = in.submittingKey.isEmpty();
  const bool busy = in.submittingKey == offer.id;
  // 7. Subscribe: this desktop offers it only to start a web subscription.
  if (offer.enabled && offer.priceLabel && mayStartCreditSubscription(in.canManage, in.subscription)) {
    auto* subscribe = new PlanActionButton(pick(zh, u"Subscribe monthly", u"按月订阅"), busy, idle, s,
                                           ButtonVariant::filled, kMinTarget);
    subscribe->setObjectName(QStringLiteral("credit-pack-subscribe-") + offer.id);
    subscribe->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(subscribe, &QPushButton::clicked, subscribe, [cb = in.onCheckout, offer] {
      if (cb) cb(offer);
    });
    column->addSpacing(12);
    column->addWidget(subscribe);
  }
  // 8. Change: on an active web subscription the user may manage.
  const QString provider = creditSubscriptionText(in.subscription, "provider");
  const QString status = creditSubscriptionText(in.subscription, "status");
  // A subscription from another provider or in another status gets no change button, and neither
  // does a user who may not manage credits.
  const bool changeable = in.canManage && in.subscription && provider == QLatin1String("stripe") &&
                          status == QLatin1String("active");
  const bool pendingChange = !pendingId.isEmpty();
  // Say the subscription is on A with no change scheduled: A has no button, while B and C have one
  // if enabled. Once a change to B is scheduled, B loses its button and A gains one, since
  // choosing the current tier again undoes the change. A gets it even if it is no longer enabled,
  // so that the undo stays possible.
  bool showChange = false;
  if (changeable && !isPending) {
    if (isCurrent) {
      showChange = pendingChange;
    } else {
      showChange = offer.enabled;
    }
  }
  if (showChange) {
    // The label is made by the same function as the confirmation's title, so the button and the
    // dialog agree.
    auto* change = new PlanActionButton(creditChangeLabel(offer, current, zh), busy, idle, s, ButtonVariant::filled,
                                        kMinTarget);
    change->setObjectName(QStringLiteral("credit-pack-change-") + offer.id);
    change->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(change, &QPushButton::clicked, change, [cb = in.onChange, offer, current] {
      if (cb) cb(offer, current);
    });
    column->addSpacing(12);
    column->addWidget(change);
  }
  return card;
}

}  // namespace

// Returns a scroll area without a parent, which the caller must place. The inputs need to last
// only for this call.
QWidget* creditPackBody(const CreditPackBodyInputs& in, const AppStrings& s, const DrevikAppTheme& theme) {
  const bool zh = in.chinese;
  const ColorRoles& c = theme.colors;
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("credit-pack-body"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(24, 16, 24, 24);
  column->setSpacing(0);
  // 1. The web billing page, in every state.
  auto* web = new QPushButton(AppIcon::icon(kExternalGlyph),
                              pick(zh, u"Manage credit subscriptions on the web", u"在网页管理积分订阅"));
  web->setObjectName(QStringLiteral("credit-pack-web-billing"));
  setButtonVariant(web, ButtonVariant::filled);
  web->setMinimumHeight(kMinTarget);
  QObject::connect(web, &QPushButton::clicked, web, [cb = in.onOpenWebBilling] {
    if (cb) cb();
  });
  column->addWidget(web, 0, Qt::AlignLeft);
  column->addSpacing(16);
  // 2. A failed load and its retry.
  if (in.error) {
    column->addWidget(styledLabel(*in.error, theme.text.bodyMedium, c.error, QStringLiteral("credit-pack-error"), true));
    column->addSpacing(12);
    auto* refresh = new QPushButton(s.refresh);
    refresh->setObjectName(QStringLiteral("credit-pack-refresh"));
    setButtonVariant(refresh, ButtonVariant::outlined);
    QObject::connect(refresh, &QPushButton::clicked, refresh, [cb = in.onRefresh] {
      if (cb) cb();
    });
    column->addWidget(refresh, 0, Qt::AlignLeft);
    column->addSpacing(16);
  }
  // 3. The subscription.
  if (in.subscription) {
    column->addWidget(subscriptionBlock(in, s, theme));
    column->addSpacing(16);
  }
  // 4-6. The offers.
  if (in.offers.isEmpty() && !in.error) {
    column->addWidget(styledLabel(pick(zh, u"No credit subscriptions are available.", u"当前渠道暂无积分订阅。"),
                                  theme.text.bodyMedium, labels::mutedTextColor(c), QStringLiteral("credit-pack-empty"),
                                  true));
  }
  // Looked up once for all the cards; it stays empty when no listed offer is the current one, and
  // the cards must cope with that.
  const std::optional<CreditOffer> current = currentCreditOffer(in.offers, in.subscription);
  for (const CreditOffer& offer : in.offers) {
    column->addWidget(offerCard(offer, in, current, s, theme));
    column->addSpacing(12);
  }
  if (!in.offers.isEmpty()) {
    // Adds to the 12 px after the last card, for a gap of 16 px.
    column->addSpacing(4);
    column->addWidget(styledLabel(pick(zh,
                                       u"Subscriptions renew monthly. Credits expire at the end of each paid period, "
                                       u"including when renewal is turned off.",
                                       u"订阅每月自动续费，积分仅在当期有效。关闭续费后，本期积分仍可用至到期。"),
                                  theme.text.bodySmall, labels::mutedTextColor(c), QStringLiteral("credit-pack-note"),
                                  true));
  }
  // The scroll area stretches the box to its own height, and this takes up the spare room so the
  // content stays at the top. setWidget then hands the box over to the scroll area.
  column->addStretch(1);
  scroll->setWidget(box);
  return scroll;
}

// Asks a yes-or-no question and resumes with the answer. Only a click on the confirm button gives
// true, so callers can send their request on true alone.
QCoro::Task<bool> confirmCreditPackAction(QWidget* context, QString title, QString body, QString backText,
                                          QString yesText) {
  // The builder copies the texts, because it is handed to the dialog and must not refer back to
  // this call. The theme is read from the dialog's parent when the content is built.
  AppDialogBuilder builder = [title, body, backText, yesText](QWidget* parent) -> QWidget* {
    const DrevikAppTheme& theme = themeOf(parent);
    const auto& dialog = theme.components.dialog;
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("credit-pack-confirm"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(dialog.insetPadding);
    column->setSpacing(16);
    column->addWidget(styledLabel(title, dialog.title, theme.colors.onSurface, QStringLiteral("title"), true));
    column->addWidget(styledLabel(body, dialog.content, theme.colors.onSurface, QStringLiteral("message"), true));
    auto* row = new QHBoxLayout;
    // Pushes both buttons to the right edge.
    row->addStretch(1);
    auto* back = new QPushButton(backText, box);
    back->setObjectName(QStringLiteral("credit-pack-confirm-back"));
    setButtonVariant(back, ButtonVariant::text);
    back->setMinimumSize(kMinTarget, kMinTarget);
    auto* yes = new QPushButton(yesText, box);
    yes->setObjectName(QStringLiteral("credit-pack-confirm-yes"));
    setButtonVariant(yes, ButtonVariant::filled);
    yes->setMinimumSize(kMinTarget, kMinTarget);
    // Popping with a value closes the dialog and supplies its answer. Both connections use the box
    // as context, so they end with the dialog's content.
    QObject::connect(back, &QPushButton::clicked, box, [box] {
      if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop(QVariant(false));
    });
    QObject::connect(yes, &QPushButton::clicked, box, [box] {
      if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop(QVariant(true));
    });
    row->addWidget(back);
    row->addWidget(yes);
    column->addLayout(row);
    return box;
  };
  // With no navigator the question can't be shown, and that counts as a no.
  if (!Navigator::maybeOf(context)) co_return false;
  const std::optional<bool> answer = co_await showAppDialog<bool>(context, std::move(builder));
  // A dialog that ends without a value counts as a no too.
  co_return answer.value_or(false);
}

}  // namespace vorlix
