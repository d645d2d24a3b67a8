#pragma once

#include <QDateTime>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// A legacy assistant session of GET "/api/assistant/sessions".
struct StandInChatSession {
  QString id;
  QString title;         // empty: sent as null
  QDateTime updatedAt;
  QString preview;       // empty: not sent
  QString firstMessage;  // empty: not sent
};

// A room of GET "/api/chat/rooms".
struct StandInChatRoom {
  QString roomId;
  QString activeThreadId;
  QString displayTitle;
  QDateTime updatedAt;
};

// One message of a legacy conversation, as GET "/api/assistant/chat" sends it.
struct StandInChatMessage {
  QString id;
  QString role;  // "user" or "assistant"
  QString content;
  QDateTime createdAt;
  StandInJson metadata = nullptr;      // null: not sent
  StandInJson contentParts = nullptr;  // null: not sent (as "content_parts")
};

// What one target holds after ratings and reports ("target_type" + ":" + "target_id").
struct StandInChatFeedback {
  QString sessionId;
  std::optional<QString> rating;  // "up" or "down"
  bool reported = false;
  QString reason;
  std::optional<QString> details;
};

// How fast the stand-in writes a reply: the first delta after `firstDeltaMs`, then one word
// every `wordMinMs` to `wordMaxMs`, the jitter drawn from `seed`. Tests make it short.
struct StandInChatReplyTiming {
  int firstDeltaMs = 600;
  int wordMinMs = 30;
  int wordMaxMs = 60;
  quint32 seed = 20260115;
};

// What one organisation's chat back ends hold.
struct StandInChatOrganization {
  std::vector<StandInChatSession> sessions;
  std::map<QString, std::vector<StandInChatMessage>> messages;  // by session id, in order
  std::map<QString, StandInChatFeedback> feedback;              // by "target_type:target_id"
  bool agenticEnabled = false;
  std::vector<StandInChatRoom> rooms;
  StandInJson workspaceGroups = StandInJson::array();  // the "groups" of GET "/api/chat/workspace"
  std::optional<StandInJson> models;                   // the "models" list; none: the default list
  // When set, the sessions and models endpoints answer 402 with this code (a plan is needed).
  QString billingCode;
};

// The stand-in's chat data, per organisation (state.feature<StandInChatData>()).
struct StandInChatData {
  std::map<QString, StandInChatOrganization> organizations;

  StandInChatOrganization& organization(const QString& orgId) { return organizations[orgId]; }
  // Adds (or replaces, by id) a legacy session.
  StandInChatSession& addSession(const QString& orgId, StandInChatSession session);
  // Appends a message to a session's history.
  StandInChatMessage& addMessage(const QString& orgId, const QString& sessionId, StandInChatMessage message);
  StandInChatSession* findSession(const QString& orgId, const QString& sessionId);

  // The legacy reply's pace.
  StandInChatReplyTiming replyTiming;
  // When set, a streamed reply writes its first delta and then waits: the rest goes out when
  // the test calls releaseHeldReplies() (a reply that is still being produced).
  bool holdRepliesAfterFirstDelta = false;
  void releaseHeldReplies();
  int heldReplyCount() const { return static_cast<int>(heldReplies.size()); }

  // Every prepare token handed out, and the bodies of the streaming requests, in order.
  std::vector<QString> prepareTokens;
  std::vector<StandInJson> streamRequests;

  // The reply the stand-in writes to a prompt: markdown with a paragraph, a list and a fenced
  // code block, made from the prompt's words.
  static QString replyTo(const QString& prompt);
  // The demo account's two conversations, "demo-1" and "demo-2", with their messages (a list,
  // code, a link and an image among them).
  void seedDemoConversations(const QString& orgId, const QDateTime& now);

  struct HeldReply {
    std::shared_ptr<StandInStreamChannel> channel;
    std::vector<StandInEvent> rest;
  };
  std::vector<HeldReply> heldReplies;
  int nextMessageNumber = 1;
  int replyCount = 0;

  // Models of several kinds: chat, image, a disabled one and a video one the client leaves out.
  static StandInJson defaultModels();
};

// The organisation a platform request works in: "x-org-id" when the caller is a member of it,
// else the caller's personal organisation; or the refusal to answer (401, 403).
struct StandInOrgCaller {
  QString orgId;
  std::optional<StandInReply> refusal;
};
StandInOrgCaller callerOrganization(StandInPlatformState& state, const StandInRequest& request);

// The chat endpoints the history list and the service probe use, answered from
// StandInChatData for the caller's organisation ("x-org-id" when the caller is a member of it,
// else the personal organisation; 403 for an organisation the caller is not in):
//   GET "/api/assistant/sessions"  {"sessions": [...]}, newest first
//   GET "/api/models"              {"models": [...]}
//   GET "/api/chat/agentic-access" {"enabled": bool}
//   GET "/api/chat/rooms"          {"rooms": [...]}
//   GET "/api/chat/workspace"      {"groups": [...]}
//   GET "/api/assistant/chat?session_id=S"   {"messages": [...]} (none for an unknown session)
//   POST "/api/assistant/chat" with "prepare_only": true   makes the session (titled from the
//        content) and answers {"group_id", "thread_id", "prepare_token"}
//   POST "/api/assistant/chat"     the reply as an event stream: `heartbeat`, one `delta`
//        {"content"} per word, `done` {"message"}; the exchange is stored ("regenerate_message_id"
//        replaces that reply) and the session moves to the top of the list
//   POST "/api/assistant/chat/feedback"   "rate" / "report" per target; answers {"rating", "reported"}
void registerChatRoutes(StandInServer& server, StandInPlatformState& state);

}  // namespace vorlix::test
