/*
 * Builds the signed-in settings page: a menu of destinations that, on a wide enough desktop body,
 * sits beside a pane showing the selected detail. Width decides the layout: a resize or the first
 * show reaches build(), which makes the panes, while session, language and parent changes are
 * gathered into one queued rebuild that syncs the existing rows. rebuildMenu() asks
 * drawerSettingsDestinations() which rows the session may see and collects the detail builders, so
 * it has to run before showDetail(), which looks them up. Cache measuring and clearing run as
 * coroutines that share a generation counter and a few flags, from which the cache tiles take
 * their text. The free functions at the end hold the rules for roles, row order, labels and size
 * text.
 */
#include "app/features/shell/drawer_settings_page.h"

#include <QEvent>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

#include "app/core/text/app_strings.h"
#include "app/core/theme/app_toast.h"
#include "app/core/version/app_version_label.h"
#include "app/core/widgets/app_viewport.h"
#include "app/core/widgets/styled_labels.h"
#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/cache/image_file_cache.h"
#include "app/core/cache/media_file_cache.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/legal/ai_sharing.h"
#include "app/features/shell/appearance_preference_section.h"
#include "app/features/shell/drawer_account_settings_page.h"
#include "app/features/shell/settings_list_tile.h"
#include "app/platform/app_dialog.h"
#include "app/platform/keyed_rows.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"

namespace vorlix {
namespace {

// These code points lie in Unicode's Private Use Area, so they have a picture only in the icon
// font the tiles draw with. Changing that font means checking each value again.
constexpr char32_t kPlanActiveGlyph = 0xE1D6;    // crown
constexpr char32_t kPlanInactiveGlyph = 0xE412;  // sparkles
constexpr char32_t kAppearanceGlyph = 0xE603;
constexpr char32_t kHelpGlyph = 0xE082;          // circle-help
constexpr char32_t kBillingGlyph = 0xE3D3;       // receipt
constexpr char32_t kDashboardGlyph = 0xE1C1;     // layout-dashboard
constexpr char32_t kUsageGlyph = 0xE2A3;         // chart-column
constexpr char32_t kDeveloperGlyph = 0xE093;     // code
constexpr char32_t kAccountGlyph = 0xE468;       // user-round
constexpr char32_t kQuotasGlyph = 0xE1BF;        // gauge
constexpr char32_t kAuditGlyph = 0xE45F;         // scroll-text
constexpr char32_t kReferralGlyph = 0xE0E1;      // gift
constexpr char32_t kCacheGlyph = 0xE0ED;         // hard-drive
constexpr char32_t kPermissionsGlyph = 0xE10B;   // lock
constexpr char32_t kSignOutGlyph = 0xE10E;       // log-out
constexpr char32_t kSharingGlyph = 0xE517;       // shield-half

// Passed to each launch() here as the label of the coroutine it starts.
const char* const kTag = "[settings]";

// Gives the role in the current organization in a form that compares exactly: " Admin " becomes
// "admin". Without a current organization the result is empty, which matches none of the roles
// tested below.
QString normalizedRole(const AuthSessionController& session) {
  const std::optional<AuthOrgMembership> membership = session.currentOrg();
  return membership ? membership->role.trimmed().toLower() : QString();
}

QString clearingText(const AppStrings& s) { return pickText(s, u"Clearing cache…", u"正在清理缓存…"); }

// The dialog's four texts together, so that building the dialog and retranslating it read the same
// source and cannot drift apart.
struct ClearCacheTexts {
  QString title, text, cancel, clear;
};

ClearCacheTexts clearCacheTexts(const AppStrings& s) {
  ClearCacheTexts t;
  t.title = pickText(s, u"Clear cache", u"清理缓存");
  t.text = pickText(
      s,
      u"Clear cached images, thumbnails and downloaded media, including incomplete downloads. Active "
      u"downloads will stop and can be downloaded again. Chats, sign-in data, and files saved to Photos "
      u"or Files will be kept.",
      u"清理此设备上的图片、缩略图与下载媒体缓存，含未完成的下载。正在下载的任务会中断，之后可重新下载。"
      u"不会删除聊天记录、登录信息或已保存到相册和文件 App 的作品。");
  t.cancel = pickText(s, u"Cancel", u"取消");
  t.clear = pickText(s, u"Clear", u"清理");
  return t;
}

// A dialog's box that reads its texts again on a language change.
class LanguageFollowingBox : public QWidget {
 public:
  using QWidget::QWidget;
  // Set by whoever fills the box, once its labels exist. While it is empty a language change
  // passes without effect.
  std::function<void()> retranslate;

 protected:
  void changeEvent(QEvent* event) override {
    // The base class handles the change first, then the texts are read again.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && retranslate) retranslate();
  }
};

// The confirmation of a clear: made outside the coroutine that awaits it.
AppDialogBuilder clearCacheDialogBuilder(const AppStrings& s) {
  const ClearCacheTexts texts = clearCacheTexts(s);
  // Copied into separate strings because the returned builder runs after this function has ended,
  // when the local texts are gone.
  const QString title = texts.title, text = texts.text, cancel = texts.cancel, clear = texts.clear;
  return [title, text, cancel, clear](QWidget* parent) -> QWidget* {
    auto* box = new LanguageFollowingBox(parent);
    box->setObjectName(QStringLiteral("app-drawer-clear-cache-dialog"));
    const DrevikAppTheme& theme = themeOf(parent);
    const auto& dialog = theme.components.dialog;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(dialog.insetPadding);
    column->setSpacing(16);
    // PlainText on both labels stops Qt from guessing that a text is rich text and interpreting it
    // as markup.
    auto* heading = new QLabel(title);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(dialog.title.font(heading->font()));
    heading->setWordWrap(true);
    column->addWidget(heading);
    auto* body = new QLabel(text);
    body->setTextFormat(Qt::PlainText);
    body->setFont(dialog.content.font(body->font()));
    body->setWordWrap(true);
    column->addWidget(body);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancelButton = new QPushButton(cancel);
    cancelButton->setObjectName(QStringLiteral("app-drawer-cancel-clear-cache-button"));
    setButtonVariant(cancelButton, ButtonVariant::text);
    auto* clearButton = new QPushButton(clear);
    clearButton->setObjectName(QStringLiteral("app-drawer-confirm-clear-cache-button"));
    setButtonVariant(clearButton, ButtonVariant::text);
    // Both buttons answer by popping the dialog's route with a bool. The awaiting coroutine goes
    // on only with true, so Cancel and a dialog closed without an answer have the same effect.
    QObject::connect(cancelButton, &QPushButton::clicked, cancelButton, [cancelButton] {
      if (Navigator* n = Navigator::maybeOf(cancelButton)) n->pop(QVariant(false));
    });
    QObject::connect(clearButton, &QPushButton::clicked, clearButton, [clearButton] {
      if (Navigator* n = Navigator::maybeOf(clearButton)) n->pop(QVariant(true));
    });
    row->addWidget(cancelButton);
    row->addWidget(clearButton);
    column->addLayout(row);
    // The texts follow a live language change while the dialog is open.
    box->retranslate = [box, heading, body, cancelButton, clearButton] {
      const ClearCacheTexts t = clearCacheTexts(strings(box));
      heading->setText(t.title);
      body->setText(t.text);
      cancelButton->setText(t.cancel);
      clearButton->setText(t.clear);
    };
    return box;
  };
}

// The frame of a detail the settings page makes itself: an app bar with the title over a
// scrolling list holding the one child. The title follows the language itself, so a language
// switch does not have to make the page (and take the focus) anew.
QWidget* settingsDetail(const QString& english, const QString& chinese, QWidget* child) {
  auto* page = new PageScaffold;
  page->setObjectName(QStringLiteral("settings-detail"));
  auto* bar = new AppBar;
  bar->setTitle(english, chinese);
  page->setAppBar(bar);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 8, 16, 16);
  column->addWidget(child);
  // The stretch takes the spare height, so a short child stays at the top instead of being spread
  // over the viewport.
  column->addStretch(1);
  scroll->setWidget(content);
  page->setBody(scroll);
  return page;
}

// Takes a widget out of view at once but destroys it only when control is back in the event loop.
// A rebuild can start inside an event of the page's own widgets, where deleting directly could
// destroy an object whose handler is still running. Null is accepted, as layout items without a
// widget give null.
void dropLater(QWidget* widget) {
  if (!widget) return;
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

class DrawerSettingsPage;

// The body of the settings frame: it tells the page its width, which picks the layout.
class SettingsBody : public QWidget {
 public:
  explicit SettingsBody(std::function<void()> onResize) : onResize_(std::move(onResize)) {
    setObjectName(QStringLiteral("settings-body"));
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
  }
  QHBoxLayout* row() const { return layout_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // Called without a test, so the constructor has to be given a non-empty function. The base
    // class has handled the event by now and width() is already the new one.
    onResize_();
  }

 private:
  std::function<void()> onResize_;
  QHBoxLayout* layout_;
};

// The menu pane of the two-pane layout, on the surface colour.
class MenuPane : public QWidget {
 public:
  MenuPane() {
    setObjectName(QStringLiteral("settings-menu-pane"));
    setFixedWidth(kSettingsMenuWidth);
    followTheme(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The colour is looked up on every paint rather than stored, so a repaint after a theme change
    // is enough to show the new one.
    p.fillRect(rect(), themeOf(this).colors.surface);
  }
};

// The one pixel line between menu and detail, made only for the two-pane layout. Like the menu
// pane it reads its colour while painting.
class VerticalDivider : public QWidget {
 public:
  VerticalDivider() {
    setFixedWidth(1);
    followTheme(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), themeOf(this).components.divider.color);
  }
};

// Holds the state that outlives a layout switch (selection, preferences, cache figures), while the
// widgets of the menu and detail pane are thrown away and made anew by build(). Nothing of the
// menu exists until the page is first shown or resized while visible; an empty twoPane_ marks that
// time.
class DrawerSettingsPage : public QWidget {
 public:
  explicit DrawerSettingsPage(DrawerSettingsPageOptions options, QWidget* parent)
      : QWidget(parent),
        options_(std::move(options)),
        themePreference_(options_.themePreference),
        localePreference_(options_.localePreference) {
    setObjectName(QStringLiteral("signed-in-settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scaffold_ = new PageScaffold;
    appBar_ = new AppBar;
    scaffold_->setAppBar(appBar_);
    // The body reports each resize, and this is what moves the page between one and two panes
    // while a window is being dragged.
    body_ = new SettingsBody([this] { layoutMayHaveChanged(); });
    scaffold_->setBody(body_);
    layout->addWidget(scaffold_);
    if (options_.authSession) {
      // Queued rather than done at once, so several session changes in a row cost one rebuild.
      // With this as context the connection ends with the page.
      connect(options_.authSession, &AuthSessionController::changed, this, [this] { scheduleRebuild(); });
    }
    // The measurement starts before there is a tile to show it. Tiles made later pick up the state
    // reached by then, because cacheTile() refreshes a new tile at once.
    launch(loadCacheSize(), QLatin1String(kTag));
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    // The first show builds the page. A later show with a rebuild pending does it now, so the page
    // does not appear with old rows; the timer already queued still fires and merely syncs again.
    if (!twoPane_) build();
    else if (rebuildPending_) rebuild();
  }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    // The own details (appearance, cache) follow the language in place; only the menu is redone.
    if (event->type() == QEvent::LanguageChange) {
      // The cache tile's menu row has no update function, and in two panes the tile sits in the
      // detail, outside the menu. Syncing the menu would therefore leave its old language
      // standing, so the tiles are refreshed directly.
      refreshCacheTiles();
      scheduleRebuild();
    }
  }
  bool event(QEvent* event) override {
    // Made before it joined its window: the scopes it reads (strings, AI sharing) are those of
    // its new place.
    if (event->type() == QEvent::ParentChange && twoPane_) scheduleRebuild(true);
    return QWidget::event(event);
  }

 private:
  // The injected cache wins, and the process-wide one is used otherwise. Every use in this class
  // goes through this accessor and the next one, so measuring and clearing work on the same
  // caches.
  ImageFileCache& imageCache() const {
    return options_.imageCache ? *options_.imageCache : ImageFileCache::shared();
  }
  MediaFileCache& mediaCache() const {
    return options_.mediaCache ? *options_.mediaCache : MediaFileCache::shared();
  }
  // Dereferences without a test: createDrawerSettingsPage() refuses a null session, and the
  // session has to stay alive for as long as the page can rebuild.
  const AuthSessionController& session() const { return *options_.authSession; }

  bool wantsTwoPane() const {
    // The limit is inclusive: a body exactly kSettingsTwoPaneMinWidth wide gets two panes. Outside
    // desktop mode the width does not matter.
    return options_.desktopMode && body_->width() >= kSettingsTwoPaneMinWidth;
  }

  void layoutMayHaveChanged() {
    // A page still hidden and unbuilt waits for its show event, since its width may not be final
    // yet.
    if (!isVisible() && !twoPane_) return;
    // Rebuilds only when the limit is crossed, not on every resize. An empty twoPane_ differs from
    // true and false alike, so a resize that reaches a visible page before its first build also
    // builds it.
    if (twoPane_ != wantsTwoPane()) build();
  }

  void scheduleRebuild(bool detailToo = false) {
    // The wish to redo the detail is kept even when a rebuild is already queued. For example, a
    // session change followed by a move to a new parent gives one rebuild, and it includes the
    // detail.
    rebuildDetail_ = rebuildDetail_ || detailToo;
    if (rebuildPending_) return;
    rebuildPending_ = true;
    // A zero timer runs once control returns to the event loop. With this as context it is dropped
    // if the page is destroyed first.
    QTimer::singleShot(0, this, [this] { rebuild(); });
  }

  void rebuild() {
    rebuildPending_ = false;
    if (!twoPane_) return;  // built on first show
    const bool detailToo = rebuildDetail_;
    rebuildDetail_ = false;
    rebuildMenu();
    // The menu has just refilled the builders that the detail is looked up in. In one pane there
    // is no detail to bring up to date.
    if (*twoPane_) showDetail(detailToo);
  }

  // The whole body for the layout the width asks for.
  void build() {
    // Stored first, because rebuildMenu() and the row functions below choose their form by it.
    twoPane_ = wantsTwoPane();
    // A full build covers whatever was queued, so both flags are cleared. The queued timer still
    // fires and then finds little to change.
    rebuildPending_ = false;
    rebuildDetail_ = false;
    appBar_->setTitle(strings(this).settingsTitle);
    QHBoxLayout* row = body_->row();
    // Deleting a layout item does not delete its widget, so the two are disposed of separately.
    while (QLayoutItem* item = row->takeAt(0)) {
      dropLater(item->widget());
      delete item;
    }
    menuScroll_ = new QScrollArea;
    menuScroll_->setObjectName(QStringLiteral("settings-menu"));
    menuScroll_->setFrameShape(QFrame::NoFrame);
    menuScroll_->setWidgetResizable(true);
    menuScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list's rows live as long as this layout does; changes update them in place.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 16);
    column->setSpacing(2);
    // Spare height goes to this stretch, which keeps the rows together at the top.
    column->addStretch(1);
    menuRows_ = new KeyedRows(column, 0, content);
    menuScroll_->setWidget(content);
    // The old navigator is only due for deletion and may still exist, so its pointer would not be
    // null by itself. Clearing it makes showDetail() do nothing in one pane, and clearing the
    // destination makes it fill a new pane even if the selection is unchanged.
    detailNavigator_ = nullptr;
    detailDestination_.reset();
    if (!*twoPane_) {
      row->addWidget(menuScroll_, 1);
      rebuildMenu();
      return;
    }
    auto* pane = new MenuPane;
    auto* paneLayout = new QVBoxLayout(pane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->addWidget(menuScroll_);
    row->addWidget(pane);
    row->addWidget(new VerticalDivider);
    // The detail pane's own navigator: what a detail opens opens beside the list, and a back
    // request closes that first.
    detailNavigator_ = new Navigator;
    detailNavigator_->setObjectName(QStringLiteral("settings-detail-navigator"));
    auto* viewport = new AppViewport(detailNavigator_);
    viewport->setObjectName(QStringLiteral("settings-detail-pane"));
    row->addWidget(viewport, 1);
    rebuildMenu();
    // The order matters: the menu sync has collected the detail builders that this call needs. The
    // selection survives the switch, so widening the window brings back the detail that was last
    // selected.
    showDetail(false);
  }

  // --- the list ---

  // One row of the list: made once for its key, updated in place on every change.
  struct MenuRow {
    std::function<QWidget*()> make;
    std::function<void(QWidget*)> update;
  };
  using MenuRows = QList<std::pair<QString, MenuRow>>;

  // Works out the wanted rows from the present session and layout as keyed descriptions, then lets
  // the sync bring the widgets in line. Keys must be unique within one menu, since byKey holds a
  // single row for each. It also refills details_ as a side effect of addEntry().
  void rebuildMenu() {
    const AppStrings& s = strings(this);
    appBar_->setTitle(s.settingsTitle);
    if (!menuRows_) return;
    const bool twoPane = twoPane_.value_or(false);
    AiSharingController* sharing = AiSharingScope::of(this);
    const QList<SettingsDestination> rows =
        drawerSettingsDestinations(session(), options_.pageBuilders, options_.desktopMode, twoPane, sharing,
                                   options_.offersPermissions);
    // Emptied before the rows are added, so a destination the session may no longer see loses its
    // detail too.
    details_.clear();
    cacheTiles_.removeAll(nullptr);

    MenuRows menu;
    auto divider = [&menu](const QString& key) { menu.append({key, MenuRow{[] { return settingsDivider(); }, {}}}); };
    bool groupDivider = false;
    for (SettingsDestination d : rows) {
      // One divider opens the management group, whichever of the two rows comes first. With both
      // present the flag keeps a second divider out.
      if ((d == SettingsDestination::memberQuotas || d == SettingsDestination::auditLog) && !groupDivider) {
        divider(QStringLiteral("divider:group"));
        groupDivider = true;
      }
      // In one pane the appearance controls stand in the list itself. In two panes this is skipped
      // and addRow() makes an ordinary row that selects a detail.
      if (d == SettingsDestination::appearance && !twoPane) {
        divider(QStringLiteral("divider:appearance"));
        menu.append({QStringLiteral("appearance-section"), MenuRow{[this] { return appearanceSection(); }, {}}});
        divider(QStringLiteral("divider:after-appearance"));
        continue;
      }
      // One pane puts the working cache tile straight into the list. Two panes put a plain entry
      // there, and the tile that measures and clears is made inside the detail.
      if (d == SettingsDestination::cache) {
        if (!twoPane) {
          menu.append({QStringLiteral("cache-tile"), MenuRow{[this] { return cacheTile(); }, {}}});
        } else {
          divider(QStringLiteral("divider:cache"));
          addEntry(menu, d, kCacheGlyph, {}, {}, [this](QWidget*) {
            return settingsDetail(QStringLiteral("Cache"), QStringLiteral("缓存"), cacheTile());
          });
        }
        continue;
      }
      if (d == SettingsDestination::sharing) continue;  // after the version label
      addRow(menu, d, sharing);
    }
    divider(QStringLiteral("divider:sign-out"));
    menu.append({QStringLiteral("sign-out"), MenuRow{[this] {
                                                       auto* signOut = new SettingsListTile(kSignOutGlyph, QString(), {}, [this] {
                                                         // The settings close before the sign-out runs, so
                                                         // its action starts with this page's route already
                                                         // taken off.
                                                         closeThen(options_.onSignOut);
                                                       });
                                                       signOut->setObjectName(QStringLiteral("app-drawer-sign-out-tile"));
                                                       return signOut;
                                                     },
                                                     [this](QWidget* row) {
                                                       static_cast<SettingsListTile*>(row)->setTexts(
                                                           strings(this).signOutLabel, {});
                                                     }}});
    if (options_.versionInfo.isValid()) {
      menu.append({QStringLiteral("version"), MenuRow{[this] {
                                                        const DrevikAppTheme& theme = themeOf(this);
                                                        TextStyle style = theme.text.bodySmall;
                                                        style.color = theme.colors.outline;
                                                        auto* box = new QWidget;
                                                        auto* line = new QHBoxLayout(box);
                                                        line->setContentsMargins(0, 8, 0, 0);
                                                        auto* version = new AppVersionLabel(options_.versionInfo, Qt::AlignHCenter, style);
                                                        // The outline role is for strokes; text needs the muted text role to read.
                                                        labels::setTextColor(version, &ColorRoles::onSurfaceVariant);
                                                        line->addWidget(version, 0, Qt::AlignHCenter);
                                                        return box;
                                                      },
                                                      {}}});
    }
    // Added by hand at the end: the destination list places sharing after cache, but on screen it
    // comes below sign-out and the version.
    if (rows.contains(SettingsDestination::sharing)) addRow(menu, SettingsDestination::sharing, sharing);

    QStringList keys;
    QHash<QString, MenuRow> byKey;
    for (const auto& [key, row] : menu) {
      keys.append(key);
      byKey.insert(key, row);
    }
    // Both functions borrow the local byKey, so they are valid only during this call.
    menuRows_->sync(
        keys, [&byKey](const QString& key) { return byKey.value(key).make(); },
        [&byKey](QWidget* row, const QString& key) {
          if (const auto& update = byKey.value(key).update) update(row);
        });
  }

  // Turns one destination into its menu row. Glyph, opener and special detail are chosen here, and
  // addEntry() decides whether a tap selects or opens. Cache does not get here, as rebuildMenu()
  // has dealt with it.
  void addRow(MenuRows& menu, SettingsDestination d, AiSharingController* sharing) {
    const AppStrings& s = strings(this);
    const SettingsPageBuilder builder = options_.pageBuilders.value(d);
    switch (d) {
      case SettingsDestination::plan:
        // Glyph and subtitle are worked out on each rebuild and applied by the row's update, so a
        // plan that starts or ends changes the existing row.
        addEntry(menu, d, session().hasActiveService() ? kPlanActiveGlyph : kPlanInactiveGlyph,
                 settingsPlanSubtitle(s, session()), opener(options_.onOpenPlan, builder));
        break;
      case SettingsDestination::appearance:
        addEntry(menu, d, kAppearanceGlyph, {}, {}, [this](QWidget*) {
          return settingsDetail(QStringLiteral("Appearance"), QStringLiteral("外观语言"), appearanceSection());
        });
        break;
      case SettingsDestination::help: addEntry(menu, d, kHelpGlyph, {}, opener({}, builder)); break;
      case SettingsDestination::billing:
        addEntry(menu, d, kBillingGlyph, {}, opener(options_.onOpenBilling, builder));
        break;
      case SettingsDestination::dashboard:
        addEntry(menu, d, kDashboardGlyph, {}, opener(options_.onOpenDashboard, builder));
        break;
      case SettingsDestination::usage:
        addEntry(menu, d, kUsageGlyph, {}, opener(options_.onOpenUsage, builder));
        break;
      case SettingsDestination::developer:
        addEntry(menu, d, kDeveloperGlyph, {}, opener(options_.onOpenDeveloper, builder));
        break;
      case SettingsDestination::account:
        // The tap serves one pane, where the account page is pushed and its result awaited. The
        // detail serves two panes, where nothing awaits a result, so the page is handed the
        // deletion builder itself.
        addEntry(menu, d, kAccountGlyph, {}, [this] { openAccountSettings(); }, [this](QWidget*) {
          DrawerAccountSettingsPageOptions account;
          account.accountDeletionBuilder = options_.pageBuilders.value(SettingsDestination::accountDeletion);
          account.offersAccountDeletion = static_cast<bool>(account.accountDeletionBuilder);
          account.imageSelector = options_.imageSelector;
          account.imageCache = &imageCache();
          return createDrawerAccountSettingsPage(*options_.authSession, std::move(account));
        });
        break;
      case SettingsDestination::memberQuotas:
        addEntry(menu, d, kQuotasGlyph, {}, opener(options_.onOpenMemberQuotas, builder));
        break;
      case SettingsDestination::auditLog:
        addEntry(menu, d, kAuditGlyph, {}, opener(options_.onOpenAuditLog, builder));
        break;
      case SettingsDestination::referral:
        addEntry(menu, d, kReferralGlyph, {}, opener(options_.onOpenReferral, builder));
        break;
      case SettingsDestination::permissions:
        addEntry(menu, d, kPermissionsGlyph, {}, opener(options_.onOpenPermissions, builder), {},
                 [](SettingsListTile* tile) { tile->setShowsChevron(true); });
        break;
      case SettingsDestination::sharing: {
        // The closures may run long after this rebuild, so they hold the controller weakly and do
        // nothing, or give no page, once it has gone.
        QPointer<AiSharingController> controller(sharing);
        if (twoPane_.value_or(false)) {
          addEntry(menu, d, kSharingGlyph, {}, {}, [controller](QWidget*) -> QWidget* {
            return controller ? new AiSharingPage(*controller) : nullptr;
          });
        } else {
          menu.append({QStringLiteral("link:sharing"),
                       MenuRow{[this] {
                                 auto* link = new SettingsListTile(kSharingGlyph, QString());
                                 link->setObjectName(QStringLiteral("settings-entry-sharing"));
                                 link->setLinkStyle(true);
                                 return link;
                               },
                               [this, controller](QWidget* row) {
                                 auto* link = static_cast<SettingsListTile*>(row);
                                 link->setTexts(settingsDestinationLabel(strings(this), SettingsDestination::sharing), {});
                                 // Set in the update rather than at creation, so the link opens
                                 // the page of the controller found by the latest rebuild.
                                 link->setOnTap([this, controller] {
                                   Navigator* navigator = Navigator::maybeOf(this);
                                   if (controller && navigator) navigator->pushRoute(new AiSharingPage(*controller));
                                 });
                               }}});
        }
        break;
      }
      default:
        break;
    }
  }

  // The narrow list's action of a root-built page: its opener, else its page pushed here.
  std::function<void()> opener(std::function<void()> open, SettingsPageBuilder builder) {
    if (open) return open;
    if (!builder) return {};
    return [this, builder] {
      Navigator* navigator = Navigator::maybeOf(this);
      if (!navigator) return;
      // A builder may return null, in which case nothing is pushed.
      if (QWidget* page = builder(this)) navigator->pushRoute(page);
    };
  }

  // A destination row. In two panes a row with a detail selects it; otherwise the tap runs.
  void addEntry(MenuRows& menu, SettingsDestination d, char32_t icon, const QString& subtitle,
                std::function<void()> tap, SettingsPageBuilder detail = {},
                std::function<void(SettingsListTile*)> extra = {}) {
    // Destinations without a special detail use the page the caller registered for them, if there
    // is one.
    if (!detail) detail = options_.pageBuilders.value(d);
    // Without a detail to show, a row keeps its tap action even in two panes.
    const bool selects = twoPane_.value_or(false) && detail;
    if (selects) details_.append({d, detail});
    // Keeps what follows the first dot of the destination's string form. The row's key and the
    // tile's object name both end in it.
    const QString name = toString(d).section(QLatin1Char('.'), 1);
    menu.append({QStringLiteral("entry:") + name,
                 MenuRow{[icon, name, d, extra] {
                           auto* tile = new SettingsListTile(icon, QString());
                           tile->setObjectName(QStringLiteral("settings-entry-") + name);
                           // select() finds the tile of a destination by this property. Tiles
                           // without it, such as sign-out, are left alone there.
                           tile->setProperty("settingsDestination", static_cast<int>(d));
                           if (extra) extra(tile);
                           return tile;
                         },
                         [this, d, icon, subtitle, tap, selects](QWidget* row) {
                           auto* tile = static_cast<SettingsListTile*>(row);
                           tile->setIcon(icon);
                           tile->setTexts(settingsDestinationLabel(strings(this), d), subtitle);
                           if (selects) {
                             tile->setSelected(selectedDestination_ == d);
                             tile->setOnTap([this, d] { select(d); });
                           } else {
                             tile->setSelected(false);
                             tile->setOnTap(tap);
                           }
                         }}});
  }

  void select(SettingsDestination d) {
    // Only the choice is stored here. It is kept even if the session later loses that row, so the
    // detail can return when the row does.
    selectedDestination_ = d;
    // Repaint the highlight now; the detail follows.
    if (menuScroll_ && menuScroll_->widget()) {
      for (auto* tile : menuScroll_->widget()->findChildren<SettingsListTile*>()) {
        const QVariant v = tile->property("settingsDestination");
        if (v.isValid()) tile->setSelected(v.toInt() == static_cast<int>(d));
      }
    }
    showDetail(false);
  }

  // --- the detail pane ---

  SettingsPageBuilder detailFor(SettingsDestination d) const {
    for (const auto& entry : details_) {
      if (entry.first == d) return entry.second;
    }
    return {};
  }

  // Brings the pane to the selected destination, and leaves it untouched if that is already
  // showing. This keeps the state of an open detail through rebuilds caused by session or language
  // changes.
  void showDetail(bool rebuildOwn) {
    if (!detailNavigator_) return;
    const SettingsDestination shown =
        detailFor(selectedDestination_) ? selectedDestination_ : SettingsDestination::appearance;
    const bool own = shown == SettingsDestination::appearance || shown == SettingsDestination::cache;
    // With rebuildOwn set, appearance and cache are remade even when already shown. A page from
    // the caller's builders, such as billing, stays together with whatever was opened in it.
    if (detailDestination_ == shown && !(rebuildOwn && own)) return;
    SettingsPageBuilder builder = detailFor(shown);
    if (!builder) return;
    QWidget* page = builder(detailNavigator_);
    // The navigator gets an empty page when the builder gives none, so the previous destination
    // does not stay on screen under the new selection.
    if (!page) page = new QWidget;
    detailDestination_ = shown;
    // A new destination replaces the page together with whatever was opened inside it.
    detailNavigator_->resetTo(page, RouteSettings{toString(shown), {}});
  }

  // --- appearance ---

  QWidget* appearanceSection() {
    QPointer<DrawerSettingsPage> self(this);
    // The section starts from the page's copies of the preferences, and its callbacks write each
    // choice back to them before telling the caller. A section made anew after a layout switch
    // thus opens on the latest choice.
    auto* section = new AppearancePreferenceSection(
        themePreference_, localePreference_,
        [self](AppThemePreference p) {
          if (!self) return;
          self->themePreference_ = p;
          if (self->options_.onThemePreferenceChanged) self->options_.onThemePreferenceChanged(p);
        },
        [self](AppLocalePreference p) {
          if (!self) return;
          self->localePreference_ = p;
          if (self->options_.onLocalePreferenceChanged) self->options_.onLocalePreferenceChanged(p);
        });
    // Following outside changes needs both getters; with one of them missing the section relies on
    // its starting values.
    if (options_.currentThemePreference && options_.currentLocalePreference) {
      section->followPreferences(options_.currentThemePreference, options_.currentLocalePreference);
    }
    return section;
  }

  // --- account ---

  void openAccountSettings() { launch(runAccountSettings(), QLatin1String(kTag)); }

  // Pushes the account page and waits for it to close. A result of true means the user asked to
  // delete the account, and any other result ends here.
  QCoro::Task<void> runAccountSettings() {
    Navigator* navigator = Navigator::maybeOf(this);
    if (!navigator) co_return;
    DrawerAccountSettingsPageOptions account;
    account.offersAccountDeletion = options_.pageBuilders.contains(SettingsDestination::accountDeletion);
    account.imageSelector = options_.imageSelector;
    account.imageCache = &imageCache();
    // The page can be destroyed while the account page is open, so this is tested before a member
    // is touched after the wait.
    QPointer<DrawerSettingsPage> self(this);
    const QVariant result = co_await navigator->push(createDrawerAccountSettingsPage(*options_.authSession, account));
    if (!self || !result.isValid() || !result.toBool()) co_return;
    std::function<void()> open = options_.onOpenAccountDeletion;
    if (!open) {
      // No opener of its own: the deletion page opens where the settings were.
      SettingsPageBuilder builder = options_.pageBuilders.value(SettingsDestination::accountDeletion);
      QPointer<Navigator> target(navigator);
      // Captures no pointer to this page, because closeThen() takes the settings route away before
      // running it.
      open = [builder, target] {
        if (!builder || !target) return;
        if (QWidget* page = builder(target)) target->pushRoute(page);
      };
    }
    closeThen(open);
  }

  // Pops the settings route from the navigator that holds it, then runs the action.
  void closeThen(std::function<void()> action) {
    if (Route* route = Navigator::routeOf(this); route && route->navigator()) {
      Navigator* navigator = route->navigator();
      // pop() takes the topmost route, which is the settings only while they are current. With
      // something above them, the settings' own route is removed instead.
      if (route->isCurrent()) navigator->pop();
      else navigator->removeRoute(route);
    }
    if (action) action();
  }

  // --- cache ---

  QWidget* cacheTile() {
    auto* tile = new SettingsListTile(kCacheGlyph, QString(), QString(), [this] {
      // Taps during a clear are ignored. The flag is set only after the confirmation, so it is
      // tested again there.
      if (!clearingCache_) launch(confirmAndClearCache(), QLatin1String(kTag));
    });
    tile->setObjectName(QStringLiteral("app-drawer-cache-tile"));
    tile->setShowsChevron(true);
    // Kept so that coroutines can update the tile wherever it stands, in the list or in the
    // detail.
    cacheTiles_.append(tile);
    refreshCacheTile(tile);
    return tile;
  }

  QString cacheSubtitle() const {
    const AppStrings& s = strings(this);
    // The order gives the priority: a running clear hides a running measurement, and both hide the
    // last figure. A failure outranks an older size, so a stale number is not shown as current.
    if (clearingCache_) return clearingText(s);
    if (loadingCacheSize_) {
      return pickText(s, u"Calculating cache usage, including incomplete downloads…", u"正在计算缓存占用（含未完成下载）…");
    }
    if (!cacheSizeFailed_ && cacheSizeBytes_) return s.imageAndThumbnailCacheUsage(formatCacheSize(*cacheSizeBytes_));
    return pickText(s, u"Cache usage is unavailable. Tap to retry clearing it.", u"暂时无法读取缓存占用，点按可重试清理。");
  }

  void refreshCacheTile(SettingsListTile* tile) const {
    const AppStrings& s = strings(this);
    tile->setTexts(settingsDestinationLabel(s, SettingsDestination::cache), cacheSubtitle());
    tile->setBusy(clearingCache_, clearingText(s));
  }

  void refreshCacheTiles() {
    cacheTiles_.removeAll(nullptr);
    for (const QPointer<SettingsListTile>& tile : cacheTiles_) refreshCacheTile(tile);
  }

  QCoro::Task<void> loadCacheSize() {
    // Each measurement takes a number, and a later step that changes the figure raises it. If this
    // one is 1 and a clear raises the counter to 2, the result of 1 is dropped and cannot
    // overwrite the zero set after clearing.
    const int generation = ++cacheSizeGeneration_;
    loadingCacheSize_ = true;
    cacheSizeFailed_ = false;
    refreshCacheTiles();
    QPointer<DrawerSettingsPage> self(this);
    // Both measured side by side, and both awaited whatever either does.
    QCoro::Task<qint64> images = imageCache().sizeInBytes();
    QCoro::Task<qint64> media = mediaCache().sizeInBytes();
    qint64 total = 0;
    bool failed = false;
    // Each wait has its own try, so a failure of the first does not skip the second. One failure
    // spoils the sum: if the images give 300 bytes and the media throws, the 300 is not reported
    // as the total.
    try {
      total += co_await std::move(images);
    } catch (...) {
      failed = true;
    }
    try {
      total += co_await std::move(media);
    } catch (...) {
      failed = true;
    }
    // The page is tested first, because reading the generation or writing the members below needs
    // it alive.
    if (!self || self->cacheSizeGeneration_ != generation) co_return;
    loadingCacheSize_ = false;
    if (failed) {
      cacheSizeFailed_ = true;
    } else {
      cacheSizeBytes_ = total;
    }
    refreshCacheTiles();
  }

  QCoro::Task<void> confirmAndClearCache() {
    const AppStrings& s = strings(this);
    QPointer<DrawerSettingsPage> self(this);
    AppDialogBuilder builder = clearCacheDialogBuilder(s);
    const std::optional<bool> confirmed = co_await showAppDialog<bool>(this, std::move(builder));
    // self comes first since clearingCache_ belongs to the page. That last test covers a second
    // dialog confirmed while a clear from the first is still running.
    if (!self || !confirmed || !*confirmed || clearingCache_) co_return;
    // A measurement still running is dropped.
    ++cacheSizeGeneration_;
    clearingCache_ = true;
    // The dropped measurement returns before it resets this flag, so without this line the tile
    // would go back to showing the calculation after the clear.
    loadingCacheSize_ = false;
    cacheSizeFailed_ = false;
    refreshCacheTiles();
    // Both clears are started before either is awaited, and each is awaited in its own try, so
    // trouble in one does not leave the other unattended.
    QCoro::Task<void> images = imageCache().clear();
    QCoro::Task<void> media = mediaCache().clear();
    bool failed = false;
    try {
      co_await std::move(images);
    } catch (...) {
      failed = true;
    }
    try {
      co_await std::move(media);
    } catch (...) {
      failed = true;
    }
    if (!self) co_return;
    clearingCache_ = false;
    if (failed) {
      // After a partial clear the remaining size is unknown, so the tile reports the usage as
      // unavailable and offers another try rather than the old figure.
      cacheSizeFailed_ = true;
      refreshCacheTiles();
      AppToast::show(this, clearFailedText(s), AppToastTone::error);
      co_return;
    }
    // Set directly instead of measured again, so the tile shows "0 B" at once.
    cacheSizeBytes_ = 0;
    refreshCacheTiles();
    AppToast::show(this, clearedText(s), AppToastTone::success);
  }

  static QString clearedText(const AppStrings& s) {
    return pickText(s, u"Image and media cache cleared.", u"图片和媒体缓存已清理。");
  }
  static QString clearFailedText(const AppStrings& s) {
    return pickText(s, u"Could not clear all cached files. Please try again.", u"无法清理全部缓存，请重试。");
  }

  DrawerSettingsPageOptions options_;
  PageScaffold* scaffold_ = nullptr;
  AppBar* appBar_ = nullptr;
  SettingsBody* body_ = nullptr;
  // This and the two pointers below are weak, because their widgets belong to the current layout
  // and disappear with it.
  QPointer<QScrollArea> menuScroll_;
  QPointer<KeyedRows> menuRows_;
  QPointer<Navigator> detailNavigator_;
  // What the pane shows, which differs from the selection when showDetail() had to fall back.
  // Empty while the pane has no page.
  std::optional<SettingsDestination> detailDestination_;
  // The builders of the rows that select a detail, refilled by every menu sync; it stays empty in
  // one pane.
  QList<std::pair<SettingsDestination, SettingsPageBuilder>> details_;
  // Three states: empty before the first build, then false for one pane and true for two.
  std::optional<bool> twoPane_;
  bool rebuildPending_ = false;
  bool rebuildDetail_ = false;

  SettingsDestination selectedDestination_ = SettingsDestination::appearance;
  // The user's latest choice, starting from the caller's options. New appearance sections are made
  // from this copy and the next.
  AppThemePreference themePreference_;
  AppLocalePreference localePreference_;
  // The last known size in bytes. It is kept when a later step fails, and cacheSizeFailed_ then
  // keeps it off the screen.
  std::optional<qint64> cacheSizeBytes_;
  bool loadingCacheSize_ = true;
  bool cacheSizeFailed_ = false;
  bool clearingCache_ = false;
  int cacheSizeGeneration_ = 0;
  // Weak pointers, since tiles go away with their layout or detail page; the null ones are removed
  // before use.
  QList<QPointer<SettingsListTile>> cacheTiles_;
};

}  // namespace

QWidget* createDrawerSettingsPage(DrawerSettingsPageOptions options, QWidget* parent) {
  // The page dereferences the session throughout, so without one no page is made. Callers have to
  // expect null.
  if (!options.authSession) return nullptr;
  return new DrawerSettingsPage(std::move(options), parent);
}

// Takes the admin role together with access to the credits menu. An owner does not pass here,
// unlike in mayManageOrganization().
bool mayManageMemberQuotas(const AuthSessionController& session) {
  if (!session.currentOrg()) return false;
  return normalizedRole(session) == QLatin1String("admin") &&
         session.hasMenuAccess(QStringLiteral("menu.credits"));
}

bool mayManageOrganization(const AuthSessionController& session) {
  const std::optional<AuthOrgMembership> membership = session.currentOrg();
  // The account type is compared exactly as stored, without the trimming and lower-casing that the
  // role gets.
  if (!membership || membership->organization.accountType != QLatin1String("organization")) return false;
  const QString role = normalizedRole(session);
  return role == QLatin1String("admin") || role == QLatin1String("owner");
}

// The order of the result is the order of the menu, apart from sharing. With two panes, builders
// for plan and help, no management rights and sharing on, it gives plan, appearance, help,
// account, cache, sharing.
QList<SettingsDestination> drawerSettingsDestinations(const AuthSessionController& session,
                                                      const SettingsPageBuilders& pageBuilders,
                                                      bool desktopMode, bool twoPane, bool hasSharing,
                                                      bool offersPermissions) {
  using D = SettingsDestination;
  QList<D> rows;
  auto ifPage = [&](D d) {
    // A destination is listed only if the caller registered a page for it. Account, appearance,
    // cache and sharing skip this test, as the page makes those itself.
    if (pageBuilders.contains(d)) rows.append(d);
  };
  ifPage(D::plan);
  // Second-level placement depends on the layout: near the top when it is a row with a detail, but
  // after the rewards row when its controls stand in the list.
  if (twoPane) rows.append(D::appearance);
  ifPage(D::help);
  ifPage(D::billing);
  ifPage(D::dashboard);
  ifPage(D::usage);
  if (session.hasMenuAccess(QStringLiteral("menu.developer"))) ifPage(D::developer);
  rows.append(D::account);
  if (mayManageMemberQuotas(session)) ifPage(D::memberQuotas);
  // Follows the quotas directly, so that one divider can open the group for both rows.
  if (mayManageOrganization(session)) ifPage(D::auditLog);
  ifPage(D::referral);
  if (!twoPane) rows.append(D::appearance);
  rows.append(D::cache);
  // Outside desktop mode a registered page is enough; on the desktop the caller also has to offer
  // permissions.
  if (!desktopMode || offersPermissions) ifPage(D::permissions);
  if (hasSharing) rows.append(D::sharing);
  return rows;
}

QString settingsPlanSubtitle(const AppStrings& s, const AuthSessionController& session) {
  // Tested first, so an expired plan asks for renewal whatever the service state says.
  if (session.isPlanExpired()) {
    return pickText(s, u"History remains available. Renew to restore plan benefits.",
                    u"历史记录仍可查看，续订后恢复套餐权益。");
  }
  if (!session.hasActiveService()) return pickText(s, u"Choose a plan", u"选择套餐");
  // A missing name and one of blanks only both end up empty, and the general text below is used
  // instead.
  const QString name = session.planName().value_or(QString()).trimmed();
  if (!name.isEmpty()) return name;
  return pickText(s, u"Service active", u"服务已启用");
}

QString settingsDestinationLabel(const AppStrings& s, SettingsDestination d) {
  using D = SettingsDestination;
  switch (d) {
    case D::plan: return pickText(s, u"Current plan", u"当前套餐");
    case D::appearance: return pickText(s, u"Appearance", u"外观语言");
    case D::help: return pickText(s, u"Help", u"帮助中心");
    case D::billing: return pickText(s, u"Billing", u"计费中心");
    case D::dashboard: return pickText(s, u"Overview", u"数据概览");
    case D::usage: return pickText(s, u"Usage", u"用量统计");
    case D::developer: return pickText(s, u"Developer", u"开发中心");
    case D::account: return pickText(s, u"Account", u"账户管理");
    case D::memberQuotas: return pickText(s, u"Quotas", u"成员配额");
    case D::auditLog: return pickText(s, u"Audit log", u"审计日志");
    case D::referral: return pickText(s, u"Rewards", u"推荐奖励");
    case D::cache: return pickText(s, u"Cache", u"缓存管理");
    case D::permissions: return pickText(s, u"Permissions", u"系统权限");
    case D::sharing: return pickText(s, u"Data sharing", u"数据共享");
    case D::developerDocs: return pickText(s, u"Developer docs", u"开发文档");
    case D::accountDeletion: return pickText(s, u"Delete account", u"删除账号");
  }
  // Reached only by a value that is none of the enumerators above. A new destination needs its
  // label added here, or its row will have no text.
  return {};
}

QString formatCacheSize(qint64 bytes) {
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
  static const char* const units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  // The bound on unit keeps the index inside the four names, so 2048 TB stays "2048 TB".
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  // The number of decimals is chosen before rounding, so 10200 bytes, about 9.96 KB, is shown as
  // "10.0 KB".
  const QString number = value < 10 ? QString::number(value, 'f', 1) : QString::number(value, 'f', 0);
  return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

}  // namespace vorlix
