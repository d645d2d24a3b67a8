/*
 * Runs the billing screen: it loads payments, feature flags, the summary and coupons for the
 * signed-in user and organisation, and keeps one set of widgets in step with them. Sign-in
 * changes, resumes, retries, top-ups and plan management lead to load(), which stores its results
 * and calls refresh() to draw them. A generation counter and a "user:organisation" scope decide
 * whether a finished load may still store anything. The page can be destroyed while a coroutine
 * waits, so coroutines hold a QPointer to it and test that before touching the page again. The
 * general top-up dialog and the number, money and date formats are here too.
 */
#include "app/features/billing/billing_page.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QAction>
#include <QPixmap>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cmath>
#include <exception>

#include "app/core/widgets/styled_labels.h"
#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/widgets/live_texts.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/page_states.h"
#include "app/features/billing/billing_service.h"
#include "app/features/billing/billing_widgets.h"
#include "app/features/billing/credit_lots_card.h"
#include "app/features/billing/credit_topup_dialog.h"
#include "app/platform/app_dialog.h"
#include "app/platform/navigator.h"
#include "app/platform/page_body.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/refresh_shortcut.h"
#include "app/platform/system/app_lifecycle.h"
#include "app/platform/system/clock.h"
#include "app/platform/url_launcher.h"
#include "app/platform/system/url_launcher.h"

namespace vorlix {
namespace {

QColor mutedColor(const ColorRoles& c) { return labels::mutedTextColor(c); }

// Labels here wrap.
QLabel* styledLabel(const QString& value, const TextStyle& style, const QColor& color, const QString& name = {}) {
  return labels::styledLabel(value, style, color, name, true);
}

// The same in a colour role of the theme, followed over a live switch (for dialogs, which stay
// open across one).
QLabel* styledLabel(const QString& value, const TextStyle& style, labels::ColorRole role, const QString& name = {}) {
  return labels::styledLabel(value, style, role, name, true);
}

QLabel* iconLabel(char32_t glyph, const QColor& color, int size) { return labels::glyphLabel(glyph, color, size); }

// Coroutine bodies use these named texts (the compiler mishandles string literals made in them).
const QString kEnglish = QStringLiteral("en");
const QString kChinese = QStringLiteral("zh");
const QString kLoadFailedMarker = QStringLiteral("load_failed");
const QString kTopupUrlMissing = QStringLiteral("billing_topup_url_missing");
const QString kTag = QStringLiteral("[billing]");
const QString kAmountKey = QStringLiteral("amount");
const QString kCouponKey = QStringLiteral("coupon");

// Lucide glyphs.
constexpr char32_t kLockGlyph = 0xE10B;     // lock
constexpr char32_t kLoginGlyph = 0xE10D;    // log-in
constexpr char32_t kRefreshGlyph = 0xE145;  // refresh-cw
constexpr char32_t kWalletGlyph = 0xE204;   // wallet
constexpr char32_t kPlanGlyph = 0xE1D6;     // crown
constexpr char32_t kPlusGlyph = 0xE13D;     // plus
constexpr char32_t kSettingsGlyph = 0xE154; // settings
constexpr char32_t kAlertGlyph = 0xE193;    // triangle-alert
constexpr char32_t kEmptyGlyph = 0xE061;    // box

// Two widgets compare their own widths with this. ContentColumn takes 24 px off each side from 720
// on, so the summary cards inside it reach 720, and go side by side, only when the page area is
// 768 wide.
constexpr int kWideBreakpoint = 720;
constexpr int kColumnMaxWidth = 980;

// English comes first, Chinese second; both have the same type, so swapped arguments would
// compile.
QString text(const AppStrings& s, const char16_t* english, const char16_t* chinese) {
  return pickText(s, QStringView(english), QStringView(chinese));
}

using billing_ui::billingIcon;
using billing_ui::card;
using billing_ui::Panel;
using billing_ui::statusChip;

// The plan card and the balance card: one row 3 : 2 from 720 wide (equal heights), else stacked.
class SummaryCards : public QWidget {
 public:
  SummaryCards(QWidget* plan, QWidget* balance) : plan_(plan), balance_(balance) {
    setObjectName(QStringLiteral("billing-summary-cards"));
    // Starts stacked; the first resize event turns it to a row if there is room.
    layout_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(12);
    layout_->addWidget(plan_);
    layout_->addWidget(balance_);
  }
  bool isSideBySide() const { return layout_->direction() == QBoxLayout::LeftToRight; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    fit(event->size().width());
  }

 private:
  void fit(int width) {
    const bool wide = width >= kWideBreakpoint;
    // The layout's own direction is the only record of the current shape. Returning here keeps
    // ordinary resizes from invalidating the layout again while it is being resized; only crossing
    // the breakpoint does any work.
    if (wide == isSideBySide()) return;
    layout_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // At the full 980 px, less 12 of spacing, 968 is shared as about 581 and 387. Stacked cards
    // get no stretch, so each keeps its natural height.
    layout_->setStretch(0, wide ? 3 : 0);
    layout_->setStretch(1, wide ? 2 : 0);
    // Ignored makes the layout disregard the cards' width hints, so the 3 : 2 stretch alone sets
    // the widths. With Preferred, a long plan name or a wide balance could pull the split out of
    // shape.
    const QSizePolicy::Policy horizontal = wide ? QSizePolicy::Ignored : QSizePolicy::Preferred;
    plan_->setSizePolicy(horizontal, QSizePolicy::Preferred);
    balance_->setSizePolicy(horizontal, QSizePolicy::Preferred);
  }

  QWidget* plan_;
  QWidget* balance_;
  QBoxLayout* layout_;
};

// The centred column, at most 980 px wide.
class ContentColumn : public QWidget {
 public:
  explicit ContentColumn(QWidget* column) : column_(column) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 24);
    row->addWidget(column_);
    column_->setMaximumWidth(kColumnMaxWidth);
    row->setAlignment(column_, Qt::AlignHCenter | Qt::AlignTop);
    column_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // A 600 px area gives margins of 16 and a 568 px column; 1200 gives margins of 24 and 1152,
    // cut to 980. The lower bound of 0 below matters for areas narrower than the two margins,
    // where the difference is negative.
    const int side = event->size().width() >= kWideBreakpoint ? 24 : 16;
    layout()->setContentsMargins(side, 16, side, 24);
    // Centred, yet as wide as the room allows up to the maximum (an aligned widget would keep
    // only its size hint's width).
    column_->setFixedWidth(std::clamp(event->size().width() - 2 * side, 0, kColumnMaxWidth));
  }

 private:
  QWidget* column_;
};

// The amount text as a JSON number: an integer literal as an integer, else a real; text that
// does not parse is 0.
Json parsedAmount(const QString& value) {
  bool ok = false;
  // The integer reading comes first so that "50" is sent as 50 and not as 50.0. "12.5" falls
  // through to the real number, while an empty field or "1.2.3" ends as 0, which
  // isValidTopupAmount() refuses.
  const qlonglong whole = value.toLongLong(&ok);
  if (ok) return Json(static_cast<std::int64_t>(whole));
  const double real = value.toDouble(&ok);
  if (ok && std::isfinite(real)) return Json(real);
  return Json(0);
}

double numberOf(const Json& value) { return value.is_number() ? value.get<double>() : 0.0; }

// The amount field's "$ " prefix: drawn before what is typed, in the field's muted text colour,
// as the field's leading action (so the typed text starts after it and cannot erase it).
void addDollarPrefix(QLineEdit* field) {
  auto* prefix = new QAction(field);
  prefix->setObjectName(QStringLiteral("billing-topup-amount-prefix"));
  prefix->setText(QStringLiteral("$ "));
  field->addAction(prefix, QLineEdit::LeadingPosition);
  onThemeChange(field, [field, prefix](const DrevikAppTheme& theme) {
    const qreal ratio = field->devicePixelRatioF();
    const int side = 20;
    // The pixmap is made in device pixels and then told its ratio, so painting goes on in 20 x 20
    // units and stays sharp: at a ratio of 1.5 it holds 30 x 30 pixels.
    QPixmap glyph(QSize(side, side) * ratio);
    glyph.setDevicePixelRatio(ratio);
    glyph.fill(Qt::transparent);
    QPainter painter(&glyph);
    QFont font = theme.text.bodyLarge.font(field->font());
    painter.setFont(font);
    painter.setPen(labels::mutedTextColor(theme.colors));
    painter.drawText(QRectF(0, 0, side, side), Qt::AlignCenter, QStringLiteral("$"));
    // The painter has to let go of the pixmap before the icon takes copies of it.
    painter.end();
    QIcon icon;
    icon.addPixmap(glyph, QIcon::Normal);
    // Given explicitly because Qt would otherwise derive a greyed picture for the disabled state.
    icon.addPixmap(glyph, QIcon::Disabled);
    prefix->setIcon(icon);
  });
}

// The general top-up dialog: presets, the amount (digits and "." only), the rate and, with
// coupons, the coupon field. Closes with {"amount": number, "coupon": text} or nothing.
AppDialogBuilder topupDialog(double creditsPerUsd, bool couponsEnabled) {
  // The builder runs after topupDialog() has returned, so it captures both settings by value.
  return [creditsPerUsd, couponsEnabled](QWidget* parent) -> QWidget* {
    const DrevikAppTheme& theme = themeOf(parent);
    const auto& dialog = theme.components.dialog;
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("billing-topup-dialog"));
    // The dialog may be open while the language is switched: its texts follow.
    auto* live = new LiveTexts(box);
    // Labels are made empty and take their text from `live`, in whatever language is current.
    // Keeping bare pointers to the two texts is fine because string literals last as long as the
    // program.
    const auto said = [live](QLabel* label, const char16_t* english, const char16_t* chinese) {
      live->add([label, english, chinese](const AppStrings& t) { label->setText(text(t, english, chinese)); });
      return label;
    };
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(dialog.insetPadding);
    column->setSpacing(12);
    column->addWidget(said(styledLabel(QString(), dialog.title, &ColorRoles::onSurface, "title"), u"Add credits", u"充值消费额度"));
    column->addWidget(said(styledLabel(QString(), dialog.content, &ColorRoles::onSurface),
                           u"Choose an amount, then continue to secure checkout.", u"选择充值金额，随后前往安全支付页面。"));
    auto* chips = new QWidget(box);
    auto* chipRow = new FlowLayout(chips, 8, 8);
    QList<QPushButton*> presets;
    for (int value : {50, 100, 200, 1000}) {
      auto* chip = new QPushButton(QStringLiteral("$%1").arg(value), chips);
      chip->setObjectName(QStringLiteral("billing-topup-preset-%1").arg(value));
      chip->setCheckable(true);
      // The number is kept as a property so that refresh and the click handler need not read it
      // back from the "$50" label.
      chip->setProperty("amount", value);
      setButtonVariant(chip, ButtonVariant::outlined);
      chipRow->addWidget(chip);
      presets.append(chip);
    }
    column->addWidget(chips);
    column->addWidget(said(styledLabel(QString(), theme.text.labelMedium, &ColorRoles::onSurfaceVariant),
                           u"Top-up amount (USD)", u"充值金额（USD）"));
    auto* amount = new QLineEdit(QStringLiteral("50"), box);
    amount->setObjectName(QStringLiteral("billing-topup-amount"));
    live->add([amount](const AppStrings& t) { amount->setAccessibleName(text(t, u"Top-up amount (USD)", u"充值金额（USD）")); });
    addDollarPrefix(amount);
    // Only a hint to on-screen keyboards; the filter on textEdited below is what keeps other
    // characters out.
    amount->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    column->addWidget(amount);
    auto* error = said(styledLabel(QString(), theme.text.bodySmall, &ColorRoles::error, "billing-topup-amount-error"),
                       u"Enter 5–10,000 in increments of 5.", u"请输入 5–10,000，且为 5 的倍数。");
    column->addWidget(error);
    auto* rate = styledLabel(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant, "billing-topup-rate");
    live->add([rate, creditsPerUsd](const AppStrings& t) { rate->setText(t.billingCreditsExchangeRate(creditsPerUsd)); });
    column->addWidget(rate);
    // Stays null when coupons are off, and the Continue handler tests for that.
    QLineEdit* coupon = nullptr;
    if (couponsEnabled) {
      column->addWidget(said(styledLabel(QString(), theme.text.labelMedium, &ColorRoles::onSurfaceVariant),
                             u"Coupon code (optional)", u"优惠码（可选）"));
      coupon = new QLineEdit(box);
      coupon->setObjectName(QStringLiteral("billing-topup-coupon"));
      live->add([coupon](const AppStrings& t) { coupon->setAccessibleName(text(t, u"Coupon code (optional)", u"优惠码（可选）")); });
      coupon->setInputMethodHints(Qt::ImhUppercaseOnly);
      column->addWidget(coupon);
    }
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton(box);
    cancel->setObjectName(QStringLiteral("billing-topup-cancel"));
    setButtonVariant(cancel, ButtonVariant::text);
    auto* go = new QPushButton(box);
    go->setObjectName(QStringLiteral("billing-topup-continue"));
    setButtonVariant(go, ButtonVariant::filled);
    live->add([cancel, go](const AppStrings& t) {
      cancel->setText(text(t, u"Cancel", u"取消"));
      go->setText(text(t, u"Continue to payment", u"去支付"));
    });
    actions->addWidget(cancel);
    actions->addWidget(go);
    column->addLayout(actions);

    // The shown state follows the parsed amount at every change.
    auto refresh = [presets, amount, error, go] {
      // The field is the single source: chips, error and Continue are derived from it. Typing 100
      // checks the $100 chip; 52 checks none, shows the error and disables Continue. Clicking a
      // checked chip would toggle it off by itself, and this sets it back.
      const double value = numberOf(parsedAmount(amount->text()));
      for (QPushButton* chip : presets) chip->setChecked(chip->property("amount").toInt() == value);
      const bool valid = billing::isValidTopupAmount(value);
      error->setVisible(!valid);
      go->setEnabled(valid);
    };
    // textEdited fires for the user's edits but not for setText(), so the correction below does
    // not call this handler again. For the same reason the preset buttons must call refresh
    // themselves.
    QObject::connect(amount, &QLineEdit::textEdited, amount, [amount, refresh](const QString& typed) {
      QString kept;
      for (QChar ch : typed) {
        if ((ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) || ch == QLatin1Char('.')) kept.append(ch);
      }
      if (kept != typed) {
        // setText() moves the cursor to the end, so its place is worked out first. Typing "a"
        // between the digits of "12" gives "1a2" with the cursor at 2; one character is dropped,
        // so it returns to 1.
        const int cursor = amount->cursorPosition() - int(typed.size() - kept.size());
        amount->setText(kept);
        amount->setCursorPosition(std::max(0, cursor));
      }
      refresh();
    });
    for (QPushButton* chip : presets) {
      QObject::connect(chip, &QPushButton::clicked, chip, [chip, amount, refresh] {
        amount->setText(QString::number(chip->property("amount").toInt()));
        refresh();
      });
    }
    refresh();
    QObject::connect(cancel, &QPushButton::clicked, box, [box] {
      // Closing without a value is what openTopup() reads as cancelled.
      if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop();
    });
    QObject::connect(go, &QPushButton::clicked, box, [box, amount, coupon] {
      const Json value = parsedAmount(amount->text());
      // Checked again at the moment of closing, so the request handed back holds a valid amount
      // whatever state the button was in.
      if (!billing::isValidTopupAmount(numberOf(value))) return;
      QVariantMap request;
      // The number keeps its kind through the QVariant: openTopup() looks for LongLong and turns
      // it back into a JSON integer, anything else into a real.
      request.insert(kAmountKey, value.is_number_integer() ? QVariant(qlonglong(value.get<std::int64_t>()))
                                                           : QVariant(value.get<double>()));
      const QString code = coupon ? coupon->text().trimmed() : QString();
      // A blank code leaves the key out altogether, and openTopup() then passes no coupon rather
      // than an empty one.
      if (!code.isEmpty()) request.insert(kCouponKey, code);
      if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop(request);
    });
    return box;
  };
}

// The three result types carry a failure as a value. A broken side request then costs its own part
// of the page and does not end the load as a failed summary does.
struct PaymentsResult {
  QList<PaymentRecord> payments;
  std::optional<QString> error;
};
struct FeaturesResult {
  BillingPlatformFeatures features;
  std::optional<QString> error;
};
struct CouponsResult {
  CouponHistory history;
  std::optional<QString> error;
  bool claimAvailable = true;
};

// Takes a pointer because the coroutine may go on after the page has closed; the service must
// outlive the loads it runs. The marker set on failure is not a message: the page only asks
// whether an error is there and leaves the wording to the history card.
QCoro::Task<PaymentsResult> loadPaymentsSafely(BillingService* service) {
  PaymentsResult out;
  try {
    out.payments = co_await service->loadPayments();
  } catch (const std::exception&) {
    out.payments.clear();
    out.error = kLoadFailedMarker;
  }
  co_return out;
}

QCoro::Task<FeaturesResult> loadFeaturesSafely(BillingService* service) {
  FeaturesResult out;
  try {
    out.features = co_await service->loadPlatformFeatures();
  } catch (const std::exception&) {
    // Flags that cannot be loaded count as off, which hides the coupon parts and skips their
    // requests.
    out.features = BillingPlatformFeatures();
    out.error = kLoadFailedMarker;
  }
  co_return out;
}

QCoro::Task<CouponsResult> loadCouponsSafely(BillingService* service) {
  CouponsResult out;
  bool historyLoaded = false;
  try {
    out.history = co_await service->loadCouponHistory();
    historyLoaded = true;
  } catch (const std::exception&) {
    out.history = CouponHistory::empty();
    out.error = kLoadFailedMarker;
  }
  // Availability is only asked for once the history has arrived. After a failed history the
  // default of true remains, and the card reports the failure.
  if (!historyLoaded) co_return out;
  try {
    out.claimAvailable = co_await service->loadSubscriptionCouponClaimAvailability();
  } catch (const std::exception&) {
    // An unanswered question does not take the claim button away; mayClaimCoupon() still applies
    // its other conditions.
    out.claimAvailable = true;
  }
  co_return out;
}

QString billingLoadError(const ApiRequestException& error, const AppStrings& s) {
  // The most specific source wins: first an error code known here, then the exception's own
  // message, then a general text. A payload that is no object, or a code that is no text, simply
  // moves on to the next source.
  const Json& body = error.payload();
  if (body.is_object()) {
    const auto code = body.find("error");
    if (code != body.end() && code->is_string()) {
      const std::string& value = code->get_ref<const std::string&>();
      if (value == "plan_subscription_required") {
        const auto denied = body.find("deniedReason");
        if (denied != body.end() && denied->is_string() && denied->get_ref<const std::string&>() == "expired") {
          return text(s, u"The current plan has expired. Choose a plan to continue.", u"当前套餐已到期，请重新开通。");
        }
        return text(s, u"This organization does not have an active plan.", u"当前组织尚未开通套餐。");
      }
      if (value == "entitlement_denied") {
        return text(s, u"The current plan cannot access billing.", u"当前套餐无权访问计费中心。");
      }
    }
  }
  if (!error.message().isEmpty()) return error.message();
  return text(s, u"Failed to load billing details. Try again shortly.", u"计费信息加载失败，请稍后重试。");
}

QString friendlyError(const std::exception& error) {
  QString message = QString::fromUtf8(error.what());
  // Removes the 11 characters of the prefix, so "Exception: timed out" is shown as "timed out".
  if (message.startsWith(QLatin1String("Exception: "))) message = message.mid(11);
  return message;
}

}  // namespace

// --- formatting -------------------------------------------------------------------------------

namespace billing {

// Shows whole numbers without decimals and others with at most two, trailing zeros removed, then
// groups the digits: 1234.5 becomes "1234.50", "1234.5" and finally "1,234.5". A value that rounds
// up to a whole number, such as 12.999, passes through "13.00" and loses the point as well.
QString formatNumber(double value) {
  if (!std::isfinite(value)) return QStringLiteral("0");
  QString plain;
  if (value == std::round(value)) {
    plain = QString::number(value, 'f', 0);
  } else {
    plain = QString::number(value, 'f', 2);
    while (plain.endsWith(QLatin1Char('0'))) plain.chop(1);
    if (plain.endsWith(QLatin1Char('.'))) plain.chop(1);
  }
  // A tiny negative amount gets here: -0.001 is written "-0.00" and stripped to "-0".
  if (plain == QLatin1String("-0")) plain = QStringLiteral("0");
  const bool negative = plain.startsWith(QLatin1Char('-'));
  // The sign is set aside before grouping, or "-123456" would become "-,123,456".
  if (negative) plain.remove(0, 1);
  const qsizetype point = plain.indexOf(QLatin1Char('.'));
  QString whole = point < 0 ? plain : plain.left(point);
  const QString fraction = point < 0 ? QString() : plain.mid(point);
  // Works from the right so that the positions still to come do not shift: "1234567" gets a comma
  // at 4, then at 1, giving "1,234,567".
  for (qsizetype i = whole.size() - 3; i > 0; i -= 3) whole.insert(i, QLatin1Char(','));
  return (negative ? QStringLiteral("-") : QString()) + whole + fraction;
}

QString money(double amount, const QString& currency) {
  // The code is normalised before the comparison, so " usd " also gives the dollar sign: "$5.00",
  // against "EUR 5.00" for "eur". Unlike formatNumber() this keeps two decimals and does not group
  // thousands.
  const QString code = currency.trimmed().toUpper();
  const QString value = QString::number(amount, 'f', 2);
  if (code.isEmpty() || code == QLatin1String("USD")) return QStringLiteral("$") + value;
  return code + QLatin1Char(' ') + value;
}

// The day is the one in the user's time zone, so a moment late in the UTC evening can show as the
// next date.
QString formatDate(const QDateTime& date) { return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd")); }

QString formatDateTime(const QDateTime& date) {
  return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString formatCreditReleaseDate(const QDateTime& date, const QLocale& locale) {
  const QDateTime local = date.toLocalTime();
  return locale.toString(local.date(), QLocale::LongFormat) + QLatin1Char(' ') +
         locale.toString(local.time(), QLocale::ShortFormat);
}

bool isValidTopupAmount(double amount) {
  // Both ends are included: 5 and 10000 pass, 7.5 leaves a remainder of 2.5 and fails. Multiples
  // of 5 in this range are exact as doubles, so comparing the remainder with 0 is reliable.
  return std::isfinite(amount) && amount >= 5 && amount <= 10000 && std::fmod(amount, 5.0) == 0;
}

}  // namespace billing

// --- the page ---------------------------------------------------------------------------------

BillingPage::BillingPage(AuthSessionController& session, BillingService& service, std::function<void()> onLogin,
                         ManagePlan onManagePlan, bool balanceRequired, std::optional<QString> balanceRequiredMessage,
                         BillingPageOptions options, QWidget* parent)
    : QWidget(parent),
      session_(session),
      service_(service),
      onLogin_(std::move(onLogin)),
      onManagePlan_(std::move(onManagePlan)),
      balanceRequired_(balanceRequired),
      balanceRequiredMessage_(std::move(balanceRequiredMessage)),
      options_(options) {
  setObjectName(QStringLiteral("billing-page"));
  body_ = std::make_unique<PageBody>(this);
  // The desktop's pull-to-refresh.
  refresh_ = new RefreshShortcut(this, [this] { return load(); });
  if (options_.lifecycle) {
    connect(options_.lifecycle, &AppLifecycle::resumed, this, [this] {
      // The lifecycle object is optional, and a resume while signed out loads nothing. The
      // connection has the page as its context, so it ends with the page.
      if (session_.isSignedIn()) launch(load(), kTag);
    });
  }
  connect(&session_, &AuthSessionController::changed, this, &BillingPage::handleAuthChanged);
  // Cards, rows and chips take the theme's colours when made: a switch of theme, or the page
  // first placed under a window of another theme, makes them again (never a poll or a load).
  onThemeChange(
      this, [this](const DrevikAppTheme&) {
        // Before the first body exists there is nothing to make again; the refresh() below builds
        // it.
        if (body_->content()) remake();
      },
      "vorlix.billing.theme");
  refresh();
  // The language is read once the page sits where it is shown (or on the next turn); when
  // someone is signed in, that first reading starts the first load.
  QTimer::singleShot(0, this, [this] { updateLanguage(); });
}

bool BillingPage::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
    // A new parent can bring another language, so both events read it again. On a language switch
    // the widgets are also rebuilt, since makeContent() sets many fixed texts only once.
    updateLanguage();
    if (event->type() == QEvent::LanguageChange) remake();
  }
  return handled;
}

void BillingPage::updateLanguage() {
  const QString language = strings(this).isChinese() ? kChinese : kEnglish;
  // language_ is still empty before the first reading, so that reading gets past this test and can
  // start the first load. Later calls for the same language stop here, which keeps a mere change
  // of parent from loading again.
  if (language == language_) return;
  language_ = language;
  const std::optional<QString> scope = currentScope();
  // The language goes into the summary request, so a switch needs a new reply. A scope ending in
  // ":" has no organisation yet, and handleAuthChanged() loads once it is known.
  if (scope && !scope->endsWith(QLatin1Char(':'))) launch(load(), kTag);
}

std::optional<QString> BillingPage::currentScope() const {
  const std::optional<QString> user = session_.userId();
  if (!session_.isSignedIn() || !user) return std::nullopt;
  // User "u1" in organisation "o7" gives "u1:o7", and "u1:" when neither a current nor a personal
  // organisation is known. Other methods recognise that last case by the final colon.
  const std::optional<QString> org = session_.currentOrgId() ? session_.currentOrgId() : session_.personalOrgId();
  return *user + QLatin1Char(':') + org.value_or(QString());
}

bool BillingPage::canCommitLoad(int generation, const std::optional<QString>& scope,
                                const QPointer<BillingPage>& self) const {
  // Both tests are needed. A newer load for the same scope changes only the generation, while a
  // move to a user whose organisation is still pending changes the scope without starting a load.
  return self && generation_ == generation && currentScope() == scope;
}

// Drops what belongs to one user and organisation, so the figures of the previous one are not
// shown under the next. Without a summary, refresh() leaves the cards and draws one of the fixed
// states.
void BillingPage::clearLoaded() {
  summary_.reset();
  payments_.clear();
  coupons_ = CouponHistory::empty();
  error_.reset();
  paymentsError_.reset();
  couponsError_.reset();
}

void BillingPage::handleAuthChanged() {
  const std::optional<QString> scope = currentScope();
  if (!scope) {
    clearLoaded();
    features_ = BillingPlatformFeatures();
    loadedScope_.reset();
    loadingScope_.reset();
    loading_ = false;
    // Outdates a load still running for the user who left, so it can neither store its results nor
    // touch loading_.
    ++generation_;
    refresh();
    return;
  }
  // Signed in before the profile named any organisation: the profile's arrival notifies again,
  // so the page loads once, for the organisation (Retry and Refresh still load at once).
  const bool organisationPending = scope->endsWith(QLatin1Char(':'));
  // A notification for a scope already loaded or on its way only redraws. That also stops a loop:
  // a load can make the session fetch its plan, whose notification would otherwise start the next
  // load.
  if (scope == loadedScope_ || scope == loadingScope_ || organisationPending) {
    refresh();
    return;
  }
  clearLoaded();
  launch(load(), kTag);
}

QCoro::Task<void> BillingPage::load() {
  const std::optional<QString> scope = currentScope();
  if (!scope) co_return;
  QPointer<BillingPage> self(this);
  // Taking a new number makes this the only load allowed to store results; earlier ones run on,
  // but canCommitLoad() refuses them.
  const int generation = ++generation_;
  loading_ = true;
  loadingScope_ = scope;
  // An older summary is kept on purpose: during a reload the cards stay on screen, and only a page
  // without one shows the loading state.
  error_.reset();
  refresh();
  // A copy in the coroutine's own frame, since language_ can change or vanish with the page during
  // the waits.
  const QString language = language_.isEmpty() ? kEnglish : language_;
  BillingService* service = &service_;
  // Issued in this order: payments, flags, summary; awaited summary first.
  QCoro::Task<PaymentsResult> paymentsTask = loadPaymentsSafely(service);
  // QCoro tasks start running when called, so both requests are already under way while the
  // summary is awaited below.
  QCoro::Task<FeaturesResult> featuresTask = loadFeaturesSafely(service);
  std::optional<BillingSummary> summary;
  std::optional<QString> failure;
  try {
    summary = co_await service->loadSummary(language);
  } catch (const ApiRequestException& error) {
    // The page may have closed during the wait; its strings cannot be asked for then, and the
    // English ones stand in.
    failure = billingLoadError(error, self ? strings(self) : englishStrings);
  } catch (const FormatException&) {
    // A reply of the wrong shape ends the load without a message.
  } catch (const std::exception& error) {
    failure = friendlyError(error);
  }
  // Awaited even after a failed summary. Neither throws for a failed request, so no catch is
  // needed here.
  PaymentsResult payments = co_await std::move(paymentsTask);
  FeaturesResult features = co_await std::move(featuresTask);
  if (summary) {
    CouponsResult coupons;
    // This has to wait for the flags. With coupons off, the default result stands: an empty
    // history and no error.
    if (features.features.marketingCoupons) coupons = co_await loadCouponsSafely(service);
    // The page may have closed while the coupons loaded: nothing of it is touched then.
    if (!self) co_return;
    if (canCommitLoad(generation, scope, self)) {
      // Everything is stored in one go, after the last wait, so the page never mixes the summary
      // of one load with the histories of another.
      summary_ = std::move(summary);
      payments_ = std::move(payments.payments);
      paymentsError_ = payments.error;
      features_ = features.features;
      coupons_ = std::move(coupons.history);
      couponsError_ = coupons.error;
      couponClaimAvailable_ = coupons.claimAvailable;
      // Set only together with a summary. A failed load leaves it as it was, so for a scope not
      // loaded before, the next session notification tries again.
      loadedScope_ = scope;
      loadingScope_.reset();
      if (summary_->subscriptionRecovered) {
        // The session's plan catches up; its notification finds the scope unchanged.
        launch([](QPointer<AuthSessionController> session) -> QCoro::Task<void> {
          // The session comes in as a parameter because parameters are copied into the coroutine's
          // frame; a capture would die with the temporary lambda at the first suspension.
          if (!session) co_return;
          try {
            co_await session->loadCurrentPlan();
          } catch (const std::exception&) {
          }
        }(QPointer<AuthSessionController>(&session_)), kTag);
      }
    }
  } else if (failure && self && canCommitLoad(generation, scope, self)) {
    // With a summary from before, this shows as the panel above the cards; without one it fills
    // the page.
    error_ = failure;
  }
  if (!self) co_return;
  if (canCommitLoad(generation, scope, self)) {
    // A load that has been overtaken skips this and leaves loading_ to the newer one.
    loading_ = false;
    loadingScope_.reset();
    refresh();
  }
  // Also counts loads that failed or were overtaken, but not one that found nobody signed in or
  // whose page closed.
  ++loadsEnded_;
  emit loadEnded();
}

// --- top-up -----------------------------------------------------------------------------------

QCoro::Task<void> BillingPage::openTopup() {
  if (!summary_ || busy_) co_return;
  QPointer<BillingPage> self(this);
  const std::optional<QString> scope = currentScope();
  // A copy, because a load during the dialog can replace or clear summary_, while the rate and the
  // old balance are needed afterwards.
  const BillingSummary summary = *summary_;
  const bool coupons = features_.marketingCoupons;
  const int debounceMs = options_.creditPreviewDebounceMs;
  std::optional<QVariant> creditRequest;
  if (isCreditPack()) {
    BillingService* service = &service_;
    AppDialogBuilder credit = [service, coupons, debounceMs](QWidget* parent) -> QWidget* {
      return new CreditTopupDialog(*service, coupons, debounceMs, parent);
    };
    creditRequest = co_await showAppDialog(this, std::move(credit));
    // A request made for one organisation must not be paid by another, so a change of scope during
    // the dialog drops it.
    if (!self || currentScope() != scope) co_return;
  }
  // The route is read again: it may have changed while the first dialog was open.
  std::optional<QVariantMap> request;
  if (isCreditPack()) {
    if (!creditRequest) co_return;
    request = creditRequest->toMap();
  } else {
    // Also reached when the plan left the credit pack while the first dialog was open: the general
    // dialog then asks afresh, and the first answer is not used.
    AppDialogBuilder builder = topupDialog(summary.creditsPerUsd, coupons);
    request = co_await showAppDialog<QVariantMap>(this, std::move(builder));
  }
  if (!self || !request || currentScope() != scope) co_return;
  const double previousBalance = summary.balance.balance;
  const AppStrings* s = &strings(this);
  // Set only now, so cancelling a dialog never disables the buttons. From here until the end it
  // blocks a second top-up and plan management.
  busy_ = true;
  refresh();
  const QVariant amountValue = request->value(kAmountKey);
  const Json amount = amountValue.typeId() == QMetaType::LongLong ? Json(static_cast<std::int64_t>(amountValue.toLongLong()))
                                                                  : Json(amountValue.toDouble());
  std::optional<QString> coupon;
  if (request->contains(kCouponKey)) coupon = request->value(kCouponKey).toString();
  std::optional<QString> toast;
  try {
    const QUrl url = co_await service_.createTopupCheckout(amount, coupon);
    // Checked again before the browser opens, so a checkout made for one user or organisation is
    // not opened after a switch to another.
    if (self && currentScope() == scope) {
      const std::optional<CheckoutReturnOutcome> outcome = co_await launchCheckout(url);
      if (self) {
        if (!outcome) {
          // No outcome means the payment goes on elsewhere: one load takes what is known now.
          // After a reported success the balance is polled, as the credit may arrive a little
          // later.
          co_await load();
        } else if (*outcome == CheckoutReturnOutcome::success) {
          co_await reloadTopupUntilSettled(previousBalance);
        }
      }
    }
  } catch (const ApiRequestException& error) {
    // launchCheckout() throws with this same text when the address could not be opened, so that
    // case also gets the message about the address.
    toast = error.message() == kTopupUrlMissing
                ? s->checkoutUrlMissing
                : text(*s, u"Could not start the top-up. Try again shortly.", u"无法发起充值，请稍后重试。");
  } catch (const std::exception&) {
    toast = text(*s, u"Could not start the top-up. Try again shortly.", u"无法发起充值，请稍后重试。");
  }
  if (!self) co_return;
  if (toast) AppToast::show(this, *toast, AppToastTone::error);
  busy_ = false;
  refresh();
}

QCoro::Task<std::optional<CheckoutReturnOutcome>> BillingPage::launchCheckout(QUrl url) {
  // The desktop pays in the system browser; the result arrives with the next load.
  const bool opened = options_.urlLauncher && options_.urlLauncher->openExternal(url);
  // Covers both a page without a launcher and one whose launcher declined.
  if (!opened) throw ApiRequestException(kTopupUrlMissing);
  co_return std::nullopt;
}

// Loads up to three times, with a wait after the first and the second, and stops as soon as the
// balance differs. Starting from 20, replies of 20, 20 and 25 use all three passes; a 25 in the
// first reply ends it without a wait. The third pass ends it whatever the balance.
QCoro::Task<void> BillingPage::reloadTopupUntilSettled(double previousBalance) {
  QPointer<BillingPage> self(this);
  for (int pass = 1; pass <= 3; ++pass) {
    co_await load();
    if (!self) co_return;
    if (!summary_ || summary_->balance.balance != previousBalance || pass == 3) co_return;
    QTimer wait;
    wait.setSingleShot(true);
    wait.start(pass == 1 ? options_.settleFirstDelayMs : options_.settleSecondDelayMs);
    // Resumes when the timer fires. The timer lives in the coroutine's frame, not in the page, so
    // the page may be gone by then.
    co_await wait;
    if (!self) co_return;
  }
}

QCoro::Task<void> BillingPage::managePlan() {
  if (busy_) co_return;
  QPointer<BillingPage> self(this);
  busy_ = true;
  refresh();
  try {
    if (onManagePlan_) co_await onManagePlan_();
    // Awaited while busy_ is still set, so the buttons come back only once the reloaded plan is
    // shown. Without a plan handler this is just a reload.
    if (self) co_await load();
  } catch (const std::exception&) {
    // Plan management fails silently.
  }
  if (!self) co_return;
  busy_ = false;
  refresh();
}

void BillingPage::showMessage(const QString& message) { AppToast::show(this, message, AppToastTone::info); }

// --- histories ----------------------------------------------------------------------------------

void BillingPage::openLink(const QString& link) {
  // Only web addresses leave the app: a server's link must not start a local file or handler.
  const bool opened = options_.urlLauncher && openWebLink(*options_.urlLauncher, link);
  if (!opened) AppToast::show(this, text(strings(this), u"Could not open checkout.", u"无法打开结账页面。"), AppToastTone::error);
}

QCoro::Task<void> BillingPage::openCouponClaim() {
  // A second click while the dialog is open must not open another one; busy_ is not used, so
  // top-up and plan management stay available.
  if (claimOpen_) co_return;
  QPointer<BillingPage> self(this);
  const std::optional<QString> scope = currentScope();
  BillingService* service = &service_;
  AppDialogBuilder builder = [service](QWidget* parent) -> QWidget* { return new CouponClaimDialog(*service, parent); };
  AppDialogOptions options;
  // A click beside the dialog does not close it, which could otherwise hide the outcome of a claim
  // under way.
  options.barrierDismissible = false;
  claimOpen_ = true;
  const std::optional<bool> claimed = co_await showAppDialog<bool>(this, std::move(builder), options);
  if (!self) co_return;
  claimOpen_ = false;
  if (!claimed || !*claimed) co_return;
  showMessage(text(strings(this), u"Coupon claimed successfully.", u"优惠券领取成功。"));
  // Read after the dialog has closed: loads that ran during it do not count. One that starts from
  // here on brings its own coupon data, and this result is dropped in its favour.
  const int generation = generation_;
  CouponsResult coupons = co_await loadCouponsSafely(service);
  // Dropped when the user, the organisation or a newer load came in between.
  if (!self || generation_ != generation || currentScope() != scope) co_return;
  // Only the coupon parts are replaced; the summary and the payments stay as last loaded.
  coupons_ = std::move(coupons.history);
  couponsError_ = coupons.error;
  couponClaimAvailable_ = coupons.claimAvailable;
  refresh();
}

// --- derived values ---------------------------------------------------------------------------

bool BillingPage::isCreditPack() const {
  return summary_ && summary_->currentPlan.plan.key == QLatin1String("credit_pack_route");
}

bool BillingPage::isPastDue() const {
  return summary_ && summary_->currentPlan.subscription &&
         summary_->currentPlan.subscription->status == QLatin1String("past_due");
}

namespace {

std::optional<QDateTime> renewalDate(const BillingSummary& summary) {
  const auto& subscription = summary.currentPlan.subscription;
  // The subscription's own period end wins; the organisation's date serves when there is no
  // subscription or it names no end.
  if (subscription && subscription->currentPeriodEnd) return subscription->currentPeriodEnd;
  return summary.org.planRenewalAt;
}

bool isSuspended(const BillingSummary& summary) {
  if (summary.currentPlan.deniedReason == QStringLiteral("expired")) return true;
  const std::optional<QDateTime> renewal = renewalDate(summary);
  // The dates compare as moments in time, whatever zone each is held in. Without any renewal date
  // a plan does not count as suspended; with one in the past it does, whatever the subscription's
  // status says.
  return renewal && *renewal < QDateTime::currentDateTimeUtc();
}

}  // namespace

bool BillingPage::isExpired() const { return summary_ && isSuspended(*summary_); }

bool BillingPage::mayManage() const {
  if (!summary_ || !summary_->canManagePlan()) return false;
  const QString& type = summary_->org.accountType;
  // Only these two account types face the extra test. An agent on a plan with a base fee of 0 and
  // no Stripe subscription has nothing to manage; a fee of 20, or a "stripe_" source, lifts that.
  const bool agent = type == QLatin1String("agent") || type == QLatin1String("agent_business");
  const auto& subscription = summary_->currentPlan.subscription;
  const bool agentWithoutProvider =
      agent && summary_->currentPlan.plan.baseFeeUsd <= 0 && !(subscription && subscription->isStripeManaged());
  return !agentWithoutProvider;
}

bool BillingPage::mayClaimCoupon() const {
  if (!summary_ || !features_.marketingCoupons || !couponClaimAvailable_ || !summary_->canManagePlan()) return false;
  const auto& subscription = summary_->currentPlan.subscription;
  // Narrower than isStripeManaged(): other sources that start with "stripe_" do not qualify, nor
  // does a past-due subscription or a plan without a fee.
  return subscription && subscription->source == QLatin1String("stripe_auto") &&
         subscription->status == QLatin1String("active") && summary_->currentPlan.plan.baseFeeUsd > 0;
}

bool BillingPage::showsSubscriptionNotice() const {
  if (isPastDue()) return true;
  // The conditional yields a temporary copy, whose life the reference extends to the end of the
  // function.
  const auto& subscription = summary_ ? summary_->currentPlan.subscription : std::nullopt;
  // An expired plan billed in another way gets no notice.
  return isExpired() && subscription && subscription->source.startsWith(QLatin1String("stripe_"));
}

// --- screen -----------------------------------------------------------------------------------

// The signed-in page's widgets, made once and then updated in place: a reload, a busy spell, a
// claim or a tab switch sets texts, values and visibility on them. Each optional part sits in a
// section of its own, hidden when it has nothing to show, so the rest keeps its place. Only the
// lists whose data changed are made again.
struct BillingPage::Content {
  // The raw pointers below belong to this frame and are valid only while it lives, which is why
  // refresh() tests it. The parts replaced on their own, such as cards and the selector, have a
  // QPointer each.
  QPointer<QWidget> frame;
  QProgressBar* busy = nullptr;
  QScrollArea* scroll = nullptr;
  QLabel* intro = nullptr;
  QWidget* pending = nullptr;
  QLabel* pendingCredits = nullptr;
  QLabel* nextRelease = nullptr;
  QWidget* required = nullptr;
  QLabel* requiredMessage = nullptr;
  QWidget* inlineError = nullptr;
  QLabel* inlineMessage = nullptr;
  QWidget* notice = nullptr;
  QLabel* noticeMessage = nullptr;
  QPushButton* noticeManage = nullptr;
  QLabel* planTitle = nullptr;
  QWidget* chips = nullptr;
  // This and the other "shown" values record what the present widgets were built from.
  // updateContent() compares them with the new data to decide whether a part must be built again.
  QStringList chipTexts;
  QLabel* renewal = nullptr;
  QPushButton* manage = nullptr;
  QWidget* priceBox = nullptr;
  QLabel* price = nullptr;
  QLabel* allowance = nullptr;
  QProgressBar* allowanceBar = nullptr;
  QLabel* scheduled = nullptr;
  QLabel* footnote = nullptr;
  QLabel* balanceNote = nullptr;
  QLabel* credits = nullptr;
  QLabel* rate = nullptr;
  QPushButton* topup = nullptr;
  QWidget* lots = nullptr;
  QVBoxLayout* lotsLayout = nullptr;
  QPointer<QWidget> lotsCard;
  std::optional<CreditLots> lotsShown;
  QString lotsDay;
  QWidget* selectorHost = nullptr;
  QVBoxLayout* selectorLayout = nullptr;
  QPointer<QWidget> selector;
  // Unset until the first selector is built, so it differs from both true and false.
  std::optional<bool> selectorCoupons;
  QVBoxLayout* historyLayout = nullptr;
  QPointer<PaymentsHistoryCard> paymentsCard;
  QPointer<QWidget> couponsCard;
  std::optional<std::tuple<CouponHistory, bool, bool>> couponsShown;
};

void BillingPage::remake() {
  // A theme or language switch: everything is made again in the new look, where it was scrolled.
  dropBody();
  refresh();
}

void BillingPage::dropBody() {
  // What is shown stays until its replacement takes its place.
  view_.reset();
  // None of the keys refresh() builds is empty, so the next fixed state is certain to be built.
  bodyKey_.clear();
}

void BillingPage::refresh() {
  // refresh() may be called after any change of state: it compares what is shown with what is
  // stored and builds only what is missing. A summary of a signed-in user always wins, even during
  // a reload or after a failed one.
  body_->appBar()->setTitle(strings(this).billingCenter);
  const bool signedIn = session_.isSignedIn();
  if (signedIn && summary_) {
    // Coming from a fixed state there is no view yet; the frame's QPointer also notices when the
    // widgets were destroyed from outside.
    if (!view_ || !view_->frame) {
      dropBody();
      makeContent();
      body_->replace(view_->frame, view_->scroll);
    }
    updateContent();
    return;
  }
  // The states without a summary are small and fixed: made again only when what they say changes.
  QString key;
  if (!signedIn) key = QStringLiteral("login");
  else if (loading_) key = QStringLiteral("loading");
  else if (error_) key = QStringLiteral("error:") + *error_;
  else key = QStringLiteral("empty");
  // The error text is part of the key, so a different message redraws while the same one keeps its
  // widgets, along with the focus on the Retry button.
  if (body_->content() && !view_ && key == bodyKey_) return;
  dropBody();
  QWidget* next = buildBody();
  bodyKey_ = key;
  body_->replace(next);
}

QWidget* BillingPage::buildBody() {
  const DrevikAppTheme& theme = themeOf(this);
  const AppStrings& s = strings(this);
  page_states::PageState state;
  // These tests run in the same order as those that choose the key in refresh(). The two must
  // agree, or bodyKey_ would name a state other than the one shown.
  if (!session_.isSignedIn()) {
    state.name = QStringLiteral("billing-login-required");
    state.glyph = kLockGlyph;
    state.glyphColor = theme.colors.primary;
    state.title = s.loginRequired;
    state.message = s.billingLoginPrompt;
    state.mutedMessage = true;
    state.action = {QStringLiteral("billing-login"), kLoginGlyph, s.loginLabel, [this] {
                      if (onLogin_) onLogin_();
                    }};
    return page_states::pageState(state, theme);
  }
  if (loading_) return page_states::loadingState(QStringLiteral("billing-loading"));
  const auto reload = [this] { launch(load(), kTag); };
  if (error_) {
    state.name = QStringLiteral("billing-error-state");
    state.message = *error_;
    state.action = {QStringLiteral("billing-retry"), kRefreshGlyph, s.retry, reload};
    return page_states::pageState(state, theme);
  }
  state.name = QStringLiteral("billing-empty-state");
  state.glyph = kEmptyGlyph;
  state.glyphColor = mutedColor(theme.colors);
  state.message = s.billingDetailsUnavailable;
  state.action = {QStringLiteral("billing-refresh"), kRefreshGlyph, s.refresh, reload, false};
  return page_states::pageState(state, theme);
}

// Builds the whole tree once, mostly with empty labels; updateContent() must follow to fill them.
// Texts that do not depend on the data are set here for good, so a language switch has to build
// the tree again.
void BillingPage::makeContent() {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  const AppStrings& s = strings(this);
  // The callbacks below hold this guarded pointer, so a click delivered late finds null instead of
  // a destroyed page.
  QPointer<BillingPage> self(this);
  auto onManage = [self] {
    if (self) launch(self->managePlan(), kTag);
  };
  view_ = std::make_unique<Content>();
  Content& v = *view_;

  auto* frame = new QWidget;
  frame->setObjectName(QStringLiteral("billing-content"));
  v.frame = frame;
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->setContentsMargins(0, 0, 0, 0);
  frameLayout->setSpacing(0);
  v.busy = new QProgressBar;
  v.busy->setObjectName(QStringLiteral("billing-busy"));
  // Equal bounds make Qt draw a moving bar without a percentage.
  v.busy->setRange(0, 0);
  v.busy->setTextVisible(false);
  v.busy->setFixedHeight(3);
  v.busy->setAccessibleName(text(s, u"Working", u"处理中"));
  v.busy->hide();
  frameLayout->addWidget(v.busy);
  v.scroll = new QScrollArea;
  v.scroll->setObjectName(QStringLiteral("billing-scroll"));
  // Lets the content take the viewport's width; the resize events that follow are what
  // ContentColumn and SummaryCards adapt to.
  v.scroll->setWidgetResizable(true);
  v.scroll->setFrameShape(QFrame::NoFrame);
  frameLayout->addWidget(v.scroll, 1);

  auto* column = new QWidget;
  column->setObjectName(QStringLiteral("billing-column"));
  auto* items = new QVBoxLayout(column);
  items->setContentsMargins(0, 0, 0, 0);
  // The gaps lie inside the sections rather than between them, so a hidden section takes its gap
  // away too.
  items->setSpacing(0);
  // A part of the column with the gap above it, shown and hidden as one.
  auto section = [items](int gap) {
    auto* box = new QWidget;
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(0, gap, 0, 0);
    inner->setSpacing(0);
    items->addWidget(box);
    // The box is for showing and hiding, the inner layout for filling; a part without conditions
    // ignores the box.
    return std::make_pair(box, inner);
  };

  // 1.
  v.intro = styledLabel(text(s, u"Manage your plan, credits, and payment history.", u"管理套餐、消费额度和付款记录。"),
                        theme.text.bodyMedium, mutedColor(c), "billing-intro");
  items->addWidget(v.intro);
  // 2. Pending plan credits.
  {
    auto [box, inner] = section(12);
    v.pending = box;
    v.pendingCredits = styledLabel(QString(), theme.text.bodyMedium, c.onSurface, "billing-pending-credits");
    inner->addWidget(v.pendingCredits);
    v.nextRelease = styledLabel(QString(), theme.text.bodySmall, mutedColor(c), "billing-next-release");
    inner->addWidget(v.nextRelease);
  }
  // 3. The balance-required prompt.
  {
    auto [box, inner] = section(16);
    v.required = box;
    auto* prompt = new Panel(c.primaryContainer);
    prompt->setObjectName(QStringLiteral("billing-balance-required"));
    auto* col = new QVBoxLayout(prompt);
    col->setContentsMargins(16, 16, 16, 16);
    col->addWidget(styledLabel(s.rechargeOrChoosePlan, theme.text.titleMedium, c.onPrimaryContainer, "title"));
    v.requiredMessage = styledLabel(QString(), theme.text.bodyMedium, c.onPrimaryContainer, "message");
    col->addWidget(v.requiredMessage);
    inner->addWidget(prompt);
  }
  // 4. A failed reload above the cards.
  {
    auto [box, inner] = section(16);
    v.inlineError = box;
    auto* panel = new Panel(c.errorContainer);
    panel->setObjectName(QStringLiteral("billing-inline-error"));
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(16, 8, 8, 8);
    row->addWidget(iconLabel(kAlertGlyph, c.onErrorContainer, 18));
    v.inlineMessage = styledLabel(QString(), theme.text.bodyMedium, c.onErrorContainer, "message");
    row->addWidget(v.inlineMessage, 1);
    auto* retry = new QPushButton(s.retry);
    retry->setObjectName(QStringLiteral("billing-inline-retry"));
    setButtonVariant(retry, ButtonVariant::text);
    connect(retry, &QPushButton::clicked, this, [this] { launch(load(), kTag); });
    row->addWidget(retry);
    inner->addWidget(panel);
  }
  // 5. The subscription notice.
  {
    auto [box, inner] = section(16);
    v.notice = box;
    auto* panel = new Panel(c.errorContainer);
    panel->setObjectName(QStringLiteral("billing-subscription-notice"));
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(16, 12, 8, 12);
    row->addWidget(iconLabel(kAlertGlyph, c.onErrorContainer, 20), 0, Qt::AlignTop);
    v.noticeMessage = styledLabel(QString(), theme.text.bodyMedium, c.onErrorContainer, "message");
    row->addWidget(v.noticeMessage, 1);
    v.noticeManage = new QPushButton(s.managePlan);
    v.noticeManage->setObjectName(QStringLiteral("billing-notice-manage"));
    setButtonVariant(v.noticeManage, ButtonVariant::text);
    connect(v.noticeManage, &QPushButton::clicked, this, onManage);
    row->addWidget(v.noticeManage);
    inner->addWidget(panel);
  }
  // 6. The plan card and the balance card.
  {
    auto [box, inner] = section(16);
    QFrame* planCard = card("billing-plan-card", theme);
    auto* col = new QVBoxLayout(planCard);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(billingIcon(kPlanGlyph, theme), 0, Qt::AlignTop);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(6);
    v.planTitle = styledLabel(QString(), theme.text.titleMedium, c.onSurface, "title");
    heading->addWidget(v.planTitle);
    v.chips = new QWidget;
    v.chips->setObjectName(QStringLiteral("billing-plan-chips"));
    new FlowLayout(v.chips, 6, 6);
    heading->addWidget(v.chips);
    v.renewal = styledLabel(QString(), theme.text.bodySmall, mutedColor(c), "billing-next-renewal");
    heading->addWidget(v.renewal);
    header->addLayout(heading, 1);
    col->addLayout(header);
    v.manage = new QPushButton(AppIcon::icon(kSettingsGlyph), QString());
    v.manage->setObjectName(QStringLiteral("billing-manage-plan"));
    setButtonVariant(v.manage, ButtonVariant::outlined);
    connect(v.manage, &QPushButton::clicked, this, onManage);
    col->addWidget(v.manage, 0, Qt::AlignLeft);
    // A theme may leave the container colour unset; the plain surface colour then takes its place.
    auto* priceBox = new Panel(c.surfaceContainer.isValid() ? c.surfaceContainer : c.surface, {}, 12);
    priceBox->setObjectName(QStringLiteral("billing-price-box"));
    v.priceBox = priceBox;
    auto* priceColumn = new QVBoxLayout(priceBox);
    priceColumn->setContentsMargins(16, 12, 16, 12);
    priceColumn->setSpacing(6);
    priceColumn->addWidget(styledLabel(text(s, u"Current plan price", u"当前套餐价格"), theme.text.labelMedium, mutedColor(c)));
    v.price = styledLabel(QString(), theme.text.headlineSmall, c.onSurface, "billing-plan-price");
    priceColumn->addWidget(v.price);
    auto* allowanceRow = new QHBoxLayout;
    allowanceRow->addWidget(styledLabel(text(s, u"Plan allowance", u"套餐额度"), theme.text.bodySmall, mutedColor(c)));
    allowanceRow->addStretch(1);
    v.allowance = styledLabel(QString(), theme.text.bodySmall, c.onSurface, "billing-allowance");
    // styledLabel() in this file wraps by default; beside the stretch this short figure should
    // keep to one line.
    v.allowance->setWordWrap(false);
    allowanceRow->addWidget(v.allowance);
    priceColumn->addLayout(allowanceRow);
    v.allowanceBar = new QProgressBar;
    v.allowanceBar->setObjectName(QStringLiteral("billing-allowance-bar"));
    v.allowanceBar->setRange(0, 100);
    v.allowanceBar->setTextVisible(false);
    v.allowanceBar->setFixedHeight(8);
    v.allowanceBar->setAccessibleName(text(s, u"Plan allowance", u"套餐额度"));
    priceColumn->addWidget(v.allowanceBar);
    v.scheduled = styledLabel(QString(), theme.text.bodySmall, mutedColor(c), "billing-scheduled-plan");
    priceColumn->addWidget(v.scheduled);
    col->addWidget(priceBox);
    v.footnote = styledLabel(QString(), theme.text.bodySmall, mutedColor(c), "billing-plan-footnote");
    col->addWidget(v.footnote);
    // Side by side, the cards share the height of the taller one. The stretch takes up the spare
    // height below the contents here, and above the button in the balance card.
    col->addStretch(1);

    QFrame* balanceCard = card("billing-balance-card", theme);
    auto* bcol = new QVBoxLayout(balanceCard);
    bcol->setContentsMargins(20, 20, 20, 20);
    bcol->setSpacing(10);
    auto* bheader = new QHBoxLayout;
    bheader->setSpacing(12);
    bheader->addWidget(billingIcon(kWalletGlyph, theme), 0, Qt::AlignTop);
    auto* bheading = new QVBoxLayout;
    bheading->addWidget(styledLabel(text(s, u"Credit balance", u"消费额度余额"), theme.text.titleMedium, c.onSurface, "title"));
    v.balanceNote = styledLabel(QString(), theme.text.bodySmall, mutedColor(c));
    bheading->addWidget(v.balanceNote);
    bheader->addLayout(bheading, 1);
    bcol->addLayout(bheader);
    v.credits = styledLabel(QString(), theme.text.displaySmall, c.onSurface, "billing-balance");
    // Starts from the label's own font, so the size and family of the text style are kept and only
    // the weight changes.
    QFont heavy = v.credits->font();
    heavy.setWeight(QFont::ExtraBold);
    v.credits->setFont(heavy);
    v.credits->setAlignment(Qt::AlignCenter);
    bcol->addWidget(v.credits);
    v.rate = styledLabel(QString(), theme.text.bodySmall, mutedColor(c), "billing-rate");
    v.rate->setAlignment(Qt::AlignCenter);
    bcol->addWidget(v.rate);
    bcol->addStretch(1);
    v.topup = new QPushButton(AppIcon::icon(kPlusGlyph), text(s, u"Add credits", u"充值"));
    v.topup->setObjectName(QStringLiteral("billing-add-credits"));
    setButtonVariant(v.topup, ButtonVariant::filled);
    v.topup->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(v.topup, &QPushButton::clicked, this, [self] {
      if (self) launch(self->openTopup(), kTag);
    });
    bcol->addWidget(v.topup);
    inner->addWidget(new SummaryCards(planCard, balanceCard));
  }
  // 7. The credit lots.
  {
    auto [box, inner] = section(16);
    v.lots = box;
    // Stays empty until updateContent() adds the card, which depends on the data; the next two
    // sections work the same way.
    v.lotsLayout = inner;
  }
  // 8. The history switch.
  {
    auto [box, inner] = section(24);
    v.selectorHost = box;
    v.selectorLayout = inner;
  }
  // 9. The chosen history.
  {
    auto [box, inner] = section(16);
    v.historyLayout = inner;
  }
  // Takes up spare height at the bottom, so a short page keeps its sections together at the top.
  items->addStretch(1);
  v.scroll->setWidget(new ContentColumn(column));
}

void BillingPage::updateContent() {
  // Neither view_ nor summary_ is tested here: refresh() calls this only when both are set.
  Content& v = *view_;
  const DrevikAppTheme& theme = themeOf(this);
  const AppStrings& s = strings(this);
  const BillingSummary& summary = *summary_;
  const bool creditPack = isCreditPack();
  const bool canManage = mayManage();
  const bool chineseLocale = s.isChinese();
  // Follows the language of the app, not of the system, so long dates match the texts around them.
  const QLocale locale = chineseLocale ? QLocale(QLocale::Chinese, QLocale::China) : QLocale(QLocale::English);
  QPointer<BillingPage> self(this);

  v.busy->setVisible(busy_);
  // 2.
  v.pending->setVisible(summary.pendingPlanCreditUsd > 0);
  if (summary.pendingPlanCreditUsd > 0) {
    // The reply gives USD and the page shows credits: 12.5 pending at 100 per USD reads "1,250".
    v.pendingCredits->setText(
        s.mobilePendingCredits(billing::formatNumber(summary.pendingPlanCreditUsd * summary.creditsPerUsd)));
    v.nextRelease->setVisible(summary.nextPlanCreditReleaseAt.has_value());
    if (summary.nextPlanCreditReleaseAt) {
      v.nextRelease->setText(
          s.mobileNextCreditRelease(billing::formatCreditReleaseDate(*summary.nextPlanCreditReleaseAt, locale)));
    }
  }
  // 3.
  v.required->setVisible(balanceRequired_);
  v.requiredMessage->setText(balanceRequiredMessage_.value_or(s.balanceRequiredMessage));
  // 4.
  v.inlineError->setVisible(error_.has_value());
  // Beside a summary, an error can only come from a failed reload; the cards below still show the
  // last good data.
  if (error_) v.inlineMessage->setText(*error_);
  // 5.
  const bool notice = showsSubscriptionNotice();
  v.notice->setVisible(notice);
  if (notice) {
    // A subscription can be past due and expired at once; the expiry is then the one reported.
    v.noticeMessage->setText(isExpired() ? text(s, u"Your subscription has expired. Choose a plan to restore service.",
                                                u"订阅已到期，请重新选择套餐以恢复服务。")
                                         : text(s, u"Your subscription payment is past due. Update the payment method to avoid interruption.",
                                                u"订阅扣款未成功，请更新付款方式以避免服务中断。"));
    v.noticeManage->setVisible(canManage);
  }
  // 6. The plan card.
  const BillingPlan& plan = summary.currentPlan.plan;
  // Takes the first name that is not empty: marketing name, plan name, then the organisation's
  // plan value.
  const QString displayName = !plan.marketingName.isEmpty() ? plan.marketingName : !plan.name.isEmpty() ? plan.name : summary.org.plan;
  v.planTitle->setText(creditPack ? (chineseLocale ? QStringLiteral("积分订阅") : QStringLiteral("Credit subscription"))
                                  : s.billingPlanLabel(displayName));
  QStringList chipTexts{summary.org.accountType == QLatin1String("personal") ? text(s, u"Personal account", u"个人账户")
                                                                            : text(s, u"Business account", u"企业账户")};
  if (!creditPack) chipTexts.append(isSuspended(summary) ? text(s, u"Suspended", u"已暂停") : text(s, u"Active", u"生效中"));
  if (chipTexts != v.chipTexts) {
    // Chips take no input: the few of them are made again when what they say changes.
    for (QLabel* chip : v.chips->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
      // deleteLater() acts only once control returns to the event loop. Until then the old chip
      // would still take up space and be found by findChildren(), so it leaves the layout and its
      // parent at once.
      v.chips->layout()->removeWidget(chip);
      chip->hide();
      chip->setParent(nullptr);
      chip->deleteLater();
    }
    for (const QString& chip : chipTexts) {
      QLabel* made = statusChip(chip, theme);
      v.chips->layout()->addWidget(made);
      // A child added to a widget already on screen has to be shown explicitly.
      made->show();
    }
    v.chipTexts = chipTexts;
  }
  const std::optional<QDateTime> renewal = renewalDate(summary);
  v.renewal->setVisible(!creditPack && renewal.has_value());
  if (!creditPack && renewal) v.renewal->setText(s.billingNextRenewal(billing::formatDate(*renewal)));
  v.manage->setVisible(canManage);
  labels::setPlainText(v.manage, creditPack ? (chineseLocale ? QStringLiteral("管理积分订阅") : QStringLiteral("Manage credit subscription"))
                                            : s.managePlan);
  v.manage->setEnabled(!busy_);
  v.priceBox->setVisible(!creditPack);
  if (!creditPack) {
    v.price->setText(plan.displayPrice ? s.planPriceForCurrency(*plan.displayPrice, plan.displayCurrency, plan.billingPeriod)
                                       : billing::money(plan.baseFeeUsd) + QLatin1Char(' ') + text(s, u"/ month", u"/ 月"));
    const bool denied = summary.currentPlan.deniedReason.has_value();
    // A denied plan shows an empty bar whatever the reply says. Otherwise 66.6 becomes 67; the
    // model has already limited the value to the bar's 0 to 100.
    const int percent = denied ? 0 : int(std::round(summary.planAllowanceProgressPct));
    v.allowance->setText(denied ? text(s, u"No plan allowance", u"暂无可用额度") : s.billingAllowanceRemaining(QString::number(percent)));
    v.allowanceBar->setValue(percent);
    const auto& subscription = summary.currentPlan.subscription;
    const bool scheduled = subscription && subscription->scheduledPlanKey;
    v.scheduled->setVisible(scheduled);
    if (scheduled) {
      // The plan key is enough to show this line; without a date, an empty text is passed in its
      // place.
      v.scheduled->setText(s.billingScheduledPlan(
          *subscription->scheduledPlanKey,
          subscription->scheduledEffectiveAt ? billing::formatDate(*subscription->scheduledEffectiveAt) : QString()));
    }
  }
  v.footnote->setText(
      creditPack ? (chineseLocale ? QStringLiteral("订阅积分按期发放，与充值及赠送积分一起按有效期使用。")
                                  : QStringLiteral("Subscription credits are issued each period and used alongside top-ups and grants according to their expiry dates."))
                 : text(s, u"Plan allowance refreshes each billing period; overage uses your credit balance.",
                        u"套餐额度会在每个订阅周期更新，超出部分从消费额度中扣除。"));
  // The balance card.
  v.balanceNote->setText(summary.creditLots ? text(s, u"Spendable wallet credits plus platform grants.", u"当前可用的钱包及平台赠送积分合计。")
                                            : text(s, u"Used for overage and pay-as-you-go services.", u"用于套餐外用量与按量计费服务。"));
  // The lots' total replaces the wallet balance whenever the reply has one, even if it is 0. A
  // total of 7.25 at 100 per USD shows as "725".
  const double usd = summary.creditLots && summary.creditLots->totalUsd ? *summary.creditLots->totalUsd : summary.balance.balance;
  v.credits->setText(billing::formatNumber(usd * summary.creditsPerUsd));
  v.rate->setText(s.billingCreditsExchangeRate(summary.creditsPerUsd));
  v.topup->setEnabled(!busy_);
  // 7. The credit lots: an overview without input, made again only when the lots changed (or
  // the day did, which moves "expiring soon").
  v.lots->setVisible(summary.creditLots.has_value());
  if (summary.creditLots) {
    // A clock from the options takes precedence over the system's. The cast gives both branches of
    // the conditional the same type.
    const Clock& clock = options_.clock ? *options_.clock : static_cast<const Clock&>(SystemClock::instance());
    const QString day = clock.now().toLocalTime().date().toString(Qt::ISODate);
    if (!v.lotsCard || v.lotsShown != summary.creditLots || v.lotsDay != day) {
      if (v.lotsCard) {
        // Hidden at once because the deletion comes later; otherwise the old and the new card
        // would be on screen together for a moment.
        v.lotsCard->hide();
        v.lotsCard->deleteLater();
      }
      v.lotsCard = new CreditLotsCard(*summary.creditLots, locale, clock, theme);
      v.lotsLayout->addWidget(v.lotsCard);
      v.lotsCard->show();
      v.lotsShown = summary.creditLots;
      v.lotsDay = day;
    }
  }
  // 8. The history switch: its buttons stay; only coupons turned on or off change its shape.
  const bool coupons = features_.marketingCoupons;
  if (!v.selector || v.selectorCoupons != coupons) {
    if (v.selector) {
      v.selector->hide();
      v.selector->deleteLater();
    }
    v.selector = billingHistorySelector(historyTab_, coupons, [self](BillingHistoryTab tab) {
      // Choosing the tab already shown does nothing. For another one, refresh() runs inside the
      // click, but the selector is rebuilt only when the coupons flag changes, so the clicked
      // button survives its own handler.
      if (!self || self->historyTab_ == tab) return;
      self->historyTab_ = tab;
      self->refresh();
    }, s, theme);
    v.selectorLayout->addWidget(v.selector);
    v.selector->show();
    v.selectorCoupons = coupons;
  }
  for (const auto& [name, tab] : {std::pair{"billing-history-payments", BillingHistoryTab::payments},
                                  std::pair{"billing-history-coupons", BillingHistoryTab::coupons}}) {
    // Set on each update because the tab may have changed. Segments that do not exist, as when
    // only a heading is shown, are skipped.
    if (auto* segment = v.selector->findChild<QPushButton*>(QString::fromLatin1(name))) segment->setChecked(tab == historyTab_);
  }
  // 9. The chosen history. The payments card keeps its rows by payment; the coupon card is
  // made again only when its records or its claim button changed.
  const bool showPayments = historyTab_ == BillingHistoryTab::payments || !coupons;
  // Also taken when the coupons flag is off while historyTab_ still names the coupon tab; that
  // choice is kept for when the flag returns.
  if (showPayments) {
    if (v.couponsCard) {
      v.couponsCard->hide();
      v.couponsCard->deleteLater();
      // The deleted card lives on until the event loop runs. Without this reset, a quick switch
      // back could find it with matching data and go on using it.
      v.couponsShown.reset();
    }
    if (!v.paymentsCard) {
      v.paymentsCard = new PaymentsHistoryCard(payments_, paymentsError_.has_value(), [self](const QString& link) {
        if (self) self->openLink(link);
      }, s, theme);
      v.historyLayout->addWidget(v.paymentsCard);
    } else {
      v.paymentsCard->setPayments(payments_, paymentsError_.has_value());
    }
    v.paymentsCard->show();
  } else {
    // Only hidden, not deleted, so the payment rows already built are there when the user switches
    // back.
    if (v.paymentsCard) v.paymentsCard->hide();
    // Holds all the data the card is built from. Anything else it came to show would have to be
    // added here, or a change of it would not rebuild the card.
    const std::tuple<CouponHistory, bool, bool> shown{coupons_, couponsError_.has_value(), mayClaimCoupon()};
    if (!v.couponsCard || v.couponsShown != shown) {
      if (v.couponsCard) {
        v.couponsCard->hide();
        v.couponsCard->deleteLater();
      }
      v.couponsCard = billingCouponHistoryCard(coupons_, couponsError_.has_value(), mayClaimCoupon(), [self] {
        if (self) launch(self->openCouponClaim(), kTag);
      }, s, theme);
      v.historyLayout->addWidget(v.couponsCard);
      v.couponsCard->show();
      v.couponsShown = shown;
    }
  }
}

// Defined here because destroying view_ needs the complete Content type, which only this file has.
BillingPage::~BillingPage() = default;

}  // namespace vorlix
