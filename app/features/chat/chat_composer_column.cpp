#include "app/features/chat/chat_composer_column.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/history_controls.h"
#include "app/features/chat/chat_page.h"
#include "app/features/chat/chat_page_widgets.h"
#include "app/features/chat/desktop_chat_composer.h"

namespace vorlix {

namespace {

constexpr char32_t kAttachGlyph = 0xE13D;  // plus
constexpr char32_t kSendGlyph = 0xE04A;    // arrow-up
constexpr char32_t kStopGlyph = 0xE167;    // square
constexpr char32_t kVoiceGlyph = 0xE118;   // mic

// The rounded input bar: radius 22, surface colour, a 1 px outline.
class InputBar : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    const DrevikAppTheme& theme = themeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme.colors.outlineVariant, 1));
    painter.setBrush(theme.colors.surface);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
  }
};

// The composer column inside the viewport; it tells the viewport when it grows, so the input
// bar stays in view (the viewport is anchored at the bottom).
class AnchoredScrollArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;
  QSize sizeHint() const override {
    const QWidget* content = widget();
    const int h = content ? content->sizeHint().height() : 0;
    return {QScrollArea::sizeHint().width(), std::min(h, maximumHeight())};
  }
  QSize minimumSizeHint() const override { return {0, std::min(sizeHint().height(), maximumHeight())}; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget() && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)) {
      updateGeometry();
      verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
    return QScrollArea::eventFilter(watched, event);
  }
};

}  // namespace

ChatComposerColumn::ChatComposerColumn(ChatPage* page) : QWidget(page), page_(page) {
  setObjectName(QStringLiteral("chat-page-composer-area"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  viewport_ = new AnchoredScrollArea(this);
  viewport_->setFrameShape(QFrame::NoFrame);
  viewport_->setWidgetResizable(true);
  viewport_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport_->viewport()->setAutoFillBackground(false);
  outer->addWidget(viewport_);

  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(0);

  previewSlot_ = new QWidget(content);
  auto* previewLayout = new QVBoxLayout(previewSlot_);
  previewLayout->setContentsMargins(0, 0, 0, 8);
  preview_ = new RoutingNoticeBanner(previewSlot_);
  preview_->setObjectName(QStringLiteral("chat-page-routing-preview"));
  previewLayout->addWidget(preview_);
  column->addWidget(previewSlot_);

  quickActions_ = new QWidget(content);
  quickActions_->setObjectName(QStringLiteral("chat-page-quick-actions"));
  auto* quick = new FlowLayout(quickActions_, 8, 8);
  quick->setContentsMargins(0, 0, 0, 0);
  buildQuickActions(quick);
  sendPreference_ = new DesktopChatSendPreference(true, quickActions_);
  quick->addWidget(sendPreference_);
  column->addWidget(quickActions_);

  attachmentRow_ = new QWidget(content);
  attachmentRow_->setObjectName(QStringLiteral("chat-page-attachments"));
  auto* chips = new FlowLayout(attachmentRow_, 8, 8);
  chips->setContentsMargins(0, 8, 0, 0);
  attachmentRow_->hide();
  column->addWidget(attachmentRow_);

  column->addSpacing(8);
  inputBar_ = new InputBar(content);
  inputBar_->setObjectName(QStringLiteral("chat-page-input-bar"));
  inputBar_->setMinimumHeight(50);
  auto* bar = new QHBoxLayout(inputBar_);
  bar->setContentsMargins(6, 5, 6, 5);
  bar->setSpacing(6);
  attach_ = roundButton("chat-page-attach", 40, kAttachGlyph);
  bar->addWidget(attach_, 0, Qt::AlignBottom);
  composer_ = new DesktopChatComposer(inputBar_);
  composer_->setObjectName(QStringLiteral("chat-page-composer"));
  bar->addWidget(composer_, 1, Qt::AlignVCenter);
  stop_ = roundButton("chat-page-stop", 40, kStopGlyph);
  stopSpinner_ = new ProgressSpinner(16, stop_);
  stopSpinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // It turns on the primary-filled button, so in the colour drawn on primary.
  stopSpinner_->setColorRole(&ColorRoles::onPrimary);
  stopSpinner_->move(12, 12);
  stopSpinner_->hide();
  send_ = roundButton("chat-page-send", 38, kSendGlyph);
  sendSpinner_ = new ProgressSpinner(16, send_);
  sendSpinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
  sendSpinner_->move(11, 11);
  sendSpinner_->hide();
  voice_ = roundButton("chat-page-voice", 40, kVoiceGlyph);
  // A press dictates, a long press opens the voice conversation.
  page->connectVoiceButton(voice_);
  for (QToolButton* b : {stop_, send_, voice_}) bar->addWidget(b, 0, Qt::AlignBottom);
  column->addWidget(inputBar_);
  viewport_->setWidget(content);

  QPointer<ChatPage> guarded(page);
  connect(stop_, &QToolButton::clicked, this, [guarded] {
    if (guarded) launch(guarded->stopSending(), QStringLiteral("[chat]"));
  });
  connect(attach_, &QToolButton::clicked, this, [guarded] {
    if (guarded) launch(guarded->showAttachmentPicker(), QStringLiteral("[chat]"));
  });
  connect(send_, &QToolButton::clicked, this, [guarded] {
    if (guarded) launch(guarded->send(), QStringLiteral("[chat]"));
  });
  connect(composer_, &QPlainTextEdit::textChanged, this, [this] {
    page_->handleComposerChanged(composer_->toPlainText());
    refreshPreview();
  });
  refresh();
}

QToolButton* ChatComposerColumn::roundButton(const char* name, int size, char32_t glyph) {
  auto* button = new QToolButton(inputBar_);
  button->setObjectName(QString::fromLatin1(name));
  button->setFixedSize(size, size);
  button->setIconSize(QSize(18, 18));
  button->setAutoRaise(true);
  button->setProperty("glyph", static_cast<uint>(glyph));
  return button;
}

void ChatComposerColumn::setAvailableHeight(int height) {
  viewport_->setMaximumHeight(std::max(0, static_cast<int>(height * kMaxHeightShare)));
  viewport_->updateGeometry();
}

void ChatComposerColumn::refreshPreview() {
  const std::optional<QString> preview = page_->composerRoutingPreview(strings(this));
  previewSlot_->setVisible(preview.has_value());
  if (preview) preview_->setText(*preview);
}

void ChatComposerColumn::refresh() {
  const AppStrings& s = strings(this);
  const DrevikAppTheme& theme = themeOf(this);
  const bool sending = page_->isSending_;
  const bool stopping = page_->isStopping_;
  const bool showStop = sending && page_->canStopSending_;
  const bool showSend = !showStop && !page_->isListening_ && page_->hasComposerPayload();
  const bool showVoice = !showStop && !showSend;

  composer_->setPlaceholderText(s.trySpeaking);
  // Its hint is its label: what a screen reader calls the field.
  composer_->setAccessibleName(s.trySpeaking);
  QPointer<ChatPage> guarded(page_);
  if (sending) {
    composer_->setOnSend({});
  } else {
    composer_->setOnSend([guarded] {
      if (guarded) launch(guarded->send(), QStringLiteral("[chat]"));
    });
  }

  attach_->setToolTip(pickText(s, u"Add content", u"添加内容"));
  attach_->setIcon(AppIcon::icon(kAttachGlyph, theme.colors.onSurface));
  attach_->setEnabled(!sending);

  stop_->setVisible(showStop);
  stop_->setEnabled(!stopping);
  stop_->setToolTip(stopping ? pickText(s, u"Stopping…", u"正在停止…") : pickText(s, u"Stop generating", u"停止生成"));
  stop_->setIcon(stopping ? QIcon() : AppIcon::icon(kStopGlyph, theme.colors.onPrimary));
  stopSpinner_->setVisible(showStop && stopping);
  stop_->setStyleSheet(QStringLiteral("QToolButton{background:%1;border:none;border-radius:20px;}")
                           .arg(theme.colors.primary.name(QColor::HexArgb)));

  send_->setVisible(showSend);
  send_->setEnabled(!sending);
  send_->setToolTip(pickText(s, u"Send", u"发送"));
  QColor sendBackground = theme.colors.primary;
  if (sending) sendBackground.setAlphaF(0.38f);
  send_->setIcon(sending ? QIcon() : AppIcon::icon(kSendGlyph, theme.colors.onPrimary));
  sendSpinner_->setVisible(showSend && sending);
  send_->setStyleSheet(QStringLiteral("QToolButton{background:%1;border:none;border-radius:19px;}")
                           .arg(sendBackground.name(QColor::HexArgb)));

  voice_->setVisible(showVoice);
  voice_->setEnabled(!sending);
  voice_->setToolTip(page_->isListening_ ? pickText(s, u"Stop voice input", u"停止语音输入")
                                         : pickText(s, u"Voice input", u"语音输入"));
  voice_->setIcon(AppIcon::icon(kVoiceGlyph, theme.colors.onSurface));

  attachmentRow_->setVisible(!page_->attachments_.isEmpty());
  refreshAttachmentChips();
  refreshQuickActions();
  refreshPreview();
}

void ChatComposerColumn::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) refresh();
}

}  // namespace vorlix
