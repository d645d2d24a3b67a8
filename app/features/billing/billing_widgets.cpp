#include "app/features/billing/billing_widgets.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/core/theme/drevik_app_theme.h"
#include "app/core/widgets/styled_labels.h"

namespace vorlix::billing_ui {

Panel::Panel(QColor fill, QColor border, int radius) : fill_(std::move(fill)), border_(std::move(border)), radius_(radius) {}

void Panel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(border_.isValid() ? QPen(border_, 1) : QPen(Qt::NoPen));
  painter.setBrush(fill_.isValid() ? QBrush(fill_) : QBrush(Qt::NoBrush));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

QFrame* card(const char* name, const DrevikAppTheme& theme) {
  const ColorRoles& c = theme.colors;
  auto* frame = new Panel(c.surfaceContainerLow.isValid() ? c.surfaceContainerLow : c.surface,
                          c.outlineVariant.isValid() ? c.outlineVariant : c.outline);
  frame->setObjectName(QString::fromLatin1(name));
  return frame;
}

QLabel* statusChip(const QString& label, const DrevikAppTheme& theme) {
  auto* chip = labels::styledLabel(label, theme.text.labelSmall, theme.colors.onSurface, QStringLiteral("billing-chip"));
  chip->setWordWrap(false);
  chip->setContentsMargins(9, 4, 9, 4);
  chip->setStyleSheet(QStringLiteral("QLabel#billing-chip { border: 1px solid %1; border-radius: 10px; background: %2; }")
                          .arg(theme.colors.outlineVariant.name(QColor::HexArgb),
                               theme.colors.surfaceContainer.name(QColor::HexArgb)));
  return chip;
}

QWidget* billingIcon(char32_t glyph, const DrevikAppTheme& theme) {
  auto* tile = new Panel(theme.colors.surfaceContainerHighest.isValid() ? theme.colors.surfaceContainerHighest
                                                                      : theme.colors.surfaceContainer,
                         {}, 10);
  tile->setFixedSize(40, 40);
  auto* layout = new QVBoxLayout(tile);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(labels::glyphLabel(glyph, theme.colors.primary, 18), 0, Qt::AlignCenter);
  return tile;
}

QFrame* divider(const DrevikAppTheme& theme) {
  auto* line = new QFrame;
  line->setObjectName(QStringLiteral("billing-divider"));
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  const QColor color = theme.colors.outlineVariant.isValid() ? theme.colors.outlineVariant : theme.colors.outline;
  palette.setColor(QPalette::Window, color);
  line->setPalette(palette);
  return line;
}

}  // namespace vorlix::billing_ui
