/*
 * Keeps the conversation list in step with the session. Sign-in state changes, the debounce timer
 * and opening the panel lead to loadHistoryIfSignedIn(), which is launched without being waited
 * for. A load notes the organisation id before it suspends and compares it again when results
 * arrive, so a list is stored only for the organisation it was requested for. loading_ keeps two
 * loads from overlapping, and reloadQueued_ carries a request over to the end of the running one.
 * State is written before changed() is emitted, because slots read the getters and may even
 * dispose of the controller during the emit.
 */
#include "app/features/shell/chat_history_controller.h"

#include <exception>

#include "app/core/net/api_request_exception.h"
#include "app/core/async/launch.h"
#include "app/core/auth/auth_session_controller.h"
#include "app/core/errors.h"
#include "app/features/chat/chat_service.h"
#include "app/features/shell/session_history_panel.h"
#include "app/platform/system/app_lifecycle.h"

namespace vorlix {
namespace {

constexpr char kTag[] = "[chat-shell]";
constexpr char kNewChatKey[] = "new-chat";

QString tag() { return QString::fromLatin1(kTag); }

}  // namespace

ChatHistoryController::ChatHistoryController(AuthSessionController* session, ChatService* chatService,
                                             AppLifecycle* lifecycle, std::chrono::milliseconds debounce,
                                             QObject* parent)
    : QObject(parent), session_(session), chatService_(chatService), lifecycle_(lifecycle) {
  // Thrown before anything is connected or launched, so a failed construction leaves no connection
  // and no running load behind.
  if (!session || !chatService) throw StateError(QStringLiteral("The history needs a session and a chat service"));
  historyTimer_.setSingleShot(true);
  historyTimer_.setInterval(debounce);
  connect(&historyTimer_, &QTimer::timeout, this, &ChatHistoryController::onHistoryTimer);

  // Noted before connecting: otherwise the first notification for the same organisation would look
  // like a switch and reset the chat.
  lastOrgId_ = session->currentOrgId();
  connect(session, &AuthSessionController::changed, this, &ChatHistoryController::handleAuthChanged);
  if (lifecycle) connect(lifecycle, &AppLifecycle::resumed, this, &ChatHistoryController::refreshCurrentPlan);
  launch(loadHistoryIfSignedIn(), tag());
}

ChatHistoryController::~ChatHistoryController() { dispose(); }

// The destructor calls this too, so after an explicit call the second one does nothing. Suspended
// coroutines are not cancelled; when they resume they see disposed_ through isMounted(), or a null
// QPointer.
void ChatHistoryController::dispose() {
  if (disposed_) return;
  disposed_ = true;
  historyTimer_.stop();
  if (session_) disconnect(session_, nullptr, this, nullptr);
  if (lifecycle_) disconnect(lifecycle_, nullptr, this, nullptr);
}

std::optional<QString> ChatHistoryController::shownHistoryError() const {
  if (billingRequired_) return std::nullopt;
  return error_;
}

// With no conversation selected at generation 2 the key is "new-chat:2"; selecting id "a7" makes
// it "a7:2", since a selection leaves the generation alone.
QString ChatHistoryController::chatPageKey() const {
  return selectedSessionId_.value_or(QString::fromLatin1(kNewChatKey)) + QLatin1Char(':') +
         QString::number(chatGeneration_);
}

// A session that has gone counts as different, so callers drop their result and do not dereference
// session_ afterwards. Two empty ids are equal, so a load made without a current organisation can
// still be stored.
bool ChatHistoryController::organizationDiffers(const std::optional<QString>& orgId) const {
  return !session_ || session_->currentOrgId() != orgId;
}

// --- session notifications ---------------------------------------------------------------------

void ChatHistoryController::handleAuthChanged() {
  if (disposed_ || !session_) return;
  if (!session_->isSignedIn()) {
    // A pending debounced reload stays armed: it finds the user signed out and does nothing.
    sessions_.clear();
    loaded_ = false;
    selectedSessionId_.reset();
    selectedSessionTitle_.reset();
    historyOpen_ = false;
    lastOrgId_.reset();
    error_.reset();
    billingRequired_ = false;
    // loading_ is deliberately not reset along with the rest: a running load clears it when it
    // ends, and clearing it here would let a second load start beside it.
    reloadQueued_ = false;
    ++chatGeneration_;
    emit changed();
    return;
  }
  // Sign-out empties lastOrgId_, so signing in again with a current organisation counts as a
  // switch, even when it is the same one as before.
  const bool organizationChanged = session_->currentOrgId() != lastOrgId_;
  if (organizationChanged) {
    lastOrgId_ = session_->currentOrgId();
    sessions_.clear();
    loaded_ = false;
    selectedSessionId_.reset();
    selectedSessionTitle_.reset();
    error_.reset();
    billingRequired_ = false;
    ++chatGeneration_;
    emit changed();
    // A slot connected to changed() may have disposed of the controller.
    if (disposed_) return;
    refreshCurrentPlan();
  }
  // The same organisation during a load is dropped; a new one queues one rerun.
  launch(loadHistoryIfSignedIn(organizationChanged), tag());
}

// --- loading -----------------------------------------------------------------------------------

QCoro::Task<void> ChatHistoryController::loadHistoryIfSignedIn(bool queueIfLoading) {
  historyTimer_.stop();
  if (disposed_ || !session_ || !chatService_ || !session_->isSignedIn()) co_return;
  if (!session_->currentOrgId() && !session_->personalOrgId()) co_return;
  if (loading_) {
    if (queueIfLoading) reloadQueued_ = true;
    co_return;
  }
  const std::optional<QString> orgId = session_->currentOrgId();
  reloadQueued_ = false;
  loading_ = true;
  emit changed();

  // These guards live in the coroutine's own frame and can be read after a co_await even if the
  // controller has been destroyed, when its members no longer can.
  const QPointer<ChatHistoryController> self(this);
  const QPointer<AuthSessionController> session = session_;
  const QPointer<ChatService> service = chatService_;
  enum class Failure { none, billing, request, other };
  Failure failure = Failure::none;
  QString failureMessage;
  // Held back until loading_ is false again. Rethrowing at once would leave loading_ set, and
  // later loads would then return at the check above.
  std::exception_ptr otherError;
  std::optional<QList<AssistantSessionSummary>> loaded;
  bool discarded = false;

  try {
    QList<AssistantSessionSummary> list = co_await service->loadSessions();
    if (!self || !isMounted()) co_return;
    if (organizationDiffers(orgId)) {
      discarded = true;
    } else {
      // The list stays in a local until the service state is settled. A billing or request failure
      // in there is handled inside it; any other exception reaches the catch below and the fetched
      // list is dropped.
      co_await refreshServiceStatusIfUnknown(orgId);
      if (!self || !isMounted()) co_return;
      if (organizationDiffers(orgId)) {
        discarded = true;
      } else {
        loaded = std::move(list);
      }
    }
  } catch (const ApiBillingRequiredException&) {
    failure = Failure::billing;
  } catch (const ApiRequestException& e) {
    failure = Failure::request;
    failureMessage = e.message();
  } catch (...) {
    failure = Failure::other;
    otherError = std::current_exception();
  }

  if (failure == Failure::billing) {
    // The organisation is marked even when the shell has gone or moved on meanwhile.
    if (session) session->setHasActiveService(false);
    if (!self || !isMounted()) co_return;
    if (organizationDiffers(orgId)) {
      discarded = true;
    } else {
      sessions_.clear();
      error_.reset();
      billingRequired_ = true;
    }
  } else if (failure == Failure::request) {
    if (!self || !isMounted()) co_return;
    if (organizationDiffers(orgId)) {
      discarded = true;
    } else {
      // A failed reload of a list shown before keeps that list, silently.
      if (!loaded_) {
        sessions_.clear();
        error_ = failureMessage;
      }
      billingRequired_ = false;
    }
  } else if (loaded) {
    sessions_ = std::move(*loaded);
    loaded_ = true;
    error_.reset();
    billingRequired_ = false;
  }
  // Example: a load starts for organisation A, the session switches to B, then A's list arrives.
  // Nothing of it is stored, and the rerun below loads B.
  if (discarded) reloadQueued_ = true;

  if (self && isMounted()) {
    loading_ = false;
    emit changed();
    // Checked again because a slot on changed() may have disposed of or deleted the controller.
    // loading_ is already false here, so the rerun gets past its own check.
    if (self && isMounted() && reloadQueued_ && session_ && session_->isSignedIn()) {
      reloadQueued_ = false;
      launch(loadHistoryIfSignedIn(), tag());
    }
  }
  if (otherError) std::rethrow_exception(otherError);
}

// The models are not used; only whether the call succeeds matters. The id is passed by value
// because a reference parameter could dangle once the coroutine suspends.
QCoro::Task<void> ChatHistoryController::refreshServiceStatusIfUnknown(std::optional<QString> orgId) {
  if (!session_ || session_->isServiceStateKnown()) co_return;
  const QPointer<ChatHistoryController> self(this);
  const QPointer<ChatService> service = chatService_;
  bool inactive = false;
  try {
    co_await service->loadModels();
    if (self && isMounted() && !organizationDiffers(orgId)) session_->setHasActiveService(true);
    co_return;
  } catch (const ApiBillingRequiredException&) {
    inactive = true;
  } catch (const ApiRequestException& e) {
    // A 402 of any kind means no active service; anything else leaves the state unknown, so the
    // next load asks again.
    inactive = e.statusCode() == 402;
  }
  if (inactive && self && isMounted() && !organizationDiffers(orgId)) session_->setHasActiveService(false);
}

void ChatHistoryController::scheduleConversationHistory() {
  if (disposed_) return;
  // start() on a running timer begins the wait anew: with 600 ms, calls at 0, 300 and 500 ms give
  // one load at about 1100 ms.
  historyTimer_.start();
}

void ChatHistoryController::onHistoryTimer() {
  if (disposed_) return;
  // Queued rather than dropped, because the running load may have fetched its list before the
  // conversation changed.
  launch(loadHistoryIfSignedIn(true), tag());
}

// --- plan --------------------------------------------------------------------------------------

void ChatHistoryController::refreshCurrentPlan() {
  if (disposed_ || !session_ || !session_->isSignedIn()) return;
  launch(refreshPlan(), tag());
}

QCoro::Task<void> ChatHistoryController::refreshPlan() {
  const QPointer<AuthSessionController> session = session_;
  try {
    if (session) co_await session->loadCurrentPlan();
  } catch (...) {
    // A plan that cannot be refreshed now keeps the one known.
  }
}

// --- the shell's actions -------------------------------------------------------------------------

void ChatHistoryController::toggleHistory() {
  if (disposed_) return;
  historyOpen_ = !historyOpen_;
  emit changed();
  if (!historyOpen_ || disposed_) return;
  refreshCurrentPlan();
  launch(loadHistoryIfSignedIn(true), tag());
}

void ChatHistoryController::startNewChat() {
  if (disposed_) return;
  selectedSessionId_.reset();
  selectedSessionTitle_.reset();
  // Needed when no conversation was selected: the id part of the key stays "new-chat", so only the
  // generation makes the key differ.
  ++chatGeneration_;
  emit changed();
}

void ChatHistoryController::selectSession(const AssistantSessionSummary& summary) {
  if (disposed_) return;
  selectedSessionId_ = summary.id;
  selectedSessionTitle_ = summary.title;
  emit changed();
}

// The panel is the context object of the first connection, so the lambda holding its raw pointer
// is disconnected when the panel is destroyed. The closing show() fills the panel at once instead
// of leaving it empty until the next changed().
void ChatHistoryController::attachPanel(SessionHistoryPanel* panel) {
  if (!panel) return;
  const auto show = [this, panel] {
    panel->setContent(sessions_, showsSpinner(), shownHistoryError(), selectedSessionId_);
  };
  connect(this, &ChatHistoryController::changed, panel, show);
  connect(panel, &SessionHistoryPanel::sessionSelected, this, &ChatHistoryController::selectSession);
  show();
}

}  // namespace vorlix
