#pragma once

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/features/chat/chat_models.h"
#include "app/features/chat/message_presentation.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

namespace vorlix {

class ChatService;
class Clipboard;
class Clock;
class CyclingDotsText;
class ImageFileCache;
class LiveElapsedTime;
class MarkdownImage;
class MarkdownMessageContent;
class MessageActionButton;
class ToolStatusLine;

// The rating or report request in flight for one message; it tells which feedback button
// shows the busy ring, and any of them disables all three.
enum class FeedbackSubmission { ratingUp, ratingDown, report };

// What the page hands a bubble on every rebuild.
struct MessageBubbleInputs {
  ChatMessage message;
  ChatService* chatService = nullptr;  // passed on to the run media
  std::optional<QDateTime> streamStartedAt;  // none: no elapsed time
  std::function<void()> onStop;              // none: no Stop
  bool stopping = false;
  std::function<void(const ChatMessage&)> onQuote;
  std::function<void()> onImageLoaded;  // once per image, at its first frame
  std::function<void(const QString& uri)> onOpenImage;
  std::function<void()> onRetry;
  std::function<void()> onRegenerate;
  std::optional<ChatFeedbackRating> rating;
  bool reportedByViewer = false;
  std::optional<FeedbackSubmission> submission;
  std::function<void(ChatFeedbackRating)> onRate;
  std::function<void()> onReport;
  std::function<QCoro::Task<void>()> onSaveImage;
};

// What the run media under a finished agentic reply is built from.
struct RunMediaInputs {
  ChatService* chatService = nullptr;
  QString roomId;
  QString runId;
  std::function<void()> onImageLoaded;
};
// Builds the run media into the slot (its parent); none leaves the slot empty.
using RunMediaBuilder = std::function<QWidget*(QWidget* slot, const RunMediaInputs& inputs)>;

// What a bubble is made with once and keeps.
struct MessageBubbleEnvironment {
  Clipboard* clipboard = nullptr;      // none: the system clipboard
  ImageFileCache* imageCache = nullptr;  // none: the shared cache
  const Clock* clock = nullptr;        // none: the system clock
  RunMediaBuilder runMedia;
  std::chrono::milliseconds dotsInterval{450};
  std::chrono::milliseconds elapsedInterval{1000};
};

// Which parts of a bubble show, worked out from its inputs.
struct MessageBubbleFlags {
  bool user = false;
  bool hidden = false;
  bool thinking = false;
  std::optional<QString> runId;
  std::optional<QString> roomId;
  bool showRunRow = false;
  QString runStatus;  // the status text of the run row
  bool showToolLine = false;
  bool showBody = false;
  bool canRetry = false;
  bool canRegenerate = false;
  bool hasCopy = false;
  bool showFeedback = false;
  bool showActions = false;
  bool showRunMedia = false;
};

// One message of the conversation: the streaming states (tool line, run status, elapsed time,
// Stop), the bubble with its images, markdown and error, the run media under a finished
// agentic reply, and the row of actions. The page keeps one bubble per message id and hands it
// new inputs on every rebuild, so copied and saving states survive.
class ScopeLook;

class MessageBubble : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 560;
  static constexpr int kImageWidth = 260;

  MessageBubble(MessageBubbleInputs inputs, MessageBubbleEnvironment environment = {},
                QWidget* parent = nullptr);
  ~MessageBubble() override;

  // New inputs; the presentation is worked out again only for a different message.
  void setInputs(MessageBubbleInputs inputs);
  const MessageBubbleInputs& inputs() const { return inputs_; }
  const MessagePresentation& presentation() const { return presentation_; }
  const MessageBubbleFlags& flags() const { return flags_; }
  bool copied() const { return copied_; }
  bool savingImage() const { return savingImage_; }

  // The hidden notice of a reported reply.
  static QString hiddenNotice(const AppStrings& strings);

  // Parts, for the page and for tests; a part that does not show is hidden, not gone.
  ToolStatusLine* toolLine() const { return toolLine_; }
  QWidget* runRow() const { return runRow_; }
  CyclingDotsText* runStatusText() const { return runStatus_; }
  LiveElapsedTime* elapsedTime() const { return elapsed_; }
  QPushButton* stopButton() const { return stop_; }
  QWidget* bodyBox() const { return body_; }
  QList<MarkdownImage*> images() const;
  CyclingDotsText* thinkingText() const { return thinking_; }
  MarkdownMessageContent* markdown() const { return markdown_; }
  QLabel* errorText() const { return error_; }
  QWidget* runMediaSlot() const { return media_; }
  QWidget* actionRow() const { return actions_; }
  QLabel* copiedLabel() const { return copiedLabel_; }
  // The shown action buttons, in row order.
  QList<MessageActionButton*> visibleActions() const;

  // The Save image action: ignored while a save runs; the failure of the save is passed on.
  QCoro::Task<void> handleSaveImage();

 protected:
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void build();
  void refresh();
  void refreshTexts();
  void refreshImages(const QStringList& urls);
  void refreshRunMedia();
  void restyle();
  void copy();
  void quote();
  MessageBubbleFlags computeFlags() const;

  MessageBubbleInputs inputs_;
  MessageBubbleEnvironment env_;
  MessagePresentation presentation_;
  MessageBubbleFlags flags_;
  bool copied_ = false;
  bool savingImage_ = false;
  std::unique_ptr<ScopeLook> look_;

  QHBoxLayout* outer_ = nullptr;
  QWidget* column_ = nullptr;
  QVBoxLayout* columnLayout_ = nullptr;
  ToolStatusLine* toolLine_ = nullptr;
  QWidget* runRow_ = nullptr;
  CyclingDotsText* runStatus_ = nullptr;
  LiveElapsedTime* elapsed_ = nullptr;
  QPushButton* stop_ = nullptr;
  QWidget* body_ = nullptr;
  QVBoxLayout* bodyLayout_ = nullptr;
  QWidget* imageColumn_ = nullptr;
  QVBoxLayout* imageLayout_ = nullptr;
  QList<QPointer<MarkdownImage>> images_;
  QStringList imageUris_;
  CyclingDotsText* thinking_ = nullptr;
  MarkdownMessageContent* markdown_ = nullptr;
  QLabel* error_ = nullptr;
  QWidget* media_ = nullptr;
  QString mediaKey_;
  QWidget* actions_ = nullptr;
  MessageActionButton* retry_ = nullptr;
  MessageActionButton* regenerate_ = nullptr;
  MessageActionButton* like_ = nullptr;
  MessageActionButton* dislike_ = nullptr;
  MessageActionButton* report_ = nullptr;
  MessageActionButton* copy_ = nullptr;
  MessageActionButton* quote_ = nullptr;
  MessageActionButton* saveImage_ = nullptr;
  QLabel* copiedLabel_ = nullptr;
};

}  // namespace vorlix
