#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <vector>

#include "app/core/cache/media_file_cache.h"
#include "app/core/json/json.h"
#include "app/core/net/api_client.h"
#include "app/features/studio/shared/tovaro/tovaro_authoring_service.h"
#include "app/features/studio/shared/tovaro/tovaro_models.h"

namespace vorlix {

class Preferences;

// The durations the service fixes; tests run them short.
struct TovaroServiceTimings {
  // Longest silence while a job submission is answered.
  int submitReceiveTimeoutMs = 60000;
};

// What a story recovery answered: the job as it now stands, and whether the saved response
// was found unusable (the job was then closed).
struct TovaroStoryRecovery {
  TovaroJob job;
  bool unusable = false;
};

// The client of the short-drama studio's endpoints under "/api/studio/tovaro". Every call takes
// the current organisation's id first and sends it as "x-org-id" (in place of the client's own),
// together with "origin", the API's origin. Ids placed in paths are URI-component-encoded.
//
// Submissions and paid operations keep their idempotency key in the preferences until the
// server accepted them, so a retry after a failure, a time-out or a restart of the app sends
// the same key and the organisation is not charged twice; the entry's name hashes every input,
// so a changed request gets a new key.
//
// The service keeps no other state. The API client and the preferences must outlive the calls
// in flight; the service itself may go away while they run.
class TovaroService {
 public:
  using Timings = TovaroServiceTimings;

  TovaroService(ApiClient& api, Preferences& preferences, Timings timings = {});

  ApiClient& apiClient() const { return *api_; }
  // The preferences the service keeps its keys in (the authoring pages keep theirs there too).
  Preferences& preferences() const { return *preferences_; }
  // A new client of the authoring calls on the same API client.
  TovaroAuthoringService authoring() const { return TovaroAuthoringService(*api_); }

  QCoro::Task<TovaroSession> session(QString org);
  QCoro::Task<TovaroProjectPage> projects(QString org, qint64 offset);
  QCoro::Task<TovaroProject> create(QString org, Json document);
  QCoro::Task<TovaroProject> project(QString org, QString projectId);
  // Writes `document` over `loaded`. A save another one overtook is reloaded, merged three-way
  // (FormatException "project_save_conflict" when both changed the same content) and written
  // once more; a server that refuses episode styles gets the episodes without them, unless an
  // episode's own style would be lost ("episode_style_server_upgrade_required").
  QCoro::Task<TovaroProject> save(QString org, TovaroProject loaded, Json document);
  // Every page of the project's jobs, in reply order. A page offset that does not move forward
  // (or leaves the range) fails with "invalid_job_pagination".
  QCoro::Task<std::vector<TovaroJob>> jobs(QString org, QString projectId);
  // `jobRequest` is the job request the workspace builds; `project` gives the version it was built on.
  QCoro::Task<TovaroJob> submit(QString org, TovaroProject project, Json jobRequest);
  QCoro::Task<TovaroJob> adoptLook(QString org, TovaroProject project, QString jobId);
  QCoro::Task<TovaroJob> deliver(QString org, QString projectId, Json body);
  QCoro::Task<Json> deliveryManifest(QString org, QString projectId, qint64 episodeNumber);
  // `action` is "cancel-queued", "close-uncertain" or "retry-subtitles"; another one fails with
  // std::invalid_argument naming "action". The jobs the server changed.
  QCoro::Task<std::vector<TovaroJob>> controlJob(QString org, QString projectId, QString jobId, QString action);
  // `action` is "pause", "resume" or "cancel".
  QCoro::Task<std::vector<TovaroJob>> controlWorkflow(QString org, QString projectId, QString jobId,
                                                      QString action);
  QCoro::Task<TovaroStoryRecovery> recoverStory(QString org, QString projectId, QString jobId,
                                                bool closeInvalidResponse = false);
  // The job's poster image, through the media cache; no file of it stays behind.
  QCoro::Task<QByteArray> thumbnail(QString org, QString projectId, QString jobId);
  // The job's media, through the media cache, to `targetPath`.
  QCoro::Task<void> download(QString org, QString projectId, QString jobId, QString targetPath,
                             MediaProgressCallback onReceiveProgress = nullptr);
  // Where a player finds the job's media: the cached file, or the URL with its headers.
  QCoro::Task<MediaPlaybackSource> playback(QString org, QString projectId, QString jobId);

 private:
  ApiClient* api_;
  Preferences* preferences_;
  Timings timings_;
};

}  // namespace vorlix
