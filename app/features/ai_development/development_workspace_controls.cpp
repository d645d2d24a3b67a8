/*
 * Provides two widgets: a painted "working" indicator driven by a timer, and a button that
 * dictates speech into a text draft. The indicator steps one frame counter that sets both its dots
 * and its arc, and holds still when animations are disabled. The button gives each dictation a
 * fresh token, and speech callbacks act only while their token is still the current one. Stopping,
 * failing or finishing drops the token, so late results from an old session cannot change the
 * draft.
 */
#include "app/features/ai_development/development_workspace_controls.h"

#include <QEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextCursor>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/text/white_space.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/platform/reduced_motion.h"

namespace vorlix {
namespace {

constexpr char32_t kMicGlyph = 0xE118;
constexpr char32_t kStopGlyph = 0xE167;
constexpr int kCircle = 16;
constexpr int kGap = 8;

// Leading white space stays, so the draft's indentation survives; text made only of white space
// becomes empty.
QString trimRight(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && isEcmaScriptSpace(text.at(end - 1).unicode())) --end;
  return text.left(end);
}

// Taking the task by value keeps it alive in this coroutine's frame until the stop completes.
QCoro::Task<void> settleStop(QCoro::Task<void> stopping) {
  try {
    co_await std::move(stopping);
  } catch (...) {
    // A failure to stop leaves nothing to undo.
  }
}

}  // namespace

// ---- WorkspaceLoadingIndicator --------------------------------------------------------------------------

WorkspaceLoadingIndicator::WorkspaceLoadingIndicator(QWidget* parent, std::chrono::milliseconds interval)
    : QWidget(parent) {
  setObjectName(QStringLiteral("ai-development-working"));
  setAccessibleName(pickText(this, u"Working", u"处理中"));
  timer_.setInterval(interval);
  connect(&timer_, &QTimer::timeout, this, &WorkspaceLoadingIndicator::tick);
  timer_.start();
  // Once animations are disabled tick() no longer repaints, so the switch itself must trigger the
  // repaint that shows the fixed arc.
  connect(ReducedMotion::of(this), &ReducedMotion::changed, this, qOverload<>(&QWidget::update));
}

QString WorkspaceLoadingIndicator::text() const {
  static const char* const frames[] = {"...", "..", "."};
  return QString::fromLatin1(frames[frame_]);
}

bool WorkspaceLoadingIndicator::isArcFixed() const { return ReducedMotion::of(this)->animationsDisabled(); }

QSize WorkspaceLoadingIndicator::sizeHint() const {
  // Measured for the widest frame, so the width stays the same as the dots shrink; never shorter
  // than the circle.
  return QSize(kCircle + kGap + fontMetrics().horizontalAdvance(QStringLiteral("...")) + 2,
               std::max(kCircle, fontMetrics().height()));
}

void WorkspaceLoadingIndicator::tick() {
  // The timer keeps running, so the animation resumes from the same frame once animations are
  // enabled again.
  if (ReducedMotion::of(this)->animationsDisabled()) return;
  frame_ = (frame_ + 1) % 3;
  update();
}

void WorkspaceLoadingIndicator::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) setAccessibleName(pickText(this, u"Working", u"处理中"));
}

void WorkspaceLoadingIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const DrevikAppTheme& theme = themeOf(this);
  // The one-pixel inset leaves room for half of the two-pixel pen, keeping the stroke inside the
  // 16-pixel box.
  const QRectF circle(1, (height() - kCircle) / 2.0 + 1, kCircle - 2, kCircle - 2);
  QPen pen(theme.colors.primary, 2);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  // A quarter arc; while animating it turns a third of a circle per frame.
  const int start = isArcFixed() ? 90 * 16 : (90 - frame_ * 120) * 16;
  // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock, so the
  // negative span runs clockwise. Frames 0, 1 and 2 start at 90, -30 and -150 degrees.
  painter.drawArc(circle, start, -90 * 16);
  painter.setPen(theme.colors.onSurfaceVariant);
  painter.drawText(QRect(kCircle + kGap, 0, width() - kCircle - kGap, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   isArcFixed() ? QStringLiteral("...") : text());
}

// ---- DevelopmentVoiceButton -----------------------------------------------------------------------------

DevelopmentVoiceButton::DevelopmentVoiceButton(QPlainTextEdit* draft, QString idleTooltip, QString activeTooltip,
                                               std::function<void()> onFailure, SpeechRecognizer& speech,
                                               QWidget* parent)
    : QToolButton(parent),
      draft_(draft),
      idleTooltip_(std::move(idleTooltip)),
      activeTooltip_(std::move(activeTooltip)),
      onFailure_(std::move(onFailure)),
      input_(speech) {
  setObjectName(QStringLiteral("ai-development-voice"));
  setCheckable(false);
  connect(this, &QToolButton::clicked, this, &DevelopmentVoiceButton::press);
  showIdle();
}

DevelopmentVoiceButton::~DevelopmentVoiceButton() {
  if (token_) stopDictation();
}

void DevelopmentVoiceButton::changeEvent(QEvent* event) {
  QToolButton::changeEvent(event);
  // A disabled button can't be clicked to stop, so a running dictation ends here.
  if (event->type() == QEvent::EnabledChange && !isEnabled() && token_) stopDictation();
}

// Clearing the token is what ends a session for the callbacks; the rest only restores the look.
void DevelopmentVoiceButton::showIdle() {
  token_.reset();
  setIcon(AppIcon::icon(kMicGlyph));
  setToolTip(idleTooltip_);
  setAccessibleName(idleTooltip_);
  setDown(false);
  setProperty("selected", false);
}

void DevelopmentVoiceButton::stopDictation() {
  // Goes first, so anything the recognizer reports while stopping already fails the token check.
  showIdle();
  QCoro::Task<void> stopping = input_.stop();
  launch(settleStop(std::move(stopping)), QStringLiteral("[ai-development-voice]"));
}

// A set token means dictation is running or still starting, so a second press stops it in either
// case.
void DevelopmentVoiceButton::press() {
  if (token_) {
    stopDictation();
    return;
  }
  auto token = std::make_shared<Token>();
  token_ = token;
  // Snapshot of the draft that every result of this session is appended to.
  base_ = draft_ ? trimRight(draft_->toPlainText()) : QString();
  setIcon(AppIcon::icon(kStopGlyph));
  setToolTip(activeTooltip_);
  setAccessibleName(activeTooltip_);
  setProperty("selected", true);
  launch(startDictation(token), QStringLiteral("[ai-development-voice]"));
}

QCoro::Task<void> DevelopmentVoiceButton::startDictation(std::shared_ptr<Token> token) {
  QPointer<DevelopmentVoiceButton> self(this);
  // The callbacks hold the token weakly, so they don't prolong its life; they compare it with
  // token_ to recognise their own session.
  std::weak_ptr<Token> weak = token;
  SystemChatSpeechInput::Callbacks callbacks;
  callbacks.onDone = [self, weak] {
    if (self && self->token_ && self->token_ == weak.lock()) self->showIdle();
  };
  callbacks.onError = [self, weak](const QString&) {
    if (!self || !self->token_ || self->token_ != weak.lock()) return;
    // Resetting before reporting also makes the check after start() fail, so one failure isn't
    // reported twice.
    self->showIdle();
    if (self->onFailure_) self->onFailure_();
  };
  callbacks.onResult = [self, weak](const QString& words) {
    if (!self || !self->token_ || self->token_ != weak.lock() || !self->draft_) return;
    const QString trimmed = trimWhiteSpace(words);
    if (trimmed.isEmpty()) return;
    // Each result replaces the previous one instead of adding to it: with base "Fix the", the
    // results "login" and then "login page" give "Fix the login page".
    const QString text = self->base_.isEmpty() ? trimmed : self->base_ + QLatin1Char(' ') + trimmed;
    self->draft_->setPlainText(text);
    // Moves the cursor behind the dictated words, since setPlainText() puts it back at the start.
    QTextCursor cursor = self->draft_->textCursor();
    cursor.movePosition(QTextCursor::End);
    self->draft_->setTextCursor(cursor);
  };
  bool started = false;
  try {
    started = co_await input_.start(std::move(callbacks));
  } catch (...) {
    // An exception counts as a refused start and takes the same failure path below.
    started = false;
  }
  // During the wait the button may have been destroyed, stopped or pressed again; self is tested
  // first because members can't be touched once it is null.
  if (!self || !self->token_ || self->token_ != token) co_return;
  if (!started) {
    self->showIdle();
    if (self->onFailure_) self->onFailure_();
  }
}

}  // namespace vorlix
