// The storyboard stage of the stand-in's story studio: storyboard revisions and candidates,
// shot-group settings, the production preflight, production jobs that advance over polls,
// takes and their dubbing previews.

#include <cmath>
#include <optional>

#include "tests/support/standin/chat_routes.h"
#include "tests/support/standin/studio_routes.h"

namespace vorlix::test {

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

// Absent keys, non-string values and non-object input all give an empty string. The id searches
// below rely on this: an entry without a string "id" cannot match a non-empty path parameter and
// is passed over instead of throwing.
QString textOf(const StandInJson& object, const char* key) {
  if (!object.is_object()) return QString();
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

StandInReply notFound() { return StandInReply::error(404, QStringLiteral("not_found"), QStringLiteral("Not found")); }

StandInReply headConflict() {
  return StandInReply::error(409, QStringLiteral("storyboard_head_conflict"),
                             QStringLiteral("The storyboard changed meanwhile. Reload and try again."));
}

// Returns a reference into `stageReads`, so a write through it changes the stored reply itself. A
// missing or malformed entry is first replaced by an empty workspace, which means that merely
// asking for the head creates the entry.
StandInJson& storyboardOf(StandInStudioProject& p) {
  StandInJson& reply = p.stageReads[QStringLiteral("storyboard-workspace")];
  if (!reply.is_object() || !reply.contains("workspace")) {
    reply = {{"workspace", {{"revision", nullptr}, {"groups", StandInJson::array()}, {"candidates", StandInJson::array()},
                            {"storyboardGenerationJobs", StandInJson::array()}}}};
  }
  return reply["workspace"];
}

// Works as storyboardOf() does, on the separate "production-workspace" entry.
// "selectedTakeByGroup" starts as an object because selections are written into it by group id.
StandInJson& productionOf(StandInPlatformState&, StandInStudioProject& p) {
  StandInJson& reply = p.stageReads[QStringLiteral("production-workspace")];
  if (!reply.is_object() || !reply.contains("workspace")) {
    reply = {{"workspace", {{"jobs", StandInJson::array()}, {"takes", StandInJson::array()}, {"selectedTakeByGroup", StandInJson::object()}}}};
  }
  return reply["workspace"];
}

// Null stands for "no revision yet". A request that leaves out its expected head also reads as
// null, so the first write to an empty storyboard passes the check without naming a head.
StandInJson headOf(StandInStudioProject& p) {
  const StandInJson& revision = storyboardOf(p)["revision"];
  return revision.is_object() ? revision.value("id", StandInJson(nullptr)) : StandInJson(nullptr);
}

// A new head revision holding `content`; its groups get ids by position (the old ids kept).
void revise(StandInStudioProject& p, StandInJson content) {
  // `content` must be a JSON object, since value() throws on other types. It arrives by value, so
  // a caller may pass a candidate's content that lives inside this same workspace.
  StandInJson& workspace = storyboardOf(p);
  // Copied before "groups" is replaced below, because the ids of the outgoing groups are still
  // needed in the loop.
  const StandInJson old = workspace.value("groups", StandInJson::array());
  StandInJson groups = StandInJson::array();
  int position = 0;
  // Each group is a copy, so the ids and positions go only into the workspace's "groups"; the
  // content stored with the revision keeps its groups as they were sent.
  for (StandInJson group : content.value("groups", StandInJson::array())) {
    // Identity follows the position, not the title. Going from the seeded three groups to "The
    // lamp fails" and "Morning" gives "Morning" the id group-2, which "The storm" had. Jobs, takes
    // and selections refer to groups by id, so those of group-2 now belong to "Morning".
    const StandInJson id = position < int(old.size()) ? old[position].value("id", StandInJson(nullptr)) : StandInJson(nullptr);
    // Replaces an id the incoming group may carry. A group beyond the old count is numbered from
    // one: after a cut to two groups, a third one added later becomes group-3 again.
    group["id"] = id.is_string() ? id : StandInJson(utf8(QStringLiteral("group-%1").arg(position + 1)));
    // Positions count from zero while generated ids count from one. The increment has to come
    // after the id lines, which use the same counter.
    group["position"] = position++;
    groups.push_back(std::move(group));
  }
  // The number comes from the project's `nextTimelineRevision`, so storyboard revision numbers
  // rise but may skip values when something else draws on that counter. Tests should read the id
  // from the reply and not assume consecutive numbers.
  workspace["revision"] = {{"id", utf8(QStringLiteral("storyboard-rev-%1").arg(p.nextTimelineRevision++))}, {"content", content}};
  workspace["groups"] = std::move(groups);
}

// Times are in milliseconds. In the seeded groups the first shot starts at 0, each next one starts
// where the last ended, and the final end equals the group's "targetDurationMs".
StandInJson microshot(const char* key, int start, int end, const char* size, const char* action, const char* dialogue,
                      StandInJson lines = StandInJson::array()) {
  return {{"microshotKey", key}, {"startMs", start}, {"endMs", end}, {"shotSize", size}, {"camera", "static"},
          {"action", action},   {"sound", ""},       {"dialogue", dialogue}, {"dialogueLines", std::move(lines)}};
}

// The audio metadata is a starting value that the audio-policy route overwrites. The bindings
// decide whether the production preflight finds the group ready.
StandInJson group(const char* title, const char* job, int duration, StandInJson shots, StandInJson bindings) {
  return {{"title", title},
          {"narrativeJob", job},
          {"feltIntent", "quiet dread"},
          {"targetDurationMs", duration},
          {"lightingAndEnvironment", "stormy dusk"},
          {"performanceIntent", "restrained"},
          {"continuityLocks", StandInJson::array({"Mara wears the oilskin coat"})},
          {"microshots", std::move(shots)},
          {"assetBindings", std::move(bindings)},
          {"metadata", {{"audioPolicy", "keep_native_all"}, {"audioSettings", {{"duckingDb", -6}}}}}};
}

}  // namespace

void seedStoryboardStage(StandInStudioProject& p) {
  // Assets already on the project are kept. The binding seeded below names asset-mara and
  // asset-rev-1, so kept assets need those ids for the binding to resolve.
  if (!p.workspace.contains("assets") || !p.workspace["assets"].is_array() || p.workspace["assets"].empty()) {
    p.workspace["assets"] = {
        {{"id", "asset-mara"}, {"assetType", "character"}, {"name", "Mara"}, {"stableKey", "mara"},
         {"currentRevision", {{"id", "asset-rev-1"}, {"definition", {{"description", "A keeper's daughter in an oilskin coat"}}}}}},
        {{"id", "asset-lighthouse"}, {"assetType", "scene"}, {"name", "Lighthouse"}, {"stableKey", "lighthouse"},
         {"currentRevision", {{"id", "asset-rev-2"}, {"definition", {{"era", "1900s"}}}}}}};
  }
  if (!p.workspace.contains("heads") || !p.workspace["heads"].is_object()) p.workspace["heads"] = StandInJson::object();
  if (!p.workspace["heads"].contains("story.script")) {
    p.workspace["heads"]["story.script"] = {{"id", "rev-script-1"}, {"content", StandInJson::object()}};
  }
  // The adopted candidate's artifact-mara-1 is the same artifact the binding below uses as its
  // reference; change the two together.
  p.stageReads[QStringLiteral("assets/asset-mara/candidates")] = {
      {"candidates", {{{"id", "cand-mara-1"}, {"status", "candidate"}, {"artifactId", "artifact-mara-0"}},
                      {{"id", "cand-mara-2"}, {"status", "adopted"}, {"artifactId", "artifact-mara-1"}}}}};
  // The line is spoken from 500 to 1500 ms, inside shot s1 of the first group, which runs from 0
  // to 2000 ms.
  const StandInJson line = {{"speakerStableKey", "mara"}, {"speakerName", "Mara"}, {"text", "The lamp is out."},
                            {"speechType", "dialogue"},   {"emotion", "afraid"},    {"startMs", 500}, {"endMs", 1500}};
  const StandInJson binding = {{"bindingKey", "mara-identity"}, {"assetId", "asset-mara"}, {"assetRevisionId", "asset-rev-1"},
                               {"role", "identity"}, {"referenceArtifactId", "artifact-mara-1"},
                               {"exclusions", StandInJson::array()}, {"metadata", StandInJson::object()}};
  // Only the first group has a binding, so a preflight of the whole storyboard is "blocked" with
  // two issues, while one for the first group alone is "ready".
  StandInJson content = {
      {"storyboardVersion", 1},
      {"title", "Harbor Lights storyboard"},
      {"plannerVersion", "storyboard-planner-v1"},
      {"textOnly", true},
      {"staticPreviewsGenerated", false},
      {"assumptions", StandInJson::array({"The storm arrives at dusk"})},
      {"sourceScriptRevisionId", "rev-script-1"},
      {"groups",
       {group("The lamp fails", "Mara finds the lamp dark", 5000,
              {microshot("s1", 0, 2000, "wide", "Mara climbs the stairs", "", StandInJson::array({line})),
               microshot("s2", 2000, 5000, "close", "The lamp flickers out", "Mara: The lamp is out.")},
              StandInJson::array({binding})),
        group("The storm", "The sea rises against the rocks", 4000,
              {microshot("s1", 0, 4000, "extreme wide", "Waves break over the pier", "")}, StandInJson::array()),
        group("Morning", "The sea is calm again", 3000,
              {microshot("s1", 0, 1000, "medium", "Mara wakes", ""), microshot("s2", 1000, 2000, "wide", "Boats return", ""),
               microshot("s3", 2000, 3000, "close", "A gull lands", "")},
              StandInJson::array())}}};
  StandInJson& workspace = storyboardOf(p);
  // Has to run before the production data is built, because it assigns the group ids that the jobs
  // and takes refer to. It leaves candidates and generation jobs alone.
  revise(p, content);
  // The suggested groups carry no duration and no bindings. Once sb-cand-1 is adopted, a preflight
  // of the whole storyboard therefore counts 0 seconds and reports both groups as blocking.
  workspace["candidates"] = {{{"id", "sb-cand-1"},
                              {"status", "suggested"},
                              {"content", {{"title", "A shorter cut"},
                                           {"groups", {{{"title", "The lamp fails"}, {"narrativeJob", "Mara finds the lamp dark"}},
                                                       {{"title", "Morning"}, {"narrativeJob", "The sea is calm again"}}}}}}},
                             {{"id", "sb-cand-0"}, {"status", "adopted"}, {"content", {{"title", "Old"}, {"groups", StandInJson::array()}}}}};
  workspace["storyboardGenerationJobs"] = {{{"id", "sb-job-1"}, {"status", "succeeded"}, {"errorMessage", nullptr}}};

  StandInJson& production = p.stageReads[QStringLiteral("production-workspace")];
  const StandInJson& groups = workspace["groups"];
  // Read back from the workspace instead of written out, since a project that already had groups
  // keeps its own ids.
  const StandInJson g1 = groups[0]["id"];
  const StandInJson g2 = groups[1]["id"];
  // Replaces the whole production reply, including jobs and takes from before. The two takes
  // differ in shape: take-1 has a "previewUrl" and a dubbing preview, take-2 has only a
  // "rawPreviewUrl".
  production = {{"workspace",
                 {{"jobs", {{{"id", "prod-job-1"}, {"status", "succeeded"}, {"errorMessage", nullptr}, {"generationGroupId", g1}},
                            {{"id", "prod-job-2"}, {"status", "failed"}, {"errorMessage", "The model was busy."}, {"generationGroupId", g2}}}},
                  {"takes",
                   {{{"id", "take-1"}, {"takeNumber", 1}, {"status", "succeeded"}, {"generationGroupId", g1},
                     {"availableInGroupIds", StandInJson::array({g1, g2})},
                     {"previewUrl", "https://media.example.test/takes/take-1.mp4"}, {"rawPreviewUrl", nullptr},
                     {"dubbingPreview", {{"previewUrl", "https://media.example.test/takes/take-1-dub.mp3"}}}},
                    {{"id", "take-2"}, {"takeNumber", 2}, {"status", "succeeded"}, {"generationGroupId", g1},
                     {"previewUrl", nullptr}, {"rawPreviewUrl", "https://media.example.test/takes/take-2-raw.mp4"},
                     {"dubbingPreview", nullptr}}}},
                  {"selectedTakeByGroup", {{utf8(QString::fromStdString(g1.get<std::string>())), "take-1"}}}}}};
}

// Looks the entry up without creating it, so a project that has no production stage still has none
// after a read. Jobs that are neither queued nor running are left as they are.
void advanceProductionJobs(StandInStudioProject& p, int polls) {
  const auto found = p.stageReads.find(QStringLiteral("production-workspace"));
  if (found == p.stageReads.end() || !found->second.is_object() || !found->second.contains("workspace")) return;
  StandInJson& production = found->second["workspace"];
  if (!production.contains("jobs") || !production["jobs"].is_array()) return;
  for (StandInJson& job : production["jobs"]) {
    const std::string status = job.value("status", std::string());
    if (status != "queued" && status != "running") continue;
    // Counts this read before comparing. With `polls` 1 the first read gives 1 and the job turns
    // "running", the second gives 2 and it succeeds; with 0 it succeeds on the first read. The
    // counts share `renderReads` with render jobs, so ids must not coincide between the two kinds.
    const int reads = ++p.renderReads[textOf(job, "id")];
    if (reads <= polls) {
      job["status"] = "running";
      continue;
    }
    job["status"] = "succeeded";
    // The new take's number is one more than the takes made for the same group: group-1 with its
    // two seeded takes gets number 3. A take merely listed in "availableInGroupIds" is not
    // counted, so the first take made for group-2 is number 1 although take-1 is available there.
    int number = 1;
    for (const StandInJson& take : production["takes"]) {
      if (take.value("generationGroupId", StandInJson(nullptr)) == job["generationGroupId"]) ++number;
    }
    // The id derives from the job, as in "prod-job-3-take". It stays unique because a succeeded
    // job cannot be retried and so yields one take. The group's selected take does not change.
    production["takes"].push_back({{"id", utf8(textOf(job, "id") + QStringLiteral("-take"))},
                                   {"takeNumber", number},
                                   {"status", "succeeded"},
                                   {"generationGroupId", job["generationGroupId"]},
                                   {"previewUrl", "https://media.example.test/takes/new.mp4"},
                                   {"rawPreviewUrl", nullptr},
                                   {"dubbingPreview", nullptr}});
  }
}

void registerStudioStoryboardRoutes(StandInServer& server, StandInPlatformState& state) {
  // The handlers keep this pointer after registration returns, so the state must outlive the
  // server's use of these routes.
  StandInPlatformState* s = &state;
  auto studio = [s]() -> StandInStudio& { return s->feature<StandInStudio>(); };
  const QString P = QStringLiteral("/api/studio/projects/{id}");
  using Handler = std::function<StandInReply(const StandInRequest&, StandInStudioProject&)>;
  // Wraps each route of this stage in the same steps: resolve the caller's organisation, note the
  // idempotency key, find the project, run the handler, then pass its reply through the route's
  // script.
  auto on = [&server, s, studio, P](const char* method, const QString& tail, Handler handle) {
    server.route(method, P + tail, [s, studio, handle](const StandInRequest& r) {
      const StandInOrgCaller org = callerOrganization(*s, r);
      // A refused caller returns before anything is recorded, so the request adds no key and does
      // not reach the scripts.
      if (org.refusal) return *org.refusal;
      StandInStudio& st = studio();
      // Recorded before the project lookup, so keys sent to an unknown project are listed too.
      if (r.hasHeader("idempotency-key")) {
        st.keys.push_back({QString::fromLatin1(r.method), r.path, QString::fromUtf8(r.header("idempotency-key"))});
      }
      StandInStudioProject* project = st.org(org.orgId).project(r.pathParameter(QStringLiteral("id")));
      if (!project) return st.answer(r, notFound());
      // The handler runs before answer() is called. A scripted reply therefore changes what the
      // client sees, but the project has already been updated.
      return st.answer(r, handle(r, *project));
    });
  };
  // A body that is no object, a missing key and an explicit null all read as null, so handlers
  // cannot tell them apart.
  auto body = [](const StandInRequest& r, const char* key) {
    return r.json.is_object() ? r.json.value(key, StandInJson(nullptr)) : StandInJson(nullptr);
  };

  on("POST", QStringLiteral("/commands/generate-storyboard"), [](const StandInRequest&, StandInStudioProject& p) {
    StandInJson& jobs = storyboardOf(p)["storyboardGenerationJobs"];
    // Built before the insertion because the id comes from the current count: with the seeded job
    // present the next is sb-job-2. New generation jobs go to the front of the list.
    const StandInJson job = {{"id", utf8(QStringLiteral("sb-job-%1").arg(jobs.size() + 1))}, {"status", "queued"}, {"errorMessage", nullptr}};
    jobs.insert(jobs.begin(), job);
    return StandInReply::json({{"job", job}}, 202);
  });
  on("POST", QStringLiteral("/storyboard-candidates/{cid}/adopt"), [body](const StandInRequest& r, StandInStudioProject& p) {
    // The head is checked before the candidate is searched for, so a stale request gets 409 even
    // when the candidate id is unknown.
    if (body(r, "expectedStoryboardHead") != headOf(p)) return headConflict();
    for (StandInJson& candidate : storyboardOf(p)["candidates"]) {
      if (textOf(candidate, "id") != r.pathParameter(QStringLiteral("cid"))) continue;
      candidate["status"] = "adopted";
      // Calling this inside the loop over the candidates works because revise() replaces only
      // "revision" and "groups", never the list being walked.
      revise(p, candidate["content"]);
      return StandInReply::json({{"adopted", true}});
    }
    return notFound();
  });
  on("POST", QStringLiteral("/storyboard-revisions"), [body](const StandInRequest& r, StandInStudioProject& p) {
    if (body(r, "expectedStoryboardHead") != headOf(p)) return headConflict();
    const StandInJson content = body(r, "content");
    if (!content.is_object()) return StandInReply::error(400, QStringLiteral("content_required"), QStringLiteral("A content is required."));
    revise(p, content);
    // The returned revision holds the content as sent. The ids given to its groups are in the
    // workspace's "groups", not in this reply.
    return StandInReply::json({{"revision", storyboardOf(p)["revision"]}}, 201);
  });
  on("POST", QStringLiteral("/commands/materialize-storyboard-bindings"), [body](const StandInRequest& r, StandInStudioProject& p) {
    if (body(r, "expectedStoryboardHead") != headOf(p)) return headConflict();
    return StandInReply::json({{"materialized", true}});
  });
  // Needs no expected head, and writes only to the workspace group. A later revision rebuilds the
  // groups from its own content, so the policy survives only if that content includes it.
  on("PUT", QStringLiteral("/generation-groups/{gid}/audio-policy"), [body](const StandInRequest& r, StandInStudioProject& p) {
    for (StandInJson& g : storyboardOf(p)["groups"]) {
      if (textOf(g, "id") != r.pathParameter(QStringLiteral("gid"))) continue;
      g["metadata"]["audioPolicy"] = body(r, "policy");
      g["metadata"]["audioSettings"] = body(r, "settings");
      return StandInReply::json({{"group", g}});
    }
    return notFound();
  });
  // Ready when every group in scope has a binding; the cost is 0.35 USD per second.
  on("POST", QStringLiteral("/commands/preflight-production"), [body](const StandInRequest& r, StandInStudioProject& p) {
    const StandInJson groupId = body(r, "generationGroupId");
    StandInJson issues = StandInJson::array();
    double seconds = 0;
    for (const StandInJson& g : storyboardOf(p)["groups"]) {
      // A "generationGroupId" that is not a string puts every group in scope. The lookup needs an
      // "id" on each group, which revise() provides.
      if (groupId.is_string() && g["id"] != groupId) continue;
      seconds += g.value("targetDurationMs", 0.0) / 1000.0;
      if (g.value("assetBindings", StandInJson::array()).empty()) {
        issues.push_back({{"message", utf8(QStringLiteral("Bind an asset to \"%1\".").arg(textOf(g, "title")))}});
      }
    }
    // Rounds the cost to whole cents: the seeded 5 + 4 + 3 seconds give 12 * 35 = 420, so 4.20
    // USD, and the first group alone gives 175, so 1.75. The preflight number is drawn from
    // `nextRender`, the project's render counter.
    const StandInJson preflight = {{"preflightId", utf8(QStringLiteral("preflight-%1").arg(p.nextRender++))},
                                   {"status", issues.empty() ? "ready" : "blocked"},
                                   {"scope", groupId.is_string() ? "single" : "storyboard"},
                                   {"pricing", {{"currency", "USD"}, {"totalEstimatedCostUsd", std::round(seconds * 35) / 100}}},
                                   {"blockingIssues", issues},
                                   {"warnings", StandInJson::array({{{"message", "Dubbing is generated separately."}}})}};
    return StandInReply::json({{"preflight", preflight}});
  });
  // Serves both the start and the retake route; the scope depends only on whether the body names a
  // group.
  auto start = [s, body](const StandInRequest& r, StandInStudioProject& p) {
    // Any string is accepted, since preflights are answered but not stored.
    if (!body(r, "preflightId").is_string()) {
      return StandInReply::error(400, QStringLiteral("preflight_required"), QStringLiteral("Check readiness first."));
    }
    const StandInJson groupId = body(r, "generationGroupId");
    // This reference stays valid while storyboardOf() is called below: the two workspaces are
    // separate entries of a std::map, and inserting one does not move the other.
    StandInJson& production = productionOf(*s, p);
    StandInJson started = StandInJson::array();
    for (const StandInJson& g : storyboardOf(p)["groups"]) {
      if (groupId.is_string() && g["id"] != groupId) continue;
      // Numbered from the current count, which grows with each push in the loop. After the two
      // seeded jobs, starting all three groups makes prod-job-3 to prod-job-5.
      const StandInJson job = {{"id", utf8(QStringLiteral("prod-job-%1").arg(production["jobs"].size() + 1))},
                               {"status", "queued"}, {"errorMessage", nullptr}, {"generationGroupId", g["id"]}};
      production["jobs"].push_back(job);
      started.push_back(job);
    }
    return StandInReply::json({{"jobs", started}}, 202);
  };
  on("POST", QStringLiteral("/commands/start-production"), start);
  on("POST", QStringLiteral("/commands/retake-production-group"), start);
  on("POST", QStringLiteral("/production-jobs/{job}/retry"), [s](const StandInRequest& r, StandInStudioProject& p) {
    for (StandInJson& job : productionOf(*s, p)["jobs"]) {
      if (textOf(job, "id") != r.pathParameter(QStringLiteral("job"))) continue;
      if (job.value("status", std::string()) != "failed") {
        return StandInReply::error(409, QStringLiteral("job_state_conflict"), QStringLiteral("Only a failed job can be retried."));
      }
      job["status"] = "queued";
      job["errorMessage"] = nullptr;
      // Drops the reads counted before the failure so that the job passes through "running" again.
      // With `polls` 1 and an old count of 2, the next read would count 3 and finish it at once.
      p.renderReads.erase(textOf(job, "id"));
      return StandInReply::json({{"job", job}});
    }
    return notFound();
  });
  on("POST", QStringLiteral("/takes/{take}/dubbing-preview"), [s](const StandInRequest& r, StandInStudioProject& p) {
    const QString take = r.pathParameter(QStringLiteral("take"));
    for (StandInJson& t : productionOf(*s, p)["takes"]) {
      if (textOf(t, "id") != take) continue;
      const std::string url = "http://" + r.header("host").toStdString() + "/stand-in/dubbing/" + utf8(take) + ".mp3";
      t["dubbingPreview"] = {{"previewUrl", url}};
      return StandInReply::json({{"variant", {{"previewUrl", url}}}});
    }
    return notFound();
  });
  on("POST", QStringLiteral("/generation-groups/{gid}/takes/{take}/select"), [s](const StandInRequest& r, StandInStudioProject& p) {
    StandInJson& production = productionOf(*s, p);
    // Selections are stored per group, so one take can be selected in several groups, as take-1
    // may be in group-1 and group-2. Selecting again replaces the group's earlier choice.
    production["selectedTakeByGroup"][utf8(r.pathParameter(QStringLiteral("gid")))] = utf8(r.pathParameter(QStringLiteral("take")));
    return StandInReply::json({{"selected", true}});
  });
}

}  // namespace vorlix::test
