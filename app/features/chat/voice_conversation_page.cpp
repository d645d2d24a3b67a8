/*
 * Shows a live voice conversation and keeps the page in step with the controller it owns, which
 * holds the phase, the turns, the error and the microphone and keyboard state. The widgets are
 * built once in the constructor; after that refresh() reads the controller and the theme and
 * rewrites texts, colours and visibility, whatever the cause of the change. The conversation
 * itself begins only after the first show event. Clicks and typed text go to the controller, and
 * its changed signal leads back to refresh(). Hanging up ends the conversation first and then pops
 * the page's route. Once dispose() has released the controller, refresh(), sendText() and hangUp()
 * return without doing anything.
 */
#include "app/features/chat/voice_conversation_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

#include "app/core/async/launch.h"
#include "app/core/json/json.h"
#include "app/core/reports/content_report_button.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/text/app_strings.h"
#include "app/core/text/brand_text.h"
#include "app/core/text/white_space.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/chat/agent_voice_session.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"

namespace vorlix {

namespace {

const char* const kTag = "[voice]";

// These code points lie in Unicode's private use area, so they mean nothing outside the font that
// draws them.
constexpr char32_t kOrbGlyph = 0xE55A;       // audio-lines
constexpr char32_t kMicGlyph = 0xE118;       // mic
constexpr char32_t kMicOffGlyph = 0xE119;    // mic-off
constexpr char32_t kKeyboardGlyph = 0xE284;  // keyboard
constexpr char32_t kEndGlyph = 0xE138;       // phone-off
constexpr char32_t kSendGlyph = 0xE152;      // send

// Shared by the target of a single answer and the target of the whole session.
const char* const kSurface = "voice_response";

// Both wordings come in as views, so only the chosen one is copied into a QString.
QString text(bool chinese, QStringView english, QStringView chineseText) {
  return (chinese ? chineseText : english).toString();
}

// The voice room's own messages in the page's language; a server's words and the agent
// failures' fixed texts are shown as they came.
QString shownError(const QString& error, bool chinese) {
  // The constants below are themselves the English wording, so an English page needs no lookup.
  if (!chinese) return error;
  namespace own = voice_room_text;
  struct Own {
    const char* english;
    QStringView chinese;
  };
  // Messages that are fixed from end to end: they must match exactly, so the same words with
  // anything added are not replaced here.
  static constexpr Own kWhole[] = {
      {own::kInvalidAddress, u"语音房间地址无效。"},
      {own::kInsecureAddress, u"语音房间地址不是安全的 WebSocket 地址。"},
      {own::kCouldNotConnect, u"无法连接到语音房间。"},
      {own::kConnectionLost, u"与语音房间的连接已断开。"},
      {own::kCouldNotSend, u"无法将消息发送到语音房间。"},
  };
  for (const Own& text : kWhole) {
    if (error == QLatin1String(text.english)) return text.chinese.toString();
  }
  // Messages with a varying part after a fixed beginning.
  static constexpr Own kLeading[] = {
      {own::kAudioFailed, u"语音房间的音频出错："},
      {own::kDisconnected, u"已与语音房间断开连接 "},
  };
  for (const Own& text : kLeading) {
    const QLatin1String english(text.english);
    // Only the beginning is exchanged; mid() keeps the rest of the message exactly as it came.
    if (error.startsWith(english)) return text.chinese.toString() + error.mid(english.size());
  }
  // Anything not recognised, the empty string included, is returned unchanged.
  return error;
}

// The rounded bubble of one turn.
class TranscriptBubble : public QWidget {
 public:
  TranscriptBubble(bool user, QWidget* parent) : QWidget(parent), user_(user) {}
  bool isUser() const { return user_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const DrevikAppTheme& theme = themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A hairline keeps the agent's bubble apart from the page where the theme paints both alike.
    painter.setPen(user_ ? QPen(Qt::NoPen) : QPen(theme.colors.outlineVariant, 1));
    painter.setBrush(user_ ? theme.colors.primaryContainer : theme.colors.surfaceContainerHigh);
    // The outline is 1 wide and centred on its path, so it reaches half a pixel to each side. With
    // the inset, a widget 100 wide has its path from 0.5 to 99.5 and the line is not cut off at
    // the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
  }

 private:
  bool user_;
};

// The rounded frame of the text composer.
class ComposerFrame : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    const DrevikAppTheme& theme = themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme.colors.outlineVariant, 1));
    painter.setBrush(theme.colors.surfaceContainerHigh);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
  }
};

// A text field of one to four lines whose Enter (without Shift) runs the send action.
class ComposerField : public QPlainTextEdit {
 public:
  explicit ComposerField(QWidget* parent) : QPlainTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next widget instead of being typed into the message.
    setTabChangesFocus(true);
    // The viewport and the style sheet below both leave the background unpainted, so the fill of
    // the surrounding ComposerFrame shows through.
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit{border:none;background:transparent;padding:0;}"));
    connect(this, &QPlainTextEdit::textChanged, this, [this] { fitLines(); });
    fitLines();
  }
  std::function<void()> onSend;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Return is the main key and Enter the one on the keypad. With Shift held, either falls
    // through to the base class, which breaks the line.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & Qt::ShiftModifier)) {
      if (onSend) onSend();
      // The key is consumed even when no onSend is set, so a plain Enter never adds a line.
      event->accept();
      return;
    }
    QPlainTextEdit::keyPressEvent(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QPlainTextEdit::resizeEvent(event);
    // A new width wraps the text differently, so the number of lines has to be counted again.
    fitLines();
  }

 private:
  // Counts lines as they are wrapped on screen, not paragraphs: one paragraph wrapped over three
  // lines followed by an empty one gives 3 + 1 = 4. Beyond four lines the height stays put and the
  // text scrolls.
  void fitLines() {
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
      // A block that has not been laid out yet reports no lines; it still counts as one.
      lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    }
    lines = std::clamp(lines, 1, 4);
    const int height = fontMetrics().lineSpacing() * lines + static_cast<int>(document()->documentMargin() * 2) +
                       contentsMargins().top() + contentsMargins().bottom() + 2;
    // Setting the height causes a resize event, which calls this method again. The comparison ends
    // that loop as soon as the height fits.
    if (height != this->height()) setFixedHeight(height);
  }
};

}  // namespace

// Idle shares the connecting text because the page is already on screen before start() is called.
QString voiceConversationStatusLabel(VoiceConversationPhase phase, bool chinese) {
  switch (phase) {
    case VoiceConversationPhase::idle:
    case VoiceConversationPhase::connecting:
      return text(chinese, u"Connecting to the assistant…", u"正在连接助手…");
    case VoiceConversationPhase::listening:
      return text(chinese, u"Listening", u"正在听");
    case VoiceConversationPhase::thinking:
      return text(chinese, u"Thinking", u"正在思考");
    case VoiceConversationPhase::speaking:
      return text(chinese, u"Speaking", u"正在回答");
    case VoiceConversationPhase::ended:
      return text(chinese, u"Conversation ended", u"对话已结束");
    case VoiceConversationPhase::error:
      return text(chinese, u"Could not start the voice conversation", u"语音对话连接失败");
  }
  // Reached only by a value that is none of the enumerators, as each case above returns.
  return {};
}

// Uses the turn's text as the controller holds it, not the brand-normalised form shown in the
// bubble. Reporting an answer and asking whether it was reported both go through here, so the two
// build their target in the same way.
ContentReportTarget voiceReportTarget(const VoiceConversationTurn& turn) {
  return ContentReportTarget(QString::fromLatin1(kSurface), turn.id, turn.text);
}

// Gathers the assistant's turns into one report. For the turns user, a, user, b the transcript has
// two entries, a and b, in that order; with no answers it is an empty array.
ContentReportTarget voiceConversationReportTarget(const QList<VoiceConversationTurn>& turns) {
  Json transcript = Json::array();
  QStringList keys;
  for (const VoiceConversationTurn& turn : turns) {
    if (turn.isUser) continue;
    Json line = Json::object();
    line["id"] = jsonString(turn.id);
    line["text"] = jsonString(turn.text);
    transcript.push_back(std::move(line));
    // The visibility keys of each answer's own target travel with the report of the whole session,
    // which ties it to the same keys as reports of single answers.
    keys << voiceReportTarget(turn).visibilityKeys();
  }
  Json content = Json::object();
  content["transcript"] = std::move(transcript);
  content["note"] = "Live voice response; audio is not retained in this report.";
  return ContentReportTarget(QString::fromLatin1(kSurface), QStringLiteral("voice-session"), content, {}, keys);
}

// ---- the orb ------------------------------------------------------------------------------

VoiceOrb::VoiceOrb(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("voice-conversation-orb"));
  // The widget keeps the size of its hint, so the pulse changes only what is painted and never
  // moves the layout around it.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The factor 1.08 is the largest value scale() returns, so the two must change together. The glow
// needs its blur width on both sides, and the last 2 more than makes up for the fraction dropped
// by the cast.
QSize VoiceOrb::sizeHint() const {
  // Room for the largest scale and the glow around it.
  const int side = static_cast<int>(kDiameter * 1.08) + kGlowBlur * 2 + 2;
  return {side, side};
}

bool VoiceOrb::isActive(VoiceConversationPhase phase) {
  return phase == VoiceConversationPhase::listening || phase == VoiceConversationPhase::thinking ||
         phase == VoiceConversationPhase::speaking;
}

// While active the circle grows with the pulse: 1.0 at pulse 0, 1.04 at 0.5 and 1.08 at 1. In the
// other phases it stays at its plain size.
double VoiceOrb::scale() const { return isActive(phase_) ? 1 + 0.08 * pulse_ : 1.0; }

// Runs from 0.18 to 0.32 with the pulse while active, and rests at a faint 0.08 otherwise.
double VoiceOrb::glowOpacity() const { return isActive(phase_) ? 0.18 + 0.14 * pulse_ : 0.08; }

// Called on every pulse tick and on every refresh of the page, so it repaints only when the
// picture can differ.
void VoiceOrb::setState(double pulse, VoiceConversationPhase phase) {
  if (pulse == pulse_ && phase == phase_) return;
  // Outside the active phases neither scale() nor glowOpacity() depends on the pulse, so a tick is
  // stored without painting. A change of phase repaints in any case, which also brings the orb
  // back to rest.
  const bool moved = isActive(phase) || isActive(phase_) || phase != phase_;
  pulse_ = pulse;
  phase_ = phase;
  if (moved) update();
}

void VoiceOrb::paintEvent(QPaintEvent*) {
  const DrevikAppTheme& theme = themeOf(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  const double radius = kDiameter / 2.0 * scale();
  // The glow: the primary colour fading out over the blur radius around the circle.
  QColor glow = theme.colors.primary;
  glow.setAlphaF(static_cast<float>(glowOpacity()));
  QColor clear = glow;
  clear.setAlphaF(0);
  const double outer = radius + kGlowBlur;
  QRadialGradient gradient(centre, outer);
  gradient.setColorAt(0, glow);
  // The glow keeps its full strength up to the circle's edge and fades only beyond it. With a
  // radius of 60 and a blur of 20, for example, outer is 80 and the fade starts at 0.75.
  gradient.setColorAt(radius / outer, glow);
  gradient.setColorAt(1, clear);
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient);
  painter.drawEllipse(centre, outer, outer);
  // The circle with its thin outline.
  QColor outline = theme.colors.primary;
  outline.setAlphaF(0.4f);
  painter.setPen(QPen(outline, 1));
  painter.setBrush(theme.colors.primaryContainer);
  painter.drawEllipse(centre, radius, radius);
  // The icon follows the same scale as the circle, so their proportion holds through the pulse.
  const double icon = kIconSize * scale();
  AppIcon::paint(&painter, QRectF(centre.x() - icon / 2, centre.y() - icon / 2, icon, icon), kOrbGlyph,
                 theme.colors.primary);
}

// ---- the round buttons --------------------------------------------------------------------

VoiceCircleAction::VoiceCircleAction(QWidget* parent) : QToolButton(parent) {
  setFixedSize(kSize, kSize);
  setCursor(Qt::PointingHandCursor);
  animation_ = new QVariantAnimation(this);
  animation_->setDuration(kColourAnimationMs);
  // The animation writes each step into fill_, so fill_ is at any time the colour on screen and
  // the starting point for the next fade.
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    fill_ = value.value<QColor>();
    update();
  });
}

// The first call finds fill_ invalid and sets the colour at once; later calls fade to it.
void VoiceCircleAction::setLook(char32_t glyph, bool highlighted, bool destructive) {
  // Needed because updateColours() may return early without repainting. update() only schedules
  // the painting, so it may come before the new glyph is stored.
  if (glyph != glyph_) update();
  glyph_ = glyph;
  highlighted_ = highlighted;
  destructive_ = destructive;
  updateColours(fill_.isValid());
}

// Destructive wins over highlighted when both are set. Only the fill is animated; the icon takes
// its new colour at the next repaint.
void VoiceCircleAction::updateColours(bool animate) {
  const DrevikAppTheme& theme = themeOf(this);
  if (destructive_) {
    targetFill_ = theme.colors.error;
    iconColour_ = theme.colors.onError;
  } else if (highlighted_) {
    targetFill_ = theme.colors.primaryContainer;
    iconColour_ = theme.colors.onPrimaryContainer;
  } else {
    targetFill_ = theme.colors.surfaceContainerHigh;
    iconColour_ = theme.colors.onSurface;
  }
  // The page calls setLook() on each refresh. A fade already heading for the same colour is left
  // to run, since restarting it each time would keep it from finishing.
  if (animate && animation_->state() == QAbstractAnimation::Running && animation_->endValue() == QVariant(targetFill_)) return;
  animation_->stop();
  if (animate && fill_.isValid() && fill_ != targetFill_) {
    // Starts from the colour shown now, so a change in the middle of a fade goes on from there
    // without a jump.
    animation_->setStartValue(fill_);
    animation_->setEndValue(targetFill_);
    animation_->start();
  } else {
    fill_ = targetFill_;
  }
  update();
}

void VoiceCircleAction::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = fill_;
  // The pressed shade is worked out while painting and not stored, so it cannot become the start
  // of a fade.
  if (isDown()) fill = fill.darker(110);
  // The plain button gets a hairline: its fill may be the page's own colour.
  const bool plain = !highlighted_ && !destructive_;
  painter.setPen(plain ? QPen(themeOf(this).colors.outlineVariant, 1) : QPen(Qt::NoPen));
  painter.setBrush(fill);
  painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  const double offset = (kSize - kIconSize) / 2.0;
  AppIcon::paint(&painter, QRectF(offset, offset, kIconSize, kIconSize), glyph_, iconColour_);
}

void VoiceCircleAction::changeEvent(QEvent* event) {
  QToolButton::changeEvent(event);
  // A new palette takes effect at once, without a fade from the old theme's colour.
  if (event->type() == QEvent::PaletteChange) updateColours(false);
}

// ---- the page -----------------------------------------------------------------------------

VoiceConversationPage::VoiceConversationPage(std::unique_ptr<VoiceConversationController> controller,
                                             QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
  // The page owns the controller. A null one is accepted: the widgets are still built, but
  // refresh() leaves them unfilled and no conversation starts.
  setObjectName(QStringLiteral("voice-conversation-page"));
  // 1. The pulse: 0 to 1 and back, each way 1400 ms, for as long as the page lives.
  pulse_ = new QVariantAnimation(this);
  pulse_->setStartValue(0.0);
  // The middle key turns one loop into a rise and a fall. As both ends are 0, the endless repeat
  // has no jump.
  pulse_->setKeyValueAt(0.5, 1.0);
  pulse_->setEndValue(0.0);
  pulse_->setDuration(kPulseMs * 2);
  pulse_->setLoopCount(-1);
  // Must come before the pulse starts, because the pulse handler uses orb_ without checking it.
  buildWidgets();
  connect(pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    if (controller_) orb_->setState(value.toDouble(), controller_->phase());
  });
  pulse_->start();
  // 2. The controller's changes rebuild the page; so do reports of the answers shown.
  if (controller_) {
    connect(controller_.get(), &VoiceConversationController::changed, this, [this] { handleControllerChanged(); });
  }
  // A first filling before the page is shown; showEvent() repeats it once the page sits below its
  // window.
  refresh();
}

VoiceConversationPage::~VoiceConversationPage() { dispose(); }

// May be called ahead of the destructor and more than once; the second call does nothing.
void VoiceConversationPage::dispose() {
  if (disposed_) return;
  disposed_ = true;
  pulse_->stop();
  if (controller_) {
    // The signals are cut before the controller shuts down, so a change it reports while doing so
    // no longer reaches this page.
    disconnect(controller_.get(), nullptr, this, nullptr);
    controller_->dispose();
    controller_.reset();
  }
}

bool VoiceConversationPage::isChinese() const { return strings(this).isChinese(); }

void VoiceConversationPage::buildWidgets() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scaffold_ = new PageScaffold(this);
  scaffold_->setObjectName(QStringLiteral("voice-conversation-surface"));
  outer->addWidget(scaffold_);

  appBar_ = new AppBar(QString(), scaffold_);
  appBar_->setObjectName(QStringLiteral("voice-conversation-app-bar"));
  appBar_->setAutomaticallyImplyLeading(false);
  // Both callbacks look at the page when they run, not when the button is made, so a report holds
  // the turns as they are at that moment. Without a controller the list of turns is empty.
  report_ = new ContentReportButton(
      [this] { return voiceConversationReportTarget(controller_ ? controller_->turns() : QList<VoiceConversationTurn>()); },
      [this] { runHangUp(); }, appBar_);
  report_->setObjectName(QStringLiteral("voice-conversation-report"));
  appBar_->addAction(report_);
  hangUpIcon_ = new QToolButton(appBar_);
  hangUpIcon_->setObjectName(QStringLiteral("voice-conversation-hang-up"));
  setButtonVariant(hangUpIcon_, ButtonVariant::icon);
  connect(hangUpIcon_, &QToolButton::clicked, this, [this] { runHangUp(); });
  appBar_->addAction(hangUpIcon_);
  scaffold_->setAppBar(appBar_);

  auto* body = new QWidget(scaffold_);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(20, 16, 20, 24);
  column->setSpacing(0);

  orb_ = new VoiceOrb(body);
  column->addWidget(orb_, 0, Qt::AlignHCenter);
  column->addSpacing(12);
  status_ = new QLabel(body);
  status_->setObjectName(QStringLiteral("voice-conversation-status"));
  // Plain text here and in the labels below: markup inside a message or a transcript is shown as
  // typed and not interpreted.
  status_->setTextFormat(Qt::PlainText);
  status_->setAlignment(Qt::AlignHCenter);
  column->addWidget(status_);
  noMicrophone_ = new QLabel(body);
  noMicrophone_->setObjectName(QStringLiteral("voice-conversation-no-microphone"));
  noMicrophone_->setTextFormat(Qt::PlainText);
  noMicrophone_->setAlignment(Qt::AlignHCenter);
  noMicrophone_->setWordWrap(true);
  noMicrophone_->setContentsMargins(0, 6, 0, 0);
  noMicrophone_->setVisible(false);
  column->addWidget(noMicrophone_);
  error_ = new QLabel(body);
  error_->setObjectName(QStringLiteral("voice-conversation-error"));
  error_->setTextFormat(Qt::PlainText);
  error_->setAlignment(Qt::AlignHCenter);
  error_->setWordWrap(true);
  error_->setContentsMargins(0, 6, 0, 0);
  column->addWidget(error_);
  column->addSpacing(16);

  transcriptStack_ = new QStackedWidget(body);
  hint_ = new QLabel(transcriptStack_);
  hint_->setObjectName(QStringLiteral("voice-conversation-hint"));
  hint_->setTextFormat(Qt::PlainText);
  hint_->setAlignment(Qt::AlignCenter);
  hint_->setWordWrap(true);
  transcriptStack_->addWidget(hint_);
  transcriptScroll_ = new QScrollArea(transcriptStack_);
  transcriptScroll_->setObjectName(QStringLiteral("voice-conversation-transcript"));
  transcriptScroll_->setFrameShape(QFrame::NoFrame);
  transcriptScroll_->setWidgetResizable(true);
  transcriptScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  transcriptScroll_->viewport()->setAutoFillBackground(false);
  // Made without a parent because setWidget() below hands it to the scroll area, which then owns
  // it.
  transcriptColumn_ = new QWidget;
  transcriptColumn_->setAutoFillBackground(false);
  transcriptLayout_ = new QVBoxLayout(transcriptColumn_);
  transcriptLayout_->setContentsMargins(0, 0, 0, 0);
  transcriptLayout_->setSpacing(0);
  // The stretch keeps the bubbles at the bottom of a short transcript; rows follow it.
  transcriptLayout_->addStretch(1);
  transcriptRows_ = new KeyedRows(transcriptLayout_, 1, this);
  transcriptScroll_->setWidget(transcriptColumn_);
  // The list starts at the bottom: it keeps the newest turn in view as it grows.
  connect(transcriptScroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this,
          [this](int, int max) { transcriptScroll_->verticalScrollBar()->setValue(max); });
  transcriptStack_->addWidget(transcriptScroll_);
  column->addWidget(transcriptStack_, 1);

  composer_ = new ComposerFrame(body);
  composer_->setObjectName(QStringLiteral("voice-conversation-composer-box"));
  auto* composerRow = new QHBoxLayout(composer_);
  composerRow->setContentsMargins(16, 6, 6, 6);
  composerRow->setSpacing(6);
  auto* field = new ComposerField(composer_);
  field->setObjectName(QStringLiteral("voice-conversation-composer"));
  // Enter and the send button start the same coroutine, which does the checking for both.
  field->onSend = [this] { launch(sendText(), QString::fromLatin1(kTag)); };
  field_ = field;
  composerRow->addWidget(field_, 1, Qt::AlignVCenter);
  send_ = new QToolButton(composer_);
  send_->setObjectName(QStringLiteral("voice-conversation-send"));
  setButtonVariant(send_, ButtonVariant::icon);
  connect(send_, &QToolButton::clicked, this, [this] { launch(sendText(), QString::fromLatin1(kTag)); });
  composerRow->addWidget(send_, 0, Qt::AlignBottom);
  auto* composerSlot = new QVBoxLayout;
  composerSlot->setContentsMargins(0, 12, 0, 0);
  composerSlot->addWidget(composer_);
  column->addLayout(composerSlot);

  auto* actions = new QHBoxLayout;
  actions->setContentsMargins(0, 20, 0, 0);
  mute_ = new VoiceCircleAction(body);
  mute_->setObjectName(QStringLiteral("voice-conversation-mute"));
  keyboard_ = new VoiceCircleAction(body);
  keyboard_->setObjectName(QStringLiteral("voice-conversation-keyboard"));
  end_ = new VoiceCircleAction(body);
  end_->setObjectName(QStringLiteral("voice-conversation-end"));
  actions->addStretch(1);
  actions->addWidget(mute_);
  actions->addStretch(1);
  actions->addWidget(keyboard_);
  actions->addStretch(1);
  actions->addWidget(end_);
  actions->addStretch(1);
  column->addLayout(actions);
  connect(mute_, &QToolButton::clicked, this, [this] {
    // Only asks for the opposite of the present state. The icon and tooltip are set in refresh()
    // from what the controller then reports, so they do not run ahead of it.
    if (controller_) launch(controller_->setMicrophoneEnabled(!controller_->isMicrophoneEnabled()), QString::fromLatin1(kTag));
  });
  connect(keyboard_, &QToolButton::clicked, this, [this] {
    if (controller_) controller_->setKeyboardVisible(!controller_->isKeyboardVisible());
  });
  connect(end_, &QToolButton::clicked, this, [this] { runHangUp(); });

  scaffold_->setBody(body);
}

void VoiceConversationPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A page that is hidden and shown again gets another show event; without this guard it would
  // connect its signals twice and start the conversation again.
  if (started_) return;
  started_ = true;
  // Below its window now: the reports of the answers shown rebuild the page too.
  if (ContentReportScope* scope = ContentReportScope::nearest(this)) {
    connect(scope, &ContentReportScope::changed, this, [this] { refresh(); });
  }
  // The texts carry the theme's colours: they follow a change of theme.
  if (ThemeController* theme = ThemeController::maybeOf(this)) {
    connect(theme, &ThemeController::changed, this, [this] { refresh(); });
  }
  refresh();
  // After the first frame: the page is on screen before the conversation begins.
  QPointer<VoiceConversationPage> self(this);
  // dispose() can come between the show event and this call while the page object lives on, so
  // checking the pointer alone is not enough.
  QTimer::singleShot(0, this, [self] {
    if (self && self->controller_ && !self->disposed_) launch(self->controller_->start(), QString::fromLatin1(kTag));
  });
}

void VoiceConversationPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The palettes that refresh() writes belong to labels inside the page, so writing them does not
  // bring the page back here.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) refresh();
}

void VoiceConversationPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The bubbles' widths follow the list's.
  if (!disposed_ && controller_) refreshTranscript();
}

void VoiceConversationPage::handleControllerChanged() {
  if (!disposed_) refresh();
}

// Rewrites everything from the present state instead of tracking what changed, so it can be called
// at any time and as often as needed.
void VoiceConversationPage::refresh() {
  // The scope and theme signals stay connected after dispose(), so a late one has to end here.
  if (disposed_ || !controller_) return;
  const AppStrings& s = strings(this);
  const bool chinese = s.isChinese();
  const DrevikAppTheme& theme = themeOf(this);
  VoiceConversationController& c = *controller_;

  appBar_->setTitle(text(chinese, u"Voice conversation", u"语音对话"));
  const QString endLabel = text(chinese, u"End conversation", u"结束对话");
  hangUpIcon_->setToolTip(endLabel);
  hangUpIcon_->setIcon(AppIcon::icon(kEndGlyph, theme.colors.onSurface));
  scaffold_->setBackgroundColor(theme.colors.surface);

  // Passes the pulse's present value along with the phase, so a refresh between two ticks does not
  // make the orb jump.
  orb_->setState(pulse_->currentValue().toDouble(), c.phase());
  status_->setText(voiceConversationStatusLabel(c.phase(), chinese));
  status_->setFont(theme.text.titleMedium.font());
  // Takes a copy, changes one role and sets it back, which leaves the label's other colours as
  // they were. The labels below follow the same pattern.
  QPalette statusPalette = status_->palette();
  statusPalette.setColor(QPalette::WindowText, theme.colors.onSurface);
  status_->setPalette(statusPalette);

  noMicrophone_->setVisible(!c.isMicrophoneAvailable());
  noMicrophone_->setText(text(chinese, u"No microphone: type instead", u"没有可用的麦克风：请改为打字"));
  QPalette noMicrophonePalette = noMicrophone_->palette();
  noMicrophonePalette.setColor(QPalette::WindowText, theme.colors.onSurfaceVariant);
  noMicrophone_->setPalette(noMicrophonePalette);

  const std::optional<QString> error = c.errorText();
  // Without an error the label is hidden and emptied, so an old message cannot linger in it.
  error_->setVisible(error.has_value());
  error_->setText(shownError(error.value_or(QString()), chinese));
  QPalette errorPalette = error_->palette();
  errorPalette.setColor(QPalette::WindowText, theme.colors.error);
  error_->setPalette(errorPalette);

  hint_->setText(text(chinese, u"Start talking and the assistant will reply in real time. You can also type.",
                      u"开始说话，助手会实时回答。也可以打字补充。"));
  QColor faded = theme.colors.onSurface;
  faded.setAlphaF(0.56f);
  QPalette hintPalette = hint_->palette();
  hintPalette.setColor(QPalette::WindowText, faded);
  hint_->setPalette(hintPalette);
  refreshTranscript();

  composer_->setVisible(c.isKeyboardVisible());
  field_->setPlaceholderText(s.trySpeaking);
  send_->setToolTip(text(chinese, u"Send", u"发送"));
  send_->setIcon(AppIcon::icon(kSendGlyph, theme.colors.primary));

  const bool micOn = c.isMicrophoneEnabled();
  mute_->setToolTip(micOn ? text(chinese, u"Mute microphone", u"静音") : text(chinese, u"Unmute microphone", u"取消静音"));
  // A muted microphone changes the glyph only; the button is not highlighted for it.
  mute_->setLook(micOn ? kMicGlyph : kMicOffGlyph, false, false);
  keyboard_->setToolTip(text(chinese, u"Keyboard", u"键盘"));
  // Highlighted for as long as the composer is open, which makes the button read as a toggle.
  keyboard_->setLook(kKeyboardGlyph, c.isKeyboardVisible(), false);
  end_->setToolTip(endLabel);
  end_->setLook(kEndGlyph, false, true);
  // Comes last, so a listener finds the page completely updated. A call that returned early emits
  // nothing.
  emit refreshed();
}

// Uses controller_ without a check: callers must make sure that it exists and that the page is not
// disposed.
void VoiceConversationPage::refreshTranscript() {
  // The pointers in byId point into this list, so it has to stay alive and unchanged until sync()
  // has returned.
  const QList<VoiceConversationTurn> turns = controller_->turns();
  transcriptStack_->setCurrentWidget(turns.isEmpty() ? static_cast<QWidget*>(hint_) : transcriptScroll_);
  // Bubbles are kept by turn id and updated in place: a transcript that grows moves nothing,
  // and a report running from a bubble finds its button still there when it completes.
  QStringList keys;
  QHash<QString, const VoiceConversationTurn*> byId;
  for (const VoiceConversationTurn& turn : turns) {
    // An id gets one row. For the ids a, b, a the rows are a and b, and the first a supplies the
    // text.
    if (byId.contains(turn.id)) continue;
    keys.append(turn.id);
    byId.insert(turn.id, &turn);
  }
  // Every key also stands in byId, so the lookups for these keys never yield null. makeBubble()
  // leaves the label empty; text, colours and width come from updateBubble().
  transcriptRows_->sync(
      keys, [&](const QString& id) { return makeBubble(*byId.value(id)); },
      [&](QWidget* row, const QString& id) { updateBubble(row, *byId.value(id)); });
}

// Returns the whole row as made by makeBubble(), with the painted bubble as a child inside it.
QWidget* VoiceConversationPage::bubble(const QString& turnId) const { return transcriptRows_->row(turnId); }

// Builds what stays fixed for a turn: its side, its margins and, for an answer, the report button.
// A row is kept by its id, so a turn is expected not to change between user and assistant.
QWidget* VoiceConversationPage::makeBubble(const VoiceConversationTurn& turn) {
  // A row holding the bubble on its side, with the gap of 8 below it.
  auto* row = new QWidget(transcriptColumn_);
  row->setObjectName(QStringLiteral("voice-conversation-turn-") + turn.id);
  row->setProperty("user", turn.isUser);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 8);
  auto* bubble = new TranscriptBubble(turn.isUser, row);
  bubble->setObjectName(QStringLiteral("voice-conversation-bubble"));
  bubble->setMaximumWidth(kMaxBubbleWidth);
  auto* inner = new QVBoxLayout(bubble);
  inner->setContentsMargins(14, 10, 14, 10);
  inner->setSpacing(4);
  auto* label = new QLabel(bubble);
  label->setObjectName(QStringLiteral("voice-conversation-bubble-text"));
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  inner->addWidget(label);
  if (!turn.isUser) {
    // The callbacks keep the id and not the turn, because the reference is valid only during this
    // call while the button lives on.
    const QString id = turn.id;
    QPointer<VoiceConversationPage> self(this);
    auto* report = new ContentReportButton(
        [self, id]() {
          const QString content = [&] {
            // The text is looked up when the report is made, so it includes what was added to the
            // answer since the bubble appeared. If the page, its controller or the turn is gone,
            // the target still has the id, with an empty text.
            if (!self || !self->controller_) return QString();
            for (const VoiceConversationTurn& t : self->controller_->turns()) {
              if (t.id == id) return t.text;
            }
            return QString();
          }();
          return voiceReportTarget(VoiceConversationTurn{id, false, content});
        },
        [self] {
          if (self) self->runHangUp();
        },
        bubble);
    report->setObjectName(QStringLiteral("voice-conversation-bubble-report"));
    inner->addWidget(report, 0, Qt::AlignLeft);
  }
  // The stretch takes the free width: placed before the bubble it pushes the user's turns to the
  // far side, placed after it it holds the answers at the near side.
  if (turn.isUser) {
    line->addStretch(1);
    line->addWidget(bubble);
  } else {
    line->addWidget(bubble);
    line->addStretch(1);
  }
  return row;
}

void VoiceConversationPage::updateBubble(QWidget* row, const VoiceConversationTurn& turn) {
  const DrevikAppTheme& theme = themeOf(this);
  // The label is found by the name given in makeBubble(), and the result is used unchecked, so the
  // two names must stay the same.
  auto* label = row->findChild<QLabel*>(QStringLiteral("voice-conversation-bubble-text"));
  // The brand is normalised for display only; the report target below still uses the turn's own
  // text.
  const QString shown = turn.isUser ? turn.text : normalizeAssistantBrand(turn.text);
  label->setText(shown);
  // The bubble is as wide as its longest line, up to its limit and the width of the list.
  int longest = 0;
  for (const QString& line : shown.split(QLatin1Char('\n'))) {
    longest = std::max(longest, label->fontMetrics().horizontalAdvance(line));
  }
  // Keeps 40 back from the width of the list, so a viewport 300 wide leaves 260 for the text.
  const int available = transcriptScroll_->viewport()->width() - 40;
  // A wrapping label left to itself may settle for less width than its text could use, hence the
  // minimum. The 28 is the bubble's inner margin of 14 on both sides. A longest line of 200 with
  // 260 available gives 202, if the limit allows; a viewport only 30 wide gives -10, which becomes
  // 0.
  label->setMinimumWidth(std::max(0, std::min({longest + 2, kMaxBubbleWidth - 28, available})));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, turn.isUser ? theme.colors.onPrimaryContainer : theme.colors.onSurface);
  label->setPalette(palette);
  if (turn.isUser) {
    row->setVisible(true);
    return;
  }
  // A reported answer shows nothing at all.
  row->setVisible(!isContentReported(this, voiceReportTarget(turn)));
  // An answer with no visible text yet has nothing to report; the button appears with its first
  // words.
  if (auto* report = row->findChild<ContentReportButton*>()) report->setVisible(!trimWhiteSpace(turn.text).isEmpty());
}

QCoro::Task<void> VoiceConversationPage::sendText() {
  if (disposed_ || !controller_) co_return;
  const QString trimmed = trimWhiteSpace(field_->toPlainText());
  // Text made of white space only is not sent and stays in the field.
  if (trimmed.isEmpty()) co_return;
  // Cleared before the wait, so a second Enter while the message is on its way finds an empty
  // field and sends nothing.
  field_->clear();
  // No member is used after this wait, so no check that the page still exists has to follow.
  co_await controller_->sendText(trimmed);
}

// The way in for the app bar icon, the round end button and the report buttons; hangUp() sorts out
// repeated calls.
void VoiceConversationPage::runHangUp() { launch(hangUp(), QString::fromLatin1(kTag)); }

QCoro::Task<void> VoiceConversationPage::hangUp() {
  // hangingUp_ is never reset: the first call carries the hang-up through, and further clicks
  // during the wait return here.
  if (hangingUp_ || disposed_ || !controller_) co_return;
  hangingUp_ = true;
  QPointer<VoiceConversationPage> self(this);
  // A conversation that has already ended skips straight to leaving the page; in any other phase,
  // error included, it is ended first.
  if (controller_->phase() != VoiceConversationPhase::ended) co_await controller_->end();
  // The page can be deleted or disposed during the wait. The pointer has to be tested first, since
  // reading disposed_ on a deleted page would be invalid.
  if (!self || self->disposed_) co_return;
  Route* route = Navigator::routeOf(this);
  // pop() acts on the navigator, not on this page. Without the isCurrent() check, a route opened
  // on top during the wait would be closed in its place.
  if (route && route->isCurrent() && route->navigator()) route->navigator()->pop();
}

}  // namespace vorlix
