#pragma once

#include <QPointer>
#include <QWidget>

#include "app/features/chat/chat_attachment.h"

class QLabel;
class QScrollArea;
class QToolButton;

namespace vorlix {

class ChatPage;
class DesktopChatComposer;
class DesktopChatSendPreference;
class ModelPicker;
class ProgressSpinner;
class RoutingNoticeBanner;

// The composer area of the chat page, anchored at the bottom of a viewport of at most 65 % of
// the page's height: the live routing preview, the quick-action row (ending with the send
// shortcut), the attachment chips and the input bar with the attach button, the text field and
// one trailing button (stop, send or voice).
class ChatComposerColumn : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kMaxHeightShare = 0.65;

  explicit ChatComposerColumn(ChatPage* page);

  DesktopChatComposer* composer() const { return composer_; }
  RoutingNoticeBanner* routingPreview() const { return preview_; }
  QWidget* quickActions() const { return quickActions_; }
  QWidget* attachmentRow() const { return attachmentRow_; }
  DesktopChatSendPreference* sendPreference() const { return sendPreference_; }
  QWidget* inputBar() const { return inputBar_; }
  QToolButton* attachButton() const { return attach_; }
  QToolButton* stopButton() const { return stop_; }
  QToolButton* sendButton() const { return send_; }
  QToolButton* voiceButton() const { return voice_; }
  QScrollArea* viewport() const { return viewport_; }
  QToolButton* quickImageButton() const { return quickImage_; }
  QToolButton* quickTranslateButton() const { return quickTranslate_; }
  QToolButton* modelsAndTasksButton() const { return modelsAndTasks_; }
  ModelPicker* modelPicker() const { return modelPicker_; }
  // Whether the quick-action row is narrow enough for the compact model pill.
  bool isCompactRow() const;

  // Follows the page's state (after every state change of the page).
  void refresh();
  // The routing preview alone (on every keystroke).
  void refreshPreview();
  // The viewport's height limit for the page's height.
  void setAvailableHeight(int height);

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QToolButton* roundButton(const char* name, int size, char32_t glyph);
  // The quick actions and the model pill, placed before the send shortcut in the row.
  void buildQuickActions(QLayout* row);
  void refreshQuickActions();
  void refreshAttachmentChips();

  ChatPage* page_;
  QScrollArea* viewport_ = nullptr;
  RoutingNoticeBanner* preview_ = nullptr;
  QWidget* previewSlot_ = nullptr;
  QWidget* quickActions_ = nullptr;
  DesktopChatSendPreference* sendPreference_ = nullptr;
  QWidget* attachmentRow_ = nullptr;
  QWidget* inputBar_ = nullptr;
  QToolButton* attach_ = nullptr;
  DesktopChatComposer* composer_ = nullptr;
  QToolButton* stop_ = nullptr;
  ProgressSpinner* stopSpinner_ = nullptr;
  QToolButton* send_ = nullptr;
  ProgressSpinner* sendSpinner_ = nullptr;
  QToolButton* voice_ = nullptr;
  QToolButton* quickImage_ = nullptr;
  QToolButton* quickTranslate_ = nullptr;
  QToolButton* modelsAndTasks_ = nullptr;
  ModelPicker* modelPicker_ = nullptr;
  // The attachments the chips were last built for.
  QList<ChatAttachment> chipsShown_;
};

}  // namespace vorlix
