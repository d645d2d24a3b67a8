/*
 * Assembles the desktop chat shell: a drawer beside a frame with app bar, plan notice, history
 * panel and chat page. The fixed widgets are made once in the constructor; later state changes
 * call scheduleRebuild(), and rebuild() then pushes the current values into drawer and frame.
 * Selection, generation and the panel-open flag exist both here and in the ChatHistoryController,
 * if there is one, so the actions that change them must update both sides, while each side follows
 * the session on its own. The chat page is replaced when its key changes. Destinations wrapped by
 * desktopDestination() first return to the chat, which an open page can refuse.
 */
#include "app/features/shell/chat_shell_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

#include "app/core/theme/app_icon.h"
#include "app/core/text/app_strings.h"
#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/widgets/keyboard_dismiss_boundary.h"
#include "app/core/widgets/plan_expiry_notice.h"
#include "app/core/theme/tech_chrome.h"
#include "app/core/theme/theme_controller.h"
#include "app/features/shell/app_drawer.h"
#include "app/features/shell/chat_history_controller.h"
#include "app/features/shell/session_history_panel.h"
#include "app/platform/desktop/desktop_navigation_rail.h"
#include "app/platform/leave_question.h"
#include "app/platform/navigator.h"
#include "app/platform/page_scaffold.h"

namespace vorlix {
namespace {

// The chat page's conversation-changed callback: a debounced reload of the list.
std::function<void()> conversationChangedCallback(ChatHistoryController* history) {
  // Without a history controller the chat page receives an empty std::function, which it has to
  // test before calling.
  if (!history) return {};
  // Held weakly, because the callback is handed to the chat page and may be kept longer than the
  // controller lives.
  QPointer<ChatHistoryController> target(history);
  return [target] {
    if (target) target->scheduleConversationHistory();
  };
}

constexpr char32_t kHistoryGlyph = 0xE1F5;
constexpr char32_t kInactiveGlyph = 0xE193;

constexpr int kTagSlack = 4;

const QString kNewChatKey = QStringLiteral("new-chat");

// The container itself counts as inside, and a null widget does not. The walk follows
// parentWidget() across window borders, so a dialog whose parent lies in the container counts too;
// QWidget::isAncestorOf() would stop at the window.
bool isInside(const QWidget* widget, const QWidget* container) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (w == container) return true;
  }
  return false;
}

// Around the chat: a tap anywhere inside takes the keyboard focus away from whatever held it,
// and the tap goes on to what lies under it. A tap on the focused widget itself (or on the field
// the tap has just focused: Qt gives the focus before filters see the press) keeps it.
class KeyboardDismissRegion : public QWidget {
 public:
  explicit KeyboardDismissRegion(QWidget* child) {
    setObjectName(QStringLiteral("chat-shell-keyboard-dismiss"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    // Installed on the application because a press is delivered to the widget under the pointer: a
    // filter on this region alone would miss presses taken by its descendants, including those
    // added later.
    qApp->installEventFilter(this);
  }
  ~KeyboardDismissRegion() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // An application filter also sees events for objects that are not widgets, such as windows, so
    // the type test has to come before the static_cast.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
        isInside(static_cast<QWidget*>(watched), this)) {
      QWidget* focus = QApplication::focusWidget();
      if (focus && !KeyboardDismissBoundary::pressLandsIn(static_cast<QWidget*>(watched), focus)) {
        focus->clearFocus();
      }
    }
    return false;
  }
};

// The inactive-service chip of the app bar: a text button holding the tag.
class InactiveServiceStatus : public QAbstractButton {
 public:
  explicit InactiveServiceStatus(std::function<void()> onPressed) {
    setObjectName(QStringLiteral("chat-shell-inactive-service"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    tag_ = new TechTag(kInactiveGlyph, QString(), themeOf(this).colors.error, this);
    // Lets the press fall through the tag to the button beneath; otherwise the child could take
    // the mouse events and clicked() would not fire.
    tag_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without a callback the chip can still be seen but is disabled, and paintEvent() then draws
    // no hover or press overlay.
    setEnabled(static_cast<bool>(onPressed));
    connect(this, &QAbstractButton::clicked, this, [onPressed] {
      if (onPressed) onPressed();
    });
    followTheme(this);
    retranslate();
  }
  TechTag* tag() const { return tag_; }
  void retranslate() {
    tag_->setLabel(strings(this).inactiveStatus);
    // This text is not painted, since paintEvent() draws nothing but the overlay; the visible
    // label is the tag's.
    setText(strings(this).inactiveStatus);
    setToolTip(pickText(this, u"Activate plan", u"开通套餐"));
    setAccessibleName(strings(this).inactiveStatus);
    // A new language changes the label's width, so the surrounding layout has to ask for
    // sizeHint() again. The tag is placed by hand, as this button has no layout of its own.
    updateGeometry();
    placeTag();
  }
  QSize sizeHint() const override {
    const QSize tag = tag_->sizeHint();
    // A tag of 60 by 24 gives 60 + 4 + 16 = 80 by 48; a tag 20 wide would give 40 and is raised to
    // 48. The slack has to match the one in placeTag(), or the tag would lose part of its side
    // margin.
    return QSize(std::max(48, tag.width() + kTagSlack + 16), std::max(48, tag.height()));
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void changeEvent(QEvent* event) override {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) retranslate();
  }
  void resizeEvent(QResizeEvent* event) override {
    QAbstractButton::resizeEvent(event);
    placeTag();
  }
  bool event(QEvent* event) override {
    // The tag measures itself again once it has its final font (in the window, themed).
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show ||
        event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
      // As this button has no layout, Qt posts a LayoutRequest to it when the visible tag calls
      // updateGeometry(). The updateGeometry() here goes to the parent in turn, so the two do not
      // feed each other.
      updateGeometry();
      placeTag();
    }
    return QAbstractButton::event(event);
  }
  void enterEvent(QEnterEvent* e) override { hovered_ = true; update(); QAbstractButton::enterEvent(e); }
  void leaveEvent(QEvent* e) override { hovered_ = false; update(); QAbstractButton::leaveEvent(e); }
  void paintEvent(QPaintEvent*) override {
    if (!(hovered_ || hasFocus() || isDown()) || !isEnabled()) return;
    const DrevikAppTheme& theme = themeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor overlay = theme.colors.error;
    overlay.setAlphaF(isDown() ? 0.12 : 0.08);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), theme.components.cornerRadius, theme.components.cornerRadius);
    p.fillPath(path, overlay);
  }

 private:
  void placeTag() {
    // A few pixels beyond the tag's own measure: it elides a label that fits exactly.
    const QSize size = tag_->sizeHint() + QSize(kTagSlack, 0);
    // Centres the tag: in a button of 80 by 48, a tag of 60 by 24 takes 64 by 24 with the slack
    // and lands at x = 8, y = 12.
    tag_->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
  }

  TechTag* tag_;
  bool hovered_ = false;
};

}  // namespace

ChatShellPage::ChatShellPage(AuthSessionController& authSession, NavigatorKey* contentNavigatorKey,
                             ChatShellOptions options, QWidget* parent)
    : QWidget(parent),
      authSession_(authSession),
      contentNavigatorKey_(contentNavigatorKey),
      options_(std::move(options)),
      lastOrgId_(authSession.currentOrgId()) {
  setObjectName(QStringLiteral("chat-shell"));
  if (options_.chatService) {
    // Owned by the shell as its child. It connects to the session in its constructor, ahead of the
    // shell's own connection below, so on a notification its state is updated before
    // handleAuthChanged() runs here.
    history_ = new ChatHistoryController(&authSession_, options_.chatService, options_.lifecycle,
                                         options_.historyDebounce, this);
    // The default panel is installed only where history_ exists, because
    // buildSessionHistoryPanel() dereferences it. This must come before buildChatFrame(), which
    // makes the history button only if a panel builder is set.
    if (!options_.buildHistoryPanel) options_.buildHistoryPanel = [this] { return buildSessionHistoryPanel(); };
  }
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Starts with empty values, since the layout needs the widget now; the rebuild() at the end of
  // the constructor supplies the real ones.
  drawer_ = new AppDrawer(AppDrawerValues{});
  chatFrame_ = buildChatFrame();
  QPointer<ChatShellPage> self(this);
  layout_ = new DesktopChatLayout(
      contentNavigatorKey_, drawer_, chatFrame_,
      [self](bool canPop) {
        // A report that changes nothing is ignored, so it does not cause a rebuild.
        if (!self || self->contentCanPop_ == canPop) return;
        self->contentCanPop_ = canPop;
        self->scheduleRebuild();
      },
      [self](std::optional<DesktopRailDestination> destination) {
        if (!self || self->railDestination_ == destination) return;
        self->railDestination_ = destination;
        self->scheduleRebuild();
      },
      options_.transitionMs);
  column->addWidget(layout_);

  connect(&authSession_, &AuthSessionController::changed, this, &ChatShellPage::handleAuthChanged);
  rebuild();
}

// The session is held by reference and used even here, so it must outlive the shell.
ChatShellPage::~ChatShellPage() { disconnect(&authSession_, nullptr, this, nullptr); }

Navigator* ChatShellPage::contentNavigator() const { return layout_->contentNavigator(); }

// Has the same form as the controller's key but is made from the shell's own fields, so it also
// works without a controller. From "new-chat:0", selecting "a7" gives "a7:0", and starting a new
// chat then gives "new-chat:1".
QString ChatShellPage::chatKey() const {
  return selectedSessionId_.value_or(kNewChatKey) + QLatin1Char(':') +
         QString::number(chatGeneration_);
}

// True means the chat is in front: at once if there is no navigator or nothing to pop, otherwise
// when the pages above it could be popped. False means a page refused, and callers must not go on.
bool ChatShellPage::returnToDesktopChat() {
  Navigator* navigator = contentNavigator();
  if (!navigator || !navigator->canPop()) return true;
  return navigator->popUntilFirst();
}

// An empty action stays empty instead of becoming a callable that does nothing, so the drawer can
// still tell that a destination was not supplied.
std::function<void()> ChatShellPage::desktopDestination(std::function<void()> action) {
  if (!action) return {};
  QPointer<ChatShellPage> self(this);
  return [self, action] {
    if (!self) return;
    if (!self->returnToDesktopChat()) {
      // The page that refused may ask the person first; once they chose to leave, go on.
      Navigator* navigator = self->contentNavigator();
      const QList<Route*> routes = navigator ? navigator->routes() : QList<Route*>();
      // Searches from the last route backwards and hands the continuation to the first entry that
      // can ask. If none can, the refusal stands and the action is dropped.
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        auto* asking = dynamic_cast<LeaveQuestion*>((*it)->entry());
        if (!asking) continue;
        // Returning is tried again once the person has agreed, because another page may still
        // refuse; the action runs only if that second attempt succeeds.
        asking->continueAfterLeaving([self, action] {
          if (self && self->returnToDesktopChat()) action();
        });
        break;
      }
      return;
    }
    action();
  };
}

// Nothing changes when a page refuses to close: the return comes before the reset, so the current
// conversation and its page are kept.
void ChatShellPage::startNewChat() {
  if (!returnToDesktopChat()) return;
  selectedSessionId_.reset();
  selectedSessionTitle_.reset();
  ++chatGeneration_;
  if (history_) history_->startNewChat();
  scheduleRebuild();
}

// Unlike startNewChat(), this leaves the content pages open and the generation as it is, so
// selecting the conversation already shown keeps its chat page.
void ChatShellPage::selectSession(const QString& id, const QString& title) {
  selectedSessionId_ = id;
  selectedSessionTitle_ = title;
  // Only id and title are filled in, which is enough because the controller's selectSession()
  // reads just those two.
  if (history_) history_->selectSession(AssistantSessionSummary{id, title, {}, {}});
  scheduleRebuild();
}

void ChatShellPage::openDesktopSettings(Route* route) {
  Navigator* navigator = contentNavigator();
  if (!navigator || !route) return;
  // While the recorded settings route is active, a further request is ignored, so settings pages
  // do not pile up.
  if (settingsRoute_ && settingsRoute_->isActive()) return;
  settingsRoute_ = route;
  navigator->pushRoute(route);
  QPointer<ChatShellPage> self(this);
  connect(route, &Route::completed, this, [self, route] {
    // The pointer is cleared only if it still names this route, since a newer settings route may
    // have taken its place. The captured route is compared, not dereferenced.
    if (self && self->settingsRoute_ == route) self->settingsRoute_ = nullptr;
  });
}

// The controller flips a flag of its own, so the two agree only as long as they are toggled
// together. If they drifted apart, closing the panel here would start the load meant for opening
// it.
void ChatShellPage::toggleHistory() {
  historyOpen_ = !historyOpen_;
  // Opening the panel also refreshes the plan and reloads the list.
  if (history_) history_->toggleHistory();
  scheduleRebuild();
  emit historyToggled(historyOpen_);
}

QCoro::Task<void> ChatShellPage::signOut() {
  // One turn first: the settings page that asked may close before the session changes.
  QPointer<ChatShellPage> self(this);
  QTimer yield;
  yield.setSingleShot(true);
  yield.start(0);
  co_await yield;
  if (!self) co_return;
  // Taken before the second wait, after which nothing of the shell is touched; the shell may
  // therefore go away while sign-out is running.
  AuthSessionController* session = &self->authSession_;
  co_await session->signOut();
}

void ChatShellPage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) scheduleRebuild();
}

bool ChatShellPage::event(QEvent* event) {
  // Made before it joins the window, the first build read the default texts: build again
  // under the scopes of its new place.
  if (event->type() == QEvent::ParentChange) scheduleRebuild();
  return QWidget::event(event);
}

void ChatShellPage::showEvent(QShowEvent* event) {
  // Brings the widgets up to date before they appear. The timer already queued still fires and
  // rebuilds once more, which keeps the chat page if its key is unchanged.
  if (rebuildPending_) rebuild();
  QWidget::showEvent(event);
}

// Repeats the controller's resets on the shell's own fields. Sign-out also closes the panel,
// whereas a switch of organisation leaves it open. Other notifications, such as a changed plan,
// only lead to a rebuild.
void ChatShellPage::handleAuthChanged() {
  if (!authSession_.isSignedIn()) {
    selectedSessionId_.reset();
    selectedSessionTitle_.reset();
    historyOpen_ = false;
    lastOrgId_.reset();
    ++chatGeneration_;
  } else if (authSession_.currentOrgId() != lastOrgId_) {
    lastOrgId_ = authSession_.currentOrgId();
    selectedSessionId_.reset();
    selectedSessionTitle_.reset();
    ++chatGeneration_;
  }
  scheduleRebuild();
}

void ChatShellPage::scheduleRebuild() {
  // Like a rebuild on the next frame: many changes in one turn make one rebuild, and a rail
  // button that caused it is not replaced while its own press is still running.
  if (rebuildPending_) return;
  rebuildPending_ = true;
  // With the shell as context object, the call is dropped if the shell is destroyed first.
  QTimer::singleShot(0, this, [this] { rebuild(); });
}

void ChatShellPage::rebuild() {
  // Cleared before the work, so a change arriving during the rebuild can schedule another one
  // instead of being lost.
  rebuildPending_ = false;
  rebuildDrawer();
  rebuildFrame();
}

void ChatShellPage::rebuildDrawer() {
  const ChatShellOpeners& o = options_.openers;
  QPointer<ChatShellPage> self(this);
  // The values are put together from scratch each time and handed over whole, so a field left
  // unset here is also empty in the drawer.
  AppDrawerValues v;
  v.authSession = &authSession_;
  v.onNewChat = [self] {
    if (self) self->startNewChat();
  };
  v.onOpenLogin = desktopDestination(o.openLogin);
  v.onOpenRegister = desktopDestination(o.openRegister);
  v.onOpenPlan = desktopDestination(o.openPlan);
  v.onOpenImageCreation = desktopDestination(o.openImageCreation);
  v.onOpenVideoCreation = desktopDestination(o.openVideoCreation);
  v.onOpenStudio = desktopDestination(o.openStudio);
  v.onOpenStorage = desktopDestination(o.openStorage);
  v.onOpenMarketplace = desktopDestination(o.openMarketplace);
  // Without a page builder the callback stays empty, as it does for openers that were not
  // supplied.
  if (options_.buildAiDevelopmentPage) {
    v.onOpenAiDevelopment = desktopDestination([self] {
      if (self) self->openAiDevelopment();
    });
  }
  // From here on the openers are passed unwrapped: they run without returning to the chat first,
  // so an open content page is not asked to close.
  v.onOpenBilling = o.openBilling;
  v.onOpenReferral = o.openReferral;
  v.onOpenDashboard = o.openDashboard;
  v.onOpenUsage = o.openUsage;
  v.onOpenDeveloper = o.openDeveloper;
  v.onOpenDeveloperDocs = o.openDeveloperDocs;
  v.onOpenMemberQuotas = o.openMemberQuotas;
  v.onOpenAuditLog = o.openAuditLog;
  v.onOpenPermissions = o.openPermissions;
  v.onOpenAccountDeletion = o.openAccountDeletion;
  v.onSignOut = [self] {
    if (self) launch(self->signOut(), QStringLiteral("[shell]"));
  };
  v.themePreference = options_.themePreference;
  v.localePreference = options_.localePreference;
  v.onThemePreferenceChanged = options_.onThemePreferenceChanged;
  v.onLocalePreferenceChanged = options_.onLocalePreferenceChanged;
  v.buildSettingsPage = options_.buildSettingsPage;
  v.buildVersionLabel = options_.buildVersionLabel;
  v.chatSelected = isChatSelected();
  v.currentDestination = railDestination_;
  v.onOpenDesktopSettings = [self](Route* route) {
    if (self) self->openDesktopSettings(route);
  };
  // A shell that has gone reports success, so the caller is not held up by a page that no longer
  // exists.
  v.onReturnToChat = [self] { return !self || self->returnToDesktopChat(); };
  drawer_->setValues(std::move(v));
}

// Reached through desktopDestination(), so the content has already returned to the chat; choosing
// the destination again replaces the page rather than stacking a second one. A builder that
// returns null pushes nothing.
void ChatShellPage::openAiDevelopment() {
  Navigator* navigator = contentNavigator();
  if (!navigator || !options_.buildAiDevelopmentPage) return;
  if (QWidget* page = options_.buildAiDevelopmentPage()) {
    navigator->pushRoute(page, routeSettings(DesktopRailDestination::aiDevelopment));
  }
}

QWidget* ChatShellPage::buildSessionHistoryPanel() {
  auto* panel = new SessionHistoryPanel;
  history_->attachPanel(panel);
  QPointer<ChatShellPage> self(this);
  // attachPanel() has already connected the same signal to the controller, so only the shell's
  // copy is updated here. Calling the shell's selectSession() instead would make the controller
  // handle one choice twice.
  connect(panel, &SessionHistoryPanel::sessionSelected, this, [self](const AssistantSessionSummary& session) {
    if (!self) return;
    self->selectedSessionId_ = session.id;
    self->selectedSessionTitle_ = session.title;
    self->scheduleRebuild();
  });
  return panel;
}

// Runs once, from the constructor. Title, visibility and the history button's texts are left to
// rebuildFrame(), which sets them again on each rebuild.
QWidget* ChatShellPage::buildChatFrame() {
  auto* scaffold = new PageScaffold;
  scaffold->setObjectName(QStringLiteral("chat-shell-frame"));
  appBar_ = new AppBar;
  appBar_->setAutomaticallyImplyLeading(false);
  if (options_.buildHistoryPanel) {
    auto* toggle = new QToolButton;
    toggle->setObjectName(QStringLiteral("chat-shell-history"));
    toggle->setIcon(AppIcon::icon(kHistoryGlyph));
    toggle->setIconSize(QSize(22, 22));
    toggle->setMinimumSize(48, 48);
    toggle->setCursor(Qt::PointingHandCursor);
    setButtonVariant(toggle, ButtonVariant::icon);
    QPointer<ChatShellPage> self(this);
    connect(toggle, &QToolButton::clicked, this, [self] {
      if (self) self->toggleHistory();
    });
    historyToggle_ = toggle;
    appBar_->setLeading(toggle);
  }
  auto* chipBox = new QWidget;
  auto* chipLayout = new QHBoxLayout(chipBox);
  chipLayout->setContentsMargins(0, 0, 12, 0);
  auto* chip = new InactiveServiceStatus(options_.openers.openPlan);
  chipLayout->addWidget(chip);
  // The box is remembered rather than the chip, so hiding it takes the 12-pixel right margin away
  // as well.
  inactiveChip_ = chipBox;
  appBar_->addAction(chipBox);
  scaffold->setAppBar(appBar_);

  auto* chatColumn = new QWidget;
  auto* column = new QVBoxLayout(chatColumn);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  planExpiryNotice_ = new PlanExpiryNotice(options_.openers.openPlan);
  planExpiryNotice_->setObjectName(QStringLiteral("chat-shell-plan-expiry"));
  column->addWidget(planExpiryNotice_);
  chatSlot_ = new QWidget;
  chatSlot_->setObjectName(QStringLiteral("chat-shell-chat"));
  auto* slotLayout = new QVBoxLayout(chatSlot_);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  // The region wraps only the chat area, so presses on the app bar or the plan notice do not clear
  // the focus through it. The stretch of 1 gives the chat the height the notice leaves over.
  column->addWidget(new KeyboardDismissRegion(new TechBackground(chatSlot_)), 1);

  historyLayout_ = new DesktopChatHistoryLayout(chatColumn);
  scaffold->setBody(historyLayout_);
  return scaffold;
}

void ChatShellPage::rebuildFrame() {
  const bool signedIn = authSession_.isSignedIn();
  const AppStrings& s = strings(this);
  appBar_->setTitle(selectedSessionTitle_.value_or(s.createChat));
  if (historyToggle_) {
    historyToggle_->setVisible(signedIn);
    historyToggle_->setToolTip(s.chatHistoryTitle);
    historyToggle_->setAccessibleName(s.chatHistoryTitle);
    historyToggle_->setAccessibleDescription(historyOpen_ ? QStringLiteral("expanded") : QString());
  }
  // The chip and the notice exclude each other. Signed in with a known, inactive service, an
  // expired plan shows only the notice and an unexpired one only the chip; while the service state
  // is unknown the chip stays hidden.
  const bool expired = authSession_.isPlanExpired();
  inactiveChip_->setVisible(signedIn && authSession_.isServiceStateKnown() &&
                            !authSession_.hasActiveService() && !expired);
  planExpiryNotice_->setVisible(signedIn && expired);

  const bool showHistory = signedIn && historyOpen_ && options_.buildHistoryPanel;
  // The panel is built when it goes from hidden to shown and kept through later rebuilds, which
  // would otherwise replace it on each change. Closing takes it out, and the next opening builds a
  // new one.
  if (showHistory && !historyLayout_->history()) {
    historyLayout_->setHistory(options_.buildHistoryPanel());
  } else if (!showHistory && historyLayout_->history()) {
    historyLayout_->setHistory(nullptr);
  }

  const QString key = chatKey();
  // Most rebuilds change only texts or visibility and must not replace the chat page, which would
  // lose what it holds. From "a7:0" a rebuild keeps the page; "new-chat:1" replaces it.
  if (key != chatPageKey_ || !chatPage_) {
    chatPageKey_ = key;
    if (chatPage_) {
      chatSlot_->layout()->removeWidget(chatPage_);
      // Hidden at once because deleteLater() waits for the event loop, and until then the old page
      // is still a child of the slot. Deferred deletion also spares calls of the page that may
      // still be running.
      chatPage_->hide();
      chatPage_->deleteLater();
    }
    ChatPageRequest request{selectedSessionId_, key, conversationChangedCallback(history_)};
    request.voiceConversationPageBuilder = options_.voiceConversationPageBuilder;
    request.parent = chatSlot_;
    QWidget* page = options_.buildChatPage ? options_.buildChatPage(request) : nullptr;
    // Without a chat page the area stays empty; the empty box still carries the key.
    if (!page) page = new QWidget;
    page->setProperty("chatKey", key);
    chatPage_ = page;
    // Adding the page to the layout makes the slot its parent, so the empty box, created without
    // one, is owned as well.
    chatSlot_->layout()->addWidget(page);
  }
}

}  // namespace vorlix
