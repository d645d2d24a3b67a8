/*
 * Draws the notices that take the place of the image studio, one asking for a login and one for
 * access, and a coloured card for a message or an error. The two notices get their callbacks on
 * construction and run them from button clicks. Their texts are set in retranslate alone, which
 * needs the labels and buttons to exist and so runs last in each constructor, then again when the
 * language, the parent or the visibility changes. The message card keeps its text and follows the
 * theme instead: it recolours its label on a palette or style change and picks its background
 * while painting.
 */
#include "app/features/image/image_cards.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"

namespace vorlix {

namespace {

constexpr char32_t kLoginGlyph = 0xE10D;
constexpr char32_t kLockGlyph = 0xE10B;
constexpr char32_t kRetryGlyph = 0xE145;

// Drawn in the primary colour of the theme in force, again on every switch: taken once from a
// widget not yet in the window it was the light theme's, which vanished in dark.
QLabel* largeIcon(QWidget* parent, char32_t glyph) {
  QLabel* icon = labels::glyphLabel(glyph, &ColorRoles::primary, 48);
  icon->setParent(parent);
  icon->setObjectName(QStringLiteral("image-notice-icon"));
  return icon;
}

QLabel* largeTitle(QWidget* parent, const QString& name) {
  auto* title = new QLabel(parent);
  title->setObjectName(name);
  // Fixed to plain text, so that markup characters in a title appear as typed instead of being
  // interpreted by QLabel.
  title->setTextFormat(Qt::PlainText);
  title->setAlignment(Qt::AlignCenter);
  title->setWordWrap(true);
  QFont font = labels::scaledFont(title->font(), 1.4);
  font.setBold(true);
  title->setFont(font);
  return title;
}

}  // namespace

ImageLoginRequired::ImageLoginRequired(std::function<void()> onLogin, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("image-login-required"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  column->addStretch(1);
  column->addWidget(largeIcon(this, kLoginGlyph), 0, Qt::AlignHCenter);
  title_ = largeTitle(this, QStringLiteral("image-login-title"));
  column->addWidget(title_);
  login_ = new QPushButton(this);
  login_->setObjectName(QStringLiteral("image-login-button"));
  login_->setIcon(AppIcon::icon(kLoginGlyph));
  setButtonVariant(login_, ButtonVariant::filled);
  // The callback is moved into the connection and lives as long as it does. An empty one is
  // allowed: the click then does nothing.
  connect(login_, &QPushButton::clicked, this, [onLogin = std::move(onLogin)] {
    if (onLogin) onLogin();
  });
  column->addWidget(login_, 0, Qt::AlignHCenter);
  column->addStretch(1);
  retranslate();
}

void ImageLoginRequired::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

bool ImageLoginRequired::event(QEvent* event) {
  // Made before it had a parent, it read the default language: read it again once placed.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) retranslate();
  return QWidget::event(event);
}

void ImageLoginRequired::retranslate() {
  const AppStrings& s = strings(this);
  title_->setText(s.loginRequired);
  login_->setText(s.loginLabel);
}

ImageAccessRequired::ImageAccessRequired(bool showRetry, std::function<void()> onRetry,
                                         std::function<void()> onOpenPlans, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("image-access-required"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);
  column->addStretch(1);
  column->addWidget(largeIcon(this, kLockGlyph), 0, Qt::AlignHCenter);
  title_ = largeTitle(this, QStringLiteral("image-access-title"));
  column->addWidget(title_);
  body_ = new QLabel(this);
  body_->setObjectName(QStringLiteral("image-access-message"));
  body_->setTextFormat(Qt::PlainText);
  body_->setAlignment(Qt::AlignCenter);
  body_->setWordWrap(true);
  column->addWidget(body_);
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addStretch(1);
  // Without showRetry no button is made, which is why retranslate tests retry_ before it sets the
  // text.
  if (showRetry) {
    retry_ = new QPushButton(this);
    retry_->setObjectName(QStringLiteral("image-access-retry"));
    retry_->setIcon(AppIcon::icon(kRetryGlyph));
    setButtonVariant(retry_, ButtonVariant::outlined);
    connect(retry_, &QPushButton::clicked, this, [onRetry = std::move(onRetry)] {
      if (onRetry) onRetry();
    });
    row->addWidget(retry_);
  }
  plans_ = new QPushButton(this);
  plans_->setObjectName(QStringLiteral("image-access-manage-plan"));
  setButtonVariant(plans_, ButtonVariant::filled);
  connect(plans_, &QPushButton::clicked, this, [onOpenPlans = std::move(onOpenPlans)] {
    if (onOpenPlans) onOpenPlans();
  });
  row->addWidget(plans_);
  row->addStretch(1);
  column->addLayout(row);
  column->addStretch(1);
  retranslate();
}

void ImageAccessRequired::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslate();
}

bool ImageAccessRequired::event(QEvent* event) {
  // Made before it had a parent, it read the default language: read it again once placed.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) retranslate();
  return QWidget::event(event);
}

// Turns the notice from "not enabled" into "could not check". The message is kept, so later
// language changes leave it in place, untranslated, under a translated title. An empty message
// still counts as a failure and leaves the body blank.
void ImageAccessRequired::setFailure(const QString& message) {
  failure_ = message;
  retranslate();
}

void ImageAccessRequired::retranslate() {
  const AppStrings& s = strings(this);
  // The title for a plan without the studio is set first and replaced below when a failure is
  // known.
  title_->setText(pickText(s, u"Image Studio is not enabled for this organization", u"当前组织未开通图片工作室"));
  // A failure to read the plan is not a plan without the studio: its own text says what went wrong.
  if (failure_) {
    title_->setText(pickText(s, u"Could not check Image Studio access", u"无法确认图片工作室权限"));
    body_->setText(*failure_);
  } else {
    body_->setText(pickText(s, u"Switch to an entitled paid organization or review the current plan.",
                            u"请切换到已开通该功能的付费组织，或前往套餐页面查看权限。"));
  }
  if (retry_) retry_->setText(s.retry);
  plans_->setText(s.managePlan);
}

ImageMessageCard::ImageMessageCard(QString message, bool isError, QWidget* parent)
    : QWidget(parent), isError_(isError) {
  setObjectName(QStringLiteral("image-message-card"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 12, 14, 12);
  label_ = new QLabel(std::move(message), this);
  label_->setObjectName(QStringLiteral("image-message-text"));
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  layout->addWidget(label_);
  applyColors();
}

// Prefers the container colour and falls back to the stronger role when the theme defines none.
// foreground tests the same colour for validity, so the two always come from one pair:
// errorContainer with onErrorContainer, or error with onError. A change to one test needs the same
// change in the other.
QColor ImageMessageCard::background() const {
  const ColorRoles& c = themeOf(this).colors;
  if (isError_) return c.errorContainer.isValid() ? c.errorContainer : c.error;
  return c.secondaryContainer.isValid() ? c.secondaryContainer : c.secondary;
}

QColor ImageMessageCard::foreground() const {
  const ColorRoles& c = themeOf(this).colors;
  if (isError_) return c.errorContainer.isValid() ? c.onErrorContainer : c.onError;
  return c.secondaryContainer.isValid() ? c.onSecondaryContainer : c.onSecondary;
}

// Sets the text colour on the label's own palette, not the card's. The card therefore gets no
// PaletteChange from it, and changeEvent can call this without setting itself off again.
void ImageMessageCard::applyColors() {
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, foreground());
  label_->setPalette(palette);
}

// The colour is looked up on each paint, so the background has no stored copy that could lag
// behind the theme; only the label's palette needs refreshing by hand.
void ImageMessageCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(background());
  painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

void ImageMessageCard::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The base class has handled the event by now, so the label is recoloured after the card has
  // taken on the new palette or style.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) applyColors();
}

}  // namespace vorlix
