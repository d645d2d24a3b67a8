#include "app/core/widgets/modal_select_field.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/core/theme/app_icon.h"
#include "app/core/text/app_strings.h"
#include "app/core/widgets/app_viewport.h"
#include "app/core/theme/theme_controller.h"
#include "app/platform/navigator.h"

namespace vorlix {

namespace {

constexpr char32_t kSearchGlyph = 0xE151;
constexpr int kIconSize = 20;
constexpr int kPillHeight = 36;

bool isInside(const QWidget* widget, const QWidget* container) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (w == container) return true;
  }
  return false;
}

QColor withAlpha(QColor color, qreal alpha) {
  color.setAlphaF(color.alphaF() * alpha);
  return color;
}

// The control that opens the menu, in either look.
class SelectAnchor : public QAbstractButton {
 public:
  explicit SelectAnchor(ModalSelectField* field) : QAbstractButton(field), field_(field) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    followTheme(this);
  }

  void setPill(bool pill) {
    pill_ = pill;
    setSizePolicy(pill ? QSizePolicy::Maximum : QSizePolicy::Expanding, QSizePolicy::Fixed);
    updateGeometry();
    update();
  }

  QSize sizeHint() const override {
    const DrevikAppTheme& theme = themeOf(this);
    if (pill_) {
      const SelectPillStyle& style = pillStyle();
      const QFont font = pillFont();
      const QFontMetrics metrics(font);
      const int padding = style.paddingHorizontal.value_or(14);
      // The whole fractional advance: a rounded-down one left the label a fraction of a pixel
      // short of its text, so it was always elided.
      const int text = int(std::ceil(QFontMetricsF(font).horizontalAdvance(pillText())));
      const int width = padding * 2 + text + 6 + 16;
      return {std::min(width, 420), std::max(style.minimumHeight.value_or(kPillHeight),
                                             metrics.height() + 12)};
    }
    const auto& field = theme.components.textField;
    const QFontMetrics metrics(theme.text.bodyLarge.font(font()));
    const int inner = std::max(48, metrics.height() + 2 * field.paddingVertical);
    return {200, inner + labelOverhang()};
  }

  QSize minimumSizeHint() const override {
    const QSize hint = sizeHint();
    return {pill_ ? 48 : 96, hint.height()};
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
      event->accept();
      click();
      return;
    }
    if (event->key() == Qt::Key_Escape && field_->isMenuOpen()) {
      // The open menu takes Escape before any dialog around the field does.
      event->accept();
      field_->closeMenu();
      return;
    }
    if (event->key() == Qt::Key_Down && field_->isMenuOpen()) {
      event->accept();
      const QList<QAbstractButton*> items = field_->menuItems();
      for (QAbstractButton* item : items) {
        if (item->isVisible() && item->isEnabled()) {
          item->setFocus(Qt::TabFocusReason);
          break;
        }
      }
      return;
    }
    QAbstractButton::keyPressEvent(event);
  }

  void enterEvent(QEnterEvent* event) override {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (pill_) {
      paintPill(painter);
    } else {
      paintField(painter);
    }
  }

 private:
  const SelectPillStyle& pillStyle() const { return field_->buttonStyle(); }

  QFont pillFont() const {
    const SelectPillStyle& style = pillStyle();
    if (style.font) return *style.font;
    return themeOf(this).text.labelLarge.font(font());
  }

  QString pillText() const {
    const QString selected = field_->selectedLabel();
    return field_->selectedIndex() >= 0 ? selected : field_->label();
  }

  bool hasFloatingLabel() const { return !fieldIsDense() && !field_->label().isEmpty(); }
  bool fieldIsDense() const { return field_->isDense(); }
  int labelOverhang() const {
    if (!hasFloatingLabel()) return 0;
    return QFontMetrics(themeOf(this).text.bodySmall.font(font())).height() / 2;
  }

  void paintPill(QPainter& painter) {
    const DrevikAppTheme& theme = themeOf(this);
    const ColorRoles& c = theme.colors;
    const SelectPillStyle& style = pillStyle();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = style.radius ? qreal(*style.radius) : box.height() / 2;
    QColor background = style.background.value_or(c.secondaryContainer);
    QColor foreground = style.foreground.value_or(c.onSecondaryContainer);
    if (!isEnabled()) {
      background = withAlpha(c.onSurface, 0.12);
      foreground = withAlpha(c.onSurface, 0.38);
    }
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    painter.fillPath(shape, background);
    if (isEnabled() && (hovered_ || isDown())) {
      painter.fillPath(shape, withAlpha(foreground, isDown() ? 0.10 : 0.08));
    }
    if (style.border) painter.strokePath(shape, QPen(*style.border, 1));
    if (hasFocus()) painter.strokePath(shape, QPen(c.primary, 2));

    const int padding = style.paddingHorizontal.value_or(14);
    const QFont f = pillFont();
    painter.setFont(f);
    painter.setPen(foreground);
    const QRectF chevron(width() - padding - 16, (height() - 16) / 2.0, 16, 16);
    const QRectF textRect(padding, 0, chevron.left() - 6 - padding, height());
    const QString shown =
        QFontMetrics(f).elidedText(pillText(), Qt::ElideRight, int(textRect.width()));
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, shown);
    AppIcon::paint(&painter, chevron, LucideGlyph::chevronDown, foreground);
  }

  void paintField(QPainter& painter);

  ModalSelectField* field_;
  bool pill_ = false;
  bool hovered_ = false;
};

}  // namespace

// The open menu: a rounded, bordered panel holding the header, the search box and the items.
class SelectMenuPanel : public QFrame {
 public:
  SelectMenuPanel(ModalSelectField* field, QWidget* parent);

  QLineEdit* searchBox() const { return search_; }
  QList<QAbstractButton*> items() const { return items_; }
  void rebuildItems();
  void applyQuery();
  int naturalHeight() const;
  void focusNeighbour(QAbstractButton* from, bool down);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ModalSelectField* field_;
  QLabel* header_;
  QLineEdit* search_ = nullptr;
  QScrollArea* scroll_;
  QWidget* list_;
  QVBoxLayout* listLayout_;
  QList<QAbstractButton*> items_;
};

namespace {

// One option in the menu.
class SelectMenuItem : public QAbstractButton {
 public:
  SelectMenuItem(SelectMenuPanel* panel, const ModalSelectOption& option, bool selected,
                 bool enabled, QWidget* parent)
      : QAbstractButton(parent), panel_(panel), selected_(selected), shape_(shapeOf(option, selected)) {
    setText(option.label);
    setFocusPolicy(Qt::StrongFocus);
    setEnabled(enabled);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(ModalSelectField::kItemMinHeight);
    setAccessibleName(option.label);
    const DrevikAppTheme& theme = themeOf(parent);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    if (option.leading) {
      if (QWidget* leading = option.leading(this)) {
        leading->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(leading, 0, Qt::AlignVCenter);
      }
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(option.label, this);
    label->setObjectName(QStringLiteral("select-item-label"));
    label->setFont(theme.text.bodyMedium.font(font()));
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(label);
    if (option.description) {
      auto* description = new QLabel(*option.description, this);
      description->setObjectName(QStringLiteral("select-item-description"));
      description->setFont(theme.text.bodySmall.font(font()));
      description->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      description->setAttribute(Qt::WA_TransparentForMouseEvents);
      QPalette palette = description->palette();
      palette.setColor(QPalette::WindowText, theme.colors.onSurfaceVariant);
      description->setPalette(palette);
      texts->addWidget(description);
    }
    row->addLayout(texts, 1);
    if (selected) {
      auto* check = new QLabel(this);
      check->setObjectName(QStringLiteral("select-item-check"));
      check->setPixmap(AppIcon::icon(LucideGlyph::check, theme.colors.onSurface).pixmap(18, 18));
      check->setAttribute(Qt::WA_TransparentForMouseEvents);
      row->addWidget(check, 0, Qt::AlignVCenter);
    }
    followTheme(this);
  }

  bool isSelectedOption() const { return selected_; }

  // What the item draws besides its enabled state: an item whose shape is unchanged is kept,
  // so a refresh of the options never deletes the item under the pointer or with the focus.
  static QString shapeOf(const ModalSelectOption& option, bool selected) {
    return option.label + QChar(0x1f) + option.description.value_or(QStringLiteral("\x1e")) +
           QChar(0x1f) + (selected ? u'1' : u'0') + (option.leading ? u'1' : u'0');
  }
  const QString& shape() const { return shape_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!isEnabled()) return;
    QPainter painter(this);
    const ColorRoles& c = themeOf(this).colors;
    if (isDown()) {
      painter.fillRect(rect(), withAlpha(c.onSurface, 0.10));
    } else if (hasFocus() || underMouse()) {
      painter.fillRect(rect(), withAlpha(c.onSurface, 0.08));
    }
  }

  void enterEvent(QEnterEvent* event) override {
    // Hovering moves the keyboard focus to the item.
    if (isEnabled()) setFocus(Qt::MouseFocusReason);
    update();
    QAbstractButton::enterEvent(event);
  }

  void leaveEvent(QEvent* event) override {
    update();
    QAbstractButton::leaveEvent(event);
  }

  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        event->accept();
        click();
        return;
      case Qt::Key_Up:
      case Qt::Key_Down:
        event->accept();
        panel_->focusNeighbour(this, event->key() == Qt::Key_Down);
        return;
      default:
        QAbstractButton::keyPressEvent(event);
    }
  }

 private:
  SelectMenuPanel* panel_;
  bool selected_;
  QString shape_;
};

class AccessibleSelectMenuItem : public QAccessibleWidget {
 public:
  explicit AccessibleSelectMenuItem(QWidget* widget)
      : QAccessibleWidget(widget, QAccessible::MenuItem) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return widget()->accessibleName();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    s.selected = static_cast<const SelectMenuItem*>(widget())->isSelectedOption();
    return s;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    auto* item = static_cast<SelectMenuItem*>(widget());
    if (name == pressAction() && item->isEnabled()) item->click();
  }
};

QAccessibleInterface* selectMenuItemFactory(const QString&, QObject* object) {
  if (auto* item = dynamic_cast<SelectMenuItem*>(object)) return new AccessibleSelectMenuItem(item);
  return nullptr;
}

void installAccessibleFactory() {
  static const bool installed = [] {
    QAccessible::installFactory(selectMenuItemFactory);
    return true;
  }();
  (void)installed;
}

// The overlay entry holding the panel: it fills the overlay but takes input only where the
// panel is, so presses elsewhere reach the page (and close the menu through the field).
class SelectMenuLayer : public QWidget {
 public:
  explicit SelectMenuLayer(std::function<void()> place) : place_(std::move(place)) {}

  void setPanelGeometry(const QRect& geometry, QWidget* panel) {
    panel->setGeometry(geometry);
    setMask(QRegion(geometry));
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (place_) place_();
  }

 private:
  std::function<void()> place_;
};

}  // namespace

// ---- SelectAnchor: the form-field look ----

void SelectAnchor::paintField(QPainter& painter) {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  const auto& tf = theme.components.textField;
  const bool enabled = isEnabled();
  const int overhang = labelOverhang();
  const QRectF box = QRectF(rect()).adjusted(0.5, overhang + 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, tf.radius, tf.radius);
  painter.fillPath(shape, enabled ? tf.fill : withAlpha(tf.fill, 0.38));
  if (enabled && hovered_) painter.fillPath(shape, withAlpha(c.onSurface, 0.04));

  const bool focused = hasFocus() || field_->isMenuOpen();
  QColor border = focused ? tf.focusedBorder : tf.border;
  if (!enabled) border = withAlpha(c.onSurface, 0.12);
  const qreal borderWidth = focused ? tf.focusedBorderWidth : tf.borderWidth;

  const QColor textColor = enabled ? c.onSurface : withAlpha(c.onSurface, 0.38);
  const QColor iconColor = enabled ? c.onSurfaceVariant : withAlpha(c.onSurface, 0.38);
  const QString selected = field_->selectedLabel();
  const bool hasSelection = field_->selectedIndex() >= 0;

  qreal left = box.left() + tf.paddingHorizontal;
  if (field_->leadingIcon()) {
    const QRectF iconRect(box.left() + 12, box.center().y() - kIconSize / 2.0, kIconSize,
                          kIconSize);
    AppIcon::paint(&painter, iconRect, *field_->leadingIcon(), iconColor);
    left = iconRect.right() + 12;
  }
  const QRectF chevron(box.right() - 12 - kIconSize, box.center().y() - kIconSize / 2.0,
                       kIconSize, kIconSize);
  AppIcon::paint(&painter, chevron, LucideGlyph::chevronDown, iconColor);
  const QRectF textRect(left, box.top(), chevron.left() - 8 - left, box.height());

  const QFont valueFont = theme.text.bodyLarge.font(font());
  if (hasSelection) {
    painter.setFont(valueFont);
    painter.setPen(textColor);
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
                     QFontMetrics(valueFont).elidedText(selected, Qt::ElideRight,
                                                        int(textRect.width())));
  }

  QRectF gap;
  if (hasFloatingLabel()) {
    const QColor labelColor = !enabled ? withAlpha(c.onSurface, 0.38)
                              : focused ? tf.focusedBorder
                                        : tf.label;
    if (hasSelection) {
      // The label floats on the top border, with a gap cut into it.
      const QFont small = theme.text.bodySmall.font(font());
      const QFontMetrics metrics(small);
      const QString text = metrics.elidedText(field_->label(), Qt::ElideRight,
                                              int(box.width() - 2 * tf.paddingHorizontal));
      const qreal width = metrics.horizontalAdvance(text);
      gap = QRectF(box.left() + tf.paddingHorizontal - tf.gapPadding, 0, width + 2 * tf.gapPadding,
                   metrics.height());
      painter.setFont(small);
      painter.setPen(labelColor);
      painter.drawText(QRectF(gap.left() + tf.gapPadding, 0, width, metrics.height()),
                       Qt::AlignCenter | Qt::TextSingleLine, text);
    } else {
      painter.setFont(valueFont);
      painter.setPen(enabled ? tf.label : withAlpha(c.onSurface, 0.38));
      painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
                       QFontMetrics(valueFont).elidedText(field_->label(), Qt::ElideRight,
                                                          int(textRect.width())));
    }
  }
  painter.save();
  if (!gap.isNull()) {
    QRegion clip(rect());
    clip -= QRegion(gap.toAlignedRect());
    painter.setClipRegion(clip);
  }
  painter.strokePath(shape, QPen(border, borderWidth));
  painter.restore();
}

// ---- SelectMenuPanel ----

SelectMenuPanel::SelectMenuPanel(ModalSelectField* field, QWidget* parent)
    : QFrame(parent), field_(field) {
  installAccessibleFactory();
  setObjectName(field->modalKey());
  setFocusPolicy(Qt::NoFocus);
  const DrevikAppTheme& theme = themeOf(field);
  // The panel lives in the overlay: it shows in the field's palette and font.
  setPalette(field->palette());
  setFont(field->font());

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 6, 0, 6);
  column->setSpacing(0);

  header_ = new QLabel(field->label(), this);
  header_->setObjectName(QStringLiteral("select-menu-header"));
  header_->setFont(theme.text.labelMedium.font(font()));
  header_->setContentsMargins(12, 6, 12, 6);
  header_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  QPalette muted = header_->palette();
  muted.setColor(QPalette::WindowText, theme.colors.onSurfaceVariant);
  header_->setPalette(muted);
  column->addWidget(header_);

  if (field->isSearchable()) {
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("select-menu-search"));
    search_->setPlaceholderText(pickText(field, u"Search", u"搜索"));
    search_->addAction(AppIcon::icon(kSearchGlyph), QLineEdit::LeadingPosition);
    search_->setClearButtonEnabled(false);
    search_->setText(field->query());
    search_->installEventFilter(this);
    auto* wrap = new QHBoxLayout;
    wrap->setContentsMargins(8, 2, 8, 6);
    wrap->addWidget(search_);
    column->addLayout(wrap);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
      field_->setQuery(text);
    });
  }

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The items take the focus, never the frame around them: a click on a gap, a disabled item
  // or the scroll bar leaves it where it was, so the arrow keys keep moving through the items.
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
  scroll_->viewport()->setAutoFillBackground(false);
  list_ = new QWidget(scroll_);
  list_->setAutoFillBackground(false);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 0, 0, 0);
  listLayout_->setSpacing(0);
  listLayout_->setSizeConstraint(QLayout::SetMinAndMaxSize);
  scroll_->setWidget(list_);
  list_->setAutoFillBackground(false);  // setWidget turned it on; the panel paints the fill
  column->addWidget(scroll_, 1);
  rebuildItems();
}

void SelectMenuPanel::rebuildItems() {
  header_->setText(field_->label());
  const int selected = field_->selectedIndex();
  const bool fieldEnabled = field_->isFieldEnabled();
  const QList<ModalSelectOption>& options = field_->options();
  // Items are kept by place while they look the same; only a changed one is made anew.
  for (int i = 0; i < options.size(); ++i) {
    const ModalSelectOption& option = options[i];
    const bool enabled = fieldEnabled && option.enabled;
    if (i < items_.size()) {
      auto* kept = static_cast<SelectMenuItem*>(items_[i]);
      if (kept->shape() == SelectMenuItem::shapeOf(option, i == selected)) {
        kept->setEnabled(enabled);
        continue;
      }
      listLayout_->removeWidget(kept);
      kept->hide();
      kept->deleteLater();
    }
    auto* item = new SelectMenuItem(this, option, i == selected, enabled, list_);
    connect(item, &QAbstractButton::clicked, field_, [field = field_, i] { field->choose(i); });
    listLayout_->insertWidget(i, item);
    if (i < items_.size()) {
      items_[i] = item;
    } else {
      items_.append(item);
    }
  }
  while (items_.size() > options.size()) {
    QAbstractButton* extra = items_.takeLast();
    listLayout_->removeWidget(extra);
    extra->hide();
    extra->deleteLater();
  }
  applyQuery();
}

void SelectMenuPanel::applyQuery() {
  const QString query = field_->query();
  const QList<ModalSelectOption>& options = field_->options();
  for (int i = 0; i < items_.size() && i < options.size(); ++i) {
    const bool match = query.isEmpty() || options[i].label.toLower().contains(query);
    items_[i]->setVisible(match);
  }
  list_->adjustSize();
}

int SelectMenuPanel::naturalHeight() const {
  const QMargins m = contentsMargins() + layout()->contentsMargins();
  int height = m.top() + m.bottom() + header_->sizeHint().height();
  if (search_) height += search_->sizeHint().height() + 8;
  height += listLayout_->sizeHint().height();
  return height;
}

void SelectMenuPanel::focusNeighbour(QAbstractButton* from, bool down) {
  QList<QAbstractButton*> candidates;
  for (QAbstractButton* item : items_) {
    if (item->isVisibleTo(this) && item->isEnabled()) candidates.append(item);
  }
  if (candidates.isEmpty()) return;
  const qsizetype at = from ? candidates.indexOf(from) : -1;
  if (at < 0) {
    candidates[down ? 0 : candidates.size() - 1]->setFocus(Qt::TabFocusReason);
    return;
  }
  const qsizetype next = at + (down ? 1 : -1);
  if (next < 0) {
    if (search_) search_->setFocus(Qt::BacktabFocusReason);
    return;
  }
  if (next >= candidates.size()) return;
  candidates[next]->setFocus(down ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  scroll_->ensureWidgetVisible(candidates[next], 0, 0);
}

void SelectMenuPanel::paintEvent(QPaintEvent*) {
  const DrevikAppTheme& theme = themeOf(field_);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  const qreal radius = theme.components.cornerRadius;
  shape.addRoundedRect(box, radius, radius);
  painter.fillPath(shape, theme.colors.surfaceContainerHigh);
  painter.strokePath(shape, QPen(theme.colors.outlineVariant, 1));
}

void SelectMenuPanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    QPointer<ModalSelectField> field = field_;
    field->closeMenu();
    if (field) field->anchor()->setFocus(Qt::OtherFocusReason);
    return;
  }
  QFrame::keyPressEvent(event);
}

bool SelectMenuPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Down) {
      focusNeighbour(nullptr, true);
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      keyPressEvent(key);
      return true;
    }
  }
  return QFrame::eventFilter(watched, event);
}

// ---- ModalSelectField ----

SelectMenuMetrics selectMenuMetrics(std::optional<int> menuWidth, QSize viewport) {
  SelectMenuMetrics metrics;
  const int viewportWidth = std::max(0, viewport.width());
  const int viewportHeight = std::max(0, viewport.height());
  metrics.width = std::clamp(menuWidth.value_or(ModalSelectField::kDefaultMenuWidth), 0,
                             viewportWidth);
  metrics.maxHeight = std::min(viewportHeight * 65 / 100, ModalSelectField::kMenuMaxHeight);
  return metrics;
}

ModalSelectField::ModalSelectField(QWidget* parent)
    : QWidget(parent), anchor_(new SelectAnchor(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(anchor_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFocusProxy(anchor_);
  anchor_->installEventFilter(this);
  connect(anchor_, &QAbstractButton::clicked, this, &ModalSelectField::toggleMenu);
  refreshAnchor();
}

ModalSelectField::~ModalSelectField() {
  if (filterInstalled_ && qApp) qApp->removeEventFilter(this);
  // The menu lives in the overlay, outside this widget: it goes with the field.
  delete layer_.data();
}

void ModalSelectField::setValue(const QVariant& value) {
  value_ = value;
  refreshAnchor();
  if (panel_) panel_->rebuildItems();
}

void ModalSelectField::setLabel(const QString& label) {
  label_ = label;
  refreshAnchor();
  if (panel_) panel_->rebuildItems();
}

void ModalSelectField::setOptions(QList<ModalSelectOption> options) {
  options_ = std::move(options);
  refreshAnchor();
  if (!isFieldEnabled()) {
    closeMenu();
  } else if (panel_) {
    panel_->rebuildItems();
  }
}

void ModalSelectField::setOptionsIfChanged(QList<ModalSelectOption> options) {
  const auto same = [](const ModalSelectOption& a, const ModalSelectOption& b) {
    return a.value == b.value && a.label == b.label && a.description == b.description && a.enabled == b.enabled;
  };
  if (std::equal(options.cbegin(), options.cend(), options_.cbegin(), options_.cend(), same)) return;
  setOptions(std::move(options));
}

void ModalSelectField::setOnChanged(OnChanged onChanged) {
  onChanged_ = std::move(onChanged);
  refreshAnchor();
  if (!isFieldEnabled()) closeMenu();
}

void ModalSelectField::setValueEquals(ValueEquals equals) {
  valueEquals_ = std::move(equals);
  refreshAnchor();
}

void ModalSelectField::setModalKey(const QString& key) {
  modalKey_ = key;
  if (panel_) panel_->setObjectName(key);
}

void ModalSelectField::setLeadingIcon(std::optional<char32_t> glyph) {
  leadingIcon_ = glyph;
  refreshAnchor();
}

void ModalSelectField::setDense(bool dense) {
  dense_ = dense;
  refreshAnchor();
}

void ModalSelectField::setSearchable(bool searchable) {
  if (searchable_ == searchable) return;
  searchable_ = searchable;
  if (isMenuOpen()) {
    closeMenu();
    openMenu();
  }
}

void ModalSelectField::setMenuWidth(std::optional<int> width) {
  menuWidth_ = width;
  refreshAnchor();
}

void ModalSelectField::setButtonStyle(SelectPillStyle style) {
  buttonStyle_ = std::move(style);
  refreshAnchor();
}

bool ModalSelectField::isFieldEnabled() const {
  return static_cast<bool>(onChanged_) && !options_.isEmpty();
}

bool ModalSelectField::valuesEqual(const QVariant& a, const QVariant& b) const {
  return valueEquals_ ? valueEquals_(a, b) : a == b;
}

int ModalSelectField::selectedIndex() const {
  for (int i = 0; i < options_.size(); ++i) {
    if (valuesEqual(options_[i].value, value_)) return i;
  }
  return -1;
}

QString ModalSelectField::selectedLabel() const {
  const int index = selectedIndex();
  return index >= 0 ? options_[index].label : QString();
}

bool ModalSelectField::isMenuOpen() const { return !panel_.isNull(); }

QWidget* ModalSelectField::menu() const { return panel_; }

QLineEdit* ModalSelectField::searchBox() const { return panel_ ? panel_->searchBox() : nullptr; }

QList<QAbstractButton*> ModalSelectField::menuItems() const {
  return panel_ ? panel_->items() : QList<QAbstractButton*>{};
}

void ModalSelectField::refreshAnchor() {
  auto* anchor = static_cast<SelectAnchor*>(anchor_);
  anchor->setPill(menuWidth_.has_value());
  // A pill is as wide as its content; a form field takes the row.
  setSizePolicy(menuWidth_ ? QSizePolicy::Maximum : QSizePolicy::Expanding, QSizePolicy::Fixed);
  anchor->setEnabled(isFieldEnabled());
  anchor->setToolTip(menuWidth_ ? label_ : QString());
  const QString selected = selectedLabel();
  anchor->setText(selectedIndex() >= 0 ? selected : label_);
  anchor->setAccessibleName(selectedIndex() >= 0 ? label_ + QStringLiteral(": ") + selected
                                                 : label_);
  anchor->updateGeometry();
  anchor->update();
}

void ModalSelectField::toggleMenu() {
  if (isMenuOpen()) {
    closeMenu();
  } else {
    openMenu();
  }
}

void ModalSelectField::openMenu() {
  if (isMenuOpen() || !isFieldEnabled() || !anchor_->isVisible()) return;
  Navigator* navigator = Navigator::maybeOf(this);
  QWidget* host = navigator ? navigator->overlay()->host() : window();

  QPointer<ModalSelectField> self(this);
  auto* layer = new SelectMenuLayer([self] {
    if (self) self->placeMenu();
  });
  layer->setObjectName(QStringLiteral("select-menu-layer"));
  layer_ = layer;
  // The layer joins the window first, so the panel finds the theme and strings above it.
  if (navigator) {
    navigator->overlay()->insert(layer);
    connect(navigator, &Navigator::routePushed, layer, [self] {
      if (self) self->closeMenu();
    });
  } else {
    layer->setParent(host);
    layer->setGeometry(host->rect());
    layer->show();
    layer->raise();
    host->installEventFilter(this);
  }
  if (AppViewport* viewport = AppViewport::maybeOf(this)) {
    // The pane may change size without the overlay doing so: measure again.
    connect(viewport, &AppViewport::sizeChanged, layer, [self] {
      if (self) self->placeMenu();
    });
  }
  panel_ = new SelectMenuPanel(this, layer);
  panel_->show();
  placeMenu();
  qApp->installEventFilter(this);
  filterInstalled_ = true;
  if (QLineEdit* search = panel_->searchBox()) search->setFocus(Qt::PopupFocusReason);
  anchor_->update();
  emit menuOpened();
}

void ModalSelectField::placeMenu() {
  auto* layer = static_cast<SelectMenuLayer*>(layer_.data());
  if (!layer || !panel_) return;
  const SelectMenuMetrics metrics = selectMenuMetrics(menuWidth_, viewportSize(this));
  const int height = std::min(metrics.maxHeight, panel_->naturalHeight());
  const QPoint anchorTopLeft = layer->mapFromGlobal(anchor_->mapToGlobal(QPoint(0, 0)));
  int x = anchorTopLeft.x();
  int y = anchorTopLeft.y() + anchor_->height() + kMenuGap;
  // Keep the menu inside the overlay: shift it left, or open it above when it runs off the
  // bottom and there is room there.
  if (x + metrics.width > layer->width()) x = layer->width() - metrics.width;
  x = std::max(0, x);
  if (y + height > layer->height()) {
    const int above = anchorTopLeft.y() - kMenuGap - height;
    y = above >= 0 ? above : std::max(0, layer->height() - height);
  }
  layer->setPanelGeometry(QRect(x, y, metrics.width, height), panel_);
}

void ModalSelectField::closeMenu() {
  if (!layer_) return;
  const bool focusInMenu = isInside(QApplication::focusWidget(), layer_);
  if (filterInstalled_) {
    qApp->removeEventFilter(this);
    filterInstalled_ = false;
  }
  if (QWidget* host = layer_->parentWidget()) host->removeEventFilter(this);
  Navigator* navigator = Navigator::maybeOf(layer_);
  if (navigator && navigator->overlay()->contains(layer_)) navigator->overlay()->remove(layer_);
  layer_->hide();
  // Later: the press or key that closes the menu may still be on its way through an item.
  layer_->deleteLater();
  layer_ = nullptr;
  panel_ = nullptr;
  // Every opening starts unfiltered.
  query_.clear();
  if (focusInMenu && anchor_->isVisible()) anchor_->setFocus(Qt::PopupFocusReason);
  anchor_->update();
  emit menuClosed();
}

void ModalSelectField::setQuery(const QString& text) {
  query_ = text.trimmed().toLower();
  if (panel_) {
    panel_->applyQuery();
    placeMenu();
  }
}

void ModalSelectField::choose(int index) {
  if (index < 0 || index >= options_.size()) return;
  if (!isFieldEnabled() || !options_[index].enabled) return;
  const QVariant chosen = options_[index].value;
  const OnChanged onChanged = onChanged_;
  closeMenu();
  // The owner may rebuild or drop this field in its callback: nothing touches it afterwards.
  onChanged(chosen);
}

void ModalSelectField::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::EnabledChange && !isEnabled()) closeMenu();
}

bool ModalSelectField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == anchor_) {
    if (event->type() == QEvent::Hide) closeMenu();
    return false;
  }
  if (layer_ && watched == layer_->parentWidget() && watched != Navigator::maybeOf(layer_) &&
      event->type() == QEvent::Resize) {
    layer_->setGeometry(static_cast<QWidget*>(watched)->rect());
    return false;
  }
  if (!panel_ || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      // Outside the menu and its anchor: the menu closes and the press goes on to its target.
      if (!isInside(widget, panel_) && !isInside(widget, anchor_)) closeMenu();
      break;
    case QEvent::Wheel:
      if (!isInside(widget, panel_)) closeMenu();
      break;
    default:
      break;
  }
  return false;
}

}  // namespace vorlix
