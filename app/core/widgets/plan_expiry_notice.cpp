/*
 * Draws a banner that tells the user the plan has expired and offers a button to renew it. The
 * constructor builds the widgets as a row, then setOnRenew() stores the callback and retranslate()
 * fills in the texts, both of which need the widgets to exist. Resizes and font changes go through
 * arrange(), which asks stacksAt() whether the button belongs beside or under the texts; language
 * changes go through retranslate().
 */
#include "app/core/widgets/plan_expiry_notice.h"

#include <QAccessible>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

#include "app/core/theme/app_icon.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"

namespace vorlix {
namespace {

constexpr char32_t kExpiryGlyph = 0xE250;
constexpr int kNarrowWidth = 360;

}  // namespace

PlanExpiryNotice::PlanExpiryNotice(std::function<void()> onRenew, QWidget* parent)
    : QFrame(parent) {
  setObjectName(QStringLiteral("plan-expiry-notice"));
  const DrevikAppTheme& theme = themeOf(this);
  setFrameShape(QFrame::NoFrame);
  setAttribute(Qt::WA_StyledBackground);
  setThemeSurface(this, ThemeSurface::card);
  // The selector names this object, so the border does not spread to the labels inside, which are
  // QFrames too.
  setStyleSheet(QStringLiteral("#plan-expiry-notice { border: 1px solid %1; border-radius: 8px; }")
                    .arg(theme.colors.outlineVariant.name(QColor::HexArgb)));

  content_ = new QWidget(this);
  auto* contentRow = new QHBoxLayout(content_);
  contentRow->setContentsMargins(0, 0, 0, 0);
  contentRow->setSpacing(12);
  auto* icon = new QLabel(content_);
  icon->setObjectName(QStringLiteral("plan-expiry-icon"));
  icon->setFixedSize(32, 32);
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(AppIcon::icon(kExpiryGlyph, theme.colors.onErrorContainer).pixmap(18, 18));
  icon->setStyleSheet(QStringLiteral("background: %1; border-radius: 6px;")
                          .arg(theme.colors.errorContainer.name(QColor::HexArgb)));
  contentRow->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_ = new QLabel(content_);
  title_->setFont(theme.text.titleSmall.font(font()));
  title_->setWordWrap(true);
  subtitle_ = new QLabel(content_);
  subtitle_->setFont(theme.text.bodySmall.font(font()));
  subtitle_->setWordWrap(true);
  QPalette muted = subtitle_->palette();
  muted.setColor(QPalette::WindowText, theme.colors.onSurfaceVariant);
  subtitle_->setPalette(muted);
  texts->addWidget(title_);
  texts->addWidget(subtitle_);
  contentRow->addLayout(texts, 1);

  renew_ = new QPushButton(this);
  renew_->setObjectName(QStringLiteral("plan-expiry-renew"));
  setButtonVariant(renew_, ButtonVariant::text);
  renew_->setMinimumSize(48, 48);
  connect(renew_, &QPushButton::clicked, this, [this] {
    // The click looks the callback up at that moment, so a later setOnRenew() takes effect without
    // a new connection.
    if (onRenew_) onRenew_();
  });

  layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
  layout_->setContentsMargins(12, 8, 8, 8);
  layout_->setSpacing(8);
  layout_->addWidget(content_, 1);
  layout_->addWidget(renew_, 0, Qt::AlignVCenter);

  setOnRenew(std::move(onRenew));
  retranslate();
}

void PlanExpiryNotice::setOnRenew(std::function<void()> onRenew) {
  onRenew_ = std::move(onRenew);
  // An empty std::function converts to false, so the button is greyed out while there is nothing
  // to call.
  renew_->setEnabled(static_cast<bool>(onRenew_));
}

bool PlanExpiryNotice::stacksAt(int width, qreal textScale) {
  // 14 px scaled beyond 21 means a scale above 1.5, and both conditions must hold. At width 359 a
  // scale of 1.6 gives 22.4 and stacks; a scale of exactly 1.5 gives 21 and keeps the row.
  return width < kNarrowWidth && 14 * textScale > 21;
}

qreal PlanExpiryNotice::textScale() const {
  // The user's text size against the theme's body size.
  return QFontInfo(font()).pixelSize() / themeOf(this).text.bodyMedium.size;
}

void PlanExpiryNotice::arrange() {
  const bool stack = stacksAt(width(), textScale());
  // Nothing is touched while the arrangement holds, so a plain resize does not re-add the widgets.
  // stacked_ starts as false, which matches the row built in the constructor.
  if (stack == stacked_) return;
  stacked_ = stack;
  // Stretch and alignment belong to the layout item, so both widgets are taken out and added again
  // with new ones; removeWidget() leaves them children of the notice.
  layout_->removeWidget(content_);
  layout_->removeWidget(renew_);
  if (stack) {
    layout_->setDirection(QBoxLayout::TopToBottom);
    layout_->addWidget(content_);
    layout_->addWidget(renew_, 0, Qt::AlignRight);
  } else {
    layout_->setDirection(QBoxLayout::LeftToRight);
    layout_->addWidget(content_, 1);
    layout_->addWidget(renew_, 0, Qt::AlignVCenter);
  }
}

void PlanExpiryNotice::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  arrange();
}

void PlanExpiryNotice::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  // A live region: assistive technology announces the notice when it appears.
  QAccessibleEvent alert(this, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

void PlanExpiryNotice::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
  if (event->type() == QEvent::FontChange) arrange();
}

void PlanExpiryNotice::retranslate() {
  const AppStrings& table = strings(this);
  title_->setText(pickText(table, u"Plan expired", u"套餐已过期"));
  subtitle_->setText(pickText(table, u"History available", u"历史记录仍可查看"));
  renew_->setText(pickText(table, u"Renew", u"续订"));
  renew_->setToolTip(pickText(table, u"Renew plan", u"续订套餐"));
  // Built from the labels, so it has to come after their texts are set.
  setAccessibleName(title_->text() + QStringLiteral(". ") + subtitle_->text());
}

}  // namespace vorlix
