/*
 * Builds the workspace page and keeps it in step with TovaroWorkspacePageState, which holds the
 * draft, the jobs and the selection. A press calls an action of the state, the state emits
 * changed, and rebuild() refreshes the app bar, the content and the navigation. The content
 * widgets are remade only when contentKey() differs from the stored key; otherwise updateLive()
 * runs the callbacks registered through liveButton(), followText() and followChange(). Those lists
 * belong to the present content, so sectionContent() empties them before it builds.
 * tovaroConfirm() is a separate yes/no dialog.
 */
#include "app/features/studio/tovaro/tovaro_workspace_page.h"

#include "app/features/studio/tovaro/tovaro_stage_storyboard.h"

#include <QAccessible>
#include <QHBoxLayout>

#include <algorithm>
#include <map>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/core/async/launch.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/platform/app_dialog.h"
#include "app/features/studio/desktop/studio_desktop_pieces.h"
#include "app/features/studio/desktop/tovaro_desktop_workspace.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "app/features/studio/shared/tovaro/tovaro_shot_reset.h"
#include "app/features/studio/tovaro/tovaro_workspace_authoring.h"
#include "app/features/studio/tovaro/tovaro_stage_assets.h"
#include "app/features/studio/tovaro/tovaro_stage_export.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"
#include "app/features/studio/tovaro/tovaro_stage_script.h"
#include "app/features/studio/tovaro/tovaro_workspace_actions.h"
#include "app/platform/refresh_shortcut.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/styled_labels.h"

namespace vorlix {

namespace {

const QString kTag = QStringLiteral("[tovaro:workspace]");
constexpr char32_t kRefreshGlyph = 0xE145;  // refresh-cw
constexpr char32_t kSaveGlyph = 0xE14D;     // save
constexpr char32_t kAnalyzeGlyph = 0xE05F;  // book-open
constexpr char32_t kConfirmGlyph = 0xE06C;  // check
constexpr char32_t kImageGlyph = 0xE0F6;    // image
constexpr char32_t kVideoGlyph = 0xE0D0;    // video
constexpr char32_t kPlayGlyph = 0xE13C;     // play
constexpr char32_t kTasksGlyph = 0xE1F5;    // history

// The workspace's texts are the project's and the people's own words: never read as markup.
void plainTexts(QWidget* root) {
  if (!root) return;
  for (QLabel* label : root->findChildren<QLabel*>()) {
    // Only labels left on AutoText are switched, because there Qt guesses whether a text is
    // markup. A label that chose its own format keeps it.
    if (label->textFormat() == Qt::AutoText) label->setTextFormat(Qt::PlainText);
  }
}

// Qt 6.4 has no announcement call: a changed sentence raises NameChanged on its label.
void announceName(QLabel* label) {
  QAccessibleEvent event(label, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
}

// Pops only while the sender's own route is on top, so a second click during closing cannot take
// away the page below.
void popWith(QWidget* from, const QVariant& value) {
  if (Route* route = Navigator::routeOf(from); route && route->isCurrent()) route->navigator()->pop(value);
}

}  // namespace

// The texts are taken by value because the coroutine goes on after the caller's arguments may be
// gone, and the builder copies them for the same reason.
QCoro::Task<bool> tovaroConfirm(QWidget* context, QString title, QString body, QString confirmLabel) {
  const QString cancel = TovaroStrings(strings(context)).tovaroText(u"取消", u"Cancel");
  AppDialogBuilder builder = [=](QWidget* parent) -> QWidget* {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("tovaro-confirm"));
    box->setMinimumWidth(DialogConstraints{}.minWidth);
    box->setMaximumWidth(DialogConstraints{}.maxWidth);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(14);
    auto* heading = new QLabel(title, box);
    heading->setObjectName(QStringLiteral("tovaro-confirm-title"));
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(themeOf(parent).text.headlineSmall.font(heading->font()));
    heading->setWordWrap(true);
    column->addWidget(heading);
    auto* scroll = new QScrollArea(box);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The body on the dialog's own surface, not the view's base colour (black in dark).
    scroll->viewport()->setAutoFillBackground(false);
    // Made without a parent: setWidget() below hands the label to the scroll area, which owns it
    // from then on.
    auto* text = new QLabel(body);
    text->setObjectName(QStringLiteral("tovaro-confirm-body"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    scroll->setWidget(text);
    text->setAutoFillBackground(false);  // setWidget turned it on
    column->addWidget(scroll, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* no = new QPushButton(labels::plainLabel(cancel), box);
    no->setObjectName(QStringLiteral("tovaro-confirm-cancel"));
    setButtonVariant(no, ButtonVariant::text);
    QObject::connect(no, &QPushButton::clicked, box, [box] { popWith(box, false); });
    row->addWidget(no);
    auto* yes = new QPushButton(labels::plainLabel(confirmLabel), box);
    yes->setObjectName(QStringLiteral("tovaro-confirm-yes"));
    setButtonVariant(yes, ButtonVariant::filled);
    yes->setDefault(true);
    QObject::connect(yes, &QPushButton::clicked, box, [box] { popWith(box, true); });
    row->addWidget(yes);
    column->addLayout(row);
    return box;
  };
  const std::optional<bool> answer = co_await showAppDialog<bool>(context, std::move(builder));
  // A dialog that closes without an answer counts as a no, so callers need only test for true.
  co_return answer.value_or(false);
}

// Creates the state first, since the callbacks and buttons below read it, then the two screens of
// the stack, then the signal connections, and fills everything with a first rebuild().
TovaroWorkspacePage::TovaroWorkspacePage(TovaroProject project, TovaroSession session, TovaroService& service,
                                         AuthSessionController& auth, TovaroWorkspaceEnvironment environment,
                                         QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("tovaro-workspace"));
  // Has to be set before the environment is handed to the state on construction.
  environment.context = this;
  fileDialogs_ = environment.fileDialogs;
  state_ = new TovaroWorkspacePageState(std::move(project), std::move(session), service, auth, environment, this);
  // The storyboard stage supplies the stage header's shot settings and its add-shot button.
  state_->shotSettingsOpener = [this] { launch(tovaroOpenShotSettings(QPointer<TovaroWorkspacePage>(this)), kTag); };
  state_->addShotButtonMaker = [this](QWidget* parent) { return tovaroAddShotButton(*this, parent); };
  // Finished results open on the job media page: from the task history and the export stage.
  state_->previewer = [this](const TovaroJob& job) {
    launch(tovaroPreview(QPointer<TovaroWorkspacePageState>(state_), QPointer<QWidget>(this), job), kTag);
  };
  // Unlike previewer, which starts the task and lets it run, this one returns it, so the caller
  // can wait for the media page.
  state_->mediaOpener = [this](TovaroJob job) -> QCoro::Task<void> {
    return tovaroPreview(QPointer<TovaroWorkspacePageState>(state_), QPointer<QWidget>(this), std::move(job));
  };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // rebuild() picks the screens by index: 0 is the workspace and 1 the account-change notice. They
  // must therefore be added in that order.
  modes_ = new QStackedWidget(this);
  layout->addWidget(modes_);

  // The workspace.
  auto* scaffold = new PageScaffold;
  appBar_ = new AppBar(QString(), scaffold);
  // In the order of the bar: task history, the assistant, project settings, refresh, save.
  tasks_ = new QToolButton(appBar_);
  tasks_->setObjectName(QStringLiteral("tovaro-tasks"));
  tasks_->setIcon(AppIcon::icon(kTasksGlyph));
  setButtonVariant(tasks_, ButtonVariant::icon);
  connect(tasks_, &QToolButton::clicked, this, [this] { state_->showTasks(); });
  appBar_->addAction(tasks_);
  {
    auto* assistant = new QToolButton(appBar_);
    // No member keeps this button; rebuild() finds it by this name to set its tooltip and enabled
    // state, so the two names must stay equal. The settings button below works the same way.
    assistant->setObjectName(QStringLiteral("tovaro-app-assistant"));
    assistant->setIcon(AppIcon::icon(0xE1BB));  // bot
    setButtonVariant(assistant, ButtonVariant::icon);
    connect(assistant, &QToolButton::clicked, this, [this] { launch(tovaroOpenAssistant(this, state_), kTag); });
    appBar_->addAction(assistant);
  }
  {
    // The creation settings card of the script stage.
    auto* settings = new QToolButton(appBar_);
    settings->setObjectName(QStringLiteral("tovaro-project-settings"));
    settings->setIcon(AppIcon::icon(0xE154));  // settings
    setButtonVariant(settings, ButtonVariant::icon);
    // Stage 0 with card 1: card 0 of the script deck is the script itself, card 1 the creation
    // settings.
    connect(settings, &QToolButton::clicked, this,
            [this] { state_->selectDesktopSection(TovaroDesktopSection::editor, 0, 1); });
    appBar_->addAction(settings);
  }
  refresh_ = new QToolButton(appBar_);
  refresh_->setObjectName(QStringLiteral("tovaro-refresh"));
  refresh_->setIcon(AppIcon::icon(kRefreshGlyph));
  setButtonVariant(refresh_, ButtonVariant::icon);
  // F5 anywhere in the page does what the button does.
  TovaroWorkspacePageState* refreshed = state_;
  refreshShortcut_ = new RefreshShortcut(this, [refreshed]() { return refreshed->manualRefresh(); });
  // The click goes through the shortcut object instead of calling the state directly, so button
  // and key share one path.
  connect(refresh_, &QToolButton::clicked, this, [this] { refreshShortcut_->trigger(); });
  appBar_->addAction(refresh_);
  save_ = new QToolButton(appBar_);
  save_->setObjectName(QStringLiteral("tovaro-save"));
  save_->setIcon(AppIcon::icon(kSaveGlyph));
  setButtonVariant(save_, ButtonVariant::icon);
  connect(save_, &QToolButton::clicked, this, &TovaroWorkspacePage::saveAction);
  appBar_->addAction(save_);
  scaffold->setAppBar(appBar_);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(24, 8, 24, 24);
  progress_ = new QProgressBar(body);
  progress_->setObjectName(QStringLiteral("tovaro-workspace-progress"));
  // An empty range makes Qt show a moving bar without a percentage; rebuild() only shows or hides
  // it.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setMaximumHeight(4);
  column->addWidget(progress_);
  error_ = new QLabel(body);
  error_->setObjectName(QStringLiteral("tovaro-workspace-error"));
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  QPalette palette = error_->palette();
  palette.setColor(QPalette::WindowText, themeOf(this).colors.error);
  error_->setPalette(palette);
  column->addWidget(error_);
  overview_ = new QLabel(body);
  overview_->setObjectName(QStringLiteral("tovaro-workspace-overview"));
  overview_->setTextFormat(Qt::PlainText);
  overview_->setWordWrap(true);
  column->addWidget(overview_);
  contentLayout_ = new QVBoxLayout;
  column->addLayout(contentLayout_, 1);
  // Starts without content or destinations; the rebuild() at the end of the constructor supplies
  // both.
  workspace_ = new TovaroDesktopWorkspace({}, {}, {}, nullptr, navigationCollapsed_, body);
  contentLayout_->addWidget(workspace_);
  scaffold->setBody(body);
  // The shortcut is not switched off together with the save button, which is why saveAction() asks
  // canSave() itself.
  auto* saveHost = new StudioDesktopSaveShortcut([this] { saveAction(); }, scaffold);
  modes_->addWidget(saveHost);
  // A page pushed above pops and gives the page the focus: it goes inside the save shortcut's
  // host, so Ctrl+S works again without a click into the page.
  setFocusProxy(saveHost);

  // After an account change: the title and one sentence.
  auto* changed = new PageScaffold(modes_);
  changedTitle_ = nullptr;
  // Title and sentence stay empty here. rebuild() fills them when the scope changes, in the
  // language in use at that time.
  auto* changedBar = new AppBar(QString(), changed);
  changed->setAppBar(changedBar);
  auto* text = new QLabel(changed);
  text->setObjectName(QStringLiteral("tovaro-workspace-changed"));
  text->setTextFormat(Qt::PlainText);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  changed->setBody(text);
  modes_->addWidget(changed);

  connect(state_, &TovaroWorkspacePageState::changed, this, &TovaroWorkspacePage::rebuild);
  connect(state_, &TovaroWorkspacePageState::leaveRequested, this, [this] {
    // After the current frame, as the route's own pop would.
    QTimer::singleShot(0, this, [this] {
      // Another page may have come on top before the timer fires; the pop is then skipped so that
      // it does not close the wrong one.
      if (Route* route = Navigator::routeOf(this); route && route->isCurrent()) route->navigator()->pop();
    });
  });
  // The connection above reports only later changes, so the first fill is done by hand, once all
  // widgets it touches exist.
  rebuild();
}

TovaroWorkspacePage::~TovaroWorkspacePage() = default;

// Common condition for the save button, Ctrl+S and the save action of the episode list. Without
// unsaved changes there is nothing to save and it is false.
bool TovaroWorkspacePage::canSave() const {
  return !state_->scopeChanged && !state_->blocked() && !state_->loading && state_->documentDirty();
}

void TovaroWorkspacePage::saveAction() {
  if (!canSave()) return;
  TovaroWorkspacePageState* state = state_;
  // The task captures the state and not the page, as the page's own members are not needed once
  // the save is under way.
  launch(state->guard([state]() { return state->save(); }, true), kTag);
}

// The order matters. After an account change the page may go whatever the draft holds. An open
// script editor or task history holds it back, so that popRefused() can close that layer first.
// `leaving` then lets the pop through even with unsaved edits or a running action.
bool TovaroWorkspacePage::mayPop() const {
  if (state_->scopeChanged) return true;
  if (state_->scriptEditorOpen) return false;
  if (state_->tasksOpen) return false;
  return state_->leaving || (!state_->dirty() && !state_->busy);
}

// Answers a refused pop by closing one layer per call: the script editor, then the task history,
// and only with both closed does it start leave(). With both open, three back presses are needed
// to reach leave().
void TovaroWorkspacePage::popRefused() {
  if (state_->scriptEditorOpen) {
    tovaroCloseScriptEditor(*state_);
    return;
  }
  if (state_->tasksOpen) {
    state_->tasksOpen = false;
    // Writing the field alone redraws nothing; the page follows only after the state has notified.
    state_->notify();
    return;
  }
  launch(state_->leave(), kTag);
}

// A button whose readiness never changes. Without an action `ready` stays empty, which
// liveButton() and updateLive() both treat as never enabled.
QPushButton* TovaroWorkspacePage::button(const QString& label, char32_t glyph, std::function<void()> onPressed,
                                         int bottomSpacing, const QString& key, QWidget* parent) {
  std::function<bool()> ready;
  if (onPressed) ready = [] { return true; };
  QPushButton* out = liveButton(label, glyph, std::move(onPressed), std::move(ready), key, parent);
  // Replaces the default of 12 that liveButton() has just set, so it has to come after that call.
  out->setProperty("bottomSpacing", bottomSpacing);
  return out;
}

// Makes a filled button and registers it in live_, so its enabled state is worked out again on
// each change. `ready` is called often and should only read the state.
QPushButton* TovaroWorkspacePage::liveButton(const QString& label, char32_t glyph, std::function<void()> onPressed,
                                             std::function<bool()> ready, const QString& key, QWidget* parent) {
  auto* out = new QPushButton(AppIcon::icon(glyph), labels::plainLabel(label), parent);
  setButtonVariant(out, ButtonVariant::filled);
  if (!key.isEmpty()) out->setObjectName(key);
  out->setProperty("bottomSpacing", 12);
  // No press while the page is blocked or loading, or while the button is not ready; the page
  // sets its enabled state on every change.
  TovaroWorkspacePageState* state = state_;
  if (onPressed && ready) {
    // Everything is asked again at the click, since the state may have moved on after the last
    // updateLive(). The handler holds its own copies of both functions.
    connect(out, &QPushButton::clicked, out, [state, onPressed, ready] {
      if (!state->blocked() && !state->loading && ready()) onPressed();
    });
  }
  // The leading test of `ready` guards the call: calling an empty std::function throws.
  out->setEnabled(ready && !state->blocked() && !state->loading && ready());
  // `ready` is moved away here, so nothing below this line may use it.
  live_.push_back({out, std::move(ready)});
  return out;
}

// Brings the existing content up to date without remaking it. Entries whose widget has been
// destroyed are removed from each list before that list is used, so the loops can use the pointers
// without a test.
void TovaroWorkspacePage::updateLive() {
  const bool open = !state_->blocked() && !state_->loading;
  live_.erase(std::remove_if(live_.begin(), live_.end(), [](const LiveButton& b) { return !b.button; }), live_.end());
  for (const LiveButton& live : live_) live.button->setEnabled(open && live.ready && live.ready());
  followed_.erase(std::remove_if(followed_.begin(), followed_.end(), [](const FollowedText& f) { return !f.label; }),
                  followed_.end());
  changeFollowers_.erase(std::remove_if(changeFollowers_.begin(), changeFollowers_.end(),
                                       [](const ChangeFollower& f) { return !f.owner; }),
                        changeFollowers_.end());
  // An update must not call followChange(): adding to the vector during this loop would invalidate
  // the iteration.
  for (const ChangeFollower& follow : changeFollowers_) follow.update();
  for (const FollowedText& follow : followed_) {
    const QString now = follow.text();
    // An empty text means "leave the label as it is", and an unchanged one is skipped, so it is
    // neither set nor announced again.
    if (now.isEmpty() || follow.label->text() == now) continue;
    follow.label->setText(now);
    if (follow.announce) {
      follow.label->setAccessibleName(now);
      // Remembered so that the progress line in workspaceMessages(), which compares against the
      // same field, does not announce this sentence a second time.
      lastProgress_ = now;
      announceName(follow.label);
    }
  }
}

// Runs `update` on each updateLive() until the owner is destroyed or the content is remade. The
// function may therefore use widgets that live as long as the owner, but no locals of the builder
// by reference.
void TovaroWorkspacePage::followChange(QObject* owner, std::function<void()> update) {
  if (owner && update) changeFollowers_.push_back({owner, std::move(update)});
}

// Same lifetime as followChange(), with the label as owner. `text` returns the full new wording,
// not a change to it.
void TovaroWorkspacePage::followText(QLabel* label, std::function<QString()> text, bool announce) {
  if (label && text) followed_.push_back({label, std::move(text), announce});
}

// Builds the block above the cards: read-only note, credits, run progress, run controls and the
// jobs that lock the episode. The widgets are made once, and the `update` closure shows, hides and
// words them on each change.
QWidget* TovaroWorkspacePage::workspaceMessages(QWidget* parent) {
  const TovaroStrings texts(strings(this));
  TovaroWorkspacePageState* state = state_;
  const TovaroWorkspacePageState& s = *state_;
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("tovaro-messages"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  // Captures nothing, so the closures below can keep a copy of it after this method has returned.
  const auto text = [](const QString& value, const QString& key, QWidget* owner, QBoxLayout* into) {
    auto* label = new QLabel(value, owner);
    label->setObjectName(key);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    into->addWidget(label);
    return label;
  };
  if (s.session.readonly) text(texts.tovaroReadOnly(), QStringLiteral("tovaro-read-only"), box, column);
  // Every part follows the state in place: the credits and the run's progress change with
  // polls, the run's controls and the locking jobs with each job's status and the busy flag.
  followText(text(s.creditsLine(), QStringLiteral("tovaro-credits"), box, column), [state] { return state->creditsLine(); });
  QLabel* progress = text(QString(), QStringLiteral("tovaro-workflow-progress"), box, column);
  progress->hide();
  auto* control = new QPushButton(box);
  control->setObjectName(QStringLiteral("tovaro-workflow-control"));
  setButtonVariant(control, ButtonVariant::filled);
  // One button serves for pausing, continuing and approving. Its label is set in `update`; what
  // the press does is settled by controlWorkflow().
  connect(control, &QPushButton::clicked, this, [state] { launch(state->controlWorkflow(), kTag); });
  column->addWidget(control, 0, Qt::AlignLeft);
  auto* reject = new QPushButton(box);
  reject->setObjectName(QStringLiteral("tovaro-workflow-reject"));
  setButtonVariant(reject, ButtonVariant::text);
  // The same action as above, with the flag that turns it into a rejection.
  connect(reject, &QPushButton::clicked, this, [state] { launch(state->controlWorkflow(true), kTag); });
  column->addWidget(reject, 0, Qt::AlignLeft);
  auto* blocking = new QWidget(box);
  blocking->setObjectName(QStringLiteral("tovaro-blocking-jobs"));
  auto* blockingColumn = new QVBoxLayout(blocking);
  blockingColumn->setContentsMargins(0, 0, 0, 0);
  column->addWidget(blocking);
  auto* rows = new KeyedRows(blockingColumn, 0, blocking);
  const bool tasks = s.tasksOpen;
  // Kept in changeFollowers_ after this method returns, so everything is captured by value; the
  // state is then read afresh on each run.
  const auto update = [this, state, progress, control, reject, blocking, rows, tasks, text] {
    const TovaroStrings now(strings(this));
    const TovaroWorkspacePageState& s = *state;
    const std::optional<QString> sentence = s.workflowProgress();
    progress->setVisible(sentence.has_value());
    if (sentence && progress->text() != *sentence) {
      progress->setText(*sentence);
      progress->setAccessibleName(*sentence);
      // A sentence not heard yet is announced once the label is in place.
      if (*sentence != lastProgress_) {
        // Stored before the timer fires, so a further update in the meantime does not queue the
        // same announcement again.
        lastProgress_ = *sentence;
        QPointer<QLabel> live(progress);
        QTimer::singleShot(0, progress, [live] {
          if (live) announceName(live);
        });
      }
    }
    // With no run in progress the memory is emptied, so a later run that begins with the same
    // sentence is announced again.
    if (!sentence) lastProgress_.clear();
    const bool controllable = !s.busy && !s.loading && !s.session.readonly;
    const std::optional<QString> review = s.workflowReviewStage();
    control->setVisible(s.workflowControlJob().has_value());
    // A pending review takes precedence over the paused flag: a run waiting for its images to be
    // approved offers the approval, not "Continue production".
    control->setText(labels::plainLabel(
        review == QStringLiteral("images")   ? now.tovaroText(u"确认人物与风格，生成视频", u"Approve images and generate videos")
        : review == QStringLiteral("videos") ? now.tovaroText(u"确认视频一致性并合成", u"Approve videos and combine")
        : s.workflowPaused()                 ? now.tovaroText(u"继续制作", u"Continue production")
                                             : now.tovaroText(u"暂停制作", u"Pause production")));
    control->setEnabled(controllable);
    reject->setVisible(review.has_value());
    reject->setText(labels::plainLabel(now.tovaroText(u"不通过，结束后调整", u"Reject and revise")));
    reject->setEnabled(controllable);
    // The jobs that lock the episode, one row each by job id.
    QStringList keys;
    // Filled together with `keys`, so the row updater below can look up each id without a missing
    // entry.
    std::map<QString, TovaroJob> shown;
    if (!tasks) {
      for (const TovaroJob& job : s.jobs) {
        if (job.episodeNumber != s.episodeNumber() || !job.blocksEditing()) continue;
        // Queued or paused steps of a run get no row, although they lock the episode; the run's
        // own progress and controls stand for them. Its story step is the exception and stays
        // listed in each status.
        if (job.workflowId && job.kind != u"story" && (job.status == u"queued" || job.status == u"paused")) continue;
        keys << job.id;
        shown.emplace(job.id, job);
      }
    }
    blocking->setVisible(!keys.isEmpty());
    // The first function makes an empty row for a new id, the second fills it. Text, visibility
    // and enabled state belong in the second, so that a row that stays follows its job.
    rows->sync(
        keys,
        [blocking, state, text](const QString& id) {
          auto* row = new QWidget(blocking);
          auto* rowColumn = new QVBoxLayout(row);
          rowColumn->setContentsMargins(0, 0, 0, 0);
          // The id is part of the object name, because the updater finds the label and the button
          // of its row by name.
          text(QString(), QStringLiteral("tovaro-blocking-") + id, row, rowColumn);
          auto* recover = new QPushButton(row);
          recover->setObjectName(QStringLiteral("tovaro-recover-") + id);
          setButtonVariant(recover, ButtonVariant::text);
          QObject::connect(recover, &QPushButton::clicked, row, [state, id] { state->recoverStory(id); });
          rowColumn->addWidget(recover, 0, Qt::AlignLeft);
          return row;
        },
        [&](QWidget* row, const QString& id) {
          const TovaroJob& job = shown.at(id);
          if (auto* label = row->findChild<QLabel*>(QStringLiteral("tovaro-blocking-") + id)) {
            label->setText(now.tovaroKind(job.kind) + QStringLiteral(" · ") + now.tovaroStatus(job.status));
          }
          if (auto* recover = row->findChild<QPushButton*>(QStringLiteral("tovaro-recover-") + id)) {
            recover->setText(labels::plainLabel(
                now.tovaroText(u"尝试恢复解析（不重新生成）", u"Recover analysis (no regeneration)")));
            // Recovery is offered for a story job in this one status; for other jobs the button
            // stays hidden in its row.
            recover->setVisible(job.kind == u"story" && job.status == u"needs_reconciliation");
            recover->setEnabled(controllable);
          }
        });
  };
  // Run once directly, so the box is right as soon as it is returned, and then registered for
  // later changes.
  update();
  followChange(box, update);
  return box;
}

// Makes the action bar: one main button chosen by stage, with the card index deciding within stage
// 4, and the button for more actions. The index is fixed for the life of the bar, so showing
// another card needs a new bar.
QWidget* TovaroWorkspacePage::workflowFooter(int cardIndex) {
  const TovaroStrings texts(strings(this));
  TovaroWorkspacePageState* state = state_;
  const TovaroWorkspacePageState& s = *state_;
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("tovaro-action-bar"));
  // The 300 px side panel may hold less than the main button and the actions button side by
  // side: the actions button then goes below, and the main button keeps its whole label.
  auto* row = new FlowLayout(bar, 8, 8);
  row->setContentsMargins(0, 0, 0, 0);
  QPushButton* main = nullptr;
  // Shared by the image and video stages. `target` serves both as the readiness test and as the
  // source of the shot id at the press, so the two cannot disagree.
  const auto generate = [&](const QString& kind, const QString& label, char32_t glyph) {
    // Whether the card's shot may start a generation of `kind`, asked again on each change: a
    // prompt typed into the card makes it ready without remaking the bar.
    std::function<std::optional<qint64>()> target = [state, kind, cardIndex]() -> std::optional<qint64> {
      const TovaroWorkspacePageState& s = *state;
      const Json shots = s.shots();
      // The shots are read afresh while the index is not, so a shot removed in the meantime can
      // leave the index beyond the end. The button is then simply not ready.
      if (cardIndex < 0 || cardIndex >= static_cast<int>(shots.size())) return std::nullopt;
      const Json& shot = shots[cardIndex];
      const bool modelChosen = kind == u"image" ? s.imageModel.has_value() : s.videoModel.has_value();
      if (!tovaroShotComplete(shot) || s.textHidden(QStringLiteral("shot"), shot) || !modelChosen) return std::nullopt;
      const std::optional<qint64> id = tovaro::integerValue(tovaro::field(shot, "id"));
      if (id && kind == u"video") {
        // A shot with a reset record needs an image job before a video can start; a shot without
        // one skips this test. Records are keyed by the id as text, so shot 7 is looked up under
        // "7".
        const Json& record = tovaro::field(tovaroShotResets(s.draft), QString::number(*id).toStdString());
        if (record.is_object() && !s.shotJob(shot, QStringLiteral("image"))) return std::nullopt;
      }
      return id;
    };
    auto press = [state, kind, target] {
      // Asked once more at the press, so the id submitted belongs to the shot that is at this
      // index now.
      if (const std::optional<qint64> shotId = target()) launch(state->submit(kind, Json::object(), *shotId), kTag);
    };
    return liveButton(label, glyph, press, [target] { return target().has_value(); },
                      QStringLiteral("tovaro-generate-") + kind, bar);
  };
  if (s.stage == 0) {
    // Ready once the script typed into the pane allows it.
    main = liveButton(texts.tovaroAnalyze(), kAnalyzeGlyph, [state] { state->analyze(); },
                      [state] { return state->canAnalyze(); }, QStringLiteral("tovaro-analyze"), bar);
  } else if (s.stage == 1) {
    main = button(texts.tovaroText(u"确认角色与场景", u"Confirm cast & scenes"), kConfirmGlyph,
                  [state] {
                    // Confirming only moves on to the next stage in memory; no save is started
                    // here.
                    state->stage = 2;
                    state->notify();
                  },
                  12, QString(), bar);
  } else if (s.stage == 2) {
    main = generate(QStringLiteral("image"), texts.tovaroText(u"生成当前构图参考", u"Generate reference image"), kImageGlyph);
  } else if (s.stage == 3) {
    main = generate(QStringLiteral("video"), texts.tovaroText(u"生成当前镜头视频", u"Generate shot video"), kVideoGlyph);
  } else if (s.stage == 4 && cardIndex >= 2) {
    // The caption cards burn the reviewed captions into a new version of the current export.
    // Asked again on each change: a caption typed valid makes it ready without remaking the bar.
    std::function<void()> press = [state] {
      Json extra = Json::object();
      extra["sourceJobId"] = state->captionSourceId ? jsonString(*state->captionSourceId) : Json();
      extra["captions"] = state->captions;
      launch(state->submit(QStringLiteral("export"), std::move(extra)), kTag);
    };
    // Needs well-formed captions, an export that still matches the shots and the draft, and no
    // caption row that is hidden.
    std::function<bool()> ready = [state] {
      return state->validCaptions() && state->currentExport() && !state->reportedCaptions();
    };
    main = liveButton(texts.tovaroCaptionExport(), kPlayGlyph, std::move(press), std::move(ready),
                      QStringLiteral("tovaro-caption-export"), bar);
  } else if (s.stage == 4) {
    // The shots ticked above set its label and readiness in place; with an export it shows
    // while the re-export panel is open.
    const auto label = [this, state] {
      const TovaroStrings now(strings(this));
      const qsizetype selected = state->exportShotIds.size();
      // With 0 or 1 shots there is nothing to combine, so it reads "Export video · 1 clips"; with
      // 3 it reads "Combine & export · 3 clips". The button itself is ready from one shot on.
      return selected < 2 ? now.tovaroText(QStringLiteral("导出视频 · %1 个片段").arg(selected),
                                           QStringLiteral("Export video · %1 clips").arg(selected))
                          : now.tovaroText(QStringLiteral("合成导出 · %1 个片段").arg(selected),
                                           QStringLiteral("Combine & export · %1 clips").arg(selected));
    };
    main = liveButton(label(), kPlayGlyph, [state] { launch(state->submit(QStringLiteral("export")), kTag); },
                      [state] { return !state->exportShotIds.isEmpty(); }, QStringLiteral("tovaro-export"), bar);
    QPushButton* exportButton = main;
    const auto update = [exportButton, label, state] {
      const QString now = labels::plainLabel(label());
      if (exportButton->text() != now) exportButton->setText(now);
      // Once an export exists the button is hidden until the re-export panel is opened;
      // selectExport() closes that panel again.
      exportButton->setVisible(state->exports().empty() || state->reexportOpen);
    };
    update();
    followChange(exportButton, update);
  }
  if (main) row->addWidget(main);
  QToolButton* more = tovaroMoreActionsButton(*this, bar);
  // Follows the busy flag alone, while the main button also goes off when the page is blocked or
  // loading.
  followChange(more, [more, state] { more->setEnabled(!state->busy); });
  row->addWidget(more);
  return bar;
}

// Runs after each change of the state. A scope change and an open script editor each end it early;
// otherwise the app bar comes first, then the content, then the followers and the navigation.
void TovaroWorkspacePage::rebuild() {
  const TovaroStrings texts(strings(this));
  const TovaroWorkspacePageState& s = *state_;
  if (s.scopeChanged) {
    // Nothing of the draft is touched on this path; only the notice gets its texts.
    modes_->setCurrentIndex(1);
    auto* changed = static_cast<PageScaffold*>(modes_->widget(1));
    if (auto* bar = qobject_cast<AppBar*>(changed->appBar())) bar->setTitle(texts.tovaroTitle());
    if (auto* text = qobject_cast<QLabel*>(changed->body())) text->setText(texts.tovaroWorkspaceChanged());
    return;
  }
  // While the editor is shown the workspace beneath is left as it was. The next run that gets past
  // this line compares the keys again and catches up.
  if (tovaroShowScriptEditor(*this, modes_)) return;
  modes_->setCurrentIndex(0);
  if (auto* settings = appBar_->findChild<QToolButton*>(QStringLiteral("tovaro-project-settings"))) {
    settings->setToolTip(texts.tovaroText(u"项目设置", u"Project settings"));
    settings->setAccessibleName(settings->toolTip());
    // selectDesktopSection(), which the button calls, returns under this same condition, so the
    // button is never enabled for a press that would do nothing.
    settings->setEnabled(!s.navigationBlocked());
  }
  const Json& title = tovaro::field(s.draft, "title");
  // Set before the content is built, because the overview and the heading of the editor read the
  // project's name back from the app bar.
  appBar_->setTitle(title.is_string() ? jsonToQString(title) : texts.tovaroTitle());
  refresh_->setToolTip(texts.tovaroText(u"刷新工作室", u"Refresh Studio"));
  refresh_->setEnabled(!s.busy && !s.loading);
  save_->setToolTip(studioDesktopSaveTooltip(texts.tovaroSave()));
  save_->setEnabled(canSave());
  if (auto* assistant = appBar_->findChild<QToolButton*>(QStringLiteral("tovaro-app-assistant"))) {
    assistant->setToolTip(texts.tovaroText(u"AI 会话", u"AI assistant"));
    assistant->setAccessibleName(assistant->toolTip());
    assistant->setEnabled(s.canAuthor());
  }
  updateAppBar();
  progress_->setVisible(s.busy || s.loading || s.reportsLoading());
  error_->setVisible(s.error != nullptr);
  if (s.error) error_->setText(texts.tovaroError(s.error));
  const int episodes = static_cast<int>(tovaroEpisodes(tovaroSyncEpisodes(s.draft)).size());
  overview_->setText(texts.tovaroStages().value(s.stage) + QStringLiteral(" · ") +
                     texts.tovaroText(u"分集 ", u"Episodes: ") + QString::number(episodes) + QStringLiteral(" · ") +
                     texts.tovaroText(u"分镜 ", u"Shots: ") + QString::number(s.shots().size()));

  // The section's content: made again only when what it shows changed. A keystroke of a field
  // that shows its own text, a poll that brought nothing the section shows, a refresh starting
  // or ending: all of them update the page in place.
  const QString key = contentKey();
  // The field being typed in already shows the edit. Taking over the new key without remaking
  // keeps the cursor in place and stops the next unrelated change from finding the difference.
  // With an empty key nothing valid has been built, so this branch is not taken.
  if (s.editChange() && !builtKey_.isEmpty()) {
    builtKey_ = key;
  } else if (key != builtKey_ || (builtLoading_ && !s.loading && !sectionInPlace())) {
    // Reached for a changed key, and also with an equal key when the content was built during a
    // load that has since ended. Loading is not part of the key, and sections that update in place
    // do not need this second case.
    builtKey_ = key;
    builtLoading_ = s.loading;
    // Kept for resizeEvent(), which remakes the cast stage only when the width crosses the limit.
    builtCompact_ = compactCast();
    workspace_->setContent(sectionContent());
    // Covers the labels that exist now. One added later by an in-place update has to set its own
    // format, as workspaceMessages() does.
    plainTexts(workspace_->content());
  }
  // Comes after the content, as building it has refilled the lists that this call works through.
  updateLive();
  updateNavigation();
  if (auto* host = modes_->widget(0)) host->setAccessibleName(appBar_->title());
}

// True for the script, cast and export stages, whose widgets follow the state by themselves.
// contentKey() then lists only what they are made of. A stage added here must register a follower
// for everything else it shows, or that would go stale.
bool TovaroWorkspacePage::sectionInPlace() const {
  const TovaroWorkspacePageState& s = *state_;
  return !s.tasksOpen && s.desktopSection != TovaroDesktopSection::episodes &&
         s.desktopSection != TovaroDesktopSection::overview && (s.stage == 0 || s.stage == 1 || s.stage == 4);
}

// At 679 pixels the header is compact, at 680 it is not.
bool TovaroWorkspacePage::compactCast() const { return width() < 680; }

void TovaroWorkspacePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The cast header is made for the width it has: a select when narrow, segments when wide.
  if (builtCompact_ != compactCast() && sectionInPlace() && state_->stage == 1) rebuild();
}

// Describes in one string whatever requires new widgets. A section that shows something without
// following it needs that value in here, or the page keeps showing the old one. There are three
// forms: the export stage, the script and cast stages, and a full one for the rest.
QString TovaroWorkspacePage::contentKey() const {
  const TovaroWorkspacePageState& s = *state_;
  // True for the sections that show a deck of cards, as opposed to the task history, the episode
  // list and the overview.
  const bool deck = !s.tasksOpen && s.desktopSection != TovaroDesktopSection::episodes &&
                    s.desktopSection != TovaroDesktopSection::overview;
  if (sectionInPlace() && s.stage == 4) {
    // The export stage updates every widget in place: its boxes, selects, fields, versions,
    // poster, caption rows and buttons follow the jobs, the locks, a save and a revision. Only
    // what it is made of counts here: the card shown and which cards the deck has.
    const QStringList labels = tovaroExportCardLabels(s);
    // Clamped as in sectionContent(), so the key names the card really shown: with three cards, a
    // stored 5 and a stored 2 both give 2 and cause no remake.
    const int index = std::clamp(s.cardIndices.value(QStringLiteral("export"), 0), 0,
                                 static_cast<int>(labels.size()) - 1);
    return QStringList{QStringLiteral("export"), QString::number(static_cast<int>(s.desktopSection)),
                       QString::number(s.episodeNumber()), QString::number(index),
                       QString::number(s.exports().empty()), tovaroVersionId(s.draft),
                       QString::number(s.session.models.value(QStringLiteral("audio")).isEmpty()),
                       QString::number(s.validScope()), QString::number(s.session.readonly)}
        .join(QChar(0x1F));
  }
  if (sectionInPlace()) {
    // The script stage updates every widget in place: its texts, values and enabled states
    // follow the draft, the busy flag, a save and the jobs. Only what it is made of counts here.
    QStringList parts{QStringLiteral("script"), QString::number(static_cast<int>(s.desktopSection)),
                      QString::number(s.episodeNumber()),
                      QString::number(s.cardIndices.value(QStringLiteral("script"), 0)),
                      QString::number(s.validScope()), QString::number(s.session.readonly)};
    // The episode title field shows while the draft has a row for the episode.
    bool episodeRow = false;
    for (const Json& row : tovaroRows(tovaro::field(s.draft, "episodes"))) {
      episodeRow = episodeRow || tovaro::integerValue(tovaro::field(row, "number")) == s.episodeNumber();
    }
    parts << QString::number(episodeRow);
    if (s.stage == 1) {
      // The cast stage updates every widget in place too: the card's texts, locks, reference,
      // library and character tools follow the draft, the busy flag, a save and the jobs. Made
      // again for another deck, card or asset (or the asset's sort, or its text hidden), and
      // for the header's width.
      parts[0] = QStringLiteral("cast");
      parts << s.assetDeck << QString::number(compactCast());
      const QString storage = tovaroAssetStorageKind(s.assetDeck);
      const Json& rows = tovaro::field(s.draft, storage.toStdString());
      const QList<int> indices = tovaroAssetIndices(s.draft, s.assetDeck);
      // Position and id of each asset, so adding, removing or moving one remakes the stage.
      for (int position : indices) parts << QString::number(position) + u'=' + tovaroAssetId(rows[position]);
      if (!indices.isEmpty()) {
        // The card index counts within the deck and `indices` turns it into a row of the stored
        // list: with indices 1 and 4, card 1 is row 4.
        const int at = std::clamp(s.cardIndices.value(s.assetDeck, 0), 0, static_cast<int>(indices.size()) - 1);
        const Json& row = rows[indices[at]];
        const Json& type = tovaro::field(row, "assetType");
        parts << QString::number(at) << (type.is_string() ? jsonToQString(type) : QString())
              << QString::number(s.textHidden(storage == u"characters" ? QStringLiteral("character")
                                                                        : QStringLiteral("scene"),
                                              row));
      }
    }
    // The separator keeps neighbouring parts apart; without it "1" and "23" would give the same
    // string as "12" and "3".
    return parts.join(QChar(0x1F));
  }
  QStringList parts;
  parts << QString::number(s.generation()) << QString::number(s.revision) << QString::number(s.stage)
        << QString::number(static_cast<int>(s.desktopSection)) << QString::number(s.tasksOpen)
        << QString::number(s.episodeNumber()) << s.assetDeck << QString::number(s.busy) << QString::number(s.reporting)
        << QString::number(s.reportsLoading()) << QString::number(s.validScope()) << QString::number(s.editBlocked())
        // The script card follows the project-wide lock in place (another episode's job ending).
        << (deck && s.stage == 0 && s.cardIndices.value(QStringLiteral("script"), 0) == 0
                ? QString()
                : QString::number(s.editBlocked(true)))
        << QString::number(s.error != nullptr)
        << QString::number(s.workflowProgress().has_value()) << QString::number(s.session.readonly)
        << s.exportId.value_or(QString()) << s.captionSourceId.value_or(QString()) << encodeJson(s.captions)
        << QString::number(s.selectedShotId.value_or(-1)) << QString::number(s.posters.size())
        << QString::number(s.reexportOpen) << QString::number(s.taskPage) << QString::number(s.taskAllVersions)
        << QString::number(s.taskEpisodeFilter.value_or(-1));
  for (auto it = s.cardIndices.cbegin(); it != s.cardIndices.cend(); ++it) parts << it.key() + u'=' + QString::number(it.value());
  // The set gives its ids in no fixed order. Sorting them makes the same selection yield the same
  // key each time.
  QList<qint64> ids = s.exportShotIds.values();
  std::sort(ids.begin(), ids.end());
  for (qint64 id : ids) parts << QString::number(id);
  for (const auto& [kind, models] : s.session.models.asKeyValueRange()) {
    for (const TovaroModel& m : models) parts << kind + u':' + m.name;
  }
  // The whole draft counts, so any edit changes this form of the key. For typed edits, rebuild()
  // takes the new key over without remaking.
  parts << encodeJson(s.draft);
  // The script and export stages show the current episode's jobs only; the cast and shot
  // stages also the looks and voices of the cast; the rest every job.
  const qint64 episode = s.episodeNumber();
  // Where a job in flight shows only that it runs (its status text follows in place), a step of
  // its progress, or from queued to running, leaves the content as it is.
  const bool statusShown = s.tasksOpen || (deck && s.stage == 1);
  for (const TovaroJob& job : s.jobs) {
    // The script stage shows only what locks the episode and the production run.
    if (deck && s.stage == 0 && (job.episodeNumber != episode || (!job.blocksEditing() && !job.workflowId))) continue;
    if (deck && s.stage >= 1 && s.stage <= 3 && job.episodeNumber != episode && !job.characterId && !job.sceneId &&
        !job.webVoice) {
      continue;
    }
    if (deck && s.stage == 4 && job.episodeNumber != episode) continue;
    const bool flight = job.polling();
    // The messages leave out a run's queued steps: that one difference stays in the key.
    const QString status = !flight || statusShown ? job.status
                           : job.workflowId && job.kind != u"story" && job.status == u"queued"
                               ? QStringLiteral("flight-queued")
                               : QStringLiteral("flight");
    // The result is encoded only once the job is no longer in flight. An image job going from
    // queued to running on a shot stage thus keeps the same entry, and its completion changes it.
    parts << job.id + u'|' + job.kind + u'|' + status +
                 u'|' + QString::number(job.workflowPaused) + u'|' + job.reviewStage.value_or(QString()) + u'|' +
                 job.error.value_or(QString()) + u'|' + QString::number(job.episodeNumber) + u'|' +
                 job.episodeVersionId + u'|' + (flight ? QString() : encodeJson(job.result));
  }
  return parts.join(QChar(0x1F));
}

void TovaroWorkspacePage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    // Every text of the page follows the switch: the content is made in the new language.
    builtKey_.clear();
    // With the key emptied, rebuild() cannot take its shortcut for typed edits, so the content is
    // remade even right after a keystroke.
    rebuild();
  }
}

// Makes the widgets of the chosen section; rebuild() hands them to the workspace. The follower
// lists are emptied before any builder runs, since the builders register their new widgets in
// them.
QWidget* TovaroWorkspacePage::sectionContent() {
  const TovaroStrings texts(strings(this));
  const TovaroWorkspacePageState& s = *state_;
  // Buttons and labels of the content that goes stop being followed with it.
  live_.clear();
  followed_.clear();
  changeFollowers_.clear();
  TovaroWorkspacePageState* state = state_;
  const bool navigable = !s.navigationBlocked() && s.validScope();
  QWidget* content = nullptr;
  if (s.tasksOpen) {
    content = tasksContent();
  } else if (s.desktopSection == TovaroDesktopSection::episodes) {
    std::vector<TovaroJob> visible;
    for (const TovaroJob& job : s.jobs) {
      if (!s.isHidden(job)) visible.push_back(job);
    }
    TovaroDesktopEpisodes::OpenEpisode open;
    std::function<void()> add;
    // While navigation is blocked both functions stay empty, and `add` stays empty in a read-only
    // session too.
    if (navigable) {
      open = [state](qint64 number, std::optional<int> stage) { launch(state->openDesktopEpisode(number, stage), kTag); };
      if (!s.session.readonly) {
        add = [state] { launch(state->changeEpisode(std::nullopt, true, true), kTag); };
      }
    }
    std::function<void()> save;
    // Passed only if a save is possible at build time; saveAction() checks again at the press.
    if (canSave()) save = [this] { saveAction(); };
    content = new TovaroDesktopEpisodes(tovaroSyncEpisodes(s.draft), visible, open, add, save,
                                        [state](const Json& episode) { return state->episodeLabel(episode); }, this);
  } else if (s.desktopSection == TovaroDesktopSection::overview) {
    content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->addWidget(new QLabel(texts.tovaroText(u"项目概览", u"Project overview"), content));
    auto* name = new QLabel(appBar_->title(), content);
    name->setObjectName(QStringLiteral("tovaro-overview-title"));
    name->setFont(themeOf(this).text.headlineSmall.font(name->font()));
    column->addWidget(name);
    const qsizetype count = s.episodes().size();
    auto* manage = new QPushButton(texts.tovaroText(QStringLiteral("剧集管理（%1）").arg(count),
                                                    QStringLiteral("Manage episodes (%1)").arg(count)),
                                   content);
    manage->setObjectName(QStringLiteral("tovaro-show-episodes"));
    setButtonVariant(manage, ButtonVariant::filled);
    connect(manage, &QPushButton::clicked, this,
            [state] { state->selectDesktopSection(TovaroDesktopSection::episodes); });
    column->addWidget(manage, 0, Qt::AlignLeft);
    column->addStretch(1);
  } else {
    content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    // The project's name is the fallback when no episode of the list carries the open number.
    QString label = appBar_->title();
    for (const Json& episode : s.episodes()) {
      if (tovaro::integerValue(tovaro::field(episode, "number")) == s.episodeNumber()) label = s.episodeLabel(episode);
    }
    auto* heading = new QLabel(label + QStringLiteral(" · ") + texts.tovaroStages().value(s.stage), content);
    heading->setObjectName(QStringLiteral("tovaro-workspace-editor"));
    // The episode's title typed in the script stage shows here in place.
    followText(heading, [this, state]() -> QString {
      QString now = appBar_->title();
      for (const Json& episode : state->episodes()) {
        if (tovaro::integerValue(tovaro::field(episode, "number")) == state->episodeNumber()) {
          now = state->episodeLabel(episode);
        }
      }
      return now + QStringLiteral(" · ") + TovaroStrings(strings(this)).tovaroStages().value(state->stage);
    });
    column->addWidget(heading);
    column->addWidget(workspaceMessages(content));
    if (s.stage == 0) {
      auto* authoring = new TovaroAuthoringButtons(*state_, content);
      followChange(authoring, [authoring] { authoring->refresh(); });
      column->addWidget(authoring);
    }
    // The cards of each stage come with the stage screens; the deck already lays them out.
    QStringList labels;
    if (s.stage == 0) {
      labels << texts.tovaroScript() << texts.tovaroText(u"创作设置", u"Creation settings");
    } else if (s.stage == 2 || s.stage == 3) {
      for (const Json& shot : s.shots()) {
        const Json& shotName = tovaro::field(shot, "name");
        // A shot without a name still gets an entry, because label and shot are matched by index.
        labels << (shotName.is_string() ? jsonToQString(shotName) : QString());
      }
    }
    if (s.stage == 1) labels = tovaroAssetCardLabels(s);
    if (s.stage == 4) labels = tovaroExportCardLabels(s);
    // Guarantees at least one label, for instance in stage 2 without shots, so the upper bound of
    // the clamp below cannot fall under 0.
    if (labels.isEmpty()) labels << texts.tovaroStages().value(s.stage);
    // Names the entry of cardIndices in use. Stages 2 and 3 share "shots", so going from image to
    // video keeps the same shot, while each asset deck of stage 1 remembers its own card.
    const QString deck = s.stage == 0 ? QStringLiteral("script")
                         : s.stage == 1 ? s.assetDeck
                         : s.stage == 2 || s.stage == 3 ? QStringLiteral("shots")
                                                        : QStringLiteral("export");
    const int index = std::clamp(s.cardIndices.value(deck, 0), 0, static_cast<int>(labels.size()) - 1);
    QWidget* card = nullptr;
    QList<QWidget*> header;
    if ((s.stage == 2 || s.stage == 3) && !s.shots().empty()) {
      card = tovaroShotCard(*this, index, s.stage == 3, content);
    } else if (s.stage == 1) {
      // The characters-and-scenes stage: its header and the card of the deck's asset.
      // Made inside the page, so their texts come from the page's table.
      card = tovaroAssetStageCard(*state, index, content);
      header << tovaroAssetHeader(*state, compactCast(), content);
    } else {
      // A plain title label: it is passed to the script card in stage 0, replaced in stage 4, and
      // is the card itself in stages 2 and 3 when there are no shots.
      card = new QLabel(labels.value(index));
      card->setObjectName(QStringLiteral("tovaro-card-title"));
    }
    if (s.stage == 0) card = tovaroScriptCard(*this, index, card);
    header << workflowHeader(true);
    QList<QWidget*> cards{card};
    if (s.stage <= 1) cards << relationshipsButton(content);
    if (s.stage == 4) {
      // The label was made without a parent and is not used in this stage, so it has to be deleted
      // by hand before the export cards take its place.
      delete card;
      cards = tovaroExportCard(*this, index, content);
    }
    auto* workflow = new TovaroDesktopWorkflow(
        texts.tovaroStages().value(s.stage), labels, index,
        [state, deck](int i) {
          // The index is part of contentKey(), so notifying remakes the deck with the chosen card
          // and a footer built for it.
          state->cardIndices.insert(deck, i);
          state->notify();
        },
        cards, QString::number(s.revision) + u':' + deck + u':' + QString::number(index), header,
        workflowFooter(index), content);
    // The memory is a member of the page, so it outlives the workflow widget, which is replaced on
    // each remake.
    workflow->setScrollMemory(deckScroll_);
    // A name typed into a card retitles its entry in place, as do captions come or gone.
    if (s.stage == 1 || s.stage == 4) {
      QPointer<TovaroDesktopWorkflow> titled(workflow);
      const int stage = s.stage;
      followChange(workflow, [titled, state, stage] {
        if (titled) titled->setCardLabels(stage == 1 ? tovaroAssetCardLabels(*state) : tovaroExportCardLabels(*state));
      });
    }
    column->addWidget(workflow, 1);
  }
  return content;
}

// Builds the whole side list anew on each run. An entry without an `open` function has no action,
// which is how a blocked page switches its navigation off.
void TovaroWorkspacePage::updateNavigation() {
  const TovaroStrings texts(strings(this));
  const TovaroWorkspacePageState& s = *state_;
  TovaroWorkspacePageState* state = state_;
  const bool navigable = !s.navigationBlocked() && s.validScope();
  QList<TovaroDesktopDestination> entries;
  const auto section = [&](TovaroDesktopSection target, QString labelText, QString key, char32_t glyph,
                           std::optional<int> count, std::optional<int> stage = std::nullopt) {
    TovaroDesktopDestination entry;
    entry.label = std::move(labelText);
    entry.key = std::move(key);
    entry.count = count;
    entry.glyph = glyph;
    entry.selected = !s.tasksOpen && s.desktopSection == target;
    if (navigable) {
      entry.open = [state, target, stage] {
        // Entries that lead to stage 0 also go back to card 0, so they open the script even if the
        // creation settings were shown last.
        state->selectDesktopSection(target, stage, stage == 0 ? std::optional<int>(0) : std::nullopt);
      };
    }
    entries << entry;
    // Points into the list, so it holds only until the next entry is added.
    return &entries.last();
  };
  section(TovaroDesktopSection::overview, texts.tovaroText(u"项目概览", u"Project overview"),
          QStringLiteral("tovaro-nav-overview"), 0xE1C1, std::nullopt);  // layout-dashboard
  section(TovaroDesktopSection::episodes, texts.tovaroText(u"剧集管理", u"Manage episodes"),
          QStringLiteral("tovaro-nav-episodes"), 0xE106, static_cast<int>(s.episodes().size()));  // list
  const QStringList stageNames = texts.tovaroStages();
  // One glyph per stage, read by the loop below with indices 0 to 4; a further stage needs a
  // further glyph.
  const char32_t stageGlyphs[] = {0xE0CC, 0xE1A4, 0xE0F6, 0xE0D0, 0xE0B2};  // file-text, users, image, video, download
  for (int stage = 0; stage <= 4; ++stage) {
    TovaroDesktopDestination entry;
    // Shown counting from 1 but keyed from 0: stage 2 is labelled "3 · …" and has the key
    // "tovaro-nav-stage-2".
    entry.label = QString::number(stage + 1) + QStringLiteral(" · ") + stageNames.value(stage);
    entry.key = QStringLiteral("tovaro-nav-stage-") + QString::number(stage);
    entry.glyph = stageGlyphs[stage];
    // Marked only in the editor section. Opening Characters also sets stage 1, but then its own
    // entry is marked and not this one.
    entry.selected = s.desktopSection == TovaroDesktopSection::editor && s.stage == stage && !s.tasksOpen;
    if (stage == 0) entry.heading = texts.tovaroText(u"创作流程", u"Workflow");
    if (navigable) {
      entry.open = [state, stage] {
        state->selectDesktopSection(TovaroDesktopSection::editor, stage, stage == 0 ? std::optional<int>(0) : std::nullopt);
      };
    }
    entries << entry;
  }
  {
    TovaroDesktopDestination files;
    files.label = texts.tovaroText(u"文件与导入", u"Files and import");
    files.key = QStringLiteral("tovaro-nav-files");
    files.glyph = 0xE19E;  // upload
    files.heading = texts.tovaroText(u"素材", u"Materials");
    // Depends on canAuthor() and not on `navigable`, because it opens the import page instead of
    // moving within the workspace.
    if (s.canAuthor()) files.open = [this, state] { launch(tovaroImportMaterials(this, state), kTag); };
    entries << files;
  }
  int videos = 0;
  // Counts the visible finished videos of all episodes, not just the open one.
  for (const TovaroJob& job : s.jobs) {
    if (job.kind == u"video" && job.status == u"succeeded" && !s.isHidden(job)) ++videos;
  }
  const auto rows = [&](const char* key) { return static_cast<int>(tovaroRows(tovaro::field(s.draft, key)).size()); };
  section(TovaroDesktopSection::script, stageNames.value(0), QStringLiteral("tovaro-nav-script"), 0xE45F,
          static_cast<int>(s.episodes().size()), 0);  // scroll-text
  section(TovaroDesktopSection::characters, texts.tovaroText(u"角色", u"Characters"),
          QStringLiteral("tovaro-nav-characters"), 0xE19F, rows("characters"), 1);  // user
  section(TovaroDesktopSection::scenes, texts.tovaroText(u"场景", u"Scenes"), QStringLiteral("tovaro-nav-scenes"),
          0xE0FF, rows("scenes"), 1);  // layers
  section(TovaroDesktopSection::creatures, texts.tovaroText(u"生物", u"Creatures"),
          QStringLiteral("tovaro-nav-creatures"), 0xE412, rows("creatures"), 1);  // sparkles
  section(TovaroDesktopSection::videos, texts.tovaroText(u"视频", u"Video"), QStringLiteral("tovaro-nav-videos"),
          0xE0D0, videos, 3);
  {
    TovaroDesktopDestination add;
    add.label = texts.tovaroText(u"添加一集", u"Add an episode");
    add.key = QStringLiteral("tovaro-nav-add-episode");
    add.glyph = 0xE13D;  // plus
    add.heading = texts.tovaroText(u"剧集", u"Episodes");
    add.dividerBefore = true;
    // Adding stops at 100 episodes: with 99 the entry still has an action, with 100 it has none.
    if (navigable && !s.session.readonly && s.episodes().size() < 100) {
      add.open = [state] { launch(state->changeEpisode(std::nullopt, true, true), kTag); };
    }
    entries << add;
  }
  for (const Json& episode : s.episodes()) {
    const qint64 number = tovaro::integerValue(tovaro::field(episode, "number")).value_or(1);
    TovaroDesktopDestination entry;
    entry.label = s.episodeLabel(episode);
    entry.badge = QString::number(number);
    entry.key = QStringLiteral("tovaro-nav-episode-") + QString::number(number);
    // In the editor two entries are marked at once: the open episode here and the current stage
    // above.
    entry.selected = !s.tasksOpen && s.desktopSection == TovaroDesktopSection::editor && number == s.episodeNumber();
    // No stage is passed, so the open episode keeps its stage and another one opens at the stage
    // stored with its project.
    if (navigable) entry.open = [state, number] { launch(state->openDesktopEpisode(number), kTag); };
    entries << entry;
  }
  TovaroDesktopDestination tasks;
  tasks.label = texts.tovaroText(u"项目任务", u"Project tasks");
  tasks.key = QStringLiteral("tovaro-project-tasks");
  tasks.glyph = kTasksGlyph;
  tasks.dividerBefore = true;
  tasks.selected = s.tasksOpen;
  // Set without the `navigable` test, so the entry keeps its action while the other destinations
  // have none.
  tasks.open = [state] { state->showTasks(); };
  entries << tasks;
  workspace_->setDestinations(entries);
}

}  // namespace vorlix
