/*
 * Draws and arranges the desktop frame's navigation: rail buttons, the rail that stacks them, and
 * the split between chat history and chat detail. A press, by mouse or keyboard, ends in the
 * button's clicked signal, which runs the stored action. That action may replace parts of the rail
 * or the history panel while the pressed button is still on the call stack, so the setters here
 * retire old widgets through one deferred-delete helper. Caller-supplied widgets are mostly held
 * in QPointers, which turn null if such a widget is deleted elsewhere.
 */
#include "app/platform/desktop/desktop_navigation_rail.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/core/theme/app_icon.h"
#include "app/core/theme/theme_controller.h"

namespace vorlix {
namespace {

constexpr int kGlyphSize = 22;
constexpr int kRailPadding = 8;

// A 1 px line in the theme's divider colour.
class DividerLine : public QWidget {
 public:
  explicit DividerLine(QWidget* parent = nullptr) : QWidget(parent) {
    setFixedWidth(1);
    followTheme(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), themeOf(this).components.divider.color);
  }
};

// Paints its child area in the theme's surface colour.
class SurfaceBox : public QWidget {
 public:
  explicit SurfaceBox(QWidget* parent = nullptr) : QWidget(parent) { followTheme(this); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), themeOf(this).colors.surface);
  }
};

// Takes a widget out of use now but frees it only once control is back in the event loop, so a
// button can be dropped from its own click handler. Clearing the parent also removes it from its
// parent's layout at once, which the setters rely on when they look up indexes afterwards. It is
// hidden first because a widget without a parent is a window of its own.
void dropLater(QWidget* widget) {
  if (!widget) return;
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

}  // namespace

// --- DesktopRailButton -------------------------------------------------------------------------

DesktopRailButton::DesktopRailButton(char32_t icon, QString label,
                                     std::function<void()> onPressed, bool selected,
                                     QWidget* parent)
    : QAbstractButton(parent),
      icon_(icon),
      label_(std::move(label)),
      onPressed_(std::move(onPressed)),
      selected_(selected) {
  setToolTip(label_);
  setAccessibleName(label_);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // A button without an action is disabled; setOnPressed keeps the same rule.
  setEnabled(static_cast<bool>(onPressed_));
  // With a fixed policy the layout takes sizeHint as the exact size, so the button neither
  // stretches nor shrinks.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  followTheme(this);
  connect(this, &QAbstractButton::clicked, this, [this] {
    // The press may rebuild the rail and drop this button: copy the action first.
    const std::function<void()> action = onPressed_;
    if (action) action();
  });
}

void DesktopRailButton::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

void DesktopRailButton::setIcon(char32_t icon) {
  if (icon_ == icon) return;
  icon_ = icon;
  update();
}

// No repaint is needed: the label is never painted, only shown as the tooltip and read by
// assistive tools.
void DesktopRailButton::setLabel(const QString& label) {
  if (label_ == label) return;
  label_ = label;
  setToolTip(label_);
  setAccessibleName(label_);
}

// Can be called while the old action is running, since the click handler works on its own copy.
void DesktopRailButton::setOnPressed(std::function<void()> onPressed) {
  onPressed_ = std::move(onPressed);
  setEnabled(static_cast<bool>(onPressed_));
}

void DesktopRailButton::setExpanded(bool expanded) {
  expanded_ = expanded;
  setAccessibleDescription(expanded ? QStringLiteral("expanded") : QString());
}

QSize DesktopRailButton::sizeHint() const { return QSize(kSize, kSize); }
QSize DesktopRailButton::minimumSizeHint() const { return sizeHint(); }

void DesktopRailButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void DesktopRailButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void DesktopRailButton::keyPressEvent(QKeyEvent* event) {
  // Enter opens a destination as Space does: the rail is the app's main way around by keyboard.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    // Shows the button pressed and emits clicked a moment later from a timer, so the action runs
    // after this handler has returned.
    animateClick();
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

// Paints from back to front: selection fill, hover or press overlay, focus ring, glyph. The
// overlay reuses the glyph's colour at low opacity, so it suits both the selected and the plain
// background.
void DesktopRailButton::paintEvent(QPaintEvent*) {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& colors = theme.colors;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = theme.components.cornerRadius;

  QColor glyph = colors.onSurfaceVariant;
  if (selected_) {
    const QColor fill = colors.secondaryContainer.isValid() ? colors.secondaryContainer
                                                             : colors.secondary;
    glyph = colors.onSecondaryContainer.isValid() ? colors.onSecondaryContainer
                                                   : colors.onSecondary;
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    painter.fillPath(path, fill);
  }
  if ((hovered_ || isDown()) && isEnabled()) {
    QColor overlay = glyph;
    overlay.setAlphaF(isDown() ? 0.12 : 0.08);
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    painter.fillPath(path, overlay);
  }
  if (hasFocus()) {
    QPen pen(colors.primary, 1.5);
    painter.setPen(pen);
    // Pulled in by one more pixel so the 1.5 px stroke stays inside the widget; the radius shrinks
    // by the same pixel to keep the ring parallel to the box.
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
  }
  if (!isEnabled()) glyph.setAlphaF(0.38);
  // Centres the glyph: in a 48 px button (48 - 22) / 2 leaves 13 px on each side.
  const QRectF glyphRect(QPointF((width() - kGlyphSize) / 2.0, (height() - kGlyphSize) / 2.0),
                         QSizeF(kGlyphSize, kGlyphSize));
  AppIcon::paint(&painter, glyphRect, icon_, glyph);
}

// --- DesktopNavigationRail ---------------------------------------------------------------------

DesktopNavigationRail::DesktopNavigationRail(QList<QWidget*> destinations,
                                             QWidget* settingsButton, QWidget* organizationMenu,
                                             QWidget* parent)
    : QWidget(parent), column_(new QVBoxLayout(this)), scroll_(new QScrollArea(this)) {
  setObjectName(QStringLiteral("desktop-navigation-rail"));
  setFixedWidth(kWidth);
  followTheme(this);
  column_->setContentsMargins(0, kRailPadding, 0, kRailPadding);
  column_->setSpacing(4);

  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setWidgetResizable(true);
  scroll_->viewport()->setAutoFillBackground(false);
  list_ = new QWidget;
  list_->setAutoFillBackground(false);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 0, 0, 0);
  listLayout_->setSpacing(4);
  // The stretch stays behind the entries, since setDestinations inserts at indexes counted from 0,
  // and so keeps a short list at the top.
  listLayout_->addStretch(1);
  scroll_->setWidget(list_);
  // The only stretching item in the column: it takes the spare height, which holds the menu and
  // settings button at the bottom.
  column_->addWidget(scroll_, 1);

  setDestinations(std::move(destinations));
  setOrganizationMenu(organizationMenu);
  setSettingsButton(settingsButton);
}

// Widgets missing from the new list are dropped first, so the indexes compared below count only
// the kept ones. Going from A, B, C to A, C removes B, after which C already sits at 1 and nothing
// moves. Going from A, B to B, A moves B to 0, which leaves A at 1, its new place. Null entries
// are skipped and use up no index.
void DesktopNavigationRail::setDestinations(QList<QWidget*> destinations) {
  for (const QPointer<QWidget>& old : destinations_) {
    if (old && !destinations.contains(old.data())) dropLater(old);
  }
  destinations_.clear();
  int index = 0;
  for (QWidget* widget : destinations) {
    if (!widget) continue;
    // A kept button moves only when its place changed.
    if (listLayout_->indexOf(widget) == index) {
      ++index;
      destinations_.append(widget);
      continue;
    }
    listLayout_->removeWidget(widget);
    listLayout_->insertWidget(index++, widget, 0, Qt::AlignHCenter);
    widget->show();
    destinations_.append(widget);
  }
  // Tab walks the entries in the order they show, whatever order they were made in.
  for (qsizetype i = 1; i < destinations_.size(); ++i) {
    QWidget::setTabOrder(destinations_[i - 1], destinations_[i]);
  }
}

QList<QWidget*> DesktopNavigationRail::destinations() const {
  QList<QWidget*> out;
  for (const QPointer<QWidget>& widget : destinations_) {
    if (widget) out.append(widget);
  }
  return out;
}

void DesktopNavigationRail::setOrganizationMenu(QWidget* organizationMenu) {
  if (organizationMenu == organizationMenu_) return;
  dropLater(organizationMenu_);
  organizationMenu_ = organizationMenu;
  if (!organizationMenu_) return;
  // Above the settings button, which is always the last entry.
  const int at = settingsButton_ ? column_->indexOf(settingsButton_) : column_->count();
  column_->insertWidget(at, organizationMenu_, 0, Qt::AlignHCenter);
  organizationMenu_->show();
}

void DesktopNavigationRail::setSettingsButton(QWidget* settingsButton) {
  if (settingsButton == settingsButton_) return;
  dropLater(settingsButton_);
  settingsButton_ = settingsButton;
  if (!settingsButton_) return;
  column_->addWidget(settingsButton_, 0, Qt::AlignHCenter);
  settingsButton_->show();
}

void DesktopNavigationRail::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), themeOf(this).colors.surface);
}

// --- DesktopChatHistoryLayout ------------------------------------------------------------------

DesktopChatHistoryLayout::DesktopChatHistoryLayout(QWidget* detail, QWidget* history,
                                                   QWidget* parent)
    : QWidget(parent),
      historyFrame_(new SurfaceBox(this)),
      divider_(new DividerLine(this)),
      detail_(detail ? detail : new QWidget) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* frameLayout = new QVBoxLayout(historyFrame_);
  frameLayout->setContentsMargins(0, 0, 0, 0);
  historyFrame_->setObjectName(QStringLiteral("desktop-chat-history"));
  detail_->setObjectName(QStringLiteral("desktop-chat-detail"));
  row->addWidget(historyFrame_);
  row->addWidget(divider_);
  row->addWidget(detail_, 1);
  // With no history this returns early, as history_ is already null; the resize event Qt sends
  // before the first show then hides the frame and divider through place().
  setHistory(history);
}

// Rounds down, then caps: 610 px gives 231.8, so 231, while 1000 px gives 380, cut to 304. A
// negative width gives 0.
int DesktopChatHistoryLayout::historyWidthFor(int availableWidth) {
  const int width = static_cast<int>(std::floor(availableWidth * 0.38));
  return std::clamp(width, 0, kHistoryMaxWidth);
}

void DesktopChatHistoryLayout::setHistory(QWidget* history) {
  if (history == history_) return;
  dropLater(history_);
  history_ = history;
  if (history_) historyFrame_->layout()->addWidget(history_);
  place();
}

void DesktopChatHistoryLayout::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

// Run after a panel change and on each resize. The width comes from the whole layout, not from the
// frame being sized. If the panel was deleted elsewhere, history_ is null and the next call hides
// the frame and divider, leaving the row to the detail.
void DesktopChatHistoryLayout::place() {
  const bool shown = !history_.isNull();
  historyFrame_->setVisible(shown);
  divider_->setVisible(shown);
  if (shown) historyFrame_->setFixedWidth(historyWidthFor(width()));
}

}  // namespace vorlix
