/*
 * Runs the storage screen: it loads artifacts, usage, collections and uploads for the signed-in
 * organisation, shows them, and carries out what the user picks from menus, filters and the bulk
 * bar. The controls follow one path: a handler changes state_, sync() copies state_ into the
 * widgets, and startLoad() fetches when the query changed. Loads and actions are coroutines, so
 * after a wait they check that the page still exists and, for loads, that the answer still fits
 * the generation, user or organisation it was asked for. A language change rebuilds the body,
 * while state_, the model and the thumbnails stay.
 */
#include "app/features/storage/storage_page.h"

#include <QButtonGroup>
#include <QEvent>
#include <QShowEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QApplication>
#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

#include "app/core/widgets/styled_labels.h"
#include "app/core/async/launch.h"
#include "app/core/async/shared_future.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/net/api_request_exception.h"
#include "app/core/reports/content_report_button.h"
#include "app/core/reports/content_report_scope.h"
#include "app/core/reports/reported_content_controller.h"
#include "app/core/text/app_strings.h"
#include "app/core/text/white_space.h"
#include "app/core/theme/app_icon.h"
#include "app/core/theme/app_toast.h"
#include "app/core/theme/drevik_app_theme.h"
#include "app/core/theme/tech_chrome.h"
#include "app/core/theme/theme_controller.h"
#include "app/core/widgets/flow_layout.h"
#include "app/core/widgets/history_controls.h"
#include "app/core/widgets/modal_select_field.h"
#include "app/features/storage/storage_page_sheets.h"
#include "app/features/storage/storage_sharing_sheet.h"
#include "app/platform/clipboard.h"
#include "app/features/storage/storage_page_views.h"
#include "app/features/storage/storage_service.h"
#include "app/platform/app_dialog.h"
#include "app/platform/app_modal.h"
#include "app/platform/desktop/desktop_modal.h"
#include "app/platform/file_dialogs.h"
#include "app/platform/url_launcher.h"
#include "app/platform/desktop/desktop_section_layout.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"
#include "app/platform/refresh_shortcut.h"

namespace vorlix {

using namespace storage_page;

namespace {

constexpr auto kTag = "[storage]";

// The widget decides the language, so dialogs pass their own box here and the page passes itself.
QString text(const QWidget* w, const char16_t* english, const char16_t* chinese) {
  return pickText(w, QStringView(english), QStringView(chinese));
}

QLabel* styled(const QString& value, const TextStyle& style, const QColor& color, const QString& name = {}) {
  QLabel* label = labels::styledLabel(value, style, color, name);
  return label;
}
// In a role of the theme: the colour follows a live switch and the theme of the window the
// label is placed in (the page is made before it has one).
QLabel* styled(const QString& value, const TextStyle& style, labels::ColorRole role, const QString& name = {}) {
  return labels::styledLabel(value, style, role, name);
}

QLabel* icon(char32_t glyphCode, labels::ColorRole role, int size) { return labels::glyphLabel(glyphCode, role, size); }

QFrame* card(const QString& name) {
  auto* frame = new QFrame;
  frame->setObjectName(name);
  frame->setAttribute(Qt::WA_StyledBackground);
  setThemeSurface(frame, ThemeSurface::card);
  return frame;
}

// The fill is a pointer to a member of the theme's colours, so the colour is looked up again for
// each theme instead of being fixed when the frame is made.
QFrame* tinted(const QString& name, labels::ColorRole fill, qreal opacity = 1.0) {
  auto* frame = new QFrame;
  frame->setObjectName(name);
  frame->setAttribute(Qt::WA_StyledBackground);
  setThemedStyleSheet(frame, [name, fill, opacity](const DrevikAppTheme& theme) {
    QColor colour = theme.colors.*fill;
    // Opacity scales the alpha the colour already has: 0.35 on an opaque colour gives 0.35, on a
    // half-transparent one 0.175. The HexArgb form below keeps that alpha, and the #name selector
    // keeps the style from spreading to frames inside this one.
    colour.setAlphaF(colour.alphaF() * opacity);
    return QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; }").arg(name, colour.name(QColor::HexArgb));
  });
  return frame;
}

QToolButton* iconButton(char32_t glyphCode, const QString& tooltip, const QString& name) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  button->setIcon(AppIcon::icon(glyphCode));
  button->setIconSize(QSize(20, 20));
  button->setToolTip(tooltip);
  // The button shows just a glyph, so its tooltip doubles as the name a screen reader speaks. A
  // caller that passes an empty tooltip has to set both later, as syncFilters() does for the sort
  // direction.
  button->setAccessibleName(tooltip);
  button->setAutoRaise(true);
  return button;
}

// A dialog's box whose texts are set again in place when the language changes while it is open
// (typed text and focus stay).
class LiveBox : public QWidget {
 public:
  explicit LiveBox(QWidget* parent) : QWidget(parent) {}
  LiveTexts texts{this};
};

// A label or button whose text is read, now and on each switch, in the box's language.
void followWith(LiveTexts& texts, QLabel* label, std::function<QString(const QWidget*)> read) {
  texts.add(label, [read](QWidget* w, const QWidget* c) { static_cast<QLabel*>(w)->setText(read(c)); });
}
void followWith(LiveTexts& texts, QAbstractButton* button, std::function<QString(const QWidget*)> read) {
  texts.add(button, [read](QWidget* w, const QWidget* c) { labels::setPlainText(static_cast<QAbstractButton*>(w), read(c)); });
}

// Deleting one artifact and deleting a selection ask with these same two texts. They are functions
// rather than strings so that the dialog can read them in its own language.
QString deleteTitle(const QWidget* c) { return text(c, u"Delete", u"删除"); }
QString deleteMessage(const QWidget* c) {
  return text(c, u"This artifact will move to Trash and can be restored later.", u"该产物将移入回收站，之后仍可恢复。");
}

// Holds a sheet and asks the modal for its share of the window without insisting on it: where
// the panel has less room the sheet gets less and scrolls its body, keeping its header and
// buttons in reach.
class SheetRoom : public QWidget {
 public:
  SheetRoom(QWidget* sheet, int preferredHeight, QWidget* parent) : QWidget(parent), preferredHeight_(preferredHeight) {
    setObjectName(QStringLiteral("storage-sheet-room"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // By default a layout gives its widget the minimum size of its content. That would force the
    // sheet's full minimum on the panel, so the constraint is switched off here and
    // minimumSizeHint() reports zero as well.
    column->setSizeConstraint(QLayout::SetNoConstraint);
    sheet->setParent(this);
    column->addWidget(sheet);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }

  // The width comes from the sheet, while the height is the share of the window the page worked
  // out in sheetHeight().
  QSize sizeHint() const override { return QSize(QWidget::sizeHint().width(), preferredHeight_); }
  QSize minimumSizeHint() const override { return QSize(0, 0); }

 private:
  int preferredHeight_;
};

void popWith(QWidget* from, const QVariant& value) {
  // Closes just the route that is on top. A second click, or Enter followed by a click, arrives
  // when the dialog is no longer current and then does nothing, instead of closing what lies
  // beneath it.
  if (Route* route = Navigator::routeOf(from); route && route->isCurrent()) route->navigator()->pop(value);
}

}  // namespace

// ---- lifecycle -----------------------------------------------------------------------------

StoragePage::StoragePage(AuthSessionController& authSession, StorageService& storageService,
                         std::function<void()> onOpenLogin, StoragePageOptions options, QWidget* parent)
    : QWidget(parent),
      authSession_(authSession),
      service_(storageService),
      onOpenLogin_(std::move(onOpenLogin)),
      options_(options) {
  setObjectName(QStringLiteral("storage-page"));
  // Remembers which organisation the data belongs to. handleAuthChanged() compares with it, so an
  // auth signal for this same organisation does not throw the data away and load it again.
  state_.scopeOrgId = authSession_.currentOrgId();
  searchDebounce_ = new QTimer(this);
  searchDebounce_->setSingleShot(true);
  searchDebounce_->setInterval(options_.searchDebounce);
  // Runs once typing has paused. The page position belongs to the previous search, so it goes back
  // to the first page before the load.
  connect(searchDebounce_, &QTimer::timeout, this, [this] {
    if (disposed_) return;
    state_.resetPagination();
    sync();
    startLoad();
  });
  uploadStatusTimer_ = new QTimer(this);
  // One shot at a time: the timer does not repeat by itself, so status requests cannot pile up
  // behind a slow answer.
  uploadStatusTimer_->setSingleShot(true);
  uploadStatusTimer_->setInterval(options_.uploadStatusRefresh);
  connect(uploadStatusTimer_, &QTimer::timeout, this, [this] {
    if (!disposed_) launch(loadUploadStatuses(), QString::fromLatin1(kTag));
  });
  // Thumbnails and model belong to the page and not to the body, so they outlive the rebuilds in
  // buildBody() and the new views are attached to the same ones.
  thumbnails_ = new StorageThumbnails(options_.imageCache, this);
  model_ = new StorageArtifactModel(this);
  buildChrome();
  // The desktop's pull-to-refresh.
  refresh_ = new RefreshShortcut(this, [this] { return reloadAll(); });
  // The connection is kept so that the destructor can cut it before the page is taken apart.
  authConnection_ = connect(&authSession_, &AuthSessionController::changed, this, &StoragePage::handleAuthChanged);
  buildBody();
  sync();
  // The page starts once it is placed, where its string table and report scope are found.
  QTimer::singleShot(0, this, [this] {
    if (disposed_) return;
    placed();
    if (authSession_.isSignedIn()) launch(reloadAll(), QString::fromLatin1(kTag));
  });
}

void StoragePage::placed() {
  // The string table is found through the page's parents, so it may be another one once the page
  // is placed. Comparing addresses avoids a rebuild when the body already uses the right table.
  if (builtStrings_ != &strings(this)) {
    buildBody();
    sync();
  }
  if (ContentReportScope* scope = ContentReportScope::nearest(this)) {
    // Hiding or showing reported content changes what is visible but not what was loaded, so a
    // sync of the content is enough. placed() runs on each show, and UniqueConnection keeps the
    // slot from being connected again each time.
    connect(scope, &ContentReportScope::changed, this, &StoragePage::syncContent, Qt::UniqueConnection);
  }
}

void StoragePage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The page may be shown under another parent than before, so the table and the scope are looked
  // up again.
  placed();
}

StoragePage::~StoragePage() {
  // Set before anything else, so that a callback arriving during the teardown sees the flag and
  // leaves the page alone.
  disposed_ = true;
  searchDebounce_->stop();
  disconnect(authConnection_);
}

void StoragePage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    // The body's texts are fixed when its widgets are made, so a new language means new widgets.
    // What the user had chosen survives in state_, and sync() has to follow to put it into the new
    // widgets.
    buildBody();
    sync();
  }
}

void StoragePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Put off to the next turn of the event loop, when the inner layouts have taken the new size and
  // the scroll viewport reports its new width. The guarded pointer covers a page deleted in
  // between.
  QTimer::singleShot(0, this, [self = QPointer<StoragePage>(this)] {
    if (self) self->layoutArtifacts();
  });
}

// ---- loading -------------------------------------------------------------------------------

void StoragePage::startLoad() { launch(loadArtifacts(), QString::fromLatin1(kTag)); }

QCoro::Task<void> StoragePage::reloadAll() {
  // QCoro tasks start running when they are created, so the four loads are under way together and
  // the awaits below just wait for them to end. Creating each task at its own await would run them
  // one after another.
  QCoro::Task<void> artifacts = loadArtifacts();
  QCoro::Task<void> usage = loadUsage();
  QCoro::Task<void> collections = loadCollections();
  QCoro::Task<void> uploads = loadUploadStatuses();
  co_await artifacts;
  co_await usage;
  co_await collections;
  co_await uploads;
}

// An answer may be stored if the page is alive, no newer list load has begun and the organisation
// is still the same. Example: load 4 is waiting when the user changes the sort order and load 5
// starts; the answer to 4 then finds generation 5 and is dropped.
bool StoragePage::canCommit(int generation, const std::optional<QString>& orgId) const {
  return !disposed_ && generation == state_.loadGeneration && authSession_.currentOrgId() == orgId;
}

// The test for usage and collections. They do not depend on view, sort or page, so they need no
// generation, just the same user in the same organisation.
bool StoragePage::sameScope(const std::optional<QString>& userId, const std::optional<QString>& orgId) const {
  return !disposed_ && authSession_.userId() == userId && authSession_.currentOrgId() == orgId;
}

QCoro::Task<void> StoragePage::loadArtifacts() {
  if (!authSession_.isSignedIn()) co_return;
  // A coroutine does not keep its object alive. After each wait this pointer tells whether the
  // page still exists, and members may be touched just when it does.
  QPointer<StoragePage> self(this);
  // Taking a new number outdates the loads still waiting. It is set before the first wait, so the
  // order in which loads were started decides, not the order of their answers.
  const int generation = ++state_.loadGeneration;
  const std::optional<QString> orgId = authSession_.currentOrgId();
  state_.loading = true;
  state_.error.reset();
  sync();

  std::optional<QString> failure;
  std::optional<StorageArtifactPage> page;
  try {
    // Until the hidden-content set is loaded every artifact counts as hidden.
    bool hiddenListMissing = false;
    if (ReportedContentController* controller = ContentReportScope::readController(this)) {
      // The controller can go away during the refresh, so it is watched too. If it is gone
      // afterwards the list is not treated as missing and the load goes on.
      QPointer<ReportedContentController> guarded(controller);
      const SharedFuture<void> refreshed = controller->refresh();
      co_await refreshed.wait();
      hiddenListMissing = guarded && !guarded->remoteLoaded();
    }
    if (self && !self->disposed_) {
      if (hiddenListMissing) {
        // An empty page here would claim there is nothing stored; say the load failed instead.
        failure = actionFailedText(strings(self));
      } else {
        // The query is read after the refresh, so it reflects what the user has chosen by now.
        // Copies are taken because state_ can change while the request runs.
        const StorageSortField sort = state_.sortField;
        const StorageSortDirection direction = state_.sortDirection;
        const StorageView view = state_.view;
        const int limit = state_.pageSize;
        const QString query = state_.searchText;
        const std::optional<QString> collection = state_.collectionFilter;
        const std::optional<QString> cursor = state_.currentCursor();
        StorageService& service = service_;
        page = co_await service.loadArtifacts(view, sort, direction, limit, query, collection, cursor);
      }
    }
  } catch (const ApiRequestException& error) {
    failure = self ? friendlyError(strings(self), error.message()) : error.message();
  } catch (const std::logic_error&) {
    // std::logic_error derives from std::exception, so this branch must stand before the general
    // one. A programming error is passed on to whoever runs the task instead of being shown to the
    // user as a failed load.
    throw;
  } catch (const std::exception&) {
    failure = self ? actionFailedText(strings(self)) : QString();
  }
  if (!self) co_return;
  // An outdated load leaves even the loading flag alone, because by then the flag speaks for the
  // newer load.
  if (canCommit(generation, orgId)) {
    if (page) {
      state_.artifacts = page->artifacts;
      state_.nextCursor = page->nextCursor;
      state_.capabilities = page->capabilities;
      state_.migrationState = page->migrationState;
      // The new page may lack artifacts that were selected before. The selection is cut down to
      // the page so that a bulk action cannot reach rows the user no longer sees.
      state_.keepSelectionOnPage();
      state_.error.reset();
    } else if (failure) {
      state_.error = failure;
    }
    state_.loading = false;
    sync();
  }
  // Sent for outdated and failed loads too, so it means that a load has ended, not that the list
  // has changed.
  emit artifactsLoadFinished();
}

// Works like loadArtifacts() but without a generation, and it reports a failure through a flag of
// its own, so a usage error does not disturb the artifact list.
QCoro::Task<void> StoragePage::loadUsage() {
  if (!authSession_.isSignedIn()) co_return;
  QPointer<StoragePage> self(this);
  // The user counts too: a late answer must not reach the next user of the organisation.
  const std::optional<QString> userId = authSession_.userId();
  const std::optional<QString> orgId = authSession_.currentOrgId();
  state_.usageLoading = true;
  state_.usageError = false;
  sync();
  std::optional<StorageUsage> usage;
  bool failed = false;
  try {
    StorageService& service = service_;
    usage = co_await service.loadUsage();
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception&) {
    failed = true;
  }
  if (!self) co_return;
  // If user or organisation changed during the wait, neither the numbers nor the error nor the
  // loading flag are written.
  if (sameScope(userId, orgId)) {
    // A failed load keeps the last numbers in state_. syncUsage() hides them while the error flag
    // is set, and the next load clears that flag at its start.
    if (usage) state_.usage = usage;
    if (failed) state_.usageError = true;
    state_.usageLoading = false;
    sync();
  }
  emit usageLoadFinished();
}

QCoro::Task<void> StoragePage::loadCollections() {
  if (!authSession_.isSignedIn()) co_return;
  QPointer<StoragePage> self(this);
  const std::optional<QString> userId = authSession_.userId();
  const std::optional<QString> orgId = authSession_.currentOrgId();
  std::optional<QList<StorageCollection>> loaded;
  try {
    StorageService& service = service_;
    loaded = co_await service.loadCollections();
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception&) {
    loaded.reset();  // silent: the state stays as it was
  }
  if (!self) co_return;
  if (loaded && sameScope(userId, orgId)) {
    // A filter is stale when its collection is not in the new list. Example: with the filter on c7
    // and an answer holding c1 and c2, no id matches, so the filter is dropped.
    bool stale = false;
    if (state_.collectionFilter) {
      stale = true;
      for (const StorageCollection& c : *loaded) {
        if (c.id == *state_.collectionFilter) stale = false;
      }
    }
    state_.collections = *loaded;
    if (stale) {
      // The filter goes before sync(), so the field does not ask for an option that no longer
      // exists, and the page position goes with it because it was counted inside the filtered
      // list.
      state_.collectionFilter.reset();
      state_.resetPagination();
    }
    sync();
    // The artifacts on screen still come from the filtered query, so they are fetched again
    // without it.
    if (stale) startLoad();
  }
  emit collectionsLoadFinished();
}

void StoragePage::handleAuthChanged() {
  if (disposed_) return;
  if (!authSession_.isSignedIn()) {
    // A load still running when the user signs out holds an older number, so its answer cannot
    // bring data back onto the page.
    ++state_.loadGeneration;
    state_.clearScopedData();
    sync();
    return;
  }
  // Something other than the organisation changed in the session. The data still fits, so
  // redrawing is enough and nothing is loaded.
  if (authSession_.currentOrgId() == state_.scopeOrgId) {
    sync();
    return;
  }
  state_.clearScopedData();
  // Stored before the reload starts, so that another signal for the same organisation takes the
  // short path above.
  state_.scopeOrgId = authSession_.currentOrgId();
  // A collection belongs to the organisation just left, and filtering the new one by its id would
  // be wrong.
  state_.collectionFilter.reset();
  sync();
  launch(reloadAll(), QString::fromLatin1(kTag));
}

// ---- controls ------------------------------------------------------------------------------

void StoragePage::changeView(StorageView view) {
  // Choosing the current tab again neither empties the list nor loads.
  if (view == state_.view) return;
  state_.view = view;
  // The old view's artifacts must not stand under the new tab. The empty list also lets
  // syncContent() show the page-wide spinner, which needs a page with nothing on it.
  state_.artifacts.clear();
  state_.resetPagination();
  // A refresh planned for the earlier view is dropped. For the uploads view the statuses are
  // fetched at once below.
  uploadStatusTimer_->stop();
  sync();
  startLoad();
  if (view == StorageView::uploads) launch(loadUploadStatuses(), QString::fromLatin1(kTag));
}

void StoragePage::searchChanged(const QString& value) {
  state_.searchText = value;
  // Starting a running timer sets it back, so a quick run of keystrokes ends in one load after the
  // last of them. sync() still follows each keystroke, so the clear button appears at once.
  searchDebounce_->start();
  sync();
}

// Enter does not wait for the pause: the text is already in state_, kept there by searchChanged().
void StoragePage::submitSearch() {
  state_.resetPagination();
  sync();
  startLoad();
}

void StoragePage::clearSearch() {
  // The state is emptied first and the field follows with its signals held back, so the change is
  // handled once, here.
  state_.searchText.clear();
  if (search_) {
    const QSignalBlocker blocker(search_);
    search_->clear();
  }
  state_.resetPagination();
  sync();
  startLoad();
}

void StoragePage::setLayoutMode(StorageLayout layout) {
  state_.layout = layout;
  // Selecting is part of the list layout, where its controls are. Leaving it drops the selection,
  // so no hidden selection is left for a bulk action. Nothing is loaded, because the layouts draw
  // the same artifacts.
  if (layout != StorageLayout::list) state_.selectedIds.clear();
  sync();
}

void StoragePage::setPageSize(int size) {
  if (size == state_.pageSize) return;
  state_.pageSize = size;
  state_.artifacts.clear();
  // Page positions were reached in steps of the old size, so the list starts again from its first
  // page.
  state_.resetPagination();
  sync();
  startLoad();
}

void StoragePage::setSortField(StorageSortField field) {
  if (field == state_.sortField) return;
  state_.sortField = field;
  state_.artifacts.clear();
  state_.resetPagination();
  sync();
  startLoad();
}

void StoragePage::toggleSortDirection() {
  state_.sortDirection = state_.sortDirection == StorageSortDirection::ascending ? StorageSortDirection::descending
                                                                                  : StorageSortDirection::ascending;
  state_.artifacts.clear();
  // The second page of an ascending list says nothing about the descending one, so paging starts
  // afresh here as well.
  state_.resetPagination();
  sync();
  startLoad();
}

void StoragePage::setCollectionFilter(std::optional<QString> collectionId) {
  // None means that artifacts of all collections are shown. The current list is not cleared, so it
  // stays on screen until the answer arrives.
  state_.collectionFilter = std::move(collectionId);
  state_.resetPagination();
  sync();
  startLoad();
}

void StoragePage::goToNextPage() {
  // The state refuses when there is nowhere to go, and then no load starts. Otherwise it has
  // already moved, and the load reads the cursor of the new position from it.
  if (!state_.goToNextPage()) return;
  sync();
  startLoad();
}

void StoragePage::goToPreviousPage() {
  if (!state_.goToPreviousPage()) return;
  sync();
  startLoad();
}

void StoragePage::retry() { startLoad(); }

void StoragePage::toggleArtifactSelection(const StorageArtifact& artifact, bool selected) {
  state_.toggleArtifactSelection(artifact, selected);
  sync();
}

void StoragePage::togglePageSelection(bool selected) {
  state_.togglePageSelection(selected);
  sync();
}

// Leaves reported artifacts out of what is drawn but not out of state_.artifacts. Taking back a
// report can therefore show them again without a load, and the summary and the empty state count
// just what this returns.
QList<StorageArtifact> StoragePage::visibleArtifacts() const {
  QList<StorageArtifact> visible;
  for (const StorageArtifact& a : state_.artifacts) {
    if (!isContentReported(this, storageReportTarget(a))) visible.append(a);
  }
  return visible;
}

void StoragePage::showMessage(const QString& message) { AppToast::show(this, message, AppToastTone::info); }

// ---- actions -------------------------------------------------------------------------------

bool StoragePage::handles(StorageArtifactAction action) {
  using A = StorageArtifactAction;
  // Menus are filtered by this list, and runActionSteps() ignores an action it has no case for. A
  // new action therefore needs a case in both places: missing here it never shows up in the menu,
  // missing there its entry does nothing.
  switch (action) {
    case A::report:
    case A::preview:
    case A::download:
    case A::source:
    case A::files:
    case A::versions:
    case A::favorite:
    case A::details:
    case A::replace:
    case A::rename:
    case A::archive:
    case A::delete_:
    case A::restore:
    case A::share:
    case A::collections:
      return true;
    default:
      return false;
  }
}

// Takes the general menu for the artifact as state_ stands now and drops the entries the page does
// not carry out.
QList<MenuEntry> StoragePage::menuEntriesFor(const StorageArtifact& artifact) const {
  QList<MenuEntry> entries;
  for (const MenuEntry& entry :
       storage_page::menuEntries(strings(this), artifact, state_.canReplace(), state_.canManageCollections())) {
    if (handles(entry.action)) entries.append(entry);
  }
  return entries;
}

FileDialogs& StoragePage::fileDialogs() const {
  // A dialog handed in through the options takes the place of the system's, for instance to run
  // the page without native windows.
  return options_.fileDialogs ? *options_.fileDialogs : FileDialogs::system();
}

void StoragePage::replaceArtifact(const StorageArtifact& artifact) {
  if (disposed_) return;
  // Puts the server's answer into the list without a reload. The artifact keeps its place even if
  // the current view or sort order would now put it elsewhere; the next load settles that.
  state_.replaceArtifactInList(artifact);
  sync();
}

void StoragePage::removeArtifact(const QString& id) {
  if (disposed_) return;
  // Drops the row by id without a reload, so the page becomes shorter and is not refilled from the
  // following one. An id that is not on the page changes nothing.
  state_.artifacts.removeIf([&](const StorageArtifact& a) { return a.id == id; });
  sync();
}

void StoragePage::runAction(StorageArtifactAction action, const StorageArtifact& artifact) {
  launch(runActionTask(action, artifact), QString::fromLatin1(kTag));
}

// Wraps the steps so that a failure becomes a message on the page. The artifact is taken by value:
// a reference into the list could dangle as soon as a load replaces the list during a wait.
QCoro::Task<void> StoragePage::runActionTask(StorageArtifactAction action, StorageArtifact artifact) {
  QPointer<StoragePage> self(this);
  std::optional<QString> failure;
  try {
    co_await runActionSteps(action, artifact);
  } catch (const ApiRequestException& error) {
    failure = self ? friendlyError(strings(self), error.message()) : QString();
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception&) {
    // The texts need a living page to find their language. Without one the value does not matter,
    // as the task ends just below.
    failure = self ? actionFailedText(strings(self)) : QString();
  }
  if (!self) co_return;
  if (failure) self->showMessage(*failure);
  // Sent after success and after a failure that was shown, so it says the action is over and not
  // that it worked.
  emit self->actionFinished(action);
}

// Carries out one menu entry. Exceptions are not caught here but travel to runActionTask(), so a
// case that has to await something can be written straight down, provided it checks self before
// touching the page afterwards.
QCoro::Task<void> StoragePage::runActionSteps(StorageArtifactAction action, StorageArtifact artifact) {
  using A = StorageArtifactAction;
  QPointer<StoragePage> self(this);
  StorageService& service = service_;
  switch (action) {
    case A::report: {
      ContentReportTarget target = storageReportActionTarget(artifact);
      co_await reportAppContent(this, std::move(target));
      break;
    }
    case A::download:
      co_await download(artifact);
      break;
    case A::replace:
      co_await replaceContent(artifact);
      break;
    case A::preview: {
      QPointer<StoragePage> page(this);
      std::function<void()> onDownload;
      // Without the right to download the function stays empty, which tells the sheet that there
      // is nothing to offer. The function holds a guarded pointer because it is kept by the sheet
      // and not by this page.
      if (artifact.permissions.download) {
        onDownload = [page, artifact] {
          if (page) page->saveFromSheet(page->download(artifact));
        };
      }
      StorageService* storage = &service_;
      UrlLauncher* launcher = options_.urlLauncher;
      // Worked out here, from the page's window, and copied into the builder, which has just the
      // dialog's parent to go by.
      const int height = sheetHeight(0.82);
      // The builder captures values and the service's address but not the page, so making the
      // sheet does not depend on the page. SheetRoom then becomes the sheet's parent, so the two
      // are deleted together.
      AppDialogBuilder builder = [artifact, storage, onDownload, launcher, height](QWidget* parent) -> QWidget* {
        return new SheetRoom(new StoragePreviewSheet(artifact, *storage, onDownload, launcher, parent), height, parent);
      };
      co_await showAppModal(this, std::move(builder), sheetOptions());
      break;
    }
    case A::files: {
      const QString id = artifact.id;
      // The entries are fetched before the sheet is made. If that fails the user gets the message
      // and no empty sheet opens.
      const QList<StorageArtifactEntry> entries = co_await service.loadEntries(id);
      if (!self) break;
      QPointer<StoragePage> page(this);
      // Each entry needs a cache key of its own, since files of one artifact would otherwise be
      // taken for each other. The entry's id is appended when its download is asked for.
      const QString key = StorageService::contentCacheKeyPart(artifact) + QStringLiteral(":entry:");
      std::function<void(StorageArtifactEntry)> onDownload = [page, key](StorageArtifactEntry entry) {
        if (page) page->saveFromSheet(page->downloadUrl(key + entry.id, entry.contentUrl, entry.filename));
      };
      StorageService* storage = &service_;
      const int height = sheetHeight(0.86);
      AppDialogBuilder builder = [artifact, entries, storage, onDownload, height](QWidget* parent) -> QWidget* {
        return new SheetRoom(new StorageEntriesSheet(artifact, entries, *storage, onDownload, parent), height, parent);
      };
      co_await showAppModal(this, std::move(builder), sheetOptions());
      break;
    }
    case A::versions: {
      const QString id = artifact.id;
      const QList<StorageArtifactVersionHistory> versions = co_await service.loadVersions(id);
      if (!self) break;
      QPointer<StoragePage> page(this);
      std::function<void(StorageArtifactVersionHistory)> onDownload = [page, artifact](StorageArtifactVersionHistory v) {
        // A version without a content URL has nothing to fetch, so the request is dropped.
        if (!page || !v.contentUrl) return;
        // A version without a file name is called after the artifact and its number: version 3 of
        // "Report" is offered as "Report-v3". Its cache key is built the same way from ids, such
        // as "a1:version:v3".
        const QString name = v.filename ? *v.filename : artifact.title + QStringLiteral("-v") + QString::number(v.number);
        page->saveFromSheet(page->downloadUrl(artifact.id + QStringLiteral(":version:") + v.id, *v.contentUrl, name));
      };
      const int height = sheetHeight(0.78);
      AppDialogBuilder builder = [artifact, versions, onDownload, height](QWidget* parent) -> QWidget* {
        return new SheetRoom(new StorageVersionsSheet(artifact, versions, onDownload, parent), height, parent);
      };
      co_await showAppModal(this, std::move(builder), sheetOptions());
      break;
    }
    case A::source: {
      // Only web links leave the app; a file: or custom-scheme link opens nothing.
      if (artifact.source && artifact.source->contextUrl && options_.urlLauncher) {
        openWebLink(*options_.urlLauncher, *artifact.source->contextUrl);
      }
      break;
    }
    case A::favorite: {
      // The menu entry is a switch: the wanted state is the opposite of what the artifact had when
      // the menu was opened.
      const bool target = !artifact.userState.favorited;
      const StorageArtifactUserState userState = co_await service.setFavorite(artifact, target);
      // The server answers with the user state alone, so it is put into a copy that keeps the
      // other fields.
      if (self) self->replaceArtifact(artifact.copyWith(std::nullopt, userState));
      break;
    }
    case A::archive: {
      // One entry serves both ways: an archived artifact becomes active again and any other
      // becomes archived. The changed artifact stays on the page until the next load sorts it out
      // of the view.
      const QString target = artifact.lifecycleState == QLatin1String("archived") ? QStringLiteral("active")
                                                                                 : QStringLiteral("archived");
      const StorageArtifact changed = co_await service.setLifecycle(artifact, target);
      if (self) self->replaceArtifact(changed);
      break;
    }
    case A::delete_: {
      const bool yes = co_await confirm(deleteMessage, deleteTitle);
      // The question may have stayed open for long, so the page is checked along with the answer
      // before anything is sent.
      if (!self || !yes) break;
      const QString id = artifact.id;
      co_await service.deleteArtifact(id);
      if (self) self->removeArtifact(id);
      break;
    }
    case A::restore: {
      const QString id = artifact.id;
      co_await service.restoreArtifact(id);
      if (self) {
        // The row goes away once the server has agreed. If the call throws, this line is not
        // reached and the row stays.
        self->removeArtifact(id);
        self->showMessage(text(self, u"Restore", u"恢复"));
      }
      break;
    }
    case A::rename:
      co_await rename(artifact);
      break;
    case A::details:
      co_await editDetails(artifact);
      break;
    case A::collections:
      co_await manageArtifactCollections(artifact);
      break;
    case A::share: {
      StorageService* storage = &service_;
      Clipboard* clipboard = options_.clipboard ? options_.clipboard : &Clipboard::system();
      const Clock* clock = options_.clock;
      // Copied, so the sheet works with the capabilities as they were when it was opened, even if
      // a load replaces state_ meanwhile.
      const StorageCapabilities capabilities = state_.capabilities;
      const int height = sheetHeight(0.9);
      AppDialogBuilder builder = [artifact, capabilities, storage, clipboard, clock, height](QWidget* parent) -> QWidget* {
        return new SheetRoom(new StorageSharingSheet(artifact, capabilities, *storage, *clipboard, clock, parent), height, parent);
      };
      co_await showAppModal(this, std::move(builder), sheetOptions());
      break;
    }
    default:
      break;
  }
}

int StoragePage::sheetHeight(double share) const {
  const QWidget* top = window();
  // The height a sheet asks for: a modal gives its content at most its own height less the 80 px
  // of its top gap and Close row, and less than that where the window is short.
  const int room = DesktopModalPanel::kMaxHeight - 80;
  // Takes the share of the window less 80 px, caps it at the modal's room and never goes below
  // 240. With a share of 0.9 a height of 800 asks for 640 before the cap, while a 300 px window
  // would give 190 and is raised to 240. 800 also stands in when there is no window.
  return std::max(240, std::min(room, int((top ? top->height() : 800) * share) - 80));
}

// The preview, files, versions and sharing sheets use the same width limits, so they open at a
// like size.
AppModalOptions StoragePage::sheetOptions() const {
  AppModalOptions options;
  DialogConstraints constraints;
  constraints.minWidth = 560;
  constraints.maxWidth = 960;
  options.desktopConstraints = constraints;
  return options;
}

// Sheets start their downloads from a callback, outside the try of runActionTask(). This gives
// such a save its own handling, so that a failure is shown to the user there too.
void StoragePage::saveFromSheet(QCoro::Task<void> save) { launch(saveFromSheetTask(std::move(save)), QString::fromLatin1(kTag)); }

QCoro::Task<void> StoragePage::saveFromSheetTask(QCoro::Task<void> save) {
  QPointer<StoragePage> self(this);
  std::optional<QString> failure;
  try {
    // The save is already running when it gets here, since QCoro tasks start on creation. This
    // waits for its end and picks up an exception it may have thrown.
    co_await std::move(save);
  } catch (const ApiRequestException& error) {
    failure = self ? friendlyError(strings(self), error.message()) : QString();
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception&) {
    failure = self ? actionFailedText(strings(self)) : QString();
  }
  // Told like the menu's saves while the page is open.
  if (self && failure) self->showMessage(*failure);
}

// Asks a yes or no question. Both texts come as functions so that the box can read them in its own
// language, and the title is used twice: as the heading and as the label of the button that
// agrees, so the button names the deed.
QCoro::Task<bool> StoragePage::confirm(DialogText message, DialogText title) {
  AppDialogBuilder builder = [message, title](QWidget* parent) -> QWidget* {
    const DrevikAppTheme& theme = themeOf(parent);
    auto* box = new LiveBox(parent);
    box->setObjectName(QStringLiteral("storage-confirm"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);
    auto* heading = styled(QString(), theme.text.titleLarge, &ColorRoles::onSurface, QStringLiteral("storage-confirm-title"));
    followWith(box->texts, heading, title);
    column->addWidget(heading);
    auto* body = styled(QString(), theme.text.bodyMedium, &ColorRoles::onSurfaceVariant, QStringLiteral("storage-confirm-message"));
    followWith(box->texts, body, message);
    body->setWordWrap(true);
    column->addWidget(body);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* no = new QPushButton;
    follow(box->texts, no, u"Cancel", u"取消");
    no->setObjectName(QStringLiteral("storage-confirm-cancel"));
    setButtonVariant(no, ButtonVariant::text);
    // A press on Cancel answers false, which the caller treats just like a dialog closed in some
    // other way.
    QObject::connect(no, &QPushButton::clicked, box, [box] { popWith(box, false); });
    auto* yes = new QPushButton;
    followWith(box->texts, yes, title);
    yes->setObjectName(QStringLiteral("storage-confirm-yes"));
    setButtonVariant(yes, ButtonVariant::filled);
    // Set after the variant so the error colours replace the filled look. The function is given
    // the theme, so it can work the colours out again when the theme changes.
    setThemedStyleSheet(yes, [](const DrevikAppTheme& t) {
      return QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 8px; padding: 8px 16px; }")
          .arg(t.colors.error.name(), t.colors.onError.name());
    });
    QObject::connect(yes, &QPushButton::clicked, box, [box] { popWith(box, true); });
    row->addWidget(no);
    row->addWidget(yes);
    column->addLayout(row);
    return box;
  };
  const std::optional<bool> answer = co_await showAppDialog<bool>(this, std::move(builder));
  // Closing the dialog without a button gives no answer, and that counts as no, so nothing is
  // deleted by a dismissed question.
  co_return answer.value_or(false);
}

QCoro::Task<void> StoragePage::download(StorageArtifact artifact) {
  QPointer<StoragePage> self(this);
  // The name of the current version's file comes first, as it carries the extension; the title
  // serves when there is no version or no name. It is then passed through safeFilename(), because
  // a title may hold characters a file name cannot.
  const QString name = artifact.version && artifact.version->filename ? *artifact.version->filename : artifact.title;
  SaveFileRequest request;
  request.suggestedName = safeFilename(name);
  FileDialogs& dialogs = fileDialogs();
  const std::optional<PickedFile> picked = co_await dialogs.saveFile(this, request);
  // Cancelling the file dialog is no failure: the task ends without a message and nothing is
  // fetched.
  if (!self || !picked) co_return;
  StorageService& service = service_;
  co_await service.downloadContentToFile(artifact, picked->path);
  // Reached after the whole file was written. If the download throws, the caller shows the failure
  // instead.
  if (self) self->showMessage(text(self, u"File saved.", u"文件已保存。"));
}

// The counterpart of download() for a single entry or version, which has a URL of its own. The
// strings are taken by value because they are used again after the file dialog, when the caller's
// are gone.
QCoro::Task<void> StoragePage::downloadUrl(QString cacheKey, QString url, QString suggestedName) {
  QPointer<StoragePage> self(this);
  SaveFileRequest request;
  request.suggestedName = safeFilename(suggestedName);
  FileDialogs& dialogs = fileDialogs();
  const std::optional<PickedFile> picked = co_await dialogs.saveFile(this, request);
  if (!self || !picked) co_return;
  StorageService& service = service_;
  co_await service.downloadUrlToFile(url, picked->path, cacheKey);
  if (self) self->showMessage(text(self, u"File saved.", u"文件已保存。"));
}

QCoro::Task<void> StoragePage::rename(StorageArtifact artifact) {
  QPointer<StoragePage> self(this);
  const QString initial = artifact.title;
  AppDialogBuilder builder = [=](QWidget* parent) -> QWidget* {
    const DrevikAppTheme& theme = themeOf(parent);
    auto* box = new LiveBox(parent);
    box->setObjectName(QStringLiteral("storage-rename"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(12);
    auto* heading = styled(QString(), theme.text.titleLarge, &ColorRoles::onSurface);
    follow(box->texts, heading, u"Rename", u"重命名");
    column->addWidget(heading);
    auto* label = styled(QString(), theme.text.labelMedium, &ColorRoles::onSurfaceVariant, QStringLiteral("storage-rename-label"));
    followWith(box->texts, label, [](const QWidget* c) { return strings(c).storageTitle; });
    column->addWidget(label);
    auto* field = new QLineEdit(initial);
    field->setObjectName(QStringLiteral("storage-rename-field"));
    // The field refuses more than 300 characters, and the counter below shows the same limit, so
    // the two numbers must change together.
    field->setMaxLength(300);
    box->texts.add(field, [](QWidget* w, const QWidget* c) { w->setAccessibleName(strings(c).storageTitle); });
    column->addWidget(field);
    auto* counter = styled(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant, QStringLiteral("storage-rename-counter"));
    counter->setAlignment(Qt::AlignRight);
    // Called once by hand for the title already in the field, as textChanged reports just later
    // changes. A title of 12 characters shows "12/300".
    auto count = [field, counter] { counter->setText(QStringLiteral("%1/300").arg(field->text().size())); };
    count();
    QObject::connect(field, &QLineEdit::textChanged, counter, count);
    column->addWidget(counter);
    // Enter and the Save button share this. Spaces around the title are cut, and a title with
    // nothing left keeps the dialog open instead of sending an empty name.
    auto submit = [box, field] {
      const QString title = trimWhiteSpace(field->text());
      if (!title.isEmpty()) popWith(box, title);
    };
    QObject::connect(field, &QLineEdit::returnPressed, box, submit);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* no = new QPushButton;
    follow(box->texts, no, u"Cancel", u"取消");
    no->setObjectName(QStringLiteral("storage-rename-cancel"));
    setButtonVariant(no, ButtonVariant::text);
    // Cancel closes without a value, so it cannot be mistaken for a title.
    QObject::connect(no, &QPushButton::clicked, box, [box] { popWith(box, QVariant()); });
    auto* yes = new QPushButton;
    follow(box->texts, yes, u"Save", u"保存");
    yes->setObjectName(QStringLiteral("storage-rename-save"));
    setButtonVariant(yes, ButtonVariant::filled);
    QObject::connect(yes, &QPushButton::clicked, box, submit);
    row->addWidget(no);
    row->addWidget(yes);
    column->addLayout(row);
    // Waits one turn of the event loop: while the builder runs, the box has not yet been placed in
    // its dialog.
    QTimer::singleShot(0, field, [field] { field->setFocus(); });
    return box;
  };
  const std::optional<QString> title = co_await showAppDialog<QString>(this, std::move(builder));
  // Leaving the title as it was costs no request.
  if (!self || !title || *title == artifact.title) co_return;
  StorageService& service = service_;
  const StorageArtifact changed = co_await service.renameArtifact(artifact, *title);
  if (self) self->replaceArtifact(changed);
}

QCoro::Task<void> StoragePage::editDetails(StorageArtifact artifact) {
  QPointer<StoragePage> self(this);
  // Read before the dialog opens, so a load that ends meanwhile does not change what the dialog
  // offers.
  const bool organisation = state_.capabilities.directShare;
  AppDialogBuilder builder = [=](QWidget* parent) -> QWidget* {
    const DrevikAppTheme& theme = themeOf(parent);
    auto* box = new LiveBox(parent);
    box->setObjectName(QStringLiteral("storage-details"));
    auto* outer = new QVBoxLayout(box);
    outer->setContentsMargins(24, 24, 24, 16);
    outer->setSpacing(12);
    // A field's label above it, and its accessible name.
    const auto fieldLabel = [&](QVBoxLayout* into, QWidget* field, const char16_t* en, const char16_t* zh) {
      auto* label = styled(QString(), theme.text.labelMedium, &ColorRoles::onSurfaceVariant);
      follow(box->texts, label, en, zh);
      into->addWidget(label);
      followName(box->texts, field, en, zh);
    };
    auto* heading = styled(QString(), theme.text.titleLarge, &ColorRoles::onSurface);
    follow(box->texts, heading, u"Details and tags", u"详情与标签");
    outer->addWidget(heading);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // Adds the field with a counter under it and returns the function that refreshes the counter.
    // The helper itself refers to locals of the builder and is used just while building. The
    // returned function holds copies of the counter, the length reader and the limit, so it can
    // live on in a signal connection.
    auto counted = [&](QWidget* field, const QString& name, std::function<int()> length, int limit) {
      auto* counter = styled(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant, name);
      counter->setAlignment(Qt::AlignRight);
      auto count = [counter, length, limit] { counter->setText(QStringLiteral("%1/%2").arg(length()).arg(limit)); };
      count();
      column->addWidget(field);
      column->addWidget(counter);
      return std::function<void()>(count);
    };
    auto* title = new QLineEdit(artifact.title);
    fieldLabel(column, title, u"Artifact title", u"产物名称");
    title->setObjectName(QStringLiteral("storage-details-title"));
    title->setMaxLength(300);
    const std::function<void()> countTitle = counted(title, QStringLiteral("storage-details-title-counter"),
                                                     [title] { return int(title->text().size()); }, 300);
    QObject::connect(title, &QLineEdit::textChanged, box, countTitle);
    auto* description = new QPlainTextEdit(artifact.description);
    fieldLabel(column, description, u"Description", u"描述");
    description->setObjectName(QStringLiteral("storage-details-description"));
    const int line = description->fontMetrics().lineSpacing();
    // Between two and five lines of text plus 16 px: with a line of 20 px the field grows from 56
    // to 116 and scrolls after that.
    description->setMinimumHeight(line * 2 + 16);
    description->setMaximumHeight(line * 5 + 16);
    const std::function<void()> countDescription =
        counted(description, QStringLiteral("storage-details-description-counter"),
                [description] { return int(description->toPlainText().size()); }, 10000);
    // QPlainTextEdit has no length limit of its own, so it is enforced after each change. If a
    // paste brings the text to 10005 characters, the last 5 are cut and the counter reads
    // 10000/10000.
    QObject::connect(description, &QPlainTextEdit::textChanged, box, [description, countDescription] {
      const QString value = description->toPlainText();
      if (value.size() > 10000) {
        // At most 10000 characters: what goes beyond is cut off.
        const QSignalBlocker blocker(description);
        description->setPlainText(value.left(10000));
        // Replacing the text puts the cursor at the start, so it is moved to the end to let typing
        // go on there.
        description->moveCursor(QTextCursor::End);
      }
      countDescription();
    });
    // Tags are edited as one line joined with commas, and parseTags() takes the line apart again
    // on saving. A tag that itself holds a comma would therefore come back as two.
    auto* tags = new QLineEdit(artifact.tags.join(QStringLiteral(", ")));
    fieldLabel(column, tags, u"Tags", u"标签");
    tags->setObjectName(QStringLiteral("storage-details-tags"));
    column->addWidget(tags);
    auto* tagsHint = styled(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant);
    follow(box->texts, tagsHint, u"Separate multiple tags with commas", u"多个标签使用逗号分隔");
    column->addWidget(tagsHint);
    auto* access = new ModalSelectField;
    access->setObjectName(QStringLiteral("storage-details-access"));
    // Shared, because the change handler writes the choice while the option filler and the Save
    // button read it, each from its own copy of the lambda. A scope other than "tenant" starts as
    // "owner".
    auto scope = std::make_shared<QString>(artifact.accessScope == QLatin1String("tenant") ? QStringLiteral("tenant")
                                                                                           : QStringLiteral("owner"));
    auto fillOptions = [access, box, scope, organisation] {
      QList<ModalSelectOption> options{ModalSelectOption(QStringLiteral("owner"), text(box, u"Private", u"仅自己"))};
      // The organisation is offered when sharing inside it is allowed, and also when it is the
      // current choice; otherwise the field would hold a value that none of its options shows.
      if (organisation || *scope == QLatin1String("tenant")) {
        options.append(ModalSelectOption(QStringLiteral("tenant"), text(box, u"Current organization", u"当前组织")));
      }
      access->setOptions(options);
      access->setValue(*scope);
    };
    // The option labels are texts as well, so they are filled together with the field's label.
    // This also makes the first fill, since add() applies at once.
    box->texts.add(access, [fillOptions](QWidget* w, const QWidget* c) {
      static_cast<ModalSelectField*>(w)->setLabel(text(c, u"Access", u"访问范围"));
      fillOptions();
    });
    access->setOnChanged([scope, fillOptions](const QVariant& value) {
      *scope = value.toString();
      fillOptions();
    });
    column->addWidget(access);
    column->addStretch(1);
    scroll->setWidget(inner);
    outer->addWidget(scroll, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* no = new QPushButton;
    follow(box->texts, no, u"Cancel", u"取消");
    no->setObjectName(QStringLiteral("storage-details-cancel"));
    setButtonVariant(no, ButtonVariant::text);
    QObject::connect(no, &QPushButton::clicked, box, [box] { popWith(box, QVariant()); });
    auto* yes = new QPushButton;
    follow(box->texts, yes, u"Save", u"保存");
    yes->setObjectName(QStringLiteral("storage-details-save"));
    setButtonVariant(yes, ButtonVariant::filled);
    QObject::connect(yes, &QPushButton::clicked, box, [box, title, description, tags, scope] {
      const QString value = trimWhiteSpace(title->text());
      // A details form without a title stays open. The other fields may be empty, so a description
      // or the tags can be cleared.
      if (value.isEmpty()) return;
      // A dialog answers with one QVariant, so the four values travel in a map. The keys are
      // spelled again where the map is read below, and a mismatch would silently give an empty
      // value.
      QVariantMap draft;
      draft.insert(QStringLiteral("title"), value);
      draft.insert(QStringLiteral("description"), trimWhiteSpace(description->toPlainText()));
      draft.insert(QStringLiteral("tags"), parseTags(tags->text()));
      draft.insert(QStringLiteral("accessScope"), *scope);
      popWith(box, draft);
    });
    row->addWidget(no);
    row->addWidget(yes);
    outer->addLayout(row);
    QTimer::singleShot(0, title, [title] { title->setFocus(); });
    return box;
  };
  const std::optional<QVariantMap> draft = co_await showAppDialog<QVariantMap>(this, std::move(builder));
  if (!self || !draft) co_return;
  StorageService& service = service_;
  const QString accessScope = draft->value(QStringLiteral("accessScope")).toString();
  const QString description = draft->value(QStringLiteral("description")).toString();
  const QStringList tags = draft->value(QStringLiteral("tags")).toStringList();
  const QString title = draft->value(QStringLiteral("title")).toString();
  // Unlike rename(), this does not look for changes first: pressing Save sends the four values
  // even when they are the old ones.
  const StorageArtifact changed = co_await service.updateArtifactDetails(artifact, accessScope, description, tags, title);
  if (self) self->replaceArtifact(changed);
}

// ---- bulk actions --------------------------------------------------------------------------

QCoro::Task<void> StoragePage::runBulk(BulkOperation operation) {
  QPointer<StoragePage> self(this);
  // The targets are listed before the first request. The operations change state_.artifacts as
  // they go, as a delete removes its row, so walking the live list would not work.
  const QList<StorageArtifact> targets = state_.selectedArtifacts();
  // Just one run at a time. The flag is set without a wait after this test, so a second press
  // cannot slip in between, and sync() disables the buttons for as long as it is set.
  if (targets.isEmpty() || state_.bulkRunning) co_return;
  state_.bulkRunning = true;
  sync();
  int done = 0;
  QSet<QString> failed;
  for (const StorageArtifact& artifact : targets) {
    bool ok = true;
    // One failing artifact does not end the run: it is noted and the next one is tried. The
    // requests go out one after another, not together.
    try {
      co_await operation(artifact);
    } catch (const std::logic_error&) {
      throw;
    } catch (const std::exception&) {
      ok = false;
    }
    if (ok) {
      ++done;
    } else {
      failed.insert(artifact.id);
    }
    // If the page was closed during a request, the remaining artifacts are left as they are.
    if (!self) co_return;
  }
  // The ones that failed stay selected, so the user can simply try again. With 5 selected and 2
  // failures the message reports 3 done and 2 failed, and those 2 remain marked.
  state_.selectedIds = failed;
  state_.bulkRunning = false;
  sync();
  showMessage(strings(this).storageBulkResult(done, failed.size()));
}

// One step of a bulk run. It does not catch anything, because runBulk() counts an artifact as
// failed by the exception that comes out of here.
QCoro::Task<void> StoragePage::bulkFavoriteOne(StorageArtifact artifact, bool target) {
  QPointer<StoragePage> self(this);
  StorageService& service = service_;
  const StorageArtifactUserState userState = co_await service.setFavorite(artifact, target);
  if (self) self->replaceArtifact(artifact.copyWith(std::nullopt, userState));
}

QCoro::Task<void> StoragePage::bulkLifecycleOne(StorageArtifact artifact, QString target) {
  QPointer<StoragePage> self(this);
  StorageService& service = service_;
  const StorageArtifact changed = co_await service.setLifecycle(artifact, target);
  if (self) self->replaceArtifact(changed);
}

QCoro::Task<void> StoragePage::bulkDeleteOne(StorageArtifact artifact) {
  QPointer<StoragePage> self(this);
  StorageService& service = service_;
  const QString id = artifact.id;
  co_await service.deleteArtifact(id);
  // The row leaves the list as soon as its own delete succeeded, so the user sees the run move on.
  if (self) self->removeArtifact(id);
}

QCoro::Task<void> StoragePage::bulkRestoreOne(StorageArtifact artifact) {
  QPointer<StoragePage> self(this);
  StorageService& service = service_;
  const QString id = artifact.id;
  co_await service.restoreArtifact(id);
  if (self) self->removeArtifact(id);
}

QCoro::Task<void> StoragePage::bulkFavorite() {
  const QList<StorageArtifact> selected = state_.selectedArtifacts();
  // The selection is taken out of the favourites just when each of its artifacts is one. If 3 of 4
  // are, the target is "favourite" for the lot. syncContent() picks the button's label by the same
  // rule, so both must change together.
  bool allFavorited = !selected.isEmpty();
  for (const StorageArtifact& a : selected) allFavorited = allFavorited && a.userState.favorited;
  const bool target = !allFavorited;
  // A plain lambda that returns the member's task. Were the lambda itself a coroutine, its
  // captures would be gone once the lambda object is destroyed, while the task may still be
  // waiting.
  BulkOperation favorite = [this, target](StorageArtifact a) { return bulkFavoriteOne(std::move(a), target); };
  co_await runBulk(std::move(favorite));
}

QCoro::Task<void> StoragePage::bulkLifecycle() {
  const QList<StorageArtifact> selected = state_.selectedArtifacts();
  // Same rule as for favourites: a selection that is archived throughout is made active, a mixed
  // one is archived. The button's label in syncContent() depends on it.
  bool allArchived = !selected.isEmpty();
  for (const StorageArtifact& a : selected) allArchived = allArchived && a.lifecycleState == QLatin1String("archived");
  const QString target = allArchived ? QStringLiteral("active") : QStringLiteral("archived");
  BulkOperation lifecycle = [this, target](StorageArtifact a) { return bulkLifecycleOne(std::move(a), target); };
  co_await runBulk(std::move(lifecycle));
}

QCoro::Task<void> StoragePage::bulkDelete() {
  QPointer<StoragePage> self(this);
  // Checked before the question, so that an empty selection or a run in progress does not open a
  // dialog.
  if (state_.selectedArtifacts().isEmpty() || state_.bulkRunning) co_return;
  const bool yes = co_await confirm(deleteMessage, deleteTitle);
  if (!self || !yes) co_return;
  BulkOperation remove = [this](StorageArtifact a) { return bulkDeleteOne(std::move(a)); };
  // runBulk() reads the selection again, so it works on what is selected after the answer and
  // makes its own checks once more.
  co_await runBulk(std::move(remove));
  // The collection field shows how many artifacts each collection holds, and a delete can change
  // those counts.
  if (self) co_await self->loadCollections();
}

// Bringing artifacts back asks no question first. As after a delete, the collections are fetched
// again for their counts.
QCoro::Task<void> StoragePage::bulkRestore() {
  QPointer<StoragePage> self(this);
  BulkOperation restore = [this](StorageArtifact a) { return bulkRestoreOne(std::move(a)); };
  co_await runBulk(std::move(restore));
  if (self) co_await self->loadCollections();
}

QCoro::Task<void> StoragePage::emptyTrash() {
  QPointer<StoragePage> self(this);
  DialogText title = [](const QWidget* c) { return text(c, u"Empty Trash", u"清空回收站"); };
  DialogText message = [](const QWidget* c) {
    return text(c, u"All artifacts in Trash will be permanently removed.", u"回收站中的所有产物将被永久移除且无法恢复。");
  };
  const bool yes = co_await confirm(std::move(message), std::move(title));
  if (!self || !yes) co_return;
  std::optional<QString> failure;
  bool emptied = false;
  // The Empty Trash button launches this directly and not through runActionTask(), so failures are
  // turned into a message here.
  try {
    StorageService& service = service_;
    co_await service.emptyTrash();
    emptied = true;
  } catch (const ApiRequestException& error) {
    failure = self ? friendlyError(strings(self), error.message()) : QString();
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::exception&) {
    failure = self ? actionFailedText(strings(self)) : QString();
  }
  if (!self) co_return;
  if (failure) {
    self->showMessage(*failure);
    co_return;
  }
  if (emptied) {
    // The list is cleared on the spot, without asking the server for a page it would return empty.
    // Usage is fetched again because it may have gone down.
    self->state_.artifacts.clear();
    self->sync();
    co_await self->loadUsage();
  }
}

QCoro::Task<void> StoragePage::openMenu(StorageArtifact artifact) {
  QPointer<StoragePage> self(this);
  // The entries as the artifact is now.
  const QList<MenuEntry> entries = menuEntriesFor(artifact);
  // With nothing to offer, no empty dialog opens.
  if (entries.isEmpty()) co_return;
  // A language switch while the menu is open relabels its entries (the artifact as it was).
  auto relabel = [self, artifact](QWidget* box) {
    if (!self) return;
    for (const MenuEntry& entry : self->menuEntriesFor(artifact)) {
      if (auto* button = box->findChild<QPushButton*>(QStringLiteral("storage-menu-") + QString::number(int(entry.action)))) {
        labels::setPlainText(button, entry.label);
      }
    }
  };
  AppDialogBuilder builder = [entries, relabel](QWidget* parent) -> QWidget* {
    auto* box = new LiveBox(parent);
    box->texts.onSwitch([relabel, box] { relabel(box); });
    box->setObjectName(QStringLiteral("storage-artifact-menu"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(0);
    for (const MenuEntry& entry : entries) {
      auto* button = new QPushButton(AppIcon::icon(entry.icon), QString(), box);
      labels::setPlainText(button, entry.label);
      // The name carries the action's number, and relabelling looks the buttons up by it, so both
      // places must build it in the same way.
      button->setObjectName(QStringLiteral("storage-menu-") + QString::number(int(entry.action)));
      button->setIconSize(QSize(18, 18));
      button->setMinimumHeight(48);
      button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0 16px; }"));
      setButtonVariant(button, ButtonVariant::text);
      // The enum travels through the dialog as an int, which a QVariant holds without
      // registration, and is cast back when the choice is read.
      const int action = int(entry.action);
      QObject::connect(button, &QPushButton::clicked, box, [box, action] { popWith(box, action); });
      column->addWidget(button);
    }
    return box;
  };
  const std::optional<int> chosen = co_await showAppDialog<int>(this, std::move(builder));
  if (!self || !chosen) co_return;
  // The action gets the artifact as it was when the menu opened, even if a load has replaced the
  // list since.
  self->runAction(StorageArtifactAction(*chosen), artifact);
}

// ---- layout --------------------------------------------------------------------------------

void StoragePage::buildChrome() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scaffold = new PageScaffold(this);
  outer->addWidget(scaffold);
  appBar_ = new AppBar(QString(), scaffold);
  // Upload sits in the bar, made once; its tooltip follows the language (buildBody).
  auto* upload = new QToolButton(appBar_);
  upload->setObjectName(QStringLiteral("storage-upload"));
  upload->setIcon(AppIcon::icon(glyph::upload));
  upload->setIconSize(QSize(20, 20));
  setButtonVariant(upload, ButtonVariant::icon);
  connect(upload, &QToolButton::clicked, this, [this] { launch(pickAndUpload(), QString::fromLatin1(kTag)); });
  upload_ = upload;
  appBar_->addAction(upload);
  scaffold->setAppBar(appBar_);
  bodyStack_ = new QStackedWidget;
  scaffold->setBody(new TechBackground(bodyStack_));
}

// Makes the whole body anew in the current language and drops the old one. It fills in few values
// itself, so sync() has to follow, as it does wherever this is called.
void StoragePage::buildBody() {
  builtStrings_ = &strings(this);
  appBar_->setTitle(strings(this).storageTitle);
  const QString uploadTip = text(this, u"Upload", u"上传");
  upload_->setToolTip(uploadTip);
  upload_->setAccessibleName(uploadTip);
  if (body_) {
    QWidget* old = body_;
    // Hidden and taken out at once, but deleted later, because the call may come out of an event
    // that one of these widgets is still handling.
    old->hide();
    bodyStack_->removeWidget(old);
    old->setParent(nullptr);
    old->deleteLater();
  }
  // Until the old body is really deleted these would still lead to its views and buttons, and
  // layoutArtifacts() or sync() would work on widgets no longer shown.
  listView_ = nullptr;
  masonry_ = nullptr;
  tabs_.clear();
  layoutButtons_.clear();
  // The upload rows belong to the card made below: their keeper starts again with it (kept, it
  // filled the old card's layout and the new card stayed empty after a language switch).
  delete uploadRowKeys_.data();

  auto* body = new QStackedWidget;
  body->setObjectName(QStringLiteral("storage-body"));
  body_ = body;
  loginRequired_ = buildLoginRequired();
  body->addWidget(loginRequired_);

  // Signed in: the view tabs beside the content.
  QList<QWidget*> tabs;
  // Tabs are made in the order of storageViews(), and sync() later pairs them with that list by
  // index.
  for (StorageView view : storageViews()) {
    auto* tab = new DesktopSectionTab(viewLabel(strings(this), view), view == state_.view, [this, view] { changeView(view); });
    tab->setObjectName(QStringLiteral("storage-view-") + wireValue(view));
    tabs.append(tab);
    tabs_.append(tab);
  }
  auto* stack = new QStackedWidget;
  contentStack_ = stack;
  auto* loadingBox = new QWidget;
  loadingBox->setObjectName(QStringLiteral("storage-loading"));
  auto* loadingLayout = new QVBoxLayout(loadingBox);
  loadingLayout->addWidget(new ProgressSpinner(36, loadingBox), 0, Qt::AlignCenter);
  // The spinner is index 0 of this stack and the scroll area, added at the end, is index 1.
  // syncContent() switches by these numbers, so the order of the two additions matters.
  stack->addWidget(loadingBox);

  const DrevikAppTheme& theme = themeOf(this);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("storage-scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With a bar that is always there the viewport keeps its width however long the list gets, so
  // the artifact layout, which is computed from that width, does not jump when a page is loaded.
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_ = scroll;
  auto* column = new QWidget;
  column->setObjectName(QStringLiteral("storage-column"));
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(12);
  auto* description = styled(text(this, u"Manage generated outputs, uploads, code, media, and shared files.",
                                  u"统一管理生成产物、上传文件、代码、媒体和共享内容。"),
                             theme.text.bodyMedium, &ColorRoles::onSurfaceVariant, QStringLiteral("storage-description"));
  description->setWordWrap(true);
  layout->addWidget(description);
  usageCard_ = buildUsageCard();
  layout->addWidget(usageCard_);
  uploadCard_ = buildUploadCard();
  layout->addWidget(uploadCard_);
  layout->addWidget(buildFilters());

  // Inline error.
  QFrame* error = tinted(QStringLiteral("storage-error"), &ColorRoles::errorContainer);
  {
    auto* row = new QHBoxLayout(error);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(icon(glyph::error, &ColorRoles::onErrorContainer, 20));
    auto* message = styled(QString(), theme.text.bodyMedium, &ColorRoles::onErrorContainer, QStringLiteral("storage-error-message"));
    message->setWordWrap(true);
    errorText_ = message;
    row->addWidget(message, 1);
    auto* retry = new QPushButton(strings(this).retry);
    retry->setObjectName(QStringLiteral("storage-retry"));
    setButtonVariant(retry, ButtonVariant::text);
    connect(retry, &QPushButton::clicked, this, &StoragePage::retry);
    row->addWidget(retry);
  }
  error_ = error;
  layout->addWidget(error);

  QFrame* indexing = card(QStringLiteral("storage-indexing"));
  {
    auto* row = new QHBoxLayout(indexing);
    row->setContentsMargins(16, 12, 16, 12);
    auto* label = styled(text(this, u"Historical artifacts are still being indexed.", u"历史产物仍在索引中，完成后可能出现更多内容。"),
                         theme.text.bodyMedium, &ColorRoles::onSurface);
    label->setWordWrap(true);
    row->addWidget(label);
  }
  indexing_ = indexing;
  layout->addWidget(indexing);

  summary_ = styled(QString(), theme.text.bodyMedium, &ColorRoles::onSurfaceVariant, QStringLiteral("storage-page-summary"));
  layout->addWidget(summary_);

  // The list layout's page selection.
  auto* selectPage = new QCheckBox(text(this, u"Select page", u"选择本页"));
  selectPage->setObjectName(QStringLiteral("storage-select-page"));
  // clicked is raised by the user and not by setChecked(), so the sync may set the box without
  // setting off a selection.
  connect(selectPage, &QCheckBox::clicked, this, [this](bool checked) { togglePageSelection(checked); });
  selectPage_ = selectPage;
  layout->addWidget(selectPage);

  // The bulk actions bar.
  QFrame* bulk = tinted(QStringLiteral("storage-bulk-actions"), &ColorRoles::primaryContainer, 0.35);
  {
    auto* col = new QVBoxLayout(bulk);
    col->setContentsMargins(16, 12, 16, 12);
    col->setSpacing(8);
    auto* header = new QHBoxLayout;
    bulkCount_ = styled(QString(), theme.text.titleSmall, &ColorRoles::onSurface, QStringLiteral("storage-bulk-count"));
    header->addWidget(bulkCount_, 1);
    auto* clearSelection = new QPushButton(text(this, u"Clear selection", u"清除选择"));
    clearSelection->setObjectName(QStringLiteral("storage-bulk-clear"));
    setButtonVariant(clearSelection, ButtonVariant::text);
    connect(clearSelection, &QPushButton::clicked, this, [this] {
      // A run has its own list of targets and sets the selection at its end, so clearing it
      // halfway would not stop anything.
      if (state_.bulkRunning) return;
      state_.selectedIds.clear();
      sync();
    });
    bulkClear_ = clearSelection;
    header->addWidget(clearSelection);
    col->addLayout(header);
    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("storage-bulk-progress"));
    progress->setAccessibleName(text(this, u"Updating the selected items", u"正在更新所选项"));
    // An empty range makes the bar a busy indicator: it moves without claiming how far the run has
    // come.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedHeight(4);
    bulkProgress_ = progress;
    col->addWidget(progress);
    auto* buttons = new QWidget;
    auto* flow = new FlowLayout(buttons, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    // Makes one outlined button whose click launches the given task. The function is copied into
    // the connection, since the helper and its argument are gone when the click comes.
    auto button = [&](const QString& name, char32_t glyphCode, std::function<QCoro::Task<void>()> run) {
      auto* b = new QPushButton(AppIcon::icon(glyphCode), QString());
      b->setObjectName(name);
      setButtonVariant(b, ButtonVariant::outlined);
      connect(b, &QPushButton::clicked, this, [run] { launch(run(), QString::fromLatin1(kTag)); });
      flow->addWidget(b);
      return b;
    };
    bulkRestore_ = button(QStringLiteral("storage-bulk-restore"), glyph::restore, [this] { return bulkRestore(); });
    bulkRestore_->setText(text(this, u"Restore", u"恢复"));
    bulkFavorite_ = button(QStringLiteral("storage-bulk-favorite"), glyph::favoriteBadge, [this] { return bulkFavorite(); });
    bulkCollections_ = button(QStringLiteral("storage-bulk-collections"), glyph::collections, [this] { return bulkCollections(); });
    bulkCollections_->setText(text(this, u"Set collections", u"批量设置集合"));
    bulkLifecycle_ = button(QStringLiteral("storage-bulk-lifecycle"), 57409, [this] { return bulkLifecycle(); });
    bulkDelete_ = button(QStringLiteral("storage-bulk-delete"), glyph::trash, [this] { return bulkDelete(); });
    bulkDelete_->setText(text(this, u"Delete", u"删除"));
    setButtonVariant(bulkDelete_, ButtonVariant::filled);
    setThemedStyleSheet(bulkDelete_, [](const DrevikAppTheme& t) {
      return QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 8px; padding: 8px 16px; }")
          .arg(t.colors.error.name(), t.colors.onError.name());
    });
    col->addWidget(buttons);
  }
  bulkBar_ = bulk;
  layout->addWidget(bulk);

  // Empty Trash.
  auto* emptyTrash = new QPushButton(AppIcon::icon(glyph::trash), text(this, u"Empty Trash", u"清空回收站"));
  emptyTrash->setObjectName(QStringLiteral("storage-empty-trash"));
  setButtonVariant(emptyTrash, ButtonVariant::outlined);
  connect(emptyTrash, &QPushButton::clicked, this, [this] { launch(this->emptyTrash(), QString::fromLatin1(kTag)); });
  emptyTrash_ = emptyTrash;
  layout->addWidget(emptyTrash, 0, Qt::AlignLeft);

  // The artifacts (block, grid or list) with a 16 px margin.
  auto* artifactBox = new QWidget;
  artifactBox->setObjectName(QStringLiteral("storage-artifacts"));
  auto* artifactLayout = new QVBoxLayout(artifactBox);
  artifactLayout->setContentsMargins(16, 16, 16, 16);
  // One set of callbacks serves both views, so opening, menus and selecting work alike in each
  // layout. Each hands the artifact to a method of the page.
  StorageArtifactCallbacks callbacks;
  // An artifact without content cannot be opened, so there is nothing to preview for it.
  callbacks.canOpen = [this](const StorageArtifact& a) { return a.contentUrl.has_value() && handles(StorageArtifactAction::preview); };
  callbacks.onOpen = [this](const StorageArtifact& a) { runAction(StorageArtifactAction::preview, a); };
  callbacks.onMenu = [this](const StorageArtifact& a) { launch(openMenu(a), QString::fromLatin1(kTag)); };
  callbacks.onSelect = [this](const StorageArtifact& a, bool selected) { toggleArtifactSelection(a, selected); };
  // The list view draws both rows and grid, the masonry view the blocks. They read the same model,
  // and syncContent() shows one of them at a time, so changing the layout needs no new data.
  auto* list = new StorageArtifactListView(model_, thumbnails_, callbacks);
  list->setObjectName(QStringLiteral("storage-artifact-list"));
  listView_ = list;
  auto* masonry = new StorageMasonryView(model_, thumbnails_, callbacks);
  masonry->setObjectName(QStringLiteral("storage-artifact-blocks"));
  masonry_ = masonry;
  artifactLayout->addWidget(list, 0, Qt::AlignLeft | Qt::AlignTop);
  artifactLayout->addWidget(masonry);
  artifactBox_ = artifactBox;
  layout->addWidget(artifactBox);

  // Empty state.
  auto* empty = new QWidget;
  empty->setObjectName(QStringLiteral("storage-empty"));
  {
    auto* col = new QVBoxLayout(empty);
    col->setContentsMargins(24, 48, 24, 48);
    col->setSpacing(12);
    auto* emptyIcon = new QLabel;
    emptyIcon->setObjectName(QStringLiteral("storage-empty-icon"));
    emptyIcon->setFixedSize(46, 46);
    col->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    auto* heading = styled(QString(), theme.text.titleMedium, &ColorRoles::onSurface, QStringLiteral("storage-empty-title"));
    heading->setAlignment(Qt::AlignCenter);
    col->addWidget(heading);
    auto* hint = styled(text(this, u"Upload a file or create something in a workspace.",
                             u"上传文件或在工作区生成内容，完成后会统一出现在这里。"),
                        theme.text.bodyMedium, &ColorRoles::onSurfaceVariant, QStringLiteral("storage-empty-hint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    col->addWidget(hint);
  }
  empty_ = empty;
  layout->addWidget(empty, 1);
  pager_ = buildPager();
  layout->addWidget(pager_);
  layout->addStretch(0);
  scroll->setWidget(column);
  stack->addWidget(scroll);

  auto* sections = new DesktopSectionLayout(tabs, stack, QStringLiteral("storage-views"));
  signedIn_ = sections;
  body->addWidget(sections);
  bodyStack_->addWidget(body);
  bodyStack_->setCurrentWidget(body);
}

QWidget* StoragePage::buildLoginRequired() {
  const DrevikAppTheme& theme = themeOf(this);
  const AppStrings& s = strings(this);
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("storage-login-required"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);
  column->addStretch(1);
  column->addWidget(icon(glyph::loginRequired, &ColorRoles::onSurface, 40), 0, Qt::AlignHCenter);
  auto* title = styled(s.loginRequired, theme.text.headlineSmall, &ColorRoles::onSurface, QStringLiteral("storage-login-title"));
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  auto* message = styled(text(this, u"Login to view and manage storage for the current organization.",
                              u"登录后可查看和管理当前组织的存储。"),
                         theme.text.bodyMedium, &ColorRoles::onSurfaceVariant, QStringLiteral("storage-login-message"));
  message->setAlignment(Qt::AlignCenter);
  message->setWordWrap(true);
  column->addWidget(message);
  auto* login = new QPushButton(AppIcon::icon(glyph::login), s.loginLabel);
  login->setObjectName(QStringLiteral("storage-login"));
  setButtonVariant(login, ButtonVariant::filled);
  // The page does not know how signing in is done; it calls what it was given, and an empty
  // function does nothing.
  connect(login, &QPushButton::clicked, this, [this] {
    if (onOpenLogin_) onOpenLogin_();
  });
  column->addWidget(login, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

QWidget* StoragePage::buildUsageCard() {
  const DrevikAppTheme& theme = themeOf(this);
  QFrame* frame = card(QStringLiteral("storage-usage"));
  auto* row = new QHBoxLayout(frame);
  row->setContentsMargins(16, 16, 16, 16);
  row->setSpacing(12);
  row->addWidget(icon(glyph::usage, &ColorRoles::primary, 20), 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(8);
  auto* title = new QHBoxLayout;
  title->addWidget(styled(strings(this).storageTitle, theme.text.titleSmall, &ColorRoles::onSurface, QStringLiteral("storage-usage-title")));
  title->addStretch(1);
  usagePlan_ = styled(QString(), theme.text.labelMedium, &ColorRoles::onSurfaceVariant, QStringLiteral("storage-usage-plan"));
  title->addWidget(usagePlan_);
  column->addLayout(title);
  usageUnavailable_ = styled(text(this, u"Storage usage is temporarily unavailable.", u"暂时无法获取存储用量。"),
                             theme.text.bodyMedium, &ColorRoles::onSurfaceVariant, QStringLiteral("storage-usage-unavailable"));
  column->addWidget(usageUnavailable_);
  auto* bar = new QProgressBar;
  bar->setObjectName(QStringLiteral("storage-usage-bar"));
  bar->setAccessibleName(text(this, u"Storage usage", u"存储用量"));
  // Thousandths rather than percent, so that small steps still move the bar.
  bar->setRange(0, 1000);
  bar->setTextVisible(false);
  bar->setFixedHeight(6);
  usageBar_ = bar;
  column->addWidget(bar);
  auto* line = new QHBoxLayout;
  usageText_ = styled(QString(), theme.text.bodySmall, &ColorRoles::onSurfaceVariant, QStringLiteral("storage-usage-text"));
  line->addWidget(usageText_, 1);
  usagePercentage_ = styled(QString(), theme.text.labelMedium, &ColorRoles::onSurface, QStringLiteral("storage-usage-percentage"));
  line->addWidget(usagePercentage_);
  column->addLayout(line);
  row->addLayout(column, 1);
  return frame;
}

QWidget* StoragePage::buildFilters() {
  const AppStrings& s = strings(this);
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("storage-filters"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  // Search.
  auto* search = new QLineEdit;
  search->setObjectName(QStringLiteral("storage-search"));
  search->setPlaceholderText(text(this, u"Search artifacts", u"搜索产物"));
  search->addAction(AppIcon::icon(glyph::search), QLineEdit::LeadingPosition);
  // A rebuild puts the search back from the state. The handler below listens to textEdited, which
  // reports the user's typing but not setText(), so this does not start a search.
  search->setText(state_.searchText);
  connect(search, &QLineEdit::textEdited, this, &StoragePage::searchChanged);
  connect(search, &QLineEdit::returnPressed, this, &StoragePage::submitSearch);
  search_ = search;
  auto* clear = iconButton(glyph::clear, QString(), QStringLiteral("storage-search-clear"));
  clear->setParent(search);
  clear->setCursor(Qt::ArrowCursor);
  connect(clear, &QToolButton::clicked, this, &StoragePage::clearSearch);
  searchClear_ = clear;
  auto* searchRow = new QHBoxLayout;
  searchRow->addWidget(search, 1);
  searchRow->addWidget(clear);
  column->addLayout(searchRow);

  // Collections.
  auto* collections = new ModalSelectField;
  collections->setLabel(text(this, u"Collections", u"集合"));
  collections->setLeadingIcon(glyph::collections);
  collections->setDense(true);
  // The entry for all collections carries an empty id, which becomes none here, because none is
  // what the query understands as no filter.
  collections->setOnChanged([this](const QVariant& value) {
    const QString id = value.toString();
    setCollectionFilter(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
  });
  collectionField_ = collections;
  auto* manage = iconButton(glyph::manageCollections, text(this, u"Manage collections", u"管理集合"),
                            QStringLiteral("storage-manage-collections"));
  manage->setAutoRaise(false);
  connect(manage, &QToolButton::clicked, this, [this] { launch(manageCollections(), QString::fromLatin1(kTag)); });
  manageCollections_ = manage;
  auto* collectionRow = new QHBoxLayout;
  collectionRow->addWidget(collections, 1);
  collectionRow->addWidget(manage);
  column->addLayout(collectionRow);

  // Sort.
  auto* sortRow = new QHBoxLayout;
  auto* sort = new ModalSelectField;
  sort->setObjectName(QStringLiteral("storage-sort"));
  sort->setLabel(text(this, u"Sort by", u"排序方式"));
  sort->setLeadingIcon(glyph::sort);
  sort->setDense(true);
  QList<ModalSelectOption> sortOptions;
  // The option's value is the enum's number, and the handler below casts it back. syncFilters()
  // sets the field with the same number.
  for (StorageSortField field : storageSortFields()) sortOptions.append(ModalSelectOption(int(field), sortFieldLabel(s, field)));
  sort->setOptions(sortOptions);
  sort->setOnChanged([this](const QVariant& value) { setSortField(StorageSortField(value.toInt())); });
  sortField_ = sort;
  sortRow->addWidget(sort, 1);
  auto* direction = iconButton(glyph::descending, QString(), QStringLiteral("storage-sort-direction"));
  direction->setAutoRaise(false);
  connect(direction, &QToolButton::clicked, this, &StoragePage::toggleSortDirection);
  sortDirection_ = direction;
  sortRow->addWidget(direction);
  column->addLayout(sortRow);

  // Page size.
  auto* pageSize = new ModalSelectField;
  pageSize->setObjectName(QStringLiteral("storage-page-size"));
  pageSize->setLabel(text(this, u"Items per page", u"每页数量"));
  pageSize->setLeadingIcon(glyph::pageSize);
  pageSize->setDense(true);
  QList<ModalSelectOption> sizes;
  for (int n : {24, 48, 96}) sizes.append(ModalSelectOption(n, pageSizeLabel(s, n)));
  pageSize->setOptions(sizes);
  pageSize->setOnChanged([this](const QVariant& value) { setPageSize(value.toInt()); });
  pageSizeField_ = pageSize;
  column->addWidget(pageSize);

  // Layout selector.
  auto* layoutScroll = new QScrollArea;
  layoutScroll->setObjectName(QStringLiteral("storage-layout"));
  layoutScroll->setFrameShape(QFrame::NoFrame);
  layoutScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  layoutScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  layoutScroll->setWidgetResizable(true);
  auto* segments = new QWidget;
  auto* segmentRow = new QHBoxLayout(segments);
  segmentRow->setContentsMargins(0, 0, 0, 0);
  segmentRow->setSpacing(0);
  auto* group = new QButtonGroup(segments);
  group->setExclusive(true);
  for (StorageLayout layout : storageLayouts()) {
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("storage-layout-") + QString::number(int(layout)));
    button->setText(layoutLabel(s, layout));
    // Set before the icon function, which reads the size to draw its pixmaps.
    button->setIconSize(QSize(18, 18));
    // The chosen segment is drawn in the primary colour: its glyph takes the colour drawn on it,
    // the others the button's own, so neither fades into what lies behind it.
    onThemeChange(button, [button, glyphCode = layoutIcon(layout)](const DrevikAppTheme& theme) {
      // One icon holds separate pixmaps for the plain, the chosen and the disabled segment, and Qt
      // picks the fitting one when the button's state changes. The function therefore has to run
      // just for a new theme, not for each click.
      QIcon icon;
      const QSize size = button->iconSize();
      icon.addPixmap(AppIcon::icon(glyphCode, theme.components.iconButton.foreground).pixmap(size), QIcon::Normal, QIcon::Off);
      icon.addPixmap(AppIcon::icon(glyphCode, theme.colors.onPrimary).pixmap(size), QIcon::Normal, QIcon::On);
      icon.addPixmap(AppIcon::icon(glyphCode, theme.components.iconButton.foreground).pixmap(size, QIcon::Disabled), QIcon::Disabled, QIcon::Off);
      button->setIcon(icon);
    }, "storage-layout-icon");
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setCheckable(true);
    button->setChecked(layout == state_.layout);
    group->addButton(button);
    connect(button, &QToolButton::clicked, this, [this, layout] { setLayoutMode(layout); });
    segmentRow->addWidget(button);
    layoutButtons_.append(button);
  }
  segmentRow->addStretch(1);
  layoutScroll->setWidget(segments);
  // The height is fixed to that of the buttons plus 4 px, since a scroll area would otherwise
  // claim more room than one row needs. In a narrow window the row scrolls sideways.
  layoutScroll->setFixedHeight(segments->sizeHint().height() + 4);
  column->addWidget(layoutScroll);
  return box;
}

QWidget* StoragePage::buildPager() {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("storage-pager"));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* previous = new QPushButton(AppIcon::icon(glyph::previous), text(this, u"Previous", u"上一页"));
  previous->setObjectName(QStringLiteral("storage-previous-page"));
  setButtonVariant(previous, ButtonVariant::outlined);
  connect(previous, &QPushButton::clicked, this, &StoragePage::goToPreviousPage);
  auto* label = new QLabel;
  label->setObjectName(QStringLiteral("storage-page-label"));
  label->setAlignment(Qt::AlignCenter);
  auto* next = new QPushButton(AppIcon::icon(glyph::next), text(this, u"Next", u"下一页"));
  next->setObjectName(QStringLiteral("storage-next-page"));
  // Right to left puts the arrow behind the word, on the side the button leads to.
  next->setLayoutDirection(Qt::RightToLeft);
  setButtonVariant(next, ButtonVariant::outlined);
  connect(next, &QPushButton::clicked, this, &StoragePage::goToNextPage);
  // Ignoring the buttons' own widths leaves the stretch factors to divide the room, so both get
  // the same width and the page label stays in the middle, however long the words are in a
  // language.
  for (QPushButton* b : {previous, next}) b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  row->addWidget(previous, 1);
  row->addWidget(label);
  row->addWidget(next, 1);
  previous_ = previous;
  next_ = next;
  pageLabel_ = label;
  return box;
}

// Copies state_ into the widgets and starts no load. The handlers call it after a change, and it
// can be called repeatedly, since it sets values rather than adding to them.
void StoragePage::sync() {
  if (!body_) return;
  auto* body = static_cast<QStackedWidget*>(body_.data());
  // The bar's Upload: only for a signed-in user the platform lets upload.
  upload_->setVisible(authSession_.isSignedIn() && state_.capabilities.upload);
  upload_->setEnabled(!state_.uploading);
  // Signed out, the login page takes the place of the rest. The widgets behind it are left as they
  // are and stateChanged is sent from here, because syncContent(), which sends it otherwise, is
  // not reached.
  if (!authSession_.isSignedIn()) {
    body->setCurrentWidget(loginRequired_);
    emit stateChanged();
    return;
  }
  body->setCurrentWidget(signedIn_);
  for (int i = 0; i < tabs_.size(); ++i) {
    // Entry i of the tabs belongs to entry i of storageViews(), as buildBody() made them in that
    // order.
    if (auto* tab = qobject_cast<DesktopSectionTab*>(tabs_[i].data())) tab->setSelected(storageViews()[i] == state_.view);
  }
  syncUsage();
  syncFilters();
  syncContent();
  syncUploads();
}

void StoragePage::syncUsage() {
  const AppStrings& s = strings(this);
  const std::optional<StorageUsage>& usage = state_.usage;
  usagePlan_->setText(usage ? usage->planName : QString());
  usagePlan_->setVisible(usage && !usage->planName.isEmpty());
  const bool failed = state_.usageError;
  usageUnavailable_->setVisible(failed);
  usageBar_->setVisible(!failed);
  usageText_->setVisible(!failed);
  usagePercentage_->setVisible(!failed && usage.has_value());
  // After a failure the note stands alone. The bar and the texts are hidden by now, so there is no
  // need to fill them.
  if (failed) return;
  // The bar runs from 0 to 1000, so a value of 0.256 is shown as 256.
  usageBar_->setValue(int(std::lround(usageBarValue(usage) * 1000)));
  // Going over the limit turns the bar to the error colour. The colour is chosen at each sync
  // because it depends on the usage as well as on the theme.
  const QColor barColor = usage && usage->overLimit ? themeOf(this).colors.error : themeOf(this).colors.primary;
  usageBar_->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 3px; background: %1; }"
                                          "QProgressBar::chunk { border-radius: 3px; background: %2; }")
                               .arg(themeOf(this).colors.surfaceContainerHighest.name(QColor::HexArgb),
                                    barColor.name(QColor::HexArgb)));
  // The text about calculating stands for the first load alone. A later one keeps the known
  // numbers on screen until the new ones arrive.
  usageText_->setText(state_.usageLoading && !usage ? text(this, u"Calculating storage usage…", u"正在计算存储用量…")
                                                    : usageLine(s, usage));
  usagePercentage_->setText(usagePercentageLabel(s, usage));
}

void StoragePage::syncFilters() {
  const AppStrings& s = strings(this);
  // The field is written just when it differs, because setText() moves the cursor to the end and
  // would disturb someone typing in the middle of the text.
  if (search_ && search_->text() != state_.searchText) {
    const QSignalBlocker blocker(search_);
    search_->setText(state_.searchText);
  }
  searchClear_->setVisible(!state_.searchText.isEmpty());
  QList<ModalSelectOption> options{ModalSelectOption(QString(), text(this, u"All collections", u"所有集合"))};
  for (const StorageCollection& c : state_.collections) {
    // The count is part of the label, such as "Reports (12)", which is why collections are loaded
    // again after a bulk delete or restore.
    options.append(ModalSelectOption(c.id, c.name + QStringLiteral(" (") + QString::number(c.artifactCount) + QLatin1Char(')')));
  }
  collectionField_->setOptions(options);
  collectionField_->setValue(state_.collectionFilter.value_or(QString()));
  // The field's name tells the current filter: "storage-collection-all" without one, or the
  // collection's id at the end with one. Code that looks the field up by name has to reckon with
  // the change.
  collectionField_->setObjectName(QStringLiteral("storage-collection-") + state_.collectionFilter.value_or(QStringLiteral("all")));
  sortField_->setValue(int(state_.sortField));
  const bool ascending = state_.sortDirection == StorageSortDirection::ascending;
  sortDirection_->setIcon(AppIcon::icon(ascending ? glyph::ascending : glyph::descending));
  sortDirection_->setToolTip(ascending ? text(this, u"Ascending", u"升序") : text(this, u"Descending", u"降序"));
  sortDirection_->setAccessibleName(sortDirection_->toolTip());
  pageSizeField_->setValue(state_.pageSize);
  for (int i = 0; i < layoutButtons_.size(); ++i) {
    // In an exclusive group the checked button cannot be unchecked directly; checking the new one
    // releases the old. The loop therefore gives the right result whichever of the two comes
    // first.
    if (layoutButtons_[i]) layoutButtons_[i]->setChecked(storageLayouts()[i] == state_.layout);
  }
  (void)s;
}

void StoragePage::syncContent() {
  // The change signal of the report scope reaches this directly, so it makes its own checks
  // instead of relying on those in sync().
  if (!contentStack_ || !authSession_.isSignedIn()) return;
  const AppStrings& s = strings(this);
  const QList<StorageArtifact> visible = visibleArtifacts();
  // The page-wide spinner only stands for a page with nothing on it yet: a search that finds
  // nothing, or a field the user is in, keeps the filters where they are while a load runs.
  QWidget* focused = QApplication::focusWidget();
  // Index 1 is the scroll area with the filters. A field in it that has the focus would lose it if
  // the spinner took its place.
  const bool userInContent = focused && contentStack_->widget(1) && contentStack_->widget(1)->isAncestorOf(focused);
  const bool onlySpinner = state_.loading && visible.isEmpty() && !state_.error && state_.searchText.isEmpty() && !userInContent;
  // With a search text, an error or something already listed the content stays in front during a
  // load; otherwise the spinner, index 0, covers it.
  contentStack_->setCurrentIndex(onlySpinner ? 0 : 1);
  error_->setVisible(state_.error.has_value());
  errorText_->setText(state_.error.value_or(QString()));
  indexing_->setVisible(state_.migrationState != QLatin1String("ready"));
  // The page index counts from 0 and is shown from 1. The number of items is that of the visible
  // ones, so reported artifacts are not counted.
  summary_->setText(s.storagePageSummary(state_.pageIndex + 1, visible.size()));
  const bool trash = state_.view == StorageView::deleted;
  const bool hasVisible = !visible.isEmpty();
  artifactBox_->setVisible(hasVisible);
  // A failed load shows its error, not a claim that nothing is stored.
  empty_->setVisible(!hasVisible && !state_.error);
  if (auto* emptyIcon = empty_->findChild<QLabel*>(QStringLiteral("storage-empty-icon"))) {
    emptyIcon->setPixmap(AppIcon::icon(trash ? glyph::trash : glyph::collections, themeOf(this).colors.onSurfaceVariant).pixmap(46, 46));
  }
  if (auto* title = empty_->findChild<QLabel*>(QStringLiteral("storage-empty-title"))) {
    title->setText(trash ? text(this, u"Trash is empty", u"回收站为空") : text(this, u"No artifacts here yet", u"这里还没有产物"));
  }
  if (auto* hint = empty_->findChild<QLabel*>(QStringLiteral("storage-empty-hint"))) hint->setVisible(!trash);
  // A list that fits on one page has neither an earlier page nor a cursor, and the pager is not
  // shown. On the last page of several it stays, so that the user can go back.
  pager_->setVisible(state_.pageIndex > 0 || state_.nextCursor.has_value());
  // Both buttons rest while a load runs, so quick presses cannot move through positions whose
  // pages have not arrived.
  previous_->setEnabled(state_.pageIndex > 0 && !state_.loading);
  next_->setEnabled(state_.nextCursor.has_value() && !state_.loading);
  pageLabel_->setText(s.historyPage(state_.pageIndex + 1));

  // Selection controls of the list layout.
  const bool list = state_.layout == StorageLayout::list;
  // The box for the whole page looks just at artifacts the user may manage. It is checked when
  // these are all selected; if 3 of 5 are manageable, those 3 are enough. Without any, allSelected
  // would stay true, hence the test of anyManaged along with it.
  bool anyManaged = false;
  bool allSelected = true;
  for (const StorageArtifact& a : state_.artifacts) {
    if (!a.permissions.manage) continue;
    anyManaged = true;
    allSelected = allSelected && state_.selectedIds.contains(a.id);
  }
  auto* selectPage = static_cast<QCheckBox*>(selectPage_.data());
  selectPage->setVisible(list && anyManaged);
  selectPage->setChecked(anyManaged && allSelected);
  selectPage->setEnabled(!state_.bulkRunning);
  const QList<StorageArtifact> selected = state_.selectedArtifacts();
  bulkBar_->setVisible(list && !state_.selectedIds.isEmpty());
  bulkCount_->setText(s.storageSelectedCount(selected.size()));
  bulkClear_->setEnabled(!state_.bulkRunning);
  bulkProgress_->setVisible(state_.bulkRunning);
  // These start as false for an empty selection, so the buttons then offer adding to favourites
  // and archiving. The two rules match those in bulkFavorite() and bulkLifecycle(), which decide
  // what a press does.
  bool allFavorited = !selected.isEmpty();
  bool allArchived = !selected.isEmpty();
  for (const StorageArtifact& a : selected) {
    allFavorited = allFavorited && a.userState.favorited;
    allArchived = allArchived && a.lifecycleState == QLatin1String("archived");
  }
  // In Trash the bar offers just restoring; elsewhere it offers the others, with collections
  // depending on the user's rights as well.
  bulkRestore_->setVisible(trash);
  bulkFavorite_->setVisible(!trash);
  bulkCollections_->setVisible(!trash && state_.canManageCollections());
  bulkLifecycle_->setVisible(!trash);
  bulkDelete_->setVisible(!trash);
  bulkFavorite_->setText(allFavorited ? text(this, u"Remove from favorites", u"取消收藏")
                                      : text(this, u"Add to favorites", u"添加到收藏"));
  bulkLifecycle_->setText(allArchived ? text(this, u"Restore", u"恢复") : text(this, u"Archive", u"归档"));
  bulkLifecycle_->setIcon(AppIcon::icon(57409));
  for (QPushButton* b : {bulkRestore_.data(), bulkFavorite_.data(), bulkCollections_.data(), bulkLifecycle_.data(), bulkDelete_.data()}) {
    b->setEnabled(!state_.bulkRunning);
  }
  // Shown when Trash has something visible in it, so there is no button for emptying an empty
  // list.
  emptyTrash_->setVisible(trash && hasVisible);

  // The names are looked up here, so the views can print an artifact's collections without knowing
  // the page's collection list.
  QHash<QString, QStringList> names;
  for (const StorageArtifact& a : visible) names.insert(a.id, state_.collectionNames(a));
  model_->setArtifacts(visible, names, state_.selectedIds, state_.layout == StorageLayout::list);
  // Visibility is set before layoutArtifacts() below, which passes over a view that is not
  // visible. In the other order a view just switched on would keep its old width.
  listView_->setVisible(state_.layout != StorageLayout::block);
  masonry_->setVisible(state_.layout == StorageLayout::block);
  if (state_.layout != StorageLayout::block) listView_->setGrid(state_.layout == StorageLayout::grid);
  // The grid's trailing gap lies in the right margin.
  if (QLayout* box = artifactBox_->layout()) {
    // The grid leaves a gap after each tile, the last of a row included. Taking that gap off the
    // right margin makes both sides look alike: with a gap of 12 the margin would be 4.
    box->setContentsMargins(16, 16, state_.layout == StorageLayout::grid ? 16 - storage_paint::kGridGap : 16, 16);
  }
  layoutArtifacts();
  emit stateChanged();
}

void StoragePage::layoutArtifacts() {
  if (!artifactBox_ || !scroll_) return;
  // The width inside the artifacts' margin.
  const int width = std::max(1, scroll_->viewport()->width() - 32 - 32);
  if (listView_ && listView_->isVisible()) listView_->setContentWidth(width);
  if (masonry_ && masonry_->isVisible()) {
    masonry_->setFixedWidth(width);
    // The masonry places its cards by its width, so the width has to be set first.
    masonry_->relayout();
  }
}

// Tells where an artifact is drawn, in the page's own coordinates, whichever view is showing. It
// gives an empty rectangle when neither view is visible or the key is not found.
QRect StoragePage::artifactRect(const QString& key) const {
  if (masonry_ && masonry_->isVisible()) {
    const QRect r = masonry_->itemRect(key);
    // An empty rectangle is returned unmapped. Moving it by the view's position would give it a
    // place and make it look like a real one.
    return r.isEmpty() ? r : QRect(masonry_->mapTo(this, r.topLeft()), r.size());
  }
  if (listView_ && listView_->isVisible()) {
    const QRect r = listView_->itemRect(key);
    return r.isEmpty() ? r : QRect(listView_->mapTo(this, r.topLeft()), r.size());
  }
  return {};
}

// Like artifactRect(), but for the spot that opens the artifact's menu.
QRect StoragePage::artifactMenuRect(const QString& key) const {
  if (masonry_ && masonry_->isVisible()) {
    const QRect r = masonry_->menuRect(key);
    return r.isEmpty() ? r : QRect(masonry_->mapTo(this, r.topLeft()), r.size());
  }
  if (listView_ && listView_->isVisible()) {
    const QRect r = listView_->menuRect(key);
    return r.isEmpty() ? r : QRect(listView_->mapTo(this, r.topLeft()), r.size());
  }
  return {};
}

QWidget* StoragePage::artifactSurface() const {
  if (masonry_ && masonry_->isVisible()) return masonry_;
  // The list is a scrolling view, whose items are drawn on its viewport and whose mouse events
  // arrive there. The masonry draws on itself, so it is returned as it is.
  if (listView_ && listView_->isVisible()) return listView_->viewport();
  return nullptr;
}

}  // namespace vorlix
