/*
 * Brings outside material into the workspace's draft: answers from the assistant page and results
 * from the import page. Two buttons open those pages, which get callbacks that lead back to the
 * apply functions here. An assistant answer is checked and written into a copy of the draft, which
 * then replaces the draft in memory, whereas an import is merged, saved through the service and
 * reloaded from the saved project. The state is held through QPointers and checked again after a
 * wait, because the page or the right to author can go away meanwhile.
 */
#include "app/features/studio/tovaro/tovaro_scoped_authoring.h"
#include "app/features/studio/tovaro/tovaro_workspace_authoring.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

#include "app/core/async/launch.h"
#include "app/core/errors.h"
#include "app/core/text/app_strings.h"
#include "app/core/text/white_space.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/widgets/flow_layout.h"
#include "app/features/studio/shared/tovaro/tovaro_asset_details.h"
#include "app/features/studio/shared/tovaro/tovaro_book.h"
#include "app/features/studio/shared/tovaro/tovaro_service.h"
#include "app/features/studio/shared/tovaro/tovaro_shot_reset.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/tovaro/tovaro_assistant_page.h"
#include "app/features/studio/tovaro/tovaro_import_page.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"
#include "app/platform/navigator.h"
#include "app/platform/system/app_lifecycle.h"
#include "app/platform/page_scaffold.h"

namespace vorlix {

using tovaro::field;
using tovaro::plainEquals;

namespace {

constexpr char kTag[] = "[tovaro-authoring]";

// Inside a coroutine the exception is kept by its task and reaches the caller that awaits it.
[[noreturn]] void refuse(const char* message) { throw FormatException(QString::fromLatin1(message)); }

// Refuses when the state is gone or may no longer author. The reference holds only until the
// caller's next co_await; after that the QPointer has to be checked again.
TovaroWorkspacePageState& liveState(const QPointer<TovaroWorkspacePageState>& state) {
  if (!state || !state->canAuthor()) refuse("Project scope changed.");
  return *state;
}

// Gives ids and kinds as text whatever their JSON type: null becomes an empty string, a string is
// taken as it is, and the number 7 becomes "7".
QString textOf(const Json& value) {
  if (value.is_null()) return QString();
  return value.is_string() ? jsonToQString(value) : encodeJson(value);
}

// The workspace page around `widget` (a button of its content), or `widget` itself.
QWidget* workspaceOf(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (qobject_cast<TovaroWorkspacePage*>(w)) return w;
  }
  return widget;
}

// Takes a new draft in one repaint.
void takeDraft(TovaroWorkspacePageState& state, Json draft) {
  // The notification comes last, so listeners see the new draft together with its raised revision
  // and a matching selection.
  state.draft = std::move(draft);
  state.revision += 1;
  state.syncSelection();
  state.notify();
}

}  // namespace

// Picks the place to write from the target's "kind"; a kind not named here is treated as an
// episode script. There is no co_await in the body, so the reference from liveState stays usable
// throughout.
QCoro::Task<void> tovaroApplyAssistantAnswer(QPointer<TovaroWorkspacePageState> state, Json target, QString content) {
  TovaroWorkspacePageState& s = liveState(state);
  // Work goes on in a copy, so a refusal halfway leaves the draft as it was.
  Json next = tovaro::copy(s.draft);
  const qint64 episode = s.episodeNumber();
  const QString kind = textOf(field(target, "kind"));
  // These two kinds of answer are for reading only and change nothing in the draft.
  if (kind == QLatin1String("review") || kind == QLatin1String("analysis")) co_return;
  if (kind == QLatin1String("book")) {
    next = tovaroApplyBook(next, tovaroParseBook(content, episode), true);
  } else if (kind == QLatin1String("asset")) {
    // Size counts UTF-16 units, so a character outside the basic plane counts as two. An answer of
    // 1500 units passes and one of 1501 is refused.
    if (content.size() > 1500) refuse("Response exceeds 1500 characters.");
    const std::string group = textOf(field(target, "group")).toStdString();
    const QString assetId = textOf(field(target, "assetId"));
    Json& list = next[group];
    if (!list.is_array()) refuse("Asset was removed.");
    // Points into the list inside the copy, so the list must not grow or shrink before
    // tovaroSetAssetDetails has used the row.
    Json* row = nullptr;
    for (Json& candidate : list) {
      if (candidate.is_object() && tovaroAssetId(candidate) == assetId) {
        row = &candidate;
        break;
      }
    }
    if (!row) refuse("Asset was removed.");
    Json changes = Json::object();
    if (target.contains("costumeId")) {
      // The costumes are taken out as a list, one prompt is replaced, and the whole list goes back
      // as a single change, which keeps the other costumes.
      Json costumes = tovaroRows(field(tovaroAssetDetails(next, *row), "costumes"));
      bool found = false;
      for (Json& costume : costumes) {
        if (plainEquals(field(costume, "id"), target["costumeId"])) {
          costume["prompt"] = jsonString(content);
          found = true;
          break;
        }
      }
      if (!found) refuse("Costume was removed.");
      changes["costumes"] = std::move(costumes);
    } else {
      // Only the exact field name "description" selects the description; another value, or none,
      // writes the prompt.
      changes[field(target, "field") == "description" ? "description" : "prompt"] = jsonString(content);
    }
    tovaroSetAssetDetails(next, *row, changes);
  } else if (kind == QLatin1String("shot-group")) {
    if (content.size() > 5000) refuse("Response exceeds 5000 characters.");
    Json* shot = nullptr;
    Json& shots = next["shots"];
    if (shots.is_array()) {
      for (Json& candidate : shots) {
        if (candidate.is_object() && plainEquals(field(candidate, "id"), field(target, "shotId"))) {
          shot = &candidate;
          break;
        }
      }
    }
    // The shot is looked up by id in the shots the draft holds now, so the target must also name
    // the open episode. A target without a number fails this test too.
    if (!shot || tovaro::integerValue(field(target, "number")) != episode) refuse("Shot group was removed.");
    (*shot)["prompt"] = jsonString(content);
  } else {
    // The limit applies to the text as received, white space included, while a text of nothing but
    // white space is refused as empty.
    if (content.size() > tovaro::kScriptLimit || trimWhiteSpace(content).isEmpty()) refuse("Invalid script length.");
    Json record = Json::object();
    const std::optional<qint64> number = tovaro::integerValue(field(target, "number"));
    // Without a number in the target, the script goes to the open episode.
    record["number"] = number.value_or(episode);
    record["script"] = jsonString(content);
    next = tovaroApplyBook(next, Json::array({record}));
    // The script may belong to another episode than the open one. With episode 2 open and a target
    // of 5, the record is written for 5, and then the draft is set to episode 2 again.
    next = tovaroChangeEpisode(next, episode);
  }
  takeDraft(s, std::move(next));
}

// Declared ahead so that the overload below can hand its call on to it.
QCoro::Task<void> tovaroApplyImportResult(QPointer<TovaroWorkspacePageState> state, Json result, QPointer<QWidget> context);

// A plain function, not a coroutine: it wraps the raw pointer at once, before anything can
// suspend, so the widget is tracked for the whole import.
QCoro::Task<void> tovaroApplyImportResult(QPointer<TovaroWorkspacePageState> state, Json result, QWidget* context) {
  return tovaroApplyImportResult(std::move(state), std::move(result), QPointer<QWidget>(context));
}

QCoro::Task<void> tovaroApplyImportResult(QPointer<TovaroWorkspacePageState> state, Json result, QPointer<QWidget> context) {
  TovaroWorkspacePageState& s = liveState(state);
  const Json last = tovaroMap(field(tovaroMap(field(s.project.document, "webDetails")), "lastImport"));
  // The id must be a string, so two records that both lack one do not count as the same request.
  const bool same = field(result, "requestId").is_string() && plainEquals(field(last, "requestId"), field(result, "requestId"));
  // This revision of the request is already in the project, so a repeated delivery neither saves
  // nor reports anything.
  if (same && plainEquals(field(last, "importRevision"), field(result, "importRevision"))) co_return;
  const Json version(s.project.version);
  // The result must fit the current version, or be a further revision of the request whose last
  // import produced that version. A result parsed at version 7 whose first revision was recorded
  // with appliedVersion 8 is still accepted at version 8, but refused at 9.
  if (!plainEquals(field(result, "projectVersion"), version) &&
      !(same && plainEquals(field(last, "appliedVersion"), version))) {
    throw FormatException(QString::fromUtf16(u"项目版本已变更，解析结果已保留 / Project version changed; parsed result retained."));
  }
  Json applied = result;
  // Records in advance the version this save should lead to, which is what the check above
  // compares when the next revision of the same request arrives.
  if (!field(result, "importRevision").is_null()) applied["appliedVersion"] = s.project.version + 1;
  const Json document = tovaroApplyImport(s.draft, applied);
  const Json skipped = field(field(field(document, "webDetails"), "lastImport"), "skippedOnSave");

  TovaroService& service = s.service();
  const QString org = s.session.orgId;
  // Copies kept in the coroutine, so what is passed to the save does not change if the state takes
  // another project during the wait.
  const TovaroProject loaded = s.project;
  TovaroProject saved = co_await service.save(org, loaded, tovaroPersistShotDrafts(document));
  // From here on the code goes through the QPointer instead of s, which may have been destroyed
  // during the save. The save itself stands even when this returns early.
  if (!state || !state->canAuthor()) co_return;

  const TovaroStrings texts(state->strings());
  // Each condition adds a sentence, and they are joined with spaces. Three episodes, two skipped
  // items and one skipped relation give "Saved 3 original episode scripts. Skipped items or
  // relationships: 3. Review the parsed results."
  QStringList sentences;
  const qsizetype episodes = tovaroRows(field(field(result, "result"), "episodes")).size();
  sentences << (episodes < 1 ? texts.tovaroText(u"已保存导入的素材。", u"Saved imported assets.")
                             : texts.tovaroText(QString::fromUtf16(u"已保存 ") + QString::number(episodes) +
                                                    QString::fromUtf16(u" 集剧本原文。"),
                                                QString::fromLatin1("Saved ") + QString::number(episodes) +
                                                    QString::fromLatin1(" original episode scripts.")));
  const Json& status = field(field(result, "job"), "status");
  if (status == "needs_attention" || status == "cancelled") {
    sentences << texts.tovaroText(u"部分素材批次尚未完成。", u"Some asset batches are unfinished.");
  }
  const qint64 k = tovaro::integerValue(field(result, "skippedItems")).value_or(0) +
                   static_cast<qint64>(tovaroRows(field(result, "skippedRelations")).size());
  if (k > 0) {
    sentences << texts.tovaroText(QString::fromUtf16(u"有 ") + QString::number(k) +
                                      QString::fromUtf16(u" 项素材或人物关系未导入，请核对解析结果。"),
                                  QString::fromLatin1("Skipped items or relationships: ") + QString::number(k) +
                                      QString::fromLatin1(". Review the parsed results."));
  }
  // Counts what was left out while merging into the draft, apart from the skips counted above,
  // which came with the result. No number means no sentence.
  const std::optional<qint64> onSave = tovaro::integerValue(skipped);
  if (onSave && *onSave > 0) {
    sentences << texts.tovaroText(QString::fromUtf16(u"保存时跳过 ") + QString::number(*onSave) +
                                      QString::fromUtf16(u" 项，原因是与现有素材冲突或项目容量不足。"),
                                  QString::number(*onSave) +
                                      QString::fromLatin1(" items were skipped due to conflicts or project capacity."));
  }
  const QString message = sentences.join(QLatin1Char(' '));
  // The toast needs a visible widget, but the signal goes out either way.
  if (context && context->isVisible()) AppToast::show(context, message, AppToastTone::info);
  emit state->toastShown(message);

  state->setProject(saved);
  // The draft is rebuilt from the document the save returned, and tovaroRestoreShotDrafts is the
  // counterpart of the tovaroPersistShotDrafts call made before saving.
  state->draft = tovaroRestoreShotDrafts(tovaro::copy(saved.document));
  state->stage = saved.stage();
  state->revision += 1;
  state->syncSelection();
  state->notify();
}

AppLifecycle* TovaroWorkspacePageState::lifecycle() const { return lifecycle_; }

// ---- the pages ---------------------------------------------------------------------------

QCoro::Task<void> tovaroOpenAssistant(QWidget* context, QPointer<TovaroWorkspacePageState> state) {
  if (!context || !state || !state->canAuthor()) co_return;
  // Searched from the workspace page rather than from the pressed button.
  Navigator* navigator = Navigator::maybeOf(workspaceOf(context));
  if (!navigator) co_return;
  TovaroWorkspacePageState& s = *state;
  QList<TovaroModel> models = s.session.models.value(QString::fromLatin1("chat"));
  // The callbacks hold this pointer because the opened page can call them at a time when the state
  // no longer exists.
  QPointer<TovaroWorkspacePageState> target = state;
  // The assistant gets its own copy of the draft, so its answers reach the real one only through
  // the callback to tovaroApplyAssistantAnswer.
  auto* page = new TovaroAssistantPage(
      s.service().authoring(), tovaro::copy(s.draft), s.session.orgId, s.userId.value_or(QString()), s.project.id,
      models, [target] { return target && target->canAuthor(); },
      [target](Json answerTarget, QString content) {
        return tovaroApplyAssistantAnswer(target, std::move(answerTarget), std::move(content));
      },
      s.service().preferences());
  auto* scoped = new TovaroScopedAuthoring(page, [target] { return target && target->validScope(); }, s.auth());
  co_await navigator->push(scoped);
}

QCoro::Task<void> tovaroImportMaterials(QWidget* context, QPointer<TovaroWorkspacePageState> state) {
  if (!context || !state || !state->validScope() || !state->canAuthor()) co_return;
  // The page, not the pressed button: the save repaints the page and may take that button away.
  QPointer<QWidget> where(workspaceOf(context));
  if (!where || !Navigator::maybeOf(where)) co_return;
  std::function<QCoro::Task<void>()> save = [state]() -> QCoro::Task<void> { return state->save(); };
  // Saves first, since the import page is given the stored project and its version, which
  // tovaroApplyImportResult later compares.
  co_await state->guard(std::move(save));
  // A draft that is still dirty means the save did not go through or new edits came in during the
  // wait; the import page is not opened then.
  if (!state || !where || !state->canAuthor() || state->documentDirty()) co_return;
  Navigator* navigator = Navigator::maybeOf(where);
  if (!navigator) co_return;
  TovaroWorkspacePageState& s = *state;
  QPointer<TovaroWorkspacePageState> target = state;
  TovaroImportEnvironment environment;
  environment.lifecycle = s.lifecycle();
  auto* page = new TovaroImportPage(
      s.service().authoring(), s.project, s.session, s.userId.value_or(QString()),
      [target] { return target && target->canAuthor(); },
      [target, where](Json result) { return tovaroApplyImportResult(target, std::move(result), where.data()); },
      s.service().preferences(), environment);
  auto* scoped = new TovaroScopedAuthoring(page, [target] { return target && target->validScope(); }, s.auth());
  // The route is looked up when the page asks to close, because the wrapper has no route before
  // the push below.
  QObject::connect(page, &TovaroImportPage::closeRequested, scoped, [scoped] {
    if (Route* route = Navigator::routeOf(scoped); route && route->navigator()) route->navigator()->pop();
  });
  co_await navigator->push(scoped);
}

TovaroAuthoringButtons::TovaroAuthoringButtons(TovaroWorkspacePageState& state, QWidget* parent)
    : QWidget(parent), state_(&state) {
  setObjectName(QStringLiteral("tovaro-authoring-buttons"));
  auto* row = new FlowLayout(this, 0, 8);
  import_ = new QPushButton(this);
  import_->setObjectName(QStringLiteral("tovaro-import-materials"));
  setButtonVariant(import_, ButtonVariant::outlined);
  connect(import_, &QPushButton::clicked, this, [this] { launch(tovaroImportMaterials(this, state_), kTag); });
  row->addWidget(import_);
  assistant_ = new QPushButton(this);
  assistant_->setObjectName(QStringLiteral("tovaro-assistant"));
  setButtonVariant(assistant_, ButtonVariant::outlined);
  connect(assistant_, &QPushButton::clicked, this, [this] { launch(tovaroOpenAssistant(this, state_), kTag); });
  row->addWidget(assistant_);
  // Texts and enabled states are set in refresh alone, so the constructor calls it once both
  // buttons exist.
  refresh();
}

// The constructor connects to no signal of the state, so a change of language or of the blocked
// state shows only after another call of this method. Both buttons are disabled when there is no
// state.
void TovaroAuthoringButtons::refresh() {
  const TovaroStrings texts(strings(this));
  import_->setText(texts.tovaroText(u"五类资料 AI 导入", u"AI material import"));
  assistant_->setText(texts.tovaroText(u"AI 创作助手", u"AI assistant"));
  const bool enabled = state_ && !state_->sharedBlocked();
  import_->setEnabled(enabled);
  assistant_->setEnabled(enabled);
}

}  // namespace vorlix
