// The chat page's work on agentic conversations: following the unfinished runs of a reopened
// conversation, cancelling active runs on the server, and changing the room's session model.

#include <QPointer>

#include <exception>
#include <vector>

#include "app/core/async/until_cancelled.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/features/chat/chat_page.h"
#include "app/features/chat/chat_service.h"

namespace vorlix {

namespace {

QString stopFailedText(bool chinese) {
  return chinese ? QStringLiteral("停止失败，请重试。") : QStringLiteral("Could not stop the response. Please try again.");
}

QString modelNotEntitledText(bool chinese) {
  return chinese ? QStringLiteral("当前账号无法使用此模型，请选择其他模型。")
                 : QStringLiteral("This model is not available for your account. Choose another model.");
}

}  // namespace

// ---- resume ------------------------------------------------------------------------------------

QCoro::Task<void> ChatPage::resumeMessages(QString id) {
  QPointer<ChatPage> self(this);
  // A new token of its own; the one before it is not cancelled, so a send that still owns it
  // keeps running until its own finishing step finds it replaced.
  const CancelToken token;
  cancelToken_ = token;
  QSet<QString> streaming;
  for (const ChatMessage& m : messages_) {
    if (m.isStreaming) streaming.insert(m.id);
  }
  activeRunIds_ = streaming;
  isSending_ = true;
  canStopSending_ = true;
  refresh();

  std::optional<QString> failure;
  std::exception_ptr other;
  try {
    ChatService* service = values_.chatService;
    QCoro::AsyncGenerator<ChatMessage> stream =
        untilCancelled(service->watchMessages(id, token, streaming), token);
    auto it = co_await stream.begin();
    while (it != stream.end()) {
      if (!self || disposed_ || sessionId_ != id) break;
      const ChatMessage message = *it;
      QPointer<ChatPage> page(this);
      queueStreamUpdate([page, id, message] {
        if (page) page->applyResumedMessage(id, message);
      }, !message.isStreaming);
      if (message.isStreaming) {
        // A run the page already knew is covered by the cancel of the stop in flight; only a
        // run that turns up during the stop needs its own (a second cancel of the same run
        // would hold the resume open after the stop has ended it).
        const bool known = activeRunIds_.contains(message.id);
        activeRunIds_.insert(message.id);
        if (stopRequested_ && !known) {
          co_await cancelActiveRuns();
          if (!self || disposed_) break;
        }
      } else {
        activeRunIds_.remove(message.id);
        acknowledgeLoadedRuns();
      }
      co_await ++it;
    }
  } catch (const ApiRequestException& e) {
    failure = e.message();
  } catch (...) {
    other = std::current_exception();
  }
  if (self && !disposed_) {
    // After a stop (the token cancelled) the interrupted watch is no failure to show.
    if (failure && !token.isCancelled()) setInlineError(*failure, true);
    finishSending(token);
  }
  if (other) std::rethrow_exception(other);
}

void ChatPage::applyResumedMessage(const QString& conversationId, const ChatMessage& message) {
  if (disposed_ || sessionId_ != conversationId) return;
  QList<ChatMessage> next = messages_;
  bool replaced = false;
  for (ChatMessage& shown : next) {
    if (shown.id != message.id) continue;
    shown = message;
    replaced = true;
    break;
  }
  if (!replaced) next.append(message);
  messages_ = next;
  refresh();
  emit replyUpdateApplied();
}

// ---- stopping runs -----------------------------------------------------------------------------

QCoro::Task<void> ChatPage::cancelActiveRuns() {
  QPointer<ChatPage> self(this);
  const CancelToken token = cancelToken_;
  const QStringList runIds = activeRunIds_.values();
  ChatService* service = values_.chatService;
  // Every cancel is on its way before the first answer is awaited.
  std::vector<QCoro::Task<QString>> cancels;
  cancels.reserve(runIds.size());
  for (const QString& runId : runIds) cancels.push_back(service->cancelRun(runId));
  bool failed = false;
  for (QCoro::Task<QString>& cancel : cancels) {
    try {
      (void)co_await std::move(cancel);
    } catch (const std::exception&) {
      failed = true;
    }
  }
  if (!self || disposed_ || !(cancelToken_ == token)) co_return;
  if (!failed) {
    // The stream ends; the finishing step turns the streaming replies into stopped ones.
    cancelToken_.cancel(QStringLiteral("Stopped by user"));
    co_return;
  }
  // The token stays: the reply keeps streaming and the stop control is usable again.
  isStopping_ = false;
  stopRequested_ = false;
  setInlineError(stopFailedText(isChineseStrings(activeStrings())), false);
}

// ---- the room's session model ------------------------------------------------------------------

QCoro::Task<void> ChatPage::selectAgenticModel(QString modelId) {
  QPointer<ChatPage> self(this);
  const std::optional<QString> remembered = sessionId_;
  isSwitchingModel_ = true;
  pendingModelId_ = modelId;
  refresh();
  // A new chat has no conversation yet: its room is made for a local id that stays the same
  // for every choice until the shell gives the page another conversation.
  if (!sessionId_ && !draftSessionId_) draftSessionId_ = newLocalSessionId();
  const QString conversation = sessionId_ ? *sessionId_ : *draftSessionId_;

  std::optional<QString> failure;
  std::exception_ptr other;
  try {
    ChatService* service = values_.chatService;
    const QString adopted = co_await service->selectSessionModel(conversation, modelId);
    if (self && !disposed_ && sessionId_ == remembered) {
      sessionId_ = adopted;
      selectedModelId_ = modelId;
      if (configuration_) configuration_->selectedModelId = modelId;
      refresh();
      if (values_.onConversationChanged) values_.onConversationChanged();
    }
  } catch (const ApiRequestException& e) {
    failure = e.message();
  } catch (...) {
    other = std::current_exception();
  }
  if (self && !disposed_) {
    if (failure) {
      errorIsHistoryFailure_ = false;
      if (*failure == QLatin1String("model_not_entitled")) {
        markModelDenied(modelId);
        inlineError_ = modelNotEntitledText(isChineseStrings(activeStrings()));
        canRetry_ = false;
      } else {
        inlineError_ = *failure;
        canRetry_ = true;
      }
    }
    isSwitchingModel_ = false;
    pendingModelId_.reset();
    refresh();
  }
  if (other) std::rethrow_exception(other);
}

}  // namespace vorlix
