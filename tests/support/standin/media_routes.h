#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// How an image studio job ends (a chat job, whose body has no "scenario", keeps the plain
// course: `runningPolls` times "running", then one image).
struct StandInMediaJobCourse {
  enum class End { succeed, fail, reconcile, never };
  End end = End::succeed;
  int runningPolls = 2;   // "running" answers before the end
  QString error;          // "error" of a failed or reconciling end; empty sends none
  QString errorCode;      // "error_code"; empty sends none
  // When not null, the "data" list of the success exactly as given (nothing joins the gallery).
  StandInJson data = nullptr;
  // The first polls of a studio job answer 503 before the course goes on.
  int unavailablePolls = 0;
};

// One media generation job.
struct StandInMediaGeneration {
  QString id;
  QString orgId;
  StandInJson request;  // the body it was created with
  int polls = 0;
  bool studio = false;  // the image studio's body (it has a "scenario")
  StandInMediaJobCourse course;
  bool joinedGallery = false;
  // Studio jobs that had ended (answered a final status) when this one was created.
  int endedBeforeCreation = 0;
  bool ended = false;
};

// One image of an organisation's gallery. `path` is served by this server; URLs are made
// from the Host the client used.
struct StandInMediaArtifact {
  QString id;
  QString storageKey;
  QString name;
  QString mimeType = QStringLiteral("image/png");
  QString path;           // e.g. "/images/solid/1024x1024-336699.png"
  QString thumbnailPath;  // empty: none
  QString sourceType;     // "generated" or "uploaded"
  bool canDelete = true;
  QString modelLabel;     // empty: none
  QString scenario;       // a wire key; empty: none
  QString templateStatus; // "ready", "pending"...; empty: none
  StandInJson generationTemplate = nullptr;
  QDateTime createdAt;
};

// How a reference analysis ends.
struct StandInMediaAnalysisCourse {
  int runningPolls = 1;
  bool fails = false;
  // The "virtualStyling" of the success; null: made from the purpose (a model photo is a
  // "supported_adult", a product a "bag" at 0.92).
  StandInJson virtualStyling = nullptr;
};

struct StandInMediaAnalysis {
  QString id;
  QString orgId;
  StandInJson request;
  int polls = 0;
  StandInMediaAnalysisCourse course;
};

// The stand-in's media data (state.feature<StandInMediaData>()).
struct StandInMediaData {
  StandInMediaData();

  std::vector<StandInMediaGeneration> generations;
  // A chat job answers "running" this many polls, then "succeeded" with one image; it is also
  // the running count of a studio job without a course of its own.
  int runningPolls = 2;
  // When not empty, polls of every job answer these bodies in turn (the last one repeats).
  std::vector<StandInJson> scriptedPolls;
  // Studio jobs take these courses in creation order; then a prompt holding "[fail]",
  // "[reconcile]" or "[never]" picks that end; otherwise the job succeeds.
  std::deque<StandInMediaJobCourse> nextJobCourses;
  // Called at each poll before it is answered (a test moves its clock here).
  std::function<void(const StandInMediaGeneration&)> onPoll;
  int nextNumber = 1;
  // Studio jobs created and not yet answered with a final status; the most at once; ended.
  int studioJobsRunning = 0;
  int mostStudioJobsAtOnce = 0;
  int studioJobsEnded = 0;

  // The "image" and "video" lists of GET "/api/media/models".
  StandInJson imageModels;
  StandInJson videoModels;
  // Gallery per organisation, newest first.
  QHash<QString, std::vector<StandInMediaArtifact>> galleries;
  std::vector<StandInMediaAnalysis> analyses;
  std::deque<StandInMediaAnalysisCourse> nextAnalysisCourses;
  // The bodies of POST "/api/media/icon-exports", in order.
  std::vector<StandInJson> iconExportRequests;
  // When set, an export answers with exactly these headers (none of the usual name or type).
  std::optional<QList<QPair<QByteArray, QByteArray>>> iconExportHeaders;
  // How an export names its file when `iconExportHeaders` is unset: "x-export-filename" (the
  // usual), a plain "content-disposition" filename="...", the extended filename*=UTF-8''
  // form percent-encoded, or no name header at all.
  enum class IconExportNameForm { exportHeader, disposition, extendedDisposition, none };
  IconExportNameForm iconExportNameForm = IconExportNameForm::exportHeader;
  // The name the header forms give; empty: "<key's base name>-<size>.<format>".
  QString iconExportName;
  // This many next exports answer 200 with an empty body.
  int emptyIconExports = 0;
  int nextUpload = 1;
  int nextAnalysis = 1;

  // POST "/api/media/object-recognition": the bodies it was sent, in order, and the answers it
  // gives in turn ({"status", "body"}: a status of 200 sends the body as it is, another one an
  // error with the body's "detail"). With none left it makes a demo answer.
  std::vector<StandInJson> recognitionRequests;
  std::deque<StandInJson> recognitionAnswers;
  int nextDemoRecognition = 0;

  StandInMediaGeneration* find(const QString& id);
  std::vector<StandInMediaArtifact>& gallery(const QString& orgId) { return galleries[orgId]; }
  StandInMediaArtifact* artifact(const QString& orgId, const QString& storageKey);

  // The four seeded image models: "vorlix-image-1" (default; a "size" enum and a "quality"
  // enum), "vorlix-icon" (icon maker only; references and transparent backgrounds),
  // "vorlix-styling" (virtual styling and product reshoot; "aspect_ratio" and "resolution") and
  // "demo-frame" (the product video's keyframe model: product reshoot only, a default).
  static StandInJson seededImageModels();
  // The seeded video models: "demo-video" (the default; duration 5, 10, 15, "aspect_ratio",
  // "generate_audio", a required "first_frame" and an optional "last_frame" slot) and
  // "demo-motion" (needs an input video, so it makes no product videos).
  static StandInJson seededVideoModels();
};

// Thirty demo images in the organisation's gallery, newest first at `now` minus i hours:
// twenty generated (tools in turn, every third with a ready template) and ten uploaded, all on
// "/images/solid/...". Every fourth generated one cannot be deleted.
void seedDemoImageGallery(StandInPlatformState& state, const QString& orgId, const QDateTime& now);

// Cases for the image tiles, on top of a seeded gallery: three newest uploads whose thumbnails
// are slow ("/images/solid/...?delay=1500"), broken ("/images/broken/...") or missing (404),
// and, at the end (so on the second page of 24), the storage key of the gallery's newest image
// before the cases again, named "renamed-" + its name. A failing page on demand is a fault
// injected on GET "/api/media/artifacts".
void seedImageTileCases(StandInPlatformState& state, const QString& orgId, const QDateTime& now);

// The shared "/api/media/..." endpoints, per organisation of the caller:
//   GET  "/api/media/models"               {"models": {"image": [...]}}
//   GET  "/api/media/artifacts"            ?limit (24) &source (all|generated|uploaded) &kind
//        (image) &cursor -> {"data", "hasMore", "nextCursor"}
//   DELETE "/api/media/artifacts?storage_key=K"   404 unknown, 403 not deletable
//   POST "/api/media/storage-urls"         {"keys"} -> {"urls": {key: url}} of the known keys
//   POST "/api/media/uploads"              multipart "file" -> {"key", "storageKey" (the same),
//        "mimeType", "name", "size", "url"}; kept, served at "/media/uploads/<n>" and added to the gallery
//   POST "/api/media/analyze"              {"purpose", "locale", "materials"} -> {"id"}
//   GET  "/api/media/analyze/{id}"         {"id", "status", "virtualStyling"?, "error"?}
//   POST "/api/media/generations"          the chat's {"model", "prompt"} or the studio's body
//        (a "scenario", "count", "params"...) -> {"id"}
//   GET  "/api/media/generations/{id}"     {"id", "status", "data": [...]}: a chat job one
//        "/images/solid/512x512-<rrggbb>.png" (colour from the prompt); a studio job "count"
//        images with "thumbnail_url" and "storage_key", which join the gallery
//   POST "/api/media/icon-exports"         {"storageKey", "format", "size"} -> the icon's bytes
//        with "content-type" and "x-export-filename" (or `iconExportHeaders`; the name's header
//        form by `iconExportNameForm`; an empty body while `emptyIconExports` lasts)
//   POST "/api/media/object-recognition"  {"image_data_url", "locale"} -> {"recognition": {...}}
//        from `recognitionAnswers`, else the demo answers in turn
void registerMediaRoutes(StandInServer& server, StandInPlatformState& state);

}  // namespace vorlix::test

namespace vorlix::test {

// Two team organisations of the account for the image studio's access rules: "Pixel Workshop"
// (owner, a paid plan whose "menu.image" is false) and "Gallery Room" (a "readonly" member,
// every menu on, six images of its own). Answers their ids.
struct StandInImageOrganizations {
  QString withoutImage;
  QString readOnly;
};
StandInImageOrganizations seedDemoImageOrganizations(StandInPlatformState& state, const QString& accountId,
                                                     const QDateTime& now);

}  // namespace vorlix::test
