#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

#include "app/features/chat/chat_models.h"

namespace vorlix {

class AppLifecycle;
class AuthSessionController;
class ChatService;
class SessionHistoryPanel;

// The chat shell's conversation list and the conversation it shows, following the session:
// sign-out clears everything, a switch of organisation starts a fresh chat and reloads, every
// other notification reloads the list. When the current organisation's service state is not
// known, a load also asks the chat service for its models to learn whether the organisation
// has an active service. Coming back to the foreground refreshes the plan.
//
// One load runs at a time. A request during a load is dropped, or queued as one rerun when it
// is for another organisation, for the debounced conversation-changed reload and for opening
// the panel. A result that arrives after the organisation changed is discarded.
class ChatHistoryController : public QObject {
  Q_OBJECT

 public:
  // `session` and `chatService` must outlive the controller; `lifecycle` may be null. Loads
  // at once when signed in.
  ChatHistoryController(AuthSessionController* session, ChatService* chatService, AppLifecycle* lifecycle = nullptr,
                        std::chrono::milliseconds debounce = std::chrono::milliseconds(600),
                        QObject* parent = nullptr);
  ~ChatHistoryController() override;

  // --- what the shell shows ---
  const QList<AssistantSessionSummary>& sessions() const { return sessions_; }
  bool isHistoryLoading() const { return loading_; }
  // A load succeeded since the last reset (sign-out, another organisation).
  bool isHistoryLoaded() const { return loaded_; }
  // The spinner shows only for a first load; a reload keeps the old list on screen.
  bool showsSpinner() const { return loading_ && !loaded_; }
  // The message of a failed load while no list has been loaded.
  const std::optional<QString>& historyError() const { return error_; }
  // What the panel shows: nothing while billing is required.
  std::optional<QString> shownHistoryError() const;
  bool isHistoryBillingRequired() const { return billingRequired_; }
  bool isReloadQueued() const { return reloadQueued_; }
  bool isReloadScheduled() const { return historyTimer_.isActive(); }
  bool isHistoryOpen() const { return historyOpen_; }
  // Null for a new chat.
  const std::optional<QString>& selectedSessionId() const { return selectedSessionId_; }
  const std::optional<QString>& selectedSessionTitle() const { return selectedSessionTitle_; }
  int chatGeneration() const { return chatGeneration_; }
  // The chat page's key: the conversation id (or "new-chat"), ":" and the generation. A new key
  // means a fresh chat page.
  QString chatPageKey() const;
  const std::optional<QString>& lastOrgId() const { return lastOrgId_; }

  // --- what the shell calls ---
  // The chat page's conversation-changed callback: one load after a quiet debounce period.
  void scheduleConversationHistory();
  // Opens or closes the panel; opening refreshes the plan and reloads.
  void toggleHistory();
  // After the shell returned to the chat: a fresh, empty chat page.
  void startNewChat();
  // Shows that conversation; the same one again keeps the chat page.
  void selectSession(const AssistantSessionSummary& summary);
  // Reloads the plan of the current organisation when signed in; failures are ignored.
  void refreshCurrentPlan();
  // One history load (see the class comment). Signed out, or without any organisation, it
  // does nothing. Failures other than request failures are passed on.
  QCoro::Task<void> loadHistoryIfSignedIn(bool queueIfLoading = false);
  // Stops listening and drops every later result.
  void dispose();
  bool isDisposed() const { return disposed_; }

  // Keeps the panel showing this controller's state, and opens the conversation it reports.
  void attachPanel(SessionHistoryPanel* panel);

 signals:
  void changed();

 private:
  void handleAuthChanged();
  void onHistoryTimer();
  QCoro::Task<void> refreshServiceStatusIfUnknown(std::optional<QString> orgId);
  QCoro::Task<void> refreshPlan();
  bool isMounted() const { return !disposed_; }
  bool organizationDiffers(const std::optional<QString>& orgId) const;

  QPointer<AuthSessionController> session_;
  QPointer<ChatService> chatService_;
  QPointer<AppLifecycle> lifecycle_;

  QList<AssistantSessionSummary> sessions_;
  bool loading_ = false;
  bool loaded_ = false;
  int chatGeneration_ = 0;
  bool historyOpen_ = false;
  std::optional<QString> selectedSessionId_;
  std::optional<QString> selectedSessionTitle_;
  std::optional<QString> lastOrgId_;
  std::optional<QString> error_;
  bool billingRequired_ = false;
  bool reloadQueued_ = false;
  QTimer historyTimer_;
  bool disposed_ = false;
};

}  // namespace vorlix
