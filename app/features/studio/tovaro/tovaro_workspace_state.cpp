// The workspace's life: account scope, locks, the guard, refresh and poll, the selection sync,
// creation settings, saving and leaving.
#include <QPointer>

#include <algorithm>

#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/errors.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/features/studio/shared/tovaro/tovaro_authoring.h"
#include "app/features/studio/shared/tovaro/tovaro_service.h"
#include "app/features/studio/shared/tovaro/tovaro_shot_reset.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "app/features/studio/tovaro/tovaro_content_reporting.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"
#include "app/platform/system/app_lifecycle.h"

namespace vorlix {

namespace {

// Keeps an open project's draft in step with the service and decides when it may be edited.
// `refresh` loads the jobs, plus the project and session when needed, merges them into the state
// and lets `syncSelection` work out what can be exported. `schedulePoll` then arms a timer that
// leads back to `refresh` while a job still needs polling. Actions run through `guard`, whose
// `busy` flag holds off refreshes and other actions. After a wait, results are applied only if the
// object still lives and `validScope` holds; `authChanged` shuts the state down once the scope is
// lost.
const QString kTag = QStringLiteral("[tovaro:workspace]");
constexpr char kDescriptionLimitCode[] = "Character description exceeds the text limit";

std::optional<QString> textOrNull(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return jsonToQString(value);
}

QString trimmedText(const Json& value) { return value.is_string() ? jsonToQString(value).trimmed() : QString(); }

// Gives the id as it appears in keys such as `video:12`. The integer 12 and the string "12" give
// the same text, and any other type falls back to its JSON text.
QString shotIdText(const Json& shot) {
  const Json& id = tovaro::field(shot, "id");
  if (id.is_number_integer()) return QString::number(id.get<qint64>());
  return id.is_string() ? jsonToQString(id) : encodeJson(id);
}

bool alreadySucceeded(const std::vector<TovaroJob>& previous, const QString& id) {
  return std::any_of(previous.begin(), previous.end(),
                     [&](const TovaroJob& job) { return job.id == id && job.succeeded(); });
}

// A success counts as new only against the list of the load before: a job that was running or
// absent there and has succeeded now. On the first load that list is empty, so each succeeded job
// is new.
bool newlySucceeded(const TovaroJob& job, const std::vector<TovaroJob>& previous) {
  return job.succeeded() && !alreadySucceeded(previous, job.id);
}

}  // namespace

// The service and the auth controller are kept as plain pointers and must outlive this object. The
// lifecycle, the reports and the context widget are held through QPointer and may be destroyed
// earlier.
TovaroWorkspacePageState::TovaroWorkspacePageState(TovaroProject projectEnvelope, TovaroSession studioSession,
                                                   TovaroService& service, AuthSessionController& auth,
                                                   TovaroWorkspaceEnvironment environment, QObject* parent)
    : QObject(parent),
      service_(&service),
      auth_(&auth),
      lifecycle_(environment.lifecycle),
      reports_(environment.reports),
      context_(environment.context),
      dialogs_(environment.dialogs) {
  // Single shot, so a further poll starts only after `schedulePoll` arms it again, and slow loads
  // cannot pile up.
  pollTimer_.setSingleShot(true);
  pollTimer_.setInterval(environment.pollIntervalMs);
  connect(&pollTimer_, &QTimer::timeout, this, [this] { launch(refresh(), kTag); });
  // Opening, in its fixed order.
  userId = auth.userId();
  // The project comes first because the draft and the stage are taken from it. The settings are
  // then read from the draft, and `setModels` checks them against the session's models, so both
  // must be in place before it runs.
  setProject(std::move(projectEnvelope));
  draft = tovaroRestoreShotDrafts(project.draft());
  stage = project.stage();
  desktopSection = TovaroDesktopSection::episodes;
  session = std::move(studioSession);
  restoreCreationSettings();
  setModels();
  connect(auth_, &AuthSessionController::changed, this, &TovaroWorkspacePageState::authChanged);
  if (lifecycle_) {
    connect(lifecycle_, &AppLifecycle::stateChanged, this, &TovaroWorkspacePageState::lifecycleChanged);
  }
  if (reports_) {
    // A change of the hidden set (or the end of its load) re-derives what may be exported.
    connect(reports_, &ReportedContentController::changed, this, [this] {
      syncSelection();
      emit changed();
    });
  }
  launch(refresh(true), kTag);
}

TovaroWorkspacePageState::~TovaroWorkspacePageState() { pollTimer_.stop(); }

const AppStrings& TovaroWorkspacePageState::strings() const { return vorlix::strings(context_.data()); }

// ---- derived values ----

qint64 TovaroWorkspacePageState::episodeNumber() const {
  // A draft that gives no integer here counts as episode 1.
  return tovaro::integerValue(tovaro::field(draft, "episodeNumber")).value_or(1);
}

Json TovaroWorkspacePageState::shots() const { return tovaroRows(tovaro::field(draft, "shots")); }

// Both the episode and its version must match, so after a version switch the jobs of the other
// version no longer reach `shotJob`.
std::vector<TovaroJob> TovaroWorkspacePageState::episodeJobs() const {
  const qint64 episode = episodeNumber();
  const QString version = tovaroVersionId(draft);
  std::vector<TovaroJob> out;
  for (const TovaroJob& job : jobs) {
    if (job.episodeNumber == episode && job.episodeVersionId == version) out.push_back(job);
  }
  return out;
}

bool tovaroDocumentDirty(const Json& draft, const Json& savedDocument) {
  return tovaroDocumentDirtyAgainst(draft, tovaroSavedDocumentText(savedDocument));
}

QString tovaroSavedDocumentText(const Json& savedDocument) { return encodeJson(tovaroSyncEpisodes(savedDocument)); }

// The draft passes through `tovaroPersistShotDrafts` first, as it does in `save`, so the
// comparison uses the form that would be sent. The member `stage` takes no part in it.
bool tovaroDocumentDirtyAgainst(const Json& draft, const QString& savedText) {
  return encodeJson(tovaroPersistShotDrafts(draft)) != savedText;
}

void TovaroWorkspacePageState::setProject(TovaroProject envelope) {
  project = std::move(envelope);
  savedText_ = tovaroSavedDocumentText(project.document);
}

bool TovaroWorkspacePageState::documentDirty() const { return tovaroDocumentDirtyAgainst(draft, savedText_); }

bool TovaroWorkspacePageState::dirty() const { return documentDirty() || captionDirty(); }

bool TovaroWorkspacePageState::reportsLoading() const { return reports_ && !reports_->remoteLoaded(); }

bool TovaroWorkspacePageState::isReported(const ContentReportTarget& target) const {
  // The order matters: without a controller nothing is reported, but with one whose list is still
  // loading each target counts as reported, so content that may turn out to be hidden is not
  // offered early.
  if (!reports_) return false;
  if (!reports_->remoteLoaded()) return true;
  return reports_->isKnownHidden(target.visibilityKeys());
}

// ---- scope and locks ----

bool TovaroWorkspacePageState::validScope() const {
  // Nothing here sets `scopeChanged` back, so returning to the first account does not revive the
  // state.
  if (scopeChanged) return false;
  if (auth_->userId() != userId) return false;
  // The personal organisation stands in when none is current. With no current organisation and the
  // personal id `p1`, a session opened for `p1` is valid; with neither id the scope is invalid.
  std::optional<QString> org = auth_->currentOrgId();
  if (!org) org = auth_->personalOrgId();
  return org && *org == session.orgId;
}

bool TovaroWorkspacePageState::blocked() const {
  if (reporting || busy || loading || reportsLoading() || session.readonly || scopeChanged) return true;
  // Blocking jobs of this episode count whatever version they belong to; those of other episodes
  // are left to `sharedBlocked`.
  const qint64 episode = episodeNumber();
  return std::any_of(jobs.begin(), jobs.end(),
                     [&](const TovaroJob& job) { return job.episodeNumber == episode && job.blocksEditing(); });
}

bool TovaroWorkspacePageState::sharedBlocked() const {
  // Adds the blocking jobs of the other episodes: with episode 1 open, such a job in episode 2
  // closes the shared content but not the episode's own.
  return blocked() || std::any_of(jobs.begin(), jobs.end(), [](const TovaroJob& job) { return job.blocksEditing(); });
}

bool TovaroWorkspacePageState::editBlocked(bool shared) const {
  if (reporting || (busy && !editsOpen) || reportsLoading() || session.readonly || scopeChanged) return true;
  const qint64 episode = episodeNumber();
  return std::any_of(jobs.begin(), jobs.end(), [&](const TovaroJob& job) {
    return (shared || job.episodeNumber == episode) && job.blocksEditing();
  });
}

bool TovaroWorkspacePageState::canAuthor() const { return validScope() && !sharedBlocked(); }

// Runs on each change of the auth controller and acts when the account or organisation no longer
// matches the session. The jobs, posters, captions and export choice are dropped before
// `changed()` goes out, so listeners do not draw them for the next account.
void TovaroWorkspacePageState::authChanged() {
  if (validScope()) return;
  pollTimer_.stop();
  scopeChanged = true;
  posters.clear();
  jobs.clear();
  captions = Json::array();
  exportShotIds.clear();
  error = nullptr;
  emit changed();
}

void TovaroWorkspacePageState::lifecycleChanged(Qt::ApplicationState state) {
  resumed = state == Qt::ApplicationActive;
  // Polling rests in the background. On return the state loads at once instead of waiting out the
  // interval, and the end of that load arms the poll again if a job needs it.
  pollTimer_.stop();
  if (resumed && validScope()) launch(refresh(), kTag);
}

// ---- guard ----

void TovaroWorkspacePageState::showError(std::exception_ptr failure) {
  TovaroStrings texts(strings());
  QString message;
  try {
    std::rethrow_exception(failure);
  } catch (const FormatException& e) {
    // Composed descriptions can pass the limit while each field keeps its own, so the user
    // needs to hear which limit it was, not a connection hint.
    message = e.message() == QLatin1String(kDescriptionLimitCode)
                  ? texts.tovaroText(u"角色和场景描述最多 2000 字。",
                                     u"Character and scene descriptions may contain up to 2,000 characters.")
                  : texts.tovaroError(failure);
  } catch (...) {
    message = texts.tovaroError(failure);
  }
  if (context_) AppToast::show(context_, message, AppToastTone::error);
  emit toastShown(message);
}

// A call made while another action runs, or after the scope is lost, returns without running
// `action` and without an error, so callers cannot take its return as proof that the work was
// done.
QCoro::Task<void> TovaroWorkspacePageState::guard(std::function<QCoro::Task<void>()> action, bool keepEditsOpen) {
  if (busy || !validScope()) co_return;
  pollTimer_.stop();
  busy = true;
  editsOpen = keepEditsOpen;
  error = nullptr;
  emit changed();
  QPointer<TovaroWorkspacePageState> self(this);
  // The failure waits in a local because the object may have been destroyed while the action ran;
  // `self` has to be tested before any member is touched.
  std::exception_ptr failure;
  try {
    co_await action();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure && validScope()) {
    error = failure;
    emit changed();
    showError(failure);
  }
  // The poll was stopped at the start, so it is armed again here after success and failure alike.
  if (validScope()) {
    busy = false;
    editsOpen = false;
    emit changed();
    schedulePoll();
  }
}

// ---- refresh and poll ----

QCoro::Task<void> TovaroWorkspacePageState::refresh(bool initial, bool discard) {
  // A refresh that is turned away is not queued. If an action was the reason, the end of `guard`
  // arms the poll again when a job still needs it.
  if (loading || busy || reporting || !validScope()) co_return;
  loading = true;
  emit changed();
  QPointer<TovaroWorkspacePageState> self(this);
  // Copied before the first wait, since the object may be gone when the coroutine resumes.
  TovaroService* service = service_;
  const QString org = session.orgId;
  const QString projectId = project.id;
  std::vector<TovaroJob> loaded;
  std::optional<TovaroProject> loadedProject;
  std::optional<TovaroSession> loadedSession;
  std::exception_ptr failure;
  try {
    loaded = co_await service->jobs(org, projectId);
    if (!self) co_return;
    // The job list is loaded each time, the project and session only on opening, on discarding or
    // when a job has newly succeeded. A poll that finds the same jobs still running therefore
    // costs one request.
    const bool reload =
        initial || discard ||
        std::any_of(loaded.begin(), loaded.end(), [&](const TovaroJob& job) { return newlySucceeded(job, self->jobs); });
    if (reload) {
      TovaroProject p = co_await service->project(org, projectId);
      if (!self) co_return;
      // Results stay in locals until the last request is done. If the session request fails,
      // `jobs` is unchanged too, so a job that has just succeeded still counts as new on the next
      // load.
      loadedProject = std::move(p);
      TovaroSession s = co_await service->session(org);
      if (!self) co_return;
      loadedSession = std::move(s);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    if (validScope()) error = failure;
  } else if (validScope()) {
    const std::vector<TovaroJob> previous = jobs;
    // A background load does not overwrite unsaved edits. `project` is then left as it was too, so
    // the draft is still compared with the document it started from.
    if (loadedProject && (!documentDirty() || discard || initial)) {
      setProject(*loadedProject);
      draft = tovaroRestoreShotDrafts(project.draft());
      // Other reloads keep the models and resolution the user has picked on the page.
      if (initial || discard) restoreCreationSettings();
      ++revision;
      const qint64 episode = episodeNumber();
      // The stage follows the saved project only when a story job of this episode has just
      // succeeded; other reloads leave the user on the stage they are on.
      const bool storyDone = std::any_of(loaded.begin(), loaded.end(), [&](const TovaroJob& job) {
        return job.kind == u"story" && job.episodeNumber == episode && newlySucceeded(job, previous);
      });
      if (storyDone) stage = project.stage();
    }
    if (loadedSession) {
      session = *loadedSession;
      setModels();
    }
    const qint64 episode = episodeNumber();
    // Picks the first export in the list that has just succeeded for this episode, passing over
    // intermediate ones. As it must be new, a later poll does not select it again over the user's
    // own choice. One that belongs to a workflow also moves the page to stage 4.
    const TovaroJob* finished = first(loaded, [&](const TovaroJob& job) {
      return job.kind == u"export" && tovaro::field(job.result, "intermediate") != Json(true) &&
             job.episodeNumber == episode && newlySucceeded(job, previous);
    });
    // Subtitles are taken over only when they were made from the selected export, and only on the
    // load that first shows them as succeeded.
    const TovaroJob* subtitles = first(loaded, [&](const TovaroJob& job) {
      return job.kind == u"subtitles" && job.succeeded() && exportId && job.sourceJobId == exportId &&
             !alreadySucceeded(previous, job.id);
    });
    // `finished` and `subtitles` point into `loaded`, so the jobs are copied before that vector is
    // moved away.
    const std::optional<TovaroJob> exportJob = finished ? std::optional<TovaroJob>(*finished) : std::nullopt;
    const std::optional<TovaroJob> subtitlesJob = subtitles ? std::optional<TovaroJob>(*subtitles) : std::nullopt;
    jobs = std::move(loaded);
    if (exportJob) {
      selectExport(*exportJob);
      if (exportJob->workflowId) stage = 4;
    }
    if (subtitlesJob) {
      captions = tovaroRows(tovaro::field(subtitlesJob->result, "captions"));
      // Captions and baseline are set together, so the new captions start out equal to the text
      // they are compared with.
      captionsBaseline = encodeJson(captions);
      captionSourceId = subtitlesJob->sourceJobId;
      ++revision;
    }
    // `syncSelection` keeps an export that is still listed without selecting it anew, so a discard
    // has to do that itself.
    if (discard) {
      if (const std::optional<TovaroJob> current = currentExportJob()) selectExport(*current);
    }
    syncSelection();
    error = nullptr;
  }
  // Cleared after a failure too; if it stayed set, each later refresh would be turned away.
  loading = false;
  if (validScope()) {
    emit changed();
    schedulePoll();
  }
}

bool TovaroWorkspacePageState::firePoll() {
  if (!pollTimer_.isActive()) return false;
  // Stopped first, so the timer does not go off a second time for the same poll.
  pollTimer_.stop();
  launch(refresh(), kTag);
  return true;
}

void TovaroWorkspacePageState::schedulePoll() {
  pollTimer_.stop();
  if (!resumed || !validScope()) return;
  // One polling job in any episode is enough. With none the timer stays off until another refresh
  // or action leads back here.
  if (std::any_of(jobs.begin(), jobs.end(), [](const TovaroJob& job) { return job.polling(); })) pollTimer_.start();
}

// ---- selection ----

void TovaroWorkspacePageState::syncSelection() {
  // While the list loads, `isReported` is true for each target, so going on would empty the export
  // selection. The controller's `changed` signal calls this again.
  if (reportsLoading()) return;
  const std::vector<TovaroJob> tracks = audioTracks();
  // A speech track that is no longer offered takes its mix flag with it.
  if (std::none_of(tracks.begin(), tracks.end(), [&](const TovaroJob& job) { return job.id == audioJobId; })) {
    audioJobId.clear();
    audioMix = false;
  }
  // A shot is usable for export when it has an integer id and a fitting, succeeded video that is
  // neither reset nor reported.
  QList<qint64> usable;
  for (const Json& shot : shots()) {
    const std::optional<qint64> id = tovaro::integerValue(tovaro::field(shot, "id"));
    if (!id) continue;
    const std::optional<TovaroJob> video = shotJob(shot, QStringLiteral("video"));
    if (video && !tovaroResetHidesJob(draft, *video) && !isReported(reportTarget(*video))) usable << *id;
  }
  // `exportableShotIds` still holds the list of the last sync here and is replaced only after the
  // call, so the helper gets the old and the new list side by side.
  const QList<qint64> selection = reconcileTovaroSelection(exportShotIds, exportableShotIds, usable);
  exportShotIds = QSet<qint64>(selection.begin(), selection.end());
  exportableShotIds = usable;
  const std::vector<TovaroJob> all = exports();
  const Json selections = tovaroMediaSelections(draft);
  // The choice stored in the draft wins if that job is still listed; otherwise the first export
  // stands in.
  const std::optional<QString> chosen = textOrNull(tovaro::field(selections, "export:composite"));
  const TovaroJob* preferred = chosen ? first(all, [&](const TovaroJob& job) { return job.id == *chosen; }) : nullptr;
  if (!preferred && !all.empty()) preferred = &all.front();
  // A listed export that is already selected stays, even if another is preferred, so a poll does
  // not replace captions being edited. The preferred one matters only when nothing is selected or
  // the selection has gone.
  if (exportId && first(all, [&](const TovaroJob& job) { return job.id == *exportId; })) return;
  if (!preferred) {
    exportId.reset();
    captionSourceId.reset();
    captions = Json::array();
    captionsBaseline = QStringLiteral("[]");
  } else {
    selectExport(*preferred);
  }
}

// Returns the first job in list order that has succeeded and still matches the shot, the draft and
// its references. A stored choice narrows the search to that one id without a fallback: if
// `video:12` names `j5` and `j5` no longer fits, the result is none even when `j6` would.
std::optional<TovaroJob> TovaroWorkspacePageState::shotJob(const Json& shot, const QString& kind) const {
  std::vector<TovaroJob> candidates = episodeJobs();
  const Json selections = tovaroMediaSelections(draft);
  const std::string key = (kind + u':' + shotIdText(shot)).toStdString();
  if (selections.is_object() && selections.contains(key)) {
    const QString chosen = jsonToQString(selections[key]);
    std::erase_if(candidates, [&](const TovaroJob& job) { return job.id != chosen; });
  }
  for (const TovaroJob& job : candidates) {
    if (job.kind == kind && !tovaroResetHidesJob(draft, job) && job.matchesShot(shot) && job.succeeded() &&
        job.matchesContext(draft) && job.matchesReferences(jobs, draft)) {
      return job;
    }
  }
  return std::nullopt;
}

bool TovaroWorkspacePageState::isHidden(const TovaroJob& job) const {
  return tovaroResetHidesJob(draft, job) || isReported(reportTarget(job));
}

ContentReportTarget TovaroWorkspacePageState::reportTarget(const TovaroJob& job) const {
  return tovaroReportTarget(session.orgId, project.id, job);
}

ContentReportTarget TovaroWorkspacePageState::textTarget(const QString& kind, const Json& value,
                                                         const std::optional<QString>& sourceJobId) const {
  return tovaroTextReportTarget(session.orgId, project.id, kind, value, project.version, sourceJobId);
}

bool TovaroWorkspacePageState::textHidden(const QString& kind, const Json& value,
                                          const std::optional<QString>& sourceJobId) const {
  return isReported(textTarget(kind, value, sourceJobId));
}

// ---- models and creation settings ----

void TovaroWorkspacePageState::setModels() {
  const auto pick = [&](const QString& kind, std::optional<QString>& choice) {
    // A choice the session still offers by name is kept; otherwise the first model is taken, or
    // none from an empty list.
    const QList<TovaroModel> models = session.models.value(kind);
    if (choice && std::any_of(models.begin(), models.end(), [&](const TovaroModel& m) { return m.name == *choice; })) {
      return;
    }
    choice = models.isEmpty() ? std::nullopt : std::optional<QString>(models.front().name);
  };
  pick(QStringLiteral("chat"), chatModel);
  pick(QStringLiteral("image"), imageModel);
  pick(QStringLiteral("video"), videoModel);
  const QList<TovaroModel> audio = session.models.value(QStringLiteral("audio"));
  // A replacement speech model is sought first among those that need no voice. If A needs one and
  // B, listed after it, does not, B is taken; if both need one, A is.
  if (!audioModel ||
      std::none_of(audio.begin(), audio.end(), [&](const TovaroModel& m) { return m.name == *audioModel; })) {
    const auto voiceless =
        std::find_if(audio.begin(), audio.end(), [](const TovaroModel& m) { return !m.requiresVoice; });
    if (voiceless != audio.end()) {
      audioModel = voiceless->name;
    } else {
      audioModel = audio.isEmpty() ? std::nullopt : std::optional<QString>(audio.front().name);
    }
  }
  // This default applies only when no video model matches the chosen name. With `1080p` set and a
  // model that lists `720p` and `480p`, the resolution becomes `720p`; a model with an empty list
  // leaves it unchanged.
  QStringList resolutions{QStringLiteral("720p")};
  for (const TovaroModel& model : session.models.value(QStringLiteral("video"))) {
    if (videoModel && model.name == *videoModel) {
      resolutions = model.videoResolutions;
      break;
    }
  }
  if (!resolutions.contains(resolution) && !resolutions.isEmpty()) resolution = resolutions.front();
}

// A missing or non-text model setting becomes no choice. `setModels` has to follow, as it does
// after both calls here, to fill the gap and replace names the session no longer offers.
void TovaroWorkspacePageState::restoreCreationSettings() {
  const Json settings = tovaroMap(tovaro::field(draft, "settings"));
  chatModel = textOrNull(tovaro::field(settings, "chatModel"));
  imageModel = textOrNull(tovaro::field(settings, "imageModel"));
  videoModel = textOrNull(tovaro::field(settings, "videoModel"));
  audioModel = textOrNull(tovaro::field(settings, "audioModel"));
  resolution = textOrNull(tovaro::field(settings, "resolution")).value_or(QStringLiteral("720p"));
  audioVoice = textOrNull(tovaro::field(settings, "audioVoice")).value_or(QString());
}

void TovaroWorkspacePageState::storeCreationSettings() {
  // Starts from the stored settings, so keys that are not set below are carried over.
  Json settings = tovaroMap(tovaro::field(draft, "settings"));
  // No choice is stored as an empty text. It is restored as a present but empty name, which
  // `setModels` replaces because no listed model goes by it.
  const auto name = [](const std::optional<QString>& value) { return jsonString(value.value_or(QString())); };
  settings["chatModel"] = name(chatModel);
  settings["imageModel"] = name(imageModel);
  settings["videoModel"] = name(videoModel);
  settings["audioModel"] = name(audioModel);
  settings["resolution"] = jsonString(resolution);
  settings["audioVoice"] = jsonString(audioVoice);
  draft["settings"] = std::move(settings);
}

// ---- saving ----

bool TovaroWorkspacePageState::validDraft() const {
  if (trimmedText(tovaro::field(draft, "title")).isEmpty()) return false;
  // An empty script is accepted as long as the draft has at least one episode row.
  if (trimmedText(tovaro::field(draft, "script")).isEmpty() && tovaroRows(tovaro::field(draft, "episodes")).empty()) {
    return false;
  }
  const Json resets = tovaroShotResets(draft);
  for (const Json& shot : shots()) {
    if (tovaroShotComplete(shot)) continue;
    // An incomplete shot passes only when its reset record holds a `draft`: shot 12 needs an
    // object under the key "12" with that entry.
    const Json& record = tovaro::field(resets, shotIdText(shot).toStdString());
    if (!record.is_object() || !record.contains("draft")) return false;
  }
  for (const char* key : {"characters", "scenes"}) {
    for (const Json& row : tovaroRows(tovaro::field(draft, key))) {
      if (trimmedText(tovaro::field(row, "name")).isEmpty() ||
          trimmedText(tovaro::field(row, "description")).isEmpty()) {
        return false;
      }
    }
  }
  return true;
}

// Failed checks are thrown, not shown, so it belongs inside `guard`, which turns them into `error`
// and a toast. The length check runs before `validDraft` so that a description that is too long
// gets its own message.
QCoro::Task<void> TovaroWorkspacePageState::save() {
  if (!documentDirty() || !validScope()) co_return;
  for (const char* key : {"characters", "scenes"}) {
    for (const Json& row : tovaroRows(tovaro::field(draft, key))) {
      const Json& description = tovaro::field(row, "description");
      // `size()` counts UTF-16 units, so a character outside the basic plane counts as two.
      if (description.is_string() && jsonToQString(description).size() > tovaro::kDescriptionLimit) {
        throw FormatException(QString::fromLatin1(kDescriptionLimitCode));
      }
    }
  }
  if (!validDraft()) throw FormatException(QStringLiteral("required_fields"));
  // The stage, remembered scripts and captured version go into a copy, so a failed save leaves the
  // draft as the user had it.
  Json doc = tovaro::copy(draft);
  doc["stage"] = stage;
  doc = tovaroPersistShotDrafts(doc);
  // Episodes are matched by number, and where the script differs the saved episode is handed to
  // `tovaroRememberScript` before the new text replaces it. With 1 and 2 saved and 2 and 3 in the
  // draft, only 2 is compared.
  const Json savedEpisodes = tovaroEpisodes(tovaroSyncEpisodes(project.document));
  const Json newEpisodes = tovaroEpisodes(tovaroSyncEpisodes(doc));
  for (const Json& episode : tovaroRows(savedEpisodes)) {
    const Json& number = tovaro::field(episode, "number");
    for (const Json& next : tovaroRows(newEpisodes)) {
      if (tovaro::plainEquals(tovaro::field(next, "number"), number) &&
          tovaro::field(next, "script") != tovaro::field(episode, "script")) {
        tovaroRememberScript(doc, episode);
        break;
      }
    }
  }
  tovaroCaptureVersion(doc);
  QPointer<TovaroWorkspacePageState> self(this);
  TovaroService* service = service_;
  const QString org = session.orgId;
  const TovaroProject loaded = project;
  // The draft as it was at sending; without it, edits made during the wait could not be told from
  // values the service returned.
  const Json sent = tovaro::copy(draft);
  TovaroProject saved = co_await service->save(org, loaded, std::move(doc));
  if (!self || !validScope()) co_return;
  setProject(std::move(saved));
  Json fresh = tovaroRestoreShotDrafts(project.draft());
  // What the person changed while the save was out stays in the draft (and leaves it unsaved):
  // a key whose value differs from the one sent keeps its value of now.
  if (draft.is_object() && fresh.is_object()) {
    for (auto it = draft.begin(); it != draft.end(); ++it) {
      // The comparison is by whole top-level key: if one shot was edited during the save, the
      // complete `shots` value of now is kept, not just that shot.
      const auto before = sent.find(it.key());
      if (before == sent.end() || *before != it.value()) fresh[it.key()] = it.value();
    }
  }
  draft = std::move(fresh);
  emit changed();
}

// ---- questions and leaving ----

QCoro::Task<bool> TovaroWorkspacePageState::confirm(QString title, QString body, QString confirmLabel) {
  TovaroStrings texts(strings());
  if (confirmLabel.isEmpty()) confirmLabel = texts.tovaroText(u"确认", u"Confirm");
  if (confirmer_) {
    // The local copy keeps the function object alive through the wait, even if `confirmer_` is
    // replaced or the state destroyed.
    Confirmer confirmer = confirmer_;
    const bool answer = co_await confirmer(std::move(title), std::move(body), std::move(confirmLabel));
    co_return answer;
  }
  // With nowhere to ask, the answer is no, so callers do not go ahead unasked.
  if (!context_) co_return false;
  const bool answer = co_await tovaroConfirm(context_, std::move(title), std::move(body), std::move(confirmLabel));
  co_return answer;
}

QCoro::Task<void> TovaroWorkspacePageState::leave() {
  if (busy) co_return;
  QPointer<TovaroWorkspacePageState> self(this);
  // After a scope change `save` refuses to run, so there is nothing to gain from asking about
  // unsaved work.
  if (dirty() && !scopeChanged) {
    TovaroStrings texts(strings());
    QString title = texts.tovaroText(u"放弃未保存的修改？", u"Discard unsaved changes?");
    QString body = texts.tovaroText(u"已提交的生成任务会继续执行。", u"Submitted generation tasks continue running.");
    const bool yes = co_await confirm(std::move(title), std::move(body));
    if (!self || !yes) co_return;
  }
  // Set before both signals, so listeners already see it when they are told to pop the route.
  leaving = true;
  emit changed();
  emit leaveRequested();
}

QCoro::Task<void> TovaroWorkspacePageState::manualRefresh() {
  if (busy || loading) co_return;
  QPointer<TovaroWorkspacePageState> self(this);
  if (dirty()) {
    TovaroStrings texts(strings());
    QString title = texts.tovaroText(u"刷新工作室", u"Refresh Studio");
    QString body = texts.tovaroText(u"刷新会放弃未保存的修改。", u"Refreshing discards unsaved changes.");
    const bool yes = co_await confirm(std::move(title), std::move(body));
    if (!self || !yes) co_return;
  }
  // `refresh` tests `busy` and `loading` again, so if an action or a poll began while the question
  // was open, this returns without discarding anything.
  co_await refresh(false, true);
}

}  // namespace vorlix
