#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantAnimation>
#include <QWidget>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/async/shared_future.h"
#include "app/core/net/cancel_token.h"
#include "app/features/chat/chat_attachment.h"
#include "app/features/chat/chat_attachment_picker.h"
#include "app/features/chat/chat_model_picker.h"
#include "app/features/chat/chat_models.h"
#include "app/features/chat/chat_run_media.h"
#include "app/features/chat/generation_routing.h"
#include "app/features/chat/message_bubble.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vorlix {

class AppStrings;
class AuthSessionController;
class ChatComposerColumn;
class ChatService;
class Clock;
class FileDialogs;
class CameraFacility;
class AppLifecycle;
struct PromptSampleCategory;
class PhotoLibrary;
class ProgressSpinner;
class RoutingNoticeBanner;
class SpeechRecognizer;
class SystemChatSpeechInput;
class VirtualColumn;

// Builds the voice conversation page: (conversation id or none, locale, model or none).
using VoiceConversationBuilder =
    std::function<QWidget*(std::optional<QString> sessionId, QLocale locale, std::optional<QString> model)>;
// The link printed on the conversation share image.
using ShareUrlLoader = std::function<QCoro::Task<QString>()>;

// What the shell makes a chat page with, in this order.
struct ChatPageValues {
  AuthSessionController* authSession = nullptr;
  ChatService* chatService = nullptr;
  std::function<void()> onLoginRequested;
  std::function<void()> onRegisterRequested;
  std::function<void()> onServiceActivationRequested;
  std::function<void()> onBillingRequested;
  VoiceConversationBuilder voiceConversationBuilder;
  ShareUrlLoader shareUrlLoader;
  // The conversation the shell selected; none for a new chat.
  std::optional<QString> sessionId;
  // Tells the shell that its conversation history may have changed.
  std::function<void()> onConversationChanged;
};

// The page's fixed durations, as settings so tests run them short.
struct ChatPageTiming {
  // The batching window of a growing reply.
  std::chrono::milliseconds streamUpdateWindow{50};
  // An animated scroll to the bottom.
  std::chrono::milliseconds scrollAnimation{180};
  // The follow-ups after a layout change (an image loading).
  std::array<std::chrono::milliseconds, 3> followUps{std::chrono::milliseconds(80), std::chrono::milliseconds(240),
                                                     std::chrono::milliseconds(520)};
};

// Where the page saves a reply's image (the conversation share image goes through the page's
// file dialogs).
struct ChatPageSaving {
  PhotoLibrary* photoLibrary = nullptr;  // none: the Pictures folder of the system
};

// The report dialog's answer.
struct ReportDraft {
  ChatReportReason reason = ChatReportReason::other;
  std::optional<QString> details;  // trimmed; none when blank
};

// The label of a report reason in the table's language.
QString reportReasonLabel(const AppStrings& strings, ChatReportReason reason);
// What a reply's feedback is about: its agentic run, its image generation (the id equals its
// "job_id"), else the message itself.
ChatFeedbackTargetType feedbackTargetType(const ChatMessage& message);

struct ChatPageOptions {
  ChatPageSaving saving;
  ChatPageTiming timing;
  const Clock* clock = nullptr;            // none: the system clock
  SpeechRecognizer* speech = nullptr;      // none: the system's speech facility
  MessageBubbleEnvironment bubbles;        // clipboard, image cache, clock of the bubbles
  // The page's file dialogs, for attachments and the share image (none: the system's), and
  // where provider logos come from (no cache: the bubbles' image cache).
  FileDialogs* fileDialogs = nullptr;
  ProviderLogoSource providerLogos;
  // The media under finished agentic replies (used when the bubbles bring no builder of their own).
  ChatRunMediaOptions runMedia;
  // The object scanner's cameras (none: Qt Multimedia's) and foreground changes (none: always
  // in the foreground).
  CameraFacility* cameras = nullptr;
  AppLifecycle* lifecycle = nullptr;
};

// The category groups of a model list.
struct ChatModelGroup {
  QString category;
  QList<ChatModelInfo> models;  // never empty
};
// Groups by category: "general", "coding", "image", "video", "audio", "embedding" first, then
// other categories in the order of their first model.
QList<ChatModelGroup> groupChatModels(const QList<ChatModelInfo>& models);

// A loaded configuration applied to the page: its models in order (denied ones unavailable)
// and the model selected afterwards. The current selection stays while it is usable; else the
// configuration's usable model, the first usable one marked default, the first model of the
// first group of the usable ones, or none. In an agentic conversation ("agentic:" id) whose
// configuration is agentic the room's session model always wins.
struct AppliedModelConfiguration {
  QList<ChatModelInfo> models;
  std::optional<QString> selectedModelId;
};
AppliedModelConfiguration applyModelConfiguration(const ChatConfiguration& configuration,
                                                  const QSet<QString>& deniedModelIds,
                                                  const std::optional<QString>& currentSelection,
                                                  bool agenticSession);

// The conversation page of the chat shell: the message list of one conversation, the composer
// under it, the inline error line and the notices. It holds everything the page knows about
// that conversation on the UI thread; nothing is persisted. Results that arrive for another
// conversation id, or after the page's cancellation token was replaced, are dropped.
class ChatPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxColumnWidth = 960;
  static constexpr int kNearBottom = 80;
  static constexpr int kFollowReach = 520;

  explicit ChatPage(ChatPageValues values, ChatPageOptions options = {}, QWidget* parent = nullptr);
  ~ChatPage() override;

  // New values under the same key: another conversation id drops what belongs to the old one.
  void setValues(ChatPageValues values);
  const ChatPageValues& values() const { return values_; }

  // ---- what the page shows and knows (for the pickers, the shell and tests) ----
  const std::optional<QString>& sessionId() const { return sessionId_; }
  const QList<ChatMessage>& messages() const { return messages_; }
  const QList<ChatModelInfo>& chatModels() const { return chatModels_; }
  const QSet<QString>& deniedModelIds() const { return deniedModelIds_; }
  const std::optional<QString>& selectedModelId() const { return selectedModelId_; }
  const std::optional<QString>& pendingModelId() const { return pendingModelId_; }
  const std::optional<ChatConfiguration>& configuration() const { return configuration_; }
  const std::optional<QString>& inlineError() const { return inlineError_; }
  bool canRetry() const { return canRetry_; }
  // The history of the shown conversation failed to load (Retry loads it again).
  bool historyFailed() const { return historyFailedFor_.has_value() && historyFailedFor_ == sessionId_; }
  const std::optional<QString>& routingNotice() const { return routingNotice_; }
  bool isLoadingMessages() const { return isLoadingMessages_; }
  bool isLoadingModels() const { return isLoadingModels_; }
  bool isSending() const { return isSending_; }
  bool isStopping() const { return isStopping_; }
  bool canStopSending() const { return canStopSending_; }
  bool modelsRequested() const { return modelsRequested_; }
  const QHash<QString, ChatFeedbackRating>& ratings() const { return ratings_; }
  const QSet<QString>& reportedMessageIds() const { return reportedMessageIds_; }
  const QList<ChatAttachment>& attachments() const { return attachments_; }
  const std::optional<QString>& pendingClientOperationId() const { return pendingClientOperationId_; }
  bool isAgentic() const;
  bool shouldShowModelPicker() const;
  // The model picker's view of the page.
  bool isModelPickerShown() const { return shouldShowModelPicker() || isLoadingModels_; }
  bool isModelPickerEnabled() const;
  std::optional<ChatModelInfo> modelForId(const std::optional<QString>& id) const;

  // ---- what the page is drawn with ----
  QWidget* column() const { return column_; }
  VirtualColumn* messageList() const { return list_; }
  QWidget* emptyState() const { return emptyState_; }
  ProgressSpinner* loadingIndicator() const { return spinner_; }
  RoutingNoticeBanner* routingNoticeBanner() const { return routingBanner_; }
  QWidget* inlineErrorRow() const { return errorRow_; }
  QLabel* inlineErrorText() const { return errorText_; }
  QPushButton* inlineErrorRetry() const { return errorRetry_; }
  ChatComposerColumn* composer() const { return composer_; }
  // The view of message i while it is built (a MessageBubble or a PendingMessageVisibility).
  QWidget* messageWidget(int index) const;
  MessageBubble* bubble(const QString& messageId) const;
  // Follow-ups of the scroll following still pending.
  int pendingFollowUps() const { return static_cast<int>(imageAutoScrollTimers_.size()); }
  bool isNearBottom(int threshold = kNearBottom) const { return isScrolledNearBottom(threshold); }

  // ---- what the pickers and the message view call ----
  // The model choice of the picker (legacy: local; agentic: the room's session model).
  QCoro::Task<void> selectModel(std::optional<QString> modelId);
  // The single-flight model load (the picker's refresh).
  QCoro::Task<QList<ChatModelInfo>> loadModels();
  // A message image showed its first frame.
  void handleMessageImageLoaded();
  // Sends the composer's contents (Send, Enter, the inline error's Retry).
  QCoro::Task<void> send();
  // The stop control.
  QCoro::Task<void> stopSending();
  // Replaces the composer's whole value; the caret goes to the end.
  void seedComposer(const QString& text);
  void quoteMessage(const ChatMessage& message);
  QCoro::Task<void> regenerateMessage(int index);
  QCoro::Task<void> retryFailedMessage(int index);

  // The message list asks for the scroll position after its next layout.
  void scrollToBottom(bool animated = true);

  // ---- voice (chat_page_voice.cpp) ----
  // The live voice conversation: the voice button's long press and the attachment sheet's
  // "Voice conversation" row. Pushes the voice page full screen and returns when it closed.
  QCoro::Task<void> openVoiceConversation();
  // The attachment sheet's "Scan an object" row: sign-in and the gates, then the object scanner
  // full screen until it is closed. Nothing comes back to the conversation.
  QCoro::Task<void> scanObject();
  // The voice button's press: starts dictation into the composer, or stops it.
  QCoro::Task<void> toggleVoiceInput();
  bool isListening() const { return isListening_; }
  bool isOpeningVoiceConversation() const { return isOpeningVoiceConversation_; }
  const std::optional<QString>& speechBaseText() const { return speechBaseText_; }

  // ---- attachments, prompt samples and quick actions ----
  // The attach button: the "Add content" sheet, then what was chosen there.
  QCoro::Task<void> showAttachmentPicker();

 signals:
  // Every state change, after the page was redrawn.
  void stateChanged();
  // The list was moved to its bottom by the scroll following (animated or not).
  void scrolledToBottom(bool animated);
  // One reply update was applied to the list (a repaint of the growing reply).
  void replyUpdateApplied();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  friend class ChatComposerColumn;
  struct SendRun;

  // ---- state and drawing ----
  bool mounted() const { return !disposed_; }
  const AppStrings& activeStrings() const;
  bool isChineseStrings(const AppStrings& strings) const;
  // One state change: redraws the page.
  void refresh();
  void buildWidgets();
  // The composer area under the list, and its redraw.
  void buildComposer(QVBoxLayout* column);
  void refreshComposer();
  // The message view's actions for the bubble of message `index`.
  void addMessageActions(MessageBubbleInputs& inputs, int index, bool reported);
  void updateInset();
  QWidget* buildConversationMessage(int index, QWidget* existing);
  bool messageWasReportedByViewer(const ChatMessage& message) const;
  void setInlineError(const QString& message, bool canRetry = true);
  // The inline error's Retry: the history again after it failed to load, else a send.
  void retry();
  void dispose();

  // ---- loading ----
  QCoro::Task<void> loadMessages(QString id);
  QCoro::Task<void> resumeMessages(QString id);
  QCoro::Task<void> cancelActiveRuns();
  void acknowledgeLoadedRuns();
  QString newLocalSessionId() const;
  QString newLocalMessageId(const QString& prefix) const;
  void maybeInitializeModels();

  // ---- models ----
  QCoro::Task<void> initializeModels();
  QCoro::Task<QList<ChatModelInfo>> fetchModels();
  void markModelDenied(const std::optional<QString>& modelId);

  // ---- scroll following ----
  bool isScrolledNearBottom(int threshold = kNearBottom) const;
  void followBottomAfterLayout(bool force);
  void followStep(bool force, bool animated);
  void scheduleImageAutoScroll(std::chrono::milliseconds delay, std::function<void()> action);
  void cancelImageAutoScrollTimers();
  void runScrollToBottom(bool animated);
  // The person scrolled: the animation, the follow-ups, a forced follow waiting for an image and
  // a scroll to the bottom not yet run all end, so the list stays where they took it.
  void stopFollowing();

  // ---- readiness gates and prompts ----
  bool hasOrganizationContext() const;
  QCoro::Task<bool> ensureOrganizationReady();
  QCoro::Task<bool> ensureActiveService();
  QCoro::Task<void> showLoginRequired();
  QCoro::Task<void> showBillingRequired();

  // ---- send pipeline ----
  QCoro::Task<void> sendContent(QString content, QList<ChatAttachment> attachments, bool clearComposer,
                                bool restoreComposerOnFailure, std::optional<ChatMessage> replaceAssistantMessage);
  QCoro::Task<void> runTextPath(std::shared_ptr<SendRun> run);
  QCoro::Task<void> runImagePath(std::shared_ptr<SendRun> run);
  std::optional<Json> modelMetadataFor(const std::optional<QString>& modelId) const;
  void upsertAssistant(const std::shared_ptr<SendRun>& run, const ChatMessage& message, bool immediate = false,
                       std::optional<QString> previousId = std::nullopt);
  void commitAssistant(const std::shared_ptr<SendRun>& run, const ChatMessage& message,
                       std::optional<QString> previousId);
  void appendAssistantDelta(const std::shared_ptr<SendRun>& run, const QString& text);
  void finalizeAssistant(const std::shared_ptr<SendRun>& run, std::optional<ChatMessage> message);
  QList<ChatMessage> restoreRegenerationOrRemoveThinking(const SendRun& run) const;
  void queueStreamUpdate(std::function<void()> update, bool immediate = false);
  void flushStreamUpdate();
  void cancelStreamUpdate();
  void finishSending(const CancelToken& token);
  std::optional<QString> retryContentFromMetadata(const ChatMessage& message) const;
  std::optional<QString> previousUserMessageContent(int index) const;

  // ---- agentic conversations (chat_page_agentic.cpp) ----
  // One update of a resumed run: replaces the shown message with its id, or appends it, while
  // the page still shows `conversationId`.
  void applyResumedMessage(const QString& conversationId, const ChatMessage& message);
  // The model choice of an agentic conversation: the room's session model (a new chat's room
  // is made first).
  QCoro::Task<void> selectAgenticModel(QString modelId);

  // ---- reply feedback, image preview and share image (chat_page_feedback.cpp) ----
  // The Helpful, Not helpful, Report, Save image and image actions of the bubble of `index`.
  void addFeedbackActions(MessageBubbleInputs& inputs, int index);
  QCoro::Task<void> rateMessage(ChatMessage message, ChatFeedbackRating pressed);
  QCoro::Task<void> reportMessage(ChatMessage message);
  QCoro::Task<std::optional<ReportDraft>> showReportDialog();
  QCoro::Task<void> showGeneratedImagePreview(QString uri, ChatMessage message);
  QCoro::Task<void> reportFromPreview(ChatMessage message, QPointer<QWidget> preview);
  QCoro::Task<void> saveGeneratedImage(QString uri);
  QCoro::Task<void> saveConversationImage(ChatMessage message, std::optional<QString> question);
  QCoro::Task<QUrl> loadConversationShareUrl();
  QString visibilityKeyOf(const QString& messageId) const;
  PhotoLibrary& photoLibrary();

  // ---- routing and composer ----
  ResolvedGenerationRouting resolveGenerationRouting(const QString& prompt) const;
  std::optional<ChatModelInfo> defaultModelWhere(const std::function<bool(const ChatModelInfo&)>& test) const;
  std::optional<QString> routingNoticeText(const ResolvedGenerationRouting& routing, const AppStrings& strings) const;
  std::optional<QString> composerRoutingPreview(const AppStrings& strings) const;
  void handleComposerChanged(const QString& text);
  // Puts text back into the composer without treating it as typing.
  void seedComposerQuietly(const QString& text);
  bool hasComposerPayload() const { return hasComposerText_ || !attachments_.isEmpty(); }
  bool isFreshConversation() const;

  // ---- dictation and the voice conversation (chat_page_voice.cpp) ----
  // The voice button: a press dictates (a second press stops), a long press opens the voice
  // conversation.
  void connectVoiceButton(QToolButton* button);
  void applySpeechResult(const QString& text);
  void handleSpeechError(const QString& message);
  void finishVoiceInput();
  QCoro::Task<void> runVoiceConversation();

  // ---- attachments, prompt samples and quick actions ----
  // Appends one attachment, or says why not (five already: the count message, false; above
  // the size limit: ChatAttachmentTooLargeException).
  bool addAttachment(const ChatAttachment& attachment);
  // Removes the attachment at that place (not any equal one).
  void removeAttachment(int index);
  QCoro::Task<void> showPromptSamples(PromptSampleCategory category);
  QCoro::Task<void> pickAndAddAttachment(ChatAttachmentKind kind);
  // The room controls of an agentic conversation.
  void openRoomControls();
  FileDialogs& fileDialogs() const;
  ProviderLogoSource providerLogoSource() const;

  ChatPageValues values_;
  ChatPageOptions options_;
  const Clock* clock_;
  bool disposed_ = false;

  // The state, in declaration order of the page's design.
  std::vector<QTimer*> imageAutoScrollTimers_;
  QTimer* streamUpdateTimer_ = nullptr;
  std::function<void()> pendingStreamUpdate_;
  std::shared_ptr<SystemChatSpeechInput> speechInput_;
  QList<ChatMessage> messages_;
  QList<ChatModelInfo> chatModels_;
  QSet<QString> deniedModelIds_;
  QList<ChatAttachment> attachments_;
  bool followImageLoads_ = false;
  // Raised by stopFollowing(); a scroll to the bottom asked before it does not run.
  int followGeneration_ = 0;
  bool isSending_ = false;
  std::optional<std::pair<QString, QDateTime>> activeResponse_;
  bool isPreparingSend_ = false;
  std::optional<ChatConfiguration> configuration_;
  std::optional<SharedFuture<QList<ChatModelInfo>>> modelsFuture_;
  CancelToken cancelToken_;
  QSet<QString> activeRunIds_;
  bool stopRequested_ = false;
  bool isStopping_ = false;
  bool canStopSending_ = false;
  std::optional<QString> pendingClientOperationId_;
  std::optional<QString> draftSessionId_;
  std::optional<QString> pendingOperationContent_;
  bool isListening_ = false;
  bool isOpeningVoiceConversation_ = false;
  bool hasComposerText_ = false;
  bool isLoadingMessages_ = false;
  bool isLoadingModels_ = false;
  bool isSwitchingModel_ = false;
  std::optional<QString> pendingModelId_;
  bool modelsRequested_ = false;
  bool canRetry_ = true;
  QHash<QString, ChatFeedbackRating> ratings_;
  QSet<QString> reportedMessageIds_;
  QHash<QString, FeedbackSubmission> feedbackSubmissions_;
  std::optional<QString> sessionId_;
  std::optional<QString> selectedModelId_;
  std::optional<QString> inlineError_;
  std::optional<QString> routingNotice_;
  std::optional<QString> speechBaseText_;
  // The conversation whose history failed to load, and whether the inline error is that failure.
  std::optional<QString> historyFailedFor_;
  bool errorIsHistoryFailure_ = false;

  // Widgets.
  QVBoxLayout* root_ = nullptr;
  QWidget* column_ = nullptr;
  QWidget* routingSlot_ = nullptr;
  RoutingNoticeBanner* routingBanner_ = nullptr;
  QStackedWidget* content_ = nullptr;
  ProgressSpinner* spinner_ = nullptr;
  QWidget* emptyState_ = nullptr;
  // Shown instead of the empty state when the history did not load: no greeting.
  QWidget* unloaded_ = nullptr;
  QLabel* greeting_ = nullptr;
  VirtualColumn* list_ = nullptr;
  QWidget* errorRow_ = nullptr;
  QLabel* errorText_ = nullptr;
  QPushButton* errorRetry_ = nullptr;
  ChatComposerColumn* composer_ = nullptr;
  QVariantAnimation* scrollAnimation_ = nullptr;
  QPointer<QObject> reportScope_;
  std::shared_ptr<PhotoLibrary> ownPhotoLibrary_;
};

}  // namespace vorlix
