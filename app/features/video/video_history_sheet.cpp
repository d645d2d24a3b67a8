/*
 * Shows two paged histories, finished media files and generation jobs, either as a modal sheet
 * with a title bar or embedded in a page. Each history is a list of pages already loaded plus an
 * index into it; loads append to or replace these lists, and updateView then brings the widgets in
 * line with them. The loads are coroutines that may outlive the sheet, so after a wait they test a
 * guarded pointer, and they compare pagesVersion_ to drop results that belong to replaced pages.
 * Rows and cards share their data object with their buttons, and an update writes into that
 * object. Opening, downloading and deleting are left to the callbacks given at construction.
 */
#include "app/features/video/video_history_sheet.h"

#include <QFrame>
#include <QEvent>
#include <QGridLayout>
#include <QHash>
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

#include <memory>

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
#include "app/platform/keyed_rows.h"
#include "app/features/video/video_page_rules.h"
#include "app/features/video/video_service.h"
#include "app/features/video/video_glyphs.h"
#include "app/platform/navigator.h"
#include "app/platform/refresh_shortcut.h"

namespace vorlix {

namespace {

constexpr auto kTag = "[video-history]";
constexpr char32_t kHistoryGlyph = video::glyph::history;
constexpr char32_t kCloseGlyph = video::glyph::x;
constexpr char32_t kRefreshGlyph = video::glyph::refreshCw;
constexpr char32_t kFilmGlyph = video::glyph::film;
constexpr char32_t kImageGlyph = video::glyph::image;
constexpr char32_t kPlayGlyph = video::glyph::play;
constexpr char32_t kDownloadGlyph = video::glyph::download;
constexpr char32_t kMenuGlyph = video::glyph::ellipsisVertical;
constexpr char32_t kListGlyph = video::glyph::list;
constexpr char32_t kCardsGlyph = video::glyph::layoutGrid;
constexpr char32_t kCompactGlyph = video::glyph::grid3x3;
// Files asked for per artifact request; job requests name no size. Fewer may be shown, since the
// filters run after the load.
constexpr int kPageSize = 6;

QString text(const QWidget* w, const char16_t* en, const char16_t* zh) { return pickText(w, QStringView(en), QStringView(zh)); }

// Empty parts are dropped so that no separator is left dangling: a model, no duration and a date
// give "model · date".
QString joined(const QStringList& parts) {
  QStringList kept;
  for (const QString& p : parts) {
    if (!p.isEmpty()) kept.append(p);
  }
  return kept.join(QStringLiteral(" · "));
}

// A page that claims more but gives no cursor ends the list, as there is nothing to ask with. The
// pagers and the loaders use the same test, so an enabled next button matches what the loader will
// do.
bool canContinue(bool hasMore, const std::optional<QString>& cursor) { return hasMore && cursor.has_value(); }

QString artifactTitle(const QWidget* w, const VideoArtifact& a) {
  if (!a.name.isEmpty()) return a.name;
  return a.isImage() ? text(w, u"Preview", u"预览") : text(w, u"Video ready", u"视频已完成");
}

// A row that runs its callback on a click anywhere outside its own buttons.
class ClickableRow : public QFrame {
 public:
  explicit ClickableRow(std::function<void()> onClick) : onClick_(std::move(onClick)) { setCursor(Qt::PointingHandCursor); }

  // What the row stands for now; its buttons read it when pressed.
  std::shared_ptr<VideoGenerationJob> job;
  // A job row sets only job, an artifact row or card only artifact; the other stays null, so the
  // update methods test the pointer before writing through it.
  std::shared_ptr<VideoArtifact> artifact;

 protected:
  // Releasing outside the row cancels the click, as with a button. An empty callback is passed
  // over.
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

// The button has no parent until a layout takes it in. It shows an icon alone, so the tooltip also
// serves as its accessible name. Callers here pass an empty tooltip and let the update methods
// fill in both, which keeps them right after a language change. The object name is what those
// methods search by.
QToolButton* toolButton(char32_t glyph, const QString& tooltip, const QString& name) {
  auto* b = new QToolButton;
  b->setObjectName(name);
  b->setIcon(AppIcon::icon(glyph));
  b->setToolTip(tooltip);
  b->setAccessibleName(tooltip);
  b->setAutoRaise(true);
  return b;
}

// A one-line text that gives up width to its row and is cut with an ellipsis there, so a long
// prompt never widens the list past the sheet.
labels::ElidedLabel* elidedLine(const QString& value, const TextStyle& style, labels::ColorRole role, const QString& name) {
  auto* label = new labels::ElidedLabel(value);
  label->setObjectName(name);
  label->setFont(style.font());
  // In a role of the theme, so a live switch repaints it.
  labels::setTextColor(label, role);
  // Ignored makes the layout disregard the text's own width; with Preferred a long prompt would
  // push the row wider.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label->setToolTip(value);
  return label;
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

// Used both by the row's report button and by updateView when it leaves out reported jobs. Both
// must build the same target, or a reported job could stay in the list.
ContentReportTarget videoJobReportTarget(const VideoGenerationJob& job) {
  Json content = Json::object();
  content["prompt"] = job.prompt.toStdString();
  content["model"] = job.model.toStdString();
  content["status"] = job.status.toStdString();
  return ContentReportTarget(QStringLiteral("video_history"), job.id, content);
}

// A missing or invalid time gives an empty string, which joined leaves out. Otherwise the time is
// in the user's zone: 2026-01-05 09:07 UTC reads "2026-01-05 17:07" at UTC+8.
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

// Rethrows the stored exception to get its type back. Only a request exception supplies its own
// message; another type, or a null pointer, ends in the general text.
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
    connect(scope, &ContentReportScope::changed, this, &VideoHistorySheet::updateView);
  }
  // No pull gesture on the desktop: F5 refreshes the modal sheet (the page's F5 the embedded one).
  if (!embedded_) new RefreshShortcut(this, [this] { return refresh(); });
  // Must come before updateView, which indexes into both page lists and needs at least one page in
  // each.
  setPages(firstJobPage, firstArtifactPage);
  updateView();
}

// May run many times; started_ lets only the first showing of a modal sheet start a load. An
// embedded sheet starts none here and relies on the pages it was given, its refresh button or a
// call to refresh.
void VideoHistorySheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The sheet may have come under a different scope since construction. UniqueConnection turns the
  // call into a no-op when the constructor already made this connection, so updateView does not
  // run twice per change.
  if (ContentReportScope* scope = ContentReportScope::nearest(this)) {
    connect(scope, &ContentReportScope::changed, this, &VideoHistorySheet::updateView, Qt::UniqueConnection);
  }
  // The embedded sheet is made before the page's content reaches the window: shown, it reads
  // the window's reports and strings again.
  if (embedded_ && !event->spontaneous()) updateView();
  if (started_) return;
  started_ = true;
  if (!embedded_) {
    // After the first frame, and only while the sheet is still there.
    QTimer::singleShot(0, this, [this] { launch(refresh(), QString::fromLatin1(kTag)); });
  }
}

// Keeps videos, and images too when embedded. The cursor and hasMore are carried over untouched,
// so paging goes on even past a page whose files were all left out: six files with two videos
// among them show as two rows, and next still works.
MediaArtifactPage VideoHistorySheet::galleryArtifacts(const MediaArtifactPage& page) const {
  MediaArtifactPage out;
  out.hasMore = page.hasMore;
  out.nextCursor = page.nextCursor;
  for (const VideoArtifact& a : page.artifacts) {
    if (a.isVideo() || (embedded_ && a.isImage())) out.artifacts.append(a);
  }
  return out;
}

// Replaces all loaded pages. Raising the version first tells loads in flight that their result no
// longer fits. Afterwards each list holds exactly one page with its index at 0; later code keeps
// the index inside the list, and updateView relies on that.
void VideoHistorySheet::setPages(const VideoHistoryPage& jobs, const MediaArtifactPage& artifacts) {
  ++pagesVersion_;
  jobPages_ = {jobs};
  artifactPages_ = {galleryArtifacts(artifacts)};
  jobPageIndex_ = 0;
  artifactPageIndex_ = 0;
}

void VideoHistorySheet::updateInputs(VideoHistoryPage firstJobPage, MediaArtifactPage firstArtifactPage, int generation,
                                     std::optional<QString> activeJobId) {
  // The page hands its inputs on every change of its own; the same inputs change nothing here
  // (the sheet follows reports, languages and its own pages by itself).
  if (generation == generation_ && activeJobId == activeJobId_ && content_) return;
  activeJobId_ = std::move(activeJobId);
  // Only a new generation replaces the pages. When just the active job differs, the pages passed
  // in are ignored and the user keeps the place reached by paging.
  if (generation != generation_) {
    generation_ = generation;
    setPages(firstJobPage, firstArtifactPage);
  }
  updateView();
}

// The sheet takes over the widget: a replaced one is hidden at once, because deleteLater waits for
// the event loop, and then deleted. The new one is placed by updateView, in the embedded form
// only. Null removes the present one.
void VideoHistorySheet::setLeading(QWidget* leading) {
  if (leading_ == leading) return;
  if (leading_) {
    leading_->hide();
    leading_->deleteLater();
  }
  leading_ = leading;
  updateView();
}

// Filters what is already loaded: no request goes out and the page index stays. The value must be
// one of the keys used for the chips, "all", "generated" or "uploaded", since updateView compares
// it with each file's source.
void VideoHistorySheet::setArtifactSource(const QString& source) {
  artifactSource_ = source;
  updateView();
}

// "list" shows rows; another value shows cards, and "compact" among them the small ones. Nothing
// is loaded.
void VideoHistorySheet::setArtifactViewMode(const QString& mode) {
  artifactViewMode_ = mode;
  updateView();
}

// Earlier pages are still held, so stepping back needs no request. On the first page the call does
// nothing.
void VideoHistorySheet::previousJobPage() {
  if (jobPageIndex_ == 0) return;
  --jobPageIndex_;
  updateView();
}

void VideoHistorySheet::previousArtifactPage() {
  if (artifactPageIndex_ == 0) return;
  --artifactPageIndex_;
  updateView();
}

// Reloads the reports and then the first page of both histories. Failures other than logic errors
// do not leave the coroutine: they become the text of the error card, and the pages shown before
// stay.
QCoro::Task<void> VideoHistorySheet::refresh() {
  // A call during a running refresh ends at once and emits no refreshFinished of its own.
  if (refreshing_) co_return;
  // The sheet can be destroyed during a wait. From the first co_await on, members may be touched
  // only after self has been tested.
  QPointer<VideoHistorySheet> self(this);
  errorText_.reset();
  refreshing_ = true;
  updateView();
  // Compared again once the answers are in: if updateInputs brought a new generation meanwhile,
  // its pages are newer than this refresh and must stay.
  const int version = pagesVersion_;
  VideoService& service = service_;
  std::exception_ptr failure;
  try {
    // Reports come first, so the new pages are filtered with the current list. Without a
    // controller this step is skipped.
    if (ReportedContentController* controller = ContentReportScope::readController(this)) {
      const SharedFuture<void> refreshed = controller->refresh();
      // While the hidden list reloads everything counts as reported: show that.
      if (self) updateView();
      co_await refreshed.wait();
      if (!self) co_return;
      updateView();
    }
    // No cursor asks for the first page.
    std::optional<QString> noCursor;
    // Both tasks are created before either is awaited. A QCoro task runs at once up to its first
    // suspension, so the two requests overlap instead of queuing.
    QCoro::Task<VideoHistoryPage> jobsTask = service.loadHistoryPage(noCursor);
    QCoro::Task<MediaArtifactPage> artifactsTask = service.loadArtifactPage(noCursor, kPageSize);
    std::exception_ptr jobsFailure;
    std::optional<VideoHistoryPage> jobs;
    try {
      jobs = co_await std::move(jobsTask);
    } catch (const std::logic_error&) {
      throw;
    } catch (...) {
      // Held back until the artifact task has also been awaited. If both fail, the artifact error
      // is thrown from its own co_await below and is the one shown.
      jobsFailure = std::current_exception();
    }
    const MediaArtifactPage artifacts = co_await std::move(artifactsTask);
    if (jobsFailure) std::rethrow_exception(jobsFailure);
    // Both lists are replaced together or not at all, which also takes the user back to the first
    // pages.
    if (self && pagesVersion_ == version) setPages(*jobs, artifacts);
  } catch (const std::logic_error&) {
    // The busy flag has to be cleared on this way out too, or the guard at the top would block
    // further refreshes. The exception then goes on to the caller, and refreshFinished is not
    // emitted.
    if (self) {
      refreshing_ = false;
      updateView();
    }
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) errorText_ = video::historyError(failure, strings(this));
  // Cleared before updateView, which reads the flag to enable the refresh button and the pagers.
  refreshing_ = false;
  updateView();
  emit refreshFinished();
}

// Moves one page on, loading it only when it is not held yet. A refresh may start while this load
// runs; its setPages raises the version and the late page is then dropped.
QCoro::Task<void> VideoHistorySheet::nextJobPage() {
  // One load per list at a time, and none during a refresh, whose result would replace the list
  // anyway.
  if (loadingMoreJobs_ || refreshing_) co_return;
  // After stepping back, the following pages are still there: with three pages held and the index
  // at 1, 2 < 3 holds and the index moves to 2 without a request.
  if (jobPageIndex_ + 1 < jobPages_.size()) {
    ++jobPageIndex_;
    updateView();
    co_return;
  }
  // A copy, because the list may be replaced during the wait below.
  const VideoHistoryPage current = jobPages_[jobPageIndex_];
  if (!canContinue(current.hasMore, current.nextCursor)) co_return;
  QPointer<VideoHistorySheet> self(this);
  loadingMoreJobs_ = true;
  errorText_.reset();
  updateView();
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
    // Checked together: the pointer for a destroyed sheet, the version for replaced pages.
    // Appending after a replacement would attach a page that does not follow the new first one.
    if (self && pagesVersion_ == version) {
      QList<VideoHistoryPage> pages = jobPages_;
      pages.append(page);
      jobPages_ = pages;
      // The append comes first, so the index stays inside the list.
      ++jobPageIndex_;
    }
  } catch (const std::logic_error&) {
    // As in refresh, the flag is cleared before a logic error goes on; otherwise this list could
    // load no further page.
    if (self) {
      loadingMoreJobs_ = false;
      updateView();
    }
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // Nothing is left to update or signal once the sheet is gone.
  if (!self) co_return;
  if (failure) errorText_ = video::historyError(failure, strings(this));
  loadingMoreJobs_ = false;
  updateView();
  emit pageLoadFinished();
}

// Follows the same steps as nextJobPage with its own flag, index and list, so the two histories
// can load at the same time.
QCoro::Task<void> VideoHistorySheet::nextArtifactPage() {
  if (loadingMoreArtifacts_ || refreshing_) co_return;
  if (artifactPageIndex_ + 1 < artifactPages_.size()) {
    ++artifactPageIndex_;
    updateView();
    co_return;
  }
  const MediaArtifactPage current = artifactPages_[artifactPageIndex_];
  if (!canContinue(current.hasMore, current.nextCursor)) co_return;
  QPointer<VideoHistorySheet> self(this);
  loadingMoreArtifacts_ = true;
  errorText_.reset();
  updateView();
  const int version = pagesVersion_;
  const std::optional<QString> cursor = current.nextCursor;
  VideoService& service = service_;
  std::exception_ptr failure;
  try {
    MediaArtifactPage page = co_await service.loadArtifactPage(cursor, kPageSize);
    // An answer with the cursor just sent would load the same page over and over, so it is made
    // the last one.
    if (page.nextCursor == cursor) {
      page.hasMore = false;
      page.nextCursor.reset();
    }
    if (self && pagesVersion_ == version) {
      QList<MediaArtifactPage> pages = artifactPages_;
      // Goes through the same kind filter as the first page, so a modal sheet gets videos only on
      // later pages too.
      pages.append(galleryArtifacts(page));
      artifactPages_ = pages;
      ++artifactPageIndex_;
    }
  } catch (const std::logic_error&) {
    if (self) {
      loadingMoreArtifacts_ = false;
      updateView();
    }
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) errorText_ = video::historyError(failure, strings(this));
  loadingMoreArtifacts_ = false;
  updateView();
  emit pageLoadFinished();
}

// The callback does the deleting and answers whether it happened; without a callback nothing is
// done. On a refusal the row stays. The job is taken by value because the row it came from may be
// gone before the wait ends.
QCoro::Task<void> VideoHistorySheet::deleteJob(VideoGenerationJob job) {
  if (!callbacks_.onDeleteJob) co_return;
  QPointer<VideoHistorySheet> self(this);
  // A local copy keeps the callable alive for the whole wait, even when the sheet and its
  // callbacks are destroyed.
  const auto onDelete = callbacks_.onDeleteJob;
  const bool deleted = co_await onDelete(job);
  if (!deleted || !self) co_return;
  // List and index are read only now, since paging or a refresh may have changed them during the
  // wait. Removal goes by id and changes nothing if the page shown does not hold the job.
  VideoHistoryPage shown = jobPages_[jobPageIndex_];
  shown.jobs.removeIf([&](const VideoGenerationJob& j) { return j.id == job.id; });
  jobPages_[jobPageIndex_] = shown;
  updateView();
}

// ---- what it shows ---------------------------------------------------------------------------
// Made once; every change sets texts, states and rows in place, so a row under the pointer, a
// menu or the keyboard focus stays, and the list keeps its scroll position.

namespace {

// Grid cells of the cards view: how many columns fit, and a card's height.
struct CardGrid {
  int columns;
  int cellHeight;
};

// The width taken off is the margins buildView sets: 12 + 12 of the card when embedded, plus 16 +
// 16 of the list when modal, 56 in all. A sheet without a width yet counts as 600. Modal at 700 in
// the comfortable mode: 644 available, 2 columns, cells (644 - 10) / 2 = 317 wide and 317 / 1.32 =
// 240 high. At 600 the 544 left give one column.
CardGrid cardGrid(int sheetWidth, bool embedded, bool compact) {
  const int available = std::max(200, (sheetWidth > 0 ? sheetWidth : 600) - (embedded ? 24 : 56));
  const int columns = compact ? (available >= 640 ? 4 : 2) : (available >= 640 ? 2 : 1);
  // 10 is the spacing set on gridLayout_ in buildView; the two must change together.
  const int cellWidth = (available - 10 * (columns - 1)) / columns;
  // Embedded cards have a fixed height, so there only a change of the column count alters the
  // grid. Modal cards keep a ratio and follow the width.
  const int cellHeight = embedded ? (compact ? 148 : 212) : int(cellWidth / (compact ? 1.05 : 1.32));
  return {columns, cellHeight};
}

// Keys made unique in order: a repeated key gets "#2", "#3"...
QStringList uniqueKeys(const QStringList& keys) {
  QStringList out;
  // Counts how often each key has come up: a, b, a gives a, b, a#2. Without this, two entries with
  // one key would overwrite each other in the lookup tables and share a row.
  QHash<QString, int> seen;
  for (const QString& key : keys) {
    const int n = ++seen[key];
    out.append(n == 1 ? key : key + QStringLiteral("#%1").arg(n));
  }
  return out;
}

// isHidden tells what was set on the widget itself, while isVisible would also be false under a
// collapsed parent and cause needless calls. Null is accepted because callers pass on findChild
// results.
void setShown(QWidget* widget, bool shown) {
  if (widget && widget->isHidden() == shown) widget->setVisible(shown);
}

// New rows shown now, in their list, not on the layout's next turn: what a change shows can be
// read at once. (Only once they are in the list: a parentless widget shown is a window.)
void showRows(const KeyedRows* rows, const QStringList& keys) {
  for (const QString& key : keys) {
    QWidget* row = rows->row(key);
    if (row && row->parentWidget()) setShown(row, true);
  }
}

}  // namespace

// Runs once, from the first updateView. It leaves texts and states blank, since updateView sets
// them right after and again on later changes. The title bar, scroll area and collapsible media
// header belong to the modal form, the media title and refresh button to the embedded one, so
// updateView tests those it uses for null.
void VideoHistorySheet::buildView() {
  const DrevikAppTheme& theme = themeOf(this);
  auto* box = new QWidget;
  auto* outer = new QVBoxLayout(box);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  if (!embedded_) {
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(16, 8, 8, 8);
    bar->addWidget(labels::glyphLabel(kHistoryGlyph, &ColorRoles::onSurface, 20));
    title_ = labels::styledLabel(QString(), theme.text.titleMedium, &ColorRoles::onSurface,
                                 QStringLiteral("video-creation-history-title"));
    bar->addWidget(title_, 1);
    close_ = toolButton(kCloseGlyph, QString(), QStringLiteral("video-creation-history-close"));
    connect(close_, &QToolButton::clicked, this, [this] {
      // Pops only while this sheet's route is on top, so a second click during closing does not
      // take away the page beneath.
      if (Route* route = Navigator::routeOf(this); route && route->isCurrent()) route->navigator()->pop();
    });
    bar->addWidget(close_);
    outer->addLayout(bar);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    outer->addWidget(line);
  }
  auto* list = new QWidget;
  listColumn_ = new QVBoxLayout(list);
  // cardGrid counts on these side margins when it works out the width left for cards.
  listColumn_->setContentsMargins(embedded_ ? 0 : 16, 12, embedded_ ? 0 : 16, 12);
  listColumn_->setSpacing(12);

  errorCard_ = cardFrame(QStringLiteral("video-creation-history-error"));
  auto* errorRow = new QHBoxLayout(errorCard_);
  errorRow->setContentsMargins(12, 10, 12, 10);
  errorLabel_ = labels::styledLabel(QString(), theme.text.bodyMedium, &ColorRoles::error,
                                    QStringLiteral("video-creation-history-error-text"), true);
  errorRow->addWidget(errorLabel_);
  errorCard_->hide();
  listColumn_->addWidget(errorCard_);

  // The media files.
  artifactSection_ = cardFrame(QStringLiteral("video-creation-artifact-history"));
  auto* media = new QVBoxLayout(artifactSection_);
  media->setContentsMargins(12, 8, 12, 12);
  media->setSpacing(8);
  if (embedded_) {
    auto* header = new QHBoxLayout;
    mediaTitle_ = labels::styledLabel(QString(), theme.text.titleSmall, &ColorRoles::onSurface,
                                      QStringLiteral("video-creation-media-title"));
    header->addWidget(mediaTitle_, 1);
    mediaRefresh_ = toolButton(kRefreshGlyph, QString(), QStringLiteral("video-creation-media-refresh"));
    // Runs after the click has been fully handled. With this as the context, the timer is dropped
    // if the sheet is destroyed first.
    connect(mediaRefresh_, &QToolButton::clicked, this,
            [this] { QTimer::singleShot(0, this, [this] { launch(refresh(), QString::fromLatin1(kTag)); }); });
    header->addWidget(mediaRefresh_);
    media->addLayout(header);
  } else {
    // The header only reports the click; the flag lives in the sheet, and updateView passes it
    // back to the header and shows or hides the body.
    artifactsHeader_ = new CollapsibleHistoryHeader(
        QString(), artifactsExpanded_,
        [this] {
          artifactsExpanded_ = !artifactsExpanded_;
          updateView();
        },
        QStringLiteral("video-creation-artifact-history-toggle"));
    media->addWidget(artifactsHeader_);
  }
  artifactBody_ = new QWidget;
  auto* body = new QVBoxLayout(artifactBody_);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(8);
  body->addWidget(buildGalleryControls());
  artifactEmpty_ = labels::styledLabel(QString(), theme.text.bodyMedium, &ColorRoles::onSurfaceVariant,
                                       QStringLiteral("video-creation-artifact-history-empty"));
  artifactEmpty_->setWordWrap(true);
  body->addWidget(artifactEmpty_);
  // The list and the grid both exist from the start; updateView fills the one that fits the view
  // mode and hides the other.
  artifactList_ = new QWidget;
  artifactList_->setObjectName(QStringLiteral("video-creation-artifact-list"));
  auto* rows = new QVBoxLayout(artifactList_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  artifactRows_ = new KeyedRows(rows, 0, this);
  body->addWidget(artifactList_);
  artifactGrid_ = new QWidget;
  artifactGrid_->setObjectName(QStringLiteral("video-creation-artifact-grid"));
  gridLayout_ = new QGridLayout(artifactGrid_);
  gridLayout_->setContentsMargins(0, 0, 0, 0);
  gridLayout_->setSpacing(10);
  body->addWidget(artifactGrid_);
  // The starting state is a placeholder that updateView replaces through setState. Stepping back
  // is a plain call, while next is a coroutine and therefore goes through launch.
  artifactPager_ = new HistoryPaginationBar(
      1, false, false, false, [this] { QTimer::singleShot(0, this, &VideoHistorySheet::previousArtifactPage); },
      [this] { QTimer::singleShot(0, this, [this] { launch(nextArtifactPage(), QString::fromLatin1(kTag)); }); },
      QStringLiteral("video-creation-artifact-history-previous"), QStringLiteral("video-creation-artifact-history-next"));
  body->addWidget(artifactPager_);
  media->addWidget(artifactBody_);
  listColumn_->addWidget(artifactSection_);

  // The generation jobs.
  jobSection_ = cardFrame(QStringLiteral("video-creation-history-jobs"));
  auto* jobs = new QVBoxLayout(jobSection_);
  jobs->setContentsMargins(12, 8, 12, 12);
  jobs->setSpacing(6);
  jobsHeader_ = new CollapsibleHistoryHeader(
      QString(), jobsExpanded_,
      [this] {
        jobsExpanded_ = !jobsExpanded_;
        updateView();
      },
      QStringLiteral("video-creation-history-toggle"));
  jobs->addWidget(jobsHeader_);
  jobBody_ = new QWidget;
  auto* jobColumn = new QVBoxLayout(jobBody_);
  jobColumn->setContentsMargins(0, 0, 0, 0);
  jobColumn->setSpacing(6);
  auto* jobList = new QWidget;
  jobList->setObjectName(QStringLiteral("video-creation-history-job-list"));
  auto* jobRows = new QVBoxLayout(jobList);
  jobRows->setContentsMargins(0, 0, 0, 0);
  jobRows->setSpacing(6);
  jobRows_ = new KeyedRows(jobRows, 0, this);
  jobColumn->addWidget(jobList);
  jobsEmpty_ = labels::styledLabel(QString(), theme.text.bodyMedium, &ColorRoles::onSurfaceVariant,
                                   QStringLiteral("video-creation-history-empty"));
  jobsEmpty_->setWordWrap(true);
  jobColumn->addWidget(jobsEmpty_);
  jobPager_ = new HistoryPaginationBar(
      1, false, false, false, [this] { QTimer::singleShot(0, this, &VideoHistorySheet::previousJobPage); },
      [this] { QTimer::singleShot(0, this, [this] { launch(nextJobPage(), QString::fromLatin1(kTag)); }); },
      QStringLiteral("video-creation-history-previous"), QStringLiteral("video-creation-history-next"));
  jobColumn->addWidget(jobPager_);
  jobs->addWidget(jobBody_);
  listColumn_->addWidget(jobSection_);
  // Takes up spare height, so the sections stay at the top of a tall sheet.
  listColumn_->addStretch(1);

  // The embedded form has no scroll area and grows with its content; the modal one scrolls on its
  // own.
  if (embedded_) {
    outer->addWidget(list);
  } else {
    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("video-creation-history-scroll"));
    // The list follows the viewport's width, which is what makes long lines shorten instead of
    // being cut off at the edge.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // One vertical list: rows give up width instead of scrolling sideways.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(list);
    outer->addWidget(scroll_, 1);
  }
  // Marks the view as built: updateView, updateInputs, changeEvent and resizeEvent all test it.
  content_ = box;
  column_->addWidget(box);
}

// The one place where state reaches the widgets; methods change members and then call it. It is
// written to be repeated: it sets everything from the members, so an extra call does no harm
// beyond the work and one more changed signal.
void VideoHistorySheet::updateView() {
  if (!content_) buildView();
  const AppStrings& s = strings(this);
  if (title_) title_->setText(text(this, u"Recent videos", u"最近制作"));
  if (close_) {
    close_->setToolTip(s.close);
    close_->setAccessibleName(s.close);
  }
  // indexOf gives -1 for a widget not yet in the column, so a new leading widget is inserted above
  // the sections once and later updates leave it alone.
  if (embedded_ && leading_ && listColumn_->indexOf(leading_) != 0) {
    listColumn_->insertWidget(0, leading_);
    leading_->show();
  }
  errorLabel_->setText(errorText_.value_or(QString()));
  setShown(errorCard_, errorText_.has_value());

  // Media files.
  if (mediaTitle_) mediaTitle_->setText(text(this, u"Media gallery", u"素材库"));
  if (mediaRefresh_) {
    mediaRefresh_->setToolTip(s.refresh);
    mediaRefresh_->setAccessibleName(s.refresh);
    mediaRefresh_->setEnabled(!refreshing_);
  }
  if (artifactsHeader_) {
    artifactsHeader_->setTitle(text(this, u"Finished videos", u"成片记录"));
    artifactsHeader_->setExpanded(artifactsExpanded_);
  }
  // Embedded there is no header to expand with, so the flag is ignored and the body stays open.
  setShown(artifactBody_, embedded_ || artifactsExpanded_);
  updateGalleryControls();
  const MediaArtifactPage& page = artifactPages_[artifactPageIndex_];
  // Filtered here and not when loading, so a new report or another source takes effect without a
  // request. A page can therefore come out empty while its pager still leads on.
  QList<VideoArtifact> visible;
  for (const VideoArtifact& a : page.artifacts) {
    if (isContentReported(this, video::videoReportTarget(a.result()))) continue;
    if (artifactSource_ != QLatin1String("all") && a.source != artifactSource_) continue;
    visible.append(a);
  }
  QStringList artifactKeys;
  // The key ties a file to its row or card across updates, so it must not depend on position. The
  // address stands in when there is no storage key.
  for (const VideoArtifact& a : visible) artifactKeys.append(a.storageKey.isEmpty() ? a.url : a.storageKey);
  artifactKeys = uniqueKeys(artifactKeys);
  QHash<QString, VideoArtifact> byKey;
  // The lambdas below capture this local table by reference, so they may be used only until this
  // method ends.
  for (int i = 0; i < visible.size(); ++i) byKey.insert(artifactKeys[i], visible[i]);
  artifactEmpty_->setText(embedded_ ? text(this, u"No video or image assets", u"暂无视频或图片素材")
                                    : text(this, u"No video creation history yet.", u"还没有视频制作记录。"));
  setShown(artifactEmpty_, visible.isEmpty());
  const bool listMode = artifactViewMode_ == QLatin1String("list");
  // In a cards mode the list gets no keys, and in list mode the grid below gets none, so a file is
  // shown in one of the two.
  artifactRows_->sync(listMode ? artifactKeys : QStringList(),
                      [this, &byKey](const QString& key) { return makeArtifactRow(byKey.value(key)); },
                      [this, &byKey](QWidget* row, const QString& key) { updateArtifactRow(row, byKey.value(key)); });
  showRows(artifactRows_, listMode ? artifactKeys : QStringList());
  setShown(artifactList_, listMode && !visible.isEmpty());
  syncArtifactCards(listMode ? QStringList() : artifactKeys, byKey);
  setShown(artifactGrid_, !listMode && !visible.isEmpty());
  // Stays true on a page that has a held successor, since that successor was loaded through this
  // same test. Next is therefore enabled after stepping back as well.
  const bool moreFiles = canContinue(page.hasMore, page.nextCursor);
  // The index counts from 0, the pager from 1.
  artifactPager_->setState(artifactPageIndex_ + 1, artifactPageIndex_ > 0, moreFiles,
                           loadingMoreArtifacts_ || refreshing_);
  // With a single page and nothing further the pager is left out.
  setShown(artifactPager_, artifactPageIndex_ > 0 || moreFiles);

  // Jobs.
  jobsHeader_->setTitle(text(this, u"Generation tasks", u"生成任务"));
  jobsHeader_->setExpanded(jobsExpanded_);
  setShown(jobBody_, jobsExpanded_);
  const VideoHistoryPage& jobs = jobPages_[jobPageIndex_];
  QStringList jobKeys;
  QList<VideoGenerationJob> shownJobs;
  // shownJobs and jobKeys grow together, so an index into one fits the other, also after
  // uniqueKeys, which keeps order and length.
  for (const VideoGenerationJob& job : jobs.jobs) {
    if (isContentReported(this, video::videoJobReportTarget(job))) continue;
    shownJobs.append(job);
    jobKeys.append(job.id);
  }
  jobKeys = uniqueKeys(jobKeys);
  QHash<QString, VideoGenerationJob> jobByKey;
  for (int i = 0; i < shownJobs.size(); ++i) jobByKey.insert(jobKeys[i], shownJobs[i]);
  jobRows_->sync(jobKeys, [this, &jobByKey](const QString& key) { return makeJobRow(jobByKey.value(key)); },
                 [this, &jobByKey](QWidget* row, const QString& key) { updateJobRow(row, jobByKey.value(key)); });
  showRows(jobRows_, jobKeys);
  jobsEmpty_->setText(text(this, u"No video creation history yet.", u"还没有视频制作记录。"));
  // Looks at the filtered list, so a page whose jobs were all reported also shows the empty text.
  setShown(jobsEmpty_, shownJobs.isEmpty());
  const bool moreJobs = canContinue(jobs.hasMore, jobs.nextCursor);
  jobPager_->setState(jobPageIndex_ + 1, jobPageIndex_ > 0, moreJobs, loadingMoreJobs_ || refreshing_);
  setShown(jobPager_, jobPageIndex_ > 0 || moreJobs);
  // Comes last, when the widgets match the state. A listener that answers by calling updateInputs
  // with unchanged inputs is stopped by the early return there, so the two do not chase each
  // other.
  emit changed();
}

// Texts are set from code, so a language change has to set them again. Before the view is built
// there is nothing to set.
void VideoHistorySheet::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (content_ && event->type() == QEvent::LanguageChange) updateView();
}

void VideoHistorySheet::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The cards view fits its columns to the width.
  if (content_ && artifactViewMode_ != QLatin1String("list")) {
    const CardGrid grid = cardGrid(width(), embedded_, artifactViewMode_ == QLatin1String("compact"));
    // The properties hold the grid syncArtifactCards last laid out. Comparing with them skips the
    // update for resizes that leave columns and height as they are.
    if (grid.columns != artifactGrid_->property("columns").toInt() ||
        grid.cellHeight != artifactGrid_->property("cellHeight").toInt()) {
      // Not done inside the resize event: the update changes card heights and the layout, which
      // can resize the sheet again.
      QTimer::singleShot(0, this, [self = QPointer<VideoHistorySheet>(this)] {
        if (self) self->updateView();
      });
    }
  }
}

// Builds the widgets of one job row without texts; updateJobRow fills them in, finding each by its
// object name, so a name changed here must change there too. The click, the report button and the
// delete action share one job object, and updating it keeps them all current.
QWidget* VideoHistorySheet::makeJobRow(const VideoGenerationJob& initial) {
  auto job = std::make_shared<VideoGenerationJob>(initial);
  QPointer<VideoHistorySheet> self(this);
  auto open = [self, job] {
    if (self && self->callbacks_.onOpenJob) self->callbacks_.onOpenJob(*job);
  };
  const DrevikAppTheme& theme = themeOf(this);
  auto* row = new ClickableRow(open);
  row->setObjectName(QStringLiteral("video-history-job"));
  row->job = job;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(4, 6, 4, 6);
  // Spinner and film symbol share this place: updateJobRow shows the spinner for the active job
  // and the symbol for the others.
  auto* spinner = new ProgressSpinner(20, row);
  spinner->setObjectName(QStringLiteral("video-history-job-spinner"));
  line->addWidget(spinner);
  auto* film = labels::glyphLabel(kFilmGlyph, &ColorRoles::onSurfaceVariant, 20);
  film->setObjectName(QStringLiteral("video-history-job-glyph"));
  line->addWidget(film);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(elidedLine(QString(), theme.text.bodyLarge, &ColorRoles::onSurface, QStringLiteral("video-history-job-title")));
  texts->addWidget(elidedLine(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant,
                              QStringLiteral("video-history-job-subtitle")));
  line->addLayout(texts, 1);
  auto* status = labels::styledLabel(QString(), theme.text.labelMedium, &ColorRoles::primary,
                                     QStringLiteral("video-history-job-status"));
  QFont bold = status->font();
  bold.setBold(true);
  status->setFont(bold);
  line->addWidget(status);
  auto* report = new ContentReportButton([job] { return video::videoJobReportTarget(*job); });
  report->setObjectName(QStringLiteral("video-history-job-report"));
  line->addWidget(report);
  auto* more = toolButton(kMenuGlyph, QString(), QStringLiteral("video-history-job-menu"));
  // The button is the menu's parent, so the menu goes when the row does.
  auto* menu = new QMenu(more);
  QAction* preview = menu->addAction(QString());
  preview->setObjectName(QStringLiteral("video-history-job-open"));
  QAction* remove = menu->addAction(QString());
  remove->setObjectName(QStringLiteral("video-history-job-delete"));
  connect(preview, &QAction::triggered, this, [open] { open(); });
  connect(remove, &QAction::triggered, this, [this, job] {
    // Copied at the click: the shared object could be given other data before the timer fires, and
    // then the wrong job would be deleted.
    const VideoGenerationJob chosen = *job;
    QTimer::singleShot(0, this, [this, chosen] { launch(deleteJob(chosen), QString::fromLatin1(kTag)); });
  });
  more->setMenu(menu);
  // A click opens the menu directly; the button has no action of its own.
  more->setPopupMode(QToolButton::InstantPopup);
  line->addWidget(more);
  return row;
}

void VideoHistorySheet::updateJobRow(QWidget* row, const VideoGenerationJob& job) {
  // Writes into the object the row's callbacks hold, rather than swapping the pointer, which they
  // would not notice.
  if (auto* clickable = dynamic_cast<ClickableRow*>(row); clickable && clickable->job) *clickable->job = job;
  const DrevikAppTheme& theme = themeOf(this);
  const ColorRoles& c = theme.colors;
  const AppStrings& s = strings(this);
  row->setProperty("jobId", job.id);
  const bool active = activeJobId_ && *activeJobId_ == job.id;
  setShown(row->findChild<QWidget*>(QStringLiteral("video-history-job-spinner")), active);
  setShown(row->findChild<QWidget*>(QStringLiteral("video-history-job-glyph")), !active);
  // A job without a prompt is headed by its model.
  const QString title = job.prompt.isEmpty() ? job.model : job.prompt;
  if (auto* heading = row->findChild<labels::ElidedLabel*>(QStringLiteral("video-history-job-title"))) {
    heading->setFullText(title);
    heading->setToolTip(title);
  }
  const QString subtitle = joined({job.model, job.durationSeconds ? s.secondsLabel(*job.durationSeconds) : QString(),
                                   video::formatDate(job.createdAt)});
  if (auto* line = row->findChild<labels::ElidedLabel*>(QStringLiteral("video-history-job-subtitle"))) {
    line->setFullText(subtitle);
    line->setToolTip(subtitle);
  }
  QString status;
  // A role names a theme colour rather than a fixed value, so the label can follow a later theme
  // switch.
  labels::ColorRole role = &ColorRoles::primary;
  if (job.status == QLatin1String("succeeded")) {
    status = text(this, u"Completed", u"已完成");
  } else if (job.status == QLatin1String("failed")) {
    status = text(this, u"Failed", u"失败");
    role = &ColorRoles::error;
  } else {
    // Any status other than the two above, an unknown one included, reads as running.
    status = text(this, u"Running", u"生成中");
    // A theme without a tertiary colour falls back to secondary.
    role = c.tertiary.isValid() ? &ColorRoles::tertiary : &ColorRoles::secondary;
  }
  if (auto* label = row->findChild<QLabel*>(QStringLiteral("video-history-job-status"))) {
    label->setText(status);
    labels::setTextColor(label, role);
  }
  if (auto* more = row->findChild<QToolButton*>(QStringLiteral("video-history-job-menu"))) {
    const QString label = text(this, u"More actions", u"更多操作");
    more->setToolTip(label);
    more->setAccessibleName(label);
    if (QMenu* menu = more->menu()) {
      // Actions are told apart by object name, as their texts change with the language.
      for (QAction* action : menu->actions()) {
        if (action->objectName() == QLatin1String("video-history-job-open")) action->setText(text(this, u"Preview", u"预览"));
        if (action->objectName() == QLatin1String("video-history-job-delete")) {
          action->setText(text(this, u"Delete record", u"删除记录"));
        }
      }
    }
  }
}

// Builds the source chips and the view buttons and files them under the same keys that
// artifactSource_ and artifactViewMode_ hold. updateGalleryControls looks them up by these keys,
// so a new choice needs an entry in both methods.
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
  for (const char* key : {"all", "generated", "uploaded"}) {
    const QString source = QString::fromLatin1(key);
    auto* chip = new QPushButton;
    chip->setObjectName(QStringLiteral("video-history-source-") + source);
    // A click toggles the chip by itself; the update that follows sets it from artifactSource_, so
    // clicking the chosen chip leaves it checked.
    chip->setCheckable(true);
    connect(chip, &QPushButton::clicked, this,
            [this, source] { QTimer::singleShot(0, this, [this, source] { setArtifactSource(source); }); });
    flow->addWidget(chip);
    sourceChips_.insert(source, chip);
  }
  struct Mode {
    const char* key;
    char32_t glyph;
  };
  const Mode modes[] = {{"list", kListGlyph}, {"comfortable", kCardsGlyph}, {"compact", kCompactGlyph}};
  for (const Mode& mode : modes) {
    const QString key = QString::fromLatin1(mode.key);
    auto* button = toolButton(mode.glyph, QString(), QStringLiteral("video-history-view-") + key);
    button->setCheckable(true);
    setThemedStyleSheet(button, [](const DrevikAppTheme& t) {
      return QStringLiteral("QToolButton:checked { background: %1; border-radius: 8px; }")
          .arg(t.colors.secondaryContainer.name());
    });
    connect(button, &QToolButton::clicked, this,
            [this, key] { QTimer::singleShot(0, this, [this, key] { setArtifactViewMode(key); }); });
    // Set only in the modal form; embedded, the buttons join the chips in the wrapping layout.
    if (modeRow) {
      modeRow->addWidget(button);
    } else {
      flow->addWidget(button);
    }
    viewButtons_.insert(key, button);
  }
  return box;
}

// Sets checked states from the members and not from the buttons, so the controls also follow a
// mode or source set from outside.
void VideoHistorySheet::updateGalleryControls() {
  struct Choice {
    const char* key;
    const char16_t* en;
    const char16_t* zh;
  };
  const Choice sources[] = {{"all", u"All", u"全部"}, {"generated", u"Generated", u"AI 生成"}, {"uploaded", u"Uploaded", u"已上传"}};
  for (const Choice& choice : sources) {
    const QString key = QString::fromLatin1(choice.key);
    QPushButton* chip = sourceChips_.value(key);
    if (!chip) continue;
    labels::setPlainText(chip, text(this, choice.en, choice.zh));
    chip->setChecked(artifactSource_ == key);
    const ButtonVariant variant = artifactSource_ == key ? ButtonVariant::filled : ButtonVariant::outlined;
    // Stored one higher than the variant, because a property not set yet reads as 0 and would look
    // like the variant numbered 0. The styling is applied only when the choice changes, not on
    // each update.
    if (chip->property("shownVariant").toInt() != int(variant) + 1) {
      chip->setProperty("shownVariant", int(variant) + 1);
      setButtonVariant(chip, variant);
    }
  }
  const Choice modes[] = {{"list", u"List", u"列表"}, {"comfortable", u"Cards", u"卡片"}, {"compact", u"Compact", u"紧凑"}};
  for (const Choice& mode : modes) {
    const QString key = QString::fromLatin1(mode.key);
    QToolButton* button = viewButtons_.value(key);
    if (!button) continue;
    const QString label = text(this, mode.en, mode.zh);
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setChecked(artifactViewMode_ == key);
  }
}

// Like makeJobRow, builds the widgets without texts around one shared artifact object.
// updateArtifactRow completes the row and must use the same object names.
QWidget* VideoHistorySheet::makeArtifactRow(const VideoArtifact& initial) {
  auto artifact = std::make_shared<VideoArtifact>(initial);
  QPointer<VideoHistorySheet> self(this);
  auto open = [self, artifact] {
    if (self && self->callbacks_.onOpenArtifact) self->callbacks_.onOpenArtifact(*artifact);
  };
  const DrevikAppTheme& theme = themeOf(this);
  auto* row = new ClickableRow(open);
  row->setObjectName(QStringLiteral("video-history-artifact"));
  row->artifact = artifact;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(4, 6, 4, 6);
  // A file's kind and source never change: its glyph and report button are made for it once.
  line->addWidget(labels::glyphLabel(initial.isImage() ? kImageGlyph : kFilmGlyph, &ColorRoles::onSurfaceVariant, 20));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(elidedLine(QString(), theme.text.bodyLarge, &ColorRoles::onSurface,
                              QStringLiteral("video-history-artifact-title")));
  texts->addWidget(elidedLine(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant,
                              QStringLiteral("video-history-artifact-subtitle")));
  line->addLayout(texts, 1);
  // Only generated files can be reported; an uploaded one gets no button.
  if (initial.source == QLatin1String("generated")) {
    auto* report = new ContentReportButton([artifact] { return video::videoReportTarget(artifact->result()); });
    report->setObjectName(QStringLiteral("video-history-artifact-report"));
    line->addWidget(report);
  }
  auto* preview = toolButton(kPlayGlyph, QString(), QStringLiteral("video-history-artifact-open"));
  // Opening is put off until the click is handled, as it is for a click on the row itself, since
  // it may lead to the row being rebuilt.
  connect(preview, &QToolButton::clicked, this, [this, open] { QTimer::singleShot(0, this, open); });
  line->addWidget(preview);
  auto* download = toolButton(kDownloadGlyph, QString(), QStringLiteral("video-history-artifact-download"));
  connect(download, &QToolButton::clicked, this, [self, artifact] {
    if (self && self->callbacks_.onDownloadArtifact) self->callbacks_.onDownloadArtifact(*artifact);
  });
  line->addWidget(download);
  return row;
}

void VideoHistorySheet::updateArtifactRow(QWidget* row, const VideoArtifact& artifact) {
  if (auto* clickable = dynamic_cast<ClickableRow*>(row); clickable && clickable->artifact) *clickable->artifact = artifact;
  row->setProperty("storageKey", artifact.storageKey);
  const QString title = artifactTitle(this, artifact);
  if (auto* heading = row->findChild<labels::ElidedLabel*>(QStringLiteral("video-history-artifact-title"))) {
    heading->setFullText(title);
    heading->setToolTip(title);
  }
  const QString subtitle = joined({artifact.modelLabel.value_or(QString()), video::formatDate(artifact.createdAt)});
  if (auto* line = row->findChild<labels::ElidedLabel*>(QStringLiteral("video-history-artifact-subtitle"))) {
    line->setFullText(subtitle);
    line->setToolTip(subtitle);
  }
  if (auto* preview = row->findChild<QToolButton*>(QStringLiteral("video-history-artifact-open"))) {
    // Set here instead of at creation: images show the image symbol, videos the play symbol.
    preview->setIcon(AppIcon::icon(artifact.isImage() ? kImageGlyph : kPlayGlyph));
    const QString label = text(this, u"Preview", u"预览");
    preview->setToolTip(label);
    preview->setAccessibleName(label);
  }
  if (auto* download = row->findChild<QToolButton*>(QStringLiteral("video-history-artifact-download"))) {
    const QString label = text(this, u"Download", u"下载");
    download->setToolTip(label);
    download->setAccessibleName(label);
    // Without a download address the button is hidden, not disabled, so the texts gain its width.
    setShown(download, artifact.downloadUrl.has_value());
  }
}

// Works in three passes: find or make a card for each key, drop the cards no longer wanted, then
// put the rest in their cells. Cards that stay are reused, so their pictures are not loaded again.
// With no keys, as in list mode, every card is dropped.
void VideoHistorySheet::syncArtifactCards(const QStringList& keys, const QHash<QString, VideoArtifact>& byKey) {
  const bool compact = artifactViewMode_ == QLatin1String("compact");
  const CardGrid grid = cardGrid(width(), embedded_, compact);
  // Kept for resizeEvent, which compares them with the grid the new width would give.
  artifactGrid_->setProperty("columns", grid.columns);
  artifactGrid_->setProperty("cellHeight", grid.cellHeight);
  // A card is made for its file in one view mode; another mode is another card.
  const QString mode = artifactViewMode_ + QLatin1Char('|');
  QHash<QString, QPointer<QWidget>> kept;
  for (const QString& key : keys) {
    // The guarded pointer is null for an unknown key and for a card destroyed elsewhere; both get
    // a new card.
    QPointer<QWidget> card = cards_.value(mode + key);
    if (!card) card = makeArtifactCard(byKey.value(key), compact);
    updateArtifactCard(card, byKey.value(key), compact, grid.cellHeight);
    kept.insert(mode + key, card);
  }
  // Drops cards of files no longer shown and those of the other card mode. They leave the layout
  // and are hidden at once, since deleteLater acts only later and they would hold their cells
  // until then.
  for (auto it = cards_.cbegin(); it != cards_.cend(); ++it) {
    if (!it.value() || kept.contains(it.key())) continue;
    gridLayout_->removeWidget(it.value());
    it.value()->hide();
    it.value()->deleteLater();
  }
  cards_ = kept;
  for (int i = 0; i < keys.size(); ++i) {
    QWidget* card = cards_.value(mode + keys[i]);
    int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
    // -1 for a card just made; row and column then keep their -1 and the test below places it.
    const int at = gridLayout_->indexOf(card);
    if (at >= 0) gridLayout_->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
    // Cells fill row by row: with 2 columns the fifth card, i = 4, goes to row 2, column 0. A card
    // already in its cell is not touched. While others move, two cards may share a cell for a
    // moment, which QGridLayout allows.
    if (row != i / grid.columns || column != i % grid.columns) {
      if (at >= 0) gridLayout_->removeWidget(card);
      gridLayout_->addWidget(card, i / grid.columns, i % grid.columns);
    }
    card->show();
  }
  // 4 is the most columns cardGrid gives. Going from 4 to 2, columns 2 and 3 must lose their
  // stretch, or they would go on taking half the width while empty.
  for (int i = 0; i < 4; ++i) gridLayout_->setColumnStretch(i, i < grid.columns ? 1 : 0);
}

// Builds one card for its file and mode; the compact kind has no subtitle and no download button,
// and updateArtifactCard allows for their absence. The picture is chosen here only, and updates
// leave it alone.
QWidget* VideoHistorySheet::makeArtifactCard(const VideoArtifact& initial, bool compact) {
  auto artifact = std::make_shared<VideoArtifact>(initial);
  const DrevikAppTheme& theme = themeOf(this);
  QPointer<VideoHistorySheet> self(this);
  auto open = [self, artifact] {
    if (self && self->callbacks_.onOpenArtifact) self->callbacks_.onOpenArtifact(*artifact);
  };
  auto* card = new ClickableRow(open);
  card->setObjectName(QStringLiteral("video-history-artifact-card"));
  card->artifact = artifact;
  card->setAttribute(Qt::WA_StyledBackground);
  setThemeSurface(card, ThemeSurface::card);
  // As wide as its grid cell, never wider: the grid shares the sheet's width.
  card->setMinimumWidth(0);
  // The height is fixed by updateArtifactCard to the cell height of the grid.
  card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 6);
  column->setSpacing(4);
  // The picture: the thumbnail (an image's own address without one) through the image cache,
  // else, or when it cannot be loaded, a placeholder with the kind's symbol; a play badge on
  // videos.
  const char32_t symbol = artifact->isImage() ? kImageGlyph : kFilmGlyph;
  // Captures only the symbol, by value, so the image can keep a copy and call it after this method
  // has ended.
  auto placeholder = [symbol](QWidget* parent) -> QWidget* {
    auto* box = new QLabel(parent);
    box->setObjectName(QStringLiteral("video-history-artifact-placeholder"));
    box->setAlignment(Qt::AlignCenter);
    box->setAutoFillBackground(true);
    // A pixmap has its colour drawn in, so it has to be made anew for another theme.
    onThemeChange(box, [box, symbol](const DrevikAppTheme& t) {
      QPalette palette = box->palette();
      palette.setColor(QPalette::Window, t.colors.surfaceContainerHighest);
      box->setPalette(palette);
      box->setPixmap(AppIcon::icon(symbol, labels::mutedTextColor(t.colors)).pixmap(28, 28));
    });
    return box;
  };
  auto* picture = new QWidget;
  picture->setObjectName(QStringLiteral("video-history-artifact-picture"));
  auto* pictureLayout = new QGridLayout(picture);
  pictureLayout->setContentsMargins(0, 0, 0, 0);
  // A video without a thumbnail gets no address and so the placeholder: its own address is not a
  // picture.
  const QString address = artifact->thumbnailUrl && !artifact->thumbnailUrl->isEmpty() ? *artifact->thumbnailUrl
                          : artifact->isImage()                                        ? artifact->url
                                                                                       : QString();
  if (address.isEmpty()) {
    pictureLayout->addWidget(placeholder(nullptr), 0, 0);
  } else {
    auto* image = new CachedNetworkImage;
    image->setObjectName(QStringLiteral("video-history-artifact-image"));
    image->setFit(ImageFit::cover);
    // Set before the address, so the placeholder is ready should the load fail at once.
    image->setErrorBuilder(placeholder);
    image->setUrl(address);
    pictureLayout->addWidget(image, 0, 0);
  }
  if (artifact->isVideo()) {
    auto* badge = new QLabel;
    badge->setObjectName(QStringLiteral("video-history-artifact-play"));
    badge->setFixedSize(40, 40);
    badge->setAlignment(Qt::AlignCenter);
    // The radius is half of the fixed size of 40, which makes the badge round.
    badge->setStyleSheet(QStringLiteral("QLabel { background: rgba(0, 0, 0, 140); border-radius: 20px; }"));
    badge->setPixmap(AppIcon::icon(kPlayGlyph, QColor(Qt::white)).pixmap(22, 22));
    // Shares the single cell with the picture; added later, it lies on top.
    pictureLayout->addWidget(badge, 0, 0, Qt::AlignCenter);
  }
  // The picture takes the height the caption leaves within the card's fixed height.
  column->addWidget(picture, 1);
  auto* caption = new QHBoxLayout;
  caption->setContentsMargins(8, 0, 4, 0);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  texts->addWidget(elidedLine(QString(), theme.text.labelLarge, &ColorRoles::onSurface, QStringLiteral("video-history-artifact-title")));
  if (!compact) {
    texts->addWidget(elidedLine(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant,
                                QStringLiteral("video-history-artifact-subtitle")));
  }
  caption->addLayout(texts, 1);
  if (initial.source == QLatin1String("generated")) {
    auto* report = new ContentReportButton([artifact] { return video::videoReportTarget(artifact->result()); });
    report->setObjectName(QStringLiteral("video-history-artifact-report"));
    caption->addWidget(report);
  }
  if (!compact) {
    auto* download = toolButton(kDownloadGlyph, QString(), QStringLiteral("video-history-artifact-download"));
    connect(download, &QToolButton::clicked, this, [self, artifact] {
      if (self && self->callbacks_.onDownloadArtifact) self->callbacks_.onDownloadArtifact(*artifact);
    });
    caption->addWidget(download);
  }
  column->addLayout(caption);
  return card;
}

// Brings a reused or new card up to date. Compact and comfortable cards share the method; parts a
// compact card lacks are skipped.
void VideoHistorySheet::updateArtifactCard(QWidget* card, const VideoArtifact& artifact, bool compact, int height) {
  if (auto* clickable = dynamic_cast<ClickableRow*>(card); clickable && clickable->artifact) *clickable->artifact = artifact;
  card->setProperty("storageKey", artifact.storageKey);
  // Checks both limits first, so an unchanged height does not set off another layout.
  if (card->minimumHeight() != height || card->maximumHeight() != height) card->setFixedHeight(height);
  const QString title = artifactTitle(this, artifact);
  if (auto* heading = card->findChild<labels::ElidedLabel*>(QStringLiteral("video-history-artifact-title"))) {
    heading->setFullText(title);
    heading->setToolTip(title);
  }
  if (!compact) {
    // Only "uploaded" is named as such; any other source reads as generated.
    const QString source = artifact.source == QLatin1String("uploaded") ? text(this, u"Uploaded", u"已上传")
                                                                         : text(this, u"Generated", u"AI 生成");
    if (auto* line = card->findChild<labels::ElidedLabel*>(QStringLiteral("video-history-artifact-subtitle"))) {
      line->setFullText(joined({source, video::formatDate(artifact.createdAt)}));
    }
  }
  // Null on a compact card, which has no such button.
  if (auto* download = card->findChild<QToolButton*>(QStringLiteral("video-history-artifact-download"))) {
    const QString label = text(this, u"Download", u"下载");
    download->setToolTip(label);
    download->setAccessibleName(label);
    setShown(download, artifact.downloadUrl.has_value());
  }
}

}  // namespace vorlix
