// The chat page's voice: dictation into the composer and the live voice conversation.
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include <exception>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/speech/chat_speech_input.h"
#include "app/core/text/app_strings.h"
#include "app/core/text/white_space.h"
#include "app/core/theme/app_toast.h"
#include "app/features/chat/chat_composer_column.h"
#include "app/features/chat/chat_page.h"
#include "app/features/chat/desktop_chat_composer.h"
#include "app/platform/navigator.h"

namespace vorlix {

namespace {

const char* const kTag = "[chat]";

// How long a press must be held to count as a long press.
constexpr int kLongPressMs = 500;

const char* const kAutoFreeModel = "vorlix-auto-free";

QString withoutTrailingSpace(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && isEcmaScriptSpace(text.at(end - 1).unicode())) --end;
  return text.left(end);
}

// Tells a held press from a click on a button: once the press was held long enough it runs the
// long-press action, and the release that follows is no click.
class LongPressFilter : public QObject {
 public:
  LongPressFilter(QAbstractButton* button, std::function<void()> onLongPress)
      : QObject(button), button_(button), onLongPress_(std::move(onLongPress)) {
    timer_.setSingleShot(true);
    timer_.setInterval(kLongPressMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
      if (!button_->isDown()) return;
      fired_ = true;
      button_->setDown(false);
      if (onLongPress_) onLongPress_();
    });
    button->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != button_) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && button_->isEnabled()) {
          fired_ = false;
          timer_.start();
        }
        return false;
      case QEvent::MouseMove:
        return fired_;
      case QEvent::MouseButtonRelease:
        timer_.stop();
        if (fired_) {
          fired_ = false;
          return true;
        }
        return false;
      case QEvent::EnabledChange:
      case QEvent::Hide:
        timer_.stop();
        return false;
      default:
        return false;
    }
  }

 private:
  QAbstractButton* button_;
  std::function<void()> onLongPress_;
  QTimer timer_;
  bool fired_ = false;
};

}  // namespace

void ChatPage::connectVoiceButton(QToolButton* button) {
  QPointer<ChatPage> self(this);
  connect(button, &QToolButton::clicked, this, [self] {
    if (self) launch(self->toggleVoiceInput(), QString::fromLatin1(kTag));
  });
  new LongPressFilter(button, [self] {
    if (self && !self->isSending_) launch(self->openVoiceConversation(), QString::fromLatin1(kTag));
  });
}

// ---- dictation ---------------------------------------------------------------------------

QCoro::Task<void> ChatPage::toggleVoiceInput() {
  // 1. Nothing while a message is being sent.
  if (isSending_ || disposed_) co_return;
  QPointer<ChatPage> self(this);
  std::shared_ptr<SystemChatSpeechInput> speech = speechInput_;
  // 2. A second press stops; the dictated text stays.
  if (isListening_) {
    co_await speech->stop();
    if (self && !disposed_) {
      isListening_ = false;
      refresh();
    }
    co_return;
  }
  // 3. Dictation starts from what the composer holds now.
  const AppStrings& table = activeStrings();
  speechBaseText_ = withoutTrailingSpace(composer_->composer()->toPlainText());
  isListening_ = true;
  inlineError_.reset();
  canRetry_ = false;
  refresh();
  SystemChatSpeechInput::Callbacks callbacks;
  callbacks.onDone = [self] {
    if (self) self->finishVoiceInput();
  };
  callbacks.onError = [self](const QString& message) {
    if (self) self->handleSpeechError(message);
  };
  callbacks.onResult = [self](const QString& text) {
    if (self) self->applySpeechResult(text);
  };
  // Recognition follows the interface's language.
  speech->setLanguage(table.isChinese() ? QLocale(QLocale::Chinese, QLocale::China) : QLocale(QLocale::English));
  const bool listening = co_await speech->start(std::move(callbacks));
  if (listening || !self || disposed_) co_return;
  setInlineError(pickText(table, u"Could not start voice input", u"无法启动语音输入"), false);
  isListening_ = false;
  refresh();
}

void ChatPage::applySpeechResult(const QString& text) {
  if (disposed_) return;
  const QString transcript = trimWhiteSpace(text);
  if (transcript.isEmpty()) return;
  // Every result holds the whole transcript so far: it replaces the words dictated before.
  const QString base = withoutTrailingSpace(speechBaseText_.value_or(QString()));
  seedComposer(base.isEmpty() ? transcript : base + QLatin1Char(' ') + transcript);
}

void ChatPage::handleSpeechError(const QString& message) {
  if (disposed_) return;
  QString shown = trimWhiteSpace(message);
  if (shown.isEmpty()) shown = pickText(activeStrings(), u"Could not start voice input", u"无法启动语音输入");
  setInlineError(shown, false);
  finishVoiceInput();
}

void ChatPage::finishVoiceInput() {
  if (disposed_ || !isListening_) return;
  isListening_ = false;
  refresh();
}

// ---- the live voice conversation ---------------------------------------------------------

QCoro::Task<void> ChatPage::openVoiceConversation() {
  // 1. Once at a time, and never while a message is being sent.
  if (disposed_ || isSending_ || isOpeningVoiceConversation_) co_return;
  isOpeningVoiceConversation_ = true;
  QPointer<ChatPage> self(this);
  std::exception_ptr failure;
  try {
    co_await runVoiceConversation();
  } catch (...) {
    failure = std::current_exception();
  }
  // 9. Every way out clears the flag.
  if (self) isOpeningVoiceConversation_ = false;
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> ChatPage::runVoiceConversation() {
  QPointer<ChatPage> self(this);
  // 2. A user.
  if (!values_.authSession || !values_.authSession->isSignedIn()) {
    co_await showLoginRequired();
    co_return;
  }
  // 3. The organisation and the service.
  const bool organizationReady = co_await ensureOrganizationReady();
  if (!organizationReady || !self || disposed_) co_return;
  const bool serviceActive = co_await ensureActiveService();
  if (!serviceActive) co_return;
  // 4.
  if (!self || disposed_) co_return;
  // 5. The free automatic model has no live voice.
  const AppStrings& table = activeStrings();
  if (selectedModelId_ == QLatin1String(kAutoFreeModel)) {
    AppToast::show(this,
                   pickText(table, u"Auto (Free) is unavailable for live voice. Select another model to continue.",
                            u"Auto (Free) 暂不支持实时语音，请选择其他模型后再试。"),
                   AppToastTone::info);
    co_return;
  }
  // 6. Dictation ends first.
  std::shared_ptr<SystemChatSpeechInput> speech = speechInput_;
  co_await speech->stop();
  if (!self || disposed_) co_return;
  isListening_ = false;
  refresh();
  // 7. The voice page, full screen, until it is popped.
  if (!values_.voiceConversationBuilder) co_return;
  const std::optional<QString> conversationId = sessionId_;
  QWidget* page = values_.voiceConversationBuilder(conversationId, locale(), selectedModelId_);
  Navigator* navigator = Navigator::rootOf(this);
  if (!page) co_return;
  if (!navigator) {
    delete page;
    co_return;
  }
  RouteSettings settings;
  settings.name = QStringLiteral("voice-conversation");
  RouteResult closed = navigator->pushRoute(page, settings)->result();
  co_await closed;
  // 8. The exchange may have added to the conversation.
  if (!self || disposed_) co_return;
  if (values_.onConversationChanged) values_.onConversationChanged();
  if (sessionId_ && !sessionId_->startsWith(QLatin1String("agentic:"))) co_await loadMessages(*sessionId_);
}

}  // namespace vorlix
