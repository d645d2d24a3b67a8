#pragma once

#include <QDateTime>
#include <QString>

#include <map>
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

// What one organisation's chat back ends hold.
struct StandInChatOrganization {
  std::vector<StandInChatSession> sessions;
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

  // Models of several kinds: chat, image, a disabled one and a video one the client leaves out.
  static StandInJson defaultModels();
};

// The chat endpoints the history list and the service probe use, answered from
// StandInChatData for the caller's organisation ("x-org-id" when the caller is a member of it,
// else the personal organisation; 403 for an organisation the caller is not in):
//   GET "/api/assistant/sessions"  {"sessions": [...]}, newest first
//   GET "/api/models"              {"models": [...]}
//   GET "/api/chat/agentic-access" {"enabled": bool}
//   GET "/api/chat/rooms"          {"rooms": [...]}
//   GET "/api/chat/workspace"      {"groups": [...]}
void registerChatRoutes(StandInServer& server, StandInPlatformState& state);

}  // namespace vorlix::test
