/*
 * Shows one short message at a time as a card at the top of the navigator's overlay.
 * AppToast::show() removes the current toast, creates a ToastView and records it with its overlay
 * in currentToast(), which hide(), dismiss() and current() share. The view runs the dismiss timer
 * and the entrance animation; each animation step and each resize goes through placeCard(), which
 * has the ToastCard wrap its message before it gets its geometry. The card then paints the lines
 * stored by that layout.
 */
#include "app/core/theme/app_toast.h"

#include <QEasingCurve>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QTextLayout>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>

#include "app/core/theme/app_icon.h"
#include "app/core/theme/theme_controller.h"
#include "app/platform/motion.h"
#include "app/platform/navigator.h"

namespace vorlix {
namespace {

constexpr int kCardMargin = 4;  // the raised card's own outer margin
constexpr int kPaddingX = 16;
constexpr int kPaddingY = 12;
constexpr int kIconSize = 20;
constexpr int kIconGap = 12;
constexpr qreal kSlide = 8;

char32_t iconCodePoint(AppToastTone tone) {
  switch (tone) {
    case AppToastTone::success:
      return LucideGlyph::circleCheck;
    case AppToastTone::error:
      return LucideGlyph::circleAlert;
    case AppToastTone::info:
      break;
  }
  // Reached for info and for a value outside the enumeration.
  return LucideGlyph::info;
}

// The first colour, or the stand-in role when a theme lacks it.
QColor either(const QColor& role, const QColor& fallback) {
  return role.isValid() ? role : fallback;
}

// Both pointers turn null when their widget is destroyed, so the entry and the overlay may go away
// in either order without leaving a dangling pointer here.
struct ToastState {
  QPointer<QWidget> entry;
  QPointer<NavigatorOverlay> overlay;
};

ToastState& currentToast() {
  static ToastState state;
  return state;
}

AppToastTimings& toastTimings() {
  static AppToastTimings timings;
  return timings;
}

void removeEntry(const ToastState& toast) {
  if (!toast.entry) return;  // its overlay was torn down and took it along
  if (toast.overlay) toast.overlay->remove(toast.entry);
  toast.entry->hide();
  // Deletion is deferred because the call can come from the entry's own dismiss timer, whose slot
  // is still running.
  toast.entry->deleteLater();
}

// The card: tone icon and message in one row, the message in at most four lines.
class ToastCard : public QWidget {
 public:
  ToastCard(QString message, AppToastTone tone, QWidget* parent)
      : QWidget(parent), message_(std::move(message)), tone_(tone) {
    setObjectName(QString::fromLatin1(AppToast::kCardName));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    followTheme(this);
    applyTextStyle();
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 70));
    setGraphicsEffect(shadow);
    setProgress(0);
  }

  void setProgress(qreal value) {
    progress_ = value;
    setProperty("progress", value);
    update();
  }
  qreal progress() const { return progress_; }

  // Lays the message out for a card at most `maxWidth` wide and answers the card's size.
  QSize layoutFor(int maxWidth) {
    // The width left for text after both paddings, the icon and its gap: a maxWidth of 400 leaves
    // 400 - 32 - 20 - 12 = 336. At least 1 is kept for very narrow overlays.
    const int textWidth = std::max(1, maxWidth - 2 * kPaddingX - kIconSize - kIconGap);
    lines_.clear();
    QString text = message_;
    // QTextLayout breaks lines at the line separator, not at a newline. Both are one UTF-16 unit,
    // so the offsets in the spans stay valid for `text`.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    struct Span {
      int start;
      int length;
    };
    QList<Span> spans;
    layout.beginLayout();
    // Lines beyond the limit are laid out too, since their number tells below whether the message
    // was cut.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(textWidth);
      spans.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();

    const QFontMetrics metrics(font());
    // Separators turn into blanks first, so that the loop can chop them off the end along with
    // other trailing space, which would otherwise widen the card.
    const auto clean = [](QString s) {
      s.replace(QChar::LineSeparator, QLatin1Char(' '));
      while (!s.isEmpty() && s.back().isSpace()) s.chop(1);
      return s;
    };
    for (qsizetype i = 0; i < spans.size() && i < AppToast::kMaxLines; ++i) {
      // A message of exactly kMaxLines lines is shown whole; one line more and the last shown line
      // takes all the remaining text. The ellipsis is appended before eliding, so it appears even
      // if that text would fit the width.
      const bool lastShown = i == AppToast::kMaxLines - 1 && spans.size() > AppToast::kMaxLines;
      if (lastShown) {
        // The rest of the message runs into the fourth line and ends in an ellipsis.
        lines_.append(metrics.elidedText(clean(text.mid(spans[i].start)) + QChar(0x2026),
                                         Qt::ElideRight, textWidth));
      } else {
        lines_.append(clean(text.mid(spans[i].start, spans[i].length)));
      }
    }
    int widest = 0;
    for (const QString& line : std::as_const(lines_)) {
      widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    widest = std::min(widest, textWidth);
    const int textHeight = static_cast<int>(lines_.size()) * metrics.lineSpacing();
    // The card shrinks to its widest line, and the icon sets the least height: one line of 18 px
    // gives 24 + 20 = 44, three give 24 + 54 = 78.
    return {2 * kPaddingX + kIconSize + kIconGap + widest,
            2 * kPaddingY + std::max(kIconSize, textHeight)};
  }

  const QStringList& lines() const { return lines_; }

 protected:
  void changeEvent(QEvent* event) override {
    // setFont() sends a FontChange event, which is not handled here, so restyling does not call
    // itself again.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange) {
      applyTextStyle();
    }
    QWidget::changeEvent(event);
  }

  void paintEvent(QPaintEvent*) override {
    const AppToastColors colors = appToastColors(tone_, this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(progress_);
    const qreal radius = themeOf(this).components.cornerRadius;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(path, colors.card);

    const QFontMetrics metrics(font());
    // The same height arithmetic as in layoutFor(); keep the two in step, or the content no longer
    // fits the card's size.
    const int textHeight = static_cast<int>(lines_.size()) * metrics.lineSpacing();
    const int contentHeight = std::max(kIconSize, textHeight);
    const int top = (height() - contentHeight) / 2;

    const QRect iconRect(kPaddingX, top + (contentHeight - kIconSize) / 2, kIconSize, kIconSize);
    if (AppIcon::isAvailable()) {
      AppIcon::paint(&painter, QRectF(iconRect), iconCodePoint(tone_), colors.icon);
    } else {
      // Without the icon font a plain dot in the tone's colour stands in for the glyph.
      painter.setPen(Qt::NoPen);
      painter.setBrush(colors.icon);
      // Shrinks the 20 px icon square by 5 on each side, to a dot 10 px wide.
      painter.drawEllipse(QRectF(iconRect).adjusted(5, 5, -5, -5));
    }

    painter.setFont(font());
    painter.setPen(colors.text);
    const int x = kPaddingX + kIconSize + kIconGap;
    // drawText() with a point takes the baseline, hence the ascent. In a 44 px card with one 18 px
    // line, top is 12 and the line's box starts at 13.
    int y = top + (contentHeight - textHeight) / 2 + metrics.ascent();
    for (const QString& line : std::as_const(lines_)) {
      painter.drawText(x, y, line);
      y += metrics.lineSpacing();
    }
  }

 private:
  // Semi-bold body text of the theme.
  void applyTextStyle() {
    TextStyle style = themeOf(this).text.bodyMedium;
    style.weight = 600;
    setFont(style.font(font()));
  }

  QString message_;
  AppToastTone tone_;
  QStringList lines_;
  qreal progress_ = 0;
};

// Fills the overlay, lets every pointer event through and keeps the card at the top centre.
class ToastView : public QWidget {
 public:
  ToastView(const QString& message, AppToastTone tone, AppToastTimings timings,
            std::function<void()> onDismiss)
      : card_(new ToastCard(message, tone, this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Announced once, as the view; the card's content is not offered separately.
    setAccessibleName(message);

    // The display time counts from construction, so it includes the entrance animation.
    auto* dismissTimer = new QTimer(this);
    dismissTimer->setSingleShot(true);
    dismissTimer->setInterval(timings.display);
    QObject::connect(dismissTimer, &QTimer::timeout, this, std::move(onDismiss));
    dismissTimer->start();

    if (animationsDisabled() || timings.entrance.count() <= 0) {
      setProgress(1);
    } else {
      auto* entrance = new QVariantAnimation(this);
      entrance->setStartValue(0.0);
      entrance->setEndValue(1.0);
      entrance->setDuration(static_cast<int>(timings.entrance.count()));
      entrance->setEasingCurve(QEasingCurve::OutCubic);
      QObject::connect(entrance, &QVariantAnimation::valueChanged, this,
                       [this](const QVariant& v) { setProgress(v.toReal()); });
      // Puts the card at its starting place, fully transparent, before the first animation step.
      setProgress(0);
      entrance->start(QAbstractAnimation::DeleteWhenStopped);
    }
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // A new width can change the line breaks and so the card's height, not just its position.
    placeCard();
  }

 private:
  void setProgress(qreal value) {
    card_->setProgress(value);
    placeCard();
  }

  void placeCard() {
    const int maxWidth = std::min(AppToast::kMaxWidth, width() - 2 * kCardMargin);
    const QSize size = card_->layoutFor(std::max(0, maxWidth));
    const int x = (width() - size.width()) / 2;
    // The card slides down as it fades in: y is 4 - 8 = -4 at progress 0, 0 at one half and 4 at
    // the end.
    const int y = kCardMargin - static_cast<int>(std::lround(kSlide * (1 - card_->progress())));
    card_->setGeometry(QRect(QPoint(x, y), size));
  }

  ToastCard* card_;
};

}  // namespace

QString toString(AppToastTone tone) {
  switch (tone) {
    case AppToastTone::success:
      return QStringLiteral("AppToastTone.success");
    case AppToastTone::error:
      return QStringLiteral("AppToastTone.error");
    case AppToastTone::info:
      break;
  }
  return QStringLiteral("AppToastTone.info");
}

AppToastColors appToastColors(AppToastTone tone, const QWidget* widget) {
  const ColorRoles& c = themeOf(widget).colors;
  switch (tone) {
    case AppToastTone::success: {
      const ToastToneColors t = c.toastSuccess();
      return {either(t.card, c.primary), either(t.text, c.onPrimary), t.icon};
    }
    case AppToastTone::error: {
      const ToastToneColors t = c.toastError();
      return {either(t.card, c.error), either(t.text, c.onError), t.icon};
    }
    case AppToastTone::info:
      break;
  }
  const ToastToneColors t = c.toastInfo();
  return {either(t.card, c.onSurface), either(t.text, c.surface), either(t.icon, c.onPrimary)};
}

// A blank message or a context without a navigator returns before hide(), so a toast already on
// screen stays.
void AppToast::show(QWidget* context, const QString& message, AppToastTone tone) {
  const QString trimmed = message.trimmed();
  if (trimmed.isEmpty()) return;
  Navigator* navigator = Navigator::maybeOf(context);
  if (!navigator) return;
  NavigatorOverlay* overlay = navigator->overlay();
  hide();
  // The view's own timer dismisses exactly this view, and only while it is the current one.
  auto self = std::make_shared<QPointer<QWidget>>();
  // The callback is built before the view exists, so it holds a shared pointer that is filled
  // right after. The timer cannot fire in between, as it needs the event loop.
  auto* view = new ToastView(trimmed, tone, toastTimings(), [self] { AppToast::dismiss(*self); });
  *self = view;
  currentToast() = {view, overlay};
  overlay->insert(view);
}

void AppToast::hide() {
  // The shared state is cleared before the widgets are touched, so current() already answers null
  // while the old toast is being removed.
  const ToastState toast = std::exchange(currentToast(), ToastState{});
  removeEntry(toast);
}

void AppToast::dismiss(QWidget* entry) {
  // A replaced toast can live on until its deferred deletion; if its timer fires then, this check
  // keeps it from closing the newer toast.
  if (!entry || currentToast().entry != entry) return;
  hide();
}

QWidget* AppToast::current() { return currentToast().entry; }

// Takes effect from the next toast on; a view reads its timings only while it is constructed.
void AppToast::setTimings(AppToastTimings timings) { toastTimings() = timings; }

AppToastTimings AppToast::timings() { return toastTimings(); }

}  // namespace vorlix
