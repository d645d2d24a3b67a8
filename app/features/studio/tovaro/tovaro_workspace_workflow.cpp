// The staged production run as the job list shows it: its jobs, pause and review state, the
// progress sentence, and its control.
#include <QPointer>

#include <algorithm>

#include "app/core/async/launch.h"
#include "app/core/theme/app_toast.h"
#include "app/features/studio/shared/tovaro/tovaro_shot_reset.h"
#include "app/features/studio/shared/tovaro/tovaro_service.h"
#include "app/features/studio/shared/tovaro/tovaro_strings.h"
#include "app/features/studio/shared/tovaro/tovaro_values.h"
#include "app/features/studio/tovaro/tovaro_workspace_page.h"

namespace vorlix {

// The state of a production run is worked out on demand from the jobs already held. The run
// consists of the episode's jobs that share the workflow id of the first job that has one, and the
// pause, review, control and progress answers are computed from that list. controlWorkflow uses
// the same answers to choose between cancel, resume and pause, and the reply is merged back into
// the jobs. Recovering a story job is a separate path that can also reload the project, its draft
// and its stage.
std::vector<TovaroJob> TovaroWorkspacePageState::workflowJobs() const {
  const std::vector<TovaroJob> episode = episodeJobs();
  const TovaroJob* first = TovaroWorkspacePageState::first(episode, [](const TovaroJob& job) { return job.workflowId.has_value(); });
  if (!first) return {};
  // first points into the local episode list. Its order decides which run is meant when the
  // episode has jobs from several.
  const QString id = *first->workflowId;
  std::vector<TovaroJob> out;
  for (const TovaroJob& job : episode) {
    // A job without a workflow id compares unequal to the id, so it is left out.
    if (job.workflowId == id) out.push_back(job);
  }
  return out;
}

// The pause flag on one job is enough. Without it a job still polling outweighs a paused one, so a
// run with one paused and one polling job counts as not paused.
bool TovaroWorkspacePageState::workflowPaused() const {
  const std::vector<TovaroJob> run = workflowJobs();
  if (std::any_of(run.begin(), run.end(), [](const TovaroJob& job) { return job.workflowPaused; })) return true;
  if (std::any_of(run.begin(), run.end(), [](const TovaroJob& job) { return job.polling(); })) return false;
  return std::any_of(run.begin(), run.end(), [](const TovaroJob& job) { return job.status == u"paused"; });
}

// A review is pending only when no job is polling and no pause flag is set. Images are tried
// first, so if jobs of both review stages are paused the answer is images.
std::optional<QString> TovaroWorkspacePageState::workflowReviewStage() const {
  const std::vector<TovaroJob> run = workflowJobs();
  if (std::any_of(run.begin(), run.end(), [](const TovaroJob& job) { return job.polling() || job.workflowPaused; })) {
    return std::nullopt;
  }
  for (const char* stageName : {"images", "videos"}) {
    const QString wanted = QString::fromLatin1(stageName);
    if (std::any_of(run.begin(), run.end(),
                    [&](const TovaroJob& job) { return job.status == u"paused" && job.reviewStage == wanted; })) {
      return wanted;
    }
  }
  return std::nullopt;
}

// Finds the job whose id stands for the run in a control request: the first one queued, paused,
// submitting or running. A run without such a job gives nothing, and controlWorkflow then ends at
// once.
std::optional<TovaroJob> TovaroWorkspacePageState::workflowControlJob() const {
  for (const TovaroJob& job : workflowJobs()) {
    if (job.status == u"queued" || job.status == u"paused" || job.status == u"submitting" || job.status == u"running") {
      return job;
    }
  }
  return std::nullopt;
}

// The tests run in order of priority and the first match gives the sentence. A run with both a
// failed job and one that needs reconciliation therefore asks for the review of the task. Without
// a run there is no sentence.
std::optional<QString> TovaroWorkspacePageState::workflowProgress() const {
  const std::vector<TovaroJob> run = workflowJobs();
  if (run.empty()) return std::nullopt;
  const TovaroStrings texts(strings());
  const auto any = [&](auto test) { return std::any_of(run.begin(), run.end(), test); };
  if (any([](const TovaroJob& job) { return job.status == u"needs_reconciliation"; })) {
    return texts.tovaroText(u"分步制作已暂停，请核对任务后继续。", u"Production paused. Review the task before continuing.");
  }
  if (any([](const TovaroJob& job) { return job.status == u"failed"; })) {
    // The cancel code is looked for in the whole run, but only once some job has failed.
    if (any([](const TovaroJob& job) { return job.error == QStringLiteral("workflow_cancelled"); })) {
      return texts.tovaroText(u"本次制作已结束，素材已保留，可调整角色、风格或分镜后重新制作。",
                              u"Production ended. Completed media is kept; revise cast, style or shots before "
                              u"producing again.");
    }
    return texts.tovaroText(u"分步制作已停止，请查看失败任务；已完成结果已保留。",
                            u"Production stopped. Check the failed task; completed results are kept.");
  }
  if (any([](const TovaroJob& job) {
        return job.kind == u"export" && job.status == u"succeeded" &&
               tovaro::field(job.result, "intermediate") != Json(true);
      })) {
    return texts.tovaroText(u"分步制作已完成，可以预览和下载成片。", u"Production complete. Preview and download your video.");
  }
  const std::optional<QString> review = workflowReviewStage();
  if (review == QStringLiteral("images")) {
    return texts.tovaroText(u"角色与分镜图已就绪。请检查人物身份和视觉风格，确认后生成视频。",
                            u"Character and shot images are ready. Review identity and visual style before "
                            u"generating videos.");
  }
  if (review == QStringLiteral("videos")) {
    return texts.tovaroText(u"视频已就绪。请检查人物、视觉风格及镜头衔接，确认后合成。",
                            u"Videos are ready. Review identity, visual style and shot continuity before combining.");
  }
  if (workflowPaused()) {
    // A pause holds back the queue but not work already handed over, so this case gets its own
    // sentence.
    if (any([](const TovaroJob& job) { return job.status == u"submitting" || job.status == u"running"; })) {
      return texts.tovaroText(u"已暂停后续队列，当前已提交的任务将继续完成。",
                              u"Upcoming tasks are paused. The submitted task will finish.");
    }
    return texts.tovaroText(u"分步制作已暂停，点击继续制作可执行剩余队列。",
                            u"Production paused. Continue production to run the remaining queue.");
  }
  const qsizetype done = std::count_if(run.begin(), run.end(), [](const TovaroJob& job) { return job.succeeded(); });
  QString step = QStringLiteral("story");
  // The first kind in production order with an unfinished job names the step. With the story done,
  // 3 of 5 images done and 5 videos waiting, the step is image and the count reads 4/11. If no
  // kind matches, story stays.
  for (const char* kind : {"story", "image", "video", "export"}) {
    const QString wanted = QString::fromLatin1(kind);
    if (any([&](const TovaroJob& job) { return job.kind == wanted && !job.succeeded(); })) {
      step = wanted;
      break;
    }
  }
  const QString counts = QString::number(done) + u'/' + QString::number(run.size());
  return texts.tovaroText(QStringLiteral("分步制作：") + texts.tovaroKind(step) + QStringLiteral(" · 已完成 ") + counts,
                          QStringLiteral("Production: ") + texts.tovaroKind(step) + QStringLiteral(" · Completed ") +
                              counts);
}

QString TovaroWorkspacePageState::creditsLine() const {
  const TovaroStrings texts(strings());
  const auto amount = [&](const char* key) {
    const Json& value = tovaro::field(session.credits, key);
    // A missing or non-numeric amount counts as zero. Included 12.5 and wallet 3 are shown as
    // 15.50.
    return value.is_number() ? value.get<double>() : 0.0;
  };
  return texts.tovaroText(u"可用积分：", u"Credits: ") + QString::number(amount("included") + amount("wallet"), 'f', 2);
}

// The control job is picked before any dialog, and its id is the one sent afterwards. The action,
// in contrast, is chosen after the dialogs from the jobs as they are then.
QCoro::Task<void> TovaroWorkspacePageState::controlWorkflow(bool cancel) {
  const std::optional<TovaroJob> control = workflowControlJob();
  if (!control || busy || loading || session.readonly || !validScope()) co_return;
  const TovaroStrings texts(strings());
  QPointer<TovaroWorkspacePageState> self(this);
  if (cancel) {
    QString title = texts.tovaroText(u"结束本次制作", u"End production");
    QString body = texts.tovaroText(u"停止尚未提交的任务，保留已完成素材。之后可调整人物、风格和分镜再制作；已发生的模型费用不退还。",
                                    u"Stop unsubmitted tasks and keep completed media. You can then adjust cast, "
                                    u"style and shots. Incurred model charges are not refunded.");
    const bool yes = co_await confirm(std::move(title), std::move(body));
    if (!yes) co_return;
  }
  // The cancel dialog may have outlasted the state object, and the next line already reads its
  // jobs.
  if (!self) co_return;
  const std::optional<QString> review = workflowReviewStage();
  // Going on from a review needs a look at the material first, while cancelling skips this part.
  if (!cancel && review) {
    const std::vector<TovaroJob> run = workflowJobs();
    // Referenced jobs can lie outside the run, so their ids are looked up in the complete job
    // list. One hidden job, in the run or among its references, stops the continuation.
    QSet<QString> references;
    for (const TovaroJob& job : run) {
      for (const QString& id : job.referenceJobIds) references.insert(id);
    }
    const bool hidden =
        std::any_of(run.begin(), run.end(), [&](const TovaroJob& job) { return isHidden(job); }) ||
        std::any_of(jobs.begin(), jobs.end(),
                    [&](const TovaroJob& job) { return references.contains(job.id) && isHidden(job); });
    if (hidden) {
      const QString message = texts.tovaroText(u"此回答已被屏蔽，感谢您的反馈，我们将进行审核。",
                                               u"This response has been hidden. Thank you for your report; it will be "
                                               u"reviewed.");
      // The toast needs a context, but the signal is emitted with or without one.
      if (context_) AppToast::show(context_, message, AppToastTone::error);
      emit toastShown(message);
      co_return;
    }
    QString title = texts.tovaroText(u"确认人物与视觉风格", u"Confirm cast and visual style");
    QString body =
        *review == u"images"
            ? texts.tovaroText(u"请先查看角色定妆图和每张分镜图，确认性别、面孔、服装及所选视觉风格一致。确认后才会调用视频模型并计费。",
                               u"Review character references and every shot image for gender, face, costume and the "
                               u"selected visual style. Confirming starts billable video generation.")
            : texts.tovaroText(u"请逐个预览视频，确认人物、风格、道具和动作衔接一致。确认后合成；不通过可结束本次制作后调整。",
                               u"Preview each video for consistent cast, style, props and action continuity. Confirm "
                               u"to combine, or end production to revise.");
    const bool yes = co_await confirm(std::move(title), std::move(body));
    if (!yes) co_return;
  }
  // Repeated because the dialogs may have taken a while. Reports that are still loading also end
  // the call here, for pause and cancel as well.
  if (!self || !validScope() || reportsLoading()) co_return;
  // A confirmed review ends up as resume: the review stage requires a paused job and none polling,
  // which is what makes workflowPaused true.
  const QString action = cancel ? QStringLiteral("cancel") : workflowPaused() ? QStringLiteral("resume")
                                                                                : QStringLiteral("pause");
  TovaroWorkspacePageState* state = this;
  const QString jobId = control->id;
  std::function<QCoro::Task<void>()> run = [state, jobId, action]() { return state->sendWorkflowControl(jobId, action); };
  co_await guard(run);
}

// Jobs in the reply replace held ones with the same id and move to the front, and the others
// follow in their old order. If the service throws, jobs is never assigned and keeps its contents.
QCoro::Task<void> TovaroWorkspacePageState::sendWorkflowControl(QString jobId, QString action) {
  QPointer<TovaroWorkspacePageState> self(this);
  TovaroService* service = service_;
  const QString org = session.orgId;
  const QString projectId = project.id;
  std::vector<TovaroJob> changedJobs = co_await service->controlWorkflow(org, projectId, jobId, action);
  if (!self || !validScope()) co_return;
  for (const TovaroJob& old : jobs) {
    if (std::none_of(changedJobs.begin(), changedJobs.end(), [&](const TovaroJob& job) { return job.id == old.id; })) {
      changedJobs.push_back(old);
    }
  }
  jobs = std::move(changedJobs);
  emit changed();
}

}  // namespace vorlix

namespace vorlix {

// Entry for callers that do not await: it tests the state at once and launches the guarded work on
// its own.
void TovaroWorkspacePageState::recoverStory(const QString& jobId) {
  if (busy || loading || session.readonly || !validScope()) return;
  TovaroWorkspacePageState* state = this;
  std::function<QCoro::Task<void>()> action = [state, jobId]() { return state->recoverStoryGuarded(jobId); };
  launch(guard(action), QStringLiteral("[tovaro:workflow]"));
}

// Works in up to two requests. The first passes false and only tries to recover the saved
// response. If that is unusable and the user agrees, the second passes true to close the job, and
// its answer replaces the first.
QCoro::Task<void> TovaroWorkspacePageState::recoverStoryGuarded(QString jobId) {
  QPointer<TovaroWorkspacePageState> self(this);
  TovaroService* service = service_;
  const QString org = session.orgId;
  const QString projectId = project.id;
  TovaroStoryRecovery recovery = co_await service->recoverStory(org, projectId, jobId, false);
  if (!self || !validScope()) co_return;
  if (recovery.unusable) {
    const TovaroStrings texts(strings());
    QString title = texts.tovaroText(u"关闭失败任务？", u"Close failed task?");
    QString body = texts.tovaroText(
        u"模型已返回，但保存的内容仍无法解析。可以关闭这条失败任务并解除锁定，剧本会保留。原请求可能已计费，本操作不会退款，也不会重新生成；之后重新解析将另行计费。",
        u"The model returned, but its saved response cannot be parsed. You can close this failed task to unlock the "
        u"project. Your script is kept. The original request may have been charged. Closing does not refund or "
        u"regenerate anything; a new analysis is billed separately.");
    QString label = texts.tovaroText(u"关闭并解除锁定", u"Close and unlock");
    const bool yes = co_await confirm(std::move(title), std::move(body), std::move(label));
    // Declining leaves the failed job, the draft and the project as they were.
    if (!self || !yes || !validScope()) co_return;
    TovaroStoryRecovery closed = co_await service->recoverStory(org, projectId, jobId, true);
    if (!self || !validScope()) co_return;
    recovery = std::move(closed);
  }
  std::optional<TovaroProject> reloaded;
  // The project is loaded before anything is changed. Jobs, draft and stage are then updated
  // without a wait in between, and a failed load leaves all of them untouched.
  if (recovery.job.succeeded()) {
    TovaroProject loadedProject = co_await service->project(org, projectId);
    if (!self || !validScope()) co_return;
    reloaded = std::move(loadedProject);
  }
  // The recovered job goes first and its older copy is dropped by id, so it appears once.
  std::vector<TovaroJob> next{recovery.job};
  for (const TovaroJob& old : jobs) {
    if (old.id != recovery.job.id) next.push_back(old);
  }
  jobs = std::move(next);
  if (reloaded) {
    // Must come before the next two lines, which read the draft and the stage from the project
    // just set.
    setProject(std::move(*reloaded));
    draft = tovaroRestoreShotDrafts(project.draft());
    stage = project.stage();
    ++revision;
  }
  emit changed();
  const TovaroStrings texts(strings());
  const QString message =
      recovery.job.succeeded()
          ? texts.tovaroText(u"已恢复保存的解析结果，未重新调用模型。", u"Restored the saved analysis without another model request.")
          : texts.tovaroText(u"失败任务已关闭。你可以回到剧本步骤，选择是否重新解析。",
                             u"Failed task closed. Return to Script to choose whether to analyze again.");
  if (context_) AppToast::show(context_, message, AppToastTone::info);
  emit toastShown(message);
}

}  // namespace vorlix
