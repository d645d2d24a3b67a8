#include "app/features/video/video_history_sheet.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

#include "app/core/async/launch.h"
#include "app/core/async/shared_future.h"
#include "app/core/cache/cached_network_image.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/reports/content_report_button.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/styled_labels.h"
#include "app/features/video/video_page_rules.h"
#include "app/features/video/video_service.h"
#include "app/platform/navigator.h"
#include "app/platform/refresh_shortcut.h"

namespace vorlix {

namespace {

constexpr auto kTag = "[video-history]";
constexpr char32_t kHistoryGlyph = 0xE1F5;
constexpr char32_t kCloseGlyph = 0xE1B2;
constexpr char32_t kRefreshGlyph = 0xE145;
constexpr char32_t kFilmGlyph = 0xE0D0;
constexpr char32_t kImageGlyph = 0xE0F6;
constexpr char32_t kPlayGlyph = 0xE13C;
constexpr char32_t kDownloadGlyph = 0xE0B2;
constexpr char32_t kMenuGlyph = 0xE0B8;
constexpr char32_t kListGlyph = 0xE1A2;
constexpr char32_t kCardsGlyph = 0xE1A6;
constexpr char32_t kCompactGlyph = 0xE1A7;
constexpr int kPageSize = 6;

QString text(const QWidget* w, const char16_t* en, const char16_t* zh) { return pickText(w, QStringView(en), QStringView(zh)); }

QString joined(const QStringList& parts) {
  QStringList kept;
  for (const QString& p : parts) {
    if (!p.isEmpty()) kept.append(p);
  }
  return kept.join(QStringLiteral(" · "));
}

bool canContinue(bool hasMore, const std::optional<QString>& cursor) { return hasMore && cursor.has_value(); }

QString artifactTitle(const QWidget* w, const VideoArtifact& a) {
  if (!a.name.isEmpty()) return a.name;
  return a.isImage() ? text(w, u"Preview", u"预览") : text(w, u"Video ready", u"视频已完成");
}

// A row that runs its callback on a click anywhere outside its own buttons.
class ClickableRow : public QFrame {
 public:
  explicit ClickableRow(std::function<void()> onClick) : onClick_(std::move(onClick)) { setCursor(Qt::PointingHandCursor); }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_) {
      // The row may be rebuilt by what the click starts.
      QTimer::singleShot(0, this, onClick_);
    }
    QFrame::mouseReleaseEvent(event);
  }

 private:
  std::function<void()> onClick_;
};

QToolButton* toolButton(char32_t glyph, const QString& tooltip, const QString& name) {
  auto* b = new QToolButton;
  b->setObjectName(name);
  b->setIcon(AppIcon::icon(glyph));
  b->setToolTip(tooltip);
  b->setAccessibleName(tooltip);
  b->setAutoRaise(true);
  return b;
}

QFrame* cardFrame(const QString& name) {
  auto* frame = new QFrame;
  frame->setObjectName(name);
  frame->setAttribute(Qt::WA_StyledBackground);
  setThemeSurface(frame, ThemeSurface::card);
  return frame;
}

}  // namespace

namespace video {

ContentReportTarget videoJobReportTarget(const VideoGenerationJob& job) {
  Json content = Json::object();
  content["prompt"] = job.prompt.toStdString();
  content["model"] = job.model.toStdString();
  content["status"] = job.status.toStdString();
  return ContentReportTarget(QStringLiteral("video_history"), job.id, content);
}

QString formatDate(const std::optional<QDateTime>& value) {
  if (!value || !value->isValid()) return {};
  const QDateTime local = value->toLocalTime();
  const QDate d = local.date();
  const QTime t = local.time();
  return QStringLiteral("%1-%2-%3 %4:%5")
      .arg(d.year())
      .arg(d.month(), 2, 10, QLatin1Char('0'))
      .arg(d.day(), 2, 10, QLatin1Char('0'))
      .arg(t.hour(), 2, 10, QLatin1Char('0'))
      .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

QString historyError(const std::exception_ptr& error, const AppStrings& strings) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ApiRequestException& request) {
    return request.message();
  } catch (...) {
  }
  return strings.isChinese() ? QStringLiteral("视频生成失败，请重试。")
                             : QStringLiteral("Video generation failed. Please try again.");
}

}  // namespace video

VideoHistorySheet::VideoHistorySheet(VideoService& service, VideoHistoryPage firstJobPage,
                                     MediaArtifactPage firstArtifactPage, std::optional<QString> activeJobId,
                                     VideoHistorySheetCallbacks callbacks, bool embedded, QWidget* parent)
    : QWidget(parent),
      service_(service),
      activeJobId_(std::move(activeJobId)),
      callbacks_(std::move(callbacks)),
      embedded_(embedded),
      artifactViewMode_(embedded ? QStringLiteral("comfortable") : QStringLiteral("list")) {
  setObjectName(embedded ? QStringLiteral("video-creation-history-embedded") : QStringLiteral("video-creation-history"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  if (ContentReportScope* scope = ContentReportScope::nearest(parent ? parent : this)) {
    connect(scope, &ContentReportScope::changed, this, &VideoHistorySheet::rebuild);
  }
  // No pull gesture on the desktop: F5 refreshes the modal sheet (the page's F5 the embedded one).
  if (!embedded_) new RefreshShortcut(this, [this] { return refresh(); });
  setPages(firstJobPage, firstArtifactPage);
  rebuild();
}

void VideoHistorySheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (ContentReportScope* scope = ContentReportScope::nearest(this)) {
    connect(scope, &ContentReportScope::changed, this, &VideoHistorySheet::rebuild, Qt::UniqueConnection);
  }
  // The embedded sheet is built before the page's new content reaches the window: shown, it
  // reads the window's reports, theme and strings again.
  if (embedded_ && !event->spontaneous()) rebuild();
  if (started_) return;
  started_ = true;
  if (!embedded_) {
    // After the first frame, and only while the sheet is still there.
    QTimer::singleShot(0, this, [this] { launch(refresh(), QString::fromLatin1(kTag)); });
  }
}

MediaArtifactPage VideoHistorySheet::galleryArtifacts(const MediaArtifactPage& page) const {
  MediaArtifactPage out;
  out.hasMore = page.hasMore;
  out.nextCursor = page.nextCursor;
  for (const VideoArtifact& a : page.artifacts) {
    if (a.isVideo() || (embedded_ && a.isImage())) out.artifacts.append(a);
  }
  return out;
}

void VideoHistorySheet::setPages(const VideoHistoryPage& jobs, const MediaArtifactPage& artifacts) {
  ++pagesVersion_;
  jobPages_ = {jobs};
  artifactPages_ = {galleryArtifacts(artifacts)};
  jobPageIndex_ = 0;
  artifactPageIndex_ = 0;
}

void VideoHistorySheet::updateInputs(VideoHistoryPage firstJobPage, MediaArtifactPage firstArtifactPage, int generation,
                                     std::optional<QString> activeJobId) {
  activeJobId_ = std::move(activeJobId);
  if (generation != generation_) {
    generation_ = generation;
    setPages(firstJobPage, firstArtifactPage);
  }
  rebuild();
}

void VideoHistorySheet::setLeading(QWidget* leading) {
  if (leading_ == leading) return;
  if (leading_) {
    leading_->hide();
    leading_->deleteLater();
  }
  leading_ = leading;
  rebuild();
}

void VideoHistorySheet::setArtifactSource(const QString& source) {
  artifactSource_ = source;
  rebuild();
}

void VideoHistorySheet::setArtifactViewMode(const QString& mode) {
  artifactViewMode_ = mode;
  rebuild();
}

void VideoHistorySheet::previousJobPage() {
  if (jobPageIndex_ == 0) return;
  --jobPageIndex_;
  rebuild();
}

void VideoHistorySheet::previousArtifactPage() {
  if (artifactPageIndex_ == 0) return;
  --artifactPageIndex_;
  rebuild();
}

QCoro::Task<void> VideoHistorySheet::refresh() {
  if (refreshing_) co_return;
  QPointer<VideoHistorySheet> self(this);
  errorText_.reset();
  refreshing_ = true;
  rebuild();
  const int version = pagesVersion_;
  VideoService& service = service_;
  std::exception_ptr failure;
  try {
    if (ReportedContentController* controller = ContentReportScope::readController(this)) {
      const SharedFuture<void> refreshed = controller->refresh();
      // While the hidden list reloads everything counts as reported: show that.
      if (self) rebuild();
      co_await refreshed.wait();
      if (!self) co_return;
      rebuild();
    }
    std::optional<QString> noCursor;
    QCoro::Task<VideoHistoryPage> jobsTask = service.loadHistoryPage(noCursor);
    QCoro::Task<MediaArtifactPage> artifactsTask = service.loadArtifactPage(noCursor, kPageSize);
    std::exception_ptr jobsFailure;
    std::optional<VideoHistoryPage> jobs;
    try {
      jobs = co_await std::move(jobsTask);
    } catch (const std::logic_error&) {
      throw;
    } catch (...) {
      jobsFailure = std::current_exception();
    }
    const MediaArtifactPage artifacts = co_await std::move(artifactsTask);
    if (jobsFailure) std::rethrow_exception(jobsFailure);
    if (self && pagesVersion_ == version) setPages(*jobs, artifacts);
  } catch (const std::logic_error&) {
    if (self) {
      refreshing_ = false;
      rebuild();
    }
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) errorText_ = video::historyError(failure, strings(this));
  refreshing_ = false;
  rebuild();
  emit refreshFinished();
}

QCoro::Task<void> VideoHistorySheet::nextJobPage() {
  if (loadingMoreJobs_ || refreshing_) co_return;
  if (jobPageIndex_ + 1 < jobPages_.size()) {
    ++jobPageIndex_;
    rebuild();
    co_return;
  }
  const VideoHistoryPage current = jobPages_[jobPageIndex_];
  if (!canContinue(current.hasMore, current.nextCursor)) co_return;
  QPointer<VideoHistorySheet> self(this);
  loadingMoreJobs_ = true;
  errorText_.reset();
  rebuild();
  const int version = pagesVersion_;
  const std::optional<QString> cursor = current.nextCursor;
  VideoService& service = service_;
  std::exception_ptr failure;
  try {
    VideoHistoryPage page = co_await service.loadHistoryPage(cursor);
    // A server that gives back the cursor it was sent has nothing further.
    if (page.nextCursor == cursor) {
      page.hasMore = false;
      page.nextCursor.reset();
    }
    if (self && pagesVersion_ == version) {
      QList<VideoHistoryPage> pages = jobPages_;
      pages.append(page);
      jobPages_ = pages;
      ++jobPageIndex_;
    }
  } catch (const std::logic_error&) {
    if (self) {
      loadingMoreJobs_ = false;
      rebuild();
    }
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) errorText_ = video::historyError(failure, strings(this));
  loadingMoreJobs_ = false;
  rebuild();
  emit pageLoadFinished();
}

QCoro::Task<void> VideoHistorySheet::nextArtifactPage() {
  if (loadingMoreArtifacts_ || refreshing_) co_return;
  if (artifactPageIndex_ + 1 < artifactPages_.size()) {
    ++artifactPageIndex_;
    rebuild();
    co_return;
  }
  const MediaArtifactPage current = artifactPages_[artifactPageIndex_];
  if (!canContinue(current.hasMore, current.nextCursor)) co_return;
  QPointer<VideoHistorySheet> self(this);
  loadingMoreArtifacts_ = true;
  errorText_.reset();
  rebuild();
  const int version = pagesVersion_;
  const std::optional<QString> cursor = current.nextCursor;
  VideoService& service = service_;
  std::exception_ptr failure;
  try {
    MediaArtifactPage page = co_await service.loadArtifactPage(cursor, kPageSize);
    if (page.nextCursor == cursor) {
      page.hasMore = false;
      page.nextCursor.reset();
    }
    if (self && pagesVersion_ == version) {
      QList<MediaArtifactPage> pages = artifactPages_;
      pages.append(galleryArtifacts(page));
      artifactPages_ = pages;
      ++artifactPageIndex_;
    }
  } catch (const std::logic_error&) {
    if (self) {
      loadingMoreArtifacts_ = false;
      rebuild();
    }
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) errorText_ = video::historyError(failure, strings(this));
  loadingMoreArtifacts_ = false;
  rebuild();
  emit pageLoadFinished();
}

QCoro::Task<void> VideoHistorySheet::deleteJob(VideoGenerationJob job) {
  if (!callbacks_.onDeleteJob) co_return;
  QPointer<VideoHistorySheet> self(this);
  const auto onDelete = callbacks_.onDeleteJob;
  const bool deleted = co_await onDelete(job);
  if (!deleted || !self) co_return;
  VideoHistoryPage shown = jobPages_[jobPageIndex_];
  shown.jobs.removeIf([&](const VideoGenerationJob& j) { return j.id == job.id; });
  jobPages_[jobPageIndex_] = shown;
  rebuild();
}

// ---- what it shows ---------------------------------------------------------------------------

void VideoHistorySheet::rebuild() {
  if (content_) {
    content_->hide();
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  if (leading_) leading_->setParent(nullptr);
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  auto* box = new QWidget;
  auto* outer = new QVBoxLayout(box);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  if (!embedded_) {
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 8, 8, 8);
    bar->addWidget(labels::glyphLabel(kHistoryGlyph, c.onSurface, 20));
    bar->addWidget(labels::styledLabel(text(this, u"Recent videos", u"最近制作"), theme.text.titleMedium, c.onSurface,
                                       QStringLiteral("video-creation-history-title")),
                   1);
    auto* close = toolButton(kCloseGlyph, strings(this).close, QStringLiteral("video-creation-history-close"));
    connect(close, &QToolButton::clicked, this, [this] {
      if (Route* route = Navigator::routeOf(this); route && route->isCurrent()) route->navigator()->pop();
    });
    bar->addWidget(close);
    outer->addLayout(bar);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    outer->addWidget(line);
  }
  auto* list = new QWidget;
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(embedded_ ? 0 : 16, 12, embedded_ ? 0 : 16, 12);
  column->setSpacing(12);
  if (embedded_ && leading_) {
    column->addWidget(leading_);
    leading_->show();
  }
  if (errorText_) {
    auto* card = cardFrame(QStringLiteral("video-creation-history-error"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 10, 12, 10);
    auto* label = labels::styledLabel(*errorText_, theme.text.bodyMedium, c.error, QStringLiteral("video-creation-history-error-text"), true);
    row->addWidget(label);
    column->addWidget(card);
  }
  column->addWidget(buildArtifactSection());
  column->addWidget(buildJobSection());
  column->addStretch(1);
  if (embedded_) {
    outer->addWidget(list);
  } else {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("video-creation-history-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(list);
    outer->addWidget(scroll, 1);
  }
  content_ = box;
  column_->addWidget(box);
  // Shown at once, so what a rebuild shows can be read (and clicked) right after it.
  box->show();
  emit changed();
}

QWidget* VideoHistorySheet::buildJobSection() {
  const DrevikAppTheme& theme = themeOf(this);
  auto* section = cardFrame(QStringLiteral("video-creation-history-jobs"));
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(12, 8, 12, 12);
  column->setSpacing(6);
  column->addWidget(new CollapsibleHistoryHeader(
      text(this, u"Generation tasks", u"生成任务"), jobsExpanded_,
      [this] {
        jobsExpanded_ = !jobsExpanded_;
        QTimer::singleShot(0, this, &VideoHistorySheet::rebuild);
      },
      QStringLiteral("video-creation-history-toggle")));
  if (!jobsExpanded_) return section;
  const VideoHistoryPage& page = jobPages_[jobPageIndex_];
  int shown = 0;
  for (const VideoGenerationJob& job : page.jobs) {
    if (isContentReported(this, video::videoJobReportTarget(job))) continue;
    column->addWidget(jobTile(job));
    ++shown;
  }
  if (shown == 0) {
    column->addWidget(labels::styledLabel(text(this, u"No video creation history yet.", u"还没有视频制作记录。"),
                                          theme.text.bodyMedium, labels::mutedTextColor(theme.colors),
                                          QStringLiteral("video-creation-history-empty")));
  }
  const bool more = canContinue(page.hasMore, page.nextCursor);
  if (jobPageIndex_ > 0 || more) {
    column->addWidget(new HistoryPaginationBar(
        jobPageIndex_ + 1, jobPageIndex_ > 0, more, loadingMoreJobs_ || refreshing_,
        [this] { QTimer::singleShot(0, this, &VideoHistorySheet::previousJobPage); },
        [this] { QTimer::singleShot(0, this, [this] { launch(nextJobPage(), QString::fromLatin1(kTag)); }); },
        QStringLiteral("video-creation-history-previous"), QStringLiteral("video-creation-history-next")));
  }
  return section;
}

QWidget* VideoHistorySheet::jobTile(const VideoGenerationJob& job) {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  const AppStrings& s = strings(this);
  QPointer<VideoHistorySheet> self(this);
  auto open = [self, job] {
    if (self && self->callbacks_.onOpenJob) self->callbacks_.onOpenJob(job);
  };
  auto* row = new ClickableRow(open);
  row->setObjectName(QStringLiteral("video-history-job"));
  row->setProperty("jobId", job.id);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(4, 6, 4, 6);
  const bool active = activeJobId_ && *activeJobId_ == job.id;
  if (active) {
    auto* spinner = new ProgressSpinner(20, row);
    spinner->setObjectName(QStringLiteral("video-history-job-spinner"));
    line->addWidget(spinner);
  } else {
    line->addWidget(labels::glyphLabel(kFilmGlyph, labels::mutedTextColor(c), 20));
  }
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  const QString title = job.prompt.isEmpty() ? job.model : job.prompt;
  auto* heading = labels::styledLabel(title, theme.text.bodyLarge, c.onSurface, QStringLiteral("video-history-job-title"));
  heading->setToolTip(title);
  heading->setText(heading->fontMetrics().elidedText(title, Qt::ElideRight, 360));
  texts->addWidget(heading);
  const QString subtitle = joined({job.model, job.durationSeconds ? s.secondsLabel(*job.durationSeconds) : QString(),
                                   video::formatDate(job.createdAt)});
  texts->addWidget(labels::styledLabel(subtitle, theme.text.bodySmall, labels::mutedTextColor(c),
                                       QStringLiteral("video-history-job-subtitle")));
  line->addLayout(texts, 1);
  QString status;
  QColor color;
  if (job.status == QLatin1String("succeeded")) {
    status = text(this, u"Completed", u"已完成");
    color = c.primary;
  } else if (job.status == QLatin1String("failed")) {
    status = text(this, u"Failed", u"失败");
    color = c.error;
  } else {
    status = text(this, u"Running", u"生成中");
    color = c.tertiary.isValid() ? c.tertiary : c.secondary;
  }
  auto* statusLabel = labels::styledLabel(status, theme.text.labelMedium, color, QStringLiteral("video-history-job-status"));
  QFont bold = statusLabel->font();
  bold.setBold(true);
  statusLabel->setFont(bold);
  line->addWidget(statusLabel);
  auto* report = new ContentReportButton([job] { return video::videoJobReportTarget(job); });
  report->setObjectName(QStringLiteral("video-history-job-report"));
  line->addWidget(report);
  auto* more = toolButton(kMenuGlyph, text(this, u"More actions", u"更多操作"), QStringLiteral("video-history-job-menu"));
  auto* menu = new QMenu(more);
  QAction* preview = menu->addAction(text(this, u"Preview", u"预览"));
  preview->setObjectName(QStringLiteral("video-history-job-open"));
  QAction* remove = menu->addAction(text(this, u"Delete record", u"删除记录"));
  remove->setObjectName(QStringLiteral("video-history-job-delete"));
  connect(preview, &QAction::triggered, this, [open] { open(); });
  connect(remove, &QAction::triggered, this, [this, job] {
    QTimer::singleShot(0, this, [this, job] { launch(deleteJob(job), QString::fromLatin1(kTag)); });
  });
  more->setMenu(menu);
  more->setPopupMode(QToolButton::InstantPopup);
  line->addWidget(more);
  return row;
}

QWidget* VideoHistorySheet::buildGalleryControls() {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("video-creation-gallery-controls"));
  // Embedded: chips and view buttons wrap together from the left. Modal: the chips wrap on the
  // left, the view buttons stand at the right of the same row.
  FlowLayout* flow = nullptr;
  QHBoxLayout* modeRow = nullptr;
  if (embedded_) {
    flow = new FlowLayout(box, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
  } else {
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    auto* chips = new QWidget;
    flow = new FlowLayout(chips, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    row->addWidget(chips, 1);
    modeRow = new QHBoxLayout;
    modeRow->setSpacing(4);
    row->addLayout(modeRow);
  }
  struct Choice {
    const char* key;
    const char16_t* en;
    const char16_t* zh;
  };
  const Choice sources[] = {{"all", u"All", u"全部"}, {"generated", u"Generated", u"AI 生成"}, {"uploaded", u"Uploaded", u"已上传"}};
  for (const Choice& choice : sources) {
    const QString key = QString::fromLatin1(choice.key);
    auto* chip = new QPushButton(text(this, choice.en, choice.zh));
    chip->setObjectName(QStringLiteral("video-history-source-") + key);
    chip->setCheckable(true);
    chip->setChecked(artifactSource_ == key);
    setButtonVariant(chip, artifactSource_ == key ? ButtonVariant::filled : ButtonVariant::outlined);
    connect(chip, &QPushButton::clicked, this, [this, key] { QTimer::singleShot(0, this, [this, key] { setArtifactSource(key); }); });
    flow->addWidget(chip);
  }
  struct Mode {
    const char* key;
    const char16_t* en;
    const char16_t* zh;
    char32_t glyph;
  };
  const Mode modes[] = {{"list", u"List", u"列表", kListGlyph},
                        {"comfortable", u"Cards", u"卡片", kCardsGlyph},
                        {"compact", u"Compact", u"紧凑", kCompactGlyph}};
  const DrevikAppTheme& theme = themeOf(this);
  for (const Mode& mode : modes) {
    const QString key = QString::fromLatin1(mode.key);
    auto* button = toolButton(mode.glyph, text(this, mode.en, mode.zh), QStringLiteral("video-history-view-") + key);
    button->setCheckable(true);
    button->setChecked(artifactViewMode_ == key);
    if (artifactViewMode_ == key) {
      button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 8px; }")
                                .arg(theme.colors.secondaryContainer.name()));
    }
    connect(button, &QToolButton::clicked, this, [this, key] { QTimer::singleShot(0, this, [this, key] { setArtifactViewMode(key); }); });
    if (modeRow) {
      modeRow->addWidget(button);
    } else {
      flow->addWidget(button);
    }
  }
  return box;
}

QWidget* VideoHistorySheet::buildArtifactSection() {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  auto* section = cardFrame(QStringLiteral("video-creation-artifact-history"));
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(12, 8, 12, 12);
  column->setSpacing(8);
  if (embedded_) {
    auto* header = new QHBoxLayout;
    header->addWidget(labels::styledLabel(text(this, u"Media gallery", u"素材库"), theme.text.titleSmall, c.onSurface,
                                          QStringLiteral("video-creation-media-title")),
                      1);
    auto* refreshButton = toolButton(kRefreshGlyph, strings(this).refresh, QStringLiteral("video-creation-media-refresh"));
    refreshButton->setEnabled(!refreshing_);
    connect(refreshButton, &QToolButton::clicked, this,
            [this] { QTimer::singleShot(0, this, [this] { launch(refresh(), QString::fromLatin1(kTag)); }); });
    header->addWidget(refreshButton);
    column->addLayout(header);
  } else {
    column->addWidget(new CollapsibleHistoryHeader(
        text(this, u"Finished videos", u"成片记录"), artifactsExpanded_,
        [this] {
          artifactsExpanded_ = !artifactsExpanded_;
          QTimer::singleShot(0, this, &VideoHistorySheet::rebuild);
        },
        QStringLiteral("video-creation-artifact-history-toggle")));
    if (!artifactsExpanded_) return section;
  }
  column->addWidget(buildGalleryControls());
  const MediaArtifactPage& page = artifactPages_[artifactPageIndex_];
  QList<VideoArtifact> visible;
  for (const VideoArtifact& a : page.artifacts) {
    if (isContentReported(this, video::videoReportTarget(a.result()))) continue;
    if (artifactSource_ != QLatin1String("all") && a.source != artifactSource_) continue;
    visible.append(a);
  }
  if (visible.isEmpty()) {
    column->addWidget(labels::styledLabel(embedded_ ? text(this, u"No video or image assets", u"暂无视频或图片素材")
                                                    : text(this, u"No video creation history yet.", u"还没有视频制作记录。"),
                                          theme.text.bodyMedium, labels::mutedTextColor(c),
                                          QStringLiteral("video-creation-artifact-history-empty")));
  } else if (artifactViewMode_ == QLatin1String("list")) {
    for (const VideoArtifact& a : visible) column->addWidget(artifactTile(a));
  } else {
    const bool compact = artifactViewMode_ == QLatin1String("compact");
    const int available = std::max(200, (width() > 0 ? width() : 600) - (embedded_ ? 24 : 56));
    const int columns = compact ? (available >= 640 ? 4 : 2) : (available >= 640 ? 2 : 1);
    const int cellWidth = (available - 10 * (columns - 1)) / columns;
    const int cellHeight = embedded_ ? (compact ? 148 : 212) : int(cellWidth / (compact ? 1.05 : 1.32));
    auto* grid = new QWidget;
    grid->setObjectName(QStringLiteral("video-creation-artifact-grid"));
    grid->setProperty("columns", columns);
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (int i = 0; i < visible.size(); ++i) {
      layout->addWidget(artifactCard(visible[i], compact, cellWidth, cellHeight), i / columns, i % columns);
    }
    column->addWidget(grid);
  }
  const bool more = canContinue(page.hasMore, page.nextCursor);
  if (artifactPageIndex_ > 0 || more) {
    column->addWidget(new HistoryPaginationBar(
        artifactPageIndex_ + 1, artifactPageIndex_ > 0, more, loadingMoreArtifacts_ || refreshing_,
        [this] { QTimer::singleShot(0, this, &VideoHistorySheet::previousArtifactPage); },
        [this] { QTimer::singleShot(0, this, [this] { launch(nextArtifactPage(), QString::fromLatin1(kTag)); }); },
        QStringLiteral("video-creation-artifact-history-previous"), QStringLiteral("video-creation-artifact-history-next")));
  }
  return section;
}

QWidget* VideoHistorySheet::artifactTile(const VideoArtifact& artifact) {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  QPointer<VideoHistorySheet> self(this);
  auto open = [self, artifact] {
    if (self && self->callbacks_.onOpenArtifact) self->callbacks_.onOpenArtifact(artifact);
  };
  auto* row = new ClickableRow(open);
  row->setObjectName(QStringLiteral("video-history-artifact"));
  row->setProperty("storageKey", artifact.storageKey);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(4, 6, 4, 6);
  line->addWidget(labels::glyphLabel(artifact.isImage() ? kImageGlyph : kFilmGlyph, labels::mutedTextColor(c), 20));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  const QString title = artifactTitle(this, artifact);
  auto* heading = labels::styledLabel(title, theme.text.bodyLarge, c.onSurface, QStringLiteral("video-history-artifact-title"));
  heading->setToolTip(title);
  heading->setText(heading->fontMetrics().elidedText(title, Qt::ElideRight, 360));
  texts->addWidget(heading);
  texts->addWidget(labels::styledLabel(joined({artifact.modelLabel.value_or(QString()), video::formatDate(artifact.createdAt)}),
                                       theme.text.bodySmall, labels::mutedTextColor(c),
                                       QStringLiteral("video-history-artifact-subtitle")));
  line->addLayout(texts, 1);
  if (artifact.source == QLatin1String("generated")) {
    auto* report = new ContentReportButton([artifact] { return video::videoReportTarget(artifact.result()); });
    report->setObjectName(QStringLiteral("video-history-artifact-report"));
    line->addWidget(report);
  }
  auto* preview = toolButton(artifact.isImage() ? kImageGlyph : kPlayGlyph, text(this, u"Preview", u"预览"),
                             QStringLiteral("video-history-artifact-open"));
  connect(preview, &QToolButton::clicked, this, [this, open] { QTimer::singleShot(0, this, open); });
  line->addWidget(preview);
  if (artifact.downloadUrl) {
    auto* download = toolButton(kDownloadGlyph, text(this, u"Download", u"下载"), QStringLiteral("video-history-artifact-download"));
    connect(download, &QToolButton::clicked, this, [self, artifact] {
      if (self && self->callbacks_.onDownloadArtifact) self->callbacks_.onDownloadArtifact(artifact);
    });
    line->addWidget(download);
  }
  return row;
}

QWidget* VideoHistorySheet::artifactCard(const VideoArtifact& artifact, bool compact, int width, int height) {
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  QPointer<VideoHistorySheet> self(this);
  auto open = [self, artifact] {
    if (self && self->callbacks_.onOpenArtifact) self->callbacks_.onOpenArtifact(artifact);
  };
  auto* card = new ClickableRow(open);
  card->setObjectName(QStringLiteral("video-history-artifact-card"));
  card->setProperty("storageKey", artifact.storageKey);
  card->setAttribute(Qt::WA_StyledBackground);
  setThemeSurface(card, ThemeSurface::card);
  card->setFixedSize(width, height);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 6);
  column->setSpacing(4);
  // The picture: the thumbnail (an image's own address without one) through the image cache,
  // else, or when it cannot be loaded, a placeholder with the kind's symbol; a play badge on
  // videos.
  const QString address = artifact.thumbnailUrl && !artifact.thumbnailUrl->isEmpty() ? *artifact.thumbnailUrl
                          : artifact.isImage()                                      ? artifact.url
                                                                                    : QString();
  const QColor placeholderColor = c.surfaceContainerHighest;
  const QColor symbolColor = labels::mutedTextColor(c);
  const char32_t symbol = artifact.isImage() ? kImageGlyph : kFilmGlyph;
  auto placeholder = [placeholderColor, symbolColor, symbol](QWidget* parent) -> QWidget* {
    auto* box = new QLabel(parent);
    box->setObjectName(QStringLiteral("video-history-artifact-placeholder"));
    box->setAlignment(Qt::AlignCenter);
    box->setAutoFillBackground(true);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, placeholderColor);
    box->setPalette(palette);
    box->setPixmap(AppIcon::icon(symbol, symbolColor).pixmap(28, 28));
    return box;
  };
  auto* picture = new QWidget;
  picture->setObjectName(QStringLiteral("video-history-artifact-picture"));
  auto* pictureLayout = new QGridLayout(picture);
  pictureLayout->setContentsMargins(0, 0, 0, 0);
  if (address.isEmpty()) {
    pictureLayout->addWidget(placeholder(nullptr), 0, 0);
  } else {
    auto* image = new CachedNetworkImage;
    image->setObjectName(QStringLiteral("video-history-artifact-image"));
    image->setFit(ImageFit::cover);
    image->setErrorBuilder(placeholder);
    image->setUrl(address);
    pictureLayout->addWidget(image, 0, 0);
  }
  if (artifact.isVideo()) {
    auto* badge = new QLabel;
    badge->setObjectName(QStringLiteral("video-history-artifact-play"));
    badge->setFixedSize(40, 40);
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(QStringLiteral("QLabel { background: rgba(0, 0, 0, 140); border-radius: 20px; }"));
    badge->setPixmap(AppIcon::icon(kPlayGlyph, QColor(Qt::white)).pixmap(22, 22));
    pictureLayout->addWidget(badge, 0, 0, Qt::AlignCenter);
  }
  column->addWidget(picture, 1);
  auto* caption = new QHBoxLayout;
  caption->setContentsMargins(8, 0, 4, 0);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  const QString title = artifactTitle(this, artifact);
  auto* heading = labels::styledLabel(title, theme.text.labelLarge, c.onSurface, QStringLiteral("video-history-artifact-title"));
  heading->setToolTip(title);
  heading->setText(heading->fontMetrics().elidedText(title, Qt::ElideRight, std::max(40, width - 80)));
  texts->addWidget(heading);
  if (!compact) {
    const QString source = artifact.source == QLatin1String("uploaded") ? text(this, u"Uploaded", u"已上传")
                                                                         : text(this, u"Generated", u"AI 生成");
    texts->addWidget(labels::styledLabel(joined({source, video::formatDate(artifact.createdAt)}), theme.text.bodySmall,
                                         labels::mutedTextColor(c), QStringLiteral("video-history-artifact-subtitle")));
  }
  caption->addLayout(texts, 1);
  if (artifact.source == QLatin1String("generated")) {
    auto* report = new ContentReportButton([artifact] { return video::videoReportTarget(artifact.result()); });
    report->setObjectName(QStringLiteral("video-history-artifact-report"));
    caption->addWidget(report);
  }
  if (!compact && artifact.downloadUrl) {
    auto* download = toolButton(kDownloadGlyph, text(this, u"Download", u"下载"), QStringLiteral("video-history-artifact-download"));
    connect(download, &QToolButton::clicked, this, [self, artifact] {
      if (self && self->callbacks_.onDownloadArtifact) self->callbacks_.onDownloadArtifact(artifact);
    });
    caption->addWidget(download);
  }
  column->addLayout(caption);
  return card;
}

}  // namespace vorlix
