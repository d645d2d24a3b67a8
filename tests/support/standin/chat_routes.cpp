/*
 * Answers the chat endpoints of the test server from in-memory data kept per organisation, so that
 * a client can list sessions, read histories, stream replies and leave feedback. A handler first
 * resolves the caller to an organisation, returns the refusal if there is one, and then reads or
 * changes that organisation's entry in StandInChatData. Some handlers also stop with a 402 when
 * the organisation has a billing code. A chat request stores its question and reply before the
 * stream starts, then turns the reply's words into timed events. A test may have the tail of a
 * stream held back, in which case it goes out only when releaseHeldReplies() is called. Reply
 * text, message ids and pauses come from the prompt, counters and a seed, so the same sequence of
 * requests can be replayed.
 */
#include "tests/support/standin/chat_routes.h"
#include "tests/support/standin/tovaro_authoring_routes.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <random>

namespace vorlix::test {

namespace {

// Converts to UTC before formatting, so the text ends in "Z" and has milliseconds, for example
// "2026-01-15T08:00:00.000Z", whatever zone the stored time is in.
std::string iso(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs).toStdString(); }

using ChatCaller = StandInOrgCaller;

}  // namespace

// Exactly one of the two members is filled on return: orgId on success, refusal otherwise. Callers
// must test refusal first, because orgId is empty when it is set.
StandInOrgCaller callerOrganization(StandInPlatformState& state, const StandInRequest& request) {
  StandInOrgCaller caller;
  StandInCaller auth = authenticateCaller(state, request);
  if (!auth) {
    caller.refusal = *auth.refusal;
    return caller;
  }
  // Trimming makes a header of blanks count as absent, which selects the personal organisation.
  const QString requested = QString::fromUtf8(request.header("x-org-id")).trimmed();
  if (!requested.isEmpty()) {
    // A named organisation the caller is not in is refused rather than replaced by the personal
    // one, so a client with a wrong id gets an error and not another organisation's data.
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
  // Reached when no organisation was named and the account has no personal one either.
  caller.refusal = StandInReply::error(403, QStringLiteral("org_required"), QStringLiteral("No organization"));
  return caller;
}

namespace {

ChatCaller chatCaller(StandInPlatformState& state, const StandInRequest& request) {
  return callerOrganization(state, request);
}

// Callers check that billingCode is not empty before they come here, since it becomes the error
// code of the 402 reply.
StandInReply billingRefusal(const StandInChatOrganization& org) {
  return StandInReply::error(402, org.billingCode, QStringLiteral("An active plan is required"));
}

StandInReply sessions(StandInPlatformState& state, const StandInRequest& request) {
  const ChatCaller caller = chatCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  // organization() creates the entry on first use, so an organisation that was never seeded
  // answers with the defaults: no billing code and an empty list.
  const StandInChatOrganization& org = state.feature<StandInChatData>().organization(caller.orgId);
  if (!org.billingCode.isEmpty()) return billingRefusal(org);
  // Sorts a copy, so reading the list does not disturb the stored order. The stable sort keeps
  // that stored order for sessions with equal times.
  std::vector<StandInChatSession> ordered = org.sessions;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const StandInChatSession& a, const StandInChatSession& b) { return a.updatedAt > b.updatedAt; });
  StandInJson list = StandInJson::array();
  for (const StandInChatSession& s : ordered) {
    // The title is sent in every entry, as null when empty, while an empty preview or first
    // message leaves its key out altogether.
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
  // Only an unset list falls back to the defaults. A list set to an empty array is sent as it is,
  // which lets a test show an organisation without models.
  return StandInReply::json({{"models", org.models ? *org.models : StandInChatData::defaultModels()}});
}

StandInReply agenticAccess(StandInPlatformState& state, const StandInRequest& request) {
  const ChatCaller caller = chatCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  // There is no billing check here, nor in the rooms and workspace handlers: they keep answering
  // while the sessions and models endpoints reply 402.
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

// --- legacy conversations -----------------------------------------------------------------------

const std::string* textMember(const StandInJson& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  // The pointer refers to the string inside the object, so it holds only while that member is
  // neither changed nor removed. Null means absent or not a string, which lets a caller tell that
  // from an empty string.
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Absent, not a string and empty all give an empty result here. Use textMember where the
// difference matters, as feedback() does for "session_id" and "details".
QString textOf(const StandInJson& object, const char* key) {
  const std::string* text = textMember(object, key);
  return text ? QString::fromStdString(*text) : QString();
}

StandInReply badRequest(const QString& message) {
  return StandInReply::error(400, QStringLiteral("invalid_request"), message);
}

// Stored media paths become absolute URLs of this server, so any client can load them.
QString withAbsoluteImages(QString text, const QString& origin) {
  // The pattern includes the "](" of a markdown link or image, so a bare "/images/" in running
  // text and a URL that is already absolute stay as they are. The text is a by-value copy, so the
  // stored message keeps its relative path.
  text.replace(QStringLiteral("](/images/"), QStringLiteral("](") + origin + QStringLiteral("/images/"));
  return text;
}

QString originOf(const StandInRequest& request) {
  // Built from the Host header, so the links lead back to the host and port under which this
  // client reached the server.
  return QStringLiteral("http://") + QString::fromUtf8(request.header("host"));
}

StandInJson messageJson(const StandInChatMessage& message, const QString& origin) {
  StandInJson json = {
      {"id", message.id.toStdString()},
      {"role", message.role.toStdString()},
      {"content", withAbsoluteImages(message.content, origin).toStdString()},
      {"created_at", iso(message.createdAt)},
  };
  if (!message.metadata.is_null()) json["metadata"] = message.metadata;
  if (!message.contentParts.is_null()) {
    // The parts are rewritten in a copy. The stored ones must stay relative, because the origin is
    // worked out anew for each request.
    StandInJson parts = message.contentParts;
    if (parts.is_array()) {
      for (StandInJson& part : parts) {
        if (const std::string* url = textMember(part, "url"); url && url->rfind("/", 0) == 0) {
          // The full URL is a finished new string before the assignment replaces the one that the
          // pointer refers to.
          part["url"] = (origin + QString::fromStdString(*url)).toStdString();
        }
      }
    }
    json["content_parts"] = parts;
  }
  return json;
}

StandInReply chatHistory(StandInPlatformState& state, const StandInRequest& request) {
  const ChatCaller caller = chatCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInChatOrganization& org = state.feature<StandInChatData>().organization(caller.orgId);
  if (!org.billingCode.isEmpty()) return billingRefusal(org);
  const QString sessionId = request.queryValue(QStringLiteral("session_id"));
  if (sessionId.isEmpty()) return badRequest(QStringLiteral("session_id is required"));
  StandInJson list = StandInJson::array();
  // find() is used rather than operator[], so that asking for an unknown session does not leave an
  // empty history behind. Such a session gets an empty list, not an error.
  const auto found = org.messages.find(sessionId);
  if (found != org.messages.end()) {
    for (const StandInChatMessage& message : found->second) list.push_back(messageJson(message, originOf(request)));
  }
  return StandInReply::json({{"session_id", sessionId.toStdString()}, {"messages", list}});
}

// Runs of white space are collapsed first. Up to 40 characters are kept whole; a longer text is
// cut to 39 plus an ellipsis, so a 41-character prompt also gives a title of at most 40. The trim
// drops a space left at the cut.
QString titleFrom(const QString& content) {
  const QString simple = content.simplified();
  if (simple.isEmpty()) return QStringLiteral("New chat");
  return simple.size() <= 40 ? simple : simple.left(39).trimmed() + QChar(0x2026);
}

// An existing session is returned untouched, so its title stays the one it was made with and its
// time is not moved; assistantChat updates the time itself. The reference points into the sessions
// vector and must not be used after another session has been added.
StandInChatSession& ensureSession(StandInChatData& data, const QString& orgId, const QString& sessionId,
                                  const QString& content, const QDateTime& now) {
  if (StandInChatSession* existing = data.findSession(orgId, sessionId)) return *existing;
  return data.addSession(orgId, {sessionId, titleFrom(content), now, content.simplified().left(120), QString()});
}

// The reply's words, each with the white space after it, so that they join to the text.
std::vector<QString> wordsOf(const QString& text) {
  // Trailing white space is taken greedily, so only the first word can have any in front of it:
  // "Hi  there\n" gives "Hi  " and "there\n". Text without any visible character gives no words.
  static const QRegularExpression word(QStringLiteral("\\s*\\S+\\s*"));
  std::vector<QString> out;
  auto it = word.globalMatch(text);
  while (it.hasNext()) out.push_back(it.next().captured(0));
  return out;
}

StandInReply assistantChat(StandInPlatformState& state, const StandInRequest& request) {
  // The short-drama assistant's requests ("execution_mode" "fast") have their own replies.
  if (request.json.is_object() && request.json.value("execution_mode", StandInJson()) == "fast") {
    // Handed over before the organisation and billing checks below, which therefore do not run for
    // these requests.
    return tovaroAssistantChat(state, request);
  }
  const ChatCaller caller = chatCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInChatData& data = state.feature<StandInChatData>();
  StandInChatOrganization& org = data.organization(caller.orgId);
  if (!org.billingCode.isEmpty()) return billingRefusal(org);
  if (!request.json.is_object()) return badRequest(QStringLiteral("A JSON body is required"));
  const QString sessionId = textOf(request.json, "session_id");
  const QString content = textOf(request.json, "content");
  if (sessionId.isEmpty()) return badRequest(QStringLiteral("session_id is required"));
  const QDateTime now = state.now();

  const auto prepareOnly = request.json.find("prepare_only");
  // Only a real JSON true counts. The type is checked before get<bool>(), which throws for other
  // types; a string "true" goes on to the streaming path.
  if (prepareOnly != request.json.end() && prepareOnly->is_boolean() && prepareOnly->get<bool>()) {
    ensureSession(data, caller.orgId, sessionId, content, now);
    // The number is one more than the tokens handed out so far, so the first is "prepare-1".
    // Preparing stores no message, is not recorded in streamRequests and does not move an existing
    // session up the list.
    const QString token = QStringLiteral("prepare-") + QString::number(data.prepareTokens.size() + 1);
    data.prepareTokens.push_back(token);
    return StandInReply::json({{"session_id", sessionId.toStdString()},
                               {"group_id", ("group-" + sessionId).toStdString()},
                               {"thread_id", ("thread-" + sessionId).toStdString()},
                               {"prepare_token", token.toStdString()}});
  }

  // Recorded only after the checks above, so a refused request does not appear in the list that
  // tests read.
  data.streamRequests.push_back(request.json);
  StandInChatSession& session = ensureSession(data, caller.orgId, sessionId, content, now);
  // A session that already existed still has its old time; this is what brings it to the top of
  // the sorted list.
  session.updatedAt = now;
  // operator[] creates the history on the first message. The reference stays valid while the
  // vector it names grows, unlike a reference to one of its messages.
  std::vector<StandInChatMessage>& history = org.messages[sessionId];

  const QString regenerate = textOf(request.json, "regenerate_message_id");
  const QString model = textOf(request.json, "model").isEmpty() ? QStringLiteral("vorlix-auto-free")
                                                                 : textOf(request.json, "model");
  StandInChatMessage reply;
  // The reply takes its number before the question does, so in a first exchange the reply is
  // "msg-1" and the question "msg-2", though the question is stored first. Go by position, not by
  // id, for the order.
  reply.id = QStringLiteral("msg-") + QString::number(data.nextMessageNumber++);
  reply.role = QStringLiteral("assistant");
  reply.createdAt = now;
  reply.metadata = {{"model", model.toStdString()}};

  // The prompt a regenerated reply answers is the user message before it.
  std::optional<size_t> replaced;
  // Without a regenerate id the loop does not run at all. An id that is not in the history leaves
  // `replaced` unset, and the request is then handled as a new exchange.
  for (size_t i = 0; i < history.size() && !regenerate.isEmpty(); ++i) {
    if (history[i].id == regenerate) replaced = i;
  }
  QString prompt = content;
  if (replaced) {
    // Content sent with the request wins; otherwise the walk goes back to the nearest user message
    // with text. The index is compared before it is decreased, so with the reply at 3 the body
    // sees 2, 1 and 0, and an unsigned index is never used after it wraps.
    for (size_t i = *replaced; prompt.isEmpty() && i-- > 0;) {
      if (history[i].role == QLatin1String("user")) prompt = history[i].content;
    }
  } else {
    StandInChatMessage asked;
    asked.id = QStringLiteral("msg-") + QString::number(data.nextMessageNumber++);
    asked.role = QStringLiteral("user");
    asked.content = content;
    asked.createdAt = now;
    history.push_back(asked);
    // Only a new question changes the preview; a regenerated reply leaves it alone.
    session.preview = content.simplified().left(120);
  }
  reply.content = StandInChatData::replyTo(prompt);
  if (replaced) {
    // Replaced in place, so later messages keep their positions. The new reply has a new id, and
    // regenerating it again must name that id.
    history[*replaced] = reply;
  } else {
    history.push_back(reply);
  }

  const StandInChatReplyTiming timing = data.replyTiming;
  // The counter gives each reply its own pauses while a run stays repeatable: with the default
  // seed the first reply uses 20260115 and the second 20260116.
  std::mt19937 random(timing.seed + static_cast<quint32>(data.replyCount++));
  // The distribution requires its lower bound not to exceed the upper one, so the two settings are
  // ordered here and may be given either way round.
  std::uniform_int_distribution<int> pause(std::min(timing.wordMinMs, timing.wordMaxMs),
                                           std::max(timing.wordMinMs, timing.wordMaxMs));
  std::vector<StandInEvent> events;
  events.push_back(StandInEvent::json({{"session_id", sessionId.toStdString()}}, 0, "heartbeat"));
  bool first = true;
  for (const QString& word : wordsOf(reply.content)) {
    // The first word uses the fixed delay and draws nothing from the generator. With the default
    // timing, ten words and the closing event take 600 ms plus ten pauses of 30 to 60 ms, so 900
    // to 1200 ms.
    const int delay = first ? timing.firstDeltaMs : pause(random);
    first = false;
    events.push_back(StandInEvent::json({{"content", word.toStdString()}}, delay, "delta"));
  }
  // The final event carries the message in the same form as the history endpoint, absolute image
  // URLs included. The history already holds it by now, so a client that reads it in mid-stream
  // gets the whole reply.
  events.push_back(StandInEvent::json({{"session_id", sessionId.toStdString()}, {"message", messageJson(reply, originOf(request))}},
                                      pause(random), "done"));

  // The first two events are the heartbeat and the first delta. The size check keeps the split
  // inside the vector and makes sure that something is left to hold back.
  if (data.holdRepliesAfterFirstDelta && events.size() > 2) {
    auto channel = std::make_shared<StandInStreamChannel>();
    std::vector<StandInEvent> head(events.begin(), events.begin() + 2);
    // The channel is shared: the reply returned below streams from it, and heldReplies keeps it
    // for releaseHeldReplies() to send the remaining deltas and "done".
    data.heldReplies.push_back({channel, std::vector<StandInEvent>(events.begin() + 2, events.end())});
    return StandInReply::events(std::move(head)).withChannel(channel);
  }
  return StandInReply::events(std::move(events));
}

const QStringList& targetTypes() {
  static const QStringList types = {QStringLiteral("chat_message"), QStringLiteral("image_generation"),
                                    QStringLiteral("agentic_run")};
  return types;
}

// A closed list compared exactly, including case; a report with any other reason is refused with a
// 400.
const QStringList& reportReasons() {
  static const QStringList reasons = {QStringLiteral("sexual_content"),        QStringLiteral("hate_or_harassment"),
                                      QStringLiteral("violence_or_dangerous"), QStringLiteral("self_harm"),
                                      QStringLiteral("misinformation_or_scam"), QStringLiteral("privacy_or_personal_data"),
                                      QStringLiteral("other")};
  return reasons;
}

StandInReply feedback(StandInPlatformState& state, const StandInRequest& request) {
  const ChatCaller caller = chatCaller(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInChatOrganization& org = state.feature<StandInChatData>().organization(caller.orgId);
  const StandInJson& body = request.json;
  const QString action = textOf(body, "action");
  const QString targetType = textOf(body, "target_type");
  const QString targetId = textOf(body, "target_id");
  // An empty "session_id" passes, a missing one does not. A body that is not an object also ends
  // here, so the lookups further down work on an object.
  if (!textMember(body, "session_id")) return badRequest(QStringLiteral("session_id is required"));
  if (!targetTypes().contains(targetType)) return badRequest(QStringLiteral("Unknown target_type"));
  if (targetId.isEmpty()) return badRequest(QStringLiteral("target_id is required"));

  // One entry per target, for example "chat_message:msg-2". Ratings and reports write different
  // fields of it, so a later report keeps the rating and the other way round.
  StandInChatFeedback& entry = org.feedback[targetType + QLatin1Char(':') + targetId];
  entry.sessionId = textOf(body, "session_id");
  if (action == QLatin1String("rate")) {
    // Null and absent differ here: null clears the rating, while leaving the key out is an error.
    const auto rating = body.find("rating");
    if (rating == body.end()) return badRequest(QStringLiteral("rating is required (null clears it)"));
    if (rating->is_null()) {
      entry.rating.reset();
    } else if (rating->is_string() && (*rating == "up" || *rating == "down")) {
      entry.rating = QString::fromStdString(rating->get<std::string>());
    } else {
      return badRequest(QStringLiteral("rating must be up, down or null"));
    }
  } else if (action == QLatin1String("report")) {
    const QString reason = textOf(body, "reason");
    if (!reportReasons().contains(reason)) return badRequest(QStringLiteral("Unknown reason"));
    entry.reported = true;
    entry.reason = reason;
    if (const std::string* details = textMember(body, "details")) {
      entry.details = QString::fromStdString(*details);
    } else {
      // The latest report counts as a whole, so one without details removes those of an earlier
      // report.
      entry.details.reset();
    }
  } else {
    return badRequest(QStringLiteral("Unknown action"));
  }
  // Both fields are sent after either action, so the client gets the target's full state and not
  // just the part it changed.
  return StandInReply::json({{"rating", entry.rating ? StandInJson(entry.rating->toStdString()) : StandInJson(nullptr)},
                             {"reported", entry.reported}});
}

}  // namespace

// Fills the history only: the session does not show up in the list until addSession is called for
// it. Ids are not compared, so adding the same message twice stores it twice. The reference holds
// until the next message is added to that session.
StandInChatMessage& StandInChatData::addMessage(const QString& orgId, const QString& sessionId,
                                                StandInChatMessage message) {
  std::vector<StandInChatMessage>& list = organization(orgId).messages[sessionId];
  list.push_back(std::move(message));
  return list.back();
}

// The pointer goes into the sessions vector and may dangle once a session is added. Looking in an
// unknown organisation creates its empty entry.
StandInChatSession* StandInChatData::findSession(const QString& orgId, const QString& sessionId) {
  for (StandInChatSession& session : organization(orgId).sessions) {
    if (session.id == sessionId) return &session;
  }
  return nullptr;
}

void StandInChatData::releaseHeldReplies() {
  std::vector<HeldReply> held = std::move(heldReplies);
  // A moved-from vector is valid but its contents are unspecified, so it is cleared explicitly.
  // With the list emptied before anything is sent, heldReplyCount() is already 0 during the
  // release.
  heldReplies.clear();
  for (HeldReply& reply : held) {
    for (const StandInEvent& event : reply.rest) reply.channel->send(event);
    // The stream may end only after the held events, the last of which is "done".
    reply.channel->finish();
  }
}

QString StandInChatData::replyTo(const QString& prompt) {
  QString topic = prompt.simplified();
  if (topic.isEmpty()) topic = QStringLiteral("your message");
  // The same cut as for titles with a higher limit: 60 characters stay whole, longer text becomes
  // at most 59 plus an ellipsis.
  if (topic.size() > 60) topic = topic.left(59).trimmed() + QChar(0x2026);
  QStringList words;
  for (const QString& w : prompt.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    QString cleaned = w;
    // These characters have a meaning in markdown and could break the emphasis put around each
    // word in the list below. A word made only of them becomes empty and is skipped.
    cleaned.remove(QRegularExpression(QStringLiteral("[`*_\\[\\]()#]")));
    if (!cleaned.isEmpty()) words.append(cleaned);
  }
  while (words.size() < 3) words.append(words.isEmpty() ? QStringLiteral("context") : words.last());
  QString reply;
  reply += QStringLiteral("Here is a short answer about **") + topic + QStringLiteral("**. ");
  reply += QStringLiteral(
      "The stand-in assistant writes it from your words, one at a time, so the reply can be shown "
      "while it grows.\n\n");
  // The three indexes hold because the loop above pads the list by repeating its last word: "Red
  // blue" gives "Red", "blue", "blue", and an empty prompt gives "context" three times.
  reply += QStringLiteral("- Start with *") + words[0] + QStringLiteral("*\n");
  reply += QStringLiteral("- Then look at *") + words[1] + QStringLiteral("*\n");
  reply += QStringLiteral("- Finish with *") + words[2] + QStringLiteral("*\n\n");
  reply += QStringLiteral("```text\n") + topic + QStringLiteral("\n```");
  return reply;
}

// Adds messages only, so the sessions "demo-1" and "demo-2" have to be added separately to be
// listed. Call it once per organisation, as a second call appends the same messages again.
void StandInChatData::seedDemoConversations(const QString& orgId, const QDateTime& now) {
  auto message = [&](const QString& id, const QString& role, const QString& content, qint64 secondsAgo) {
    StandInChatMessage m;
    m.id = id;
    m.role = role;
    m.content = content;
    // Times count back from the `now` passed in, so the conversations always look recent: the
    // first question is 3700 s old and its answer 3600 s, the second pair 25 and 24 hours.
    m.createdAt = now.addSecs(-secondsAgo);
    if (role == QLatin1String("assistant")) m.metadata = {{"model", "vorlix-auto-free"}};
    return m;
  };
  addMessage(orgId, QStringLiteral("demo-1"),
             message(QStringLiteral("demo-1-q"), QStringLiteral("user"),
                     QStringLiteral("Draft three taglines for our product launch."), 3700));
  addMessage(orgId, QStringLiteral("demo-1"),
             message(QStringLiteral("demo-1-a"), QStringLiteral("assistant"),
                     QStringLiteral("Here are three taglines to start from:\n\n"
                                    "1. **Launch faster.** Ship the idea, not the meeting.\n"
                                    "2. *Made for makers.* Everything you need, nothing you don't.\n"
                                    "3. Your next big thing starts here.\n\n"
                                    "For tone, see the [brand voice guide](https://example.com/brand-voice)."),
                     3600));
  addMessage(orgId, QStringLiteral("demo-2"),
             message(QStringLiteral("demo-2-q"), QStringLiteral("user"),
                     QStringLiteral("Sketch a storyboard for a 15 second teaser."), 90000));
  StandInChatMessage storyboard = message(
      QStringLiteral("demo-2-a"), QStringLiteral("assistant"),
      QStringLiteral("A three-shot storyboard:\n\n"
                     "- Shot 1: the empty desk at dawn\n"
                     "- Shot 2: the product lights up\n"
                     "- Shot 3: the logo and the date\n\n"
                     "```json\n{\"shots\": 3, \"length_seconds\": 15}\n```\n\n"
                     "![Generated image](/images/solid/640x360-3b82f6.png)"),
      86400);
  // The path is stored relative here and in the text above; messageJson puts the origin of the
  // requesting client in front of both.
  storyboard.contentParts = StandInJson::array(
      {{{"type", "text"}, {"text", "A three-shot storyboard"}}, {{"type", "image"}, {"url", "/images/solid/640x360-3b82f6.png"}}});
  addMessage(orgId, QStringLiteral("demo-2"), std::move(storyboard));
}

// A session with a known id is overwritten where it stands, so ids stay unique as long as sessions
// are added through here. Adding a new one may move the vector's storage and invalidate earlier
// references and pointers to sessions.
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
  // Built anew on each call and returned by value, so a test can alter the result and set it as
  // one organisation's `models` without affecting the others.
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
  // The handlers keep this pointer, so the state must outlive the last request that the server
  // handles.
  StandInPlatformState* s = &state;
  server.route("GET", QStringLiteral("/api/assistant/sessions"), [s](const StandInRequest& r) { return sessions(*s, r); });
  server.route("GET", QStringLiteral("/api/models"), [s](const StandInRequest& r) { return models(*s, r); });
  server.route("GET", QStringLiteral("/api/chat/agentic-access"),
               [s](const StandInRequest& r) { return agenticAccess(*s, r); });
  server.route("GET", QStringLiteral("/api/chat/rooms"), [s](const StandInRequest& r) { return rooms(*s, r); });
  server.route("GET", QStringLiteral("/api/chat/workspace"), [s](const StandInRequest& r) { return workspace(*s, r); });
  server.route("GET", QStringLiteral("/api/assistant/chat"), [s](const StandInRequest& r) { return chatHistory(*s, r); });
  server.route("POST", QStringLiteral("/api/assistant/chat"), [s](const StandInRequest& r) { return assistantChat(*s, r); });
  server.route("POST", QStringLiteral("/api/assistant/chat/feedback"),
               [s](const StandInRequest& r) { return feedback(*s, r); });
}

}  // namespace vorlix::test
