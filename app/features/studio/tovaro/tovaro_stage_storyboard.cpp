/*
 * Derives what a shot can show and do from the episode's jobs and the draft, changes the draft's
 * shot list, and builds the shot card and the generation settings from the result. The draft
 * inside the page state is the shared source: widgets read it when they are built, and their
 * handlers write back through the edit functions. Structural changes end in notify(), while typed
 * text is stored without it. Handlers and coroutines hold the state by QPointer and look a shot up
 * again by id after a wait, because the page, the draft or the shot order may have changed
 * meanwhile.
 */
#include "app/features/studio/tovaro/tovaro_stage_storyboard.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/async/launch.h"
#include "app/core/reports/content_report_button.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"
#include "app/core/widgets/flow_layout.h"
#include "app/features/studio/shared/tovaro/tovaro_shot_groups.h"
#include "app/features/studio/shared/tovaro/tovaro_shot_reset.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "app/features/studio/tovaro/tovaro_content_reporting.h"
#include "app/features/studio/tovaro/tovaro_media_page.h"
#include "app/features/studio/tovaro/tovaro_stage_fields.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"
#include "app/platform/app_modal.h"
#include "app/platform/navigator.h"

namespace vorlix {

namespace {

const QString kTag = QStringLiteral("[tovaro]");
constexpr char32_t kImageGlyph = 0xE0F6;   // image
constexpr char32_t kVideoGlyph = 0xE0D0;   // video
constexpr char32_t kPlusGlyph = 0xE13D;    // plus
constexpr char32_t kLayersGlyph = 0xE0FF;  // layers
constexpr char32_t kUpGlyph = 0xE04A;      // arrow-up
constexpr char32_t kDownGlyph = 0xE042;    // arrow-down
constexpr char32_t kTrashGlyph = 0xE18E;   // trash-2
constexpr char32_t kSettingsGlyph = 0xE154;  // settings
constexpr char32_t kCloseGlyph = 0xE1B2;   // x

QString hiddenResponse(const TovaroStrings& texts) {
  return texts.tovaroText(u"此回答已被屏蔽，感谢您的反馈，我们将进行审核。",
                          u"This response has been hidden. Thank you for your report; it will be reviewed.");
}

// Gives no value when the row has no integer id, so callers must decide what such a row means:
// lists skip it, while object names fall back to 0.
std::optional<qint64> shotId(const Json& shot) { return tovaro::integerValue(tovaro::field(shot, "id")); }

// Anything that is not a JSON string reads as empty, so a number or a missing value in the draft
// shows as a blank field instead of failing the conversion.
QString text(const Json& shot, const char* key) {
  const Json& value = tovaro::field(shot, key);
  return value.is_string() ? jsonToQString(value) : QString();
}

// The draft's shot list, made a list of rows when it was something else.
Json& shotList(TovaroWorkspacePageState& state) {
  // Both repairs write to the draft itself, so even a lookup through this function can change its
  // shape. The returned reference points into state.draft and must not be used after the draft is
  // replaced.
  if (!state.draft.is_object()) state.draft = Json::object();
  Json& shots = state.draft["shots"];
  if (!shots.is_array()) shots = Json::array();
  return shots;
}

// Finds the row that can be edited in place, as opposed to the copies the widgets work from. The
// pointer is valid only until the shot list grows, shrinks or is replaced, so fetch it again for
// each edit. Null means the shot is no longer in the draft.
Json* draftShot(TovaroWorkspacePageState& state, qint64 id) {
  for (Json& row : shotList(state)) {
    if (row.is_object() && shotId(row) == id) return &row;
  }
  return nullptr;
}

// A shot counts as cleared when the draft's resets have an entry under its id written as a decimal
// string, for example "7" for shot 7. A shot without an id never does.
bool isCleared(const TovaroWorkspacePageState& state, const Json& shot) {
  const std::optional<qint64> id = shotId(shot);
  const Json resets = tovaroShotResets(state.draft);
  return id && resets.is_object() && resets.contains(QString::number(*id).toStdString());
}

QLabel* smallText(const QString& value, QWidget* parent) {
  auto* label = new QLabel(value, parent);
  label->setFont(themeOf(parent).text.bodySmall.font(label->font()));
  label->setWordWrap(true);
  return label;
}

// The arguments are taken by value so that they live in the coroutine's frame across the wait. A
// context that is already gone answers false, which the caller treats as "not sent", so nothing is
// cleared.
QCoro::Task<bool> reportThrough(QPointer<QWidget> context, ContentReportTarget target, QString description) {
  if (!context) co_return false;
  const bool sent = co_await reportAppContent(context.data(), std::move(target), std::move(description));
  co_return sent;
}

QString statusText(const TovaroWorkspacePageState& state, const Json& shot, const QString& kind) {
  const TovaroStrings texts(state.strings());
  return (kind == u"image" ? texts.tovaroText(u"参考图", u"Image") : texts.tovaroText(u"视频", u"Video")) +
         QStringLiteral(" · ") + tovaroShotStatusLabel(state, shot, kind);
}

// The text label's fixed object name is a contract with tovaroShotCard, which finds it by that
// name to keep its text current. Renaming it here means renaming it there.
QWidget* statusRow(const TovaroWorkspacePageState& state, const Json& shot, const QString& kind, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("tovaro-shot-status-") + kind + u'-' + QString::number(shotId(shot).value_or(0)));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(labels::glyphLabel(kind == u"image" ? kImageGlyph : kVideoGlyph,
                                       labels::mutedTextColor(themeOf(parent).colors), 16));
  auto* label = smallText(statusText(state, shot, kind), row);
  label->setObjectName(QStringLiteral("tovaro-shot-status-text"));
  layout->addWidget(label, 1);
  return row;
}

QWidget* takePicker(TovaroWorkspacePageState& state, const Json& shot, const QString& kind, QWidget* parent) {
  const std::vector<TovaroJob> candidates = tovaroTakeCandidates(state, shot, kind);
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  // With fewer than two candidates there is nothing to choose. The empty box is still returned, so
  // the card can add the result to its layout without a null check.
  if (candidates.size() < 2) return box;
  const TovaroStrings texts(state.strings());
  column->addSpacing(12);
  auto* field = new ModalSelectField(box);
  field->setObjectName(QStringLiteral("tovaro-take-") + kind + u'-' + QString::number(shotId(shot).value_or(0)));
  field->setLabel(kind == u"image" ? texts.tovaroText(u"采用的分镜图", u"Selected shot image")
                                   : texts.tovaroText(u"采用的视频", u"Selected video"));
  field->setOptions(tovaroTakeOptions(candidates));
  const std::optional<TovaroJob> current = state.shotJob(shot, kind);
  // When no take is in use for the shot, the field shows no selection rather than the first
  // candidate, so a choice the draft does not hold is never suggested.
  field->setValue(current ? QVariant(current->id) : QVariant());
  field->setEnabled(!state.blocked());
  QPointer<TovaroWorkspacePageState> owner(&state);
  // The candidates are copied into the handler because the vector above ends with this function.
  // The blocked state is checked again here, since it may have changed after the field was
  // enabled. A value that matches no candidate changes nothing. For a match, the draft is replaced
  // first, then the selection is brought in line, and listeners hear of it last.
  field->setOnChanged([owner, candidates](const QVariant& value) {
    if (!owner || owner->blocked()) return;
    for (const TovaroJob& job : candidates) {
      if (job.id != value.toString()) continue;
      owner->draft = tovaroChooseMedia(owner->draft, job);
      owner->syncSelection();
      owner->notify();
      return;
    }
  });
  column->addWidget(field);
  return box;
}

QPushButton* outlined(const QString& label, char32_t glyph, const QString& key, QWidget* parent) {
  auto* button = new QPushButton(AppIcon::icon(glyph), label, parent);
  button->setObjectName(key);
  button->setIconSize(QSize(20, 20));
  setButtonVariant(button, ButtonVariant::outlined);
  return button;
}

}  // namespace

// ---- derived values ----

QString tovaroShotStatusLabel(const TovaroWorkspacePageState& state, const Json& shot, const QString& kind) {
  // Looks for a take in use first, since its state wins over that of other jobs. Failing that, the
  // first job of this kind for the shot, in the order of episodeJobs(), decides. If that job
  // succeeded and yet is not in use, its result no longer fits the shot, hence "Needs
  // regeneration"; otherwise its own status shows. With no job at all, the label for an empty
  // status is used.
  const TovaroStrings texts(state.strings());
  if (const std::optional<TovaroJob> take = state.shotJob(shot, kind)) {
    return state.isHidden(*take) ? hiddenResponse(texts) : texts.tovaroStatus(QStringLiteral("succeeded"));
  }
  const std::optional<qint64> id = shotId(shot);
  for (const TovaroJob& job : state.episodeJobs()) {
    if (job.kind != kind || !id || job.shotId != id) continue;
    if (job.succeeded()) return texts.tovaroText(u"需重新生成", u"Needs regeneration");
    return texts.tovaroStatus(job.status);
  }
  return texts.tovaroStatus(QString());
}

std::vector<TovaroJob> tovaroTakeCandidates(const TovaroWorkspacePageState& state, const Json& shot,
                                            const QString& kind) {
  std::vector<TovaroJob> out;
  for (const TovaroJob& job : state.episodeJobs()) {
    // Success alone is not enough: the job must also match the shot's present content, the draft's
    // context and the references. Editing the shot can therefore make a finished take disappear
    // from the picker without the job being removed. Hidden takes are left out as well.
    if (job.kind == kind && job.status == u"succeeded" && job.matchesShot(shot) && job.matchesContext(state.draft) &&
        job.matchesReferences(state.jobs, state.draft) && !state.isHidden(job)) {
      out.push_back(job);
    }
  }
  return out;
}

QList<ModalSelectOption> tovaroTakeOptions(const std::vector<TovaroJob>& candidates) {
  QList<ModalSelectOption> out;
  const int n = static_cast<int>(candidates.size());
  for (int i = 0; i < n; ++i) {
    const TovaroJob& job = candidates[i];
    // Numbers run downwards, so with three candidates the first option is "3", the next "2" and
    // the last "1". The job id is the option's value, which takePicker compares with the chosen
    // one, and it also stands in for an empty creation time.
    out << ModalSelectOption(job.id, QString::number(n - i) + QStringLiteral(" · ") +
                                         (job.created.isEmpty() ? job.id : job.created));
  }
  return out;
}

// Picks the lowest id not in use, so ids 1, 2 and 4 give 3, and an id freed by deleting a shot can
// be given out again. Rows without an integer id take up no number. No value means that the whole
// range up to kTovaroMaxShotId is taken.
std::optional<qint64> tovaroNextShotId(const Json& shots) {
  QSet<qint64> used;
  for (const Json& shot : tovaroRows(shots)) {
    if (const std::optional<qint64> id = shotId(shot)) used.insert(*id);
  }
  for (qint64 id = 1; id <= kTovaroMaxShotId; ++id) {
    if (!used.contains(id)) return id;
  }
  return std::nullopt;
}

bool tovaroCanAddShot(const TovaroWorkspacePageState& state) {
  // Two limits apply separately: the number of shots and the supply of free ids. A short list
  // could still lack a free id only if the range itself were used up, so both are asked.
  return !state.blocked() && state.shots().size() < kTovaroMaxShots && tovaroNextShotId(state.shots()).has_value();
}

// Does not test blocked() or the shot limit itself; callers ask tovaroCanAddShot first. Only the
// lack of a free id is handled here, by leaving the draft as it was.
void tovaroAddShot(TovaroWorkspacePageState& state) {
  const std::optional<qint64> id = tovaroNextShotId(state.shots());
  if (!id) return;
  const TovaroStrings texts(state.strings());
  Json shot = Json::object();
  shot["id"] = *id;
  shot["name"] = texts.tovaroText(u"新分镜", u"New shot").toStdString();
  shot["prompt"] = "";
  shot["framing"] = "";
  shot["duration"] = 5;
  Json& shots = shotList(state);
  shots.push_back(std::move(shot));
  state.selectedShotId = *id;
  // The size is read again after the push, so the deck moves to the new last card: adding to three
  // shots gives a list of four and index 3.
  state.cardIndices.insert(QStringLiteral("shots"), static_cast<int>(state.shots().size()) - 1);
  state.notify();
}

void tovaroMoveShot(TovaroWorkspacePageState& state, int index, int delta) {
  // Works on a copy and writes it back in one step, so a refused move leaves the draft untouched.
  // Both ends are checked, which makes moving the first shot up or the last one down a no-op.
  Json rows = state.shots();
  const int target = index + delta;
  if (index < 0 || index >= static_cast<int>(rows.size()) || target < 0 || target >= static_cast<int>(rows.size())) {
    return;
  }
  Json shot = rows[index];
  rows.erase(rows.begin() + index);
  // The target is an index in the finished list, and it needs no correction after the erase.
  // Moving B down in A, B, C has index 1 and target 2: the erase leaves A, C, and inserting at 2
  // gives A, C, B. Moving C up has target 1: A, B becomes A, C, B.
  rows.insert(rows.begin() + target, shot);
  shotList(state) = std::move(rows);
  // Selection and card index both follow the moved shot, so the user keeps looking at the same
  // shot in its new place.
  state.selectedShotId = shotId(shot);
  state.cardIndices.insert(QStringLiteral("shots"), target);
  state.syncSelection();
  state.notify();
}

void tovaroDeleteShot(TovaroWorkspacePageState& state, int index) {
  Json rows = state.shots();
  if (index < 0 || index >= static_cast<int>(rows.size())) return;
  rows.erase(rows.begin() + index);
  const int n = static_cast<int>(rows.size());
  if (n == 0) state.selectedShotId.reset();
  else state.selectedShotId = shotId(rows[std::clamp(index, 0, n - 1)]);
  // Keeps the upper bound of the next clamp at 0 or more. When the last remaining shot goes, n - 1
  // is -1, which becomes 0, and the deck returns to index 0.
  const int c = std::clamp(n - 1, 0, kTovaroMaxShots);
  state.cardIndices.insert(QStringLiteral("shots"), std::clamp(index, 0, c));
  shotList(state) = std::move(rows);
  state.syncSelection();
  state.notify();
}

void tovaroEditShot(TovaroWorkspacePageState& state, qint64 id, const char* key, Json value, bool sync) {
  // Edits by id, not by position, so a field built before a move still writes to its own shot. If
  // that shot has been deleted, the late edit is dropped. Listeners are not told here: the caller
  // decides whether to call notify(), which lets typing store its text without one.
  Json* shot = draftShot(state, id);
  if (!shot) return;
  (*shot)[key] = std::move(value);
  if (sync) state.syncSelection();
}

// Lists the shots a batch would generate, in draft order. A shot is passed over if it has no id,
// is incomplete, already has a take of this kind in use, or has hidden text.
QList<qint64> tovaroBatchShotIds(const TovaroWorkspacePageState& state, const QString& kind) {
  QList<qint64> out;
  const Json resets = tovaroShotResets(state.draft);
  for (const Json& shot : state.shots()) {
    const std::optional<qint64> id = shotId(shot);
    if (!id || !tovaroShotComplete(shot) || state.shotJob(shot, kind) || state.textHidden(QStringLiteral("shot"), shot)) {
      continue;
    }
    const bool cleared = resets.is_object() && resets.contains(QString::number(*id).toStdString());
    // A cleared shot needs a new reference image before its video. Without this test, a video
    // batch could include a shot whose image has not been made again. Shots that were not cleared
    // are not held back by a missing image here.
    if (kind == u"video" && cleared && !state.shotJob(shot, QStringLiteral("image"))) continue;
    out << *id;
  }
  return out;
}

QString tovaroBatchStatus(const TovaroWorkspacePageState& state, const QString& kind) {
  const TovaroStrings texts(state.strings());
  const std::vector<TovaroJob> episode = state.episodeJobs();
  // The first job of this kind that belongs to a batch names the batch to report on; jobs started
  // singly carry no batch id and are passed over. The pointer refers into the local copy
  // `episode`, which must outlive it.
  const TovaroJob* first = TovaroWorkspacePageState::first(
      episode, [&](const TovaroJob& job) { return job.kind == kind && job.batchId.has_value(); });
  if (!first) return texts.tovaroText(u"自动跳过已完成镜头，按顺序执行。", u"Skip completed shots and generate in order.");
  const QString batch = *first->batchId;
  int count = 0, succeeded = 0, failed = 0;
  bool review = false;
  // Counts the jobs of that one batch only. Five jobs with three succeeded and one failed read
  // "Batch completed 3/5, failed 1"; the fifth is in the total but in neither tally. One job that
  // needs reconciliation is enough to add the pause notice.
  for (const TovaroJob& job : episode) {
    if (job.batchId != batch) continue;
    ++count;
    if (job.status == u"succeeded") ++succeeded;
    if (job.status == u"failed") ++failed;
    if (job.status == u"needs_reconciliation") review = true;
  }
  const QString of = QString::number(succeeded) + u'/' + QString::number(count);
  if (texts.isChinese()) {
    return QStringLiteral("本批次已完成 ") + of + QStringLiteral("，失败 ") + QString::number(failed) +
           (review ? QStringLiteral("，已暂停，请核对任务") : QString());
  }
  return QStringLiteral("Batch completed ") + of + QStringLiteral(", failed ") + QString::number(failed) +
         (review ? QStringLiteral(", paused: review required") : QString());
}

// Ties a report to the organisation, project, episode and version as well as to the shot. The card
// asks whether a shot is reported without passing jobs, while sending a report passes the takes
// the card offers for viewing.
ContentReportTarget tovaroShotTarget(const TovaroWorkspacePageState& state, const Json& shot,
                                     const std::vector<TovaroJob>& jobs) {
  return tovaroShotReportTarget(state.session.orgId, state.project.id, shot, jobs, state.episodeNumber(),
                                tovaroVersionId(state.draft), state.project.version);
}

// ---- report and clear ----

QCoro::Task<void> tovaroClearReportedShot(QPointer<TovaroWorkspacePageState> state, qint64 id) {
  // Checked again here because the call may come from a queued timer or after a report's long
  // wait, when the page may be gone or its scope no longer valid.
  if (!state || !state->validScope()) co_return;
  state->draft = tovaroClearShot(state->draft, id, state->jobs);
  // Goes back to the stage before the video stage, which is 3 in tovaroOpenShotSettings, since the
  // shot now needs its text and reference image again.
  state->stage = 2;
  state->revision += 1;
  const QString idText = QString::number(id);
  for (auto it = state->junctionOverrides.begin(); it != state->junctionOverrides.end();) {
    // Override keys are ids joined by colons, and any key naming this shot is dropped. Whole parts
    // are compared, so clearing shot 1 removes "1:2" but keeps "12:13", which a plain substring
    // search would also remove. erase() returns the next entry, so the iterator moves on by itself
    // only in the other branch.
    if (it.key().split(u':').contains(idText)) it = state->junctionOverrides.erase(it);
    else ++it;
  }
  // The chosen audio goes too, and mixing is switched off, because the episode it belonged to has
  // just lost a shot.
  state->audioJobId.clear();
  state->audioMix = false;
  state->syncSelection();
  state->notify();
  // A read-only session changes what is shown but does not save it. Listeners have been told
  // before the save starts, so the cleared shot appears without waiting for it.
  if (!state->session.readonly) co_await state->save();
}

QCoro::Task<void> tovaroReportShot(QPointer<TovaroWorkspacePageState> state, Json shot, std::vector<TovaroJob> jobs,
                                   TovaroShotReporter reporter) {
  // The `reporting` test keeps a second click from starting another report while one is under way.
  if (!state || state->busy || state->loading || state->reporting || !state->validScope()) co_return;
  // Episode, version and a copy of the shot are recorded before the wait. They are compared with
  // the state afterwards, so that a report on one shot cannot clear another shot, or a newer text
  // the user wrote in the meantime.
  const qint64 episode = state->episodeNumber();
  const QString version = tovaroVersionId(state->draft);
  const Json copy = tovaro::copy(shot);
  const std::optional<qint64> id = shotId(shot);
  const ContentReportTarget target = tovaroShotTarget(*state, shot, jobs);
  // Polling stops for as long as the report runs. It is started again below on success, refusal
  // and failure alike.
  state->cancelPoll();
  state->reporting = true;
  state->notify();
  const TovaroStrings texts(state->strings());
  const QString description = texts.tovaroText(
      u"举报成功后将清空当前镜头的文字、参考图和视频，其他镜头保留。之后需重新填写内容并依次生成参考图和视频。",
      u"After a successful report, this shot’s text, reference image and video are cleared. Other shots are kept. "
      u"Rewrite this shot, then generate a new reference image and video.");
  std::exception_ptr failure;
  try {
    const bool sent = co_await reporter(target, description);
    bool unchanged = false;
    if (sent && state && state->validScope() && id && state->episodeNumber() == episode &&
        tovaroVersionId(state->draft) == version) {
      // The id alone would not do, since the row may have been edited while the report was being
      // sent. Only a row equal to the recorded copy is cleared.
      for (const Json& row : state->shots()) {
        if (shotId(row) == id && tovaroSame(row, copy)) unchanged = true;
      }
    }
    if (unchanged) {
      const qint64 shotNumber = *id;
      QPointer<TovaroWorkspacePageState> owner = state;
      // Named first: GCC 12 destroys the captures of a temporary lambda in co_await twice.
      std::function<QCoro::Task<void>()> clear = [owner, shotNumber] { return tovaroClearReportedShot(owner, shotNumber); };
      co_await state->guard(std::move(clear));
    }
  } catch (...) {
    // The exception is held until the flag is reset and polling resumed, then thrown again.
    // Letting it go straight through would leave `reporting` set, and no further report could be
    // started.
    failure = std::current_exception();
  }
  if (state) {
    state->reporting = false;
    state->notify();
    state->schedulePoll();
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> tovaroEditShotGroup(QPointer<TovaroWorkspacePageState> state, QPointer<QWidget> context, Json shot) {
  if (!state || !context) co_return;
  const Json group = tovaroShotGroup(state->draft, shot);
  const std::optional<Json> edited = co_await TovaroShotGroupEditor::open(context.data(), group);
  // No result from the editor means nothing to store. The other tests are repeated because the
  // page may have closed, changed scope or become blocked while the editor was open.
  if (!edited || !state || !state->validScope() || state->blocked()) co_return;
  const std::optional<qint64> id = shotId(shot);
  const Json chosen = *edited;
  QPointer<TovaroWorkspacePageState> owner = state;
  std::function<QCoro::Task<void>()> store = [owner, id, chosen]() -> QCoro::Task<void> {
    // The inner lambda has no captures and takes everything as parameters, which are copied into
    // the coroutine's frame. A coroutine that used the outer lambda's captures would depend on
    // that lambda object staying alive until it finished.
    return [](QPointer<TovaroWorkspacePageState> s, std::optional<qint64> shotNumber, Json g) -> QCoro::Task<void> {
      if (!s || !shotNumber) co_return;
      // `shot` is a copy from the time the card was built, so the row is looked up again by id and
      // the group is saved into the draft itself. If the shot was deleted meanwhile, nothing is
      // saved.
      Json* row = draftShot(*s, *shotNumber);
      if (!row) co_return;
      tovaroSaveShotGroup(s->draft, *row, g);
      s->revision += 1;
      s->syncSelection();
      s->notify();
    }(owner, id, chosen);
  };
  co_await state->guard(std::move(store));
}

QCoro::Task<void> tovaroPreview(QPointer<TovaroWorkspacePageState> state, QPointer<QWidget> context, TovaroJob job) {
  // Asks again whether the job is hidden, because the button or poster that leads here may have
  // been built before a report hid the result.
  if (!state || !context || !state->validScope() || state->isHidden(job)) co_return;
  Navigator* navigator = Navigator::maybeOf(context.data());
  if (!navigator) co_return;
  auto* page = new TovaroMediaPage(state->service(), state->auth(), state->session.orgId, state->project.id, job);
  const RouteSettings settings;
  QCoro::Task<QVariant> pushed = navigator->push(page, settings);
  // Waits until the pushed page gives its result and discards it; the preview changes nothing in
  // the state.
  co_await std::move(pushed);
}

// ---- widgets ----

QWidget* tovaroShotCard(TovaroWorkspacePage& page, int index, bool videoStage, QWidget* parent) {
  // Builds the card from copies of the shot list and the shot, so the rest of the function sees
  // one consistent picture. Handlers that change a field get the shot's id, while the move and
  // delete buttons get its index.
  TovaroWorkspacePageState& s = page.state();
  const TovaroStrings texts(s.strings());
  const Json shots = s.shots();
  auto* card = new QFrame(parent);
  card->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(0);
  // An index outside the list gives an empty frame, never null, so the caller can place the result
  // as it is.
  if (index < 0 || index >= static_cast<int>(shots.size())) return card;
  const Json shot = shots[index];
  const qint64 id = shotId(shot).value_or(0);
  const QString idText = QString::number(id);
  card->setObjectName(QStringLiteral("tovaro-shot-card-") + idText);
  QPointer<TovaroWorkspacePageState> state(&s);
  QPointer<QWidget> context(&page);

  const std::optional<TovaroJob> image = s.shotJob(shot, QStringLiteral("image"));
  const std::optional<TovaroJob> video = s.shotJob(shot, QStringLiteral("video"));
  const bool cleared = isCleared(s, shot);
  // `reported` and `cleared` go together: a reported shot stays hidden until its reset is in the
  // draft. After that it can be written anew, although the old report still exists.
  const bool reported = s.targetReported(tovaroShotTarget(s, shot));
  const bool loading = s.reportsLoading();

  // A report made elsewhere (or one whose clearing did not run) clears the shot once it shows.
  if (!loading && reported && !cleared && !s.busy && !s.loading && !s.reporting) {
    // Queued because clearing changes the state and notifies its listeners, which must not happen
    // while this card is still being built from it. With the state as the timer's context, the
    // call is dropped if the state is destroyed. All conditions are tested again when it runs,
    // since another card for the same shot may have cleared it first.
    QTimer::singleShot(0, &s, [state, id] {
      if (!state || !state->validScope() || state->busy || state->loading) return;
      const Json* row = nullptr;
      const Json rows = state->shots();
      for (const Json& candidate : rows) {
        if (shotId(candidate) == id) row = &candidate;
      }
      if (!row || isCleared(*state, *row) || !state->targetReported(tovaroShotTarget(*state, *row))) return;
      QPointer<TovaroWorkspacePageState> owner = state;
      launch(state->guard([owner, id] { return tovaroClearReportedShot(owner, id); }), kTag);
    });
  }
  // Until the clearing has run, the notice is all the card shows: no poster, fields or buttons, so
  // the reported content cannot be seen or edited.
  if (reported && !cleared) {
    auto* notice = new QLabel(hiddenResponse(texts), card);
    notice->setObjectName(QStringLiteral("tovaro-shot-hidden-") + idText);
    notice->setWordWrap(true);
    column->addWidget(notice);
    return card;
  }

  const bool imageHidden = image && s.isHidden(*image);
  const bool videoHidden = video && s.isHidden(*video);
  std::optional<TovaroJob> preview;
  // The poster prefers the video and falls back to the reference image if there is no video or it
  // is hidden. With neither, it gets no job and an empty open action.
  if (video && !videoHidden) preview = video;
  else if (image && !imageHidden) preview = image;

  // While reports are still loading it is not known whether the shot's media may be shown, so the
  // whole media block is left out until then.
  if (!loading && !s.textHidden(QStringLiteral("shot"), shot)) {
    std::function<void()> open;
    if (preview) {
      const TovaroJob job = *preview;
      open = [state, context, job] { launch(tovaroPreview(state, context, job), kTag); };
    }
    column->addWidget(tovaroMediaPoster(s, idText, preview, open, card));
    column->addSpacing(12);
    auto* statuses = new QHBoxLayout;
    statuses->setSpacing(12);
    for (const QString kind : {QStringLiteral("image"), QStringLiteral("video")}) {
      QWidget* row = statusRow(s, shot, kind, card);
      // A job of the shot going from queued to running changes this line only.
      page.followText(row->findChild<QLabel*>(QStringLiteral("tovaro-shot-status-text")), [state, id, kind]() -> QString {
        if (!state) return QString();
        for (const Json& current : state->shots()) {
          if (shotId(current) == id) return statusText(*state, current, kind);
        }
        return QString();
      });
      statuses->addWidget(row, 1);
    }
    column->addLayout(statuses);
    auto* group = outlined(texts.tovaroText(u"细化镜头组", u"Edit shot group"), kLayersGlyph,
                           QStringLiteral("tovaro-shot-group-") + idText, card);
    group->setEnabled(!s.blocked());
    QObject::connect(group, &QPushButton::clicked, group,
                     [state, context, shot] { launch(tovaroEditShotGroup(state, context, shot), kTag); });
    column->addWidget(group, 0, Qt::AlignLeft);
    column->addSpacing(12);
    column->addWidget(takePicker(s, shot, QStringLiteral("image"), card));
    column->addWidget(takePicker(s, shot, QStringLiteral("video"), card));
    column->addSpacing(16);
  }

  // Shown only while the rewrite is unfinished. The reset entry may remain in the draft, so
  // completeness, not the entry, decides when the note goes away.
  if (cleared && !tovaroShotComplete(shot)) {
    auto* note = new QLabel(texts.tovaroText(u"此镜头已清空，请重新填写分镜内容，再依次生成参考图和视频。",
                                             u"This shot was cleared. Rewrite it, then generate a new reference image and video."),
                            card);
    note->setObjectName(QStringLiteral("tovaro-shot-cleared-") + idText);
    note->setWordWrap(true);
    column->addWidget(note);
    column->addSpacing(16);
  }

  // The form.
  QList<QWidget*> form;
  // The form's widgets are made without a parent and collected in order; tovaroTextOutput below
  // receives the whole list. The number is the position from 1, not the shot's id, so moving a
  // shot changes it.
  auto* title = new QLabel(QString::number(index + 1) + QStringLiteral(" · ") + text(shot, "name"));
  title->setObjectName(QStringLiteral("tovaro-shot-title-") + idText);
  title->setFont(themeOf(&page).text.titleMedium.font(title->font()));
  form << title;
  // Makes one change handler for each text field. The key is kept as a bare pointer, so pass
  // string literals only. The handler stores the text without calling notify(), so a keystroke
  // does not by itself ask listeners to update.
  const auto edit = [state, id](const char* key) {
    return [state, id, key](const QString& value) {
      if (state) tovaroEditShot(*state, id, key, value.toStdString(), false);
    };
  };
  const QString prefix = QStringLiteral("tovaro-shot-") + idText + u'-';
  form << tovaroField(s, texts.tovaroText(u"镜头名称", u"Shot name"), text(shot, "name"), edit("name"), prefix + QStringLiteral("name"));
  form << tovaroField(s, texts.tovaroText(u"画面与对白提示词", u"Visual and dialogue prompt"), text(shot, "prompt"),
                      edit("prompt"), prefix + QStringLiteral("prompt"), 5, 5000);
  form << tovaroField(s, texts.tovaroText(u"景别与运镜", u"Framing & camera"), text(shot, "framing"), edit("framing"),
                      prefix + QStringLiteral("framing"));
  form << new QLabel(texts.tovaroText(u"本镜头入镜角色", u"Characters visible in this shot"));
  {
    auto* chips = new QWidget;
    auto* flow = new FlowLayout(chips, 8, 8);
    const Json& ids = tovaro::field(shot, "characterIds");
    QStringList chosen;
    if (ids.is_array()) {
      for (const Json& value : ids) {
        if (value.is_string()) chosen << jsonToQString(value);
      }
    }
    auto* none = new QPushButton(texts.tovaroText(u"无人镜头", u"No visible characters"), chips);
    none->setObjectName(prefix + QStringLiteral("nobody"));
    none->setCheckable(true);
    // An existing empty list means the shot was set to have nobody in it, while a missing list
    // means no choice was made and leaves the button off. Deselecting the last character also
    // stores an empty list, and so ends up as "No visible characters".
    none->setChecked(ids.is_array() && ids.empty());
    none->setEnabled(!s.blocked());
    QObject::connect(none, &QPushButton::clicked, none, [state, id] {
      if (!state) return;
      tovaroEditShot(*state, id, "characterIds", Json::array(), false);
      state->notify();
    });
    flow->addWidget(none);
    for (const Json& row : tovaroRows(tovaro::field(s.draft, "characters"))) {
      const QString assetId = tovaroAssetId(row);
      auto* chip = new QPushButton(text(row, "name"), chips);
      chip->setObjectName(prefix + QStringLiteral("character-") + assetId);
      chip->setCheckable(true);
      chip->setChecked(chosen.contains(assetId));
      chip->setEnabled(!s.blocked());
      // Works out the new list from the one read when the card was built: with a and b chosen,
      // pressing b stores a, and pressing c stores a, b, c. A chip must therefore belong to a card
      // built after the latest change, or it would bring back the earlier choice. The notify() at
      // the end is the signal for that.
      QObject::connect(chip, &QPushButton::clicked, chip, [state, id, chosen, assetId] {
        if (!state) return;
        QStringList next = chosen;
        if (next.contains(assetId)) next.removeAll(assetId);
        else next << assetId;
        Json list = Json::array();
        for (const QString& value : next) list.push_back(value.toStdString());
        tovaroEditShot(*state, id, "characterIds", std::move(list), false);
        state->notify();
      });
      flow->addWidget(chip);
    }
    form << chips;
  }
  const Json scenes = tovaroRows(tovaro::field(s.draft, "scenes"));
  // Without scenes in the draft there is nothing to choose from, so the field is left out
  // altogether.
  if (!scenes.empty()) {
    auto* location = new ModalSelectField;
    location->setObjectName(prefix + QStringLiteral("location"));
    location->setLabel(texts.tovaroText(u"所在场景", u"Location"));
    QList<ModalSelectOption> options;
    for (const Json& row : scenes) options << ModalSelectOption(tovaroAssetId(row), text(row, "name"));
    location->setOptions(options);
    const Json& sceneId = tovaro::field(shot, "sceneId");
    location->setValue(sceneId.is_string() ? QVariant(jsonToQString(sceneId)) : QVariant());
    location->setEnabled(!s.blocked());
    location->setOnChanged([state, id](const QVariant& value) {
      if (!state) return;
      tovaroEditShot(*state, id, "sceneId", value.toString().toStdString(), false);
      state->notify();
    });
    form << location;
  }
  auto* gap = new QWidget;
  gap->setFixedHeight(16);
  form << gap;
  form << tovaroField(s, texts.tovaroText(u"镜头开始状态", u"Shot start state"), text(shot, "startState"),
                      edit("startState"), prefix + QStringLiteral("startState"), 3, 1000);
  form << tovaroField(s, texts.tovaroText(u"镜头结束状态", u"Shot end state"), text(shot, "endState"),
                      edit("endState"), prefix + QStringLiteral("endState"), 3, 1000);
  {
    auto* duration = new ModalSelectField;
    duration->setObjectName(prefix + QStringLiteral("duration"));
    duration->setLabel(texts.tovaroText(u"时长", u"Duration"));
    QList<ModalSelectOption> options;
    // Offers 1 to 15 seconds; the 5 that tovaroAddShot gives a new shot lies within that. A stored
    // duration that is not an integer leaves the field without a selection.
    for (int seconds = 1; seconds <= 15; ++seconds) {
      options << ModalSelectOption(seconds, QString::number(seconds) + texts.tovaroText(u" 秒", u" seconds"));
    }
    duration->setOptions(options);
    const std::optional<qint64> current = tovaro::integerValue(tovaro::field(shot, "duration"));
    duration->setValue(current ? QVariant(static_cast<int>(*current)) : QVariant());
    duration->setEnabled(!s.blocked());
    duration->setOnChanged([state, id](const QVariant& value) {
      if (!state) return;
      // Unlike the card's other fields, this one asks for the selection to be synchronised, which
      // happens inside the edit and so before listeners are told.
      tovaroEditShot(*state, id, "duration", value.toInt(), true);
      state->notify();
    });
    form << duration;
  }
  column->addWidget(tovaroTextOutput(s, QStringLiteral("shot"), shot, form, QStringLiteral("tovaro-report-shot-text-") + idText,
                                     {}, false, std::nullopt, card));

  // The actions.
  column->addSpacing(12);
  // A flowing row: the card keeps the width of its pane, and the buttons that do not fit go to
  // the next line.
  auto* actionsBox = new QWidget(card);
  actionsBox->setObjectName(QStringLiteral("tovaro-shot-actions-") + idText);
  auto* actions = new FlowLayout(actionsBox, 8, 8);
  actions->setContentsMargins(0, 0, 0, 0);
  // Filled by viewButton as a side effect. The report button copies this list into its handler, so
  // both viewButton calls must come before it; a take added later would be missing from the
  // report.
  std::vector<TovaroJob> reportable;
  const auto viewButton = [&](const std::optional<TovaroJob>& take, const QString& label, char32_t glyph,
                              const QString& key) {
    // A take gets a button only if no reset hides it and it has not been reported itself. The same
    // test keeps it out of a new report.
    if (!take || tovaroResetHidesJob(s.draft, *take) || s.targetReported(s.reportTarget(*take))) return;
    reportable.push_back(*take);
    auto* button = outlined(label, glyph, key + idText, actionsBox);
    button->setEnabled(!s.busy);
    const TovaroJob job = *take;
    QObject::connect(button, &QPushButton::clicked, button,
                     [state, context, job] { launch(tovaroPreview(state, context, job), kTag); });
    actions->addWidget(button);
  };
  viewButton(image, texts.tovaroText(u"参考图", u"View reference image"), kImageGlyph, QStringLiteral("tovaro-view-image-"));
  viewButton(video, texts.tovaroText(u"播放视频", u"Play video"), kVideoGlyph, QStringLiteral("tovaro-play-video-"));
  // Decides whether there is anything to report: a take, or at least one string field that is not
  // blank. A shot just added already qualifies through its default name.
  bool anyText = image || video;
  if (shot.is_object()) {
    for (auto it = shot.begin(); it != shot.end() && !anyText; ++it) {
      if (it.value().is_string() && !jsonToQString(it.value()).trimmed().isEmpty()) anyText = true;
    }
  }
  if (anyText) {
    auto* report = new QToolButton(actionsBox);
    report->setObjectName(QStringLiteral("tovaro-report-shot-") + idText);
    report->setIcon(AppIcon::icon(ContentReportButton::kGlyph));
    report->setIconSize(QSize(20, 20));
    report->setMinimumSize(ContentReportButton::kMinSize, ContentReportButton::kMinSize);
    report->setToolTip(texts.tovaroText(u"举报 AI 内容", u"Report AI content"));
    report->setAccessibleName(report->toolTip());
    report->setEnabled(!s.busy && !s.loading);
    QObject::connect(report, &QToolButton::clicked, report, [state, context, shot, reportable] {
      // The actual sending is passed in as a function, so tovaroReportShot needs no widget of its
      // own. The context is checked when the function is called, not when the button is pressed.
      TovaroShotReporter reporter = [context](ContentReportTarget target, QString description) {
        return reportThrough(context, std::move(target), std::move(description));
      };
      launch(tovaroReportShot(state, shot, reportable, std::move(reporter)), kTag);
    });
    actions->addWidget(report);
  }
  // Order and number of shots can be changed only outside the video stage.
  if (!videoStage) {
    const int count = static_cast<int>(shots.size());
    auto* up = outlined(texts.tovaroText(u"上移", u"Move up"), kUpGlyph, QStringLiteral("tovaro-shot-up-") + idText, actionsBox);
    up->setEnabled(!s.blocked() && index > 0);
    // The index is the shot's position when the card was built, so the card has to be rebuilt
    // after each reordering. The blocked state is tested again at the click, because the button's
    // enabled state dates from the same moment.
    QObject::connect(up, &QPushButton::clicked, up, [state, index] {
      if (state && !state->blocked()) tovaroMoveShot(*state, index, -1);
    });
    auto* down = outlined(texts.tovaroText(u"下移", u"Move down"), kDownGlyph, QStringLiteral("tovaro-shot-down-") + idText, actionsBox);
    down->setEnabled(!s.blocked() && index < count - 1);
    QObject::connect(down, &QPushButton::clicked, down, [state, index] {
      if (state && !state->blocked()) tovaroMoveShot(*state, index, 1);
    });
    auto* remove = outlined(texts.tovaroText(u"删除", u"Delete"), kTrashGlyph, QStringLiteral("tovaro-shot-delete-") + idText, actionsBox);
    remove->setEnabled(!s.blocked());
    QObject::connect(remove, &QPushButton::clicked, remove, [state, index] {
      if (state && !state->blocked()) tovaroDeleteShot(*state, index);
    });
    actions->addWidget(up);
    actions->addWidget(down);
    actions->addWidget(remove);
  }
  column->addWidget(actionsBox);
  return card;
}

QWidget* tovaroAddShotButton(TovaroWorkspacePage& page, QWidget* parent) {
  TovaroWorkspacePageState& s = page.state();
  const TovaroStrings texts(s.strings());
  auto* button = new QPushButton(AppIcon::icon(kPlusGlyph), texts.tovaroText(u"添加分镜", u"Add shot"), parent);
  button->setObjectName(QStringLiteral("tovaro-add-shot"));
  setButtonVariant(button, ButtonVariant::text);
  button->setEnabled(tovaroCanAddShot(s));
  QPointer<TovaroWorkspacePageState> state(&s);
  QObject::connect(button, &QPushButton::clicked, button, [state] {
    // Asks again at the click, since a limit may have been reached after the button was enabled,
    // and tovaroAddShot relies on its caller for that test.
    if (state && tovaroCanAddShot(*state)) tovaroAddShot(*state);
  });
  return button;
}

QWidget* tovaroShotSettingsButton(TovaroWorkspacePage& page, QWidget* parent) {
  const TovaroStrings texts(page.state().strings());
  auto* button = new QPushButton(AppIcon::icon(kSettingsGlyph), texts.tovaroText(u"生成设置", u"Generation settings"), parent);
  button->setObjectName(QStringLiteral("tovaro-shot-settings"));
  setButtonVariant(button, ButtonVariant::text);
  QPointer<TovaroWorkspacePage> owner(&page);
  QObject::connect(button, &QPushButton::clicked, button, [owner] { launch(tovaroOpenShotSettings(owner), kTag); });
  return button;
}

QWidget* tovaroModelField(TovaroWorkspacePage& page, const QString& kind, const std::optional<QString>& value,
                          std::function<void(const QString&)> onChanged, QWidget* parent) {
  TovaroWorkspacePageState& s = page.state();
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 16);
  auto* field = new ModalSelectField(box);
  field->setObjectName(QStringLiteral("tovaro-model-") + kind);
  field->setLabel(s.strings().modelLabel);
  QList<ModalSelectOption> options;
  for (const TovaroModel& model : s.session.models.value(kind)) options << ModalSelectOption(model.name, model.displayName);
  field->setOptions(options);
  field->setValue(value ? QVariant(*value) : QVariant());
  field->setEnabled(!s.sharedBlocked());
  QPointer<TovaroWorkspacePageState> state(&s);
  field->setOnChanged([state, onChanged](const QVariant& chosen) {
    if (!state) return;
    // The order matters: the caller's handler puts the chosen name into the state, setModels()
    // then works with it, the settings are stored after that, and listeners are told last.
    onChanged(chosen.toString());
    state->setModels();
    state->storeCreationSettings();
    state->notify();
  });
  column->addWidget(field);
  return box;
}

QList<QWidget*> tovaroShotSettings(TovaroWorkspacePage& page, std::function<void()> refresh, std::function<void()> close,
                                   bool video, QWidget* parent) {
  TovaroWorkspacePageState& s = page.state();
  const TovaroStrings texts(s.strings());
  const QString kind = video ? QStringLiteral("video") : QStringLiteral("image");
  QPointer<TovaroWorkspacePageState> state(&s);
  QList<QWidget*> out;
  out << tovaroModelField(page, kind, video ? s.videoModel : s.imageModel,
                          [state, video, refresh](const QString& name) {
                            if (!state) return;
                            if (video) state->videoModel = name;
                            else state->imageModel = name;
                            // Called before the model field has finished its own updates. That
                            // works because the modal's refresh only queues the rebuild, so the
                            // list is built again once those updates are done.
                            refresh();
                          },
                          parent);
  if (video) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 16);
    auto* resolution = new ModalSelectField(box);
    resolution->setObjectName(QStringLiteral("tovaro-resolution"));
    resolution->setLabel(texts.tovaroText(u"分辨率", u"Resolution"));
    // 720p is the only choice until the chosen model is found among the session's video models;
    // from then on that model's own list replaces it. This is why a new model calls for a refresh
    // of the settings.
    QStringList values{QStringLiteral("720p")};
    for (const TovaroModel& model : s.session.models.value(QStringLiteral("video"))) {
      if (s.videoModel && model.name == *s.videoModel) values = model.videoResolutions;
    }
    QList<ModalSelectOption> options;
    for (const QString& value : values) options << ModalSelectOption(value, value.toUpper());
    resolution->setOptions(options);
    resolution->setValue(s.resolution);
    resolution->setEnabled(!s.sharedBlocked());
    resolution->setOnChanged([state, refresh](const QVariant& value) {
      if (!state) return;
      state->resolution = value.toString();
      state->storeCreationSettings();
      state->notify();
      refresh();
    });
    column->addWidget(resolution);
    out << box;
  }
  const QList<qint64> eligible = tovaroBatchShotIds(s, kind);
  const bool modelSet = video ? s.videoModel.has_value() : s.imageModel.has_value();
  std::function<void()> press;
  // With no eligible shot or no model set, the button gets an empty action instead of one that
  // would submit an empty batch or lack a model.
  if (!eligible.isEmpty() && modelSet) {
    // Submits exactly the ids counted in the button's label, as they were when the settings were
    // built. The modal is closed first, and the state is tested after that, since only the
    // submission needs it.
    press = [state, close, kind, eligible] {
      close();
      if (!state) return;
      Json ids = Json::array();
      for (const qint64 id : eligible) ids.push_back(id);
      Json extra = Json::object();
      extra["shotIds"] = std::move(ids);
      launch(state->submit(kind, std::move(extra)), kTag);
    };
  }
  const QString count = QString::number(eligible.size());
  out << page.button(texts.tovaroText(QStringLiteral("一键生成本步骤（") + count + QStringLiteral(" 个镜头）"),
                                      QStringLiteral("Generate this step (") + count + QStringLiteral(" shots)")),
                     video ? kVideoGlyph : kImageGlyph, std::move(press), 12, QStringLiteral("tovaro-batch-") + kind, parent);
  auto* status = new QLabel(tovaroBatchStatus(s, kind), parent);
  status->setObjectName(QStringLiteral("tovaro-batch-status"));
  status->setWordWrap(true);
  // The accessible name has to hold the new text before the event below is sent, because a screen
  // reader reads the name when the event reaches it.
  status->setAccessibleName(status->text());
  status->setContentsMargins(0, 0, 0, 16);
  // Qt 6.4 has no announcement event; a name change is what screen readers follow.
  QAccessibleEvent announce(status, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&announce);
  out << status;
  return out;
}

QCoro::Task<void> tovaroOpenShotSettings(QPointer<TovaroWorkspacePage> page) {
  if (!page) co_return;
  // The kind is fixed when the modal opens, so every rebuild of the list stays with images or with
  // videos even if the stage changes behind it.
  const bool video = page->state().stage == 3;
  const TovaroStrings texts(page->state().strings());
  const QString title = texts.tovaroText(u"生成设置", u"Generation settings");
  // Three quarters of the window's height, with a floor of 200 applied below: a window 800 high
  // gives 600, one 240 high gives 180 and so 200.
  const int height = page->window() ? page->window()->height() * 3 / 4 : 600;
  AppDialogBuilder builder = [page, video, title, height](QWidget* parent) -> QWidget* {
    auto* content = new QWidget(parent);
    content->setObjectName(QStringLiteral("tovaro-shot-settings-modal"));
    content->setFixedHeight(std::max(200, height));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    auto* heading = new QLabel(title, content);
    heading->setFont(themeOf(content).text.titleLarge.font(heading->font()));
    header->addWidget(heading, 1);
    auto* closeButton = new QToolButton(content);
    closeButton->setObjectName(QStringLiteral("tovaro-shot-settings-close"));
    closeButton->setIcon(AppIcon::icon(kCloseGlyph));
    closeButton->setToolTip(strings(content).close);
    header->addWidget(closeButton);
    column->addLayout(header);
    auto* scroll = new QScrollArea(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    column->addWidget(scroll, 1);
    QPointer<QWidget> self(content);
    // Finds the route through the content, so it closes the modal that holds this widget's route
    // and does nothing once the content is gone.
    const auto close = [self] {
      if (!self) return;
      if (Route* route = Navigator::routeOf(self); route && route->navigator()) route->navigator()->pop();
    };
    QObject::connect(closeButton, &QToolButton::clicked, content, close);
    // The function is kept in a shared pointer because it has to call itself again through
    // `refresh`. It holds itself only weakly: a strong copy inside its own captures would form a
    // cycle and never be freed. The strong reference sits in the connection made at the end, and a
    // queued refresh holds another until it has run.
    auto rebuild = std::make_shared<std::function<void()>>();
    QPointer<QScrollArea> area(scroll);
    *rebuild = [page, video, area, close, weak = std::weak_ptr<std::function<void()>>(rebuild)] {
      // A refresh may still be queued when the page or the modal closes, so both are checked
      // before anything is built.
      if (!page || !area) return;
      auto* list = new QWidget;
      auto* rows = new QVBoxLayout(list);
      rows->setContentsMargins(16, 16, 16, 16);
      const auto refresh = [weak] {
        // Rebuilt after the current event, so the field that called it is not deleted under it.
        if (auto fn = weak.lock()) QTimer::singleShot(0, [fn] { (*fn)(); });
      };
      for (QWidget* item : tovaroShotSettings(*page, refresh, close, video, list)) rows->addWidget(item);
      rows->addStretch(1);
      // Setting the new list makes the scroll area delete the previous one, with the field that
      // asked for the refresh. That is why the rebuild must not run inside that field's handler.
      area->setWidget(list);
    };
    (*rebuild)();
    // The rebuild lives as long as the content it rebuilds.
    QObject::connect(content, &QObject::destroyed, [rebuild] { (void)rebuild; });
    return content;
  };
  AppModalOptions options;
  co_await showAppModal(page.data(), std::move(builder), options);
}

}  // namespace vorlix
