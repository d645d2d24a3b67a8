#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

#include "app/features/chat/agent_voice_session.h"

namespace vorlix {

class LiveKitSessionService;
class OutsideWork;

enum class VoiceConversationPhase { idle, connecting, listening, thinking, speaking, ended, error };

// "VoiceConversationPhase." followed by the member name.
QString toString(VoiceConversationPhase phase);

// One line of the transcript.
struct VoiceConversationTurn {
  QString id;
  bool isUser = false;  // the user's speech or typed input; false for the agent's speech
  QString text;

  bool operator==(const VoiceConversationTurn&) const = default;
};

// What the voice page reads and calls. Every change is announced by changed(), none after
// dispose().
class VoiceConversationController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~VoiceConversationController() override = default;

  virtual VoiceConversationPhase phase() const = 0;
  virtual std::optional<QString> errorText() const = 0;
  virtual QList<VoiceConversationTurn> turns() const = 0;
  virtual bool isMicrophoneEnabled() const = 0;
  // False when the conversation has no microphone to use (the user types instead).
  virtual bool isMicrophoneAvailable() const { return true; }
  virtual bool isKeyboardVisible() const = 0;

  // Joins the conversation once; never fails (a failure shows as the error phase).
  virtual QCoro::Task<void> start() = 0;
  virtual QCoro::Task<void> setMicrophoneEnabled(bool enabled) = 0;
  virtual void setKeyboardVisible(bool visible) = 0;
  virtual QCoro::Task<void> sendText(QString text) = 0;
  // Ends the conversation once; completes when the room is closed.
  virtual QCoro::Task<void> end() = 0;
  // Ends without waiting; no notification follows.
  virtual void dispose() = 0;

 signals:
  void changed();
};

// The durations the controller bounds its waits with; tests run them short.
struct LiveKitVoiceConversationTimings {
  // The agent has this long after the room connects to start working.
  std::chrono::milliseconds agentConnectTimeout = std::chrono::seconds(20);
  // Closing the room on the platform.
  std::chrono::milliseconds closeServerRoomTimeout = std::chrono::seconds(8);
  // How long ending waits for a running start before it closes what exists: a room start has
  // no bound of its own, and hanging up must not hang.
  std::chrono::milliseconds startWaitTimeout = std::chrono::seconds(10);
};

// A voice conversation in a LiveKit room brokered by the platform: it asks the platform for
// credentials, starts an agent session, turns room and agent state into a phase, keeps the
// transcript, and on end closes the room on the platform and disconnects.
//
// The closing work does not depend on the controller: it goes on (silently) when the page
// disposes and deletes the controller before it is done.
class LiveKitVoiceConversationController : public VoiceConversationController {
  Q_OBJECT
 public:
  using Timings = LiveKitVoiceConversationTimings;

  // `sessionService` must outlive the closing work (the app keeps one for its life).
  LiveKitVoiceConversationController(LiveKitSessionService* sessionService,
                                     std::optional<QString> conversationSessionId,
                                     std::optional<QString> locale, std::optional<QString> model,
                                     AgentVoiceSessionFactory factory, Timings timings = Timings(),
                                     QObject* parent = nullptr);
  ~LiveKitVoiceConversationController() override;

  VoiceConversationPhase phase() const override;
  std::optional<QString> errorText() const override;
  QList<VoiceConversationTurn> turns() const override;
  bool isMicrophoneEnabled() const override;
  bool isMicrophoneAvailable() const override;
  bool isKeyboardVisible() const override;

  QCoro::Task<void> start() override;
  QCoro::Task<void> setMicrophoneEnabled(bool enabled) override;
  void setKeyboardVisible(bool visible) override;
  QCoro::Task<void> sendText(QString text) override;
  QCoro::Task<void> end() override;
  void dispose() override;

  // The program's end ends this conversation too (the room left, the platform room closed),
  // also once the controller is gone and its closing work still runs.
  void endWithProgram(OutsideWork& work);

  const std::optional<QString>& conversationSessionId() const;
  const std::optional<QString>& locale() const;
  const std::optional<QString>& model() const;

  // What the controller and its running work share; the work holds it, so it outlives a
  // controller deleted in the middle.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

std::unique_ptr<LiveKitVoiceConversationController> createLiveKitVoiceConversationController(
    LiveKitSessionService* sessionService, std::optional<QString> conversationSessionId,
    std::optional<QString> locale, std::optional<QString> model, AgentVoiceSessionFactory factory,
    LiveKitVoiceConversationTimings timings = LiveKitVoiceConversationTimings());

}  // namespace vorlix
