/*
 * Draws and animates the small parts of a chat message: cycling dots, the tool line,
 * round-cornered action buttons with a busy ring, the Stop button and the notice for an unsynced
 * message. Colours, fonts and strings are looked up from the widget itself, so the tool line and
 * the notice restyle when a parent change or show brings another theme or string table. In an
 * action button one fade level drives both icon and ring, and the ring asks the button for its
 * colour. The dots run on a timer that yields to the reduced motion setting.
 */
#include "app/features/chat/message_widgets.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/platform/reduced_motion.h"

namespace vorlix {
namespace {

constexpr char32_t kToolGlyph = 0xE1B1;  // wrench
constexpr char32_t kStopGlyph = 0xE167;  // square

QColor withOpacity(QColor color, qreal opacity) {
  color.setAlphaF(color.alphaF() * opacity);
  return color;
}

void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

// The ring of a busy action button: an arc going round, in the button's foreground colour.
class ActionProgressRing : public QWidget {
 public:
  explicit ActionProgressRing(MessageActionButton* button) : QWidget(button), button_(button) {
    setObjectName(QStringLiteral("message-action-loading"));
    // The ring lies over the middle of the button, so without this it would take the clicks and
    // hover meant for the button.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    spin_.setStartValue(0.0);
    spin_.setEndValue(360.0);
    spin_.setDuration(1000);
    // Loops until the ring is deleted, one turn a second.
    spin_.setLoopCount(-1);
    connect(&spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    spin_.start();
  }

  // Runs from 0 to 1 and sets both opacity and scale; the button writes it on every step of its
  // fade.
  qreal level = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(level);
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.scale(level, level);
    painter.rotate(spin_.currentValue().toReal());
    const qreal stroke = 2;
    // The pen straddles the path, so the radius gives up half a stroke on each side to keep the
    // arc inside the icon box.
    const qreal r = (MessageActionButton::kIconSize - stroke) / 2.0;
    painter.setPen(QPen(button_->foreground(), stroke, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, so this spans three quarters of a circle.
    painter.drawArc(QRectF(-r, -r, 2 * r, 2 * r), 0, 270 * 16);
  }

 private:
  MessageActionButton* button_;
  QVariantAnimation spin_;
};

}  // namespace

// Compares addresses, not contents, and remembers what it finds, so a change is reported once; the
// caller must act on a true result.
bool ScopeLook::changed(const QWidget* widget) {
  const AppStrings* table = &strings(widget);
  const DrevikAppTheme* theme = &themeOf(widget);
  if (table == strings_ && theme == theme_) return false;
  strings_ = table;
  theme_ = theme;
  return true;
}

bool mayChangeScope(const QEvent* event) {
  return event->type() == QEvent::ParentChange || event->type() == QEvent::Show;
}

WrappingLabel::WrappingLabel(QWidget* parent) : QLabel(parent) { setWordWrap(true); }

// Asks for the width of the longest unwrapped line, capped by the maximum width, and the height
// that width needs. Without margins, lines of 120 and 200 pixels give 201; under a maximum of 160
// the hint is 160 and the text wraps.
QSize WrappingLabel::sizeHint() const {
  int widest = 0;
  for (const QString& line : text().split(QLatin1Char('\n'))) {
    widest = std::max(widest, fontMetrics().horizontalAdvance(line));
  }
  const QMargins m = contentsMargins();
  const int w = std::min(widest + m.left() + m.right() + 1, maximumWidth());
  return {w, heightForWidth(w)};
}

// Cuts one ellipsis character or up to three dots from the end, so "Wait..." becomes "Wait" but
// "Wait...." keeps one dot.
QString withoutTrailingDots(const QString& text) {
  static const QRegularExpression trailing(QStringLiteral("(\\.{1,3}|…)$"));
  QString out = text;
  const QRegularExpressionMatch match = trailing.match(out);
  if (match.hasMatch()) out.truncate(match.capturedStart());
  return out;
}

// ---- CyclingDotsText ----

CyclingDotsText::CyclingDotsText(const QString& text, QWidget* parent, std::chrono::milliseconds interval)
    : QLabel(parent), base_(text) {
  setTextFormat(Qt::PlainText);
  timer_.setInterval(interval);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // Steps 1, 2, 3 and back to 1, so a tick never leaves the text without a dot.
    count_ = count_ % 3 + 1;
    refresh();
  });
  followMotion();
}

void CyclingDotsText::setBaseText(const QString& text) {
  if (text == base_) return;
  base_ = text;
  refresh();
}

// Reports 0 while animations are off, although the text then ends in a fixed ellipsis.
int CyclingDotsText::dotCount() const { return motion_ && motion_->animationsDisabled() ? 0 : count_; }

// Runs at construction, on a parent change, on show and when the setting changes. It moves the
// connection over only when the source differs, so repeated calls do not stack up connections.
void CyclingDotsText::followMotion() {
  ReducedMotion* motion = ReducedMotion::of(this);
  if (motion != motion_) {
    if (motion_) disconnect(motion_, nullptr, this, nullptr);
    motion_ = motion;
    if (motion_) connect(motion_, &ReducedMotion::changed, this, &CyclingDotsText::followMotion);
  }
  const bool still = motion_ && motion_->animationsDisabled();
  if (still) {
    timer_.stop();
  } else if (!timer_.isActive()) {
    // Starting a running timer would restart its interval, so an active one is left alone.
    timer_.start();
  }
  refresh();
}

void CyclingDotsText::refresh() {
  const bool still = motion_ && motion_->animationsDisabled();
  setText(base_ + (still ? QStringLiteral("…") : QString(count_, QLatin1Char('.'))));
}

void CyclingDotsText::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::ParentChange) followMotion();
}

void CyclingDotsText::showEvent(QShowEvent* event) {
  QLabel::showEvent(event);
  followMotion();
}

// ---- ToolStatusLine ----

ToolStatusLine::ToolStatusLine(const QString& label, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  icon_ = new QLabel(this);
  icon_->setFixedSize(14, 14);
  text_ = new CyclingDotsText(label, this);
  text_->setWordWrap(true);
  text_->setObjectName(QStringLiteral("tool-status-text"));
  row->addWidget(icon_, 0, Qt::AlignTop);
  row->addWidget(text_, 1, Qt::AlignTop);
  restyle();
}

void ToolStatusLine::setLabel(const QString& label) { text_->setBaseText(label); }

void ToolStatusLine::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Restyling sets fonts and palettes on the two children only, so it does not trigger this
  // handler again.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) restyle();
}

bool ToolStatusLine::event(QEvent* event) {
  // The event type is tested first, because changed() overwrites the remembered theme and strings.
  if (mayChangeScope(event) && look_.changed(this)) restyle();
  return QWidget::event(event);
}

void ToolStatusLine::restyle() {
  const DrevikAppTheme& theme = themeOf(this);
  icon_->setPixmap(AppIcon::icon(kToolGlyph, withOpacity(theme.colors.onSurface, 0.48)).pixmap(14, 14));
  TextStyle style = theme.text.labelSmall;
  style.weight = 700;
  text_->setFont(style.font(font()));
  setTextColor(text_, withOpacity(theme.colors.onSurface, 0.58));
  // The icon sits on the first line of the text.
  icon_->setContentsMargins(0, std::max(0, (text_->fontMetrics().height() - 14) / 2), 0, 0);
  // The label grows by its top margin so that the pixmap keeps its full 14 pixels: a text height
  // of 20 gives a margin of 3 and a label 17 high.
  icon_->setFixedSize(14, 14 + icon_->contentsMargins().top());
}

// ---- MessageActionButton ----

MessageActionButton::MessageActionButton(const QString& label, char32_t icon, QWidget* parent)
    : QAbstractButton(parent), glyph_(icon) {
  setFixedSize(kSize, kSize);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setLabel(label);
  fade_.setDuration(kFadeMs);
  // Each step hands the same level to the ring and to the button, so the icon shrinks exactly as
  // the ring grows.
  connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    busyLevel_ = value.toReal();
    if (ring_) {
      static_cast<ActionProgressRing*>(ring_.data())->level = busyLevel_;
      ring_->update();
    }
    update();
  });
  connect(&fade_, &QVariantAnimation::finished, this, [this] {
    // The ring goes once a fade-out has ended. Clearing the pointer at once makes the next busy
    // state build a new ring instead of reusing one that is about to be deleted.
    if (!busy_ && ring_) {
      ring_->deleteLater();
      ring_ = nullptr;
    }
  });
  followTheme(this);
}

void MessageActionButton::setLabel(const QString& label) {
  setToolTip(label);
  setAccessibleName(label);
}

void MessageActionButton::setGlyph(char32_t icon) {
  if (icon == glyph_) return;
  glyph_ = icon;
  update();
}

void MessageActionButton::setBusy(bool busy) {
  // Setting the same state again must not restart a fade that is under way.
  if (busy == busy_) return;
  busy_ = busy;
  fadeTo(busy);
}

void MessageActionButton::fadeTo(bool busy) {
  // A ring still fading out is kept and fades back in.
  if (busy && !ring_) {
    auto* ring = new ActionProgressRing(this);
    ring->setGeometry((kSize - kIconSize) / 2, (kSize - kIconSize) / 2, kIconSize, kIconSize);
    ring->level = busyLevel_;
    ring->show();
    ring_ = ring;
  }
  fade_.stop();
  // Starts from the current level, so a reversal does not jump: turned back at 0.4, the fade runs
  // from 0.4 to 0.
  fade_.setStartValue(busyLevel_);
  fade_.setEndValue(busy ? 1.0 : 0.0);
  fade_.start();
}

void MessageActionButton::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  update();
  // The ring is a separate widget painted in the button's foreground, which depends on the
  // selection.
  if (ring_) ring_->update();
}

QColor MessageActionButton::foreground() const {
  const ColorRoles& c = themeOf(this).colors;
  if (selected_) return isEnabled() ? c.onPrimaryContainer : withOpacity(c.onPrimaryContainer, 0.72);
  return withOpacity(c.onSurface, isEnabled() ? 0.72 : 0.38);
}

QColor MessageActionButton::background() const {
  return selected_ ? themeOf(this).colors.primaryContainer : QColor(Qt::transparent);
}

void MessageActionButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 8, 8);
  painter.fillPath(shape, background());
  // The tint over the background marks hover, press and keyboard focus, is stronger while pressed,
  // and is left out when disabled.
  if (isEnabled() && (hovered_ || isDown() || hasFocus())) {
    painter.fillPath(shape, withOpacity(foreground(), isDown() ? 0.12 : 0.08));
  }
  const qreal iconLevel = 1 - busyLevel_;
  // At a busy level of 0.25 the icon is drawn at 0.75 size and opacity; at 1 it is skipped.
  if (iconLevel > 0) {
    painter.save();
    painter.setOpacity(iconLevel);
    // The origin moves to the centre so that scaling shrinks the icon towards the middle, not
    // towards a corner.
    painter.translate(QRectF(rect()).center());
    painter.scale(iconLevel, iconLevel);
    AppIcon::paint(&painter, QRectF(-kIconSize / 2.0, -kIconSize / 2.0, kIconSize, kIconSize), glyph_,
                   foreground());
    painter.restore();
  }
}

void MessageActionButton::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  // The foreground fades when disabled, so the ring needs repainting too.
  if (event->type() == QEvent::EnabledChange && ring_) ring_->update();
}

void MessageActionButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void MessageActionButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// ---- Stop button ----

QPushButton* makeStopButton(QWidget* parent) {
  auto* button = new QPushButton(parent);
  setButtonVariant(button, ButtonVariant::text);
  button->setObjectName(QStringLiteral("message-stop"));
  button->setIcon(AppIcon::icon(kStopGlyph));
  button->setIconSize(QSize(14, 14));
  updateStopButton(button, false);
  return button;
}

void updateStopButton(QPushButton* button, bool stopping) {
  button->setText(stopping ? pickText(button, u"Stopping…", u"正在停止…") : pickText(button, u"Stop", u"停止"));
  // Disabled while stopping, so a second click cannot ask again.
  button->setEnabled(!stopping);
}

// ---- PendingMessageVisibility ----

PendingMessageVisibility::PendingMessageVisibility(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  auto* row = new FlowLayout(this, 8, 4);
  notice_ = new WrappingLabel(this);
  notice_->setObjectName(QStringLiteral("message-visibility-notice"));
  retry_ = new QPushButton(this);
  setButtonVariant(retry_, ButtonVariant::text);
  retry_->setObjectName(QStringLiteral("message-visibility-retry"));
  stop_ = makeStopButton(this);
  row->addWidget(notice_);
  row->addWidget(retry_);
  row->addWidget(stop_);
  // Both handlers read the options at the time of the click, so new options need no reconnecting.
  connect(retry_, &QPushButton::clicked, this, [this] {
    if (options_.onRetry) options_.onRetry();
  });
  connect(stop_, &QPushButton::clicked, this, [this] {
    if (options_.onStop) options_.onStop();
  });
  refresh();
}

void PendingMessageVisibility::setOptions(Options options) {
  // Replaces the options as a whole: a callback left out is gone, and without onStop the Stop
  // button hides.
  options_ = std::move(options);
  refresh();
}

bool PendingMessageVisibility::event(QEvent* event) {
  if (mayChangeScope(event) && look_.changed(this)) refresh();
  return QWidget::event(event);
}

// Reapplies fonts, colours, texts and the Stop state together, so it can run after any change.
// Retry stays visible even without a callback, and its click then does nothing.
void PendingMessageVisibility::refresh() {
  const DrevikAppTheme& theme = themeOf(this);
  notice_->setFont(theme.text.bodyMedium.font(font()));
  setTextColor(notice_, withOpacity(theme.colors.onSurface, 0.72));
  notice_->setText(pickText(this, u"Message visibility has not synced yet. Please try again.",
                            u"消息状态暂未同步，请稍后重试。"));
  retry_->setText(strings(this).retry);
  stop_->setVisible(bool(options_.onStop));
  updateStopButton(stop_, options_.stopping);
}

void PendingMessageVisibility::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) refresh();
}

}  // namespace vorlix
