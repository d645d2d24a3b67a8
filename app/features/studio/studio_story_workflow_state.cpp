/*
 * Loads one stage of a story project, keeps what was read as state to draw, and polls and writes
 * it. A load sends the stage's reads together, stores the replies, rebuilds, and schedules another
 * poll while a write is not yet read back or a tracked job is active. run() admits one action at a
 * time and reloads after success. Every load takes a new generation_, so replies overtaken by a
 * newer load or by destruction are dropped. Film edits go to a local copy of the timeline
 * document, which loads leave alone while it is dirty.
 */
#include "app/features/studio/studio_story_workflow_state.h"
#include "app/features/studio/studio_json_members.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/core/async/launch.h"
#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"

namespace vorlix {

namespace {

const QString kTag = QString::fromUtf8("[studio]");

// Clip fields that applyClipEdit marks as edited by hand. All seven are added whichever one the
// user changed, and missing flags are appended in this order, so reordering the list changes the
// document that is saved.
const char* const kFlagOrder[] = {"timelineStartMs", "durationMs", "sourceInMs", "sourceOutMs",
                                  "gain",            "fadeInMs",   "fadeOutMs"};

using studio_json::member;

using studio_json::text;

// Awaits every started read in order; the first failure is thrown once all have ended, so
// none is left running behind the load.
QCoro::Task<std::vector<Json>> awaitAll(std::vector<QCoro::Task<Json>> tasks) {
  // QCoro tasks start when they are created, so the requests already overlap and awaiting them in
  // turn costs no extra round trips. Results are appended in task order, so on success results[i]
  // answers tasks[i]; loadAssets needs that to match replies to asset ids.
  std::vector<Json> results;
  std::exception_ptr failure;
  for (QCoro::Task<Json>& task : tasks) {
    try {
      results.push_back(co_await task);
    } catch (...) {
      if (!failure) failure = std::current_exception();
      results.emplace_back();
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return results;
}

Json deepCopy(const Json& value) { return parseJson(encodeJsonUtf8(value)); }

}  // namespace

StudioStoryWorkflowState::StudioStoryWorkflowState(StudioProject project, QString stage,
                                                   StudioWorkflowService& workflow,
                                                   std::chrono::milliseconds pollInterval, QObject* parent)
    : QObject(parent),
      project_(std::move(project)),
      stage_(std::move(stage)),
      workflow_(&workflow),
      pollInterval_(pollInterval) {
  // load() runs up to its first suspension before the constructor returns, so every member it
  // touches has to be initialised by this point.
  launch(load(false), kTag);
}

// Requests in flight are not aborted here. Raising generation_ and setting disposed_ makes
// current() fail when they resume, so a late reply writes nothing into a dying object.
StudioStoryWorkflowState::~StudioStoryWorkflowState() {
  disposed_ = true;
  ++generation_;
  cancelTimer();
}

void StudioStoryWorkflowState::setParameters(StudioProject project, QString stage, StudioWorkflowService& workflow) {
  // The service is compared by address: a different service object counts as a change even for the
  // same project and stage.
  const bool same = project.id == project_.id && stage == stage_ && &workflow == workflow_;
  if (same) return;
  project_ = std::move(project);
  stage_ = std::move(stage);
  workflow_ = &workflow;
  // What belongs to the former project or stage is dropped before the new load starts. The dirty
  // flag must be cleared too, or loadFilm would keep the former project's timeline in place of the
  // new one.
  cancelTimer();
  workspace_ = Json::object();
  production_ = Json::object();
  preflight_ = Json::object();
  candidates_ = Json::object();
  timelineDirty_ = false;
  launch(load(false), kTag);
}

QStringList StudioStoryWorkflowState::path(const QStringList& segments) const {
  // Puts the project prefix before the segments: for a project with id p1, {"assets", "missing"}
  // becomes {"projects", "p1", "assets", "missing"}.
  QStringList out{QString::fromUtf8("projects"), project_.id};
  out.append(segments);
  return out;
}

QCoro::Task<Json> StudioStoryWorkflowState::read(QStringList segments, Json query) {
  // The parameters are taken by value because they must live in the coroutine frame until the
  // reply comes; a reference to a caller's temporary could dangle after the first suspension.
  StudioWorkflowService& service = *workflow_;
  co_return co_await service.loadStudioResource(path(segments), std::move(query));
}

QCoro::Task<Json> StudioStoryWorkflowState::write(QStringList segments, Json data, StudioWriteMethod method) {
  QPointer<StudioStoryWorkflowState> self(this);
  StudioWorkflowService& service = *workflow_;
  Json reply = co_await service.writeStudioResource(path(segments), std::move(data), method);
  // Set only after the service has accepted the write, and cleared by the next load that succeeds.
  // Until then schedule() keeps a timer going even with no active job, so the result of the write
  // is read back despite a failed reload.
  if (self) self->writePending_ = true;
  co_return reply;
}

QString StudioStoryWorkflowState::message(std::exception_ptr error) const {
  // Rethrowing is how the type held by an exception_ptr can be inspected. Only an
  // ApiRequestException supplies its own text; every other failure gets the general sentence in
  // the language in force.
  try {
    std::rethrow_exception(error);
  } catch (const ApiRequestException& e) {
    return e.message();
  } catch (...) {
  }
  return t(QString::fromUtf8("操作失败，请重试"), QString::fromUtf8("Operation failed. Please retry."));
}

QString StudioStoryWorkflowState::status(const Json& value, bool chinese) {
  // Turns a service status into a label. Four in-progress states share one label, a value that is
  // not a string gives an empty label, and an unknown string is returned unchanged so that a new
  // status still shows something.
  if (!value.is_string()) return QString();
  const QString s = jsonToQString(value);
  auto pick = [chinese](const char* zh, const char* en) { return chinese ? QString::fromUtf8(zh) : QString::fromUtf8(en); };
  if (s == QLatin1String("queued")) return pick("排队中", "Queued");
  if (s == QLatin1String("leased") || s == QLatin1String("running") || s == QLatin1String("submitted") ||
      s == QLatin1String("polling")) {
    return pick("处理中", "Running");
  }
  if (s == QLatin1String("succeeded")) return pick("已完成", "Completed");
  if (s == QLatin1String("failed")) return pick("失败", "Failed");
  if (s == QLatin1String("cancelled")) return pick("已取消", "Cancelled");
  if (s == QLatin1String("adopted")) return pick("已采用", "Adopted");
  if (s == QLatin1String("candidate")) return pick("候选", "Candidate");
  return s;
}

bool StudioStoryWorkflowState::current(const QPointer<StudioStoryWorkflowState>& self, int generation) {
  // To be asked after each co_await, before any member is touched. It is static and takes a
  // QPointer because the object itself may be gone by then; the generation test also rejects a
  // load that a newer one has replaced.
  return self && !self->disposed_ && self->generation_ == generation;
}

// ---- loading ----

QCoro::Task<void> StudioStoryWorkflowState::load(bool quiet) {
  QPointer<StudioStoryWorkflowState> self(this);
  cancelTimer();
  // Taking a new number makes every earlier load stale, even one still waiting for replies, so the
  // latest load to start is the only one that may store its result.
  const int generation = ++generation_;
  // A quiet load, used by the poll timer and after an action, leaves the present content showing;
  // the first load and a change of parameters show the loading state instead.
  if (!quiet) {
    loading_ = true;
    rebuild();
  }
  std::exception_ptr failure;
  try {
    if (stage_ == QLatin1String("assets")) {
      co_await loadAssets(generation);
    } else if (stage_ == QLatin1String("storyboard")) {
      co_await loadStoryboard(generation);
    } else {
      co_await loadFilm(generation);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Counted before the generation test, so a load that was overtaken counts as ended as well.
  if (self) ++self->loadsEnded_;
  // An overtaken load leaves without a word, even when it failed: its error concerns a request
  // nobody is waiting for, and the newer load does its own rebuild and scheduling.
  if (!current(self, generation)) co_return;
  if (failure) {
    bool known = false;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception&) {
      known = true;
    } catch (...) {
    }
    // Only exceptions become the error card; anything else is a programming fault.
    if (!known) std::rethrow_exception(failure);
    loading_ = false;
    error_ = message(failure);
    rebuild();
    // After a failure this sets a timer only if a write is pending or the rows already held
    // include an active job. Otherwise polling stops until something calls load() again.
    schedule();
    co_return;
  }
  loading_ = false;
  writePending_ = false;
  error_.reset();
  rebuild();
  schedule();
}

QCoro::Task<void> StudioStoryWorkflowState::loadAssets(int generation) {
  QPointer<StudioStoryWorkflowState> self(this);
  std::vector<QCoro::Task<Json>> first;
  first.push_back(read({QString::fromUtf8("story-workspace")}));
  first.push_back(read({QString::fromUtf8("visual-bible")}));
  first.push_back(read({QString::fromUtf8("voice-profiles")}));
  first.push_back(read({QString::fromUtf8("assets"), QString::fromUtf8("missing")}));
  const std::vector<Json> replies = co_await awaitAll(std::move(first));
  if (!current(self, generation)) co_return;
  // The second round of reads depends on this: the asset ids come from the workspace just stored,
  // so the candidate reads cannot join the first batch.
  workspace_ = studioMap(member(replies[0], "workspace"));
  visual_ = studioMap(member(replies[1], "workspace"));
  voices_ = studioRows(member(replies[2], "voiceProfiles"));
  missingAssets_ = studioRows(member(replies[3], "missingAssets"));

  QStringList ids;
  std::vector<QCoro::Task<Json>> reads;
  for (const Json& row : studioRows(member(workspace_, "assets"))) {
    // Style assets get no candidate read, so candidates_ has no entry for them. The skip comes
    // before both appends, which keeps ids and reads the same length and in the same order.
    if (member(row, "assetType") == "style") continue;
    const QString id = text(member(row, "id"));
    ids.append(id);
    reads.push_back(read({QString::fromUtf8("assets"), id, QString::fromUtf8("candidates")}));
  }
  const std::vector<Json> candidateReplies = co_await awaitAll(std::move(reads));
  if (!current(self, generation)) co_return;
  // Built anew rather than merged, so the candidates of an asset that has left the workspace
  // disappear with it, and schedule() does not go on polling for them.
  candidates_ = Json::object();
  for (qsizetype i = 0; i < ids.size(); ++i) candidates_[ids[i].toStdString()] = candidateReplies[std::size_t(i)];

  const Json& revisionId = member(member(visual_, "currentRevision"), "id");
  if (!revisionId.is_null()) {
    Json query = Json::object();
    query["revisionId"] = revisionId;
    const QStringList segments{QString::fromUtf8("style-previews")};
    const Json preview = co_await read(segments, std::move(query));
    if (!current(self, generation)) co_return;
    stylePreview_ = studioMap(member(preview, "preview"));
  } else {
    // Without a revision there is no preview of it (not an earlier one left showing).
    stylePreview_ = Json::object();
  }
}

QCoro::Task<void> StudioStoryWorkflowState::loadStoryboard(int generation) {
  QPointer<StudioStoryWorkflowState> self(this);
  std::vector<QCoro::Task<Json>> reads;
  reads.push_back(read({QString::fromUtf8("storyboard-workspace")}));
  reads.push_back(read({QString::fromUtf8("production-workspace")}));
  reads.push_back(read({QString::fromUtf8("story-workspace")}));
  const std::vector<Json> replies = co_await awaitAll(std::move(reads));
  if (!current(self, generation)) co_return;
  Json next = studioMap(member(replies[0], "workspace"));
  // A preflight was made for one storyboard revision. When the revision id differs it is dropped;
  // when it is the same, the preflight survives the reload that run() does after the preflight
  // request itself. The comparison must come before workspace_ is replaced.
  if (member(member(next, "revision"), "id") != member(member(workspace_, "revision"), "id")) {
    preflight_ = Json::object();
  }
  workspace_ = std::move(next);
  production_ = studioMap(member(replies[1], "workspace"));
  // In this stage visual_ holds the story workspace, whereas loadAssets fills it from the visual
  // bible. saveGroups reads the script head from it, so it depends on this assignment.
  visual_ = studioMap(member(replies[2], "workspace"));
}

QCoro::Task<void> StudioStoryWorkflowState::loadFilm(int generation) {
  QPointer<StudioStoryWorkflowState> self(this);
  std::vector<QCoro::Task<Json>> reads;
  reads.push_back(read({QString::fromUtf8("timeline")}));
  reads.push_back(read({QString::fromUtf8("renders")}));
  const std::vector<Json> replies = co_await awaitAll(std::move(reads));
  if (!current(self, generation)) co_return;
  workspace_ = studioMap(member(replies[1], "renders"));
  // While there are unsaved edits, neither the document nor the timeline it came from is replaced.
  // saveTimeline therefore still sends the revision the edits were made over, not a newer one that
  // a poll has seen. The render list above is refreshed in any case.
  if (!timelineDirty_) {
    const Json& timeline = member(replies[0], "timeline");
    if (timeline.is_object()) {
      timeline_ = timeline;
      const Json& document = member(timeline, "document");
      // The working document is separate from the one inside timeline_, so edits leave the loaded
      // reply as it was received.
      document_ = document.is_object() ? deepCopy(document) : Json::object();
    } else {
      timeline_.reset();
      document_.reset();
    }
  }
}

// ---- polling ----

void StudioStoryWorkflowState::cancelTimer() {
  if (!timer_) return;
  timer_->stop();
  // Deletion is deferred because this can run inside the timer's own timeout: onTimer calls load()
  // or schedule(), and both come here. Deleting the sender at once would destroy it while its
  // signal is still being delivered.
  timer_->deleteLater();
  timer_ = nullptr;
}

void StudioStoryWorkflowState::schedule() {
  cancelTimer();
  if (disposed_) return;
  // Gathers every row that may still be progressing, whichever stage filled it: storyboard jobs,
  // render or production jobs, style preview images, dubbing previews of takes and asset
  // candidates. A new kind of background work has to be added here, or its progress will not be
  // polled.
  std::vector<Json> tracked;
  auto addRows = [&tracked](const Json& value) {
    for (Json& row : studioRows(value)) tracked.push_back(std::move(row));
  };
  addRows(member(workspace_, "storyboardGenerationJobs"));
  addRows(member(workspace_, "jobs"));
  addRows(member(production_, "jobs"));
  addRows(member(stylePreview_, "images"));
  for (const Json& take : studioRows(member(production_, "takes"))) {
    const Json& preview = member(take, "dubbingPreview");
    if (preview.is_object()) tracked.push_back(preview);
  }
  if (candidates_.is_object()) {
    for (const auto& [id, reply] : candidates_.items()) addRows(member(reply, "candidates"));
  }
  bool active = false;
  for (const Json& row : tracked) active = active || studioJobActive(member(row, "status"));
  // Polling ends by itself: with no write waiting to be read back and no active row, no timer is
  // made.
  if (!writePending_ && !active) return;
  timer_ = new QTimer(this);
  // Single shot, so the interval counts from the end of one load to the start of the next and a
  // slow load is never overlapped by its own timer.
  timer_->setSingleShot(true);
  timer_->setInterval(pollInterval_);
  connect(timer_, &QTimer::timeout, this, &StudioStoryWorkflowState::onTimer);
  timer_->start();
}

void StudioStoryWorkflowState::onTimer() {
  if (disposed_) return;
  ++ticks_;
  // A reload now could change the data under a running action or an open editor, so the tick is
  // only put off by another interval.
  if (busy_ || editing_) {
    schedule();
    return;
  }
  launch(load(true), kTag);
}

// ---- actions ----

QCoro::Task<void> StudioStoryWorkflowState::run(Action action) {
  // A second action is dropped, not queued, while one is running.
  if (busy_) co_return;
  QPointer<StudioStoryWorkflowState> self(this);
  cancelTimer();
  // Set before rebuild(), so the widgets are brought in step with the busy state before the action
  // sends anything.
  busy_ = true;
  error_.reset();
  rebuild();
  if (onBusyChanged) onBusyChanged(true);
  std::exception_ptr failure;
  bool succeeded = false;
  try {
    co_await action();
    succeeded = true;
  } catch (...) {
    failure = std::current_exception();
  }
  // The reload is part of the action: busy_ stays true until it ends, so no second action can
  // start from data that predates the write. A failed action skips it and keeps the present data.
  if (succeeded && self && !self->disposed_) co_await self->load(true);
  // Removed meanwhile: the requests have completed; nothing is shown or told.
  if (!self || self->disposed_) co_return;
  bool programmingFault = false;
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception&) {
      error_ = message(failure);
    } catch (...) {
      programmingFault = true;
    }
  }
  // Released on success and on failure alike, and before the rethrow below, so that even an
  // unexpected exception type does not leave the stage locked.
  busy_ = false;
  rebuild();
  if (onBusyChanged) onBusyChanged(false);
  // load() may already have set a timer; schedule() replaces it, so there is still just one. After
  // a failed action, which does no reload, this is the call that resumes the polling stopped at
  // the start.
  schedule();
  if (programmingFault) std::rethrow_exception(failure);
}

void StudioStoryWorkflowState::beginEditing() {
  editing_ = true;
  if (onBusyChanged) onBusyChanged(true);
}

void StudioStoryWorkflowState::endEditing() {
  editing_ = false;
  // Reports busy_ rather than false, because an editor can be open inside a running action, and
  // closing it must not announce that the action has ended.
  if (!disposed_ && onBusyChanged) onBusyChanged(busy_);
}

void StudioStoryWorkflowState::showError(const QString& text) {
  error_ = text;
  rebuild();
}

void StudioStoryWorkflowState::setStylePreview(Json preview) {
  stylePreview_ = studioMap(preview);
  rebuild();
}

ContentReportTarget StudioStoryWorkflowState::reportTarget(const QString& title) const {
  // The report carries the whole state whatever the stage, with null for a timeline or document
  // that is not loaded. The storage keys are taken from this same content, so it has to be
  // complete before they are collected.
  Json content = Json::object();
  content["section"] = jsonString(title);
  content["workspace"] = workspace_;
  content["production"] = production_;
  content["visual"] = visual_;
  content["style_preview"] = stylePreview_;
  content["candidates"] = candidates_;
  content["voices"] = voices_;
  content["timeline"] = timeline_ ? *timeline_ : Json(nullptr);
  content["document"] = document_ ? *document_ : Json(nullptr);
  const QStringList keys = contentReportStorageKeys(content);
  return ContentReportTarget(QString::fromUtf8("studio_") + stage_, project_.id + QLatin1Char(':') + title, content, keys);
}

// ---- film ----

bool StudioStoryWorkflowState::staleTakes() const {
  // Only an explicit false counts as stale. With no timeline, or with the member absent, the takes
  // are not reported as out of date.
  return timeline_ && member(*timeline_, "takeSelectionCurrent") == Json(false);
}

Json StudioStoryWorkflowState::currentRenderJobs() const {
  Json jobs = studioRows(member(workspace_, "jobs"));
  // Without a timeline there is no revision to compare with, so all jobs are returned. Otherwise a
  // job made for revision r1 is left out once the timeline is at r2, and it no longer counts in
  // currentRenderActive().
  if (!timeline_) return jobs;
  const Json& revision = member(*timeline_, "revisionId");
  Json out = Json::array();
  for (Json& job : jobs) {
    if (member(job, "timelineRevisionId") == revision) out.push_back(std::move(job));
  }
  return out;
}

bool StudioStoryWorkflowState::currentRenderActive() const {
  for (const Json& job : currentRenderJobs()) {
    if (studioJobActive(member(job, "status"))) return true;
  }
  return false;
}

void StudioStoryWorkflowState::setTimelineDirty(bool dirty) {
  timelineDirty_ = dirty;
  if (onDirtyChanged) onDirtyChanged(dirty);
}

void StudioStoryWorkflowState::updateTrack(const QString& trackKey, const std::function<Json(const Json&)>& change) {
  // All timeline edits pass through here. The changed document is built completely on a copy and
  // then swapped in, so `change` sees the old tracks throughout. Without a loaded document nothing
  // happens and the dirty flag stays as it was.
  if (!document_) return;
  Json next = *document_;
  Json tracks = Json::array();
  const std::string key = trackKey.toStdString();
  for (const Json& track : studioRows(member(next, "tracks"))) {
    // Tracks with another key are copied as they are and the order is kept.
    tracks.push_back(member(track, "trackKey") == key ? change(track) : track);
  }
  next["tracks"] = std::move(tracks);
  document_ = std::move(next);
  timelineDirty_ = true;
  rebuild();
  if (onDirtyChanged) onDirtyChanged(true);
}

bool StudioStoryWorkflowState::applyClipEdit(const QString& trackKey, const Json& edited, const Json& original) {
  // Checked before anything is changed: an invalid edit shows the error and returns false, leaving
  // the document and the dirty flag untouched.
  if (!studioClipEditValid(edited)) {
    showError(t(QString::fromUtf8("时长必须大于零，素材出点必须晚于入点。"),
                QString::fromUtf8("Duration must be positive and source out must follow source in.")));
    return false;
  }
  QStringList names;
  for (const char* name : kFlagOrder) names.append(QString::fromLatin1(name));
  Json record = edited;
  // The flags start from the original clip, not from the edited record, so marks already there are
  // kept. With ["text", "gain"] the result begins with those two, followed by the other six names
  // in kFlagOrder.
  record["manualEditFlags"] = studioAddEditFlags(member(original, "manualEditFlags"), names);
  const Json clipKey = member(edited, "clipKey");
  updateTrack(trackKey, [&](const Json& track) {
    Json copy = track;
    Json clips = Json::array();
    for (const Json& clip : studioRows(member(track, "clips"))) clips.push_back(member(clip, "clipKey") == clipKey ? record : clip);
    copy["clips"] = std::move(clips);
    return copy;
  });
  return true;
}

void StudioStoryWorkflowState::applyCaptionEdit(const QString& trackKey, const QString& clipKey, const Json& content) {
  const Json key = jsonString(clipKey);
  updateTrack(trackKey, [&](const Json& track) {
    Json copy = track;
    Json clips = Json::array();
    for (const Json& clip : studioRows(member(track, "clips"))) {
      if (member(clip, "clipKey") != key) {
        clips.push_back(clip);
        continue;
      }
      // Only the content, the "text" flag and the manuallyEdited mark change; timing and other
      // members of the clip are carried over from the copy.
      Json changed = clip;
      changed["content"] = content;
      changed["manualEditFlags"] = studioAddEditFlags(member(clip, "manualEditFlags"), {QString::fromUtf8("text")});
      Json metadata = studioMap(member(clip, "metadata"));
      metadata["manuallyEdited"] = true;
      changed["metadata"] = std::move(metadata);
      clips.push_back(std::move(changed));
    }
    copy["clips"] = std::move(clips);
    return copy;
  });
}

QCoro::Task<void> StudioStoryWorkflowState::buildRoughCut() {
  QPointer<StudioStoryWorkflowState> self(this);
  const QStringList segments{QString::fromUtf8("commands"), QString::fromUtf8("build-rough-cut")};
  co_await write(segments);
  // Reached only if the write succeeded. Clearing the flag lets the reload that follows in run()
  // replace the local document with the new cut; if the write throws, the flag and the unsaved
  // edits remain.
  if (self) self->setTimelineDirty(false);
}

QCoro::Task<void> StudioStoryWorkflowState::syncTakes() {
  const QStringList segments{QString::fromUtf8("commands"), QString::fromUtf8("sync-timeline-takes")};
  co_await write(segments);
}

QCoro::Task<void> StudioStoryWorkflowState::syncSubtitles() {
  const QStringList segments{QString::fromUtf8("commands"), QString::fromUtf8("sync-native-subtitles")};
  co_await write(segments);
}

QCoro::Task<void> StudioStoryWorkflowState::saveTimeline() {
  QPointer<StudioStoryWorkflowState> self(this);
  const Json timeline = timeline_.value_or(Json::object());
  Json body = Json::object();
  // The ids come from the timeline as loaded and the document from the local copy, so the request
  // names the revision the edits started from.
  body["timelineId"] = member(timeline, "timelineId");
  body["expectedRevisionId"] = member(timeline, "revisionId");
  body["storyboardRevisionId"] = member(timeline, "storyboardRevisionId");
  body["document"] = document_.value_or(Json::object());
  const QStringList segments{QString::fromUtf8("timeline")};
  co_await write(segments, std::move(body), StudioWriteMethod::put);
  // Cleared after the write, so the next load picks up the saved revision as the new base; a
  // failed save keeps the edits dirty and out of reach of polls.
  if (self) self->setTimelineDirty(false);
}

QCoro::Task<void> StudioStoryWorkflowState::renderFilm() {
  Json body = Json::object();
  // The request names a saved revision and carries no document, so local edits that have not been
  // saved are not part of what it asks to render.
  body["timelineRevisionId"] = timeline_ ? member(*timeline_, "revisionId") : Json(nullptr);
  const QStringList segments{QString::fromUtf8("commands"), QString::fromUtf8("render-final")};
  co_await write(segments, std::move(body));
}

QCoro::Task<void> StudioStoryWorkflowState::cancelRender(QString jobId) {
  const QStringList segments{QString::fromUtf8("renders"), jobId, QString::fromUtf8("cancel")};
  co_await write(segments);
}

QCoro::Task<void> StudioStoryWorkflowState::retryRender(QString jobId) {
  const QStringList segments{QString::fromUtf8("renders"), jobId, QString::fromUtf8("retry")};
  co_await write(segments);
}

QCoro::Task<void> StudioStoryWorkflowState::importOtio(Json document) {
  Json body = Json::object();
  body["format"] = "otio_json";
  body["baseRevisionId"] = timeline_ ? member(*timeline_, "revisionId") : Json(nullptr);
  body["document"] = std::move(document);
  const QStringList segments{QString::fromUtf8("timeline"), QString::fromUtf8("interchange")};
  co_await write(segments, std::move(body));
}

// ---- helpers ----

bool studioClipEditValid(const Json& edited) {
  // The duration must be a number above zero. Source in and out are compared only when both are
  // numbers, so a clip without them passes; in 500 with out 500 is refused, in 500 with out 501 is
  // accepted.
  const Json& duration = member(edited, "durationMs");
  if (!duration.is_number() || !(duration.get<double>() > 0)) return false;
  const Json& in = member(edited, "sourceInMs");
  const Json& out = member(edited, "sourceOutMs");
  if (in.is_number() && out.is_number() && !(out.get<double>() > in.get<double>())) return false;
  return true;
}

Json studioAddEditFlags(const Json& flags, const QStringList& names) {
  // Works as an ordered set: present flags keep their places, missing names go to the end, and a
  // name already there is not added twice. Anything other than an array counts as no flags.
  Json out = flags.is_array() ? flags : Json::array();
  for (const QString& name : names) {
    const Json entry = jsonString(name);
    bool present = false;
    for (const Json& existing : out) present = present || existing == entry;
    if (!present) out.push_back(entry);
  }
  return out;
}

Json readStudioInterchangeFile(const QString& path) {
  const QFileInfo info(path);
  // Refuses an oversized file by its reported size, before any of it is read into memory.
  if (info.size() > kStudioInterchangeMaxBytes) {
    throw ApiRequestException(QString::fromUtf8("studio_interchange_file_too_large"));
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw FormatException(QString::fromUtf8("interchange file unreadable"));
  // Reads one byte beyond the limit, so a file that is longer than its reported size is still
  // noticed, while memory use stays bounded.
  const QByteArray bytes = file.read(kStudioInterchangeMaxBytes + 1);
  if (bytes.size() > kStudioInterchangeMaxBytes) {
    throw ApiRequestException(QString::fromUtf8("studio_interchange_file_too_large"));
  }
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)decoder.decode(bytes);
  if (decoder.hasError()) throw FormatException(QString::fromUtf8("interchange file is not UTF-8"));
  Json document = parseJson(bytes);
  if (!document.is_object()) throw ApiRequestException(QString::fromUtf8("studio_interchange_invalid_body"));
  return document;
}

QString studioSuggestedFileName(const QString& name) {
  QString piece = name;
  // Takes the later of the two separators, so either style of path works: in "out/cut\film.mp4"
  // they stand at 3 and 7, and the name starts at 8, "film.mp4". A name without a separator is
  // returned whole, and one that ends in a separator gives an empty string.
  const qsizetype cut = std::max(piece.lastIndexOf(QLatin1Char('/')), piece.lastIndexOf(QLatin1Char('\\')));
  if (cut >= 0) piece = piece.mid(cut + 1);
  return piece;
}


// ---- storyboard ----

namespace {

std::string utf8(const QString& value) { return value.toStdString(); }

QStringList segs(std::initializer_list<const char*> parts) {
  QStringList out;
  for (const char* part : parts) out.append(QString::fromUtf8(part));
  return out;
}

}  // namespace

QString studioId(const Json& value) { return text(value); }

void StudioStoryWorkflowState::setRequestedModelName(const QString& name) {
  requestedModelName_ = name;
  // The preflight request carries the model name, so a result obtained for the former choice no
  // longer applies.
  preflight_ = Json::object();
  rebuild();
}

void StudioStoryWorkflowState::setPreflight(Json preflight) {
  preflight_ = studioMap(preflight);
  rebuild();
}

void StudioStoryWorkflowState::clearPreflight() {
  preflight_ = Json::object();
  rebuild();
}

// The id of the storyboard revision now loaded. Saving groups, adopting a candidate and
// materializing bindings send it as the head they expect to build on.
QString StudioStoryWorkflowState::storyboardHead() const { return studioId(member(member(workspace_, "revision"), "id")); }

Json StudioStoryWorkflowState::groupTakes(const QString& groupId) const {
  Json out = Json::array();
  for (const Json& take : studioRows(member(production_, "takes"))) {
    // A take belongs to a group either because it was generated for it or because the group is
    // listed in its availableInGroupIds, so one take can be returned for several groups.
    bool listed = studioId(member(take, "generationGroupId")) == groupId;
    const Json& available = member(take, "availableInGroupIds");
    if (!listed && available.is_array()) {
      for (const Json& id : available) {
        if (id.is_string() && jsonToQString(id) == groupId) listed = true;
      }
    }
    if (listed) out.push_back(take);
  }
  return out;
}

Json StudioStoryWorkflowState::groupJobs(const QString& groupId) const {
  Json out = Json::array();
  for (const Json& job : studioRows(member(production_, "jobs"))) {
    if (studioId(member(job, "generationGroupId")) == groupId) out.push_back(job);
  }
  return out;
}

bool StudioStoryWorkflowState::groupJobActive(const QString& groupId) const {
  for (const Json& job : groupJobs(groupId)) {
    if (studioJobActive(member(job, "status"))) return true;
  }
  return false;
}

bool StudioStoryWorkflowState::productionActive() const {
  for (const Json& job : studioRows(member(production_, "jobs"))) {
    if (studioJobActive(member(job, "status"))) return true;
  }
  return false;
}

QCoro::Task<void> StudioStoryWorkflowState::saveGroups(Json groups) {
  QPointer<StudioStoryWorkflowState> self(this);
  const Json revision = studioMap(member(workspace_, "revision"));
  // Only a fallback: studioStoryboardContent uses it when the content does not yet name its source
  // script revision.
  const Json scriptHead = member(member(member(visual_, "heads"), "story.script"), "id");
  Json content = studioStoryboardContent(studioMap(member(revision, "content")), groups, project_.title, scriptHead);
  Json body = Json::object();
  body["expectedStoryboardHead"] = utf8(storyboardHead());
  // Must be copied out before the content is moved into the body below.
  body["sourceScriptRevisionId"] = content["sourceScriptRevisionId"];
  body["reason"] = "用户编辑文字分镜";
  body["content"] = std::move(content);
  const QStringList target = segs({"storyboard-revisions"});
  co_await write(target, std::move(body));
  // The groups have changed, so the preflight made for the former ones is dropped at once, without
  // waiting for the reload to bring a new revision id.
  if (self) self->clearPreflight();
}

QCoro::Task<Json> StudioStoryWorkflowState::preflightProduction(std::optional<QString> groupId) {
  QPointer<StudioStoryWorkflowState> self(this);
  Json body = Json::object();
  // Without a group the member is left out of the request altogether, not sent as null.
  if (groupId) body["generationGroupId"] = utf8(*groupId);
  const Json& ratio = member(project_.metadata, "aspectRatio");
  body["aspectRatio"] = ratio.is_null() ? Json("16:9") : ratio;
  if (!requestedModelName_.isEmpty()) body["requestedModelName"] = utf8(requestedModelName_);
  const QStringList target = segs({"commands", "preflight-production"});
  const Json reply = co_await write(target, std::move(body));
  Json preflight = studioMap(member(reply, "preflight"));
  // Kept in the state for startProduction and also returned, so a caller can go on with this
  // result even if the state changes meanwhile.
  if (self) self->setPreflight(preflight);
  co_return preflight;
}

QCoro::Task<void> StudioStoryWorkflowState::generateStoryboard() {
  Json body = Json::object();
  body["maxGroupDurationSeconds"] = 12;
  const QStringList target = segs({"commands", "generate-storyboard"});
  co_await write(target, std::move(body));
}

QCoro::Task<void> StudioStoryWorkflowState::adoptStoryboard(QString candidateId) {
  QPointer<StudioStoryWorkflowState> self(this);
  Json body = Json::object();
  body["expectedStoryboardHead"] = utf8(storyboardHead());
  const QStringList target{QString::fromUtf8("storyboard-candidates"), candidateId, QString::fromUtf8("adopt")};
  co_await write(target, std::move(body));
  if (self) self->clearPreflight();
}

QCoro::Task<void> StudioStoryWorkflowState::materializeBindings() {
  QPointer<StudioStoryWorkflowState> self(this);
  Json body = Json::object();
  body["expectedStoryboardHead"] = utf8(storyboardHead());
  const QStringList target = segs({"commands", "materialize-storyboard-bindings"});
  co_await write(target, std::move(body));
  if (self) self->clearPreflight();
}

QCoro::Task<void> StudioStoryWorkflowState::startProduction() {
  Json body = Json::object();
  // Uses the preflight held in the state, so preflightProduction has to have run since the last
  // change that cleared it. produceGroup is given its preflight id by the caller instead.
  body["preflightId"] = utf8(studioId(member(preflight_, "preflightId")));
  const QStringList target = segs({"commands", "start-production"});
  co_await write(target, std::move(body));
}

QCoro::Task<void> StudioStoryWorkflowState::produceGroup(QString groupId, QString preflightId) {
  Json body = Json::object();
  body["generationGroupId"] = utf8(groupId);
  body["preflightId"] = utf8(preflightId);
  // Any existing take makes this a retake, including one that is only made available to the group
  // from elsewhere, because groupTakes() counts both.
  const bool retake = !groupTakes(groupId).empty();
  const QStringList target = retake ? segs({"commands", "retake-production-group"}) : segs({"commands", "start-production"});
  co_await write(target, std::move(body));
}

QCoro::Task<void> StudioStoryWorkflowState::retryProductionJob(QString jobId) {
  const QStringList target{QString::fromUtf8("production-jobs"), jobId, QString::fromUtf8("retry")};
  co_await write(target);
}

QCoro::Task<void> StudioStoryWorkflowState::setAudioPolicy(QString groupId, QString policy, Json settings) {
  QPointer<StudioStoryWorkflowState> self(this);
  Json body = Json::object();
  body["policy"] = utf8(policy);
  body["settings"] = studioMap(settings);
  const QStringList target{QString::fromUtf8("generation-groups"), groupId, QString::fromUtf8("audio-policy")};
  co_await write(target, std::move(body), StudioWriteMethod::put);
  // Here the preflight must be cleared by hand: loadStoryboard drops it only when the storyboard
  // revision id changes.
  if (self) self->clearPreflight();
}

QCoro::Task<void> StudioStoryWorkflowState::selectTake(QString groupId, QString takeId) {
  const QStringList target{QString::fromUtf8("generation-groups"), groupId, QString::fromUtf8("takes"), takeId,
                           QString::fromUtf8("select")};
  co_await write(target);
}

QCoro::Task<QString> StudioStoryWorkflowState::dubbingPreview(QString takeId) {
  const QStringList target{QString::fromUtf8("takes"), takeId, QString::fromUtf8("dubbing-preview")};
  const Json reply = co_await write(target);
  co_return text(member(member(reply, "variant"), "previewUrl"));
}

QCoro::Task<Json> StudioStoryWorkflowState::videoModels() {
  Json query = Json::object();
  query["type"] = "video";
  query["projectId"] = utf8(project_.id);
  StudioWorkflowService& service = *workflow_;
  const QStringList target = segs({"models"});
  // Calls the service directly because read() would put the project prefix before the path; here
  // the project is passed in the query.
  const Json reply = co_await service.loadStudioResource(target, std::move(query));
  co_return studioRows(member(reply, "models"));
}

std::optional<QString> studioShotTimingError(const Json& group, bool chinese) {
  auto pick = [chinese](const char* zh, const char* en) { return chinese ? QString::fromUtf8(zh) : QString::fromUtf8(en); };
  const QString continuity = pick("微镜头时间必须连续、不重叠，且从零开始。",
                                  "Shot timings must be continuous, non-overlapping, and start at zero.");
  // The cursor is where the next shot must start. Shots 0 to 2000 and 2000 to 5000 move it to
  // 5000, which must equal the group duration. A second start of 2100 (a gap) or 1900 (an overlap)
  // gives the continuity message; a duration of 6000 gives the other one.
  qint64 cursor = 0;
  for (const Json& shot : studioRows(member(group, "microshots"))) {
    const Json& start = member(shot, "startMs");
    const Json& end = member(shot, "endMs");
    if (!start.is_number() || start.get<double>() != static_cast<double>(cursor)) return continuity;
    if (!end.is_number() || !(end.get<double>() > static_cast<double>(cursor))) return continuity;
    cursor = static_cast<qint64>(end.get<double>());
  }
  const Json& duration = member(group, "targetDurationMs");
  // With no microshots the cursor is still zero, so only a duration of zero passes.
  if (!duration.is_number() || duration.get<double>() != static_cast<double>(cursor)) {
    return pick("微镜头结束时间必须等于镜头组时长。", "The last shot must end at the group duration.");
  }
  return std::nullopt;
}

bool studioDialogueLinesValid(const Json& microshot, const Json& lines) {
  const Json& shotStart = member(microshot, "startMs");
  const Json& shotEnd = member(microshot, "endMs");
  for (const Json& line : studioRows(lines)) {
    const Json& start = member(line, "startMs");
    const Json& end = member(line, "endMs");
    if (!start.is_number() || !end.is_number()) return false;
    const double s = start.get<double>();
    const double e = end.get<double>();
    // A limit applies only when the shot has it as a number, and the limits themselves are
    // allowed: in a shot from 1000 to 4000 a line from 1000 to 4000 passes and one from 900 to
    // 2000 fails. Lines are not compared with each other, so they may overlap.
    if (shotStart.is_number() && s < shotStart.get<double>()) return false;
    if (shotEnd.is_number() && e > shotEnd.get<double>()) return false;
    if (!(e > s)) return false;
  }
  return true;
}

Json studioStoryboardContent(const Json& content, const Json& groups, const QString& projectTitle, const Json& scriptHeadId) {
  // Some members are set on each save whatever was there before, while title, assumptions and the
  // source script revision are filled in only when they are null, so values already chosen are
  // kept.
  Json out = studioMap(content);
  out["storyboardVersion"] = 1;
  if (member(out, "title").is_null()) out["title"] = utf8(projectTitle);
  out["plannerVersion"] = "storyboard-planner-v1";
  out["textOnly"] = true;
  out["staticPreviewsGenerated"] = false;
  if (member(out, "assumptions").is_null()) out["assumptions"] = Json::array();
  Json saved = Json::array();
  for (const Json& group : studioRows(groups)) {
    Json copy = group;
    // These members are stripped from the copy that is sent; the groups passed in keep them.
    copy.erase("id");
    copy.erase("position");
    if (copy.contains("assetBindings") && copy["assetBindings"].is_array()) {
      Json bindings = Json::array();
      for (const Json& binding : copy["assetBindings"]) {
        Json b = binding;
        if (b.is_object()) {
          // studioAssetBinding adds these two texts to a new binding, and they are taken out again
          // here, so the saved content refers to the asset by its ids.
          b.erase("assetName");
          b.erase("promptDescription");
        }
        bindings.push_back(std::move(b));
      }
      copy["assetBindings"] = std::move(bindings);
    }
    saved.push_back(std::move(copy));
  }
  out["groups"] = std::move(saved);
  if (member(out, "sourceScriptRevisionId").is_null()) out["sourceScriptRevisionId"] = scriptHeadId.is_null() ? Json(nullptr) : scriptHeadId;
  return out;
}

Json studioAssetBinding(const Json& asset, const QString& role, const Json& candidates) {
  // The first adopted candidate supplies the reference artifact. If none is adopted it stays null
  // and the binding is still made.
  Json artifact = nullptr;
  for (const Json& candidate : studioRows(candidates)) {
    if (member(candidate, "status") == "adopted") {
      artifact = member(candidate, "artifactId");
      break;
    }
  }
  const Json& stable = member(asset, "stableKey");
  const QString stableText = stable.is_string() ? jsonToQString(stable) : (stable.is_null() ? QString() : QString::fromStdString(stable.dump()));
  const Json& revision = member(asset, "currentRevision");
  const Json& description = member(member(revision, "definition"), "description");
  Json binding = Json::object();
  // The key joins the asset's stable key and the role, so one asset has a different key for each
  // role: "hero" with role "face" gives "hero-face". A stable key that is not a string is written
  // as its JSON text.
  binding["bindingKey"] = utf8(stableText + QLatin1Char('-') + role);
  binding["assetId"] = utf8(studioId(member(asset, "id")));
  binding["assetRevisionId"] = utf8(studioId(member(revision, "id")));
  binding["assetName"] = utf8(text(member(asset, "name")));
  binding["promptDescription"] = utf8(text(description));
  binding["role"] = utf8(role);
  binding["referenceArtifactId"] = artifact;
  binding["exclusions"] = Json::array();
  binding["metadata"] = Json::object();
  return binding;
}

Json studioAddBinding(const Json& bindings, const Json& binding) {
  Json out = studioRows(bindings);
  for (const Json& existing : out) {
    // Asset and role together identify a binding. The same asset may be added under another role,
    // but a repeated pair returns the list unchanged and the earlier binding stays.
    if (member(existing, "assetId") == member(binding, "assetId") && member(existing, "role") == member(binding, "role")) return out;
  }
  out.push_back(binding);
  return out;
}

}  // namespace vorlix
