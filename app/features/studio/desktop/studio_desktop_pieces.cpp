/*
 * Builds and paints the Qt widgets of a desktop studio screen: tappable cards, a scrolling home
 * page, a card grid, a list of recent work, a save shortcut wrapper and full or inline state
 * views. Callers hand in finished widgets and callbacks; the containers reparent those widgets and
 * rearrange them as the width changes. The grid and the recent header have no Qt layout, so they
 * measure and place their children with matching arithmetic. Fixed object names link the builders
 * to the functions that later rewrite texts in place, so a name has to change on both sides.
 */
#include "app/features/studio/desktop/studio_desktop_pieces.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"

namespace vorlix {

namespace {

constexpr char32_t kArrowGlyph = 0xE049;  // arrow-right
constexpr char32_t kPlusGlyph = 0xE13D;   // plus
constexpr char32_t kAlertGlyph = 0xE0F9;  // info
constexpr char32_t kLoginGlyph = 0xE10D;  // log-in
constexpr char32_t kLockGlyph = 0xE10B;   // lock
constexpr char32_t kEmptyGlyph = 0xE412;  // sparkles

QColor blend(const QColor& over, const QColor& under) {
  const double a = over.alphaF();
  return QColor::fromRgbF(over.redF() * a + under.redF() * (1 - a), over.greenF() * a + under.greenF() * (1 - a),
                          over.blueF() * a + under.blueF() * (1 - a), 1.0);
}

// The name is set only when given; the text setters further down find their labels by it.
QLabel* textLabel(const QString& text, const TextStyle& style, QWidget* parent, const QString& name = {}) {
  auto* l = new QLabel(text, parent);
  // Wrapping makes the label's height depend on its width, which the heightForWidth sums of the
  // recent header build on.
  l->setWordWrap(true);
  // Plain text keeps Qt from detecting markup, so a message holding angle brackets is shown as it
  // is written.
  l->setTextFormat(Qt::PlainText);
  l->setFont(style.font(l->font()));
  if (!name.isEmpty()) l->setObjectName(name);
  return l;
}

// The colour is fixed when the label is made; use the overload with a role for an icon that has to
// follow the theme.
QLabel* iconLabel(char32_t glyph, const QColor& color, int size, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setPixmap(AppIcon::icon(glyph, color).pixmap(size, size));
  l->setFixedSize(size, size);
  return l;
}

// The same in a role of the theme, drawn again on every switch.
QLabel* iconLabel(char32_t glyph, QColor ColorRoles::*role, int size, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setFixedSize(size, size);
  // The role is a pointer to a member of ColorRoles, so the colour is looked up in whichever theme
  // the callback receives instead of being captured here.
  onThemeChange(l, [l, glyph, role, size](const DrevikAppTheme& theme) {
    l->setPixmap(AppIcon::icon(glyph, theme.colors.*role).pixmap(size, size));
  });
  return l;
}

QPushButton* button(const QString& text, ButtonVariant variant, std::function<void()> onClick, QWidget* parent,
                    std::optional<char32_t> glyph = std::nullopt) {
  auto* b = new QPushButton(text, parent);
  setButtonVariant(b, variant);
  if (glyph) b->setIcon(AppIcon::icon(*glyph));
  // The button is also the context object, so the connection ends with it. An empty callback is
  // allowed and leaves a button that does nothing when clicked.
  QObject::connect(b, &QPushButton::clicked, b, [onClick = std::move(onClick)] {
    if (onClick) onClick();
  });
  return b;
}

// Fills the card's rounded shape and draws a one pixel outline around it. The painter is left with
// antialiasing on and the outline pen set, which the caller has to expect.
void paintOutlinedCard(QWidget* card, QPainter& painter, const QColor& fill) {
  const DrevikAppTheme& theme = themeOf(card);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // Half a pixel of inset puts the middle of the 1 px pen on pixel centres: the stroke then covers
  // 0 to 1 at the left edge instead of being cut in half by the widget's border.
  path.addRoundedRect(QRectF(card->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  painter.fillPath(path, fill);
  painter.setPen(QPen(theme.colors.outlineVariant, 1));
  painter.drawPath(path);
}

// A centred state view: icon, title, optional text, one filled button.
QWidget* centredState(const QString& key, char32_t glyph, const QString& title, const TextStyle& titleStyle,
                      const QString& text, const QString& buttonText, std::optional<char32_t> buttonGlyph,
                      std::function<void()> onPress, QWidget* parent) {
  // The theme is needed here only for the body font; the icon takes its colour through a role.
  const DrevikAppTheme& theme = themeOf(parent);
  auto* box = new QWidget(parent);
  if (!key.isEmpty()) box->setObjectName(key);
  auto* outer = new QVBoxLayout(box);
  outer->setContentsMargins(24, 24, 24, 24);
  // This stretch and the equal one at the end share the spare height, which keeps the block in the
  // vertical middle.
  outer->addStretch(1);
  auto* column = new QVBoxLayout;
  column->setSpacing(12);
  column->addWidget(iconLabel(glyph, &ColorRoles::primary, 40, box), 0, Qt::AlignHCenter);
  QLabel* heading = textLabel(title, titleStyle, box, QStringLiteral("studio-state-title"));
  heading->setAlignment(Qt::AlignHCenter);
  column->addWidget(heading);
  // With no text there is no body label at all, so a later setStateTexts has nothing to fill in
  // for such a view.
  if (!text.isEmpty()) {
    QLabel* body = textLabel(text, theme.text.bodyMedium, box, QStringLiteral("studio-state-text"));
    body->setAlignment(Qt::AlignHCenter);
    column->addWidget(body);
  }
  // An empty callback leaves the button out altogether, and buttonText and buttonGlyph are then
  // unused.
  if (onPress) {
    QPushButton* action = button(buttonText, ButtonVariant::filled, std::move(onPress), box, buttonGlyph);
    action->setObjectName(QStringLiteral("studio-state-button"));
    column->addWidget(action, 0, Qt::AlignHCenter);
  }
  auto* holder = new QWidget(box);
  // The column sits in a holder of its own because a layout has no maximum width to cap; long
  // texts wrap at 520 px.
  holder->setMaximumWidth(520);
  // setLayout moves the column's widgets, created as children of box, over to holder. Lookups by
  // name from box still reach them because findChild searches recursively.
  holder->setLayout(column);
  outer->addWidget(holder, 0, Qt::AlignHCenter);
  outer->addStretch(1);
  return box;
}

}  // namespace

// Gives the opaque background of a module's card by laying a thin tint of the accent over the
// theme's surface. It reads the theme on every call, so painting code gets the current colours
// without storing them.
QColor studioModuleSurface(const QWidget* context, const QColor& accent) {
  const DrevikAppTheme& theme = themeOf(context);
  QColor tint = accent;
  // This replaces whatever alpha the accent had. In a dark theme each channel is 22% accent and
  // 78% surface, in a light one 11% and 89%.
  tint.setAlphaF(theme.brightness == Brightness::dark ? 0.22 : 0.11);
  return blend(tint, theme.colors.surface);
}

QString studioDesktopSaveTooltip(const QString& label) { return label + QStringLiteral(" (Ctrl+S)"); }

// ---- tap card ----

StudioTapCard::StudioTapCard(QString key, std::function<void()> onTap, QWidget* parent)
    : QFrame(parent), onTap_(std::move(onTap)) {
  // The key serves both as the object name and as the name announced by assistive tools.
  setObjectName(key);
  setCursor(Qt::PointingHandCursor);
  // Strong focus lets the card be reached by Tab as well as by click; without it the keys handled
  // in keyPressEvent would not arrive.
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(key);
}

// Acts on release, and only with the left button inside the card, so a press can be called off by
// dragging out before letting go.
void StudioTapCard::mouseReleaseEvent(QMouseEvent* event) {
  QFrame::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

// Return, the keypad's Enter and Space act like a click. Other keys, or any key when there is no
// callback, go to the base class so that a parent can still handle them.
void StudioTapCard::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
      onTap_) {
    onTap_();
    return;
  }
  QFrame::keyPressEvent(event);
}

// ---- action hint ----

StudioDesktopActionHint::StudioDesktopActionHint(const QString& label, QWidget* parent)
    : QWidget(parent), label_(label) {
  setObjectName(QStringLiteral("studio-action-hint"));
  const DrevikAppTheme& theme = themeOf(parent);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  QLabel* text = textLabel(label, theme.text.labelLarge, this, QStringLiteral("studio-action-label"));
  // textLabel turns wrapping on; the hint has to stay on one line beside its arrow.
  text->setWordWrap(false);
  row->addWidget(text);
  row->addWidget(iconLabel(kArrowGlyph, &ColorRoles::onSurface, 18, this));
  // Maximum makes the size hint the widest the row may get, so the arrow stays next to the text
  // instead of drifting to the far edge.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

// Swaps the text in place and returns early when it is unchanged, which spares a new layout pass
// on a repeated update.
void StudioDesktopActionHint::setLabel(const QString& label) {
  if (label == label_) return;
  label_ = label;
  if (auto* text = findChild<QLabel*>(QStringLiteral("studio-action-label"))) text->setText(label);
  // The size policy ties the widget to its size hint, so the layout has to ask again after the
  // text has changed length.
  updateGeometry();
}

namespace {

// The title, description and action of a mode or featured card, in place.
void setCardTexts(QWidget* card, const QString& title, const QString& description, const QString& actionLabel) {
  // Both card types give their labels these names, which lets one function serve them. A label
  // that is not found is skipped, and an equal text is not set again.
  for (const auto& [name, value] : {std::pair{QStringLiteral("studio-card-title"), title},
                                    std::pair{QStringLiteral("studio-card-description"), description}}) {
    if (auto* label = card->findChild<QLabel*>(name); label && label->text() != value) label->setText(value);
  }
  if (auto* hint = card->findChild<StudioDesktopActionHint*>()) hint->setLabel(actionLabel);
}

}  // namespace

// ---- mode card ----

StudioDesktopModeCard::StudioDesktopModeCard(char32_t icon, QColor accent, const QString& title,
                                             const QString& description, const QString& actionLabel,
                                             std::function<void()> onTap, const QString& key, QWidget* parent)
    : StudioTapCard(key, std::move(onTap), parent), accent_(accent) {
  const DrevikAppTheme& theme = themeOf(parent);
  // The fill is the theme's: taken when painted, and painted again on a switch.
  followTheme(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(20, 20, 20, 20);
  row->setSpacing(16);
  // The icon keeps the module's accent and therefore uses the overload with a fixed colour, not a
  // theme role.
  row->addWidget(iconLabel(icon, accent, 28, this), 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(8);
  column->addWidget(textLabel(title, theme.text.titleLarge, this, QStringLiteral("studio-card-title")));
  column->addWidget(textLabel(description, theme.text.bodyMedium, this, QStringLiteral("studio-card-description")));
  // The stretch takes up the spare height, so the action hints of two cards side by side line up
  // at the bottom even when one description is longer.
  column->addStretch(1);
  column->addWidget(new StudioDesktopActionHint(actionLabel, this), 0, Qt::AlignLeft);
  row->addLayout(column, 1);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void StudioDesktopModeCard::setTexts(const QString& title, const QString& description, const QString& actionLabel) {
  setCardTexts(this, title, description, actionLabel);
}

// Worked out on each paint from the current theme; only the accent is stored.
QColor StudioDesktopModeCard::fill() const { return studioModuleSurface(this, accent_); }

void StudioDesktopModeCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintOutlinedCard(this, painter, fill());
}

// ---- featured ----

namespace {

// The short-drama artwork, decoded once.
const QImage& featuredArtwork() {
  // A function-local static runs its initialiser on first use. If decoding fails, the null image
  // is kept and not tried again, and the painter then leaves the artwork out.
  static const QImage image = [] {
    QImageReader reader(QStringLiteral(":/assets/studio/short-drama.webp"));
    return reader.read();
  }();
  return image;
}

// Paints the featured card in layers: fill and outline, the artwork clipped to the card, a
// gradient in the card colour over it, and the outline once more. The order matters, since the
// gradient is what keeps the text readable over the picture.
class FeaturedCardPainter {
 public:
  static void paint(StudioDesktopFeatured* card, QPainter& painter) {
    const QColor color = card->cardColor();
    paintOutlinedCard(card, painter, color);
    QPainterPath clip;
    // The clip lies one pixel inside the card, so the artwork keeps within the outline and its
    // rounded corners.
    clip.addRoundedRect(QRectF(card->rect()).adjusted(1, 1, -1, -1), 12, 12);
    painter.setClipPath(clip);
    const QImage& art = featuredArtwork();
    if (!art.isNull()) {
      // Cover the card, aligned to the right.
      const QSizeF size = QSizeF(art.size()).scaled(QSizeF(card->size()), Qt::KeepAspectRatioByExpanding);
      // Any surplus width falls off the left, under the text, and surplus height is split between
      // top and bottom. In the 400x300 case x is about -133 and y is 0; on a 1000x300 card the
      // picture is 1000x562.5, with x at 0 and y at -131.25.
      const QRectF target(card->width() - size.width(), (card->height() - size.height()) / 2, size.width(),
                          size.height());
      painter.drawImage(target, art);
    }
    // The card colour runs from opaque at the left, behind the text, to 0.96 at 70% of the width,
    // then thins out faster to gradientEndOpacity at the right. On a 1000 px card the picture
    // shows mainly in the last 300 px.
    QLinearGradient gradient(0, 0, card->width(), 0);
    QColor start = color;
    start.setAlphaF(1.0);
    QColor middle = color;
    middle.setAlphaF(0.96);
    QColor end = color;
    end.setAlphaF(card->gradientEndOpacity());
    gradient.setColorAt(0, start);
    gradient.setColorAt(0.7, middle);
    gradient.setColorAt(1, end);
    painter.fillRect(card->rect(), gradient);
    // Clipping has to end before the outline is drawn, because the outline lies outside the clip
    // path.
    painter.setClipping(false);
    painter.setPen(QPen(themeOf(card).colors.outlineVariant, 1));
    // Without a brush drawRoundedRect strokes only, leaving the layers below visible.
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(card->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  }
};

}  // namespace

StudioDesktopFeatured::StudioDesktopFeatured(const QString& title, const QString& description,
                                             const QString& actionLabel, const QString& key,
                                             std::function<void()> onTap, QWidget* parent)
    : StudioTapCard(key, std::move(onTap), parent) {
  const DrevikAppTheme& theme = themeOf(parent);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(28, 28, 28, 28);
  auto* content = new QWidget(this);
  content->setMaximumWidth(480);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(textLabel(title, theme.text.headlineMedium, content, QStringLiteral("studio-card-title")));
  column->addWidget(textLabel(description, theme.text.bodyLarge, content, QStringLiteral("studio-card-description")));
  column->addWidget(new StudioDesktopActionHint(actionLabel, content), 0, Qt::AlignLeft);
  // The content takes up to its 480 px (an alignment would shrink it to its hint and cut the
  // wrapped description); the rest of the line is the artwork's.
  content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addWidget(content, 1);
  row->addStretch(0);
}

void StudioDesktopFeatured::setTexts(const QString& title, const QString& description, const QString& actionLabel) {
  setCardTexts(this, title, description, actionLabel);
}

QColor StudioDesktopFeatured::cardColor() const { return studioModuleSurface(this, studioTovaroAccent()); }

// A higher value hides more of the artwork: at the right edge 28% of it shows through in a dark
// theme and 40% in a light one.
double StudioDesktopFeatured::gradientEndOpacity() const {
  return themeOf(this).brightness == Brightness::dark ? 0.72 : 0.6;
}

void StudioDesktopFeatured::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  FeaturedCardPainter::paint(this, painter);
}

// ---- home ----

StudioDesktopHome::StudioDesktopHome(QWidget* featured, QWidget* firstMode, QWidget* secondMode,
                                     QWidget* inlineError, QWidget* recent, QWidget* parent)
    : QWidget(parent), firstMode_(firstMode), secondMode_(secondMode) {
  // The two mode widgets and recent must not be null; featured and inlineError may be. All of them
  // become children of this page, which then deletes them with itself.
  setObjectName(QStringLiteral("studio-desktop-home"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  // The body is resized to the viewport's width, so content wraps instead of scrolling sideways.
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll_);
  auto* body = new QWidget(scroll_);
  auto* centre = new QHBoxLayout(body);
  centre->setObjectName(QStringLiteral("studio-home-padding"));
  content_ = new QWidget(body);
  content_->setObjectName(QStringLiteral("studio-home-content"));
  // On a wide window the content stops growing at this width, and the layout centres it in the
  // space left over.
  content_->setMaximumWidth(kMaxContentWidth);
  centre->addWidget(content_, 1);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (featured) {
    featured->setParent(content_);
    column->addWidget(featured);
    column->addSpacing(24);
  }
  // The error's place, kept for one that comes later.
  errorSlot_ = new QWidget(content_);
  errorSlot_->setObjectName(QStringLiteral("studio-home-error-slot"));
  auto* slotColumn = new QVBoxLayout(errorSlot_);
  slotColumn->setContentsMargins(0, 0, 0, 16);
  column->addWidget(errorSlot_);
  // Needs errorSlot_ and its layout to exist, so it comes after both.
  setInlineError(inlineError);
  modes_ = new QWidget(content_);
  modes_->setObjectName(QStringLiteral("studio-home-modes"));
  firstMode_->setParent(modes_);
  secondMode_->setParent(modes_);
  column->addWidget(modes_);
  column->addSpacing(32);
  recent->setParent(content_);
  column->addWidget(recent);
  column->addStretch(1);
  scroll_->setWidget(body);
  // Has to follow setWidget, since relayout reaches the padding layout through the scroll area's
  // widget. It also gives the mode cards their first layout.
  relayout();
}

// Replaces the error panel and takes ownership of the new one; null removes it. Passing the panel
// already held changes nothing, so a caller may repeat the call freely.
void StudioDesktopHome::setInlineError(QWidget* inlineError) {
  if (error_ == inlineError) return;
  if (error_) {
    error_->hide();
    // Deletion waits for the event loop, so this may be called from a click on the panel's own
    // retry button without destroying the sender in the middle of its signal.
    error_->deleteLater();
  }
  error_ = inlineError;
  if (inlineError) {
    // setParent hides a widget, hence the explicit show once it is in the layout.
    inlineError->setParent(errorSlot_);
    errorSlot_->layout()->addWidget(inlineError);
    inlineError->show();
  }
  errorSlot_->setVisible(inlineError != nullptr);
}

void StudioDesktopHome::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

// Sets the padding on every call but rebuilds the layout of the mode cards only when the width
// crosses kWideWidth, which keeps dragging a window edge cheap.
void StudioDesktopHome::relayout() {
  const bool wide = width() >= kWideWidth;
  // The cast relies on the constructor giving the body a QHBoxLayout; change both together.
  auto* centre = static_cast<QHBoxLayout*>(scroll_->widget()->layout());
  const int padding = wide ? 32 : 16;
  centre->setContentsMargins(padding, padding, padding, padding);
  // A negative laidOutWidth_ stands for no layout yet and lets the first call through whatever
  // wide_ holds.
  if (laidOutWidth_ >= 0 && wide == wide_) return;
  wide_ = wide;
  laidOutWidth_ = width();
  // A widget can hold only one layout, so the old one has to go before a new one is made. Deleting
  // a layout leaves its widgets alive as children of modes_.
  delete modes_->layout();
  if (wide) {
    auto* row = new QHBoxLayout(modes_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    // Equal widths; a row gives both the taller one's height.
    row->addWidget(firstMode_, 1);
    row->addWidget(secondMode_, 1);
  } else {
    auto* stack = new QVBoxLayout(modes_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addWidget(firstMode_);
    stack->addWidget(secondMode_);
  }
}

// ---- card grid ----

StudioDesktopCardGrid::StudioDesktopCardGrid(QList<QWidget*> children, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("studio-card-grid"));
  // Cards become children of the grid but are tracked through QPointer, so one deleted elsewhere
  // turns null and is skipped.
  for (QWidget* child : children) {
    child->setParent(this);
    children_.append(child);
  }
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // With this flag a parent layout asks heightForWidth, which a wrapping grid needs because its
  // height depends on the number of columns.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Takes a new set of cards, in order, and may reuse some of the old ones. Cards no longer listed
// are hidden, not deleted: they stay children of the grid until someone deletes them or the grid
// goes.
void StudioDesktopCardGrid::setChildren(QList<QWidget*> children) {
  for (const QPointer<QWidget>& old : children_) {
    if (old && !children.contains(old.data())) old->hide();
  }
  children_.clear();
  for (QWidget* child : children) {
    if (child->parentWidget() != this) child->setParent(this);
    children_.append(child);
    // Needed for cards that were just reparented, which hides them, and for reused ones hidden by
    // an earlier call.
    child->show();
  }
  updateGeometry();
  // Places the cards at once, since a new set at an unchanged width brings no resize event.
  place(width(), true);
}

// Lists the cards still alive, in display order. It hides QObject::children, so a call through a
// QObject pointer gives the full list of child objects instead.
QList<QWidget*> StudioDesktopCardGrid::children() const {
  QList<QWidget*> out;
  for (const QPointer<QWidget>& child : children_) {
    if (child) out.append(child);
  }
  return out;
}

int StudioDesktopCardGrid::columnsFor(int width) {
  if (width >= 1000) return 3;
  if (width >= 620) return 2;
  return 1;
}

// Splits the width left after the 16 px gaps. At 1000 px there are 3 columns, so each gets (1000 -
// 32) / 3, about 322.67; at 640 px there are 2 of 312.
double StudioDesktopCardGrid::childWidthFor(int width) {
  const int columns = columnsFor(width);
  return (width - (columns - 1) * 16.0) / columns;
}

// Walks the cards row by row and returns the total height; the cards are moved only when apply is
// true. Measuring and placing share this code, so the height promised to the parent is the height
// used. An empty grid gives 0.
int StudioDesktopCardGrid::place(int width, bool apply) const {
  const int columns = columnsFor(width);
  const double childWidth = childWidthFor(width);
  int y = 0;
  int column = 0;
  int rowHeight = 0;
  for (const QPointer<QWidget>& child : children_) {
    if (!child) continue;
    // A new row starts only when another card needs it, so a full last row adds no trailing 12 px
    // gap.
    if (column == columns) {
      y += rowHeight + 12;
      column = 0;
      rowHeight = 0;
    }
    // Both edges are rounded, not the width, so errors do not add up. At 1000 px the columns run
    // 0-323, 339-661 and 677-1000: the widths differ by a pixel, but the gaps stay 16 and the last
    // edge is exact.
    const int x0 = qRound(column * (childWidth + 16));
    const int x1 = qRound(column * (childWidth + 16) + childWidth);
    const int w = x1 - x0;
    const int h = child->hasHeightForWidth() ? child->heightForWidth(w) : child->sizeHint().height();
    if (apply) child->setGeometry(x0, y, w, h);
    // The row advances by its tallest card; shorter cards keep their own height and are not
    // stretched.
    rowHeight = std::max(rowHeight, h);
    ++column;
  }
  return y + rowHeight;
}

QSize StudioDesktopCardGrid::sizeHint() const {
  // A grid that has no width yet is measured as if it were 640 px wide, which means two columns.
  const int w = width() > 0 ? width() : 640;
  return {w, heightForWidth(w)};
}

int StudioDesktopCardGrid::heightForWidth(int width) const { return place(width, false); }

void StudioDesktopCardGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place(width(), true);
  // A new width can change the number of columns and so the height, which the parent has to ask
  // for again.
  updateGeometry();
}

// ---- recent ----

namespace {

// The title block and the button at the two ends of one line; the button wraps below when the
// line is too narrow for both with 20 px between them.
class StudioRecentHeader : public QWidget {
 public:
  // The titles widget needs a layout of wrapping labels, because its heightForWidth is used below
  // and a plain widget would answer -1.
  StudioRecentHeader(QWidget* titles, QWidget* button, QWidget* parent)
      : QWidget(parent), titles_(titles), button_(button) {
    titles->setParent(this);
    button->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  // Compares the unwrapped titles, the gap and the button with the width. With titles of 300 and a
  // button of 120, the button stays on the line at 440 px and drops below at 439.
  bool wraps(int width) const { return titleWidth() + 20 + button_->sizeHint().width() > width; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const int buttonHeight = button_->sizeHint().height();
    if (wraps(width)) return titles_->heightForWidth(width) + 12 + buttonHeight;
    // The titles get what the button and the gap leave, the same width place() gives them, so the
    // measured height fits.
    const int titleHeight = titles_->heightForWidth(width - 20 - button_->sizeHint().width());
    return std::max(titleHeight, buttonHeight);
  }
  QSize sizeHint() const override {
    return {titleWidth() + 20 + button_->sizeHint().width(), heightForWidth(width() > 0 ? width() : 800)};
  }
  // The minimum is the button's width alone, as the titles can wrap; this lets the header shrink
  // far enough for the button to move below.
  QSize minimumSizeHint() const override { return {button_->sizeHint().width(), 0}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    place();
  }
  // A new text or font in the titles (a switch of language) asks for room without a resize.
  bool event(QEvent* event) override {
    const bool handled = QWidget::event(event);
    // Runs after the base class has handled the event. The header has no layout of its own, so
    // nothing else would move its two children.
    if (event->type() == QEvent::LayoutRequest) place();
    return handled;
  }

 private:
  void place() {
    const QSize buttonSize = button_->sizeHint();
    if (wraps(width())) {
      const int h = titles_->heightForWidth(width());
      titles_->setGeometry(0, 0, width(), h);
      button_->setGeometry(0, h + 12, buttonSize.width(), buttonSize.height());
    } else {
      const int titleWidth = width() - 20 - buttonSize.width();
      const int h = titles_->heightForWidth(titleWidth);
      const int rowHeight = std::max(h, buttonSize.height());
      // On a shared line the lower of the two is centred against the higher one.
      titles_->setGeometry(0, (rowHeight - h) / 2, titleWidth, h);
      button_->setGeometry(width() - buttonSize.width(), (rowHeight - buttonSize.height()) / 2, buttonSize.width(),
                           buttonSize.height());
    }
    // The height may have changed with the wrapping. The request goes to the parent, so it does
    // not come back here as another LayoutRequest.
    updateGeometry();
  }

  // Takes the longest text on a single line, measured with each label's own font. The size hint of
  // a wrapping label would not do, as it may already assume a line break.
  int titleWidth() const {
    int widest = 0;
    for (QLabel* label : titles_->findChildren<QLabel*>()) {
      widest = std::max(widest, label->fontMetrics().horizontalAdvance(label->text()));
    }
    return widest;
  }

  QWidget* titles_;
  QWidget* button_;
};

}  // namespace

StudioDesktopRecent::StudioDesktopRecent(const AppStrings& s, QList<QWidget*> cards, std::function<void()> onCreate,
                                         QWidget* emptyView, QWidget* inlineError, QWidget* paginationBar,
                                         QWidget* parent)
    : QWidget(parent) {
  const DrevikAppTheme& theme = themeOf(parent);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* titles = new QWidget(this);
  auto* titleColumn = new QVBoxLayout(titles);
  titleColumn->setContentsMargins(0, 0, 0, 0);
  titleColumn->setSpacing(4);
  // The labels and the button start empty; retranslate fills them once all three exist.
  title_ = textLabel(QString(), theme.text.headlineSmall, titles, QStringLiteral("studio-recent-title"));
  titleColumn->addWidget(title_);
  line_ = textLabel(QString(), theme.text.bodyMedium, titles, QStringLiteral("studio-recent-line"));
  titleColumn->addWidget(line_);
  create_ = button(QString(), ButtonVariant::filled, std::move(onCreate), this, kPlusGlyph);
  create_->setObjectName(QStringLiteral("studio-recent-create"));
  auto* header = new StudioRecentHeader(titles, create_, this);
  column->addWidget(header);
  column->addSpacing(16);
  errorSlot_ = new QWidget(this);
  auto* errorColumn = new QVBoxLayout(errorSlot_);
  errorColumn->setContentsMargins(0, 0, 0, 12);
  column->addWidget(errorSlot_);
  grid_ = new StudioDesktopCardGrid({}, this);
  column->addWidget(grid_);
  // A blank widget stands in when no empty view is given, so setCards can switch visibility
  // without a null check.
  empty_ = emptyView ? emptyView : new QWidget;
  empty_->setParent(this);
  column->addWidget(empty_);
  barSlot_ = new QWidget(this);
  auto* barColumn = new QVBoxLayout(barSlot_);
  barColumn->setContentsMargins(0, 16, 0, 0);
  auto* barRow = new QHBoxLayout;
  // The two stretches mark the places left and right of the pagination bar, which is inserted
  // between them and so stays centred.
  barRow->addStretch(1);
  barRow->addStretch(1);
  barColumn->addLayout(barRow);
  column->addWidget(barSlot_);
  (void)s;  // the texts are read from the scope above, again on every switch
  retranslate();
  setInlineError(inlineError);
  setCards(std::move(cards));
  setPaginationBar(paginationBar);
}

// Looks the strings up from this widget's place in the tree, so the result depends on its current
// parent.
void StudioDesktopRecent::retranslate() {
  const AppStrings& s = strings(this);
  title_->setText(pickText(s, u"Recent creations", u"最近创作"));
  line_->setText(pickText(s, u"Story projects and creative canvases in the current organization.",
                          u"当前组织中的故事项目和创作画布。"));
  labels::setPlainText(create_, pickText(s, u"New story", u"新建故事"));
}

void StudioDesktopRecent::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new parent can bring other strings, so it counts like a switch of language. The test of
  // title_ skips events that come before the labels are built.
  if (title_ && (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange)) retranslate();
}

// Shows either the grid or the empty view, never both. An empty list also hides the cards shown
// before.
void StudioDesktopRecent::setCards(QList<QWidget*> cards) {
  grid_->setChildren(cards);
  grid_->setVisible(!cards.isEmpty());
  empty_->setVisible(cards.isEmpty());
}

// Works like setInlineError of the home page: takes ownership, ignores a repeat of the same panel
// and deletes the old one later.
void StudioDesktopRecent::setInlineError(QWidget* inlineError) {
  if (error_ == inlineError) return;
  if (error_) {
    error_->hide();
    error_->deleteLater();
  }
  error_ = inlineError;
  if (inlineError) {
    inlineError->setParent(errorSlot_);
    errorSlot_->layout()->addWidget(inlineError);
    inlineError->show();
  }
  errorSlot_->setVisible(inlineError != nullptr);
}

// Swaps the pagination bar under the same rules as the error panel. Taking the bar away hides its
// slot too, and with it the 16 px margin above.
void StudioDesktopRecent::setPaginationBar(QWidget* paginationBar) {
  if (bar_ == paginationBar) return;
  if (bar_) {
    bar_->hide();
    bar_->deleteLater();
  }
  bar_ = paginationBar;
  if (paginationBar) {
    paginationBar->setParent(barSlot_);
    paginationBar->setMaximumWidth(520);
    // Relies on the row of stretches being the first item in the slot's layout, as the constructor
    // adds it.
    auto* row = static_cast<QHBoxLayout*>(barSlot_->layout()->itemAt(0)->layout());
    // Index 1 lies between the two stretches. The factor of 100 against 1 and 1 gives the bar
    // nearly all the width until it reaches 520 px; the rest is then split evenly.
    row->insertWidget(1, paginationBar, 100);
    paginationBar->show();
  }
  barSlot_->setVisible(paginationBar != nullptr);
}

// ---- save shortcut ----

StudioDesktopSaveShortcut::StudioDesktopSaveShortcut(std::function<void()> onSave, QWidget* child, QWidget* parent)
    : QWidget(parent), onSave_(std::move(onSave)), child_(child) {
  // The shortcuts work only while the focus is in this widget or below it, so it must be able to
  // take the focus itself.
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  child->setParent(this);
  layout->addWidget(child);
  // A QKeySequence names the exact modifiers, so Ctrl+Shift+S matches neither.
  for (const QKeySequence& sequence : {QKeySequence(Qt::CTRL | Qt::Key_S), QKeySequence(Qt::META | Qt::Key_S)}) {
    auto* shortcut = new QShortcut(sequence, this);
    // Limits the shortcut to this subtree, so other parts of the window can use the same keys for
    // themselves.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    // Holding the keys down calls onSave_ again and again, so the callback has to cope with a call
    // while an earlier save is still going on.
    shortcut->setAutoRepeat(true);
    connect(shortcut, &QShortcut::activated, this, [this] {
      if (onSave_) onSave_();
    });
  }
}

// Takes the focus the first time the widget is shown, so that saving works before anything is
// clicked. Later shows leave the focus where the user has put it.
void StudioDesktopSaveShortcut::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (focused_) return;
  focused_ = true;
  setFocus(Qt::OtherFocusReason);
}

// ---- state views ----

namespace studio_hub_detail {

// Unlike the centred views this one is a card with a themed surface, meant to sit in the page's
// flow. Its title and text carry the names setStateTexts looks for.
QWidget* studioEmptyState(const AppStrings& s, std::function<void()> onCreate, QWidget* parent) {
  const DrevikAppTheme& theme = themeOf(parent);
  auto* card = new QFrame(parent);
  card->setObjectName(QStringLiteral("studio-empty-state"));
  card->setFrameShape(QFrame::StyledPanel);
  setThemeSurface(card, ThemeSurface::card);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(24, 32, 24, 32);
  column->setSpacing(12);
  column->addWidget(iconLabel(kEmptyGlyph, &ColorRoles::primary, 36, card), 0, Qt::AlignHCenter);
  QLabel* title = textLabel(pickText(s, u"No creations yet", u"还没有创作项目"), theme.text.titleMedium, card,
                            QStringLiteral("studio-state-title"));
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);
  QLabel* text = textLabel(pickText(s, u"Create your first story project to start shaping the idea.",
                                    u"创建第一个故事项目，开始整理素材与创意。"),
                           theme.text.bodyMedium, card, QStringLiteral("studio-state-text"));
  text->setAlignment(Qt::AlignHCenter);
  column->addWidget(text);
  QPushButton* create = button(pickText(s, u"Create first project", u"创建第一个项目"), ButtonVariant::filled,
                               std::move(onCreate), card, kPlusGlyph);
  create->setObjectName(QStringLiteral("studio-empty-create"));
  column->addWidget(create, 0, Qt::AlignHCenter);
  return card;
}

QWidget* studioLoginRequired(const AppStrings& s, std::function<void()> onLogin, QWidget* parent) {
  return centredState(QStringLiteral("studio-login-required"), kLoginGlyph, s.loginRequired,
                      themeOf(parent).text.titleLarge, {}, s.loginLabel, std::nullopt, std::move(onLogin), parent);
}

QWidget* studioAccessRequired(const AppStrings& s, std::function<void()> onOpenPlans, QWidget* parent) {
  return centredState(QStringLiteral("studio-access-required"), kLockGlyph, studioAccessTitle(s),
                      themeOf(parent).text.titleLarge, studioAccessText(s), s.managePlan, std::nullopt, std::move(onOpenPlans), parent);
}

// The message itself is the heading and there is no body text, so setStateTexts has to receive a
// new message as its title.
QWidget* studioErrorState(const AppStrings& s, const QString& message, std::function<void()> onRetry,
                          QWidget* parent) {
  return centredState(QStringLiteral("studio-error-state"), kAlertGlyph, message, themeOf(parent).text.bodyLarge,
                      {}, pickText(s, u"Retry", u"重试"), std::nullopt, std::move(onRetry), parent);
}

QWidget* inlineError(const AppStrings& s, const QString& message, std::function<void()> onRetry, QWidget* parent) {
  const DrevikAppTheme& theme = themeOf(parent);
  auto* panel = new QFrame(parent);
  panel->setObjectName(QStringLiteral("studio-inline-error"));
  setThemedStyleSheet(panel, [](const DrevikAppTheme& theme) {
    // The selectors use the object name set above, which keeps the background off nested frames;
    // renaming the panel means changing this string as well.
    return QStringLiteral("QFrame#studio-inline-error { background: %1; border-radius: 12px; }"
                          " QFrame#studio-inline-error QLabel { color: %2; }")
        .arg(theme.colors.errorContainer.name(QColor::HexArgb), theme.colors.onErrorContainer.name(QColor::HexArgb));
  });
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(14, 10, 10, 10);
  row->setSpacing(10);
  row->addWidget(iconLabel(kAlertGlyph, &ColorRoles::onErrorContainer, 20, panel));
  // The message takes the spare width and wraps, while the icon and the retry button keep their
  // size.
  row->addWidget(textLabel(message, theme.text.bodyMedium, panel, QStringLiteral("studio-inline-error-text")), 1);
  QPushButton* retry = button(pickText(s, u"Retry", u"重试"), ButtonVariant::text, std::move(onRetry), panel);
  retry->setObjectName(QStringLiteral("studio-inline-error-retry"));
  row->addWidget(retry);
  return panel;
}

// Updates a panel made by inlineError without replacing it, so the pointer held by its owner stays
// valid and the retry button keeps its callback and focus.
void setInlineErrorTexts(QWidget* panel, const AppStrings& s, const QString& message) {
  if (auto* text = panel->findChild<QLabel*>(QStringLiteral("studio-inline-error-text")); text && text->text() != message) {
    text->setText(message);
  }
  if (auto* retry = panel->findChild<QPushButton*>(QStringLiteral("studio-inline-error-retry"))) {
    retry->setText(pickText(s, u"Retry", u"重试"));
  }
}

// Rewrites a state view in place, for instance after a switch of language. Parts the view was
// built without are skipped, so a text given for a view with no body label is not shown.
void setStateTexts(QWidget* state, const QString& title, const QString& text, const QString& buttonText) {
  if (auto* heading = state->findChild<QLabel*>(QStringLiteral("studio-state-title")); heading && heading->text() != title) {
    heading->setText(title);
  }
  if (auto* body = state->findChild<QLabel*>(QStringLiteral("studio-state-text")); body && body->text() != text) {
    body->setText(text);
  }
  if (auto* action = state->findChild<QPushButton*>(QStringLiteral("studio-state-button"))) action->setText(buttonText);
}

QString studioAccessTitle(const AppStrings& s) {
  return pickText(s, u"Studio is not included in the current plan", u"当前套餐未开放工作室");
}

QString studioAccessText(const AppStrings& s) {
  return pickText(s, u"Studio access matches the Web app and is controlled by the current organization plan.",
                  u"工作室权限与 Web 端一致，由当前组织套餐的 menu.studio 能力控制。");
}

}  // namespace studio_hub_detail

}  // namespace vorlix
