#include "app/platform/desktop/desktop_section_layout.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/core/theme/app_icon.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"

namespace vorlix {
namespace {

constexpr int kPaddingHorizontal = 12;
constexpr int kIconSize = 18;
constexpr int kIconGap = 10;

// Reports a tab's selected flag to assistive technology.
class AccessibleSectionTab : public QAccessibleWidget {
 public:
  explicit AccessibleSectionTab(QWidget* widget) : QAccessibleWidget(widget, QAccessible::PageTab) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return tab()->label();
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    s.selected = tab()->isSelected();
    return s;
  }

  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name == pressAction() && tab()->isEnabled()) tab()->click();
  }

 private:
  DesktopSectionTab* tab() const { return static_cast<DesktopSectionTab*>(widget()); }
};

QAccessibleInterface* sectionTabFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("vorlix::DesktopSectionTab") && object->isWidgetType()) {
    return new AccessibleSectionTab(static_cast<QWidget*>(object));
  }
  return nullptr;
}

void installAccessibleFactory() {
  static const bool installed = [] {
    QAccessible::installFactory(sectionTabFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace

int desktopSectionTabColumnWidth(int availableWidth) {
  const double width = std::round(availableWidth * 0.32);
  return static_cast<int>(std::clamp(width, 100.0, 168.0));
}

int desktopSectionTabColumnWidth(int availableWidth, int wholeTabWidth) {
  const int base = desktopSectionTabColumnWidth(availableWidth);
  const int cap = std::max(base, availableWidth / 4);
  return std::clamp(wholeTabWidth, base, cap);
}

// ---- DesktopSectionTab ----

DesktopSectionTab::DesktopSectionTab(QString label, bool selected, std::function<void()> onPressed,
                                     std::optional<char32_t> icon, QWidget* parent)
    : QAbstractButton(parent), selected_(selected), icon_(icon) {
  installAccessibleFactory();
  labels::setPlainText(this, label);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setOnPressed(std::move(onPressed));
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (onPressed_) onPressed_();
  });
  followTheme(this);
}

void DesktopSectionTab::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  QAccessible::State changed;
  changed.selected = true;
  QAccessibleStateChangeEvent event(this, changed);
  QAccessible::updateAccessibility(&event);
  update();
}

void DesktopSectionTab::setOnPressed(std::function<void()> onPressed) {
  onPressed_ = std::move(onPressed);
  setEnabled(static_cast<bool>(onPressed_));
}

QSize DesktopSectionTab::sizeHint() const {
  const QFontMetrics metrics(font());
  int width = 2 * kPaddingHorizontal + metrics.horizontalAdvance(label());
  if (icon_) width += kIconSize + kIconGap;
  return {width, std::max(kMinHeight, metrics.height() + 16)};
}

int DesktopSectionTab::wholeWidth() const {
  // As paintEvent lays it out: 4 px inset and 8 px of padding on either side, the icon and
  // its gap, then the label in the theme's label style, bold as when selected, with a few
  // pixels to spare for rounding.
  QFont labelFont = themeOf(this).text.labelLarge.font(font());
  labelFont.setWeight(QFont::DemiBold);
  int width = 2 * kPaddingHorizontal + QFontMetrics(labelFont).horizontalAdvance(label()) + 4;
  if (icon_) width += kIconSize + kIconGap;
  return width;
}

QSize DesktopSectionTab::minimumSizeHint() const {
  return {2 * kPaddingHorizontal + (icon_ ? kIconSize : 0), kMinHeight};
}

void DesktopSectionTab::paintEvent(QPaintEvent*) {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(4, 2, -4, -2);
  QPainterPath shape;
  shape.addRoundedRect(box, theme.components.cornerRadius, theme.components.cornerRadius);

  QColor foreground = selected_ ? c.onSecondaryContainer : c.onSurfaceVariant;
  if (selected_) painter.fillPath(shape, c.secondaryContainer);
  if (!isEnabled()) {
    foreground = c.onSurface;
    foreground.setAlphaF(0.38);
  } else if (isDown() || hovered_ || hasFocus()) {
    QColor layer = c.onSurface;
    layer.setAlphaF(isDown() ? 0.10 : 0.08);
    painter.fillPath(shape, layer);
  }
  if (hasFocus()) {
    QPen pen(c.primary, 2);
    painter.setPen(pen);
    painter.drawPath(shape);
  }

  qreal x = box.left() + kPaddingHorizontal - 4;
  if (icon_) {
    const QRectF iconRect(x, (height() - kIconSize) / 2.0, kIconSize, kIconSize);
    AppIcon::paint(&painter, iconRect, *icon_, foreground);
    x += kIconSize + kIconGap;
  }
  QFont labelFont = theme.text.labelLarge.font(font());
  if (selected_) labelFont.setWeight(QFont::DemiBold);
  painter.setFont(labelFont);
  painter.setPen(foreground);
  const QRectF textRect(x, 0, box.right() - kPaddingHorizontal + 4 - x, height());
  const QString shown =
      QFontMetrics(labelFont).elidedText(label(), Qt::ElideRight, int(textRect.width()));
  painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, shown);
  // A cut label shows whole in the tooltip.
  const QString tip = shown == label() ? QString() : label();
  if (toolTip() != tip) setToolTip(tip);
}

void DesktopSectionTab::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void DesktopSectionTab::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// ---- DesktopSectionLayout ----

DesktopSectionLayout::DesktopSectionLayout(QList<QWidget*> tabs, QWidget* child, QString tabsKey,
                                           QWidget* parent)
    : QWidget(parent), tabs_(std::move(tabs)), child_(child) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  if (!tabs_.isEmpty()) {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(tabsKey);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    list->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(2);
    for (QWidget* tab : tabs_) column->addWidget(tab);
    column->addStretch(1);
    scroll->setWidget(list);
    list->setAutoFillBackground(false);  // setWidget turned it on; the page shows through
    scroll->viewport()->setAutoFillBackground(false);
    // A relabelled, added, shown or hidden tab asks its box for a new layout, which reaches
    // the list; the column is fitted again then.
    list->installEventFilter(this);
    scroll->verticalScrollBar()->installEventFilter(this);
    column_ = scroll;
    row->addWidget(column_);

    auto* line = new QFrame(this);
    line->setFixedWidth(1);
    line->setAutoFillBackground(true);
    // In the theme of the window it is placed in, and again on every switch.
    onThemeChange(line, [line](const DrevikAppTheme& theme) {
      QPalette palette = line->palette();
      palette.setColor(QPalette::Window, theme.components.divider.color);
      line->setPalette(palette);
    });
    divider_ = line;
    row->addWidget(divider_);
    // The labels are measured in the theme's label font.
    onThemeChange(scroll, [this](const DrevikAppTheme&) { fitColumn(); });
  }
  if (child_) row->addWidget(child_, 1);
  fitColumn();
}

bool DesktopSectionLayout::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::LayoutRequest:
    case QEvent::Show:
    case QEvent::Hide:
      fitColumn();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void DesktopSectionLayout::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitColumn();
}

void DesktopSectionLayout::fitColumn() {
  auto* scroll = qobject_cast<QScrollArea*>(column_);
  if (!scroll) return;
  int whole = 0;
  for (DesktopSectionTab* tab : scroll->widget()->findChildren<DesktopSectionTab*>()) {
    if (tab->isVisibleTo(scroll->widget())) whole = std::max(whole, tab->wholeWidth());
  }
  // When the window is short the column scrolls: room for its bar too.
  if (scroll->verticalScrollBar()->isVisible()) whole += scroll->verticalScrollBar()->width();
  const int fitted = desktopSectionTabColumnWidth(width(), whole);
  if (column_->minimumWidth() != fitted || column_->maximumWidth() != fitted) column_->setFixedWidth(fitted);
}

}  // namespace vorlix
