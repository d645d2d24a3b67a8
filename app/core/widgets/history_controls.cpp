/*
 * Small controls for paged or folding histories: a spinner that turns while it is visible, a bar
 * with previous and next buttons, and a header row that folds its section. The bar and the header
 * decide nothing themselves: a click calls the owner's callback, and what they show changes when
 * setState, setExpanded or setTitle is called. Both gather their display in refresh(), which runs
 * again when the language or parent changes and on each show, because the texts depend on where
 * the widget sits.
 */
#include "app/core/widgets/history_controls.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include "app/core/theme/app_icon.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"
#include "app/platform/desktop/desktop_popover.h"

namespace vorlix {
namespace {

constexpr char32_t kHistoryGlyph = 0xE1F5;

// A glyph drawn in a colour of the theme, drawn again on every switch.
QLabel* glyphLabel(char32_t glyph, int size, std::function<QColor(const DrevikAppTheme&)> color,
                   QWidget* parent) {
  // The colour is baked into the pixmap, so a theme switch needs a new one; the closure keeps
  // glyph, size and colour function for that. Mouse events pass through to the button or row
  // underneath.
  auto* label = new QLabel(parent);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  onThemeChange(label, [label, glyph, size, color = std::move(color)](const DrevikAppTheme& theme) {
    label->setPixmap(AppIcon::icon(glyph, color(theme)).pixmap(size, size));
  });
  return label;
}

QColor onSurface(const DrevikAppTheme& theme) { return theme.colors.onSurface; }

// Texts are read when a widget is made, and again once it sits in the tree whose language it
// shows (a widget made before its parent reads no scope).
bool readsTextsAgain(const QEvent* event) {
  return event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange;
}

// An outlined button whose content is laid out by hand, so the icon can be a live spinner.
QPushButton* pagerButton(const QString& objectName, QWidget* parent) {
  // The caller adds the content and then a second stretch, which together with the one here
  // centres it. It also relies on the layout being a QHBoxLayout. The button's own text stays
  // empty, so its accessible name has to be set separately.
  auto* button = new QPushButton(parent);
  button->setObjectName(objectName);
  setButtonVariant(button, ButtonVariant::outlined);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(16, 0, 16, 0);
  row->setSpacing(8);
  row->addStretch(1);
  return button;
}

}  // namespace

// ---- ProgressSpinner ----

ProgressSpinner::ProgressSpinner(int size, QWidget* parent) : QWidget(parent), size_(size) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // 30 degrees every 50 ms: 12 steps, or 600 ms, make a full turn.
  timer_.setInterval(50);
  connect(&timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 30) % 360;
    update();
  });
  followTheme(this);
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const DrevikAppTheme& theme = themeOf(this);
  // A valid fixed colour comes first, then the role, then the theme's indicator colour. The role
  // is a pointer to a member and is read from the theme at each paint, so it follows a theme
  // switch, while a fixed colour does not.
  QPen pen(color_.isValid() ? color_ : role_ ? theme.colors.*role_ : theme.components.progressIndicator, 2);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  // The pen is 2 wide and strokes 1 to either side of the arc, so the inset keeps it from being
  // cut off at the edge. A size of 16 leaves an arc 12 across.
  const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
  // Qt counts arcs in sixteenths of a degree, counterclockwise. The negated start makes the arc
  // turn clockwise, and the span of 270 degrees leaves a quarter open.
  painter.drawArc(box, -angle_ * 16, 270 * 16);
}

// Overrides a role; an invalid colour gives the choice back to the role or the theme.
void ProgressSpinner::setColor(const QColor& color) {
  color_ = color;
  update();
}

void ProgressSpinner::setColorRole(QColor ColorRoles::*role) {
  role_ = role;
  update();
}

// The timer runs between show and hide only, so a hidden spinner costs no wakeups. The angle is
// kept, and the next show goes on from it.
void ProgressSpinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_.start();
}

void ProgressSpinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.stop();
}

// ---- HistoryPaginationBar ----

HistoryPaginationBar::HistoryPaginationBar(int page, bool canGoPrevious, bool canGoNext,
                                           bool loading, std::function<void()> onPrevious,
                                           std::function<void()> onNext, QString previousKey,
                                           QString nextKey, QWidget* parent)
    : QWidget(parent),
      page_(page),
      canGoPrevious_(canGoPrevious),
      canGoNext_(canGoNext),
      loading_(loading),
      onPrevious_(std::move(onPrevious)),
      onNext_(std::move(onNext)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  previous_ = pagerButton(previousKey, this);
  // The cast holds because pagerButton gives its button this very layout type.
  auto* previousRow = static_cast<QHBoxLayout*>(previous_->layout());
  previousRow->addWidget(glyphLabel(LucideGlyph::chevronLeft, 18, onSurface, previous_));
  previousText_ = new QLabel(previous_);
  previousText_->setTextFormat(Qt::PlainText);
  previousText_->setAttribute(Qt::WA_TransparentForMouseEvents);
  previousRow->addWidget(previousText_);
  previousRow->addStretch(1);

  next_ = pagerButton(nextKey, this);
  auto* nextRow = static_cast<QHBoxLayout*>(next_->layout());
  // Spinner and chevron are neighbours in the row and refresh() shows one of them at a time. A
  // hidden widget takes no room in a layout, so one stands in the other's place.
  spinner_ = new ProgressSpinner(16, next_);
  nextChevron_ = glyphLabel(LucideGlyph::chevronRight, 18, onSurface, next_);
  nextRow->addWidget(spinner_);
  nextRow->addWidget(nextChevron_);
  nextText_ = new QLabel(next_);
  nextText_->setTextFormat(Qt::PlainText);
  nextText_->setAttribute(Qt::WA_TransparentForMouseEvents);
  nextRow->addWidget(nextText_);
  nextRow->addStretch(1);

  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  label_->setObjectName(QStringLiteral("history-page-label"));
  label_->setAlignment(Qt::AlignCenter);

  // The two buttons share the width beside the label equally.
  row->addWidget(previous_, 1);
  row->addWidget(label_, 0);
  row->addWidget(next_, 1);

  // Either callback may be empty, and calling an empty std::function throws.
  connect(previous_, &QPushButton::clicked, this, [this] {
    if (onPrevious_) onPrevious_();
  });
  connect(next_, &QPushButton::clicked, this, [this] {
    if (onNext_) onNext_();
  });
  refresh();
}

// Takes the four values together, so refresh() never shows a new page number with the old button
// states.
void HistoryPaginationBar::setState(int page, bool canGoPrevious, bool canGoNext, bool loading) {
  page_ = page;
  canGoPrevious_ = canGoPrevious;
  canGoNext_ = canGoNext;
  loading_ = loading;
  refresh();
}

QString HistoryPaginationBar::pageLabel() const { return label_->text(); }

// Asks for the spinner's own hidden flag. isVisible() would also be false while the bar itself is
// not on screen.
bool HistoryPaginationBar::isSpinnerShown() const { return !spinner_->isHidden(); }

void HistoryPaginationBar::refresh() {
  const AppStrings& table = strings(this);
  previousText_->setText(pickText(table, u"Previous", u"上一页"));
  nextText_->setText(pickText(table, u"Next", u"下一页"));
  // The words sit in child labels and the buttons have no text of their own, so a screen reader
  // needs the names set here.
  previous_->setAccessibleName(previousText_->text());
  next_->setAccessibleName(nextText_->text());
  label_->setText(table.historyPage(page_));
  // Loading locks both directions, whatever the two flags say: with canGoNext_ true and loading_
  // true, next is disabled and shows the spinner.
  previous_->setEnabled(canGoPrevious_ && !loading_);
  next_->setEnabled(canGoNext_ && !loading_);
  spinner_->setVisible(loading_);
  nextChevron_->setVisible(!loading_);
}

void HistoryPaginationBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (readsTextsAgain(event)) refresh();
}

// When an ancestor is put into the tree, this widget gets no ParentChange of its own, so the texts
// are read once more on show.
void HistoryPaginationBar::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
}

// ---- CollapsibleHistoryHeader ----

CollapsibleHistoryHeader::CollapsibleHistoryHeader(QString title, bool expanded,
                                                   std::function<void()> onToggle,
                                                   QString toggleKey, QWidget* parent)
    : QWidget(parent), expanded_(expanded), onToggle_(std::move(onToggle)) {
  const DrevikAppTheme& theme = themeOf(this);
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(48);
  // The whole row takes clicks: a dialog opened from it anchors to the row.
  setProperty(DesktopPopoverScope::kTapTargetProperty, true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 4, 8, 4);
  row->setSpacing(16);
  row->addWidget(glyphLabel(
      kHistoryGlyph, 20,
      [](const DrevikAppTheme& t) { return t.components.listTile.iconColor; }, this));
  title_ = new labels::ElidedLabel(title, this);
  title_->setFont(theme.components.listTile.title.font(font()));
  // The title lets the mouse through, so a click on it counts as a click on the row.
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(title_, 1);
  toggle_ = new QToolButton(this);
  toggle_->setObjectName(toggleKey);
  toggle_->setAutoRaise(true);
  toggle_->setMinimumSize(40, 40);
  toggle_->setIconSize(QSize(20, 20));
  setButtonVariant(toggle_, ButtonVariant::icon);
  row->addWidget(toggle_);
  // The button handles its own mouse events, so a click on it calls onToggle_ from here and not
  // from the row's release handler as well.
  connect(toggle_, &QToolButton::clicked, this, [this] {
    if (onToggle_) onToggle_();
  });
  refresh();
}

// Does not call onToggle_, so an owner can use it inside that callback without setting off another
// toggle.
void CollapsibleHistoryHeader::setExpanded(bool expanded) {
  expanded_ = expanded;
  refresh();
}

void CollapsibleHistoryHeader::setTitle(const QString& title) {
  // title_ is made as an ElidedLabel in the constructor, which this cast depends on. The full text
  // goes in, as the label does the shortening.
  static_cast<labels::ElidedLabel*>(title_)->setFullText(title);
}

// Icon and texts name what a click will do, not the present state: an expanded section shows the
// upward chevron and "Collapse history".
void CollapsibleHistoryHeader::refresh() {
  toggle_->setIcon(AppIcon::icon(expanded_ ? LucideGlyph::chevronUp : LucideGlyph::chevronDown));
  toggle_->setToolTip(expanded_ ? pickText(this, u"Collapse history", u"折叠历史记录")
                                : pickText(this, u"Expand history", u"展开历史记录"));
  toggle_->setAccessibleName(toggle_->toolTip());
}

// Accepting the press makes this widget the one that gets the release; an ignored press would go
// on to the parent.
void CollapsibleHistoryHeader::mousePressEvent(QMouseEvent* event) { event->accept(); }

void CollapsibleHistoryHeader::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // The release has to fall inside the row, so a press can be called off by dragging away.
  // expanded_ is left alone here: it changes through setExpanded.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
      onToggle_) {
    onToggle_();
  }
}

void CollapsibleHistoryHeader::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (readsTextsAgain(event)) refresh();
}

void CollapsibleHistoryHeader::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
}

}  // namespace vorlix
