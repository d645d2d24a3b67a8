#include "tests/support/standin/chat_routes.h"

#include <algorithm>

namespace vorlix::test {

namespace {

std::string iso(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs).toStdString(); }

// The organisation a chat request works in, or the refusal to answer.
struct ChatCaller {
  QString orgId;
  std::optional<StandInReply> refusal;
};

ChatCaller chatCaller(StandInPlatformState& state, const StandInRequest& request) {
  ChatCaller caller;
  StandInCaller auth = authenticateCaller(state, request);
  if (!auth) {
    caller.refusal = *auth.refusal;
    return caller;
  }
  const QString requested = QString::fromUtf8(request.header("x-org-id")).trimmed();
  if (!requested.isEmpty()) {
    if (!state.isMember(auth.account->id, requested)) {
      caller.refusal = StandInReply::error(403, QStringLiteral("org_access_denied"),
                                           QStringLiteral("Not a member of this organization"));
      return caller;
    }
    caller.orgId = requested;
    return caller;
  }
  if (const StandInOrganization* personal = state.personalOrganizationOf(auth.account->id)) {
    caller.orgId = personal->id;
    return caller;
  }
  caller.refusal = StandInReply::error(403, QStringLiteral("org_required"), QStringLiteral("No organization"));
  return caller;
}

StandInReply billingRefusal(const StandInChatOrganization& org) {
  return StandInReply::error(402, org.billingCode, QStringLiteral("An active plan is required"));
}

StandInReply sessions(StandInPlatformState& state, const StandInRequest& request) {
  const ChatCaller caller = chatCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  const StandInChatOrganization& org = state.feature<StandInChatData>().organization(caller.orgId);
  if (!org.billingCode.isEmpty()) return billingRefusal(org);
  std::vector<StandInChatSession> ordered = org.sessions;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const StandInChatSession& a, const StandInChatSession& b) { return a.updatedAt > b.updatedAt; });
  StandInJson list = StandInJson::array();
  for (const StandInChatSession& s : ordered) {
    StandInJson entry = {
        {"session_id", s.id.toStdString()},
        {"title", s.title.isEmpty() ? StandInJson(nullptr) : StandInJson(s.title.toStdString())},
        {"updated_at", iso(s.updatedAt)},
    };
    if (!s.preview.isEmpty()) entry["preview"] = s.preview.toStdString();
    if (!s.firstMessage.isEmpty()) entry["first_message"] = s.firstMessage.toStdString();
    list.push_back(std::move(entry));
  }
  return StandInReply::json({{"sessions", list}});
}

StandInReply models(StandInPlatformState& state, const StandInRequest& request) {
  const ChatCaller caller = chatCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  const StandInChatOrganization& org = state.feature<StandInChatData>().organization(caller.orgId);
  if (!org.billingCode.isEmpty()) return billingRefusal(org);
  return StandInReply::json({{"models", org.models ? *org.models : StandInChatData::defaultModels()}});
}

StandInReply agenticAccess(StandInPlatformState& state, const StandInRequest& request) {
  const ChatCaller caller = chatCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  return StandInReply::json({{"enabled", state.feature<StandInChatData>().organization(caller.orgId).agenticEnabled}});
}

StandInReply rooms(StandInPlatformState& state, const StandInRequest& request) {
  const ChatCaller caller = chatCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInJson list = StandInJson::array();
  for (const StandInChatRoom& room : state.feature<StandInChatData>().organization(caller.orgId).rooms) {
    list.push_back({{"roomId", room.roomId.toStdString()},
                    {"activeThreadId", room.activeThreadId.toStdString()},
                    {"displayTitle", room.displayTitle.toStdString()},
                    {"updatedAt", iso(room.updatedAt)}});
  }
  return StandInReply::json({{"rooms", list}});
}

StandInReply workspace(StandInPlatformState& state, const StandInRequest& request) {
  const ChatCaller caller = chatCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  return StandInReply::json({{"groups", state.feature<StandInChatData>().organization(caller.orgId).workspaceGroups}});
}

}  // namespace

StandInChatSession& StandInChatData::addSession(const QString& orgId, StandInChatSession session) {
  std::vector<StandInChatSession>& list = organization(orgId).sessions;
  for (StandInChatSession& existing : list) {
    if (existing.id == session.id) {
      existing = std::move(session);
      return existing;
    }
  }
  list.push_back(std::move(session));
  return list.back();
}

StandInJson StandInChatData::defaultModels() {
  return StandInJson::array({
      {{"name", "vorlix-auto-free"}, {"model_type", "chat"}, {"is_default", true}},
      {{"name", "anthropic/claude-sonnet-4-5"}, {"provider", "anthropic"}, {"model_type", "chat"}, {"flagship", true}},
      {{"name", "gpt-4o-mini"},
       {"provider", "openai"},
       {"model_type", "text"},
       {"provider_config", {{"modalities", {{"input", {"text", "image"}}}}}}},
      {{"name", "gemini-2.5-flash-image"}, {"display_name", "Nano Banana"}, {"model_type", "image"}},
      {{"name", "retired-model"}, {"model_type", "chat"}, {"enabled", false}},
      {{"name", "kling-v2"}, {"model_type", "video"}},
  });
}

void registerChatRoutes(StandInServer& server, StandInPlatformState& state) {
  StandInPlatformState* s = &state;
  server.route("GET", QStringLiteral("/api/assistant/sessions"), [s](const StandInRequest& r) { return sessions(*s, r); });
  server.route("GET", QStringLiteral("/api/models"), [s](const StandInRequest& r) { return models(*s, r); });
  server.route("GET", QStringLiteral("/api/chat/agentic-access"),
               [s](const StandInRequest& r) { return agenticAccess(*s, r); });
  server.route("GET", QStringLiteral("/api/chat/rooms"), [s](const StandInRequest& r) { return rooms(*s, r); });
  server.route("GET", QStringLiteral("/api/chat/workspace"), [s](const StandInRequest& r) { return workspace(*s, r); });
}

}  // namespace vorlix::test
