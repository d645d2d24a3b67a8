#pragma once

#include <QDateTime>
#include <QString>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// One story project: its record as the list gives it and its story workspace.
struct StandInStudioProject {
  StandInJson record = StandInJson::object();     // {"id", "creationMode", "title", ...}
  StandInJson workspace = StandInJson::object();  // {"heads", "sourceMaterials", ...}
  QString id() const;

  // The film stage: the timeline record (null until a rough cut is built) and the renders
  // resource ({"jobs", "outputs"}); the bytes of each rendered output by its id.
  StandInJson timeline = nullptr;
  StandInJson renders = {{"jobs", StandInJson::array()}, {"outputs", StandInJson::array()}};
  std::map<QString, QByteArray> outputFiles;
  // How many renders reads each render job has seen.
  std::map<QString, int> renderReads;
  int nextTimelineRevision = 1;
  int nextRender = 1;
  // Replies of the other stages' reads, by resource name ("visual-bible", "voice-profiles",
  // "assets/missing", "assets/<id>/candidates", "style-previews", "storyboard-workspace",
  // "production-workspace"); a missing one answers an empty resource.
  std::map<QString, StandInJson> stageReads;

  // Builds the rough-cut timeline (a picture track, a caption track and a locked music
  // track) under a new revision.
  void buildRoughCut();
  // A new revision of the timeline holding `document`.
  void reviseTimeline(StandInJson document);
};

// One canvas: its record and its content.
struct StandInStudioCanvas {
  StandInJson record = StandInJson::object();  // {"id", "title", "lockVersion", "metadata", ...}
  StandInJson nodes = StandInJson::array();
  StandInJson edges = StandInJson::array();
  QString id() const;
  // {"canvas", "nodes", "edges"}
  StandInJson graph() const;
};

// A story-generation job and how far it has come.
struct StandInStudioJob {
  QString projectId;
  StandInJson job = StandInJson::object();  // {"id", "status", "errorMessage"}
  int polls = 0;
};

// An "idempotency-key" as it arrived.
struct StandInStudioKey {
  QString method;
  QString path;
  QString key;
};

// A studio reply the test lets go when it wants: status and headers go out at once, the body
// (what the route answered) waits until release(), so replies can arrive in any order.
class StandInStudioHeld {
 public:
  // The request reached the route and its answer is waiting.
  bool isWaiting() const { return channel_ && channel_->isAttached() && !released_; }
  void release();
  // Released and written out in full.
  bool isDone() const { return released_ && channel_->isClosed(); }

 private:
  friend struct StandInStudio;
  std::shared_ptr<StandInStreamChannel> channel_ = std::make_shared<StandInStreamChannel>();
  QByteArray body_;
  bool released_ = false;
};

// What one request to a studio route gets in place of (or on top of) its normal answer.
struct StandInStudioScript {
  std::optional<StandInReply> reply;          // answered instead
  std::shared_ptr<StandInStudioHeld> hold;    // the normal answer, held until released
  std::optional<QString> nextCursor;          // a list page's "nextCursor" replaced by this

  static StandInStudioScript answer(StandInReply reply) { return {std::move(reply), nullptr, std::nullopt}; }
  static StandInStudioScript held(std::shared_ptr<StandInStudioHeld> hold) { return {std::nullopt, std::move(hold), std::nullopt}; }
  // `reply` in place of the normal answer, held until released.
  static StandInStudioScript heldAnswer(StandInReply reply, std::shared_ptr<StandInStudioHeld> hold) {
    return {std::move(reply), std::move(hold), std::nullopt};
  }
  static StandInStudioScript cursor(QString next) { return {std::nullopt, nullptr, std::move(next)}; }
  // 402 "balance_required" (the API client's billing-required failure).
  static StandInStudioScript billingRequired();
};

// One organisation's story studio.
struct StandInStudioOrg {
  std::vector<StandInStudioProject> projects;  // newest first
  std::vector<StandInStudioCanvas> canvases;   // newest first
  std::vector<StandInStudioJob> jobs;
  // The reply a keyed creation made, so a repeated key answers the same record.
  std::map<QString, StandInJson> keyedReplies;
  int nextProject = 1;
  int nextCanvas = 1;
  int nextJob = 1;
  int nextRevision = 1;
  // Projects whose deletion summary says "canDelete" false (protected production records).
  std::set<QString> protectedProjects;

  StandInStudioProject* project(const QString& id);
  StandInStudioCanvas* canvas(const QString& id);
  StandInStudioJob* job(const QString& id);
  // A story project of `creationMode` with `metadata`, first in the list.
  StandInStudioProject& addProject(const QString& title, const QDateTime& updatedAt,
                                   const QString& creationMode = QStringLiteral("story_creation"),
                                   StandInJson metadata = StandInJson::object());
  StandInStudioCanvas& addCanvas(const QString& title, const QString& templateValue, const QDateTime& updatedAt);
};

// The stand-in's story studio (state.feature<StandInStudio>()), per organisation of the caller.
struct StandInStudio {
  StandInStudio();

  std::map<QString, StandInStudioOrg> orgs;
  // The "modes" of GET "/api/studio/creation-modes".
  StandInJson creationModes;
  // A new story-generation job answers "queued" on its first GET, "running" on the next
  // `runningPolls`, then "succeeded" (adding a suggested candidate to the workspace); a source
  // text holding "[fail]" ends "failed" instead.
  int runningPolls = 1;
  // A render job answers "queued" on its first renders read, "running" on the next
  // `renderPolls`, then "succeeded" with a new output; a timeline whose document holds a
  // clip keyed "[fail]" fails instead.
  int renderPolls = 1;
  // The "models" of GET "/api/studio/models" (the story model choice).
  StandInJson storyModels = StandInJson::array({{{"name", "story-pro"}, {"displayName", "Story Pro"}},
                                                {{"name", "story-lite"}, {"displayName", "Story Lite"}}});
  // Sent beside the models: the caller's last story model and the recommended one.
  StandInJson lastUsedModelName = nullptr;
  StandInJson recommendedModelName = "story-pro";
  // The "models" of GET "/api/studio/models" with "type" "video" (the storyboard's choice).
  StandInJson videoModels = StandInJson::array({{{"name", "veo-fast"}, {"displayName", "Veo Fast"}},
                                                {{"name", "kling-pro"}, {"displayName", "Kling Pro"}}});
  // A production job answers "running" on the next `productionPolls` production reads, then
  // "succeeded" with a new take of its group.
  int productionPolls = 1;
  // Every "idempotency-key" that reached a studio route, in order.
  std::vector<StandInStudioKey> keys;

  StandInStudioOrg& org(const QString& orgId);

  // Scripts per route, "<METHOD> <path>" as requested (for example "GET /api/studio/projects"
  // or "POST /api/studio/canvases"); each request to that path takes the next one.
  std::map<QString, std::deque<StandInStudioScript>> scripts;
  void script(const QString& route, StandInStudioScript script) { scripts[route].push_back(std::move(script)); }
  // The normal answer of a request after its route's next script.
  StandInReply answer(const StandInRequest& request, StandInReply normal);

  // "story_creation" (released) and "novel" (preview).
  static StandInJson defaultCreationModes();
};

// The demo organisation's studio: three story projects ("Lantern Festival" in the script stage
// with a source, a suggested plan and a finished job; "Harbor Lights" in the assets stage with a
// plan, the full story, a script of two scenes and two assets; the empty "Paper Cranes"), beside
// an "ai_novel" hub project and a "novel" project that the story studio does not list; and two
// canvases ("Mood board": two text nodes, an image node and an edge; "Trailer remake", from the
// video recreation template, empty).
void seedDemoStudio(StandInPlatformState& state, const QString& orgId, const QDateTime& now);

// Eleven older story projects (from four days ago back; "Festival reel" protected, so its
// deletion summary says "canDelete" false) and two older canvases, so that the demo
// organisation's studio holds 14 projects and 4 canvases and a second project page exists.
void seedDemoStudioLibrary(StandInPlatformState& state, const QString& orgId, const QDateTime& now);

// A second organisation's own creations: "Team pilot" and "Team trailer" (projects) and
// "Team board" (canvas).
void seedTeamStudio(StandInPlatformState& state, const QString& orgId, const QDateTime& now);

// The canvas editor's demo canvases, newest first: "Story map" (three text nodes joined by two
// flow edges) and "Idea wall" (200 text nodes on a 20 by 10 grid with 190 flow edges along its
// rows), beside the empty "Trailer remake" of `seedDemoStudio`.
void seedDemoCanvases(StandInPlatformState& state, const QString& orgId, const QDateTime& now);

// The story studio under "/api/studio", for a signed-in caller in the organisation of
// "x-org-id" (a member's) or his personal one. P = "/api/studio/projects/{id}",
// C = "/api/studio/canvases/{id}"; an unknown id answers 404 "not_found".
//   GET  "/api/studio/creation-modes"            {"modes"}
//   GET  "/api/studio/projects" ?status&limit&cursor   {"projects", "nextCursor"}; pages of
//        "limit" (12 unless given) with the opaque cursor it hands out; only "active" ones
//   POST "/api/studio/projects" {title, creationMode}  {"project"} (a blank title: 400)
//   GET  P {"project"}; DELETE P {"deleted"}; GET P/deletion-summary {"summary"}
//   PATCH P {stageKey, substageKey, expectedLockVersion, metadataPatch?} (a scripted answer
//        leaves the project as it is)   409
//        "lock_version_conflict" when stale; else "lastStageKey" set, metadata merged,
//        "lockVersion" + 1 -> {"project"}
//   GET  P/story-workspace                       {"project", "workspace"}
//   POST P/commands/generate-story {sourceText, ..., idempotencyKey}  {"job"} ("queued"); the
//        key must equal the header (400 "idempotency_key_mismatch"); a repeated key answers the
//        same job
//   GET  P/story-generation-jobs/{jobId}         {"job"}, one step further each time
//   POST P/story-candidates/{cid}/adopt {expectedStoryPlanHead, ...}   409
//        "story_head_conflict" when a head differs; else the plan becomes "story.plan" and the
//        candidate "adopted" -> {"adopted": true}
//   GET  "/api/studio/canvases" ?status&limit&cursor   {"canvases", "nextCursor"}
//   POST "/api/studio/canvases" {title, template, locale}   {"canvas"}
//   GET  C {"canvas", "nodes", "edges"}; DELETE C {"deleted"}
//   PUT  C/graph {nodes, edges, viewport, expectedLockVersion}   409 "lock_version_conflict"
//        when stale; else stored, "lockVersion" + 1 -> {"canvas", "nodes", "edges"}
void registerStudioRoutes(StandInServer& server, StandInPlatformState& state);

// The film stage and the other stages' reads of a story project (P as above):
//   GET  P/timeline {"timeline" or null}; PUT P/timeline {timelineId, expectedRevisionId,
//        storyboardRevisionId, document}   409 "timeline_revision_conflict" when stale; else a
//        new revision -> {"timeline"}
//   POST P/commands/build-rough-cut | sync-timeline-takes | sync-native-subtitles   {"timeline"}
//        (the syncs need a timeline: 409 "timeline_missing")
//   POST P/commands/render-final {timelineRevisionId}   409 when stale; else a queued job
//   GET  P/renders {"renders": {"jobs", "outputs"}}, each active job one step further after it
//   POST P/renders/{job}/cancel | retry   {"job"}
//   GET  P/render-outputs/{output}/download   the film's bytes (video/mp4, with a filename)
//   GET  P/timeline/interchange ?format=otio|edl&download=1   the timeline as OpenTimelineIO
//        JSON or CMX 3600 EDL text (400 "unsupported_format")
//   POST P/timeline/interchange {format "otio_json", baseRevisionId, document}   409 when
//        stale, 422 "otio_invalid" when the document is no OTIO timeline; else the edit's clip
//        timings become a new revision -> {"timeline"}
//   GET  "/api/studio/models" ?type&purpose&projectId   {"models"} (`storyModels`; `videoModels` for
//        "type" "video")
//   POST P/revisions {revisionType, content, expectedHeadRevisionId, source, reason}   409
//        "story_head_conflict" when the head moved; else the head's new revision -> {"revision"}
//   POST P/script-revisions {scenes, expectedHeadRevisionId, reason}   409 likewise; else the
//        scenes and a new "story.script" head -> {"revision"}
//   POST P/commands/revise-scene {scene, instruction, model}   {"revision": {"scene"}} with the
//        instruction added to the scene's summary (400 "model_required" without a model)
//   POST P/source-materials/upload (multipart: kind, file)   the new source material
//        {"kind", "textContent"}
//   GET  P/visual-bible, P/voice-profiles, P/assets/missing, P/assets/{asset}/candidates,
//        P/style-previews, P/storyboard-workspace, P/production-workspace: the seeded reply
//        (`stageReads`) or an empty resource
void registerStudioFilmRoutes(StandInServer& server, StandInPlatformState& state);

// The text of an uploaded story source (studioSourceText of document_text.h).
QString studioDocumentText(const QByteArray& bytes, const QString& filename);

// The timeline document as OpenTimelineIO JSON, and as CMX 3600 EDL text.
QByteArray studioTimelineToOtio(const StandInJson& timeline, const QString& title);
QByteArray studioTimelineToEdl(const StandInJson& timeline, const QString& title);

// ---- storyboard stage ----

// A storyboard stage for `p`: two assets (Mara with an adopted visual candidate) and a script
// head when it has none; a storyboard revision of three shot groups with timed microshots,
// dialogue lines and one binding; a suggested candidate and a finished generation job; a
// succeeded and a failed production job; two takes of the first group, one also available in
// the second, the first selected.
void seedStoryboardStage(StandInStudioProject& p);
// Moves the project's active production jobs one step (see `productionPolls`).
void advanceProductionJobs(StandInStudioProject& p, int polls);

// The storyboard stage (P as above); the storyboard writes check "expectedStoryboardHead"
// (409 "storyboard_head_conflict" when stale):
//   POST P/commands/generate-storyboard {maxGroupDurationSeconds}   a queued generation job
//   POST P/storyboard-candidates/{cid}/adopt {expectedStoryboardHead}   its content becomes the
//        new revision
//   POST P/storyboard-revisions {content, expectedStoryboardHead, sourceScriptRevisionId, reason}
//        a new revision; its groups get ids by position (kept) -> {"revision"}
//   POST P/commands/materialize-storyboard-bindings {expectedStoryboardHead}
//   PUT  P/generation-groups/{gid}/audio-policy {policy, settings}   into the group's metadata
//   POST P/commands/preflight-production {generationGroupId?, aspectRatio, requestedModelName?}
//        {"preflight"}: "ready" when every group in scope has a binding, else "blocked" with an
//        issue per group; scope "single" for one group; 0.35 USD per second
//   POST P/commands/start-production | retake-production-group {preflightId, generationGroupId?}
//        queued jobs of the group or of every group
//   POST P/production-jobs/{job}/retry (failed only, else 409)
//   POST P/takes/{take}/dubbing-preview   {"variant": {"previewUrl"}}, an http URL on the stand-in
//   POST P/generation-groups/{gid}/takes/{take}/select   "selectedTakeByGroup" updated
void registerStudioStoryboardRoutes(StandInServer& server, StandInPlatformState& state);

// ---- assets stage ----

// The assets stage's data beside the projects' `stageReads` ("visual-bible", "voice-profiles",
// "assets/missing", "assets/<id>/candidates", "style-previews" hold what the reads answer).
struct StandInStudioAssets {
  // The "voices" of GET P/voice-catalog ({"catalogVoiceId", "displayName"}).
  StandInJson voiceCatalog = StandInJson::array({{{"catalogVoiceId", "voice-warm"}, {"displayName", "Warm Alto"}},
                                                 {{"catalogVoiceId", "voice-bright"}, {"displayName", "Bright Tenor"}},
                                                 {{"catalogVoiceId", "voice-calm"}, {"displayName", "Calm Narrator"}}});
  // The "presets" of GET "/api/studio/style-presets" ({"id", "name", "description", "profile"}).
  StandInJson stylePresets;
  // The "models" of GET "/api/studio/models" with "type" "image".
  StandInJson imageModels = StandInJson::array({{{"name", "flux-pro"}, {"displayName", "Flux Pro"}},
                                                {{"name", "seedream"}, {"displayName", "Seedream"}}});
  // A candidate or style preview made here answers "queued" on its first read, "running" on the
  // next `polls`, then "succeeded" with a stand-in picture; a name holding "[fail]" fails instead.
  int polls = 1;
  // Reads seen by each advancing candidate or preview image, by its id.
  std::map<QString, int> advancing;
  // Visual-bible revisions made and not yet adopted, by id.
  std::map<QString, StandInJson> revisions;
  // The policies made by POST P/generation-policy, in order.
  std::vector<StandInJson> policies;
  int next = 1;

  StandInStudioAssets();
};

// The assets stage for `p`: five assets (Mara, a character with an adopted visual and voice;
// the Lighthouse scene with a candidate still being made; the Brass lantern prop with a failed
// and a finished candidate; the "Storm palette" style asset; the Fishing boat of the unlisted
// type "vehicle"), two missing script assets, a visual bible with a reference binding, and a
// style preview of two finished images.
void seedAssetsStage(StandInStudioProject& p, StandInStudioAssets& assets);

// The assets stage (P as above); visual-bible writes check "expectedCurrentRevisionId" (409
// "visual_bible_conflict"), asset writes "expectedRevisionId" (409 "asset_revision_conflict"):
//   POST P/commands/extract-story-assets   the missing assets become assets
//   POST P/commands/generate-asset-candidates {assets, visualBibleRevisionId, generationPolicyId}
//        a queued candidate per target (404 for an unknown asset)
//   GET  P/assets/{asset}/candidates   the seeded reply; the ones made here advance per read
//   POST P/assets/{asset}/candidates {assetRevisionId, purpose, ...}   a queued candidate
//   POST P/assets/{asset}/candidates/{cid}/adopt   "succeeded" only (409 "candidate_not_ready")
//   POST P/assets/{asset}/candidates/import {assetRevisionId, storageKey}   a finished candidate
//        showing the library picture of that key (400 "storage_key_required")
//   POST P/visual-bible/revisions {content, expectedCurrentRevisionId, referenceBindings}
//        {"revision"}; POST P/visual-bible/{rid}/adopt {expectedCurrentRevisionId}
//   GET  "/api/studio/style-presets" ?recommendedFor   {"presets"}
//   GET  P/style-previews   the seeded preview; its images made here advance per read
//   POST P/style-previews {visualBibleRevisionId, generationPolicyId}   two queued images
//   POST P/generation-policy {selectionMode, modelOverride?}   {"policy": {"id", ...}} (400
//        "model_unknown" for a manual choice of an unknown model)
//   POST P/assets/missing {assetType, stableKey}   that missing asset restored (404 unknown)
//   DELETE "/api/studio/assets/{id}" {projectId, expectedRevisionId}   removed; it becomes
//        a missing asset when it has a "stableKey"
//   PATCH "/api/studio/assets/{id}" {projectId, name, definition, expectedRevisionId, reason}
//        a new revision (400 "name_required" for a blank name)
//   GET  P/voice-catalog ?characterAssetId   {"voices"}
//   PUT  P/voice-profiles {assetId, catalogVoiceId}   {"profile"} (400 "voice_unknown")
//   PATCH P/voice-profiles {action "adopt", assetId, voiceProfileId}   the asset's adopted voice
//   POST P/voice-profiles/{vid}/audition   {"audition": {"audioUrl"}}, an http URL on the stand-in
void registerStudioAssetRoutes(StandInServer& server, StandInPlatformState& state);

}  // namespace vorlix::test
