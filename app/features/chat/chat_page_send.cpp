#include "app/features/chat/chat_page.h"

#include <QVBoxLayout>

namespace vorlix {

void ChatPage::buildComposer(QVBoxLayout* column) { Q_UNUSED(column); }

void ChatPage::refreshComposer() {}

void ChatPage::addMessageActions(MessageBubbleInputs& inputs, int index, bool reported) {
  Q_UNUSED(inputs);
  Q_UNUSED(index);
  Q_UNUSED(reported);
}

QCoro::Task<void> ChatPage::send() { co_return; }

QCoro::Task<void> ChatPage::stopSending() { co_return; }

QCoro::Task<void> ChatPage::resumeMessages(QString id) {
  Q_UNUSED(id);
  co_return;
}

void ChatPage::cancelStreamUpdate() {
  if (streamUpdateTimer_) streamUpdateTimer_->stop();
  pendingStreamUpdate_ = nullptr;
}

void ChatPage::flushStreamUpdate() {}

}  // namespace vorlix
