/*
 * Answers studio HTTP requests for tests from memory, keeping projects, canvases and story jobs
 * per organisation as JSON records. A handler first calls studioCaller for the organisation or a
 * refusal, then works on that organisation's records; on many routes the finished reply passes
 * through StandInStudio::answer, where a queued script can replace, alter or hold it. Edits to a
 * project or a canvas graph must name the current lock version. Story jobs have no timer and move
 * one step when they are read. The seed functions fill the same state, and since new entries go to
 * the front, the order of adding decides the order of the lists.
 */
#include "tests/support/standin/studio_routes.h"

#include <QFile>

#include <algorithm>
#include <optional>

#include "tests/support/standin/chat_routes.h"

namespace vorlix::test {

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

// A body that is no object, a missing key and a value that is no string all give an empty string,
// so callers need no type checks but cannot tell these cases apart.
QString textOf(const StandInJson& object, const char* key) {
  if (!object.is_object()) return QString();
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The time is converted to UTC before formatting, so stamps made from different local zones stay
// comparable.
std::string isoTime(const QDateTime& time) { return utf8(time.toUTC().toString(Qt::ISODateWithMs)); }

StandInReply notFound() { return StandInReply::error(404, QStringLiteral("not_found"), QStringLiteral("Not found")); }

StandInReply lockConflict() {
  return StandInReply::error(409, QStringLiteral("lock_version_conflict"),
                             QStringLiteral("This was changed elsewhere. Reload and try again."));
}

// The organisation's studio of the caller, or why not.
struct StudioCaller {
  // Borrowed from the studio's state and null whenever refusal is set, so handlers return the
  // refusal before they touch it.
  StandInStudioOrg* org = nullptr;
  std::optional<StandInReply> refusal;
};

// Resolves the organisation first and records the idempotency key second, so a refused request
// leaves no entry in keys. That list belongs to the whole studio, not to one organisation.
StudioCaller studioCaller(StandInPlatformState& state, const StandInRequest& request) {
  StudioCaller caller;
  const StandInOrgCaller org = callerOrganization(state, request);
  if (org.refusal) {
    caller.refusal = *org.refusal;
    return caller;
  }
  caller.org = &state.feature<StandInStudio>().org(org.orgId);
  // Every key that reaches the studio is kept, whatever the answer.
  if (request.hasHeader("idempotency-key")) {
    state.feature<StandInStudio>().keys.push_back(
        {QString::fromLatin1(request.method), request.path, QString::fromUtf8(request.header("idempotency-key"))});
  }
  return caller;
}

// A missing, unreadable, zero or negative limit falls back to 12. There is no upper bound:
// limit=500 is taken as it is.
int pageLimit(const StandInRequest& request) {
  bool ok = false;
  const int limit = request.queryValue(QStringLiteral("limit")).toInt(&ok);
  return ok && limit > 0 ? limit : 12;
}

// The offset of an opaque "cursor-<n>", or nothing when it is not one of ours.
std::optional<int> cursorOffset(const StandInRequest& request) {
  // Without a cursor the listing starts at the first item.
  if (!request.hasQuery(QStringLiteral("cursor"))) return 0;
  const QString cursor = request.queryValue(QStringLiteral("cursor"));
  bool ok = false;
  // The prefix is seven characters long, so "cursor-24" leaves "24". Without the prefix ok stays
  // false, and "cursor--3" parses to -3, which the range check below turns away.
  const int offset = cursor.startsWith(QLatin1String("cursor-")) ? cursor.mid(7).toInt(&ok) : -1;
  if (!ok || offset < 0) return std::nullopt;
  return offset;
}

// Cuts one page out of a list whose items have a JSON record. With 30 items and a limit of 12 the
// pages start at 0, 12 and 24 and the cursors are "cursor-12", "cursor-24" and null. A cursor is a
// plain position, so an item added at the front between two reads shifts the next page by one and
// repeats an item.
template <typename Item>
StandInReply page(const StandInRequest& request, const std::vector<Item>& items, const char* listKey) {
  const std::optional<int> offset = cursorOffset(request);
  if (!offset) return StandInReply::error(400, QStringLiteral("invalid_cursor"), QStringLiteral("Unknown cursor"));
  const int limit = pageLimit(request);
  StandInJson list = StandInJson::array();
  const int total = static_cast<int>(items.size());
  // An offset at or past the end makes end equal total: the loop does not run, and the reply is an
  // empty list with a null cursor, not an error.
  const int end = std::min(total, *offset + limit);
  for (int i = *offset; i < end; ++i) list.push_back(items[static_cast<std::size_t>(i)].record);
  StandInJson next = end < total ? StandInJson("cursor-" + std::to_string(end)) : StandInJson(nullptr);
  return StandInReply::json({{listKey, list}, {"nextCursor", next}});
}

// A missing or non-integer expectedLockVersion counts as stale, so a client cannot skip the check
// by leaving it out. With the record at 4, a body saying 4 passes; once bumpLock has made it 5,
// the same body sent again is a conflict.
bool staleLock(const StandInJson& record, const StandInJson& body) {
  const auto expected = body.find("expectedLockVersion");
  if (expected == body.end() || !expected->is_number_integer()) return true;
  return expected->get<qint64>() != record.value("lockVersion", qint64(0));
}

// Has to follow a successful change, because the higher number is what makes other clients' copies
// stale. A record without a version counts as 0 and becomes 1.
void bumpLock(StandInJson& record, const QDateTime& now) {
  record["lockVersion"] = record.value("lockVersion", qint64(0)) + 1;
  record["updatedAt"] = isoTime(now);
}

// Returns a reference into the workspace, so what callers write there is kept. Missing heads, or
// heads of another type, are first replaced by an empty object.
StandInJson& headsOf(StandInStudioProject& project) {
  StandInJson& heads = project.workspace["heads"];
  if (!heads.is_object()) heads = StandInJson::object();
  return heads;
}

// Null stands for a head that does not exist or has no id. The adopt route compares it with what
// the client expects, so "no head yet" can be matched like an id.
StandInJson headIdOrNull(StandInStudioProject& project, const char* key) {
  StandInJson& heads = headsOf(project);
  const auto it = heads.find(key);
  if (it == heads.end() || !it->is_object()) return nullptr;
  return it->value("id", StandInJson(nullptr));
}

// Works as headsOf does for arrays: the reference is live, and even a mere read of a missing list
// leaves an empty array in the workspace.
StandInJson& listIn(StandInJson& workspace, const char* key) {
  StandInJson& list = workspace[key];
  if (!list.is_array()) list = StandInJson::array();
  return list;
}

// The result depends on nothing but the source text, so a test can predict it: the logline is its
// first 60 characters, or all of it when shorter, and the rest is fixed. The adopt route later
// takes the object under "storyPlan" as the new plan head.
StandInJson planFor(const QString& sourceText) {
  const QString logline = sourceText.left(60);
  return {{"storyPlan",
           {{"title", "A new story"},
            {"logline", utf8(logline)},
            {"beats", StandInJson::array({{{"title", "Opening"}, {"summary", "The world before."}},
                                          {{"title", "Turn"}, {"summary", "Something changes."}}})}}}};
}

// One step of a story-generation job at each read.
void advance(StandInStudio& studio, StandInStudioOrg& org, StandInStudioJob& job) {
  const QString status = textOf(job.job, "status");
  // A job that has succeeded or failed stays as it is, so further reads neither count as polls nor
  // add a second candidate.
  if (status != QLatin1String("queued") && status != QLatin1String("running")) return;
  ++job.polls;
  // With runningPolls at 2, the first and second calls leave the job running and the third settles
  // it; with 0 the first call settles it at once.
  if (job.polls <= studio.runningPolls) {
    job.job["status"] = "running";
    return;
  }
  // The job holds the project's id rather than a pointer, because adding or deleting projects
  // moves the elements of the vector. Null here means that the project was deleted while the job
  // was under way.
  StandInStudioProject* project = org.project(job.projectId);
  // A test asks for a failure by putting "[fail]" anywhere in the source text.
  const bool fails = job.job.value("sourceText", std::string()).find("[fail]") != std::string::npos;
  if (fails || !project) {
    job.job["status"] = "failed";
    job.job["errorMessage"] = "The story could not be generated.";
  } else {
    job.job["status"] = "succeeded";
    StandInJson& candidates = listIn(project->workspace, "candidates");
    for (StandInJson& candidate : candidates) {
      // Only open suggestions are retired, so the new candidate becomes the single suggested one
      // while an adopted one keeps its status.
      if (candidate.is_object() && candidate.value("status", std::string()) == "suggested") candidate["status"] = "superseded";
    }
    // The counter is shared with the adopt route, so numbers run on across both kinds: if this is
    // candidate-5, adopting it next gives rev-6.
    const QString id = QStringLiteral("candidate-%1").arg(org.nextRevision++);
    candidates.push_back({{"id", utf8(id)},
                          {"status", "suggested"},
                          {"content", planFor(QString::fromStdString(job.job.value("sourceText", std::string())))}});
  }
  // For a deleted project the job itself has been marked as failed above, but there is no
  // workspace left to update.
  if (!project) return;
  // The workspace lists the job as it now stands.
  for (StandInJson& listed : listIn(project->workspace, "storyGenerationJobs")) {
    if (listed.value("id", std::string()) == job.job.value("id", std::string())) {
      listed["status"] = job.job["status"];
      // Copied only when the job has one, so a job that succeeds keeps the null that jobJson put
      // in the list.
      if (job.job.contains("errorMessage")) listed["errorMessage"] = job.job["errorMessage"];
    }
  }
}

// The job's public fields.
StandInJson jobJson(const StandInStudioJob& job) {
  // The source text is left out on purpose of the public form: it stays in the stored job, where
  // advance needs it.
  StandInJson out = {{"id", job.job.value("id", std::string())}, {"status", job.job.value("status", std::string())}};
  // The key is present in every reply, null until the job fails. The contains check comes first
  // because reading a missing key of a const JSON object is undefined.
  out["errorMessage"] = job.job.contains("errorMessage") ? job.job["errorMessage"] : StandInJson(nullptr);
  return out;
}

}  // namespace

// ---- data -------------------------------------------------------------------------------------

QString StandInStudioProject::id() const { return textOf(record, "id"); }
QString StandInStudioCanvas::id() const { return textOf(record, "id"); }

// The one shape used both for loading a canvas and for answering a saved graph, so a client can
// take over the new lockVersion from either.
StandInJson StandInStudioCanvas::graph() const { return {{"canvas", record}, {"nodes", nodes}, {"edges", edges}}; }

// The pointer leads into the vector and is good only until a project is added or erased. An
// unknown id gives null, which the handlers turn into a 404.
StandInStudioProject* StandInStudioOrg::project(const QString& id) {
  for (StandInStudioProject& p : projects) {
    if (p.id() == id) return &p;
  }
  return nullptr;
}

// The same limit holds as for project(): adding or erasing a canvas makes the pointer invalid.
StandInStudioCanvas* StandInStudioOrg::canvas(const QString& id) {
  for (StandInStudioCanvas& c : canvases) {
    if (c.id() == id) return &c;
  }
  return nullptr;
}

StandInStudioJob* StandInStudioOrg::job(const QString& id) {
  for (StandInStudioJob& j : jobs) {
    if (textOf(j.job, "id") == id) return &j;
  }
  return nullptr;
}

// Puts the new project in front and returns a reference to it, which the next addProject makes
// invalid. Lists follow the order of adding, not updatedAt, so callers with several projects add
// the oldest first.
StandInStudioProject& StandInStudioOrg::addProject(const QString& title, const QDateTime& updatedAt,
                                                   const QString& creationMode, StandInJson metadata) {
  StandInStudioProject project;
  // The counter only goes up here, so the id of a deleted project is not given out again.
  project.record = {{"id", utf8(QStringLiteral("project-%1").arg(nextProject++))},
                    {"creationMode", utf8(creationMode)},
                    {"title", utf8(title)},
                    {"lastStageKey", "script"},
                    {"lockVersion", 1},
                    {"canDelete", true},
                    {"updatedAt", isoTime(updatedAt)},
                    {"metadata", metadata.is_object() ? metadata : StandInJson::object()},
                    {"status", "active"}};
  // The collections exist from the start, so a client that loads a fresh project finds empty lists
  // instead of missing keys.
  project.workspace = {{"heads", StandInJson::object()},
                       {"sourceMaterials", StandInJson::array()},
                       {"scenes", StandInJson::array()},
                       {"assets", StandInJson::array()},
                       {"candidates", StandInJson::array()},
                       {"storyGenerationJobs", StandInJson::array()}};
  projects.insert(projects.begin(), std::move(project));
  return projects.front();
}

// Follows addProject: the new canvas goes to the front, and the returned reference lasts until the
// next canvas is added. The lock version starts at 1, which is what the first save of the graph
// has to name.
StandInStudioCanvas& StandInStudioOrg::addCanvas(const QString& title, const QString& templateValue,
                                                 const QDateTime& updatedAt) {
  StandInStudioCanvas canvas;
  canvas.record = {{"id", utf8(QStringLiteral("canvas-%1").arg(nextCanvas++))},
                   {"title", utf8(title)},
                   {"lockVersion", 1},
                   {"metadata", {{"template", utf8(templateValue)}}},
                   {"canDelete", true},
                   {"updatedAt", isoTime(updatedAt)},
                   {"viewport", {{"x", 0.0}, {"y", 0.0}, {"zoom", 0.9}}},
                   {"status", "active"}};
  canvases.insert(canvases.begin(), std::move(canvas));
  return canvases.front();
}

StandInStudio::StandInStudio() : creationModes(defaultCreationModes()) {}

// Sends the body that StandInStudio::answer stored and closes the reply; later calls do nothing.
// Release only after the held request has been answered, since an earlier call sends whatever
// body_ holds then and uses up the single release.
void StandInStudioHeld::release() {
  if (released_) return;
  released_ = true;
  channel_->sendChunk(body_);
  channel_->finish();
}

StandInStudioScript StandInStudioScript::billingRequired() {
  return answer(StandInReply::error(402, QStringLiteral("balance_required"), QStringLiteral("Balance required")));
}

// Scripts are queued under the method and the concrete path, such as "PATCH
// /api/studio/projects/project-3", not under the route's pattern. Each matching request that gets
// here uses up one script, in order, and once the queue is empty the normal reply goes out again.
// The normal reply is built before this call, so a handler's changes stand even when a script
// replaces its answer.
StandInReply StandInStudio::answer(const StandInRequest& request, StandInReply normal) {
  auto it = scripts.find(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
  if (it == scripts.end() || it->second.empty()) return normal;
  // Moved out before pop_front, which destroys the queue's element.
  StandInStudioScript script = std::move(it->second.front());
  it->second.pop_front();
  // A reply that is not held ends here. One that is held goes on below, so that its own body is
  // what gets stored for the release.
  if (script.reply && !script.hold) return *script.reply;
  if (script.reply) normal = *script.reply;  // a scripted answer that is held too
  if (script.nextCursor) {
    // Parsing without exceptions turns a body that is not JSON into a discarded value, which is no
    // object, so such a reply passes unchanged.
    StandInJson body = StandInJson::parse(normal.body().toStdString(), nullptr, false);
    if (body.is_object()) {
      body["nextCursor"] = utf8(*script.nextCursor);
      // Builds a new reply from the body and the status alone; other headers of the old one are
      // not carried over.
      normal = StandInReply::json(body, normal.status());
    }
  }
  if (script.hold) {
    // Status and content type go out now, while the body waits in the hold until release() sends
    // it over the same channel. This lets a test look at a client in the middle of loading.
    script.hold->body_ = normal.body();
    const QByteArray type = normal.headers().value("content-type");
    return StandInReply::chunked({}, normal.status(), type.isEmpty() ? QByteArray("application/json") : type)
        .withChannel(script.hold->channel_);
  }
  return normal;
}

// The first mention of an id creates an empty organisation, so seeding and requests need no
// separate step to set one up.
StandInStudioOrg& StandInStudio::org(const QString& orgId) { return orgs[orgId]; }

StandInJson StandInStudio::defaultCreationModes() {
  return StandInJson::array(
      {{{"key", "story_creation"},
        {"displayName", "Story video"},
        {"description", "From an idea, a novel or a script to a finished film."},
        {"releaseStatus", "released"},
        {"modeVersion", 2}},
       {{"key", "novel"},
        {"displayName", "Novel"},
        {"description", "Long-form writing."},
        {"releaseStatus", "preview"},
        {"modeVersion", 1}}});
}

// Adds from oldest to newest, so the list reads Lantern Festival, Harbor Lights, Paper Cranes, The
// long winter, Night notes. Each reference is finished with before the next addProject, because
// that call moves the vector's elements; keep this order when you add a project.
void seedDemoStudio(StandInPlatformState& state, const QString& orgId, const QDateTime& now) {
  StandInStudioOrg& org = state.feature<StandInStudio>().org(orgId);
  org.addProject(QStringLiteral("Night notes"), now.addDays(-9), QStringLiteral("story_creation"),
                 {{"hubTab", "ai_novel"}});
  org.addProject(QStringLiteral("The long winter"), now.addDays(-8), QStringLiteral("novel"));

  StandInStudioProject& cranes = org.addProject(QStringLiteral("Paper Cranes"), now.addDays(-3));
  cranes.record["metadata"] = {{"hubTab", "story"}, {"aspectRatio", "9:16"}, {"sourceType", "idea"}};

  StandInStudioProject& harbor = org.addProject(QStringLiteral("Harbor Lights"), now.addDays(-1));
  harbor.record["lastStageKey"] = "assets";
  // Edits to this project have to name version 4, unlike the others, which start at 1.
  harbor.record["lockVersion"] = 4;
  harbor.record["metadata"] = {{"hubTab", "story"},
                               {"aspectRatio", "16:9"},
                               {"videoResolution", "1080p"},
                               {"targetDurationSeconds", 60},
                               {"audience", "families"},
                               {"sourceType", "novel"}};
  // To adopt a candidate here, a client must send rev-harbor-plan, rev-harbor-full and
  // rev-harbor-script as the expected heads. The source head is not compared.
  harbor.workspace["heads"] = {
      {"story.source", {{"id", "rev-harbor-source"}, {"content", {{"text", "A lighthouse keeper's daughter..."}}}}},
      {"story.plan",
       {{"id", "rev-harbor-plan"},
        {"content", {{"title", "Harbor Lights"}, {"logline", "A keeper's daughter keeps the light burning."}}}}},
      {"story.full", {{"id", "rev-harbor-full"}, {"content", {{"text", "The storm came early that year."}}}}},
      {"story.script", {{"id", "rev-harbor-script"}, {"content", StandInJson::object()}}}};
  // The extra pair of braces makes this an array with one object; with one pair fewer it would
  // become the object itself, and listIn would replace such a value by an empty array.
  harbor.workspace["sourceMaterials"] = {{{"kind", "novel"}, {"textContent", "A lighthouse keeper's daughter..."}}};
  harbor.workspace["scenes"] = {
      {{"id", "scene-1"}, {"title", "The storm"}, {"slugline", "EXT. LIGHTHOUSE - NIGHT"},
       {"summary", "Waves break on the rocks."}, {"actionText", "Mara climbs the stairs."}, {"position", 1}},
      {{"id", "scene-2"}, {"title", "Morning"}, {"slugline", "INT. KITCHEN - DAY"},
       {"summary", "The village wakes."}, {"actionText", "Mara pours tea."}, {"position", 2}}};
  harbor.workspace["assets"] = {
      {{"id", "asset-mara"}, {"assetType", "character"}, {"name", "Mara"},
       {"currentRevision", {{"id", "asset-rev-1"}, {"definition", {{"age", "17"}, {"look", "oilskin coat"}}}}}},
      {{"id", "asset-lighthouse"}, {"assetType", "scene"}, {"name", "Lighthouse"},
       {"currentRevision", {{"id", "asset-rev-2"}, {"definition", {{"era", "1900s"}}}}}}};

  // Harbor Lights has its storyboard and takes.
  seedStoryboardStage(harbor);

  // Harbor Lights has its rough cut and one rendered film.
  harbor.buildRoughCut();
  // The render names the timeline revision that stands at this moment, so the rough cut is built
  // before it.
  harbor.renders["jobs"].push_back({{"id", "render-harbor-1"}, {"status", "succeeded"}, {"errorMessage", nullptr},
                                    {"timelineRevisionId", harbor.timeline["revisionId"]}});
  // The id has to equal the key used for outputFiles below, which is what ties the listed film to
  // its bytes.
  harbor.renders["outputs"].push_back({{"id", "output-harbor-1"}, {"filename", "Harbor Lights.mp4"}, {"width", 1920}, {"height", 1080}});
  QFile film(QStringLiteral(":/standin/demo_video.mp4"));
  // When the resource cannot be opened, a few placeholder bytes stand in, so the output still has
  // content.
  harbor.outputFiles[QStringLiteral("output-harbor-1")] = film.open(QIODevice::ReadOnly) ? film.readAll() : QByteArray("film-bytes");

  // This project has a source but no plan, full text or script. Its waiting candidate can
  // therefore be adopted only with those three expected heads null or left out.
  StandInStudioProject& lantern = org.addProject(QStringLiteral("Lantern Festival"), now.addSecs(-2 * 3600));
  lantern.record["metadata"] = {{"hubTab", "story"}, {"aspectRatio", "16:9"}, {"sourceType", "idea"}};
  lantern.workspace["heads"] = {
      {"story.source", {{"id", "rev-lantern-source"}, {"content", {{"text", "Two friends lose a lantern."}}}}}};
  lantern.workspace["sourceMaterials"] = {{{"kind", "idea"}, {"textContent", "Two friends lose a lantern."}}};
  lantern.workspace["candidates"] = {
      {{"id", "candidate-lantern-1"}, {"status", "suggested"}, {"content", planFor(QStringLiteral("Two friends lose a lantern."))}}};
  // Listed in the workspace only: no entry is added to the organisation's jobs, so asking for this
  // one by id gives a 404.
  lantern.workspace["storyGenerationJobs"] = {{{"id", "job-lantern-1"}, {"status", "succeeded"}, {"errorMessage", nullptr}}};

  org.addCanvas(QStringLiteral("Trailer remake"), QStringLiteral("video_recreation"), now.addDays(-2));
  StandInStudioCanvas& mood = org.addCanvas(QStringLiteral("Mood board"), QStringLiteral("blank"), now.addSecs(-3600));
  mood.record["viewport"] = {{"x", 40.0}, {"y", -20.0}, {"zoom", 1.0}};
  // The nodes differ in what they leave out: only the image has a size, it has no content, and the
  // note has neither a title nor an edge.
  mood.nodes = {
      {{"id", "node-idea"}, {"type", "text"}, {"position", {{"x", 0.0}, {"y", 0.0}}},
       {"data", {{"kind", "text"}, {"title", "Idea"}, {"content", "A festival of floating lanterns."}}}},
      {{"id", "node-look"}, {"type", "image"}, {"position", {{"x", 320.0}, {"y", 40.0}}}, {"width", 240.0},
       {"height", 180.0}, {"data", {{"kind", "image"}, {"title", "Look"}}}},
      {{"id", "node-note"}, {"type", "text"}, {"position", {{"x", 0.0}, {"y", 260.0}}},
       {"data", {{"kind", "text"}, {"content", "Warm light, night sky."}}}}};
  mood.edges = {{{"id", "edge-1"}, {"source", "node-idea"}, {"target", "node-look"}, {"role", "reference"},
                 {"data", StandInJson::object()}}};
}

// Puts eleven more projects and two canvases behind those already there, so it belongs after
// seedDemoStudio. On a fresh organisation that makes 5 + 11 = 16 projects: a first page of 12 with
// "cursor-12", then a page of 4.
void seedDemoStudioLibrary(StandInPlatformState& state, const QString& orgId, const QDateTime& now) {
  StandInStudioOrg& org = state.feature<StandInStudio>().org(orgId);
  const char* titles[] = {"Festival reel", "Rain on the bridge", "Night market", "The last ferry",
                          "Kite season", "Tea house", "Snow lanterns", "Old cinema",
                          "River songs", "Mountain post", "First light"};
  // Oldest first: each new one goes to the front, so the eleven end up newest first there.
  for (int i = 10; i >= 0; --i) {
    // The loop runs from 10 down to 0: First light goes in first, dated 14 days back, and Festival
    // reel last, dated 4 days back, which leaves it in front. The rotation below counts on exactly
    // eleven additions, so the title list, the loop and that number have to change together.
    org.addProject(QString::fromUtf8(titles[i]), now.addDays(-4 - i), QStringLiteral("story_creation"),
                   {{"hubTab", "story"}});
  }
  // They are older than the demo's own projects: move them behind those.
  std::rotate(org.projects.begin(), org.projects.begin() + 11, org.projects.end());
  for (const StandInStudioProject& project : org.projects) {
    // Found by title because the id comes from a counter and depends on what was added before. The
    // deletion summary then reports canDelete as false, although the record itself says true.
    if (textOf(project.record, "title") == QLatin1String("Festival reel")) org.protectedProjects.insert(project.id());
  }
  org.addCanvas(QStringLiteral("Color study"), QStringLiteral("blank"), now.addDays(-6));
  org.addCanvas(QStringLiteral("Story beats"), QStringLiteral("story_project"), now.addDays(-5));
  // The two new canvases stand in front after being added; the rotation moves them to the end and
  // keeps their order.
  std::rotate(org.canvases.begin(), org.canvases.begin() + 2, org.canvases.end());
}

// Here too the later addition comes first, so Team pilot is listed ahead of Team trailer.
void seedTeamStudio(StandInPlatformState& state, const QString& orgId, const QDateTime& now) {
  StandInStudioOrg& org = state.feature<StandInStudio>().org(orgId);
  org.addCanvas(QStringLiteral("Team board"), QStringLiteral("blank"), now.addDays(-2));
  org.addProject(QStringLiteral("Team trailer"), now.addDays(-1), QStringLiteral("story_creation"), {{"hubTab", "story"}});
  org.addProject(QStringLiteral("Team pilot"), now.addSecs(-3 * 3600), QStringLiteral("story_creation"), {{"hubTab", "story"}});
}

// Adds one large canvas and one small one, both newer than those of seedDemoStudio, so they lead
// the list when they are seeded after it.
void seedDemoCanvases(StandInPlatformState& state, const QString& orgId, const QDateTime& now) {
  StandInStudioOrg& org = state.feature<StandInStudio>().org(orgId);
  auto textNode = [](const QString& id, const QString& title, const QString& content, double x, double y) {
    return StandInJson{{"id", utf8(id)},
                       {"type", "text"},
                       {"position", {{"x", x}, {"y", y}}},
                       {"data", {{"kind", "text"}, {"title", utf8(title)}, {"content", utf8(content)}}}};
  };
  auto flow = [](const QString& id, const QString& source, const QString& target) {
    return StandInJson{{"id", utf8(id)}, {"source", utf8(source)}, {"target", utf8(target)},
                       {"role", "flow"}, {"data", {{"role", "flow"}}}};
  };
  StandInStudioCanvas& wall = org.addCanvas(QStringLiteral("Idea wall"), QStringLiteral("blank"), now.addSecs(-120));
  wall.nodes = StandInJson::array();
  wall.edges = StandInJson::array();
  for (int i = 0; i < 200; ++i) {
    // Twenty columns give ten rows. For i = 45 the row is 2 and the column 5, so idea-46 reads
    // "Row 3, column 6" and lies at x 2100, y 480.
    const int row = i / 20, column = i % 20;
    wall.nodes.push_back(textNode(QStringLiteral("idea-%1").arg(i + 1), QStringLiteral("Idea %1").arg(i + 1),
                                  QStringLiteral("Row %1, column %2").arg(row + 1).arg(column + 1), column * 420.0,
                                  row * 240.0));
    // Links each node to its left neighbour, except in the first column, which has none. Node
    // numbers are one ahead of i, so for i = 45 the edge runs from idea-45 to idea-46. That makes
    // 19 edges a row and 190 in all.
    if (column > 0) {
      wall.edges.push_back(flow(QStringLiteral("idea-edge-%1").arg(i), QStringLiteral("idea-%1").arg(i),
                                QStringLiteral("idea-%1").arg(i + 1)));
    }
  }
  // Adding this canvas moves the vector's elements, so wall must not be used from here on.
  StandInStudioCanvas& map = org.addCanvas(QStringLiteral("Story map"), QStringLiteral("blank"), now.addSecs(-60));
  map.nodes = {textNode(QStringLiteral("map-setup"), QStringLiteral("Setup"), QStringLiteral("A lantern maker loses her shop."), 0, 0),
               textNode(QStringLiteral("map-turn"), QStringLiteral("Turn"), QStringLiteral("The festival needs one last lantern."), 420, 80),
               textNode(QStringLiteral("map-end"), QStringLiteral("Ending"), QString(), 840, 0)};
  map.edges = {flow(QStringLiteral("map-edge-1"), QStringLiteral("map-setup"), QStringLiteral("map-turn")),
               flow(QStringLiteral("map-edge-2"), QStringLiteral("map-turn"), QStringLiteral("map-end"))};
}

// ---- routes -----------------------------------------------------------------------------------

void registerStudioRoutes(StandInServer& server, StandInPlatformState& state) {
  // The handlers keep this pointer by value and use it at each request, so the state has to
  // outlive the server's routes.
  StandInPlatformState* s = &state;
  auto studio = [s]() -> StandInStudio& { return s->feature<StandInStudio>(); };

  server.route("GET", QStringLiteral("/api/studio/creation-modes"), [s, studio](const StandInRequest& r) {
    const StudioCaller caller = studioCaller(*s, r);
    if (caller.refusal) return *caller.refusal;
    return studio().answer(r, StandInReply::json({{"modes", studio().creationModes}}));
  });

  // ---- projects ----
  server.route("GET", QStringLiteral("/api/studio/projects"), [s, studio](const StandInRequest& r) {
    const StudioCaller caller = studioCaller(*s, r);
    if (caller.refusal) return *caller.refusal;
    // A refused cursor is an ordinary reply at this point, so a script can replace or hold that
    // 400 as well.
    return studio().answer(r, page(r, caller.org->projects, "projects"));
  });
  server.route("POST", QStringLiteral("/api/studio/projects"), [s, studio](const StandInRequest& r) {
    const StudioCaller caller = studioCaller(*s, r);
    if (caller.refusal) return *caller.refusal;
    // A scripted reply is given before anything is checked or created, so a test can fail the
    // request without leaving a project behind. The empty reply is only a filler that answer()
    // replaces. A script with just a hold or a cursor goes on, and is applied to the real reply at
    // the end.
    if (auto it = studio().scripts.find(QStringLiteral("POST /api/studio/projects"));
        it != studio().scripts.end() && !it->second.empty() && it->second.front().reply) {
      return studio().answer(r, StandInReply::empty());
    }
    const QString key = QString::fromUtf8(r.header("idempotency-key"));
    // A repeated key returns the stored body and creates nothing. The store is shared by the
    // creation of projects, canvases and story jobs, so a key has to be unique across these three.
    if (!key.isEmpty() && caller.org->keyedReplies.count(key)) return StandInReply::json(caller.org->keyedReplies[key]);
    const QString title = textOf(r.json, "title").trimmed();
    // Nothing has been stored under the key yet, so the client may send it again with a proper
    // title.
    if (title.isEmpty()) return StandInReply::error(400, QStringLiteral("title_required"), QStringLiteral("A title is required"));
    const QString mode = textOf(r.json, "creationMode");
    StandInStudioProject& project =
        caller.org->addProject(title, s->now(), mode.isEmpty() ? QStringLiteral("story_creation") : mode);
    // A copy of the record as created: a replay shows this state even if the project has been
    // changed since.
    const StandInJson reply = {{"project", project.record}};
    if (!key.isEmpty()) caller.org->keyedReplies[key] = reply;
    return studio().answer(r, StandInReply::json(reply, 201));
  });
  server.route("GET", QStringLiteral("/api/studio/projects/{id}"), [s](const StandInRequest& r) {
    const StudioCaller caller = studioCaller(*s, r);
    if (caller.refusal) return *caller.refusal;
    StandInStudioProject* project = caller.org->project(r.pathParameter(QStringLiteral("id")));
    if (!project) return notFound();
    return StandInReply::json({{"project", project->record}});
  });
  server.route("PATCH", QStringLiteral("/api/studio/projects/{id}"), [s, studio](const StandInRequest& r) {
    const StudioCaller caller = studioCaller(*s, r);
    if (caller.refusal) return *caller.refusal;
    // A scripted answer replaces the update: the project stays as it is.
    if (auto it = studio().scripts.find(QStringLiteral("PATCH ") + r.path);
        it != studio().scripts.end() && !it->second.empty() && it->second.front().reply) {
      return studio().answer(r, StandInReply::empty());
    }
    StandInStudioProject* project = caller.org->project(r.pathParameter(QStringLiteral("id")));
    if (!project) return notFound();
    // Checked before any field is written, so a conflict leaves the project untouched. A body that
    // is no object gets the same 409.
    if (!r.json.is_object() || staleLock(project->record, r.json)) return lockConflict();
    const QString stage = textOf(r.json, "stageKey");
    if (!stage.isEmpty()) project->record["lastStageKey"] = utf8(stage);
    const auto patch = r.json.find("metadataPatch");
    if (patch != r.json.end() && patch->is_object()) {
      // Merges at the top level only: keys that are not named stay, a nested object is replaced
      // whole, and a null is stored as null rather than removing its key.
      for (auto it = patch->begin(); it != patch->end(); ++it) project->record["metadata"][it.key()] = it.value();
    }
    // The version goes up even when the body held nothing to change, so the client has to take the
    // new number from the reply.
    bumpLock(project->record, s->now());
    return StandInReply::json({{"project", project->record}});
  });
  server.route("DELETE", QStringLiteral("/api/studio/projects/{id}"), [s, studio](const StandInRequest& r) {
    const StudioCaller caller = studioCaller(*s, r);
    if (caller.refusal) return *caller.refusal;
    auto& projects = caller.org->projects;
    const QString id = r.pathParameter(QStringLiteral("id"));
    const auto it = std::find_if(projects.begin(), projects.end(), [&](const StandInStudioProject& p) { return p.id() == id; });
    if (it == projects.end()) return notFound();
    // Jobs of the project stay in the organisation. They can still be read, and advance lets an
    // unfinished one end as failed because it no longer finds the project.
    projects.erase(it);
    // The project is gone by now, so a scripted error changes what the client hears but does not
    // bring it back.
    return studio().answer(r, StandInReply::json({{"deleted", true}}));
  });
  server.route("GET", QStringLiteral("/api/studio/projects/{id}/deletion-summary"), [s, studio](const StandInRequest& r) {
    const StudioCaller caller = studioCaller(*s, r);
    if (caller.refusal) return *caller.refusal;
    StandInStudioProject* project = caller.org->project(r.pathParameter(QStringLiteral("id")));
    if (!project) return notFound();
    const StandInJson& assets = listIn(project->workspace, "assets");
    // Deletion is offered only if the record allows it and the id is not among the organisation's
    // protected projects; either one alone can forbid it.
    return studio().answer(r, StandInReply::json({{"summary",
                                {{"assetCount", assets.size()},
                                 {"storyboardGroupCount", 0},
                                 {"videoCount", 0},
                                 {"filmCount", 0},
                                 {"canDelete", project->record.value("canDelete", false) &&
                                                   !caller.org->protectedProjects.count(project->id())}}}}));
  });
  server.route("GET", QStringLiteral("/api/studio/projects/{id}/story-workspace"), [s, studio](const StandInRequest& r) {
    const StudioCaller caller = studioCaller(*s, r);
    if (caller.refusal) return *caller.refusal;
    StandInStudioProject* project = caller.org->project(r.pathParameter(QStringLiteral("id")));
    if (!project) return notFound();
    return studio().answer(r, StandInReply::json({{"project", project->record}, {"workspace", project->workspace}}));
  });
  server.route("POST", QStringLiteral("/api/studio/projects/{id}/commands/generate-story"),
               [s](const StandInRequest& r) {
    const StudioCaller caller = studioCaller(*s, r);
    if (caller.refusal) return *caller.refusal;
    StandInStudioProject* project = caller.org->project(r.pathParameter(QStringLiteral("id")));
    if (!project) return notFound();
    const QString key = QString::fromUtf8(r.header("idempotency-key"));
    // The key is required here, unlike when creating a project. Because textOf gives an empty
    // string for a body that is no object, the comparison also keeps such a body from reaching
    // r.json.value below, which would throw on it.
    if (key.isEmpty() || textOf(r.json, "idempotencyKey") != key) {
      return StandInReply::error(400, QStringLiteral("idempotency_key_mismatch"),
                                 QStringLiteral("The body's idempotencyKey must equal the header"));
    }
    if (caller.org->keyedReplies.count(key)) return StandInReply::json(caller.org->keyedReplies[key]);
    StandInStudioJob job;
    job.projectId = project->id();
    job.job = {{"id", utf8(QStringLiteral("story-job-%1").arg(caller.org->nextJob++))},
               {"status", "queued"},
               {"sourceText", r.json.value("sourceText", std::string())}};
    // Taken once and used for both the workspace list and the reply, so the two agree: status
    // queued, error null, no source text.
    const StandInJson listed = jobJson(job);
    StandInJson& listedJobs = listIn(project->workspace, "storyGenerationJobs");
    listedJobs.insert(listedJobs.begin(), listed);
    caller.org->jobs.push_back(job);
    const StandInJson reply = {{"job", listed}};
    // Stored only after the job exists, so a refused request can be sent again with the same key.
    caller.org->keyedReplies[key] = reply;
    return StandInReply::json(reply, 202);
  });
  server.route("GET", QStringLiteral("/api/studio/projects/{id}/story-generation-jobs/{job}"),
               [s, studio](const StandInRequest& r) {
    const StudioCaller caller = studioCaller(*s, r);
    if (caller.refusal) return *caller.refusal;
    StandInStudioJob* job = caller.org->job(r.pathParameter(QStringLiteral("job")));
    // A job of another project gets the same 404 as an unknown one.
    if (!job || job->projectId != r.pathParameter(QStringLiteral("id"))) return notFound();
    // The reply is built before the job moves on. With runningPolls at 1, three reads report
    // queued, running and then succeeded, and the new candidate is already in the workspace after
    // the second.
    StandInJson reply = {{"job", jobJson(*job)}};
    advance(studio(), *caller.org, *job);  // the next read sees the next step
    return StandInReply::json(reply);
  });
  server.route("POST", QStringLiteral("/api/studio/projects/{id}/story-candidates/{candidate}/adopt"),
               [s](const StandInRequest& r) {
    const StudioCaller caller = studioCaller(*s, r);
    if (caller.refusal) return *caller.refusal;
    StandInStudioProject* project = caller.org->project(r.pathParameter(QStringLiteral("id")));
    if (!project) return notFound();
    const QString candidateId = r.pathParameter(QStringLiteral("candidate"));
    StandInJson* candidate = nullptr;
    for (StandInJson& c : listIn(project->workspace, "candidates")) {
      if (textOf(c, "id") == candidateId) candidate = &c;
    }
    if (!candidate) return notFound();
    // Each expected head must equal the present one, and a key that is left out counts as null. An
    // empty object is thus enough for a project without these heads, while a client with an old
    // plan id gets a conflict.
    const bool matches = r.json.is_object() &&
                         r.json.value("expectedStoryPlanHead", StandInJson(nullptr)) == headIdOrNull(*project, "story.plan") &&
                         r.json.value("expectedStoryFullHead", StandInJson(nullptr)) == headIdOrNull(*project, "story.full") &&
                         r.json.value("expectedScriptHead", StandInJson(nullptr)) == headIdOrNull(*project, "story.script");
    if (!matches) {
      return StandInReply::error(409, QStringLiteral("story_head_conflict"),
                                 QStringLiteral("The story changed meanwhile. Reload and try again."));
    }
    // Drawn after the conflict check, so a refused adoption uses up no number.
    const QString revision = QStringLiteral("rev-%1").arg(caller.org->nextRevision++);
    StandInJson content = candidate->value("content", StandInJson::object());
    // Replaces the plan head only; full text and script stay. From now on another adoption has to
    // name this new revision as the expected plan.
    headsOf(*project)["story.plan"] = {{"id", utf8(revision)}, {"content", content.value("storyPlan", StandInJson::object())}};
    (*candidate)["status"] = "adopted";
    // The project's version goes up too, so a PATCH prepared before the adoption is refused as
    // stale.
    bumpLock(project->record, s->now());
    return StandInReply::json({{"adopted", true}});
  });

  // ---- canvases ----
  server.route("GET", QStringLiteral("/api/studio/canvases"), [s, studio](const StandInRequest& r) {
    const StudioCaller caller = studioCaller(*s, r);
    if (caller.refusal) return *caller.refusal;
    return studio().answer(r, page(r, caller.org->canvases, "canvases"));
  });
  server.route("POST", QStringLiteral("/api/studio/canvases"), [s, studio](const StandInRequest& r) {
    const StudioCaller caller = studioCaller(*s, r);
    if (caller.refusal) return *caller.refusal;
    // As with projects, a scripted reply comes before the creation, so no canvas is left behind.
    if (auto it = studio().scripts.find(QStringLiteral("POST /api/studio/canvases"));
        it != studio().scripts.end() && !it->second.empty() && it->second.front().reply) {
      return studio().answer(r, StandInReply::empty());
    }
    const QString key = QString::fromUtf8(r.header("idempotency-key"));
    if (!key.isEmpty() && caller.org->keyedReplies.count(key)) return StandInReply::json(caller.org->keyedReplies[key]);
    QString title = textOf(r.json, "title").trimmed();
    // Unlike a project, a canvas may come without a title: blank or missing text gives a default
    // name in Chinese for the locale "zh" and in English for everything else.
    if (title.isEmpty()) title = textOf(r.json, "locale") == QLatin1String("zh") ? QStringLiteral("未命名画布") : QStringLiteral("Untitled canvas");
    QString templateValue = textOf(r.json, "template");
    if (templateValue.isEmpty()) templateValue = QStringLiteral("blank");
    StandInStudioCanvas& canvas = caller.org->addCanvas(title, templateValue, s->now());
    const StandInJson reply = {{"canvas", canvas.record}};
    if (!key.isEmpty()) caller.org->keyedReplies[key] = reply;
    return studio().answer(r, StandInReply::json(reply, 201));
  });
  server.route("GET", QStringLiteral("/api/studio/canvases/{id}"), [s, studio](const StandInRequest& r) {
    const StudioCaller caller = studioCaller(*s, r);
    if (caller.refusal) return *caller.refusal;
    StandInStudioCanvas* canvas = caller.org->canvas(r.pathParameter(QStringLiteral("id")));
    if (!canvas) return notFound();
    return studio().answer(r, StandInReply::json(canvas->graph()));
  });
  server.route("DELETE", QStringLiteral("/api/studio/canvases/{id}"), [s, studio](const StandInRequest& r) {
    const StudioCaller caller = studioCaller(*s, r);
    if (caller.refusal) return *caller.refusal;
    auto& canvases = caller.org->canvases;
    const QString id = r.pathParameter(QStringLiteral("id"));
    const auto it = std::find_if(canvases.begin(), canvases.end(), [&](const StandInStudioCanvas& c) { return c.id() == id; });
    if (it == canvases.end()) return notFound();
    // No lock version is asked for, so a deletion goes through even from a client with an old
    // copy.
    canvases.erase(it);
    return studio().answer(r, StandInReply::json({{"deleted", true}}));
  });
  server.route("PUT", QStringLiteral("/api/studio/canvases/{id}/graph"), [s, studio](const StandInRequest& r) {
    const StudioCaller caller = studioCaller(*s, r);
    if (caller.refusal) return *caller.refusal;
    StandInStudioCanvas* canvas = caller.org->canvas(r.pathParameter(QStringLiteral("id")));
    if (!canvas) return notFound();
    // Two clients that loaded version 1 cannot both save: the first makes it 2, and the second
    // gets a 409 instead of overwriting that work.
    if (!r.json.is_object() || staleLock(canvas->record, r.json)) return lockConflict();
    const auto nodes = r.json.find("nodes");
    const auto edges = r.json.find("edges");
    const auto viewport = r.json.find("viewport");
    // Each part is replaced whole, not merged. A part that is missing or of the wrong type keeps
    // its stored value, while an empty array clears the nodes or edges.
    if (nodes != r.json.end() && nodes->is_array()) canvas->nodes = *nodes;
    if (edges != r.json.end() && edges->is_array()) canvas->edges = *edges;
    if (viewport != r.json.end() && viewport->is_object()) canvas->record["viewport"] = *viewport;
    bumpLock(canvas->record, s->now());
    // The graph is stored before a script is consulted. If a scripted error replaces this reply, a
    // retry with the old version gets a conflict, because the save has already raised it.
    return studio().answer(r, StandInReply::json(canvas->graph()));
  });
  registerStudioFilmRoutes(server, state);
  registerStudioStoryboardRoutes(server, state);
  registerStudioAssetRoutes(server, state);
}

}  // namespace vorlix::test
