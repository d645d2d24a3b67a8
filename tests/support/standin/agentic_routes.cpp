/*
 * Plays the agentic chat backend from memory: rooms, turns, the runs that answer them, their event
 * streams and their artifacts. A new turn gives its run a plan of delayed events; a chain of
 * timers takes them one by one and publishes them, which updates the run, appends to its log and
 * forwards to connected followers. A stream request replays the log from the client's cursor and
 * then joins the followers. Cancelling empties the plan and publishes a last event. Handlers find
 * rooms and runs through the caller's organisation, and the timed parts need a running Qt event
 * loop.
 */
#include "tests/support/standin/agentic_routes.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTimer>

#include <algorithm>

#include "tests/support/standin/chat_routes.h"

// The stand-in's media files are compiled into the test support library.
static void initRunMediaResources() { Q_INIT_RESOURCE(standin_media); }

namespace vorlix::test {

namespace {

// UTC with milliseconds, so 12:00:00.005 at +02:00 is written as 10:00:00.005Z. The milliseconds
// matter because addTurn() may set turns just 2 ms apart.
std::string iso(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs).toStdString(); }
std::string str(const QString& text) { return text.toStdString(); }
// Anything but a string gives an empty QString instead of the exception get<std::string>() would
// throw. A missing value and an empty one can't be told apart afterwards.
QString qstr(const StandInJson& value) {
  return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Used for run statuses and, in publish(), for event types, which share these words.
// "cancel_requested" is not among them: such a run can still receive events.
bool isTerminalStatus(const QString& status) {
  return status == QLatin1String("completed") || status == QLatin1String("failed") ||
         status == QLatin1String("canceled") || status == QLatin1String("reconciliation_required");
}

// Used by addRoom() when no model is given. defaultCatalog() lists this id, so the room gets a
// display name; a replaced catalog has to list it too, or the name stays empty.
constexpr char kDefaultModel[] = "vorlix-auto-free";

// The organisation a request works in, or the refusal to answer.
struct AgenticCaller {
  // Empty whenever a refusal is set, so handlers check the refusal before they use it.
  QString orgId;
  std::optional<StandInReply> refusal;
};

// Resolves the organisation from "x-org-id" or else the caller's personal one. Unlike the account
// routes, it doesn't fall back to the first membership: a caller without a personal organisation
// must send the header or gets "org_required".
AgenticCaller agenticCaller(StandInPlatformState& state, const StandInRequest& request) {
  AgenticCaller caller;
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

StandInReply notFound(const char* what) {
  return StandInReply::error(404, QStringLiteral("not_found"), QString::fromLatin1(what) + QStringLiteral(" not found"));
}

StandInReply badRequest(const QString& message) {
  return StandInReply::error(400, QStringLiteral("invalid_request"), message);
}

// Gives a pointer into the object, valid as long as the object is unchanged. A body that isn't an
// object reads as a missing key. A key that holds null still gives a pointer, which publish()
// needs to tell "clear the activity" from "leave it".
const StandInJson* field(const StandInJson& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The display name of a model of the catalog's zedere default profile, or the id.
QString modelDisplayName(const StandInJson& catalog, const QString& modelId) {
  // Searches both profile lists of the agents in order and takes the first match. An id that isn't
  // listed gives an empty string.
  for (const StandInJson& agent : catalog.value("executionAgents", StandInJson::array())) {
    for (const char* list : {"profiles", "creationProfiles"}) {
      for (const StandInJson& profile : agent.value(list, StandInJson::array())) {
        for (const StandInJson& model : profile.value("logicalModels", StandInJson::array())) {
          if (qstr(model.value("id", StandInJson())) == modelId) return qstr(model.value("displayName", StandInJson()));
        }
      }
    }
  }
  return QString();
}

// A check of its own, because an empty result of modelDisplayName() can also mean a listed model
// without a display name.
bool catalogHasModel(const StandInJson& catalog, const QString& modelId) {
  for (const StandInJson& agent : catalog.value("executionAgents", StandInJson::array())) {
    for (const char* list : {"profiles", "creationProfiles"}) {
      for (const StandInJson& profile : agent.value(list, StandInJson::array())) {
        for (const StandInJson& model : profile.value("logicalModels", StandInJson::array())) {
          if (qstr(model.value("id", StandInJson())) == modelId) return true;
        }
      }
    }
  }
  return false;
}

const StandInJson& catalogOf(const StandInAgenticOrganization& org) {
  // Static, so that the returned reference stays valid after the call for organisations without a
  // catalog of their own.
  static const StandInJson fallback = StandInAgenticData::defaultCatalog();
  return org.catalog ? *org.catalog : fallback;
}

StandInEvent sse(const char* name, const StandInJson& data) {
  return StandInEvent::json(data, 0, QByteArray(name));
}

// The cursor is the log's length, which equals the sequence of the last event because publish()
// numbers from 1: after three events it is 3 and the next event is 4.
StandInJson snapshotOf(const StandInAgenticRun& run) {
  StandInJson snapshot = {{"runId", str(run.runId)},
                          {"eventCursor", static_cast<int>(run.log.size())},
                          {"status", str(run.status)},
                          {"activity", run.activity}};
  if (!run.safeError.is_null()) snapshot["safeError"] = run.safeError;
  return snapshot;
}

// Writes one run event to a follower, with its connection's quirks; false once it is gone.
bool deliver(StandInAgenticRun::Follower& follower, const StandInJson& event) {
  if (follower.channel->isClosed()) return false;
  // Swallows one event, the first this connection would have received, and still reports success
  // so that the follower stays. The client then sees the sequence jump, for example from 4 to 6.
  // The lost event doesn't count as sent.
  if (follower.gap) {
    follower.gap = false;
    return true;
  }
  const StandInEvent frame = sse("run_event", event);
  follower.channel->send(frame);
  // The first delivered event goes out twice with the same sequence, so a client can be tested for
  // ignoring duplicates. The pair counts as one event below.
  if (follower.repeat) {
    follower.repeat = false;
    follower.channel->send(frame);
  }
  ++follower.sent;
  // Tested after sending, so the event that reaches the limit still arrives: with 2, events one
  // and two are written and then the connection drops. 0 acts like 1, and a negative value keeps
  // the connection open.
  if (follower.dropAfterEvents >= 0 && follower.sent >= follower.dropAfterEvents) {
    follower.channel->drop();
    return false;
  }
  return true;
}

// Splits at spaces and drops empty parts, so "a  b" is streamed as "a b". Line breaks stay inside
// a word.
QStringList wordsOf(const QString& text) { return text.split(QLatin1Char(' '), Qt::SkipEmptyParts); }

QString defaultReply(const QString& content) {
  return QStringLiteral("Here is what I found about \"") + content.trimmed() +
         QStringLiteral("\": the stand-in agent searched the web and wrote this short answer.");
}

// --- handlers ---------------------------------------------------------------------------------

StandInReply createDefaultRoom(StandInPlatformState& state, const StandInRequest& request) {
  const AgenticCaller caller = agenticCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  const StandInJson* operation = field(request.json, "clientOperationId");
  if (!operation || !operation->is_string() || operation->get<std::string>().empty()) {
    return badRequest(QStringLiteral("clientOperationId is required"));
  }
  StandInAgenticData& data = state.feature<StandInAgenticData>();
  StandInAgenticOrganization& org = data.organization(caller.orgId);
  const QString operationId = qstr(*operation);
  // Makes creation repeatable: a retry with the same operation id gets the room it made before.
  // The empty id is refused above, as it would match rooms that were added without one.
  for (auto& [id, room] : org.rooms) {
    if (room.clientOperationId == operationId) return StandInReply::json({{"room", room.toJson()}});
  }
  QString model;
  // The model is optional, and a value that isn't a string counts as not given. An unknown id is
  // refused before addRoom(), so a refusal leaves no room behind.
  if (const StandInJson* requested = field(request.json, "logicalModelId"); requested && requested->is_string()) {
    model = qstr(*requested);
    if (!catalogHasModel(catalogOf(org), model)) return badRequest(QStringLiteral("Unknown logical model"));
  }
  StandInAgenticRoom& room = data.addRoom(state, caller.orgId, QStringLiteral("New chat"), model);
  room.clientOperationId = operationId;
  return StandInReply::json({{"room", room.toJson()}});
}

StandInReply getRoom(StandInPlatformState& state, const StandInRequest& request) {
  const AgenticCaller caller = agenticCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  // Looked up inside the caller's organisation, so a room of another organisation gets the same
  // 404 as one that doesn't exist.
  StandInAgenticRoom* room = state.feature<StandInAgenticData>().room(caller.orgId, request.pathParameter("room"));
  if (!room) return notFound("Room");
  return StandInReply::json(room->toJson());
}

StandInReply catalog(StandInPlatformState& state, const StandInRequest& request) {
  const AgenticCaller caller = agenticCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  return StandInReply::json(catalogOf(state.feature<StandInAgenticData>().organization(caller.orgId)));
}

// Changes the model a room will use, guarded by two expected numbers from the client. Nothing is
// written until the checks have passed, so a refused request leaves the version and the revision
// as they were.
StandInReply putSessionModel(StandInPlatformState& state, const StandInRequest& request) {
  const AgenticCaller caller = agenticCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInAgenticData& data = state.feature<StandInAgenticData>();
  StandInAgenticRoom* room = data.room(caller.orgId, request.pathParameter("room"));
  if (!room) return notFound("Room");
  const StandInJson* model = field(request.json, "logicalModelId");
  if (!model || !model->is_string()) return badRequest(QStringLiteral("logicalModelId is required"));
  const StandInJson* version = field(request.json, "expectedRoomVersion");
  const StandInJson* revision = field(request.json, "expectedSelectionRevision");
  // A room without a session model counts as revision 0, so the first selection must expect 0 and
  // becomes revision 1. Rooms from addRoom() already start at 1.
  const int currentRevision = room->sessionModel ? room->sessionModel->revision : 0;
  if (!version || !version->is_number_integer() || version->get<int>() != room->version) {
    return StandInReply::error(409, QStringLiteral("room_version_conflict"), QStringLiteral("The room has changed"));
  }
  if (!revision || !revision->is_number_integer() || revision->get<int>() != currentRevision) {
    return StandInReply::error(409, QStringLiteral("selection_revision_conflict"),
                               QStringLiteral("The session model has changed"));
  }
  // addTurn() sets this seal. It is tested after the two conflicts, so a client with old numbers
  // hears about the conflict first.
  if (room->sessionModel && room->sessionModel->sealed) {
    return StandInReply::error(409, QStringLiteral("session_model_sealed"), QStringLiteral("The session model is sealed"));
  }
  const StandInJson& cat = catalogOf(data.organization(caller.orgId));
  const QString modelId = qstr(*model);
  if (!catalogHasModel(cat, modelId)) return badRequest(QStringLiteral("Unknown logical model"));
  // Copied from the current model to carry over fields that aren't set here, such as the seal
  // flag.
  StandInSessionModel next = room->sessionModel.value_or(StandInSessionModel{});
  next.logicalModelId = modelId;
  next.displayName = modelDisplayName(cat, modelId);
  next.revision = currentRevision + 1;
  room->sessionModel = next;
  // Raised together with the selection revision, so another client still holding the old room
  // version gets a 409.
  ++room->version;
  return StandInReply::json({{"roomId", str(room->roomId)},
                             {"logicalModelId", str(modelId)},
                             {"roomVersion", room->version},
                             {"revision", next.revision},
                             {"sealed", next.sealed}});
}

StandInReply postTurn(StandInPlatformState& state, const StandInRequest& request) {
  const AgenticCaller caller = agenticCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInAgenticData& data = state.feature<StandInAgenticData>();
  StandInAgenticRoom* room = data.room(caller.orgId, request.pathParameter("room"));
  // A room has one thread. A wrong thread id gets the same answer as an unknown room.
  if (!room || room->threadId != request.pathParameter("thread")) return notFound("Thread");
  const StandInJson* content = field(request.json, "content");
  if (!content || !content->is_string()) return badRequest(QStringLiteral("content is required"));
  const StandInJson* targets = field(request.json, "targetParticipantIds");
  if (!targets || !targets->is_array() || targets->size() != 1 || !(*targets)[0].is_string()) {
    return badRequest(QStringLiteral("One target participant is required"));
  }
  const QString target = qstr((*targets)[0]);
  bool known = false;
  for (const StandInJson& member : room->roster) {
    // Only roster entries of kind "agent" can be addressed; the user's own participant id is
    // refused as unknown.
    known = known || (member.value("kind", "") == "agent" && qstr(member.value("participantId", StandInJson())) == target);
  }
  if (!known) return badRequest(QStringLiteral("Unknown target participant"));
  // value() throws on anything but an object. The body is known to be one here, because field()
  // found "content" in it.
  const QString operationId = qstr(request.json.value("clientOperationId", StandInJson()));
  StandInAgenticOrganization& org = data.organization(caller.orgId);
  if (!operationId.isEmpty()) {
    // A repeated operation id adds no turn and answers with the runs of the first one, in their
    // present state. Without an id, each request makes a new turn.
    for (const StandInAgenticTurn& turn : room->turns) {
      if (turn.clientOperationId != operationId) continue;
      StandInJson runs = StandInJson::array();
      for (const QString& runId : turn.runIds) runs.push_back(org.runs[runId].toJson());
      return StandInReply::json({{"runs", runs}});
    }
  }
  // Copied before addTurn(), because the room is looked up again by this id afterwards.
  const QString roomId = room->roomId;
  StandInAgenticRun& run = data.addTurn(state, caller.orgId, roomId, qstr(*content));
  // addTurn() knows neither the operation id nor the target, so both are filled in here on the
  // turn it has just appended. The run's default participant is replaced as well. Its first event
  // waits for a timer, so it comes after these writes.
  StandInAgenticRoom* updated = data.room(caller.orgId, roomId);
  updated->turns.back().clientOperationId = operationId;
  updated->lastTargetParticipantId = target;
  run.participantId = target;
  return StandInReply::json({{"runs", StandInJson::array({run.toJson()})}});
}

// Runs in two passes: the first completes waiting cancellations, the second builds the answer. The
// same response therefore already shows those runs as "canceled".
StandInReply getTurns(StandInPlatformState& state, const StandInRequest& request) {
  const AgenticCaller caller = agenticCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInAgenticData& data = state.feature<StandInAgenticData>();
  StandInAgenticRoom* room = data.room(caller.orgId, request.pathParameter("room"));
  if (!room || room->threadId != request.pathParameter("thread")) return notFound("Thread");
  StandInAgenticOrganization& org = data.organization(caller.orgId);
  // Cancellations waiting for this load end now.
  for (const StandInAgenticTurn& turn : room->turns) {
    for (const QString& runId : turn.runIds) {
      StandInAgenticRun& run = org.runs[runId];
      if (run.cancelCourse == StandInCancelCourse::onNextTurnsLoad && run.status == QLatin1String("cancel_requested")) {
        data.cancel(caller.orgId, runId);
      }
    }
  }
  StandInJson turns = StandInJson::array();
  for (const StandInAgenticTurn& turn : room->turns) {
    StandInJson runs = StandInJson::array();
    for (const QString& runId : turn.runIds) runs.push_back(org.runs[runId].toJson());
    turns.push_back({{"message",
                      {{"messageId", str(turn.messageId)}, {"content", str(turn.content)}, {"createdAt", iso(turn.createdAt)}}},
                     {"runs", runs}});
  }
  return StandInReply::json({{"turns", turns}});
}

StandInReply getMessages(StandInPlatformState& state, const StandInRequest& request) {
  const AgenticCaller caller = agenticCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInAgenticRoom* room = state.feature<StandInAgenticData>().room(caller.orgId, request.pathParameter("room"));
  if (!room || room->threadId != request.pathParameter("thread")) return notFound("Thread");
  bool ok = false;
  int limit = request.queryValue(QStringLiteral("limit")).toInt(&ok);
  // A missing, unreadable, zero or negative limit means 50.
  if (!ok || limit <= 0) limit = 50;
  // A cursor is the index of the oldest message already handed out.
  int end = static_cast<int>(room->messages.size());
  if (request.hasQuery(QStringLiteral("before"))) {
    const QString before = request.queryValue(QStringLiteral("before"));
    end = before.startsWith(QLatin1String("c")) ? before.mid(1).toInt(&ok) : 0;
    if (!ok || end < 0 || end > static_cast<int>(room->messages.size())) return badRequest(QStringLiteral("Bad cursor"));
  }
  // Pages go backwards from the newest message. With 120 messages and a limit of 50, the first
  // page holds indexes 70 to 119 and gives "c70", the next 20 to 69 and "c20", and the last 0 to
  // 19 with no cursor. New messages are appended at the end, so cursors handed out earlier keep
  // their meaning.
  const int begin = std::max(0, end - limit);
  StandInJson page = StandInJson::array();
  // Within a page the messages run from oldest to newest.
  for (int i = begin; i < end; ++i) page.push_back(room->messages[static_cast<size_t>(i)]);
  StandInJson info = {{"has_more_before", begin > 0}};
  if (begin > 0) info["before_cursor"] = "c" + std::to_string(begin);
  return StandInReply::json({{"messages", page}, {"messages_page", info}});
}

// Opens a run's event stream: a snapshot first, then the logged events the client lacks, then live
// ones. Tests can script how successive connections misbehave.
StandInReply runEvents(StandInPlatformState& state, const StandInRequest& request) {
  const AgenticCaller caller = agenticCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInAgenticRun* run = state.feature<StandInAgenticData>().run(caller.orgId, request.pathParameter("run"));
  if (!run) return notFound("Run");
  StandInRunConnection quirks;
  // Each connection takes one entry from the front of the script, including those answered with an
  // error. Once the script is used up, connections get the default behaviour.
  if (!run->connections.empty()) {
    quirks = run->connections.front();
    run->connections.pop_front();
  }
  if (quirks.status) return StandInReply::error(quirks.status, QStringLiteral("injected_fault"));
  // Answers with plain JSON where the client expects an event stream.
  if (quirks.wrongContentType) return StandInReply::json(snapshotOf(*run));
  bool ok = false;
  int after = request.queryValue(QStringLiteral("after")).toInt(&ok);
  // "after" is the last sequence the client has seen. Sequences start at 1, so 0 replays the whole
  // log.
  if (!ok || after < 0) after = 0;

  auto channel = std::make_shared<StandInStreamChannel>();
  StandInAgenticRun::Follower follower{channel, quirks.dropAfterEvents, quirks.gap, quirks.repeat, 0};
  // The snapshot shows the run as it is now, so it can be ahead of the replay: with five logged
  // events and after=3 it carries cursor 5, and events 4 and 5 follow.
  StandInReply reply = StandInReply::events({sse("snapshot", snapshotOf(*run))}).withChannel(channel);
  // The stream opens normally and fails after the snapshot. The follower isn't registered, so no
  // live events come.
  if (quirks.errorFrame) {
    channel->send(sse("error", {{"error", "stream_unavailable"}}));
    channel->finish();
    return reply;
  }
  // The replay goes through the channel too, so it keeps its place before live events.
  for (const StandInJson& event : run->log) {
    if (event.value("sequence", 0) <= after) continue;
    // A connection dropped during the replay must not join the followers, so the handler returns
    // here.
    if (!deliver(follower, event)) return reply;
  }
  // An ended run has nothing more to send, so its stream closes after the replay. Otherwise the
  // follower is stored with its count and unused quirks, which go on applying to live events.
  if (run->isTerminal()) {
    channel->finish();
  } else {
    run->followers.push_back(follower);
  }
  return reply;
}

StandInReply cancelRun(StandInPlatformState& state, const StandInRequest& request) {
  const AgenticCaller caller = agenticCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInAgenticData& data = state.feature<StandInAgenticData>();
  StandInAgenticRun* run = data.run(caller.orgId, request.pathParameter("run"));
  if (!run) return notFound("Run");
  // The ids are copied because the answer may be worked out later, when the run is looked up
  // afresh.
  const QString runId = run->runId;
  const QString orgId = caller.orgId;
  // With no hold and no delay the cancellation is answered at once. In the other two modes
  // answerCancel() runs when the answer is sent, not when the request arrives, so the run goes on
  // meanwhile and may end as "completed" first.
  if (!data.holdCancelReplies && data.cancelReplyDelayMs <= 0) return StandInReply::json(data.answerCancel(orgId, runId));
  auto channel = std::make_shared<StandInStreamChannel>();
  // Holding takes precedence over the delay; the answer then waits for releaseCancelReplies().
  if (data.holdCancelReplies) {
    data.heldCancels.push_back({channel, orgId, runId});
  } else {
    // The timers object is the context of this call: Qt drops the callback if that object is
    // destroyed first.
    QTimer::singleShot(data.cancelReplyDelayMs, data.timers.get(), [&data, orgId, runId, channel] {
      channel->sendChunk(QByteArray::fromStdString(data.answerCancel(orgId, runId).dump()));
      channel->finish();
    });
  }
  // The reply is returned now with an empty body, and its content comes later through the channel.
  return StandInReply::chunked({}, 200, "application/json").withChannel(channel);
}

StandInReply getMembers(StandInPlatformState& state, const StandInRequest& request) {
  const AgenticCaller caller = agenticCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInAgenticRoom* room = state.feature<StandInAgenticData>().room(caller.orgId, request.pathParameter("room"));
  if (!room) return notFound("Room");
  // Maps participant ids to the models offered to them. patchMember() accepts nothing outside
  // these lists.
  return StandInReply::json({{"modelOptions", room->modelOptions}});
}

// Gives one agent of the room another model. The thread, the room version, the member and the
// offered model are checked before the roster changes.
StandInReply patchMember(StandInPlatformState& state, const StandInRequest& request) {
  const AgenticCaller caller = agenticCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInAgenticData& data = state.feature<StandInAgenticData>();
  StandInAgenticRoom* room = data.room(caller.orgId, request.pathParameter("room"));
  if (!room) return notFound("Room");
  const StandInJson* model = field(request.json, "logicalModelId");
  if (!model || !model->is_string()) return badRequest(QStringLiteral("logicalModelId is required"));
  const StandInJson* thread = field(request.json, "threadId");
  if (!thread || !thread->is_string() || qstr(*thread) != room->threadId) return badRequest(QStringLiteral("Unknown thread"));
  const StandInJson* version = field(request.json, "expectedRoomVersion");
  if (!version || !version->is_number_integer() || version->get<int>() != room->version) {
    return StandInReply::error(409, QStringLiteral("room_version_conflict"),
                               QStringLiteral("The room changed while you were choosing. Try again."));
  }
  const QString participant = request.pathParameter("participant");
  StandInJson* member = nullptr;
  for (StandInJson& entry : room->roster) {
    // Points into the roster, so the assignment below changes the room itself. Requiring kind
    // "agent" keeps the user's entry from getting a model.
    if (entry.value("kind", "") == "agent" && qstr(entry.value("participantId", StandInJson())) == participant) member = &entry;
  }
  if (!member) return notFound("Member");
  const QString modelId = qstr(*model);
  const StandInJson* option = nullptr;
  // The temporary string behind c_str() lives until field() has returned, and field() doesn't keep
  // the key.
  if (const StandInJson* offered = field(room->modelOptions, participant.toStdString().c_str()); offered && offered->is_array()) {
    for (const StandInJson& entry : *offered) {
      if (qstr(entry.value("id", StandInJson())) == modelId) option = &entry;
    }
  }
  // A member without a list of offers ends up here too, whatever model was asked for.
  if (!option) {
    return StandInReply::error(400, QStringLiteral("model_not_offered"), QStringLiteral("This model is not offered to the member"));
  }
  (*member)["memberModel"] = {{"logicalModelId", str(modelId)}, {"displayName", option->value("displayName", StandInJson())}};
  // A second change that still expects the old version is refused with a 409.
  ++room->version;
  const StandInJson echo = {{"participantId", str(participant)},
                            {"threadId", str(room->threadId)},
                            {"logicalModelId", str(modelId)},
                            {"roomVersion", room->version}};
  // The change has already been made at this point and only its answer waits, unlike a held
  // cancellation, which takes effect when it is released.
  if (data.holdMemberChanges) {
    auto channel = std::make_shared<StandInStreamChannel>();
    data.heldMemberChanges.push_back({channel, echo});
    return StandInReply::chunked({}, 200, "application/json").withChannel(channel);
  }
  return StandInReply::json(echo);
}

StandInReply runArtifacts(StandInPlatformState& state, const StandInRequest& request) {
  const AgenticCaller caller = agenticCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInAgenticRun* run = state.feature<StandInAgenticData>().run(caller.orgId, request.pathParameter("run"));
  if (!run) return notFound("Run");
  if (!run->deliverableScript.empty()) {
    // Successive requests walk through the script and stay on its last step: with three steps,
    // four requests get steps 0, 1, 2 and 2. This lets a test show deliverables becoming ready.
    const std::size_t step = std::min<std::size_t>(std::size_t(run->artifactRequests), run->deliverableScript.size() - 1);
    ++run->artifactRequests;
    return StandInReply::json({{"deliverables", run->deliverableScript[step]}});
  }
  // Requests are counted without a script as well.
  ++run->artifactRequests;
  return StandInReply::json({{"deliverables", run->deliverables}});
}

StandInReply artifactContent(StandInPlatformState& state, const StandInRequest& request) {
  const AgenticCaller caller = agenticCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInAgenticData& data = state.feature<StandInAgenticData>();
  if (!data.room(caller.orgId, request.pathParameter("room"))) return notFound("Room");
  // Must be built like the key in addArtifactContent(). The store isn't divided by room; the room
  // is checked just for being in the caller's organisation.
  const QString key = request.pathParameter("artifact") + QLatin1Char('/') + request.pathParameter("version");
  const auto found = data.artifactContent.find(key);
  if (found == data.artifactContent.end()) return notFound("Artifact version");
  return found->second.serve(request);
}

}  // namespace

// --- data -------------------------------------------------------------------------------------

bool StandInAgenticRun::isTerminal() const { return isTerminalStatus(status); }

// "cancellable" turns false as soon as a cancellation is requested, not only when the run has
// ended.
StandInJson StandInAgenticRun::toJson() const {
  return {{"runId", str(runId)},
          {"createdAt", iso(createdAt)},
          {"status", str(status)},
          {"activity", activity},
          {"participantId", str(participantId)},
          {"viewerFeedback", viewerFeedback},
          {"cancellable", !isTerminal() && status != QLatin1String("cancel_requested")}};
}

// "sessionModel" is present even when it is null, while the creator and the last target are left
// out when empty.
StandInJson StandInAgenticRoom::toJson() const {
  StandInJson json = {{"roomId", str(roomId)},
                      {"activeThreadId", str(threadId)},
                      {"shape", str(shape)},
                      {"version", version},
                      {"sessionModel", nullptr},
                      {"roster", roster}};
  if (sessionModel) {
    json["sessionModel"] = {{"logicalModelId", str(sessionModel->logicalModelId)},
                            {"displayName", str(sessionModel->displayName)},
                            {"sealed", sessionModel->sealed},
                            {"revision", sessionModel->revision}};
  }
  if (!creatorAgentId.isEmpty()) json["creatorAgentId"] = str(creatorAgentId);
  if (!lastTargetParticipantId.isEmpty()) json["lastTargetParticipantId"] = str(lastTargetParticipantId);
  return json;
}

// Uses find(), so asking for an unknown organisation or room gives null and adds nothing. The
// pointer refers to the stored room, and handlers change it directly.
StandInAgenticRoom* StandInAgenticData::room(const QString& orgId, const QString& roomId) {
  auto org = organizations.find(orgId);
  if (org == organizations.end()) return nullptr;
  auto it = org->second.rooms.find(roomId);
  return it == org->second.rooms.end() ? nullptr : &it->second;
}

// Works like room(). Timer callbacks call it again with ids instead of keeping a pointer.
StandInAgenticRun* StandInAgenticData::run(const QString& orgId, const QString& runId) {
  auto org = organizations.find(orgId);
  if (org == organizations.end()) return nullptr;
  auto it = org->second.runs.find(runId);
  return it == org->second.runs.end() ? nullptr : &it->second;
}

// Lists the id in kDefaultModel, which new rooms rely on for their display name. seedTeamRoom()
// reads the first profile of the first agent, so their order matters.
StandInJson StandInAgenticData::defaultCatalog() {
  return StandInJson::parse(R"json({"executionAgents":[
    {"id":"zedere",
     "profiles":[
       {"id":"zedere-default-v1","isDefault":true,"logicalModels":[
         {"id":"anthropic/claude-sonnet-4-5","displayName":"Claude Sonnet 4.5","modelType":"chat"},
         {"id":"vorlix-auto-free","displayName":"Auto (Free)","modelType":"chat"},
         {"id":"gpt-4o-mini","displayName":"GPT-4o mini"}]}],
     "creationProfiles":[]}]})json");
}

// The agent's participant id here is the one addTurn() gives to a new run; the two must stay the
// same.
StandInJson StandInAgenticData::defaultRoster() {
  return StandInJson::parse(R"([
    {"kind":"user","participantId":"participant-user","displayName":"You"},
    {"kind":"agent","participantId":"participant-zedere","isDefaultAgent":true,"displayName":"Zedere",
     "agent":{"agentId":"agent-zedere","availabilityScope":"platform",
              "binding":{"executionAgent":{"id":"zedere"},"profile":{"versionId":"zedere-default-v1"}},
              "readiness":{"status":"ready"}}}])");
}

StandInAgenticRoom& StandInAgenticData::addRoom(StandInPlatformState& state, const QString& orgId, const QString& title,
                                                const QString& logicalModelId) {
  StandInAgenticOrganization& org = organization(orgId);
  // Rooms, messages and runs draw from one counter. At 5 the room is "room-5" with "thread-5", and
  // a following turn gives "message-6" and "run-6".
  const int n = nextId++;
  StandInAgenticRoom room;
  room.roomId = QStringLiteral("room-%1").arg(n);
  room.threadId = QStringLiteral("thread-%1").arg(n);
  room.title = title;
  room.roster = defaultRoster();
  const QString model = logicalModelId.isEmpty() ? QString::fromLatin1(kDefaultModel) : logicalModelId;
  // The model starts unsealed at revision 1, so the first change through putSessionModel() must
  // expect 1.
  room.sessionModel = StandInSessionModel{model, modelDisplayName(catalogOf(org), model), false, 1};
  const QString id = room.roomId;
  StandInAgenticRoom& stored = org.rooms[id] = std::move(room);
  // The chat data keeps its own summary of each room. addTurn() later finds this entry by room id
  // to update its title and time.
  state.feature<StandInChatData>().organization(orgId).rooms.push_back(
      StandInChatRoom{stored.roomId, stored.threadId, stored.title, state.now()});
  return stored;
}

// Adds a user message and one run that answers it. The run's events are planned in full here and
// then either played by timers or, with `finished`, published before the call returns.
StandInAgenticRun& StandInAgenticData::addTurn(StandInPlatformState& state, const QString& orgId, const QString& roomId,
                                               const QString& content, bool finished, const QString& reply) {
  StandInAgenticOrganization& org = organization(orgId);
  // at() throws for an unknown room, so callers must pass the id of an existing one.
  StandInAgenticRoom& room = org.rooms.at(roomId);
  const int n = nextId++;
  // Turns of one thread never share a moment, so their order by time is their order.
  QDateTime now = state.now();
  // A turn at time t has its run at t + 1 ms, so the next turn must come later than that. With the
  // last turn at 100 ms, a clock reading of 100 or 101 becomes 102, while 102 is kept.
  if (room.lastTurnAt.isValid() && now <= room.lastTurnAt.addMSecs(1)) now = room.lastTurnAt.addMSecs(2);
  room.lastTurnAt = now;
  StandInAgenticTurn turn;
  turn.messageId = QStringLiteral("message-%1").arg(n);
  turn.content = content;
  turn.createdAt = now;
  StandInAgenticRun run;
  run.runId = QStringLiteral("run-%1").arg(n);
  run.roomId = roomId;
  run.threadId = room.threadId;
  run.participantId = QStringLiteral("participant-zedere");
  run.createdAt = now.addMSecs(1);
  turn.runIds.push_back(run.runId);

  // The run's story: queued, claimed, a web search, the reply word by word, done.
  using Planned = StandInAgenticRun::Planned;
  // The number is the pause in milliseconds after the previous event, not a time since the start.
  run.plan.push_back(Planned{0, QStringLiteral("accepted"), {{"status", "queued"}}});
  run.plan.push_back(Planned{timing.claimMs, QStringLiteral("claimed"), {{"status", "running"}, {"activity", "warming"}}});
  run.plan.push_back(Planned{0, QStringLiteral("progress"),
                             {{"activity", "tool_use"}, {"progress", {{"phase", "started"}, {"operation", "web_search"}}}}});
  const QStringList words = wordsOf(reply.isEmpty() ? defaultReply(content) : reply);
  // If the maximum is set below the minimum, the spread is 0 and the pauses all have the minimum
  // length.
  const int spread = std::max(0, timing.wordMaxMs - timing.wordMinMs);
  for (int i = 0; i < words.size(); ++i) {
    // Varies the pauses without randomness, so runs repeat exactly. With limits of 20 and 60 ms
    // the spread is 40, and words 1, 2 and 3 wait 37, 54 and 30 ms.
    const int pause = timing.wordMinMs + (spread ? (i * 17) % (spread + 1) : 0);
    // The space goes with the word before it, so joining the deltas gives the reply without a
    // trailing space.
    const QString delta = i + 1 < words.size() ? words[i] + QLatin1Char(' ') : words[i];
    // The first word waits for the length of the web search instead of a word pause.
    run.plan.push_back(Planned{i == 0 ? timing.progressMs : pause, QStringLiteral("output_delta"), {{"delta", str(delta)}}});
  }
  run.plan.push_back(Planned{timing.wordMinMs, QStringLiteral("completed"), {{"status", "completed"}, {"activity", nullptr}}});

  room.turns.push_back(turn);
  // This list feeds getMessages(). The agent's answer isn't added here but by publish(), once the
  // run completes.
  room.messages.push_back({{"id", str(turn.messageId)},
                           {"role", "user"},
                           {"content", str(content)},
                           {"created_at", iso(now)},
                           {"metadata", {{"agenticChat", true}}}});
  if (room.sessionModel) room.sessionModel->sealed = true;  // the first run fixes the model
  ++room.version;
  // A room still called "New chat" takes the first 40 characters of the message as its title.
  // Titles given explicitly are kept.
  if (room.title == QLatin1String("New chat") && !content.trimmed().isEmpty()) room.title = content.trimmed().left(40);
  for (StandInChatRoom& summary : state.feature<StandInChatData>().organization(orgId).rooms) {
    if (summary.roomId != roomId) continue;
    summary.displayTitle = room.title;
    summary.updatedAt = now;
  }

  // Copied first, because the run is moved into the map and must not be read afterwards.
  const QString runId = run.runId;
  StandInAgenticRun& stored = org.runs[runId] = std::move(run);
  // Finished turns need no event loop, which lets the seed functions leave completed runs behind.
  // Each call publishes and removes one planned event, so the loop ends.
  if (finished) {
    while (!stored.plan.empty()) publishNext(orgId, runId);
  } else {
    schedule(orgId, runId);
  }
  return stored;
}

// Adds one turn with a run per listed participant and gives the runs no plan, so they stay queued
// or running until something cancels them. Unlike addTurn(), it leaves the session model's seal,
// the room title and the chat summary as they are.
std::vector<QString> StandInAgenticData::addHeldTurn(StandInPlatformState& state, const QString& orgId,
                                                     const QString& roomId, const QString& content,
                                                     const std::vector<std::pair<QString, QString>>& participantsAndStatuses) {
  StandInAgenticOrganization& org = organization(orgId);
  StandInAgenticRoom& room = org.rooms.at(roomId);
  QDateTime now = state.now();
  if (room.lastTurnAt.isValid() && now <= room.lastTurnAt.addMSecs(1)) now = room.lastTurnAt.addMSecs(2);
  room.lastTurnAt = now;
  StandInAgenticTurn turn;
  turn.messageId = QStringLiteral("message-%1").arg(nextId++);
  turn.content = content;
  turn.createdAt = now;
  std::vector<QString> ids;
  for (const auto& [participant, status] : participantsAndStatuses) {
    StandInAgenticRun run;
    // Each run takes a number of its own: a turn with two participants may give "message-5",
    // "run-6" and "run-7".
    run.runId = QStringLiteral("run-%1").arg(nextId++);
    run.roomId = roomId;
    run.threadId = room.threadId;
    run.participantId = participant;
    run.createdAt = now.addMSecs(1);
    const QString id = run.runId;
    StandInAgenticRun& stored = org.runs[id] = std::move(run);
    publish(stored, QStringLiteral("accepted"), {{"status", "queued"}});
    // Any status other than "running" leaves the run queued.
    if (status == QLatin1String("running")) {
      publish(stored, QStringLiteral("claimed"), {{"status", "running"}, {"activity", "warming"}});
    }
    turn.runIds.push_back(id);
    ids.push_back(id);
  }
  room.turns.push_back(turn);
  room.messages.push_back({{"id", str(turn.messageId)},
                           {"role", "user"},
                           {"content", str(content)},
                           {"created_at", iso(now)},
                           {"metadata", {{"agenticChat", true}}}});
  ++room.version;
  return ids;
}

void StandInAgenticData::releaseMemberChanges() {
  // The list is taken out before sending, so a reply held while this loop runs goes into the fresh
  // list and waits for the next release.
  std::vector<HeldReply> held = std::move(heldMemberChanges);
  heldMemberChanges.clear();
  for (HeldReply& reply : held) {
    reply.channel->sendChunk(QByteArray::fromStdString(reply.body.dump()));
    reply.channel->finish();
  }
}

// Carries out a cancellation in the way the run is set up for and returns the body to answer. An
// unknown or ended run is reported as it is and left alone.
StandInJson StandInAgenticData::answerCancel(const QString& orgId, const QString& runId) {
  StandInAgenticRun* r = run(orgId, runId);
  if (!r) return {{"runId", str(runId)}, {"status", "not_found"}};
  if (r->isTerminal()) return {{"runId", str(runId)}, {"status", str(r->status)}};
  switch (r->cancelCourse) {
    // The answer says "cancel_requested", but the run keeps its status until the timer fires. Its
    // log then goes straight to "canceled" with no event for the request.
    case StandInCancelCourse::soon:
      // The run stops a moment after the answer, as a real agent does.
      QTimer::singleShot(0, timers.get(), [this, orgId, runId] { cancel(orgId, runId); });
      break;
    case StandInCancelCourse::atOnce:
      cancel(orgId, runId);
      return {{"runId", str(runId)}, {"status", "canceled"}};
    case StandInCancelCourse::onNextTurnsLoad:
    case StandInCancelCourse::held:
      // A second request while one is waiting publishes no further event. With onNextTurnsLoad,
      // getTurns() finishes the cancellation; with held, it has to be done by a direct call of
      // cancel().
      if (r->status != QLatin1String("cancel_requested")) {
        publish(*r, QStringLiteral("cancel_requested"), {{"status", "cancel_requested"}});
      }
      break;
    // The run goes on, and the answer carries its unchanged status.
    case StandInCancelCourse::refused:
      return {{"runId", str(runId)}, {"status", str(r->status)}};
  }
  return {{"runId", str(runId)}, {"status", "cancel_requested"}};
}

void StandInAgenticData::releaseCancelReplies() {
  std::vector<HeldCancel> held = std::move(heldCancels);
  heldCancels.clear();
  for (HeldCancel& reply : held) {
    // The cancellation takes effect here, so a run that ended while the reply was held is reported
    // with its final status.
    reply.channel->sendChunk(QByteArray::fromStdString(answerCancel(reply.orgId, reply.runId).dump()));
    reply.channel->finish();
  }
}

// Arms one timer for the next planned event. The callback publishes that event and arms the timer
// for the one after, and the chain stops when the plan is empty.
void StandInAgenticData::schedule(const QString& orgId, const QString& runId) {
  StandInAgenticRun* r = run(orgId, runId);
  if (!r || r->plan.empty()) return;
  // The callback compares this number with the run's current one. cancel() raises it, so a timer
  // armed before a cancellation does nothing.
  const int epoch = r->planEpoch;
  QTimer::singleShot(std::max(0, r->plan.front().delayMs), timers.get(), [this, orgId, runId, epoch] {
    StandInAgenticRun* current = run(orgId, runId);
    if (!current || current->planEpoch != epoch || current->plan.empty()) return;
    publishNext(orgId, runId);
    schedule(orgId, runId);
  });
}

void StandInAgenticData::publishNext(const QString& orgId, const QString& runId) {
  StandInAgenticRun* r = run(orgId, runId);
  if (!r || r->plan.empty()) return;
  // Copied, because pop_front() destroys the element the payload lives in.
  StandInAgenticRun::Planned next = r->plan.front();
  r->plan.pop_front();
  publish(*r, next.type, next.payload);
}

// The one place where a run's log grows. It updates the run from the payload, numbers the event,
// mirrors a finished reply into the messages and passes the event to the followers, in that order,
// so the run's state is current when they receive it.
void StandInAgenticData::publish(StandInAgenticRun& run, const QString& type, StandInJson payload) {
  if (const StandInJson* status = field(payload, "status"); status && status->is_string()) run.status = qstr(*status);
  // A null activity is stored as null and clears the previous one; a payload without the key
  // leaves it unchanged.
  if (const StandInJson* activity = field(payload, "activity")) run.activity = *activity;
  // For an ending event the type decides the status, whatever the payload says, and "safeError" is
  // reset unless the payload brings one.
  if (isTerminalStatus(type)) {
    run.status = type;
    run.safeError = payload.contains("safeError") ? payload["safeError"] : StandInJson(nullptr);
  }
  // Counted from the log before the append, so the first event is 1. runEvents() relies on numbers
  // without holes.
  const StandInJson event = {{"sequence", static_cast<int>(run.log.size()) + 1}, {"type", str(type)}, {"payload", payload}};
  run.log.push_back(event);
  // The agent's reply is mirrored into the thread's messages when it ends.
  if (type == QLatin1String("completed")) {
    QString text;
    // The text is put together from the logged deltas. A failed or canceled run gets no assistant
    // message, even if part of its reply was streamed.
    for (const StandInJson& e : run.log) {
      if (e["type"] == "output_delta") text += qstr(e["payload"].value("delta", StandInJson()));
    }
    // A run doesn't store its organisation, so the one that holds both its room and the run is
    // searched for. The message carries the run's creation time, 1 ms after the user's message,
    // not the time it ended.
    for (auto& [orgId, org] : organizations) {
      auto room = org.rooms.find(run.roomId);
      if (room == org.rooms.end() || !org.runs.count(run.runId)) continue;
      room->second.messages.push_back({{"id", str(run.runId)},
                                       {"role", "assistant"},
                                       {"content", str(text)},
                                       {"created_at", iso(run.createdAt)},
                                       {"metadata", {{"agenticChat", true}}}});
    }
  }
  std::vector<StandInAgenticRun::Follower> kept;
  for (StandInAgenticRun::Follower& follower : run.followers) {
    // Followers that have closed or dropped are left out of the new list.
    if (!deliver(follower, event)) continue;
    if (run.isTerminal()) {
      // After an ending event the stream is closed, so no follower remains on an ended run.
      follower.channel->finish();
      continue;
    }
    kept.push_back(follower);
  }
  run.followers = std::move(kept);
}

void StandInAgenticData::cancel(const QString& orgId, const QString& runId) {
  StandInAgenticRun* r = run(orgId, runId);
  // Makes a late or repeated cancellation harmless, such as a timer from answerCancel() that fires
  // after the run has completed.
  if (!r || r->isTerminal()) return;
  // Emptying the plan and raising the epoch stops the pending timer; without this, words could
  // follow the "canceled" event.
  r->plan.clear();
  ++r->planEpoch;
  publish(*r, QStringLiteral("canceled"), {{"status", "canceled"}, {"activity", nullptr}});
}

// --- registration -------------------------------------------------------------------------------

void registerAgenticRoutes(StandInServer& server, StandInPlatformState& state) {
  // Handlers capture the state by pointer, so it must live as long as the routes. The names in
  // braces below must match those the handlers pass to pathParameter().
  StandInPlatformState* s = &state;
  const auto bind = [s](StandInReply (*handler)(StandInPlatformState&, const StandInRequest&)) {
    return [s, handler](const StandInRequest& r) { return handler(*s, r); };
  };
  server.route("POST", QStringLiteral("/api/chat/rooms/default"), bind(createDefaultRoom));
  server.route("GET", QStringLiteral("/api/chat/rooms/{room}"), bind(getRoom));
  server.route("GET", QStringLiteral("/api/chat/agent-activation-catalog"), bind(catalog));
  server.route("PUT", QStringLiteral("/api/chat/rooms/{room}/session-model"), bind(putSessionModel));
  server.route("POST", QStringLiteral("/api/chat/rooms/{room}/threads/{thread}/turns"), bind(postTurn));
  server.route("GET", QStringLiteral("/api/chat/rooms/{room}/threads/{thread}/turns"), bind(getTurns));
  server.route("GET", QStringLiteral("/api/chat/groups/{room}/threads/{thread}/messages"), bind(getMessages));
  server.route("GET", QStringLiteral("/api/chat/runs/{run}/events"), bind(runEvents));
  server.route("POST", QStringLiteral("/api/chat/runs/{run}/cancel"), bind(cancelRun));
  server.route("GET", QStringLiteral("/api/chat/runs/{run}/artifacts"), bind(runArtifacts));
  server.route("GET", QStringLiteral("/api/chat/rooms/{room}/workspace/artifacts/{artifact}/versions/{version}/content"),
               bind(artifactContent));
  server.route("GET", QStringLiteral("/api/chat/rooms/{room}/members"), bind(getMembers));
  server.route("PATCH", QStringLiteral("/api/chat/rooms/{room}/members/{participant}"), bind(patchMember));
}

// Creates a team organisation owned by the account, with an active plan, agentic chat switched on
// and one room whose run is already complete. Returns the organisation's id.
QString seedAgentLab(StandInPlatformState& state, const QString& accountId) {
  StandInOrganization& lab = state.addOrganization(QStringLiteral("Agent Lab"), QStringLiteral("team"),
                                                   QStringLiteral("agent-lab"));
  const QString orgId = lab.id;
  state.addMembership(accountId, orgId, QStringLiteral("owner"));
  StandInPlan plan;
  plan.orgId = orgId;
  plan.planKey = QStringLiteral("team");
  plan.marketingName = QStringLiteral("Team");
  plan.menus = StandInPlan::allMenus(true);
  plan.hasActiveSubscription = true;
  state.setPlan(plan);
  state.feature<StandInChatData>().organization(orgId).agenticEnabled = true;

  StandInAgenticData& agentic = state.feature<StandInAgenticData>();
  StandInAgenticRoom& room = agentic.addRoom(state, orgId, QStringLiteral("Launch research"));
  // `finished` is true, so the reply is in the room's messages as soon as this returns.
  agentic.addTurn(state, orgId, room.roomId, QStringLiteral("Find three facts about the first moon landing"), true,
                  QStringLiteral("Apollo 11 landed on 20 July 1969. Neil Armstrong and Buzz Aldrin walked on the "
                                 "surface for about two and a half hours. Michael Collins stayed in lunar orbit."));
  return orgId;
}

// Builds a room with three agents in different states and a turn with two unfinished runs.
// addRoom() supplies a default roster, which is replaced here.
StandInAgenticRoom& seedTeamRoom(StandInPlatformState& state, const QString& orgId) {
  StandInAgenticData& agentic = state.feature<StandInAgenticData>();
  StandInAgenticRoom& room = agentic.addRoom(state, orgId, QStringLiteral("Design review"));
  room.shape = QStringLiteral("team");
  // The three agents differ on purpose for the model picker: the researcher has a model that
  // defaultCatalog() doesn't list, the writer is unavailable but has a listed one, and the
  // reviewer has a fixed binding and no member model.
  room.roster = StandInJson::parse(R"([
    {"kind":"user","participantId":"participant-user","displayName":"You"},
    {"kind":"agent","participantId":"participant-researcher","isDefaultAgent":true,"displayName":"Researcher",
     "memberModel":{"logicalModelId":"gpt-4-turbo","displayName":"GPT-4 Turbo"},
     "agent":{"agentId":"agent-researcher","availabilityScope":"platform",
              "binding":{"executionAgent":{"id":"zedere"},"profile":{"versionId":"zedere-default-v1"},
                         "modelPolicy":{"kind":"member_choice"}},
              "readiness":{"status":"ready"}}},
    {"kind":"agent","participantId":"participant-writer","displayName":"Writer",
     "memberModel":{"logicalModelId":"gpt-4o-mini","displayName":"GPT-4o mini"},
     "agent":{"agentId":"agent-writer","availabilityScope":"platform",
              "binding":{"executionAgent":{"id":"zedere"},"profile":{"versionId":"zedere-default-v1"},
                         "modelPolicy":{"kind":"member_choice"}},
              "readiness":{"status":"unavailable"}}},
    {"kind":"agent","participantId":"participant-reviewer","displayName":"Reviewer","memberModel":null,
     "agent":{"agentId":"agent-reviewer","availabilityScope":"platform",
              "binding":{"executionAgent":{"id":"zedere"},"profile":{"versionId":"zedere-default-v1"},
                         "modelPolicy":{"kind":"fixed_binding",
                                        "model":{"logicalModelId":"anthropic/claude-sonnet-4-5",
                                                 "displayName":"Claude Sonnet 4.5"}}},
              "readiness":{"status":"ready"}}}])");
  StandInJson offered = StandInJson::array();
  // Kept in a named variable because the loop below walks a reference into it; a temporary could
  // be destroyed before the loop starts.
  const StandInJson catalog = StandInAgenticData::defaultCatalog();
  for (const StandInJson& model : catalog["executionAgents"][0]["profiles"][0]["logicalModels"]) {
    offered.push_back({{"id", model["id"]}, {"displayName", model["displayName"]}});
  }
  room.modelOptions = {{"participant-researcher", offered}, {"participant-writer", offered}, {"participant-reviewer", offered}};
  const QString roomId = room.roomId;
  const std::vector<QString> runs =
      agentic.addHeldTurn(state, orgId, roomId, QStringLiteral("Research the market and draft the launch announcement"),
                          {{QStringLiteral("participant-researcher"), QStringLiteral("running")},
                           {QStringLiteral("participant-writer"), QStringLiteral("queued")}});
  // Cancelling one of these runs leaves it at "cancel_requested" until the turns are loaded again.
  // The ids were just created, so run() finds them.
  for (const QString& runId : runs) agentic.run(orgId, runId)->cancelCourse = StandInCancelCourse::onNextTurnsLoad;
  return *agentic.room(orgId, roomId);
}

// --- run media -------------------------------------------------------------------------------

void StandInAgenticData::addArtifactContent(const QString& artifactId, const QString& versionId, QByteArray bytes,
                                            QByteArray contentType) {
  StandInByteResource resource;
  resource.data = std::move(bytes);
  resource.contentType = std::move(contentType);
  // The etag depends on the version id alone. Storing other bytes under the same artifact and
  // version replaces the content but keeps the etag, so changed content should get a new version
  // id.
  resource.etag = QByteArray("v-") + versionId.toUtf8();
  artifactContent[artifactId + QLatin1Char('/') + versionId] = std::move(resource);
}

StandInJson StandInAgenticData::deliverable(const QString& deliverableId, const QString& name, const QString& mediaType,
                                            const QString& status, const QString& artifactId,
                                            const QString& versionId) {
  // Readiness decides three things together: "ready" gives "verified" and a download, while other
  // statuses give "pending" and none. An empty media type becomes null, and empty ids are left
  // out.
  const bool ready = status == QLatin1String("ready");
  StandInJson d = {{"deliverableId", str(deliverableId)},
                   {"name", str(name)},
                   {"mediaType", mediaType.isEmpty() ? StandInJson(nullptr) : StandInJson(str(mediaType))},
                   {"status", str(status)},
                   {"verification", ready ? "verified" : "pending"},
                   {"downloadAvailable", ready}};
  if (!artifactId.isEmpty()) d["artifactId"] = str(artifactId);
  if (!versionId.isEmpty()) d["versionId"] = str(versionId);
  return d;
}

QByteArray standInWebmClip() {
  // Resources linked in from a static library have to be initialised explicitly before their paths
  // can be opened. The helper sits outside the namespace because Q_INIT_RESOURCE can't be used
  // inside one.
  initRunMediaResources();
  QFile file(QStringLiteral(":/standin/demo_clip.webm"));
  // An unreadable resource gives an empty array, not an error.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

namespace {

// Drawn pixel by pixel: the stand-in program has no GUI application, so no painter with fonts.
QByteArray posterPng() {
  QImage image(480, 320, QImage::Format_RGB32);
  image.fill(QColor(0x10, 0x18, 0x30));
  const auto disc = [&image](int cx, int cy, int r, QRgb colour) {
    // The bounds are clipped to the image, so a disc reaching over the edge sets no pixel outside
    // it. For the large disc, centre (330, 130) and radius 80, x runs from 250 to 410 and y from
    // 50 to 210.
    for (int y = std::max(0, cy - r); y <= std::min(image.height() - 1, cy + r); ++y) {
      for (int x = std::max(0, cx - r); x <= std::min(image.width() - 1, cx + r); ++x) {
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) image.setPixel(x, y, colour);
      }
    }
  };
  disc(330, 130, 80, qRgb(0xF2, 0xE8, 0xC9));
  disc(305, 110, 14, qRgb(0xD8, 0xCC, 0xA8));
  disc(350, 165, 10, qRgb(0xD8, 0xCC, 0xA8));
  // Fills the bottom 60 rows as the ground, from edge to edge.
  for (int y = 260; y < 320; ++y) {
    for (int x = 0; x < 480; ++x) image.setPixel(x, y, qRgb(0x80, 0x80, 0x88));
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  // QImage::save() needs a device that is open for writing; the buffer writes straight into
  // `bytes`.
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// A single page of 200 by 100 points with nothing drawn on it.
QByteArray briefPdf() {
  return QByteArrayLiteral(
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
      "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n");
}

}  // namespace

// Builds a room whose completed run offers an image, a video and a document, and stores the bytes
// behind them so that their downloads work.
StandInAgenticRoom& seedRunMediaRoom(StandInPlatformState& state, const QString& orgId) {
  StandInAgenticData& agentic = state.feature<StandInAgenticData>();
  StandInAgenticRoom& room = agentic.addRoom(state, orgId, QStringLiteral("Moon poster"));
  const QString roomId = room.roomId;
  StandInAgenticRun& run = agentic.addTurn(
      state, orgId, roomId, QStringLiteral("Make a poster and a short clip about the moon landing"), true,
      QStringLiteral("Here are a poster and a short clip about the first moon landing, and a brief about them."));
  // Set directly on the run with no script, so repeated requests for the artifacts get the same
  // three entries.
  run.deliverables = StandInJson::array({
      StandInAgenticData::deliverable(QStringLiteral("deliverable-poster"), QStringLiteral("Moon poster"),
                                      QStringLiteral("image/png"), QStringLiteral("ready"),
                                      QStringLiteral("artifact-poster"), QStringLiteral("version-1")),
      StandInAgenticData::deliverable(QStringLiteral("deliverable-clip"), QStringLiteral("Moon clip"),
                                      QStringLiteral("video/webm"), QStringLiteral("ready"),
                                      QStringLiteral("artifact-clip"), QStringLiteral("version-1")),
      StandInAgenticData::deliverable(QStringLiteral("deliverable-brief"), QStringLiteral("Poster brief"),
                                      QStringLiteral("application/pdf"), QStringLiteral("ready"),
                                      QStringLiteral("artifact-brief"), QStringLiteral("version-1")),
  });
  // The artifact and version ids must equal those in the deliverables above, since a client builds
  // the content path from them.
  agentic.addArtifactContent(QStringLiteral("artifact-poster"), QStringLiteral("version-1"), posterPng(), "image/png");
  agentic.addArtifactContent(QStringLiteral("artifact-clip"), QStringLiteral("version-1"), standInWebmClip(), "video/webm");
  agentic.addArtifactContent(QStringLiteral("artifact-brief"), QStringLiteral("version-1"), briefPdf(), "application/pdf");
  return *agentic.room(orgId, roomId);
}

}  // namespace vorlix::test
