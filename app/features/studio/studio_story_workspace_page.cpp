/*
 * Draws the workspace page of one story project and runs its script stage, from source text
 * through a generated plan to scenes, while the assets, storyboard and film stages go to an
 * embedded workflow panel. The widgets are made once; after that, coroutines change members and
 * call rebuild(), which copies the state into the widgets. Reloads and stage switches each take a
 * new stageGeneration_ and compare it after their waits, so an overtaken run stops before it
 * changes the shown stage, error or spinner. Story generation is a server job polled by a one-shot
 * timer, and a finished job leads to a fresh workspace read. busy_ turns away new actions while
 * one runs, and dirty_ makes leaving or reloading ask first.
 */
#include "app/features/studio/studio_story_workspace_page.h"
#include "app/features/studio/studio_json_members.h"

#include <QButtonGroup>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/core/async/launch.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/reports/content_report_button.h"
#include "app/core/text/app_strings.h"
#include "app/core/widgets/history_controls.h"
#include "app/features/studio/desktop/studio_desktop_story_layout.h"
#include "app/features/studio/studio_script_editing_actions.h"
#include "app/features/studio/studio_service.h"
#include "app/features/studio/studio_story_workflow_panel.h"
#include "app/platform/app_dialog.h"
#include "app/platform/desktop/desktop_section_layout.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/refresh_shortcut.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/page_scaffold.h"
#include "app/core/widgets/styled_labels.h"

namespace vorlix {

namespace {

const QString kTag = QStringLiteral("[studio]");
// Counted in UTF-16 units, because QString::size() and left() work in them; a character outside
// the basic plane, such as most emoji, uses up two. The text field, generateStory() and the upload
// reply all hold to this one limit.
constexpr int kMaxIdeaLength = 20000;
// Equals 10 * 1024 * 1024. uploadSource() compares with ">", so a file of exactly this size still
// passes.
constexpr qint64 kMaxSourceBytes = 10485760;

// The literals hold Chinese text in UTF-8, so they have to be decoded as such; a Latin-1
// conversion would garble them.
QString s(const char* text) { return QString::fromUtf8(text); }

// Plain text is forced because Qt labels otherwise guess the format: a title typed as "<b>x</b>"
// would be drawn bold instead of as it was written.
QLabel* label(const QString& text, const QString& name = {}) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  if (!name.isEmpty()) l->setObjectName(name);
  return l;
}

QFrame* card(const QString& name = {}) {
  auto* frame = new QFrame;
  frame->setFrameShape(QFrame::StyledPanel);
  if (!name.isEmpty()) frame->setObjectName(name);
  return frame;
}

// The gaps above and below belong to the holder, and so does the object name. Hiding the returned
// widget therefore removes line and spacing together, which updatePlan() uses when a plan has no
// beats.
QWidget* divider(const QString& name) {
  auto* holder = new QWidget;
  holder->setObjectName(StudioStoryWorkspaceKeys::divider(name));
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 16, 0, 16);
  auto* rule = new QFrame;
  rule->setFrameShape(QFrame::HLine);
  layout->addWidget(rule);
  return holder;
}

// `_string`: none is empty, anything else its text.
QString textOf(const Json& value) {
  // Null becomes an empty string, so callers can test isEmpty() and put their own text in place,
  // as updatePlan() does for a missing title.
  if (value.is_null()) return QString();
  if (value.is_string()) return jsonToQString(value);
  // A value that is neither null nor text, a number for instance, is shown in its encoded form
  // rather than dropped.
  return encodeJson(value);
}

// `_maps`: the maps of a list.
Json mapsOf(const Json& value) { return studioRows(value); }

using studio_json::member;


}  // namespace

// By the time `stage_` is initialised the parameter `project` has been moved from, so the stage
// key is read from project_. Members are initialised in the order of their declaration, which
// means project_ must stay declared ahead of stage_.
StudioStoryWorkspacePage::StudioStoryWorkspacePage(StudioProject project, StudioService& service,
                                                   StudioStoryWorkspaceOptions options, QWidget* parent)
    : QWidget(parent),
      project_(std::move(project)),
      service_(service),
      workflow_(service.workflow()),
      options_(options),
      stage_(stageFromKey(project_.lastStageKey)) {
  setObjectName(QStringLiteral("studio-story-workspace-page"));
  // The timer fires once per arming, and pollJob() arms it again only after its own read has
  // ended. A slow answer thus puts off the next read instead of letting reads pile up.
  pollTimer_.setSingleShot(true);
  connect(&pollTimer_, &QTimer::timeout, this, [this] { launch(pollJob(pollJobId_), kTag); });

  idea_ = new QPlainTextEdit(this);
  idea_->setObjectName(QStringLiteral("studio-story-source-text"));
  connect(idea_, &QPlainTextEdit::textChanged, this, [this] {
    // The field stops input at the limit.
    if (idea_->toPlainText().size() > kMaxIdeaLength) {
      // setPlainText() emits textChanged again, so this handler runs nested: a text of 20003 units
      // is cut to 20000, the nested run finds it within the limit and does nothing. The cursor is
      // moved afterwards because replacing the text puts it back at the start.
      QString text = idea_->toPlainText().left(kMaxIdeaLength);
      idea_->setPlainText(text);
      idea_->moveCursor(QTextCursor::End);
    }
  });
  duration_ = new QLineEdit(this);
  duration_->setObjectName(QStringLiteral("studio-story-duration"));
  duration_->setPlaceholderText(QStringLiteral("60"));
  audience_ = new QLineEdit(this);
  audience_->setObjectName(QStringLiteral("studio-story-audience"));
  genre_ = new QLineEdit(this);
  genre_->setObjectName(QStringLiteral("studio-story-genre"));

  // The input fields above must exist by now, because the screen places idea_, duration_,
  // audience_ and genre_ in its layouts and makes them the buddies of their labels.
  makeScreen();
  QPointer<StudioStoryWorkspacePage> self(this);
  // The shortcut can hold this function longer than a page that is going away, so it goes through
  // a QPointer. The caller expects a task in any case, hence the empty coroutine that is already
  // finished when the page is gone.
  shortcut_ = new RefreshShortcut(this, [self]() -> QCoro::Task<void> {
    if (!self) return []() -> QCoro::Task<void> { co_return; }();
    return self->reload();
  });
  // makeScreen() leaves most texts empty, so one rebuild() is needed before the first answer
  // arrives; otherwise the page would open with blank labels and buttons.
  rebuild();
  launch(reload(), kTag);
}

// Requests under way are not cancelled here. Their coroutines hold a QPointer to the page, test it
// after each wait and return once it is null, so new code after a co_await has to make the same
// test before it touches a member.
StudioStoryWorkspacePage::~StudioStoryWorkspacePage() { pollTimer_.stop(); }

// The reverse of stageKey(). An empty or unknown key falls back to the script stage, so a project
// that has no stored stage opens at the beginning.
StudioStoryWorkspacePage::Stage StudioStoryWorkspacePage::stageFromKey(const QString& key) {
  if (key == QLatin1String("assets")) return Stage::assets;
  if (key == QLatin1String("storyboard")) return Stage::storyboard;
  if (key == QLatin1String("film")) return Stage::film;
  return Stage::script;
}

QString StudioStoryWorkspacePage::stageKey(Stage stage) {
  switch (stage) {
    case Stage::script: return s("script");
    case Stage::assets: return s("assets");
    case Stage::storyboard: return s("storyboard");
    case Stage::film: return s("film");
  }
  return s("script");
}

namespace {
// A switch stores the stage together with its starting substage: going to assets sends "assets"
// with "characters", and a return to script sends "script" with "input".
QString substageKey(StudioStoryWorkspacePage::Stage stage) {
  using Stage = StudioStoryWorkspacePage::Stage;
  switch (stage) {
    case Stage::script: return s("input");
    case Stage::assets: return s("characters");
    case Stage::storyboard: return s("design");
    case Stage::film: return s("timeline");
  }
  return s("input");
}
}  // namespace

// The language is decided at the moment of the call. rebuild() asks again for its labels after a
// switch, while a message already stored in error_ keeps the language it was made in.
QString StudioStoryWorkspacePage::copy(const char* zh, const char* en) const { return chinese() ? s(zh) : s(en); }

QString StudioStoryWorkspacePage::stageLabel(Stage stage) const {
  const bool zh = chinese();
  switch (stage) {
    case Stage::script: return zh ? s("剧本创作") : s("Script");
    case Stage::assets: return zh ? s("角色与资产") : s("Assets");
    case Stage::storyboard: return zh ? s("分镜制作") : s("Storyboard");
    case Stage::film: return zh ? s("成片") : s("Film");
  }
  return QString();
}

// The server's own wording is shown only for request failures; other exceptions carry technical
// text, so they get the general sentence. `error` must not be null, because rethrowing an empty
// pointer is undefined; callers test their `failure` first.
QString StudioStoryWorkspacePage::message(std::exception_ptr error) const {
  try {
    std::rethrow_exception(error);
  } catch (const ApiRequestException& e) {
    return e.message();
  } catch (...) {
  }
  return copy("操作未完成，请重试。", "The operation did not complete. Try again.");
}

// The embedded panel and the script editing actions report here, so their work locks the tabs, the
// refresh button and the script controls just as the page's own actions do.
void StudioStoryWorkspacePage::setBusy(bool busy) {
  busy_ = busy;
  rebuild();
}

// ---- loading ----

QCoro::Task<void> StudioStoryWorkspacePage::reload() {
  // A reload asked for during an action is dropped, not queued. One that is declined in the
  // discard dialog returns before the generation is raised, so the poll timer and the shown data
  // stay as they were.
  if (busy_) co_return;
  QPointer<StudioStoryWorkspacePage> self(this);
  const bool go = co_await confirmDiscard();
  if (!go || !self) co_return;
  // The run that started last owns the page. Say this reload takes 5 and a tab press then takes 6:
  // when the reload's answer arrives, 5 no longer matches and it returns without clearing
  // loading_, which by then describes the spinner of run 6.
  const int generation = ++self->stageGeneration_;
  self->pollTimer_.stop();
  // Clearing the refusal is what makes Retry work after a refused poll: the workspace read below
  // may then arm the timer again for a job that is still active.
  self->pollRefused_ = false;
  self->loading_ = true;
  self->error_.reset();
  self->rebuild();
  std::exception_ptr failure;
  try {
    const QString id = self->project_.id;
    StudioProject loaded = co_await self->service_.loadProject(id);
    if (!self) co_return;
    if (generation == self->stageGeneration_) {
      self->project_ = std::move(loaded);
      // The stage stored on the server wins over the one on screen, so a reload can move the page
      // to another stage. It must be set before the load below, which is chosen by it.
      self->stage_ = stageFromKey(self->project_.lastStageKey);
      co_await self->loadStageData(self->stage_);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || generation != self->stageGeneration_) co_return;
  // The failure is handled after the generation test, so an overtaken reload cannot put its error
  // over the work of a newer run.
  if (failure) self->error_ = self->message(failure);
  self->loading_ = false;
  self->rebuild();
}

QCoro::Task<void> StudioStoryWorkspacePage::loadStageData(Stage stage) {
  // The later stages load their resources through the panel, so only the script stage reads
  // anything here. Exceptions pass to the caller: reload() shows them, while the recovery in
  // selectStage() swallows them to keep the earlier error.
  if (stage != Stage::script) co_return;
  QPointer<StudioStoryWorkspacePage> self(this);
  const QString id = project_.id;
  StudioStoryWorkspace workspace = co_await service_.loadStoryWorkspace(id);
  if (self) self->applyStoryWorkspace(std::move(workspace));
}

void StudioStoryWorkspacePage::applyStoryWorkspace(StudioStoryWorkspace workspace) {
  // The project is copied out first because the next line moves the whole workspace away, and
  // reading `workspace.project` after that would give a moved-from value.
  project_ = workspace.project;
  workspace_ = std::move(workspace);
  // The inputs are filled from the server once in the page's life. Polls and refreshes come
  // through here too, and without the flag each of them would overwrite what the user is typing.
  if (!inputsInitialised_) {
    inputsInitialised_ = true;
    for (const StudioSourceMaterial& material : workspace_->sourceMaterials) {
      // The first material with text other than white space fills the field; later ones are not
      // looked at, because the loop ends with the break below.
      if (!material.textContent || material.textContent->trimmed().isEmpty()) continue;
      idea_->setPlainText(*material.textContent);
      const QString& kind = material.kind;
      // Turns the stored kind into one of the option keys that updateCreativeInput() offers:
      // "idea_text" becomes "keywords", "novel" and "script" stay the same, and other kinds become
      // "auto".
      sourceType_ = kind == QLatin1String("idea_text") ? s("keywords")
                    : kind == QLatin1String("novel")   ? s("novel")
                    : kind == QLatin1String("script")  ? s("script")
                                                       : s("auto");
      break;
    }
    const Json& metadata = project_.metadata;
    // A project without these settings starts at 16:9 and 720P. Both defaults have to remain among
    // the options listed in updateCreativeInput(), or the select would hold a value it does not
    // offer.
    aspectRatio_ = member(metadata, "aspectRatio").is_string() ? jsonToQString(member(metadata, "aspectRatio")) : s("16:9");
    videoResolution_ =
        member(metadata, "videoResolution").is_string() ? jsonToQString(member(metadata, "videoResolution")) : s("720P");
    const Json& duration = member(metadata, "targetDurationSeconds");
    // The fraction is cut off, so 90.7 fills in "90". A missing, zero or negative duration leaves
    // the field alone, and an empty field then shows its placeholder.
    if (duration.is_number() && duration.get<double>() > 0) {
      duration_->setText(QString::number(static_cast<qint64>(duration.get<double>())));
    }
    audience_->setText(member(metadata, "audience").is_string() ? jsonToQString(member(metadata, "audience")) : QString());
  }
  // Scenes take precedence over a suggested plan, and with neither the chosen section stays. This
  // runs on each applied workspace, so a caller that wants another section must set section_ after
  // the call, as pollJob() does to show a new plan.
  if (!workspace_->scenes.isEmpty()) {
    section_ = ScriptSection::scenes;
  } else if (workspace_->suggestedCandidate()) {
    section_ = ScriptSection::plan;
  }
  // A workspace read that was on its way when the job's poll was refused does not start it
  // again; only Retry does.
  if (const std::optional<StudioStoryGenerationJob> job = workspace_->activeJob()) {
    if (!(pollRefused_ && job->id == pollJobId_)) schedulePoll(job->id);
  }
}

// Leaves loading_ alone, so the script stage stays visible during the read. A success does not
// clear error_ either; pollJob() relies on that when it refreshes the page after a failed job and
// still wants the job's error shown.
QCoro::Task<void> StudioStoryWorkspacePage::loadStoryWithoutSpinner() {
  QPointer<StudioStoryWorkspacePage> self(this);
  std::exception_ptr failure;
  try {
    const QString id = project_.id;
    StudioStoryWorkspace workspace = co_await service_.loadStoryWorkspace(id);
    if (!self) co_return;
    self->applyStoryWorkspace(std::move(workspace));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) self->error_ = self->message(failure);
  self->rebuild();
}

void StudioStoryWorkspacePage::schedulePoll(QString jobId) {
  // One timer serves one job: scheduling replaces the earlier job and restarts the interval, so
  // several workspace reads in a row still leave a single poll waiting. Arming also ends a
  // refusal, and so applyStoryWorkspace() has to test pollRefused_ before it calls this.
  pollTimer_.stop();
  pollRefused_ = false;
  pollJobId_ = std::move(jobId);
  pollTimer_.start(options_.jobPollInterval);
}

// Ends in one of four ways: a refusal stops polling, a read without an answer or an active job
// arms the timer again, success loads the new workspace, and another end shows the job's error.
// The id is taken by value because pollJobId_ may change during the wait.
QCoro::Task<void> StudioStoryWorkspacePage::pollJob(QString jobId) {
  QPointer<StudioStoryWorkspacePage> self(this);
  std::optional<StudioStoryGenerationJob> job;
  std::optional<QString> refused;
  try {
    const QString id = project_.id;
    job = co_await service_.loadStoryGenerationJob(jobId, id);
  } catch (const ApiRequestException& e) {
    // A refusal (sign-in needed, no access, no such job) stays one on every later read: the
    // poll ends with the server's word and Retry. A failure without an answer, a time-out, a
    // rate limit or a server fault is tried again.
    const std::optional<int> status = e.statusCode();
    // Worked through: 401, 403 and 404 fill `refused` and end the poll. 408, 429, 503 and a
    // failure with no status leave both `refused` and `job` empty, which leads to the retry
    // further down.
    if (status && *status >= 400 && *status < 500 && *status != 408 && *status != 429) refused = e.message();
  } catch (const std::exception&) {
  }
  if (!self) co_return;
  if (refused) {
    // The flag counts only together with pollJobId_. applyStoryWorkspace() holds back an active
    // job of that same id, whereas one with another id is polled as usual and clears the flag
    // through schedulePoll().
    self->pollRefused_ = true;
    self->error_ = *refused;
    self->rebuild();
    co_return;
  }
  if (!job) {
    self->schedulePoll(jobId);  // failed reads are retried without limit
    co_return;
  }
  if (job->isActive()) {
    self->schedulePoll(jobId);
    co_return;
  }
  if (job->status == QLatin1String("succeeded")) {
    std::exception_ptr failure;
    try {
      const QString id = self->project_.id;
      StudioStoryWorkspace workspace = co_await self->service_.loadStoryWorkspace(id);
      if (!self) co_return;
      self->applyStoryWorkspace(std::move(workspace));
      // Applying the workspace picks the scenes section when the project already has scenes, so
      // the plan section is set afterwards; otherwise a plan generated anew would stay hidden
      // behind the old scenes.
      self->section_ = ScriptSection::plan;
      self->busy_ = false;
      self->error_.reset();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return;
    // The job itself has succeeded here and the timer is not armed again on this path. If the
    // workspace read failed, the error card with its Retry button is the way to fetch the result.
    if (failure) self->error_ = self->message(failure);
    self->rebuild();
    co_return;
  }
  self->busy_ = false;
  // An absent and an empty server message are treated alike, since an empty string would show an
  // error card with nothing in it.
  self->error_ = job->errorMessage && !job->errorMessage->isEmpty()
                     ? *job->errorMessage
                     : self->copy("故事方案生成失败，请稍后重试。", "Story generation failed. Try again later.");
  self->rebuild();
  // The job has ended: without a fresh workspace the page would keep showing it as running.
  const std::optional<QString> shown = self->error_;
  co_await self->loadStoryWithoutSpinner();
  if (self && !self->error_) self->error_ = shown;
  if (self) self->rebuild();
}

// ---- stages ----

QCoro::Task<void> StudioStoryWorkspacePage::selectStage(Stage stage) {
  // Pressing the tab of the shown stage does nothing, and a press during an action is dropped
  // rather than kept for later.
  if (stage == stage_ || busy_) co_return;
  QPointer<StudioStoryWorkspacePage> self(this);
  const bool go = co_await confirmDiscard();
  if (!go || !self) co_return;
  const int generation = ++self->stageGeneration_;
  // The new stage is shown before the server has confirmed it, so the old one is remembered as the
  // place to return to if the update fails and the server cannot be asked either.
  const Stage previous = self->stage_;
  self->stage_ = stage;
  self->loading_ = true;
  self->error_.reset();
  self->rebuild();
  std::exception_ptr failure;
  try {
    // The copy lives in the coroutine's frame and stays unchanged through the wait, whereas
    // project_ may be replaced by a poll in the meantime or disappear together with the page.
    const StudioProject current = self->project_;
    StudioProject updated = co_await self->service_.updateProjectStage(current, stageKey(stage), substageKey(stage));
    if (!self) co_return;
    if (generation == self->stageGeneration_) {
      self->project_ = std::move(updated);
      co_await self->loadStageData(stage);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || generation != self->stageGeneration_) co_return;
  if (failure) {
    // The error does not tell whether the switch was stored: the update may have succeeded and the
    // data load after it failed. The server is therefore asked which stage it holds. Say script to
    // assets was stored but the answer got lost: the reload reports assets, and the page stays
    // there with the error. If this read fails too, the page goes back to `previous`.
    Stage shown = previous;
    try {
      const QString id = self->project_.id;
      StudioProject server = co_await self->service_.loadProject(id);
      if (!self) co_return;
      if (generation == self->stageGeneration_) {
        self->project_ = std::move(server);
        shown = stageFromKey(self->project_.lastStageKey);
      }
    } catch (const std::exception&) {
    }
    if (!self || generation != self->stageGeneration_) co_return;
    self->stage_ = shown;
    self->error_ = self->message(failure);
    // A project opened at a later stage has no story workspace yet, so falling back to script
    // would show only the empty card. A failure of this extra load is swallowed, because the card
    // already shows the error that started the recovery.
    if (shown == Stage::script && !self->workspace_) {
      try {
        co_await self->loadStageData(shown);
      } catch (const std::exception&) {
      }
      if (!self || generation != self->stageGeneration_) co_return;
    }
  }
  self->loading_ = false;
  self->rebuild();
}

QCoro::Task<bool> StudioStoryWorkspacePage::confirmDiscard() {
  // With nothing unsaved the answer is yes without a dialog, so reload() and selectStage() can
  // call this without testing dirty_ themselves.
  if (!dirty_) co_return true;
  QPointer<StudioStoryWorkspacePage> self(this);
  const QString title = copy("放弃未保存修改？", "Discard unsaved changes?");
  const QString body = copy("时间线修改尚未保存。离开或刷新将丢失这些修改。",
                            "Timeline changes are unsaved. Leaving or refreshing will discard them.");
  const QString keep = copy("继续编辑", "Keep editing");
  const QString discard = copy("放弃修改", "Discard");
  // The texts are captured by value: the builder is handed away and can run without reaching back
  // into the page or into these locals.
  AppDialogBuilder builder = [title, body, keep, discard](QWidget* parent) -> QWidget* {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("studio-story-discard-dialog"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(label(title));
    layout->addWidget(label(body));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* keepButton = new QPushButton(keep);
    keepButton->setObjectName(QStringLiteral("studio-story-keep-editing"));
    auto* discardButton = new QPushButton(discard);
    discardButton->setObjectName(QStringLiteral("studio-story-discard"));
    QObject::connect(keepButton, &QPushButton::clicked, box, [box] {
      // The value given to pop() is the dialog's result and must be a bool, matching the type
      // asked for in showAppDialog<bool>() below.
      if (Navigator* n = Navigator::maybeOf(box)) n->pop(false);
    });
    QObject::connect(discardButton, &QPushButton::clicked, box, [box] {
      if (Navigator* n = Navigator::maybeOf(box)) n->pop(true);
    });
    buttons->addWidget(keepButton);
    buttons->addWidget(discardButton);
    layout->addLayout(buttons);
    return box;
  };
  const std::optional<bool> answer = co_await showAppDialog<bool>(this, std::move(builder));
  // Only an explicit "Discard" counts as consent. A dialog closed without a choice gives no value
  // and is treated like "Keep editing".
  if (!self || answer != std::optional<bool>(true)) co_return false;
  // Cleared here rather than left to the panel's next report, so that a further confirmDiscard()
  // in the meantime passes without asking the same question again.
  self->dirty_ = false;
  self->rebuild();
  co_return true;
}

void StudioStoryWorkspacePage::popRefused() {
  // During an action the page stays open and no question is asked; the user has to try again once
  // it has ended.
  if (busy_) return;
  QPointer<StudioStoryWorkspacePage> self(this);
  // The page is passed as a parameter, not captured. The lambda object is a temporary that is gone
  // after this statement, while parameters are copied into the coroutine's frame and last through
  // its waits.
  launch(
      [](QPointer<StudioStoryWorkspacePage> page) -> QCoro::Task<void> {
        if (!page) co_return;
        const bool go = co_await page->confirmDiscard();
        if (!go || !page) co_return;
        if (Navigator* navigator = Navigator::maybeOf(page)) navigator->pop();
      }(self),
      kTag);
}

// ---- script actions ----

QCoro::Task<void> StudioStoryWorkspacePage::generateStory() {
  const QString idea = idea_->toPlainText().trimmed();
  if (idea.isEmpty() || idea.size() > kMaxIdeaLength || busy_) co_return;
  // The text has to be a whole number to count. "90" gives 90, "0" and "7201" are refused with the
  // message below, and an empty field or other text leaves `duration` without a value, which means
  // no target is sent.
  bool isNumber = false;
  const qint64 parsed = duration_->text().trimmed().toLongLong(&isNumber);
  std::optional<qint64> duration;
  if (isNumber) {
    if (parsed < 1 || parsed > 7200) {
      error_ = copy("目标时长必须在 1 到 7200 秒之间。", "Target duration must be between 1 and 7200 seconds.");
      rebuild();
      co_return;
    }
    duration = parsed;
  }
  QPointer<StudioStoryWorkspacePage> self(this);
  busy_ = true;
  error_.reset();
  rebuild();
  std::exception_ptr failure;
  try {
    Json patch = Json::object();
    patch["aspectRatio"] = jsonString(aspectRatio_);
    patch["videoResolution"] = jsonString(videoResolution_);
    // The key is sent in both cases, with null when no duration was given, so the patch always
    // states the current content of the field.
    patch["targetDurationSeconds"] = duration ? Json(*duration) : Json(nullptr);
    patch["audience"] = jsonString(audience_->text().trimmed());
    patch["sourceType"] = jsonString(sourceType_);
    const StudioProject current = project_;
    const QString stageName = s("script");
    const QString substage = s("input");
    // The settings are stored on the project before the job is requested. If this call fails,
    // control goes to the catch and no job is started with settings the project does not hold.
    StudioProject updated = co_await service_.updateProjectStage(current, stageName, substage, patch);
    if (!self) co_return;
    // The returned project replaces the old one before the job request, so a failure of that
    // request still leaves the page with the stored settings.
    self->project_ = std::move(updated);
    StudioStoryGenerationInput input;
    input.sourceText = idea;
    input.sourceType = self->sourceType_;
    input.aspectRatio = self->aspectRatio_;
    input.videoResolution = self->videoResolution_;
    input.contentLocale = self->contentLocale_;
    input.targetDurationSeconds = duration;
    input.audience = self->audience_->text();
    input.genre = self->genre_->text();
    input.model = self->storyModel_;
    std::optional<QString> sourceHead;
    // Names the source revision this page has loaded. Without a workspace or a "story.source" head
    // it stays empty, and the request goes out without one.
    if (self->workspace_) {
      if (const StudioRevisionHead* head = self->workspace_->head(s("story.source"))) sourceHead = head->id;
    }
    const QString id = self->project_.id;
    const StudioStoryGenerationJob job = co_await self->service_.generateStory(sourceHead, input, id);
    if (!self) co_return;
    // The page is released as soon as the job is accepted, because the job runs on the server. The
    // Generate button is held back after that by the active job in the workspace, not by busy_.
    self->busy_ = false;
    self->rebuild();
    // Polling is armed ahead of the workspace refresh at the end, so the job is still followed if
    // that refresh fails.
    self->schedulePoll(job.id);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    self->busy_ = false;
    self->error_ = self->message(failure);
    self->rebuild();
    co_return;
  }
  // Needed although polling has begun: updateScriptStage() reads the active job from workspace_,
  // and that is what shows the status card and disables the Generate button.
  co_await self->loadStoryWithoutSpinner();
}

QCoro::Task<void> StudioStoryWorkspacePage::adoptCandidate(StudioStoryCandidate candidate) {
  // Adoption passes the loaded workspace to the service, so it cannot run before one has arrived.
  if (!workspace_ || busy_) co_return;
  QPointer<StudioStoryWorkspacePage> self(this);
  busy_ = true;
  error_.reset();
  rebuild();
  std::exception_ptr failure;
  try {
    const QString id = project_.id;
    // A copy, since a poll that ends during the wait may replace workspace_ while the service is
    // still working with this one.
    const StudioStoryWorkspace workspace = *workspace_;
    co_await service_.adoptStoryCandidate(candidate.id, id, workspace);
    if (!self) co_return;
    // Adopting changes the project on the server, so the workspace is read again instead of being
    // patched here. Should this read fail, the old workspace stays on screen under the error.
    StudioStoryWorkspace loaded = co_await self->service_.loadStoryWorkspace(id);
    if (!self) co_return;
    self->applyStoryWorkspace(std::move(loaded));
    self->section_ = ScriptSection::scenes;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) self->error_ = self->message(failure);
  self->busy_ = false;
  self->rebuild();
}

QCoro::Task<void> StudioStoryWorkspacePage::uploadSource() {
  if (busy_) co_return;
  QPointer<StudioStoryWorkspacePage> self(this);
  FileDialogs& dialogs = options_.dialogs ? *options_.dialogs : FileDialogs::system();
  OpenFilesRequest request;
  request.filters = {FileFilter{s("Story"), {s("*.txt"), s("*.md"), s("*.fountain"), s("*.pdf"), s("*.docx")}}};
  const QList<PickedFile> picked = co_await dialogs.openFiles(this, std::move(request));
  // A cancelled dialog returns before busy_ and error_ are touched, so the page stays as it was,
  // with an earlier error still showing. Only the first picked file is used.
  if (!self || picked.isEmpty()) co_return;
  const PickedFile file = picked.first();
  self->busy_ = true;
  self->error_.reset();
  self->rebuild();
  std::exception_ptr failure;
  try {
    // Checked before reading, so an oversized file is turned away without being taken into memory.
    // ApiRequestException is thrown because message() shows the text of that type and replaces
    // others with the general sentence.
    if (QFileInfo(file.path).size() > kMaxSourceBytes) {
      throw ApiRequestException(self->copy("文件不能超过 10 MB", "File must be at most 10 MB"));
    }
    const qsizetype dot = file.name.lastIndexOf(QLatin1Char('.'));
    // The lower-cased part after the last dot: "Draft.v2.PDF" gives "pdf". A name without a dot is
    // used whole, so "README" becomes "readme" and is handled as plain text further down.
    const QString extension = (dot >= 0 ? file.name.mid(dot + 1) : file.name).toLower();
    const QString contentType =
        extension == QLatin1String("pdf")    ? s("application/pdf")
        : extension == QLatin1String("docx") ? s("application/vnd.openxmlformats-officedocument.wordprocessingml.document")
                                             : s("text/plain");
    // The chosen source type and the file decide together: a fountain file, or any file while
    // "script" is selected, is sent as a script. Everything else goes as a novel, also when the
    // select stands on keywords or automatic.
    const QString kind =
        self->sourceType_ == QLatin1String("script") || extension == QLatin1String("fountain") ? s("script") : s("novel");
    QFile source(file.path);
    if (!source.open(QIODevice::ReadOnly)) throw std::runtime_error("unreadable source file");
    // One byte more than the limit is requested on purpose. A file that has grown since its size
    // was checked then yields 10485761 bytes and is refused; reading just the limit would cut it
    // off without notice.
    const QByteArray bytes = source.read(kMaxSourceBytes + 1);
    if (bytes.size() > kMaxSourceBytes) {
      throw ApiRequestException(self->copy("文件不能超过 10 MB", "File must be at most 10 MB"));
    }
    Json fields = Json::object();
    fields["kind"] = jsonString(kind);
    QStringList segments{s("projects"), self->project_.id, s("source-materials"), s("upload")};
    const Json reply = co_await self->workflow_.uploadStudioFile(segments, bytes, fields, file.name, contentType);
    if (!self) co_return;
    // A reply that has no text empties the idea field, so the text of an earlier source does not
    // remain beside the newly uploaded one.
    const Json& text = member(reply, "textContent");
    // The field holds at most its limit.
    self->idea_->setPlainText(text.is_string() ? jsonToQString(text).left(kMaxIdeaLength) : QString());
    // The select follows the file, so a later generateStory() sends the text as a script without
    // the user having to change the type by hand.
    if (extension == QLatin1String("fountain")) self->sourceType_ = s("script");
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) self->error_ = self->message(failure);
  self->busy_ = false;
  self->rebuild();
}

QCoro::Task<void> StudioStoryWorkspacePage::chooseStoryModel() {
  if (busy_) co_return;
  QPointer<StudioStoryWorkspacePage> self(this);
  // Stays set while the dialog is open, not just during the request, so no other action can start
  // behind it.
  busy_ = true;
  error_.reset();
  rebuild();
  std::exception_ptr failure;
  try {
    Json query = Json::object();
    query["type"] = "chat";
    query["purpose"] = "story";
    query["projectId"] = jsonString(project_.id);
    QStringList segments{s("models")};
    const Json reply = co_await workflow_.loadStudioResource(segments, std::move(query));
    if (!self) co_return;
    const Json models = mapsOf(member(reply, "models"));
    const QString title = self->copy("剧本模型", "Story model");
    const QString close = self->copy("关闭", "Close");
    // The model list is captured by value along with the texts, so the builder does not depend on
    // the reply or on the page.
    AppDialogBuilder builder = [title, close, models](QWidget* parent) -> QWidget* {
      auto* box = new QWidget(parent);
      box->setObjectName(QStringLiteral("studio-story-model-dialog"));
      auto* layout = new QVBoxLayout(box);
      layout->addWidget(label(title));
      for (const Json& model : models) {
        const Json& display = member(model, "displayName");
        const Json& name = member(model, "name");
        auto* option = new QPushButton(display.is_string() ? jsonToQString(display) : QString());
        // The button shows the display name but returns the model's name. A row without a name
        // returns an empty string, which updateScriptStage() treats as no choice when it labels
        // the model button.
        const QString value = name.is_string() ? jsonToQString(name) : QString();
        option->setObjectName(QStringLiteral("studio-story-model-") + value);
        option->setFlat(true);
        option->setMinimumHeight(48);
        QObject::connect(option, &QPushButton::clicked, box, [box, value] {
          if (Navigator* n = Navigator::maybeOf(box)) n->pop(value);
        });
        layout->addWidget(option);
      }
      auto* closeButton = new QPushButton(close);
      closeButton->setObjectName(QStringLiteral("studio-story-model-close"));
      QObject::connect(closeButton, &QPushButton::clicked, box, [box] {
        // Popping without a value gives an empty result, so closing the dialog keeps the model
        // chosen earlier.
        if (Navigator* n = Navigator::maybeOf(box)) n->pop();
      });
      layout->addWidget(closeButton, 0, Qt::AlignRight);
      return box;
    };
    const std::optional<QString> chosen = co_await showAppDialog<QString>(self.data(), std::move(builder));
    if (!self) co_return;
    if (chosen) self->storyModel_ = *chosen;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) self->error_ = self->message(failure);
  self->busy_ = false;
  self->rebuild();
}

// Takes a snapshot of the script data the page holds, and without a workspace the collections are
// simply empty. The film, storyboard and production entries are null because this page keeps no
// data for those stages.
ContentReportTarget StudioStoryWorkspacePage::reportTarget() const {
  Json content = Json::object();
  content["stage"] = jsonString(stageKey(stage_));
  Json heads = Json::object();
  Json candidates = Json::array();
  Json scenes = Json::array();
  Json assets = Json::array();
  if (workspace_) {
    for (const auto& [key, head] : workspace_->heads) heads[key.toStdString()] = head.content;
    for (const StudioStoryCandidate& c : workspace_->candidates) {
      Json entry = Json::object();
      entry["id"] = jsonString(c.id);
      entry["content"] = c.content;
      candidates.push_back(std::move(entry));
    }
    for (const StudioScriptScene& scene : workspace_->scenes) {
      Json entry = Json::object();
      entry["id"] = jsonString(scene.id);
      entry["title"] = jsonString(scene.title);
      entry["summary"] = jsonString(scene.summary);
      entry["action"] = jsonString(scene.actionText);
      scenes.push_back(std::move(entry));
    }
    for (const StudioStoryAsset& asset : workspace_->assets) {
      Json entry = Json::object();
      entry["id"] = jsonString(asset.id);
      entry["name"] = jsonString(asset.name);
      entry["definition"] = asset.definition;
      assets.push_back(std::move(entry));
    }
  }
  content["heads"] = std::move(heads);
  content["candidates"] = std::move(candidates);
  content["scenes"] = std::move(scenes);
  content["assets"] = std::move(assets);
  Json film = Json::object();
  film["timeline"] = nullptr;
  film["renders"] = nullptr;
  content["film"] = std::move(film);
  content["storyboard"] = nullptr;
  content["production"] = nullptr;
  // The keys are gathered from the finished content, so this has to come after the last entry has
  // been added; something added later would be missing from them.
  const QStringList keys = contentReportStorageKeys(content);
  return ContentReportTarget(s("studio_script"), project_.id, content, keys);
}

// ---- screen ----

namespace {

constexpr char32_t kUploadGlyph = 0xE19E;    // upload
constexpr char32_t kTuneGlyph = 0xE29A;      // sliders-horizontal
constexpr char32_t kGenerateGlyph = 0xE412;  // sparkles
constexpr char32_t kForwardGlyph = 0xE049;   // arrow-right
constexpr char32_t kRefreshGlyph = 0xE145;   // refresh-cw
constexpr char32_t kAlertGlyph = 0xE077;     // circle-alert
constexpr char32_t kInputGlyph = 0xE1C2;     // lightbulb
constexpr char32_t kPlanGlyph = 0xE1D1;      // list-ordered
constexpr char32_t kScenesGlyph = 0xE29B;    // clapperboard
constexpr char32_t kScriptGlyph = 0xE0CC;    // file-text
constexpr char32_t kAssetsGlyph = 0xE0F6;    // image
constexpr char32_t kFilmGlyph = 0xE0D0;      // film

// The button is made without text. Its label comes from rebuild(), so that it follows the
// language.
QPushButton* actionButton(const QString& name, ButtonVariant variant, std::optional<char32_t> glyph = std::nullopt) {
  auto* b = new QPushButton;
  b->setObjectName(name);
  setButtonVariant(b, variant);
  if (glyph) b->setIcon(AppIcon::icon(*glyph));
  return b;
}

// A segment's icon in the colour of its text: onPrimary while chosen, onSurface otherwise.
void followSegmentIcon(QAbstractButton* b, char32_t glyph) {
  // Reads the theme and the checked state each time it runs, since either may have changed. It is
  // used for both kinds of change, and a colour captured once would go stale after a theme switch.
  const auto apply = [b, glyph] {
    const ColorRoles& c = themeOf(b).colors;
    b->setIcon(AppIcon::icon(glyph, b->isChecked() ? c.onPrimary : c.onSurface));
  };
  onThemeChange(b, [apply](const DrevikAppTheme&) { apply(); }, "studio-segment-icon");
  // Listens to toggled, not clicked: when one segment is chosen, the exclusive group unchecks the
  // previous one, and that button gets no click but has to change its icon colour as well.
  QObject::connect(b, &QAbstractButton::toggled, b, apply);
}

// Gives back two things: the card, which callers show and hide, and through `text`, which must not
// be null, the label inside it. The label stays empty until one of the update methods fills it.
QFrame* emptyCard(const QString& name, QLabel** text) {
  QFrame* box = card(name);
  auto* layout = new QVBoxLayout(box);
  *text = label(QString(), name + QStringLiteral("-text"));
  layout->addWidget(*text);
  return box;
}

// Sets a label's text only when it changed (a set text re-lays the label out).
void setText(QLabel* l, const QString& text) {
  if (l->text() != text) l->setText(text);
}
// A single ampersand marks a shortcut key in Qt button texts, so the comparison expects the shown
// text with each one doubled: "A & B" is compared with "A && B". Comparing the raw text would set
// it again on each rebuild. The accessible name takes the text undoubled.
void setText(QAbstractButton* b, const QString& text) {
  if (b->text() != QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"))) labels::setPlainText(b, text);
  b->setAccessibleName(text);
}

}  // namespace

// The page's widgets, made once; rebuild() updates them in place.
struct StudioStoryWorkspacePage::Screen {
  AppBar* bar = nullptr;
  labels::ElidedLabel* title = nullptr;
  QLabel* subtitle = nullptr;
  QWidget* reportHolder = nullptr;
  QToolButton* refresh = nullptr;
  // In the order of the Stage enum; rebuild() turns an index straight into a stage.
  QList<DesktopSectionTab*> tabs;
  QScrollArea* scroll = nullptr;
  QVBoxLayout* content = nullptr;
  QWidget* error = nullptr;
  QLabel* errorText = nullptr;
  QPushButton* retry = nullptr;
  ProgressSpinner* spinner = nullptr;

  QWidget* script = nullptr;
  QFrame* noWorkspace = nullptr;
  QLabel* noWorkspaceText = nullptr;
  QWidget* scriptBody = nullptr;
  QPushButton* upload = nullptr;
  QPushButton* model = nullptr;
  QWidget* actionsSlot = nullptr;
  QLabel* eyebrow = nullptr;
  QLabel* stageTitle = nullptr;
  QLabel* stageDescription = nullptr;
  // Hidden instead of the card itself, so that the gap above the card goes too.
  QWidget* statusHolder = nullptr;
  QFrame* status = nullptr;
  QLabel* statusTitle = nullptr;
  QLabel* statusText = nullptr;
  QButtonGroup* segmentGroup = nullptr;
  // Indexed by ScriptSection, so the order input, plan, scenes has to match that enum.
  QPushButton* segments[3] = {};

  QWidget* input = nullptr;
  QLabel* inputTitle = nullptr;
  QLabel* inputHint = nullptr;
  QLabel* ideaLabel = nullptr;
  QLabel* durationLabel = nullptr;
  QLabel* audienceLabel = nullptr;
  QLabel* genreLabel = nullptr;
  ModalSelectField* sourceType = nullptr;
  ModalSelectField* aspectRatio = nullptr;
  ModalSelectField* resolution = nullptr;
  ModalSelectField* language = nullptr;
  std::optional<bool> optionsChinese;  // the language the select options were made in
  QPushButton* generate = nullptr;

  QWidget* plan = nullptr;
  QFrame* noPlan = nullptr;
  QLabel* noPlanText = nullptr;
  QFrame* planCard = nullptr;
  QLabel* planTitle = nullptr;
  QLabel* planLogline = nullptr;
  QWidget* beatsDivider = nullptr;
  QLabel* beatsHeading = nullptr;
  KeyedRows* beats = nullptr;
  // The beats the rows are filled from. updatePlan() replaces the list before it syncs the rows,
  // whose keys are one-based positions in it.
  Json shownBeats = Json::array();
  QPushButton* adopt = nullptr;
  QPushButton* openScenes = nullptr;
  // The candidate the Adopt button acts on, renewed by each updatePlan(). Empty when there is
  // nothing left to adopt, in which case the button for opening the scenes takes its place.
  std::optional<StudioStoryCandidate> adoptable;

  QWidget* scenes = nullptr;
  QFrame* noScenes = nullptr;
  QLabel* noScenesText = nullptr;
  QWidget* sceneList = nullptr;
  KeyedRows* sceneRows = nullptr;
  // The scenes by row key. The key is not always the scene's id, because a repeated id gets a
  // suffix in updateScenes().
  QHash<QString, StudioScriptScene> shownScenes;
  QWidget* scenesAction = nullptr;
  QPushButton* continueAssets = nullptr;
};

bool StudioStoryWorkspacePage::chinese() const {
  // Either source is enough: the strings in scope or the widget's own locale being Chinese.
  return strings(this).isChinese() || locale().language() == QLocale::Chinese;
}

void StudioStoryWorkspacePage::changeEvent(QEvent* event) {
  // The base class handles the event first. screen_ is tested below because such events can arrive
  // before makeScreen() has run, when there is nothing to update yet.
  QWidget::changeEvent(event);
  // Texts made before the page had a parent read no scope: a move or a switch reads them again.
  if (screen_ && (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange ||
                  event->type() == QEvent::ParentChange)) {
    rebuild();
  }
}

void StudioStoryWorkspacePage::makeScreen() {
  // Assigned before any widget is made, because makeScriptStage() and makeCreativeInput() write
  // their widgets through screen_.
  screen_ = std::make_unique<Screen>();
  Screen& w = *screen_;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* scaffold = new PageScaffold(this);
  outer->addWidget(scaffold);

  // The bar: the page frame's back control, the title over the subtitle, report and refresh.
  w.bar = new AppBar(QString(), scaffold);
  w.bar->setObjectName(QStringLiteral("studio-story-bar"));
  auto* titles = new QWidget;
  auto* titleColumn = new QVBoxLayout(titles);
  titleColumn->setContentsMargins(0, 0, 0, 0);
  titleColumn->setSpacing(0);
  titleColumn->addStretch(1);
  w.title = new labels::ElidedLabel;
  w.title->setObjectName(QStringLiteral("studio-story-title"));
  w.title->setFont(themeOf(this).text.titleMedium.font(w.title->font()));
  w.title->setAlignment(Qt::AlignHCenter);
  titleColumn->addWidget(w.title);
  w.subtitle = label(QString(), QStringLiteral("studio-story-subtitle"));
  w.subtitle->setWordWrap(false);
  w.subtitle->setAlignment(Qt::AlignHCenter);
  w.subtitle->setFont(themeOf(this).text.bodySmall.font(w.subtitle->font()));
  labels::setTextColor(w.subtitle, &ColorRoles::onSurfaceVariant);
  titleColumn->addWidget(w.subtitle);
  titleColumn->addStretch(1);
  w.bar->setTitleWidget(titles);
  w.reportHolder = new QWidget;
  auto* reportLayout = new QHBoxLayout(w.reportHolder);
  reportLayout->setContentsMargins(0, 0, 0, 0);
  QPointer<StudioStoryWorkspacePage> self(this);
  // The button is given a function instead of a finished target, so what it reports comes from the
  // page's state at the time of the call and not from the still empty page of this moment.
  auto* report = new ContentReportButton([self]() {
    return self ? self->reportTarget() : ContentReportTarget(QString(), QString(), QString());
  });
  report->setObjectName(QStringLiteral("studio-story-report"));
  reportLayout->addWidget(report);
  w.bar->addAction(w.reportHolder);
  w.refresh = new QToolButton;
  w.refresh->setObjectName(QStringLiteral("studio-story-refresh"));
  w.refresh->setIcon(AppIcon::icon(kRefreshGlyph));
  w.refresh->setIconSize(QSize(20, 20));
  connect(w.refresh, &QToolButton::clicked, this, [this] { launch(reload(), kTag); });
  w.bar->addAction(w.refresh);
  scaffold->setAppBar(w.bar);

  QList<QWidget*> tabs;
  const char32_t glyphs[] = {kScriptGlyph, kAssetsGlyph, kScenesGlyph, kFilmGlyph};
  // Tabs and glyphs both follow the Stage enum: the glyph is picked by the stage's number, and
  // rebuild() later finds the tab of a stage by the same number. A new stage needs its entry at
  // the same place in both.
  for (Stage stage : {Stage::script, Stage::assets, Stage::storyboard, Stage::film}) {
    auto* tab = new DesktopSectionTab(stageLabel(stage), stage == stage_, [this, stage] { launch(selectStage(stage), kTag); },
                                      glyphs[static_cast<int>(stage)]);
    tab->setObjectName(QStringLiteral("studio-story-stage-") + stageKey(stage));
    w.tabs.append(tab);
    tabs.append(tab);
  }
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  w.scroll = scroll;
  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("studio-story-content-list"));
  w.content = new QVBoxLayout(list);
  w.content->setContentsMargins(24, 20, 24, 36);
  w.content->setSpacing(0);

  // The error card in the error container's colours, which follow a switch.
  w.error = new QWidget;
  auto* errorHolder = new QVBoxLayout(w.error);
  errorHolder->setContentsMargins(0, 0, 0, 12);
  QFrame* errorCard = card(QStringLiteral("studio-story-error"));
  errorCard->setAutoFillBackground(true);
  labels::setBackgroundColor(errorCard, &ColorRoles::errorContainer);
  auto* errorRow = new QHBoxLayout(errorCard);
  errorRow->addWidget(labels::glyphLabel(kAlertGlyph, &ColorRoles::onErrorContainer, 20), 0, Qt::AlignTop);
  w.errorText = label(QString(), QStringLiteral("studio-story-error-text"));
  w.errorText->setTextFormat(Qt::PlainText);
  labels::setTextColor(w.errorText, &ColorRoles::onErrorContainer);
  errorRow->addWidget(w.errorText, 1);
  w.retry = actionButton(QStringLiteral("studio-story-retry"), ButtonVariant::text);
  connect(w.retry, &QPushButton::clicked, this, [this] { launch(reload(), kTag); });
  errorRow->addWidget(w.retry, 0, Qt::AlignVCenter);
  errorHolder->addWidget(errorCard);
  // Error card, spinner and script stage take places 0, 1 and 2 in this layout. showPanel()
  // inserts at the fixed index 3, so a widget added before that point means changing the number
  // there. The stretch at the end is pushed down by the panel and keeps the content at the top.
  w.content->addWidget(w.error);

  w.spinner = new ProgressSpinner(32);
  w.spinner->setObjectName(QStringLiteral("studio-story-loading"));
  w.content->addWidget(w.spinner, 0, Qt::AlignHCenter);
  w.content->addWidget(makeScriptStage());
  // The workflow panel of a later stage goes here (index 3).
  w.content->addStretch(1);
  scroll->setWidget(list);
  scaffold->setBody(new DesktopSectionLayout(tabs, scroll, QStringLiteral("studio-story-stage-bar")));
}

QWidget* StudioStoryWorkspacePage::makeScriptStage() {
  Screen& w = *screen_;
  w.script = new QWidget;
  w.script->setObjectName(QStringLiteral("studio-story-script-stage"));
  auto* outer = new QVBoxLayout(w.script);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  w.noWorkspace = emptyCard(QStringLiteral("studio-story-empty"), &w.noWorkspaceText);
  outer->addWidget(w.noWorkspace);

  w.scriptBody = new QWidget;
  outer->addWidget(w.scriptBody);
  auto* column = new QVBoxLayout(w.scriptBody);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* actions = new QWidget;
  auto* actionRow = new QHBoxLayout(actions);
  actionRow->setContentsMargins(0, 0, 0, 0);
  actionRow->setSpacing(8);
  w.upload = actionButton(QStringLiteral("studio-story-upload"), ButtonVariant::outlined, kUploadGlyph);
  connect(w.upload, &QPushButton::clicked, this, [this] { launch(uploadSource(), kTag); });
  w.model = actionButton(QStringLiteral("studio-story-model"), ButtonVariant::outlined, kTuneGlyph);
  connect(w.model, &QPushButton::clicked, this, [this] { launch(chooseStoryModel(), kTag); });
  actionRow->addWidget(w.upload);
  actionRow->addWidget(w.model);
  actionRow->addStretch(1);
  column->addWidget(actions);
  column->addSpacing(12);
  w.actionsSlot = new QWidget;
  auto* slot = new QVBoxLayout(w.actionsSlot);
  slot->setContentsMargins(0, 0, 0, 0);
  column->addWidget(w.actionsSlot);
  column->addSpacing(16);

  w.eyebrow = label(QString(), QStringLiteral("studio-story-eyebrow"));
  labels::setTextColor(w.eyebrow, &ColorRoles::onSurfaceVariant);
  column->addWidget(w.eyebrow);
  w.stageTitle = label(QString(), QStringLiteral("studio-story-stage-title"));
  w.stageTitle->setFont(themeOf(this).text.titleLarge.font(w.stageTitle->font()));
  column->addWidget(w.stageTitle);
  w.stageDescription = label(QString(), QStringLiteral("studio-story-stage-description"));
  column->addWidget(w.stageDescription);

  auto* statusHolder = new QWidget;
  auto* statusColumn = new QVBoxLayout(statusHolder);
  statusColumn->setContentsMargins(0, 12, 0, 0);
  w.status = card(QStringLiteral("studio-story-status"));
  auto* statusRow = new QHBoxLayout(w.status);
  statusRow->addWidget(new ProgressSpinner(16), 0, Qt::AlignTop);
  auto* statusTexts = new QVBoxLayout;
  w.statusTitle = label(QString(), QStringLiteral("studio-story-status-title"));
  w.statusText = label(QString(), QStringLiteral("studio-story-status-text"));
  statusTexts->addWidget(w.statusTitle);
  statusTexts->addWidget(w.statusText);
  statusRow->addLayout(statusTexts, 1);
  statusColumn->addWidget(w.status);
  column->addWidget(statusHolder);
  w.statusHolder = statusHolder;
  column->addSpacing(16);

  auto* segments = new QWidget;
  segments->setObjectName(QStringLiteral("studio-story-sections"));
  auto* segmentRow = new QHBoxLayout(segments);
  segmentRow->setContentsMargins(0, 0, 0, 0);
  segmentRow->setSpacing(4);
  w.segmentGroup = new QButtonGroup(segments);
  w.segmentGroup->setExclusive(true);
  const char* names[] = {"input", "plan", "scenes"};
  const char32_t glyphs[] = {kInputGlyph, kPlanGlyph, kScenesGlyph};
  for (int i = 0; i < 3; ++i) {
    // The loop index becomes the section, and updateScriptStage() casts back the other way to
    // check the right button. Names, glyphs and enum must therefore keep one order.
    const auto section = static_cast<ScriptSection>(i);
    auto* segment = actionButton(QStringLiteral("studio-story-section-") + QLatin1String(names[i]), ButtonVariant::outlined);
    segment->setCheckable(true);
    followSegmentIcon(segment, glyphs[i]);
    w.segmentGroup->addButton(segment, i);
    // Connected to clicked because updateScriptStage() checks segments from code. That emits
    // toggled but not clicked, so the update does not come back here and start another rebuild.
    connect(segment, &QPushButton::clicked, this, [this, section] {
      section_ = section;
      rebuild();
    });
    w.segments[i] = segment;
    segmentRow->addWidget(segment);
  }
  segmentRow->addStretch(1);
  column->addWidget(segments);
  column->addSpacing(16);

  column->addWidget(makeCreativeInput());

  // The story plan: an empty view or the plan's card.
  w.plan = new QWidget;
  auto* planColumn = new QVBoxLayout(w.plan);
  planColumn->setContentsMargins(0, 0, 0, 0);
  w.noPlan = emptyCard(QStringLiteral("studio-story-empty"), &w.noPlanText);
  planColumn->addWidget(w.noPlan);
  w.planCard = card(QStringLiteral("studio-story-plan"));
  auto* planLayout = new QVBoxLayout(w.planCard);
  planLayout->setContentsMargins(16, 16, 16, 16);
  w.planTitle = label(QString(), QStringLiteral("studio-story-plan-title"));
  w.planTitle->setTextFormat(Qt::PlainText);
  w.planTitle->setFont(themeOf(this).text.headlineSmall.font(w.planTitle->font()));
  planLayout->addWidget(w.planTitle);
  w.planLogline = label(QString(), QStringLiteral("studio-story-plan-logline"));
  w.planLogline->setTextFormat(Qt::PlainText);
  w.planLogline->setFont(themeOf(this).text.bodyLarge.font(w.planLogline->font()));
  planLayout->addWidget(w.planLogline);
  w.beatsDivider = divider(s("plan-beats"));
  planLayout->addWidget(w.beatsDivider);
  w.beatsHeading = label(QString(), QStringLiteral("studio-story-beats-heading"));
  planLayout->addWidget(w.beatsHeading);
  auto* beats = new QWidget;
  auto* beatsColumn = new QVBoxLayout(beats);
  beatsColumn->setContentsMargins(0, 0, 0, 0);
  w.beats = new KeyedRows(beatsColumn, 0, beats);
  planLayout->addWidget(beats);
  planLayout->addWidget(divider(s("plan-action")));
  auto* planActions = new QWidget;
  auto* planActionRow = new QHBoxLayout(planActions);
  planActionRow->setContentsMargins(0, 0, 0, 0);
  w.adopt = actionButton(QStringLiteral("studio-story-adopt"), ButtonVariant::filled, kForwardGlyph);
  connect(w.adopt, &QPushButton::clicked, this, [this] {
    // The coroutine receives the candidate by value. The rebuild it starts may change or clear
    // `adoptable` while the adoption is still running.
    if (screen_->adoptable) launch(adoptCandidate(*screen_->adoptable), kTag);
  });
  w.openScenes = actionButton(QStringLiteral("studio-story-open-scenes"), ButtonVariant::tonal, kScenesGlyph);
  connect(w.openScenes, &QPushButton::clicked, this, [this] {
    section_ = ScriptSection::scenes;
    rebuild();
  });
  planActionRow->addWidget(w.adopt);
  planActionRow->addWidget(w.openScenes);
  planActionRow->addStretch(1);
  planLayout->addWidget(planActions);
  planColumn->addWidget(w.planCard);
  column->addWidget(w.plan);

  // The scene script: an empty view or a card per scene, then the continue button.
  w.scenes = new QWidget;
  w.scenes->setObjectName(QStringLiteral("studio-story-scenes"));
  auto* scenesColumn = new QVBoxLayout(w.scenes);
  scenesColumn->setContentsMargins(0, 0, 0, 0);
  w.noScenes = emptyCard(QStringLiteral("studio-story-empty"), &w.noScenesText);
  scenesColumn->addWidget(w.noScenes);
  w.sceneList = new QWidget;
  auto* sceneColumn = new QVBoxLayout(w.sceneList);
  sceneColumn->setContentsMargins(0, 0, 0, 0);
  w.sceneRows = new KeyedRows(sceneColumn, 0, w.sceneList);
  scenesColumn->addWidget(w.sceneList);
  w.scenesAction = new QWidget;
  auto* scenesActionColumn = new QVBoxLayout(w.scenesAction);
  scenesActionColumn->setContentsMargins(0, 0, 0, 0);
  scenesActionColumn->addWidget(divider(s("scenes-action")));
  w.continueAssets = actionButton(QStringLiteral("studio-story-continue-assets"), ButtonVariant::filled, kForwardGlyph);
  connect(w.continueAssets, &QPushButton::clicked, this, [this] { launch(selectStage(Stage::assets), kTag); });
  scenesActionColumn->addWidget(studioStoryAction(w.continueAssets));
  scenesColumn->addWidget(w.scenesAction);
  column->addWidget(w.scenes);
  return w.script;
}

QWidget* StudioStoryWorkspacePage::makeCreativeInput() {
  Screen& w = *screen_;
  // The page's widgets are collected in two lists, the story text with its hints and the settings
  // with the Generate button, and StudioDesktopStoryInput arranges the two groups.
  QList<QWidget*> input;
  w.inputTitle = label(QString(), QStringLiteral("studio-story-input-title"));
  w.inputTitle->setFont(themeOf(this).text.titleMedium.font(w.inputTitle->font()));
  input.append(w.inputTitle);
  w.inputHint = label(QString(), QStringLiteral("studio-story-input-hint"));
  labels::setTextColor(w.inputHint, &ColorRoles::onSurfaceVariant);
  input.append(w.inputHint);
  w.ideaLabel = label(QString(), QStringLiteral("studio-story-idea-label"));
  w.ideaLabel->setBuddy(idea_);
  input.append(w.ideaLabel);
  // Between 7 and 14 lines of text plus 16 pixels above and below. With a line spacing of 20 that
  // is 7 * 20 + 32 = 172 up to 14 * 20 + 32 = 312 pixels, so the field grows with the font.
  idea_->setMinimumHeight(7 * idea_->fontMetrics().lineSpacing() + 2 * 16);
  idea_->setMaximumHeight(14 * idea_->fontMetrics().lineSpacing() + 2 * 16);
  input.append(idea_);

  QList<QWidget*> settings;
  // Takes a pointer to the page's member, so one handler serves all the selects: a choice is
  // written to that member and then shown by rebuild(). The member has to be a QString holding an
  // option's key, not its label.
  const auto makeSelect = [this](const QString& name, QString StudioStoryWorkspacePage::*field) {
    auto* select = new ModalSelectField;
    select->setObjectName(name);
    select->setModalKey(name + QStringLiteral("-menu"));
    QPointer<StudioStoryWorkspacePage> self(this);
    select->setOnChanged([self, field](const QVariant& value) {
      if (!self) return;
      self.data()->*field = value.toString();
      self->rebuild();
    });
    return select;
  };
  w.sourceType = makeSelect(QStringLiteral("studio-story-source-type"), &StudioStoryWorkspacePage::sourceType_);
  settings.append(w.sourceType);
  settings.append(divider(s("input-output")));
  auto* pair = new QWidget;
  auto* pairRow = new QHBoxLayout(pair);
  pairRow->setContentsMargins(0, 0, 0, 0);
  pairRow->setSpacing(12);
  w.aspectRatio = makeSelect(QStringLiteral("studio-story-aspect-ratio"), &StudioStoryWorkspacePage::aspectRatio_);
  w.resolution = makeSelect(QStringLiteral("studio-story-resolution"), &StudioStoryWorkspacePage::videoResolution_);
  pairRow->addWidget(w.aspectRatio, 1);
  pairRow->addWidget(w.resolution, 1);
  settings.append(pair);
  w.language = makeSelect(QStringLiteral("studio-story-content-language"), &StudioStoryWorkspacePage::contentLocale_);
  settings.append(w.language);
  w.durationLabel = label(QString(), QStringLiteral("studio-story-duration-label"));
  w.durationLabel->setBuddy(duration_);
  settings.append(w.durationLabel);
  settings.append(duration_);
  settings.append(divider(s("input-positioning")));
  w.audienceLabel = label(QString(), QStringLiteral("studio-story-audience-label"));
  w.audienceLabel->setBuddy(audience_);
  settings.append(w.audienceLabel);
  settings.append(audience_);
  w.genreLabel = label(QString(), QStringLiteral("studio-story-genre-label"));
  w.genreLabel->setBuddy(genre_);
  settings.append(w.genreLabel);
  settings.append(genre_);
  settings.append(divider(s("input-action")));
  w.generate = actionButton(QStringLiteral("studio-story-generate"), ButtonVariant::filled, kGenerateGlyph);
  connect(w.generate, &QPushButton::clicked, this, [this] { launch(generateStory(), kTag); });
  settings.append(studioStoryAction(w.generate));
  auto* layout = new StudioDesktopStoryInput(input, settings);
  layout->setObjectName(QStringLiteral("studio-story-input"));
  w.input = layout;
  return layout;
}

void StudioStoryWorkspacePage::rebuild() {
  // Does nothing until makeScreen() has run. Callers change the members first and call this
  // afterwards; most texts are written only where they differ, so calling it at each step of an
  // action costs little.
  if (!screen_) return;
  Screen& w = *screen_;
  if (w.title->fullText() != project_.title) w.title->setFullText(project_.title);
  setText(w.subtitle, copy("故事创作 · AI 影视创作工作台", "Story creation · AI film workspace"));
  // Without a workspace a report would have no script content to carry, so the button is not
  // offered.
  w.reportHolder->setVisible(workspace_.has_value());
  const QString refreshText = chinese() ? s("刷新工作室") : s("Refresh Studio");
  w.refresh->setToolTip(refreshText);
  w.refresh->setAccessibleName(refreshText);
  w.refresh->setEnabled(!busy_);
  for (int i = 0; i < w.tabs.size(); ++i) {
    const QString text = stageLabel(static_cast<Stage>(i));
    if (w.tabs[i]->label() != text) {
      labels::setPlainText(w.tabs[i], text);
      w.tabs[i]->updateGeometry();
    }
    w.tabs[i]->setSelected(static_cast<int>(stage_) == i);
    w.tabs[i]->setEnabled(!busy_);
  }
  w.error->setVisible(error_.has_value());
  // Comparing with the label tells a new error from one already on screen. A rebuild with the same
  // message therefore leaves the scroll position to the user.
  if (error_ && w.errorText->text() != *error_) {
    setText(w.errorText, *error_);
    // A new error is brought into view: the press that caused it may lie far below the card.
    QPointer<QWidget> card(w.error);
    QPointer<QScrollArea> area(w.scroll);
    // Put off to the next turn of the event loop because the card has only just been shown and the
    // layout has not placed it yet. By then the page may have closed or the error may have been
    // cleared, hence the pointer and visibility tests.
    QTimer::singleShot(0, this, [card, area] {
      if (card && area && card->isVisible()) area->ensureWidgetVisible(card, 0, 0);
    });
  }
  setText(w.retry, chinese() ? s("重试") : s("Retry"));
  w.retry->setEnabled(!busy_);
  w.spinner->setVisible(loading_);
  if (loading_) {
    w.script->hide();
    // A panel of another stage is dropped at once, while one of the same stage is only hidden, so
    // it keeps its state and comes back unchanged when loading ends.
    if (panel_ && panelStage_ != stage_) dropPanel();
    if (panel_) panel_->hide();
  } else if (stage_ == Stage::script) {
    dropPanel();
    updateScriptStage();
    w.script->show();
  } else {
    w.script->hide();
    showPanel();
  }
}

void StudioStoryWorkspacePage::updateScriptStage() {
  Screen& w = *screen_;
  setText(w.noWorkspaceText, copy("尚未加载到剧本工作区数据。", "No script workspace data is available yet."));
  w.noWorkspace->setVisible(!workspace_);
  w.scriptBody->setVisible(workspace_.has_value());
  // The rest of this method, and the updates it calls, read workspace_ without testing it again.
  if (!workspace_) return;
  const StudioStoryWorkspace& ws = *workspace_;
  const std::optional<StudioStoryCandidate> candidate = ws.suggestedCandidate();
  const bool generating = ws.activeJob().has_value();

  setText(w.upload, copy("上传小说或剧本", "Upload novel or script"));
  w.upload->setEnabled(!busy_);
  setText(w.model, storyModel_ && !storyModel_->isEmpty() ? *storyModel_ : copy("选择剧本模型", "Choose story model"));
  w.model->setEnabled(!busy_);

  // The editing actions need something to work on, either an adopted script or a suggested
  // candidate. The candidate's id, when there is one, is passed on as their base.
  if (ws.head(s("story.script")) || candidate) {
    const std::optional<QString> base = candidate ? std::optional<QString>(candidate->id) : std::nullopt;
    if (!actions_) {
      QPointer<StudioStoryWorkspacePage> self(this);
      actions_ = new StudioScriptEditingActions(
          project_.id, workflow_,
          [self]() -> QCoro::Task<void> {
            if (!self) return []() -> QCoro::Task<void> { co_return; }();
            return self->loadStoryWithoutSpinner();
          },
          [self](bool busy) {
            if (self) self->setBusy(busy);
          },
          base, storyModel_, w.actionsSlot);
      w.actionsSlot->layout()->addWidget(actions_);
    } else {
      // The existing widget is kept and only told of the new choices, since making it anew on each
      // rebuild would lose what it is doing.
      actions_->setChoices(base, storyModel_);
    }
    actions_->show();
  } else if (actions_ && !actions_->busy()) {
    // Reached only when the actions are idle; busy ones stay until a later rebuild finds them
    // finished. Deletion is deferred because a rebuild can be running inside one of their own
    // callbacks, and deleting the caller there would pull it away underneath itself.
    actions_->hide();
    actions_->deleteLater();
    actions_ = nullptr;
  }
  // isHidden() is used because it reports an explicit hide() only. isVisible() would also be false
  // while a parent is hidden, and rebuild() shows the script stage only after this method returns,
  // so the slot would stay closed.
  w.actionsSlot->setVisible(actions_ && !actions_->isHidden());

  setText(w.eyebrow, copy("阶段 1 / 4", "Stage 1 / 4"));
  setText(w.stageTitle, copy("剧本创作", "Script creation"));
  setText(w.stageDescription, copy("从创意输入生成故事方案，采用后形成可继续制作的场景剧本。",
                                   "Generate a story plan from your idea, then adopt it as an editable scene script."));
  setText(w.statusTitle, copy("AI 正在生成故事方案", "AI is generating a story plan"));
  setText(w.statusText, copy("任务会在后台继续，完成后本页会自动刷新。",
                             "The durable job continues in the background and this page refreshes automatically."));
  w.statusHolder->setVisible(generating);

  const QString segmentTexts[] = {copy("创意输入", "Input"), copy("故事方案", "Plan"), copy("场景剧本", "Scenes")};
  // The input is always open. The plan needs a candidate or an adopted "story.plan" head, and the
  // scenes need at least one scene.
  const bool segmentEnabled[] = {true, candidate.has_value() || ws.head(s("story.plan")) != nullptr, !ws.scenes.isEmpty()};
  for (int i = 0; i < 3; ++i) {
    setText(w.segments[i], segmentTexts[i]);
    w.segments[i]->setEnabled(segmentEnabled[i]);
  }
  // Checks the segment when the section was changed from code, for instance after an adoption; the
  // exclusive group unchecks the old one.
  if (!w.segments[static_cast<int>(section_)]->isChecked()) w.segments[static_cast<int>(section_)]->setChecked(true);

  updateCreativeInput(generating);
  updatePlan(candidate);
  updateScenes();
  w.input->setVisible(section_ == ScriptSection::input);
  w.plan->setVisible(section_ == ScriptSection::plan);
  w.scenes->setVisible(section_ == ScriptSection::scenes);
}

void StudioStoryWorkspacePage::updateCreativeInput(bool generating) {
  Screen& w = *screen_;
  const bool zh = chinese();
  setText(w.inputTitle, copy("故事起点", "Story starting point"));
  setText(w.inputHint, copy("描述想法，选择成片规格，然后提交持久化生成任务。",
                            "Describe your idea, choose delivery settings, and submit a durable generation job."));
  setText(w.ideaLabel, copy("创意描述", "Creative description"));
  const QString placeholder =
      copy("例如：雨夜，一名调查记者收到来自明天的录音……", "For example: On a rainy night, a reporter receives a recording from tomorrow…");
  if (idea_->placeholderText() != placeholder) idea_->setPlaceholderText(placeholder);
  idea_->setAccessibleName(w.ideaLabel->text());
  idea_->setEnabled(!busy_);

  // The optional starts empty, and an empty optional differs from both true and false, so the
  // first call always fills in the labels and options.
  if (w.optionsChinese != zh) {
    // Options change only with the language, so a refresh leaves an open menu alone.
    w.optionsChinese = zh;
    w.sourceType->setLabel(copy("素材类型", "Source type"));
    w.sourceType->setOptions({{s("auto"), copy("自动识别", "Auto detect")},
                              {s("keywords"), copy("关键词 / 想法", "Keywords / idea")},
                              {s("novel"), copy("小说", "Novel")},
                              {s("script"), copy("剧本", "Script")}});
    w.aspectRatio->setLabel(copy("画面比例", "Aspect ratio"));
    w.aspectRatio->setOptions({{s("16:9"), s("16:9")}, {s("9:16"), s("9:16")}, {s("1:1"), s("1:1")}});
    w.resolution->setLabel(copy("视频清晰度", "Resolution"));
    w.resolution->setOptions({{s("480P"), s("480P")}, {s("720P"), s("720P")}, {s("1080P"), s("1080P")}});
    w.language->setLabel(copy("内容语言", "Content language"));
    w.language->setOptions({{s("auto"), copy("自动识别", "Auto detect")}, {s("zh-CN"), s("简体中文")}, {s("en-US"), s("English")}});
  }
  const std::pair<ModalSelectField*, const QString*> selects[] = {
      {w.sourceType, &sourceType_}, {w.aspectRatio, &aspectRatio_}, {w.resolution, &videoResolution_}, {w.language, &contentLocale_}};
  for (const auto& [select, value] : selects) {
    // An unset select reads as an empty string and would look equal to an empty member. The
    // isValid() test makes sure that it is given a value in that case too.
    if (select->value().toString() != *value || !select->value().isValid()) select->setValue(*value);
    select->setEnabled(!busy_);
    select->setAccessibleName(select->label());
  }

  setText(w.durationLabel, copy("目标时长", "Target duration") + QStringLiteral(" (") + copy("秒", "s") + QLatin1Char(')'));
  duration_->setAccessibleName(w.durationLabel->text());
  duration_->setEnabled(!busy_);
  setText(w.audienceLabel, copy("目标观众（可选）", "Audience (optional)"));
  audience_->setAccessibleName(w.audienceLabel->text());
  audience_->setEnabled(!busy_);
  setText(w.genreLabel, copy("类型（可选）", "Genre (optional)"));
  genre_->setAccessibleName(w.genreLabel->text());
  genre_->setEnabled(!busy_);
  setText(w.generate, generating ? copy("AI 正在生成故事方案", "AI is generating a story plan")
                                 : copy("生成故事方案", "Generate story plan"));
  // Two separate locks: busy_ covers an action of the page, `generating` a job that is still
  // running on the server after that action has ended.
  w.generate->setEnabled(!busy_ && !generating);
}

void StudioStoryWorkspacePage::updatePlan(const std::optional<StudioStoryCandidate>& candidate) {
  Screen& w = *screen_;
  std::optional<Json> plan;
  // A suggested candidate is shown in preference to the adopted plan, so a newly generated plan is
  // what the user sees and can decide on.
  if (candidate) {
    plan = candidate->storyPlan();
  } else if (const StudioRevisionHead* head = workspace_->head(s("story.plan"))) {
    plan = head->content;
  }
  // A value that is no object, and an object without entries, count as no plan, so the empty view
  // is shown instead of a card without content.
  const bool empty = !plan || !plan->is_object() || plan->empty();
  setText(w.noPlanText, copy("还没有故事方案，请先提交创意生成。", "No story plan yet. Generate one from your idea first."));
  w.noPlan->setVisible(empty);
  w.planCard->setVisible(!empty);
  // Only a candidate that still has the status "suggested" can be adopted. For others the card
  // offers the button that opens the scenes, which stays disabled as long as there are none.
  w.adoptable = candidate && candidate->status == QLatin1String("suggested") ? candidate : std::nullopt;
  setText(w.adopt, copy("采用此方案并生成场景剧本", "Adopt plan and create scene script"));
  setText(w.openScenes, copy("打开场景剧本", "Open scene script"));
  w.adopt->setVisible(w.adoptable.has_value());
  w.adopt->setEnabled(!busy_);
  w.openScenes->setVisible(!w.adoptable);
  w.openScenes->setEnabled(!workspace_->scenes.isEmpty());
  // From here on `plan` is read without a test, so the method must not go past this point when it
  // has no value. The old texts can stay, since the card is hidden.
  if (empty) return;
  const QString title = textOf(member(*plan, "title"));
  setText(w.planTitle, title.isEmpty() ? copy("故事方案", "Story plan") : title);
  const QString logline = textOf(member(*plan, "logline"));
  setText(w.planLogline, logline);
  w.planLogline->setVisible(!logline.isEmpty());
  w.shownBeats = mapsOf(member(*plan, "beats"));
  w.beatsDivider->setVisible(!w.shownBeats.empty());
  w.beatsHeading->setVisible(!w.shownBeats.empty());
  setText(w.beatsHeading, copy("故事节拍", "Story beats"));
  QStringList keys;
  // Keys start at 1 because the key is also the number drawn in the row's circle. The fill
  // function below turns it back into an index: key "3" reads beat 2 of the zero-based list.
  for (std::size_t i = 0; i < w.shownBeats.size(); ++i) keys.append(QString::number(i + 1));
  w.beats->sync(
      keys,
      [](const QString& key) -> QWidget* {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("studio-story-beat-") + key);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto* circle = label(key, QStringLiteral("studio-story-beat-number"));
        circle->setFixedSize(30, 30);
        circle->setAlignment(Qt::AlignCenter);
        // A radius of 15 is half of the fixed size of 30, which makes the border a circle; the two
        // have to change together. The style is a function of the theme so that the outline colour
        // can follow it.
        setThemedStyleSheet(circle, [](const DrevikAppTheme& theme) {
          return QStringLiteral("border-radius: 15px; border: 1px solid %1; font-size: 12pt;")
              .arg(theme.colors.outline.name(QColor::HexRgb));
        });
        rowLayout->addWidget(circle, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        auto* title = label(QString(), QStringLiteral("studio-story-beat-title"));
        title->setTextFormat(Qt::PlainText);
        auto* summary = label(QString(), QStringLiteral("studio-story-beat-summary"));
        summary->setTextFormat(Qt::PlainText);
        texts->addWidget(title);
        texts->addWidget(summary);
        rowLayout->addLayout(texts, 1);
        return row;
      },
      [&w](QWidget* row, const QString& key) {
        const Json& beat = w.shownBeats.at(key.toInt() - 1);
        setText(row->findChild<QLabel*>(QStringLiteral("studio-story-beat-title")), textOf(member(beat, "title")));
        setText(row->findChild<QLabel*>(QStringLiteral("studio-story-beat-summary")), textOf(member(beat, "summary")));
      });
}

void StudioStoryWorkspacePage::updateScenes() {
  Screen& w = *screen_;
  setText(w.noScenesText, copy("还没有场景剧本，请先采用一个故事方案。", "No scene script yet. Adopt a story plan first."));
  const bool empty = workspace_->scenes.isEmpty();
  w.noScenes->setVisible(empty);
  w.sceneList->setVisible(!empty);
  w.scenesAction->setVisible(!empty);
  setText(w.continueAssets, copy("继续：角色与资产", "Continue: characters and assets"));
  w.continueAssets->setEnabled(!busy_);
  // Sorts a copy, so the workspace keeps the order it was loaded in. The sort is stable: scenes
  // with the same position stay in that loaded order and do not swap places between refreshes.
  QList<StudioScriptScene> scenes = workspace_->scenes;
  std::stable_sort(scenes.begin(), scenes.end(),
                   [](const StudioScriptScene& a, const StudioScriptScene& b) { return a.position < b.position; });
  QStringList keys;
  w.shownScenes.clear();
  for (const StudioScriptScene& scene : scenes) {
    // A key appears once: a repeated id gets the place it holds.
    QString key = scene.id;
    // Three scenes with the id "a" get the keys "a", "a#2" and "a#3". The loop goes on counting
    // while a candidate key is taken, so an id that really is "a#2" cannot collide either.
    for (int n = 2; keys.contains(key); ++n) key = scene.id + QStringLiteral("#") + QString::number(n);
    keys.append(key);
    w.shownScenes.insert(key, scene);
  }
  const QString untitled = copy("未命名场景", "Untitled scene");
  w.sceneRows->sync(
      keys,
      [](const QString& key) -> QWidget* {
        auto* box = card(QStringLiteral("studio-story-scene-") + key);
        auto* layout = new QVBoxLayout(box);
        auto* toggle = new QToolButton;
        toggle->setObjectName(QStringLiteral("studio-story-scene-toggle"));
        toggle->setCheckable(true);
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        toggle->setIcon(AppIcon::icon(0xE06D));  // chevron-down
        toggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // The scene's row reads as text, not as a chosen button, while it is open.
        toggle->setStyleSheet(QStringLiteral("QToolButton:checked { background: transparent; color: palette(window-text); }"));
        layout->addWidget(toggle);
        layout->addWidget(label(QString(), QStringLiteral("studio-story-scene-slugline")));
        auto* details = new QWidget;
        details->setObjectName(QStringLiteral("studio-story-scene-details"));
        auto* detailLayout = new QVBoxLayout(details);
        detailLayout->setContentsMargins(0, 0, 0, 0);
        detailLayout->setSpacing(10);
        detailLayout->addWidget(label(QString(), QStringLiteral("studio-story-scene-summary")));
        detailLayout->addWidget(label(QString(), QStringLiteral("studio-story-scene-action")));
        details->setVisible(false);
        // Whether a scene is open is kept in the toggle alone. The fill function below never sets
        // its checked state, so a refresh leaves a row as the user had it.
        QObject::connect(toggle, &QToolButton::toggled, details, &QWidget::setVisible);
        layout->addWidget(details);
        return box;
      },
      [&w, untitled](QWidget* box, const QString& key) {
        const StudioScriptScene& scene = w.shownScenes[key];
        setText(box->findChild<QToolButton*>(QStringLiteral("studio-story-scene-toggle")),
                scene.title.isEmpty() ? untitled : scene.title);
        const std::pair<const char*, const QString*> texts[] = {{"studio-story-scene-slugline", &scene.slugline},
                                                                {"studio-story-scene-summary", &scene.summary},
                                                                {"studio-story-scene-action", &scene.actionText}};
        for (const auto& [name, text] : texts) {
          auto* l = box->findChild<QLabel*>(QLatin1String(name));
          l->setTextFormat(Qt::PlainText);
          setText(l, *text);
          // A scene without a slugline, summary or action hides that label, so no blank line is
          // left in its place.
          l->setVisible(!text->isEmpty());
        }
      });
}

void StudioStoryWorkspacePage::dropPanel() {
  if (!panel_) return;
  // Hidden at once and deleted later: the call can come from within one of the panel's own
  // callbacks, such as a busy report or its continue button, and the panel must still exist when
  // control returns to it. Clearing panel_ lets showPanel() make the next one straight away.
  panel_->hide();
  panel_->deleteLater();
  panel_ = nullptr;
}

void StudioStoryWorkspacePage::showPanel() {
  // A panel belongs to one stage. Another stage gets a new panel with its own continue target,
  // while the same stage keeps its panel and is only given the current project.
  if (!panel_ || panelStage_ != stage_) {
    dropPanel();
    QPointer<StudioStoryWorkspacePage> self(this);
    StudioStoryWorkflowPanel::Continue onContinue;
    // Assets continue to storyboard and storyboard to film. Film is the last stage, so its panel
    // receives an empty function and nothing to continue to.
    if (stage_ == Stage::assets || stage_ == Stage::storyboard) {
      const Stage next = stage_ == Stage::assets ? Stage::storyboard : Stage::film;
      onContinue = [self, next]() -> QCoro::Task<void> {
        if (!self) return []() -> QCoro::Task<void> { co_return; }();
        return self->selectStage(next);
      };
    }
    // The callbacks go through a QPointer because the panel is deleted late and could still report
    // while the page is being taken down.
    panel_ = new StudioStoryWorkflowPanel(
        project_, stageKey(stage_), workflow_,
        [self](bool busy) {
          if (self) self->setBusy(busy);
        },
        std::move(onContinue),
        [self](bool dirty) {
          if (!self) return;
          // Remembers the panel's unsaved timeline edits, which confirmDiscard() reads before a
          // reload, a stage switch or a way out of the page.
          self->dirty_ = dirty;
          self->rebuild();
        },
        options_.panelPollInterval, options_.launcher, options_.dialogs, this);
    panelStage_ = stage_;
    // Index 3 lies behind the error card, the spinner and the script stage that makeScreen()
    // added, and ahead of the stretch.
    screen_->content->insertWidget(3, panel_);
  } else {
    panel_->setParameters(project_, stageKey(stage_), workflow_);
  }
  panel_->show();
}

}  // namespace vorlix
