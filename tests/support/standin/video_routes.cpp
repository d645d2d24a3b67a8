/*
 * Plays the server side of video making: effect templates, generation jobs, frame comparison,
 * product briefs, quality checks, merging and the clip itself. A job gets its course when it is
 * created, and each poll then moves it along that course; the first successful poll puts a file
 * into the organisation's media gallery, as a merge does directly. Jobs, counters and queued
 * answers live in StandInVideoData, gallery files in StandInMediaData, both reached through the
 * shared platform state. Queued courses and answers are used up one per accepted request, in
 * order. The API handlers settle the caller's organisation before anything else, while the clip
 * routes ask for none.
 */
#include "tests/support/standin/video_routes.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include "tests/support/standin/chat_routes.h"
#include "tests/support/standin/media_routes.h"

// The clip is compiled into the static support library; its resources register on first use.
static void initStandInMedia() { Q_INIT_RESOURCE(standin_media); }

namespace vorlix::test {

namespace {

// A missing field, a field of another type and a body that is no object all give an empty string.
// Where an empty text must be told from a missing one, hasText is used instead.
QString textOf(const StandInJson& object, const char* key) {
  if (!object.is_object()) return QString();
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// True for an empty string too: it checks that the field is there as text, not that it says
// anything.
bool hasText(const StandInJson& object, const char* key) {
  return object.is_object() && object.contains(key) && object.at(key).is_string();
}

// Builds the link from the Host header, so it leads back to the address and port the client itself
// used.
QString absolute(const StandInRequest& request, const QString& path) {
  return QStringLiteral("http://") + QString::fromUtf8(request.header("host")) + path;
}

StandInJson isoText(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs).toStdString(); }

// Every stand-in video is the one committed clip (three seconds of H.264 that the system's
// players open; made by make_demo_video.py), whatever its name.
QByteArray standInVideoBytes(const QString&) {
  // The file is read once, on the first call, and later calls share the same bytes. A failed open
  // is remembered as well: the result then stays empty for the rest of the process.
  static const QByteArray clip = [] {
    // Must run before the file is opened. Resources in a static library are not registered by
    // themselves, and without this the path would not exist.
    initStandInMedia();
    QFile file(QStringLiteral(":/standin/demo_video.mp4"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();
  return clip;
}

// Puts a generated file at the front of the gallery, which keeps it newest first as long as
// callers add files in order of time. Nothing here looks for an entry with the same id, so callers
// have to avoid adding one twice. The path is one that the clip route serves.
void addVideoArtifact(StandInPlatformState& state, const QString& orgId, const QString& id, const QString& storageKey,
                      const QString& name, const QString& model, const QDateTime& createdAt) {
  StandInMediaArtifact artifact;
  artifact.id = id;
  artifact.storageKey = storageKey;
  artifact.name = name;
  artifact.mimeType = QStringLiteral("video/mp4");
  artifact.path = QStringLiteral("/media/videos/") + name;
  artifact.sourceType = QStringLiteral("generated");
  artifact.modelLabel = model;
  artifact.createdAt = createdAt;
  auto& gallery = state.feature<StandInMediaData>().gallery(orgId);
  gallery.insert(gallery.begin(), artifact);
}

// Uses the same path as addVideoArtifact, so a job's result and its gallery entry lead to the same
// address for the same name.
StandInJson resultOf(const StandInRequest& request, const QString& name, const QString& storageKey) {
  const QString url = absolute(request, QStringLiteral("/media/videos/") + name);
  return {{"url", url.toStdString()},
          {"downloadUrl", (url + QStringLiteral("?download=1")).toStdString()},
          {"storageKey", storageKey.toStdString()}};
}

// Decides how a new job will behave. A queued course wins and is removed from the queue, and the
// prompt is then not looked at. Without one, the job takes the shared runningPolls and an end
// chosen by markers in the prompt.
StandInVideoJobCourse courseFor(StandInVideoData& data, const QString& prompt) {
  if (!data.nextJobCourses.empty()) {
    StandInVideoJobCourse course = data.nextJobCourses.front();
    data.nextJobCourses.pop_front();
    return course;
  }
  StandInVideoJobCourse course;
  course.runningPolls = data.runningPolls;
  // The checks are not exclusive and the last match wins: a prompt with both "[fail]" and
  // "[never]" ends as never.
  if (prompt.contains(QLatin1String("[fail]"))) course.end = StandInVideoJobCourse::End::fail;
  if (prompt.contains(QLatin1String("[missing]"))) course.end = StandInVideoJobCourse::End::notFound;
  if (prompt.contains(QLatin1String("[unavailable]"))) course.end = StandInVideoJobCourse::End::unavailable;
  if (prompt.contains(QLatin1String("[never]"))) course.end = StandInVideoJobCourse::End::never;
  return course;
}

// ---- templates -------------------------------------------------------------------------------------

StandInReply templates(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  const QString wanted = request.queryValue(QStringLiteral("templateId"));
  // Only the exact text "true" counts; "1" or "TRUE" leaves the prompts out.
  const bool withPrompt = request.queryValue(QStringLiteral("includePrompt")) == QLatin1String("true");
  StandInJson list = StandInJson::array();
  for (const StandInVideoTemplate& effect : state.feature<StandInVideoData>().templates) {
    // The presence of the parameter switches the filter on, not its value. An id that matches
    // nothing gives an empty list with a normal reply rather than a 404.
    if (request.hasQuery(QStringLiteral("templateId")) && effect.id != wanted) continue;
    StandInJson entry = {{"id", effect.id.toStdString()},
                         {"name", effect.name.toStdString()},
                         {"preview_url", effect.previewPath.isEmpty() ? StandInJson(nullptr)
                                                                      : StandInJson(absolute(request, effect.previewPath).toStdString())},
                         {"title_zh", effect.titleZh.toStdString()},
                         {"title_en", effect.titleEn.toStdString()},
                         {"text_line_limit", effect.textLineLimit}};
    if (withPrompt) entry["prompt"] = effect.prompt.toStdString();
    list.push_back(entry);
  }
  return StandInReply::json({{"templates", list}});
}

// ---- video jobs --------------------------------------------------------------------------------------

StandInJson jobJson(const StandInVideoJob& job) {
  // The status is the one stored on the job. Listing a job counts no poll and does not move it
  // along its course.
  return {{"id", job.id.toStdString()},
          {"prompt", job.prompt.toStdString()},
          {"model", job.model.toStdString()},
          {"status", job.status.toStdString()},
          {"durationSeconds", job.durationSeconds},
          {"createdAt", isoText(job.createdAt)}};
}

// Pages through the organisation's jobs, with a cursor that holds a position in the newest-first
// list. With 12 jobs and a limit of 6, the first page covers positions 0 to 5 and returns
// "jobs-6"; the second covers 6 to 11 and returns a null cursor. As it is a position and not an
// id, a job created between two requests shifts the remaining ones by one.
StandInReply history(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  bool limitOk = false;
  int limit = request.queryValue(QStringLiteral("limit")).toInt(&limitOk);
  // A missing, unreadable or non-positive limit falls back to 6 instead of being refused.
  if (!limitOk || limit <= 0) limit = 6;
  int offset = 0;
  const QString cursor = request.queryValue(QStringLiteral("cursor"));
  if (!cursor.isEmpty()) {
    bool ok = false;
    // Without the "jobs-" prefix ok stays false, so a foreign cursor is refused just like
    // "jobs-x".
    offset = cursor.startsWith(QLatin1String("jobs-")) ? cursor.mid(5).toInt(&ok) : 0;
    if (!ok || offset < 0) return StandInReply::error(400, QStringLiteral("invalid_cursor"));
  }
  std::vector<const StandInVideoJob*> visible;
  const auto& jobs = state.feature<StandInVideoData>().jobs;
  // Jobs are appended as they are created, so reading backwards gives the newest first. createdAt
  // is not compared, which is why the seeding functions add their jobs oldest first.
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
    if (it->orgId == caller.orgId && !it->deleted) visible.push_back(&*it);
  }
  StandInJson list = StandInJson::array();
  // A cursor beyond the last job makes end smaller than offset; the loop then does not run and the
  // page is empty, with nothing more to come.
  const int end = std::min<int>(offset + limit, static_cast<int>(visible.size()));
  for (int i = offset; i < end; ++i) list.push_back(jobJson(*visible[static_cast<size_t>(i)]));
  const bool more = end < static_cast<int>(visible.size());
  // Hands the cursor just used back with hasMore set, so a client that follows it blindly never
  // finishes. The first page, asked for without a cursor, is answered normally.
  if (state.feature<StandInVideoData>().repeatHistoryCursor && !cursor.isEmpty()) {
    return StandInReply::json({{"jobs", list}, {"hasMore", true}, {"nextCursor", cursor.toStdString()}});
  }
  return StandInReply::json({{"jobs", list},
                             {"hasMore", more},
                             {"nextCursor", more ? StandInJson("jobs-" + std::to_string(end)) : StandInJson(nullptr)}});
}

// Stores a job together with its full request body and fixes its course. Refused requests return
// before the counter and the course queue are touched, so they use up neither an id nor a queued
// course.
StandInReply createJob(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  const StandInJson& body = request.json;
  // hasText comes first and also turns away a body that is not an object. The slots themselves are
  // not examined, so an empty object passes.
  if (!hasText(body, "model") || !body.contains("image_slots") || !body.at("image_slots").is_object()) {
    return StandInReply::error(400, QStringLiteral("invalid_request"), QStringLiteral("model and image_slots are required"));
  }
  StandInVideoData& data = state.feature<StandInVideoData>();
  StandInVideoJob job;
  job.id = QStringLiteral("vid-%1").arg(data.nextJob++);
  job.orgId = caller.orgId;
  job.request = body;
  job.model = textOf(body, "model");
  // An empty "prompt" still counts as given and keeps templatePrompt from being used. The text
  // chosen here is also the one courseFor searches for markers.
  job.prompt = hasText(body, "prompt") ? textOf(body, "prompt") : textOf(body, "templatePrompt");
  // Falls back to an empty object, so the duration check below needs no case of its own for
  // missing or malformed params.
  const StandInJson params = body.contains("params") && body.at("params").is_object() ? body.at("params") : StandInJson::object();
  // Only a JSON integer is taken; 5.5 or "5" leaves the job's default duration in place.
  if (params.contains("duration") && params.at("duration").is_number_integer()) job.durationSeconds = params.at("duration").get<int>();
  job.createdAt = state.now();
  // The course is copied into the job, so changing data.runningPolls later does not affect jobs
  // that already exist.
  job.course = courseFor(data, job.prompt);
  data.jobs.push_back(job);
  return StandInReply::json({{"id", job.id.toStdString()}, {"status", "queued"}});
}

// Advances a job by one poll and answers from its course. With unavailablePolls 2, runningPolls 3
// and a successful end, polls 1 and 2 answer 503, polls 3 to 5 answer running, and poll 6
// succeeds.
StandInReply pollJob(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInVideoData& data = state.feature<StandInVideoData>();
  StandInVideoJob* job = data.find(caller.orgId, request.pathParameter(QStringLiteral("id")));
  if (!job || job->deleted) return StandInReply::error(404, QStringLiteral("not_found"), QStringLiteral("No such video job"));
  // Counted before anything is decided, so the first poll is number 1 and the onPoll hook runs
  // with the new count already stored.
  ++job->polls;
  if (data.onPoll) data.onPoll(*job);
  const std::string id = job->id.toStdString();
  using End = StandInVideoJobCourse::End;
  // These failures pass after the given number of polls, unlike End::unavailable below, which
  // answers 503 from then on.
  if (job->polls <= job->course.unavailablePolls) {
    return StandInReply::error(503, QStringLiteral("video_provider_unavailable"), QStringLiteral("The video provider is unavailable"));
  }
  // The three error ends take effect as soon as the unavailable polls are over and ignore
  // runningPolls. They leave the stored status alone, so the history does not show them as
  // failures.
  switch (job->course.end) {
    case End::unauthorized:
      return StandInReply::error(401, QStringLiteral("unauthorized"), QStringLiteral("Unauthorized"));
    case End::notFound:
      return StandInReply::error(404, QStringLiteral("not_found"), QStringLiteral("No such video job"));
    case End::unavailable:
      return StandInReply::error(503, QStringLiteral("video_provider_unavailable"), QStringLiteral("The video provider is unavailable"));
    default:
      break;
  }
  // The unavailable polls are subtracted so that they do not use up running ones. With
  // runningPolls 0 the very next poll gives the outcome, except for End::never, which stays here
  // for good.
  if (job->polls - job->course.unavailablePolls <= job->course.runningPolls || job->course.end == End::never) {
    return StandInReply::json({{"id", id}, {"status", "running"}, {"data", StandInJson::array()}});
  }
  // The failure is stored, so the history reports it from now on, and further polls repeat the
  // same answer.
  if (job->course.end == End::fail) {
    job->status = QStringLiteral("failed");
    const QString error = job->course.error.isEmpty() ? QStringLiteral("The video could not be generated.") : job->course.error;
    // Leaves the error field out altogether, which is a different case from an empty course.error,
    // where the default sentence is sent.
    if (job->course.noErrorText) return StandInReply::json({{"id", id}, {"status", "failed"}, {"data", StandInJson::array()}});
    return StandInReply::json({{"id", id}, {"status", "failed"}, {"error", error.toStdString()}, {"data", StandInJson::array()}});
  }
  // Returns before the status is stored and before a file is added: the poll says succeeded, but
  // the history and the gallery do not change.
  if (job->course.withoutResults) {
    return StandInReply::json({{"id", id}, {"status", "succeeded"}, {"data", StandInJson::array()}});
  }
  const QString name = job->id + QStringLiteral(".mp4");
  const QString key = QStringLiteral("generated/") + name;
  // Only the first successful poll adds the gallery file; without this check every further poll
  // would add it again. Jobs seeded as succeeded already get their result links here but no new
  // gallery entry.
  if (job->status != QLatin1String("succeeded")) {
    job->status = QStringLiteral("succeeded");
    addVideoArtifact(state, job->orgId, job->id, key, name, job->model, state.now());
  }
  return StandInReply::json({{"id", id}, {"status", "succeeded"}, {"data", StandInJson::array({resultOf(request, name, key)})}});
}

// Only marks the job. It stays in the list, but history skips it, and polling it or deleting it
// again answers 404. A gallery file it produced is kept.
StandInReply deleteJob(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  StandInVideoJob* job = state.feature<StandInVideoData>().find(caller.orgId, request.pathParameter(QStringLiteral("id")));
  if (!job || job->deleted) return StandInReply::error(404, QStringLiteral("not_found"), QStringLiteral("No such video job"));
  job->deleted = true;
  return StandInReply::json({{"deleted", true}});
}

// ---- keyframes, brief, quality and merge ----------------------------------------------------------------

StandInReply compare(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  if (!hasText(request.json, "firstFrameStorageKey") || !hasText(request.json, "endFrameStorageKey")) {
    return StandInReply::error(400, QStringLiteral("invalid_request"), QStringLiteral("both frame keys are required"));
  }
  StandInVideoData& data = state.feature<StandInVideoData>();
  // With no queued answer the frames count as different enough. The two storage keys are required
  // but never looked up, so the verdict does not depend on the images.
  bool tooSimilar = false;
  if (!data.tooSimilarAnswers.empty()) {
    tooSimilar = data.tooSimilarAnswers.front();
    data.tooSimilarAnswers.pop_front();
  }
  // The score follows the verdict, so the two fields never contradict each other.
  return StandInReply::json({{"tooSimilar", tooSimilar}, {"similarity", tooSimilar ? 0.97 : 0.42}});
}

// The prompt is the text in lower case: "Made to last" becomes "made to last".
StandInJson suggestion(const QString& title, const QString& text) {
  return {{"title", title.toStdString()}, {"text", text.toStdString()}, {"prompt", text.toLower().toStdString()}};
}

// An option without colours still carries "colors", as an empty array.
StandInJson option(const QString& title, const QString& description, const QStringList& colors) {
  StandInJson list = StandInJson::array();
  for (const QString& colour : colors) list.push_back(colour.toStdString());
  return {{"title", title.toStdString()},
          {"description", description.toStdString()},
          {"prompt", description.toLower().toStdString()},
          {"colors", list}};
}

// Fills a full brief from one product name. The locale is only passed through; the texts stay
// English whatever it says. The lists are built with array() because braces around a single JSON
// value may be taken, depending on the compiler, as a copy of that value instead of a list of one.
StandInJson briefNamed(const QString& product, const QString& locale) {
  return {{"locale", locale.toStdString()},
          {"productName", product.toStdString()},
          {"promptProductName", product.toStdString()},
          {"summary", (product + QStringLiteral(" on a clean studio set.")).toStdString()},
          {"promptSummary", (product + QStringLiteral(", studio product shot")).toStdString()},
          {"productNameSuggestions", StandInJson::array({suggestion(product, product)})},
          {"sellingPointSuggestions", StandInJson::array({suggestion(QStringLiteral("Crafted"), QStringLiteral("Made to last")),
                                                          suggestion(QStringLiteral("Light"), QStringLiteral("Easy to carry"))})},
          {"brandStyleSuggestions", StandInJson::array({suggestion(QStringLiteral("Minimal"), QStringLiteral("Calm and clean"))})},
          {"videoDirectionSuggestions", StandInJson::array({suggestion(QStringLiteral("Orbit"), QStringLiteral("Slow orbit reveal"))})},
          {"colorPalettes", StandInJson::array({option(QStringLiteral("Warm"), QStringLiteral("Warm neutrals"), {"#F5E6D3", "#8B5E3C"})})},
          {"targetAudiences", StandInJson::array({option(QStringLiteral("Commuters"), QStringLiteral("City commuters"), {})})},
          {"environments", StandInJson::array({option(QStringLiteral("Studio"), QStringLiteral("Soft studio light"), {})})},
          {"adConcepts", StandInJson::array({option(QStringLiteral("Everyday"), QStringLiteral("An everyday companion"), {})})}};
}

// Chooses a brief in three steps: one prepared for this storage key, then one named after an
// uploaded file, then the general fallback. An upload called "tea.tin.png" gives the product name
// "tea.tin", since only the last suffix is cut.
StandInReply briefAnswer(StandInPlatformState& state, const StandInOrgCaller& caller, const QString& key,
                         const QString& locale) {
  StandInVideoData& data = state.feature<StandInVideoData>();
  // Prepared briefs are found by storage key alone, whichever organisation asks, and are sent as
  // the whole body, so they have to bring their own "fallback" field.
  if (data.briefs.contains(key)) return StandInReply::json(data.briefs.value(key));
  const StandInMediaArtifact* artifact = state.feature<StandInMediaData>().artifact(caller.orgId, key);
  // Unknown keys, generated files and names that start with "unknown" go on to the fallback, which
  // lets a test reach it just by naming its upload so. The prefix check is case-sensitive.
  if (artifact && artifact->sourceType == QLatin1String("uploaded") &&
      !QFileInfo(artifact->name).fileName().startsWith(QLatin1String("unknown"))) {
    return StandInReply::json({{"brief", briefNamed(QFileInfo(artifact->name).completeBaseName(), locale)}, {"fallback", false}});
  }
  return StandInReply::json(
      {{"brief", briefNamed(QStringLiteral("Your product"), locale)}, {"fallback", true}, {"fallbackCategory", "general"}});
}

// Answers a brief request, optionally steered by a queued course that can make it fail, hold it
// back, or both.
StandInReply brief(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  const QString key = textOf(request.json, "storageKey");
  if (key.isEmpty()) return StandInReply::error(400, QStringLiteral("invalid_request"), QStringLiteral("storageKey is required"));
  const QString locale = textOf(request.json, "locale");
  StandInVideoData& data = state.feature<StandInVideoData>();
  std::optional<StandInBriefCourse> course;
  // Taken only after the request has passed its checks, so a refused request leaves the queue as
  // it was.
  if (!data.nextBriefCourses.empty()) {
    course = data.nextBriefCourses.front();
    data.nextBriefCourses.pop_front();
  }
  // A failStatus of 0 means no failure; the course may still hold the normal answer.
  StandInReply answer = course && course->failStatus != 0
                            ? StandInReply::error(course->failStatus, QStringLiteral("analysis_failed"), course->failMessage)
                            : briefAnswer(state, caller, key, locale);
  // The answer is worked out now, but its body is stored in hold instead of being sent. The reply
  // starts with the answer's own status and no chunks, tied to the hold's channel, so the status
  // is settled before the body follows. A failure is held in the same way.
  if (course && course->hold) {
    course->hold->requested = true;
    course->hold->body = answer.body();
    return StandInReply::chunked({}, answer.status(), "application/json").withChannel(course->hold->channel);
  }
  return answer;
}

StandInReply quality(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  if (!hasText(request.json, "storageKey")) {
    return StandInReply::error(400, QStringLiteral("invalid_request"), QStringLiteral("storageKey is required"));
  }
  // The verdict is fixed and does not depend on the video. The request comes back in the reply, so
  // a test can see exactly what was sent.
  return StandInReply::json({{"status", "passed"}, {"score", 0.86}, {"request", request.json}});
}

// Answers with one new merged file, added to the gallery at once rather than after polling. The
// given URLs are neither opened nor checked; the list only has to be a non-empty array.
StandInReply merge(StandInPlatformState& state, const StandInRequest& request) {
  const StandInOrgCaller caller = callerOrganization(state, request);
  if (caller.refusal) return *caller.refusal;
  const StandInJson& body = request.json;
  if (!body.contains("videoUrls") || !body.at("videoUrls").is_array() || body.at("videoUrls").empty()) {
    return StandInReply::error(400, QStringLiteral("invalid_request"), QStringLiteral("videoUrls are required"));
  }
  StandInVideoData& data = state.feature<StandInVideoData>();
  const QString name = QStringLiteral("merged-%1.mp4").arg(data.nextMerge++);
  const QString key = QStringLiteral("generated/") + name;
  // The file name, suffix included, serves as the artifact's id here, whereas pollJob uses the
  // job's id without a suffix. A missing model leaves the label empty.
  addVideoArtifact(state, caller.orgId, name, key, name, textOf(body, "model"), state.now());
  // A missing or malformed cue list counts as no narration instead of an error.
  const int cues = body.contains("dubbingCues") && body.at("dubbingCues").is_array() ? static_cast<int>(body.at("dubbingCues").size()) : 0;
  return StandInReply::json({{"data", StandInJson::array({resultOf(request, name, key)})},
                             {"audioReport", {{"provider", "edge"}, {"narrationCues", cues}, {"loudnessLufs", -16}}}});
}

}  // namespace

// Every new state starts with these two templates. The second has no preview path, so the
// templates reply shows both a real link and a null preview_url.
StandInVideoData::StandInVideoData() {
  StandInVideoTemplate glow;
  glow.id = QStringLiteral("tpl-glow");
  glow.name = QStringLiteral("product_glow");
  glow.previewPath = QStringLiteral("/images/solid/480x270-f59e0b.png");
  glow.titleZh = QStringLiteral("产品光影");
  glow.titleEn = QStringLiteral("Product glow");
  glow.prompt = QStringLiteral("A slow glowing light sweep across the product, then the text lines appear.");
  glow.textLineLimit = 2;
  StandInVideoTemplate spin;
  spin.id = QStringLiteral("tpl-spin");
  spin.name = QStringLiteral("turntable_spin");
  spin.titleZh = QStringLiteral("旋转展示");
  spin.titleEn = QStringLiteral("Turntable spin");
  spin.prompt = QStringLiteral("The product turns once on a turntable.");
  templates = {glow, spin};
}

// Needs the organisation to match as well, so another organisation's job looks as if it did not
// exist. Deleted jobs are still returned, and callers check the flag themselves. The pointer leads
// to the stored job, so changes made through it last.
StandInVideoJob* StandInVideoData::find(const QString& orgId, const QString& id) {
  for (StandInVideoJob& job : jobs) {
    if (job.id == id && job.orgId == orgId) return &job;
  }
  return nullptr;
}

// Gives an organisation eight finished jobs, one a day from eight days ago to yesterday, added
// oldest first as history expects.
void seedDemoVideoMedia(StandInPlatformState& state, const QString& orgId, const QDateTime& now) {
  StandInVideoData& data = state.feature<StandInVideoData>();
  static const char* prompts[] = {"Leather bag on a turntable", "Sneaker splash", "Watch close-up", "Perfume mist",
                                  "Headphones orbit", "Mug steam", "Lamp glow", "Backpack walk"};
  for (int i = 0; i < 8; ++i) {
    StandInVideoJob job;
    job.id = QStringLiteral("demo-vid-%1").arg(i + 1);
    job.orgId = orgId;
    job.prompt = QString::fromLatin1(prompts[i]);
    job.model = QStringLiteral("demo-video");
    // The sixth job is failed both in its stored status and in its course below, so the list and a
    // poll tell the same story.
    job.status = i == 5 ? QStringLiteral("failed") : QStringLiteral("succeeded");
    job.durationSeconds = i % 3 == 0 ? 10 : 5;
    job.createdAt = now.addSecs(-86400LL * (8 - i));
    // Without running polls, the first poll of a seeded job gives its final state straight away.
    job.course.runningPolls = 0;
    job.course.end = i == 5 ? StandInVideoJobCourse::End::fail : StandInVideoJobCourse::End::succeed;
    data.jobs.push_back(job);
  }
  // Each file goes to the front of the gallery, so demo-vid-8, dated now, ends up first, followed
  // by demo-vid-7 and demo-vid-6, one and two days older.
  for (int i = 0; i < 3; ++i) {
    const QString id = QStringLiteral("demo-vid-%1").arg(6 + i);
    const QString name = id + QStringLiteral(".mp4");
    addVideoArtifact(state, orgId, id, QStringLiteral("generated/") + name, name, QStringLiteral("demo-video"),
                     now.addSecs(-86400LL * (2 - i)));
  }
}

// Adds twelve jobs, one an hour, and six gallery files that mix videos with images and uploads
// with generated files. Twelve jobs fill exactly two pages at the history's default limit of 6.
void seedVideoHistory(StandInPlatformState& state, const QString& orgId, const QDateTime& now) {
  StandInVideoData& data = state.feature<StandInVideoData>();
  for (int i = 0; i < 12; ++i) {
    StandInVideoJob job;
    job.id = QStringLiteral("hist-vid-%1").arg(i + 1, 2, 10, QLatin1Char('0'));
    job.orgId = orgId;
    // One job has no prompt, so that a list also has to cope with an entry without text.
    job.prompt = i == 4 ? QString() : QStringLiteral("History prompt %1").arg(i + 1);
    job.model = QStringLiteral("demo-video");
    // The newest job is still running; indexes 1, 5 and 9 have failed and the other eight have
    // succeeded.
    job.status = i == 11 ? QStringLiteral("running") : i % 4 == 1 ? QStringLiteral("failed") : QStringLiteral("succeeded");
    job.durationSeconds = 5;
    job.createdAt = now.addSecs(-3600LL * (12 - i));
    // The running job stays so for one poll and succeeds on the second, which also adds its file
    // to the gallery. The others give their outcome at once.
    job.course.runningPolls = i == 11 ? 1 : 0;
    job.course.end = i % 4 == 1 ? StandInVideoJobCourse::End::fail : StandInVideoJobCourse::End::succeed;
    data.jobs.push_back(job);
  }
  auto& gallery = state.feature<StandInMediaData>().gallery(orgId);
  struct File {
    const char* name;
    const char* mime;
    const char* source;
  };
  // Each pairing of video or image with generated or uploaded occurs at least once, so filters on
  // either property have something to keep and something to drop.
  const File files[] = {{"hist-clip-1.mp4", "video/mp4", "generated"}, {"hist-photo-1.png", "image/png", "uploaded"},
                        {"hist-clip-2.mp4", "video/mp4", "uploaded"},  {"hist-photo-2.png", "image/png", "generated"},
                        {"hist-clip-3.mp4", "video/mp4", "generated"}, {"hist-clip-4.mp4", "video/mp4", "generated"}};
  for (int i = 0; i < 6; ++i) {
    StandInMediaArtifact a;
    a.id = QStringLiteral("hist-file-%1").arg(i + 1);
    a.name = QString::fromLatin1(files[i].name);
    a.storageKey = QStringLiteral("history/") + a.name;
    a.mimeType = QString::fromLatin1(files[i].mime);
    // Videos lead to the clip route, while the images share a single plain picture.
    a.path = a.mimeType.startsWith(QLatin1String("video/")) ? QStringLiteral("/media/videos/") + a.name
                                                             : QStringLiteral("/images/solid/640x360-336699.png");
    a.sourceType = QString::fromLatin1(files[i].source);
    a.modelLabel = a.sourceType == QLatin1String("generated") ? QStringLiteral("demo-video") : QString();
    // Runs from one hour ago to ten minutes ago. With each file inserted at the front, hist-file-6
    // comes first and the gallery stays newest first.
    a.createdAt = now.addSecs(-600LL * (6 - i));
    gallery.insert(gallery.begin(), a);
  }
}

// Adds two organisations for the account: one it owns whose plan lacks the video menu, and one
// with every menu where it is only a reader. Their ids are returned so that callers can switch to
// them.
StandInVideoOrganizations seedDemoVideoOrganizations(StandInPlatformState& state, const QString& accountId,
                                                     const QDateTime& now) {
  StandInVideoOrganizations out;
  StandInOrganization& guild = state.addOrganization(QStringLiteral("Storyboard Guild"), QStringLiteral("team"),
                                                     QStringLiteral("storyboard-guild"));
  state.addMembership(accountId, guild.id, QStringLiteral("owner"));
  StandInPlan guildPlan;
  guildPlan.orgId = guild.id;
  guildPlan.planKey = QStringLiteral("team");
  guildPlan.marketingName = QStringLiteral("Team");
  guildPlan.menus = StandInPlan::allMenus(true);
  // Has to follow allMenus, which fills the whole set; this entry is then the only one switched
  // off.
  guildPlan.menus["menu.video"] = false;
  guildPlan.hasActiveSubscription = true;
  guildPlan.hasModelPackageAccess = true;
  state.setPlan(std::move(guildPlan));
  // The id is copied out before the second organisation is added, so the reference is not used
  // beyond that call.
  out.withoutVideo = guild.id;

  StandInOrganization& room = state.addOrganization(QStringLiteral("Viewing Room"), QStringLiteral("team"),
                                                    QStringLiteral("viewing-room"));
  state.addMembership(accountId, room.id, QStringLiteral("readonly"));
  StandInPlan roomPlan;
  roomPlan.orgId = room.id;
  roomPlan.planKey = QStringLiteral("pro");
  roomPlan.marketingName = QStringLiteral("Pro");
  roomPlan.menus = StandInPlan::allMenus(true);
  roomPlan.hasActiveSubscription = true;
  roomPlan.hasModelPackageAccess = true;
  state.setPlan(std::move(roomPlan));
  out.readOnly = room.id;
  StandInVideoData& data = state.feature<StandInVideoData>();
  static const char* prompts[] = {"Ceramic vase on linen", "Running shoe on wet asphalt", "Tea tin in morning light"};
  // Dated three, two and one hours ago, oldest first, so room-vid-3 heads the history.
  for (int i = 0; i < 3; ++i) {
    StandInVideoJob job;
    job.id = QStringLiteral("room-vid-%1").arg(i + 1);
    job.orgId = room.id;
    job.prompt = QString::fromLatin1(prompts[i]);
    job.model = QStringLiteral("demo-video");
    job.status = QStringLiteral("succeeded");
    job.durationSeconds = 5;
    job.createdAt = now.addSecs(-3600LL * (3 - i));
    job.course.runningPolls = 0;
    data.jobs.push_back(job);
  }
  // Uses the id, key and name that pollJob would give the newest job, and that job's own time. It
  // has to be added by hand because polling a job already stored as succeeded adds no file.
  addVideoArtifact(state, room.id, QStringLiteral("room-vid-3"), QStringLiteral("generated/room-vid-3.mp4"),
                   QStringLiteral("room-vid-3.mp4"), QStringLiteral("demo-video"), now.addSecs(-3600));
  return out;
}

// Connects the handlers above to their paths. They keep a pointer to the state, so the state has
// to outlive the routes. The names in braces must match those the handlers ask for, such as "id"
// in pollJob and deleteJob.
void registerVideoRoutes(StandInServer& server, StandInPlatformState& state) {
  StandInPlatformState* s = &state;
  server.route("GET", QStringLiteral("/api/media/video-effect-templates"), [s](const StandInRequest& r) { return templates(*s, r); });
  server.route("GET", QStringLiteral("/api/media/video-generations"), [s](const StandInRequest& r) { return history(*s, r); });
  server.route("POST", QStringLiteral("/api/media/video-generations"), [s](const StandInRequest& r) { return createJob(*s, r); });
  server.route("GET", QStringLiteral("/api/media/video-generations/{id}"), [s](const StandInRequest& r) { return pollJob(*s, r); });
  server.route("DELETE", QStringLiteral("/api/media/video-generations/{id}"),
               [s](const StandInRequest& r) { return deleteJob(*s, r); });
  server.route("POST", QStringLiteral("/api/media/keyframes/compare"), [s](const StandInRequest& r) { return compare(*s, r); });
  server.route("POST", QStringLiteral("/api/media/product-video-brief"), [s](const StandInRequest& r) { return brief(*s, r); });
  server.route("POST", QStringLiteral("/api/media/product-video-quality"), [s](const StandInRequest& r) { return quality(*s, r); });
  server.route("POST", QStringLiteral("/api/media/video-merge"), [s](const StandInRequest& r) { return merge(*s, r); });
  // Serves the same clip under any name, so a link works whether or not a job or gallery entry
  // stands behind it. GET and HEAD share the handler.
  const auto serveVideo = [](const StandInRequest& r) {
    StandInByteResource video;
    video.data = standInVideoBytes(r.pathParameter(QStringLiteral("name")));
    video.contentType = "video/mp4";
    return video.serve(r);
  };
  server.route("GET", QStringLiteral("/media/videos/{name*}"), serveVideo);
  server.route("HEAD", QStringLiteral("/media/videos/{name*}"), serveVideo);
}

}  // namespace vorlix::test
