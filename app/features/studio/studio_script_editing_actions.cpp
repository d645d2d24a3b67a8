/*
 * Shows a row of buttons for a project's story, each opening a form whose result goes to the
 * studio service as a revision or a command. A click passes through run, which admits one action
 * at a time, keeps the busy and error state that rebuild paints, and then awaits the change
 * callback. Revision and scene edits load the workspace afresh, edit a copied record and send it
 * back with the id of the head they started from. Dialogs and requests can outlast the widget, so
 * the actions hold a QPointer and test it after an await before using members again.
 */
#include "app/features/studio/studio_script_editing_actions.h"
#include "app/features/studio/studio_json_members.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "app/core/async/launch.h"
#include "app/core/net/api_request_exception.h"
#include "app/platform/app_dialog.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/widgets/styled_labels.h"
#include "app/platform/navigator.h"

namespace vorlix {

namespace {

const QString kTag = QStringLiteral("[studio]");

// Decodes as UTF-8, which the Chinese labels in this file need; a Latin-1 conversion would garble
// them.
QString s(const char* text) { return QString::fromUtf8(text); }

using studio_json::member;

// Covers only the common text field; callers set numeric, list or choices on the returned value,
// as sceneFields and newDirection do.
StudioEditField field(const char* key, const char* zh, const char* en, int lines = 1, bool required = false) {
  StudioEditField f;
  f.key = s(key);
  f.zhLabel = s(zh);
  f.enLabel = s(en);
  f.lines = lines;
  f.required = required;
  return f;
}

// Scene rows as they are edited: each a copy with "targetDurationSeconds" from the milliseconds.
Json preparedScenes(const Json& workspace) {
  Json scenes = studioRows(member(workspace, "scenes"));
  for (Json& scene : scenes) {
    const Json& ms = member(scene, "targetDurationMs");
    // 4500 ms becomes 4.5, and a value that is no number becomes 0, so the numeric form field
    // always has a number to start from. targetDurationMs stays in the copy as it was.
    scene["targetDurationSeconds"] = ms.is_number() ? Json(ms.get<double>() / 1000.0) : Json(0);
  }
  return scenes;
}

}  // namespace

StudioScriptEditingActions::StudioScriptEditingActions(QString projectId, StudioWorkflowService& workflow,
                                                       Changed onChanged, std::function<void(bool)> onBusyChanged,
                                                       std::optional<QString> baseCandidateId,
                                                       std::optional<QString> model, QWidget* parent)
    : QWidget(parent),
      projectId_(std::move(projectId)),
      workflow_(workflow),
      onChanged_(std::move(onChanged)),
      onBusyChanged_(std::move(onBusyChanged)),
      baseCandidateId_(std::move(baseCandidateId)),
      model_(std::move(model)) {
  setObjectName(QStringLiteral("studio-script-actions"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  // Must come before rebuild, which dereferences the label, the buttons and the progress bar.
  makeWidgets();
  rebuild();
}

void StudioScriptEditingActions::setChoices(std::optional<QString> baseCandidateId, std::optional<QString> model) {
  // Equal values leave the widgets alone. A running action is not interrupted, but it reads these
  // members late, after its dialogs close, so it picks up values set in the meantime.
  if (baseCandidateId == baseCandidateId_ && model == model_) return;
  baseCandidateId_ = std::move(baseCandidateId);
  model_ = std::move(model);
  rebuild();
}

QString StudioScriptEditingActions::t(const char* zh, const char* en) const { return studioLabel(this, s(zh), s(en)); }

// Prefixes the project: {"commands", "revise-scene"} becomes projects, the project id, commands,
// revise-scene.
QStringList StudioScriptEditingActions::path(const QStringList& segments) const {
  QStringList out{s("projects"), projectId_};
  out.append(segments);
  return out;
}

QList<StudioEditField> StudioScriptEditingActions::planFields() {
  return {field("title", "标题", "Title", 1, true), field("logline", "故事梗概", "Logline", 3)};
}

// Here "beats" is a list of sub-records with a title and a summary; in sceneFields the same key
// holds plain texts, one per line.
QList<StudioEditRows> StudioScriptEditingActions::planRows() {
  StudioEditRows beats;
  beats.key = s("beats");
  beats.zhLabel = s("故事节拍");
  beats.enLabel = s("Story beats");
  beats.fields = {field("title", "标题", "Title"), field("summary", "描述", "Summary", 3)};
  return {beats};
}

QList<StudioEditField> StudioScriptEditingActions::fullStoryFields() {
  return {field("title", "标题", "Title", 1, true), field("text", "完整故事", "Full story", 8, true)};
}

QList<StudioEditField> StudioScriptEditingActions::sceneFields() {
  // Edits the key that preparedScenes derives, not the stored milliseconds.
  StudioEditField duration = field("targetDurationSeconds", "时长（秒）", "Duration (seconds)");
  duration.numeric = true;
  StudioEditField beats = field("beats", "节拍（每行一项）", "Beats (one per line)", 3);
  beats.list = true;
  return {field("title", "标题", "Title", 1, true), field("slugline", "地点与时间", "Location and time"),
          field("summary", "场景目的", "Scene purpose", 3), field("actionText", "动作描述", "Action", 4), duration, beats};
}

QList<StudioEditRows> StudioScriptEditingActions::sceneRows() {
  StudioEditRows dialogue;
  dialogue.key = s("dialogue");
  dialogue.zhLabel = s("对白");
  dialogue.enLabel = s("Dialogue");
  dialogue.fields = {field("speaker", "角色", "Speaker", 1, true), field("line", "台词", "Line", 2, true),
                     field("emotion", "情绪", "Emotion"), field("speechType", "台词类型", "Speech type")};
  return {dialogue};
}

void StudioScriptEditingActions::makeWidgets() {
  errorLabel_ = new QLabel(this);
  errorLabel_->setObjectName(QStringLiteral("studio-script-actions-error"));
  errorLabel_->setWordWrap(true);
  // Error messages can come from a failed request, so they are shown literally instead of letting
  // Qt detect and render rich text.
  errorLabel_->setTextFormat(Qt::PlainText);
  labels::setTextColor(errorLabel_, &ColorRoles::error);
  layout_->addWidget(errorLabel_);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  QPointer<StudioScriptEditingActions> self(this);
  auto add = [&](const char* name, std::function<QCoro::Task<void>()> action) {
    auto* button = new QPushButton(this);
    button->setObjectName(QString::fromLatin1(name));
    setButtonVariant(button, ButtonVariant::outlined);
    button->setIcon(AppIcon::icon(0xE1F9));  // pencil
    // The action is copied into run's by-value parameter. The closures below are coroutines that
    // reach self through their captures, so the closure has to live until the coroutine ends;
    // run's frame provides that.
    connect(button, &QPushButton::clicked, this, [this, action] { launch(run(action), kTag); });
    row->addWidget(button);
    buttons_.append(button);
    return button;
  };
  // The order of the add calls fixes each button's index in buttons_, which rebuild uses to pick
  // its text.
  add("studio-script-edit-plan", [self]() -> QCoro::Task<void> {
    const QString title = self->t("编辑故事方案", "Edit story plan");
    return self->editRevision(s("story.plan"), planFields(), planRows(), title);
  });
  add("studio-script-edit-full", [self]() -> QCoro::Task<void> {
    const QString title = self->t("编辑完整故事", "Edit full story");
    return self->editRevision(s("story.full"), fullStoryFields(), {}, title);
  });
  add("studio-script-edit-scenes", [self]() -> QCoro::Task<void> { return self->editScenes(false); });
  add("studio-script-revise-scene", [self]() -> QCoro::Task<void> { return self->editScenes(true); });
  newDirection_ = add("studio-script-new-direction", [self]() -> QCoro::Task<void> { return self->newDirection(); });
  row->addStretch(1);
  layout_->addLayout(row);
  auto* bar = new QProgressBar(this);
  bar->setObjectName(QStringLiteral("studio-script-actions-progress"));
  // An empty range makes Qt show a moving busy indicator instead of a percentage.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setMaximumHeight(4);
  layout_->addWidget(bar);
  // Assigned last, because changeEvent takes a non-null progress_ as the sign that all widgets
  // rebuild needs exist.
  progress_ = bar;
}

// Repaints everything that depends on the language, busy_, error_ or baseCandidateId_; call it
// after changing one of them.
void StudioScriptEditingActions::rebuild() {
  errorLabel_->setVisible(error_.has_value());
  if (error_ && errorLabel_->text() != *error_) errorLabel_->setText(*error_);
  // One entry per button, in the order of the add calls in makeWidgets. The loop runs over
  // buttons_, so a new button needs its text here or the index leaves the array.
  const QString texts[] = {t("编辑故事方案", "Edit story plan"), t("编辑完整故事", "Edit full story"),
                           t("编辑场景与对白", "Edit scenes and dialogue"), t("AI 调整场景", "Revise scene with AI"),
                           t("生成新叙事方向", "Generate a new direction")};
  for (int i = 0; i < buttons_.size(); ++i) {
    labels::setPlainText(buttons_[i], texts[i]);
    buttons_[i]->setAccessibleName(texts[i]);
    buttons_[i]->setEnabled(!busy_);
  }
  // A new direction starts from an existing candidate, so without one the button is hidden, not
  // just disabled.
  newDirection_->setVisible(baseCandidateId_.has_value());
  progress_->setVisible(busy_);
}

void StudioScriptEditingActions::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  const QEvent::Type type = event->type();
  // Texts follow the widget's locale, which Qt can also change through a new parent, hence
  // ParentChange. Such events may arrive before makeWidgets has finished.
  if (progress_ && (type == QEvent::LanguageChange || type == QEvent::LocaleChange || type == QEvent::ParentChange)) rebuild();
}

QCoro::Task<void> StudioScriptEditingActions::run(std::function<QCoro::Task<void>()> action) {
  // busy_ is set before the first suspension, so a second click finds it true and returns without
  // starting anything.
  if (busy_) co_return;
  QPointer<StudioScriptEditingActions> self(this);
  busy_ = true;
  error_.reset();
  rebuild();
  if (onBusyChanged_) onBusyChanged_(true);
  std::exception_ptr failure;
  try {
    co_await action();
    // Runs after every action that returns normally, a cancelled dialog included. Being inside the
    // try, a failure of the callback ends up in the same error label.
    if (self && self->onChanged_) co_await self->onChanged_();
  } catch (...) {
    failure = std::current_exception();
  }
  // The widget may have been destroyed while the action was suspended. The failure is only stored
  // above, so no member is touched before this test.
  if (!self) co_return;
  bool fault = false;
  if (failure) {
    // Rethrown to sort it by type: an ApiRequestException shows its own message, another
    // std::exception a general one, and anything else is marked to leave this coroutine.
    try {
      std::rethrow_exception(failure);
    } catch (const ApiRequestException& e) {
      self->error_ = e.message();
    } catch (const std::exception&) {
      self->error_ = self->t("保存失败，请重试", "Save failed. Please retry.");
    } catch (...) {
      fault = true;
    }
  }
  // The state is reset before an unknown failure is rethrown, so the buttons are enabled again in
  // that case too.
  self->busy_ = false;
  self->rebuild();
  if (self->onBusyChanged_) self->onBusyChanged_(false);
  if (fault) std::rethrow_exception(failure);
}

// Builds the path before suspending and uses only the reply afterwards, so it needs no QPointer of
// its own; callers still test theirs.
QCoro::Task<Json> StudioScriptEditingActions::load() {
  const QStringList segments = path({s("story-workspace")});
  const Json reply = co_await workflow_.loadStudioResource(segments);
  co_return studioMap(member(reply, "workspace"));
}

QCoro::Task<void> StudioScriptEditingActions::editRevision(QString documentType, QList<StudioEditField> fields,
                                                           QList<StudioEditRows> rows, QString title) {
  QPointer<StudioScriptEditingActions> self(this);
  const Json workspace = co_await load();
  if (!self) co_return;
  const Json head = studioMap(member(member(workspace, "heads"), documentType.toStdString().c_str()));
  // Thrown as ApiRequestException so that run shows this text as it stands instead of the general
  // save error.
  if (head.empty()) throw ApiRequestException(self->t("请先采用故事方案", "Adopt a story plan first"));
  const Json content = studioMap(member(head, "content"));
  const std::optional<Json> edited = co_await showStudioRecordEditor(self.data(), fields, content, title, rows);
  if (!self || !edited) co_return;
  Json body = Json::object();
  body["revisionType"] = jsonString(documentType);
  body["content"] = *edited;
  // Id of the head as loaded before the dialog opened, not of whatever is current at saving, so
  // the request names the revision the edit is based on.
  body["expectedHeadRevisionId"] = member(head, "id");
  body["source"] = "user";
  body["reason"] = jsonString(title);
  const QStringList segments = self->path({s("revisions")});
  co_await self->workflow_.writeStudioResource(segments, std::move(body));
}

// Completes with the id of the clicked scene, or with nothing when no scene was picked. Takes the
// scenes by value, so the builder works on its own copy.
QCoro::Task<std::optional<QString>> StudioScriptEditingActions::chooseScene(Json scenes) {
  const QString title = t("选择场景", "Choose scene");
  const QString close = t("关闭", "Close");
  AppDialogBuilder builder = [title, close, scenes](QWidget* parent) -> QWidget* {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("studio-script-scene-chooser"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(new QLabel(title));
    for (const Json& scene : scenes) {
      const QString id = jsonToQString(member(scene, "id"));
      auto* option = new QPushButton(jsonToQString(member(scene, "title")));
      option->setObjectName(QStringLiteral("studio-script-scene-") + id);
      option->setFlat(true);
      QObject::connect(option, &QPushButton::clicked, box, [box, id] {
        if (Navigator* n = Navigator::maybeOf(box)) n->pop(id);
      });
      layout->addWidget(option);
    }
    auto* closeButton = new QPushButton(close);
    closeButton->setObjectName(QStringLiteral("studio-script-scene-close"));
    QObject::connect(closeButton, &QPushButton::clicked, box, [box] {
      // Pops without a value, unlike the scene buttons, which pop their id.
      if (Navigator* n = Navigator::maybeOf(box)) n->pop();
    });
    layout->addWidget(closeButton, 0, Qt::AlignRight);
    return box;
  };
  co_return co_await showAppDialog<QString>(this, std::move(builder));
}

// Both modes end in the same form and the same write. With ai set, the user first gives an
// instruction and the returned proposal is merged into the record, so script-revisions is written
// only after the user has saved the merged scene.
QCoro::Task<void> StudioScriptEditingActions::editScenes(bool ai) {
  QPointer<StudioScriptEditingActions> self(this);
  const Json workspace = co_await load();
  if (!self) co_return;
  const Json scenes = preparedScenes(workspace);
  if (scenes.empty()) throw ApiRequestException(self->t("请先采用剧本", "Adopt a script first"));
  const std::optional<QString> chosen = co_await self->chooseScene(scenes);
  if (!self || !chosen) co_return;
  Json record = Json::object();
  for (const Json& scene : scenes) {
    if (jsonToQString(member(scene, "id")) == *chosen) record = scene;
  }
  QString title = self->t("编辑场景剧本", "Edit scene");
  if (ai) {
    StudioEditField instruction = field("instruction", "调整要求", "Revision instructions", 4, true);
    Json request = Json::object();
    request["instruction"] = "";
    const QString requestTitle = self->t("调整当前场景", "Revise scene");
    const QList<StudioEditField> requestFields{instruction};
    const std::optional<Json> asked = co_await showStudioRecordEditor(self.data(), requestFields, request, requestTitle);
    if (!self || !asked) co_return;
    Json query = Json::object();
    query["type"] = "chat";
    query["purpose"] = "story";
    query["projectId"] = jsonString(self->projectId_);
    const QStringList modelSegments{s("models")};
    const Json models = co_await self->workflow_.loadStudioResource(modelSegments, std::move(query));
    if (!self) co_return;
    std::optional<QString> model = self->model_;
    // Order of preference: the widget's model, the last used one, the recommended one. With model_
    // unset, lastUsedModelName "" and recommendedModelName "b", the first pass skips the empty
    // text and the second picks "b".
    for (const char* key : {"lastUsedModelName", "recommendedModelName"}) {
      if (model && !model->isEmpty()) break;
      const Json& value = member(models, key);
      if (value.is_string() && !value.get_ref<const std::string&>().empty()) model = jsonToQString(value);
    }
    if (!model || model->isEmpty()) throw ApiRequestException(self->t("没有可用的剧本模型", "No story model available"));
    Json body = Json::object();
    body["scene"] = record;
    body["instruction"] = member(*asked, "instruction");
    body["model"] = jsonString(*model);
    const QStringList command = self->path({s("commands"), s("revise-scene")});
    const Json reply = co_await self->workflow_.writeStudioResource(command, std::move(body));
    if (!self) co_return;
    const Json proposal = studioMap(member(member(reply, "revision"), "scene"));
    // Overlays the proposal key by key; keys it lacks, such as an id it does not repeat, keep the
    // scene's current value.
    for (const auto& [key, value] : proposal.items()) record[key] = value;
    title = self->t("校对并应用场景调整", "Review and apply revision");
  }
  const std::optional<Json> edited = co_await showStudioRecordEditor(self.data(), sceneFields(), record, title, sceneRows());
  if (!self || !edited) co_return;
  Json saved = Json::array();
  // The request carries the whole list in its loaded order, with the edited record in place of the
  // chosen scene; sending that scene alone would drop the others from the body.
  for (const Json& scene : scenes) saved.push_back(jsonToQString(member(scene, "id")) == *chosen ? *edited : scene);
  Json body = Json::object();
  body["scenes"] = std::move(saved);
  body["expectedHeadRevisionId"] = member(member(member(workspace, "heads"), "story.script"), "id");
  body["reason"] = "用户编辑场景剧本";
  const QStringList segments = self->path({s("script-revisions")});
  co_await self->workflow_.writeStudioResource(segments, std::move(body));
}

QCoro::Task<void> StudioScriptEditingActions::newDirection() {
  QPointer<StudioScriptEditingActions> self(this);
  StudioEditField brief = field("directionBrief", "调整方向", "Direction", 4, true);
  StudioEditField intensity = field("revisionIntensity", "调整幅度", "Intensity");
  intensity.choices = {s("light"), s("reimagine")};
  Json record = Json::object();
  record["directionBrief"] = "";
  // Preselects one of the choices above; the two spellings have to match.
  record["revisionIntensity"] = "light";
  const QString title = t("生成新叙事方向", "Generate a new direction");
  const QList<StudioEditField> fields{brief, intensity};
  const std::optional<Json> edited = co_await showStudioRecordEditor(this, fields, record, title);
  if (!self || !edited) co_return;
  Json body = Json::object();
  // Sent as an explicit null when unset. The member is read after the dialog closes, so it
  // reflects a setChoices call made while the form was open.
  body["baseCandidateId"] = self->baseCandidateId_ ? jsonString(*self->baseCandidateId_) : Json(nullptr);
  for (const auto& [key, value] : edited->items()) body[key] = value;
  // Set after the form's values are copied in; without a chosen model the key is left out, not
  // sent as null.
  if (self->model_) body["model"] = jsonString(*self->model_);
  const QStringList segments = self->path({s("commands"), s("generate-story")});
  co_await self->workflow_.writeStudioResource(segments, std::move(body));
}

}  // namespace vorlix
