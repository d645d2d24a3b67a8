#include "app/core/theme/tech_chrome.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/theme/app_icon.h"
#include "app/core/theme/theme_controller.h"

namespace vorlix {
namespace {

void setSingleChild(QWidget* host, QPointer<QWidget>& slot, QWidget* child) {
  if (slot == child) return;
  if (slot) {
    host->layout()->removeWidget(slot);
    slot->deleteLater();
  }
  slot = child;
  if (child) host->layout()->addWidget(child);
}

QVBoxLayout* bareLayout(QWidget* host) {
  auto* layout = new QVBoxLayout(host);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

constexpr int kTagIcon = 14;
constexpr int kTagPaddingH = 8;
constexpr int kTagPaddingV = 4;
constexpr int kTagGap = 6;

}  // namespace

// ---- TechBackground ----

TechBackground::TechBackground(QWidget* child, QWidget* parent) : QWidget(parent) {
  bareLayout(this);
  followTheme(this);
  setChild(child);
}

void TechBackground::setChild(QWidget* child) { setSingleChild(this, child_, child); }

void TechBackground::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), techTokens(this).background);
}

// ---- TechPanel ----

TechPanel::TechPanel(QWidget* child, QMargins padding, QMargins margin,
                     std::optional<int> maxWidth, QWidget* parent)
    : QWidget(parent), padding_(padding), margin_(margin), maxWidth_(maxWidth) {
  bareLayout(this);
  followTheme(this);
  setChild(child);
  applyMetrics();
}

void TechPanel::setChild(QWidget* child) { setSingleChild(this, child_, child); }

void TechPanel::setPadding(QMargins padding) {
  padding_ = padding;
  applyMetrics();
}

void TechPanel::setMargin(QMargins margin) {
  margin_ = margin;
  applyMetrics();
}

void TechPanel::setMaxWidth(std::optional<int> maxWidth) {
  maxWidth_ = maxWidth;
  applyMetrics();
}

void TechPanel::applyMetrics() {
  layout()->setContentsMargins(margin_ + padding_);
  setMaximumWidth(maxWidth_ ? *maxWidth_ + margin_.left() + margin_.right() : QWIDGETSIZE_MAX);
  update();
}

QRect TechPanel::boxRect() const { return rect().marginsRemoved(margin_); }

void TechPanel::paintEvent(QPaintEvent*) {
  const DrevikTechTokens tokens = techTokens(this);
  const bool dark = themeOf(this).brightness == Brightness::dark;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(boxRect()).adjusted(0.5, 0.5, -0.5, -0.5);

  // A soft shadow: a few widening, fading rings below the box, inside the margin's room.
  QColor shadow = themeOf(this).colors.shadow;
  const qreal strength = dark ? 0.22 : 0.07;
  for (int i = 4; i >= 1; --i) {
    QColor ring = shadow;
    ring.setAlphaF(strength / i);
    QPainterPath path;
    path.addRoundedRect(box.adjusted(-i, -i + 2, i, i + 2), kRadius + i, kRadius + i);
    painter.fillPath(path, ring);
  }

  QPainterPath shape;
  shape.addRoundedRect(box, kRadius, kRadius);
  painter.fillPath(shape, tokens.panel);
  painter.strokePath(shape, QPen(tokens.border, 1));
}

// ---- TechTag ----

TechTag::TechTag(char32_t icon, const QString& label, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), icon_(icon), label_(label), color_(color) {
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  setAccessibleName(label);
  followTheme(this);
}

void TechTag::setLabel(const QString& label) {
  label_ = label;
  setAccessibleName(label);
  updateGeometry();
  update();
}

bool TechTag::isErrorLook() const {
  if (!color_) return false;
  if (*color_ == themeOf(this).colors.error) return true;
  // The error colour of the other brightness, taken before a switch, still means the error
  // look; it is then drawn in the error colour in force.
  ThemeController* controller = ThemeController::maybeOf(this);
  if (!controller) controller = ThemeController::installed();
  return controller && (*color_ == controller->lightTheme().colors.error ||
                        *color_ == controller->darkTheme().colors.error);
}

QColor TechTag::foregroundColor() const {
  if (isErrorLook()) return themeOf(this).colors.error;
  return themeOf(this).colors.onSurfaceVariant;
}

QColor TechTag::fillColor() const {
  if (isErrorLook()) {
    QColor tint = themeOf(this).colors.error;
    tint.setAlphaF(0.12);
    return tint;
  }
  return techTokens(this).panelRaised;
}

QFont TechTag::labelFont() const {
  QFont f = themeOf(this).text.labelSmall.font(font());
  f.setWeight(QFont::Bold);
  return f;
}

QSize TechTag::sizeHint() const {
  const QFontMetrics metrics(labelFont());
  return {2 * kTagPaddingH + kTagIcon + kTagGap + metrics.horizontalAdvance(label_),
          std::max(kTagIcon, metrics.height()) + 2 * kTagPaddingV};
}

QSize TechTag::minimumSizeHint() const {
  const QSize hint = sizeHint();
  return {2 * kTagPaddingH + kTagIcon, hint.height()};
}

void TechTag::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, 6, 6);
  painter.fillPath(shape, fillColor());
  QColor border = isErrorLook() ? foregroundColor() : techTokens(this).border;
  if (isErrorLook()) border.setAlphaF(0.5);
  painter.strokePath(shape, QPen(border, 1));

  const QColor foreground = foregroundColor();
  const QRectF iconRect(kTagPaddingH, (height() - kTagIcon) / 2.0, kTagIcon, kTagIcon);
  AppIcon::paint(&painter, iconRect, icon_, foreground);
  const QFont f = labelFont();
  painter.setFont(f);
  painter.setPen(foreground);
  const QRectF textRect(iconRect.right() + kTagGap, 0,
                        width() - kTagPaddingH - iconRect.right() - kTagGap, height());
  const QString shown = QFontMetrics(f).elidedText(label_, Qt::ElideRight, int(textRect.width()));
  painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, shown);
  // A cut label shows whole in the tooltip.
  const QString tip = shown == label_ ? QString() : label_;
  if (toolTip() != tip) setToolTip(tip);
}

}  // namespace vorlix
