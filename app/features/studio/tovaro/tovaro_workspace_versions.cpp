// Moving between production versions of an episode, stepping to the next stage and bringing a
// script file in.
#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "app/features/studio/shared/tovaro/tovaro_service.h"
#include "app/features/studio/shared/tovaro/tovaro_shot_reset.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"

namespace vorlix {

namespace {

// Moves the workspace between episode versions and stages and reads script text into the draft.
// Version changes and script imports run under the guard and test the state object and its scope
// after waiting, before they write. A version change saves an altered copy of the draft and adopts
// the project that comes back. A stage step is immediate and local, and an import touches only the
// draft and its revision.
void dropFocus() {
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
}

}  // namespace

// An id switches to that version and no id creates a new one. Asking for the version already
// current ends before the dialog.
QCoro::Task<void> TovaroWorkspacePageState::changeVersion(std::optional<QString> versionId) {
  if (blocked()) co_return;
  if (versionId && *versionId == tovaroVersionId(draft)) co_return;
  QPointer<TovaroWorkspacePageState> self(this);
  {
    const TovaroStrings texts(strings());
    QString title = versionId ? texts.tovaroText(u"切换制作版本", u"Switch production version")
                              : texts.tovaroText(u"新建重做版本", u"New production version");
    QString body = texts.tovaroText(
        u"保留现有分镜和素材，保存当前修改后切换。未导出的字幕修改将被放弃。此操作不会调用生成模型。",
        u"Keep existing shots and media, save current edits, then switch. Unexported subtitle edits are discarded. "
        u"No generation model is called.");
    const bool yes = co_await confirm(std::move(title), std::move(body));
    if (!self || !yes) co_return;
  }
  if (!validScope()) co_return;
  std::function<QCoro::Task<void>()> action = [self, versionId]() -> QCoro::Task<void> {
    if (!self) co_return;
    TovaroWorkspacePageState* state = self.data();
    // All edits go into a copy, so a failed save leaves the draft on screen as it was.
    Json doc = tovaro::copy(state->draft);
    // The stage and the shot drafts go in before the switch, so that they are kept with the
    // version being left.
    doc["stage"] = state->stage;
    doc = tovaroPersistShotDrafts(doc);
    doc = versionId ? tovaroSwitchVersion(doc, *versionId) : tovaroCreateVersion(doc);
    tovaroCaptureVersion(doc);
    TovaroService* service = &state->service();
    const QString org = state->session.orgId;
    const TovaroProject loaded = state->project;
    // A version change saves as it stands: no checks and no script history, unlike the save action.
    TovaroProject saved = co_await service->save(org, loaded, std::move(doc));
    if (!self || !self->validScope()) co_return;
    state = self.data();
    // From here the saved project is the source for the draft and the stage, not the local copy
    // that was sent.
    state->setProject(saved);
    state->draft = tovaroRestoreShotDrafts(saved.draft());
    state->stage = saved.stage();
    state->perEpisodeReset();
    state->syncSelection();
    emit state->changed();
  };
  co_await guard(std::move(action));
}

void TovaroWorkspacePageState::crossStep(int step) {
  const int next = stage + step;
  if (next < tovaro::kMinStage || next > tovaro::kMaxStage) return;
  dropFocus();
  stage = next;
  // Stages 2 and 3 share one deck of shots, so both reset the same card index.
  const bool shotStage = next == 2 || next == 3;
  const QString deck = shotStage ? QStringLiteral("shots")
                       : next == 0 ? QStringLiteral("script")
                       : next == 1 ? assetDeck
                                   : QStringLiteral("export");
  cardIndices.insert(deck, 0);
  if (shotStage) {
    const Json rows = shots();
    if (!rows.empty()) {
      // If the first shot has no readable id, the earlier selection stays.
      if (const std::optional<qint64> id = tovaro::integerValue(tovaro::field(rows[0], "id"))) selectedShotId = *id;
    }
  }
  emit changed();
}

QCoro::Task<void> TovaroWorkspacePageState::importScript(QWidget* dialogParent) {
  QPointer<TovaroWorkspacePageState> self(this);
  QPointer<QWidget> parent(dialogParent);
  std::function<QCoro::Task<void>()> action = [self, parent]() -> QCoro::Task<void> {
    if (!self) co_return;
    TovaroFilePicker picker = self->scriptPicker;
    const std::optional<QString> text = co_await pickTovaroScript(parent.data(), std::move(picker));
    // No text means nothing was imported, and neither the draft nor the revision changes.
    if (!text || !self || !self->validScope()) co_return;
    self->draft["script"] = jsonString(*text);
    ++self->revision;
    emit self->changed();
  };
  co_await guard(std::move(action));
}

}  // namespace vorlix
