#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/net/api_client.h"
#include "app/features/chat/chat_models.h"
#include "app/features/chat/object_recognition.h"
#include "app/platform/system/clock.h"

namespace vorlix {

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

struct SseFrame;

// One frame of the legacy reply as an event of the send stream (what the send stream yields
// for it).
ChatStreamEvent legacyStreamEvent(const SseFrame& frame, const Clock& clock = SystemClock::instance());

// Who a request works for: the signed-in user and the effective organisation. Callers take it
// before a long operation and compare it afterwards to drop results of another account.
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
  // how long an answer of the agentic access check is trusted; `runReconnectDelay` is the pause
  // before a run watch reconnects after a failed attempt. `apiClient` must outlive the service;
  // a null clock means the system clock.
  explicit ChatService(ApiClient* apiClient,
                       std::chrono::milliseconds imagePollInterval = std::chrono::seconds(2),
                       std::chrono::milliseconds imageGenerationTimeout = std::chrono::seconds(180),
                       std::chrono::milliseconds agenticAccessLifetime = std::chrono::seconds(30),
                       const Clock* clock = nullptr, QObject* parent = nullptr,
                       std::chrono::milliseconds runReconnectDelay = std::chrono::milliseconds(750));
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

  // What a photographed object is: POST "/api/media/object-recognition" with the photo as a
  // data URL and the language tag. A reply without a "recognition" object is a FormatException
  // "Object recognition response is invalid."; its content is read by
  // ObjectRecognitionResult::fromJson.
  QCoro::Task<ObjectRecognitionResult> recognizeObject(QByteArray imageBytes, QString mimeType, QString locale);

  // Feedback on a message, an image generation or an agentic run, all through POST
  // "/api/assistant/chat/feedback" (no consent wait). A rating of none takes it back.
  QCoro::Task<ChatFeedbackResult> rateMessage(std::optional<ChatFeedbackRating> rating, QString sessionId,
                                              QString targetId, ChatFeedbackTargetType targetType);
  // "details" goes only when it is not blank, trimmed.
  QCoro::Task<ChatFeedbackResult> reportMessage(std::optional<QString> details, ChatReportReason reason,
                                                QString sessionId, QString targetId,
                                                ChatFeedbackTargetType targetType);

  // ---- agentic rooms and runs (chat_service_agentic.cpp) ---------------------------------
  // Ids placed in paths are percent-encoded as one component each. Streams are produced as
  // they are read: nothing is requested before the first read, and a reader that stops closes
  // the open response and requests nothing more.

  // How long a run watch waits before it reconnects after a failed attempt.
  std::chrono::milliseconds runReconnectDelay() const { return runReconnectDelay_; }

  // The models of an agentic conversation: of its room (a team room has none and asks for no
  // catalog), or, without a room, of the default profile of the "zedere" agent; the session
  // model selected (first in the list, unavailable, when the profile no longer offers it).
  // Fails with "model_list_failed" when no model is left.
  QCoro::Task<ChatConfiguration> loadAgenticConfiguration(std::optional<std::pair<QString, QString>> roomAndThread);
  // A thread's history: each turn's message and the settled reply of each of its runs (all
  // runs read at once), then the thread's message pages; oldest first.
  QCoro::Task<QList<ChatMessage>> loadAgenticMessages(QString roomId, QString threadId);
  // Live updates of the runs of an agentic conversation that are not settled yet (or that the
  // page still shows streaming), one run after another. Nothing for another kind of id.
  QCoro::AsyncGenerator<ChatMessage> watchMessages(QString sessionId, std::optional<CancelToken> cancelToken,
                                                   QSet<QString> streamingRunIds);
  // One message to an agentic conversation: its room (made on the first send of a new
  // conversation), `pending` with the agentic id, the session model when it must change, one
  // turn, `run`, then `progress` per reply state and a final `done` or `error`. A token found
  // cancelled before a request ends the stream without a final event.
  QCoro::AsyncGenerator<ChatStreamEvent> sendAgenticMessage(std::optional<CancelToken> cancelToken,
                                                            QString clientOperationId, QString content,
                                                            std::optional<QString> model, QString sessionId);
  // The reply of a run as it grows, read from the run's event log and resumed after a broken
  // connection from the last applied event. With `live` it lasts until the run has ended and
  // is fully read; without, until it has caught up with what exists. Three failed attempts in a
  // row fail with "agentic_chat_stream_interrupted" ({"run_id", "status"}); an HTTP error or a
  // reply that is not the run's event stream fails at once. A cancelled token ends it quietly.
  QCoro::AsyncGenerator<ChatMessage> watchAgenticRun(Json run, QString roomId,
                                                     std::optional<CancelToken> cancelToken = std::nullopt,
                                                     bool live = true);
  // The deliverables of a run; `contentUrl` only for verified ones ready to download.
  QCoro::Task<QList<ChatArtifact>> loadRunArtifacts(QString agenticRoomId, QString runId);
  // ---- run media (chat_service_media.cpp) ----
  // The bytes of a delivered file into `targetPath`, through the shared media cache. Only a
  // room's version content path ("/api/chat/rooms/<room>/workspace/artifacts/<artifact>/
  // versions/<version>/content", no query, no "..") is fetched; anything else fails with
  // "invalid_media_url" before any request.
  QCoro::Task<void> downloadChatMedia(ChatArtifact artifact, QString targetPath);

  // GET "/api/chat/rooms/<room>" with "threadId"; the reply must echo the room and thread.
  QCoro::Task<Json> loadRoom(QString roomId, QString threadId);
  // The turn records of GET ".../threads/<thread>/turns" ("turns" must be a list).
  QCoro::Task<std::vector<Json>> loadAgenticTurns(QString roomId, QString threadId);
  // The agentic id ("agentic:<room>:<thread>") of the conversation that now uses the model:
  // a new conversation first becomes its room. Both writes are bound to the session, and a
  // change of user or organisation meanwhile fails with "request_scope_changed"; a sealed
  // room fails with "agentic_chat_session_model_sealed".
  QCoro::Task<QString> selectSessionModel(QString sessionId, QString logicalModelId);
  // The roster member a turn is addressed to: the last target, else the default (or the
  // creator's) agent, else the only agent; nothing otherwise.
  static std::optional<Json> defaultAgenticTarget(const Json& room);
  // Asks the server to stop a run; answers the status it confirms ("cancel_requested" or a
  // final one), else fails with "run_cancel_unconfirmed". Bound to the session.
  QCoro::Task<QString> cancelRun(QString runId);

  // ---- room controls (chat_service_room_controls.cpp) ------------------------------------

  // The room of an agentic conversation as its controls page reads it: a copy of the room
  // with "modelOptions" (participant id -> list of {"id", "displayName"}) and "turns" added.
  // The room is loaded first, then its members and turns together. Fails with
  // "invalid_session" for an id that is not agentic, "request_scope_changed" when the user or
  // organisation changed meanwhile, and "agentic_chat_projection_failed" when the room's
  // "version" is no integer, its "roster" no list, or an option lacks a string id or name.
  QCoro::Task<Json> loadRoomControls(QString conversationId);
  // Moves one member of a team room to another model, guarded by the room version the caller
  // saw; bound to the session. The reply must echo the participant, thread and model.
  QCoro::Task<void> selectMemberModel(QString logicalModelId, QString participantId, QString roomId,
                                      qint64 expectedRoomVersion, QString threadId);

 private:
  struct AgenticAccessState;
  // One access request; its answer is trusted until the lifetime has passed.
  static QCoro::Task<bool> refreshAccess(std::shared_ptr<AgenticAccessState> state, QPointer<ApiClient> api,
                                         const Clock* clock, std::chrono::milliseconds lifetime);

  // ---- agentic rooms and runs ----
  // A send to the agentic back end: no attachments and no regeneration there.
  QCoro::AsyncGenerator<ChatStreamEvent> agenticSendStream(ChatSendRequest request);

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
  std::chrono::milliseconds runReconnectDelay_;
  const Clock* clock_;
  std::shared_ptr<AgenticAccessState> access_;
};

}  // namespace vorlix
