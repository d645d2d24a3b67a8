#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "tests/support/stand_in_server.h"
#include "tests/support/standin/platform_state.h"

namespace vorlix::test {

// How a video job goes.
struct StandInVideoJobCourse {
  enum class End { succeed, fail, notFound, unavailable, never, unauthorized };
  End end = End::succeed;
  int runningPolls = 2;  // "running" answers before the end (notFound and unavailable answer at once)
  QString error;         // "error" of a failure; empty: "The video could not be generated."
  // Further scripts of the job's polls:
  bool noErrorText = false;    // a failure without "error"
  bool withoutResults = false; // "succeeded" with an empty "data"
  int unavailablePolls = 0;    // the first polls answer 503 before the course goes on
};

struct StandInVideoJob {
  QString id;
  QString orgId;
  StandInJson request;  // the body it was created with
  QString prompt;
  QString model;
  QString status = QStringLiteral("running");
  int durationSeconds = 5;
  QDateTime createdAt;
  int polls = 0;
  StandInVideoJobCourse course;
  bool deleted = false;
};

struct StandInVideoTemplate {
  QString id;
  QString name;
  QString previewPath;  // on this server; empty: none
  QString titleZh;
  QString titleEn;
  QString prompt;
  StandInJson textLineLimit = 0;  // as sent
};

// A product analysis the test lets go: its answer waits until `release()`.
struct StandInHeldAnalysis {
  std::shared_ptr<StandInStreamChannel> channel = std::make_shared<StandInStreamChannel>();
  QByteArray body;         // what it will answer
  bool requested = false;  // the request arrived
  // Sends the body and ends the reply.
  void release() {
    channel->sendChunk(body);
    channel->finish();
  }
};

// How one product analysis goes.
struct StandInBriefCourse {
  int failStatus = 0;  // not 0: fails with this status and `failMessage`
  QString failMessage = QStringLiteral("The product could not be analyzed.");
  std::shared_ptr<StandInHeldAnalysis> hold;  // given: answered only on release
};

// The product video's data (state.feature<StandInVideoData>()).
struct StandInVideoData {
  StandInVideoData();

  std::vector<StandInVideoJob> jobs;  // in creation order
  // New jobs take these courses in order; then a prompt holding "[fail]", "[missing]",
  // "[unavailable]" or "[never]" picks that course; otherwise the job succeeds after
  // `runningPolls`.
  std::deque<StandInVideoJobCourse> nextJobCourses;
  int runningPolls = 2;
  // Called at each poll of a video job before it is answered.
  std::function<void(const StandInVideoJob&)> onPoll;
  // Seeded: "tpl-glow" (two text lines, a preview image) and "tpl-spin" (no lines, no preview).
  std::vector<StandInVideoTemplate> templates;
  // The "tooSimilar" answers of POST "/api/media/keyframes/compare", in turn; then false.
  std::deque<bool> tooSimilarAnswers;
  // Briefs by storage key; an uploaded image without one gets a brief named after its file
  // (the fallback brief for files named "unknown..."), any other key the fallback brief.
  QHash<QString, StandInJson> briefs;
  // Product analyses take these courses in order; then they answer at once.
  std::deque<StandInBriefCourse> nextBriefCourses;
  int nextJob = 1;
  int nextMerge = 1;
  // The history list answers with the cursor it was given (a server that does not move on).
  bool repeatHistoryCursor = false;

  StandInVideoJob* find(const QString& orgId, const QString& id);
};

// Eight finished history jobs and three generated videos in the organisation's gallery.
void seedDemoVideoMedia(StandInPlatformState& state, const QString& orgId, const QDateTime& now);

// A longer history for the history sheet: twelve jobs over two pages of six (succeeded, failed
// and one running, newest first), and six media files, videos and images, generated and
// uploaded.
void seedVideoHistory(StandInPlatformState& state, const QString& orgId, const QDateTime& now);

// Two team organisations of the account for the video page's access rules: "Storyboard Guild"
// (owner, a paid plan without "menu.video") and "Viewing Room" (a read-only member, every menu
// on, three history jobs of its own). Answers their ids (guild, viewing room).
struct StandInVideoOrganizations {
  QString withoutVideo;
  QString readOnly;
};
StandInVideoOrganizations seedDemoVideoOrganizations(StandInPlatformState& state, const QString& accountId,
                                                     const QDateTime& now);

// The product video's own endpoints, per organisation of the caller (the shared
// "/api/media/models", "/artifacts", "/uploads", "/storage-urls" and "/generations" are the
// media routes'):
//   GET  "/api/media/video-effect-templates"  ["templateId", "includePrompt"] -> {"templates"}
//   GET  "/api/media/video-generations"       ?limit (6) &cursor -> {"jobs", "hasMore", "nextCursor"}
//   POST "/api/media/video-generations"       -> {"id"}
//   GET  "/api/media/video-generations/{id}"  {"id", "status", "data": [{"url", "downloadUrl",
//        "storageKey"}], "error"?}; a finished video joins the gallery; End::unauthorized
//        answers 401 at every poll
//   DELETE "/api/media/video-generations/{id}"
//   POST "/api/media/keyframes/compare"       -> {"tooSimilar", "similarity"}
//   POST "/api/media/product-video-brief"     -> {"brief", "fallback", "fallbackCategory"?}
//   POST "/api/media/product-video-quality"   -> {"status": "passed", "score", "request": the body}
//   POST "/api/media/video-merge"             -> {"data": [one video], "audioReport"}
//   GET  "/media/videos/{name*}"              a few bytes of "video/mp4" (with ranges)
void registerVideoRoutes(StandInServer& server, StandInPlatformState& state);

}  // namespace vorlix::test
