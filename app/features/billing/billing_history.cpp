/*
 * Builds the payment and coupon history of the billing screen and the dialog that claims a coupon
 * code. The free functions turn records into finished widgets with the strings and theme they are
 * given. PaymentsHistoryCard instead lives over reloads: setPayments compares the new records with
 * the old, switches between list and message, and lets the virtual list keep rows whose record is
 * unchanged. CouponClaimDialog runs one request at a time, with submitting_ driving its controls,
 * and pops true on success or stays open with the error. Actions such as opening a link or
 * starting a claim are handed out through callbacks.
 */
#include "app/features/billing/billing_history.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/core/async/launch.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/widgets/live_texts.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/billing/billing_page.h"
#include "app/features/billing/billing_service.h"
#include "app/platform/navigator.h"
#include "app/platform/virtual_column.h"

namespace vorlix {
namespace {

using billing_ui::billingIcon;
using billing_ui::divider;
using billing_ui::Panel;
using billing_ui::statusChip;

// Lucide glyphs.
constexpr char32_t kPaymentsGlyph = 0xE0AA;  // credit-card
constexpr char32_t kCouponGlyph = 0xE20F;    // ticket
constexpr char32_t kDownloadGlyph = 0xE0B2;  // download
constexpr char32_t kReceiptGlyph = 0xE3D3;   // receipt
constexpr char32_t kClaimGlyph = 0xE479;     // badge-percent

const QString kTag = QStringLiteral("[billing]");
const QString kReasonKey = QStringLiteral("reason");

QString text(const AppStrings& s, const char16_t* english, const char16_t* chinese) {
  return pickText(s, QStringView(english), QStringView(chinese));
}

// Takes a colour already resolved from a theme, where the overload below takes a role that is
// looked up again on a theme switch.
QLabel* label(const QString& value, const TextStyle& style, const QColor& color, const QString& name = {}) {
  return labels::styledLabel(value, style, color, name, true);
}

// Plain wrapping text in a colour role of the theme, followed over a live switch (the claim
// dialog stays open across one).
QLabel* label(const QString& value, const TextStyle& style, labels::ColorRole role, const QString& name = {}) {
  return labels::styledLabel(value, style, role, name, true);
}

QColor muted(const DrevikAppTheme& theme) { return labels::mutedTextColor(theme.colors); }

// A message centred in small type with 24 px around it.
QWidget* historyEmpty(const QString& message, bool isError, const DrevikAppTheme& theme) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("billing-history-empty"));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(24, 24, 24, 24);
  QLabel* line = label(message, theme.text.bodySmall, isError ? theme.colors.error : muted(theme), QStringLiteral("message"));
  line->setAlignment(Qt::AlignCenter);
  layout->addWidget(line);
  return box;
}

// A caption in small label type above its value in large label type.
QWidget* amountLabel(const QString& caption, const QString& value, const DrevikAppTheme& theme) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("billing-amount-label"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  column->addWidget(label(caption, theme.text.labelSmall, muted(theme), QStringLiteral("caption")));
  column->addWidget(label(value, theme.text.labelLarge, theme.colors.onSurface, QStringLiteral("value")));
  return box;
}

// A wrapping row of chips 6 px apart.
QWidget* chipRow(const QStringList& chips, const DrevikAppTheme& theme) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("chips"));
  auto* flow = new FlowLayout(box, 6, 6);
  flow->setContentsMargins(0, 0, 0, 0);
  for (const QString& chip : chips) flow->addWidget(statusChip(chip, theme));
  return box;
}

QWidget* couponClaimRow(const CouponClaimRecord& claim, const AppStrings& s, const DrevikAppTheme& theme) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("billing-coupon-claim-row"));
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(6);
  column->addWidget(label(claim.campaignName.isEmpty() ? text(s, u"Unknown campaign", u"未知活动") : claim.campaignName,
                          theme.text.titleSmall, theme.colors.onSurface, QStringLiteral("title")));
  // The status chip is added without a condition, so this row has at least one chip even when the
  // claim has no code and no offer.
  QStringList chips;
  if (!claim.code.isEmpty()) chips.append(claim.code);
  // An offer of zero or less says nothing useful and gets no chip. With "percent_off" and 20 the
  // chip is the percent wording around the formatted 20.
  if (claim.offerValue > 0) chips.append(billing::couponOffer(claim.offerType, claim.offerValue, s));
  chips.append(s.billingCouponStatus(claim.status));
  column->addWidget(chipRow(chips, theme));
  if (claim.claimedAt) {
    column->addWidget(label(s.billingCouponClaimedAt(billing::formatDateTime(*claim.claimedAt)), theme.text.bodySmall,
                            muted(theme), QStringLiteral("claimed")));
  }
  column->addWidget(label(s.billingCouponUsageCount(claim.usageCount), theme.text.bodySmall, muted(theme),
                          QStringLiteral("usage")));
  return row;
}

QWidget* couponUsageRow(const CouponUsageRecord& usage, const AppStrings& s, const DrevikAppTheme& theme) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("billing-coupon-usage-row"));
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(6);
  column->addWidget(label(usage.campaignName.isEmpty() ? text(s, u"Unknown campaign", u"未知活动") : usage.campaignName,
                          theme.text.titleSmall, theme.colors.onSurface, QStringLiteral("title")));
  QStringList chips;
  if (!usage.code.isEmpty()) chips.append(usage.code);
  chips.append(s.billingCouponPaymentKind(usage.paymentKind));
  chips.append(s.billingCouponStatus(usage.status));
  column->addWidget(chipRow(chips, theme));
  if (usage.appliedAt) {
    column->addWidget(label(billing::formatDateTime(*usage.appliedAt), theme.text.bodySmall, muted(theme),
                            QStringLiteral("applied")));
  }
  // The three amounts sit in a flow layout, so on a narrow card they wrap to a further line
  // instead of being squeezed.
  auto* amounts = new QWidget;
  amounts->setObjectName(QStringLiteral("amounts"));
  auto* flow = new FlowLayout(amounts, 16, 8);
  flow->setContentsMargins(0, 0, 0, 0);
  flow->addWidget(amountLabel(text(s, u"List price", u"原价"), billing::money(usage.listAmountUsd), theme));
  // The minus sign is put on here as text, so the record's discount is expected as a positive
  // amount: 5 is shown as "-" followed by the money text for 5.
  flow->addWidget(amountLabel(text(s, u"Discount", u"优惠"), QStringLiteral("-") + billing::money(usage.discountAmountUsd), theme));
  flow->addWidget(amountLabel(text(s, u"Paid", u"实付"), billing::money(usage.paidAmountUsd), theme));
  column->addWidget(amounts);
  return row;
}

// A bordered box: the title, a divider, then the rows (dividers between) or the empty text.
QWidget* couponSection(const char* name, const QString& title, const QString& emptyText, const QList<QWidget*>& rows,
                       const DrevikAppTheme& theme) {
  // A theme may leave outlineVariant unset; an invalid colour falls back to outline so that the
  // border still has a real one.
  auto* box = new Panel({}, theme.colors.outlineVariant.isValid() ? theme.colors.outlineVariant : theme.colors.outline, 12);
  box->setObjectName(QString::fromLatin1(name));
  auto* column = new QVBoxLayout(box);
  // One pixel on each side keeps the heading, dividers and rows off the edge where the panel's
  // border runs.
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);
  auto* heading = label(title, theme.text.titleSmall, theme.colors.onSurface, QStringLiteral("title"));
  heading->setContentsMargins(12, 12, 12, 12);
  column->addWidget(heading);
  column->addWidget(divider(theme));
  if (rows.isEmpty()) column->addWidget(historyEmpty(emptyText, false, theme));
  // A divider goes before each row except the first, as the heading already has one below it:
  // three rows get two dividers, a single row gets none.
  for (int i = 0; i < rows.size(); ++i) {
    if (i > 0) column->addWidget(divider(theme));
    column->addWidget(rows[i]);
  }
  return box;
}

}  // namespace

// --- texts ------------------------------------------------------------------------------------

namespace billing {

// Turns a discount's kind into the word put into the discount line of a payment row. The match is
// exact and case-sensitive, and an empty or unknown kind falls through to "Payment".
QString discountLabel(const QString& kind, const AppStrings& s) {
  if (kind == QLatin1String("agency")) return text(s, u"Agency", u"渠道");
  if (kind == QLatin1String("referral")) return text(s, u"Referral", u"推荐");
  if (kind == QLatin1String("coupon")) return text(s, u"Coupon", u"优惠券");
  return text(s, u"Payment", u"付款");
}

// Words the offer by its type. For a value of 20, "percent_off" and "amount_usd_off" pass the
// formatted number to their own phrase; with another type the bare number is returned, so a new
// type still shows something.
QString couponOffer(const QString& offerType, double offerValue, const AppStrings& s) {
  const QString value = formatNumber(offerValue);
  if (offerType == QLatin1String("percent_off")) return s.billingCouponPercentOff(value);
  if (offerType == QLatin1String("amount_usd_off")) return s.billingCouponAmountOff(value);
  return value;
}

// Turns a failed claim into text for the user. An exception_ptr cannot be inspected directly, so
// it is thrown again here and sorted by type. A null pointer, an exception of another type, a body
// without a usable reason and an unknown reason all end in the general text; nothing of the raw
// error is shown.
QString couponClaimError(const std::exception_ptr& error, const AppStrings& s) {
  const QString fallback = text(s, u"Coupon claim failed. Check the code and try again.", u"优惠券领取失败，请核对优惠码后重试。");
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ApiRequestException& refused) {
    const Json& body = refused.payload();
    if (!body.is_object()) return fallback;
    const auto reason = body.find("reason");
    // The type is checked before get_ref, which throws on a value that is not a string. Such a
    // throw would leave the function, because a catch block beside this one does not cover
    // exceptions raised inside it.
    if (reason == body.end() || !reason->is_string()) return fallback;
    const std::string& value = reason->get_ref<const std::string&>();
    if (value == "higher_priority_promotion") {
      return text(s, u"A higher-priority promotion is already active.", u"当前已有优先级更高的优惠。");
    }
    if (value == "subscription_already_claimed") {
      return text(s, u"This subscription has already claimed the coupon.", u"当前订阅已领取过该优惠。");
    }
    if (value == "active_auto_subscription_required") {
      return text(s, u"An active auto-renewing subscription is required.", u"仅自动续费订阅可领取此优惠。");
    }
  } catch (...) {
  }
  return fallback;
}

}  // namespace billing

// --- selector ---------------------------------------------------------------------------------

QWidget* billingHistorySelector(BillingHistoryTab tab, bool couponsEnabled,
                                std::function<void(BillingHistoryTab)> onChanged, const AppStrings& s,
                                const DrevikAppTheme& theme) {
  const QString paymentsTitle = text(s, u"Payment history", u"付款记录");
  // Without coupons there is nothing to choose between, so a plain heading takes the selector's
  // place, and neither the tab nor the callback is used.
  if (!couponsEnabled) {
    return label(paymentsTitle, theme.text.titleMedium, theme.colors.onSurface, QStringLiteral("billing-history-heading"));
  }
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("billing-history-selector"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Both segments keep their natural width; when the strip is wider than the space it is given, it
  // scrolls sideways.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setWidgetResizable(true);
  auto* strip = new QWidget;
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* group = new QButtonGroup(strip);
  // Exclusive mode keeps one segment checked: pressing the checked one leaves it checked, and
  // pressing the other moves the mark without any code here.
  group->setExclusive(true);
  const auto segment = [&](BillingHistoryTab value, char32_t glyph, const QString& title, const char* name) {
    auto* button = new QPushButton(AppIcon::icon(glyph), title, strip);
    button->setObjectName(QString::fromLatin1(name));
    button->setCheckable(true);
    // Sets the starting mark from the tab passed in. The callback hangs on clicked, which
    // setChecked does not emit, so building the selector never reports a change of tab.
    button->setChecked(value == tab);
    setButtonVariant(button, ButtonVariant::outlined);
    group->addButton(button);
    row->addWidget(button);
    // The owner keeps the selector over tab switches and ignores a press on the tab it shows.
    QObject::connect(button, &QPushButton::clicked, button, [onChanged, value] {
      if (onChanged) onChanged(value);
    });
  };
  segment(BillingHistoryTab::payments, kPaymentsGlyph, paymentsTitle, "billing-history-payments");
  segment(BillingHistoryTab::coupons, kCouponGlyph, text(s, u"Coupon history", u"优惠券记录"), "billing-history-coupons");
  row->addStretch(1);
  scroll->setWidget(strip);
  // Measured after both segments are in the row, because the strip's size hint comes from its
  // buttons. Measured earlier, the fixed height would leave them no room.
  scroll->setFixedHeight(strip->sizeHint().height() + 2);
  return scroll;
}

// --- payments ---------------------------------------------------------------------------------

QWidget* billingPaymentRow(const PaymentRecord& payment, const BillingOpenLink& openLink, const AppStrings& s,
                           const DrevikAppTheme& theme) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("billing-payment-row"));
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(20, 14, 20, 14);
  column->setSpacing(6);
  auto* top = new QHBoxLayout;
  // A payment without a date still gets this label, empty, because its stretch of 1 is what pushes
  // the amount to the right edge.
  top->addWidget(label(payment.created ? billing::formatDate(*payment.created) : QString(), theme.text.bodySmall, muted(theme),
                       QStringLiteral("date")),
                 1);
  QLabel* amount = labels::styledLabel(billing::money(payment.amount, payment.currency), theme.text.titleSmall,
                                       theme.colors.onSurface, QStringLiteral("amount"));
  // The strike-out is added to a copy of the label's own font, so the size and weight of the text
  // style stay. A refund also gets a chip further down.
  if (payment.refunded) {
    QFont struck = amount->font();
    struck.setStrikeOut(true);
    amount->setFont(struck);
  }
  top->addWidget(amount, 0, Qt::AlignRight);
  column->addLayout(top);
  QString title;
  // The kind is tested before the ledger: a "subscription" payment is titled as a plan payment
  // whatever its ledgerKind says. The ledger separates only the remaining payments, and one that
  // is not "aws_ou_budget" counts as a credit top-up.
  if (payment.kind == QLatin1String("subscription")) {
    title = text(s, u"Plan subscription payment", u"套餐订阅付款");
  } else if (payment.ledgerKind == QLatin1String("aws_ou_budget")) {
    title = text(s, u"AWS organization budget top-up", u"AWS 组织预算充值");
  } else {
    title = text(s, u"Credit balance top-up", u"消费额度充值");
  }
  column->addWidget(label(title, theme.text.titleSmall, theme.colors.onSurface, QStringLiteral("title")));
  QStringList chips;
  // "stripe" is worded by the payment's kind, while "offline" and "admin" share one chip. An
  // unknown source adds no chip, and a row that ends up with no chips leaves the whole strip out.
  if (payment.source == QLatin1String("stripe")) {
    chips.append(payment.kind == QLatin1String("subscription") ? text(s, u"Online subscription", u"在线订阅")
                                                                : text(s, u"Online payment", u"在线付款"));
  } else if (payment.source == QLatin1String("offline") || payment.source == QLatin1String("admin")) {
    chips.append(text(s, u"Offline entry", u"线下入账"));
  }
  if (payment.refunded) chips.append(text(s, u"Refunded", u"已退款"));
  // This chip depends on the kind alone, the discount line below on the amount alone. A coupon
  // discount of 0 gets the chip but no line; a referral discount of 5 gets the line but no chip.
  if (payment.discount && payment.discount->kind == QLatin1String("coupon")) chips.append(text(s, u"Coupon applied", u"已使用优惠券"));
  if (!chips.isEmpty()) column->addWidget(chipRow(chips, theme));
  QStringList details;
  if (!payment.paymentMethod.isEmpty()) details.append(payment.paymentMethod);
  if (!payment.paymentReference.isEmpty()) details.append(payment.paymentReference);
  // The method and the reference are each optional. The separator appears only when both are
  // there, and with neither the line is left out rather than kept as an empty gap.
  if (!details.isEmpty()) {
    column->addWidget(label(details.join(QStringLiteral(" · ")), theme.text.bodySmall, muted(theme), QStringLiteral("details")));
  }
  if (payment.discount && payment.discount->amountUsd > 0) {
    column->addWidget(label(s.billingPaymentDiscount(billing::discountLabel(payment.discount->kind, s),
                                                     billing::money(payment.discount->amountUsd)),
                            theme.text.bodySmall, theme.colors.primary, QStringLiteral("discount")));
  }
  // One link at most is offered, and the invoice wins: a payment with both addresses shows only
  // the download button. The icon and the wording below follow the same choice.
  const std::optional<QString> link = payment.invoiceUrl ? payment.invoiceUrl : payment.receiptUrl;
  if (link) {
    const bool invoice = payment.invoiceUrl.has_value();
    auto* button = new QPushButton(AppIcon::icon(invoice ? kDownloadGlyph : kReceiptGlyph),
                                   invoice ? text(s, u"Download invoice", u"下载账单") : text(s, u"View receipt", u"查看收据"));
    button->setObjectName(QStringLiteral("billing-payment-link"));
    setButtonVariant(button, ButtonVariant::text);
    // Copied for the click handler, because the payment is a reference into the caller's list, and
    // that list may be replaced while this row is still on screen.
    const QString address = *link;
    QObject::connect(button, &QPushButton::clicked, button, [openLink, address] {
      if (openLink) openLink(address);
    });
    column->addWidget(button, 0, Qt::AlignLeft);
  }
  return row;
}

// Builds the header once and leaves the rest to setPayments, which is also the way to bring in
// later records. The parent is set first, since setPayments asks themeOf(this) for the theme it
// builds with.
PaymentsHistoryCard::PaymentsHistoryCard(QList<PaymentRecord> payments, bool failed, BillingOpenLink openLink,
                                         const AppStrings& s, const DrevikAppTheme& theme, QWidget* parent)
    : Panel(theme.colors.surfaceContainerLow.isValid() ? theme.colors.surfaceContainerLow : theme.colors.surface,
            theme.colors.outlineVariant.isValid() ? theme.colors.outlineVariant : theme.colors.outline),
      openLink_(std::move(openLink)),
      strings_(s) {
  setParent(parent);
  setObjectName(QStringLiteral("billing-payments-card"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(1, 1, 1, 1);
  column_->setSpacing(0);
  auto* header = new QVBoxLayout;
  // The column around this header already has a margin of 1, so 19 here puts the text 20 px from
  // the card's edge.
  header->setContentsMargins(19, 19, 19, 15);
  header->setSpacing(4);
  header->addWidget(label(text(s, u"Payment history", u"付款记录"), theme.text.titleMedium, theme.colors.onSurface, QStringLiteral("title")));
  header->addWidget(label(text(s, u"Review online payments, offline entries, and refunds.", u"查看在线付款、线下入账及退款状态。"),
                          theme.text.bodySmall, muted(theme), QStringLiteral("note")));
  column_->addLayout(header);
  column_->addWidget(divider(theme));
  setPayments(std::move(payments), failed);
}

// Gives null both before the list is first needed and while a message stands in its place. It asks
// isHidden, not isVisible, so a list in a card that has not been shown yet still counts.
VirtualColumn* PaymentsHistoryCard::list() const { return list_ && !list_->isHidden() ? list_ : nullptr; }

// Brings the card in line with a new set of records. The fields are updated first, then row
// records that no longer apply are dropped, then either a message or the list is put up. The list
// and its unchanged rows are reused, so a reload with the same data disturbs nothing.
void PaymentsHistoryCard::setPayments(QList<PaymentRecord> payments, bool failed) {
  // A failure hides whatever was sent along with it, so the error text never stands beside old
  // rows.
  if (failed) payments.clear();
  // Equal input changes nothing, except when neither a list nor a message exists yet: an empty
  // first call can match the fields' starting values and must still build its message.
  if (payments == payments_ && failed == failed_ && (list_ || message_)) return;
  payments_ = std::move(payments);
  failed_ = failed;
  QSet<QString> keys;
  // The key is id and place, so two records with the same id stay apart. Going from [a, b] to [n,
  // a, b] gives "n#0", "a#1" and "b#2"; the old "a#0" and "b#1" go out of shown_, and the moved
  // payments get new rows.
  for (int i = 0; i < payments_.size(); ++i) keys.insert(payments_[i].id + QLatin1Char('#') + QString::number(i));
  // Only keys that are gone are dropped. A payment that kept its key but changed its details keeps
  // its old record here on purpose: the row builder compares against it to see that the row is out
  // of date.
  shown_.removeIf([&keys](const auto& entry) { return !keys.contains(entry.key()); });
  const DrevikAppTheme& theme = themeOf(this);
  // The empty or failure text, made again only when it is the other one.
  const int wanted = failed_ ? 2 : payments_.isEmpty() ? 1 : 0;
  // The kinds are 2 for a failure, 1 for an empty history and 0 for rows. The old message is
  // hidden at once because deleteLater waits for the event loop, and until then it would still
  // take up space in the column.
  if (message_ && messageKind_ != wanted) {
    message_->hide();
    message_->deleteLater();
    message_ = nullptr;
  }
  if (wanted != 0 && !message_) {
    message_ = failed_ ? historyEmpty(text(strings_, u"Failed to load payment history.", u"付款记录加载失败。"), true, theme)
                       : historyEmpty(text(strings_, u"No payments yet.", u"暂无付款记录。"), false, theme);
    column_->addWidget(message_);
  }
  messageKind_ = wanted;
  if (wanted != 0) {
    // The list is emptied and hidden, not destroyed, so it can be filled again when payments come
    // back. Its rows go too, since payments_ is empty by now and the row source could not answer
    // for any index.
    if (list_) {
      list_->reload(0);
      list_->hide();
    }
    return;
  }
  if (!list_) {
    list_ = new VirtualColumn(this);
    list_->setObjectName(QStringLiteral("billing-payments-list"));
    list_->setAccessibleName(text(strings_, u"Payment history", u"付款记录"));
    // Starts at the largest height, so there is room to lay out rows; fitListHeight shrinks it
    // once the height of the content is known.
    list_->setFixedHeight(kListMaxHeight);
    // Rows are kept by payment and place: a reload that brings the same payment keeps its row
    // (and a press or focus on its link); one whose details changed gets a new row.
    list_->setRowSource([this](int index) { return payments_[index].id + QLatin1Char('#') + QString::number(index); },
                        [this](int index, QWidget* existing) -> QWidget* {
                          const QString key = payments_[index].id + QLatin1Char('#') + QString::number(index);
                          // shown_ holds the record a row was built from, so comparing it with the
                          // current one tells whether the existing widget still shows the truth.
                          // The whole record is compared, not just the id: a payment refunded
                          // since then gets a new row.
                          if (existing && shown_.value(key) == payments_[index]) return existing;
                          const DrevikAppTheme& current = themeOf(this);
                          auto* row = new QWidget;
                          auto* stack = new QVBoxLayout(row);
                          stack->setContentsMargins(0, 0, 0, 0);
                          stack->setSpacing(0);
                          // The divider belongs to the row below it, so the first row has none.
                          // This is one reason the key holds the place: a payment that moves from
                          // place 0 to 1 needs a new row with a divider.
                          if (index > 0) stack->addWidget(divider(current));
                          stack->addWidget(billingPaymentRow(payments_[index], openLink_, strings_, current));
                          shown_.insert(key, payments_[index]);
                          return row;
                        });
    connect(list_, &VirtualColumn::laidOut, this, &PaymentsHistoryCard::fitListHeight);
    column_->addWidget(list_);
  }
  list_->show();
  // Must come after payments_ is assigned. The row source indexes that list directly, so the count
  // given here has to be its present size.
  list_->reload(int(payments_.size()));
}

// Runs after the list has laid itself out and sets its height to that of the content, up to
// kListMaxHeight. Content 180 px high, when that is under the limit, gives a list of 180 px.
void PaymentsHistoryCard::fitListHeight() {
  // A short history takes only its own height; a long one scrolls within the card.
  const int wanted = std::min(kListMaxHeight, list_->widget()->height());
  // A height of 0 means there is nothing to measure yet, and taking it would fold the list away.
  // An unchanged height is not set again, so a layout that alters nothing ends here.
  if (wanted > 0 && list_->height() != wanted) list_->setFixedHeight(wanted);
}

// --- coupons ----------------------------------------------------------------------------------

QWidget* billingCouponHistoryCard(const CouponHistory& history, bool failed, bool canClaim, std::function<void()> onClaim,
                                  const AppStrings& s, const DrevikAppTheme& theme) {
  QFrame* card = billing_ui::card("billing-coupons-card", theme);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(billingIcon(kCouponGlyph, theme), 0, Qt::AlignTop);
  auto* heading = new QVBoxLayout;
  heading->setSpacing(4);
  heading->addWidget(label(text(s, u"Coupon history", u"优惠券记录"), theme.text.titleMedium, theme.colors.onSurface, QStringLiteral("title")));
  heading->addWidget(label(text(s, u"Review coupon claims and applied discounts.", u"查看领取记录和实际抵扣明细。"), theme.text.bodySmall,
                           muted(theme), QStringLiteral("note")));
  header->addLayout(heading, 1);
  column->addLayout(header);
  // Placed before the failure check, so a coupon can still be claimed when its history did not
  // load.
  if (canClaim) {
    auto* claim = new QPushButton(AppIcon::icon(kClaimGlyph), text(s, u"Claim subscription coupon", u"领取订阅优惠券"));
    claim->setObjectName(QStringLiteral("billing-claim-coupon"));
    setButtonVariant(claim, ButtonVariant::outlined);
    QObject::connect(claim, &QPushButton::clicked, claim, [onClaim] {
      if (onClaim) onClaim();
    });
    column->addWidget(claim, 0, Qt::AlignLeft);
  }
  // After a failure the history is not looked at; one error text replaces both sections.
  if (failed) {
    column->addWidget(historyEmpty(text(s, u"Failed to load coupon history.", u"优惠券记录加载失败。"), true, theme));
    return card;
  }
  // The rows are made without a parent. couponSection takes them over by adding them to its
  // layout, so they must all be handed to it.
  QList<QWidget*> claims;
  for (const CouponClaimRecord& claim : history.claims) claims.append(couponClaimRow(claim, s, theme));
  QList<QWidget*> usages;
  for (const CouponUsageRecord& usage : history.usages) usages.append(couponUsageRow(usage, s, theme));
  column->addWidget(couponSection("billing-coupon-claims", text(s, u"Claim history", u"领取记录"),
                                  text(s, u"No coupon claims yet.", u"暂无优惠券领取记录。"), claims, theme));
  column->addSpacing(4);  // 16 px between the sections with the column's 12
  column->addWidget(couponSection("billing-coupon-usages", text(s, u"Usage history", u"抵扣记录"),
                                  text(s, u"No coupon usage yet.", u"暂无优惠券抵扣记录。"), usages, theme));
  return card;
}

// --- claim dialog -----------------------------------------------------------------------------

CouponClaimDialog::CouponClaimDialog(BillingService& service, QWidget* parent) : QWidget(parent), service_(service) {
  setObjectName(QStringLiteral("billing-coupon-claim-dialog"));
  const DrevikAppTheme& theme = themeOf(parent);
  // The dialog may be open while the language is switched: its texts follow.
  auto* live = new LiveTexts(this);
  // The labels are created empty and get their words from the callback registered here. The texts
  // are captured as bare pointers, which is sound only because string literals last for the whole
  // run; do not pass the data of a temporary string.
  const auto said = [live](QLabel* shown, const char16_t* english, const char16_t* chinese) {
    live->add([shown, english, chinese](const AppStrings& t) { shown->setText(text(t, english, chinese)); });
    return shown;
  };
  const auto& dialog = theme.components.dialog;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(dialog.insetPadding);
  column->setSpacing(12);
  column->addWidget(said(label(QString(), dialog.title, &ColorRoles::onSurface, QStringLiteral("title")),
                         u"Claim subscription coupon", u"领取订阅优惠券"));
  column->addWidget(said(label(QString(), dialog.content, &ColorRoles::onSurface, QStringLiteral("intro")),
                         u"Enter a coupon code to apply it to eligible future subscription charges.",
                         u"输入优惠码，将在符合条件的后续订阅扣款中生效。"));
  column->addWidget(said(label(QString(), theme.text.labelMedium, &ColorRoles::onSurfaceVariant, QStringLiteral("field-label")),
                         u"Coupon code", u"优惠码"));
  field_ = new QLineEdit(body);
  field_->setObjectName(QStringLiteral("billing-coupon-code"));
  live->add([field = field_](const AppStrings& t) { field->setAccessibleName(text(t, u"Coupon code", u"优惠码")); });
  // A hint to the input method only: digits stay typable; the service upper-cases the code.
  field_->setInputMethodHints(Qt::ImhPreferUppercase);
  column->addWidget(field_);
  column->addWidget(said(label(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant, QStringLiteral("note")),
                         u"Claiming does not charge you now. The discount applies to an eligible subscription invoice.",
                         u"领取不会立即扣款，优惠将在符合条件的订阅账单中自动应用。"));
  // Stays hidden until a claim fails, so it takes no space in the column before that.
  error_ = label(QString(), theme.text.bodySmall, &ColorRoles::error, QStringLiteral("billing-coupon-claim-error"));
  error_->hide();
  column->addWidget(error_);
  scroll->setWidget(body);
  // The dialog's frame paints the rounded surface; an opaque scroll area would square it off.
  body->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll, 1);
  auto* actions = new QHBoxLayout;
  actions->setContentsMargins(dialog.actionsPadding);
  actions->addStretch(1);
  cancel_ = new QPushButton(this);
  live->add([cancel = cancel_](const AppStrings& t) { cancel->setText(text(t, u"Cancel", u"取消")); });
  cancel_->setObjectName(QStringLiteral("billing-coupon-cancel"));
  setButtonVariant(cancel_, ButtonVariant::text);
  confirm_ = new QPushButton(this);
  confirm_->setObjectName(QStringLiteral("billing-coupon-confirm"));
  setButtonVariant(confirm_, ButtonVariant::filled);
  actions->addWidget(cancel_);
  actions->addWidget(confirm_);
  outer->addLayout(actions);
  connect(field_, &QLineEdit::textChanged, this, &CouponClaimDialog::refresh);
  // Return in the field starts the claim without going through the confirm button, so the button's
  // disabled state does not guard this way in. submit() has to make its own checks for an empty
  // code and a running request.
  connect(field_, &QLineEdit::returnPressed, this, [this] { launch(submit(), kTag); });
  connect(confirm_, &QPushButton::clicked, this, [this] { launch(submit(), kTag); });
  // Closes without a result, while a successful claim pops true; this is how the opener can tell
  // the two apart.
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (Navigator* navigator = Navigator::maybeOf(this)) navigator->pop();
  });
  // The exception is kept, not just its text, so the message can be worded again in the new
  // language. The confirm button is not registered with the live texts because its words depend on
  // submitting_; refresh() sets them.
  live->onSwitch([this] {
    if (failure_) error_->setText(billing::couponClaimError(failure_, strings(this)));
    refresh();
  });
  refresh();
}

void CouponClaimDialog::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // After the navigator has given the new route its focus.
  QPointer<QLineEdit> field(field_);
  // The guard covers a field destroyed before the timer fires. The enabled check leaves the focus
  // alone while a claim is running, when refresh() has disabled the field.
  QTimer::singleShot(0, field_, [field] {
    if (field && field->isEnabled()) field->setFocus(Qt::OtherFocusReason);
  });
}

// Derives the state of the controls from submitting_ and the typed code, so it must be called
// after either changes. During a request the field and both buttons are off. A code of blanks
// alone counts as empty and leaves the confirm button off.
void CouponClaimDialog::refresh() {
  const AppStrings& s = strings(this);
  field_->setEnabled(!submitting_);
  cancel_->setEnabled(!submitting_);
  confirm_->setText(submitting_ ? text(s, u"Claiming…", u"领取中…") : text(s, u"Confirm claim", u"确认领取"));
  confirm_->setEnabled(!submitting_ && !field_->text().trimmed().isEmpty());
}

// Sends the typed code and ends in one of two ways: the dialog pops true, or it stays open with
// the reason shown and the code still in the field for another try.
QCoro::Task<void> CouponClaimDialog::submit() {
  const QString code = field_->text().trimmed();
  if (code.isEmpty() || submitting_) co_return;
  QPointer<CouponClaimDialog> self(this);
  // Set before the first suspension, so a second press or Return during the request stops at the
  // check above. The last failure is cleared with it, or a language switch would put its text back
  // into the label.
  submitting_ = true;
  failure_ = nullptr;
  error_->clear();
  error_->hide();
  refresh();
  // Held in the frame: nothing of the dialog is read when the reply resumes this.
  BillingService* service = &service_;
  // The failure is carried out of the try block so that success and failure pass the same check on
  // self before anything of the dialog is touched.
  std::exception_ptr failure;
  try {
    QCoro::Task<void> request = service->claimSubscriptionCoupon(code);
    co_await std::move(request);
  } catch (...) {
    failure = std::current_exception();
  }
  // The dialog can be destroyed while the reply is awaited. From here on the code uses members
  // again, so this check must stay ahead of them.
  if (!self) co_return;
  submitting_ = false;
  // No refresh() on this path: the controls keep their disabled look while the route closes, so
  // the claim is not offered again in between.
  if (!failure) {
    if (Navigator* navigator = Navigator::maybeOf(this)) navigator->pop(QVariant(true));
    co_return;
  }
  failure_ = failure;
  error_->setText(billing::couponClaimError(failure, strings(this)));
  error_->show();
  refresh();
  // Comes after refresh(), which enables the field again: Qt gives no focus to a disabled widget.
  field_->setFocus(Qt::OtherFocusReason);
}

}  // namespace vorlix
