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

namespace {

// Painted rather than styled: long lists build many chips, and a style sheet per label is slow.
class Chip : public QLabel {
 public:
  Chip(QColor fill, QColor border) : fill_(std::move(fill)), border_(std::move(border)) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(QPen(border_, 1));
      painter.setBrush(fill_);
      painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
    QLabel::paintEvent(event);
  }

 private:
  QColor fill_;
  QColor border_;
};

}  // namespace

QLabel* statusChip(const QString& label, const DrevikAppTheme& theme) {
  auto* chip = new Chip(theme.colors.surfaceContainer, theme.colors.outlineVariant);
  chip->setObjectName(QStringLiteral("billing-chip"));
  chip->setText(label);
  chip->setFont(theme.text.labelSmall.font());
  labels::setTextColor(chip, theme.colors.onSurface);
  chip->setWordWrap(false);
  chip->setContentsMargins(9, 4, 9, 4);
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
