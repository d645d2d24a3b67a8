#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

#include "app/core/net/api_client.h"
#include "app/features/chat/chat_models.h"
#include "app/platform/system/clock.h"

namespace vorlix {

// Who a request works for: the signed-in user and the effective organisation. Callers take it
// before a long operation and compare it afterwards to drop results of another account.
// What one send asks for. `agentic` is the page's configuration; `clientOperationId` serves
// agentic sends only; `isNewSession` says the page has just made the conversation id.
struct ChatSendRequest {
  bool agentic = false;
  QList<ChatRequestAttachment> attachments{};
  std::optional<CancelToken> cancelToken{};
  std::optional<QString> clientOperationId{};
  QString content{};
  std::optional<QString> model{};
  bool isNewSession = false;
  std::optional<QString> regenerateMessageId{};
  QString sessionId{};
};

struct ChatRequestScope {
  std::optional<QString> userId;
  std::optional<QString> organizationId;
  bool operator==(const ChatRequestScope&) const = default;
};

// The chat client of the app, over the shared API client. It speaks to the legacy assistant
// back end (/api/assistant, /api/models) and to the agentic rooms back end (/api/chat); which
// one serves a conversation follows from its id and from the agentic access check.
//
// Failures are the API client's exceptions, passed on unchanged; failures raised here are
// ApiRequestExceptions without a status whose message is a code such as
// "agentic_chat_projection_failed". An unreadable date-time fails with FormatException.
class ChatService : public QObject {
 public:
  // The durations are the image-generation poll interval, the image-generation time-out and
  // how long an answer of the agentic access check is trusted. `apiClient` must outlive the
  // service; a null clock means the system clock.
  explicit ChatService(ApiClient* apiClient,
                       std::chrono::milliseconds imagePollInterval = std::chrono::seconds(2),
                       std::chrono::milliseconds imageGenerationTimeout = std::chrono::seconds(180),
                       std::chrono::milliseconds agenticAccessLifetime = std::chrono::seconds(30),
                       const Clock* clock = nullptr, QObject* parent = nullptr);
  ~ChatService() override;

  ApiClient* apiClient() const { return api_; }
  std::chrono::milliseconds imagePollInterval() const { return imagePollInterval_; }
  std::chrono::milliseconds imageGenerationTimeout() const { return imageGenerationTimeout_; }
  std::chrono::milliseconds agenticAccessLifetime() const { return agenticAccessLifetime_; }

  ChatRequestScope requestScope() const;

  // The chat models of GET "/api/models" (a list, or a map whose "models" is one), without
  // disabled ones, models of other types and models without an id; in the server's order.
  QCoro::Task<QList<ChatModelInfo>> loadModels();

  // The history list: the legacy sessions of GET "/api/assistant/sessions" and, when the
  // agentic access check says enabled, the agentic conversations, fetched in parallel. One
  // entry per id (a legacy entry replaces an agentic one), newest first. Fails when either
  // part fails. A legacy answer without a "sessions" list gives an empty list.
  QCoro::Task<QList<AssistantSessionSummary>> loadSessions();

  // Whether this account may use the agentic back end. An answer is trusted for the access
  // lifetime within one session scope (user, access token, organisation); concurrent callers
  // share one request; a failed check reaches every waiting caller.
  QCoro::Task<bool> agenticEnabled();
  // GET "/api/chat/agentic-access"; its "enabled" must be a JSON boolean.
  QCoro::Task<bool> fetchAgenticAccess();
  // The rooms of GET "/api/chat/rooms" and the threads of the agentic and default-assistant
  // groups of GET "/api/chat/workspace", fetched in parallel, newest first.
  QCoro::Task<QList<AssistantSessionSummary>> loadAgenticSessions();

  // ---- assistant sessions (the legacy back end) ----------------------------------------------

  // The configuration of a conversation. A legacy id, a "native-" id, or no id without agentic
  // access: the chat models, not agentic, no session model, not sealed, not a team room.
  QCoro::Task<ChatConfiguration> loadConfiguration(std::optional<QString> sessionId);
  // The legacy back end's configuration (the last step of loadConfiguration).
  QCoro::Task<ChatConfiguration> loadLegacyConfiguration();

  // The messages of a conversation: GET "/api/assistant/chat" with "session_id"; its
  // "messages" objects in the server's order, none when it is not a list.
  QCoro::Task<QList<ChatMessage>> loadMessages(QString sessionId);

  // The events of one send, produced as they are read: nothing is requested before the first
  // read, and a reader that stops closes the response and requests nothing more. A legacy
  // send first prepares a new conversation (unless it regenerates), then streams the reply;
  // both requests carry one "x-client-request-id". A token cancelled before the streaming
  // request ends the stream without it; one cancelled while the body is read ends it quietly.
  // The stream's failures: the API client's, "agentic_chat_unsupported_request",
  // "assistant_prepare_failed", "assistant_stream_frame_too_large", FormatException for a body
  // that is not UTF-8.
  QCoro::AsyncGenerator<ChatStreamEvent> sendMessageStream(ChatSendRequest request);

  // An image made through the chat: POST "/api/media/generations", then polls of its status,
  // the first one poll interval after the job was created, until it is final or the time-out
  // (read from the clock) has passed. Fails with "Image generation failed", "No image
  // returned", the job's error text or "Image generation timed out"; a failed poll at once.
  QCoro::Task<ChatImageGenerationResult> generateImage(QString model, QString prompt);

  // Feedback on a message, an image generation or an agentic run, all through POST
  // "/api/assistant/chat/feedback" (no consent wait). A rating of none takes it back.
  QCoro::Task<ChatFeedbackResult> rateMessage(std::optional<ChatFeedbackRating> rating, QString sessionId,
                                              QString targetId, ChatFeedbackTargetType targetType);
  // "details" goes only when it is not blank, trimmed.
  QCoro::Task<ChatFeedbackResult> reportMessage(std::optional<QString> details, ChatReportReason reason,
                                                QString sessionId, QString targetId,
                                                ChatFeedbackTargetType targetType);

 private:
  struct AgenticAccessState;
  // One access request; its answer is trusted until the lifetime has passed.
  static QCoro::Task<bool> refreshAccess(std::shared_ptr<AgenticAccessState> state, QPointer<ApiClient> api,
                                         const Clock* clock, std::chrono::milliseconds lifetime);

  // ---- assistant sessions ----
  static QCoro::AsyncGenerator<ChatStreamEvent> legacySendStream(QPointer<ApiClient> api, const Clock* clock,
                                                                 ChatSendRequest request);
  static QCoro::Task<ChatImageGenerationResult> runImageGeneration(QPointer<ApiClient> api, const Clock* clock,
                                                                   std::chrono::milliseconds pollInterval,
                                                                   std::chrono::milliseconds timeout, QString model,
                                                                   QString prompt);

  QPointer<ApiClient> api_;
  std::chrono::milliseconds imagePollInterval_;
  std::chrono::milliseconds imageGenerationTimeout_;
  std::chrono::milliseconds agenticAccessLifetime_;
  const Clock* clock_;
  std::shared_ptr<AgenticAccessState> access_;
};

}  // namespace vorlix
