#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// How fast a run of the stand-in agent unfolds. Tests make it quick or hold it.
struct StandInAgenticTiming {
  int claimMs = 50;      // after "accepted"
  int progressMs = 1000; // how long the web-search progress lasts before the reply starts
  int wordMinMs = 30;    // the pause before each "output_delta", between these two
  int wordMaxMs = 60;
};

// What the next connection to a run's event stream does differently; each request to
// "/api/chat/runs/{run}/events" takes the first one waiting.
struct StandInRunConnection {
  int status = 0;                 // answer this HTTP error instead
  bool wrongContentType = false;  // answer the snapshot as application/json
  int dropAfterEvents = -1;       // close after this many run events, without ending the body
  bool gap = false;               // leave out the first run event it would send
  bool repeat = false;            // send the first run event twice
  bool errorFrame = false;        // an "error" frame after the snapshot, then the body ends
};

// What POST ".../runs/{run}/cancel" does with a run that has not ended.
enum class StandInCancelCourse {
  soon,             // answers "cancel_requested", then publishes "canceled" on the next turn of the event loop
  onNextTurnsLoad,  // answers "cancel_requested" and stays so until the room's next turns load ends it "canceled"
  held,             // answers "cancel_requested" and stays so until the test calls cancel()
  atOnce,           // publishes "canceled" first and answers "canceled"
  refused,          // answers the run's own status ("running") and changes nothing: the cancel is not confirmed
};

// One run of the stand-in agent: its published event log, what is still to come, and who
// follows it live.
struct StandInAgenticRun {
  QString runId;
  QString roomId;
  QString threadId;
  QString participantId;
  QDateTime createdAt;
  QString status = QStringLiteral("queued");
  StandInJson activity = nullptr;
  StandInJson safeError = nullptr;  // {"message"} for the snapshot, when set
  std::vector<StandInJson> log;     // published run events {"sequence", "type", "payload"}
  struct Planned {
    int delayMs = 0;  // after the previous event
    QString type;
    StandInJson payload;
  };
  std::deque<Planned> plan;
  std::deque<StandInRunConnection> connections;
  StandInJson deliverables = StandInJson::array();  // the "deliverables" of ".../artifacts"
  // When set, successive requests to ".../artifacts" answer these lists in turn (the last one
  // repeats) in place of `deliverables`: a deliverable that advances reserved -> scanning -> ready.
  std::vector<StandInJson> deliverableScript;
  int artifactRequests = 0;
  StandInJson viewerFeedback = {{"reported", false}, {"rating", nullptr}};
  int planEpoch = 0;  // a cancel voids the timers of the plan before it
  StandInCancelCourse cancelCourse = StandInCancelCourse::soon;

  struct Follower {
    std::shared_ptr<StandInStreamChannel> channel;
    int dropAfterEvents = -1;
    bool gap = false;
    bool repeat = false;
    int sent = 0;
  };
  std::vector<Follower> followers;

  bool isTerminal() const;
  StandInJson toJson() const;  // the run record of turns ("cancellable" while not ended nor cancelling)
};

// One turn of a thread: the user's message and the runs it started.
struct StandInAgenticTurn {
  QString messageId;
  QString content;
  QDateTime createdAt;
  QString clientOperationId;
  std::vector<QString> runIds;
};

struct StandInSessionModel {
  QString logicalModelId;
  QString displayName;
  bool sealed = false;
  int revision = 1;
};

// A room with one thread.
struct StandInAgenticRoom {
  QString roomId;
  QString threadId;
  QString clientOperationId;
  QString title;
  QString shape = QStringLiteral("direct");  // "team" for a team room
  int version = 1;
  std::optional<StandInSessionModel> sessionModel;
  StandInJson roster = StandInJson::array();
  QString creatorAgentId;             // empty: not sent
  QString lastTargetParticipantId;    // empty: not sent
  std::vector<StandInAgenticTurn> turns;
  // The thread's message pages, oldest first (earlier history and the mirrored agentic
  // messages, which carry "metadata"."agenticChat" true).
  std::vector<StandInJson> messages;
  QDateTime lastTurnAt;
  // The models each member may use (participant id -> list of {"id", "displayName"}), the
  // "modelOptions" of GET ".../members".
  StandInJson modelOptions = StandInJson::object();

  StandInJson toJson() const;
};

// One organisation's agentic back end.
struct StandInAgenticOrganization {
  std::map<QString, StandInAgenticRoom> rooms;
  std::map<QString, StandInAgenticRun> runs;
  std::optional<StandInJson> catalog;  // none: the default catalog
};

// The stand-in's agentic rooms and runs, per organisation (state.feature<StandInAgenticData>()).
struct StandInAgenticData {
  std::map<QString, StandInAgenticOrganization> organizations;
  StandInAgenticTiming timing;
  int nextId = 1;
  std::shared_ptr<QObject> timers = std::make_shared<QObject>();

  StandInAgenticOrganization& organization(const QString& orgId) { return organizations[orgId]; }
  StandInAgenticRoom* room(const QString& orgId, const QString& roomId);
  StandInAgenticRun* run(const QString& orgId, const QString& runId);

  // A room with the default agent roster (and one listed by GET "/api/chat/rooms" of the chat
  // data). The session model is the given one, "vorlix-auto-free" when empty.
  StandInAgenticRoom& addRoom(StandInPlatformState& state, const QString& orgId, const QString& title,
                              const QString& logicalModelId = {});
  // A turn addressed to the room's default agent, whose run unfolds by the timing (or at
  // once, all events published, when `finished`). The run answers with `reply`, else with a
  // sentence about the content.
  StandInAgenticRun& addTurn(StandInPlatformState& state, const QString& orgId, const QString& roomId,
                             const QString& content, bool finished = false, const QString& reply = {});
  // A turn addressed to several agents, one run each, every run waiting at its status
  // ("queued" or "running") until it is cancelled. Answers the run ids in the given order.
  std::vector<QString> addHeldTurn(StandInPlatformState& state, const QString& orgId, const QString& roomId,
                                   const QString& content,
                                   const std::vector<std::pair<QString, QString>>& participantsAndStatuses);
  // Publishes the next planned event of a run now (tests that step a run by hand).
  void publishNext(const QString& orgId, const QString& runId);
  // Voids what is still planned and publishes "canceled".
  void cancel(const QString& orgId, const QString& runId);

  // "zedere" with a default profile of three models ("vorlix-auto-free" among them).
  static StandInJson defaultCatalog();
  // A user member and the default agent Zedere.
  static StandInJson defaultRoster();

  void schedule(const QString& orgId, const QString& runId);
  void publish(StandInAgenticRun& run, const QString& type, StandInJson payload);

  // While set, PATCH ".../members/{participant}" applies the change at once but holds its
  // answer back until releaseMemberChanges() (a slow server).
  bool holdMemberChanges = false;
  struct HeldReply {
    std::shared_ptr<StandInStreamChannel> channel;
    StandInJson body;
  };
  std::vector<HeldReply> heldMemberChanges;
  void releaseMemberChanges();

  // POST ".../runs/{run}/cancel" answers (and follows its run's cancel course) this long after
  // the request, as a real server confirms after a moment; 0 answers at once.
  int cancelReplyDelayMs = 0;
  // While set, cancels wait unanswered (their course not yet followed) until
  // releaseCancelReplies(); `heldCancels` counts the requests waiting.
  bool holdCancelReplies = false;
  struct HeldCancel {
    std::shared_ptr<StandInStreamChannel> channel;
    QString orgId;
    QString runId;
  };
  std::vector<HeldCancel> heldCancels;
  void releaseCancelReplies();
  // Follows the run's cancel course now and answers what the cancel replies.
  StandInJson answerCancel(const QString& orgId, const QString& runId);

  // The bytes of delivered files, by "<artifact id>/<version id>", served at GET
  // "/api/chat/rooms/{room}/workspace/artifacts/{artifact}/versions/{version}/content".
  std::map<QString, StandInByteResource> artifactContent;
  void addArtifactContent(const QString& artifactId, const QString& versionId, QByteArray bytes,
                          QByteArray contentType);
  // A deliverable of ".../artifacts": ready ones are verified and downloadable.
  static StandInJson deliverable(const QString& deliverableId, const QString& name, const QString& mediaType,
                                 const QString& status, const QString& artifactId = {},
                                 const QString& versionId = {});
};

// The agentic rooms and runs, per organisation (the caller's "x-org-id" when a member, else
// the personal one):
//   POST "/api/chat/rooms/default"                  one room and thread per "clientOperationId"
//   GET  "/api/chat/rooms/{room}"                   the room ("threadId" in the query)
//   GET  "/api/chat/agent-activation-catalog"       {"executionAgents": [...]}
//   PUT  "/api/chat/rooms/{room}/session-model"     409 on a stale version or revision, or sealed
//   POST "/api/chat/rooms/{room}/threads/{t}/turns" one run for the addressed agent
//   GET  "/api/chat/rooms/{room}/threads/{t}/turns" {"turns": [...]}
//   GET  "/api/chat/groups/{room}/threads/{t}/messages" pages ("limit", "before")
//   GET  "/api/chat/runs/{run}/events"              snapshot, replay after "after", live follow
//   POST "/api/chat/runs/{run}/cancel"              "cancel_requested", then a "canceled" event (by the run's course,
//                                                   after `cancelReplyDelayMs` or held)
//   GET  "/api/chat/runs/{run}/artifacts"           {"deliverables": [...]} (or the run's script, a step per request)
//   GET  "/api/chat/rooms/{room}/workspace/artifacts/{a}/versions/{v}/content"  the delivered bytes (ranges served)
//   GET  "/api/chat/rooms/{room}/members"           {"modelOptions": {...}}
//   PATCH "/api/chat/rooms/{room}/members/{p}"      a member's model; 409 on a stale "expectedRoomVersion"
void registerAgenticRoutes(StandInServer& server, StandInPlatformState& state);

// The demo account's organisation "Agent Lab": agentic access, a plan with every menu on, and
// one finished room. Answers the organisation's id.
QString seedAgentLab(StandInPlatformState& state, const QString& accountId);

// The team room "Design review" of an organisation: the agents Researcher (on a model that
// is no longer offered, with a running run), Writer (not ready, with a queued run) and
// Reviewer (on its binding's fixed model), each offered the default catalog's three models.
// The runs end "canceled" on the turns load after a cancel. Answers the room.
StandInAgenticRoom& seedTeamRoom(StandInPlatformState& state, const QString& orgId);

// The lab's room "Moon poster", whose finished run delivered a PNG poster, a short WebM clip
// and a PDF brief (the PDF is not media). Answers the room.
StandInAgenticRoom& seedRunMediaRoom(StandInPlatformState& state, const QString& orgId);
// The bytes of the stand-in's short WebM clip (two seconds of a bouncing ball, VP8).
QByteArray standInWebmClip();

}  // namespace vorlix::test
