/*
 * Builds the painted pieces of the billing pages: cards, status chips, icon tiles and divider
 * lines. Each factory returns a widget without a parent, so the caller places it in a layout or
 * owns it. Colours are held by the widget and drawn in its paint event, or kept in its palette for
 * the divider. The factories register a callback tied to their widget that hands it new colours
 * when the theme changes.
 */
#include "app/features/billing/billing_widgets.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"

namespace vorlix::billing_ui {

Panel::Panel(QColor fill, QColor border, int radius) : fill_(std::move(fill)), border_(std::move(border)), radius_(radius) {}

void Panel::setColors(QColor fill, QColor border) {
  // A theme switch that leaves both colours as they were costs no repaint.
  if (fill == fill_ && border == border_) return;
  fill_ = std::move(fill);
  border_ = std::move(border);
  update();
}

void Panel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // An invalid colour means that part is not drawn. billingIcon passes an empty border this way to
  // get a tile without an outline.
  painter.setPen(border_.isValid() ? QPen(border_, 1) : QPen(Qt::NoPen));
  painter.setBrush(fill_.isValid() ? QBrush(fill_) : QBrush(Qt::NoBrush));
  // A 1 px pen is centred on the path, so the path moves in by half a pixel. On a 40 px tile it
  // runs from 0.5 to 39.5 and the outline fills pixels 0 and 39 instead of being cut in half at
  // the edge.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

QFrame* card(const char* name, const DrevikAppTheme& theme) {
  // The same two fallbacks serve the first paint and later theme changes. The callback copies
  // them, since it outlives this call.
  const auto fill = [](const ColorRoles& c) { return c.surfaceContainerLow.isValid() ? c.surfaceContainerLow : c.surface; };
  const auto border = [](const ColorRoles& c) { return c.outlineVariant.isValid() ? c.outlineVariant : c.outline; };
  auto* frame = new Panel(fill(theme.colors), border(theme.colors));
  frame->setObjectName(QString::fromLatin1(name));
  onThemeChange(
      frame, [frame, fill, border](const DrevikAppTheme& t) { frame->setColors(fill(t.colors), border(t.colors)); },
      "vorlix.billing.card");
  return frame;
}

namespace {

// Painted rather than styled: long lists build many chips, and a style sheet per label is slow.
class Chip : public QLabel {
 public:
  Chip(QColor fill, QColor border) : fill_(std::move(fill)), border_(std::move(border)) {}
  void setColors(QColor fill, QColor border) {
    fill_ = std::move(fill);
    border_ = std::move(border);
    update();
  }

 protected:
  // The inner block ends the painter before QLabel draws the text with its own: a widget takes one
  // active painter at a time. The pill goes first so that the text lies on top.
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
  // Status texts, org names and plan names: shown as written.
  chip->setTextFormat(Qt::PlainText);
  chip->setText(label);
  chip->setFont(theme.text.labelSmall.font());
  onThemeChange(
      chip, [chip](const DrevikAppTheme& t) { chip->setColors(t.colors.surfaceContainer, t.colors.outlineVariant); },
      "vorlix.billing.chip");
  labels::setTextColor(chip, &ColorRoles::onSurface);
  chip->setWordWrap(false);
  chip->setContentsMargins(9, 4, 9, 4);
  return chip;
}

QWidget* billingIcon(char32_t glyph, const DrevikAppTheme& theme) {
  const auto fill = [](const ColorRoles& c) {
    return c.surfaceContainerHighest.isValid() ? c.surfaceContainerHighest : c.surfaceContainer;
  };
  auto* tile = new Panel(fill(theme.colors), {}, 10);
  onThemeChange(tile, [tile, fill](const DrevikAppTheme& t) { tile->setColors(fill(t.colors), {}); }, "vorlix.billing.icon");
  tile->setFixedSize(40, 40);
  auto* layout = new QVBoxLayout(tile);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(labels::glyphLabel(glyph, &ColorRoles::primary, 18), 0, Qt::AlignCenter);
  return tile;
}

QFrame* divider(const DrevikAppTheme&) {
  auto* line = new QFrame;
  line->setObjectName(QStringLiteral("billing-divider"));
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  // The colour is set in this callback alone, which is why the theme parameter has no name.
  onThemeChange(
      line,
      [line](const DrevikAppTheme& t) {
        QPalette palette = line->palette();
        palette.setColor(QPalette::Window, t.colors.outlineVariant.isValid() ? t.colors.outlineVariant : t.colors.outline);
        line->setPalette(palette);
      },
      "vorlix.billing.divider");
  return line;
}

}  // namespace vorlix::billing_ui
