#pragma once

#include <QLocale>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

#include "app/core/theme/appearance_controller.h"
#include "app/features/shell/app_drawer.h"
#include "app/platform/desktop/desktop_chat_layout.h"

class QAbstractButton;

namespace vorlix {

class AppBar;
class AppDrawer;
class AppLifecycle;
class AuthSessionController;
class ChatHistoryController;
class ChatService;
class DesktopChatHistoryLayout;
class Navigator;
class NavigatorKey;
class PlanExpiryNotice;
class Route;

// The root's destination openers, each pushing its page on the content navigator. One left
// empty stands for a page this build does not have: the shell offers no entry for it.
struct ChatShellOpeners {
  std::function<void()> openLogin;
  std::function<void()> openRegister;
  std::function<void()> openPlan;
  std::function<void()> openBilling;
  std::function<void()> openReferral;
  std::function<void()> openDashboard;
  std::function<void()> openUsage;
  std::function<void()> openDeveloper;
  std::function<void()> openDeveloperDocs;
  std::function<void()> openMarketplace;
  std::function<void()> openStudio;
  std::function<void()> openImageCreation;
  std::function<void()> openVideoCreation;
  std::function<void()> openStorage;
  std::function<void()> openMemberQuotas;
  std::function<void()> openAuditLog;
  std::function<void()> openPermissions;
  std::function<void()> openAccountDeletion;
  std::function<void()> openBalanceRequired;
};

// What the chat page of one conversation is made with.
struct ChatPageRequest {
  // The conversation to open; empty for a new chat.
  std::optional<QString> sessionId;
  // The page's key: a different key makes a fresh page.
  QString key;
  // For the page to call whenever the stored conversation may have changed.
  std::function<void()> onConversationChanged;
  // Makes the voice conversation page: (conversation id or none, locale, model or none).
  std::function<QWidget*(std::optional<QString>, QLocale, std::optional<QString>)> voiceConversationPageBuilder;
  // Where the page goes: made under it, the page is styled once instead of again as a whole
  // tree when moved in.
  QWidget* parent = nullptr;
};

struct ChatShellOptions {
  ChatShellOpeners openers;
  // The appearance choices now, and their setters.
  std::function<AppThemePreference()> themePreference;
  std::function<AppLocalePreference()> localePreference;
  std::function<void(AppThemePreference)> onThemePreferenceChanged;
  std::function<void(AppLocalePreference)> onLocalePreferenceChanged;
  // The signed-in settings page shown by the settings route, made with what the rail hands
  // it (guarded openers, sign-out, appearance setters).
  std::function<QWidget*(const AppDrawerValues&)> buildSettingsPage;
  // The installed version's label for the settings.
  std::function<QWidget*()> buildVersionLabel;
  // The AI development page, which the shell pushes itself.
  std::function<QWidget*()> buildAiDevelopmentPage;
  // The chat page, made anew whenever the chat key changes; none: the chat area stays empty.
  std::function<QWidget*(const ChatPageRequest&)> buildChatPage;
  // The voice conversation page the chat page opens, handed to it in its request; none: the
  // chat page opens no voice conversation.
  std::function<QWidget*(std::optional<QString>, QLocale, std::optional<QString>)> voiceConversationPageBuilder;
  // Where the conversation history plugs in: the panel shown beside the chat while it is
  // open. Without it the shell offers no history toggle.
  std::function<QWidget*()> buildHistoryPanel;
  // With a chat service the shell keeps the conversation list (loaded as the session changes,
  // after conversation changes and when the panel opens) and, unless buildHistoryPanel is
  // given, shows it in the history panel. The lifecycle's resume refreshes the plan.
  ChatService* chatService = nullptr;
  AppLifecycle* lifecycle = nullptr;
  // Quiet time after the last conversation change before the list reloads.
  std::chrono::milliseconds historyDebounce{600};
  // Page switches of the content area fade for this long (none with reduced motion).
  int transitionMs = DesktopChatLayout::kDefaultTransitionMs;
};

// The home screen once the launch gates have passed: the rail, the divider and the content
// navigator, whose first page is the chat frame (app bar over the chat). Every feature page
// opens on the content navigator while the rail stays visible. The shell follows the session:
// a sign-out or a change of organisation resets the conversation shown.
class ChatShellPage : public QWidget {
  Q_OBJECT

 public:
  ChatShellPage(AuthSessionController& authSession, NavigatorKey* contentNavigatorKey,
                ChatShellOptions options, QWidget* parent = nullptr);
  ~ChatShellPage() override;

  AuthSessionController& authSession() const { return authSession_; }
  Navigator* contentNavigator() const;
  DesktopChatLayout* layout() const { return layout_; }
  AppDrawer* drawer() const { return drawer_; }
  AppBar* appBar() const { return appBar_; }
  QWidget* chatFrame() const { return chatFrame_; }
  QWidget* chatPage() const { return chatPage_; }

  // "<selected conversation id or new-chat>:<generation>".
  QString chatKey() const;
  int chatGeneration() const { return chatGeneration_; }
  std::optional<QString> selectedSessionId() const { return selectedSessionId_; }
  std::optional<QString> selectedSessionTitle() const { return selectedSessionTitle_; }
  // The chat frame is on top and no conversation is picked ("Create Chat" is marked).
  bool isChatSelected() const { return !contentCanPop_ && !selectedSessionId_; }
  bool contentCanPop() const { return contentCanPop_; }
  std::optional<DesktopRailDestination> railDestination() const { return railDestination_; }
  bool isHistoryOpen() const { return historyOpen_; }
  // The conversation list; null without a chat service.
  ChatHistoryController* history() const { return history_; }

  // Returns the content navigator to the chat frame. False when a page refused to be popped
  // (it was asked politely and may react); the pages above it are gone then.
  bool returnToDesktopChat();
  // An action that runs `action` only after the content navigator was returned to the chat.
  std::function<void()> desktopDestination(std::function<void()> action);
  // A fresh new chat (even over a new chat), unless a page refuses to make way.
  void startNewChat();
  // Shows a conversation; the one already shown keeps its page.
  void selectSession(const QString& id, const QString& title);
  // Pushes the settings route unless one is still open; takes the route either way.
  void openDesktopSettings(Route* route);
  void toggleHistory();
  QCoro::Task<void> signOut();

 signals:
  // The history panel was opened or closed by its toggle.
  void historyToggled(bool open);

 protected:
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void handleAuthChanged();
  void scheduleRebuild();
  void rebuild();
  void rebuildDrawer();
  void rebuildFrame();
  void openAiDevelopment();
  QWidget* buildChatFrame();
  QWidget* buildSessionHistoryPanel();

  AuthSessionController& authSession_;
  NavigatorKey* contentNavigatorKey_;
  ChatShellOptions options_;

  DesktopChatLayout* layout_ = nullptr;
  AppDrawer* drawer_ = nullptr;
  QWidget* chatFrame_ = nullptr;
  AppBar* appBar_ = nullptr;
  QAbstractButton* historyToggle_ = nullptr;
  QWidget* inactiveChip_ = nullptr;
  DesktopChatHistoryLayout* historyLayout_ = nullptr;
  PlanExpiryNotice* planExpiryNotice_ = nullptr;
  QWidget* chatSlot_ = nullptr;
  QPointer<QWidget> chatPage_;
  QString chatPageKey_;

  int chatGeneration_ = 0;
  bool historyOpen_ = false;
  bool contentCanPop_ = false;
  std::optional<DesktopRailDestination> railDestination_;
  QPointer<Route> settingsRoute_;
  std::optional<QString> selectedSessionId_;
  std::optional<QString> selectedSessionTitle_;
  std::optional<QString> lastOrgId_;
  bool rebuildPending_ = false;
  ChatHistoryController* history_ = nullptr;
};

}  // namespace vorlix
