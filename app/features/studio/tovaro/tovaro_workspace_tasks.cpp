// The task history of the workspace: the filtered, paged job list with its previews, reports
// and the three job controls; and the workspace actions that start a production run.
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

#include "app/core/async/launch.h"
#include "app/core/reports/content_report_button.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/studio/shared/tovaro/tovaro_service.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/shared/tovaro/tovaro_versions.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"
#include "app/platform/app_modal.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"

namespace vorlix {

namespace {

// Lists the production jobs held for a project and starts the run that adds to them. The page side
// reads filters, page and job fields from the state object and builds fresh widgets. Clicks either
// write a field back and notify, or launch a control coroutine. A control asks for confirmation,
// calls the service under the guard, merges the returned jobs into the held list and then
// refreshes. Before members are touched after a wait, the code tests that the state object still
// exists and that its scope is still valid.
const QString kTag = QStringLiteral("[tovaro:tasks]");
constexpr char32_t kEyeGlyph = 0xE0BA;       // eye
constexpr char32_t kWorkflowGlyph = 0xE13C;  // play

// Bounds the 64-bit page quotient in taskPageCount before it is narrowed to int.
constexpr int kMaxTaskPages = 1000000;

// Kinds whose succeeded jobs get a preview and a report button. A kind outside the list, such as
// story, gets neither even when it has succeeded.
const QStringList& previewKinds() {
  static const QStringList kinds = {QStringLiteral("video"), QStringLiteral("image"), QStringLiteral("export"),
                                    QStringLiteral("audio"), QStringLiteral("bundle"), QStringLiteral("repair_audio"),
                                    QStringLiteral("jianying"), QStringLiteral("subtitles")};
  return kinds;
}

// clearFocus sends the focused widget a focus-out event, so whatever reacts to losing focus runs
// before the task list opens. With no focused widget nothing happens.
void endTextEdit() {
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
}

}  // namespace

// ---- state ----

void TovaroWorkspacePageState::showTasks() {
  endTextEdit();
  tasksOpen = true;
  emit changed();
}

// Keeps the order of jobs and applies two filters: the episode, if one is set, and, unless history
// is included, the version the draft currently holds for the job's episode. With the filter on
// episode 2, a job of episode 1 drops out at the first test, and one of episode 2 stays only if
// its version id equals the current one. The page count and the pane both use this list, so they
// agree on the rows.
std::vector<TovaroJob> TovaroWorkspacePageState::taskJobs() const {
  std::vector<TovaroJob> out;
  QMap<qint64, QString> versions;  // current version by episode, looked up once each
  for (const TovaroJob& job : jobs) {
    if (taskEpisodeFilter && *taskEpisodeFilter != job.episodeNumber) continue;
    if (!taskAllVersions) {
      auto it = versions.find(job.episodeNumber);
      if (it == versions.end()) it = versions.insert(job.episodeNumber, tovaroVersionId(draft, job.episodeNumber));
      if (job.episodeVersionId != *it) continue;
    }
    out.push_back(job);
  }
  return out;
}

int TovaroWorkspacePageState::taskPageCount() const {
  const qint64 rows = static_cast<qint64>(taskJobs().size());
  // Rounds up so that a partly filled last page counts. If the page size were 20, 41 rows would
  // give 60 / 20 = 3 pages. An empty list gives 0, which the lower bound raises to 1.
  return static_cast<int>(std::clamp<qint64>((rows + kTaskPageSize - 1) / kTaskPageSize, 1, kMaxTaskPages));
}

// taskPage may point past the end once a filter or a refresh has shortened the list, so it is
// clamped on reading and the field itself stays as it was. With 3 pages, a stored 5 shows index 2.
// The count is at least 1, so the upper bound never falls below the lower one, which std::clamp
// requires.
int TovaroWorkspacePageState::taskPageShown() const { return std::clamp(taskPage, 0, taskPageCount() - 1); }

// The job and the action are taken by value so that they live in the coroutine frame while the
// dialog and the request are waited for. An action other than the three handled here ends the call
// before a dialog is shown.
QCoro::Task<void> TovaroWorkspacePageState::controlJob(TovaroJob job, QString action) {
  if (busy || loading || session.readonly || !validScope()) co_return;
  const TovaroStrings texts(strings());
  QString title;
  QString body;
  if (action == u"cancel-queued") {
    title = texts.tovaroText(u"取消排队", u"Cancel queued tasks");
    body = texts.tovaroText(u"仅取消本集同流程或批次中尚未执行的任务。已提交的请求继续完成，已完成素材保留。",
                            u"Cancel only unstarted tasks in this episode workflow or batch. Submitted requests "
                            u"finish and completed media is kept.");
  } else if (action == u"close-uncertain") {
    title = texts.tovaroText(u"关闭异常请求", u"Close uncertain request");
    body = texts.tovaroText(u"原请求是否已计费仍未确认。关闭只解除流程锁，不会退款或重新生成；之后重新生成可能再次计费。",
                            u"The original charge remains unconfirmed. Closing only unlocks the workflow; it does "
                            u"not refund or regenerate. A new generation may charge again.");
  } else if (action == u"retry-subtitles") {
    title = texts.tovaroText(u"重试字幕识别", u"Retry subtitles");
    body = texts.tovaroText(u"复用原成片重新识别字幕，不重新生成视频。语音识别按实际用量计费。",
                            u"Retry transcription using the original export without generating video again. ASR "
                            u"is billed by usage.");
  } else {
    co_return;
  }
  // The state object can be destroyed while the dialog is open. self then turns null, and it has
  // to be tested before validScope, which is a call on this object.
  QPointer<TovaroWorkspacePageState> self(this);
  const bool yes = co_await confirm(std::move(title), std::move(body));
  if (!self || !yes || !validScope()) co_return;
  TovaroWorkspacePageState* state = this;
  const QString jobId = job.id;
  // run is a local of this coroutine, so the callable and its captures stay alive until the guard
  // has finished with it.
  std::function<QCoro::Task<void>()> run = [state, jobId, action]() { return state->sendJobControl(jobId, action); };
  co_await guard(run);
  // The server's state after a failure as well: the guard has shown the error.
  if (!self || !validScope()) co_return;
  co_await refresh();
}

// Sends the control and merges the reply into jobs. Returned jobs come first, and held jobs whose
// id is not among them follow in their old order: with A, B, C held and B returned, the list
// becomes B, A, C. An exception from the service leaves through the await before jobs is assigned,
// so a failed call keeps the old list.
QCoro::Task<void> TovaroWorkspacePageState::sendJobControl(QString jobId, QString action) {
  QPointer<TovaroWorkspacePageState> self(this);
  TovaroService* service = service_;
  // Local copies keep the request on one organisation and one project for its whole length, even
  // if the members change while it waits.
  const QString org = session.orgId;
  const QString projectId = project.id;
  std::vector<TovaroJob> returned = co_await service->controlJob(org, projectId, jobId, action);
  if (!self || !validScope()) co_return;
  for (const TovaroJob& old : jobs) {
    // returned grows while the loop runs, so the test also covers jobs appended earlier and an id
    // held twice is carried over once.
    if (std::none_of(returned.begin(), returned.end(), [&](const TovaroJob& job) { return job.id == old.id; })) {
      returned.push_back(old);
    }
  }
  jobs = std::move(returned);
  emit changed();
}

// startWorkflow dereferences imageModel and videoModel without a test of its own and relies on
// this one. The chat model must be chosen as well, although it is not written into the workflow
// settings there.
bool TovaroWorkspacePageState::canStartWorkflow() const {
  return chatModel.has_value() && imageModel.has_value() && videoModel.has_value() && canAnalyze();
}

// A run is submitted as a story job that carries the workflow settings as extra data.
QCoro::Task<void> TovaroWorkspacePageState::startWorkflow() {
  if (!canStartWorkflow()) co_return;
  Json workflow = Json::object();
  workflow["autoSubtitles"] = autoSubtitles;
  workflow["imageModel"] = imageModel->toStdString();
  workflow["videoModel"] = videoModel->toStdString();
  // Without shots the junctions key is left out altogether instead of being sent empty.
  if (!shots().empty()) workflow["junctions"] = workflowJunctions();
  Json extra = Json::object();
  extra["workflow"] = std::move(workflow);
  co_await submit(QStringLiteral("story"), std::move(extra));
}


// ---- screen ----

QWidget* TovaroWorkspacePage::tasksPane(QWidget* parent) {
  const TovaroStrings texts(strings(this));
  // The click handlers outlive this call, so they capture this pointer by value. The reference s
  // is only for reading while the pane is built.
  TovaroWorkspacePageState* state = state_;
  const TovaroWorkspacePageState& s = *state_;
  auto* pane = new QWidget(parent);
  pane->setObjectName(QStringLiteral("tovaro-tasks-pane"));
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  auto* title = new QLabel(texts.tovaroText(u"项目任务", u"Project tasks"), pane);
  title->setObjectName(QStringLiteral("tovaro-tasks-title"));
  title->setFont(themeOf(this).text.titleLarge.font(title->font()));
  column->addWidget(title);

  auto* filter = new ModalSelectField(pane);
  filter->setObjectName(QStringLiteral("tovaro-task-episode"));
  filter->setLabel(texts.tovaroText(u"剧集筛选", u"Episode filter"));
  QList<ModalSelectOption> options;
  // Zero stands for all episodes inside the field, because the option needs a value. The change
  // handler turns it back into an empty optional, so 0 cannot also serve as an episode number.
  options << ModalSelectOption(QVariant::fromValue<qint64>(0), texts.tovaroText(u"全部剧集", u"All episodes"));
  for (const Json& episode : tovaroEpisodes(s.draft)) {
    // An episode without a readable number is listed under 1.
    const qint64 number = tovaro::integerValue(tovaro::field(episode, "number")).value_or(1);
    options << ModalSelectOption(QVariant::fromValue<qint64>(number), s.episodeLabel(episode));
  }
  filter->setOptions(options);
  filter->setValue(QVariant::fromValue<qint64>(s.taskEpisodeFilter.value_or(0)));
  // Compares the values as integers, so a choice matches its option whatever integer type the
  // variants hold.
  filter->setValueEquals([](const QVariant& a, const QVariant& b) { return a.toLongLong() == b.toLongLong(); });
  // Attached after setValue, so filling in the stored choice does not reach this handler.
  filter->setOnChanged([state](const QVariant& value) {
    const qint64 number = value.toLongLong();
    state->taskEpisodeFilter = number == 0 ? std::nullopt : std::optional<int>(static_cast<int>(number));
    // The old index counted rows of a different selection, so a new filter starts at the first
    // page.
    state->taskPage = 0;
    state->notify();
  });
  column->addWidget(filter);

  auto* history = new QCheckBox(texts.tovaroText(u"包含历史制作版本", u"Include previous production versions"), pane);
  history->setObjectName(QStringLiteral("tovaro-task-history"));
  history->setChecked(s.taskAllVersions);
  // Connected after setChecked, which emits toggled when the value changes. In the other order,
  // building the pane would itself reset the page and notify.
  connect(history, &QCheckBox::toggled, this, [state](bool on) {
    state->taskAllVersions = on;
    state->taskPage = 0;
    state->notify();
  });
  column->addWidget(history);

  // The page helpers below filter again from the same state with nothing changing in between, so
  // their indexes fit this list.
  const std::vector<TovaroJob> listed = s.taskJobs();
  if (listed.empty()) {
    auto* none = new QLabel(texts.tovaroText(u"暂无符合条件的任务", u"No matching tasks"), pane);
    none->setObjectName(QStringLiteral("tovaro-tasks-empty"));
    column->addWidget(none);
  }

  const int pages = s.taskPageCount();
  const int page = s.taskPageShown();
  // A read-only session gets no control buttons at all, while a busy or loading state keeps them
  // visible but disabled.
  const bool controls = !s.session.readonly;
  const bool live = !s.busy && !s.loading;
  // If the page size were 20, index 2 of a 45-row list would run from 40 up to min(45, 60) = 45.
  // For an empty list both ends are 0 and the loop is skipped.
  const std::size_t begin = static_cast<std::size_t>(page) * TovaroWorkspacePageState::kTaskPageSize;
  const std::size_t end = std::min(listed.size(), begin + TovaroWorkspacePageState::kTaskPageSize);
  for (std::size_t i = begin; i < end; ++i) {
    // This refers into listed, which ends with the call, so the handlers below capture the job as
    // a copy.
    const TovaroJob& job = listed[i];
    auto* row = new QFrame(pane);
    row->setObjectName(QStringLiteral("tovaro-task-") + job.id);
    row->setFrameShape(QFrame::StyledPanel);
    auto* rowColumn = new QVBoxLayout(row);
    QString heading = texts.tovaroText(QStringLiteral("第 %1 集").arg(job.episodeNumber),
                                       QStringLiteral("Episode %1").arg(job.episodeNumber)) +
                      QStringLiteral(" · ") + texts.tovaroKind(job.kind);
    if (job.shotId) heading += QStringLiteral(" · ") + QString::number(*job.shotId);
    auto* headingLabel = new QLabel(heading, row);
    headingLabel->setObjectName(QStringLiteral("tovaro-task-title"));
    headingLabel->setFont(themeOf(this).text.titleSmall.font(headingLabel->font()));
    rowColumn->addWidget(headingLabel);

    // A hidden job shows the notice instead of its status and gets no preview or report button.
    // The test covers succeeded jobs only, so a failed job still shows its error.
    const bool hidden = job.succeeded() && s.isHidden(job);
    QString status;
    if (hidden) {
      status = texts.tovaroText(u"此回答已被屏蔽，感谢您的反馈，我们将进行审核。",
                                u"This response has been hidden. Thank you for your report; it will be reviewed.");
    } else {
      status = texts.tovaroStatus(job.status);
      // tovaroError takes an exception pointer, so the stored error text is wrapped in one to get
      // the same wording as a thrown error.
      if (job.error) status += u'\n' + texts.tovaroError(std::make_exception_ptr(std::runtime_error(job.error->toStdString())));
    }
    auto* statusLabel = new QLabel(status, row);
    statusLabel->setObjectName(QStringLiteral("tovaro-task-status"));
    statusLabel->setWordWrap(true);
    rowColumn->addWidget(statusLabel);

    if (job.status == u"needs_reconciliation") {
      auto* ids = new QLabel(texts.tovaroText(u"任务 ID", u"Task ID") + QStringLiteral(": ") + job.id + u'\n' +
                                 texts.tovaroText(u"请求 ID", u"Request ID") + QStringLiteral(": ") +
                                 job.gatewayRequestId.value_or(QStringLiteral("—")),
                             row);
      ids->setObjectName(QStringLiteral("tovaro-task-ids"));
      // Plain text stops QLabel from reading an id as rich text. The next line lets the user
      // select the ids by mouse or keyboard to copy them.
      ids->setTextFormat(Qt::PlainText);
      ids->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      rowColumn->addWidget(ids);
    }
    if (!job.dependencyJobIds.isEmpty()) {
      auto* waiting = new QLabel(texts.tovaroText(u"等待前置参考素材：", u"Waiting for reference tasks: ") +
                                     job.dependencyJobIds.join(QStringLiteral(", ")),
                                 row);
      waiting->setObjectName(QStringLiteral("tovaro-task-waiting"));
      waiting->setWordWrap(true);
      rowColumn->addWidget(waiting);
    }

    auto* actions = new QWidget(row);
    auto* flow = new FlowLayout(actions);
    flow->setContentsMargins(0, 0, 0, 0);
    if (job.succeeded() && previewKinds().contains(job.kind) && !hidden) {
      auto* preview = new QPushButton(AppIcon::icon(kEyeGlyph), texts.tovaroText(u"预览", u"Preview"), actions);
      preview->setObjectName(QStringLiteral("tovaro-task-preview-") + job.id);
      setButtonVariant(preview, ButtonVariant::text);
      // The previewer may be unset, which disables the button. The handler tests it again because
      // it can change after the row was drawn.
      preview->setEnabled(static_cast<bool>(s.previewer));
      connect(preview, &QPushButton::clicked, this, [state, job] {
        if (state->previewer) state->previewer(job);
      });
      flow->addWidget(preview);
      // The second callback notifies the state. When the list is redrawn isHidden is asked again,
      // and that is how a job that has become hidden swaps its buttons for the notice.
      auto* report = new ContentReportButton([state, job] { return state->reportTarget(job); },
                                             [state] { state->notify(); }, actions);
      report->setObjectName(QStringLiteral("tovaro-report-history-") + job.id);
      flow->addWidget(report);
    }
    // Captures by reference because it is only called within this pass of the loop, while the
    // click handler inside copies what it needs. The action string goes unchanged to controlJob,
    // so it must be one of those handled there. It also forms the object name: cancel-queued on
    // job 17 gives tovaro-task-cancel-queued-17.
    const auto control = [&](const QString& label, const QString& action) {
      auto* button = new QPushButton(label, actions);
      button->setObjectName(QStringLiteral("tovaro-task-") + action + u'-' + job.id);
      setButtonVariant(button, ButtonVariant::text);
      button->setEnabled(live);
      if (live) {
        connect(button, &QPushButton::clicked, this, [state, job, action] { launch(state->controlJob(job, action), kTag); });
      }
      flow->addWidget(button);
    };
    if (controls && (job.status == u"queued" || job.status == u"paused")) {
      control(texts.tovaroText(u"取消排队", u"Cancel queued tasks"), QStringLiteral("cancel-queued"));
    }
    if (controls && job.status == u"needs_reconciliation") {
      control(texts.tovaroText(u"关闭异常请求", u"Close uncertain request"), QStringLiteral("close-uncertain"));
    }
    // The retry works from an existing export, so it is offered only when the failed job names its
    // source job.
    if (controls && job.kind == u"subtitles" && job.status == u"failed" && job.sourceJobId) {
      control(texts.tovaroText(u"重试字幕识别（复用原成片）", u"Retry subtitles (original export)"),
              QStringLiteral("retry-subtitles"));
    }
    // The container is made before it is known whether a button applies. An empty one is deleted
    // so that it takes no space in the row.
    if (flow->count() > 0) rowColumn->addWidget(actions);
    else delete actions;
    column->addWidget(row);
  }

  if (pages > 1) {
    auto* paging = new QWidget(pane);
    paging->setObjectName(QStringLiteral("tovaro-task-paging"));
    auto* line = new QHBoxLayout(paging);
    line->setContentsMargins(0, 0, 0, 0);
    auto* previous = new QPushButton(texts.tovaroText(u"上一页", u"Previous"), paging);
    previous->setObjectName(QStringLiteral("tovaro-task-previous"));
    previous->setEnabled(page > 0);
    // Steps from the clamped page on screen, not from the stored taskPage. With 3 pages and a
    // stored 9, the screen shows index 2 and this button goes to 1, not 8.
    connect(previous, &QPushButton::clicked, this, [state, page] {
      state->taskPage = page - 1;
      state->notify();
    });
    auto* count = new QLabel(QString::number(page + 1) + QStringLiteral(" / ") + QString::number(pages), paging);
    count->setObjectName(QStringLiteral("tovaro-task-page"));
    auto* next = new QPushButton(texts.tovaroText(u"下一页", u"Next"), paging);
    next->setObjectName(QStringLiteral("tovaro-task-next"));
    next->setEnabled(page + 1 < pages);
    connect(next, &QPushButton::clicked, this, [state, page] {
      state->taskPage = page + 1;
      state->notify();
    });
    line->addWidget(previous);
    line->addStretch(1);
    line->addWidget(count);
    line->addStretch(1);
    line->addWidget(next);
    column->addWidget(paging);
  }
  return pane;
}

// Builds a new scroll area on each call and keeps it in taskScroll_, where the next call finds the
// position to carry over.
QWidget* TovaroWorkspacePage::tasksContent() {
  // Has to be read before taskScroll_ is pointed at the new area, whose bar starts at the top.
  if (taskScroll_) taskScrollValue_ = taskScroll_->verticalScrollBar()->value();
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("tovaro-task-scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->addWidget(workspaceMessages(inner));
  column->addWidget(tasksPane(inner));
  column->addStretch(1);
  scroll->setWidget(inner);
  taskScroll_ = scroll;
  // The list keeps its place while the page redraws it.
  const int value = taskScrollValue_;
  // The zero timer waits for the event loop, because a bar whose content is not laid out yet has
  // no range and would clamp the value away. With the scroll area as context object, the call is
  // dropped if the area is deleted first.
  QTimer::singleShot(0, scroll, [scroll, value] { scroll->verticalScrollBar()->setValue(value); });
  return scroll;
}

// Gives one row for stages 2 and 3 and an empty list otherwise. The row is created without a
// parent, so the caller has to place it in one.
QList<QWidget*> TovaroWorkspacePage::workflowHeader(bool compact) {
  Q_UNUSED(compact);  // the asset header of stage 1 takes it once that stage draws one
  const TovaroStrings texts(strings(this));
  TovaroWorkspacePageState* state = state_;
  const TovaroWorkspacePageState& s = *state_;
  if (s.stage != 2 && s.stage != 3) return {};
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("tovaro-workflow-header"));
  auto* flow = new FlowLayout(row);
  flow->setContentsMargins(0, 0, 0, 0);
  auto* settings = new QPushButton(texts.tovaroText(u"生成设置", u"Generation settings"), row);
  settings->setObjectName(QStringLiteral("tovaro-generation-settings"));
  setButtonVariant(settings, ButtonVariant::text);
  settings->setEnabled(!s.busy && static_cast<bool>(s.shotSettingsOpener));
  connect(settings, &QPushButton::clicked, this, [state] {
    if (state->shotSettingsOpener) state->shotSettingsOpener();
  });
  flow->addWidget(settings);
  if (s.stage == 2 && s.addShotButtonMaker) {
    // The maker may return null, in which case the row simply has no add button.
    if (QWidget* add = s.addShotButtonMaker(row)) flow->addWidget(add);
  }
  const Json shots = s.shots();
  int images = 0;
  for (const Json& shot : shots) {
    const std::optional<TovaroJob> image = s.shotJob(shot, QStringLiteral("image"));
    // A hidden image counts as missing. With 5 shots, 4 of them with an image job and one of those
    // hidden, the label reads 3 / 5.
    if (image && !s.isHidden(*image)) ++images;
  }
  const QString n = QString::number(shots.size());
  const QString i = QString::number(images);
  const QString v = QString::number(s.exportableShotIds.size());
  auto* counts = new QLabel(texts.tovaroText(QStringLiteral("参考图 ") + i + QStringLiteral(" / ") + n +
                                                 QStringLiteral(" · 视频 ") + v + QStringLiteral(" / ") + n,
                                             QStringLiteral("Images ") + i + QStringLiteral(" / ") + n +
                                                 QStringLiteral(" · Videos ") + v + QStringLiteral(" / ") + n),
                            row);
  counts->setObjectName(QStringLiteral("tovaro-shot-counts"));
  flow->addWidget(counts);
  return {row};
}


// Can be called repeatedly: the close button is created once per opening, and later calls only
// renew its texts and the title.
void TovaroWorkspacePage::updateAppBar() {
  const TovaroStrings texts(strings(this));
  const TovaroWorkspacePageState& s = *state_;
  if (s.tasksOpen) {
    if (!closeTasks_) {
      closeTasks_ = new QToolButton(appBar_);
      closeTasks_->setObjectName(QStringLiteral("tovaro-close-tasks"));
      closeTasks_->setIcon(AppIcon::icon(0xE1B2));  // x
      setButtonVariant(closeTasks_, ButtonVariant::icon);
      TovaroWorkspacePageState* state = state_;
      connect(closeTasks_, &QToolButton::clicked, this, [state] {
        state->tasksOpen = false;
        state->notify();
      });
      appBar_->setLeading(closeTasks_);
    }
    closeTasks_->setToolTip(texts.tovaroText(u"关闭", u"Close"));
    appBar_->setTitle(texts.tovaroText(u"任务记录", u"Task history"));
  } else if (closeTasks_) {
    // The slot and the pointer are cleared together, so the next opening builds a new button. The
    // remembered scroll position goes with them.
    appBar_->setLeading(nullptr);
    closeTasks_ = nullptr;
    taskScrollValue_ = 0;
  }
  tasks_->setVisible(!s.tasksOpen);
  tasks_->setToolTip(texts.tovaroText(u"任务记录", u"Task history"));
  tasks_->setAccessibleName(tasks_->toolTip());
}

}  // namespace vorlix
