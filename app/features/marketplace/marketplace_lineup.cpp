/*
 * Draws a responsive grid of cards and keeps the parts of a card in step with its state. The card
 * is the source of that state: it tracks hover and keyboard focus, has its logo's accent colour
 * worked out in the background, and emits a signal when the resulting LineupFocus differs from the
 * last one. Parts derived from LineupFocusReader find the card by walking up their parents and
 * pull the new state from it when the signal arrives. Background loads come back through guarded
 * callbacks, because a card or part may be gone, hidden or showing another logo by then. Theme,
 * language and text direction are read when painting or laying out, or again when a part is shown.
 */
#include "app/features/marketplace/marketplace_lineup.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/marketplace/marketplace_logo_accent.h"
#include "app/platform/reduced_motion.h"

namespace vorlix {
namespace {

constexpr int kMotionMs = 200;
constexpr char32_t kArrowLeftGlyph = 0xE048;   // arrow-left
constexpr char32_t kArrowRightGlyph = 0xE049;  // arrow-right

// A widget for which no ReducedMotion is found counts as not reduced, so its animations run.
bool reducedMotion(const QWidget* widget) {
  const ReducedMotion* motion = ReducedMotion::of(widget);
  return motion && motion->animationsDisabled();
}

QColor withAlpha(QColor colour, double opacity) {
  colour.setAlphaF(colour.alphaF() * opacity);
  return colour;
}

QColor mutedOr(const ColorRoles& colors) { return labels::mutedTextColor(colors); }

// Runs `animation` from the current value to target, or jumps there when motion is reduced.
void animateTo(QVariantAnimation* animation, double current, double target, bool atOnce,
               const std::function<void(double)>& apply) {
  // Stopping first keeps an earlier run from delivering further values after the jump below. In
  // the animated case `apply` is not called here: the values arrive through the connection made in
  // makeMotion, so both callbacks must do the same work.
  animation->stop();
  if (atOnce || current == target) {
    apply(target);
    return;
  }
  // Starting from the current value lets a run that is turned round halfway continue from where it
  // stands, without a jump. The duration stays the full 200 ms even for the shorter way.
  animation->setStartValue(current);
  animation->setEndValue(target);
  animation->start();
}

// The owner is both the animation's parent and the context of the connection, so `apply` may
// capture the owner: neither the animation nor the connection outlives it.
QVariantAnimation* makeMotion(QObject* owner, const std::function<void(double)>& apply) {
  auto* animation = new QVariantAnimation(owner);
  animation->setDuration(kMotionMs);
  animation->setEasingCurve(QEasingCurve::OutCubic);
  QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                   [apply](const QVariant& value) { apply(value.toDouble()); });
  return animation;
}

// A blurred rounded rectangle in black, made once per size and kept: soft shadows are drawn
// from it instead of being blurred every frame.
const QImage& shadowImage(QSize size, int radius, int blur) {
  // The cache is shared by all callers and has no lock, so this must stay on one thread. The
  // returned reference points into the cache and may dangle after the next call, which can add to
  // or clear it; draw with it at once.
  static QHash<quint64, QImage> cache;
  // The key packs four numbers into separate bit ranges: blur below 1024, radius below 1024 and
  // height below 2^20. Larger values would run into the neighbouring field and could fetch a
  // shadow of the wrong shape.
  const quint64 key = (quint64(size.width()) << 40) | (quint64(size.height()) << 20) |
                      (quint64(radius) << 10) | quint64(blur);
  if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  // The image is larger than the shape by `blur` on every side, so callers must draw it that much
  // further up and left. For blur 16 the box reach below is 16 / 3 = 5, and three passes spread
  // the edge by at most 15 pixels, which still fits the padding.
  const int pad = blur;
  QImage image(size.width() + 2 * pad, size.height() + 2 * pad, QImage::Format_Alpha8);
  image.fill(0);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(pad, pad, size.width(), size.height()), radius, radius);
  }
  // Three box passes each way approximate a Gaussian of the blur radius.
  const int r = std::max(1, blur / 3);
  const int w = image.width(), h = image.height();
  std::vector<int> line(std::max(w, h));
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) {
      uchar* row = image.scanLine(y);
      // The row is overwritten in place while the window still needs the old values to its left,
      // so it is read from this copy.
      for (int x = 0; x < w; ++x) line[x] = row[x];
      int sum = 0;
      // `sum` holds the window of 2r + 1 values around x, with the edge value repeated outside the
      // image. Moving on by one adds the value at x + r + 1 and removes the one at x - r, so the
      // cost per pixel does not grow with the blur. With r = 5, going from x = 10 to 11 adds 16
      // and drops 5.
      for (int x = -r; x <= r; ++x) sum += line[std::clamp(x, 0, w - 1)];
      for (int x = 0; x < w; ++x) {
        row[x] = uchar(sum / (2 * r + 1));
        sum += line[std::min(x + r + 1, w - 1)] - line[std::max(x - r, 0)];
      }
    }
    // The same running window goes down each column. Doing rows and columns separately gives the
    // effect of a square box at the cost of two lines.
    for (int x = 0; x < w; ++x) {
      for (int y = 0; y < h; ++y) line[y] = image.scanLine(y)[x];
      int sum = 0;
      for (int y = -r; y <= r; ++y) sum += line[std::clamp(y, 0, h - 1)];
      for (int y = 0; y < h; ++y) {
        image.scanLine(y)[x] = uchar(sum / (2 * r + 1));
        sum += line[std::min(y + r + 1, h - 1)] - line[std::max(y - r, 0)];
      }
    }
  }
  // The clearing comes before the insertion so that the entry returned below survives it. The
  // cache therefore holds at most 65 images, and a flush costs one new blur for each shadow still
  // in use.
  if (cache.size() > 64) cache.clear();
  return *cache.insert(key, image);
}

// One turned sheet of the placeholder, with its soft shadow (black at 8 %, 7 down, blur 16).
void paintSheet(QPainter& p, const QRectF& box, double turn, const QColor& fill,
                const QColor& border) {
  // `turn` is in radians and the painter wants degrees: -0.1 becomes about -5.7. With the origin
  // moved to the centre of the box, the sheet turns about its own middle and `local` is the box
  // around that origin.
  p.save();
  p.translate(box.center());
  p.rotate(turn * 180.0 / M_PI);
  const QRectF local(-box.width() / 2, -box.height() / 2, box.width(), box.height());
  const int blur = 16;
  const QImage& shadow = shadowImage(local.size().toSize(), 16, blur);
  // The inner save keeps the 8 % opacity to the shadow alone; the fill and border after it are
  // drawn at the painter's former opacity. The offset of 7 is applied in the turned coordinates,
  // so the shadow leans with its sheet.
  p.save();
  p.setOpacity(p.opacity() * 0.08);
  p.drawImage(QPointF(local.left() - blur, local.top() - blur + 7), shadow);
  p.restore();
  p.setPen(QPen(border, 1));
  p.setBrush(fill);
  p.drawRoundedRect(local, 16, 16);
  p.restore();
}

QPainterPath starPath(const QRectF& box) {
  QPainterPath path;
  const QPointF centre = box.center();
  const double outer = box.width() / 2.0;
  const double inner = outer * 0.45;
  // Ten corners 36 degrees apart, starting straight up, alternate between the outer and the inner
  // radius. The upper tip lies a full radius above the centre but the lower tips only about 0.81
  // below it, so the shift of 0.08 radius brings the star close to the middle of its box. For a
  // box 12.5 wide the radius is 6.25 and the shift 0.5.
  for (int i = 0; i < 10; ++i) {
    const double angle = -M_PI / 2 + i * M_PI / 5;
    const double radius = i % 2 == 0 ? outer : inner;
    const QPointF point(centre.x() + radius * std::cos(angle),
                        centre.y() + radius * std::sin(angle) + outer * 0.08);
    if (i == 0) {
      path.moveTo(point);
    } else {
      path.lineTo(point);
    }
  }
  path.closeSubpath();
  return path;
}

}  // namespace

// The limits are inclusive and apply to the grid's own width, not the window's. At 1056 four
// columns leave (1056 - 3) / 4 = 263.25 pixels a cell, and at 832 three columns leave about 276.7.
// cellRect and measure both rely on this function, so the cells and the total height agree.
int lineupColumnCount(double width) {
  if (width >= 1056) return 4;
  if (width >= 832) return 3;
  if (width >= 576) return 2;
  return 1;
}

// Picks black or white text by the relative luminance of sRGB colours. The limit 0.179 is where
// both give the same contrast, since (0.179 + 0.05) squared is about 1.05 * 0.05. Pure red has
// 0.2126 and gets black text; pure blue has 0.0722 and gets white.
QColor lineupForegroundOn(const QColor& accent) {
  auto linear = [](double c) {
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const double luminance = 0.2126 * linear(accent.redF()) + 0.7152 * linear(accent.greenF()) +
                           0.0722 * linear(accent.blueF());
  return luminance > 0.179 ? QColor(Qt::black) : QColor(Qt::white);
}

// ---- grid ----------------------------------------------------------------------------------

MarketplaceLineupGrid::MarketplaceLineupGrid(QWidget* parent) : QWidget(parent) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Tells a surrounding layout to ask heightForWidth, because fewer columns at a smaller width
  // need more rows.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// The grid becomes the parent of the given cards, which must not be null. Cards that drop out are
// deleted unless they are in `kept`; those are only hidden and stay children of the grid, ready to
// be passed in again later.
void MarketplaceLineupGrid::setCards(const QList<QWidget*>& cards, const QList<QWidget*>& kept) {
  // The same cards in the same order (a keystroke that keeps the page): nothing to place again.
  bool same = cards.size() == cards_.size();
  // The order alone is not enough to skip the work: a card that was deleted, hidden or moved to
  // another parent since the last call also counts as a change, so that it is placed and shown
  // again below.
  for (int i = 0; same && i < cards.size(); ++i) {
    same = cards_[i].data() == cards[i] && cards[i]->parentWidget() == this && !cards[i]->isHidden();
  }
  if (same) return;
  for (const QPointer<QWidget>& old : cards_) {
    // A card that has moved to another parent belongs to that parent now and is neither hidden nor
    // deleted here.
    if (!old || cards.contains(old.data()) || old->parentWidget() != this) continue;
    if (kept.contains(old.data())) old->hide();
    else old->deleteLater();
  }
  cards_.clear();
  for (QWidget* card : cards) {
    // setParent hides a widget, and a kept card may be hidden from before, which is why show()
    // follows for every card.
    if (card->parentWidget() != this) card->setParent(this);
    cards_.append(card);
    card->show();
  }
  // updateGeometry lets the surrounding layout ask for the new height, which takes effect later;
  // relayout places the cards at the present width right away.
  updateGeometry();
  relayout();
}

// Cells are separated by one pixel, both ways. Rounding the two edges, not the width, keeps these
// gaps exact and the last cell flush: at width 832 the columns are 277, 276 and 277 wide and start
// at 0, 278 and 555, ending at 832. Cells of one row may therefore differ by a pixel.
QRect MarketplaceLineupGrid::cellRect(int index, int count, int width, int rowHeight,
                                      bool rightToLeft) {
  Q_UNUSED(count);
  const int n = lineupColumnCount(width);
  const double c = (width - (n - 1)) / double(n);
  const int column = index % n;
  const int row = index / n;
  double start = column * (c + 1);
  // Mirrored, column 0 ends at the right edge of the grid and later columns go leftwards.
  if (rightToLeft) start = width - column * (c + 1) - c;
  const int left = int(std::lround(start));
  const int right = int(std::lround(start + c));
  return QRect(left, row * (rowHeight + 1), right - left, rowHeight);
}

// Every row gets the height of the tallest card in the whole grid. Cards deleted elsewhere are
// skipped and not counted, so the ones after them move up, exactly as relayout places them. An
// empty grid has height 0.
int MarketplaceLineupGrid::measure(int width, int* rowHeight) const {
  int tallest = 0;
  int count = 0;
  for (int i = 0; i < cards_.size(); ++i) {
    QWidget* card = cards_[i];
    if (!card) continue;
    // Each card is measured at the width of its own cell, since the rounding in cellRect can make
    // it a pixel wider or narrower than its neighbour and so change how its text wraps.
    const int cellWidth = cellRect(count, int(cards_.size()), width, 0, false).width();
    int h = card->heightForWidth(cellWidth);
    // A negative answer means that the card's height does not depend on its width, so its size
    // hint counts.
    if (h < 0) h = card->sizeHint().height();
    tallest = std::max(tallest, h);
    ++count;
  }
  if (rowHeight) *rowHeight = tallest;
  if (count == 0) return 0;
  const int n = lineupColumnCount(width);
  // The count is rounded up to full rows and the gap after the last row is taken off. Seven cards
  // in three columns with a tallest of 400 give (7 + 2) / 3 = 3 rows and 3 * 401 - 1 = 1202
  // pixels.
  const int rows = (count + n - 1) / n;
  return rows * (tallest + 1) - 1;
}

int MarketplaceLineupGrid::heightForWidth(int width) const { return measure(width, nullptr); }

QSize MarketplaceLineupGrid::sizeHint() const {
  const int w = width() > 0 ? width() : 832;
  return {w, measure(w, nullptr)};
}

void MarketplaceLineupGrid::relayout() {
  int tallest = 0;
  measure(width(), &tallest);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  int index = 0;
  for (const QPointer<QWidget>& card : cards_) {
    if (!card) continue;
    card->setGeometry(cellRect(index, int(cards_.size()), width(), tallest, rtl));
    ++index;
  }
}

void MarketplaceLineupGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

bool MarketplaceLineupGrid::event(QEvent* event) {
  if (event->type() == QEvent::LayoutDirectionChange) relayout();
  // The grid has no QLayout, so nobody else answers the request a child posts when its size hint
  // changes. Without this, a card whose text grows would keep its old cell and the grid its old
  // height.
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    relayout();
  }
  return QWidget::event(event);
}

// ---- focus readers -------------------------------------------------------------------------

LineupFocusReader::LineupFocusReader(QWidget* parent) : QWidget(parent) {}

std::optional<LineupFocus> LineupFocusReader::lineupFocus() const {
  if (!card_) return std::nullopt;
  return card_->lineupFocus();
}

// ParentChange reaches only the widget whose own parent changed. When a container holding this
// reader is put into a card later, the Show event is what makes the reader find it.
bool LineupFocusReader::event(QEvent* event) {
  const bool result = QWidget::event(event);
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) attach();
  return result;
}

void LineupFocusReader::attach() {
  MarketplaceLineupCard* found = nullptr;
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* card = qobject_cast<MarketplaceLineupCard*>(w)) {
      found = card;
      break;
    }
  }
  // Readers are shown many times, and this return keeps one connection per card and avoids
  // needless focusChanged calls. A reader that has never been in a card also stops here, so its
  // focusChanged is not called.
  if (found == card_) return;
  QObject::disconnect(connection_);
  card_ = found;
  if (found) {
    connection_ = connect(found, &MarketplaceLineupCard::lineupFocusChanged, this,
                          [this] { focusChanged(); });
  }
  // The signal only tells of later changes, so the present state is taken over by hand. This also
  // runs when the reader has left its card, where lineupFocus gives none.
  focusChanged();
}

// ---- card ----------------------------------------------------------------------------------

// The hairline cell border and the emphasis bar, drawn over the content, transparent to input.
class MarketplaceLineupCard::Overlay : public QWidget {
 public:
  explicit Overlay(MarketplaceLineupCard* card) : QWidget(card), card_(card) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColorRoles& colors = themeOf(this).colors;
    QPainter p(this);
    p.setPen(QPen(colors.outlineVariant, 1));
    p.setBrush(Qt::NoBrush);
    // The inset of half a pixel puts the one pixel wide pen exactly on the outermost pixels
    // instead of spreading it over two.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    const double progress = card_->barProgress();
    if (progress <= 0) return;
    // The bar grows from the leading edge. In a card 264 wide at progress 0.5 it covers 132
    // pixels, from 0 when reading left to right and from 132 when reading right to left.
    const double barWidth = width() * progress;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRectF bar(rtl ? width() - barWidth : 0, 0, barWidth, 4);
    p.fillRect(bar, card_->lineupFocus().accent);
  }

 private:
  MarketplaceLineupCard* card_;
};

MarketplaceLineupCard::MarketplaceLineupCard(std::optional<CachedNetworkImageProvider> logo,
                                             QWidget* body, QWidget* actions, QWidget* parent,
                                             LogoAccentAnalyzer analyzer)
    : QWidget(parent), logo_(std::move(logo)), analyzer_(std::move(analyzer)) {
  if (!analyzer_) analyzer_ = [](QImage image) { return marketplaceLogoAccentAsync(std::move(image)); };
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The stretch stays between the body, which is inserted at position 0, and the actions, which
  // are added at the end. In a cell taller than its content the actions thus sit at the bottom and
  // line up across a row.
  column->addStretch(1);
  // The overlay must exist before setBody and setActions, since place raises it, and before the
  // animation, whose callback repaints it.
  overlay_ = new Overlay(this);
  barAnimation_ = makeMotion(this, [this](double value) {
    bar_ = value;
    overlay_->update();
  });
  setBody(body);
  setActions(actions);
  // The signal covers the whole application, so the card learns both that focus enters one of its
  // descendants and that it goes elsewhere. When no widget has focus any more `now` is null and
  // the card counts as unfocused.
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    setFocused(now && now != this && isAncestorOf(now));
  });
  notifyFocus();
}

MarketplaceLineupCard::~MarketplaceLineupCard() {
  // A focused child deleted with the card reports the focus change while the card is half gone.
  disconnect(focusWatch_);
  removeLogoListener();
}

void MarketplaceLineupCard::place(QWidget* widget, int position) {
  auto* column = static_cast<QVBoxLayout*>(layout());
  if (widget) column->insertWidget(position, widget);
  // A shown card shows its new part now, not on the next turn of the event loop.
  if (widget && isVisible()) widget->show();
  // A newly added child lies above its siblings, so the overlay is lifted again or the border and
  // the bar would vanish behind the new part.
  overlay_->raise();
}

// The card owns its body and deletes the old one. It is hidden at once because deleteLater only
// acts when control returns to the event loop, and until then it would be seen together with the
// new one. Null leaves the card without a body.
void MarketplaceLineupCard::setBody(QWidget* body) {
  if (body_ == body) return;
  if (body_) {
    layout()->removeWidget(body_);
    body_->hide();
    body_->deleteLater();
  }
  body_ = body;
  place(body, 0);
}

void MarketplaceLineupCard::setActions(QWidget* actions) {
  if (actions_ == actions) return;
  if (actions_) {
    layout()->removeWidget(actions_);
    actions_->hide();
    actions_->deleteLater();
  }
  actions_ = actions;
  place(actions, layout()->count());
}

// The accent is dropped together with the logo and before notifyFocus, so readers never get the
// new logo with the old logo's colour; they see the muted colour until the analysis ends. A hidden
// card starts that analysis when it is next shown.
void MarketplaceLineupCard::setLogo(std::optional<CachedNetworkImageProvider> logo) {
  if (logo == logo_) return;
  logo_ = std::move(logo);
  removeLogoListener();
  accentLogo_.reset();
  if (accent_) {
    accent_.reset();
    emit accentChanged();
  }
  notifyFocus();
  listenToLogo();
}

// Marking the current logo as done makes listenToLogo skip the analysis, also when the accent
// given is none and the card stays muted. Call it after setLogo: setting a different logo
// afterwards clears the accent again.
void MarketplaceLineupCard::setKnownAccent(std::optional<QColor> accent) {
  removeLogoListener();
  accentLogo_ = logo_;
  if (accent_ != accent) {
    accent_ = accent;
    emit accentChanged();
  }
  notifyFocus();
}

LineupFocus MarketplaceLineupCard::lineupFocus() const {
  LineupFocus focus;
  focus.active = isActive();
  focus.accent = accent_ ? *accent_ : mutedOr(themeOf(this).colors);
  focus.foreground = lineupForegroundOn(focus.accent);
  focus.logo = logo_;
  return focus;
}

// The overlay is repainted in any case, but the signal is sent only when the focus really differs
// from the last one sent. The new value is stored before the signal, so a slot that leads back
// here with nothing changed does not emit again.
void MarketplaceLineupCard::notifyFocus() {
  const LineupFocus focus = lineupFocus();
  overlay_->update();
  if (lastFocus_ && *lastFocus_ == focus) return;
  lastFocus_ = focus;
  emit lineupFocusChanged();
}

bool MarketplaceLineupCard::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
      // Two kinds of event can report the same entry; setHovered ignores the repeat.
      setHovered(true);
      break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
      setHovered(false);
      break;
    case QEvent::LayoutDirectionChange:
      overlay_->update();
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
      // The card is one surface: its presses end here, not on what lies under it. The wheel is
      // left to pass on, so it scrolls the page the card sits in.
      QWidget::event(event);
      // This has to follow QWidget's own handling, which marks mouse events as ignored and would
      // send them on to the parent.
      event->accept();
      return true;
    default:
      break;
  }
  return QWidget::event(event);
}

void MarketplaceLineupCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The overlay is not part of the layout, so its size has to follow the card by hand.
  overlay_->setGeometry(rect());
  overlay_->raise();
}

void MarketplaceLineupCard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  listenToLogo();
}

void MarketplaceLineupCard::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A running analysis is dropped; shown again, the card asks once more.
  if (listening_) {
    removeLogoListener();
    // Without this reset listenToLogo would take the logo for already analysed and the accent
    // would never arrive. A finished analysis leaves the mark in place, so showing the card again
    // does not repeat it.
    accentLogo_.reset();
  }
}

void MarketplaceLineupCard::setHovered(bool hovered) {
  if (hovered_ == hovered) return;
  hovered_ = hovered;
  activeChanged();
}

void MarketplaceLineupCard::setFocused(bool focused) {
  if (focused_ == focused) return;
  focused_ = focused;
  activeChanged();
}

void MarketplaceLineupCard::activeChanged() {
  // The bar always leaves from its present length: when the pointer goes away at 0.4, it runs from
  // 0.4 back to 0. With reduced motion it goes straight to full or none.
  animateTo(barAnimation_, bar_, isActive() ? 1.0 : 0.0, reducedMotion(this), [this](double v) {
    bar_ = v;
    overlay_->update();
  });
  notifyFocus();
}

// Only a visible card with a logo that has not been asked for yet starts an analysis. The logo is
// marked at the start, not at the end, so a second call meanwhile does nothing, and a logo that
// failed is not tried again until a different one has been set.
void MarketplaceLineupCard::listenToLogo() {
  if (!isVisible() || !logo_) return;
  if (accentLogo_ && *accentLogo_ == *logo_) return;
  // This also draws the number for the new request, so it must come before `subscription_` is
  // handed to analyse.
  removeLogoListener();
  accentLogo_ = logo_;
  listening_ = true;
  analyse(this, subscription_, *logo_);
}

// Nothing is cancelled here. Raising the number makes the answers of earlier requests stale: one
// started as 3 finds 4 and is dropped in applyAccent.
void MarketplaceLineupCard::removeLogoListener() {
  ++subscription_;
  listening_ = false;
}

void MarketplaceLineupCard::applyAccent(quint64 subscription, std::optional<QColor> accent) {
  if (subscription != subscription_ || !isVisible()) return;
  // The wait is over whether or not a colour was found. Without one the card keeps its muted
  // colour and the logo stays marked as asked for.
  listening_ = false;
  if (!accent) return;
  accent_ = accent;
  emit accentChanged();
  notifyFocus();
}

namespace {

// The parameters are taken by value because the coroutine outlives the call that started it;
// references would dangle after the first wait. The card may be deleted during either wait, so it
// is tested after both, and the callbacks test it once more.
QCoro::Task<void> analyseLogo(QPointer<MarketplaceLineupCard> card, quint64 subscription,
                              CachedNetworkImageProvider logo, LogoAccentAnalyzer analyzer,
                              std::function<void(quint64, std::optional<QColor>)> apply,
                              std::function<bool(quint64)> current,
                              std::function<void()> counted) {
  DecodedImagePtr decoded;
  try {
    decoded = co_await logo.load();
  } catch (const std::exception&) {
    decoded = nullptr;
  }
  // A card that was hidden or given another logo while the image loaded needs no analysis, so the
  // costly part is skipped.
  if (!card || !current(subscription)) co_return;
  if (!decoded || decoded->frames.isEmpty()) {
    apply(subscription, std::nullopt);
    co_return;
  }
  QImage frame = decoded->frames.first();
  // Gives up this coroutine's share of the decoded image before the second wait; the first frame
  // is all that is needed from here on.
  decoded.reset();
  counted();
  QFuture<std::optional<QColor>> future = analyzer(std::move(frame));
  std::optional<QColor> accent;
  bool failed = false;
  try {
    accent = co_await future;
  } catch (const std::exception&) {
    failed = true;
  }
  if (!card) co_return;
  // A failed analysis is reported as no accent, so the card still learns that its wait is over.
  // Whether the answer is still wanted is checked in applyAccent.
  apply(subscription, failed ? std::nullopt : accent);
}

}  // namespace

void MarketplaceLineupCard::analyse(QPointer<MarketplaceLineupCard> card, quint64 subscription,
                                    CachedNetworkImageProvider logo) {
  if (!card) return;
  MarketplaceLineupCard* self = card.data();
  launch(analyseLogo(
             card, subscription, std::move(logo), self->analyzer_,
             [card](quint64 s, std::optional<QColor> accent) {
               if (card) card->applyAccent(s, accent);
             },
             [card](quint64 s) { return card && card->subscription_ == s; },
             [card] {
               if (card) ++card->analyses_;
             }),
         QStringLiteral("[marketplace]"));
}

// ---- header --------------------------------------------------------------------------------

MarketplaceLineupHeader::MarketplaceLineupHeader(int index, const QString& category,
                                                 QWidget* parent)
    : LineupFocusReader(parent) {
  // The badge counts from one and has at least two digits: index 0 gives "01" and index 9 gives
  // "10". A longer number is not cut, so index 99 gives "100".
  badgeText_ = QString::number(index + 1).rightJustified(2, QLatin1Char('0'));
  category_ = category.toUpper();
  // The painted category may be shortened with an ellipsis, so the tooltip and the accessible name
  // carry it in full.
  setToolTip(category_);
  setAccessibleName(category_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  followTheme(this);
}

void MarketplaceLineupHeader::setIndex(int index) {
  const QString badge = QString::number(index + 1).rightJustified(2, QLatin1Char('0'));
  if (badge == badgeText_) return;
  badgeText_ = badge;
  // Another number can make the badge wider or narrower, and with it the size hint.
  updateGeometry();
  update();
}

std::pair<QColor, QColor> MarketplaceLineupHeader::badgeColors() const {
  if (const auto focus = lineupFocus()) return {focus->accent, focus->foreground};
  const ColorRoles& colors = themeOf(this).colors;
  return {colors.primaryContainer, colors.onPrimaryContainer};
}

// Shared by sizeHint and paintEvent, so the font here has to match the one the badge is painted
// with. The text gets 8 pixels on its left and right and 4 above and below, and the badge sits 16
// pixels from the leading edge and the top.
QRect MarketplaceLineupHeader::badgeRect() const {
  QFont f = themeOf(this).text.labelLarge.font();
  f.setWeight(QFont::ExtraBold);
  const QFontMetrics metrics(f);
  const int w = metrics.horizontalAdvance(badgeText_) + 16;
  const int h = metrics.height() + 8;
  const int x = layoutDirection() == Qt::RightToLeft ? width() - 16 - w : 16;
  return QRect(x, 16, w, h);
}

QSize MarketplaceLineupHeader::sizeHint() const {
  const QRect badge = badgeRect();
  // Room for both side margins, the gap of 12 and at least 40 pixels of the category, which is
  // shortened to fit. QRect::bottom() is the last pixel inside, hence the + 1: a badge 24 high
  // starting at 16 has bottom 39 and needs 40.
  return {badge.width() + 32 + 12 + 40, badge.bottom() + 1};
}

QSize MarketplaceLineupHeader::minimumSizeHint() const { return sizeHint(); }

void MarketplaceLineupHeader::paintEvent(QPaintEvent*) {
  const DrevikAppTheme& theme = themeOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRect badge = badgeRect();
  const auto [background, foreground] = badgeColors();
  p.fillRect(badge, background);
  QFont badgeFont = theme.text.labelLarge.font();
  badgeFont.setWeight(QFont::ExtraBold);
  p.setFont(badgeFont);
  p.setPen(foreground);
  p.drawText(badge, Qt::AlignCenter, badgeText_);

  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // The category takes what the badge leaves and is aligned to the far edge. With a width of 263
  // and a badge 34 wide, the text starts at 62 and has 185 pixels. Reading right to left, the same
  // space lies to the left of the badge.
  const QRect text = rtl ? QRect(16, badge.top(), badge.left() - 12 - 16, badge.height())
                         : QRect(badge.right() + 1 + 12, badge.top(),
                                 width() - 16 - (badge.right() + 1 + 12), badge.height());
  QFont f = theme.text.labelSmall.font();
  f.setWeight(QFont::Bold);
  p.setFont(f);
  p.setPen(mutedOr(theme.colors));
  const QString shown = QFontMetrics(f).elidedText(category_, Qt::ElideRight, text.width());
  p.drawText(text, Qt::AlignVCenter | (rtl ? Qt::AlignLeft : Qt::AlignRight), shown);
}

// ---- artwork -------------------------------------------------------------------------------

void paintLineupArtworkBackground(QPainter& painter, const QRectF& area, const QColor& tint,
                                  const ColorRoles& colors) {
  QLinearGradient gradient(area.topLeft(), area.bottomRight());
  // The first stop is translucent, so whatever was painted before shows through at that corner;
  // the tint is gone at 55 % of the way across. A theme without a valid highest container colour
  // ends in the plain surface colour.
  gradient.setColorAt(0, withAlpha(tint, 0.2));
  gradient.setColorAt(0.55, colors.surface);
  gradient.setColorAt(1, colors.surfaceContainerHighest.isValid() ? colors.surfaceContainerHighest
                                                                  : colors.surface);
  painter.fillRect(area, gradient);
}

void paintLineupPlaceholder(QPainter& p, const QRectF& area, const QColor& tint,
                            const ColorRoles& colors) {
  const double w = area.width();
  p.save();
  p.setClipRect(area, Qt::IntersectClip);
  p.translate(area.topLeft());
  p.setRenderHint(QPainter::Antialiasing);
  const QColor border = withAlpha(colors.surface, 0.9);
  const QColor muted = mutedOr(colors);

  // Widths and side offsets follow the width of the area while heights and tops are fixed. At 263
  // wide this sheet starts at about 31.6 and is 78.9 wide; the front one starts at about 134.1 and
  // is 99.9 wide. In a low area the clip cuts them off.
  paintSheet(p, QRectF(0.12 * w, 30, 0.3 * w, 84), -0.1, withAlpha(colors.surface, 0.66), border);

  const QRectF front(w - 0.11 * w - 0.38 * w, 36, 0.38 * w, 80);
  paintSheet(p, front, 0.06, withAlpha(colors.surface, 0.78), border);
  p.save();
  // Repeats the move and turn that paintSheet has undone again, so the lines and tiles lie on the
  // sheet. The angle must stay the same as the one passed for `front`.
  p.translate(front.center());
  p.rotate(0.06 * 180.0 / M_PI);
  const QRectF inner(-front.width() / 2 + 12, -front.height() / 2 + 12, front.width() - 24,
                     front.height() - 24);
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(muted, 0.18));
  p.drawRoundedRect(QRectF(inner.left(), inner.top(), 0.14 * w, 5), 2.5, 2.5);
  p.setBrush(withAlpha(muted, 0.12));
  p.drawRoundedRect(QRectF(inner.left(), inner.top() + 12, 0.2 * w, 5), 2.5, 2.5);
  // Three tiles share the inner width with two gaps of 5. At an area width of 263 that is (75.9 -
  // 10) / 3, about 22 each. Below roughly 90 the result would be negative, so it is held at 0.
  const double tileWidth = std::max(0.0, (inner.width() - 10) / 3);
  for (int i = 0; i < 3; ++i) {
    p.setBrush(i == 0 ? withAlpha(tint, 0.2) : withAlpha(muted, 0.1));
    p.drawRoundedRect(QRectF(inner.left() + i * (tileWidth + 5), inner.bottom() - 21, tileWidth, 21),
                      6, 6);
  }
  p.restore();
  p.restore();
}

MarketplaceLineupArtwork::MarketplaceLineupArtwork(QColor tint,
                                                   std::optional<CachedNetworkImageProvider> image,
                                                   std::optional<QString> placeholderKey,
                                                   QWidget* parent)
    : QWidget(parent),
      tint_(std::move(tint)),
      image_(std::move(image)),
      placeholderKey_(std::move(placeholderKey)) {
  shown_ = image_ ? Shown::gradient : Shown::placeholder;
  followTheme(this);
}

std::optional<QString> MarketplaceLineupArtwork::placeholderKey() const {
  // A failed image also ends in the placeholder, but then there is no key: it is given only when
  // the artwork had no image from the start.
  if (shown_ != Shown::placeholder || image_) return std::nullopt;
  return placeholderKey_;
}

void MarketplaceLineupArtwork::setZoom(double zoom) {
  // Zooming only repaints. The cached pixmaps are kept unzoomed and the painter scales them, so an
  // animation does not rebuild them at each step.
  if (zoom_ == zoom) return;
  zoom_ = zoom;
  update();
}

void MarketplaceLineupArtwork::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The image is asked for at the first show and just once; after a failure the placeholder stays,
  // even when the widget is shown again.
  if (started_ || !image_) return;
  started_ = true;
  // An image already in memory is taken at once, so the gradient does not flash up before it.
  if (DecodedImagePtr cached = image_->cachedImage(); cached && !cached->frames.isEmpty()) {
    frame_ = cached->frames.first();
    shown_ = Shown::image;
    emit shownChanged();
    return;
  }
  load(this, *image_);
}

namespace {

QCoro::Task<void> loadArtwork(QPointer<MarketplaceLineupArtwork> self,
                              CachedNetworkImageProvider image,
                              std::function<void(QImage)> done) {
  DecodedImagePtr decoded;
  try {
    decoded = co_await image.load();
  } catch (const std::exception&) {
    decoded = nullptr;
  }
  if (!self) co_return;
  done(decoded && !decoded->frames.isEmpty() ? decoded->frames.first() : QImage());
}

}  // namespace

void MarketplaceLineupArtwork::load(QPointer<MarketplaceLineupArtwork> self,
                                    CachedNetworkImageProvider image) {
  launch(loadArtwork(self, std::move(image),
                     [self](QImage frame) {
                       if (!self) return;
                       self->frame_ = std::move(frame);
                       // A null frame stands for a failed or empty load and turns the waiting
                       // gradient into the placeholder.
                       self->shown_ = self->frame_.isNull() ? Shown::placeholder : Shown::image;
                       self->update();
                       emit self->shownChanged();
                     }),
         QStringLiteral("[marketplace]"));
}

void MarketplaceLineupArtwork::paintEvent(QPaintEvent*) {
  const DrevikAppTheme& theme = themeOf(this);
  QPainter p(this);
  const QRectF area = rect();
  p.setClipRect(area);
  p.save();
  if (zoom_ != 1.0) {
    p.translate(area.center());
    p.scale(zoom_, zoom_);
    p.translate(-area.center());
  }
  if (shown_ == Shown::image && !frame_.isNull()) {
    // The gradient goes underneath because the image may have transparent parts.
    paintLineupArtworkBackground(p, area, tint_, theme.colors);
    const QSize target = size() * devicePixelRatioF();
    // The scaled copy is kept in device pixels and is rebuilt when the size or the pixel ratio
    // changes. It does not look at the frame, which is fine as long as the frame is set only once.
    if (scaled_.isNull() || scaled_.size() != target) {
      // The image fills the area and what sticks out is cut evenly. For a target of 526 x 328, an
      // image of 1000 x 1000 becomes 526 x 526 and loses 99 rows at the top and 99 at the bottom.
      const QSize fitted = frame_.size().scaled(target, Qt::KeepAspectRatioByExpanding);
      const QImage scaled = frame_.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
      const QRect crop((scaled.width() - target.width()) / 2,
                       (scaled.height() - target.height()) / 2, target.width(), target.height());
      scaled_ = QPixmap::fromImage(scaled.copy(crop));
      scaled_.setDevicePixelRatio(devicePixelRatioF());
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(area.topLeft(), scaled_);
  } else {
    // The gradient and the placeholder do not change between frames: drawn once per size and
    // theme, then copied.
    const bool withPlaceholder = shown_ == Shown::placeholder;
    const QSize target = size() * devicePixelRatioF();
    // The top bit tells the placeholder from the gradient; the rest mixes the surface colour, by
    // which a change of theme is noticed, with the size in device pixels. Anything else that can
    // change and affects these drawings would have to join the key.
    const quint64 key = (quint64(withPlaceholder) << 63) |
                        ((quint64(theme.colors.surface.rgba()) << 24) ^ (quint64(target.width()) << 12) ^
                         quint64(target.height()));
    if (background_.isNull() || backgroundKey_ != key) {
      QPixmap pixmap(target);
      pixmap.setDevicePixelRatio(devicePixelRatioF());
      pixmap.fill(Qt::transparent);
      QPainter painter(&pixmap);
      const QRectF local(QPointF(0, 0), QSizeF(size()));
      paintLineupArtworkBackground(painter, local, tint_, theme.colors);
      if (withPlaceholder) paintLineupPlaceholder(painter, local, tint_, theme.colors);
      // The painter has to let go of the pixmap before it is copied into the cache.
      painter.end();
      background_ = pixmap;
      backgroundKey_ = key;
    }
    if (zoom_ != 1.0) p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(area.topLeft(), background_);
  }
  p.restore();
  // Drawn after the restore, so the lines stay on the edges at full sharpness while the picture
  // zooms. The cover sets this property on its artwork.
  if (property("lineupHairlines").toBool()) {
    p.setPen(QPen(theme.colors.outlineVariant, 1));
    p.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
    p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
  }
}

// ---- rating --------------------------------------------------------------------------------

MarketplaceLineupRating::MarketplaceLineupRating(int stars, std::optional<QString> label,
                                                 QWidget* parent)
    : QWidget(parent), stars_(std::clamp(stars, 0, 5)), label_(std::move(label)) {
  setFixedSize(sizeHint());
  followTheme(this);
  updateName();
}

QColor MarketplaceLineupRating::starColor() const {
  return themeOf(this).brightness == Brightness::dark ? QColor(0xFF, 0xD5, 0x4F)
                                                      : QColor(0xFF, 0x8F, 0x00);
}

void MarketplaceLineupRating::updateName() {
  // The name is made from the current strings, so it is renewed on a language or parent change and
  // when shown. It carries the clamped number of stars.
  setAccessibleName(strings(this).marketplacePromotionRating(QString::number(stars_), label_));
}

void MarketplaceLineupRating::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
    updateName();
  }
}

void MarketplaceLineupRating::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateName();
}

void MarketplaceLineupRating::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour = starColor();
  for (int k = 0; k < 5; ++k) {
    // Boxes of 14 every 16 pixels leave gaps of 2, and five stars span 4 * 16 + 14 = 78. The inset
    // of 0.75 makes room for the outer half of the 1.25 wide outline of an empty star.
    const QRectF box(k * 16, 0, 14, 14);
    const QPainterPath star = starPath(box.adjusted(0.75, 0.75, -0.75, -0.75));
    if (k < stars_) {
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
    } else {
      p.setPen(QPen(withAlpha(colour, 0.45), 1.25));
      p.setBrush(Qt::NoBrush);
    }
    p.drawPath(star);
  }
}

// ---- cover ---------------------------------------------------------------------------------

// The 56 px logo tile, drawn in a slightly larger widget so it can grow about its bottom centre.
class MarketplaceLineupCover::Tile : public QWidget {
 public:
  // The padding is what the growth needs: 5 % of 56 is 2.8 pixels, all of it upwards because the
  // bottom stays put, and 1.4 to each side. A larger scale in paintEvent would be cut off at the
  // widget's edge unless these grow too.
  static constexpr int kSize = 56;
  static constexpr int kPadX = 2;
  static constexpr int kPadTop = 3;

  explicit Tile(MarketplaceLineupCover* cover) : QWidget(cover), cover_(cover) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(kSize + 2 * kPadX, kSize + kPadTop);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ColorRoles& colors = themeOf(this).colors;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double scale = 1.0 + 0.05 * cover_->motion();
    const QPointF anchor(kPadX + kSize / 2.0, kPadTop + kSize);
    p.translate(anchor);
    p.scale(scale, scale);
    p.translate(-anchor);
    const QRectF tile(kPadX, kPadTop, kSize, kSize);
    QPainterPath rounded;
    rounded.addRoundedRect(tile, 12, 12);
    if (!cover_->logoFrame_.isNull()) {
      p.setClipPath(rounded);
      const QImage& frame = cover_->logoFrame_;
      // The logo is fitted whole and centred, never cropped to fill: one of 100 x 50 is drawn 56 x
      // 28. The rounded clip only takes the corners of logos that reach them.
      const QSizeF fitted = QSizeF(frame.size()).scaled(tile.size(), Qt::KeepAspectRatio);
      const QRectF target(tile.center().x() - fitted.width() / 2,
                          tile.center().y() - fitted.height() / 2, fitted.width(), fitted.height());
      p.drawImage(target, frame);
      return;
    }
    p.setPen(QPen(colors.outlineVariant, 1));
    p.setBrush(colors.surface);
    p.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    AppIcon::paint(&p, tile.adjusted(16, 16, -16, -16), cover_->fallbackIcon_, colors.primary);
  }

 private:
  MarketplaceLineupCover* cover_;
};

MarketplaceLineupCover::MarketplaceLineupCover(MarketplaceLineupArtwork* artwork,
                                               char32_t fallbackIcon,
                                               MarketplaceLineupRating* rating, QWidget* parent)
    : LineupFocusReader(parent), artwork_(artwork), rating_(rating), fallbackIcon_(fallbackIcon) {
  // Not Fixed: a box layout caps a fixed item at its size hint even when its height follows
  // its width.
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // The artwork is required while the rating may be null. Both become children of the cover, with
  // the artwork at the bottom and the tile and rating raised above it, since they overlap its
  // lower edge.
  artwork_->setParent(this);
  artwork_->setProperty("lineupHairlines", true);
  tile_ = new Tile(this);
  if (rating_) rating_->setParent(this);
  tile_->raise();
  if (rating_) rating_->raise();
  motionAnimation_ = makeMotion(this, [this](double v) {
    motion_ = v;
    relayout();
  });
  followTheme(this);
}

int MarketplaceLineupCover::heightForWidth(int width) const {
  // The artwork has the ratio 1.6 to 1, and the added 28 is the half of the 56 pixel tile that
  // hangs below it. A width of 263 gives 164 + 28 = 192. relayout has to use the same numbers.
  return int(std::lround(width / 1.6)) + 28;
}

QSize MarketplaceLineupCover::sizeHint() const { return {263, heightForWidth(263)}; }

void MarketplaceLineupCover::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void MarketplaceLineupCover::relayout() {
  const int artHeight = int(std::lround(width() / 1.6));
  artwork_->setGeometry(0, 0, width(), artHeight);
  artwork_->setZoom(1.0 + 0.03 * motion_);
  // At full motion the tile and the rating rise by 4 pixels. At width 263 their common bottom goes
  // from 192 to 188, while the artwork keeps its place and only zooms inside it.
  const double lift = 56.0 / 14.0 * motion_;
  const int rowBottom = artHeight + 28 - int(std::lround(lift));
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const int tileX = rtl ? width() - 16 - Tile::kSize : 16;
  // The tile widget is larger than the tile drawn in it, so the padding is taken off to make the
  // visible tile start 16 pixels from the edge.
  tile_->move(tileX - Tile::kPadX, rowBottom - Tile::kSize - Tile::kPadTop);
  tile_->update();
  if (rating_) {
    const int x = rtl ? 16 : width() - 16 - rating_->width();
    rating_->move(x, rowBottom - rating_->height());
  }
  update();
}

void MarketplaceLineupCover::paintEvent(QPaintEvent*) {}

namespace {

QCoro::Task<void> loadCoverLogo(QPointer<QWidget> self, CachedNetworkImageProvider logo,
                                std::function<void(QImage)> done) {
  DecodedImagePtr decoded;
  try {
    decoded = co_await logo.load();
  } catch (const std::exception&) {
    decoded = nullptr;
  }
  if (!self) co_return;
  done(decoded && !decoded->frames.isEmpty() ? decoded->frames.first() : QImage());
}

}  // namespace

void MarketplaceLineupCover::loadLogo(QPointer<MarketplaceLineupCover> self,
                                      CachedNetworkImageProvider logo) {
  launch(loadCoverLogo(QPointer<QWidget>(self.data()), logo,
                       [self, logo](QImage frame) {
                         // The card may have switched to another logo during the load. Without the
                         // comparison a slow answer for the earlier one could replace the newer
                         // picture.
                         if (!self || !self->logo_ || *self->logo_ != logo) return;
                         self->logoFrame_ = std::move(frame);
                         self->tile_->update();
                       }),
         QStringLiteral("[marketplace]"));
}

void MarketplaceLineupCover::focusChanged() {
  const std::optional<LineupFocus> focus = lineupFocus();
  const std::optional<CachedNetworkImageProvider> logo =
      focus ? focus->logo : std::optional<CachedNetworkImageProvider>{};
  // This method also runs on each hover and accent change, so the picture is only touched when the
  // logo itself is another one. The old frame is cleared first, and the tile shows the fallback
  // icon until the new one arrives, or for good if it cannot be loaded.
  if (logo != logo_) {
    logo_ = logo;
    logoFrame_ = QImage();
    if (logo_) {
      if (DecodedImagePtr cached = logo_->cachedImage(); cached && !cached->frames.isEmpty()) {
        logoFrame_ = cached->frames.first();
      } else {
        loadLogo(this, *logo_);
      }
    }
    tile_->update();
  }
  const bool reduced = reducedMotion(this);
  // With reduced motion the cover stays at rest even on an active card, unlike the card's bar,
  // which still appears but without the animation.
  const double target = focus && focus->active && !reduced ? 1.0 : 0.0;
  animateTo(motionAnimation_, motion_, target, reduced, [this](double v) {
    motion_ = v;
    relayout();
  });
}

// ---- status, heading, actions --------------------------------------------------------------

MarketplaceLineupStatus::MarketplaceLineupStatus(const QString& label, char32_t icon, QColor tone,
                                                 QWidget* parent)
    : QWidget(parent), tone_(std::move(tone)) {
  const DrevikAppTheme& theme = themeOf(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 4, 12, 4);
  row->setSpacing(5);
  row->addWidget(labels::glyphLabel(icon, tone_, 14), 0, Qt::AlignVCenter);
  TextStyle style = theme.text.labelSmall;
  style.weight = 800;
  label_ = labels::styledLabel(label, style, tone_, QStringLiteral("lineup-status-label"), true);
  label_->setTextFormat(Qt::PlainText);
  row->addWidget(label_, 1);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  followTheme(this);
}

QString MarketplaceLineupStatus::label() const { return label_->text(); }

bool MarketplaceLineupStatus::event(QEvent* event) {
  // The widget may have been built before it had its final parent, so the font and colour are set
  // again once it has a place. The tone is fixed at construction and does not follow the theme.
  if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) applyTheme();
  return QWidget::event(event);
}

void MarketplaceLineupStatus::applyTheme() {
  TextStyle style = themeOf(this).text.labelSmall;
  style.weight = 800;
  label_->setFont(style.font());
  labels::setTextColor(label_, tone_);
}

void MarketplaceLineupStatus::paintEvent(QPaintEvent*) {
  const ColorRoles& colors = themeOf(this).colors;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(withAlpha(tone_, 0.3), 1));
  p.setBrush(withAlpha(colors.surface, 0.9));
  const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Half the height as radius makes the ends fully round, however tall the font makes the label.
  p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
}

MarketplaceLineupHeading::MarketplaceLineupHeading(const QString& name, const QString& summary,
                                                   QWidget* trailing, const QList<QWidget*>& extra,
                                                   QWidget* parent)
    : QWidget(parent) {
  const DrevikAppTheme& theme = themeOf(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  TextStyle title = theme.text.titleLarge;
  title.weight = 800;
  name_ = labels::styledLabel(name, title, theme.colors.onSurface, QStringLiteral("lineup-name"), true);
  name_->setTextFormat(Qt::PlainText);
  row->addWidget(name_, 1);
  if (trailing) row->addWidget(trailing, 0, Qt::AlignTop);
  column->addLayout(row);
  // An empty summary gets no label at all, so it does not leave a second gap of 12; applyTheme
  // therefore has to test for it.
  if (!summary.isEmpty()) {
    summary_ = labels::styledLabel(summary, theme.text.bodySmall, mutedOr(theme.colors),
                                   QStringLiteral("lineup-summary"), true);
    summary_->setTextFormat(Qt::PlainText);
    column->addWidget(summary_);
  }
  for (QWidget* line : extra) column->addWidget(line);
}

bool MarketplaceLineupHeading::event(QEvent* event) {
  if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) applyTheme();
  return QWidget::event(event);
}

void MarketplaceLineupHeading::applyTheme() {
  const DrevikAppTheme& theme = themeOf(this);
  TextStyle title = theme.text.titleLarge;
  title.weight = 800;
  name_->setFont(title.font());
  labels::setTextColor(name_, theme.colors.onSurface);
  if (summary_) {
    summary_->setFont(theme.text.bodySmall.font());
    labels::setTextColor(summary_, mutedOr(theme.colors));
  }
}

MarketplaceLineupActions::MarketplaceLineupActions(QWidget* primary, QWidget* secondary,
                                                   QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 0, 16, 16);
  row->setSpacing(8);
  // The primary widget takes all spare width and the optional secondary one keeps its own.
  row->addWidget(primary, 1);
  if (secondary) row->addWidget(secondary, 0);
}

// ---- pagination ----------------------------------------------------------------------------

MarketplaceLineupPagination::MarketplaceLineupPagination(int page, int pageCount,
                                                         std::function<void(int)> onPageChanged,
                                                         QWidget* parent)
    : QWidget(parent), page_(page), count_(pageCount), onPageChanged_(std::move(onPageChanged)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 13, 16, 12);
  auto* holder = new QWidget(this);
  auto* flow = new FlowLayout(holder, 8, 8);
  previous_ = new QPushButton(holder);
  previous_->setObjectName(QStringLiteral("marketplace-previous-page"));
  setButtonVariant(previous_, ButtonVariant::outlined);
  previous_->setIcon(AppIcon::icon(kArrowLeftGlyph));
  indicator_ = new QLabel(holder);
  indicator_->setTextFormat(Qt::PlainText);
  indicator_->setObjectName(QStringLiteral("marketplace-page-indicator"));
  indicator_->setAlignment(Qt::AlignCenter);
  next_ = new QPushButton(holder);
  next_->setObjectName(QStringLiteral("marketplace-next-page"));
  setButtonVariant(next_, ButtonVariant::outlined);
  next_->setIcon(AppIcon::icon(kArrowRightGlyph));
  next_->setLayoutDirection(Qt::RightToLeft);  // the forward icon trails the label
  flow->addWidget(previous_);
  flow->addWidget(indicator_);
  flow->addWidget(next_);
  column->addWidget(holder, 0, Qt::AlignHCenter);
  // A click only reports the wanted page and leaves `page_` as it is; the buttons and the label
  // move when the owner answers with setPage. Pages count from zero, and the range test also holds
  // for a count of 0, where neither button does anything.
  connect(previous_, &QPushButton::clicked, this, [this] {
    if (onPageChanged_ && page_ > 0) onPageChanged_(page_ - 1);
  });
  connect(next_, &QPushButton::clicked, this, [this] {
    if (onPageChanged_ && page_ < count_ - 1) onPageChanged_(page_ + 1);
  });
  followTheme(this);
  refresh(false);
}

void MarketplaceLineupPagination::setPage(int page, int pageCount) {
  const bool changed = page != page_ || pageCount != count_;
  page_ = page;
  count_ = pageCount;
  // The refresh runs even when nothing has changed, but then without an announcement. The numbers
  // are taken as given and are not limited to a valid range.
  refresh(changed);
}

void MarketplaceLineupPagination::refresh(bool announce) {
  const AppStrings& s = strings(this);
  previous_->setText(pickText(s, u"Previous", u"上一页"));
  next_->setText(pickText(s, u"Next", u"下一页"));
  previous_->setEnabled(page_ > 0);
  next_->setEnabled(page_ < count_ - 1);
  const QString label = s.marketplacePageLabel(page_ + 1, count_);
  // Compared before the text is replaced, so that a label reading the same is not announced twice.
  // Page 0 of 5 is labelled with the numbers 1 and 5.
  const bool differs = indicator_->text() != label;
  indicator_->setText(label);
  indicator_->setAccessibleName(label);
  labels::setTextColor(indicator_, mutedOr(themeOf(this).colors));
  // Only setPage asks for an announcement. Building, showing or translating the widget refreshes
  // it silently, because the user has not changed the page.
  if (announce && differs) {
    QAccessibleValueChangeEvent event(indicator_, label);
    QAccessible::updateAccessibility(&event);
    emit announced(label);
  }
}

void MarketplaceLineupPagination::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
    refresh(false);
  }
}

void MarketplaceLineupPagination::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh(false);
}

void MarketplaceLineupPagination::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(QPen(themeOf(this).colors.outlineVariant, 1));
  p.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
}

}  // namespace vorlix
