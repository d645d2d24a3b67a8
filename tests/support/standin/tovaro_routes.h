#pragma once

#include <QString>

#include <map>
#include <set>
#include <vector>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// One short-drama project: its envelope and document, and its jobs in list order.
struct StandInTovaroProject {
  QString id;
  qint64 version = 1;
  StandInJson document = StandInJson::object();  // every key but "id" and "version"
  std::vector<StandInJson> jobs;

  // {"id", "version", ...document}
  StandInJson toJson() const;
  StandInJson* job(const QString& jobId);
};

// One organisation's studio.
struct StandInTovaroOrg {
  StandInJson session;  // the body of GET ".../session" ("coverUrl" paths get this server's origin)
  std::vector<StandInTovaroProject> projects;
  std::map<QString, QString> keyedJobs;  // idempotency "key" -> the job it made
  int nextProject = 1;
  int nextJob = 1;

  StandInTovaroProject* project(const QString& id);
  StandInTovaroProject& addProject(StandInJson document);
  // A job of the project made from `fields` (an id, "created" and "status" "queued" unless given).
  StandInJson& addJob(StandInTovaroProject& project, StandInJson fields);
};

// The stand-in's short-drama studio (state.feature<StandInTovaro>()), per organisation.
struct StandInTovaro {
  std::map<QString, StandInTovaroOrg> orgs;
  int projectsPageSize = 20;
  int jobsPageSize = 50;
  // A PUT whose episode rows carry "style" is refused with the 422 "extra_forbidden" report, as
  // a server that predates episode styles does.
  bool refuseEpisodeStyles = false;
  // The "nextOffset" a jobs page at that offset answers instead of its own (any JSON value).
  std::map<qint64, StandInJson> scriptedNextOffsets;

  // How a job moves on by itself: after `runningAfter` jobs listings of its project (first page)
  // it is "running", after `succeededAfter` "succeeded" with `result` (0: never by itself).
  struct JobScript {
    int runningAfter = 0;
    int succeededAfter = 0;
    StandInJson result = StandInJson::object();
    int seen = 0;
  };
  std::map<QString, JobScript> jobScripts;  // by job id
  // Another client's edit, applied (document keys overwritten, version + 1) just before the next
  // PUT of that project is judged, so that save meets a 409.
  std::map<QString, StandInJson> concurrentEdits;  // by project id
  // Story jobs whose saved response a recovery without closeInvalidResponse finds unusable: it
  // answers {"unusable": true} and leaves the job as it is.
  std::set<QString> unusableStories;  // by job id

  // A production run this studio made from a story job with "workflow": its jobs in order
  // (story, one image per shot, one video per shot, the export) and the reviews passed. Each
  // first-page listing of the project moves it one step: running jobs succeed, then the first
  // queued job runs, unless a job is "workflowPaused" or failed. Videos wait "paused" with
  // reviewStage "images" until a resume approves the images, the export with "videos" likewise.
  struct WorkflowRun {
    QString projectId;
    std::vector<QString> jobIds;
    bool imagesApproved = false;
    bool videosApproved = false;
  };
  std::map<QString, WorkflowRun> workflowRuns;  // by workflowId
  int nextWorkflow = 1;
  // The delivery inventory and tasks. The manifest describes the project's current version of the
  // episode unless this names another one (by project id). A started bundle, repair_audio or
  // jianying task runs on the next jobs listing and succeeds on the one after (a repair lists
  // its jobs as "done"); with `deliveriesRun` false they stay queued.
  std::map<QString, QString> manifestVersionIds;
  bool deliveriesRun = true;
  // With `stageJobsRun`, a posted export, subtitles or audio job succeeds on the second listing
  // after it: an export or subtitles job with `stageCaptions` as its result's "captions" (an
  // export only with "autoSubtitles" true, or when it carries "captions" of its own, which it
  // keeps), an audio job with an audio result.
  bool stageJobsRun = false;
  StandInJson stageCaptions = StandInJson::array(
      {{{"start", 0.0}, {"end", 1.5}, {"text", "Who goes there?"}}, {{"start", 1.5}, {"end", 3.0}, {"text", "A friend."}}});
  // Moves a job to `status` now (with `result` when it is an object).
  void advanceJob(StandInTovaroProject& project, const QString& jobId, const QString& status,
                  StandInJson result = nullptr);

  // The organisation's studio, made with defaultSession on first use.
  StandInTovaroOrg& org(const QString& orgId);

  // Four model kinds, credits, and the four visual styles with stand-in covers.
  static StandInJson defaultSession(const QString& orgId);
};

// Two projects in the organisation: "Moonlit Inn" (one episode, the script stage, a character, a
// scene, three shots and creation "settings") and "The Jade Courier" (three episodes, the first
// with a storyboard and finished jobs).
void seedDemoTovaro(StandInPlatformState& state, const QString& orgId);
// Twenty-three more projects after those two ("Demo drama 3" to "Demo drama 25"), so the list
// has a second page.
void seedDemoTovaroLibrary(StandInPlatformState& state, const QString& orgId);
// A project "Ledger of Tides" with two episodes (the first with a second production version) and
// 61 jobs over them: on the current version of episode 1 a paused and a queued job, a story
// awaiting reconciliation (whose recovery finds the saved response unusable), a failed
// subtitles job with its export; the organisation's credits become 12.5 included. Its id.
// Its three characters relate: Lin's script relations (one to herself, one to an unknown id,
// one with a blank label, one valid), a user relationship, and two shots sharing characters.
QString seedDemoTovaroTaskHistory(StandInPlatformState& state, const QString& orgId);
// A second organisation of the account, "Review studio", whose studio session is "readonly",
// with one project; its id.
QString seedDemoTovaroReadOnlyOrg(StandInPlatformState& state, const QString& accountId);

// The short-drama endpoints under "/api/studio/tovaro", for a signed-in member of the
// organisation named by "x-org-id" (403 {"detail":"forbidden"} otherwise). B = the base,
// W = B/web/projects/{id}, R = B/projects/{id}; unknown ids answer 404 {"detail":"Project not
// found"} or {"detail":"Job not found"}.
//   GET  B/session                  the organisation's session
//   GET  B/projects?offset=n        {"projects", "nextOffset" (null on the last page)}
//   POST B/projects                 a new project (version 1) -> {"project"}
//   GET  W                          {"project"}
//   PUT  W {...document, version}   stale version -> 409 {"detail":"Project changed; reload before
//                                   saving"}; else stored, version + 1 -> {"project"}
//   GET  W/jobs?offset=n            {"jobs", "nextOffset"} (jobsPageSize, scriptedNextOffsets)
//   POST W/jobs {...request, key}      one job per key -> {"job"} ("queued")
//   POST W/adopt-look {jobId, version, key}, W/deliveries {..., key}   one job per key -> {"job"}
//   GET  W/delivery-manifest?episodeNumber=n   {"projectId", "episodeNumber", "videos"}
//   POST R/jobs/{jid}/cancel-queued {}                     -> {"jobs"} (the queued or paused job
//                                   and the unstarted ones of its run or batch "cancelled")
//   GET  W/delivery-manifest?episodeNumber=n   {"projectId", "episodeNumber", "episodeVersionId", "items"}:
//                                   the image, video and export jobs of the episode's current version
//                                   (id, name, kind, status, available, adopted, repairedFrom, shotId,
//                                   created, mime, episodeNumber, episodeVersionId, model, bytes,
//                                   final); "videos" as before
//   POST R/jobs/{jid}/cancel-queued {}                     -> {"jobs"} (the job "cancelled")
//   POST R/jobs/{jid}/close-uncertain {acknowledge...}     -> {"job"} ("failed")
//   POST R/jobs/{jid}/retry-subtitles {key}                -> {"job"} (one new job per key)
//   POST R/jobs/{jid}/workflow {action: pause|resume|cancel} -> {"jobs"} (resume also passes a
//                                   review; cancel fails the run's unfinished jobs "workflow_cancelled")
//   POST R/jobs/{jid}/recover-story {closeInvalidResponse}   -> {"job", "unusable"}
//   GET  R/jobs/{jid}/thumbnail, R/jobs/{jid}/download      bytes with Range and ETag
void registerTovaroRoutes(StandInServer& server, StandInPlatformState& state);

}  // namespace vorlix::test

namespace vorlix::test {

// "Costume Hall" (stage 1, style "historical-cinematic", ratio "9:16", one shot): the character
// "asset-mei" with the costume "costume-silk", two library images (known to the media routes)
// with a cover and a voice; the prop "asset-seal", the creature "asset-fox" and the scene
// "asset-hall". Its succeeded image jobs, by what they are to the current draft:
struct StandInTovaroCast {
  QString projectId;
  QString currentReference;   // Mei's reference for the draft's style and ratio
  QString outdatedReference;  // made for "16:9"
  QString costumeReference;   // a current reference candidate of the costume
  QString look;               // a current look candidate made from both
  QString sceneReference;     // the hall's
};
StandInTovaroCast seedDemoTovaroCast(StandInPlatformState& state, const QString& orgId);

}  // namespace vorlix::test
