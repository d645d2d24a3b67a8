/*
 * Runs one voice conversation: it asks the service for room credentials, builds and starts a
 * session through the factory, and turns what the session reports into a phase, turns and an error
 * text. All of this lives in one State held by shared pointer; the coroutines working on it hold
 * it too, so closing can go on after the controller is destroyed. Starting and ending are each
 * kept as a shared future, so repeated calls join the same run. Ending raises the `ended` flag
 * first, which the start steps and the microphone change check again after their waits, then
 * closes the room on the platform and disconnects the session side by side.
 */
#include "app/features/chat/livekit_client_session.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <utility>
#include <vector>

#include "app/core/async/outside_work.h"
#include "app/core/async/shared_future.h"
#include "app/core/diagnostics.h"
#include "app/core/errors.h"
#include "app/core/net/api_request_exception.h"
#include "app/features/chat/livekit_session.h"

namespace vorlix {

struct LiveKitVoiceConversationController::State {
  // Not owned. The closing work still calls it after the controller is gone, so it has to outlive
  // that work.
  LiveKitSessionService* service = nullptr;
  std::optional<QString> conversationSessionId;
  std::optional<QString> locale;
  std::optional<QString> model;
  AgentVoiceSessionFactory factory;
  Timings timings;
  // Becomes null by itself once the controller is destroyed, while State may live on in a closing
  // coroutine.
  QPointer<LiveKitVoiceConversationController> owner;

  VoiceConversationPhase phase = VoiceConversationPhase::idle;
  std::optional<QString> errorText;
  QList<VoiceConversationTurn> turns;
  bool microphoneEnabled = true;
  bool microphoneAvailable = true;
  bool keyboardVisible = false;

  std::shared_ptr<AgentVoiceSession> session;
  std::vector<QMetaObject::Connection> listeners;
  // Set as soon as the credentials arrive, before any session exists. Unset means no reply yet; an
  // empty name counts as no room to close.
  std::optional<QString> roomName;
  SharedFuture<void> startFuture;
  SharedFuture<void> endFuture;
  // The one request that closes the room on the platform, once there is a room to close.
  SharedFuture<void> serverRoomClose;
  // Raised when ending begins, not when it is complete, and never lowered. The phase turns to
  // `ended` only after the closing work is over.
  bool ended = false;
  bool disposed = false;
  // Held as long as the conversation's resources are: the program's end waits for them.
  std::shared_ptr<void> programEnd;

  void notify() {
    if (disposed || !owner) return;
    emit owner->changed();
  }
};

namespace {

using State = LiveKitVoiceConversationController::State;

const char kEndedWhileStarting[] = "Voice conversation ended";
const char kAgentDidNotConnect[] = "Agent did not connect";
const char kAgentLeft[] = "Agent left the room unexpectedly";
const char kCloseServerRoomFailed[] = "[voice] Failed to close the server room.";
const char kDisconnectFailed[] = "[voice] Failed to disconnect cleanly from the room.";
const char kReleaseRoomFailed[] = "[voice] Failed to release room resources.";

QCoro::Task<void> awaitFuture(SharedFuture<void> future) { co_await future.wait(); }

// Both arguments are taken by value because waitAtMost drops this task and may return long before
// the future finishes.
QCoro::Task<void> completeWhenDone(SharedFuture<void> future, SharedPromise<void> promise) {
  co_await future.wait();
  promise.complete();
}

// Waits for the future at most `bound`; true when it finished. The future is not cancelled.
QCoro::Task<bool> waitAtMost(SharedFuture<void> future, std::chrono::milliseconds bound) {
  if (future.isFinished()) co_return true;
  SharedPromise<void> either;
  // The timer and the watcher below both complete this promise sooner or later, so the second
  // completion has to be harmless.
  QTimer::singleShot(bound, [either]() mutable { either.complete(); });
  completeWhenDone(future, either);
  co_await either.future().wait();
  // Asks the future itself, not which side woke the wait. With a bound of 5000 ms and work that
  // takes 5200 ms, this answers false at 5000 ms and the work still runs to its end.
  co_return future.isFinished();
}

// The failure must not be null, as rethrowing a null exception_ptr is undefined. Handlers are
// tried in order, so the one for API requests has to stay ahead of the general one.
QString failureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ApiRequestException& e) {
    return e.toString();
  } catch (const std::exception& e) {
    return describeException(e);
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

VoiceConversationTurn toTurn(const AgentReceivedMessage& message) {
  VoiceConversationTurn turn;
  turn.id = message.id;
  // Spoken and typed input both count as the user's turn; a message of another kind is shown as
  // the agent's.
  turn.isUser = message.kind == AgentMessageContentKind::userTranscript ||
                message.kind == AgentMessageContentKind::userInput;
  turn.text = message.text;
  return turn;
}

// Errors outrank the connection, and the connection outranks the agent. Reconnecting while the
// agent speaks still gives `speaking`; connected with no agent state yet gives `connecting`, since
// an empty optional equals none of the values.
VoiceConversationPhase phaseFrom(const AgentVoiceSession& session) {
  if (session.error()) return VoiceConversationPhase::error;
  if (session.agentFailure()) return VoiceConversationPhase::error;
  switch (session.connectionState()) {
    case AgentConnectionState::connecting:
    case AgentConnectionState::connected:
    case AgentConnectionState::reconnecting:
      break;
    default:
      return VoiceConversationPhase::connecting;
  }
  const std::optional<AgentState> agent = session.agentState();
  if (agent == AgentState::listening) return VoiceConversationPhase::listening;
  if (agent == AgentState::thinking) return VoiceConversationPhase::thinking;
  if (agent == AgentState::speaking) return VoiceConversationPhase::speaking;
  return VoiceConversationPhase::connecting;
}

// Rebuilds the whole view from the session instead of applying one change, so both session signals
// can share it and an extra call does no harm. Once ending has begun it does nothing, which leaves
// the last turns on display.
void handleSessionChanged(State& s) {
  if (s.ended || !s.session) return;
  const AgentVoiceSession& session = *s.session;
  QList<VoiceConversationTurn> turns;
  for (const AgentReceivedMessage& message : session.messages()) {
    VoiceConversationTurn turn = toTurn(message);
    // Messages of nothing but whitespace are left out, but the text of a kept one is not trimmed.
    if (!turn.text.trimmed().isEmpty()) turns.append(std::move(turn));
  }
  s.turns = std::move(turns);
  if (const std::optional<AgentSessionError> error = session.error()) {
    s.errorText = error->message;
  } else if (const std::optional<AgentFailure> failure = session.agentFailure()) {
    s.errorText = QString::fromLatin1(*failure == AgentFailure::timeout ? kAgentDidNotConnect : kAgentLeft);
  } else {
    // An earlier error text goes away as soon as the session reports neither an error nor an agent
    // failure.
    s.errorText.reset();
  }
  s.phase = phaseFrom(session);
  if (const AgentLocalParticipant* local = s.session->room().localParticipant()) {
    s.microphoneEnabled = local->isMicrophoneEnabled();
    // Without a microphone the conversation goes on typed: the composer opens once.
    if (s.microphoneAvailable && !local->isMicrophoneAvailable()) {
      // Not set back to true anywhere, so later changes skip this branch and a keyboard that was
      // closed again stays closed.
      s.microphoneAvailable = false;
      s.keyboardVisible = true;
    }
  }
  s.notify();
}

void listenTo(const std::shared_ptr<State>& s, AgentVoiceSession* session) {
  // The controller is the receiver: its end removes the listeners with it.
  QObject* receiver = s->owner ? static_cast<QObject*>(s->owner.data()) : session;
  // A raw pointer on purpose: State owns the session, and a shared pointer inside the session's
  // own connections would keep both alive in a cycle.
  State* state = s.get();
  s->listeners.push_back(QObject::connect(session, &AgentVoiceSession::changed, receiver,
                                          [state] { handleSessionChanged(*state); }));
  s->listeners.push_back(QObject::connect(session, &AgentVoiceSession::agentChanged, receiver,
                                          [state] { handleSessionChanged(*state); }));
}

void removeListeners(State& s) {
  for (const QMetaObject::Connection& connection : s.listeners) QObject::disconnect(connection);
  s.listeners.clear();
}

// Only the wait is bounded, so a slow service cannot hold up ending while the request itself goes
// on. A failure or timeout is logged and not passed on.
QCoro::Task<void> closeRoomOnPlatform(LiveKitSessionService* service, QString roomName,
                                      std::chrono::milliseconds bound) {
  SharedFuture<void> request = SharedFuture<void>::start(service->endSession(std::move(roomName)));
  const bool finished = co_await waitAtMost(request, bound);
  if (!finished || request.hasError()) debugLog(QString::fromLatin1(kCloseServerRoomFailed));
}

// The platform close of the known room, started on the first call and shared afterwards.
SharedFuture<void> closeServerRoomOnce(const std::shared_ptr<State>& s) {
  // Both a start that finds itself ended and the ending itself come here; the valid future makes
  // the second one join instead of sending another request. Callers check hasRoomToClose first, so
  // the empty fallback name is not sent.
  if (!s->serverRoomClose.isValid()) {
    s->serverRoomClose = SharedFuture<void>::start(
        closeRoomOnPlatform(s->service, s->roomName.value_or(QString()), s->timings.closeServerRoomTimeout));
  }
  return s->serverRoomClose;
}

bool hasRoomToClose(const State& s) { return s.roomName && !s.roomName->isEmpty(); }

QCoro::Task<void> startSteps(std::shared_ptr<State> s) {
  LiveKitSessionService* service = s->service;
  QCoro::Task<LiveKitSessionCredentials> request =
      service->createSession(s->conversationSessionId, s->locale, s->model);
  const LiveKitSessionCredentials credentials = co_await std::move(request);
  // Stored before the `ended` check, because both this close and the one in closeServerRoom take
  // the name from State.
  s->roomName = credentials.roomName;
  if (s->ended) {
    // Ending may have stopped waiting for this reply already; the room it names must not stay
    // open. When ending still waits, it joins this same close.
    if (hasRoomToClose(*s)) closeServerRoomOnce(s);
    co_return;
  }

  AgentVoiceSessionOptions options;
  options.newRoom = true;
  options.preConnectAudio = false;
  options.agentConnectTimeout = s->timings.agentConnectTimeout;
  // The token source is handed to the session, which State owns, so a strong reference here could
  // keep both alive in a cycle.
  std::weak_ptr<State> weak = s;
  AgentTokenSource tokenSource = [weak, credentials]() -> AgentConnectionDetails {
    const std::shared_ptr<State> state = weak.lock();
    // Refuses connection details once ending has begun, even if the session asks for them late.
    if (!state || state->ended) throw StateError(QString::fromLatin1(kEndedWhileStarting));
    return AgentConnectionDetails{credentials.serverUrl, credentials.participantToken,
                                  credentials.participantName, credentials.roomName};
  };
  if (!s->factory) throw StateError(QStringLiteral("No voice room client is available"));
  std::shared_ptr<AgentVoiceSession> session =
      s->factory(credentials.agentName, std::move(tokenSource), options);
  if (!session) throw StateError(QStringLiteral("No voice room client is available"));
  // Stored and listened to before the start is awaited: ending during the start can then find the
  // session to disconnect, and changes made while connecting already reach the view.
  s->session = session;
  listenTo(s, session.get());

  // `session` keeps the room client alive while its start runs, even once ending took it.
  QCoro::Task<void> starting = session->start();
  co_await std::move(starting);
  // Ending may have begun during the wait and taken the session out of State, so the view is left
  // alone from here on.
  if (s->ended) co_return;

  const AgentLocalParticipant* local = session->room().localParticipant();
  s->microphoneEnabled = local ? local->isMicrophoneEnabled() : true;
  handleSessionChanged(*s);
}

// Turns a failure into the error phase and its text instead of letting the exception out, so
// whoever awaits the start reads the outcome from the phase.
QCoro::Task<void> runStart(std::shared_ptr<State> s) {
  s->phase = VoiceConversationPhase::connecting;
  s->errorText.reset();
  s->notify();
  std::exception_ptr failure;
  try {
    co_await startSteps(s);
  } catch (...) {
    failure = std::current_exception();
  }
  // A failure after ending began is dropped, since ending can itself cause it, for example through
  // the token source that throws. The error phase would otherwise replace the ending.
  if (!failure || s->ended) co_return;
  s->phase = VoiceConversationPhase::error;
  s->errorText = failureText(failure);
  s->notify();
}

QCoro::Task<void> closeServerRoom(std::shared_ptr<State> s) {
  // The room may be about to exist while its name is still unknown, so the start gets a limited
  // time to deliver it. If that runs out, startSteps closes the room when the reply does come.
  // Ending before any start has no future to wait for and no room, and returns at once.
  if (!s->roomName && s->startFuture.isValid()) {
    SharedFuture<void> start = s->startFuture;
    co_await waitAtMost(start, s->timings.startWaitTimeout);
  }
  if (!hasRoomToClose(*s)) co_return;
  SharedFuture<void> close = closeServerRoomOnce(s);
  co_await close.wait();
}

// Holding the track by value keeps it alive until its stop has finished.
QCoro::Task<void> stopTrack(std::shared_ptr<AgentAudioTrack> track) { co_await track->stop(); }

// Starts each stop at once and only collects the futures, so the tracks stop side by side and the
// caller waits for them afterwards.
void collectStops(const QList<AgentAudioTrackPublication>& publications,
                  std::vector<SharedFuture<void>>& stops) {
  for (const AgentAudioTrackPublication& publication : publications) {
    if (publication.track) stops.push_back(SharedFuture<void>::start(stopTrack(publication.track)));
  }
}

// Takes the session down in a fixed order: tracks, session end, session dispose, room dispose.
// Each stage has its own try block, so a failure in one is remembered for the log and the next
// still runs.
QCoro::Task<void> disconnect(std::shared_ptr<State> s) {
  if (s->startFuture.isValid()) {
    SharedFuture<void> start = s->startFuture;
    co_await waitAtMost(start, s->timings.startWaitTimeout);
  }
  // Taken out of State so that sending and microphone changes find no session from now on. This
  // local pointer keeps the session, and the `room` reference obtained from it, valid through the
  // steps below.
  std::shared_ptr<AgentVoiceSession> session = std::move(s->session);
  s->session.reset();
  if (!session) co_return;
  // Removed before the teardown, so the changes it causes no longer reach the handlers.
  removeListeners(*s);
  AgentVoiceRoom& room = session->room();

  bool clean = true;
  try {
    std::vector<SharedFuture<void>> stops;
    if (const AgentLocalParticipant* local = room.localParticipant()) {
      collectStops(local->audioTrackPublications(), stops);
    }
    for (const AgentRemoteParticipant* remote : room.remoteParticipants()) {
      if (remote) collectStops(remote->audioTrackPublications(), stops);
    }
    for (const SharedFuture<void>& stop : stops) {
      co_await stop.wait();
      if (stop.hasError()) clean = false;
    }
  } catch (...) {
    clean = false;
  }
  try {
    co_await session->end();
  } catch (...) {
    clean = false;
  }
  try {
    co_await session->dispose();
  } catch (...) {
    clean = false;
  }
  if (!clean) debugLog(QString::fromLatin1(kDisconnectFailed));

  bool released = true;
  try {
    co_await room.dispose();
  } catch (...) {
    released = false;
  }
  if (!released) debugLog(QString::fromLatin1(kReleaseRoomFailed));

  // Let go of the room client from the event loop, not from inside one of its own callbacks.
  QTimer::singleShot(0, [keep = std::move(session)] {});
}

// Both parts are started before either is awaited, so a slow platform close does not delay
// disconnecting. `ended` goes up first because the steps still running look at it to stop.
QCoro::Task<void> runEnd(std::shared_ptr<State> s) {
  s->ended = true;
  SharedFuture<void> closing = SharedFuture<void>::start(closeServerRoom(s));
  SharedFuture<void> disconnecting = SharedFuture<void>::start(disconnect(s));
  co_await closing.wait();
  co_await disconnecting.wait();
  s->phase = VoiceConversationPhase::ended;
  s->notify();
}

QCoro::Task<void> setMicrophone(std::shared_ptr<State> s, bool enabled) {
  if (s->ended) co_return;
  // The local pointer keeps the session alive during the change, even if ending takes it out of
  // State meanwhile.
  if (std::shared_ptr<AgentVoiceSession> session = s->session) {
    if (AgentLocalParticipant* local = session->room().localParticipant()) {
      QCoro::Task<void> change = local->setMicrophoneEnabled(enabled);
      co_await std::move(change);
    }
  }
  if (s->ended) co_return;
  const AgentLocalParticipant* local = s->session ? s->session->room().localParticipant() : nullptr;
  // Shows what the participant reports, not what was asked for; the asked value counts only when
  // there is no participant.
  s->microphoneEnabled = local ? local->isMicrophoneEnabled() : enabled;
  s->notify();
}

// Text that is blank, or that comes after ending began or before a session exists, is dropped
// silently. "  hi " is sent as "hi".
QCoro::Task<void> send(std::shared_ptr<State> s, QString text) {
  const QString trimmed = text.trimmed();
  if (s->ended || trimmed.isEmpty()) co_return;
  std::shared_ptr<AgentVoiceSession> session = s->session;
  if (!session) co_return;
  co_await session->sendText(trimmed);
}

QCoro::Task<void> nothing() { co_return; }

}  // namespace

QString toString(VoiceConversationPhase phase) {
  // The fallback for a value outside the enum. The switch has no default, so compilers can warn
  // when a new phase lacks a name.
  const char* name = "idle";
  switch (phase) {
    case VoiceConversationPhase::idle: name = "idle"; break;
    case VoiceConversationPhase::connecting: name = "connecting"; break;
    case VoiceConversationPhase::listening: name = "listening"; break;
    case VoiceConversationPhase::thinking: name = "thinking"; break;
    case VoiceConversationPhase::speaking: name = "speaking"; break;
    case VoiceConversationPhase::ended: name = "ended"; break;
    case VoiceConversationPhase::error: name = "error"; break;
  }
  return QStringLiteral("VoiceConversationPhase.") + QString::fromLatin1(name);
}

LiveKitVoiceConversationController::LiveKitVoiceConversationController(
    LiveKitSessionService* sessionService, std::optional<QString> conversationSessionId,
    std::optional<QString> locale, std::optional<QString> model, AgentVoiceSessionFactory factory,
    Timings timings, QObject* parent)
    : VoiceConversationController(parent), state_(std::make_shared<State>()) {
  state_->service = sessionService;
  state_->conversationSessionId = std::move(conversationSessionId);
  state_->locale = std::move(locale);
  state_->model = std::move(model);
  state_->factory = std::move(factory);
  state_->timings = timings;
  state_->owner = this;
}

LiveKitVoiceConversationController::~LiveKitVoiceConversationController() { dispose(); }

VoiceConversationPhase LiveKitVoiceConversationController::phase() const { return state_->phase; }
std::optional<QString> LiveKitVoiceConversationController::errorText() const { return state_->errorText; }
QList<VoiceConversationTurn> LiveKitVoiceConversationController::turns() const { return state_->turns; }
bool LiveKitVoiceConversationController::isMicrophoneEnabled() const { return state_->microphoneEnabled; }
bool LiveKitVoiceConversationController::isMicrophoneAvailable() const { return state_->microphoneAvailable; }
bool LiveKitVoiceConversationController::isKeyboardVisible() const { return state_->keyboardVisible; }

const std::optional<QString>& LiveKitVoiceConversationController::conversationSessionId() const {
  return state_->conversationSessionId;
}
const std::optional<QString>& LiveKitVoiceConversationController::locale() const { return state_->locale; }
const std::optional<QString>& LiveKitVoiceConversationController::model() const { return state_->model; }

QCoro::Task<void> LiveKitVoiceConversationController::start() {
  // Not an error: after ending began, or once a session exists, the caller gets a task that is
  // already done.
  if (state_->ended || state_->session) return nothing();
  // The future stays after the run is over, so a later call joins that finished run, even a failed
  // one, and does not start again.
  if (!state_->startFuture.isValid()) state_->startFuture = SharedFuture<void>::start(runStart(state_));
  return awaitFuture(state_->startFuture);
}

QCoro::Task<void> LiveKitVoiceConversationController::setMicrophoneEnabled(bool enabled) {
  return setMicrophone(state_, enabled);
}

void LiveKitVoiceConversationController::setKeyboardVisible(bool visible) {
  // An unchanged value emits nothing, which keeps a view that writes the value back on `changed`
  // from looping.
  if (state_->ended || state_->keyboardVisible == visible) return;
  state_->keyboardVisible = visible;
  state_->notify();
}

QCoro::Task<void> LiveKitVoiceConversationController::sendText(QString text) {
  return send(state_, std::move(text));
}

QCoro::Task<void> LiveKitVoiceConversationController::end() {
  // The first call starts the ending; later ones, also those from dispose() or the program's end,
  // wait for the same run.
  if (!state_->endFuture.isValid()) state_->endFuture = SharedFuture<void>::start(runEnd(state_));
  return awaitFuture(state_->endFuture);
}

void LiveKitVoiceConversationController::endWithProgram(OutsideWork& work) {
  // The registered work must not keep the conversation alive by itself, hence the weak pointer.
  // When the program ends, the lock below either finds State gone, with nothing left to do, or
  // holds it until the ending is complete.
  std::weak_ptr<State> weak = state_;
  state_->programEnd = work.add(QStringLiteral("voice conversation"), [weak]() -> QCoro::Task<void> {
    const std::shared_ptr<State> s = weak.lock();
    if (!s) co_return;
    s->ended = true;
    if (!s->endFuture.isValid()) s->endFuture = SharedFuture<void>::start(runEnd(s));
    const SharedFuture<void> ending = s->endFuture;
    co_await ending.wait();
  });
}

void LiveKitVoiceConversationController::dispose() {
  // The destructor calls this again after an explicit dispose(), and that second call must do
  // nothing.
  if (state_->disposed) return;
  // Set before end(), because during the destructor `owner` is still non-null and this flag is
  // what makes notify() stay silent.
  state_->disposed = true;
  state_->ended = true;
  blockSignals(true);
  end();  // not awaited: the closing work goes on by itself
}

std::unique_ptr<LiveKitVoiceConversationController> createLiveKitVoiceConversationController(
    LiveKitSessionService* sessionService, std::optional<QString> conversationSessionId,
    std::optional<QString> locale, std::optional<QString> model, AgentVoiceSessionFactory factory,
    LiveKitVoiceConversationTimings timings) {
  // No parent is passed, as the returned pointer is the owner.
  return std::make_unique<LiveKitVoiceConversationController>(
      sessionService, std::move(conversationSessionId), std::move(locale), std::move(model),
      std::move(factory), timings);
}

}  // namespace vorlix
