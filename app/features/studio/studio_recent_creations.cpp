/*
 * Shows a signed-in user's story projects and canvases as one list, newest first, cut into pages
 * of kPageSize. The held projects, canvases and their two cursors are the state; the visible page
 * is derived from them by merging, sorting and slicing. Changes to that state end in rebuild(),
 * which updates the desktop widgets in place or makes the compact view anew. Data comes in through
 * applyWorkspace() for a whole workspace and through nextPage() for further server pages; a
 * generation counter lets the first cancel the second. Opening, confirming a deletion and fetching
 * a fresh workspace are left to the callbacks in actions_.
 */
#include "app/features/studio/studio_recent_creations.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/async/launch.h"
#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/text/app_strings.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/history_controls.h"
#include "app/features/studio/desktop/studio_desktop_pieces.h"
#include "app/features/studio/mobile/studio_mobile_history.h"
#include "app/platform/system/clock.h"

namespace vorlix {
namespace studio_hub_detail {

namespace {

const QString kTag = QStringLiteral("[studio]");
constexpr char32_t kDeleteGlyph = 0xE18E;  // trash-2

// Both limits are in microseconds, so updatedLabel() scales its millisecond difference by 1000
// before comparing.
constexpr qint64 kMinuteUs = 60'000'000;
constexpr qint64 kHourUs = 3'600'000'000;

// Awaits a task without letting its exception out: the result is then empty and the exception goes
// into `failure`. Two tasks can share one `failure`, so one failing does not stop the caller from
// awaiting the other; the first exception stored wins.
template <typename T>
QCoro::Task<std::optional<T>> settled(QCoro::Task<T> task, std::shared_ptr<std::exception_ptr> failure) {
  std::optional<T> value;
  try {
    value = co_await std::move(task);
  } catch (...) {
    if (!*failure) *failure = std::current_exception();
  }
  co_return value;
}

// Held items keyed by id, then the fetched ones: a held item keeps its place and takes the
// fetched value, new items go to the end.
template <typename T>
void mergeById(QList<T>& held, const QList<T>& fetched) {
  for (const T& item : fetched) {
    // Matching by id keeps a creation from appearing twice when two server pages overlap: held a,
    // b merged with fetched b, c gives a, the new b, c.
    auto it = std::find_if(held.begin(), held.end(), [&](const T& h) { return h.id == item.id; });
    if (it != held.end()) {
      *it = item;
    } else {
      held.append(item);
    }
  }
}

// The label of a card's row: a card widget the whole area of which opens the item.
class CreationCard : public QFrame {
 public:
  CreationCard(std::function<void()> onOpen, QWidget* parent) : QFrame(parent), onOpen_(std::move(onOpen)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // Opens on a left release inside the card, so dragging off before letting go cancels the click.
  // The delete button handles its own left clicks, which therefore do not open the item. The
  // callback comes last, as it may change the list the card belongs to.
  void mouseReleaseEvent(QMouseEvent* event) override {
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onOpen_) onOpen_();
  }

 private:
  std::function<void()> onOpen_;
};

}  // namespace

// Exactly one of project and canvas is set in an item; keyOf(), makeCard() and updateCard() test
// project and otherwise dereference canvas unchecked.
CreationListItem CreationListItem::ofProject(const StudioProject& project) {
  return {project, std::nullopt, project.updatedAt};
}

CreationListItem CreationListItem::ofCanvas(const StudioCanvas& canvas) { return {std::nullopt, canvas, canvas.updatedAt}; }

// Merges both kinds, latest update first. The sort is stable and canvases go in first, so on equal
// times a canvas precedes a project and items of one kind keep their incoming order.
QList<CreationListItem> sortedCreations(const QList<StudioProject>& projects, const QList<StudioCanvas>& canvases) {
  QList<CreationListItem> items;
  items.reserve(projects.size() + canvases.size());
  for (const StudioCanvas& canvas : canvases) items.append(CreationListItem::ofCanvas(canvas));
  for (const StudioProject& project : projects) items.append(CreationListItem::ofProject(project));
  // A missing or invalid time counts as 0, the epoch, which puts such items after those updated
  // since 1970.
  auto key = [](const CreationListItem& item) -> qint64 {
    return item.updatedAt && item.updatedAt->isValid() ? item.updatedAt->toMSecsSinceEpoch() : 0;
  };
  std::stable_sort(items.begin(), items.end(),
                   [&](const CreationListItem& a, const CreationListItem& b) { return key(a) > key(b); });
  return items;
}

// An unknown or empty stage key falls through to the script label.
QString projectStageLabel(const AppStrings& s, const QString& stageKey) {
  if (stageKey == QLatin1String("assets")) return pickText(s, u"Assets", u"角色与资产");
  if (stageKey == QLatin1String("storyboard")) return pickText(s, u"Storyboard", u"分镜制作");
  if (stageKey == QLatin1String("film")) return pickText(s, u"Film", u"成片");
  return pickText(s, u"Script", u"剧本创作");
}

// Picks the wording by age. 59 seconds gives "just now"; 5 minutes is 0 whole hours and is raised
// to 1; 90 minutes gives 1; 23 hours 59 minutes gives 23; from 24 hours on the local date is
// shown.
QString updatedLabel(const AppStrings& s, const std::optional<QDateTime>& time, const QDateTime& now,
                     const QLocale& locale) {
  if (!time || !time->isValid()) return pickText(s, u"Recently updated", u"最近更新");
  const qint64 difference = (now.toMSecsSinceEpoch() - time->toMSecsSinceEpoch()) * 1000;
  if (difference >= 0 && difference < kMinuteUs) return pickText(s, u"Updated just now", u"刚刚更新");
  const qint64 hours = difference / kHourUs;
  // A time ahead of `now`, as when two clocks disagree, also shows its date. The sign needs its
  // own test because 30 minutes ahead divides to 0 hours and would otherwise read as one hour ago.
  if (difference < 0 || hours >= 24) return locale.toString(time->toLocalTime().date(), QLocale::ShortFormat);
  return s.studioHoursAgo(std::clamp<qint64>(hours, 1, 23));
}

// Only a request failure's own message reaches the user. Another exception, or a null pointer,
// which skips the rethrow, ends in the general text.
QString historyError(const AppStrings& s, const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const ApiRequestException& e) {
    return e.message();
  } catch (...) {
  }
  return pickText(s, u"Studio could not be loaded. Please try again.", u"工作室加载失败，请重试。");
}

QString canvasTemplateTitle(const AppStrings& s, StudioCanvasTemplate kind) {
  switch (kind) {
    case StudioCanvasTemplate::videoRecreation: return pickText(s, u"Video recreation", u"视频复刻");
    case StudioCanvasTemplate::storyProject: return pickText(s, u"Story project", u"故事项目");
    // `blank` leaves the switch for the shared return below, which also covers a value outside the
    // enumerators. The two functions after this one work the same way.
    case StudioCanvasTemplate::blank: break;
  }
  return pickText(s, u"Blank canvas", u"空白画布");
}

QString canvasTemplateDescription(const AppStrings& s, StudioCanvasTemplate kind) {
  switch (kind) {
    case StudioCanvasTemplate::videoRecreation:
      return pickText(s, u"Begin with a reference video and analyze its structure and visuals.",
                      u"从参考视频开始分析结构与视觉表达。");
    case StudioCanvasTemplate::storyProject:
      return pickText(s, u"Start with story material and an image-generation node.",
                      u"从故事素材和图像生成节点开始搭建创意。");
    case StudioCanvasTemplate::blank: break;
  }
  return pickText(s, u"Start with an open space and organize freely.", u"从空白空间自由组织内容。");
}

QString canvasTemplateDefaultName(const AppStrings& s, StudioCanvasTemplate kind) {
  switch (kind) {
    case StudioCanvasTemplate::videoRecreation: return pickText(s, u"Video recreation canvas", u"视频复刻画布");
    case StudioCanvasTemplate::storyProject: return pickText(s, u"Story project canvas", u"故事项目画布");
    case StudioCanvasTemplate::blank: break;
  }
  return pickText(s, u"Untitled canvas", u"未命名画布");
}

// ---- the list ----

StudioRecentCreations::StudioRecentCreations(bool desktop, StudioService& service, StudioWorkspace workspace,
                                             RecentCreationsActions actions, const Clock* clock, QWidget* parent)
    : QWidget(parent),
      desktop_(desktop),
      service_(service),
      actions_(std::move(actions)),
      clock_(clock ? clock : &SystemClock::instance()) {
  // The compact list needs another name here, because rebuild() gives "studio-recent-creations" to
  // the history widget inside it.
  setObjectName(desktop ? QStringLiteral("studio-recent-creations") : QStringLiteral("studio-history-sheet"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The state has to be filled before rebuild(), which reads the lists and cursors to make the
  // first view.
  applyWorkspace(workspace);
  rebuild();
}

StudioRecentCreations::~StudioRecentCreations() = default;

// Replaces the desktop list's data and returns to the first page. The compact list ignores the
// call and takes a new workspace only through its own refresh().
void StudioRecentCreations::setWorkspace(StudioWorkspace workspace) {
  if (!desktop_) return;
  applyWorkspace(workspace);
  pageIndex_ = 0;
  error_.reset();
  rebuild();
}

void StudioRecentCreations::applyWorkspace(const StudioWorkspace& workspace) {
  // Raising the generation makes a nextPage() still waiting for the server discard its result,
  // which belongs to the lists replaced here. That call then returns without clearing loading_, so
  // it is cleared here; otherwise paging would stay blocked.
  ++generation_;
  loading_ = false;
  projects_ = workspace.projects;
  canvases_ = workspace.canvases;
  projectCursor_ = workspace.projectCursor;
  canvasCursor_ = workspace.canvasCursor;
}

QList<CreationListItem> StudioRecentCreations::items() const { return sortedCreations(projects_, canvases_); }

// Sorts the held items again on each call, so the page follows merges and deletions. The last page
// may be short, and a start past the end gives an empty list.
QList<CreationListItem> StudioRecentCreations::visibleItems() const {
  return items().mid(pageIndex_ * kPageSize, kPageSize);
}

// True when held items follow this page or either kind has a cursor left. With a page size of 10
// and 25 held items, page index 1 ends at 20 and has more; index 2 ends at 25, so the cursors
// decide.
bool StudioRecentCreations::hasMorePages() const {
  const qsizetype visible = visibleItems().size();
  return pageIndex_ * kPageSize + visible < items().size() || projectCursor_ || canvasCursor_;
}

void StudioRecentCreations::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (desktop_ || refreshedOnce_) return;
  // Set before the timer fires, so hiding and showing the list again in between does not queue a
  // second refresh.
  refreshedOnce_ = true;
  // Once after the first frame, as the compact panel asks its hub for a fresh list.
  QPointer<StudioRecentCreations> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) launch(self->refresh(), kTag);
  });
}

void StudioRecentCreations::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The texts are fixed when a card is filled, so a language switch has to fill the cards again.
  if (event->type() == QEvent::LanguageChange) rebuild();
}

// Turns to the next page, first fetching from the server while either kind holds too few items.
// Calls made during a fetch return at once, which keeps two fetches from using the same cursors.
QCoro::Task<void> StudioRecentCreations::nextPage() {
  if (loading_) co_return;
  const int nextStart = (pageIndex_ + 1) * kPageSize;
  // Each kind is filled up to the end of the next page on its own, since that page could consist
  // of one kind alone. With a page size of 10, going from page index 0 to 1 gives nextStart 10 and
  // target 20: up to 20 projects and 20 canvases are wanted. A kind without a cursor has no more
  // to fetch and is not waited for.
  const int target = nextStart + kPageSize;
  auto projectsNeeded = [this, target] { return projectCursor_.has_value() && projects_.size() < target; };
  auto canvasesNeeded = [this, target] { return canvasCursor_.has_value() && canvases_.size() < target; };
  // Nothing needs fetching, so the page turns without a request, but only if an item exists on it.
  if (!projectsNeeded() && !canvasesNeeded()) {
    if (nextStart < items().size()) {
      ++pageIndex_;
      rebuild();
    }
    co_return;
  }
  // The widget can be destroyed and the lists replaced during the awaits below; `self` detects the
  // first and the saved generation the second.
  QPointer<StudioRecentCreations> self(this);
  const int generation = generation_;
  loading_ = true;
  error_.reset();
  // Rebuilding now hands the loading state to the pagination bar and removes an earlier error
  // before the wait begins.
  rebuild();
  std::exception_ptr failure;
  while (projectsNeeded() || canvasesNeeded()) {
    // These copies are compared with the returned cursors below, to notice a server that makes no
    // progress.
    const std::optional<QString> projectCursor = projectCursor_;
    const std::optional<QString> canvasCursor = canvasCursor_;
    const bool fetchProjects = projectsNeeded();
    const bool fetchCanvases = canvasesNeeded();
    auto failed = std::make_shared<std::exception_ptr>();
    std::optional<QCoro::Task<std::optional<StudioProjectPage>>> projectTask;
    std::optional<QCoro::Task<std::optional<StudioCanvasPage>>> canvasTask;
    // A QCoro task starts running when it is called, so both requests are under way before the
    // first co_await and the round takes about as long as the slower one.
    if (fetchProjects) projectTask.emplace(settled(service_.loadProjectPage(projectCursor), failed));
    if (fetchCanvases) canvasTask.emplace(settled(service_.loadCanvasPage(canvasCursor), failed));
    std::optional<StudioProjectPage> projectPage;
    std::optional<StudioCanvasPage> canvasPage;
    if (projectTask) projectPage = co_await std::move(*projectTask);
    if (canvasTask) canvasPage = co_await std::move(*canvasTask);
    // `self` must be tested first, as generation_ is a member. loading_ is left alone on purpose:
    // applyWorkspace() has already cleared it, and a newer nextPage() may have set it again.
    if (!self || generation_ != generation) co_return;
    // A failure in either kind drops the whole round before merging, and both cursors stay put, so
    // the next attempt asks for the same pages. Items merged in earlier rounds are kept.
    if (*failed) {
      failure = *failed;
      break;
    }
    if (projectPage) mergeById(projects_, projectPage->projects);
    if (canvasPage) mergeById(canvases_, canvasPage->canvases);
    // A server that hands out the cursor just used again ends that kind.
    if (fetchProjects) {
      // The page has a value here, because settled() returns an empty one only together with a
      // failure. Ending on a repeated cursor keeps the loop from requesting the same page forever.
      projectCursor_ = projectPage->nextCursor == projectCursor ? std::nullopt : projectPage->nextCursor;
    }
    if (fetchCanvases) {
      canvasCursor_ = canvasPage->nextCursor == canvasCursor ? std::nullopt : canvasPage->nextCursor;
    }
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const ApiRequestException&) {
    } catch (const FormatException&) {
    } catch (...) {
      // Unexpected errors go on to the caller, but the loading state is released first so the list
      // remains usable.
      loading_ = false;
      rebuild();
      throw;
    }
    // A request or format failure is shown inline and the current page stays.
    error_ = historyError(strings(this), failure);
  } else if (nextStart < items().size()) {
    ++pageIndex_;
  }
  loading_ = false;
  rebuild();
}

// Asks the hub for a fresh workspace and returns to the first page with it. The old items stay
// visible while waiting and after a failure. Only request and format errors become inline text;
// others propagate to the caller.
QCoro::Task<void> StudioRecentCreations::refresh() {
  QPointer<StudioRecentCreations> self(this);
  error_.reset();
  rebuild();
  std::optional<StudioWorkspace> workspace;
  std::exception_ptr failure;
  try {
    workspace = co_await actions_.refresh();
  } catch (const ApiRequestException&) {
    failure = std::current_exception();
  } catch (const FormatException&) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    error_ = historyError(strings(this), failure);
    rebuild();
    co_return;
  }
  // Without a workspace there is nothing to apply, so the held items and the current page remain.
  if (!workspace) {
    rebuild();
    co_return;
  }
  // This also cancels a nextPage() in progress, through the raised generation.
  applyWorkspace(*workspace);
  pageIndex_ = 0;
  rebuild();
}

// The project is taken by value because the coroutine outlives the click that started it and the
// list may change while the confirmation is open. Removal goes by id for the same reason: the held
// entry may have been replaced meanwhile.
QCoro::Task<void> StudioRecentCreations::deleteProject(StudioProject project) {
  QPointer<StudioRecentCreations> self(this);
  const bool deleted = co_await actions_.confirmProjectDeletion(project);
  if (!self || !deleted) co_return;
  projects_.removeIf([&](const StudioProject& p) { return p.id == project.id; });
  fitPage();
  rebuild();
}

QCoro::Task<void> StudioRecentCreations::deleteCanvas(StudioCanvas canvas) {
  QPointer<StudioRecentCreations> self(this);
  const bool deleted = co_await actions_.confirmCanvasDeletion(canvas);
  if (!self || !deleted) co_return;
  canvases_.removeIf([&](const StudioCanvas& c) { return c.id == canvas.id; });
  // Has to follow the removal and precede rebuild(), or deleting the last item of the last page
  // would leave an empty page showing.
  fitPage();
  rebuild();
}

// Steps back until the page has an item, or to page 0 for an empty list. With a page size of 10,
// page index 2 and 20 items left, 2 * 10 >= 20 moves it to index 1, where 10 < 20 stops.
void StudioRecentCreations::fitPage() {
  const qsizetype count = items().size();
  while (pageIndex_ > 0 && pageIndex_ * kPageSize >= count) --pageIndex_;
}

// Builds the frame, icon, labels and optional delete button. An empty onDelete leaves the button
// out, and it cannot be added later, which is why updateDesktop() replaces a card whose canDelete
// changed.
QWidget* StudioRecentCreations::card(const QString& key, char32_t glyph, const QString& title,
                                     const QString& subtitle, std::function<void()> onOpen, const QString& deleteKey,
                                     const QString& deleteTip, std::function<void()> onDelete, QWidget* parent) {
  const DrevikAppTheme& theme = themeOf(this);
  auto* card = new CreationCard(std::move(onOpen), parent);
  card->setObjectName(key);
  card->setFrameShape(QFrame::StyledPanel);
  setThemeSurface(card, ThemeSurface::card);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(14, 12, 8, 12);
  row->setSpacing(12);
  // The icon on a rounded primary-container square.
  auto* icon = new QLabel(card);
  icon->setObjectName(QStringLiteral("studio-creation-icon"));
  icon->setFixedSize(40, 40);
  icon->setAlignment(Qt::AlignCenter);
  // Pixmap and background are computed from theme colours, so they have to be made again when the
  // theme changes.
  onThemeChange(icon, [icon, glyph](const DrevikAppTheme& t) {
    icon->setPixmap(AppIcon::icon(glyph, t.colors.onPrimaryContainer).pixmap(22, 22));
    icon->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px;")
                            .arg(t.colors.primaryContainer.name(QColor::HexArgb)));
  });
  row->addWidget(icon);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* titleLabel = new QLabel(card);
  titleLabel->setObjectName(QStringLiteral("studio-creation-title"));
  // Plain text keeps a title containing markup from being rendered as rich text.
  titleLabel->setTextFormat(Qt::PlainText);
  titleLabel->setFont(theme.text.titleMedium.font(titleLabel->font()));
  // updateCard() compares against this property instead of the label's text to decide whether the
  // title changed.
  titleLabel->setProperty("fullText", title);
  titleLabel->setText(title);
  titleLabel->setMinimumWidth(0);
  // With the Ignored policy a long title does not widen the card; the label takes the width the
  // row gives it.
  titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  column->addWidget(titleLabel);
  auto* subtitleLabel = new QLabel(subtitle, card);
  subtitleLabel->setObjectName(QStringLiteral("studio-creation-subtitle"));
  subtitleLabel->setTextFormat(Qt::PlainText);
  subtitleLabel->setFont(theme.text.bodySmall.font(subtitleLabel->font()));
  subtitleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  column->addWidget(subtitleLabel);
  row->addLayout(column, 1);
  if (onDelete) {
    auto* remove = new QToolButton(card);
    remove->setObjectName(deleteKey);
    setButtonVariant(remove, ButtonVariant::icon);
    remove->setIcon(AppIcon::icon(kDeleteGlyph));
    remove->setToolTip(deleteTip);
    connect(remove, &QToolButton::clicked, card, [onDelete = std::move(onDelete)] { onDelete(); });
    row->addWidget(remove);
  }
  return card;
}

// The prefix keeps a project and a canvas with the same id apart. These keys double as object
// names and have the same form as those in StudioPageKeys, so both must change together.
QString StudioRecentCreations::keyOf(const CreationListItem& item) {
  return item.project ? QStringLiteral("studio-project-") + item.project->id : QStringLiteral("studio-canvas-") + item.canvas->id;
}

// Searches all held items, not just the visible page; empty once the creation has been removed.
std::optional<CreationListItem> StudioRecentCreations::itemFor(const QString& key) const {
  for (const CreationListItem& item : items()) {
    if (keyOf(item) == key) return item;
  }
  return std::nullopt;
}

// The card's actions look the creation up when pressed, so a kept card acts on what it shows now.
QWidget* StudioRecentCreations::makeCard(const CreationListItem& item, QWidget* parent) {
  const QString key = keyOf(item);
  QPointer<StudioRecentCreations> self(this);
  std::function<void()> onDelete;
  const bool canDelete = item.project ? item.project->canDelete : item.canvas->canDelete;
  if (canDelete) {
    onDelete = [self, key] {
      if (!self) return;
      const std::optional<CreationListItem> current = self->itemFor(key);
      if (!current) return;
      if (current->project) launch(self->deleteProject(*current->project), kTag);
      else launch(self->deleteCanvas(*current->canvas), kTag);
    };
  }
  const QString deleteKey = item.project ? QStringLiteral("studio-delete-project-") + item.project->id
                                         : QStringLiteral("studio-delete-canvas-") + item.canvas->id;
  QWidget* made = card(key, item.project ? kStudioStoryGlyph : kStudioCanvasGlyph, QString(), QString(),
                       [self, key] {
                         if (!self) return;
                         const std::optional<CreationListItem> current = self->itemFor(key);
                         if (!current) return;
                         if (current->project && self->actions_.openProject) self->actions_.openProject(*current->project);
                         if (current->canvas && self->actions_.openCanvas) self->actions_.openCanvas(*current->canvas);
                       },
                       deleteKey, QString(), std::move(onDelete), parent);
  // Recorded so that updateDesktop() can tell whether a kept card still has the right buttons.
  made->setProperty("studioDeletable", canDelete);
  return made;
}

// Fills in the texts of a new or kept card. The labels are found by the object names set in card()
// and used without a null check, so renaming one there means renaming it here.
void StudioRecentCreations::updateCard(QWidget* card, const CreationListItem& item) {
  const AppStrings& s = strings(this);
  // Dates follow the app's language, not the system locale.
  const QLocale locale(s.isChinese() ? QLocale::Chinese : QLocale::English);
  QString title;
  QString subtitle;
  QString deleteTip;
  if (item.project) {
    title = item.project->title;
    subtitle = projectStageLabel(s, item.project->lastStageKey) + QStringLiteral(" · ") +
               updatedLabel(s, item.project->updatedAt, clock_->now(), locale);
    deleteTip = pickText(s, u"Delete story project", u"删除故事项目");
  } else {
    title = item.canvas->title;
    subtitle = canvasTemplateTitle(s, item.canvas->templateKind) + QStringLiteral(" · ") +
               updatedLabel(s, item.canvas->updatedAt, clock_->now(), locale);
    deleteTip = pickText(s, u"Delete creative canvas", u"删除创作画布");
  }
  auto* titleLabel = card->findChild<QLabel*>(QStringLiteral("studio-creation-title"));
  if (titleLabel->property("fullText").toString() != title) {
    titleLabel->setProperty("fullText", title);
    titleLabel->setText(title);
  }
  auto* subtitleLabel = card->findChild<QLabel*>(QStringLiteral("studio-creation-subtitle"));
  if (subtitleLabel->text() != subtitle) subtitleLabel->setText(subtitle);
  card->setAccessibleName(title);
  for (auto* remove : card->findChildren<QToolButton*>()) {
    remove->setToolTip(deleteTip);
    remove->setAccessibleName(deleteTip);
  }
}

// Brings the desktop view up to date while keeping its frame and the cards of creations still
// visible, so a reload does not recreate them. The frame itself is made on the first call.
void StudioRecentCreations::updateDesktop() {
  const AppStrings& s = strings(this);
  QPointer<StudioRecentCreations> self(this);
  if (!recent_) {
    QWidget* empty = studioEmptyState(s, actions_.create, this);
    recent_ = new StudioDesktopRecent(s, {}, actions_.create, empty, nullptr, nullptr, this);
    layout()->addWidget(recent_);
    view_ = recent_;
  }
  QList<QWidget*> shown;
  QHash<QString, QPointer<QWidget>> kept;
  for (const CreationListItem& item : visibleItems()) {
    const QString key = keyOf(item);
    // A creation that was not on the previous page has no entry in cards_, so value() gives null
    // and a card is made.
    QWidget* card = cards_.value(key);
    const bool canDelete = item.project ? item.project->canDelete : item.canvas->canDelete;
    if (card && card->property("studioDeletable").toBool() != canDelete) card = nullptr;  // made again below
    if (!card) card = makeCard(item, recent_);
    updateCard(card, item);
    kept.insert(key, card);
    shown.append(card);
  }
  // The new set is handed over before the dropped cards are deleted, while `shown` tells the two
  // apart.
  recent_->setCards(shown);
  for (auto it = cards_.begin(); it != cards_.end(); ++it) {
    QWidget* old = it.value();
    if (old && !shown.contains(old)) {
      // deleteLater() acts only once control returns to the event loop, so the card is hidden now.
      // Deferring also matters because this can run from a click on that very card.
      old->hide();
      old->deleteLater();
    }
  }
  cards_ = kept;

  const QString errorText = error_.value_or(QString());
  // The error view is remade only when its text changes or an error has no view yet; unrelated
  // rebuilds leave it in place.
  if (errorText != errorShown_ || (error_ && !errorView_)) {
    errorShown_ = errorText;
    errorView_ = error_ ? inlineError(s, *error_, [self] {
      if (self) launch(self->refresh(), kTag);
    }, recent_) : nullptr;
    recent_->setInlineError(errorView_);
  }

  const bool more = hasMorePages();
  // On page 0 with nothing further there is nowhere to go, so no bar is shown.
  if (pageIndex_ > 0 || more) {
    // An existing bar is kept and only given its new state below. Its callbacks read the members
    // through `self` when pressed, so they remain right after the page changes.
    if (!bar_) {
      bar_ = new HistoryPaginationBar(
          pageIndex_ + 1, pageIndex_ > 0, more, loading_,
          [self] {
            if (!self || self->loading_ || self->pageIndex_ == 0) return;
            --self->pageIndex_;
            self->rebuild();
          },
          [self] {
            if (self) launch(self->nextPage(), kTag);
          },
          QStringLiteral("studio-history-previous"), QStringLiteral("studio-history-next"), recent_);
      bar_->setObjectName(QStringLiteral("studio-history-bar"));
      recent_->setPaginationBar(bar_);
    }
    bar_->setState(pageIndex_ + 1, pageIndex_ > 0, more, loading_);
  } else if (bar_) {
    recent_->setPaginationBar(nullptr);
    bar_ = nullptr;
  }
}

// Entry point for showing a state change. The compact branch below throws the old view away and
// builds the cards, error, bar and history widget under a new holder, so one parent owns the lot.
void StudioRecentCreations::rebuild() {
  if (desktop_) {
    updateDesktop();
    return;
  }
  if (view_) {
    // The call may come from a button inside the old view, such as the previous-page callback
    // below, so that view is hidden now and deleted later.
    view_->hide();
    view_->deleteLater();
  }
  const AppStrings& s = strings(this);
  auto* holder = new QWidget(this);
  QList<QWidget*> cards;
  for (const CreationListItem& item : visibleItems()) {
    QWidget* card = makeCard(item, holder);
    updateCard(card, item);
    cards.append(card);
  }
  QPointer<StudioRecentCreations> self(this);
  QWidget* empty = studioEmptyState(s, actions_.create, holder);
  QWidget* error = nullptr;
  if (error_) {
    error = inlineError(s, *error_, [self] {
      if (self) launch(self->refresh(), kTag);
    }, holder);
  }
  QWidget* bar = nullptr;
  const bool more = hasMorePages();
  if (pageIndex_ > 0 || more) {
    bar = new HistoryPaginationBar(
        pageIndex_ + 1, pageIndex_ > 0, more, loading_,
        [self] {
          // Going back needs no request, since earlier pages are still held. It is refused during
          // a fetch because nextPage() computed its target from the current page index.
          if (!self || self->loading_ || self->pageIndex_ == 0) return;
          --self->pageIndex_;
          self->rebuild();
        },
        [self] {
          if (self) launch(self->nextPage(), kTag);
        },
        QStringLiteral("studio-history-previous"), QStringLiteral("studio-history-next"), holder);
    bar->setObjectName(QStringLiteral("studio-history-bar"));
  }
  QWidget* view = nullptr;
  if (desktop_) {
    view = new StudioDesktopRecent(s, cards, actions_.create, empty, error, bar, holder);
  } else {
    // The expanded state is passed in and written back through the callback because this widget is
    // replaced on each rebuild; without compactExpanded_ the panel would lose it with every
    // change.
    view = new StudioMobileHistory(
        QStringLiteral("studio-recent-creations"), QStringLiteral("studio-history-toggle"),
        [self]() -> QCoro::Task<void> {
          // The callback has to return a task even when the list is gone, so it gives one that
          // finishes at once.
          if (!self) return []() -> QCoro::Task<void> { co_return; }();
          return self->refresh();
        },
        cards, empty, error, bar, compactExpanded_,
        [self](bool expanded) {
          if (self) self->compactExpanded_ = expanded;
        },
        holder);
  }
  auto* holderLayout = new QVBoxLayout(holder);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  holderLayout->addWidget(view);
  // The holder is remembered, not the inner view, so the next rebuild removes everything parented
  // to it.
  view_ = holder;
  layout()->addWidget(holder);
  holder->show();
}

}  // namespace studio_hub_detail
}  // namespace vorlix
