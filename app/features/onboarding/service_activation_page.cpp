/*
 * Shows the plans a user may activate, marks the current one, and starts free activations and
 * browser checkouts. load() reads the plans reply, tells the session whether a service is active
 * and stores the result in members, from which rebuild() fills one of the bodies: spinner, empty
 * state, plan tiles or credit packs. Loads may overlap, and loadGeneration_ decides whose answer
 * counts. Presses on the tiles go through submit and withSubmission, where a non-empty
 * submittingKey_ turns a second action away and marks the busy button. Coroutines that use the
 * page after a wait hold a QPointer to it, as it may be deleted meanwhile.
 */
#include "app/features/onboarding/service_activation_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QAccessible>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <cmath>
#include <exception>
#include <functional>

#include "app/core/widgets/styled_labels.h"
#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/net/api_client.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/app_toast.h"
#include "app/features/onboarding/plan_action_button.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/history_controls.h"
#include "app/platform/app_dialog.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/system/app_lifecycle.h"
#include "app/platform/system/url_launcher.h"

namespace vorlix {
namespace {

QColor mutedColor(const ColorRoles& c) { return labels::mutedTextColor(c); }
using labels::styledLabel;

// Coroutine bodies use these named texts (the compiler mishandles string literals made in them).
const QString kPlansPath = QStringLiteral("/api/plans");
const QString kCheckoutPath = QStringLiteral("/api/billing/subscription/checkout");
const QString kAcceptLanguage = QStringLiteral("accept-language");
const QString kEnglish = QStringLiteral("en");
const QString kChinese = QStringLiteral("zh");
const QString kHttps = QStringLiteral("https");
const QString kCheckoutSuffix = QStringLiteral(":true");
const QString kTag = QStringLiteral("[plans]");

// Lucide glyphs.
constexpr char32_t kRefreshGlyph = 0xE145;   // refresh-cw
constexpr char32_t kExternalGlyph = 0xE0B9;  // external-link
constexpr char32_t kInventoryGlyph = 0xE061; // box

// Looks a key up without throwing: a value that is no object and an absent key both give null. The
// pointer refers into `map`, so it is good only while that object lives unchanged.
const Json* member(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

bool isNullOrMissing(const Json* value) { return !value || value->is_null(); }

// Callers test is_string() first, because get<std::string>() throws on any other type.
QString textOf(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// The first of the keys whose value is not null.
const Json* firstPresent(const Json& map, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const Json* value = member(map, key);
    // An explicit null counts as absent, so with {"a": null, "b": 1} and the keys a, b the answer
    // is the 1.
    if (!isNullOrMissing(value)) return value;
  }
  return nullptr;
}

// True only for a JSON false that is really there. A missing key, null, 0 and the text "false" all
// answer no, so a flag that defaults to on stays on.
bool isJsonFalse(const Json* value) { return value && value->is_boolean() && !value->get<bool>(); }

// A fee that is not a JSON number counts as 0, which makes the plan free in isFree.
double feeOf(const ActivationPlan& plan) {
  const Json& fee = plan.baseFeeUsd;
  return fee.is_number() ? fee.get<double>() : 0.0;
}

// Zero and negative fees are both free. The answer picks the card's look, the action offered and
// whether a plan is listed without a checkout flag.
bool isFree(const ActivationPlan& plan) { return feeOf(plan) <= 0; }

// The status band of the current plan: at least 48 px, a check mark and the status on one line,
// read by assistive technology as one element with the status as its name.
class ActivePlanBand : public QWidget {
 public:
  explicit ActivePlanBand(QString status) : status_(std::move(status)) {
    setObjectName(QStringLiteral("status"));
    setMinimumHeight(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(status_);
    setFocusPolicy(Qt::NoFocus);
  }
  QString status() const { return status_; }
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(status_) + 64, 48}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const DrevikAppTheme& theme = themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.colors.primaryContainer);
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    const QColor on = theme.colors.onPrimaryContainer;
    const QRectF mark(16, (height() - 20) / 2.0, 20, 20);
    AppIcon::paint(&painter, mark, LucideGlyph::circleCheck, on);
    painter.setPen(on);
    painter.setFont(theme.text.titleSmall.font());
    // The mark ends at x = 36, so the text starts at 44 and is width - 60 wide, which leaves 16 px
    // at the right. A 200 px band has 140 px for it, and longer text is elided.
    const QRect textRect(int(mark.right()) + 8, 0, width() - int(mark.right()) - 24, height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(status_, Qt::ElideRight, textRect.width()));
  }

 private:
  QString status_;
};

// The instant is shown as a day in the user's local zone, so a period ending late in the UTC
// evening may read as the following day further east.
QString mediumDate(const QDateTime& time, const AppStrings& s) {
  const QDate date = time.toLocalTime().date();
  return s.isChinese() ? QLocale(QLocale::Chinese).toString(date, QStringLiteral("yyyy年M月d日"))
                       : QLocale(QLocale::English).toString(date, QStringLiteral("MMM d, yyyy"));
}

// The current plan's status and, for a Google Play subscription, the line under it.
QString activeStatusText(const std::optional<ActiveServiceSubscription>& subscription, const AppStrings& s) {
  const bool googlePlay = subscription && subscription->isGooglePlay();
  // Only a Google Play subscription with renewal off reads as canceled. For another source, or
  // with no subscription known, the band says "Activated" whatever autoRenew holds.
  return googlePlay && !subscription->autoRenew ? pickText(s, u"Renewal canceled", u"已取消续订")
                                                : pickText(s, u"Activated", u"已开通");
}

QString activeDetailText(const std::optional<ActiveServiceSubscription>& subscription, const AppStrings& s) {
  // Empty for anything but Google Play; activePlanStatus tests the same condition and makes no
  // detail line then.
  if (!subscription || !subscription->isGooglePlay()) return {};
  if (subscription->autoRenew) {
    return pickText(s, u"This plan renews automatically through Google Play", u"当前套餐将通过 Google Play 自动续费");
  }
  // Canceled, but the end is missing or could not be parsed, so the text names no day.
  if (!subscription->currentPeriodEnd) {
    return pickText(s, u"Access continues through the current period.", u"套餐将在当前周期结束后失效");
  }
  return s.googlePlaySubscriptionCanceledUntil(mediumDate(*subscription->currentPeriodEnd, s));
}

// The current plan's badge; no manage button on this desktop.
QWidget* activePlanStatus(const QString& planKey, const std::optional<ActiveServiceSubscription>& subscription,
                          const AppStrings& s, const DrevikAppTheme& theme, std::function<void()> onManage) {
  // Returned without a parent; the caller adds it to a layout, which takes it over.
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("service-activation-active-plan-") + planKey);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(new ActivePlanBand(activeStatusText(subscription, s)));
  if (subscription && subscription->isGooglePlay()) {
    auto* line = styledLabel(activeDetailText(subscription, s), theme.text.bodySmall, mutedColor(theme.colors), "detail");
    line->setAlignment(Qt::AlignHCenter);
    line->setWordWrap(true);
    column->addWidget(line);
  }
  if (onManage) {
    auto* manage = new QPushButton(AppIcon::icon(kExternalGlyph),
                                   pickText(s, u"Manage Google Play subscription", u"管理 Google Play 订阅"));
    manage->setObjectName(QStringLiteral("service-activation-manage-google-play-") + planKey);
    setButtonVariant(manage, ButtonVariant::outlined);
    // The button is its own context object, so the connection and the copied callback go away with
    // it.
    QObject::connect(manage, &QPushButton::clicked, manage, [onManage] { onManage(); });
    column->addWidget(manage);
  }
  return box;
}

// A plan card: raised more and outlined more strongly for a paid plan, the current plan framed
// in the primary colour.
class PlanCard : public QFrame {
 public:
  PlanCard() {
    outer_ = new QVBoxLayout(this);
    // setLook returns early when nothing differs from the fields' initial 0, 0 and invalid colour.
    // Elevation 1 does differ, so the margins are set from the start.
    setLook(1, 1, QColor());
  }
  int elevation() const { return elevation_; }
  qreal borderWidth() const { return borderWidth_; }
  QColor borderColor() const { return border_; }

  void setLook(int elevation, qreal borderWidth, const QColor& border) {
    // An unchanged look ends here, so the repeated updates of a tile cause no new layout or
    // repaint of the card.
    if (elevation == elevation_ && borderWidth == borderWidth_ && border == border_) return;
    elevation_ = elevation;
    borderWidth_ = borderWidth;
    border_ = border;
    setProperty("elevation", elevation_);
    setProperty("borderWidth", borderWidth_);
    // Room for the shadow that is painted outside the card: at elevation 3, 3 px left and right, 6
    // px below and none above. paintEvent insets the card by the same amounts, so the two have to
    // change together.
    outer_->setContentsMargins(elevation_, 0, elevation_, elevation_ * 2);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const DrevikAppTheme& theme = themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(elevation_, 0, -elevation_, -elevation_ * 2);
    QColor shadow = theme.colors.shadow.isValid() ? theme.colors.shadow : QColor(Qt::black);
    // Each pass lays a 5 % copy of the card i px lower. Elevation 3 draws offsets 3, 2 and 1; the
    // copies overlap most next to the card, so the shadow fades downwards.
    for (int i = elevation_; i > 0; --i) {
      shadow.setAlphaF(0.05);
      painter.setPen(Qt::NoPen);
      painter.setBrush(shadow);
      painter.drawRoundedRect(card.translated(0, i), 16, 16);
    }
    painter.setBrush(theme.colors.surfaceContainerLow.isValid() ? theme.colors.surfaceContainerLow
                                                                : theme.colors.surface);
    painter.setPen(QPen(border_, borderWidth_));
    // A pen is centred on its outline, so the rectangle shrinks by half the border to keep the
    // stroke inside the card: a 1.5 px border moves each side in by 0.75 px.
    const qreal half = borderWidth_ / 2;
    painter.drawRoundedRect(card.adjusted(half, half, -half, -half), 16, 16);
  }

  QVBoxLayout* outer_ = nullptr;

 private:
  int elevation_ = 0;
  qreal borderWidth_ = 0;
  QColor border_;
};

// What a tile needs for one update. `plan` and `modelNameLabels` are borrowed and dereferenced
// without a test, so both must be set and stay alive through the call. The callbacks are copied
// into the buttons that use them.
struct PlanTileInputs {
  const ActivationPlan* plan = nullptr;
  bool isCurrent = false;
  std::optional<ActiveServiceSubscription> subscription;
  const QHash<QString, QString>* modelNameLabels = nullptr;
  bool usesDesktopStripe = true;
  std::optional<MobileBillingProductRoute> appleRoute;
  bool hasStripeSubscription = false;
  // Key of the action under way on the page, empty when there is none. Any other value disables
  // the tile's activate, subscribe and route buttons, even when it belongs to another plan.
  QString submittingKey;
  std::function<void()> onActivateFree;
  std::function<void()> onCheckout;
  std::function<void(const MobileBillingProductRoute&)> onMobileRoute;
  std::function<void()> onManageGooglePlay;
};

QWidget* fullWidth(QPushButton* button) {
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return button;
}

// Sets a label's style and colour; a label already in them is left as it is.
void restyle(QLabel* label, const TextStyle& style, const QColor& color) {
  label->setFont(style.font());
  if (label->palette().color(QPalette::WindowText) != color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
  }
}

void setGlyph(QLabel* label, char32_t glyph, const QColor& color, int size) {
  // Remembers what was drawn as code point and colour, for example "57441:#ff000000" for the box
  // glyph in opaque black, and skips drawing it again. The size is not part of this text, so a
  // label has to keep to one size.
  const QString drawn = QString::number(uint(glyph)) + QLatin1Char(':') + color.name(QColor::HexArgb);
  if (label->property("glyph").toString() == drawn) return;
  label->setProperty("glyph", drawn);
  label->setPixmap(AppIcon::icon(glyph, color).pixmap(size, size));
}

// Detached at once so the tile shows (and finds) only its new part; deleted later in case the
// old one is in the middle of handling the press that caused the change.
void discard(QWidget* widget) {
  // Null is accepted, because the first body and a tile's first action have nothing before them to
  // remove.
  if (!widget) return;
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

// The store-route actions of a paid plan; this desktop's tiles never come here.
QWidget* paidPlanActions(const QString& planKey, const QList<MobileBillingProductRoute>& routes,
                         bool showProviderChoices, const QString& submittingKey, const QString& actionLabel,
                         const std::function<void()>& onCheckout,
                         const std::function<void(const MobileBillingProductRoute&)>& onMobileRoute,
                         const AppStrings& s) {
  // Three shapes follow: a plain checkout button without routes, one button for the first route,
  // or a row with one button per route, the first filled. A route button is busy when the
  // submitting key is plan key, colon and provider, as in "pro:google_play", while any submission
  // disables them all.
  const bool enabled = submittingKey.isEmpty();
  if (routes.isEmpty()) {
    auto* button = new PlanActionButton(actionLabel, submittingKey == planKey + kCheckoutSuffix, enabled, s,
                                        ButtonVariant::filled);
    button->setObjectName(QStringLiteral("service-activation-checkout-") + planKey);
    QObject::connect(button, &QPushButton::clicked, button, [onCheckout] {
      if (onCheckout) onCheckout();
    });
    return fullWidth(button);
  }
  if (!showProviderChoices) {
    // Copied, since the click handler outlives the list the route came from.
    const MobileBillingProductRoute route = routes.first();
    auto* button = new PlanActionButton(actionLabel, submittingKey == planKey + QLatin1Char(':') + route.provider,
                                        enabled, s, ButtonVariant::filled);
    button->setObjectName(QStringLiteral("service-activation-route-") + planKey);
    QObject::connect(button, &QPushButton::clicked, button, [onMobileRoute, route] {
      if (onMobileRoute) onMobileRoute(route);
    });
    return fullWidth(button);
  }
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  for (qsizetype i = 0; i < routes.size(); ++i) {
    const MobileBillingProductRoute route = routes.at(i);
    auto* button = new PlanActionButton(s.mobileBillingProviderLabel(route.provider),
                                        submittingKey == planKey + QLatin1Char(':') + route.provider, enabled, s,
                                        i == 0 ? ButtonVariant::filled : ButtonVariant::outlined);
    button->setObjectName(QStringLiteral("service-activation-route-") + planKey + QLatin1Char('-') + route.provider);
    QObject::connect(button, &QPushButton::clicked, button, [onMobileRoute, route] {
      if (onMobileRoute) onMobileRoute(route);
    });
    row->addWidget(button);
  }
  row->addStretch(1);
  return box;
}

// One plan's tile, made once per plan key and brought up to date in place by update().
class PlanTile : public PlanCard {
 public:
  // Builds the parts that stay for the tile's whole life, in the order of the column. Texts,
  // colours and feature rows arrive with the first update().
  explicit PlanTile(const QString& key) {
    setObjectName(QStringLiteral("service-activation-plan-") + key);
    column_ = new QVBoxLayout;
    column_->setContentsMargins(20, 20, 20, 20);
    column_->setSpacing(8);
    outer_->addLayout(column_);
    title_ = new QLabel;
    price_ = new QLabel;
    description_ = new QLabel;
    // These texts come from the server's reply. QLabel's default format would render markup found
    // in them, while plain text shows them as sent.
    for (QLabel* label : {title_, price_, description_}) label->setTextFormat(Qt::PlainText);
    title_->setObjectName(QStringLiteral("title"));
    price_->setObjectName(QStringLiteral("price"));
    description_->setObjectName(QStringLiteral("description"));
    description_->setWordWrap(true);
    column_->addWidget(title_);
    column_->addWidget(price_);
    column_->addWidget(description_);
    features_ = new QWidget;
    features_->setObjectName(QStringLiteral("features"));
    featureLines_ = new QVBoxLayout(features_);
    featureLines_->setContentsMargins(0, 4, 0, 4);
    featureLines_->setSpacing(6);
    column_->addWidget(features_);
    // The action sits 8 px further down than the column's spacing.
    actionSlot_ = new QWidget;
    actionLayout_ = new QVBoxLayout(actionSlot_);
    actionLayout_->setContentsMargins(0, 8, 0, 0);
    actionLayout_->setSpacing(0);
    column_->addWidget(actionSlot_);
  }

  // Shows `in`. The action part is made anew only when what it shows changed, and not while a
  // person holds the tile: then it answers false and keeps the old part for a later update.
  bool update(const PlanTileInputs& in, const AppStrings& s, const DrevikAppTheme& theme) {
    const ActivationPlan& plan = *in.plan;
    const ColorRoles& c = theme.colors;
    const bool free = isFree(plan);
    // 1. Store routes: none with the desktop's checkout.
    QList<MobileBillingProductRoute> routes;
    // With the desktop checkout the list stays empty, so `route` is empty too and the price below
    // comes from the plan itself.
    if (!in.usesDesktopStripe && in.appleRoute) routes.append(*in.appleRoute);
    const std::optional<MobileBillingProductRoute> route =
        routes.isEmpty() ? std::nullopt : std::optional<MobileBillingProductRoute>(routes.first());

    // The current plan gets the 1.5 px primary border whether free or paid, another paid plan 1.2
    // px, another free one 1 px in the variant colour or, if the theme has none, the outline
    // colour. The elevation follows the fee alone, so a current free plan keeps elevation 1.
    qreal borderWidth = 1;
    QColor border = c.outlineVariant.isValid() ? c.outlineVariant : c.outline;
    if (in.isCurrent) {
      borderWidth = 1.5;
      border = c.primary;
    } else if (!free) {
      borderWidth = 1.2;
      border = c.outline;
    }
    setLook(free ? 1 : 3, borderWidth, border);

    // 2-4. Title, price and description.
    title_->setText(plan.marketingName);
    restyle(title_, theme.text.titleLarge, c.onSurface);
    QString price;
    if (!route) {
      price = s.planPrice(feeOf(plan), plan.billingPeriod);
    } else {
      // A route that names no period borrows the plan's, and a price that is no number counts as
      // 0.
      const QString period = route->billingPeriod.isEmpty() ? plan.billingPeriod : route->billingPeriod;
      const double amount = route->displayPrice.is_number() ? route->displayPrice.get<double>() : 0.0;
      price = s.planPriceForCurrency(amount, route->currency, period);
    }
    price_->setText(price);
    restyle(price_, theme.text.titleMedium, c.primary);
    description_->setText(plan.marketingDescription);
    restyle(description_, theme.text.bodyMedium, mutedColor(c));
    description_->setVisible(!plan.marketingDescription.isEmpty());

    // 5. Feature lines, each after a check mark.
    const QStringList features = plan.featureItems(s, *in.modelNameLabels);
    while (featureRows_.size() > features.size()) discard(featureRows_.takeLast());
    // Rows are reused: only the difference in count is dropped from the end or added, and the loop
    // after this one writes every row. Going from three lines to five makes two new rows and
    // refreshes all five.
    while (featureRows_.size() < features.size()) {
      auto* line = new QWidget;
      auto* row = new QHBoxLayout(line);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(8);
      auto* mark = new QLabel;
      mark->setFixedSize(16, 16);
      mark->setObjectName(QStringLiteral("feature-mark"));
      row->addWidget(mark, 0, Qt::AlignTop);
      auto* text = new QLabel;
      text->setTextFormat(Qt::PlainText);
      text->setObjectName(QStringLiteral("feature"));
      text->setWordWrap(true);
      row->addWidget(text, 1);
      featureLines_->addWidget(line);
      featureRows_.append(line);
    }
    for (qsizetype i = 0; i < features.size(); ++i) {
      // Both labels are found again by object name, so the names given when the row was made must
      // match these.
      setGlyph(featureRows_[i]->findChild<QLabel*>(QStringLiteral("feature-mark")), LucideGlyph::circleCheck,
               c.primary, 16);
      auto* text = featureRows_[i]->findChild<QLabel*>(QStringLiteral("feature"));
      text->setText(features[i]);
      restyle(text, theme.text.bodyMedium, c.onSurface);
    }
    features_->setVisible(!features.isEmpty());

    // 6. The action area.
    return updateAction(in, routes, route, s, theme);
  }

 private:
  // The number of the kind opens the action signature, so a change of kind calls for a new part.
  enum class Action { none, current, activate, subscribe, routes };

  // Settles the action part in two steps: a new widget if the signature differs, then changes in
  // place on the widget that is there. False means that a held tile kept its old part.
  bool updateAction(const PlanTileInputs& in, const QList<MobileBillingProductRoute>& routes,
                    const std::optional<MobileBillingProductRoute>& route, const AppStrings& s,
                    const DrevikAppTheme& theme) {
    const ActivationPlan& plan = *in.plan;
    const bool enabled = in.submittingKey.isEmpty();
    Action kind = Action::none;
    // The order decides. The current plan shows its badge in any case; with a Stripe subscription
    // the other plans offer nothing; only then does the fee choose between free activation and a
    // purchase.
    if (in.isCurrent) {
      kind = Action::current;
    } else if (in.hasStripeSubscription) {
      kind = Action::none;
    } else if (isFree(plan)) {
      kind = Action::activate;
    } else if (in.usesDesktopStripe) {
      kind = Action::subscribe;
    } else {
      kind = Action::routes;
    }
    // The manage callback is only ever given for a Google Play subscription, and never here.
    std::function<void()> manage;
    if (in.isCurrent && in.subscription && in.subscription->isGooglePlay() && !in.usesDesktopStripe) {
      manage = in.onManageGooglePlay;
    }
    QString routeLabel;
    if (kind == Action::routes) {
      if (in.appleRoute) {
        routeLabel = pickText(s, u"Subscribe with App Store", u"通过 App Store 订阅");
      } else if (!route) {
        routeLabel = s.autoRenew;
      } else {
        routeLabel =
            s.billingPeriodActionLabel(route->billingPeriod.isEmpty() ? plan.billingPeriod : route->billingPeriod);
      }
    }
    // What the part shows beyond what is set in place below, from the inputs alone.
    QString signature = QString::number(int(kind));
    // Activate and subscribe add nothing to the signature, because setState below changes their
    // label, ring and enabled state on the live button. The badge and the route buttons have no
    // such way, so their texts, the manage flag, the submitting key and the route identities go
    // in, and a difference makes them anew.
    if (kind == Action::current) {
      signature += QLatin1Char('\n') + activeStatusText(in.subscription, s) + QLatin1Char('\n') +
                   activeDetailText(in.subscription, s) + QLatin1Char('\n') + (manage ? QLatin1Char('m') : QLatin1Char('-'));
    } else if (kind == Action::routes) {
      signature += QLatin1Char('\n') + routeLabel + QLatin1Char('\n') + in.submittingKey;
      for (const MobileBillingProductRoute& r : routes) signature += QLatin1Char('\n') + r.provider + r.productId;
    }
    // The second test covers a part that is gone although the signature still matches: action_ is
    // a QPointer and turns null when its widget is deleted.
    if (signature != actionSignature_ || (!action_ && kind != Action::none)) {
      // actionSignature_ is left as it was, so the next update finds the same difference and tries
      // again. The changes in place further down are skipped for this pass as well.
      if (action_ && KeyedRows::isHeld(this)) return false;
      discard(action_);
      action_ = nullptr;
      actionSignature_ = signature;
      switch (kind) {
        case Action::none:
          break;
        case Action::current:
          action_ = activePlanStatus(plan.key, in.subscription, s, theme, manage);
          break;
        case Action::activate: {
          // Made idle; the setState below turns the ring on in the same pass if this plan is being
          // submitted.
          auto* button = new PlanActionButton(s.activateAction, false, enabled, s, ButtonVariant::filled);
          button->setObjectName(QStringLiteral("service-activation-activate-") + plan.key);
          // The callback is fixed when the button is made, and later updates do not replace it.
          // That works because the page's callbacks hold only the plan key and look the plan up at
          // the press.
          QObject::connect(button, &QPushButton::clicked, button, [cb = in.onActivateFree] {
            if (cb) cb();
          });
          action_ = fullWidth(button);
          break;
        }
        case Action::subscribe: {
          auto* button = new PlanActionButton(pickText(s, u"Subscribe with Stripe", u"通过 Stripe 订阅"), false, enabled,
                                              s, ButtonVariant::filled);
          button->setObjectName(QStringLiteral("service-activation-subscribe-") + plan.key);
          QObject::connect(button, &QPushButton::clicked, button, [cb = in.onCheckout] {
            if (cb) cb();
          });
          action_ = fullWidth(button);
          break;
        }
        case Action::routes:
          action_ = paidPlanActions(plan.key, routes, false, in.submittingKey, routeLabel, in.onCheckout,
                                    in.onMobileRoute, s);
          break;
      }
      if (action_) {
        actionLayout_->addWidget(action_);
        // Shown now rather than on the layout's queued show, so the answer that made it is drawn
        // (and read by assistive tools) together with the plan it belongs to.
        action_->show();
      }
    }
    // An empty slot is hidden so that its 8 px top margin leaves no gap in the tile.
    actionSlot_->setVisible(action_ != nullptr);
    if (!action_) return true;
    // In place: busy rings, enabled states, labels and the badge's detail style.
    if (kind == Action::activate) {
      const bool busy = in.submittingKey == plan.key;
      // The cast holds because an unchanged signature means an unchanged kind; a different kind
      // has either replaced the widget above or returned already.
      static_cast<PlanActionButton*>(action_.data())
          ->setState(busy ? s.activating : s.activateAction, busy, enabled, s);
    } else if (kind == Action::subscribe) {
      static_cast<PlanActionButton*>(action_.data())
          ->setState(pickText(s, u"Subscribe with Stripe", u"通过 Stripe 订阅"),
                     in.submittingKey == plan.key + kCheckoutSuffix, enabled, s);
    } else if (kind == Action::current) {
      if (auto* detail = action_->findChild<QLabel*>(QStringLiteral("detail"))) {
        restyle(detail, theme.text.bodySmall, mutedColor(theme.colors));
      }
      // The band reads the theme while painting, so a repaint is enough to bring its colours up to
      // date.
      for (QWidget* band : action_->findChildren<QWidget*>(QStringLiteral("status"))) band->update();
    }
    return true;
  }

  QVBoxLayout* column_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* price_ = nullptr;
  QLabel* description_ = nullptr;
  QWidget* features_ = nullptr;
  QVBoxLayout* featureLines_ = nullptr;
  // One widget per feature line in display order; features_ is their parent through its layout.
  QList<QWidget*> featureRows_;
  QWidget* actionSlot_ = nullptr;
  QVBoxLayout* actionLayout_ = nullptr;
  QPointer<QWidget> action_;
  // What action_ was built from. It is written only where action_ is replaced, so the two stay in
  // step.
  QString actionSignature_;
};

}  // namespace

// --- readers ----------------------------------------------------------------------------------

ActiveServiceSubscription ActiveServiceSubscription::fromJson(const Json& map) {
  ActiveServiceSubscription out;
  // Trimmed but not lower-cased, so hasStripeSubscription's comparison with "stripe_auto" is
  // case-sensitive.
  if (const Json* source = member(map, "source"); source && source->is_string()) out.source = textOf(*source).trimmed();
  // Renewal counts as on unless either spelling is a JSON false, so {"autoRenew": true,
  // "auto_renew": false} gives false. This differs from the period end below, where the first key
  // that is not null decides.
  out.autoRenew = !(isJsonFalse(member(map, "autoRenew")) || isJsonFalse(member(map, "auto_renew")));
  if (const Json* end = firstPresent(map, {"currentPeriodEnd", "current_period_end"}); end && end->is_string()) {
    // Text that does not parse leaves the end empty. Text without a zone offset is taken as local
    // time by this format before the conversion to UTC.
    const QDateTime parsed = QDateTime::fromString(textOf(*end), Qt::ISODateWithMs);
    if (parsed.isValid()) out.currentPeriodEnd = parsed.toUTC();
  }
  return out;
}

bool hasActiveServiceFromPlans(const Json& current) {
  if (!current.is_object()) return false;
  // Active means that a subscription is present and no denial reason is given, with null treated
  // like a missing key. The subscription's kind is not looked at here, so callers that need an
  // object test for one.
  return isNullOrMissing(member(current, "deniedReason")) && !isNullOrMissing(member(current, "subscription"));
}

std::optional<QString> activeServicePlanKeyFromPlans(const Json& current) {
  // Without an active service there is no key, even if the reply names a plan, and updatePlansBody
  // then marks no tile as current.
  if (!hasActiveServiceFromPlans(current)) return std::nullopt;
  const Json* plan = member(current, "plan");
  if (!plan || !plan->is_object()) return std::nullopt;
  const Json* key = member(*plan, "key");
  if (!key || !key->is_string()) return std::nullopt;
  const QString trimmed = textOf(*key).trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// Unlike the key, the name is read without asking whether the service is active.
std::optional<QString> activeServicePlanNameFromPlans(const Json& current) {
  const Json* plan = member(current, "plan");
  if (!plan || !plan->is_object()) return std::nullopt;
  // Blank, missing and non-text values are passed over until some text is found, so {"name": " ",
  // "key": "pro"} gives "pro". A plan's own marketing name follows a stricter rule, where the
  // first value that is not null decides.
  for (const char* key : {"marketingName", "marketing_name", "name", "key"}) {
    const Json* value = member(*plan, key);
    if (!value || !value->is_string()) continue;
    const QString trimmed = textOf(*value).trimmed();
    if (!trimmed.isEmpty()) return trimmed;
  }
  return std::nullopt;
}

std::optional<ActiveServiceSubscription> activeServiceSubscriptionFromPlans(const Json& current) {
  if (!hasActiveServiceFromPlans(current)) return std::nullopt;
  const Json* subscription = member(current, "subscription");
  // The pointer cannot be null here, as hasActiveServiceFromPlans has just required a subscription
  // that is present and not null.
  if (!subscription->is_object()) return std::nullopt;
  return ActiveServiceSubscription::fromJson(*subscription);
}

namespace onboarding {

// Turns an object into pairs of text: strings as they are, null as empty text and any other value
// as its JSON text, so {"a": 1, "b": null} gives "1" for a and "" for b. A value that is no object
// gives an empty map.
QHash<QString, QString> stringMap(const Json& value) {
  QHash<QString, QString> out;
  if (!value.is_object()) return out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const Json& v = it.value();
    QString text;
    if (v.is_string()) {
      text = textOf(v);
    } else if (!v.is_null()) {
      text = QString::fromStdString(v.dump());
    }
    out.insert(QString::fromStdString(it.key()), text);
  }
  return out;
}

}  // namespace onboarding

// --- the page ---------------------------------------------------------------------------------

ServiceActivationPage::ServiceActivationPage(ApiClient& api, AuthSessionController& session,
                                             ServiceActivationPageOptions options, QWidget* parent)
    : QWidget(parent), api_(api), session_(session), options_(std::move(options)) {
  // The app bar, the refresh button, the host layout and the recheck timer are made ahead of the
  // first rebuild(), which uses them, directly or through the bodies, without testing for null.
  setObjectName(QStringLiteral("service-activation-page"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scaffold = new PageScaffold(this);
  outer->addWidget(scaffold);
  appBar_ = new AppBar(QString(), scaffold);
  auto* refresh = new QToolButton(appBar_);
  refresh->setObjectName(QStringLiteral("service-activation-refresh"));
  refresh->setIcon(AppIcon::icon(kRefreshGlyph));
  refresh->setAutoRaise(true);
  setButtonVariant(refresh, ButtonVariant::icon);
  // With true the profile is read first, so a changed organisation is known before the plans are
  // asked for.
  connect(refresh, &QToolButton::clicked, this, [this] { launch(load(true), kTag); });
  refreshButton_ = refresh;
  appBar_->addAction(refresh);
  scaffold->setAppBar(appBar_);
  host_ = new QWidget(scaffold);
  hostLayout_ = new QVBoxLayout(host_);
  hostLayout_->setContentsMargins(0, 0, 0, 0);
  hostLayout_->setSpacing(0);
  scaffold->setBody(host_);

  // The lifecycle is optional. With it, coming back from the browser reads the profile and the
  // plans again, which is how a finished checkout becomes visible on this page.
  if (options_.lifecycle) {
    connect(options_.lifecycle, &AppLifecycle::resumed, this, [this] { launch(load(true), kTag); });
  }
  // Recorded before connecting, so the first signal is compared with the scope the page was opened
  // under.
  lastBillingScope_ = billingScope();
  connect(&session_, &AuthSessionController::changed, this, &ServiceActivationPage::handleBillingScopeChanged);
  // A held tile that kept its old action part is looked at again shortly.
  heldRecheck_ = new QTimer(this);
  heldRecheck_->setSingleShot(true);
  heldRecheck_->setInterval(250);
  // The timer fires once, but if a tile is still held the rebuild starts it again through
  // updatePlansBody. The check thus repeats every 250 ms until the tile is let go.
  connect(heldRecheck_, &QTimer::timeout, this, [this] { rebuild(); });
  // Plan cards take the theme's colours as they are updated: a switch of theme, or the page
  // first placed under a window of another theme, styles them again in place (the credit-pack
  // body is made again).
  onThemeChange(
      this, [this](const DrevikAppTheme&) {
        // The count is part of creditPackSignature, so raising it makes that signature differ and
        // the credit-pack body be built with the new colours.
        ++themeSwitches_;
        if (content_) rebuild();
      },
      "vorlix.plans.theme");
  rebuild();
  // The language is read once the page sits where it is shown (or on the next turn, whichever
  // comes first); that first reading starts the first load.
  QTimer::singleShot(0, this, [this] { updateLanguage(); });
}

ServiceActivationPage::~ServiceActivationPage() = default;

bool ServiceActivationPage::event(QEvent* event) {
  // The base class goes first; the strings are read afterwards, when the new parent or language is
  // in effect.
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) updateLanguage();
  return handled;
}

void ServiceActivationPage::updateLanguage() {
  const QString language = strings(this).isChinese() ? kChinese : kEnglish;
  // language_ is empty until the first call, which therefore differs and starts a load. Later
  // calls in the same language end here, so moving the page to another parent does not fetch the
  // plans again.
  if (language == language_) return;
  language_ = language;
  launch(load(), kTag);
}

ServiceActivationPage::BillingScope ServiceActivationPage::billingScope() const {
  BillingScope scope;
  scope.userId = session_.userId();
  // The personal organisation stands in while no current one is chosen, so choosing that same
  // organisation explicitly is no change of scope.
  scope.orgId = session_.currentOrgId() ? session_.currentOrgId() : session_.personalOrgId();
  return scope;
}

void ServiceActivationPage::handleBillingScopeChanged() {
  const BillingScope scope = billingScope();
  // The session may signal changes that leave both user and organisation alone; an equal scope
  // ends here without a reload.
  if (scope == lastBillingScope_) return;
  lastBillingScope_ = scope;
  // Outside credit-pack mode the new scope is only recorded. Having stored it above keeps a later
  // signal from reacting to an old difference.
  if (!creditPackMode_) return;
  // Another organisation's catalog: nothing of it is loaded yet.
  creditLoaded_ = false;
  resetCreditPackCatalog();
  // A load that is waiting for the profile goes on to fetch the plans itself, so a scope change
  // brought by that profile starts no second load.
  if (refreshingProfile_ == 0) launch(load(), kTag);
}

void ServiceActivationPage::resetCreditPackCatalog() {
  setCreditSubscription(std::nullopt);
  creditOffers_.clear();
  canManageCredits_ = false;
  storeCreditOffers_ = false;
}

void ServiceActivationPage::setError(const QString& message) {
  error_ = message;
  rebuild();
}

// A free plan is activated by a direct post and needs no checkout, so only paid plans have to
// carry the checkout flag.
bool ServiceActivationPage::isVisibleOnTargetPlatform(const ActivationPlan& plan) {
  return isFree(plan) || plan.stripeReady;
}

bool ServiceActivationPage::hasStripeSubscription() const {
  // The source is compared exactly. When this is true the page shows its web-management button,
  // and the tiles other than the current one lose their action.
  return subscription_ && subscription_->source == QLatin1String("stripe_auto");
}

// Reads the profile if needed, then the plans, and in credit-pack mode the catalog. Each call
// takes a number from loadGeneration_; after a wait, only the call that still holds the newest
// number may store what it fetched. A failed request ends in the error line instead of leaving the
// coroutine.
QCoro::Task<void> ServiceActivationPage::load(bool refreshProfile) {
  QPointer<ServiceActivationPage> self(this);
  // 1-2.
  const int generation = ++loadGeneration_;
  // Fixed for this request. If the page's language changes while it runs, updateLanguage starts
  // another load, which makes this one out of date.
  const QString language = language_.isEmpty() ? kEnglish : language_;
  // Both are set ahead of the rebuild, so the screen shows the reload at once: the refresh button
  // is disabled, the old error is gone, and a page that has not loaded anything yet shows its
  // spinner.
  loading_ = true;
  error_.reset();
  rebuild();
  std::optional<QString> failure;
  try {
    // 3. The profile first when asked, or when signed in without a current organisation.
    if (refreshProfile || (session_.isSignedIn() && !session_.currentOrgId())) {
      // A counter instead of a flag, since overlapping loads may each be waiting for a profile;
      // handleBillingScopeChanged holds back until the last of them is done.
      ++refreshingProfile_;
      std::exception_ptr profileFailure;
      try {
        co_await session_.loadProfile();
      } catch (...) {
        // Held back so that the counter is lowered on success and failure alike. Afterwards it is
        // thrown again and handled like a failed plans request.
        profileFailure = std::current_exception();
      }
      if (!self) co_return;
      --refreshingProfile_;
      if (profileFailure) std::rethrow_exception(profileFailure);
    }
    // 4.
    ApiRequestOptions options;
    options.headers.set(kAcceptLanguage, language);
    const ApiResponse response = co_await api_.get(kPlansPath, options);
    if (!self) co_return;
    // A reply that is no object is read as an empty one, which means no plans and no active
    // service.
    const Json body = response.data.is_object() ? response.data : Json::object();
    // 5. Self-service plans that are free or ready for checkout, in server order.
    QList<ActivationPlan> plans;
    if (const Json* list = member(body, "plans"); list && list->is_array()) {
      for (const Json& item : *list) {
        if (!item.is_object()) continue;
        ActivationPlan plan = ActivationPlan::fromJson(item);
        if (plan.selfService && isVisibleOnTargetPlatform(plan)) plans.append(std::move(plan));
      }
    }
    // 6.
    const Json* currentValue = member(body, "current");
    const Json current = currentValue ? *currentValue : Json();
    const bool active = hasActiveServiceFromPlans(current);
    const std::optional<QString> activeKey = activeServicePlanKeyFromPlans(current);
    const std::optional<ActiveServiceSubscription> subscription = activeServiceSubscriptionFromPlans(current);
    const Json* labelsValue = member(body, "modelNameLabels");
    const QHash<QString, QString> labels = onboarding::stringMap(labelsValue ? *labelsValue : Json());
    const Json* currentPlan = member(current, "plan");
    // Read straight from the plan, without the active-service test and the trimming that activeKey
    // goes through. Credit-pack mode therefore also applies when a denial reason accompanies that
    // key.
    const Json* currentKey = currentPlan ? member(*currentPlan, "key") : nullptr;
    const bool creditPack = currentKey && currentKey->is_string() && textOf(*currentKey) == QLatin1String("credit_pack_route");
    // 7-9. Only the newest load tells the session, and only while still newest after that.
    if (generation == loadGeneration_) {
      session_.setHasActiveService(active, activeServicePlanNameFromPlans(current));
      // The call to the session may run listeners that delete the page or start a newer load, so
      // both are tested again.
      if (self && generation == loadGeneration_) {
        // 10.
        if (creditPack != creditPackMode_) creditLoaded_ = false;
        // Entering or leaving the mode has just cleared creditLoaded_, so wantedBody shows the
        // spinner until a catalog is in. A reload within the mode keeps the mark, and with it the
        // body on screen.
        creditPackMode_ = creditPack;
        // Set before the reset and the rebuild, because updateCreditPackBody returns early while
        // it is true. Otherwise the emptied catalog would replace the body on screen for the
        // length of the request.
        creditPending_ = creditPack;
        resetCreditPackCatalog();
        rebuild();
        // 11. The credit-pack catalog first, then the plans.
        bool newest = true;
        if (creditPackMode_) {
          CreditCatalog catalog = co_await loadWebCreditCatalog(api_);
          if (!self) co_return;
          // Tested once more after the catalog request. A load overtaken during that wait drops
          // its catalog and its plans alike, so the two cannot come from different loads.
          newest = generation == loadGeneration_;
          if (newest) {
            applyCreditCatalog(std::move(catalog));
            creditLoaded_ = true;
            creditPending_ = false;
          }
        }
        if (newest) {
          plans_ = std::move(plans);
          activePlanKey_ = activeKey;
          subscription_ = subscription;
          modelNameLabels_ = labels;
          // loading_ is still true, so a reload fills in the new tiles but keeps the kind of body.
          // A switch from plans to the empty state, say, comes with the last rebuild below.
          rebuild();
        }
      }
    }
  } catch (const ApiRequestException& error) {
    // Kept aside for now, as the message may be shown only if this load is still the newest.
    failure = error.message();
  } catch (const std::exception&) {
    // Ends the load like any failure, with no message.
  }
  if (!self) co_return;
  // 12.
  if (generation == loadGeneration_) {
    // When the plans request fails, plans_ still holds the earlier answer, so the tiles stay on
    // screen below the error line.
    if (failure) error_ = failure;
    loading_ = false;
    // Set after a failure too, so a retry keeps the body it finds and does not go back to the
    // full-page spinner.
    loaded_ = true;
    creditPending_ = false;
    rebuild();
  }
  // An overtaken load is counted and signalled as well, so loadEnded says that one load is over,
  // not that its data was used.
  ++loadsEnded_;
  emit loadEnded();
}

void ServiceActivationPage::submit(PlanAction action, const ActivationPlan& plan) {
  // The key names the button that turns busy: "pro" for the free activation, "pro:true" for the
  // checkout. PlanTile compares with the same two forms, so both places have to change together.
  const QString key = action == PlanAction::activateFree ? plan.key : plan.key + kCheckoutSuffix;
  // The plan is copied into the closure, as plans_ may be replaced while the action runs.
  submitAction(key, [this, action, plan] {
    return action == PlanAction::activateFree ? activateFree(plan) : openPaidCheckout(plan);
  });
}

void ServiceActivationPage::submitAction(QString key, std::function<QCoro::Task<void>()> action) {
  launch(withSubmission(std::move(key), std::move(action)), kTag);
}

// Wraps one action in the page's busy state. An ApiRequestException ends in the error dialog; any
// other exception is passed on to the caller, but only after the buttons have been freed.
QCoro::Task<void> ServiceActivationPage::withSubmission(QString key, std::function<QCoro::Task<void>()> action) {
  // One action at a time across every button of the page.
  if (!submittingKey_.isEmpty()) co_return;
  QPointer<ServiceActivationPage> self(this);
  // No wait lies between the test above and this line, so two quick presses cannot both get
  // through.
  submittingKey_ = key;
  error_.reset();
  rebuild();
  std::optional<QString> failure;
  std::exception_ptr other;
  try {
    co_await action();
  } catch (const ApiRequestException& error) {
    failure = error.message();
  } catch (...) {
    other = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    // Freed before the dialog is shown, so the button behind it no longer spins while the message
    // is read.
    submittingKey_.clear();
    rebuild();
    co_await showSubscriptionError(*failure);
    if (!self) co_return;
  }
  submittingKey_.clear();
  rebuild();
  if (other) std::rethrow_exception(other);
}

QCoro::Task<void> ServiceActivationPage::showSubscriptionError(QString message) {
  // Without a navigator above the page no dialog is shown and the coroutine ends at once.
  if (!Navigator::maybeOf(this)) co_return;
  const AppStrings* s = &strings(this);
  // The builder holds the strings and its own copy of the message but not the page, so it does not
  // depend on the page when it runs.
  AppDialogBuilder builder = [s, message](QWidget* parent) -> QWidget* {
    const DrevikAppTheme& theme = themeOf(parent);
    const auto& dialog = theme.components.dialog;
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("service-activation-error-dialog"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(dialog.insetPadding);
    column->setSpacing(16);
    column->addWidget(styledLabel(pickText(*s, u"Subscription failed", u"订阅失败"), dialog.title,
                                  theme.colors.onSurface, "title"));
    auto* body = styledLabel(message, dialog.content, theme.colors.onSurface, "message");
    body->setWordWrap(true);
    column->addWidget(body);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* ok = new QPushButton(pickText(*s, u"OK", u"确定"), box);
    ok->setObjectName(QStringLiteral("service-activation-error-dialog-ok"));
    setButtonVariant(ok, ButtonVariant::text);
    QObject::connect(ok, &QPushButton::clicked, box, [box] {
      // Looked up at the press, starting from the dialog's own box, so no navigator pointer has to
      // be kept.
      if (Navigator* navigator = Navigator::maybeOf(box)) navigator->pop();
    });
    row->addWidget(ok);
    column->addLayout(row);
    return box;
  };
  co_await showAppDialog(this, std::move(builder));
}

// The plan is taken by value, so it lives in the coroutine's own frame and stays good across the
// waits whatever happens to plans_.
QCoro::Task<void> ServiceActivationPage::activateFree(ActivationPlan plan) {
  Json body = Json::object();
  body["plan"] = plan.key.toStdString();
  body["onboarding"] = true;
  body["autoRenew"] = false;
  QPointer<ServiceActivationPage> self(this);
  // An exception here leaves the session untouched and goes to withSubmission.
  co_await api_.post(kPlansPath, std::move(body));
  if (!self) co_return;
  // Set ahead of the profile and plans requests, so the session already counts as active while
  // they run; load() sets it again from the server's answer.
  session_.setHasActiveService(true);
  // This and the reload below are awaited inside the submission. submittingKey_ therefore stays
  // set, and the button busy, until the new plans have been read.
  co_await session_.loadProfile();
  // The plans again, as on a return to the app, so the tile shows the plan as the current one
  // and cannot be activated a second time.
  if (self) co_await self->load();
}

QCoro::Task<void> ServiceActivationPage::openPaidCheckout(ActivationPlan plan) {
  QPointer<ServiceActivationPage> self(this);
  // Fetched before the wait, so the errors below can be thrown without touching the page, which
  // may be gone by then.
  const AppStrings* s = &strings(this);
  Json body = Json::object();
  body["plan"] = plan.key.toStdString();
  const ApiResponse reply = co_await api_.post(kCheckoutPath, std::move(body));
  QUrl url;
  if (const Json* value = member(reply.data, "url"); value && value->is_string()) {
    // Strict mode turns malformed text into an invalid URL, where the default mode would try to
    // correct it.
    url = QUrl(textOf(*value), QUrl::StrictMode);
  }
  // Only an absolute https address with a host is opened; an http one, a relative path and a
  // missing value all end in checkoutUrlMissing. The exact comparison is enough because QUrl keeps
  // the scheme in lower case.
  if (url.isValid() && url.scheme() == kHttps && !url.host().isEmpty()) {
    // If the page was closed during the wait, no browser window opens and no error is raised.
    if (!self) co_return;
    // The result arrives with the reload on the return to the app.
    if (openCheckout(url)) co_return;
    // Thrown, not shown here, so that withSubmission frees the buttons first and then opens its
    // dialog.
    throw ApiRequestException(s->checkoutOpenFailed);
  }
  throw ApiRequestException(s->checkoutUrlMissing);
}

bool ServiceActivationPage::openInBrowser(const QUrl& url) {
  // A page without a launcher reports a failed opening, so callers take the same error path as for
  // a browser that did not start.
  if (!options_.urlLauncher) return false;
  return options_.urlLauncher->openExternal(url);
}

void ServiceActivationPage::openWebBilling() {
  // A reference that starts with a slash replaces the base's whole path: a base path of /v1
  // becomes /billing, not /v1/billing.
  const QUrl page = api_.baseUrl().resolved(QUrl(QStringLiteral("/billing")));
  if (!openInBrowser(page)) showSubscriptionManagementError();
}

void ServiceActivationPage::openGooglePlaySubscriptionManagement(const ActivationPlan& plan) {
  const std::optional<MobileBillingProductRoute> route =
      plan.googlePlayRouteForPackage(api_.config().googlePlayPackageName());
  // The route supplies the product id for the query, so without an active route for this package
  // and period there is nothing to link to.
  if (!route) {
    showSubscriptionManagementError();
    return;
  }
  QUrl url;
  url.setScheme(kHttps);
  url.setHost(options_.playStoreHost);
  url.setPath(QStringLiteral("/store/account/subscriptions"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("sku"), route->productId);
  query.addQueryItem(QStringLiteral("package"), api_.config().googlePlayPackageName());
  url.setQuery(query);
  bool opened = false;
  // A launcher that throws is treated like one that answers false, and the user gets the same
  // toast.
  try {
    opened = openInBrowser(url);
  } catch (const std::exception&) {
    opened = false;
  }
  if (!opened) showSubscriptionManagementError();
}

void ServiceActivationPage::showSubscriptionManagementError() {
  AppToast::show(this,
                 pickText(this, u"Could not open Google Play subscription management. Please try again.",
                          u"无法打开 Google Play 订阅管理，请稍后重试。"),
                 AppToastTone::error);
}

// --- screen -----------------------------------------------------------------------------------

ServiceActivationPage::BodyKind ServiceActivationPage::wantedBody() const {
  // Credit-pack mode decides before the plans are looked at. It shows the spinner only until its
  // first catalog is in; later reloads keep the catalog on screen.
  if (creditPackMode_) return loading_ && !creditLoaded_ ? BodyKind::loading : BodyKind::creditPack;
  // The full-page spinner only until something has been loaded.
  if (loading_ && !loaded_) return BodyKind::loading;
  // A reload keeps the plans (or the empty state) it finds until it ends.
  if (loading_ && (bodyKind_ == BodyKind::plans || bodyKind_ == BodyKind::empty)) return bodyKind_;
  // Empty means that no error is set and there is nothing to show. An error needs the plans body
  // even without tiles, because that body holds the error line, and a Stripe subscription needs it
  // for the management button.
  if (!error_ && plans_.isEmpty() && !hasStripeSubscription()) return BodyKind::empty;
  return BodyKind::plans;
}

// Brings the whole screen in line with the members, so it is called after each change of state.
// The body is replaced when its kind changes; otherwise the matching update function adjusts it.
void ServiceActivationPage::rebuild() {
  const AppStrings& s = strings(this);
  appBar_->setTitle(creditPackMode_ ? pickText(s, u"Credit subscriptions", u"积分订阅") : s.activateService);
  refreshButton_->setToolTip(s.refresh);
  refreshButton_->setAccessibleName(s.refresh);
  // Disabled during a load and during a submission, so a press here cannot start a reload on top
  // of either.
  refreshButton_->setEnabled(!loading_ && submittingKey_.isEmpty());
  const BodyKind kind = wantedBody();
  // The test of content_ covers the first call, when no body has been made yet.
  if (kind != bodyKind_ || !content_) showBody(kind);
  switch (bodyKind_) {
    case BodyKind::empty:
      updateEmptyBody();
      break;
    case BodyKind::plans:
      updatePlansBody();
      break;
    case BodyKind::creditPack:
      updateCreditPackBody();
      break;
    case BodyKind::none:
    case BodyKind::loading:
      break;
  }
}

// Replaces the body widget and records its kind. For the empty and plans bodies only the frame is
// made here; rebuild() fills them right afterwards.
void ServiceActivationPage::showBody(BodyKind kind) {
  // Detached at once so the page shows (and finds) only the new body; deleted later in case
  // the old one is in the middle of handling the press that caused the change.
  discard(content_);
  content_ = nullptr;
  bodyKind_ = kind;
  switch (kind) {
    case BodyKind::none:
      // content_ stays null, so this case must leave before the widget is added to the layout
      // below.
      return;
    case BodyKind::loading: {
      auto* box = new QWidget;
      box->setObjectName(QStringLiteral("service-activation-loading"));
      auto* layout = new QVBoxLayout(box);
      layout->addWidget(new ProgressSpinner(36, box), 0, Qt::AlignCenter);
      content_ = box;
      break;
    }
    case BodyKind::empty:
      content_ = makeEmptyBody();
      break;
    case BodyKind::plans:
      content_ = makePlansBody();
      break;
    case BodyKind::creditPack:
      content_ = buildCreditPackBody();
      // Recorded with the new body, so the updateCreditPackBody call that follows in rebuild()
      // finds an equal signature and does not build the body twice.
      creditSignature_ = creditPackSignature();
      break;
  }
  hostLayout_->addWidget(content_);
  content_->show();
}

// Makes the structure and the object names only. Texts, icon and colours come from
// updateEmptyBody, so a change of language or theme needs no new widgets.
QWidget* ServiceActivationPage::makeEmptyBody() {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("service-activation-empty"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(24, 24, 24, 24);
  column->addStretch(1);
  auto* mark = new QLabel;
  mark->setFixedSize(48, 48);
  mark->setAccessibleName(QString());
  mark->setAttribute(Qt::WA_TransparentForMouseEvents);
  column->addWidget(mark, 0, Qt::AlignHCenter);
  column->addSpacing(12);
  auto* title = new QLabel;
  title->setTextFormat(Qt::PlainText);
  title->setObjectName(QStringLiteral("title"));
  column->addWidget(title, 0, Qt::AlignHCenter);
  column->addSpacing(16);
  auto* retry = new QPushButton;
  retry->setObjectName(QStringLiteral("service-activation-empty-retry"));
  setButtonVariant(retry, ButtonVariant::outlined);
  // Called without true, so a retry reads the profile only when the user is signed in and has no
  // current organisation.
  connect(retry, &QPushButton::clicked, this, [this] { launch(load(), kTag); });
  column->addWidget(retry, 0, Qt::AlignHCenter);
  column->addStretch(1);
  scroll->setWidget(box);
  // Borrowed pointers into this body, good as long as it is content_. rebuild() calls
  // updateEmptyBody only while the body is of this kind.
  emptyMark_ = mark;
  emptyTitle_ = title;
  emptyRetry_ = retry;
  return scroll;
}

void ServiceActivationPage::updateEmptyBody() {
  const DrevikAppTheme& theme = themeOf(this);
  const AppStrings& s = strings(this);
  setGlyph(emptyMark_, kInventoryGlyph, mutedColor(theme.colors), 48);
  emptyTitle_->setText(pickText(s, u"No plans available", u"暂无套餐"));
  restyle(emptyTitle_, theme.text.titleMedium, theme.colors.onSurface);
  emptyRetry_->setIcon(AppIcon::icon(kRefreshGlyph));
  emptyRetry_->setText(s.retry);
  emptyRetry_->setEnabled(!loading_);
}

// Makes an error line, a Stripe management button and an empty column for the tiles. The first two
// are always present and are shown or hidden by updatePlansBody, which also fills the column
// through tiles_.
QWidget* ServiceActivationPage::makePlansBody() {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("service-activation-plans"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(24, 16, 24, 24);
  column->setSpacing(0);
  // The error line, 12 px above what follows.
  auto* errorBox = new QWidget;
  auto* errorColumn = new QVBoxLayout(errorBox);
  errorColumn->setContentsMargins(0, 0, 0, 12);
  auto* error = new QLabel;
  error->setTextFormat(Qt::PlainText);
  error->setObjectName(QStringLiteral("service-activation-error"));
  error->setWordWrap(true);
  errorColumn->addWidget(error);
  column->addWidget(errorBox);
  // The web management of a Stripe subscription, 16 px above the tiles.
  auto* stripeBox = new QWidget;
  auto* stripeColumn = new QVBoxLayout(stripeBox);
  stripeColumn->setContentsMargins(0, 0, 0, 16);
  auto* manage = new QPushButton;
  manage->setObjectName(QStringLiteral("service-activation-manage-stripe"));
  setButtonVariant(manage, ButtonVariant::outlined);
  connect(manage, &QPushButton::clicked, this, [this] { openWebBilling(); });
  stripeColumn->addWidget(manage, 0, Qt::AlignLeft);
  column->addWidget(stripeBox);
  auto* tileColumn = new QVBoxLayout;
  tileColumn->setContentsMargins(0, 0, 0, 0);
  tileColumn->setSpacing(16);
  column->addLayout(tileColumn);
  column->addStretch(1);
  scroll->setWidget(box);
  errorBox_ = errorBox;
  errorLabel_ = error;
  stripeBox_ = stripeBox;
  manageStripe_ = manage;
  tiles_ = new KeyedRows(tileColumn, 0, box);
  return scroll;
}

void ServiceActivationPage::updatePlansBody() {
  const DrevikAppTheme& theme = themeOf(this);
  const AppStrings& s = strings(this);
  errorLabel_->setText(error_.value_or(QString()));
  restyle(errorLabel_, theme.text.bodyMedium, theme.colors.error);
  // The box is hidden, not just the label, so its 12 px bottom margin goes too; the same holds for
  // the Stripe box and its 16 px.
  errorBox_->setVisible(error_.has_value());
  manageStripe_->setText(pickText(s, u"Manage Stripe subscription on the web", u"前往网页管理 Stripe 订阅"));
  stripeBox_->setVisible(hasStripeSubscription());

  QStringList keys;
  QHash<QString, const ActivationPlan*> byKey;
  for (const ActivationPlan& plan : plans_) {
    // A key the reply repeats shows once.
    if (byKey.contains(plan.key)) continue;
    // Points into plans_, which is not changed in this function; the map must not be kept beyond
    // it.
    byKey.insert(plan.key, &plan);
    keys.append(plan.key);
  }
  QPointer<ServiceActivationPage> self(this);
  // The buttons act on the plan of that key as it is when pressed.
  const auto onPlan = [self](const QString& key, std::function<void(ServiceActivationPage*, const ActivationPlan&)> act) {
    // The closure holds the key, not the plan. If a reload has changed the plan since the button
    // was made, the press uses the new data; if the plan is no longer listed, the press does
    // nothing.
    return [self, key, act] {
      if (!self) return;
      for (const ActivationPlan& plan : self->plans_) {
        if (plan.key == key) {
          // Copied because the action rebuilds the page and may lead to a reload that replaces
          // plans_, which would leave a reference into the list dangling.
          const ActivationPlan chosen = plan;
          act(self, chosen);
          return;
        }
      }
    };
  };
  bool allUpdated = true;
  tiles_->sync(
      keys, [](const QString& key) -> QWidget* { return new PlanTile(key); },
      [&](QWidget* row, const QString& key) {
        // `keys` and `byKey` were filled together, so the lookup of a listed key cannot give null.
        const ActivationPlan& plan = *byKey.value(key);
        PlanTileInputs in;
        in.plan = &plan;
        // Without an active key no tile is current. Only the current tile is given the
        // subscription, so renewal details can appear on that badge alone.
        in.isCurrent = activePlanKey_ && plan.key == *activePlanKey_;
        if (in.isCurrent) in.subscription = subscription_;
        in.modelNameLabels = &modelNameLabels_;
        in.usesDesktopStripe = true;
        in.hasStripeSubscription = hasStripeSubscription();
        in.submittingKey = submittingKey_;
        in.onActivateFree = onPlan(key, [](ServiceActivationPage* page, const ActivationPlan& p) {
          page->submit(PlanAction::activateFree, p);
        });
        in.onCheckout = onPlan(key, [](ServiceActivationPage* page, const ActivationPlan& p) {
          page->submit(PlanAction::paidCheckout, p);
        });
        // The route is not used: the desktop checks out in the browser.
        const std::function<void()> checkout = in.onCheckout;
        in.onMobileRoute = [checkout](const MobileBillingProductRoute&) { checkout(); };
        in.onManageGooglePlay = onPlan(key, [](ServiceActivationPage* page, const ActivationPlan& p) {
          page->openGooglePlaySubscriptionManagement(p);
        });
        // One refusal does not stop the others from being updated; it only asks for the recheck
        // after the loop.
        if (!static_cast<PlanTile*>(row)->update(in, s, theme)) allUpdated = false;
      });
  if (!allUpdated) heldRecheck_->start();
}

// Joins the state that the credit-pack body is built from into one text; while it stays equal, the
// body on screen is kept. A further value used by that body has to be added here, or a change to
// it alone would not show.
QString ServiceActivationPage::creditPackSignature() const {
  const auto number = [](const std::optional<double>& value) {
    // Seventeen significant digits tell any two different doubles apart, so even the smallest
    // change of a price alters the text. A missing value is "-".
    return value ? QString::number(*value, 'g', 17) : QStringLiteral("-");
  };
  QStringList parts;
  // An error gets a "!" in front, so one whose message is just "-" still differs from having no
  // error.
  parts << QString::number(themeSwitches_) << (strings(this).isChinese() ? QStringLiteral("zh") : kEnglish)
        << (error_ ? QStringLiteral("!") + *error_ : QStringLiteral("-"))
        << (creditSubscription_ ? QString::fromStdString(creditSubscription_->dump()) : QStringLiteral("-"))
        << QString::number(int(canManageCredits_)) << QString::number(int(storeCreditOffers_)) << currentOrgRole()
        << submittingKey_;
  for (const CreditOffer& offer : creditOffers_) {
    parts << offer.id << offer.storeProductId.value_or(QStringLiteral("-"))
          << offer.storeBasePlanId.value_or(QStringLiteral("-")) << QString::number(offer.creditsPerPeriod)
          << number(offer.upgradeChargeUsd) << QString::fromStdString(offer.upgradeCredits.dump())
          << QString::number(int(offer.enabled)) << number(offer.amountUsd) << number(offer.bonusPct)
          << number(offer.singleBonusPct) << offer.priceLabel.value_or(QStringLiteral("-"));
  }
  // The separator is a control character not found in ordinary text, so neighbouring parts do not
  // run together: "a", "bc" and "ab", "c" stay different.
  return parts.join(QChar(0x1f));
}

void ServiceActivationPage::updateCreditPackBody() {
  // Between a reload dropping the catalog and reading the new one the old one stays.
  if (creditPending_) return;
  const QString signature = creditPackSignature();
  if (signature == creditSignature_ && content_) return;
  // The body is made anew; it keeps the scroll position and the focused control of the old.
  auto* oldScroll = qobject_cast<QScrollArea*>(content_.data());
  // Position and focus are read while the old body is still in place, since discard hides and
  // detaches it.
  const int scrolled = oldScroll ? oldScroll->verticalScrollBar()->value() : 0;
  QString focusName;
  if (QWidget* focus = QApplication::focusWidget(); focus && content_ && content_->isAncestorOf(focus)) {
    // Remembered by object name, because the widget itself is about to go. A focused control
    // without a name is not restored.
    focusName = focus->objectName();
  }
  discard(content_);
  content_ = buildCreditPackBody();
  creditSignature_ = signature;
  hostLayout_->addWidget(content_);
  content_->show();
  if (!focusName.isEmpty()) {
    // The counterpart may be missing, as when an offer is no longer listed, or disabled during a
    // submission; the focus is then not set.
    if (QWidget* again = content_->findChild<QWidget*>(focusName); again && again->isEnabled()) {
      again->setFocus(Qt::OtherFocusReason);
    }
  }
  if (auto* scroll = qobject_cast<QScrollArea*>(content_.data()); scroll && scrolled > 0) {
    QPointer<QScrollArea> area(scroll);
    // Lays the new body out now so that its scroll bar has a range. setValue limits its argument
    // to that range, so with a range still at 0 the position would be lost.
    hostLayout_->activate();
    scroll->verticalScrollBar()->setValue(scrolled);
    // Once laid out, in case the range was not known yet.
    QTimer::singleShot(0, scroll, [area, scrolled] {
      if (area) area->verticalScrollBar()->setValue(scrolled);
    });
  }
}

}  // namespace vorlix
