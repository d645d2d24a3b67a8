#pragma once
// The working state of a story project's later stages (assets, storyboard, film): what the
// stage's resources hold, the one action that may run, the poll timer and the film timeline's
// local edits. It has no widgets; the panel shows it and opens the dialogs.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

#include "app/core/json/json.h"
#include "app/core/reports/content_report_target.h"
#include "app/features/studio/studio_models.h"
#include "app/features/studio/studio_workflow_service.h"

namespace vorlix {

class StudioStoryWorkflowState : public QObject {
  Q_OBJECT

 public:
  using Action = std::function<QCoro::Task<void>()>;

  // `workflow` must outlive the state (or be replaced by setParameters first). Starts loading.
  StudioStoryWorkflowState(StudioProject project, QString stage, StudioWorkflowService& workflow,
                           std::chrono::milliseconds pollInterval, QObject* parent = nullptr);
  // Removal: loads still running drop their results and the timer stops.
  ~StudioStoryWorkflowState() override;

  // Told when an action or an editor starts (true) and ends (false, or the busy flag when an
  // editor closes); told when the film timeline gains or loses unsaved edits.
  std::function<void(bool)> onBusyChanged;
  std::function<void(bool)> onDirtyChanged;

  // A new project id, stage or service empties the stage data and reloads with the spinner;
  // the same ones change nothing, even from a new project object.
  void setParameters(StudioProject project, QString stage, StudioWorkflowService& workflow);

  // Texts in Chinese when set (the panel follows its locale).
  void setChinese(bool chinese) { chinese_ = chinese; }
  bool chinese() const { return chinese_; }
  QString t(const QString& zh, const QString& en) const { return chinese_ ? zh : en; }

  // "projects", the project id, then `segments`.
  QStringList path(const QStringList& segments) const;
  QCoro::Task<Json> read(QStringList segments, Json query = nullptr);
  // Marks a write pending once it succeeded (no repaint of its own).
  QCoro::Task<Json> write(QStringList segments, Json data = Json::object(),
                          StudioWriteMethod method = StudioWriteMethod::post);

  // A request failure's message, else "Operation failed. Please retry.".
  QString message(std::exception_ptr error) const;
  // The label of a job, candidate or take status; a non-text is empty.
  static QString status(const Json& value, bool chinese);
  QString status(const Json& value) const { return status(value, chinese_); }

  // One action at a time: busy, error cleared, then a quiet reload after success, the error
  // card after a failure.
  QCoro::Task<void> run(Action action);
  // Loads the stage's resources; a quiet load keeps the sections shown.
  QCoro::Task<void> load(bool quiet = false);
  // Arms the one-shot poll timer while a tracked row is active or a write is unconfirmed.
  void schedule();

  // The record editor of the panel opens and closes.
  void beginEditing();
  void endEditing();

  // What a section's report button reports.
  ContentReportTarget reportTarget(const QString& title) const;

  const StudioProject& project() const { return project_; }
  const QString& stage() const { return stage_; }
  StudioWorkflowService& workflow() const { return *workflow_; }
  const Json& workspace() const { return workspace_; }
  const Json& production() const { return production_; }
  const Json& visual() const { return visual_; }
  const Json& preflight() const { return preflight_; }
  const Json& stylePreview() const { return stylePreview_; }
  const std::optional<Json>& timeline() const { return timeline_; }
  const std::optional<Json>& document() const { return document_; }
  const Json& candidates() const { return candidates_; }
  const Json& voices() const { return voices_; }
  const Json& missingAssets() const { return missingAssets_; }
  const std::optional<QString>& error() const { return error_; }
  bool loading() const { return loading_; }
  bool busy() const { return busy_; }
  bool editing() const { return editing_; }
  bool timelineDirty() const { return timelineDirty_; }
  bool writePending() const { return writePending_; }
  bool timerActive() const { return timer_ && timer_->isActive(); }
  int generation() const { return generation_; }
  // Loads that have ended, their results applied or dropped; poll-timer expiries.
  int loadsEnded() const { return loadsEnded_; }
  int ticks() const { return ticks_; }

  // The error card shows `text` (a section's own validation).
  void showError(const QString& text);

  // ---- assets ----
  // A write made outside write() (a studio-root one) awaits the reload's confirmation too.
  void markWritePending() { writePending_ = true; }
  // A fresh style preview shown at once, before the reload.
  void setStylePreview(Json preview);

  // ---- film ----
  // The timeline exists and says its takes are no longer the selected ones.
  bool staleTakes() const;
  // All render jobs without a timeline, else those of the timeline's revision.
  Json currentRenderJobs() const;
  bool currentRenderActive() const;
  // Replaces the tracks keyed `trackKey` in the document by `change` of them, then dirty.
  void updateTrack(const QString& trackKey, const std::function<Json(const Json&)>& change);
  // The checked clip edit applied to `trackKey`: false (and the error card) when it is refused.
  bool applyClipEdit(const QString& trackKey, const Json& edited, const Json& original);
  void applyCaptionEdit(const QString& trackKey, const QString& clipKey, const Json& content);
  void setTimelineDirty(bool dirty);

  // The film's requests (run them inside run()).
  QCoro::Task<void> buildRoughCut();
  QCoro::Task<void> syncTakes();
  QCoro::Task<void> syncSubtitles();
  QCoro::Task<void> saveTimeline();
  QCoro::Task<void> renderFilm();
  QCoro::Task<void> cancelRender(QString jobId);
  QCoro::Task<void> retryRender(QString jobId);
  // Sends a parsed OpenTimelineIO document unchanged.
  QCoro::Task<void> importOtio(Json document);

  // ---- storyboard ----
  // The chosen video model, empty for automatic; it outlives a change of project.
  const QString& requestedModelName() const { return requestedModelName_; }
  // A choice of model empties the preflight.
  void setRequestedModelName(const QString& name);
  void setPreflight(Json preflight);
  void clearPreflight();
  // The current revision's "id" ("" when not a string).
  QString storyboardHead() const;
  // The takes of the group's card: produced for it or listed as available in it.
  Json groupTakes(const QString& groupId) const;
  // The production jobs of the group.
  Json groupJobs(const QString& groupId) const;
  bool groupJobActive(const QString& groupId) const;
  bool productionActive() const;
  // A new storyboard revision holding `groups`, then the preflight emptied.
  QCoro::Task<void> saveGroups(Json groups);
  // The preflight of the storyboard, or of one group when `groupId` is given; it becomes the
  // state's preflight and is returned.
  QCoro::Task<Json> preflightProduction(std::optional<QString> groupId = std::nullopt);
  QCoro::Task<void> generateStoryboard();
  QCoro::Task<void> adoptStoryboard(QString candidateId);
  QCoro::Task<void> materializeBindings();
  QCoro::Task<void> startProduction();
  // After the confirmation: a retake when the group has takes, else a start.
  QCoro::Task<void> produceGroup(QString groupId, QString preflightId);
  QCoro::Task<void> retryProductionJob(QString jobId);
  QCoro::Task<void> setAudioPolicy(QString groupId, QString policy, Json settings);
  QCoro::Task<void> selectTake(QString groupId, QString takeId);
  // The reply's "variant" "previewUrl", empty when it is no text.
  QCoro::Task<QString> dubbingPreview(QString takeId);
  QCoro::Task<Json> videoModels();

  static constexpr std::chrono::milliseconds kPollInterval{3000};

 signals:
  void changed();

 private:
  void rebuild() { emit changed(); }
  void cancelTimer();
  void onTimer();
  static bool current(const QPointer<StudioStoryWorkflowState>& self, int generation);
  QCoro::Task<void> loadAssets(int generation);
  QCoro::Task<void> loadStoryboard(int generation);
  QCoro::Task<void> loadFilm(int generation);

  StudioProject project_;
  QString stage_;
  StudioWorkflowService* workflow_;
  std::chrono::milliseconds pollInterval_;
  bool chinese_ = false;

  Json workspace_ = Json::object();
  Json production_ = Json::object();
  Json visual_ = Json::object();
  Json preflight_ = Json::object();
  QString requestedModelName_;
  Json stylePreview_ = Json::object();
  std::optional<Json> timeline_;
  std::optional<Json> document_;
  Json candidates_ = Json::object();
  Json voices_ = Json::array();
  Json missingAssets_ = Json::array();
  std::optional<QString> error_;
  bool loading_ = true;
  bool busy_ = false;
  bool editing_ = false;
  bool timelineDirty_ = false;
  bool writePending_ = false;
  QTimer* timer_ = nullptr;
  int generation_ = 0;
  int loadsEnded_ = 0;
  int ticks_ = 0;
  bool disposed_ = false;
};

// Checks a clip edit: a positive "durationMs", and "sourceOutMs" after "sourceInMs" when both
// are numbers.
bool studioClipEditValid(const Json& edited);
// `flags` (a list, else empty) with `names` added in order, each once; entries keep their place.
Json studioAddEditFlags(const Json& flags, const QStringList& names);

// Reads an interchange file the user picked: at most 10 MiB, strict UTF-8 JSON, an object.
// Fails with "studio_interchange_file_too_large", "studio_interchange_invalid_body", or a
// FormatException when the text is no JSON.
Json readStudioInterchangeFile(const QString& path);
inline constexpr qint64 kStudioInterchangeMaxBytes = 10485760;

// ---- storyboard rules ----
// The microshot timings of an edited group: the first broken rule's message, else nothing.
std::optional<QString> studioShotTimingError(const Json& group, bool chinese);
// Every dialogue line lies within the microshot and ends after it starts.
bool studioDialogueLinesValid(const Json& microshot, const Json& lines);
// The content of a new storyboard revision from the current `content` and the edited groups.
Json studioStoryboardContent(const Json& content, const Json& groups, const QString& projectTitle,
                             const Json& scriptHeadId);
// A binding of `asset` in `role` ("referenceArtifactId" from the first adopted candidate, or null).
Json studioAssetBinding(const Json& asset, const QString& role, const Json& candidates);
// `bindings` with `binding` appended unless one of the same "assetId" and "role" is there.
Json studioAddBinding(const Json& bindings, const Json& binding);
// A server id: the text itself, else "".
QString studioId(const Json& value);

// The last piece of a name split at every "/" and "\".
QString studioSuggestedFileName(const QString& name);

}  // namespace vorlix
