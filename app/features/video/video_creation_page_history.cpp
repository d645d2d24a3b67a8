// The history side of the product-video page: the "Recent videos" modal, the embedded history
// of the desktop result column, reloading and deleting history records, and reopening a job.

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "app/core/async/launch.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/video/video_creation_page.h"
#include "app/features/video/video_history_sheet.h"
#include "app/features/video/video_job_wait.h"
#include "app/features/video/video_page_rules.h"
#include "app/features/video/video_question_dialog.h"
#include "app/features/video/video_service.h"
#include "app/features/video/video_glyphs.h"
#include "app/features/video/video_labels.h"
#include "app/platform/app_dialog.h"
#include "app/platform/app_modal.h"
#include "app/platform/desktop/desktop_modal.h"
#include "app/platform/navigator.h"
#include "app/platform/system/clock.h"

namespace vorlix {

namespace {

// Loads, shows and removes the page's history of video jobs and artifacts, and brings an earlier
// job back onto the page. refreshHistory() fetches the first page of both lists into members;
// buildHistory() hands copies of them to a sheet, in a modal or embedded in a column, and the
// sheet's callbacks lead back to openJob(), openPreview() or deleteJob(). A job still running is
// followed by pollGeneration(), which goes on only while its serial is the current run. Since the
// page can go away during a co_await, the coroutines hold it by QPointer and test it before
// touching members again.
constexpr auto kHistoryTag = "[video-history]";
// In microseconds, to match Clock::microsecondsSinceEpoch(): 1,800,000,000 µs is 1,800 s, or 30
// minutes.
constexpr qint64 kReopenedJobLimitMicros = 1800000000LL;

QString historyText(const QWidget* w, const char16_t* en, const char16_t* zh) {
  return pickText(w, QStringView(en), QStringView(zh));
}

// More is offered only with a cursor to ask for it: a page that says hasMore but brings a missing
// or empty cursor counts as the last one.
bool continues(bool hasMore, const std::optional<QString>& cursor) { return hasMore && cursor && !cursor->isEmpty(); }

}  // namespace

VideoHistoryPage VideoCreationPage::firstJobPage() const {
  VideoHistoryPage page;
  page.jobs = historyJobs_;
  page.hasMore = historyHasMore_;
  page.nextCursor = historyNextCursor_;
  return page;
}

MediaArtifactPage VideoCreationPage::firstArtifactPage() const {
  MediaArtifactPage page;
  page.artifacts = recentArtifacts_;
  page.hasMore = artifactsHasMore_;
  page.nextCursor = artifactsNextCursor_;
  return page;
}

// The two forms differ in ownership and in what opening does. A modal sheet gets sheetContext as
// its parent and closes its route before a job or artifact opens; an embedded one starts without a
// parent, is placed by embeddedHistory() and closes nothing. The callbacks hold the page weakly
// because the sheet may outlive it.
VideoHistorySheet* VideoCreationPage::buildHistory(bool embedded, QWidget* sheetContext) {
  QPointer<VideoCreationPage> self(this);
  QPointer<QWidget> context(sheetContext);
  auto closeModal = [context] {
    if (!context) return;
    // Pops only while the sheet's own route is on top, so a page opened above it is not closed by
    // mistake. This is also why the callbacks close the modal first: once a preview was pushed,
    // the route would no longer be current and would stay.
    if (Route* route = Navigator::routeOf(context); route && route->isCurrent()) route->navigator()->pop();
  };
  VideoHistorySheetCallbacks callbacks;
  callbacks.onOpenJob = [self, closeModal, embedded](VideoGenerationJob job) {
    if (!embedded) closeModal();
    if (self) launch(self->openJob(std::move(job)), QString::fromLatin1(kHistoryTag));
  };
  callbacks.onOpenArtifact = [self, closeModal, embedded](VideoArtifact artifact) {
    if (!embedded) closeModal();
    if (!self) return;
    if (artifact.isImage()) {
      self->openImageArtifact(artifact);
    } else {
      self->openPreview(artifact.result());
    }
  };
  callbacks.onDownloadArtifact = [self](VideoArtifact artifact) {
    // Downloading leaves the modal open.
    if (self && artifact.downloadUrl) video::openExternalUrl(*self->urlLauncher_, *artifact.downloadUrl);
  };
  callbacks.onDeleteJob = [self](VideoGenerationJob job) -> QCoro::Task<bool> {
    // Not a coroutine itself: it passes the page on as a parameter, which the static coroutine
    // copies into its own frame. A coroutine lambda would read self from the closure, which can be
    // destroyed with the sheet while the deletion is still waiting.
    return deleteJobFromHistory(self, std::move(job));
  };
  auto* sheet = new VideoHistorySheet(*config_.service, firstJobPage(), firstArtifactPage(), jobId_, std::move(callbacks),
                                      embedded, embedded ? nullptr : sheetContext);
  return sheet;
}

QCoro::Task<bool> VideoCreationPage::deleteJobFromHistory(QPointer<VideoCreationPage> page, VideoGenerationJob job) {
  if (!page) co_return false;
  co_return co_await page->deleteJob(std::move(job));
}

QCoro::Task<void> VideoCreationPage::openHistory() {
  if (!isAccessAllowed()) co_return;
  QPointer<VideoCreationPage> self(this);
  // Nine tenths of the window's height, capped at the panel's maximum; 800 stands in when there is
  // no window. If the cap is not reached, a 700 px window gives 630, and the sheet gets a minimum
  // of 630 - 80 = 550; a 300 px one gives 270, and the floor of 240 applies.
  const int height = int(std::min(DesktopModalPanel::kMaxHeight, window() ? window()->height() : 800) * 0.9);
  AppDialogBuilder builder = [self, height](QWidget* parent) -> QWidget* {
    if (!self) return new QWidget(parent);
    VideoHistorySheet* sheet = self->buildHistory(false, parent);
    sheet->setMinimumHeight(std::max(240, height - 80));
    return sheet;
  };
  AppModalOptions options;
  DialogConstraints constraints;
  constraints.minWidth = 560;
  constraints.maxWidth = 860;
  options.desktopConstraints = constraints;
  co_await showAppModal(this, std::move(builder), options);
}

// Replaces both first pages together or neither. QCoro tasks start when they are called, so the
// two requests run side by side although they are awaited in turn. A std::logic_error goes on to
// the caller; other failures end up as the page's error text, with the old lists left in place.
QCoro::Task<void> VideoCreationPage::refreshHistory() {
  QPointer<VideoCreationPage> self(this);
  VideoService& service = *config_.service;
  std::exception_ptr failure;
  try {
    std::optional<QString> noCursor;
    QCoro::Task<VideoHistoryPage> jobsTask = service.loadHistoryPage(noCursor);
    QCoro::Task<MediaArtifactPage> artifactsTask = service.loadArtifactPage(noCursor, 6);
    std::exception_ptr jobsFailure;
    std::optional<VideoHistoryPage> jobs;
    try {
      jobs = co_await std::move(jobsTask);
    } catch (const std::logic_error&) {
      throw;
    } catch (...) {
      // Held back until the artifact request has ended too. If both fail, the artifact failure is
      // thrown first, so that is the one shown.
      jobsFailure = std::current_exception();
    }
    const MediaArtifactPage artifacts = co_await std::move(artifactsTask);
    if (jobsFailure) std::rethrow_exception(jobsFailure);
    if (self) {
      historyJobs_ = jobs->jobs;
      historyNextCursor_ = jobs->nextCursor;
      historyHasMore_ = continues(jobs->hasMore, historyNextCursor_);
      recentArtifacts_ = artifacts.artifacts;
      artifactsNextCursor_ = artifacts.nextCursor;
      artifactsHasMore_ = continues(artifacts.hasMore, artifactsNextCursor_);
      // Handed to the embedded sheet by embeddedHistory(), together with the new pages.
      ++historyGeneration_;
      updatePage();
    }
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (self && failure) {
    error_ = friendlyError(failure);
    updatePage();
  }
}

// Asks first, then deletes on the server. A dismissed question counts as a no. The result is true
// only once the server has deleted the record, even if the page is gone by then or the reload
// after it fails; a failed deletion leaves its text in error_ and returns false.
QCoro::Task<bool> VideoCreationPage::deleteJob(VideoGenerationJob job) {
  QPointer<VideoCreationPage> self(this);
  AppDialogBuilder builder = video::questionDialog(QStringLiteral("video-creation-delete"), [](const AppStrings& s) {
    const QString title = pickText(s, u"Delete record", u"删除记录");
    return video::QuestionTexts{title, pickText(s, u"Delete this video creation record?", u"确定删除这条视频制作记录吗？"),
                                s.close, title};
  });
  const std::optional<bool> answer = co_await showAppDialog<bool>(this, std::move(builder));
  if (!answer.value_or(false) || !self) co_return false;
  VideoService& service = *config_.service;
  const QString id = job.id;
  std::exception_ptr failure;
  try {
    co_await service.deleteGeneration(id);
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (self) {
      error_ = friendlyError(failure);
      updatePage();
    }
    co_return false;
  }
  if (self) co_await self->refreshHistory();
  co_return true;
}

// What happens depends on the job's state on the server: finished results are shown and previewed,
// a running job is polled, a failed one leaves its message. The pending generation of this very
// job, when nothing is being generated, is resumed instead of loaded. A reported job is not opened
// at all.
QCoro::Task<void> VideoCreationPage::openJob(VideoGenerationJob job) {
  if (isContentReported(this, video::videoJobReportTarget(job))) co_return;
  QPointer<VideoCreationPage> self(this);
  error_.reset();
  updatePage();
  if (activeGeneration_ && activeGeneration_->jobId == job.id && !generating_) {
    launch(resumePendingGeneration(), QString::fromLatin1(kHistoryTag));
    co_return;
  }
  VideoService& service = *config_.service;
  std::optional<VideoGenerationStatus> status;
  std::exception_ptr failure;
  try {
    const QString id = job.id;
    status = co_await service.loadGeneration(id);
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    error_ = friendlyError(failure);
    updatePage();
    co_return;
  }
  // Reported results are dropped before the first one is chosen, so the preview opens on the first
  // that may be shown. With none left, nothing opens.
  QList<VideoGenerationResult> visible;
  for (const VideoGenerationResult& r : status->results) {
    if (!isContentReported(this, video::videoReportTarget(r))) visible.append(r);
  }
  if (status->status == QLatin1String("succeeded") && !visible.isEmpty()) {
    result_ = visible.first();
    results_ = visible;
    updatePage();
    openPreview(visible.first());
    co_return;
  }
  if (status->status == QLatin1String("running") && !generating_) {
    // The new serial is what pollGeneration() compares after each wait, so a loop started with an
    // older one ends without changing the page.
    const int serial = ++requestSerial_;
    generating_ = true;
    jobId_ = job.id;
    updatePage();
    launch(pollGeneration(serial, job.id), QString::fromLatin1(kHistoryTag));
    co_return;
  }
  if (status->status == QLatin1String("failed")) {
    error_ = video::videoFailureMessage(*status, strings(this));
    updatePage();
  }
}

// Waits one interval before the first request, as openJob() has just read the status. The page and
// the serial are tested again after each wait and each request, because either may have changed
// meanwhile. Each way of finishing clears generating_ and jobId_ before updatePage(), so the page
// is drawn idle.
QCoro::Task<void> VideoCreationPage::pollGeneration(int serial, QString jobId) {
  QPointer<VideoCreationPage> self(this);
  VideoService* service = config_.service;
  const Clock* clockSource = &clock();
  const std::chrono::milliseconds interval = config_.pollInterval;
  const qint64 start = clockSource->microsecondsSinceEpoch();
  while (self && self->isCurrentRun(serial)) {
    co_await QCoro::sleepFor(interval);
    if (!self || !self->isCurrentRun(serial)) co_return;
    std::optional<VideoGenerationStatus> status;
    try {
      QCoro::Task<VideoGenerationStatus> loading = service->loadGeneration(jobId);
      status = co_await std::move(loading);
    } catch (const std::logic_error&) {
      throw;
    } catch (const std::exception&) {
      // A reopened job has no final failure code here: every failure is waited out.
    }
    if (!self || !self->isCurrentRun(serial)) co_return;
    if (status && status->status == QLatin1String("failed")) {
      self->generating_ = false;
      self->jobId_.reset();
      self->error_ = video::videoFailureMessage(*status, strings(self));
      self->updatePage();
      co_await self->refreshHistory();
      co_return;
    }
    if (status && status->status == QLatin1String("succeeded")) {
      if (status->results.isEmpty()) {
        self->generating_ = false;
        self->jobId_.reset();
        self->error_ = video::historyError(nullptr, strings(self));
        self->updatePage();
        co_return;
      }
      self->result_ = status->results.first();
      self->results_ = {status->results.first()};
      self->generating_ = false;
      self->finishing_ = false;
      self->jobId_.reset();
      self->updatePage();
      co_await self->refreshHistory();
      co_return;
    }
    // Tested after a status request, so a job that finished just at the limit is still shown as
    // finished.
    if (clockSource->microsecondsSinceEpoch() - start > kReopenedJobLimitMicros) {
      // Given up on without a text: the job may still finish on the server.
      self->generating_ = false;
      self->finishing_ = false;
      self->jobId_.reset();
      self->updatePage();
      co_await self->refreshHistory();
      co_return;
    }
  }
}

QWidget* VideoCreationPage::buildHistoryButton() {
  auto* button = new QToolButton;
  button->setObjectName(QStringLiteral("video-creation-history-button"));
  button->setIcon(AppIcon::icon(video::glyph::history));
  const QString label = historyText(this, u"Recent videos", u"最近制作");
  button->setToolTip(label);
  button->setAccessibleName(label);
  setButtonVariant(button, ButtonVariant::icon);
  connect(button, &QToolButton::clicked, this, [this] { launch(openHistory(), QString::fromLatin1(kHistoryTag)); });
  return button;
}

void VideoCreationPage::embeddedHistory(QWidget* leading, QVBoxLayout* column) {
  // Built once and reused: later calls move the same sheet into the column given and refresh it
  // through updateInputs().
  if (!embeddedHistory_) embeddedHistory_ = buildHistory(true, nullptr);
  // In place first, so that it builds with the page's theme and strings.
  column->addWidget(embeddedHistory_);
  embeddedHistory_->show();
  embeddedHistory_->updateInputs(firstJobPage(), firstArtifactPage(), historyGeneration_, jobId_);
  embeddedHistory_->setLeading(leading);
}

}  // namespace vorlix
