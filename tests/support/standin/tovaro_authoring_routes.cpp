/*
 * Plays the server side of the short-drama studio's writing tools for tests: a streamed assistant
 * chat, script import with background jobs, and text extraction from an uploaded file. Each
 * handler settles who is calling through refusalFor, then takes the StandInTovaroAuthoring feature
 * from the platform state, where scripted behaviour is read and requests are recorded. Import jobs
 * have no thread or timer: makeJob splits a body into batches, and a status request moves the job
 * one step through advance and settle. A chat request takes the next scripted reply or builds a
 * default one, and piecesOf cuts it into chunks.
 */
#include "tests/support/standin/tovaro_authoring_routes.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

#include "tests/support/standin/chat_routes.h"
#include "tests/support/standin/document_text.h"

namespace vorlix::test {

namespace {

const QString kWebBase = QStringLiteral("/api/studio/tovaro-web");
const char* const kAssetKinds[] = {"role", "scene", "prop", "creature"};

std::string utf8(const QString& text) { return text.toStdString(); }

// A missing key, a value that is not a string and a body that is not an object all read as an
// empty string, so callers can validate with isEmpty() alone.
QString textOf(const StandInJson& object, const char* key) {
  if (!object.is_object()) return QString();
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

StandInReply detailError(int status, const char* detail) { return StandInReply::json({{"detail", detail}}, status); }

// The organisation of a studio request ("x-org-id", of which the caller must be a member).
std::optional<StandInReply> refusalFor(StandInPlatformState& state, const StandInRequest& request) {
  StandInCaller auth = authenticateCaller(state, request);
  if (!auth) return *auth.refusal;
  const QString orgId = QString::fromUtf8(request.header("x-org-id")).trimmed();
  if (orgId.isEmpty() || !state.isMember(auth.account->id, orgId)) return detailError(403, "forbidden");
  return std::nullopt;
}

// ---- chat --------------------------------------------------------------------------------

std::vector<StandInChunk> piecesOf(const StandInTovaroChatReply& reply) {
  // Explicit cuts win over chunkBytes, and without either the body goes out whole. The first chunk
  // has no delay; later ones wait pieceDelayMs.
  const QByteArray& body = reply.body;
  const int size = reply.chunkBytes;
  std::vector<StandInChunk> chunks;
  if (!reply.cuts.empty()) {
    int from = 0;
    // The cuts are offsets into the body and must ascend. With 10 bytes and cuts 3 and 7 the
    // chunks are bytes 0-2, 3-6 and, after the loop, 7-9.
    for (int cut : reply.cuts) {
      chunks.push_back({chunks.empty() ? 0 : reply.pieceDelayMs, body.mid(from, cut - from)});
      from = cut;
    }
    chunks.push_back({reply.pieceDelayMs, body.mid(from)});
    return chunks;
  }
  if (size <= 0) {
    chunks.push_back({0, body});
    return chunks;
  }
  for (qsizetype at = 0; at < body.size(); at += size) {
    chunks.push_back({chunks.empty() ? 0 : reply.pieceDelayMs, body.mid(at, size)});
  }
  return chunks;
}

// The result depends only on the arguments, which matters because tovaroAssistantChat calls this
// once for the stream and once for the history, and both must hold the same text.
QString answerFor(const StandInTovaroAuthoring& data, const QString& content) {
  if (!data.defaultAnswer.isEmpty()) return data.defaultAnswer;
  const QString instruction = content.section(QStringLiteral("\n\n---\n"), 0, 0).simplified();
  return QStringLiteral("草稿：") + instruction.left(40);
}

// ---- import ------------------------------------------------------------------------------

// Name and description rows of a section: one per line "Name: description" (or "：").
StandInJson assetRows(const QString& text) {
  StandInJson rows = StandInJson::array();
  static const QRegularExpression separator(QStringLiteral("[:：]"));
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    const qsizetype at = line.indexOf(separator);
    // This skips lines without a separator (-1) and lines that start with one (0). Only the first
    // separator splits, so "Lin: courier: night" gives the name "Lin" and the description
    // "courier: night".
    if (at <= 0) continue;
    const QString name = line.left(at).trimmed();
    const QString description = line.mid(at + 1).trimmed();
    if (name.isEmpty() || description.isEmpty()) continue;
    rows.push_back({{"name", utf8(name)}, {"description", utf8(description)}});
  }
  return rows;
}

// Splits a script at its episode markers. "===== 第2话: Storm =====" followed by "Rain" gives number
// 2, title "Storm" and script "Rain"; text before the first marker is left out.
StandInJson episodesOf(const QString& script) {
  static const QRegularExpression marker(
      QStringLiteral("=====\\s*第\\s*(\\d+)\\s*[话集]\\s*[:：]?\\s*(.*?)\\s*====="));
  StandInJson episodes = StandInJson::array();
  QList<QRegularExpressionMatch> found;
  auto it = marker.globalMatch(script);
  while (it.hasNext()) found.append(it.next());
  for (int i = 0; i < found.size(); ++i) {
    const qsizetype end = i + 1 < found.size() ? found[i + 1].capturedStart(0) : script.size();
    const QString text = script.mid(found[i].capturedEnd(0), end - found[i].capturedEnd(0)).trimmed();
    episodes.push_back({{"number", found[i].captured(1).toLongLong()},
                        {"title", utf8(found[i].captured(2).trimmed())},
                        {"script", utf8(text)}});
  }
  // A script without markers becomes a single episode 1. A blank one leaves the array empty, which
  // makeJob answers with batches that carry no episode.
  if (found.isEmpty() && !script.trimmed().isEmpty()) {
    episodes.push_back({{"number", 1}, {"title", ""}, {"script", utf8(script.trimmed())}});
  }
  return episodes;
}

// With onlyCompleted false each section is parsed at once, as importParse needs; with true a kind
// stays an empty array until one of its batches is completed. Each kind gets a key either way.
StandInJson resultOf(const StandInImportJob& job, bool onlyCompleted) {
  StandInJson assets = StandInJson::object();
  for (const char* kind : kAssetKinds) {
    bool extracted = !onlyCompleted;
    for (const StandInImportJob::Batch& batch : job.batches) {
      if (batch.kind == QLatin1String(kind) && batch.state == QLatin1String("completed")) extracted = true;
    }
    assets[kind] = extracted ? assetRows(textOf(job.sections, kind)) : StandInJson::array();
  }
  return {{"episodes", job.episodes}, {"assets", assets}};
}

bool running(const StandInImportJob& job) {
  return job.status == QLatin1String("queued") || job.status == QLatin1String("running") ||
         job.status == QLatin1String("cancelling");
}

// Ends the job once no batch is pending; until then the status stays as it is. Batches completed,
// failed, completed end in needs_attention and raise importRevision by one; a cancelled batch does
// not call for attention.
void settle(StandInImportJob& job) {
  bool attention = false;
  bool pending = false;
  for (const StandInImportJob::Batch& batch : job.batches) {
    if (batch.state == QLatin1String("failed") || batch.state == QLatin1String("uncertain")) attention = true;
    if (batch.state == QLatin1String("pending")) pending = true;
  }
  if (pending) return;
  job.status = attention ? QStringLiteral("needs_attention") : QStringLiteral("completed");
  ++job.importRevision;
}

// One status poll: queued starts; a running job finishes one batch; a cancelling one stops.
void advance(StandInTovaroAuthoring& data, StandInImportJob& job) {
  ++job.polls;
  // The first poll only starts the job. With two batches, poll 1 gives "running", poll 2 finishes
  // batch 0, and poll 3 finishes batch 1 and lets settle end the job.
  if (job.status == QLatin1String("queued")) {
    job.status = QStringLiteral("running");
    return;
  }
  if (job.status == QLatin1String("cancelling")) {
    // Only pending batches are cancelled; finished ones keep their state, so a later resume has
    // just the rest to do.
    for (StandInImportJob::Batch& batch : job.batches) {
      if (batch.state == QLatin1String("pending")) batch.state = QStringLiteral("cancelled");
    }
    job.status = QStringLiteral("cancelled");
    ++job.importRevision;
    return;
  }
  if (job.status != QLatin1String("running")) return;
  for (StandInImportJob::Batch& batch : job.batches) {
    if (batch.state != QLatin1String("pending")) continue;
    // Scripted states are looked up by batch index alone, so an entry applies to every job that
    // has a batch with that index.
    const auto scripted = data.scriptedBatchStates.find(batch.index);
    batch.state = scripted != data.scriptedBatchStates.end() ? scripted->second : QStringLiteral("completed");
    break;
  }
  settle(job);
}

// Builds the job without storing it; importJobs keeps the result under the request id, while
// importParse uses it for one reply and drops it.
StandInImportJob makeJob(StandInTovaroAuthoring& data, const StandInJson& body) {
  StandInImportJob job;
  job.requestId = textOf(body, "requestId");
  job.projectId = textOf(body, "projectId");
  job.model = textOf(body, "model");
  const auto version = body.find("version");
  job.projectVersion = version != body.end() && version->is_number_integer() ? version->get<qint64>() : 0;
  const auto sections = body.find("sections");
  if (sections != body.end() && sections->is_object()) job.sections = *sections;
  job.episodes = episodesOf(textOf(job.sections, "script"));
  // The number rises with each job made, also for a one-off parse, so only the order of the
  // numbers has meaning.
  job.sequence = data.nextSequence++;
  QStringList kinds;
  for (const char* kind : kAssetKinds) {
    if (!textOf(job.sections, kind).trimmed().isEmpty()) kinds.append(QString::fromLatin1(kind));
  }
  // The fallback to "role" gives a job without any asset text at least one batch, so polling has
  // something to finish.
  if (kinds.isEmpty()) kinds.append(QStringLiteral("role"));
  int index = 0;
  if (job.episodes.empty()) {
    for (const QString& kind : kinds) job.batches.push_back({index++, std::nullopt, kind});
  }
  // Batches run through the kinds of one episode before the next. Two episodes with role and scene
  // text give 0: episode 1 role, 1: episode 1 scene, 2: episode 2 role, 3: episode 2 scene.
  for (const StandInJson& episode : job.episodes) {
    for (const QString& kind : kinds) job.batches.push_back({index++, episode["number"].get<qint64>(), kind});
  }
  return job;
}

StandInReply importParse(StandInPlatformState& state, const StandInRequest& request) {
  if (auto refusal = refusalFor(state, request)) return *refusal;
  StandInTovaroAuthoring& data = state.feature<StandInTovaroAuthoring>();
  // The body is kept before it is checked, so a request answered with 422 is recorded too; one
  // turned away by refusalFor is not.
  data.importRequests.push_back(request.json);
  if (!request.json.is_object() || textOf(request.json, "requestId").isEmpty()) {
    return detailError(422, "requestId is required");
  }
  // This job is never polled, so its batches stay pending; passing false to resultOf makes it
  // ignore them.
  StandInImportJob job = makeJob(data, request.json);
  StandInJson reply = {{"requestId", utf8(job.requestId)}, {"projectVersion", job.projectVersion},
                       {"model", utf8(job.model)},         {"upstreamRequestId", "upstream-" + utf8(job.requestId)},
                       {"sections", job.sections},         {"result", resultOf(job, false)}};
  return StandInReply::json(reply);
}

StandInReply importJobs(StandInPlatformState& state, const StandInRequest& request) {
  if (auto refusal = refusalFor(state, request)) return *refusal;
  StandInTovaroAuthoring& data = state.feature<StandInTovaroAuthoring>();
  const StandInJson& body = request.json;
  data.importRequests.push_back(body);
  const QString action = textOf(body, "action");
  const QString projectId = textOf(body, "projectId");
  QString requestId = textOf(body, "requestId");
  if (projectId.isEmpty()) return detailError(422, "projectId is required");

  if (action == QLatin1String("start")) {
    if (requestId.isEmpty()) return detailError(422, "requestId is required");
    // The same request id is the same job: a resent start is not charged twice.
    if (data.importJobs.find(requestId) == data.importJobs.end()) data.importJobs[requestId] = makeJob(data, body);
    return StandInReply::json(StandInTovaroAuthoring::jobReply(data.importJobs[requestId]));
  }
  // A status without a request id asks for the project's most recent job, found by the highest
  // sequence because the map is sorted by request id, not by start.
  if (requestId.isEmpty() && action == QLatin1String("status")) {
    const StandInImportJob* latest = nullptr;
    for (const auto& [id, job] : data.importJobs) {
      if (job.projectId == projectId && (!latest || job.sequence > latest->sequence)) latest = &job;
    }
    if (!latest) return StandInReply::json({{"job", nullptr}});
    requestId = latest->requestId;
  }
  const auto found = data.importJobs.find(requestId);
  if (found == data.importJobs.end() || found->second.projectId != projectId) return detailError(404, "not_found");
  StandInImportJob& job = found->second;
  if (action == QLatin1String("status")) {
    advance(data, job);
  } else if (action == QLatin1String("cancel")) {
    // Cancelling takes effect at the next status poll. A job that has already ended is left alone
    // and still gets a normal reply.
    if (job.status == QLatin1String("queued") || job.status == QLatin1String("running")) {
      job.status = QStringLiteral("cancelling");
    }
  } else if (action == QLatin1String("resume")) {
    if (job.status == QLatin1String("cancelled")) {
      for (StandInImportJob::Batch& batch : job.batches) {
        if (batch.state == QLatin1String("cancelled")) batch.state = QStringLiteral("pending");
      }
      job.status = QStringLiteral("running");
      settle(job);
    }
  } else if (action == QLatin1String("retry")) {
    const auto batchIndex = body.find("batch");
    if (batchIndex == body.end() || !batchIndex->is_number_integer()) return detailError(422, "batch is required");
    for (StandInImportJob::Batch& batch : job.batches) {
      if (batch.index == batchIndex->get<int>() &&
          (batch.state == QLatin1String("failed") || batch.state == QLatin1String("uncertain"))) {
        batch.state = QStringLiteral("pending");
        // Without this the next poll would find the same scripted state and the batch would end
        // the same way again.
        data.scriptedBatchStates.erase(batch.index);
        job.status = QStringLiteral("running");
      }
    }
  } else {
    return detailError(422, "unknown action");
  }
  return StandInReply::json(StandInTovaroAuthoring::jobReply(job));
}

// Sections of an extracted text: lines "[role]", "[scene]", "[prop]", "[creature]" or "[script]"
// begin one.
StandInJson sectionsOf(const QString& text) {
  static const QRegularExpression heading(QStringLiteral("^\\[(script|role|scene|prop|creature)\\]\\s*$"),
                                          QRegularExpression::MultilineOption);
  StandInJson sections = StandInJson::object();
  QList<QRegularExpressionMatch> found;
  auto it = heading.globalMatch(text);
  while (it.hasNext()) found.append(it.next());
  for (int i = 0; i < found.size(); ++i) {
    const qsizetype end = i + 1 < found.size() ? found[i + 1].capturedStart(0) : text.size();
    // Text before the first heading is dropped, and a repeated heading replaces the earlier
    // section. "[role]", "Lin: courier", "[scene]", "Pier: dark" on four lines give role "Lin:
    // courier" and scene "Pier: dark".
    sections[utf8(found[i].captured(1))] = utf8(text.mid(found[i].capturedEnd(0), end - found[i].capturedEnd(0)).trimmed());
  }
  return sections;
}

StandInReply scriptText(StandInPlatformState& state, const StandInRequest& request) {
  if (auto refusal = refusalFor(state, request)) return *refusal;
  StandInTovaroAuthoring& data = state.feature<StandInTovaroAuthoring>();
  const StandInPart* file = request.part(QStringLiteral("file"));
  if (!file || !file->isFile()) return detailError(422, "file is required");
  data.extractedFiles.push_back(file->filename);
  const QString text = studioSourceText(file->data, file->filename);
  StandInJson reply = {{"text", utf8(text)}};
  if (request.field(QStringLiteral("detectKind")) == QLatin1String("1")) {
    const StandInJson sections = sectionsOf(text);
    // Headings are tried before the "=====" marker, so a text that has both is answered by its
    // sections with a null kind.
    if (!sections.empty()) {
      reply["sections"] = sections;
      reply["kind"] = nullptr;
    } else if (text.contains(QStringLiteral("====="))) {
      reply["kind"] = "script";
    } else {
      reply["kind"] = "unknown";
    }
  }
  return StandInReply::json(reply);
}

}  // namespace

// An empty event name leaves out the event line. dump() writes line breaks inside strings as
// escapes, so the payload fits on one data line, and the blank line after it ends the frame.
QByteArray StandInTovaroAuthoring::sseFrame(const QByteArray& event, const StandInJson& data, bool crlf) {
  const QByteArray end = crlf ? "\r\n" : "\n";
  QByteArray frame;
  if (!event.isEmpty()) frame += "event: " + event + end;
  frame += "data: " + QByteArray::fromStdString(data.dump()) + end + end;
  return frame;
}

QByteArray StandInTovaroAuthoring::defaultChatBody(const QString& answer) {
  QByteArray body = ": the assistant is thinking\n\n";
  body += sseFrame("progress", {{"content", "正在阅读草稿"}}, true);
  // This delta is taken back by the reset that follows; a client that ignores the reset ends up
  // with "(draft)" in front of the answer.
  body += sseFrame("delta", {{"content", "(draft)"}});
  body += sseFrame("reset", StandInJson::object(), true);
  // Each match takes up to four visible characters with the spaces around them, so the deltas
  // joined give the answer back: "abcdef gh" becomes "abcd", "ef " and "gh".
  static const QRegularExpression word(QStringLiteral("\\s*\\S{1,4}\\s*"));
  auto it = word.globalMatch(answer);
  while (it.hasNext()) body += sseFrame("delta", {{"content", utf8(it.next().captured(0))}}, true);
  body += sseFrame("done", {{"message",
                             {{"role", "assistant"},
                              {"content", utf8(answer)},
                              {"metadata", {{"response_status", "completed"}}}}}});
  body += "data: [DONE]\n\n";
  return body;
}

StandInJson StandInTovaroAuthoring::jobReply(const StandInImportJob& job) {
  StandInJson batches = StandInJson::array();
  for (const StandInImportJob::Batch& batch : job.batches) {
    StandInJson row = {{"index", batch.index}, {"kind", utf8(batch.kind)}, {"state", utf8(batch.state)}};
    if (batch.episode) row["episode"] = *batch.episode;
    batches.push_back(row);
  }
  StandInJson reply = {{"job",
                        {{"status", utf8(job.status)},
                         {"batches", batches},
                         {"episodeCount", job.episodes.size()},
                         {"reconciling", false}}},
                       {"requestId", utf8(job.requestId)},
                       {"projectVersion", job.projectVersion},
                       {"model", utf8(job.model)},
                       {"sections", job.sections}};
  if (!running(job)) {
    reply["result"] = resultOf(job, true);
    reply["importRevision"] = job.importRevision;
    reply["upstreamRequestId"] = "upstream-" + utf8(job.requestId);
  }
  return reply;
}

StandInReply tovaroAssistantChat(StandInPlatformState& state, const StandInRequest& request) {
  if (auto refusal = refusalFor(state, request)) return *refusal;
  StandInTovaroAuthoring& data = state.feature<StandInTovaroAuthoring>();
  data.chatRequests.push_back(request.json);
  data.chatRequestIds.push_back(request.header("x-client-request-id"));
  const QString sessionId = textOf(request.json, "session_id");
  const QString content = textOf(request.json, "content");
  if (sessionId.isEmpty()) return detailError(422, "session_id is required");

  StandInTovaroChatReply reply;
  const bool scripted = !data.chatReplies.empty();
  if (scripted) {
    reply = data.chatReplies.front();
    data.chatReplies.pop_front();
  } else {
    reply.body = StandInTovaroAuthoring::defaultChatBody(answerFor(data, content));
    reply.chunkBytes = 7;
  }

  // The conversation keeps the question and, for the default reply, the answer.
  const QString orgId = QString::fromUtf8(request.header("x-org-id")).trimmed();
  StandInChatData& chat = state.feature<StandInChatData>();
  if (!chat.findSession(orgId, sessionId)) {
    chat.addSession(orgId, {sessionId, content.left(40), state.now(), content.left(120), QString()});
  }
  StandInChatMessage asked;
  asked.id = QStringLiteral("msg-") + QString::number(chat.nextMessageNumber++);
  asked.role = QStringLiteral("user");
  asked.content = content;
  asked.createdAt = state.now();
  chat.addMessage(orgId, sessionId, asked);
  // A scripted body may be anything, even a broken stream, so no answer is derived from it for the
  // history.
  if (!scripted) {
    StandInChatMessage answered;
    answered.id = QStringLiteral("msg-") + QString::number(chat.nextMessageNumber++);
    answered.role = QStringLiteral("assistant");
    answered.content = answerFor(data, content);
    answered.createdAt = state.now();
    chat.addMessage(orgId, sessionId, answered);
  }

  // Plain JSON goes out whole; cuts, dropAtEnd and keepOpen have no effect on it.
  if (reply.plainJson) return StandInReply::bytes(reply.body, "application/json");
  std::vector<StandInChunk> pieces = piecesOf(reply);
  // The count has to be taken before pieces is moved into the reply.
  const int count = static_cast<int>(pieces.size());
  StandInReply out = StandInReply::chunked(std::move(pieces), 200, "text/event-stream");
  if (reply.dropAtEnd) out.dropAfterChunks(count);
  if (reply.keepOpen) out.keepOpen();
  return out;
}

void registerTovaroAuthoringRoutes(StandInServer& server, StandInPlatformState& state) {
  // The handlers keep this pointer, so the state must live as long as the server can call them.
  StandInPlatformState* s = &state;
  server.route("POST", kWebBase + QStringLiteral("/import-parse"),
               [s](const StandInRequest& r) { return importParse(*s, r); });
  server.route("POST", kWebBase + QStringLiteral("/import-parse/jobs"),
               [s](const StandInRequest& r) { return importJobs(*s, r); });
  server.route("POST", kWebBase + QStringLiteral("/script-text"),
               [s](const StandInRequest& r) { return scriptText(*s, r); });
}

}  // namespace vorlix::test
