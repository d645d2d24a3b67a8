#pragma once

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <array>
#include <optional>

#include "app/core/json/json.h"
#include "app/features/studio/studio_models.h"
#include "app/features/studio/studio_workflow_service.h"

namespace vorlix {

class ApiClient;
class Clock;

// One page of story projects (already filtered to the studio's own).
struct StudioProjectPage {
  QList<StudioProject> projects;
  std::optional<QString> nextCursor;
};

struct StudioCanvasPage {
  QList<StudioCanvas> canvases;
  std::optional<QString> nextCursor;
};

// What the studio hub shows: the creation modes and the first page of each list.
struct StudioWorkspace {
  QList<StudioCreationMode> modes;
  QList<StudioProject> projects;
  QList<StudioCanvas> canvases;
  std::optional<QString> projectCursor;
  std::optional<QString> canvasCursor;
};

// The typed client of the story studio under "/api/studio/". It keeps nothing but the API
// client: no cache and no retries of its own. Every write but the project-stage update carries
// an "idempotency-key" header drawn anew for the call ("<scope>:<µs>:<32 hex digits>"); ids in
// paths are encoded as URI components. Failures of the API client reach the caller unchanged; a
// reply that lacks a required object fails with "Studio returned an invalid response".
class StudioService {
 public:
  // `api` and `clock` must outlive the service and every call.
  explicit StudioService(ApiClient& api, const Clock& clock);
  explicit StudioService(ApiClient& api);

  // The creation modes and both first pages, all three requested at once. When any fails the
  // load fails with the error of the first to fail, after all three ended.
  QCoro::Task<StudioWorkspace> loadWorkspace();
  // "status" "active", "limit" 12 and "cursor" only when given and not empty. Only projects of
  // "story_creation" whose metadata "hubTab" is not "ai_novel" are kept.
  QCoro::Task<StudioProjectPage> loadProjectPage(std::optional<QString> cursor = std::nullopt);
  QCoro::Task<StudioCanvasPage> loadCanvasPage(std::optional<QString> cursor = std::nullopt);

  // The title is sent trimmed.
  QCoro::Task<StudioProject> createStoryProject(QString title);
  // `locale` is the bare language code: "zh" sends "zh", anything else "en".
  QCoro::Task<StudioCanvas> createCanvas(QString locale, StudioCanvasTemplate templateKind, QString title);
  QCoro::Task<StudioProjectDeletionSummary> loadProjectDeletionSummary(QString projectId);
  QCoro::Task<void> deleteProject(QString projectId);
  QCoro::Task<void> deleteCanvas(QString canvasId);

  QCoro::Task<StudioCanvasGraph> loadCanvasGraph(QString canvasId);
  // The nodes, edges and viewport with the canvas's lock version as "expectedLockVersion";
  // answers the saved graph with its new lock version.
  QCoro::Task<StudioCanvasGraph> saveCanvasGraph(StudioCanvasGraph graph);

  QCoro::Task<StudioProject> loadProject(QString projectId);
  // The one write without an idempotency key; answers the project with its new lock version.
  QCoro::Task<StudioProject> updateProjectStage(StudioProject project, QString stageKey, QString substageKey,
                                                std::optional<Json> metadataPatch = std::nullopt);
  QCoro::Task<StudioStoryWorkspace> loadStoryWorkspace(QString projectId);
  // `expectedSourceHeadRevisionId` is the id of the workspace's "story.source" head (null when
  // there is none).
  QCoro::Task<StudioStoryGenerationJob> generateStory(std::optional<QString> expectedSourceHeadRevisionId,
                                                      StudioStoryGenerationInput input, QString projectId);
  QCoro::Task<StudioStoryGenerationJob> loadStoryGenerationJob(QString jobId, QString projectId);
  // Names the plan, full-story and script heads of `workspace` (null for a missing one).
  QCoro::Task<void> adoptStoryCandidate(QString candidateId, QString projectId, StudioStoryWorkspace workspace);

  // A new untyped client on the same API client each time.
  StudioWorkflowService workflow() const;

  // "<scope>:<µs>:" and the four values, each as 8 lower-case hexadecimal digits.
  static QString formatIdempotencyKey(const QString& scope, qint64 micros, const std::array<quint32, 4>& values);

 private:
  QString idempotencyKey(const QString& scope) const;

  ApiClient* api_;
  const Clock* clock_;
};

}  // namespace vorlix
