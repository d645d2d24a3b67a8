// Moving between episodes, and the desktop sections that open them.
#include <QPointer>

#include <algorithm>

#include "app/features/studio/shared/tovaro/tovaro_service.h"
#include "app/features/studio/shared/tovaro/tovaro_shot_reset.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"

namespace vorlix {

// Shared gate for moving around: changeEpisode() and selectDesktopSection() return at once while
// it holds, and the page leaves its navigation entries without an action. Jobs that lock editing
// are not part of it; changeEpisode() handles those itself.
bool TovaroWorkspacePageState::navigationBlocked() const {
  return busy || loading || reportsLoading() || scopeChanged;
}

Json TovaroWorkspacePageState::episodes() const { return tovaroEpisodes(tovaroSyncEpisodes(draft)); }

// Number 3 with the title " Dawn " gives "Episode 3 · Dawn". A missing number reads as 1, and a
// title that is blank or not a string leaves the number alone.
QString TovaroWorkspacePageState::episodeLabel(const Json& episode) const {
  const TovaroStrings texts(strings());
  const qint64 number = tovaro::integerValue(tovaro::field(episode, "number")).value_or(1);
  QString label = texts.tovaroText(QStringLiteral("第 %1 集").arg(number), QStringLiteral("Episode %1").arg(number));
  const Json& title = tovaro::field(episode, "title");
  const QString trimmed = title.is_string() ? jsonToQString(title).trimmed() : QString();
  if (!trimmed.isEmpty()) label += QStringLiteral(" · ") + trimmed;
  return label;
}

// Drops everything that belongs to the episode being left. The "[]" baseline goes with the empty
// caption array, because captionDirty() compares encoded text. The raised revision is part of the
// deck's own key, so the new episode does not pass for the old one.
void TovaroWorkspacePageState::perEpisodeReset() {
  cardIndices.clear();
  junctionOverrides.clear();
  exportShotIds.clear();
  exportableShotIds.clear();
  exportId.reset();
  captionSourceId.reset();
  captions = Json::array();
  captionsBaseline = QStringLiteral("[]");
  speechText.clear();
  audioJobId.clear();
  audioMix = false;
  ++revision;
}

// With `add` the number may be empty and 0 is passed on as the target; otherwise it must name an
// episode other than the open one. Read-only sessions may move between episodes but not add one.
QCoro::Task<void> TovaroWorkspacePageState::changeEpisode(std::optional<qint64> number, bool add,
                                                         bool openDesktopEditor, std::optional<int> desktopStage) {
  if (navigationBlocked()) co_return;
  if (add && session.readonly) co_return;
  if (!add && (!number || *number == episodeNumber())) co_return;
  QPointer<TovaroWorkspacePageState> self(this);
  // Caption edits live only in this state and perEpisodeReset() clears them, so the user is asked
  // before anything else happens.
  if (captionDirty()) {
    const TovaroStrings texts(strings());
    QString title = texts.tovaroText(u"切换分集", u"Switch episode");
    QString body = texts.tovaroText(u"切换分集会放弃尚未导出的字幕修改。",
                                    u"Switching episodes discards subtitle edits that have not been exported.");
    const bool yes = co_await confirm(std::move(title), std::move(body));
    if (!self || !yes) co_return;
  }
  // The dialog may have been open for a while, so the scope is tested after it and not only at the
  // start.
  if (!validScope()) co_return;
  const qint64 target = number.value_or(0);
  // A named action: a lambda made inside the co_await expression would lose its captures.
  std::function<QCoro::Task<void>()> action = [self, target, add, openDesktopEditor,
                                                desktopStage]() -> QCoro::Task<void> {
    if (!self) co_return;
    TovaroWorkspacePageState* state = self.data();
    const qint64 episode = state->episodeNumber();
    // A job that locks the open episode does not stop the move, but then neither the current stage
    // is written nor a version captured for it.
    const bool locked = std::any_of(state->jobs.begin(), state->jobs.end(), [&](const TovaroJob& job) {
      return job.episodeNumber == episode && job.blocksEditing();
    });
    // All changes go into a copy. The draft is replaced only after the save has returned, so a
    // save that throws leaves it as it was.
    Json doc = tovaro::copy(state->draft);
    if (!locked) doc["stage"] = state->stage;
    doc = tovaroPersistShotDrafts(doc);
    // Has to run before tovaroChangeEpisode(), while the document still has the episode being left
    // open.
    if (!locked && !state->session.readonly) tovaroCaptureVersion(doc);
    doc = tovaroChangeEpisode(doc, target, add);
    TovaroService* service = &state->service();
    const QString org = state->session.orgId;
    TovaroProject next;
    if (state->session.readonly) {
      // A viewer browses episodes without saving: the envelope is built here.
      Json envelope = Json::object();
      envelope["id"] = jsonString(state->project.id);
      envelope["version"] = state->project.version;
      for (auto it = doc.begin(); it != doc.end(); ++it) envelope[it.key()] = it.value();
      next = TovaroProject::fromJson(envelope);
    } else {
      // The whole draft goes with the change, unsaved edits of the episode left included.
      const TovaroProject loaded = state->project;
      TovaroProject saved = co_await service->save(org, loaded, std::move(doc));
      if (!self) co_return;
      next = std::move(saved);
    }
    // The save suspended this coroutine. Its result is dropped when the state is gone or the scope
    // no longer holds, so one account's project never lands in another's page.
    state = self.data();
    if (!state->validScope()) co_return;
    state->setProject(next);
    // Counterpart of tovaroPersistShotDrafts() above: what was stored for the save is unpacked
    // again for editing.
    state->draft = tovaroRestoreShotDrafts(next.draft());
    state->stage = desktopStage ? std::clamp(*desktopStage, tovaro::kMinStage, tovaro::kMaxStage) : next.stage();
    if (openDesktopEditor) {
      state->desktopSection = TovaroDesktopSection::editor;
      state->tasksOpen = false;
    }
    state->perEpisodeReset();
    state->selectedShotId.reset();
    // First of two signals: the new episode shows at once with the jobs already known, and again
    // after the job list has been fetched and the selection synced to it.
    emit state->changed();
    const QString projectId = next.id;
    std::vector<TovaroJob> loadedJobs = co_await service->jobs(org, projectId);
    if (!self || !self->validScope()) co_return;
    self->jobs = std::move(loadedJobs);
    self->syncSelection();
    emit self->changed();
  };
  co_await guard(std::move(action));
}

void TovaroWorkspacePageState::selectDesktopSection(TovaroDesktopSection section, std::optional<int> stageValue,
                                                    std::optional<int> scriptCard) {
  if (navigationBlocked()) return;
  desktopSection = section;
  tasksOpen = false;
  if (stageValue) stage = *stageValue;
  if (scriptCard) cardIndices.insert(QStringLiteral("script"), *scriptCard);
  // The deck name decides which assets the cast stage lists and which remembered card it opens, so
  // it has to follow the section chosen here.
  if (section == TovaroDesktopSection::characters) assetDeck = QStringLiteral("characters");
  if (section == TovaroDesktopSection::scenes) assetDeck = QStringLiteral("scenes");
  if (section == TovaroDesktopSection::creatures) assetDeck = QStringLiteral("creatures");
  emit changed();
}

QCoro::Task<void> TovaroWorkspacePageState::openDesktopEpisode(qint64 number, std::optional<int> stageValue) {
  // changeEpisode() ignores the episode that is already open, so this case only switches to the
  // editor. Asking for stage 0 also goes back to card 0, the script; any other stage keeps its
  // remembered card.
  if (number == episodeNumber()) {
    selectDesktopSection(TovaroDesktopSection::editor, stageValue,
                         stageValue && *stageValue == 0 ? std::optional<int>(0) : std::nullopt);
    co_return;
  }
  co_await changeEpisode(number, false, true, stageValue);
}

}  // namespace vorlix
